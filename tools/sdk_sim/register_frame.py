"""The 55 AA register frame: an 18-byte header (55 AA in requests, AA 55 in
replies), the data and a 16-bit checksum, (0x5555 + the bytes from offset 2
up to the checksum) mod 65536, low byte first. Shared by the emulated
devices that speak it."""
import struct

HEAD = struct.Struct("<BBBBBBBBHBBIH")  # Head0 .. DataLength, 18 bytes
assert HEAD.size == 18
WRITE = 1
READ = 0


def checksum(frame):
    """Checksum of a whole frame (its last two bytes not counted)."""
    return (0x5555 + sum(frame[2:-2])) & 0xFFFF


def seal(body):
    """body (header and data) with its checksum appended."""
    c = (0x5555 + sum(body[2:])) & 0xFFFF
    return bytes(body) + bytes([c & 0xFF, c >> 8])


def parse(frame):
    """The header fields of a request or reply as a dict, with "data", or
    None when it is no whole frame with a right checksum."""
    if len(frame) < 20:
        return None
    f = dict(zip(("head0", "head1", "ack", "labels", "source", "dest", "dev_type", "port", "board",
                  "code", "packet_type", "register", "length"), HEAD.unpack_from(frame)))
    if checksum(frame) != frame[-2] | frame[-1] << 8:
        return None
    f["data"] = bytes(frame[18:-2])
    return f


def build(head0, head1, ack, labels, source, dest, dev_type, port, board, code, packet_type, register,
          length, data=b""):
    return seal(HEAD.pack(head0, head1, ack, labels, source, dest, dev_type, port, board, code, packet_type,
                          register, length) + bytes(data))
