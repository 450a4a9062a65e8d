// Small helpers for the simulator's tests: a scratch folder, running efax,
// and talking AT commands to a simulated modem port.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "tests/support/scratch_dir.h"
#include "tools/faxsim/fax_pages.h"

namespace faxsim_test {

// Milliseconds on the monotonic clock.
long NowMs();

// A fresh scratch folder, removed with everything in it on destruction
// unless FAXSIM_KEEP is set in the environment.
class ScratchDir : public test_support::ScratchDir {
 public:
  ScratchDir() : test_support::ScratchDir("faxsim-test", "FAXSIM_KEEP") {}
};

// Writes `page` as a binary PBM (P4) file. Returns true on success.
bool WritePbm(const std::string& path, const faxsim::Bitmap& page);

// A program run by a test, with stdout and stderr appended to a log file;
// killed on destruction if the test did not wait for it.
class Program {
 public:
  Program(const std::vector<std::string>& argv, const std::string& log);
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;
  ~Program();

  // Waits at most `timeout_ms` for the program to end; returns its exit
  // code, or -1 if it had to be killed (or did not exit normally).
  int Wait(int timeout_ms);

 private:
  pid_t pid_ = -1;
};

// The last `lines` lines of a log file, for failure messages.
std::string Tail(const std::string& path, int lines = 30);

// A program's side of a simulated modem port: opens the pty in raw mode,
// sends AT commands and waits for responses.
class ModemPort {
 public:
  explicit ModemPort(const std::string& device);
  ~ModemPort();
  bool is_open() const { return fd_ >= 0; }
  void Send(const std::string& text);
  // Waits at most `timeout_ms` for `text` to arrive; true if it did. What
  // arrived so far stays in received().
  bool WaitFor(const std::string& text, int timeout_ms);
  void Close();
  const std::string& received() const { return received_; }

 private:
  int fd_ = -1;
  std::string received_;
  size_t seen_ = 0;  // WaitFor looks only beyond what earlier calls matched
};

}  // namespace faxsim_test
