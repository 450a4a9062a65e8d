// Short strings: a length byte followed by at most N characters, the form in
// which the fax engine keeps names, identifiers, commands and the modem's
// response line. A longer value is cut when stored. The bytes are opaque:
// a short string may hold any octet, NUL included.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace fax {

template <std::size_t N>
class ShortString {
  static_assert(N >= 1 && N <= 255, "a short string holds 1 to 255 characters");

 public:
  static constexpr std::size_t kCapacity = N;

  ShortString() = default;
  // Stores `s` cut to N characters.
  ShortString(std::string_view s) { Assign(s); }  // NOLINT: implicit by design
  ShortString(const char* s) { Assign(s); }       // NOLINT: implicit by design

  // Replaces the content by `s` cut to N characters.
  void Assign(std::string_view s) {
    length_ = static_cast<std::uint8_t>(std::min(s.size(), N));
    std::copy_n(s.data(), length_, chars_);
  }
  // Appends `c`; returns false (and stores nothing) when N characters are held.
  bool Append(char c) {
    if (length_ >= N) return false;
    chars_[length_++] = c;
    return true;
  }
  // Appends as much of `s` as fits.
  void Append(std::string_view s) {
    for (char c : s) {
      if (!Append(c)) break;
    }
  }
  // Drops the first `n` characters (all of them when n >= size()).
  void EraseFront(std::size_t n) {
    n = std::min<std::size_t>(n, length_);
    std::copy(chars_ + n, chars_ + length_, chars_);
    length_ = static_cast<std::uint8_t>(length_ - n);
  }
  // Keeps the first `n` characters.
  void Truncate(std::size_t n) {
    if (n < length_) length_ = static_cast<std::uint8_t>(n);
  }
  void Clear() { length_ = 0; }

  std::size_t size() const { return length_; }
  bool empty() const { return length_ == 0; }
  bool full() const { return length_ == N; }
  // Position i counts from 0; i must be below size() (below N for writes
  // into the reserved positions behind the length).
  char operator[](std::size_t i) const { return chars_[i]; }
  char& operator[](std::size_t i) { return chars_[i]; }
  const char* data() const { return chars_; }
  // Sets the length without touching the characters (1 to N positions are
  // kept as they are): the APF header's identifier keeps what it held.
  void SetLength(std::size_t n) { length_ = static_cast<std::uint8_t>(std::min(n, N)); }

  std::string_view view() const { return std::string_view(chars_, length_); }
  std::string str() const { return std::string(chars_, length_); }
  // True when `token` occurs anywhere, case-sensitive; never for an empty string.
  bool Contains(std::string_view token) const {
    return length_ != 0 && view().find(token) != std::string_view::npos;
  }

  friend bool operator==(const ShortString& a, std::string_view b) { return a.view() == b; }

 private:
  std::uint8_t length_ = 0;
  char chars_[N] = {};
};

using TStationID = ShortString<20>;    // station identifiers
using TModemString = ShortString<40>;  // modem initialisation strings
using TResponseLine = ShortString<128>;
using TPassString = ShortString<255>;  // folders, extensions, file names
using TTrainCode = ShortString<3>;

}  // namespace fax
