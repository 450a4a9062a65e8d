#!/usr/bin/env bash
# The built program on a real X server with a window manager, ended from
# outside during a fax call: by SIGHUP (its terminal closed) and by a close
# request on its main window (Alt+F4 through the window manager). Either
# way the call is cancelled, its fax logged in vIn.zdb and queued in
# sque.zdb, and the exit code is 0. The fax line simulator calls as soon as
# the program opens the modem.
#   program_end_test.sh ZYLOSRVR ZDBDUMP FAXSIM
set -euo pipefail
program=$1
zdbdump=$2
faxsim=$3
work=$(mktemp -d /tmp/zylo-end-XXXXXX)
pids=()
cleanup() {
  local p
  for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# until SECONDS COMMAND...: runs COMMAND every 0.1 s until it succeeds.
until_true() {
  local limit=$(( $1 * 10 )); shift
  for _ in $(seq 1 "$limit"); do "$@" && return 0; sleep 0.1; done
  return 1
}
fail() { echo "FAIL ($way): $*"; [ -f "$run/app.log" ] && tail -20 "$run/app.log"; exit 1; }

# A display of our own (Xvfb picks a free number and writes it to fd 3)
# and a window manager, which turns Alt+F4 into a close request.
exec 3> "$work/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp > "$work/xvfb.log" 2>&1 &
pids+=($!)
until_true 60 test -s "$work/display" || { echo "Xvfb did not start"; exit 1; }
export DISPLAY=":$(cat "$work/display")"
unset QT_QPA_PLATFORM
openbox --sm-disable > "$work/openbox.log" 2>&1 &
pids+=($!)
wm_ready() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
until_true 30 wm_ready || { echo "the window manager did not start"; exit 1; }

# A received fax's key in a record file (zdbdump: KEY TAB FLAGS TAB ...).
has_key() { "$zdbdump" "$1" | awk -F'\t' -v k="$2" '$1 == k && $2 % 2 == 0 { found = 1 } END { exit !found }'; }
# A fax file with page data in it: the call is under way.
receiving() {
  local f
  for f in "$run"/data/faxes/*.APF; do
    [ -f "$f" ] && [ "$(stat -c %s "$f")" -gt 2000 ] && return 0
  done
  return 1
}
gone() { ! kill -0 "$app_pid" 2>/dev/null; }

for way in sighup close; do
  run=$work/$way
  mkdir -p "$run/config/zylosrvr" "$run/data/faxes"
  chmod 700 "$run/config" "$run/config/zylosrvr" "$run/data"
  echo "Fax simulator = $run/modem" > "$run/config/zylosrvr/modems.conf"
  cat > "$run/config/zylosrvr/settings.txt" <<SETTINGS
zylo-settings 1
key HKEY_CURRENT_USER "Software" "qVelt" "ZyloSrvr" "Config"
value "rgModem" string "Fax simulator"
value "rgToEmail" dword 00000000
SETTINGS
  "$faxsim" --send --pages 4 --answer-link "$run/modem" > "$run/faxsim.out" 2> "$run/faxsim.log" < /dev/null &
  pids+=($!)
  until_true 30 grep -q '^faxsim-ready' "$run/faxsim.out" || fail "the simulator did not start"

  XDG_CONFIG_HOME=$run/config ZYLOSRVR_HOME=$run/data "$program" > "$run/app.log" 2>&1 &
  app_pid=$!
  pids+=("$app_pid")
  window=$(timeout 120 xdotool search --sync --onlyvisible --name '^Quor Vantis Server 1\.0$' | head -1) ||
    fail "the control center never appeared"
  # "Begin Fax Capture": the first button of the control column.
  xdotool mousemove --sync --window "$window" 88 47 click 1
  until_true 180 receiving || fail "no fax came in"

  case $way in
    sighup) kill -HUP "$app_pid" ;;
    close)
      xdotool windowactivate --sync "$window"
      xdotool key --clearmodifiers alt+F4 ;;
  esac
  until_true 60 gone || fail "the program did not end"
  status=0
  wait "$app_pid" || status=$?
  [ "$status" -eq 0 ] || fail "exit code $status"
  fax=$(cd "$run/data" && ls faxes/*.APF)
  [ "$(echo "$fax" | wc -l)" -eq 1 ] || fail "fax files: $fax"
  has_key "$run/data/vIn.zdb" "$fax" || fail "$fax is not in vIn.zdb"
  has_key "$run/data/sque.zdb" "$fax" || fail "$fax is not in sque.zdb"
  echo "ok ($way): $fax logged and queued, exit code 0"
done
