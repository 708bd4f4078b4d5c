"""Infrared learning and sending over HTTP against the simulator: the learn
switch at the simulator, learn-state reports, codes stored in the code list,
single and repeated sends with their send-state reports, and the queries."""
import base64
import json
import os
import struct
import time

import pytest

from test_interface_start import service_log
from test_ports_common import OWN_SLOT, pid, ports, reports_until  # noqa: F401

IR_SET, IR_SEND = 0x30508, 0x30509
REPORT_IR_DATA = 0x3A303
LEARN_REPORT, SEND_REPORT = 0x63412, 0x63415
IR_A = pid(OWN_SLOT, 2)      # enabled
IR_B = pid(1, 2)             # the demo sub-card's, "isEnable" 0
ORDER_REPORT = 0x6f000


def pack(durations):
    return b"".join(struct.pack("<H", d) for d in durations)


def b64(b):
    return base64.b64encode(b).decode()


NEC_IN = [905, 447, 57, 230, 58, 60, 890, 200, 56]
NEC_OUT = [900, 450, 56, 169, 56, 56, 900, 225, 56]
UNFIT = [900, 450, 56, 2999, 56]


def info(key="7"):
    return {"devType": "tv", "devManufacturer": "acme", "devModel": "m1", "keyNum": key, "keyName": "power"}


class Ir:
    def __init__(self, ports):
        self.p = ports
        self.http = ports.http

    def learn(self, port=IR_A, enable=1, timeout=5000, liststate=0, key="7", **extra):
        body = {"irId": port, "enable": enable, "timeout": timeout, "liststate": liststate, "irInfo": info(key)}
        body.update(extra)
        for k in [k for k, v in body.items() if v is None]:
            del body[k]
        r = self.http.request("POST", "/quelm/v1/interface/ir-learn", json.dumps(body))
        assert r.status == 200
        return r.json()

    def push_code(self, data, port=IR_A):
        self.p.sim.push_report(REPORT_IR_DATA, message="ApiIrDataPb",
                               fields={"interface": {"slot": port >> 8, "connector": port & 0xFF},
                                       "data": b64(data)})

    def push_code_taken(self, data, port=IR_A, timeout=10.0):
        """Push a code and wait until the service has logged taking it."""
        line = "slot:%d connector:%d len:%d" % (port >> 8, port & 0xFF, len(data))
        seen = service_log(self.p.service.root).count(line)
        self.push_code(data, port)
        deadline = time.monotonic() + timeout
        while service_log(self.p.service.root).count(line) == seen:
            assert time.monotonic() < deadline, "code not taken"
            time.sleep(0.01)

    def switches(self, mark, count=None):
        return [(f["msg"]["interface"]["slot"] << 8 | f["msg"]["interface"]["connector"],
                 f["msg"].get("learn_switch", False)) for f in self.p.frames(IR_SET, mark, count)]

    def sends(self, mark, count=None, timeout_ms=10000):
        return self.p.frames(IR_SEND, mark, count, timeout_ms)

    def learn_reports(self, count, timeout=10.0):
        return [r[0] for r in self.p.collect(LEARN_REPORT, count, timeout)]

    def codes(self):
        return self.http.api("GET", "interface/irfile-list")["data"]["list"]

    def state(self, port=-1):
        return self.http.api("GET", "interface/irlearn-state", query={"irId": port})

    def create(self, key, data):
        aux = {"devType": "tv", "devManufacturer": "acme", "devModel": "m1", "keyNum": key, "keyName": "k"}
        r = self.http.request("POST", "/quelm/v1/interface/irfile-create",
                              json.dumps([{"irFileIdInfo": {"auxInfo": aux, "data": data}}]))
        assert r.json()["code"] == 0

    def put(self, route, body):
        r = self.http.put("/quelm/v1/interface/" + route, body if isinstance(body, str) else json.dumps(body))
        assert r.status == 200
        return r.json() if r.body else None


@pytest.fixture
def ir(ports):
    return Ir(ports)


def report(port, state, cal=0):
    return {"irId": port, "state": state, "irCalibrationState": cal}


