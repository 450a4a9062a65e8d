// Conversions between the layer's plain values and Qt's: Windows-1252 text
// and TColor.
#pragma once

#include <QColor>
#include <QPalette>
#include <QString>
#include <string>
#include <string_view>

#include "platform/base/control_access.h"

namespace platform {

// Windows-1252 bytes -> Unicode. Every byte gives one character (the five
// bytes the code page leaves undefined give U+0081, U+008D, U+008F, U+0090,
// U+009D), so FromQt(ToQt(s)) == s for every byte string.
QString ToQt(std::string_view ansi);
// Unicode -> Windows-1252; a character the code page cannot hold becomes '?'.
std::string FromQt(const QString& text);

// The colour `c` stands for; system colours are looked up in `palette`.
QColor ToQColor(TColor c, const QPalette& palette);

}  // namespace platform
