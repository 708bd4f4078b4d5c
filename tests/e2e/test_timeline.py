"""Timelines end to end: the six routes with timeline_list.json checked after
each request, vi timelines with their inline events and the vi eviction,
and timelines running against the simulator with their 0xf0405 and 0xf0406
reports on the report socket.
"""
import base64
import json
import os
import time

import pytest

from lib.http_client import Http
import test_trigger_api as trigger_api
from test_ports_common import IO_SET, OWN_SLOT, pid, ports, reports_until  # noqa: F401

NET_SEND = 0x3050B
STATE, EVENT = 0xf0405, 0xf0406
CARD_ATTRIB = 0x30005
TIMELINE_FILE = "/userdata/iot/conf/trigger/timeline_list.json"
IO1 = pid(OWN_SLOT, 1)


def compact(obj):
    return json.dumps(obj, separators=(",", ":"))


class Api(trigger_api.Api):
    def __init__(self, service):
        self.service = service
        self.http = Http()

    def js(self, *a, **kw):
        text = self.call(*a, **kw)
        return json.loads(text) if text else None

    def file(self):
        try:
            with open(self.service.path(TIMELINE_FILE)) as f:
                return json.load(f)
        except FileNotFoundError:
            return None

    def ids(self):
        return [t["timelineId"] for t in self.file()]

    def create(self, *timelines):
        return self.js("POST", "timeline_create", list(timelines))

    def ctl(self, tid, typ):
        return self.js("POST", "timeline_ctl", [{"timelineId": tid, "type": typ}])["code"]

    def state(self, tid):
        return self.js("GET", "timeline_state", query={"timelineId": tid})["data"][0]


@pytest.fixture
def api(service):
    return Api(service)


def tl(cost=10, points=(), **kw):
    out = {"cost": cost, "timePoint": list(points)}
    out.update(kw)
    return out


def vi(name, events=1):
    items = [{"eventSeq": k, "eventName": "e%d" % k,
              "eventPara": {"type": 4, "portMode": 10 + k}} for k in range(events)]
    return {"viTimelineId": name, "cost": 5, "timePoint": [{"time": 0, "timeSeq": 0, "eventList": items}]}


def test_create_list_edit_delete_replies_and_file(api):
    # Replies of malformed bodies; a create that is not an array answers nothing.
    cases = [
        ("POST", "timeline_create", "[]", '{"code":-19}'),
        ("POST", "timeline_create", "no json", '{"code":-19}'),
        ("POST", "timeline_create", '{"cost":10}', ""),
        ("PUT", "timeline_edit", "no json", '{"data":[],"code":-2,"message":"ok"}'),
        ("PUT", "timeline_edit", "{}", '{"code":-3,"message":"ok"}'),
        ("PUT", "timeline_edit", "[]", '{"data":[],"code":-2,"message":"ok"}'),
        ("PUT", "timeline_edit", '[{"vitimelineId":5}]', '{"data":[],"code":-3,"message":"ok"}'),
        ("PUT", "timeline_edit", '[{"vitimelineId":"none"}]', '{"data":[],"code":-2,"message":"ok"}'),
        ("PUT", "timeline_edit", '[{"timelineId":7}]', '{"data":[],"code":-2,"message":"ok"}'),
        ("DELETE", "timeline_del", "no json", '{"code":-4004,"message":"ok"}'),
        ("DELETE", "timeline_del", "{}", '{"code":-3,"message":"ok"}'),
        ("DELETE", "timeline_del", "[]", '{"code":-3,"message":"ok"}'),
        ("POST", "timeline_ctl", "[]", '{"code":-19}'),
        ("POST", "timeline_ctl", "{}", '{"code":-3,"message":"ok"}'),
    ]
    for method, route, body, want in cases:
        assert api.call(method, route, body) == want, (method, route, body)
    assert api.file() == []

    text = api.call("POST", "timeline_create", [tl(10, name="a"), tl(20, name="b", timelineId=9, vid=4)])
    a = dict(tl(10, name="a"), vid=-1, timelineId=1)
    b = dict(tl(20, name="b"), vid=-1, timelineId=2)
    assert text == compact({"data": [a, b], "code": 0, "message": "ok"})
    assert api.file() == [a, b]
    assert api.js("GET", "timeline") == {"data": [a, b], "code": 0, "message": "ok"}
    assert api.js("GET", "timeline", query={"timelineId": 2}) == {"data": [b], "code": 0, "message": "ok"}
    assert api.js("GET", "timeline", query={"timelineId": 7}) == {"data": [], "code": -2, "message": "ok"}
    assert api.js("GET", "timeline_state", query={"timelineId": 7}) == {"data": [], "code": -3, "message": "ok"}
    assert api.js("GET", "timeline_state") == {"data": [
        {"nowTime": 0, "state": 0, "timelineId": 1}, {"nowTime": 0, "state": 0, "timelineId": 2}],
        "code": 0, "message": "ok"}

    # An edit keeps the id, moves the timeline to the end, keeps vid -1.
    r = api.js("PUT", "timeline_edit", [dict(tl(30, name="a2"), timelineId=1), tl(1, name="ignored")])
    a2 = dict(tl(30, name="a2"), timelineId=1, vid=-1)
    assert r == {"data": [a2], "code": 0, "message": "ok"}
    assert api.file() == [b, a2]

    # Control: the last element's result.
    assert api.js("POST", "timeline_ctl", [{"timelineId": 1, "type": 1}, {"timelineId": 2, "type": 9}]) == \
        {"data": {}, "code": -3, "message": "ok"}
    assert api.state(1)["state"] == 1
    assert api.js("PUT", "timeline_edit", [dict(tl(3), timelineId=1)]) == \
        {"data": [], "code": -65, "message": "ok"}
    assert api.js("DELETE", "timeline_del", [{"timelineId": 1}])["code"] == -65
    assert api.file() == [b, a2]
    assert api.ctl(1, 1) == -3 and api.ctl(1, 3) == 0 and api.ctl(1, 0) == 0

    # Delete: the code of the last element.
    assert api.js("DELETE", "timeline_del", [{"timelineId": 2}, {"timelineId": 999}]) == \
        {"data": {}, "code": -3, "message": "ok"}
    assert api.js("DELETE", "timeline_del", [{"timelineId": 999}, {"timelineId": 1}])["code"] == 0
    assert api.file() == []