# ---- learning ----

IR_FILE = "/userdata/iot/conf/interface/ir_file.json"


@pytest.mark.parametrize("liststate,failed", [(0, 1), (1, 5)], ids=["single", "list"])
def test_a_learned_code_that_cannot_be_stored_ends_as_failed(ir, liststate, failed):
    ir.create("7", "AAE=")
    before = ir.codes()
    path = ir.p.service.path(IR_FILE)
    os.rename(path, path + ".aside")
    os.makedirs(path)
    try:
        ir.learn(liststate=liststate, key="7")
        assert ir.learn_reports(1) == [report(IR_A, 3)]
        ir.push_code(pack(NEC_IN))
        assert ir.learn_reports(1) == [report(IR_A, failed)]
    finally:
        os.rmdir(path)
        os.rename(path + ".aside", path)
    # The list is what its file holds: the old code of key 7.
    assert ir.codes() == before
    assert ir.state(IR_A)["data"] == [report(IR_A, failed)]


def test_learn_stores_normalised_code_and_reports(ir):
    mark = ir.p.mark()
    assert ir.learn() == {"data": {}, "code": 0, "message": "ok"}
    assert ir.switches(mark, 1) == [(IR_A, True)]
    assert ir.learn_reports(1) == [report(IR_A, 3)]
    ir.push_code(pack(NEC_IN))
    assert ir.learn_reports(1) == [report(IR_A, 0)]
    [code] = [c for c in ir.codes() if c["irFileId"] == "7"]
    assert base64.b64decode(code["irFileIdInfo"]["data"]) == pack(NEC_OUT)
    assert code["irFileIdInfo"]["auxInfo"] == info()
    assert ir.state(IR_A)["data"] == [report(IR_A, 0)]
    # List mode, a code that fits no timing: stored as captured, flagged.
    ir.learn(liststate=1, key="8")
    ir.learn_reports(1)
    ir.push_code(pack(UNFIT))
    assert ir.learn_reports(1) == [report(IR_A, 4, 1)]
    assert base64.b64decode(ir.codes()[-1]["irFileIdInfo"]["data"]) == pack(UNFIT)
    # Relearning key 7 in list mode with an empty code: state 5, stored empty, at the end.
    ir.learn(liststate=1, key="7")
    ir.learn_reports(1)
    ir.push_code(b"")
    assert ir.learn_reports(1) == [report(IR_A, 5)]
    assert [c["irFileId"] for c in ir.codes()][-2:] == ["8", "7"]
    assert ir.codes()[-1]["irFileIdInfo"]["data"] == ""
    # No run waiting: nothing stored, no report, the calibration flag follows.
    before = ir.codes()
    ir.push_code(pack(UNFIT))
    assert ir.p.none_of(LEARN_REPORT, 0.5) == []
    assert ir.codes() == before
    assert ir.state(-1)["data"] == [report(IR_A, 5, 1), report(IR_B, 5, 1)]
    assert ir.state(12345)["data"] == []


def test_learn_long_code_stored_whole(ir):
    long_code = [900, 450] + [56] * 5998  # 12,000 bytes
    ir.learn(key="long")
    ir.learn_reports(1)
    ir.push_code(pack(long_code))
    assert ir.learn_reports(1) == [report(IR_A, 0)]
    assert base64.b64decode(ir.codes()[-1]["irFileIdInfo"]["data"]) == pack(long_code)


