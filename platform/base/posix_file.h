// Reads, writes and seeks on an open POSIX file descriptor, retrying calls an
// interrupting signal cut off, every failure as a negated I/O code
// (platform/base/io_error.h). A negative `fd` gives -103 (file not open).
// The descriptor stays owned by the caller.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// Reads up to `n` bytes into `buf`, going on after short reads until `n`
// bytes are in or the file ends; `*got` is the number read (less than `n`
// only at the end of the file). Returns 0 or a negated I/O code.
int ReadFully(int fd, void* buf, std::size_t n, std::size_t* got);

// ReadFully at absolute offset `pos` (pread), leaving the file position as
// it was. On an error `*got` is the number read before it.
int ReadFullyAt(int fd, std::int64_t pos, void* buf, std::size_t n, std::size_t* got);

// Writes `buf` with a single write call; `*written` is the number the file
// took, which a regular file makes less than `n` only when its device or
// size limit is reached. Returns 0 or a negated I/O code.
int WriteOnce(int fd, const void* buf, std::size_t n, std::size_t* written);

// Moves to absolute offset `offset`. Returns 0 or a negated I/O code (a
// negative offset is refused by the system and gives -160).
int SeekTo(int fd, std::int64_t offset);

}  // namespace platform
