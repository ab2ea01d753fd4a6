#!/usr/bin/env python3
"""What the program costs at rest, with and without its windows.

On a private X server with a window manager (openbox) and a tray host (trayer),
in a network namespace of its own (no network: no channel, no Kad peer), the
program runs four ways: without a display (the headless node), with its channel
manager shown, with the channel manager shown and then closed to the tray (the
window manager's Alt+F4), and started in the background (the channel manager
never made, only the tray icon). After a settling span it reports, over --seconds, the process's
CPU in CPU-ms per second and the threads that woke (context switches over the
span, the busiest first).

Usage: bench/windows_rest_cost.py <path of velmora> [--seconds 60] [--settle 10]
                                  [--top 8] [--ways headless,shown,closed,tray]
Figures are those of the build given (a release build for published figures).
"""
import argparse
import os
import select
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from process_cost import measure  # noqa: E402


def start_display():
    read_fd, write_fd = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                            pass_fds=(write_fd,), stderr=subprocess.DEVNULL)
    os.close(write_fd)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(read_fd, 16)
        if not chunk:
            sys.exit("Xvfb did not start")
        number += chunk
    display = ":" + number.decode().strip()
    env = dict(os.environ, DISPLAY=display)
    helpers = [subprocess.Popen(program, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
               for program in (["openbox"], ["trayer", "--expand", "false"])]
    time.sleep(1)  # the window manager and the tray host take their selections
    return [xvfb] + helpers, display


def wait_running(child, limit):
    deadline = time.monotonic() + limit
    buffer = b""
    while time.monotonic() < deadline:
        ready, _, _ = select.select([child.stdout], [], [], 1)
        if not ready:
            continue
        chunk = os.read(child.stdout.fileno(), 4096)
        if not chunk:
            return False
        buffer += chunk
        if b"\nrunning\n" in b"\n" + buffer:
            return True
    return False


def close_windows(pid, display):
    """The user closes the program's shown windows with the window manager's Alt+F4;
    true when one closed (the channel manager)."""
    env = dict(os.environ, DISPLAY=display)
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)], env=env,
                           capture_output=True, text=True).stdout.split()
    for window in found:
        subprocess.run(["xdotool", "windowactivate", "--sync", window, "key", "alt+F4"], env=env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(1)
    left = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)], env=env,
                          capture_output=True, text=True).stdout.split()
    # The tray icon's window stays, and the first close's balloon may show.
    closed = [window for window in found if window not in left]
    if not closed:
        print(f"closing the windows: shown {found}, left {left}", file=sys.stderr)
    return bool(closed)


def one_way(program, way, display, args):
    with tempfile.TemporaryDirectory() as data:
        env = dict(os.environ, VELMORA_DATA_DIR=data, QT_QPA_PLATFORM="xcb")
        env.pop("WAYLAND_DISPLAY", None)
        if way == "headless":
            env.pop("DISPLAY", None)
        else:
            env["DISPLAY"] = display
        command = ["unshare", "-n", "sh", "-c", 'ip link set lo up && exec "$@"', "sh", program]
        if way == "tray":
            command.append("/Background")
        child = subprocess.Popen(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        try:
            if not wait_running(child, 120):
                print(f"{way}: the program did not say it runs", file=sys.stderr)
                return None
            time.sleep(args.settle)
            if way == "closed" and not close_windows(child.pid, display):
                return None
            if way == "closed":
                time.sleep(args.settle)
            cpu, _, woke = measure(child.pid, args.seconds)
        finally:
            child.terminate()
            try:
                child.wait(60)
            except subprocess.TimeoutExpired:
                child.kill()
        return cpu, woke


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program")
    parser.add_argument("--seconds", type=int, default=60)
    parser.add_argument("--settle", type=int, default=10)
    parser.add_argument("--top", type=int, default=8)
    parser.add_argument("--ways", default="headless,shown,closed,tray")
    args = parser.parse_args()
    program = os.path.abspath(args.program)
    helpers, display = start_display()
    try:
        for way in args.ways.split(","):
            result = one_way(program, way, display, args)
            if result is None:
                print(f"{way}: not measured")
                continue
            cpu, woke = result
            print(f"{way}: {cpu:.1f} CPU-ms/s over {args.seconds} s; wake-ups per second by thread:")
            for thread, count in woke.most_common(args.top):
                print(f"    {thread}: {count / args.seconds:.1f}")
    finally:
        for helper in reversed(helpers):
            helper.terminate()


main()
