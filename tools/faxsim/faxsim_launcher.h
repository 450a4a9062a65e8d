// Runs the fax line simulator (faxsim) as a child process for tests: start it
// with options, get the pty devices of its modems, read the built-in
// sender's result lines, stop it.
//
//   faxsim::Launcher sim;
//   faxsim::LaunchOptions o;              // built-in sender, 1 fine page
//   o.pages = 2;
//   std::string error;
//   ASSERT_TRUE(sim.Start(o, &error)) << error;
//   ... open sim.answer_pty() as the modem port of the receiver under test ...
//   faxsim::CallResult r;
//   ASSERT_TRUE(sim.NextResult(&r, 120000, &error)) << error;
//   EXPECT_TRUE(r.ok) << r.line;
//   sim.Stop();
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace faxsim {

// One run's settings; each maps to the simulator option of the same name.
struct LaunchOptions {
  bool send = true;                 // built-in sender calls; false: a second modem on call_pty()
  int pages = 1;
  std::string resolution = "fine";  // "standard" or "fine"
  int width = 1728;                 // 1728, 2048 or 2432
  int max_rate = 9600;              // 2400, 4800, 7200 or 9600
  std::string ident = "+1 555 0100";  // the sender's station identifier
  std::string caller_number = "5550100";  // sent with the rings
  int calls = 1;
  int settle_ms = 1000;  // after the answering port is opened, before the first call
  int gap_ms = 3000;     // between calls
  std::optional<double> noise_dbm0;  // white noise level on the line; none if unset
  int delay_ms = 60;     // one-way line delay
  int max_rings = 10;
  std::string tiff_path;  // where the sent document is written ("" = a temporary file)
  std::string answer_link;  // symlink to place at the answering pty ("" = none)
  std::string call_link;    // likewise for the calling pty (two-modem runs)
  std::string log_path;     // the simulator's stderr goes here ("" = discarded)
  bool verbose = false;     // log modem and T.30 activity (to log_path)
  std::string program;      // "" = the faxsim built with this source tree
};

// One "faxsim-result" line of the built-in sender.
struct CallResult {
  int call = 0;        // 1-based call number
  bool ok = false;     // the sender completed the call without error
  int pages = 0;       // pages sent and confirmed
  int rate = 0;        // last bit rate used (0 if the call never trained)
  int status = 0;      // the sender's completion code (0 = OK, -1 = no answer / busy)
  std::string remote;  // the receiver's station identifier
  std::string reason;  // the completion code as text, or "no answer" / "busy"
  std::string line;    // the line as printed
};

// Parses one result line. Returns false (and leaves *out alone) if `line` is
// not a result line.
bool ParseResultLine(const std::string& line, CallResult* out);

class Launcher {
 public:
  Launcher() = default;
  Launcher(const Launcher&) = delete;
  Launcher& operator=(const Launcher&) = delete;
  ~Launcher();  // stops the simulator if it runs

  // Starts the simulator and waits (at most 10 s) until its ptys exist.
  // Returns true on success; on failure false with *error set.
  bool Start(const LaunchOptions& options, std::string* error);

  // The pty of the answering modem (the receiver under test opens it), and of
  // the calling modem in two-modem runs ("" with the built-in sender).
  const std::string& answer_pty() const { return answer_pty_; }
  const std::string& call_pty() const { return call_pty_; }

  // Waits at most `timeout_ms` for the sender's next result line. Returns
  // true with *result; false with *error on time-out or if the simulator ended.
  bool NextResult(CallResult* result, int timeout_ms, std::string* error);

  // Stops the simulator (SIGTERM, then SIGKILL after 5 s) and reaps it.
  // Returns its exit status, or -1 if it was not running or was killed.
  int Stop();

  pid_t pid() const { return pid_; }

 private:
  // Reads one line from the simulator's stdout; false on time-out or end.
  bool ReadLine(std::string* line, int timeout_ms, std::string* error);

  pid_t pid_ = -1;
  int out_ = -1;  // read end of the simulator's stdout
  std::string buffer_;
  std::string answer_pty_;
  std::string call_pty_;
};

}  // namespace faxsim
