/*
 * Connects the receive engine to the GUI: a component owns the engine's record, and its properties
 * read and write that record directly. Engine messages reach a hidden endpoint, whose procedure
 * looks the component up in a locked global list and hands them to HandleMessage, which turns them
 * into virtual Do... calls and from there into events. Control goes the other way through
 * CheckPort, which stores an open dispatcher in the record, and then StartFaxSession or
 * InitReceiveModem. A cancel is either run through the state machine at once or left as a request,
 * depending on whether this thread is already inside engine work. Construction, port closing and
 * destruction follow a fixed order, because the port, the endpoint and the engine all hold
 * references to the component.
 */
#include "fax/receive_fax.h"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

#include "fax/apf_writer.h"
#include "fax/fax_session.h"
#include "fax/modem_commands.h"
#include "fax/receive_modem.h"
#include "fax/receive_state_machine.h"
#include "platform/base/fx_exceptions.h"
#include "platform/base/fx_strings.h"

namespace fax {

namespace {

// Serves twice: as the size SetPortLine asks for in both directions, and as the least output
// buffer CheckPort accepts (8192 passes, 8191 raises).
constexpr std::size_t kFaxBufferSize = 8192;
constexpr int kErrPortNotAssigned = -1005;
constexpr int kErrCannotUseWithWinSock = -1009;

// Every live fax component with its handler endpoint, in creation order.
std::mutex g_handler_list_lock;
// The list is allocated on first use and not freed, so a component destroyed during program exit
// still finds it. Callers must hold g_handler_list_lock for as long as they use the reference.
std::vector<std::pair<platform::EndpointId, TFxCustomAbstractFax*>>& FaxHandlerList() {
  static auto* list = new std::vector<std::pair<platform::EndpointId, TFxCustomAbstractFax*>>();
  return *list;
}

// Returns null for an endpoint that is not listed, which is also the case between CreateEndpoint
// and the registration in the constructor.
TFxCustomAbstractFax* FindFaxComponent(platform::EndpointId window) {
  std::lock_guard<std::mutex> lock(g_handler_list_lock);
  for (const auto& [wnd, component] : FaxHandlerList()) {
    if (wnd == window) return component;
  }
  return nullptr;
}

// Raises the pack's exception of `code` with the code's text.
[[noreturn]] void Raise(int code) {
  // CheckException gets the first chance to throw the exception class belonging to the code; the
  // generic throw below covers a return from it and keeps the [[noreturn]] promise.
  platform::CheckException(code);
  throw platform::EFxException(code, platform::FxErrorText(code));
}

// The first component of type T, owned by `owner` or (depth first) by one of
// its components, whose Fax is empty.
template <typename T>
T* SearchFree(platform::TComponent* owner) {
  // A component is tested before its own children are searched, and the children before its next
  // sibling. The Fax test skips displays and logs that another fax component has already taken.
  if (owner == nullptr) return nullptr;
  for (platform::TComponent* c : owner->Components()) {
    if (auto* t = dynamic_cast<T*>(c); t != nullptr && t->Fax() == nullptr) return t;
    if (T* inner = SearchFree<T>(c)) return inner;
  }
  return nullptr;
}

// Error codes travel in the low 16 bits of wParam, so the sign has to be restored: 59531 (E88Bh)
// becomes -6005, while 0 stays 0.
std::int32_t SignExtend16(std::uintptr_t w) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(w & 0xFFFF));
}

}  // namespace

// An unknown endpoint is answered with 0, which for an accept query is the same answer as a
// refusal.
std::intptr_t FaxHandlerWndProc(platform::EndpointId window, std::uint32_t msg,
                                std::uintptr_t wparam, std::intptr_t /*lparam*/) {
  TFxCustomAbstractFax* component = FindFaxComponent(window);
  if (component == nullptr) return 0;
  return component->HandleMessage(msg, wparam);
}

// ---- TFxCustomAbstractFax ---------------------------------------------------

