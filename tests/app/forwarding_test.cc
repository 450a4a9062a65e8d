// Forwarding runs of the program's real windows, started as after a
// restart: faxes an earlier run of the program logged and queued are queued
// again at start, and the first Begin Fax Capture mails them before capture
// begins. The mail server is the aiosmtpd test server; the dial-up entries
// are the always-connected one and scripted fakes. No fax line is needed:
// the modem names no line, so after the run capture is re-armed and tried
// again every second.
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "app/date_time_text.h"
#include "app/outlogs.h"
#include "app/sque.h"
#include "platform/services/settings_store.h"
#include "platform/services/settings_tree.h"
#include "tests/app/cycle_rig.h"

namespace zylo::cycle_test {
namespace {

namespace fs = std::filesystem;
using Step = TForm1::CycleStep;

constexpr milliseconds kRun{60000};  // patience for one run's end

// A port of 127.0.0.1 on which nothing listens: bound, then closed.
int ClosedPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  ::close(fd);
  return ntohs(a.sin_port);
}

class ForwardingTest : public CycleTest {
 protected:
  ForwardingTest() { rig_.modem_line = "Unplugged modem"; }

  // Starts the program, Begin Fax Capture, and waits until the run it
  // starts is over and capture has been re-armed.
  TForm1& RunOnce() {
    TForm1& f = rig_.StartProgram();
    rig_.ClickBegin();
    EXPECT_TRUE(rig_.WaitUntil([&] { return !f.ForwardingRunActive() && rig_.Status().at(1) == "Ready."; }, kRun))
        << "no re-arm after the run; status " << ::testing::PrintToString(rig_.Status());
    return f;
  }

