// Test pages for fax calls: deterministic bilevel images, written to and
// read back from TIFF files with libtiff, so a test can compare what a
// receiver stored with what the sender sent.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace faxsim {

enum class Resolution { kStandard, kFine };  // 204x98 and 204x196 dpi

// A bilevel page, one bit per pixel, rows packed MSB first, 1 = black.
struct Bitmap {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> bits;  // height rows of (width + 7) / 8 bytes

  int stride() const { return (width + 7) / 8; }
  bool Black(int x, int y) const {
    return (bits[static_cast<size_t>(y) * stride() + x / 8] >> (7 - x % 8)) & 1;
  }
  bool operator==(const Bitmap&) const = default;
};

// Page `page` (1-based) of a test document: an A4-length page of `width`
// pixels (1728, 2048 or 2432) at the given resolution, with a frame, the page
// number as bars and rows of pseudo-random text-like runs. The same arguments
// always give the same image; different pages differ.
Bitmap MakeTestPage(int page, int width, Resolution resolution);

// Writes `pages` into one multi-page TIFF at `path`, T.4 one-dimensional
// (CCITT Group 3) coding, with the resolution tags of `resolution`.
// Returns true on success; on failure false with a message in *error.
bool WriteTiff(const std::string& path, const std::vector<Bitmap>& pages,
               Resolution resolution, std::string* error);

// Reads every page (directory) of the TIFF at `path` into *pages, decoded by
// libtiff. Returns true on success; on failure false with *error set.
bool ReadTiff(const std::string& path, std::vector<Bitmap>* pages, std::string* error);

// A one-line description of how two pages differ ("" when equal), for test
// failure messages.
std::string DescribeDifference(const Bitmap& expected, const Bitmap& actual);

}  // namespace faxsim
