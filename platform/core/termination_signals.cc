#include "platform/core/termination_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace platform {

namespace {

int g_pipe[2] = {-1, -1};

std::function<void(int)>& Callback() {
  static std::function<void(int)> callback;
  return callback;
}

extern "C" void OnTerminationSignal(int signo) {
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(signo);
  [[maybe_unused]] ssize_t n = ::write(g_pipe[1], &byte, 1);  // a full pipe loses only a repeat
  errno = saved;
}

void DrainPipe() {
  unsigned char bytes[16];
  ssize_t n;
  while ((n = ::read(g_pipe[0], bytes, sizeof bytes)) > 0) {
    for (ssize_t i = 0; i < n; ++i) {
      if (Callback()) Callback()(bytes[i]);
    }
  }
}

}  // namespace

void HandleTerminationSignals(std::function<void(int signo)> on_signal) {
  Callback() = std::move(on_signal);
  // The notifier belongs to the application object and goes with it; a new
  // application object gets a new one on the same pipe.
  static QPointer<QSocketNotifier> notifier;
  if (g_pipe[0] < 0 && ::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    throw std::runtime_error(std::string("Cannot make the signal pipe: ") + std::strerror(errno));
  }
  if (notifier) return;
  notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, QCoreApplication::instance());
  QObject::connect(notifier, &QSocketNotifier::activated, [] { DrainPipe(); });
  struct sigaction action {};
  action.sa_handler = OnTerminationSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGHUP, &action, nullptr);
}

}  // namespace platform
