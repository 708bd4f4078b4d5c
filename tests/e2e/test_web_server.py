"""The web servers as clients see them: status and body rules, body
framing, WebSocket answers, connection limits, size limits and the backup
shield."""
import json
import os
import socket
import time

import pytest
import websocket

from lib import raw_http
from lib.procs import SERVICE_LOG, wait_init_done, wait_until
from lib.ws_client import ReportSocket, connect_from
from test_report_bus import Hook, hooks_on  # noqa: F401

HTTP = "ws://127.0.0.1:18102"
WS = "ws://127.0.0.1:18103"


def test_methods_status_and_bodies(service):
    cases = [
        # method, path, body, expected body (None: any JSON with a code)
        ("GET", "/quelm/v1/no/such/route", b"", {"code": -3}),
        ("POST", "/quelm/v1/no/such/route", b"{}", {"code": -3}),
        ("PUT", "/quelm/v1/no/such/route", b"{}", {"code": -3}),
        ("DELETE", "/quelm/v1/no/such/route", b"{}", {"code": -3}),
        # A query string is part of a POST's path: no route matches.
        ("POST", "/quelm/v1/centralctrl/trigger-create?x=1", b"{}", {"code": -3}),
        ("PATCH", "/quelm/v1/node/clock", b"{}", "error"),
        ("OPTIONS", "/quelm/v1/node/list", b"", "error"),
    ]
    for method, path, body, expect in cases:
        status, _, _, got = raw_http.request(method, path, body)
        assert status == 200, (method, path)
        if isinstance(expect, str):
            assert got == expect.encode(), (method, path, got)
        else:
            assert json.loads(got) == expect, (method, path, got)


def test_websocket_messages_answered_ok_on_both_ports(service):
    for url in (HTTP, WS):
        ws = websocket.create_connection(url, timeout=10)
        try:
            for text in ("hello", "", "x" * 4000):
                ws.send(text)
                op, data = ws.recv_data()
                # Reports may reach 18103 meanwhile; skip binary ones.
                while op == websocket.ABNF.OPCODE_BINARY:
                    op, data = ws.recv_data()
                assert (op, data) == (websocket.ABNF.OPCODE_TEXT, b"ok"), url
        finally:
            ws.close()


def test_ping_gets_exactly_one_pong(service):
    for url in (HTTP, WS):
        ws = websocket.create_connection(url, timeout=5)
        try:
            ws.ping("x")
            pongs = []
            ws.settimeout(1.0)
            try:
                while True:
                    op, data = ws.recv_data(control_frame=True)
                    if op == websocket.ABNF.OPCODE_PONG:
                        pongs.append(data)
            except websocket.WebSocketTimeoutException:
                pass
            assert pongs == [b"pong"], url
        finally:
            ws.close()


def test_an_unsolicited_pong_is_logged(service):
    # The servers send no ping, so a pong comes only as a client's own: it
    # is logged with the client's address and its payload, nothing more.
    for url, payload in ((HTTP, "unasked-18102"), (WS, "unasked-18103")):
        ws = websocket.create_connection(url, timeout=5)
        try:
            ws.pong(payload)
            # answered after the pong was handled, on the one server thread
            ws.send("after")
            op, data = ws.recv_data()
            while op == websocket.ABNF.OPCODE_BINARY:
                op, data = ws.recv_data()
            assert (op, data) == (websocket.ABNF.OPCODE_TEXT, b"ok"), url
        finally:
            ws.close()
        line = ("server recv pong from 127.0.0.1: %s" % payload).encode()
        wait_until(lambda: line in _service_log(service), 10, "the pong's line for %s" % url)


def _service_log(service):
    with open(service.path(SERVICE_LOG), "rb") as f:
        return f.read()


def _closed_with(ws):
    """(code, reason) of the close frame the server sent."""
    ws.settimeout(5)
    while True:
        op, data = ws.recv_data(control_frame=True)
        if op == websocket.ABNF.OPCODE_CLOSE:
            return int.from_bytes(data[:2], "big"), data[2:].decode()


