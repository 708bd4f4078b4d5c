"""Bounds under hostile or careless clients: WebSocket drafts and logged
payloads, idle connections, silent peers that vanished, bodies held across
connections, slow requests of one or many addresses and the slowest body
kept, hundreds of addresses (one IPv6 /64 among them) with slow bodies,
bodies sent fast once and then trickling, uploads on slow links and the
one-upload flag, downloads never read or read slowly, the asynchronous
order queue, SDK
timeouts within one request, the matrix route list and stalled uploads. Each test shows the bound holding and the service
still answering another client.

The service runs with CTRLHUB_TEST_HOOKS=1 and small bounds from the
CTRLHUB_TEST_* variables below (honoured only with the hooks on)."""
import base64
import ipaddress
import json
import os
import re
import resource
import select
import socket
import threading
import time

import pytest
import websocket

from lib import crowd, far_host, procs, raw_http, tcp_table
from lib.http_client import Http
from lib.pair import ip
from lib.procs import SERVICE_LOG, wait_until
from lib.ws_client import ReportSocket, connect_from
from test_ports_common import OWN_SLOT, UART_SEND, pid, ports  # noqa: F401
from test_report_bus import close_all, far, far_client, slots_given_back  # noqa: F401

HTTP_PORT, WS_PORT = 18102, 18103
ORDER_ROUTE = "/quelm/v1/test/async-order"
ORDER_REPORT = 0x6f000
FULL = -1001
HEAD_TIMEOUT_MS = 2000
BODY_IDLE_MS = 1500
BOUNDS = {
    "CTRLHUB_TEST_HOOKS": "1",
    "CTRLHUB_TEST_WEB_HEAD_TIMEOUT_MS": str(HEAD_TIMEOUT_MS),
    "CTRLHUB_TEST_WEB_BODY_IDLE_MS": str(BODY_IDLE_MS),
    "CTRLHUB_TEST_WEB_BODY_WINDOW_MS": str(BODY_IDLE_MS),
    "CTRLHUB_TEST_WEB_BODIES_MEM": str(1024 * 1024),
    "CTRLHUB_TEST_ORDER_QUEUE_MAX": "2",
    "CTRLHUB_TEST_ORDER_QUEUE_BYTES": "4096",
    "CTRLHUB_TEST_MATRIX_ROUTES_MAX": "5",
}


@pytest.fixture
def bounds(monkeypatch):
    for k, v in BOUNDS.items():
        monkeypatch.setenv(k, v)


@pytest.fixture
def svc(bounds, service):
    return service


def answers(timeout=3.0):
    """Another client is served meanwhile: an unknown path gives -3."""
    r = Http(timeout=timeout).get("/quelm/v1/no-such-route")
    return r.status == 200 and r.json() == {"code": -3}


def service_log(service):
    with open(service.path(SERVICE_LOG), "rb") as f:
        return f.read()


# ---- WebSocket drafts, logged payloads ----

HIXIE76 = ({"Upgrade": "WebSocket", "Connection": "Upgrade", "Origin": "http://x",
            "Sec-WebSocket-Key1": "4 @1  46546xW%0l 1 5", "Sec-WebSocket-Key2": "12998 5 Y3 1  .P00"},
           b"^n:ds[4U")
HYBI08 = ({"Upgrade": "websocket", "Connection": "Upgrade", "Sec-WebSocket-Version": "8",
           "Sec-WebSocket-Key": "dGhlIHNhbXBsZSBub25jZQ=="}, b"")


@pytest.mark.parametrize("port", [HTTP_PORT, WS_PORT])
@pytest.mark.parametrize("draft", [HIXIE76, HYBI08], ids=["hixie76", "hybi08"])
def test_only_rfc6455_handshakes_are_accepted(svc, port, draft):
    headers, tail = draft
    s = raw_http.connect(port, timeout=10)
    try:
        s.sendall(raw_http.head("GET", "/", headers=headers) + tail)
        status, _, got, _ = raw_http.parse(raw_http.read_all(s))
    finally:
        s.close()
    assert status == 400 and got.get("sec-websocket-version") == "13", (status, got)
    assert answers()
    ws = websocket.create_connection("ws://127.0.0.1:%d" % port, timeout=10)
    try:
        ws.send("hello")
        assert _text_answer(ws) == "ok"
    finally:
        ws.close()


def test_logged_messages_are_whole_within_the_line_limit(svc):
    # A message's text is logged whole; only the log's own line limit
    # (4096 bytes of text) cuts a longer one.
    short = "".join("%04d" % i for i in range(150)).encode()
    ws = websocket.create_connection("ws://127.0.0.1:%d" % WS_PORT, timeout=10)
    try:
        ws.send(short.decode())
        assert _text_answer(ws) == "ok"
        ws.send("Z" * 6000)
        assert _text_answer(ws) == "ok"
    finally:
        ws.close()
    lines = service_log(svc).splitlines()
    assert any(ln.endswith(b"len 600: " + short) for ln in lines)
    long_line = [ln for ln in lines if b"len 6000: " in ln]
    assert len(long_line) == 1 and b"Z" * 3900 in long_line[0], long_line
    assert long_line[0].endswith(b" bytes not logged]") and b"Z" * 4097 not in long_line[0]
    assert answers()


# ---- idle connections ----

def test_idle_connections_are_closed_counted_and_give_way(svc, sim):
    pid_ = svc.proc.p.pid
    # 1024 descriptors, 1100 silent connections.
    resource.prlimit(pid_, resource.RLIMIT_NOFILE, (1024, 1024))
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < 2400:
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, 4096), hard))
    idle = []
    try:
        for i in range(1100):
            s = socket.create_connection(("127.0.0.1", HTTP_PORT if i % 2 == 0 else WS_PORT), timeout=10)
            if i % 3 == 0:
                s.sendall(b"GET / HTTP/1.1\r\nHost: x\r\n")  # a head that never ends
            idle.append(s)
        t0 = os.times()
        cpu0 = _cpu_seconds(pid_)
        # New clients are served at once: the oldest silent ones make room.
        assert answers()
        ws = websocket.create_connection("ws://127.0.0.1:%d" % WS_PORT, timeout=10)
        ws.send("x")
        assert _text_answer(ws) == "ok"
        # An SDK channel closed meanwhile comes back.
        sim.client.close_channel(role="event", index=0)
        sim.client.wait_link(timeout=15)
        # Every silent connection is closed within the head limit.
        deadline = time.monotonic() + HEAD_TIMEOUT_MS / 1000.0 + 5
        for s in idle:
            assert raw_http.closed_by_peer(s, max(0.05, deadline - time.monotonic()))
        # The open WebSocket is no idle connection.
        ws.send("y")
        assert _text_answer(ws) == "ok"
        ws.close()
        # No spinning: far less processor time than the wall time passed.
        assert _cpu_seconds(pid_) - cpu0 < 0.8 * (os.times().elapsed - t0.elapsed) + 1.0
    finally:
        for s in idle:
            s.close()
    assert answers()
    notes = [ln for ln in service_log(svc).splitlines() if b"connections without a request" in ln]
    assert 1 <= len(notes) <= 4, notes
    assert b"Too many open files" not in service_log(svc)