def test_ids_fill_the_highest_gap(api):
    api.create(*[tl() for _ in range(3)])
    assert api.js("DELETE", "timeline_del", [{"timelineId": 1}])["code"] == 0
    assert api.create(tl())["data"][0]["timelineId"] == 1
    api.create(*[tl() for _ in range(6)])
    assert sorted(api.ids()) == list(range(1, 10))
    api.js("DELETE", "timeline_del", [{"timelineId": n} for n in (3, 4, 7, 8)])
    assert api.create(tl())["data"][0]["timelineId"] == 7
    assert sorted(api.ids()) == [1, 2, 5, 6, 7, 9]


def test_vi_timelines_events_lookup_and_eviction(api):
    r = api.create(vi("N", events=2), vi("N"))
    first, second = r["data"]
    assert (first["vid"], second["vid"]) == (0, 1)
    events = api.js("GET", "event-list")["data"]["list"]
    made = [i["eventId"] for i in first["timePoint"][0]["eventList"]]
    assert [e["eventId"] for e in events] == made + [second["timePoint"][0]["eventList"][0]["eventId"]]
    assert events[0] == {"eventPara": {"type": 4, "portMode": 10}, "eventId": made[0],
                         "name": str(made[0]), "desc": str(made[0])}
    # Lookups by name reach the older one; an unknown name gives -3.
    assert api.js("GET", "timeline", query={"viTimelineId": "N"})["data"] == [first]
    assert api.js("GET", "timeline", query={"viTimelineId": "X"})["code"] == -3
    assert api.js("GET", "timeline_state", query={"viTimelineId": "X"})["code"] == -3
    # An edit by name gives the timeline a new vid; its old events stay.
    r = api.js("PUT", "timeline_edit", [dict(vi("N"), vitimelineId="N")])
    assert r["code"] == 0 and r["data"][0]["timelineId"] == first["timelineId"] and r["data"][0]["vid"] == 2
    assert len(api.js("GET", "event-list")["data"]["list"]) == 4

    # 21 vi timelines: renumbered 1..21 and the oldest (vid 1) removed.
    api.js("DELETE", "timeline_del", [{"timelineId": t} for t in api.ids()])
    api.create(*[vi("v%d" % k) for k in range(20)])
    api.create(vi("v20"))
    stored = api.file()
    assert [t["vid"] for t in stored] == list(range(2, 22))
    assert [t["viTimelineId"] for t in stored] == ["v%d" % k for k in range(1, 21)]
    # With all 20 running the 21st is listed in the reply and removed at once.
    for t in stored:
        assert api.ctl(t["timelineId"], 1) == 0
    r = api.create(vi("late"))
    assert r["data"][0]["viTimelineId"] == "late"
    assert [t["viTimelineId"] for t in api.file()] == [t["viTimelineId"] for t in stored]
    for t in stored:
        api.ctl(t["timelineId"], 0)


