// The process's one monotonic clock, tick timers and pauses.
//
// Every time in the platform layer (dispatcher timer triggers, message-loop
// timers, pauses, send time-outs) is measured on this clock. Tests may run
// the clock faster than real time with SetClockScale; everything that waits
// then waits correspondingly less real time. Runs against real peers keep
// the scale at 1.
#pragma once

#include <chrono>
#include <cstdint>

#include "platform/base/ticks.h"

namespace platform {

// Microseconds on the process clock since an arbitrary origin; never goes
// backwards. Thread-safe.
std::int64_t ClockMicros();

// Makes the clock run `scale` times faster than real time (scale > 0;
// default 1). Call it only while nothing waits on the clock, at the start of
// a test; waits already in progress keep the real deadline they computed.
void SetClockScale(double scale);
double ClockScale();

// The real (steady_clock) time at which the process clock shows
// `clock_micros`; for waits on condition variables and Qt timers.
std::chrono::steady_clock::time_point RealTimeAt(std::int64_t clock_micros);

// The clock's microseconds for `ticks` ticks (92/1675 s each), rounded up
// so that a wait of whole ticks is never a microsecond short.
constexpr std::int64_t TicksToClockMicros(std::int64_t ticks) {
  return (ticks * 92 * 1000000 + 1674) / 1675;
}

// Seconds to ticks (1 s = 18, 10 s = 182, 60 s = 1092).
constexpr std::int32_t SecsToTicks(std::int32_t seconds) {
  return SecondsToTicks(seconds);
}

// A tick timer: a start time and a length. Plain value, no resources.
struct TEventTimer {
  std::int64_t start_micros = 0;
  std::int64_t expire_micros = 0;
};

// Starts `timer` to expire `ticks` ticks from now (ticks <= 0: expired now).
void NewTimer(TEventTimer& timer, std::int32_t ticks);
// True once the clock has reached the timer's expiry; never early.
bool TimerExpired(const TEventTimer& timer);
// Ticks elapsed since the timer was started.
std::int32_t ElapsedTicks(const TEventTimer& timer);

// Pauses the calling thread for `ms` milliseconds of clock time. Never pumps
// messages and never returns early. ms <= 0 returns at once.
void DelayMs(std::int32_t ms);
// Pauses for `ticks` ticks, as DelayMs.
void DelayTicks(std::int32_t ticks);
// Gives up the rest of the calling thread's time slice.
void YieldTimeSlice();

}  // namespace platform
