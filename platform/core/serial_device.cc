/*
 * Moves serial bytes either through a real terminal descriptor or through in-memory buffers that a
 * test fills and empties. For a terminal, reads and writes try the descriptor first and sleep in
 * poll only when it would block, with a second descriptor in the same poll set so that another
 * thread can end the sleep. Modem-line waits cannot use poll, so they are broken off by a signal,
 * with a mutex-guarded handshake around the blocking call. The in-memory device keeps its whole
 * state under one mutex and wakes its waiters through one condition variable. In both devices an
 * interruption is sticky: once set, it is never cleared.
 */
#include "platform/core/serial_device.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "platform/base/io_error.h"

namespace platform {

namespace {

// Pairs a plain baud number with its termios constant; the constants are codes and need not equal
// the number, so they cannot be computed from it.
struct BaudCode {
  std::int32_t baud;
  speed_t code;
};

constexpr BaudCode kBaudCodes[] = {
    {300, B300},       {600, B600},       {1200, B1200},     {2400, B2400},
    {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
    {57600, B57600},   {115200, B115200}, {230400, B230400}, {460800, B460800},
    {921600, B921600},
};

// Raw, 8-bit clean, no kernel flow control, no echo, reads return what is there.
void MakeRaw(termios& t) {
  // cfmakeraw does not deal with every flag needed here, so the flow-control, modem-control and
  // receiver bits are set explicitly afterwards.
  cfmakeraw(&t);
  t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | ISTRIP | INPCK);
  // CLOCAL makes the driver ignore the carrier line, so a missing carrier neither blocks nor hangs
  // up the port; CREAD enables the receiver.
  t.c_cflag |= CLOCAL | CREAD;
  t.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
  // With VMIN at 0 an idle read could return 0, which Read takes for a hang-up; with 1, an idle
  // non-blocking read fails with EAGAIN and goes on to poll.
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
}

// The signal that ends a wait for modem-line changes (TIOCMIWAIT gives up
// with EINTR): its handler does nothing, and it is installed without
// SA_RESTART the first time a wait begins.
int ModemWaitSignal() { return SIGRTMIN + 4; }

void InstallModemWaitSignal() {
  // A static initialiser runs once even if two threads start their first wait together. Without a
  // handler, the default action of a real-time signal would end the process.
  static const bool installed = [] {
    struct sigaction sa {};
    sa.sa_handler = [](int) {};
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    return ::sigaction(ModemWaitSignal(), &sa, nullptr) == 0;
  }();
  (void)installed;
}

// A termios device read and written without blocking the fd; blocking is
// done in poll() together with an eventfd that Interrupt() signals. Waits
// for modem-line changes block in TIOCMIWAIT, which Interrupt() ends with
// a signal to the waiting thread.
class TtyDevice : public SerialDevice {
 public:
  TtyDevice(int fd, int wake_fd) : fd_(fd), wake_fd_(wake_fd) {}
  ~TtyDevice() override {
    ::close(fd_);
    ::close(wake_fd_);
  }

  // Bytes already in the driver are returned before the wake descriptor is looked at; only an
  // empty device leads to WaitFor, whose 0 or negative code becomes the result.
  int Read(std::uint8_t* buf, std::size_t size) override {
    for (;;) {
      const ssize_t n = ::read(fd_, buf, size);
      if (n > 0) return static_cast<int>(n);
      if (n == 0) return kIoDeviceWriteError;  // the other side is gone for good
      if (errno == EINTR) continue;
      if (errno != EAGAIN) return IoErrorFromErrno(errno);
      const int ready = WaitFor(POLLIN);
      if (ready <= 0) return ready;
    }
  }

  // Progress wins over the reason for stopping: if 60 of 100 bytes are out when the wait is
  // interrupted or fails, the result is 60. Only with nothing written does the caller get 0 or the
  // negated code.
  int Write(const std::uint8_t* buf, std::size_t size) override {
    std::size_t done = 0;
    while (done < size) {
      const ssize_t n = ::write(fd_, buf + done, size - done);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN) return done > 0 ? static_cast<int>(done) : IoErrorFromErrno(errno);
      const int ready = WaitFor(POLLOUT);
      if (ready <= 0) return done > 0 ? static_cast<int>(done) : ready;
    }
    return static_cast<int>(done);
  }

