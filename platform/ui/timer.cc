/*
 * Keeps one periodic message-loop timer in step with the enabled flag and the interval; a change
 * of either goes through Restart, which stops the old timer first.
 */
#include "platform/ui/timer.h"

#include <chrono>

namespace platform {

TTimer::TTimer(TComponent* owner) : TComponent(owner) { Restart(); }

TTimer::~TTimer() {
  // The timer's callback holds `this`, so it must not outlive the object.
  if (timer_) StopTimer(timer_);
}

void TTimer::SetEnabled(bool enabled) {
  if (enabled == enabled_) return;
  enabled_ = enabled;
  Restart();
}

void TTimer::SetInterval(unsigned ms) {
  if (ms == interval_ms_) return;
  interval_ms_ = ms;
  Restart();
}

void TTimer::Restart() {
  if (timer_) StopTimer(timer_);
  timer_ = 0;
  if (enabled_ && interval_ms_ > 0)
    timer_ = StartTimer(std::chrono::milliseconds(interval_ms_), /*periodic=*/true, [this] { Tick(); });
}

void TTimer::Tick() {
  if (OnTimer) OnTimer(this);
}

}  // namespace platform
