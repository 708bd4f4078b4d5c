#!/usr/bin/python3
"""Lays the infrared remote database of the demo and test board roots.

    make_irdb.py ROOT

Writes ROOT/usr/process/etc/iot/irdb/irdb_database.db (table remote_index
with the columns the service reads) and the code files of
irdb_binaries_file/ ("irda_<remote_map>.bin"), built from their formats.

Brands: 1 TV candidates A and B (same key 0 code), C (code file missing),
D (null remote_map), E; 2 a network box; 3 two air conditioners (heat
disabled and 30 degrees forbidden in cool, then one with three swing
states); 9 a TV brand of 120 rows, the 100 lowest priorities naming code
file tv_x, the other 20 tv_y; brand 7 has no rows.
"""
import os
import random
import sqlite3
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import decoder_fixtures as fx  # noqa: E402
from irdb_codes import ac_file, default_code, keymap_file, segments  # noqa: E402


def tv_keys(first, rest_base):
    """Key 0's record is (first), keys 1.. differ by rest_base."""
    return [list(first)] + [[(rest_base + k) & 0xFF, 0x80 | k] for k in range(1, 24)]


def tv_with_keys(keys):
    return keymap_file(fx.TV1_COUNTS, fx.TV1_CYCLES, fx.TV1_ITEMS, 2, keys)


CODE_FILES = {
    "tv_a": tv_with_keys(tv_keys([1, 0x80], 1)),
    "tv_b": tv_with_keys(tv_keys([1, 0x80], 0x41)),
    "tv_e": tv_with_keys(tv_keys([0x21, 0x90], 0x21)),
    "netbox": tv_with_keys(tv_keys([0x31, 0xA0], 0x31)),
    "ac_basic": fx.AC_FIXTURES["ac_basic"],
    # one code byte per swing state, bit times that survive the division by 10
    "ac_swing": ac_file({2: "100,200", 3: "300,400", 7: "1", 22: default_code([0]),
                         26: segments([0, 0x10], [0, 0x11], [0, 0x12]), 46: "0,1,2"}),
    "tv_x": tv_with_keys(tv_keys([0x51, 0xB0], 0x51)),
    "tv_y": tv_with_keys(tv_keys([0x61, 0xC0], 0x61)),
}

# (remote_map, sub_cate, category_id, brand_id, priority)
ROWS = [
    ("tv_a", 1, 2, 1, 1),
    ("tv_b", 1, 2, 1, 2),
    ("tv_c", 1, 2, 1, 3),
    (None, 1, 2, 1, 4),
    ("tv_e", 1, 2, 1, 5),
    ("netbox", 1, 4, 2, 1),
    ("ac_basic", 1, 1, 3, 1),
    ("ac_swing", 1, 1, 3, 2),
] + [("tv_x" if p <= 100 else "tv_y", 1, 2, 9, p) for p in range(1, 121)]


def build(root):
    base = os.path.join(root, "usr/process/etc/iot/irdb")
    files = os.path.join(base, "irdb_binaries_file")
    os.makedirs(files, exist_ok=True)
    # a folder a stored name with '/' could reach code files through
    os.makedirs(os.path.join(files, "irda_x"), exist_ok=True)
    for name, image in CODE_FILES.items():
        with open(os.path.join(files, "irda_%s.bin" % name), "wb") as f:
            f.write(image)
    db = os.path.join(base, "irdb_database.db")
    tmp = db + ".tmp"
    if os.path.exists(tmp):
        os.remove(tmp)
    con = sqlite3.connect(tmp)
    con.execute("CREATE TABLE remote_index (id INTEGER PRIMARY KEY, remote_map TEXT, "
                "sub_cate INTEGER, category_id INTEGER, brand_id INTEGER, priority INTEGER)")
    rows = list(ROWS)
    random.Random(7).shuffle(rows)  # the query's ORDER BY gives the order
    con.executemany("INSERT INTO remote_index (remote_map, sub_cate, category_id, brand_id, "
                    "priority) VALUES (?, ?, ?, ?, ?)", rows)
    con.commit()
    con.close()
    os.replace(tmp, db)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.stderr.write(__doc__)
        sys.exit(2)
    build(sys.argv[1])
