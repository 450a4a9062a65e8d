// The byte device under a serial port: a termios tty or pseudo-terminal, or
// an in-process fake that records every line change.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

enum TParity : std::uint8_t { pNone, pOdd, pEven, pMark, pSpace };

// Line settings of a port.
struct LineSettings {
  std::int32_t baud = 19200;
  TParity parity = pNone;
  std::uint8_t data_bits = 8;   // 5..8
  std::uint8_t stop_bits = 1;   // 1 or 2
  bool rts_cts = false;         // hardware flow control by the device (unused by the port)
};

// Modem status bits as returned by SerialDevice::ModemStatus.
inline constexpr std::uint32_t kMsCts = 0x10;
inline constexpr std::uint32_t kMsDsr = 0x20;
inline constexpr std::uint32_t kMsRing = 0x40;
inline constexpr std::uint32_t kMsDcd = 0x80;

// What SerialDevice::WaitModemChange returned.
enum class ModemWait : std::uint8_t {
  kChanged,      // a modem status line changed
  kInterrupted,  // Interrupt() was called
  kUnsupported,  // the device gives no wake-up on line changes: look instead
};

// A full-duplex byte device. Read and Write are called from one reader and
// one writer thread at the same time; the other calls from any thread.
class SerialDevice {
 public:
  virtual ~SerialDevice() = default;
  // Blocks until at least one byte is there or Interrupt() was called.
  // Returns the bytes read (> 0), 0 when interrupted, or a negated I/O
  // code (e.g. -160) when the device failed or hung up for good.
  virtual int Read(std::uint8_t* buf, std::size_t size) = 0;
  // Writes all of `size` bytes unless interrupted or failed; blocks while
  // the device cannot take more. Returns the bytes written (< size only when
  // interrupted or failed) or a negated I/O code.
  virtual int Write(const std::uint8_t* buf, std::size_t size) = 0;
  // Makes a blocked Read/Write/WaitModemChange return and every later one
  // return at once (used when the port closes). Irreversible.
  virtual void Interrupt() = 0;
  // Applies the line settings. Returns 0 or a negated I/O code. A setting
  // the device cannot do (a pty's baud rate) is accepted and ignored.
  virtual int SetLine(const LineSettings& line) = 0;
  // Sets DTR and RTS. Ignored (returns 0) where the device has no such lines.
  virtual int SetModemLines(bool dtr, bool rts) = 0;
  // Current kMs* bits; a device without modem lines reports CTS and DSR on.
  virtual std::uint32_t ModemStatus() = 0;
  // Blocks until CTS, DSR, RING or DCD changes, or Interrupt() was called.
  // Called from one thread at a time. A device that cannot wait for line
  // changes (a pseudo-terminal has no modem lines) returns kUnsupported at
  // once, and keeps doing so; its callers look at ModemStatus() instead.
  virtual ModemWait WaitModemChange() { return ModemWait::kUnsupported; }
  // Drops what the device itself holds unsent/unread (tcflush). Optional.
  virtual void FlushDevice(bool input, bool output) { (void)input; (void)output; }
};

// Opens a tty or pty slave by path: raw, 8-bit clean, no kernel software
// flow control, no echo, blocking reads woken by Interrupt. On failure
// returns null and sets *error to the negated I/O code (-2 no such device,
// -5 access denied, ...). Its WaitModemChange blocks in TIOCMIWAIT, which
// Interrupt ends with the signal SIGRTMIN + 4 sent to the waiting thread;
// the layer installs an empty handler for that signal at the first wait.
std::unique_ptr<SerialDevice> OpenTtyDevice(const std::string& path, int* error);

// A pseudo-terminal pair for tests: the master side as a raw file
// descriptor (owned), the slave's path for OpenTtyDevice or a port.
class PtyPair {
 public:
  // Opens a new pair with the slave in raw mode. ok() tells whether it worked.
  PtyPair();
  ~PtyPair();
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;
  bool ok() const { return master_fd_ >= 0; }
  int master_fd() const { return master_fd_; }
  const std::string& slave_path() const { return slave_path_; }
  // Closes the master side, as when a soft modem goes away: the slave's
  // readers then get EIO. The slave path stays as it was.
  void CloseMaster();

 private:
  int master_fd_ = -1;
  int slave_keep_fd_ = -1;  // keeps the slave open so the master never sees a hang-up
  std::string slave_path_;
};

// The in-process fake device. The test side feeds bytes "from the line"
// and takes what the port wrote; every DTR/RTS and line change is recorded.
// Thread-safe. Shared between the port (which uses it) and the test.
class FakeSerialDevice : public SerialDevice {
 public:
  struct LineEvent {
    enum Kind { kModemLines, kLine } kind;
    bool dtr = false, rts = false;  // kModemLines
    LineSettings line;              // kLine
  };

  FakeSerialDevice() = default;

  // Test side.
  void Feed(const std::vector<std::uint8_t>& bytes);
  void Feed(const std::string& bytes);
  // Removes and returns everything the port wrote so far.
  std::vector<std::uint8_t> TakeWritten();
  // Waits (real time) until at least `count` written bytes are waiting to be
  // taken or `timeout_ms` passes; returns whether they are.
  bool WaitWritten(std::size_t count, int timeout_ms);
  // Sets the modem status the port sees (default CTS and DSR on).
  void SetModemStatus(std::uint32_t bits);
  // Makes Write block while set (the line takes nothing), to fill rings.
  void SetWriteStalled(bool stalled);
  // The device goes away for good (a modem unplugged): Read returns
  // -160 from now on, as a tty gives EIO or a hang-up.
  void Unplug();
  // Whether WaitModemChange works (as on a real serial port) or returns
  // kUnsupported (as on a pseudo-terminal, the default).
  void SetModemWaitSupported(bool supported);
  // How often ModemStatus() was asked so far.
  int ModemStatusReads() const;
  std::vector<LineEvent> LineEvents() const;
  bool dtr() const;
  bool rts() const;
  std::int32_t baud() const;

  // Device side.
  int Read(std::uint8_t* buf, std::size_t size) override;
  int Write(const std::uint8_t* buf, std::size_t size) override;
  void Interrupt() override;
  int SetLine(const LineSettings& line) override;
  int SetModemLines(bool dtr, bool rts) override;
  std::uint32_t ModemStatus() override;
  ModemWait WaitModemChange() override;

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::uint8_t> in_;       // line -> port, not yet read
  std::size_t in_pos_ = 0;
  std::vector<std::uint8_t> written_;  // port -> line, not yet taken
  std::vector<LineEvent> events_;
  LineSettings line_;
  bool dtr_ = false, rts_ = false;
  std::uint32_t status_ = kMsCts | kMsDsr;
  bool stalled_ = false;
  bool interrupted_ = false;
  bool unplugged_ = false;
  bool modem_wait_ = false;
  std::uint64_t status_changes_ = 0;
  int status_reads_ = 0;
};

}  // namespace platform
