// The capture cycle of the control center: reception on the selected modem,
// the logging and queuing of every received fax, the end of the session
// once the receiver is idle again, the re-arm timer, and the recovery from
// any exception.
//
// Everything here runs on the GUI thread. The engine's calls on this thread
// (BeginReceiving, PrepareModemForReceive, CancelSession) and the record
// writes run the message loop while they wait, so handlers can run nested
// inside them. Whatever would close the port or destroy the engine (the
// finish event's CancelCall, the recovery, the end of the program) is
// therefore put off until no such call is running (WhenNotBusy).
#include <cstdio>

#include "app/date_time_text.h"
#include "app/inlogs.h"
#include "app/outlogs.h"
#include "app/queued_fax.h"
#include "app/sque.h"
#include "app/zylo_main.h"
#include "platform/core/message_loop.h"
#include "platform/ui/application.h"

namespace zylo {

using namespace platform;

namespace {

constexpr std::uint32_t kFaxStoredMessage = WM_USER + 1;
constexpr std::uint32_t kRestartCaptureMessage = WM_USER + 2;
// Our own: runs the work put off by WhenNotBusy.
constexpr std::uint32_t kDeferredMessage = WM_USER + 3;

// Line 2 of the Messages box while a modem does not answer its set-up.
constexpr const char* kModemDoesNotAnswer = "Modem does not answer.";

}  // namespace

TForm1::BusyScope::~BusyScope() {
  if (--form_.busy_depth_ == 0 && !form_.deferred_.empty()) form_.PostDeferred();
}

void TForm1::PostDeferred() {
  if (deferred_posted_) return;
  deferred_posted_ = true;
  PostMessage(Handle(), kDeferredMessage, 0, 0);
}

void TForm1::SetUpCaptureComponents() {
  FxComPort1->SetInSize(8192);
  FxComPort1->SetOutSize(8192);
  FxComPort1->SetHWFlowOptions(hwfUseRTS | hwfRequireCTS);
  FxComPort1->SetBufferFull(7372);
  FxComPort1->SetBufferResume(819);
  FxComPort1->SetAutoOpen(false);
  FxComPort1->SetTapiMode(tmOn);

  FxReceiveFax1 = new fax::TFxReceiveFax(this);
  FxReceiveFax1->SetName("FxReceiveFax1");
  FxReceiveFax1->SetFaxClass(fax::fcClass1);
  FxReceiveFax1->SetStationID("Zylo");
  FxReceiveFax1->SetComPort(FxComPort1);
  FxReceiveFax1->SetFaxFileExt("APF");
  FxReceiveFax1->SetDestinationDir("faxes/");
  // A new fax never takes a name a record holds: saving its records would
  // overwrite those of another fax. Asked on either of the engine's threads.
  FxReceiveFax1->SetNameTaken(
      [names = recorded_names_](const std::string& name) { return names->Contains(name); });
  FxReceiveFax1->OnFaxAccept = [this](TComponent* s, bool& accept) {
    BusyScope busy(*this);
    FxReceiveFax1FaxAccept(s, accept);
  };
  FxReceiveFax1->OnFaxLog = [this](TComponent* s, fax::TFaxLogCode code) {
    BusyScope busy(*this);
    FxReceiveFax1FaxLog(s, code);
  };
  FxReceiveFax1->OnFaxStatus = [this](TComponent* s, bool first, bool last) {
    BusyScope busy(*this);
    FxReceiveFax1FaxStatus(s, first, last);
  };
  FxReceiveFax1->OnFaxError = [this](TComponent* s, std::int32_t code) { FxReceiveFax1FaxError(s, code); };
  FxReceiveFax1->OnFaxFinish = [this](TComponent* s, std::int32_t code) { FxReceiveFax1FaxFinish(s, code); };

  FxFaxStatus1 = new faxui::TFxFaxStatus(this);
  FxFaxStatus1->SetName("FxFaxStatus1");
  FxFaxStatus1->SetCaption("Fax Status");
  FxFaxStatus1->SetFax(FxReceiveFax1);
  FxReceiveFax1->SetStatusDisplay(FxFaxStatus1);

  FxTapiDevice1->OnTapiPortOpen = [this](TComponent* s) { FxTapiDevice1TapiPortOpen(s); };
  FxTapiDevice1->OnTapiPortClose = [this](TComponent* s) { FxTapiDevice1TapiPortClose(s); };

  Timer1 = new TTimer(this);
  Timer1->SetName("Timer1");
  Timer1->SetEnabled(false);
  Timer1->SetInterval(1000);
  Timer1->OnTimer = [this](TTimer* s) { Timer1Timer(s); };

  BitBtnBegFax->OnClick = [this](TControl* s) { BitBtnBegFaxClick(s); };
  BitBtnEndFax->OnClick = [this](TControl* s) { BitBtnEndFaxClick(s); };
}

void TForm1::SetCycleButtons(bool capturing) {
  BitBtnEndFax->SetEnabled(capturing);
  BitBtnBegFax->SetEnabled(!capturing);
  BitBtnMainScreen->SetEnabled(!capturing);
  BitBtnTransLog->SetEnabled(!capturing);
  BitBtnConfigure->SetEnabled(!capturing);
}

void TForm1::BitBtnBegFaxClick(TControl*) {
  // During a run nothing is begun: the run re-arms capture when it ends.
  if (run_active_) return;
  // This Begin is the try a pending re-arm would have made: the re-arm is
  // ended, so that it cannot reset a capture that runs.
  Timer1->SetEnabled(false);
  restart_posted_ = false;
  capture_begun_ = true;
  start_failed_ = false;
  if (forward_before_capture_) {
    // Faxes left unsent by an earlier run of the program go first; the run
    // re-arms capture when it is over, as every run does.
    forward_before_capture_ = false;
    Mode = 0;
    SetCycleButtons(true);
    BitBtnEndFax->SetEnabled(false);
    StartForwarding();
    return;
  }
  FxTapiDevice1->SetSelectedDevice(cbModem->Text());
  const TTapiMode tapi_mode = FxComPort1->TapiMode();
  const bool tapi_path = tapi_mode == tmOn || (tapi_mode == tmAuto && !FxTapiDevice1->SelectedDevice().empty());
  {
    BusyScope busy(*this);
    if (tapi_path) {
      if (!FxTapiDevice1->OpenPassthrough()) {
        Timer1->SetEnabled(true);
        return;
      }
    } else {
      FxComPort1->SetOpen(true);
      direct_port_open_ = true;  // End (the finish event) closes it again
      StartReceiving();
    }
    FxReceiveFax1->SetFaxNamingMode(fax::fnmByDate);
    // After a start that failed the preparation would only repeat the
    // set-up the modem did not answer (blocking the window once more) and
    // raise; the failed start's finish event arranges the next try.
    if (FxComPort1->Open() && !start_failed_) FxReceiveFax1->PrepareModemForReceive();
  }
  Mode = 0;
  SetCycleButtons(true);
  SetMessages("Configured.", start_failed_ ? kModemDoesNotAnswer : "Waiting For Fax.", "Idle.");
}

void TForm1::StartReceiving() {
  BusyScope busy(*this);
  FxReceiveFax1->BeginReceiving();
  // The preparation runs within the start: a session that is not running
  // now did not get past the modem's set-up.
  start_failed_ = !FxReceiveFax1->EngineRecord().FaxRecord->InSession;
}

void TForm1::ReleaseLine() {
  FxTapiDevice1->CancelCall();
  if (direct_port_open_) {
    direct_port_open_ = false;
    FxComPort1->SetOpen(false);
  }
}

void TForm1::BitBtnEndFaxClick(TControl*) {
  capture_begun_ = false;
  // A pending try (after a start that failed) is ended with the capture.
  Timer1->SetEnabled(false);
  restart_posted_ = false;
  const bool in_session = FxReceiveFax1->EngineRecord().FaxRecord->InSession;
  {
    BusyScope busy(*this);
    FxReceiveFax1->CancelSession();
  }
  // With a session its finish event releases the line; without one (a
  // start that failed) nothing else would.
  if (!in_session) WhenNotBusy([this] { ReleaseLine(); });
  SetCycleButtons(false);
  SetMessages("Configured.", "Not Ready.", "Idle.");
  Panel10->SetCaption("Idle");
}

void TForm1::FxTapiDevice1TapiPortOpen(TComponent*) { StartReceiving(); }

void TForm1::FxTapiDevice1TapiPortClose(TComponent*) {}

void TForm1::FxReceiveFax1FaxAccept(TComponent*, bool&) {
  // Kept as the mail names it, like the senders of a restored queue.
  CurrentRemoteID = StationIdText(FxReceiveFax1->RemoteID());
  SetMessages("Configured.", "Receiving Fax.", "Active.");
  Panel10->SetCaption("Receiving Fax");
}

void TForm1::FxReceiveFax1FaxLog(TComponent*, fax::TFaxLogCode code) {
  if (code != fax::lfaxReceiveOK && code != fax::lfaxReceiveFail) return;
  LogReceivedFax(FxReceiveFax1->FaxFile());
  PostMessage(Handle(), kFaxStoredMessage, 0, 0);
  Report(CycleStep::FaxLogged);
}

void TForm1::LogReceivedFax(const std::string& file) {
  BusyScope busy(*this);
  recorded_names_->Add(file);
  FilesToSend.push_back(file);
  Senders.push_back(CurrentRemoteID);
  CurrentRemoteID.clear();
  // The send queue first: an end of the program between the two writes (or
  // inside the second) leaves the fax queued, and the next start adds its
  // missing incoming-calls record (AdoptUnloggedFaxes). The other way
  // round it would be logged but never mailed.
  FrmSQue->AppendRecord([&] {
    FrmSQue->edtSQFilename.SetText(file);
    FrmSQue->edtSQStatus.SetText("Q");
    FrmSQue->edtSQAddedDate.SetText(NowText());
  });
  vIncoming->AppendRecord([&] {
    vIncoming->edtICDateTime.SetText(NowText());
    vIncoming->cbICError.SetChecked(false);
    vIncoming->edtICErrorMessage.SetText("");
    vIncoming->cbICIsFax.SetChecked(true);
    vIncoming->edtICFaxFilename.SetText(file);
  });
}

void TForm1::LoadRecordedFaxNames() {
  vIncoming->WalkRecords([&] { recorded_names_->Add(vIncoming->edtICFaxFilename.Text()); });
  FrmSQue->WalkRecords([&] { recorded_names_->Add(FrmSQue->edtSQFilename.Text()); });
  VOutCalls->WalkRecords([&] { recorded_names_->Add(VOutCalls->edtOCFilename.Text()); });
}

void TForm1::FaxStoredMessage() {
  FxReceiveFax1->SetConstantStatus(true);
  WaitForIdle = true;
}

void TForm1::FxReceiveFax1FaxStatus(TComponent*, bool, bool) {
  if (!WaitForIdle || FxReceiveFax1->FaxProgress() != fax::fpWaitingForCall) return;
  FxReceiveFax1->SetConstantStatus(false);
  WaitForIdle = false;
  Report(CycleStep::ReceiverIdle);
  FxReceiveFax1->CancelSession();
  BitBtnEndFax->SetEnabled(false);
}

void TForm1::FxReceiveFax1FaxFinish(TComponent*, std::int32_t) {
  // The finish event may be delivered inside one of the engine's own calls
  // (a start that failed, pumped by the preparation); the line is released
  // only once that call is over.
  WhenNotBusy([this] {
    ReleaseLine();
    Report(CycleStep::SessionFinished);
    if (!capture_begun_) return;  // End Fax Capture stays ended
    if (start_failed_ && FilesToSend.empty()) {
      // The modem did not answer its set-up: tried again in a second, as an
      // unavailable line is, with End usable meanwhile to stop the tries.
      SetMessages("Configured.", kModemDoesNotAnswer, "Idle.");
      BitBtnEndFax->SetEnabled(true);
      Timer1->SetEnabled(true);
      return;
    }
    StartForwarding();
  });
}

void TForm1::FxReceiveFax1FaxError(TComponent*, std::int32_t) {}

void TForm1::Timer1Timer(TTimer*) {
  Timer1->SetEnabled(false);
  restart_posted_ = true;
  PostMessage(Handle(), kRestartCaptureMessage, 0, 0);
}

void TForm1::RestartCaptureMessage() {
  // A Begin or End since the tick has ended this re-arm.
  if (!restart_posted_) return;
  restart_posted_ = false;
  ResetToReady();
  Report(CycleStep::Ready);
  BitBtnBegFaxClick(BitBtnBegFax);
}

void TForm1::ResetToReady() {
  SetCycleButtons(false);
  SetMessages("Configured.", "Ready.", "Idle.");
  Panel10->SetCaption("Idle");
}

void TForm1::AppException(TControl*, std::exception_ptr) {
  // Never shown or logged. One recovery however many exceptions arrive
  // before it runs; its branch is the state at the first of them.
  // It always runs from the message loop, never inside the handler or the
  // engine or store call that raised.
  if (recovery_pending_ || ending_) return;
  recovery_pending_ = true;
  // The forwarding branch while a run is under way, whatever Mode says.
  const bool forwarding = Mode == 1 || run_active_;
  deferred_.push_back([this, forwarding] { Recover(forwarding); });
  if (busy_depth_ == 0) PostDeferred();  // else the busy call's end posts it
}

void TForm1::Recover(bool forwarding) {
  recovery_pending_ = false;
  if (!forwarding) {
    {
      BusyScope busy(*this);
      FxReceiveFax1->CancelSession();
    }
    ReleaseLine();
    // Only a capture that was begun and not ended forwards its queue; the
    // queue restored at start waits for the first Begin.
    if (capture_begun_ && !FilesToSend.empty()) StartForwarding();
    return;
  }
  // A failure during a run keeps the queue for the next run: the faxes are
  // mailed in the end. The hang-up enables Timer1.
  SmtpCli->Quit();
  HangUpAndRearm();
}

void TForm1::WhenNotBusy(std::function<void()> action) {
  if (busy_depth_ == 0) {
    action();
    return;
  }
  deferred_.push_back(std::move(action));
}

void TForm1::RunDeferred() {
  deferred_posted_ = false;
  if (busy_depth_ != 0) return;  // the scope's end posts again
  std::vector<std::function<void()>> actions;
  actions.swap(deferred_);
  // Each on its own: what one raises goes to the exception handler, as from
  // any handler, and the others still run (a recovery among them too).
  for (auto& action : actions) {
    try {
      action();
    } catch (...) {
      TApplication::Instance()->HandleException(nullptr, std::current_exception());
    }
  }
}

void TForm1::EndProgram() {
  if (ending_) return;
  WhenNotBusy([this] {
    ending_ = true;
    Timer1->SetEnabled(false);
    run_timer_->SetEnabled(false);
    {
      // A fax being received is closed, logged (log 7) and queued; it is
      // mailed by the next start's first run.
      BusyScope busy(*this);
      try {
        FxReceiveFax1->CancelSession();
      } catch (const std::exception& e) {
        std::fprintf(stderr, "zylosrvr: cancelling the session: %s\n", e.what());
      }
    }
    HangUp();
    TApplication::Instance()->Halt(0);
  });
}

std::intptr_t TForm1::WndProc(std::uint32_t msg, std::uintptr_t wparam, std::intptr_t lparam) {
  switch (msg) {
    case kFaxStoredMessage:
      FaxStoredMessage();
      return 0;
    case kRestartCaptureMessage:
      if (!ending_) RestartCaptureMessage();
      return 0;
    case kDeferredMessage:
      RunDeferred();
      return 0;
    case WM_RASDIALEVENT:
      DialEvent(static_cast<std::uint32_t>(wparam), static_cast<std::uint32_t>(lparam));
      return 0;
    default:
      return TForm::WndProc(msg, wparam, lparam);
  }
}

}  // namespace zylo
