#!/usr/bin/env bash
# Soak: the server polls eight emulated consoles (eight lines) that produce five events a
# second each for MINUTES. Two runs: the server alone, its resident memory sampled every five
# seconds; then with 100 operator and 20 web clients that reconnect now and then and a server
# script sending a UDP datagram and an MQTT message (local broker) for every zone change, its
# memory and descriptor count sampled. Afterwards every acknowledged event must be in the
# journals once (and in every client's copy), and memory and descriptors must not have grown.
#
#   scripts/soak.sh [MINUTES]   (default: 10)
#
#   MORV_BUILD_DIR  build folder (default: build/)
#   MORV_SOAK_TCP, MORV_SOAK_WEB  clients of the second run (100, 20)
#   The samples go to <build>/soak-rss.csv (seconds, RSS in KiB, events acknowledged) and
#   <build>/soak-clients.csv (seconds, RSS, descriptors, events, logins, datagrams).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
. "$here/scripts/build-config.sh"
build=${MORV_BUILD_DIR:-$here/build}

morv_configure "$build" >/dev/null
cmake --build "$build" -j "$(nproc)" --target tst_killrestart tst_killclients ServerMorv \
  ConsoleEmulator morv_dictionaries
export MORV_SOAK_MINUTES=${1:-10}
export MORV_SOAK_RSS_FILE=$build/soak-rss.csv
export MORV_SOAK_SAMPLES_FILE=$build/soak-clients.csv
export TZ=UTC LC_ALL=C.UTF-8 QT_QPA_PLATFORM=offscreen
# Qt Test's watchdog ends a test function after five minutes unless told otherwise.
export QTEST_FUNCTION_TIMEOUT=$(( (MORV_SOAK_MINUTES + 10) * 60 * 1000 ))
"$build/tests/tst_killrestart" soakKeepsMemoryFlatAndLosesNothing -maxwarnings 0
"$build/tests/tst_killclients" soakWithClientsAndScripts -maxwarnings 0
echo "memory samples: $MORV_SOAK_RSS_FILE $MORV_SOAK_SAMPLES_FILE"
