// Whether the program can show its windows, decided before the Qt
// application object is made: on a machine without a display Qt would
// abort (exit code 134 and a core dump) with a text that names a plugin
// rather than what is missing. The program says instead, in one line, what
// it needs and how to run it without a display, and exits with
// kNoDisplayExitCode.
#pragma once

#include <functional>
#include <string>

namespace zylo {

inline constexpr int kNoDisplayExitCode = 1;

// The one line (without its line feed) the program prints without a
// display; `program` is the program as it was started (argv[0]).
std::string NoDisplayText(const std::string& program);

// The environment the decision looks at; null stands for a variable that
// is not set.
struct DisplayEnvironment {
  const char* qt_qpa_platform = nullptr;
  const char* display = nullptr;
  const char* wayland_display = nullptr;
};

// True when the windows cannot be shown: Qt's X platform is to be used (no
// other platform named in QT_QPA_PLATFORM, no Wayland session) and DISPLAY
// is unset, empty, or names a display of this machine on which
// `x_server_listens(number)` finds no X server. A platform named in
// QT_QPA_PLATFORM other than "xcb" (offscreen, vnc, wayland, ...), a
// Wayland session and an X server on another host are left to Qt.
bool NoDisplay(const DisplayEnvironment& env, const std::function<bool(int number)>& x_server_listens);

// True when an X server accepts connections on display `number` of this
// machine (its socket in /tmp/.X11-unix, abstract or in the file system).
bool LocalXServerListens(int number);

// NoDisplay for this process's environment and this machine's X servers.
bool NoDisplayHere();

// From now on a fatal Qt message about its platform plugin (a display that
// went away, a Wayland session that refuses the program) prints
// NoDisplayText(program) and ends the process with kNoDisplayExitCode,
// without a core dump; every other message goes on as before. Call before
// the Qt application object is made.
void ExitPlainlyWithoutAPlatform(const std::string& program);

}  // namespace zylo
