// The APF reader and T.4 decoder: recognises APF fax files, reads their file
// and page headers, and decodes one page's one-dimensional T.4 (Modified
// Huffman) data into raster lines handed one at a time to a line procedure.
//
// Every operation takes an unpacker made by InitUnpacker and reports failure
// as a negative code (0 = success): -2 empty name or missing file, other
// negated I/O codes (-3, -5, ...) when the file cannot be opened, positioned
// or read, -100 a header read that stops short, -1002 a bad argument, -1003
// a quit message met while yielding, -8001 not an APF file / page beyond the
// page count / no data where page data was expected. Texts: FxErrorText.
//
// A raster line is 8 pixels per byte, leftmost pixel in the most significant
// bit, 1 = black; a full line is 216 bytes (1728 pixels) or 256 (2048).
//
// Not thread-safe: one unpacker serves one call at a time on one thread. A
// decode with ufYield set runs the injected message pump, whose handlers may
// set ufAbort on the same unpacker but must not start another call on it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "faxcodec/apf_file.h"
#include "faxcodec/code_tree.h"
#include "faxcodec/mono_bitmap.h"

namespace faxcodec {

struct TUnpackerRecord;

// Option bits.
inline constexpr std::uint16_t ufYield = 1;         // pump messages while decoding
inline constexpr std::uint16_t ufDoubleHeight = 2;  // standard pages: each line twice
inline constexpr std::uint16_t ufHalfWidth = 4;     // standard pages: lines halved
inline constexpr std::uint16_t ufAbort = 8;         // stop after the current byte

// Line procedure flags.
inline constexpr std::uint16_t ulStarting = 1;  // start notice of a page
inline constexpr std::uint16_t ulEnding = 2;    // end notice of a page

// Receives every line: Flags 0 and Len bytes at Data (Len 0 = a white line),
// or a notice (ulStarting / ulEnding) that carries no line. A negative result
// stops the decode and becomes its result. The procedure may change the
// bytes at Data; they are not used again.
using TUnpackOutputLineProc = int (*)(TUnpackerRecord& unpacker, std::uint16_t flags,
                                      std::uint8_t* data, std::uint32_t len,
                                      std::uint32_t page_num);
// Receives progress: file name, page, bytes unpacked so far, bytes to unpack.
// An exception thrown here ends the operation and reaches its caller.
using TUnpackStatusProc = void (*)(TUnpackerRecord& unpacker, const char* file_name,
                                   std::uint32_t page_num, std::uint32_t bytes_unpacked,
                                   std::uint32_t bytes_to_unpack);

// The message pump that ufYield runs: it dispatches at most one pending
// message of the calling thread and returns kContinue, or, on a quit
// message, posts the quit again and returns kQuit (the decode ends -1003).
enum class YieldResult { kContinue, kQuit };
using TUnpackYieldProc = std::function<YieldResult()>;

inline constexpr std::size_t kLineBufferSize = 512;
inline constexpr std::size_t kReadBufferSize = 4096;

// The unpacker. Made by InitUnpacker, freed by DoneUnpacker; the fields are
// readable by callers (the viewer reads PageHeader.PageFlags of the page
// decoded last) and are set only through the calls below.
struct TUnpackerRecord {
  std::uint32_t LinePos = 0;   // whole bytes of the line decoded so far
  std::uint32_t BitPos = 0;    // next bit in the byte at LinePos, 0 = MSB
  std::uint32_t PageNum = 0;   // page number handed to the line procedure
  std::uint32_t LineCount = 0; // lines handed out on the current page
  std::uint32_t Options = ufYield | ufDoubleHeight;
  std::uint32_t WhitespaceFrom = 0;
  std::uint32_t WhitespaceTo = 0;
  std::uint32_t BlankPending = 0;
  std::int32_t PageLength = 0;  // progress total (set by UnpackPageToBitmap)
  std::int32_t BytesRead = 0;   // progress so far (zeroed by UnpackPageToBitmap)
  TCodeTreeNode WhiteTree[kCodeTreeNodes];
  TCodeTreeNode BlackTree[kCodeTreeNodes];
  // The line being decoded: kLineBufferSize bytes and a little slack.
  std::array<std::uint8_t, kLineBufferSize + 8> LineBuffer{};
  std::array<std::uint8_t, kLineBufferSize> BlankRow{};
  std::array<std::uint8_t, kReadBufferSize> ReadBuffer{};
  TApfFileHeader FileHeader;  // file decoded last
  TApfPageHeader PageHeader;  // page decoded last
  TUnpackOutputLineProc OutputLineProc = nullptr;
  TUnpackStatusProc StatusProc = nullptr;
  void* Owner = nullptr;
  TUnpackYieldProc YieldProc;  // the injected message pump, or empty