TFxCustomAbstractFax::TFxCustomAbstractFax(platform::TComponent* owner)
    : platform::TComponent(owner) {
  // The port is attached while engine_record_ is still null; PortClosed checks for that, so a
  // close arriving this early does nothing.
  SetComPort(platform::SearchComPort(owner));
  SetStatusDisplay(SearchFree<TFxAbstractFaxStatus>(owner));
  SetFaxLog(SearchFree<TFxFaxLog>(owner));
  try {
    // The callback keeps the address of handler_wnd_, not its value, because the id is known only
    // once CreateEndpoint has returned. The component must therefore stay at one address while the
    // endpoint exists.
    platform::EndpointId* self_wnd = &handler_wnd_;
    handler_wnd_ = platform::CreateEndpoint(
        "fxFaxHandler", [self_wnd](std::uint32_t msg, std::uintptr_t w, std::intptr_t l) {
          return FaxHandlerWndProc(*self_wnd, msg, w, l);
        });
    if (handler_wnd_ == 0) Raise(-1006);
    {
      std::lock_guard<std::mutex> lock(g_handler_list_lock);
      FaxHandlerList().emplace_back(handler_wnd_, this);
    }
    // Comes after the endpoint's creation because the record is given the endpoint's id. A
    // negative code is a failure and ends the construction.
    const std::int32_t code = InitReceiveRecord(engine_record_, "", nullptr, handler_wnd_);
    if (code < 0) Raise(code);
  } catch (...) {
    // No destructor runs for a component that was not constructed: the
    // port must not call it when it closes.
    if (com_port_ != nullptr) com_port_->RemoveCloseListener(this);
    throw;
  }
}

// The order matters: the close listener goes first, then a running session, then the record, the
// list entry and the endpoint. Until the session has stopped, the engine may still use the record
// and send to the endpoint.
TFxCustomAbstractFax::~TFxCustomAbstractFax() {
  if (com_port_ != nullptr) com_port_->RemoveCloseListener(this);
  // A session still running is ended first: its triggers and the state
  // machine go before the records they use. It runs on the port's
  // dispatcher (a port that closed has ended its session already).
  if (engine_record_ && engine_record_->FaxRecord && engine_record_->FaxRecord->InSession) {
    TReceiveRecord& rec = *engine_record_;
    auto stop = [&rec] {
      CloseApfFile(rec);
      StopFaxSession(rec);
    };
    if (TDispatcher* disp = PortDispatcher()) {
      disp->CallExclusive(stop);
    } else {
      // Without an open port there is no dispatcher to run on, so the record's pointer is cleared
      // first and the same two steps run directly on this thread.
      rec.FaxRecord->Dispatcher = nullptr;
      stop();
    }
  }
  DestroyReceiveRecord(engine_record_);
  {
    std::lock_guard<std::mutex> lock(g_handler_list_lock);
    auto& list = FaxHandlerList();
    list.erase(std::remove_if(list.begin(), list.end(),
                              [this](const auto& p) { return p.second == this; }),
               list.end());
  }
  platform::DestroyEndpoint(handler_wnd_);
}

// Only the accept query has a meaningful result (1 or 0). The name query answers through the
// engine record instead, and the other messages return 0.
std::intptr_t TFxCustomAbstractFax::HandleMessage(std::uint32_t msg, std::uintptr_t wparam) {
  // While an engine message is handled here the engine may be waiting for
  // the answer; CancelSession must not wait for it then.
  struct Depth {
    // A count, not a flag: a handler that pumps messages can bring in a second engine message, and
    // the inner one must not end the outer one's protection. The destructor also restores the
    // count when a handler throws.
    int& d;
    explicit Depth(int& x) : d(x) { ++d; }
    ~Depth() { --d; }
  } depth(handler_depth_);
  switch (msg) {
    case kMsgFaxStatus:
      // wParam 1 means first and 2 means last; any other value gives false for both, a plain
      // refresh.
      DoFaxStatus(wparam == 1, wparam == 2);
      return 0;
    case kMsgFaxLog:
      // The file the log is about, taken when the engine sent it: by the
      // time a late message is handled the engine may have cleared its
      // name, or begun the next file.
      SetFaxFile(engine_record_->FaxRecord->LogNames.Pop().str());
      DoFaxLog(static_cast<TFaxLogCode>(wparam));
      return 0;
    case kMsgFaxName: {
      DoFaxName(fax_file_);
      SetFaxFileName(*engine_record_, fax_file_.view());
      return 0;
    }
    case kMsgFaxAccept: {
      // Starts as true, so an OnFaxAccept handler that leaves the parameter alone accepts the fax.
      bool accept = true;
      DoFaxAccept(accept);
      return accept ? 1 : 0;
    }
    case kMsgFaxError:
      DoFaxError(SignExtend16(wparam));
      return 0;
    case kMsgFaxFinish:
      DoFaxFinish(SignExtend16(wparam));
      return 0;
    default:
      return 0;
  }
}

