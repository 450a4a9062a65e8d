// The road of real faxes through the program's real windows, in real time:
// the fax line simulator's own sender calls the simulator's answering
// modem, which the program opens as its fax line; the faxes are stored,
// logged, queued and mailed to the aiosmtpd test server, and capture is
// re-armed for the next call.
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "app/date_time_text.h"
#include "app/inlogs.h"
#include "app/sque.h"
#include "app/outlogs.h"
#include "tests/app/cycle_rig.h"

namespace zylo::cycle_test {
namespace {

namespace fs = std::filesystem;
using Step = TForm1::CycleStep;

constexpr milliseconds kCall{240000};  // patience for one call and its run

std::string Basename(const std::string& file) { return fs::path(file).filename().string(); }

// The file name the engine gives a fax received today: faxes/MMDDnnnn.APF.
void ExpectNamedByDate(const std::string& file) {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char mmdd[32];
  std::snprintf(mmdd, sizeof mmdd, "%02d%02d", tm.tm_mon + 1, tm.tm_mday);
  EXPECT_TRUE(std::regex_match(file, std::regex("faxes/[0-9]{8}\\.APF"))) << file;
  EXPECT_EQ(file.substr(6, 4), mmdd) << file;
}

using CaptureCycleTest = CycleTest;

// One fax: stored under its date name with the pages sent, logged in the
// incoming log and the send queue (each record's time taken as it is
// written), mailed as one message with the file attached (the time of
// sending in the body), logged as sent, the connection hung up, and about
// a second later capture waits for the next call, which gives a second
// mail.
TEST_F(CaptureCycleTest, AFaxIsStoredLoggedMailedAndCaptureWaitsForTheNext) {
  rig_.StartSmtpServer();
  rig_.FakeDialUp().AddEntry("Office", platform::FakeDialUpBackend::Connects());
  rig_.entry = "Office";
  faxsim::LaunchOptions o;
  o.pages = 2;
  o.calls = 2;
  o.ident = "+1 555 0100";
  faxsim::Launcher& sim = rig_.StartSimulator(o);

  const auto queued_at = LocalTime(2026, 12, 19, 4, 32);
  const auto logged_at = LocalTime(2026, 12, 19, 4, 33);
  const auto sent_at = LocalTime(2026, 12, 20, 21, 15);
  rig_.SetNow(queued_at);
  TForm1& f = rig_.StartProgram();
  rig_.WatchFaxLog();
  // The queue's record written (first, so that a fax is never logged but
  // not queued), the clock moves on a minute before the incoming record is
  // written; the mail goes out a day later.
  FrmSQue->View().AfterPost = [&](store::TZDB&) { rig_.SetNow(logged_at); };
  // The send queue as the fax's logging left it: a mailed fax leaves it.
  std::vector<Record> queue_at_first_log;
  rig_.on_step = [&](Step step) {
    if (step == Step::FaxLogged && queue_at_first_log.empty()) queue_at_first_log = rig_.Records("sque.zdb");
    if (step == Step::SmtpConnected) rig_.SetNow(sent_at);
    if (step == Step::Ready) rig_.SetNow(queued_at);
  };

  rig_.ClickBegin();
  ASSERT_TRUE(rig_.WaitForStatus("Waiting For Fax.")) << rig_.SimulatorLog();
  EXPECT_EQ(rig_.Status(), (std::vector<std::string>{"Configured.", "Waiting For Fax.", "Idle."}));
  EXPECT_TRUE(f.BitBtnEndFax->Enabled());
  for (platform::TControl* b : std::vector<platform::TControl*>{f.BitBtnBegFax, f.BitBtnMainScreen, f.BitBtnTransLog,
                                                                f.BitBtnConfigure})
    EXPECT_FALSE(b->Enabled()) << b->Name();
  EXPECT_EQ(f.Mode, 0);

  ASSERT_TRUE(rig_.WaitUntil([&] { return f.Panel10->Caption() == "Receiving Fax"; }, kCall)) << rig_.SimulatorLog();
  EXPECT_EQ(rig_.Status(), (std::vector<std::string>{"Configured.", "Receiving Fax.", "Active."}));
  ASSERT_TRUE(rig_.WaitUntil([&] { return rig_.MailCount() == 1 && rig_.Count(Step::Ready) >= 1; }, kCall))
      << rig_.SimulatorLog();
  faxsim::CallResult call;
  std::string error;
  ASSERT_TRUE(sim.NextResult(&call, 60000, &error)) << error;
  EXPECT_TRUE(call.ok) << call.line;
  EXPECT_EQ(call.pages, 2);

  // The fax file and its pages.
  ASSERT_GE(rig_.log_codes.size(), 2u);
  EXPECT_EQ(rig_.log_codes[0], fax::lfaxReceiveStart);
  EXPECT_EQ(rig_.log_codes[1], fax::lfaxReceiveOK);
  const std::vector<Record> incoming = rig_.Records("vIn.zdb");
  ASSERT_EQ(incoming.size(), 1u);
  const std::string file = incoming[0].key;
  ExpectNamedByDate(file);
  const std::vector<faxsim::Bitmap> sent = SentPages(rig_.SentDocument());
  const std::vector<faxsim::Bitmap> got = DecodeApfPages(rig_.DataPath(file), sent.at(0).width);
  ASSERT_EQ(got.size(), sent.size());
  for (std::size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(faxsim::DescribeDifference(sent[i], got[i]), "") << "page " << i + 1;

  // The two records of the call, each with the time it was written.
  EXPECT_EQ(incoming[0].bytes, RecordBytes({Text("12/19/2026 04:33 AM"), Check(false), Text(""), Text(file), Check(true)}));
  const std::vector<Record>& queue = queue_at_first_log;
  ASSERT_EQ(queue.size(), 1u);
  EXPECT_EQ(queue[0], (Record{file, RecordBytes({Text(file), Text("Q"), Text("12/19/2026 04:32 AM")})}));
  EXPECT_TRUE(rig_.Records("sque.zdb").empty()) << "the mailed fax is still queued";

  // The mail.
  Mail m = rig_.ReadMail(1);
  EXPECT_EQ(m.helo, kMailbox);
  EXPECT_EQ(m.mail_from, kMailbox);
  EXPECT_EQ(m.rcpt_tos, (std::vector<std::string>{kMailbox}));
  EXPECT_TRUE(m.defects.empty()) << ::testing::PrintToString(m.defects);
  ASSERT_GE(m.headers.size(), 2u);
  EXPECT_EQ(m.headers[0], (std::pair<std::string, std::string>{"From", kMailbox}));
  EXPECT_EQ(m.headers[1], (std::pair<std::string, std::string>{"Comments", "This is a test"}));
  EXPECT_EQ(m.Header("To"), kMailbox);
  EXPECT_EQ(m.Header("Subject"), "{Quorvantis}");
  EXPECT_EQ(m.TextLines(), (std::vector<std::string>{"{FaxSender}=+1 555 0100", "{FaxDate}=12/20/2026 09:15 PM"}));
  EXPECT_EQ(m.file_names, (std::vector<std::string>{Basename(file)}));
  ASSERT_EQ(m.attachments.size(), 1u);
  EXPECT_EQ(m.attachments[0], ReadFile(rig_.DataPath(file)));

  // Logged as sent, hung up, and capture re-armed a second later.
  const std::vector<Record> out = rig_.Records("vOut.zdb");
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], (Record{file, RecordBytes({Text("12/20/2026 09:15 PM"), Text(""), Check(false), Text("S"),
                                               Text("12/20/2026 09:15 PM"), Text(file)})}));
  EXPECT_EQ(rig_.FakeDialUp().Dials().size(), 1u);
  EXPECT_TRUE(platform::CurrentDialUpLayer().WaitForRequests(milliseconds(30000)));  // the hang-up's thread
  EXPECT_EQ(rig_.FakeDialUp().HangUps(), (std::vector<std::string>{"Office"}));
  EXPECT_TRUE(f.FilesToSend.empty());
  ASSERT_TRUE(rig_.Last(Step::MailAccepted) && rig_.Last(Step::Ready));
  EXPECT_GE(*rig_.Last(Step::Ready) - *rig_.Last(Step::MailAccepted), milliseconds(900)) << "re-armed before the timer";
  EXPECT_TRUE(rig_.WaitForStatus("Waiting For Fax."));
  EXPECT_TRUE(f.BitBtnEndFax->Enabled());

