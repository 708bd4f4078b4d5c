"""The simulated device-control process, driven as the service drives it:
raw frames on its unix socket, written here byte by byte."""
import json
import os
import socket
import struct
import subprocess
import time

import pytest

from lib import procs
from lib.sim_client import SimError
from lib.x25 import bit_crc


def hexbytes(text):
    return bytes.fromhex(text.replace(" ", ""))


# The heartbeat with label 7, as the link writes it (n_dst 0).
HEARTBEAT_7 = hexbytes(
    "54 52 45 4C 00 01 00 00 00 00 00 00 00 00 00 00 12 00 E2 23 E5 8F"
    " 07 00 00 00 01 00 00 00 00 00"
    " 01 00 03 00 00 00 00 00")

# Card attributes of slot 100 (data 08 64), label 0x1234, n_dst 0x01000000.
CARD_REQ_1234 = hexbytes(
    "54 52 45 4C 00 01 00 00 00 01 00 00 00 00 00 00 14 00 48 31 F2 F0"
    " 34 12 00 00 01 00 00 00 00 00"
    " 05 00 03 00 00 00 02 00 08 64")

# Announcements: main channel (label 1) and report channel (label 2).
SET_MAIN_1 = hexbytes(
    "54 52 45 4C 00 01 00 00 00 01 00 00 00 00 00 00 12 00 FD 2A EC 51"
    " 01 00 00 00 01 00 00 00 00 00"
    " 03 00 03 00 00 00 00 00")
SET_REPORT_2 = hexbytes(
    "54 52 45 4C 00 01 00 00 00 01 00 00 00 00 00 00 12 00 CB B7 F2 FC"
    " 02 00 00 00 01 00 00 00 00 00"
    " 04 00 03 00 00 00 00 00")

# Serial sends (code 0x30502): label 0x0102 with 6 data bytes, labels 0x0103
# and 0x0104 without data.
UART_0102 = hexbytes(
    "54 52 45 4C 00 01 00 00 00 01 00 00 00 00 00 00 18 00 8F 05 C3 97"
    " 02 01 00 00 01 00 00 00 00 00"
    " 02 05 03 00 00 00 06 00 0A 04 08 01 10 01")
UART_0103 = hexbytes(
    "54 52 45 4C 00 01 00 00 00 01 00 00 00 00 00 00 12 00 31 B2 27 2A"
    " 03 01 00 00 01 00 00 00 00 00"
    " 02 05 03 00 00 00 00 00")
UART_0104 = hexbytes(
    "54 52 45 4C 00 01 00 00 00 01 00 00 00 00 00 00 12 00 A6 48 A7 26"
    " 04 01 00 00 01 00 00 00 00 00"
    " 02 05 03 00 00 00 00 00")


class Peer:
    """One connection to the simulator, standing in for a service channel."""

    def __init__(self, path):
        self.s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.s.settimeout(10)
        self.s.connect(path)
        self.buf = b""

    def send(self, data):
        self.s.sendall(data)

    def recv_frame(self):
        """One whole frame, cut by n_data_len + 40; checks its layout."""
        while True:
            if len(self.buf) >= 40:
                n = struct.unpack_from("<H", self.buf, 38)[0]
                if len(self.buf) >= 40 + n:
                    raw, self.buf = self.buf[:40 + n], self.buf[40 + n:]
                    return decode(raw)
            chunk = self.s.recv(65536)
            assert chunk, "simulator closed the connection"
            self.buf += chunk

    def recv_raw(self):
        return self.s.recv(65536)

    def close(self):
        self.s.close()


def decode(raw):
    assert raw[:4] == b"TREL"
    frame_len, body_crc, head_crc = struct.unpack_from("<HHH", raw, 16)
    assert frame_len == len(raw) - 22
    assert body_crc == bit_crc(raw[22:])
    assert head_crc == bit_crc(raw[:20])
    seq, pnum = struct.unpack_from("<IH", raw, 22)
    code, err, n = struct.unpack_from("<IhH", raw, 32)
    return {"label": seq & 0xFFFF, "packet_num": pnum, "code": code, "err": err,
            "data": raw[40:40 + n], "raw": raw}


def connect(sim, count):
    """count peers, accepted in this order (connection ids follow)."""
    peers = []
    for i in range(count):
        peers.append(Peer(sim.sock_path))
        procs.wait_until(lambda: len(sim.client.status()["conns"]) > i, 10, "accept")
    return peers


