// TSmtpClient: a non-visual component that connects to an SMTP server,
// sends one message built from its properties, body lines and files, and
// quits. Asynchronous on the GUI thread's message loop (it needs the Qt
// application object): a request returns at once, and its completion comes
// later as OnRequestDone, posted, so a handler may start the next request.
//
// Dialogue: Connect waits for the greeting 220; Mail sends "HELO " + SignOn
// (250), "MAIL FROM:<" + FromName + ">" (250), one "RCPT TO:<" + name + ">"
// per RcptName entry (250 or 251), "DATA" (354), the message (see
// platform/smtp/smtp_message.h) and "." (250); Quit sends "QUIT" (221) and
// closes the connection.
//
// Faults: a reply other than the expected one completes the request with
// its code; the connection stays open, except at the greeting and after
// QUIT, where it is closed. A socket error, a refused connection, a
// time-out, a connection the server closed and a malformed reply close the
// connection and complete the request with the codes of
// platform/smtp/smtp_errors.h. After any completion the client takes the
// next request: Mail again on the open connection (HELO starts afresh), or
// Quit and Connect (at once: Connect does not wait for QUIT's reply).
//
// Exceptions: Connect and Mail raise ESmtpException, before anything is
// sent, for a setting holding CR, LF or NUL (Host, SignOn, HdrFrom, HdrTo,
// HdrSubject, CharSet) or CR, LF, NUL, "<" or ">" (FromName, RcptName), for
// a bad port, for a missing attachment ("File not found '" + name + "'"),
// and when a request is still running (or, for Connect, the client is
// connected). An exception thrown by OnHeaderLine, OnGetData or OnDisplay
// during a request, or an attachment that can no longer be read, ends the
// request without OnRequestDone: the connection is dropped (so the server
// discards an unfinished message) and the exception goes on, out of the
// request call or, later in the dialogue, to the message loop's handler
// guard.
//
// GUI thread only. Do not delete the client inside one of its handlers
// other than OnRequestDone.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/component.h"
#include "platform/smtp/smtp_errors.h"
#include "platform/smtp/smtp_message.h"

namespace platform {

// The request kind that OnRequestDone reports.
enum TSmtpRequest : int {
  smtpConnect = 0,
  smtpQuit = 1,
  smtpMail = 9,
};

// `error`: 0 on success, the failing reply code, or a kSmtpError... code.
using TSmtpRequestDone = std::function<void(TComponent* sender, TSmtpRequest kind, int error)>;
// Body line `line_number` (from 1) NUL-terminated into `line_buffer` of
// `buffer_size` bytes (kSmtpBodyLineBufferSize); clear `more` when there is
// none (that call's buffer is not sent).
using TSmtpGetData = std::function<void(TComponent* sender, int line_number, char* line_buffer,
                                        int buffer_size, bool& more)>;
// A header line, NUL-terminated in `line_buffer` of `buffer_size` bytes
// (kSmtpHeaderLineBufferSize, or the line and its NUL when longer); the
// handler may change it in place, and what it leaves is sent as it stands,
// CR LF included, so a handler can add a header line after it.
using TSmtpHeaderLine = std::function<void(TComponent* sender, char* line_buffer, int buffer_size)>;
// One line of the dialogue: "> " + a command sent, "< " + a reply line.
// The message itself is not shown (there is no password to show: the
// client does not log in).
using TSmtpDisplay = std::function<void(TComponent* sender, const std::string& line)>;

class TSmtpClient : public TComponent {
 public:
  explicit TSmtpClient(TComponent* owner);
  // Drops an open connection without QUIT; pending completions are dropped.
  ~TSmtpClient() override;

  // The server: a name or address, "host:port", "[v6-address]" or
  // "[v6-address]:port" (a port here is used in place of Port).
  const std::string& Host() const;
  void SetHost(std::string host);
  // A service name or number; "smtp" (the default) is 25 when the system's
  // services database lacks it.
  const std::string& Port() const;
  void SetPort(std::string port);
  const std::string& SignOn() const;  // the name HELO gives
  void SetSignOn(std::string sign_on);
  const std::string& FromName() const;  // the envelope sender
  void SetFromName(std::string from_name);
  const std::vector<std::string>& RcptName() const;  // the envelope recipients
  void SetRcptName(std::vector<std::string> rcpt_name);
  const std::string& HdrFrom() const;
  void SetHdrFrom(std::string hdr_from);
  const std::string& HdrTo() const;
  void SetHdrTo(std::string hdr_to);
  const std::string& HdrSubject() const;
  void SetHdrSubject(std::string hdr_subject);
  const std::string& CharSet() const;  // of the text part; default "iso-8859-1"
  void SetCharSet(std::string char_set);
  // The files to attach, in order; names are trimmed, empty ones skipped.
  const std::vector<std::string>& EmailFiles() const;
  void SetEmailFiles(std::vector<std::string> email_files);
  // Time allowed for the connection to be made (name lookup included);
  // default 30 s.
  std::chrono::milliseconds ConnectTimeout() const;
  void SetConnectTimeout(std::chrono::milliseconds timeout);
  // Time allowed for each reply; while the message is sent, for the server
  // to take more of it; default 60 s.
  std::chrono::milliseconds ReplyTimeout() const;
  void SetReplyTimeout(std::chrono::milliseconds timeout);

  // Resolves Host and Port and opens the connection; completes as
  // smtpConnect when the greeting has come (0), with the greeting's code
  // (the connection is then closed) or with a connection fault. While a
  // Quit is still waiting for its reply, that connection is closed at once
  // (the Quit completes with 0) and the new one made.
  void Connect();
  // Checks the settings and that the attachments exist (raising as above),
  // then sends the message on the open connection, each attachment opened
  // as its part begins; completes as smtpMail with 0 once the server took
  // it, or with the first failing code. Without a connection it completes
  // with kSmtpErrorNotConnected.
  void Mail();
  // After a Mail's completion: true when the server refused the message
  // itself, that is, answered its content (during it, or after its final
  // ".") with a reply code (400 to 599); false after a success, a refusal of
  // the greeting, HELO, the envelope or DATA, and every fault of the
  // connection. After a refusal at the end of the data the connection stays
  // open for the next Mail; after one during the message it is closed.
  bool MessageRefused() const;
  // The last reply line the server sent ("552 Error: ..."), "" before any.
  const std::string& LastReply() const;
  // True while the connection stands and its greeting has come.
  bool Connected() const;
  // Sends QUIT and closes the connection when the server answers; completes
  // as smtpQuit (0, the reply's code, or a fault; the connection is closed
  // either way). Harmless at any time: without a connection it completes
  // with 0; while another request runs, that request is dropped without its
  // completion, the connection closed at once, and Quit completes with 0;
  // while a Quit runs, it does nothing.
  void Quit();

  TSmtpRequestDone OnRequestDone;
  TSmtpGetData OnGetData;
  TSmtpHeaderLine OnHeaderLine;
  TSmtpDisplay OnDisplay;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
