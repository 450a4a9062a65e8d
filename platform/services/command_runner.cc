#include "platform/services/command_runner.h"

#include <fcntl.h>
#include <unistd.h>

#include <QProcess>
#include <QStringList>
#include <cerrno>

namespace platform {

namespace {

constexpr int kPollMs = 50;
constexpr int kKillWaitMs = 2000;

}  // namespace

CommandResult RunCommand(const std::string& program, const std::vector<std::string>& args,
                         const CommandOptions& options) {
  CommandResult result;
  QStringList arguments;
  for (const std::string& a : args) arguments << QString::fromStdString(a);

  if (options.input.size() > kMaxCommandInput) return result;  // kFailedToStart
  // The input is written into a pipe of our own before the program starts
  // (it fits the pipe's buffer), and the pipe's read end becomes the
  // program's standard input.
  int input_pipe[2] = {-1, -1};
  if (::pipe2(input_pipe, O_CLOEXEC) != 0) return result;
  std::size_t written = 0;
  while (written < options.input.size()) {
    const ssize_t n = ::write(input_pipe[1], options.input.data() + written, options.input.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  ::close(input_pipe[1]);
  if (written != options.input.size()) {
    ::close(input_pipe[0]);
    return result;
  }

  QProcess process;
  process.setStandardInputFile(QStringLiteral("/dev/fd/%1").arg(input_pipe[0]));
  process.start(QString::fromStdString(program), arguments);
  const bool started = process.waitForStarted(static_cast<int>(options.timeout.count()));
  ::close(input_pipe[0]);  // the program has its own copy
  if (!started) {
    process.kill();
    process.waitForFinished(kKillWaitMs);
    return result;  // kFailedToStart
  }

  const auto deadline = std::chrono::steady_clock::now() + options.timeout;
  result.outcome = CommandResult::Outcome::kExited;
  while (!process.waitForFinished(kPollMs)) {
    if (process.state() == QProcess::NotRunning) break;
    if (options.stop && options.stop()) {
      result.outcome = CommandResult::Outcome::kStopped;
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      result.outcome = CommandResult::Outcome::kTimedOut;
      break;
    }
  }
  if (result.outcome != CommandResult::Outcome::kExited) {
    process.kill();
    process.waitForFinished(kKillWaitMs);
  } else if (process.exitStatus() == QProcess::CrashExit) {
    result.outcome = CommandResult::Outcome::kCrashed;
  } else {
    result.exit_code = process.exitCode();
  }
  result.out = process.readAllStandardOutput().toStdString();
  result.err = process.readAllStandardError().toStdString();
  return result;
}

}  // namespace platform
