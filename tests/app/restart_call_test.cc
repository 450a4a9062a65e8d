// The program restarted with faxes left in its send queue takes the next
// call: the first Begin Fax Capture mails the queue, capture is armed once
// that run is over, and a call of several pages from the fax line
// simulator's sender is stored, logged and mailed in a run of its own, in
// real time. Run repeatedly under the sanitizers, it is the road on which a
// restarted program has to stay up through a whole call.
#include <filesystem>
#include <string>
#include <vector>

#include "tests/app/cycle_rig.h"

namespace zylo::cycle_test {
namespace {

namespace fs = std::filesystem;

constexpr milliseconds kCall{240000};  // patience for one call and its run

std::string Basename(const std::string& file) { return fs::path(file).filename().string(); }

using RestartCallTest = CycleTest;

TEST_F(RestartCallTest, TheQueueIsMailedFirstThenTheNextCallIsStoredAndMailed) {
  rig_.StartSmtpServer();
  const std::vector<std::string> kept = rig_.SeedQueue({{"faxes/12310001.APF", "EARLIER SENDER"}});
  faxsim::LaunchOptions o;
  o.pages = 3;
  o.ident = "+1 555 0100";
  faxsim::Launcher& sim = rig_.StartSimulator(o);
  TForm1& f = rig_.StartProgram();
  ASSERT_EQ(f.FilesToSend, kept);
  rig_.WatchFaxLog();

  rig_.ClickBegin();
  ASSERT_TRUE(rig_.WaitUntil([&] { return rig_.MailCount() == 1 && !f.ForwardingRunActive(); }, kCall))
      << rig_.SimulatorLog();
  EXPECT_EQ(rig_.ReadMail(1).file_names, (std::vector<std::string>{Basename(kept[0])}));

  // Capture is armed after the run; the simulator calls once the line is open.
  ASSERT_TRUE(rig_.WaitUntil([&] { return rig_.MailCount() == 2 && !f.ForwardingRunActive(); }, kCall))
      << rig_.SimulatorLog();
  faxsim::CallResult call;
  std::string error;
  ASSERT_TRUE(sim.NextResult(&call, 60000, &error)) << error;
  EXPECT_TRUE(call.ok) << call.line;
  EXPECT_EQ(call.pages, 3);

  const std::vector<Record> incoming = rig_.Records("vIn.zdb");
  ASSERT_EQ(incoming.size(), 2u);
  const std::string received = incoming[0].key == kept[0] ? incoming[1].key : incoming[0].key;
  const std::vector<faxsim::Bitmap> sent = SentPages(rig_.SentDocument());
  const std::vector<faxsim::Bitmap> got = DecodeApfPages(rig_.DataPath(received), sent.at(0).width);
  ASSERT_EQ(got.size(), sent.size());
  for (std::size_t i = 0; i < sent.size(); ++i)
    EXPECT_EQ(faxsim::DescribeDifference(sent[i], got[i]), "") << "page " << i + 1;

  const Mail m = rig_.ReadMail(2);
  EXPECT_EQ(m.file_names, (std::vector<std::string>{Basename(received)}));
  ASSERT_EQ(m.attachments.size(), 1u);
  EXPECT_EQ(m.attachments[0], ReadFile(rig_.DataPath(received)));
  EXPECT_EQ(m.TextLines().at(0), "{FaxSender}=+1 555 0100");
  const std::vector<Record> out = rig_.Records("vOut.zdb");
  ASSERT_EQ(out.size(), 2u);
  for (const Record& r : out) EXPECT_EQ(OutgoingFields(r).at(3), "S") << r.key;
  EXPECT_TRUE(f.FilesToSend.empty());
  EXPECT_TRUE(rig_.WaitForStatus("Waiting For Fax."));
  EXPECT_TRUE(dialogs_.shown.empty());
}

}  // namespace
}  // namespace zylo::cycle_test
