// Windows and messages: endpoints with a message procedure, posted and sent
// messages, the message pump and message-loop timers.
//
// Every endpoint belongs to the thread that created it (its "loop thread";
// in the program the GUI thread). Its procedure runs only on that thread and
// only from a message loop: Qt's event loop (QCoreApplication or
// QApplication exec and every nested QEventLoop), PumpOneMessage,
// ProcessMessages, RunMessagesUntil, and the waits of this header that serve
// sent messages. Without a Qt application object the same calls work on the
// layer's own queue, so plain threads may own endpoints too. Create the Qt
// application object before the GUI thread's first endpoint or timer.
//
// Order: posted messages and due timers of one thread run one at a time in
// the order they were queued. Sent messages from other threads run before
// any posted message, in the order they were sent, whenever the loop thread
// is in any message loop or in one of the serving waits below.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

namespace platform {

// An endpoint (window handle). 0 is "no endpoint"; ids are never reused.
using EndpointId = std::uint32_t;
// The procedure of an endpoint: (message, wParam, lParam) -> result.
using MessageProc =
    std::function<std::intptr_t(std::uint32_t msg, std::uintptr_t wparam, std::intptr_t lparam)>;

// Message numbers shared by the program.
inline constexpr std::uint32_t WM_USER = 0x0400;

// Every handler this layer calls (endpoint procedures for posted and sent
// messages, loop timers) runs through the guard, so the program can catch
// what a handler throws. Default: call directly. An exception that escapes
// the guard of a sent message's handler reaches the sender's thread as an
// unanswered send. Set once at start-up, before any message flows.
using HandlerGuard = std::function<void(const std::function<void()>& handler)>;
void SetHandlerGuard(HandlerGuard guard);

// True on the GUI thread: the thread of the Qt application object, or,
// without one, the first thread that created an endpoint.
bool IsGuiThread();

// Creates an endpoint owned by the calling thread, with a class name (for
// diagnostics, e.g. "fxFaxHandler") and its procedure. Returns its id (> 0).
EndpointId CreateEndpoint(const std::string& class_name, MessageProc proc);
// Destroys an endpoint. Messages still queued for it are dropped, senders
// waiting on it return unanswered. Call on its thread; an
// unknown id is ignored. A procedure may destroy its own endpoint.
void DestroyEndpoint(EndpointId endpoint);
// True while `endpoint` exists.
bool IsEndpoint(EndpointId endpoint);

// Queues a message for `endpoint` from any thread; FIFO per loop thread. The
// procedure runs after the current handler has returned to a message loop,
// never nested inside the call. Returns false (nothing queued) for an
// unknown endpoint.
bool PostMessage(EndpointId endpoint, std::uint32_t msg, std::uintptr_t wparam,
                 std::intptr_t lparam);

// What a sender wants when its time-out passes before the handler has run.
enum class SendKind {
  // Status, log, error: still delivered, late, in order with every other
  // message from the same sender. The sender goes on at once.
  kNotification,
  // A question (file name, accept): withdrawn when it has not started by the
  // time-out, so the sender may use its fallback. A query whose handler has
  // already started is waited for and counts as answered, unless the
  // handler's thread is itself waiting for the sender (see WaitServingSent).
  kQuery,
};

struct SendResult {
  bool answered = false;      // the handler ran and returned in time
  std::intptr_t result = 0;   // its result when answered, else 0
};

// Sends a message and waits for the handler's answer for at most `timeout`
// of clock time. On the endpoint's own thread the procedure is called
// directly, nested (always answered). From another thread the message is
// queued ahead of posted messages and the sender waits; when the sender's
// thread owns endpoints itself, it serves messages sent to it meanwhile, so
// two loop threads cannot deadlock. An unknown endpoint returns unanswered.
SendResult SendMessageTimeout(EndpointId endpoint, std::uint32_t msg, std::uintptr_t wparam,
                              std::intptr_t lparam, SendKind kind,
                              std::chrono::milliseconds timeout);
// Sends and waits without limit. Returns the handler's result, or 0 when the
// endpoint is unknown or destroyed before answering.
std::intptr_t SendMessage(EndpointId endpoint, std::uint32_t msg, std::uintptr_t wparam,
                          std::intptr_t lparam);

// Non-blocking: serves every pending sent message of the calling thread,
// then runs at most one posted message or due timer; when none of those was
// ready, lets Qt handle its pending events once (input, paint, Qt timers).
// Returns true when a posted message or timer of this layer ran.
bool PumpOneMessage();
// Non-blocking: handles what is pending now (sent and posted messages, due
// timers, Qt's events) and returns; items queued meanwhile by the handlers
// run too, but at most as many passes as were pending plus 1000.
void ProcessMessages();
// Runs the calling thread's message loop until `done()` returns true
// (checked after each handled item) or `timeout` of clock time has passed.
// Returns done()'s last value. Blocks while idle, re-checking done() at
// least every `recheck` (it may be made true by another thread). A caller
// whose done() changes only in this thread's handlers passes a long
// `recheck`, so that waiting idle costs no wake-ups.
bool RunMessagesUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout,
                      std::chrono::milliseconds recheck = std::chrono::milliseconds(10));

// Message-loop timers. A timer belongs to the calling thread and runs
// `callback` from that thread's loop after `interval` of clock time, never
// early; a periodic timer then re-arms from its due time (a late loop skips
// missed periods rather than bursting). Returns an id (> 0). An interval
// below 0 is taken as 0.
using TimerId = std::uint32_t;
TimerId StartTimer(std::chrono::milliseconds interval, bool periodic,
                   std::function<void()> callback);
// Stops a timer; a stop from inside its own callback is fine. Returns false
// for an unknown or already finished id (harmless). Call on its thread.
bool StopTimer(TimerId timer);

// Waits until `ready()` is true, serving sent messages of the calling thread
// meanwhile (posted messages are not run). `ready` is evaluated under no
// lock of this layer; call WakeServingWaiters after making it true from
// another thread (without it, the condition is still re-checked at least
// every 10 ms). Returns ready()'s value at the end; false on time-out.
//
// `blocker`, when given, is the thread whose progress makes ready() true
// (e.g. a dispatcher's delivery thread). A query from that thread whose
// handler is running on this thread, nested below this wait, cannot finish
// before the wait does: it then ends at its time-out, unanswered, instead of
// waiting for its handler, so the two threads cannot deadlock.
bool WaitServingSent(const std::function<bool()>& ready, std::chrono::milliseconds timeout,
                     std::thread::id blocker = {});
// Wakes every thread inside WaitServingSent (and ServingMutex::Lock) to
// re-check its condition.
void WakeServingWaiters();

// A mutex whose Lock, on a thread that owns endpoints, keeps serving sent
// messages while it waits: the GUI thread can wait for a worker that is
// itself waiting for the GUI thread's answer. Not recursive.
class ServingMutex {
 public:
  ServingMutex() = default;
  ServingMutex(const ServingMutex&) = delete;
  ServingMutex& operator=(const ServingMutex&) = delete;
  void Lock();
  bool TryLock();
  void Unlock();
  // BasicLockable, for std::lock_guard / std::unique_lock.
  void lock() { Lock(); }
  void unlock() { Unlock(); }
  bool try_lock() { return TryLock(); }

 private:
  bool locked_ = false;  // guarded by the layer's waiter lock
};

}  // namespace platform
