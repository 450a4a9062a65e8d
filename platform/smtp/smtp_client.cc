#include "platform/smtp/smtp_client.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTcpSocket>

#include <chrono>
#include <utility>

#include "platform/core/message_loop.h"
#include "platform/smtp/host_port.h"
#include "platform/smtp/smtp_input.h"
#include "platform/smtp/smtp_message.h"
#include "platform/smtp/smtp_reply.h"

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Messages of the client's own endpoint.
constexpr std::uint32_t kMsgSocketStep = WM_USER + 1;    // the socket has news
constexpr std::uint32_t kMsgRequestDone = WM_USER + 2;   // wParam kind, lParam error

// The message is produced while the socket holds less than this unsent.
constexpr qint64 kWriteHighWater = 256 * 1024;

enum class Phase {
  kClosed,      // no connection
  kConnecting,  // the connection is being made
  kGreeting,    // waiting for 220
  kReady,       // connected, no request running
  kHelo,
  kMailFrom,
  kRcptTo,
  kData,        // DATA sent, waiting for 354
  kMessage,     // sending the message
  kEndOfData,   // "." sent, waiting for 250
  kQuit,
};

struct SocketErrorCode {
  QAbstractSocket::SocketError error;
  int code;
};
constexpr SocketErrorCode kSocketErrorCodes[] = {
    {QAbstractSocket::ConnectionRefusedError, kSmtpErrorRefused},
    {QAbstractSocket::SocketTimeoutError, kSmtpErrorTimeout},
    {QAbstractSocket::RemoteHostClosedError, kSmtpErrorNotConnected},
};

int CodeOfSocketError(QAbstractSocket::SocketError error) {
  for (const SocketErrorCode& e : kSocketErrorCodes) {
    if (e.error == error) return e.code;
  }
  return kSmtpErrorSocket;
}

}  // namespace

struct TSmtpClient::Impl {
  explicit Impl(TSmtpClient* owner);
  ~Impl();

  // Requests.
  void Connect();
  void Mail();
  void Quit();

  // Runs `work`, in which handlers are called; when one throws, the
  // dialogue cannot go on: the connection is dropped, the request ends
  // without completion, and the exception goes on.
  template <class Work>
  void DroppingOnException(Work work);

  // The work of one posted step: what the socket has brought.
  void RunStep();
  void Step();
  void ReadReplies();
  void OnReply(int code);
  void FeedMessage();
  void ScheduleStep();

  // Dialogue steps: Send, and what follows each accepted reply (OnReply).
  void Send(const std::string& command);
  void ConnectDone();
  void SendMailFrom();
  void SendNextRcpt();
  void StartMessage();
  void MailDone();
  void QuitDone();

  // Ends of requests.
  void Fail(int code, bool close);
  void CloseConnection();
  void Finish(TSmtpRequest kind, int error);
  void Post(TSmtpRequest kind, int error);

  // Time-out: one loop timer for the current deadline.
  void Arm(milliseconds timeout);
  void Touch();
  void Disarm();
  void OnTimer();

  void Display(const std::string& line) {
    if (self->OnDisplay) self->OnDisplay(self, line);
  }

  TSmtpClient* self;
  std::string host;
  std::string port = "smtp";
  std::string sign_on;
  std::string from_name;
  std::vector<std::string> rcpt_name;
  std::string hdr_from;
  std::string hdr_to;
  std::string hdr_subject;
  std::string char_set = "iso-8859-1";
  std::vector<std::string> email_files;
  milliseconds connect_timeout{30000};
  milliseconds reply_timeout{60000};

  QTcpSocket* socket = nullptr;  // owned
  EndpointId endpoint = 0;
  bool step_posted = false;
  bool has_socket_error = false;
  QAbstractSocket::SocketError socket_error = QAbstractSocket::UnknownSocketError;
  SmtpReplyReader replies;
  Phase phase = Phase::kClosed;
  bool running = false;  // a request is under way: `request`
  TSmtpRequest request = smtpConnect;
  std::vector<std::string> recipients;  // of the running Mail
  std::size_t next_recipient = 0;
  std::unique_ptr<SmtpMessageStream> message;
  std::string piece;  // the message piece being written
  bool message_refused = false;  // the running or last Mail's content refused
  std::string last_reply;
  TimerId timer = 0;
  Clock::time_point deadline;
};

