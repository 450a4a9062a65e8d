// TSmtpClient against a real SMTP server: aiosmtpd, started by each test on
// 127.0.0.1 and a free port (smtp_test_server.py), which stores what it got;
// Python's email package parses each stored message (smtp_parse.py). The
// client is driven as the forwarding run drives it: Connect, then Mail from
// inside the connect completion, then Quit from inside the mail completion.
#include "platform/smtp/smtp_client.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "platform/core/message_loop.h"
#include "platform/smtp/smtp_message.h"
#include "tests/smtp/fax_attachment.h"
#include "tests/smtp/test_smtp_server.h"
#include "tests/support/scratch_dir.h"

namespace platform {
namespace {

using std::chrono::milliseconds;
using smtp_test::TestSmtpServer;

// Runs whole sessions of one TSmtpClient against local servers and compares completion codes,
// displayed lines, wire transcripts and stored messages. The fixture's handlers supply the body,
// record what the client reports, and pass each completion to on_done_, from which the next
// request is usually made. Completions arrive while WaitFor runs the message loop, never inside
// the request call, and the fixture checks this each time. The server numbers its files from 1 in
// its store, N.eml for a message and conn-N.raw for what a connection received, so tests count
// files to prove that something was or was not sent.
QCoreApplication& App() {
  // QCoreApplication keeps a reference to argc and uses argv for as long as it lives, so both are
  // static. The object is made on the first call and never deleted.
  static int argc = 1;
  static char name[] = "smtp_client_tests";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* app = new QCoreApplication(argc, argv);
  return *app;
}

const std::string kMailbox = "fax@example.com";
// Starts with a line break because it is appended to the From line, turning one header callback
// into two header lines.
const std::string kComments = "\r\nComments: This is a test";
// Generous: the machine may be loaded; a test that works ends long before.
constexpr milliseconds kPatience{120000};

// Binary mode keeps the CR LF pairs that the wire checks depend on. A file that cannot be opened
// reads as an empty string.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Errors of one session's completions; -1 for a request not made.
struct Session {
  int connect = -1;
  int mail = -1;
  int quit = -1;
  // MessageRefused() at the mail's completion: the server refused the
  // message's content, not the connection or the envelope.
  bool refused = false;
  // Compares refused as well, so an expected Session{0, 0, 0} also demands that the message was
  // not refused.
  bool operator==(const Session&) const = default;
};

void PrintTo(const Session& s, std::ostream* os) {
  *os << "{connect " << s.connect << ", mail " << s.mail << ", quit " << s.quit << ", refused " << s.refused
      << "}";
}

// One OnRequestDone.
struct Done {
  TSmtpRequest kind;
  int error;
  bool operator==(const Done&) const = default;
};

void PrintTo(const Done& d, std::ostream* os) { *os << "{" << d.kind << ", " << d.error << "}"; }

class SmtpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    App();
    client_ = std::make_unique<TSmtpClient>(nullptr);
    // The forwarding run's settings.
    client_->SetPort("smtp");
    client_->SetRcptName({kMailbox});
    client_->SetHdrFrom(kMailbox);
    client_->SetHdrTo(kMailbox);
    client_->SetHdrSubject("{Quorvantis}");
    client_->SetSignOn(kMailbox);
    client_->SetFromName(kMailbox);
    client_->OnHeaderLine = [](TComponent*, char* buffer, int size) {
      if (::strncasecmp(buffer, "From:", 5) == 0 &&
          std::strlen(buffer) + kComments.size() + 1 <= static_cast<std::size_t>(size)) {
        std::strcat(buffer, kComments.c_str());
      }
    };
    // Body lines are asked for by a number counting from 1. With two lines, n = 1 and n = 2 fill
    // the buffer and n = 3 clears more to end the body; on the other calls more is left as it came
    // in.
    client_->OnGetData = [this](TComponent*, int n, char* buffer, int size, bool& more) {
      if (n > static_cast<int>(body_.size())) {
        more = false;
        return;
      }
      std::snprintf(buffer, static_cast<std::size_t>(size), "%s", body_[static_cast<std::size_t>(n - 1)].c_str());
    };
    // Once a line with the chosen prefix is displayed, replies get only 300 ms. A timeout test can
    // so shorten the wait for one step while the earlier steps keep the long limit.
    client_->OnDisplay = [this](TComponent*, const std::string& line) {
      display_.push_back(line);
      if (!shorten_after_.empty() && line.rfind(shorten_after_, 0) == 0) {
        client_->SetReplyTimeout(milliseconds(300));
      }
    };
    // The completion is recorded before it is passed on, so a handler in on_done_ already finds it
    // in done_.
    client_->OnRequestDone = [this](TComponent*, TSmtpRequest kind, int error) {
      EXPECT_FALSE(in_request_) << "OnRequestDone ran inside the request call";
      done_.push_back({kind, error});
      if (on_done_) on_done_(kind, error);
    };
  }

