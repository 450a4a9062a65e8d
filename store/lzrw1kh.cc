/*
 * Turns an item into length-prefixed blocks and back, keeping no state between calls. CompressItem
 * cuts the item up and lends one hash table to LZRWCompressBlock, which clears it first, so blocks
 * stay independent. ExpandItem walks the length prefixes and tells LZRWDecompressBlock how much
 * room is left, so a damaged block ends in false. The encoder's limits and the decoder's field
 * arithmetic depend on each other and must change together.
 */
#include "store/lzrw1kh.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace store {

namespace {

constexpr std::uint8_t kCompressedBlock = 0x40;
constexpr std::uint8_t kStoredBlock = 0x80;
// A run's count less 16 must stay below 4096: its high byte then leaves the offset field zero,
// which is how the decoder knows a run.
constexpr std::size_t kMaxRun = 4095;
constexpr std::size_t kMinRun = 16;
constexpr std::size_t kMaxCopy = 18;
constexpr std::size_t kMinCopy = 3;
constexpr std::size_t kMaxOffset = 4095;

// Hash of the three bytes at p; the caller guarantees they exist.
inline std::uint32_t Hash3(const std::uint8_t* p) {
  std::uint32_t h = ((static_cast<std::uint32_t>(p[0]) << 4) ^ p[1]) << 4;
  h ^= p[2];
  return ((h * 40543u) >> 4) & (kLzrwHashSize - 1);
}

}  // namespace

std::size_t LZRWCompressBlock(const std::uint8_t* input, std::size_t n,
                              std::uint8_t* output, std::int16_t* table) {
  // -1 marks an empty slot because 0 is a real position; the largest position, 32767, just fits
  // the signed 16 bits.
  std::fill(table, table + kLzrwHashSize, static_cast<std::int16_t>(-1));
  output[0] = kCompressedBlock;
  std::size_t control_pos = 1;
  std::size_t out = 3;
  std::size_t pos = 0;
  unsigned items = 0;
  std::uint32_t control = 0;

  // A pass starts with out at most n and adds at most a control word and a run, 2 + 4 bytes, which
  // is exactly kLzrwOutputSlack.
  while (pos < n && out <= n) {
    // The next control word is reserved only once another item follows; the decoder rejects one
    // with no item after it.
    if (items == 16) {
      output[control_pos] = static_cast<std::uint8_t>(control >> 8);
      output[control_pos + 1] = static_cast<std::uint8_t>(control);
      control_pos = out;
      out += 2;
      items = 0;
      control = 0;
    }
    const std::uint8_t first = input[pos];
    std::size_t run = 1;
    while (pos + run < n && run < kMaxRun && input[pos + run] == first) ++run;

    if (run >= kMinRun) {
      // A run of 300 gives c = 284, stored as 0x01 0x1C; the decoder gets back 256 + 28 + 16.
      const std::size_t c = run - kMinRun;
      output[out] = 0;
      output[out + 1] = static_cast<std::uint8_t>(c >> 8);
      output[out + 2] = static_cast<std::uint8_t>(c);
      output[out + 3] = first;
      out += 4;
      pos += run;
      control = (control << 1) | 1;
    } else {
      // Only a position with three input bytes left can start a match; the
      // hash never looks past the input.
      std::size_t match = 0;
      std::size_t distance = 0;
      if (n - pos >= kMinCopy) {
        const std::uint32_t h = Hash3(input + pos);
        const std::int16_t candidate = table[h];
        // Replaced only after the old entry is read, so a candidate lies before pos and the
        // distance is at least 1; 0 would decode as a run.
        table[h] = static_cast<std::int16_t>(pos);
        if (candidate != -1 &&
            pos - static_cast<std::size_t>(candidate) <= kMaxOffset) {
          const std::uint8_t* c = input + candidate;
          const std::size_t limit = std::min(kMaxCopy, n - pos);
          while (match < limit && c[match] == input[pos + match]) ++match;
          distance = pos - static_cast<std::size_t>(candidate);
        }
      }
      if (match >= kMinCopy) {
        // Distance 100 and length 5 give 1602, bytes 0x06 0x42, read back as 6 * 16 + 4 and 2 + 3.
        const std::size_t word = distance * 16 + (match - kMinCopy);
        output[out] = static_cast<std::uint8_t>(word >> 8);
        output[out + 1] = static_cast<std::uint8_t>(word);
        out += 2;
        pos += match;
        control = (control << 1) | 1;
      } else {
        output[out++] = first;
        ++pos;
        control <<= 1;
      }
    }
    ++items;
  }
  // Lifts the first item's bit to bit 15 when the group is not full: three items with bits 1, 0, 1
  // give 5 << 13 = 0xA000.
  control = (control << (16 - items)) & 0xFFFF;
  output[control_pos] = static_cast<std::uint8_t>(control >> 8);
  output[control_pos + 1] = static_cast<std::uint8_t>(control);

  if (out > n) {
    output[0] = kStoredBlock;
    std::memcpy(output + 1, input, n);
    return n + 1;
  }
  return out;
}

