// The vocabulary of the dial-up layer (dial parameters, connection states,
// error codes with their texts) and the interface of its backends: one
// backend per kind of phone-book entry (the always-connected entry, the
// network manager's connections, the fake of the tests). The layer
// (dialup.h) asks each backend for its entries and runs a dial's Connect on
// the dial's own worker thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/services/secret_wipe.h"

namespace platform {

// What a dial is given. An empty szPhoneNumber dials what the entry holds;
// "*" in szCallbackNumber and szDomain means the entry's own setting. An
// empty szUserName or szPassword leaves the entry's own credentials.
struct RasDialParams {
  std::string szEntryName;
  std::string szPhoneNumber;
  std::string szCallbackNumber;
  std::string szUserName;
  std::string szPassword;
  std::string szDomain;
};

// Connection states a dial reports. Below RASCS_Connected: progress.
inline constexpr std::uint32_t kDialStateStarting = 0;    // the dial has begun
inline constexpr std::uint32_t kDialStateConnecting = 1;  // the connection is being brought up
inline constexpr std::uint32_t RASCS_Connected = 0x2000;
inline constexpr std::uint32_t RASCS_Disconnected = 0x2001;

// Error codes of the layer; 0 is success.
inline constexpr std::uint32_t kDialErrUnknownEntry = 1;
inline constexpr std::uint32_t kDialErrBusy = 2;
inline constexpr std::uint32_t kDialErrNoAnswer = 3;
inline constexpr std::uint32_t kDialErrAuthentication = 4;
inline constexpr std::uint32_t kDialErrDropped = 5;
inline constexpr std::uint32_t kDialErrConnectFailed = 6;
inline constexpr std::uint32_t kDialErrTimedOut = 7;
inline constexpr std::uint32_t kDialErrUnknownConnection = 8;
inline constexpr std::uint32_t kDialErrNoService = 9;
inline constexpr std::uint32_t kDialErrCommand = 10;
inline constexpr std::uint32_t kDialErrBadParameter = 11;

// The English text of an error code, for diagnostics; a code of no meaning
// gets "Unknown dial-up error N".
std::string DialErrorText(std::uint32_t error);

// How a backend's Connect reports, on the dial's worker thread.
class DialProgress {
 public:
  virtual ~DialProgress() = default;
  // Passes (state, error) to the dialler's notifier; nothing once stopped.
  virtual void Report(std::uint32_t state, std::uint32_t error) = 0;
  // Waits `duration`; returns false, at once, when the dial is being hung up.
  virtual bool Wait(std::chrono::milliseconds duration) = 0;
  // True once the dial is being hung up: Connect should return soon.
  virtual bool Stopped() const = 0;
};

class DialUpBackend {
 public:
  virtual ~DialUpBackend() = default;
  // Appends the names of this backend's entries, in its own order. Returns
  // 0, or an error code with nothing appended. Any thread.
  virtual std::uint32_t ListEntries(std::vector<std::string>* names) = 0;
  // Appends the names of its entries that are connected now; as above.
  virtual std::uint32_t ListConnected(std::vector<std::string>* names) = 0;
  // Brings the entry `params.szEntryName` (spelt as ListEntries gives it)
  // up, reporting through `progress`: progress states, then RASCS_Connected
  // with error 0, or the state reached with a non-zero error; it may report
  // a later drop (RASCS_Disconnected with an error) before returning.
  // Returns when done, or soon after progress.Stopped() becomes true.
  // Runs on the dial's worker thread.
  virtual void Connect(const RasDialParams& params, DialProgress& progress) = 0;
  // Takes the entry down (after its dial's worker has stopped). Returns 0,
  // also when it was not up, or an error code. Any thread.
  virtual std::uint32_t Disconnect(const std::string& entry) = 0;
};

}  // namespace platform
