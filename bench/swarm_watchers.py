#!/usr/bin/env python3
"""Many watchers on one publisher, as processes of the test node driver.

VLC serves an ffmpeg-made file over MMS over HTTP; the publisher node publishes it;
N watcher nodes (default 20) open the channel by its link and learn the publisher
(and, with --chain, the watcher before them) through the insert-peer-list
request. The run reports:

  start-up      per watcher, from its open command to the first "$D" chunk that its
                local player server sends (a client of our own asks the server again
                until it plays);
  playing       each watcher's player (ffmpeg, packets copied, not decoded) reads
                --play seconds from its local server with no error;
  upload share  the bytes VLC sent (bytes acked on its connections, from `ss`) over
                the bytes that all watchers hold in completed packet groups;
  memory        resident memory of each watcher before the open and at the end;
  CPU           CPU seconds of all nodes per megabit relayed between nodes;
  groups        the groups the watchers took from peers while playing, and the share
                that came from the publisher (the only node on the media server).

The publisher is on the air (holds 30 groups) before the first watcher opens.

Usage: bench/swarm_watchers.py [--build build/asan] [--watchers 20] [--play 30]
                               [--peers tcp|udp|both] [--chain] [--sources N] [--arrival SECONDS]
Run as root (VLC runs as "nobody") or as a user; needs ffmpeg, cvlc and ss.
Only 127.0.0.0/8 is used.
"""
import argparse
import os
import pwd
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

SUBNET = "127.0.9."
WARM_GROUPS = 30
# What the thresholds alone cost a watcher that joins a settled channel: about
# 1 s to bind and fetch the header; a group near the live edge is asked for only
# once it has been offered for 8 s (a new node has no transfer capacity yet); the
# local player server starts at 16 groups in a row (a joining node's window starts
# 15 before the newest group); each peer connection carries one request per
# one-second pass. With every connection there at once that is 11-12 s; the
# connections to one node start 3 s apart, so two of them can ask at 9 s, four at
# 12 s, and the sixteenth group comes at about 15 s.
STARTUP_FLOOR = "12-15"


class Node:
    """One velmora_test_node: commands on stdin, lines on stdout gathered by a thread."""

    def __init__(self, program, folder, address, peers):
        self.address = address
        self.lines = []
        self.cond = threading.Condition()
        self.proc = subprocess.Popen(
            [program, "--data", folder, "--address", address, "--peers", peers],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, bufsize=1)
        threading.Thread(target=self._read, daemon=True).start()
        self.wait_line(lambda l: l == "running", 60)
        self.tcp = self.udp = 0
        self.player = ""
        self.contact = ""
        for line in list(self.lines):
            if line.startswith("peers TCP: "):
                self.tcp = int(line.rsplit(":", 1)[1])
            elif line.startswith("peers UDP: "):
                self.udp = int(line.rsplit(":", 1)[1])
            elif line.startswith("local player server: http://"):
                self.player = line[len("local player server: http://"):]
            elif line.startswith("contact "):
                self.contact = line[len("contact "):]
        self.peers = peers

    def _read(self):
        for line in self.proc.stdout:
            with self.cond:
                self.lines.append(line.rstrip("\n"))
                self.cond.notify_all()
        with self.cond:
            self.lines.append("<end>")
            self.cond.notify_all()

    def wait_line(self, match, timeout, start=0):
        deadline = time.monotonic() + timeout
        with self.cond:
            while True:
                for line in self.lines[start:]:
                    if line == "<end>":
                        raise RuntimeError(f"node {self.address} ended:\n" + "\n".join(self.lines[-20:]))
                    if match(line):
                        return line
                left = deadline - time.monotonic()
                if left <= 0:
                    raise TimeoutError(f"node {self.address}: no such line in {timeout} s:\n" +
                                       "\n".join(self.lines[-20:]))
                self.cond.wait(left)

    def command(self, text, timeout=30):
        with self.cond:
            start = len(self.lines)
        self.proc.stdin.write(text + "\n")
        self.proc.stdin.flush()
        name = text.split()[0]
        end = self.wait_line(lambda l: l == "ok " + name or l.startswith("error " + name + ":"), timeout, start)
        if not end.startswith("ok "):
            raise RuntimeError(f"node {self.address}: {text}: {end}")
        with self.cond:
            return self.lines[start:]

    def add_file(self, text):
        for line in self.command(text):
            m = re.match(r"added (\d+) hash (\S+) local (\d+) link (\S+)", line)
            if m:
                return int(m.group(1)), int(m.group(3)), m.group(4)
        raise RuntimeError("no file added")

    def peer_text(self):
        tcp = 0 if self.peers == "udp" else self.tcp
        udp = 0 if self.peers == "tcp" else self.udp
        return f"{self.address}:{tcp}:{udp}:{self.contact}"

    def rss_kib(self):
        with open(f"/proc/{self.proc.pid}/status") as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        return 0

    def cpu_seconds(self):
        with open(f"/proc/{self.proc.pid}/stat") as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def group_bytes(self, file):
        total = 0
        for line in self.command(f"groups {file}"):
            m = re.match(rf"group {file} -?\d+ \S+ (\d+)", line)
            if m:
                total += int(m.group(1))
        return total

    def peer_totals(self, file):
        """Groups this node served to its peers and took from them, over its peer servents now."""
        served = got = 0
        for line in self.command(f"peerstats {file}"):
            m = re.search(r" got (\d+) served (\d+) ", line)
            if line.startswith(f"peerstats {file} ") and m:
                got += int(m.group(1))
                served += int(m.group(2))
        return served, got

    def stop(self):
        try:
            self.proc.stdin.write("quit\n")
            self.proc.stdin.close()
            self.proc.wait(60)
        except Exception:
            self.proc.kill()


