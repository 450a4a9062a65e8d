// The control center TForm1 (single instance Form1): the program's main
// window. It holds the configuration page with the seven settings, the
// status displays, the navigation between its pages and to the other
// windows, and the state that the capture cycle and the forwarding run
// share (their handlers are methods of this window too). GUI thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/fax_names.h"
#include "app/kx_registry_variable.h"
#include "fax/receive_fax.h"
#include "faxui/fax_status.h"
#include "platform/core/com_port.h"
#include "platform/services/dialup.h"
#include "platform/services/tapi_device.h"
#include "platform/smtp/smtp_client.h"
#include "platform/ui/buttons.h"
#include "platform/ui/containers.h"
#include "platform/ui/edits.h"
#include "platform/ui/forms.h"
#include "platform/ui/graphic_controls.h"
#include "platform/ui/lists.h"
#include "platform/ui/page_control.h"
#include "platform/ui/timer.h"

namespace zylo {

class TForm1 : public platform::TForm {
 public:
  // Builds the window and its controls; OnCreate is FormCreate.
  TForm1();
  ~TForm1() override;

  // ---- the "Control Center" column ----
  platform::TBitBtn* BitBtnBegFax;      // "Begin Fax Capture"
  platform::TBitBtn* BitBtnEndFax;      // "End Fax Capture", disabled at start
  platform::TBitBtn* BitBtnMainScreen;  // "Main Screen"
  platform::TBitBtn* BitBtnTransLog;    // "Transaction Logs"
  platform::TBitBtn* BitBtnConfigure;   // "Configure"
  platform::TBitBtn* BitBtn1;           // "Exit"
  platform::TBitBtn* BitBtn2;           // "Help"
  platform::TRichEdit* reMessages;      // three read-only status lines

  // ---- the pages (tabs hidden: pages change only through the buttons) ----
  platform::TPageControl* PageControl;
  platform::TTabSheet* TabMain;
  platform::TTabSheet* TabConfigure;
  platform::TTabSheet* TabLog;

  // TabMain
  platform::TPanel* Panel10;  // the status line, "Idle" at start
  platform::TPanel* Panel5;   // the selected fax modem
  platform::TPanel* Panel9;   // the Internet connection (dial-up entry)

  // TabConfigure
  platform::TComboBox* EntryNameComboBox;  // dial-up entry, editable
  platform::TEdit* edUserName;
  platform::TEdit* edPassword;  // shown as '*'
  platform::TEdit* edEMailAddress;
  platform::TEdit* edSMTP;
  platform::TEdit* cbModem;       // read-only; opens the modem selection
  platform::TCheckBox* rbToEmail;  // "Forward Fax To Email Address:", checked
  platform::TButton* btnHostConfgSave;  // "Save"

  // TabLog
  platform::TButton* btnSendQue;  // "View The Send Que"
  platform::TButton* Button1;     // "All Incoming Calls"
  platform::TButton* Button2;     // "Sent Email Log"

  // ---- the settings, all in HKEY_CURRENT_USER\Software\qVelt\ZyloSrvr\Config ----
  TKxRegistryVariable* rgPhoneNumber;   // the dial-up entry's name
  TKxRegistryVariable* rgPassword;      // the dial-up password, protected
  TKxRegistryVariable* rgUserName;      // the dial-up user name
  TKxRegistryVariable* rgModem;         // the fax modem's line name
  TKxRegistryVariable* rgEmailAddress;  // the one mailbox
  TKxRegistryVariable* rgSMTP;          // the mail host
  TKxRegistryVariable* rgToEmail;       // forward received faxes by e-mail

  // ---- components ----
  platform::TFxComPort* FxComPort1;
  platform::TFxTapiDevice* FxTapiDevice1;
  platform::TSmtpClient* SmtpCli;  // Port "smtp", CharSet "iso-8859-1"
  fax::TFxReceiveFax* FxReceiveFax1;  // class 1, station "Zylo", into "faxes/"
  faxui::TFxFaxStatus* FxFaxStatus1;  // "Fax Status"
  platform::TTimer* Timer1;           // the re-arm: disabled, 1000 ms

  // ---- state shared with the capture cycle and the forwarding run ----
  std::int32_t Mode = 0;  // 0 capturing, 1 forwarding
  bool WaitForIdle = false;
  std::vector<std::string> FilesToSend;
  std::vector<std::string> Senders;  // parallel to FilesToSend
  std::string CurrentRemoteID;
  std::int32_t SenderIndex = 0;
  // The dial-up connections open when last enumerated (at most 11).
  static constexpr int kMaxOpenConnections = 11;
  platform::RasConnection OpenConnections[kMaxOpenConnections];
  std::int32_t OpenConnectionCount = 0;
  platform::HRASCONN DialConnection = 0;  // the run's connection, 0 for none
  platform::EndpointId NotifyWindow = 0;  // where dial events are posted

