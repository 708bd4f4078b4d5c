"""External devices end to end: binding, listing, commands, probing,
monitors and restore, with the service's loopback device rows (live with
CTRLHUB_TEST_HOOKS=1) and the simulated device-control process.

The loopback devices are networked: the service sends each command as
SOCKET_NET_DEVICE_CTRL; an answerer thread here plays the devices and
pushes their answers as REPORT_DEVICE_ORDER_DATA: the command's own bytes,
or for monitor polls ("9:1") the bytes, "=" and the device's current value.
"""
import json
import os
import stat
import threading
import time

import pytest

from lib import procs
from lib.http_client import Http
from lib.sim_client import SimClient
from test_ports_common import OWN_SLOT, RELAY_SET, pid, reports_until

NET_CTRL = 0x30511
NET_CONNECT = 0x30510
DEVICE_DATA = 0x3A306
CMD_RESULT = 0xf0604
ONLINE_STATE = 0xf0605
MONITOR_DATA = 0xf0606
MONITORED = 0x7E5700
PLAIN = 0x7E5720
DEVICE_FILE = "/userdata/iot/conf/device/order_device_list.json"
MONITOR_FILE = "/userdata/iot/conf/device/monitor_order_list.json"


def _varint(n):
    out = b""
    while True:
        b = n & 0x7F
        n >>= 7
        if not n:
            return out + bytes([b])
        out += bytes([b | 0x80])


def _read_varint(b, i):
    n = shift = 0
    while True:
        c = b[i]
        i += 1
        n |= (c & 0x7F) << shift
        shift += 7
        if not c & 0x80:
            return n, i


def decode_ctrl(data):
    """ApiDeviceCtrlPb: (deviceId, data)."""
    i, dev, payload = 0, 0, b""
    while i < len(data):
        key, i = _read_varint(data, i)
        if key & 7 == 0:
            v, i = _read_varint(data, i)
            if key >> 3 == 1:
                dev = v
        else:
            n, i = _read_varint(data, i)
            if key >> 3 == 2:
                payload = data[i:i + n]
            i += n
    return dev, payload


def encode_ctrl(dev, payload):
    return b"\x08" + _varint(dev) + b"\x12" + _varint(len(payload)) + payload + b"\x18\x01"


class Devices(threading.Thread):
    """Answers every device command the service sends, but for silent ids;
    erring ids answer with the loopback failure ("ERR:" and the bytes)."""

    def __init__(self, ctl_path):
        super().__init__(daemon=True)
        self.sim = SimClient(ctl_path)
        self.silent = set()
        self.erring = set()
        self.values = {}
        self.stop_flag = False
        self.seq = self.sim.last_seq()

    def run(self):
        while not self.stop_flag:
            out = self.sim.call("wait_log", check=False, code=NET_CTRL, since=self.seq, count=1,
                                timeout_ms=300)
            for e in out.get("entries", []):
                self.seq = max(self.seq, e["seq"])
                dev, payload = decode_ctrl(bytes.fromhex(e["data"]))
                if dev in self.silent:
                    continue
                if dev in self.erring:
                    payload = b"ERR:" + payload
                elif payload.startswith(b"9:1"):
                    payload += b"=" + str(self.values.get(dev, 0)).encode()
                try:
                    self.sim.push_report(code=DEVICE_DATA, data=encode_ctrl(dev, payload))
                except Exception:  # report channel not up yet: the device stays silent
                    pass

    def stop(self):
        self.stop_flag = True
        self.join(5)
        self.sim.close()


@pytest.fixture
def hooks_on(monkeypatch):
    monkeypatch.setenv("CTRLHUB_TEST_HOOKS", "1")


@pytest.fixture
def devices(hooks_on, sim):
    d = Devices(sim.ctl_path)
    d.start()
    yield d
    d.stop()


@pytest.fixture
def http(devices, service):
    return Http()  # the service fixture waits for the end of start-up


def bind(http, vi, model, port, typ=3):
    return http.api("POST", "centralctrl/add_topological", [{
        "devModelid": model, "deviceId": vi,
        "transferInfo": {"type": typ, "usr": "admin", "password": "pw-" + vi, "cascadeId": "0",
                         "ip": "127.0.0.1", "port": port}}])


def engine_id(service, vi):
    with open(service.path(DEVICE_FILE)) as f:
        return [d["device_id"] for d in json.load(f) if d["device_vi_id"] == vi][0]


