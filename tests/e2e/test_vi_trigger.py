"""Vi trigger lists end to end: the four routes with the list file and the
lists and matching index read back through the rules' test hook
("vi_dump"), the start-up load of a stored file, and lists fired by data
pushed as the simulator's COM and IO reports."""
import base64
import json
import os

import pytest

from lib.cloud_util import cloud_env, pki  # noqa: F401
from test_external_devices import devices, hooks_on  # noqa: F401
from test_ports_common import OWN_SLOT, UART_SEND, pid, ports, reports_until  # noqa: F401
from test_threshold import fire, restart  # noqa: F401
from test_port_reports import PortHook
from test_trigger_core import Hook
from test_trigger_match import REPORT_IO, push_uart, quiet, said

FIRED, LIST_EVENT = 0xf0904, 0xf0905
LIST_FILE = "/userdata/iot/conf/trigger/vi_trigger_list.json"
COM1, IO1, IO2 = pid(OWN_SLOT, 1), pid(OWN_SLOT, 1), pid(OWN_SLOT, 2)
OK = {"data": [], "code": 0, "message": "ok"}


def b64(b):
    return base64.b64encode(b).decode()


def say(text):
    """An event that sends text on COM1 (seen as a UART_SEND frame)."""
    return {"eventName": "say", "eventDesc": "s", "eventPara": {
        "type": 0, "portId": COM1, "portMode": 0, "dataType": 0, "eventData": b64(text)}}


def com_item(lid, data=b"\x01\x02", substr=0, port=COM1, **extra):
    para = dict({"triggerPortType": 0, "triggerPortMode": 0, "triggerPortId": port, "Data": b64(data),
                 "isSubstr": substr, "paraInfo": {}}, **extra)
    return {"logicId": lid, "triggerPara": para}


def io_item(lid, port, mode):
    return {"logicId": lid, "triggerPara": {"triggerPortType": 1, "triggerPortMode": mode, "triggerPortId": port,
                                            "Data": "", "isSubstr": 0, "paraInfo": {}}}


def sensor_item(lid, vtype=10, value="20"):
    return {"logicId": lid, "triggerPara": {"triggerPortType": 6, "paraInfo": {
        "deviceId": "d1", "cmdType": 3, "cmdId": 4, "compare": 2, "valueType": vtype, "value": value}}}


def vlist(tid, items=None, logic="c1", events=None, time_s=0, enable=1):
    return {"isEnable": enable, "triggerId": tid, "triggeringTime": time_s, "triggerName": "n-" + tid,
            "logicFunc": logic, "eventList": events if events is not None else [say(tid.encode())],
            "triggerList": items if items is not None else [com_item("c1")]}


class Vi:
    def __init__(self, service, ports, hook):
        self.service = service
        self.ports = ports
        self.http = ports.http
        self.hook = hook

    def create(self, body):
        return self.http.api("POST", "centralctrl/trigger_list_create",
                             body if isinstance(body, (str, bytes)) else json.dumps(body))

    def switch(self, items):
        return self.http.api("POST", "centralctrl/trigger_list_switch",
                             items if isinstance(items, (str, bytes)) else json.dumps(items))

    def key(self):
        return self.http.api("GET", "centralctrl/trigger_list_key")["data"][0]["key"]

    def clear(self):
        return self.http.api("DELETE", "centralctrl/clear_trigger_list")

    def dump(self):
        return self.hook("vi_dump")

    def ids(self):
        return [lst["triggerId"] for lst in self.dump()["lists"]]

    def enables(self):
        return {lst["triggerId"]: lst["isEnable"] for lst in self.dump()["lists"]}

    def file(self, bak=False):
        p = self.service.path(LIST_FILE + (".bak" if bak else ""))
        if not os.path.exists(p):
            return None
        with open(p) as f:
            return json.load(f)


def restart_vi(vi, service):
    """Restarts the service and reconnects the hook; the caller stops the
    returned process."""
    vi.hook.close()
    # The old hook socket would be found (and refused) before the new one.
    hook_path = os.path.join(service.root, "tmp", "ctrlhub_trigger_hook")
    if os.path.exists(hook_path):
        os.remove(hook_path)
    p = restart(service)
    vi.hook = Hook(service.root)
    return p


