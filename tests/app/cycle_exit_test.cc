// SIGTERM ends the program's real windows in the middle of the cycle: the
// program, which exits from the signal's handler, runs in a child process
// forked before any Qt object exists; the test reads what the child left
// behind. The signal comes during a fax reception (a real call through the
// fax line simulator) or during a forwarding run that the mail server
// holds; either way the exit code is 0, the record files open whole, and
// the interrupted fax stays queued for the next start.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

#include "app/program.h"
#include "tests/app/cycle_rig.h"

namespace zylo::cycle_test {
namespace {

namespace fs = std::filesystem;

// In a child: starts the program (its windows, and the ending paths of the
// program's main), clicks Begin Fax Capture, waits until `ready`, then runs
// `end`, which must end the program. Returns the child's exit code.
int RunProgramUntil(CycleRig& rig, const std::function<bool(TForm1&)>& ready, const std::function<void()>& end,
                    const std::function<void(TForm1&)>& started = nullptr) {
  return InChild([&] {
    platform::TApplication& app = platform::testing::App();
    TForm1& f = rig.StartProgram();
    if (started) started(f);
    InstallEndingPaths(app);
    rig.ClickBegin();
    if (!rig.WaitUntil([&] { return ready(f); }, milliseconds(240000))) {
      std::fprintf(stderr, "child: the moment to end never came\n");
      return 3;
    }
    end();
    rig.WaitUntil([] { return false; }, milliseconds(120000));
    std::fprintf(stderr, "child: the program did not end\n");
    return 4;
  });
}

void Sigterm() { ::kill(::getpid(), SIGTERM); }

int RunProgramUntilSigterm(CycleRig& rig, const std::function<bool(TForm1&)>& ready,
                           const std::function<void(TForm1&)>& started = nullptr) {
  return RunProgramUntil(rig, ready, Sigterm, started);
}

// The log codes of the engine, one line each, written by the child.
std::vector<std::string> Lines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// During a reception: the session is cancelled, its fax logged with code 7
// into both logs, and the file stays queued.
TEST(CycleExitTest, SigtermDuringAReceptionLogsTheFaxAndExitsWithZero) {
  CycleRig rig;
  rig.StartSmtpServer();
  faxsim::LaunchOptions o;
  o.pages = 2;
  rig.StartSimulator(o);
  const std::string codes = rig.DataPath("log-codes.txt");
  const int exit_code = RunProgramUntilSigterm(
      rig,
      [](TForm1& f) { return f.Panel10->Caption() == "Receiving Fax" && f.FxReceiveFax1->BytesTransferred() > 0; },
      [&](TForm1& f) {
        auto handler = f.FxReceiveFax1->OnFaxLog;
        f.FxReceiveFax1->OnFaxLog = [handler, codes](platform::TComponent* sender, fax::TFaxLogCode code) {
          handler(sender, code);
          std::ofstream(codes, std::ios::app) << static_cast<int>(code) << "\n";
        };
      });
  EXPECT_EQ(exit_code, 0);
  EXPECT_EQ(Lines(codes), (std::vector<std::string>{"4", "7"}));  // lfaxReceiveStart, lfaxReceiveFail
  const std::vector<Record> incoming = rig.Records("vIn.zdb");
  ASSERT_EQ(incoming.size(), 1u);
  EXPECT_TRUE(fs::exists(rig.DataPath(incoming[0].key))) << incoming[0].key;
  const std::vector<Record> queue = rig.Records("sque.zdb");
  ASSERT_EQ(queue.size(), 1u);
  EXPECT_EQ(SendQueueFields(queue[0]), (std::vector<std::string>{incoming[0].key, "Q", SendQueueFields(queue[0]).at(2)}));
  EXPECT_TRUE(rig.Records("vOut.zdb").empty());
  EXPECT_EQ(rig.MailCount(), 0);
}

// Every other way the program can be ended, during a reception, takes the
// same path as SIGTERM: the call cancelled, its fax logged (code 7) into
// both logs and queued, exit code 0.
TEST(CycleExitTest, EveryWayToEndDuringAReceptionLogsTheFax) {
  const struct {
    const char* what;
    std::function<void()> end;
  } cases[] = {
      {"SIGINT", [] { ::kill(::getpid(), SIGINT); }},
      {"SIGHUP (the terminal closed)", [] { ::kill(::getpid(), SIGHUP); }},
      {"the main window closed by the window system", [] { Form1->Widget()->close(); }},
      // What the window system sends the application at the session's end.
      {"the application asked to quit (the session's end)",
       [] {
         QEvent quit(QEvent::Quit);
         QCoreApplication::sendEvent(QCoreApplication::instance(), &quit);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CycleRig rig;
    faxsim::LaunchOptions o;
    o.pages = 2;
    rig.StartSimulator(o);
    const int exit_code = RunProgramUntil(
        rig,
        [](TForm1& f) { return f.Panel10->Caption() == "Receiving Fax" && f.FxReceiveFax1->BytesTransferred() > 0; },
        c.end);
    EXPECT_EQ(exit_code, 0);
    const std::vector<Record> incoming = rig.Records("vIn.zdb");
    ASSERT_EQ(incoming.size(), 1u);
    EXPECT_TRUE(fs::exists(rig.DataPath(incoming[0].key))) << incoming[0].key;
    const std::vector<Record> queue = rig.Records("sque.zdb");
    ASSERT_EQ(queue.size(), 1u);
    EXPECT_EQ(queue[0].key, incoming[0].key);
    EXPECT_EQ(SendQueueFields(queue[0]).at(1), "Q");
  }
}

// During a run the server holds at the end of the message: the run is cut,
// nothing is logged as sent, and the next start mails the fax.
TEST(CycleExitTest, SigtermDuringARunKeepsTheFaxForTheNextStart) {
  CycleRig rig;
  rig.modem_line = "Unplugged modem";
  rig.StartSmtpServer({"eod=silent"});
  // The queue is seeded in a child too: no Qt object may exist here before
  // a fork.
  ASSERT_EQ(InChild([&] {
              platform::testing::App();
              rig.SeedQueue({{"faxes/01020001.APF", "+1 555 0101"}});
              return 0;
            }),
            0);
  const std::string queue_before = rig.RawFile("sque.zdb");
  ASSERT_EQ(rig.Records("sque.zdb").size(), 1u);

  const int exit_code = RunProgramUntilSigterm(rig, [&](TForm1& f) {
    return f.ForwardingRunActive() && rig.Transcript(1).find("\r\n.\r\n") != std::string::npos;
  });
  EXPECT_EQ(exit_code, 0);
  EXPECT_EQ(rig.MailCount(), 0);
  EXPECT_TRUE(rig.Records("vOut.zdb").empty());
  EXPECT_EQ(rig.RawFile("sque.zdb"), queue_before);
  EXPECT_EQ(rig.Records("vIn.zdb").size(), 1u);

  // The next start forwards it (the server's later connections are served).
  const int next = RunProgramUntilSigterm(rig, [&](TForm1& f) { return rig.MailCount() == 1 && !f.ForwardingRunActive(); });
  EXPECT_EQ(next, 0);
  ASSERT_EQ(rig.MailCount(), 1);
  const std::vector<Record> sent = rig.Records("vOut.zdb");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].key, "faxes/01020001.APF");
  EXPECT_EQ(OutgoingFields(sent[0]).at(3), "S");
}

}  // namespace
}  // namespace zylo::cycle_test