  // ---- the capture cycle ----
  // Begin Fax Capture: opens the selected line (or the direct port) and
  // starts reception. After start-up with faxes left unsent it first runs
  // one forwarding run, which re-arms capture when it ends.
  void BitBtnBegFaxClick(platform::TControl* sender);
  // End Fax Capture: cancels the session; capture stays ended until Begin.
  void BitBtnEndFaxClick(platform::TControl* sender);
  void FxTapiDevice1TapiPortOpen(platform::TComponent* sender);  // BeginReceiving
  void FxTapiDevice1TapiPortClose(platform::TComponent* sender);  // nothing
  void FxReceiveFax1FaxAccept(platform::TComponent* sender, bool& accept);
  // Logs 5 and 7: the fax is logged, queued and WM_USER+1 posted.
  void FxReceiveFax1FaxLog(platform::TComponent* sender, fax::TFaxLogCode code);
  // Appends `file` and its sender to the lists and writes its records into
  // "sque.zdb", then "vIn.zdb", each flushed to disk before the next.
  void LogReceivedFax(const std::string& file);
  void FaxStoredMessage();  // WM_USER+1
  // With WaitForIdle, the receiver back to waiting for a call ends the
  // session so that the queue can be forwarded.
  void FxReceiveFax1FaxStatus(platform::TComponent* sender, bool first, bool last);
  // Releases the line, then forwards (unless End Fax Capture ended it).
  void FxReceiveFax1FaxFinish(platform::TComponent* sender, std::int32_t error_code);
  void FxReceiveFax1FaxError(platform::TComponent* sender, std::int32_t error_code);  // nothing
  void Timer1Timer(platform::TTimer* sender);  // posts WM_USER+2
  void RestartCaptureMessage();                // WM_USER+2: ResetToReady, Begin
  void ResetToReady();
  // The application's exception handler: recovery, never a message. The
  // recovery runs from the message loop, never inside an engine call, an
  // engine event or a record write.
  void AppException(platform::TControl* sender, std::exception_ptr error);

  // ---- the forwarding run ----
  void StartForwarding();
  // Lists the open connections (off the GUI thread), then uses the open
  // connection of `entry` as it is, or dials `entry`. Returns at once.
  void DialUp(const std::string& entry, const std::string& user, const std::string& password);
  // The open connection of `entry` (compared without case) in the table
  // EnumOpenConnections filled last, 0 for none. Runs no command.
  platform::HRASCONN FindOpenConnection(const std::string& entry);
  // Asks the dial-up layer for the open connections and returns at once;
  // when they arrive (a posted message, on the GUI thread) fills
  // OpenConnections and OpenConnectionCount (0 on an error) and runs `then`.
  // Nothing runs once the window is gone.
  void EnumOpenConnections(std::function<void()> then);
  void SmtpConnect();
  void SendQueuedFaxes();
  // Writes the "S" record of a mailed `file` into "vOut.zdb", flushed; an
  // earlier record of the file (an "E" of a refused try) is replaced.
  void LogSentFax(const std::string& file);
  void HangUpAndRearm();
  void SmtpCliRequestDone(platform::TComponent* sender, platform::TSmtpRequest kind, int error);
  void SmtpCliGetData(platform::TComponent* sender, int line_number, char* line_buffer, int buffer_size,
                      bool& more);
  void SmtpCliHeaderLine(platform::TComponent* sender, char* line_buffer, int buffer_size);
  void SmtpCliDisplay(platform::TComponent* sender, const std::string& line);  // nothing

  // The longest a forwarding run may take from its start (dial, connect and
  // mail); when it passes, the run fails as a failed run does. Default
  // kDefaultForwardingTimeLimit; at start the settings key's DWORD
  // "ForwardingTimeLimit" (seconds) replaces it when present.
  static constexpr std::chrono::milliseconds kDefaultForwardingTimeLimit{std::chrono::minutes(10)};
  std::chrono::milliseconds ForwardingTimeLimit() const { return forwarding_time_limit_; }
  void SetForwardingTimeLimit(std::chrono::milliseconds limit) { forwarding_time_limit_ = limit; }
  // True from StartForwarding with forwarding on until the run has ended.
  bool ForwardingRunActive() const { return run_active_; }

