#!/usr/bin/env bash
# Installs what is missing, builds everything with clang and all cores and runs the whole test
# suite; then builds it again with AddressSanitizer and UndefinedBehaviorSanitizer and runs the
# suite once more together with a short run of every fuzz target. Prints the time of each step
# at the end (scripts/ci-time.sh runs it on a fresh clone on two cores).
#
#   MORV_BUILD_DIR        plain build folder (default: build/)
#   MORV_CHECK_BUILD_DIR  sanitized build folder (default: build-check/)
#   MORV_QUICK=1          only the plain build and its tests
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
. "$here/scripts/build-config.sh"
build=${MORV_BUILD_DIR:-$here/build}
check=${MORV_CHECK_BUILD_DIR:-$here/build-check}
jobs=$(nproc)

# ctest runs one test per core; tests labelled "waits" (long, waiting on timers and peers) run
# beside them. Only when every test says which it is (cmake/Morv.cmake's morv_test does);
# otherwise one test per core, whatever it is.
resources=$(mktemp)
printf '{"version":{"major":1,"minor":0},"local":[{"cpus":[{"id":"all","slots":%d}]}]}\n' \
  "$jobs" >"$resources"
run_tests() {
  local unmarked
  unmarked=$(ctest --test-dir "$1" --show-only=json-v1 | python3 -c '
import json, sys
for t in json.load(sys.stdin)["tests"]:
    props = {p["name"]: p["value"] for p in t.get("properties", [])}
    if "RESOURCE_GROUPS" not in props and "waits" not in props.get("LABELS", []):
        print(t["name"])')
  if [ -z "$unmarked" ]; then
    ctest --test-dir "$1" --output-on-failure -j $((jobs + 8)) \
      --resource-spec-file "$resources" --timeout "$2"
  else
    echo "not registered through morv_test, so one test per core:" $unmarked
    ctest --test-dir "$1" --output-on-failure -j "$jobs" --timeout "$2"
  fi
}

steps=()
started=$(date +%s)
report() {
  local status=$?
  printf '\nstep times (%s cores):\n' "$jobs"
  local s
  for s in "${steps[@]}"; do printf '  %s\n' "$s"; done
  printf '  %-16s %5ds\n' total $(( $(date +%s) - started ))
  rm -f "$resources"
  return $status
}
trap report EXIT
step() {
  local name=$1 t0 rc=0
  shift
  t0=$(date +%s)
  "$@" || rc=$?
  steps+=("$(printf '%-16s %5ds' "$name" $(( $(date +%s) - t0 )))")
  return $rc
}

step deps bash "$here/scripts/install-deps.sh"

step configure morv_configure "$build"
step build cmake --build "$build" -j "$jobs"
step test run_tests "$build" 600

if [ "${MORV_QUICK:-0}" = 1 ]; then
  exit 0
fi

step check-configure env CC=clang CXX=clang++ cmake -S "$here" -B "$check" -G Ninja \
  -DMORV_FUZZ=ON -DMORV_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-gline-tables-only -O1"
step check-build cmake --build "$check" -j "$jobs"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$here/tests/lsan.supp}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
step check-test run_tests "$check" 900
