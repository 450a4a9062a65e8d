/*
 * Converts the two APF headers between raw file bytes and structs. Both directions share one set
 * of field offsets and little-endian helpers that work byte by byte, so neither the machine's byte
 * order nor struct padding reaches the file. Parsing copies values without judging them: a wrong
 * signature or an oversized length byte comes through as read, and the caller has to ask
 * HasSignature.
 */
#include "faxcodec/apf_file.h"

#include <algorithm>
#include <cstring>

namespace faxcodec {

namespace {

std::uint16_t Get16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
// Each byte is widened to 32 unsigned bits before its shift; as a plain int, a top byte of 0x80 or
// more shifted by 24 would run into the sign bit.
std::uint32_t Get32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
void Put16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
void Put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Field offsets.
constexpr std::size_t kSignatureAt = 0, kReceivedAtAt = 6, kStationAt = 10,
                      kPageCountAt = 32, kFirstPageAt = 34;
constexpr std::size_t kDataLengthAt = 0, kPageFlagsAt = 4;

}  // namespace

// The length byte comes from the file and can claim up to 255 characters, so it is capped at the
// 20 the array holds behind it: 200 gives 20, 5 gives 5.
std::string TApfFileHeader::StationId() const {
  const std::size_t n = std::min<std::size_t>(RemoteStationID[0], 20);
  return std::string(reinterpret_cast<const char*>(RemoteStationID.data() + 1), n);
}

TApfFileHeader ParseFileHeader(const std::uint8_t (&bytes)[kApfFileHeaderSize]) {
  TApfFileHeader h;
  std::memcpy(h.Signature.data(), bytes + kSignatureAt, h.Signature.size());
  h.ReceivedAt = Get32(bytes + kReceivedAtAt);
  std::memcpy(h.RemoteStationID.data(), bytes + kStationAt, h.RemoteStationID.size());
  h.PageCount = Get16(bytes + kPageCountAt);
  h.FirstPageOffset = Get32(bytes + kFirstPageAt);
  return h;
}

TApfPageHeader ParsePageHeader(const std::uint8_t (&bytes)[kApfPageHeaderSize]) {
  TApfPageHeader h;
  h.DataLength = Get32(bytes + kDataLengthAt);
  h.PageFlags = Get16(bytes + kPageFlagsAt);
  return h;
}

std::array<std::uint8_t, kApfFileHeaderSize> SerializeFileHeader(const TApfFileHeader& h) {
  // Zeroed first, because no field covers byte 31 or bytes 38 to 63.
  std::array<std::uint8_t, kApfFileHeaderSize> b{};
  std::memcpy(b.data() + kSignatureAt, h.Signature.data(), h.Signature.size());
  Put32(b.data() + kReceivedAtAt, h.ReceivedAt);
  std::memcpy(b.data() + kStationAt, h.RemoteStationID.data(), h.RemoteStationID.size());
  Put16(b.data() + kPageCountAt, h.PageCount);
  Put32(b.data() + kFirstPageAt, h.FirstPageOffset);
  return b;
}

std::array<std::uint8_t, kApfPageHeaderSize> SerializePageHeader(const TApfPageHeader& h) {
  std::array<std::uint8_t, kApfPageHeaderSize> b{};
  Put32(b.data() + kDataLengthAt, h.DataLength);
  Put16(b.data() + kPageFlagsAt, h.PageFlags);
  return b;
}

}  // namespace faxcodec