def conn_info(sim, cid):
    return sim.client.status()["conns"][cid]


def test_worked_heartbeat_is_read_logged_and_answered_in_kind(sim):
    (p,) = connect(sim, 1)
    sim.client.heartbeat_answer(True)
    p.send(HEARTBEAT_7)
    (e,) = sim.client.wait_for(code=0x30001)
    assert (e["conn"], e["label"], e["err"], e["data"], e["len"], e["problems"]) == \
        (0, 7, 0, "", 40, [])
    # The answer is the same frame: code 0x30001, label 7, no data, n_dst 0.
    assert p.recv_frame()["raw"] == HEARTBEAT_7


def test_heartbeats_are_not_answered_unless_asked(sim):
    (p,) = connect(sim, 1)
    sim.client.set_reply(0x30502, data=b"\x01")
    p.send(HEARTBEAT_7 + UART_0103)
    sim.client.wait_for(code=0x30502)
    # The first frame back is the reply, not a heartbeat.
    r = p.recv_frame()
    assert (r["code"], r["label"]) == (0x30502, 0x0103)


def test_request_is_answered_with_its_label_and_logged(sim):
    (p,) = connect(sim, 1)
    sim.client.set_reply(0x30005, data=b"\x0a\x0b\x0c", err=-2)
    p.send(CARD_REQ_1234)
    r = p.recv_frame()
    assert (r["code"], r["label"], r["err"], r["data"], r["packet_num"]) == \
        (0x30005, 0x1234, -2, b"\x0a\x0b\x0c", 1)
    # n_err_code travels as a signed 16-bit field.
    assert r["raw"][36:38] == b"\xfe\xff"
    (e,) = sim.client.log(code=0x30005)
    assert (e["conn"], e["role"], e["label"], e["data"], e["problems"]) == \
        (0, "event", 0x1234, "0864", [])


def test_default_reply_without_schema_is_empty(sim):
    if sim.client.status()["proto"]:
        pytest.skip("message classes present; the demo answers apply")
    (p,) = connect(sim, 1)
    p.send(CARD_REQ_1234)
    r = p.recv_frame()
    assert (r["label"], r["err"], r["data"]) == (0x1234, 0, b"")


def test_announcements_name_the_channels_and_reports_go_to_the_report_channel(sim):
    main, report, event = connect(sim, 3)
    main.send(SET_MAIN_1)
    report.send(SET_REPORT_2)
    # Both announcements (each connection is read on its own thread).
    sim.client.wait_for(code=0x30003)
    sim.client.wait_for(code=0x30004)
    roles = [c["role"] for c in sim.client.status()["conns"]]
    assert roles == ["main", "report", "event"]
    # Announcements are not answered.
    assert conn_info(sim, 0)["writes"] == 0 and conn_info(sim, 1)["writes"] == 0

    sim.client.heartbeat_answer(True)
    sim.client.push_report(0x3A300, data=b"\x0a\x04\x08\x01\x10\x01")
    r = report.recv_frame()
    assert (r["code"], r["err"], r["data"]) == (0x3A300, 0, b"\x0a\x04\x08\x01\x10\x01")
    # The other channels' next frames are their own answers: no report
    # reached them.
    main.send(HEARTBEAT_7)
    assert main.recv_frame()["code"] == 0x30001
    event.send(UART_0103)
    assert (event.recv_frame()["label"]) == 0x0103
    assert conn_info(sim, 0)["writes"] == 1 and conn_info(sim, 2)["writes"] == 1


def test_report_without_report_channel_is_refused(sim):
    connect(sim, 1)
    with pytest.raises(SimError, match="no report channel"):
        sim.client.push_report(0x3A300, data=b"")


def test_frames_split_and_joined_on_the_way_in(sim):
    (p,) = connect(sim, 1)
    # Two whole frames and the first 10 bytes of a third in one write, then
    # the rest of the third in parts.
    first = UART_0102 + UART_0103 + UART_0104[:10]
    p.send(first)
    sim.client.wait_for(code=0x30502, count=2)
    p.send(UART_0104[10:13])
    p.send(UART_0104[13:])
    labels = [p.recv_frame()["label"] for _ in range(3)]
    assert labels == [0x0102, 0x0103, 0x0104]
    entries = sim.client.log(code=0x30502)
    assert [e["data"] for e in entries] == ["0a0408011001", "", ""]
    assert all(e["problems"] == [] for e in entries)


