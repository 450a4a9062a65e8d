/*
 * Rewrites stored file names as paths and decodes a fax file's header to find its sender, giving
 * an empty string instead of an error.
 */
#include "app/queued_fax.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>

#include "fax/apf_format.h"

namespace zylo {

std::string QueuedFaxPath(const std::string& stored) {
  std::string path = stored;
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

std::string StationIdText(const std::string& id) {
  std::string text = id;
  for (char& c : text) {
    // As a signed char, a byte of 80h or more would be negative and wrongly blanked as below 20h.
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) c = ' ';
  }
  const auto first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

std::string SenderOfFaxFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::uint8_t bytes[fax::kApfFileHeaderSize];
  // A file shorter than the header fails here, before anything is decoded.
  if (!in.read(reinterpret_cast<char*>(bytes), sizeof bytes)) return {};
  const fax::TApfFileHeader header = fax::TApfFileHeader::Decode(bytes);
  if (std::memcmp(header.Signature, fax::kApfSignature, sizeof header.Signature) != 0) return {};
  return StationIdText(header.RemoteStationID.str());
}

}  // namespace zylo
