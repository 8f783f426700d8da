#!/usr/bin/env python3
"""Writes the launcher's standard skin: a 64x64 RGBA PNG (IHDR, one IDAT, IEND) drawn here
in ten flat colours on the base layer only, as src/profile/default_skin_png.inc.

Run: scripts/make_default_skin.py > src/profile/default_skin_png.inc
"""
import struct
import sys
import zlib

SKIN = (0xC8, 0x96, 0x78)
HAIR = (0x4A, 0x32, 0x22)
EYE_WHITE = (0xE6, 0xE6, 0xE6)
EYE = (0x2E, 0x4A, 0x8C)
MOUTH = (0x8A, 0x5A, 0x48)
SHIRT = (0x3A, 0x6E, 0xB4)
SHIRT_DARK = (0x2A, 0x50, 0x86)
TROUSERS = (0x2A, 0x2C, 0x3A)
SHOES = (0x3C, 0x3C, 0x40)
BELT = (0x6A, 0x46, 0x2C)

pixels = [[(0, 0, 0, 0)] * 64 for _ in range(64)]


def box(u, v, w, h, d, paint):
    """Paints the six faces of a box laid out at (u, v); paint(face, x, y) gives the colour."""
    faces = {
        "top": (u + d, v, w, d), "bottom": (u + d + w, v, w, d),
        "right": (u, v + d, d, h), "front": (u + d, v + d, w, h),
        "left": (u + d + w, v + d, d, h), "back": (u + 2 * d + w, v + d, w, h),
    }
    for face, (x0, y0, fw, fh) in faces.items():
        for y in range(fh):
            for x in range(fw):
                pixels[y0 + y][x0 + x] = paint(face, x, y, fw, fh) + (255,)


def head(face, x, y, w, h):
    if face == "top" or face == "back" or y < 2:
        return HAIR
    if face == "front":
        if y == 4 and x in (1, 6):
            return EYE_WHITE
        if y == 4 and x in (2, 5):
            return EYE
        if y == 6 and 3 <= x <= 4:
            return MOUTH
    if face in ("right", "left") and y < 4:
        return HAIR
    return SKIN


def body(face, x, y, w, h):
    if y >= h - 2:
        return BELT
    return SHIRT_DARK if face == "back" else SHIRT


def arm(face, x, y, w, h):
    if face == "top" or y < 4:
        return SHIRT
    return SKIN


def leg(face, x, y, w, h):
    if face == "bottom" or y >= h - 2:
        return SHOES
    return TROUSERS


box(0, 0, 8, 8, 8, head)
box(16, 16, 8, 12, 4, body)
box(40, 16, 4, 12, 4, arm)
box(32, 48, 4, 12, 4, arm)
box(0, 16, 4, 12, 4, leg)
box(16, 48, 4, 12, 4, leg)


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


raw = b"".join(b"\0" + bytes(c for p in row for c in p) for row in pixels)
png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 64, 64, 8, 6, 0, 0, 0))
       + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))

out = sys.stdout
out.write("// The launcher's standard skin, written by scripts/make_default_skin.py; do not edit.\n")
out.write("// %d bytes: a 64x64 RGBA PNG with IHDR, one IDAT and IEND.\n" % len(png))
for i in range(0, len(png), 16):
    out.write("    " + ", ".join("0x%02X" % b for b in png[i:i + 16]) + ",\n")
