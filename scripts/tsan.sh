#!/usr/bin/env bash
# Builds the ThreadSanitizer variant (build-tsan/) and runs its tests, the
# real-time fax calls included unless ctest arguments say otherwise:
#   scripts/tsan.sh                      every test
#   scripts/tsan.sh -R receive_fax       the tests ctest's arguments pick
# A test fails on any race report (exit code 66). Qt is not instrumented;
# tests/tsan.supp holds the few reports that come only from that.
set -euo pipefail
cd "$(dirname "$0")/.."
export QT_QPA_PLATFORM=offscreen
export TSAN_OPTIONS=${TSAN_OPTIONS:-suppressions=$PWD/tests/tsan.supp second_deadlock_stack=1 exitcode=66}
jobs=${TEST_JOBS:-$(nproc)}
bash scripts/build.sh tsan
cd build-tsan
ctest -j "$jobs" --output-on-failure "$@"
