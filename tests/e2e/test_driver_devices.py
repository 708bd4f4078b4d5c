"""Drivers end to end: a media player on the network and an environmental
sensor on a serial port, bound and commanded through the HTTP API and
played by the simulator's device emulation."""
import base64
import json
import time

import pytest

from lib.http_client import Http
from test_external_devices import at_least, collect

NET_CTRL = 0x30511
UART_SEND = 0x30502
CMD_RESULT = 0xf0604
MONITOR_DATA = 0xf0606
MEDIA = 0xF00200
SENSOR = 0xF004FE
SENSOR_PORT = (3, 1)
PAGE_REPLY = "CC 55 CC 55 01 00 00 01 68 00 05 00 1E 01 01 00 01"


@pytest.fixture
def emulation(sim):
    if not sim.client.status()["proto"]:
        pytest.skip("generated message classes not built")
    return sim


@pytest.fixture
def http(emulation, service):
    return Http()  # the service fixture waits for the end of start-up


def bind(http, vi, model, info):
    return http.api("POST", "centralctrl/add_topological", [{"devModelid": model, "deviceId": vi,
                                                              "transferInfo": info}])


def command(http, vi, cmd_id, params, sync=0, cmd_type=0, seq="s"):
    return http.api("POST", "centralctrl/ctl_topological", [{
        "deviceId": vi, "seqId": seq, "sync": sync, "timeout": 3000,
        "cmdInfo": {"cmdType": cmd_type, "cmdId": cmd_id, "reqParaList": params}}])


def test_media_player_on_the_network(http, reports, emulation):
    sim = emulation
    sim.client.device(address=("127.0.0.1", 9400),
                      rules=[{"prefix": "CC55CC5501000001020028001E", "reply": PAGE_REPLY.replace(" ", "")}])
    info = {"type": 3, "usr": "", "password": "", "cascadeId": "0", "ip": "127.0.0.1", "port": 9400}
    assert bind(http, "mp1", MEDIA, info)["code"] == 0

    since = sim.client.last_seq()
    assert command(http, "mp1", 0, [{"val": 3}], seq="play")["code"] == 0
    (e,) = sim.client.wait_for(code=NET_CTRL, since=since, decode=True)
    assert base64.b64decode(e["msg"]["data"]).hex(" ").upper() == \
        "CC 55 CC 55 01 00 00 01 02 00 08 00 0F 01 04 00 02 00 00 00"
    r = reports.wait_report(CMD_RESULT, timeout=10)
    assert json.loads(r["data"].decode())["seqId"] == "play"

    # Voice on, asynchronous: one result report, pushed at once.
    assert command(http, "mp1", 6, [{"val": 1}], seq="voice")["code"] == 0
    got = collect(reports, CMD_RESULT, 1.5, until=at_least(1))
    assert [g["seqId"] for g in got] == ["voice"]
    assert got[0]["cmdResult"] == 0
    assert got[0]["cmdInfo"]["respParaList"] == [{"valType": 5, "val": 0, "valDesc": "success"}]

    # Previous page, synchronous: the emulated player's reply ends it.
    out = command(http, "mp1", 7, [{"val": 1}], sync=1, seq="page")
    assert out["code"] == 0
    (item,) = out["data"]
    assert item["cmdResult"] == 0
    assert item["cmdInfo"]["respParaList"] == [{"valType": 5, "val": 0, "valDesc": "success"}]


def test_sensor_on_a_serial_port_reports_then_unbinds_while_monitored(http, reports, emulation, service):
    sim = emulation
    regs = [410, 11, 2, 15, 4660, 2350, 20, 12, 300, 250, 40]
    sim.client.device(port=SENSOR_PORT, model="environmental_sensor", state={"registers": regs})
    info = {"type": 0, "usr": "", "password": "", "cascadeId": "0",
            "InterfaceId": (SENSOR_PORT[0] << 8) | SENSOR_PORT[1]}
    assert bind(http, "env1", SENSOR, info)["code"] == 0
    r = reports.wait_report(MONITOR_DATA, timeout=20)
    entries = json.loads(r["data"].decode())
    assert [e["cmdInfo"]["cmdId"] for e in entries] == list(range(10))
    assert {e["deviceId"] for e in entries} == {"env1"} and entries[0]["devModelid"] == SENSOR
    assert entries[0]["cmdInfo"]["respParaList"] == [{"valType": 0, "val": 410, "valDesc": "co2"}]
    assert abs(entries[4]["cmdInfo"]["respParaList"][0]["val"] - 46.6) < 1e-4

    # Unbound while its monitor polls: the service stays up and answers.
    sim.client.wait_for(code=UART_SEND, since=sim.client.last_seq(), timeout_ms=10000)
    assert http.api("DELETE", "centralctrl/del_topological", [{"deviceId": "env1"}])["code"] == 0
    time.sleep(1.5)  # a few monitor passes after the unbind
    assert service.proc.alive()
    assert http.api("GET", "centralctrl/topological_list")["data"] == []
