/*
 * Draws bilevel pages in memory, stores them as fax-coded TIFF directories and decodes such files
 * into bitmaps again for comparison. The parts share one layout, MSB-first rows with 1 for black
 * and zero padding bits, which lets two pages be compared byte by byte. Both file routines open
 * through OpenTiff, which redirects libtiff's messages into a thread-local string, and report
 * errors through Fail, which adds that string to their own text.
 */
#include "tools/faxsim/fax_pages.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <memory>

namespace faxsim {
namespace {

constexpr int kA4StandardRows = 1143;  // 297 mm at 3.85 rows/mm

// libtiff reports through a global handler; keep the last message so the
// caller gets it in *error instead of on stderr.
thread_local std::string tiff_message;

void StoreTiffMessage(const char* module, const char* fmt, va_list ap) {
  char text[512];
  vsnprintf(text, sizeof text, fmt, ap);
  tiff_message = std::string(module ? module : "libtiff") + ": " + text;
}

struct TiffCloser {
  void operator()(TIFF* t) const { TIFFClose(t); }
};
using TiffFile = std::unique_ptr<TIFF, TiffCloser>;

// The handlers are installed before TIFFOpen so that a failed open is captured too. Clearing the
// message keeps text from an earlier file out of this one's errors. The result is null when the
// open fails.
TiffFile OpenTiff(const std::string& path, const char* mode) {
  TIFFSetErrorHandler(StoreTiffMessage);
  TIFFSetWarningHandler(nullptr);
  tiff_message.clear();
  return TiffFile(TIFFOpen(path.c_str(), mode));
}

// Always returns false, so callers can return its result directly; a null error is accepted.
bool Fail(std::string* error, const std::string& what) {
  if (error) *error = tiff_message.empty() ? what : what + " (" + tiff_message + ")";
  return false;
}

// Sets pixels x0 up to but not including x1, clipped at the right edge. Bits are only ever set, so
// overlapping shapes merge. Pixel 10, for example, is mask 0x20 in byte 1.
void FillRun(Bitmap* b, int y, int x0, int x1) {
  uint8_t* row = &b->bits[static_cast<size_t>(y) * b->stride()];
  for (int x = x0; x < x1 && x < b->width; ++x) row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
}

void FillBox(Bitmap* b, int x0, int y0, int x1, int y1) {
  for (int y = y0; y < y1 && y < b->height; ++y) FillRun(b, y, x0, x1);
}

}  // namespace

Bitmap MakeTestPage(int page, int width, Resolution resolution) {
  // Vertical measures are multiplied by scale and horizontal ones are not, so a fine page is the
  // standard page with each row doubled.
  const int scale = resolution == Resolution::kFine ? 2 : 1;  // rows per standard row
  Bitmap b;
  b.width = width;
  b.height = kA4StandardRows * scale;
  b.bits.assign(static_cast<size_t>(b.height) * b.stride(), 0);

  const int margin = 48;
  const int line = 2 * scale;
  // Frame.
  FillBox(&b, margin, 20 * scale, width - margin, 20 * scale + line);
  FillBox(&b, margin, b.height - 20 * scale - line, width - margin, b.height - 20 * scale);
  FillBox(&b, margin, 20 * scale, margin + 4, b.height - 20 * scale);
  FillBox(&b, width - margin - 4, 20 * scale, width - margin, b.height - 20 * scale);
  // Page number as bars.
  for (int i = 0; i < page; ++i) {
    const int x = margin + 40 + i * 40;
    FillBox(&b, x, 40 * scale, x + 20, 100 * scale);
  }
  // Lines of "words": black blocks with a gap or two, lengths from a small LCG.
  uint32_t seed = static_cast<uint32_t>(page) * 2654435761u + static_cast<uint32_t>(width);
  // Unsigned arithmetic wraps, so the sequence is the same on every platform. Results run from 0
  // to range - 1 and come from the upper bits, because the low bits of such a generator repeat
  // quickly. The order of calls is part of the image: an added or moved call changes the words
  // after it.
  auto next = [&seed](int range) {
    seed = seed * 1103515245u + 12345u;
    return static_cast<int>((seed >> 16) % static_cast<uint32_t>(range));
  };
  for (int text_line = 0; text_line < 14; ++text_line) {
    const int top = (140 + text_line * 64) * scale;
    const int rows = 10 * scale;
    int x = margin + 40;
    // A word is at most 179 pixels wide, so one that starts before this limit ends more than 20
    // pixels short of the margin.
    while (x < width - margin - 200) {
      const int word = 30 + next(150);
      // Zero means an unbroken word. Otherwise the split is between 8 and word - 9, so after the
      // 3-pixel gap at least 6 black pixels remain; word is at least 30, which keeps the range
      // positive.
      const int split = next(3) == 0 ? 0 : 8 + next(word - 16);
      for (int y = top; y < top + rows; ++y) {
        if (split == 0) {
          FillRun(&b, y, x, x + word);
        } else {
          FillRun(&b, y, x, x + split);
          FillRun(&b, y, x + split + 3, x + word);
        }
      }
      x += word + 12 + next(30);
    }
  }
  return b;
}

bool WriteTiff(const std::string& path, const std::vector<Bitmap>& pages, Resolution resolution,
               std::string* error) {
  TiffFile tif = OpenTiff(path, "w");
  if (!tif) return Fail(error, "cannot create " + path);
  const float y_dpi = resolution == Resolution::kFine ? 196.0f : 98.0f;
  const int count = static_cast<int>(pages.size());
  for (int i = 0; i < count; ++i) {
    const Bitmap& p = pages[i];
    TIFF* t = tif.get();
    // TIFFWriteDirectory starts a fresh directory, so the tags are set again for each page, before
    // its first scanline.
    TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
    TIFFSetField(t, TIFFTAG_PAGENUMBER, i, count);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, p.width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, p.height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX3);
    TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, 0);
    // Zero is white here as it is in Bitmap, so rows go out without inversion.
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    // This concerns the stored code bytes; the rows handed to libtiff stay MSB first.
    TIFFSetField(t, TIFFTAG_FILLORDER, FILLORDER_LSB2MSB);
    TIFFSetField(t, TIFFTAG_XRESOLUTION, 204.0f);
    TIFFSetField(t, TIFFTAG_YRESOLUTION, y_dpi);
    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, p.height);
    // TIFFWriteScanline takes a non-const buffer that it may alter, so it gets a copy and the
    // caller's page stays intact.
    std::vector<uint8_t> row(p.stride());
    for (int y = 0; y < p.height; ++y) {
      std::copy_n(&p.bits[static_cast<size_t>(y) * p.stride()], p.stride(), row.begin());
      if (TIFFWriteScanline(t, row.data(), static_cast<uint32_t>(y), 0) < 0)
        return Fail(error, "cannot write " + path);
    }
    if (!TIFFWriteDirectory(t)) return Fail(error, "cannot write " + path);
  }
  return true;
}

