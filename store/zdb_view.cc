/*
 * Ties the controls of a panel to the fields of a record: fetching a record fills the controls,
 * storing one reads them back. Assigning a panel walks its children and adds one field and one
 * binding for each control of a registered class, and loading and saving pair the two lists by
 * index. Hidden admin items describe the fields, so a store that has records but another
 * description is refused, whether file or panel is assigned last. The active flag decides whether
 * the controls can be edited.
 */
#include "store/zdb_view.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace store {

namespace {

constexpr char kTextMismatch[] = "File doesn't match panel";
constexpr char kStructurePrefix[] = "ZF.";

// ---- Edit boxes and combo boxes: the text and a NUL byte.

void ClearText(ControlAccess& c) { c.SetText(std::string()); }

void SaveText(ControlAccess& c, std::string& field) {
  // Save handlers append to the field; StoreFields empties it beforehand.
  field += c.Text();
  field.push_back('\0');
}

void LoadText(ControlAccess& c, std::string_view field) {
  c.SetText(std::string(field.substr(0, field.find('\0'))));
}

// ---- Rich edits: the lines in the control's own stream form.

void ClearRich(ControlAccess& c) { c.LoadLines(std::string_view()); }

void SaveRich(ControlAccess& c, std::string& field) { c.SaveLines(field); }

void LoadRich(ControlAccess& c, std::string_view field) {
  if (!c.LoadLines(field)) ClearRich(c);
}

// ---- Radio groups: ItemIndex as a 32-bit integer.

void ClearRadio(ControlAccess& c) { c.SetItemIndex(-1); }

void SaveRadio(ControlAccess& c, std::string& field) { AppendInt32LE(field, c.ItemIndex()); }

void LoadRadio(ControlAccess& c, std::string_view field) {
  if (field.size() < 4) return ClearRadio(c);
  c.SetItemIndex(Int32LEAt(field, 0));
}

// ---- Check boxes: State zero-extended to 32 bits (0, 1, 2).

void ClearCheck(ControlAccess& c) { c.SetState(platform::TCheckBoxState::cbUnchecked); }

void SaveCheck(ControlAccess& c, std::string& field) {
  AppendInt32LE(field, static_cast<std::int32_t>(c.State()));
}

void LoadCheck(ControlAccess& c, std::string_view field) {
  if (field.size() < 4) return ClearCheck(c);
  // The state was written low byte first, so the first byte is enough to restore 0, 1 or 2.
  c.SetState(static_cast<platform::TCheckBoxState>(static_cast<unsigned char>(field[0])));
}

// ---- List boxes: the selected indexes in ascending order, then -1.

void ClearList(ControlAccess& c) {
  const bool multi = c.MultiSelect();
  c.SetMultiSelect(true);
  for (int i = 0; i < c.ItemCount(); ++i) c.SetSelected(i, false);
  c.SetMultiSelect(multi);
  c.SetItemIndex(-1);
}

void SaveList(ControlAccess& c, std::string& field) {
  for (int i = 0; i < c.ItemCount(); ++i) {
    // With items 1 and 3 selected the field becomes 1, 3, -1, which is 12 bytes.
    if (c.Selected(i)) AppendInt32LE(field, i);
  }
  AppendInt32LE(field, -1);
}

void LoadList(ControlAccess& c, std::string_view field) {
  ClearList(c);
  const bool multi = c.MultiSelect();
  c.SetMultiSelect(true);
  for (std::size_t pos = 0;; pos += 4) {
    // pos rises by 4 only after four bytes were found there, so it never passes the size and the
    // unsigned subtraction cannot wrap.
    if (field.size() - pos < 4) {  // the list ends without its terminator
      c.SetMultiSelect(multi);
      return ClearList(c);
    }
    const std::int32_t index = Int32LEAt(field, pos);
    // Any index outside the list ends the loop, not only -1. If the list has become shorter, the
    // selections that still fit are kept, and as the indexes ascend nothing valid follows.
    if (index < 0 || index >= c.ItemCount()) break;
    c.SetSelected(index, true);
  }
  // Several selected items keep multiple selection on.
  if (c.SelCount() <= 1) c.SetMultiSelect(multi);
}

// ---- Images: a three-letter kind, then the graphic's own stream form.

constexpr std::string_view kImageKinds[] = {"bmp", "ico", "emf", "wmf"};

void ClearImage(ControlAccess& c) { c.ClearPicture(); }

void SaveImage(ControlAccess& c, std::string& field) {
  const std::string kind = c.PictureKind();
  if (kind.empty()) return;  // no picture: an empty field, loaded as a cleared image
  // LoadImage splits the field after three characters, so a kind of another length could not be
  // read back.
  if (kind.size() != 3) throw std::runtime_error("unknown graphic class");
  field += kind;
  c.SavePicture(field);
}

void LoadImage(ControlAccess& c, std::string_view field) {
  if (field.size() < 3) return ClearImage(c);
  const std::string_view kind = field.substr(0, 3);
  for (std::string_view known : kImageKinds) {
    if (kind == known) {
      if (!c.LoadPicture(kind, field.substr(3))) ClearImage(c);
      return;
    }
  }
  // An unknown kind leaves the image as it was.
}

}  // namespace

