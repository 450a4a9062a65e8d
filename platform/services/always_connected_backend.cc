#include "platform/services/always_connected_backend.h"

namespace platform {

std::uint32_t AlwaysConnectedBackend::ListEntries(std::vector<std::string>* names) {
  names->push_back(kAlwaysConnectedEntry);
  return 0;
}

std::uint32_t AlwaysConnectedBackend::ListConnected(std::vector<std::string>* names) {
  names->push_back(kAlwaysConnectedEntry);
  return 0;
}

void AlwaysConnectedBackend::Connect(const RasDialParams&, DialProgress& progress) {
  progress.Report(RASCS_Connected, 0);
}

std::uint32_t AlwaysConnectedBackend::Disconnect(const std::string&) { return 0; }

}  // namespace platform
