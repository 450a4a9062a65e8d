// Real fax calls from efax, an unrelated fax program, through the fax line
// simulator into the program's real windows, in real time, when the road
// of a fax is interrupted: the mail server refuses the mail, or the user
// ends capture in the middle of a reception.
#include <filesystem>
#include <string>
#include <vector>

#include "app/inlogs.h"
#include "tests/app/cycle_rig.h"
#include "tests/faxsim/test_programs.h"

namespace zylo::cycle_test {
namespace {

namespace fs = std::filesystem;
using Step = TForm1::CycleStep;

constexpr milliseconds kCall{240000};

std::string Basename(const std::string& file) { return fs::path(file).filename().string(); }

// efax sending one fine page through the simulator's calling modem, with
// `ident` as its station identifier.
class EfaxCall {
 public:
  EfaxCall(CycleRig& rig, const std::string& ident, const std::string& tag)
      : log_(rig.DataPath("efax-" + tag + ".log")),
        program_({"efax", "-d", rig.Simulator().call_pty(), "-o1", "-h", "", "-l", ident, "-v", "ewinchmr", "-t", "1",
                  Page(rig)},
                 log_) {}
  int Wait() { return program_.Wait(static_cast<int>(kCall.count())); }
  std::string Log() const { return faxsim_test::Tail(log_); }

