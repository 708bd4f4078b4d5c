"""A presence sensor on a COM port and a paperless presentation system on
the network, bound and commanded through the HTTP API: the sensor's frame
pushed by the simulator is reported once as a change, the paperless frame
reaches the simulator and each command is reported once, at once."""
import base64
import json

from test_driver_devices import bind, command, emulation, http  # noqa: F401 (fixtures)
from test_external_devices import at_least, collect

NET_CTRL = 0x30511
REPORT_UART_DATA = 0x3A300
CMD_RESULT = 0xf0604
MONITOR_DATA = 0xf0606
PAPERLESS = 0xF00518
PRESENCE = 0xF0052B
NET_ADDR = ("127.0.0.1", 9430)
SENSOR_PORT = (3, 2)


def presence_values(report):
    return [(e["deviceId"], e["cmdInfo"]["respParaList"]) for e in json.loads(report["data"].decode())]


def test_presence_sensor_and_paperless_system(http, reports, emulation):
    sim = emulation
    com = {"type": 0, "usr": "", "password": "", "cascadeId": "0",
           "InterfaceId": (SENSOR_PORT[0] << 8) | SENSOR_PORT[1]}
    assert bind(http, "hbs1", PRESENCE, com)["code"] == 0
    human = [{"valType": 0, "val": 0, "valDesc": "human"}]
    # The whole set first, with the state not yet seen.
    assert presence_values(reports.wait_report(MONITOR_DATA, timeout=20)) == [("hbs1", human)]
    sim.client.push_report(REPORT_UART_DATA, message="ApiUartDataPb",
                           fields={"interface": {"slot": SENSOR_PORT[0], "connector": SENSOR_PORT[1]},
                                   "data": base64.b64encode(bytes.fromhex("B204C0010101C72B")).decode()})
    got = collect(reports, MONITOR_DATA, 2, until=at_least(1))
    assert len(got) == 1
    (entry,) = got[0]
    assert entry["deviceId"] == "hbs1" and entry["devModelid"] == PRESENCE
    assert entry["cmdInfo"]["respParaList"] == [{"valType": 0, "val": 1, "valDesc": "human"}]

    sim.client.device(address=NET_ADDR, rules=[{"none": True}])
    net = {"type": 3, "usr": "", "password": "", "cascadeId": "0", "ip": NET_ADDR[0], "port": NET_ADDR[1]}
    assert bind(http, "pl1", PAPERLESS, net)["code"] == 0

    params = [{"val": 1}, {"val": 258}, {"val": 1}]
    since = sim.client.last_seq()
    out = command(http, "pl1", 0, params, seq="screen")
    assert out["code"] == 0
    (e,) = sim.client.wait_for(code=NET_CTRL, since=since, decode=True)
    assert base64.b64decode(e["msg"]["data"]).hex(" ").upper() == "4E 4F 00 00 00 01 00 00 01 02 02"
    got = collect(reports, CMD_RESULT, 2, until=at_least(1))
    assert len(got) == 1
    assert got[0]["seqId"] == "screen" and got[0]["code"] == 0 and got[0]["cmdResult"] == 0
    assert got[0]["cmdInfo"] == {"cmdType": 0, "cmdId": 0, "reqParaList": params}

    out = command(http, "pl1", 1, [{"val": 1}, {"val": 2}, {"val": 0}], sync=1, seq="power")
    (item,) = out["data"]
    assert item["cmdResult"] == 0
    assert item["cmdInfo"]["respParaList"] == [{"valType": 5, "val": 0, "valDesc": "success"}]
    assert [g["seqId"] for g in collect(reports, CMD_RESULT, 2, until=at_least(1))] == ["power"]
