#!/usr/bin/env python3
"""What a node costs while it holds a channel and nothing moves.

A test node publishes a channel whose media server never answers (its address
refuses connections) and starts it; after a settling span, over --seconds it
reports the node's CPU in CPU-ms per second, its threads, and the threads that
woke up (context switches over the span, by thread, the busiest first).
The same for a node without a channel, for comparison.

By default the node's only boot host never answers, as on a machine that has not
found the network yet; with --boot a second node runs as its boot host, so that
the measured node is in a (two-node) Kad network, as in a real one.

Usage: bench/node_idle_cost.py [--build build/rel] [--seconds 30] [--settle 10]
                               [--boot] [--subnet 127.0.65.] [--top 12]
Figures are those of a release build.
"""
import argparse
import os
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from process_cost import measure  # noqa: E402
from swarm_watchers import Node  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build/rel")
    parser.add_argument("--seconds", type=float, default=30.0)
    parser.add_argument("--settle", type=float, default=10.0)
    parser.add_argument("--subnet", default="127.0.65.")
    parser.add_argument("--top", type=int, default=12, help="threads listed")
    parser.add_argument("--boot", action="store_true", help="a live boot node instead of one that never answers")
    args = parser.parse_args()
    program = os.path.abspath(os.path.join(args.build, "app", "velmora_test_node"))
    work = tempfile.mkdtemp(prefix="velmora-idle-")
    boot = None
    try:
        extra = ()
        if args.boot:
            boot = Node(program, os.path.join(work, "boot"), args.subnet + "1", "both")
            extra = ("--kad-boot", f"udp://{args.subnet}1:{boot.udp}")
        for index, channel in enumerate((False, True)):
            address = args.subnet + str(10 + index)
            node = Node(program, os.path.join(work, f"node{index}"), address, "both", extra)
            try:
                if args.boot:
                    node.wait_kad()
                if channel:
                    number, _, _ = node.add_file(f"publish mms://{address}:1/live Idle Channel")
                    node.command(f"start {number}")
                time.sleep(args.settle)  # let the start settle before the measured span
                rate, threads, woke = measure(node.proc.pid, args.seconds)
                total = sum(woke.values())
                label = "with an idle channel" if channel else "without a channel"
                print(f"node {label}: {rate:.2f} CPU-ms/s, {threads} threads, {total / args.seconds:.0f} wake-ups/s")
                for name, count in woke.most_common(args.top):
                    if count:
                        print(f"    {name:<24} {count / args.seconds:8.1f}/s")
            finally:
                node.stop()
    finally:
        if boot:
            boot.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
