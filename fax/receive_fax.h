// The receive-fax component TFxReceiveFax: a non-visual component, owned by
// a form and attached to a serial port component, that owns the receive
// engine's record, exposes the engine's settings as properties, starts,
// prepares and cancels reception, and turns the engine's messages to its
// hidden handler endpoint ("fxFaxHandler") into events on the GUI thread.
//
// Every operation and every event runs on the GUI thread. Handlers of
// OnFaxStatus, OnFaxLog, OnFaxError, OnFaxAccept and OnFaxName run while the
// engine waits (at most 1000 ms) and should return quickly; OnFaxFinish is
// posted and arrives after the session's triggers are gone, so its handler
// may call BeginReceiving again.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "fax/fax_session.h"
#include "fax/fax_types.h"
#include "platform/core/com_port.h"
#include "platform/core/component.h"
#include "platform/core/message_loop.h"

namespace fax {

class TFxCustomAbstractFax;

// The status window component the engine's status reports drive (shown on
// First, closed on Last, refreshed otherwise). Fax is the fax component it
// shows; a fax component attaches the first display whose Fax is empty.
class TFxAbstractFaxStatus : public platform::TComponent {
 public:
  using platform::TComponent::TComponent;
  virtual void UpdateDisplay(bool first, bool last) = 0;
  TFxCustomAbstractFax* Fax() const { return fax_; }
  void SetFax(TFxCustomAbstractFax* fax) { fax_ = fax; }

 private:
  TFxCustomAbstractFax* fax_ = nullptr;
};

// The fax history component: told every log code.
class TFxFaxLog : public platform::TComponent {
 public:
  using platform::TComponent::TComponent;
  virtual void UpdateLog(TFaxLogCode code) = 0;
  TFxCustomAbstractFax* Fax() const { return fax_; }
  void SetFax(TFxCustomAbstractFax* fax) { fax_ = fax; }

 private:
  TFxCustomAbstractFax* fax_ = nullptr;
};

// Event types; `sender` is always the component that raises the event.
using TFaxStatusEvent = std::function<void(platform::TComponent* sender, bool first, bool last)>;
using TFaxLogEvent = std::function<void(platform::TComponent* sender, TFaxLogCode code)>;
using TFaxErrorEvent = std::function<void(platform::TComponent* sender, std::int32_t error_code)>;
using TFaxFinishEvent = std::function<void(platform::TComponent* sender, std::int32_t error_code)>;
using TFaxAcceptEvent = std::function<void(platform::TComponent* sender, bool& accept)>;
using TFaxNameEvent = std::function<void(platform::TComponent* sender, TPassString& name)>;

// What fax components have in common: the engine record, the handler
// endpoint, the port, the status display and fax log, the common
// properties, status readers and events, and the cancel.
class TFxCustomAbstractFax : public platform::TComponent {
 public:
  explicit TFxCustomAbstractFax(platform::TComponent* owner);
  ~TFxCustomAbstractFax() override;

