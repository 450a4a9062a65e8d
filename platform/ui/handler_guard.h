// The guard every event handler runs in: no exception ever leaves a handler
// into the message loop. A caught exception goes to the process-wide
// uncaught-exception handler (the application object installs its own);
// with none installed it is dropped. Plain C++, so the message loop of
// platform/core and the windowing layer share one guard.
#pragma once

#include <exception>
#include <functional>
#include <utility>

namespace platform {

using UncaughtExceptionHandler = std::function<void(std::exception_ptr)>;

// The installed handler (empty when none). GUI thread only.
inline UncaughtExceptionHandler& CurrentUncaughtExceptionHandler() {
  static UncaughtExceptionHandler handler;
  return handler;
}

// Installs `handler` and returns the one it replaces.
inline UncaughtExceptionHandler SetUncaughtExceptionHandler(UncaughtExceptionHandler handler) {
  return std::exchange(CurrentUncaughtExceptionHandler(), std::move(handler));
}

// Runs `fn`; an exception it throws is passed to the installed handler. An
// exception thrown by that handler is dropped. Never throws.
template <class Fn>
void RunGuarded(Fn&& fn) noexcept {
  try {
    std::forward<Fn>(fn)();
  } catch (...) {
    std::exception_ptr e = std::current_exception();
    try {
      if (auto& h = CurrentUncaughtExceptionHandler()) h(e);
    } catch (...) {
    }
  }
}

}  // namespace platform
