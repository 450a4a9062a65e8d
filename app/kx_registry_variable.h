// TKxRegistryVariable: a non-visual component standing for one named value
// in the settings store (platform/services/settings_store.h), exchanged as
// a Variant (app/variant_value.h). The value lives at
//   root \ RegSubKey \ RegCompanyName \ RegApplicationName \ RegStoreName,
// value RegVariableName; each level is opened below the one before it, an
// empty level stays where it is, and a level holding backslashes opens
// several keys. No key is held between calls: every operation makes its
// own accessor and lets it go before it returns.
//
// Failures never reach the caller as a result or an exception: a read or
// write error calls OnReadError / OnWriteError when assigned, otherwise it
// shows a modal error box (platform/ui/dialogs.h's MessageDlg, error icon,
// OK) with kReadErrorText / kWriteErrorText. Callers that must not see the
// box ask ValueExists first.
//
// Created with its owner window, the instance puts its OwnerCloseHandler
// in front of the window's OnClose (assign the window's own OnClose before
// creating the instances); when the window closes, each instance stores
// its three name levels in the key "Kexmoor Labs\KxRegistryVariable"
// below HKEY_CURRENT_USER\RegSubKey, the instance created last writing
// last. GUI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/variant_value.h"
#include "platform/core/component.h"
#include "platform/services/settings_tree.h"
#include "platform/ui/forms.h"

namespace platform {
class SettingsAccessor;
}

namespace zylo {

// The root, one byte; any other value selects HKEY_CURRENT_USER.
enum class TVarRegistryKeys : std::uint8_t {
  rk_HKEY_CLASSES_ROOT = 0,
  rk_HKEY_CURRENT_USER = 1,
  rk_HKEY_LOCAL_MACHINE = 2,
  rk_HKEY_CURRRENT_CONFIG = 3,
};

// The type in which the value is read and written, one byte; a value
// outside 0-7 makes every read and write an error.
//   type          variant kind  stored as                    accepted when reading
//   regBool       bool          REG_DWORD 1 or 0             REG_DWORD, true when not 0
//   regCurrency   Currency      REG_BINARY, 8 bytes: int64   REG_BINARY of exactly 8 bytes
//   regDate,      DateTime      REG_BINARY, 8 bytes: the     REG_BINARY of exactly 8 bytes
//   regDateTime,                OLE date as an IEEE double
//   regTime                     (the whole value, for all three)
//   regFloat      double        REG_BINARY, 8 bytes: double  REG_BINARY of exactly 8 bytes
//   regInteger    int32         REG_DWORD                    REG_DWORD
//   regString     text          REG_SZ, text and NUL         REG_SZ or REG_EXPAND_SZ (not
//                                                            expanded); size 0 gives ""
// Numbers are stored least significant byte first.
enum class TVarRegistryTypes : std::uint8_t {
  regBool = 0,
  regCurrency = 1,
  regDate = 2,
  regDateTime = 3,
  regTime = 4,
  regFloat = 5,
  regInteger = 6,
  regString = 7,
};

class TKxRegistryVariable;
using TKxRegistryEvent = std::function<void(TKxRegistryVariable* sender)>;

// The error boxes' texts.
inline constexpr std::string_view kReadErrorText =
    "Some Error Occurred Retrieving the Data\nfrom the registry.Values are not restored";
inline constexpr std::string_view kWriteErrorText = "Some Error Occurred Saving the Data\nto the registry.Variable is not Saved";

class TKxRegistryVariable : public platform::TComponent {
 public:
  // Joins `owner` (which frees it), sets the defaults (RegBaseKey
  // rk_HKEY_CURRENT_USER, RegSubKey "Software", RegVariableType regString,
  // the other names empty) and hooks the owner's close notification. With
  // no owner nothing is hooked and the caller frees the instance.
  explicit TKxRegistryVariable(platform::TForm* owner);
  // An instance freed before its window leaves the window's close chain:
  // its link then passes the close on to the handler it had displaced.
  ~TKxRegistryVariable() override;

