"""A power sequencer on the network and a relay module on a serial port,
bound and commanded through the HTTP API and played by the simulator's
device emulation."""
import base64
import json
import time

from lib.http_client import Http  # noqa: F401
from test_driver_devices import bind, command, emulation, http  # noqa: F401

UART_SEND = 0x30502
MONITOR_DATA = 0xf0606
SEQUENCER = 0x7213
RELAY = 0xF004FF
SEQ_ADDR = ("127.0.0.1", 9410)
RELAY_PORT = (3, 2)


def next_monitor(reports, vi, timeout=20):
    """The next monitor report of the device, parsed."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        r = reports.wait_report(MONITOR_DATA, timeout=max(0.1, deadline - time.monotonic()))
        items = json.loads(r["data"].decode())
        if items and items[0]["deviceId"] == vi:
            return items
    raise AssertionError("no monitor report of %s" % vi)


def states(items):
    return [(i["cmdInfo"]["respParaList"][0]["val"], i["cmdInfo"]["respParaList"][1]["val"]) for i in items]


def test_sequencer_monitor_and_relay_control(http, reports, emulation):  # noqa: F811
    sim = emulation
    sim.client.device(address=SEQ_ADDR, model="power_sequencer", state={"channels": [1, 0, 1, 0, 0, 0, 0, 1]})
    sim.client.device(port=RELAY_PORT, model="relay_module")
    assert bind(http, "seq", SEQUENCER, {"type": 3, "usr": "", "password": "", "cascadeId": "0",
                                         "ip": SEQ_ADDR[0], "port": SEQ_ADDR[1]})["code"] == 0
    assert bind(http, "rm", RELAY, {"type": 0, "usr": "", "password": "", "cascadeId": "0",
                                    "InterfaceId": (RELAY_PORT[0] << 8) | RELAY_PORT[1]})["code"] == 0

    items = next_monitor(reports, "seq")
    assert states(items) == [(1, 1), (2, 0), (3, 1), (4, 0), (5, 0), (6, 0), (7, 0), (8, 1)]
    assert {i["devModelid"] for i in items} == {SEQUENCER}
    assert {(i["cmdInfo"]["cmdType"], i["cmdInfo"]["cmdId"]) for i in items} == {(0, 2)}

    # Channel 3 switched off at the device: one item.
    sim.client.device(address=SEQ_ADDR, state={"channels": [1, 0, 0, 0, 0, 0, 0, 1]})
    assert states(next_monitor(reports, "seq")) == [(3, 0)]

    # A new monitor list: the next cycle is full.
    orders = {"md5": "power-relay-1", "data": [
        {"deviceId": "seq", "cmdInfo": {"cmdType": 0, "cmdId": 4, "reqParaList": []}}]}
    assert http.api("POST", "centralctrl/topological_monitor", orders)["code"] == 0
    items = next_monitor(reports, "seq")
    assert states(items) == [(1, 1), (2, 0), (3, 0), (4, 0), (5, 0), (6, 0), (7, 0), (8, 1)]
    shown = [i for i in http.api("GET", "centralctrl/get_topological")["data"] if i["deviceId"] == "seq"]
    assert states(shown) == states(items)

    # Relay control on the serial port, synchronous.
    since = sim.client.last_seq()
    out = command(http, "rm", 0, [{"val": 1}, {"val": 1}, {"val": 1}], sync=1, seq="relay")
    assert out["code"] == 0
    (item,) = out["data"]
    assert item["cmdResult"] == 0
    assert item["cmdInfo"]["respParaList"] == [{"valType": 5, "val": 1, "valDesc": "4.2"}]
    sent = [base64.b64decode(e["msg"]["data"]).hex(" ").upper()
            for e in sim.client.log(since=since, code=UART_SEND, decode=True)]
    assert sent == ["B2 01 A1 01 00 01 A4 2B"]


CARD = 0x8101
CARD_PORT = (3, 3)


def test_multi_function_card_on_a_serial_port(http, reports, emulation):  # noqa: F811
    sim = emulation
    sim.client.device(port=CARD_PORT, model="multi_function_card", state={"channels": [0, 1, 0, 0, 0, 0, 0, 0]})
    assert bind(http, "card", CARD, {"type": 0, "usr": "", "password": "", "cascadeId": "0",
                                     "InterfaceId": (CARD_PORT[0] << 8) | CARD_PORT[1]})["code"] == 0
    items = next_monitor(reports, "card")
    assert states(items) == [(1, 0), (2, 1), (3, 0), (4, 0), (5, 0), (6, 0), (7, 0), (8, 0)]
    assert {i["devModelid"] for i in items} == {CARD}
    # The card reports each channel as the command that switches it on.
    assert {i["cmdInfo"]["resParaList"][1]["val"] for i in items} == {1}

    since = sim.client.last_seq()
    out = command(http, "card", 1, [], sync=1, seq="all-on")
    assert out["code"] == 0
    (item,) = out["data"]
    assert item["cmdResult"] == 0
    assert item["cmdInfo"]["respParaList"] == [{"valType": 5, "val": 0, "valDesc": "success"}]
    sent = [base64.b64decode(e["msg"]["data"]).hex(" ").upper()
            for e in sim.client.log(since=since, code=UART_SEND, decode=True)]
    assert "55 AA 00 F8 FE 00 00 00 00 00 01 00 62 00 00 05 01 00 00 B4 57" in sent
    assert states(next_monitor(reports, "card")) == [(1, 1), (3, 1), (4, 1), (5, 1), (6, 1), (7, 1), (8, 1)]
