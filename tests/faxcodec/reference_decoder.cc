#include "tests/faxcodec/reference_decoder.h"

#include <array>
#include <cstring>

#include "faxcodec/t4_codes.h"

namespace faxcodec_test {

namespace {

using faxcodec::T4Code;

constexpr int kMaxCodeBits = 13;
constexpr int kFillZeros = 11;  // zeros that may stand before the 1 of an EOL
constexpr std::size_t kLinePixels = 4096;
constexpr int kNoCode = -1;
constexpr int kEolCode = -2;

// What a code of a given colour, length and value means: a run length, EOL,
// or no code. Filled from the tables by a plain search, once.
class CodeTable {
 public:
  CodeTable() {
    for (auto& colour : meaning_) {
      for (auto& length : colour) length.fill(kNoCode);
    }
    for (int c = 0; c < 2; ++c) {
      const T4Code* term = c ? faxcodec::kBlackTerminating : faxcodec::kWhiteTerminating;
      const T4Code* make_up = c ? faxcodec::kBlackMakeUp : faxcodec::kWhiteMakeUp;
      // Looked up in this order: terminating codes, make-up codes, EOL; the
      // first that has the same bits and length counts.
      Define(c, faxcodec::kEol, kEolCode);
      for (int i = 39; i >= 0; --i) Define(c, make_up[i], (i + 1) * 64);
      for (int i = 63; i >= 0; --i) Define(c, term[i], i);
    }
  }
  int Meaning(bool black, int length, unsigned bits) const {
    return meaning_[black][static_cast<std::size_t>(length)][bits];
  }

 private:
  void Define(int colour, const T4Code& code, int meaning) {
    meaning_[colour][code.length][code.bits] = static_cast<std::int16_t>(meaning);
  }
  std::array<std::array<std::array<std::int16_t, 1u << kMaxCodeBits>, kMaxCodeBits + 1>, 2>
      meaning_;
};

const CodeTable& Codes() {
  static const CodeTable* const table = new CodeTable();
  return *table;
}

class Decoder {
 public:
  // Takes one bit; the first bit of a code is the first one taken.
  void Bit(unsigned bit) {
    if (skipping_) {
      if (bit) return;  // 1 bits after a bad code are passed over
      skipping_ = false;
    }
    code_ = (code_ << 1) | bit;
    ++code_bits_;
    if (code_ == 0 && code_bits_ > kFillZeros) code_bits_ = kFillZeros;
    const int meaning = Codes().Meaning(black_, code_bits_, code_);
    if (meaning == kEolCode) {
      EndOfLine();
    } else if (meaning >= 0) {
      Run(static_cast<std::uint32_t>(meaning));
    } else if (code_bits_ == kMaxCodeBits) {
      StartCode();
      skipping_ = true;  // a bad code; the EOL count stays
    }
  }

  int eols() const { return eols_; }
  std::vector<std::vector<std::uint8_t>>& lines() { return lines_; }

 private:
  void StartCode() {
    code_ = 0;
    code_bits_ = 0;
  }

  void Run(std::uint32_t length) {
    StartCode();
    eols_ = 0;
    if (waiting_ || pos_ + length > kLinePixels) return;
    if (black_) std::memset(pixels_.data() + pos_, 1, length);
    pos_ += length;
    if (length < 64) black_ = !black_;
  }

  void EndOfLine() {
    StartCode();
    const std::size_t bytes = pos_ / 8;
    if (bytes == 216 || bytes == 256) {
      std::vector<std::uint8_t> line(bytes, 0);
      for (std::size_t x = 0; x < bytes * 8; ++x) {
        if (pixels_[x]) line[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
      }
      lines_.push_back(std::move(line));
    }
    std::memset(pixels_.data(), 0, pos_);  // nothing lies beyond the position
    pos_ = 0;
    black_ = false;
    ++eols_;
    waiting_ = false;
  }

  std::array<std::uint8_t, kLinePixels> pixels_{};  // 1 = black
  std::size_t pos_ = 0;
  bool black_ = false;
  unsigned code_ = 0;
  int code_bits_ = 0;
  bool skipping_ = false;
  bool waiting_ = true;  // for the first EOL
  int eols_ = 0;
  std::vector<std::vector<std::uint8_t>> lines_;
};

}  // namespace

std::vector<std::vector<std::uint8_t>> ReferenceDecode(const std::uint8_t* data,
                                                       std::size_t size) {
  Decoder d;
  for (std::size_t i = 0; i < size && d.eols() < 3; ++i) {
    for (int b = 0; b < 8; ++b) d.Bit((data[i] >> b) & 1);
  }
  return std::move(d.lines());
}

}  // namespace faxcodec_test
