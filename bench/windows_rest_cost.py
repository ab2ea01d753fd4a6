#!/usr/bin/env python3
"""What the program costs at rest, with and without its windows.

On a private X server with a window manager (openbox) and a tray host (by
default a D-Bus one: a private session bus with a StatusNotifierItem watcher;
--tray x: trayer, the XEmbed tray), in a network namespace of its own (only the
loopback: no Kad peer), the program runs these ways:

  headless  without a display (the node without windows);
  shown     its channel manager shown, no channel playing;
  closed    the channel manager shown, then closed to the tray (the window
            manager's Alt+F4);
  tray      started in the background (the channel manager never made, only
            the tray icon);
  stopped   a channel running (VLC serves it in the namespace; the program
            published it) and its player stopped with the user's Stop (Space);
  minimised the same, the stopped player then minimised (the window manager's
            iconify): what the stopped player's window costs is the difference;
  playing   a channel running and its player left playing: what showing the
            pictures costs (not at rest; for comparison with the ways above).

After a settling span it reports, over --seconds, the process's CPU in CPU-ms
per second and the threads that woke (context switches over the span, the
busiest first).

Usage: bench/windows_rest_cost.py <path of velmora> [--seconds 60] [--settle 10]
                                  [--top 8] [--ways headless,shown,closed,tray,stopped,minimised,playing]
                                  [--tray dbus|x] [--buffer 45]
Figures are those of the build given (a release build for published figures);
the test node beside the program publishes the channel. Run as root (network
namespaces; VLC runs as "nobody").
"""
import argparse
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop import Channel, Desktop, Namespace, open_player, stop_program, wait_line  # noqa: E402
from process_cost import measure  # noqa: E402


def close_windows(desktop, pid):
    """The user closes the program's shown windows with the window manager's Alt+F4;
    true when one closed (the channel manager)."""
    found = desktop.windows(pid)
    for window in found:
        desktop.xdo("windowactivate", "--sync", window, "key", "alt+F4")
    time.sleep(1)
    left = desktop.windows(pid)
    # The tray icon's window stays, and the first close's balloon may show.
    closed = [window for window in found if window not in left]
    if not closed:
        print(f"closing the windows: shown {found}, left {left}", file=sys.stderr)
    return bool(closed)


def play_and_stop(desktop, namespace, program, env, pid, link, args, stop=True):
    """The link handed to the running program opens its player; once it has played
    a while, the user's Stop (Space in the player) unless `stop` is false. The
    player's window; None when no player showed."""
    player = open_player(desktop, namespace, program, env, pid, link)
    if player is None:
        print("player: no player showed", file=sys.stderr)
        return None
    time.sleep(args.buffer)  # it connects, buffers and plays
    if stop:
        desktop.xdo("windowactivate", "--sync", player, "key", "space")
    return player


def one_way(program, way, desktop, namespace, args):
    with tempfile.TemporaryDirectory() as work:
        data = os.path.join(work, "data")
        os.makedirs(data)
        playing = way in ("stopped", "minimised", "playing")
        channel = Channel(os.path.dirname(program), data, namespace, work) if playing else None
        env = dict(desktop.env, VELMORA_DATA_DIR=data, XDG_RUNTIME_DIR=work)
        if way == "headless":
            env.pop("DISPLAY", None)
        command = namespace.command([program] + (["/Background"] if way == "tray" else []))
        child = subprocess.Popen(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        try:
            if not wait_line(child, "running", 120):
                print(f"{way}: the program did not say it runs", file=sys.stderr)
                return None
            time.sleep(args.settle)
            if way == "closed":
                if not close_windows(desktop, child.pid):
                    return None
                time.sleep(args.settle)
            if playing:
                player = play_and_stop(desktop, namespace, program, env, child.pid, channel.link, args,
                                       stop=way != "playing")
                if player is None:
                    return None
                if way == "minimised":
                    desktop.xdo("windowminimize", "--sync", player)
                time.sleep(args.settle)
            cpu, _, woke = measure(child.pid, args.seconds)
        finally:
            stop_program(child)
            if channel:
                channel.stop()
        return cpu, woke


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program")
    parser.add_argument("--seconds", type=int, default=60)
    parser.add_argument("--settle", type=int, default=10)
    parser.add_argument("--top", type=int, default=8)
    parser.add_argument("--buffer", type=int, default=45, help="seconds a player buffers and plays before its Stop")
    parser.add_argument("--ways", default="headless,shown,closed,tray,stopped")
    parser.add_argument("--tray", default="dbus", choices=["dbus", "x"])
    args = parser.parse_args()
    program = os.path.abspath(args.program)
    desktop = Desktop(args.tray)
    namespace = Namespace()
    try:
        for way in args.ways.split(","):
            result = one_way(program, way, desktop, namespace, args)
            if result is None:
                print(f"{way}: not measured")
                continue
            cpu, woke = result
            print(f"{way}: {cpu:.1f} CPU-ms/s over {args.seconds} s; wake-ups per second by thread:")
            for thread, count in woke.most_common(args.top):
                print(f"    {thread}: {count / args.seconds:.1f}")
    finally:
        namespace.stop()
        desktop.stop()


if __name__ == "__main__":
    main()
