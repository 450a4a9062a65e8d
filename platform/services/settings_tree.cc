#include "platform/services/settings_tree.h"

#include <algorithm>

namespace platform {
namespace {

// The capital of a Windows-1252 letter; other bytes stay as they are.
unsigned char UpperWindows1252(unsigned char c) {
  if (c >= 'a' && c <= 'z') return static_cast<unsigned char>(c - 0x20);
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<unsigned char>(c - 0x20);  // a grave .. thorn
  switch (c) {
    case 0x9A: return 0x8A;  // s caron
    case 0x9C: return 0x8C;  // oe
    case 0x9E: return 0x8E;  // z caron
    case 0xFF: return 0x9F;  // y diaeresis
    default: return c;
  }
}

size_t RootIndex(RegRoot root) {
  return static_cast<size_t>(std::find(kRegRoots.begin(), kRegRoots.end(), root) - kRegRoots.begin());
}

}  // namespace

std::string_view RegRootName(RegRoot root) {
  switch (root) {
    case RegRoot::HKEY_CLASSES_ROOT: return "HKEY_CLASSES_ROOT";
    case RegRoot::HKEY_CURRENT_USER: return "HKEY_CURRENT_USER";
    case RegRoot::HKEY_LOCAL_MACHINE: return "HKEY_LOCAL_MACHINE";
    case RegRoot::HKEY_CURRENT_CONFIG: return "HKEY_CURRENT_CONFIG";
  }
  return "";
}

RegValue RegStringValue(std::string_view text, RegDataType type) {
  RegValue v{type, std::string(text)};
  v.data.push_back('\0');
  return v;
}

RegValue RegDwordValue(std::uint32_t number) {
  RegValue v{RegDataType::REG_DWORD, std::string(4, '\0')};
  for (int i = 0; i < 4; ++i) v.data[static_cast<size_t>(i)] = static_cast<char>((number >> (8 * i)) & 0xFF);
  return v;
}

RegValue RegBinaryValue(std::string_view bytes) { return RegValue{RegDataType::REG_BINARY, std::string(bytes)}; }

std::string RegValueText(const RegValue& value) { return value.data.substr(0, value.data.find('\0')); }

std::uint32_t RegValueDword(const RegValue& value) {
  std::uint32_t n = 0;
  for (int i = 3; i >= 0; --i) n = (n << 8) | static_cast<unsigned char>(value.data[static_cast<size_t>(i)]);
  return n;
}

bool RegValueWellFormed(const RegValue& value) {
  switch (value.type) {
    case RegDataType::REG_SZ:
    case RegDataType::REG_EXPAND_SZ: return value.data.empty() || value.data.back() == '\0';
    case RegDataType::REG_DWORD: return value.data.size() == 4;
    case RegDataType::REG_BINARY: return true;
  }
  return false;
}

bool SameRegName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return UpperWindows1252(static_cast<unsigned char>(x)) == UpperWindows1252(static_cast<unsigned char>(y));
         });
}

// --- SettingsKey -------------------------------------------------------------

SettingsKey::SettingsKey(const SettingsKey& other) : name_(other.name_), values_(other.values_) {
  for (const auto& sub : other.subkeys_) subkeys_.push_back(std::make_unique<SettingsKey>(*sub));
}

SettingsKey& SettingsKey::operator=(const SettingsKey& other) {
  if (this != &other) {
    SettingsKey copy(other);
    name_ = std::move(copy.name_);
    subkeys_ = std::move(copy.subkeys_);
    values_ = std::move(copy.values_);
  }
  return *this;
}

SettingsKey* SettingsKey::FindSubkey(std::string_view name) {
  for (auto& sub : subkeys_)
    if (SameRegName(sub->name_, name)) return sub.get();
  return nullptr;
}

const SettingsKey* SettingsKey::FindSubkey(std::string_view name) const {
  return const_cast<SettingsKey*>(this)->FindSubkey(name);
}

SettingsKey& SettingsKey::OpenOrAddSubkey(std::string_view name) {
  if (SettingsKey* found = FindSubkey(name)) return *found;
  subkeys_.push_back(std::make_unique<SettingsKey>(std::string(name)));
  return *subkeys_.back();
}

const RegValue* SettingsKey::FindValue(std::string_view name) const {
  for (const auto& [n, v] : values_)
    if (SameRegName(n, name)) return &v;
  return nullptr;
}

void SettingsKey::SetValue(std::string_view name, RegValue value) {
  for (auto& [n, v] : values_) {
    if (SameRegName(n, name)) {
      v = std::move(value);
      return;
    }
  }
  values_.emplace_back(std::string(name), std::move(value));
}

// --- SettingsTree ------------------------------------------------------------

SettingsTree::SettingsTree()
    : roots_{SettingsKey(std::string(RegRootName(kRegRoots[0]))), SettingsKey(std::string(RegRootName(kRegRoots[1]))),
             SettingsKey(std::string(RegRootName(kRegRoots[2]))), SettingsKey(std::string(RegRootName(kRegRoots[3])))} {}

SettingsKey& SettingsTree::Root(RegRoot root) { return roots_[RootIndex(root)]; }
const SettingsKey& SettingsTree::Root(RegRoot root) const { return roots_[RootIndex(root)]; }

}  // namespace platform
