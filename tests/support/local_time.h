// A moment given in local time, for the tests that set the program's
// replaceable clock.
#pragma once

#include <chrono>
#include <ctime>

namespace test_support {

// year-month-day hour:minute on the local clock (daylight saving as the
// system has it on that day).
inline std::chrono::system_clock::time_point LocalTime(int year, int month, int day, int hour, int minute) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

}  // namespace test_support
