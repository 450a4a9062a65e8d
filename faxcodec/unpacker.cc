#include "faxcodec/unpacker.h"

#include <algorithm>
#include <cstring>

#include "faxcodec/byte_steps.h"
#include "faxcodec/input_file.h"
#include "platform/base/io_error.h"

namespace faxcodec {

namespace {

constexpr int kBadArgument = -1002;
constexpr int kGotQuitMsg = -1003;
constexpr int kNotApfFile = -8001;
constexpr std::uint32_t kLineBits = kLineBufferSize * 8;
constexpr std::uint32_t kShortLineBytes = 216;
constexpr std::uint32_t kWideLineBytes = 256;
constexpr int kEndOfPageEols = 3;

// Opens `name` and reads its file header into `header`; the header is
// stored even when its signature is wrong.
int OpenApf(InputFile& file, const std::string& name, TApfFileHeader& header) {
  if (name.empty()) return platform::kIoFileNotFound;
  int code = file.Open(name);
  if (code != 0) return code;
  std::uint8_t bytes[kApfFileHeaderSize];
  code = file.ReadExact(bytes, sizeof bytes);
  if (code != 0) return code;
  header = ParseFileHeader(bytes);
  return header.HasSignature() ? 0 : kNotApfFile;
}

// Reads the page headers of pages 1..page into `out` (the last one stays);
// the file is left behind the header of `page`.
int WalkToPage(InputFile& file, const TApfFileHeader& header, std::uint32_t page,
               TApfPageHeader& out) {
  std::uint64_t pos = header.FirstPageOffset;
  for (std::uint32_t k = 1; k <= page; ++k) {
    int code = file.Seek(pos);
    if (code != 0) return code;
    std::uint8_t bytes[kApfPageHeaderSize];
    code = file.ReadExact(bytes, sizeof bytes);
    if (code != 0) return code;
    out = ParsePageHeader(bytes);
    pos += kApfPageHeaderSize + std::uint64_t{out.DataLength};
  }
  return 0;
}

void AddWrapping(std::int32_t& counter, std::uint32_t n) {
  counter = static_cast<std::int32_t>(static_cast<std::uint32_t>(counter) + n);
}

// Four output pixels from eight: pixel j is the OR of input pixels 2j, 2j+1.
struct HalfTable {
  std::uint8_t nibble[256];
  HalfTable() {
    for (int b = 0; b < 256; ++b) {
      int v = 0;
      for (int j = 0; j < 4; ++j) {
        if ((b >> (6 - 2 * j)) & 3) v |= 8 >> j;
      }
      nibble[b] = static_cast<std::uint8_t>(v);
    }
  }
};
const HalfTable kHalf;

void HalveLine(std::uint8_t* line, std::uint32_t len) {
  for (std::uint32_t j = 0; j < len / 2; ++j) {
    line[j] = static_cast<std::uint8_t>((kHalf.nibble[line[2 * j]] << 4) |
                                        kHalf.nibble[line[2 * j + 1]]);
  }
}

// While a line is decoded, LineBuffer holds its colour changes: bit x is
// set when the colour changes at pixel x (the end of each terminating run
// code). This turns such a line of `bytes` bytes (a multiple of 8) into
// pixels: pixel x is black when an odd number of changes lie at or before x.
void ChangesToPixels(std::uint8_t* line, std::uint32_t bytes) {
  std::uint64_t carry = 0;  // all ones while the colour is black
  for (std::uint32_t i = 0; i < bytes; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, line + i, 8);
    w = __builtin_bswap64(w);
    w ^= w >> 1;
    w ^= w >> 2;
    w ^= w >> 4;
    w ^= w >> 8;
    w ^= w >> 16;
    w ^= w >> 32;
    w ^= carry;
    carry = std::uint64_t{0} - (w & 1);
    w = __builtin_bswap64(w);
    std::memcpy(line + i, &w, 8);
  }
}

bool AllZero(const std::uint8_t* p, std::uint32_t n) {
  for (std::uint32_t i = 0; i < n; ++i) {
    if (p[i]) return false;
  }
  return true;
}

bool CompressionOn(const TUnpackerRecord& u) {
  return u.WhitespaceFrom != 0 && u.WhitespaceTo != 0;
}

// Hands out the held-back blank lines: WhitespaceTo of them for a run of at
// least WhitespaceFrom, else all of them. At the end of a page nothing is
// handed out when From equals To.
int FlushBlankLines(TUnpackerRecord& u, bool page_end) {
  if (u.BlankPending == 0) return 0;
  const std::uint32_t pending = u.BlankPending;
  u.BlankPending = 0;
  if (page_end && u.WhitespaceFrom == u.WhitespaceTo) return 0;
  const std::uint32_t n = pending >= u.WhitespaceFrom ? u.WhitespaceTo : pending;
  const std::uint32_t saved = u.LinePos;
  u.LinePos = 0;
  int code = 0;
  for (std::uint32_t i = 0; i < n && code >= 0; ++i) {
    ++u.LineCount;
    code = OutputLine(u, 0);
  }
  u.LinePos = saved;
  return code < 0 ? code : 0;
}

// A complete line of LinePos bytes, through blank-line compression.
int HandOutLine(TUnpackerRecord& u) {
  ++u.LineCount;
  if (CompressionOn(u)) {
    if (AllZero(u.LineBuffer.data(), u.LinePos)) {
      ++u.BlankPending;
      return 0;
    }
    const int code = FlushBlankLines(u, false);
    if (code < 0) return code;
  }
  return OutputLine(u, 0);
}

void ReportStatus(TUnpackerRecord& u, const std::string& name, std::uint32_t page) {
  if (!u.StatusProc) return;
  const std::int32_t done = std::min(u.BytesRead, u.PageLength);
  u.StatusProc(u, name.c_str(), page, static_cast<std::uint32_t>(done),
               static_cast<std::uint32_t>(u.PageLength));
}

// The decode of one page's bits into lines.
class PageDecoder {
 public:
  explicit PageDecoder(TUnpackerRecord& u)
      : u_(u), steps_(ByteSteps::Get()), walk_bits_(true) {
    state_ = steps_.StateOf({TreeColour::kWhite, 0, false});
  }