  // Makes a request as a handler would, noting that it is running so that a
  // completion nested inside it shows.
  void Request(void (TSmtpClient::*request)()) {
    in_request_ = true;
    // Several tests expect a request to throw. Without resetting the flag here, the next ordinary
    // completion would be reported as nested.
    try {
      (client_.get()->*request)();
    } catch (...) {
      in_request_ = false;
      throw;
    }
    in_request_ = false;
  }

  // The client makes progress only while messages run, so tests wait through this call. It gives
  // up after kPatience, and callers check the result.
  bool WaitFor(const std::function<bool()>& condition) {
    return RunMessagesUntil(condition, kPatience);
  }

  // One forwarding run's session with the server at `host`.
  Session RunSession(const std::string& host) {
    client_->SetHost(host);
    Session s;
    bool finished = false;
    on_done_ = [&](TSmtpRequest kind, int error) {
      switch (kind) {
        case smtpConnect:
          s.connect = error;
          // A failed connect goes straight to Quit, so mail keeps its -1. A greeting of 421
          // therefore gives {421, -1, 0}.
          Request(error == 0 ? &TSmtpClient::Mail : &TSmtpClient::Quit);
          break;
        case smtpMail:
          s.mail = error;
          // Read before Quit is requested, since the flag and the last reply belong to the mail
          // only until the next request; the reply to QUIT replaces the text.
          s.refused = client_->MessageRefused();
          if (error != 0) last_reply_ = client_->LastReply();
          Request(&TSmtpClient::Quit);
          break;
        case smtpQuit:
          s.quit = error;
          finished = true;
          break;
      }
    };
    Request(&TSmtpClient::Connect);
    EXPECT_TRUE(WaitFor([&] { return finished; })) << "the session did not end";
    // The handler captures locals of this function by reference, so it must be gone before the
    // function returns.
    on_done_ = nullptr;
    return s;
  }

  // The parse of stored message `n`: headers, parts, defects; the decoded
  // attachments are files of `parsed_`.
  QJsonObject Parse(int n) {
    const std::string eml = store_.File(std::to_string(n) + ".eml");
    // The script rewrites parsed.json in the same folder for each message, so use the result of
    // one Parse before calling the next.
    EXPECT_EQ(smtp_test::RunTestScript("smtp_parse.py", {eml, parsed_.path()}), 0);
    return QJsonDocument::fromJson(QByteArray::fromStdString(ReadFile(parsed_.File("parsed.json")))).object();
  }

  bool Stored(int n) const { return std::filesystem::exists(store_.File(std::to_string(n) + ".eml")); }
  std::string Transcript(int connection) const {
    return ReadFile(store_.File("conn-" + std::to_string(connection) + ".raw"));
  }

  test_support::ScratchDir store_{"smtp-store"};
  test_support::ScratchDir parsed_{"smtp-parsed"};
  test_support::ScratchDir files_{"smtp-files"};
  std::unique_ptr<TSmtpClient> client_;
  std::vector<std::string> body_ = {"{FaxSender}=REMOTE", "{FaxDate}=12/19/2026 04:32 AM"};
  std::vector<std::string> display_;
  std::vector<Done> done_;
  std::function<void(TSmtpRequest, int)> on_done_;
  std::string shorten_after_;  // a display line after which replies get 300 ms
  std::string last_reply_;     // of the last mail that failed
  bool in_request_ = false;
};