# ---- silent peers ----

USER_TIMEOUT_MS = 2000
KEEPALIVE_IDLE_S = 1
PER_ADDRESS = 12   # WebSocket connections of one client address


@pytest.fixture
def short_keepalive(bounds, monkeypatch):
    monkeypatch.setenv("CTRLHUB_TEST_WEB_TCP_USER_TIMEOUT_MS", str(USER_TIMEOUT_MS))
    monkeypatch.setenv("CTRLHUB_TEST_WEB_KEEPALIVE_IDLE_S", str(KEEPALIVE_IDLE_S))


def test_websockets_of_a_host_that_vanished_are_freed_with_nothing_sent(short_keepalive, far, service):
    # The HTTP port sends no reports: nothing stays unacknowledged to a
    # host that left, so only keepalive probes find it gone.
    held = []
    try:
        for _ in range(PER_ADDRESS):
            held.append(far_client(far, HTTP_PORT))
        with pytest.raises(websocket.WebSocketBadStatusException) as e:
            far_client(far, HTTP_PORT)
        assert e.value.status_code == 429
        # Every "ok" acknowledged first: data left unacknowledged would end
        # the connections by TCP_USER_TIMEOUT, keepalive or not.
        wait_until(lambda: not any(t.tx_queue for t in tcp_table.entries()
                                   if t.local_port == HTTP_PORT and t.remote_addr == far_host.FAR), 10,
                   "the answers acknowledged")
        far.cut()
        wait_until(lambda: tcp_table.established_from(HTTP_PORT, far_host.FAR) == 0, 30,
                   "the vanished host's connections ended", service.proc)
        slots_given_back(far, HTTP_PORT, held, service.proc)
    finally:
        close_all(held)


def _text_answer(ws):
    """The next text message; reports (binary) pushed meanwhile are skipped."""
    while True:
        m = ws.recv()
        if isinstance(m, str):
            return m


def _cpu_seconds(pid_):
    with open("/proc/%d/stat" % pid_) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


# ---- bodies held across connections ----

class _Trickle(threading.Thread):
    """Bodies that go on at a rate each (bytes every interval) until stopped
    or closed; closed[i] once the service closed body i, sent[i] its bytes
    sent here."""

    def __init__(self, socks, steps, interval=0.1):
        super().__init__(daemon=True)
        self.socks, self.steps, self.interval = socks, steps, interval
        self.closed = [False] * len(socks)
        self.sent = [0] * len(socks)
        self.stop = threading.Event()

    def look(self):
        """Notes the bodies the service closed."""
        for i, s in enumerate(self.socks):
            if not self.closed[i] and select.select([s], [], [], 0)[0]:
                self.closed[i] = True

    def run(self):
        while not self.stop.wait(self.interval):
            for i, (s, step) in enumerate(zip(self.socks, self.steps)):
                if self.closed[i]:
                    continue
                try:
                    if select.select([s], [], [], 0)[0]:
                        raise ConnectionResetError   # closed (or answered: not to happen)
                    s.sendall(b" " * step)
                    self.sent[i] += step
                except OSError:
                    self.closed[i] = True


def test_the_body_with_the_least_progress_makes_room_at_the_bound_of_all_bodies(svc):
    # Four bodies from hosts of their own hold 800 KiB of the 1 MiB; three
    # of them go on at 1 KB/s, the fourth at 5 KB/s. A fifth body, from
    # another host still, passes the bound and makes room: one of the slow
    # three is closed, and the fast one and the others go on and are served.
    size, front = 250 * 1024, 200 * 1024
    held = []
    for i in range(4):
        s = raw_http.connect(source="127.0.0.%d" % (2 + i))
        s.sendall(raw_http.head("POST", "/quelm/v1/no-such-route", size, {"Content-Type": "application/json"}) +
                  b" " * front)
        held.append(s)
    trickle = _Trickle(held, [100, 100, 100, 500])
    trickle.start()
    try:
        wait_until(lambda: all(tcp_table.drained(s) for s in held), 10, "the bodies read")
        time.sleep(4.5)   # past the grace, and the fronts out of the progress window
        assert not any(trickle.closed), trickle.closed
        status, _, _, body = raw_http.request("POST", "/quelm/v1/no-such-route", b" " * size,
                                              {"Content-Type": "application/json"}, source="127.0.0.6")
        assert (status, body) == (200, b'{"code":-3}')
        wait_until(lambda: sum(trickle.closed) == 1, 5, "a body closed for the newcomer")
        assert not trickle.closed[3] and sum(trickle.closed[:3]) == 1, trickle.closed
    finally:
        trickle.stop.set()
        trickle.join(5)
    # The others complete.
    try:
        left = [(s, size - front - sent) for s, sent, gone in zip(held, trickle.sent, trickle.closed) if not gone]
        for s, n in left:
            s.sendall(b" " * n)
        assert [_status_of(s, 10) for s, _ in left] == [200, 200, 200]
    finally:
        for s in held:
            s.close()


MIB = 1024 * 1024


@pytest.fixture
def body_pause(monkeypatch):
    # The shipped 64 MiB of bodies; only the body pause is shortened.
    monkeypatch.setenv("CTRLHUB_TEST_HOOKS", "1")
    monkeypatch.setenv("CTRLHUB_TEST_WEB_BODY_IDLE_MS", str(BODY_IDLE_MS))


def _status_of(s, timeout):
    """The status the service answered on s (0: closed without one)."""
    s.settimeout(timeout)
    raw = raw_http.read_all(s)
    return raw_http.parse(raw)[0] if raw else 0


def _small_put(source):
    body = json.dumps([{"pad": "p" * 2000}]).encode()
    return raw_http.request("PUT", "/quelm/v1/no-such-route", body, {"Content-Type": "application/json"},
                            source=source)


def test_one_address_holds_at_most_a_quarter_of_the_bodies(body_pause, service):
    # Five trickles from one host, each declaring a 16 MiB JSON body and
    # sending all but its last bytes, then one byte now and then within the
    # body pause: together they would fill the 64 MiB of bodies. The first
    # takes the host's share; the others are refused at their head.
    size, tail = 16 * MIB, 128
    bulk = b" " * (size - tail)
    trickles = []
    stop = threading.Event()

    def trickle():
        while not stop.wait(BODY_IDLE_MS / 3000.0):
            for s in list(trickles):
                try:
                    s.send(b" ")
                except OSError:
                    pass
    t = threading.Thread(target=trickle, daemon=True)
    t.start()
    try:
        for _ in range(5):
            s = raw_http.connect(source="127.0.0.1")
            try:
                s.sendall(raw_http.head("PUT", "/quelm/v1/no-such-route", size,
                                        {"Content-Type": "application/json"}) + bulk)
            except OSError:
                pass   # refused while sending
            trickles.append(s)
            # (The service has read what was sent before the next one comes.)
            wait_until(lambda: tcp_table.drained(s), 20, "the body read")
            assert _small_put("127.0.0.2")[0] == 200
        # Another host's changes go through while the trickle lasts, past
        # several body pauses; the trickling host's further body does not.
        deadline = time.monotonic() + 3 * BODY_IDLE_MS / 1000.0
        while time.monotonic() < deadline:
            status, _, _, body = _small_put("127.0.0.2")
            assert (status, json.loads(body)) == (200, {"code": -3})
            time.sleep(0.3)
        assert _small_put("127.0.0.1")[0] == 503
        # Beyond the host's share: 503 before the body was read.
        assert [_status_of(s, 20) for s in trickles[1:]] == [503] * 4
        assert not raw_http.closed_by_peer(trickles[0], 0.1), "the trickle was cut off"
    finally:
        stop.set()
        t.join(5)
        for s in trickles:
            s.close()
    assert b"request bodies of 127.0.0.1 hold " in service_log(service)
    # Its share is given back with the body.
    wait_until(lambda: _small_put("127.0.0.1")[0] == 200, 20, "the host's body served again")


