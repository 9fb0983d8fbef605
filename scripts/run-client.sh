#!/usr/bin/env bash
# Runs the operator program against the sample site: installs what is missing, builds, starts
# the console emulator and the sample server (as scripts/run-sample.sh does) with this
# machine's workstation registered, writes a client sample folder (server 1 on loopback with
# its password digest, sounds, an autorun script) and starts a copy of ClientMorv on the
# user's display. Closing the window or Ctrl+C ends everything. Without a display it says so
# before anything is installed, built or started.
#
#   MORV_BUILD_DIR    build folder (default: build/)
#   MORV_SAMPLE_DIR   sample server folder (default: sample/), written afresh on every run
#   MORV_CLIENT_DIR   sample client folder (default: sample-client/), written afresh on every run
#   MORV_SAMPLE_PORT  loopback TCP port of the emulated serial device server (default: 40001)
#   MORV_CLIENT_PORT  TCP port the server serves operator clients on (default: 54321)
#   MORV_WEB_PORT     WebSocket port of the JSON interface (default: 54322)
#   MORV_SKIP_BUILD=1 uses the build folder as it is (no installation, no build)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
. "$here/scripts/build-config.sh"
build=${MORV_BUILD_DIR:-$here/build}
sample=${MORV_SAMPLE_DIR:-$here/sample}
client=${MORV_CLIENT_DIR:-$here/sample-client}
port=${MORV_SAMPLE_PORT:-40001}
client_port=${MORV_CLIENT_PORT:-54321}
web_port=${MORV_WEB_PORT:-54322}

# Before anything is installed, built or started.
if ! morv_has_display; then
  echo "There is no display (DISPLAY and WAYLAND_DISPLAY are unset): the operator program is not started." >&2
  exit 1
fi

if [ "${MORV_SKIP_BUILD:-0}" != 1 ]; then
  bash "$here/scripts/install-deps.sh"
  morv_configure "$build"
  cmake --build "$build" -j "$(nproc)" --target ServerMorv ConsoleEmulator SampleFolder \
    ClientFolder ClientMorv morv_dictionaries
fi

# Only folders this script wrote are replaced.
if [ -e "$sample" ] && [ ! -f "$sample/emulator/site.json" ]; then
  echo "$sample exists and is not a sample folder; set MORV_SAMPLE_DIR to another folder." >&2
  exit 1
fi
if [ -e "$client" ] && [ ! -f "$client/Scripts/ScriptsClientAutoRun/sample.js" ]; then
  echo "$client exists and is not a client sample folder; set MORV_CLIENT_DIR to another folder." >&2
  exit 1
fi

workstation=$("$build/tests/support/clientfolder/ClientFolder" --workstation-id)
rm -rf "$sample" "$client"
"$build/tests/support/samplefolder/SampleFolder" "$sample" --port "$port" \
  --dictionaries "$build/Data" --client-port "$client_port" --web-port "$web_port" \
  --workstation-id "$workstation" >/dev/null
cp "$build/server/service/ServerMorv" "$sample/ServerMorv"
"$build/tests/support/clientfolder/ClientFolder" "$client" --port "$client_port" \
  --dictionaries "$build/Data" --password arm-password >/dev/null
cp "$build/client/app/ClientMorv" "$client/ClientMorv"

pids=()
stop_all() {
  local pid
  for pid in "${pids[@]}"; do
    kill -TERM "$pid" 2>/dev/null || true
  done
  for pid in "${pids[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  pids=()
}
trap stop_all EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

(cd "$sample/emulator" &&
  exec "$build/tests/support/emulator/ConsoleEmulator" --tcp-server "$port" \
    --config site.json --script script.txt >/dev/null) &
pids+=($!)
sleep 1 # let it listen before the server's first connection attempt
(cd "$sample" && exec ./ServerMorv -e) &
pids+=($!)

cat <<TEXT
Sample site: consoles 1 and 2 behind a serial device server emulated on 127.0.0.1:$port,
served by the sample server on TCP port $client_port (its logs: $sample/log/ServerMorv/).
Operator program: $client/ClientMorv, this machine registered as workstation "$workstation",
server 1 "Сервер1" at 127.0.0.1:$client_port. Its logs: $client/log/ClientMorv/.
Operator password (operator page, "Дежурный"): operator
Closing the window or Ctrl+C ends everything.
TEXT

cd "$client"
status=0
./ClientMorv &
client_pid=$!
pids+=("$client_pid")
wait "$client_pid" || status=$?
exit "$status"
