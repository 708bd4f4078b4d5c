"""Threshold rules end to end: the four routes with the rule file, and the
rules firing on rule variables of a bound loopback device, their event
lists run by the rules' event runner against the simulator.

Rule variables are set through the rules' test hook ("var_set"); the
loopback device is played as in test_external_devices.py.
"""
import base64
import json
import os
import time

import pytest

from lib import procs
from lib.http_client import HTTP_PORT, Http
from test_external_devices import PLAIN, NET_CTRL, bind, decode_ctrl, devices, hooks_on  # noqa: F401
from test_ports_common import IO_SET, OWN_SLOT, UART_SEND, pid, ports, reports_until  # noqa: F401
from test_trigger_core import Hook

NET_SEND = 0x3050B
FIRED, RULE_EVENT = 0xf0704, 0xf0705
RULE_FILE = "/userdata/iot/conf/device/threshold_value_list.json"
COM1, IO1 = pid(OWN_SLOT, 1), pid(OWN_SLOT, 1)


def b64(b):
    return base64.b64encode(b).decode()


def cond(tid, dev="d1", compare=2, vtype=10, value="20"):
    return {"deviceId": dev, "thresholdId": tid, "cmdType": 3, "cmdId": 4, "compare": compare,
            "valueType": vtype, "value": value}


def rule(rid, logic="t1", conds=None, events=None, time_s=100, enable=1):
    return {"isEnable": enable, "triggerId": rid, "triggeringTime": time_s, "triggerName": "n-" + rid,
            "logicFunc": logic, "eventList": events if events is not None else [],
            "thresholdInfo": conds if conds is not None else [cond("t1")]}


class Rules:
    def __init__(self, service, http):
        self.service = service
        self.http = http

    def create(self, body):
        return self.http.api("POST", "centralctrl/threshold_create",
                             body if isinstance(body, (str, bytes)) else json.dumps(body))

    def switch(self, items):
        return self.http.api("POST", "centralctrl/threshold_switch", items)

    def key(self):
        return self.http.api("GET", "centralctrl/threshold_key")

    def clear(self):
        return self.http.api("DELETE", "centralctrl/clear_threshold_value")

    def held(self, ids):
        """Which of the ids are rules in memory (switch answers -3 for others)."""
        return [i for i in ids if self.switch([{"triggerId": i, "isEnable": 1}])["code"] == 0]

    def file(self, bak=False):
        p = self.service.path(RULE_FILE + (".bak" if bak else ""))
        if not os.path.exists(p):
            return None
        with open(p) as f:
            return json.load(f)


@pytest.fixture
def rules(hooks_on, service):
    return Rules(service, Http())


def restart(service):
    """Stops the service and starts it again on the same board root; the
    caller stops the new process."""
    service.proc.stop()
    env = dict(os.environ)
    env["CTRLHUB_BOARD_ROOT"] = service.root
    env.setdefault("ASAN_OPTIONS", "detect_leaks=0")
    binary = os.path.join(os.environ.get("CTRLHUB_BUILD") or os.path.join(procs.REPO, "build", "test"),
                          "ctrlhub")
    os.remove(service.path(procs.SERVICE_LOG))
    p = procs.Proc("ctrlhub", [binary], service.log_path + ".2", env=env)
    service.proc = p
    procs.wait_until(lambda: procs.http_answers(HTTP_PORT), 60, "HTTP", p, step=0.2)
    procs.wait_init_done(service)
    return p


A, B, C = rule("A"), rule("B"), rule("C")
NO_LOGIC = {k: v for k, v in rule("B").items() if k != "logicFunc"}
TEXT_ENABLE = dict(rule("B"), isEnable="1")
ABC = rule("B", conds=[cond("t1", value="abc"), cond("t2", value="5")])

