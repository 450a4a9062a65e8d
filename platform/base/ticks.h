// The fax engine's time unit: ticks of about 54.9 ms (18.2 a second).
#pragma once

#include <cstdint>

namespace platform {

// Seconds to ticks in integer arithmetic: 1 s = 18, 10 s = 182, 60 s = 1092.
constexpr std::int32_t SecondsToTicks(std::int32_t seconds) {
  return seconds * 1675 / 92;
}

// The length of `ticks` ticks in microseconds (a tick is 92/1675 s).
constexpr std::int64_t TicksToMicroseconds(std::int64_t ticks) {
  return ticks * 92 * 1000000 / 1675;
}

}  // namespace platform
