"""Damaged whole fonts, made at test time from the Debian fonts installed on the machine.

Each case is a font file that is whole (every table the check reads is intact, so FreeType
opens it and renders "あ" from it) but wrong inside: offsets past the end of the file, huge or
negative metrics, counts that disagree with the sizes of their tables. The unit tests, the fuzz
target's seeds and the black-box suites (Linux and Wine) all take their cases from CASES.

    import damaged_fonts
    for case in damaged_fonts.CASES:
        damaged_fonts.write(case, "/tmp/x.ttf")   # the damaged file
        case.name, case.source                     # its name, the Debian font it comes from

Usage as a program: damaged_fonts.py DIRECTORY writes every case there as NAME.ttf/.otf, with
the table of what the program does with each at each size (cases.tsv).
No font file is committed: every case is cut from the installed fonts when it is written.
"""

import ctypes
import ctypes.util
import functools
import os
import struct
import sys
from dataclasses import dataclass
from typing import Callable

IPA_GOTHIC = "/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf"  # TrueType outlines (glyf, loca)
NOTO_REGULAR = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc"  # CFF outlines, a collection

PAST_THE_END = 0x7FFFFFF0  # an offset far beyond any of these files


class Font:
    """The tables of one face of an sfnt file (a collection's first face), writable again."""

    def __init__(self, path):
        with open(path, "rb") as file:
            data = file.read()
        start = struct.unpack(">I", data[12:16])[0] if data[:4] == b"ttcf" else 0
        self.version = data[start:start + 4]
        count = struct.unpack(">H", data[start + 4:start + 6])[0]
        self.tables = {}
        for i in range(count):
            tag, _, offset, length = struct.unpack(">4sIII", data[start + 12 + 16 * i:start + 28 + 16 * i])
            self.tables[tag] = bytearray(data[offset:offset + length])
        self.lengths = {}  # directory lengths that differ from the tables' real sizes

    def u16(self, tag, offset):
        return struct.unpack_from(">H", self.tables[tag], offset)[0]

    def u32(self, tag, offset):
        return struct.unpack_from(">I", self.tables[tag], offset)[0]

    def put(self, tag, offset, fmt, *values):
        struct.pack_into(fmt, self.tables[tag], offset, *values)

    def glyph_count(self):
        return self.u16(b"maxp", 4)

    def bytes(self):
        tags = sorted(self.tables)
        header = self.version + struct.pack(">HHHH", len(tags), 16, 0, 0)
        offset = len(header) + 16 * len(tags)
        directory, body = b"", b""
        for tag in tags:
            table = bytes(self.tables[tag])
            length = self.lengths.get(tag, len(table))
            directory += struct.pack(">4sIII", tag, 0, offset + len(body), length)
            body += table + b"\0" * (-len(table) % 4)
        return header + directory + body


# ---- TrueType damage (glyf, loca, hmtx, hhea, maxp, head, cmap)

def loca_past_the_end(font, first=100, spare=()):
    """Every glyph from `first` on (but those of `spare`) starts past the end of the file."""
    long_offsets = struct.unpack_from(">h", font.tables[b"head"], 50)[0] == 1
    kept = {entry for glyph in spare for entry in (glyph, glyph + 1)}
    for glyph in range(first, font.glyph_count() + 1):
        if glyph in kept:
            continue
        if long_offsets:
            font.put(b"loca", 4 * glyph, ">I", PAST_THE_END + glyph)
        else:
            font.put(b"loca", 2 * glyph, ">H", 0xFFFF)


def glyf_past_the_end(font):
    """The glyf table's directory entry claims far more bytes than the file holds."""
    font.lengths[b"glyf"] = PAST_THE_END


def glyph_boxes(font, box):
    """Every simple glyph's bounding box in its glyf header replaced."""
    long_offsets = struct.unpack_from(">h", font.tables[b"head"], 50)[0] == 1
    loca, glyf = font.tables[b"loca"], font.tables[b"glyf"]
    for glyph in range(font.glyph_count()):
        start = struct.unpack_from(">I", loca, 4 * glyph)[0] if long_offsets else 2 * struct.unpack_from(">H", loca, 2 * glyph)[0]
        if start + 10 <= len(glyf) and struct.unpack_from(">h", glyf, start)[0] >= 0:
            struct.pack_into(">hhhh", glyf, start + 2, *box)


