// The settings store's contents in memory: four roots, each a tree of keys,
// every key holding named, typed values. Key and value names are
// Windows-1252 texts compared without regard to case and kept as first
// written; keys and values keep the order in which they were made. A tree
// is a plain value with no link to a file (platform/services/settings_store.h
// loads and saves it). Not thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

// The roots, numbered as the registry numbers its predefined keys.
enum class RegRoot : std::uint32_t {
  HKEY_CLASSES_ROOT = 0x80000000u,
  HKEY_CURRENT_USER = 0x80000001u,
  HKEY_LOCAL_MACHINE = 0x80000002u,
  HKEY_CURRENT_CONFIG = 0x80000005u,
};
inline constexpr std::array<RegRoot, 4> kRegRoots = {RegRoot::HKEY_CLASSES_ROOT, RegRoot::HKEY_CURRENT_USER,
                                                     RegRoot::HKEY_LOCAL_MACHINE, RegRoot::HKEY_CURRENT_CONFIG};
// "HKEY_CURRENT_USER" for RegRoot::HKEY_CURRENT_USER, and so on.
std::string_view RegRootName(RegRoot root);

// The kinds of value, numbered as the registry's data types.
enum class RegDataType : std::uint32_t { REG_SZ = 1, REG_EXPAND_SZ = 2, REG_BINARY = 3, REG_DWORD = 4 };

// One value: its type and its data bytes; data.size() is the value's size.
// A string's data is its text and a terminating NUL, or empty (size 0); a
// REG_DWORD's data is 4 bytes, least significant first.
struct RegValue {
  RegDataType type = RegDataType::REG_BINARY;
  std::string data;
  bool operator==(const RegValue&) const = default;
};

// A string value (REG_SZ or REG_EXPAND_SZ) holding `text` and its NUL.
RegValue RegStringValue(std::string_view text, RegDataType type = RegDataType::REG_SZ);
// A REG_DWORD value holding `number`.
RegValue RegDwordValue(std::uint32_t number);
// A REG_BINARY value holding `bytes`.
RegValue RegBinaryValue(std::string_view bytes);
// The text of a string value: its data up to the first NUL ("" for size 0).
std::string RegValueText(const RegValue& value);
// The number of a REG_DWORD value (its data must be 4 bytes).
std::uint32_t RegValueDword(const RegValue& value);
// True when `value`'s data has the form its type demands: a string empty
// or ending with NUL, a REG_DWORD of 4 bytes; binary data of any size.
bool RegValueWellFormed(const RegValue& value);

// True when `a` and `b` are the same name without regard to case
// (Windows-1252 letters, accented ones included).
bool SameRegName(std::string_view a, std::string_view b);

class SettingsKey {
 public:
  explicit SettingsKey(std::string name) : name_(std::move(name)) {}
  SettingsKey(const SettingsKey& other);  // a deep copy
  SettingsKey& operator=(const SettingsKey& other);
  SettingsKey(SettingsKey&&) noexcept = default;
  SettingsKey& operator=(SettingsKey&&) noexcept = default;

  const std::string& Name() const { return name_; }

  // The subkey named `name`, or nullptr. The key owns its subkeys.
  SettingsKey* FindSubkey(std::string_view name);
  const SettingsKey* FindSubkey(std::string_view name) const;
  // The subkey named `name`, made (as the last subkey) when missing.
  SettingsKey& OpenOrAddSubkey(std::string_view name);
  const std::vector<std::unique_ptr<SettingsKey>>& Subkeys() const { return subkeys_; }

  // The value named `name`, or nullptr.
  const RegValue* FindValue(std::string_view name) const;
  // Replaces the data and type of the value named `name` (its name keeps
  // the case first written), or adds it as the last value.
  void SetValue(std::string_view name, RegValue value);
  const std::vector<std::pair<std::string, RegValue>>& Values() const { return values_; }

 private:
  std::string name_;
  // Few entries per key: linear searches keep the order of making.
  std::vector<std::unique_ptr<SettingsKey>> subkeys_;
  std::vector<std::pair<std::string, RegValue>> values_;
};

class SettingsTree {
 public:
  SettingsTree();
  // The root key of `root`, which must be one of kRegRoots (its name is the
  // root's name).
  SettingsKey& Root(RegRoot root);
  const SettingsKey& Root(RegRoot root) const;

 private:
  std::array<SettingsKey, 4> roots_;  // in the order of kRegRoots
};

}  // namespace platform
