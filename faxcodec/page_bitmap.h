// Page bitmaps: one page of an APF file decoded into a monochrome bitmap,
// its rows trimmed to the width actually used and, when scale factors other
// than 1:1 are set (SetUnpackScaling), stretched.
#pragma once

#include <cstdint>
#include <string>

#include "faxcodec/mono_bitmap.h"
#include "faxcodec/unpacker.h"

namespace faxcodec {

// The result of UnpackPageToBitmap; the caller owns the bitmap.
struct TUnpackedBitmap {
  std::uint32_t Width = 0;
  std::uint32_t Height = 0;
  MonoBitmap Bitmap;  // empty for a page without lines
};

// Decodes page `page` of `file_name` into `bitmap`: one row per line handed
// out (so ufDoubleHeight, ufHalfWidth and blank-line compression apply),
// rows of 256 bytes on a wide page and 216 otherwise (a longer line is cut
// to its row, a shorter one padded white), then trimmed to the widest used
// part of any row rounded up to an even byte count, then scaled. With
// `invert` every line is inverted first, so white is 0xFF and black 0.
// Returns 0 and fills `bitmap`, or a negative code (-8 the rows cannot be
// held, -8005 the bitmap cannot be made or scaled, or any code of
// UnpackPage); on failure `bitmap` is untouched. The caller's line
// procedure is in place again when it returns (also by an exception).
int UnpackPageToBitmap(TUnpackerRecord& u, const std::string& file_name, std::uint32_t page,
                       TUnpackedBitmap& bitmap, bool invert);

// The row collector that UnpackPageToBitmap installs as the line procedure.
int CollectRow(TUnpackerRecord& u, std::uint16_t flags, std::uint8_t* data,
               std::uint32_t len, std::uint32_t page_num);

}  // namespace faxcodec
