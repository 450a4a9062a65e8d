// The NetworkManager backend against a stand-in nmcli: a shell script that
// logs every call, answers from files beside it and reports the kind and
// contents of any password file it is given, and any file on disk holding
// the password while it runs.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QCoreApplication>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/core/message_loop.h"
#include "platform/services/dialup.h"
#include "platform/services/nmcli_backend.h"
#include "tests/support/scratch_dir.h"

namespace platform {
namespace {

using std::chrono::milliseconds;

constexpr const char* kScript = R"sh(#!/bin/sh
# A stand-in for nmcli.
dir=$(dirname "$0")
(IFS='|'; echo "$*") >> "$dir/calls"
answer() { if [ -f "$dir/$1" ]; then cat "$dir/$1"; fi; }
code() { if [ -f "$dir/$1" ]; then exit "$(cat "$dir/$1")"; fi; exit 0; }
case "$*" in
  *"connection show --active"*) answer active; code list_exit ;;
  *"connection show"*) answer connections; code list_exit ;;
  *"connection up"*)
    prev=""
    for a in "$@"; do
      if [ "$prev" = "passwd-file" ]; then
        { stat -L -c %F "$a"; cat "$a"; } > "$dir/secret_seen"
        # Every file of the temporary folder and of this folder that holds
        # the password, while the dial runs.
        pw=$(sed -n 's/^[^:]*://p' "$dir/secret_seen")
        grep -rlF -e "$pw" "${TMPDIR:-/tmp}" "$dir" 2>/dev/null | grep -v -e '/secret_seen$' -e '/calls$' > "$dir/secret_on_disk"
      fi
      prev=$a
    done
    if [ -f "$dir/up_sleep" ]; then exec sleep "$(cat "$dir/up_sleep")"; fi
    code up_exit ;;
  *"connection down"*) code down_exit ;;
esac
exit 2
)sh";

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// The stand-in in a scratch folder, and a backend that runs it.
class FakeNmcli {
 public:
  FakeNmcli() {
    program = dir.File("nmcli");
    Write("nmcli", kScript);
    ::chmod(program.c_str(), 0700);
    // The dial-up kinds among the machine's own network (old and new type
    // spellings).
    Write("connections",
          "Home DSL:pppoe\nOffice\\:VPN:vpn\nlo:loopback\nBridge:bridge\nWired connection 1:802-3-ethernet\n"
          "Home Wi-Fi:802-11-wireless\nDock:ethernet\nCafe:wifi\nMobile:gsm\nOld modem:cdma\nPhone:bluetooth\n"
          "wg0:wireguard\nLine:adsl\n");
  }
  void Write(const std::string& name, const std::string& text) { std::ofstream(dir.File(name)) << text; }
  NmcliOptions Options() const {
    NmcliOptions o;
    o.program = program;
    return o;
  }
  // Every call so far, its arguments joined by '|'.
  std::vector<std::string> Calls() const {
    std::vector<std::string> calls;
    std::istringstream in(ReadFile(dir.File("calls")));
    for (std::string line; std::getline(in, line);) calls.push_back(line);
    return calls;
  }

  test_support::ScratchDir dir{"zylo-nmcli"};
  std::string program;
};

struct Event {
  std::uint32_t state, error;
  bool operator==(const Event&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Event& e) {
  return os << "{0x" << std::hex << e.state << std::dec << ", " << e.error << "}";
}

// Runs a backend's Connect on the test's thread.
class RecordingProgress : public DialProgress {
 public:
  void Report(std::uint32_t state, std::uint32_t error) override { events.push_back({state, error}); }
  bool Wait(milliseconds) override { return true; }
  bool Stopped() const override { return false; }
  std::vector<Event> events;
};

RasDialParams Params(const std::string& entry, const std::string& password) {
  RasDialParams p;
  p.szEntryName = entry;
  p.szCallbackNumber = "*";
  p.szUserName = "fax";
  p.szPassword = password;
  p.szDomain = "*";
  return p;
}

class NmcliBackendTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "nmcli_backend_test";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);  // lives to the end
  }
  FakeNmcli nmcli;
};

