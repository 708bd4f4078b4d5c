"""COM ports end to end: com-config, com-send, com-state, com-read and
com-list against the simulated device-control process."""
import base64
import json

import pytest

from test_ports_common import (OWN_SLOT, ORDER_REPORT, UART_SET, UART_SEND, pid,  # noqa: F401
                               ports)

COM1 = pid(OWN_SLOT, 1)
COM2 = pid(OWN_SLOT, 2)
CONFIG_REPORT, STATE_REPORT = 0x63101, 0x63104
SENT, DONE = [{"comId": COM1, "commState": {"commDir": 0, "commState": 1}}], \
    [{"comId": COM1, "commState": {"commDir": 0, "commState": 0}}]


def b64(data):
    return base64.b64encode(data).decode()


def config_item(com_id, mode=0, rate=115200, name="Projector", **extra):
    item = {"comId": com_id, "name": name, "isSlave": 1, "timeOut": 500,
            "config": {"workMode": mode, "rate": rate, "dataBit": 3, "stopBit": 2, "parityBit": 1}}
    item.update(extra)
    return item


def listed(ports, com_id):
    for el in ports.get("com-list")["data"]["list"]:
        if el["comId"] == com_id:
            return el
    return None


def test_config_is_sent_stored_saved_and_reported(ports):
    before = ports.stored("com_info", 1)
    mark = ports.mark()
    body = [config_item(COM1, seqId="a")]
    reply = ports.put("com-config", body)
    assert reply == {"data": [{"seqId": "a", "code": 0}], "code": 0, "message": "ok"}

    [frame] = ports.frames(UART_SET, mark, count=1)
    assert frame["msg"] == {"interface": {"slot": OWN_SLOT, "connector": 1}, "boundRate": 115200,
                            "dataBit": "UART_DATA_8_BIT", "stopBit": "UART_STOP_2_BIT",
                            "parityBit": "UART_PARITY_ODD", "isSlave": True, "timeout": 150}
    [report] = ports.collect(CONFIG_REPORT, 1)
    assert report == body

    stored = ports.stored("com_info", 1)
    assert (stored["rate"], stored["stopbit"], stored["paritybit"], stored["name"],
            stored["isslave"], stored["timeout"]) == (115200, 2, 1, "Projector", 1, 500)
    assert ports.stored("com_info", 1, bak=True) == before
    el = listed(ports, COM1)
    assert el["config"] == {"workMode": 0, "rate": 115200, "dataBit": 3, "stopBit": 2, "parityBit": 1}
    assert (el["name"], el["isSlave"], el["timeOut"]) == ("Projector", 1, 500)


def test_refused_config_leaves_memory_and_file_unchanged(ports):
    before_list = listed(ports, COM1)
    ports.refuse(UART_SET)
    body = [config_item(COM1, seqId="x"), {"comId": pid(7, 7), "config": {}, "seqId": "y"}]
    reply = ports.put("com-config", body)
    assert reply["code"] == -7
    assert reply["data"] == [{"seqId": "x", "code": -7}, {"seqId": "y", "code": 0}]
    # The config report carries the request even when items failed.
    assert ports.collect(CONFIG_REPORT, 1) == [body]
    assert listed(ports, COM1) == before_list
    assert ports.stored("com_info", 1)["rate"] == 9600


def test_keys_left_out_keep_their_values(ports):
    ports.put("com-config", [{"comId": COM1, "name": "Only name", "config": {"rate": 4800}}])
    el = listed(ports, COM1)
    assert el["config"] == {"workMode": 0, "rate": 4800, "dataBit": 3, "stopBit": 0, "parityBit": 0}
    assert (el["name"], el["isSlave"], el["timeOut"]) == ("Only name", 0, 150)


def test_config_that_stops_changes_nothing_after_the_stop(ports):
    mark = ports.mark()
    body = [config_item(COM1), config_item(COM2, rate=1200, name=None)]
    del body[1]["name"]
    reply = ports.put("com-config", body)
    assert reply["code"] == -5
    assert len(ports.frames(UART_SET, mark, count=1)) == 1
    assert ports.none_of(CONFIG_REPORT) == []
    assert listed(ports, COM1)["config"]["rate"] == 115200
    # The stopped item's settings were built on a copy and dropped.
    assert listed(ports, COM2)["config"]["rate"] == 9600
    assert ports.stored("com_info", 2)["rate"] == 9600


@pytest.mark.parametrize("config", [{"parityBit": 1.5}, {"workMode": 3}, {"rate": -1}, {"dataBit": 5}])
def test_config_outside_its_enumeration_is_the_items_failure(ports, config):
    """The refused item shows its -5 beside the request's; the item before
    it is applied, none after it, and the refused one is neither stored nor
    sent."""
    mark = ports.mark()
    body = [config_item(COM1, seqId="a"), dict(config_item(COM2, seqId="b"), config=config),
            config_item(COM2, rate=1200, seqId="c")]
    reply = ports.put("com-config", body)
    assert reply == {"data": [{"seqId": "a", "code": 0}, {"seqId": "b", "code": -5}, {"seqId": "c", "code": 0}],
                     "code": -5, "message": "ok"}
    assert [f["msg"]["interface"]["connector"] for f in ports.frames(UART_SET, mark, count=1)] == [1]
    assert ports.none_of(CONFIG_REPORT) == []
    assert listed(ports, COM2)["config"]["rate"] == 9600
    assert ports.stored("com_info", 2)["rate"] == 9600


