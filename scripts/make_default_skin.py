#!/usr/bin/env python3
"""Writes the launcher's standard skin: a 64x64 RGBA PNG (IHDR, one IDAT, IEND) drawn here
in ten flat colours on the base layer only (one skin tone, the rest dark greys, blues and
browns), as src/profile/default_skin_png.inc, and the same bytes as the auth mod's default
texture.

Run: scripts/make_default_skin.py java/auth_mod/resources/assets/veltra_auth/textures/entity/veltra-default.png \
         > src/profile/default_skin_png.inc
"""
import struct
import sys
import zlib

SKIN = (0xC8, 0x96, 0x78)
HAIR = (0x4A, 0x32, 0x22)
HAIR_DARK = (0x33, 0x22, 0x18)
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
    if face == "top":
        return HAIR_DARK if (x * 3 + y) % 5 == 0 else HAIR
    if face == "bottom":
        return SKIN
    if face == "back":
        return HAIR_DARK if y == h - 1 or (x + y) % 4 == 0 else HAIR
    if face == "front":
        if y < 2:
            return HAIR_DARK if (x + y) % 3 == 0 else HAIR
        if y == 2 and x in (0, 7):
            return HAIR
        if y == 3 and x in (1, 2, 5, 6):
            return HAIR_DARK
        if y == 4 and x in (1, 6):
            return SHOES
        if y == 4 and x in (2, 5):
            return EYE
        if y == 5 and 3 <= x <= 4:
            return MOUTH
        if y == 6 and 2 <= x <= 5:
            return MOUTH if x in (3, 4) else SKIN
        return SKIN
    # right and left
    if y < 2 or (y < 5 and (x + y) % 2 == 0):
        return HAIR
    return SKIN


def body(face, x, y, w, h):
    if y >= h - 2:
        return SHOES if face == "front" and y == h - 2 and 3 <= x <= 4 else BELT
    if face in ("top", "bottom"):
        return SHIRT_DARK
    if face == "front":
        if y == 0 and 2 <= x <= 5:
            return SKIN if 3 <= x <= 4 else SHIRT_DARK
        if x in (3, 4) and 1 <= y <= 6:
            return SHIRT_DARK
        return SHIRT
    if face == "back":
        return SHIRT_DARK if y % 3 == 0 else SHIRT
    return SHIRT if y % 4 else SHIRT_DARK


def arm(face, x, y, w, h):
    if face == "top":
        return SHIRT
    if face == "bottom":
        return SKIN
    if y < 4:
        return SHIRT_DARK if y == 3 else SHIRT
    if y == 7 and face in ("front", "left"):
        return BELT
    return SKIN


def leg(face, x, y, w, h):
    if face == "bottom":
        return SHOES
    if y >= h - 2:
        return TROUSERS if y == h - 2 and face == "back" else SHOES
    if face == "top":
        return TROUSERS
    if face == "front" and y == 5 and x in (1, 2):
        return SHOES
    return SHOES if face in ("right", "left") and y % 5 == 4 else TROUSERS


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

if len(sys.argv) > 1:
    with open(sys.argv[1], "wb") as picture:
        picture.write(png)
out = sys.stdout
out.write("// The launcher's standard skin, written by scripts/make_default_skin.py; do not edit.\n")
out.write("// %d bytes: a 64x64 RGBA PNG with IHDR, one IDAT and IEND.\n" % len(png))
for i in range(0, len(png), 16):
    out.write("    " + ", ".join("0x%02X" % b for b in png[i:i + 16]) + ",\n")
