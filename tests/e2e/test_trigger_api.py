"""Trigger and event routes end to end: replies, the trigger and event
files with their backups, and the network listeners they open and close
(SOCKET_NET_SET frames as the simulator receives them).
"""
import base64
import json
import os

import pytest

from lib.http_client import Http

NET_SET = 0x3050A
TRIGGER_FILE = "/userdata/iot/conf/trigger/trigger_list.json"
EVENT_FILE = "/userdata/iot/conf/event/event_list.json"


def com(note="c"):
    return {"triggerPara": {"triggerPortType": 0, "triggerPortId": 25601, "Data": "AQI="},
            "note": note}


def net(ip="192.168.1.50", port=6000, mode=1):
    return {"triggerPara": {"triggerPortType": 2, "triggerPortMode": mode,
                            "paraInfo": {"para1": ip, "para2": str(port)},
                            "Data": base64.b64encode(b"go").decode()}}


def timed():
    return {"triggerPara": {"triggerPortType": 3, "time": "10:00:00"}}


class Api:
    def __init__(self, service, sim):
        self.service = service
        self.sim = sim.client
        self.http = Http()

    def call(self, method, route, body=None, query=None):
        r = self.http.request(method, "/quelm/v1/centralctrl/" + route,
                              body=None if body is None else
                              (body if isinstance(body, str) else json.dumps(body)), query=query)
        assert r.status == 200, r
        return r.body.decode()

    def js(self, *a, **kw):
        return json.loads(self.call(*a, **kw))

    def file(self, path, bak=False):
        with open(self.service.path(path + (".bak" if bak else ""))) as f:
            return json.load(f)

    def listener_frames(self, since, count=None):
        if count:
            self.sim.wait_for(code=NET_SET, since=since, count=count, decode=True)
        return [(f["msg"].get("interface", {}).get("slot", 0),
                 f["msg"].get("interface", {}).get("connector", 0),
                 f["msg"].get("enable", False), f["msg"]["ipAddr"], f["msg"]["portNum"],
                 f["msg"].get("mode", "NET_MODE_UDP"))
                for f in self.sim.log(code=NET_SET, since=since, decode=True)]


@pytest.fixture
def api(service, sim):
    return Api(service, sim)


def with_id(obj, key, n):
    out = dict(obj)
    out.pop(key, None)
    out[key] = n
    return out


def test_create_edit_delete_and_their_files(api):
    # Create on an empty unit: ids 0 and 1, each object ending with its id.
    text = api.call("POST", "trigger-create", [com("a"), dict(com("b"), triggerId=77)])
    a, b = with_id(com("a"), "triggerId", 0), with_id(com("b"), "triggerId", 1)
    assert text == json.dumps({"data": {"list": [a, b]}, "code": 0, "message": "ok"},
                              separators=(",", ":"))
    assert api.file(TRIGGER_FILE) == [a, b]
    assert api.file(TRIGGER_FILE, bak=True) == []

    # A bad type stops the request; what came before stays.
    assert api.call("POST", "trigger-create", [timed(), dict(com(), triggerPara={"triggerPortType": 9}),
                                               com("never")]) == '{"code":-19}'
    t2 = with_id(timed(), "triggerId", 2)
    assert api.file(TRIGGER_FILE) == [a, b, t2]
    for bad in ("[]", "{}", "nope"):
        assert api.call("POST", "trigger-create", bad) == '{"code":-19}'
        assert api.call("PUT", "trigger-edit", bad) == '{"code":-19}'
        assert api.call("DELETE", "trigger-delete", bad) == '{"code":-19}'

    # Lists: all in type order, or one by id; no file is written.
    os.remove(api.service.path(TRIGGER_FILE))
    assert api.js("GET", "trigger-list")["data"]["list"] == [a, b, t2]
    assert api.call("GET", "trigger-list", query={"triggerId": 2}) == json.dumps(
        {"data": {"list": [t2]}, "code": 0, "message": "ok"}, separators=(",", ":"))
    assert api.call("GET", "trigger-list", query={"triggerId": 9}) == '{"code":-3}'
    assert not os.path.exists(api.service.path(TRIGGER_FILE))

    # Edit COM 0 into NET: moved to the NET vector under its id, listener opened.
    mark = api.sim.last_seq()
    n0 = with_id(net(), "triggerId", 0)
    assert api.js("PUT", "trigger-edit", [n0]) == {"code": 0, "message": "ok"}
    assert api.listener_frames(mark, 1) == [(100, 0, True, "192.168.1.50", 6000, "NET_MODE_TCP")]
    assert api.file(TRIGGER_FILE) == [b, n0, t2]
    # Second item unknown: the first change stays and is written.
    b2 = dict(b, note="changed")
    assert api.call("PUT", "trigger-edit", [b2, with_id(com(), "triggerId", 40)]) == '{"code":-3}'
    assert api.file(TRIGGER_FILE) == [b2, n0, t2]
    assert api.file(TRIGGER_FILE, bak=True) == [b, n0, t2]

    # A second trigger on the same listener: deleting one closes nothing.
    api.call("POST", "trigger-create", [net()])
    api.sim.wait_for(code=NET_SET, since=mark, count=2)
    mark = api.sim.last_seq()
    assert api.js("DELETE", "trigger-delete", [{"triggerId": 0}]) == {"code": 0, "message": "ok"}
    assert api.call("DELETE", "trigger-delete", [{"triggerId": 0}]) == '{"code":-3}'
    assert api.listener_frames(mark) == []
    # The last user closes it.
    assert api.js("DELETE", "trigger-delete", [{"triggerId": 3}]) == {"code": 0, "message": "ok"}
    assert api.listener_frames(mark, 1) == [(100, 0, False, "192.168.1.50", 6000, "NET_MODE_TCP")]
    assert api.file(TRIGGER_FILE) == [b2, t2]
    # Ids below the smallest stored one are not drawn again.
    assert api.js("POST", "trigger-create", [com()])["data"]["list"][0]["triggerId"] == 3


