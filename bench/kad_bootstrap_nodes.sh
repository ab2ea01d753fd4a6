#!/bin/bash
# Times how long fresh Kad nodes take to reach health level 4 (at least four contacts)
# when every one of them knows nothing but the URL of one boot node. Each node is a
# process of its own (kad_test_node) on an address of 127.0.0.0/8, so the figure
# includes the real comm pool, reliable UDP streams and the node's own bootstrap.
#
# Usage: bench/kad_bootstrap_nodes.sh <build folder> [nodes, default 50] [limit in seconds, default 300]
# Prints the seconds until each tenth of the nodes was healthy, and the total.
set -u
build=${1:?build folder}
count=${2:-50}
limit=${3:-300}
source "$(dirname "$0")/kad_node_processes.sh"
id() { printf '%016X%016X' "$1" "$((0x9E3779B9 * ($1 + 1)))"; }

KAD_NODE_IP=127.0.1.1 KAD_NODE_PORT=$port KAD_NODE_ID=$(id 0) "$node" >"$work/boot.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do grep -q ready "$work/boot.log" && break; sleep 0.1; done
grep -q ready "$work/boot.log" || { echo "the boot node did not start" >&2; exit 1; }

start=$(date +%s.%N)
for i in $(seq 1 "$count"); do
    ip="127.0.$((2 + i / 250)).$((1 + i % 250))"
    KAD_NODE_IP=$ip KAD_NODE_PORT=$port KAD_NODE_ID=$(id "$i") KAD_NODE_BOOT_URL="udp://127.0.1.1:$port" \
        "$node" >"$work/node$i.log" 2>&1 &
    pids+=($!)
done
next=1
while :; do
    healthy=$(grep -lE '^health ([4-9]|1[01])$' "$work"/node*.log 2>/dev/null | wc -l)
    now=$(date +%s.%N)
    elapsed=$(awk -v a="$now" -v b="$start" 'BEGIN { printf "%.1f", a - b }')
    while [ "$healthy" -ge $((next * count / 10)) ] && [ "$next" -le 10 ]; do
        printf '%3d%% of %d nodes healthy after %6.1f s\n' $((next * 10)) "$count" "$elapsed"
        next=$((next + 1))
    done
    [ "$healthy" -ge "$count" ] && { printf 'all %d nodes healthy after %.1f s\n' "$count" "$elapsed"; exit 0; }
    if awk -v e="$elapsed" -v l="$limit" 'BEGIN { exit !(e > l) }'; then
        echo "after $limit s only $healthy of $count nodes were healthy"
        exit 1
    fi
    sleep 0.2
done
