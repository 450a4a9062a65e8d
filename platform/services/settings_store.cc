#include "platform/services/settings_store.h"

#include <sys/stat.h>

#include <QFile>
#include <QLockFile>
#include <QSaveFile>
#include <stdexcept>

#include "platform/services/config_folder.h"
#include "platform/services/settings_text.h"

namespace platform {
namespace {

// How long a write waits for another process's write to finish.
constexpr int kLockWaitMs = 10000;

std::string LockPath() { return ConfigFolder() + "/settings.lock"; }

std::vector<std::string> SplitLevels(std::string_view path) {
  std::vector<std::string> levels;
  size_t at = 0;
  while (at <= path.size()) {
    size_t end = path.find('\\', at);
    if (end == std::string_view::npos) end = path.size();
    if (end > at) levels.emplace_back(path.substr(at, end - at));
    at = end + 1;
  }
  return levels;
}

std::string JoinLevels(const std::vector<std::string>& levels) {
  std::string path;
  for (const std::string& level : levels) {
    if (!path.empty()) path += '\\';
    path += level;
  }
  return path;
}

// Reads the store file into `tree`; a missing file is an empty store.
bool ReadStoreFile(SettingsTree& tree, std::string* error) {
  const QString path = QString::fromStdString(SettingsAccessor::StorePath());
  QFile file(path);
  if (!file.exists()) {
    tree = SettingsTree();
    return true;
  }
  if (!file.open(QIODevice::ReadOnly)) return *error = file.errorString().toStdString(), false;
  const QByteArray text = file.readAll();
  if (file.error() != QFileDevice::NoError) return *error = file.errorString().toStdString(), false;
  std::string why;
  if (!ParseSettingsText(std::string_view(text.constData(), static_cast<size_t>(text.size())), tree, &why))
    return *error = "damaged, " + why, false;
  return true;
}

bool WriteStoreFile(const SettingsTree& tree, std::string* error) {
  QSaveFile file(QString::fromStdString(SettingsAccessor::StorePath()));
  if (!file.open(QIODevice::WriteOnly)) return *error = file.errorString().toStdString(), false;
  if (::fchmod(file.handle(), 0600) != 0) {
    file.cancelWriting();
    return *error = "cannot set the file's mode", false;
  }
  const std::string text = FormatSettingsText(tree);
  if (file.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size()) ||
      !file.commit())
    return *error = file.errorString().toStdString(), false;
  return true;
}

}  // namespace

SettingsAccessor::SettingsAccessor() = default;

std::string SettingsAccessor::StorePath() { return ConfigFolder() + "/settings.txt"; }

void SettingsAccessor::SetRootKey(RegRoot root) {
  root_ = root;
  open_.clear();
}

std::string SettingsAccessor::CurrentPath() const { return JoinLevels(open_); }

void SettingsAccessor::Clear() {
  error_ = SettingsError::kNone;
  error_text_.clear();
}

bool SettingsAccessor::Fail(SettingsError error, std::string text) {
  error_ = error;
  error_text_ = std::move(text);
  return false;
}

bool SettingsAccessor::EnsureLoaded() {
  if (loaded_) return true;
  std::string why;
  if (!ReadStoreFile(tree_, &why)) return Fail(SettingsError::kReadError, StorePath() + ": " + why);
  loaded_ = true;
  return true;
}

const SettingsKey* SettingsAccessor::Resolve(const SettingsTree& tree, const std::vector<std::string>& levels) const {
  const SettingsKey* key = &tree.Root(root_);
  for (size_t i = 0; key && i < levels.size(); ++i) key = key->FindSubkey(levels[i]);
  return key;
}

SettingsKey& SettingsAccessor::Create(SettingsTree& tree, const std::vector<std::string>& levels) const {
  SettingsKey* key = &tree.Root(root_);
  for (const std::string& level : levels) key = &key->OpenOrAddSubkey(level);
  return *key;
}

template <class Change>
bool SettingsAccessor::Modify(Change change) {
  try {
    EnsureConfigFolder();
  } catch (const std::runtime_error& e) {
    return Fail(SettingsError::kWriteError, e.what());
  }
  QLockFile lock(QString::fromStdString(LockPath()));
  if (!lock.tryLock(kLockWaitMs))
    return Fail(SettingsError::kWriteError, StorePath() + ": locked by another process");
  SettingsTree fresh;
  std::string why;
  if (!ReadStoreFile(fresh, &why)) return Fail(SettingsError::kWriteError, StorePath() + ": " + why);
  change(fresh);
  if (!WriteStoreFile(fresh, &why)) return Fail(SettingsError::kWriteError, StorePath() + ": " + why);
  tree_ = std::move(fresh);
  loaded_ = true;
  return true;
}

bool SettingsAccessor::OpenKey(std::string_view path, bool create) {
  Clear();
  std::vector<std::string> levels = path.starts_with('\\') ? std::vector<std::string>() : open_;
  for (std::string& level : SplitLevels(path)) levels.push_back(std::move(level));
  // A damaged store fails here as a read error, or below as a write error.
  const bool loaded = EnsureLoaded();
  if (!loaded && !create) return false;
  if (!loaded || !Resolve(tree_, levels)) {
    if (!create)
      return Fail(SettingsError::kNotFound, "no key " + std::string(RegRootName(root_)) + "\\" + JoinLevels(levels));
    if (!Modify([&](SettingsTree& tree) { Create(tree, levels); })) return false;
  }
  // Keep the levels as first written, which the tree holds.
  const SettingsKey* key = &tree_.Root(root_);
  for (std::string& level : levels) {
    key = key->FindSubkey(level);
    level = key->Name();
  }
  open_ = std::move(levels);
  return true;
}

const RegValue* SettingsAccessor::Find(std::string_view name) {
  Clear();
  if (!EnsureLoaded()) return nullptr;
  const SettingsKey* key = Resolve(tree_, open_);
  const RegValue* found = key ? key->FindValue(name) : nullptr;
  if (!found) Fail(SettingsError::kNotFound, "no value \"" + std::string(name) + "\" in " + CurrentPath());
  return found;
}

bool SettingsAccessor::ValueExists(std::string_view name) { return Find(name) != nullptr; }

bool SettingsAccessor::ReadValue(std::string_view name, RegValue& value) {
  const RegValue* found = Find(name);
  if (found) value = *found;
  return found != nullptr;
}

bool SettingsAccessor::WriteValue(std::string_view name, const RegValue& value) {
  Clear();
  if (!RegValueWellFormed(value))
    return Fail(SettingsError::kBadValue, "the data of \"" + std::string(name) + "\" does not fit its type");
  return Modify([&](SettingsTree& tree) { Create(tree, open_).SetValue(name, value); });
}

}  // namespace platform