TSmtpClient::Impl::Impl(TSmtpClient* owner) : self(owner), socket(new QTcpSocket) {
  endpoint = CreateEndpoint("SmtpClientHandler",
                            [this](std::uint32_t msg, std::uintptr_t wparam, std::intptr_t lparam) {
                              if (msg == kMsgSocketStep) {
                                RunStep();
                              } else if (msg == kMsgRequestDone && self->OnRequestDone) {
                                self->OnRequestDone(self, static_cast<TSmtpRequest>(wparam),
                                                    static_cast<int>(lparam));
                              }
                              return std::intptr_t{0};
                            });
  QObject::connect(socket, &QTcpSocket::connected, socket, [this] { ScheduleStep(); });
  QObject::connect(socket, &QTcpSocket::readyRead, socket, [this] { ScheduleStep(); });
  QObject::connect(socket, &QTcpSocket::disconnected, socket, [this] { ScheduleStep(); });
  QObject::connect(socket, &QTcpSocket::bytesWritten, socket, [this](qint64) {
    if (phase == Phase::kMessage || phase == Phase::kEndOfData) Touch();
    if (phase == Phase::kMessage) ScheduleStep();
  });
  QObject::connect(socket, &QTcpSocket::errorOccurred, socket,
                   [this](QAbstractSocket::SocketError error) {
                     if (!has_socket_error) socket_error = error;
                     has_socket_error = true;
                     ScheduleStep();
                   });
}

TSmtpClient::Impl::~Impl() {
  Disarm();
  DestroyEndpoint(endpoint);
  QObject::disconnect(socket, nullptr, nullptr, nullptr);
  socket->abort();
  delete socket;
}

// ---- requests ---------------------------------------------------------------

void TSmtpClient::Impl::Connect() {
  if (running && request == smtpQuit) {
    // The last session's QUIT is not worth waiting for: that connection is
    // closed at once and its Quit completes.
    CloseConnection();
    running = false;
    Post(smtpQuit, 0);
  }
  if (running) throw ESmtpException("SMTP: a request is still running");
  if (phase != Phase::kClosed) throw ESmtpException("SMTP: already connected");
  RefuseLineBreaks("Host", host);
  const SmtpServerAddress address = ResolveSmtpServer(host, port);
  replies.Reset();
  has_socket_error = false;
  phase = Phase::kConnecting;
  running = true;
  request = smtpConnect;
  Arm(connect_timeout);
  socket->connectToHost(QString::fromStdString(address.host), address.port);
}

void TSmtpClient::Impl::Mail() {
  if (running) throw ESmtpException("SMTP: a request is still running");
  RefuseLineBreaks("SignOn", sign_on);
  RefuseUnsafeAddress("FromName", from_name);
  for (std::size_t i = 0; i < rcpt_name.size(); ++i) {
    RefuseUnsafeAddress("RcptName[" + std::to_string(i) + "]", rcpt_name[i]);
  }
  RefuseLineBreaks("HdrFrom", hdr_from);
  RefuseLineBreaks("HdrTo", hdr_to);
  RefuseLineBreaks("HdrSubject", hdr_subject);
  RefuseLineBreaks("CharSet", char_set);
  message_refused = false;
  auto stream = std::make_unique<SmtpMessageStream>(
      SmtpMessageFields{hdr_from, hdr_to, hdr_subject, char_set}, email_files,
      [this](char* buffer, int size) {
        if (self->OnHeaderLine) self->OnHeaderLine(self, buffer, size);
      },
      [this](int line_number, char* buffer, int size, bool& more) {
        if (self->OnGetData) {
          self->OnGetData(self, line_number, buffer, size, more);
        } else {
          more = false;
        }
      });
  if (phase != Phase::kReady) {
    Post(smtpMail, kSmtpErrorNotConnected);
    return;
  }
  message = std::move(stream);
  message_refused = false;
  recipients = rcpt_name;
  next_recipient = 0;
  running = true;
  request = smtpMail;
  phase = Phase::kHelo;
  DroppingOnException([&] { Send("HELO " + sign_on); });
}

void TSmtpClient::Impl::Quit() {
  if (running && request == smtpQuit) return;
  if (running) {
    CloseConnection();
    running = false;
    Post(smtpQuit, 0);
  } else if (phase == Phase::kReady) {
    running = true;
    request = smtpQuit;
    phase = Phase::kQuit;
    DroppingOnException([&] { Send("QUIT"); });
  } else {
    Post(smtpQuit, 0);
  }
}

// ---- the socket's news ------------------------------------------------------

void TSmtpClient::Impl::ScheduleStep() {
  if (step_posted) return;
  step_posted = PostMessage(endpoint, kMsgSocketStep, 0, 0);
}

template <class Work>
void TSmtpClient::Impl::DroppingOnException(Work work) {
  try {
    work();
  } catch (...) {
    CloseConnection();
    running = false;
    throw;
  }
}

void TSmtpClient::Impl::RunStep() {
  step_posted = false;
  DroppingOnException([this] { Step(); });
}