@pytest.mark.parametrize("item, code, sent", [
    ({"dataString": b64(b"\x01\x02\xff")}, 0, b"\x01\x02\xff"),
    # Decoding ends at the first character outside the alphabet.
    ({"dataString": b64(b"PWR1") + "*" + b64(b"xyz")}, 0, b"PWR1"),
    ({"dataString": "QU*JD"}, 0, b"A"),
    ({"dataString": b64(b"on"), "portMode": 1}, -3, None),
    ({}, -5, None),
])
def test_send(ports, item, code, sent):
    mark = ports.mark()
    body = [dict(item, comId=COM1, seqId="s1")]
    reply = ports.put("com-send", body)
    assert reply == {"data": [{"code": code, "seqId": "s1"}], "code": code, "message": "ok"}
    assert ports.collect(STATE_REPORT, 2) == [SENT, DONE]
    frames = ports.frames(UART_SEND, mark)
    if sent is None:
        assert frames == []
    else:
        [f] = frames
        assert f["msg"]["interface"] == {"slot": OWN_SLOT, "connector": 1}
        assert base64.b64decode(f["msg"]["data"]) == sent
        assert "pollingTime" not in f["msg"]


def test_refused_send_gives_its_code(ports):
    ports.refuse(UART_SEND, err=-9)
    reply = ports.put("com-send", [{"comId": COM1, "dataString": b64(b"x")}])
    assert reply["code"] == -9 and reply["data"] == [{"code": -9}]
    assert ports.collect(STATE_REPORT, 2) == [SENT, DONE]


def test_dmx_port(ports):
    assert ports.put("com-config", [config_item(COM2, mode=1)])["code"] == 0
    mark = ports.mark()
    # Staying in DMX mode changes nothing, not even the name.
    reply = ports.put("com-config", [config_item(COM2, mode=1, name="other", seqId="d")])
    assert reply["data"] == [{"seqId": "d", "code": 0}]
    assert ports.frames(UART_SET, mark) == []
    assert listed(ports, COM2)["name"] == "Projector"
    for item in ({"portMode": 1}, {}):
        mark = ports.mark()
        reply = ports.put("com-send", [dict(item, comId=COM2, dataString=b64(b"\x00\x10"))])
        assert reply["code"] == 0
        [f] = ports.frames(UART_SEND, mark, count=1)
        assert f["msg"]["uartMode"] == "UART_MODE_DMX" and f["msg"]["pollingTime"] == 200


def test_async_send_is_queued_and_reported(ports):
    mark = ports.mark()
    body = [{"comId": COM1, "dataString": b64(b"a"), "isAsync": 1, "seqId": "q"},
            {"comId": COM1, "portMode": 1, "dataString": b64(b"b")}]
    reply = ports.put("com-send", body)
    oid = reply["data"][0]["orderId"]
    assert reply == {"data": [{"code": 0, "seqId": "q", "orderId": oid}, {"code": 0, "orderId": oid}],
                     "code": 0, "message": "ok"}
    # The queue reports what the handler returns: the last item's result.
    [done] = ports.collect(ORDER_REPORT, 1)
    assert done == {"orderId": oid, "code": -3}
    assert len(ports.frames(UART_SEND, mark, count=1)) == 1


def test_async_on_second_item_only_runs_now(ports):
    reply = ports.put("com-send", [{"comId": COM1, "dataString": b64(b"a")},
                                   {"comId": COM1, "dataString": b64(b"b"), "isAsync": 1}])
    assert reply == {"data": [{"code": 0}, {"code": 0}], "code": 0, "message": "ok"}


@pytest.mark.parametrize("route", ["com-send", "com-config"])
def test_bodies_refused_before_anything_is_done(ports, route):
    mark = ports.mark()
    too_many = [{"comId": COM1, "dataString": b64(b"a"), "isAsync": 1,
                 "config": {"rate": 1}, "name": "n"}] * 1025
    for body in ("not json", json.dumps(too_many)):
        assert ports.put(route, body) == {"data": [], "code": -5, "message": "ok"}
    assert ports.frames(UART_SEND, mark) == [] and ports.frames(UART_SET, mark) == []
    assert ports.none_of(ORDER_REPORT, 0.5) == []


def test_state_and_read(ports):
    every = ports.get("com-state")
    assert every["code"] == 0
    ids = [e["comId"] for e in every["data"]]
    assert COM1 in ids and COM2 in ids
    assert ports.get("com-state", {"comId": COM2})["data"] == [
        {"comId": COM2, "commState": {"commDir": 0, "commState": 0}}]
    assert ports.get("com-state", {"comId": pid(9, 9)}) == {"data": [], "code": 0, "message": "ok"}
    assert ports.get("com-read", {"comId": COM1})["data"] == [
        {"comId": COM1, "dataMode": 0, "dataString": "test", "state": 0}]
    assert ports.get("com-list", {"comId": COM2})["data"]["list"][0]["comId"] == COM2
