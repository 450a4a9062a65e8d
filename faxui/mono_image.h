// Page bitmaps of the codec as Qt images, for the screen and the printer.
#pragma once

#include <QImage>

#include "faxcodec/mono_bitmap.h"

namespace faxui {

// A copy of `bitmap` as a QImage of format Mono whose 0 bits are black and
// 1 bits white: the inverted page bitmaps that the viewer and the printer
// take from the codec (UnpackPageToBitmap with Invert). An empty bitmap
// gives a null image; so does running out of memory (check isNull()).
QImage ToQImage(const faxcodec::MonoBitmap& bitmap);

}  // namespace faxui
