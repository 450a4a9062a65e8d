// Fax files that the records do not account for, as the end of a run at any
// moment of a fax's logging leaves them: the next start logs and queues
// them, and its first run mails them; a file the operator took out of the
// queue stays out. Each program runs in a child process forked before any
// Qt object exists (a killed one as well); the test reads what the children
// left behind: the record files, and the mails at the test server.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/date_time_text.h"
#include "app/inlogs.h"
#include "app/sque.h"
#include "tests/app/cycle_rig.h"

namespace zylo::cycle_test {
namespace {

namespace fs = std::filesystem;

// In a child: the program started again, Begin Fax Capture pressed (the
// line is unavailable, so the restored queue's run is all that happens),
// until `mails` mails are at the server and the run is over. Writes the
// queue restored at start into `queue_file`, one name a line.
int RestartAndForward(CycleRig& rig, int mails, const std::string& queue_file) {
  return InChild([&] {
    platform::testing::App();
    TForm1& f = rig.StartProgram();
    {
      std::ofstream out(queue_file);
      for (const std::string& name : f.FilesToSend) out << name << "\n";
    }
    rig.ClickBegin();
    const bool done = rig.WaitUntil([&] { return rig.MailCount() >= mails && !f.ForwardingRunActive(); });
    rig.StopProgram();
    return done ? 0 : 3;
  });
}

std::vector<std::string> Lines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> Keys(const std::vector<Record>& records) {
  std::vector<std::string> keys;
  for (const Record& r : records) keys.push_back(r.key);
  return keys;
}

const Record* Find(const std::vector<Record>& records, const std::string& key) {
  for (const Record& r : records)
    if (r.key == key) return &r;
  return nullptr;
}

// A data folder as earlier runs and an operator left it: A logged and
// queued; B logged, then taken out of the queue by the operator; C queued
// whose incoming-calls record was never written; D with no record at all;
// E named by the sent log only (its other records removed); F.txt not a
// fax. The start logs C and D (with the time of their files), queues D,
// and its first run mails A, C and D, not B or E.
TEST(UnloggedFaxesTest, TheNextStartLogsAndQueuesWhatNoRecordAccountsFor) {
  CycleRig rig;
  rig.modem_line = "Unplugged modem";
  rig.StartSmtpServer();
  const std::string a = "faxes/01020001.APF", b = "faxes/01020002.APF", c = "faxes/01020003.APF",
                    d = "faxes/01020004.APF", e = "faxes/01020005.APF";
  ASSERT_EQ(InChild([&] {
              platform::testing::App();
              TForm1& f = rig.StartProgram();
              int n = 0;
              for (const std::string& file : {a, b, c, d, e}) WriteApfFile(rig.DataPath(file), "+1 555 010" + std::to_string(++n));
              std::ofstream(rig.DataPath("faxes/F.txt")) << "notes\n";
              f.CurrentRemoteID = "+1 555 0101";
              f.LogReceivedFax(a);
              vIncoming->AppendRecord([&] {
                vIncoming->edtICDateTime.SetText("01/02/2026 09:00 AM");
                vIncoming->cbICIsFax.SetChecked(true);
                vIncoming->edtICFaxFilename.SetText(b);
              });
              FrmSQue->AppendRecord([&] {
                FrmSQue->edtSQFilename.SetText(c);
                FrmSQue->edtSQStatus.SetText("Q");
                FrmSQue->edtSQAddedDate.SetText("01/02/2026 09:10 AM");
              });
              f.LogSentFax(e);
              f.FilesToSend.clear();
              f.Senders.clear();
              rig.StopProgram();
              return 0;
            }),
            0);
  // The files' own times, which their new records must carry.
  const auto c_time = std::chrono::system_clock::from_time_t(1767340800 + 3600);   // 2026-01-02 08:00 UTC
  const auto d_time = std::chrono::system_clock::from_time_t(1767340800 + 7260);
  for (const auto& [file, when] : {std::pair{c, c_time}, std::pair{d, d_time}}) {
    const std::time_t t = std::chrono::system_clock::to_time_t(when);
    utimbuf times{t, t};
    ASSERT_EQ(::utime(rig.DataPath(file).c_str(), &times), 0);
  }
  const Record queued_c = *Find(rig.Records("sque.zdb"), c);

  // A start with no Begin: what it logged and queued, before any mail.
  ASSERT_EQ(InChild([&] {
              platform::testing::App();
              rig.StartProgram();
              rig.StopProgram();
              return 0;
            }),
            0);
  const std::vector<Record> incoming = rig.Records("vIn.zdb");
  EXPECT_EQ(Keys(incoming), (std::vector<std::string>{a, b, c, d}));
  for (const auto& [file, when] : {std::pair{c, c_time}, std::pair{d, d_time}}) {
    const Record* r = Find(incoming, file);
    ASSERT_NE(r, nullptr) << file;
    EXPECT_EQ(IncomingFields(*r), (std::vector<std::string>{DateTimeText(when), "0", "", file, "1"})) << file;
  }
  const std::vector<Record> queue = rig.Records("sque.zdb");
  ASSERT_EQ(Keys(queue), (std::vector<std::string>{a, c, d}));
  EXPECT_EQ(queue[1], queued_c);
  EXPECT_EQ(SendQueueFields(queue[2]).at(1), "Q");

  const std::string restored = rig.DataPath("restored.txt");
  ASSERT_EQ(RestartAndForward(rig, 1, restored), 0);
  EXPECT_EQ(Lines(restored), (std::vector<std::string>{a, c, d}));
  ASSERT_EQ(rig.MailCount(), 1);
  EXPECT_EQ(rig.ReadMail(1).file_names, (std::vector<std::string>{"01020001.APF", "01020003.APF", "01020004.APF"}));
  EXPECT_EQ(Keys(rig.Records("vOut.zdb")), (std::vector<std::string>{a, c, d, e}));
  EXPECT_TRUE(rig.Records("sque.zdb").empty()) << "mailed faxes leave the send queue";
}

// The program killed (SIGKILL) at moments of a fax's logging: its file is
// written, then its send-queue record, then its incoming-calls record.
// Whatever the moment, the next start has the fax in both records and its
// first run mails it.
TEST(UnloggedFaxesTest, AKillDuringTheLoggingLosesNoFax) {
  enum class At { BeforeLogging, InsideTheQueueRecord, InsideTheIncomingRecord, AfterBothRecords };
  const struct {
    const char* what;
    At at;
  } cases[] = {
      {"the file written, no record yet", At::BeforeLogging},
      {"inside the send-queue record's write", At::InsideTheQueueRecord},
      {"inside the incoming-calls record's write", At::InsideTheIncomingRecord},
      {"after both records", At::AfterBothRecords},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CycleRig rig;
    rig.modem_line = "Unplugged modem";
    rig.StartSmtpServer();
    const std::string fax = "faxes/01020001.APF";
    const int killed = InChild([&] {
      platform::testing::App();
      TForm1& f = rig.StartProgram();
      const auto kill_now = [](platform::TControl*) { ::kill(::getpid(), SIGKILL); };
      if (c.at == At::InsideTheQueueRecord) FrmSQue->edtSQFilename.OnChange = kill_now;
      if (c.at == At::InsideTheIncomingRecord) vIncoming->edtICFaxFilename.OnChange = kill_now;
      WriteApfFile(rig.DataPath(fax), "+1 555 0101");
      if (c.at == At::BeforeLogging) kill_now(nullptr);
      f.CurrentRemoteID = "+1 555 0101";
      f.LogReceivedFax(fax);
      kill_now(nullptr);
      return 0;
    });
    ASSERT_EQ(killed, -1) << "the child was not killed";

    ASSERT_EQ(RestartAndForward(rig, 1, rig.DataPath("restored.txt")), 0) << "no mail after the restart";
    EXPECT_EQ(Lines(rig.DataPath("restored.txt")), (std::vector<std::string>{fax}));
    EXPECT_EQ(Keys(rig.Records("vIn.zdb")), (std::vector<std::string>{fax}));
    EXPECT_TRUE(rig.Records("sque.zdb").empty()) << "the mailed fax leaves the send queue";
    ASSERT_EQ(rig.MailCount(), 1);
    EXPECT_EQ(rig.ReadMail(1).file_names, (std::vector<std::string>{"01020001.APF"}));
  }
}

}  // namespace
}  // namespace zylo::cycle_test