TZDBView::TZDBView(FileSystem* fs) : TZDBItem(fs) {
  // Lookup searches from the last registration to the first. TRichEdit descends from TCustomEdit
  // and must therefore come after it, or rich edits would be stored as plain text.
  RegisterControl("TCustomEdit", 6, ClearText, LoadText, SaveText);
  RegisterControl("TRichEdit", 8, ClearRich, LoadRich, SaveRich);
  RegisterControl("TCustomRadioGroup", 1, ClearRadio, LoadRadio, SaveRadio);
  RegisterControl("TCustomCheckBox", 1, ClearCheck, LoadCheck, SaveCheck);
  RegisterControl("TCustomComboBox", 6, ClearText, LoadText, SaveText);
  RegisterControl("TCustomListBox", 2, ClearList, LoadList, SaveList);
  RegisterControl("TImage", 9, ClearImage, LoadImage, SaveImage);
}

TZDBView::~TZDBView() {
  // The destroy callback captures this and must not outlive the view.
  if (panel_ != nullptr) panel_->UnwatchDestroy(panel_watch_);
}

void TZDBView::RegisterControl(const std::string& class_name, std::uint8_t type_code,
                               TClearHandler clear, TLoadHandler load, TSaveHandler save) {
  // A load never passes an error on: whatever fails clears the control.
  TLoadHandler guarded = [clear, load](ControlAccess& c, std::string_view field) {
    try {
      if (field.empty()) {
        clear(c);
      } else {
        load(c, field);
      }
    } catch (...) {
      try {
        clear(c);
      } catch (...) {
      }
    }
  };
  // The save handler is stored unguarded, so an error in it reaches the caller of StoreFields
  // instead of storing a damaged field.
  registry_.push_back(TRegisteredControl{class_name, type_code, std::move(clear),
                                         std::move(guarded), std::move(save)});
}

void TZDBView::SetFileName(const std::string& value) {
  TZDBItem::SetFileName(value);
  // The structure is checked before any record is read: a foreign file is
  // refused and closed before its items can fail to load.
  if (!CheckStructure()) {
    SetFileName(std::string());
    throw EZDBViewError(kTextMismatch);
  }
  if (FileAssigned() && Count() > 0) First();
}

void TZDBView::SetPanel(ControlAccess* panel) {
  WatchPanel(panel);
  // The fields must exist before the check, which compares them with the description in the store.
  BuildFields();
  if (!CheckStructure()) {
    // The nested call goes no deeper: without a panel CheckStructure returns true. It leaves the
    // view without panel, fields and bindings before the error is raised.
    SetPanel(nullptr);
    throw EZDBViewError(kTextMismatch);
  }
  if (FileAssigned() && Count() > 0) First();
  SetActive(AutoEdit());
}

