/*
 * Plays a list of steps against the master end of a pseudo-terminal on a worker thread and records
 * what arrives. The builder calls append to steps_, Start launches Run, and Run hands the steps to
 * RunStep one by one until one fails. Input comes in through ReadMore, which appends it both to
 * in_, from which steps consume, and to received_, which keeps it all. The results the test reads
 * are guarded by mu_, while stop_ and done_ are atomic flags between the two threads.
 */
#include "tests/support/scripted_modem.h"

#include <cerrno>
#include <chrono>

#include <poll.h>
#include <unistd.h>

namespace platform_test {

namespace {

constexpr std::uint8_t kDle = 0x10;
constexpr std::uint8_t kEtx = 0x03;

using Clock = std::chrono::steady_clock;

// Whole milliseconds until `end`, rounded down, so 0.4 ms left already counts as expired. The
// clamp at 0 matters because poll takes a negative time-out as "wait for ever".
int MsLeft(Clock::time_point end) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Makes bytes readable for error messages: 0x41 0x0D becomes "A<0D>". `max` counts input bytes,
// not output characters, and longer input ends in "...".
std::string Printable(const Bytes& b, std::size_t max = 64) {
  std::string s;
  for (std::size_t i = 0; i < b.size() && i < max; ++i) {
    const std::uint8_t c = b[i];
    if (c >= 32 && c < 127) {
      s += static_cast<char>(c);
    } else {
      static const char* hex = "0123456789ABCDEF";
      s += "<";
      s += hex[c >> 4];
      s += hex[c & 15];
      s += ">";
    }
  }
  if (b.size() > max) s += "...";
  return s;
}

}  // namespace

ScriptedModem::ScriptedModem() = default;

// The thread uses pty_, mu_ and the buffers, so it must be joined before they are destroyed.
// Setting stop_ does not wake a poll in progress; the join lasts until that poll returns.
ScriptedModem::~ScriptedModem() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

// Like the other builder calls, this changes steps_ without a lock. Run walks the same vector on
// its own thread, so no step may be added after Start.
ScriptedModem& ScriptedModem::Expect(const std::string& command, int timeout_ms) {
  steps_.push_back({Step::kExpectLine, command, {}, timeout_ms});
  return *this;
}

ScriptedModem& ScriptedModem::ExpectPrefix(const std::string& prefix, int timeout_ms) {
  steps_.push_back({Step::kExpectPrefix, prefix, {}, timeout_ms});
  return *this;
}

ScriptedModem& ScriptedModem::ExpectRaw(const std::string& raw, int timeout_ms) {
  steps_.push_back({Step::kExpectRaw, raw, {}, timeout_ms});
  return *this;
}

ScriptedModem& ScriptedModem::ExpectFrame(const Bytes& prefix, int timeout_ms) {
  steps_.push_back({Step::kExpectFrame, {}, prefix, timeout_ms});
  return *this;
}

ScriptedModem& ScriptedModem::ExpectSilence(int ms) {
  steps_.push_back({Step::kSilence, {}, {}, ms});
  return *this;
}

ScriptedModem& ScriptedModem::Send(const Bytes& bytes) {
  steps_.push_back({Step::kSend, {}, bytes, 0});
  return *this;
}

ScriptedModem& ScriptedModem::Send(const std::string& bytes) {
  return Send(Bytes(bytes.begin(), bytes.end()));
}

ScriptedModem& ScriptedModem::Pause(int ms) {
  steps_.push_back({Step::kPause, {}, {}, ms});
  return *this;
}

ScriptedModem& ScriptedModem::Echo(bool on) {
  // The step has no time-out, so its ms field carries the switch: 1 for on, 0 for off.
  steps_.push_back({Step::kEcho, {}, {}, on ? 1 : 0});
  return *this;
}

void ScriptedModem::Start() {
  if (!ok()) {
    Fail("no pseudo-terminal");
    // With no thread to set done_, it is set here so that WaitDone returns false at once instead
    // of sitting out its time-out.
    done_ = true;
    return;
  }
  thread_ = std::thread([this] { Run(); });
}

bool ScriptedModem::WaitDone(int timeout_ms) {
  const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done_ && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  // Run stores passed_ before done_, so once done_ is seen the verdict is final.
  return done_ && Passed();
}

bool ScriptedModem::Passed() const {
  std::lock_guard<std::mutex> lock(mu_);
  return passed_;
}

std::string ScriptedModem::Error() const {
  std::lock_guard<std::mutex> lock(mu_);
  // An empty error_ means success only after done_; before that it is reported as a script still
  // running.
  return done_ || !error_.empty() ? error_ : "script still running";
}

Bytes ScriptedModem::Received() const {
  std::lock_guard<std::mutex> lock(mu_);
  return received_;
}

std::vector<std::string> ScriptedModem::Commands() const {
  std::lock_guard<std::mutex> lock(mu_);
  return commands_;
}

std::vector<Bytes> ScriptedModem::SentFrames() const {
  std::lock_guard<std::mutex> lock(mu_);
  return frames_;
}

// Keeps the first message only. It locks mu_, which is not recursive, so code already holding the
// lock assigns error_ directly.
void ScriptedModem::Fail(const std::string& what) {
  std::lock_guard<std::mutex> lock(mu_);
  if (error_.empty()) error_ = what;
}

void ScriptedModem::Run() {
  bool all = true;
  for (std::size_t i = 0; i < steps_.size() && !stop_; ++i) {
    if (!RunStep(steps_[i])) {
      Fail("step " + std::to_string(i + 1) + ": " + Error());
      all = false;
      break;
    }
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    // A script cut short by stop_ does not pass even if no step failed. An empty script passes at
    // once.
    passed_ = all && !stop_;
  }
  done_ = true;
  // Keep collecting what the DTE sends, so that Received() is complete.
  while (!stop_) ReadMore(20);
}

// Does one poll and at most one read, so a command or frame may arrive split over several calls;
// callers loop until their own deadline. Polling and reading happen without mu_, so the accessors
// are not held up while the modem waits.
bool ScriptedModem::ReadMore(int ms) {
  pollfd p{pty_.master_fd(), POLLIN, 0};
  const int r = ::poll(&p, 1, ms);
  if (r <= 0) return false;
  std::uint8_t buf[4096];
  const ssize_t n = ::read(pty_.master_fd(), buf, sizeof buf);
  if (n <= 0) {
    if (n < 0 && errno != EAGAIN && errno != EINTR) {
      // When the other end is closed, poll can return at once and read fail each time; the short
      // sleep keeps the callers' retry loops from spinning.
      std::this_thread::sleep_for(std::chrono::milliseconds(ms > 0 ? 1 : 0));
    }
    return false;
  }
  std::lock_guard<std::mutex> lock(mu_);
  in_.insert(in_.end(), buf, buf + n);
  received_.insert(received_.end(), buf, buf + n);
  return true;
}

// Takes one line out of in_. With "\r\nATE0\rAT" waiting, the leading CR and LF are skipped,
// "ATE0" is returned and "AT" stays for the next call. An LF sent after the closing CR is skipped
// next time.
bool ScriptedModem::NextLine(std::string& line, int timeout_ms) {
  const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      std::size_t start = 0;
      while (start < in_.size() && (in_[start] == '\r' || in_[start] == '\n')) ++start;
      for (std::size_t i = start; i < in_.size(); ++i) {
        if (in_[i] != '\r') continue;
        line.assign(in_.begin() + static_cast<long>(start), in_.begin() + static_cast<long>(i));
        in_.erase(in_.begin(), in_.begin() + static_cast<long>(i + 1));
        commands_.push_back(line);
        return true;
      }
    }
    // Tested after the scan, so a line that is already buffered is found even with a time-out of
    // 0. On failure in_ is left as it was.
    if (stop_ || MsLeft(end) == 0) return false;
    ReadMore(MsLeft(end));
  }
}

