"""Stored data against damaged files and crashes, the SDK link against bad
bytes, and the orderly stop.

- Every stored file the service reads at start-up, damaged in each way (not
  parsable, wrong top-level type, wrong member type, empty), with and
  without a good ".bak": start-up completes, the ".bak" (else the factory
  default) is what the API shows, one error line names the file, the
  damaged file is kept as ".bad" and the next write leaves a good ".bak".
- kill -9 right after each storing route's answer: the change is there
  after the restart.
- A stray byte or a false length on a request channel and on the report
  channel: the link cuts and reconnects that channel, later requests and
  reports get through.
- SIGTERM under load: status 0 within 2 s.
"""
import json
import os
import shutil
import signal
import struct
import threading
import time

import pytest

from conftest import build_dir, service_turn
from lib import procs
from lib.http_client import HTTP_PORT, Http
from test_ports_common import OWN_SLOT, PORT_FILE, pid

CONF = "/userdata/iot/conf"
DEFAULTS = "/usr/process/etc/pexol7100/default"
MATRIX_FILE = CONF + "/interface/matrix_file.json"
PLAN_FILE = CONF + "/interface/matrix_plan_file.json"
IR_FILE = CONF + "/interface/ir_file.json"
DEVICE_LIST = CONF + "/device/order_device_list.json"
MONITOR_LIST = CONF + "/device/monitor_order_list.json"
DEVICE_JSON = CONF + "/device/device.json"
CUSTOM_FILE = CONF + "/custom/custom_file.json"
MODE_FILE = "/userdata/iot/device_mode_info.json"
CLOUD_FILE = "/userdata/iot/cloud_conf_file.json"
TRIGGER_FILE = CONF + "/trigger/trigger_list.json"
EVENT_FILE = CONF + "/event/event_list.json"
TIMELINE_FILE = CONF + "/trigger/timeline_list.json"

COM1 = pid(OWN_SLOT, 1)
PLAIN = 0x7E5720  # a loopback model (test hooks)

# file -> (what it holds, its factory default or None, a good content
# written before the test when no route stores it)
LISTS = {
    MATRIX_FILE: DEFAULTS + "/matrix_file.json",
    PLAN_FILE: DEFAULTS + "/matrix_plan_file.json",
    IR_FILE: DEFAULTS + "/ir_file.json",
    DEVICE_LIST: None,
    TRIGGER_FILE: DEFAULTS + "/trigger_list.json",
    EVENT_FILE: DEFAULTS + "/event_list.json",
    TIMELINE_FILE: None,
}
# Records, with a member of the wrong type for the "wrong member type" case.
RECORDS = {
    PORT_FILE: (DEFAULTS + "/29214.json", {"com_info": {"connector": 1}}),
    DEVICE_JSON: (DEFAULTS + "/device.json", {"name": 5, "model": "x"}),
    MODE_FILE: (None, {"isEnable": "0", "mode": 0, "n_current_real_mode": 0, "masterIp": "",
                       "backupIp": ""}),
    MONITOR_LIST: (None, {"data": [], "md5": 5}),
    CUSTOM_FILE: (DEFAULTS + "/custom_file.json", None),
    CLOUD_FILE: (None, None),
}
PRESET = {
    TRIGGER_FILE: [{"triggerId": 5, "triggerPara": {"triggerPortType": 0}}],
    EVENT_FILE: [{"eventId": 3, "eventPara": []}],
    TIMELINE_FILE: [],
    PLAN_FILE: [{"planId": 2, "state": 0}],
    IR_FILE: [{"keynum": "k1"}],
    MODE_FILE: {"isEnable": 0, "mode": 0, "n_current_real_mode": 0, "masterIp": "",
                "backupIp": ""},
    CUSTOM_FILE: {"mode": 0, "custom_old": 0},
    CLOUD_FILE: {"code": 0, "massage": "", "data": [{"username": "u"}]},
}
# case -> text of a damaged file (None: the case does not apply to it)
CASES = {
    "unparsable": lambda f: '{"broken": [1, ',
    "wrong_top_level": lambda f: "{}" if f in LISTS else "[]",
    # Inside a list the items follow the loaders' own rules (a bad item is
    # skipped), so the case is one of records only.
    "wrong_member": lambda f: None if f in LISTS else
    (json.dumps(RECORDS[f][1]) if RECORDS[f][1] is not None else None),
    "empty": lambda f: "",
}


def sys_path(root, path):
    return os.path.join(root, path.lstrip("/"))


def read(root, path):
    with open(sys_path(root, path), "rb") as f:
        return f.read()


def put(root, path, data):
    full = sys_path(root, path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())


