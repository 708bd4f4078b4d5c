"""Storing routes whose file cannot be written: with a folder in place of
the route's file, the route answers a failure, its read-back still shows
what the file holds, the file's ".bak" is left as it was, and after a
restart the read-back shows the same."""
import json
import os
import time

import pytest

from lib import raw_http
from test_ir_file import item as ir_item
from test_durable import (CLOUD_FILE, CUSTOM_FILE, DEVICE_JSON, DEVICE_LIST, EVENT_FILE, IR_FILE, MATRIX_FILE,  # noqa: F401
                          MONITOR_LIST, PLAN_FILE, TIMELINE_FILE, TRIGGER_FILE, bind, bound, matrix_route,
                          read, runner)

CONF = "/userdata/iot/conf"
VI_CACHE_FILE = CONF + "/device/vi_cache_file.json"
THRESHOLD_FILE = CONF + "/device/threshold_value_list.json"
VI_TRIGGER_FILE = CONF + "/trigger/vi_trigger_list.json"


def ir_codes(http):
    return http.api("GET", "interface/irfile-list")["data"]["list"]


def ir_import(http, codes):
    parts = [("config", None, json.dumps({"type": 1}).encode()),
             ("file", "codes.iot", json.dumps(codes).encode())]
    body, ctype = raw_http.multipart(parts, "----storeBoundary")
    r = http.request("POST", "/quelm/v1/interface/irfile-import", body=body, headers={"Content-Type": ctype})
    assert r.status == 200
    return r.json()


def matrix_list(http):
    return http.api("GET", "interface/matrix-list")["data"]["list"]


def plan_list(http):
    return http.api("GET", "interface/matrixplan-list")["data"]["list"]


def plan(name):
    return {"name": name, "planIdInfo": [dict(matrix_route(0x100, 0x104), matrixId=1)]}


def monitor_md5(runner):
    return json.loads(read(runner.root, MONITOR_LIST)).get("md5")


def vi_cached(http, vid):
    """The stored object without its "seqId" (a loaded object has one)."""
    reply = http.api("GET", "centralctrl/vi_cache", query={"vId": vid})
    for obj in reply["data"]:
        obj.pop("seqId", None)
    return reply


def name_of(http):
    def find(obj):
        if isinstance(obj, dict):
            if isinstance(obj.get("general"), dict) and "name" in obj["general"]:
                return obj["general"]["name"]
            obj = list(obj.values())
        if isinstance(obj, list):
            for v in obj:
                got = find(v)
                if got is not None:
                    return got
        return None
    return find(http.api("GET", "node/detail"))


def com_trigger(port=0x101):
    return {"triggerName": "t", "triggerPara": {"triggerPortType": 0, "triggerPortId": port, "triggerPortMode": 0,
                                                "Data": "AQI=", "isSubstr": 0}}


def an_event(name="e"):
    return {"eventName": name, "eventPara": {"type": 4, "portMode": 1}}


def threshold_rule(rid):
    return {"isEnable": 1, "triggerId": rid, "triggeringTime": 100, "triggerName": "n-" + rid, "logicFunc": "t1",
            "eventList": [], "thresholdInfo": [{"deviceId": "d1", "thresholdId": "t1", "cmdType": 3, "cmdId": 4,
                                                "compare": 2, "valueType": 10, "value": "20"}]}


def vi_list(tid):
    return {"isEnable": 1, "triggerId": tid, "triggeringTime": 0, "triggerName": "n-" + tid, "logicFunc": "c1",
            "eventList": [], "triggerList": [{"logicId": "c1", "triggerPara": {
                "triggerPortType": 0, "triggerPortMode": 0, "triggerPortId": 0x101, "Data": "AQI=", "isSubstr": 0,
                "paraInfo": {}}}]}


def held_rules(http, kind):
    """The key of a rule configuration and which of its rule ids are in
    memory (a switch answers -3 for an id it does not hold)."""
    key = http.api("GET", "centralctrl/%s_key" % kind)["data"]
    return key, [i for i in ("r0", "r1", "r2", "v0", "v1", "v2")
                 if http.api("POST", "centralctrl/%s_switch" % kind, [{"triggerId": i, "isEnable": 1}])["code"] == 0]


