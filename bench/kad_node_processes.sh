# Shared by the Kad scripts that start kad_test_node processes: sourced after `build`
# is set. Checks the node program, makes the work folder, and on exit kills every
# process whose pid was added to `pids` and removes the folder. `port` is the UDP port
# every node listens on (each on its own 127.0.x.y address).
node="$build/kad/kad_test_node"
[ -x "$node" ] || { echo "no $node: build the kad_test_node target first" >&2; exit 2; }
work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
    wait 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
port=$((20000 + RANDOM % 20000))