# ---- one address cannot hold a port ----

SLOW_LENGTH = 237        # declared body of each slow request
CONNECTION_SHARE = 64    # connections of one address per port: a quarter of the 256
HONEST = "127.0.0.2"


def _slow_body(port, source):
    """A request whose head is whole and whose body has just begun; None
    when the service closed it before it was sent."""
    try:
        s = raw_http.connect(port, timeout=10, source=source)
    except OSError:
        return None
    try:
        s.sendall(raw_http.head("POST", "/quelm/v1/no-such-route", SLOW_LENGTH,
                                {"Content-Type": "application/json"}) + b" ")
    except OSError:
        s.close()
        return None
    return s


def _all_taken(port):
    """Every connection to port accepted and all sent to it read."""
    return not any(e.rx_queue for e in tcp_table.entries() if e.local_port == port)


def _get_served(source=HONEST, timeout=2.0):
    """One GET of an honest client, answered correctly within timeout."""
    t0 = time.monotonic()
    try:
        s = raw_http.connect(HTTP_PORT, timeout=timeout, source=source)
        try:
            s.sendall(raw_http.head("GET", "/quelm/v1/no-such-route"))
            status, _, _, body = raw_http.parse(raw_http.read_all(s))
        finally:
            s.close()
    except OSError:
        return False
    return status == 200 and body == b'{"code":-3}' and time.monotonic() - t0 <= timeout


def _honest_websockets(port, source=HONEST):
    """Each of an honest client's WebSockets on port connects and is
    answered: the number that were, of PER_ADDRESS - 2."""
    held, ok = [], 0
    host = "[::1]" if ":" in source else "127.0.0.1"
    try:
        for _ in range(PER_ADDRESS - 2):
            try:
                if port == WS_PORT:
                    held.append(ReportSocket(host=host, source=source))   # answered "ok" once on the list
                else:
                    ws = connect_from(source, "ws://%s:%d" % (host, port))
                    held.append(ws)
                    ws.send("x")
                    if _text_answer(ws) != "ok":
                        continue
                ok += 1
            except (OSError, websocket.WebSocketException):
                pass
    finally:
        for h in held:
            h.close()
    return ok


def _honest_client_served(port, source=HONEST):
    """The honest client, from an address of its own, is served: at least
    90 % of its GETs within 2 s, and each of its WebSockets (on the port
    under load) connects and is answered. Returns its counts."""
    got = [_get_served(source) for _ in range(20)]
    assert sum(got) >= 18, got
    ws = _honest_websockets(port, source)
    assert ws == PER_ADDRESS - 2, ws
    return sum(got), ws


def _close_quietly(socks):
    for s in socks:
        if s is not None:
            s.close()


@pytest.mark.parametrize("port", [HTTP_PORT, WS_PORT])
def test_slow_bodies_of_one_address_leave_the_port_to_others(service, port):
    # The shipped body pause (30 s): the bodies are never cut for their
    # speed while the test runs, only the address's share holds them.
    slow = [_slow_body(port, "127.0.0.3") for _ in range(256)]
    try:
        wait_until(lambda: _all_taken(port), 20, "every slow request read")
        # The address holds its share, not the port's 256.
        assert _accepted_from(port, "127.0.0.3") <= CONNECTION_SHARE
        _honest_client_served(port)
    finally:
        _close_quietly(slow)


def _accepted(port, which):
    """The service's open connections on port (those it accepted) whose
    peer address passes which. Counted by peer: while a reconnecting attack
    churns the table, the kernel's listing can show a socket twice."""
    return len({(e.remote_addr, e.remote_port) for e in tcp_table.entries()
                if e.local_port == port and e.state == tcp_table.ESTABLISHED and e.inode and which(e.remote_addr)})


def _accepted_from(port, addr):
    return _accepted(port, lambda a: a == addr)


@pytest.mark.parametrize("port", [HTTP_PORT, WS_PORT])
def test_a_sender_that_reconnects_at_once_leaves_the_port_to_others(service, port):
    socks = [s for s in (_slow_body(port, "127.0.0.3") for _ in range(256)) if s is not None]
    stop = threading.Event()
    reconnects = [0]

    def resend():
        # Each connection the service closes is made again at once.
        while not stop.is_set():
            readable = select.select(socks, [], [], 0.1)[0] if socks else []
            for s in readable:
                try:
                    gone = s.recv(1) == b""
                except OSError:
                    gone = True
                if not gone:
                    continue
                socks.remove(s)
                s.close()
                again = _slow_body(port, "127.0.0.3")
                if again is not None:
                    socks.append(again)
                    reconnects[0] += 1
            if len(socks) < 256:
                again = _slow_body(port, "127.0.0.3")
                if again is not None:
                    socks.append(again)
    t = threading.Thread(target=resend, daemon=True)
    t.start()
    try:
        _honest_client_served(port)
    finally:
        stop.set()
        t.join(10)
        _close_quietly(socks)
    assert reconnects[0] > 0, "the sender was never closed"


def test_slow_bodies_of_many_addresses_leave_an_honest_upload_alone(service):
    # Five hosts, each with the connections its share allows, together past
    # the port's bound: a newcomer makes room from the host that holds the
    # most, never from the upload of a host that holds one connection.
    content = b"BM" + os.urandom(300000)
    body, ctype = raw_http.multipart([("file", "l.bmp", content)])
    upload = raw_http.connect(source="127.0.0.9")
    slow = []
    try:
        upload.sendall(raw_http.head("POST", UPLOAD, len(body), {"Content-Type": ctype}) + body[:100000])
        for host in range(5):
            slow += [_slow_body(HTTP_PORT, "127.0.0.%d" % (3 + host)) for _ in range(CONNECTION_SHARE)]
        wait_until(lambda: _all_taken(HTTP_PORT), 20, "every slow request read")
        _honest_client_served(HTTP_PORT)
        upload.sendall(body[100000:])
        status, _, _, got = raw_http.parse(raw_http.read_all(upload))
    finally:
        upload.close()
        _close_quietly(slow)
    assert status == 200, (status, got)
    assert json.loads(got) == {"code": 0, "message": ""}
    with open(service.path("/systemconf/logo/logo.bmp"), "rb") as f:
        assert f.read() == content