void TSmtpClient::Impl::Step() {
  if (phase == Phase::kClosed) return;
  if (phase == Phase::kConnecting && socket->state() == QAbstractSocket::ConnectedState) {
    phase = Phase::kGreeting;
    Arm(reply_timeout);
  }
  ReadReplies();
  if (phase == Phase::kMessage) FeedMessage();
  if (phase != Phase::kClosed &&
      (has_socket_error || socket->state() == QAbstractSocket::UnconnectedState)) {
    Fail(has_socket_error ? CodeOfSocketError(socket_error) : kSmtpErrorNotConnected, true);
  }
}

void TSmtpClient::Impl::ReadReplies() {
  if (socket->bytesAvailable() > 0) {
    const QByteArray data = socket->readAll();
    replies.Feed(data.constData(), static_cast<std::size_t>(data.size()));
  }
  SmtpReplyLine line;
  while (phase != Phase::kClosed && replies.Next(&line)) {
    Display("< " + line.text);
    last_reply = line.text;
    if (line.malformed) {
      Fail(kSmtpErrorBadReply, true);
    } else if (line.last) {
      OnReply(line.code);
    }
  }
}

// What each reply is waited for: the codes that let the dialogue go on and
// the step that follows; any other code fails the request, and where the
// connection cannot go on (greeting, QUIT, a reply in the middle of the
// message) it is closed as well.
void TSmtpClient::Impl::OnReply(int code) {
  struct ReplyRule {
    Phase phase;
    int ok;
    int also_ok;
    void (Impl::*next)();
    bool close_on_failure;
  };
  static constexpr ReplyRule kReplyRules[] = {
      {Phase::kGreeting, 220, 220, &Impl::ConnectDone, true},
      {Phase::kHelo, 250, 250, &Impl::SendMailFrom, false},
      {Phase::kMailFrom, 250, 250, &Impl::SendNextRcpt, false},
      {Phase::kRcptTo, 250, 251, &Impl::SendNextRcpt, false},
      {Phase::kData, 354, 354, &Impl::StartMessage, false},
      {Phase::kMessage, -1, -1, nullptr, true},
      {Phase::kEndOfData, 250, 250, &Impl::MailDone, false},
      {Phase::kQuit, 221, 221, &Impl::QuitDone, true},
  };
  for (const ReplyRule& rule : kReplyRules) {
    if (rule.phase != phase) continue;
    if (code == rule.ok || code == rule.also_ok) {
      (this->*rule.next)();
    } else {
      Fail(code, rule.close_on_failure);
    }
    return;
  }
  // A reply nobody waits for (connected and idle): shown, nothing else.
}

void TSmtpClient::Impl::FeedMessage() {
  while (phase == Phase::kMessage && socket->bytesToWrite() < kWriteHighWater) {
    piece.clear();
    message->Produce(&piece);
    socket->write(piece.data(), static_cast<qint64>(piece.size()));
    if (message->Finished()) {
      message.reset();
      phase = Phase::kEndOfData;
      Arm(reply_timeout);
    }
  }
}

// ---- dialogue steps -----------------------------------------------------------

void TSmtpClient::Impl::Send(const std::string& command) {
  Display("> " + command);
  const std::string line = command + "\r\n";
  socket->write(line.data(), static_cast<qint64>(line.size()));
  Arm(reply_timeout);
}

void TSmtpClient::Impl::ConnectDone() {
  phase = Phase::kReady;
  Finish(smtpConnect, 0);
}

void TSmtpClient::Impl::SendMailFrom() {
  phase = Phase::kMailFrom;
  Send("MAIL FROM:<" + from_name + ">");
}

void TSmtpClient::Impl::SendNextRcpt() {
  if (next_recipient < recipients.size()) {
    phase = Phase::kRcptTo;
    Send("RCPT TO:<" + recipients[next_recipient++] + ">");
  } else {
    phase = Phase::kData;
    Send("DATA");
  }
}

void TSmtpClient::Impl::StartMessage() {
  phase = Phase::kMessage;
  Arm(reply_timeout);
  // The loop of Step goes on with FeedMessage once the replies are read.
}

void TSmtpClient::Impl::MailDone() {
  phase = Phase::kReady;
  Finish(smtpMail, 0);
}

void TSmtpClient::Impl::QuitDone() {
  CloseConnection();
  Finish(smtpQuit, 0);
}

// ---- ends ---------------------------------------------------------------------

void TSmtpClient::Impl::Fail(int code, bool close) {
  const bool had_request = running;
  // A reply to the message's content, as against a fault of the connection
  // (codes from 1000) or a refusal before the message began.
  if (had_request && request == smtpMail && (phase == Phase::kMessage || phase == Phase::kEndOfData))
    message_refused = code >= 400 && code <= 599;
  if (close) {
    CloseConnection();
  } else {
    phase = Phase::kReady;
    message.reset();
  }
  if (had_request) {
    Finish(request, code);
  } else {
    Disarm();
  }
}