def vi_timeline(name, n_events):
    """A vi timeline whose n_events inline events (one time point and the
    start group) become stored events."""
    def inline(i):
        return {"eventSeq": i, "eventName": "%s-%d" % (name, i), "eventPara": {"type": 4, "portMode": 10}}
    return {"viTimelineId": name, "cost": 5, "timePoint": [{"time": 0, "timeSeq": 0, "eventList": [
        inline(i) for i in range(n_events)]}], "startEvent": [inline(n_events)]}


def timelines_and_events(h, r):
    return (h.api("GET", "centralctrl/timeline")["data"],
            h.api("GET", "centralctrl/event-list")["data"]["list"])


CUSTOM_BODY = {"mode": 3, "softwareName": {"en": "Soft"}, "customModel": {"customName": "Hall Pro"},
               "company": [{"language": "en", "name": "Installer"}]}


def first_id(http, route, key):
    return http.api("GET", "centralctrl/" + route)["data"]["list"][0][key]


def post(route, body):
    return lambda h, r: h.api("POST", route, body)


def put(route, body):
    return lambda h, r: h.api("PUT", route, body)


def delete(route, body):
    return lambda h, r: h.api("DELETE", route, body)


def nothing(h, r):
    pass


class Row:
    """prepare(http, runner) sets a known state through the routes, change
    (http, runner) is the request whose store fails, read(http, runner) is
    its read-back."""

    def __init__(self, name, path, prepare, change, read, code=-3):
        self.name, self.path, self.prepare, self.change, self.read, self.code = \
            name, path, prepare, change, read, code


def backup(runner, row):
    """The ".bak" beside the row's file (None when there is none)."""
    try:
        with open(runner.path(row.path) + ".bak", "rb") as f:
            return f.read()
    except FileNotFoundError:
        return None


def code_of(reply):
    return reply.get("code") if isinstance(reply, dict) else None


