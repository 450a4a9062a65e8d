/*
 * Checks that a time is written as a zero-padded date and a twelve-hour time, and that the
 * application's clock can be replaced and put back.
 */
#include "app/date_time_text.h"

#include <gtest/gtest.h>

#include "tests/support/local_time.h"

#include <cstdlib>
#include <ctime>

namespace {

using std::chrono::system_clock;

using test_support::LocalTime;

TEST(DateTimeText, TwelveHourClockTable) {
  struct Case {
    int year, month, day, hour, minute;
    const char* text;
  } cases[] = {
      {2026, 1, 2, 0, 5, "01/02/2026 12:05 AM"},    // hour 0 is 12 AM
      {2026, 1, 2, 9, 59, "01/02/2026 09:59 AM"},
      {2026, 12, 31, 12, 0, "12/31/2026 12:00 PM"},  // noon is 12 PM
      {2026, 12, 31, 13, 1, "12/31/2026 01:01 PM"},
      {1999, 7, 4, 23, 59, "07/04/1999 11:59 PM"},
  };
  for (const Case& c : cases) {
    const std::string text = zylo::DateTimeText(LocalTime(c.year, c.month, c.day, c.hour, c.minute));
    EXPECT_EQ(text, c.text);
    // Ten characters of date, five of time, two of AM or PM and two blanks make 19, whatever the
    // hour.
    EXPECT_EQ(text.size(), 19u);
  }
}

TEST(DateTimeText, ReplaceableClock) {
  const auto fixed = LocalTime(2026, 3, 4, 15, 30);
  zylo::AppClock previous = zylo::SetAppClock([fixed] { return fixed; });
  EXPECT_EQ(zylo::NowText(), "03/04/2026 03:30 PM");
  // Put back first, or the last check would still read the fixed time.
  zylo::SetAppClock(previous);
  EXPECT_NE(zylo::AppNow(), fixed);
}

}  // namespace