# (what, bytes sent at a time, seconds between, body length, answered):
# every body brings 512 bytes a second of its last window (the body pause
# here); 1 KiB/s gets through, a body trickling within the pause is cut off.
BODY_RATES = [
    ("1 KiB/s", 128, 0.125, 5 * 1024, True),
    ("a byte within each pause", 1, BODY_IDLE_MS / 5000.0, SLOW_LENGTH, False),
]


def _send_at_rate(port, step, pause, length):
    """The status answered to a body sent step bytes at a time, or "closed"
    when the service ended the connection before the body was whole."""
    s = raw_http.connect(port, timeout=30)
    try:
        s.sendall(raw_http.head("PUT", "/quelm/v1/no-such-route", length, {"Content-Type": "application/json"}))
        deadline = time.monotonic() + BODY_IDLE_MS / 1000.0 + 10
        sent = 0
        while sent < length:
            if time.monotonic() > deadline:
                return "still open"
            try:
                s.sendall(b" " * min(step, length - sent))
            except OSError:
                return "closed"
            sent += step
            if sent < length and select.select([s], [], [], pause)[0]:
                return "closed"
        return _status_of(s, 10)
    finally:
        s.close()


@pytest.mark.parametrize("port", [HTTP_PORT, WS_PORT])
def test_every_body_keeps_a_minimum_rate(svc, port):
    outcome = {}
    threads = [threading.Thread(target=lambda r=row: outcome.__setitem__(r[0], _send_at_rate(port, *r[1:4])))
               for row in BODY_RATES]
    for t in threads:
        t.start()
    for t in threads:
        t.join(60)
    served = 200 if port == HTTP_PORT else 426   # the report port serves no HTTP request, once read
    assert outcome == {what: served if answered else "closed" for what, _, _, _, answered in BODY_RATES}
    assert b"slower than 512 bytes/s" in service_log(svc)
    assert answers()


# ---- bodies sent fast once, slow honest links ----
#
# The shipped bounds: 64 MiB of bodies, bodies judged over their last 30 s.

FRONT_SOURCES = ["127.0.6.%d" % (1 + i) for i in range(5)]


