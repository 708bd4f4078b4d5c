#!/usr/bin/python3
"""Code files of the decoder's unit tests and the fuzz seeds.

    decoder_fixtures.py OUT_DIR              the unit tests' files (<name>.bin)
    decoder_fixtures.py --fuzz-seeds OUT_DIR the fuzz target's seeds

Each fixture is small enough that its frames are worked out by hand in the
tests; the malformed ones break one rule of the formats each.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from irdb_codes import (BOOT, FLIP, ONE, SEP, STOP, THREE, TWO, ZERO, ac_file, ac_raw,  # noqa: E402
                        checksum_item, default_code, function_records, hexs, keymap_file,
                        segments)

# --- air conditioners -------------------------------------------------------

# Code bytes: 0 power, 1 mode, 2 temperature, 3 wind speed, 4 checksum of
# bytes 0 to 3, 5 the pressed function.
AC_BASIC = {
    1: "9000,4500",
    2: "500,600",
    3: "500,1600",
    21: segments([0, 0x90], [0, 0x10]),
    22: default_code([0x10, 0x20, 0x30, 0x40, 0x00, 0x00]),
    23: segments(*[[2, 0x30 + t] for t in range(15)]),
    24: segments(*[[1, 0x21 + m] for m in range(5)]),
    25: segments(*[[3, 0x40 + s] for s in range(4)]),
    27: checksum_item(0x01, 0, 4, 4, 0),
    29: function_records([(f, [5, 0xF0 + f]) for f in range(1, 6)]),
    41: "T&30",
    42: "NA",
    45: "S&1,2|T",
}


def ac_basic(**changes):
    tags = dict(AC_BASIC)
    for k, v in changes.items():
        tag = int(k[1:])
        if v is None:
            tags.pop(tag, None)
        else:
            tags[tag] = v
    return ac_file(tags)


def ac_equal_offsets():
    """ac_basic with tag 5 at the offset of tag 6, present after it: an empty tag."""
    tags = dict(AC_BASIC)
    order = [1, 2, 3, 4, 5, 6, 7, 21, 22, 23, 24, 25, 26, 27, 28,
             29, 30, 31, 32, 33, 34, 41, 42, 43, 44, 45, 46, 47, 48]
    offsets, data = [], bytearray()
    tags[6] = "0"
    for tag in order:
        if tag == 5:
            offsets.append("next")
            continue
        text = tags.get(tag)
        if text is None:
            offsets.append(None)
            continue
        offsets.append(len(data))
        data += text.encode()
    i = order.index(5)
    offsets[i] = offsets[i + 1]
    return ac_raw(offsets, data)


# Frame layout checks: code C1 0F, boot 100,200, zero 1,2, one 3,4.
AC_BITS = {1: "100,200", 2: "1,2", 3: "3,4", 7: "1", 22: default_code([0xC1, 0x0F])}


def ac_bits(**extra):
    tags = dict(AC_BITS)
    for k, v in extra.items():
        tags[int(k[1:])] = v
    return ac_file(tags)


CHECKSUMS = [
    checksum_item(1, 0, 2, 2, 1),            # byte sum + 1 into byte 2
    checksum_item(2, 0, 2, 3),               # inverse byte sum into byte 3
    checksum_item(3, 0, 2, 4, 0),            # half-byte sum into byte 4
    checksum_item(4, 0, 2, 5, 2),            # inverse half-byte sum + 2 into byte 5
    checksum_item(5, 12, 0, 0, 1, 2, 3),     # nibbles 0-3 into nibble 12
    checksum_item(6, 13, 1, 0, 3),           # inverse of nibbles 0, 3 + 1 into nibble 13
    checksum_item(7, 14, 0x10, 1, 2),        # nibbles 1, 2 + 0x10 into byte 7
    checksum_item(8, 16, 0, 0),              # inverse of nibble 0 into byte 8
]
CHECKSUMS_OUTSIDE = [
    checksum_item(1, 0, 0x20, 9, 0),         # range past the code
    checksum_item(1, 0, 2, 0x30, 0),         # target past the code
    checksum_item(5, 18, 0, 0x40),           # listed nibble past the code
    checksum_item(7, 0x40, 0, 0),            # target byte past the code
]


def ac_checksums(extra=()):
    return ac_file({2: "1,2", 3: "3,4", 7: "1",
                    22: default_code([0x12, 0x34] + [0] * 8),
                    27: "|".join(CHECKSUMS + list(extra))})


def ac_bitform(extra_fan=(), extra_dry=()):
    """Bit-form mode and dynamic bit-form temperature over code 00 00."""
    modes = [
        [0, 4, 0xA],                 # cool: high nibble of byte 0
        [4, 12, 0xFF],               # heat: across bytes 0 and 1
        [6, 10, 0x9],                # auto: two bits in each byte
        [0, 4, 5] + list(extra_fan),
        list(extra_dry) + [8, 16, 0x3C],
    ]
    return ac_file({2: "1,2", 3: "3,4", 7: "1", 22: default_code([0, 0]),
                    30: hexs([3, 12, 16, 1]),      # + index into bits 12 to 15
                    31: segments(*modes)})


def ac_swing(info="0,1,2"):
    return ac_file({2: "1,2", 3: "3,4", 7: "1", 22: default_code([0]),
                    26: segments([0, 0x10], [0, 0x11], [0, 0x12]),
                    46: info})


def ac_many(counts):
    return ac_basic(t4=counts)


def ac_offsets(mutate):
    """ac_basic's container with its offsets changed by `mutate`."""
    image = bytearray(ac_basic())
    offsets = [image[1 + 2 * i] | image[2 + 2 * i] << 8 for i in range(29)]
    mutate(offsets)
    return ac_raw([None if o == 0xFFFF else o for o in offsets], image[59:])