def collect(reports, code, seconds, until=None, timeout=30.0):
    """The report texts of one code that come within the time, parsed.
    With until: first those that come until until(texts so far) holds
    (within timeout, else the test fails), then those within the time, so
    a busy machine delays the reports a test waits for without losing
    them."""
    out = []
    if until is not None:
        out = [j for _, j, _ in reports_until(reports, (code,), lambda got: until([j for _, j, _ in got]),
                                              timeout)]
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            r = reports.recv_report(timeout=max(0.05, deadline - time.monotonic()))
        except Exception:
            continue
        if r.get("code") == code:
            out.append(json.loads(r["data"].decode()))
    return out


def at_least(n):
    """until= for collect: n reports have come."""
    return lambda got: len(got) >= n


def seq_ids(*seqs):
    """until= for collect: a result report of each of these seqIds has come."""
    return lambda got: all(any(g.get("seqId") == s for g in got) for s in seqs)


def wait_file(service, path, pred, seconds=10):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            with open(service.path(path)) as f:
                if pred(json.load(f)):
                    return True
        except (OSError, ValueError):
            pass
        time.sleep(0.1)
    return False


def test_bind_list_command_and_unbind(http, reports, service):
    assert bind(http, "d1", PLAIN, 9001) == {
        "data": [{"deviceId": "d1", "devModelid": PLAIN}], "code": 0, "message": "ok"}
    assert bind(http, "d1", PLAIN, 9002)["code"] == -1
    listed = http.api("GET", "centralctrl/topological_list")
    assert listed["data"] == [{"deviceId": "d1", "devModelid": PLAIN, "transferInfo": {
        "state": 1, "type": 3, "InterfaceId": 0, "ip": "127.0.0.1", "port": 9001, "usr": "admin",
        "password": ""}}]

    sync = http.api("POST", "centralctrl/ctl_topological", [{
        "deviceId": "d1", "seqId": "s1", "sync": 1,
        "cmdInfo": {"cmdType": 1, "cmdId": 4, "reqParaList": [{"val": "hi"}]}}])
    assert sync["code"] == 0
    [e] = sync["data"]
    assert e["cmdResult"] == 0
    assert e["cmdInfo"]["respParaList"] == [{"valType": 1, "val": "1:4:hi", "valDesc": "echo"}]

    asyn = http.api("POST", "centralctrl/ctl_topological", [{
        "deviceId": "d1", "seqId": "s2", "cmdInfo": {"cmdType": 1, "cmdId": 5, "reqParaList": []}}])
    assert asyn["code"] == 0 and asyn["data"][0]["orderId"] == 0
    r = reports.wait_report(CMD_RESULT, timeout=10)
    result = json.loads(r["data"].decode())
    assert (result["orderId"], result["cmdResult"], result["seqId"]) == (0, 0, "s2")

    # The file keeps the password, owner-only; the log never shows it.
    assert stat.S_IMODE(os.stat(service.path(DEVICE_FILE)).st_mode) == 0o600
    with open(service.log_path, errors="replace") as f:
        assert "pw-d1" not in f.read()

    assert http.api("DELETE", "centralctrl/del_topological", [{"deviceId": "d1"}])["code"] == 0
    assert http.api("GET", "centralctrl/topological_list")["data"] == []
    assert wait_file(service, DEVICE_FILE, lambda d: d == []), "unbind did not save the file"


# A device that answers again comes back, also when every answer is a
# failure: it is there.
@pytest.mark.parametrize("erring", [False, True], ids=["answers", "answers-with-a-failure"])
def test_silent_device_goes_offline_once_and_comes_back(http, reports, devices, service, erring):
    assert bind(http, "m1", MONITORED, 9100)["code"] == 0
    dev = engine_id(service, "m1")
    devices.silent.add(dev)
    r = reports.wait_report(ONLINE_STATE, timeout=20)
    assert json.loads(r["data"].decode()) == {"deviceId": "m1", "state": 0}
    state = http.api("GET", "centralctrl/get_topological_state", query={"deviceId": "m1"})
    assert state["data"] == [{"deviceId": "m1", "state": 0}]
    if erring:
        devices.erring.add(dev)
    devices.silent.discard(dev)
    r = reports.wait_report(ONLINE_STATE, timeout=20)
    assert json.loads(r["data"].decode()) == {"deviceId": "m1", "state": 1}
    state = http.api("GET", "centralctrl/get_topological_state", query={"deviceId": "m1"})
    assert state["data"] == [{"deviceId": "m1", "state": 1}]


