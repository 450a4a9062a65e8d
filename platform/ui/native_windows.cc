#include "platform/ui/native_windows.h"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QPlatformSurfaceEvent>
#include <QPointer>
#include <QWindow>
#include <cstdlib>
#include <memory>

namespace platform {
namespace {

struct FreeReply {
  void operator()(void* reply) const { std::free(reply); }
};

// Gives the native window of `window` its screen's default colormap when it
// has that screen's default visual.
void UseDefaultColormap(QWindow& window, xcb_connection_t* c) {
  const auto id = static_cast<xcb_window_t>(window.winId());
  std::unique_ptr<xcb_get_window_attributes_reply_t, FreeReply> attributes(
      xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, id), nullptr));
  if (!attributes) return;
  for (auto it = xcb_setup_roots_iterator(xcb_get_setup(c)); it.rem; xcb_screen_next(&it)) {
    const xcb_screen_t& screen = *it.data;
    if (screen.root_visual != attributes->visual) continue;
    if (attributes->colormap != screen.default_colormap) {
      const uint32_t colormap = screen.default_colormap;
      xcb_change_window_attributes(c, id, XCB_CW_COLORMAP, &colormap);
      xcb_flush(c);
    }
    return;
  }
}

// Sees every native window as Qt creates it (the window's surface-created
// event passes through the application's filters before the window is
// first mapped).
class ColormapFilter : public QObject {
 public:
  explicit ColormapFilter(xcb_connection_t* c) : QObject(qGuiApp), connection_(c) {}

 protected:
  bool eventFilter(QObject* target, QEvent* event) override {
    if (event->type() == QEvent::PlatformSurface &&
        static_cast<QPlatformSurfaceEvent*>(event)->surfaceEventType() == QPlatformSurfaceEvent::SurfaceCreated) {
      if (auto* window = qobject_cast<QWindow*>(target)) UseDefaultColormap(*window, connection_);
    }
    return false;
  }

 private:
  xcb_connection_t* connection_;
};

}  // namespace

void UseDefaultColormapForNativeWindows() {
  static QPointer<ColormapFilter> installed;  // gone with the application that owns it
  if (!qGuiApp || installed) return;
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (!x11 || !x11->connection()) return;
  installed = new ColormapFilter(x11->connection());
  qGuiApp->installEventFilter(installed);
  // Windows made before the filter (none in the program) get it now.
  for (QWindow* window : QGuiApplication::allWindows())
    if (window->handle()) UseDefaultColormap(*window, x11->connection());
}

}  // namespace platform
