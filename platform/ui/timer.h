// TTimer: a component that runs OnTimer every Interval milliseconds while
// it is enabled, from the message loop (inside the exception guard). GUI
// thread only.
#pragma once

#include <functional>

#include "platform/core/component.h"
#include "platform/core/message_loop.h"

namespace platform {

class TTimer : public TComponent {
 public:
  // Enabled, with an interval of 1000 ms, as created.
  explicit TTimer(TComponent* owner);
  ~TTimer() override;

  bool Enabled() const { return enabled_; }
  // Enabling (re)starts the interval from now; disabling stops the ticks,
  // also from inside OnTimer.
  void SetEnabled(bool enabled);
  unsigned Interval() const { return interval_ms_; }
  // A new interval restarts a running timer; 0 stops the ticks.
  void SetInterval(unsigned ms);

  std::function<void(TTimer* sender)> OnTimer;

 private:
  void Restart();
  void Tick();

  bool enabled_ = true;
  unsigned interval_ms_ = 1000;
  TimerId timer_ = 0;
};

}  // namespace platform
