// The date-time text of the record files and the mail body:
// "mm/dd/yyyy hh:mm AM/PM" in local time (two-digit month, day, hour of the
// 12-hour clock with hour 0 written as 12, and minutes; four-digit year;
// "/" and ":" as the separators), always 19 characters. The mail's reader
// parses these texts, so the separators never follow the locale.
//
// The application takes "now" through AppNow(), whose clock a test may
// replace, so two texts taken at different moments can be told apart.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace zylo {

using AppClock = std::function<std::chrono::system_clock::time_point()>;

// The text of `when` in the local time zone.
std::string DateTimeText(std::chrono::system_clock::time_point when);

// The current time: the system clock, or the clock installed by SetAppClock.
std::chrono::system_clock::time_point AppNow();
// Installs `clock` (an empty function restores the system clock) and
// returns the one it replaces. GUI thread only.
AppClock SetAppClock(AppClock clock);

// The moment a date-time text names, as a number that orders texts by time
// (year, month, day, hour of the 24-hour clock, minute); nullopt for a text
// that is not of the form DateTimeText writes.
std::optional<std::int64_t> DateTimeTextOrder(const std::string& text);

// DateTimeText(AppNow()).
inline std::string NowText() { return DateTimeText(AppNow()); }

}  // namespace zylo
