#!/usr/bin/env bash
# Soak: the server polls eight emulated consoles (eight lines) that produce five events a
# second each for MINUTES; its resident memory is sampled every five seconds, and afterwards
# every acknowledged event must be in the journals once and the memory must not have grown.
#
#   scripts/soak.sh [MINUTES]   (default: 10)
#
#   MORV_BUILD_DIR  build folder (default: build/)
#   The samples go to <build>/soak-rss.csv (seconds, RSS in KiB, events acknowledged).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${MORV_BUILD_DIR:-$here/build}

cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" --target tst_killrestart ServerMorv ConsoleEmulator \
  morv_dictionaries
export MORV_SOAK_MINUTES=${1:-10}
export MORV_SOAK_RSS_FILE=$build/soak-rss.csv
export TZ=UTC LC_ALL=C.UTF-8 QT_QPA_PLATFORM=offscreen
# Qt Test's watchdog ends a test function after five minutes unless told otherwise.
export QTEST_FUNCTION_TIMEOUT=$(( (MORV_SOAK_MINUTES + 10) * 60 * 1000 ))
"$build/tests/tst_killrestart" soakKeepsMemoryFlatAndLosesNothing -maxwarnings 0
echo "memory samples: $MORV_SOAK_RSS_FILE"
