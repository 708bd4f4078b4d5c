"""Audio processors end to end: one on a COM port and one on the network,
bound and commanded through the HTTP API, played by the simulator's audio
model, with their monitor sets on the report channel."""
import base64
import json
import time

from lib import procs
from test_driver_devices import bind, command, emulation, http  # noqa: F401 (fixtures)
from test_external_devices import collect, seq_ids
from test_splicer import erasures

UART_SEND = 0x30502
CMD_RESULT = 0xf0604
MONITOR_DATA = 0xf0606
AUDIO_COM = 0xF00204
AUDIO_NET = 0xF004F1
COM_PORT = (3, 2)
NET_ADDR = ("127.0.0.1", 9410)


def whole_set_of(reports, vi, timeout=30):
    """The first monitor report of 64 items of one processor."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        r = reports.wait_report(MONITOR_DATA, timeout=max(0.1, deadline - time.monotonic()))
        items = json.loads(r["data"].decode())
        if len(items) == 64 and {i["deviceId"] for i in items} == {vi}:
            return r, items
    raise AssertionError("no whole monitor set of %s" % vi)


def test_two_processors_commanded_and_monitored(http, reports, emulation, service):
    sim = emulation
    sim.client.device(port=COM_PORT, model="audio_processor", state={})
    inputs = [0] * 16
    inputs[2] = -20
    sim.client.device(address=NET_ADDR, model="audio_processor",
                      state={"inputs": inputs, "output_mutes": 0x8001})
    com = {"type": 0, "usr": "", "password": "", "cascadeId": "0",
           "InterfaceId": (COM_PORT[0] << 8) | COM_PORT[1]}
    net = {"type": 3, "usr": "", "password": "", "cascadeId": "0", "ip": NET_ADDR[0], "port": NET_ADDR[1]}
    assert bind(http, "dsp1", AUDIO_COM, com)["code"] == 0
    assert bind(http, "dsp2", AUDIO_NET, net)["code"] == 0

    # The networked processor's first whole set, in pass order.
    r, items = whole_set_of(reports, "dsp2")
    assert b"\n" not in r["data"]
    assert [i["cmdInfo"]["cmdId"] for i in items] == [1] * 32 + [0] * 32
    assert items[2]["devModelid"] == AUDIO_NET
    assert items[2]["cmdInfo"]["respParaList"] == [
        {"valType": 5, "val": 0, "valDesc": "interface_type", "is_key": 1},
        {"valType": 5, "val": 3, "valDesc": "Channel", "is_key": 1},
        {"valType": 5, "val": -20, "valDesc": "volume"}]
    out_mutes = [i["cmdInfo"]["respParaList"][2]["val"] for i in items[48:]]
    assert out_mutes == [1] + [0] * 14 + [1]
    shown = http.api("GET", "centralctrl/get_topological")
    assert shown["code"] == 0
    assert [i for i in shown["data"] if i["deviceId"] == "dsp2"] == items

    # Set a volume, synchronously: the frame on the port and the success list.
    since = sim.client.last_seq()
    out = command(http, "dsp1", 1, [{"val": 0}, {"val": 3}, {"val": -100}], sync=1, cmd_type=6, seq="vol")
    assert out["code"] == 0
    (item,) = out["data"]
    assert item["cmdResult"] == 0
    assert item["cmdInfo"]["respParaList"] == [{"valType": 5, "val": 0, "valDesc": "success"}]
    frames = [base64.b64decode(e["msg"]["data"]).hex(" ").upper()
              for e in sim.client.log(code=UART_SEND, since=since, decode=True)]
    assert "A5 AB 02 37 03 FF 9C D7" in frames

    # Read it back from the model.
    out = command(http, "dsp1", 2, [{"val": 3}], sync=1, cmd_type=6, seq="read")
    (item,) = out["data"]
    assert item["cmdResult"] == 0
    assert item["cmdInfo"]["respParaList"] == [{"valType": 5, "val": 3, "valDesc": "Channel"},
                                               {"valType": 5, "val": -100, "valDesc": "Volume"}]

    # Mute, asynchronously: an order id now, one result report later.
    out = command(http, "dsp1", 0, [{"val": 0}, {"val": 5}, {"val": 1}], cmd_type=6, seq="mute")
    assert out["code"] == 0
    order_id = out["data"][0]["orderId"]
    got = [g for g in collect(reports, CMD_RESULT, 3, until=seq_ids("mute")) if g["seqId"] == "mute"]
    assert len(got) == 1
    assert got[0]["orderId"] == order_id and got[0]["cmdResult"] == 0
    assert got[0]["cmdInfo"]["respParaList"] == [{"valType": 5, "val": 0, "valDesc": "success"}]

    # Unbound while monitored: no monitor report of either afterwards.
    for vi in ("dsp1", "dsp2"):
        assert http.api("DELETE", "centralctrl/del_topological", [{"deviceId": vi}])["code"] == 0
    # A pass in flight ends before the monitor list lets the copies go.
    procs.wait_until(lambda: all(erasures(service, vi) for vi in ("dsp1", "dsp2")), 30,
                     "the unbound copies' erasure")
    while True:
        try:
            reports.recv_report(timeout=0.5)
        except Exception:
            break
    assert collect(reports, MONITOR_DATA, 2.5) == []
    assert http.api("GET", "centralctrl/topological_list")["data"] == []