void TFxCustomAbstractFax::DoFaxStatus(bool first, bool last) {
  if (status_display_ != nullptr) status_display_->UpdateDisplay(first, last);
  if (OnFaxStatus) OnFaxStatus(this, first, last);
}

void TFxCustomAbstractFax::DoFaxLog(TFaxLogCode code) {
  if (fax_log_ != nullptr) fax_log_->UpdateLog(code);
  if (OnFaxLog) OnFaxLog(this, code);
  // Cleared only after the log component and the handler have run, since both may read FaxFile.
  if (code == lfaxReceiveOK || code == lfaxReceiveSkip || code == lfaxReceiveFail) SetFaxFile("");
}

void TFxCustomAbstractFax::DoFaxError(std::int32_t error_code) {
  if (OnFaxError) OnFaxError(this, error_code);
}

void TFxCustomAbstractFax::DoFaxFinish(std::int32_t error_code) {
  if (OnFaxFinish) OnFaxFinish(this, error_code);
}

void TFxCustomAbstractFax::Notification(platform::TComponent* component,
                                        platform::TOperation operation) {
  platform::TComponent::Notification(component, operation);
  // A removed component is only compared by address and forgotten. An added one fills an empty
  // slot, and a display or log only if no fax component has claimed it yet.
  if (operation == platform::opRemove) {
    // A port leaves when it is destroyed: it is not told anything more.
    if (component == com_port_) com_port_ = nullptr;
    if (component == status_display_) status_display_ = nullptr;
    if (component == fax_log_) fax_log_ = nullptr;
    return;
  }
  if (auto* port = dynamic_cast<platform::TFxComPort*>(component); port && !com_port_) {
    SetComPort(port);
  }
  if (auto* display = dynamic_cast<TFxAbstractFaxStatus*>(component);
      display && !display->Fax() && !status_display_) {
    SetStatusDisplay(display);
  }
  if (auto* log = dynamic_cast<TFxFaxLog*>(component); log && !log->Fax() && !fax_log_) {
    SetFaxLog(log);
  }
}

void TFxCustomAbstractFax::Loaded() {
  platform::TComponent::Loaded();
  // Zero means the stored form carried no marker. Setting it to 1 makes a repeated Loaded leave a
  // later StatusInterval alone.
  if (fake_property_ == 0) {
    SetStatusInterval(1);
    fake_property_ = 1;
  }
}

void TFxCustomAbstractFax::SetPortLine(platform::TFxComPort* port) {
  port->SetDataBits(8);
  port->SetStopBits(1);
  port->SetParity(platform::pNone);
  port->SetBaud(19200);
  port->SetInSize(kFaxBufferSize);
  port->SetOutSize(kFaxBufferSize);
  port->SetHWFlowOptions(platform::hwfUseRTS | platform::hwfRequireCTS);
}

void TFxCustomAbstractFax::SetComPort(platform::TFxComPort* port) {
  // Assigning the same port again changes nothing, so line settings altered since then are kept
  // and no second listener is added.
  if (port == com_port_) return;
  if (com_port_ != nullptr) com_port_->RemoveCloseListener(this);
  com_port_ = port;
  if (port == nullptr) return;
  port->AddCloseListener(this, [this](bool destroyed) {
    PortClosed();
    if (destroyed) com_port_ = nullptr;
  });
  // A port read from a stored form keeps its stored settings.
  if ((port->ComponentState() & platform::csLoading) == 0) SetPortLine(port);
}

TDispatcher* TFxCustomAbstractFax::PortDispatcher() const {
  return com_port_ != nullptr ? com_port_->GetDispatcher() : nullptr;
}

void TFxCustomAbstractFax::PortClosed() {
  if (!engine_record_) return;
  TReceiveRecord& rec = *engine_record_;
  // A run of the machine on this thread (a session's first run or a cancel)
  // is below this call and still holds the dispatcher; it cannot be ended
  // from here.
  if (MachineRunningOnThisThread(rec)) return;
  EndSessionOnClosedPort(rec);
}

// The back link marks the display as taken, so that SearchFree and Notification of other fax
// components pass it over.
void TFxCustomAbstractFax::SetStatusDisplay(TFxAbstractFaxStatus* display) {
  status_display_ = display;
  if (display != nullptr) display->SetFax(this);
}

