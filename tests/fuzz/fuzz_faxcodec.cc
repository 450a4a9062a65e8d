// Fuzzes the APF reader, the T.4 decoder and the page bitmaps. The first
// byte picks the options; with its top bit set the rest is page data that
// gets a valid file and page header (flags from the second byte), else the
// rest is the whole file. Two checks on every input: the byte-table decode
// must match the bit-by-bit tree walk exactly, and on a page of its own the
// decoder (options off) must hand out the lines of the plain reference
// decoder of the tests.
//
// Speed: the unpackers live as long as the process (as the viewer's does),
// so their decode trees are built once rather than per input; the file is
// an in-memory file; only the first kMaxInput bytes of an input are used,
// which is room for many lines and keeps each run short.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "faxcodec/apf_file.h"
#include "faxcodec/page_bitmap.h"
#include "faxcodec/unpacker.h"
#include "tests/faxcodec/reference_decoder.h"

namespace {

using namespace faxcodec;
using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kMaxInput = 1024;

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

int Collect(TUnpackerRecord& u, std::uint16_t, std::uint8_t* data, std::uint32_t len,
            std::uint32_t) {
  static_cast<std::vector<Bytes>*>(u.Owner)->emplace_back(data, data + len);
  return 0;
}

// An unpacker for the whole run and the lines its last decode handed out.
struct Decoder {
  explicit Decoder(bool bitwise) {
    InitUnpacker(u, &lines, &Collect);
    u->DecodeBitwise = bitwise;
  }
  int Unpack(const std::string& path, std::uint32_t page) {
    lines.clear();
    return UnpackPage(*u, path, page);
  }
  // Frees the lines, so that a run leaves behind nothing it allocated (else
  // libFuzzer suspects a leak and runs the input again to look for it).
  void Release() { std::vector<Bytes>().swap(lines); }
  std::vector<Bytes> lines;
  TUnpackerRecord* u = nullptr;
};

// The input file, in memory: a name the codec can open.
class ScratchFile {
 public:
  ScratchFile() {
    fd_ = ::memfd_create("fuzz_faxcodec", MFD_CLOEXEC);
    Check(fd_ >= 0);
    path_ = "/proc/self/fd/" + std::to_string(fd_);
  }
  const std::string& Write(const Bytes& bytes) {
    Check(::ftruncate(fd_, 0) == 0);
    Check(::pwrite(fd_, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size()));
    return path_;
  }

 private:
  int fd_ = -1;
  std::string path_;
};

void Configure(TUnpackerRecord& u, std::uint8_t options) {
  ClearUnpackerOptions(u, 0xFFFF);
  if (options & 1) SetUnpackerOptions(u, ufDoubleHeight);
  if (options & 2) SetUnpackerOptions(u, ufHalfWidth);
  if (options & 4) {
    SetWhitespaceCompression(u, 1 + (options >> 4 & 3), 1);
  } else {
    SetWhitespaceCompression(u, 0, 0);
  }
  SetUnpackScaling(u, 1, 1, 1, 1);
}

Bytes WrapAsPage(const std::uint8_t* data, std::size_t size, std::uint16_t flags) {
  TApfFileHeader h;
  h.Signature = kApfSignature;
  h.PageCount = 1;
  h.FirstPageOffset = 64;
  TApfPageHeader ph;
  ph.DataLength = static_cast<std::uint32_t>(size);
  ph.PageFlags = flags;
  const auto fh = SerializeFileHeader(h);
  const auto pb = SerializePageHeader(ph);
  Bytes file(fh.begin(), fh.end());
  file.insert(file.end(), pb.begin(), pb.end());
  file.insert(file.end(), data, data + size);
  return file;
}

// The bytes the decoder takes from a page of its own: all of them, or in
// record mode those of the complete counted blocks (each cut to 4096).
Bytes DecodedStream(const std::uint8_t* data, std::size_t size, bool records) {
  if (!records) return Bytes(data, data + size);
  Bytes stream;
  std::size_t at = 0;
  while (at + 2 <= size) {
    const std::size_t len = std::min<std::size_t>(data[at] | (data[at + 1] << 8), 4096);
    if (at + 2 + len > size) break;
    stream.insert(stream.end(), data + at + 2, data + at + 2 + len);
    at += 2 + len;
  }
  return stream;
}

ScratchFile& File() {
  static ScratchFile* const file = new ScratchFile();
  return *file;
}

Decoder& Fast() {
  static Decoder* const d = new Decoder(false);
  return *d;
}
Decoder& Slow() {
  static Decoder* const d = new Decoder(true);
  return *d;
}
Decoder& Plain() {
  static Decoder* const d = new Decoder(false);
  return *d;
}

void FuzzOne(const std::uint8_t* data, std::size_t size) {
  ScratchFile& file = File();
  Decoder &fast = Fast(), &slow = Slow(), &plain = Plain();
  const std::uint8_t options = data[0];
  const bool one_page = (options & 0x80) != 0;
  const auto flags = static_cast<std::uint16_t>(data[1] & 7);
  const std::string& path = file.Write(one_page ? WrapAsPage(data + 2, size - 2, flags)
                                                : Bytes(data + 1, data + size));

  IsApfFile(path);
  Configure(*fast.u, options);
  Configure(*slow.u, options);
  TApfFileHeader header;
  if (ReadFaxHeader(*fast.u, path, header) != 0) return;
  const std::uint32_t pages = std::min<std::uint32_t>(header.PageCount, 3);
  for (std::uint32_t page = one_page ? 1 : 0; page <= pages + 1; ++page) {
    TApfPageHeader ph;
    ReadPageHeader(*fast.u, path, page, ph);
    const int a = fast.Unpack(path, page);
    const int b = slow.Unpack(path, page);
    Check(a == b && fast.lines == slow.lines);
  }
  if (one_page && size > 2) {
    Configure(*plain.u, 0);
    plain.Unpack(path, 1);
    const Bytes stream = DecodedStream(data + 2, size - 2, (flags & pfLengthWords) != 0);
    Check(plain.lines == faxcodec_test::ReferenceDecode(stream.data(), stream.size()));
  }
  // Stretching goes pixel by pixel and costs more than the decode: only
  // every second input is scaled.
  TUnpackedBitmap bitmap;
  if (options & 0x40) {
    SetUnpackScaling(*fast.u, 1 + (options >> 3 & 1), 1 + (options >> 4 & 1), 1, 1 + (options & 1));
  }
  if (UnpackPageToBitmap(*fast.u, path, 1, bitmap, (options & 8) != 0) == 0 &&
      !bitmap.Bitmap.empty()) {
    const auto& bits = bitmap.Bitmap.bits();
    Check(bits.size() == std::size_t{bitmap.Bitmap.stride()} * bitmap.Bitmap.height());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  FuzzOne(data, std::min(size, kMaxInput));
  for (Decoder* d : {&Fast(), &Slow(), &Plain()}) d->Release();
  return 0;
}