void TSmtpClient::Impl::CloseConnection() {
  phase = Phase::kClosed;
  Disarm();
  message.reset();
  replies.Reset();
  socket->abort();
  has_socket_error = false;
}

void TSmtpClient::Impl::Finish(TSmtpRequest kind, int error) {
  Disarm();
  running = false;
  Post(kind, error);
}

void TSmtpClient::Impl::Post(TSmtpRequest kind, int error) {
  PostMessage(endpoint, kMsgRequestDone, static_cast<std::uintptr_t>(kind), error);
}

// ---- time-out -------------------------------------------------------------------

void TSmtpClient::Impl::Arm(milliseconds timeout) {
  Disarm();
  deadline = Clock::now() + timeout;
  timer = StartTimer(timeout, false, [this] { OnTimer(); });
}

void TSmtpClient::Impl::Touch() {
  const Clock::time_point later = Clock::now() + reply_timeout;
  if (later > deadline) deadline = later;
}

void TSmtpClient::Impl::Disarm() {
  if (timer != 0) StopTimer(timer);
  timer = 0;
}

void TSmtpClient::Impl::OnTimer() {
  timer = 0;
  if (!running) return;
  const Clock::time_point now = Clock::now();
  if (now < deadline) {
    timer = StartTimer(std::chrono::ceil<milliseconds>(deadline - now), false, [this] { OnTimer(); });
    return;
  }
  Fail(kSmtpErrorTimeout, true);
}

// ---- the component ----------------------------------------------------------------

TSmtpClient::TSmtpClient(TComponent* owner) : TComponent(owner), impl_(std::make_unique<Impl>(this)) {}
TSmtpClient::~TSmtpClient() = default;

const std::string& TSmtpClient::Host() const { return impl_->host; }
void TSmtpClient::SetHost(std::string host) { impl_->host = std::move(host); }
const std::string& TSmtpClient::Port() const { return impl_->port; }
void TSmtpClient::SetPort(std::string port) { impl_->port = std::move(port); }
const std::string& TSmtpClient::SignOn() const { return impl_->sign_on; }
void TSmtpClient::SetSignOn(std::string sign_on) { impl_->sign_on = std::move(sign_on); }
const std::string& TSmtpClient::FromName() const { return impl_->from_name; }
void TSmtpClient::SetFromName(std::string from_name) { impl_->from_name = std::move(from_name); }
const std::vector<std::string>& TSmtpClient::RcptName() const { return impl_->rcpt_name; }
void TSmtpClient::SetRcptName(std::vector<std::string> rcpt_name) { impl_->rcpt_name = std::move(rcpt_name); }
const std::string& TSmtpClient::HdrFrom() const { return impl_->hdr_from; }
void TSmtpClient::SetHdrFrom(std::string hdr_from) { impl_->hdr_from = std::move(hdr_from); }
const std::string& TSmtpClient::HdrTo() const { return impl_->hdr_to; }
void TSmtpClient::SetHdrTo(std::string hdr_to) { impl_->hdr_to = std::move(hdr_to); }
const std::string& TSmtpClient::HdrSubject() const { return impl_->hdr_subject; }
void TSmtpClient::SetHdrSubject(std::string hdr_subject) { impl_->hdr_subject = std::move(hdr_subject); }
const std::string& TSmtpClient::CharSet() const { return impl_->char_set; }
void TSmtpClient::SetCharSet(std::string char_set) { impl_->char_set = std::move(char_set); }
const std::vector<std::string>& TSmtpClient::EmailFiles() const { return impl_->email_files; }
void TSmtpClient::SetEmailFiles(std::vector<std::string> email_files) {
  impl_->email_files = std::move(email_files);
}
milliseconds TSmtpClient::ConnectTimeout() const { return impl_->connect_timeout; }
void TSmtpClient::SetConnectTimeout(milliseconds timeout) { impl_->connect_timeout = timeout; }
milliseconds TSmtpClient::ReplyTimeout() const { return impl_->reply_timeout; }
void TSmtpClient::SetReplyTimeout(milliseconds timeout) { impl_->reply_timeout = timeout; }

bool TSmtpClient::MessageRefused() const { return impl_->message_refused; }
const std::string& TSmtpClient::LastReply() const { return impl_->last_reply; }
bool TSmtpClient::Connected() const {
  return impl_->phase != Phase::kClosed && impl_->phase != Phase::kConnecting && impl_->phase != Phase::kGreeting;
}

void TSmtpClient::Connect() { impl_->Connect(); }
void TSmtpClient::Mail() { impl_->Mail(); }
void TSmtpClient::Quit() { impl_->Quit(); }

}  // namespace platform
