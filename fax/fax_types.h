// Shared types of the fax engine: the receive engine's record
// (TReceiveRecord) joining the fax record (TFaxRecord) and the session data
// (TSessionData), the receive states, progress, log and error codes, the
// engine's message numbers, timing constants and the modulation table.
//
// All records are owned by the receive-fax component through its
// TReceiveRecord; every engine operation takes that record. The engine's
// calls never overlap (see receive_state_machine), so most fields are plain
// data. The fields behind the component's status readers are read on the
// GUI thread while the engine runs on the dispatcher's delivery thread (a
// status report handled late, a reader polled between reports): those are
// atomic, the remote identifier guards itself, and so do the log file
// names, which the component takes later on its own thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "fax/apf_format.h"
#include "fax/log_file_names.h"
#include "fax/platform_link.h"
#include "fax/short_string.h"

namespace fax {

// ---- Fax modem class -------------------------------------------------------
enum TFaxClass : std::uint8_t {
  fcUnknown = 0,
  fcDetect = 1,
  fcClass1 = 2,
  fcClass2 = 3,
  fcClass2_0 = 4,
};

// ---- File naming mode of the receive-fax component --------------------------
enum TFaxNamingMode : std::uint8_t { fnmNone = 0, fnmByCount = 1, fnmByDate = 2 };

// ---- Log codes (wParam of the log message) ----------------------------------
enum TFaxLogCode : std::uint8_t {
  lfaxTransmitStart = 1,
  lfaxTransmitOK = 2,
  lfaxTransmitFail = 3,
  lfaxReceiveStart = 4,  // a fax file was created for the call
  lfaxReceiveOK = 5,     // the call's last document is complete, file closed
  lfaxReceiveSkip = 6,   // the owner refused the call
  lfaxReceiveFail = 7,   // reception ended abnormally; the file was closed first
};

// ---- Progress codes (FaxProgress) -------------------------------------------
inline constexpr std::int32_t fpWaitingForCall = 20;
inline constexpr std::int32_t fpNoConnect = 21;
inline constexpr std::int32_t fpAnswering = 22;
inline constexpr std::int32_t fpCallValidated = 23;
inline constexpr std::int32_t fpGettingPageData = 24;
inline constexpr std::int32_t fpGettingEndOfPage = 25;
inline constexpr std::int32_t fpGettingEndOfDocument = 26;
inline constexpr std::int32_t fpGettingHangup = 27;
inline constexpr std::int32_t fpGotFHNG = 28;
inline constexpr std::int32_t fpGettingConnectionParams = 40;
inline constexpr std::int32_t fpGotCalledStationID = 41;
inline constexpr std::int32_t fpUserAbort = 42;
inline constexpr std::int32_t fpFinished = 43;

// ---- FaxOptions bits ----------------------------------------------------------
inline constexpr std::uint32_t kOptAbortNoConnect = 1;
inline constexpr std::uint32_t kOptExitOnError = 2;
inline constexpr std::uint32_t kOptSoftwareFlow = 8;

// ---- Error codes the engine reports ---------------------------------------------
inline constexpr std::int32_t kErrOutOfMemory = -8;          // "Insufficient memory"
inline constexpr std::int32_t kErrFileExists = -80;          // "File exists"
inline constexpr std::int32_t kErrReadPastEnd = -100;
inline constexpr std::int32_t kErrDiskFull = -101;
inline constexpr std::int32_t kErrDeviceWrite = -160;        // also: a short write
inline constexpr std::int32_t kErrPortNotOpen = -3001;       // the port closed under the session
inline constexpr std::int32_t kErrPutBlock = -3004;
inline constexpr std::int32_t kErrOutputBufferTooSmall = -3006;
inline constexpr std::int32_t kErrDeviceLost = -3007;        // the modem went away
inline constexpr std::int32_t kErrNoMoreTriggers = -5001;
inline constexpr std::int32_t kErrCancelRequested = -6005;
inline constexpr std::int32_t kErrFatalTimeout = -6006;
inline constexpr std::int32_t kErrFileRejected = -6011;
inline constexpr std::int32_t kErrFaxIncompatible = -8060;
inline constexpr std::int32_t kErrBadModemResponse = -8061;
inline constexpr std::int32_t kErrTrainFailed = -8062;
inline constexpr std::int32_t kErrModemInit = -8063;
inline constexpr std::int32_t kErrVoiceCall = -8065;
inline constexpr std::int32_t kErrDataCall = -8066;

// ---- Engine messages to the component's handler window -------------------------
inline constexpr std::uint32_t kMsgFaxCancel = 32416;  // handed to the state machine
inline constexpr std::uint32_t kMsgFaxStatus = 32418;  // wParam 1 First, 2 Last, 0 neither
inline constexpr std::uint32_t kMsgFaxLog = 32419;     // wParam the log code
inline constexpr std::uint32_t kMsgFaxName = 32420;    // file-name query
inline constexpr std::uint32_t kMsgFaxAccept = 32421;  // accept query, answer 1/0
inline constexpr std::uint32_t kMsgFaxError = 32422;   // wParam the error code
inline constexpr std::uint32_t kMsgFaxFinish = 32423;  // posted; wParam low 16 bits of LastError
inline constexpr int kSendTimeoutMs = 1000;            // sent messages wait this long

// ---- Timing constants (ms are busy waits, ticks are ~55 ms) ---------------------
inline constexpr int CmdDelayMs = 100;
inline constexpr int FastCmdDelayMs = 40;
inline constexpr int CharDelayMs = 0;
inline constexpr int BaudDelayTicks = 9;
inline constexpr int DtrDropMs = 500;
inline constexpr int FrameDelayMs = 20;
inline constexpr int FrameRetryDelayMs = 200;
inline constexpr int HangupPauseMs = 1000;
inline constexpr int FrameWaitTicks = 54;
inline constexpr int ListWaitTicks = 36;
inline constexpr int PageDataBurst = 10000;
inline constexpr int TcfThresholdPercent = 10;
inline constexpr int kPageBufferSize = 4096;

// ---- Modulation table (index 1..6) --------------------------------------------
// Bits per second of a modulation index; defined for 1..6 only.
std::int32_t ModulationBps(int mod_index);
// Listing token and long-training code ("24", "48", "72", "96", "121", "145").
const char* LongTrainCode(int mod_index);
// Short-training code ("24", "48", "72", "96", "122", "146").
const char* ShortTrainCode(int mod_index);

// ---- Receive states ------------------------------------------------------------
enum TReceiveState : std::uint8_t {
  rfNone = 0, rfInit, rf1Init1, rf2Init1, rf2Init1A, rf2Init1B, rf2Init2, rf2Init3,
  rfWaiting, rfAnswer, rf1SendCSI, rf1SendDIS, rf1CollFrms, rf1CollRtry1,
  rf1CollRtry2, rf1StrtTrn, rf1CollTrn, rf1Timeout, rf1Retrain, rf1FinTrn,
  rf1SendCFR, rf1WtPgCnnct, rf2ValCnnct, rf2GtSndID, rf2GtCnnct, rfStartPage,
  rfGtPgDta, rf1FinPage, rf1WaitEOP, rf1WritePage, rf1SendMCF, rf1WaitDCN,
  rf1WtHngp, rf2GtPgRslt, rf2GetFHNG, rfComplete, rfAbort, rfDone,
};
inline constexpr int kReceiveStateCount = 38;
// The state's name ("rfInit", ...): error-table text 15179 + value.
const char* ReceiveStateName(TReceiveState state);

// The remote station's identifier: written by the engine when the caller's
// identifier frame arrives, read by the component's status readers on the
// GUI thread at any moment. Every call takes the lock.
class TGuardedStationID {
 public:
  void Assign(std::string_view id) {
    std::lock_guard<std::mutex> lock(mu_);
    id_.Assign(id);
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mu_);
    id_.Clear();
  }
  // A copy of the identifier as it is now.
  TStationID Get() const {
    std::lock_guard<std::mutex> lock(mu_);
    return id_;
  }
  std::string str() const { return Get().str(); }
  std::size_t size() const { return Get().size(); }
  // Position i (below 20) of the raw octets.
  char operator[](std::size_t i) const {
    std::lock_guard<std::mutex> lock(mu_);
    return id_.data()[i];
  }

