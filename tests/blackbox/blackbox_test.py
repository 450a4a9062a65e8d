#!/usr/bin/python3
"""The program as a person uses it, from outside the process.

The real zylosrvr runs on an X server of its own (Xvfb, or Xorg with the
dummy video driver) under the openbox window manager, with the xcb
platform. The test finds controls by what the screen shows them as, through
the accessibility tree (AT-SPI on a private session bus), and clicks and
types with xdotool. Every window the program opens is checked from outside
as it appears: mapped, WM_STATE Normal, not hidden, and painted in a
screenshot of the whole screen (xdesktop.check_window). The fax line
simulator and the mail server come from scripts/try-without-modem.sh; a
small relay in front of the mail server lets the test hold back the
greeting. Screenshots of every step go to ARTIFACTS/blackbox/SERVER/; a
crash of the program leaves its core, the binary and its backtrace there.

  blackbox_test.py SOURCE_DIR BUILD_DIR [--server xvfb|xorg] [PART ...]

Parts: control-center, fax, restart, core-dump (all four, in that order,
when none is named), and windows (the fax part with one call: the
configuration, the modem dialog, help, the fax status window, the record
windows and the viewer). An Xorg that cannot start here ends the test with
exit code 77 (skipped) and says why; an Xvfb that cannot start fails it.
"""

import email
import email.policy
import glob
import os
import re
import resource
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

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
from xdesktop import (PAINTED, Desktop, Failure, Unavailable, both, check_closed, check_window,
                      close_by_window_manager, dark_area, record_grid, tail, wait_until)

ARGS = sys.argv[1:]
SOURCE, BUILD = ARGS[0], ARGS[1]
SERVER = "xvfb"
if "--server" in ARGS:
    SERVER = ARGS[ARGS.index("--server") + 1]
    del ARGS[ARGS.index("--server"):ARGS.index("--server") + 2]
PROGRAM = os.path.join(BUILD, "app", "zylosrvr")
ZDBDUMP = os.path.join(BUILD, "tools", "zdbdump", "zdbdump")
TRY_SCRIPT = os.path.join(SOURCE, "scripts", "try-without-modem.sh")
ARTIFACTS = os.path.join(BUILD, "artifacts", "blackbox", SERVER)
MAILBOX = "fax@example.com"
MAIN_CAPTION = "Quor Vantis Server 1.0"
SENDER_IDENT = "+1 555 0100"  # the simulator's sender, as the script starts it
EFAX_IDENT = "+1 555 0199"    # efax, as the script's --efax-call starts it
SKIPPED = 77

# The record windows of the Transaction Logs page: the button that opens
# each, its caption, the grid column holding the key (the fax file name),
# and the name of its screenshots.
RECORD_WINDOWS = [
    ("View The Send Que", "Quorvantis Send Que", 2, "send-que"),
    ("All Incoming Calls", "Quorvantis Incoming Calls", 4, "incoming-calls"),
    ("Sent Email Log", "Quorvantis Outgoing Calls", 3, "sent-email-log"),
]
RECORD_BAR_HEIGHT = 41  # the maroon button bar along the top of each

# Signals that end a program with a core dump: a crash, not an end asked for.
CRASH_SIGNALS = {signal.SIGSEGV, signal.SIGBUS, signal.SIGFPE, signal.SIGILL, signal.SIGABRT, signal.SIGTRAP,
                 signal.SIGSYS}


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


def dump_entries(path):
    """The record file's entries through zdbdump: (key, flags) of each."""
    out = subprocess.run([ZDBDUMP, path], capture_output=True, text=True)
    if out.returncode != 0:
        raise Failure("%s does not open: %s" % (path, out.stderr))
    return [(line.split("\t")[0], int(line.split("\t")[1])) for line in out.stdout.splitlines() if line]


def records(path):
    """The keys of the record file's records (admin items left out)."""
    return [key for key, flags in dump_entries(path) if not flags & 1]


def core_mode():
    """How a crash of the program leaves its core: "folder" when the
    kernel's core_pattern is a plain file name, so the core lands in the
    program's working folder (its data folder) as soon as RLIMIT_CORE
    allows; "gdb" otherwise (a pattern piping to a handler, or a path
    elsewhere), and then gdb attached to the program writes the core and
    the backtrace when a crash signal arrives. BLACKBOX_CORES=gdb chooses
    gdb all the same."""
    with open("/proc/sys/kernel/core_pattern") as f:
        pattern = f.read().strip()
    if os.environ.get("BLACKBOX_CORES") == "gdb" or pattern.startswith("|") or "/" in pattern or not pattern:
        return "gdb", pattern
    return "folder", pattern