  std::string Sender(const Mail& m) {
    const std::vector<std::string> lines = m.TextLines();
    return lines.empty() ? "" : lines[0];
  }
};

// A send queue as earlier versions left it, with every mailed fax still in
// it: a fax whose "S" record was sent at or after it was queued was mailed
// (in the same minute too, as most are); its queue record goes at start and
// it is not mailed again. A fax with no "S" record, or one whose "S"
// record is older than its queue record (an earlier fax of the same name),
// waits as before.
TEST_F(ForwardingTest, AnEarlierVersionsQueueOfMailedFaxesIsNotMailedAgain) {
  rig_.StartSmtpServer();
  const struct {
    const char* file;
    int queued_day;   // of December 2026, at 10:00
    int sent_day;     // 0: no "S" record
    bool waits;
  } cases[] = {
      {"faxes/12100001.APF", 10, 10, false},  // mailed in the minute it was queued
      {"faxes/12100002.APF", 10, 12, false},  // mailed two days later
      {"faxes/12100003.APF", 10, 0, true},    // never mailed
      {"faxes/12100004.APF", 11, 9, true},    // an earlier fax of the same name was mailed
  };
  for (const auto& c : cases) {
    rig_.SetNow(LocalTime(2026, 12, c.queued_day, 10, 0));
    rig_.SeedQueue({{c.file, "+1 555 0100"}});
  }
  {
    TForm1& f = rig_.StartProgram();
    for (const auto& c : cases) {
      if (c.sent_day == 0) continue;
      rig_.SetNow(LocalTime(2026, 12, c.sent_day, 10, 0));
      f.LogSentFax(c.file);
    }
    rig_.StopProgram();
  }
  std::vector<std::string> waiting;
  for (const auto& c : cases)
    if (c.waits) waiting.push_back(c.file);
  TForm1& f = rig_.StartProgram();
  EXPECT_EQ(f.FilesToSend, waiting);
  std::vector<std::string> queue;
  for (const Record& r : rig_.Records("sque.zdb")) queue.push_back(r.key);
  EXPECT_EQ(queue, waiting) << "the mailed faxes' queue records stay";
  EXPECT_EQ(rig_.Records("vOut.zdb").size(), 3u) << "the sent log changed";
  rig_.StopProgram();
}

// A restart: every fax of the send queue whose file exists is queued
// again, in key order, each with the sender its file's header names (a
// name stored with "\" as its separator names the same file); the sent log
// plays no part. The first Begin mails them, and each mailed fax leaves
// the send queue, so the next start queues none of them, even once the
// user has tidied the sent log.
TEST_F(ForwardingTest, ARestartMailsTheQueueAndAMailedFaxLeavesIt) {
  rig_.StartSmtpServer();
  rig_.SetNow(LocalTime(2026, 12, 19, 4, 32));
  const std::vector<std::string> files = rig_.SeedQueue({{"faxes/12190001.APF", "FAX\r\nONE"},
                                                         {"faxes/12190002.APF", "+1 555 0102"},
                                                         {"faxes/12190003.APF", "+1 555 0103"},
                                                         {"faxes\\12190004.APF", "+1 555 0104"}});
  // An "S" record of an earlier fax of the same name, mailed before this
  // one was queued, is history: it does not keep 2 from going. The file of
  // 3 is gone.
  {
    rig_.SetNow(LocalTime(2026, 12, 18, 11, 0));
    TForm1& f = rig_.StartProgram();
    f.LogSentFax(files[1]);
    rig_.StopProgram();
  }
  fs::remove(rig_.DataPath(files[2]));
  const std::string queue_before = rig_.RawFile("sque.zdb");

  rig_.SetNow(LocalTime(2026, 12, 21, 21, 15));
  TForm1& f = rig_.StartProgram();
  EXPECT_EQ(f.FilesToSend, (std::vector<std::string>{files[0], files[1], "faxes/12190004.APF"}));
  // The header's 20 characters, blank padding trimmed, control characters
  // replaced.
  EXPECT_EQ(f.Senders, (std::vector<std::string>{"FAX  ONE", "+1 555 0102", "+1 555 0104"}));
  EXPECT_EQ(rig_.RawFile("sque.zdb"), queue_before) << "the restore changed the queue";
  EXPECT_EQ(rig_.MailCount(), 0) << "mailed before Begin";

  rig_.ClickBegin();
  ASSERT_TRUE(rig_.WaitUntil([&] { return rig_.MailCount() == 1 && !f.ForwardingRunActive(); }, kRun));
  const Mail m = rig_.ReadMail(1);
  EXPECT_EQ(m.file_names, (std::vector<std::string>{"12190001.APF", "12190002.APF", "12190004.APF"}));
  ASSERT_EQ(m.attachments.size(), 3u);
  EXPECT_EQ(m.attachments[0], ReadFile(rig_.DataPath(files[0])));
  EXPECT_EQ(m.attachments[2], ReadFile(rig_.DataPath("faxes/12190004.APF")));
  // The time of sending, not of receiving.
  EXPECT_EQ(m.TextLines(), (std::vector<std::string>{"{FaxSender}=FAX  ONE", "{FaxDate}=12/21/2026 09:15 PM"}));
  const std::string sent_at = "12/21/2026 09:15 PM";
  const std::vector<Record> sent = rig_.Records("vOut.zdb");
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0], (Record{files[0], RecordBytes({Text(sent_at), Text(""), Check(false), Text("S"), Text(sent_at),
                                                    Text(files[0])})}));
  EXPECT_EQ(sent[1].key, files[1]);
  EXPECT_EQ(OutgoingFields(sent[1]).at(4), sent_at) << "the earlier record of the name replaced";
  EXPECT_EQ(sent[2].key, "faxes/12190004.APF");
  EXPECT_TRUE(f.FilesToSend.empty());
  EXPECT_TRUE(f.Senders.empty());
  // Only the fax whose file is gone is left in the send queue.
  const std::vector<Record> queue = rig_.Records("sque.zdb");
  ASSERT_EQ(queue.size(), 1u);
  EXPECT_EQ(queue[0].key, files[2]);
  EXPECT_TRUE(rig_.WaitForStatus("Ready.", kRun)) << "capture not re-armed";
  EXPECT_TRUE(dialogs_.shown.empty());

  // The user removes two entries of the sent log: history only.
  rig_.StopProgram();
  {
    rig_.StartProgram();
    VOutCalls->Show();
    for (int n = 0; n < 2; ++n) {
      VOutCalls->Grid().SetRow(1);
      dialogs_.answers = {platform::mrYes};
      VOutCalls->Button(kRemoveButton).Click();
    }
    EXPECT_EQ(rig_.Records("vOut.zdb").size(), 1u);
    rig_.StopProgram();
  }
  TForm1& again = rig_.StartProgram();
  EXPECT_TRUE(again.FilesToSend.empty());
  rig_.ClickBegin();
  EXPECT_FALSE(rig_.WaitUntil([&] { return rig_.MailCount() > 1; }, milliseconds(3000))) << "mailed again";
}

