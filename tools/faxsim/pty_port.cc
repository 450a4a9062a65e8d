#include "tools/faxsim/pty_port.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace faxsim {

PtyPort::~PtyPort() {
  if (!link_.empty()) unlink(link_.c_str());
  if (master_ >= 0) close(master_);
}

bool PtyPort::Open(const std::string& link, std::string* error) {
  int slave = -1;
  char name[256] = {};
  struct termios raw = {};
  cfmakeraw(&raw);
  cfsetispeed(&raw, B115200);
  cfsetospeed(&raw, B115200);
  if (openpty(&master_, &slave, name, &raw, nullptr) < 0) {
    *error = std::string("openpty: ") + strerror(errno);
    return false;
  }
  // Raw on the slave side too, in case the terminal defaults won over the
  // settings passed to openpty: echo would feed the modem's own responses
  // back into its command interpreter.
  tcsetattr(slave, TCSANOW, &raw);
  close(slave);
  slave_path_ = name;
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  fcntl(master_, F_SETFD, FD_CLOEXEC);
  if (!link.empty()) {
    struct stat st = {};
    if (lstat(link.c_str(), &st) == 0) {
      if (!S_ISLNK(st.st_mode)) {
        *error = link + " exists and is not a symlink";
        return false;
      }
      unlink(link.c_str());
    }
    if (symlink(slave_path_.c_str(), link.c_str()) < 0) {
      *error = "symlink " + link + ": " + strerror(errno);
      return false;
    }
    link_ = link;
  }
  return true;
}

bool PtyPort::CheckPeer() {
  struct pollfd p = {master_, 0, 0};
  const bool now = poll(&p, 1, 0) >= 0 && (p.revents & POLLHUP) == 0;
  if (!now && present_) {
    // The program let go of the port: drop what it left unread either way,
    // so the next program starts on a clean line.
    tcflush(master_, TCIOFLUSH);
    pending_.clear();
  }
  present_ = now;
  return present_;
}

size_t PtyPort::Read(uint8_t* buf, size_t n) {
  const ssize_t got = read(master_, buf, n);
  return got > 0 ? static_cast<size_t>(got) : 0;
}

void PtyPort::Write(const uint8_t* buf, size_t n) {
  if (!present_) return;
  pending_.append(reinterpret_cast<const char*>(buf), n);
  Flush();
}

void PtyPort::Flush() {
  while (!pending_.empty()) {
    const ssize_t put = write(master_, pending_.data(), pending_.size());
    if (put > 0) {
      pending_.erase(0, static_cast<size_t>(put));
      continue;
    }
    if (put < 0 && errno == EINTR) continue;
    if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    pending_.clear();  // the port went away: the bytes have nowhere to go
    return;
  }
}

}  // namespace faxsim
