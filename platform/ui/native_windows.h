// The native windows Qt creates for the program's forms, dialogs and
// pop-ups, as the X window system sees them.
//
// Qt's X11 backend gives every window a colormap of its own, even when the
// window has the screen's default visual. No window manager installs such a
// colormap, and clients that read the screen window by window, by visual and
// colormap (xwd and the tools built like it), take a window lying wholly
// inside another of the program's windows for part of the lower one: they
// read the lower window's hidden pixels, and the upper window comes out
// black although it is painted. A window with the default visual therefore
// gets the screen's default colormap, as every plain X client has.
//
// GUI thread only.
#pragma once

namespace platform {

// From now on every native window of the application that has its screen's
// default visual uses that screen's default colormap (windows with another
// visual, such as translucent ones, keep Qt's). Installed once; later calls
// do nothing. Does nothing on platforms other than X11 (offscreen, ...).
// Needs the QGuiApplication to exist.
void UseDefaultColormapForNativeWindows();

}  // namespace platform