  void Interrupt() override {
    const std::uint64_t one = 1;
    // Nothing ever reads this counter back, so the descriptor stays readable and each later
    // WaitFor returns 0 at once.
    ssize_t ignored = ::write(wake_fd_, &one, sizeof one);
    (void)ignored;
    std::unique_lock<std::mutex> lock(wait_mu_);
    // Set under the same lock WaitModemChange uses to announce itself: a waiter either sees the
    // flag and never enters the ioctl, or has already set waiting_ and gets the signal.
    interrupted_ = true;
    // The signal may come just before the waiter enters the ioctl: repeat
    // it until the waiter has left.
    while (waiting_) {
      ::pthread_kill(waiter_, ModemWaitSignal());
      // The timed wait releases the lock, which the waiter needs in order to clear waiting_ and
      // let this loop end.
      wait_cv_.wait_for(lock, std::chrono::milliseconds(1));
    }
  }

  ModemWait WaitModemChange() override {
    {
      std::lock_guard<std::mutex> lock(wait_mu_);
      if (interrupted_) return ModemWait::kInterrupted;
      if (!modem_wait_ok_) return ModemWait::kUnsupported;
      InstallModemWaitSignal();
      // waiter_ is meaningful only while waiting_ is true; both change under the lock, so
      // Interrupt signals only a thread that is still inside this call.
      waiter_ = ::pthread_self();
      waiting_ = true;
    }
    const int r = ::ioctl(fd_, TIOCMIWAIT, TIOCM_CTS | TIOCM_DSR | TIOCM_RNG | TIOCM_CAR);
    // Saved at once, because the locking and notifying below may overwrite errno.
    const int err = errno;
    std::lock_guard<std::mutex> lock(wait_mu_);
    waiting_ = false;
    wait_cv_.notify_all();
    if (interrupted_) return ModemWait::kInterrupted;
    // An EINTR without an interruption came from some other signal. It is reported as a change, so
    // a caller may find the modem status the same as before.
    if (r == 0 || err == EINTR) return ModemWait::kChanged;
    // A pty (EINVAL, ENOTTY) or a driver without the wait: never again.
    modem_wait_ok_ = false;
    return ModemWait::kUnsupported;
  }

  int SetLine(const LineSettings& line) override {
    termios t;
    if (::tcgetattr(fd_, &t) != 0) return 0;  // not a terminal we can set: ignore
    MakeRaw(t);
    // A rate missing from the table matches nothing, and the speed read from the device stays in
    // force.
    for (const BaudCode& b : kBaudCodes) {
      if (b.baud == line.baud) {
        cfsetispeed(&t, b.code);
        cfsetospeed(&t, b.code);
      }
    }
    // The character size is a multi-bit field and parity is built from several flags, so old
    // values must be cleared before new ones are OR-ed in.
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CMSPAR);
    static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
    // Clamped to 5..8 so the index stays inside kSizes: 9 becomes 8 and picks index 3, CS8, while
    // 4 becomes 5 and picks index 0, CS5.
    const int bits = line.data_bits < 5 ? 5 : (line.data_bits > 8 ? 8 : line.data_bits);
    t.c_cflag |= kSizes[bits - 5];
    if (line.stop_bits == 2) t.c_cflag |= CSTOPB;
    switch (line.parity) {
      case pNone: break;
      case pOdd: t.c_cflag |= PARENB | PARODD; break;
      case pEven: t.c_cflag |= PARENB; break;
      // With CMSPAR the parity bit is constant, and PARODD then chooses its value: set for mark,
      // clear for space.
      case pMark: t.c_cflag |= PARENB | PARODD | CMSPAR; break;
      case pSpace: t.c_cflag |= PARENB | CMSPAR; break;
    }
    ::tcsetattr(fd_, TCSANOW, &t);  // a pty takes what it can; nothing here is fatal
    return 0;
  }

  int SetModemLines(bool dtr, bool rts) override {
    int set = 0, clear = 0;
    (dtr ? set : clear) |= TIOCM_DTR;
    (rts ? set : clear) |= TIOCM_RTS;
    // TIOCMBIS and TIOCMBIC touch only the bits passed. For dtr true and rts false, the first
    // raises DTR and the second drops RTS.
    if (set) ::ioctl(fd_, TIOCMBIS, &set);    // a pty has no modem lines: ignored
    if (clear) ::ioctl(fd_, TIOCMBIC, &clear);
    return 0;
  }