def test_learn_timeouts(ir):
    t0 = time.monotonic()
    ir.learn(timeout=0)
    assert ir.learn_reports(2) == [report(IR_A, 3), report(IR_A, 1)]
    t0 = time.monotonic()
    ir.learn(timeout=15)
    got = reports_until(ir.p.reports, {LEARN_REPORT}, lambda o: len(o) >= 2)
    assert [g[1][0]["state"] for g in got] == [3, 1]
    assert got[1][2] - t0 >= 0.020
    # A timed-out run's code is not stored (and is taken before the next run).
    before = ir.codes()
    ir.push_code_taken(pack(NEC_IN))
    assert ir.codes() == before
    # 100 ms, then at once a restart with 5000: the old time-out is stale.
    ir.learn(timeout=100)
    ir.learn(timeout=5000)
    t1 = time.monotonic()
    states = [r[0]["state"] for r in ir.p.collect(LEARN_REPORT, 3)]
    assert states == [3, 6, 3]  # the waiting run is stopped first
    got = reports_until(ir.p.reports, {LEARN_REPORT}, lambda o: len(o) >= 1, timeout=15)
    assert got[0][1] == [report(IR_A, 1)]
    assert got[0][2] - t1 >= 4.9


def test_stop_while_waiting_switches_off_twice(ir):
    ir.learn()
    ir.learn_reports(1)
    mark = ir.p.mark()
    assert ir.learn(enable=0)["code"] == 0
    assert ir.switches(mark, 2) == [(IR_A, False), (IR_A, False)]
    assert ir.learn_reports(2) == [report(IR_A, 6), report(IR_A, 6)]
    # Stopped: a late code is not stored and no time-out follows.
    before = ir.codes()
    ir.push_code_taken(pack(NEC_IN))
    assert ir.codes() == before


@pytest.mark.parametrize("timed_out", [False, True], ids=["waiting", "timed-out"])
def test_start_on_other_port_switches_the_old_one_off(ir, timed_out):
    ir.learn(timeout=0 if timed_out else 5000, key="a")
    ir.learn_reports(2 if timed_out else 1)
    mark = ir.p.mark()
    assert ir.learn(port=IR_B, key="b")["code"] == 0
    assert ir.switches(mark, 2) == [(IR_A, False), (IR_B, True)]
    assert ir.learn_reports(2) == [report(IR_A, 6), report(IR_B, 3)]
    before = ir.codes()
    ir.push_code(pack(NEC_IN), port=IR_A)       # old port: not stored
    assert ir.p.none_of(LEARN_REPORT, 0.5) == []
    assert ir.codes() == before
    ir.push_code(pack(NEC_IN), port=IR_B)
    assert ir.learn_reports(1) == [report(IR_B, 0)]
    assert ir.codes()[-1]["irFileId"] == "b"


def test_code_right_after_the_reply_is_stored(ir):
    ir.learn(key="fast")
    ir.push_code(pack(NEC_IN))
    assert ir.learn_reports(2) == [report(IR_A, 3), report(IR_A, 0)]
    assert ir.codes()[-1]["irFileId"] == "fast"


@pytest.mark.parametrize("port, code", [
    (pid(OWN_SLOT, 9), -3), (pid(9, 2), -3), (-1, -3),  # no such port
    (None, -5),                                        # no "irId"
    (str(IR_A), -18),                                  # the port's id as text
])
def test_learn_on_a_port_the_unit_does_not_have(ir, port, code):
    """Refused with its code, nothing switched, no learn report; learning
    on the real port goes on afterwards."""
    mark = ir.p.mark()
    assert ir.learn(port=port) == {"data": {}, "code": code, "message": "ok"}
    assert ir.p.none_of(LEARN_REPORT, 0.5) == []
    assert ir.switches(mark) == []
    assert ir.learn()["code"] == 0
    assert ir.switches(mark, 1) == [(IR_A, True)]


def test_learn_refusals(ir):
    r = ir.http.request("POST", "/quelm/v1/interface/ir-learn", "{nope")
    assert r.status == 200 and r.body == b""
    mark = ir.p.mark()
    assert ir.learn(irInfo=None)["code"] == -5
    assert ir.switches(mark) == []
    ir.p.refuse(IR_SET, err=-7)
    assert ir.learn()["code"] == -7
    ir.p.sim.clear_replies(IR_SET)