// Sends a real fax, an empty file and a large binary file in one message, then checks it three
// ways: the raw bytes the server read, the envelope it recorded, and the message as an independent
// parser decodes it.
TEST_F(SmtpClientTest, ForwardingRunMailsThreeFaxes) {
  TestSmtpServer server(store_.path());
  std::filesystem::create_directory(files_.File("faxes"));
  const std::string fax = files_.File("faxes/12190001.APF");
  const std::string fax_bytes = smtp_test::WriteFineFax(fax, 3);
  const std::string empty = files_.File("faxes/12190002.APF");
  std::ofstream(empty, std::ios::binary).flush();
  // The 17 extra bytes leave a remainder of 2 when the size is divided by 3, so the base64 text
  // ends in padding. The fixed generator seed gives the same bytes on every run.
  std::string big_bytes(3 * 1024 * 1024 + 17, '\0');
  std::mt19937 gen(7);
  for (char& c : big_bytes) c = static_cast<char>(gen());
  const std::string big = files_.File("big.bin");
  std::ofstream(big, std::ios::binary) << big_bytes;
  client_->SetEmailFiles({fax, empty, big});
  // SMTP ends a message at a line holding a single dot, so lines that begin with a dot must be
  // sent with one more. "." and ".x" have to appear as ".." and "..x" on the wire and come back
  // unchanged in the parsed text.
  body_.push_back(".");
  body_.push_back(".x");

  EXPECT_EQ(RunSession(server.host_port()), (Session{0, 0, 0}));

  // The dialogue and the message on the wire, as the server read them.
  const std::string wire = Transcript(1);
  // The Comments line must directly follow From, as added by OnHeaderLine, and HELO carries the
  // sign-on name.
  const std::string opening = "HELO " + kMailbox + "\r\nMAIL FROM:<" + kMailbox + ">\r\nRCPT TO:<" +
                              kMailbox + ">\r\nDATA\r\nFrom: " + kMailbox + "\r\nComments: This is a test\r\n";
  EXPECT_EQ(wire.substr(0, opening.size()), opening);
  EXPECT_NE(wire.find("\r\n{FaxDate}=12/19/2026 04:32 AM\r\n..\r\n..x\r\n\r\n--"), std::string::npos);
  // The end of the last multipart boundary, the dot that ends the message, and QUIT, with nothing
  // between or after them.
  const std::string closing = "--\r\n.\r\nQUIT\r\n";
  // Fatal because the next line subtracts the sizes, and a shorter transcript would wrap around.
  ASSERT_GE(wire.size(), closing.size());
  EXPECT_EQ(wire.substr(wire.size() - closing.size()), closing);
  const QJsonObject envelope =
      QJsonDocument::fromJson(QByteArray::fromStdString(ReadFile(store_.File("1.json")))).object();
  EXPECT_EQ(envelope["helo"].toString().toStdString(), kMailbox);
  EXPECT_EQ(envelope["mail_from"].toString().toStdString(), kMailbox);
  EXPECT_EQ(envelope["rcpt_tos"].toArray(), QJsonArray({QString::fromStdString(kMailbox)}));

  // The message as Python's email package reads it.
  const QJsonObject msg = Parse(1);
  EXPECT_TRUE(msg["defects"].toArray().isEmpty()) << QJsonDocument(msg["defects"].toArray()).toJson().toStdString();
  std::vector<std::string> names;
  for (const auto& h : msg["headers"].toArray()) names.push_back(h.toArray()[0].toString().toStdString());
  EXPECT_EQ(names, (std::vector<std::string>{"From", "Comments", "To", "Subject", "Mime-Version",
                                             "Content-Type", "Date"}));
  const QJsonArray headers = msg["headers"].toArray();
  EXPECT_EQ(headers[0].toArray()[1].toString().toStdString(), kMailbox);
  EXPECT_EQ(headers[1].toArray()[1].toString().toStdString(), "This is a test");
  EXPECT_EQ(headers[3].toArray()[1].toString().toStdString(), "{Quorvantis}");
  const QDateTime date = QDateTime::fromString(headers[6].toArray()[1].toString(), Qt::RFC2822Date);
  EXPECT_TRUE(date.isValid());
  // Ten minutes of tolerance covers a slow run while still catching a wrong time zone or a wrong
  // date.
  EXPECT_LT(std::abs(date.secsTo(QDateTime::currentDateTime())), 600);
  ASSERT_TRUE(msg["multipart"].toBool());

  const QJsonArray parts = msg["parts"].toArray();
  ASSERT_EQ(parts.size(), 4);
  const QJsonObject text = parts[0].toObject();
  EXPECT_EQ(text["content_type"].toString(), "text/plain");
  EXPECT_EQ(text["charset"].toString(), "iso-8859-1");
  QString lines = text["text"].toString();
  lines.replace("\r\n", "\n");
  EXPECT_EQ(lines.toStdString(), "{FaxSender}=REMOTE\n{FaxDate}=12/19/2026 04:32 AM\n.\n.x\n");
  // The null pointer stands for the empty file, whose decoded attachment must have no bytes.
  const std::pair<std::string, const std::string*> attachments[] = {
      {"12190001.APF", &fax_bytes}, {"12190002.APF", nullptr}, {"big.bin", &big_bytes}};
  // Part 0 is the text, so attachment i is part i + 1.
  for (int i = 0; i < 3; ++i) {
    const QJsonObject part = parts[i + 1].toObject();
    SCOPED_TRACE(attachments[i].first);
    EXPECT_EQ(part["content_type"].toString(), "application/octet-stream");
    EXPECT_EQ(part["filename"].toString().toStdString(), attachments[i].first);
    EXPECT_EQ(part["disposition"].toString(), "attachment");
    EXPECT_EQ(part["encoding"].toString(), "base64");
    const std::string got = ReadFile(parsed_.File(part["file"].toString().toStdString()));
    const std::string want = attachments[i].second ? *attachments[i].second : std::string();
    EXPECT_EQ(got.size(), want.size());
    // Compared as a boolean so that a mismatch does not print megabytes of binary data.
    EXPECT_TRUE(got == want) << "the attachment differs from its file";
  }
  EXPECT_GT(fax_bytes.size(), 100000u) << "a real three-page fine fax";

  // The dialogue reached OnDisplay; the message itself did not.
  EXPECT_NE(std::find(display_.begin(), display_.end(), "> HELO " + kMailbox), display_.end());
  EXPECT_NE(std::find(display_.begin(), display_.end(), "< 250 OK"), display_.end());
  // The body contains "FaxSender", so finding it in any displayed line would mean that message
  // content reached OnDisplay.
  for (const std::string& line : display_) EXPECT_EQ(line.find("FaxSender"), std::string::npos) << line;
}

