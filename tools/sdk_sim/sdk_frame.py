"""SDK frame codec of the simulated device-control process.

Little-endian, packed: a 22-byte header (magic "TREL", frame length, body
and head CRC-16/X-25), a 10-byte body header (label in the low half of the
sequence word) and request blocks of 8 bytes each followed by their data.
Written on its own, apart from the service's C++ framing, so that the two
check each other.
"""
import json
import struct

MAGIC = b"TREL"
HEADER_LEN = 22
BODY_LEN = 10
BLOCK_LEN = 8
MIN_FRAME = HEADER_LEN + BODY_LEN + BLOCK_LEN  # 40
PREFIX_CODE = 0x00102101


def _make_table():
    table = []
    for i in range(256):
        v = i
        for _ in range(8):
            v = (v >> 1) ^ 0x8408 if v & 1 else v >> 1
        table.append(v)
    return tuple(table)


CRC_TABLE = _make_table()


def crc16(data):
    """CRC-16/X-25; 0 for no bytes."""
    if not data:
        return 0
    crc = 0xFFFF
    for b in data:
        crc = (crc >> 8) ^ CRC_TABLE[(crc ^ b) & 0xFF]
    return (~crc) & 0xFFFF


def _header(dst, body):
    head = struct.pack("<4sBBIIHHH", MAGIC, 0, 1, dst, 0, 0, len(body) & 0xFFFF,
                       crc16(body))
    return head + struct.pack("<H", crc16(head))


def build_frame(code, data=b"", label=0, err=0, dst=0):
    """One frame with one request block."""
    data = bytes(data)
    body = struct.pack("<IHHBB", label & 0xFFFF, 1, 0, 0, 0)
    body += struct.pack("<IhH", code & 0xFFFFFFFF, err, len(data) & 0xFFFF) + data
    return _header(dst, body) + body


def build_report_frame(code, data=b"", prefix=None, label=0, dst=0):
    """A frame with the prefix block (JSON text) before the report block."""
    text = json.dumps(prefix if prefix is not None else
                      {"source": "iot-ardentix", "Seq": 0, "sn": ""}).encode()
    data = bytes(data)
    body = struct.pack("<IHHBB", label & 0xFFFF, 1, 0, 0, 0)
    body += struct.pack("<IhH", PREFIX_CODE, 0, len(text) & 0xFFFF) + text
    body += struct.pack("<IhH", code & 0xFFFFFFFF, 0, len(data) & 0xFFFF) + data
    return _header(dst, body) + body


class Frame:
    """One frame as read: the fields of the first request block plus checks."""

    __slots__ = ("raw", "code", "err", "label", "seq_high", "dst", "data", "problems")

    def __init__(self, raw):
        self.raw = raw
        (magic, _ver, _ftype, self.dst, _src, _tun, frame_len, body_crc,
         head_crc) = struct.unpack_from("<4sBBIIHHHH", raw, 0)
        seq, = struct.unpack_from("<I", raw, 22)
        self.label = seq & 0xFFFF
        self.seq_high = seq >> 16
        self.code, self.err, n = struct.unpack_from("<IhH", raw, 32)
        self.data = raw[40:40 + n]
        problems = []
        if magic != MAGIC:
            problems.append("bad magic %s" % magic.hex())
        if frame_len != (len(raw) - HEADER_LEN) & 0xFFFF:
            problems.append("frame length %d, expected %d" %
                            (frame_len, (len(raw) - HEADER_LEN) & 0xFFFF))
        if body_crc != crc16(raw[HEADER_LEN:]):
            problems.append("body crc %04x, computed %04x" %
                            (body_crc, crc16(raw[HEADER_LEN:])))
        if head_crc != crc16(raw[:20]):
            problems.append("head crc %04x, computed %04x" % (head_crc, crc16(raw[:20])))
        self.problems = problems


class FrameReader:
    """Cuts a byte stream into frames by the first request block alone:
    a frame is n_data_len + 40 bytes."""

    def __init__(self):
        self.buf = bytearray()

    def feed(self, chunk):
        self.buf += chunk
        frames = []
        while len(self.buf) >= MIN_FRAME:
            n, = struct.unpack_from("<H", self.buf, 38)
            total = MIN_FRAME + n
            if len(self.buf) < total:
                break
            frames.append(Frame(bytes(self.buf[:total])))
            del self.buf[:total]
        return frames

    def pending(self):
        return len(self.buf)


def parse_report_frame(raw):
    """Decodes a frame with a prefix block and a report block, as the web
    servers push them. Returns a dict; 'problems' lists what does not fit."""
    raw = bytes(raw)
    out = {"problems": []}
    if len(raw) < MIN_FRAME + BLOCK_LEN:
        out["problems"].append("short frame: %d bytes" % len(raw))
        return out
    (magic, ver, ftype, dst, src, tun, frame_len, body_crc,
     head_crc) = struct.unpack_from("<4sBBIIHHHH", raw, 0)
    seq, pnum, pidx, btype, _res = struct.unpack_from("<IHHBB", raw, 22)
    pcode, perr, plen = struct.unpack_from("<IhH", raw, 32)
    out.update(magic=magic, version=ver, frame_type=ftype, dst=dst, src=src,
               tunnel=tun, frame_len=frame_len, label=seq & 0xFFFF,
               seq_high=seq >> 16, packet_num=pnum, packet_index=pidx,
               body_type=btype, prefix_code=pcode, prefix_err=perr)
    p = out["problems"]
    if magic != MAGIC:
        p.append("bad magic %s" % magic.hex())
    if pcode != PREFIX_CODE:
        p.append("prefix code %#x" % pcode)
    end_prefix = 40 + plen
    if len(raw) < end_prefix + BLOCK_LEN:
        p.append("prefix block runs past the frame")
        return out
    text = raw[40:end_prefix]
    out["prefix_text"] = text
    try:
        out["prefix"] = json.loads(text.decode())
    except ValueError as e:
        p.append("prefix is not JSON: %s" % e)
        out["prefix"] = None
    code, err, n = struct.unpack_from("<IhH", raw, end_prefix)
    out.update(code=code, err=err, data=raw[end_prefix + 8:end_prefix + 8 + n])
    if len(raw) != end_prefix + 8 + n:
        p.append("frame is %d bytes, blocks say %d" % (len(raw), end_prefix + 8 + n))
    if frame_len != (len(raw) - HEADER_LEN) & 0xFFFF:
        p.append("frame length field %d" % frame_len)
    if body_crc != crc16(raw[HEADER_LEN:]):
        p.append("body crc mismatch")
    if head_crc != crc16(raw[:20]):
        p.append("head crc mismatch")
    return out
