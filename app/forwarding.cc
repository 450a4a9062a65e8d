// The forwarding run of the control center: the dial-up connection (an open
// one of the configured entry, or a dial), the SMTP connection, one mail
// carrying every queued fax, the sent log, the hang-up and the re-arm.
//
// A run is driven by events on the GUI thread: dial events posted by the
// dial-up layer's worker as WM_RASDIALEVENT, and the SMTP client's posted
// completions. It ends exactly once, in HangUpAndRearm; whatever fails
// (dial, connection, a refused mail, the time limit, an exception) keeps
// the queue for the next run.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <strings.h>
#include <unordered_set>

#include "app/date_time_text.h"
#include "app/outlogs.h"
#include "app/queued_fax.h"
#include "app/sque.h"
#include "app/zylo_main.h"
#include "platform/core/message_loop.h"
#include "platform/services/secret_wipe.h"
#include "platform/smtp/smtp_message.h"

namespace zylo {

using namespace platform;

namespace {

constexpr const char* kSubject = "{Quorvantis}";
constexpr const char* kCommentsLine = "\r\nComments: This is a test";

// The notifier of a dial: runs on the dial's worker and only posts the
// event to `window`, which was set before the dial started.
DialNotifier RasDialNotifier(EndpointId window) {
  return [window](std::uint32_t message, std::uint32_t state, std::uint32_t error) {
    PostMessage(window, message, state, static_cast<std::intptr_t>(error));
  };
}

// Copies `text` NUL-terminated into `buffer` of `size` bytes, cut to fit.
void CopyLine(const std::string& text, char* buffer, int size) {
  if (size <= 0) return;
  const std::size_t n = std::min(text.size(), static_cast<std::size_t>(size) - 1);
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}

}  // namespace

void TForm1::SetUpForwarding() {
  SmtpCli->OnRequestDone = [this](TComponent* s, TSmtpRequest kind, int error) { SmtpCliRequestDone(s, kind, error); };
  SmtpCli->OnGetData = [this](TComponent* s, int n, char* buffer, int size, bool& more) {
    SmtpCliGetData(s, n, buffer, size, more);
  };
  SmtpCli->OnHeaderLine = [this](TComponent* s, char* buffer, int size) { SmtpCliHeaderLine(s, buffer, size); };
  SmtpCli->OnDisplay = [this](TComponent* s, const std::string& line) { SmtpCliDisplay(s, line); };
  run_timer_ = new TTimer(this);
  run_timer_->SetName("RunTimer");
  run_timer_->SetEnabled(false);
  run_timer_->OnTimer = [this](TTimer*) {
    run_timer_->SetEnabled(false);
    FailRun();
  };
}

void TForm1::StartForwarding() {
  if (run_active_ || ending_) return;  // a second start during a run is ignored
  if (FilesToSend.empty()) {
    BitBtnBegFaxClick(BitBtnBegFax);
    return;
  }
  SetMessages("Configured.", "Fax=>Email", "Active.");
  Panel10->SetCaption("Fax=>Email");
  if (!rbToEmail->Checked()) {
    // The faxes stay queued for the first run with forwarding on.
    HangUpAndRearm();
    return;
  }
  Mode = 1;
  run_active_ = true;
  Panel10->SetCaption("Forwarding Fax");
  run_timer_->SetInterval(static_cast<unsigned>(std::max<std::int64_t>(1, forwarding_time_limit_.count())));
  run_timer_->SetEnabled(true);
  DialUp(EntryNameComboBox->Text(), edUserName->Text(), edPassword->Text());
}

void TForm1::DialUp(const std::string& entry, const std::string& user, const std::string& password) {
  DialConnection = 0;
  dial_made_ = false;
  const std::uint64_t serial = ++dial_serial_;
  RasDialParams params;
  params.szEntryName = entry;
  params.szPhoneNumber = "";
  params.szCallbackNumber = "*";
  params.szUserName = user;
  params.szPassword = password;
  params.szDomain = "*";
  // The network manager may take seconds to list: the run goes on when the
  // list has arrived, the window stays responsive meanwhile.
  EnumOpenConnections([this, serial, params = std::move(params)]() mutable {
    if (serial != dial_serial_ || !run_active_ || ending_) {
      WipeSecret(params.szPassword);  // the run ended meanwhile (its time limit)
      return;
    }
    DialConnection = FindOpenConnection(params.szEntryName);
    if (DialConnection != 0) {
      // A connection that is up already is used as it is and left up: the
      // run takes down only what it brought up itself.
      WipeSecret(params.szPassword);
      SmtpConnect();
      return;
    }
    NotifyWindow = Handle();
    DialConnection = 0;
    const std::uint32_t error = CurrentDialUpLayer().Dial(params, RasDialNotifier(NotifyWindow), &DialConnection);
    WipeSecret(params.szPassword);
    dial_made_ = DialConnection != 0;
    if (error != 0) FailRun();
  });
}

void TForm1::EnumOpenConnections(std::function<void()> then) {
  std::weak_ptr<int> alive = alive_;
  CurrentDialUpLayer().RequestConnections(
      [this, alive, then = std::move(then)](std::uint32_t error, std::vector<RasConnection> connections) {
        if (!alive.lock()) return;
        OpenConnectionCount = 0;
        if (error == 0) {
          for (const RasConnection& c : connections) {
            if (OpenConnectionCount == kMaxOpenConnections) break;
            OpenConnections[OpenConnectionCount++] = c;
          }
        }
        if (then) then();
      });
}

HRASCONN TForm1::FindOpenConnection(const std::string& entry) {
  for (int i = 0; i < OpenConnectionCount; ++i) {
    if (strcasecmp(OpenConnections[i].szEntryName.c_str(), entry.c_str()) == 0) return OpenConnections[i].hrasconn;
  }
  return 0;
}

void TForm1::DialEvent(std::uint32_t state, std::uint32_t error) {
  if (!run_active_) return;  // a late event of a run that is over
  if (state == RASCS_Disconnected || error != 0) {
    FailRun();
  } else if (state == RASCS_Connected) {
    SmtpConnect();
  }
}

void TForm1::SmtpConnect() {
  SmtpCli->SetHost(edSMTP->Text());
  SmtpCli->SetPort("smtp");
  SmtpCli->Connect();
}

void TForm1::SmtpCliRequestDone(TComponent*, TSmtpRequest kind, int error) {
  if (!run_active_) return;  // the completion of a Quit, or of a run that timed out
  if (kind == smtpConnect) {
    if (error != 0) {
      FailRun();
      return;
    }
    Report(CycleStep::SmtpConnected);
    SendQueuedFaxes();
  } else if (kind == smtpMail) {
    SmtpCli->Quit();
    if (error == 0) {
      Report(CycleStep::MailAccepted);
      for (const std::string& file : FilesToSend) LogSentFax(file);
      FilesToSend.clear();
      Senders.clear();
      SenderIndex = 0;
    }
    HangUpAndRearm();
  }
}

void TForm1::SendQueuedFaxes() {
  // A queued file that is gone can never be mailed: it is logged as an
  // error with the text the mail client would raise, leaves the queue, and
  // the others go on.
  for (std::size_t i = 0; i < FilesToSend.size();) {
    const std::string missing = MissingAttachmentError(FilesToSend[i]);
    if (missing.empty()) {
      ++i;
      continue;
    }
    WriteSentLogRecord(FilesToSend[i], missing);
    DropQueuedFile(i);
  }
  if (FilesToSend.empty()) {
    FailRun();  // nothing left to mail
    return;
  }
  const std::string mailbox = edEMailAddress->Text();
  SmtpCli->SetRcptName({mailbox});
  SmtpCli->SetHdrFrom(mailbox);
  SmtpCli->SetHdrTo(mailbox);
  SmtpCli->SetHdrSubject(kSubject);
  SmtpCli->SetSignOn(mailbox);
  SmtpCli->SetFromName(mailbox);
  SmtpCli->SetEmailFiles(FilesToSend);
  SmtpCli->SetHost(edSMTP->Text());
  SmtpCli->SetPort("smtp");
  // Every mail names the sender of its own first file, a repeated one too.
  SenderIndex = 0;
  SmtpCli->Mail();
}

void TForm1::SmtpCliGetData(TComponent*, int line_number, char* line_buffer, int buffer_size, bool& more) {
  switch (line_number) {
    case 1: {
      const bool known = SenderIndex >= 0 && static_cast<std::size_t>(SenderIndex) < Senders.size();
      CopyLine("{FaxSender}=" + (known ? Senders[static_cast<std::size_t>(SenderIndex)] : std::string()),
               line_buffer, buffer_size);
      if (known) ++SenderIndex;
      break;
    }
    case 2:
      CopyLine("{FaxDate}=" + NowText(), line_buffer, buffer_size);
      break;
    default:
      more = false;
  }
}

void TForm1::SmtpCliHeaderLine(TComponent*, char* line_buffer, int buffer_size) {
  if (strncasecmp(line_buffer, "From:", 5) != 0) return;
  const std::size_t length = std::strlen(line_buffer);
  if (length + std::strlen(kCommentsLine) + 1 > static_cast<std::size_t>(buffer_size)) return;
  std::memcpy(line_buffer + length, kCommentsLine, std::strlen(kCommentsLine) + 1);
}

void TForm1::SmtpCliDisplay(TComponent*, const std::string&) {}

void TForm1::LogSentFax(const std::string& file) { WriteSentLogRecord(file, ""); }

void TForm1::WriteSentLogRecord(const std::string& file, const std::string& error) {
  const bool sent = error.empty();
  BusyScope busy(*this);
  VOutCalls->AppendRecord([&] {
    VOutCalls->edtOCDateTime.SetText(NowText());
    VOutCalls->cbOCIsError.SetChecked(!sent);
    VOutCalls->edtOCErrorMessage.SetText(error);
    VOutCalls->edtOCStatus.SetText(sent ? "S" : "E");
    VOutCalls->edtOCDateTimeSent.SetText(sent ? NowText() : std::string());
    VOutCalls->edtOCFilename.SetText(file);
  });
}

void TForm1::DropQueuedFile(std::size_t index) {
  FilesToSend.erase(FilesToSend.begin() + static_cast<std::ptrdiff_t>(index));
  if (index < Senders.size()) Senders.erase(Senders.begin() + static_cast<std::ptrdiff_t>(index));
}

void TForm1::FailRun() {
  if (!run_active_) return;
  SmtpCli->Quit();
  HangUpAndRearm();
}

void TForm1::HangUp() {
  // Taken down on the dial-up layer's own thread: `connection down` may take
  // seconds. A connection found open is left as it is.
  if (DialConnection != 0 && dial_made_) CurrentDialUpLayer().RequestHangUp(DialConnection);
  DialConnection = 0;
  dial_made_ = false;
  ++dial_serial_;  // a list still on its way belongs to no run
  // At the program's end the hang-up is waited for, so that the connection
  // a run made does not outlive the program.
  if (ending_) CurrentDialUpLayer().WaitForRequests(kEndHangUpWait);
}

void TForm1::HangUpAndRearm() {
  HangUp();
  run_active_ = false;
  run_timer_->SetEnabled(false);
  Timer1->SetEnabled(true);
}

void TForm1::RestoreSendQueue() {
  // Both logs only grow, so the lookups are by hash, and a file is looked
  // at on disk only when no record settles it.
  std::unordered_set<std::string> done;  // mailed, or queued already
  VOutCalls->WalkRecords([&] {
    if (VOutCalls->edtOCStatus.Text() == "S") done.insert(QueuedFaxPath(VOutCalls->edtOCFilename.Text()));
  });
  done.insert(FilesToSend.begin(), FilesToSend.end());
  FrmSQue->WalkRecords([&] {
    const std::string file = QueuedFaxPath(FrmSQue->edtSQFilename.Text());
    if (file.empty() || done.count(file) != 0 || !std::filesystem::is_regular_file(file)) return;
    done.insert(file);
    FilesToSend.push_back(file);
    Senders.push_back(SenderOfFaxFile(file));
  });
  forward_before_capture_ = !FilesToSend.empty();
}

}  // namespace zylo
