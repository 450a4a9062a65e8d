// A real receive session for the tests of the fax windows: a receive-fax
// component on a port over the fake serial device, with the scripted
// Class 1 modem and caller of the engine's tests on the other side. The
// rig records the finish code and the files received.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fax/receive_fax.h"
#include "platform/core/com_port.h"
#include "platform/core/component.h"
#include "tests/fax/class1_caller.h"
#include "tests/faxui/fax_pages.h"

namespace faxui_test {

class ReceiveRig {
 public:
  // Received files go to `dir`/faxes (made here). The process clock runs
  // `clock_scale` times real time until the rig goes.
  ReceiveRig(const std::string& dir, double clock_scale);
  // Cancels a session still running and waits for its end.
  ~ReceiveRig();
  ReceiveRig(const ReceiveRig&) = delete;
  ReceiveRig& operator=(const ReceiveRig&) = delete;

  // The owner of the port and the fax component; components made with it
  // as owner before Fax() is first used are found by the fax component.
  platform::TComponent& Owner() { return *owner_; }
  fax::TFxReceiveFax& Fax();
  faxtest::Class1Caller& Caller() { return *caller_; }

  // Places the caller's calls and begins receiving.
  void Begin(const faxtest::Class1Caller::Script& script, bool one_fax);
  // Runs the message loop until OnFaxFinish came (true) or `ms` passed.
  bool WaitFinished(int ms = 30000);
  bool Finished() const { return finished_; }
  int FinishCode() const { return finish_code_; }
  // The files logged as received (log code 5) or failed (7), in order.
  const std::vector<std::string>& Files() const { return files_; }

  // Called at the end of each OnFaxStatus (after the status display).
  std::function<void(bool first, bool last)> on_status;

 private:
  std::string dir_;
  std::shared_ptr<platform::FakeSerialDevice> device_;
  std::unique_ptr<faxtest::Class1Caller> caller_;
  std::unique_ptr<platform::TComponent> owner_;
  platform::TFxComPort* port_ = nullptr;
  fax::TFxReceiveFax* fax_ = nullptr;
  bool finished_ = false;
  int finish_code_ = 0;
  std::vector<std::string> files_;
};

// The page data of `pages` as the caller sends it.
std::vector<std::string> CallerPages(const std::vector<QImage>& pages);

// Receives `pages` in one call through the engine into `dir`/faxes and
// returns the received file's path ("" when the call failed).
std::string ReceiveApf(const std::string& dir, const std::vector<QImage>& pages, bool fine);

}  // namespace faxui_test