# name, body, code, rules held afterwards, rule file afterwards (None: none)
CASES = [
    ("second rule lacks logicFunc", {"key": "k2", "data": [A, NO_LOGIC]}, -5, ["A"], None),
    ("isEnable as text skips that rule", {"key": "k2", "data": [A, TEXT_ENABLE, C]}, -1, ["A", "C"],
     "body"),
    ("value abc for a float", {"key": "k2", "data": [ABC]}, -1, ["B"], "body"),
    ("key not text", {"key": 5, "data": [A]}, -18, [], None),
    ("data not an array", {"key": "k2", "data": {}}, -18, [], None),
    ("not JSON", "{nope", -5, [], None),
    ("empty thresholdInfo", {"key": "k2", "data": [rule("E", conds=[])]}, 0, ["E"], "body"),
]


def test_create_codes_key_file_and_memory(rules):
    for name, body, code, held, stored in CASES:
        first = {"key": "k1", "data": [rule("X")]}
        assert rules.create(first) == {"data": [], "code": 0, "message": "ok"}, name
        assert rules.file() == first, name
        assert rules.create(body) == {"data": [], "code": code, "message": "ok"}, name
        assert rules.held(["A", "B", "C", "E", "X"]) == held, name
        assert rules.file() == (body if stored == "body" else None), name
        # A stored set keeps the one it replaced as the backup; a body that
        # does not read to its end clears the backup too.
        assert rules.file(bak=True) == (first if stored == "body" else None), name
        key = "k2" if isinstance(body, dict) and isinstance(body.get("key"), str) else ""
        assert rules.key() == {"data": [{"key": key}], "code": 0, "message": "ok"}, name


def test_switch_key_clear_and_restart(rules):
    body = {"key": "k7", "data": [A, TEXT_ENABLE, C]}
    assert rules.create(body)["code"] == -1
    assert rules.switch([{"triggerId": "A", "isEnable": 0}, {"triggerId": "nope", "isEnable": 1},
                         {"triggerId": "C", "isEnable": 2}])["code"] == -3
    assert rules.switch([])["code"] == -3
    assert rules.switch({"triggerId": "A"})["code"] == -18
    assert rules.switch([{"triggerId": "A"}])["code"] == -5
    assert rules.switch([{"triggerId": 1, "isEnable": 1}])["code"] == -1
    assert rules.file() == body      # switch is memory only
    p = restart(rules.service)
    try:
        assert rules.key()["data"] == [{"key": "k7"}]
        assert rules.held(["A", "B", "C"]) == ["A", "C"]   # the loader skips B again
        assert rules.clear() == {"data": [], "code": 0, "message": "ok"}
        assert rules.key() == {"data": [{"key": ""}], "code": 0, "message": "ok"}
        assert rules.file() is None and rules.file(bak=True) is None
    finally:
        p.stop()


@pytest.fixture
def fire(hooks_on, devices, ports, service, reports):
    """A bound, online loopback device "d1" and the hook to set its variables."""
    http = Http()
    assert bind(http, "d1", PLAIN, 9001)["code"] == 0
    h = Hook(service.root)

    def var(value, vtype=10, dev="d1"):
        assert h("var_set", deviceId=dev, cmdType=3, cmdId=4, valueType=vtype, value=value) == {"result": 0}

    yield Rules(service, http), var, ports
    h.close()


def rule_reports(ports, count, timeout=15.0):
    """(code, JSON) of the next `count` 0xf0704 and 0xf0705 reports."""
    got = reports_until(ports.reports, (FIRED, RULE_EVENT), lambda out: len(out) >= count, timeout)
    return [(c, d) for c, d, _ in got]


