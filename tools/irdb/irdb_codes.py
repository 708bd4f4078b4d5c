"""Builders of infrared code files, written from their formats.

Air-conditioner code files: a tag count (29), 29 little-endian u16 offsets in
the fixed tag order (0xFFFF for an absent tag) and the data area; a present
tag's text starts at 59 + its offset and runs to the next present tag.

Key-map code files (every other category): 20 bytes not read, one cycle
count per symbol, the cycles (flag u8, mask u16, space u16), an item count
and its items (bits, lsb, mode, index), the "irda" header with the bytes per
key, then one record per key.
"""
import struct

TAG_ORDER = [1, 2, 3, 4, 5, 6, 7, 21, 22, 23, 24, 25, 26, 27, 28,
             29, 30, 31, 32, 33, 34, 41, 42, 43, 44, 45, 46, 47, 48]
ABSENT = 0xFFFF

# Key-map symbols, in the order of the count table.
BOOT, STOP, SEP, ONE, ZERO, FLIP, TWO, THREE = range(8)
SYMBOLS_SUB1 = 8
SYMBOLS_SUB2 = 20


def hexs(data):
    """Bytes as upper-case hex text."""
    return bytes(data).hex().upper()


def segments(*segs):
    """A segment list: each segment as its length byte and its bytes."""
    out = bytearray()
    for seg in segs:
        out.append(len(seg))
        out += bytes(seg)
    return hexs(out)


def default_code(code):
    return hexs([len(code)] + list(code))


def checksum_item(*values):
    """One checksum definition; the length byte is prepended."""
    return hexs([len(values)] + list(values))


def function_records(records):
    """{function code: data bytes} as function records (length, code, data)."""
    out = bytearray()
    for code, data in records:
        out += bytes([len(data) + 1, code]) + bytes(data)
    return hexs(out)


def ac_raw(offsets, data):
    """A container with explicit offsets (None for absent) over a data area."""
    assert len(offsets) == 29
    head = bytearray([29])
    for off in offsets:
        head += struct.pack("<H", ABSENT if off is None else off)
    return bytes(head) + bytes(data)


def ac_file(tags):
    """An air-conditioner code file from {tag number: text}."""
    offsets, data = [], bytearray()
    for tag in TAG_ORDER:
        text = tags.get(tag)
        if text is None:
            offsets.append(None)
            continue
        offsets.append(len(data))
        data += text.encode("ascii") if isinstance(text, str) else bytes(text)
    return ac_raw(offsets, data)


def keymap_file(counts, cycles, items, per_key, keys, magic=b"irda", head=b"\0" * 20):
    """A key-map code file.

    counts: one count per symbol (8 or 20); cycles: (flag, mask, space) in
    symbol order; items: (bits, lsb, mode, index); keys: one record each.
    """
    out = bytearray(head)
    out += bytes(counts)
    for flag, mask, space in cycles:
        out += struct.pack("<BHH", flag, mask, space)
    out.append(len(items))
    for item in items:
        out += bytes(item)
    out += magic + bytes([per_key])
    for rec in keys:
        assert len(rec) == per_key
        out += bytes(rec)
    return bytes(out)