class Runner:
    """The service on one board root, started and stopped as often as a test
    needs (the shared lock held throughout)."""

    def __init__(self, root, run_dir, logs, env_extra=None):
        self.root = root
        self.run_dir = run_dir
        self.logs = logs
        self.env = dict(os.environ)
        self.env["CTRLHUB_BOARD_ROOT"] = root
        self.env["CTRLHUB_TEST_HOOKS"] = "1"
        self.env.setdefault("ASAN_OPTIONS", "detect_leaks=0")
        self.env.update(env_extra or {})
        self.proc = None
        self.starts = 0
        self.http = Http()
        self.log_path = sys_path(root, procs.SERVICE_LOG)

    def path(self, abs_path):
        return sys_path(self.root, abs_path)

    def service_log(self):
        try:
            with open(self.log_path, "rb") as f:
                return f.read().decode("utf-8", "replace")
        except OSError:
            return ""

    def start(self):
        binary = os.path.join(build_dir(), "ctrlhub")
        if not os.access(binary, os.X_OK):
            pytest.skip("service not built: %s" % binary)
        self.starts += 1
        before = self.service_log().count("init done")
        out = self.logs.add(os.path.join(self.run_dir, "ctrlhub.%d.out" % self.starts))
        self.proc = procs.Proc("ctrlhub", [binary], out, env=self.env)
        procs.wait_until(lambda: self.service_log().count("init done") > before, 60,
                         "the end of start-up", self.proc, step=0.05)
        return self

    def kill9(self):
        self.proc.p.send_signal(signal.SIGKILL)
        self.proc.p.wait()
        self.proc.logf.close()

    def stop(self, grace=5.0):
        if self.proc is None:
            return None
        status = self.proc.stop(grace)
        self.proc = None
        return status


@pytest.fixture
def runner(request, run_dir, board_root, sim):
    with service_turn(request):
        logs = request.node.e2e_logs
        logs.add(sys_path(board_root, procs.SERVICE_LOG))
        r = Runner(board_root, run_dir, logs)
        try:
            yield r
        finally:
            if r.proc is not None and r.proc.alive():
                r.stop()


def matrix_route(in_id, out_id):
    return {"matrixIdInfo": {"inId": in_id, "inType": 0, "outId": out_id, "outType": 0},
            "auxInfo": []}


def bind(http, vi, port):
    return http.api("POST", "centralctrl/add_topological", [{
        "devModelid": PLAIN, "deviceId": vi,
        "transferInfo": {"type": 3, "usr": "admin", "password": "pw", "cascadeId": "0",
                         "ip": "127.0.0.1", "port": port}}])


def com_name(http, name):
    r = http.put("/quelm/v1/interface/com-config", json.dumps([{
        "comId": COM1, "name": name, "isSlave": 0, "timeOut": 150,
        "config": {"workMode": 0, "rate": 9600, "dataBit": 3, "stopBit": 0, "parityBit": 0}}]))
    assert r.status == 200
    return r.json()


def listed_com_name(http):
    for el in http.api("GET", "interface/com-list")["data"]["list"]:
        if el["comId"] == COM1:
            return el["name"]
    return None


def matrix_ids(http):
    return [m["matrixId"] for m in http.api("GET", "interface/matrix-list")["data"]["list"]]


def bound(http):
    return [d["deviceId"] for d in http.api("GET", "centralctrl/topological_list")["data"]]


def error_lines(text, path):
    return [ln for ln in text.splitlines() if "ERROR" in ln and path in ln]


# ---- damaged stored files ----

@pytest.fixture
def stored(runner):
    """Good content in every stored file: what routes store through the
    routes, the rest written before a start; returns {file: bytes}."""
    for path, content in PRESET.items():
        put(runner.root, path, json.dumps(content))
    runner.start()
    http = runner.http
    assert com_name(http, "Durable")["code"] == 0
    assert http.api("POST", "interface/matrix-create", [matrix_route(0x100, 0x104)])["code"] == 0
    assert bind(http, "keep", 9301)["code"] == 0
    assert http.api("POST", "centralctrl/topological_monitor",
                    {"md5": "m-1", "data": []})["code"] == 0
    assert runner.stop() == 0
    # device.json is stored by routes that are not in the service yet.
    dev = json.loads(read(runner.root, DEVICE_JSON))
    dev["name"] = "Durable unit"
    put(runner.root, DEVICE_JSON, json.dumps(dev))
    good = {}
    for path in list(LISTS) + list(RECORDS):
        good[path] = read(runner.root, path)
    return good


def shape_ok(path, data):
    obj = json.loads(data)
    return isinstance(obj, list) if path in LISTS else isinstance(obj, dict)


