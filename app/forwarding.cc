// The forwarding run of the control center: the dial-up connection (an open
// one of the configured entry, or a dial), the SMTP connection, the mails
// carrying the queued faxes, the sent log, the hang-up and the re-arm.
//
// A run is driven by events on the GUI thread: dial events posted by the
// dial-up layer's worker as WM_RASDIALEVENT, and the SMTP client's posted
// completions. It ends exactly once, in HangUpAndRearm; whatever fails
// (dial, connection, the time limit, an exception) keeps the queue for the
// next run.
//
// The queue is the send queue "sque.zdb": a fax stays in it until the
// server has taken it. The run first sends the whole queue in one mail;
// when the server refuses that message (a reply to its content, such as
// 552 for its size), the run sends it again as two mails of half the
// faxes each, halving again as long as a mail of several faxes is refused,
// so every fax the server takes goes in this run. A fax refused on its own
// gets an "E" record with the server's reply and stays queued for later
// runs. A run that leaves faxes queued is tried again while capture waits,
// after a pause that grows with every such run (RetryPauses).
#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <strings.h>
#include <unordered_map>
#include <unordered_set>

#include "app/date_time_text.h"
#include "app/outlogs.h"
#include "app/queued_fax.h"
#include "app/sque.h"
#include "app/zylo_main.h"
#include "platform/core/message_loop.h"
#include "platform/services/secret_wipe.h"
#include "platform/services/settings_store.h"
#include "platform/services/settings_tree.h"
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
  retry_timer_ = new TTimer(this);
  retry_timer_->SetName("RetryTimer");
  retry_timer_->SetEnabled(false);
  retry_timer_->OnTimer = [this](TTimer*) { RetryTick(); };
}

const std::vector<std::chrono::milliseconds> TForm1::kDefaultRetryPauses = {
    std::chrono::minutes(1), std::chrono::minutes(2), std::chrono::minutes(5), std::chrono::minutes(10),
    std::chrono::minutes(30)};

void TForm1::SetRetryPauses(std::vector<std::chrono::milliseconds> pauses) {
  if (pauses.empty()) return;
  retry_pauses_ = std::move(pauses);
  retry_index_ = std::min(retry_index_, retry_pauses_.size() - 1);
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
  mails_planned_ = false;
  run_mailed_ = false;
  mails_to_send_.clear();
  // This run is the retry, or comes before it.
  retry_timer_->SetEnabled(false);
  pending_retry_.reset();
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
    // A connection made again after a refusal that closed it goes on with
    // the run's next mail.
    if (mails_planned_) {
      SendNextMail();
    } else {
      SendQueuedFaxes();
    }
  } else if (kind == smtpMail) {
    MailDone(error);
  }
}

void TForm1::MailDone(int error) {
  if (error == 0) {
    Report(CycleStep::MailAccepted);
    run_mailed_ = true;
    for (const std::string& file : mail_.files) FaxMailed(file);
    SendNextMail();
    return;
  }
  if (!SmtpCli->MessageRefused()) {
    // The connection dropped, timed out or refused the envelope: a failed
    // run, the queue kept as it is for the next one.
    FailRun();
    return;
  }
  if (mail_.files.size() > 1) {
    // Too much for one mail: the same faxes again as two mails, in order.
    const auto half = static_cast<std::ptrdiff_t>((mail_.files.size() + 1) / 2);
    QueuedMail first, second;
    first.files.assign(mail_.files.begin(), mail_.files.begin() + half);
    first.senders.assign(mail_.senders.begin(), mail_.senders.begin() + half);
    second.files.assign(mail_.files.begin() + half, mail_.files.end());
    second.senders.assign(mail_.senders.begin() + half, mail_.senders.end());
    mails_to_send_.push_front(std::move(second));
    mails_to_send_.push_front(std::move(first));
  } else if (!mail_.files.empty()) {
    // Refused on its own: noted with the server's reply; it stays queued
    // for the later runs, and the others go on, even when the note cannot
    // be written.
    try {
      WriteSentLogRecord(mail_.files.front(), SmtpCli->LastReply());
    } catch (const std::exception& e) {
      std::fprintf(stderr, "zylosrvr: the refusal of %s was not logged: %s\n", mail_.files.front().c_str(),
                   e.what());
    }
  }
  SendNextMail();
}

