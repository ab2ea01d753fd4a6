#!/usr/bin/env python3
"""The local player server against nginx: the same bytes at the same rate to the
same curl clients.

One test node publishes a channel that VLC serves over MMS over HTTP (an
ffmpeg-made file, looped); its local player server serves it to curl clients
that ask as a Windows Media player does. nginx serves the bytes one of those
clients received (a file; twice over, so that it never runs short) to the same
number of curl clients, each paced with limit_rate at the mean rate the node's
clients got. The rounds interleave (node, nginx, node, nginx, ...) and each side
reports the median of its rounds:

  whole   the server's CPU (all its processes) over the round, in CPU-ms per
          delivered Mbit;
  net     the node's figure less what it costs while it holds the playing
          channel without players (measured just before each of its rounds);
          nginx costs nothing idle, its net is its whole;
  first   the clients' median time to their first byte.

Usage: bench/player_server_vs_nginx.py [--build build/rel] [--players 10,200]
                                       [--rounds 3] [--seconds 30] [--idle 10]
                                       [--subnet 127.0.64.]
Figures are those of a release build. Needs ffmpeg, cvlc, curl and nginx
(apt-get install nginx-light). Only 127.0.0.0/8 is used.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from swarm_watchers import Node, free_port, start_vlc  # noqa: E402

CLOCK_TICK = os.sysconf("SC_CLK_TCK")
STREAM_SECONDS = 60


def cpu_of(pids):
    total = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/stat") as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])
        except OSError:
            pass
    return total / CLOCK_TICK


def children_of(pid):
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as stat:
                    if int(stat.read().rsplit(")", 1)[1].split()[1]) == pid:
                        found.append(int(entry))
            except OSError:
                pass
    return found


def player_command(url, seconds, output="/dev/null"):
    """curl asking for the stream as a Windows Media player does (header and stream
    in one request); prints bytes received and seconds to the first byte."""
    return ["curl", "-s", "-o", output, "--max-time", str(seconds), "-w", "%{size_download} %{time_starttransfer}\n",
            "-H", "User-Agent: NSPlayer/12.0.7601.17514",
            "-H", f"Pragma: xClientGUID={{{uuid.uuid4()}}}",
            "-H", "Pragma: no-cache,rate=1.000000,stream-time=0,stream-offset=4294967295:4294967295,"
                  "request-context=2,max-duration=0",
            "-H", "Pragma: xPlayStrm=1",
            "-H", "Pragma: stream-switch-count=2",
            "-H", "Pragma: stream-switch-entry=ffff:1:0 ffff:2:0",
            url]


def run_players(url, count, seconds, capture=None):
    """`count` clients at once for `seconds`: (bytes received in all, first-byte times)."""
    procs = []
    for index in range(count):
        output = capture if capture and index == 0 else "/dev/null"
        procs.append(subprocess.Popen(player_command(url, seconds, output), stdout=subprocess.PIPE,
                                      stderr=subprocess.DEVNULL, text=True))
    total = 0
    firsts = []
    for proc in procs:
        out, _ = proc.communicate(seconds + 30)
        parts = out.split()
        if len(parts) == 2:
            total += int(parts[0])
            if int(parts[0]) > 0:
                firsts.append(float(parts[1]))
    return total, firsts


def node_round(node, url, count, seconds, idle_seconds, capture=None):
    """The node's CPU with its channel and no players over `idle_seconds`, then over a
    round of players: (whole CPU-ms/Mbit, net CPU-ms/Mbit, idle CPU-ms/s, Mbit, first byte)."""
    before = node.cpu_seconds()
    time.sleep(idle_seconds)  # the idle span measured, not a synchronisation
    idle_rate = (node.cpu_seconds() - before) / idle_seconds
    before = node.cpu_seconds()
    started = time.monotonic()
    received, firsts = run_players(url, count, seconds, capture)
    elapsed = time.monotonic() - started
    cpu = node.cpu_seconds() - before
    mbit = received * 8 / 1e6
    return (cpu * 1000 / mbit, (cpu - idle_rate * elapsed) * 1000 / mbit, idle_rate * 1000, mbit,
            statistics.median(firsts) if firsts else float("nan"), received / count / seconds)


def start_nginx(work, root, rate, port):
    conf = os.path.join(work, "nginx.conf")
    with open(conf, "w") as out:
        out.write(f"""daemon off;