TEST_F(SmtpClientTest, MultiLineRepliesAreReadWhole) {
  TestSmtpServer server(store_.path(), {"greeting=multi", "helo=multi", "eod=multi"});
  EXPECT_EQ(RunSession(server.host_port()), (Session{0, 0, 0}));
  EXPECT_TRUE(Stored(1));
  // Each command goes out only after the last line of the reply before it.
  const auto at = [&](const std::string& prefix) {
    // Gives the position of the first displayed line with this prefix, or the size of the list if
    // there is none, which lies after every real line.
    return std::find_if(display_.begin(), display_.end(),
                        [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }) -
           display_.begin();
  };
  EXPECT_LT(at("< 220-and more"), at("< 220 "));
  EXPECT_LT(at("< 220 "), at("> HELO " + kMailbox));
  EXPECT_LT(at("< 250-and more"), at("< 250 zylo-test-server"));
  EXPECT_LT(at("< 250 zylo-test-server"), at("> MAIL FROM:<" + kMailbox + ">"));
  EXPECT_LT(at("< 250 OK"), at("> QUIT"));
  // The search above finds only the first match, so the count makes sure the continuation line was
  // shown once and not repeated.
  EXPECT_EQ(std::count(display_.begin(), display_.end(), "< 220-and more"), 1);
}

