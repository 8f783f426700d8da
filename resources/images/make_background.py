#!/usr/bin/env python3
"""Draws the launcher's background picture (background.png, 1919 x 1079, 8-bit RGBA,
1,516,105 bytes).

A night sky over blocky hills in the launcher's violet palette. A faint grain keeps the sky's
gradient from banding (-1 to +1 per channel) and gives the nearest hills a texture (-2 to +2),
the texture from the bottom edge up over as many of their pixels as make the file exactly its
size. Deterministic: running it again gives the same file. Usage: make_background.py [OUTPUT]
"""
import math
import random
import struct
import sys
import zlib

WIDTH, HEIGHT = 1919, 1079
FILE_BYTES = 1516105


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


def grained(colour, x, y, levels, seed=0):
    """The colour with fixed offsets for (x, y), one per channel, from -(levels // 2) to
    +(levels // 2)."""
    h = (x * 0x9E3779B1 + y * 0x85EBCA77 + seed * 0xC2B2AE3D) & 0xFFFFFFFF
    h ^= h >> 15
    h = (h * 0x2C1B3C6D) & 0xFFFFFFFF
    h ^= h >> 12
    h = (h * 0x297A2D39) & 0xFFFFFFFF
    h ^= h >> 15
    return tuple(min(255, max(0, c + (h >> (8 * i)) % levels - levels // 2)) for i, c in enumerate(colour))


def png_file(idat):
    """A PNG file of 8-bit RGBA rows from their compressed data."""

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", WIDTH, HEIGHT, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", idat) + chunk(b"IEND", b""))


def fitted_png(raw, hills):
    """The picture with the hills' texture on as many of the `hills` pixels (offset, x, y,
    colour), counted from the last, as makes its file FILE_BYTES long."""
    overhead = len(png_file(b""))

    def texture(seed):
        return [(at, bytes(grained(colour, x, y, 5, seed))) for at, x, y, colour in hills]

    def textured(count, pixels):
        picture = bytearray(raw)
        for at, colour in pixels[len(pixels) - count:]:
            picture[at:at + 3] = colour
        return picture

    pixels = texture(0)
    low, high = 0, len(hills)
    while low < high:  # the file grows with the texture: the fewest pixels that reach the size
        middle = (low + high) // 2
        if overhead + len(zlib.compress(bytes(textured(middle, pixels)), 9)) < FILE_BYTES:
            low = middle + 1
        else:
            high = middle
    # About there the size wavers by a few bytes and may step over FILE_BYTES: the counts near
    # it are tried with the texture drawn afresh until one fits. They share the rows above their
    # first textured pixel, compressed once.
    window = min(60, low, len(hills) - low)
    first = hills[len(hills) - low - window][0]
    shared = zlib.compressobj(9)
    start = shared.compress(bytes(raw[:first]))
    for seed in range(100):
        pixels = texture(seed)
        for step in range(window + 1):
            for count in sorted({low - step, low + step}):
                stream = shared.copy()
                idat = start + stream.compress(bytes(textured(count, pixels)[first:])) + stream.flush()
                if overhead + len(idat) == FILE_BYTES:
                    return png_file(idat)
    raise SystemExit("no texture gives a file of %d bytes" % FILE_BYTES)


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
    hills = []  # (offset in raw, x, y, colour) of the nearest hills' pixels, in row order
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
                else:
                    colour = grained(colour, x, y, 3)
            elif colour is layers[-1][5]:
                hills.append((len(raw), x, y, colour))
            raw += bytes((colour[0], colour[1], colour[2], 255))

    with open(output, "wb") as out:
        out.write(fitted_png(raw, hills))


if __name__ == "__main__":
    main()
