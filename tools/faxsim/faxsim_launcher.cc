/*
 * Runs the simulator as a child process and listens to it through one pipe on its stdout. Start
 * forks, executes the program and waits for a ready line naming the ptys; NextResult then takes
 * lines from the same stream until one parses as a result. Both read through ReadLine, which keeps
 * bytes beyond the first newline in buffer_ for the next call. Start calls Stop first, so a
 * Launcher holds one child at a time and can be started again.
 */
#include "tools/faxsim/faxsim_launcher.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <vector>

namespace faxsim {
namespace {

// The monotonic clock keeps deadlines unaffected by changes to the system time.
long NowMs() {
  struct timespec t = {};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000L + t.tv_nsec / 1000000L;
}

// The value of `key=` in a line of space-separated fields; a value in
// double quotes runs to the closing quote.
bool Field(const std::string& line, const std::string& key, std::string* value) {
  // The leading space makes the key match as a whole word, so "rate" is not found inside
  // "max-rate=". An empty unquoted value counts as found, which the ready line needs when its call
  // field is blank.
  const std::string tag = " " + key + "=";
  const size_t at = line.find(tag);
  if (at == std::string::npos) return false;
  size_t from = at + tag.size();
  size_t to;
  if (from < line.size() && line[from] == '"') {
    ++from;
    to = line.find('"', from);
    if (to == std::string::npos) return false;
  } else {
    to = line.find(' ', from);
    if (to == std::string::npos) to = line.size();
  }
  *value = line.substr(from, to - from);
  return true;
}

bool IntField(const std::string& line, const std::string& key, int* value) {
  std::string s;
  // strtol would accept an empty string as 0, so that is refused here. Trailing text fails as
  // well: "12ms" stores 12 but returns false.
  if (!Field(line, key, &s) || s.empty()) return false;
  char* end = nullptr;
  *value = static_cast<int>(strtol(s.c_str(), &end, 10));
  return *end == '\0';
}

std::vector<std::string> Arguments(const LaunchOptions& o) {
  std::vector<std::string> a = {o.program.empty() ? FAXSIM_PROGRAM : o.program};
  // Name and value become separate arguments for execv, so an identifier with spaces needs no
  // quoting.
  auto add = [&a](const char* name, const std::string& value) {
    a.push_back(name);
    a.push_back(value);
  };
  if (!o.answer_link.empty()) add("--answer-link", o.answer_link);
  add("--caller-number", o.caller_number);
  if (o.send) {
    a.push_back("--send");
    add("--pages", std::to_string(o.pages));
    add("--resolution", o.resolution);
    add("--width", std::to_string(o.width));
    add("--max-rate", std::to_string(o.max_rate));
    add("--ident", o.ident);
    add("--calls", std::to_string(o.calls));
    add("--settle", std::to_string(o.settle_ms));
    add("--gap", std::to_string(o.gap_ms));
    if (!o.tiff_path.empty()) add("--tiff", o.tiff_path);
  } else if (!o.call_link.empty()) {
    add("--call-link", o.call_link);
  }
  // An unset level omits the option, while a level of 0 is still passed on.
  if (o.noise_dbm0) {
    std::ostringstream level;
    level << *o.noise_dbm0;
    add("--noise", level.str());
  }
  add("--delay", std::to_string(o.delay_ms));
  add("--max-rings", std::to_string(o.max_rings));
  if (o.verbose) a.push_back("-v");
  return a;
}

}  // namespace

bool ParseResultLine(const std::string& line, CallResult* out) {
  if (line.rfind("faxsim-result ", 0) != 0) return false;
  // Fields are parsed into a local result, so *out changes only once the whole line has been
  // accepted.
  CallResult r;
  int ok = 0;
  if (!IntField(line, "call", &r.call) || !IntField(line, "ok", &ok) ||
      !IntField(line, "pages", &r.pages) || !IntField(line, "rate", &r.rate) ||
      !IntField(line, "status", &r.status) || !Field(line, "remote", &r.remote) ||
      !Field(line, "reason", &r.reason))
    return false;
  r.ok = ok != 0;
  r.line = line;
  *out = std::move(r);
  return true;
}

Launcher::~Launcher() { Stop(); }

bool Launcher::Start(const LaunchOptions& options, std::string* error) {
  Stop();
  int pipe_fds[2];
  // Close-on-exec drops both pipe ends in the child at execv; the duplicate on its stdout does not
  // inherit the flag and survives.
  if (pipe2(pipe_fds, O_CLOEXEC) < 0) {
    *error = std::string("pipe: ") + strerror(errno);
    return false;
  }
  // The strings and the pointer array are built before fork, so the child need not allocate
  // memory, and args must outlive argv, which points into it.
  const std::vector<std::string> args = Arguments(options);
  std::vector<char*> argv;
  for (const auto& s : args) argv.push_back(const_cast<char*>(s.c_str()));
  argv.push_back(nullptr);
  const std::string log = options.log_path.empty() ? "/dev/null" : options.log_path;

  pid_ = fork();
  if (pid_ < 0) {
    *error = std::string("fork: ") + strerror(errno);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    return false;
  }
  if (pid_ == 0) {
    // The simulator must not outlive a test that crashed.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    const int err = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    dup2(pipe_fds[1], STDOUT_FILENO);
    if (err >= 0) dup2(err, STDERR_FILENO);
    execv(argv[0], argv.data());
    // _exit skips the exit handlers and stdio buffers copied from the parent. The pipe then
    // closes, so Start fails without waiting out its 10 seconds.
    _exit(127);
  }
  // While the parent held a write end, read would never report the end of the child's output.
  close(pipe_fds[1]);
  out_ = pipe_fds[0];
  // Stop leaves buffer_ alone, so leftovers of an earlier run are dropped here, before the ready
  // line is read.
  buffer_.clear();

  std::string line;
  if (!ReadLine(&line, 10000, error)) {
    *error = "faxsim did not start: " + *error;
    Stop();
    return false;
  }
  if (line.rfind("faxsim-ready ", 0) != 0 || !Field(line, "answer", &answer_pty_) ||
      !Field(line, "call", &call_pty_)) {
    *error = "unexpected first line from faxsim: " + line;
    Stop();
    return false;
  }
  return true;
}

bool Launcher::ReadLine(std::string* line, int timeout_ms, std::string* error) {
  // The deadline is fixed once, so partial lines and interrupted calls do not extend the wait.
  const long deadline = NowMs() + timeout_ms;
  for (;;) {
    const size_t nl = buffer_.find('\n');
    if (nl != std::string::npos) {
      *line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      return true;
    }
    if (out_ < 0) {
      *error = "faxsim is not running";
      return false;
    }
    const long left = deadline - NowMs();
    if (left <= 0) {
      *error = "timed out after " + std::to_string(timeout_ms) + " ms";
      return false;
    }
    struct pollfd p = {out_, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno != EINTR) {
      *error = std::string("poll: ") + strerror(errno);
      return false;
    }
    if (ready <= 0) continue;
    char chunk[512];
    // poll also wakes on a hang-up, where read returns 0 instead of blocking.
    const ssize_t got = read(out_, chunk, sizeof chunk);
    if (got > 0) {
      buffer_.append(chunk, static_cast<size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      *error = "faxsim ended";
      close(out_);
      out_ = -1;
    }
  }
}

bool Launcher::NextResult(CallResult* result, int timeout_ms, std::string* error) {
  const long deadline = NowMs() + timeout_ms;
  std::string line;
  // Other lines are skipped against one shared deadline. Once it has passed, a timeout of 0 still
  // yields lines already buffered.
  while (ReadLine(&line, static_cast<int>(std::max(0L, deadline - NowMs())), error)) {
    if (ParseResultLine(line, result)) return true;
  }
  return false;
}

int Launcher::Stop() {
  // Closing the pipe first releases a child blocked on writing to it, so that it can get to its
  // SIGTERM handling.
  if (out_ >= 0) {
    close(out_);
    out_ = -1;
  }
  // kill with -1 would signal every process it may reach; this check also makes a repeated Stop
  // harmless.
  if (pid_ <= 0) return -1;
  kill(pid_, SIGTERM);
  int status = 0;
  pid_t done = 0;
  // Polls up to 500 times, 10 ms apart. waitpid returns 0 only while the child still runs.
  for (int i = 0; i < 500 && (done = waitpid(pid_, &status, WNOHANG)) == 0; ++i) usleep(10000);
  if (done == 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
  }
  pid_ = -1;
  answer_pty_.clear();
  call_pty_.clear();
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace faxsim