@pytest.fixture
def vi(hooks_on, ports, service):
    h = Hook(service.root)
    yield Vi(service, ports, h)
    h.close()


NO_LOGIC = {k: v for k, v in vlist("C").items() if k != "logicFunc"}

# name, body, code; a failure leaves nothing (no list, no key, no file)
CREATE_CASES = [
    ("not JSON", "{nope", -5),
    ("third list lacks logicFunc", {"key": "k2", "data": [vlist("A"), vlist("B"), NO_LOGIC]}, -5),
    ("isEnable as text", {"key": "k2", "data": [vlist("A"), dict(vlist("B"), isEnable="1")]}, -1),
    ("key not text", {"key": 5, "data": [vlist("A")]}, -18),
    ("triggerList an object", {"key": "k2", "data": [dict(vlist("A"), triggerList={})]}, -18),
    ("item without Data", {"key": "k2", "data": [vlist("A", items=[
        {"logicId": "c1", "triggerPara": {k: v for k, v in com_item("c1")["triggerPara"].items() if k != "Data"}}])]},
     -5),
    ("sensor value without a number", {"key": "k2", "data": [vlist("A", items=[sensor_item("s1", value="abc")])]},
     -1),
]


def test_failed_creates_leave_nothing_and_fire_nothing(vi):
    for name, body, code in CREATE_CASES:
        first = {"key": "k1", "data": [vlist("X")]}
        assert vi.create(first) == OK, name
        assert vi.file() == first and vi.key() == "k1" and vi.ids() == ["X"], name
        assert vi.create(body) == dict(OK, code=code), name
        d = vi.dump()
        assert (d["lists"], d["index"], d["key"], vi.key()) == ([], [], "", ""), name
        assert vi.file() is None and vi.file(bak=True) is None, name
    # Data that fired the old list fires nothing now.
    mark = vi.ports.mark()
    push_uart(vi.ports, b"\x01\x02")
    assert quiet(vi.ports, mark) == []


def test_a_create_that_cannot_be_stored_leaves_the_lists_in_force(vi):
    first = {"key": "k1", "data": [vlist("X")]}
    assert vi.create(first) == OK
    before = vi.dump()
    path = vi.service.path(LIST_FILE)
    os.rename(path, path + ".aside")
    os.makedirs(path)
    try:
        assert vi.create({"key": "k2", "data": [vlist("Y", items=[com_item("c1", data=b"\x05")])]}) == \
            dict(OK, code=-3)
    finally:
        os.rmdir(path)
        os.rename(path + ".aside", path)
    assert vi.dump() == before and vi.file() == first
    # The old list fires; the refused one, sent its data first, would have
    # spoken first.
    mark = vi.ports.mark()
    push_uart(vi.ports, b"\x05")
    push_uart(vi.ports, b"\x01\x02")
    assert said(vi.ports, mark, count=1)[0] == b"X"


def test_create_empty_second_create_and_the_index(vi):
    assert vi.key() == ""
    assert vi.clear() == OK
    body = {"key": "k0", "data": []}
    assert vi.create(body) == OK
    assert vi.ids() == [] and vi.key() == "k0" and vi.file() == body
    two = {"key": "k1", "data": [vlist("A", items=[com_item("c1"), sensor_item("s1", vtype=8, value="25.5"),
                                                   sensor_item("s2", vtype=9, value="on"),
                                                   sensor_item("s3", value="30abc")],
                                       logic="c1&&s1", time_s=5),
                                 vlist("A"), vlist("B", items=[])]}
    assert vi.create(two) == OK
    d = vi.dump()
    assert [lst["triggerId"] for lst in d["lists"]] == ["A", "A", "B"]
    a = d["lists"][0]
    assert (a["pollTime"], a["sensor"], a["peripheral"]) == (5000, 1, 1)
    assert [(i["logicId"], i["fValue"], i["sValue"]) for i in a["items"]] == [
        ("c1", 0, ""), ("s1", 25.5, ""), ("s2", 0, "on"), ("s3", 30, "")]
    assert d["lists"][2]["items"] == []
    # Sensor items have no index element; the same item of two lists has two.
    assert [(e["triggerId"], e["logicId"]) for e in d["index"]] == [("A", "c1"), ("A", "c1")]
    assert vi.file() == two and vi.key() == "k1"
    # The replaced configuration is the backup.
    assert vi.file(bak=True) == body
    assert vi.clear() == OK
    assert vi.dump()["index"] == [] and vi.file() is None and vi.key() == ""