def test_frames_split_and_joined_on_the_way_out(sim):
    main, report = connect(sim, 2)
    report.send(SET_REPORT_2)
    sim.client.wait_for(code=0x30004)

    sim.client.split_next([5, 20], pause_ms=20)
    sim.client.push_report(0x3A302, data=b"\x01\x02\x03")
    r = report.recv_frame()
    assert (r["code"], r["data"]) == (0x3A302, b"\x01\x02\x03")
    assert conn_info(sim, 1)["writes"] == 3  # 5 bytes, 20 bytes, the rest

    sim.client.join_next(2)
    sim.client.push_report(0x3A303, data=b"\xaa")
    sim.client.push_report(0x3A304, data=b"\xbb\xcc")
    got = [report.recv_frame() for _ in range(2)]
    assert [(g["code"], g["data"]) for g in got] == [(0x3A303, b"\xaa"), (0x3A304, b"\xbb\xcc")]
    assert conn_info(sim, 1)["writes"] == 4  # both in one write
    # Labels of the simulator's own reports count up.
    assert got[1]["label"] == (got[0]["label"] + 1) & 0xFFFF


def test_reply_variants(sim):
    (p,) = connect(sim, 1)
    c = sim.client
    # No answer to the first request: the next request's reply comes first.
    c.set_reply(0x30502, no_answer=True, once=True)
    p.send(UART_0102)
    p.send(UART_0103)
    assert p.recv_frame()["label"] == 0x0103
    # A stale answer (the label of the request before), then the real one.
    c.set_reply(0x30502, label="previous", data=b"\x01", once=True,
                then={"data": b"\x02", "err": -7})
    p.send(UART_0104)
    a, b = p.recv_frame(), p.recv_frame()
    assert (a["label"], a["data"], a["err"]) == (0x0103, b"\x01", 0)
    assert (b["label"], b["data"], b["err"]) == (0x0104, b"\x02", -7)
    # A chosen label, after a delay.
    c.set_reply(0x30502, label=0xBEEF, delay_ms=50, once=True)
    p.send(UART_0102)
    assert p.recv_frame()["label"] == 0xBEEF
    # Once-rules are used up; the standing reply is back to the default.
    p.send(UART_0103)
    r = p.recv_frame()
    assert (r["label"], r["err"]) == (0x0103, 0)


def test_malformed_frame_is_logged_loudly_and_still_framed(sim):
    (p,) = connect(sim, 1)
    bad = bytearray(UART_0103)
    bad[0:4] = b"XREL"
    bad[18] ^= 0xFF  # body checksum
    p.send(bytes(bad))
    (e,) = sim.client.wait_for(code=0x30502)
    assert any("bad magic" in x for x in e["problems"])
    assert any("body crc" in x for x in e["problems"])
    # Framing goes by n_data_len alone, so the stream stays in step.
    assert p.recv_frame()["label"] == 0x0103
    p.send(UART_0104)
    assert p.recv_frame()["label"] == 0x0104
    with open(sim.log_path) as f:
        assert "MALFORMED" in f.read()


def test_close_by_role_and_reconnect(sim):
    main, report, event = connect(sim, 3)
    main.send(SET_MAIN_1)
    report.send(SET_REPORT_2)
    sim.client.wait_for(code=0x30003)
    sim.client.wait_for(code=0x30004)
    sim.client.close_channel("report")
    assert report.recv_raw() == b""
    assert [c["open"] for c in sim.client.status()["conns"]] == [True, False, True]
    # A reconnected channel is taken again and its announcement counts.
    again = Peer(sim.sock_path)
    procs.wait_until(lambda: len(sim.client.status()["conns"]) == 4, 10, "accept")
    again.send(SET_REPORT_2)
    sim.client.wait_for(code=0x30004, count=2)
    sim.client.push_report(0x3A302, data=b"\x05")
    assert again.recv_frame()["data"] == b"\x05"
    sim.client.close_channel("event", 0)
    assert event.recv_raw() == b""


def test_too_long_socket_path_is_refused(tmp_path):
    root = "/tmp/" + "x" * 100
    r = subprocess.run([procs.PYTHON, procs.SIM, "--root", root], capture_output=True,
                       text=True, timeout=30)
    assert r.returncode == 2
    assert "at most 107" in r.stderr
    assert not os.path.exists(root)


