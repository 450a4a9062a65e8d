/*
 * Makes reproducible test pages and passes them through libtiff in both directions. MakePage
 * starts from white lines and lets one of two drawing routines set black pixels with a seeded
 * generator. EncodeG3WithLibtiff writes such a page to a TIFF and reads back its coded strip;
 * DecodeWithLibtiff opens the same path for the decoded rows, so the encoder has to run first. Rtc
 * supplies a page end to append to the coded bytes. A failed open, write or strip read is thrown
 * as std::runtime_error.
 */
#include "tests/faxcodec/tiff_pages.h"

#include <tiffio.h>

#include <random>
#include <stdexcept>

namespace faxcodec_test {

namespace {

// Pixel 10 sets mask 0x20 in byte 1. There is no range check, so x must lie within the line.
void SetPixel(Bytes& line, std::uint32_t x) {
  line[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
}

// Lines of text: glyph cells of 5x7 dots scaled to the resolution, with
// word gaps and margins.
void DrawText(PageImage& p, bool fine, std::mt19937& rng) {
  const std::uint32_t dot = 3;             // pixels per glyph dot across
  // Fine pages have twice the rows, so doubling the dot height keeps the glyphs at the same
  // physical size.
  const std::uint32_t dot_rows = fine ? 4 : 2;
  const std::uint32_t line_rows = 10 * dot_rows;
  const std::uint32_t margin = p.width / 12;
  for (std::uint32_t top = 3 * line_rows; top + line_rows < p.rows - 3 * line_rows;
       top += line_rows + dot_rows * 4) {
    if (rng() % 9 == 0) continue;  // paragraph gap
    for (std::uint32_t x0 = margin; x0 + 6 * dot < p.width - margin; x0 += 6 * dot) {
      if (rng() % 6 == 0) continue;  // space
      // A glyph has 5 x 7 = 35 dots, more than one 32-bit draw holds; dots 32 to 34 come from the
      // low bits of the second draw.
      const std::uint32_t glyph = static_cast<std::uint32_t>(rng());
      const std::uint32_t glyph2 = static_cast<std::uint32_t>(rng());
      for (std::uint32_t gy = 0; gy < 7; ++gy) {
        for (std::uint32_t gx = 0; gx < 5; ++gx) {
          const std::uint32_t bit = gy * 5 + gx;
          const bool on = bit < 32 ? (glyph >> bit) & 1 : (glyph2 >> (bit - 32)) & 1;
          if (!on) continue;
          for (std::uint32_t yy = 0; yy < dot_rows; ++yy) {
            for (std::uint32_t xx = 0; xx < dot; ++xx) {
              SetPixel(p.lines[top + gy * dot_rows + yy], x0 + gx * dot + xx);
            }
          }
        }
      }
    }
  }
}

// Graphics: a frame, circles, diagonals and dithered grey blocks.
void DrawGraphics(PageImage& p, std::mt19937& rng) {
  const std::uint32_t w = p.width, h = p.rows;
  for (std::uint32_t y = 0; y < h; ++y) {
    Bytes& line = p.lines[y];
    for (std::uint32_t x = 0; x < w; ++x) {
      const bool frame = x < 8 || x >= w - 8 || y < 4 || y >= h - 4;
      // Scales the rows to a span of 2048, so the rings have the same shape at both resolutions.
      const double cx = x - w / 2.0, cy = (y - h / 2.0) * (2048.0 / h);
      const double r = cx * cx + cy * cy;
      // r is the squared distance from the centre, so the bands of 4000 get narrower outwards. The
      // first one is a black disc of radius 63.
      const bool rings = static_cast<std::uint64_t>(r / 4000) % 7 == 0;
      // Adding 2 * h keeps the unsigned difference from wrapping below zero.
      const bool diagonal = (x + y) % 97 < 3 || (x + 2 * h - y) % 131 < 2;
      const bool grey_block = (x / 200 + y / 150) % 3 == 0 && ((x ^ y) & 3) == 0;
      if (frame || rings || diagonal || grey_block) SetPixel(line, x);
    }
    if (rng() % 50 == 0) {  // speckle
      SetPixel(line, static_cast<std::uint32_t>(rng() % w));
    }
  }
}

}  // namespace

PageImage MakePage(Content content, bool fine, std::uint32_t width, std::uint32_t seed) {
  PageImage p;
  p.width = width;
  p.rows = fine ? 2286 : 1143;
  p.lines.assign(p.rows, Bytes((width + 7) / 8, 0));
  std::mt19937 rng(seed);
  if (content == Content::kText) {
    DrawText(p, fine, rng);
  } else {
    DrawGraphics(p, rng);
  }
  return p;
}

Bytes EncodeG3WithLibtiff(const PageImage& page, const std::string& tiff_path) {
  TIFF* tif = TIFFOpen(tiff_path.c_str(), "w");
  if (!tif) throw std::runtime_error("TIFFOpen " + tiff_path);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, page.width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, page.rows);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX3);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  TIFFSetField(tif, TIFFTAG_FILLORDER, FILLORDER_LSB2MSB);
  // One strip holds the whole page, which is why both readers ask for strip 0 alone.
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, page.rows);
  TIFFSetField(tif, TIFFTAG_GROUP3OPTIONS, 0);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  for (std::uint32_t y = 0; y < page.rows; ++y) {
    Bytes row = page.lines[y];
    if (TIFFWriteScanline(tif, row.data(), y, 0) < 0) {
      TIFFClose(tif);
      throw std::runtime_error("TIFFWriteScanline");
    }
  }
  // Closing flushes the last coded data to the file, so the strip can be read back only after
  // this.
  TIFFClose(tif);

  tif = TIFFOpen(tiff_path.c_str(), "r");
  if (!tif) throw std::runtime_error("TIFFOpen " + tiff_path);
  const tmsize_t size = TIFFRawStripSize(tif, 0);
  Bytes raw(static_cast<std::size_t>(size));
  const tmsize_t got = TIFFReadRawStrip(tif, 0, raw.data(), size);
  TIFFClose(tif);
  if (got != size) throw std::runtime_error("TIFFReadRawStrip");
  return raw;
}