// A failure at each stage, with its code or fault, and a second session on
// the same client that works.
TEST_F(SmtpClientTest, FailuresReportTheirCodeAndLeaveTheClientReusable) {
  struct Case {
    const char* rule;
    // What the session under the rule must give; the session after it must always succeed.
    Session first;
  };
  // The code lands on the request during which the server answered. HELO, MAIL, RCPT and DATA are
  // all part of Mail, so "helo=451" gives {0, 451, 0}. Only a refusal code after the end of the
  // data sets refused, and a connection closed at that point does not. Quit after a dropped
  // connection still completes with 0.
  const Case cases[] = {
      {"greeting=421", {421, -1, 0}},
      {"greeting=554", {554, -1, 0}},
      {"helo=451", {0, 451, 0}},
      {"helo=501", {0, 501, 0}},
      {"mail=451", {0, 451, 0}},
      {"mail=550", {0, 550, 0}},
      {"rcpt=450", {0, 450, 0}},
      {"rcpt=550", {0, 550, 0}},
      {"data=451", {0, 451, 0}},
      {"data=554", {0, 554, 0}},
      {"eod=452", {0, 452, 0, true}},
      {"eod=552", {0, 552, 0, true}},
      {"quit=451", {0, 0, 451}},
      {"greeting=close", {kSmtpErrorNotConnected, -1, 0}},
      {"mail=close", {0, kSmtpErrorNotConnected, 0}},
      {"eod=close", {0, kSmtpErrorNotConnected, 0}},
      {"quit=close", {0, 0, kSmtpErrorNotConnected}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    // A store for each case restarts the numbering, so the file checks below can rely on 1.eml and
    // 2.eml.
    test_support::ScratchDir store("smtp-store");
    TestSmtpServer server(store.path(), {c.rule});
    last_reply_.clear();
    EXPECT_EQ(RunSession(server.host_port()), c.first);
    // Limits the check to replies the server really sent. For "rcpt=550" the last reply must be
    // "550 test failure".
    if (c.first.mail > 0 && c.first.mail < 1000) {
      EXPECT_EQ(last_reply_, std::to_string(c.first.mail) + " test failure");
    }
    // The same server is used again: its rule applies to the first session only, so this one also
    // shows that the client carried nothing over.
    EXPECT_EQ(RunSession(server.host_port()), (Session{0, 0, 0}));
    // True when the rule starts with "quit". That error comes after the message was accepted, so
    // both sessions store one. In the other cases only the second session's message is stored, as
    // 1.eml.
    const bool first_stored = std::string(c.rule).rfind("quit", 0) == 0;
    EXPECT_TRUE(std::filesystem::exists(store.File("1.eml")));
    EXPECT_EQ(std::filesystem::exists(store.File("2.eml")), first_stored);
  }
}

// A message bigger than the server takes is refused after its end with
// 552: the client reports a refused message and keeps the connection, so
// a smaller message goes on the same connection.
TEST_F(SmtpClientTest, AMessageTooBigIsRefusedAndTheNextGoesOnTheSameConnection) {
  const std::string big = files_.File("big.APF"), small = files_.File("small.APF");
  std::ofstream(big, std::ios::binary) << std::string(200 * 1024, 'b');
  std::ofstream(small, std::ios::binary) << std::string(10 * 1024, 's');
  // The limit is 102400 bytes. The big file exceeds it even before base64 makes it a third larger,
  // while the small one stays near 14 KB once encoded.
  TestSmtpServer server(store_.path(), {}, 0, 100 * 1024);
  client_->SetHost(server.host_port());
  std::vector<std::string> files_to_send = {big, small};
  std::vector<bool> refused;
  std::vector<bool> connected;
  bool finished = false;
  // Connect and each mail lead to the next file, and an empty list leads to Quit. The order is
  // connect, big file refused, small file accepted, quit.
  on_done_ = [&](TSmtpRequest kind, int) {
    if (kind == smtpConnect || kind == smtpMail) {
      if (kind == smtpMail) {
        // Taken inside the completion, before the next Mail can change either value.
        refused.push_back(client_->MessageRefused());
        connected.push_back(client_->Connected());
      }
      if (files_to_send.empty()) {
        Request(&TSmtpClient::Quit);
        return;
      }
      client_->SetEmailFiles({files_to_send.front()});
      files_to_send.erase(files_to_send.begin());
      Request(&TSmtpClient::Mail);
    } else {
      finished = true;
    }
  };
  Request(&TSmtpClient::Connect);
  ASSERT_TRUE(WaitFor([&] { return finished; }));
  on_done_ = nullptr;
  // Entry 0 is the connect, so the two mails are entries 1 and 2.
  EXPECT_EQ(done_[1], (Done{smtpMail, 552}));
  EXPECT_EQ(done_[2], (Done{smtpMail, 0}));
  EXPECT_EQ(refused, (std::vector<bool>{true, false}));
  EXPECT_EQ(connected, (std::vector<bool>{true, true}));
  // The reply to QUIT, which shows that the connection lasted until the client ended it.
  EXPECT_EQ(client_->LastReply().substr(0, 3), "221");
  EXPECT_TRUE(Stored(1));
  // The refused message takes no number, so the small one is 1.eml and there is no second file.
  EXPECT_FALSE(Stored(2));
  EXPECT_FALSE(std::filesystem::exists(store_.File("conn-2.raw"))) << "a second connection";
}

TEST_F(SmtpClientTest, SilentServerTimesOut) {
  struct Case {
    const char* rule;
    // Should be the last line displayed before the server falls silent, for example "< 354" when
    // the reply after the message data is withheld.
    const char* shorten_after;  // "": before Connect
    Session first;
  };
  const Case cases[] = {
      {"greeting=silent", "", {kSmtpErrorTimeout, -1, 0}},
      {"helo=silent", "> HELO", {0, kSmtpErrorTimeout, 0}},
      {"eod=silent", "< 354", {0, kSmtpErrorTimeout, 0}},
      {"quit=silent", "> QUIT", {0, 0, kSmtpErrorTimeout}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    TestSmtpServer server(store_.path(), {c.rule});
    // The greeting is awaited before any line is displayed, so that case has to start with 300 ms.
    // The others start with a minute and are shortened by OnDisplay, so a slow machine does not
    // time out at an earlier step.
    client_->SetReplyTimeout(std::string(c.shorten_after).empty() ? milliseconds(300) : milliseconds(60000));
    shorten_after_ = c.shorten_after;
    EXPECT_EQ(RunSession(server.host_port()), c.first);
    // Both the trigger and the limit are put back, or the healthy second session could time out
    // too.
    shorten_after_.clear();
    client_->SetReplyTimeout(milliseconds(60000));
    EXPECT_EQ(RunSession(server.host_port()), (Session{0, 0, 0}));
  }
}

// A listening socket that never accepts, its one-place backlog taken, so a
// further connection is never made.
class FullListener {
 public:
  // The address has port 0, so the system picks a free one and getsockname reads it back. With a
  // backlog of 0, the filler connection takes the one place in the queue; the kernel completes it
  // although accept is never called.
  FullListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(fd_, 0) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      ADD_FAILURE() << "cannot listen";
    }
    port_ = ntohs(a.sin_port);
    filler_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (::connect(filler_, reinterpret_cast<sockaddr*>(&a), len) != 0) ADD_FAILURE() << "cannot fill";
  }
  ~FullListener() {
    ::close(filler_);
    ::close(fd_);
  }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int filler_ = -1;
  int port_ = 0;
};

