#!/usr/bin/python3
"""A desktop of one's own for tests of real windows, and what an outside
client sees of a window on it.

As a module: start_server("xvfb" | "xorg-dummy", work) starts an X server
that picks a free display number itself (-displayfd; Xorg with the dummy
video driver needs root and a config file, written into `work`);
start_window_manager() starts openbox; window_view(id) reads the map state,
WM_STATE, WM_HINTS and _NET_WM_STATE; root_screenshot(path) takes the screen
as xwd does; painted(png, rect) tells a painted client area from a black one.
Every process is ended by its pid by whoever started it (Desktop.close).

As a program, the record windows of the real program on such a desktop:

  x11_desktop.py record-windows BUILD_DIR ARTIFACT_DIR [xvfb|xorg-dummy]

starts zylosrvr with empty data, opens "Transaction Logs", then each record
window twice from its button, checks that it is viewable, WM_STATE Normal,
not _NET_WM_STATE_HIDDEN and painted (the maroon bar, no black client area)
in a root screenshot kept in ARTIFACT_DIR, and closes it with its own Close
button. Exit code 0 when every check holds.
"""

import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

XORG_DUMMY_CONFIG = """Section "ServerFlags"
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
"""


class Failure(Exception):
    pass


def wait_until(what, condition, timeout, interval=0.1):
    """Polls condition() until it gives something true; returns that."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure("timed out after %ds waiting for %s" % (timeout, what))
        time.sleep(interval)


def xorg_dummy_available():
    return (os.geteuid() == 0 and shutil.which("Xorg") is not None
            and any(os.path.exists(p) for p in ("/usr/lib/xorg/modules/drivers/dummy_drv.so",
                                                "/usr/lib/x86_64-linux-gnu/xorg/modules/drivers/dummy_drv.so")))


def start_server(kind, work):
    """Starts the X server; returns (process, display name)."""
    rfd, wfd = os.pipe()
    if kind == "xvfb":
        argv = ["Xvfb", "-displayfd", str(wfd), "-screen", "0", "1024x768x24", "-nolisten", "tcp"]
    elif kind == "xorg-dummy":
        config = os.path.join(work, "xorg-dummy.conf")
        with open(config, "w") as f:
            f.write(XORG_DUMMY_CONFIG)
        argv = ["Xorg", "-config", config, "-noreset", "-nolisten", "tcp",
                "-logfile", os.path.join(work, "xorg.log"), "-displayfd", str(wfd)]
    else:
        raise ValueError(kind)
    process = subprocess.Popen(argv, pass_fds=(wfd,), stdout=open(os.path.join(work, kind + ".out"), "w"),
                               stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
    os.close(wfd)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(rfd, 16)
        if not chunk:
            os.close(rfd)
            process.wait()
            raise Failure("%s did not start (see %s)" % (kind, work))
        number += chunk
    os.close(rfd)
    return process, ":" + number.decode().strip()


def start_window_manager(env, work):
    wm = subprocess.Popen(["openbox", "--sm-disable"], env=env, stdout=open(os.path.join(work, "openbox.log"), "w"),
                          stderr=subprocess.STDOUT)
    wait_until("the window manager", lambda: b"_NET_SUPPORTING_WM_CHECK(WINDOW)" in subprocess.run(
        ["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=env, capture_output=True).stdout, 60)
    return wm


def run(argv, env):
    return subprocess.run(argv, env=env, capture_output=True, text=True).stdout


def find_window(caption, env):
    """The client window (the program's own, not the frame) with `caption`."""
    out = run(["xdotool", "search", "--name", "^" + re.escape(caption) + "$"], env).split()
    return int(out[-1]) if out else None


def window_view(window, env):
    """What an outside client sees of a client window."""
    info = run(["xwininfo", "-id", str(window)], env)
    view = {"viewable": "Map State: IsViewable" in info}
    for key, pattern in (("x", r"Absolute upper-left X:\s+(-?\d+)"), ("y", r"Absolute upper-left Y:\s+(-?\d+)"),
                         ("width", r"Width:\s+(\d+)"), ("height", r"Height:\s+(\d+)")):
        m = re.search(pattern, info)
        view[key] = int(m.group(1)) if m else None
    props = run(["xprop", "-id", str(window), "WM_STATE", "_NET_WM_STATE", "WM_HINTS"], env)
    m = re.search(r"window state: (\w+)", props)
    view["wm_state"] = m.group(1) if m else None          # Normal, Iconic, Withdrawn or None
    m = re.search(r"_NET_WM_STATE\(ATOM\) = (.*)", props)
    view["net_wm_state"] = [a.strip() for a in m.group(1).split(",")] if m else []
    m = re.search(r"window state: (\w+)", props.split("WM_HINTS", 1)[1]) if "WM_HINTS(WM_HINTS)" in props else None
    view["hints_initial_state"] = m.group(1) if m else None
    return view


def shown_normal(view):
    return view["viewable"] and view["wm_state"] == "Normal" and "_NET_WM_STATE_HIDDEN" not in view["net_wm_state"]


def root_screenshot(path, env):
    """The whole screen as xwd reads it, as PNG."""
    xwd = subprocess.run(["xwd", "-root", "-silent"], env=env, check=True, capture_output=True).stdout
    subprocess.run(["convert", "xwd:-", "png:" + path], input=xwd, check=True)
    return path


def pixels(png, x, y, w, h):
    raw = subprocess.run(["convert", png, "-crop", "%dx%d+%d+%d" % (w, h, x, y), "+repage", "-depth", "8", "rgb:-"],
                         check=True, capture_output=True).stdout
    return [tuple(raw[i:i + 3]) for i in range(0, len(raw) - 2, 3)]


def black_fraction(png, x, y, w, h):
    px = pixels(png, x, y, w, h)
    return sum(1 for p in px if max(p) < 40) / max(1, len(px))


class Desktop:
    """An X server of the given kind, openbox on it and a session bus, for
    programs found through AT-SPI."""

    def __init__(self, kind, work):
        self.work = work
        self.server, display = start_server(kind, work)
        self.env = dict(os.environ, DISPLAY=display)
        self.env.pop("QT_QPA_PLATFORM", None)
        out = subprocess.run(["dbus-launch", "--sh-syntax"], env=self.env, check=True, capture_output=True,
                             text=True).stdout
        self.bus_pid = int(re.search(r"DBUS_SESSION_BUS_PID=(\d+)", out).group(1))
        self.env["DBUS_SESSION_BUS_ADDRESS"] = re.search(r"DBUS_SESSION_BUS_ADDRESS='([^']*)'", out).group(1)
        self.wm = start_window_manager(self.env, work)

    def close(self):
        try:
            os.kill(self.bus_pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        for p in (self.wm, self.server):
            p.terminate()
            p.wait()


# ---- The record windows of the real program ----------------------------------

RECORD_WINDOWS = [("View The Send Que", "Quorvantis Send Que"),
                  ("All Incoming Calls", "Quorvantis Incoming Calls"),
                  ("Sent Email Log", "Quorvantis Outgoing Calls")]
MAIN_CAPTION = "Quor Vantis Server 1.0"
BAR_HEIGHT = 41  # the record window's maroon button bar


def check_record_windows(build, artifacts, kind):
    import pyatspi  # only the program mode needs it

    work = tempfile.mkdtemp(prefix="zylo-x11-")
    os.makedirs(artifacts, exist_ok=True)
    artifacts = os.path.abspath(artifacts)
    desktop = Desktop(kind, work)
    env = dict(desktop.env, ZYLOSRVR_HOME=os.path.join(work, "data"), XDG_CONFIG_HOME=os.path.join(work, "config"),
               QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
    os.environ.update(DISPLAY=env["DISPLAY"], DBUS_SESSION_BUS_ADDRESS=env["DBUS_SESSION_BUS_ADDRESS"])
    failures = []
    program = None
    try:
        program = subprocess.Popen([os.path.join(os.path.abspath(build), "app", "zylosrvr")], env=env, cwd=work,
                                   stdout=open(os.path.join(work, "program.log"), "w"), stderr=subprocess.STDOUT)
        def find_app():
            desk = pyatspi.Registry.getDesktop(0)
            for i in range(desk.childCount):
                a = desk.getChildAtIndex(i)
                try:
                    if a is not None and a.get_process_id() == program.pid and a.childCount > 0:
                        return a
                except Exception:
                    pass
            return None

        app = wait_until("the program in the accessibility tree", find_app, 60, 0.5)

        def button(name, window_caption):
            def look():
                for i in range(app.childCount):
                    w = app.getChildAtIndex(i)
                    if w is not None and w.name == window_caption:
                        return pyatspi.findDescendant(w, lambda a: a is not None and a.getRoleName() == "push button"
                                                      and a.name == name
                                                      and a.getState().contains(pyatspi.STATE_SHOWING))
                return None
            return wait_until("button '%s' in '%s'" % (name, window_caption), look, 30)

        def click(name, window_caption):
            b = button(name, window_caption)
            e = b.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
            subprocess.run(["xdotool", "mousemove", "--sync", str(e.x + e.width // 2), str(e.y + e.height // 2),
                            "click", "1"], env=env, check=True)

        wait_until("the control center", lambda: find_window(MAIN_CAPTION, env) and shown_normal(
            window_view(find_window(MAIN_CAPTION, env), env)), 60)
        click("Transaction Logs", MAIN_CAPTION)
        for round_ in (1, 2):
            for name, caption in RECORD_WINDOWS:
                click(name, MAIN_CAPTION)
                window = wait_until("'%s' mapped" % caption, lambda: find_window(caption, env), 30)
                try:
                    view = wait_until("'%s' shown normal" % caption,
                                      lambda: (lambda v: v if shown_normal(v) else None)(window_view(window, env)),
                                      30)
                except Failure as e:
                    failures.append("%s (round %d): %s: %r" % (caption, round_, e, window_view(window, env)))
                    continue
                shot = os.path.join(artifacts, "%s-%s-%d.png" % (kind, "-".join(caption.split()[1:]).lower(), round_))

                def painted():
                    root_screenshot(shot, env)
                    bar = pixels(shot, view["x"] + 4, view["y"] + BAR_HEIGHT // 2, 1, 1)[0]  # left of the buttons
                    dark = black_fraction(shot, view["x"] + 2, view["y"] + BAR_HEIGHT + 2, view["width"] - 4,
                                          view["height"] - BAR_HEIGHT - 4)
                    return (bar[0] > 100 and bar[1] < 40 and bar[2] < 40 and dark < 0.2, bar, dark)
                try:
                    wait_until("'%s' painted" % caption, lambda: painted()[0], 20, 0.5)
                except Failure:
                    ok, bar, dark = painted()
                    failures.append("%s (round %d) not painted on the screen: bar %r, %.0f%% of the grid black, see %s"
                                    % (caption, round_, bar, 100 * dark, shot))
                click("Close", caption)
                wait_until("'%s' closed" % caption, lambda: not window_view(window, env)["viewable"], 30)
    finally:
        if program is not None:
            program.terminate()
            program.wait()
        desktop.close()
    if not failures:
        shutil.rmtree(work, ignore_errors=True)  # kept with the logs when a check failed
    for f in failures:
        print("FAIL", f)
    print("%s: %s" % (kind, "every record window shown normal and painted" if not failures else
                      "%d failures" % len(failures)))
    return not failures


if __name__ == "__main__":
    if len(sys.argv) >= 4 and sys.argv[1] == "record-windows":
        kinds = sys.argv[4:] or ["xvfb"]
        if len(kinds) > 1:
            # One process per desktop: the accessibility registry binds to
            # the first session bus it sees.
            codes = [subprocess.run([sys.executable, sys.argv[0]] + sys.argv[1:4] + [k]).returncode for k in kinds]
            sys.exit(max(codes))
        if kinds[0] == "xorg-dummy" and not xorg_dummy_available():
            print("xorg-dummy: skipped (needs root and xserver-xorg-video-dummy)")
            sys.exit(0)
        sys.exit(0 if check_record_windows(sys.argv[2], sys.argv[3], kinds[0]) else 1)
    print(__doc__)
    sys.exit(2)
