#!/usr/bin/python3
"""Kill-and-restart trials of the real program: no fax lost, none mailed again.

Each trial runs the real zylosrvr (xcb platform on an Xvfb display of its
worker, with openbox and a private session bus for AT-SPI) with settings
written beforehand: the fax line simulator's modem, a mail server of the
trial's own on 127.0.0.1 (aiosmtpd, in this process), and a dial-up entry of
type gsm served by a stand-in nmcli (fake_nmcli.py) first on PATH. "Begin
Fax Capture" is pressed through the accessibility tree. The simulator's
sender calls with a fax of a few pages; at a chosen moment of the fax's road
the program is killed with SIGKILL. The simulator is replaced by one that
does not call, the program is started again on the same data folder and
Begin is pressed again; then the trial waits until every fax file is mailed
and the program waits for the next call again, or until it is plain that
nothing more will come (the program idle with nothing announced for a
while), or a time limit.

The moments are seen from outside: inotify on the data folder (the record
store writes each record file as a hidden ".NAME.PID-RANDOM.ZDD" beside it
and renames it over the file) and on faxes/ (the fax file and its page count
in the file header), the stand-in nmcli's start file, and the mail server's
own hooks (a connection, the DATA lines, the acceptance of the mail, the
reply sent). A kill that came too late for its window is counted as a miss
in the table, not as a trial of that moment's window.

Per fax: how often it was mailed before the kill and after the restart. A
fax is lost when it is never mailed; it is mailed twice when two mails carry
it. Every fax file on disk after the kill counts, also one whose first page
never ended (shown apart, "no whole page").

  kill_restart_trials.py [--build DIR] [--per-moment N] [--workers N]
      [--moments a,b,...] [--out DIR] [--keep all|failed|none] [--seed S]
      [--drop-every K] [--list]

Results: OUT/results.jsonl (one line a trial) and OUT/table.md; the trial
folders of lost faxes, duplicates outside the acceptance window, misses and
errors are kept under OUT/ (--keep failed, the default).
"""

import argparse
import asyncio
import collections
import ctypes
import ctypes.util
import email
import email.policy
import json
import os
import random
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import traceback

HERE = os.path.dirname(os.path.realpath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
MAILBOX = "fax@example.com"
IDENT = "+1 555 0100"
ENTRY = "Trial GSM"
PASSWORD = "trial-secret"
IDLE_LINES = ["Configured.", "Waiting For Fax.", "Idle."]
PAGE_COUNT_OFFSET = 32  # the APF file header's PageCount (u16, little-endian)


class TrialError(Exception):
    pass


def wait_until(what, condition, timeout, interval=0.1):
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise TrialError("timed out after %.0fs waiting for %s" % (timeout, what))
        time.sleep(interval)


def tail(path, lines=20):
    try:
        with open(path, errors="replace") as f:
            return "".join(f.readlines()[-lines:])
    except OSError:
        return ""


# ---- Processes ---------------------------------------------------------------

libc = ctypes.CDLL(ctypes.util.find_library("c"), use_errno=True)
PR_SET_CHILD_SUBREAPER = 36


def become_subreaper():
    """Orphans of the killed program (a dial's nmcli) become our children, so
    that they can be ended by their pid and reaped."""
    libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)


def stop_process(proc, grace=20):
    """SIGTERM, then SIGKILL after `grace` seconds; by the Popen's pid only."""
    if proc is None or proc.poll() is not None:
        return None if proc is None else proc.returncode
    proc.terminate()
    try:
        return proc.wait(grace)
    except subprocess.TimeoutExpired:
        proc.kill()
        return proc.wait()