def _descend(offsets):
    # tag 23 (position 9) before tag 22 (position 8)
    offsets[9] = offsets[8] - 1


def _past_end(offsets):
    offsets[28] = 60000  # tag 48, the last one


AC_FIXTURES = {
    "ac_basic": ac_basic(),
    "ac_dynamic": ac_basic(t23=hexs([2, 2, 2])),
    "ac_solo": ac_basic(t28="0105"),
    "ac_equal_offsets": ac_equal_offsets(),
    "ac_pair_outside": ac_basic(t24=segments(*[[1, 0x21 + m, 0x10, 0x99] for m in range(5)])),
    "ac_frame_bits": ac_bits(t48="0&4"),
    "ac_bits40": ac_bits(t48="0&40"),
    "ac_lsb": ac_bits(t6="1"),
    "ac_delay": ac_bits(t4="0&7,8|-1&9", t47="3", t7="0"),
    "ac_checksums": ac_checksums(),
    "ac_checksums_outside": ac_checksums(CHECKSUMS_OUTSIDE),
    "ac_bitform": ac_bitform(),
    "ac_bitform_outside": ac_bitform(extra_fan=[20, 24, 1], extra_dry=[8, 4, 3]),
    "ac_swing": ac_swing(),
    "ac_swing_only": ac_swing("1"),
    "ac_swing_none": ac_swing("0"),
    "ac_swing_other": ac_swing("x"),
    "ac_no_default": ac_basic(t22=None),
    # refused at open
    "bad_tag_count": bytes([28]) + ac_basic()[1:],
    "bad_short": ac_basic()[:40],
    "bad_boot_17": ac_basic(t1=",".join(["100"] * 17)),
    "bad_delay_17": ac_basic(t4="|".join(["0&1"] * 17)),
    "bad_delay_9": ac_basic(t4="0&" + ",".join(["1"] * 9)),
    "bad_bitnum_17": ac_basic(t48="|".join(["0&8"] * 17)),
    "bad_speed_5": ac_basic(t41="S&0,1,2,3,0"),
    "bad_temp_16": ac_basic(t41="T&" + ",".join(["20"] * 16)),
    "bad_piece": ac_basic(t2="1234567890123456,1"),
    "bad_no_comma": ac_basic(t3="500"),
    "bad_default_count": ac_basic(t22="051020"),
    "bad_default_short": ac_basic(t22="0"),
    "bad_solo_count": ac_basic(t28="0305"),
    "bad_solo_9": ac_basic(t28=hexs([1] * 9)),
    "bad_descending": ac_offsets(_descend),
    "bad_past_end": ac_offsets(_past_end),
    "bad_segment": ac_basic(t21="0500"),
    "bad_function": ac_basic(t29="0501"),
    "bad_function_head": ac_basic(t29=function_records([(1, [5, 0xF1])]) + "03"),
    "bad_checksum_short": ac_basic(t27=hexs([3, 1, 0, 2])),
    "bad_checksum_spec_short": ac_basic(t27=hexs([2, 5, 0])),
    "bad_checksum_len": ac_basic(t27=hexs([9, 1, 0, 4, 4, 0])),
    "bad_checksum_type": ac_basic(t27=checksum_item(9, 0, 4, 4, 0)),
    "bad_temp_short": ac_basic(t23="0"),
}

# --- key-map remotes -------------------------------------------------------

# 1 bit per symbol: boot (with an empty second cycle), stop (no space), sep
# (no mask), one, zero and two flip cycles.
TV1_COUNTS = [2, 1, 1, 1, 1, 2, 0, 0]
TV1_CYCLES = [(0, 900, 450), (0, 0, 0), (0, 60, 0), (0, 0, 30), (0, 5, 16), (0, 5, 6),
              (0, 7, 8), (0, 9, 10)]
