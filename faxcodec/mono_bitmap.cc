/*
 * Allocates packed one-bit bitmaps and resamples them to a new size. The stretch turns both axes
 * into tables of source spans, ANDs the source rows under a destination row into one scratch row,
 * then reduces its columns the same way. Merging rows first gives the same pixel as testing the
 * whole source rectangle at once.
 */
#include "faxcodec/mono_bitmap.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace faxcodec {

bool MonoBitmap::Create(std::uint32_t width, std::uint32_t height, MonoBitmap* out) {
  const std::uint32_t stride = StrideFor(width);
  // Multiplied in 64 bits so the limit check sees the true size: stride 65536 by height 65536
  // would wrap to 0 in 32.
  const std::uint64_t size = std::uint64_t{stride} * height;
  if (size > kMaxBytes) return false;
  try {
    // The vector starts zeroed; the column loop of StretchMonoBitmap relies on it, as it only sets
    // bits.
    std::vector<std::uint8_t> bits(static_cast<std::size_t>(size));
    *out = FromRows(width, height, stride, std::move(bits));
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

MonoBitmap MonoBitmap::FromRows(std::uint32_t width, std::uint32_t height,
                                std::uint32_t stride, std::vector<std::uint8_t> bits) {
  MonoBitmap b;
  b.width_ = width;
  b.height_ = height;
  b.stride_ = stride;
  b.bits_ = std::move(bits);
  return b;
}

namespace {

// The source span [first, first + count) that destination index d covers.
struct Span {
  std::uint32_t first;
  std::uint32_t count;
};

std::vector<Span> Spans(std::uint32_t src, std::uint32_t dst) {
  std::vector<Span> spans(dst);
  for (std::uint32_t d = 0; d < dst; ++d) {
    const auto a = static_cast<std::uint32_t>(std::uint64_t{d} * src / dst);
    const auto b = static_cast<std::uint32_t>(std::uint64_t{d + 1} * src / dst);
    // Growing 2 pixels to 5 yields some empty ranges, widened here to one pixel, so the firsts are
    // 0, 0, 0, 1, 1. Shrinking 10 to 4 gives counts 2, 3, 2, 3.
    spans[d] = {a, std::max<std::uint32_t>(b - a, 1)};
  }
  return spans;
}

bool Bit(const std::uint8_t* row, std::uint32_t x) { return (row[x >> 3] >> (7 - (x & 7))) & 1; }

// True when all `count` bits from `first` are 1.
bool AllOnes(const std::uint8_t* row, std::uint32_t first, std::uint32_t count) {
  std::uint32_t x = first;
  const std::uint32_t end = first + count;
  // Single bits run up to a byte boundary, then whole bytes, then the rest: first 5, count 14
  // tests bits 5 to 7, byte 1 and bits 16 to 18.
  while (x < end && (x & 7)) {
    if (!Bit(row, x++)) return false;
  }
  while (x + 8 <= end) {
    if (row[x >> 3] != 0xFF) return false;
    x += 8;
  }
  while (x < end) {
    if (!Bit(row, x++)) return false;
  }
  return true;
}

}  // namespace

bool StretchMonoBitmap(const MonoBitmap& src, std::uint32_t width, std::uint32_t height,
                       MonoBitmap* out) {
  MonoBitmap dst;
  if (!MonoBitmap::Create(width, height, &dst)) return false;
  // Must precede Spans, whose spans cover at least one pixel even when the source has none to
  // read.
  if (src.empty() || dst.empty()) {
    *out = std::move(dst);
    return true;
  }
  const std::vector<Span> cols = Spans(src.width(), width);
  const std::vector<Span> rows = Spans(src.height(), height);
  const std::uint32_t src_bytes = (src.width() + 7) / 8;
  std::vector<std::uint8_t> merged(src.stride());
  for (std::uint32_t y = 0; y < height; ++y) {
    // AND the source rows this destination row covers.
    std::memcpy(merged.data(), src.Row(rows[y].first), src_bytes);
    for (std::uint32_t r = 1; r < rows[y].count; ++r) {
      const std::uint8_t* s = src.Row(rows[y].first + r);
      for (std::uint32_t i = 0; i < src_bytes; ++i) merged[i] &= s[i];
    }
    std::uint8_t* d = dst.MutableRow(y);
    if (width == src.width()) {
      std::memcpy(d, merged.data(), src_bytes);
      // Clears padding copied from the source: with width & 7 == 3 the mask is 0xE0.
      if (width & 7) d[src_bytes - 1] &= static_cast<std::uint8_t>(0xFF00 >> (width & 7));
      continue;
    }
    for (std::uint32_t x = 0; x < width; ++x) {
      const bool one = cols[x].count == 1 ? Bit(merged.data(), cols[x].first)
                                          : AllOnes(merged.data(), cols[x].first, cols[x].count);
      if (one) d[x >> 3] |= static_cast<std::uint8_t>(0x80 >> (x & 7));
    }
  }
  *out = std::move(dst);
  return true;
}

}  // namespace faxcodec