void TZDBView::WatchPanel(ControlAccess* panel) {
  if (panel_ != nullptr) panel_->UnwatchDestroy(panel_watch_);
  panel_ = panel;
  panel_watch_ = 0;
  if (panel_ != nullptr) {
    panel_watch_ = panel_->WatchDestroy(
        [this](ControlAccess* destroyed) { Notification(destroyed, opRemove); });
  }
}

void TZDBView::Notification(const void* component, TOperation operation) {
  TZDBItem::Notification(component, operation);
  if (operation == opRemove && component != nullptr && component == panel_) {
    // The panel is already being destroyed, so no watch is released here. The bindings go too,
    // because they point to its child controls.
    panel_ = nullptr;
    panel_watch_ = 0;
    ClearFieldList();
    bindings_.clear();
  }
}

void TZDBView::SetActive(bool active) {
  // Recorded even without a panel, so that DoPost and the colour setters find the current state.
  active_ = active;
  if (panel_ == nullptr) return;
  struct Unfreeze {
    ControlAccess* panel;
    ~Unfreeze() { panel->SetUpdatesFrozen(false); }
  };
  panel_->SetUpdatesFrozen(true);
  // The destructor lifts the freeze even when a control throws in the loop.
  Unfreeze unfreeze{panel_};
  for (auto& b : bindings_) {
    b.control->SetColor(active ? active_color_ : inactive_color_);
    b.control->SetReadOnly(!active);
  }
}

void TZDBView::SetActiveColor(TColor c) {
  if (c == active_color_) return;
  active_color_ = c;
  SetActive(active_);
}

void TZDBView::SetInactiveColor(TColor c) {
  if (c == inactive_color_) return;
  inactive_color_ = c;
  SetActive(active_);
}

std::string TZDBView::DescriptorKey(int i) {
  char key[32];
  // Pads to at least four digits: 12 gives "ZF.0012".
  std::snprintf(key, sizeof key, "%s%.4d", kStructurePrefix, i);
  return key;
}

std::string TZDBView::FieldDescriptor(int i) const {
  // A field of type 6 named Edit1 on a TEdit gives the byte 6 followed by ".Edit1.TEdit". A type
  // code must not be 0: AdminAsString cuts at the first NUL, so the descriptor would read back
  // empty and never match.
  std::string d(1, static_cast<char>(Field(i).type_code));
  d += '.';
  d += FieldName(i);
  d += '.';
  d += bindings_[i].control->ClassName();
  return d;
}

bool TZDBView::HasStructure() { return AdminExists(DescriptorKey(0)); }

bool TZDBView::StructureMatches() {
  if (FieldCount() == 0) return false;
  for (int i = 0; i < FieldCount(); ++i) {
    const std::string key = DescriptorKey(i);
    if (!AdminExists(key) || AdminAsString(key) != FieldDescriptor(i)) return false;
  }
  return true;
}

void TZDBView::ClearStructure() { AdminDeletePrefix(kStructurePrefix); }

void TZDBView::WriteStructure() {
  // A read-only store is left alone without a warning, and CheckStructure still accepts it.
  if (ReadOnly()) return;
  // Going from 5 fields to 3 would otherwise leave ZF.0003 and ZF.0004 behind.
  ClearStructure();
  for (int i = 0; i < FieldCount(); ++i) AdminSetString(DescriptorKey(i), FieldDescriptor(i));
}

bool TZDBView::CheckStructure() {
  if (!FileAssigned() || panel_ == nullptr) return true;
  if (!HasStructure()) {
    WriteStructure();
    return true;
  }
  if (StructureMatches()) return true;
  // A different description is fatal only when there are records laid out by it; an empty store
  // simply takes over the panel's fields.
  if (Count() > 0) return false;
  WriteStructure();
  return true;
}

const TRegisteredControl* TZDBView::Lookup(const ControlAccess& control) const {
  // The latest matching registration wins, so a class registered later can override a more general
  // one or replace an earlier entry of the same name.
  for (auto it = registry_.rbegin(); it != registry_.rend(); ++it) {
    if (control.InheritsFrom(it->class_name)) return &*it;
  }
  return nullptr;
}