TEST_F(SmtpClientTest, ConnectionNeverMadeTimesOut) {
  FullListener listener;
  // This is the limit for making the connection, separate from the reply timeout used by the
  // silent-server cases.
  client_->SetConnectTimeout(milliseconds(300));
  EXPECT_EQ(RunSession("127.0.0.1:" + std::to_string(listener.port())),
            (Session{kSmtpErrorTimeout, -1, 0}));
  // No connection means no dialogue, so not even the HELO line may have been displayed.
  EXPECT_TRUE(display_.empty());
}

TEST_F(SmtpClientTest, RefusedConnectionThenAWorkingOne) {
  int port = 0;
  {
    // A port nobody listens on: bound, then closed.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), len), 0);
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
    // Remembered before the socket is closed. After that a connection to this port is refused at
    // once and does not time out.
    port = ntohs(a.sin_port);
    ::close(fd);
  }
  EXPECT_EQ(RunSession("127.0.0.1:" + std::to_string(port)), (Session{kSmtpErrorRefused, -1, 0}));
  // The .invalid domain is reserved and never resolves, so this reaches the name lookup error and
  // not a refused connection.
  EXPECT_EQ(RunSession("no-such-host.invalid"), (Session{kSmtpErrorSocket, -1, 0}));
  TestSmtpServer server(store_.path());
  EXPECT_EQ(RunSession(server.host_port()), (Session{0, 0, 0}));
}

// A missing file is reported by an exception from the Mail call itself, not by a completion, and
// the connection stays usable for Quit.
TEST_F(SmtpClientTest, MissingFileRaisesAndNothingIsSent) {
  TestSmtpServer server(store_.path());
  const std::string missing = files_.File("faxes/12190003.APF");
  client_->SetEmailFiles({missing});
  std::string raised;
  bool finished = false;
  on_done_ = [&](TSmtpRequest kind, int) {
    if (kind == smtpConnect) {
      // Caught inside the completion handler so that Quit can still be requested from the same
      // place, as in an ordinary session.
      try {
        Request(&TSmtpClient::Mail);
      } catch (const ESmtpException& e) {
        raised = e.what();
      }
      Request(&TSmtpClient::Quit);
    } else {
      finished = true;
    }
  };
  client_->SetHost(server.host_port());
  Request(&TSmtpClient::Connect);
  ASSERT_TRUE(WaitFor([&] { return finished; }));
  EXPECT_EQ(raised, "File not found '" + missing + "'");
  // Not even HELO was sent, so the files are checked before the mail dialogue starts.
  EXPECT_EQ(Transcript(1), "QUIT\r\n");
  EXPECT_EQ(done_, (std::vector<Done>{{smtpConnect, 0}, {smtpQuit, 0}}));

  // The same file name in a folder that does exist, sent by the same client in a new session.
  const std::string present = files_.File("12190003.APF");
  std::ofstream(present, std::ios::binary) << "fax";
  client_->SetEmailFiles({present});
  EXPECT_EQ(RunSession(server.host_port()), (Session{0, 0, 0}));
  EXPECT_TRUE(Stored(1));
}

