/*
 * Ties each control object to one Qt widget and keeps the control tree, the tab order and the
 * aligned layout in step with it. An event filter on the widget turns Qt events into virtual
 * Realign calls and into handlers run through Fire, which marks the firing control and enters the
 * exception guard. Construction links a child into its parent from the base constructor, and
 * destruction unlinks it again, so the parent's child lists hold live pointers only. Widgets sit
 * behind a QPointer, so most accessors test for a widget that Qt has already deleted and fall back
 * to a default.
 */
#include "platform/ui/control.h"

#include <QEvent>
#include <QFocusEvent>
#include <QMouseEvent>
#include <QFont>
#include <algorithm>
#include <cstdlib>
#include <utility>

#include "platform/ui/forms.h"
#include "platform/ui/qt_convert.h"

namespace platform {

// Delivers Qt's widget events to the control: resizes realign a container,
// focus changes run OnEnter / OnExit, mouse clicks run OnClick where the
// widget has no click signal of its own.
class ControlEvents : public QObject {
 public:
  // Focus changes that enter or leave a control: by the keyboard, by the
  // mouse, by code. A window's activation and deactivation, and a popup's
  // opening and closing, give the focus back to the control that had it
  // (or take it away for a while) and run neither OnEnter nor OnExit.
  static bool MovesFocus(Qt::FocusReason reason) {
    switch (reason) {
      case Qt::TabFocusReason:
      case Qt::BacktabFocusReason:
      case Qt::MouseFocusReason:
      case Qt::ShortcutFocusReason:
      case Qt::OtherFocusReason: return true;
      case Qt::ActiveWindowFocusReason:
      case Qt::PopupFocusReason:
      case Qt::MenuBarFocusReason:
      case Qt::NoFocusReason: return false;
    }
    return false;
  }

  // The filter is a Qt child of the widget, so it disappears with the widget if Qt deletes that
  // first.
  ControlEvents(TControl* control, bool clicks) : QObject(control->Widget()), control_(control), clicks_(clicks) {}
  void set_clicks(bool clicks) { clicks_ = clicks; }

  bool eventFilter(QObject* watched, QEvent* event) override {
    auto* win = dynamic_cast<TWinControl*>(control_);
    if (win && win->destroying_) return false;  // no handlers while the children go
    switch (event->type()) {
      case QEvent::Resize:
      case QEvent::LayoutRequest:
        // The filter can watch both the control's own widget and a separate client widget; only
        // the client's size matters for layout.
        if (win && watched == win->ClientWidget()) win->Realign();
        break;
      case QEvent::FocusIn:
        if (win && watched == control_->Widget() && MovesFocus(static_cast<QFocusEvent*>(event)->reason())) {
          const bool by_mouse = static_cast<QFocusEvent*>(event)->reason() == Qt::MouseFocusReason;
          win->entered_by_click_ = by_mouse;
          // A first click runs FocusIn (both flags true), press (this one cleared), then release,
          // where OnClick still sees EnteredByClick() true. A second click brings no FocusIn, so
          // its press clears entered_by_click_ and OnClick sees false.
          press_follows_entry_ = by_mouse;
          win->Fire(win->OnEnter);
        }
        break;
      case QEvent::FocusOut:
        if (win && watched == control_->Widget() && MovesFocus(static_cast<QFocusEvent*>(event)->reason())) {
          win->entered_by_click_ = false;
          press_follows_entry_ = false;
          win->Fire(win->OnExit);
        }
        break;
      case QEvent::MouseButtonPress:
        // The press that gave the focus arrives after its FocusIn; any
        // other press begins a click on a control that had the focus.
        if (win && watched == control_->Widget()) {
          if (!press_follows_entry_) win->entered_by_click_ = false;
          press_follows_entry_ = false;
        }
        break;
      case QEvent::MouseButtonRelease:
        // A click counts when the left button is released inside the widget; pressing, dragging
        // out and releasing there runs nothing.
        if (clicks_ && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton &&
            control_->Widget()->rect().contains(static_cast<QMouseEvent*>(event)->position().toPoint()))
          control_->Fire(control_->OnClick);
        // Cleared only after OnClick has run, because the handler may ask EnteredByClick().
        if (win && watched == control_->Widget()) win->entered_by_click_ = false;
        break;
      default:
        break;
    }
    // The event is not consumed, so the widget still does its own processing, after the handlers
    // above have run.
    return false;
  }