// Only the dial-up kinds are entries: the machine's own wired and Wi-Fi
// connections, bridges and loopback are never offered, so a run can never
// take them down.
TEST_F(NmcliBackendTest, ListsTheDialUpProfilesAndActiveOnes) {
  nmcli.Write("active", "Office\\:VPN:vpn\nlo:loopback\nWired connection 1:802-3-ethernet\nCafe:wifi\n");
  NmcliBackend backend(nmcli.Options());
  std::vector<std::string> names;
  ASSERT_EQ(backend.ListEntries(&names), 0u);
  EXPECT_EQ(names, (std::vector<std::string>{"Home DSL", "Office:VPN", "Mobile", "Old modem", "Phone", "wg0",
                                             "Line"}));
  names.clear();
  ASSERT_EQ(backend.ListConnected(&names), 0u);
  EXPECT_EQ(names, std::vector<std::string>{"Office:VPN"});
  EXPECT_EQ(nmcli.Calls(), (std::vector<std::string>{"-t|-f|NAME,TYPE|connection|show",
                                                     "-t|-f|NAME,TYPE|connection|show|--active"}));
}

TEST_F(NmcliBackendTest, ListFailures) {
  struct Case {
    const char* name;
    std::string program;
    const char* list_exit;
    std::uint32_t error;
  } cases[] = {
      {"NetworkManager not running", nmcli.program, "8", kDialErrNoService},
      {"other failure", nmcli.program, "1", kDialErrCommand},
      {"no such program", nmcli.dir.File("missing"), "0", kDialErrCommand},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    nmcli.Write("list_exit", c.list_exit);
    NmcliOptions options = nmcli.Options();
    options.program = c.program;
    NmcliBackend backend(options);
    std::vector<std::string> names;
    EXPECT_EQ(backend.ListEntries(&names), c.error);
    EXPECT_TRUE(names.empty());
  }
}

// The password reaches nmcli through its standard input (a pipe), never
// through a file: nothing on disk holds it while nmcli runs, so a program
// that dies during a dial leaves nothing behind.
TEST_F(NmcliBackendTest, PasswordGoesThroughAPipeAndNeverToDisk) {
  struct Case {
    const char* entry;
    const char* password;
    const char* secret_line;  // null: no password file
  } cases[] = {
      {"Home DSL", "s3cret word", "pppoe.password:s3cret word"},
      {"Office:VPN", "tunnel-pw", "vpn.secrets.password:tunnel-pw"},
      {"Mobile", "sim-pw", "gsm.password:sim-pw"},
      {"Line", "adsl-pw", "adsl.password:adsl-pw"},
      {"Home DSL", "", nullptr},  // the profile's own secrets
      {"wg0", "x", nullptr},      // a type without a password
      {"Phone", "x", nullptr},    // the password lives in the phone's own setting
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.entry) + " / " + c.password);
    FakeNmcli fresh;
    test_support::ScratchDir tmp{"zylo-nmcli-tmp"};
    const char* tmpdir = std::getenv("TMPDIR");
    const std::string saved_tmpdir = tmpdir ? tmpdir : "";
    setenv("TMPDIR", tmp.path().c_str(), 1);
    NmcliBackend backend(fresh.Options());
    RecordingProgress progress;
    backend.Connect(Params(c.entry, c.password), progress);
    if (tmpdir) setenv("TMPDIR", saved_tmpdir.c_str(), 1); else unsetenv("TMPDIR");
    EXPECT_EQ(progress.events, (std::vector<Event>{{kDialStateConnecting, 0}, {RASCS_Connected, 0}}));

    const std::vector<std::string> calls = fresh.Calls();
    ASSERT_EQ(calls.size(), 2u);
    std::string up = "--wait|90|connection|up|id|" + std::string(c.entry);
    if (c.secret_line) up += "|passwd-file|/dev/stdin";
    EXPECT_EQ(calls[1], up);
    for (const std::string& call : calls) {
      if (*c.password) {
        EXPECT_EQ(call.find(c.password), std::string::npos) << call;
      }
    }
    if (c.secret_line) {
      EXPECT_EQ(ReadFile(fresh.dir.File("secret_seen")), "fifo\n" + std::string(c.secret_line) + "\n");
      EXPECT_EQ(ReadFile(fresh.dir.File("secret_on_disk")), "") << "files holding the password during the dial";
    } else {
      EXPECT_FALSE(Exists(fresh.dir.File("secret_seen")));
    }
  }
}