void TFxCustomAbstractFax::SetFaxLog(TFxFaxLog* log) {
  fax_log_ = log;
  if (log != nullptr) log->SetFax(this);
}

std::string TFxCustomAbstractFax::FaxFile() const { return fax_file_.str(); }
void TFxCustomAbstractFax::SetFaxFile(const std::string& name) { fax_file_.Assign(name); }

bool TFxCustomAbstractFax::Option(std::uint32_t bit) const {
  return (engine_record_->FaxRecord->FaxOptions & bit) != 0;
}
// Changes one bit and keeps the rest: with options 5, switching bit 4 off leaves 1, and switching
// it on again gives 5.
void TFxCustomAbstractFax::SetOption(std::uint32_t bit, bool on) {
  std::uint32_t& options = engine_record_->FaxRecord->FaxOptions;
  options = on ? (options | bit) : (options & ~bit);
}

std::int32_t TFxCustomAbstractFax::InitBaud() const { return engine_record_->SessionData->InitBaud; }
// The stored NormalBaud is passed along; when it is 0 and a port is open, SetFaxBaudRates replaces
// it with the port's current rate. With no open port the rates are only stored.
void TFxCustomAbstractFax::SetInitBaud(std::int32_t baud) {
  // An open port is switched at once: the one open now, not the one the
  // record met last.
  SetFaxDispatcher(*engine_record_, PortDispatcher());
  SetFaxBaudRates(*engine_record_, baud, engine_record_->SessionData->NormalBaud, true);
}
std::int32_t TFxCustomAbstractFax::NormalBaud() const { return engine_record_->SessionData->NormalBaud; }
// Only stores the rate; unlike SetInitBaud it does not touch an open port.
void TFxCustomAbstractFax::SetNormalBaud(std::int32_t baud) { engine_record_->SessionData->NormalBaud = baud; }
TFaxClass TFxCustomAbstractFax::FaxClass() const {
  return static_cast<TFaxClass>(engine_record_->FaxRecord->FaxClass);
}
void TFxCustomAbstractFax::SetFaxClass(TFaxClass fax_class) { engine_record_->FaxRecord->FaxClass = fax_class; }
std::string TFxCustomAbstractFax::ModemInit() const { return engine_record_->SessionData->ModemInit.str(); }
void TFxCustomAbstractFax::SetModemInit(const std::string& init) { fax::SetModemInit(*engine_record_, init); }
std::string TFxCustomAbstractFax::StationID() const { return engine_record_->FaxRecord->StationID.str(); }
void TFxCustomAbstractFax::SetStationID(const std::string& id) { engine_record_->FaxRecord->StationID.Assign(id); }
std::uint16_t TFxCustomAbstractFax::StatusInterval() const {
  return static_cast<std::uint16_t>(engine_record_->FaxRecord->StatusInterval);
}
void TFxCustomAbstractFax::SetStatusInterval(std::uint16_t seconds) {
  engine_record_->FaxRecord->StatusInterval = seconds;
}
std::uint16_t TFxCustomAbstractFax::DesiredBPS() const { return engine_record_->SessionData->DesiredBPS; }
void TFxCustomAbstractFax::SetDesiredBPS(std::uint16_t bps) { engine_record_->SessionData->DesiredBPS = bps; }
// The record keeps this switch as the character '1' or '0', so it must be compared with '1'; as a
// plain truth value '0' would count as on.
bool TFxCustomAbstractFax::DesiredECM() const { return engine_record_->SessionData->DesiredECM == '1'; }
void TFxCustomAbstractFax::SetDesiredECM(bool on) { engine_record_->SessionData->DesiredECM = on ? '1' : '0'; }
std::string TFxCustomAbstractFax::FaxFileExt() const { return engine_record_->FaxRecord->FaxFileExt.str(); }
void TFxCustomAbstractFax::SetFaxFileExt(const std::string& ext) { engine_record_->FaxRecord->FaxFileExt.Assign(ext); }

