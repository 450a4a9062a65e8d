#include "fax/receive_state_machine.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "fax/apf_writer.h"
#include "fax/fax_session.h"
#include "fax/hdlc_frames.h"
#include "fax/modem_commands.h"
#include "fax/receive_modem.h"
#include "platform/core/clock.h"
#include "platform/core/dispatcher.h"

namespace fax {

namespace {

constexpr char kDle = 0x10;
constexpr char kEtx = 0x03;
constexpr int kDispatchKindFax = 11;    // dispatch-log kind shown as "Fax"
constexpr int kDispatchStateBase = 79;  // dispatch-log code of a state: 79 + state
constexpr int kTrainingDlePauseMs = 10;

// ---- Per-record control that lives outside the engine record --------------

// A cancel asked for while a call of the machine could not be waited for.
struct Control {
  std::atomic<bool> cancel_pending{false};
};

std::mutex g_controls_lock;
std::unordered_map<const TReceiveRecord*, std::unique_ptr<Control>> g_controls;

Control& ControlOf(const TReceiveRecord& rec) {
  std::lock_guard<std::mutex> lock(g_controls_lock);
  auto& slot = g_controls[&rec];
  if (!slot) slot = std::make_unique<Control>();
  return *slot;
}

// The records whose machine runs on this thread, innermost last.
thread_local std::array<const TReceiveRecord*, 4> t_running{};
thread_local int t_running_depth = 0;

class RunningScope {
 public:
  explicit RunningScope(const TReceiveRecord& rec) {
    if (t_running_depth < static_cast<int>(t_running.size())) t_running[t_running_depth] = &rec;
    ++t_running_depth;
  }
  ~RunningScope() { --t_running_depth; }
  RunningScope(const RunningScope&) = delete;
  RunningScope& operator=(const RunningScope&) = delete;
};

// ---- Helpers on the record alone ------------------------------------------

void SendLastStatus(TReceiveRecord& rec) {
  SendFaxStatus(rec, false, true);
  rec.StatusShown = false;
}

// Closes the document's file after a failure. Log code 7 goes out only for a
// file that exists; the page in progress is finished first so that the file
// holds every page received, the interrupted one included.
void CloseFailedDocument(TReceiveRecord& rec) {
  TFaxRecord& fr = *rec.FaxRecord;
  TSessionData& sd = *rec.SessionData;
  if (sd.ApfFile.IsOpen()) {
    const std::int32_t error = fr.LastError;
    if (sd.PageInProgress) {
      FlushPageBuffer(rec, false);
      FinishApfPage(rec);
    }
    CloseApfFile(rec);
    fr.LastError = error;
    SendFaxLog(rec, lfaxReceiveFail);
  }
  fr.FaxFileName.Clear();
  rec.DocumentState = 3;
}

// Ends the session. The finish message goes last: once it is posted the
// owner may start the next session on the same record at any moment, so
// nothing touches the record afterwards.
void EndSessionNow(TReceiveRecord& rec, bool last_status) {
  rec.SessionData->ModemReady = false;
  rec.State = rfDone;
  if (last_status) SendLastStatus(rec);
  EndFaxSession(rec);
}

// ---- One call of the machine --------------------------------------------

// Why the call is aborted: a failure of the call, the owner's cancel, or
// the modem gone away (the dispatcher's device-lost trigger).
enum class Ending : std::uint8_t { kFailure, kCancel, kDeviceLost };

// What rfAbort does for each: hang up the line (not on a device that is
// gone), report Last whatever the status display shows, end the session
// whatever ExitOnError says.
struct AbortRule {
  bool hang_up;
  bool last_always;
  bool ends_session;
};
constexpr AbortRule kAbortRules[] = {
    /* kFailure */ {true, false, false},
    /* kCancel */ {true, true, true},
    /* kDeviceLost */ {false, true, true},
};

struct Call {
  TReceiveRecord& rec;
  TFaxRecord& fr;
  TSessionData& sd;
  platform::Dispatcher& disp;
  bool timed_out = false;  // this pass was woken by TimeoutTrigger
  Ending ending = Ending::kFailure;  // why rfAbort runs, when it does
  bool ended = false;      // the session has ended: the record is no longer ours