// One connection stays open while each bad value is tried. Mail must throw, naming the setting,
// and the transcript at the end shows that none of the attempts sent a byte.
TEST_F(SmtpClientTest, UnsafeSettingsAreRefusedNamingTheFieldBeforeAnythingIsSent) {
  TestSmtpServer server(store_.path());
  client_->SetHost(server.host_port());
  bool connected = false;
  on_done_ = [&](TSmtpRequest kind, int error) { connected = kind == smtpConnect && error == 0; };
  Request(&TSmtpClient::Connect);
  ASSERT_TRUE(WaitFor([&] { return connected; }));

  using Setter = void (*)(TSmtpClient&, const std::string&);
  struct Case {
    // Must appear in the exception text, with the index for a recipient: the second entry of the
    // list is "RcptName[1]".
    const char* field;
    Setter set;
    const char* value;
  };
  // The values hold line breaks that would start another command or header, or angle brackets that
  // would end or open an address early. A single trailing line feed is enough to be refused.
  const Case cases[] = {
      {"FromName", [](TSmtpClient& c, const std::string& v) { c.SetFromName(v); }, "a@b\r\nRCPT TO:<x@y>"},
      {"FromName", [](TSmtpClient& c, const std::string& v) { c.SetFromName(v); }, "a@b> SIZE=1"},
      {"RcptName[1]", [](TSmtpClient& c, const std::string& v) { c.SetRcptName({kMailbox, v}); }, "x@y\n"},
      {"RcptName[0]", [](TSmtpClient& c, const std::string& v) { c.SetRcptName({v}); }, "<x@y"},
      {"SignOn", [](TSmtpClient& c, const std::string& v) { c.SetSignOn(v); }, "me\rMAIL FROM:<a@b>"},
      {"HdrFrom", [](TSmtpClient& c, const std::string& v) { c.SetHdrFrom(v); }, "a@b\r\nBcc: x@y"},
      {"HdrTo", [](TSmtpClient& c, const std::string& v) { c.SetHdrTo(v); }, "a@b\n"},
      {"HdrSubject", [](TSmtpClient& c, const std::string& v) { c.SetHdrSubject(v); }, "{Quorvantis}\r\n\r\n."},
      {"CharSet", [](TSmtpClient& c, const std::string& v) { c.SetCharSet(v); }, "iso-8859-1\r\nX: y"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " = " + c.value);
    c.set(*client_, c.value);
    try {
      Request(&TSmtpClient::Mail);
      ADD_FAILURE() << "not refused";
    } catch (const ESmtpException& e) {
      EXPECT_NE(std::string(e.what()).find(c.field), std::string::npos) << e.what();
    }
    // Replaces the bad value at once. Otherwise Mail could refuse it again in the next case and
    // name the wrong field. Subject and character set get their proper values back after the loop.
    c.set(*client_, kMailbox);
  }
  // A NUL counts as well.
  client_->SetHdrSubject(std::string("{Quorvantis}\0X", 14));
  // The length of 14 is 12 characters of text, the NUL and the X. It has to be given because a
  // plain C string would end at the NUL and be accepted.
  EXPECT_THROW(Request(&TSmtpClient::Mail), ESmtpException);
  client_->SetHdrSubject("{Quorvantis}");
  client_->SetCharSet("iso-8859-1");

  bool quit = false;
  on_done_ = [&](TSmtpRequest kind, int) { quit = kind == smtpQuit; };
  Request(&TSmtpClient::Quit);
  ASSERT_TRUE(WaitFor([&] { return quit; }));
  EXPECT_EQ(Transcript(1), "QUIT\r\n");

  // The host is checked by Connect and not by Mail, so this needs a client that is not connected.
  client_->SetHost(server.host_port() + "\r\nHELO x");
  try {
    Request(&TSmtpClient::Connect);
    ADD_FAILURE() << "not refused";
  } catch (const ESmtpException& e) {
    EXPECT_NE(std::string(e.what()).find("Host"), std::string::npos) << e.what();
  }
  EXPECT_EQ(RunSession(server.host_port()), (Session{0, 0, 0}));
  // The first connection is conn-1 and the session just above is conn-2. A third file could only
  // come from the refused host.
  EXPECT_FALSE(std::filesystem::exists(store_.File("conn-3.raw"))) << "the refused Host made a connection";
}

TEST_F(SmtpClientTest, QuitIsHarmlessAtAnyTimeAndEveryCompletionIsPosted) {
  TestSmtpServer server(store_.path());
  client_->SetHost(server.host_port());
  // Never connected.
  Request(&TSmtpClient::Quit);
  // Even with nothing to close, the completion must not arrive during the call; it shows up only
  // once messages run.
  EXPECT_TRUE(done_.empty());
  ASSERT_TRUE(WaitFor([&] { return done_.size() == 1; }));
  // While connecting: the connect is dropped without its completion.
  Request(&TSmtpClient::Connect);
  // The count rises by one only, for this Quit. The abandoned connect must add no entry, which the
  // full list at the end confirms.
  Request(&TSmtpClient::Quit);
  ASSERT_TRUE(WaitFor([&] { return done_.size() == 2; }));
  // A Mail without a connection.
  client_->SetEmailFiles({});
  Request(&TSmtpClient::Mail);
  ASSERT_TRUE(WaitFor([&] { return done_.size() == 3; }));
  // A Quit while a Quit runs.
  on_done_ = [&](TSmtpRequest kind, int) {
    if (kind == smtpConnect) {
      Request(&TSmtpClient::Quit);
      // Two calls but one completion: the count goes from 3 to 5, one for the connect and one for
      // the quit.
      Request(&TSmtpClient::Quit);
    }
  };
  Request(&TSmtpClient::Connect);
  ASSERT_TRUE(WaitFor([&] { return done_.size() == 5; }));
  on_done_ = nullptr;
  // A session after all that; a stray completion would show in the list.
  EXPECT_EQ(RunSession(server.host_port()), (Session{0, 0, 0}));
  // The whole history in order. The last three entries are the RunSession above, and a late
  // completion from an abandoned request would appear as an extra entry.
  EXPECT_EQ(done_, (std::vector<Done>{{smtpQuit, 0},
                                      {smtpQuit, 0},
                                      {smtpMail, kSmtpErrorNotConnected},
                                      {smtpConnect, 0},
                                      {smtpQuit, 0},
                                      {smtpConnect, 0},
                                      {smtpMail, 0},
                                      {smtpQuit, 0}}));
}

