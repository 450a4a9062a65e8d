// Synthetic fax pages and libtiff, the peer codec: pages of text and
// graphics encoded as one-dimensional G3 by libtiff, and decoded by it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace faxcodec_test {

using Bytes = std::vector<std::uint8_t>;

enum class Content { kText, kGraphics };

// A page image: `width` pixels by `rows`, rows of (width + 7) / 8 bytes,
// 1 = black, leftmost pixel in the most significant bit.
struct PageImage {
  std::uint32_t width = 0;
  std::uint32_t rows = 0;
  std::vector<Bytes> lines;
};

// An A4 page (1143 rows standard, 2286 fine) of deterministic content.
PageImage MakePage(Content content, bool fine, std::uint32_t width, std::uint32_t seed);

// Writes `page` as a single-strip TIFF with one-dimensional G3 coding
// (EOL before every row, first bit in the least significant bit) to
// `tiff_path`; returns the strip's coded bytes as libtiff wrote them.
Bytes EncodeG3WithLibtiff(const PageImage& page, const std::string& tiff_path);

// The rows libtiff decodes from the TIFF at `tiff_path`.
std::vector<Bytes> DecodeWithLibtiff(const std::string& tiff_path);

// Six EOLs, byte aligned: the end of a page.
Bytes Rtc();

}  // namespace faxcodec_test
