#!/usr/bin/env python3
"""Draws Vantrel's logo: a blue rounded square, two white sheets (a copy over its original)
and a clock hand on the front sheet, for "copies with their dates". Writes PNGs of the sizes
asked for, with Python alone (zlib), so the picture can be made again anywhere.

  tools/make_logo.py resources/logo.png 100 resources/logo-large.png 200 resources/icons/256.png 256
"""
import math
import struct
import sys
import zlib

BLUE = (43, 79, 133)
LIGHT = (236, 242, 250)
WHITE = (255, 255, 255)


def inside_rounded(x, y, left, top, right, bottom, radius):
    cx = min(max(x, left + radius), right - radius)
    cy = min(max(y, top + radius), bottom - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2 and left <= x <= right and top <= y <= bottom


def colour_at(x, y):
    """The colour of the point (x, y) in a 1 x 1 square, or None for transparent."""
    if not inside_rounded(x, y, 0.02, 0.02, 0.98, 0.98, 0.18):
        return None
    # The original sheet behind, the copy in front.
    if inside_rounded(x, y, 0.20, 0.16, 0.62, 0.70, 0.04) and not inside_rounded(x, y, 0.36, 0.30, 0.80, 0.86, 0.05):
        return LIGHT
    if inside_rounded(x, y, 0.38, 0.32, 0.78, 0.84, 0.04):
        # A clock on the copy: a ring and two hands.
        cx, cy, r = 0.58, 0.58, 0.14
        d = math.hypot(x - cx, y - cy)
        if abs(d - r) < 0.022:
            return BLUE
        if abs(x - cx) < 0.018 and cy - 0.10 < y < cy + 0.01:
            return BLUE
        if abs(y - cy) < 0.018 and cx - 0.01 < x < cx + 0.08:
            return BLUE
        return WHITE
    return BLUE


def draw(size, samples=4):
    rows = []
    for py in range(size):
        row = bytearray([0])  # filter: none
        for px in range(size):
            total = [0, 0, 0, 0]
            for sy in range(samples):
                for sx in range(samples):
                    c = colour_at((px + (sx + 0.5) / samples) / size, (py + (sy + 0.5) / samples) / size)
                    if c is not None:
                        total[0] += c[0]
                        total[1] += c[1]
                        total[2] += c[2]
                        total[3] += 255
            n = samples * samples
            alpha = total[3] // n
            if alpha == 0:
                row += bytes(4)
            else:
                covered = total[3] // 255
                row += bytes([total[0] // covered, total[1] // covered, total[2] // covered, alpha])
        rows.append(bytes(row))
    return b"".join(rows)


def png(size, pixels):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(pixels, 9)) + chunk(b"IEND", b"")


def main():
    arguments = sys.argv[1:]
    for path, size in zip(arguments[::2], arguments[1::2]):
        with open(path, "wb") as out:
            out.write(png(int(size), draw(int(size))))


if __name__ == "__main__":
    main()
