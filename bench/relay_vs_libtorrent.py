#!/usr/bin/env python3
"""Relaying a live channel against a bulk peer-to-peer engine (libtorrent): the
same bytes at the same rate among four processes on loopback.

Velmora: VLC serves an ffmpeg-made file at the round's bitrate over MMS over
HTTP and loops it; a publisher node publishes it with its source hidden, and three
watcher nodes open the channel, are told of the publisher and of each other (no
Kad search) and play it, each with a player (ffmpeg, packets copied) on its local
player server. libtorrent: four processes with a session each (python3-libtorrent),
a seed and three downloaders of one file, told of each other (no DHT, tracker,
LSD, UPnP or NAT-PMP; TCP only); each downloader's download is limited to the mean
rate a watcher's player got in the Velmora round before, the seed's upload to
three times that, and the file is long enough that no download ends in the round.

The rounds interleave (velmora, libtorrent, velmora, ...). Over --seconds, from
--settle seconds after every watcher plays (or every downloader receives), each
round takes the CPU (utime + stime) of its four processes, not VLC's nor the
players', and the bytes its three receivers got: what the watchers' player servers
sent their players (acknowledged TCP bytes, ss), the downloaders' payload. A
watcher node's CPU includes serving its player; each loop of the media server (a
new stream every minute) costs the players a few seconds of it, and the
downloaders' rate is what the players got. For each bitrate it prints the
medians of CPU-ms per received Mbit, their ratio velmora/libtorrent, and the share
the publisher (the seed) sent: for Velmora the groups (about a second of media
each) the watchers got from the publisher over all the groups they got from peers,
by their "peerstats"; for libtorrent the payload bytes by peer (peer_info). Over
two bitrates or more, a fit of CPU-ms/s a process = a + b x Mbit/s a receiver
gives each side's fixed cost a.

Usage: bench/relay_vs_libtorrent.py [--build build/rel] [--bitrates 0.46,2,8.2]
                                    [--rounds 3] [--seconds 60] [--settle 10]
                                    [--peers tcp|udp|both] [--subnet 127.0.67.]
Figures are those of a release build; every measured process runs at nice 10.
Run as root (VLC runs as "nobody") or as a user; needs ffmpeg, cvlc, ss and
python3-libtorrent (apt-get install python3-libtorrent). Only 127.0.0.0/8 is used.
"""
import argparse
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from swarm_watchers import Node, Player, free_port, start_vlc  # noqa: E402
from player_server_vs_nginx import cpu_of  # noqa: E402

WATCHERS = 3
STREAM_SECONDS = 60  # the media server's file; it loops
WARM_GROUPS = 10  # the publisher's groups before the watchers come
TORRENT_SLACK = 60  # seconds of the downloaders' rate the file holds beyond settle + span


def make_media(path, mbit):
    """An ASF file of STREAM_SECONDS at about `mbit` Mbit/s (64 kbit/s of it audio):
    below 0.5 Mbit/s the file the other benchmarks play (320x240); above, more pixels
    as the rate grows and a grain that the encoder cannot squeeze, so that it spends
    the bits. Returns its rate in bit/s."""
    video = max(100, int(mbit * 1000) - 64)
    width = 320 * max(1, min(4, round((video / 400) ** 0.5)))
    size = f"{width}x{width * 3 // 4}"
    grain = ["-vf", "noise=alls=8:allf=t"] if mbit > 0.5 else []
    subprocess.run(["ffmpeg", "-y", "-v", "error", "-f", "lavfi", "-i", f"testsrc=size={size}:rate=25", "-f", "lavfi", "-i", "sine", "-t", str(STREAM_SECONDS), "-map", "0:v", "-map", "1:a", *grain,
                    "-c:v", "wmv2", "-b:v", f"{video}k", "-c:a", "wmav2", "-b:a", "64k", "-ac", "2",
                    "-ar", "44100", "-f", "asf", path], check=True)
    return os.path.getsize(path) * 8 / STREAM_SECONDS