def test_full_list_refuses_start_and_stop(ir):
    aux = lambda k: {"devType": "", "devManufacturer": "", "devModel": "", "keyNum": k, "keyName": ""}
    for start in range(0, 1000, 250):
        body = [{"irFileIdInfo": {"auxInfo": aux(str(i)), "data": ""}} for i in range(start, start + 250)]
        r = ir.http.request("POST", "/quelm/v1/interface/irfile-create", json.dumps(body))
        assert r.json()["code"] == 0
    mark = ir.p.mark()
    assert ir.learn()["code"] == -3
    assert ir.learn(enable=0)["code"] == -3
    assert ir.switches(mark) == []


# ---- sending ----

CODE136 = b64(pack([900, 450] + [56] * 66))   # 136 bytes: a period of 250 ms
SHORT = b64(pack([900, 450]))


def sent_data(frames):
    return [base64.b64decode(f["msg"].get("data", "")) if isinstance(f["msg"].get("data"), str)
            else f["msg"].get("data") for f in frames]


def test_send_table(ir):
    ir.create("1", SHORT)
    cases = [  # (route, item, item code, sends)
        ("irsend-id", {"irId": IR_A, "irFileId": "1", "mode": 0, "seqId": "s"}, 0, 1),
        ("irsend-id", {"irId": IR_A, "irFileId": "nope", "mode": 0, "seqId": "s"}, 0, 0),
        ("irsend-id", {"irId": IR_B, "irFileId": "1", "mode": 0, "seqId": "s"}, -3, 0),
        ("irsend-id", {"irId": pid(OWN_SLOT, 9), "irFileId": "1", "mode": 0, "seqId": "s"}, -3, 0),
        ("irsend-id", {"irId": pid(77, 2), "irFileId": "1", "mode": 0, "seqId": "s"}, -3, 0),
        ("irsend-obj", {"irId": IR_B, "irFileIdObj": info("1"), "mode": 0, "seqId": "s"}, -5000, 0),
        ("irsend-obj", {"irId": IR_A, "mode": 0, "seqId": "s", "data": SHORT}, -5, 0),
        ("irsend-obj", {"irId": IR_A, "irFileIdObj": info("1"), "mode": 0, "seqId": "s"}, 0, 1),
        ("irsend-obj", {"irId": IR_A, "irFileIdObj": info("zz"), "mode": 0, "data": CODE136}, 0, 1),
        ("irsend-obj", {"irId": IR_A, "irFileIdObj": info("zz"), "mode": 0, "seqId": "s"}, 0, 0),
        ("irsend-id", {"irId": IR_A, "irFileId": "1", "mode": 2, "seqId": "s"}, 0, 0),
    ]
    for route, item, code, sends in cases:
        mark = ir.p.mark()
        r = ir.put(route, [item])
        want = {"code": code}
        if "seqId" in item:
            want["seqId"] = "s"
        assert r["data"] == ([want] if route == "irsend-obj" or "seqId" in item else []), (route, item)
        assert r["code"] == code, (route, item)
        ir.sends(mark, sends or None)  # what must go has gone, and then no more
        time.sleep(0.1)
        assert len(ir.sends(mark)) == sends, (route, item)
    # Items without "seqId": no entry by id, an entry by object.
    assert ir.put("irsend-id", [{"irId": IR_A, "irFileId": "1", "mode": 0}])["data"] == []
    assert ir.put("irsend-obj", [{"irId": IR_A, "irFileIdObj": info("1"), "mode": 0}])["data"] == [{"code": 0}]
    # Not JSON: no reply text.
    for route in ("irsend-id", "irsend-obj"):
        assert ir.put(route, "{bad") is None


def test_send_reports_and_refusal(ir):
    ir.create("1", SHORT)
    ir.p.drain(0.3)
    mark = ir.p.mark()
    ir.put("irsend-id", [{"irId": IR_A, "irFileId": "1", "mode": 0}])
    [f] = ir.sends(mark, 1)
    assert f["msg"]["interface"] == {"slot": OWN_SLOT, "connector": 2}
    assert [r[0] for r in ir.p.collect(SEND_REPORT, 2)] == [
        {"irId": IR_A, "commState": {"commDir": 0, "commState": 1}},
        {"irId": IR_A, "commState": {"commDir": 0, "commState": 0}}]
    ir.p.refuse(IR_SEND, err=-9)
    r = ir.put("irsend-id", [{"irId": IR_A, "irFileId": "1", "mode": 0, "seqId": "x"}])
    assert r == {"data": [{"seqId": "x", "code": -9}], "code": -9, "message": "ok"}
    ir.p.sim.clear_replies(IR_SEND)


