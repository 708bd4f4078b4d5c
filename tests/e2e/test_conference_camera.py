"""Conference cameras end to end: one on the network and one on a COM port,
bound and commanded through the HTTP API; the simulator logs their frames
and answers with the VISCA acknowledge and completion messages."""
import base64
import json

from test_driver_devices import bind, emulation, http  # noqa: F401 (fixtures)
from test_external_devices import at_least, collect, seq_ids

NET_CTRL = 0x30511
UART_SEND = 0x30502
CMD_RESULT = 0xf0604
CAMERA_NET = 0xF00505
CAMERA_COM = 0xF00508
COM_PORT = (3, 3)
NET_ADDR = ("127.0.0.1", 9420)
ANSWERS = [{"parts": ["9041FF", "9051FF"]}]


def command(http, vi, cmd_id, params, sync=0, seq="s", timeout=3000):
    return http.api("POST", "centralctrl/ctl_topological", [{
        "deviceId": vi, "seqId": seq, "sync": sync, "timeout": timeout,
        "cmdInfo": {"cmdType": 0, "cmdId": cmd_id, "reqParaList": params}}])


def frames(sim, code, since):
    return [base64.b64decode(e["msg"]["data"]).hex(" ").upper()
            for e in sim.client.log(code=code, since=since, decode=True)]


def test_cameras_report_each_command_at_once(http, reports, emulation):
    sim = emulation
    sim.client.device(address=NET_ADDR, rules=ANSWERS)
    sim.client.device(port=COM_PORT, rules=ANSWERS)
    net = {"type": 3, "usr": "", "password": "", "cascadeId": "0", "ip": NET_ADDR[0], "port": NET_ADDR[1]}
    com = {"type": 0, "usr": "", "password": "", "cascadeId": "0",
           "InterfaceId": (COM_PORT[0] << 8) | COM_PORT[1]}
    assert bind(http, "cam1", CAMERA_NET, net)["code"] == 0
    assert bind(http, "cam2", CAMERA_COM, com)["code"] == 0

    # Zoom direct 1234 to camera 1, asynchronously.
    params = [{"val": 3}, {"val": 1234}, {"val": 1}]
    since = sim.client.last_seq()
    out = command(http, "cam1", 2, params, seq="zoom")
    assert out["code"] == 0
    order_id = out["data"][0]["orderId"]
    sim.client.wait_for(code=NET_CTRL, since=since)
    assert frames(sim, NET_CTRL, since) == ["81 01 04 47 01 02 03 04 FF"]
    got = collect(reports, CMD_RESULT, 2, until=at_least(1))
    assert len(got) == 1
    assert list(got[0]) == ["orderId", "code", "cmdResult", "deviceId", "seqId", "cmdInfo"]
    assert got[0]["orderId"] == order_id and got[0]["code"] == 0 and got[0]["cmdResult"] == 0
    assert got[0]["cmdInfo"] == {"cmdType": 0, "cmdId": 2, "reqParaList": params}

    # The COM camera silent, synchronously: answered at once, reported too.
    sim.client.device(port=COM_PORT, rules=[{"none": True}])
    since = sim.client.last_seq()
    out = command(http, "cam2", 1, [{"val": 1}, {"val": 2}], sync=1, seq="power", timeout=30000)
    (item,) = out["data"]
    assert item["cmdResult"] == 0
    assert item["cmdInfo"]["respParaList"] == [{"valType": 5, "val": 0, "valDesc": "success"}]
    sim.client.wait_for(code=UART_SEND, since=since)
    assert frames(sim, UART_SEND, since) == ["82 01 04 00 02 FF"]
    got = collect(reports, CMD_RESULT, 2, until=at_least(1))
    assert [g["seqId"] for g in got] == ["power"]

    # Both cameras acknowledge and complete: no further report.
    sim.client.device(port=COM_PORT, rules=ANSWERS)
    for vi in ("cam1", "cam2"):
        assert command(http, vi, 27, [{"val": 1}], seq="reset-" + vi)["code"] == 0
    got = collect(reports, CMD_RESULT, 2.5, until=seq_ids("reset-cam1", "reset-cam2"))
    assert sorted(g["seqId"] for g in got) == ["reset-cam1", "reset-cam2"]