  int eol_count() const { return eol_count_; }

  // Decodes the eight bits of `byte`. Returns 0 or the error of handing out.
  int DecodeByte(std::uint8_t byte) {
    const ByteStep step = steps_.Step(state_, byte);
    if (walk_bits_ || pos_ + 8 > StepLimit(step)) [[unlikely]] {
      TreePosition p = steps_.PositionOf(state_);
      const int code = WalkBits(byte, p);
      state_ = steps_.StateOf(p);
      return code;
    }
    if (step & kStepHasEol) [[unlikely]] {
      for (int k = 0; k < kMaxStepEvents; ++k) {
        const std::uint32_t e = StepEvent(step, k);
        if (e == kStepEol) {
          const int code = Eol();
          if (code < 0) return code;
        } else if (e != 0) {
          eol_count_ = 0;
          Advance(e);
        }
      }
    } else {
      // No EOL: up to three runs, unused slots are no-ops.
      Advance(StepEvent(step, 0));
      Advance(StepEvent(step, 1));
      Advance(StepEvent(step, 2));
      if (step & kStepHasRun) eol_count_ = 0;
    }
    state_ = StepNext(step);
    return 0;
  }

 private:
  // The reference decode, one tree step per bit.
  int WalkBits(std::uint8_t byte, TreePosition& p) {
    for (int i = 0; i < 8; ++i) {
      const TCodeTreeNode& n =
          TakeBit(p.colour == TreeColour::kWhite ? u_.WhiteTree : u_.BlackTree, p, (byte >> i) & 1);
      if (n.Zero == kEolLeaf) {
        p = {TreeColour::kWhite, 0, false};
        const int code = Eol();
        if (code < 0) return code;
      } else if (n.Zero == kRunLeaf) {
        p.node = 0;
        if (Run(static_cast<std::uint32_t>(n.One)) && n.One < 64) {
          p.colour = p.colour == TreeColour::kWhite ? TreeColour::kBlack : TreeColour::kWhite;
        }
      } else if (n.Zero == kBadLeaf) {
        p.node = 0;
        p.skipping = true;
      }
    }
    return 0;
  }

  // Moves the line position over a run of `e` (a step event); behind a
  // terminating code the colour changes.
  void Advance(std::uint32_t e) {
    pos_ += e & kStepRunMask;
    const auto change = static_cast<std::uint8_t>(((e >> 12) & 1) << (7 - (pos_ & 7)));
    u_.LineBuffer[pos_ >> 3] ^= change;
  }

  // A run code: ignored before the first EOL and when it does not fit into
  // the line buffer. True when it was drawn.
  bool Run(std::uint32_t h) {
    if (waiting_) return false;
    eol_count_ = 0;
    if (pos_ + h > kLineBits) return false;
    Advance(h | (h < 64 ? kStepTerminating : 0));
    return true;
  }