@pytest.fixture
def with_schema(sim):
    st = sim.client.status()
    if not st["proto"]:
        pytest.skip("generated message classes not built")
    return sim


def test_demo_card_attributes_answer_one_main_board(with_schema):
    sim = with_schema
    (p,) = connect(sim, 1)
    p.send(CARD_REQ_1234)
    r = p.recv_frame()
    msg = sim.client.decode("ApiCardGetAttribPb", r["data"])
    assert len(msg["arr"]) == 1
    card = msg["arr"][0]
    assert (card["slot"], card["modelid"], card["status"]) == (100, 29214, "ONLINE")
    assert card["sn"] and card["mac"]
    # Any other slot holds no card.
    other = bytearray(CARD_REQ_1234)
    other[41] = 3  # slot 3
    # Fix the checksums for the changed byte with the test's own CRC.
    struct.pack_into("<H", other, 18, bit_crc(bytes(other[22:])))
    struct.pack_into("<H", other, 20, bit_crc(bytes(other[:20])))
    p.send(bytes(other))
    assert sim.client.decode("ApiCardGetAttribPb", p.recv_frame()["data"]) == {}


def test_logged_requests_decode_by_message_name(with_schema):
    sim = with_schema
    (p,) = connect(sim, 1)
    p.send(UART_0102)
    (e,) = sim.client.wait_for(code=0x30502, decode=True)
    assert e["msg_name"] == "ApiUartDataPb"
    assert "interface" in e["msg"]
    assert sim.client.encode("ApiInterfaceIndexPb", {"slot": 3, "connector": 2}) == \
        b"\x08\x03\x10\x02"


def frame(code, data=b"", label=0, dst=0x01000000):
    """A one-block frame laid out field by field, with the test's own CRC."""
    body = struct.pack("<IHHBB", label, 1, 0, 0, 0) + struct.pack("<IhH", code, 0, len(data)) + data
    head = b"TREL" + struct.pack("<BBIIHHH", 0, 1, dst, 0, 0, len(body), bit_crc(body))
    return head + struct.pack("<H", bit_crc(head)) + body


# Demo answers: request code, request data, reply message, what must hold.
DEMO = [
    (0x30008, "0a060a0208641200", "GetDeviceNetInfo",
     lambda m: m["arr"][0]["netinfo"]["ipaddr"] == "192.168.0.10" and m["arr"][0]["netinfo"]["mac"]),
    (0x30013, "0a020864", "ApiDeviceLinkInfoPb", lambda m: m["arr"]["state"] is True),
    (0x30010, "", "ApiDeviceGetTimePb", lambda m: m["SYS_time"]["year"] >= 2024),
    (0x30018, "0864", "ApiCardGetTemperaturePb",
     lambda m: [t["temperature"] for t in m["arr"]] == [45]),
    (0x30016, "0864", "ApiDeviceGetFancardInfoPb",
     lambda m: [f["fan_speed"] for f in m["arr"]] == [2400]),
]


@pytest.mark.parametrize("code,req,message,check", DEMO, ids=[hex(d[0]) for d in DEMO])
def test_demo_answers(with_schema, code, req, message, check):
    sim = with_schema
    (p,) = connect(sim, 1)
    p.send(frame(code, bytes.fromhex(req), label=0x4321))
    r = p.recv_frame()
    assert (r["code"], r["label"], r["err"]) == (code, 0x4321, 0)
    assert check(sim.client.decode(message, r["data"]))


def test_demo_board_remembers_set_time(with_schema):
    sim = with_schema
    (p,) = connect(sim, 1)
    # 2023-11-15 06:13:20 in zone 8, "Asia/Shanghai", mode SYNC_RTC.
    set_time = hexbytes("08 01 1a 0d 08 e7 0f 10 0b 18 0f 20 06 28 0d 30 14 20 08 32 0d") + \
        b"Asia/Shanghai"
    p.send(frame(0x3000F, set_time, label=1))
    assert p.recv_frame()["data"] == b""
    p.send(frame(0x30010, label=2))
    t = sim.client.decode("ApiDeviceGetTimePb", p.recv_frame()["data"])
    assert (t["SYS_time"]["year"], t["SYS_time"]["month"], t["SYS_time"]["day"]) == (2023, 11, 15)
    assert t["timezone"] == 8


