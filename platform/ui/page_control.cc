/*
 * Shows pages in a QTabWidget, with each TTabSheet's widget as one tab. The tab widget holds the
 * page order and the active page, and the controls are found again by comparing widgets. Qt
 * reports page changes by user and code alike, so by_code_ is raised around calls made here that
 * may switch pages, and OnChange fires only while it is down. Hidden tabs also need the key and
 * wheel filters of the Tabs class.
 */
#include "platform/ui/page_control.h"

#include <QKeyEvent>
#include <QTabBar>
#include <QTabWidget>
#include <QWheelEvent>

namespace platform {

// The tab widget; with the tabs hidden it drops the keys and wheel turns
// that would switch pages.
class TPageControl::Tabs : public QTabWidget {
 public:
  // The owner is still under construction at this point, so the constructor may only store the
  // pointer.
  Tabs(TPageControl* owner, QWidget* parent) : QTabWidget(parent), owner_(owner) {}

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    // Any key pressed with Ctrl is refused, not just those that switch pages; ignore() lets the
    // event go on to the parent widget.
    if (!owner_->tabs_visible_ && (event->modifiers() & Qt::ControlModifier)) {
      event->ignore();
      return;
    }
    QTabWidget::keyPressEvent(event);
  }
  void wheelEvent(QWheelEvent* event) override {
    if (!owner_->tabs_visible_) {
      event->ignore();
      return;
    }
    QTabWidget::wheelEvent(event);
  }

 private:
  TPageControl* owner_;
};

// --- TTabSheet ------------------------------------------------------------------

TTabSheet::TTabSheet(TPageControl* parent)
    : TWinControl(parent, new QWidget(ClientWidgetOf(parent)), WindowedAncestry({"TTabSheet"})) {}

TPageControl* TTabSheet::PageControl() const { return static_cast<TPageControl*>(ParentControl()); }

int TTabSheet::PageIndex() const { return PageControl() ? PageControl()->tabs()->indexOf(Widget()) : -1; }

void TTabSheet::SetPageIndex(int index) {
  TPageControl* pc = PageControl();
  if (!pc) return;
  QTabWidget* t = pc->tabs();
  int from = t->indexOf(Widget());
  // With 3 pages, an index of 7 becomes 2 and -1 becomes 0.
  index = std::clamp(index, 0, t->count() - 1);
  if (from < 0 || from == index) return;
  // Moving a tab can change the current index even though the same page stays in front, and Qt
  // signals that as a change.
  pc->by_code_ = true;
  t->tabBar()->moveTab(from, index);
  pc->by_code_ = false;
}

QString TTabSheet::WidgetText() const { return caption_; }

// The caption is kept in the sheet as well, so it can be read and set even while the sheet is not
// among the tabs.
void TTabSheet::SetWidgetText(const QString& text) {
  caption_ = text;
  if (TPageControl* pc = PageControl()) {
    int i = pc->tabs()->indexOf(Widget());
    if (i >= 0) pc->tabs()->setTabText(i, text);
  }
}

// --- TPageControl ---------------------------------------------------------------

TPageControl::TPageControl(TWinControl* parent)
    : TWinControl(parent, new Tabs(this, ClientWidgetOf(parent)), WindowedAncestry({"TPageControl", "TCustomTabControl"})) {
  Widget()->resize(289, 193);
  QObject::connect(tabs(), &QTabWidget::currentChanged, Widget(), [this] {
    if (!by_code_) Fire(OnChange);
  });
}

QTabWidget* TPageControl::tabs() const { return static_cast<QTabWidget*>(Widget()); }

void TPageControl::ChildInserted(TControl* child) {
  // Called while the sheet is being constructed: told by its class name.
  if (child->ClassName() != "TTabSheet") return;
  // The first tab added becomes current, which Qt signals. The tab starts without a text;
  // SetWidgetText fills it in.
  by_code_ = true;
  tabs()->addTab(child->Widget(), QString());
  by_code_ = false;
}

std::vector<ControlAccess*> TPageControl::Pages() const {
  std::vector<ControlAccess*> out;
  for (int i = 0; i < PageCount(); ++i) out.push_back(Page(i));
  return out;
}

int TPageControl::PageCount() const { return tabs()->count(); }

// An index out of range gives a null widget and so a null page; ActivePage relies on this when
// there are no pages.
TTabSheet* TPageControl::Page(int index) const {
  QWidget* w = tabs()->widget(index);
  for (TControl* c : Children())
    if (c->Widget() == w && w) return dynamic_cast<TTabSheet*>(c);
  return nullptr;
}

TTabSheet* TPageControl::ActivePage() const { return Page(tabs()->currentIndex()); }

void TPageControl::SetActivePage(TTabSheet* page) {
  // A page of another control is ignored, since its index would pick an unrelated page here.
  if (page && page->PageControl() == this) SetActivePageIndex(page->PageIndex());
}

int TPageControl::ActivePageIndex() const { return tabs()->currentIndex(); }

void TPageControl::SetActivePageIndex(int index) {
  if (index < 0 || index >= PageCount()) return;
  by_code_ = true;
  tabs()->setCurrentIndex(index);
  by_code_ = false;
}

void TPageControl::SetTabsVisible(bool visible) {
  tabs_visible_ = visible;
  tabs()->tabBar()->setVisible(visible);
}

}  // namespace platform
