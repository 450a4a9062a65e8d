// Plain controls behind platform::ControlAccess for tests of the panel view:
// a tree of FakeControl objects, each owning its children, with the class
// ancestry of the window class library's controls.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/control_access.h"

namespace store::test {

using platform::ControlAccess;
using platform::TCheckBoxState;
using platform::TColor;

// Lists the class itself first, then its bases from nearest to furthest. TImage, for example,
// gives TImage, TGraphicControl, TControl, TComponent, TPersistent, TObject. A class without a row
// makes `at` throw std::out_of_range, so a new kind of control needs a row here first.
inline std::vector<std::string_view> AncestryOf(std::string_view cls) {
  static const std::map<std::string_view, std::vector<std::string_view>> table = {
      {"TEdit", {"TEdit", "TCustomEdit", "TWinControl"}},
      {"TMemo", {"TMemo", "TCustomMemo", "TCustomEdit", "TWinControl"}},
      {"TRichEdit", {"TRichEdit", "TCustomRichEdit", "TCustomMemo", "TCustomEdit", "TWinControl"}},
      {"TCheckBox", {"TCheckBox", "TCustomCheckBox", "TButtonControl", "TWinControl"}},
      {"TComboBox", {"TComboBox", "TCustomComboBox", "TWinControl"}},
      {"TListBox", {"TListBox", "TCustomListBox", "TWinControl"}},
      {"TRadioGroup", {"TRadioGroup", "TCustomRadioGroup", "TCustomGroupBox", "TCustomControl", "TWinControl"}},
      {"TImage", {"TImage", "TGraphicControl"}},
      {"TLabel", {"TLabel", "TCustomLabel", "TGraphicControl"}},
      {"TButton", {"TButton", "TButtonControl", "TWinControl"}},
      {"TPanel", {"TPanel", "TCustomPanel", "TCustomControl", "TWinControl"}},
      {"TGroupBox", {"TGroupBox", "TCustomGroupBox", "TCustomControl", "TWinControl"}},
      {"TPageControl", {"TPageControl", "TCustomTabControl", "TWinControl"}},
      {"TTabSheet", {"TTabSheet", "TWinControl"}},
  };
  std::vector<std::string_view> out = table.at(cls);
  for (std::string_view base : {"TControl", "TComponent", "TPersistent", "TObject"}) out.push_back(base);
  return out;
}

class FakeControl : public ControlAccess {
 public:
  FakeControl(std::string cls, std::string name, std::int32_t tag = 0)
      : cls_(std::move(cls)), name_(std::move(name)), tag_(tag) {}
  // Announces the end of this control while its children and fields still exist. Clearing the list
  // then destroys the children, and each announces itself in turn, so a parent is reported before
  // its children.
  ~FakeControl() override {
    NotifyDestroyed();
    children_.clear();
  }

  // Adds a child (owned); returns it.
  FakeControl* Add(std::string cls, std::string name, std::int32_t tag = 0) {
    // Each child sits in its own allocation, so the returned pointer stays valid when the vector
    // grows. It ends with RemoveChild or with the parent.
    children_.push_back(std::make_unique<FakeControl>(std::move(cls), std::move(name), tag));
    children_.back()->parent_ = this;
    return children_.back().get();
  }
  // Destroys a child.
  void RemoveChild(FakeControl* c) {
    // Looks at direct children only and does nothing when `c` is not among them. The return must
    // follow the erase at once, because erasing invalidates the iterator.
    for (auto it = children_.begin(); it != children_.end(); ++it)
      if (it->get() == c) { children_.erase(it); return; }
  }

  std::string_view ClassName() const override { return cls_; }
  std::vector<std::string_view> ClassAncestry() const override { return AncestryOf(cls_); }
  std::string Name() const override { return name_; }
  std::int32_t Tag() const override { return tag_; }
  ControlAccess* Parent() const override { return parent_; }

  // Lists non-windowed children before windowed ones, keeping the order of adding within each
  // group: windowed A, plain B, windowed C come back as B, A, C.
  std::vector<ControlAccess*> Controls() const override {
    std::vector<ControlAccess*> out;
    for (int pass = 0; pass < 2; ++pass)
      for (auto& c : children_)
        if (c->IsWindowed() == (pass == 1)) out.push_back(c.get());
    return out;
  }
  std::vector<ControlAccess*> Pages() const override {
    if (!InheritsFrom("TPageControl")) return {};
    std::vector<ControlAccess*> out;
    for (auto& c : children_) out.push_back(c.get());
    return out;
  }