def contours_past_the_points(font, spare=()):
    """Every simple glyph's last contour (but those of `spare`) ends far past its points."""
    long_offsets = struct.unpack_from(">h", font.tables[b"head"], 50)[0] == 1
    loca, glyf = font.tables[b"loca"], font.tables[b"glyf"]
    for glyph in range(font.glyph_count()):
        if glyph in spare:
            continue
        start = struct.unpack_from(">I", loca, 4 * glyph)[0] if long_offsets else 2 * struct.unpack_from(">H", loca, 2 * glyph)[0]
        if start + 12 > len(glyf):
            continue
        contours = struct.unpack_from(">h", glyf, start)[0]
        if contours > 0:
            struct.pack_into(">H", glyf, start + 10 + 2 * (contours - 1), 0xFFFE)


def hmtx_metrics(font, advance, bearing):
    """Every glyph's advance and left side bearing in hmtx replaced."""
    long_metrics = font.u16(b"hhea", 34)
    for glyph in range(long_metrics):
        font.put(b"hmtx", 4 * glyph, ">Hh", advance, bearing)


def hmtx_count_past_the_table(font):
    """hhea counts far more long metrics than hmtx holds, and hmtx's entry points past the end."""
    font.put(b"hhea", 34, ">H", 0xFFFF)
    font.lengths[b"hmtx"] = PAST_THE_END


def huge_vertical_metrics(font):
    """Ascender, descender and line gap at the ends of their range, in hhea and OS/2."""
    font.put(b"hhea", 4, ">hhh", 32767, -32768, 32767)
    font.put(b"OS/2", 68, ">hhhHH", 32767, -32768, 32767, 65535, 65535)


def tiny_units_per_em(font):
    """16 font units to the em: every outline becomes about a hundred times its size."""
    font.put(b"head", 18, ">H", 16)


def glyph_count_past_loca(font):
    """maxp counts far more glyphs than loca and hmtx hold."""
    font.put(b"maxp", 4, ">H", 0xFFFF)


def cmap_offsets_past_the_end(font):
    """Every encoding subtable but the one that maps "あ" starts past the end of the cmap."""
    count = font.u16(b"cmap", 2)
    keep = _unicode_subtable(font)
    for i in range(count):
        if i != keep:
            font.put(b"cmap", 4 + 8 * i + 4, ">I", PAST_THE_END)


def cmap_glyphs_past_the_count(font):
    """The Unicode subtable maps every character but "あ" to glyph ids past the glyph count."""
    table = font.tables[b"cmap"]
    start = font.u32(b"cmap", 4 + 8 * _unicode_subtable(font) + 4)
    if struct.unpack_from(">H", table, start)[0] != 4:
        raise ValueError("expected a format 4 subtable")
    segments = struct.unpack_from(">H", table, start + 6)[0] // 2
    ends, starts = start + 14, start + 16 + 2 * segments
    deltas = starts + 2 * segments
    for segment in range(segments):
        first, last = struct.unpack_from(">H", table, starts + 2 * segment)[0], struct.unpack_from(">H", table, ends + 2 * segment)[0]
        if not first <= 0x3042 <= last and last != 0xFFFF:
            struct.pack_into(">H", table, deltas + 2 * segment, 0x8000)  # id = code + delta mod 65536
            struct.pack_into(">H", table, deltas + 4 * segments + 2 * segment, 0)  # no range offset


def glyph_of(font, character):
    """The glyph id the Unicode subtable (format 4) maps a character to."""
    table = font.tables[b"cmap"]
    start = font.u32(b"cmap", 4 + 8 * _unicode_subtable(font) + 4)
    segments = struct.unpack_from(">H", table, start + 6)[0] // 2
    ends, starts = start + 14, start + 16 + 2 * segments
    deltas, ranges = starts + 2 * segments, starts + 4 * segments
    code = ord(character)
    for segment in range(segments):
        if struct.unpack_from(">H", table, starts + 2 * segment)[0] <= code <= struct.unpack_from(">H", table, ends + 2 * segment)[0]:
            first = struct.unpack_from(">H", table, starts + 2 * segment)[0]
            delta = struct.unpack_from(">H", table, deltas + 2 * segment)[0]
            offset = struct.unpack_from(">H", table, ranges + 2 * segment)[0]
            if offset == 0:
                return (code + delta) & 0xFFFF
            at = ranges + 2 * segment + offset + 2 * (code - first)
            return (struct.unpack_from(">H", table, at)[0] + delta) & 0xFFFF
    return 0


