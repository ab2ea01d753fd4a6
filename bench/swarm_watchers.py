#!/usr/bin/env python3
"""A swarm as users meet it, with node processes of the test node driver.

A boot node, a publisher and the watchers each run as a process on its own
127.0.x.y address. VLC serves an ffmpeg-made file over MMS over HTTP and loops
it (--loop --sout-keep: a new header every --loop seconds); the publisher
publishes it, registered and settled so that its keywords are stored in Kad at
once. Watchers know only the boot node: each finds the channel by a keyword
search, opens it and plays it with a player (ffmpeg, packets copied, not
decoded) on its local player server, started again whenever the server lets it
go (it does at each stream switch). The first wave (--watchers) arrives within
--arrival seconds; then every --churn-every seconds --churn of the watchers quit
and as many new ones join, until --duration seconds have passed since the first
wave arrived. The run reports:

  start-up      open to the first video frame at the player, first wave and joiners
                (median, p90), and the keyword search before it;
  continuity    per watcher, media seconds played (distinct seconds of the frames'
                own times) over the wall seconds from its start-up to its end;
                stalls (no frame for more than a second), each put down to a loop
                of the media server or a churn round when it began within 10 s
                after one;
  sources       watchers holding a media-server connection (sampled every 5 s),
                and the media server's bytes over the bytes of one stream for
                every watcher (the source share);
  CPU, memory   CPU seconds of all nodes per megabit played by the watchers, an
                idle channel's CPU (--idle), resident memory per node.

Usage: bench/swarm_watchers.py [--build build/rel] [--watchers 50] [--arrival 20]
                               [--loop 60] [--churn 0.25] [--churn-every 60]
                               [--duration 360] [--hidden] [--peers tcp|udp|both]
                               [--idle SECONDS] [--logs FOLDER] [--subnet 127.0.63.] [--trace]
Figures for CPU and memory are those of a release build (cmake -B build/rel
-DCMAKE_BUILD_TYPE=Release ...); the nodes run at low priority. Run as root (VLC
runs as "nobody") or as a user; needs ffmpeg, cvlc and ss. Only 127.0.0.0/8 is used.
"""
import argparse
import os
import pwd
import random
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

import process_cost

SUBNET = "127.0.63."
WARM_GROUPS = 30


