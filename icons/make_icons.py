#!/usr/bin/env python3
"""Writes the two tray icons: three black bars on a transparent 36 x 36 ground, opaque while the
cards run and faint otherwise; the corners of each bar are left out to round them."""
import struct
import sys
import zlib
from pathlib import Path

SIZE = 36
BARS = [(2, 19, 6, 11), (13, 33, 15, 20), (6, 21, 24, 29)]  # left, right, top, bottom (inclusive)


def pixels(alpha):
    rows = []
    for y in range(SIZE):
        row = bytearray([0])  # filter: none
        for x in range(SIZE):
            a = 0
            for left, right, top, bottom in BARS:
                inside = left <= x <= right and top <= y <= bottom
                corner = x in (left, right) and y in (top, bottom)
                if inside and not corner:
                    a = alpha
            row += bytes([0, 0, 0, a])
        rows.append(bytes(row))
    return b"".join(rows)


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def png(alpha):
    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(pixels(alpha), 9)) + chunk(b"IEND", b""))


folder = Path(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).parent)
(folder / "zorvane-tray-running.png").write_bytes(png(255))
(folder / "zorvane-tray-idle.png").write_bytes(png(97))
