#!/usr/bin/env python3
"""What the program's memory does when a player opens, plays and closes.

On a private X server with a window manager and a D-Bus tray host, in a network
namespace of its own, VLC serves a looping test picture (640x480, about 1 Mbit/s)
and the program has published it (the channel listed stopped). The program
starts with its channel manager shown; each cycle hands it the channel's link
(it opens a player, which starts the channel), lets it buffer and play --play
seconds, then
closes the player with Esc (which also stops the channel) and waits --after
seconds. It reports the resident memory (and of it the anonymous part: the
heap and the other private memory, not the libraries' pages) at the start, while
playing, and after each close.

Usage: bench/player_memory.py <path of velmora> [--cycles 2] [--play 50] [--after 30]
                              [--settle 10] [--tray dbus|x]
Figures are those of the build given (a release build for published figures).
Run as root (network namespaces; VLC runs as "nobody").
"""
import argparse
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop import Channel, Desktop, Namespace, open_player, rss_mib, stop_program, wait_line  # noqa: E402


def show(label, pid):
    rss, anon = rss_mib(pid)
    print(f"{label:<28} {rss:7.1f} MiB resident, {anon:7.1f} MiB anonymous", flush=True)
    return rss


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program")
    parser.add_argument("--cycles", type=int, default=2)
    parser.add_argument("--play", type=int, default=50)
    parser.add_argument("--after", type=int, default=30)
    parser.add_argument("--settle", type=int, default=10)
    parser.add_argument("--tray", default="dbus", choices=["dbus", "x"])
    args = parser.parse_args()
    program = os.path.abspath(args.program)
    desktop = Desktop(args.tray)
    namespace = Namespace()
    channel = None
    child = None
    try:
        with tempfile.TemporaryDirectory() as work:
            data = os.path.join(work, "data")
            os.makedirs(data)
            channel = Channel(os.path.dirname(program), data, namespace, work)
            env = dict(desktop.env, VELMORA_DATA_DIR=data, XDG_RUNTIME_DIR=work)
            child = subprocess.Popen(namespace.command([program]), env=env, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL)
            if not wait_line(child, "running", 120):
                sys.exit("the program did not say it runs")
            time.sleep(args.settle)
            show("start", child.pid)
            after = []
            for cycle in range(1, args.cycles + 1):
                player = open_player(desktop, namespace, program, env, child.pid, channel.link)
                if player is None:
                    sys.exit(f"cycle {cycle}: no player showed")
                time.sleep(args.play)
                show(f"cycle {cycle}: playing", child.pid)
                desktop.xdo("windowactivate", "--sync", player, "key", "Escape")
                deadline = time.monotonic() + 30
                while player in desktop.windows(child.pid) and time.monotonic() < deadline:
                    time.sleep(0.5)
                time.sleep(args.after)
                after.append(show(f"cycle {cycle}: {args.after} s after close", child.pid))
            if len(after) > 1:
                verdict = "not higher" if after[-1] <= after[0] + 1 else "HIGHER"
                print(f"last cycle after close {after[-1] - after[0]:+.1f} MiB against the first: {verdict}")
    finally:
        if child:
            stop_program(child)
        if channel:
            channel.stop()
        namespace.stop()
        desktop.stop()


if __name__ == "__main__":
    main()
