"""IO ports end to end: io-ctrl, io-config (with the infrared twin of a
pin), io-state and io-list against the simulated device-control process."""
import json

from test_ports_common import IO_READ, IO_SET, OWN_SLOT, ORDER_REPORT, pid, ports  # noqa: F401

IO1, IO2 = pid(OWN_SLOT, 1), pid(OWN_SLOT, 2)   # IO2 shares its pin with infrared port 2
STATE_REPORT, CONFIG_REPORT = 0x63203, 0x63201


def listed(ports, io_id):
    return next(e for e in ports.get("io-list")["data"]["list"] if e["ioId"] == io_id)


def test_output_level(ports):
    mark = ports.mark()
    reply = ports.put("io-ctrl", [{"ioId": IO1, "workMode": 1, "state": 1, "seqId": "o"}])
    assert reply == {"data": [{"code": 0, "seqId": "o"}], "code": 0, "message": "ok"}
    [f] = ports.frames(IO_SET, mark, count=1)
    assert f["msg"] == {"interface": {"slot": OWN_SLOT, "connector": 1},
                        "workMode": "IO_MODE_OUTPUT", "state": "IO_STATE_HIGH"}
    assert ports.frames(IO_READ, mark) == []
    assert ports.collect(STATE_REPORT, 1) == [[{"ioId": IO1, "state": 1}]]
    assert listed(ports, IO1)["info"] == {"workMode": 1, "state": 1}
    assert (ports.stored("io_info", 1)["workmode"], ports.stored("io_info", 1)["state"]) == (1, 1)


def test_input_is_read_back(ports):
    ports.sim.set_reply(IO_READ, message="ApiIoStatePb", fields={"state": 1})
    mark = ports.mark()
    # No "workMode": the stored input mode is kept and the pin read back.
    assert ports.put("io-ctrl", [{"ioId": IO1, "state": 0}])["code"] == 0
    [s] = ports.frames(IO_SET, mark, count=1)
    assert s["msg"].get("workMode", "IO_MODE_INPUT") == "IO_MODE_INPUT"
    assert len(ports.frames(IO_READ, mark, count=1)) == 1
    assert ports.collect(STATE_REPORT, 1)[-1] == [{"ioId": IO1, "state": 1}]
    assert listed(ports, IO1)["info"] == {"workMode": 0, "state": 1}


def test_refused_set_changes_nothing(ports):
    ports.refuse(IO_SET)
    before = listed(ports, IO1)
    reply = ports.put("io-ctrl", [{"ioId": IO1, "workMode": 1, "state": 1}])
    assert reply == {"data": [{"code": -7}], "code": -7, "message": "ok"}
    assert ports.none_of(STATE_REPORT) == []
    assert listed(ports, IO1) == before
    assert ports.stored("io_info", 1)["workmode"] == 0


def test_unknown_port(ports):
    assert ports.put("io-ctrl", [{"ioId": pid(9, 9), "state": 1}]) == \
        {"data": [{"code": -3}], "code": -3, "message": "ok"}


def test_infrared_pin(ports):
    mark = ports.mark()
    body = [{"ioId": IO2, "name": "IR out", "info": {"workMode": 2, "state": 1}, "seqId": "c"}]
    reply = ports.put("io-config", body)
    assert reply == {"data": [{"seqId": "c", "code": 0}], "code": 0, "message": "ok"}
    assert ports.collect(CONFIG_REPORT, 1) == [body]
    [f] = ports.frames(IO_SET, mark, count=1)
    assert f["msg"]["workMode"] == "IO_IR_MODE_OUTPUT" and f["msg"]["state"] == "IO_STATE_HIGH"
    assert ports.collect(STATE_REPORT, 1) == [[{"ioId": IO2, "state": 0}]]
    stored = ports.stored("io_info", 2)
    assert (stored["workmode"], stored["state"], stored["name"]) == (2, 1, "IR out")
    assert ports.stored("ir_info", 2)["isEnable"] == 1

    # A pin serving infrared is refused in its own entry only.
    mark = ports.mark()
    reply = ports.put("io-ctrl", [{"ioId": IO2, "state": 0}, {"ioId": IO1, "workMode": 1, "state": 0}])
    assert reply == {"data": [{"code": -5000}, {"code": 0}], "code": 0, "message": "ok"}
    assert [f["msg"]["interface"]["connector"] for f in ports.frames(IO_SET, mark, count=1)] == [1]

    ports.put("io-config", [{"ioId": IO2, "info": {"workMode": 1, "state": 0}}])
    assert ports.stored("ir_info", 2)["isEnable"] == 0
    assert ports.stored("io_info", 2)["name"] == "IR out"


def test_refused_config_leaves_port_and_twin(ports):
    ports.refuse(IO_SET)
    before = ports.port_file()
    reply = ports.put("io-config", [{"ioId": IO2, "name": "x", "info": {"workMode": 2, "state": 1}}])
    assert reply["code"] == -7
    assert ports.none_of(STATE_REPORT) == []
    assert ports.port_file() == before
    el = listed(ports, IO2)
    assert (el["name"], el["info"]["workMode"]) == ("IO2", 0)
    ports.sim.clear_replies(IO_SET)
    # The twin was not enabled in memory: a later save of the slot keeps it.
    ports.put("io-ctrl", [{"ioId": IO1, "workMode": 1, "state": 1}])
    assert ports.stored("ir_info", 2)["isEnable"] == 1 and ports.stored("io_info", 2)["workmode"] == 0


def test_async_ctrl(ports):
    reply = ports.put("io-ctrl", [{"ioId": IO1, "workMode": 1, "state": 1, "isAsync": 1}])
    oid = reply["data"][0]["orderId"]
    assert reply["data"] == [{"code": 0, "orderId": oid}]
    assert ports.collect(ORDER_REPORT, 1) == [{"orderId": oid, "code": 0}]
    assert listed(ports, IO1)["info"]["state"] == 1


def test_refused_bodies_and_state(ports):
    mark = ports.mark()
    for route in ("io-ctrl", "io-config"):
        body = json.dumps([{"ioId": IO1, "state": 1, "info": {"state": 1}, "isAsync": 1}] * 1025)
        assert ports.put(route, body) == {"data": [], "code": -5, "message": "ok"}
        assert ports.put(route, "{") == {"data": [], "code": -5, "message": "ok"}
    assert ports.frames(IO_SET, mark) == []
    assert ports.get("io-state", {"ioId": IO2}) == {"data": [{"ioId": IO2, "state": 0}], "code": 0,
                                                    "message": "ok"}
    assert {e["ioId"] for e in ports.get("io-state")["data"]} >= {IO1, IO2}
