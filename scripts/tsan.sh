#!/usr/bin/env bash
# Builds the ThreadSanitizer variant (build-tsan/) and runs its tests, the
# real-time fax calls included unless ctest arguments say otherwise:
#   scripts/tsan.sh                      every test
#   scripts/tsan.sh -R receive_fax       the tests ctest's arguments pick
# A test fails on any race report (exit code 66). Qt, libxcb and libdbus
# are not instrumented and run threads of their own (the xcb event reader,
# the D-Bus connection, the thread pool): ignore_noninstrumented_modules
# keeps TSan from reporting what their allocations and locks look like
# from outside, and tests/tsan.supp holds the one report of our own code
# that comes only from Qt's hand-over of a posted event.
set -euo pipefail
cd "$(dirname "$0")/.."
export QT_QPA_PLATFORM=offscreen
export TSAN_OPTIONS=${TSAN_OPTIONS:-ignore_noninstrumented_modules=1 suppressions=$PWD/tests/tsan.supp second_deadlock_stack=1 exitcode=66}
jobs=${TEST_JOBS:-$(nproc)}
bash scripts/build.sh tsan
cd build-tsan
ctest -j "$jobs" --output-on-failure "$@"
