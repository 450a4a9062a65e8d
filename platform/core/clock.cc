/*
 * Keeps a process-wide clock that can run faster or slower than real time, and builds timers and
 * delays on it. Readings scale the real time passed since the last scale change and add the clock
 * value saved then. RealTimeAt inverts this, so that delays can sleep on the steady clock until a
 * given clock time.
 */
#include "platform/core/clock.h"

#include <atomic>
#include <mutex>
#include <thread>

namespace platform {

namespace {

using SteadyClock = std::chrono::steady_clock;

// The process clock is real time since `origin`, multiplied by the scale,
// plus the clock value at the last scale change.
struct ClockState {
  SteadyClock::time_point origin = SteadyClock::now();
  // The two bases describe the same instant, once in real and once in clock time, so they have to
  // be replaced together.
  std::atomic<std::int64_t> real_base_us{0};   // real micros since origin at the last change
  std::atomic<std::int64_t> clock_base_us{0};  // clock micros at the last change
  std::atomic<double> scale{1.0};
  std::mutex change_mu;
};

ClockState& State() {
  static ClockState state;
  return state;
}

std::int64_t RealMicros(const ClockState& s) {
  return std::chrono::duration_cast<std::chrono::microseconds>(SteadyClock::now() - s.origin)
      .count();
}

}  // namespace

// With scale 2, a clock base of 10000 and 3000 real microseconds since the change, the result is
// 16000. It takes no lock, which lets SetClockScale call it while holding change_mu.
std::int64_t ClockMicros() {
  ClockState& s = State();
  const double scale = s.scale.load(std::memory_order_acquire);
  const std::int64_t real = RealMicros(s) - s.real_base_us.load(std::memory_order_relaxed);
  return s.clock_base_us.load(std::memory_order_relaxed) +
         static_cast<std::int64_t>(static_cast<double>(real) * scale);
}

void SetClockScale(double scale) {
  // Written as a negation so that NaN is refused along with zero and negative scales.
  if (!(scale > 0)) return;
  ClockState& s = State();
  std::lock_guard<std::mutex> lock(s.change_mu);
  // Read under the old scale before any base changes, so the clock carries on from its present
  // value instead of jumping.
  const std::int64_t now_clock = ClockMicros();
  s.real_base_us.store(RealMicros(s), std::memory_order_relaxed);
  s.clock_base_us.store(now_clock, std::memory_order_relaxed);
  // Stored last with release order: a reader whose acquire load sees this scale also sees the
  // bases stored above.
  s.scale.store(scale, std::memory_order_release);
}

double ClockScale() { return State().scale.load(std::memory_order_acquire); }

std::chrono::steady_clock::time_point RealTimeAt(std::int64_t clock_micros) {
  ClockState& s = State();
  const double scale = s.scale.load(std::memory_order_acquire);
  const std::int64_t ahead = clock_micros - s.clock_base_us.load(std::memory_order_relaxed);
  // Round up so that a wait never ends before the clock shows the time.
  const double real_ahead = static_cast<double>(ahead) / scale;
  auto real_us = static_cast<std::int64_t>(real_ahead);
  // At scale 3, 10 clock microseconds are 3.33 real ones, which become 4.
  if (static_cast<double>(real_us) < real_ahead) ++real_us;
  return s.origin +
         std::chrono::microseconds(s.real_base_us.load(std::memory_order_relaxed) + real_us);
}

void NewTimer(TEventTimer& timer, std::int32_t ticks) {
  timer.start_micros = ClockMicros();
  // Zero or negative ticks make a timer that has expired from the start.
  timer.expire_micros = timer.start_micros + (ticks > 0 ? TicksToClockMicros(ticks) : 0);
}

bool TimerExpired(const TEventTimer& timer) { return ClockMicros() >= timer.expire_micros; }

std::int32_t ElapsedTicks(const TEventTimer& timer) {
  const std::int64_t elapsed = ClockMicros() - timer.start_micros;
  // Whole ticks only, rounded down: 1000000 microseconds give 18.
  return static_cast<std::int32_t>(elapsed * 1675 / (92 * 1000000LL));
}

void DelayMs(std::int32_t ms) {
  if (ms <= 0) return;
  // The end is fixed in clock time and tested again after each sleep, so a clock slowed meanwhile
  // leads to another sleep.
  const std::int64_t end = ClockMicros() + std::int64_t{ms} * 1000;
  while (ClockMicros() < end) std::this_thread::sleep_until(RealTimeAt(end));
}

void DelayTicks(std::int32_t ticks) {
  if (ticks <= 0) return;
  const std::int64_t end = ClockMicros() + TicksToClockMicros(ticks);
  while (ClockMicros() < end) std::this_thread::sleep_until(RealTimeAt(end));
}

void YieldTimeSlice() { std::this_thread::yield(); }

}  // namespace platform