ROWS = [
    Row("irfile-create", IR_FILE, post("interface/irfile-create", [ir_item("1")]),
        post("interface/irfile-create", [ir_item("2"), ir_item("1", "new")]), lambda h, r: ir_codes(h)),
    Row("irfile-edit", IR_FILE, post("interface/irfile-create", [ir_item("1")]),
        put("interface/irfile-edit", [dict(ir_item("1", "edited"), irFileId="1")]), lambda h, r: ir_codes(h)),
    Row("irfile-delete", IR_FILE, post("interface/irfile-create", [ir_item("1"), ir_item("2")]),
        delete("interface/irfile-delete", [{"irFileId": "1"}]), lambda h, r: ir_codes(h)),
    Row("irfile-import", IR_FILE, post("interface/irfile-create", [ir_item("1")]),
        lambda h, r: ir_import(h, [dict(ir_item("7"), irFileId="7")]), lambda h, r: ir_codes(h)),
    Row("matrix-create", MATRIX_FILE, post("interface/matrix-create", [matrix_route(0x100, 0x104)]),
        post("interface/matrix-create", [matrix_route(0x101, 0x105)]), lambda h, r: matrix_list(h)),
    Row("matrix-edit", MATRIX_FILE, post("interface/matrix-create", [matrix_route(0x100, 0x104)]),
        put("interface/matrix-edit", [dict(matrix_route(0x102, 0x106), matrixId=1)]),
        lambda h, r: matrix_list(h)),
    Row("matrix-delete", MATRIX_FILE, post("interface/matrix-create", [matrix_route(0x100, 0x104)]),
        delete("interface/matrix-delete", [{"matrixId": 1}]), lambda h, r: matrix_list(h)),
    Row("matrixplan-create", PLAN_FILE, post("interface/matrixplan-create", [plan("a")]),
        post("interface/matrixplan-create", [plan("b")]), lambda h, r: plan_list(h)),
    Row("matrixplan-edit", PLAN_FILE, post("interface/matrixplan-create", [plan("a")]),
        put("interface/matrixplan-edit", [dict(plan("edited"), planId=1, state=0)]), lambda h, r: plan_list(h)),
    Row("matrixplan-delete", PLAN_FILE, post("interface/matrixplan-create", [plan("a")]),
        delete("interface/matrixplan-delete", [{"planId": 1}]), lambda h, r: plan_list(h)),
    Row("matrixplan-excu", PLAN_FILE,
        lambda h, r: (post("interface/matrix-create", [matrix_route(0x100, 0x104)])(h, r),
                      post("interface/matrixplan-create",
                           [{"name": "p", "planIdInfo": [dict(matrix_route(0x101, 0x107), matrixId=1)]}])(h, r)),
        post("interface/matrixplan-excu", {"planId": 1}), lambda h, r: (matrix_list(h), plan_list(h))),
    Row("add_topological", DEVICE_LIST, lambda h, r: bind(h, "a", 9301), lambda h, r: bind(h, "b", 9302),
        lambda h, r: bound(h)),
    Row("del_topological", DEVICE_LIST, lambda h, r: bind(h, "a", 9301),
        delete("centralctrl/del_topological", [{"deviceId": "a"}]), lambda h, r: bound(h)),
    Row("topological_monitor", MONITOR_LIST, post("centralctrl/topological_monitor", {"md5": "m-1", "data": []}),
        post("centralctrl/topological_monitor", {"md5": "m-2", "data": []}), lambda h, r: monitor_md5(r)),
    Row("vi_cache", VI_CACHE_FILE, post("centralctrl/vi_cache", [{"vId": "a", "items": [{"id": "1", "state": 1}]}]),
        post("centralctrl/vi_cache", [{"vId": "a", "items": [{"id": "1", "state": 0}]},
                                      {"vId": "b", "items": []}]),
        lambda h, r: [vi_cached(h, v) for v in ("a", "b")]),
    Row("node/general", DEVICE_JSON, put("node/general", {"general": {"name": "Hall A"}}),
        put("node/general", {"general": {"name": "Hall B"}}), lambda h, r: name_of(h)),
    Row("node/clock/timezone", DEVICE_JSON, put("node/clock/timezone", {"timezone": 3}),
        put("node/clock/timezone", {"timezone": 5}), lambda h, r: h.api("GET", "node/clock/timezone")["data"]),
    Row("node/clock", DEVICE_JSON, put("node/clock/timezone", {"timezone": 3}),
        put("node/clock", {"time": {"timestamp": int(time.time()), "timezone": 6}}),
        lambda h, r: h.api("GET", "node/clock/timezone")["data"]),
    Row("node/time-mode", DEVICE_JSON, nothing,
        put("node/time-mode", {"syncTime": {"enable": 1, "config": [{"type": 0, "para": "10.9.9.9", "oder": 0}]}}),
        lambda h, r: h.api("GET", "node/time-mode")["data"]),
    Row("custom/info", DEVICE_JSON, nothing,
        post("custom/info", CUSTOM_BODY),
        lambda h, r: (name_of(h), h.request("GET", "/quelm/v1/custom").json()["data"])),
    Row("custom/info file", CUSTOM_FILE, nothing,
        post("custom/info", CUSTOM_BODY),
        lambda h, r: (name_of(h), h.request("GET", "/quelm/v1/custom").json()["data"])),
    Row("trigger-create", TRIGGER_FILE, post("centralctrl/trigger-create", [com_trigger()]),
        post("centralctrl/trigger-create", [com_trigger(0x102)]),
        lambda h, r: h.api("GET", "centralctrl/trigger-list")["data"]["list"]),
    Row("trigger-edit", TRIGGER_FILE, post("centralctrl/trigger-create", [com_trigger()]),
        lambda h, r: h.api("PUT", "centralctrl/trigger-edit", [
            dict(com_trigger(0x103), triggerId=first_id(h, "trigger-list", "triggerId"))]),
        lambda h, r: h.api("GET", "centralctrl/trigger-list")["data"]["list"]),
    Row("trigger-delete", TRIGGER_FILE, post("centralctrl/trigger-create", [com_trigger()]),
        lambda h, r: h.api("DELETE", "centralctrl/trigger-delete", [
            {"triggerId": first_id(h, "trigger-list", "triggerId")}]),
        lambda h, r: h.api("GET", "centralctrl/trigger-list")["data"]["list"]),
    Row("event-create", EVENT_FILE, post("centralctrl/event-create", [an_event()]),
        post("centralctrl/event-create", [an_event("f")]),
        lambda h, r: h.api("GET", "centralctrl/event-list")["data"]["list"]),
    Row("event-edit", EVENT_FILE, post("centralctrl/event-create", [an_event()]),
        lambda h, r: h.api("PUT", "centralctrl/event-edit", [
            dict(an_event("edited"), eventId=first_id(h, "event-list", "eventId"))]),
        lambda h, r: h.api("GET", "centralctrl/event-list")["data"]["list"]),
    Row("event-delete", EVENT_FILE, post("centralctrl/event-create", [an_event()]),
        lambda h, r: h.api("DELETE", "centralctrl/event-delete", [
            {"eventId": first_id(h, "event-list", "eventId")}]),
        lambda h, r: h.api("GET", "centralctrl/event-list")["data"]["list"]),
    Row("timeline_create", TIMELINE_FILE, post("centralctrl/timeline_create", [{"cost": 10, "timePoint": []}]),
        post("centralctrl/timeline_create", [{"cost": 20, "timePoint": []}]),
        lambda h, r: h.api("GET", "centralctrl/timeline")["data"]),
    Row("timeline_edit", TIMELINE_FILE, post("centralctrl/timeline_create", [{"cost": 10, "timePoint": []}]),
        put("centralctrl/timeline_edit", [{"timelineId": 1, "cost": 30, "timePoint": []}]),
        lambda h, r: h.api("GET", "centralctrl/timeline")["data"]),
    Row("timeline_del", TIMELINE_FILE, post("centralctrl/timeline_create", [{"cost": 10, "timePoint": []}]),
        delete("centralctrl/timeline_del", [{"timelineId": 1}]),
        lambda h, r: h.api("GET", "centralctrl/timeline")["data"]),
    # Only the timeline file fails: the events made from the inline events
    # are put back too, in memory and in their own file.
    Row("vi timeline_create", TIMELINE_FILE, post("centralctrl/timeline_create", [vi_timeline("hall", 1)]),
        post("centralctrl/timeline_create", [vi_timeline("stage", 2), vi_timeline("foyer", 1)]),
        timelines_and_events),
    Row("vi timeline_edit", TIMELINE_FILE, post("centralctrl/timeline_create", [vi_timeline("hall", 1)]),
        put("centralctrl/timeline_edit", [dict(vi_timeline("hall", 3), timelineId=1)]),
        timelines_and_events),
    # The login route's failure is -1.
    Row("login_cloud", CLOUD_FILE, nothing,
        post("centralctrl/login_cloud", {"labels": {"en": "E", "zh_cn": "E"}, "key": "k", "icon": "i",
                                         "username": "alice", "password": "pw", "node": "n",
                                         "platform_host": "https://127.0.0.1:9", "bind_host": "ws://127.0.0.1:9",
                                         "token": ""}),
        lambda h, r: h.api("GET", "centralctrl/login_state")["data"][0]["username"], code=-1),
    # These replace the whole configuration: the one in force stays until
    # the new one is stored.
    Row("threshold_create", THRESHOLD_FILE,
        lambda h, r: (post("centralctrl/threshold_create", {"key": "k0", "data": [threshold_rule("r0")]})(h, r),
                      post("centralctrl/threshold_create", {"key": "k1", "data": [threshold_rule("r1")]})(h, r)),
        post("centralctrl/threshold_create", {"key": "k2", "data": [threshold_rule("r2")]}),
        lambda h, r: held_rules(h, "threshold")),
    Row("trigger_list_create", VI_TRIGGER_FILE,
        lambda h, r: (post("centralctrl/trigger_list_create", {"key": "k0", "data": [vi_list("v0")]})(h, r),
                      post("centralctrl/trigger_list_create", {"key": "k1", "data": [vi_list("v1")]})(h, r)),
        post("centralctrl/trigger_list_create", {"key": "k2", "data": [vi_list("v2")]}),
        lambda h, r: held_rules(h, "trigger_list")),
]


