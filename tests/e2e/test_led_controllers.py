"""LED display controllers end to end: one on a serial port and one on the
network, bound and commanded through the HTTP API, played by the
simulator's LED controller model (a register map spoken to in 55 AA
frames)."""
import base64
import json
import time

from test_driver_devices import bind, command, emulation, http  # noqa: F401 (fixtures)
from test_external_devices import collect, seq_ids

NET_CTRL = 0x30511
UART_SEND = 0x30502
CMD_RESULT = 0xf0604
COM_PORT = (3, 2)
NET_ADDR = ("127.0.0.1", 9410)
LUM50 = "55 AA 00 00 FE FF 01 FF FF FF 01 00 01 00 00 02 01 00 7F D4 5A"
SUCCESS = [{"valType": 5, "val": 0, "valDesc": "success"}]


def sent_frames(sim, code, since):
    return [base64.b64decode(e["msg"].get("data", "")).hex(" ").upper()
            for e in sim.client.log(code=code, since=since, decode=True)]


def test_luminance_on_a_serial_and_a_networked_controller(http, reports, emulation):
    sim = emulation
    sim.client.device(port=COM_PORT, model="led_controller")
    sim.client.device(address=NET_ADDR, model="led_controller")
    com_info = {"type": 0, "usr": "", "password": "", "cascadeId": "0",
                "InterfaceId": (COM_PORT[0] << 8) | COM_PORT[1]}
    net_info = {"type": 3, "usr": "", "password": "", "cascadeId": "0", "ip": NET_ADDR[0], "port": NET_ADDR[1]}
    assert bind(http, "led_com", 0x6207, com_info)["code"] == 0
    assert bind(http, "led_net", 0x6208, net_info)["code"] == 0

    for vi, code in (("led_com", UART_SEND), ("led_net", NET_CTRL)):
        since = sim.client.last_seq()
        out = command(http, vi, 0, [{"val": 50}], sync=1, seq="lum-" + vi)
        assert out["code"] == 0, out
        (item,) = out["data"]
        assert item["cmdResult"] == 0
        assert item["cmdInfo"]["respParaList"] == SUCCESS
        assert LUM50 in sent_frames(sim, code, since)

    # Asynchronous: an order id at once, then one result report with it.
    out = command(http, "led_net", 0, [{"val": 20}], seq="async")
    assert out["code"] == 0
    (item,) = out["data"]
    order_id = item["orderId"]
    got = [g for g in collect(reports, CMD_RESULT, 2.0, until=seq_ids("async")) if g.get("seqId") == "async"]
    assert [g["orderId"] for g in got] == [order_id]
    assert got[0]["cmdResult"] == 0

    # Out of range: refused with nothing sent to the controller.
    since = sim.client.last_seq()
    out = command(http, "led_com", 0, [{"val": 101}], sync=1, seq="bad")
    assert out["code"] == -18
    assert not [f for f in sent_frames(sim, UART_SEND, since) if f.startswith("55 AA 00 00 FE FF")]


MONITOR_DATA = 0xf0606
F1_ADDR = ("127.0.0.1", 9411)


def lists_by_device(reports, seconds, want=None):
    """The 0xf0606 item lists that come within the time, by device, in
    order; with want (device -> count of full lists) it ends once each has
    that many reports."""
    out, deadline = {}, time.monotonic() + seconds
    while time.monotonic() < deadline:
        if want and all(len(out.get(vi, [])) >= n for vi, n in want.items()):
            break
        try:
            r = reports.recv_report(timeout=max(0.05, deadline - time.monotonic()))
        except Exception:
            continue
        if r.get("code") != MONITOR_DATA:
            continue
        items = json.loads(r["data"].decode())
        out.setdefault(items[0]["deviceId"], []).append(items)
    return out


def test_monitors_report_full_lists_then_changes(http, reports, emulation):
    sim = emulation
    sim.client.device(port=COM_PORT, model="led_controller", state={"registers": {
        "0x13000004": "03", "0x13510100": "02", "0x13020012": "01", "0x13020042": "02", "0x13020072": "03"}})
    sim.client.device(address=F1_ADDR, model="led_controller", state={"registers": {
        "0x02C00002": "DD", "0x02C00001": "03", "0x02B00000": "80", "0x02C00000": "02"}})
    com_info = {"type": 0, "usr": "", "password": "", "cascadeId": "0",
                "InterfaceId": (COM_PORT[0] << 8) | COM_PORT[1]}
    net_info = {"type": 3, "usr": "", "password": "", "cascadeId": "0", "ip": F1_ADDR[0], "port": F1_ADDR[1]}
    assert bind(http, "led_com", 0x6207, com_info)["code"] == 0
    assert bind(http, "led_f1", 0x6124, net_info)["code"] == 0

    got = lists_by_device(reports, 20, {"led_com": 1, "led_f1": 1})
    assert [len(x) for x in got["led_com"]] == [5]
    com_full = got["led_com"][0]
    assert [i["cmdInfo"]["respParaList"][-1]["val"] for i in com_full] == [0, 2, 1, 2, 3]
    assert [[i["cmdInfo"]["respParaList"][0]["val"] for i in x] for x in got["led_f1"]] == [[1, 3, 128, 2]]

    # A preset change: the preset item alone.
    sim.client.device(port=COM_PORT, state={"registers": {"0x13510100": "05"}})
    got = lists_by_device(reports, 4, {"led_com": 1})
    (changed,) = got["led_com"]
    assert [(i["cmdInfo"]["cmdType"], i["cmdInfo"]["respParaList"]) for i in changed] == \
        [(3, [{"valType": 0, "val": 5, "valDesc": "presetId"}])]
    assert "led_f1" not in got

    # A new monitor list: each sends its full list once more; the same md5 again does not.
    assert http.api("POST", "centralctrl/topological_monitor", {"md5": "led-1", "data": []})["code"] == 0
    got = lists_by_device(reports, 10, {"led_com": 1, "led_f1": 1})
    assert [len(x) for x in got["led_com"]] == [5] and [len(x) for x in got["led_f1"]] == [4]
    assert http.api("POST", "centralctrl/topological_monitor", {"md5": "led-1", "data": []})["code"] == 0
    assert lists_by_device(reports, 2) == {}
    data = http.api("GET", "centralctrl/get_topological")["data"]
    assert sorted(i["deviceId"] for i in data) == ["led_com"] * 5 + ["led_f1"] * 4

    # Layer source 3 goes to the 0x6124 as B0; screen control 3 is refused.
    since = sim.client.last_seq()
    out = command(http, "led_f1", 0, [{"val": 3}], sync=1, cmd_type=2, seq="src")
    assert out["code"] == 0
    assert "55 AA 00 00 FE 00 00 00 00 00 01 00 2D 00 20 02 01 00 B0 54 57" in sent_frames(sim, NET_CTRL, since)
    since = sim.client.last_seq()
    assert command(http, "led_f1", 1, [{"val": 3}], sync=1, seq="ctl")["code"] == -3
    assert not [f for f in sent_frames(sim, NET_CTRL, since) if "50 00 20 02" in f]
