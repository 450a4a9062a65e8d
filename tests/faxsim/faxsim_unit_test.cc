// The simulator's pieces that need no real-time call: test pages through
// TIFF, result lines, the command line, and the ports it creates.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tests/faxsim/test_programs.h"
#include "tools/faxsim/fax_pages.h"
#include "tools/faxsim/faxsim_launcher.h"

namespace {

using faxsim::Bitmap;
using faxsim::Resolution;
using faxsim_test::ScratchDir;

// Six rounds, two resolutions by three widths, write to the same doc.tif, so the page count check
// would also catch a writer that adds to the old file instead of replacing it.
TEST(FaxPages, MultiPageTiffReadsBackExactly) {
  ScratchDir dir;
  for (const auto res : {Resolution::kStandard, Resolution::kFine}) {
    for (const int width : {1728, 2048, 2432}) {
      const std::vector<Bitmap> pages = {faxsim::MakeTestPage(1, width, res),
                                         faxsim::MakeTestPage(2, width, res),
                                         faxsim::MakeTestPage(3, width, res)};
      EXPECT_EQ(pages[0].height, res == Resolution::kFine ? 2286 : 1143);
      // If neighbouring pages were alike, a reader that swapped or repeated them could still pass
      // the comparison at the end.
      EXPECT_NE(pages[0], pages[1]);
      EXPECT_NE(pages[1], pages[2]);
      EXPECT_EQ(pages[1], faxsim::MakeTestPage(2, width, res)) << "pages are deterministic";
      std::string error;
      ASSERT_TRUE(faxsim::WriteTiff(dir.File("doc.tif"), pages, res, &error)) << error;
      std::vector<Bitmap> back;
      ASSERT_TRUE(faxsim::ReadTiff(dir.File("doc.tif"), &back, &error)) << error;
      // Must stop the test on a mismatch, because the loop below indexes back with the positions
      // of pages.
      ASSERT_EQ(back.size(), pages.size());
      for (size_t i = 0; i < pages.size(); ++i) EXPECT_EQ(faxsim::DescribeDifference(pages[i], back[i]), "");
    }
  }
}

TEST(FaxPages, ReadErrorsAreReported) {
  ScratchDir dir;
  std::vector<Bitmap> pages;
  std::string error;
  EXPECT_FALSE(faxsim::ReadTiff(dir.File("missing.tif"), &pages, &error));
  EXPECT_NE(error, "");
  // A readable file with the wrong content: the .tif name must not be enough to get PBM data
  // accepted.
  ASSERT_TRUE(faxsim_test::WritePbm(dir.File("not.tif"), faxsim::MakeTestPage(1, 1728, Resolution::kStandard)));
  EXPECT_FALSE(faxsim::ReadTiff(dir.File("not.tif"), &pages, &error));
}

TEST(ResultLine, ParsesFieldsAndRejectsOtherLines) {
  faxsim::CallResult r;
  // The numbers all differ, so a value stored in the wrong field shows up. The spaces inside the
  // quoted remote catch a parser that splits at every space.
  ASSERT_TRUE(faxsim::ParseResultLine(
      "faxsim-result call=2 ok=1 pages=3 rate=7200 status=0 remote=\"+49 30 123\" reason=\"OK\"", &r));
  EXPECT_EQ(r.call, 2);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.pages, 3);
  EXPECT_EQ(r.rate, 7200);
  EXPECT_EQ(r.remote, "+49 30 123");
  EXPECT_EQ(r.reason, "OK");
  // Parses into the same r, so ok has to be set back to false and remote emptied; values left over
  // from the first line would fail here.
  ASSERT_TRUE(faxsim::ParseResultLine(
      "faxsim-result call=1 ok=0 pages=0 rate=0 status=-1 remote=\"\" reason=\"no answer\"", &r));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.remote, "");
  EXPECT_EQ(r.reason, "no answer");
  // Two lines of other kinds, then a call that is not a number, then a quoted remote that is never
  // closed.
  for (const char* bad : {"faxsim-ready answer=/dev/pts/1 call=", "faxsim-done calls=1 ok=1",
                          "faxsim-result call=x ok=1 pages=1 rate=1 status=0 remote=\"\" reason=\"\"",
                          "faxsim-result call=1 ok=1 pages=1 rate=9600 status=0 remote=\"cut"})
    EXPECT_FALSE(faxsim::ParseResultLine(bad, &r)) << bad;
}

TEST(Simulator, RejectsBadOptions) {
  // The offending option and its value come last in each case, because the failure message takes
  // the option's name from the second-last argument. The ident has 21 characters, one more than a
  // T.30 identification holds.
  const struct {
    std::vector<std::string> args;
  } cases[] = {
      {{"--send", "--max-rate", "14400"}}, {{"--send", "--width", "1000"}},
      {{"--send", "--resolution", "superfine"}}, {{"--send", "--pages", "0"}},
      {{"--noise", "loud"}}, {{"--delay", "-5"}}, {{"--bogus", "1"}},
      {{"--send", "--call-link", "/tmp/x"}}, {{"--send", "--ident", "012345678901234567890"}},
  };
  ScratchDir dir;
  for (const auto& c : cases) {
    std::vector<std::string> argv = {FAXSIM_PROGRAM};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    faxsim_test::Program simulator(argv, dir.File("out.log"));
    // Exit code 2 sets a refusal apart from a simulator that accepts the options and keeps
    // running, which Wait kills and reports as -1, and from a failed exec, which gives 127.
    EXPECT_EQ(simulator.Wait(5000), 2) << c.args[c.args.size() - 2];
  }
}

TEST(Simulator, PlacesLinksToItsPortsAndRemovesThemOnStop) {
  ScratchDir dir;
  faxsim::Launcher sim;
  faxsim::LaunchOptions options;
  options.send = false;
  options.answer_link = dir.File("answer");
  options.call_link = dir.File("call");
  std::string error;
  ASSERT_TRUE(sim.Start(options, &error)) << error;
  EXPECT_EQ(std::filesystem::read_symlink(options.answer_link), sim.answer_pty());
  EXPECT_EQ(std::filesystem::read_symlink(options.call_link), sim.call_pty());
  faxsim_test::ModemPort port(options.answer_link);
  port.Send("ATI3\r");
  EXPECT_TRUE(port.WaitFor("OK", 2000)) << port.received();
  EXPECT_EQ(sim.Stop(), 0);
  // symlink_status looks at the link itself. A plain exists() follows it, and would call a
  // leftover link to a vanished pty absent.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(options.answer_link)));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(options.call_link)));
  // A plain file in the way of a link is an error, and is left alone.
  { std::ofstream(options.answer_link) << "keep"; }
  // Uses the options of the successful start again, so the plain file now at answer_link is what
  // has to make the difference.
  EXPECT_FALSE(sim.Start(options, &error));
  EXPECT_TRUE(std::filesystem::is_regular_file(options.answer_link));
}

}  // namespace