  TColor Color() const override { return color_; }
  void SetColor(TColor c) override { color_ = c; }
  // The flag exists only for classes derived from TCustomEdit, here TEdit, TMemo and TRichEdit.
  // Other controls ignore the setter and report false.
  bool ReadOnly() const override { return InheritsFrom("TCustomEdit") && read_only_; }
  void SetReadOnly(bool r) override { if (InheritsFrom("TCustomEdit")) read_only_ = r; }
  bool TabStop() const override { return IsWindowed(); }
  bool CanFocus() const override { return IsWindowed(); }
  void SetFocus() override { focused_ = true; }
  bool Focused() const override { return focused_; }
  // Searches depth first in the order of adding. A windowed child without children takes the focus
  // itself; one with children is searched instead, so a panel holding an edit yields the edit.
  // Returns null when nothing in the tree qualifies.
  ControlAccess* FocusFirstTabStop() override {
    for (auto& c : children_) {
      if (c->IsWindowed() && c->Controls().empty()) { c->SetFocus(); return c.get(); }
      if (auto* f = c->FocusFirstTabStop()) return f;
    }
    return nullptr;
  }
  // Counts only the calls that freeze, so a test can check both that updates were frozen and that
  // they were released at the end.
  void SetUpdatesFrozen(bool f) override { frozen_ = f; if (f) ++freezes_; }

  std::string Text() const override { return text_; }
  void SetText(const std::string& t) override { text_ = t; }
  TCheckBoxState State() const override { return state_; }
  // The value may have been cast from an arbitrary integer, so anything outside 0 to 2 becomes
  // cbUnchecked.
  void SetState(TCheckBoxState s) override {
    const int v = static_cast<int>(s);
    state_ = (v >= 0 && v <= 2) ? s : TCheckBoxState::cbUnchecked;
  }
  int ItemIndex() const override { return item_index_; }
  // -1 means no item. With 3 items, index 2 is kept and 3 becomes -1; before SetItems every index
  // ends up as -1.
  void SetItemIndex(int i) override { item_index_ = (i >= -1 && i < items_) ? i : -1; }
  int ItemCount() const override { return items_; }
  // Keeps `selected_` exactly `items_` long, which the range checks in Selected and SetSelected
  // rely on, and drops any earlier selection.
  void SetItems(int n) { items_ = n; selected_.assign(n, false); }
  bool MultiSelect() const override { return multi_; }
  void SetMultiSelect(bool m) override { multi_ = m; }
  bool Selected(int i) const override { return i >= 0 && i < items_ && selected_[i]; }
  // In single-select mode, selecting an item first clears the others; deselecting touches only
  // item `i`. Indexes out of range are ignored.
  void SetSelected(int i, bool s) override {
    if (i < 0 || i >= items_) return;
    if (s && !multi_) selected_.assign(items_, false);
    selected_[i] = s;
  }
  int SelCount() const override {
    int n = 0;
    for (bool s : selected_) n += s;
    return n;
  }
  void SaveLines(std::string& out) const override { out += "<html>" + text_ + "</html>"; }
  // Undoes SaveLines: 13 is the length of the opening tag (6) plus the closing tag (7).
  // "<html>abc</html>" has 16 characters, so 3 are kept from offset 6. The size check keeps the
  // subtraction from wrapping, and text without the opening tag is taken as it is.
  bool LoadLines(std::string_view in) override {
    std::string s(in);
    if (s.rfind("<html>", 0) == 0 && s.size() >= 13) s = s.substr(6, s.size() - 13);
    text_ = s;
    return true;
  }
  std::string PictureKind() const override { return kind_; }
  void SavePicture(std::string& out) const override { out += picture_; }
  // Bytes beginning with "BAD" stand for a picture that cannot be loaded: the call fails and the
  // previous picture stays.
  bool LoadPicture(std::string_view kind, std::string_view bytes) override {
    if (bytes.rfind("BAD", 0) == 0) return false;
    kind_ = kind;
    picture_ = bytes;
    return true;
  }
  void ClearPicture() override { kind_.clear(); picture_.clear(); }
  void SetPicture(std::string kind, std::string bytes) { kind_ = std::move(kind); picture_ = std::move(bytes); }

  bool frozen_ = false;
  int freezes_ = 0;

 private:
  std::string cls_, name_;
  std::int32_t tag_;
  // Not owned; null for the root of a tree and set only by Add.
  FakeControl* parent_ = nullptr;
  std::vector<std::unique_ptr<FakeControl>> children_;
  TColor color_ = platform::clSilver;
  bool read_only_ = false;
  bool focused_ = false;
  std::string text_;
  TCheckBoxState state_ = TCheckBoxState::cbUnchecked;
  int item_index_ = -1;
  int items_ = 0;
  bool multi_ = false;
  std::vector<bool> selected_;
  std::string kind_, picture_;
};

}  // namespace store::test
