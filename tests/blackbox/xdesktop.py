"""A desktop of the test's own for the black-box test, and what its windows
show.

Desktop starts an X server (Xvfb, or Xorg with the dummy video driver),
the openbox window manager and a private session bus, and takes root
screenshots. check_window() looks at one top-level window of the program
from outside, as the X server and the window manager see it: mapped, its
WM_STATE Normal, not hidden, and painted as a Paint says, in a screenshot of
the whole screen (what a person sees, not what the program drew into its
own buffer).
"""

import collections
import os
import re
import select
import signal
import subprocess
import time


class Failure(Exception):
    pass


class Unavailable(Exception):
    """The X server asked for cannot run on this machine."""


def wait_until(what, condition, timeout, interval=0.2):
    """Polls condition() until it gives something true; returns that."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure("timed out after %ds waiting for %s" % (timeout, what))
        time.sleep(interval)


def tail(path, lines=30):
    try:
        with open(path, errors="replace") as f:
            return "".join(f.readlines()[-lines:])
    except OSError:
        return ""


# ---- X servers ---------------------------------------------------------------

SCREEN = (1280, 1024)

# Xorg with the dummy video driver: one screen of SCREEN, no input devices
# (xdotool types and clicks through the XTEST extension, which needs none),
# no VT switching.
XORG_DUMMY_CONFIG = """\
Section "ServerFlags"
  Option "AutoAddDevices" "false"
  Option "AutoEnableDevices" "false"
  Option "DontVTSwitch" "true"
  Option "DontZap" "true"
EndSection
Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam 32768
EndSection
Section "Monitor"
  Identifier "monitor"
  HorizSync 5.0 - 1000.0
  VertRefresh 5.0 - 200.0
  Modeline "{w}x{h}" 109.00 {w} 1368 1496 1712 {h} 1027 1034 1063 -hsync +vsync
EndSection
Section "Screen"
  Identifier "screen"
  Device "dummy"
  Monitor "monitor"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Modes "{w}x{h}"
    Virtual {w} {h}
  EndSubSection
EndSection
Section "ServerLayout"
  Identifier "layout"
  Screen "screen"
