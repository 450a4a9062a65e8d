// Fuzzes the APF reader, the T.4 decoder and the page bitmaps. The first
// byte picks the options; with its top bit set the rest is page data that
// gets a valid file and page header (flags from the second byte), else the
// rest is the whole file. The byte-table decode must match the bit-by-bit
// tree walk exactly.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "faxcodec/apf_file.h"
#include "faxcodec/page_bitmap.h"
#include "faxcodec/unpacker.h"

namespace {

using namespace faxcodec;

// What one unpacker delivered for a page; rows and flags grow together, one entry per callback.
struct Lines {
  std::vector<std::vector<std::uint8_t>> rows;
  std::vector<int> flags;
};

int Collect(TUnpackerRecord& u, std::uint16_t flags, std::uint8_t* data, std::uint32_t len,
            std::uint32_t) {
  // Owner is the Lines object given to InitUnpacker. The row is copied so it can be compared after
  // UnpackPage has returned.
  auto* lines = static_cast<Lines*>(u.Owner);
  lines->flags.push_back(flags);
  lines->rows.emplace_back(data, data + len);
  return 0;
}

const std::string& FilePath() {
  // The process number keeps fuzzers running side by side from overwriting each other's input.
  static const std::string path = "/tmp/fuzz_faxcodec_" + std::to_string(::getpid()) + ".apf";
  return path;
}

void WriteFile(const std::vector<std::uint8_t>& bytes) {
  // O_TRUNC matters because each input reuses the path: the tail of a longer earlier input would
  // otherwise remain.
  const int fd = ::open(FilePath().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) std::abort();
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) std::abort();
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

void Configure(TUnpackerRecord& u, std::uint8_t options) {
  ClearUnpackerOptions(u, 0xFFFF);
  if (options & 1) SetUnpackerOptions(u, ufDoubleHeight);
  if (options & 2) SetUnpackerOptions(u, ufHalfWidth);
  // Bits 4 and 5 give a first argument from 1 to 4; options 0x34, for example, sets bit 2 and
  // passes 4.
  if (options & 4) SetWhitespaceCompression(u, 1 + (options >> 4 & 3), 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::uint8_t options = data[0];
  std::vector<std::uint8_t> file;
  if (options & 0x80) {
    TApfFileHeader h;
    h.Signature = kApfSignature;
    h.PageCount = 1;
    h.FirstPageOffset = 64;
    const auto fh = SerializeFileHeader(h);
    TApfPageHeader ph;
    // Matches the bytes appended below, so a 10-byte input declares 8 bytes of page data.
    ph.DataLength = static_cast<std::uint32_t>(size - 2);
    ph.PageFlags = data[1] & 7;
    const auto pb = SerializePageHeader(ph);
    file.assign(fh.begin(), fh.end());
    file.insert(file.end(), pb.begin(), pb.end());
    file.insert(file.end(), data + 2, data + size);
  } else {
    // Here the headers come from the fuzzer too, and may be short or contradictory.
    file.assign(data + 1, data + size);
  }
  WriteFile(file);
  const std::string& path = FilePath();

  IsApfFile(path);
  Lines fast_lines, slow_lines;
  TUnpackerRecord* fast = nullptr;
  TUnpackerRecord* slow = nullptr;
  InitUnpacker(fast, &fast_lines, &Collect);
  InitUnpacker(slow, &slow_lines, &Collect);
  // The one setting in which the two unpackers differ, so a mismatch points to the decoding
  // method.
  slow->DecodeBitwise = true;
  Configure(*fast, options);
  Configure(*slow, options);
  TApfFileHeader header;
  if (ReadFaxHeader(*fast, path, header) == 0) {
    // PageCount can come straight from the input, so the cap keeps a huge value from stalling the
    // run.
    const std::uint32_t pages = header.PageCount < 3 ? header.PageCount : 3;
    // Goes past both ends on purpose: with a PageCount of 1 it tries pages 0, 1 and 2.
    for (std::uint32_t page = 0; page <= pages + 1; ++page) {
      TApfPageHeader ph;
      ReadPageHeader(*fast, path, page, ph);
      fast_lines = {};
      slow_lines = {};
      const int a = UnpackPage(*fast, path, page);
      const int b = UnpackPage(*slow, path, page);
      // Return codes must agree as well, and rows are compared even when both calls fail, so
      // partial output has to match.
      if (a != b || fast_lines.rows != slow_lines.rows) __builtin_trap();
    }
    TUnpackedBitmap bitmap;
    // Bits 3, 6 and 0 each choose 1 or 2; options 0x48 gives 2, 2, 1, 1. Bit 3 also sets the last
    // argument of UnpackPageToBitmap.
    SetUnpackScaling(*fast, 1 + (options >> 3 & 1), 1 + (options >> 6 & 1), 1, 1 + (options & 1));
    if (UnpackPageToBitmap(*fast, path, 1, bitmap, (options & 8) != 0) == 0 &&
        !bitmap.Bitmap.empty()) {
      const auto& bits = bitmap.Bitmap.bits();
      // The pixel buffer must hold exactly stride times height bytes, whatever the scaling did to
      // the page's size.
      if (bits.size() != std::size_t{bitmap.Bitmap.stride()} * bitmap.Bitmap.height()) {
        __builtin_trap();
      }
    }
  }
  // Released for every input, since the fuzzer calls this function over and over in one process.
  DoneUnpacker(fast);
  DoneUnpacker(slow);
  return 0;
}