  // Queues again every fax of "sque.zdb" whose file exists, in key order,
  // each with the sender its file names. Made once at start, after every
  // window exists; the first Begin Fax Capture then forwards them.
  // The sent log only prunes: a queue record whose fax has an "S" record
  // sent at or after the time it was queued was mailed already (a queue of
  // an earlier version, which kept every mailed fax, or an end of the
  // program between a fax's "S" record and the deletion of its queue
  // record); that queue record is deleted and the fax not queued. Names are
  // never given twice, so such an "S" record is about this fax. Removing
  // sent-log entries, or a sent log that cannot be read, mails nothing
  // again.
  void RestoreSendQueue();

  // Notes the file name of every record of "vIn.zdb", "sque.zdb" and
  // "vOut.zdb", so that no new fax is given a name a record holds (the
  // engine asks RecordedFaxNames() for every name it would choose); each
  // fax logged later is added as it is logged. Made once at start, after
  // every window exists.
  void LoadRecordedFaxNames();
  const FaxNameSet& RecordedFaxNames() const { return *recorded_names_; }
  // ---- the send queue and the retries of a failed run ----
  // Takes `file` (a send-queue key; "\" and "/" alike) out of the queue in
  // memory, so it is not mailed; the send-queue window's Remove calls it
  // once its record is deleted. A mail already under way still carries it.
  void RemoveFromSendQueue(const std::string& file);
  // The pauses after which a run that left faxes queued is tried again
  // while capture waits: the first after the first such run, the next after
  // the next, the last for every further one; a run that mailed starts the
  // sequence again. Default kDefaultRetryPauses; at start the settings
  // key's text "ForwardingRetryPauses" (seconds, separated by commas, each
  // at least 1) replaces it when present and well-formed.
  static const std::vector<std::chrono::milliseconds> kDefaultRetryPauses;
  void SetRetryPauses(std::vector<std::chrono::milliseconds> pauses);
  const std::vector<std::chrono::milliseconds>& RetryPauses() const { return retry_pauses_; }
  // The pause of the retry waiting to start; nullopt when none waits.
  std::optional<std::chrono::milliseconds> PendingRetryPause() const { return pending_retry_; }
  // Called with the pause each time a retry is set to come (tests watch it).
  std::function<void(std::chrono::milliseconds)> OnRetryScheduled;

  // Steps of the road of one fax, for whoever watches it (the benchmark,
  // tests): each is reported as it happens. Empty by default.
  enum class CycleStep { FaxLogged, ReceiverIdle, SessionFinished, SmtpConnected, MailAccepted, Ready };
  std::function<void(CycleStep)> OnCycleStep;

  // Ends the program with exit code 0 (Exit, and every other way to end:
  // InstallEndingPaths in app/program.h): a running
  // session is cancelled (an open fax is logged and queued), a dial-up
  // connection hung up, the windows destroyed, so the record files are
  // saved and closed, and the process exits. Called while the engine or the
  // record store is busy on this thread, it returns and the program ends as
  // soon as that call is over.
  void EndProgram();

  // Writes the three lines of reMessages.
  void SetMessages(const std::string& line1, const std::string& line2, const std::string& line3);

  // Asks the dial-up layer for its entries and returns at once; when they
  // arrive (a posted message) fills them into EntryNameComboBox, each cut to
  // kMaxEntryNameLength characters. The only entry becomes the box's text
  // when no stored rgPhoneNumber was read and the box is still empty; a
  // stored name read at start stays, listed or not, and so does whatever the
  // user typed meanwhile. An error of the dial-up layer leaves the list
  // empty and reports nothing.
  void FillDialUpEntries();
  static constexpr std::size_t kMaxEntryNameLength = 256;
  // True from FillDialUpEntries until its entries have been filled in.
  bool DialUpEntriesPending() const { return dial_entries_pending_; }
  // The longest the program's end waits for the dial-up layer to finish a
  // hang-up (and whatever list runs before it).
  static constexpr std::chrono::milliseconds kEndHangUpWait{std::chrono::seconds(30)};

  // ---- handlers ----
  void FormCreate(platform::TControl* sender);
  void btnHostConfgSaveClick(platform::TControl* sender);
  // cbModem clicked or entered by the focus: the modem selection dialog,
  // then cbModem := the selected line's name.
  void cbModemSelect(platform::TControl* sender);
  void BitBtnMainScreenClick(platform::TControl* sender);
  void BitBtnTransLogClick(platform::TControl* sender);
  void BitBtnConfigureClick(platform::TControl* sender);
  void BitBtn1Click(platform::TControl* sender);  // Exit
  void BitBtn2Click(platform::TControl* sender);  // Help
  void btnSendQueClick(platform::TControl* sender);
  void Button1Click(platform::TControl* sender);
  void Button2Click(platform::TControl* sender);

 protected:
  std::intptr_t WndProc(std::uint32_t msg, std::uintptr_t wparam, std::intptr_t lparam) override;