def test_events_edit_in_place_and_delete(api):
    ev = lambda name: {"eventName": name, "eventPara": {"type": 4, "portMode": 10}}
    out = api.js("POST", "event-create", [ev("a"), ev("b"), ev("c")])
    assert [e["eventId"] for e in out["data"]["list"]] == [0, 1, 2]
    assert list(out) == ["data", "code", "message"]
    a2 = dict(with_id(ev("a"), "eventId", 0), eventName="a2")
    assert api.js("PUT", "event-edit", [a2]) == {"code": 0, "message": "ok"}
    assert [e["eventName"] for e in api.file(EVENT_FILE)] == ["a2", "b", "c"]
    assert api.call("PUT", "event-edit", [{"eventId": 8}]) == '{"code":-3}'
    assert api.js("DELETE", "event-delete", [{"eventId": 1}]) == {"code": 0, "message": "ok"}
    assert [e["eventId"] for e in api.file(EVENT_FILE)] == [0, 2]
    assert api.call("GET", "event-list", query={"eventId": 2}) == json.dumps(
        {"data": {"list": [with_id(ev("c"), "eventId", 2)]}, "code": 0, "message": "ok"},
        separators=(",", ":"))
    # The freed id is drawn again (a trigger naming event 1 would now run it).
    assert api.js("POST", "event-create", [ev("new")])["data"]["list"][0]["eventId"] == 1


@pytest.fixture
def many_events(board_root):
    path = os.path.join(board_root, EVENT_FILE.lstrip("/"))
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        json.dump([{"eventId": i, "eventPara": {"type": 4}} for i in range(999)], f)


def test_event_limit(many_events, api):
    ev = {"eventName": "x", "eventPara": {"type": 4}}
    assert api.call("POST", "event-create", [ev]) == ""     # the 1000th: stored, no reply text
    assert api.call("POST", "event-create", [ev]) == ""     # full: nothing stored
    assert api.call("POST", "event-create", [ev, ev]) == ""
    ids = [e["eventId"] for e in api.file(EVENT_FILE)]
    assert len(ids) == 1000 and ids[-1] == 999


def test_a_change_that_cannot_be_stored_puts_its_listeners_back(api):
    """With a folder in place of the trigger file every change answers -3
    and is put back whole: the list as stored, and each listener it closed
    or opened as before."""
    assert api.js("POST", "trigger-create", [net()])["code"] == 0
    stored = api.js("GET", "trigger-list")["data"]["list"]
    path = api.service.path(TRIGGER_FILE)
    os.rename(path, path + ".aside")
    os.makedirs(path)

    def frames(method, route, body, count):
        mark = api.sim.last_seq()
        assert api.js(method, route, body) == {"code": -3, "message": "ok"}
        assert api.js("GET", "trigger-list")["data"]["list"] == stored
        return [(on, port) for _, _, on, _, port, _ in api.listener_frames(mark, count)]

    try:
        assert frames("DELETE", "trigger-delete", [{"triggerId": 0}], 2) == [(False, 6000), (True, 6000)]
        assert frames("POST", "trigger-create", [net(port=6001)], 2) == [(True, 6001), (False, 6001)]
        assert frames("PUT", "trigger-edit", [with_id(net(port=6001), "triggerId", 0)], 4) == [
            (False, 6000), (True, 6001), (False, 6001), (True, 6000)]
        # A second trigger on the stored one's listener closes nothing when it goes.
        assert frames("POST", "trigger-create", [net()], 1) == [(True, 6000)]
    finally:
        os.rmdir(path)
        os.rename(path + ".aside", path)
    assert api.file(TRIGGER_FILE) == stored
