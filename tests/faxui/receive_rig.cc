/*
 * Puts a fax receiver and a scripted caller on one shared fake serial device and collects what the
 * session reports. Begin obtains the component through Fax(), clears the finish flag and starts
 * receiving; the handlers then fill in the results while WaitFinished runs the message loop.
 * ReceiveApf takes that whole path in one call.
 */
#include "tests/faxui/receive_rig.h"

#include <sys/stat.h>

#include <chrono>

#include "platform/core/clock.h"
#include "platform/core/message_loop.h"

namespace faxui_test {

ReceiveRig::ReceiveRig(const std::string& dir, double clock_scale)
    : dir_(dir), device_(std::make_shared<platform::FakeSerialDevice>()) {
  platform::SetClockScale(clock_scale);
  ::mkdir((dir_ + "/faxes").c_str(), 0777);
  caller_ = std::make_unique<faxtest::Class1Caller>(device_);
  owner_ = std::make_unique<platform::TComponent>(nullptr);
  port_ = new platform::TFxComPort(owner_.get());
  port_->UseDevice(device_);
  port_->SetAutoOpen(false);
}

// A running session must end while the handlers can still use the rig's fields, so it is cancelled
// before the owner goes.
ReceiveRig::~ReceiveRig() {
  if (fax_ != nullptr && fax_->EngineRecord().FaxRecord->InSession) {
    fax_->CancelSession();
    WaitFinished();
  }
  owner_.reset();
  caller_.reset();
  platform::SetClockScale(1.0);
}

fax::TFxReceiveFax& ReceiveRig::Fax() {
  if (fax_ != nullptr) return *fax_;
  fax_ = new fax::TFxReceiveFax(owner_.get());
  fax_->SetFaxClass(fax::fcClass1);
  fax_->SetStationID("Zylo");
  fax_->SetDestinationDir(dir_ + "/faxes");
  fax_->OnFaxStatus = [this](platform::TComponent*, bool first, bool last) {
    if (on_status) on_status(first, last);
  };
  fax_->OnFaxLog = [this](platform::TComponent*, fax::TFaxLogCode code) {
    // The name is stored at the log event, for failed files too.
    if (code == fax::lfaxReceiveOK || code == fax::lfaxReceiveFail) files_.push_back(fax_->FaxFile());
  };
  fax_->OnFaxFinish = [this](platform::TComponent*, std::int32_t code) {
    finish_code_ = code;
    finished_ = true;
  };
  port_->SetOpen(true);
  return *fax_;
}

void ReceiveRig::Begin(const faxtest::Class1Caller::Script& script, bool one_fax) {
  fax::TFxReceiveFax& f = Fax();
  // Otherwise a second Begin would let WaitFinished return at once on the previous session's
  // result.
  finished_ = false;
  caller_->SetScript(script);
  f.SetOneFax(one_fax);
  f.BeginReceiving();
}

bool ReceiveRig::WaitFinished(int ms) {
  return platform::RunMessagesUntil([this] { return finished_; }, std::chrono::milliseconds(ms));
}

std::vector<std::string> CallerPages(const std::vector<QImage>& pages) {
  std::vector<std::string> out;
  for (const QImage& page : pages) {
    const Bytes data = EncodeT4(page);
    // Building from iterators keeps zero bytes in the data.
    out.emplace_back(data.begin(), data.end());
  }
  return out;
}

std::string ReceiveApf(const std::string& dir, const std::vector<QImage>& pages, bool fine) {
  ReceiveRig rig(dir, 10.0);
  faxtest::Class1Caller::Script script;
  script.fine = fine;
  script.pages = CallerPages(pages);
  rig.Begin(script, /*one_fax=*/true);
  // One logged file is not enough, as a failed one is listed too; the finish code must also be 0.
  if (!rig.WaitFinished() || rig.FinishCode() != 0 || rig.Files().size() != 1) return std::string();
  return rig.Files()[0];
}

}  // namespace faxui_test
