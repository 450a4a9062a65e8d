// The per-user settings store, in place of the registry: one file,
// ConfigFolder()/settings.txt (platform/services/config_folder.h), in the
// text format described in platform/services/settings_text.h, holding the
// four roots. The file is written whole and atomically (a temporary file,
// synced and renamed over it), with mode 0600 in a folder made with 0700;
// every write takes the lock file ConfigFolder()/settings.lock, reads the
// file afresh and changes only what it was asked to, so two processes
// writing at once both keep their changes. A file that cannot be parsed is
// damaged: reading it is a read error, writing into it a write error that
// leaves it as it is; it is never replaced by an empty store. A missing
// file is an empty store.
//
// SettingsAccessor is one use of the store, like a registry accessor: it
// walks keys level by level from a root, reads values and writes them. It
// holds no file open between calls; it reads the file once, on its first
// call, and takes each write's result as its new view. GUI thread only
// (one accessor per operation; accessors share nothing).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/services/settings_tree.h"

namespace platform {

enum class SettingsError {
  kNone,
  kNotFound,    // a key or value that does not exist
  kBadValue,    // a value whose data does not fit its type (RegValueWellFormed)
  kReadError,   // the file cannot be read or is damaged
  kWriteError,  // the file cannot be written, is damaged, or stays locked
};

class SettingsAccessor {
 public:
  // Starts at the root HKEY_CURRENT_USER with no key open.
  SettingsAccessor();

  // The store's file: ConfigFolder() + "/settings.txt".
  static std::string StorePath();

  RegRoot RootKey() const { return root_; }
  // Selects `root` (one of kRegRoots) and closes the open key.
  void SetRootKey(RegRoot root);

  // Opens `path` relative to the open key (the root when none is open, or
  // when `path` begins with a backslash). Backslashes separate levels and
  // empty levels are skipped, so "" stays at the open key. Without `create`
  // a missing level fails with kNotFound; with `create` the missing levels
  // are made (one write of the file). True when every level is open; on
  // failure the open key stays as it was.
  bool OpenKey(std::string_view path, bool create);
  // Back to the root.
  void CloseKey() { open_.clear(); }
  // The open key's levels below the root, joined by backslashes, as first
  // written ("" at the root).
  std::string CurrentPath() const;

  // True when the open key holds a value named `name` ("" names the key's
  // unnamed value); false with kNotFound or kReadError.
  bool ValueExists(std::string_view name);
  // Copies the value named `name` (type and data) into `value`; false
  // (with kNotFound or kReadError) leaves `value` untouched.
  bool ReadValue(std::string_view name, RegValue& value);
  // Stores `value` under `name` in the open key, replacing a value of that
  // name whatever its type (one write of the file). False with kBadValue or
  // kWriteError; the file is then as it was.
  bool WriteValue(std::string_view name, const RegValue& value);

  // The outcome of the last OpenKey, ValueExists, ReadValue or WriteValue
  // (kNone when it succeeded); the text names the file, the key or value
  // and what went wrong, never a value's data.
  SettingsError LastError() const { return error_; }
  const std::string& LastErrorText() const { return error_text_; }

 private:
  void Clear();
  bool Fail(SettingsError error, std::string text);
  // The value named `name` in the open key; nullptr (with the error set)
  // when it or the key is missing or the store cannot be read.
  const RegValue* Find(std::string_view name);
  bool EnsureLoaded();
  // The key at `levels` below the root in `tree`; nullptr when missing.
  const SettingsKey* Resolve(const SettingsTree& tree, const std::vector<std::string>& levels) const;
  // Makes `levels` below the root in `tree` and returns the last.
  SettingsKey& Create(SettingsTree& tree, const std::vector<std::string>& levels) const;
  // Locks the store, reads it afresh, applies `change`, saves it and takes
  // the result as the accessor's view.
  template <class Change>
  bool Modify(Change change);

  RegRoot root_ = RegRoot::HKEY_CURRENT_USER;
  std::vector<std::string> open_;  // the open key's levels below the root
  SettingsTree tree_;
  bool loaded_ = false;
  SettingsError error_ = SettingsError::kNone;
  std::string error_text_;
};

}  // namespace platform
