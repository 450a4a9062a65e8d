/*
 * Runs outside programs and talks to modem ports for the tests, timing its waits with NowMs so
 * that changes to the wall clock don't disturb them. A Program forks a child whose output goes to
 * a log; Wait collects its exit code, and Tail quotes the log when a check fails. A ModemPort
 * reads its device only inside WaitFor, which adds to received_ and moves seen_ past each match.
 */
#include "tests/faxsim/test_programs.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <deque>
#include <fstream>

namespace faxsim_test {
long NowMs() {
  struct timespec t = {};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000L + t.tv_nsec / 1000000L;
}

bool WritePbm(const std::string& path, const faxsim::Bitmap& page) {
  std::ofstream out(path, std::ios::binary);
  out << "P4\n" << page.width << " " << page.height << "\n";
  out.write(reinterpret_cast<const char*>(page.bits.data()), static_cast<std::streamsize>(page.bits.size()));
  return static_cast<bool>(out);
}

Program::Program(const std::vector<std::string>& argv, const std::string& log) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_ = fork();
  if (pid_ == 0) {
    const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd >= 0) {
      dup2(fd, STDOUT_FILENO);
      dup2(fd, STDERR_FILENO);
    }
    execvp(args[0], args.data());
    // Reached only if execvp fails. _exit skips the exit handlers and stream buffers the child
    // copied from the test process.
    _exit(127);
  }
}

Program::~Program() {
  // With a timeout of 0, a child that has ended is just reaped, while one still running is killed
  // at once.
  if (pid_ > 0) Wait(0);
}

int Program::Wait(int timeout_ms) {
  if (pid_ <= 0) return -1;
  const long deadline = NowMs() + timeout_ms;
  int status = 0;
  while (waitpid(pid_, &status, WNOHANG) == 0) {
    if (NowMs() >= deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      pid_ = -1;
      return -1;
    }
    usleep(20000);
  }
  // Marks the child as reaped, so a second Wait returns -1 and the destructor leaves the process
  // number alone.
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Tail(const std::string& path, int lines) {
  std::ifstream in(path);
  std::deque<std::string> last;
  for (std::string line; std::getline(in, line);) {
    last.push_back(line);
    if (static_cast<int>(last.size()) > lines) last.pop_front();
  }
  std::string out = "--- " + path + "\n";
  for (const auto& l : last) out += l + "\n";
  return out;
}

ModemPort::ModemPort(const std::string& device) {
  // O_CLOEXEC keeps programs started later from inheriting the port, which would hold it open
  // after Close.
  fd_ = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) return;
  struct termios t = {};
  tcgetattr(fd_, &t);
  cfmakeraw(&t);
  tcsetattr(fd_, TCSANOW, &t);
}

ModemPort::~ModemPort() { Close(); }

void ModemPort::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

void ModemPort::Send(const std::string& text) {
  if (fd_ >= 0 && write(fd_, text.data(), text.size()) < 0) Close();
}

bool ModemPort::WaitFor(const std::string& text, int timeout_ms) {
  const long deadline = NowMs() + timeout_ms;
  for (;;) {
    // Searches before reading, so text that arrived during an earlier wait counts, and so does
    // text split over two reads. A second wait for RING needs a second RING.
    const size_t at = received_.find(text, seen_);
    if (at != std::string::npos) {
      seen_ = at + text.size();
      return true;
    }
    const long left = deadline - NowMs();
    if (left <= 0 || fd_ < 0) return false;
    struct pollfd p = {fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) > 0) {
      char buf[256];
      const ssize_t got = read(fd_, buf, sizeof buf);
      if (got > 0) received_.append(buf, static_cast<size_t>(got));
    }
  }
}

}  // namespace faxsim_test
