"""CAN ports end to end: can-config, can-send, can-read, can-state and
can-list against the simulated device-control process."""
import base64
import json

import pytest

from test_ports_common import CAN_SEND, CAN_SET, OWN_SLOT, ORDER_REPORT, pid, ports  # noqa: F401

CAN1 = pid(OWN_SLOT, 1)
STATE_REPORT = 0x63504


def listed(ports, can_id):
    return next(e for e in ports.get("can-list")["data"]["list"] if e["canId"] == can_id)


@pytest.mark.parametrize("frame_type, dst, fmt, kind, std, ext", [
    (0, 0x123, "CAN_FRAME_STANDARD", "CAN_FRAME_DATA", 0x123, 0x123),
    (3, 0xC01, "CAN_FRAME_EXPAND", "CAN_FRAME_REMOTE", 0x401, 0xC01),
    (2, 0x12345, "CAN_FRAME_EXPAND", "CAN_FRAME_DATA", 0x345, 0x12345),
    (1, 0x7FFFFFF, "CAN_FRAME_STANDARD", "CAN_FRAME_REMOTE", 0x7FF, 0x3FFFF),
])
def test_send_frame(ports, frame_type, dst, fmt, kind, std, ext):
    mark = ports.mark()
    body = [{"canId": CAN1, "frameType": frame_type, "dstId": dst, "dataMode": 1,
             "dataString": base64.b64encode(b"\x01\x02\x03").decode(), "seqId": "f"}]
    assert ports.put("can-send", body) == {"data": [{"code": 0, "seqId": "f"}], "code": 0, "message": "ok"}
    [f] = ports.frames(CAN_SEND, mark, count=1)
    m = f["msg"]
    assert m["interface"] == {"slot": OWN_SLOT, "connector": 1}
    assert (m.get("frameFormat", "CAN_FRAME_STANDARD"), m.get("frameType", "CAN_FRAME_DATA"),
            m["stdId"], m["extId"]) == (fmt, kind, std, ext)
    assert base64.b64decode(m["data"]) == b"\x01\x02\x03"
    assert ports.collect(STATE_REPORT, 2) == [
        [{"canId": CAN1, "commState": {"commDir": 0, "commState": 1}}],
        [{"canId": CAN1, "commState": {"commDir": 0, "commState": 0}}]]
    assert ports.get("can-read", {"canId": CAN1})["data"] == [
        {"canId": CAN1, "dataMode": 1, "dataString": "test", "state": 0}]


@pytest.mark.parametrize("item, code, sent", [
    ({"dataString": "AQ*CAw=="}, 0, b"\x01"),
    ({}, -3, None),
])
def test_send_data_rules(ports, item, code, sent):
    mark = ports.mark()
    reply = ports.put("can-send", [dict(item, canId=CAN1, frameType=0, dstId=1)])
    assert reply["data"] == [{"code": code}] and reply["code"] == code
    frames = ports.frames(CAN_SEND, mark)
    assert [base64.b64decode(f["msg"].get("data", "")) for f in frames] == ([sent] if sent else [])
    assert len(ports.collect(STATE_REPORT, 2)) == 2


def test_refused_send_and_unknown_port(ports):
    ports.refuse(CAN_SEND, err=-11)
    reply = ports.put("can-send", [{"canId": CAN1, "dataString": "AA=="},
                                   {"canId": pid(9, 9), "dataString": "AA=="}])
    # The request answers the last failure.
    assert reply == {"data": [{"code": -11}, {"code": -3}], "code": -3, "message": "ok"}


def test_config(ports):
    mark = ports.mark()
    body = [{"canId": CAN1, "name": "Bus", "isSlave": 1, "seqId": "k",
             "portInfo": {"workMode": 1, "bitRate": 250000, "timeOut": 90,
                          "filter": [{"index": 1, "enable": 1, "filterMode": 3, "filterReg": 0x100,
                                      "maskReg": 0x7F0}]}}]
    assert ports.put("can-config", body) == {"data": [{"seqId": "k", "code": 0}], "code": 0, "message": "ok"}
    [f] = ports.frames(CAN_SET, mark, count=1)
    assert f["msg"] == {"interface": {"slot": OWN_SLOT, "connector": 1}, "workMode": "CAN_LOOP",
                        "boundRate": 250000, "isSlave": True, "timeout": 90,
                        "filter": [{"index": 1, "enable": 1, "mode": "CAN_FILTER_32B_MASK",
                                    "reg": 0x100, "maskReg": 0x7F0}]}
    el = listed(ports, CAN1)
    assert el["portInfo"] == {"workMode": 1, "bitRate": 250000, "timeOut": 90, "filter": [
        {"index": 1, "enable": 1, "filterMode": 3, "filterReg": 0x100, "maskReg": 0x7F0}]}
    assert (el["name"], el["isSlave"]) == ("Bus", 1)
    stored = ports.stored("can_info", 1)
    assert (stored["bitrate"], stored["filter"][0]["filtermode"]) == (250000, 3)
    assert ports.stored("can_info", 1, bak=True)["bitrate"] == 500000

    # An absent filter list clears the filters; other absent keys stay.
    ports.put("can-config", [{"canId": CAN1, "portInfo": {"bitRate": 125000}}])
    stored = ports.stored("can_info", 1)
    assert (stored["filter"], stored["bitrate"], stored["workmode"], stored["name"]) == \
        ([], 125000, 1, "Bus")


def test_refused_config_and_stop(ports):
    ports.refuse(CAN_SET)
    before = listed(ports, CAN1)
    body = [{"canId": CAN1, "seqId": "a", "portInfo": {"bitRate": 1}}, {"seqId": "b"},
            {"canId": CAN1, "seqId": "c", "portInfo": {"bitRate": 2}}]
    reply = ports.put("can-config", body)
    assert reply == {"data": [{"seqId": "a", "code": -7}, {"seqId": "b", "code": 0},
                              {"seqId": "c", "code": 0}], "code": -5, "message": "ok"}
    assert listed(ports, CAN1) == before
    assert ports.stored("can_info", 1)["bitrate"] == 500000


def test_async_send_and_refused_bodies(ports):
    reply = ports.put("can-send", [{"canId": CAN1, "isAsync": 1}])
    oid = reply["data"][0]["orderId"]
    assert ports.collect(ORDER_REPORT, 1) == [{"orderId": oid, "code": -3}]
    mark = ports.mark()
    for route in ("can-send", "can-config"):
        body = json.dumps([{"canId": CAN1, "dataString": "AA==", "portInfo": {}, "isAsync": 1}] * 1025)
        assert ports.put(route, body) == {"data": [], "code": -5, "message": "ok"}
    assert ports.frames(CAN_SEND, mark) == [] and ports.frames(CAN_SET, mark) == []
    assert {e["canId"] for e in ports.get("can-state")["data"]} >= {CAN1}
