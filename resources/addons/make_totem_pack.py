#!/usr/bin/env python3
"""Writes Totem_Dorvask.zip, the built-in totem resource pack, in the form the launcher fixes:
1,599 bytes, every entry stored, no extra fields, in this order: pack.png (327 bytes),
pack.mcmeta (89 bytes), the four folders assets/ … assets/minecraft/textures/item/ and the
totem item texture (327 bytes). Fixed times, so the bytes never change. Run once after
changing the pictures; the launcher embeds the committed file and keeps its SHA-256 in
src/addon_archive/totem_pack.h."""
import struct
import sys
import zipfile
import zlib

PICTURE_BYTES = 327
MCMETA = '{"pack":{"pack_format":34,"description":"Золотой тотем Dorvask — Veltra"}}\n'.encode()
ARCHIVE_BYTES = 1599


def png(width, height, pixel):
    rows = b"".join(b"\x00" + b"".join(bytes(pixel(x, y)) for x in range(width)) for y in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))


def totem(grained, seed):
    """A golden figure with purple eyes on a transparent square; its first `grained` body
    pixels, in a fixed scattered order, carry a grain of the metal from the generator `seed`."""
    body = [(x, y) for y in range(2, 14) for x in range(4, 12)]
    order = sorted(body, key=lambda p: (p[0] * 7 + p[1] * 13) % 29 * 100 + p[1] * 16 + p[0])
    state = seed
    grain = {}
    for point in order[:grained]:
        state = (state * 1103515245 + 12345) % (1 << 31)
        grain[point] = (state >> 8) % 41 - 20

    def pixel(x, y):
        if not (4 <= x <= 11 and 2 <= y <= 13):
            return (0, 0, 0, 0)
        if y == 5 and x in (6, 9):
            return (125, 103, 205, 255)
        r, g, b = (230, 190, 60) if (x + y) % 3 else (200, 150, 40)
        d = grain.get((x, y), 0)
        return (max(0, min(255, r + d)), max(0, min(255, g + d)), max(0, min(255, b + d // 2)), 255)

    return pixel


def picture():
    """The totem of exactly PICTURE_BYTES bytes: grain on more pixels until it is that size."""
    for seed in range(1, 200):
        for grained in range(0, 97):
            data = png(16, 16, totem(grained, seed))
            if len(data) == PICTURE_BYTES:
                return data
            if len(data) > PICTURE_BYTES:
                break
    raise SystemExit(f"no totem picture of {PICTURE_BYTES} bytes")


def main(target):
    assert len(MCMETA) == 89, len(MCMETA)
    image = picture()
    entries = [
        ("pack.png", image),
        ("pack.mcmeta", MCMETA),
        ("assets/", None),
        ("assets/minecraft/", None),
        ("assets/minecraft/textures/", None),
        ("assets/minecraft/textures/item/", None),
        ("assets/minecraft/textures/item/totem_of_undying.png", image),
    ]
    with zipfile.ZipFile(target, "w", zipfile.ZIP_STORED) as archive:
        for name, data in entries:
            info = zipfile.ZipInfo(name, date_time=(2024, 1, 1, 0, 0, 0))
            info.create_system = 3
            if data is None:
                info.external_attr = (0o040755 << 16) | 0x10
                archive.writestr(info, b"")
            else:
                info.external_attr = 0o100644 << 16
                archive.writestr(info, data)
    with open(target, "rb") as written:
        size = len(written.read())
    if size != ARCHIVE_BYTES:
        raise SystemExit(f"{target}: {size} bytes, not {ARCHIVE_BYTES}")


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "Totem_Dorvask.zip")