  // ---- published properties (initial values in the comments) ----
  std::int32_t InitBaud() const;               // 0
  void SetInitBaud(std::int32_t baud);         // switches an open port at once
  std::int32_t NormalBaud() const;             // 0
  void SetNormalBaud(std::int32_t baud);
  TFaxClass FaxClass() const;                  // fcDetect
  void SetFaxClass(TFaxClass fax_class);
  std::string ModemInit() const;               // empty; stored upper-cased with "AT"
  void SetModemInit(const std::string& init);
  std::string StationID() const;               // empty; cut to 20 characters
  void SetStationID(const std::string& id);
  platform::TFxComPort* ComPort() const { return com_port_; }
  void SetComPort(platform::TFxComPort* port);  // sets the fax line settings
  TFxAbstractFaxStatus* StatusDisplay() const { return status_display_; }
  void SetStatusDisplay(TFxAbstractFaxStatus* display);
  TFxFaxLog* FaxLog() const { return fax_log_; }
  void SetFaxLog(TFxFaxLog* log);
  // Inside OnFaxLog the file the event is about (empty for log 6), however
  // late the event is handled; empty again after logs 5, 6 and 7.
  virtual std::string FaxFile() const;         // empty
  virtual void SetFaxFile(const std::string& name);
  bool AbortNoConnect() const { return Option(kOptAbortNoConnect); }
  void SetAbortNoConnect(bool on) { SetOption(kOptAbortNoConnect, on); }
  bool ExitOnError() const { return Option(kOptExitOnError); }
  void SetExitOnError(bool on) { SetOption(kOptExitOnError, on); }
  bool SoftwareFlow() const { return Option(kOptSoftwareFlow); }
  void SetSoftwareFlow(bool on) { SetOption(kOptSoftwareFlow, on); }
  std::uint16_t StatusInterval() const;        // 1 second
  void SetStatusInterval(std::uint16_t seconds);
  std::uint16_t DesiredBPS() const;            // 9600
  void SetDesiredBPS(std::uint16_t bps);
  bool DesiredECM() const;                     // false
  void SetDesiredECM(bool on);
  std::string FaxFileExt() const;              // "APF"
  void SetFaxFileExt(const std::string& ext);

  // ---- status readers (values of the running or last session) ----
  std::string RemoteID() const;  // control characters shown as blanks
  std::int16_t FaxProgress() const;
  std::int32_t LastFaxError() const;
  std::uint16_t ConnectBPS() const;
  std::uint8_t FineResolution() const;
  std::uint8_t WideLine() const;
  std::uint8_t ErrorControl() const;
  std::uint16_t HangupCode() const;
  std::uint16_t TotalPages() const;
  std::uint16_t CurrentPage() const;
  std::int32_t BytesTransferred() const;
  std::int32_t PageLength() const;
  // The status text of a progress code (empty for codes without text).
  std::string StatusMsg(std::int16_t code) const;

  // Ends a running session: the engine aborts it (progress 42, LastFaxError
  // -6005 without OnFaxError, OnFaxLog 7 for an open file, the hang-up,
  // OnFaxStatus with Last) and OnFaxFinish with -6005 follows after this
  // returns. Nothing when no session runs. Called from inside a handler of
  // one of the engine's events, it does not wait: the engine cancels as
  // soon as that handler has returned.
  //
  // Closing the port ends a running session too, without the hang-up:
  // OnFaxLog 7 for an open file, OnFaxStatus with Last, then OnFaxFinish
  // with -3001 ("Port not open"). When the modem goes away (-3007, "Serial
  // device lost") the session ends the same way, after OnFaxError -3007.
  // Close it from the message loop (a posted message, a timer, OnFaxFinish),
  // never from a handler that runs nested inside BeginReceiving,
  // CancelSession or PrepareModemForReceive on the GUI thread: the session's
  // dispatcher would be freed while that call still uses it.
  void CancelSession();

  // The hidden stored marker; a stored form without it loads with
  // StatusInterval 1.
  std::int32_t FakeProperty() const { return fake_property_; }
  void ReadFakeProperty(std::int32_t value) { fake_property_ = value; }

  // Events; an empty one is skipped.
  TFaxStatusEvent OnFaxStatus;
  TFaxLogEvent OnFaxLog;
  TFaxErrorEvent OnFaxError;
  TFaxFinishEvent OnFaxFinish;

  // The engine's record (owned); for tests and the status window.
  TReceiveRecord& EngineRecord() { return *engine_record_; }
  platform::EndpointId HandlerWnd() const { return handler_wnd_; }

 protected:
  virtual void DoFaxStatus(bool first, bool last);
  virtual void DoFaxLog(TFaxLogCode code);
  virtual void DoFaxError(std::int32_t error_code);
  virtual void DoFaxFinish(std::int32_t error_code);
  virtual void DoFaxAccept(bool& accept) { accept = true; }
  virtual void DoFaxName(TPassString& name) { (void)name; }

