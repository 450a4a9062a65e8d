/*
 * Turns the headers of a stored fax into bytes and back, and wraps the file descriptor of a fax
 * file. Both Encode methods zero their buffer and then place the fields at fixed offsets, low byte
 * first, so the stored form depends neither on the host's byte order nor on struct padding; the
 * Decode methods read from the same offsets. TApfFile owns one descriptor, with -1 for closed, and
 * closes it when destroyed.
 */
#include "fax/apf_format.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "platform/base/io_error.h"
#include "platform/base/posix_file.h"

namespace fax {

namespace {

void Put16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
void Put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint16_t Get16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
std::uint32_t Get32(const std::uint8_t* p) {
  // Each byte is widened before its shift: p[3] as a promoted int, shifted by 24, could run into
  // the sign bit.
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Field offsets of the file header.
constexpr std::size_t kOffReceivedAt = 6;
// The positions take bytes 11 to 30. Byte 31 belongs to no field and is stored as 0.
constexpr std::size_t kOffRemoteId = 10;  // length byte, then 20 positions
constexpr std::size_t kOffPageCount = 32;
constexpr std::size_t kOffFirstPage = 34;

}  // namespace

void TApfFileHeader::Encode(std::uint8_t out[kApfFileHeaderSize]) const {
  std::memset(out, 0, kApfFileHeaderSize);
  std::memcpy(out, Signature, sizeof Signature);
  Put32(out + kOffReceivedAt, ReceivedAt);
  out[kOffRemoteId] = static_cast<std::uint8_t>(RemoteStationID.size());
  // All 20 positions are stored, also those behind the length.
  std::memcpy(out + kOffRemoteId + 1, RemoteStationID.data(), 20);
  Put16(out + kOffPageCount, PageCount);
  Put32(out + kOffFirstPage, FirstPageOffset);
}

TApfFileHeader TApfFileHeader::Decode(const std::uint8_t in[kApfFileHeaderSize]) {
  TApfFileHeader h;
  std::memcpy(h.Signature, in, sizeof h.Signature);
  h.ReceivedAt = Get32(in + kOffReceivedAt);
  h.RemoteStationID.Assign(
      std::string_view(reinterpret_cast<const char*>(in + kOffRemoteId + 1), 20));
  // The length goes in after all 20 positions, so that the bytes behind it survive a Decode and
  // the next Encode stores them again.
  h.RemoteStationID.SetLength(in[kOffRemoteId]);
  h.PageCount = Get16(in + kOffPageCount);
  h.FirstPageOffset = Get32(in + kOffFirstPage);
  return h;
}

void TApfPageHeader::Encode(std::uint8_t out[kApfPageHeaderSize]) const {
  std::memset(out, 0, kApfPageHeaderSize);
  Put32(out, DataLength);
  Put16(out + 4, PageFlags);
}

TApfPageHeader TApfPageHeader::Decode(const std::uint8_t in[kApfPageHeaderSize]) {
  TApfPageHeader h;
  h.DataLength = Get32(in);
  h.PageFlags = Get16(in + 4);
  return h;
}

std::uint32_t DosDateTime(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  const int year = tm.tm_year + 1900;
  // 19 December 2026, 04:32:10 gives time 4*2048 + 32*32 + 5 = 9221 and date 46*512 + 12*32 + 19 =
  // 23955. Odd seconds are rounded down, and a year before 1980 is stored as 1980.
  const std::uint32_t time = static_cast<std::uint32_t>(tm.tm_hour * 2048 + tm.tm_min * 32 +
                                                        tm.tm_sec / 2);
  const std::uint32_t date = static_cast<std::uint32_t>(
      (year < 1980 ? 0 : year - 1980) * 512 + (tm.tm_mon + 1) * 32 + tm.tm_mday);
  return (date << 16) | (time & 0xFFFF);
}

TApfFile::~TApfFile() { Close(); }

int TApfFile::CreateExclusive(const std::string& path) {
  if (fd_ >= 0) Close();
  // Owner only: a fax is the recipient's private mail.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return platform::IoErrorForPath(errno, path);
  fd_ = fd;
  return 0;
}

// One write: a regular file takes fewer bytes only when its device or size
// limit is reached, and the caller reports that as a write cut short.
int TApfFile::Write(const void* data, std::size_t n, std::size_t* written) {
  return platform::WriteOnce(fd_, data, n, written);
}

int TApfFile::Read(void* data, std::size_t n, std::size_t* got) {
  return platform::ReadFully(fd_, data, n, got);
}

int TApfFile::Seek(std::int64_t offset) { return platform::SeekTo(fd_, offset); }

int TApfFile::Tell(std::int64_t* offset) const {
  *offset = 0;
  if (fd_ < 0) return platform::kIoFileNotOpen;
  // A move by 0 from the current position reports the offset without changing it.
  const off_t pos = ::lseek(fd_, 0, SEEK_CUR);
  if (pos < 0) return platform::IoErrorFromErrno(errno);
  *offset = pos;
  return 0;
}

int TApfFile::Close() {
  if (fd_ < 0) return 0;
  const int r = ::close(fd_);
  // Forgotten even when close fails, so that the destructor cannot close a descriptor number that
  // may by then belong to another file.
  fd_ = -1;
  return r == 0 ? 0 : platform::IoErrorFromErrno(errno);
}

}  // namespace fax
