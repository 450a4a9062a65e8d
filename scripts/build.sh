#!/usr/bin/env bash
# Configures and builds one build tree.
#   scripts/build.sh release   -> build/        (RelWithDebInfo)
#   scripts/build.sh asan      -> build-asan/   (Debug, ASan + UBSan)
#   scripts/build.sh tsan      -> build-tsan/   (RelWithDebInfo, ThreadSanitizer)
#   scripts/build.sh fuzz      -> build-fuzz/   (clang, libFuzzer targets)
set -euo pipefail
cd "$(dirname "$0")/.."
kind=${1:-release}
jobs=${BUILD_JOBS:-$(nproc)}
case "$kind" in
  release) dir=build; args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
  asan)    dir=build-asan; args=(-DCMAKE_BUILD_TYPE=Debug -DZYLO_SANITIZE=ON -DZYLO_BENCH=OFF) ;;
  tsan)    dir=build-tsan; args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DZYLO_TSAN=ON -DZYLO_BENCH=OFF) ;;
  fuzz)    dir=build-fuzz; args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DZYLO_FUZZ=ON -DZYLO_GUI=OFF
                                 -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++) ;;
  *) echo "usage: $0 release|asan|tsan|fuzz" >&2; exit 2 ;;
esac
cmake -S . -B "$dir" -G Ninja "${args[@]}"
cmake --build "$dir" -j "$jobs"
