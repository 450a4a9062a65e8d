#include "store/key_compare.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace store {

namespace {

// Primary sort weight of a byte: control characters, then symbols (space
// and punctuation in code order), then digits, then letters without regard
// to case, then the bytes above 127 in code order.
constexpr std::array<std::uint16_t, 256> MakeWeights() {
  std::array<std::uint16_t, 256> w{};
  for (int c = 0; c < 256; ++c) {
    int cls;
    int value = c;
    if (c < 0x20 || c == 0x7F) {
      cls = 0;
    } else if (c >= '0' && c <= '9') {
      cls = 2;
    } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
      cls = 3;
      value = c | 0x20;
    } else if (c < 0x80) {
      cls = 1;
    } else {
      cls = 4;
    }
    w[c] = static_cast<std::uint16_t>(cls << 8 | value);
  }
  return w;
}

constexpr std::array<std::uint16_t, 256> kWeights = MakeWeights();

bool IsUpper(unsigned char c) { return c >= 'A' && c <= 'Z'; }

// The length of the common prefix of the first `n` bytes of `a` and `b`,
// compared a word at a time: keys of one store mostly share a long prefix
// (a folder and a date), and equal bytes never decide the order.
std::size_t CommonPrefix(const char* a, const char* b, std::size_t n) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t wa, wb;
    std::memcpy(&wa, a + i, 8);
    std::memcpy(&wb, b + i, 8);
    if (wa != wb) {
      // The lowest differing byte of the loaded words is the first one on
      // a little-endian machine.
      if constexpr (std::endian::native == std::endian::little) {
        return i + static_cast<std::size_t>(std::countr_zero(wa ^ wb) / 8);
      }
      break;
    }
  }
  while (i < n && a[i] == b[i]) ++i;
  return i;
}

}  // namespace

int CompareKeys(std::string_view a, std::string_view b, bool case_sensitive) {
  const std::size_t n = a.size() < b.size() ? a.size() : b.size();
  int case_difference = 0;
  for (std::size_t i = CommonPrefix(a.data(), b.data(), n); i < n; ++i) {
    const unsigned char ca = static_cast<unsigned char>(a[i]);
    const unsigned char cb = static_cast<unsigned char>(b[i]);
    if (ca == cb) continue;
    const int d = kWeights[ca] - kWeights[cb];
    if (d != 0) return d;
    // Same letter in another case: lower case sorts first, decided by the
    // first such position once the letters agree everywhere.
    if (case_difference == 0) case_difference = IsUpper(ca) ? 1 : -1;
  }
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return case_sensitive ? case_difference : 0;
}

}  // namespace store
