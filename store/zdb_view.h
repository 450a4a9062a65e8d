// TZDBView: a record item bound to a panel of controls.
//
// Every supported control on the panel is one field, named after the
// control, in the panel's control order (containers are walked, pages of a
// page control in page order; a control whose Tag is ExcludeTag is skipped
// with all it holds). Moving in the file loads the controls; Post stores
// their values. The panel's structure is kept in the file as admin items
// "ZF.0000", "ZF.0001", ... holding "<type code>.<name>.<class name>"; a file
// whose records were written for another panel is refused with
// EZDBViewError "File doesn't match panel". While inactive the bound
// controls show InactiveColor and are read-only; while active (Insert, edit)
// ActiveColor and editable.
//
// Controls are reached through platform::ControlAccess only, so this file
// needs no window system. The panel is not owned; the view forgets it when
// it is destroyed.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/control_access.h"
#include "store/zdb_item.h"

namespace store {

using platform::ControlAccess;
using platform::TColor;

// How one kind of control is cleared, saved into its field and loaded back.
// Load handlers get the field's bytes and must never raise: on any fault
// they clear the control.
using TClearHandler = std::function<void(ControlAccess& control)>;
using TLoadHandler = std::function<void(ControlAccess& control, std::string_view field)>;
using TSaveHandler = std::function<void(ControlAccess& control, std::string& field)>;

struct TRegisteredControl {
  std::string class_name;  // matches this class and its descendants
  std::uint8_t type_code = 0;
  TClearHandler clear;
  TLoadHandler load;
  TSaveHandler save;
};

// One binding: field i's control and the handlers of its registration.
struct TControlInfo {
  ControlAccess* control = nullptr;
  TClearHandler clear;
  TLoadHandler load;
  TSaveHandler save;
};

class TZDBView : public TZDBItem {
 public:
  explicit TZDBView(FileSystem* fs = nullptr);
  ~TZDBView() override;

  // Appends a registration; later registrations take precedence.
  void RegisterControl(const std::string& class_name, std::uint8_t type_code,
                       TClearHandler clear, TLoadHandler load, TSaveHandler save);

  // Writer of FileName: opens the file, checks (or writes) its structure
  // and, when it holds records, loads the first one. A file whose records
  // belong to another panel is closed again (FileName empty) and
  // EZDBViewError "File doesn't match panel" raised.
  void SetFileName(const std::string& value) override;

  // Binds the view to `panel` (nullptr: none): builds the fields, checks the
  // file's structure, loads the first record, sets the active state to
  // AutoEdit. A mismatch drops the panel again (no fields) and raises
  // EZDBViewError "File doesn't match panel".
  void SetPanel(ControlAccess* panel);
  ControlAccess* Panel() const { return panel_; }

  // Colours the bound controls and switches their read-only state; the
  // panel's drawing is frozen meanwhile.
  void SetActive(bool active);
  bool Active() const { return active_; }
  TColor ActiveColor() const { return active_color_; }
  void SetActiveColor(TColor c);
  TColor InactiveColor() const { return inactive_color_; }
  void SetInactiveColor(TColor c);
  std::int32_t ExcludeTag() const { return exclude_tag_; }
  void SetExcludeTag(std::int32_t tag) { exclude_tag_ = tag; }

  // True when no file or no panel is set, the file has no descriptors yet
  // (they are written), its descriptors match the fields, or it holds no
  // records (new descriptors are written). Read-only files get none.
  bool CheckStructure();
  bool HasStructure();
  bool StructureMatches();
  void WriteStructure();
  void ClearStructure();
  // The descriptor of field i: type code, ".", name, ".", class name.
  std::string FieldDescriptor(int i) const;
  // "ZF." and i with at least four digits.
  static std::string DescriptorKey(int i);

  // Rebuilds the field list and bindings from the panel.
  void BuildFields();
  // While active: focuses the panel's first tab stop.
  void FocusFirstControl();
  const std::vector<TControlInfo>& Bindings() const { return bindings_; }

  // After the window that holds the panel was built: applies the read-only
  // state of the active flag to every bound control.
  void Loaded();
  void Notification(const void* component, TOperation operation) override;

  void DoCancel() override;
  void DeleteItem() override;
  void DoEdit() override;
  void DoInsert() override;
  void DoPost() override;
  void First() override;
  void Last() override;
  void Next() override;
  void Prev() override;
  void Refresh() override;
  void ClearFields() override;
  void FetchFields() override;
  void StoreFields() override;

 private:
  void Visit(ControlAccess* control);
  const TRegisteredControl* Lookup(const ControlAccess& control) const;
  void WatchPanel(ControlAccess* panel);

  std::vector<TRegisteredControl> registry_;
  std::vector<TControlInfo> bindings_;
  TColor active_color_ = platform::clWindow;
  TColor inactive_color_ = platform::clSilver;
  bool active_ = false;
  std::int32_t exclude_tag_ = -999;
  ControlAccess* panel_ = nullptr;
  int panel_watch_ = 0;
};

}  // namespace store
