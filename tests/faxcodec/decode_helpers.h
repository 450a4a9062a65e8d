// Runs the decoder over fixture files and collects what it hands out.
#pragma once

#include <string>
#include <vector>

#include "faxcodec/unpacker.h"
#include "tests/faxcodec/apf_fixture.h"

namespace faxcodec_test {

// An unpacker whose line procedure records every line and notice.
class Recorder {
 public:
  explicit Recorder(std::uint32_t options = 0) {
    faxcodec::InitUnpacker(u_, this, &Collect);
    faxcodec::ClearUnpackerOptions(*u_, 0xFFFF);
    faxcodec::SetUnpackerOptions(*u_, static_cast<std::uint16_t>(options));
  }
  ~Recorder() { faxcodec::DoneUnpacker(u_); }
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  faxcodec::TUnpackerRecord& u() { return *u_; }
  std::vector<Line>& lines() { return lines_; }
  int Unpack(const std::string& file, std::uint32_t page = 1) {
    lines_.clear();
    return faxcodec::UnpackPage(*u_, file, page);
  }
  // Stop the decode with this code at line number `n` (0-based).
  void FailAt(std::size_t n, int code) { fail_at_ = n; fail_code_ = code; }

 private:
  static int Collect(faxcodec::TUnpackerRecord& u, std::uint16_t flags, std::uint8_t* data,
                     std::uint32_t len, std::uint32_t) {
    auto* self = static_cast<Recorder*>(u.Owner);
    if (self->lines_.size() == self->fail_at_) return self->fail_code_;
    self->lines_.push_back({flags, Bytes(data, data + len)});
    return 0;
  }
  faxcodec::TUnpackerRecord* u_ = nullptr;
  std::vector<Line> lines_;
  std::size_t fail_at_ = SIZE_MAX;
  int fail_code_ = 0;
};

// A line of `bytes` bytes with the given black pixel spans [from, to).
inline Bytes LineBytes(std::size_t bytes, const std::vector<std::pair<int, int>>& black = {}) {
  Bytes b(bytes, 0);
  for (auto [from, to] : black) {
    for (int x = from; x < to; ++x) b[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
  }
  return b;
}

}  // namespace faxcodec_test
