#!/usr/bin/python3
"""A stand-in for NetworkManager's nmcli, for the kill-and-restart trials.

It knows the connection profiles listed in STATE/conf.json (STATE is the
folder "nm" beside this file, or $FAKE_NMCLI_STATE) and keeps which of them
are up in STATE/active. It answers what the program's dial-up layer asks,
tolerantly, whatever the fields, options and password route:

  [-t] [-f FIELDS | -g FIELDS] connection show [--active] [[id] NAME]
  [--wait S] connection up [id] NAME [passwd-file FILE] [--ask]
  connection down [id] NAME
  [-t] [-f FIELDS] general [status]

`connection up` first writes STATE/up-PID (its process id, the profile, the
password it was handed, if any) and then sleeps conf.json's "up_sleep"
seconds before it reports the profile up, so that a trial can catch the
program while it dials. Every call is appended to STATE/calls.log.
"""
import json
import os
import select
import sys
import time

STATE = os.environ.get("FAKE_NMCLI_STATE") or os.path.join(os.path.dirname(os.path.realpath(__file__)), "nm")
TAKES_VALUE = {"-f", "--fields", "-g", "--get-values", "-w", "--wait", "-m", "--mode", "-c", "--colors",
               "-e", "--escape"}


def load_conf():
    try:
        with open(os.path.join(STATE, "conf.json")) as f:
            return json.load(f)
    except (OSError, ValueError):
        return {"profiles": [], "up_sleep": 0}


def active_names():
    try:
        with open(os.path.join(STATE, "active")) as f:
            return [line for line in f.read().splitlines() if line]
    except OSError:
        return []


def write_active(names):
    path = os.path.join(STATE, "active")
    with open(path + ".new", "w") as f:
        f.write("".join(n + "\n" for n in names))
    os.replace(path + ".new", path)


def escape(value):
    return value.replace("\\", "\\\\").replace(":", "\\:")


def field_value(profile, field, active):
    name, kind, device = profile["name"], profile["type"], profile.get("device", "")
    table = {
        "NAME": name, "connection.id": name,
        "TYPE": kind, "connection.type": kind,
        "UUID": profile.get("uuid", "00000000-0000-4000-8000-%012d" % (abs(hash(name)) % 10 ** 12)),
        "connection.uuid": profile.get("uuid", ""),
        "DEVICE": device if active else "", "connection.interface-name": device,
        "ACTIVE": "yes" if active else "no", "STATE": "activated" if active else "",
        "ACTIVE-PATH": "/org/freedesktop/NetworkManager/ActiveConnection/1" if active else "",
        "TIMESTAMP": "0", "AUTOCONNECT": "no", "READONLY": "no",
    }
    return table.get(field, table.get(field.upper(), ""))


def read_secret(path, wait_s=1.0):
    """What a password file or pipe holds, read for at most wait_s."""
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
    except OSError as e:
        return "<unreadable: %s>" % e
    return read_fd(fd, wait_s, close=True)


def read_fd(fd, wait_s, close=False):
    data = b""
    deadline = time.monotonic() + wait_s
    try:
        while time.monotonic() < deadline:
            ready, _, _ = select.select([fd], [], [], max(0.0, deadline - time.monotonic()))
            if not ready:
                break
            try:
                chunk = os.read(fd, 4096)
            except BlockingIOError:
                continue
            if not chunk:
                break
            data += chunk
    except OSError:
        pass
    finally:
        if close:
            os.close(fd)
    return data.decode(errors="replace")


def main(argv):
    os.makedirs(STATE, exist_ok=True)
    conf = load_conf()
    with open(os.path.join(STATE, "calls.log"), "a") as log:
        log.write(json.dumps({"pid": os.getpid(), "args": argv, "t": time.time()}) + "\n")
    fields, rest, flags = None, [], set()
    i = 0
    while i < len(argv):
        a = argv[i]
        if a in TAKES_VALUE and i + 1 < len(argv):
            if a in ("-f", "--fields", "-g", "--get-values"):
                fields = argv[i + 1]
            i += 2
            continue
        if a.startswith("-"):
            flags.add(a)
        else:
            rest.append(a)
        i += 1
    profiles = conf.get("profiles", [])
    up = active_names()
    command = rest[0] if rest else ""
    sub = rest[1] if len(rest) > 1 else ""
    args = rest[2:]
    if args and args[0] in ("id", "uuid"):
        args = args[1:]
    target = args[0] if args else None

    if "connection".startswith(command) and command:
        if not sub or "show".startswith(sub):
            chosen = [p for p in profiles if "--active" not in flags or p["name"] in up]
            if target is not None:
                chosen = [p for p in profiles if p["name"] == target]
                if not chosen:
                    return 10
                if fields is None:
                    fields = "connection.id,connection.type,connection.uuid"
            names = (fields or "NAME,UUID,TYPE,DEVICE").split(",")
            for p in chosen:
                values = [field_value(p, f, p["name"] in up) for f in names]
                if target is not None and "-g" not in argv and "--get-values" not in argv:
                    for f, v in zip(names, values):
                        print("%s:%s" % (f, v))
                else:
                    print(":".join(escape(v) for v in values))
            return 0
        if "up".startswith(sub):
            password = ""
            for j, a in enumerate(argv):
                if a == "passwd-file" and j + 1 < len(argv):
                    password = read_secret(argv[j + 1])
            if not password and ("--ask" in flags or "-a" in flags) and not os.isatty(0):
                password = read_fd(0, 1.0)
            marker = os.path.join(STATE, "up-%d" % os.getpid())
            with open(marker + ".new", "w") as f:
                json.dump({"pid": os.getpid(), "profile": target, "password": password}, f)
            os.replace(marker + ".new", marker)
            time.sleep(float(load_conf().get("up_sleep", 0)))
            if not any(p["name"] == target for p in profiles):
                print("Error: unknown connection '%s'." % target, file=sys.stderr)
                return 10
            if target not in up:
                write_active(active_names() + [target])
            print("Connection successfully activated (D-Bus active path: "
                  "/org/freedesktop/NetworkManager/ActiveConnection/1)")
            return 0
        if "down".startswith(sub):
            if target not in up:
                print("Error: '%s' is not an active connection." % target, file=sys.stderr)
                return 10
            write_active([n for n in up if n != target])
            return 0
        return 0
    if command and "general".startswith(command):
        names = (fields or "RUNNING,STATE").split(",")
        values = {"RUNNING": "running", "STATE": "connected", "CONNECTIVITY": "full", "NETWORKING": "enabled"}
        print(":".join(values.get(n.upper(), "") for n in names))
        return 0
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