  // The second call: a second mail with the second fax alone.
  ASSERT_TRUE(rig_.WaitUntil([&] { return rig_.MailCount() == 2 && !f.ForwardingRunActive(); }, kCall))
      << rig_.SimulatorLog();
  ASSERT_TRUE(sim.NextResult(&call, 60000, &error)) << error;
  EXPECT_TRUE(call.ok) << call.line;
  const std::vector<Record> incoming2 = rig_.Records("vIn.zdb");
  ASSERT_EQ(incoming2.size(), 2u);
  const std::string file2 = incoming2[0].key == file ? incoming2[1].key : incoming2[0].key;
  EXPECT_NE(file2, file);
  m = rig_.ReadMail(2);
  EXPECT_EQ(m.file_names, (std::vector<std::string>{Basename(file2)}));
  EXPECT_EQ(m.TextLines().at(0), "{FaxSender}=+1 555 0100");
  EXPECT_TRUE(rig_.Records("sque.zdb").empty());
  EXPECT_EQ(rig_.Records("vOut.zdb").size(), 2u);
  EXPECT_TRUE(dialogs_.shown.empty());

  // Logging a received fax runs inside the engine's log event, which the
  // engine waits for at most 1000 ms.
  for (const auto& t : rig_.log_times) {
    std::printf("logging a received fax inside OnFaxLog took %.1f ms\n", static_cast<double>(t.count()) / 1000.0);
    RecordProperty("fax_log_us", static_cast<int>(t.count()));
    EXPECT_LT(t, milliseconds(1000));
  }
}

// With forwarding off, each fax is queued and capture re-armed a second
// after the session, with no dial; once forwarding is switched on, the
// next run mails the whole queue in one message naming the sender of its
// first fax, and logs the three as sent in queue order. The caller's
// identifier holds CR LF, which reaches the mail as blanks (the blank
// padding of the received identifier trimmed).
TEST_F(CaptureCycleTest, FaxesQueuedWithForwardingOffGoTogetherInTheNextRun) {
  rig_.StartSmtpServer();
  rig_.FakeDialUp().AddEntry("Office", platform::FakeDialUpBackend::Connects());
  rig_.entry = "Office";
  rig_.forward = false;
  faxsim::LaunchOptions o;
  o.calls = 3;
  o.ident = "+1 555\r\n0100";
  faxsim::Launcher& sim = rig_.StartSimulator(o);
  TForm1& f = rig_.StartProgram();
  std::vector<std::string> post_order;  // the sent records as they are written
  VOutCalls->View().AfterPost = [&](store::TZDB&) {
    post_order.push_back(VOutCalls->Control<platform::TEdit>("edtOCFilename").Text());
  };
  int logged = 0;
  std::vector<Record> queue;  // the send queue once the third fax is logged
  rig_.on_step = [&](Step step) {
    // The user switches forwarding on while the third fax comes in.
    if (step == Step::FaxLogged && ++logged == 3) {
      f.rbToEmail->SetChecked(true);
      queue = rig_.Records("sque.zdb");
    }
  };
  rig_.ClickBegin();
  for (int n = 1; n <= 2; ++n) {
    SCOPED_TRACE(n);
    ASSERT_TRUE(rig_.WaitUntil([&] { return rig_.Count(Step::Ready) >= n; }, kCall)) << rig_.SimulatorLog();
    EXPECT_EQ(f.FilesToSend.size(), static_cast<std::size_t>(n));
    EXPECT_TRUE(rig_.FakeDialUp().Dials().empty());
    EXPECT_EQ(rig_.MailCount(), 0);
  }
  // Each re-arm came from the timer, a second after its session ended.
  int finished = 0;
  bool session_ended = false;
  Clock::time_point finish{};
  for (const CycleRig::Step& s : rig_.Steps()) {
    if (s.step == Step::SessionFinished) {
      finish = s.at;
      session_ended = true;
    }
    if (s.step == Step::Ready && session_ended && finished < 2) {
      EXPECT_GE(s.at - finish, milliseconds(900));
      ++finished;
      session_ended = false;
    }
  }
  EXPECT_EQ(finished, 2);

  ASSERT_TRUE(rig_.WaitUntil([&] { return rig_.MailCount() == 1 && !f.ForwardingRunActive(); }, kCall))
      << rig_.SimulatorLog();
  for (int n = 0; n < 3; ++n) {
    faxsim::CallResult call;
    std::string error;
    ASSERT_TRUE(sim.NextResult(&call, 60000, &error)) << error;
    EXPECT_TRUE(call.ok) << call.line;
  }
  ASSERT_EQ(queue.size(), 3u);
  std::vector<std::string> files, names;
  for (const Record& r : queue) {
    files.push_back(r.key);
    names.push_back(Basename(r.key));
  }
  const Mail m = rig_.ReadMail(1);
  EXPECT_EQ(m.file_names, names);  // queue order is the order of the date names
  ASSERT_EQ(m.attachments.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(m.attachments[i], ReadFile(rig_.DataPath(files[i])));
  EXPECT_EQ(m.TextLines().at(0), "{FaxSender}=+1 555  0100");
  std::vector<std::string> sent;
  for (const Record& r : rig_.Records("vOut.zdb")) {
    EXPECT_EQ(OutgoingFields(r).at(3), "S");
    sent.push_back(r.key);
  }
  EXPECT_EQ(sent, files);
  EXPECT_EQ(post_order, files);
  EXPECT_EQ(rig_.FakeDialUp().Dials().size(), 1u);
  EXPECT_TRUE(f.FilesToSend.empty());
  EXPECT_TRUE(rig_.Records("sque.zdb").empty());
  EXPECT_TRUE(dialogs_.shown.empty());
}

// An operator deleted a mailed fax's file; its records stay. The next fax
// of that day is not given the records' name: it is stored, logged and
// mailed under a name of its own, and the old fax's records are untouched.
TEST_F(CaptureCycleTest, AFaxIsNeverGivenTheNameOfARecordWhoseFileIsGone) {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char first[64];
  std::snprintf(first, sizeof first, "faxes/%02d%02d0001.APF", tm.tm_mon + 1, tm.tm_mday);
  rig_.StartSmtpServer();
  rig_.SeedQueue({{first, "+1 555 0101"}});
  {
    TForm1& f = rig_.StartProgram();
    f.LogSentFax(first);  // mailed before
    f.FilesToSend.clear();
    f.Senders.clear();
    rig_.StopProgram();
  }
  fs::remove(rig_.DataPath(first));
  const std::vector<Record> in_before = rig_.Records("vIn.zdb"), out_before = rig_.Records("vOut.zdb");
  ASSERT_EQ(in_before.size(), 1u);
  ASSERT_EQ(out_before.size(), 1u);

  faxsim::LaunchOptions o;
  o.pages = 1;
  rig_.StartSimulator(o);
  TForm1& f = rig_.StartProgram();
  rig_.ClickBegin();
  ASSERT_TRUE(rig_.WaitUntil([&] { return rig_.MailCount() == 1 && !f.ForwardingRunActive(); }, kCall))
      << rig_.SimulatorLog();
  const std::vector<Record> in = rig_.Records("vIn.zdb");
  ASSERT_EQ(in.size(), 2u);
  EXPECT_EQ(in[0], in_before[0]);
  const std::string fax = in[1].key;
  ExpectNamedByDate(fax);
  EXPECT_NE(fax, first);
  EXPECT_TRUE(fs::exists(rig_.DataPath(fax))) << fax;
  EXPECT_EQ(rig_.ReadMail(1).file_names, (std::vector<std::string>{Basename(fax)}));
  const std::vector<Record> out = rig_.Records("vOut.zdb");
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], out_before[0]);
  EXPECT_EQ(out[1].key, fax);
}