def test_limits(api, service):
    # 499 stored, then a create: 500 stored, no reply text.
    api.create(*[tl(1) for _ in range(499)])
    assert len(api.file()) == 499
    assert api.call("POST", "timeline_create", [tl(2)]) == ""
    assert len(api.file()) == 500
    assert api.call("POST", "timeline_create", [tl(3)]) == ""
    assert len(api.file()) == 500
    # An edit at the bound is stored and answered with no text too.
    assert api.call("PUT", "timeline_edit", [dict(tl(4), timelineId=500)]) == ""
    assert len(api.file()) == 500
    assert [t["cost"] for t in api.file() if t["timelineId"] == 500] == [4]


def test_event_limit_stops_vi_create_and_edit(api):
    api.create(vi("keep"))
    # Fill the event list to 1000.
    while True:
        n = len(api.js("GET", "event-list")["data"]["list"])
        if n >= 1000:
            break
        api.call("POST", "event-create", [{"eventPara": {"type": 4, "portMode": 1}}] * min(100, 1000 - n))
    before = api.file()
    assert api.call("POST", "timeline_create", [vi("more")]) == ""
    assert len(api.js("GET", "event-list")["data"]["list"]) == 1000
    assert api.file() == before
    assert api.js("PUT", "timeline_edit", [dict(vi("keep"), vitimelineId="keep", cost=9)]) == \
        {"data": [], "code": -3, "message": "ok"}
    assert api.file() == before


def b64(b):
    return base64.b64encode(b).decode()


def stopped(out):
    return any(c == STATE and d[0]["state"] == 0 for c, d, _ in out)


def test_a_timeline_runs_its_points_and_groups(api, ports):
    ev = api.js("POST", "event-create", [
        {"eventPara": {"type": 2, "portMode": 0, "paraInfo": {"para1": "10.1.2.3", "para2": "5005"},
                       "eventData": b64(b"go")}},
        {"eventPara": {"type": 4, "portMode": 1500}},
        {"eventPara": {"type": 1, "portId": IO1, "portMode": 1}},
    ])["data"]["list"]
    net, delay, io = [e["eventId"] for e in ev]

    def item(seq, eid, name):
        return {"eventSeq": seq, "eventId": eid, "eventName": name, "eventDesc": name}

    body = tl(4, [{"time": 0, "timeSeq": 0, "eventList": [item(0, net, "p0")]},
                  {"time": 2, "timeSeq": 1, "eventList": [item(0, delay, "wait"), item(1, io, "p2")]}],
              startEvent=[item(0, net, "start")], pauseEvent=[item(0, net, "pause")],
              stopEvent=[item(0, net, "stop")])
    tid = api.create(body)["data"][0]["timelineId"]
    mark = ports.mark()
    assert api.ctl(tid, 1) == 0
    got = reports_until(ports.reports, (STATE, EVENT), stopped)
    seq = [(c, d[0] if c == STATE else d["eventName"]) for c, d, _ in got]
    assert seq[0] == (STATE, {"nowTime": 0, "state": 1, "timelineId": tid, "timelineState": 1})
    names = [d for c, d in seq if c == EVENT]
    assert names == ["start", "p0", "p2"]
    states = [d for c, d in seq if c == STATE]
    assert {"nowTime": 0, "state": 1, "timelineId": tid, "timelineState": 0} in states
    # Point 0: queued ("timelineState" 0), its event, then done ("timelineState" 1).
    i0 = seq.index((STATE, {"nowTime": 0, "state": 1, "timelineId": tid, "timelineState": 0}))
    ip0 = seq.index((EVENT, "p0"))
    done0 = [i for i, x in enumerate(seq)
             if x == (STATE, {"nowTime": 0, "state": 1, "timelineId": tid, "timelineState": 1})]
    assert i0 < ip0 < done0[-1]
    assert states[-1] == {"nowTime": 4, "state": 0, "timelineId": tid, "timelineState": 1}
    q2 = [t for c, d, t in got if c == STATE and d[0]["nowTime"] == 2 and d[0]["timelineState"] == 0]
    assert ports.frames(IO_SET, mark, count=1)
    [p2] = [t for c, d, t in got if c == EVENT and d["eventName"] == "p2"]
    assert q2 and p2 - q2[0] >= 1.45
    assert len(ports.frames(NET_SEND, mark)) >= 2
    assert api.state(tid) == {"nowTime": 4, "state": 0, "timelineId": tid}

    # Refusals: stop or pause of a stopped timeline, no report.
    assert api.ctl(tid, 0) == -3 and api.ctl(tid, 2) == -3
    assert ports.none_of(STATE, wait=0.5) == []
    # Pause and resume: the run time goes on, the start group runs again.
    assert api.ctl(tid, 1) == 0
    assert api.ctl(tid, 1) == -3
    deadline = time.monotonic() + 20
    while api.state(tid)["nowTime"] < 1:
        assert time.monotonic() < deadline, "the run time stands"
        time.sleep(0.1)
    assert api.ctl(tid, 2) == 0
    held = api.state(tid)
    assert held["state"] == 2 and held["nowTime"] >= 1
    assert api.ctl(tid, 2) == -3
    time.sleep(1.0)
    assert api.state(tid)["nowTime"] == held["nowTime"]
    assert api.ctl(tid, 0) == 0
    assert api.state(tid) == {"nowTime": 0, "state": 0, "timelineId": tid}


