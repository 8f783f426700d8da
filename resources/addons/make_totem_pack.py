#!/usr/bin/env python3
"""Writes Totem_Dorvask.zip, the built-in totem resource pack: pack.png, pack.mcmeta and
the totem item texture, every entry stored, with fixed times so the bytes never change.
Run once after changing the pictures; the launcher embeds the committed file and keeps its
SHA-256 in src/appearance/totem_pack.h."""
import struct
import sys
import zipfile
import zlib


def png(width, height, pixel):
    rows = b"".join(b"\x00" + b"".join(bytes(pixel(x, y)) for x in range(width)) for y in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))


def totem(x, y):
    # A golden figure with purple eyes on a transparent square.
    body = 4 <= x <= 11 and 2 <= y <= 13
    if not body:
        return (0, 0, 0, 0)
    if y == 5 and x in (6, 9):
        return (125, 103, 205, 255)
    return (230, 190, 60, 255) if (x + y) % 3 else (200, 150, 40, 255)


def main(target):
    mcmeta = b'{"pack":{"pack_format":34,"description":"\xd0\xa2\xd0\xbe\xd1\x82\xd0\xb5\xd0\xbc Dorvask"}}\n'
    entries = [
        ("pack.png", png(16, 16, totem)),
        ("pack.mcmeta", mcmeta),
        ("assets/", None),
        ("assets/minecraft/", None),
        ("assets/minecraft/textures/", None),
        ("assets/minecraft/textures/item/", None),
        ("assets/minecraft/textures/item/totem_of_undying.png", png(16, 16, totem)),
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


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "Totem_Dorvask.zip")