class Program:
    """The running zylosrvr and what its windows show through AT-SPI."""

    def __init__(self, desktop, env, log):
        self.desktop = desktop
        self.log = log
        self.folder = env["ZYLOSRVR_HOME"]
        program_env = dict(env, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
        program_env.pop("QT_QPA_PLATFORM", None)
        # Core dumps of any size for the program alone (a shell sets the
        # limit, then becomes the program: same process, same pid).
        self.process = subprocess.Popen(
            ["/bin/sh", "-c", 'ulimit -c unlimited 2>/dev/null || ulimit -c "$(ulimit -H -c)"; exec "$0" "$@"',
             PROGRAM], env=program_env, stdout=open(log, "a"), stderr=subprocess.STDOUT, cwd=self.folder)
        self.mode, self.pattern = core_mode()
        self.gdb = self.gdb_log = None
        self.core_path = os.path.join(ARTIFACTS, "zylosrvr-%d.core" % self.process.pid)
        self.report = None  # how the program ended, once it has
        if self.mode == "gdb":
            self._attach_gdb()
        self.app = wait_until("the program in the accessibility tree", self._find_app, 60, 0.5)
        self.main = wait_until("the control center", lambda: self.window(MAIN_CAPTION), 60)

    def _attach_gdb(self):
        self.gdb_log = os.path.join(ARTIFACTS, "zylosrvr-%d-gdb.txt" % self.process.pid)
        self.gdb = subprocess.Popen(
            ["gdb", "-q", "-nx", "-batch", "-p", str(self.process.pid),
             "-ex", "set pagination off",
             "-ex", "handle all nostop noprint pass",
             "-ex", "handle SIGSEGV SIGBUS SIGFPE SIGILL SIGABRT SIGSYS stop print nopass",
             "-ex", "continue",
             "-ex", "bt", "-ex", "thread apply all bt",
             "-ex", "generate-core-file " + self.core_path, "-ex", "kill"],
            stdout=open(self.gdb_log, "w"), stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)

    def ended(self):
        """How the program ended (None while it runs); for a crash with its
        backtrace, the core and the binary kept in ARTIFACTS."""
        if self.report is None and self.process.poll() is not None:
            code = self.process.returncode
            self.report = "the program ended, code %s" % code
            if self.gdb is not None:
                try:
                    self.gdb.wait(120)
                except subprocess.TimeoutExpired:
                    self.gdb.kill()
                    self.gdb.wait()
            crashed = (code < 0 and -code in CRASH_SIGNALS) or (
                self.gdb_log is not None and re.search(r"received signal SIG", tail(self.gdb_log, 10000)))
            if crashed:
                self.report = "the program CRASHED (code %s)\n%s" % (code, self._crash_report())
            self.report += "\n" + tail(self.log)
        return self.report

    def crashed(self):
        return self.ended() is not None and "CRASHED" in self.report

    def _crash_report(self):
        pid = self.process.pid
        trace = os.path.join(ARTIFACTS, "zylosrvr-%d-backtrace.txt" % pid)
        if self.mode == "folder":
            # The pattern's file name in the program's folder: %p the pid,
            # any other specifier anything; with core_uses_pid ".PID" after.
            name = re.sub(r"%.", lambda m: str(pid) if m.group(0) == "%p" else "*", self.pattern)
            with open("/proc/sys/kernel/core_uses_pid") as f:
                if f.read().strip() != "0" and "%p" not in self.pattern:
                    name += ".%d" % pid
            cores = glob.glob(os.path.join(self.folder, name))
            if not cores:
                return ("no core in %s (core_pattern %r, core limit %s): %s" % (
                    self.folder, self.pattern, resource.getrlimit(resource.RLIMIT_CORE), os.listdir(self.folder)))
            shutil.move(max(cores, key=os.path.getmtime), self.core_path)
        elif not os.path.exists(self.core_path):
            return "gdb wrote no core; its log %s:\n%s" % (self.gdb_log, tail(self.gdb_log, 60))
        # The binary the core belongs to, kept beside it (a link costs
        # nothing; a rebuild writes a new file).
        binary = os.path.join(ARTIFACTS, "zylosrvr-%d.binary" % pid)
        try:
            os.link(PROGRAM, binary)
        except OSError:
            shutil.copy2(PROGRAM, binary)
        out = subprocess.run(["gdb", "-q", "-nx", "-batch", "-ex", "set pagination off", "-ex", "bt",
                              "-ex", "thread apply all bt", binary, self.core_path],
                             capture_output=True, text=True, timeout=300).stdout
        with open(trace, "w") as f:
            f.write(out)
        return "core %s, binary %s, backtrace %s:\n%s" % (self.core_path, binary, trace, out[:12000])

    def _find_app(self):
        if self.ended():
            raise Failure("at start, " + self.ended())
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
        if self.ended():
            raise Failure(self.ended())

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
            raise Failure("after Exit, " + self.ended())

    def kill(self):
        """Kills the program; a crash before that fails the test."""
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
            self.report = "killed by the test"
        if self.gdb is not None and self.gdb.poll() is None:
            try:
                self.gdb.wait(60)
            except subprocess.TimeoutExpired:
                self.gdb.kill()
        if self.crashed():
            raise Failure(self.report)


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
        try:
            self.close()
        except Failure as crash:
            if kind is None:
                raise
            print("and then:", crash, flush=True)
        return False

    def close(self):
        try:
            if self.program:
                self.program.kill()
        finally:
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
    check_window(d, "Select Device", PAINTED, "modem-dialog")
    dialog = wait_until("the modem dialog", lambda: program.window("Select Device"), 30)
    program.click(program.find("list item", "Fax simulator", dialog))
    d.screenshot("modem-chosen")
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
        check_window(desktop, MAIN_CAPTION, PAINTED, "first-start")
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


def grid_rows(program, title, key_column, keys):
    """The screen rectangles the record window's grid shows: its header row,
    the key cell of each of the rows holding `keys` (which must be listed
    there in that order), and of the first row after them (None when the
    grid has no more rows). From the accessibility tree."""
    window = wait_until("%r in the accessibility tree" % title, lambda: program.window(title), 30)
    table = wait_until("the grid of %r" % title, lambda: pyatspi.findDescendant(
        window, lambda a: a is not None and a.getRoleName() == "table"), 30).queryTable()
    listed = [table.getAccessibleAt(r, key_column).name for r in range(min(table.nRows, len(keys) + 1))]
    if listed[:len(keys)] != keys or len(listed) > len(keys) and listed[len(keys)]:
        raise Failure("%r lists %r in its key column, expected %r" % (title, listed, keys))

    def rect(a):
        e = a.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        return e.x, e.y, e.width, e.height
    cells = [rect(table.getAccessibleAt(r, key_column)) for r in range(len(listed))]
    tx, ty, tw, _ = rect(window)
    first = cells[0] if cells else None
    header = (tx, ty + RECORD_BAR_HEIGHT, tw, (first[1] if first else ty + RECORD_BAR_HEIGHT + 17) - ty - RECORD_BAR_HEIGHT)
    return header, cells[:len(keys)], cells[len(keys)] if len(cells) > len(keys) else None


def open_record_window(program, button, title, key_column, keys, name):
    """Opens a record window from the Transaction Logs page and checks it on
    screen, painted with one row per record; gives its X window and its
    accessible."""
    program.press(button)
    wid = check_window(program.desktop, title, record_grid(
        RECORD_BAR_HEIGHT, lambda: grid_rows(program, title, key_column, keys)), name)
    return wid, wait_until("%r in the accessibility tree" % title, lambda: program.window(title), 30)


def check_record_windows(rig, program, faxes):
    """Each record window twice: opened, on screen and painted with a row
    for each of its records, closed with its own Close button."""
    keys = {
        "Quorvantis Send Que": records(os.path.join(rig.data, "sque.zdb")),
        "Quorvantis Incoming Calls": ["faxes/" + f for f in faxes],
        "Quorvantis Outgoing Calls": ["faxes/" + f for f in faxes],
    }
    for time_ in (1, 2):
        for button, title, key_column, name in RECORD_WINDOWS:
            wid, window = open_record_window(program, button, title, key_column, keys[title],
                                             "%s-open-%d" % (name, time_))
            program.press("Close", window)
            check_closed(title, wid)


def check_help(program):
    """Help from the control center: the help window on screen and painted;
    closed through the window manager, as it has no Close button."""
    program.press("Help")
    wid = check_window(program.desktop, "Quorvantis Help", PAINTED, "help")
    close_by_window_manager(wid)
    check_closed("Quorvantis Help", wid)


def part_fax(desktop, work, efax_call=True):
    """Two calls, the simulator's sender then efax, each mailed (the first
    alone with efax_call false); the help and fax status windows; every
    record window twice, painted with its records; the viewer showing the
    first fax's page."""
    with Rig(desktop, work, "fax" if efax_call else "windows") as rig:
        program = rig.start_program()
        configure(rig, program)
        check_help(program)
        program.press("Main Screen")
        rig.relay.hold.set()  # the greeting waits until the forwarding screen is taken
        program.press("Begin Fax Capture")
        program.wait_messages(["Configured.", "Waiting For Fax.", "Idle."], 30)
        desktop.screenshot("waiting-for-fax")
        program.wait_message_line(1, "Receiving Fax.", 120)
        check_window(desktop, "Fax Status", PAINTED, "fax-status")
        program.wait_message_line(1, "Fax=>Email", 240)
        wait_until("the program at the mail server", lambda: rig.relay.held_count() >= 1, 60)
        desktop.screenshot("forwarding-fax")
        rig.relay.hold.clear()
        mail = rig.wait_mail(1, 120)
        faxes = wait_until("the stored fax", rig.faxes, 10)
        rig.check_mail(mail, SENDER_IDENT, faxes[0])
        program.wait_message_line(1, "Waiting For Fax.", 60)

        if efax_call:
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
        check_record_windows(rig, program, faxes)

        # The first fax from its incoming call, in the viewer.
        _, incoming = open_record_window(program, "All Incoming Calls", "Quorvantis Incoming Calls", 4,
                                         ["faxes/" + f for f in faxes], "incoming-calls-for-view")
        program.click(program.find("table cell", "faxes/" + faxes[0], incoming))
        desktop.screenshot("incoming-call-chosen")
        program.press("View", incoming)
        viewer = wait_until("the viewer", lambda: program.window(prefix="  Viewing page "), 60)
        match = re.fullmatch(r"  Viewing page 1 of (\d+) in (.*)", viewer.name)
        if not match or not match.group(2).endswith(faxes[0]):
            raise Failure("viewer caption %r" % viewer.name)
        # The page is drawn below the tool bar after the caption is set.
        wid = check_window(desktop, viewer.name, both(PAINTED, dark_area(60, 100)), "viewer")
        program.press("Close", viewer)
        check_closed(viewer.name, wid)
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


def part_core_dump(desktop, work):
    """A crash of the program fails the test with its backtrace, and leaves
    its core and binary: the program is sent SIGSEGV while it waits."""
    with Rig(desktop, work, "core-dump") as rig:
        program = rig.start_program()
        os.kill(program.process.pid, signal.SIGSEGV)
        try:
            wait_until("the program to end", lambda: program.check_running(), 120)
        except Failure as e:
            report = str(e)
        if not program.crashed():
            raise Failure("a crash not seen as one: " + report)
        if not re.search(r"#\d+ .* in main \(", report) or not os.path.exists(program.core_path):
            raise Failure("no backtrace down to main, or no core:\n" + report)
        print("core-dump: %s mode, %s" % (program.mode, report.splitlines()[1][:200]), flush=True)
        # The core of a crash asked for is not worth its space.
        os.remove(program.core_path)
        os.remove(program.core_path[:-len(".core")] + ".binary")
        rig.program = None


PARTS = {"control-center": part_control_center, "fax": part_fax, "restart": part_restart,
         "core-dump": part_core_dump, "windows": lambda desktop, work: part_fax(desktop, work, efax_call=False)}
DEFAULT_PARTS = ["control-center", "fax", "restart", "core-dump"]


def main():
    names = ARGS[2:] or DEFAULT_PARTS
    shutil.rmtree(ARTIFACTS, ignore_errors=True)
    os.makedirs(ARTIFACTS)
    keep = os.environ.get("BLACKBOX_KEEP")
    work = tempfile.mkdtemp(prefix="zylo-blackbox-")
    failed = []
    try:
        try:
            desktop = Desktop(work, SERVER, ARTIFACTS)
        except Unavailable as e:
            if SERVER == "xvfb":  # the test's own server: its absence is a fault of the set-up
                print("FAILED: Xvfb does not start: %s" % e, flush=True)
                return 1
            print("SKIPPED: the black-box test on %s cannot run on this machine: %s" % (SERVER, e), flush=True)
            return SKIPPED
        print("X server: %s, display %s" % (desktop.server_name, os.environ["DISPLAY"]), flush=True)
        try:
            for name in names:
                start = time.monotonic()
                desktop.part, desktop.shots, desktop.faults = name, 0, []
                try:
                    PARTS[name](desktop, work)
                    if desktop.faults:
                        faults, desktop.faults = desktop.faults, []
                        raise Failure("windows not painted:\n  " + "\n  ".join(faults))
                    print("%s: ok (%.0f s)" % (name, time.monotonic() - start), flush=True)
                except Exception:
                    failed.append(name)
                    print("%s: FAILED (%.0f s)" % (name, time.monotonic() - start), flush=True)
                    traceback.print_exc()
                    if desktop.faults:
                        print("windows not painted before that:\n  " + "\n  ".join(desktop.faults))
                    for log in sorted(os.path.join(r, f) for r, _, fs in os.walk(work) for f in fs
                                      if f.endswith(".log")):
                        print("---- %s\n%s" % (log, tail(log, 15)))
        finally:
            desktop.close()
    finally:
        if keep:
            print("scratch folder kept:", work)
        else:
            shutil.rmtree(work, ignore_errors=True)
    print("screenshots in", ARTIFACTS)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
