"""Report bus end to end: reports raised inside the running service reach
every client of the report server (TCP 18103) as report frames, and a
client that stops reading is closed without holding the others back.

Reports are raised through the service's test hook (CTRLHUB_TEST_HOOKS=1):
a seqpacket socket <board root>/tmp/ctrlhub_report_hook that takes
{u32 code, u32 count, data} and answers "ok" once the reports are sent.
"""
import json
import os
import socket
import struct
import sys
import threading
import time

import pytest
import websocket

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "..", "tools", "sdk_sim"))
import sdk_frame  # noqa: E402

from lib import far_host, procs, tcp_table  # noqa: E402
from lib.http_client import HTTP_PORT  # noqa: E402
from lib.ws_client import WS_PORT, ReportSocket  # noqa: E402

HOOK = os.path.join("tmp", "ctrlhub_report_hook")
SN9 = "KPX000001"
# The prefix text as the service prints it (formatted: tabs and line ends).
PREFIX9 = '{\n\t"source":\t"iot-ardentix",\n\t"Seq":\t0,\n\t"sn":\t"%s"\n}' % SN9


class Hook:
    def __init__(self, root):
        path = os.path.join(root, HOOK)
        procs.wait_until(lambda: os.path.exists(path), 30, "report hook socket")
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
        self.sock.settimeout(60)
        self.sock.connect(path)

    def report(self, code, data, count=1):
        self.sock.send(struct.pack("<II", code, count) + bytes(data))
        assert self.sock.recv(16) == b"ok"

    def close(self):
        self.sock.close()


@pytest.fixture
def hooks_on(monkeypatch):
    monkeypatch.setenv("CTRLHUB_TEST_HOOKS", "1")
    # Keep freed memory out of the sanitizer's quarantine so that the
    # service's resident size shows what it really holds.
    monkeypatch.setenv("ASAN_OPTIONS", "detect_leaks=0:quarantine_size_mb=8")


@pytest.fixture
def sn9(sim):
    """The main board reports a nine-character serial number."""
    sim.client.set_reply(0x30005, message="ApiCardGetAttribPb", fields={"arr": [{
        "slot": 100, "modelid": 29214, "boardid": 1, "mac": "00:1e:2a:72:1e:01",
        "sn": SN9, "version": "V1.0.0", "status": "ONLINE"}]})


@pytest.fixture
def hook(service):
    procs.wait_until(lambda: procs.tcp_accepts(WS_PORT), 30, "WebSocket on port %d" % WS_PORT,
                     service.proc)
    # The frame prefix carries the serial number read during start-up.
    procs.wait_init_done(service)
    h = Hook(service.root)
    yield h
    h.close()


def expected_frame(label, code, data, prefix_text):
    """The report frame as the simulator's own framing builds it."""
    text = prefix_text.encode()
    body = struct.pack("<IHHBB", label, 1, 0, 0, 0)
    body += struct.pack("<IhH", sdk_frame.PREFIX_CODE, 0, len(text)) + text
    body += struct.pack("<IhH", code, 0, len(data)) + bytes(data)
    head = struct.pack("<4sBBIIHHH", sdk_frame.MAGIC, 0, 1, 0, 0, 0, len(body),
                       sdk_frame.crc16(body))
    return head + struct.pack("<H", sdk_frame.crc16(head)) + body


def next_report(ws, code):
    """The next binary message with this report code (other reports the
    service raises on its own are skipped)."""
    while True:
        op, raw = ws.recv_message()
        if op != websocket.ABNF.OPCODE_BINARY:
            continue
        if sdk_frame.parse_report_frame(raw).get("code") == code:
            return raw


def test_report_frame_reaches_report_clients_only(hooks_on, sn9, service, hook):
    a, b = ReportSocket(), ReportSocket()
    on_http = websocket.create_connection("ws://127.0.0.1:%d" % HTTP_PORT, timeout=10)
    try:
        data = bytes(range(10))
        hook.report(0x50231, data)
        ra, rb = next_report(a, 0x50231), next_report(b, 0x50231)
        assert ra == rb
        f = sdk_frame.parse_report_frame(ra)
        assert f["problems"] == []
        assert len(ra) == 118 and f["frame_len"] == 96
        assert f["prefix_text"] == PREFIX9.encode() and len(f["prefix_text"]) == 60
        assert f["prefix"] == {"source": "iot-ardentix", "Seq": 0, "sn": SN9}
        assert struct.unpack_from("<IhH", ra, 100) == (0x50231, 0, 10)
        assert ra[108:] == data
        assert f["dst"] == 0
        assert ra == expected_frame(f["label"], 0x50231, data, PREFIX9)

        # Nothing reaches the WebSocket client of the HTTP port.
        on_http.settimeout(1.0)
        with pytest.raises(websocket.WebSocketTimeoutException):
            while True:
                op, _ = on_http.recv_data()
                assert op != websocket.ABNF.OPCODE_BINARY, "a report reached port 18102"
    finally:
        a.close()
        b.close()
        on_http.close()


def test_fifty_clients_each_get_every_report(hooks_on, service, hook):
    # From five addresses: one address may hold only a quarter of the slots.
    clients = [ReportSocket(source="127.0.0.%d" % (1 + i % 5)) for i in range(50)]
    try:
        sent = [bytes([r]) * (50 + 997 * r) for r in range(20)]
        for d in sent:
            hook.report(0xf0605, d)
        for i, c in enumerate(clients):
            got = [sdk_frame.parse_report_frame(next_report(c, 0xf0605)) for _ in sent]
            assert [g["problems"] for g in got] == [[]] * len(sent), "client %d" % i
            assert [g["data"] for g in got] == sent, "client %d" % i
    finally:
        for c in clients:
            c.close()


