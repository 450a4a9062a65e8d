// The names of the fax files that log messages on their way to the
// component are about, oldest first. The engine adds the name of the file
// when it sends a log message; the component takes it when it handles that
// message, which may be late, after the engine has cleared its name or moved
// on to the next file. Log messages are handled in the order they were sent
// and none is lost while the component exists, so the two stay in step.
#pragma once

#include <deque>
#include <mutex>

#include "fax/short_string.h"

namespace fax {

// Thread-safe: the engine adds on its thread, the component takes on the
// GUI thread.
class LogFileNames {
 public:
  void Push(const TPassString& name) {
    std::lock_guard<std::mutex> lock(mu_);
    names_.push_back(name);
  }
  // The oldest name, removed; empty when none is waiting.
  TPassString Pop() {
    std::lock_guard<std::mutex> lock(mu_);
    if (names_.empty()) return TPassString();
    TPassString name = names_.front();
    names_.pop_front();
    return name;
  }

 private:
  std::mutex mu_;
  std::deque<TPassString> names_;
};

}  // namespace fax
