"""A private desktop for the benchmarks that run the program's windows.

A private X server (Xvfb) with a window manager (openbox) and a tray host: a
D-Bus one (a private session bus with a StatusNotifierItem watcher, as the
desktops' panels are) or an X one (trayer, the XEmbed tray). Also what runs the
program there: a network namespace of its own with only the loopback (the
program reaches no other host), and the program's resident memory.
"""
import os
import select
import socket
import struct
import subprocess
import sys
import threading
import time


def _align(data, boundary):
    return data + b"\0" * (-len(data) % boundary)


class _Writer:
    """D-Bus marshalling (little-endian) of the few types the watcher sends."""

    def __init__(self, start=0):
        self.data = bytearray()
        self.start = start  # the offset in the message where this data begins

    def pad(self, boundary):
        self.data += b"\0" * (-(self.start + len(self.data)) % boundary)

    def byte(self, value):
        self.data += bytes([value])

    def uint32(self, value):
        self.pad(4)
        self.data += struct.pack("<I", value)

    def string(self, value):
        raw = value.encode()
        self.uint32(len(raw))
        self.data += raw + b"\0"

    def signature(self, value):
        raw = value.encode()
        self.data += bytes([len(raw)]) + raw + b"\0"

    def value(self, kind, value):
        """kind: one of "s", "o", "g", "u", "i", "b", "y", "v" (a (kind, value) pair),
        "as", "a{sv}" (a dict of name to (kind, value)), "a(yv)" (a list of (code, (kind, value)))."""
        if kind in ("s", "o"):
            self.string(value)
        elif kind == "g":
            self.signature(value)
        elif kind in ("u", "b"):
            self.uint32(int(value))
        elif kind == "i":
            self.pad(4)
            self.data += struct.pack("<i", value)
        elif kind == "y":
            self.byte(value)
        elif kind == "v":
            inner, inner_value = value
            self.signature(inner)
            self.value(inner, inner_value)
        elif kind.startswith("a"):
            element = kind[1:]
            self.uint32(0)
            length_at = len(self.data) - 4
            self.pad(8 if element[0] in "({" else {"s": 4, "o": 4, "u": 4, "i": 4, "b": 4}.get(element, 1))
            begin = len(self.data)
            items = value.items() if element == "{sv}" else value
            for item in items:
                if element == "{sv}":
                    self.pad(8)
                    self.string(item[0])
                    self.value("v", item[1])
                elif element == "(yv)":
                    self.pad(8)
                    self.byte(item[0])
                    self.value("v", item[1])
                else:
                    self.value(element, item)
            self.data[length_at:length_at + 4] = struct.pack("<I", len(self.data) - begin)
        else:
            raise ValueError(kind)


def _read_string(data, offset):
    offset += -offset % 4
    (length,) = struct.unpack_from("<I", data, offset)
    return data[offset + 4:offset + 4 + length].decode(), offset + 5 + length