 private:
  static std::string Page(CycleRig& rig) {
    const std::string path = rig.DataPath("page.pbm");
    if (!fs::exists(path)) faxsim_test::WritePbm(path, faxsim::MakeTestPage(1, 1728, faxsim::Resolution::kFine));
    return path;
  }
  std::string log_;
  faxsim_test::Program program_;
};

faxsim::LaunchOptions TwoModems() {
  faxsim::LaunchOptions o;
  o.send = false;
  return o;
}

using InterruptedCycleTest = CycleTest;

// A mail the server refuses (at RCPT, or at the end of the message) logs
// nothing as sent and keeps the queue; a fax whose message the server
// refused on its own gets an "E" record with the reply. Capture is
// re-armed, and the mail of the next run carries the kept fax with the new
// one and names the sender of the first; both are then logged as sent. The
// kept fax is one left unsent by an earlier run of the program, so its
// sender differs from the caller's.
TEST_F(InterruptedCycleTest, ARefusedMailKeepsTheQueueForTheNextRun) {
  const struct {
    const char* rule;
    const char* refusal;  // the message of the kept fax's "E" record; none when null
  } cases[] = {{"rcpt=550", nullptr}, {"eod=550", "550 test failure"}};
  for (const auto& c : cases) {
    const char* rule = c.rule;
    SCOPED_TRACE(rule);
    CycleRig rig;
    rig.StartSmtpServer({rule});
    const std::string kept = rig.SeedQueue({{"faxes/12310001.APF", "EARLIER SENDER"}}).at(0);
    rig.StartSimulator(TwoModems());
    TForm1& f = rig.StartProgram();
    rig.ClickBegin();  // the kept fax is forwarded first, and refused
    ASSERT_TRUE(rig.WaitForStatus("Waiting For Fax.")) << rig.SimulatorLog();
    EXPECT_EQ(rig.MailCount(), 0);
    EXPECT_NE(rig.Transcript(1).find("RCPT TO:"), std::string::npos) << "no mail was tried";
    const std::vector<Record> refused = rig.Records("vOut.zdb");
    if (c.refusal) {
      ASSERT_EQ(refused.size(), 1u);
      EXPECT_EQ(refused[0].key, kept);
      EXPECT_EQ(OutgoingFields(refused[0]).at(3), "E");
      EXPECT_EQ(OutgoingFields(refused[0]).at(1), c.refusal);
    } else {
      EXPECT_TRUE(refused.empty());
    }
    EXPECT_EQ(f.FilesToSend, (std::vector<std::string>{kept}));
    EXPECT_EQ(f.Senders, (std::vector<std::string>{"EARLIER SENDER"}));

    EfaxCall call(rig, "+1 555 0199", "1");
    ASSERT_TRUE(rig.WaitUntil([&] { return rig.MailCount() == 1 && !f.ForwardingRunActive(); }, kCall))
        << call.Log() << rig.SimulatorLog();
    EXPECT_EQ(call.Wait(), 0) << call.Log();
    const std::vector<Record> incoming = rig.Records("vIn.zdb");
    ASSERT_EQ(incoming.size(), 2u);
    const std::string received = incoming[0].key == kept ? incoming[1].key : incoming[0].key;
    const Mail m = rig.ReadMail(1);
    EXPECT_EQ(m.file_names, (std::vector<std::string>{Basename(kept), Basename(received)}));
    EXPECT_EQ(m.TextLines().at(0), "{FaxSender}=EARLIER SENDER");
    const std::vector<Record> sent = rig.Records("vOut.zdb");
    ASSERT_EQ(sent.size(), 2u);
    for (const Record& r : sent) EXPECT_EQ(OutgoingFields(r).at(3), "S") << r.key;
    EXPECT_TRUE(f.FilesToSend.empty());
    EXPECT_TRUE(dialogs_.shown.empty());
    rig.StopProgram();
  }
}

// End Fax Capture in the middle of a reception cancels the session: the
// open fax is logged with code 7, listed in the incoming log with "No" in
// its error column and queued with "Q"; the controls show "Not Ready." and
// capture stays ended when the session's end arrives. The fax waits in the
// queue; Begin re-arms capture without a run, and the run after the next
// fax mails both, naming the first caller.
TEST_F(InterruptedCycleTest, EndDuringAReceptionQueuesTheFaxAndCaptureStaysEnded) {
  rig_.StartSmtpServer();
  rig_.StartSimulator(TwoModems());
  TForm1& f = rig_.StartProgram();
  rig_.WatchFaxLog();
  rig_.ClickBegin();
  ASSERT_TRUE(rig_.WaitForStatus("Waiting For Fax.")) << rig_.SimulatorLog();

  EfaxCall first(rig_, "+1 555 0199", "1");
  ASSERT_TRUE(rig_.WaitUntil(
      [&] { return f.Panel10->Caption() == "Receiving Fax" && f.FxReceiveFax1->BytesTransferred() > 0; }, kCall))
      << first.Log() << rig_.SimulatorLog();
  rig_.ClickEnd();
  EXPECT_EQ(rig_.Status(), (std::vector<std::string>{"Configured.", "Not Ready.", "Idle."}));
  EXPECT_EQ(f.Panel10->Caption(), "Idle");
  EXPECT_FALSE(f.BitBtnEndFax->Enabled());
  for (platform::TControl* b : std::vector<platform::TControl*>{f.BitBtnBegFax, f.BitBtnMainScreen, f.BitBtnTransLog,
                                                                f.BitBtnConfigure})
    EXPECT_TRUE(b->Enabled()) << b->Name();

  ASSERT_TRUE(rig_.WaitUntil([&] { return rig_.Count(Step::SessionFinished) == 1; }, kCall));
  EXPECT_EQ(rig_.log_codes, (std::vector<fax::TFaxLogCode>{fax::lfaxReceiveStart, fax::lfaxReceiveFail}));
  // Nothing re-arms capture or starts a run after the session's end.
  EXPECT_FALSE(rig_.WaitUntil(
      [&] { return rig_.Status().at(1) != "Not Ready." || f.ForwardingRunActive() || rig_.Count(Step::Ready) > 0; },
      milliseconds(4000)))
      << ::testing::PrintToString(rig_.Status());
  EXPECT_FALSE(f.FxComPort1->Open());
  EXPECT_EQ(rig_.MailCount(), 0);
  EXPECT_NE(first.Wait(), 0) << "efax finished a call the receiver cancelled";

  const std::vector<Record> incoming = rig_.Records("vIn.zdb");
  ASSERT_EQ(incoming.size(), 1u);
  const std::string cancelled = incoming[0].key;
  EXPECT_EQ(IncomingFields(incoming[0]).at(1), "0") << "cbICError";
  vIncoming->Show();
  EXPECT_EQ(vIncoming->Grid().Cell(1, 1), "No");
  EXPECT_EQ(vIncoming->Grid().Cell(4, 1), cancelled);
  vIncoming->Hide();
  const std::vector<Record> queue = rig_.Records("sque.zdb");
  ASSERT_EQ(queue.size(), 1u);
  EXPECT_EQ(SendQueueFields(queue[0]).at(1), "Q");
  EXPECT_EQ(f.FilesToSend, (std::vector<std::string>{cancelled}));

  rig_.ClickBegin();
  ASSERT_TRUE(rig_.WaitForStatus("Waiting For Fax.")) << rig_.SimulatorLog();
  EXPECT_EQ(rig_.MailCount(), 0) << "Begin forwarded the queue at once";
  EfaxCall second(rig_, "+1 555 0198", "2");
  ASSERT_TRUE(rig_.WaitUntil([&] { return rig_.MailCount() == 1 && !f.ForwardingRunActive(); }, kCall))
      << second.Log() << rig_.SimulatorLog();
  EXPECT_EQ(second.Wait(), 0) << second.Log();
  const Mail m = rig_.ReadMail(1);
  ASSERT_EQ(m.file_names.size(), 2u);
  EXPECT_EQ(m.file_names[0], Basename(cancelled));
  EXPECT_EQ(m.attachments[0], ReadFile(rig_.DataPath(cancelled)));
  EXPECT_EQ(m.TextLines().at(0), "{FaxSender}=+1 555 0199");
  EXPECT_EQ(rig_.Records("vOut.zdb").size(), 2u);
  EXPECT_TRUE(dialogs_.shown.empty());
}

// A record that cannot be written while a fax is logged (the send queue's
// file is one of another layout, so its window has no file open): the
// exception reaches the program's recovery, which ends the session from the
// message loop; the session's end forwards the fax all the same, and
// capture is re-armed. Nothing is shown.
TEST_F(InterruptedCycleTest, ARecordThatCannotBeWrittenStillGetsTheFaxMailed) {
  rig_.StartProgram();
  rig_.StopProgram();
  fs::copy_file(rig_.DataPath("vIn.zdb"), rig_.DataPath("sque.zdb"), fs::copy_options::overwrite_existing);
  rig_.StartSmtpServer();
  faxsim::LaunchOptions o;
  faxsim::Launcher& sim = rig_.StartSimulator(o);
  TForm1& f = rig_.StartProgram();
  rig_.ClickBegin();
  ASSERT_TRUE(rig_.WaitUntil([&] { return rig_.MailCount() == 1 && !f.ForwardingRunActive(); }, kCall))
      << rig_.SimulatorLog();
  faxsim::CallResult call;
  std::string error;
  ASSERT_TRUE(sim.NextResult(&call, 60000, &error)) << error;
  EXPECT_TRUE(call.ok) << call.line;
  const std::vector<Record> incoming = rig_.Records("vIn.zdb");
  ASSERT_EQ(incoming.size(), 1u);
  EXPECT_EQ(rig_.ReadMail(1).file_names, (std::vector<std::string>{Basename(incoming[0].key)}));
  EXPECT_EQ(rig_.Records("vOut.zdb").size(), 1u);
  EXPECT_TRUE(rig_.WaitForStatus("Waiting For Fax.")) << ::testing::PrintToString(rig_.Status());
  EXPECT_TRUE(dialogs_.shown.empty());
}

}  // namespace
}  // namespace zylo::cycle_test