  // Properties; a setter stores the value and does nothing else.
  TVarRegistryKeys RegBaseKey() const { return base_key_; }
  void SetRegBaseKey(TVarRegistryKeys key) { base_key_ = key; }
  const std::string& RegSubKey() const { return sub_key_; }
  void SetRegSubKey(std::string_view name) { sub_key_ = name; }
  const std::string& RegCompanyName() const { return company_name_; }
  void SetRegCompanyName(std::string_view name) { company_name_ = name; }
  const std::string& RegApplicationName() const { return application_name_; }
  void SetRegApplicationName(std::string_view name) { application_name_ = name; }
  const std::string& RegStoreName() const { return store_name_; }
  void SetRegStoreName(std::string_view name) { store_name_ = name; }
  const std::string& RegVariableName() const { return variable_name_; }
  void SetRegVariableName(std::string_view name) { variable_name_ = name; }
  TVarRegistryTypes RegVariableType() const { return variable_type_; }
  void SetRegVariableType(TVarRegistryTypes type) { variable_type_ = type; }

  // Replace the error boxes when assigned; called with this instance.
  TKxRegistryEvent OnReadError;
  TKxRegistryEvent OnWriteError;
  // Declared for the window definitions only: nothing deletes, so neither
  // is ever called.
  TKxRegistryEvent OnDeleteError;
  TKxRegistryEvent OnDeleteVariableNotFound;

  // True when every level of the key path exists (nothing is made) and the
  // last key holds RegVariableName. Never reports anything.
  bool ValueExists();
  // Reads the value as RegVariableType into `value`. A missing key or
  // value, a stored type or size the type table does not accept, a store
  // that cannot be read, or a RegVariableType outside 0-7 is a read error;
  // `value` is then untouched.
  void ReadValue(Variant& value);
  // Makes the missing keys of the path, converts `value` to RegVariableType
  // and writes it. A key that cannot be made, a value that does not convert
  // (nothing is written then), a store that cannot be written, or a
  // RegVariableType outside 0-7 is a write error.
  void WriteValue(const Variant& value);

  // The value as it is stored, for a setting kept in a form of its own (the
  // protected password): its type and data bytes at the component's path.
  // A missing key or value or an unreadable store is a read error (false,
  // `value` untouched); true when read.
  bool ReadRegValue(platform::RegValue& value);
  // Makes the missing keys and writes `value` as it is; false after a write
  // error (a key that cannot be made, data that does not fit its type, a
  // store that cannot be written).
  bool WriteRegValue(const platform::RegValue& value);
  // Reports a read / write error as the component's operations do, for a
  // caller whose own step after ReadRegValue / before WriteRegValue failed.
  void ReportReadError();
  void ReportWriteError();

  // The handler in the owner's close chain: sets `action` to caFree, calls
  // the handler it displaced with the same `action`, and when `action` is
  // then caHide or caFree stores RegCompanyName, RegApplicationName and
  // RegStoreName as "RegCompanyNameString", "RegAppNameString" and
  // "RegStoreNameString" in HKEY_CURRENT_USER\RegSubKey\Kexmoor Labs\KxRegistryVariable
  // (made when missing). Failures there are ignored.
  void OwnerCloseHandler(platform::TControl* sender, platform::TCloseAction& action);

 private:
  // The owner's close chain holds this link, so it outlives the instance.
  struct CloseLink {
    TKxRegistryVariable* self;
    platform::TCloseEvent previous;  // the handler displaced, or empty
  };

  // Selects the root and opens the four levels, making them when `create`;
  // false at the first level that fails.
  bool OpenChain(platform::SettingsAccessor& reg, bool create) const;

  TVarRegistryKeys base_key_ = TVarRegistryKeys::rk_HKEY_CURRENT_USER;
  std::string sub_key_ = "Software";
  std::string company_name_;
  std::string application_name_;
  std::string store_name_;
  std::string variable_name_;
  TVarRegistryTypes variable_type_ = TVarRegistryTypes::regString;
  std::shared_ptr<CloseLink> close_link_;
};

}  // namespace zylo