TEST_F(SmtpClientTest, RequestsWhileOneRunsAreRefused) {
  TestSmtpServer server(store_.path());
  client_->SetHost(server.host_port());
  Request(&TSmtpClient::Connect);
  // A refused request throws at the call and leaves the running one alone, so the first connect
  // still completes with 0 and is the only entry in done_.
  EXPECT_THROW(Request(&TSmtpClient::Connect), ESmtpException);
  EXPECT_THROW(Request(&TSmtpClient::Mail), ESmtpException);
  ASSERT_TRUE(WaitFor([&] { return done_.size() == 1; }));
  EXPECT_THROW(Request(&TSmtpClient::Connect), ESmtpException) << "already connected";
  EXPECT_EQ(done_, (std::vector<Done>{{smtpConnect, 0}}));
}

// A server that never answers QUIT does not hold up the next session:
// Connect closes that connection at once and makes a new one.
TEST_F(SmtpClientTest, ConnectRightAfterQuitDoesNotWaitForQuitsReply) {
  TestSmtpServer server(store_.path(), {"quit=silent"});
  client_->SetHost(server.host_port());
  Request(&TSmtpClient::Connect);
  ASSERT_TRUE(WaitFor([&] { return done_.size() == 1; }));
  Request(&TSmtpClient::Quit);
  // No messages run between the two calls, so Quit is still waiting for its reply when Connect is
  // made, and Connect must accept that state.
  ASSERT_NO_THROW(Request(&TSmtpClient::Connect));
  ASSERT_TRUE(WaitFor([&] { return done_.size() == 3; }));
  // The earlier Quit still gets its completion, with 0 and before that of the new connect,
  // although the server never answered it.
  EXPECT_EQ(done_, (std::vector<Done>{{smtpConnect, 0}, {smtpQuit, 0}, {smtpConnect, 0}}));
  EXPECT_TRUE(client_->Connected());
}

TEST_F(SmtpClientTest, HandlerExceptionDropsTheConnectionWithoutCompletion) {
  TestSmtpServer server(store_.path());
  std::vector<std::string> caught;
  // Takes over the calls to handlers so that an exception thrown in one is noted here and does not
  // escape from the message loop.
  SetHandlerGuard([&](const std::function<void()>& handler) {
    try {
      handler();
    } catch (const std::exception& e) {
      caught.push_back(e.what());
    }
  });
  struct Case {
    const char* name;
    std::function<void(TSmtpClient&)> arm;
  };
  const Case cases[] = {
      // Later in the dialogue, inside a step of the client.
      {"OnGetData", [](TSmtpClient& c) {
         c.OnGetData = [](TComponent*, int, char*, int, bool&) { throw std::runtime_error("thrown"); };
       }},
      // Inside the Mail call (made from the connect completion).
      {"OnDisplay", [](TSmtpClient& c) {
         // The client displays the HELO line within the Mail call, so this exception passes
         // through Request and on_done_ before the guard catches it. Request clears its flag on
         // the way.
         c.OnDisplay = [](TComponent*, const std::string& line) {
           if (line.rfind("> HELO", 0) == 0) throw std::runtime_error("thrown");
         };
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Copied before arm replaces one of them, because the working session later in the loop needs
    // both original handlers.
    const auto saved_get_data = client_->OnGetData;
    const auto saved_display = client_->OnDisplay;
    c.arm(*client_);
    caught.clear();
    done_.clear();
    client_->SetHost(server.host_port());
    on_done_ = [&](TSmtpRequest kind, int) {
      if (kind == smtpConnect) Request(&TSmtpClient::Mail);
    };
    Request(&TSmtpClient::Connect);
    EXPECT_TRUE(WaitFor([&] { return !caught.empty(); }));
    EXPECT_EQ(caught, std::vector<std::string>{"thrown"});
    // Only the connect is listed: the mail broken off by the exception never reports a completion.
    EXPECT_EQ(done_, (std::vector<Done>{{smtpConnect, 0}}));
    // The connection is gone: Mail says so, and a new session works.
    client_->OnGetData = saved_get_data;
    client_->OnDisplay = saved_display;
    on_done_ = nullptr;
    // on_done_ is already cleared, so this Mail stands alone. It does not throw but completes with
    // the not-connected error.
    Request(&TSmtpClient::Mail);
    EXPECT_TRUE(WaitFor([&] { return done_.size() == 2; }));
    EXPECT_EQ(done_.back(), (Done{smtpMail, kSmtpErrorNotConnected}));
    EXPECT_EQ(RunSession(server.host_port()), (Session{0, 0, 0}));
  }
  // The guard refers to the local list of caught texts, so it is removed before that list goes out
  // of scope.
  SetHandlerGuard(nullptr);
  // Each of the two cases ends with one complete session, which accounts for messages 1 and 2.
  EXPECT_TRUE(Stored(1));
  EXPECT_TRUE(Stored(2));
  EXPECT_FALSE(Stored(3)) << "an unfinished message was stored";
}

}  // namespace
}  // namespace platform
