"""The rule variables of a configured master reach its backup on a real
pair (lib/pair.py): an environmental sensor on the master's serial port
gives it a monitored device with data and float variables of its own;
variables of the other types are set through the rules' test hook."""
import json
import time

import pytest

from lib import procs
from lib.json_hook import JsonHook
from lib.pair import SUBNET

A_IP, B_IP = SUBNET + ".1", SUBNET + ".2"
SENSOR, SENSOR_PORT = 0xF004FE, (3, 1)
REGISTERS = [410, 11, 2, 15, 4660, 2350, 20, 12, 300, 250, 40]
INT, STR, FLOAT, STATE = 8, 9, 10, 12


def on_backup(v):
    """What the backup stores of the master's variable v: the value of its
    type alone; nothing of a type without a value."""
    return {"deviceId": v["deviceId"], "cmd_type": v["cmd_type"], "cmd_id": v["cmd_id"], "type": v["type"],
            "n_date": v["n_date"] if v["type"] == INT else 0,
            "f_data": v["f_data"] if v["type"] == FLOAT else 0,
            "str_data": v["str_data"] if v["type"] == STR else ""}


def test_rule_variables_reach_the_backup(units):
    a = units("a", A_IP)
    b = units("b", B_IP)
    a.settings(1, 0, A_IP, B_IP)
    b.settings(1, 1, A_IP, B_IP)
    a.timing(push_first_ms=200, push_cycle_ms=200)
    a.start()
    b.start()
    if not a.sim_client.status()["proto"]:
        pytest.skip("generated message classes not built")
    procs.wait_until(lambda: "#### heartbeat n_connect_state:1" in a.log_text(), 30, "A reaching B")
    assert b.hook("state")["acting_backup"] == 1

    hook = JsonHook(a.root, "ctrlhub_trigger_hook")
    try:
        # Before the sensor: a state variable between valued ones; the
        # sensor's readings come after it.
        for dev, vtype, value in (("v8", INT, "-42"), ("v9", STR, "hall 2"), ("v10", FLOAT, "21.75"),
                                  ("v12", STATE, "1"), ("w8", INT, "7")):
            assert hook("var_set", deviceId=dev, cmdType=3, cmdId=4, valueType=vtype, value=value) == \
                {"result": 0}
    finally:
        hook.close()
    a.sim_client.device(port=SENSOR_PORT, model="environmental_sensor", state={"registers": REGISTERS})
    info = {"type": 0, "usr": "", "password": "", "cascadeId": "0",
            "InterfaceId": (SENSOR_PORT[0] << 8) | SENSOR_PORT[1]}
    assert a.http.api("POST", "centralctrl/add_topological",
                      [{"devModelid": SENSOR, "deviceId": "env1", "transferInfo": info}])["code"] == 0

    def master():
        return a.hook("variables")["variables"]
    procs.wait_until(lambda: sum(v["deviceId"] == "env1" for v in master()) == 10, 30, "the sensor's readings")
    sent = master()
    assert [v["type"] for v in sent[:5]] == [INT, STR, FLOAT, STATE, INT]
    assert {v["type"] for v in sent[5:]} == {FLOAT}
    # A fraction on the wire: the float branch, not the integer one.
    assert [v["f_data"] for v in sent if v["deviceId"] == "v10"] == [21.75]
    assert any(v["f_data"] != int(v["f_data"]) for v in sent[5:])

    want = [on_backup(v) for v in sent if v["type"] != STATE]
    deadline = time.monotonic() + 20
    got = b.hook("variables")["variables"]
    while got != want and time.monotonic() < deadline:
        time.sleep(0.1)
        got = b.hook("variables")["variables"]
    assert got == want
    assert [v["deviceId"] for v in got if v["type"] == STATE] == []
    # The state variable did arrive: the message held all of them.
    assert "n_item_num = %d" % len(sent) in b.log_text()
    # The monitor data came along.
    [entry] = [e for e in b.hook("monitor")["monitor"] if e["deviceId"] == "env1"]
    assert entry["data"] and json.dumps(entry["data"]).count("co2") >= 1
