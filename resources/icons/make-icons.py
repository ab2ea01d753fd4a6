#!/usr/bin/env python3
# Draws the program's icons as 16 x 16 and 32 x 32 PNG files into this folder:
# a coloured disc with a white sign, one icon per resource id. Run it after
# changing the table; the build compiles the PNG files in.
import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))

BLUE = (31, 111, 178)
GREY = (128, 128, 128)
ORANGE = (230, 126, 34)
GREEN = (46, 160, 67)
RED = (200, 50, 40)
PURPLE = (120, 80, 170)
TEAL = (20, 140, 140)


def inside_polygon(x, y, points):
    result = False
    j = len(points) - 1
    for i in range(len(points)):
        xi, yi = points[i]
        xj, yj = points[j]
        if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
            result = not result
        j = i
    return result


# Signs in a unit square (0..1), as a test of a point.
def play(x, y):
    return inside_polygon(x, y, [(0.38, 0.28), (0.38, 0.72), (0.74, 0.5)])


def stop(x, y):
    return 0.33 <= x <= 0.67 and 0.33 <= y <= 0.67


def cross(x, y):
    return (abs(x - y) < 0.09 or abs(x + y - 1) < 0.09) and 0.27 <= x <= 0.73 and 0.27 <= y <= 0.73


def plus(x, y):
    return (abs(x - 0.5) < 0.08 and 0.25 <= y <= 0.75) or (abs(y - 0.5) < 0.08 and 0.25 <= x <= 0.75)


def plus_plus(x, y):
    def small(cx):
        return (abs(x - cx) < 0.06 and 0.32 <= y <= 0.68) or (abs(y - 0.5) < 0.06 and cx - 0.16 <= x <= cx + 0.16)
    return small(0.33) or small(0.67)


def magnifier(x, y):
    d = math.hypot(x - 0.44, y - 0.44)
    handle = abs((x - 0.62) - (y - 0.62)) < 0.08 and 0.58 <= x <= 0.78 and 0.58 <= y <= 0.78
    return 0.12 <= d <= 0.2 or handle


def ring(x, y):
    d = math.hypot(x - 0.5, y - 0.5)
    return 0.1 <= d <= 0.22


def info(x, y):
    return (abs(x - 0.5) < 0.07 and 0.44 <= y <= 0.74) or math.hypot(x - 0.5, y - 0.31) < 0.07


def dots(x, y):
    return any(math.hypot(x - cx, y - cy) < 0.09 for cx, cy in ((0.5, 0.3), (0.3, 0.66), (0.7, 0.66)))


def lock(x, y):
    body = 0.34 <= x <= 0.66 and 0.48 <= y <= 0.72
    d = math.hypot(x - 0.5, y - 0.48)
    shackle = 0.09 <= d <= 0.15 and y <= 0.48
    return body or shackle


def star(x, y):
    points = []
    for i in range(10):
        r = 0.28 if i % 2 == 0 else 0.12
        a = -math.pi / 2 + i * math.pi / 5
        points.append((0.5 + r * math.cos(a), 0.52 + r * math.sin(a)))
    return inside_polygon(x, y, points)


def speaker(waves, muted=False):
    def sign(x, y):
        body = inside_polygon(x, y, [(0.24, 0.42), (0.34, 0.42), (0.48, 0.28), (0.48, 0.72), (0.34, 0.58),
                                     (0.24, 0.58)])
        if muted:
            return body or ((abs((x - 0.66) - (y - 0.5)) < 0.05 or abs((x - 0.66) + (y - 0.5)) < 0.05) and
                            abs(x - 0.66) <= 0.1)
        arcs = any(abs(math.hypot(x - 0.46, y - 0.5) - r) < 0.035 and x > 0.52 for r in (0.12, 0.2, 0.28)[:waves])
        return body or arcs
    return sign


def corners(x, y):
    near = lambda v, e: abs(v - e) < 0.05
    edge = lambda v: 0.26 <= v <= 0.4 or 0.6 <= v <= 0.74
    return ((near(x, 0.28) or near(x, 0.72)) and edge(y)) or ((near(y, 0.28) or near(y, 0.72)) and edge(x))


def pin(x, y):
    head = math.hypot(x - 0.5, y - 0.38) < 0.14
    needle = abs(x - 0.5) < 0.04 and 0.38 <= y <= 0.76
    return head or needle


def hourglass(x, y):
    return inside_polygon(x, y, [(0.32, 0.28), (0.68, 0.28), (0.32, 0.72), (0.68, 0.72)])


# id: (colour, sign)
ICONS = {
    128: (BLUE, play),      # the program; the tray while connected
    306: (ORANGE, play),    # the tray while not connected
    314: (GREY, play),      # the tray while the modules do not run
    228: (GREEN, plus),     # add
    229: (BLUE, magnifier), # search
    230: (GREEN, play),     # open
    234: (GREEN, plus_plus),  # add all
    255: (GREY, ring),      # options
    268: (RED, cross),      # exit
    278: (BLUE, lock),      # not owned, locked
    279: (BLUE, play),      # not owned
    280: (GREEN, lock),     # owned, locked
    281: (GREEN, play),     # owned
    283: (GREEN, play),     # open player
    284: (TEAL, info),      # properties
    285: (RED, cross),      # delete
    286: (GREEN, play),     # start
    287: (RED, stop),       # stop
    299: (TEAL, dots),      # connections
    309: (GREY, lock),      # not owned, locked, weak signal
    310: (GREY, play),      # not owned, weak signal
    311: (PURPLE, lock),    # owned, locked, weak signal
    312: (PURPLE, play),    # owned, weak signal
    313: (ORANGE, star),    # a popular channel
    247: (BLUE, play),      # the player window
    298: (GREEN, hourglass),  # player: buffering
    307: (RED, cross),      # player: the channel seems offline
    315: (ORANGE, hourglass),  # player: connecting
    288: (TEAL, speaker(0, True)),  # mute button, muted (pushed)
    289: (GREY, speaker(0, True)),  # mute button, muted
    290: (TEAL, speaker(3)),  # high volume (pushed)
    291: (GREY, speaker(3)),  # high volume
    292: (TEAL, speaker(1)),  # low volume (pushed)
    293: (GREY, speaker(1)),  # low volume
    294: (TEAL, speaker(2)),  # medium volume (pushed)
    295: (GREY, speaker(2)),  # medium volume
    296: (TEAL, corners),   # full screen (pushed)
    297: (GREY, corners),   # full screen
    316: (BLUE, pin),       # player: always on top
    317: (GREY, pin),       # player: not always on top
}


def draw(colour, sign, size):
    samples = 4
    rows = []
    for py in range(size):
        row = bytearray([0])  # filter: none
        for px in range(size):
            disc = white = 0
            for sy in range(samples):
                for sx in range(samples):
                    x = (px + (sx + 0.5) / samples) / size
                    y = (py + (sy + 0.5) / samples) / size
                    if math.hypot(x - 0.5, y - 0.5) <= 0.46:
                        disc += 1
                        if sign(x, y):
                            white += 1
            n = samples * samples
            alpha = disc / n
            if disc:
                w = white / disc
                r, g, b = (round(c * (1 - w) + 255 * w) for c in colour)
            else:
                r = g = b = 0
            row += bytes((r, g, b, round(alpha * 255)))
        rows.append(bytes(row))
    return b"".join(rows)


def png(width, height, raw):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


for icon_id, (colour, sign) in sorted(ICONS.items()):
    for size in (16, 32):
        with open(os.path.join(HERE, "icon%d-%d.png" % (icon_id, size)), "wb") as out:
            out.write(png(size, size, draw(colour, sign, size)))
