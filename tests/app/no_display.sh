#!/usr/bin/env bash
# The built program without a display: one line saying what it needs and
# how to run it, exit code 1, no abort; with Qt's offscreen platform it
# runs without a display, and SIGTERM ends it with exit code 0.
#   no_display.sh ZYLOSRVR
set -uo pipefail
program=$1
work=$(mktemp -d /tmp/zylo-nodisplay-XXXXXX)
app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill -9 "$app_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
export ZYLOSRVR_HOME="$work/data" XDG_CONFIG_HOME="$work/config"
ulimit -c 0
fail=0

for display in unset ":4093" "unix:4093.0"; do
  if [ "$display" = unset ]; then
    env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$program" > "$work/out" 2> "$work/err"
  else
    env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM DISPLAY="$display" "$program" > "$work/out" 2> "$work/err"
  fi
  code=$?
  lines=$(wc -l < "$work/err")
  if [ "$code" != 1 ] || [ "$lines" != 1 ] || ! grep -q "needs a desktop session, or any X server named in DISPLAY" "$work/err" \
      || ! grep -qF "xvfb-run -a $program" "$work/err"; then
    echo "DISPLAY $display: exit code $code, $lines lines:"; cat "$work/err"; fail=1
  fi
done

# Qt's offscreen platform needs no display: the program starts (its record
# files appear) and SIGTERM ends it.
env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen "$program" > "$work/app.log" 2>&1 &
app_pid=$!
for _ in $(seq 1 1200); do
  [ -f "$work/data/sque.zdb" ] && break
  kill -0 "$app_pid" 2>/dev/null || break
  sleep 0.1
done
if [ ! -f "$work/data/sque.zdb" ]; then
  echo "offscreen: the program did not start"; cat "$work/app.log"; fail=1
else
  kill -TERM "$app_pid"
  wait "$app_pid"; code=$?
  app_pid=""
  [ "$code" = 0 ] || { echo "offscreen: SIGTERM gave exit code $code"; cat "$work/app.log"; fail=1; }
fi
exit $fail
