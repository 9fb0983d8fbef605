#!/usr/bin/env bash
# Runs the key tool without controllers: installs what is missing, builds, writes a sample
# program folder whose two С2000-2 controllers (and one device of another type) the console
# emulator plays behind a С2000-Ethernet converter on 127.0.0.2, starts the emulator and runs
# `Vantrix` on the user's display from that folder. Closing the window or Ctrl+C ends both.
#
#   MORV_BUILD_DIR          build folder (default: build/)
#   MORV_KEYTOOL_SAMPLE_DIR sample program folder (default: sample-keytool/), written afresh
#   MORV_CONVERTER_PORT     UDP port of the emulated converter on 127.0.0.2 (default: 40000)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
. "$here/scripts/build-config.sh"
build=${MORV_BUILD_DIR:-$here/build}
sample=${MORV_KEYTOOL_SAMPLE_DIR:-$here/sample-keytool}
port=${MORV_CONVERTER_PORT:-40000}

if ! morv_has_display; then
  echo "No display: the key tool is a window program. Run this from a desktop session" >&2
  echo "(DISPLAY or WAYLAND_DISPLAY set)." >&2
  exit 1
fi

bash "$here/scripts/install-deps.sh"
morv_configure "$build"
cmake --build "$build" -j "$(nproc)" --target Vantrix ConsoleEmulator KeyToolFolder

# Only a folder this script wrote is replaced.
if [ -e "$sample" ] && [ ! -f "$sample/emulator/controllers.json" ]; then
  echo "$sample exists and is not a key tool sample folder; set MORV_KEYTOOL_SAMPLE_DIR." >&2
  exit 1
fi
rm -rf "$sample"
"$build/tests/support/keytoolfolder/KeyToolFolder" "$sample" --port "$port"
# The key tool's program folder is the folder of its executable.
cp "$build/keytool/app/Vantrix" "$sample/Vantrix"

emulator_pid=
stop_emulator() {
  if [ -n "$emulator_pid" ] && kill -0 "$emulator_pid" 2>/dev/null; then
    kill -TERM "$emulator_pid" 2>/dev/null || true
    wait "$emulator_pid" 2>/dev/null || true
  fi
}
trap stop_emulator EXIT
trap 'exit 130' INT TERM

(cd "$sample/emulator" &&
  exec "$build/tests/support/emulator/ConsoleEmulator" --line --udp "127.0.0.2:$port" --head \
    --config controllers.json >/dev/null) &
emulator_pid=$!
sleep 1

cat <<TEXT
Key tool sample: $sample
Controllers 5 (С2000-2, 1.20) and 7 (С2000-2, 1.02) and a Сигнал-20П at 10 answer behind an
emulated С2000-Ethernet converter at 127.0.0.2:$port. On the "Приборы" tab press
"Поиск приборов", read the keys, edit them on "Ключи" and write them back.
Logs: $sample/log/Vantrix/. Closing the window or Ctrl+C ends the run.
TEXT

cd "$sample"
status=0
./Vantrix || status=$?
stop_emulator
exit "$status"