def _unicode_subtable(font):
    count = font.u16(b"cmap", 2)
    records = [(font.u16(b"cmap", 4 + 8 * i), font.u16(b"cmap", 6 + 8 * i)) for i in range(count)]
    for platform, encoding in ((3, 1), (0, 3), (0, 4), (3, 10)):
        if (platform, encoding) in records:
            return records.index((platform, encoding))
    raise ValueError("no Unicode subtable")


# ---- CFF damage

def _cff_charstrings(font):
    """(offset of the CharStrings INDEX in the CFF table, its offset size)."""
    cff = font.tables[b"CFF "]
    pos = cff[2]  # header size

    def skip_index(pos):
        count = struct.unpack_from(">H", cff, pos)[0]
        if count == 0:
            return pos + 2
        size = cff[pos + 2]
        last = int.from_bytes(cff[pos + 3 + count * size:pos + 3 + (count + 1) * size], "big")
        return pos + 3 + (count + 1) * size + last - 1

    pos = skip_index(pos)  # Name INDEX
    top_count = struct.unpack_from(">H", cff, pos)[0]
    size = cff[pos + 2]
    first = int.from_bytes(cff[pos + 3:pos + 3 + size], "big")
    second = int.from_bytes(cff[pos + 3 + size:pos + 3 + 2 * size], "big")
    data = pos + 3 + (top_count + 1) * size - 1
    top = cff[data + first:data + second]
    # Top DICT: operands before operator 17 (CharStrings)
    operands, i = [], 0
    while i < len(top):
        b0 = top[i]
        if b0 == 28:
            operands.append(struct.unpack_from(">h", top, i + 1)[0]); i += 3
        elif b0 == 29:
            operands.append(struct.unpack_from(">i", top, i + 1)[0]); i += 5
        elif b0 == 30:
            i += 1
            while i < len(top) and (top[i] & 0x0F) != 0x0F and (top[i] >> 4) != 0x0F:
                i += 1
            i += 1
        elif 32 <= b0 <= 246:
            operands.append(b0 - 139); i += 1
        elif 247 <= b0 <= 250:
            operands.append((b0 - 247) * 256 + top[i + 1] + 108); i += 2
        elif 251 <= b0 <= 254:
            operands.append(-(b0 - 251) * 256 - top[i + 1] - 108); i += 2
        else:
            op = b0 if b0 != 12 else 1200 + top[i + 1]
            i += 1 if b0 != 12 else 2
            if op == 17:
                return operands[-1], cff[operands[-1] + 2]
            operands = []
    raise ValueError("no CharStrings")


def charstrings_past_the_end(font, first=100):
    """Every charstring from glyph `first` on starts and ends past the end of the CFF table."""
    cff = font.tables[b"CFF "]
    index, size = _cff_charstrings(font)
    count = struct.unpack_from(">H", cff, index)[0]
    top = (1 << (8 * size)) - 1
    for glyph in range(first, count + 1):
        cff[index + 3 + glyph * size:index + 3 + (glyph + 1) * size] = (top - count + glyph).to_bytes(size, "big")


def cff_past_the_end(font):
    """The CFF table's directory entry claims far more bytes than the file holds."""
    font.lengths[b"CFF "] = PAST_THE_END


# ---- The table of cases

SMALL, LARGE = "14.666667", "18.666666"  # the pixel sizes of the 11- and 14-point rows
EMPTY_A = "empty glyph for あ"
NOT_A_FONT = "not a font"


@functools.cache
def freetype_version():
    """(major, minor) of the machine's FreeType, which the program renders with."""
    freetype = ctypes.CDLL(ctypes.util.find_library("freetype") or "libfreetype.so.6")
    library = ctypes.c_void_p()
    if freetype.FT_Init_FreeType(ctypes.byref(library)) != 0:
        raise OSError("FreeType cannot start")
    major, minor, patch = ctypes.c_int(), ctypes.c_int(), ctypes.c_int()
    freetype.FT_Library_Version(library, ctypes.byref(major), ctypes.byref(minor), ctypes.byref(patch))
    freetype.FT_Done_FreeType(library)
    return major.value, minor.value


