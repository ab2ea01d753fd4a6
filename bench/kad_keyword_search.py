#!/usr/bin/env python3
"""Kad keyword searches of a crowd that joins at once, without media.

A boot node, a publisher and --nodes searchers run as processes of the test node
driver (velmora_test_node), each on its own 127.0.x.y address. The publisher
publishes a channel whose media server never answers (what Kad stores does not
depend on it), registered and settled so that its keywords are stored at once;
the boot node then searches the keyword until it finds the channel, so the
network holds it before the crowd comes. The searchers know only the boot node
and arrive within --arrival seconds; each waits for Kad to connect, searches the
keyword until the channel is found (a new search when one ends without it, as a
user would start it again) and, with --open, opens the channel and waits for the
first peer its Kad source search offers. The run reports, over the searchers:

  join          start of the node to a connected Kad network;
  search        first search to the channel found (median, p90, max), the searches
                it took, and the searchers that did not find it within --timeout;
  open          (--open) open to the first peer list.

Usage: bench/kad_keyword_search.py [--build build/rel] [--nodes 50] [--arrival 20]
                                   [--timeout 120] [--open] [--subnet 127.0.77.]
                                   [--logs FOLDER]
Runs the nodes at low priority; only 127.0.0.0/8 is used.
"""
import argparse
import os
import random
import shutil
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from swarm_watchers import Node, describe  # noqa: E402

WORD, OWNER = "KadBenchChannel", "kad.example"


def search_until_found(node, channel_id, timeout):
    """(seconds to the channel found or None, searches started)."""
    started = time.monotonic()
    deadline = started + timeout
    searches = 0
    while time.monotonic() < deadline:
        with node.cond:
            start = len(node.lines)
        cookie = None
        for line in node.command(f"search {WORD}"):
            if line.startswith("searching "):
                cookie = line.split()[1]
        searches += 1

        def found_or_done(line):
            parts = line.split()
            return line == f"search {cookie} done" or (
                len(parts) >= 5 and parts[:2] == ["found", cookie] and parts[2] == channel_id)
        try:
            line = node.wait_line(found_or_done, max(1.0, deadline - time.monotonic()), start)
        except TimeoutError:
            break
        if line.startswith("found "):
            return time.monotonic() - started, searches
    return None, searches


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build/rel" if os.path.isdir("build/rel") else "build/asan")
    parser.add_argument("--nodes", type=int, default=50, help="searchers")
    parser.add_argument("--arrival", type=float, default=20.0, help="seconds over which the searchers arrive")
    parser.add_argument("--timeout", type=float, default=120.0, help="seconds a searcher searches before it fails")
    parser.add_argument("--open", action="store_true", help="also open the channel found and wait for a peer list")
    parser.add_argument("--subnet", default="127.0.77.", help="the loopback /24 the nodes take addresses in")
    parser.add_argument("--logs", default="", help="write each node's output lines into this folder")
    args = parser.parse_args()
    if args.nodes + 2 > 254:
        sys.exit("at most 252 searchers fit a /24")
    program = os.path.abspath(os.path.join(args.build, "app", "velmora_test_node"))
    if not os.access(program, os.X_OK):
        sys.exit(f"no {program}: build the velmora_test_node target first")

    work = tempfile.mkdtemp(prefix="velmora-kadsearch-")
    nodes = []
    records = [{} for _ in range(args.nodes)]
    try:
        boot = Node(program, os.path.join(work, "boot"), args.subnet + "1", "udp")
        nodes.append(boot)
        kad_boot = ("--kad-boot", f"udp://{args.subnet}1:{boot.udp}")
        publisher = Node(program, os.path.join(work, "publisher"), args.subnet + "2", "udp", kad_boot)
        nodes.append(publisher)
        publisher.wait_kad()
        number, _, _ = publisher.add_file(f"publish mmsh://{args.subnet}2:1/live {WORD} {OWNER}")
        channel_id = next(l.split()[3] for l in publisher.lines if l.startswith(f"added {number} hash "))
        publisher.command(f"start {number}")
        publisher.wait_line(lambda l: l == f"file {number} state STATE_RUNNING", 60)
        publisher.command(f"register {number} 4")
        publisher.command(f"running-for {number} 300")
        boot.wait_kad()
        stored, _ = search_until_found(boot, channel_id, 120)
        if stored is None:
            sys.exit("the keyword did not reach the network")
        print(f"{args.nodes} searchers on {args.subnet}x, arriving within {args.arrival:g} s")

        lock = threading.Lock()

        def searcher(i, delay):
            time.sleep(delay)  # the crowd's arrival, not a synchronisation
            record = records[i]
            try:
                began = time.monotonic()
                node = Node(program, os.path.join(work, f"n{i}"), args.subnet + str(3 + i), "udp", kad_boot)
                with lock:
                    nodes.append(node)
                node.wait_kad(120)
                record["join"] = time.monotonic() - began
                record["search"], record["searches"] = search_until_found(node, channel_id, args.timeout)
                if args.open and record["search"] is not None:
                    opened = time.monotonic()
                    file, _, _ = node.add_file(f"open {channel_id} {WORD} {OWNER}")
                    node.command(f"start {file}")
                    node.wait_line(lambda l: l.startswith(f"file {file} peer list "), args.timeout)
                    record["open"] = time.monotonic() - opened
            except Exception as error:  # a searcher that failed is reported, the run goes on
                record["error"] = str(error).splitlines()[0]

        rng = random.Random(1)
        threads = [threading.Thread(target=searcher, args=(i, rng.uniform(0, args.arrival)))
                   for i in range(args.nodes)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()

        print(describe("join (start to Kad connected)", [r.get("join") for r in records]))
        print(describe("keyword search until found", [r.get("search") for r in records]))
        counts = [r["searches"] for r in records if "searches" in r]
        if counts:
            print(f"searches per searcher: max {max(counts)}, more than one: {sum(1 for c in counts if c > 1)}")
        print(f"not found within {args.timeout:g} s: {sum(1 for r in records if 'searches' in r and r['search'] is None)}")
        if args.open:
            print(describe("open to the first peer list", [r.get("open") for r in records]))
        errors = [r["error"] for r in records if "error" in r]
        for error in errors:
            print("error:", error)
    finally:
        for node in nodes:
            node.stop()
        if args.logs:
            os.makedirs(args.logs, exist_ok=True)
            for node in nodes:
                with open(os.path.join(args.logs, node.address + ".log"), "w") as out:
                    for when, line in zip(node.times, node.lines):
                        out.write(f"{when:9.2f} {line}\n")
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