def test_firing_runs_net_delay_io_and_order(fire):
    rules, var, ports = fire
    sim = ports.sim
    mark = ports.mark()
    order = [{"deviceId": "d1", "seqId": "s1",
              "cmdInfo": {"cmdType": 1, "cmdId": 4, "reqParaList": [{"val": "hi"}]}}]
    events = [
        {"eventName": "net", "eventDesc": "n", "eventPara": {
            "type": 2, "portMode": 0, "paraInfo": {"para1": "10.1.2.3", "para2": "5005"},
            "eventData": b64(b"go")}},
        {"eventName": "wait", "eventDesc": "w", "eventPara": {"type": 4, "portMode": 1000}},
        {"eventName": "lamp", "eventDesc": "i", "eventPara": {"type": 1, "portId": IO1, "portMode": 1}},
        {"eventName": "dev", "eventDesc": "o", "eventPara": {"type": 8, "paraInfo": {"para1": order}}},
    ]
    assert rules.create({"key": "k", "data": [rule("R", events=events)]})["code"] == 0
    var("30")
    got = rule_reports(ports, 5)
    assert got[0] == (FIRED, {"triggerId": "R"})
    assert [(c, g["eventName"]) for c, g in got[1:]] == [
        (RULE_EVENT, "net"), (RULE_EVENT, "wait"), (RULE_EVENT, "lamp"), (RULE_EVENT, "dev")]
    assert got[1][1]["eventState"] == got[2][1]["eventState"]   # the delay reports the action before it
    assert got[4][1]["eventState"] == 0 and got[4][1]["triggerId"] == "R"
    [net] = ports.frames(NET_SEND, mark, count=1)
    [io] = ports.frames(IO_SET, mark, count=1)
    assert io["time"] - net["time"] >= 0.999
    ctrl = [decode_ctrl(bytes.fromhex(f["data"]))[1] for f in sim.log(code=NET_CTRL, since=mark)]
    assert any(b"hi" in p for p in ctrl)
    # Held off for 100 s: no second firing.
    assert ports.none_of(FIRED, wait=1.5) == []


def test_unbound_device_and_text_against_number(fire):
    rules, var, ports = fire
    var("3", vtype=9)
    var("30", dev="nobody")
    body = {"key": "k", "data": [rule("S", conds=[cond("t1", vtype=9)]),
                                 rule("N", conds=[cond("t1", vtype=10)]),
                                 rule("U", conds=[cond("t1", dev="nobody")])]}
    assert rules.create(body)["code"] == 0
    # "3" > "20" as text, 3 < 20 as a number; "nobody" is not bound.
    got = rule_reports(ports, 1)
    assert got == [(FIRED, {"triggerId": "S"})]
    assert ports.none_of(FIRED, wait=1.5) == []


def test_runner_does_not_hold_a_second_rule_behind_a_slow_reply(fire):
    rules, var, ports = fire
    ports.sim.set_reply(UART_SEND, delay_ms=3000)
    slow = [{"eventName": "say", "eventDesc": "c",
             "eventPara": {"type": 0, "portId": COM1, "portMode": 0, "dataType": 0, "eventData": b64(b"x")}}]
    body = {"key": "k", "data": [rule("A", events=slow),
                                 rule("B", conds=[cond("t2", compare=0)], logic="t2")]}
    assert rules.create(body)["code"] == 0
    var("30")            # A fires, its COM send waits 3 s for the reply
    got = rule_reports(ports, 1)
    assert got == [(FIRED, {"triggerId": "A"})]
    var("10")            # B (10 < 20) fires meanwhile
    got = rule_reports(ports, 2)
    assert got[0] == (FIRED, {"triggerId": "B"})
    assert got[1][0] == RULE_EVENT and got[1][1]["eventName"] == "say"


def test_run_queued_during_a_delay_goes_before_the_rest(fire):
    rules, var, ports = fire
    ev = lambda name, t, **kw: {"eventName": name, "eventDesc": name, "eventPara": dict(type=t, **kw)}
    body = {"key": "k", "data": [
        rule("A", events=[ev("a1", 7), ev("wait", 4, portMode=2000), ev("a2", 7)]),
        rule("B", conds=[cond("t2", compare=0)], logic="t2", events=[ev("b1", 7)])]}
    assert rules.create(body)["code"] == 0
    var("30")
    got = rule_reports(ports, 3)
    assert [g.get("eventName", g.get("triggerId")) for _, g in got] == ["A", "a1", "wait"]
    var("10")
    got = rule_reports(ports, 3)
    assert [g.get("eventName", g.get("triggerId")) for _, g in got] == ["B", "b1", "a2"]


