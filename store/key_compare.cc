#include "store/key_compare.h"

#include <array>
#include <cstdint>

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

}  // namespace

int CompareKeys(std::string_view a, std::string_view b, bool case_sensitive) {
  const std::size_t n = a.size() < b.size() ? a.size() : b.size();
  int case_difference = 0;
  for (std::size_t i = 0; i < n; ++i) {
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
