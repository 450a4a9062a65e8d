/*
 * Provides the controls that hold other controls: a panel, a group box and a toolbar. Panel and
 * group box inherit the base class's aligned layout, while the toolbar replaces it with a
 * left-to-right row. The panel's caption lives in its own QFrame subclass, which paints it, and
 * the group box uses Qt's title.
 */
#include "platform/ui/containers.h"

#include <QFrame>
#include <QGroupBox>
#include <QPainter>

namespace platform {

// Paints the caption after the frame, centred in the contents rectangle; child widgets lie above
// it.
class TPanel::Frame : public QFrame {
 public:
  using QFrame::QFrame;
  QString caption;

 protected:
  void paintEvent(QPaintEvent* event) override {
    QFrame::paintEvent(event);
    if (caption.isEmpty()) return;
    QPainter p(this);
    p.setPen(palette().color(QPalette::WindowText));
    p.drawText(contentsRect(), Qt::AlignCenter, caption);
  }
};

TPanel::Frame* TPanel::frame() const { return static_cast<Frame*>(Widget()); }
QGroupBox* TGroupBox::box() const { return static_cast<QGroupBox*>(Widget()); }

TPanel::TPanel(TWinControl* parent)
    : TWinControl(parent, new Frame(ClientWidgetOf(parent)),
                  WindowedAncestry({"TPanel", "TCustomPanel", "TCustomControl"})) {
  SetBevelOuter(TBevelCut::bvRaised);
  Widget()->resize(185, 41);
  SetColor(clBtnFace);
}

void TPanel::SetBevelOuter(TBevelCut bevel) {
  bevel_ = bevel;
  switch (bevel) {
    case TBevelCut::bvNone: frame()->setFrameStyle(QFrame::NoFrame); break;
    case TBevelCut::bvLowered: frame()->setFrameStyle(QFrame::Panel | QFrame::Sunken); break;
    case TBevelCut::bvRaised: frame()->setFrameStyle(QFrame::Panel | QFrame::Raised); break;
  }
  frame()->setLineWidth(1);
  // The frame style and line width change the contents rectangle that aligned children are laid
  // out in.
  Realign();
}

QString TPanel::WidgetText() const { return frame()->caption; }

void TPanel::SetWidgetText(const QString& text) {
  frame()->caption = text;
  // The caption is a plain member that Qt knows nothing of, so the repaint must be requested.
  frame()->update();
}

TGroupBox::TGroupBox(TWinControl* parent)
    : TWinControl(parent, new QGroupBox(ClientWidgetOf(parent)),
                  WindowedAncestry({"TGroupBox", "TCustomGroupBox", "TCustomControl"})) {
  Widget()->resize(185, 105);
}

QString TGroupBox::WidgetText() const { return box()->title(); }
void TGroupBox::SetWidgetText(const QString& text) { box()->setTitle(text); }

TToolBar::TToolBar(TWinControl* parent)
    : TWinControl(parent, new QFrame(ClientWidgetOf(parent)), WindowedAncestry({"TToolBar", "TToolWindow"})) {
  Widget()->resize(150, 29);
  // With a parent, the alignment overrides the width set above; the height of 29 stays.
  SetAlign(TAlign::alTop);
}

void TToolBar::Realign() {
  QWidget* client = ClientWidget();
  if (!client) return;
  // x is the left edge of the next child. After children 23 and 50 pixels wide, the third starts
  // 73 pixels in. Widths are kept, heights follow the bar, and the children's own Align plays no
  // part.
  int x = client->contentsRect().left();
  for (TControl* c : Children()) {
    if (!c->Visible() || !c->Widget()) continue;
    c->Widget()->setGeometry(x, 0, c->Widget()->width(), client->height());
    x += c->Widget()->width();
  }
}

}  // namespace platform
