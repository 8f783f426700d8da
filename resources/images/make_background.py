#!/usr/bin/env python3
"""Draws the launcher's background picture (background.png, 1919 x 1079, 8-bit RGBA).

A night sky over blocky hills in the launcher's violet palette. Deterministic: running it
again gives the same file. Usage: make_background.py [OUTPUT]
"""
import math
import random
import struct
import sys
import zlib

WIDTH, HEIGHT = 1919, 1079


def mix(a, b, t):
    return tuple(int(a[i] + (b[i] - a[i]) * t) for i in range(3))


def sky(y):
    top, middle, bottom = (14, 12, 28), (58, 42, 110), (125, 103, 205)
    t = y / HEIGHT
    return mix(top, middle, t / 0.6) if t < 0.6 else mix(middle, bottom, (t - 0.6) / 0.4)


def ridge(x, base, amplitude, period, phase, step):
    """Height of a hill line, snapped to square steps so that it looks built from blocks."""
    bx = (x // step) * step
    h = base + amplitude * (0.6 * math.sin(bx / period + phase) + 0.4 * math.sin(bx / (period * 0.37) + phase * 2.1))
    return int(h // step) * step


def write_png(output, width, height, raw):
    """Writes 8-bit RGBA rows (each led by its filter byte) as a PNG file."""

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(raw), 9))
    png += chunk(b"IEND", b"")
    with open(output, "wb") as out:
        out.write(png)


def main():
    output = sys.argv[1] if len(sys.argv) > 1 else "background.png"
    rng = random.Random(20241)
    stars = {(rng.randrange(WIDTH), rng.randrange(int(HEIGHT * 0.55))): rng.randrange(120, 255) for _ in range(700)}
    layers = [  # base line, amplitude, period, phase, block size, colour
        (HEIGHT * 0.62, 90, 160.0, 0.3, 24, (44, 34, 82)),
        (HEIGHT * 0.74, 70, 120.0, 1.7, 20, (30, 24, 56)),
        (HEIGHT * 0.86, 50, 90.0, 4.1, 16, (18, 16, 30)),
    ]
    ridges = [[ridge(x, *layer[:5]) for x in range(WIDTH)] for layer in layers]
    moon_x, moon_y, moon_r = int(WIDTH * 0.78), int(HEIGHT * 0.2), 70

    raw = bytearray()
    for y in range(HEIGHT):
        raw.append(0)  # filter: none
        base = sky(y)
        for x in range(WIDTH):
            colour = base
            for index, layer in enumerate(layers):
                if y >= ridges[index][x]:
                    colour = layer[5]
            if colour is base:
                d = math.hypot(x - moon_x, y - moon_y)
                if d < moon_r:
                    colour = (236, 230, 255)
                elif d < moon_r * 2.2:
                    colour = mix(colour, (175, 152, 255), 0.25 * (1 - (d - moon_r) / (moon_r * 1.2)))
                elif (x, y) in stars:
                    colour = mix(colour, (255, 255, 255), stars[(x, y)] / 255)
            raw += bytes((colour[0], colour[1], colour[2], 255))

    write_png(output, WIDTH, HEIGHT, raw)


if __name__ == "__main__":
    main()
