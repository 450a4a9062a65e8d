// A fax file opened read-only for one codec call. Every failure is a negated
// I/O code (platform/base/io_error.h); the file is closed by the destructor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace faxcodec {

class InputFile {
 public:
  InputFile() = default;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile();

  // Opens `name` for reading; a "\" in it is read as a path separator.
  // Returns 0, -2 for an empty name or a missing file, -3 for a missing
  // folder, or another negated I/O code.
  int Open(const std::string& name);

  // Reads up to `n` bytes at the current position into `buf`; `*got` is the
  // number read (0 at the end of the file). Returns 0 or a negated I/O code.
  int Read(void* buf, std::size_t n, std::size_t* got);

  // Reads exactly `n` bytes; a read that stops short gives -100.
  int ReadExact(void* buf, std::size_t n);

  // Moves to absolute offset `pos` (a position past the end is allowed; the
  // next read then stops short). Returns 0 or a negated I/O code.
  int Seek(std::uint64_t pos);

 private:
  int fd_ = -1;
};

// `name` with every "\" turned into "/".
std::string NativeFaxPath(const std::string& name);

}  // namespace faxcodec