  std::uint32_t ModemStatus() override {
    int bits = 0;
    // A failed query reports CTS and DSR on, so a device without modem lines looks ready.
    // Otherwise bits are translated one by one: CTS plus carrier gives 0x10 | 0x80 = 0x90.
    if (::ioctl(fd_, TIOCMGET, &bits) != 0) return kMsCts | kMsDsr;
    std::uint32_t status = 0;
    if (bits & TIOCM_CTS) status |= kMsCts;
    if (bits & TIOCM_DSR) status |= kMsDsr;
    if (bits & TIOCM_RNG) status |= kMsRing;
    if (bits & TIOCM_CAR) status |= kMsDcd;
    return status;
  }

  void FlushDevice(bool input, bool output) override {
    if (input && output) ::tcflush(fd_, TCIOFLUSH);
    else if (input) ::tcflush(fd_, TCIFLUSH);
    else if (output) ::tcflush(fd_, TCOFLUSH);
  }

 private:
  // 1 when `events` are ready, 0 when interrupted, else a negated code.
  int WaitFor(short events) {
    pollfd fds[2] = {{fd_, events, 0}, {wake_fd_, POLLIN, 0}};
    for (;;) {
      const int r = ::poll(fds, 2, -1);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return IoErrorFromErrno(errno);
      // Checked before the device, so an interruption wins even when data is ready as well.
      if (fds[1].revents) return 0;
      if (fds[0].revents & (POLLERR | POLLNVAL)) return kIoDeviceWriteError;
      if (fds[0].revents & POLLHUP) {
        // A hang-up ends a wait for input here, but a writer gets 1 and learns the outcome from
        // its own write call.
        if (events == POLLIN) return kIoDeviceWriteError;  // nothing more will come
      }
      return 1;
    }
  }

  int fd_;
  int wake_fd_;
  std::mutex wait_mu_;
  std::condition_variable wait_cv_;
  bool interrupted_ = false;
  bool waiting_ = false;
  bool modem_wait_ok_ = true;
  pthread_t waiter_{};
};

}  // namespace

std::unique_ptr<SerialDevice> OpenTtyDevice(const std::string& path, int* error) {
  // O_NOCTTY keeps the port from becoming the controlling terminal. O_NONBLOCK keeps the open from
  // waiting for a carrier, and Read and Write rely on it to get EAGAIN.
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (error) *error = IoErrorForPath(errno, path);
    return nullptr;
  }
  termios t;
  if (::tcgetattr(fd, &t) == 0) {
    MakeRaw(t);
    ::tcsetattr(fd, TCSANOW, &t);
  }
  const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    // errno is converted before close, which could change it.
    if (error) *error = IoErrorFromErrno(errno);
    ::close(fd);
    return nullptr;
  }
  if (error) *error = 0;
  // The device takes over both descriptors and closes them in its destructor.
  return std::make_unique<TtyDevice>(fd, wake);
}

PtyPair::PtyPair() {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) return;
  char name[128];
  if (::grantpt(master) != 0 || ::unlockpt(master) != 0 ||
      ::ptsname_r(master, name, sizeof name) != 0) {
    ::close(master);
    return;
  }
  const int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) {
    ::close(master);
    return;
  }
  termios t;
  if (::tcgetattr(slave, &t) == 0) {
    MakeRaw(t);
    ::tcsetattr(slave, TCSANOW, &t);
  }
  // The members are filled in only after every step has worked, so an early return leaves ok()
  // false and nothing for the destructor to close.
  master_fd_ = master;
  slave_keep_fd_ = slave;
  slave_path_ = name;
}

void PtyPair::CloseMaster() {
  if (master_fd_ >= 0) ::close(master_fd_);
  // Reset so that a second call or the destructor does not close a descriptor number that may have
  // been reused.
  master_fd_ = -1;
}

PtyPair::~PtyPair() {
  if (master_fd_ >= 0) ::close(master_fd_);
  if (slave_keep_fd_ >= 0) ::close(slave_keep_fd_);
}

// ---- FakeSerialDevice ----

void FakeSerialDevice::Feed(const std::vector<std::uint8_t>& bytes) {
  std::lock_guard<std::mutex> lock(mu_);
  in_.insert(in_.end(), bytes.begin(), bytes.end());
  // Readers, writers, modem waiters and WaitWritten share this condition variable with different
  // conditions, so waking just one could pick the wrong thread.
  cv_.notify_all();
}