bool ReadTiff(const std::string& path, std::vector<Bitmap>* pages, std::string* error) {
  pages->clear();
  TiffFile tif = OpenTiff(path, "r");
  if (!tif) return Fail(error, "cannot open " + path);
  TIFF* t = tif.get();
  // TIFFOpen has already loaded the first directory, so the loop moves on only after a page is
  // done. On failure, pages decoded earlier stay in *pages.
  do {
    uint32_t width = 0, height = 0;
    uint16_t bps = 1, spp = 1, photometric = PHOTOMETRIC_MINISWHITE;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric);
    // The limits also bound memory: 2048 bytes per row times 65536 rows is 128 MiB at most.
    if (bps != 1 || spp != 1 || width == 0 || width > 16384 || height > 65536)
      return Fail(error, path + ": not a bilevel fax page");
    Bitmap b;
    b.width = static_cast<int>(width);
    b.height = static_cast<int>(height);
    b.bits.assign(static_cast<size_t>(b.height) * b.stride(), 0);
    // libtiff fills a whole scanline by its own count while the loop below reads stride() bytes,
    // so the buffer takes the larger size.
    std::vector<uint8_t> row(std::max<tmsize_t>(TIFFScanlineSize(t), b.stride()));
    // Unused low bits in the last byte of a row. A width of 1730 needs 217 bytes and leaves 6
    // spare, giving the mask 0xc0. Without the mask, inverted padding would make equal pages
    // compare as different.
    const int spare = b.stride() * 8 - b.width;
    for (int y = 0; y < b.height; ++y) {
      if (TIFFReadScanline(t, row.data(), static_cast<uint32_t>(y), 0) < 0)
        return Fail(error, path + ": cannot decode row " + std::to_string(y));
      uint8_t* out = &b.bits[static_cast<size_t>(y) * b.stride()];
      for (int i = 0; i < b.stride(); ++i)
        out[i] = photometric == PHOTOMETRIC_MINISBLACK ? static_cast<uint8_t>(~row[i]) : row[i];
      out[b.stride() - 1] &= static_cast<uint8_t>(0xff << spare);
    }
    pages->push_back(std::move(b));
  } while (TIFFReadDirectory(t));
  return true;
}

std::string DescribeDifference(const Bitmap& expected, const Bitmap& actual) {
  // Sizes must match first, because the loop below uses the expected stride to index both bitmaps.
  if (expected.width != actual.width || expected.height != actual.height)
    return "size " + std::to_string(actual.width) + "x" + std::to_string(actual.height) +
           ", expected " + std::to_string(expected.width) + "x" + std::to_string(expected.height);
  int rows = 0, first = -1;
  for (int y = 0; y < expected.height; ++y) {
    const size_t at = static_cast<size_t>(y) * expected.stride();
    if (!std::equal(&expected.bits[at], &expected.bits[at] + expected.stride(), &actual.bits[at])) {
      if (first < 0) first = y;
      ++rows;
    }
  }
  if (rows == 0) return "";
  return std::to_string(rows) + " rows differ, the first at row " + std::to_string(first);
}

}  // namespace faxsim