 private:
  mutable std::mutex mu_;
  TStationID id_;
};

// ---- TFaxRecord: the session base record ------------------------------------------
struct TFaxRecord {
  std::int32_t StatusTrigger = 0;
  std::int32_t TimeoutTrigger = 0;
  std::int32_t OutBuffFreeTrigger = 0;
  std::int32_t OutBuffUsedTrigger = 0;
  std::int32_t ModemStatusTrigger = 0;
  std::uint32_t StatusInterval = 1;      // seconds between periodic status reports
  THandlerWindow HandlerWindow = 0;      // receives the event messages
  TDispatcher* Dispatcher = nullptr;     // not owned
  TTriggerHandlerProc StateMachine = nullptr;
  bool Sending = false;
  // Cleared by the engine on the delivery thread when a session ends, read
  // by the component on the GUI thread at any moment (atomic).
  std::atomic<bool> InSession{false};
  std::uint32_t FaxOptions = 0;          // kOpt* bits
  // Read by the status readers on the GUI thread: atomic.
  std::atomic<std::int32_t> FaxProgress{0};
  std::atomic<std::int32_t> LastError{0};
  std::atomic<std::int32_t> CurrentPage{0};
  std::atomic<std::int32_t> PageBytes{0};  // page bytes received so far
  std::uint8_t FaxClass = fcUnknown;
  TStationID StationID;
  TGuardedStationID RemoteID;            // raw octets as received; see CopyRemoteID
  TPassString DestinationDir;
  TPassString FaxFileExt;
  TPassString FaxFileName;
  bool HandlerRegistered = false;
  // The component's FaxNamingMode, kept here so that the engine can name the
  // file itself when the name query goes unanswered. The component may set
  // it while a session runs (atomic).
  std::atomic<TFaxNamingMode> FallbackNaming{fnmByCount};
  // The owner's word that a name is taken although no file has it (empty:
  // only files count). Asked on the GUI thread or the delivery thread.
  std::function<bool(const std::string& name)> NameTaken;
  // The file each log message on its way to the component is about.
  LogFileNames LogNames;
};

