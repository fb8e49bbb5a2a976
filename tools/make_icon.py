#!/usr/bin/env python3
"""Draws the program's icon and writes it as a Windows icon file, or as one
PNG of 256 pixels (the icon at the root of the Linux AppImage).

Usage: tools/make_icon.py OUT.ico
       tools/make_icon.py OUT.png

Ten images (16 to 256 pixels), each a PNG inside the icon file: a rounded
blue square with a white arrow pointing from one screen to the next. The
drawing is sampled four times per pixel in each direction for smooth edges.
Only the standard library is used, so the build needs nothing else.
"""
import struct
import sys
import zlib

SIZES = [16, 20, 24, 32, 40, 48, 64, 96, 128, 256]
SAMPLES = 4
BLUE = (0x1F, 0x6F, 0xD1)
WHITE = (0xFF, 0xFF, 0xFF)


def inside_rounded_square(x, y):
    # Unit coordinates, corner radius 0.2, a small margin.
    m, r = 0.04, 0.2
    lo, hi = m + r, 1 - m - r
    cx = min(max(x, lo), hi)
    cy = min(max(y, lo), hi)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r and m <= x <= 1 - m and m <= y <= 1 - m


def inside_arrow(x, y):
    # A shaft from the left and a head pointing right.
    if 0.22 <= x <= 0.56 and 0.42 <= y <= 0.58:
        return True
    if 0.54 <= x <= 0.80:
        half = (0.80 - x) * 0.9
        return abs(y - 0.5) <= half
    return False


def pixel(px, py, size):
    cover = [0, 0, 0, 0]
    for sy in range(SAMPLES):
        for sx in range(SAMPLES):
            x = (px + (sx + 0.5) / SAMPLES) / size
            y = (py + (sy + 0.5) / SAMPLES) / size
            if not inside_rounded_square(x, y):
                continue
            color = WHITE if inside_arrow(x, y) else BLUE
            cover[0] += color[0]
            cover[1] += color[1]
            cover[2] += color[2]
            cover[3] += 1
    n = cover[3]
    if n == 0:
        return (0, 0, 0, 0)
    return (cover[0] // n, cover[1] // n, cover[2] // n, 255 * n // (SAMPLES * SAMPLES))


def png(size):
    rows = bytearray()
    for py in range(size):
        rows.append(0)  # no filter
        for px in range(size):
            rows.extend(pixel(px, py, size))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(rows), 9)) +
            chunk(b"IEND", b""))


def main(argv):
    if len(argv) != 2:
        print(__doc__)
        return 2
    if argv[1].endswith(".png"):
        with open(argv[1], "wb") as f:
            f.write(png(256))
        return 0
    images = [png(s) for s in SIZES]
    out = bytearray(struct.pack("<HHH", 0, 1, len(images)))
    offset = 6 + 16 * len(images)
    for size, data in zip(SIZES, images):
        dim = 0 if size >= 256 else size  # 0 stands for 256
        out += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    for data in images:
        out += data
    with open(argv[1], "wb") as f:
        f.write(out)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