def test_rule_reports_under_the_threshold_code_and_a_broken_order_abandons(fire):
    rules, var, ports = fire
    events = [{"eventName": "n", "eventDesc": "d", "eventPara": {"type": 7}},
              {"eventPara": {"type": 8}},   # no parameters: the rest is abandoned
              {"eventName": "late", "eventDesc": "d", "eventPara": {"type": 7}}]
    assert rules.create({"key": "k", "data": [rule("rule-9", events=events)]})["code"] == 0
    var("30")
    got = rule_reports(ports, 2)
    assert got == [(FIRED, {"triggerId": "rule-9"}),
                   (RULE_EVENT, {"type": 7, "eventDesc": "d", "eventName": "n", "eventState": 0,
                                 "triggerId": "rule-9"})]
    assert ports.none_of(RULE_EVENT, wait=0.5) == []


TRIGGER_FILE = "/userdata/iot/conf/trigger/trigger_list.json"
DEVICE_FILE = "/userdata/iot/conf/device/order_device_list.json"
CARD_ATTRIB = 0x30005
STORED_TRIGGERS = [{"triggerId": i, "triggerPara": {"triggerPortType": 0, "triggerPortId": COM1,
                                                    "Data": "AQ=="}} for i in (0, 1)]


@pytest.fixture
def slow_start(board_root, sim):
    """Stored rules, triggers and a bound device; start-up held 3 s at the
    main board's card attributes, before the rules are loaded."""
    def put(path, content):
        full = os.path.join(board_root, path.lstrip("/"))
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w") as f:
            json.dump(content, f)
    put(RULE_FILE, {"key": "old", "data": [rule("P")]})
    put(TRIGGER_FILE, STORED_TRIGGERS)
    put(DEVICE_FILE, [{"device_vi_id": "d1", "device_id": 4321, "device_model_id": PLAIN,
                       "device_type": 0, "monitor_state": 0, "type": 3, "slot": 0, "connctor": 0,
                       "cascadeId": 0, "ip": "127.0.0.1", "port": "9001", "usr": "u", "password": "p"}])
    sim.client.set_reply(CARD_ATTRIB, demo=True, delay_ms=3000, once=True)


@pytest.mark.startup_window
def test_requests_in_the_start_up_window_wait_for_the_load(hooks_on, slow_start, devices, service,
                                                           reports):
    import threading
    http = Http(timeout=60)
    answers = {}
    ev = [{"eventName": "u", "eventDesc": "u", "eventPara": {"type": 7}}]

    def ask(name, method, route, body):
        answers[name] = http.api(method, route, body)

    threads = [threading.Thread(target=ask, args=("create", "POST", "centralctrl/threshold_create",
                                                  {"key": "new", "data": [rule("Q", events=ev)]})),
               threading.Thread(target=ask, args=("delete", "DELETE", "centralctrl/trigger-delete",
                                                  [{"triggerId": 7}]))]
    for t in threads:
        t.start()
    for t in threads:
        t.join(60)
    assert answers == {"create": {"data": [], "code": 0, "message": "ok"}, "delete": {"code": -3}}
    procs.wait_init_done(service)
    with open(service.path(TRIGGER_FILE)) as f:
        assert json.load(f) == STORED_TRIGGERS
    assert Rules(service, http).key()["data"] == [{"key": "new"}]
    h = Hook(service.root)
    try:
        assert h("var_set", deviceId="d1", cmdType=3, cmdId=4, valueType=10, value="30") == {"result": 0}
    finally:
        h.close()

    class Box:
        pass
    box = Box()
    box.reports = reports
    got = rule_reports(box, 2)
    assert got == [(FIRED, {"triggerId": "Q"}),
                   (RULE_EVENT, {"type": 7, "eventDesc": "u", "eventName": "u", "eventState": 0,
                                 "triggerId": "Q"})]
    # One rule Q (not two), and P is gone: nothing more.
    late = []
    deadline = time.monotonic() + 2
    while time.monotonic() < deadline:
        try:
            r = reports.recv_report(max(0.05, deadline - time.monotonic()))
        except Exception:
            break
        if r.get("code") in (FIRED, RULE_EVENT):
            late.append(r["code"])
    assert late == []
