// Real-time fax calls through the fax line simulator into faxrecv (the
// receive-fax component on the simulator's answering modem), from the
// simulator's own T.30 sender and from efax. The received APF pages are
// decoded with libtiff and compared with the images that were sent.
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/fax/apf_pages.h"
#include "tests/faxsim/test_programs.h"
#include "tools/faxsim/fax_pages.h"
#include "tools/faxsim/faxsim_launcher.h"

namespace {

using faxsim::Bitmap;
using faxsim::Resolution;
using faxsim_test::ScratchDir;
using faxsim_test::Program;
using faxsim_test::Tail;
using faxtest::ApfFile;
using faxtest::DecodePage;
using faxtest::ReadApf;
using faxtest::ReceivedFiles;

std::string FaxrecvProgram() { return FAXRECV_PROGRAM; }

// Waits until faxrecv's log shows it waiting for a call (its periodic
// status line with progress 20), at most `timeout_ms`.
bool WaitUntilWaitingForCall(const std::string& log, int timeout_ms) {
  const long deadline = faxsim_test::NowMs() + timeout_ms;
  while (faxsim_test::NowMs() < deadline) {
    if (faxtest::ReadFile(log).find("progress=20 ") != std::string::npos) return true;
    usleep(50 * 1000);
  }
  return false;
}

struct CallRun {
  int pages;
  int rate;
  Resolution resolution;
  int calls;
};

void ExpectFileHolds(const ScratchDir& dir, const std::string& file, const std::vector<Bitmap>& sent,
                     const std::string& ident, bool fine, int header_rows) {
  ApfFile apf;
  ASSERT_TRUE(ReadApf(dir.File(file), &apf)) << file;
  EXPECT_EQ(apf.remote_id, ident);
  ASSERT_EQ(apf.pages.size(), sent.size());
  for (std::size_t i = 0; i < sent.size(); ++i) {
    SCOPED_TRACE("page " + std::to_string(i + 1));
    EXPECT_EQ(apf.pages[i].flags, fine ? 1 : 0);
    Bitmap got;
    ASSERT_TRUE(DecodePage(apf.pages[i].data, sent[i].width, sent[i].height + header_rows,
                           dir.File("decode.tif"), &got));
    if (header_rows > 0) {
      const std::size_t band = static_cast<std::size_t>(header_rows) * got.stride();
      got.bits.erase(got.bits.begin(), got.bits.begin() + static_cast<long>(band));
      got.height -= header_rows;
    }
    EXPECT_EQ(faxsim::DescribeDifference(sent[i], got), "");
  }
}

class FaxsimReceiveTest : public ::testing::TestWithParam<CallRun> {};

// The simulator's T.30 sender calls; faxrecv receives every call of one
// session, and each file decodes to the pages sent.
TEST_P(FaxsimReceiveTest, BuiltInSenderToFaxrecv) {
  const CallRun run = GetParam();
  ScratchDir dir;
  faxsim::Launcher sim;
  faxsim::LaunchOptions o;
  o.pages = run.pages;
  o.max_rate = run.rate;
  o.resolution = run.resolution == Resolution::kFine ? "fine" : "standard";
  o.calls = run.calls;
  o.ident = "+49 30 1234567";
  // faxrecv prepares the modem before it waits for rings; the sender rings
  // again and again (up to max_rings), so a ring that comes before faxrecv
  // is ready is simply not answered and a later one is.
  o.settle_ms = 2500;
  o.log_path = dir.File("faxsim.log");
  std::string error;
  ASSERT_TRUE(sim.Start(o, &error)) << error;
  Program rx({FaxrecvProgram(), sim.answer_pty(), "--calls", std::to_string(run.calls),
                          "--dir", dir.path()},
                         dir.File("faxrecv.log"));
  for (int call = 1; call <= run.calls; ++call) {
    faxsim::CallResult r;
    ASSERT_TRUE(sim.NextResult(&r, 240000, &error)) << error << Tail(dir.File("faxrecv.log"));
    EXPECT_TRUE(r.ok) << r.line << Tail(dir.File("faxrecv.log"));
    EXPECT_EQ(r.pages, run.pages);
    EXPECT_EQ(r.rate, run.rate);
    EXPECT_EQ(r.remote.substr(0, r.remote.find_last_not_of(' ') + 1), "Zylo");  // CSI pads to 20
  }
  EXPECT_EQ(rx.Wait(60000), 0) << Tail(dir.File("faxrecv.log"));
  sim.Stop();

  const auto files = ReceivedFiles(dir.File("faxrecv.log"));
  ASSERT_EQ(static_cast<int>(files.size()), run.calls) << Tail(dir.File("faxrecv.log"));
  std::vector<Bitmap> sent;
  for (int p = 1; p <= run.pages; ++p) sent.push_back(faxsim::MakeTestPage(p, 1728, run.resolution));
  for (const auto& file : files) {
    SCOPED_TRACE(file);
    ExpectFileHolds(dir, file, sent, "+49 30 1234567", run.resolution == Resolution::kFine, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Calls, FaxsimReceiveTest,
                         ::testing::Values(CallRun{1, 9600, Resolution::kFine, 2},
                                           CallRun{3, 9600, Resolution::kStandard, 1},
                                           CallRun{1, 4800, Resolution::kFine, 1},
                                           CallRun{3, 4800, Resolution::kStandard, 1}));

// efax, an unrelated fax program, as the sender on the simulator's calling
// modem. efax puts a band of blank header rows above the page.
TEST(FaxsimReceive, EfaxToFaxrecv) {
  constexpr int kEfaxHeaderRows = 20;
  ScratchDir dir;
  const Bitmap page = faxsim::MakeTestPage(1, 1728, Resolution::kFine);
  ASSERT_TRUE(faxsim_test::WritePbm(dir.File("page.pbm"), page));
  faxsim::Launcher sim;
  faxsim::LaunchOptions o;
  o.send = false;
  o.log_path = dir.File("faxsim.log");
  std::string error;
  ASSERT_TRUE(sim.Start(o, &error)) << error;
  Program rx({FaxrecvProgram(), sim.answer_pty(), "--dir", dir.path()},
                         dir.File("faxrecv.log"));
  ASSERT_TRUE(WaitUntilWaitingForCall(dir.File("faxrecv.log"), 60000)) << Tail(dir.File("faxrecv.log"));
  Program tx({"efax", "-d", sim.call_pty(), "-o1", "-h", "", "-l", "+1 555 0199", "-v",
                          "ewinchmr", "-t", "1", dir.File("page.pbm")},
                         dir.File("efax-tx.log"));
  EXPECT_EQ(tx.Wait(180000), 0) << Tail(dir.File("efax-tx.log"));
  EXPECT_EQ(rx.Wait(60000), 0) << Tail(dir.File("faxrecv.log"));
  sim.Stop();
  const auto files = ReceivedFiles(dir.File("faxrecv.log"));
  ASSERT_EQ(files.size(), 1u) << Tail(dir.File("faxrecv.log"));
  ExpectFileHolds(dir, files[0], {page}, "+1 555 0199", true, kEfaxHeaderRows);
}

}  // namespace
