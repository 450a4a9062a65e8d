#!/usr/bin/env bash
# Installs what the project needs, builds every variant and runs all tests:
#   1. the libFuzzer targets, each for FUZZ_SECONDS (default 30);
#   2. the unit tests under ASan + UBSan (the real-time fax calls excepted);
#   3. every test, real-time fax calls included, in the normal build.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
fuzz_seconds=${FUZZ_SECONDS:-30}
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

echo "== fuzz targets (${fuzz_seconds}s each)"
bash scripts/build.sh fuzz
for f in build-fuzz/tests/fuzz/fuzz_*; do
  [ -x "$f" ] || continue
  name=$(basename "$f")
  corpus="build-fuzz/corpus/$name"
  mkdir -p "$corpus"
  seeds="tests/fuzz/seeds/$name"
  [ -d "$seeds" ] || seeds=""
  if "$f" -max_total_time="$fuzz_seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=0 \
        "$corpus" $seeds > "build-fuzz/$name.log" 2>&1; then
    echo "fuzz $name: ok"; passed=$((passed + 1))
  else
    echo "fuzz $name: FAILED"; tail -n 40 "build-fuzz/$name.log"; failed=$((failed + 1)); status=1
  fi
done

echo "== unit tests under ASan + UBSan"
bash scripts/build.sh asan
(cd build-asan && ctest -j "$jobs" --output-on-failure -LE realtime 2>&1 | tee ctest.log) || status=1
count build-asan/ctest.log

echo "== all tests"
bash scripts/build.sh release
(cd build && ctest -j "$jobs" --output-on-failure 2>&1 | tee ctest.log) || status=1
count build/ctest.log

echo "${passed} passed, ${failed} failed"
exit $status
