#include "platform/services/config_folder.h"

#include <sys/stat.h>

#include <QStandardPaths>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace platform {

namespace {
std::string& OverridePath() {
  static std::string path;
  return path;
}
}  // namespace

std::string ConfigFolder() {
  if (!OverridePath().empty()) return OverridePath();
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation).toStdString() + "/zylosrvr";
}

std::string EnsureConfigFolder() {
  const std::string folder = ConfigFolder();
  // mkdir -p, each missing level with 0700 (an existing level keeps its mode).
  for (std::size_t at = 1; at <= folder.size(); ++at) {
    if (at != folder.size() && folder[at] != '/') continue;
    const std::string level = folder.substr(0, at);
    if (::mkdir(level.c_str(), 0700) != 0 && errno != EEXIST) {
      throw std::runtime_error("Cannot create the folder " + level + ": " + std::strerror(errno));
    }
  }
  return folder;
}

void SetConfigFolder(const std::string& path) { OverridePath() = path; }

}  // namespace platform
