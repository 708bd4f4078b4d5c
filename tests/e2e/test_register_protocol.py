"""The register protocol on TCP 5200 and its UDP 3800 probe, spoken to the
real service as the production tools do (inside the test's own network
namespace, on loopback)."""
import os
import select
import socket
import struct
import subprocess
import sys
import threading
import time

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "sdk_sim"))
import register_frame as rf  # noqa: E402
from lib import procs, raw_http  # noqa: E402

PORT = 5200
UDP_PORT = 3800
CALLS = "/usr/process/stand-in/calls.log"
SN = "0123456789abcdef"
MAC = "00:1a:2b:3c:4d:5e"


def req(code, register, length, data=b"", dev_type=0, dest=0, source=0xFE, ack=0, labels=1):
    return rf.build(0x55, 0xAA, ack, labels, source, dest, dev_type, 0, 0, code, 0, register, length, data)


def read_req(register, length, **kw):
    return req(rf.READ, register, length, **kw)


def write_req(register, data, **kw):
    return req(rf.WRITE, register, len(data), data, **kw)


PER_ADDRESS = 25   # a quarter of the 100 slots


def connect(source="127.0.0.1"):
    """A client from the address source (any 127.x.y.z is loopback's own)."""
    s = socket.create_connection(("127.0.0.1", PORT), timeout=10, source_address=(source, 0))
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return s


