// A second process on the settings store, for the tests: the store in
// FOLDER, the key PATH below HKEY_CURRENT_USER.
//   settings_peer FOLDER write PATH NAME TEXT   writes a REG_SZ value
//   settings_peer FOLDER read PATH NAME         prints the text of a value
//   settings_peer FOLDER burst PATH PREFIX N    writes PREFIX0 .. PREFIX<N-1>,
//                                               each one write of its own
// Exit status 0 on success, 1 when the key or value is missing, 2 on a read
// or write error (its text on standard error).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/services/config_folder.h"
#include "platform/services/settings_store.h"

namespace {

int Status(const platform::SettingsAccessor& reg) {
  std::fprintf(stderr, "%s\n", reg.LastErrorText().c_str());
  return reg.LastError() == platform::SettingsError::kNotFound ? 1 : 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: settings_peer FOLDER write|read|burst PATH ...\n");
    return 2;
  }
  platform::SetConfigFolder(argv[1]);
  const std::string op = argv[2];
  platform::SettingsAccessor reg;
  const bool write = op != "read";
  if (!reg.OpenKey(argv[3], write)) return Status(reg);
  if (op == "write" && argc == 6) {
    if (!reg.WriteValue(argv[4], platform::RegStringValue(argv[5]))) return Status(reg);
    return 0;
  }
  if (op == "read" && argc == 5) {
    platform::RegValue value;
    if (!reg.ReadValue(argv[4], value)) return Status(reg);
    std::printf("%s", platform::RegValueText(value).c_str());
    return 0;
  }
  if (op == "burst" && argc == 6) {
    const int n = std::atoi(argv[5]);
    for (int i = 0; i < n; ++i) {
      platform::SettingsAccessor one;
      const std::string name = argv[4] + std::to_string(i);
      if (!one.OpenKey(argv[3], true) || !one.WriteValue(name, platform::RegStringValue(name))) return Status(one);
    }
    return 0;
  }
  std::fprintf(stderr, "settings_peer: bad arguments\n");
  return 2;
}