@pytest.mark.parametrize("with_bak", [True, False], ids=["good_bak", "no_bak"])
@pytest.mark.parametrize("case", list(CASES))
def test_damaged_stored_files_fall_back_and_never_reach_the_backup(runner, stored, case, with_bak):
    root = runner.root
    damaged = {}
    for path in stored:
        text = CASES[case](path)
        if text is None:
            continue
        damaged[path] = text
        put(root, path, text)
        if with_bak:
            put(root, path + ".bak", stored[path])
        elif os.path.exists(sys_path(root, path + ".bak")):
            os.unlink(sys_path(root, path + ".bak"))
    log_before = len(runner.service_log())
    runner.start()
    log = runner.service_log()[log_before:]
    http = runner.http

    for path, text in damaged.items():
        default = LISTS[path] if path in LISTS else RECORDS[path][0]
        lines = error_lines(log, path + " ")
        assert len(lines) == 1, (path, lines)
        assert "unusable" in lines[0]
        if with_bak:
            assert "recovered from %s.bak" % path in lines[0]
        assert read(root, path + ".bad") == text.encode(), path
        if with_bak:
            assert read(root, path) == stored[path], path
        elif default is not None:
            assert read(root, path) == read(root, default), path
        else:
            assert not os.path.exists(sys_path(root, path)), path

    # What the API shows.
    if PORT_FILE in damaged:
        assert listed_com_name(http) == ("Durable" if with_bak else "COM1")
    if MATRIX_FILE in damaged:
        assert len(matrix_ids(http)) == (1 if with_bak else 0)
    if DEVICE_LIST in damaged:
        assert bound(http) == (["keep"] if with_bak else [])
    if DEVICE_JSON in damaged:
        detail = json.dumps(http.api("GET", "node/detail"))
        assert ("Durable unit" in detail) == with_bak
    if TRIGGER_FILE in damaged:
        triggers = http.api("GET", "centralctrl/trigger-list")["data"]["list"]
        events = http.api("GET", "centralctrl/event-list")["data"]["list"]
        assert (len(triggers), len(events)) == ((1, 1) if with_bak else (0, 0))

    # The next writes leave backups with good content.
    assert com_name(http, "Again")["code"] == 0
    assert http.api("POST", "interface/matrix-create", [matrix_route(0x101, 0x105)])["code"] == 0
    assert bind(http, "next", 9302)["code"] == 0
    for path in (PORT_FILE, MATRIX_FILE, DEVICE_LIST):
        if os.path.exists(sys_path(root, path + ".bak")):
            assert shape_ok(path, read(root, path + ".bak")), path
        assert read(root, path + ".bad") == damaged[path].encode() if path in damaged else True
    assert runner.stop() == 0


def test_stale_temporary_files_are_removed_at_start(runner):
    stale = [CONF + "/interface/.matrix_file.json.tmp.Ab12Cd",
             CONF + "/device/.order_device_list.json.x9Y8z7",
             "/userdata/iot/.device_mode_info.json.tmp.QWERTY"]
    for p in stale:
        put(runner.root, p, "{")
    put(runner.root, CONF + "/interface/.keep.txt.tmp.Ab12Cd", "x")
    runner.start()
    for p in stale:
        assert not os.path.exists(runner.path(p)), p
    assert os.path.exists(runner.path(CONF + "/interface/.keep.txt.tmp.Ab12Cd"))
    assert runner.stop() == 0


# ---- kill -9 after an acknowledged change ----

KILL_TRIALS = int(os.environ.get("CTRLHUB_E2E_KILL_TRIALS", "5"))


def storing_routes():
    """(name, change(http, trial) -> reply, check(http, runner, trial) -> bool)"""
    def com(http, n):
        return com_name(http, "kill-%d" % n)

    def com_ok(http, r, n):
        return listed_com_name(http) == "kill-%d" % n

    def mtx(http, n):
        return http.api("POST", "interface/matrix-create", [matrix_route(0x100, 0x104 + n % 4)])

    def mtx_ok(http, r, n):
        return len(matrix_ids(http)) == n + 1

    def bnd(http, n):
        return bind(http, "k%d" % n, 9400 + n)

    def bnd_ok(http, r, n):
        return "k%d" % n in bound(http)

    def unb(http, n):
        assert bind(http, "u%d" % n, 9500 + n)["code"] == 0
        return http.api("DELETE", "centralctrl/del_topological", [{"deviceId": "u%d" % n}])

    def unb_ok(http, r, n):
        return "u%d" % n not in bound(http)

    def mon(http, n):
        return http.api("POST", "centralctrl/topological_monitor", {"md5": "k-%d" % n, "data": []})

    def mon_ok(http, r, n):
        return json.loads(read(r.root, MONITOR_LIST)).get("md5") == "k-%d" % n

    return [("com-config", com, com_ok), ("matrix-create", mtx, mtx_ok),
            ("add_topological", bnd, bnd_ok), ("del_topological", unb, unb_ok),
            ("topological_monitor", mon, mon_ok)]


