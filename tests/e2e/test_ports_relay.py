"""Relay ports end to end: level commands, timed pulses, relay-state and
relay-list against the simulated device-control process."""
import json
import threading
import time

import pytest

from test_ports_common import OWN_SLOT, ORDER_REPORT, RELAY_SET, pid, ports  # noqa: F401

RELAY1 = pid(OWN_SLOT, 1)
STATE_REPORT = 0x63302


def relay_frames(ports, mark, count=None, timeout_ms=10000):
    return [(f["msg"].get("state", 0), f["msg"].get("mode", "RELAY_MODE_CONTROL"), f["time"])
            for f in ports.frames(RELAY_SET, mark, count, timeout_ms)]


def level(ports, relay_id=RELAY1):
    [e] = ports.get("relay-state", {"relayId": relay_id})["data"]
    return e["state"]


@pytest.mark.parametrize("state", [1, 0])
def test_level_command_is_sent_stored_saved_and_reported(ports, state):
    ports.put("relay-ctrl", [{"relayId": RELAY1, "mode": 0, "state": 1 - state}])
    ports.drain()
    mark = ports.mark()
    reply = ports.put("relay-ctrl", [{"relayId": RELAY1, "mode": 0, "state": state, "seqId": "r"}])
    assert reply == {"data": [{"code": 0, "seqId": "r"}], "code": 0, "message": "ok"}
    [frame] = ports.frames(RELAY_SET, mark, count=1)
    assert frame["msg"]["interface"] == {"slot": OWN_SLOT, "connector": 1}
    assert frame["msg"].get("state", 0) == state
    assert ports.collect(STATE_REPORT, 1) == [[{"relayId": RELAY1, "state": state}]]
    assert level(ports) == state
    assert ports.stored("relay_info", 1)["state"] == state
    assert ports.stored("relay_info", 1, bak=True)["state"] == 1 - state


def test_refused_level_changes_nothing(ports):
    ports.refuse(RELAY_SET)
    reply = ports.put("relay-ctrl", [{"relayId": RELAY1, "mode": 0, "state": 1}])
    assert reply == {"data": [{"code": -7}], "code": -7, "message": "ok"}
    assert ports.none_of(STATE_REPORT) == []
    assert level(ports) == 0
    assert ports.stored("relay_info", 1)["state"] == 0


def pulse_tries(one, low_ms, high_ms, tries=3):
    """Runs one() (a pulse, its checks, and the measured on time in ms) until
    the on time is at most high_ms: never shorter than low_ms, and not
    longer in one of a few tries, since a busy machine may hold a
    switch-off back while a wrong width is wrong every time."""
    widths = []
    for _ in range(tries):
        widths.append(one())
        assert widths[-1] >= low_ms, widths
        if widths[-1] <= high_ms:
            return
    pytest.fail("pulse on times %s ms, none within %d to %d" % (widths, low_ms, high_ms))


def test_pulse_switches_on_then_off(ports):
    def one():
        mark = ports.mark()
        reply = ports.put("relay-ctrl", [{"relayId": RELAY1, "mode": 1, "state": 500}])
        assert reply == {"data": [{"code": 0}], "code": 0, "message": "ok"}
        frames = relay_frames(ports, mark, count=2)
        assert [(s, m) for s, m, _ in frames] == [(1, "RELAY_MODE_CONTROL"), (0, "RELAY_MODE_CONTROL")]
        assert ports.collect(STATE_REPORT, 2) == [[{"relayId": RELAY1, "state": 1}],
                                                   [{"relayId": RELAY1, "state": 0}]]
        assert ports.stored("relay_info", 1)["state"] == 0
        assert level(ports) == 0
        return (frames[1][2] - frames[0][2]) * 1000
    pulse_tries(one, 500, 600)


def test_level_command_during_a_pulse_wins(ports):
    mark = ports.mark()
    ports.put("relay-ctrl", [{"relayId": RELAY1, "mode": 1, "state": 800}])
    ports.frames(RELAY_SET, mark, count=1)
    ports.put("relay-ctrl", [{"relayId": RELAY1, "mode": 0, "state": 1}])
    time.sleep(1.5)
    assert [s for s, _, _ in relay_frames(ports, mark)] == [1, 1]
    assert level(ports) == 1 and ports.stored("relay_info", 1)["state"] == 1