class SentBytes:
    """The bytes TCP servers at `servers` ("ip:port") sent and had acknowledged on
    their connections (ss, every second while it runs), kept per connection over
    its life: total() only grows."""

    def __init__(self, servers):
        self.servers = servers
        self.most = {}
        self.lock = threading.Lock()
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def sample(self):
        query = "( " + " or ".join(f"src {s}" for s in self.servers) + " )"
        out = subprocess.run(["ss", "-tinH", "state", "established", query], capture_output=True, text=True).stdout
        ends = []
        with self.lock:
            for token in out.split():
                if re.match(r"^[\d.]+:\d+$", token):
                    ends = (ends + [token])[-2:]
                m = re.match(r"bytes_acked:(\d+)", token)
                if m and len(ends) == 2:
                    key = tuple(ends)
                    self.most[key] = max(self.most.get(key, 0), int(m.group(1)))

    def _run(self):
        while not self.stopping.wait(1):
            self.sample()

    def total(self):
        self.sample()
        with self.lock:
            return sum(self.most.values())

    def stop(self):
        self.stopping.set()
        self.thread.join(10)


def peer_groups(node, number):
    """{(servent class, contact id): groups got} over the file's peer servents now
    ("servents" and "peerstats" list them in the same order)."""
    for _ in range(3):
        contacts = [m.groups() for m in (re.match(r"servent \d+ (\S*Peer) .* contact (\S+) attempts", line)
                                         for line in node.command(f"servents {number}")) if m]
        stats = [m.groups() for m in (re.match(r"peerstats \d+ (\S+) .* got (\d+) served", line)
                                      for line in node.command(f"peerstats {number}")) if m]
        if [c for c, _ in contacts] == [c for c, _ in stats]:
            got = {}
            for (kind, contact), (_, count) in zip(contacts, stats):
                got[(kind, contact)] = got.get((kind, contact), 0) + int(count)
            return got
    raise RuntimeError(f"node {node.address}: its servents changed while they were listed")


def grown(before, after):
    """Per key, what `after` holds beyond `before` (all of it when the counter started over)."""
    return {key: value - before.get(key, 0) if value >= before.get(key, 0) else value for key, value in after.items()}


def velmora_round(program, work, media, subnet, peers, settle, seconds):
    """(CPU s of the four nodes, bytes the three players got, publisher share of the
    groups the watchers got from peers, or None, note) over the span."""
    vlc_port = free_port()
    vlc = start_vlc(media, vlc_port, work)
    nodes, players, files = [], [], []
    counter = None
    try:
        publisher = Node(program, os.path.join(work, "publisher"), subnet + "1", peers)
        nodes.append(publisher)
        pfile, _, link = publisher.add_file(f"publish mms://127.0.0.1:{vlc_port}/live RelayBench bench.example hidden")
        publisher.command(f"start {pfile}")
        publisher.wait_line(lambda l: l.startswith(f"file {pfile} header "), 60)
        # The watchers come to a channel on the air.
        publisher.wait_line(lambda l: l.startswith(f"file {pfile} groups ") and int(l.split()[-1]) >= WARM_GROUPS,
                            WARM_GROUPS + 60)
        for index in range(WATCHERS):
            watcher = Node(program, os.path.join(work, f"watcher{index}"), subnet + str(2 + index), peers)
            nodes.append(watcher)
            number, local, _ = watcher.add_file(f"open {link}")
            files.append(number)
            watcher.command(f"start {number}")
            watcher.wait_line(lambda l: l == f"file {number} state STATE_RUNNING", 30)
            watcher.command(f"peers {number} " + " ".join(n.peer_text() for n in nodes[:-1]))
            players.append(Player(f"mmsh://{watcher.player}/{local}.asf"))
        counter = SentBytes([w.player for w in nodes[1:]])
        deadline = time.monotonic() + 90
        while not all(p.first_frame() for p in players):
            if time.monotonic() > deadline:
                raise TimeoutError("a watcher did not play within 90 s")
            time.sleep(0.5)  # polling for the first frames, bounded
        time.sleep(settle)  # past the players' start-up, not a synchronisation

        def snapshot():
            return (sum(n.cpu_seconds() for n in nodes), counter.total(),
                    [peer_groups(w, f) for w, f in zip(nodes[1:], files)])
        cpu0, bytes0, groups0 = snapshot()
        time.sleep(seconds)  # the measured span
        cpu1, bytes1, groups1 = snapshot()
        from_publisher = from_peers = 0
        for before, after in zip(groups0, groups1):
            for (_, contact), count in grown(before, after).items():
                from_peers += count
                from_publisher += count if contact == publisher.contact else 0
        direct = [w.media_servers(f)[1] for w, f in zip(nodes[1:], files)]
        note = f"; {sum(1 for d in direct if d)} watchers reached the media server" if any(direct) else ""
        return cpu1 - cpu0, bytes1 - bytes0, from_publisher / from_peers if from_peers else None, note
    finally:
        if counter:
            counter.stop()
        for player in players:
            player.stop()
        for node in nodes:
            node.stop()
        os.killpg(vlc.pid, 9)
        vlc.wait()
        for index in range(WATCHERS):
            shutil.rmtree(os.path.join(work, f"watcher{index}"), ignore_errors=True)
        shutil.rmtree(os.path.join(work, "publisher"), ignore_errors=True)


