#include "platform/base/posix_file.h"

#include <unistd.h>

#include <cerrno>

#include "platform/base/io_error.h"

namespace platform {

int ReadFully(int fd, void* buf, std::size_t n, std::size_t* got) {
  *got = 0;
  if (fd < 0) return kIoFileNotOpen;
  auto* p = static_cast<unsigned char*>(buf);
  while (*got < n) {
    const ssize_t r = ::read(fd, p + *got, n - *got);
    if (r < 0) {
      if (errno == EINTR) continue;
      return IoErrorFromErrno(errno);
    }
    if (r == 0) break;
    *got += static_cast<std::size_t>(r);
  }
  return 0;
}

int WriteOnce(int fd, const void* buf, std::size_t n, std::size_t* written) {
  *written = 0;
  if (fd < 0) return kIoFileNotOpen;
  if (n == 0) return 0;
  ssize_t r;
  do {
    r = ::write(fd, buf, n);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return IoErrorFromErrno(errno);
  *written = static_cast<std::size_t>(r);
  return 0;
}

int SeekTo(int fd, std::int64_t offset) {
  if (fd < 0) return kIoFileNotOpen;
  if (::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) return IoErrorFromErrno(errno);
  return 0;
}

}  // namespace platform