void TForm1::FaxMailed(const std::string& file) {
  // The server has the fax: whatever fails from here on, it must not be
  // mailed again. The sent log is history; a record that cannot be written
  // there is reported on the standard error and the fax leaves the queue
  // all the same.
  try {
    LogSentFax(file);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zylosrvr: %s was mailed, but its sent record was not written: %s\n", file.c_str(),
                 e.what());
  }
  RemoveFromSendQueue(file);
  try {
    DeleteQueueRecord(file);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zylosrvr: %s was mailed, but its send-queue record was not removed: %s\n",
                 file.c_str(), e.what());
  }
}

void TForm1::DeleteQueueRecord(const std::string& file) {
  if (!FrmSQue || !FrmSQue->View().FileAssigned()) return;
  BusyScope busy(*this);
  store::TZDBView& queue = FrmSQue->View();
  // The key as the capture cycle wrote it, or as another system wrote it,
  // with "\" for a separator.
  std::string stored = file;
  std::replace(stored.begin(), stored.end(), '/', '\\');
  if (!queue.FindKey(file) && !queue.FindKey(stored)) return;
  queue.Delete();
  queue.FlushIndex();
}

void TForm1::RemoveFromSendQueue(const std::string& file) {
  const std::string path = QueuedFaxPath(file);
  for (std::size_t i = 0; i < FilesToSend.size();) {
    if (QueuedFaxPath(FilesToSend[i]) == path) {
      DropQueuedFile(i);
    } else {
      ++i;
    }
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
  // While the server takes the whole queue, one mail carries it all.
  QueuedMail all;
  all.files = FilesToSend;
  all.senders = Senders;
  all.senders.resize(all.files.size());
  mails_to_send_.clear();
  mails_to_send_.push_back(std::move(all));
  mails_planned_ = true;
  SendNextMail();
}

void TForm1::SendNextMail() {
  // A fax taken out of the queue meanwhile (Remove in the send-queue
  // window) is left out.
  mail_ = {};
  while (mail_.files.empty() && !mails_to_send_.empty()) {
    QueuedMail next = std::move(mails_to_send_.front());
    mails_to_send_.pop_front();
    for (std::size_t i = 0; i < next.files.size(); ++i) {
      if (std::find(FilesToSend.begin(), FilesToSend.end(), next.files[i]) == FilesToSend.end()) continue;
      mail_.files.push_back(next.files[i]);
      mail_.senders.push_back(next.senders[i]);
    }
  }
  if (mail_.files.empty()) {
    EndRun();
    return;
  }
  if (!SmtpCli->Connected()) {
    // A refusal during the message closed the connection: a new one for
    // the next mail.
    mails_to_send_.push_front(mail_);
    SmtpConnect();
    return;
  }
  const std::string mailbox = edEMailAddress->Text();
  SmtpCli->SetRcptName({mailbox});
  SmtpCli->SetHdrFrom(mailbox);
  SmtpCli->SetHdrTo(mailbox);
  SmtpCli->SetHdrSubject(kSubject);
  SmtpCli->SetSignOn(mailbox);
  SmtpCli->SetFromName(mailbox);
  SmtpCli->SetEmailFiles(mail_.files);
  SmtpCli->SetHost(edSMTP->Text());
  SmtpCli->SetPort("smtp");
  // Every mail names the sender of its own first file, a repeated one too.
  SenderIndex = 0;
  SmtpCli->Mail();
}

void TForm1::EndRun() {
  SmtpCli->Quit();
  HangUpAndRearm();
}

void TForm1::SmtpCliGetData(TComponent*, int line_number, char* line_buffer, int buffer_size, bool& more) {
  switch (line_number) {
    case 1: {
      const std::vector<std::string>& senders = mail_.senders;
      const bool known = SenderIndex >= 0 && static_cast<std::size_t>(SenderIndex) < senders.size();
      CopyLine("{FaxSender}=" + (known ? senders[static_cast<std::size_t>(SenderIndex)] : std::string()),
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
  // One record per fax (the file name is the key): the latest try's.
  // The old record's removal reaches the disk with the new one's flush.
  if (VOutCalls->View().FileAssigned() && VOutCalls->View().FindKey(file)) VOutCalls->View().Delete();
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
  const bool was_run = run_active_;
  run_active_ = false;
  mails_planned_ = false;
  mails_to_send_.clear();
  mail_ = {};
  run_timer_->SetEnabled(false);
  Timer1->SetEnabled(true);
  if (was_run) ScheduleRetry();
}

void TForm1::ScheduleRetry() {
  if (run_mailed_) retry_index_ = 0;
  run_mailed_ = false;
  if (FilesToSend.empty() || ending_) {
    retry_index_ = 0;
    return;
  }
  const std::chrono::milliseconds pause = retry_pauses_[retry_index_];
  retry_index_ = std::min(retry_index_ + 1, retry_pauses_.size() - 1);
  pending_retry_ = pause;
  const std::string at = DateTimeText(AppNow() + pause);  // "mm/dd/yyyy hh:mm AM"
  next_try_text_ = "Next try at " + at.substr(11) + ".";
  retry_timer_->SetInterval(static_cast<unsigned>(std::max<std::int64_t>(1, pause.count())));
  retry_timer_->SetEnabled(true);
  if (OnRetryScheduled) OnRetryScheduled(pause);
}

void TForm1::RetryTick() {
  retry_timer_->SetEnabled(false);
  if (!pending_retry_) return;
  if (ending_ || run_active_ || !capture_begun_ || FilesToSend.empty() || !rbToEmail->Checked()) {
    pending_retry_.reset();
    return;
  }
  WhenNotBusy([this] {
    if (!pending_retry_ || run_active_ || ending_) return;
    if (FxReceiveFax1->EngineRecord().FaxRecord->InSession) {
      // As after a stored fax: once the receiver is back to waiting for a
      // call (at once when it waits, after the call when one is under way)
      // the session ends and its finish event starts the run.
      FaxStoredMessage();
    } else if (Timer1->Enabled() && !FxComPort1->Open()) {
      // No line is open (capture is tried again every second): nothing to
      // wait for.
      Timer1->SetEnabled(false);
      StartForwarding();
    } else {
      // The line is being opened: look again in a second.
      retry_timer_->SetInterval(1000);
      retry_timer_->SetEnabled(true);
    }
  });
}

// The pauses of the retries: the text "ForwardingRetryPauses" of the
// settings key, seconds separated by commas ("60,120,300"), when an
// administrator has set one; anything else keeps the default.
void TForm1::LoadRetryPauses() {
  SettingsAccessor settings;
  RegValue value;
  if (!settings.OpenKey("Software\\qVelt\\ZyloSrvr\\Config", false) ||
      !settings.ReadValue("ForwardingRetryPauses", value) || value.type != RegDataType::REG_SZ ||
      !RegValueWellFormed(value))
    return;
  const std::string text = RegValueText(value);
  std::vector<std::chrono::milliseconds> pauses;
  for (std::size_t at = 0; at <= text.size();) {
    const std::size_t comma = std::min(text.find(',', at), text.size());
    const std::string item = text.substr(at, comma - at);
    char* end = nullptr;
    const long seconds = std::strtol(item.c_str(), &end, 10);
    if (item.empty() || *end != '\0' || seconds < 1) return;
    pauses.push_back(std::chrono::seconds(seconds));
    at = comma + 1;
  }
  SetRetryPauses(std::move(pauses));
}


void TForm1::RestoreSendQueue() {
  // When each fax was mailed, by the "S" records of the sent log.
  std::unordered_map<std::string, std::int64_t> mailed_at;
  VOutCalls->WalkRecords([&] {
    if (VOutCalls->edtOCStatus.Text() != "S") return;
    if (const auto when = DateTimeTextOrder(VOutCalls->edtOCDateTimeSent.Text()))
      mailed_at[QueuedFaxPath(VOutCalls->edtOCFilename.Text())] = *when;
  });
  // The send queue holds what waits: every record whose file is there,
  // but for a fax mailed after it was queued.
  std::unordered_set<std::string> queued(FilesToSend.begin(), FilesToSend.end());
  std::vector<std::string> mailed;
  FrmSQue->WalkRecords([&] {
    const std::string file = QueuedFaxPath(FrmSQue->edtSQFilename.Text());
    if (file.empty() || queued.count(file) != 0) return;
    const auto sent = mailed_at.find(file);
    const auto added = DateTimeTextOrder(FrmSQue->edtSQAddedDate.Text());
    if (sent != mailed_at.end() && added && sent->second >= *added) {
      mailed.push_back(file);
      return;
    }
    if (!std::filesystem::is_regular_file(file)) return;
    queued.insert(file);
    FilesToSend.push_back(file);
    Senders.push_back(SenderOfFaxFile(file));
  });
  for (const std::string& file : mailed) {
    try {
      DeleteQueueRecord(file);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "zylosrvr: %s was mailed, but its send-queue record was not removed: %s\n",
                   file.c_str(), e.what());
    }
  }
  forward_before_capture_ = !FilesToSend.empty();
}

}  // namespace zylo