def kill_pid(pid):
    try:
        os.kill(pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


def reap_orphans():
    while True:
        try:
            pid, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return
        if pid == 0:
            return


# ---- inotify -----------------------------------------------------------------

IN_MODIFY, IN_CLOSE_WRITE, IN_MOVED_FROM, IN_MOVED_TO, IN_CREATE, IN_DELETE = 0x2, 0x8, 0x40, 0x80, 0x100, 0x200


class Watcher:
    """inotify on a few folders; every event goes to `on_event(folder, name,
    mask)` on the watcher's thread, as soon as it is read."""

    def __init__(self, folders, on_event):
        self.fd = libc.inotify_init1(os.O_CLOEXEC)
        if self.fd < 0:
            raise OSError(ctypes.get_errno(), "inotify_init1")
        self.folders = {}
        for folder in folders:
            wd = libc.inotify_add_watch(self.fd, folder.encode(),
                                        IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO | IN_CREATE |
                                        IN_DELETE)
            if wd < 0:
                raise OSError(ctypes.get_errno(), "inotify_add_watch " + folder)
            self.folders[wd] = folder
        self.on_event = on_event
        self.stop_r, self.stop_w = os.pipe()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        import select
        while True:
            ready, _, _ = select.select([self.fd, self.stop_r], [], [])
            if self.stop_r in ready:
                return
            data = os.read(self.fd, 65536)
            at = 0
            while at + 16 <= len(data):
                wd, mask, _, length = struct.unpack_from("iIII", data, at)
                name = data[at + 16:at + 16 + length].rstrip(b"\0").decode(errors="replace")
                at += 16 + length
                folder = self.folders.get(wd)
                if folder is not None:
                    try:
                        self.on_event(folder, name, mask)
                    except Exception:
                        traceback.print_exc()

    def close(self):
        os.write(self.stop_w, b"x")
        self.thread.join(10)
        for fd in (self.fd, self.stop_r, self.stop_w):
            os.close(fd)


def page_count(path):
    try:
        with open(path, "rb") as f:
            head = f.read(64)
    except OSError:
        return -1
    if len(head) < 64 or not head.startswith(b"APF10\x1a"):
        return -1
    return struct.unpack_from("<H", head, PAGE_COUNT_OFFSET)[0]


# ---- The mail server -----------------------------------------------------------

class MailServer:
    """aiosmtpd on 127.0.0.1 in a thread of its own, storing every mail as
    STORE/N.eml. Hooks for the trials: `on_connect(number)`,
    `on_data_line(count)` (DATA lines read so far), `on_accepted()` before the
    reply to the message is sent, `on_replied()` after it has gone. Settings:
    `slow` (a pause per DATA line), `drop_next` (the next connection is closed
    at once, unanswered), `hold` (a new connection waits for its greeting while
    it is set)."""

    def __init__(self, store, small_buffers=False):
        from aiosmtpd.smtp import SMTP
        self.store = store
        self.messages = 0
        self.connections = 0
        self.open = 0  # connections not yet closed
        self.lock = threading.Lock()
        self.slow = 0.0
        self.drop_next = False
        self.dropped = 0
        self.hold = threading.Event()
        self.on_connect = self.on_data_line = self.on_accepted = self.on_replied = None
        server = self

        class Handler:
            async def handle_DATA(self, smtp, session, envelope):
                with server.lock:
                    server.messages += 1
                    n = server.messages
                path = os.path.join(server.store, "%d.eml" % n)
                with open(path + ".part", "wb") as f:
                    f.write(envelope.original_content)
                    f.flush()
                    os.fsync(f.fileno())
                os.rename(path + ".part", path)
                if server.on_accepted:
                    server.on_accepted()
                smtp.reply_to_data = True
                return "250 OK"

        class TrialSMTP(SMTP):
            def _client_connected_cb(self, reader, writer):
                with server.lock:
                    server.connections += 1
                    server.open += 1
                    self.number = server.connections
                    self.drop = server.drop_next
                    server.drop_next = False
                    if self.drop:
                        server.dropped += 1
                self.reply_to_data = False
                self.greeted = False
                if small_buffers:
                    # Little is read ahead of the DATA lines taken, so that the
                    # client is still writing the mail while they are.
                    reader._limit = 1024
                if server.on_connect:
                    server.on_connect(self.number)
                super()._client_connected_cb(_SlowReader(reader, self), writer)

            def connection_lost(self, error):
                with server.lock:
                    server.open -= 1
                super().connection_lost(error)

            async def push(self, status):
                if not self.greeted:
                    self.greeted = True
                    if self.drop:
                        self.transport.close()
                        await asyncio.sleep(3600)
                    while server.hold.is_set():
                        await asyncio.sleep(0.05)
                await super().push(status)
                if self.reply_to_data:
                    self.reply_to_data = False
                    if server.on_replied:
                        server.on_replied()

        class _SlowReader:
            def __init__(self, reader, smtp):
                self._reader, self._smtp, self.lines = reader, smtp, 0

            def __getattr__(self, name):
                return getattr(self._reader, name)

            async def readuntil(self, separator=b"\n"):
                data = await self._reader.readuntil(separator)
                if getattr(self._smtp, "_in_data_phase", False):
                    self.lines += 1
                    if server.on_data_line and server.on_data_line(self.lines):
                        self._smtp.transport.abort()
                        await asyncio.sleep(3600)
                    if server.slow:
                        await asyncio.sleep(server.slow)
                return data

            async def readline(self):
                return await self.readuntil(b"\n")

        # aiosmtpd reads the DATA lines inside smtp_DATA: mark that phase.
        original_data = SMTP.smtp_DATA

        async def smtp_DATA(self, arg):
            self._in_data_phase = True
            try:
                await original_data(self, arg)
            finally:
                self._in_data_phase = False
        TrialSMTP.smtp_DATA = smtp_DATA

        self.loop = asyncio.new_event_loop()
        ready = threading.Event()

        def run():
            asyncio.set_event_loop(self.loop)
            listener = socket.socket()
            if small_buffers:
                # Taken over by every connection: a small window, no tuning.
                listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 2048)
            listener.bind(("127.0.0.1", 0))
            listener.listen(8)
            listener.setblocking(False)
            self.server = self.loop.run_until_complete(self.loop.create_server(
                lambda: TrialSMTP(Handler(), hostname="trial-server"), sock=listener))
            self.port = self.server.sockets[0].getsockname()[1]
            ready.set()
            self.loop.run_forever()
            self.server.close()
            self.loop.run_until_complete(self.server.wait_closed())

        self.thread = threading.Thread(target=run, daemon=True)
        self.thread.start()
        if not ready.wait(30):
            raise TrialError("the mail server did not start")

    def mails(self):
        """Per stored mail, in order: the names of its attachments."""
        out = []
        for n in range(1, self.messages + 1):
            path = os.path.join(self.store, "%d.eml" % n)
            if not os.path.exists(path):
                continue
            with open(path, "rb") as f:
                mail = email.message_from_binary_file(f, policy=email.policy.default)
            out.append([a.get_filename() for a in mail.iter_attachments()])
        return out

    def close(self):
        self.hold.clear()
        self.loop.call_soon_threadsafe(self.loop.stop)
        self.thread.join(10)


# ---- The desktop and the program ------------------------------------------------