def test_stop_group_with_a_delay_survives_removal(api, ports):
    ev = api.js("POST", "event-create", [{"eventPara": {"type": 4, "portMode": 800}},
                                         {"eventPara": {"type": 1, "portId": IO1, "portMode": 1}}])
    delay, io = [e["eventId"] for e in ev["data"]["list"]]
    group = [{"eventSeq": 0, "eventId": delay, "eventName": "d"},
             {"eventSeq": 1, "eventId": io, "eventName": "after", "eventDesc": "x"}]
    for route in ("timeline_del", "timeline_edit", "vi eviction"):
        if route == "vi eviction":
            # A vi timeline's events are inline.
            inline = [{"eventSeq": 0, "eventName": "d", "eventPara": {"type": 4, "portMode": 800}},
                      {"eventSeq": 1, "eventName": "after", "eventDesc": "x",
                       "eventPara": {"type": 1, "portId": IO1, "portMode": 1}}]
            body = tl(30, [{"time": 20, "timeSeq": 0, "eventList": []}], stopEvent=inline, viTimelineId="old")
        else:
            body = tl(30, [{"time": 20, "timeSeq": 0, "eventList": []}], stopEvent=group)
        tid = api.create(body)["data"][0]["timelineId"]
        assert api.ctl(tid, 1) == 0 and api.ctl(tid, 0) == 0
        if route == "timeline_del":
            assert api.js("DELETE", "timeline_del", [{"timelineId": tid}])["code"] == 0
        elif route == "timeline_edit":
            assert api.js("PUT", "timeline_edit", [dict(tl(1), timelineId=tid)])["code"] == 0
            api.js("DELETE", "timeline_del", [{"timelineId": tid}])
        else:
            # 20 newer vi timelines: the stopped one, the oldest, is evicted.
            api.create(*[vi("v%d" % k) for k in range(20)])
            assert "old" not in [t.get("viTimelineId") for t in api.file()]
        got = ports.collect(EVENT, 1, timeout=20)
        assert got[0]["eventName"] == "after" and got[0]["timelineId"] == tid


def test_timelines_put_back_after_a_failed_store_still_run(api, ports):
    """With a folder in place of the timeline file, edit, delete and create
    answer -3 and leave the timelines as stored; the one put back runs its
    start group and its point."""
    [io] = [e["eventId"] for e in api.js("POST", "event-create", [
        {"eventPara": {"type": 1, "portId": IO1, "portMode": 1}}])["data"]["list"]]

    def item(name):
        return {"eventSeq": 0, "eventId": io, "eventName": name, "eventDesc": name}

    tid = api.create(tl(3, [{"time": 0, "timeSeq": 0, "eventList": [item("p0")]}],
                        startEvent=[item("start")]))["data"][0]["timelineId"]
    stored = api.js("GET", "timeline")["data"]
    path = api.service.path(TIMELINE_FILE)
    os.rename(path, path + ".aside")
    os.makedirs(path)
    try:
        for method, route, body in (("PUT", "timeline_edit", [dict(tl(1), timelineId=tid)]),
                                    ("DELETE", "timeline_del", [{"timelineId": tid}]),
                                    ("POST", "timeline_create", [tl(5), tl(6)])):
            assert api.js(method, route, body)["code"] == -3, route
            assert api.js("GET", "timeline")["data"] == stored, route
    finally:
        os.rmdir(path)
        os.rename(path + ".aside", path)
    assert api.ctl(tid, 1) == 0
    assert [e["eventName"] for e in ports.collect(EVENT, 2)] == ["start", "p0"]