@dataclass(frozen=True)
class Case:
    name: str
    source: str  # the Debian font it is cut from
    damage: Callable[[Font], None]
    skipped_before: dict  # pixel size -> why the program skips the file, or None where it keeps the font
    since: tuple = ()  # ((major, minor), skipped): what it does from that FreeType version on, where it differs

    @property
    def skipped(self):
        """What the program does with the file at each size, with the machine's FreeType."""
        result = self.skipped_before
        for version, skipped in self.since:
            if freetype_version() >= version:
                result = skipped
        return result


def both(why):
    return {SMALL: why, LARGE: why}


# FreeType 2.14 fails to render, with a raster overflow, the glyphs that these damaged boxes,
# side bearings and scales place far outside the coordinates its rasteriser takes; 2.12 and 2.13
# draw them.
RENDERS_NONE_FROM_2_14 = (((2, 14), both("cannot render あ")),)


CASES = [
    Case("loca-past-the-end", IPA_GOTHIC, loca_past_the_end, both(EMPTY_A)),
    Case("loca-past-the-end-but-a", IPA_GOTHIC, lambda font: loca_past_the_end(font, spare={glyph_of(font, "あ")}),
         both(None)),
    Case("glyf-past-the-end", IPA_GOTHIC, glyf_past_the_end, both(EMPTY_A)),
    Case("glyph-boxes-huge", IPA_GOTHIC, lambda font: glyph_boxes(font, (-32768, -32768, 32767, 32767)), both(None),
         since=RENDERS_NONE_FROM_2_14),
    Case("contours-past-the-points", IPA_GOTHIC, contours_past_the_points, both("cannot render あ")),
    Case("contours-past-the-points-but-a", IPA_GOTHIC,
         lambda font: contours_past_the_points(font, spare={glyph_of(font, "あ")}), both("cannot load glyph U+0021")),
    Case("hmtx-huge-advances", IPA_GOTHIC, lambda font: hmtx_metrics(font, 65535, -32768), both(None),
         since=RENDERS_NONE_FROM_2_14),
    Case("hmtx-count-past-the-table", IPA_GOTHIC, hmtx_count_past_the_table, both(None)),
    Case("vertical-metrics-huge", IPA_GOTHIC, huge_vertical_metrics, {SMALL: "cannot be scaled", LARGE: None}),
    Case("units-per-em-tiny", IPA_GOTHIC, tiny_units_per_em, both("cannot be scaled"), since=RENDERS_NONE_FROM_2_14),
    Case("glyph-count-past-loca", IPA_GOTHIC, glyph_count_past_loca, both(None)),
    Case("cmap-offsets-past-the-end", IPA_GOTHIC, cmap_offsets_past_the_end, both(None)),
    Case("cmap-glyphs-past-the-count", IPA_GOTHIC, cmap_glyphs_past_the_count, both(None)),
    Case("charstrings-past-the-end", NOTO_REGULAR, charstrings_past_the_end, both(NOT_A_FONT)),
    Case("cff-past-the-end", NOTO_REGULAR, cff_past_the_end, both(NOT_A_FONT)),
    Case("cff-units-per-em-tiny", NOTO_REGULAR, tiny_units_per_em, both(None), since=RENDERS_NONE_FROM_2_14),
]


def extension(case):
    return ".otf" if case.source == NOTO_REGULAR else ".ttf"


def damaged_bytes(case):
    font = Font(case.source)
    case.damage(font)
    return font.bytes()


def write(case, path):
    with open(path, "wb") as file:
        file.write(damaged_bytes(case))
    return path


def write_intact(case, path):
    """The face the case is cut from, undamaged, written the same way."""
    with open(path, "wb") as file:
        file.write(Font(case.source).bytes())
    return path


def main(directory):
    """Every case as NAME.ttf/.otf, and cases.tsv: file, size, why it is skipped ("-": kept)."""
    os.makedirs(directory, exist_ok=True)
    with open(os.path.join(directory, "cases.tsv"), "w", encoding="utf-8") as manifest:
        for case in CASES:
            path = write(case, os.path.join(directory, case.name + extension(case)))
            for size, why in case.skipped.items():
                manifest.write(f"{path}\t{size}\t{why or '-'}\n")


if __name__ == "__main__":
    main(sys.argv[1])