@pytest.mark.parametrize("url", [HTTP, WS])
def test_fifty_first_connection_refused_then_room_again(service, url):
    # Ten from each of five addresses: no address passes its share.
    held = [connect_from("127.0.0.%d" % (1 + i % 5), url) for i in range(50)]
    try:
        extra = connect_from("127.0.0.6", url)
        assert _closed_with(extra) == (1001, "Too many connections")
        extra.close()
        # One leaves; once the sweeper removed it there is room again.
        held.pop().close()

        def accepted():
            ws = websocket.create_connection(url, timeout=5)
            ws.send("again")
            ws.settimeout(2)
            try:
                op, data = ws.recv_data()
                while op == websocket.ABNF.OPCODE_BINARY:
                    op, data = ws.recv_data()
            except Exception:
                ws.close()
                return False
            held.append(ws)
            return data == b"ok"
        wait_until(accepted, 10, "a connection accepted after one closed")
    finally:
        for ws in held:
            ws.close()


PER_ADDRESS = 12  # a quarter of the 50 connections of a port


@pytest.mark.parametrize("url", [HTTP, WS])
def test_one_address_holds_at_most_a_quarter_of_the_connections(hooks_on, service, url):
    held, refused = [], []
    try:
        for _ in range(50):
            try:
                held.append(connect_from("127.0.0.1", url))
            except websocket.WebSocketBadStatusException as e:
                refused.append(e.status_code)
        assert (len(held), refused) == (PER_ADDRESS, [429] * (50 - PER_ADDRESS))
        for ws in held:
            ws.send("x")
            assert _text_answer(ws) == "ok"
        # Another host still gets in, and on 18103 receives reports.
        if url == WS:
            hook = Hook(service.root)
            try:
                with ReportSocket(source="127.0.0.2") as other:
                    hook.report(0x50231, b"to the other host")
                    assert other.wait_report(0x50231)["data"] == b"to the other host"
            finally:
                hook.close()
        else:
            other = connect_from("127.0.0.2", url)
            other.send("y")
            assert _text_answer(other) == "ok"
            other.close()
        # One of the first address's leaves: room for it again.
        held.pop().close()
        wait_until(lambda: _admitted("127.0.0.1", url, held), 10, "the address's connection again")
    finally:
        for ws in held:
            ws.close()


def _text_answer(ws):
    """The next text message; reports (binary) pushed meanwhile are skipped."""
    while True:
        op, data = ws.recv_data()
        if op == websocket.ABNF.OPCODE_TEXT:
            return data.decode()


def _admitted(source, url, held):
    try:
        held.append(connect_from(source, url))
        return True
    except websocket.WebSocketBadStatusException:
        return False


def test_oversize_message_and_body(service):
    ws = websocket.create_connection(HTTP, timeout=10)
    try:
        # Only the head of a 100000-byte text frame and a little of its
        # payload: the server refuses on the head and ends the connection,
        # which a client still writing the rest would see as a broken pipe.
        head = bytes([0x81, 0x80 | 127]) + (100000).to_bytes(8, "big") + bytes(4)
        ws.sock.sendall(head + b"y" * 1000)
        assert _closed_with(ws)[0] == 1009
    finally:
        ws.close()
    # A JSON body above the in-memory limit is refused before it is read.
    s = raw_http.connect()
    try:
        s.sendall(raw_http.head("POST", "/quelm/v1/node/clock", 64 * 1024 * 1024,
                                {"Content-Type": "application/json"}))
        status, reason, _, body = raw_http.parse(raw_http.read_all(s))
    finally:
        s.close()
    assert status == 413 and body == b""
    # The service goes on serving.
    assert raw_http.request("GET", "/quelm/v1/no/such")[0] == 200


def test_requests_split_in_many_reads(service):
    body = b'{"a":1}'
    status, _, _, got = raw_http.request("PUT", "/quelm/v1/no/such/route", body,
                                         headers={"Content-Type": "application/json"},
                                         pieces=[1, 1, 5, 17, 3, 1], pause=0.02)
    assert status == 200 and json.loads(got) == {"code": -3}