std::vector<Bytes> DecodeWithLibtiff(const std::string& tiff_path) {
  TIFF* tif = TIFFOpen(tiff_path.c_str(), "r");
  if (!tif) throw std::runtime_error("TIFFOpen " + tiff_path);
  std::uint32_t width = 0, rows = 0;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &rows);
  const std::size_t row_bytes = (width + 7) / 8;
  Bytes all(row_bytes * rows);
  const tmsize_t got = TIFFReadEncodedStrip(tif, 0, all.data(), static_cast<tmsize_t>(all.size()));
  TIFFClose(tif);
  if (got != static_cast<tmsize_t>(all.size())) throw std::runtime_error("TIFFReadEncodedStrip");
  std::vector<Bytes> lines;
  for (std::uint32_t y = 0; y < rows; ++y) {
    lines.emplace_back(all.begin() + y * row_bytes, all.begin() + (y + 1) * row_bytes);
  }
  return lines;
}

Bytes Rtc() {
  // 6 x 000000000001, first bit in the least significant bit of each byte.
  Bytes out(9, 0);
  // Each EOL is eleven 0 bits and a 1, so only the ones need setting. For k = 0 that is bit 11,
  // mask 0x08 in byte 1; for k = 5 it is bit 71, the top bit of byte 8, which fills the 9 bytes
  // exactly.
  for (int k = 0; k < 6; ++k) {
    const int bit = k * 12 + 11;
    out[bit / 8] |= static_cast<std::uint8_t>(1u << (bit % 8));
  }
  return out;
}

}  // namespace faxcodec_test