def test_switch_codes_memory_only(vi, service):
    body = {"key": "k", "data": [vlist("A"), vlist("B")]}
    assert vi.create(body) == OK
    assert vi.switch([{"triggerId": "A", "isEnable": 0}, {"triggerId": "B", "isEnable": 0}]) == OK
    assert vi.enables() == {"A": 0, "B": 0}
    assert vi.switch([{"triggerId": "Z", "isEnable": 1}, {"triggerId": "A", "isEnable": 1}]) == dict(OK, code=-3)
    assert vi.enables() == {"A": 1, "B": 0}
    assert vi.switch([]) == dict(OK, code=-3)
    assert vi.switch({"triggerId": "A"}) == dict(OK, code=-18)
    assert vi.switch("{nope") == dict(OK, code=-5)
    assert vi.switch([{"triggerId": "A", "isEnable": "0"}, {"isEnable": 0}, {"triggerId": "A", "isEnable": 0}]) \
        == dict(OK, code=-5)
    assert vi.enables() == {"A": 1, "B": 0}
    assert vi.file() == body
    # A disabled list never fires; its records are consumed all the same.
    mark = vi.ports.mark()
    push_uart(vi.ports, b"\x01\x02")
    assert said(vi.ports, mark, count=1) == [b"A"]
    assert quiet(vi.ports, mark, 0.5) == [b"A"]


def test_com_item_fires_report_and_events(vi):
    events = [say(b"go")]
    assert vi.create({"key": "k", "data": [vlist("L", events=events,
                                                 items=[com_item("c1", data=b"\x02\x03", substr=1)])]}) == OK
    vi.ports.drain()
    mark = vi.ports.mark()
    push_uart(vi.ports, b"\x02", connector=1)          # shorter than the pattern
    push_uart(vi.ports, b"\x01\x02\x03\x04", connector=2)  # other port
    assert quiet(vi.ports, mark) == []
    push_uart(vi.ports, b"\x01\x02\x03\x04")
    got = reports_until(vi.ports.reports, (FIRED, LIST_EVENT), lambda out: len(out) >= 2)
    assert got[0][:2] == (FIRED, {"triggerId": "L"})
    assert got[1][0] == LIST_EVENT and got[1][1]["triggerId"] == "L"
    assert said(vi.ports, mark, count=1) == [b"go"]


def test_level_of_another_io_port_joins_a_rise(vi):
    ports = vi.ports
    for conn, state in ((1, 0), (2, 0)):
        ports.sim.push_report(REPORT_IO, message="ApiIoStatePb",
                              fields={"interface": {"slot": OWN_SLOT, "connector": conn}, "state": state})
    body = {"key": "k", "data": [vlist("IO", items=[io_item("a", IO1, 1), io_item("b", IO2, 2)], logic="a&&b")]}
    assert vi.create(body) == OK
    mark = ports.mark()
    ports.sim.push_report(REPORT_IO, message="ApiIoStatePb",
                          fields={"interface": {"slot": OWN_SLOT, "connector": 1}, "state": 1})
    assert quiet(ports, mark) == []
    ports.sim.push_report(REPORT_IO, message="ApiIoStatePb",
                          fields={"interface": {"slot": OWN_SLOT, "connector": 2}, "state": 1})
    assert said(ports, mark, count=1) == [b"IO"]


