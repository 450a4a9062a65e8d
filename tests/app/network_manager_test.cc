// The program's windows over NetworkManager's dial-up connections, through
// a stand-in nmcli on which a test can hold any command: the window keeps
// handling messages while the entry list, the open-connection list, the
// dial and the hang-up run; the entry list offers the dial-up kinds only;
// a run takes down only the connection it brought up.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/message_loop.h"
#include "platform/core/termination_signals.h"
#include "platform/services/nmcli_backend.h"
#include "tests/app/cycle_rig.h"

namespace zylo::cycle_test {
namespace {

constexpr milliseconds kRun{90000};

// Each command may be held: with the file hold_KIND beside the script it
// notes started_KIND and waits for release_KIND (KIND: entries, active, up,
// down; the hold is used up). Every call is logged to "calls".
constexpr const char* kScript = R"sh(#!/bin/sh
dir=$(dirname "$0")
(IFS='|'; echo "$*") >> "$dir/calls"
hold() {
  if [ -f "$dir/hold_$1" ]; then
    rm -f "$dir/hold_$1"
    : > "$dir/started_$1"
    while [ ! -f "$dir/release_$1" ]; do sleep 0.05; done
  fi
}
case "$*" in
  *"connection show --active"*) hold active; cat "$dir/active" 2>/dev/null; exit 0 ;;
  *"connection show"*) hold entries; cat "$dir/connections"; exit 0 ;;
  *"connection up"*) hold up; exit 0 ;;
  *"connection down"*) hold down; : > "$dir/down_done"; exit 0 ;;
esac
exit 2
)sh";

bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

class NetworkManagerTest : public CycleTest {
 protected:
  NetworkManagerTest() {
    rig_.modem_line = "Unplugged modem";
    std::ofstream(dir_.File("nmcli")) << kScript;
    ::chmod(dir_.File("nmcli").c_str(), 0700);
    // The machine's own network and two dial-up profiles.
    std::ofstream(dir_.File("connections")) << "Wired connection 1:802-3-ethernet\nHome Wi-Fi:802-11-wireless\n"
                                            << "lo:loopback\nHome DSL:pppoe\nMobile:gsm\n";
    std::ofstream(dir_.File("active")) << "Wired connection 1:802-3-ethernet\nlo:loopback\n";
    platform::NmcliOptions options;
    options.program = dir_.File("nmcli");
    // Longer than a test waits for the window: a held command is never
    // ended by its own time-out while a test watches the window.
    options.list_timeout = options.up_timeout = options.down_timeout = std::chrono::minutes(5);
    std::vector<std::unique_ptr<platform::DialUpBackend>> backends;
    backends.push_back(std::make_unique<platform::AlwaysConnectedBackend>());
    backends.push_back(std::make_unique<platform::NmcliBackend>(options));
    layer_ = std::make_unique<platform::DialUpLayer>(std::move(backends));
    previous_ = platform::SetDialUpLayer(layer_.get());
  }
  ~NetworkManagerTest() override {
    rig_.StopProgram();
    for (const char* kind : {"entries", "active", "up", "down"}) Release(kind);
    layer_.reset();
    platform::SetDialUpLayer(previous_);
  }

  void Hold(const std::string& kind) { std::ofstream(dir_.File("hold_" + kind)) << ""; }
  void Release(const std::string& kind) { std::ofstream(dir_.File("release_" + kind)) << ""; }
  std::vector<std::string> Calls() const {
    std::vector<std::string> calls;
    std::istringstream in(ReadFile(dir_.File("calls")));
    for (std::string line; std::getline(in, line);) calls.push_back(line);
    return calls;
  }
  bool Called(const std::string& call) const {
    for (const std::string& c : Calls())
      if (c == call) return true;
    return false;
  }

