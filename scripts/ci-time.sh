#!/usr/bin/env bash
# Times the CI on a fresh clone of the committed tree, pinned to two cores, and prints the time
# of each step: the figure every change is checked against (budget: 45 minutes on two cores).
#
#   scripts/ci-time.sh [--cold] [CORES]     (default cores: 0,1)
#
#   --cold         compile with an empty ccache cache (a fresh machine); otherwise ccache's
#                  usual cache (or CCACHE_DIR) is used and kept warm
#   MORV_KEEP=1    keep the clone and its build folders (printed at the end)
#   MORV_CI_DIR    clone into this folder (emptied first) instead of a new temporary one: a CI
#                  that reuses its folder also hits ccache's cache for the tests
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cold=0
if [ "${1:-}" = --cold ]; then
  cold=1
  shift
fi
cores=${1:-0,1}

if [ -n "${MORV_CI_DIR:-}" ]; then
  work=$MORV_CI_DIR
  rm -rf "$work"
  mkdir -p "$work"
else
  work=$(mktemp -d /tmp/morv-ci-time.XXXXXX)
fi
cleanup() {
  if [ "${MORV_KEEP:-0}" = 1 ]; then
    echo "kept: $work"
  else
    rm -rf "$work"
  fi
}
trap cleanup EXIT

git clone -q "$here" "$work/src"
if [ "$cold" = 1 ]; then
  export CCACHE_DIR=$work/ccache
fi
echo "clone of $(git -C "$work/src" log -1 --format='%h %s'), cores $cores, ccache $([ "$cold" = 1 ] && echo cold || echo warm)"
status=0
taskset -c "$cores" bash "$work/src/.ci/run" >"$work/log.txt" 2>&1 || status=$?
grep -E 'Test +#' "$work/log.txt" | sort -t: -k2 | awk '{print $(NF-1), $4}' | sort -rn | head -5 \
  | sed 's/^/slowest test: /'
sed -n '/^step times/,$p' "$work/log.txt"
if [ "$status" -ne 0 ]; then
  echo "the CI failed (exit $status); last lines of its log:"
  tail -40 "$work/log.txt"
  MORV_KEEP=1
fi
exit "$status"