// A queued fax whose file is gone by the time of the run is logged in the
// sent log as an error, with the client's text, and leaves the queue; the
// others are mailed, and the mail names the sender of its own first file.
TEST_F(ForwardingTest, AQueuedFileGoneFromDiskIsLoggedAsAnErrorAndTheOthersGo) {
  rig_.StartSmtpServer();
  const std::vector<std::string> files = rig_.SeedQueue(
      {{"faxes/01020001.APF", "+1 555 0101"}, {"faxes/01020002.APF", "+1 555 0102"}, {"faxes/01020003.APF", "+1 555 0103"}});
  TForm1& f = rig_.StartProgram();
  ASSERT_EQ(f.FilesToSend, files);
  fs::remove(rig_.DataPath(files[0]));
  rig_.ClickBegin();
  ASSERT_TRUE(rig_.WaitUntil([&] { return rig_.MailCount() == 1 && !f.ForwardingRunActive(); }, kRun));
  const Mail m = rig_.ReadMail(1);
  EXPECT_EQ(m.file_names, (std::vector<std::string>{"01020002.APF", "01020003.APF"}));
  EXPECT_EQ(Sender(m), "{FaxSender}=+1 555 0102");
  const std::vector<Record> sent = rig_.Records("vOut.zdb");
  ASSERT_EQ(sent.size(), 3u);
  const std::vector<std::string> gone = OutgoingFields(sent[0]);
  ASSERT_EQ(gone.size(), 6u);
  EXPECT_EQ(gone[1], "File not found '" + files[0] + "'");
  EXPECT_EQ(gone[2], "1") << "cbOCIsError";
  EXPECT_EQ(gone[3], "E");
  EXPECT_EQ(gone[5], files[0]);
  for (int i : {1, 2}) {
    const std::vector<std::string> ok = OutgoingFields(sent[static_cast<std::size_t>(i)]);
    ASSERT_EQ(ok.size(), 6u);
    EXPECT_EQ(ok[2], "0");
    EXPECT_EQ(ok[3], "S");
    EXPECT_EQ(ok[5], files[static_cast<std::size_t>(i)]);
  }
  EXPECT_TRUE(f.FilesToSend.empty());
  EXPECT_TRUE(f.Senders.empty());
  EXPECT_TRUE(dialogs_.shown.empty());
}