  // Watches the held command `kind` from a thread of its own: once it has
  // started, posts a message to an endpoint of the GUI thread and waits for
  // the window's thread to handle it (at most 20 s), then releases the
  // command. Answered() tells whether the GUI thread handled it while the
  // command was held.
  class Watch {
   public:
    Watch(NetworkManagerTest& test, const std::string& kind) : test_(test), kind_(kind) {
      test.Hold(kind);
      endpoint_ = platform::CreateEndpoint("TWatch", [this](std::uint32_t, std::uintptr_t, std::intptr_t) {
        answered_ = true;
        platform::WakeServingWaiters();
        return std::intptr_t{0};
      });
      thread_ = std::thread([this] {
        const std::string started = test_.dir_.File("started_" + kind_);
        while (!Exists(started) && !quit_) std::this_thread::sleep_for(milliseconds(20));
        if (!quit_) {
          platform::PostMessage(endpoint_, platform::WM_USER, 0, 0);
          const auto until = Clock::now() + std::chrono::seconds(20);
          while (!answered_ && !quit_ && Clock::now() < until) std::this_thread::sleep_for(milliseconds(20));
          held_while_answered_ = answered_.load();
        }
        test_.Release(kind_);
        done_ = true;
      });
    }
    ~Watch() {
      quit_ = true;
      thread_.join();
      platform::DestroyEndpoint(endpoint_);
    }
    bool Done() const { return done_; }
    bool Answered() const { return held_while_answered_; }

   private:
    NetworkManagerTest& test_;
    std::string kind_;
    platform::EndpointId endpoint_ = 0;
    std::thread thread_;
    std::atomic<bool> quit_{false}, answered_{false}, done_{false}, held_while_answered_{false};
  };

  test_support::ScratchDir dir_{"zylo-nm"};
  std::unique_ptr<platform::DialUpLayer> layer_;
  platform::DialUpLayer* previous_ = nullptr;
};

// The entry list at start, the open-connection list, the dial and the
// hang-up of a run: while each runs the window handles its messages, and
// the run mails, brings the entry up and takes it down after the mail.
TEST_F(NetworkManagerTest, TheWindowKeepsRunningWhileNmcliWorks) {
  rig_.StartSmtpServer();
  rig_.entry = "Home DSL";
  rig_.password = "dsl-secret";
  rig_.SeedQueue({{"faxes/01020001.APF", "+1 555 0101"}});

  auto entries = std::make_unique<Watch>(*this, "entries");
  TForm1& f = rig_.StartProgram();
  ASSERT_TRUE(rig_.WaitUntil([&] { return entries->Done() && !f.DialUpEntriesPending(); }, kRun));
  EXPECT_TRUE(entries->Answered()) << "the window did not run while the entry list was made";
  // Only the always-connected entry and the dial-up kinds are offered.
  EXPECT_EQ(f.EntryNameComboBox->Items(), (std::vector<std::string>{"Always Connected", "Home DSL", "Mobile"}));

  auto active = std::make_unique<Watch>(*this, "active");
  auto up = std::make_unique<Watch>(*this, "up");
  auto down = std::make_unique<Watch>(*this, "down");
  rig_.ApplySettings();
  rig_.ClickBegin();
  ASSERT_TRUE(rig_.WaitUntil([&] { return active->Done() && up->Done() && down->Done(); }, kRun));
  EXPECT_TRUE(active->Answered()) << "the window did not run while the open connections were listed";
  EXPECT_TRUE(up->Answered()) << "the window did not run while the entry was brought up";
  EXPECT_TRUE(down->Answered()) << "the window did not run while the entry was taken down";
  EXPECT_TRUE(rig_.WaitUntil([&] { return !f.ForwardingRunActive() && rig_.Status().at(1) == "Ready."; }, kRun));
  EXPECT_EQ(rig_.MailCount(), 1);
  EXPECT_TRUE(layer_->WaitForRequests(kRun));
  EXPECT_TRUE(Called("--wait|90|connection|up|id|Home DSL|passwd-file|/dev/stdin"));
  EXPECT_TRUE(Called("connection|down|id|Home DSL"));
}

