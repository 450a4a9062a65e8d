// ControlAccess: the plain C++ face of a window control, through which code
// that must not include Qt (the record store's panel view) walks a panel and
// reads and writes its controls. The Qt-backed controls of platform/ui
// implement it; a test may implement it with plain objects.
//
// Every call runs on the GUI thread. Controls are owned by their parent (or
// form); a ControlAccess pointer stays valid until the control's destructor
// has run the destroy listeners (see WatchDestroy).
//
// Text is in the system's 8-bit character set, Windows-1252: each byte one
// character, as the record files store it. A character the set cannot hold
// is written as '?'.
//
// Kind-specific calls have neutral defaults, so a control implements only the
// calls of its kind; a call that does not apply to a control does nothing and
// returns the neutral value stated.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

// A colour: 0x00BBGGRR for an RGB colour, or 0x80000000 | index for a system
// colour (index as the system colour table numbers them).
using TColor = std::uint32_t;
inline constexpr TColor clBlack = 0x000000;
inline constexpr TColor clWhite = 0xFFFFFF;
inline constexpr TColor clSilver = 0xC0C0C0;   // red, green and blue 192
inline constexpr TColor clGray = 0x808080;
inline constexpr TColor clRed = 0x0000FF;
inline constexpr TColor clGreen = 0x008000;
inline constexpr TColor clBlue = 0xFF0000;
inline constexpr TColor clYellow = 0x00FFFF;
inline constexpr TColor clBtnFace = 0x8000000F;  // system: face of buttons and panels
inline constexpr TColor clWindow = 0x80000005;   // system: background of edit boxes
inline constexpr TColor clWindowText = 0x80000008;

// Check box state; the numbers are the stored values.
enum class TCheckBoxState : int { cbUnchecked = 0, cbChecked = 1, cbGrayed = 2 };

class ControlAccess {
 public:
  ControlAccess() = default;
  ControlAccess(const ControlAccess&) = delete;
  ControlAccess& operator=(const ControlAccess&) = delete;
  // The implementing control calls NotifyDestroyed() first thing in its own
  // destructor; this one only drops the listeners.
  virtual ~ControlAccess() = default;

  // --- Identity -----------------------------------------------------------

  // The control's own class name, e.g. "TEdit", "TCheckBox", "TRichEdit".
  virtual std::string_view ClassName() const = 0;
  // The class names from the control's own class up to "TControl" and
  // "TComponent", "TPersistent", "TObject", nearest first; e.g. for a rich
  // edit "TRichEdit", "TCustomRichEdit", "TCustomMemo", "TCustomEdit",
  // "TWinControl", "TControl", ... Windowed controls hold "TWinControl".
  virtual std::vector<std::string_view> ClassAncestry() const = 0;
  // True when `class_name` is the control's class or one of its ancestors
  // (exact comparison, case counts).
  bool InheritsFrom(std::string_view class_name) const {
    for (std::string_view c : ClassAncestry())
      if (c == class_name) return true;
    return false;
  }
  // True for windowed controls (those that can hold children and focus).
  bool IsWindowed() const { return InheritsFrom("TWinControl"); }

  virtual std::string Name() const = 0;
  virtual std::int32_t Tag() const = 0;
  // The containing control; nullptr for a form or a control not placed yet.
  virtual ControlAccess* Parent() const = 0;

  // --- Children -----------------------------------------------------------

  // The child controls in control order: first the non-windowed children,
  // then the windowed ones, each group in insertion order. Tab order plays
  // no part. Empty for a control that holds none.
  virtual std::vector<ControlAccess*> Controls() const { return {}; }
  // For a page control: its pages (tab sheets) in page-index order; empty
  // for every other control.
  virtual std::vector<ControlAccess*> Pages() const { return {}; }

  // --- Common state -------------------------------------------------------

  virtual bool Enabled() const { return true; }
  virtual void SetEnabled(bool) {}
  virtual bool Visible() const { return true; }
  virtual void SetVisible(bool) {}
  virtual TColor Color() const { return clBtnFace; }
  virtual void SetColor(TColor) {}

  // The edit-control read-only switch (what EM_SETREADONLY sets): edit
  // boxes, memos and rich edits obey it; every other control ignores it and
  // stays changeable. ReadOnly() is false for controls that ignore it.
  virtual bool ReadOnly() const { return false; }
  virtual void SetReadOnly(bool) {}

  // --- Focus --------------------------------------------------------------

