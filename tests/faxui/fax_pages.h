// Fax pages for the tests of the fax windows: pages a person can read (a
// frame, a heading with the page number, lines of text) with a one-pixel
// black line across and one down at known places, their T.4 data, and APF
// files holding them, written directly or received through the fax engine.
#pragma once

#include <QImage>
#include <cstdint>
#include <string>
#include <vector>

#include "faxcodec/unpacker.h"

namespace faxui_test {

using Bytes = std::vector<std::uint8_t>;

inline constexpr int kPageWidth = 1728;
inline constexpr int kFineRows = 2286;      // A4 at 7.7 lines per mm
inline constexpr int kStandardRows = 1143;  // A4 at 3.85 lines per mm
// The one-pixel lines of every sample page, on its fine grid: a row across
// from kThinLineLeft to kThinLineRight, a column down from kThinLineTop to
// kThinLineBottom. Nothing else is drawn within 8 pixels of them.
inline constexpr int kThinRow = 1500;
inline constexpr int kThinColumn = 1301;
inline constexpr int kThinLineLeft = 200;
inline constexpr int kThinLineRight = 1100;
inline constexpr int kThinLineTop = 1600;
inline constexpr int kThinLineBottom = 2100;

// Page `page` (from 1) of the sample document: kPageWidth pixels wide,
// kFineRows rows when fine, else kStandardRows (every second row of the
// fine page). Grayscale8, 0 = black.
QImage SamplePage(int page, bool fine);

// The page's T.4 one-dimensional data: an EOL, each row followed by its
// EOL, then RTC. A pixel is black when its gray value is below 128.
Bytes EncodeT4(const QImage& page);

// Writes an APF file of `pages` (each with the fine flag when `fine`) to
// `path`; returns `path`.
std::string WriteApf(const std::string& path, const std::vector<QImage>& pages, bool fine);

// Number of black pixels of `picture` (format Mono, colour 0 black, as the
// viewer draws it) in the rectangle x0..x1, y0..y1 (exclusive ends).
int BlackPixels(const QImage& picture, int x0, int y0, int x1, int y1);

// Where a test may keep artifacts: $ZYLO_BINARY_DIR/artifacts (made when
// missing), or the current folder without the variable.
std::string ArtifactPath(const std::string& name);

}  // namespace faxui_test
