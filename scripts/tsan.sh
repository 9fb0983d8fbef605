#!/usr/bin/env bash
# Builds the concurrency test with ThreadSanitizer (clang) and runs it: the hub with its TCP and
# web listeners, a console's poller, the script thread and clients on one console in one
# process. The first report fails the run. Not part of the CI (too slow for its budget).
#
#   scripts/tsan.sh [REPEATS]   (default: 1 run)
#
#   MORV_TSAN_BUILD_DIR  build folder (default: build-tsan/)
#   MORV_TSAN_JOBS       build jobs (default: every core)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${MORV_TSAN_BUILD_DIR:-$here/build-tsan}
repeats=${1:-1}
jobs=${MORV_TSAN_JOBS:-$(nproc)}

launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
CC=clang CXX=clang++ cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DMORV_TSAN=ON -DMORV_BUILD_BENCH=OFF "${launcher[@]}"
cmake --build "$build" -j "$jobs" --target tst_concurrency

# Suppressed are only reports from inside Qt and the system libraries, which are not
# instrumented (each entry of tests/tsan.supp says why).
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$here/tests/tsan.supp"
export TZ=UTC QT_QPA_PLATFORM=offscreen LC_ALL=C.UTF-8
cd "$build"
for ((i = 1; i <= repeats; ++i)); do
  echo "== run $i of $repeats"
  ./tests/tst_concurrency
done
echo "ThreadSanitizer: no report in $repeats run(s)"