class Desktop:
    """A worker's Xvfb (display number by -displayfd), session bus and openbox."""

    def __init__(self, work):
        rfd, wfd = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(wfd), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
            pass_fds=(wfd,), stdout=open(os.path.join(work, "xvfb.log"), "w"), stderr=subprocess.STDOUT)
        os.close(wfd)
        number = b""
        while not number.endswith(b"\n"):
            chunk = os.read(rfd, 16)
            if not chunk:
                raise TrialError("Xvfb did not start")
            number += chunk
        os.close(rfd)
        os.environ["DISPLAY"] = ":" + number.decode().strip()
        out = subprocess.run(["dbus-launch", "--sh-syntax"], check=True, capture_output=True, text=True).stdout
        self.bus_pid = int(re.search(r"DBUS_SESSION_BUS_PID=(\d+)", out).group(1))
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = re.search(r"DBUS_SESSION_BUS_ADDRESS='([^']*)'", out).group(1)
        self.wm = subprocess.Popen(["openbox", "--sm-disable"], stdout=open(os.path.join(work, "openbox.log"), "w"),
                                   stderr=subprocess.STDOUT)
        wait_until("the window manager", lambda: b"_NET_SUPPORTING_WM_CHECK(WINDOW)" in subprocess.run(
            ["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], capture_output=True).stdout, 30)

    def close(self):
        try:
            os.kill(self.bus_pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        stop_process(self.wm, 10)
        stop_process(self.xvfb, 10)


def showing(a):
    import pyatspi
    try:
        return a.getState().contains(pyatspi.STATE_SHOWING)
    except Exception:
        return False


class Program:
    """The running zylosrvr and its control center through AT-SPI."""

    def __init__(self, build, env, log, cwd):
        self.log = log
        program_env = dict(env, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_QPA_PLATFORM="xcb")
        self.process = subprocess.Popen([os.path.join(build, "app", "zylosrvr")], env=program_env,
                                        stdout=open(log, "a"), stderr=subprocess.STDOUT, cwd=cwd)
        self.pid = self.process.pid
        self.app = wait_until("the program in the accessibility tree", self._find_app, 90, 0.3)
        self.main = wait_until("the control center", self._main_window, 60, 0.2)

    def alive(self):
        return self.process.poll() is None

    def _find_app(self):
        import pyatspi
        if not self.alive():
            raise TrialError("the program ended at start, code %s:\n%s" % (self.process.returncode, tail(self.log)))
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            try:
                if app is not None and app.get_process_id() == self.pid and app.childCount > 0:
                    return app
            except Exception:
                pass
        return None

    def _main_window(self):
        for i in range(self.app.childCount):
            w = self.app.getChildAtIndex(i)
            if w is not None and showing(w) and w.name == "Quor Vantis Server 1.0":
                return w
        return None

    def find(self, role, name):
        import pyatspi
        return pyatspi.findDescendant(
            self.main, lambda a: a is not None and a.getRoleName() == role and a.name == name and showing(a))

    def messages(self):
        """The lines of the control center's message box, or None."""
        try:
            label = self.find("label", "Messages:")
            box = label.parent
            for i in range(box.childCount):
                c = box.getChildAtIndex(i)
                if c.getRoleName() == "text":
                    t = c.queryText()
                    return t.getText(0, t.characterCount).splitlines()
        except Exception:
            return None
        return None

    def begin(self):
        """Presses Begin Fax Capture (its press action, else a click) and waits
        until the button is disabled: capture (or the run first) began."""
        import pyatspi

        def button():
            return self.find("push button", "Begin Fax Capture")

        b = wait_until("'Begin Fax Capture'", button, 60, 0.3)
        wait_until("'Begin Fax Capture' enabled", lambda: b.getState().contains(pyatspi.STATE_ENABLED), 60)

        def pressed():
            if not self.alive():
                raise TrialError("the program ended:\n" + tail(self.log))
            return not b.getState().contains(pyatspi.STATE_ENABLED)

        for attempt in range(3):
            try:
                action = b.queryAction()
                names = [action.getName(i) for i in range(action.nActions)]
                action.doAction(names.index("Press") if "Press" in names else 0)
            except Exception:
                e = b.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
                subprocess.run(["xdotool", "mousemove", "--sync", str(e.x + e.width // 2),
                                str(e.y + e.height // 2), "click", "1"], check=True)
            try:
                wait_until("Begin to take effect", pressed, 15, 0.1)
                return
            except TrialError:
                if attempt == 2:
                    raise

    def kill(self):
        kill_pid(self.pid)
        self.process.wait()

    def end(self):
        """SIGTERM (the program's own ending path), SIGKILL after 30 s."""
        if not self.alive():
            return self.process.returncode
        return stop_process(self.process, 30)


# ---- The moments -------------------------------------------------------------------

# name, where the kill falls, and whether a second mail is allowed there (the
# kill falls between the server's acceptance and the queue's update).
MOMENTS = [
    ("call-first-page", "during the call, first page arriving (no whole page in the file)", False),
    ("call-later-page", "during the call, a later page arriving", False),
    ("fax-file-complete", "fax file holds every page, before the vIn.zdb write", False),
    ("vIn-write", "inside the vIn.zdb write", False),
    ("vIn-sque-between", "between the vIn.zdb and sque.zdb writes (in either order)", False),
    ("sque-write", "inside the sque.zdb write", False),
    ("logged", "after logging (both records written), the call ending", False),
    ("dial", "during the dial (nmcli connection up)", False),
    ("smtp-connect", "during the SMTP connect (greeting held)", False),
    ("mail-data", "during the mail (slow server still reading the DATA lines)", False),
    ("mail-data-cut", "during the mail, the connection cut with the kill", False),
    ("accepted", "server accepted the mail, before its reply", True),
    ("accepted-replied", "just after the server's reply to the mail", True),
    ("vOut-write", "inside the vOut.zdb (sent log) write", True),
    ("vOut-written", "after the vOut.zdb write, before the queue update", True),
    ("sque-update", "inside the sque.zdb update after the mail", True),
    ("idle-after-run", "after the run, waiting for the next call", False),
]
MOMENT_NAMES = [m[0] for m in MOMENTS]


class Trial:
    def __init__(self, args, desktop, number, moment, drop, seed):
        self.args = args
        self.desktop = desktop
        self.number = number
        self.moment = moment
        self.drop = drop
        self.rng = random.Random(seed)
        self.folder = os.path.join(args.out, "trial-%03d-%s" % (number, moment))
        self.result = {"trial": number, "moment": moment, "drop_first_after_restart": drop}
        self.kill_done = threading.Event()
        self.kill_note = None
        self.program = None
        self.armed = False
        self.state = collections.defaultdict(int)
        self.kill_lock = threading.Lock()

    # -- setup --

    def prepare(self):
        shutil.rmtree(self.folder, ignore_errors=True)
        self.config = os.path.join(self.folder, "config")
        self.data = os.path.join(self.folder, "data")
        self.faxes = os.path.join(self.data, "faxes")
        self.tmp = os.path.join(self.folder, "tmp")
        self.bin = os.path.join(self.folder, "bin")
        self.nm = os.path.join(self.bin, "nm")
        self.mail = os.path.join(self.folder, "mail")
        for d in (os.path.join(self.config, "zylosrvr"), self.faxes, self.tmp, self.nm, self.mail):
            os.makedirs(d, mode=0o700, exist_ok=True)
        os.chmod(self.config, 0o700)
        os.chmod(self.data, 0o700)
        shutil.copy(os.path.join(HERE, "fake_nmcli.py"), os.path.join(self.bin, "nmcli"))
        os.chmod(os.path.join(self.bin, "nmcli"), 0o755)
        self.set_up_sleep(0)
        self.modem = os.path.join(self.folder, "modem")
        with open(os.path.join(self.config, "zylosrvr", "modems.conf"), "w") as f:
            f.write("Fax simulator = %s\n" % self.modem)
        self.smtp = MailServer(self.mail, small_buffers=self.moment in ("mail-data", "mail-data-cut"))
        with open(os.path.join(self.config, "zylosrvr", "settings.txt"), "w") as f:
            f.write('zylo-settings 1\n'
                    'key HKEY_CURRENT_USER "Software" "qVelt" "ZyloSrvr" "Config"\n'
                    'value "rgPhoneNumber" string "%s"\n'
                    'value "rgPassword" string "%s"\n'
                    'value "rgUserName" string "trial"\n'
                    'value "rgModem" string "Fax simulator"\n'
                    'value "rgEmailAddress" string "%s"\n'
                    'value "rgSMTP" string "127.0.0.1:%d"\n'
                    'value "rgToEmail" dword 00000001\n'
                    'value "ForwardingTimeLimit" dword %08x\n'
                    % (ENTRY, PASSWORD, MAILBOX, self.smtp.port, self.args.run_limit))
        os.chmod(os.path.join(self.config, "zylosrvr", "settings.txt"), 0o600)
        self.env = dict(os.environ, XDG_CONFIG_HOME=self.config, ZYLOSRVR_HOME=self.data, TMPDIR=self.tmp,
                        PATH=self.bin + ":" + os.environ.get("PATH", "/usr/bin:/bin"))
        self.env.pop("QT_QPA_PLATFORM", None)

    def set_up_sleep(self, seconds):
        conf = {"profiles": [{"name": ENTRY, "type": "gsm", "device": "ttyUSB0"},
                             {"name": "Wired connection 1", "type": "802-3-ethernet", "device": "eth0"},
                             {"name": "lo", "type": "loopback", "device": "lo"}],
                "up_sleep": seconds}
        with open(os.path.join(self.nm, "conf.json.new"), "w") as f:
            json.dump(conf, f)
        os.replace(os.path.join(self.nm, "conf.json.new"), os.path.join(self.nm, "conf.json"))

    def start_faxsim(self, name, send):
        out = os.path.join(self.folder, name + ".out")
        cmd = [os.path.join(self.args.build, "tools", "faxsim", "faxsim"), "--answer-link", self.modem]
        if send:
            cmd += ["--send", "--pages", str(self.args.pages), "--resolution", self.args.resolution,
                    "--ident", IDENT, "--settle", "1000"]
        proc = subprocess.Popen(cmd, stdout=open(out, "w"), stderr=open(os.path.join(self.folder, name + ".log"), "w"),
                                stdin=subprocess.DEVNULL)
        wait_until("the simulator", lambda: proc.poll() is not None or "faxsim-ready" in open(out).read(), 30)
        if proc.poll() is not None:
            raise TrialError("the simulator ended:\n" + tail(os.path.join(self.folder, name + ".log")))
        return proc

    # -- the kill --

    def kill_now(self, note):
        """SIGKILL at once, from whichever thread saw the moment; once."""
        with self.kill_lock:
            if not self.armed or self.kill_done.is_set():
                return
            kill_pid(self.program.pid)
            self.kill_at = time.monotonic()
            self.kill_note = note
            self.kill_done.set()

    def on_file_event(self, folder, name, mask):
        m = self.moment
        if folder == self.faxes and name.upper().endswith(".APF"):
            path = os.path.join(folder, name)
            if mask & IN_CREATE:
                self.state["apf_created"] += 1
                if m == "call-first-page":
                    delay = self.rng.uniform(0.3, 2.0)
                    threading.Timer(delay, lambda: self.kill_now("%.1f s after the fax file appeared" % delay)).start()
            if mask & IN_MODIFY:
                pages = page_count(path)
                if m == "call-later-page" and 1 <= pages < self.args.pages:
                    # A few blocks of the next page into the file.
                    if not self.state["later_page_writes"]:
                        self.state["later_page_writes"] = self.rng.randint(2, 4)
                    self.state["later_page_writes"] -= 1
                    if self.state["later_page_writes"] == 0:
                        self.kill_now("while page %d of %d arrived" % (pages + 1, self.args.pages))
                if m == "fax-file-complete" and pages == self.args.pages:
                    self.kill_now("page count %d reached" % pages)
            return
        if folder != self.data:
            return
        hidden = re.match(r"^\.(vIn|sque|vOut)\.zdb\..*\.ZDD$", name)
        if hidden and mask & IN_CREATE:
            which = hidden.group(1)
            self.state[which + "_writes"] += 1
            n = self.state[which + "_writes"]
            # Writes of this fax's road only: not the empty files made at start.
            if m == which + "-write" and self.state["apf_created"] and \
                    (which == "vOut") == bool(self.state["mail_accepted"]):
                self.kill_now("%s write %d begun" % (which, n))
            if m == "sque-update" and which == "sque" and self.state["mail_accepted"]:
                self.kill_now("sque write after the mail begun")
        if mask & IN_MOVED_TO and name in ("vIn.zdb", "sque.zdb", "vOut.zdb"):
            which = name[:-4]
            self.state[which + "_renamed"] += 1
            if which in ("vIn", "sque") and self.state["apf_created"] and not self.state["mail_accepted"]:
                # The fax's two records, in whichever order they are written.
                self.state["log_renames"] += 1
                n = self.state["log_renames"]
                if m == "vIn-sque-between" and n == 1:
                    self.kill_now("%s renamed in place, the first of the two records" % name)
                if m == "logged" and n == 2:
                    self.kill_now("%s renamed in place, the second of the two records" % name)
            if m == "vOut-written" and which == "vOut":
                self.kill_now("vOut.zdb renamed in place")

    def on_connect(self, number):
        self.state["connections"] = number
        if self.moment == "smtp-connect" and self.phase == 1:
            # The greeting is held (MailServer.hold) until the kill.
            self.kill_now("connection %d waiting for its greeting" % number)
            self.smtp.hold.clear()

    def on_data_line(self, count):
        """True: the server cuts the connection here, the mail unfinished."""
        if self.moment in ("mail-data", "mail-data-cut") and self.phase == 1 and \
                count >= self.data_lines_before_kill:
            self.state["accepted_at_kill"] = self.state["mail_accepted"]
            self.kill_now("after %d DATA lines read by the server" % count)
            return self.moment == "mail-data-cut"
        return False

    def on_accepted(self):
        self.state["mail_accepted"] += 1
        if self.moment == "accepted" and self.phase == 1:
            self.kill_now("in the server's handler, before its reply")

    def on_replied(self):
        if self.moment == "accepted-replied" and self.phase == 1:
            self.kill_now("right after the reply to the mail was sent")

    def watch_dial(self):
        """The stand-in nmcli's start file of a `connection up`."""
        while not self.kill_done.is_set() and self.program.alive():
            if any(n.startswith("up-") and not n.endswith(".new") for n in os.listdir(self.nm)):
                self.kill_now("nmcli connection up running")
                return
            time.sleep(0.05)

    # -- the snapshot --

    def snapshot(self):
        """What the data folder holds: files, hidden work files, records."""
        names = sorted(os.listdir(self.data))
        faxes = sorted(n for n in os.listdir(self.faxes) if n.upper().endswith(".APF"))
        snap = {
            "hidden": [n for n in names if n.startswith(".")],
            "faxes": {n: page_count(os.path.join(self.faxes, n)) for n in faxes},
            "work_folders": [n for n in os.listdir(self.tmp) if n.startswith("zdb-")],
        }
        for rec in ("vIn", "sque", "vOut"):
            snap[rec] = self.records(rec + ".zdb")
        return snap

    def records(self, name):
        path = os.path.join(self.data, name)
        if not os.path.exists(path):
            return None
        out = subprocess.run([os.path.join(self.args.build, "tools", "zdbdump", "zdbdump"), path],
                             capture_output=True, text=True)
        if out.returncode != 0:
            return "unreadable: " + out.stderr.strip()
        keys = []
        for line in out.stdout.splitlines():
            parts = line.split("\t")
            if len(parts) >= 2 and not int(parts[1]) & 1:
                keys.append(parts[0])
        return keys

    # -- the run --

    def run(self):
        t0 = time.monotonic()
        self.prepare()
        self.phase = 1
        self.data_lines_before_kill = self.rng.randint(5, 150)
        if self.moment in ("mail-data", "mail-data-cut"):
            self.smtp.slow = 0.01
        if self.moment == "smtp-connect":
            self.smtp.hold.set()
        if self.moment == "dial":
            self.set_up_sleep(60)
        self.smtp.on_connect = self.on_connect
        self.smtp.on_data_line = self.on_data_line
        self.smtp.on_accepted = self.on_accepted
        self.smtp.on_replied = self.on_replied
        faxsim = faxsim2 = None
        watcher = None
        try:
            faxsim = self.start_faxsim("faxsim1", send=True)
            watcher = Watcher([self.data, self.faxes], self.on_file_event)
            self.program = Program(self.args.build, self.env, os.path.join(self.folder, "program-1.log"), self.data)
            self.armed = True
            self.program.begin()
            if self.moment == "dial":
                threading.Thread(target=self.watch_dial, daemon=True).start()
            # The trigger, or a time limit; the program must not end by itself.
            deadline = time.monotonic() + self.args.trigger_limit
            while not self.kill_done.wait(0.2):
                if not self.program.alive():
                    raise TrialError("the program ended before the kill, code %s:\n%s" % (
                        self.program.process.returncode, tail(self.program.log)))
                if self.moment == "idle-after-run" and self.state["mail_accepted"] and \
                        self.program.messages() == IDLE_LINES:
                    self.kill_now("waiting for the next call after the run")
                if self.moment == "sque-update" and self.state["mail_accepted"] and \
                        self.program.messages() == IDLE_LINES:
                    # The run is over and no queue write came after the mail.
                    self.result["miss"] = "no sque.zdb write after the mail"
                    self.kill_now("run over without a queue update after the mail")
                if time.monotonic() > deadline:
                    self.kill_now("time limit, the moment never came")
                    self.result["miss"] = "the moment never came"
            self.program.process.wait()
            snap = self.snapshot()  # at once, before anything else moves
            self.smtp.hold.clear()
            self.smtp.slow = 0
            # What the dead program had handed to its socket still reaches
            # the server: its mail counts as mailed before the kill.
            try:
                wait_until("the server to see the connection closed", lambda: self.smtp.open == 0, 30)
            except TrialError:
                self.result["note"] = "a connection of the killed program stayed open"
            self.result["kill"] = self.kill_note
            self.result["kill_after_s"] = round(self.kill_at - t0, 1)
            self.result["after_kill"] = snap
            self.mails_before = self.smtp.mails()
            self.result["hit"] = self.hit(snap)
            # Whatever the dead program left running: the simulator's call,
            # a dial's nmcli.
            stop_process(faxsim, 10)
            self.end_leftover_dials()
            self.phase = 2
            self.set_up_sleep(0)
            self.smtp.drop_next = self.drop
            faxsim2 = self.start_faxsim("faxsim2", send=False)
            self.program = Program(self.args.build, self.env, os.path.join(self.folder, "program-2.log"), self.data)
            self.restarted_at = time.monotonic()
            self.program.begin()
            self.result["end_of_wait"] = self.wait_after_restart(snap)
            self.result["after_restart"] = self.snapshot()
            self.result["exit_code"] = self.program.end()
        except Exception as e:
            self.result["error"] = "%s: %s" % (type(e).__name__, e)
            self.result["traceback"] = traceback.format_exc()
        finally:
            if self.program is not None and self.program.alive():
                self.program.kill()
            for p in (faxsim, faxsim2):
                stop_process(p, 10)
            self.end_leftover_dials()
            if watcher:
                watcher.close()
            self.smtp.close()
            reap_orphans()
        self.result["seconds"] = round(time.monotonic() - t0, 1)
        self.judge()
        return self.result

    def end_leftover_dials(self):
        for n in os.listdir(self.nm):
            m = re.fullmatch(r"up-(\d+)", n)
            if m:
                kill_pid(int(m.group(1)))
                os.unlink(os.path.join(self.nm, n))
        reap_orphans()

    def mailed_counts(self, mails):
        counts = collections.Counter()
        for attachments in mails:
            for a in attachments:
                counts[a] += 1
        return counts

    def wait_after_restart(self, snap):
        """Until every fax file is mailed and the program waits for a call
        again; or until it idles with a fax unmailed and nothing announced
        for `quiet` seconds (a dropped connection gives the retry its time);
        or the time limit."""
        faxes = set(snap["faxes"])
        quiet = self.args.quiet + (self.args.retry_patience if self.drop else 0)
        idle_since = None
        deadline = time.monotonic() + self.args.restart_limit
        while True:
            if not self.program.alive():
                raise TrialError("the program ended after the restart, code %s:\n%s" % (
                    self.program.process.returncode, tail(self.program.log)))
            lines = self.program.messages()
            counts = self.mailed_counts(self.smtp.mails())
            idle = lines == IDLE_LINES
            if idle and all(counts[f] > 0 for f in faxes):
                return "all mailed, waiting for calls again"
            now = time.monotonic()
            if idle:
                idle_since = idle_since or now
                if now - idle_since >= quiet:
                    return "idle %.0f s with a fax unmailed" % quiet
            else:
                idle_since = None
            if now > deadline:
                return "time limit; messages %r" % (lines,)
            time.sleep(0.25)

    def hit(self, snap):
        """Whether the kill fell in the moment's window, judged from the data
        folder and the mail server after it."""
        m = self.moment
        if "miss" in self.result:
            return False
        hidden = " ".join(snap["hidden"])
        faxes = snap["faxes"]
        pages = max(faxes.values()) if faxes else -1
        named = lambda rec: isinstance(snap[rec], list) and any(k.endswith(tuple(faxes)) for k in snap[rec]) \
            if faxes else False
        checks = {
            "call-first-page": lambda: pages == 0,
            "call-later-page": lambda: 1 <= pages < self.args.pages,
            "fax-file-complete": lambda: pages == self.args.pages and not named("vIn") and ".vIn." not in hidden,
            "vIn-write": lambda: ".vIn.zdb." in hidden,
            "vIn-sque-between": lambda: named("vIn") != named("sque") and ".sque.zdb." not in hidden and
            ".vIn.zdb." not in hidden,
            "sque-write": lambda: ".sque.zdb." in hidden,
            "logged": lambda: named("vIn") and named("sque") and not self.mails_before,
            "dial": lambda: not self.mails_before and self.state["connections"] == 0,
            "smtp-connect": lambda: not self.mails_before and self.state["connections"] >= 1,
            "mail-data": lambda: self.state["connections"] >= 1 and not self.state["accepted_at_kill"],
            "mail-data-cut": lambda: not self.mails_before and self.state["connections"] >= 1,
            "accepted": lambda: bool(self.mails_before) and not named("vOut"),
            "accepted-replied": lambda: bool(self.mails_before),
            "vOut-write": lambda: ".vOut.zdb." in hidden,
            "vOut-written": lambda: named("vOut") and ".sque.zdb." not in hidden,
            "sque-update": lambda: ".sque.zdb." in hidden and bool(self.mails_before),
            "idle-after-run": lambda: bool(self.mails_before) and named("vOut"),
        }
        try:
            return bool(checks[m]())
        except Exception:
            return False

    def judge(self):
        r = self.result
        snap = r.get("after_kill")
        if snap is None:
            r["verdict"] = "error"
            return
        before = self.mailed_counts(self.mails_before)
        total = self.mailed_counts(self.smtp.mails())
        r["faxes"] = {}
        for fax, pages in snap["faxes"].items():
            r["faxes"][fax] = {"pages": pages, "mailed_before_kill": before[fax],
                               "mailed_after_restart": total[fax] - before[fax]}
        r["mails"] = self.smtp.mails()
        r["connections"] = self.smtp.connections
        r["dropped"] = self.smtp.dropped
        lost = [f for f, v in r["faxes"].items() if v["mailed_before_kill"] + v["mailed_after_restart"] == 0]
        twice = [f for f, v in r["faxes"].items() if v["mailed_before_kill"] + v["mailed_after_restart"] >= 2]
        r["lost"], r["twice"] = lost, twice
        # A second mail is allowed where the server had taken the mail before
        # the program died (whatever moment was aimed at), but not once the
        # run was over.
        allowed_twice = self.moment != "idle-after-run" and all(before[f] > 0 for f in twice)
        if "error" in r:
            r["verdict"] = "error"
        elif not r["faxes"]:
            r["verdict"] = "no fax"
        elif lost:
            r["verdict"] = "LOST"
        elif twice and not allowed_twice:
            r["verdict"] = "TWICE outside the acceptance window"
        else:
            r["verdict"] = "ok"


# ---- Workers and the table -------------------------------------------------------

def plan(args):
    moments = args.moments.split(",") if args.moments else MOMENT_NAMES
    for m in moments:
        if m not in MOMENT_NAMES:
            sys.exit("unknown moment %r; known: %s" % (m, ", ".join(MOMENT_NAMES)))
    trials = []
    for round_ in range(args.per_moment):
        for m in moments:
            n = len(trials) + 1
            drop = args.drop_every > 0 and n % args.drop_every == 0
            trials.append({"number": n, "moment": m, "drop": drop})
    return trials


def worker(args):
    become_subreaper()
    with open(os.path.join(args.out, "plan.json")) as f:
        trials = json.load(f)
    work = tempfile.mkdtemp(prefix="desktop-%d-" % args.worker, dir=args.out)
    desktop = Desktop(work)
    results = os.path.join(args.out, "results.jsonl")
    try:
        for t in trials:
            try:
                fd = os.open(os.path.join(args.out, "claims", str(t["number"])), os.O_CREAT | os.O_EXCL | os.O_WRONLY)
                os.close(fd)
            except FileExistsError:
                continue
            trial = Trial(args, desktop, t["number"], t["moment"], t["drop"], args.seed * 1000 + t["number"])
            result = trial.run()
            result["worker"] = args.worker
            line = json.dumps(result)
            with open(results, "a") as f:
                f.write(line + "\n")
            print("trial %3d %-18s %-4s %-6s %s (%s s)%s" % (
                t["number"], t["moment"], "drop" if t["drop"] else "", "hit" if result.get("hit") else "MISS",
                result["verdict"], result["seconds"], "" if "error" not in result else " " + result["error"][:200]),
                flush=True)
            keep = args.keep == "all" or (args.keep == "failed" and (
                result["verdict"] != "ok" or not result.get("hit")))
            if not keep:
                shutil.rmtree(trial.folder, ignore_errors=True)
    finally:
        desktop.close()
        shutil.rmtree(work, ignore_errors=True)
        reap_orphans()


def table(results):
    rows = collections.OrderedDict((m[0], m) for m in MOMENTS)
    lines = ["| moment of the kill | trials | mailed after restart | mailed twice | lost | mail taken from the killed "
             "program | missed window | first connection after restart dropped | other |",
             "|---|---|---|---|---|---|---|---|---|"]
    totals = collections.Counter()
    for name, (_, text, allowed) in rows.items():
        rs = [r for r in results if r["moment"] == name]
        if not rs:
            continue
        c = collections.Counter()
        other = []
        for r in rs:
            c["trials"] += 1
            if r.get("drop_first_after_restart"):
                c["drop"] += 1
            if not r.get("hit"):
                c["miss"] += 1
            if r["verdict"] in ("error", "no fax"):
                other.append("%d: %s" % (r["trial"], r["verdict"] if r["verdict"] != "error" else
                                         r.get("error", "")[:80]))
                continue
            faxes = r.get("faxes", {})
            if any(v["mailed_after_restart"] > 0 for v in faxes.values()):
                c["after"] += 1
            if any(v["mailed_before_kill"] > 0 for v in faxes.values()):
                c["before"] += 1
            if r.get("twice"):
                c["twice"] += 1
            if r.get("lost"):
                c["lost"] += 1
            if any(v["pages"] == 0 for v in faxes.values()):
                c["nopage"] += 1
        for k in c:
            totals[k] += c[k]
        note = "; ".join(other)
        if c["nopage"]:
            note = ("%d with no whole page in the fax file" % c["nopage"]) + ("; " + note if note else "")
        lines.append("| %s | %d | %d | %d | %d | %d | %d | %d | %s |" % (
            text + (" *" if allowed else ""), c["trials"], c["after"], c["twice"], c["lost"], c["before"],
            c["miss"], c["drop"], note))
    lines.append("| **all** | %d | %d | %d | %d | %d | %d | %d | |" % (
        totals["trials"], totals["after"], totals["twice"], totals["lost"], totals["before"], totals["miss"],
        totals["drop"]))
    lines.append("")
    lines.append("\\* the kill falls between the server's acceptance of the mail and the queue's update: "
                 "a second mail is allowed there. A second mail is also allowed wherever the server took the mail "
                 "from the killed program's connection (\"mail taken from the killed program\": what the program "
                 "had handed to its socket before it died still arrives and is accepted).")
    return "\n".join(lines)


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--build", default=os.path.join(SOURCE, "build"))
    p.add_argument("--per-moment", type=int, default=4, help="trials per moment (4)")
    p.add_argument("--moments", default="", help="comma-separated moments (all)")
    p.add_argument("--workers", type=int, default=3, help="trials side by side, each worker its own Xvfb (3)")
    p.add_argument("--out", default="", help="results folder (a new one under /tmp)")
    p.add_argument("--keep", choices=("all", "failed", "none"), default="failed")
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--drop-every", type=int, default=4,
                   help="every K-th trial: the first connection after the restart is dropped (4; 0: never)")
    p.add_argument("--pages", type=int, default=2)
    p.add_argument("--resolution", default="standard")
    p.add_argument("--run-limit", type=int, default=120, help="ForwardingTimeLimit in seconds (120)")
    p.add_argument("--trigger-limit", type=float, default=240)
    p.add_argument("--restart-limit", type=float, default=300)
    p.add_argument("--quiet", type=float, default=10,
                   help="seconds the program idles with a fax unmailed before the fax counts as lost (10)")
    p.add_argument("--retry-patience", type=float, default=0,
                   help="more such seconds after a dropped connection, for a retry (90)")
    p.add_argument("--list", action="store_true", help="list the moments and exit")
    p.add_argument("--worker", type=int, default=-1, help=argparse.SUPPRESS)
    args = p.parse_args()
    if args.list:
        for name, text, allowed in MOMENTS:
            print("%-18s %s%s" % (name, text, " (a second mail allowed)" if allowed else ""))
        return 0
    if args.worker >= 0:
        worker(args)
        return 0

    args.build = os.path.abspath(args.build)
    for tool in ("app/zylosrvr", "tools/faxsim/faxsim", "tools/zdbdump/zdbdump"):
        if not os.access(os.path.join(args.build, tool), os.X_OK):
            sys.exit("%s is missing: build first" % os.path.join(args.build, tool))
    args.out = os.path.abspath(args.out or tempfile.mkdtemp(prefix="zylo-kill-trials-"))
    # A results folder used before starts afresh.
    shutil.rmtree(os.path.join(args.out, "claims"), ignore_errors=True)
    for old in ("results.jsonl", "plan.json", "table.md"):
        if os.path.exists(os.path.join(args.out, old)):
            os.unlink(os.path.join(args.out, old))
    os.makedirs(os.path.join(args.out, "claims"))
    trials = plan(args)
    with open(os.path.join(args.out, "plan.json"), "w") as f:
        json.dump(trials, f)
    start = time.monotonic()
    print("%d trials, %d workers, results in %s" % (len(trials), args.workers, args.out), flush=True)
    workers = []
    for w in range(min(args.workers, len(trials))):
        cmd = [sys.executable, os.path.realpath(__file__), "--worker", str(w)]
        for k in ("build", "out", "keep", "seed", "pages", "resolution", "run_limit", "trigger_limit",
                  "restart_limit", "quiet", "retry_patience"):
            cmd += ["--" + k.replace("_", "-"), str(getattr(args, k))]
        workers.append(subprocess.Popen(cmd))
    try:
        for w in workers:
            w.wait()
    except KeyboardInterrupt:
        for w in workers:
            w.send_signal(signal.SIGINT)
        for w in workers:
            w.wait()
    results = []
    path = os.path.join(args.out, "results.jsonl")
    if os.path.exists(path):
        with open(path) as f:
            results = [json.loads(line) for line in f if line.strip()]
    results.sort(key=lambda r: r["trial"])
    text = table(results)
    minutes = (time.monotonic() - start) / 60
    text += "\n\n%d trials in %.1f minutes, %d workers." % (len(results), minutes, args.workers)
    with open(os.path.join(args.out, "table.md"), "w") as f:
        f.write(text + "\n")
    print(text)
    bad = [r for r in results if r["verdict"] != "ok"]
    for r in bad:
        print("trial %d (%s): %s %s; kept in %s" % (r["trial"], r["moment"], r["verdict"], r.get("error", ""),
                                                     os.path.join(args.out, "trial-%03d-%s" % (r["trial"],
                                                                                                r["moment"]))))
    return 1 if bad or len(results) < len(trials) else 0


if __name__ == "__main__":
    sys.exit(main())
