#!/usr/bin/python3
"""The program as a person uses it, from outside the process.

The real zylosrvr runs on its own Xvfb display with the xcb platform. The
test finds controls by what the screen shows them as, through the
accessibility tree (AT-SPI on a private session bus), and clicks and types
with xdotool. The fax line simulator and the mail server come from
scripts/try-without-modem.sh; a small relay in front of the mail server
lets the test hold back the greeting. Screenshots of every step go to
ARTIFACTS/blackbox/.

  blackbox_test.py SOURCE_DIR BUILD_DIR [control-center|fax|restart ...]

With no part named, all three run in that order.
"""

import email
import email.policy
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import traceback

import pyatspi

SOURCE, BUILD = sys.argv[1], sys.argv[2]
PROGRAM = os.path.join(BUILD, "app", "zylosrvr")
ZDBDUMP = os.path.join(BUILD, "tools", "zdbdump", "zdbdump")
TRY_SCRIPT = os.path.join(SOURCE, "scripts", "try-without-modem.sh")
ARTIFACTS = os.path.join(BUILD, "artifacts", "blackbox")
MAILBOX = "fax@example.com"
MAIN_CAPTION = "Quor Vantis Server 1.0"
SENDER_IDENT = "+1 555 0100"  # the simulator's sender, as the script starts it
EFAX_IDENT = "+1 555 0199"    # efax, as the script's --efax-call starts it


class Failure(Exception):
    pass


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


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class HoldingRelay:
    """A TCP relay to the mail server. While `hold` is set, a new connection
    is accepted but nothing is passed on (the client waits for a greeting)
    until `hold` is cleared; `held` counts such connections."""

    def __init__(self, target_port):
        self.target = target_port
        self.hold = threading.Event()
        self.held = 0
        self.lock = threading.Lock()
        self.server = socket.socket()
        self.server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.server.bind(("127.0.0.1", 0))
        self.server.listen(8)
        self.port = self.server.getsockname()[1]
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                client, _ = self.server.accept()
            except OSError:
                return
            threading.Thread(target=self._serve, args=(client,), daemon=True).start()

    def _serve(self, client):
        if self.hold.is_set():
            with self.lock:
                self.held += 1
            while self.hold.is_set():
                time.sleep(0.1)
        try:
            upstream = socket.create_connection(("127.0.0.1", self.target))
        except OSError:
            client.close()
            return

        def pump(a, b):
            try:
                while True:
                    data = a.recv(65536)
                    if not data:
                        break
                    b.sendall(data)
            except OSError:
                pass
            for s in (a, b):
                try:
                    s.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass

        threading.Thread(target=pump, args=(upstream, client), daemon=True).start()
        pump(client, upstream)

    def held_count(self):
        with self.lock:
            return self.held


