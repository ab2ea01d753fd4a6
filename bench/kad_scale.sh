#!/bin/bash
# Measures Kad lookups among real node processes (kad_test_node) on 127.0.x.y: every
# node knows only the URL of one boot node and joins by its own bootstrap. Then:
#  - FIND_EXACT_NODE lookups of random node ids from random other nodes; a lookup
#    succeeds when the node it reached (the closest that answered) is the true closest
#    to the target among the running nodes, which for a running node's id is that node;
#  - keyword stores (request 4176) on random nodes, then keyword searches (request
#    4170) for them from random other nodes; a search succeeds when the stored alias
#    comes back in its result reports;
# and reports success rates, hops, requests sent per lookup, and the times from the
# session's start to the first answer or result report and to the final notify.
# Then it kills a quarter of the nodes and measures again (old keywords searched again,
# new ones stored and searched).
#
# Usage: bench/kad_scale.sh <build folder> [nodes, default 50] [lookups per round,
#        default 100] [keywords per round, default 10]
# KAD_SCALE_SETTLE: seconds to wait after every node is healthy (default 20).
set -u
build=${1:?build folder}
count=${2:-50}
lookups=${3:-100}
keywords=${4:-10}
source "$(dirname "$0")/kad_node_processes.sh"
ids=()
ips=()
fds=()
alive=()
for i in $(seq 0 $((count - 1))); do
    ids[i]=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n' | tr a-f A-F)
    ips[i]="127.0.$((1 + i / 250)).$((1 + i % 250))"
done

start_node() {
    local i=$1 boot=$2
    mkfifo "$work/in$i"
    KAD_NODE_IP=${ips[i]} KAD_NODE_PORT=$port KAD_NODE_ID=${ids[i]} KAD_NODE_BOOT_URL=$boot \
        "$node" <"$work/in$i" >"$work/node$i.log" 2>&1 &
    pids[i]=$!
    exec {fd}>"$work/in$i"
    fds[i]=$fd
    alive[i]=1
}

now() { date +%s.%N; }
since() { awk -v a="$(now)" -v b="$1" 'BEGIN { printf "%.1f", a - b }'; }

start_node 0 ""
for _ in $(seq 100); do grep -q ready "$work/node0.log" && break; sleep 0.1; done
grep -q ready "$work/node0.log" || { echo "the boot node did not start" >&2; exit 1; }
begin=$(now)
for i in $(seq 1 $((count - 1))); do start_node "$i" "udp://${ips[0]}:$port"; done
echo "$count nodes on 127.0.x.y port $port"
while :; do
    healthy=$(grep -lE '^health ([4-9]|1[01])$' "$work"/node*.log 2>/dev/null | wc -l)
    [ "$healthy" -ge "$count" ] && break
    if awk -v e="$(since "$begin")" 'BEGIN { exit !(e > 300) }'; then
        echo "after 300 s only $healthy of $count nodes were healthy"
        exit 1
    fi
    sleep 0.5
done
echo "all healthy after $(since "$begin") s"
# A little longer, so that the tables fill from the first lookups and bootstraps.
sleep "${KAD_SCALE_SETTLE:-20}"

alive_list() { for i in "${!alive[@]}"; do [ "${alive[i]}" = 1 ] && echo "$i"; done; }
# Sets `picked` to a random entry of the array `list` (no subshell, so that RANDOM moves on).
pick() { picked=${list[RANDOM % ${#list[@]}]}; }
mark_logs() { for i in $(alive_list); do wc -l <"$work/node$i.log" >"$work/mark$i"; done; }
new_lines() { for i in $(alive_list); do tail -n +"$(($(cat "$work/mark$i") + 1))" "$work/node$i.log"; done; }
send() { echo "$2" >&"${fds[$1]}"; }
# Waits until `want` lines of `verb` came after the marks, or `limit` seconds.
wait_lines() {
    local verb=$1 want=$2 limit=$3 t0
    t0=$(now)
    while [ "$(new_lines | grep -c "^$verb ")" -lt "$want" ]; do
        awk -v e="$(since "$t0")" -v l="$limit" 'BEGIN { exit !(e > l) }' && return 1
        sleep 0.5
    done
}

summary() { # stdin: "ok hops sent first final" per line
    awk -v what="$1" '{ n++; ok += $1; hops += $2; sent += $3; if ($4 >= 0) { f += $4; fn++ } fin += $5;
        h[$2]++; if ($2 > maxh) maxh = $2 }
        END { if (!n) { printf "%s: no results\n", what; exit }
              printf "%s: %d/%d = %.1f%% ok; hops mean %.2f max %d (", what, ok, n, 100 * ok / n, hops / n, maxh;
              for (k = 0; k <= maxh; k++) if (h[k]) printf " %d:%d", k, h[k];
              printf " ); requests sent per lookup %.1f; first answer %.0f ms; final notify %.0f ms\n",
                  sent / n, fn ? f / fn : -1, fin / n }'
}

round() {
    local label=$1 src dst k
    list=()
    mapfile -t list < <(alive_list)
    mark_logs
    : >"$work/plan"
    for _ in $(seq "$lookups"); do
        pick; src=$picked
        pick; dst=$picked
        [ "$src" = "$dst" ] && continue
        echo "${ids[dst]}" >>"$work/plan"
        send "$src" "find ${ids[dst]}"
    done
    local planned
    planned=$(wc -l <"$work/plan")
    wait_lines find "$planned" 150 || echo "($label: not every lookup ended)"
    # The truth: the running node closest to the target, that is the target itself.
    new_lines | awk '$1 == "find" { print ($4 == $2 ? 1 : 0), $6, $8, $12, $14 }' | summary "$label FIND_EXACT_NODE"
    new_lines | awk '$1 == "find" && $4 != $2 { print "  missed " $2 " reached " $4 " answered " $10 }' | head -5

    # Keywords stored in this round, then searched for from other nodes.
    mark_logs
    for k in $(seq "$keywords"); do
        pick; src=$picked
        echo "$label-kw$k $src" >>"$work/stored"
        send "$src" "store $label-kw$k $label-chan$k"
    done
    wait_lines store "$keywords" 150 || echo "($label: not every store ended)"
    new_lines | awk '$1 == "store" { s += $4; t += $6; f += $8; n++ }
        END { if (n) printf "%d keyword stores: requests %.1f, stored on %.1f nodes, final notify %.0f ms\n", n, s / n, t / n, f / n }'
    mark_logs
    local searched=0
    while read -r kw owner; do
        pick; src=$picked
        [ "$src" = "$owner" ] && { pick; src=$picked; }
        send "$src" "search $kw"
        searched=$((searched + 1))
    done <"$work/stored"
    wait_lines search "$searched" 150 || echo "($label: not every search ended)"
    new_lines | awk '$1 == "search" { kw = $2; chan = kw; sub(/-kw/, "-chan", chan);
            n = split($10, names, "|"); ok = 0; for (j = 1; j <= n; j++) if (names[j] == chan) ok = 1;
            print ok, 0, $4, $12, $14 }' | summary "$label keyword search" | sed 's/hops mean [^;]*; //'
}

round all-up
victims=$(alive_list | shuf -n $(((count + 3) / 4)))
for v in $victims; do
    kill "${pids[v]}" 2>/dev/null
    alive[v]=0
done
echo "killed $(echo "$victims" | wc -w) of $count nodes"
round after-kill
