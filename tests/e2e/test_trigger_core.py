"""Rules core end to end: event lists run through the rules' event loop (a
fired vi trigger list) and the trigger event loop (a fired trigger) against
the simulated device-control process (port sends in order, per-event
reports, delays), network events, the listeners of network triggers, the
factory defaults of the trigger and event files and the factory reset.

The lists fire on data pushed as the simulator's COM report; the listeners
and files are driven through the trigger and event routes, the factory
reset through the rules' test hook ("<board root>/tmp/ctrlhub_trigger_hook",
CTRLHUB_TEST_HOOKS=1).
"""
import base64
import json
import os

import pytest

from lib import procs
from lib.json_hook import JsonHook
from lib.http_client import Http
from test_ports_common import (IO_SET, OWN_SLOT, RELAY_SET, UART_SEND, pid,  # noqa: F401
                               ports)

NET_SET, NET_SEND = 0x3050A, 0x3050B
REPORT_UART = 0x3A300
LIST_FIRED_REPORT, LIST_EVENT_REPORT = 0xf0904, 0xf0905
COM1, IO1, RELAY1 = pid(OWN_SLOT, 1), pid(OWN_SLOT, 1), pid(OWN_SLOT, 1)
TRIGGER_FILE = "/userdata/iot/conf/trigger/trigger_list.json"
EVENT_FILE = "/userdata/iot/conf/event/event_list.json"
TIMELINE_FILE = "/userdata/iot/conf/trigger/timeline_list.json"


@pytest.fixture(autouse=True)
def hooks(monkeypatch):
    monkeypatch.setenv("CTRLHUB_TEST_HOOKS", "1")


def b64(b):
    return base64.b64encode(b).decode()


class Hook(JsonHook):
    def __init__(self, root):
        super().__init__(root, "ctrlhub_trigger_hook")


@pytest.fixture
def hook(service):
    procs.wait_init_done(service)  # the output hold of start-up is off then
    h = Hook(service.root)
    yield h
    h.close()


def push_uart(ports, data):
    ports.sim.push_report(REPORT_UART, message="ApiUartDataPb",
                          fields={"interface": {"slot": OWN_SLOT, "connector": 1}, "data": b64(data)})


def fire_vi_list(ports, tid, events, data=b"fire"):
    """Stores one vi trigger list that runs `events` when COM1 receives
    `data`, then pushes that data."""
    item = {"logicId": "c1", "triggerPara": {"triggerPortType": 0, "triggerPortMode": 0, "triggerPortId": COM1,
                                             "Data": b64(data), "isSubstr": 0, "paraInfo": {}}}
    body = {"key": "k", "data": [{"isEnable": 1, "triggerId": tid, "triggeringTime": 0, "triggerName": tid,
                                  "logicFunc": "c1", "eventList": events, "triggerList": [item]}]}
    assert ports.http.api("POST", "centralctrl/trigger_list_create", json.dumps(body))["code"] == 0
    push_uart(ports, data)


def iface(msg):
    """The port address of a decoded request (zero fields are left out)."""
    i = msg.get("interface", {})
    return (i.get("slot", 0), i.get("connector", 0))


def read_json(service, path):
    with open(service.path(path)) as f:
        return json.load(f)


def net_trigger(tid, ip, port, mode=0):
    return {"triggerId": tid, "triggerPara": {"triggerPortType": 2, "triggerPortMode": mode,
                                              "paraInfo": {"para1": ip, "para2": str(port)},
                                              "Data": b64(b"go"),
                                              "eventInfo": {"eventIds": []}}}