class Bulk:
    """One libtorrent session as a process of this script (--role seed|get)."""

    def __init__(self, role, address, torrent, save, up, down):
        self.address = address
        self.proc = subprocess.Popen(
            ["nice", "-n", "10", sys.executable, os.path.abspath(__file__), "--role", role, "--address", address,
             "--torrent", torrent, "--save", save, "--up", str(int(up)), "--down", str(int(down))],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1)
        line = self.proc.stdout.readline().split()
        if line[:1] != ["port"]:
            raise RuntimeError(f"libtorrent session at {address} did not start")
        self.endpoint = f"{address}:{line[1]}"

    def ask(self, text):
        self.proc.stdin.write(text + "\n")
        self.proc.stdin.flush()
        return json.loads(self.proc.stdout.readline())

    def stop(self):
        try:
            self.proc.stdin.close()
            self.proc.wait(30)
        except Exception:
            self.proc.kill()
            self.proc.wait()


def import_libtorrent():
    """python3-libtorrent, also from a Python of the same version that is not Debian's."""
    try:
        import libtorrent
    except ImportError:
        sys.path.append("/usr/lib/python3/dist-packages")
        import libtorrent
    return libtorrent


def make_torrent(path):
    lt = import_libtorrent()
    files = lt.file_storage()
    lt.add_files(files, path)
    # Version 1 only (SHA-1 pieces), as most torrents are.
    maker = lt.create_torrent(files, 0, lt.create_torrent.v1_only)
    lt.set_piece_hashes(maker, os.path.dirname(path))
    torrent = path + ".torrent"
    with open(torrent, "wb") as out:
        out.write(lt.bencode(maker.generate()))
    return torrent


def torrent_round(work, subnet, rate, settle, seconds):
    """Downloaders at `rate` bytes/s each: (CPU s of the four sessions, payload bytes
    the three downloaders got, seed share of it, note) over the span."""
    folder = os.path.join(work, "bulk")
    os.makedirs(folder)
    sessions = []
    try:
        data = os.path.join(folder, "stream.bin")
        with open(data, "wb") as out:
            left = int(rate * (settle + seconds + TORRENT_SLACK))
            while left > 0:
                out.write(os.urandom(min(left, 1 << 20)))
                left -= 1 << 20
        torrent = make_torrent(data)
        seed = Bulk("seed", subnet + "11", torrent, folder, WATCHERS * rate, 0)
        sessions.append(seed)
        for index in range(WATCHERS):
            save = os.path.join(work, "bulk", f"get{index}")
            os.makedirs(save)
            getter = Bulk("get", subnet + str(12 + index), torrent, save, 0, rate)
            getter.ask("connect " + " ".join(s.endpoint for s in sessions))
            sessions.append(getter)
        getters = sessions[1:]
        deadline = time.monotonic() + 60
        while not all(g.ask("report")["payload"] > 0 for g in getters):
            if time.monotonic() > deadline:
                raise TimeoutError("a downloader got nothing within 60 s")
            time.sleep(0.5)  # polling for the first pieces, bounded
        time.sleep(settle)  # past the downloads' start, not a synchronisation
        pids = [s.proc.pid for s in sessions]

        def snapshot():
            return cpu_of(pids), [g.ask("report") for g in getters]
        cpu0, reports0 = snapshot()
        time.sleep(seconds)  # the measured span
        cpu1, reports1 = snapshot()
        payload = sum(b["payload"] - a["payload"] for a, b in zip(reports0, reports1))
        from_seed = from_peers = 0
        for before, after in zip(reports0, reports1):
            for address, count in grown(before["peers"], after["peers"]).items():
                from_peers += count
                from_seed += count if address == seed.address else 0
        done = sum(1 for r in reports1 if r["done"] >= r["wanted"])
        note = f"; {done} downloaders completed the file within the span" if done else ""
        return cpu1 - cpu0, payload, from_seed / from_peers if from_peers else None, note
    finally:
        for session in sessions:
            session.stop()
        shutil.rmtree(folder, ignore_errors=True)