def test_report_frame_decoder_of_the_harness():
    from lib.ws_client import parse_report_frame
    prefix = b'{"source":"iot-ardentix","Seq":0,"sn":"' + b"S" * 19 + b'"}'
    assert len(prefix) == 60
    data = bytes(range(10))
    body = struct.pack("<IHHBB", 9, 1, 0, 0, 0)
    body += struct.pack("<IhH", 0x00102101, 0, 60) + prefix
    body += struct.pack("<IhH", 0xF0604, 0, 10) + data
    head = b"TREL" + struct.pack("<BBIIHHH", 0, 1, 0, 0, 0, len(body), bit_crc(body))
    raw = head + struct.pack("<H", bit_crc(head)) + body
    assert len(raw) == 118 and raw[16:18] == b"\x60\x00"  # n_frame_len 96
    r = parse_report_frame(raw)
    assert r["problems"] == []
    assert (r["label"], r["code"], r["data"], r["prefix"]["sn"]) == (9, 0xF0604, data, "S" * 19)
    broken = bytearray(raw)
    broken[108] ^= 1
    assert "body crc mismatch" in parse_report_frame(bytes(broken))["problems"]


def test_service_channels_reach_the_simulator(service, sim):
    # Once HTTP answers the link is up: five connections, two announced.
    sim.client.wait_link()
    assert sim.client.open_roles() == ["event", "event", "event", "main", "report"]
    # Both announcements came without data.
    for code in (0x30003, 0x30004):
        assert [e["data"] for e in sim.client.log(code=code)] == [""]


def test_error_codes_outside_the_16_bit_field_are_refused(sim):
    with pytest.raises(SimError, match="16-bit"):
        sim.client.set_reply(0x30502, err=-40000)
    with pytest.raises(SimError, match="16-bit"):
        sim.client.set_reply(0x30502, then={"err": 40000})


# ---- emulated devices ----

UART_SEND = 0x30502
NET_CONNECT = 0x30510
NET_CTRL = 0x30511
REPORT_UART_DATA = 0x3A300
REPORT_DEVICE_ORDER_DATA = 0x3A306


def b64(b):
    import base64
    return base64.b64encode(b).decode()


def unb64(s):
    import base64
    return base64.b64decode(s or "")


@pytest.fixture
def device_link(with_schema):
    """A main and a report channel, as the service opens them."""
    sim = with_schema
    main, rep = connect(sim, 2)
    main.send(SET_MAIN_1)
    rep.send(SET_REPORT_2)
    sim.client.wait_for(code=0x30004)
    yield sim, main, rep
    main.close()
    rep.close()


def uart_request(sim, main, port, data, label):
    msg = sim.client.encode("ApiUartDataPb", {"interface": {"slot": port[0], "connector": port[1]},
                                              "data": b64(data)})
    main.send(frame(UART_SEND, msg, label=label))
    r = main.recv_frame()
    assert (r["code"], r["label"], r["err"]) == (UART_SEND, label, 0)


def uart_report(sim, rep):
    r = rep.recv_frame()
    assert r["code"] == REPORT_UART_DATA
    m = sim.client.decode("ApiUartDataPb", r["data"])
    itf = m.get("interface", {})
    return (itf.get("slot", 0), itf.get("connector", 0)), unb64(m.get("data"))


def test_device_rules_by_port_match_exact_or_by_prefix_and_change_at_any_time(device_link):
    sim, main, rep = device_link
    port = (3, 1)
    sim.client.device(port=port, rules=[{"request": b"\x01\x02", "reply": b"\xaa"},
                                        {"prefix": b"\x09", "reply": b"\xbb"},
                                        {"request": b"\x77", "none": True}])
    uart_request(sim, main, port, b"\x01\x02", 1)
    assert uart_report(sim, rep) == (port, b"\xaa")
    uart_request(sim, main, port, b"\x09\x55\x66", 2)
    assert uart_report(sim, rep) == (port, b"\xbb")
    # No rule for it, or a rule of no answer: the request alone is answered.
    uart_request(sim, main, port, b"\x77", 3)
    uart_request(sim, main, port, b"\x01\x02\x03", 4)
    uart_request(sim, main, (3, 2), b"\x01\x02", 5)
    # Changed between two requests.
    sim.client.device(port=port, rules=[{"request": "0102", "reply": "cc"}])
    uart_request(sim, main, port, b"\x01\x02", 6)
    assert uart_report(sim, rep) == (port, b"\xcc")
    assert sim.client.device(port=port)["requests"] == 5