// A run that fails anywhere between the dial and the server's last reply
// mails nothing and logs nothing; the queue stays as it was, in memory and
// on disk, any dialled connection is hung up, and capture is re-armed
// within the run's time limit. The next run (started here as the next
// session's end starts it, the entry set to the always-connected one)
// mails both faxes, naming the sender of the first.
TEST_F(ForwardingTest, AFailedRunKeepsTheQueueAndRearmsCapture) {
  using platform::FakeDialUpBackend;
  struct Case {
    const char* name;
    std::vector<platform::FakeDialStep> dial;  // empty: the always-connected entry
    std::vector<std::string> server_rules;
    bool refused = false;  // nothing listens on the mail host's port
    std::vector<std::string> hang_ups;
  } cases[] = {
      {"busy", FakeDialUpBackend::Busy(), {}, false, {"Office"}},
      {"wrong password", FakeDialUpBackend::WrongPassword(), {}, false, {"Office"}},
      {"no answer", FakeDialUpBackend::NoAnswer(milliseconds(300)), {}, false, {"Office"}},
      {"a dial that never reports", FakeDialUpBackend::NoAnswer(std::chrono::minutes(10)), {}, false, {"Office"}},
      {"dropped while mailing", FakeDialUpBackend::DroppedLater(milliseconds(300)), {"helo=silent"}, false, {"Office"}},
      {"connection refused", {}, {}, true, {}},
      {"silent server", {}, {"greeting=silent"}, false, {}},
      {"silent after the message", {}, {"eod=silent"}, false, {}},
      {"connection closed at HELO", {}, {"helo=close"}, false, {}},
      {"greeting refused", {}, {"greeting=554"}, false, {}},
      {"550 to MAIL FROM", {}, {"mail=550"}, false, {}},
      {"550 to RCPT", {}, {"rcpt=550"}, false, {}},
      {"connection closed at the end of data", {}, {"eod=close"}, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CycleRig rig;
    rig.modem_line = "Unplugged modem";
    if (c.refused) {
      rig.SetSmtpHost("127.0.0.1:" + std::to_string(ClosedPort()));
    } else {
      rig.StartSmtpServer(c.server_rules);
    }
    if (!c.dial.empty()) {
      rig.FakeDialUp().AddEntry("Office", c.dial);
      rig.entry = "Office";
    }
    const std::vector<std::string> files =
        rig.SeedQueue({{"faxes/01020001.APF", "+1 555 0101"}, {"faxes/01020002.APF", "+1 555 0102"}});
    const std::string queue_before = rig.RawFile("sque.zdb");
    TForm1& f = rig.StartProgram();
    f.SetForwardingTimeLimit(milliseconds(3000));
    const auto start = Clock::now();
    rig.ClickBegin();
    EXPECT_TRUE(rig.WaitUntil([&] { return !f.ForwardingRunActive() && rig.Status().at(1) == "Ready."; }, kRun))
        << "status " << ::testing::PrintToString(rig.Status());
    // The time limit, not the client's own 60-second wait for a reply,
    // ends a run that hears nothing.
    EXPECT_LT(Clock::now() - start, milliseconds(30000));
    EXPECT_EQ(rig.MailCount(), 0);
    EXPECT_TRUE(rig.Records("vOut.zdb").empty());
    EXPECT_EQ(f.FilesToSend, files);
    EXPECT_EQ(f.Senders, (std::vector<std::string>{"+1 555 0101", "+1 555 0102"}));
    EXPECT_EQ(rig.RawFile("sque.zdb"), queue_before);
    if (!c.dial.empty()) {
      EXPECT_EQ(rig.FakeDialUp().Dials().size(), 1u);
      EXPECT_TRUE(rig.WaitUntil([&] { return rig.FakeDialUp().HangUps().size() >= c.hang_ups.size(); },
                                milliseconds(10000)));
      EXPECT_EQ(rig.FakeDialUp().HangUps(), c.hang_ups);
    }
    EXPECT_TRUE(dialogs_.shown.empty());

    f.EntryNameComboBox->SetText(platform::kAlwaysConnectedEntry);
    if (c.refused) rig.StartSmtpServer();
    f.StartForwarding();
    EXPECT_TRUE(rig.WaitUntil([&] { return rig.MailCount() == 1 && !f.ForwardingRunActive(); }, kRun));
    if (rig.MailCount() == 1) {
      const Mail m = rig.ReadMail(1);
      EXPECT_EQ(m.file_names, (std::vector<std::string>{"01020001.APF", "01020002.APF"}));
      EXPECT_EQ(m.TextLines().at(0), "{FaxSender}=+1 555 0101");
    }
    EXPECT_EQ(rig.Records("vOut.zdb").size(), 2u);
    EXPECT_TRUE(f.FilesToSend.empty());
    rig.StopProgram();
  }
}

// The dial-up entry is dialled with the settings' user and password, the
// entry's own number, callback and domain; the connection is hung up after
// the mail.
TEST_F(ForwardingTest, DialsTheEntryWithTheSettingsAndHangsUpAfterTheMail) {
  rig_.StartSmtpServer();
  rig_.FakeDialUp().AddEntry("Office", platform::FakeDialUpBackend::Connects());
  rig_.entry = "Office";
  rig_.user = "faxuser";
  rig_.password = "pa ss";
  rig_.SeedQueue({{"faxes/01020001.APF", "+1 555 0101"}});
  TForm1& f = RunOnce();
  EXPECT_EQ(rig_.MailCount(), 1);
  const std::vector<platform::RasDialParams> dials = rig_.FakeDialUp().Dials();
  ASSERT_EQ(dials.size(), 1u);
  EXPECT_EQ(dials[0].szEntryName, "Office");
  EXPECT_EQ(dials[0].szPhoneNumber, "");
  EXPECT_EQ(dials[0].szCallbackNumber, "*");
  EXPECT_EQ(dials[0].szUserName, "faxuser");
  EXPECT_EQ(dials[0].szPassword, "pa ss");
  EXPECT_EQ(dials[0].szDomain, "*");
  // Hung up on the dial-up layer's thread, after the run has ended.
  EXPECT_TRUE(rig_.WaitUntil([&] { return !rig_.FakeDialUp().HangUps().empty(); }, milliseconds(30000)));
  EXPECT_EQ(rig_.FakeDialUp().HangUps(), (std::vector<std::string>{"Office"}));
  EXPECT_EQ(f.DialConnection, 0u);
}

// An open connection whose entry name differs from the configured one only
// in letter case is used without dialling, and left up at the run's end: a
// run takes down only a connection it brought up itself.
TEST_F(ForwardingTest, AnOpenConnectionOfTheEntryInAnotherCaseIsUsedWithoutDiallingAndLeftUp) {
  rig_.StartSmtpServer();
  rig_.FakeDialUp().AddEntry("Office Line", platform::FakeDialUpBackend::Connects(), /*connected=*/true);
  rig_.entry = "OFFICE line";
  rig_.SeedQueue({{"faxes/01020001.APF", "+1 555 0101"}});
  RunOnce();
  EXPECT_EQ(rig_.MailCount(), 1);
  EXPECT_TRUE(rig_.FakeDialUp().Dials().empty());
  // Twice: the next start's run finds it open again.
  rig_.StopProgram();
  rig_.SeedQueue({{"faxes/01020002.APF", "+1 555 0102"}});
  RunOnce();
  EXPECT_EQ(rig_.MailCount(), 2);
  EXPECT_TRUE(rig_.FakeDialUp().Dials().empty());
  EXPECT_TRUE(platform::CurrentDialUpLayer().WaitForRequests(milliseconds(30000)));
  EXPECT_TRUE(rig_.FakeDialUp().HangUps().empty()) << "a connection the run did not make was taken down";
}

// The Comments line goes after the From line when both fit the client's
// header line buffer of 1024 bytes with the NUL; a From line too long for
// it is sent alone. The mailbox sets the From line's length.
TEST_F(ForwardingTest, TheCommentsLineFollowsTheFromLineOnlyWhenItFits) {
  constexpr int kBuffer = 1024;
  const std::string from = "From: ", comments = "\r\nComments: This is a test";
  struct Case {
    int from_line;  // characters of the From line
    bool comments;
  } cases[] = {
      {kBuffer - 1 - static_cast<int>(comments.size()), true},
      {kBuffer - static_cast<int>(comments.size()), false},
      {kBuffer + 200, false},  // longer than the buffer itself
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from_line);
    CycleRig rig;
    rig.modem_line = "Unplugged modem";
    rig.StartSmtpServer({}, 4096);
    const std::string domain = "@example.com";
    rig.mailbox = std::string(static_cast<std::size_t>(c.from_line) - from.size() - domain.size(), 'f') + domain;
    rig.SeedQueue({{"faxes/01020001.APF", "+1 555 0101"}});
    TForm1& f = rig.StartProgram();
    rig.ClickBegin();
    ASSERT_TRUE(rig.WaitUntil([&] { return rig.MailCount() == 1 && !f.ForwardingRunActive(); }, kRun));
    const std::string wire = rig.Transcript(1);
    const std::string from_line = "\r\n" + from + rig.mailbox + "\r\n";
    const std::size_t at = wire.find(from_line);
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(wire.compare(at + from_line.size(), 26, "Comments: This is a test\r\n") == 0, c.comments);
    EXPECT_EQ(rig.ReadMail(1).rcpt_tos, (std::vector<std::string>{rig.mailbox}));
    rig.StopProgram();
  }
}

