"""LED display controllers end to end: one on a serial port and one on the
network, bound and commanded through the HTTP API, played by the
simulator's LED controller model (a register map spoken to in 55 AA
frames)."""
import base64

from test_driver_devices import bind, command, emulation, http  # noqa: F401 (fixtures)
from test_external_devices import collect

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
    got = [g for g in collect(reports, CMD_RESULT, 2.0) if g.get("seqId") == "async"]
    assert [g["orderId"] for g in got] == [order_id]
    assert got[0]["cmdResult"] == 0

    # Out of range: refused with nothing sent to the controller.
    since = sim.client.last_seq()
    out = command(http, "led_com", 0, [{"val": 101}], sync=1, seq="bad")
    assert out["code"] == -18
    assert not [f for f in sent_frames(sim, UART_SEND, since) if f.startswith("55 AA 00 00 FE FF")]
