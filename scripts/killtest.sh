#!/usr/bin/env bash
# The kill tests at length: the server is killed with SIGKILL at random moments and started
# again while emulated consoles keep producing events; first alone (every acknowledged event
# is looked up in the journals), then with operator clients logged in that reconnect and catch
# up after every restart (each client's copy must be the journal, and no client may get a
# block of another connection).
#
#   scripts/killtest.sh [KILLS] [SEED] [CLIENTS]   (default: 200 kills, a random seed, 10 clients)
#
#   MORV_BUILD_DIR  build folder (default: build/)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
. "$here/scripts/build-config.sh"
build=${MORV_BUILD_DIR:-$here/build}

morv_configure "$build" >/dev/null
cmake --build "$build" -j "$(nproc)" --target tst_killrestart tst_killclients ServerMorv \
  ConsoleEmulator morv_dictionaries
export MORV_KILL_COUNT=${1:-200}
if [ -n "${2:-}" ]; then
  export MORV_KILL_SEED=$2
fi
export MORV_KILL_CLIENTS=${3:-10}
export TZ=UTC LC_ALL=C.UTF-8 QT_QPA_PLATFORM=offscreen
# Qt Test's watchdog ends a test function after five minutes unless told otherwise: allow
# three seconds a kill and ten minutes more.
export QTEST_FUNCTION_TIMEOUT=$(( (MORV_KILL_COUNT * 3 + 600) * 1000 ))
"$build/tests/tst_killrestart" keepsEveryAcknowledgedEventAcrossKills
"$build/tests/tst_killclients" clientsResynchroniseAcrossKills