def test_start_up_load_and_restart(vi, service):
    body = {"key": "k", "data": [vlist("A"), vlist("B")]}
    assert vi.create(body) == OK
    assert vi.switch([{"triggerId": "A", "isEnable": 0}]) == OK
    # Lists a create refuses, as a stored file: a bad list is skipped
    # alone, an item without Data dropped.
    no_data = {"logicId": "c2", "triggerPara": {k: v for k, v in com_item("c2")["triggerPara"].items()
                                                if k != "Data"}}
    stored = {"key": "disk", "data": [vlist("P"), dict(vlist("Q"), isEnable="1"),
                                      vlist("R", items=[no_data, com_item("c1")])]}
    with open(service.path(LIST_FILE), "w") as f:
        json.dump(stored, f)
    p = restart_vi(vi, service)
    try:
        d = vi.dump()
        assert d["key"] == "disk" and vi.key() == "disk"
        assert [(lst["triggerId"], [i["logicId"] for i in lst["items"]]) for lst in d["lists"]] == [
            ("P", ["c1"]), ("R", ["c1"])]
        assert [(e["triggerId"], e["logicId"]) for e in d["index"]] == [("P", "c1"), ("R", "c1")]
        # Back to the posted file after a switch.
        assert vi.create(body) == OK
        assert vi.switch([{"triggerId": "A", "isEnable": 0}]) == OK
        p.stop()
        p = restart_vi(vi, service)
        assert vi.enables() == {"A": 1, "B": 1}
    finally:
        p.stop()


@pytest.mark.parametrize("doc", [{"data": [vlist("A")]}, {"key": 5, "data": [vlist("A")]},
                                 {"key": "k", "data": [vlist("A"), dict(vlist("B"), triggerList={}), vlist("C")]}])
def test_start_up_load_stops(vi, service, doc):
    with open(service.path(LIST_FILE), "w") as f:
        json.dump(doc, f)
    p = restart_vi(vi, service)
    try:
        want = ["A"] if "key" in doc and isinstance(doc["key"], str) else []
        assert vi.ids() == want
    finally:
        p.stop()


def net_item(lid, ip="192.168.1.50", port="6000", mode=1):
    return {"logicId": lid, "triggerPara": {"triggerPortType": 2, "triggerPortMode": mode, "triggerPortId": 0,
                                            "Data": b64(b"go"), "isSubstr": 0,
                                            "paraInfo": {"para1": ip, "para2": port}}}


def test_shared_listener_stays_open(vi, sim):
    from test_trigger_api import Api, net
    api = Api(vi.service, sim)
    mark = api.sim.last_seq()
    tid = api.js("POST", "trigger-create", [net()])["data"]["list"][0]["triggerId"]
    assert vi.create({"key": "k", "data": [vlist("N", items=[net_item("n1")], logic="n1")]}) == OK
    opened = api.listener_frames(mark, 2)
    assert [f[2] for f in opened] == [True, True]
    # Neither the vi clear nor the trigger's delete beside a vi item closes it.
    assert vi.clear() == OK
    assert vi.create({"key": "k", "data": [vlist("N", items=[net_item("n1")], logic="n1")]}) == OK
    assert api.js("DELETE", "trigger-delete", [{"triggerId": tid}]) == {"code": 0, "message": "ok"}
    api.sim.wait_for(code=0x3050A, since=mark, count=3, decode=True)
    assert [f[2] for f in api.listener_frames(mark)] == [True, True, True]
    # With the vi item gone the last trigger's delete closes it.
    assert vi.clear() == OK
    tid = api.js("POST", "trigger-create", [net()])["data"]["list"][0]["triggerId"]
    assert api.js("DELETE", "trigger-delete", [{"triggerId": tid}]) == {"code": 0, "message": "ok"}
    frames = api.listener_frames(mark, 5)
    assert [f[2] for f in frames] == [True, True, True, True, False]


def test_sensor_item_joins_a_com_item(fire):
    rules, var, ports = fire
    h = Hook(rules.service.root)
    try:
        body = {"key": "k", "data": [vlist("SC", items=[sensor_item("s1"), com_item("c1")], logic="s1&&c1")]}
        assert Vi(rules.service, ports, h).create(body) == OK
        var("30")
        mark = ports.mark()
        # The sensor passes alone never fire: the COM item is false there.
        assert quiet(ports, mark, 2.5) == []
        push_uart(ports, b"\x01\x02")
        assert said(ports, mark, count=1) == [b"SC"]
        var("10")
        push_uart(ports, b"\x01\x02")
        assert quiet(ports, mark, 1.0) == [b"SC"]
    finally:
        h.close()