void FakeSerialDevice::Feed(const std::string& bytes) {
  // Takes no lock itself, since the overload it calls locks mu_, which is not recursive.
  Feed(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

std::vector<std::uint8_t> FakeSerialDevice::TakeWritten() {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<std::uint8_t> out;
  out.swap(written_);
  return out;
}

bool FakeSerialDevice::WaitWritten(std::size_t count, int timeout_ms) {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                      [&] { return written_.size() >= count; });
}

void FakeSerialDevice::SetModemStatus(std::uint32_t bits) {
  std::lock_guard<std::mutex> lock(mu_);
  // Counting changes rather than comparing values lets a waiter notice a line that flips and flips
  // back: 0x30 to 0x10 to 0x30 adds 2. Setting the same bits again adds nothing.
  if (bits != status_) ++status_changes_;
  status_ = bits;
  cv_.notify_all();
}

void FakeSerialDevice::SetWriteStalled(bool stalled) {
  std::lock_guard<std::mutex> lock(mu_);
  stalled_ = stalled;
  cv_.notify_all();
}

void FakeSerialDevice::Unplug() {
  std::lock_guard<std::mutex> lock(mu_);
  unplugged_ = true;
  cv_.notify_all();
}

void FakeSerialDevice::SetModemWaitSupported(bool supported) {
  std::lock_guard<std::mutex> lock(mu_);
  modem_wait_ = supported;
}

int FakeSerialDevice::ModemStatusReads() const {
  std::lock_guard<std::mutex> lock(mu_);
  return status_reads_;
}

std::vector<FakeSerialDevice::LineEvent> FakeSerialDevice::LineEvents() const {
  std::lock_guard<std::mutex> lock(mu_);
  return events_;
}

bool FakeSerialDevice::dtr() const {
  std::lock_guard<std::mutex> lock(mu_);
  return dtr_;
}

bool FakeSerialDevice::rts() const {
  std::lock_guard<std::mutex> lock(mu_);
  return rts_;
}

std::int32_t FakeSerialDevice::baud() const {
  std::lock_guard<std::mutex> lock(mu_);
  return line_.baud;
}

int FakeSerialDevice::Read(std::uint8_t* buf, std::size_t size) {
  std::unique_lock<std::mutex> lock(mu_);
  // Interruption is tested first, then unplugging, then data, so bytes still unread are not
  // delivered after either event.
  cv_.wait(lock, [&] { return interrupted_ || unplugged_ || in_pos_ < in_.size(); });
  if (interrupted_) return 0;
  if (unplugged_) return kIoDeviceWriteError;
  const std::size_t n = std::min(size, in_.size() - in_pos_);
  std::memcpy(buf, in_.data() + in_pos_, n);
  in_pos_ += n;
  // The buffer is reset only once fully read. After feeding 5 bytes, a read of 3 moves in_pos_ to
  // 3; the next returns the other 2 and empties it.
  if (in_pos_ == in_.size()) {
    in_.clear();
    in_pos_ = 0;
  }
  return static_cast<int>(n);
}

int FakeSerialDevice::Write(const std::uint8_t* buf, std::size_t size) {
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait(lock, [&] { return interrupted_ || !stalled_; });
  if (interrupted_) return 0;
  written_.insert(written_.end(), buf, buf + size);
  // Wakes a test thread blocked in WaitWritten, which checks the new total.
  cv_.notify_all();
  return static_cast<int>(size);
}

void FakeSerialDevice::Interrupt() {
  std::lock_guard<std::mutex> lock(mu_);
  interrupted_ = true;
  cv_.notify_all();
}

int FakeSerialDevice::SetLine(const LineSettings& line) {
  std::lock_guard<std::mutex> lock(mu_);
  line_ = line;
  LineEvent e{LineEvent::kLine};
  e.line = line;
  events_.push_back(e);
  return 0;
}

int FakeSerialDevice::SetModemLines(bool dtr, bool rts) {
  std::lock_guard<std::mutex> lock(mu_);
  dtr_ = dtr;
  rts_ = rts;
  LineEvent e{LineEvent::kModemLines};
  e.dtr = dtr;
  e.rts = rts;
  events_.push_back(e);
  return 0;
}

std::uint32_t FakeSerialDevice::ModemStatus() {
  std::lock_guard<std::mutex> lock(mu_);
  ++status_reads_;
  return status_;
}

ModemWait FakeSerialDevice::WaitModemChange() {
  std::unique_lock<std::mutex> lock(mu_);
  if (!modem_wait_) return ModemWait::kUnsupported;
  // Only changes made after this point end the wait; earlier ones are already in the count.
  const std::uint64_t seen = status_changes_;
  cv_.wait(lock, [&] { return interrupted_ || status_changes_ != seen; });
  return interrupted_ ? ModemWait::kInterrupted : ModemWait::kChanged;
}

}  // namespace platform