def test_monitor_orders_give_one_full_report_then_changes(http, reports, devices, service):
    for k, vi in enumerate(("a", "b")):
        assert bind(http, vi, MONITORED + k, 9200 + k)["code"] == 0
        devices.values[engine_id(service, vi)] = 10 + k
    orders = {"md5": "m-1", "data": [
        {"deviceId": vi, "cmdInfo": {"cmdType": 9, "cmdId": 1, "reqParaList": []}} for vi in ("a", "b")]}
    assert http.api("POST", "centralctrl/topological_monitor", orders) == {
        "data": [], "code": 0, "message": "ok"}
    per_dev = {}
    for rep in collect(reports, MONITOR_DATA, 3,
                       until=lambda got: {i["deviceId"] for rep in got for i in rep} >= {"a", "b"}):
        for item in rep:
            per_dev.setdefault(item["deviceId"], []).append(item["cmdInfo"]["respParaList"][0]["val"])
    assert per_dev == {"a": ["10"], "b": ["11"]}
    devices.values[engine_id(service, "a")] = 42
    changed = collect(reports, MONITOR_DATA, 3, until=at_least(1))
    assert [[i["deviceId"] for i in rep] for rep in changed] == [["a"]]
    data = http.api("GET", "centralctrl/get_topological")["data"]
    assert sorted(i["deviceId"] for i in data) == ["a", "b"]

    # The same md5 again: not applied again (no whole set), file rewritten.
    os.remove(service.path(MONITOR_FILE))
    assert http.api("POST", "centralctrl/topological_monitor", orders)["code"] == 0
    assert os.path.exists(service.path(MONITOR_FILE))
    assert collect(reports, MONITOR_DATA, 2) == []


def test_twelve_monitored_models_leave_the_pool_free(http, sim, service):
    for k in range(12):
        assert bind(http, "t%d" % k, MONITORED + k, 9300 + k)["code"] == 0
    orders = {"md5": "m-12", "data": [
        {"deviceId": "t%d" % k, "cmdInfo": {"cmdType": 9, "cmdId": 1, "reqParaList": []}}
        for k in range(12)]}
    assert http.api("POST", "centralctrl/topological_monitor", orders)["code"] == 0
    time.sleep(1)
    assert http.api("DELETE", "centralctrl/del_topological", [{"deviceId": "t0"}])["code"] == 0
    # The save after an unbind runs on a pool worker.
    assert wait_file(service, DEVICE_FILE, lambda d: "t0" not in [x["device_vi_id"] for x in d])
    assert len(http.api("GET", "centralctrl/topological_list")["data"]) == 11
    # A relay pulse still switches on and then off with every model's loop running.
    since = sim.client.last_seq()
    pulse = [{"relayId": pid(OWN_SLOT, 1), "mode": 1, "state": 300}]
    assert http.api("PUT", "interface/relay-ctrl", pulse)["code"] == 0
    frames = sim.client.wait_for(code=RELAY_SET, since=since, count=2, decode=True)
    assert [f["msg"].get("state", 0) for f in frames] == [1, 0]


@pytest.fixture
def prebound(board_root):
    """The bound-device file of an earlier run: one networked and one
    serial device."""
    path = os.path.join(board_root, DEVICE_FILE.lstrip("/"))
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        json.dump([
            {"device_vi_id": "old-net", "device_id": 4321, "device_model_id": MONITORED,
             "device_type": 0, "monitor_state": 0, "type": 3, "slot": 0, "connctor": 0,
             "cascadeId": 0, "ip": "127.0.0.1", "port": "9400", "usr": "u", "password": "p"},
            {"device_vi_id": "old-com", "device_id": 4322, "device_model_id": PLAIN,
             "device_type": 0, "monitor_state": 0, "type": 0, "slot": 1, "connctor": 2,
             "cascadeId": 0, "ip": "", "port": "", "usr": "", "password": ""}], f)
    return path


@pytest.fixture
def connect_fails(sim):
    sim.client.set_reply(NET_CONNECT, err=-4000, once=True)


@pytest.mark.startup_window
def test_restore_reconnects_and_an_unreachable_device_waits_silently(
        hooks_on, sim, prebound, connect_fails, devices, service, reports):
    devices.silent.add(4321)
    procs.wait_init_done(service)
    http = Http()
    listed = {d["deviceId"]: d["transferInfo"]["state"]
              for d in http.api("GET", "centralctrl/topological_list")["data"]}
    assert listed == {"old-net": 0, "old-com": 1}
    # Offline from the start: neither state nor monitor reports meanwhile.
    quiet = collect(reports, ONLINE_STATE, 7)
    assert quiet == []
    devices.silent.clear()
    r = reports.wait_report(ONLINE_STATE, timeout=20)
    assert json.loads(r["data"].decode()) == {"deviceId": "old-net", "state": 1}
    # Connected at the restore (refused), then again by the probe loop.
    assert len(sim.client.log(code=NET_CONNECT)) >= 2