std::string TFxCustomAbstractFax::RemoteID() const {
  TStationID id;
  CopyRemoteID(*engine_record_, id);
  return id.str();
}
std::int16_t TFxCustomAbstractFax::FaxProgress() const {
  return static_cast<std::int16_t>(engine_record_->FaxRecord->FaxProgress);
}
std::int32_t TFxCustomAbstractFax::LastFaxError() const { return engine_record_->FaxRecord->LastError; }
std::uint16_t TFxCustomAbstractFax::ConnectBPS() const {
  return static_cast<std::uint16_t>(engine_record_->SessionData->SessionBPS);
}
std::uint8_t TFxCustomAbstractFax::FineResolution() const { return engine_record_->SessionData->IsFine ? 1 : 0; }
std::uint8_t TFxCustomAbstractFax::WideLine() const { return engine_record_->SessionData->IsWide ? 1 : 0; }
std::uint8_t TFxCustomAbstractFax::ErrorControl() const { return engine_record_->SessionData->IsECM ? 1 : 0; }
std::uint16_t TFxCustomAbstractFax::HangupCode() const { return engine_record_->SessionData->HangupValue; }

namespace {
struct PageInfo {
  std::uint16_t total = 0, current = 0;
  std::int32_t bytes = 0, length = 0;
};
// GetFaxPageInfo fills all four values at once and each reader below picks one. Every reader makes
// a fresh call, so two read in a row may fall on either side of a page change.
PageInfo InfoOf(const TReceiveRecord& rec) {
  PageInfo p;
  GetFaxPageInfo(rec, p.total, p.current, p.bytes, p.length);
  return p;
}
}  // namespace

std::uint16_t TFxCustomAbstractFax::TotalPages() const { return InfoOf(*engine_record_).total; }
std::uint16_t TFxCustomAbstractFax::CurrentPage() const { return InfoOf(*engine_record_).current; }
std::int32_t TFxCustomAbstractFax::BytesTransferred() const { return InfoOf(*engine_record_).bytes; }
std::int32_t TFxCustomAbstractFax::PageLength() const { return InfoOf(*engine_record_).length; }

std::string TFxCustomAbstractFax::StatusMsg(std::int16_t code) const {
  char buffer[80];
  return FaxStatusText(buffer, code);
}

// The null test must precede the calls on the port, and the device layer is tested before
// ValidDispatcher, which may open the port.
void TFxCustomAbstractFax::CheckPort() {
  if (com_port_ == nullptr) Raise(kErrPortNotAssigned);
  if (com_port_->DeviceLayer() == platform::dlWinsock) Raise(kErrCannotUseWithWinSock);
  SetFaxDispatcher(*engine_record_, platform::ValidDispatcher(com_port_));
  if (com_port_->OutSize() < kFaxBufferSize) Raise(kErrOutputBufferTooSmall);
}

// Needs a machine procedure, which the receiver's constructor sets, and a running session. Inside
// an engine message or a machine run it only leaves a request; otherwise it calls the machine
// directly with the cancel message.
void TFxCustomAbstractFax::CancelSession() {
  if (machine_proc_ == nullptr || !engine_record_->FaxRecord->InSession) return;
  TReceiveRecord& rec = *engine_record_;
  // Inside a handler of one of the engine's own messages the engine is
  // waiting for this thread: the cancel is handed to it instead of waited for.
  if (handler_depth_ > 0 || MachineRunningOnThisThread(rec)) {
    RequestCancel(rec);
    return;
  }
  TDispatcher* disp = PortDispatcher();
  if (disp == nullptr) return;
  // lParam carries the dispatcher's handle in its high 16 bits: handle 3 gives 30000h. The cast
  // makes the shift unsigned.
  machine_proc_(kMsgFaxCancel, 0, static_cast<std::uint32_t>(disp->Handle()) << 16);
}

// ---- TFxCustomReceiveFax ------------------------------------------------------

TFxCustomReceiveFax::TFxCustomReceiveFax(platform::TComponent* owner)
    : TFxCustomAbstractFax(owner) {
  // BeginReceiving goes on only for kind 2. The two procedures are what StartFaxSession is given,
  // and the setters that follow write into the record the base constructor has created.
  component_kind_ = 2;
  prep_proc_ = PrepareReceiveSession;
  machine_proc_ = ReceiveStateMachine;
  SetAbortNoConnect(false);
  SetExitOnError(false);
  SetSoftwareFlow(false);
  // The order of these two matters: with an open port SetInitBaud(0) can put the port's current
  // rate into NormalBaud, and the next call sets it back to 0.
  SetInitBaud(0);
  SetNormalBaud(0);
  SetFaxClass(fcDetect);
  SetAnswerOnRing(1);
  SetFaxAndData(false);
  SetOneFax(false);
  SetConstantStatus(false);
  SetFaxNamingMode(fnmByCount);
  SetDestinationDir("");
  SetFaxFileExt("APF");
}

