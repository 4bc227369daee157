#!/usr/bin/env python3
"""Writes the program's icon: an .ico holding PNG images of 16, 24, 32, 48, 64 and
256 pixels (a microphone on a rounded blue square), drawn here so nothing is copied;
and the picture on the side of the installer's first and last pages (164 x 314, a
BMP as the installer wants it): the microphone on the same blue, from top to
bottom a little lighter.

    make_icon.py OUT.ico [WIZARD.bmp]
"""

import math
import struct
import sys
import zlib

BLUE = (0x1F, 0x5F, 0xD6)
WHITE = (0xFF, 0xFF, 0xFF)


def coverage(inside, x, y, samples=4):
    """Share of the pixel (x, y) inside the shape, by supersampling."""
    hits = 0
    for i in range(samples):
        for j in range(samples):
            if inside(x + (i + 0.5) / samples, y + (j + 0.5) / samples):
                hits += 1
    return hits / (samples * samples)


def rounded_square(size):
    r = size * 0.22

    def inside(x, y):
        cx = min(max(x, r), size - r)
        cy = min(max(y, r), size - r)
        return (x - cx) ** 2 + (y - cy) ** 2 <= r * r
    return inside


def microphone(size):
    s = size / 32.0

    def capsule(x, y):
        # Head: a capsule 8 wide from y=6 to y=18.
        cx, top, bottom, half = 16 * s, 10 * s, 14 * s, 4.2 * s
        cy = min(max(y, top), bottom)
        return (x - cx) ** 2 + (y - cy) ** 2 <= half * half

    def arc(x, y):
        # The holder: a half ring below the head.
        cx, cy = 16 * s, 14 * s
        d = math.hypot(x - cx, y - cy)
        return y >= cy and 6.6 * s <= d <= 8.4 * s

    def stem(x, y):
        return abs(x - 16 * s) <= 0.9 * s and 22 * s <= y <= 25.5 * s

    def base(x, y):
        return abs(x - 16 * s) <= 4.5 * s and 24.6 * s <= y <= 26.2 * s

    return lambda x, y: capsule(x, y) or arc(x, y) or stem(x, y) or base(x, y)


def png(size):
    square = rounded_square(size)
    mic = microphone(size)
    rows = []
    for y in range(size):
        row = bytearray([0])
        for x in range(size):
            a = coverage(square, x, y)
            m = coverage(mic, x, y)
            colour = [round(BLUE[k] * (1 - m) + WHITE[k] * m) for k in range(3)]
            row += bytes(colour + [round(255 * a)])
        rows.append(bytes(row))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(b"".join(rows), 9)) +
            chunk(b"IEND", b""))


def wizard_bmp(width=164, height=314):
    mic_size = 112
    left, top = (width - mic_size) // 2, 70
    mic = microphone(mic_size)
    rows = []
    for y in range(height - 1, -1, -1):  # bottom-up
        lift = 0.18 * y / height
        background = [round(c + (255 - c) * lift * 0.35) for c in BLUE]
        row = bytearray()
        for x in range(width):
            m = coverage(mic, x - left, y - top) if 0 <= x - left < mic_size and 0 <= y - top < mic_size else 0.0
            r, g, b = (round(background[k] * (1 - m) + WHITE[k] * m) for k in range(3))
            row += bytes([b, g, r])
        row += b"\0" * ((4 - len(row) % 4) % 4)
        rows.append(bytes(row))
    pixels = b"".join(rows)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    return struct.pack("<2sIHHI", b"BM", 14 + len(info) + len(pixels), 0, 0, 14 + len(info)) + info + pixels


def main(out, wizard=None):
    sizes = [16, 24, 32, 48, 64, 256]
    images = [png(s) for s in sizes]
    offset = 6 + 16 * len(sizes)
    data = struct.pack("<HHH", 0, 1, len(sizes))
    for size, image in zip(sizes, images):
        data += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    with open(out, "wb") as f:
        f.write(data + b"".join(images))
    if wizard:
        with open(wizard, "wb") as f:
            f.write(wizard_bmp())


if __name__ == "__main__":
    main(*sys.argv[1:3])