// A sent log that cannot be written (its file is one of another layout, so
// its window opens no file at start): the queue restored at start waits
// for Begin; the run mails it and cannot log it as sent, but the server has
// it, so it leaves the queue, in memory and on disk: it is not mailed again
// by a later run, nor after a restart. Nothing is shown.
TEST_F(ForwardingTest, AMailedFaxLeavesTheQueueEvenWhenTheSentLogCannotBeWritten) {
  rig_.StartSmtpServer();
  const std::vector<std::string> files = rig_.SeedQueue({{"faxes/01020001.APF", "+1 555 0101"}});
  fs::copy_file(rig_.DataPath("vIn.zdb"), rig_.DataPath("vOut.zdb"), fs::copy_options::overwrite_existing);
  TForm1& f = rig_.StartProgram();
  EXPECT_FALSE(rig_.WaitUntil([&] { return f.ForwardingRunActive() || rig_.MailCount() > 0; }, milliseconds(2000)))
      << "a run started before Begin Fax Capture";
  rig_.ClickBegin();
  ASSERT_TRUE(rig_.WaitUntil([&] { return rig_.MailCount() == 1; }, kRun));
  EXPECT_TRUE(rig_.WaitUntil([&] { return !f.ForwardingRunActive() && rig_.Status().at(1) == "Ready."; },
                             milliseconds(30000)))
      << "the run did not end; status " << ::testing::PrintToString(rig_.Status()) << ", Mode " << f.Mode;
  EXPECT_TRUE(f.FilesToSend.empty());
  EXPECT_TRUE(rig_.Records("sque.zdb").empty());
  EXPECT_FALSE(f.PendingRetryPause()) << "a retry of a queue that is empty";
  f.StartForwarding();  // as the next call's end starts a run
  EXPECT_FALSE(rig_.WaitUntil([&] { return rig_.MailCount() > 1; }, milliseconds(3000))) << "mailed again";
  rig_.StopProgram();
  EXPECT_TRUE(rig_.StartProgram().FilesToSend.empty());
  EXPECT_TRUE(dialogs_.shown.empty());
}

// The run's time limit: ten minutes, or the seconds of the settings key's
// DWORD "ForwardingTimeLimit" when it holds at least 1.
TEST_F(ForwardingTest, TheTimeLimitComesFromTheSettingsWhenSet) {
  struct Case {
    const char* name;
    std::optional<platform::RegValue> stored;
    milliseconds limit;
  } cases[] = {
      {"not set", std::nullopt, TForm1::kDefaultForwardingTimeLimit},
      {"45 seconds", platform::RegDwordValue(45), milliseconds(45000)},
      {"0 seconds", platform::RegDwordValue(0), TForm1::kDefaultForwardingTimeLimit},
      {"a text", platform::RegStringValue("45"), TForm1::kDefaultForwardingTimeLimit},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CycleRig rig;
    if (c.stored) {
      platform::SettingsAccessor settings;
      ASSERT_TRUE(settings.OpenKey("Software\\qVelt\\ZyloSrvr\\Config", true));
      ASSERT_TRUE(settings.WriteValue("ForwardingTimeLimit", *c.stored));
    }
    EXPECT_EQ(rig.StartProgram().ForwardingTimeLimit(), c.limit);
    rig.StopProgram();
  }
}

