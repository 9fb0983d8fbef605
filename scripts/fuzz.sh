#!/usr/bin/env bash
# Builds the libFuzzer targets (clang++, AddressSanitizer and UndefinedBehaviorSanitizer, Qt's
# and the standard library's assertions on) and runs each for a while on a working copy of its
# seed corpus; the corpus grown by earlier runs is kept in the build folder and reused.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]   (default: 300 seconds, every target)
#
#   MORV_FUZZ_BUILD_DIR  build folder (default: build-fuzz/)
#   MORV_FUZZ_JOBS       targets run at once (default: half the cores)
#
# Targets (every tests/fuzz/fuzz_<name>.cpp): the server core's answers container pkuconfig
# sidefiles journal canalframe canalcontrol tcpframe keyservice; the request layer's
# hubrequests (client protocol dispatcher) hubweb (JSON reader and dispatcher) accessfiles
# canalserver; the script channels' smspdu modem smtp scriptnames; the key tool's oriondev
# keyblocks keyfiles keyholders canalclient keyanswers; the operator program's planfile. A fault
# stops that target and leaves its input as crash-* (or leak-*, timeout-*) in
# <build>/fuzz-work/<target>/; replay it with <build>/tests/fuzz/fuzz_<target> <file>.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${MORV_FUZZ_BUILD_DIR:-$here/build-fuzz}
seconds=${1:-300}
shift || true
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  # Every target there is: one fuzz_<name>.cpp each.
  for f in "$here"/tests/fuzz/fuzz_*.cpp; do
    f=${f##*/fuzz_}
    targets+=("${f%.cpp}")
  done
fi
jobs=${MORV_FUZZ_JOBS:-$(( ($(nproc) + 1) / 2 ))}

CC=clang CXX=clang++ cmake -S "$here" -B "$build" -G Ninja -DMORV_FUZZ=ON \
  -DMORV_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-g -O1" >/dev/null
cmake --build "$build" -j "$(nproc)" --target "${targets[@]/#/fuzz_}"

export TZ=UTC LC_ALL=C.UTF-8
run_one() {
  local t=$1
  local work="$build/fuzz-work/$t"
  mkdir -p "$work/corpus"
  cp -n "$here/tests/fuzz/corpus/$t/"* "$work/corpus/" 2>/dev/null || true
  local status=0
  (cd "$work" && "$build/tests/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=10 \
      -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$work/" corpus \
      >"$work/log.txt" 2>&1) || status=$?
  local runs
  runs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$work/log.txt" | grep -o '[0-9]*$' || echo "?")
  if [ "$status" -eq 0 ]; then
    echo "fuzz_$t: $runs executions, no fault"
  else
    echo "fuzz_$t: FAULT after $runs executions (exit $status), see $work/log.txt"
  fi
  return "$status"
}

failed=0
pids=()
for t in "${targets[@]}"; do
  run_one "$t" &
  pids+=($!)
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do
    sleep 1
  done
done
for p in "${pids[@]}"; do
  wait "$p" || failed=1
done
exit "$failed"
