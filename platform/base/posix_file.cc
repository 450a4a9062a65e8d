#include "platform/base/posix_file.h"

#include <unistd.h>

#include <cerrno>

#include "platform/base/io_error.h"

namespace platform {

namespace {

// Calls `read_some(p, len, done)` (one read of up to `len` bytes into `p`,
// `done` bytes in so far) until `n` bytes are in, the file ends or a read
// fails other than by an interrupting signal.
template <typename ReadSome>
int ReadLoop(int fd, void* buf, std::size_t n, std::size_t* got, ReadSome read_some) {
  *got = 0;
  if (fd < 0) return kIoFileNotOpen;
  auto* p = static_cast<unsigned char*>(buf);
  while (*got < n) {
    const ssize_t r = read_some(p + *got, n - *got, *got);
    if (r < 0) {
      if (errno == EINTR) continue;
      return IoErrorFromErrno(errno);
    }
    if (r == 0) break;
    *got += static_cast<std::size_t>(r);
  }
  return 0;
}

}  // namespace

int ReadFully(int fd, void* buf, std::size_t n, std::size_t* got) {
  return ReadLoop(fd, buf, n, got, [fd](unsigned char* p, std::size_t len, std::size_t) {
    return ::read(fd, p, len);
  });
}

int ReadFullyAt(int fd, std::int64_t pos, void* buf, std::size_t n, std::size_t* got) {
  return ReadLoop(fd, buf, n, got, [fd, pos](unsigned char* p, std::size_t len, std::size_t done) {
    return ::pread(fd, p, len, static_cast<off_t>(pos + static_cast<std::int64_t>(done)));
  });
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
