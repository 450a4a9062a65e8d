// Real-time calls through the simulator with efax, an unrelated fax program,
// on the answering side: the pages efax stores must equal the pages sent.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "tests/faxsim/test_programs.h"
#include "tools/faxsim/fax_pages.h"
#include "tools/faxsim/faxsim_launcher.h"

namespace {

using faxsim::Bitmap;
using faxsim::Resolution;
using faxsim_test::ScratchDir;
using faxsim_test::Program;
using faxsim_test::Tail;

// efax as the receiver: Class 1, auto-answer on the first ring, pages
// stored as PREFIX.001, PREFIX.002, ...
std::vector<std::string> EfaxReceiver(const std::string& device, const ScratchDir& dir) {
  return {"efax", "-d", device, "-o1", "-w", "-iS0=1", "-r", dir.File("rx"), "-v", "ewinchmr"};
}

std::string PageFile(const ScratchDir& dir, int page) {
  std::string n = std::to_string(page);
  return dir.File("rx." + std::string(3 - std::min<size_t>(3, n.size()), '0') + n);
}

// efax as a sender puts a band of header rows above each page; given an
// empty header the band is blank. Removes it, checking that it is blank.
constexpr int kEfaxHeaderRows = 20;
void StripBlankHeader(Bitmap* page) {
  const size_t band = static_cast<size_t>(kEfaxHeaderRows) * page->stride();
  ASSERT_GE(page->bits.size(), band);
  for (size_t i = 0; i < band; ++i) ASSERT_EQ(page->bits[i], 0) << "header band is not blank";
  page->bits.erase(page->bits.begin(), page->bits.begin() + static_cast<long>(band));
  page->height -= kEfaxHeaderRows;
}

void ExpectReceivedPages(const ScratchDir& dir, const std::vector<Bitmap>& sent, bool efax_header) {
  for (size_t i = 0; i < sent.size(); ++i) {
    std::vector<Bitmap> got;
    std::string error;
    ASSERT_TRUE(faxsim::ReadTiff(PageFile(dir, static_cast<int>(i) + 1), &got, &error))
        << error << Tail(dir.File("efax-rx.log"));
    ASSERT_EQ(got.size(), 1u);
    if (efax_header) StripBlankHeader(&got[0]);
    EXPECT_EQ(faxsim::DescribeDifference(sent[i], got[0]), "") << "page " << i + 1;
  }
  EXPECT_FALSE(std::filesystem::exists(PageFile(dir, static_cast<int>(sent.size()) + 1)))
      << "more pages than were sent";
}

TEST(EfaxCalls, EfaxSendsOnePageToEfax) {
  ScratchDir dir;
  const std::vector<Bitmap> pages = {faxsim::MakeTestPage(1, 1728, Resolution::kFine)};
  std::string error;
  // efax sends a PBM at fine resolution. (From a libtiff-written G3 TIFF it
  // sends rows of junk below the image, so the page goes as PBM.)
  ASSERT_TRUE(faxsim_test::WritePbm(dir.File("page.pbm"), pages[0]));

  faxsim::Launcher sim;
  faxsim::LaunchOptions options;
  options.send = false;
  options.log_path = dir.File("faxsim.log");
  ASSERT_TRUE(sim.Start(options, &error)) << error;

  Program rx(EfaxReceiver(sim.answer_pty(), dir), dir.File("efax-rx.log"));
  usleep(1500 * 1000);  // let the receiver set its modem up before the call
  // An empty header (-h ""): efax still sends its header band, but blank.
  Program tx({"efax", "-d", sim.call_pty(), "-o1", "-h", "", "-l", "+1 555 0199", "-v", "ewinchmr",
              "-t", "1", dir.File("page.pbm")},
             dir.File("efax-tx.log"));
  EXPECT_EQ(tx.Wait(120000), 0) << Tail(dir.File("efax-tx.log"));
  EXPECT_EQ(rx.Wait(30000), 0) << Tail(dir.File("efax-rx.log"));
  ExpectReceivedPages(dir, pages, true);
  EXPECT_EQ(sim.Stop(), 0) << Tail(dir.File("faxsim.log"));
}

TEST(EfaxCalls, BuiltInSenderSendsTwoFinePagesToEfax) {
  ScratchDir dir;
  faxsim::Launcher sim;
  faxsim::LaunchOptions options;
  options.pages = 2;
  options.resolution = "fine";
  options.ident = "+49 30 1234567";
  options.log_path = dir.File("faxsim.log");
  std::string error;
  ASSERT_TRUE(sim.Start(options, &error)) << error;

  Program rx(EfaxReceiver(sim.answer_pty(), dir), dir.File("efax-rx.log"));
  faxsim::CallResult result;
  ASSERT_TRUE(sim.NextResult(&result, 180000, &error)) << error << Tail(dir.File("efax-rx.log"));
  EXPECT_TRUE(result.ok) << result.line;
  EXPECT_EQ(result.call, 1);
  EXPECT_EQ(result.pages, 2);
  EXPECT_EQ(result.rate, 9600);
  EXPECT_EQ(rx.Wait(30000), 0) << Tail(dir.File("efax-rx.log"));
  ExpectReceivedPages(dir, {faxsim::MakeTestPage(1, 1728, Resolution::kFine),
                            faxsim::MakeTestPage(2, 1728, Resolution::kFine)},
                      false);
  // efax logs the identifier it was sent.
  EXPECT_NE(Tail(dir.File("efax-rx.log"), 1000).find("+49 30 1234567"), std::string::npos);
  EXPECT_EQ(sim.Stop(), 0) << Tail(dir.File("faxsim.log"));
}

}  // namespace
