#!/usr/bin/env python3
"""Writes the small files of the decoder tests whose headers declare a 24,609 x 13,184 picture
that the file does not hold (a run-length stream that ends the bitmap after 80 runs, a PNG of
one short deflate stream, a JPEG whose scan ends at once, a TIFF whose strips all share one
deflate stream). Not run by the build; the files are checked in."""
import os
import struct
import zlib

W, H = 24609, 13184
HERE = os.path.dirname(os.path.abspath(__file__))


def write(name, data):
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(data)


def dib(height, data, colours=2):
    """An 8-bit RLE8 device-independent bitmap of W x height with a two-entry palette."""
    header = struct.pack("<IiiHHIIiiII", 40, W, height, 1, 8, 1, len(data), 0, 0, colours, 0)
    palette = b"".join(struct.pack("<BBBB", 0, 0, 255 * (i & 1), 0) for i in range(colours))
    return header + palette + data


# 80 runs of 255 pixels, a line end, then the end of the bitmap: 182 bytes in all.
RLE = bytes([255, 1]) * 80 + bytes([0, 0])
RLE += bytes(182 - len(RLE) - 2) + bytes([0, 1])

icon = dib(2 * H, RLE)  # an icon image counts its AND mask's rows too
write("claims-huge-rle.ico", struct.pack("<HHH", 0, 1, 1) + struct.pack("<BBBBHHII", 0, 0, 0, 0, 1, 8, len(icon), 22)
      + icon)
bitmap = dib(H, RLE)
write("claims-huge-rle.bmp", b"BM" + struct.pack("<IHHI", 14 + len(bitmap), 0, 0, 14 + 40 + 8) + bitmap)


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


write("claims-huge.png", b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", W, H, 8, 6, 0, 0, 0))
      + chunk(b"IDAT", zlib.compress(bytes(200000), 9)) + chunk(b"IEND", b""))


def segment(marker, data):
    return b"\xff" + bytes([marker]) + struct.pack(">H", len(data) + 2) + data


# Grey, baseline, one-bit codes for a DC of 0 and the end of block; 100 bytes of scan, then EOI.
write("claims-huge.jpg", b"\xff\xd8" + segment(0xDB, b"\x00" + bytes([1]) * 64)
      + segment(0xC0, struct.pack(">BHHB", 8, H, W, 1) + b"\x01\x11\x00")
      + segment(0xC4, b"\x00" + bytes([1] + [0] * 15) + b"\x00")
      + segment(0xC4, b"\x10" + bytes([1] + [0] * 15) + b"\x00")
      + segment(0xDA, b"\x01\x01\x00\x00\x3f\x00") + bytes(100) + b"\xff\xd9")

# Grey, deflate, 16 rows a strip, every strip the same 400-odd bytes.
ROWS = 16
STRIP = zlib.compress(bytes(W * ROWS), 9)
strips = (H + ROWS - 1) // ROWS
offsets = 8 + len(STRIP)
counts = offsets + 4 * strips
ifd = counts + 4 * strips
entries = [(256, 4, 1, W), (257, 4, 1, H), (258, 3, 1, 8), (259, 3, 1, 8), (262, 3, 1, 1), (273, 4, strips, offsets),
           (277, 3, 1, 1), (278, 4, 1, ROWS), (279, 4, strips, counts)]
write("claims-huge.tif", b"II*\x00" + struct.pack("<I", ifd) + STRIP + struct.pack("<I", 8) * strips
      + struct.pack("<I", len(STRIP)) * strips + struct.pack("<H", len(entries))
      + b"".join(struct.pack("<HHII", *e) for e in entries) + struct.pack("<I", 0))
