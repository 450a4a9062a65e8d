/*
 * Converts texts and colours between the layer's values and Qt's. Both text directions share
 * kHigh, the only range where byte and Unicode value differ, so they stay each other's inverse for
 * every byte.
 */
#include "platform/ui/qt_convert.h"

#include <array>

namespace platform {
namespace {

// Unicode of the bytes 0x80..0x9F; the undefined ones map to themselves.
constexpr std::array<char16_t, 32> kHigh = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// System colour index -> palette role; unknown indexes use the window colour.
QPalette::ColorRole RoleOf(unsigned index) {
  switch (index) {
    case 5: return QPalette::Base;              // clWindow
    case 8: return QPalette::Text;              // clWindowText
    case 13: return QPalette::Highlight;        // clHighlight
    case 14: return QPalette::HighlightedText;  // clHighlightText
    case 18: return QPalette::ButtonText;       // clBtnText
    case 15: return QPalette::Button;           // clBtnFace
    default: return QPalette::Window;
  }
}

}  // namespace

QString ToQt(std::string_view ansi) {
  QString out;
  out.reserve(static_cast<qsizetype>(ansi.size()));
  // The loop variable must be unsigned, or bytes from 0x80 up would be negative and miss the
  // table. 0x80 gives U+20AC, while 0xE9 stays U+00E9.
  for (unsigned char b : ansi)
    out.append(QChar(b >= 0x80 && b < 0xA0 ? kHigh[b - 0x80] : char16_t{b}));
  return out;
}

std::string FromQt(const QString& text) {
  std::string out;
  out.reserve(static_cast<size_t>(text.size()));
  for (QChar ch : text) {
    char16_t u = ch.unicode();
    // U+0080 to U+009F must go through the table: U+0081 is found at index 1 and gives 0x81, but
    // U+0080 is not in it and gives '?'.
    if (u < 0x80 || (u >= 0xA0 && u <= 0xFF)) {
      out.push_back(static_cast<char>(u));
      continue;
    }
    char mapped = '?';
    for (size_t i = 0; i < kHigh.size(); ++i)
      if (kHigh[i] == u) { mapped = static_cast<char>(0x80 + i); break; }
    out.push_back(mapped);
  }
  return out;
}

QColor ToQColor(TColor c, const QPalette& palette) {
  // The top bit marks a system colour with its index in the low byte, so 0x80000005 gives the Base
  // role. Otherwise red is the lowest byte: 0x0000FF is pure red.
  if (c & 0x80000000u) return palette.color(QPalette::Active, RoleOf(c & 0xFFu));
  return QColor(static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF),
                static_cast<int>((c >> 16) & 0xFF));
}

}  // namespace platform