  void Go(TReceiveState next) { rec.State = next; }
  void Reset() { ResetResponse(rec); }
  void StatusDue() { sd.StatusPending = true; }
  void ArmTimeout(int ticks) { disp.SetTimerTrigger(fr.TimeoutTrigger, ticks, true); }
  void Fail(std::int32_t code) {
    SendFaxError(rec, code);
    Go(rfAbort);
  }
  void FirstStatus() {
    if (!rec.StatusShown) {
      rec.StatusShown = true;
      SendFaxStatus(rec, true, false);
    }
  }
  void LastStatus() { SendLastStatus(rec); }
  bool SoftwareFlow() const { return (fr.FaxOptions & kOptSoftwareFlow) != 0; }
  void FlowOn() {
    if (SoftwareFlow()) disp.SWFlowEnable(6144, 2048);
  }
  void FlowOff() {
    if (SoftwareFlow()) disp.SWFlowDisable();
  }
};

using Action = void (*)(Call&);

// What a completed line must contain for a row of a waiting state to apply.
enum class Token : std::uint8_t {
  kAny, kOk, kOkFinal, kOkNotFinal, kConnect, kRing, kNoCarrierShort, kVoice, kNoCarrier,
};

bool Matches(const Call& c, Token token) {
  const TResponseLine& r = c.sd.Response;
  switch (token) {
    case Token::kAny: return true;
    case Token::kOk: return HasOK(c.rec);
    case Token::kOkFinal: return HasOK(c.rec) && c.sd.FrameFinal;
    case Token::kOkNotFinal: return HasOK(c.rec) && !c.sd.FrameFinal;
    case Token::kConnect: return HasConnect(c.rec);
    case Token::kRing: return r.Contains("RING");
    case Token::kNoCarrierShort: return r.Contains("NO C");
    case Token::kVoice: return r.Contains("VOICE") || r.Contains("VCON");
    case Token::kNoCarrier: return HasNoCarrier(c.rec);
  }
  return false;
}

struct LineRule {
  Token token;
  Action action;
};

// What a time-out in a waiting state leads to.
enum class OnTimeout : std::uint8_t {
  kFatal,              // -6006, abort
  kRetry,              // a frame-collection retry
  kRetryWhenRetrying,  // a retry when one is under way, else fatal
  kComplete,           // the call is over (the caller left without DCN)
};

// Whether the pass loop goes on after a handler left this state.
enum class Then : std::uint8_t { kPassNow, kReturn, kWhileInput };

struct StateRow {
  bool waiting = false;        // waits for a modem line; handles TimeoutTrigger
  OnTimeout on_timeout = OnTimeout::kFatal;
  Then then = Then::kWhileInput;
  Action run = nullptr;        // the handler of a state that does not wait
  const LineRule* lines = nullptr;  // the rows of a waiting state, in order
  int line_count = 0;
};

// ---- Handlers of the states that do not wait --------------------------------

void RunInit(Call& c) {
  c.sd.PageBufCount = 0;
  c.rec.LastChar = 255;
  c.sd.Response.Clear();
  c.rec.DocumentState = 3;
  c.fr.CurrentPage = 0;
  c.sd.RingCount = 0;
  c.sd.FrameRetries = 0;  // every call gets its own three frame retries
  c.fr.PageBytes = 0;
  c.fr.RemoteID.Clear();
  c.fr.FaxFileName.Clear();
  c.rec.EndOfMessage = false;
  if (c.rec.ConstantStatus) c.FirstStatus();
  c.FlowOff();
  c.disp.SetModem(true, true);
  SendModemCommand(c.rec, "AT+FCLASS=1");
  c.ArmTimeout(c.sd.ReplyTicks);
  c.Go(rf1Init1);
}

void RunAnswer(Call& c) {
  c.FirstStatus();
  SendModemCommand(c.rec, "ATA");
  c.ArmTimeout(c.sd.AnswerTicks);
  NewTimer(c.sd.ReplyTimer, c.sd.AnswerTicks);
  c.fr.FaxProgress = fpAnswering;
  c.StatusDue();
  c.Go(rf1SendCSI);
}

void RunCollRetry1(Call& c) {
  ++c.sd.FrameRetries;
  if (c.sd.FrameRetries <= 3) {
    SendModemCommand(c.rec, "AT\r");  // the modem receives "AT" and two CRs
    c.Go(rf1CollRtry2);
  } else {
    c.Fail(kErrFatalTimeout);
  }
}

void RunCollRetry2(Call& c) {
  StartHdlcTransmit(c.rec);
  c.Go(rf1SendCSI);
}

// Ends the training check at the character after a DLE: true when the check
// is over (ETX), with the verdict applied.
bool EndOfTraining(Call& c, char after_dle) {
  if (after_dle != kEtx) return false;
  const int quality = TcfQuality(c.sd.TcfNonZero, c.fr.PageBytes);
  if (quality < TcfThresholdPercent) {
    c.Go(rf1FinTrn);
    c.Reset();
  } else {
    StartHdlcTransmit(c.rec);
    c.Go(rf1Retrain);
  }
  return true;
}

// The training check: counts the bytes of the training signal up to DLE ETX.
// A DLE that is the last character waiting is remembered (LastChar) and its
// partner read in the next call, never before it has arrived.
void RunCollectTraining(Call& c) {
  if (c.timed_out) {
    platform::YieldTimeSlice();
  } else {
    while (c.disp.CharReady() && !TimerExpired(c.sd.ReplyTimer)) {
      platform::YieldTimeSlice();
      char ch = 0;
      if (c.rec.LastChar == static_cast<std::uint8_t>(kDle)) {
        c.rec.LastChar = 255;
        c.disp.GetChar(ch);  // the partner of the DLE is not counted
        if (EndOfTraining(c, ch)) break;
        continue;
      }
      c.disp.GetChar(ch);
      ++c.fr.PageBytes;
      if (ch != 0) ++c.sd.TcfNonZero;
      if (ch != kDle) continue;
      DelayMs(kTrainingDlePauseMs);
      if (!c.disp.CharReady()) {
        c.rec.LastChar = static_cast<std::uint8_t>(kDle);
        break;
      }
      c.disp.GetChar(ch);
      if (EndOfTraining(c, ch)) break;
    }
  }
  if (c.rec.State != rf1CollTrn) return;
  if (TimerExpired(c.sd.ReplyTimer)) {
    c.Fail(kErrFatalTimeout);
  } else if (c.timed_out) {
    c.ArmTimeout(2);  // the trigger ran ahead of the check's own timer
  }
}

void RunStartPage(Call& c) {
  ++c.fr.CurrentPage;
  const std::int32_t code = BeginApfPage(c.rec);
  if (code != 0) {
    c.Fail(code);
    return;
  }
  c.ArmTimeout(c.sd.ReplyTicks);
  c.fr.FaxProgress = fpGettingPageData;
  c.StatusDue();
  c.Go(rfGtPgDta);
}

void RunGetPageData(Call& c) {
  // Page data that stops for ReplyTicks ends the call; input that is
  // already waiting when the trigger is delivered is no stall.
  if (c.timed_out && !c.disp.CharReady()) {
    c.Fail(kErrFatalTimeout);
    return;
  }
  if (!CollectPageData(c.rec)) return;
  c.StatusDue();
  if (c.fr.LastError != 0) {
    c.Go(rfAbort);
    return;
  }
  c.rec.LastChar = 255;
  c.fr.FaxProgress = fpGettingPageData;
  c.Reset();
  c.FlowOff();
  c.Go(rf1FinPage);
}

void RunWritePage(Call& c) {
  const std::int32_t code = FinishApfPage(c.rec);
  if (code != 0) {
    c.Fail(code);
    return;
  }
  StartHdlcTransmit(c.rec);
  c.fr.FaxProgress = fpGettingEndOfDocument;
  c.StatusDue();
  c.Go(rf1SendMCF);
}

void EndSession(Call& c, bool last_status) {
  EndSessionNow(c.rec, last_status);
  c.ended = true;
}

void RunComplete(Call& c) {
  SwitchBaudRate(c.rec, false);
  if (c.rec.OneFax) {
    EndSession(c, c.rec.StatusShown && !c.rec.ConstantStatus);
  } else {
    if (!c.rec.ConstantStatus) c.LastStatus();
    c.Go(rfInit);
  }
}

void RunAbort(Call& c) {
  const AbortRule& rule = kAbortRules[static_cast<int>(c.ending)];
  CloseFailedDocument(c.rec);
  if (rule.hang_up) HangUpModem(c.rec);
  const bool last = (c.rec.StatusShown && !c.rec.ConstantStatus) || rule.last_always;
  if ((c.fr.FaxOptions & kOptExitOnError) != 0 || rule.ends_session) {
    EndSession(c, last);
  } else {
    if (last) c.LastStatus();
    c.Go(rfInit);
  }
}

void RunDone(Call&) {}

// ---- Actions of the waiting states ------------------------------------------

void Reset(Call& c) { c.Reset(); }

void InitOk(Call& c) {
  SwitchBaudRate(c.rec, true);
  c.disp.SetTimerTrigger(c.fr.TimeoutTrigger, 0, false);
  c.fr.FaxProgress = fpWaitingForCall;
  c.Go(rfWaiting);
}
void InitOther(Call& c) { c.Fail(kErrModemInit); }

void Ring(Call& c) {
  ++c.sd.RingCount;
  if (c.sd.RingCount >= c.sd.AnswerOnRing) {
    c.rec.DocumentState = 3;
    c.FirstStatus();
    c.ArmTimeout(c.sd.ReplyTicks);
    c.Go(rfAnswer);
  } else {
    c.Reset();
  }
}
void NoConnect(Call& c) {
  c.fr.FaxProgress = fpNoConnect;
  c.StatusDue();
  // The line is emptied without arming a time-out: rfWaiting has none, and
  // a line left standing would fill up and hide the next RING.
  c.sd.Response.Clear();
  c.sd.LineMatch = 0;
  c.sd.FrameMatch = 0;
}
void DataCall(Call& c) { c.Fail(kErrDataCall); }
void VoiceCall(Call& c) { c.Fail(kErrVoiceCall); }

void SendCsi(Call& c) {
  SendCsiFrame(c.rec);
  c.Reset();
  c.Go(rf1SendDIS);
}
void SendDis(Call& c) {
  SendDisFrame(c.rec);
  c.Reset();
}
void DisSent(Call& c) {
  DelayMs(FrameRetryDelayMs);
  DelayMs(200);
  StartHdlcReceive(c.rec);
  c.ArmTimeout(FrameWaitTicks);
  c.Go(rf1CollFrms);
}
void FramesDone(Call& c) {
  c.FlowOn();
  SendModulationCommand(c.rec, std::string("AT+FRM=") + c.sd.TrainCode.str());
  NewTimer(c.sd.ReplyTimer, c.sd.ReplyTicks);
  c.Go(rf1StrtTrn);
}
void NextFrame(Call& c) { StartHdlcReceive(c.rec); }

void TrainingConnect(Call& c) {
  c.fr.PageBytes = 0;
  c.sd.TcfNonZero = 0;
  c.rec.LastChar = 255;
  NewTimer(c.sd.ReplyTimer, c.sd.ReplyTicks);
  // The trigger is armed with the check's timer, so that a training signal
  // that never comes (or never ends) still reaches the machine.
  c.ArmTimeout(c.sd.ReplyTicks);
  c.Go(rf1CollTrn);
}

void RetrainConnect(Call& c) {
  SendSimpleFrame(c.rec, kFcfFtt, true);
  if (c.sd.TrainCode == "24") {
    c.Fail(kErrTrainFailed);
  } else {
    c.Reset();
  }
}
void RetrainOk(Call& c) {
  StartHdlcReceive(c.rec);
  c.Go(rf1CollFrms);
}

void TrainingCarrierGone(Call& c) {
  c.FlowOff();
  DelayMs(20);
  StartHdlcTransmit(c.rec);
  c.Go(rf1SendCFR);
}

void SendCfr(Call& c) {
  c.FlowOn();
  SendSimpleFrame(c.rec, kFcfCfr, true);
  c.Reset();
}

void CfrSent(Call& c) {
  const int mod = c.sd.ModIndex;
  const std::string code = (mod >= 1 && mod <= 6) ? ShortTrainCode(mod) : c.sd.TrainCode.str();
  SendModulationCommand(c.rec, "AT+FRM=" + code);
  if (!SendFaxAccept(c.rec)) {
    SendFaxError(c.rec, kErrFileRejected);
    HangUpModem(c.rec);
    c.StatusDue();
    SendFaxLog(c.rec, lfaxReceiveSkip);
    c.Go(rfAbort);
    return;
  }
  if (c.rec.DocumentState == 3) {
    if (!CreateApfFile(c.rec)) {
      // A file that could not be created holds no page: it is dropped, and
      // nothing reaches the owner but the error.
      const std::int32_t code_of_create = c.fr.LastError;
      DiscardApfFile(c.rec);
      c.Fail(code_of_create);
      return;
    }
    SendFaxLog(c.rec, lfaxReceiveStart);
    c.rec.DocumentState = 2;
    c.fr.CurrentPage = 0;
  }
  c.Go(rf1WtPgCnnct);
}

void PageConnect(Call& c) {
  c.fr.FaxProgress = fpGettingConnectionParams;
  c.StatusDue();
  c.Go(rfStartPage);
}

void PageCarrierGone(Call& c) {
  StartHdlcReceive(c.rec);
  c.Go(rf1WaitEOP);
}

void PostPageCommand(Call& c) {
  c.sd.FrameFinal = false;
  const std::uint8_t fcf = c.sd.LastFcf & 0xFE;
  c.sd.MorePages = fcf == kFcfMps || fcf == kFcfEom;
  c.rec.EndOfMessage = fcf == kFcfEom;
  c.fr.FaxProgress = fpGettingEndOfPage;
  c.StatusDue();
  c.Go(rf1WritePage);
}

void SendMcf(Call& c) {
  if (c.rec.EndOfMessage) {
    // Phase B follows in the same transmission: CSI and DIS after the MCF.
    SendSimpleFrame(c.rec, kFcfMcf, false);
    c.Go(rf1SendCSI);
  } else {
    SendSimpleFrame(c.rec, kFcfMcf, true);
  }
  c.Reset();
}

void McfSent(Call& c) {
  if (c.sd.MorePages && c.rec.EndOfMessage) {
    DelayMs(FrameRetryDelayMs);
    StartHdlcTransmit(c.rec);
    c.Go(rf1SendCSI);
  } else if (c.sd.MorePages) {
    SendModulationCommand(c.rec, std::string("AT+FRM=") + c.sd.TrainCode.str());
    c.rec.DocumentState = 2;
    c.Go(rf1WtPgCnnct);
  } else {
    DelayMs(200);
    StartHdlcReceive(c.rec);
    c.Go(rf1WaitDCN);
    CloseApfFile(c.rec);
    SendFaxLog(c.rec, lfaxReceiveOK);
    c.fr.FaxFileName.Clear();
    c.rec.DocumentState = 3;
    c.fr.FaxProgress = fpGettingHangup;
    c.StatusDue();
  }
}

void DisconnectOk(Call& c) {
  SendModemCommand(c.rec, "ATH");
  c.Go(rf1WtHngp);
}

void HungUp(Call& c) {
  c.fr.FaxProgress = fpGotFHNG;
  c.StatusDue();
  c.Go(rfComplete);
}

// ---- The transition table ---------------------------------------------------

constexpr LineRule kInit1Lines[] = {{Token::kOk, InitOk}, {Token::kAny, InitOther}};
constexpr LineRule kWaitingLines[] = {
    {Token::kRing, Ring},
    {Token::kNoCarrierShort, NoConnect},
    {Token::kConnect, DataCall},
    {Token::kVoice, VoiceCall},
};
constexpr LineRule kSendCsiLines[] = {{Token::kConnect, SendCsi}};
constexpr LineRule kSendDisLines[] = {{Token::kConnect, SendDis}, {Token::kOk, DisSent}};
constexpr LineRule kCollFrmsLines[] = {
    {Token::kConnect, Reset}, {Token::kOkFinal, FramesDone}, {Token::kOkNotFinal, NextFrame}};
constexpr LineRule kStrtTrnLines[] = {{Token::kConnect, TrainingConnect}};
constexpr LineRule kRetrainLines[] = {{Token::kConnect, RetrainConnect}, {Token::kOk, RetrainOk}};
constexpr LineRule kFinTrnLines[] = {{Token::kNoCarrier, TrainingCarrierGone}};
constexpr LineRule kSendCfrLines[] = {{Token::kConnect, SendCfr}, {Token::kOk, CfrSent}};
constexpr LineRule kWtPgCnnctLines[] = {{Token::kConnect, PageConnect}};
constexpr LineRule kFinPageLines[] = {{Token::kNoCarrier, PageCarrierGone}};
constexpr LineRule kWaitEopLines[] = {
    {Token::kConnect, Reset}, {Token::kOkFinal, PostPageCommand}, {Token::kOkNotFinal, NextFrame}};
constexpr LineRule kSendMcfLines[] = {{Token::kConnect, SendMcf}, {Token::kOk, McfSent}};
constexpr LineRule kWaitDcnLines[] = {
    {Token::kConnect, Reset}, {Token::kOkFinal, DisconnectOk}, {Token::kOkNotFinal, NextFrame}};
constexpr LineRule kWtHngpLines[] = {{Token::kOk, HungUp}};

template <std::size_t N>
constexpr StateRow Waiting(const LineRule (&lines)[N], OnTimeout on_timeout = OnTimeout::kFatal) {
  return StateRow{true, on_timeout, Then::kWhileInput, nullptr, lines, static_cast<int>(N)};
}
constexpr StateRow Runs(Action run, Then then) {
  return StateRow{false, OnTimeout::kFatal, then, run, nullptr, 0};
}

// Indexed by TReceiveState; the Class 2 states and rf1Timeout have no row.
const std::array<StateRow, kReceiveStateCount> kStates = [] {
  std::array<StateRow, kReceiveStateCount> t{};
  t[rfInit] = Runs(RunInit, Then::kPassNow);
  t[rf1Init1] = Waiting(kInit1Lines);
  t[rfWaiting] = Waiting(kWaitingLines);
  t[rfAnswer] = Runs(RunAnswer, Then::kPassNow);
  t[rf1SendCSI] = Waiting(kSendCsiLines, OnTimeout::kRetryWhenRetrying);
  t[rf1SendDIS] = Waiting(kSendDisLines);
  t[rf1CollFrms] = Waiting(kCollFrmsLines, OnTimeout::kRetry);
  t[rf1CollRtry1] = Runs(RunCollRetry1, Then::kReturn);
  t[rf1CollRtry2] = Runs(RunCollRetry2, Then::kReturn);
  t[rf1StrtTrn] = Waiting(kStrtTrnLines);
  // The check reads all waiting input itself; a training signal that is
  // already waiting when it begins is read at once.
  t[rf1CollTrn] = Runs(RunCollectTraining, Then::kWhileInput);
  t[rf1Retrain] = Waiting(kRetrainLines);
  t[rf1FinTrn] = Waiting(kFinTrnLines);
  t[rf1SendCFR] = Waiting(kSendCfrLines);
  t[rf1WtPgCnnct] = Waiting(kWtPgCnnctLines);
  t[rfStartPage] = Runs(RunStartPage, Then::kPassNow);
  t[rfGtPgDta] = Runs(RunGetPageData, Then::kWhileInput);
  t[rf1FinPage] = Waiting(kFinPageLines);
  t[rf1WaitEOP] = Waiting(kWaitEopLines);
  t[rf1WritePage] = Runs(RunWritePage, Then::kPassNow);
  t[rf1SendMCF] = Waiting(kSendMcfLines);
  t[rf1WaitDCN] = Waiting(kWaitDcnLines, OnTimeout::kComplete);
  t[rf1WtHngp] = Waiting(kWtHngpLines);
  t[rfComplete] = Runs(RunComplete, Then::kPassNow);
  t[rfAbort] = Runs(RunAbort, Then::kPassNow);
  t[rfDone] = Runs(RunDone, Then::kReturn);
  return t;
}();

const StateRow& RowOf(TReceiveState s) {
  static const StateRow kNone = Runs(RunDone, Then::kReturn);
  const StateRow& row = kStates[s < kReceiveStateCount ? s : rfNone];
  return (row.waiting || row.run) ? row : kNone;
}

void HandleTimeout(Call& c, OnTimeout rule) {
  switch (rule) {
    case OnTimeout::kRetryWhenRetrying:
      if (c.sd.FrameRetries != 0) {
        c.Go(rf1CollRtry1);
        return;
      }
      c.Fail(kErrFatalTimeout);
      return;
    case OnTimeout::kRetry: c.Go(rf1CollRtry1); return;
    case OnTimeout::kComplete: c.Go(rfComplete); return;
    case OnTimeout::kFatal: c.Fail(kErrFatalTimeout); return;
  }
}

// Runs the first matching row of a waiting state's completed line; a line
// that no row takes is answered with Reset.
void HandleLine(Call& c, const StateRow& row) {
  for (int i = 0; i < row.line_count; ++i) {
    if (Matches(c, row.lines[i].token)) {
      row.lines[i].action(c);
      return;
    }
  }
  c.Reset();
}

void BeginCancel(Call& c) {
  c.fr.FaxProgress = fpUserAbort;
  c.fr.LastError = kErrCancelRequested;
  c.Go(rfAbort);
  SendFaxStatus(c.rec, false, false);
  c.ending = Ending::kCancel;
}

// The modem has gone away: the owner learns it at once, and the session
// ends (there is no line left to hang up or to wait on).
void BeginDeviceLost(Call& c) {
  c.ending = Ending::kDeviceLost;
  c.Fail(kErrDeviceLost);
}

// One pass of the loop; false when the call returns.
bool Pass(Call& c, std::uint32_t msg, std::uint32_t wparam, Control& control) {
  const bool logging = c.disp.DispatchLogging();
  if (logging) c.disp.AddDispatchEntry(kDispatchKindFax, kDispatchStateBase + c.rec.State);
  const bool cancel = msg == kMsgFaxCancel || control.cancel_pending.exchange(false);
  c.timed_out = false;
  if (msg == platform::kTriggerDeviceLost) {
    BeginDeviceLost(c);
  } else if (cancel) {
    BeginCancel(c);
  } else {
    const bool status_tick = wparam != 0 && wparam == static_cast<std::uint32_t>(c.fr.StatusTrigger);
    if (status_tick || c.sd.StatusPending) {
      c.sd.StatusPending = false;
      SendFaxStatus(c.rec, false, false);
      c.disp.SetTimerTrigger(c.fr.StatusTrigger,
                             platform::SecsToTicks(static_cast<std::int32_t>(c.fr.StatusInterval)), true);
      if (status_tick) return false;
    }
    c.timed_out = wparam != 0 && wparam == static_cast<std::uint32_t>(c.fr.TimeoutTrigger);
    const StateRow& row = RowOf(c.rec.State);
    if (row.waiting) {
      if (logging) c.disp.AddDispatchEntry(kDispatchKindFax, kDispatchStateBase + c.rec.State);
      if (c.timed_out) {
        HandleTimeout(c, row.on_timeout);
      } else if (!CollectFrames(c.rec)) {
        return false;
      }
    }
  }
  // The handler of the state now in force: the line table of a waiting state
  // (a line has come), the run of any other.
  const StateRow& now = RowOf(c.rec.State);
  if (now.waiting) {
    HandleLine(c, now);
  } else {
    now.run(c);
  }
  if (c.ended) return false;
  switch (RowOf(c.rec.State).then) {
    case Then::kPassNow: return true;
    case Then::kReturn: return false;
    case Then::kWhileInput: return c.disp.CharReady();
  }
  return false;
}

void RunCall(TReceiveRecord& rec, platform::Dispatcher& disp, std::uint32_t msg,
             std::uint32_t wparam) {
  Control& control = ControlOf(rec);
  if (msg == 0 && wparam == 0) control.cancel_pending = false;  // a new session
  if (rec.State == rfAbort) return;
  TFaxRecord& fr = *rec.FaxRecord;
  const bool cancel_asked = msg == kMsgFaxCancel || control.cancel_pending.load();
  const bool no_session = rec.State == rfDone || !fr.InSession;
  if (cancel_asked && no_session) {
    control.cancel_pending = false;
    return;
  }
  if (msg == platform::kTriggerDeviceLost && no_session) return;
  RunningScope scope(rec);
  Call c{rec, fr, *rec.SessionData, disp};
  for (;;) {
    const bool more = Pass(c, msg, wparam, control);
    msg = 0;  // the trigger that woke the call counts for the first pass only
    wparam = 0;
    if (c.ended) {
      control.cancel_pending = false;
      break;
    }
    if (more) continue;
    // A cancel asked for during this call is served before it returns.
    if (!control.cancel_pending.load()) break;
    if (rec.State == rfDone || !fr.InSession) {
      control.cancel_pending = false;
      break;
    }
  }
}

bool IsSessionTrigger(const TFaxRecord& fr, std::uint32_t wparam) {
  for (std::int32_t h : {fr.TimeoutTrigger, fr.StatusTrigger, fr.OutBuffFreeTrigger, fr.OutBuffUsedTrigger}) {
    if (h > 0 && wparam == static_cast<std::uint32_t>(h)) return true;
  }
  return false;
}

}  // namespace

void ReceiveStateMachine(std::uint32_t msg, std::uint32_t wparam, std::uint32_t lparam) {
  platform::Dispatcher* disp = platform::DispatcherList(static_cast<int>(lparam >> 16));
  if (disp == nullptr) return;
  auto* rec = static_cast<TReceiveRecord*>(disp->GetDataPointer(2));
  if (rec == nullptr || !rec->FaxRecord || !rec->SessionData) return;
  if (msg == platform::kTriggerAvail) wparam = 0;
  if (wparam != 0 && !IsSessionTrigger(*rec->FaxRecord, wparam)) return;  // modem status
  if (MachineRunningOnThisThread(*rec)) {
    // Re-entered from inside its own call (a handler of one of its
    // messages): a cancel waits for the pass in progress, nothing else runs.
    if (msg == kMsgFaxCancel) ControlOf(*rec).cancel_pending = true;
    return;
  }
  if (disp->OnDeliveryThread()) {
    RunCall(*rec, *disp, msg, wparam);
  } else {
    disp->CallExclusive([&] { RunCall(*rec, *disp, msg, wparam); });
  }
}

void RequestCancel(TReceiveRecord& rec) {
  if (!rec.FaxRecord || !rec.FaxRecord->InSession) return;
  ControlOf(rec).cancel_pending = true;
  // Wake the machine at once in case no call of it is in progress.
  if (TDispatcher* disp = rec.FaxRecord->Dispatcher) {
    disp->SetTimerTrigger(rec.FaxRecord->TimeoutTrigger, 0, true);
  }
}

void EndSessionOnClosedPort(TReceiveRecord& rec) {
  TFaxRecord& fr = *rec.FaxRecord;
  // The triggers and the registration went with the dispatcher.
  fr.Dispatcher = nullptr;
  if (!fr.InSession || rec.State == rfDone) return;
  ControlOf(rec).cancel_pending = false;
  fr.LastError = kErrPortNotOpen;
  CloseFailedDocument(rec);
  EndSessionNow(rec, true);
}

bool MachineRunningOnThisThread(const TReceiveRecord& rec) {
  const int n = std::min<int>(t_running_depth, static_cast<int>(t_running.size()));
  for (int i = 0; i < n; ++i) {
    if (t_running[i] == &rec) return true;
  }
  return false;
}

}  // namespace fax
