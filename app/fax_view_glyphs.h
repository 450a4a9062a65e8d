// The glyphs of the viewer window's tool bar, drawn in code: each image
// holds two 16 x 16 states side by side, normal and disabled.
#pragma once

#include <QImage>

namespace zylo {

enum class TViewerGlyph { kPrev, kNext, kZoomIn, kZoomOut, kSetup, kPrint, kClose };

// The two-state glyph of `kind` (32 x 16, transparent background).
QImage ViewerGlyph(TViewerGlyph kind);

}  // namespace zylo