// An entry that is up before the run (the user brought it up) is used as it
// is and left up; nothing is brought up or taken down.
TEST_F(NetworkManagerTest, AConnectionUpBeforeTheRunIsLeftUp) {
  std::ofstream(dir_.File("active")) << "Wired connection 1:802-3-ethernet\nHome DSL:pppoe\n";
  rig_.StartSmtpServer();
  rig_.entry = "home dsl";
  rig_.SeedQueue({{"faxes/01020001.APF", "+1 555 0101"}});
  TForm1& f = rig_.StartProgram();
  rig_.ClickBegin();
  ASSERT_TRUE(rig_.WaitUntil([&] { return rig_.MailCount() == 1 && !f.ForwardingRunActive(); }, kRun));
  EXPECT_TRUE(layer_->WaitForRequests(kRun));
  for (const std::string& call : Calls()) {
    EXPECT_EQ(call.find("connection|up"), std::string::npos) << call;
    EXPECT_EQ(call.find("connection|down"), std::string::npos) << call;
  }
}

// The program's end (SIGTERM, as Exit) during a run over a connection the
// run brought up: the connection is taken down before the process exits
// with code 0. In a forked child, so that the program may end its process;
// no Qt object exists in this process before the fork.
TEST(NetworkManagerExit, TheEndOfTheProgramTakesDownTheRunsConnection) {
  test_support::ScratchDir dir{"zylo-nm-exit"};
  std::ofstream(dir.File("nmcli")) << kScript;
  ::chmod(dir.File("nmcli").c_str(), 0700);
  std::ofstream(dir.File("connections")) << "Home DSL:pppoe\n";
  std::ofstream(dir.File("hold_down")) << "";
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    CycleRig rig;
    rig.modem_line = "Unplugged modem";
    rig.entry = "Home DSL";
    rig.StartSmtpServer({"eod=silent"});  // the mail is never answered: the run stays on
    platform::testing::App();
    rig.SeedQueue({{"faxes/01020001.APF", "+1 555 0101"}});
    platform::NmcliOptions options;
    options.program = dir.File("nmcli");
    std::vector<std::unique_ptr<platform::DialUpBackend>> backends;
    backends.push_back(std::make_unique<platform::NmcliBackend>(options));
    platform::DialUpLayer layer(std::move(backends));
    platform::SetDialUpLayer(&layer);
    TForm1& f = rig.StartProgram();
    platform::HandleTerminationSignals([](int) { Form1->EndProgram(); });
    rig.ClickBegin();
    if (!rig.WaitUntil([&] { return f.ForwardingRunActive() && rig.Transcript(1).find("\r\n.\r\n") != std::string::npos; },
                       milliseconds(240000))) {
      std::fprintf(stderr, "child: the mail was never sent\n");
      ::_exit(3);
    }
    ::kill(::getpid(), SIGTERM);
    rig.WaitUntil([] { return false; }, milliseconds(120000));
    std::fprintf(stderr, "child: SIGTERM did not end the program\n");
    ::_exit(4);
  }
  // Polls the child's end until `until` or `also()`; true when it ended.
  int status = 0;
  bool ended = false;
  const auto wait_child = [&](Clock::time_point until, const std::function<bool()>& also) {
    while (!ended && !also() && Clock::now() < until) {
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        ended = true;
        break;
      }
      std::this_thread::sleep_for(milliseconds(50));
    }
    return ended;
  };
  // The hang-up is held: the program must wait for it rather than end.
  wait_child(Clock::now() + std::chrono::minutes(5), [&] { return Exists(dir.File("started_down")); });
  const bool ended_before_the_hang_up = ended;
  EXPECT_FALSE(wait_child(Clock::now() + std::chrono::seconds(5), [] { return false; }))
      << "the program ended while its connection was being taken down";
  std::ofstream(dir.File("release_down")) << "";
  wait_child(Clock::now() + std::chrono::minutes(2), [] { return false; });
  const bool down_done_at_exit = Exists(dir.File("down_done"));
  if (!ended) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  EXPECT_FALSE(ended_before_the_hang_up) << "the program ended before taking its connection down";
  EXPECT_TRUE(down_done_at_exit);
  ASSERT_TRUE(ended && WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const std::string calls = ReadFile(dir.File("calls"));
  EXPECT_NE(calls.find("connection|up|id|Home DSL"), std::string::npos) << calls;
  EXPECT_NE(calls.find("connection|down|id|Home DSL"), std::string::npos) << "left up at the end:\n" << calls;
}

}  // namespace
}  // namespace zylo::cycle_test