@pytest.mark.startup_window
def test_create_during_start_up_waits_for_the_load(hooks_on, sim, board_root, request):
    from lib import procs
    from lib.http_client import Http
    from test_interface_start import write_json
    write_json(board_root, LIST_FILE, {"key": "disk", "data": [vlist("P"), vlist("Q")]})
    sim.client.set_reply(0x30005, demo=True, delay_ms=3000, once=True)
    svc = request.getfixturevalue("service")
    body = {"key": "k", "data": [vlist("A"), vlist("B")]}
    assert Http().api("POST", "centralctrl/trigger_list_create", json.dumps(body)) == OK
    procs.wait_init_done(svc)
    h = Hook(svc.root)
    try:
        d = h("vi_dump")
        assert [lst["triggerId"] for lst in d["lists"]] == ["A", "B"]
        assert [e["triggerId"] for e in d["index"]] == ["A", "B"]
        assert d["key"] == "k"
    finally:
        h.close()


def time_item(lid, mode, para1, para2="20301231"):
    return {"logicId": lid, "triggerPara": {"triggerPortType": 3, "triggerPortMode": mode, "triggerPortId": 0,
                                            "Data": "", "isSubstr": 0,
                                            "paraInfo": {"para1": para1, "para2": para2}}}


@pytest.fixture
def utc(monkeypatch):
    monkeypatch.setenv("TZ", "UTC")


def test_time_items_on_the_injected_clock(utc, vi):
    import calendar
    import time
    # Sunday 2026-12-27 08:29:58 UTC.
    base = calendar.timegm((2026, 12, 27, 8, 29, 58))
    lists = [vlist("daily", items=[time_item("t", 1, "20260101T083000")], logic="t"),
             vlist("sunday77", items=[time_item("t", 2, "20260101T083000--77")], logic="t", time_s=5),
             vlist("monday", items=[time_item("t", 2, "20260101T083000--1")], logic="t"),
             vlist("once-past", items=[time_item("t", 0, "20260102T083000")], logic="t"),
             vlist("short1", items=[time_item("t", 1, "20260101T0830")], logic="t"),
             vlist("short2", items=[time_item("t", 1, "20260101T083000", para2="2030")], logic="t"),
             vlist("no-para2", items=[dict(time_item("t", 1, "20260101T083000"))], logic="t")]
    del lists[-1]["triggerList"][0]["triggerPara"]["paraInfo"]["para2"]
    assert vi.hook("wall_clock", now=base) == {"result": 0}
    seam = PortHook(vi.service.root)
    try:
        assert vi.create({"key": "k", "data": lists}) == OK
        mark = vi.ports.mark()
        time.sleep(1.5)  # a pass at the held time
        seam.calls()
        vi.hook("wall_clock", now=base + 3)
        got = sorted(said(vi.ports, mark, count=2))
        assert got == [b"daily", b"sunday77"]
        vi.hook("wall_clock", now=base + 6)
        assert sorted(quiet(vi.ports, mark, 2.0)) == [b"daily", b"sunday77"]
        # "77" names Sunday twice: two records, one firing within the hold-off.
        assert sorted(c["triggerId"] for c in seam.calls() if c["fn"] == "vi_time_record") == [
            "daily", "sunday77", "sunday77"]
    finally:
        vi.hook("wall_clock")
        seam.close()


def test_time_item_due_on_the_acting_backup_never_fires(utc, vi):
    import calendar
    import time
    from lib.cloud_util import CloudHook
    base = calendar.timegm((2026, 12, 27, 8, 29, 58))
    cloud = CloudHook(vi.service.root)
    assert vi.hook("wall_clock", now=base) == {"result": 0}
    try:
        assert vi.create({"key": "k", "data": [
            vlist("daily", items=[time_item("t", 1, "20260101T083000")], logic="t")]}) == OK
        mark = vi.ports.mark()
        time.sleep(1.5)
        # Due while the unit acts as backup (the master runs it) ...
        assert cloud("mode 1 1 1 0")["ret"] == 0
        vi.hook("wall_clock", now=base + 3)
        time.sleep(2.5)
        # ... and nothing kept to fire once the hold ends.
        assert cloud("mode 0 0 0 0")["ret"] == 0
        assert quiet(vi.ports, mark, 2.5) == []
        # The next day's time fires as usual.
        vi.hook("wall_clock", now=base + 86400 + 3)
        assert said(vi.ports, mark, count=1) == [b"daily"]
    finally:
        vi.hook("wall_clock")
        cloud.sock.close()