bool ScriptedModem::RunStep(const Step& step) {
  const int fd = pty_.master_fd();
  switch (step.kind) {
    case Step::kExpectLine:
    case Step::kExpectPrefix: {
      std::string line;
      if (!NextLine(line, step.ms)) {
        std::lock_guard<std::mutex> lock(mu_);
        error_ = "expected \"" + step.text + "\", got nothing (pending: \"" + Printable(in_) + "\")";
        return false;
      }
      // The echo goes out before the comparison, so an unexpected command is echoed too. NextLine
      // has already consumed the line and added it to commands_.
      if (echo_) {
        const std::string e = line + "\r";
        if (::write(fd, e.data(), e.size()) < 0) return false;
      }
      const bool match = step.kind == Step::kExpectLine ? line == step.text
                                                         : line.rfind(step.text, 0) == 0;
      if (!match) {
        std::lock_guard<std::mutex> lock(mu_);
        error_ = "expected \"" + step.text + "\", got \"" + line + "\"";
      }
      return match;
    }
    case Step::kExpectRaw: {
      const auto end = Clock::now() + std::chrono::milliseconds(step.ms);
      for (;;) {
        {
          std::lock_guard<std::mutex> lock(mu_);
          // Compares only as much as has arrived, so a wrong byte fails without waiting for the
          // time-out. For "+++", a lone "+" matches so far and waits, while "+A" fails at once. CR
          // and LF are not skipped here.
          const std::size_t n = std::min(in_.size(), step.text.size());
          if (!std::equal(in_.begin(), in_.begin() + static_cast<long>(n), step.text.begin())) {
            error_ = "expected raw \"" + step.text + "\", got \"" + Printable(in_) + "\"";
            return false;
          }
          if (n == step.text.size()) {
            in_.erase(in_.begin(), in_.begin() + static_cast<long>(n));
            return true;
          }
        }
        if (stop_ || MsLeft(end) == 0) {
          Fail("expected raw \"" + step.text + "\", timed out");
          return false;
        }
        ReadMore(MsLeft(end));
      }
    }
    case Step::kExpectFrame: {
      const auto end = Clock::now() + std::chrono::milliseconds(step.ms);
      for (;;) {
        {
          std::lock_guard<std::mutex> lock(mu_);
          // The frame is rebuilt from the start of in_ on each pass, since nothing is consumed
          // until DLE ETX is found. The octets 41 10 10 42 10 03 give the frame 41 10 42. The loop
          // stops one octet short of the end, so a trailing DLE waits for its partner.
          Bytes frame;
          for (std::size_t i = 0; i + 1 < in_.size(); ++i) {
            if (in_[i] != kDle) {
              frame.push_back(in_[i]);
              continue;
            }
            if (in_[i + 1] == kDle) {
              frame.push_back(kDle);
              ++i;
              continue;
            }
            if (in_[i + 1] == kEtx) {
              // The frame is consumed and recorded before the prefix is checked, so SentFrames
              // also shows one that failed.
              in_.erase(in_.begin(), in_.begin() + static_cast<long>(i + 2));
              frames_.push_back(frame);
              // The size test comes first so that std::equal cannot read past a frame shorter than
              // the prefix.
              if (frame.size() < step.bytes.size() ||
                  !std::equal(step.bytes.begin(), step.bytes.end(), frame.begin())) {
                error_ = "frame \"" + Printable(frame) + "\" does not begin with \"" +
                         Printable(step.bytes) + "\"";
                return false;
              }
              return true;
            }
            ++i;  // DLE and another octet: not part of the frame
          }
        }
        if (stop_ || MsLeft(end) == 0) {
          std::lock_guard<std::mutex> lock(mu_);
          error_ = "expected a frame ending in DLE ETX, got \"" + Printable(in_) + "\"";
          return false;
        }
        ReadMore(MsLeft(end));
      }
    }
    case Step::kSilence: {
      const auto end = Clock::now() + std::chrono::milliseconds(step.ms);
      while (MsLeft(end) > 0 && !stop_) {
        // Only bytes read during this step break the silence; input already waiting in in_ does
        // not.
        if (ReadMore(MsLeft(end))) {
          std::lock_guard<std::mutex> lock(mu_);
          error_ = "expected silence, got \"" + Printable(in_) + "\"";
          return false;
        }
      }
      return true;
    }
    case Step::kSend: {
      std::size_t done = 0;
      while (done < step.bytes.size()) {
        const ssize_t n = ::write(fd, step.bytes.data() + done, step.bytes.size() - done);
        if (n > 0) {
          // write may take only part of the data, so `done` moves on by what was accepted and the
          // rest is tried again.
          done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
          Fail("write to the pty failed");
          return false;
        }
      }
      return true;
    }
    case Step::kPause: {
      const auto end = Clock::now() + std::chrono::milliseconds(step.ms);
      while (MsLeft(end) > 0 && !stop_) ReadMore(MsLeft(end));
      return true;
    }
    case Step::kEcho:
      // echo_ needs no lock because only the script's thread uses it. It applies to the command
      // steps that follow.
      echo_ = step.ms != 0;
      return true;
  }
  return false;
}