def test_newer_pulse_ends_the_older_one(ports):
    def one():
        mark = ports.mark()
        ports.put("relay-ctrl", [{"relayId": RELAY1, "mode": 1, "state": 600}])
        ports.frames(RELAY_SET, mark, count=1)
        ports.put("relay-ctrl", [{"relayId": RELAY1, "mode": 1, "state": 300}])
        frames = relay_frames(ports, mark, count=3)
        time.sleep(1.0)
        frames = relay_frames(ports, mark)
        assert [s for s, _, _ in frames] == [1, 1, 0]
        return (frames[2][2] - frames[1][2]) * 1000
    pulse_tries(one, 300, 400)


def test_short_pulse_switches_off_at_once(ports):
    mark = ports.mark()
    ports.put("relay-ctrl", [{"relayId": RELAY1, "mode": 1, "state": 5}])
    assert [s for s, _, _ in relay_frames(ports, mark, count=2)] == [1, 0]


def test_long_pulses_leave_the_pool_free(ports):
    """Eight long pulses on the one relay keep no worker: other pool work
    (the asynchronous queue's runner, a short pulse elsewhere) goes on."""
    for _ in range(8):
        ports.put("relay-ctrl", [{"relayId": RELAY1, "mode": 1, "state": 60000}])
    mark = ports.mark()
    relays = [e["relayId"] for e in ports.get("relay-list")["data"]["list"]]
    other = next(r for r in relays if r != RELAY1)
    ports.put("relay-ctrl", [{"relayId": other, "mode": 1, "state": 100}])
    ports.frames(RELAY_SET, mark, count=2)
    reply = ports.put("relay-ctrl", [{"relayId": other, "mode": 0, "state": 1, "isAsync": 1}])
    oid = reply["data"][0]["orderId"]
    assert ports.collect(ORDER_REPORT, 1) == [{"orderId": oid, "code": 0}]
    assert level(ports, other) == 1


def test_many_pulses_at_once(ports):
    """Pulses of several callers at once: one relay stays with the last."""
    mark = ports.mark()
    threads = [threading.Thread(target=ports.put, args=(
        "relay-ctrl", [{"relayId": RELAY1, "mode": 1, "state": 200}])) for _ in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    deadline = time.monotonic() + 20
    while 0 not in [s for s, _, _ in relay_frames(ports, mark)]:
        assert time.monotonic() < deadline, "no switch-off"
        time.sleep(0.05)
    time.sleep(1.5)  # and no other
    states = [s for s, _, _ in relay_frames(ports, mark)]
    assert states.count(0) == 1 and states[-1] == 0
    assert ports.stored("relay_info", 1)["state"] == 0


def test_async_command_is_queued_and_reported(ports):
    reply = ports.put("relay-ctrl", [{"relayId": RELAY1, "mode": 0, "state": 1, "isAsync": 1, "seqId": "a"},
                                     {"relayId": RELAY1, "mode": 0, "state": 1}])
    oid = reply["data"][0]["orderId"]
    assert reply == {"data": [{"code": 0, "seqId": "a", "orderId": oid}, {"code": 0, "orderId": oid}],
                     "code": 0, "message": "ok"}
    assert ports.collect(ORDER_REPORT, 1) == [{"orderId": oid, "code": 0}]
    assert level(ports) == 1


def test_refused_bodies(ports):
    mark = ports.mark()
    for body in ("[", json.dumps([{"relayId": RELAY1, "mode": 0, "state": 1, "isAsync": 1}] * 1025)):
        assert ports.put("relay-ctrl", body) == {"data": [], "code": -5, "message": "ok"}
    assert ports.frames(RELAY_SET, mark) == []


def test_list_and_state(ports):
    lst = ports.get("relay-list")
    el = next(e for e in lst["data"]["list"] if e["relayId"] == RELAY1)
    assert el == {"relayId": RELAY1, "relayIdObj": {"nodeId": 0, "slotId": OWN_SLOT, "index": 1},
                  "portInfo": {"state": 0}, "name": "RELAY1"}
    assert ports.get("relay-state", {"relayId": pid(9, 9)}) == {"data": [], "code": 0, "message": "ok"}
    assert len(ports.get("relay-state")["data"]) == len(lst["data"]["list"])