def test_too_many_items_refused(ir):
    ir.create("1", SHORT)
    mark = ir.p.mark()
    r = ir.put("irsend-obj", [{"irId": IR_A, "irFileIdObj": info("1"), "mode": 0, "isAsync": 1}] * 1025)
    assert r["code"] == -5 and r["data"] == []
    assert ir.sends(mark) == []
    assert ir.p.none_of(ORDER_REPORT, 0.5) == []


def test_async_send_obj(ir):
    ir.create("1", SHORT)
    mark = ir.p.mark()
    r = ir.put("irsend-obj", [{"irId": IR_A, "irFileIdObj": info("1"), "mode": 0, "isAsync": 1, "seqId": "a"},
                              {"irId": IR_A, "irFileIdObj": info("1"), "mode": 0}])
    assert r["code"] == 0
    assert {e["orderId"] for e in r["data"]} == {r["data"][0]["orderId"]} and len(r["data"]) == 2
    assert all(e["code"] == 0 for e in r["data"])
    ir.sends(mark, 2)


def test_repeat_period_stop_and_replace(ir):
    ir.create("long", CODE136)
    ir.create("short", SHORT)
    mark = ir.p.mark()
    assert ir.put("irsend-id", [{"irId": IR_A, "irFileId": "long", "mode": 1}])["code"] == 0
    frames = ir.sends(mark, 3)
    gaps = [b["time"] - a["time"] for a, b in zip(frames, frames[1:3])]
    assert all(g >= 0.25 for g in gaps), gaps
    st = ir.http.api("GET", "interface/irsend-state", query={"irId": -1})["data"]
    assert [e["irId"] for e in st] == [IR_A, IR_B]
    # Replaced by a short repeat: from the reply on only the short code goes out.
    ir.put("irsend-id", [{"irId": IR_A, "irFileId": "short", "mode": 1}])
    mark = ir.p.mark()
    got = ir.sends(mark, 3)
    assert {len(base64.b64decode(f["msg"]["data"])) for f in got} == {4}
    # Stop: nothing within two periods.
    ir.put("irsend-id", [{"irId": IR_A, "irFileId": "short", "mode": 2}])
    mark = ir.p.mark()
    time.sleep(0.2)
    assert ir.sends(mark) == []
    # Repeat then stop in one body: at most one send.
    mark = ir.p.mark()
    ir.put("irsend-id", [{"irId": IR_A, "irFileId": "long", "mode": 1}, {"irId": IR_A, "irFileId": "long", "mode": 2}])
    time.sleep(0.6)
    assert len(ir.sends(mark)) <= 1
    # A stored code that is missing leaves a repeat running.
    ir.put("irsend-id", [{"irId": IR_A, "irFileId": "short", "mode": 1}])
    ir.put("irsend-id", [{"irId": IR_A, "irFileId": "none", "mode": 2}])
    mark = ir.p.mark()
    ir.sends(mark, 2)
    ir.put("irsend-id", [{"irId": IR_A, "irFileId": "short", "mode": 2}])


def test_ir_list(ir):
    r = ir.http.api("GET", "interface/ir-list")
    assert r["code"] == 0
    assert {k: v for k, v in r["data"].items() if k != "list"} == {"count": 0, "page": 0, "totalCount": 0,
                                                                      "totalPage": 0}
    # The sub-card's port is not enabled: left out.
    assert r["data"]["list"] == [{"irId": IR_A, "irIdObj": {"nodeId": 0, "slotId": OWN_SLOT, "index": 2},
                                  "info": {"workMode": 0}, "name": "IR2",
                                  "commState": {"commDir": 0, "commState": 0}}]
    assert ir.http.api("GET", "interface/ir-list", query={"irId": IR_B})["data"]["list"] == []