def test_network_item_fires_on_its_address_port_and_mode(vi):
    report_net = 0x3A304
    assert vi.create({"key": "k", "data": [vlist("NET", items=[net_item("n1")], logic="n1")]}) == OK
    mark = vi.ports.mark()

    def push(ip, port, mode, data):
        vi.ports.sim.push_report(report_net, message="ApiNetDataPb",
                                 fields={"ipAddr": ip, "portNum": port, "mode": mode, "data": b64(data)})
    push("192.168.1.50", 6001, "NET_MODE_TCP", b"go")
    push("192.168.1.51", 6000, "NET_MODE_TCP", b"go")
    push("192.168.1.50", 6000, "NET_MODE_UDP", b"go")
    push("192.168.1.50", 6000, "NET_MODE_TCP", b"no")
    assert quiet(vi.ports, mark) == []
    push("192.168.1.50", 6000, "NET_MODE_TCP", b"go")
    assert said(vi.ports, mark, count=1) == [b"NET"]


def test_switch_code_from_the_peer_switches_from_the_cloud_reads_the_key(request, cloud_env, pki, sim):
    """0xf0902 names both the key read (GET) and the switch (POST): the peer
    reaches the switch, the cloud the key."""
    import socket
    from lib import procs
    from lib.fake_cloud import ApiServer, WsServer
    from lib.http_client import Http
    from lib.cloud_util import (SN, bound, parse_reply, replies, request_frame, set_sn, settings, start,
                                 wait_state)
    set_sn(sim, SN)
    api = ApiServer(pki)
    api.answer("v1/drovask-service/devices/", bound(True))
    ws = WsServer()
    svc, cloud = start(request, cloud_env, settings(
        state=1, platform_host="https://localhost:%d" % api.port, bind_host="ws://127.0.0.1:%d" % ws.port))
    procs.wait_init_done(svc)
    h = Hook(svc.root)
    try:
        body = {"key": "k7", "data": [vlist("A"), vlist("B")]}
        assert Http().api("POST", "centralctrl/trigger_list_create", json.dumps(body)) == OK
        switch = json.dumps([{"triggerId": "A", "isEnable": 0}]).encode()

        assert cloud("ws")["ret"] == 0
        [conn] = ws.wait_conns(1)
        assert conn.opened.wait(10)
        wait_state(cloud, "communication", 1)
        conn.send_binary(request_frame([(0xf0902, switch)], seq=0x51))
        [(_, raw)] = replies(conn, 0x51)
        _, _, blocks = parse_reply(raw)
        assert blocks[0][0] == 0xf0902
        assert json.loads(blocks[0][2])["data"] == [{"key": "k7"}]
        assert {lst["triggerId"]: lst["isEnable"] for lst in h("vi_dump")["lists"]} == {"A": 1, "B": 1}

        assert cloud("peer 127.0.0.2 127.0.0.3")["ret"] == 0
        peer = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        peer.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)  # the unit holds the port too
        peer.bind(("127.0.0.3", 18106))
        peer.settimeout(10)
        try:
            peer.sendto(request_frame([(0xf0902, switch)], seq=0x52), ("127.0.0.1", 18106))
            raw, _ = peer.recvfrom(65535)
        finally:
            peer.close()
        _, seq, blocks = parse_reply(raw)
        assert seq == 0x80000052 and json.loads(blocks[0][2]) == OK
        assert {lst["triggerId"]: lst["isEnable"] for lst in h("vi_dump")["lists"]} == {"A": 0, "B": 1}
    finally:
        h.close()
        ws.close()
        api.close()


def threshold_item(lid, data, value, typ, start, end, enabled=1):
    return com_item(lid, data=data, dataType=0,
                    threshold={"isEnabled": enabled, "value": value, "type": typ, "serialStart": start,
                               "serialEnd": end})