// A failed run's retry that comes due in the middle of a call waits for the
// call: no connection is made until the fax is logged and the receiver is
// waiting again; then one run mails the queued fax with the new one.
TEST_F(CaptureCycleTest, ARetryDueDuringACallWaitsForTheCallsEnd) {
  rig_.StartSmtpServer({"helo=close"});  // the first run fails
  const std::string kept = rig_.SeedQueue({{"faxes/12310001.APF", "EARLIER SENDER"}}).at(0);
  faxsim::LaunchOptions o;
  o.ident = "+1 555 0100";
  faxsim::Launcher& sim = rig_.StartSimulator(o);
  TForm1& f = rig_.StartProgram();
  f.SetRetryPauses({std::chrono::minutes(10)});
  rig_.ClickBegin();
  ASSERT_TRUE(rig_.WaitUntil([&] { return f.Panel10->Caption() == "Receiving Fax"; }, kCall)) << rig_.SimulatorLog();
  ASSERT_TRUE(f.PendingRetryPause());
  ASSERT_EQ(rig_.MailCount(), 0);
  // The pause ends now, during the call.
  platform::TTimer* retry = nullptr;
  for (platform::TComponent* c : f.Components())
    if (c->Name() == "RetryTimer") retry = dynamic_cast<platform::TTimer*>(c);
  ASSERT_NE(retry, nullptr);
  const std::size_t at_tick = rig_.Steps().size();
  retry->OnTimer(retry);
  ASSERT_TRUE(rig_.WaitUntil([&] { return rig_.MailCount() == 1 && !f.ForwardingRunActive(); }, kCall))
      << rig_.SimulatorLog();
  faxsim::CallResult call;
  std::string error;
  ASSERT_TRUE(sim.NextResult(&call, 60000, &error)) << error;
  EXPECT_TRUE(call.ok) << call.line;
  std::vector<Step> after;
  for (std::size_t i = at_tick; i < rig_.Steps().size(); ++i) {
    const Step s = rig_.Steps()[i].step;
    if (s == Step::FaxLogged || s == Step::ReceiverIdle || s == Step::SmtpConnected) after.push_back(s);
  }
  EXPECT_EQ(after, (std::vector<Step>{Step::FaxLogged, Step::ReceiverIdle, Step::SmtpConnected}));
  const std::vector<Record> incoming = rig_.Records("vIn.zdb");
  ASSERT_EQ(incoming.size(), 2u);
  const std::string received = incoming[0].key == kept ? incoming[1].key : incoming[0].key;
  const Mail m = rig_.ReadMail(1);
  EXPECT_EQ(m.file_names, (std::vector<std::string>{Basename(kept), Basename(received)}));
  EXPECT_EQ(m.TextLines().at(0), "{FaxSender}=EARLIER SENDER");
  EXPECT_TRUE(f.FilesToSend.empty());
  EXPECT_FALSE(f.PendingRetryPause());
}

}  // namespace
}  // namespace zylo::cycle_test
