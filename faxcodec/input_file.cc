/*
 * Reads a fax file through a POSIX descriptor and reports failures as negated I/O codes. Open has
 * to succeed first; the reads and Seek then share its descriptor and file position, and the
 * destructor closes it.
 */
#include "faxcodec/input_file.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include "platform/base/io_error.h"
#include "platform/base/posix_file.h"

namespace faxcodec {

std::string NativeFaxPath(const std::string& name) {
  std::string path = name;
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

InputFile::~InputFile() {
  if (fd_ >= 0) ::close(fd_);
}

int InputFile::Open(const std::string& name) {
  if (name.empty()) return platform::kIoFileNotFound;
  const std::string path = NativeFaxPath(name);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return platform::IoErrorForPath(errno, path);
  fd_ = fd;
  return 0;
}

int InputFile::Read(void* buf, std::size_t n, std::size_t* got) {
  return platform::ReadFully(fd_, buf, n, got);
}

// A short read is a success for Read but an error here: 40 bytes left for a 64-byte header give
// kIoReadPastEnd.
int InputFile::ReadExact(void* buf, std::size_t n) {
  std::size_t got = 0;
  const int code = Read(buf, n, &got);
  if (code != 0) return code;
  return got == n ? 0 : platform::kIoReadPastEnd;
}

int InputFile::Seek(std::uint64_t pos) {
  // Tested first, so a file that is not open gives this code whatever the offset.
  if (fd_ < 0) return platform::kIoFileNotOpen;
  // An offset beyond what the system can seek to is refused as it would be.
  if (pos > static_cast<std::uint64_t>(INT64_MAX)) return platform::IoErrorFromErrno(EINVAL);
  return platform::SeekTo(fd_, static_cast<std::int64_t>(pos));
}

}  // namespace faxcodec
