#!/usr/bin/env python3
"""Draws the pages' 128 x 128 RGBA icon (a white microphone on an accent-blue
rounded square) as a PNG file. Deterministic.

    make_icon.py OUTPUT.png
"""
import math
import struct
import sys
import zlib

SIZE = 128
ACCENT = (0x00, 0x71, 0xE3)


def coverage(px, py, inside):
    """Anti-aliased coverage of a pixel by 4 x 4 supersampling."""
    hits = 0
    for sy in range(4):
        for sx in range(4):
            if inside(px + (sx + 0.5) / 4, py + (sy + 0.5) / 4):
                hits += 1
    return hits / 16


def rounded_square(x, y):
    inset, radius = 6.0, 28.0
    lo, hi = inset + radius, SIZE - inset - radius
    dx = max(lo - x, 0.0, x - hi)
    dy = max(lo - y, 0.0, y - hi)
    return math.hypot(dx, dy) <= radius


def microphone(x, y):
    """Capsule, holder arc, stem and base, centred in the square."""
    cx = 64.0
    nearest = min(max(y, 38.0), 58.0)
    if math.hypot(x - cx, y - nearest) <= 14:
        return True
    r = math.hypot(x - cx, y - 60)
    if 22 <= r <= 27 and y >= 60:
        return True
    if abs(x - cx) <= 3 and 86 <= y <= 98:
        return True
    return abs(x - cx) <= 15 and 96 <= y <= 101


def png(pixels):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + bytes(row) for row in pixels)
    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def main():
    rows = []
    for py in range(SIZE):
        row = []
        for px in range(SIZE):
            back = coverage(px, py, rounded_square)
            mark = coverage(px, py, microphone) if back else 0.0
            colour = [round(c * (1 - mark) + 255 * mark) for c in ACCENT]
            row += colour + [round(255 * back)]
        rows.append(row)
    with open(sys.argv[1], "wb") as out:
        out.write(png(rows))


if __name__ == "__main__":
    main()
