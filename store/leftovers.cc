#include "store/leftovers.h"

#include <cerrno>
#include <climits>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "store/bfstream.h"

namespace store {

namespace {

constexpr std::string_view kWorkFolderHead = "zdb-";
constexpr std::string_view kHiddenTempTail = ".ZDD";
constexpr int kRandomChars = 6;

// "PID-RANDOM" of the writing process, as `tag` holds it exactly, or 0 when
// `tag` is no such thing.
pid_t WriterOf(std::string_view tag) {
  const std::size_t dash = tag.find('-');
  if (dash == 0 || dash == std::string_view::npos || dash > 10 ||
      tag.size() != dash + 1 + kRandomChars) {
    return 0;
  }
  long long pid = 0;
  for (std::size_t i = 0; i < dash; ++i) {
    if (tag[i] < '0' || tag[i] > '9') return 0;
    pid = pid * 10 + (tag[i] - '0');
  }
  return pid > 0 && pid <= INT_MAX ? static_cast<pid_t>(pid) : 0;
}

// Whether process `pid` still runs (or is ours); a process of another user
// counts as running.
bool Runs(pid_t pid) {
  return pid == ::getpid() || ::kill(pid, 0) == 0 || errno == EPERM;
}

// The names in folder `dir` but "." and ".."; none when it cannot be read.
std::vector<std::string> NamesIn(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return names;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(d);
  return names;
}

std::string Slashed(const std::string& folder) {
  return folder == "/" ? folder : folder + "/";
}

}  // namespace

std::string HiddenContainerTemp(const std::string& folder,
                                const std::string& name) {
  return Slashed(folder) + "." + name + "." + std::to_string(::getpid()) +
         "-" + RandomChars(kRandomChars) + std::string(kHiddenTempTail);
}

void RemoveDeadWritersTemps(const std::string& folder,
                            const std::string& name) {
  const std::string head = "." + name + ".";
  for (const std::string& entry : NamesIn(folder)) {
    const std::string_view n = entry;
    if (n.size() <= head.size() + kHiddenTempTail.size() ||
        n.substr(0, head.size()) != head ||
        n.substr(n.size() - kHiddenTempTail.size()) != kHiddenTempTail) {
      continue;
    }
    const pid_t writer = WriterOf(n.substr(
        head.size(), n.size() - head.size() - kHiddenTempTail.size()));
    if (writer == 0 || Runs(writer)) continue;
    const std::string path = Slashed(folder) + entry;
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      ::unlink(path.c_str());
    }
  }
}

std::string WorkFolderPrefix(const std::string& base) {
  return Slashed(base) + std::string(kWorkFolderHead) +
         std::to_string(::getpid()) + "-";
}

void HoldWorkFolder(const std::string& path) {
  const int fd =
      ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  // The descriptor is never closed: the lock lasts as long as the process.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) ::close(fd);
}

void RemoveOrphanedWorkFolders(const std::string& base) {
  for (const std::string& entry : NamesIn(base)) {
    const std::string_view n = entry;
    if (n.substr(0, kWorkFolderHead.size()) != kWorkFolderHead) continue;
    const pid_t owner = WriterOf(n.substr(kWorkFolderHead.size()));
    if (owner == 0 || Runs(owner)) continue;
    const std::string path = Slashed(base) + entry;
    const int fd =
        ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st;
    if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      // The work files are plain files; anything else keeps the folder.
      for (const std::string& file : NamesIn(path)) {
        ::unlinkat(fd, file.c_str(), 0);
      }
      ::rmdir(path.c_str());
    }
    ::close(fd);
  }
}

}  // namespace store
