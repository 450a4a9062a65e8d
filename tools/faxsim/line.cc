/*
 * Carries one call at a time between two ends, driven by Tick(). Each tick takes the requests the
 * ends have queued, then rings, moves one block of audio both ways, and counts down a pending
 * hang-up. state_ decides which of these steps act, and on_hook_ records which sides still belong
 * to the call. Requests queued while audio moves wait for the next tick.
 */
#include "tools/faxsim/line.h"

#include <spandsp.h>

#include <algorithm>

namespace faxsim {
namespace {

constexpr long kRingCycle = 6L * kSampleRate;  // 2 s ringing, 4 s silence

int16_t Saturate(int v) { return static_cast<int16_t>(std::clamp(v, -32768, 32767)); }

}  // namespace

Line::Line(LineEnd* a, LineEnd* b, const LineOptions& options) : end_{a, b}, options_(options) {
  // A negative delay counts as 0. The default 60 ms gives 60 * 8000 / 1000 = 480 samples.
  const size_t delay = static_cast<size_t>(std::max(0, options.delay_ms)) * kSampleRate / 1000;
  for (int i = 0; i < 2; ++i) {
    delay_[i].assign(delay, 0);
    if (options.noise)
      noise_[i] = awgn_init_dbm0(nullptr, 1234567 + 7654321 * i, static_cast<float>(options.noise_dbm0));
  }
}

Line::~Line() {
  for (auto* n : noise_)
    if (n) awgn_free(n);
}

void Line::Tick(int n) {
  // Side 0 goes first, so if both ends dial an idle line in the same tick, side 0 starts ringing
  // and side 1 gets Busy().
  TakeRequests(0);
  TakeRequests(1);
  if (state_ == State::kRinging) Ringing(n);
  MoveAudio(n);
  if (state_ == State::kClearing) Clearing(n);
}

void Line::TakeRequests(int side) {
  const int other = 1 - side;
  auto& queue = end_[side]->requests();
  while (!queue.empty()) {
    const LineRequest r = queue.front();
    queue.pop_front();
    switch (r.kind) {
      case LineRequest::kDial:
        if (state_ != State::kIdle) {
          end_[side]->Busy();
          break;
        }
        state_ = State::kRinging;
        caller_ = side;
        on_hook_[side] = false;
        ring_clock_ = 0;
        rings_ = 0;
        break;
      case LineRequest::kAnswer:
        if (state_ == State::kRinging && side != caller_) {
          state_ = State::kConnected;
          on_hook_[side] = false;
          for (auto& d : delay_) std::fill(d.begin(), d.end(), 0);
          end_[side]->Answered();
          end_[other]->Connected();
        } else if (state_ == State::kIdle) {
          end_[side]->FarEndHungUp();  // nobody on the line to talk to
        }
        break;
      case LineRequest::kHangup:
        HangUp(side);
        break;
    }
  }
}

void Line::HangUp(int side) {
  // While the line rings the called side is still on hook, so a hang-up from it ends here and the
  // ringing goes on.
  if (on_hook_[side]) return;
  on_hook_[side] = true;
  switch (state_) {
    case State::kRinging:  // the caller gave up before an answer
      state_ = State::kIdle;
      break;
    case State::kConnected:
      // Keep the audio flowing until the last frame the hanging-up end sent
      // has crossed the line, then tell the far end.
      state_ = State::kClearing;
      // With the defaults this is 480 + 2400 = 2880 samples, 360 ms. The block moved in the tick
      // that took the hang-up already counts.
      clearing_left_ = static_cast<long>(delay_[0].size()) +
                       static_cast<long>(options_.hangup_grace_ms) * kSampleRate / 1000;
      break;
    case State::kClearing:  // both ends hung up: nobody left to tell
    case State::kIdle:
      break;
  }
}

void Line::Ringing(int n) {
  const int called = 1 - caller_;
  if (ring_clock_ == 0) {
    if (rings_ == options_.max_rings) {
      state_ = State::kIdle;
      on_hook_[caller_] = true;
      end_[caller_]->NoAnswer();
      return;
    }
    ++rings_;
    end_[called]->Ring(end_[caller_]->OwnCallerInfo(), rings_ == 1);
  }
  ring_clock_ += n;
  // Back to exactly 0, dropping any remainder, because the next ring starts only when the clock
  // reads 0.
  if (ring_clock_ >= kRingCycle) ring_clock_ = 0;
}

void Line::MoveAudio(int n) {
  const bool in_call = state_ == State::kConnected || state_ == State::kClearing;
  for (int side = 0; side < 2; ++side) {
    tx_[side].resize(n);
    rx_[side].resize(n);
    end_[side]->Transmit(tx_[side].data(), n);
  }
  const size_t d = delay_[0].size();
  for (int from = 0; from < 2; ++from) {
    const int to = 1 - from;
    int16_t* out = rx_[to].data();
    const int16_t* in = tx_[from].data();
    for (int i = 0; i < n; ++i) {
      // Between calls the line is silent, and so is what was still in transit.
      const int16_t sample = in_call ? in[i] : 0;
      if (d == 0) {
        out[i] = sample;
      } else {
        // The slot is read before it is overwritten, so a sample comes out d samples after it went
        // in, even when n exceeds d.
        const size_t at = (delay_pos_ + i) % d;
        out[i] = in_call ? delay_[from][at] : 0;
        delay_[from][at] = sample;
      }
      if (in_call && noise_[to]) out[i] = Saturate(out[i] + awgn(noise_[to]));
    }
  }
  // Both directions share this position, so it moves only after both loops have used it.
  if (d) delay_pos_ = (delay_pos_ + n) % d;
  for (int side = 0; side < 2; ++side) end_[side]->Receive(rx_[side].data(), n);
}

void Line::Clearing(int n) {
  clearing_left_ -= n;
  if (clearing_left_ > 0) return;
  state_ = State::kIdle;
  for (int side = 0; side < 2; ++side) {
    // An end that hung up during the grace time is already on hook and gets no event.
    if (!on_hook_[side]) {
      on_hook_[side] = true;
      end_[side]->FarEndHungUp();
    }
  }
}

}  // namespace faxsim
