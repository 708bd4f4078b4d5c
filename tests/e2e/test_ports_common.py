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
