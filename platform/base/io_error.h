// File error codes shared by every subsystem.
//
// Failures of file operations are reported as negated I/O result codes in the
// numbering the stored formats and callers expect:
//   -2 file not found, -3 path not found, -4 too many open files,
//   -5 access denied, -100 read past end, -101 disk full / write error,
//   -103 file not open, -160 device write error (also: short write).
#pragma once

#include <string>

namespace platform {

inline constexpr int kIoFileNotFound = -2;
inline constexpr int kIoPathNotFound = -3;
inline constexpr int kIoTooManyOpenFiles = -4;
inline constexpr int kIoAccessDenied = -5;
inline constexpr int kIoFileExists = -80;
inline constexpr int kIoReadPastEnd = -100;
inline constexpr int kIoDiskFull = -101;
inline constexpr int kIoFileNotOpen = -103;
inline constexpr int kIoDeviceWriteError = -160;

// Maps an errno value to its negated code. ENOENT maps to -2; use
// IoErrorForPath where the path is known, so a missing folder gives -3.
// Unknown errno values map to -160. errno 0 maps to 0.
int IoErrorFromErrno(int err);

// Like IoErrorFromErrno, but ENOENT on `path` is -3 when the folder that
// should hold `path` does not exist, and -2 when only the file is missing.
int IoErrorForPath(int err, const std::string& path);

}  // namespace platform
