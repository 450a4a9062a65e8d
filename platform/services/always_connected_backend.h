// The always-connected entry (kAlwaysConnectedEntry): for a machine whose
// network is up already. It is always listed as connected, a dial reports
// RASCS_Connected at once, and taking it down does nothing.
#pragma once

#include "platform/services/dialup_backend.h"

namespace platform {

// The entry's name.
inline constexpr const char* kAlwaysConnectedEntry = "Always Connected";

class AlwaysConnectedBackend : public DialUpBackend {
 public:
  // Both list the one entry; they never fail.
  std::uint32_t ListEntries(std::vector<std::string>* names) override;
  std::uint32_t ListConnected(std::vector<std::string>* names) override;
  // Reports RASCS_Connected with error 0.
  void Connect(const RasDialParams& params, DialProgress& progress) override;
  // Leaves the network as it is; returns 0.
  std::uint32_t Disconnect(const std::string& entry) override;
};

}  // namespace platform
