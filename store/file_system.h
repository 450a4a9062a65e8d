// The small file interface the record store does all its I/O through, so
// tests can inject faults (short writes, a full disk, a failing rename).
// Every call returns 0 on success or a negated I/O code (platform/base/
// io_error.h): -2 file not found, -3 folder missing, -5 access denied,
// -101 disk full, -160 short or failed write, ...
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace store {

// An open file. Positions are absolute byte offsets; there is no implicit
// file position.
class File {
 public:
  virtual ~File() = default;
  // Reads up to `n` bytes at `pos` into `buf`; `*got` receives the number
  // read (fewer only at the end of the file).
  virtual int ReadAt(std::int64_t pos, void* buf, std::size_t n,
                     std::size_t* got) = 0;
  // Writes all `n` bytes at `pos`; a write that writes fewer is an error.
  virtual int WriteAt(std::int64_t pos, const void* buf, std::size_t n) = 0;
  // Current size of the file in bytes, or a negative code.
  virtual std::int64_t Size() = 0;
  // Forces the file's data to stable storage.
  virtual int Sync() = 0;
  // Closes the file; further calls fail. The destructor closes silently.
  virtual int Close() = 0;
};

struct FileInfo {
  bool exists = false;
  bool writable = true;          // the owner may write (no read-only attribute)
  std::int64_t size = 0;
  std::int64_t mtime_ns = 0;     // last write, nanoseconds since the epoch
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  unsigned mode = 0;             // permission bits
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // Opens an existing file for reading (`write` false) or reading and
  // writing. Symbolic links are followed only for reading.
  virtual int Open(const std::string& path, bool write,
                   std::unique_ptr<File>* file) = 0;
  // Creates a new file that must not exist yet (no symlink followed), with
  // permission bits `mode` (before the umask).
  virtual int CreateNew(const std::string& path, unsigned mode,
                        std::unique_ptr<File>* file) = 0;
  // Creates (owner only, mode 0600) or empties a file for writing.
  virtual int CreateOrTruncate(const std::string& path,
                               std::unique_ptr<File>* file) = 0;
  // Renames `from` to `to`, replacing `to` atomically.
  virtual int Rename(const std::string& from, const std::string& to) = 0;
  virtual int Remove(const std::string& path) = 0;
  // Forces the entries of folder `dir` to stable storage.
  virtual int SyncDir(const std::string& dir) = 0;
  // Fills `info`; a missing file gives exists = false and result 0.
  virtual int Stat(const std::string& path, FileInfo* info) = 0;
  // Sets the permission bits of an existing file.
  virtual int Chmod(const std::string& path, unsigned mode) = 0;
  // Creates a folder with mode 0700 and a unique name from `prefix`
  // (prefix + six random characters); `*path` receives its name.
  virtual int MakePrivateDir(const std::string& prefix, std::string* path) = 0;
  virtual int RemoveDir(const std::string& path) = 0;
};

// The process's real file system (POSIX calls). Never null; lives for the
// whole process.
FileSystem* DefaultFileSystem();

}  // namespace store