class Desktop:
    """An Xvfb display and a session bus of our own, with screenshots."""

    def __init__(self, work):
        self.work = work
        rfd, wfd = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(wfd), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
            pass_fds=(wfd,), stdout=open(os.path.join(work, "xvfb.log"), "w"), stderr=subprocess.STDOUT)
        os.close(wfd)
        number = b""
        while not number.endswith(b"\n"):
            chunk = os.read(rfd, 16)
            if not chunk:
                raise Failure("Xvfb did not start")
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

    def screenshot(self, name):
        """Keeps a picture of the whole screen as ARTIFACTS/PART-NN-name.png."""
        self.shots += 1
        return self.grab(os.path.join(ARTIFACTS, "%s-%02d-%s.png" % (self.part, self.shots, name)))

    @staticmethod
    def grab(path):
        xwd = subprocess.run(["xwd", "-root", "-silent"], check=True, capture_output=True).stdout
        subprocess.run(["convert", "xwd:-", "png:" + path], input=xwd, check=True)
        return path

    def close(self):
        try:
            os.kill(self.bus_pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        self.wm.terminate()
        self.wm.wait()
        self.xvfb.terminate()
        self.xvfb.wait()


def black_pixels(png, x, y, w, h):
    """The number of dark pixels in a rectangle of a screenshot."""
    gray = subprocess.run(["convert", png, "-crop", "%dx%d+%d+%d" % (w, h, x, y), "+repage",
                           "-colorspace", "gray", "-depth", "8", "gray:-"],
                          check=True, capture_output=True).stdout
    return sum(1 for b in gray if b < 64)


def dump_entries(path):
    """The record file's entries through zdbdump: (key, flags) of each."""
    out = subprocess.run([ZDBDUMP, path], capture_output=True, text=True)
    if out.returncode != 0:
        raise Failure("%s does not open: %s" % (path, out.stderr))
    return [(line.split("\t")[0], int(line.split("\t")[1])) for line in out.stdout.splitlines() if line]


def records(path):
    """The keys of the record file's records (admin items left out)."""
    return [key for key, flags in dump_entries(path) if not flags & 1]


class Program:
    """The running zylosrvr and what its windows show through AT-SPI."""

    def __init__(self, desktop, env, log):
        self.desktop = desktop
        self.log = log
        program_env = dict(env, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
        program_env.pop("QT_QPA_PLATFORM", None)
        self.process = subprocess.Popen([PROGRAM], env=program_env, stdout=open(log, "a"),
                                        stderr=subprocess.STDOUT, cwd=env["ZYLOSRVR_HOME"])
        self.app = wait_until("the program in the accessibility tree", self._find_app, 60, 0.5)
        self.main = wait_until("the control center", lambda: self.window(MAIN_CAPTION), 60)

    def _find_app(self):
        if self.process.poll() is not None:
            raise Failure("the program ended at start, code %s:\n%s" % (self.process.returncode, tail(self.log)))
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            try:
                if app is not None and app.get_process_id() == self.process.pid and app.childCount > 0:
                    return app
            except Exception:
                pass
        return None

    # ---- Finding what the screen shows --------------------------------------

    def window(self, caption=None, prefix=None):
        for i in range(self.app.childCount):
            w = self.app.getChildAtIndex(i)
            if w is None or not showing(w):
                continue
            if (caption is not None and w.name == caption) or (prefix is not None and w.name.startswith(prefix)):
                return w
        return None

    def find(self, role, name, within=None, timeout=30):
        """The showing control of `role` named `name`, in `within` (the
        control center by default)."""
        root = within or self.main

        def look():
            hit = pyatspi.findDescendant(
                root, lambda a: a is not None and a.getRoleName() == role and a.name == name and showing(a))
            return hit

        try:
            return wait_until("%s '%s'" % (role, name), look, timeout)
        except Failure as e:
            raise Failure("%s; the window shows:\n%s" % (e, describe(root)))

    def messages(self):
        """The three lines of the control center's message box."""
        label = self.find("label", "Messages:")
        box = label.parent
        for i in range(box.childCount):
            c = box.getChildAtIndex(i)
            if c.getRoleName() == "text":
                t = c.queryText()
                return t.getText(0, t.characterCount).splitlines()
        raise Failure("no message box under 'Messages:'")

    def wait_messages(self, lines, timeout):
        return wait_until("the messages %r (now %r)" % (lines, self.last_messages()),
                          lambda: self.messages() == lines, timeout)

    def last_messages(self):
        try:
            return self.messages()
        except Exception:
            return None

    def wait_message_line(self, n, text, timeout):
        def check():
            self.check_running()
            lines = self.messages()
            return len(lines) > n and lines[n] == text
        wait_until("message line %d '%s' (now %r)" % (n + 1, text, self.last_messages()), check, timeout)

    def check_running(self):
        if self.process.poll() is not None:
            raise Failure("the program ended, code %s:\n%s" % (self.process.returncode, tail(self.log)))

    # ---- Acting as a person -------------------------------------------------

    def click(self, control):
        """Raises the control's window and clicks the middle of the control."""
        wait_until("'%s' enabled" % control.name, lambda: enabled(control), 30)
        top = control
        while top.parent is not None and top.parent.getRoleName() != "application":
            top = top.parent
        if top.name:
            subprocess.run(["xdotool", "search", "--name", "^" + re.escape(top.name) + "$", "windowraise"],
                           capture_output=True)
        e = control.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        subprocess.run(["xdotool", "mousemove", "--sync", str(e.x + e.width // 2), str(e.y + e.height // 2),
                        "click", "1"], check=True)

    def press(self, name, within=None):
        self.click(self.find("push button", name, within))

    def type_into(self, label, text):
        field = self.find("text", label)
        self.click(field)
        wait_until("focus in '%s'" % label, lambda: field.getState().contains(pyatspi.STATE_FOCUSED), 10)
        subprocess.run(["xdotool", "key", "--clearmodifiers", "ctrl+a", "BackSpace"], check=True)
        subprocess.run(["xdotool", "type", "--delay", "30", text], check=True)
        wait_until("'%s' in '%s'" % (text, label), lambda: field_text(field) == text, 10)

    def exit(self):
        self.press("Exit")
        try:
            code = self.process.wait(60)
        except subprocess.TimeoutExpired:
            raise Failure("the program did not end after Exit")
        if code != 0:
            raise Failure("exit code %d after Exit:\n%s" % (code, tail(self.log)))

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()


def showing(a):
    try:
        return a.getState().contains(pyatspi.STATE_SHOWING)
    except Exception:
        return False


def describe(root, depth=0, lines=None):
    """The showing part of an accessibility tree, one control a line."""
    lines = [] if lines is None else lines
    if len(lines) < 300 and showing(root):
        lines.append("  " * depth + "%s '%s'" % (root.getRoleName(), root.name))
        for i in range(root.childCount):
            describe(root.getChildAtIndex(i), depth + 1, lines)
    return "\n".join(lines) if depth == 0 else None


def enabled(a):
    return a.getState().contains(pyatspi.STATE_ENABLED) or a.getState().contains(pyatspi.STATE_SENSITIVE)


def field_text(a):
    t = a.queryText()
    return t.getText(0, t.characterCount)


def tail(path, lines=30):
    try:
        with open(path, errors="replace") as f:
            return "".join(f.readlines()[-lines:])
    except OSError:
        return ""


class Rig:
    """One run's folders, the try-it script's simulator and mail server, the
    relay, and the program."""

    def __init__(self, desktop, work, name):
        self.desktop = desktop
        self.folder = os.path.join(work, name)
        os.makedirs(self.folder)
        self.smtp_port = free_port()
        self.script_log = os.path.join(self.folder, "script.log")
        self.script = subprocess.Popen(
            ["bash", TRY_SCRIPT, "--folder", self.folder, "--port", str(self.smtp_port), "--no-program"],
            stdout=open(self.script_log, "w"), stderr=subprocess.STDOUT, start_new_session=True)
        wait_until("the try-it script to start its servers", self._ready, 60)
        self.relay = HoldingRelay(self.smtp_port)
        self.env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(self.folder, "config"),
                        ZYLOSRVR_HOME=os.path.join(self.folder, "data"))
        self.data = self.env["ZYLOSRVR_HOME"]
        self.program = None

    def _ready(self):
        if self.script.poll() is not None:
            raise Failure("the try-it script ended:\n" + tail(self.script_log))
        return os.path.exists(os.path.join(self.folder, "ready"))

    def start_program(self):
        self.program = Program(self.desktop, self.env, os.path.join(self.folder, "program.log"))
        return self.program

    def mails(self):
        new = os.path.join(self.folder, "mail", "new")
        return sorted(os.listdir(new)) if os.path.isdir(new) else []

    def wait_mail(self, count, timeout):
        def check():
            if self.program:
                self.program.check_running()
            return len(self.mails()) >= count
        wait_until("mail %d at the server" % count, check, timeout)
        with open(os.path.join(self.folder, "mail", "new", self.mails()[count - 1]), "rb") as f:
            return email.message_from_binary_file(f, policy=email.policy.default)

    def faxes(self):
        return sorted(f for f in os.listdir(os.path.join(self.data, "faxes")) if f.endswith(".APF"))

    def check_mail(self, mail, sender, fax):
        """The forwarding mail for one fax: subject, sender line, and the fax
        attached byte for byte."""
        if mail["Subject"] != "{Quorvantis}":
            raise Failure("subject %r" % mail["Subject"])
        if mail["To"] != MAILBOX or MAILBOX not in mail["From"]:
            raise Failure("From %r To %r" % (mail["From"], mail["To"]))
        text = mail.get_body(("plain",)).get_content()
        # The station identifier as the caller sent it: 20 characters, the
        # blanks of its padding included.
        lines = [l for l in text.splitlines() if l.startswith("{FaxSender}=")]
        if len(lines) != 1 or lines[0][len("{FaxSender}="):].strip() != sender:
            raise Failure("no line {FaxSender}=%s in %r" % (sender, text))
        attachments = list(mail.iter_attachments())
        if [a.get_filename() for a in attachments] != [fax]:
            raise Failure("attachments %r, expected [%r]" % ([a.get_filename() for a in attachments], fax))
        with open(os.path.join(self.data, "faxes", fax), "rb") as f:
            if attachments[0].get_content() != f.read():
                raise Failure("the attachment differs from faxes/" + fax)

    def __enter__(self):
        return self

    def __exit__(self, kind, value, trace):
        if kind is not None:
            self.desktop.screenshot("failed")
        self.close()
        return False

    def close(self):
        if self.program:
            self.program.kill()
        if self.script.poll() is None:
            self.script.terminate()
            try:
                self.script.wait(30)
            except subprocess.TimeoutExpired:
                os.killpg(self.script.pid, signal.SIGKILL)
        self.relay.server.close()


def configure(rig, program):
    """Configure, type the mailbox and the mail host, pick the modem, Save."""
    d = rig.desktop
    program.press("Configure")
    program.find("text", "eMail address:")
    d.screenshot("configure-page")
    program.type_into("eMail address:", MAILBOX)
    program.type_into("eMail Host:", "127.0.0.1:%d" % rig.relay.port)
    program.click(program.find("text", "Fax Modem:"))
    dialog = wait_until("the modem dialog", lambda: program.window("Select Device"), 30)
    program.click(program.find("list item", "Fax simulator", dialog))
    d.screenshot("modem-dialog")
    program.press("OK", dialog)
    wait_until("the modem dialog to close", lambda: program.window("Select Device") is None, 30)
    wait_until("'Fax simulator' in Fax Modem:", lambda: field_text(program.find("text", "Fax Modem:")) == "Fax simulator", 10)
    program.press("Save")
    program.wait_message_line(0, "Configured!", 30)
    d.screenshot("configured")
    with open(os.path.join(rig.folder, "config", "zylosrvr", "settings.txt"), errors="replace") as f:
        settings = f.read()
    for value in ('"rgSMTP" string "127.0.0.1:%d"' % rig.relay.port, '"rgEmailAddress" string "%s"' % MAILBOX,
                  '"rgModem" string "Fax simulator"'):
        if value not in settings:
            raise Failure("settings.txt lacks %s:\n%s" % (value, settings))


def check_records_whole(rig, expect_in, expect_queued=None):
    """After the program ended: every record file opens; vIn.zdb holds the
    faxes received, sque.zdb those still waiting to be mailed (by default
    all of them)."""
    for name in ("vIn.zdb", "vOut.zdb", "sque.zdb"):
        dump_entries(os.path.join(rig.data, name))
    expect = {"vIn.zdb": ["faxes/" + f for f in expect_in],
              "sque.zdb": ["faxes/" + f for f in (expect_in if expect_queued is None else expect_queued)]}
    for name, want in expect.items():
        got = records(os.path.join(rig.data, name))
        if got != want:
            raise Failure("%s holds %r, expected %r" % (name, got, want))


def part_control_center(desktop, work):
    """First start, configuration through the screen, Exit."""
    with Rig(desktop, work, "control-center") as rig:
        program = rig.start_program()
        program.wait_messages(["Not Configured", "Not Ready", "Idle"], 30)
        desktop.screenshot("first-start")
        configure(rig, program)
        program.press("Main Screen")
        program.find("label", "Selected Fax Modem ")
        desktop.screenshot("main-screen-configured")
        program.exit()
        check_records_whole(rig, [])
        # The settings come back at the next start.
        program = rig.start_program()
        program.wait_message_line(0, "Configured!", 30)
        program.press("Configure")
        wait_until("the stored host", lambda: field_text(program.find("text", "eMail Host:")) == "127.0.0.1:%d" % rig.relay.port, 10)
        program.exit()


def part_fax(desktop, work):
    """Two calls, the simulator's sender then efax, each mailed; the incoming
    call in its window and the viewer showing its page."""
    with Rig(desktop, work, "fax") as rig:
        program = rig.start_program()
        configure(rig, program)
        program.press("Main Screen")
        rig.relay.hold.set()  # the greeting waits until the forwarding screen is taken
        program.press("Begin Fax Capture")
        program.wait_messages(["Configured.", "Waiting For Fax.", "Idle."], 30)
        desktop.screenshot("waiting-for-fax")
        program.wait_message_line(1, "Receiving Fax.", 120)
        desktop.screenshot("receiving-fax")
        program.wait_message_line(1, "Fax=>Email", 240)
        wait_until("the program at the mail server", lambda: rig.relay.held_count() >= 1, 60)
        desktop.screenshot("forwarding-fax")
        rig.relay.hold.clear()
        mail = rig.wait_mail(1, 120)
        faxes = wait_until("the stored fax", rig.faxes, 10)
        rig.check_mail(mail, SENDER_IDENT, faxes[0])
        program.wait_message_line(1, "Waiting For Fax.", 60)

        # The second call, from efax through a second simulated modem.
        efax = subprocess.run(["bash", TRY_SCRIPT, "--folder", rig.folder, "--efax-call"],
                              capture_output=True, text=True, timeout=400)
        if efax.returncode != 0:
            raise Failure("the efax call failed:\n%s%s\n%s" % (efax.stdout, efax.stderr,
                                                               tail(os.path.join(rig.folder, "efax.log"))))
        mail = rig.wait_mail(2, 240)
        faxes = rig.faxes()
        if len(faxes) != 2:
            raise Failure("faxes stored: %r" % faxes)
        rig.check_mail(mail, EFAX_IDENT, faxes[1])
        program.wait_message_line(1, "Waiting For Fax.", 60)
        desktop.screenshot("waiting-again")
        # The record windows the faxes were written through are closed again:
        # none is left on screen.
        left = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Quorvantis "],
                              capture_output=True, text=True).stdout.split()
        if left:
            names = [subprocess.run(["xdotool", "getwindowname", w], capture_output=True, text=True).stdout.strip()
                     for w in left]
            raise Failure("windows left on screen after logging: %r" % names)

        # The logs are reached with capture ended.
        program.press("End Fax Capture")
        program.wait_messages(["Configured.", "Not Ready.", "Idle."], 60)
        program.press("Transaction Logs")
        program.press("All Incoming Calls")
        incoming = wait_until("the incoming-calls window", lambda: program.window("Quorvantis Incoming Calls"), 30)
        cell = program.find("table cell", "faxes/" + faxes[0], incoming)
        program.find("table cell", "faxes/" + faxes[1], incoming)
        program.click(cell)
        desktop.screenshot("incoming-calls")
        program.press("View", incoming)
        viewer = wait_until("the viewer", lambda: program.window(prefix="  Viewing page "), 60)
        match = re.fullmatch(r"  Viewing page 1 of (\d+) in (.*)", viewer.name)
        if not match or not match.group(2).endswith(faxes[0]):
            raise Failure("viewer caption %r" % viewer.name)
        # The page area: the window below its menu and title rows. The page
        # is drawn after the caption is set, so look until it is there.
        e = viewer.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        probe = os.path.join(rig.folder, "viewer-probe.png")
        wait_until("black pixels in the viewer's page area", lambda: black_pixels(
            desktop.grab(probe), e.x, e.y + 60, e.width, max(1, e.height - 60)) >= 100, 60, 0.5)
        desktop.screenshot("viewer")
        program.exit()
        check_records_whole(rig, faxes, expect_queued=[])  # mailed: no longer waiting
        if records(os.path.join(rig.data, "vOut.zdb")) != ["faxes/" + f for f in faxes]:
            raise Failure("vOut.zdb holds %r" % records(os.path.join(rig.data, "vOut.zdb")))


def part_restart(desktop, work):
    """Killed after the fax is logged and queued, before it is mailed; the
    next start mails it."""
    with Rig(desktop, work, "restart") as rig:
        program = rig.start_program()
        configure(rig, program)
        rig.relay.hold.set()
        program.press("Begin Fax Capture")
        sque = os.path.join(rig.data, "sque.zdb")
        wait_until("the fax queued in sque.zdb", lambda: program.check_running() or records(sque), 240)
        wait_until("the program at the mail server", lambda: rig.relay.held_count() >= 1, 120)
        desktop.screenshot("before-kill")
        program.kill()
        rig.relay.hold.clear()
        if rig.mails():
            raise Failure("a mail arrived before the kill")
        faxes = rig.faxes()
        if len(faxes) != 1 or records(sque) != ["faxes/" + faxes[0]]:
            raise Failure("after the kill: faxes %r, sque.zdb %r" % (faxes, records(sque)))
        program = rig.start_program()
        program.wait_message_line(0, "Configured!", 30)
        desktop.screenshot("restarted")
        program.press("Begin Fax Capture")
        mail = rig.wait_mail(1, 120)
        rig.check_mail(mail, SENDER_IDENT, faxes[0])
        desktop.screenshot("mailed-after-restart")
        wait_until("the mailed fax out of sque.zdb", lambda: not records(sque), 60)
        program.exit()
        check_records_whole(rig, faxes, expect_queued=[])


PARTS = {"control-center": part_control_center, "fax": part_fax, "restart": part_restart}


def main():
    names = sys.argv[3:] or list(PARTS)
    shutil.rmtree(ARTIFACTS, ignore_errors=True)
    os.makedirs(ARTIFACTS)
    keep = os.environ.get("BLACKBOX_KEEP")
    work = tempfile.mkdtemp(prefix="zylo-blackbox-")
    desktop = Desktop(work)
    failed = []
    try:
        for name in names:
            start = time.monotonic()
            desktop.part, desktop.shots = name, 0
            try:
                PARTS[name](desktop, work)
                print("%s: ok (%.0f s)" % (name, time.monotonic() - start), flush=True)
            except Exception:
                failed.append(name)
                print("%s: FAILED (%.0f s)" % (name, time.monotonic() - start), flush=True)
                traceback.print_exc()
                for log in sorted(os.path.join(r, f) for r, _, fs in os.walk(work) for f in fs if f.endswith(".log")):
                    print("---- %s\n%s" % (log, tail(log, 15)))
    finally:
        desktop.close()
        if keep:
            print("scratch folder kept:", work)
        else:
            shutil.rmtree(work, ignore_errors=True)
    print("screenshots in", ARTIFACTS)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
