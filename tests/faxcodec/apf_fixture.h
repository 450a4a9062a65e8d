// Builds APF files and Modified Huffman page data for the codec's tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "faxcodec/apf_file.h"
#include "faxcodec/t4_codes.h"
#include "tests/support/scratch_dir.h"

namespace faxcodec_test {

using Bytes = std::vector<std::uint8_t>;

// Collects code bits, the first bit of each byte in its least significant
// bit, as a fax modem delivers them.
class BitWriter {
 public:
  void Put(std::uint32_t bits, int length) {
    for (int i = length - 1; i >= 0; --i) PutBit((bits >> i) & 1);
  }
  void Put(const faxcodec::T4Code& c) { Put(c.bits, c.length); }
  void PutBit(unsigned bit) {
    if (count_ % 8 == 0) bytes_.push_back(0);
    if (bit) bytes_.back() |= static_cast<std::uint8_t>(1u << (count_ % 8));
    ++count_;
  }
  void Zeros(int n) { for (int i = 0; i < n; ++i) PutBit(0); }
  void Eol() { Put(faxcodec::kEol); }
  // One run of `length` pixels: make-up codes then a terminating code.
  void Run(bool black, std::uint32_t length) {
    const auto* make_up = black ? faxcodec::kBlackMakeUp : faxcodec::kWhiteMakeUp;
    const auto* term = black ? faxcodec::kBlackTerminating : faxcodec::kWhiteTerminating;
    while (length >= 64) {
      const std::uint32_t m = std::min<std::uint32_t>(length / 64, 40);
      Put(make_up[m - 1]);
      length -= m * 64;
    }
    Put(term[length]);
  }
  // A line given as alternating run lengths, white first.
  void Line(const std::vector<std::uint32_t>& runs) {
    bool black = false;
    for (std::uint32_t r : runs) {
      Run(black, r);
      black = !black;
    }
  }
  // A line of `width` pixels (1 = black).
  void Pixels(const std::vector<bool>& px) {
    std::vector<std::uint32_t> runs;
    bool colour = false;
    std::uint32_t n = 0;
    for (bool p : px) {
      if (p != colour) {
        runs.push_back(n);
        n = 0;
        colour = p;
      }
      ++n;
    }
    runs.push_back(n);
    Line(runs);
  }
  void Rtc() { for (int i = 0; i < 6; ++i) Eol(); }
  const Bytes& bytes() const { return bytes_; }

 private:
  Bytes bytes_;
  std::size_t count_ = 0;
};

// Page data: an EOL, then each line (run lengths, white first) followed by
// its EOL, then RTC unless `rtc` is false.
inline Bytes EncodePage(const std::vector<std::vector<std::uint32_t>>& lines, bool rtc = true) {
  BitWriter w;
  w.Eol();
  for (const auto& l : lines) {
    w.Line(l);
    w.Eol();
  }
  if (rtc) w.Rtc();
  return w.bytes();
}

struct Page {
  Bytes data;
  std::uint16_t flags = 0;
  std::int64_t length = -1;  // DataLength to store; -1 = data.size()
};

// An APF file image: file header (page count = pages unless overridden),
// then each page header and its data.
inline Bytes ApfImage(const std::vector<Page>& pages, int page_count = -1,
                      const std::string& station = "REMOTE") {
  faxcodec::TApfFileHeader h;
  h.Signature = faxcodec::kApfSignature;
  h.ReceivedAt = (46u << 25) | (12u << 21) | (18u << 16) | (23u << 11) | (45u << 5) | 10u;
  h.RemoteStationID[0] = static_cast<std::uint8_t>(station.size());
  for (std::size_t i = 0; i < station.size() && i < 20; ++i) {
    h.RemoteStationID[1 + i] = static_cast<std::uint8_t>(station[i]);
  }
  h.PageCount = static_cast<std::uint16_t>(page_count < 0 ? pages.size() : page_count);
  h.FirstPageOffset = 64;
  const auto fh = faxcodec::SerializeFileHeader(h);
  Bytes out(fh.begin(), fh.end());
  for (const Page& p : pages) {
    faxcodec::TApfPageHeader ph;
    ph.DataLength = static_cast<std::uint32_t>(p.length < 0 ? p.data.size() : p.length);
    ph.PageFlags = p.flags;
    const auto b = faxcodec::SerializePageHeader(ph);
    out.insert(out.end(), b.begin(), b.end());
    out.insert(out.end(), p.data.begin(), p.data.end());
  }
  return out;
}

// A folder of its own for one test's files, removed afterwards.
class TempDir : public test_support::ScratchDir {
 public:
  TempDir() : ScratchDir("faxcodec") {}
  // Writes `bytes` as the file `name` in the folder; returns its path.
  std::string Write(const std::string& name, const Bytes& bytes) const;
};

// The lines a decode hands out, as (flags, bytes).
struct Line {
  std::uint16_t flags;
  Bytes bytes;
  bool operator==(const Line&) const = default;
};

}  // namespace faxcodec_test
