/*
 * Chooses the data folder, creates it and enters it. EnterDataFolder first notes the start folder
 * in a static string, which StartFolder and ResolveFromStartFolder read later. A folder that
 * cannot be made or entered leaves through Fail as an exception.
 */
#include "app/program_folders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QStandardPaths>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace zylo {

namespace {

std::string& RecordedStartFolder() {
  static std::string folder;
  return folder;
}

std::string CurrentFolder() {
  char buffer[4096];
  return ::getcwd(buffer, sizeof buffer) ? std::string(buffer) : std::string();
}

// Takes its reason from errno, so nothing that may change errno can come between the failing call
// and this one.
[[noreturn]] void Fail(const std::string& what, const std::string& folder) {
  throw std::runtime_error(what + " " + folder + ": " + std::strerror(errno));
}

// mkdir -p with mode 0700 for every level it creates.
void MakeFolders(const std::string& folder) {
  // Starts at 1 to skip a leading slash: "/a/b" makes "/a", then "/a/b".
  for (std::size_t at = 1; at <= folder.size(); ++at) {
    if (at != folder.size() && folder[at] != '/') continue;
    const std::string level = folder.substr(0, at);
    if (::mkdir(level.c_str(), 0700) != 0 && errno != EEXIST) Fail("Cannot create the folder", level);
  }
  // EEXIST is also what a plain file gives, so the final path is checked to be a folder.
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) Fail("Cannot reach the folder", folder);
  if (!S_ISDIR(info.st_mode)) {
    errno = ENOTDIR;
    Fail("Cannot use", folder);
  }
}

}  // namespace

std::string DataFolder() {
  const char* home = std::getenv("ZYLOSRVR_HOME");
  if (home != nullptr && *home != '\0') return home;
  return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation).toStdString() + "/zylosrvr";
}

std::string EnterDataFolder() {
  // Must precede the chdir below; the test keeps the first folder when this runs again.
  if (RecordedStartFolder().empty()) RecordedStartFolder() = CurrentFolder();
  const std::string folder = DataFolder();
  MakeFolders(folder);
  if (::chdir(folder.c_str()) != 0) Fail("Cannot enter the folder", folder);
  MakeFolders(folder + "/faxes");
  return folder;
}

std::string StartFolder() {
  return RecordedStartFolder().empty() ? CurrentFolder() : RecordedStartFolder();
}

std::string ResolveFromStartFolder(const std::string& name) {
  if (name.empty() || name.front() == '/') return name;
  return StartFolder() + "/" + name;
}

}  // namespace zylo
