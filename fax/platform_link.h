// The platform services the fax engine is written against: the serial
// dispatcher, the handler window (message endpoint), the trigger handler
// procedure type and the event timer of the synchronous waits.
#pragma once

#include <cstdint>

namespace platform {
class Dispatcher;
class Endpoint;
}  // namespace platform

namespace fax {

using TDispatcher = platform::Dispatcher;
using THandlerWindow = platform::Endpoint*;
// Called for every trigger of a session: Msg, wParam, lParam; lParam's high
// 16 bits are the dispatcher's handle.
using TTriggerHandlerProc = void (*)(std::uint32_t msg, std::uint32_t wparam,
                                     std::int32_t lparam);

// A deadline in ticks on the monotonic clock (NewTimer / TimerExpired).
struct TEventTimer {
  std::int64_t deadline_us = 0;
  bool running = false;
};

}  // namespace fax
