// Runs an outside program and waits for it with a time-out: the arguments
// go to the program as a list (no shell sees them), its standard input is
// `input` followed by its end (it never waits for a person's answer), its
// output is captured. Used by the dial-up backends for their
// network-manager commands. Any thread; a call blocks its thread only.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace platform {

struct CommandOptions {
  // How long the program may run; when it passes, the program is killed.
  std::chrono::milliseconds timeout{10000};
  // Asked about every 50 ms while the program runs; true kills it.
  std::function<bool()> stop;
  // What the program reads on its standard input (then end of file), at
  // most kMaxCommandInput bytes. It goes through a pipe only: never into a
  // file, nor into a buffer of Qt's. A secret may be given here; the
  // caller wipes its own copy.
  std::string input;
};

inline constexpr std::size_t kMaxCommandInput = 4096;  // fits a pipe's buffer

struct CommandResult {
  enum class Outcome {
    kExited,         // the program ended by itself; exit_code holds its code
    kFailedToStart,  // no such program, or it could not be run
    kCrashed,        // ended by a signal
    kTimedOut,       // killed when the time-out passed
    kStopped,        // killed because stop() said so
  };
  Outcome outcome = Outcome::kFailedToStart;
  int exit_code = -1;  // only for kExited
  std::string out;     // standard output, as far as the program wrote it
  std::string err;     // standard error, likewise

  bool Succeeded() const { return outcome == Outcome::kExited && exit_code == 0; }
};

// Runs `program` (a path, or a name looked up on PATH) with `args` and
// returns once it has ended or been killed. Never throws.
CommandResult RunCommand(const std::string& program, const std::vector<std::string>& args,
                         const CommandOptions& options);

}  // namespace platform
