#!/usr/bin/env bash
# Installs what the project needs, builds every variant and runs all tests:
#   1. every libFuzzer target, all side by side for FUZZ_SECONDS (default
#      420), the cores shared out among them;
#   2. the unit tests under ASan + UBSan (the real-time fax calls excepted);
#   3. the same under ThreadSanitizer;
#   4. every test, real-time fax calls included, in the normal build.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
fuzz_seconds=${FUZZ_SECONDS:-420}
fuzz_goal=1000000  # executions each target should reach in that time
jobs=$(nproc)
passed=0
failed=0

count() {  # adds the counts of one ctest log to the totals
  local line
  line=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$1" | tail -n 1 || true)
  if [ -n "$line" ]; then
    local f n
    f=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1/' <<<"$line")
    n=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\2/' <<<"$line")
    passed=$((passed + n - f))
    failed=$((failed + f))
  fi
}

status=0

echo "== fuzz targets (${fuzz_seconds}s, side by side)"
bash scripts/build.sh fuzz
# Every fuzz_* program built is run: one libFuzzer process per target, each
# with its share of the cores as fork-mode workers. A target fails only by a
# crash (or leak, time-out, out of memory); one that stays below the goal is
# reported by name, since the budget then does not test it as intended.
fuzzers=()
for f in build-fuzz/tests/fuzz/fuzz_*; do
  if [ -f "$f" ] && [ -x "$f" ]; then fuzzers+=("$f"); fi
done
if [ "${#fuzzers[@]}" -eq 0 ]; then
  echo "fuzz: no targets built"; failed=$((failed + 1)); status=1
fi
workers=$(( jobs / (${#fuzzers[@]} > 0 ? ${#fuzzers[@]} : 1) ))
[ "$workers" -ge 1 ] || workers=1
mkdir -p build-fuzz/artifacts
fuzz_start=$SECONDS
pids=()
for f in "${fuzzers[@]}"; do
  name=$(basename "$f")
  corpus="build-fuzz/corpus/$name"
  mkdir -p "$corpus"
  seeds="tests/fuzz/seeds/$name"
  [ -d "$seeds" ] || seeds=""
  "$f" -fork="$workers" -max_total_time="$fuzz_seconds" -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="build-fuzz/artifacts/$name-" "$corpus" $seeds \
      > "build-fuzz/$name.log" 2>&1 &
  pids+=($!)
done
slow=()
for i in "${!fuzzers[@]}"; do
  name=$(basename "${fuzzers[$i]}")
  rc=0
  wait "${pids[$i]}" || rc=$?
  # The executions: the last "#N" progress line (fork mode prints totals).
  execs=$( (grep -aoE '^#[0-9]+' "build-fuzz/$name.log" || true) | tail -n 1 | tr -d '#')
  execs=${execs:-0}
  if [ "$rc" -eq 0 ]; then
    echo "fuzz $name: ok, $execs executions by $workers workers"
    passed=$((passed + 1))
    [ "$execs" -ge "$fuzz_goal" ] || slow+=("$name ($execs)")
  else
    echo "fuzz $name: FAILED (exit $rc), log build-fuzz/$name.log, input in build-fuzz/artifacts/"
    tail -n 40 "build-fuzz/$name.log"
    failed=$((failed + 1)); status=1
  fi
done
echo "fuzz: ${#fuzzers[@]} targets in $((SECONDS - fuzz_start))s"
if [ "${#slow[@]}" -gt 0 ]; then
  echo "fuzz: below ${fuzz_goal} executions: ${slow[*]}"
fi

echo "== unit tests under ASan + UBSan"
bash scripts/build.sh asan
(cd build-asan && ctest -j "$jobs" --output-on-failure -LE realtime 2>&1 | tee ctest.log) || status=1
count build-asan/ctest.log

echo "== unit tests under ThreadSanitizer"
mkdir -p build-tsan
(bash scripts/tsan.sh -LE realtime 2>&1 | tee build-tsan/ctest-run.log) || status=1
count build-tsan/ctest-run.log

echo "== all tests"
bash scripts/build.sh release
(cd build && ctest -j "$jobs" --output-on-failure 2>&1 | tee ctest.log) || status=1
count build/ctest.log

echo "${passed} passed, ${failed} failed"
exit $status