def session_process(args):
    """A libtorrent session that seeds or downloads the torrent; on its input,
    "connect ip:port ..." and "report" (a JSON line), until the input ends."""
    lt = import_libtorrent()
    session = lt.session({
        "listen_interfaces": f"{args.address}:0", "outgoing_interfaces": args.address,
        "enable_dht": False, "enable_lsd": False, "enable_upnp": False, "enable_natpmp": False,
        "enable_incoming_utp": False, "enable_outgoing_utp": False, "alert_mask": 0,
        "upload_rate_limit": args.up, "download_rate_limit": args.down})
    # Local peers are exempt from the rate limits unless they are in the global class.
    every = lt.ip_filter()
    every.add_rule("0.0.0.0", "255.255.255.255", 1 << lt.session.global_peer_class_id)
    session.set_peer_class_filter(every)
    params = lt.add_torrent_params()
    params.ti = lt.torrent_info(args.torrent)
    params.save_path = args.save
    handle = session.add_torrent(params)
    if args.role == "seed":
        # Its data checked before it serves, as a seed with its resume data would have.
        deadline = time.monotonic() + 120
        while not handle.status().is_seeding:
            if time.monotonic() > deadline:
                sys.exit("the seed did not check its data")
            time.sleep(0.1)
    deadline = time.monotonic() + 10
    while not session.listen_port() and time.monotonic() < deadline:
        time.sleep(0.05)  # polling for the listen socket, bounded
    print("port", session.listen_port(), flush=True)
    for line in sys.stdin:
        words = line.split()
        if words[:1] == ["connect"]:
            for peer in words[1:]:
                address, port = peer.rsplit(":", 1)
                handle.connect_peer((address, int(port)))
            print("{}", flush=True)
        elif words[:1] == ["report"]:
            status = handle.status()
            peers = {}
            for peer in handle.get_peer_info():
                peers[peer.ip[0]] = peers.get(peer.ip[0], 0) + peer.total_download
            print(json.dumps({"payload": status.total_payload_download, "peers": peers,
                              "done": status.total_wanted_done, "wanted": status.total_wanted}), flush=True)