# (what, the "Content-Length" and "Transfer-Encoding" header lines, status,
# reason): a body framed by anything but one decimal length is refused; a
# length repeated the same may stand. Field lines RFC 9112 refuses (a blank
# before the colon, a line folded onto the one before) are refused too. The
# reason tells which check refused a line (a folded line begins with a blank
# the colon check would refuse as well).
BAD, BLANK, FOLDED = "Invalid Content-Length", "Blank before a header colon", "Folded header line"
BESIDE, LARGE = "Content-Length beside Transfer-Encoding", "HTTP message body too large"
FRAMING_ROWS = [
    ("letters", ["Content-Length: abc"], 400, BAD),
    ("two values in one", ["Content-Length: 1, 2"], 400, BAD),
    ("hexadecimal", ["Content-Length: 0x10"], 400, BAD),
    ("a sign", ["Content-Length: +5"], 400, BAD),
    ("a blank inside", ["Content-Length: 5 5"], 400, BAD),
    ("empty", ["Content-Length:"], 400, BAD),
    ("empty before a length", ["Content-Length:", "Content-Length: 5"], 400, BAD),
    ("empty after a length", ["Content-Length: 5", "Content-Length:"], 400, BAD),
    ("a blank before the colon", ["Content-Length : 5"], 400, BLANK),
    ("a tab before the colon", ["Content-Length\t: 5"], 400, BLANK),
    ("a folded line", ["Content-Length: 5", "X-Note: one,", " two: three"], 400, FOLDED),
    ("a line folded with a tab", ["X-Note: one,", "\tContent-Length: 5"], 400, FOLDED),
    ("two headers that differ", ["Content-Length: 5", "Content-Length: 7"], 400, BAD),
    ("beside chunked", ["Content-Length: 5", "Transfer-Encoding: chunked"], 400, BESIDE),
    ("beside chunked, other case", ["transfer-encoding: chunked", "content-length: 5"], 400, BESIDE),
    ("one length", ["Content-Length: 5"], 200, None),
    ("the same twice in one", ["Content-Length: 5, 5"], 200, None),
    ("the same in two headers", ["Content-Length: 5", "Content-Length: 5"], 200, None),
    ("past any bound", ["Content-Length: 99999999999999999999999999"], 413, LARGE),
]


@pytest.mark.parametrize("port", [18102, 18103])
@pytest.mark.parametrize("row", FRAMING_ROWS, ids=[r[0] for r in FRAMING_ROWS])
def test_a_body_length_that_is_not_one_number_is_refused(service, port, row):
    what, lines, status, reason = row
    if status == 200 and port == 18103:
        status = 426  # the report server serves no HTTP request, once it is read
    # A body of five bytes, then what a prefix-read length would take as
    # the next request.
    head = "PUT /quelm/v1/no/such/route HTTP/1.1\r\nHost: 127.0.0.1\r\n" + "".join(
        ln + "\r\n" for ln in lines) + "\r\n"
    s = raw_http.connect(port, timeout=10)
    try:
        s.sendall(head.encode() + b'{"a":1}GET / HTTP/1.1\r\n\r\n')
        # read_all returns once the server closed the connection.
        got, got_reason, _, body = raw_http.parse(raw_http.read_all(s))
    finally:
        s.close()
    assert got == status, what
    if reason is not None:
        assert got_reason == reason, what
    if status == 200:
        assert json.loads(body) == {"code": -3}, what
    elif status != 426:
        assert body == b"", what
    assert raw_http.request("GET", "/quelm/v1/no/such")[0] == 200


def write_mode(board_root, mode, real_mode):
    path = os.path.join(board_root, "userdata/iot/device_mode_info.json")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        json.dump({"isEnable": 1, "mode": mode, "n_current_real_mode": real_mode,
                   "masterIp": "192.168.1.10", "backupIp": "192.168.1.11"}, f)