// ---- TSessionData: modem and T.30 parameters, response line, page buffer ----------
struct TSessionData {
  bool StatusPending = false;
  bool MorePages = false;
  // IsFine, IsWide, IsECM, HangupValue and SessionBPS are read by the
  // status readers on the GUI thread: atomic.
  std::atomic<bool> IsFine{false};
  std::atomic<bool> IsWide{false};
  std::atomic<bool> IsECM{false};
  bool RemoteCanFine = false;
  bool RemoteCanWide = false;
  bool FrameFinal = false;
  bool ModemReady = false;
  bool AtInitBaud = false;
  char DesiredECM = '0';
  char FaxAndData = '0';
  std::uint8_t LastFcf = 0;
  std::uint8_t LineMatch = 0;   // CR LF matcher of the frame collector
  std::uint8_t FrameMatch = 0;  // DLE ETX matcher of the frame collector
  std::uint16_t ReplyTicks = 182;
  std::uint16_t DesiredBPS = 9600;
  std::uint16_t ModIndex = 0;
  std::atomic<std::uint16_t> HangupValue{0};
  std::uint16_t PageBufCount = 0;
  std::uint16_t TcfNonZero = 0;
  std::uint16_t FrameRetries = 0;
  std::int32_t AnswerTicks = 1092;
  std::int32_t AnswerOnRing = 1;
  std::int32_t RingCount = 0;
  std::atomic<std::int32_t> SessionBPS{0};
  std::int32_t NormalBaud = 0;
  std::int32_t InitBaud = 0;
  std::unique_ptr<std::uint8_t[]> PageBuffer;  // kPageBufferSize bytes, owned
  TApfFile ApfFile;                            // the fax file being written
  TApfFileHeader FileHeader;
  TApfPageHeader PageHeader;
  TTrainCode TrainCode;
  TModemString BaseInit = "ATE0Q0V1X4S0=0S2=43";
  TModemString ModemInit;
  TResponseLine Response;       // response line, or the HDLC frame being collected
  TEventTimer ReplyTimer;
  bool LocalMods[7] = {};       // index 1..6
  bool RemoteMods[7] = {};      // index 1..6

  // Frame collection (own additions, see hdlc_frames.h): frames are expected
  // after "AT+FRH=3" until the next command; InFrame while the octets of a
  // frame (begun by FFh) are arriving; FrameDle after an unpaired DLE in it.
  bool HdlcReceiving = false;
  bool InFrame = false;
  bool FrameDle = false;
  // Bytes of the current page actually in the file (the page's DataLength).
  std::uint32_t PageDataWritten = 0;
  // A page header was written and the page is not finished yet.
  bool PageInProgress = false;
};

// ---- TReceiveRecord: the receive engine's record ---------------------------------
struct TReceiveRecord {
  std::unique_ptr<TFaxRecord> FaxRecord;      // owned
  std::unique_ptr<TSessionData> SessionData;  // owned
  bool OneFax = false;
  // Set by the component on the GUI thread while a session runs (atomic).
  std::atomic<bool> ConstantStatus{false};
  bool StatusShown = false;
  std::uint8_t LastChar = 255;      // previous page-data character, 255 = none
  std::uint8_t DocumentState = 3;   // 3 = no file yet, 2 = file open
  TReceiveState State = rfInit;
  TReceiveState StartState = rfInit;
  bool EndOfMessage = false;
};

}  // namespace fax
