// Buffered file streams for the index files, the private work folder and
// its unique temporary names.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "store/file_system.h"

namespace store {

// An I/O call failed with `code` (a negated I/O code). Thrown by the
// streams below and by the store's own file helpers; the store turns it
// into an EZDBFileError with the text for its operation.
struct IoFailure {
  int code;
};

// Size rule of every copy buffer: `size` limited to 1,024..524,288 bytes.
std::int64_t WorkChunkSize(std::int64_t size);
// Allocates a work buffer of WorkChunkSize(size) bytes, halving the size
// while memory is short; returns the size obtained. Raises std::bad_alloc
// when not even 1,024 bytes can be had.
std::int64_t AllocWorkBuffer(std::vector<char>* buffer, std::int64_t size);

// The process-wide temporary folder setting; empty (the default) means the
// system temporary folder ($TMPDIR, else /tmp).
void SetTempDirectory(const std::string& dir);
std::string TempDirectory();
// True when TempDirectory names an existing folder. Removes a trailing
// slash from the setting (the root keeps its own).
bool TempFolderUsable();
// The folder the work folders are made in: TempDirectory when usable,
// else the system temporary folder.
std::string WorkFolderBase();
// The process's private work folder (mode 0700, created on first use in
// WorkFolderBase, named after the process and locked by it while it runs,
// removed at exit when empty); empty when it cannot be made.
std::string WorkFolder(FileSystem* fs);
// Creates an empty file (mode 0600, exclusively, never through a symlink)
// with a unique name: the first three characters of `prefix` and six random
// ones, in the work folder; returns its full path, or empty on failure.
std::string UniqueTempName(FileSystem* fs, std::string_view prefix);
// `n` random letters and digits.
std::string RandomChars(int n);
// Renames `source` over `target`; when the rename fails, copies the bytes
// and removes `source`. Throws IoFailure when the copy fails.
void MoveOver(FileSystem* fs, const std::string& source,
              const std::string& target);

// A buffered stream over one file for NUL-terminated strings and 32-bit
// little-endian integers, read or written in large blocks.
class TBFStream {
 public:
  // Opens `name` for reading and writing (`create`: made or emptied). A
  // `buf_size` of -1 means the size of the file. Throws IoFailure.
  TBFStream(FileSystem* fs, const std::string& name, bool create,
            std::int64_t buf_size);
  virtual ~TBFStream();
  TBFStream(const TBFStream&) = delete;
  TBFStream& operator=(const TBFStream&) = delete;

  // Reads one key: false at the end of the file, or when no terminator
  // follows within 256 bytes (a key longer than 255 characters).
  bool ReadString(std::string* s);
  bool ReadInteger(std::int32_t* i);
  // Throw IoFailure when writing fails.
  void WriteString(std::string_view s);
  void WriteInteger(std::int32_t i);
  // Writes pending bytes and empties the buffer.
  void Reset();
  void Seek(std::int64_t pos);
  // Writes pending bytes, forces nothing to disk, closes the file.
  void Close();
  int BufferLimit() const { return limit_; }
  const std::string& Name() const { return name_; }

 private:
  bool Refill();
  // Makes room for a record of `n` bytes (writing out a full buffer first)
  // and returns where it goes.
  char* Reserve(std::size_t n);
  void WriteBytes(const void* p, std::size_t n);

  std::string name_;
  std::unique_ptr<File> file_;
  std::vector<char> buffer_;
  int limit_ = 0;
  std::int64_t buffer_pos_ = 0;  // file offset of buffer_[0]
  int cursor_ = 0;
  int available_ = 0;
  bool exhausted_ = false;
  bool dirty_ = false;
};

// A TBFStream on a fresh "ZDT" work file that replaces `target` on Commit.
// Without Commit the work file is removed.
class TTempBFStream : public TBFStream {
 public:
  // Raises EZDBIndexError "Could not create a necessary temporary file".
  TTempBFStream(FileSystem* fs, const std::string& target);
  ~TTempBFStream() override;
  // Writes the rest and moves the file over the target. Throws IoFailure.
  void Commit();

 private:
  FileSystem* fs_;
  std::string target_name_;
  bool committed_ = false;
};

}  // namespace store