TV1_ITEMS = [(1, 0, 0, BOOT), (8, 0, 0, 1), (8, 1, 1, 2), (1, 0, 0, FLIP), (1, 0, 0, SEP),
             (1, 0, 0, STOP)]
TV1_KEYS = [[k + 1, 0x80 | k] for k in range(24)]


def tv1(counts=TV1_COUNTS, cycles=TV1_CYCLES, items=TV1_ITEMS, magic=b"irda"):
    return keymap_file(counts, cycles, items, 2, TV1_KEYS, magic=magic)


def tv_lead():
    cycles = list(TV1_CYCLES)
    cycles[0] = (1, 900, 450)
    return tv1(cycles=cycles)


def tv2():
    counts = [0, 0, 0, 1, 1, 0, 1, 1]
    cycles = [(0, 5, 16), (0, 5, 6), (0, 5, 26), (0, 5, 36)]
    return keymap_file(counts, cycles, [(8, 0, 0, 1), (8, 1, 0, 1)], 1,
                       [[0x1B]] + [[0]] * 23)


def tv4():
    counts = [0, 0, 0, 1, 1, 0] + [1] * 14
    # value v's symbol has space 100 + v
    cycles = [(0, 5, 101), (0, 5, 100)] + [(0, 5, 100 + v) for v in range(2, 16)]
    return keymap_file(counts, cycles, [(8, 0, 0, 1), (8, 1, 0, 1)], 1, [[0x3C]] * 24)


def tv16():
    return keymap_file([0, 0, 0, 1, 1, 0, 0, 0], [(0, 5, 16), (0, 5, 6)], [(16, 1, 0, 1)], 1,
                       [[0xA5]] * 24)


def tv_big():
    return keymap_file([0, 0, 0, 1, 1, 0, 0, 0], [(0, 5, 16), (0, 5, 6)],
                       [(255, 0, 0, 1)] * 3, 1, [[0x01]] * 24)


def truncated(image, length):
    return image[:length]


TV_FIXTURES = {
    "tv1": tv1(),
    "tv_lead": tv_lead(),
    "tv2": tv2(),
    "tv4": tv4(),
    "tv16": tv16(),
    "tv_big": tv_big(),
    "tv_bad_items": tv1(items=TV1_ITEMS[:3] + [(8, 0, 0, 0), (1, 0, 0, 30), (8, 0, 0, 3)]
                        + TV1_ITEMS[3:]),
    "tv_bad_logic": tv1(counts=[2, 1, 1, 2, 1, 2, 0, 0],
                        cycles=TV1_CYCLES[:4] + [(0, 5, 16)] + TV1_CYCLES[4:]),
    # refused at open
    "tv_no_irda": tv1(magic=b"irdb"),
    "tv_short_counts": truncated(tv1(), 25),
    "tv_short_cycles": truncated(tv1(), 20 + 8 + 5 * 7),
    "tv_short_items": truncated(tv1(), 20 + 8 + 40 + 1 + 4 * 5),
    "tv_short_header": truncated(tv1(), 20 + 8 + 40 + 1 + 4 * 6 + 4),
    # 255 + 2 cycles: the sum taken modulo 256 puts the items early, the
    # second symbol's cycles run past the end
    "tv_long_cycles": keymap_file([255, 2, 0, 1, 1, 0, 0, 0], [(0, 1, 1)] * 5,
                                  [], 1, [[0]]),
}


def write_all(out_dir):
    os.makedirs(out_dir, exist_ok=True)
    for name, image in {**AC_FIXTURES, **TV_FIXTURES}.items():
        with open(os.path.join(out_dir, name + ".bin"), "wb") as f:
            f.write(image)


def write_seeds(out_dir):
    """Fuzz inputs: category, sub category, six state bytes, open kind, image."""
    os.makedirs(out_dir, exist_ok=True)
    for name, image in AC_FIXTURES.items():
        for kind in (0, 1):
            head = bytes([1, 1, 0, 8, 0, 0, 0, 1, kind])
            with open(os.path.join(out_dir, "%s_%d" % (name, kind)), "wb") as f:
                f.write(head + image)
    for name, image in TV_FIXTURES.items():
        sub = 2 if name == "tv4" else 1
        with open(os.path.join(out_dir, name), "wb") as f:
            f.write(bytes([2, sub, 0, 0, 0, 0, 0, 0, 0]) + image)


def main(argv):
    if len(argv) == 3 and argv[1] == "--fuzz-seeds":
        write_seeds(argv[2])
    elif len(argv) == 2:
        write_all(argv[1])
    else:
        sys.stderr.write(__doc__)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