  // Row collector of UnpackPageToBitmap (page_bitmap.h).
  std::uint32_t Rows = 0;
  std::uint32_t UsedWidth = 1;
  std::vector<std::uint8_t> RowStore;
  std::uint32_t RowBlocks = 0;
  std::uint32_t RowBytes = 0;
  std::uint32_t HorizMult = 1, HorizDiv = 1, VertMult = 1, VertDiv = 1;
  std::uint32_t BitmapWidth = 0, BitmapHeight = 0;
  MonoBitmap Bitmap;
  TUnpackOutputLineProc SavedOutputLineProc = nullptr;
  bool Invert = false;

  // Decode bit by bit through the trees instead of a byte at a time; the
  // results are the same. For differential tests of the byte table.
  bool DecodeBitwise = false;
};

// True when `file_name` opens and its first 6 bytes are the APF signature;
// False on any open or read failure.
bool IsApfFile(const std::string& file_name);

// Allocates an unpacker into `unpacker` (the caller owns it; free it with
// DoneUnpacker) with the given owner and line procedure (either may be
// null), options ufYield | ufDoubleHeight, scale 1:1, no compression, no
// pump. Returns 0; out of memory throws std::bad_alloc.
int InitUnpacker(TUnpackerRecord*& unpacker, void* owner, TUnpackOutputLineProc proc);
// Frees the unpacker and sets `unpacker` to null; null is allowed.
void DoneUnpacker(TUnpackerRecord*& unpacker);

// Adds option bits. Bits holding both ufDoubleHeight and ufHalfWidth change
// nothing at all; when Bits and the current options together would hold
// both, both are cleared first.
void SetUnpackerOptions(TUnpackerRecord& u, std::uint16_t bits);
void ClearUnpackerOptions(TUnpackerRecord& u, std::uint16_t bits);
// True when every bit of `bits` is set.
bool UnpackerOptionsOn(const TUnpackerRecord& u, std::uint16_t bits);
void SetUnpackerStatusProc(TUnpackerRecord& u, TUnpackStatusProc proc);
// Installs the message pump that ufYield runs (empty: yielding does nothing).
void SetUnpackerYieldProc(TUnpackerRecord& u, TUnpackYieldProc proc);
// Blank-line compression: a run of at least `from` blank lines becomes `to`
// blank lines; off while either is 0. Returns -1002 (settings unchanged)
// when to > from, else 0.
int SetWhitespaceCompression(TUnpackerRecord& u, std::uint32_t from, std::uint32_t to);
// Stores the bitmap scale factors that UnpackPageToBitmap applies.
void SetUnpackScaling(TUnpackerRecord& u, std::uint32_t horiz_mult, std::uint32_t horiz_div,
                      std::uint32_t vert_mult, std::uint32_t vert_div);

// Reads and checks the file header into `header`. Returns 0, -2, -100 for a
// file shorter than the header, -8001 for a wrong signature, or a negated
// I/O code.
int ReadFaxHeader(TUnpackerRecord& u, const std::string& file_name, TApfFileHeader& header);
// Reads the header of page `page` (from 1) into `page_header`. Page 0 reads
// nothing and returns 0 with `page_header` untouched; a page beyond the
// page count gives -8001; a walk that runs off the file -100.
int ReadPageHeader(TUnpackerRecord& u, const std::string& file_name, std::uint32_t page,
                   TApfPageHeader& page_header);
// Decodes page `page` (0 decodes page 1) and hands its lines to the line
// procedure. Returns 0 when the page ended (three EOLs in a row, the end of
// its data, or ufAbort), or the first error; lines handed out before an
// error stay handed out. The file is closed before it returns.
int UnpackPage(TUnpackerRecord& u, const std::string& file_name, std::uint32_t page);
// Hands the current line (flags 0: LineBuffer, LinePos bytes, after
// inversion, doubling and halving) or a notice to the line procedure.
// Returns the procedure's result, or 0 without a procedure.
int OutputLine(TUnpackerRecord& u, std::uint16_t flags);

}  // namespace faxcodec
