// SIGTERM, SIGINT and SIGHUP as a call on the GUI thread, so a service
// manager, a Ctrl+C or the closing of the terminal the program was started
// from ends the program the same orderly way as its Exit button: the
// signal handler only writes the signal's number into a pipe, and the
// callback runs later from the Qt event loop. Needs the Qt application
// object; GUI thread only.
#pragma once

#include <functional>

namespace platform {

// Installs the handlers for SIGTERM, SIGINT and SIGHUP and makes `on_signal(signo)`
// run on the GUI thread for each one that arrives. A second call replaces
// the callback. Throws std::runtime_error when the pipe cannot be made.
void HandleTerminationSignals(std::function<void(int signo)> on_signal);

}  // namespace platform
