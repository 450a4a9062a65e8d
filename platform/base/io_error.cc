/*
 * Translates errno values into the negated I/O codes through a table searched from the top.
 * IoErrorForPath adds one check of the file system, because ENOENT alone does not tell a missing
 * file from a missing folder.
 */
#include "platform/base/io_error.h"

#include <cerrno>
#include <sys/stat.h>

namespace platform {

namespace {

struct ErrnoCode {
  int err;
  int code;
};

constexpr ErrnoCode kErrnoCodes[] = {
    {ENOENT, kIoFileNotFound},     {ENOTDIR, kIoPathNotFound},
    {ENAMETOOLONG, kIoPathNotFound}, {ELOOP, kIoPathNotFound},
    {EMFILE, kIoTooManyOpenFiles}, {ENFILE, kIoTooManyOpenFiles},
    {EACCES, kIoAccessDenied},     {EPERM, kIoAccessDenied},
    {EROFS, kIoAccessDenied},      {EISDIR, kIoAccessDenied},
    {ETXTBSY, kIoAccessDenied},    {EEXIST, kIoFileExists},
    {ENOSPC, kIoDiskFull},         {EDQUOT, kIoDiskFull},
    {EFBIG, kIoDiskFull},          {EBADF, kIoFileNotOpen},
    {EIO, kIoDeviceWriteError},
};

}  // namespace

// Several errno values may share one code, so the mapping cannot be reversed.
int IoErrorFromErrno(int err) {
  if (err == 0) return 0;
  for (const ErrnoCode& e : kErrnoCodes) {
    if (e.err == err) return e.code;
  }
  return kIoDeviceWriteError;
}

int IoErrorForPath(int err, const std::string& path) {
  if (err != ENOENT) return IoErrorFromErrno(err);
  const std::string::size_type slash = path.find_last_of('/');
  // With no slash the folder is the current one, and with only a leading slash it is the root, so
  // neither is checked.
  if (slash == std::string::npos || slash == 0) return kIoFileNotFound;
  struct stat st;
  const std::string folder = path.substr(0, slash);
  // For "/a/b/c.txt" this tests "/a/b"; a plain file of that name counts as a missing folder too.
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return kIoPathNotFound;
  }
  return kIoFileNotFound;
}

}  // namespace platform
