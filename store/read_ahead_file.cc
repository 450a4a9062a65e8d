/*
 * Answers a read from the buffer when it holds the whole range, refills it when reads move
 * forward, and otherwise asks the wrapped file directly. Each read updates last_end_, which
 * decides whether the next counts as forward.
 */
#include "store/read_ahead_file.h"

#include <cstring>
#include <utility>

namespace store {

ReadAheadFile::ReadAheadFile(std::unique_ptr<File> file, std::size_t capacity)
    : file_(std::move(file)), buffer_(capacity) {}

int ReadAheadFile::ReadAt(std::int64_t pos, void* buf, std::size_t n,
                          std::size_t* got) {
  const std::int64_t end = pos + static_cast<std::int64_t>(n);
  const std::int64_t gap = pos - last_end_;
  // With the default 65536 bytes, a gap of up to 16384 still counts as forward; a backward step
  // does not.
  const bool forward = last_end_ >= 0 && gap >= 0 &&
                       gap <= static_cast<std::int64_t>(buffer_.size() / 4);
  last_end_ = end;
  if (pos >= start_ && end <= start_ + static_cast<std::int64_t>(filled_)) {
    std::memcpy(buf, buffer_.data() + (pos - start_), n);
    *got = n;
    return 0;
  }
  if (!forward || n > buffer_.size() / 2) return file_->ReadAt(pos, buf, n, got);
  // Emptied first because a failed read may leave the buffer half overwritten; the request is then
  // retried directly at its own size.
  filled_ = 0;
  std::size_t read = 0;
  const int rc = file_->ReadAt(pos, buffer_.data(), buffer_.size(), &read);
  if (rc != 0) return file_->ReadAt(pos, buf, n, got);
  start_ = pos;
  filled_ = read;
  *got = n < read ? n : read;
  std::memcpy(buf, buffer_.data(), *got);
  return 0;
}

int ReadAheadFile::WriteAt(std::int64_t pos, const void* buf, std::size_t n) {
  // Dropped whatever the outcome: a failed write may have changed part of
  // the range.
  if (pos < start_ + static_cast<std::int64_t>(filled_) &&
      pos + static_cast<std::int64_t>(n) > start_) {
    filled_ = 0;
  }
  return file_->WriteAt(pos, buf, n);
}

int ReadAheadFile::Close() {
  filled_ = 0;
  last_end_ = -1;
  return file_->Close();
}

}  // namespace store
