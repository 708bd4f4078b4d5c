"""Triggers fired by data pushed as the simulator's COM, IO and CAN reports:
the matchers of each kind, the trigger event loop with its delays, and a
trigger that starts a timeline."""
import base64
import json
import time

import pytest

from test_external_devices import hooks_on  # noqa: F401
from test_ports_common import IO_SET, OWN_SLOT, UART_SEND, pid, ports  # noqa: F401

REPORT_UART, REPORT_CAN, REPORT_IO, REPORT_NET = 0x3A300, 0x3A301, 0x3A302, 0x3A304
COM1, IO1, IO2, CAN1 = pid(OWN_SLOT, 1), pid(OWN_SLOT, 1), pid(OWN_SLOT, 2), pid(OWN_SLOT, 1)
TIMELINE_STATE = 0xf0405


def b64(b):
    return base64.b64encode(b).decode()


class Rules:
    def __init__(self, ports):
        self.ports = ports
        self.http = ports.http

    def api(self, method, route, body):
        return self.http.api(method, "centralctrl/" + route, body)

    def event(self, para, name="e"):
        out = self.api("POST", "event-create", [{"eventName": name, "eventPara": para}])
        return out["data"]["list"][0]["eventId"]

    def trigger(self, para, event_ids):
        para = dict(para, eventInfo={"eventIds": event_ids})
        out = self.api("POST", "trigger-create", [{"triggerPara": para}])
        return out["data"]["list"][0]["triggerId"]

    def say(self, text):
        """An event that sends text on COM1 (seen as a UART_SEND frame)."""
        return {"eventId": self.event({"type": 0, "portId": COM1, "portMode": 0, "dataType": 0,
                                       "eventData": b64(text)}), "eventMode": 0}


@pytest.fixture
def rules(ports):
    return Rules(ports)


def push_uart(ports, data, connector=1):
    ports.sim.push_report(REPORT_UART, message="ApiUartDataPb",
                          fields={"interface": {"slot": OWN_SLOT, "connector": connector}, "data": b64(data)})


def said(ports, since, count=None, timeout_ms=20000):
    if count:
        ports.sim.wait_for(code=UART_SEND, since=since, count=count, timeout_ms=timeout_ms, decode=True)
    return [base64.b64decode(f["msg"]["data"]) for f in ports.sim.log(code=UART_SEND, since=since, decode=True)]


def quiet(ports, since, wait=1.0):
    time.sleep(wait)
    return said(ports, since)


def test_com_exact_bytes(rules):
    ports = rules.ports
    rules.trigger({"triggerPortType": 0, "triggerPortId": COM1, "Data": b64(b"\x01\x02\x03")}, [rules.say(b"ok")])
    mark = ports.mark()
    push_uart(ports, b"\x01\x02\x03\x04")
    push_uart(ports, b"\x01\x02\x03", connector=2)
    assert quiet(ports, mark) == []
    push_uart(ports, b"\x01\x02\x03")
    assert said(ports, mark, count=1) == [b"ok"]


@pytest.mark.parametrize("data, fires", [
    (b"\xAA\x10\x27\x55", True), (b"\xAA\x0F\x27\x55", False), (b"\xAB\x10\x27\x55", False),
])
def test_com_threshold(rules, data, fires):
    ports = rules.ports
    th = {"isEnabled": 1, "value": 10000, "type": 3, "serialStart": 2, "serialEnd": 3}
    rules.trigger({"triggerPortType": 0, "triggerPortId": COM1, "Data": b64(b"\xAA\x00\x00\x55"),
                   "dataType": 0, "threshold": th}, [rules.say(b"th")])
    # Examined after the first: "data not equal" ends the scan of the datum.
    rules.trigger({"triggerPortType": 0, "triggerPortId": COM1, "Data": b64(data)}, [rules.say(b"later")])
    mark = ports.mark()
    push_uart(ports, data)
    if fires:
        assert said(ports, mark, count=2) == [b"th", b"later"] or sorted(said(ports, mark)) == [b"later", b"th"]
    elif data[0] == 0xAB:
        assert quiet(ports, mark) == []
    else:
        assert said(ports, mark, count=1) == [b"later"]


def test_io_rise_fires_rise_and_high(rules):
    ports = rules.ports
    ports.sim.push_report(REPORT_IO, message="ApiIoStatePb",
                          fields={"interface": {"slot": OWN_SLOT, "connector": 2}, "state": 0})
    time.sleep(0.3)
    rules.trigger({"triggerPortType": 1, "triggerPortId": IO2, "triggerPortMode": 2}, [rules.say(b"rise")])
    rules.trigger({"triggerPortType": 1, "triggerPortId": IO2, "triggerPortMode": 1}, [rules.say(b"high")])
    rules.trigger({"triggerPortType": 1, "triggerPortId": IO2, "triggerPortMode": 3}, [rules.say(b"fall")])
    mark = ports.mark()
    ports.sim.push_report(REPORT_IO, message="ApiIoStatePb",
                          fields={"interface": {"slot": OWN_SLOT, "connector": 2}, "state": 1})
    assert sorted(said(ports, mark, count=2)) == [b"high", b"rise"]
    assert quiet(ports, mark, 0.5) and len(said(ports, mark)) == 2