bool LZRWDecompressBlock(const std::uint8_t* block, std::size_t len,
                         std::uint8_t* output, std::size_t capacity,
                         std::size_t* out_len) {
  *out_len = 0;
  if (len <= 1) return true;
  if (block[0] == kStoredBlock) {
    if (len - 1 > capacity) return false;
    std::memcpy(output, block + 1, len - 1);
    *out_len = len - 1;
    return true;
  }
  if (len < 3) return false;  // the first control word is cut off

  unsigned control = (static_cast<unsigned>(block[1]) << 8) | block[2];
  unsigned bits = 16;
  std::size_t i = 3;
  std::size_t o = 0;
  while (i < len) {
    if (bits == 0) {
      // A control word always precedes at least one item.
      if (len - i < 3) return false;
      control = (static_cast<unsigned>(block[i]) << 8) | block[i + 1];
      i += 2;
      bits = 16;
    }
    if ((control & 0x8000) == 0) {
      if (o == capacity) return false;
      output[o++] = block[i++];
    } else {
      if (len - i < 2) return false;
      const std::size_t offset =
          static_cast<std::size_t>(block[i]) * 16 + (block[i + 1] >> 4);
      if (offset == 0) {
        if (len - i < 4) return false;
        const std::size_t count =
            static_cast<std::size_t>(block[i + 1]) * 256 + block[i + 2] +
            kMinRun;
        if (count > capacity - o) return false;
        std::memset(output + o, block[i + 3], count);
        o += count;
        i += 4;
      } else {
        const std::size_t count = (block[i + 1] & 15u) + kMinCopy;
        if (offset > o || count > capacity - o) return false;
        const std::uint8_t* from = output + o - offset;
        // With offset 1 and count 5 the last byte is repeated five times, each step reading what
        // the one before wrote; memcpy does not allow such overlap.
        if (offset >= count) {
          std::memcpy(output + o, from, count);
        } else {
          // Byte by byte: the copy overlaps the bytes it produces.
          for (std::size_t k = 0; k < count; ++k) output[o + k] = from[k];
        }
        o += count;
        i += 2;
      }
    }
    control = (control << 1) & 0xFFFF;
    --bits;
  }
  *out_len = o;
  return true;
}

std::string CompressItem(std::string_view item) {
  std::string stored;
  const std::size_t blocks = (item.size() + kLzrwBlockSize - 1) / kLzrwBlockSize;
  // A stored block costs 3 bytes beyond its input, so this also covers the slack of the last block
  // and the loop does not reallocate.
  stored.reserve(item.size() + blocks * 3 + kLzrwOutputSlack);
  std::array<std::int16_t, kLzrwHashSize> table;
  const auto* in = reinterpret_cast<const std::uint8_t*>(item.data());
  for (std::size_t pos = 0; pos < item.size(); pos += kLzrwBlockSize) {
    const std::size_t n = std::min(kLzrwBlockSize, item.size() - pos);
    const std::size_t at = stored.size();
    stored.resize(at + 2 + n + kLzrwOutputSlack);
    auto* out = reinterpret_cast<std::uint8_t*>(stored.data() + at);
    const std::size_t len = LZRWCompressBlock(in + pos, n, out + 2, table.data());
    // The length is at most 32769, a full block stored, and so fits the two bytes.
    out[0] = static_cast<std::uint8_t>(len);
    out[1] = static_cast<std::uint8_t>(len >> 8);
    stored.resize(at + 2 + len);
  }
  return stored;
}

bool ExpandItem(std::string_view stored, std::string* item) {
  item->clear();
  const auto* s = reinterpret_cast<const std::uint8_t*>(stored.data());
  const std::size_t size = stored.size();
  std::size_t p = 0;
  while (p < size) {
    if (size - p < 2) return false;
    const std::size_t len = s[p] | (static_cast<std::size_t>(s[p + 1]) << 8);
    p += 2;
    if (len > size - p) return false;
    const std::size_t at = item->size();
    // The item never grows past kLzrwMaxItemSize, so the subtraction cannot wrap; at the limit
    // room is 0 and a block that yields a byte fails.
    const std::size_t room = std::min(kLzrwBlockSize, kLzrwMaxItemSize - at);
    item->resize(at + room);
    std::size_t got = 0;
    const bool ok = LZRWDecompressBlock(
        s + p, len, reinterpret_cast<std::uint8_t*>(item->data() + at), room,
        &got);
    // Trimmed before ok is tested: got is still 0 after a fault, so nothing of the failed block
    // stays in the item.
    item->resize(at + got);
    if (!ok) return false;
    p += len;
  }
  return true;
}

}  // namespace store