def test_event_list_runs_in_order_with_reports_and_resumes_after_the_delay(ports, hook):
    sim = ports.sim
    sim.set_reply(IO_SET, err=-7)   # a failing action: its code must reach the delay's report
    mark = ports.mark()
    order = [{"deviceId": "not-bound", "timeout": 500,
              "cmdInfo": {"cmdType": 0, "cmdId": 0, "reqParaList": []}}]
    events = [
        {"eventName": "pulse", "eventDesc": "p",
         "eventPara": {"type": 5, "portId": RELAY1, "portMode": 1, "paraInfo": {"para1": "150"}}},
        {"eventName": "say", "eventDesc": "c",
         "eventPara": {"type": 0, "portId": COM1, "portMode": 0, "dataType": 0,
                       "eventData": b64(b"hi")}},
        {"eventName": "lamp", "eventDesc": "i", "eventPara": {"type": 1, "portId": IO1, "portMode": 1}},
        {"eventName": "wait", "eventDesc": "w", "eventPara": {"type": 4, "portMode": 400}},
        {"eventName": "order", "eventDesc": "o",
         "eventPara": {"type": 8, "paraInfo": {"para1": order}}},
        {"eventName": "quiet", "eventPara": {"type": 0, "portId": COM1, "eventData": b64(b"yo")}},
    ]
    fire_vi_list(ports, "list-1", events)
    [fired] = ports.collect(LIST_FIRED_REPORT, 1)
    assert fired == {"triggerId": "list-1"}

    sim.wait_for(code=UART_SEND, since=mark, count=2)
    # The pulse switches on, then off once its time is up.
    sim.wait_for(code=RELAY_SET, since=mark, count=2)
    frames = [f for f in sim.log(since=mark, decode=True)
              if f["code"] in (UART_SEND, IO_SET, RELAY_SET)]
    kinds = [(f["code"], base64.b64decode(f["msg"]["data"]) if f["code"] == UART_SEND else None)
             for f in frames]
    assert [k for k in kinds if k != (RELAY_SET, None)] == [
        (UART_SEND, b"hi"), (IO_SET, None), (UART_SEND, b"yo")]
    # A pulse switches on from a pool task, so its frames may come after the
    # next actions' frames; on, then off, whatever their place.
    assert [f["msg"].get("state", 0) for f in frames if f["code"] == RELAY_SET] == [1, 0]

    got = ports.collect(LIST_EVENT_REPORT, 5)
    assert [(g["type"], g["eventName"], g["eventDesc"], g["triggerId"]) for g in got] == [
        (5, "pulse", "p", "list-1"), (0, "say", "c", "list-1"), (1, "lamp", "i", "list-1"),
        (4, "wait", "w", "list-1"), (8, "order", "o", "list-1")]
    assert list(got[0].keys()) == ["type", "eventDesc", "eventName", "eventState", "triggerId"]
    assert got[2]["eventState"] == -7
    assert got[3]["eventState"] == -7          # the delay reports the action before it
    assert got[4]["eventState"] < 0            # no such bound device
    assert ports.none_of(LIST_EVENT_REPORT, wait=0.5) == []   # "quiet" has no description


def test_network_events(ports, hook):
    http = ports.http
    udp = {"type": 2, "portMode": 0, "paraInfo": {"para1": "10.1.2.3", "para2": "5005"},
           "eventData": b64(b"\x01\x02")}
    art = {"type": 2, "portMode": 2,
           "paraInfo": {"para1": "10.1.2.4", "para2": "1", "para3": "2", "para4": "3"},
           "eventData": b64(b"dmx")}
    broken = {"type": 2, "portMode": 0, "paraInfo": {"para1": "10.1.2.5"}, "eventData": b64(b"x")}
    made = http.api("POST", "centralctrl/event-create",
                    [{"eventPara": udp}, {"eventPara": art}, {"eventPara": broken},
                     {"eventPara": dict(udp, eventData=b64(b"end"))},
                     {"eventPara": dict(udp, portMode=-1, eventData=b64(b"odd"))}])["data"]["list"]
    trigger = {"triggerPara": {"triggerPortType": 0, "triggerPortId": COM1, "Data": b64(b"net"),
                               "eventInfo": {"eventIds": [{"eventId": e["eventId"], "eventMode": 0}
                                                          for e in made]}}}
    assert http.api("POST", "centralctrl/trigger-create", [trigger])["code"] == 0
    mark = ports.mark()
    push_uart(ports, b"net")
    f1, f2, f3, f4 = ports.frames(NET_SEND, mark, count=4)
    # The broken one is not sent; the events after it still run.
    assert base64.b64decode(f3["msg"]["data"]) == b"end"
    assert len(ports.frames(NET_SEND, mark)) == 4
    assert iface(f1["msg"]) == (100, 0)
    assert f1["msg"]["ipAddr"] == "10.1.2.3" and f1["msg"]["portNum"] == 5005
    assert base64.b64decode(f1["msg"]["data"]) == b"\x01\x02"
    assert not {"net", "subnet", "universe"} & set(f1["msg"])
    assert f2["msg"]["mode"] == "NET_MODE_ART_NET" and "portNum" not in f2["msg"]
    assert (f2["msg"]["net"], f2["msg"]["subnet"], f2["msg"]["universe"]) == (1, 2, 3)
    # A mode outside the enumeration goes to the device-control process as it stands.
    assert f4["msg"]["mode"] == -1 and f4["msg"]["portNum"] == 5005