  // End of line: a line of exactly 216 or 256 whole bytes is handed out,
  // any other length dropped; then the line starts afresh in white. The
  // change bits are cleared even when the line is empty: runs of length 0
  // leave a change at pixel 0 that would otherwise invert the next line.
  int Eol() {
    int code = 0;
    if (pos_ > 0) {
      const std::uint32_t bytes = pos_ >> 3;
      if (bytes == kShortLineBytes || bytes == kWideLineBytes) {
        ChangesToPixels(u_.LineBuffer.data(), bytes);
        u_.LinePos = bytes;
        u_.BitPos = pos_ & 7;
        code = HandOutLine(u_);
      }
    }
    std::memset(u_.LineBuffer.data(), 0, (pos_ >> 3) + 1);
    pos_ = 0;
    u_.LinePos = u_.BitPos = 0;
    ++eol_count_;
    waiting_ = false;
    walk_bits_ = u_.DecodeBitwise;
    return code;
  }

  TUnpackerRecord& u_;
  const ByteSteps& steps_;
  std::uint16_t state_;
  std::uint32_t pos_ = 0;  // bits of the line so far
  int eol_count_ = 0;
  bool waiting_ = true;    // for the first EOL of the page
  bool walk_bits_;         // take the bit-by-bit path
};

// Feeds a page's data from the file: whole 4096-byte blocks in plain mode,
// counted blocks in record mode.
class PageReader {
 public:
  PageReader(TUnpackerRecord& u, InputFile& file)
      : u_(u), file_(file), records_((u.PageHeader.PageFlags & pfLengthWords) != 0) {}

  // Fills the read buffer. Returns the byte count (> 0), 0 when the page's
  // data is used up, or a negative code.
  long Fill() {
    return records_ ? FillRecord() : FillPlain();
  }

 private:
  long FillPlain() {
    const auto length = static_cast<std::int32_t>(u_.PageHeader.DataLength);
    if (page_bytes_ >= length && page_bytes_ > 0) return 0;
    std::size_t got = 0;
    const int code = file_.Read(u_.ReadBuffer.data(), kReadBufferSize, &got);
    if (code != 0) return code;
    if (got == 0) return kNotApfFile;
    Count(got);
    return static_cast<long>(got);
  }

  long FillRecord() {
    for (;;) {
      std::uint8_t word[2];
      int code = file_.ReadExact(word, sizeof word);
      if (code != 0) return code;
      const std::size_t len = std::min<std::size_t>(word[0] | (word[1] << 8), kReadBufferSize);
      code = file_.ReadExact(u_.ReadBuffer.data(), len);
      if (code != 0) return code;
      Count(len + 2);
      if (len > 0) return static_cast<long>(len);
    }
  }

  void Count(std::size_t n) {
    page_bytes_ += static_cast<std::int64_t>(n);
    AddWrapping(u_.BytesRead, static_cast<std::uint32_t>(n));
  }

  TUnpackerRecord& u_;
  InputFile& file_;
  const bool records_;
  std::int64_t page_bytes_ = 0;
};

int DecodePage(TUnpackerRecord& u, InputFile& file, const std::string& name,
               std::uint32_t page) {
  PageDecoder decoder(u);
  PageReader reader(u, file);
  long have = 0, next = 0;
  for (;;) {
    if (next == have) {
      have = reader.Fill();
      next = 0;
      if (have <= 0) return static_cast<int>(have);
    }
    const int code = decoder.DecodeByte(u.ReadBuffer[static_cast<std::size_t>(next++)]);
    if (code < 0) return code;
    // The per-byte steps, each tested by its enabling bit or procedure first.
    if (u.Options & ufAbort) return 0;
    if ((u.Options & ufYield) && u.YieldProc && u.LineCount % 16 == 0 &&
        u.YieldProc() == YieldResult::kQuit) {
      return kGotQuitMsg;
    }
    ReportStatus(u, name, page);
    if (decoder.eol_count() >= kEndOfPageEols) return 0;
  }
}

}  // namespace

bool IsApfFile(const std::string& file_name) {
  InputFile file;
  if (file_name.empty() || file.Open(file_name) != 0) return false;
  std::uint8_t sig[kApfSignature.size()];
  if (file.ReadExact(sig, sizeof sig) != 0) return false;
  return std::equal(kApfSignature.begin(), kApfSignature.end(), sig);
}

