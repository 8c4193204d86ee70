#!/usr/bin/env python3
"""Draws the launcher's icons: tolvek-SIZE.png at 16, 24, 32, 48, 64 and 256 pixels.

A dark rounded square with a diamond ring shading from cyan to violet and a cyan dot in its
middle, the look of the page. Standard library only; run it again after changing the drawing:

    python3 icons/draw_icons.py icons
"""
import math
import struct
import sys
import zlib

SIZES = (16, 24, 32, 48, 64, 256)
BACKGROUND = (13, 17, 30)
EDGE = (40, 48, 80)
CYAN = (60, 240, 255)
VIOLET = (139, 92, 255)
SAMPLES = 4  # per axis, for smooth edges


def rounded_square(x, y, radius):
    """Signed distance (negative inside) to the square [-1, 1]² with rounded corners."""
    qx = abs(x) - (1 - radius)
    qy = abs(y) - (1 - radius)
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return outside + min(max(qx, qy), 0.0) - radius


def diamond(x, y, size):
    return (abs(x) + abs(y) - size) / math.sqrt(2)


def mix(a, b, t):
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(3))


def shade(x, y):
    """Colour and coverage of one sample point in [-1, 1]²."""
    if rounded_square(x, y, 0.38) > 0:
        return (0, 0, 0), 0.0
    colour = BACKGROUND
    if rounded_square(x, y, 0.38) > -0.06:
        colour = EDGE
    ring = abs(diamond(x, y, 0.62)) - 0.11
    if ring < 0:
        colour = mix(CYAN, VIOLET, min(max((x - y + 1.2) / 2.4, 0.0), 1.0))
    if math.hypot(x, y) < 0.17:
        colour = CYAN
    return colour, 1.0


def draw(size):
    rows = []
    for py in range(size):
        row = bytearray([0])  # filter type None
        for px in range(size):
            total = [0.0, 0.0, 0.0]
            cover = 0.0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    x = ((px + (sx + 0.5) / SAMPLES) / size) * 2 - 1
                    y = ((py + (sy + 0.5) / SAMPLES) / size) * 2 - 1
                    colour, alpha = shade(x, y)
                    cover += alpha
                    for i in range(3):
                        total[i] += colour[i] * alpha
            n = SAMPLES * SAMPLES
            if cover:
                pixel = [round(total[i] / cover) for i in range(3)]
            else:
                pixel = [0, 0, 0]
            row += bytes(pixel + [round(255 * cover / n)])
        rows.append(bytes(row))
    return png(size, b"".join(rows))


def png(size, raw):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else "."
    for size in SIZES:
        with open(f"{folder}/tolvek-{size}.png", "wb") as out:
            out.write(draw(size))


if __name__ == "__main__":
    main()