TFxCustomReceiveFax::~TFxCustomReceiveFax() = default;

std::uint16_t TFxCustomReceiveFax::AnswerOnRing() const {
  return static_cast<std::uint16_t>(engine_record_->SessionData->AnswerOnRing);
}
void TFxCustomReceiveFax::SetAnswerOnRing(std::uint16_t rings) { engine_record_->SessionData->AnswerOnRing = rings; }
bool TFxCustomReceiveFax::FaxAndData() const { return engine_record_->SessionData->FaxAndData == '1'; }
void TFxCustomReceiveFax::SetFaxAndData(bool on) { engine_record_->SessionData->FaxAndData = on ? '1' : '0'; }
bool TFxCustomReceiveFax::OneFax() const { return engine_record_->OneFax; }
void TFxCustomReceiveFax::SetOneFax(bool on) { engine_record_->OneFax = on; }
bool TFxCustomReceiveFax::ConstantStatus() const { return engine_record_->ConstantStatus; }
void TFxCustomReceiveFax::SetConstantStatus(bool on) { engine_record_->ConstantStatus = on; }
std::string TFxCustomReceiveFax::DestinationDir() const { return engine_record_->FaxRecord->DestinationDir.str(); }
void TFxCustomReceiveFax::SetDestinationDir(const std::string& dir) {
  engine_record_->FaxRecord->DestinationDir = AddBackslash(dir);
}
// The mode is kept twice: naming_mode_ serves DoFaxName, and the record's FallbackNaming serves
// the engine when its name query goes unanswered. Both must change together.
void TFxCustomReceiveFax::SetFaxNamingMode(TFaxNamingMode mode) {
  naming_mode_ = mode;
  engine_record_->FaxRecord->FallbackNaming = mode;
}

void TFxCustomReceiveFax::SetNameTaken(std::function<bool(const std::string& name)> taken) {
  engine_record_->FaxRecord->NameTaken = std::move(taken);
}

void TFxCustomReceiveFax::BeginReceiving() {
  // A session that runs, or is being started (its preparation serves
  // messages, so a handler may come here), is left alone: a second start
  // would take five more triggers and reset the machine in mid-call.
  if (starting_ || engine_record_->FaxRecord->InSession) return;
  // Runs before starting_ is set, so an exception from the port checks leaves the component ready
  // for another attempt.
  CheckPort();
  if (component_kind_ != 2) return;
  // A modem that is not ready sends the machine through initialisation first; otherwise the
  // StartState already in the record is kept.
  if (!engine_record_->SessionData->ModemReady) engine_record_->StartState = rfInit;
  starting_ = true;
  // Resets the flag on return and on an exception alike; a flag left set would turn each later
  // BeginReceiving into a no-op.
  struct Started {
    bool& flag;
    ~Started() { flag = false; }
  } started{starting_};
  StartFaxSession(*engine_record_, prep_proc_, machine_proc_);
}

void TFxCustomReceiveFax::PrepareModemForReceive() {
  if (engine_record_->FaxRecord->InSession) return;
  CheckPort();
  // Here a failure is raised to the caller from LastError, whereas BeginReceiving reports failures
  // of the start through events.
  if (!InitReceiveModem(*engine_record_)) Raise(engine_record_->FaxRecord->LastError);
}

void TFxCustomReceiveFax::DoFaxAccept(bool& accept) {
  if (OnFaxAccept) {
    OnFaxAccept(this, accept);
  } else {
    accept = true;
  }
}

// A handler replaces the naming mode altogether: whatever it leaves in `name` is used, even if
// unchanged. Without one, modes other than by count and by date end in the same fixed name.
void TFxCustomReceiveFax::DoFaxName(TPassString& name) {
  if (OnFaxName) {
    OnFaxName(this, name);
    return;
  }
  switch (naming_mode_) {
    case fnmByCount: name = FaxFileNameByCount(*engine_record_); break;
    case fnmByDate: name = FaxFileNameByDate(*engine_record_); break;
    default: name = "noname.apf"; break;
  }
}

}  // namespace fax
