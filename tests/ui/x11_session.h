// An X display of the test's own for tests of real native windows: an X
// server (Xvfb, or Xorg with the dummy video driver) that picks a free
// display number itself (-displayfd), an openbox window manager on it, and
// a connection of the test's own that reads window properties and the
// screen the way outside clients do. Only processes started here are ended,
// by their pid.
#pragma once

#include <xcb/xcb.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform::testing {

enum class XServerKind { kXvfb, kXorgDummy };

class X11Session {
 public:
  // Starts the server and the window manager and sets DISPLAY; on failure
  // Error() says why and nothing stays running. Xorg needs root and the
  // dummy driver; without them Error() starts with "unavailable:".
  X11Session(XServerKind kind, const std::string& work_dir);
  ~X11Session();
  X11Session(const X11Session&) = delete;
  X11Session& operator=(const X11Session&) = delete;

  const std::string& Error() const { return error_; }
  const std::string& Display() const { return display_; }
  const char* KindName() const;
  xcb_connection_t* Connection() const { return connection_; }

  // ---- What an outside client sees of a client window -------------------
  struct WindowView {
    bool exists = false;
    bool viewable = false;             // map state IsViewable
    int wm_state = -1;                 // WM_STATE: 0 withdrawn, 1 normal, 3 iconic; -1 none
    int hints_initial_state = -1;      // WM_HINTS initial state when given; -1 none
    bool net_hidden = false;           // _NET_WM_STATE_HIDDEN
    bool net_maximized = false;        // _NET_WM_STATE_MAXIMIZED_VERT and _HORZ
  };
  WindowView View(xcb_window_t window);
  // The window's origin in root coordinates.
  std::optional<std::pair<int, int>> RootPosition(xcb_window_t window);
  // One pixel (0xRRGGBB) read from the window's own contents.
  std::optional<std::uint32_t> WindowPixel(xcb_window_t window, int x, int y);
  // The whole screen as `xwd -root` takes it, written as PNG to `png_path`;
  // false when the tools failed.
  bool RootScreenshot(const std::string& png_path);
  // Pixels (0xRRGGBB) of a rectangle of a PNG, row by row.
  static std::vector<std::uint32_t> PngPixels(const std::string& png_path, int x, int y, int w, int h);

 private:
  bool StartServer(XServerKind kind);
  bool StartWindowManager();
  xcb_atom_t Atom(const char* name);

  std::string work_;
  std::string error_;
  std::string display_;
  pid_t server_ = -1;
  pid_t wm_ = -1;
  xcb_connection_t* connection_ = nullptr;
  xcb_window_t root_ = 0;
  const char* server_kind_name_ = "";
};

}  // namespace platform::testing
