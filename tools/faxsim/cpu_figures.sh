#!/usr/bin/env bash
# Measures the simulator's CPU use: idle (no call) and during calls, with
# efax as the receiver. Prints per cent of one core for each phase.
#   tools/faxsim/cpu_figures.sh [build folder]     (default: build)
set -euo pipefail
build=${1:-build}
sim="$build/tools/faxsim/faxsim"
dir=$(mktemp -d /tmp/faxsim-cpu-XXXXXX)
trap 'kill "$simpid" 2>/dev/null || true; rm -rf "$dir"' EXIT
ticks=$(getconf CLK_TCK)

cpu() {  # utime + stime of $1 in clock ticks
  awk '{print $14 + $15}' "/proc/$1/stat"
}
now() { date +%s.%N; }
report() {  # label ticks0 ticks1 t0 t1
  awk -v l="$1" -v a="$2" -v b="$3" -v s="$4" -v e="$5" -v hz="$ticks" \
    'BEGIN { printf "%-34s %6.2f %% of one core over %5.1f s\n", l, 100 * (b - a) / hz / (e - s), e - s }'
}

# 1. Built-in sender, two fine pages to efax.
"$sim" --send --pages 2 --resolution fine --answer-link "$dir/ans" > "$dir/out" 2> /dev/null &
simpid=$!
sleep 1
c0=$(cpu $simpid); t0=$(now); sleep 10; c1=$(cpu $simpid); t1=$(now)
report "idle (no program on the port)" "$c0" "$c1" "$t0" "$t1"
c0=$(cpu $simpid); t0=$(now)
efax -d "$dir/ans" -o1 -w -iS0=1 -r "$dir/rx" > /dev/null 2>&1
c1=$(cpu $simpid); t1=$(now)
report "call: sender -> efax, 2 fine pages" "$c0" "$c1" "$t0" "$t1"
sleep 2
grep faxsim-result "$dir/out" || echo "no result line"
kill $simpid; wait $simpid 2>/dev/null || true

# 2. Two modems, efax to efax, one fine page.
"$sim" --answer-link "$dir/ans" --call-link "$dir/call" > "$dir/out" 2> /dev/null &
simpid=$!
sleep 1
efax -d "$dir/ans" -o1 -w -iS0=1 -r "$dir/rx2" > /dev/null 2>&1 &
rxpid=$!
sleep 2
c0=$(cpu $simpid); t0=$(now); sleep 5; c1=$(cpu $simpid); t1=$(now)
report "idle (efax waiting for a call)" "$c0" "$c1" "$t0" "$t1"
c0=$(cpu $simpid); t0=$(now)
efax -d "$dir/call" -o1 -h "" -t 1 "$dir/rx.001" > /dev/null 2>&1
wait $rxpid || true
c1=$(cpu $simpid); t1=$(now)
report "call: efax -> efax, 1 fine page" "$c0" "$c1" "$t0" "$t1"
