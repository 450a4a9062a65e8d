#include "platform/services/command_runner.h"

#include <QProcess>
#include <QStringList>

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

  QProcess process;
  process.start(QString::fromStdString(program), arguments);
  if (!process.waitForStarted(static_cast<int>(options.timeout.count()))) {
    process.kill();
    process.waitForFinished(kKillWaitMs);
    return result;  // kFailedToStart
  }
  process.closeWriteChannel();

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