EndSection
""".format(w=SCREEN[0], h=SCREEN[1])


def xvfb_command(work, fd):
    return ["Xvfb", "-displayfd", str(fd), "-screen", "0", "%dx%dx24" % SCREEN, "-nolisten", "tcp"]


def xorg_command(work, fd):
    """Xorg with the dummy driver, as root, sharing the console's VT without
    switching to it or changing its mode, so no real console is touched."""
    if os.geteuid() != 0:
        raise Unavailable("Xorg reads a -config file of its own only when run as root")
    if not os.path.exists("/usr/lib/xorg/modules/drivers/dummy_drv.so"):
        raise Unavailable("the dummy video driver is not installed (package xserver-xorg-video-dummy)")
    config = os.path.join(work, "xorg-dummy.conf")
    with open(config, "w") as f:
        f.write(XORG_DUMMY_CONFIG)
    return ["Xorg", "-config", config, "-noreset", "-nolisten", "tcp", "-displayfd", str(fd),
            "-logfile", os.path.join(work, "xorg.log"), "-sharevts", "-novtswitch"]


SERVERS = {"xvfb": ("Xvfb", xvfb_command), "xorg": ("Xorg with the dummy video driver", xorg_command)}


class Desktop:
    """An X server and a session bus of our own, with openbox, and
    screenshots."""

    def __init__(self, work, server, artifacts):
        self.work = work
        self.artifacts = artifacts
        self.server_name, command = SERVERS[server]
        self.server = self.wm = None
        self.bus_pid = None
        rfd, wfd = os.pipe()
        try:
            argv = command(work, wfd)
        except Unavailable:
            os.close(rfd)
            os.close(wfd)
            raise
        log = os.path.join(work, "%s.log" % server)
        try:
            self.server = subprocess.Popen(argv, pass_fds=(wfd,), stdout=open(log, "w"), stderr=subprocess.STDOUT)
        except OSError as e:
            os.close(rfd)
            os.close(wfd)
            raise Unavailable("%s does not start: %s" % (argv[0], e))
        os.close(wfd)
        number = b""
        deadline = time.monotonic() + 60
        while not number.endswith(b"\n"):
            ready = select.select([rfd], [], [], max(0, deadline - time.monotonic()))[0]
            chunk = os.read(rfd, 16) if ready else b""
            if not chunk:
                if not ready:
                    self.server.kill()
                os.close(rfd)
                self.server.wait()
                detail = tail(os.path.join(work, "xorg.log"), 15) if server == "xorg" else ""
                raise Unavailable("%s %s (code %s):\n%s%s" % (
                    self.server_name, "ended at start" if ready else "did not start within 60 s",
                    self.server.returncode, tail(log, 15), detail))
            number += chunk
        os.close(rfd)
        os.environ["DISPLAY"] = ":" + number.decode().strip()
        out = subprocess.run(["dbus-launch", "--sh-syntax"], check=True, capture_output=True, text=True).stdout
        self.bus_pid = int(re.search(r"DBUS_SESSION_BUS_PID=(\d+)", out).group(1))
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = re.search(r"DBUS_SESSION_BUS_ADDRESS='([^']*)'", out).group(1)
        # A window manager, as on any desktop: it maps, raises and iconifies
        # windows as the program asks.
        self.wm = subprocess.Popen(["openbox", "--sm-disable"], stdout=open(os.path.join(work, "openbox.log"), "w"),
                                   stderr=subprocess.STDOUT)
        wait_until("the window manager", lambda: b"_NET_SUPPORTING_WM_CHECK(WINDOW)" in subprocess.run(
            ["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], capture_output=True).stdout, 30)
        self.shots = 0
        self.part = "start"  # the part running, which names the screenshots
        self.faults = []     # window checks that failed but let the part go on

    def shot_path(self, name):
        self.shots += 1
        return os.path.join(self.artifacts, "%s-%02d-%s.png" % (self.part, self.shots, name))

    def screenshot(self, name):
        """Keeps a picture of the whole screen as ARTIFACTS/PART-NN-name.png."""
        return self.grab(self.shot_path(name))

    @staticmethod
    def grab(path):
        xwd = subprocess.run(["xwd", "-root", "-silent"], check=True, capture_output=True).stdout
        subprocess.run(["convert", "xwd:-", "png:" + path], input=xwd, check=True)
        return path

    def close(self):
        if self.bus_pid:
            try:
                os.kill(self.bus_pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        for p in (self.wm, self.server):
            if p is not None and p.poll() is None:
                p.terminate()
                try:
                    p.wait(30)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()


# ---- What the screen shows ----------------------------------------------------

class Screen:
    """One root screenshot, as RGB bytes, with the PNG kept beside."""

    def __init__(self, png):
        self.png = png
        xwd = subprocess.run(["xwd", "-root", "-silent"], check=True, capture_output=True).stdout
        subprocess.run(["convert", "xwd:-", "png:" + png], input=xwd, check=True)
        self.rgb = subprocess.run(["convert", png, "-depth", "8", "rgb:-"], check=True, capture_output=True).stdout
        self.width, self.height = SCREEN

    def pixels(self, rect):
        """The (r, g, b) of every pixel of rect (x, y, w, h), clipped to the
        screen, row by row."""
        x, y, w, h = rect
        x0, y0, x1, y1 = max(0, x), max(0, y), min(self.width, x + w), min(self.height, y + h)
        out = []
        for row in range(y0, y1):
            line = self.rgb[(row * self.width + x0) * 3:(row * self.width + x1) * 3]
            out.extend(zip(line[0::3], line[1::3], line[2::3]))
        return out


def gray(p):
    return (p[0] * 299 + p[1] * 587 + p[2] * 114) // 1000


def share(pixels, test):
    return sum(1 for p in pixels if test(p)) / max(1, len(pixels))


def is_black(p):
    return gray(p) < 24


def is_light(p):
    return gray(p) >= 192


def is_maroon(p):
    return p[0] >= 96 and p[1] <= 48 and p[2] <= 48


def ink(pixels):
    """Pixels that stand out from the most common shade: text and lines."""
    grays = [gray(p) for p in pixels]
    if not grays:
        return 0
    background = collections.Counter(grays).most_common(1)[0][0]
    return sum(1 for g in grays if abs(g - background) >= 96)


def inset(rect, by):
    x, y, w, h = rect
    return (x + by, y + by, max(0, w - 2 * by), max(0, h - 2 * by))


class Paint:
    """What a window's client area must show. check(screen, client) gives
    None when the screenshot shows it, else what it shows instead."""

    def __init__(self, what, check):
        self.what = what
        self.check = check


def _painted(screen, client):
    pixels = screen.pixels(client)
    black = share(pixels, is_black)
    if black > 0.5:
        return "%.0f%% of the client area is black" % (100 * black)
    colour, count = collections.Counter(pixels).most_common(1)[0]
    if count > 0.995 * len(pixels):
        return "the client area is one colour %r" % (colour,)
    return None


PAINTED = Paint("painted: not black, not one colour", _painted)


def both(*paints):
    def check(screen, client):
        for p in paints:
            problem = p.check(screen, client)
            if problem:
                return problem
        return None
    return Paint("; ".join(p.what for p in paints), check)


def dark_area(top, least):
    """At least `least` dark pixels below the client area's top `top` rows
    (the viewer's page under its tool bar)."""
    def check(screen, client):
        x, y, w, h = client
        dark = sum(1 for p in screen.pixels((x, y + top, w, h - top)) if gray(p) < 64)
        return None if dark >= least else "%d dark pixels below the tool bar, fewer than %d" % (dark, least)
    return Paint("a page with writing below the tool bar", check)


def record_grid(bar_height, rows):
    """The record window's paint: the maroon button bar along the top, a
    light grid under it, and text in `rows()` data rows; rows() gives the
    screen rectangles of the key cells of the data rows that must hold a
    record and of the first row that must be empty, and the header row's
    rectangle (all from the accessibility tree)."""
    def check(screen, client):
        x, y, w, h = client
        strip = screen.pixels((x, y + 1, w, 6))
        maroon = share(strip, is_maroon)
        if maroon < 0.9:
            return "the top of the button bar is %.0f%% maroon" % (100 * maroon)
        grid = screen.pixels((x, y + bar_height, w, h - bar_height))
        light = share(grid, is_light)
        if light < 0.6:
            return "the grid below the bar is %.0f%% light (%.0f%% black)" % (100 * light, 100 * share(grid, is_black))
        try:
            header, filled, empty = rows()
        except Failure as e:  # the grid does not list the records (yet)
            return str(e)
        if ink(screen.pixels(inset(header, 2))) < 20:
            return "no header texts in the grid's first row"
        for n, cell in enumerate(filled, 1):
            if ink(screen.pixels(inset(cell, 3))) < 20:
                return "data row %d shows no text" % n
        if empty is not None and ink(screen.pixels(inset(empty, 3))) > 2:
            return "data row %d, after the last record, is not empty" % (len(filled) + 1)
        return None
    return both(PAINTED, Paint("the maroon button bar, a light grid, one row of text per record", check))


# ---- The windows, as X and the window manager see them ----------------------

def x_windows(title):
    """The X windows whose WM_NAME is `title`."""
    out = subprocess.run(["xdotool", "search", "--name", "^" + re.escape(title) + "$"],
                         capture_output=True, text=True).stdout
    return [int(w) for w in out.split()]


def x_state(wid):
    """(map state, WM_STATE, _NET_WM_STATE atoms, client rect) of an X
    window; map state None when the window is gone."""
    info = subprocess.run(["xwininfo", "-id", str(wid)], capture_output=True, text=True)
    if info.returncode != 0:
        return None, None, [], None
    field = lambda name: re.search(r"%s:\s*(\S+)" % re.escape(name), info.stdout).group(1)
    rect = (int(field("Absolute upper-left X")), int(field("Absolute upper-left Y")),
            int(field("Width")), int(field("Height")))
    props = subprocess.run(["xprop", "-id", str(wid), "WM_STATE", "_NET_WM_STATE"],
                           capture_output=True, text=True).stdout
    wm_state = re.search(r"window state:\s*(\w+)", props)
    net = re.search(r"_NET_WM_STATE\(ATOM\) = (.*)", props)
    atoms = [a.strip() for a in net.group(1).split(",") if a.strip()] if net else []
    return field("Map State"), wm_state.group(1) if wm_state else None, atoms, rect


def describe_state(wid, state):
    mapped, wm_state, atoms, rect = state
    if mapped is None:
        return "window 0x%x is gone" % wid
    return "window 0x%x: %s, WM_STATE %s, _NET_WM_STATE [%s], client %s" % (
        wid, mapped, wm_state, ", ".join(atoms), "%dx%d+%d+%d" % (rect[2], rect[3], rect[0], rect[1]))


def shows(state):
    mapped, wm_state, atoms, _ = state
    return mapped == "IsViewable" and wm_state == "Normal" and "_NET_WM_STATE_HIDDEN" not in atoms


def check_window(desktop, title, paint, name, timeout=30):
    """Waits until the program's window `title` is on screen: mapped,
    WM_STATE Normal, not _NET_WM_STATE_HIDDEN, and a root screenshot of its
    client area shows `paint`. Keeps that screenshot as ARTIFACTS/PART-NN-
    name.png and gives the X window. A window not on screen raises Failure;
    one on screen but not painted as it must be is kept as a fault of the
    part (desktop.faults), with its screenshot named ...-NOT-PAINTED, and
    the part goes on."""
    deadline = time.monotonic() + timeout
    probe = os.path.join(desktop.work, "probe.png")
    last = "no window titled %r" % title
    while True:
        on_screen = None
        for wid in x_windows(title):
            state = x_state(wid)
            if shows(state):
                on_screen = wid, state
                break
            last = describe_state(wid, state)
        late = time.monotonic() > deadline
        if on_screen:
            wid, state = on_screen
            problem = paint.check(Screen(probe), state[3])
            if problem is None:
                os.replace(probe, desktop.shot_path(name))
                return wid
            last = "%s; %s" % (describe_state(wid, state), problem)
            if late:
                path = desktop.shot_path(name + "-NOT-PAINTED")
                os.replace(probe, path)
                desktop.faults.append("%r not painted (%s): %s; screenshot %s" % (
                    title, paint.what, last, os.path.basename(path)))
                return wid
        elif late:
            path = desktop.screenshot(name + "-NOT-SHOWN")
            raise Failure("%r is not on screen after %ds: %s; screenshot %s" % (
                title, timeout, last, os.path.basename(path)))
        time.sleep(0.3)


def check_closed(title, wid, timeout=30):
    """Waits until the window is no longer mapped (or gone) and no other
    window titled `title` is on screen."""
    def closed():
        if x_state(wid)[0] not in (None, "IsUnMapped"):
            return False
        return not any(x_state(w)[0] == "IsViewable" for w in x_windows(title))
    try:
        wait_until("%r to close" % title, closed, timeout)
    except Failure:
        raise Failure("%r still on screen after closing: %s" % (title, describe_state(wid, x_state(wid))))


def close_by_window_manager(wid):
    """Closes a window as a person does with Alt+F4: the window manager asks
    the program to close it."""
    subprocess.run(["xdotool", "windowactivate", "--sync", str(wid), "key", "--clearmodifiers", "alt+F4"],
                   check=True, capture_output=True)
