// The capture cycle's states without a call: a fax line that cannot be
// opened, and End Fax Capture while capture waits for a call. The line is
// the fax line simulator's answering modem, with no caller.
#include <string>
#include <vector>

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

}  // namespace
}  // namespace zylo::cycle_test
