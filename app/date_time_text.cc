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

std::optional<std::int64_t> DateTimeTextOrder(const std::string& text) {
  int month = 0, day = 0, year = 0, hour12 = 0, minute = 0;
  char half[3] = {};
  int used = 0;
  if (text.size() != 19 ||
      std::sscanf(text.c_str(), "%2d/%2d/%4d %2d:%2d %2[AP]M%n", &month, &day, &year, &hour12, &minute, half,
                  &used) != 6 ||
      used != 19)
    return std::nullopt;
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour12 < 1 || hour12 > 12 || minute > 59)
    return std::nullopt;
  const int hour = hour12 % 12 + (half[0] == 'P' ? 12 : 0);
  return (((static_cast<std::int64_t>(year) * 100 + month) * 100 + day) * 100 + hour) * 100 + minute;
}

std::chrono::system_clock::time_point AppNow() {
  const AppClock& clock = InstalledClock();
  return clock ? clock() : std::chrono::system_clock::now();
}

AppClock SetAppClock(AppClock clock) { return std::exchange(InstalledClock(), std::move(clock)); }

}  // namespace zylo
