// A dial-up backend for tests: entries whose dials follow a script of
// timed steps (connected, busy, wrong password, no answer, dropped later),
// recording every dial's parameters and every hang-up. Thread-safe.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/services/dialup_backend.h"

namespace platform {

// After `delay` (cut short by a hang-up, which ends the script), report
// (state, error).
struct FakeDialStep {
  std::chrono::milliseconds delay{0};
  std::uint32_t state = 0;
  std::uint32_t error = 0;
};

class FakeDialUpBackend : public DialUpBackend {
 public:
  // Scripts of the usual outcomes; each first reports kDialStateConnecting.
  static std::vector<FakeDialStep> Connects();  // then RASCS_Connected
  static std::vector<FakeDialStep> Busy();      // then kDialErrBusy
  static std::vector<FakeDialStep> WrongPassword();  // then kDialErrAuthentication
  // Then, after `ring_time`, kDialErrNoAnswer.
  static std::vector<FakeDialStep> NoAnswer(std::chrono::milliseconds ring_time);
  // Then RASCS_Connected and, `after` that, RASCS_Disconnected with
  // kDialErrDropped.
  static std::vector<FakeDialStep> DroppedLater(std::chrono::milliseconds after);

  // Adds an entry whose dials run `script`; `connected` lists it as open.
  void AddEntry(const std::string& name, std::vector<FakeDialStep> script, bool connected = false);
  // Makes both lists fail with `error` from now on (0: they work again).
  void SetListError(std::uint32_t error);

  // The parameters of every dial, in order (password included).
  std::vector<RasDialParams> Dials() const;
  // The entry of every Disconnect, in order.
  std::vector<std::string> HangUps() const;
  // Dials whose Connect has not returned yet.
  int RunningDials() const;

  std::uint32_t ListEntries(std::vector<std::string>* names) override;
  std::uint32_t ListConnected(std::vector<std::string>* names) override;
  void Connect(const RasDialParams& params, DialProgress& progress) override;
  std::uint32_t Disconnect(const std::string& entry) override;

 private:
  struct Entry {
    std::vector<FakeDialStep> script;
    bool connected = false;
  };
  mutable std::mutex mu_;
  std::vector<std::string> order_;
  std::map<std::string, Entry> entries_;
  std::uint32_t list_error_ = 0;
  std::vector<RasDialParams> dials_;
  std::vector<std::string> hang_ups_;
  int running_ = 0;
};

}  // namespace platform