  void Notification(platform::TComponent* component, platform::TOperation operation) override;
  void Loaded() override;

  // The port checks of BeginReceiving and PrepareModemForReceive: raises
  // EPortNotAssigned (-1005), ECannotUseWithWinSock (-1009), what
  // ValidDispatcher raises for a port that cannot be opened, or
  // EOutputBufferTooSmall (-3006, the dispatcher stored all the same).
  void CheckPort();

  std::uint8_t component_kind_ = 0;  // 2 for a receiver
  TPrepProc prep_proc_ = nullptr;
  TTriggerHandlerProc machine_proc_ = nullptr;
  std::unique_ptr<TReceiveRecord> engine_record_;

 private:
  friend std::intptr_t FaxHandlerWndProc(platform::EndpointId window, std::uint32_t msg,
                                         std::uintptr_t wparam, std::intptr_t lparam);
  std::intptr_t HandleMessage(std::uint32_t msg, std::uintptr_t wparam);
  bool Option(std::uint32_t bit) const;
  void SetOption(std::uint32_t bit, bool on);
  void SetPortLine(platform::TFxComPort* port);
  // The dispatcher of the port as it is now (null while closed or none).
  TDispatcher* PortDispatcher() const;
  // The port has closed: a running session ends with -3001.
  void PortClosed();

  platform::EndpointId handler_wnd_ = 0;
  platform::TFxComPort* com_port_ = nullptr;
  TFxAbstractFaxStatus* status_display_ = nullptr;
  TFxFaxLog* fax_log_ = nullptr;
  TPassString fax_file_;
  std::int32_t fake_property_ = 0;
  int handler_depth_ = 0;  // engine messages being handled right now
};

using TFxAbstractFax = TFxCustomAbstractFax;

// The receiving fax component.
class TFxCustomReceiveFax : public TFxCustomAbstractFax {
 public:
  explicit TFxCustomReceiveFax(platform::TComponent* owner);
  ~TFxCustomReceiveFax() override;

  // ---- published receive properties ----
  std::uint16_t AnswerOnRing() const;   // 1
  void SetAnswerOnRing(std::uint16_t rings);
  bool FaxAndData() const;              // false
  void SetFaxAndData(bool on);
  bool OneFax() const;                  // false
  void SetOneFax(bool on);
  bool ConstantStatus() const;          // false; may change during a session
  void SetConstantStatus(bool on);
  std::string DestinationDir() const;   // empty; a separator is appended
  void SetDestinationDir(const std::string& dir);
  TFaxNamingMode FaxNamingMode() const { return naming_mode_; }  // fnmByCount
  void SetFaxNamingMode(TFaxNamingMode mode);
  // The owner's word that a file name is taken although no file has it
  // (records of its own that name it, say): the names by count and by date
  // skip every name for which `taken` is true, as they skip existing files.
  // `taken` gets the name as it would be created (DestinationDir, name,
  // extension) and may be called on the GUI thread or on the engine's
  // delivery thread (when the name query goes unanswered), so it must be
  // safe from either and quick. Empty (the default): only files count.
  void SetNameTaken(std::function<bool(const std::string& name)> taken);

  // Starts reception after the port checks (which raise); every outcome of
  // the start itself comes as events. Nothing while a session runs or is
  // being started.
  void BeginReceiving();
  // Initialises the modem for reception synchronously, pumping the GUI
  // thread's messages meanwhile; nothing while a session runs. Raises the
  // exception of the failure's code (EFaxInitError -8063) or of the port
  // checks.
  void PrepareModemForReceive();

  TFaxAcceptEvent OnFaxAccept;
  TFaxNameEvent OnFaxName;

 protected:
  void DoFaxAccept(bool& accept) override;
  void DoFaxName(TPassString& name) override;

 private:
  TFaxNamingMode naming_mode_ = fnmByCount;
  bool starting_ = false;  // BeginReceiving is starting a session
};

using TFxReceiveFax = TFxCustomReceiveFax;

}  // namespace fax
