// A File that serves small forward reads from a read-ahead buffer: the
// store reads one item at a time, and a walk over items stored one after
// the other would otherwise cost a system call per item.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "store/file_system.h"

namespace store {

class ReadAheadFile : public File {
 public:
  // Takes ownership of `file`, which must be written only through this
  // object while it lives (writes pass straight through and drop the
  // buffered bytes they overlap, so reads always see the file's bytes).
  // `capacity` is the read-ahead size in bytes.
  explicit ReadAheadFile(std::unique_ptr<File> file,
                         std::size_t capacity = 65536);

  // As File::ReadAt. A read that starts at or shortly after the end of the
  // previous one fills the buffer from `pos` on; any other read goes to
  // the file as it stands, so random lookups read no more than asked.
  int ReadAt(std::int64_t pos, void* buf, std::size_t n,
             std::size_t* got) override;
  int WriteAt(std::int64_t pos, const void* buf, std::size_t n) override;
  std::int64_t Size() override { return file_->Size(); }
  int Sync() override { return file_->Sync(); }
  // Closes the file and empties the buffer.
  int Close() override;

 private:
  std::unique_ptr<File> file_;
  std::vector<char> buffer_;
  std::int64_t start_ = 0;      // file offset of buffer_[0]
  std::size_t filled_ = 0;      // bytes of buffer_ that hold file bytes
  std::int64_t last_end_ = -1;  // end of the previous read
};

}  // namespace store