def _send_paced(s, data, rate, chunk=None, poll=True):
    """Sends data on s at rate bytes/s, checking after each send whether
    the service answered or closed (unless poll is false: a client that
    reads once it has sent). Returns ("sent", seconds) or ("answered",
    seconds, raw answer) or ("reset", seconds, error): the service closed
    while the client was still sending."""
    chunk = chunk or max(1, int(rate) // 10)
    t0 = time.monotonic()
    sent = 0
    while sent < len(data):
        due = min(len(data), max(sent + 1, int((time.monotonic() - t0) * rate)))
        if due > sent:
            n = min(due, sent + chunk) - sent
            try:
                s.sendall(data[sent:sent + n])
            except OSError as e:
                return ("reset", time.monotonic() - t0, e)
            sent += n
        if poll and select.select([s], [], [], 0)[0]:
            try:
                raw = raw_http.read_all_or_raise(s)
            except OSError as e:
                return ("reset", time.monotonic() - t0, e)
            return ("answered", time.monotonic() - t0, raw)
        time.sleep(min(0.1, chunk / float(rate)))
    return ("sent", time.monotonic() - t0)


class _PacedRequest(threading.Thread):
    """One request whose body goes out at rate bytes/s from source; outcome:
    (status, body, seconds) once answered, ("closed", what, seconds) when the
    service closed it first."""

    def __init__(self, method, path, body, headers, rate, source, port=HTTP_PORT):
        super().__init__(daemon=True)
        self.args = (method, path, body, headers, rate, source, port)
        self.outcome = None

    def run(self):
        method, path, body, headers, rate, source, port = self.args
        t0 = time.monotonic()
        try:
            s = raw_http.connect(port, source=source)
        except OSError as e:
            self.outcome = ("closed", str(e), 0)
            return
        try:
            s.sendall(raw_http.head(method, path, len(body), headers))
            got = _send_paced(s, body, rate)
            if got[0] == "sent":
                s.settimeout(60)
                raw = raw_http.read_all(s)
                got = ("answered", time.monotonic() - t0, raw) if raw else ("reset", time.monotonic() - t0, "")
            if got[0] == "answered" and got[2]:
                status, _, _, answer = raw_http.parse(got[2])
                self.outcome = (status, answer, time.monotonic() - t0)
            else:
                self.outcome = ("closed", got[0], time.monotonic() - t0)
        except OSError as e:
            self.outcome = ("closed", str(e), time.monotonic() - t0)
        finally:
            s.close()


def _puts_served(source, n=5):
    """n small PUTs of an honest client: how many were answered right."""
    ok = 0
    for _ in range(n):
        status, _, _, body = _small_put(source)
        ok += (status, body) == (200, b'{"code":-3}')
    return ok


@pytest.mark.long_running(100)
@pytest.mark.parametrize("port", [HTTP_PORT, WS_PORT])
def test_bodies_sent_fast_once_then_trickling_leave_the_bodies_to_others(service, port):
    # Five hosts, one after the other, each send a 16 MiB body but its last
    # 130 bytes at once, then a byte every 20 s: on 18102 they hold the
    # 64 MiB of bodies, and a body sent fast once buys its window, not
    # hours. The report port holds none of the bodies it reads. Honest PUTs
    # and a 2 MB PUT at 20 KB/s beside them are served, and the report
    # port's WebSockets too.
    size = 16 * MIB
    bulk = b" " * (size - 130)
    fronts = []
    for source in FRONT_SOURCES:
        s = raw_http.connect(port, source=source)
        fronts.append(s)
        try:
            s.sendall(raw_http.head("POST", "/quelm/v1/no-such-route", size, {"Content-Type": "application/json"}) +
                      bulk)
        except OSError:
            continue   # refused while sending
        wait_until(lambda: tcp_table.drained(s), 20, "the body read")
    trickle = _Trickle(fronts, [1] * len(fronts), interval=20)
    trickle.start()
    try:
        t0 = time.monotonic()
        slow = _PacedRequest("PUT", "/quelm/v1/no-such-route", b" " * 2000000, {"Content-Type": "application/json"},
                             20000, HONEST)
        slow.start()
        served = {"5 s": None, "45 s": None, "90 s": None}
        for at in served:
            time.sleep(max(0, t0 + int(at.split()[0]) - time.monotonic()))
            served[at] = _puts_served("127.0.0.4")
            trickle.look()
            if at == "5 s":
                early = list(trickle.closed)
        ws = _honest_websockets(WS_PORT)
        slow.join(60)
        trickle.look()
    finally:
        trickle.stop.set()
        trickle.join(5)
        _close_quietly(fronts)
    print("front-loaded bodies, port %d: PUTs %s, slow PUT %s, WebSockets %d, closed at 5 s %s, at the end %s" %
          (port, served, slow.outcome and slow.outcome[::2], ws, early, trickle.closed))
    assert served == {"5 s": 5, "45 s": 5, "90 s": 5}, served
    assert slow.outcome[:2] == (200, b'{"code":-3}'), slow.outcome
    assert ws == PER_ADDRESS - 2
    # Every one of them closed, by its floor or for a newer body.
    assert all(trickle.closed), trickle.closed
    assert b"slower than 512 bytes/s over the last 30000 ms" in service_log(service)


def _upload(content, rate, source=None):
    """A logo upload sent at rate bytes/s, under way in a thread."""
    body, ctype = raw_http.multipart([("file", "l.bmp", content)])
    t = _PacedRequest("POST", UPLOAD, body, {"Content-Type": ctype}, rate, source or HONEST_UPLOAD)
    t.start()
    return t


# (what, bytes, bytes a second)
SLOW_UPLOADS = [("300 KB at 2 KB/s", 300000, 2000), ("8 MB at 40 KB/s", 8000000, 40000)]


@pytest.mark.long_running(200)
@pytest.mark.parametrize("what,size,rate", SLOW_UPLOADS, ids=[u[0] for u in SLOW_UPLOADS])
def test_an_upload_on_a_slow_link_completes(service, what, size, rate):
    content = b"BM" + os.urandom(size - 2)
    t = _upload(content, rate)
    t.join(size / rate + 60)
    print("%s: %s" % (what, t.outcome and (t.outcome[0], t.outcome[2])))
    assert t.outcome[:2] == (200, b'{"code":0,"message":""}'), t.outcome
    with open(service.path("/systemconf/logo/logo.bmp"), "rb") as f:
        assert f.read() == content


UPLOAD_OPEN_LIMIT_MS = 8000


@pytest.fixture
def upload_limit(bounds, monkeypatch):
    monkeypatch.setenv("CTRLHUB_TEST_WEB_OPEN_TIMEOUT_MS", str(UPLOAD_OPEN_LIMIT_MS))


def test_an_upload_holds_the_flag_for_the_opening_time_limit_at_most(upload_limit, service):
    # One upload at 2 KB/s, well above the floor of its windows (1.5 s
    # here), would take 150 s: it holds the one-upload flag until the
    # opening time limit closes it. Meanwhile another upload is refused,
    # and its client sends on without a reset and reads the refusal; then
    # the next one is taken.
    first = _upload(b"BM" + os.urandom(300000), 2000)
    time.sleep(1.0)
    s = raw_http.connect()
    try:
        # Sent on after the refusal (a client that reads once it has sent).
        body, ctype = raw_http.multipart([("file", "second.bmp", os.urandom(300000))])
        s.sendall(raw_http.head("POST", UPLOAD, len(body), {"Content-Type": ctype}))
        got = _send_paced(s, body, 300000, chunk=65536, poll=False)
        assert got[0] == "sent", got
        s.settimeout(10)
        got = ("answered", got[1], raw_http.read_all_or_raise(s))
    finally:
        s.close()
    status, reason, _, answer = raw_http.parse(got[2])
    assert (status, reason, answer) == (406, "File transfer not acceptable", b""), got
    first.join(UPLOAD_OPEN_LIMIT_MS / 1000.0 + 30)
    print("the first upload: %s; the second: %s after %.2f s" % (first.outcome, status, got[1]))
    assert first.outcome[0] == "closed", first.outcome
    assert UPLOAD_OPEN_LIMIT_MS / 1000.0 - 0.5 <= first.outcome[2] <= UPLOAD_OPEN_LIMIT_MS / 1000.0 + 10
    again = b"BM" + os.urandom(5000)
    body, ctype = raw_http.multipart([("file", "l.bmp", again)])
    wait_until(lambda: raw_http.request("POST", UPLOAD, body, {"Content-Type": ctype})[0] == 200, 10,
               "the next upload taken")


# ---- ports that no LAN host can hold ----
#
# Attacks at the scale a LAN host can make, on a real service, beside an
# honest client that must get at least 18 of 20 GETs answered within 2 s and
# every WebSocket, and an honest upload that completes. Loopback runs at an
# Ethernet MTU, so the service's send buffers are those of a link; the
# attacker's many addresses are loopback's own (IPv4) or one IPv6 /64 made
# local with an AnyIP route.

LAN6 = "2001:db8:87:1"          # the attacker's /64 (documentation prefix)
HONEST6 = LAN6 + "::ffff"       # an honest host inside it
HONEST_UPLOAD = "127.0.0.9"
SOURCES4 = ["127.0.%d.%d" % (1 + i // 250, 1 + i % 250) for i in range(300)]
SOURCES6 = ["%s::%x" % (LAN6, 0x100 + i) for i in range(300)]
GROUP_SHARE = 128               # connections of one IPv6 /64 per port: a half of the 256
IN_FLIGHT = 16                  # accepted under a reconnecting attack, not yet judged
EXPORT = "/quelm/v1/node/exportlog"


@pytest.fixture
def lan(request):
    """Loopback at 1500 bytes and LAN6::/64 local on it, in the test's own
    namespace only; both undone at the end."""
    if not getattr(request.node, "own_netns", False):
        pytest.skip("needs a network namespace of the test's own")
    ip("link", "set", "lo", "mtu", "1500")
    ip("-6", "route", "add", "local", LAN6 + "::/64", "dev", "lo")
    yield
    ip("-6", "route", "del", "local", LAN6 + "::/64", "dev", "lo")
    ip("link", "set", "lo", "mtu", "65536")


def test_the_addresses_of_one_ipv6_prefix_share_a_half(lan, svc):
    # WebSockets: 12 per address, 25 for the /64 together; then 429, and
    # another host still connects.
    a, b, c = ("%s::%x" % (LAN6, 0x10 + i) for i in range(3))
    held = []
    try:
        for source, n in ((a, 12), (b, 12), (c, 1)):
            held += [ReportSocket(host="[::1]", source=source) for _ in range(n)]
        with pytest.raises(websocket.WebSocketBadStatusException) as e:
            ReportSocket(host="[::1]", source=c)
        assert e.value.status_code == 429
        held.append(ReportSocket(source=HONEST))
    finally:
        for h in held:
            h.close()
    # Declared bodies: a quarter of the 1 MiB per address, a half for the
    # /64; the third body of the prefix is refused at its head, another
    # host's is taken.
    size = 200 * 1024
    bodies = []
    try:
        for source in (a, b):
            s = raw_http.connect(source=source)
            s.sendall(raw_http.head("PUT", "/quelm/v1/no-such-route", size, {"Content-Type": "application/json"}) + b" ")
            bodies.append(s)
        wait_until(lambda: all(tcp_table.drained(s) for s in bodies), 10, "the heads read")
        # (Only its head is sent: the answer comes before the body is read.)
        refused = raw_http.connect(source=c)
        try:
            refused.sendall(raw_http.head("PUT", "/quelm/v1/no-such-route", size,
                                          {"Content-Type": "application/json"}) + b" ")
            assert _status_of(refused, 10) == 503
        finally:
            refused.close()
        status = raw_http.request("PUT", "/quelm/v1/no-such-route", b" " * size, {"Content-Type": "application/json"},
                                  source=HONEST)[0]
        assert status == 200
    finally:
        for s in bodies:
            s.close()
    assert b"request bodies of %s::/64 hold" % LAN6.encode() in service_log(svc)


class _HonestUpload(threading.Thread):
    """A 300 KB logo upload at 150 KB/s from an address of its own (the
    report port reads it whole and answers 426)."""

    def __init__(self, source=HONEST_UPLOAD, port=HTTP_PORT):
        super().__init__(daemon=True)
        self.content = b"BM" + os.urandom(300000)
        self.outcome = None
        self.source, self.port = source, port

    def run(self):
        body, ctype = raw_http.multipart([("file", "l.bmp", self.content)])
        try:
            s = raw_http.connect(self.port, source=self.source)
            try:
                s.sendall(raw_http.head("POST", UPLOAD, len(body), {"Content-Type": ctype}))
                for i in range(0, len(body), 15000):
                    s.sendall(body[i:i + 15000])
                    time.sleep(0.1)
                status, _, _, got = raw_http.parse(raw_http.read_all(s))
            finally:
                s.close()
            self.outcome = (status, got)
        except OSError as e:
            self.outcome = ("error", str(e))


def _served_beside(service, port, honest, what):
    """The honest clients (their addresses) and an honest upload during an
    attack; returns each client's counts (GETs, WebSockets)."""
    upload = _HonestUpload()
    upload.start()
    counts = {}
    try:
        for source in honest:
            counts[source] = (sum(_get_served(source) for _ in range(20)), _honest_websockets(port, source))
    finally:
        upload.join(60)
    print("%s, port %d: honest %s, upload %s" % (what, port, counts, upload.outcome and upload.outcome[0]))
    for source, (gets, ws) in counts.items():
        assert gets >= 18 and ws == PER_ADDRESS - 2, (what, source, counts)
    status, got = upload.outcome
    assert status == 200 and json.loads(got) == {"code": 0, "message": ""}, (what, upload.outcome)
    with open(service.path("/systemconf/logo/logo.bmp"), "rb") as f:
        assert f.read() == upload.content, what
    return counts


def _made_room(service):
    """The service closed connections for newer ones: the attack reached a
    share or the bound."""
    return any(int(n) > 0 for n in re.findall(rb"(\d+) for newer ones", service_log(service)))


def _settled(crowd, seconds):
    """The attack past the grace of its first connections."""
    time.sleep(seconds)
    return crowd.snapshot()


# (what, sources, body bytes a second): each address holds one POST whose
# body trickles, and reconnects at once when closed.
BODY_ATTACKS = [
    ("300 addresses at 600 B/s", SOURCES4, 600),
    ("300 addresses at 0 B/s", SOURCES4, 0),
    ("300 addresses of one /64 at 600 B/s", SOURCES6, 600),
]


@pytest.mark.parametrize("port", [HTTP_PORT, WS_PORT])
@pytest.mark.parametrize("attack", BODY_ATTACKS, ids=[a[0] for a in BODY_ATTACKS])
def test_slow_bodies_of_hundreds_of_addresses_leave_the_port_to_others(lan, service, port, attack):
    what, sources, rate = attack
    with crowd.Crowd([crowd.group("slow", port, sources, rate=rate)]) as attackers:
        mid = _settled(attackers, 4)["slow"]
        if sources is SOURCES6:
            # The /64 holds its share, not the port's 256 (a few accepted
            # ones wait for their turn to make room, and their victims to
            # be closed).
            assert _held_by_prefix(port, LAN6) <= GROUP_SHARE + IN_FLIGHT
        _served_beside(service, port, [HONEST, HONEST6], what)
        assert _all_served_while(attackers)
    print("%s, port %d: attackers %s, at the end %s" % (what, port, mid, attackers.stats["slow"]))
    assert _made_room(service)
    assert mid["live"] >= (GROUP_SHARE - 8 if sources is SOURCES6 else 200), mid


def _held_by_prefix(port, prefix):
    """The service's connections on port from addresses of prefix::/64 (those
    it accepted, not those still waiting in its listener's queue)."""
    want = ipaddress.ip_network(prefix + "::/64")
    return _accepted(port, lambda a: ":" not in a and "." not in a and _hex6(a) in want)


def _hex6(hex_addr):
    """The address of /proc/net/tcp6's hexadecimal form (four words in host
    order)."""
    words = [int(hex_addr[i:i + 8], 16) for i in range(0, 32, 8)]
    return ipaddress.IPv6Address(b"".join(w.to_bytes(4, "little") for w in words))


def _all_served_while(attackers):
    """The attack still ran when the honest clients were done."""
    return attackers.proc.poll() is None


def _make_export(service, log_bytes):
    """Has the unit make its log export with an old log of log_bytes; its
    path."""
    procs.wait_init_done(service)
    with open(service.path("/userdata/log/old.log"), "wb") as f:
        f.write(os.urandom(log_bytes))
    http = Http()
    assert http.api("PUT", "node/compresslog", {"compressType": 0, "isAllCompress": 1})["code"] == 0
    wait_until(lambda: http.api("GET", "node/compresslog/progress")["data"]["status"] == 2, 30, "the export made")
    return service.path("/userdata/log.tar.gz")


@pytest.fixture
def export(service):
    """A log export past 400 KB, made by the unit."""
    return os.path.getsize(_make_export(service, 1024 * 1024))


def test_downloads_never_read_from_four_addresses_leave_the_port_to_others(lan, service, export):
    sources = ["127.0.3.%d" % (1 + i) for i in range(4)]
    g = crowd.group("never read", HTTP_PORT, sources, per_source=64, kind="get", path=EXPORT, rate=0,
                    reconnect=False)
    with crowd.Crowd([g]) as attackers:
        mid = _settled(attackers, 3)["never read"]
        # Each address has its four file answers; the rest were refused.
        for source in sources:
            assert tcp_table.established_from(HTTP_PORT, source) <= 4, source
        for port in (HTTP_PORT, WS_PORT):
            _served_beside(service, port, [HONEST, HONEST6], "four addresses that never read")
    print("four addresses that never read: %s, at the end %s" % (mid, attackers.stats["never read"]))
    assert mid["statuses"].get("200", 0) == 16 and mid["statuses"].get("429", 0) == 240, mid


def _download(source, pause=0.0):
    """A socket that has asked for the log export from source, pause
    seconds after connecting."""
    s = raw_http.connect(source=source)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    time.sleep(pause)
    s.sendall(raw_http.head("GET", EXPORT))
    return s


def test_a_download_never_read_ends_once_unacknowledged_for_the_user_timeout(short_keepalive, lan, service,
                                                                            export):
    # Its receive window stays shut: TCP_USER_TIMEOUT ends it, as a peer
    # gone; nothing else would before the opening limit (an hour).
    s = _download("127.0.5.1")
    try:
        wait_until(lambda: _accepted_from(HTTP_PORT, "127.0.5.1") == 1, 10, "the download under way")
        wait_until(lambda: _accepted_from(HTTP_PORT, "127.0.5.1") == 0, 30, "the download ended", service.proc)
    finally:
        s.close()
    assert answers()


OPEN_LIMIT_MS = 4000


@pytest.fixture
def open_limit(monkeypatch):
    monkeypatch.setenv("CTRLHUB_TEST_HOOKS", "1")
    monkeypatch.setenv("CTRLHUB_TEST_WEB_OPEN_TIMEOUT_MS", str(OPEN_LIMIT_MS))


def test_a_download_keeps_the_opening_time_limit_as_a_whole(open_limit, lan, service, export):
    # A reader at 2 KB/s, well above any pace, would take minutes: the
    # service ends it at the limit, counted from the start of its request
    # (which came half the limit after the accept). (What the sockets hold
    # still reaches the reader after that: the end is seen at the service.)
    s = _download("127.0.5.2", pause=OPEN_LIMIT_MS / 2000.0)
    t0 = time.monotonic()
    stop = threading.Event()
    got = [0]

    def read():
        while not stop.wait(0.1):
            try:
                data = s.recv(200)
            except OSError:
                return
            if not data:
                return
            got[0] += len(data)
    reader = threading.Thread(target=read, daemon=True)
    reader.start()
    try:
        wait_until(lambda: _accepted_from(HTTP_PORT, "127.0.5.2") == 0, 60, "the download ended", service.proc)
        ended = time.monotonic() - t0
    finally:
        stop.set()
        reader.join(5)
        s.close()
    assert ended >= OPEN_LIMIT_MS / 1000.0 - 0.5, ended
    assert 0 < got[0] < export
    assert answers()


def test_downloads_read_just_above_the_body_rate_leave_the_port_to_others(lan, service, export):
    # 64 addresses, each with its four file answers read at 600 B/s (above
    # the 512 B/s a body must keep), all of the port's 256; each made again
    # at once when closed.
    sources = ["127.0.4.%d" % (1 + i) for i in range(64)]
    g = crowd.group("readers", HTTP_PORT, sources, per_source=4, kind="get", path=EXPORT, rate=600,
                    rcvbuf=4096)
    with crowd.Crowd([g]) as attackers:
        mid = _settled(attackers, 6)["readers"]
        for port in (HTTP_PORT, WS_PORT):
            _served_beside(service, port, [HONEST, HONEST6], "256 readers at 600 B/s")
    print("256 readers at 600 B/s: %s, at the end %s" % (mid, attackers.stats["readers"]))
    assert mid["live"] >= 200 and mid["bytes"] > 0, mid
    assert _made_room(service)


# ---- connections that end themselves inside the grace ----
#
# Each attacker connection sends the start of a head and is closed by its
# own client after 1.5 s, within its grace, and made again at once. The
# honest client of one address is served meanwhile: 20 GETs, 10 WebSockets
# on each port, a 300 KB upload to the port under attack and the log
# export read at 50 KB/s.

CHURN_LIFETIME = 1.5
FRESH6 = LAN6 + ":1:0:"     # a new address of the attacker's /64 for each connection
EXPORT_RATE = 50000         # bytes a second the honest client reads of the export


@pytest.fixture
def paced_export(service):
    """The content of a log export of about 300 KB (six seconds at
    EXPORT_RATE), made by the unit."""
    with open(_make_export(service, 300 * 1024), "rb") as f:
        return f.read()


class _PacedExport(threading.Thread):
    """The log export, read at EXPORT_RATE from source through a small
    receive buffer, so that the service sends it at that pace."""

    def __init__(self, source):
        super().__init__(daemon=True)
        self.source = source
        self.outcome = None

    def run(self):
        try:
            s = raw_http.client_socket(HTTP_PORT, 30, self.source)
            try:
                s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 8192)
                s.sendall(raw_http.head("GET", EXPORT))
                got, t0 = bytearray(), time.monotonic()
                while True:
                    data = s.recv(4096)
                    if not data:
                        break
                    got += data
                    ahead = len(got) / EXPORT_RATE - (time.monotonic() - t0)
                    if ahead > 0:
                        time.sleep(ahead)
            finally:
                s.close()
            status, _, _, body = raw_http.parse(bytes(got))
            self.outcome = (status, raw_http.chunks(body)[1] if status == 200 else body)
        except OSError as e:
            self.outcome = ("error", str(e))
        except (ValueError, AssertionError) as e:
            self.outcome = ("cut", "%d bytes: %s" % (len(got), e))


def _honest_share(service, port, source, export_content, what):
    """The honest client of source beside an attack on port: its GETs (of
    20) and WebSockets (of 10 on each port) answered, its upload to port
    and its paced export (from the start, beside the rest) whole. Returns
    the counts."""
    upload, download = _HonestUpload(source, port), _PacedExport(source)
    upload.start()
    download.start()
    try:
        gets = sum(_get_served(source) for _ in range(20))
        ws = {p: _honest_websockets(p, source) for p in (HTTP_PORT, WS_PORT)}
    finally:
        upload.join(60)
        download.join(60)
    status, got = download.outcome
    share = {"gets": gets, "ws": ws, "upload": upload.outcome[0],
             "export": len(got) if status == 200 else (status, got[:80])}
    print("%s, port %d: honest %s %s" % (what, port, source, share))
    assert gets >= 18 and min(ws.values()) >= PER_ADDRESS - 3, (what, share)
    if port == HTTP_PORT:
        status, body = upload.outcome
        assert status == 200 and json.loads(body) == {"code": 0, "message": ""}, (what, upload.outcome)
        with open(service.path("/systemconf/logo/logo.bmp"), "rb") as f:
            assert f.read() == upload.content, what
    else:
        assert upload.outcome[0] == 426, (what, upload.outcome)   # read whole
    assert status == 200 and got == export_content, (what, share)
    return share


# (what, the attacker's addresses, a fresh address each time, the honest host)
CHURNS = [
    ("300 IPv4 addresses", SOURCES4, None, HONEST),
    ("200 addresses of one /64", SOURCES6[:200], None, HONEST6),
    ("a fresh address of one /64 each time", SOURCES6[:200], FRESH6, HONEST6),
]


@pytest.mark.parametrize("port", [HTTP_PORT, WS_PORT])
@pytest.mark.parametrize("attack", CHURNS, ids=[a[0] for a in CHURNS])
def test_connections_that_end_themselves_leave_the_port_to_others(lan, service, paced_export, port, attack):
    what, sources, fresh, honest = attack
    g = crowd.group("churn", port, sources, kind="head", path="/", lifetime=CHURN_LIFETIME, fresh=fresh)
    with crowd.Crowd([g]) as attackers:
        # Three ends of each address, and some more.
        mid = _settled(attackers, 3 * CHURN_LIFETIME + 1)["churn"]
        _honest_share(service, port, honest, paced_export, what)
        assert _all_served_while(attackers)
    print("%s, port %d: attackers %s, at the end %s" % (what, port, mid, attackers.stats["churn"]))
    # (Its connections were closed for newer ones too.)
    assert mid["ended"] > 0 and mid["closed"] > 0, mid
    assert _made_room(service)


@pytest.mark.long_running(60)
def test_two_unused_connections_leave_an_honest_client_its_grace(lan, service, paced_export):
    # Beside trickling bodies, which are judged by their progress, a fresh
    # connection without its grace would go first: two connections opened
    # and dropped unused (a browser's preconnects) put no notice on the
    # honest address.
    with crowd.Crowd([crowd.group("slow", HTTP_PORT, SOURCES4, rate=600)]) as attackers:
        _settled(attackers, 4)
        for _ in range(2):
            raw_http.connect(source=HONEST).close()
        wait_until(lambda: not any(e.remote_addr == HONEST and e.local_port == HTTP_PORT
                                   for e in tcp_table.entries()), 10, "the unused connections ended")
        time.sleep(0.5)   # two sweeps of the guard, which notes ends as it finds them
        _honest_share(service, HTTP_PORT, HONEST, paced_export, "two unused connections dropped")
        assert _all_served_while(attackers)
    assert _made_room(service)


# ---- the asynchronous order queue ----

def _put(body):
    r = Http().put(ORDER_ROUTE, json.dumps(body))
    assert r.status == 200, r
    return r.json()


def test_order_queue_is_bounded_by_count_and_bytes(svc, sim, reports):
    if _put([{"result": 0}]) == {"code": -3}:
        pytest.skip("the test-only PUT row is not in the route table")
    first = _put([{"isAsync": 1, "sleepMs": 2000}])
    second = _put([{"isAsync": 1}])
    assert "orderId" in first["data"][0] and "orderId" in second["data"][0]
    # Full by count: answered at once, nothing queued.
    assert _put([{"isAsync": 1}]) == {"code": FULL, "message": ""}
    # A port route says the same per item and sends nothing.
    mark = sim.client.last_seq()
    r = Http().put("/quelm/v1/interface/com-send",
                   json.dumps([{"isAsync": 1, "comId": pid(OWN_SLOT, 1), "seqId": "q",
                                "dataString": base64.b64encode(b"x").decode()}]))
    assert r.json() == {"data": [{"code": FULL, "seqId": "q"}], "code": FULL, "message": "ok"}
    assert answers()
    got = [json.loads(reports.wait_report(ORDER_REPORT, timeout=30)["data"]) for _ in range(2)]
    assert [g["orderId"] for g in got] == [first["data"][0]["orderId"], second["data"][0]["orderId"]]
    assert [e for e in sim.client.log(code=UART_SEND, since=mark)] == []
    # Full by bytes: one body larger than the byte bound is refused alone.
    assert _put([{"isAsync": 1, "pad": "p" * 5000}]) == {"code": FULL, "message": ""}
    # Room again.
    again = _put([{"isAsync": 1}])
    assert "orderId" in again["data"][0]


# ---- SDK timeouts within one request ----

def test_items_after_a_timeout_fail_at_once(bounds, ports, sim):
    sim.client.set_reply(UART_SEND, no_answer=True)
    mark = ports.mark()
    items = [{"comId": pid(OWN_SLOT, 1 + i % 2), "seqId": str(i),
              "dataString": base64.b64encode(b"x").decode()} for i in range(6)]
    reply = ports.put("com-send", items)
    # Every item is listed with the timeout code; only the first waited.
    assert reply["code"] == -4001
    assert [(e["seqId"], e["code"]) for e in reply["data"]] == [(str(i), -4001) for i in range(6)]
    assert len(sim.client.log(code=UART_SEND, since=mark)) == 1
    assert answers()
    # The next request waits for its own reply again.
    sim.client.clear_replies(UART_SEND)
    reply = ports.put("com-send", items[:2])
    assert reply["code"] == 0


# ---- the matrix route list ----

def _route(n):
    return {"matrixIdInfo": {"inId": 256 + n, "inType": 0, "outId": 260, "outType": 0}, "auxInfo": []}


def test_matrix_route_list_is_bounded(svc):
    http = Http()
    r = http.api("POST", "interface/matrix-create", [_route(i) for i in range(7)])
    # Created up to the bound, then the element that did not fit ends it.
    assert r["code"] == FULL
    assert [x["matrixId"] for x in r["data"]] == [1, 2, 3, 4, 5]
    listed = http.api("GET", "interface/matrix-list")["data"]["list"]
    assert [x["matrixId"] for x in listed] == [1, 2, 3, 4, 5]
    with open(svc.path("/userdata/iot/conf/interface/matrix_file.json")) as f:
        assert len(json.load(f)) == 5
    assert http.api("POST", "interface/matrix-create", [_route(9)])["code"] == FULL
    assert answers()
    assert http.api("DELETE", "interface/matrix-delete", [{"matrixId": 5}])["code"] == 0
    r = http.api("POST", "interface/matrix-create", [_route(9)])
    assert r["code"] == 0 and [x["matrixId"] for x in r["data"]] == [5]


# ---- stalled and broken uploads ----

IMPORT = "/quelm/v1/project-file/import"
UPLOAD = "/quelm/v1/custom/logo"


def _staged(service, name):
    return os.path.join(service.root, "userdata/iot/file", name)


def _upload_ends_failed(reports, s, why):
    """The upload on s ends as failed (progress state 4) and its connection
    is closed."""
    states = []
    deadline = time.monotonic() + BODY_IDLE_MS / 1000.0 + 30
    while not states or states[-1] == 1:
        assert time.monotonic() < deadline, why
        rep = reports.wait_report(0x40830, timeout=BODY_IDLE_MS / 1000.0 + 10)
        states.append(json.loads(rep["data"])["state"])
    assert states[0] == 1 and states[-1] == 4, states
    assert raw_http.closed_by_peer(s, 5)


def _flag_free_again(svc):
    """The staged part is gone and another upload is accepted."""
    wait_until(lambda: not os.path.exists(_staged(svc, "file")), 5, "the staged part removed")
    assert answers()
    body, ctype = raw_http.multipart([("file", "a", b"next")])
    assert raw_http.request("POST", UPLOAD, body, {"Content-Type": ctype})[0] == 200


def test_stalled_upload_is_aborted_and_frees_the_flag(svc, reports):
    body, ctype = raw_http.multipart([("file", "p.iot", os.urandom(300000))])
    s = raw_http.connect()
    try:
        s.sendall(raw_http.head("POST", IMPORT, len(body), {"Content-Type": ctype}))
        s.sendall(body[:150000])
        # The body stops while the connection stays open.
        _upload_ends_failed(reports, s, "the stalled upload was not aborted")
    finally:
        s.close()
    _flag_free_again(svc)


def test_trickling_upload_is_cut_off_and_frees_the_flag(svc, reports):
    # One byte well inside the body pause each time: only the rate floor
    # over the body's last window ends it.
    body, ctype = raw_http.multipart([("file", "p.iot", os.urandom(300000))])
    s = raw_http.connect()
    stop = threading.Event()

    def trickle():
        for i in range(1000, len(body)):
            if stop.wait(BODY_IDLE_MS / 4000.0):
                return
            try:
                s.sendall(body[i:i + 1])
            except OSError:
                return
    t = threading.Thread(target=trickle, daemon=True)
    try:
        s.sendall(raw_http.head("POST", IMPORT, len(body), {"Content-Type": ctype}))
        s.sendall(body[:1000])
        t.start()
        _upload_ends_failed(reports, s, "the trickling upload was not cut off")
    finally:
        stop.set()
        t.join(5)
        s.close()
    _flag_free_again(svc)


def test_upload_without_closing_boundary_leaves_no_part(svc):
    body, ctype = raw_http.multipart([("file", "a", b"cut short"), ("config", None, b"{}")])
    body = body[:body.rindex(b"\r\n--")]
    status = raw_http.request("POST", UPLOAD, body, {"Content-Type": ctype})[0]
    assert status == 400
    assert not os.path.exists(_staged(svc, "file"))
    assert not os.path.exists(_staged(svc, "config"))
    assert answers()
