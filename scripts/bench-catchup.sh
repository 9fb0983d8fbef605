#!/usr/bin/env bash
# The operator program's catch-up of a 255-console site (bench/client/bench_catchup.cpp), on
# loopback or over a link shaped to 2 Mbit each way.
#
#   scripts/bench-catchup.sh [loopback|shaped] [events per console,...] [build folder]
#
# "shaped" needs root: it makes a network namespace of its own, shapes that namespace's
# loopback with tc's htb (netem is not in every kernel) so that only the client's link to the
# server (a fixed port) runs at 2 Mbit in each direction while the server's polling of the
# consoles stays unshaped, runs the benchmark inside it and removes the namespace afterwards.
# No traffic leaves the namespace.
set -euo pipefail

mode=${1:-loopback}
sizes=${2:-10000,50000}
build=${3:-build}
rate=${MORV_CATCHUP_RATE:-2mbit}
port=${MORV_CATCHUP_SERVER_PORT:-47210}
bench="$build/bench/client/client_bench_catchup"
[ -x "$bench" ] || { echo "no $bench (cmake --build $build --target client_bench_catchup)" >&2; exit 2; }

case "$mode" in
loopback)
    exec env MORV_CATCHUP_SIZES="$sizes" "$bench"
    ;;
shaped)
    ns="morv-catchup-$$"
    ip netns add "$ns"
    trap 'ip netns del "$ns"' EXIT
    trap 'exit 143' TERM INT
    run() { ip netns exec "$ns" "$@"; }
    run ip link set lo up
    # Packets of an Ethernet link, not loopback's 64 KiB.
    run ip link set lo mtu 1500
    run tc qdisc add dev lo root handle 1: htb
    run tc class add dev lo parent 1: classid 1:10 htb rate "$rate" ceil "$rate"
    run tc class add dev lo parent 1: classid 1:20 htb rate "$rate" ceil "$rate"
    # Server to client and client to server; everything else passes unshaped.
    run tc filter add dev lo parent 1: protocol ip prio 1 u32 match ip sport "$port" 0xffff flowid 1:10
    run tc filter add dev lo parent 1: protocol ip prio 1 u32 match ip dport "$port" 0xffff flowid 1:20
    status=0
    run env MORV_CATCHUP_SIZES="$sizes" MORV_CATCHUP_SERVER_PORT="$port" "$bench" || status=$?
    echo "shaped classes after the run:" >&2
    run tc -s class show dev lo >&2
    exit $status
    ;;
*)
    echo "usage: $0 [loopback|shaped] [sizes] [build folder]" >&2
    exit 2
    ;;
esac
