/*
 * Runs Python helper scripts as child processes for the SMTP tests. The server object turns its
 * settings into command-line options, starts the script with its output on a pipe and blocks until
 * the script has printed its port, so a finished constructor means a listening server. Its
 * destructor stops and reaps that process. One-off scripts go through the same fork and exec, but
 * keep the test's own output and are waited for at once.
 */
#include "tests/smtp/test_smtp_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>

namespace smtp_test {

namespace {

// Starts python3 with `args`; its standard output goes to `out_fd` when
// that is not -1.
pid_t Spawn(const std::vector<std::string>& args, int out_fd) {
  std::vector<char*> argv;
  std::string python = ZYLO_PYTHON3;
  argv.push_back(python.data());
  // The argument pointers refer into these copies, so the vector is complete before any pointer is
  // taken.
  std::vector<std::string> copies(args);
  for (std::string& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    // A test that dies leaves no server behind holding its output.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // dup2 clears close-on-exec on the copy, so standard output survives the exec while the
    // original pipe ends close.
    if (out_fd >= 0) ::dup2(out_fd, STDOUT_FILENO);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  return pid;
}

}  // namespace

std::string TestScriptPath(const std::string& name) {
  return std::string(SMTP_TEST_SCRIPTS) + "/" + name;
}

TestSmtpServer::TestSmtpServer(const std::string& store, const std::vector<std::string>& rules, int line_limit,
                               int size_limit) {
  std::vector<std::string> args = {TestScriptPath("smtp_test_server.py")};
  if (!store.empty()) args.insert(args.end(), {"--store", store});
  for (const std::string& r : rules) args.insert(args.end(), {"--rule", r});
  if (line_limit > 0) args.insert(args.end(), {"--line-limit", std::to_string(line_limit)});
  if (size_limit > 0) args.insert(args.end(), {"--size-limit", std::to_string(size_limit)});
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  // The parent then closes its write end; otherwise a dead child would never show as end of file
  // in the loop below.
  pid_ = Spawn(args, pipe_fds[1]);
  ::close(pipe_fds[1]);
  if (pid_ < 0) {
    ::close(pipe_fds[0]);
    throw std::runtime_error("cannot start the SMTP test server");
  }
  // Wait for "port N\n": the server prints it once it listens.
  std::string said;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (said.find('\n') == std::string::npos && std::chrono::steady_clock::now() < give_up) {
    pollfd p = {pipe_fds[0], POLLIN, 0};
    if (::poll(&p, 1, 1000) <= 0) continue;
    char buf[64];
    const ssize_t n = ::read(pipe_fds[0], buf, sizeof buf);
    if (n <= 0) break;
    said.append(buf, static_cast<std::size_t>(n));
  }
  ::close(pipe_fds[0]);
  // Without the newline the number might be cut short. The destructor does not run when a
  // constructor throws, so the child is stopped and reaped here.
  if (said.rfind("port ", 0) != 0 || said.find('\n') == std::string::npos) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    throw std::runtime_error("the SMTP test server did not start: '" + said + "'");
  }
  port_ = std::atoi(said.c_str() + 5);
}

TestSmtpServer::~TestSmtpServer() {
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
}

int RunTestScript(const std::string& script, const std::vector<std::string>& args) {
  std::vector<std::string> all = {TestScriptPath(script)};
  all.insert(all.end(), args.begin(), args.end());
  const pid_t pid = Spawn(all, -1);
  if (pid < 0) return -1;
  int status = 0;
  // A script ended by a signal gives -1; one that could not be executed gives 127.
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace smtp_test
