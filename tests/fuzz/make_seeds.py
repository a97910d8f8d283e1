"""Writes the fuzzer's seed corpus: small generated cases, prefixes of installed fonts, and
damaged whole fonts (tests/damaged_fonts.py), each at one of the two sizes.

No font file is committed: the prefixes and the damaged fonts are cut at run time from the
Debian fonts on the machine (Noto CJK collection, IPA TrueType), when present. The first byte of
each seed picks the face index (bits 0-1) and the size (bit 2: the 14-point rows' size).
Usage: make_seeds.py DIRECTORY
"""

import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import damaged_fonts  # noqa: E402

INSTALLED = [
    "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc",
    "/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf",
    "/usr/share/fonts/opentype/ipaexfont-gothic/ipaexg.ttf",
]


def sfnt(version, tables):
    header = struct.pack(">IHHHH", version, len(tables), 16, 0, 0)
    offset = 12 + 16 * len(tables)
    directory, body = b"", b""
    for tag, data in tables:
        directory += struct.pack(">4sIII", tag, 0, offset + len(body), len(data))
        body += data + b"\0" * (-len(data) % 4)
    return header + directory + body


def generated():
    yield "empty", b"\0"
    yield "zero-bytes", b"\0" * 64
    yield "ttf-header-only", b"\0" + struct.pack(">IHHHH", 0x00010000, 0, 0, 0, 0)
    yield "otto-header-only", b"\0" + b"OTTO" + b"\0" * 8
    yield "ttc-many-faces", b"\1" + b"ttcf" + struct.pack(">IIII", 0x00010000, 0x7FFFFFFF, 12, 12)
    yield "ttc-offset-past-end", b"\0" + b"ttcf" + struct.pack(">III", 0x00010000, 1, 0xFFFFFF00)
    yield "table-past-end", b"\0" + sfnt(0x00010000, [(b"head", b"\0" * 54)])[:-20] + b"\xff" * 8
    yield "tiny-tables", b"\0" + sfnt(0x00010000, [(b"cmap", b"\0" * 4), (b"head", b"\0" * 54),
                                                   (b"hhea", b"\0" * 36), (b"maxp", b"\0\1\0\0\0\1"),
                                                   (b"loca", b"\0" * 4), (b"glyf", b"")])


def main(directory):
    os.makedirs(directory, exist_ok=True)
    for name, data in generated():
        with open(os.path.join(directory, name), "wb") as seed:
            seed.write(data)
    for path in INSTALLED:
        if not os.path.exists(path):
            continue
        with open(path, "rb") as font:
            head = font.read(1 << 16)
        for cut in (12, 256, 4096, 1 << 16):
            name = f"{os.path.basename(path)}-{cut}"
            with open(os.path.join(directory, name), "wb") as seed:
                seed.write(b"\0" + head[:cut])
    # Whole damaged fonts take seconds each to build under the sanitizers: one size each, in turn
    for number, case in enumerate(damaged_fonts.CASES):
        if not os.path.exists(case.source):
            continue
        size, first = (("small", b"\0"), ("large", b"\4"))[number % 2]
        with open(os.path.join(directory, f"{case.name}-{size}"), "wb") as seed:
            seed.write(first + damaged_fonts.damaged_bytes(case))


if __name__ == "__main__":
    main(sys.argv[1])