@pytest.fixture
def net_triggers(board_root):
    triggers = [net_trigger(0, "192.168.1.50", 6000), net_trigger(1, "192.168.1.50", 6000, mode=1),
                net_trigger(2, "192.168.1.60", 7000, mode=1)]
    with open(os.path.join(board_root, TRIGGER_FILE.lstrip("/")), "w") as f:
        json.dump(triggers, f)
    return triggers


def delete_triggers(ids):
    return Http().api("DELETE", "centralctrl/trigger-delete", [{"triggerId": i} for i in ids])


def listed(route, key="list"):
    return Http().api("GET", "centralctrl/" + route)["data"][key]


def test_listeners_of_network_triggers(net_triggers, sim, service):
    opened = sim.client.wait_for(code=NET_SET, count=3, decode=True)
    assert [(iface(f["msg"]), f["msg"].get("enable"), f["msg"]["ipAddr"], f["msg"]["portNum"],
             f["msg"].get("mode", "NET_MODE_UDP")) for f in opened] == [
        ((100, 0), True, "192.168.1.50", 6000, "NET_MODE_UDP"),
        ((100, 0), True, "192.168.1.50", 6000, "NET_MODE_TCP"),
        ((100, 0), True, "192.168.1.60", 7000, "NET_MODE_TCP")]

    mark = sim.client.last_seq()
    # Shared address and port: closing one would cut the other.
    assert delete_triggers([0]) == {"code": 0, "message": "ok"}
    # Not a stored trigger: nothing to close.
    assert delete_triggers([9]) == {"code": -3}
    assert sim.client.log(code=NET_SET, since=mark) == []
    # The only user of its address and port is closed.
    delete_triggers([2])
    [f] = sim.client.wait_for(code=NET_SET, since=mark, count=1, decode=True)
    assert f["msg"].get("enable", False) is False
    assert (f["msg"]["ipAddr"], f["msg"]["portNum"]) == ("192.168.1.60", 7000)


def test_reset_closes_the_first_listener_and_empties_the_files(net_triggers, sim, service, hook):
    sim.client.wait_for(code=NET_SET, count=3)
    mark = sim.client.last_seq()
    assert len(listed("trigger-list")) == 3
    # The factory reset of everything but the address and the reboot.
    body = {"restoreFactory": [{"type": 1, "para": 0}]}
    assert Http().api("PUT", "system/restore-factory", body) == {"code": 0, "message": ""}
    # Only the first network trigger is looked at; it shares its listener.
    assert sim.client.log(code=NET_SET, since=mark) == []
    assert listed("trigger-list") == [] and listed("event-list") == []
    for path in (TRIGGER_FILE, EVENT_FILE, TIMELINE_FILE):
        assert read_json(service, path) == []
    assert read_json(service, TRIGGER_FILE + ".bak") == net_triggers
    created = Http().api("POST", "centralctrl/trigger-create", [net_triggers[0]])
    assert created["data"]["list"][0]["triggerId"] == 0


def test_first_start_takes_the_factory_defaults(service, hook):
    assert read_json(service, TRIGGER_FILE) == []
    assert read_json(service, EVENT_FILE) == []
    assert not os.path.exists(service.path(TIMELINE_FILE))
    created = Http().api("POST", "centralctrl/event-create", [{"eventPara": {"type": 4}}])
    assert created["data"]["list"][0]["eventId"] == 0
