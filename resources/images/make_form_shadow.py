#!/usr/bin/env python3
"""Writes form-shadow.png: the account form panel's shadow where it shows, right of the panel.

The shadow is the panel's outline blurred by a 65-tap Gaussian (deviation 33 / 3.3333), moved
20 px down and drawn in #73000000. The panel is as tall as the window, so the shadow's rows only
vary within 52 px of the top and 12 px of the bottom; the picture holds those rows around one
middle row that the window stretches (a border image). Its columns are the 32 px right of the
panel edge that the blur reaches. The two blur passes and their 8-bit buffers are computed as
the renderer computes them, so the picture matches a live blur to the bit.

Usage: make_form_shadow.py [output.png]
"""
import math
import struct
import sys
import zlib

RADIUS = 32
DEVIATION = (RADIUS + 1.0) / 3.3333
THICKNESS = 0.98
ALPHA = 0x73 / 255.0
OFFSET_Y = 20
TOP_ROWS = OFFSET_Y + RADIUS          # 52 rows fade in at the top
BOTTOM_ROWS = RADIUS - OFFSET_Y       # 12 rows fade out at the bottom
WIDTH = RADIUS                        # columns right of the panel edge that the blur reaches
HEIGHT = 600                          # any height above TOP_ROWS + BOTTOM_ROWS; rows are cut below

weights = [math.exp(-r * r / (2 * DEVIATION * DEVIATION)) for r in range(-RADIUS, RADIUS + 1)]
total = sum(weights)
weights = [w / total for w in weights]


def unorm8(value):
    return round(min(max(value, 0.0), 1.0) * 255)


# Horizontal pass: the column c right of the edge sees the panel through the taps r <= -1 - c.
across = [unorm8(sum(weights[r + RADIUS] for r in range(-RADIUS, -c)) / THICKNESS) / 255 for c in range(WIDTH)]


def shadow_alpha(column, row):
    source_row = row - OFFSET_Y
    covered = sum(weights[r + RADIUS] for r in range(-RADIUS, RADIUS + 1) if 0 <= source_row + r < HEIGHT)
    return unorm8(ALPHA * min(max(covered * across[column] / THICKNESS, 0.0), 1.0))


rows = list(range(TOP_ROWS + 1)) + list(range(HEIGHT - BOTTOM_ROWS, HEIGHT))
raw = b"".join(b"\0" + b"".join(bytes((0, 0, 0, shadow_alpha(c, y))) for c in range(WIDTH)) for y in rows)


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", WIDTH, len(rows), 8, 6, 0, 0, 0))
       + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))
with open(sys.argv[1] if len(sys.argv) > 1 else "form-shadow.png", "wb") as out:
    out.write(png)