worker_processes 1;
pid {work}/nginx.pid;
error_log {work}/nginx-error.log;
events {{ worker_connections 4096; }}
http {{
    access_log off;
    sendfile on;
    tcp_nopush on;
    client_body_temp_path {work}/nginx-body;
    proxy_temp_path {work}/nginx-proxy;
    fastcgi_temp_path {work}/nginx-fastcgi;
    uwsgi_temp_path {work}/nginx-uwsgi;
    scgi_temp_path {work}/nginx-scgi;
    server {{
        listen 127.0.0.1:{port} backlog=511;
        root {root};
        limit_rate {int(rate)};
        default_type application/octet-stream;
    }}
}}
""")
    proc = subprocess.Popen(["nginx", "-c", conf, "-p", work], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 10
    while not children_of(proc.pid):
        if time.monotonic() > deadline or proc.poll() is not None:
            raise RuntimeError("nginx did not start")
        time.sleep(0.05)  # polling for the worker process, bounded
    return proc


def nginx_round(nginx, url, count, seconds):
    pids = [nginx.pid] + children_of(nginx.pid)
    before = cpu_of(pids)
    received, firsts = run_players(url, count, seconds)
    cpu = cpu_of(pids) - before
    mbit = received * 8 / 1e6
    return (cpu * 1000 / mbit, cpu * 1000 / mbit, 0.0, mbit, statistics.median(firsts) if firsts else float("nan"),
            received / count / seconds)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build/rel")
    parser.add_argument("--players", default="10,200", help="numbers of clients, comma-separated")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--seconds", type=int, default=30, help="seconds each client plays")
    parser.add_argument("--idle", type=float, default=10.0, help="seconds of the node's idle span before its rounds")
    parser.add_argument("--subnet", default="127.0.64.")
    args = parser.parse_args()
    for tool in ("ffmpeg", "cvlc", "curl", "nginx"):
        if not shutil.which(tool):
            sys.exit(f"{tool} is not installed")
    program = os.path.abspath(os.path.join(args.build, "app", "velmora_test_node"))
    work = tempfile.mkdtemp(prefix="velmora-serving-")
    vlc = node = nginx = None
    try:
        media = os.path.join(work, "input.asf")
        subprocess.run(["ffmpeg", "-y", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25",
                        "-f", "lavfi", "-i", "sine", "-t", str(STREAM_SECONDS), "-map", "0:v", "-map", "1:a",
                        "-c:v", "wmv2", "-b:v", "400k", "-c:a", "wmav2", "-b:a", "64k", "-ac", "2",
                        "-ar", "44100", "-f", "asf", media], check=True)
        vlc_port = free_port()
        vlc = start_vlc(media, vlc_port, work)
        node = Node(program, os.path.join(work, "node"), args.subnet + "2", "tcp")
        number, local, _ = node.add_file(f"publish mms://127.0.0.1:{vlc_port}/live ServingBench bench.example")
        node.command(f"start {number}")
        node.wait_line(lambda l: l.startswith(f"file {number} header "), 60)
        # Players meet a full window, as they would a channel on the air.
        node.wait_line(lambda l: l.startswith(f"file {number} groups ") and int(l.split()[-1]) >= 30, 90)
        node_url = f"http://{node.player}/{local}.asf"
        threads = len(os.listdir(f"/proc/{node.proc.pid}/task"))
        print(f"node: {threads} threads; stream {os.path.getsize(media) * 8 / STREAM_SECONDS / 1e6:.3f} Mbit/s")

        root = os.path.join(work, "www")
        os.makedirs(root)
        capture = os.path.join(work, "capture.bin")
        for count in [int(c) for c in args.players.split(",")]:
            results = {"node": [], "nginx": []}
            for round_index in range(args.rounds):
                first = round_index == 0
                results["node"].append(node_round(node, node_url, count, args.seconds, args.idle,
                                                  capture if first else None))
                if first:
                    # The bytes a player got, twice over, paced at the node's mean rate.
                    with open(capture, "rb") as got:
                        data = got.read()
                    with open(os.path.join(root, "stream.asf"), "wb") as out:
                        out.write(data + data)
                    rate = results["node"][0][5]
                    nginx_port = free_port()
                    nginx = start_nginx(work, root, rate, nginx_port)
                    nginx_url = f"http://127.0.0.1:{nginx_port}/stream.asf"
                results["nginx"].append(nginx_round(nginx, nginx_url, count, args.seconds))
                for side in ("node", "nginx"):
                    whole, net, idle, mbit, firstbyte, per = results[side][-1]
                    print(f"  {count} players, round {round_index + 1}, {side}: {whole:.3f} whole, {net:.3f} net"
                          f" CPU-ms/Mbit, idle {idle:.2f} CPU-ms/s, {mbit:.1f} Mbit,"
                          f" {per * 8 / 1e6:.3f} Mbit/s a player, first byte {firstbyte * 1000:.1f} ms", flush=True)
            nginx.terminate()
            nginx.wait(10)
            nginx = None
            med = {side: [statistics.median(r[i] for r in results[side]) for i in range(6)] for side in results}
            print(f"{count} players: node {med['node'][0]:.3f} whole, {med['node'][1]:.3f} net"
                  f" (idle {med['node'][2]:.2f} CPU-ms/s); nginx {med['nginx'][0]:.3f} CPU-ms per delivered Mbit;"
                  f" ratio {med['node'][0] / med['nginx'][0]:.2f}x whole, {med['node'][1] / med['nginx'][0]:.2f}x net;"
                  f" first byte {med['node'][4] * 1000:.1f} ms against {med['nginx'][4] * 1000:.1f} ms", flush=True)
    finally:
        if nginx:
            nginx.terminate()
            nginx.wait(10)
        if node:
            node.stop()
        if vlc:
            os.killpg(vlc.pid, 15)
            vlc.wait(10)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
