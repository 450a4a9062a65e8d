#!/usr/bin/env bash
# Try the program without a fax modem: a simulated fax line calls it and a
# local mail server keeps what it forwards. Everything lives in one folder
# (default /tmp/zylosrvr-try), apart from your own settings and faxes:
#   DIR/modem                the simulated fax modem (a pseudo-terminal link)
#   DIR/config/zylosrvr/     the program's settings, with modems.conf naming
#                            the modem "Fax simulator"
#   DIR/data/                the program's data folder (records, faxes/)
#   DIR/mail/new/            one file per mail received, as sent
#
#   try-without-modem.sh [--folder DIR] [--port PORT] [--no-program]
#     Starts the line simulator, whose built-in sender calls as soon as the
#     program opens the modem, and a mail server on 127.0.0.1:PORT (2525),
#     then the program. When the program ends, so do the others. With
#     --no-program it starts only the two and runs until stopped (SIGTERM or
#     Ctrl-C); start the program yourself with the two variables it prints.
#   try-without-modem.sh --efax-call [--folder DIR]
#     While the above runs and the program captures: places one more call,
#     this time from efax through a second simulated modem, and exits with
#     efax's exit code.
# The programs are taken from $ZYLO_BINARY_DIR (default ./build).
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build=${ZYLO_BINARY_DIR:-$repo/build}
dir=/tmp/zylosrvr-try
port=2525
program=yes
mode=run
while [ $# -gt 0 ]; do
  case "$1" in
    --folder) dir=$2; shift 2 ;;
    --port) port=$2; shift 2 ;;
    --no-program) program=no; shift ;;
    --efax-call) mode=efax; shift ;;
    *) sed -n '2,22p' "$0" >&2; exit 2 ;;
  esac
done
faxsim=$build/tools/faxsim/faxsim
zylosrvr=$build/app/zylosrvr
for p in "$faxsim" "$zylosrvr"; do
  [ -x "$p" ] || { echo "$p is missing: run bash scripts/build.sh release" >&2; exit 1; }
done

# until SECONDS COMMAND...: runs COMMAND every 0.1 s until it succeeds.
until_true() {
  local limit=$(( $1 * 10 )); shift
  for _ in $(seq 1 "$limit"); do "$@" && return 0; sleep 0.1; done
  return 1
}
alive() { kill -0 "$1" 2>/dev/null; }
dead() { ! kill -0 "$1" 2>/dev/null; }
stop_pidfile() {  # stops the process named in pid file $1, if it still runs
  local pid
  pid=$(cat "$1" 2>/dev/null || true)
  if [ -n "$pid" ] && alive "$pid"; then
    kill -TERM "$pid" 2>/dev/null || true
    until_true 10 dead "$pid" || kill -KILL "$pid" 2>/dev/null || true
  fi
  rm -f "$1"
}

if [ "$mode" = efax ]; then
  # A second simulator takes the modem's place: its answering modem at the
  # same link, its calling modem at DIR/caller for efax. The program loses
  # the old modem, opens the link again and waits for the call.
  [ -f "$dir/faxsim.pid" ] || { echo "nothing runs in $dir: start $0 first" >&2; exit 1; }
  stop_pidfile "$dir/faxsim.pid"
  : > "$dir/faxsim-efax.log"
  "$faxsim" --answer-link "$dir/modem" --call-link "$dir/caller" -v \
      > "$dir/faxsim-efax.out" 2> "$dir/faxsim-efax.log" < /dev/null &
  echo $! > "$dir/faxsim.pid"
  until_true 10 grep -q '^faxsim-ready' "$dir/faxsim-efax.out" || { echo "the simulator did not start" >&2; exit 1; }
  echo "waiting for the program to open the modem ..."
  until_true 120 grep -q '^answer: port opened' "$dir/faxsim-efax.log" || {
    echo "the program did not open the modem (is capture on?)" >&2; exit 1; }
  printf 'Hello from efax.\nThis page came through the simulated fax line.\n' > "$dir/efax-page.txt"
  efix -itext -opbm "$dir/efax-page.txt" > "$dir/efax-page.pbm" 2> /dev/null
  rc=0
  efax -d "$dir/caller" -o1 -l "+1 555 0199" -h "" -v ewinchmr -t 1 "$dir/efax-page.pbm" \
      > "$dir/efax.log" 2>&1 || rc=$?
  echo "efax finished with exit code $rc (log: $dir/efax.log)"
  exit $rc
fi

mkdir -p "$dir/config/zylosrvr" "$dir/data" "$dir/mail/new" "$dir/mail/cur" "$dir/mail/tmp"
rm -f "$dir/ready"
chmod 700 "$dir/config" "$dir/config/zylosrvr"
for f in faxsim smtp; do stop_pidfile "$dir/$f.pid"; done
sleeper=""
cleanup() {
  for f in faxsim smtp; do stop_pidfile "$dir/$f.pid"; done
  [ -z "$sleeper" ] || kill "$sleeper" 2>/dev/null || true
  rm -f "$dir/ready"
}
trap cleanup EXIT
trap 'exit 0' TERM INT

echo "Fax simulator = $dir/modem" > "$dir/config/zylosrvr/modems.conf"

"$faxsim" --send --answer-link "$dir/modem" --ident "+1 555 0100" \
    > "$dir/faxsim.out" 2> "$dir/faxsim.log" < /dev/null &
echo $! > "$dir/faxsim.pid"
until_true 10 grep -q '^faxsim-ready' "$dir/faxsim.out" || { echo "the simulator did not start" >&2; exit 1; }

# The mail server keeps every mail in DIR/mail as a maildir.
/usr/bin/python3 -m aiosmtpd -n -l "127.0.0.1:$port" -c aiosmtpd.handlers.Mailbox "$dir/mail" \
    > "$dir/smtp.log" 2>&1 < /dev/null &
echo $! > "$dir/smtp.pid"
listening() { (exec 3<> "/dev/tcp/127.0.0.1/$port") 2>/dev/null; }
until_true 30 listening || { echo "the mail server did not start"; cat "$dir/smtp.log"; exit 1; } >&2

cat <<EOF
Simulated fax modem: $dir/modem (named "Fax simulator")
Mail server: 127.0.0.1:$port, mails saved in $dir/mail/new/
In the control center: Configure; eMail address: any address, e.g.
fax@example.com; eMail Host: 127.0.0.1:$port; click Fax Modem: and choose
"Fax simulator"; Save; Begin Fax Capture. The simulator calls within
seconds; about a minute later the fax is in $dir/mail/new/.
EOF

export XDG_CONFIG_HOME=$dir/config ZYLOSRVR_HOME=$dir/data
if [ "$program" = no ]; then
  echo "XDG_CONFIG_HOME=$XDG_CONFIG_HOME ZYLOSRVR_HOME=$ZYLOSRVR_HOME"
  touch "$dir/ready"
  while :; do sleep 3600 & sleeper=$!; wait "$sleeper" || true; done
fi
"$zylosrvr"