@pytest.mark.parametrize("name,change,check", storing_routes(), ids=[r[0] for r in storing_routes()])
def test_an_acknowledged_change_survives_kill_9(runner, name, change, check):
    runner.start()
    for n in range(KILL_TRIALS):
        reply = change(runner.http, n)
        assert reply["code"] == 0, reply
        runner.kill9()
        runner.start()
        assert check(runner.http, runner, n), "%s: change %d lost after kill -9" % (name, n)
    assert runner.stop() == 0


# ---- bad bytes on the SDK link ----

REPORT_UART = 0x3A300  # received COM data: re-sent to report clients as 0x63103
COM_DATA_REPORT = 0x63103


def wait_reconnect(sim, role, before, timeout=20):
    """Waits for a new connection of the role (its id differs from before)."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        conns = [c["conn"] for c in sim.client.status()["conns"] if c["open"] and c["role"] == role]
        if conns and conns[0] != before:
            return conns[0]
        time.sleep(0.1)
    raise AssertionError("no new %s connection" % role)


def conn_of(sim, role):
    return [c["conn"] for c in sim.client.status()["conns"] if c["open"] and c["role"] == role][0]


# A frame header whose request block says 65535 data bytes that never come.
FALSE_LENGTH = bytes(32) + struct.pack("<IhH", 0x30001, 0, 0xFFFF)


@pytest.mark.parametrize("junk", [b"\x5a", FALSE_LENGTH], ids=["stray_byte", "false_length"])
def test_a_bad_byte_costs_one_reconnect_of_the_main_channel(runner, sim, junk):
    runner.start()
    before = conn_of(sim, "main")
    mark = len(runner.service_log())
    sim.client.write_raw(junk, role="main")
    # The channel is cut within the reply timeout (5 s) and the monitor pass
    # after it; then requests on it are answered again.
    wait_reconnect(sim, "main", before, timeout=15)
    since = sim.client.last_seq()
    assert runner.http.api("GET", "node/detail")["code"] == 0
    sim.client.wait_for(role="main", since=since, timeout_ms=5000)
    lines = [ln for ln in runner.service_log()[mark:].splitlines()
             if "ERROR" in ln and "made no frame" in ln]
    assert len(lines) == 1, lines
    assert runner.stop() == 0


@pytest.mark.parametrize("junk", [b"\x5a", FALSE_LENGTH], ids=["stray_byte", "false_length"])
def test_reports_are_dispatched_again_after_a_bad_byte(runner, sim, junk):
    from lib.ws_client import WS_PORT, ReportSocket
    from test_interface_start import need_schema
    need_schema(sim)
    runner.start()
    procs.wait_until(lambda: procs.tcp_accepts(WS_PORT), 30, "WebSocket", runner.proc)
    ws = ReportSocket()
    try:
        before = conn_of(sim, "report")
        sim.client.write_raw(junk, role="report")
        wait_reconnect(sim, "report", before, timeout=15)
        sim.client.push_report(REPORT_UART, message="ApiUartDataPb",
                               fields={"interface": {"slot": OWN_SLOT, "connector": 1},
                                       "data": "AQ=="})
        r = ws.recv_report()
        while r["code"] != COM_DATA_REPORT:
            r = ws.recv_report()
        assert json.loads(r["data"])[0]["comId"] == COM1
    finally:
        ws.close()
    assert runner.stop() == 0


# ---- orderly stop ----

def test_sigterm_under_load_ends_with_status_0_within_2_s(runner):
    runner.start()
    stop = threading.Event()

    def load():
        h = Http()
        while not stop.is_set():
            try:
                h.api("GET", "interface/com-list")
                h.api("GET", "interface/matrix-list")
            except Exception:
                pass

    workers = [threading.Thread(target=load, daemon=True) for _ in range(8)]
    for w in workers:
        w.start()
    time.sleep(1.0)  # let the load build up
    t0 = time.monotonic()
    runner.proc.p.send_signal(signal.SIGTERM)
    try:
        status = runner.proc.p.wait(2.0)
    except Exception:
        status = None
    elapsed = time.monotonic() - t0
    stop.set()
    for w in workers:
        w.join(5)
    if status is None:
        runner.proc.p.kill()
        runner.proc.p.wait()
    runner.proc.logf.close()
    runner.proc = None
    assert status == 0, "status %s after %.2f s" % (status, elapsed)
    assert "stopped" in runner.service_log()
