#!/usr/bin/env bash
# The kill test at length: the server is killed with SIGKILL at random moments and started
# again while emulated consoles keep producing events, then every acknowledged event is looked
# up in the journals.
#
#   scripts/killtest.sh [KILLS] [SEED]   (default: 200 kills, a random seed)
#
#   MORV_BUILD_DIR  build folder (default: build/)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${MORV_BUILD_DIR:-$here/build}

cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" --target tst_killrestart ServerMorv ConsoleEmulator \
  morv_dictionaries
export MORV_KILL_COUNT=${1:-200}
if [ -n "${2:-}" ]; then
  export MORV_KILL_SEED=$2
fi
export TZ=UTC LC_ALL=C.UTF-8 QT_QPA_PLATFORM=offscreen
# Qt Test's watchdog ends a test function after five minutes unless told otherwise: allow
# two seconds a kill and ten minutes more.
export QTEST_FUNCTION_TIMEOUT=$(( (MORV_KILL_COUNT * 2 + 600) * 1000 ))
"$build/tests/tst_killrestart" keepsEveryAcknowledgedEventAcrossKills