int InitUnpacker(TUnpackerRecord*& unpacker, void* owner, TUnpackOutputLineProc proc) {
  ByteSteps::Get();
  auto* u = new TUnpackerRecord();
  u->Owner = owner;
  u->OutputLineProc = proc;
  BuildCodeTree(TreeColour::kWhite, u->WhiteTree);
  BuildCodeTree(TreeColour::kBlack, u->BlackTree);
  unpacker = u;
  return 0;
}

void DoneUnpacker(TUnpackerRecord*& unpacker) {
  delete unpacker;
  unpacker = nullptr;
}

void SetUnpackerOptions(TUnpackerRecord& u, std::uint16_t bits) {
  constexpr std::uint32_t kScale = ufDoubleHeight | ufHalfWidth;
  if ((bits & kScale) == kScale) return;
  if (((bits | u.Options) & kScale) == kScale) u.Options &= ~kScale;
  u.Options |= bits;
}

void ClearUnpackerOptions(TUnpackerRecord& u, std::uint16_t bits) { u.Options &= ~std::uint32_t{bits}; }

bool UnpackerOptionsOn(const TUnpackerRecord& u, std::uint16_t bits) {
  return (u.Options & bits) == bits;
}

void SetUnpackerStatusProc(TUnpackerRecord& u, TUnpackStatusProc proc) { u.StatusProc = proc; }

void SetUnpackerYieldProc(TUnpackerRecord& u, TUnpackYieldProc proc) {
  u.YieldProc = std::move(proc);
}

int SetWhitespaceCompression(TUnpackerRecord& u, std::uint32_t from, std::uint32_t to) {
  if (to > from) return kBadArgument;
  u.WhitespaceFrom = from;
  u.WhitespaceTo = to;
  return 0;
}

void SetUnpackScaling(TUnpackerRecord& u, std::uint32_t horiz_mult, std::uint32_t horiz_div,
                      std::uint32_t vert_mult, std::uint32_t vert_div) {
  u.HorizMult = horiz_mult;
  u.HorizDiv = horiz_div;
  u.VertMult = vert_mult;
  u.VertDiv = vert_div;
}

int ReadFaxHeader(TUnpackerRecord&, const std::string& file_name, TApfFileHeader& header) {
  InputFile file;
  return OpenApf(file, file_name, header);
}

int ReadPageHeader(TUnpackerRecord&, const std::string& file_name, std::uint32_t page,
                   TApfPageHeader& page_header) {
  InputFile file;
  TApfFileHeader header;
  int code = OpenApf(file, file_name, header);
  if (code != 0) return code;
  if (header.PageCount < page) return kNotApfFile;
  return WalkToPage(file, header, page, page_header);
}

int UnpackPage(TUnpackerRecord& u, const std::string& file_name, std::uint32_t page) {
  u.LineCount = 0;
  u.BlankPending = 0;
  InputFile file;
  int code = OpenApf(file, file_name, u.FileHeader);
  if (code != 0) return code;
  if (page > u.FileHeader.PageCount) return kNotApfFile;
  code = WalkToPage(file, u.FileHeader, std::max<std::uint32_t>(page, 1), u.PageHeader);
  if (code != 0) {
    ReportStatus(u, file_name, page);
    return code;
  }
  u.LineBuffer.fill(0);
  u.LinePos = u.BitPos = 0;
  code = DecodePage(u, file, file_name, page);
  if (code == 0) code = FlushBlankLines(u, true);
  ReportStatus(u, file_name, page);
  return code;
}

int OutputLine(TUnpackerRecord& u, std::uint16_t flags) {
  const TUnpackOutputLineProc proc = u.OutputLineProc;
  std::uint8_t* line = u.LineBuffer.data();
  if (flags != 0) return proc ? proc(u, flags, line, u.LinePos, u.PageNum) : 0;
  std::uint32_t len = u.LinePos;
  if (u.Invert) {
    for (std::uint32_t i = 0; i < len; ++i) line[i] = static_cast<std::uint8_t>(~line[i]);
  }
  if (!(u.PageHeader.PageFlags & pfFineResolution)) {
    if ((u.Options & ufDoubleHeight) && proc) {
      const int code = proc(u, 0, line, len, u.PageNum);
      if (code < 0) return code;
    } else if ((u.Options & ufHalfWidth) && len > 0) {
      HalveLine(line, len);
      len /= 2;
    }
  }
  return proc ? proc(u, 0, line, len, u.PageNum) : 0;
}

}  // namespace faxcodec