// The retry pauses: 1, 2, 5, 10 and 30 minutes, or the seconds listed in
// the settings key's text "ForwardingRetryPauses" when every one is a
// number of at least 1.
TEST_F(ForwardingTest, TheRetryPausesComeFromTheSettingsWhenSet) {
  using std::chrono::minutes;
  using std::chrono::seconds;
  const std::vector<milliseconds> standard = {minutes(1), minutes(2), minutes(5), minutes(10), minutes(30)};
  EXPECT_EQ(TForm1::kDefaultRetryPauses, standard);
  struct Case {
    const char* name;
    std::optional<platform::RegValue> stored;
    std::vector<milliseconds> pauses;
  } cases[] = {
      {"not set", std::nullopt, standard},
      {"two pauses", platform::RegStringValue("5,90"), {seconds(5), seconds(90)}},
      {"one pause", platform::RegStringValue("20"), {seconds(20)}},
      {"an empty item", platform::RegStringValue("5,,90"), standard},
      {"a zero", platform::RegStringValue("5,0"), standard},
      {"not a number", platform::RegStringValue("5,soon"), standard},
      {"empty", platform::RegStringValue(""), standard},
      {"a DWORD", platform::RegDwordValue(45), standard},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CycleRig rig;
    if (c.stored) {
      platform::SettingsAccessor settings;
      ASSERT_TRUE(settings.OpenKey("Software\\qVelt\\ZyloSrvr\\Config", true));
      ASSERT_TRUE(settings.WriteValue("ForwardingRetryPauses", *c.stored));
    }
    EXPECT_EQ(rig.StartProgram().RetryPauses(), c.pauses);
    rig.StopProgram();
  }
}

// With forwarding off, a restored queue is not mailed: no dial, capture
// re-armed, the queue kept.
TEST_F(ForwardingTest, WithForwardingOffNothingIsDialledAndTheQueueStays) {
  rig_.StartSmtpServer();
  rig_.FakeDialUp().AddEntry("Office", platform::FakeDialUpBackend::Connects());
  rig_.entry = "Office";
  rig_.forward = false;
  const std::vector<std::string> files = rig_.SeedQueue({{"faxes/01020001.APF", "+1 555 0101"}});
  TForm1& f = RunOnce();
  EXPECT_TRUE(rig_.FakeDialUp().Dials().empty());
  EXPECT_EQ(rig_.MailCount(), 0);
  EXPECT_EQ(f.FilesToSend, files);
  EXPECT_TRUE(rig_.Records("vOut.zdb").empty());
}

// Makes the fax file `file` of the data folder `bytes` long (its header
// kept), so the mails that carry it have a known size.
void GrowTo(CycleRig& rig, const std::string& file, std::size_t bytes) {
  const std::string path = rig.DataPath(file);
  const std::size_t have = static_cast<std::size_t>(fs::file_size(path));
  if (bytes > have) std::ofstream(path, std::ios::binary | std::ios::app) << std::string(bytes - have, 'x');
}

