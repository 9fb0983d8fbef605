#!/usr/bin/env bash
# Runs the server on a sample site: installs what is missing, builds, writes a sample program
# folder whose two consoles are served by the console emulator on loopback, starts the
# emulator and runs `ServerMorv -e` in the foreground in that folder. Ctrl+C stops both.
#
#   MORV_BUILD_DIR    build folder (default: build/)
#   MORV_SAMPLE_DIR   sample program folder (default: sample/), written afresh on every run
#   MORV_SAMPLE_PORT  loopback TCP port of the emulated serial device server (default: 40001)
#   MORV_CLIENT_PORT  TCP port the server serves operator clients on (default: 54321)
#   MORV_WEB_PORT     WebSocket port of the JSON interface (default: 54322)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
. "$here/scripts/build-config.sh"
build=${MORV_BUILD_DIR:-$here/build}
sample=${MORV_SAMPLE_DIR:-$here/sample}
port=${MORV_SAMPLE_PORT:-40001}
client_port=${MORV_CLIENT_PORT:-54321}
web_port=${MORV_WEB_PORT:-54322}

bash "$here/scripts/install-deps.sh"
morv_configure "$build"
cmake --build "$build" -j "$(nproc)" --target ServerMorv ConsoleEmulator SampleFolder MorvTestClient morv_dictionaries

# Only a folder this script wrote is replaced.
if [ -e "$sample" ] && [ ! -f "$sample/emulator/site.json" ]; then
  echo "$sample exists and is not a sample folder; set MORV_SAMPLE_DIR to another folder." >&2
  exit 1
fi
rm -rf "$sample"
"$build/tests/support/samplefolder/SampleFolder" "$sample" --port "$port" --dictionaries "$build/Data" \
  --client-port "$client_port" --web-port "$web_port"
# The server's program folder is the folder of its executable.
cp "$build/server/service/ServerMorv" "$sample/ServerMorv"

emulator_pid=
stop_emulator() {
  if [ -n "$emulator_pid" ] && kill -0 "$emulator_pid" 2>/dev/null; then
    kill -TERM "$emulator_pid" 2>/dev/null || true
    wait "$emulator_pid" 2>/dev/null || true
  fi
}
trap stop_emulator EXIT

(cd "$sample/emulator" &&
  exec "$build/tests/support/emulator/ConsoleEmulator" --tcp-server "$port" \
    --config site.json --script script.txt) &
emulator_pid=$!
sleep 1 # let it listen before the server's first connection attempt

# The canal socket is named after the program folder: "db", SHA3-256 of the path, "db".
sample_real=$(realpath "$sample")
canal_name="db$(printf %s "$sample_real" | openssl dgst -sha3-256 -r | cut -c1-64)db"
# A web client sends the Base64 text of the SHA-1 digest of the workstation's password.
web_pwd=$(printf %s arm-password | openssl dgst -sha1 -binary | base64)

cat <<TEXT
Sample site: consoles 1 and 2 behind a serial device server emulated on 127.0.0.1:$port.
The emulator prints "ACK <console> <record>" for every event the server acknowledged;
the server writes its journals to $sample/Events/P001 and P002
and its logs to $sample/log/ServerMorv/. Ctrl+C stops both.

Operator clients: TCP port $client_port, workstation identifier "sample-arm",
workstation password "arm-password", operator password "operator". Try, in another terminal:
  $build/tests/support/testclient/MorvTestClient --port $client_port --id sample-arm \
    --password arm-password --operator-password operator --listen 30
JSON interface: WebSocket port $web_port, plain (Options/webTls off). Connect with
  python3 -m websockets ws://127.0.0.1:$web_port
and send, to identify the workstation, then to list its consoles and read the two zones of
console 1:
  {"funct":"armId","id":"sample-arm","pwd":"$web_pwd"}
  {"funct":"getListPKU"}
  {"funct":"getShState","pku":1,"req":[257,258]}
Canal link (local socket, for the key tool run from $sample):
  $canal_name (in $(dirname "$(mktemp -u)"))
TEXT

cd "$sample"
status=0
./ServerMorv -e || status=$?
stop_emulator
exit "$status"