 private:
  TControl* control_;
  bool clicks_;
  bool press_follows_entry_ = false;  // a mouse press gave the focus; its press event is still to come
};

// `widget` must not be null. Inserting into the parent comes last because Insert reads the child's
// widget, ancestry and visible flag, which must be set by then.
TControl::TControl(TWinControl* parent, QWidget* widget, std::vector<std::string_view> ancestry)
    : parent_(parent), widget_(widget), ancestry_(std::move(ancestry)) {
  events_ = new ControlEvents(this, false);
  widget->installEventFilter(events_);
  if (parent_) parent_->Insert(this);
}

// Unlinks from the parent before the widget goes. The filter is removed and deleted ahead of the
// widget, so events sent during the widget's destruction do not reach this half-destroyed control.
// If Qt already deleted the widget, the filter went with it and events_ must not be touched.
TControl::~TControl() {
  NotifyDestroyed();
  if (parent_) parent_->Remove(this);
  if (widget_) {
    widget_->removeEventFilter(events_);
    delete events_;
    delete widget_.data();
  }
}

ControlAccess* TControl::Parent() const { return parent_; }

// Climbs to the topmost control; the result is nullptr when that one is not a form.
TForm* TControl::ParentForm() const {
  const TControl* c = this;
  while (c->parent_) c = c->parent_;
  return dynamic_cast<TForm*>(const_cast<TControl*>(c));
}

QWidget* TControl::ClientWidgetOf(TWinControl* parent) { return parent ? parent->ClientWidget() : nullptr; }

// The views do not own their characters, so `own` must name strings that outlive the control, such
// as literals.
std::vector<std::string_view> TControl::WindowedAncestry(std::initializer_list<std::string_view> own) {
  std::vector<std::string_view> a(own);
  for (std::string_view c : {"TWinControl", "TControl", "TComponent", "TPersistent", "TObject"}) a.push_back(c);
  return a;
}

std::vector<std::string_view> TControl::GraphicAncestry(std::initializer_list<std::string_view> own) {
  std::vector<std::string_view> a(own);
  for (std::string_view c : {"TGraphicControl", "TControl", "TComponent", "TPersistent", "TObject"}) a.push_back(c);
  return a;
}

// Qt sets WA_ForceDisabled for an explicit disable, not for one inherited from a parent, so this
// reports the control's own flag. CanFocus therefore has to check each ancestor itself.
bool TControl::Enabled() const { return widget_ && !widget_->testAttribute(Qt::WA_ForceDisabled); }

void TControl::SetEnabled(bool enabled) {
  if (widget_) widget_->setEnabled(enabled);
}

void TControl::SetVisible(bool visible) {
  visible_ = visible;
  if (widget_) widget_->setVisible(visible);
  // Realign skips hidden children, so siblings take over or give back the space; the flag must be
  // stored before this call.
  if (parent_) parent_->Realign();
}

void TControl::SetColor(TColor color) {
  color_ = color;
  ApplyColor();
}

void TControl::ApplyColor() {
  if (!widget_) return;
  QPalette p = widget_->palette();
  p.setColor(QPalette::Window, ToQColor(color_, QPalette()));
  widget_->setPalette(p);
  widget_->setAutoFillBackground(true);
}

// This is a plain switch, not a counter: after two freezes, one unfreeze resumes painting.
void TControl::SetUpdatesFrozen(bool frozen) {
  if (!widget_) return;
  widget_->setUpdatesEnabled(!frozen);
  if (!frozen) widget_->update();
}

std::string TControl::Text() const { return FromQt(WidgetText()); }
void TControl::SetText(const std::string& text) { SetWidgetText(ToQt(text)); }
QString TControl::WidgetText() const { return widget_ ? widget_->windowTitle() : QString(); }
void TControl::SetWidgetText(const QString& text) {
  if (widget_) widget_->setWindowTitle(text);
}

void TControl::SetFont(const std::string& family, int pixel_height, bool bold) {
  if (!widget_) return;
  QFont font(ToQt(family));
  // The sign is dropped, so -13 and 13 both give 13 pixels; 0 keeps the default size.
  if (pixel_height != 0) font.setPixelSize(std::abs(pixel_height));
  font.setBold(bold);
  widget_->setFont(font);
}

int TControl::Left() const { return widget_ ? widget_->x() : 0; }
int TControl::Top() const { return widget_ ? widget_->y() : 0; }
int TControl::Width() const { return widget_ ? widget_->width() : 0; }
int TControl::Height() const { return widget_ ? widget_->height() : 0; }

void TControl::SetBounds(int left, int top, int width, int height) {
  if (!widget_) return;
  widget_->setGeometry(left, top, std::max(0, width), std::max(0, height));
  // An aligned control keeps only the dimension its alignment leaves free: for alTop the new
  // height counts, while left, top and width are overwritten by the layout.
  if (parent_ && align_ != TAlign::alNone) parent_->Realign();
}

void TControl::SetAlign(TAlign align) {
  align_ = align;
  if (parent_) parent_->Realign();
}

namespace {
TControl* g_firing = nullptr;
}  // namespace

TControl* TControl::FiringControl() { return g_firing; }

// Saving the outer control makes scopes nest: if A's handler makes B fire, FiringControl() is B
// until B's handler ends, then A again.
TControl::FiringScope::FiringScope(TControl* control) : outer_(std::exchange(g_firing, control)) {}
TControl::FiringScope::~FiringScope() { g_firing = outer_; }

void TControl::Fire(const TNotifyEvent& handler) {
  if (!handler) return;
  // Opened outside the guard, so the firing control stays set until RunGuarded has returned.
  FiringScope scope(this);
  RunGuarded([&] { handler(this); });
}

void TControl::DeliverMouseClicks() {
  events_->set_clicks(true);
}

// --- TWinControl ------------------------------------------------------------

TWinControl::TWinControl(TWinControl* parent, QWidget* widget, std::vector<std::string_view> ancestry)
    : TControl(parent, widget, std::move(ancestry)), natural_focus_(widget->focusPolicy()) {
  // For example, Qt::StrongFocus includes the TabFocus bit and gives a tab stop, while
  // Qt::ClickFocus does not.
  tab_stop_ = (natural_focus_ & Qt::TabFocus) != 0;
}

// The loop ends because each child's destructor calls Remove on this control, which shrinks
// children_. destroying_ is set first so that the event filter and Realign do nothing meanwhile.
TWinControl::~TWinControl() {
  NotifyDestroyed();
  destroying_ = true;
  // The subclass is gone: its signal handlers must not run while the
  // children go (a page control reports a page change for each page).
  if (Widget()) Widget()->blockSignals(true);
  while (!children_.empty()) delete children_.back();
}

// Runs inside the child's TControl constructor: its dynamic type is not
// known yet, so windowed children are told by their ancestry and kept as
// TControl until they are used.
void TWinControl::Insert(TControl* child) {
  // No layout is needed here: a new child still has alNone, and SetAlign realigns the parent
  // later.
  children_.push_back(child);
  if (child->IsWindowed()) tab_order_.push_back(child);
  // The client widget of a subclass may differ from the widget the event
  // filter watches; make sure its resizes realign too.
  if (ClientWidget() != Widget())
    ClientWidget()->installEventFilter(events_);
  // Qt keeps a child created after its parent was shown hidden; a control
  // is visible unless told otherwise.
  if (child->Widget() && child->visible_) child->Widget()->setVisible(true);
  // The child is still under construction, so an override may use its TControl state but not its
  // subclass.
  ChildInserted(child);
}

void TWinControl::Remove(TControl* child) {
  children_.erase(std::remove(children_.begin(), children_.end(), child), children_.end());
  tab_order_.erase(std::remove(tab_order_.begin(), tab_order_.end(), child), tab_order_.end());
}

// Non-windowed children come first, then windowed ones, each in insertion order: label, edit,
// image gives label, image, edit.
std::vector<ControlAccess*> TWinControl::Controls() const {
  std::vector<ControlAccess*> out;
  for (TControl* c : children_)
    if (!c->IsWindowed()) out.push_back(c);
  for (TControl* c : children_)
    if (c->IsWindowed()) out.push_back(c);
  return out;
}

// Searches a child's whole subtree before its next sibling, so with duplicate names the first
// match in that order wins.
TControl* TWinControl::FindChild(std::string_view name) const {
  for (TControl* c : children_) {
    if (c->Name() == name) return c;
    if (auto* w = dynamic_cast<TWinControl*>(c))
      if (TControl* found = w->FindChild(name)) return found;
  }
  return nullptr;
}

// Turning the stop off keeps mouse focus for a widget that could be tabbed to by nature; any other
// widget returns to its natural policy.
void TWinControl::SetTabStop(bool tab_stop) {
  tab_stop_ = tab_stop;
  if (!Widget()) return;
  if (tab_stop)
    Widget()->setFocusPolicy(Qt::StrongFocus);
  else
    Widget()->setFocusPolicy((natural_focus_ & Qt::TabFocus) ? Qt::ClickFocus : natural_focus_);
}

int TWinControl::TabOrder() const {
  auto* p = ParentControl();
  if (!p) return -1;
  auto it = std::find(p->tab_order_.begin(), p->tab_order_.end(), this);
  return it == p->tab_order_.end() ? -1 : static_cast<int>(it - p->tab_order_.begin());
}

void TWinControl::SetTabOrder(int position) {
  auto* p = ParentControl();
  if (!p) return;
  auto& order = p->tab_order_;
  order.erase(std::remove(order.begin(), order.end(), this), order.end());
  // Clamped after removal: with A, B, C, moving A to 9 leaves two entries, so it lands at 2 and
  // the order becomes B, C, A.
  position = std::clamp(position, 0, static_cast<int>(order.size()));
  order.insert(order.begin() + position, this);
  ApplyTabOrder();
}

std::vector<TWinControl*> TWinControl::TabOrderList() const {
  std::vector<TWinControl*> out;
  for (TControl* c : tab_order_)
    if (auto* w = dynamic_cast<TWinControl*>(c)) out.push_back(w);
  return out;
}

void TWinControl::CollectTabOrder(std::vector<TWinControl*>& out) const {
  for (TWinControl* c : TabOrderList()) {
    out.push_back(c);
    c->CollectTabOrder(out);
  }
}

// Qt links widgets in pairs, so the whole tree is flattened and consecutive tab stops are joined.
// With A, B, C where B is no stop, A is linked to C.
void TWinControl::ApplyTabOrder() {
  TWinControl* root = this;
  while (root->ParentControl()) root = root->ParentControl();
  std::vector<TWinControl*> chain;
  root->CollectTabOrder(chain);
  QWidget* prev = nullptr;
  for (TWinControl* c : chain) {
    if (!c->TabStop() || !c->Widget()) continue;
    if (prev) QWidget::setTabOrder(prev, c->Widget());
    prev = c->Widget();
  }
}

bool TWinControl::CanFocus() const {
  for (const TControl* c = this; c; c = c->ParentControl())
    if (!c->Visible() || !c->Enabled()) return false;
  const TForm* form = ParentForm();
  return form && form->Widget() && form->Widget()->isVisible();
}

void TWinControl::SetFocus() {
  // CanFocus is false without a widget, so the pointer is valid here. OtherFocusReason passes
  // MovesFocus, so OnEnter runs.
  if (CanFocus()) Widget()->setFocus(Qt::OtherFocusReason);
}

bool TWinControl::Focused() const {
  // An inactive window has no hasFocus() widget, but focusWidget() still names the one that gets
  // the focus back.
  return Widget() && (Widget()->hasFocus() || Widget()->window()->focusWidget() == Widget());
}

ControlAccess* TWinControl::FocusFirstTabStop() {
  std::vector<TWinControl*> chain;
  CollectTabOrder(chain);
  for (TWinControl* c : chain) {
    if (c->TabStop() && c->CanFocus()) {
      c->SetFocus();
      return c;
    }
  }
  return nullptr;
}

void TWinControl::Realign() {
  QWidget* client = ClientWidget();
  if (!client || destroying_) return;
  // The rectangle still free; each aligned child cuts its strip from it. In a 200x100 client, a
  // 20-high top, a 10-high bottom and a 50-wide left child leave the alClient child 150x70 at (50,
  // 20).
  QRect r = client->contentsRect();
  static constexpr TAlign kOrder[] = {TAlign::alTop, TAlign::alBottom, TAlign::alLeft, TAlign::alRight, TAlign::alClient};
  for (TAlign pass : kOrder) {
    for (TControl* c : children_) {
      QWidget* w = c->Widget();
      if (c->Align() != pass || !w || !c->Visible()) continue;
      switch (pass) {
        case TAlign::alTop:
          w->setGeometry(r.left(), r.top(), r.width(), w->height());
          r.setTop(r.top() + w->height());
          break;
        case TAlign::alBottom:
          // QRect's bottom() and right() are inclusive, hence the + 1: height 100 has bottom 99,
          // so a 10-high child starts at 90.
          w->setGeometry(r.left(), r.bottom() + 1 - w->height(), r.width(), w->height());
          r.setBottom(r.bottom() - w->height());
          break;
        case TAlign::alLeft:
          w->setGeometry(r.left(), r.top(), w->width(), r.height());
          r.setLeft(r.left() + w->width());
          break;
        case TAlign::alRight:
          w->setGeometry(r.right() + 1 - w->width(), r.top(), w->width(), r.height());
          r.setRight(r.right() - w->width());
          break;
        case TAlign::alClient:
          // The rectangle is not reduced, so several alClient children lie on top of each other.
          w->setGeometry(r);
          break;
        case TAlign::alNone:
          break;
      }
    }
  }
}

}  // namespace platform