std::string ScriptedModem::Result(const std::string& text) { return "\r\n" + text + "\r\n"; }

// Doubles each DLE so that data cannot be taken for the end mark: 41 10 becomes 41 10 10. The
// extra 8 octets reserved are only room for a few doublings.
Bytes ScriptedModem::Stuff(const Bytes& octets) {
  Bytes out;
  out.reserve(octets.size() + 8);
  for (std::uint8_t b : octets) {
    out.push_back(b);
    if (b == kDle) out.push_back(kDle);
  }
  return out;
}

Bytes ScriptedModem::Data(const Bytes& octets) {
  Bytes out = Stuff(octets);
  out.push_back(kDle);
  out.push_back(kEtx);
  return out;
}

// Bitwise CRC, low bit first: 0x8408 is the polynomial 0x1021 with its bits reversed. The register
// starts at 0xFFFF and is inverted at the end, so the ASCII digits "123456789" give 0x906E and
// empty input gives 0.
std::uint16_t ScriptedModem::Fcs(const Bytes& octets) {
  std::uint16_t crc = 0xFFFF;
  for (std::uint8_t b : octets) {
    crc ^= b;
    for (int i = 0; i < 8; ++i) crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0x8408) : static_cast<std::uint16_t>(crc >> 1);
  }
  return static_cast<std::uint16_t>(~crc);
}

Bytes ScriptedModem::Frame(const Bytes& octets, bool with_fcs) {
  Bytes all = octets;
  if (with_fcs) {
    const std::uint16_t fcs = Fcs(octets);
    // Low octet first: 0x906E is appended as 6E 90. The sum covers the octets before stuffing, and
    // Data then stuffs the whole, so a DLE inside the sum is doubled as well.
    all.push_back(static_cast<std::uint8_t>(fcs & 0xFF));
    all.push_back(static_cast<std::uint8_t>(fcs >> 8));
  }
  return Data(all);
}

}  // namespace platform_test