def test_device_replies_split_joined_and_delayed(device_link):
    sim, main, rep = device_link
    port = (4, 0)
    sim.client.device(port=port, rules=[{"request": "01", "parts": ["a1a2", "a3"]},
                                        {"request": "02", "reply": "b1", "join": True},
                                        {"request": "03", "reply": "c1", "delay_ms": 300},
                                        {"request": "04", "reply": "d1", "once": True}])
    uart_request(sim, main, port, b"\x01", 1)
    assert [uart_report(sim, rep)[1] for _ in range(2)] == [b"\xa1\xa2", b"\xa3"]
    uart_request(sim, main, port, b"\x02", 2)
    t0 = time.monotonic()
    uart_request(sim, main, port, b"\x03", 3)
    assert uart_report(sim, rep)[1] == b"\xb1\xc1"
    assert time.monotonic() - t0 >= 0.3
    uart_request(sim, main, port, b"\x04", 4)
    assert uart_report(sim, rep)[1] == b"\xd1"
    uart_request(sim, main, port, b"\x04", 5)  # used up: no report
    uart_request(sim, main, port, b"\x01", 6)
    assert uart_report(sim, rep)[1] == b"\xa1\xa2"
    # Log entries carry a monotonic time too.
    assert all("mono" in e for e in sim.client.log(code=UART_SEND))


def test_device_by_bound_address_learns_the_engine_id_and_models_answer(device_link):
    sim, main, rep = device_link
    connect_msg = sim.client.encode("ApiDeviceConnectInfoPb", {
        "interface": {"slot": 100, "connector": 0}, "deviceId": 77, "ipAddr": "10.0.0.9",
        "portNum": 5000, "enable": True})
    main.send(frame(NET_CONNECT, connect_msg, label=1))
    assert main.recv_frame()["code"] == NET_CONNECT
    out = sim.client.device(address=("10.0.0.9", 5000), rules=[{"prefix": "cc55", "reply": "cc55aa"}])
    assert out["device_id"] == 77
    ctrl = sim.client.encode("ApiDeviceCtrlPb", {"deviceId": 77, "data": b64(b"\xcc\x55\x01")})
    main.send(frame(NET_CTRL, ctrl, label=2))
    assert main.recv_frame()["err"] == 0
    r = rep.recv_frame()
    assert r["code"] == REPORT_DEVICE_ORDER_DATA
    m = sim.client.decode("ApiDeviceCtrlPb", r["data"])
    assert (m["deviceId"], unb64(m["data"]), m["online_state"]) == (77, b"\xcc\x55\xaa", True)
    # A stateful model behind a port: the environmental sensor's registers.
    sim.client.device(port=(2, 5), model="environmental_sensor", state={"registers": list(range(1, 12))})
    uart_request(sim, main, (2, 5), bytes.fromhex("01 03 00 00 00 0B 04 0D"), 3)
    _, reply = uart_report(sim, rep)
    assert reply[:3] == b"\x01\x03\x16" and len(reply) == 27
    assert [int.from_bytes(reply[3 + 2 * i:5 + 2 * i], "big") for i in range(11)] == list(range(1, 12))
    with pytest.raises(SimError, match="unknown device model"):
        sim.client.device(port=(2, 6), model="no-such-kind")


def splicer_request(sim, main, rep, port, obj, label):
    """One request to the emulated splicer; its reply text, parsed."""
    uart_request(sim, main, port, json.dumps([obj], separators=(",", ":")).encode(), label)
    return json.loads(uart_report(sim, rep)[1].decode())


