// TControl and TWinControl: the base of every control of the windowing
// layer. A control owns its Qt widget; a windowed control (TWinControl)
// also owns its child controls and deletes them, last inserted first, before
// its own widget. Create a control with `new TEdit(parent)`: the parent owns
// it from then on (deleting a control yourself also removes it from its
// parent).
//
// Every event handler (OnClick, OnChange, OnEnter, ...) that Qt delivers runs
// inside the exception guard (platform/ui/handler_guard.h): an exception
// goes to the application's exception handler and never into Qt's loop.
// GUI thread only.
#pragma once

#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/control_access.h"
#include "platform/ui/handler_guard.h"

namespace platform {

class TControl;
class TWinControl;
class TForm;
class ControlEvents;

using TNotifyEvent = std::function<void(TControl* sender)>;

// How a control is placed inside its parent's client area; aligned controls
// are laid out top, bottom, left, right, then client, each group in
// insertion order, whenever the parent is resized.
enum class TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient };

class TControl : public ControlAccess {
 public:
  ~TControl() override;

  // Identity.
  std::string_view ClassName() const override { return ancestry_.front(); }
  std::vector<std::string_view> ClassAncestry() const override { return ancestry_; }
  std::string Name() const override { return name_; }
  void SetName(std::string name) { name_ = std::move(name); }
  std::int32_t Tag() const override { return tag_; }
  void SetTag(std::int32_t tag) { tag_ = tag; }
  ControlAccess* Parent() const override;
  TWinControl* ParentControl() const { return parent_; }
  // The form this control lies on (itself for a form); nullptr if none.
  TForm* ParentForm() const;

  // Common state. Visible is the control's own flag (true even while its
  // form is hidden); Enabled likewise.
  bool Enabled() const override;
  void SetEnabled(bool enabled) override;
  bool Visible() const override { return visible_; }
  void SetVisible(bool visible) override;
  void Show() { SetVisible(true); }
  void Hide() { SetVisible(false); }
  TColor Color() const override { return color_; }
  void SetColor(TColor color) override;
  void SetUpdatesFrozen(bool frozen) override;

  // Caption or text (Windows-1252).
  std::string Text() const override;
  void SetText(const std::string& text) override;
  std::string Caption() const { return Text(); }
  void SetCaption(const std::string& caption) { SetText(caption); }

  // Position and size in pixels, relative to the parent's client area.
  int Left() const;
  int Top() const;
  int Width() const;
  int Height() const;
  void SetBounds(int left, int top, int width, int height);
  TAlign Align() const { return align_; }
  void SetAlign(TAlign align);

  // The control's font: `family` (the window system substitutes a font it
  // has), characters `pixel_height` pixels high, bold or not.
  void SetFont(const std::string& family, int pixel_height, bool bold = false);

  // Events: OnClick runs on a click by the user (and on the keyboard's
  // press of a button).
  TNotifyEvent OnClick;

  // The Qt widget (owned by this control).
  QWidget* Widget() const { return widget_; }

  // Runs `handler(this)` inside the exception guard when it is assigned;
  // while it runs, FiringControl() is this control.
  void Fire(const TNotifyEvent& handler);
  // The control whose handler is running (innermost); nullptr if none.
  static TControl* FiringControl();
  // Makes `control` the FiringControl() for the scope's lifetime.
  class FiringScope {
   public:
    explicit FiringScope(TControl* control);
    ~FiringScope();
    FiringScope(const FiringScope&) = delete;
    FiringScope& operator=(const FiringScope&) = delete;

   private:
    TControl* outer_;
  };

 protected:
  // `widget` is created by the subclass with ClientWidgetOf(parent) as its
  // Qt parent; `ancestry` lists the class names, own class first.
  TControl(TWinControl* parent, QWidget* widget, std::vector<std::string_view> ancestry);
  static QWidget* ClientWidgetOf(TWinControl* parent);
  // Ancestry of a windowed / non-windowed class: `own` (own class first),
  // then "TWinControl" (windowed only), "TControl", "TComponent",
  // "TPersistent", "TObject".
  static std::vector<std::string_view> WindowedAncestry(std::initializer_list<std::string_view> own);
  static std::vector<std::string_view> GraphicAncestry(std::initializer_list<std::string_view> own);
  // The role that Color paints; the background of panels by default.
  virtual void ApplyColor();
  // The widget's text as the control shows it; labels and buttons use their
  // caption, edits their text. Default: the widget's window title.
  virtual QString WidgetText() const;
  virtual void SetWidgetText(const QString& text);
  // Installs the filter that delivers clicks by mouse for widgets without a
  // click signal of their own.
  void DeliverMouseClicks();
  // Records the Visible flag without touching the widget.
  void StoreVisible(bool visible) { visible_ = visible; }

 private:
  friend class TWinControl;
  friend class ControlEvents;

  TWinControl* parent_;
  QPointer<QWidget> widget_;
  ControlEvents* events_;  // child of the widget
  std::vector<std::string_view> ancestry_;
  std::string name_;
  std::int32_t tag_ = 0;
  bool visible_ = true;
  TColor color_ = clBtnFace;
  TAlign align_ = TAlign::alNone;
};

class TWinControl : public TControl {
 public:
  ~TWinControl() override;

  std::vector<ControlAccess*> Controls() const override;
  // The children in insertion order.
  const std::vector<TControl*>& Children() const { return children_; }
  // The child with `name` at any depth; nullptr if none.
  TControl* FindChild(std::string_view name) const;

  // Tab order: the position among the parent's windowed children that the
  // Tab key follows (insertion order unless changed).
  bool TabStop() const override { return tab_stop_; }
  void SetTabStop(bool tab_stop);
  int TabOrder() const;
  void SetTabOrder(int position);
  // The windowed children in tab order.
  std::vector<TWinControl*> TabOrderList() const;

  bool CanFocus() const override;
  void SetFocus() override;
  bool Focused() const override;
  ControlAccess* FocusFirstTabStop() override;

  // OnEnter / OnExit run when the focus moves to / away from the control
  // by the keyboard, the mouse or code; not when its window is activated or
  // deactivated or a popup opens or closes over it.
  TNotifyEvent OnEnter;
  TNotifyEvent OnExit;
  // True from the OnEnter that a mouse press on the control runs until the
  // end of that press's click (OnClick), false otherwise. A control that
  // does the same thing on entry and on a click (opens a selection dialog)
  // skips the click while this is true, so one click does it once.
  bool EnteredByClick() const { return entered_by_click_; }

  // The widget that holds child widgets (the control's own widget unless a
  // subclass says otherwise).
  virtual QWidget* ClientWidget() const { return Widget(); }
  // Lays out the aligned children; runs on every resize of the client area.
  virtual void Realign();

 protected:
  TWinControl(TWinControl* parent, QWidget* widget, std::vector<std::string_view> ancestry);
  // Called after a child has been inserted (page controls add a tab).
  virtual void ChildInserted(TControl*) {}
  // Re-applies the Qt focus chain from the tab order of the whole form.
  void ApplyTabOrder();

 private:
  friend class TControl;
  friend class ControlEvents;
  // Depth-first tab-order list of every windowed control inside this one.
  void CollectTabOrder(std::vector<TWinControl*>& out) const;
  void Insert(TControl* child);
  void Remove(TControl* child);

  std::vector<TControl*> children_;
  std::vector<TControl*> tab_order_;  // windowed children
  Qt::FocusPolicy natural_focus_;
  bool tab_stop_ = false;
  bool destroying_ = false;
  bool entered_by_click_ = false;
};

}  // namespace platform