# name, data pushed before the create, lists, data pushed before the mark
# (their firings not counted), data pushed after it, the lists that fire
MATCH_CASES = [
    ("data on a port no item watches", [], [vlist("A")], [], [("com", 2, b"\x01\x02")], []),
    ("two items on one port: one record, both true",
     [], [vlist("A", items=[com_item("a"), com_item("b", data=b"\x02", substr=1)], logic="a&&b")], [],
     [("com", 1, b"\x01\x02")], ["A"]),
    ("isSubstr 1 with an empty Data takes anything",
     [], [vlist("A", items=[com_item("c1", data=b"", substr=1)])], [], [("com", 1, b"\x07")], ["A"]),
    ("threshold over bytes 2..3 reads 258",
     [], [vlist("A", items=[threshold_item("c1", b"\x01\x00\x00\x09", 258, 4, 2, 3)])], [],
     [("com", 1, b"\x01\x02\x02\x09"), ("com", 1, b"\x01\x02\x01\x09\x0a"), ("com", 1, b"\x02\x02\x01\x09"),
      ("com", 1, b"\x01\x02\x01\x09")], ["A"]),
    ("a five-byte window folds its fifth byte onto the first",
     [], [vlist("A", items=[threshold_item("c1", b"\x00" * 5, 2, 4, 1, 5)])], [],
     [("com", 1, b"\x01\x00\x00\x00\x01")], ["A"]),
    ("type 5 matches a window value other than its value",
     [], [vlist("A", items=[threshold_item("c1", b"\x01\x00\x00\x09", 258, 5, 2, 3)])], [],
     [("com", 1, b"\x01\x02\x01\x09"), ("com", 1, b"\x01\x02\x02\x09")], ["A"]),
    ("value -1 is 0xFFFFFFFF",
     [], [vlist("A", items=[threshold_item("c1", b"\x00" * 4, -1, 4, 1, 4)])], [],
     [("com", 1, b"\xff" * 4)], ["A"]),
    ("isEnabled counts by its low 8 bits",
     [], [vlist("A", items=[threshold_item("c1", b"\x01\x00\x00\x09", 258, 4, 2, 3, enabled=257)])], [],
     [("com", 1, b"\x01\x02\x01\x09")], ["A"]),
    ("serialStart 0 never matches",
     [], [vlist("A", items=[threshold_item("c1", b"\x00" * 4, 0, 3, 0, 2)])], [],
     [("com", 1, b"\x01\x02\x03\x04")], []),
    ("COM data on port id 0 reaches the elements of other kinds",
     [("io", 1, 0)], [vlist("LV", items=[io_item("h", IO1, 1)], logic="h")], [("io", 1, 1)],
     [("com0", b"\x05")], ["LV"]),
    ("a network item whose para2 is no number listens on port 0",
     [], [vlist("N", items=[net_item("n1", port="abc")], logic="n1")], [],
     [("net", 6000, b"go"), ("net", 0, b"go")], ["N"]),
    ("two IO items on one port: only the first follows its level",
     [("io", 1, 0)],
     [vlist("FIRST", items=[io_item("a", IO1, 1), io_item("b", IO1, 1), com_item("c")], logic="c&&a"),
      vlist("SECOND", items=[io_item("a", IO1, 1), io_item("b", IO1, 1), com_item("c")], logic="c&&b")],
     [("io", 1, 1)], [("com", 1, b"\x01\x02")], ["FIRST"]),
    ("logic ids are replaced as text in item order ('1' inside '11')",
     [], [vlist("A", items=[com_item("1", data=b"\x01"), com_item("11", data=b"\x01", substr=1)], logic="11")],
     [], [("com", 1, b"\x02\x01"), ("com", 1, b"\x01")], ["A"]),
    ("data received on the acting backup is dropped, not kept",
     [], [vlist("A")], [], [("mode", "1 1 1 0"), ("com", 1, b"\x01\x02"), ("mode", "0 0 0 0")], []),
]