def first_data_chunk(host_port, local_id, deadline):
    """Asks the local player server for the channel until a "$D" chunk comes; its time."""
    host, port = host_port.rsplit(":", 1)
    request = (f"GET /{local_id}.asf HTTP/1.0\r\nAccept: */*\r\nUser-Agent: NSPlayer/4.1.0.3856\r\n"
               f"Host: {host_port}\r\nPragma: xPlayStrm=1\r\nPragma: xClientGUID="
               "{c77e7400-738a-11d2-9add-0020af0a3278}\r\nPragma: stream-switch-count=2\r\n"
               "Pragma: stream-switch-entry=ffff:1:0 ffff:2:0 \r\n\r\n").encode()
    while time.monotonic() < deadline:
        try:
            with socket.create_connection((host, int(port)), timeout=5) as s:
                s.sendall(request)
                data = b""
                while time.monotonic() < deadline:
                    chunk = s.recv(65536)
                    if not chunk:
                        break
                    data += chunk
                    head_end = data.find(b"\r\n\r\n")
                    if head_end >= 0 and b"$D" in data[head_end:]:
                        return time.monotonic()
        except OSError:
            pass
        time.sleep(0.1)  # a script's pacing between attempts, not a synchronisation
    return None


def vlc_upload_bytes(port):
    """Bytes acked on VLC's connections now (ss -tin)."""
    out = subprocess.run(["ss", "-tinH", "state", "established", f"( sport = :{port} )"],
                         capture_output=True, text=True).stdout
    return sum(int(x) for x in re.findall(r"bytes_acked:(\d+)", out))


