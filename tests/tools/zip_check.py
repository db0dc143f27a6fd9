#!/usr/bin/env python3
"""Checks an asset package byte by byte against the files it was packed from.

  zip_check.py ZIP FOLDER NAME...

NAME...: the entries expected, in archive order; each is the file FOLDER/NAME. Checks,
with struct and zlib and then with zipfile: every local header (signature, version 20,
flags 0x0800, stored, time 0, date 0x2821, CRC-32, sizes, name, no extra field) followed
by exactly the file's bytes; every central header (version made by and needed 20, the
same fields, no comment, disk 0, attributes 0, the right local header offset); the end
record as the last 22 bytes with the count, size and offset of the central directory;
the total length; and that zipfile reads the same names, date 2000-01-01 00:00:00,
method 0 and passes testzip(). Prints one line per failure; exit 0 when none.
"""

import os
import struct
import sys
import zipfile
import zlib

LOCAL_START = bytes.fromhex("504b0304" "1400" "0008" "0000" "0000" "2128")
CENTRAL_START = bytes.fromhex("504b0102" "1400" "1400" "0008" "0000" "0000" "2128")


def main():
    if len(sys.argv) < 3:
        sys.stderr.write("usage: zip_check.py ZIP FOLDER NAME...\n")
        return 2
    path, folder, names = sys.argv[1], sys.argv[2], sys.argv[3:]
    with open(path, "rb") as f:
        data = f.read()
    sources = []
    for name in names:
        with open(os.path.join(folder, name), "rb") as f:
            sources.append(f.read())
    problems = []

    def check(ok, what):
        if not ok:
            problems.append(what)

    offset = 0
    offsets = []
    for name, src in zip(names, sources):
        raw = name.encode("utf-8")
        head = data[offset:offset + 30]
        check(head[:14] == LOCAL_START, "%s: local header starts %s" % (name, head[:14].hex()))
        if len(head) < 30:
            problems.append("%s: the archive ends inside its local header" % name)
            break
        crc, csize, usize, nlen, xlen = struct.unpack("<IIIHH", head[14:30])
        check(crc == zlib.crc32(src), "%s: CRC %08x, zlib says %08x" % (name, crc, zlib.crc32(src)))
        check(csize == usize == len(src), "%s: sizes %d/%d for %d bytes" % (name, csize, usize, len(src)))
        check(nlen == len(raw) and xlen == 0, "%s: name length %d, extra %d" % (name, nlen, xlen))
        check(data[offset + 30:offset + 30 + len(raw)] == raw, "%s: the local name differs" % name)
        start = offset + 30 + len(raw)
        check(data[start:start + len(src)] == src, "%s: the stored bytes differ from the source" % name)
        offsets.append(offset)
        offset = start + len(src)

    directory_start = offset
    for i, (name, src) in enumerate(zip(names, sources)):
        raw = name.encode("utf-8")
        head = data[offset:offset + 46]
        check(head[:16] == CENTRAL_START, "%s: central header starts %s" % (name, head[:16].hex()))
        if len(head) < 46:
            problems.append("%s: the archive ends inside its central header" % name)
            break
        crc, csize, usize, nlen, xlen, clen, disk, internal, external, local = struct.unpack("<IIIHHHHHII", head[16:46])
        check(crc == zlib.crc32(src) and csize == usize == len(src), "%s: central CRC or sizes" % name)
        check(nlen == len(raw) and xlen == 0 and clen == 0, "%s: central name, extra or comment length" % name)
        check(disk == 0 and internal == 0 and external == 0, "%s: disk %d, attributes %d/%d" % (name, disk, internal, external))
        check(local == offsets[i] if i < len(offsets) else False, "%s: local header offset %d" % (name, local))
        check(data[offset + 46:offset + 46 + len(raw)] == raw, "%s: the central name differs" % name)
        offset += 46 + len(raw)

    directory_size = offset - directory_start
    end = data[offset:]
    check(len(end) == 22, "the end record is %d bytes, not the last 22" % len(end))
    if len(end) == 22:
        sig, disk, cd_disk, here, total, size, start, clen = struct.unpack("<IHHHHIIH", end)
        check(sig == 0x06054B50 and disk == 0 and cd_disk == 0 and clen == 0, "end record signature, disks or comment")
        check(here == total == len(names), "end record counts %d/%d entries" % (here, total))
        check(size == directory_size and start == directory_start, "end record directory %d at %d" % (size, start))
    expected = sum(30 + len(n.encode()) + len(s) for n, s in zip(names, sources)) + \
        sum(46 + len(n.encode()) for n in names) + 22
    check(len(data) == expected, "length %d, expected %d" % (len(data), expected))

    try:
        with zipfile.ZipFile(path) as z:
            infos = z.infolist()
            check([i.filename for i in infos] == names, "zipfile reads the names %r" % [i.filename for i in infos])
            for i in infos:
                check(i.date_time == (2000, 1, 1, 0, 0, 0) and i.compress_type == 0 and i.flag_bits == 0x800,
                      "%s: zipfile reads %r, method %d, flags %#x" % (i.filename, i.date_time, i.compress_type, i.flag_bits))
            check(z.comment == b"" and z.testzip() is None, "zipfile's testzip fails")
    except zipfile.BadZipFile as e:
        problems.append("zipfile cannot open it: %s" % e)

    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