@pytest.fixture
def acting_backup(monkeypatch):
    # Held in-process: a backup settings file would start the backup loop,
    # which takes over when no master answers.
    monkeypatch.setenv("CTRLHUB_TEST_HOOKS", "1")

    def hold(service):
        from lib.cloud_util import CloudHook
        wait_init_done(service)
        assert CloudHook(service.root)("mode 1 1 1 0")["ret"] == 0
    return hold


def test_acting_backup_shields_create_routes(acting_backup, service):
    acting_backup(service)
    for path in ("/quelm/v1/centralctrl/trigger-create", "/quelm/v1/centralctrl/event-create",
                 "/quelm/v1/centralctrl/timeline_create", "/quelm/v1/interface/ir-learn"):
        for method in ("POST", "PUT", "DELETE"):
            status, _, _, body = raw_http.request(method, path, b"{}")
            assert (status, body) == (500, b""), (method, path)
        # GET of the same path is served.
        assert raw_http.request("GET", path)[0] == 200
    status, _, _, body = raw_http.request("GET", "/quelm/v1/centralctrl/trigger-list")
    assert status == 200 and body


def test_unshielded_without_redundancy(service):
    # No mode file: the hold ends at start-up and create routes run.
    wait_init_done(service)
    status, _, _, body = raw_http.request("POST", "/quelm/v1/centralctrl/trigger-create", b"{}")
    assert status == 200 and body


@pytest.fixture
def acting_master(board_root):
    write_mode(board_root, 0, 0)


def test_master_runs_mirrored_unmirrored_and_shielded_routes(acting_master, service):
    # Without a connected peer the master mirrors nothing; every route runs
    # as on a unit without redundancy, the backup's shielded ones too.
    wait_init_done(service)
    cases = [
        ("POST", "/quelm/v1/centralctrl/trigger-create"),  # shielded on a backup, mirrored
        ("PUT", "/quelm/v1/interface/com-config"),  # mirrored
        ("POST", "/quelm/v1/centralctrl/ctl_topological"),  # unmirrored
        ("POST", "/quelm/v1/interface/ir-learn"),  # shielded and unmirrored
    ]
    for method, path in cases:
        status, _, _, body = raw_http.request(method, path, b"{}")
        assert status == 200, (method, path)
        assert "code" in json.loads(body), (method, path, body)



@pytest.fixture
def error_lines_quick(monkeypatch):
    monkeypatch.setenv("CTRLHUB_TEST_HOOKS", "1")
    monkeypatch.setenv("CTRLHUB_TEST_WEB_LOG_ERROR_MS", "3000")


def test_library_error_lines_reach_the_service_log_counted(error_lines_quick, service):
    """The library's error lines are in the service's log (what the log
    export packs), at ERROR, a kind at most once an interval (a minute; 3 s
    here) with the count since the line before; its access lines are not."""
    def bad_request(port):
        with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
            s.sendall(b"NOT HTTP AT ALL\r\n\r\n")
            try:
                while s.recv(4096):
                    pass
            except OSError:
                pass

    kind = b"ERROR [SOCKET] web_log.h"
    text = b"web library [error] Handshake ended with HTTP error: 400"

    def lines():
        return [ln for ln in _service_log(service).splitlines() if text in ln]

    def told(ln):
        rest = ln.split(text, 1)[1]
        return int(rest.split(b"(")[1].split()[0]) if rest else 1

    # A burst on both ports: one kind, whose first line comes at once.
    for port in (18102, 18103, 18102, 18103, 18102, 18103):
        bad_request(port)
    wait_until(lambda: lines(), 10, "the first error line")
    time.sleep(3.5)
    bad_request(18103)
    # the next tells how many there were since the one before
    wait_until(lambda: sum(told(ln) for ln in lines()) == 7, 10, "seven errors told")
    assert told(lines()[-1]) > 1, lines()
    assert all(kind in ln for ln in lines()), lines()
    # Access lines stay on standard output, the error lines left it.
    log = _service_log(service)
    assert b"web library [http]" not in log and b"web library [fail]" not in log
    with open(service.proc.log_path, "rb") as f:
        console = f.read()
    assert b"] [fail] " in console and b"[error] Handshake ended" not in console
