#!/usr/bin/env python3
"""Draws the application icon (the same shapes as com.harrowfen.nimbra.svg) as
an anti-aliased RGBA PNG of the given size:  render_png.py SIZE OUT.png"""

import math
import struct
import sys
import zlib

BACKGROUND = (0x24, 0x27, 0x2C)
STROKE = (0xF1, 0xED, 0xE4)
# In the 128-unit drawing: the rounded square and the two corner brackets.
SQUARE_CENTRE, SQUARE_HALF, SQUARE_RADIUS = 64.0, 60.0, 28.0
BRACKETS = [((38, 62), (38, 38)), ((38, 38), (62, 38)), ((90, 66), (90, 90)), ((90, 90), (66, 90))]
STROKE_HALF = 5.0


def square_distance(x, y):
    qx = abs(x - SQUARE_CENTRE) - (SQUARE_HALF - SQUARE_RADIUS)
    qy = abs(y - SQUARE_CENTRE) - (SQUARE_HALF - SQUARE_RADIUS)
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return outside + min(max(qx, qy), 0.0) - SQUARE_RADIUS


def segment_distance(x, y, a, b):
    (ax, ay), (bx, by) = a, b
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(x - (ax + t * dx), y - (ay + t * dy))


def coverage(distance, unit):
    return max(0.0, min(1.0, 0.5 - distance / unit))


def render(size):
    unit = 128.0 / size
    rows = []
    for py in range(size):
        row = bytearray([0])
        y = (py + 0.5) * unit
        for px in range(size):
            x = (px + 0.5) * unit
            alpha = coverage(square_distance(x, y), unit)
            ink = coverage(min(segment_distance(x, y, a, b) for a, b in BRACKETS) - STROKE_HALF, unit)
            rgb = [round(bg + (fg - bg) * ink) for bg, fg in zip(BACKGROUND, STROKE)]
            row += bytes(rgb + [round(255 * alpha)])
        rows.append(bytes(row))
    return b"".join(rows)


def png(size, pixels):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(pixels, 9)) + chunk(b"IEND", b"")


if __name__ == "__main__":
    size = int(sys.argv[1])
    with open(sys.argv[2], "wb") as out:
        out.write(png(size, render(size)))
