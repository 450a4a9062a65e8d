// The capture cycle's states without a call: a fax line that cannot be
// opened, and End Fax Capture while capture waits for a call. The line is
// the fax line simulator's answering modem, with no caller.
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/services/config_folder.h"
#include "platform/ui/timer.h"
#include "tests/app/cycle_rig.h"

namespace zylo::cycle_test {
namespace {

using Step = TForm1::CycleStep;

faxsim::LaunchOptions NoCaller() {
  faxsim::LaunchOptions o;
  o.send = false;
  return o;
}

void ExpectReadyButtons(TForm1& f) {
  EXPECT_FALSE(f.BitBtnEndFax->Enabled());
  for (platform::TControl* b : std::vector<platform::TControl*>{f.BitBtnBegFax, f.BitBtnMainScreen, f.BitBtnTransLog,
                                                                f.BitBtnConfigure})
    EXPECT_TRUE(b->Enabled()) << b->Name();
}

using CaptureStatesTest = CycleTest;

// A modem line that is not there: nothing is shown, and every second the
// controls are reset ("Ready.") and the line is tried again, so the line
// the user chooses meanwhile is the one the next try opens.
TEST_F(CaptureStatesTest, AnUnavailableLineIsTriedAgainEverySecond) {
  rig_.StartSimulator(NoCaller());
  rig_.modem_line = "Unplugged modem";
  TForm1& f = rig_.StartProgram();
  std::vector<Clock::time_point> ticks;
  auto tick = f.Timer1->OnTimer;
  f.Timer1->OnTimer = [&](platform::TTimer* sender) {
    ticks.push_back(Clock::now());
    tick(sender);
  };
  const std::vector<std::string> before = rig_.Status();
  rig_.ClickBegin();
  EXPECT_EQ(rig_.Status(), before) << "a failed open changes the controls";
  ASSERT_TRUE(rig_.WaitUntil([&] { return ticks.size() >= 3; }, milliseconds(30000)));
  EXPECT_EQ(rig_.Status(), (std::vector<std::string>{"Configured.", "Ready.", "Idle."}));
  EXPECT_EQ(f.Panel10->Caption(), "Idle");
  ExpectReadyButtons(f);
  for (std::size_t i = 1; i < ticks.size(); ++i) EXPECT_GE(ticks[i] - ticks[i - 1], milliseconds(900));
  EXPECT_FALSE(f.FxComPort1->Open());
  EXPECT_TRUE(dialogs_.shown.empty());

  f.cbModem->SetText(kSimulatorLine);
  ASSERT_TRUE(rig_.WaitForStatus("Waiting For Fax.", milliseconds(60000))) << rig_.SimulatorLog();
  EXPECT_TRUE(f.FxComPort1->Open());
  EXPECT_TRUE(f.BitBtnEndFax->Enabled());
  EXPECT_FALSE(f.BitBtnBegFax->Enabled());
  const std::size_t tries = ticks.size();
  EXPECT_FALSE(rig_.WaitUntil([&] { return ticks.size() > tries; }, milliseconds(2500))) << "tried again while open";
}

// End Fax Capture while waiting for a call cancels the session and shows
// "Not Ready."; the session's end does not re-arm capture, which stays
// ended until Begin.
TEST_F(CaptureStatesTest, EndWhileWaitingStaysEndedUntilBegin) {
  rig_.StartSimulator(NoCaller());
  TForm1& f = rig_.StartProgram();
  rig_.ClickBegin();
  ASSERT_TRUE(rig_.WaitForStatus("Waiting For Fax.", milliseconds(60000))) << rig_.SimulatorLog();
  ASSERT_TRUE(f.FxReceiveFax1->EngineRecord().FaxRecord->InSession);
  rig_.ClickEnd();
  EXPECT_EQ(rig_.Status(), (std::vector<std::string>{"Configured.", "Not Ready.", "Idle."}));
  EXPECT_EQ(f.Panel10->Caption(), "Idle");
  ExpectReadyButtons(f);
  ASSERT_TRUE(rig_.WaitUntil([&] { return rig_.Count(Step::SessionFinished) == 1; }, milliseconds(60000)));
  EXPECT_FALSE(rig_.WaitUntil(
      [&] { return rig_.Status().at(1) != "Not Ready." || f.FxComPort1->Open() || f.Timer1->Enabled(); },
      milliseconds(3000)))
      << ::testing::PrintToString(rig_.Status());
  EXPECT_FALSE(f.FxReceiveFax1->EngineRecord().FaxRecord->InSession);
  ExpectReadyButtons(f);
  EXPECT_TRUE(dialogs_.shown.empty());

  rig_.ClickBegin();
  EXPECT_TRUE(rig_.WaitForStatus("Waiting For Fax.", milliseconds(60000))) << rig_.SimulatorLog();
  EXPECT_TRUE(f.FxComPort1->Open());
}

// The user's Begin while the one-second retry of an unavailable line is
// pending ends that retry: capture starts on the line now chosen and stays,
// with End enabled, and no later tick resets the controls.
TEST_F(CaptureStatesTest, BeginByTheUserEndsAPendingRetry) {
  rig_.StartSimulator(NoCaller());
  rig_.modem_line = "Unplugged modem";
  TForm1& f = rig_.StartProgram();
  // Shared with the handler, which may outlive this body while the rig ends.
  auto ticks = std::make_shared<int>(0);
  auto tick = f.Timer1->OnTimer;
  f.Timer1->OnTimer = [ticks, tick](platform::TTimer* sender) {
    ++*ticks;
    tick(sender);
  };
  rig_.ClickBegin();
  ASSERT_TRUE(rig_.WaitUntil([&] { return *ticks >= 1 && f.Timer1->Enabled() && f.BitBtnBegFax->Enabled(); },
                             milliseconds(30000)));
  f.cbModem->SetText(kSimulatorLine);
  rig_.ClickBegin();
  ASSERT_TRUE(rig_.WaitForStatus("Waiting For Fax.", milliseconds(60000))) << rig_.SimulatorLog();
  const int ticks_then = *ticks;
  EXPECT_FALSE(rig_.WaitUntil(
      [&] { return *ticks > ticks_then || rig_.Status().at(1) != "Waiting For Fax." || !f.BitBtnEndFax->Enabled(); },
      milliseconds(3000)))
      << "ticks " << *ticks - ticks_then << ", " << ::testing::PrintToString(rig_.Status());
  EXPECT_FALSE(f.Timer1->Enabled());
  EXPECT_TRUE(f.FxReceiveFax1->EngineRecord().FaxRecord->InSession);
}

// On the direct path ("Direct to COM n") End closes the port that Begin
// opened, as it does on a modem line, so that a modem line chosen next
// opens and waits for a call.
TEST_F(CaptureStatesTest, EndClosesTheDirectPortBeginOpened) {
  rig_.StartSimulator(NoCaller());
  TForm1& f = rig_.StartProgram();
  f.FxComPort1->SetTapiMode(platform::tmOff);
  f.FxComPort1->SetDeviceName(rig_.ModemLink());
  rig_.ClickBegin();
  ASSERT_TRUE(rig_.WaitForStatus("Waiting For Fax.", milliseconds(60000))) << rig_.SimulatorLog();
  ASSERT_TRUE(f.FxComPort1->Open());
  rig_.ClickEnd();
  ASSERT_TRUE(rig_.WaitUntil([&] { return rig_.Count(Step::SessionFinished) == 1; }, milliseconds(60000)));
  EXPECT_TRUE(rig_.WaitUntil([&] { return !f.FxComPort1->Open(); }, milliseconds(5000))) << "the port stays open";

  f.FxComPort1->SetTapiMode(platform::tmAuto);
  f.FxComPort1->SetDeviceName("");
  rig_.ClickBegin();
  EXPECT_TRUE(rig_.WaitForStatus("Waiting For Fax.", milliseconds(60000)))
      << ::testing::PrintToString(rig_.Status()) << rig_.SimulatorLog();
  EXPECT_TRUE(f.FxComPort1->Open());
  EXPECT_FALSE(f.Timer1->Enabled());
}

// A modem line whose device does not answer the set-up (a regular file in
// place of a modem): a start that fails is tried again once a second, as
// an unavailable line is, never at once; the Messages box says the modem
// does not answer; the window keeps serving its events between tries; End
// stays usable and stops the tries.
TEST_F(CaptureStatesTest, AModemThatDoesNotAnswerIsTriedEverySecondUntilEnd) {
  const std::string device = rig_.DataPath("not-a-modem");
  std::ofstream(device).put('\n');
  std::ofstream(platform::ConfigFolder() + "/modems.conf") << "Silent modem = " << device << "\n";
  rig_.modem_line = "Silent modem";
  TForm1& f = rig_.StartProgram();
  auto starts_noted = std::make_shared<std::vector<Clock::time_point>>();
  std::vector<Clock::time_point>& starts = *starts_noted;
  auto opened = f.FxTapiDevice1->OnTapiPortOpen;
  f.FxTapiDevice1->OnTapiPortOpen = [starts_noted, opened](platform::TComponent* sender) {
    starts_noted->push_back(Clock::now());
    opened(sender);
  };
  // The window's own pulse: the longest pause between two of its ticks.
  platform::TTimer pulse(nullptr);
  pulse.SetInterval(50);
  Clock::time_point last_pulse = Clock::now();
  Clock::duration longest = Clock::duration::zero();
  pulse.OnTimer = [&](platform::TTimer*) {
    const Clock::time_point now = Clock::now();
    longest = std::max(longest, now - last_pulse);
    last_pulse = now;
  };
  pulse.SetEnabled(true);

  rig_.ClickBegin();
  ASSERT_TRUE(rig_.WaitUntil([&] { return starts.size() >= 4; }, milliseconds(60000))) << starts.size();
  for (std::size_t i = 1; i < starts.size(); ++i)
    EXPECT_GE(starts[i] - starts[i - 1], milliseconds(900)) << "start " << i << " came at once";
  std::printf("longest pause of the window: %lld ms over %zu starts\n",
              static_cast<long long>(std::chrono::duration_cast<milliseconds>(longest).count()), starts.size());
  // Each try may hold the window for the set-up's own pauses, never longer
  // than the modem's reply time-out (10 s).
  EXPECT_LT(longest, milliseconds(10000)) << "the window stood still";
  ASSERT_TRUE(rig_.WaitUntil([&] { return rig_.Status().at(1) == "Modem does not answer." && f.BitBtnEndFax->Enabled(); },
                             milliseconds(10000)))
      << ::testing::PrintToString(rig_.Status()) << " End enabled " << f.BitBtnEndFax->Enabled();
  EXPECT_TRUE(dialogs_.shown.empty());

  rig_.ClickEnd();
  const std::size_t then = starts.size();
  EXPECT_FALSE(rig_.WaitUntil([&] { return starts.size() > then || f.Timer1->Enabled(); }, milliseconds(3000)))
      << "tried again after End";
  EXPECT_EQ(rig_.Status(), (std::vector<std::string>{"Configured.", "Not Ready.", "Idle."}));
  EXPECT_FALSE(f.FxComPort1->Open());
  ExpectReadyButtons(f);
}

// A record may name a fax whose file is gone (an operator deleted a mailed
// fax): a new fax of that day never takes a name any of the three record
// files holds, whatever its case, and the records stay as they were.
TEST_F(CaptureStatesTest, ANewFaxNeverTakesANameARecordHolds) {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char mmdd[32];
  std::snprintf(mmdd, sizeof mmdd, "%02d%02d", tm.tm_mon + 1, tm.tm_mday);
  const auto name = [&](int n, const char* ext = "APF") {
    char text[64];
    std::snprintf(text, sizeof text, "faxes/%s%04d.%s", mmdd, n, ext);
    return std::string(text);
  };
  rig_.SeedQueue({{name(1), "+1 555 0101"}});  // in "vIn.zdb" and "sque.zdb"
  {
    TForm1& f = rig_.StartProgram();
    WriteApfFile(rig_.DataPath(name(2)), "+1 555 0102");
    WriteApfFile(rig_.DataPath(name(3, "apf")), "+1 555 0103");
    f.LogSentFax(name(2));          // in "vOut.zdb" only
    f.LogSentFax(name(3, "apf"));   // the same key as ...0003.APF
    rig_.StopProgram();
  }
  for (int n = 1; n <= 3; ++n) std::filesystem::remove(rig_.DataPath(n == 3 ? name(3, "apf") : name(n)));
  const std::vector<Record> in = rig_.Records("vIn.zdb"), queue = rig_.Records("sque.zdb"),
                            out = rig_.Records("vOut.zdb");
  ASSERT_EQ(out.size(), 2u);

  TForm1& f = rig_.StartProgram();
  EXPECT_EQ(fax::FaxFileNameByDateAt(f.FxReceiveFax1->EngineRecord(), now).str(), name(4));
  // A fax logged now takes its name too.
  WriteApfFile(rig_.DataPath(name(4)), "+1 555 0104");
  f.LogReceivedFax(name(4));
  std::filesystem::remove(rig_.DataPath(name(4)));
  EXPECT_EQ(fax::FaxFileNameByDateAt(f.FxReceiveFax1->EngineRecord(), now).str(), name(5));
  rig_.StopProgram();
  std::vector<Record> in_after = rig_.Records("vIn.zdb"), queue_after = rig_.Records("sque.zdb");
  ASSERT_EQ(in_after.size(), 2u);
  ASSERT_EQ(queue_after.size(), 2u);
  EXPECT_EQ(in_after[0], in[0]);
  EXPECT_EQ(queue_after[0], queue[0]);
  EXPECT_EQ(rig_.Records("vOut.zdb"), out);
}

// Work put off while the engine or the record store was busy runs action
// by action: the first one throwing (here the finish event's, put off
// while a fax was logged) goes to the recovery like any exception, and the
// recovery put off after it still runs. Recovery is not stopped for good:
// a later exception recovers again.
TEST_F(CaptureStatesTest, AnActionPutOffThatThrowsDropsNoOtherAndRecoveryGoesOn) {
  rig_.StartSmtpServer();
  rig_.StartSimulator(NoCaller());
  rig_.modem_line = "Unplugged modem";  // capture begun, no session
  TForm1& f = rig_.StartProgram();
  rig_.ClickBegin();
  struct Plan {
    bool finish = false, raise = false, throw_at_finish = false;
  };
  auto plan = std::make_shared<Plan>();
  bool& finish = plan->finish;
  bool& raise = plan->raise;
  bool& throw_at_finish = plan->throw_at_finish;
  rig_.on_step = [plan, &f](Step step) {
    // Inside the engine's log event: what comes now waits until it is over.
    if (step == Step::FaxLogged && plan->finish) {
      plan->finish = false;
      f.FxReceiveFax1FaxFinish(f.FxReceiveFax1, 0);
    }
    if (step == Step::FaxLogged && plan->raise) {
      plan->raise = false;
      f.AppException(nullptr, std::make_exception_ptr(std::runtime_error("a record could not be written")));
    }
    if (step == Step::SessionFinished && plan->throw_at_finish) {
      plan->throw_at_finish = false;
      throw std::runtime_error("a handler failed");
    }
  };
  // A fax as the engine reports it: its file, then the log event.
  const auto log_fax = [&](const std::string& file) {
    WriteApfFile(rig_.DataPath(file), "+1 555 0101");
    f.FxReceiveFax1->SetFaxFile(file);
    f.FxReceiveFax1->OnFaxLog(f.FxReceiveFax1, fax::lfaxReceiveOK);
  };

  finish = raise = throw_at_finish = true;
  log_fax("faxes/01020001.APF");
  ASSERT_TRUE(rig_.WaitUntil([&] { return rig_.MailCount() == 1 && !f.ForwardingRunActive(); }, milliseconds(60000)))
      << "the recovery did not run: mails " << rig_.MailCount();
  EXPECT_FALSE(throw_at_finish);

  // Later, an exception while capture waits for a call recovers again: the
  // session is cancelled and the queue forwarded.
  f.cbModem->SetText(kSimulatorLine);
  ASSERT_TRUE(rig_.WaitForStatus("Waiting For Fax.", milliseconds(60000))) << rig_.SimulatorLog();
  raise = true;
  log_fax("faxes/01020002.APF");
  EXPECT_TRUE(rig_.WaitUntil([&] { return rig_.MailCount() == 2 && !f.ForwardingRunActive(); }, milliseconds(60000)))
      << "recovery stopped: mails " << rig_.MailCount();
  EXPECT_EQ(rig_.Records("vOut.zdb").size(), 2u);
}

}  // namespace
}  // namespace zylo::cycle_test