TEST_F(NmcliBackendTest, FailedUpAndDownByExitCode) {
  struct Case {
    const char* exit;
    std::uint32_t up_error;
    std::uint32_t down_error;
  } cases[] = {
      {"4", kDialErrConnectFailed, kDialErrConnectFailed},
      {"3", kDialErrTimedOut, kDialErrTimedOut},
      {"8", kDialErrNoService, kDialErrNoService},
      {"10", kDialErrUnknownEntry, 0},  // down: the connection was not active
      {"1", kDialErrCommand, kDialErrCommand},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.exit);
    nmcli.Write("up_exit", c.exit);
    nmcli.Write("down_exit", c.exit);
    NmcliBackend backend(nmcli.Options());
    RecordingProgress progress;
    backend.Connect(Params("Home DSL", "pw"), progress);
    EXPECT_EQ(progress.events, (std::vector<Event>{{kDialStateConnecting, 0}, {kDialStateConnecting, c.up_error}}));
    EXPECT_EQ(backend.Disconnect("Home DSL"), c.down_error);
    EXPECT_EQ(nmcli.Calls().back(), "connection|down|id|Home DSL");
  }
}

TEST_F(NmcliBackendTest, RefusesBeforeAnyCommand) {
  struct Case {
    const char* entry;
    const char* password;
    Event event;
    std::size_t calls;
  } cases[] = {
      // A line break would add a setting line of its own to the password file.
      {"Home DSL", "pw\nvpn.secrets.password:x", {kDialStateStarting, kDialErrBadParameter}, 0},
      {"Home DSL", "pw\r", {kDialStateStarting, kDialErrBadParameter}, 0},
      {"Gone", "pw", {kDialStateStarting, kDialErrUnknownEntry}, 1},  // listed, then not found
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    FakeNmcli fresh;
    NmcliBackend backend(fresh.Options());
    RecordingProgress progress;
    backend.Connect(Params(c.entry, c.password), progress);
    EXPECT_EQ(progress.events, std::vector<Event>{c.event});
    EXPECT_EQ(fresh.Calls().size(), c.calls);
  }
}

TEST_F(NmcliBackendTest, UpIsKilledAtItsTimeOut) {
  nmcli.Write("up_sleep", "60");
  NmcliOptions options = nmcli.Options();
  options.up_timeout = milliseconds(300);
  NmcliBackend backend(options);
  RecordingProgress progress;
  const auto before = std::chrono::steady_clock::now();
  backend.Connect(Params("Home DSL", "pw"), progress);
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(20));
  EXPECT_EQ(progress.events, (std::vector<Event>{{kDialStateConnecting, 0}, {kDialStateConnecting, kDialErrTimedOut}}));
}

TEST_F(NmcliBackendTest, HangUpKillsTheDialAndTakesTheConnectionDown) {
  nmcli.Write("up_sleep", "60");
  std::vector<std::unique_ptr<DialUpBackend>> backends;
  backends.push_back(std::make_unique<NmcliBackend>(nmcli.Options()));
  DialUpLayer layer(std::move(backends));

  std::vector<Event> events;
  const EndpointId window = CreateEndpoint("TDialTestWindow", [&](std::uint32_t, std::uintptr_t w, std::intptr_t l) {
    events.push_back({static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(l)});
    return std::intptr_t{0};
  });
  HRASCONN handle = 0;
  ASSERT_EQ(layer.Dial(Params("home dsl", "pw"),
                       [window](std::uint32_t m, std::uint32_t s, std::uint32_t e) { PostMessage(window, m, s, e); },
                       &handle),
            0u);
  // Starting, connecting, and the stand-in is asleep in `connection up`.
  ASSERT_TRUE(RunMessagesUntil([&] { return events.size() >= 2 && Exists(nmcli.dir.File("secret_seen")); },
                               milliseconds(20000)));
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(layer.HangUp(handle), 0u);
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(10));
  EXPECT_EQ(nmcli.Calls().back(), "connection|down|id|Home DSL");
  ProcessMessages();
  EXPECT_EQ(events, (std::vector<Event>{{kDialStateStarting, 0}, {kDialStateConnecting, 0}}));
  DestroyEndpoint(window);
}

TEST_F(NmcliBackendTest, FoundOnPathOnly) {
  const char* path = std::getenv("PATH");
  const std::string saved = path ? path : "";
  setenv("PATH", nmcli.dir.path().c_str(), 1);
  std::unique_ptr<DialUpBackend> found = MakeNmcliBackendIfPresent();
  setenv("PATH", "/nonexistent", 1);
  std::unique_ptr<DialUpBackend> none = MakeNmcliBackendIfPresent();
  setenv("PATH", saved.c_str(), 1);
  ASSERT_NE(found, nullptr);
  std::vector<std::string> names;
  EXPECT_EQ(found->ListEntries(&names), 0u);
  EXPECT_EQ(names.size(), 7u);
  EXPECT_EQ(none, nullptr);
}

}  // namespace
}  // namespace platform