class TrayWatcher:
    """The desktop's D-Bus tray host as far as a program meets it: the
    StatusNotifierItem watcher on a private session bus, which says a host is there
    and takes the items that register. Its calls are served on a thread of its own."""

    SERVICE = "org.kde.StatusNotifierWatcher"
    INTROSPECTION = (
        '<node><interface name="org.kde.StatusNotifierWatcher">'
        '<method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>'
        '<method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>'
        '<property name="RegisteredStatusNotifierItems" type="as" access="read"/>'
        '<property name="IsStatusNotifierHostRegistered" type="b" access="read"/>'
        '<property name="ProtocolVersion" type="i" access="read"/>'
        '</interface></node>')

    def __init__(self):
        self.bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                                    stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.address = self.bus.stdout.readline().strip()
        path = self.address.split("path=", 1)[1].split(",", 1)[0] if "path=" in self.address else None
        abstract = self.address.split("abstract=", 1)[1].split(",", 1)[0] if "abstract=" in self.address else None
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.connect(path if path else "\0" + abstract)
        self.sock.sendall(b"\0AUTH EXTERNAL " + str(os.getuid()).encode().hex().encode() + b"\r\n")
        answer = b""
        while not answer.endswith(b"\r\n"):
            answer += self.sock.recv(256)
        if not answer.startswith(b"OK"):
            raise RuntimeError("the session bus refused the watcher: " + answer.decode())
        self.sock.sendall(b"BEGIN\r\n")
        self.serial = 0
        self.items = []
        self.buffer = b""
        self.lock = threading.Lock()
        self._call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "Hello")
        self._call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                   "su", [("s", self.SERVICE), ("u", 4)])
        threading.Thread(target=self._serve, daemon=True).start()

    def _send(self, kind, fields, signature="", body=()):
        self.serial += 1
        payload = _Writer()
        for value_kind, value in body:
            payload.value(value_kind, value)
        if signature:
            fields = fields + [(8, ("g", signature))]
        header = _Writer()
        header.data += b"l" + bytes([kind, 0, 1]) + struct.pack("<II", len(payload.data), self.serial)
        header.value("a(yv)", fields)
        header.pad(8)
        self.sock.sendall(bytes(header.data) + bytes(payload.data))

    def _call(self, destination, path, interface, member, signature="", body=()):
        with self.lock:
            self._send(1, [(1, ("o", path)), (2, ("s", interface)), (3, ("s", member)), (6, ("s", destination))],
                       signature, body)

    def _property(self, name):
        if name == "IsStatusNotifierHostRegistered":
            return ("b", True)
        if name == "ProtocolVersion":
            return ("i", 0)
        return ("as", list(self.items))

    def _answer(self, fields, body):
        kind = fields["type"]
        if kind != 1:
            return
        member = fields.get(3, "")
        reply = [(5, ("u", fields["serial"])), (6, ("s", fields.get(7, "")))]
        strings = []
        offset = 0
        signature = fields.get(8, "")
        for _ in signature if set(signature) <= {"s", "o"} else "":
            if offset >= len(body):
                break
            text, offset = _read_string(body, offset)
            strings.append(text)
        with self.lock:
            if member == "RegisterStatusNotifierItem" and strings:
                self.items.append(strings[0])
                self._send(2, reply)
            elif member == "RegisterStatusNotifierHost":
                self._send(2, reply)
            elif member == "Get" and len(strings) == 2:
                self._send(2, reply, "v", [("v", self._property(strings[1]))])
            elif member == "GetAll":
                names = ("RegisteredStatusNotifierItems", "IsStatusNotifierHostRegistered", "ProtocolVersion")
                self._send(2, reply, "a{sv}", [("a{sv}", {name: self._property(name) for name in names})])
            elif member == "Introspect":
                self._send(2, reply, "s", [("s", self.INTROSPECTION)])
            elif fields.get(3) is not None:
                self._send(3, reply + [(4, ("s", "org.freedesktop.DBus.Error.UnknownMethod"))])

    def _serve(self):
        while True:
            try:
                chunk = self.sock.recv(65536)
            except OSError:
                return
            if not chunk:
                return
            self.buffer += chunk
            while len(self.buffer) >= 16:
                body_length, serial, fields_length = struct.unpack_from("<III", self.buffer, 4)
                header_end = 16 + fields_length + (-(16 + fields_length) % 8)
                if len(self.buffer) < header_end + body_length:
                    break
                fields = {"type": self.buffer[1], "serial": serial}
                offset = 16
                while offset < 16 + fields_length:
                    offset += -offset % 8
                    code = self.buffer[offset]
                    sig_length = self.buffer[offset + 1]
                    sig = self.buffer[offset + 2:offset + 2 + sig_length].decode()
                    offset += 3 + sig_length
                    if sig in ("s", "o"):
                        fields[code], offset = _read_string(self.buffer, offset)
                    elif sig == "g":
                        length = self.buffer[offset]
                        fields[code] = self.buffer[offset + 1:offset + 1 + length].decode()
                        offset += 2 + length
                    elif sig == "u":
                        offset += -offset % 4
                        (fields[code],) = struct.unpack_from("<I", self.buffer, offset)
                        offset += 4
                    else:
                        break
                body = self.buffer[header_end:header_end + body_length]
                self.buffer = self.buffer[header_end + body_length:]
                self._answer(fields, body)

    def stop(self):
        self.sock.close()
        self.bus.terminate()
        self.bus.wait()


