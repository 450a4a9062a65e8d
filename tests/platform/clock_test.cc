/*
 * Ties tick arithmetic, tick timers and delays to the microsecond clock, checking that a wait
 * never ends before its clock time is up. The clock scale is shared by the whole process, so the
 * test that raises it sets it back to 1.0.
 */
#include "platform/core/clock.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(Clock, TicksAndTimers) {
  // A second is 18.2 ticks and the fraction is dropped: 18.2 gives 18, while 60 * 18.2 gives 1092.
  EXPECT_EQ(SecsToTicks(1), 18);
  EXPECT_EQ(SecsToTicks(10), 182);
  EXPECT_EQ(SecsToTicks(60), 1092);
  TEventTimer t;
  NewTimer(t, 2);
  EXPECT_FALSE(TimerExpired(t));
  while (!TimerExpired(t)) YieldTimeSlice();
  EXPECT_GE(ClockMicros() - t.start_micros, TicksToClockMicros(2));
  EXPECT_GE(ElapsedTicks(t), 2);
  NewTimer(t, 0);
  EXPECT_TRUE(TimerExpired(t));
}

TEST(Clock, DelaysNeverEndEarlyAndScaleMakesThemShorter) {
  std::int64_t start = ClockMicros();
  DelayMs(30);
  EXPECT_GE(ClockMicros() - start, 30000);
  start = ClockMicros();
  DelayTicks(1);
  EXPECT_GE(ClockMicros() - start, TicksToClockMicros(1));
  SetClockScale(20.0);
  const auto real_start = std::chrono::steady_clock::now();
  start = ClockMicros();
  DelayMs(1000);  // one clock second: 50 ms of real time
  EXPECT_GE(ClockMicros() - start, 1000000);
  EXPECT_LT(std::chrono::steady_clock::now() - real_start, std::chrono::milliseconds(800));
  SetClockScale(1.0);
  EXPECT_GE(ClockMicros(), start + 1000000);  // monotonic across scale changes
}

}  // namespace
}  // namespace platform