class Node:
    """One velmora_test_node: commands on stdin, lines on stdout gathered by a thread."""

    def __init__(self, program, folder, address, peers, extra=()):
        self.address = address
        self.lines = []
        self.times = []  # when each line came (time.monotonic)
        self.cond = threading.Condition()
        # Low priority: the machine is shared.
        self.proc = subprocess.Popen(
            ["nice", "-n", "10", program, "--data", folder, "--address", address, "--peers", peers, *extra],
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
                self.times.append(time.monotonic())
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
        return process_cost.cpu_seconds(self.proc.pid)

    def wait_kad(self, timeout=60):
        """Until the node reports a connected Kad network (state 2 to 11)."""
        def connected(line):
            return line.startswith("kad state ") and 2 <= int(line.split()[-1]) <= 11
        self.wait_line(connected, timeout)

    def find_channel(self, word, channel_id, timeout=120):
        """Searches Kad for `word` until the channel is found; (name, owner) as found. As a
        user does, the channel is taken as soon as it shows, before the search ends."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            cookie = None
            with self.cond:
                start = len(self.lines)
            for line in self.command(f"search {word}"):
                if line.startswith("searching "):
                    cookie = line.split()[1]

            def found_or_done(line):
                parts = line.split()
                return line == f"search {cookie} done" or (
                    len(parts) >= 5 and parts[:2] == ["found", cookie] and parts[2] == channel_id)
            line = self.wait_line(found_or_done, 60, start)
            if line.startswith("found "):
                return line.split()[3], line.split()[4]
            time.sleep(2)  # a user's pause before searching again, not a synchronisation
        raise TimeoutError(f"node {self.address}: channel not found through Kad")

    def media_servers(self, file):
        """(now, most ever): the media-server servents that the node's file reported."""
        now = most = 0
        prefix = f"file {file} servents servers "
        with self.cond:
            for line in self.lines:
                if line.startswith(prefix):
                    now = int(line[len(prefix):].split()[0])
                    most = max(most, now)
        return now, most

    def announcements(self, file):
        """The source announcements the node's file knows now (its last "sources" line)."""
        now = 0
        prefix = f"file {file} sources "
        with self.cond:
            for line in self.lines:
                if line.startswith(prefix):
                    now = int(line[len(prefix):])
        return now

    def stop(self):
        try:
            self.proc.stdin.write("quit\n")
            self.proc.stdin.close()
            self.proc.wait(60)
        except Exception:
            self.proc.kill()


class Player:
    """ffmpeg on a watcher's local player server, started again whenever it ends; the
    moment each video frame came and its own media time."""

    def __init__(self, url):
        self.url = url
        self.frames = []  # (time.monotonic(), media seconds)
        self.runs = 0
        self.lock = threading.Lock()
        self.stopping = threading.Event()
        self.proc = None
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while not self.stopping.is_set():
            proc = subprocess.Popen(
                ["ffmpeg", "-nostdin", "-v", "error", "-i", self.url, "-map", "0:v", "-c", "copy", "-copyts",
                 "-f", "framemd5", "-"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
            with self.lock:
                self.proc = proc
            if self.stopping.is_set():
                proc.kill()
            base = 1.0 / 1000
            got = 0
            for line in proc.stdout:
                if line.startswith("#tb 0: "):
                    num, den = line[7:].strip().split("/")
                    base = int(num) / int(den)
                elif line.startswith("0,"):
                    fields = line.split(",")
                    with self.lock:
                        self.frames.append((time.monotonic(), int(fields[1]) * base))
                    got += 1
            proc.wait()
            with self.lock:
                self.runs += 1
            if not got:
                self.stopping.wait(1)  # a run without a frame: the next one is paced

    def stop(self):
        self.stopping.set()
        with self.lock:
            if self.proc and self.proc.poll() is None:
                self.proc.terminate()
        self.thread.join(15)

    def first_frame(self):
        with self.lock:
            return self.frames[0][0] if self.frames else None

    def summary(self, end):
        """How a player that plays at the media's pace would have fared up to `end`:
        (start-up moment, wall seconds, media seconds played, [(stall start, length)]).
        Each media second (by the frames' own times, which go on across the media
        server's loops) fills the buffer by a second when its first frame comes;
        playing empties it at one second a second; a stall is a time the buffer was
        empty, counted when it lasted more than a second."""
        with self.lock:
            frames = [f for f in self.frames if f[0] <= end]
        if not frames:
            return None
        start = frames[0][0]
        seen = set()
        arrivals = []
        for when, media in frames:
            if int(media) not in seen:
                seen.add(int(media))
                arrivals.append(when)
        buffered = played = 0.0
        stalls = []
        previous = start
        for when in arrivals + [end]:
            elapsed = when - previous
            if buffered >= elapsed:
                buffered -= elapsed
                played += elapsed
            else:
                played += buffered
                if elapsed - buffered > 1.0:
                    stalls.append((previous + buffered, elapsed - buffered))
                buffered = 0.0
            buffered += 1.0
            previous = when
        return start, end - start, played, stalls


class Sampler:
    """Every 5 s: the watchers' media-server connections and the bytes VLC sent on
    each of its connections (ss), kept per connection over its life."""

    def __init__(self, vlc_port, watchers):
        self.vlc_port = vlc_port
        self.watchers = watchers  # list of (Node, file) shared with the run, under `lock`
        self.lock = threading.Lock()
        self.sources = []  # (time, watchers with a media-server connection, watchers)
        self.sent = {}  # peer port -> most bytes acked
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def sample_vlc(self):
        out = subprocess.run(["ss", "-tinH", "state", "established", f"( sport = :{self.vlc_port} )"],
                             capture_output=True, text=True).stdout
        peer = None
        for token in out.split():
            if re.match(r"^[\d.]+:\d+$", token):
                peer = token
            m = re.match(r"bytes_acked:(\d+)", token)
            if m and peer:
                self.sent[peer] = max(self.sent.get(peer, 0), int(m.group(1)))

    def _run(self):
        while not self.stopping.wait(5):
            self.sample_vlc()
            with self.lock:
                current = list(self.watchers)
            on_source = sum(1 for node, file in current if node.proc.poll() is None and node.media_servers(file)[0])
            self.sources.append((time.monotonic(), on_source, len(current)))

    def stop(self):
        self.stopping.set()
        self.thread.join(15)
        self.sample_vlc()


def start_vlc(media, port, work, prefix=()):
    """VLC serving `media` over MMS over HTTP on 127.0.0.1:port, looping; `prefix`
    runs it through another program (nsenter into a network namespace)."""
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
    return subprocess.Popen([*prefix, *cmd], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            start_new_session=True)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def percentile(values, share):
    values = sorted(values)
    return values[min(len(values) - 1, int(len(values) * share))] if values else None


def describe(label, values, unit="s"):
    got = sorted(v for v in values if v is not None)
    if not got:
        return f"{label}: none"
    return (f"{label}: median {percentile(got, 0.5):.2f} {unit}, p90 {percentile(got, 0.9):.2f} {unit},"
            f" min {got[0]:.2f}, max {got[-1]:.2f} ({len(got)} of {len(values)})")


def idle_channel_cpu(program, work, peers, seconds):
    """CPU seconds over `seconds` of a node without a channel and of one whose channel
    runs with a media server that never answers."""
    result = []
    for index, channel in enumerate((False, True)):
        node = Node(program, os.path.join(work, f"idle{index}"), SUBNET + str(250 + index), peers)
        try:
            if channel:
                number, _, _ = node.add_file(f"publish mms://{SUBNET}{250 + index}:1/live Idle Channel")
                node.command(f"start {number}")
            time.sleep(5)  # let the start settle before the measured span, not a synchronisation
            before = node.cpu_seconds()
            time.sleep(seconds)  # the measured span
            result.append(node.cpu_seconds() - before)
        finally:
            node.stop()
    return result


def main():
    global SUBNET
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build/rel" if os.path.isdir("build/rel") else "build/asan",
                        help="the build folder (default build/rel when it exists: a sanitizer build costs several"
                             " times the CPU and memory)")
    parser.add_argument("--watchers", type=int, default=50, help="watchers of the first wave")
    parser.add_argument("--arrival", type=float, default=20.0, help="seconds over which the first wave arrives")
    parser.add_argument("--loop", type=int, default=60, help="seconds of the media server's file (it loops)")
    parser.add_argument("--churn", type=float, default=0.25, help="share of the watchers replaced each round")
    parser.add_argument("--churn-every", type=float, default=60.0, help="seconds between two churn rounds")
    parser.add_argument("--duration", type=float, default=360.0,
                        help="seconds from the first wave's arrival to the end (churn rounds until a round before)")
    parser.add_argument("--hidden", action="store_true", help="the publisher hides the channel's source")
    parser.add_argument("--peers", default="both", choices=["tcp", "udp", "both"])
    parser.add_argument("--logs", default="", help="write each node's output lines into this folder")
    parser.add_argument("--subnet", default=SUBNET, help="the loopback /24 the nodes take addresses in")
    parser.add_argument("--idle", type=float, default=0.0,
                        help="also measure the CPU of a node with an idle channel over this many seconds")
    parser.add_argument("--seed", type=int, default=1, help="the seed of who leaves in a churn round")
    parser.add_argument("--details", action="store_true", help="also list every stall, by watcher")
    parser.add_argument("--trace", action="store_true",
                        help="nodes also print their trace lines (peer servents, admissions, header requests) into --logs")
    args = parser.parse_args()
    SUBNET = args.subnet
    program = os.path.abspath(os.path.join(args.build, "app", "velmora_test_node"))
    try:
        with open(os.path.join(args.build, "CMakeCache.txt")) as cache:
            if "VELMORA_SANITIZE:BOOL=ON" in cache.read():
                print(f"{args.build} is a sanitizer build: its CPU and memory figures are several times those of a"
                      " release build")
    except OSError:
        pass
    for tool in ("ffmpeg", "cvlc", "ss"):
        if not shutil.which(tool):
            sys.exit(f"{tool} is not installed")

    started = time.monotonic()
    rng = random.Random(args.seed)
    work = tempfile.mkdtemp(prefix="velmora-swarm-")
    nodes = []
    watching = []  # Watcher records
    vlc = None
    sampler = None
    try:
        if args.idle:
            bare, channel = idle_channel_cpu(program, work, args.peers, args.idle)
            print(f"idle: a node {bare:.2f} CPU-s, a node with an idle channel {channel:.2f} CPU-s over"
                  f" {args.idle:g} s")
        media = os.path.join(work, "input.asf")
        subprocess.run(["ffmpeg", "-y", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25",
                        "-f", "lavfi", "-i", "sine", "-t", str(args.loop), "-map", "0:v", "-map", "1:a",
                        "-c:v", "wmv2", "-b:v", "400k", "-c:a", "wmav2", "-b:a", "64k", "-ac", "2",
                        "-ar", "44100", "-f", "asf", media], check=True)
        stream_bits = os.path.getsize(media) * 8 / args.loop
        vlc_port = free_port()
        vlc = start_vlc(media, vlc_port, work)

        boot = Node(program, os.path.join(work, "boot"), SUBNET + "1", args.peers)
        nodes.append(boot)
        kad_extra = ("--kad-boot", f"udp://{SUBNET}1:{boot.udp}") + (("--trace", "yes") if args.trace else ())
        publisher = Node(program, os.path.join(work, "publisher"), SUBNET + "2", args.peers, kad_extra)
        nodes.append(publisher)
        publisher.wait_kad()
        word, owner = "BenchChannel", "bench.example"
        pfile, _, _ = publisher.add_file(f"publish mms://127.0.0.1:{vlc_port}/live {word} {owner}"
                                         + (" hidden" if args.hidden else ""))
        channel_id = next(l.split()[3] for l in publisher.lines if l.startswith(f"added {pfile} hash "))
        publisher.command(f"start {pfile}")
        publisher.wait_line(lambda l: l.startswith(f"file {pfile} header "), 60)
        # Registered and settled: its keywords, details and sources are stored at once.
        publisher.command(f"register {pfile} 4")
        publisher.command(f"running-for {pfile} 300")
        # The audience arrives at a channel that is on the air (a stream holds about a
        # group a second and starts over at each loop).
        warm = min(WARM_GROUPS, args.loop // 2)
        publisher.wait_line(lambda l: l.startswith(f"file {pfile} groups ") and int(l.split()[-1]) >= warm,
                            warm + 60)

        next_address = [3]
        address_lock = threading.Lock()
        sampler_watchers = []
        sampler = Sampler(vlc_port, sampler_watchers)

        def watch(name, record):
            """Starts a watcher node, finds the channel through Kad, opens it and plays it."""
            with address_lock:
                address = SUBNET + str(next_address[0])
                next_address[0] += 1
            w = Node(program, os.path.join(work, name), address, args.peers, kad_extra)
            with address_lock:
                nodes.append(w)
            record["node"] = w
            w.wait_kad()
            searched = time.monotonic()
            found_name, found_owner = w.find_channel(word, channel_id)
            record["search"] = time.monotonic() - searched
            record["opened"] = time.monotonic()
            wfile, local_id, _ = w.add_file(f"open {channel_id} {found_name} {found_owner}")
            record["file"] = wfile
            w.command(f"start {wfile}")
            record["player"] = Player(f"mmsh://{w.player}/{local_id}.asf")
            with sampler.lock:
                sampler_watchers.append((w, wfile))

        def leave(record):
            record["left"] = time.monotonic()
            record["player"].stop()
            with sampler.lock:
                sampler_watchers.remove((record["node"], record["file"]))
            record["rss"] = record["node"].rss_kib()
            record["node"].stop()

        def arrive(records, window, label):
            threads = []
            rng_delays = [rng.uniform(0, window) for _ in records]
            for i in range(len(records)):
                def one(i=i):
                    time.sleep(rng_delays[i])  # the audience's arrival, not a synchronisation
                    try:
                        watch(f"{label}{i}", records[i])
                    except Exception as error:  # a watcher that failed is reported, the run goes on
                        records[i]["error"] = str(error).splitlines()[0]
                threads.append(threading.Thread(target=one))
            for t in threads:
                t.start()
            return threads

        first = [{"wave": 0} for _ in range(args.watchers)]
        watching.extend(first)
        wave_start = time.monotonic()
        pending = arrive(first, args.arrival, "watcher")
        end = wave_start + args.duration
        rounds = 0
        while True:
            next_round = wave_start + args.arrival + args.churn_every * (rounds + 1)
            if next_round + args.churn_every > end:
                break
            time.sleep(max(0.0, next_round - time.monotonic()))  # the round's time, not a synchronisation
            rounds += 1
            present = [r for r in watching if "player" in r and "left" not in r]
            leaving = rng.sample(present, int(round(len(present) * args.churn)))
            for r in leaving:
                threading.Thread(target=leave, args=(r,)).start()
            joiners = [{"wave": rounds} for _ in leaving]
            watching.extend(joiners)
            pending += arrive(joiners, 3.0, f"joiner{rounds}-")
        time.sleep(max(0.0, end - time.monotonic()))  # the run's end, not a synchronisation
        finished = time.monotonic()
        for t in pending:
            t.join(120)
        sampler.stop()
        cpu = sum(n.cpu_seconds() for n in nodes if n.proc.poll() is None)
        present = [r for r in watching if "player" in r and "left" not in r]
        for r in present:
            r["rss"] = r["node"].rss_kib()
        for r in watching:
            if "player" in r:
                r["player"].stop()

        # Moments of the media server's loops (the publisher's new headers) and of the churn rounds.
        with publisher.cond:
            loops = [when for when, line in zip(publisher.times, publisher.lines)
                     if line.startswith(f"file {pfile} header ")][1:]
        churns = sorted({r["opened"] for r in watching if r["wave"] > 0 and "opened" in r})

        def cause(moment):
            if any(0 <= moment - t <= 10 for t in loops):
                return "loop"
            if any(0 <= moment - t <= 10 for t in churns):
                return "churn"
            return "other"

        startups = {0: [], 1: []}
        searches = []
        continuity = []
        media_total = wall_total = 0.0
        stalls = {"loop": 0, "churn": 0, "other": 0}
        stalled = 0.0
        never = 0
        for r in watching:
            if "error" in r:
                print(f"a watcher failed: {r['error']}")
            if "player" not in r:
                never += 1
                continue
            stop_at = r.get("left", finished)
            summary = r["player"].summary(stop_at)
            if "search" in r:
                searches.append(r["search"])
            if not summary:
                startups[min(r["wave"], 1)].append(None)
                never += 1
                continue
            start, wall, media_seconds, stall_list = summary
            startups[min(r["wave"], 1)].append(start - r["opened"])
            if wall >= 20:
                continuity.append(media_seconds / wall)
                media_total += media_seconds
                wall_total += wall
                for when, length in stall_list:
                    stalls[cause(when)] += 1
                    stalled += length
                    if args.details:
                        print(f"stall: watcher {r['node'].address} (wave {r['wave']}) at {when - wave_start:.1f} s"
                              f" for {length:.1f} s ({cause(when)})")

        print(f"watchers: {args.watchers} in {args.arrival:g} s, {args.churn * 100:g} % replaced every"
              f" {args.churn_every:g} s ({rounds} rounds), {args.duration:g} s in all; media server loops every"
              f" {args.loop} s ({len(loops)} loops); source {'hidden' if args.hidden else 'public'};"
              f" peers over {args.peers}")
        print(f"watchers that never played: {never} of {len(watching)}")
        print(describe("first wave start-up (open to first frame)", startups[0]))
        print(describe("joiner start-up", startups[1]))
        print(describe("keyword search until found", searches))

        def first_after(r, prefix):
            """Seconds from the open to the watcher's first line with `prefix`."""
            node = r["node"]
            with node.cond:
                for when, line in zip(node.times, node.lines):
                    if when >= r["opened"] and line.startswith(f"file {r['file']} {prefix}"):
                        return when - r["opened"]
            return None

        opened = [r for r in watching if "file" in r]
        print(describe("open to the first peer list (Kad source search)", [first_after(r, "peer list ") for r in opened]))
        print(describe("open to the first stream header", [first_after(r, "header ") for r in opened]))
        if continuity:
            print(f"continuity (media s / wall s after start-up, watchers with 20 s or more):"
                  f" all {media_total / wall_total:.3f}, median {percentile(continuity, 0.5):.3f},"
                  f" min {min(continuity):.3f}")
        print(f"stalls over 1 s: {sum(stalls.values())} ({stalled:.0f} s in all) over {wall_total / 60:.0f} watcher"
              f" minutes; within 10 s after a loop {stalls['loop']}, after a churn round {stalls['churn']},"
              f" other {stalls['other']}")
        samples = [on for _, on, _ in sampler.sources]
        if samples:
            print(f"watchers on the media server (every 5 s): median {percentile(samples, 0.5)}, max {max(samples)},"
                  f" at the end {samples[-1]} of {sampler.sources[-1][2]}")
        # The publisher's connection is the one that lasted the whole run: the largest.
        sent = sum(sampler.sent.values())
        to_publisher = max(sampler.sent.values(), default=0)
        watcher_bytes = wall_total * stream_bits / 8
        print(f"media server sent {sent / 1e6:.1f} MB on {len(sampler.sent)} connections, {to_publisher / 1e6:.1f} MB"
              f" of it to the publisher; source share {100.0 * (sent - to_publisher) / watcher_bytes if watcher_bytes else 0:.1f} %"
              " of what the watchers played")
        if media_total:
            print(f"CPU of all nodes at the end of the run: {cpu:.0f} s; per played Mbit"
                  f" {cpu / (media_total * stream_bits / 1e6):.3f} s")
        known = sorted(r["node"].announcements(r["file"]) for r in present)
        if known:
            print(f"source announcements a watcher knows at the end: median {percentile(known, 0.5)},"
                  f" min {known[0]}, max {known[-1]}")
        rss = sorted(r["rss"] for r in watching if "rss" in r)
        if rss:
            print(f"RSS per watcher: median {percentile(rss, 0.5) / 1024:.1f} MiB, max {rss[-1] / 1024:.1f} MiB;"
                  f" publisher {publisher.rss_kib() / 1024:.1f} MiB")
        return 0 if never == 0 else 1
    finally:
        if sampler:
            sampler.stop()
        for r in watching:
            if "player" in r:
                r["player"].stop()
        for n in nodes:
            if n.proc.poll() is None:
                n.stop()
            if args.logs:
                os.makedirs(args.logs, exist_ok=True)
                with open(os.path.join(args.logs, n.address + ".log"), "w") as log:
                    for when, line in zip(n.times, n.lines):
                        log.write(f"{when - started:9.2f} {line}\n")
        if vlc:
            os.killpg(vlc.pid, 9)
            vlc.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
