"""A paperless presentation system on the network, bound and commanded
through the HTTP API: its frame reaches the simulator and each command is
reported once, at once."""
import base64

from test_driver_devices import bind, command, emulation, http  # noqa: F401 (fixtures)
from test_external_devices import collect

NET_CTRL = 0x30511
CMD_RESULT = 0xf0604
PAPERLESS = 0xF00518
NET_ADDR = ("127.0.0.1", 9430)


def test_paperless_command_is_sent_and_reported_once(http, reports, emulation):
    sim = emulation
    sim.client.device(address=NET_ADDR, rules=[{"none": True}])
    net = {"type": 3, "usr": "", "password": "", "cascadeId": "0", "ip": NET_ADDR[0], "port": NET_ADDR[1]}
    assert bind(http, "pl1", PAPERLESS, net)["code"] == 0

    params = [{"val": 1}, {"val": 258}, {"val": 1}]
    since = sim.client.last_seq()
    out = command(http, "pl1", 0, params, seq="screen")
    assert out["code"] == 0
    (e,) = sim.client.wait_for(code=NET_CTRL, since=since, decode=True)
    assert base64.b64decode(e["msg"]["data"]).hex(" ").upper() == "4E 4F 00 00 00 01 00 00 01 02 02"
    got = collect(reports, CMD_RESULT, 2)
    assert len(got) == 1
    assert got[0]["seqId"] == "screen" and got[0]["code"] == 0 and got[0]["cmdResult"] == 0
    assert got[0]["cmdInfo"] == {"cmdType": 0, "cmdId": 0, "reqParaList": params}

    out = command(http, "pl1", 1, [{"val": 1}, {"val": 2}, {"val": 0}], sync=1, seq="power")
    (item,) = out["data"]
    assert item["cmdResult"] == 0
    assert item["cmdInfo"]["respParaList"] == [{"valType": 5, "val": 0, "valDesc": "success"}]
    assert [g["seqId"] for g in collect(reports, CMD_RESULT, 2)] == ["power"]
