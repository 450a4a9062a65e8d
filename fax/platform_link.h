// The platform services the fax engine is written against, under the names
// the engine uses: the serial dispatcher, the handler window (a message
// endpoint), the trigger handler procedure, the tick timer and the pauses.
#pragma once

#include "platform/core/clock.h"
#include "platform/core/dispatcher.h"
#include "platform/core/message_loop.h"

namespace fax {

using TDispatcher = platform::Dispatcher;
using THandlerWindow = platform::EndpointId;  // 0 = none
// Called for every trigger of a session: (Msg, wParam, lParam); lParam's
// high 16 bits are the dispatcher's handle.
using TTriggerHandlerProc = platform::TTriggerHandlerProc;
using TEventTimer = platform::TEventTimer;

using platform::DelayMs;
using platform::DelayTicks;
using platform::NewTimer;
using platform::SecsToTicks;
using platform::TimerExpired;
using platform::YieldTimeSlice;

}  // namespace fax
