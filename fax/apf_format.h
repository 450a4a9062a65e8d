// The APF fax file format, the system's own stored format for received
// faxes. All numbers are little-endian.
//
//   file header (64 bytes)   "APF10" 1Ah, ReceivedAt (MS-DOS date/time, u32),
//                            RemoteStationID (length byte + 20 positions),
//                            reserved 0, PageCount (u16), FirstPageOffset
//                            (u32, always 64), 26 reserved bytes
//   per page: header (16)    DataLength (u32), PageFlags (u16), 10 reserved
//             image data     DataLength bytes of one-dimensional T.4 data
//
// Page k + 1 starts right behind the data of page k; there is no index.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

#include "fax/short_string.h"

namespace fax {

inline constexpr std::size_t kApfFileHeaderSize = 64;
inline constexpr std::size_t kApfPageHeaderSize = 16;
inline constexpr std::uint32_t kApfFirstPageOffset = 64;
inline constexpr char kApfSignature[6] = {'A', 'P', 'F', '1', '0', '\x1a'};

// PageFlags bits.
inline constexpr std::uint16_t pfFineResolution = 1;  // 7.7 lines/mm, else 3.85
inline constexpr std::uint16_t pfWideLine = 2;        // 2048 pixels, else 1728
inline constexpr std::uint16_t pfLengthWords = 4;     // data in counted blocks (never written)

struct TApfFileHeader {
  char Signature[6] = {};
  std::uint32_t ReceivedAt = 0;         // MS-DOS: time in the low 16 bits, date high
  ShortString<20> RemoteStationID;      // positions behind the length keep their bytes
  std::uint16_t PageCount = 0;
  std::uint32_t FirstPageOffset = 0;

  // The 64 bytes as stored.
  void Encode(std::uint8_t out[kApfFileHeaderSize]) const;
  // Reads the fields from 64 stored bytes (no validation).
  static TApfFileHeader Decode(const std::uint8_t in[kApfFileHeaderSize]);
};

struct TApfPageHeader {
  std::uint32_t DataLength = 0;
  std::uint16_t PageFlags = 0;

  void Encode(std::uint8_t out[kApfPageHeaderSize]) const;
  static TApfPageHeader Decode(const std::uint8_t in[kApfPageHeaderSize]);
};

// Local time `t` in the MS-DOS file date and time format:
// (hour*2048 + minute*32 + second/2) | ((year-1980)*512 + month*32 + day) << 16.
std::uint32_t DosDateTime(std::time_t t);

// An open binary file, positioned by the caller. Every call returns 0 or a
// negated I/O code (platform/base/io_error.h); the object closes the file
// when destroyed. Not copyable.
class TApfFile {
 public:
  TApfFile() = default;
  ~TApfFile();
  TApfFile(const TApfFile&) = delete;
  TApfFile& operator=(const TApfFile&) = delete;

  bool IsOpen() const { return fd_ >= 0; }
  // Creates `path` for reading and writing, owner only (mode 0600); never
  // replaces an existing file (-80 when the name exists, -3 when its folder
  // is missing).
  int CreateExclusive(const std::string& path);
  // Writes n bytes at the current position in one write; *written gets the
  // bytes taken, fewer than n when the device or the size limit is full.
  int Write(const void* data, std::size_t n, std::size_t* written);
  // Reads up to n bytes; *got gets the bytes read (0 at the end).
  int Read(void* data, std::size_t n, std::size_t* got);
  int Seek(std::int64_t offset);
  int Tell(std::int64_t* offset) const;
  // Closes the file; 0 also when it was not open.
  int Close();

 private:
  int fd_ = -1;
};

}  // namespace fax
