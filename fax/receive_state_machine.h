// The Class 1 receive state machine: answers incoming calls and runs the
// receiving side of each T.30 call, phase by phase, until the pages are in
// an APF file and the line is free again; then it waits for the next call.
//
// The machine never blocks on the modem: each call reads what is waiting,
// decides, sends the next command or frame, arms a time-out and returns.
// The dispatcher calls it on its delivery thread for input and for the
// session's timer triggers; the first run of a session and a cancel come
// from the GUI thread. Calls never overlap: a call made on any other thread
// than the delivery thread runs inside Dispatcher::CallExclusive.
#pragma once

#include <cstdint>

#include "fax/fax_types.h"

namespace fax {

// A trigger handler (Msg, wParam, lParam): lParam's high 16 bits are the
// dispatcher's handle, whose user data slot 2 holds the TReceiveRecord.
// Msg 0 is the first run of a session, kMsgFaxCancel (32416) the cancel,
// 32257 new input, timer and status messages carry the trigger's handle in
// wParam; the dispatcher's device-lost trigger ends the session with -3007
// (OnFaxError, no hang-up, OnFaxFinish), whatever state it is in. Reports
// only through the engine's messages; never throws.
void ReceiveStateMachine(std::uint32_t msg, std::uint32_t wparam, std::uint32_t lparam);

// Asks the running session of `rec` to cancel as soon as the call in
// progress allows: the cancel then runs on the thread of that call (or on
// the delivery thread, woken at once). Used when the caller must not wait
// for the machine, e.g. from inside a handler of one of its own messages.
// Safe from any thread; nothing happens when no session runs.
void RequestCancel(TReceiveRecord& rec);

// True while the calling thread is inside a call of the machine for `rec`.
bool MachineRunningOnThisThread(const TReceiveRecord& rec);

// The port of `rec`'s dispatcher has closed: forgets the dispatcher and, when
// a session was running, ends it without hanging up: log 7 for an open
// fax file (the pages received so far kept), a status with Last, and the
// finish message with -3001, no error message. Call on the GUI thread after
// the dispatcher is gone, when no call of the machine can run any more -
// not from inside one (MachineRunningOnThisThread).
void EndSessionOnClosedPort(TReceiveRecord& rec);

// The training-check quality: non-zero bytes per hundred bytes (integer
// division); a quality below TcfThresholdPercent is a good check.
constexpr int TcfQuality(int non_zero, int bytes) {
  return bytes > 0 ? non_zero * 100 / bytes : 100;
}

}  // namespace fax
