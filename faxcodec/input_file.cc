#include "faxcodec/input_file.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include "platform/base/io_error.h"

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
  *got = 0;
  if (fd_ < 0) return platform::kIoFileNotOpen;
  auto* p = static_cast<unsigned char*>(buf);
  while (*got < n) {
    const ssize_t r = ::read(fd_, p + *got, n - *got);
    if (r < 0) {
      if (errno == EINTR) continue;
      return platform::IoErrorFromErrno(errno);
    }
    if (r == 0) break;
    *got += static_cast<std::size_t>(r);
  }
  return 0;
}

int InputFile::ReadExact(void* buf, std::size_t n) {
  std::size_t got = 0;
  const int code = Read(buf, n, &got);
  if (code != 0) return code;
  return got == n ? 0 : platform::kIoReadPastEnd;
}

int InputFile::Seek(std::uint64_t pos) {
  if (fd_ < 0) return platform::kIoFileNotOpen;
  if (pos > static_cast<std::uint64_t>(INT64_MAX) ||
      ::lseek(fd_, static_cast<off_t>(pos), SEEK_SET) < 0) {
    return platform::IoErrorFromErrno(errno ? errno : EINVAL);
  }
  return 0;
}

}  // namespace faxcodec
