"""Shared parts of the control-port tests (COM, IO, relay, CAN): a service
whose port registry is loaded, report collection and the port file.

The simulated board root holds the unit's own board in slot 100 (model
29214) and, depending on the device state, sub-cards; the port files are
"/userdata/iot/conf/interface/interface_<slot>_<model>.json".
"""
import json
import time

import pytest

UART_SET, UART_SEND = 0x30501, 0x30502
CAN_SET, CAN_SEND = 0x30503, 0x30504
IO_SET, IO_READ = 0x30505, 0x30506
RELAY_SET = 0x30507
ORDER_REPORT = 0x6f000

OWN_SLOT, OWN_MODEL = 100, 29214
PORT_FILE = "/userdata/iot/conf/interface/interface_%d_%d.json" % (OWN_SLOT, OWN_MODEL)


def pid(slot, connector):
    return slot * 256 + connector


class Ports:
    def __init__(self, service, sim, reports):
        self.service = service
        self.sim = sim.client
        self.reports = reports
        self.http = service.http

    def get(self, route, query=None):
        return self.http.api("GET", "interface/" + route, query=query)

    def put(self, route, body):
        r = self.http.put("/quelm/v1/interface/" + route,
                          body if isinstance(body, (str, bytes)) else json.dumps(body))
        assert r.status == 200, r
        return r.json()

    def mark(self):
        return self.sim.last_seq()

    def frames(self, code, since, count=None, timeout_ms=10000):
        """Decoded SDK requests of a code since a mark; with count, waits
        for that many."""
        if count:
            self.sim.wait_for(code=code, since=since, count=count, timeout_ms=timeout_ms,
                              decode=True)
        return [e for e in self.sim.log(code=code, since=since, decode=True)]

    def drain(self, quiet=0.5):
        """Drops reports until none came for `quiet` seconds."""
        while True:
            try:
                self.reports.recv_report(quiet)
            except Exception:
                return

    def collect(self, code, count, timeout=10.0):
        """The JSON data of the next `count` reports of a code."""
        out = []
        deadline = time.monotonic() + timeout
        while len(out) < count:
            left = deadline - time.monotonic()
            assert left > 0, "got %d of %d reports %#x: %s" % (len(out), count, code, out)
            r = self.reports.wait_report(code, timeout=left)
            out.append(json.loads(r["data"].decode()))
        return out

    def none_of(self, code, wait=1.0):
        """Reports of a code that arrive within `wait` seconds (expected: none)."""
        got = []
        deadline = time.monotonic() + wait
        while time.monotonic() < deadline:
            try:
                r = self.reports.recv_report(max(0.05, deadline - time.monotonic()))
            except Exception:
                break
            if r.get("code") == code:
                got.append(json.loads(r["data"].decode()))
        return got

    def port_file(self, bak=False):
        with open(self.service.path(PORT_FILE + (".bak" if bak else ""))) as f:
            return json.load(f)

    def stored(self, kind, connector, bak=False):
        for p in self.port_file(bak)[kind]:
            if p["connector"] == connector:
                return p
        raise KeyError((kind, connector))

    def refuse(self, code, err=-7):
        self.sim.set_reply(code, err=err)


def reports_until(reports, codes, done, timeout=15.0):
    """(code, JSON, arrival time) of reports of these codes until done(list) holds."""
    out, deadline = [], time.monotonic() + timeout
    while not done(out):
        left = deadline - time.monotonic()
        assert left > 0, "got %s" % out
        try:
            r = reports.recv_report(left)
        except Exception:
            continue
        if r.get("code") in codes:
            out.append((r["code"], json.loads(r["data"].decode()), time.monotonic()))
    return out


@pytest.fixture
def ports(service, sim, reports):
    p = Ports(service, sim, reports)
    deadline = time.monotonic() + 30
    # The HTTP server answers before the ports are loaded.
    while not p.get("relay-list")["data"]["list"]:
        assert time.monotonic() < deadline, "port registry not loaded"
        time.sleep(0.1)
    time.sleep(0.3)
    p.drain()
    return p