// A queue bigger than the mail server takes. The whole queue goes first
// as one mail; when the server refuses that message, the run sends the
// same faxes again as mails of half as many, down to one fax a mail, so
// every fax the server takes goes in the same run, each mail naming the
// sender of its own first fax. A fax refused on its own gets an "E" record
// with the server's reply and stays queued (in memory, in the send queue,
// after a restart); the next run tries it again, and an "S" record then
// replaces the "E". Small faxes make about 41 KB of mail, big ones 164 KB.
TEST_F(ForwardingTest, AQueueBiggerThanTheServerTakesGoesInSmallerMails) {
  constexpr std::size_t kSmall = 30000, kBig = 120000;
  struct Case {
    const char* name;
    std::vector<std::size_t> sizes;
    int size_limit;
    std::vector<std::string> rules;
    std::vector<std::vector<int>> mails;     // the faxes of each mail stored, in order
    std::vector<std::string> status;         // per fax after the run: "S", or the "E" record's message
    std::vector<std::vector<int>> next_mails;  // the next run's mails
  } cases[] = {
      {"three faxes, the server takes two",
       {kSmall, kSmall, kSmall}, 100000, {}, {{0, 1}, {2}}, {"S", "S", "S"}, {}},
      {"one fax bigger than the limit among small ones",
       {kSmall, kBig, kSmall}, 100000, {}, {{0}, {2}}, {"S", "552 Error: Too much mail data", "S"}, {}},
      {"every message refused in the first connection",
       {kSmall, kSmall}, 0, {"eod=550"}, {}, {"550 test failure", "550 test failure"}, {{0, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CycleRig rig;
    rig.modem_line = "Unplugged modem";
    rig.StartSmtpServer(c.rules, 0, c.size_limit);
    std::vector<std::pair<std::string, std::string>> seed;
    for (std::size_t i = 0; i < c.sizes.size(); ++i)
      seed.push_back({"faxes/0102000" + std::to_string(i + 1) + ".APF", "+1 555 010" + std::to_string(i + 1)});
    const std::vector<std::string> files = rig.SeedQueue(seed);
    for (std::size_t i = 0; i < files.size(); ++i) GrowTo(rig, files[i], c.sizes[i]);
    TForm1& f = rig.StartProgram();
    rig.ClickBegin();
    ASSERT_TRUE(rig.WaitUntil([&] { return rig.Count(Step::SmtpConnected) > 0 && !f.ForwardingRunActive(); }, kRun));

    auto check_mails = [&](const std::vector<std::vector<int>>& mails, int first) {
      ASSERT_EQ(rig.MailCount(), first + static_cast<int>(mails.size()));
      for (std::size_t n = 0; n < mails.size(); ++n) {
        const Mail m = rig.ReadMail(first + static_cast<int>(n) + 1);
        std::vector<std::string> names;
        for (int i : mails[n]) names.push_back(fs::path(files[static_cast<std::size_t>(i)]).filename().string());
        EXPECT_EQ(m.file_names, names) << "mail " << n + 1;
        EXPECT_EQ(Sender(m), "{FaxSender}=" + seed[static_cast<std::size_t>(mails[n][0])].second);
        for (std::size_t k = 0; k < mails[n].size() && k < m.attachments.size(); ++k)
          EXPECT_TRUE(m.attachments[k] == ReadFile(rig.DataPath(files[static_cast<std::size_t>(mails[n][k])])));
      }
    };
    check_mails(c.mails, 0);
    std::vector<std::string> left;
    const std::vector<Record> sent = rig.Records("vOut.zdb");
    ASSERT_EQ(sent.size(), files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
      const std::vector<std::string> fields = OutgoingFields(sent[i]);
      ASSERT_EQ(fields.size(), 6u);
      EXPECT_EQ(fields[5], files[i]);
      if (c.status[i] == "S") {
        EXPECT_EQ(fields[3], "S") << i;
        EXPECT_EQ(fields[2], "0") << i;
      } else {
        EXPECT_EQ(fields[3], "E") << i;
        EXPECT_EQ(fields[2], "1") << i;
        EXPECT_EQ(fields[1], c.status[i]) << i;
        left.push_back(files[i]);
      }
    }
    // What the server would not take waits, in memory and on disk.
    EXPECT_EQ(f.FilesToSend, left);
    std::vector<std::string> queued;
    for (const Record& r : rig.Records("sque.zdb")) queued.push_back(r.key);
    EXPECT_EQ(queued, left);
    EXPECT_EQ(f.PendingRetryPause().has_value(), !left.empty());

    // The next run (as the next call's end starts one).
    f.StartForwarding();
    ASSERT_TRUE(rig.WaitUntil([&] { return !f.ForwardingRunActive(); }, kRun));
    check_mails(c.next_mails, static_cast<int>(c.mails.size()));
    EXPECT_EQ(rig.Records("vOut.zdb").size(), files.size()) << "one record per fax";
    if (c.next_mails.empty()) {
      EXPECT_EQ(f.FilesToSend, left) << "tried again, refused again, still queued";
    } else {
      EXPECT_TRUE(f.FilesToSend.empty());
      for (const Record& r : rig.Records("vOut.zdb")) EXPECT_EQ(OutgoingFields(r).at(3), "S") << r.key;
    }
    rig.StopProgram();
    EXPECT_EQ(rig.StartProgram().FilesToSend.size(), c.next_mails.empty() ? left.size() : 0u) << "after a restart";
    rig.StopProgram();
  }
}

// Remove in the Send Que window while capture waits takes the fax out of
// the queue: the next run does not mail it.
TEST_F(ForwardingTest, AFaxRemovedFromTheSendQueWindowIsNotMailed) {
  rig_.StartSmtpServer({"helo=close"});  // the first run fails: both stay queued
  const std::vector<std::string> files =
      rig_.SeedQueue({{"faxes/01020001.APF", "+1 555 0101"}, {"faxes/01020002.APF", "+1 555 0102"}});
  TForm1& f = RunOnce();
  ASSERT_EQ(f.FilesToSend, files);
  FrmSQue->Show();
  FrmSQue->Grid().SetRow(1);
  ASSERT_EQ(FrmSQue->SelectedFileName(), files[0]);
  dialogs_.answers = {platform::mrYes};
  FrmSQue->btnSqueRemove.Click();
  EXPECT_EQ(f.FilesToSend, (std::vector<std::string>{files[1]}));
  EXPECT_EQ(f.Senders, (std::vector<std::string>{"+1 555 0102"}));
  f.StartForwarding();
  ASSERT_TRUE(rig_.WaitUntil([&] { return rig_.MailCount() == 1 && !f.ForwardingRunActive(); }, kRun));
  EXPECT_EQ(rig_.ReadMail(1).file_names, (std::vector<std::string>{"01020002.APF"}));
  EXPECT_TRUE(rig_.Records("sque.zdb").empty());
  EXPECT_TRUE(f.FilesToSend.empty());
}

// A failed run is tried again while capture waits for a call, with no call:
// the receiver's session is ended as after a stored fax and the run mailed.
// Until then the Messages box says when the next try comes.
TEST_F(ForwardingTest, AFailedRunIsTriedAgainWhileCaptureWaitsWithoutACall) {
  faxsim::LaunchOptions no_caller;
  no_caller.send = false;
  rig_.StartSimulator(no_caller);
  rig_.modem_line = kSimulatorLine;
  rig_.StartSmtpServer({"helo=close"});  // the first connection dropped
  rig_.SeedQueue({{"faxes/01020001.APF", "+1 555 0101"}, {"faxes/01020002.APF", "+1 555 0102"}});
  rig_.SetNow(LocalTime(2026, 12, 21, 21, 15));
  TForm1& f = rig_.StartProgram();
  f.SetRetryPauses({milliseconds(4000)});
  rig_.ClickBegin();
  // Capture waits for a call, the retry to come shown.
  ASSERT_TRUE(rig_.WaitUntil(
      [&] {
        return rig_.Status() == std::vector<std::string>{"Configured.", "Waiting For Fax.", "Next try at 09:15 PM."};
      },
      kRun))
      << ::testing::PrintToString(rig_.Status()) << rig_.SimulatorLog();
  EXPECT_EQ(f.PendingRetryPause(), milliseconds(4000));
  EXPECT_EQ(rig_.MailCount(), 0);
  ASSERT_TRUE(rig_.WaitUntil([&] { return rig_.MailCount() == 1 && !f.ForwardingRunActive(); }, kRun))
      << rig_.SimulatorLog();
  EXPECT_EQ(rig_.ReadMail(1).file_names, (std::vector<std::string>{"01020001.APF", "01020002.APF"}));
  EXPECT_TRUE(f.FilesToSend.empty());
  EXPECT_FALSE(f.PendingRetryPause());
  EXPECT_TRUE(rig_.WaitForStatus("Waiting For Fax.", kRun)) << rig_.SimulatorLog();
  EXPECT_EQ(rig_.Status().at(2), "Idle.");
  EXPECT_EQ(rig_.Count(Step::FaxLogged), 0) << "a call came";
}

// The pauses grow with every failed run and stay at the last; a run that
// mails starts them again. No line can be opened here, so each retry
// starts its run at once.
TEST_F(ForwardingTest, ThePausesGrowWithEveryFailedRunAndARunThatMailsStartsThemAgain) {
  const std::string closed = "127.0.0.1:" + std::to_string(ClosedPort());
  rig_.SetSmtpHost(closed);
  rig_.SeedQueue({{"faxes/01020001.APF", "+1 555 0101"}});
  TForm1& f = rig_.StartProgram();
  const std::vector<milliseconds> pauses = {milliseconds(100), milliseconds(200), milliseconds(300)};
  f.SetRetryPauses(pauses);
  std::vector<milliseconds> seen;  // each retry's pause, as it is set
  f.OnRetryScheduled = [&](milliseconds pause) { seen.push_back(pause); };
  rig_.ClickBegin();
  ASSERT_TRUE(rig_.WaitUntil([&] { return seen.size() >= 5; }, kRun));
  EXPECT_EQ(seen, (std::vector<milliseconds>{pauses[0], pauses[1], pauses[2], pauses[2], pauses[2]}));
  rig_.StartSmtpServer();
  ASSERT_TRUE(rig_.WaitUntil([&] { return rig_.MailCount() == 1 && !f.ForwardingRunActive(); }, kRun));
  EXPECT_FALSE(f.PendingRetryPause());
  // A new fax, and the server gone again: the first pause once more.
  f.edSMTP->SetText(closed);
  WriteApfFile(rig_.DataPath("faxes/01020002.APF"), "+1 555 0102");
  f.CurrentRemoteID = "+1 555 0102";
  f.LogReceivedFax("faxes/01020002.APF");
  f.StartForwarding();
  const std::size_t before = seen.size();
  ASSERT_TRUE(rig_.WaitUntil([&] { return seen.size() > before; }, kRun));
  EXPECT_EQ(seen[before], pauses[0]);
  f.OnRetryScheduled = nullptr;
}

}  // namespace
}  // namespace zylo::cycle_test