  virtual bool TabStop() const { return false; }
  // Whether the control can take the focus now: windowed, enabled and
  // visible along with every parent.
  virtual bool CanFocus() const { return false; }
  // Gives the control the focus; no effect if it cannot take it.
  virtual void SetFocus() {}
  virtual bool Focused() const { return false; }
  // Searches this control's tab order forward from its start, controls
  // inside nested containers included, for the first control that can take
  // the focus and is a tab stop, gives it the focus and returns it; nullptr
  // (focus unchanged) when there is none.
  virtual ControlAccess* FocusFirstTabStop() { return nullptr; }

  // Stops repainting of the control and everything inside it while frozen
  // (nesting is not counted: false always unfreezes). Unfreezing repaints.
  virtual void SetUpdatesFrozen(bool) {}

  // --- Values -------------------------------------------------------------

  // Caption or text: the edit box's and combo box's text, a label's or
  // button's caption, a rich edit's plain text. Empty where none applies.
  virtual std::string Text() const { return {}; }
  virtual void SetText(const std::string&) {}

  // Check box state. Other controls: cbUnchecked, setting ignored. A value
  // outside the three states is taken as unchecked; cbGrayed shows the box
  // grayed even when it does not allow the grayed state for user clicks.
  virtual TCheckBoxState State() const { return TCheckBoxState::cbUnchecked; }
  virtual void SetState(TCheckBoxState) {}

  // Chosen item of a radio group, combo box or list box (the focused item for
  // a multi-selection list box); -1 when none. Setting a value outside
  // -1..ItemCount()-1 chooses nothing (-1).
  virtual int ItemIndex() const { return -1; }
  virtual void SetItemIndex(int) {}
  // Number of items of a radio group, combo box or list box; 0 elsewhere.
  virtual int ItemCount() const { return 0; }

  // List box selection. Selected(i) is false and SetSelected ignored for an
  // index outside 0..ItemCount()-1. In single-selection mode selecting an
  // item deselects the others.
  virtual bool MultiSelect() const { return false; }
  virtual void SetMultiSelect(bool) {}
  virtual bool Selected(int) const { return false; }
  virtual void SetSelected(int, bool) {}
  virtual int SelCount() const { return 0; }

  // Rich edit lines in the rich edit's own stream form: the formatted text as
  // one HTML document in UTF-8. SaveLines appends the form to `out`;
  // LoadLines replaces the content with `in` (empty clears it) and returns
  // true; bytes that are not HTML load as plain text. Other controls:
  // nothing / false.
  virtual void SaveLines(std::string& /*out*/) const {}
  virtual bool LoadLines(std::string_view /*in*/) { return false; }

  // Image picture. PictureKind: "" when the picture is empty, else the lower-
  // case file extension of the graphic's class ("bmp", "ico", "emf"; another
  // class gives its own extension, which may be longer than three letters).
  // SavePicture appends the graphic in its own stream form (a .bmp/.ico file
  // image); LoadPicture(kind, bytes) replaces the picture with a graphic of
  // that kind and returns false, picture unchanged, when the kind is unknown
  // or the bytes do not decode. ClearPicture empties it.
  virtual std::string PictureKind() const { return {}; }
  virtual void SavePicture(std::string& /*out*/) const {}
  virtual bool LoadPicture(std::string_view /*kind*/, std::string_view /*bytes*/) { return false; }
  virtual void ClearPicture() {}

  // --- Destruction --------------------------------------------------------

  // Registers `fn` to run when this control is destroyed, before its
  // children are; returns a token for UnwatchDestroy. The control is then
  // part-way through destruction: the listener may read its identity (Name,
  // Tag, Controls) but not its values, and must not keep the pointer.
  int WatchDestroy(std::function<void(ControlAccess*)> fn) {
    listeners_.emplace_back(++last_token_, std::move(fn));
    return last_token_;
  }
  void UnwatchDestroy(int token) {
    for (auto it = listeners_.begin(); it != listeners_.end(); ++it)
      if (it->first == token) { listeners_.erase(it); return; }
  }

 protected:
  // Runs and drops every destroy listener; called by the implementing class
  // at the start of its destructor (calling it twice runs them once).
  void NotifyDestroyed() {
    auto listeners = std::move(listeners_);
    listeners_.clear();
    for (auto& l : listeners) l.second(this);
  }

 private:
  std::vector<std::pair<int, std::function<void(ControlAccess*)>>> listeners_;
  int last_token_ = 0;
};

}  // namespace platform
