#!/usr/bin/env python3
"""A web server on a free loopback port that answers a media client the ways web
and media servers do: redirects, ASX playlists, reference files, pages embedding
the player, gzip bodies, a redirect loop, a page gone once and then back, and
servers that misbehave (garbage, a reply cut in its head or in a chunk, a length
of 4 GB or 100 MB, no answer at all), and streams this program cannot read (MPEG
transport stream packets without a length, typed as such or as an ASF playlist).

Prints "port N" once listening, then one line per request:
"request <path> ua=<User-Agent> referer=<Referer or ->". The test stops it; it
ends by itself after a bounded life."""
import gzip
import http.server
import socketserver
import threading
import time

PAGES = {}


def page(path):
    def add(fn):
        PAGES[path] = fn
        return fn
    return add


def asx(*hrefs):
    refs = "".join('<Entry><REF HREF="%s"/></Entry>' % h for h in hrefs)
    return '<ASX version="3.0"><Title>t</Title>%s</ASX>' % refs


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def origin(self):
        return "http://127.0.0.1:%d" % self.server.server_address[1]

    def reply(self, status, body=b"", headers=(), length=True):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        if length:
            self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)
        self.close_connection = True

    def do_GET(self):
        path = self.path.split("?")[0]
        print("request %s ua=%s referer=%s" % (self.path, self.headers.get("User-Agent", "-"),
                                                self.headers.get("Referer", "-")), flush=True)
        handler = PAGES.get(path)
        if handler is None:
            self.reply(404, b"not here", [("Content-Type", "text/plain")])
        else:
            handler(self)


@page("/a/r302")
def _(h):
    h.reply(302, headers=[("Location", "/a/r302b")])


@page("/a/r302b")
def _(h):
    h.reply(302, headers=[("Location", "end")])


@page("/list.asx")
def _(h):
    body = asx(h.origin() + "/cover.jpg", "mms://127.0.0.1:%d/end" % h.server.server_address[1]).encode()
    h.reply(200, body, [("Content-Type", "video/x-ms-asf")])


@page("/web.asx")
def _(h):
    body = asx(h.origin() + "/end", h.origin() + "/end2", h.origin() + "/logo.PNG").encode()
    h.reply(200, body, [("Content-Type", "video/x-ms-asf")])


@page("/gzip.asx")
def _(h):
    body = gzip.compress(asx(h.origin() + "/end").encode())
    h.reply(200, body, [("Content-Type", "video/x-ms-asf"), ("Content-Encoding", "gzip")])


@page("/ref.asf")
def _(h):
    body = ("[Reference]\r\nRef1=%s/end?MSWMExt=.asf\r\nRef2=%s/end2\r\n" % (h.origin(), h.origin())).encode()
    h.reply(200, body, [("Content-Type", "video/x-ms-asf")])


@page("/ref.html")
def _(h):
    body = ("[Reference]\r\nRef1=%s/end\r\n" % h.origin()).encode()
    h.reply(200, body, [("Content-Type", "text/html")])


@page("/object.html")
def _(h):
    body = ('<html><body><OBJECT ID="p" CLASSID="CLSID:6BF52A52-394A-11d3-B153-00C04F79FAA6">'
            '<PARAM NAME="FileName" VALUE="/end"><PARAM NAME="autoStart" VALUE="true">'
            '</OBJECT></body></html>').encode()
    h.reply(200, body, [("Content-Type", "text/html; charset=utf-8")])


@page("/frame.html")
def _(h):
    # No length: the page ends when the server closes.
    body = b'<html><body><iframe width="1" src="inner/end"></iframe></body></html>'
    h.reply(200, body, [("Content-Type", "text/html")], length=False)


ONCE_GONE = []


@page("/gone-once")
def _(h):
    # Not found the first time, then a page: the source is back.
    if not ONCE_GONE:
        ONCE_GONE.append(1)
        h.reply(404, b"not here", [("Content-Type", "text/plain")])
    else:
        body = ("[Reference]\r\nRef1=%s/end\r\n" % h.origin()).encode()
        h.reply(200, body, [("Content-Type", "text/html")])


@page("/loop")
def _(h):
    h.reply(302, headers=[("Location", "/loop")])


@page("/garbage")
def _(h):
    h.wfile.write(b"\x00\x01\x02 this is no reply\r\n\r\n" * 4)
    h.close_connection = True


@page("/headcut")
def _(h):
    # A status line and half a header, then the close.
    h.wfile.write(b"HTTP/1.0 200 OK\r\nContent-Ty")
    h.close_connection = True


@page("/cut")
def _(h):
    # A stream header reply whose "$H" chunk announces 4000 bytes and stops after 10.
    h.wfile.write(b"HTTP/1.0 200 OK\r\nContent-Type: application/vnd.ms.wms-hdr.asfv1\r\n"
                  b"Pragma: features=\"broadcast\"\r\nPragma: client-id=1\r\n\r\n"
                  b"$H\xa8\x0f\x00\x00\x00\x00\x00\x0c\xa8\x0f" + b"\x30" * 10)
    h.close_connection = True


@page("/huge")
def _(h):
    h.wfile.write(b"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 4294967296\r\n\r\n<html>")
    h.wfile.flush()
    # Holds the connection: the client must not wait for the rest.
    h.rfile.read(1)
    h.close_connection = True


@page("/big")
def _(h):
    h.wfile.write(b"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 104857600\r\n\r\n<html>")
    h.wfile.flush()
    h.rfile.read(1)
    h.close_connection = True


@page("/silent")
def _(h):
    h.rfile.read(1)  # never answers; ends when the client leaves
    h.close_connection = True


def other_framing(h, content_type):
    # A live stream in a framing other than ASF: 200, no length, packets of 188
    # bytes (sync byte, zero padding) about 50 times a second until the client
    # leaves or a minute has passed.
    h.wfile.write(("HTTP/1.0 200 OK\r\nContent-Type: %s\r\nServer: other/1.0\r\n\r\n" % content_type).encode())
    packet = b"\x47\x1f\xff\x10" + b"\x00" * 184
    try:
        for _ in range(3000):
            h.wfile.write(packet * 4)
            h.wfile.flush()
            time.sleep(0.02)
    except (BrokenPipeError, ConnectionResetError):
        pass
    h.close_connection = True


@page("/other-framing")
def _(h):
    other_framing(h, "video/mp2t")


@page("/other-framing-asf-type")
def _(h):
    other_framing(h, "video/x-ms-asf")


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    server = Server(("127.0.0.1", 0), Handler)
    print("port %d" % server.server_address[1], flush=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    # The test ends it; a server left behind still ends after a bounded life.
    threading.Event().wait(300)


if __name__ == "__main__":
    main()