def test_vi_item_matching_table(vi):
    from lib.cloud_util import CloudHook
    cloud = CloudHook(vi.service.root)
    ports = vi.ports

    def push(action):
        kind = action[0]
        if kind == "com":
            push_uart(ports, action[2], connector=action[1])
        elif kind == "com0":
            ports.sim.push_report(0x3A300, message="ApiUartDataPb",
                                  fields={"interface": {"slot": 0, "connector": 0}, "data": b64(action[1])})
        elif kind == "io":
            ports.sim.push_report(REPORT_IO, message="ApiIoStatePb",
                                  fields={"interface": {"slot": OWN_SLOT, "connector": action[1]},
                                          "state": action[2]})
        elif kind == "net":
            ports.sim.push_report(0x3A304, message="ApiNetDataPb",
                                  fields={"ipAddr": "192.168.1.50", "portNum": action[1], "mode": "NET_MODE_TCP",
                                          "data": b64(action[2])})
        elif kind == "mode":
            assert cloud("mode " + action[1])["ret"] == 0
        # One report at a time: each is its own evaluation.
        time.sleep(0.15)

    import time
    try:
        for name, before_create, lists, before, pushes, want in MATCH_CASES:
            for a in before_create:
                push(a)
            assert vi.create({"key": "k", "data": lists}) == OK, name
            for a in before:
                push(a)
            time.sleep(0.5)
            mark = ports.mark()
            for a in pushes:
                push(a)
            if want:
                said(ports, mark, count=len(want))
            assert sorted(quiet(ports, mark, 0.8)) == sorted(x.encode() for x in want), name
    finally:
        cloud("mode 0 0 0 0")
        cloud.sock.close()


def time_trigger(rules, text, mode, para1, para2="20301231"):
    return rules.trigger({"triggerPortType": 3, "triggerPortMode": mode,
                          "paraInfo": {"para1": para1, "para2": para2}}, [rules.say(text)])


def test_time_triggers_on_the_injected_clock(utc, vi):
    import calendar
    import time
    from test_trigger_match import Rules
    rules = Rules(vi.ports)
    base = calendar.timegm((2026, 12, 27, 8, 29, 58))  # a Sunday
    assert vi.hook("wall_clock", now=base) == {"result": 0}
    try:
        time_trigger(rules, b"daily", 1, "20260101T083000")
        time_trigger(rules, b"sunday77", 2, "20260101T083000--77")
        time_trigger(rules, b"monday", 2, "20260101T083000--1")
        time_trigger(rules, b"no-days", 2, "20260101T083000")
        time_trigger(rules, b"once-past", 0, "20260102T083000")
        time_trigger(rules, b"once-today", 0, "20261227T083000")
        time_trigger(rules, b"short1", 1, "20260101T0830")
        time_trigger(rules, b"short2", 1, "20260101T083000", para2="2030")
        mark = vi.ports.mark()
        time.sleep(1.5)  # a pass at the held time
        vi.hook("wall_clock", now=base + 3)
        # "77" names Sunday twice: that trigger runs twice.
        said(vi.ports, mark, count=4)
        assert sorted(quiet(vi.ports, mark, 1.5)) == [b"daily", b"once-today", b"sunday77", b"sunday77"]
        # The clock set back over the fire time: due again.
        vi.hook("wall_clock", now=base)
        time.sleep(1.5)
        vi.hook("wall_clock", now=base + 3)
        said(vi.ports, mark, count=8)
        assert sorted(quiet(vi.ports, mark, 1.5)) == sorted([b"daily", b"once-today", b"sunday77", b"sunday77"] * 2)
    finally:
        vi.hook("wall_clock")


def test_daily_item_and_trigger_on_the_real_clock_fire_once(utc, vi):
    import time
    from test_trigger_match import Rules
    at = time.gmtime(time.time() + 3)
    para1 = "20200101T" + time.strftime("%H%M%S", at)
    time_trigger(Rules(vi.ports), b"trigger", 1, para1)
    mark = vi.ports.mark()
    assert vi.create({"key": "k", "data": [vlist("item", items=[time_item("t", 1, para1)], logic="t")]}) == OK
    said(vi.ports, mark, count=2, timeout_ms=10000)
    assert sorted(quiet(vi.ports, mark, 2.5)) == [b"item", b"trigger"]
