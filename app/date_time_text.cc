#include "app/date_time_text.h"

#include <cstdio>
#include <ctime>
#include <utility>

namespace zylo {

namespace {
AppClock& InstalledClock() {
  static AppClock clock;
  return clock;
}
}  // namespace

std::string DateTimeText(std::chrono::system_clock::time_point when) {
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  localtime_r(&t, &local);
  int hour12 = local.tm_hour % 12;
  if (hour12 == 0) hour12 = 12;
  char text[64];
  std::snprintf(text, sizeof text, "%02d/%02d/%04d %02d:%02d %s", local.tm_mon + 1, local.tm_mday,
                local.tm_year + 1900, hour12, local.tm_min, local.tm_hour < 12 ? "AM" : "PM");
  return text;
}

std::chrono::system_clock::time_point AppNow() {
  const AppClock& clock = InstalledClock();
  return clock ? clock() : std::chrono::system_clock::now();
}

AppClock SetAppClock(AppClock clock) { return std::exchange(InstalledClock(), std::move(clock)); }

}  // namespace zylo