def spread(i):
    """The address of the i-th of 100 clients: four hosts, a share each."""
    return "127.0.0.%d" % (1 + i // PER_ADDRESS)


def recv_exact(s, n):
    out = b""
    while len(out) < n:
        got = s.recv(n - len(out))
        if not got:
            raise EOFError("closed after %d of %d bytes" % (len(out), n))
        out += got
    return out


def reply(s):
    """One whole reply: its header tells its length."""
    head = recv_exact(s, 18)
    n = struct.unpack_from("<H", head, 16)[0]
    raw = head + recv_exact(s, n + 2)
    assert rf.parse(raw) is not None, raw.hex(" ")   # checksum right
    return raw


def no_reply(s, frame, quiet=0.5):
    """Sends frame and sees nothing come back for a while. (Frames must reach
    the server in chunks of their own: bytes after a whole frame in the same
    chunk are dropped with it, so the wait also keeps the next one apart.)"""
    s.sendall(frame)
    ready, _, _ = select.select([s], [], [], quiet)
    assert not ready, "unexpected reply to %s" % frame.hex(" ")


def ask(s, frame):
    s.sendall(frame)
    return rf.parse(reply(s))


def set_vars(service, **values):
    tool = service.path("/usr/process/stand-in/bin/sysconfig")
    for k, v in values.items():
        subprocess.run([tool, "set", k, v], check=True, stdout=subprocess.DEVNULL)


def service_log(service):
    with open(service.path(procs.SERVICE_LOG), "rb") as f:
        return f.read()


def calls(service):
    with open(service.path(CALLS)) as f:
        return f.read().splitlines()


def block_of(sn, mac):
    b = bytearray(256)
    b[0:10] = bytes.fromhex("0936 1E72 0000 A8 0008 00")
    b[22:30] = bytes.fromhex(sn)
    b[31] = 0x55
    b[61] = 0xA8
    b[62:68] = bytes.fromhex(mac.replace(":", ""))
    return bytes(b)


def test_the_documented_exchange_byte_for_byte(service):
    with connect() as s:
        s.sendall(bytes.fromhex("55 AA 00 01 FE 00 05 00 00 00 00 00 02 00 00 00 02 00 5D 56"))
        assert reply(s) == bytes.fromhex("AA 55 00 01 00 FE 05 00 00 00 00 00 02 00 00 00 02 00 1E 72 ED 56")


def test_reads_of_the_basic_information_block(service):
    set_vars(service, sn=SN, mac_eth0=MAC)
    block = block_of(SN, MAC)
    with connect() as s:
        raw = None
        s.sendall(read_req(0, 256, ack=7, source=0x21, labels=9))
        raw = reply(s)
        assert len(raw) == 276
        f = rf.parse(raw)
        assert (f["head0"], f["head1"], f["ack"], f["labels"]) == (0xAA, 0x55, 7, 9)
        assert (f["source"], f["dest"], f["length"]) == (0, 0x21, 256)
        assert f["data"] == block

        for register, length in ((22, 8), (62, 6), (250, 6)):
            f = ask(s, read_req(register, length))
            assert (f["ack"], f["data"]) == (0, block[register:register + length]), register

        # Past the block, and for another destination: refused without data.
        for frame in (read_req(200, 100), read_req(0, 8, dest=1)):
            raw = s.sendall(frame) or reply(s)
            assert len(raw) == 20 and rf.parse(raw)["ack"] == 4 and rf.parse(raw)["length"] == 0

        # A register whose top byte is set: ACK 4, and nothing at all for
        # length 0 (the next reply is the next request's).
        no_reply(s, read_req(0x01000000, 0, dev_type=5))
        f = ask(s, read_req(0x01000000, 4, dev_type=5))
        assert (f["ack"], f["length"]) == (4, 0)
        # A wrong request checksum changes nothing.
        bad = bytearray(read_req(22, 8))
        bad[-1] ^= 0xFF
        assert ask(s, bytes(bad))["data"] == block[22:30]


def test_writes_reach_the_factory_tool(service):
    with connect() as s:
        data = bytearray(30)
        data[22:30] = bytes.fromhex(SN)
        raw = s.sendall(write_req(0, bytes(data))) or reply(s)
        assert len(raw) == 20 and rf.parse(raw)["ack"] == 0
        assert "cu_test set_sn 100 %s" % SN in calls(service)

        raw = s.sendall(write_req(0x3D, bytes.fromhex("A8 00 1A 2B 3C 4D 5E"), dev_type=3)) or reply(s)
        assert len(raw) == 20 and rf.parse(raw)["ack"] == 0
        assert "cu_test set_mac 100 0 %s" % MAC in calls(service)

        n_calls = len([c for c in calls(service) if c.startswith("cu_test")])
        # All-zero serial number or MAC, and an empty write: no reply, no
        # call; the next reply is the following read's.
        for frame in (write_req(0, bytes(10)), write_req(0x3D, bytes(7)), write_req(0, b"")):
            no_reply(s, frame)
        assert ask(s, read_req(2, 2, dev_type=5))["data"] == bytes.fromhex("1E72")
        assert len([c for c in calls(service) if c.startswith("cu_test")]) == n_calls

        # Other registers: ACK 4 in page 0, ACK 0 elsewhere, nothing stored.
        assert ask(s, write_req(0x10, b"\x01"))["ack"] == 4
        assert ask(s, write_req(0x01000000, b"\x01"))["ack"] == 0
        assert ask(s, write_req(0x02000010, b"\x01\x02"))["ack"] == 0
        assert len([c for c in calls(service) if c.startswith("cu_test")]) == n_calls


def test_fallback_reads(service):
    image = bytearray(512)
    image[0:10] = bytes.fromhex("0936 1E72 0000 A8 0008 00")
    image[22:30] = b"00000001"
    image[30], image[31] = 0x66, 0x55
    with connect() as s:
        for register, length, want in ((0x16, 8, b"00000001"), (0x02, 2, bytes.fromhex("1E72")),
                                       (0x06, 1, b"\xA8"), (0x07, 2, bytes.fromhex("0008")),
                                       (0x3D, 7, bytes.fromhex("A8000000000000"))):
            f = ask(s, read_req(register, length, dev_type=5))
            assert (f["ack"], f["data"]) == (0, want), register
        f = ask(s, read_req(0, 600, dev_type=5))
        assert f["data"] == bytes(image) + bytes(88)

    # What a register does not write is what this connection's own earlier
    # frame left there.
    with connect() as s:
        pattern = bytes(range(1, 201))
        assert ask(s, write_req(0x01000005, pattern))["ack"] == 0
        f = ask(s, read_req(2, 100, dev_type=5))
        assert f["data"] == bytes.fromhex("1E72") + pattern[2:100]


def test_stream_cutting(service):
    with connect() as s:
        # The first byte alone, then the rest: one frame, answered once.
        frame = read_req(2, 2, dev_type=5)
        s.sendall(frame[:1])
        time.sleep(0.2)   # lets the byte go out as a segment of its own
        s.sendall(frame[1:])
        assert rf.parse(reply(s))["data"] == bytes.fromhex("1E72")

        # A write cut in three.
        data = bytearray(30)
        data[22:30] = bytes.fromhex("1122334455667788")
        frame = write_req(0, bytes(data))
        for part in (frame[:5], frame[5:25], frame[25:]):
            s.sendall(part)
            time.sleep(0.1)
        assert rf.parse(reply(s))["ack"] == 0

        # Two frames in one segment: the first is answered, the second lost.
        s.sendall(read_req(0x16, 8, dev_type=5) + read_req(2, 2, dev_type=5))
        assert rf.parse(reply(s))["data"] == b"00000001"
        # A chunk without 55 AA is dropped; the connection stays.
        s.sendall(b"\x00\x01" + bytes(18))
        procs.wait_until(lambda: b"recv data error" in service_log(service), 10, "the dropped chunk")
        assert ask(s, read_req(0x06, 1, dev_type=5))["data"] == b"\xA8"
    assert "cu_test set_sn 100 1122334455667788" in calls(service)


def test_hundred_clients_and_the_hundred_and_first(service):
    clients = [connect(spread(i)) for i in range(100)]
    try:
        for s in clients:
            assert ask(s, read_req(2, 2, dev_type=5))["data"] == bytes.fromhex("1E72")
        extra = connect("127.0.0.5")
        try:
            assert extra.recv(1) == b""
        except ConnectionResetError:
            pass
        extra.close()
        # One leaves: a new client is served.
        clients.pop().close()
        deadline = time.monotonic() + 20
        while True:
            s = connect("127.0.0.5")
            try:
                f = ask(s, read_req(2, 2, dev_type=5))
                clients.append(s)
                assert f["data"] == bytes.fromhex("1E72")
                break
            except (EOFError, ConnectionResetError):
                s.close()
                assert time.monotonic() < deadline, "no slot came free"
    finally:
        for s in clients:
            s.close()


@pytest.fixture
def short_idle(monkeypatch):
    monkeypatch.setenv("CTRLHUB_TEST_HOOKS", "1")
    monkeypatch.setenv("CTRLHUB_TEST_TREL_IDLE_MS", "400")


def test_an_idle_client_is_closed_after_two_time_outs(short_idle, service):
    with connect() as s:
        assert ask(s, read_req(2, 2, dev_type=5))["data"] == bytes.fromhex("1E72")
        start = time.monotonic()
        s.settimeout(30)
        assert s.recv(1) == b""
        assert time.monotonic() - start >= 0.7   # two time-outs, not one
    assert b"client closed!" not in service_log(service)


def test_dribbling_clients_lose_their_slots(short_idle, service):
    # Each holder is served once (so it holds a slot), then sends a byte now
    # and then, never a whole frame (55 AA, then a length field of 0xAAAA),
    # each time-out of the 400 ms seeing one.
    holders, started = [], set()
    stop = threading.Event()

    def dribble():
        while not stop.is_set():
            for s in list(holders):
                try:
                    s.send(b"\xAA" if s in started else b"\x55")
                    started.add(s)
                except OSError:
                    pass
            stop.wait(0.15)
    t = threading.Thread(target=dribble, daemon=True)
    t.start()
    try:
        for i in range(100):
            s = connect(spread(i))
            assert ask(s, read_req(2, 2, dev_type=5))["data"] == bytes.fromhex("1E72")
            holders.append(s)
        # A tool that comes after them is served.
        deadline = time.monotonic() + 30
        while True:
            s = connect("127.0.0.5")
            try:
                assert ask(s, read_req(2, 2, dev_type=5))["data"] == bytes.fromhex("1E72")
                break
            except (EOFError, ConnectionResetError):
                assert time.monotonic() < deadline, "the tool was never served"
                time.sleep(0.05)
            finally:
                s.close()
        for s in holders:
            assert raw_http.closed_by_peer(s, 10)
    finally:
        stop.set()
        t.join(5)
        for s in holders:
            s.close()


@pytest.fixture
def idle_3s(monkeypatch):
    monkeypatch.setenv("CTRLHUB_TEST_HOOKS", "1")
    monkeypatch.setenv("CTRLHUB_TEST_TREL_IDLE_MS", "3000")


def test_one_address_holds_at_most_a_quarter_of_the_slots(idle_3s, service):
    # A host whose clients each send a whole read within every time-out may
    # keep their slots, but only a quarter of them: its further clients are
    # closed at once, and a tool from another host is served meanwhile.
    holders, errors = [], []
    lock = threading.Lock()
    stop = threading.Event()

    def keep():
        while not stop.wait(1.0):
            with lock:
                held = list(holders)
            for s in held:
                try:
                    assert ask(s, read_req(2, 2, dev_type=5))["data"] == bytes.fromhex("1E72")
                except (AssertionError, OSError, EOFError) as e:
                    errors.append(e)
    t = threading.Thread(target=keep, daemon=True)
    t.start()
    refused = 0
    try:
        for _ in range(100):
            s = connect("127.0.0.1")
            try:
                f = ask(s, read_req(2, 2, dev_type=5))
            except (EOFError, ConnectionResetError):
                refused += 1
                s.close()
                continue
            assert f["data"] == bytes.fromhex("1E72")
            with lock:
                holders.append(s)
        assert (len(holders), refused) == (PER_ADDRESS, 100 - PER_ADDRESS)
        # Over two time-outs and more, the tool is served every time.
        for _ in range(30):
            with connect("127.0.0.2") as tool:
                assert ask(tool, read_req(2, 2, dev_type=5))["data"] == bytes.fromhex("1E72")
            time.sleep(0.2)
        stop.set()
        t.join(30)
        assert errors == []
        for s in holders:
            assert ask(s, read_req(2, 2, dev_type=5))["data"] == bytes.fromhex("1E72")
    finally:
        stop.set()
        t.join(30)
        for s in holders:
            s.close()
    log = service_log(service)
    assert b"held by 127.0.0.1, " in log and b"clients refused since the last note" in log


@pytest.fixture
def long_refusal_pause(monkeypatch):
    # Only a failed accept still pauses, and for ten minutes here.
    monkeypatch.setenv("CTRLHUB_TEST_HOOKS", "1")
    monkeypatch.setenv("CTRLHUB_TEST_TREL_ACCEPT_FAIL_MS", "600000")


def test_refused_clients_are_closed_at_once_one_after_another(long_refusal_pause, service):
    clients = [connect(spread(i)) for i in range(100)]
    try:
        for s in clients:
            assert ask(s, read_req(2, 2, dev_type=5))["data"] == bytes.fromhex("1E72")
        for _ in range(5):
            extra = connect("127.0.0.5")
            try:
                assert raw_http.closed_by_peer(extra, 10)
            finally:
                extra.close()
        # The slots still serve their clients.
        assert ask(clients[0], read_req(2, 2, dev_type=5))["data"] == bytes.fromhex("1E72")
    finally:
        for s in clients:
            s.close()


def test_udp_probe(service):
    a = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    b = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        for s in (a, b):
            s.bind(("127.0.0.1", 0))
            s.settimeout(10)
        for probe in (b"rqKelmo:", b"rqKelmo:xyz"):
            a.sendto(probe, ("127.0.0.1", UDP_PORT))
            got, src = a.recvfrom(100)
            assert got == b"rpKelmo:App,0161" and src[1] == UDP_PORT
        # Without the colon nothing comes back: B's later probe is answered
        # while A has nothing waiting.
        a.sendto(b"rqKelmo", ("127.0.0.1", UDP_PORT))
        b.sendto(b"rqKelmo:", ("127.0.0.1", UDP_PORT))
        assert b.recvfrom(100)[0] == b"rpKelmo:App,0161"
        a.setblocking(False)
        with pytest.raises(BlockingIOError):
            a.recvfrom(100)
    finally:
        a.close()
        b.close()
