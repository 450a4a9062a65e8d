#!/usr/bin/env bash
# The built program on a real X server: it starts with empty settings and
# data folders, makes its data and fax folders and record files, shows the
# control center, and SIGTERM ends it with exit code 0, leaving record
# files that open whole.
#   program_smoke.sh ZYLOSRVR ZDBDUMP
set -euo pipefail
program=$1
zdbdump=$2
work=$(mktemp -d /tmp/zylo-smoke-XXXXXX)
xvfb_pid=""
app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill -9 "$app_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# A display of our own: Xvfb picks a free number and writes it to fd 3.
exec 3> "$work/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp > "$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 1 600); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(cat "$work/display")"
unset QT_QPA_PLATFORM

export ZYLOSRVR_HOME="$work/data" XDG_CONFIG_HOME="$work/config"
"$program" > "$work/app.log" 2>&1 &
app_pid=$!

# The main window appears (waiting on the condition, not on a clock).
if ! timeout 120 xdotool search --sync --onlyvisible --name '^Quor Vantis Server 1\.0$' > /dev/null; then
  echo "the control center never appeared"; cat "$work/app.log"; exit 1
fi
for f in vIn.zdb vOut.zdb sque.zdb; do
  [ -f "$work/data/$f" ] || { echo "no $f"; exit 1; }
done
[ -d "$work/data/faxes" ] || { echo "no faxes folder"; exit 1; }
[ "$(stat -c %a "$work/data")" = 700 ] || { echo "data folder not 0700"; exit 1; }

kill -TERM "$app_pid"
status=0
wait "$app_pid" || status=$?
app_pid=""
[ "$status" -eq 0 ] || { echo "exit code $status after SIGTERM"; cat "$work/app.log"; exit 1; }
for f in vIn.zdb vOut.zdb sque.zdb; do
  "$zdbdump" "$work/data/$f" > /dev/null || { echo "$f does not open"; exit 1; }
done
echo "ok"
