// The telephone line between two ends: call set-up with ringing, the audio
// path with a fixed delay and optional white noise, and hang-up propagation.
// Everything runs from Tick(), once per block of samples, on one thread.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

struct awgn_state_s;

namespace faxsim {

constexpr int kSampleRate = 8000;

// Hands `n` samples to `rx(buffer, count)`, a receiver that wants a
// writable buffer (libspandsp's do), in chunks copied off `amp`.
template <typename Receiver>
void ReceiveCopy(const int16_t* amp, int n, Receiver rx) {
  int16_t copy[320];
  for (int done = 0; done < n;) {
    const int chunk = std::min(n - done, 320);
    std::copy_n(amp + done, chunk, copy);
    rx(copy, chunk);
    done += chunk;
  }
}

// What an end asks of the line; ends queue these from their callbacks and
// the line takes them at the next tick.
struct LineRequest {
  enum Kind { kDial, kAnswer, kHangup } kind;
  std::string number;  // dialled digits, for kDial
};

// Who is calling, as shown to the called end with each ring.
struct CallerInfo {
  std::string number;
  std::string name;
};

// One end of the line: a modem emulation or the built-in fax terminal.
class LineEnd {
 public:
  virtual ~LineEnd() = default;

  // Fills `amp` with `n` samples sent towards the line (silence when idle).
  virtual void Transmit(int16_t* amp, int n) = 0;
  // Takes `n` samples heard from the line; called every tick, call or not.
  virtual void Receive(const int16_t* amp, int n) = 0;

  // Line events for this end.
  virtual void Ring(const CallerInfo& caller, bool first) = 0;  // each ring of an incoming call
  virtual void Answered() = 0;       // this end answered; the call is up
  virtual void Connected() = 0;      // this end called and the far end answered
  virtual void FarEndHungUp() = 0;   // the call ended from the far end
  virtual void Busy() = 0;           // this end dialled a line in use
  virtual void NoAnswer() = 0;       // this end dialled and nobody answered

  // The caller information this end sends when it dials.
  virtual CallerInfo OwnCallerInfo() const = 0;

  std::deque<LineRequest>& requests() { return requests_; }

 private:
  std::deque<LineRequest> requests_;
};

struct LineOptions {
  int delay_ms = 60;          // one way
  bool noise = false;
  double noise_dbm0 = -50.0;  // white noise added to both directions during a call
  int max_rings = 10;         // then the caller hears "no answer"
  int hangup_grace_ms = 300;  // audio keeps flowing this long beyond the delay after a hang-up
};

class Line {
 public:
  enum class State { kIdle, kRinging, kConnected, kClearing };

  Line(LineEnd* a, LineEnd* b, const LineOptions& options);
  ~Line();

  // Advances the line by `n` samples: takes the ends' requests, rings,
  // moves audio both ways and finishes hang-ups whose grace time has run.
  void Tick(int n);

  State state() const { return state_; }

 private:
  void TakeRequests(int side);
  void Ringing(int n);
  void MoveAudio(int n);
  void Clearing(int n);
  void HangUp(int side);

  LineEnd* end_[2];
  LineOptions options_;
  State state_ = State::kIdle;
  int caller_ = 0;
  bool on_hook_[2] = {true, true};
  long ring_clock_ = 0;  // samples since the current ring cycle began
  int rings_ = 0;
  long clearing_left_ = 0;
  // Delay lines, one per direction (from side i), as rings of samples.
  std::vector<int16_t> delay_[2];
  size_t delay_pos_ = 0;
  awgn_state_s* noise_[2] = {nullptr, nullptr};
  std::vector<int16_t> tx_[2];
  std::vector<int16_t> rx_[2];
};

}  // namespace faxsim
