"""The simulator's LED controller model on its own: register writes and
reads, and each fault a test can script."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "sdk_sim"))
import led_controller  # noqa: E402
import register_frame as rf  # noqa: E402

LUM50 = bytes.fromhex("55 AA 00 00 FE FF 01 FF FF FF 01 00 01 00 00 02 01 00 7F D4 5A")
LUM_ACK = bytes.fromhex("AA 55 00 00 FF FE 01 FF FF FF 01 00 01 00 00 02 00 00 54 5A")
READ_MODE = bytes.fromhex("55 AA 00 00 FE 00 00 00 00 00 00 00 04 00 00 13 01 00 6B 56")


def test_write_is_acknowledged_and_read_back():
    c = led_controller.LedController({})
    assert c.handle(LUM50) == LUM_ACK
    read = rf.build(0x55, 0xAA, 0, 0x11, 0xFE, 0, 0, 0, 0, rf.READ, 0, 0x02000001, 1)
    got = rf.parse(c.handle(read))
    assert (got["labels"], got["register"], got["length"], got["data"]) == (0x11, 0x02000001, 1, b"\x7f")


def test_scripted_faults():
    regs = {"registers": {"0x13000004": "03"}}
    plain = led_controller.LedController(regs).handle(READ_MODE)
    assert plain == bytes.fromhex("AA 55 00 00 00 FE 00 00 00 00 00 00 04 00 00 13 01 00 03 6E 56")
    cases = {
        "silent": lambda out: out is None,
        "ack": lambda out: out[2] == 2 and rf.parse(out) is not None,
        "bad_checksum": lambda out: rf.parse(out) is None and out[:-2] == plain[:-2],
        "extra_byte": lambda out: len(out) == len(plain) + 1 and rf.parse(out)["data"] == b"\x03\x00",
        "other_register": lambda out: rf.parse(out)["register"] == 0x13000005,
        "delay_ms": lambda out: out == {"reply": plain.hex(), "delay_ms": 200},
    }
    values = {"ack": 2, "delay_ms": 200}
    for name, check in cases.items():
        c = led_controller.LedController(dict(regs, **{name: values.get(name, True)}))
        assert check(c.handle(READ_MODE)), name


def test_frames_not_whole_or_with_a_wrong_checksum_are_not_answered():
    c = led_controller.LedController({})
    assert c.handle(LUM50[:19]) is None
    assert c.handle(LUM50[:-1] + b"\x00") is None
