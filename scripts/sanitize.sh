#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer and runs the whole
# test suite (the programs the tests start are sanitized too).
#
#   MORV_ASAN_BUILD_DIR  build folder (default: build-asan/)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${MORV_ASAN_BUILD_DIR:-$here/build-asan}

cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMORV_SANITIZE=ON \
  -DMORV_BUILD_BENCH=OFF
cmake --build "$build" -j "$(nproc)"
cd "$build"
# Leaks are errors too; a report names the test it came from.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --output-on-failure -j "$(nproc)" --timeout 900