class Desktop:
    """Xvfb, openbox and the tray host ("dbus", "x" or "none")."""

    def __init__(self, tray="dbus"):
        read_fd, write_fd = os.pipe()
        self.xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1024x768x24",
                                      "-nolisten", "tcp"], pass_fds=(write_fd,), stderr=subprocess.DEVNULL)
        os.close(write_fd)
        number = b""
        while not number.endswith(b"\n"):
            chunk = os.read(read_fd, 16)
            if not chunk:
                sys.exit("Xvfb did not start")
            number += chunk
        os.close(read_fd)
        self.display = ":" + number.decode().strip()
        self.watcher = TrayWatcher() if tray == "dbus" else None
        self.env = dict(os.environ, DISPLAY=self.display, QT_QPA_PLATFORM="xcb")
        self.env.pop("WAYLAND_DISPLAY", None)
        self.env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        if self.watcher:
            self.env["DBUS_SESSION_BUS_ADDRESS"] = self.watcher.address
        programs = [["openbox", "--sm-disable"]] + ([["trayer", "--expand", "false"]] if tray == "x" else [])
        self.helpers = [subprocess.Popen(program, env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                        for program in programs]
        time.sleep(1)  # the window manager and the tray host take their selections

    def xdo(self, *arguments):
        return subprocess.run(["xdotool", *arguments], env=self.env, capture_output=True, text=True).stdout.split()

    def windows(self, pid, name=None):
        """The visible windows of the process (whose title matches `name`, a regular expression)."""
        return self.xdo("search", "--all", "--onlyvisible", "--pid", str(pid), *(["--name", name] if name else []))

    def stop(self):
        for helper in reversed(self.helpers):
            helper.terminate()
        if self.watcher:
            self.watcher.stop()
        self.xvfb.terminate()


def wait_line(child, text, limit):
    """Reads the child's standard output until a line equal to `text`; False at its end or after `limit` s."""
    deadline = time.monotonic() + limit
    buffer = getattr(child, "_read_so_far", b"")
    while time.monotonic() < deadline:
        if (b"\n" + text.encode() + b"\n") in b"\n" + buffer:
            child._read_so_far = buffer
            return True
        ready, _, _ = select.select([child.stdout], [], [], 1)
        if not ready:
            continue
        chunk = os.read(child.stdout.fileno(), 4096)
        if not chunk:
            return False
        buffer += chunk
    child._read_so_far = buffer
    return False


def stop_program(child):
    """Ends the program as the system would (SIGTERM), killed if it does not end in a minute."""
    child.terminate()
    try:
        child.wait(60)
    except subprocess.TimeoutExpired:
        child.kill()


def open_player(desktop, namespace, program, env, pid, link):
    """Hands `link` to the running program (a second start on its data folder), which
    opens a player for it; the player's window, or None when none showed in a minute."""
    before = set(desktop.windows(pid))
    subprocess.run(namespace.command([program, link]), env=env, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=60)
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        new = [window for window in desktop.windows(pid) if window not in before]
        if new:
            return new[0]
        time.sleep(0.5)
    return None


def rss_mib(pid):
    """(resident, of it anonymous) in MiB."""
    found = {}
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            name, _, value = line.partition(":")
            if name in ("VmRSS", "RssAnon"):
                found[name] = int(value.split()[0]) / 1024
    return found.get("VmRSS", 0.0), found.get("RssAnon", 0.0)


class Namespace:
    """A network namespace with only the loopback up; `command` runs a program in it."""

    def __init__(self):
        self.holder = subprocess.Popen(["unshare", "-n", "sh", "-c", "ip link set lo up && exec sleep infinity"])
        deadline = time.monotonic() + 10
        while os.readlink(f"/proc/{self.holder.pid}/ns/net") == os.readlink("/proc/self/ns/net"):
            if time.monotonic() > deadline:
                sys.exit("no network namespace")
            time.sleep(0.05)
        time.sleep(0.2)  # the loopback comes up

    def command(self, program):
        return ["nsenter", "-t", str(self.holder.pid), "-n", *program]

    def stop(self):
        self.holder.terminate()
        self.holder.wait()


class Channel:
    """A channel the program publishes, in its data folder before it starts: VLC
    serves a looping test picture (640x480, 25 frames a second, about 1 Mbit/s, with
    sound) over MMS over HTTP in the namespace, and the test node of the build
    publishes it there (the channel listed stopped, as after a Publish without a
    lock). `link` opens it; handed to the running program it plays in a player."""

    def __init__(self, build_app, data, namespace, work, loop=60):
        sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
        from swarm_watchers import start_vlc  # noqa: E402
        media = os.path.join(work, "channel.asf")
        subprocess.run(["ffmpeg", "-y", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=640x480:rate=25",
                        "-f", "lavfi", "-i", "sine", "-t", str(loop), "-map", "0:v", "-map", "1:a",
                        "-c:v", "wmv2", "-b:v", "900k", "-c:a", "wmav2", "-b:a", "64k", "-ac", "2",
                        "-ar", "44100", "-f", "asf", media], check=True)
        port = 18080
        self.vlc = start_vlc(media, port, work, namespace.command([]))
        node = subprocess.Popen(namespace.command([os.path.join(build_app, "velmora_test_node"), "--data", data,
                                                   "--address", "127.0.0.1"]),
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        node.stdin.write(f"publish mms://127.0.0.1:{port}/live Bench Publisher\nquit\n")
        node.stdin.flush()
        self.link = ""
        for line in node.stdout:
            if line.startswith("added ") and " link " in line:
                self.link = line.split(" link ", 1)[1].strip()
        node.wait(60)
        if not self.link:
            sys.exit("the test node did not publish the channel")

    def stop(self):
        os.killpg(self.vlc.pid, 15)
        self.vlc.wait()
