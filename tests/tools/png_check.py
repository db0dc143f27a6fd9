#!/usr/bin/env python3
"""Checks PNG files with python's zlib: every chunk CRC matches, and the IDAT
stream inflates to the filter-0 scanlines of the pattern the tests draw
(pixel x, y is x, y, x + y, 255 - x, each mod 256; the 1 x 1 file is red)."""
import struct
import sys
import zlib


def expected_scanlines(name, w, h):
    if name.endswith("red_1x1.png"):
        return b"\x00\xff\x00\x00\xff"
    rows = []
    for y in range(h):
        row = bytearray([0])
        for x in range(w):
            row += bytes([x % 256, y % 256, (x + y) % 256, 255 - x % 256])
        rows.append(bytes(row))
    return b"".join(rows)


def check(name):
    data = open(name, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "signature"
    at, idat, w, h = 8, b"", 0, 0
    while at < len(data):
        (length,) = struct.unpack(">I", data[at:at + 4])
        kind = data[at + 4:at + 8]
        body = data[at + 8:at + 8 + length]
        (crc,) = struct.unpack(">I", data[at + 8 + length:at + 12 + length])
        assert zlib.crc32(kind + body) == crc, f"CRC of {kind!r}"
        if kind == b"IHDR":
            w, h = struct.unpack(">II", body[:8])
        if kind == b"IDAT":
            idat += body
        at += 12 + length
    assert zlib.decompress(idat) == expected_scanlines(name, w, h), "scanlines"


failed = False
for name in sys.argv[1:]:
    try:
        check(name)
    except AssertionError as e:
        print(f"{name}: {e}")
        failed = True
sys.exit(1 if failed else 0)
