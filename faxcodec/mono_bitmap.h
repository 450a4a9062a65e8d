// A monochrome bitmap: one bit per pixel, rows top first, each row `stride`
// bytes (even, at least (width + 7) / 8), the leftmost pixel of a byte in
// its most significant bit. What a 1 bit means is the producer's: the
// decoder's lines use 1 = black, the inverted page bitmaps that the viewer
// and the printer take use 0 = black.
#pragma once

#include <cstdint>
#include <vector>

namespace faxcodec {

class MonoBitmap {
 public:
  // Largest pixel array a bitmap may hold; larger requests fail.
  static constexpr std::uint64_t kMaxBytes = 256u << 20;

  // The empty bitmap, 0 by 0.
  MonoBitmap() = default;

  // Row size in bytes for `width` pixels: rounded up to an even count.
  static std::uint32_t StrideFor(std::uint32_t width) { return ((width + 15) / 16) * 2; }

  // Makes a width x height bitmap of 0 bits into `*out`. Returns false (and
  // leaves `*out` alone) when it would exceed kMaxBytes or memory runs out.
  static bool Create(std::uint32_t width, std::uint32_t height, MonoBitmap* out);

  // Takes `bits` as the rows of a width x height bitmap with the given
  // stride; requires an even stride >= (width + 7) / 8 and bits.size() ==
  // stride * height.
  static MonoBitmap FromRows(std::uint32_t width, std::uint32_t height, std::uint32_t stride,
                             std::vector<std::uint8_t> bits);

  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  std::uint32_t stride() const { return stride_; }
  bool empty() const { return width_ == 0 || height_ == 0; }
  const std::vector<std::uint8_t>& bits() const { return bits_; }

  const std::uint8_t* Row(std::uint32_t y) const { return bits_.data() + std::size_t{y} * stride_; }
  std::uint8_t* MutableRow(std::uint32_t y) { return bits_.data() + std::size_t{y} * stride_; }
  bool Pixel(std::uint32_t x, std::uint32_t y) const {
    return (Row(y)[x >> 3] >> (7 - (x & 7))) & 1;
  }

 private:
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  std::uint32_t stride_ = 0;
  std::vector<std::uint8_t> bits_;
};

// Stretches the whole of `src` onto a new width x height bitmap in `*out`.
// Shrinking merges several source pixels into one by AND (0 bits win, so
// black survives in the inverted page bitmaps); growing replicates pixels.
// Source pixel ranges are [d * src / dst, (d + 1) * src / dst), at least
// one pixel, in each direction. Returns false (leaving `*out` alone) when
// the new bitmap cannot be made (see MonoBitmap::Create).
bool StretchMonoBitmap(const MonoBitmap& src, std::uint32_t width, std::uint32_t height,
                       MonoBitmap* out);

}  // namespace faxcodec