void TZDBView::BuildFields() {
  ClearFieldList();
  bindings_.clear();
  if (panel_ == nullptr) return;
  // The panel is always a container; its own Tag is not looked at.
  for (ControlAccess* child : panel_->Controls()) Visit(child);
}

void TZDBView::Visit(ControlAccess* control) {
  // An excluded container takes its whole subtree with it.
  if (control->Tag() == exclude_tag_) return;
  if (control->IsWindowed()) {
    const bool is_page_control = control->InheritsFrom("TPageControl");
    const auto children = is_page_control ? control->Pages() : control->Controls();
    // A windowed control with children counts only as a container and never becomes a field
    // itself; one without children is looked up like any other control.
    if (!children.empty()) {
      for (ControlAccess* child : children) Visit(child);
      return;
    }
  }
  const TRegisteredControl* r = Lookup(*control);
  if (r == nullptr) return;
  // Field and binding are added together, which keeps index i the same in both lists.
  AddField(control->Name(), r->type_code);
  bindings_.push_back(TControlInfo{control, r->clear, r->load, r->save});
}

void TZDBView::FocusFirstControl() {
  if (active_ && panel_ != nullptr) panel_->FocusFirstTabStop();
}

void TZDBView::Loaded() {
  if (panel_ == nullptr) return;
  for (auto& b : bindings_) b.control->SetReadOnly(!active_);
}

void TZDBView::DoCancel() {
  // Comes before the file check, so the controls are locked even when no file is assigned.
  if (!AutoEdit()) SetActive(false);
  if (FileAssigned()) TZDBItem::DoCancel();
}

void TZDBView::DeleteItem() {
  if (!FileAssigned()) return;
  if (!AutoEdit()) SetActive(false);
  TZDBItem::DeleteItem();
}

void TZDBView::DoEdit() {
  if (!FileAssigned()) return;
  SetActive(true);
  Refresh();  // drops unsaved changes in the controls
  TZDBItem::DoEdit();
}

void TZDBView::DoInsert() {
  if (!FileAssigned()) return;
  SetActive(true);
  FocusFirstControl();
  TZDBItem::DoInsert();
}

void TZDBView::DoPost() {
  if (!FileAssigned()) return;
  // active_ has to be tested before SetActive(false) resets it; the other way round nothing would
  // be posted unless AutoEdit is on. An inactive view posts nothing.
  if (active_) TZDBItem::DoPost();
  if (!AutoEdit()) SetActive(false);
}

void TZDBView::First() {
  if (FileAssigned()) TZDBItem::First();
}

void TZDBView::Last() {
  if (FileAssigned()) TZDBItem::Last();
}

void TZDBView::Next() {
  if (FileAssigned()) TZDBItem::Next();
}

void TZDBView::Prev() {
  if (FileAssigned()) TZDBItem::Prev();
}

void TZDBView::Refresh() {
  if (FileAssigned()) TZDBItem::Refresh();
}

void TZDBView::ClearFields() {
  TZDBItem::ClearFields();
  for (auto& b : bindings_) b.clear(*b.control);
}

void TZDBView::FetchFields() {
  TZDBItem::FetchFields();
  if (Count() > 0) {
    // The smaller count bounds the loop, so neither list is read past its end should they differ.
    const int n = std::min<int>(FieldCount(), static_cast<int>(bindings_.size()));
    for (int i = 0; i < n; ++i) bindings_[i].load(*bindings_[i].control, Field(i).stream);
  }
  FocusFirstControl();
}

void TZDBView::StoreFields() {
  const int n = std::min<int>(FieldCount(), static_cast<int>(bindings_.size()));
  for (int i = 0; i < n; ++i) {
    std::string& field = Field(i).stream;
    // Without this the appended bytes would pile up behind the previous content.
    field.clear();
    bindings_[i].save(*bindings_[i].control, field);
  }
  // The base class comes last because it needs the streams just filled; if a save handler throws,
  // it is not reached.
  TZDBItem::StoreFields();
}

}  // namespace store
