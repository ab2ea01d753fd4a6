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

Usage: bench/swarm_watchers.py [--build build/rel] [--watchers 20] [--play 30]
                               [--peers tcp|udp|both] [--chain] [--sources N] [--arrival SECONDS]
                               [--kad] [--hidden] [--joiners N] [--join-every S] [--leavers N]
                               [--idle SECONDS] [--logs FOLDER]
With --kad the nodes know only a boot node and find the channel by a keyword
search; the run also reports how many watchers held a media-server connection
and the source announcements they knew. Figures for CPU and memory are those of
a release build (cmake -B build/rel -DVELMORA_SANITIZE=OFF ...); the nodes run
at low priority.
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

SUBNET = "127.0.63."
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

    def wait_kad(self, timeout=60):
        """Until the node reports a connected Kad network (state 2 to 11)."""
        def connected(line):
            return line.startswith("kad state ") and 2 <= int(line.split()[-1]) <= 11
        self.wait_line(connected, timeout)

    def find_channel(self, word, channel_id, timeout=120):
        """Searches Kad for `word` until the channel is found; (name, owner) as found."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            cookie = None
            for line in self.command(f"search {word}"):
                if line.startswith("searching "):
                    cookie = line.split()[1]
            self.wait_line(lambda l: l == f"search {cookie} done", 60)
            with self.cond:
                for line in self.lines:
                    parts = line.split()
                    if len(parts) >= 5 and parts[:2] == ["found", cookie] and parts[2] == channel_id:
                        return parts[3], parts[4]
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


def percentile(values, share):
    values = sorted(values)
    return values[min(len(values) - 1, int(len(values) * share))] if values else None


def describe_startups(label, startups, total):
    got = sorted(x for x in startups if x is not None)
    if not got:
        return f"{label}: none of {total} got data"
    return (f"{label} (open to first $D): min {got[0]:.2f} s, median {percentile(got, 0.5):.2f} s,"
            f" p90 {percentile(got, 0.9):.2f} s, max {got[-1]:.2f} s ({len(got)} of {total} got data)")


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
    parser.add_argument("--watchers", type=int, default=20)
    parser.add_argument("--play", type=int, default=30)
    parser.add_argument("--peers", default="both", choices=["tcp", "udp", "both"])
    parser.add_argument("--chain", action="store_true", help="also give each watcher the watcher before it")
    parser.add_argument("--sources", type=int, default=0,
                        help="also give each watcher up to this many watchers that opened before it, as a"
                             " source search would")
    parser.add_argument("--arrival", type=float, default=0.0,
                        help="seconds between two watchers' opens (0: the whole audience at once)")
    parser.add_argument("--kad", action="store_true",
                        help="the nodes know only a boot node and find the channel by a keyword search through"
                             " Kad; no peer is handed over")
    parser.add_argument("--hidden", action="store_true", help="the publisher hides the channel's source")
    parser.add_argument("--joiners", type=int, default=0,
                        help="watchers that join the running swarm while the first wave plays")
    parser.add_argument("--join-every", type=float, default=3.0, help="seconds between two joiners")
    parser.add_argument("--leavers", type=int, default=0,
                        help="first-wave watchers that quit when the joiners start coming (churn)")
    parser.add_argument("--logs", default="", help="write each node's output lines into this folder")
    parser.add_argument("--subnet", default=SUBNET, help="the loopback /24 the nodes take addresses in")
    parser.add_argument("--idle", type=float, default=0.0,
                        help="also measure the CPU of a node with an idle channel over this many seconds")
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
    work = tempfile.mkdtemp(prefix="velmora-swarm-")
    nodes = []
    vlc = None
    try:
        if args.idle:
            bare, channel = idle_channel_cpu(program, work, args.peers, args.idle)
            print(f"idle: a node {bare:.2f} CPU-s, a node with an idle channel {channel:.2f} CPU-s over"
                  f" {args.idle:g} s")
        media = os.path.join(work, "input.asf")
        subprocess.run(["ffmpeg", "-y", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25",
                        "-f", "lavfi", "-i", "sine", "-t", str(args.play + 120 + 3 * args.joiners * args.join_every),
                        "-map", "0:v", "-map", "1:a",
                        "-c:v", "wmv2", "-b:v", "400k", "-c:a", "wmav2", "-b:a", "64k", "-ac", "2",
                        "-ar", "44100", "-f", "asf", media], check=True)
        vlc_port = free_port()
        vlc = start_vlc(media, vlc_port, work)

        kad_extra = ()
        next_address = 1
        if args.kad:
            boot = Node(program, os.path.join(work, "boot"), SUBNET + "1", args.peers)
            nodes.append(boot)
            kad_extra = ("--kad-boot", f"udp://{SUBNET}1:{boot.udp}")
            next_address = 2
        publisher = Node(program, os.path.join(work, "publisher"), SUBNET + str(next_address), args.peers, kad_extra)
        next_address += 1
        nodes.append(publisher)
        if args.kad:
            publisher.wait_kad()
        word, owner = "BenchChannel", "bench.example"
        pfile, _, link = publisher.add_file(f"publish mms://127.0.0.1:{vlc_port}/live {word} {owner}"
                                            + (" hidden" if args.hidden else ""))
        channel_id = next(l.split()[3] for l in publisher.lines if l.startswith(f"added {pfile} hash "))
        publisher.command(f"start {pfile}")
        publisher.wait_line(lambda l: l.startswith(f"file {pfile} header "), 60)
        if args.kad:
            # Registered and settled: its keywords, details and sources are stored at once.
            publisher.command(f"register {pfile} 4")
            publisher.command(f"running-for {pfile} 300")
        # The audience arrives at a channel that is on the air: the publisher holds
        # more than the sixteen groups in a row that a joining player starts with.
        publisher.wait_line(lambda l: l.startswith(f"file {pfile} groups ") and int(l.split()[-1]) >= WARM_GROUPS,
                            WARM_GROUPS + 60)

        def new_watcher(name):
            nonlocal next_address
            address = SUBNET + str(next_address)
            next_address += 1
            w = Node(program, os.path.join(work, name), address, args.peers, kad_extra)
            nodes.append(w)
            return w

        def watch(w, earlier, result):
            """Opens the channel at `w` and waits for its first data; fills `result`."""
            if args.kad:
                w.wait_kad()
                searched = time.monotonic()
                name, found_owner = w.find_channel(word, channel_id)
                result["search"] = time.monotonic() - searched
                opened = time.monotonic()
                wfile, local_id, _ = w.add_file(f"open {channel_id} {name} {found_owner}")
            else:
                opened = time.monotonic()
                wfile, local_id, _ = w.add_file(f"open {link}")
            result.update(file=wfile, local=local_id, startup=None)
            w.command(f"start {wfile}")
            w.wait_line(lambda l: l == f"file {wfile} state STATE_RUNNING", 30)
            if not args.kad:
                w.command(f"peers {wfile} " + " ".join([publisher.peer_text()] + [e.peer_text() for e in earlier]))
            first = first_data_chunk(w.player, local_id, opened + 120)
            result["startup"] = None if first is None else first - opened
            if first is not None:
                result["servers at start"] = w.media_servers(wfile)[0]

        watchers = [new_watcher(f"watcher{i}") for i in range(args.watchers)]
        rss_before = [w.rss_kib() for w in watchers]

        # Every watcher opens at once, as an audience arriving for a broadcast, or
        # one every --arrival seconds.
        results = [{} for _ in watchers]

        def first_wave(i, w):
            time.sleep(i * args.arrival)  # the audience's arrival, not a synchronisation
            earlier = max(args.sources, 1 if args.chain else 0)
            watch(w, watchers[max(0, i - earlier):i], results[i])

        threads = [threading.Thread(target=first_wave, args=(i, w)) for i, w in enumerate(watchers)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()

        # The shares are taken over the playing time, when every node runs.
        upload_before = vlc_upload_bytes(vlc_port)
        served_before = publisher.peer_totals(pfile)[0]
        got_before = [w.peer_totals(r["file"])[1] for w, r in zip(watchers, results)]
        received_before = [w.group_bytes(r["file"]) for w, r in zip(watchers, results)]
        cpu_before = sum(n.cpu_seconds() for n in nodes)
        players = []
        for w, r in zip(watchers, results):
            players.append(subprocess.Popen(
                ["ffmpeg", "-nostdin", "-v", "error", "-i", f"mmsh://{w.player}/{r['local']}.asf", "-t",
                 str(args.play), "-c", "copy", "-f", "null", "-"], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                text=True))

        # Churn: some of the first wave leave and others join the running swarm.
        leaving = set(range(len(watchers) - args.leavers, len(watchers))) if args.leavers else set()
        joiners = []
        joined = []

        def join_all():
            for i in leaving:
                players[i].kill()
                watchers[i].stop()
            for j in range(args.joiners):
                time.sleep(args.join_every)  # the joiners' arrival, not a synchronisation
                w = new_watcher(f"joiner{j}")
                result = {}
                joiners.append((w, result))
                t = threading.Thread(target=watch, args=(w, watchers[:1], result))
                t.start()
                joined.append(t)

        churn = threading.Thread(target=join_all)
        churn.start()
        played = []
        for i, p in enumerate(players):
            err = p.communicate(timeout=args.play + 90)[1]
            played.append(i in leaving or (p.returncode == 0 and err.strip() == ""))
        churn.join()
        for t in joined:
            t.join()

        staying = [i for i in range(len(watchers)) if i not in leaving]
        upload = vlc_upload_bytes(vlc_port) - upload_before
        served_by_publisher = publisher.peer_totals(pfile)[0] - served_before
        got_by_watchers = sum(watchers[i].peer_totals(results[i]["file"])[1] - got_before[i] for i in staying)
        received = [watchers[i].group_bytes(results[i]["file"]) - received_before[i] for i in staying]
        held_by_publisher = publisher.group_bytes(pfile)
        rss_after = [watchers[i].rss_kib() for i in staying]
        cpu = sum(n.cpu_seconds() for n in nodes if n.proc.poll() is None) - cpu_before

        print(f"watchers: {len(watchers)}, peers over {args.peers}{', chained' if args.chain else ''},"
              f" {'found through Kad' if args.kad else f'{args.sources} earlier watchers given'},"
              f" {'all at once' if not args.arrival else f'one every {args.arrival:g} s'},"
              f" source {'hidden' if args.hidden else 'public'}")
        print(f"playing without error: {sum(played)} of {len(watchers)}")
        print(describe_startups("first wave start-up", [r.get("startup") for r in results], len(watchers))
              + f"; floor about {STARTUP_FLOOR} s")
        if args.kad:
            searches = [r["search"] for r in results if "search" in r]
            if searches:
                print(f"keyword search until found: median {percentile(searches, 0.5):.2f} s,"
                      f" p90 {percentile(searches, 0.9):.2f} s")
        if joiners:
            print(f"joiners: {len(joiners)}, one every {args.join_every:g} s, {len(leaving)} of the first wave left")
            print(describe_startups("joiner start-up", [r.get("startup") for _, r in joiners], len(joiners)))
            from_source = sum(1 for _, r in joiners if r.get("servers at start"))
            print(f"joiners on the media server when they first played: {from_source} of"
                  f" {sum(1 for _, r in joiners if r.get('startup') is not None)}")
        sources_now = sum(1 for i in staying if watchers[i].media_servers(results[i]["file"])[0] > 0)
        sources_ever = sum(1 for i in range(len(watchers)) if watchers[i].media_servers(results[i]["file"])[1] > 0)
        print(f"first-wave watchers with a media-server connection: {sources_now} of {len(staying)} at the end,"
              f" {sources_ever} of {len(watchers)} at some time")
        known = sorted(watchers[i].announcements(results[i]["file"]) for i in staying)
        print(f"source announcements a watcher knows at the end: median {percentile(known, 0.5)},"
              f" min {known[0]}, max {known[-1]}")
        joined_sources = sum(1 for w, r in joiners if "file" in r and w.media_servers(r["file"])[0] > 0)
        print(f"source connections at the end: {sources_now + joined_sources} watchers and the publisher"
              f" ({len(staying) + len(joiners)} watchers)")
        if joiners:
            print(f"joiners with a media-server connection at the end: "
                  f"{sum(1 for w, r in joiners if 'file' in r and w.media_servers(r['file'])[0] > 0)} of {len(joiners)}")
        total_received = sum(received)
        print(f"while playing: media server upload {upload} bytes; watchers completed {total_received} bytes of"
              f" groups (the publisher holds {held_by_publisher})")
        if total_received:
            print(f"upload share: {100.0 * upload / total_received:.1f} % of what the watchers received")
            print(f"CPU while playing: {cpu:.1f} s for all nodes, {cpu / (total_received * 8 / 1e6):.3f} s per"
                  " relayed Mbit")
        print(f"groups moved between peers while playing: {got_by_watchers} taken by the first wave")
        if got_by_watchers > 0:
            print(f"groups the first wave took from peers: {got_by_watchers}, of them from the publisher:"
                  f" {served_by_publisher} ({100.0 * served_by_publisher / got_by_watchers:.1f} %)")
        grown = [rss_after[k] - rss_before[i] for k, i in enumerate(staying)]
        print(f"memory per channel (watcher RSS growth): median {sorted(grown)[len(grown) // 2]} KiB,"
              f" max {max(grown)} KiB; RSS at the end median {sorted(rss_after)[len(rss_after) // 2]} KiB")
        return 0 if all(played) else 1
    finally:
        for n in nodes:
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