def fit(points):
    """Least squares y = a + b x over (x, y): (a, b)."""
    mx = statistics.fmean(x for x, _ in points)
    my = statistics.fmean(y for _, y in points)
    b = sum((x - mx) * (y - my) for x, y in points) / sum((x - mx) ** 2 for x, _ in points)
    return my - b * mx, b


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build/rel")
    parser.add_argument("--bitrates", default="0.46,2,8.2", help="the media server's bitrates, Mbit/s, comma-separated")
    parser.add_argument("--rounds", type=int, default=3, help="rounds of each side at each bitrate")
    parser.add_argument("--seconds", type=float, default=60.0, help="the measured span of a round")
    parser.add_argument("--settle", type=float, default=10.0,
                        help="seconds from the receivers' start to the span")
    parser.add_argument("--peers", default="tcp", choices=["tcp", "udp", "both"],
                        help="the nodes' peer transports (libtorrent's peers use TCP)")
    parser.add_argument("--subnet", default="127.0.67.")
    parser.add_argument("--role", choices=["seed", "get"], help=argparse.SUPPRESS)
    parser.add_argument("--address", help=argparse.SUPPRESS)
    parser.add_argument("--torrent", help=argparse.SUPPRESS)
    parser.add_argument("--save", help=argparse.SUPPRESS)
    parser.add_argument("--up", type=int, default=0, help=argparse.SUPPRESS)
    parser.add_argument("--down", type=int, default=0, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.role:
        return session_process(args)
    for tool in ("ffmpeg", "cvlc", "ss"):
        if not shutil.which(tool):
            sys.exit(f"{tool} is not installed")
    try:
        print(f"libtorrent {import_libtorrent().__version__}")
    except ImportError:
        sys.exit("python3-libtorrent is not installed")
    program = os.path.abspath(os.path.join(args.build, "app", "velmora_test_node"))
    work = tempfile.mkdtemp(prefix="velmora-relay-")
    points = {"velmora": [], "libtorrent": []}  # (Mbit/s a receiver, CPU-ms/s a process)
    try:
        bitrates = [float(b) for b in args.bitrates.split(",")]
        for bitrate in bitrates:
            media = os.path.join(work, "input.asf")
            stream = make_media(media, bitrate)
            results = {"velmora": [], "libtorrent": []}
            for round_index in range(args.rounds):
                cpu, got, share, note = velmora_round(program, work, media, args.subnet, args.peers, args.settle,
                                                      args.seconds)
                results["velmora"].append((cpu, got, share, note))
                rate = got / WATCHERS / args.seconds
                results["libtorrent"].append(torrent_round(work, args.subnet, rate, args.settle, args.seconds))
                for side, source in (("velmora", "publisher"), ("libtorrent", "seed")):
                    unit = "groups" if side == "velmora" else "bytes"
                    cpu, got, share, note = results[side][-1]
                    mbit = got * 8 / 1e6
                    points[side].append((mbit / WATCHERS / args.seconds, cpu * 1000 / args.seconds / 4))
                    print(f"  {bitrate:g} Mbit/s, round {round_index + 1}, {side}: {cpu * 1000 / mbit:.2f} CPU-ms/Mbit,"
                          f" {cpu:.2f} CPU-s, {mbit:.1f} Mbit received, {mbit / WATCHERS / args.seconds:.3f} Mbit/s"
                          f" a receiver, {source} share"
                          f" {'n/a' if share is None else f'{share * 100:.0f} % of {unit}'}{note}", flush=True)

            def median(side, field):
                values = [r[field] for r in results[side] if r[field] is not None]
                return statistics.median(values) if values else None
            cost = {side: statistics.median(r[0] * 1000 / (r[1] * 8 / 1e6) for r in results[side]) for side in results}
            shares = {side: median(side, 2) for side in results}
            shown = {side: "n/a" if shares[side] is None else f"{shares[side] * 100:.0f} %" for side in shares}
            print(f"{bitrate:g} Mbit/s (stream {stream / 1e6:.3f} Mbit/s): velmora {cost['velmora']:.2f},"
                  f" libtorrent {cost['libtorrent']:.2f} CPU-ms per received Mbit (medians of {args.rounds});"
                  f" ratio {cost['velmora'] / cost['libtorrent']:.2f}x; from the publisher {shown['velmora']}"
                  f" (of groups), from the seed {shown['libtorrent']} (of bytes)", flush=True)
        # Rounds of one bitrate differ only by noise: a line through them is none.
        for side, side_points in points.items():
            if len(set(bitrates)) > 1 and len({round(x, 2) for x, _ in side_points}) > 1:
                a, b = fit(side_points)
                print(f"{side}: CPU-ms/s a process = {a:.2f} + {b:.2f} x Mbit/s a receiver (fixed cost {a:.2f}"
                      f" CPU-ms/s)")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
