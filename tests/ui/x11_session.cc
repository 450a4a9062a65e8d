#include "tests/ui/x11_session.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <thread>

namespace platform::testing {
namespace {

struct FreeReply {
  void operator()(void* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeReply>;

// Starts `argv` with stdout and stderr into `log`; `keep_fd` stays open in
// the child (the -displayfd pipe). Returns the pid, or -1.
pid_t Spawn(const std::vector<std::string>& argv, const std::string& log, int keep_fd = -1) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (out >= 0) {
    dup2(out, 1);
    dup2(out, 2);
  }
  int in = open("/dev/null", O_RDONLY);
  if (in >= 0) dup2(in, 0);
  for (int fd = 3; fd < 256; ++fd)
    if (fd != keep_fd) close(fd);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  execvp(args[0], args.data());
  _exit(127);
}

void End(pid_t& pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  pid = -1;
}

constexpr char kXorgDummyConfig[] = R"(Section "ServerFlags"
  Option "AutoAddDevices" "false"
  Option "AutoEnableDevices" "false"
  Option "DontVTSwitch" "true"
EndSection
Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam 32768
EndSection
Section "Monitor"
  Identifier "monitor"
  HorizSync 5.0-1000.0
  VertRefresh 5.0-200.0
  Modeline "1024x768" 65.00 1024 1048 1184 1344 768 771 777 806 -hsync -vsync
EndSection
Section "Screen"
  Identifier "screen"
  Device "dummy"
  Monitor "monitor"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Modes "1024x768"
    Virtual 1024 768
  EndSubSection
EndSection
Section "ServerLayout"
  Identifier "layout"
  Screen "screen"
EndSection
)";

// Polls `done` until it holds or `seconds` pass.
template <class F>
bool WaitFor(F done, int seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

}  // namespace

X11Session::X11Session(XServerKind kind, const std::string& work_dir) : work_(work_dir) {
  mkdir(work_.c_str(), 0755);
  if (!StartServer(kind)) {
    End(server_);
    return;
  }
  connection_ = xcb_connect(display_.c_str(), nullptr);
  if (xcb_connection_has_error(connection_)) {
    error_ = "cannot connect to " + display_;
    xcb_disconnect(connection_);
    connection_ = nullptr;
    End(server_);
    return;
  }
  root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
  if (!StartWindowManager()) {
    End(wm_);
    xcb_disconnect(connection_);
    connection_ = nullptr;
    End(server_);
    return;
  }
  setenv("DISPLAY", display_.c_str(), 1);
}

X11Session::~X11Session() {
  End(wm_);
  if (connection_) xcb_disconnect(connection_);
  End(server_);
}

const char* X11Session::KindName() const { return server_kind_name_; }

bool X11Session::StartServer(XServerKind kind) {
  std::vector<std::string> argv;
  int fds[2];
  if (pipe(fds) != 0) {
    error_ = "pipe failed";
    return false;
  }
  const std::string fd = std::to_string(fds[1]);
  if (kind == XServerKind::kXvfb) {
    server_kind_name_ = "xvfb";
    argv = {"Xvfb", "-displayfd", fd, "-screen", "0", "1024x768x24", "-nolisten", "tcp", "-noreset"};
  } else {
    server_kind_name_ = "xorg-dummy";
    const char* drivers[] = {"/usr/lib/xorg/modules/drivers/dummy_drv.so",
                             "/usr/lib/x86_64-linux-gnu/xorg/modules/drivers/dummy_drv.so"};
    bool have_driver = false;
    for (const char* d : drivers) have_driver = have_driver || access(d, R_OK) == 0;
    if (geteuid() != 0 || !have_driver || access("/usr/lib/xorg/Xorg", X_OK) != 0) {
      error_ = "unavailable: Xorg with the dummy driver needs root and xserver-xorg-video-dummy";
      close(fds[0]);
      close(fds[1]);
      return false;
    }
    const std::string config = work_ + "/xorg-dummy.conf";
    std::ofstream(config) << kXorgDummyConfig;
    argv = {"Xorg", "-config", config, "-noreset", "-nolisten", "tcp", "-logfile", work_ + "/xorg.log",
            "-displayfd", fd};
  }
  server_ = Spawn(argv, work_ + "/" + server_kind_name_ + ".out", fds[1]);
  close(fds[1]);
  std::string number;
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  if (server_ < 0 || number.empty()) {
    error_ = std::string(server_kind_name_) + " did not start (see " + work_ + ")";
    return false;
  }
  display_ = ":" + number;
  return true;
}

bool X11Session::StartWindowManager() {
  setenv("DISPLAY", display_.c_str(), 1);
  wm_ = Spawn({"openbox", "--sm-disable"}, work_ + "/openbox.log");
  const xcb_atom_t check = Atom("_NET_SUPPORTING_WM_CHECK");
  bool up = WaitFor(
      [&] {
        Reply<xcb_get_property_reply_t> r(xcb_get_property_reply(
            connection_, xcb_get_property(connection_, 0, root_, check, XCB_ATOM_WINDOW, 0, 1), nullptr));
        return r && xcb_get_property_value_length(r.get()) == 4;
      },
      60);
  if (!up) error_ = "the window manager did not come up";
  return up;
}

xcb_atom_t X11Session::Atom(const char* name) {
  Reply<xcb_intern_atom_reply_t> r(xcb_intern_atom_reply(
      connection_, xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr));
  return r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
}

X11Session::WindowView X11Session::View(xcb_window_t window) {
  WindowView v;
  Reply<xcb_get_window_attributes_reply_t> a(
      xcb_get_window_attributes_reply(connection_, xcb_get_window_attributes(connection_, window), nullptr));
  if (!a) return v;
  v.exists = true;
  v.viewable = a->map_state == XCB_MAP_STATE_VIEWABLE;
  auto property = [&](xcb_atom_t name, xcb_atom_t type) {
    return Reply<xcb_get_property_reply_t>(
        xcb_get_property_reply(connection_, xcb_get_property(connection_, 0, window, name, type, 0, 64), nullptr));
  };
  const xcb_atom_t wm_state = Atom("WM_STATE");
  if (auto r = property(wm_state, wm_state); r && xcb_get_property_value_length(r.get()) >= 4)
    v.wm_state = static_cast<int>(static_cast<const std::uint32_t*>(xcb_get_property_value(r.get()))[0]);
  if (auto r = property(XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS); r && xcb_get_property_value_length(r.get()) >= 12) {
    const auto* h = static_cast<const std::uint32_t*>(xcb_get_property_value(r.get()));
    if (h[0] & 2) v.hints_initial_state = static_cast<int>(h[2]);  // StateHint
  }
  if (auto r = property(Atom("_NET_WM_STATE"), XCB_ATOM_ATOM)) {
    const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(r.get()));
    const int n = xcb_get_property_value_length(r.get()) / 4;
    int maximized = 0;
    for (int i = 0; i < n; ++i) {
      if (atoms[i] == Atom("_NET_WM_STATE_HIDDEN")) v.net_hidden = true;
      if (atoms[i] == Atom("_NET_WM_STATE_MAXIMIZED_VERT") || atoms[i] == Atom("_NET_WM_STATE_MAXIMIZED_HORZ"))
        ++maximized;
    }
    v.net_maximized = maximized == 2;
  }
  return v;
}

std::optional<std::pair<int, int>> X11Session::RootPosition(xcb_window_t window) {
  Reply<xcb_translate_coordinates_reply_t> r(xcb_translate_coordinates_reply(
      connection_, xcb_translate_coordinates(connection_, window, root_, 0, 0), nullptr));
  if (!r) return std::nullopt;
  return std::make_pair(int(r->dst_x), int(r->dst_y));
}

std::optional<std::uint32_t> X11Session::WindowPixel(xcb_window_t window, int x, int y) {
  Reply<xcb_get_image_reply_t> r(xcb_get_image_reply(
      connection_,
      xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, window, static_cast<std::int16_t>(x),
                    static_cast<std::int16_t>(y), 1, 1, ~0u),
      nullptr));
  if (!r || xcb_get_image_data_length(r.get()) < 4) return std::nullopt;
  std::uint32_t pixel;
  std::memcpy(&pixel, xcb_get_image_data(r.get()), 4);
  return pixel & 0xffffff;
}

bool X11Session::RootScreenshot(const std::string& png_path) {
  const std::string command =
      "xwd -root -silent -display '" + display_ + "' | convert xwd:- 'png:" + png_path + "'";
  return std::system(command.c_str()) == 0;
}

std::vector<std::uint32_t> X11Session::PngPixels(const std::string& png_path, int x, int y, int w, int h) {
  std::vector<std::uint32_t> pixels;
  const std::string command = "convert '" + png_path + "' -crop " + std::to_string(w) + "x" + std::to_string(h) +
                              "+" + std::to_string(x) + "+" + std::to_string(y) + " +repage -depth 8 rgb:-";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return pixels;
  unsigned char rgb[3];
  while (std::fread(rgb, 1, 3, pipe) == 3) pixels.push_back(std::uint32_t(rgb[0]) << 16 | rgb[1] << 8 | rgb[2]);
  pclose(pipe);
  return pixels;
}

}  // namespace platform::testing