def test_can_trigger_takes_only_its_frame_code(rules):
    ports = rules.ports
    rules.trigger({"triggerPortType": 4, "triggerPortId": CAN1, "paraInfo": {"para1": 2, "para2": 2339},
                   "Data": b64(b"\x11")}, [rules.say(b"can")])
    mark = ports.mark()
    for fields in ({"frameFormat": 0, "stdId": 0x123, "extId": 1}, {"frameFormat": 1, "frameType": 1,
                                                                      "stdId": 0x123, "extId": 1}):
        ports.sim.push_report(REPORT_CAN, message="ApiCanDataPb",
                              fields=dict(fields, interface={"slot": OWN_SLOT, "connector": 1}, data=b64(b"\x11")))
    assert quiet(ports, mark) == []
    ports.sim.push_report(REPORT_CAN, message="ApiCanDataPb",
                          fields={"interface": {"slot": OWN_SLOT, "connector": 1}, "frameFormat": 1,
                                  "stdId": 0x123, "extId": 1, "data": b64(b"\x11")})
    assert said(ports, mark, count=1) == [b"can"]


def test_network_trigger_takes_its_address_port_and_mode(rules):
    ports = rules.ports

    def net(ip, port, mode=1, **info):
        para = {"para1": ip, "para2": port}
        para.update(info)
        return {"triggerPortType": 2, "triggerPortMode": mode, "paraInfo": para, "Data": b64(b"go")}
    # Missing texts never fire, and the scan goes on past them.
    rules.trigger(dict(net("192.168.1.10", "5000"), paraInfo={"para1": "192.168.1.10"}), [rules.say(b"broken")])
    rules.trigger(net("192.168.1.10", "5000"), [rules.say(b"tcp")])
    rules.trigger(net("192.168.001.010", "5000"), [rules.say(b"padded")])

    def push(ip, port, mode, data=b"go"):
        ports.sim.push_report(REPORT_NET, message="ApiNetDataPb",
                              fields={"ipAddr": ip, "portNum": port, "mode": mode, "data": b64(data)})
    mark = ports.mark()
    for ip, port, mode, data in [("192.168.1.11", 5000, "NET_MODE_TCP", b"go"),
                                 ("192.168.1.10", 5001, "NET_MODE_TCP", b"go"),
                                 ("192.168.1.10", 5000, "NET_MODE_UDP", b"go"),
                                 ("192.168.1.10", 5000, "NET_MODE_TCP", b"go!")]:
        push(ip, port, mode, data)
    assert quiet(ports, mark) == []
    push("192.168.1.10", 5000, "NET_MODE_TCP")
    assert said(ports, mark, count=1) == [b"tcp"]
    assert quiet(ports, mark, 0.5) == [b"tcp"]


def test_loop_runs_after_the_delay_and_drops_a_deleted_trigger(hooks_on, rules):
    from test_trigger_core import Hook
    ports = rules.ports
    hook = Hook(ports.service.root)
    wait = {"eventId": rules.event({"type": 4, "portMode": 2000}), "eventMode": 0}
    lamp = {"eventId": rules.event({"type": 1, "portId": IO1, "portMode": 1}), "eventMode": 0}
    tid = rules.trigger({"triggerPortType": 0, "triggerPortId": COM1, "Data": b64(b"go")},
                        [rules.say(b"one"), wait, lamp])
    try:
        mark = ports.mark()
        passes = hook("loop_passes")["passes"]
        push_uart(ports, b"go")
        [io] = ports.sim.wait_for(code=IO_SET, since=mark, count=1, timeout_ms=10000)
        frames = ports.sim.log(code=UART_SEND, since=mark, decode=True)
        assert [base64.b64decode(f["msg"]["data"]) for f in frames] == [b"one"]
        assert io["mono"] - frames[0]["mono"] >= 1.95
        # The loop waits out the delay instead of spinning through it.
        assert hook("loop_passes")["passes"] - passes < 10

        # Deleted while its delay runs: the rest is dropped, later triggers run.
        mark = ports.mark()
        push_uart(ports, b"go")
        said(ports, mark, count=1)
        rules.api("DELETE", "trigger-delete", [{"triggerId": tid}])
        rules.trigger({"triggerPortType": 0, "triggerPortId": COM1, "Data": b64(b"next")}, [rules.say(b"three")])
        push_uart(ports, b"next")
        assert said(ports, mark, count=2) == [b"one", b"three"]
        time.sleep(2.5)
        assert said(ports, mark) == [b"one", b"three"]
        assert ports.sim.log(code=IO_SET, since=mark) == []
    finally:
        hook.close()


def test_a_trigger_starts_a_timeline(rules):
    ports = rules.ports
    tl = rules.api("POST", "timeline_create", [{"cost": 30, "timePoint": []}])
    tid = tl["data"][0]["timelineId"]
    rules.trigger({"triggerPortType": 0, "triggerPortId": COM1, "Data": b64(b"tl")},
                  [{"eventId": tid, "eventMode": 2, "eventctl": 1}])
    push_uart(ports, b"tl")
    [state] = ports.collect(TIMELINE_STATE, 1)
    assert state[0]["timelineId"] == tid and state[0]["state"] == 1
    assert rules.api("POST", "timeline_ctl", [{"timelineId": tid, "type": 0}])["code"] == 0