@pytest.mark.parametrize("row", ROWS, ids=[r.name for r in ROWS])
def test_a_store_that_fails_answers_a_failure_and_keeps_what_is_stored(runner, row):
    http = runner.http
    runner.start()
    prepared = row.prepare(http, runner)
    for reply in prepared if isinstance(prepared, tuple) else [prepared]:
        assert reply is None or code_of(reply) == 0, reply
    before = row.read(http, runner)
    bak = backup(runner, row)
    path = runner.path(row.path)
    aside = path + ".aside"
    had_file = os.path.exists(path)
    if had_file:
        os.rename(path, aside)
    os.makedirs(path)
    try:
        reply = row.change(http, runner)
    finally:
        os.rmdir(path)
        if had_file:
            os.rename(aside, path)
    assert code_of(reply) == row.code, reply
    # No half-written file is left beside it.
    folder, base = os.path.split(path)
    assert [n for n in os.listdir(folder) if n.startswith("." + base)] == []
    assert backup(runner, row) == bak
    assert row.read(http, runner) == before
    assert runner.stop() == 0
    runner.start()
    assert row.read(http, runner) == before
    assert runner.stop() == 0


def test_a_monitor_list_that_cannot_be_stored_leaves_the_running_one(runner):
    runner.start()
    http = runner.http
    assert http.api("POST", "centralctrl/topological_monitor", {"md5": "m-1", "data": []})["code"] == 0
    path = runner.path(MONITOR_LIST)
    os.rename(path, path + ".aside")
    os.makedirs(path)
    try:
        assert http.api("POST", "centralctrl/topological_monitor", {"md5": "m-2", "data": []}) == {
            "data": [], "code": -3, "message": "ok"}
    finally:
        os.rmdir(path)
        os.rename(path + ".aside", path)
    # The next list names the one in force as the old one.
    mark = len(runner.service_log())
    assert http.api("POST", "centralctrl/topological_monitor", {"md5": "m-3", "data": []})["code"] == 0
    assert "old_md5:m-1 new_md5:m-3" in runner.service_log()[mark:]
    assert runner.stop() == 0


