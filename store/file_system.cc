/*
 * Implements the store's file interface on POSIX calls, turning failures into negative I/O codes
 * while errno still holds the cause. The calls that open a file hand their descriptor to Wrap,
 * which puts it in a PosixFile that owns it from then on. PosixFileSystem has no state of its own,
 * so one shared instance can serve every caller.
 */
#include "store/file_system.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/base/io_error.h"
#include "platform/base/posix_file.h"

namespace store {

namespace {

int Code(const std::string& path) {
  return platform::IoErrorForPath(errno, path);
}

class PosixFile : public File {
 public:
  explicit PosixFile(int fd) : fd_(fd) {}
  ~PosixFile() override {
    if (fd_ >= 0) ::close(fd_);
  }

  int ReadAt(std::int64_t pos, void* buf, std::size_t n,
             std::size_t* got) override {
    return platform::ReadFullyAt(fd_, pos, buf, n, got);
  }

  // pwrite may take fewer bytes than asked, so the loop goes on from where it stopped: if 6 of 10
  // bytes are taken at pos, the next call writes the other 4 at pos + 6.
  int WriteAt(std::int64_t pos, const void* buf, std::size_t n) override {
    std::size_t done = 0;
    while (done < n) {
      const ssize_t w =
          ::pwrite(fd_, static_cast<const char*>(buf) + done, n - done,
                   pos + static_cast<std::int64_t>(done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return platform::IoErrorFromErrno(errno);
      }
      // Counted as an error, since repeating a write that makes no progress might never end.
      if (w == 0) return platform::kIoDeviceWriteError;
      done += static_cast<std::size_t>(w);
    }
    return 0;
  }

  std::int64_t Size() override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return platform::IoErrorFromErrno(errno);
    return st.st_size;
  }

  int Sync() override {
    return ::fsync(fd_) == 0 ? 0 : platform::IoErrorFromErrno(errno);
  }

  int Close() override {
    const int fd = fd_;
    // Cleared first, so neither a second Close nor the destructor closes the same number again,
    // which may by then belong to another file.
    fd_ = -1;
    if (fd < 0) return platform::kIoFileNotOpen;
    return ::close(fd) == 0 ? 0 : platform::IoErrorFromErrno(errno);
  }

 private:
  int fd_;
};

int Wrap(int fd, const std::string& path, std::unique_ptr<File>* file) {
  if (fd < 0) return Code(path);
  *file = std::make_unique<PosixFile>(fd);
  return 0;
}

class PosixFileSystem : public FileSystem {
 public:
  int Open(const std::string& path, bool write,
           std::unique_ptr<File>* file) override {
    const int flags = write ? (O_RDWR | O_NOFOLLOW) : O_RDONLY;
    return Wrap(::open(path.c_str(), flags | O_CLOEXEC), path, file);
  }

  int CreateNew(const std::string& path, unsigned mode,
                std::unique_ptr<File>* file) override {
    return Wrap(::open(path.c_str(),
                       O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                       static_cast<mode_t>(mode)),
                path, file);
  }

  int CreateOrTruncate(const std::string& path,
                       std::unique_ptr<File>* file) override {
    // The mode applies only to a file created here; an existing one is emptied and keeps its
    // permission bits.
    return Wrap(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC,
                       0600),
                path, file);
  }

  int Rename(const std::string& from, const std::string& to) override {
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : Code(to);
  }

  int Remove(const std::string& path) override {
    return ::unlink(path.c_str()) == 0 ? 0 : Code(path);
  }

  int SyncDir(const std::string& dir) override {
    const int fd = ::open(dir.empty() ? "." : dir.c_str(),
                          O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return Code(dir);
    // The result is worked out before the descriptor is closed, because close could overwrite
    // errno.
    const int rc = ::fsync(fd) == 0 ? 0 : platform::IoErrorFromErrno(errno);
    ::close(fd);
    return rc;
  }

  int Stat(const std::string& path, FileInfo* info) override {
    struct stat st;
    *info = FileInfo{};
    if (::stat(path.c_str(), &st) != 0) {
      // A missing path, or one that runs through a plain file, counts as absent and not as a
      // failure; info was reset above, so exists is false.
      return errno == ENOENT || errno == ENOTDIR ? 0 : Code(path);
    }
    info->exists = true;
    info->writable = (st.st_mode & S_IWUSR) != 0;
    info->size = st.st_size;
    // Widened to 64 bits before multiplying; 1 second and 500 nanoseconds give 1000000500.
    info->mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 +
                     st.st_mtim.tv_nsec;
    info->device = st.st_dev;
    info->inode = st.st_ino;
    info->mode = st.st_mode & 07777;
    return 0;
  }

  int Chmod(const std::string& path, unsigned mode) override {
    return ::chmod(path.c_str(), static_cast<mode_t>(mode)) == 0 ? 0
                                                                 : Code(path);
  }

  int MakePrivateDir(const std::string& prefix, std::string* path) override {
    std::string templ = prefix + "XXXXXX";
    // mkdtemp replaces the six X characters in place, so it needs a writable copy; *path is left
    // alone on failure.
    if (::mkdtemp(templ.data()) == nullptr) return Code(prefix);
    *path = templ;
    return 0;
  }

  int RemoveDir(const std::string& path) override {
    return ::rmdir(path.c_str()) == 0 ? 0 : Code(path);
  }
};

}  // namespace

FileSystem* DefaultFileSystem() {
  static PosixFileSystem fs;
  return &fs;
}

}  // namespace store
