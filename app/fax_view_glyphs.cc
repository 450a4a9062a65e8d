#include "app/fax_view_glyphs.h"

#include <QPainter>
#include <QPolygonF>

namespace zylo {

namespace {

constexpr int kSize = 16;

// A magnifier: the lens at the top left, the handle to the bottom right,
// and a plus or a minus in the lens.
void DrawMagnifier(QPainter& p, const QColor& ink, bool plus) {
  p.setPen(QPen(ink, 1.5));
  p.setBrush(Qt::white);
  p.drawEllipse(QRectF(1.5, 1.5, 9, 9));
  p.setPen(QPen(ink, 3, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(10, 10), QPointF(14, 14));
  p.setPen(QPen(ink, 1.5));
  p.drawLine(QPointF(3.5, 6), QPointF(8.5, 6));
  if (plus) p.drawLine(QPointF(6, 3.5), QPointF(6, 8.5));
}

void DrawArrow(QPainter& p, const QColor& ink, bool right) {
  QPolygonF arrow;
  if (right) {
    arrow << QPointF(5, 3) << QPointF(12, 8) << QPointF(5, 13);
  } else {
    arrow << QPointF(11, 3) << QPointF(4, 8) << QPointF(11, 13);
  }
  p.setPen(QPen(ink, 1));
  p.setBrush(ink);
  p.drawPolygon(arrow);
}

// A printer: the body, the paper coming out at the top, the tray slot.
void DrawPrinter(QPainter& p, const QColor& ink) {
  p.setPen(QPen(ink, 1));
  p.setBrush(Qt::white);
  p.drawRect(QRectF(4.5, 1.5, 7, 5));
  p.setBrush(QColor(0xC0, 0xC0, 0xC0));
  p.drawRect(QRectF(1.5, 6.5, 13, 6));
  p.setBrush(Qt::white);
  p.drawRect(QRectF(4.5, 10.5, 7, 4));
}

// Set-up: three sliders with their knobs.
void DrawSliders(QPainter& p, const QColor& ink) {
  p.setPen(QPen(ink, 1));
  const double knobs[] = {10, 5, 8};
  for (int i = 0; i < 3; ++i) {
    const double y = 3.5 + i * 4.5;
    p.drawLine(QPointF(2, y), QPointF(14, y));
    p.setBrush(ink);
    p.drawRect(QRectF(knobs[i] - 1.5, y - 1.5, 3, 3));
  }
}

void DrawCross(QPainter& p, const QColor& ink) {
  p.setPen(QPen(ink, 2.5, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(4, 4), QPointF(12, 12));
  p.drawLine(QPointF(12, 4), QPointF(4, 12));
}

// The colours of one state: outlines, arrows, the close cross.
struct Inks {
  QColor ink;
  QColor arrow;
  QColor cross;
};

void Draw(QPainter& p, TViewerGlyph kind, const Inks& inks) {
  switch (kind) {
    case TViewerGlyph::kPrev: DrawArrow(p, inks.arrow, false); break;
    case TViewerGlyph::kNext: DrawArrow(p, inks.arrow, true); break;
    case TViewerGlyph::kZoomIn: DrawMagnifier(p, inks.ink, true); break;
    case TViewerGlyph::kZoomOut: DrawMagnifier(p, inks.ink, false); break;
    case TViewerGlyph::kSetup: DrawSliders(p, inks.ink); break;
    case TViewerGlyph::kPrint: DrawPrinter(p, inks.ink); break;
    case TViewerGlyph::kClose: DrawCross(p, inks.cross); break;
  }
}

}  // namespace

QImage ViewerGlyph(TViewerGlyph kind) {
  QImage glyph(2 * kSize, kSize, QImage::Format_ARGB32_Premultiplied);
  glyph.fill(Qt::transparent);
  QPainter p(&glyph);
  p.setRenderHint(QPainter::Antialiasing);
  Draw(p, kind, {Qt::black, QColor(0x00, 0x00, 0x80), QColor(0xB0, 0x20, 0x20)});
  p.translate(kSize, 0);
  Draw(p, kind, {Qt::gray, Qt::gray, Qt::gray});
  return glyph;
}

}  // namespace zylo