def test_a_vi_timeline_whose_events_cannot_be_stored_is_not_stored(runner):
    runner.start()
    http = runner.http
    assert http.api("POST", "centralctrl/event-create", [an_event()])["code"] == 0
    events = http.api("GET", "centralctrl/event-list")["data"]["list"]
    path = runner.path(EVENT_FILE)
    had_file = os.path.exists(path)
    if had_file:
        os.rename(path, path + ".aside")
    os.makedirs(path)
    body = [{"viTimelineId": "hall", "cost": 5, "timePoint": [{"time": 0, "timeSeq": 0, "eventList": [
        {"eventSeq": 0, "eventName": "e0", "eventPara": {"type": 4, "portMode": 10}}]}]}]
    try:
        r = http.request("POST", "/quelm/v1/centralctrl/timeline_create", json.dumps(body))
    finally:
        os.rmdir(path)
        if had_file:
            os.rename(path + ".aside", path)
    # No success: the create stops without a reply, as at its limits.
    assert r.status == 200 and r.body == b""
    # Nor are its events kept in memory, where the next event save would
    # store them.
    for _ in range(2):
        assert http.api("GET", "centralctrl/timeline")["data"] == []
        assert http.api("GET", "centralctrl/event-list")["data"]["list"] == events
        assert runner.stop() == 0
        runner.start()
    assert runner.stop() == 0
