// The APF fax file as this codec reads it: a 64-byte file header, then per
// page a 16-byte page header and the page's one-dimensional T.4 data. All
// numbers are little-endian.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace faxcodec {

inline constexpr std::size_t kApfFileHeaderSize = 64;
inline constexpr std::size_t kApfPageHeaderSize = 16;
inline constexpr std::array<std::uint8_t, 6> kApfSignature = {0x41, 0x50, 0x46,
                                                               0x31, 0x30, 0x1A};

// Page flags.
inline constexpr std::uint16_t pfFineResolution = 1;  // 7.7 lines per mm
inline constexpr std::uint16_t pfWideLine = 2;        // 2048-pixel lines
inline constexpr std::uint16_t pfLengthWords = 4;     // data in counted blocks

struct TApfFileHeader {
  std::array<std::uint8_t, 6> Signature{};
  std::uint32_t ReceivedAt = 0;  // MS-DOS date (high 16) and time (low 16)
  std::array<std::uint8_t, 21> RemoteStationID{};  // length byte + 20 chars
  std::uint16_t PageCount = 0;
  std::uint32_t FirstPageOffset = 0;

  bool HasSignature() const { return Signature == kApfSignature; }
  // The station identifier as text: at most 20 characters.
  std::string StationId() const;
};

struct TApfPageHeader {
  std::uint32_t DataLength = 0;
  std::uint16_t PageFlags = 0;
};

// Decodes a header from its file bytes; reserved bytes are ignored.
TApfFileHeader ParseFileHeader(const std::uint8_t (&bytes)[kApfFileHeaderSize]);
TApfPageHeader ParsePageHeader(const std::uint8_t (&bytes)[kApfPageHeaderSize]);

// Encodes a header as its file bytes, reserved bytes 0 (used to build files
// in tests and tools).
std::array<std::uint8_t, kApfFileHeaderSize> SerializeFileHeader(const TApfFileHeader& h);
std::array<std::uint8_t, kApfPageHeaderSize> SerializePageHeader(const TApfPageHeader& h);

}  // namespace faxcodec
