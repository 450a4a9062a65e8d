// Real-time calls from the built-in sender to efax with its options varied:
// top rate and page width, white noise, several calls in one run.
#include <gtest/gtest.h>

#include "tests/faxsim/test_programs.h"
#include "tools/faxsim/fax_pages.h"
#include "tools/faxsim/faxsim_launcher.h"

namespace {

using faxsim::Bitmap;
using faxsim::Resolution;
using faxsim_test::ScratchDir;
using faxsim_test::Program;
using faxsim_test::Tail;

// Receives one call with efax (all page widths accepted) into PREFIX.001 and
// checks the result line and the stored page against what was sent.
void ReceiveOneCall(faxsim::Launcher& sim, const ScratchDir& dir, const std::string& prefix,
                    const Bitmap& sent, int expected_rate) {
  const std::string log = dir.File(prefix + ".log");
  Program rx({"efax", "-d", sim.answer_pty(), "-o1", "-w", "-iS0=1", "-c", "1,5,2,2,0,0,0,0",
              "-r", dir.File(prefix), "-v", "ewinchmr"},
             log);
  faxsim::CallResult result;
  std::string error;
  ASSERT_TRUE(sim.NextResult(&result, 120000, &error)) << error << Tail(log);
  EXPECT_TRUE(result.ok) << result.line << Tail(log);
  EXPECT_EQ(result.pages, 1);
  EXPECT_EQ(result.rate, expected_rate) << result.line;
  EXPECT_EQ(rx.Wait(30000), 0) << Tail(log);
  std::vector<Bitmap> got;
  ASSERT_TRUE(faxsim::ReadTiff(dir.File(prefix + ".001"), &got, &error)) << error << Tail(log);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(faxsim::DescribeDifference(sent, got[0]), "");
}

struct RateCase {
  int max_rate;
  int width;
};

class SenderRate : public testing::TestWithParam<RateCase> {};

TEST_P(SenderRate, StartsAtTheTopRateGiven) {
  ScratchDir dir;
  faxsim::Launcher sim;
  faxsim::LaunchOptions options;
  options.resolution = "standard";
  options.max_rate = GetParam().max_rate;
  options.width = GetParam().width;
  options.log_path = dir.File("faxsim.log");
  std::string error;
  ASSERT_TRUE(sim.Start(options, &error)) << error;
  ReceiveOneCall(sim, dir, "rx", faxsim::MakeTestPage(1, GetParam().width, Resolution::kStandard),
                 GetParam().max_rate);
}

INSTANTIATE_TEST_SUITE_P(Rates, SenderRate,
                         testing::Values(RateCase{7200, 2048}, RateCase{4800, 1728}),
                         [](const auto& c) { return "max" + std::to_string(c.param.max_rate); });

TEST(SenderCalls, TwoCallsInOneRunThroughWhiteNoise) {
  ScratchDir dir;
  faxsim::Launcher sim;
  faxsim::LaunchOptions options;
  options.resolution = "standard";
  options.calls = 2;
  options.gap_ms = 1000;
  options.noise_dbm0 = -50.0;
  options.log_path = dir.File("faxsim.log");
  std::string error;
  ASSERT_TRUE(sim.Start(options, &error)) << error;
  const Bitmap page = faxsim::MakeTestPage(1, 1728, Resolution::kStandard);
  // efax takes one call per run: the second call waits until a new efax
  // holds the port again.
  ReceiveOneCall(sim, dir, "call1", page, 9600);
  ReceiveOneCall(sim, dir, "call2", page, 9600);
}

}  // namespace
