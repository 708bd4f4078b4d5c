"""PC power control end to end: Wake-on-LAN and "pcoff" through the
simulated device-control process, the command result reports, the hold of
an acting backup, and a MAC from the monitor orders in the monitor data and
the stored device list."""
import base64
import json
import os

import pytest

from lib.http_client import Http
from test_driver_devices import bind, command, emulation, http  # noqa: F401
from test_external_devices import at_least, collect

NET_SEND = 0x3050B
CMD_RESULT = 0xf0604
MONITOR_DATA = 0xf0606
PC = 0xF004ED
DEVICE_FILE = "/userdata/iot/conf/device/order_device_list.json"
KEYS = ["orderId", "code", "deviceId", "cmdResult", "seqId", "cmdInfo"]


def net_sends(sim, since, count=1):
    """The raw network sends since then, once count of them have come."""
    if count:
        sim.client.wait_for(code=NET_SEND, since=since, count=count)
    return [e["msg"] for e in sim.client.log(since=since, code=NET_SEND, decode=True)]


def test_wake_and_switch_off_a_pc(http, reports, emulation, service):  # noqa: F811
    sim = emulation
    info = {"type": 3, "usr": "", "password": "", "cascadeId": "0", "ip": "127.0.0.1", "port": 9000}
    assert bind(http, "pc1", PC, info)["code"] == 0

    for seq, mac in (("wake", "00:11:22:33:44:55"), ("wake-dash", "00-11-22-33-44-55")):
        since = sim.client.last_seq()
        assert command(http, "pc1", 0, [{"val": 1}, {"val": mac}], seq=seq)["code"] == 0
        (m,) = net_sends(sim, since)
        assert m["interface"]["slot"] == 100 and m["interface"].get("connector", 0) == 0
        assert m.get("mode", "NET_MODE_UDP") in ("NET_MODE_UDP", 0)
        assert m["ipAddr"] == "255.255.255.255" and m["portNum"] == 9
        data = base64.b64decode(m["data"])
        assert data == b"\xff" * 6 + bytes.fromhex("001122334455") * 16
        (rep,) = collect(reports, CMD_RESULT, 1.0, until=at_least(1))
        assert list(rep) == KEYS and rep["seqId"] == seq and rep["cmdResult"] == 0
        assert rep["cmdInfo"]["respParaList"] == [{"valType": 0, "val": 0, "valDesc": "success"}]

    since = sim.client.last_seq()
    out = command(http, "pc1", 0, [{"val": 0}, {"val": ""}], sync=1, seq="off")
    assert out["code"] == 0
    (item,) = out["data"]
    assert item["cmdResult"] == 0
    assert item["cmdInfo"]["respParaList"] == [{"valType": 5, "val": 0, "valDesc": "success"}]
    (m,) = net_sends(sim, since)
    assert m["mode"] in ("NET_MODE_TCP", 1) and m["ipAddr"] == "127.0.0.1" and m["portNum"] == 9000
    assert base64.b64decode(m["data"]) == b"pcoff"
    assert [r["seqId"] for r in collect(reports, CMD_RESULT, 1.0, until=at_least(1))] == ["off"]

    # A MAC from the monitor orders: in the next (full) monitor items and in
    # the stored device list once the route has answered.
    orders = {"md5": "pc-md5-1", "data": [{"deviceId": "pc1", "cmdInfo": {
        "cmdType": 0, "cmdId": 0, "reqParaList": [{"val": 0}, {"val": "AA-BB-CC-DD-EE-FF"}]}}]}
    assert http.api("POST", "centralctrl/topological_monitor", orders)["code"] == 0
    with open(service.path(DEVICE_FILE)) as f:
        assert [d["mac"] for d in json.load(f) if d["device_vi_id"] == "pc1"] == ["AA-BB-CC-DD-EE-FF"]
    def with_mac(rep):
        return rep and rep[0]["cmdInfo"]["respParaList"][1]["val"] == "AA-BB-CC-DD-EE-FF"
    got = collect(reports, MONITOR_DATA, 0, until=lambda got: any(with_mac(rep) for rep in got))
    rep = [rep for rep in got if with_mac(rep)][0]
    # The service's own echo to 127.0.0.1 is answered: the PC is on.
    assert rep[0]["cmdInfo"]["respParaList"][0] == {"valType": 5, "val": 1, "valDesc": "switch"}


@pytest.fixture
def backup_with_pc(board_root, monkeypatch):
    # Held in-process (see the test): a backup settings file would start
    # the backup loop, which takes over when no master answers.
    monkeypatch.setenv("CTRLHUB_TEST_HOOKS", "1")
    path = os.path.join(board_root, DEVICE_FILE.lstrip("/"))
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        json.dump([{"device_vi_id": "pc2", "device_id": 8150, "device_model_id": PC, "device_type": 0,
                    "monitor_state": 0, "type": 3, "slot": 0, "connctor": 0, "cascadeId": 0,
                    "ip": "127.0.0.1", "port": "9000"}], f)


def test_acting_backup_holds_the_wake_up(backup_with_pc, emulation, reports, service):  # noqa: F811
    from lib.cloud_util import CloudHook
    assert CloudHook(service.root)("mode 1 1 1 0")["ret"] == 0
    sim = emulation
    http = Http()  # noqa: F811
    since = sim.client.last_seq()
    assert command(http, "pc2", 0, [{"val": 1}, {"val": "00:11:22:33:44:55"}], seq="held")["code"] == 0
    (rep,) = collect(reports, CMD_RESULT, 1.0, until=at_least(1))
    assert rep["seqId"] == "held" and rep["code"] == 0 and rep["cmdResult"] == 0
    assert net_sends(sim, since, count=0) == []