@pytest.fixture
def stored_timelines(board_root, sim):
    stored = [dict(tl(5), vid=-1, timelineId=1), dict(tl(6), vid=-1, timelineId=2)]
    full = os.path.join(board_root, TIMELINE_FILE.lstrip("/"))
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "w") as f:
        json.dump(stored, f)
    sim.client.set_reply(CARD_ATTRIB, demo=True, delay_ms=3000, once=True)
    return stored


@pytest.mark.startup_window
def test_delete_posted_in_the_start_up_window_waits_for_the_load(stored_timelines, service):
    r = Http(timeout=60).request("DELETE", "/quelm/v1/centralctrl/timeline_del",
                                 body=json.dumps([{"timelineId": 2}]))
    assert json.loads(r.body.decode()) == {"data": {}, "code": 0, "message": "ok"}
    with open(service.path(TIMELINE_FILE)) as f:
        assert json.load(f) == stored_timelines[:1]


def test_a_slow_port_action_holds_no_other_timeline(api, ports):
    ev = api.js("POST", "event-create", [
        {"eventPara": {"type": 1, "portId": IO1, "portMode": 1}},
        {"eventPara": {"type": 2, "portMode": 0, "paraInfo": {"para1": "10.1.2.3", "para2": "5005"},
                       "eventData": b64(b"go")}},
    ])["data"]["list"]
    io, net = [e["eventId"] for e in ev]

    def point(t, eid, name):
        return {"time": t, "timeSeq": t, "eventList": [{"eventSeq": 0, "eventId": eid, "eventName": name,
                                                       "eventDesc": name}]}

    a = api.create(tl(5, [point(0, io, "a0")]))["data"][0]["timelineId"]
    c = api.create(tl(5, [point(1, net, "c1")]))["data"][0]["timelineId"]
    d = api.create(tl(5, [point(2, net, "d2"), point(3, net, "d3")]))["data"][0]["timelineId"]
    e = api.create(tl(5, []))["data"][0]["timelineId"]
    ports.sim.set_reply(IO_SET, delay_ms=3000, once=True)
    mark = ports.mark()
    for tid in (a, c, d):
        assert api.ctl(tid, 1) == 0
    ports.frames(IO_SET, mark, count=1)
    # A waits for its port: control requests are answered meanwhile.
    assert api.ctl(e, 1) == 0
    answered = time.monotonic()
    want = {"a0", "c1", "d2", "d3"}
    got = reports_until(ports.reports, (EVENT,),
                        lambda out: {x["eventName"] for _, x, _ in out} >= want, timeout=20)
    names = {x["eventName"]: t for _, x, t in got}
    assert answered < names["a0"]
    assert want <= set(names)
    for tid in (a, c, d, e):
        api.ctl(tid, 0)


EVENT_FILE = "/userdata/iot/conf/event/event_list.json"


@pytest.fixture
def backup_timeline(board_root, sim, monkeypatch):
    """A stored IO event and a timeline running it, on a unit held as the
    acting backup (creates are shielded there; control is not). Held
    in-process: a backup settings file would start the backup loop, which
    takes over when no master answers."""
    monkeypatch.setenv("CTRLHUB_TEST_HOOKS", "1")
    items = [{"eventSeq": 0, "eventId": 0, "eventName": "p0", "eventDesc": "p0"}]
    stored = [dict(tl(2, [{"time": 0, "timeSeq": 0, "eventList": items}], startEvent=items),
                   vid=-1, timelineId=1)]
    for path, data in ((EVENT_FILE, [{"eventId": 0, "eventPara": {"type": 1, "portId": IO1, "portMode": 1}}]),
                       (TIMELINE_FILE, stored)):
        full = os.path.join(board_root, path.lstrip("/"))
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w") as f:
            json.dump(data, f)
    # On a master this action would report its failure.
    sim.client.set_reply(IO_SET, err=-7)


def test_on_the_acting_backup_a_timeline_runs_through_without_actions(backup_timeline, api, ports):
    from lib import procs
    from lib.cloud_util import CloudHook
    procs.wait_init_done(ports.service)
    assert CloudHook(ports.service.root)("mode 1 1 1 0")["ret"] == 0
    mark = ports.mark()
    assert api.ctl(1, 1) == 0
    got = reports_until(ports.reports, (STATE, EVENT), stopped)
    events = [d for c, d, _ in got if c == EVENT]
    assert [(e["eventName"], e["eventState"]) for e in events] == [("p0", 0), ("p0", 0)]
    states = [d[0] for c, d, _ in got if c == STATE]
    assert states[0]["state"] == 1
    assert (states[-1]["state"], states[-1]["nowTime"]) == (0, 2)
    assert ports.sim.log(code=IO_SET, since=mark) == []
    assert api.state(1) == {"nowTime": 2, "state": 0, "timelineId": 1}