def start_vlc(media, port, work):
    home = os.path.join(work, "home")
    os.makedirs(home, exist_ok=True)
    os.chmod(work, 0o755)
    os.chmod(media, 0o644)
    cmd = ["cvlc", "--loop", "--sout-keep", media, "--sout",
           f"#std{{access=mmsh,mux=asfh,dst=127.0.0.1:{port}/live}}"]
    env = {"HOME": home, "PATH": "/usr/bin:/bin", "LANG": "C"}
    if os.geteuid() == 0:
        # VLC refuses to run as root.
        nobody = pwd.getpwnam("nobody")
        os.chown(home, nobody.pw_uid, nobody.pw_gid)
        cmd = [shutil.which("runuser"), "-u", "nobody", "--", "env", "-i"] + \
            [f"{k}={v}" for k, v in env.items()] + cmd
        env = None
    return subprocess.Popen(cmd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            start_new_session=True)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build/asan")
    parser.add_argument("--watchers", type=int, default=20)
    parser.add_argument("--play", type=int, default=30)
    parser.add_argument("--peers", default="both", choices=["tcp", "udp", "both"])
    parser.add_argument("--chain", action="store_true", help="also give each watcher the watcher before it")
    parser.add_argument("--sources", type=int, default=0,
                        help="also give each watcher up to this many watchers that opened before it, as a"
                             " source search would")
    parser.add_argument("--arrival", type=float, default=0.0,
                        help="seconds between two watchers' opens (0: the whole audience at once)")
    args = parser.parse_args()
    program = os.path.abspath(os.path.join(args.build, "app", "velmora_test_node"))
    for tool in ("ffmpeg", "cvlc", "ss"):
        if not shutil.which(tool):
            sys.exit(f"{tool} is not installed")

    work = tempfile.mkdtemp(prefix="velmora-swarm-")
    nodes = []
    vlc = None
    try:
        media = os.path.join(work, "input.asf")
        subprocess.run(["ffmpeg", "-y", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25",
                        "-f", "lavfi", "-i", "sine", "-t", str(args.play + 120), "-map", "0:v", "-map", "1:a",
                        "-c:v", "wmv2", "-b:v", "400k", "-g", "25", "-c:a", "wmav2", "-b:a", "64k", "-ac", "2",
                        "-ar", "44100", "-f", "asf", media], check=True)
        vlc_port = free_port()
        vlc = start_vlc(media, vlc_port, work)

        publisher = Node(program, os.path.join(work, "publisher"), SUBNET + "1", args.peers)
        nodes.append(publisher)
        pfile, _, link = publisher.add_file(f"publish mms://127.0.0.1:{vlc_port}/live Bench Publisher")
        publisher.command(f"start {pfile}")
        publisher.wait_line(lambda l: l.startswith(f"file {pfile} header "), 60)
        # The audience arrives at a channel that is on the air: the publisher holds
        # more than the sixteen groups in a row that a joining player starts with.
        publisher.wait_line(lambda l: l.startswith(f"file {pfile} groups ") and int(l.split()[-1]) >= WARM_GROUPS,
                            WARM_GROUPS + 60)

        watchers = []
        for i in range(args.watchers):
            w = Node(program, os.path.join(work, f"watcher{i}"), SUBNET + str(i + 2), args.peers)
            nodes.append(w)
            watchers.append(w)
        rss_before = [w.rss_kib() for w in watchers]

        # Every watcher opens at once, as an audience arriving for a broadcast, or
        # one every --arrival seconds.
        results = [None] * len(watchers)

        def watch(i, w):
            time.sleep(i * args.arrival)  # the audience's arrival, not a synchronisation
            opened = time.monotonic()
            wfile, local_id, _ = w.add_file(f"open {link}")
            w.command(f"start {wfile}")
            w.wait_line(lambda l: l == f"file {wfile} state STATE_RUNNING", 30)
            peers = [publisher.peer_text()]
            earlier = max(args.sources, 1 if args.chain else 0)
            peers += [watchers[j].peer_text() for j in range(max(0, i - earlier), i)]
            w.command(f"peers {wfile} " + " ".join(peers))
            first = first_data_chunk(w.player, local_id, opened + 120)
            results[i] = {"file": wfile, "local": local_id, "startup": None if first is None else first - opened}

        threads = [threading.Thread(target=watch, args=(i, w)) for i, w in enumerate(watchers)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()

        # The shares are taken over the playing time, when every node runs.
        upload_before = vlc_upload_bytes(vlc_port)
        served_before = publisher.peer_totals(pfile)[0]
        got_before = sum(w.peer_totals(r["file"])[1] for w, r in zip(watchers, results))
        received_before = [w.group_bytes(r["file"]) for w, r in zip(watchers, results)]
        cpu_before = sum(n.cpu_seconds() for n in nodes)
        players = []
        for w, r in zip(watchers, results):
            players.append(subprocess.Popen(
                ["ffmpeg", "-nostdin", "-v", "error", "-i", f"mmsh://{w.player}/{r['local']}.asf", "-t",
                 str(args.play), "-c", "copy", "-f", "null", "-"], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                text=True))
        played = []
        for p in players:
            err = p.communicate(timeout=args.play + 90)[1]
            played.append(p.returncode == 0 and err.strip() == "")

        upload = vlc_upload_bytes(vlc_port) - upload_before
        served_by_publisher = publisher.peer_totals(pfile)[0] - served_before
        got_by_watchers = sum(w.peer_totals(r["file"])[1] for w, r in zip(watchers, results)) - got_before
        received = [w.group_bytes(r["file"]) - before for (w, r), before in zip(zip(watchers, results), received_before)]
        held_by_publisher = publisher.group_bytes(pfile)
        rss_after = [w.rss_kib() for w in watchers]
        cpu = sum(n.cpu_seconds() for n in nodes) - cpu_before

        startups = sorted(r["startup"] for r in results if r["startup"] is not None)
        print(f"watchers: {len(watchers)}, peers over {args.peers}{', chained' if args.chain else ''},"
              f" {args.sources} earlier watchers given,"
              f" {'all at once' if not args.arrival else f'one every {args.arrival:g} s'}")
        print(f"playing without error: {sum(played)} of {len(watchers)}")
        if startups:
            print(f"start-up (open to first $D): min {startups[0]:.2f} s, median {startups[len(startups) // 2]:.2f} s,"
                  f" max {startups[-1]:.2f} s ({len(startups)} of {len(watchers)} got data); floor about"
                  f" {STARTUP_FLOOR} s")
        total_received = sum(received)
        print(f"while playing: media server upload {upload} bytes; watchers completed {total_received} bytes of"
              f" groups (the publisher holds {held_by_publisher})")
        if total_received:
            print(f"upload share: {100.0 * upload / total_received:.1f} % of what the watchers received")
            print(f"CPU while playing: {cpu:.1f} s for all nodes, {cpu / (total_received * 8 / 1e6):.3f} s per"
                  " relayed Mbit")
        if got_by_watchers:
            print(f"groups the watchers took from peers: {got_by_watchers}, of them from the publisher (the only"
                  f" node on the media server): {served_by_publisher} ({100.0 * served_by_publisher / got_by_watchers:.1f} %)")
        grown = [after - before for before, after in zip(rss_before, rss_after)]
        print(f"memory per channel (watcher RSS growth): median {sorted(grown)[len(grown) // 2]} KiB,"
              f" max {max(grown)} KiB; RSS at the end median {sorted(rss_after)[len(rss_after) // 2]} KiB")
        return 0 if all(played) else 1
    finally:
        for n in nodes:
            n.stop()
        if vlc:
            os.killpg(vlc.pid, 9)
            vlc.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