 private:
  // Counts the engine and store calls running on this thread; the last
  // one to end posts the work that waited for them.
  class BusyScope {
   public:
    explicit BusyScope(TForm1& form) : form_(form) { ++form_.busy_depth_; }
    ~BusyScope();
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

   private:
    TForm1& form_;
  };
  void SetUpCaptureComponents();
  void SetUpForwarding();
  void Report(CycleStep step) {
    if (OnCycleStep) OnCycleStep(step);
  }
  // Runs `action` now, or, while the engine or the record store is busy on
  // this thread, from the message loop once they are done.
  void WhenNotBusy(std::function<void()> action);
  void RunDeferred();
  void Recover(bool forwarding);
  // A dial event of the dial-up layer (WM_RASDIALEVENT).
  void DialEvent(std::uint32_t state, std::uint32_t error);
  // Capturing: "End Fax Capture" enabled, Begin and the three page buttons
  // disabled; otherwise the other way round.
  void SetCycleButtons(bool capturing);
  void PostDeferred();  // once until it has run
  // BeginReceiving; notes whether the session got past the modem's set-up.
  void StartReceiving();
  // Closes what Begin opened: the line's call and port (CancelCall), or the
  // port it opened directly.
  void ReleaseLine();
  void HangUp();        // the run's dial-up connection, when there is one
  // A run that failed (dial, connection, time limit, refused mail): once
  // per run, hang up and re-arm, the queue kept.
  void FailRun();
  void DropQueuedFile(std::size_t index);
  // A "vOut.zdb" record, flushed: "S" (sent now) for an empty `error`, else
  // "E" with `error` as its message.
  void WriteSentLogRecord(const std::string& file, const std::string& error);
  void BuildControlColumn();
  void BuildMainPage();
  void BuildConfigurePage();
  void BuildLogPage();
  void CreateSettings();
  void LoadSettings();
  // The protected password: read into / written from edPassword.
  void ReadPassword();
  void LoadForwardingTimeLimit();
  void WritePassword();

  // ---- the mails of a run and the retries ----
  struct QueuedMail {
    std::vector<std::string> files;
    std::vector<std::string> senders;  // parallel to files
  };
  void SendNextMail();
  void MailDone(int error);
  void EndRun();  // the SMTP session quit, hung up, re-armed
  // A fax the server took: its "S" record, then out of the queue.
  void FaxMailed(const std::string& file);
  void DeleteQueueRecord(const std::string& file);
  void ScheduleRetry();
  void RetryTick();
  void LoadRetryPauses();
  std::deque<QueuedMail> mails_to_send_;  // the run's mails still to go
  QueuedMail mail_;                       // the mail under way
  bool mails_planned_ = false;            // the run's queue split into mails
  bool run_mailed_ = false;               // the server took a mail of this run
  std::vector<std::chrono::milliseconds> retry_pauses_ = kDefaultRetryPauses;
  std::size_t retry_index_ = 0;  // the pause the next failed run waits
  std::optional<std::chrono::milliseconds> pending_retry_;
  std::string next_try_text_;  // "Next try at hh:mm AM." while one waits
  platform::TTimer* retry_timer_ = nullptr;

  int busy_depth_ = 0;                          // engine and store calls running
  std::vector<std::function<void()>> deferred_;  // waiting for them to end
  bool deferred_posted_ = false;
  bool recovery_pending_ = false;
  bool capture_begun_ = false;  // Begin Fax Capture, until End: a finish event re-arms
  bool forward_before_capture_ = false;  // restored queue: forward at the first Begin
  bool run_active_ = false;
  bool ending_ = false;
  bool restart_posted_ = false;    // Timer1 ticked; its WM_USER+2 is on the way
  bool start_failed_ = false;      // the last start did not get past the set-up
  bool direct_port_open_ = false;  // Begin opened the port itself (direct path)
  // The names the records hold; shared with the engine's naming.
  std::shared_ptr<FaxNameSet> recorded_names_ = std::make_shared<FaxNameSet>();
  std::chrono::milliseconds forwarding_time_limit_ = kDefaultForwardingTimeLimit;
  platform::TTimer* run_timer_ = nullptr;  // the forwarding run's time limit

  // ---- the dial-up connection ----
  bool dial_made_ = false;  // DialConnection was dialled by this run (else found open)
  std::uint64_t dial_serial_ = 0;  // counts DialUp calls: a late list belongs to an older one
  bool dial_entries_pending_ = false;
  bool entry_name_loaded_ = false;  // rgPhoneNumber was read into the box at start
  // Answers of the dial-up layer arrive through the message loop; they
  // hold this weakly and do nothing once the window is gone.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

// The one instance, set when the program creates it.
extern TForm1* Form1;

}  // namespace zylo