def test_splicer_model_answers_from_its_state_and_runs_scripts(device_link):
    sim, main, rep = device_link
    port = (3, 4)
    sim.client.device(port=port, model="video_splicer", state={
        "screens": [{"screenId": 3, "brightness": 40}],
        "layers": [{"screenId": 258, "layerId": 5, "source": {"sourceType": 2, "cropId": 9}}],
        "presets": [{"presetId": 1}]})
    assert splicer_request(sim, main, rep, port, {"cmd": "W0605", "deviceId": 1}, 1) == [{"ack": "Ok", "cmd": "W0605"}]
    (s,) = splicer_request(sim, main, rep, port, {"cmd": "R0401", "param0": 0, "param1": 3}, 2)
    assert (s["ack"], s["cmd"], s["brightness"], s["Ftb"], s["screenHDR"]) == ("Ok", "R0401", 40, {"enable": 1},
                                                                              {"hdrEn": 0})
    (l,) = splicer_request(sim, main, rep, port, {"cmd": "R0501", "param0": 0, "param1": 258, "param2": 5,
                                                  "param3": 1}, 3)
    assert l["source"]["sourceType"] == 2 and l["source"]["cropId"] == 9 and l["source"]["templateId"] == 0
    (p,) = splicer_request(sim, main, rep, port, {"cmd": "R0600", "param0": 1, "param1": 2}, 4)
    assert (p["deviceId"], p["screenId"], p["presets"]) == (1, 2, [{"presetId": 1}])

    # Scripts: a whole reply text, a delay with a late duplicate, silence.
    sim.client.device(port=port, state={"scripts": {"W0605": {"reply_text": "not json"},
                                                    "W0602": {"delay_ms": 200, "again_ms": 300},
                                                    "W0603": {"none": True}}})
    uart_request(sim, main, port, b'[{"cmd":"W0605"}]', 5)
    assert uart_report(sim, rep)[1] == b"not json"
    t0 = time.monotonic()
    uart_request(sim, main, port, b'[{"cmd":"W0602"}]', 6)
    assert uart_report(sim, rep)[1] == b'[{"ack":"Ok","cmd":"W0602"}]'
    assert time.monotonic() - t0 >= 0.2
    assert uart_report(sim, rep)[1] == b'[{"ack":"Ok","cmd":"W0602"}]'
    assert time.monotonic() - t0 >= 0.5
    uart_request(sim, main, port, b'[{"cmd":"W0603"}]', 7)
    sim.client.device(port=port, state={"scripts": {"W0605": None}})
    uart_request(sim, main, port, b'[{"cmd":"W0605"}]', 8)
    # The silent W0603 sent nothing: the next report is W0605's.
    assert uart_report(sim, rep)[1] == b'[{"ack":"Ok","cmd":"W0605"}]'


def test_splicer_model_applies_screen_writes(device_link):
    sim, main, rep = device_link
    port = (3, 5)
    sim.client.device(port=port, model="video_splicer")

    def screen(label):
        (s,) = splicer_request(sim, main, rep, port, {"cmd": "R0401", "param0": 0, "param1": 3}, label)
        return s

    splicer_request(sim, main, rep, port, {"cmd": "W040A", "deviceId": 0, "screenId": 3, "enable": 1}, 1)
    assert screen(2)["Freeze"] == {"enable": 1}
    splicer_request(sim, main, rep, port, {"cmd": "W0409", "deviceId": 0, "screenId": 3, "type": 0}, 3)
    assert screen(4)["Ftb"] == {"enable": 0}
    splicer_request(sim, main, rep, port, {"cmd": "W040C", "screenId": 3, "deviceId": 0, "type": 1, "isJudge": 0,
                                           "enable": 1}, 5)
    s = screen(6)
    assert (s["OsdImage"], s["Osd"]) == ({"enable": 1}, {"enable": 0})
    splicer_request(sim, main, rep, port, {"cmd": "W040C", "screenId": 3, "deviceId": 0, "type": 0, "isJudge": 0,
                                           "enable": 1, "words": {"chars": "x"}}, 7)
    splicer_request(sim, main, rep, port, {"cmd": "W040C", "screenId": 3, "deviceId": 0, "type": 1, "isJudge": 0,
                                           "enable": 0}, 8)
    s = screen(9)
    assert (s["OsdImage"], s["Osd"]) == ({"enable": 0}, {"enable": 1})
    splicer_request(sim, main, rep, port, {"cmd": "W0506", "deviceId": 0, "screenId": 3, "layerId": 4,
                                           "sourceType": 1, "inputId": 7}, 10)
    (l,) = splicer_request(sim, main, rep, port, {"cmd": "R0501", "param0": 0, "param1": 3, "param2": 4,
                                                  "param3": 0}, 11)
    assert (l["source"]["sourceType"], l["source"]["inputId"]) == (1, 7)
