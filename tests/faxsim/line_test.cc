// Real-time behaviour of the simulated line, seen from the modem ports:
// ringing with caller information, answering, hang-up by closing the port,
// and the built-in sender's report when nobody answers.
#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/faxsim/test_programs.h"
#include "tools/faxsim/faxsim_launcher.h"

namespace {

using faxsim_test::ModemPort;
using faxsim_test::NowMs;
using faxsim_test::ScratchDir;
using faxsim_test::Tail;

TEST(Line, RingsWithCallerIdAndClosingThePortHangsUpTheFarEnd) {
  ScratchDir dir;
  faxsim::Launcher sim;
  faxsim::LaunchOptions options;
  options.send = false;
  options.caller_number = "4930555";
  options.log_path = dir.File("faxsim.log");
  options.verbose = true;
  std::string error;
  ASSERT_TRUE(sim.Start(options, &error)) << error;

  ModemPort answer(sim.answer_pty());
  ModemPort call(sim.call_pty());
  ASSERT_TRUE(answer.is_open() && call.is_open());
  answer.Send("ATE0+VCID=1+FCLASS=1\r");
  call.Send("ATE0+FCLASS=1\r");
  ASSERT_TRUE(answer.WaitFor("OK", 2000)) << answer.received();
  ASSERT_TRUE(call.WaitFor("OK", 2000)) << call.received();

  call.Send("ATD5551234\r");
  // The caller information comes before the first RING.
  EXPECT_TRUE(answer.WaitFor("NMBR=4930555", 2000)) << answer.received();
  ASSERT_TRUE(answer.WaitFor("RING", 2000)) << answer.received();
  const long first = NowMs();
  ASSERT_TRUE(answer.WaitFor("RING", 8000)) << answer.received();
  EXPECT_NEAR(NowMs() - first, 6000, 300) << "ring cadence";

  answer.Send("ATA\r");
  ASSERT_TRUE(answer.WaitFor("CONNECT", 6000)) << answer.received() << Tail(dir.File("faxsim.log"));
  // DTR drop: the answering program lets go of its port mid-call.
  answer.Close();
  EXPECT_TRUE(call.WaitFor("NO CARRIER", 5000)) << call.received() << Tail(dir.File("faxsim.log"));
  // The line clears after the line delay and a grace time; until then a new
  // call finds it busy.
  usleep(600 * 1000);

  // The port works again for the next program, with the modem's defaults
  // back (echo on again after ATE0 was given by the last holder).
  ModemPort again(sim.answer_pty());
  again.Send("AT\r");
  EXPECT_TRUE(again.WaitFor("AT\r\r\nOK", 2000)) << again.received();
  // And the line is free for the next call.
  call.Send("ATD1\r");
  EXPECT_TRUE(again.WaitFor("RING", 2000)) << again.received();
}

TEST(Line, BuiltInSenderReportsNoAnswer) {
  ScratchDir dir;
  faxsim::Launcher sim;
  faxsim::LaunchOptions options;
  options.max_rings = 1;
  options.settle_ms = 0;
  options.log_path = dir.File("faxsim.log");
  std::string error;
  ASSERT_TRUE(sim.Start(options, &error)) << error;

  // A program holds the port but never answers (auto-answer is off).
  ModemPort answer(sim.answer_pty());
  faxsim::CallResult result;
  ASSERT_TRUE(sim.NextResult(&result, 20000, &error)) << error;
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.pages, 0);
  EXPECT_EQ(result.reason, "no answer") << result.line;
  EXPECT_TRUE(answer.WaitFor("RING", 100)) << answer.received();
}

}  // namespace