# ---- what the command and settings routes do with a port the unit does not have ----

# route: (id key, an item for a port the unit has, SDK code of its command,
# its state report code, how many of them it gives)
COMMANDS = {
    "relay-ctrl": ("relayId", {"relayId": pid(OWN_SLOT, 1), "mode": 0, "state": 1}, RELAY_SET, 0x63302, 1),
    "com-send": ("comId", {"comId": pid(OWN_SLOT, 1), "dataString": "AQI="}, UART_SEND, 0x63104, 2),
    "can-send": ("canId", {"canId": pid(OWN_SLOT, 1), "frameType": 0, "dstId": 1, "dataString": "AQI="},
                 CAN_SEND, 0x63504, 2),
}
ABSENT = object()
# The id as an item gives it: the code the item and the request answer.
MISSING_PORTS = [
    (pid(9, 9), -3),   # a slot the unit does not have
    (pid(OWN_SLOT, 99), -3),  # a connector its own board does not have
    (-1, -3),          # negative: "every port" for the queries, none here
    (ABSENT, -5),
    ("25601", -18),    # the own board's port 1, as text
    (None, -18),
]


def bad_item(route, bad_id):
    key, good, _, _, _ = COMMANDS[route]
    item = dict(good, seqId="bad")
    del item[key]
    if bad_id is not ABSENT:
        item[key] = bad_id
    return item


@pytest.mark.parametrize("bad_id, code", MISSING_PORTS, ids=["slot", "connector", "negative", "missing",
                                                            "text", "null"])
@pytest.mark.parametrize("route", sorted(COMMANDS))
def test_commands_for_ports_the_unit_does_not_have(ports, route, bad_id, code):
    """The item fails with its code and so does the request; nothing is
    sent or reported for it, and the valid item after it still runs."""
    key, good, sdk_code, state_code, n_reports = COMMANDS[route]
    mark = ports.mark()
    reply = ports.put(route, [bad_item(route, bad_id), good])
    assert reply == {"data": [{"code": code, "seqId": "bad"}, {"code": 0}], "code": code, "message": "ok"}
    [frame] = ports.frames(sdk_code, mark, count=1)
    assert frame["msg"]["interface"] == {"slot": OWN_SLOT, "connector": 1}
    assert [[e[key] for e in r] for r in ports.collect(state_code, n_reports)] == [[good[key]]] * n_reports
    assert ports.none_of(state_code, 0.5) == []
    assert ports.frames(sdk_code, mark) == [frame]


@pytest.mark.parametrize("route", sorted(COMMANDS))
def test_queued_command_for_a_missing_port_reports_its_code(ports, route):
    mark = ports.mark()
    reply = ports.put(route, [dict(bad_item(route, pid(9, 9)), isAsync=1)])
    oid = reply["data"][0]["orderId"]
    assert reply == {"data": [{"code": 0, "seqId": "bad", "orderId": oid}], "code": 0, "message": "ok"}
    assert ports.collect(ORDER_REPORT, 1) == [{"orderId": oid, "code": -3}]
    assert ports.frames(COMMANDS[route][2], mark) == []


@pytest.mark.parametrize("route, item, sdk_code", [
    ("com-config", {"comId": pid(9, 9), "name": "n", "config": {"rate": 4800}}, UART_SET),
    ("can-config", {"canId": pid(9, 9), "portInfo": {"bitRate": 125000}}, CAN_SET),
])
def test_settings_for_ports_the_unit_does_not_have_answer_0(ports, route, item, sdk_code):
    """A settings list may name ports of a sub-card that is offline: such an
    item is skipped with 0, nothing sent."""
    mark = ports.mark()
    assert ports.put(route, [dict(item, seqId="s")]) == {"data": [{"seqId": "s", "code": 0}], "code": 0,
                                                         "message": "ok"}
    assert ports.frames(sdk_code, mark) == []