def rss_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


class Reader(threading.Thread):
    """Reads one report client as fast as it can, keeping the data of each
    report of one code."""

    def __init__(self, code):
        super().__init__(daemon=True)
        self.ws = ReportSocket()
        self.code = code
        self.got = []
        self.error = None
        self.cv = threading.Condition()

    def run(self):
        try:
            while True:
                op, raw = self.ws.recv_message(timeout=120)
                if op == websocket.ABNF.OPCODE_CLOSE:
                    raise AssertionError("report client closed by the service")
                if op != websocket.ABNF.OPCODE_BINARY:
                    continue
                f = sdk_frame.parse_report_frame(raw)
                if f.get("code") == self.code:
                    assert f["problems"] == []
                    with self.cv:
                        self.got.append(f["data"])
                        self.cv.notify_all()
        except Exception as e:  # noqa: BLE001 - handed to the test
            with self.cv:
                self.error = e
                self.cv.notify_all()

    def wait_count(self, n):
        with self.cv:
            assert self.cv.wait_for(lambda: len(self.got) >= n or self.error, 120), \
                "reader got %d of %d reports" % (len(self.got), n)
            assert self.error is None, "reader failed: %r" % (self.error,)


def stalled_client():
    """A report client that completes its handshake and never reads again."""
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    s.connect(("127.0.0.1", WS_PORT))
    s.sendall(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
              b"Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
              b"Sec-WebSocket-Version: 13\r\n\r\n")
    head = b""
    while b"\r\n\r\n" not in head:
        c = s.recv(1)
        assert c, "handshake refused"
        head += c
    assert b" 101 " in head
    return s


def test_stalled_client_is_closed_and_others_keep_going(hooks_on, service, hook):
    code, size, batch, batches = 0xf0606, 60000, 20, 80   # 96 MB in all
    readers = [Reader(code) for _ in range(2)]
    for r in readers:
        r.start()
    stalled = stalled_client()
    try:
        data = bytes(range(256)) * (size // 256) + bytes(size % 256)
        rss_before = rss_kb(service.proc.pid)
        rss_peak = rss_before
        sent = 0
        for _ in range(batches):
            hook.report(code, data, batch)
            sent += batch
            # Readers keep up, so only the stalled client can fall behind.
            for r in readers:
                r.wait_count(sent)
            rss_peak = max(rss_peak, rss_kb(service.proc.pid))
        # Far more went out than the stalled client could have taken in:
        # without the bound the service would hold all of it.
        sent_kb = sent * size // 1024
        assert rss_peak - rss_before < sent_kb // 2, \
            "resident size grew by %d kB while sending %d kB" % (rss_peak - rss_before, sent_kb)

        # The stalled client's connection is ended by the service: reading
        # it now gives what was queued before the cut, then its end.
        stalled.settimeout(60)
        taken = 0
        while True:
            try:
                chunk = stalled.recv(1 << 16)
            except ConnectionResetError:
                break
            if not chunk:
                break
            taken += len(chunk)
        assert taken < sent * size // 2
        for r in readers:
            assert r.got == [data] * sent
    finally:
        stalled.close()
        for r in readers:
            r.ws.close()


# ---- a client that vanishes without a word ----

USER_TIMEOUT_MS = 2000
PER_ADDRESS = 12   # WebSocket connections of one client address


@pytest.fixture
def short_user_timeout(hooks_on, monkeypatch):
    monkeypatch.setenv("CTRLHUB_TEST_WEB_TCP_USER_TIMEOUT_MS", str(USER_TIMEOUT_MS))


@pytest.fixture
def far(request):
    if not getattr(request.node, "own_netns", False):
        # Never a veth in the machine's own namespace.
        if os.geteuid() == 0:
            pytest.fail("no network namespace of its own for the far host")
        pytest.skip("the far host needs a network namespace of its own (root)")
    h = far_host.FarHost()
    yield h
    h.close()


def far_client(far, port=WS_PORT):
    """A WebSocket client on the far host, admitted (on the report list of
    18103) once "ok" came."""
    url = "ws://%s:%d" % (far_host.NEAR, port)
    sock = far.connect(port)
    try:
        ws = websocket.create_connection(url, timeout=10, socket=sock)
    except Exception:
        sock.close()
        raise
    ws.send("hello")
    while True:
        op, data = ws.recv_data()
        if op == websocket.ABNF.OPCODE_TEXT:
            assert data == b"ok"
            return ws


def slots_given_back(far, port, held, proc):
    """The link mended: the far host is admitted again on port (its
    connections that the service ended gave their slots back)."""
    far.mend()

    def served_again():
        try:
            held.append(far_client(far, port))
            return True
        except websocket.WebSocketBadStatusException:
            return False
    procs.wait_until(served_again, 20, "the host's slots given back", proc)


def close_all(held):
    for ws in held:
        try:
            ws.sock.close()
        except Exception:
            pass


def test_a_client_cut_off_gives_its_slots_back(short_user_timeout, far, service, hook):
    held = []
    try:
        for _ in range(PER_ADDRESS):
            held.append(far_client(far))
        with pytest.raises(websocket.WebSocketBadStatusException) as e:
            far_client(far)
        assert e.value.status_code == 429
        # The host leaves without a FIN; the reports still sent to it stay
        # unacknowledged, and the service gives its connections up.
        far.cut()
        deadline = time.monotonic() + 30
        while tcp_table.established_from(WS_PORT, far_host.FAR):
            assert time.monotonic() < deadline, "the cut-off host's connections are still open"
            hook.report(0x50231, b"to a host that left")
            time.sleep(0.2)
        slots_given_back(far, WS_PORT, held, service.proc)
    finally:
        close_all(held)
