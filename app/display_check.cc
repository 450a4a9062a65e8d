#include "app/display_check.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QString>
#include <QtGlobal>
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zylo {

std::string NoDisplayText(const std::string& program) {
  return "zylosrvr: no display to show its windows on: it needs a desktop session, or any X server named in "
         "DISPLAY; on a machine without one run it as \"xvfb-run -a " + program + "\", or as \"QT_QPA_PLATFORM=vnc " +
         program + "\" and view it from elsewhere with a VNC viewer on port 5900";
}

namespace {

// Connects a Unix stream socket to `path` (a leading '@' for the abstract
// namespace).
bool Connects(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), std::min(path.size(), sizeof address.sun_path - 1));
  socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size());
  if (path.front() == '@') {
    address.sun_path[0] = '\0';
  } else {
    length = sizeof address;
  }
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), length) == 0;
  ::close(fd);
  return connected;
}

// The display number of a DISPLAY of this machine (":N", ":N.S", "unix:N"),
// or -1 for one on another host or of a form not known here.
int LocalDisplayNumber(const std::string& display) {
  const std::size_t colon = display.rfind(':');
  if (colon == std::string::npos) return -1;
  const std::string host = display.substr(0, colon);
  if (!host.empty() && host != "unix") return -1;
  int number = 0;
  std::size_t at = colon + 1;
  if (at >= display.size() || display[at] < '0' || display[at] > '9') return -1;
  for (; at < display.size() && display[at] >= '0' && display[at] <= '9'; ++at) {
    number = number * 10 + (display[at] - '0');
    if (number > 65535) return -1;
  }
  if (at != display.size() && display[at] != '.') return -1;
  return number;
}

QtMessageHandler previous_handler = nullptr;
std::string* program_name = nullptr;  // set once, before Qt starts

void PlainExitHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type == QtFatalMsg && message.contains(QLatin1String("platform plugin"))) {
    std::fprintf(stderr, "%s\n", NoDisplayText(program_name ? *program_name : "zylosrvr").c_str());
    std::_Exit(kNoDisplayExitCode);
  }
  if (previous_handler) previous_handler(type, context, message);
}

}  // namespace

bool NoDisplay(const DisplayEnvironment& env, const std::function<bool(int number)>& x_server_listens) {
  const std::string platform = env.qt_qpa_platform ? env.qt_qpa_platform : "";
  const std::string name = platform.substr(0, platform.find(':'));  // "vnc:size=800x600"
  if (!name.empty() && name != "xcb") return false;
  if (name.empty() && env.wayland_display && *env.wayland_display) return false;
  if (!env.display || !*env.display) return true;
  const int number = LocalDisplayNumber(env.display);
  return number >= 0 && !x_server_listens(number);
}

bool LocalXServerListens(int number) {
  const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
  return Connects("@" + path) || Connects(path);
}

bool NoDisplayHere() {
  DisplayEnvironment env;
  env.qt_qpa_platform = std::getenv("QT_QPA_PLATFORM");
  env.display = std::getenv("DISPLAY");
  env.wayland_display = std::getenv("WAYLAND_DISPLAY");
  return NoDisplay(env, LocalXServerListens);
}

void ExitPlainlyWithoutAPlatform(const std::string& program) {
  if (!program_name) program_name = new std::string(program);  // kept to the end of the process
  previous_handler = qInstallMessageHandler(PlainExitHandler);
}

}  // namespace zylo
