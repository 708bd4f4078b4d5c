"""Redundancy between two units (lib/pair.py): mirroring from the master,
the link's frame checks on the backup against a test peer, start-up with a
taken port, the configuration packing, the sync receivers, and a table of
faults on real pairs whose roles are sampled every 100 ms."""
import io
import json
import os
import shutil
import signal
import socket
import stat
import subprocess
import tarfile
import tempfile
import threading
import time
import urllib.error
import urllib.request

import pytest

from conftest import build_dir
from lib import pair, procs, raw_http, transfer
from lib.pair import HEARTBEAT_PORT, SUBNET, SYNC_PORT, TestPeer, frame, parse

A_IP, B_IP = SUBNET + ".1", SUBNET + ".2"
RELAY_CTRL, RELAY_STATE = 0x63301, 0x63302
RELAY_SET = 0x30507
RELAY1 = 100 * 256 + 1
MONITOR, THRESHOLD, FILE_SYNC, CLOCK_SYNC = 0xfff07, 0xfff08, 0xfff02, 0xfff04
HEARTBEAT = 0xfff05
REPORT_DEVICE_NET = 0x3A003
SHORT = dict(push_first_ms=200, push_cycle_ms=200)
MODE_REPORT_LINE = "report_device_mode: report: "
STRANGER_LINE = "dropped: not the peer"


@pytest.fixture
def peers():
    made = []

    def make(addr):
        pair.take_address(addr)
        p = TestPeer(addr)
        made.append(p)
        return p
    yield make
    for p in made:
        p.close()


def set_sync_file(unit, value):
    """The board tool's store: "sync_file" set to value, or absent (None)."""
    env = unit.path("usr/process/stand-in/sysconfig.env")
    with open(env) as f:
        kept = [line for line in f if not line.startswith("sync_file=")]
    with open(env, "w") as f:
        f.writelines(kept + ([] if value is None else ["sync_file=%s\n" % value]))


def relay_level(unit):
    r = unit.http.request("GET", "/quelm/v1/interface/relay-state", query={"relayId": RELAY1})
    return json.loads(r.body)["data"][0]["state"]


def reached(unit, what):
    """Waits for the unit's first answered heartbeat: its connection state
    reads 1 from the start, before any peer has answered."""
    procs.wait_until(lambda: "#### heartbeat n_connect_state:1" in unit.log_text(), 30, what)


def tags_received(unit):
    return [int(line.split("tag-[")[1][:10], 16) for line in unit.log_text().splitlines()
            if "receive request packet tag-[" in line]


def test_master_mirrors_writes_to_the_held_backup(units):
    a = units("a", A_IP)
    b = units("b", B_IP)
    a.settings(1, 0, A_IP, B_IP)
    b.settings(1, 1, A_IP, B_IP)
    a.timing(**SHORT)
    a.start()  # first: a backup without an answering master takes over
    b.start()
    assert b.hook("state")["n_current_real_mode"] == 1
    reached(a, "A reaching B")
    mark_a, mark_b = a.sim_client.last_seq(), b.sim_client.last_seq()
    state = 1 - relay_level(a)
    r = a.http.request("PUT", "/quelm/v1/interface/relay-ctrl",
                       body=[{"relayId": RELAY1, "mode": 0, "state": state}])
    assert r.status == 200
    a.sim_client.wait_for(code=RELAY_SET, since=mark_a, count=1)
    procs.wait_until(lambda: relay_level(b) == state, 10, "the mirrored relay state on B")
    assert b.sim_client.log(code=RELAY_SET, since=mark_b) == []
    # Reads and never-mirrored writes stay on A.
    a.http.request("GET", "/quelm/v1/interface/relay-state", query={"relayId": RELAY1})
    a.http.request("POST", "/quelm/v1/centralctrl/ctl_topological", body={})
    # (master_mode_switch is never mirrored either, but makes B pull.)
    a.http.request("PUT", "/quelm/v1/node/monitor-status", body={})
    # The cloud login's body holds the password: it stays on A. A
    # placeholder without a code goes by that code, which B refuses.
    a.http.request("POST", "/quelm/v1/centralctrl/login_cloud", body={})
    a.http.request("POST", "/quelm/v1/system/custom/info", body={})
    a.http.request("PUT", "/quelm/v1/interface/relay-ctrl",
                   body=[{"relayId": RELAY1, "mode": 0, "state": 1 - state}])
    procs.wait_until(lambda: tags_received(b).count(RELAY_CTRL) == 2, 10, "the second mirror")
    assert sorted(tags_received(b)) == [RELAY_CTRL, RELAY_CTRL, 0xFFFFFFFF]


def backup_with_peer_and_stranger(units, peers):
    """A configured backup, a test peer at the master's address and a host
    at another one."""
    b = units("b", B_IP)
    b.settings(1, 1, A_IP, B_IP)
    b.start()
    return b, peers(A_IP), peers(SUBNET + ".9")


def test_backup_runs_only_well_formed_frames_from_its_peer(units, peers):
    b, peer, stranger = backup_with_peer_and_stranger(units, peers)
    before = relay_level(b)
    body = json.dumps([{"relayId": RELAY1, "mode": 0, "state": 1 - before}]).encode()
    good = frame(RELAY_CTRL, body, seq=7)
    bad = [
        ("39 bytes", peer, good[:39]),
        ("magic", peer, b"XREL" + good[4:]),
        ("n_frame_len", peer, frame(RELAY_CTRL, body, seq=7, frame_len=len(good) - 23)),
        ("n_data_len past the bytes", peer, frame(RELAY_CTRL, body, seq=7, data_len=len(body) + 50)),
        ("another address", stranger, good),
    ]
    for name, who, raw in bad:
        who.send(B_IP, raw)
        got, _ = who.recv(0.5)
        assert got is None, name
    assert relay_level(b) == before
    seq, code, err, data = peer.request(B_IP, RELAY_CTRL, body, 8)
    assert (seq, code, err) == (0x80000008, RELAY_CTRL, 0)
    assert json.loads(data)["code"] == 0
    assert relay_level(b) == 1 - before

    # B's sender: a reply whose n_data_len passes its bytes is no reply.
    def answer_with(data_len):
        raw, _ = peer.recv(10)
        s, c, _, _ = parse(raw)
        peer.send(B_IP, frame(c, b"ok", seq=s, reply=True, data_len=data_len))

    for data_len, want in ((60, -4001), (None, 2)):
        t = threading.Thread(target=answer_with, args=(data_len,))
        t.start()
        got = b.hook("send /quelm/v1/centralctrl/sync_order_monitor_data {\"data\":[]}")
        t.join()
        assert got["ret"] == want, data_len


def test_taken_sync_port_still_starts_and_every_send_fails(units, peers):
    b = units("b", B_IP)
    b.settings(1, 1, A_IP, B_IP)
    holder = {}

    def take_port():
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        fd = os.open("/proc/%d/ns/net" % b.holder.pid, os.O_RDONLY)
        own = os.open("/proc/thread-self/ns/net", os.O_RDONLY)
        pair._libc.setns(fd, pair.CLONE_NEWNET)
        try:
            s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)  # no address reuse
            s.bind(("0.0.0.0", SYNC_PORT))
        finally:
            pair._libc.setns(own, pair.CLONE_NEWNET)
            os.close(fd)
            os.close(own)
        holder["s"] = s

    b.start(before_service=take_port)
    peer = peers(A_IP)
    assert b.hook("state")["sync_fd"] < 0
    assert b.hook("send /quelm/v1/centralctrl/sync_order_monitor_data {}")["ret"] == -4000
    assert b.hook("send_heartbeat /quelm/v1/centralctrl/device_heartbeat {}")["ret"] == -4000
    assert peer.recv(0.3)[0] is None
    holder["s"].close()


def members(raw):
    with tarfile.open(fileobj=io.BytesIO(raw), mode="r:gz") as t:
        return {m.name: m for m in t.getmembers()}, t


def test_packing_for_the_peer(units, peers):
    b = units("b", B_IP)
    b.settings(1, 1, A_IP, B_IP)
    b.start()
    peer = peers(A_IP)
    os.makedirs(b.path("userdata/iot/conf/file/file"), exist_ok=True)
    with open(b.path("userdata/iot/conf/file/file/big.bin"), "wb") as f:
        f.write(b"x" * 100)
    with open(b.path("userdata/iot/conf/custom/mine.png"), "wb") as f:
        f.write(b"own")
    default = b.path("usr/process/etc/iot/default/custom_file.json")
    os.makedirs(os.path.dirname(default), exist_ok=True)
    with open(default, "w") as f:
        f.write('{"default":1}')

    def pull_archive():
        with urllib.request.urlopen("http://%s:8080/quelm/v1/node/sync_file_get" % B_IP, timeout=10) as r:
            return r.read()

    peer.send(B_IP, frame(FILE_SYNC, b"", seq=21))
    raw, _ = peer.recv(10)
    seq, code, _, data = parse(raw)
    assert code == CLOCK_SYNC and seq & 0x80000000 == 0
    clock = json.loads(data)
    assert list(clock) == ["nodeId", "time"] and clock["nodeId"] == 0
    assert set(clock["time"]) == {"timestamp", "timezone"}
    raw, _ = peer.recv(30)
    assert parse(raw)[:2] == (0x80000015, FILE_SYNC) and parse(raw)[3] == b""
    archive = pull_archive()
    with open(b.path("userdata/iot/file/conf.iot"), "rb") as f:
        assert f.read() == archive
    names, _ = members(archive)
    assert all(n == "conf" or n.startswith("conf/") for n in names)
    assert sorted(n for n in names if n.startswith("conf/custom/")) == ["conf/custom/custom_file.json"]
    assert not any(n.startswith("conf/file/file") for n in names)
    for p in ("userdata", "userdata/iot", "userdata/iot/file", "userdata/iot/file/conf.iot"):
        assert stat.S_IMODE(os.stat(b.path(p)).st_mode) == 0o775, p
    with tarfile.open(fileobj=io.BytesIO(archive), mode="r:gz") as t:
        assert t.extractfile("conf/custom/custom_file.json").read() == b'{"default":1}'

    # Without the default file an archive is still made.
    os.remove(default)
    assert peer.request(B_IP, FILE_SYNC, b"", 22, timeout=30) is not None
    names, _ = members(pull_archive())
    assert "conf/custom" in names and not any(n.startswith("conf/custom/") for n in names)

    # A failed tar leaves no archive: the web server answers 404.
    assert b.hook("pack_fault tar")["ret"] == 0
    peer.request(B_IP, FILE_SYNC, b"", 23, timeout=30)
    assert not os.path.exists(b.path("userdata/iot/file/conf.iot"))
    with pytest.raises(urllib.error.HTTPError) as e:
        pull_archive()
    assert e.value.code == 404


def test_sync_receivers_from_the_peer_and_without_redundancy(units, peers):
    b = units("b", B_IP)
    b.settings(1, 1, A_IP, B_IP)
    b.start()
    peer = peers(A_IP)
    item = {"deviceId": "d", "cmd_id": 1, "cmd_type": 2, "conditional_type": 8, "conditional_data": 4}
    s12 = dict(item, deviceId="s", conditional_type=12)
    del s12["conditional_data"]
    later = dict(item, deviceId="e", conditional_data=9)
    for seq, body in ((31, [item, s12, later]), (32, [dict(item, conditional_data=5)])):
        got = peer.request(B_IP, THRESHOLD, json.dumps(body).encode(), seq)
        assert got is not None and got[2:] == (0, b"")
    vs = b.hook("variables")["variables"]
    assert [(v["deviceId"], v["n_date"]) for v in vs] == [("d", 5), ("e", 9)]
    # Over HTTP too: not an array, not JSON, an unknown monitor device.
    for path, body, code in (
            ("sync_order_threshold_data", {}, -18),
            ("sync_order_monitor_data", {"data": {}}, -18),
            ("sync_order_monitor_data", {"data": [{"deviceId": "x", "state": 1, "device_data": []}]}, 0)):
        r = b.http.request("POST", "/quelm/v1/centralctrl/" + path, body=body)
        assert r.status == 200 and r.body == b"", path
    assert b.hook("monitor_flag 1")["ret"] == 0
    got = peer.request(B_IP, MONITOR, json.dumps({"data": [{"deviceId": "x"}]}).encode(), 33)
    assert got is not None and got[3] == b""
    b.hook("monitor_flag 0")


def test_unit_without_redundancy_packs_without_sending(units, peers):
    b = units("b", B_IP)
    b.start()
    peer = peers(A_IP)
    r = b.http.request("POST", "/quelm/v1/centralctrl/device_data_file_sync", body={})
    assert r.status == 200 and r.body == b""
    assert os.path.exists(b.path("userdata/iot/file/conf.iot"))
    assert peer.recv(0.5)[0] is None


class Responder(threading.Thread):
    """Answers every request on the test peer's sync channel with an empty
    reply and records (code, data)."""

    def __init__(self, peer, to):
        super().__init__(daemon=True)
        self.peer, self.to, self.got, self.stop_flag = peer, to, [], False

    def run(self):
        while not self.stop_flag:
            raw, _ = self.peer.recv(0.2)
            if raw is None:
                continue
            seq, code, _, data = parse(raw)
            if seq & 0x80000000:
                continue
            self.got.append((code, data))
            self.peer.send(self.to, frame(code, b"", seq=seq, reply=True))

    def codes(self, wanted=(MONITOR, THRESHOLD)):
        return [c for c, _ in self.got if c in wanted]

    def stop(self):
        self.stop_flag = True
        self.join(5)


def test_master_pushes_monitor_data_and_variables(units, peers):
    from test_external_devices import MONITORED, Devices, bind, engine_id
    a = units("a", A_IP)
    a.settings(1, 0, A_IP, B_IP)
    a.timing(**SHORT)
    a.start()
    peer = peers(B_IP)
    responder = Responder(peer, A_IP)
    responder.start()
    beats = pair.HeartbeatAnswerer(peer, A_IP)
    beats.start()
    devices = Devices(os.path.join(a.root, "tmp", "sdk_sim.ctl"))
    devices.start()
    try:
        # An empty monitor list pushes nothing: the thread has run several
        # cycles once its first push time has passed.
        procs.wait_until(lambda: "backup_sync_order_init_data_process" in a.log_text(), 10, "the push thread")
        time.sleep(1.0)
        assert responder.codes() == []
        for k, vi in enumerate(("m1", "m2")):
            assert bind(a.http, vi, MONITORED + k, 9300 + k)["code"] == 0
        devices.values[engine_id(a, "m1")] = 17
        devices.silent.add(engine_id(a, "m2"))  # no data: no message
        orders = {"md5": "m-1", "data": [
            {"deviceId": vi, "cmdInfo": {"cmdType": 9, "cmdId": 1, "reqParaList": []}} for vi in ("m1", "m2")]}
        assert a.http.api("POST", "centralctrl/topological_monitor", orders)["code"] == 0
        # Pushes before the first result carry the variables alone; from
        # then on each push brings one monitor and one threshold message.
        def pushes_with_data():
            c = responder.codes()
            return c[c.index(MONITOR):] if MONITOR in c else []
        procs.wait_until(lambda: len(pushes_with_data()) >= 6, 20, "three pushes with data")
        assert pushes_with_data()[:6] == [MONITOR, THRESHOLD] * 3
        monitor = [json.loads(d) for c, d in responder.got if c == MONITOR]
        assert {m["data"][0]["deviceId"] for m in monitor} == {"m1"}
        assert list(monitor[-1]["data"][0]) == ["deviceId", "state", "device_data"]
    finally:
        devices.stop()
        responder.stop()
        beats.stop()


def test_held_backup_keeps_holding_after_the_port_push(units, peers):
    b = units("b", B_IP)
    b.settings(1, 1, A_IP, B_IP)
    peer = peers(A_IP)
    beats = pair.HeartbeatAnswerer(peer, B_IP)
    beats.start()
    try:
        b.start()
        assert len(b.sim_client.log(code=RELAY_SET)) == 2  # the push itself
        since = b.sim_client.last_seq()
        b.http.api("PUT", "interface/relay-ctrl", [{"relayId": 0x6401, "state": 1, "mode": 0}])
        b.http.api("GET", "interface/com-list")  # a later request: the relay one has ended
        assert b.sim_client.log(code=RELAY_SET, since=since) == []
        assert b.hook("state")["n_current_real_mode"] == 1
    finally:
        beats.stop()


# ---- Heartbeat loops, take-over and hand-back, mode routes ----

MODE_REPORT = 0xff001
HANDBACK = dict(handback_ms=300, handback_busy_ms=200, handback_after_ms=100)


def mode_get(unit):
    r = unit.http.api("GET", "centralctrl/device_mode_get")
    assert r["code"] == 0
    return r["data"][0]


def test_backup_takes_over_from_a_frozen_master_and_hands_back(units):
    from lib.ws_client import ReportSocket
    a = units("a", A_IP)
    b = units("b", B_IP)
    a.settings(1, 0, A_IP, B_IP)
    b.settings(1, 1, A_IP, B_IP)
    b.timing(**HANDBACK)
    a.timing(behind_pull_ms=500)
    a.start()
    b.start()
    a.hook("end_hook")
    reached(a, "A reaching B")
    reports_b = ReportSocket(host=B_IP)
    reports_a = ReportSocket(host=A_IP)
    try:
        # Held: a relay set answers 0 and reaches nothing.
        since = b.sim_client.last_seq()
        assert b.http.api("PUT", "interface/relay-ctrl", [{"relayId": RELAY1, "state": 1, "mode": 0}])["code"] == 0
        b.http.api("GET", "interface/com-list")
        assert b.sim_client.log(code=RELAY_SET, since=since) == []

        os.kill(a.svc.pid, 19)  # SIGSTOP
        rep = json.loads(reports_b.wait_report(MODE_REPORT, timeout=10)["data"])
        assert rep == {"setMode": 1, "realMode": 0, "startMode": 1, "masterIp": A_IP, "backupIp": B_IP,
                       "sn": rep["sn"]}
        since = b.sim_client.last_seq()
        b.http.api("PUT", "interface/relay-ctrl", [{"relayId": RELAY1, "state": 0, "mode": 0}])
        b.sim_client.wait_for(code=RELAY_SET, since=since, count=1)

        # A back with equal counters: B took a write while A was away, so A
        # stands by and takes B's configuration first (its process end is
        # counted); then B waits, sends the recover and holds, and A
        # reports the master in charge.
        os.kill(a.svc.pid, 18)  # SIGCONT
        rep = json.loads(reports_a.wait_report(MODE_REPORT, timeout=20)["data"])
        assert (rep["setMode"], rep["realMode"]) == (0, 1)
        procs.wait_until(lambda: a.hook("state")["ends"] == 1, 20, "A's pull of B's configuration")
        rep = json.loads(reports_a.wait_report(MODE_REPORT, timeout=20)["data"])
        assert (rep["setMode"], rep["realMode"]) == (0, 0)
        procs.wait_until(lambda: b.hook("state")["n_current_real_mode"] == 1, 10, "B holding again")
    finally:
        reports_a.close()
        reports_b.close()


def test_heartbeat_route_and_counter_widening(units, peers):
    b = units("b", B_IP)
    b.start()  # redundancy off
    r = b.http.request("POST", "/quelm/v1/centralctrl/device_heartbeat", body={"modeCount": 7})
    assert json.loads(r.body) == {"modeCount": 0}
    assert mode_get(b)["n_other_count"] == 7
    r = b.http.request("POST", "/quelm/v1/centralctrl/device_heartbeat", body={"other": 1})
    assert json.loads(r.body) == {}
    # A heartbeat reply of -1 from the peer: the largest counter.
    b2 = units("c", SUBNET + ".3")
    b2.settings(1, 1, A_IP, SUBNET + ".3")
    peer = peers(A_IP)
    beats = pair.HeartbeatAnswerer(peer, SUBNET + ".3", count=-1)
    beats.start()
    try:
        b2.start()
        procs.wait_until(lambda: mode_get(b2)["n_other_count"] >= 1.8e19, 10, "the widened counter")
    finally:
        beats.stop()


def test_mode_set_table(units, peers):
    b = units("b", B_IP)
    b.start()
    peer = peers(A_IP)
    beats = pair.HeartbeatAnswerer(peer, B_IP)
    beats.start()
    mode_file = b.path("userdata/iot/device_mode_info.json")

    def setm(body):
        r = b.http.request("POST", "/quelm/v1/centralctrl/device_mode_set",
                           body=body if isinstance(body, (bytes, str)) else json.dumps(body))
        return json.loads(r.body)

    try:
        assert setm([]) == {"data": [], "code": 0, "message": "ok"}
        assert setm({"isEnable": 1})["code"] == -18
        assert setm(b"not json")["code"] == -5
        assert setm([{"isEnable": 1}])["code"] == -5
        assert setm([{"isEnable": 1, "mode": 1, "masterIp": "a.b", "backupIp": B_IP}])["code"] == -5
        # Values of the wrong type (the written handler reads a text "1" as 0).
        for item in ({"isEnable": "1", "mode": 1, "masterIp": A_IP, "backupIp": B_IP},
                     {"isEnable": True, "mode": 1, "masterIp": A_IP, "backupIp": B_IP},
                     {"isEnable": 1, "mode": "1", "masterIp": A_IP, "backupIp": B_IP},
                     {"isEnable": 1, "mode": 1, "masterIp": 5, "backupIp": B_IP}):
            assert setm([item])["code"] == -5, item
        # A peer address that is the unit's own: it would answer its own
        # heartbeats and never take over.
        for mode in (1, 0):
            assert setm([{"isEnable": 1, "mode": mode, "masterIp": B_IP, "backupIp": B_IP}])["code"] == -5, mode
        # Settings under which no pair works: a role neither 0 nor 1, the
        # own address (B_IP) in neither entry, or a role that is not the
        # entry's.
        for item in ({"mode": 2, "masterIp": A_IP, "backupIp": B_IP},
                     {"mode": 7, "masterIp": B_IP, "backupIp": A_IP},
                     {"mode": 1, "masterIp": A_IP, "backupIp": SUBNET + ".3"},
                     {"mode": 0, "masterIp": A_IP, "backupIp": B_IP},
                     {"mode": 1, "masterIp": B_IP, "backupIp": A_IP}):
            assert setm([dict(item, isEnable=1)])["code"] == -5, item
        assert "settings refused: the own address %s is neither the masterIp nor the backupIp" % B_IP \
            in b.log_text()
        # A flag whose low 8 bits are neither 0 nor 1 would hold, refuse and
        # mirror nothing; 257 reads as 1, and its settings are checked so.
        for item in ({"isEnable": 2}, {"isEnable": 258, "mode": 1, "masterIp": A_IP, "backupIp": B_IP},
                     {"isEnable": -1}, {"isEnable": 257, "mode": 0, "masterIp": A_IP, "backupIp": B_IP},
                     {"isEnable": 257, "mode": 1, "masterIp": "a.b", "backupIp": B_IP}):
            assert setm([item])["code"] == -5, item
        assert "settings refused: \"isEnable\" is neither 0 nor 1" in b.log_text()
        # A loopback peer: only datagrams from it taken, both would drive.
        for loop in ("127.0.0.1", "127.3.4.5"):
            assert setm([{"isEnable": 1, "mode": 1, "masterIp": loop, "backupIp": B_IP}])["code"] == -5, loop
        assert "the peer's address 127.0.0.1 is a loopback address" in b.log_text()
        got = mode_get(b)
        assert (got["isEnable"], got["setMode"], got["realMode"], got["masterIp"]) == (0, 0, 0, "")
        assert not os.path.exists(mode_file)
        on = [{"isEnable": 1, "mode": 1, "masterIp": A_IP, "backupIp": B_IP}]
        assert setm(on)["code"] == 0
        got = mode_get(b)
        assert (got["isEnable"], got["setMode"], got["realMode"]) == (1, 1, 1)
        with open(mode_file) as f:
            assert json.load(f) == {"isEnable": 1, "mode": 1, "masterIp": A_IP, "backupIp": B_IP,
                                    "n_current_real_mode": 1}
        before = os.stat(mode_file).st_ino
        assert setm(on)["code"] == 0
        assert setm([dict(on[0], isEnable=257)])["code"] == 0  # the same settings
        # The keys in any letter case: the same settings again.
        assert setm([{"ISENABLE": 1, "Mode": 1, "MasterIP": A_IP, "backupip": B_IP}])["code"] == 0
        assert setm([{"isEnable": 2}])["code"] == -5
        assert os.stat(mode_file).st_ino == before  # restarted nothing, file untouched
        got = mode_get(b)
        assert (got["isEnable"], got["setMode"], got["realMode"]) == (1, 1, 1)
        # One heartbeat stream after the change.
        n0 = len(beats.got)
        procs.wait_until(lambda: len(beats.got) >= n0 + 5, 10, "heartbeats")
        times = [t for t, _ in beats.got[n0:n0 + 5]]
        assert min(b2 - a2 for a2, b2 in zip(times, times[1:])) >= 0.08
        # A failed write is the answer.
        assert b.hook("write_fail 1")["ret"] == 0
        assert setm([{"isEnable": 1, "mode": 0, "masterIp": B_IP, "backupIp": A_IP}])["code"] < 0
        b.hook("write_fail 0")
        assert setm([{"isEnable": 0}])["code"] == 0
        got = mode_get(b)
        assert (got["isEnable"], got["n_self_count"], got["n_other_count"]) == (0, 0, 0)
    finally:
        beats.stop()


@pytest.mark.parametrize("case", ["bak", "bad_ip", "bad_mode_bak", "bad_mode", "bad_enable_bak", "bad_enable"])
def test_settings_files_fall_back_or_switch_off(units, case):
    b = units("b", B_IP)
    good = {"isEnable": 0, "mode": 1, "masterIp": A_IP, "backupIp": B_IP, "n_current_real_mode": 1}
    if case in ("bak", "bad_mode_bak", "bad_enable_bak"):
        with open(b.path("userdata/iot/device_mode_info.json"), "w") as f:
            if case == "bak":
                json.dump({"isEnable": 1, "mode": 1, "masterIp": A_IP, "backupIp": B_IP}, f)
            elif case == "bad_mode_bak":
                json.dump({"isEnable": 1, "mode": 2, "masterIp": A_IP, "backupIp": B_IP,
                           "n_current_real_mode": 2}, f)
            else:
                json.dump({"isEnable": 2, "mode": 1, "masterIp": A_IP, "backupIp": B_IP,
                           "n_current_real_mode": 1}, f)
        with open(b.path("userdata/iot/device_mode_info.json.bak"), "w") as f:
            json.dump(good, f)
    elif case == "bad_ip":
        b.settings(1, 1, "a.b", B_IP)
    elif case == "bad_enable":
        b.settings(258, 1, A_IP, B_IP)  # low 8 bits 2
    else:
        b.settings(1, 258, A_IP, B_IP, real=1)  # low 8 bits 2
    b.start()
    got = mode_get(b)
    if case in ("bak", "bad_mode_bak", "bad_enable_bak"):
        assert (got["isEnable"], got["setMode"], got["realMode"]) == (0, 1, 1)
    else:
        assert (got["isEnable"], got["setMode"], got["realMode"]) == (0, 0, 0)
        assert "ERROR" in b.log_text() and "p_in_obj json is null" in b.log_text()
    # Nothing held.
    since = b.sim_client.last_seq()
    b.http.api("PUT", "interface/relay-ctrl", [{"relayId": RELAY1, "state": 1, "mode": 0}])
    b.sim_client.wait_for(code=RELAY_SET, since=since, count=1)


def test_stored_settings_keys_in_any_letter_case(units):
    b = units("b", B_IP)
    with open(b.path("userdata/iot/device_mode_info.json"), "w") as f:
        json.dump({"IsEnable": 1, "MODE": 1, "masterip": A_IP, "BackupIP": B_IP, "N_CURRENT_REAL_MODE": 1}, f)
    b.start()
    got = mode_get(b)
    assert (got["isEnable"], got["setMode"], got["masterIp"], got["backupIp"]) == (1, 1, A_IP, B_IP), got


def test_settings_fit_is_told_once_the_settings_are_read(units):
    # A configured master whose settings fit: from the first answer of its
    # HTTP port on, through the start-up hold, its settings never read as
    # unfit, and no ERROR line says so.
    a = units("a", A_IP)
    a.settings(1, 0, A_IP, B_IP)
    a.start(wait=False)
    seen = []
    procs.wait_until(lambda: a._http_answers(), 60, "HTTP of A", a.svc, step=0.01)
    while a.log_text().count("init done") == 0:
        try:
            seen.append(mode_get(a)["settingsFit"])
        except Exception:
            assert a.svc.alive()
    a.wait_ready()
    seen.append(mode_get(a)["settingsFit"])
    assert seen and set(seen) == {1}, seen
    assert "do not fit" not in a.log_text()


def error_line(unit, text):
    """Whether the unit's log holds text on a line at level ERROR."""
    return any("ERROR" in ln and text in ln for ln in unit.log_text().splitlines())


def test_stored_settings_that_do_not_fit_run_as_they_are_and_say_so(units, peers):
    b = units("b", B_IP)
    b.settings(1, 0, A_IP, B_IP)  # an older file: B's own address is the backupIp, its role 0
    peer = peers(A_IP)
    beats = pair.HeartbeatAnswerer(peer, B_IP)
    beats.start()
    try:
        b.start()
        # As the settings say: a master's loop, its heartbeats to the
        # masterIp (the own address is the backupIp), its configured role in
        # them as stored.
        procs.wait_until(lambda: len(beats.got) >= 3, 10, "heartbeats to the masterIp")
        beat = json.loads(beats.got[-1][1])
        assert (beat["realMode"], beat["storedMode"]) == (0, 0), beat
        got = mode_get(b)
        assert (got["isEnable"], got["setMode"], got["realMode"], got["settingsFit"]) == (1, 0, 0, 0)
        assert error_line(b, "the redundancy settings do not fit this unit: the own address is the backupIp but "
                             "the mode is not 1")
        # The own address changed (DHCP, node/ethernet): in neither entry
        # now, the heartbeats go to the backupIp.
        c_ip = SUBNET + ".3"
        b.sim_client.push_report(REPORT_DEVICE_NET, message="GetDeviceNetInfo", fields=pair.net_reply(c_ip))
        procs.wait_until(lambda: b.hook("state")["peer"] == B_IP, 10, "the peer the backupIp")
        assert mode_get(b)["settingsFit"] == 0
        assert error_line(b, "the own address %s is neither the masterIp nor the backupIp" % c_ip)
        # Settings that fit this address.
        assert b.http.api("POST", "centralctrl/device_mode_set",
                          [{"isEnable": 1, "mode": 1, "masterIp": A_IP, "backupIp": c_ip}])["code"] == 0
        assert mode_get(b)["settingsFit"] == 1
        assert "the redundancy settings fit this unit again" in b.log_text()
        assert b.http.api("POST", "centralctrl/device_mode_set", [{"isEnable": 0}])["code"] == 0
        assert mode_get(b)["settingsFit"] == 1
    finally:
        beats.stop()


def held_backup(units, peers, **timing):
    b = units("b", B_IP)
    b.settings(1, 1, A_IP, B_IP)
    b.timing(**timing)
    peer = peers(A_IP)
    beats = pair.HeartbeatAnswerer(peer, B_IP)
    beats.start()
    b.start()
    procs.wait_until(lambda: len(beats.got) >= 3, 10, "heartbeats")
    assert b.hook("state")["n_current_real_mode"] == 1
    return b, peer, beats


def test_late_answers_count_as_lost_and_five_silent_ones_do_not(units, peers):
    b, peer, beats = held_backup(units, peers)
    try:
        n0 = len(beats.got)
        beats.skip = 5
        procs.wait_until(lambda: len(beats.got) >= n0 + 10, 10, "heartbeats after the gap")
        st = b.hook("state")
        assert (st["n_current_real_mode"], st["n_connect_state"]) == (1, 1)
        assert "report_device_mode: report: " not in b.log_text()
        beats.delay = 0.15
        procs.wait_until(lambda: b.hook("state")["n_current_real_mode"] == 0, 10, "the take-over")
    finally:
        beats.stop()


def test_requests_on_the_heartbeat_channel_leave_the_backup_held(units, peers):
    # Relay requests from the master's address on the heartbeat channel,
    # two per heartbeat cycle, would run on the heartbeat receive thread and
    # make the master's answers late.
    b, peer, beats = held_backup(units, peers)
    before = relay_level(b)
    body = json.dumps([{"relayId": RELAY1, "mode": 0, "state": 1 - before}]).encode()
    stop = threading.Event()
    first = 1000

    def flood():
        seq = first
        while not stop.is_set():
            peer.send(B_IP, frame(RELAY_CTRL, body, seq=seq), HEARTBEAT_PORT)
            seq += 1
            stop.wait(0.05)

    def refused():
        return [r for r in beats.replies if r[0] >= first]

    t = threading.Thread(target=flood, daemon=True)
    t.start()
    try:
        # The heartbeat route itself is still served there.
        peer.send(B_IP, frame(HEARTBEAT, b'{"modeCount":0}', seq=900), HEARTBEAT_PORT)
        procs.wait_until(lambda: len(refused()) >= 100, 60, "answers to 100 relay requests")
        (beat,) = [r for r in beats.replies if r[0] == 900]
        assert beat[1:3] == (HEARTBEAT, 0) and "modeCount" in json.loads(beat[3])
        st = b.hook("state")
        assert (st["n_current_real_mode"], st["n_connect_state"]) == (1, 1)
        assert "report_device_mode: report: " not in b.log_text()
        assert {r[1:] for r in refused()} == {(RELAY_CTRL, -4007, b"")}
        assert relay_level(b) == before
        # A master that falls silent is still taken over from.
        beats.silent = True
        procs.wait_until(lambda: b.hook("state")["n_current_real_mode"] == 0, 10, "the take-over")
    finally:
        stop.set()
        t.join(5)
        beats.stop()


def refused_in_kernel(unit, before, count):
    """Since the counters `before`: at least `count` datagrams refused by
    the socket filter (InErrors), none dropped for a full queue
    (RcvbufErrors), and none seen by the receive loop."""
    after = unit.udp_counters()
    assert after["RcvbufErrors"] == before["RcvbufErrors"], (unit.name, before, after)
    assert after["InErrors"] - before["InErrors"] >= count, (unit.name, before, after)
    assert STRANGER_LINE not in unit.log_text(), unit.name


def test_a_strangers_flood_leaves_the_backup_held_until_its_master_falls_silent(units, peers):
    # Far more datagrams than one a cycle could take: in the socket's queue
    # the master's answers would be dropped by the kernel with them.
    b, peer, beats = held_backup(units, peers)
    stranger = SUBNET + ".9"
    pair.take_address(stranger)
    rate, seconds = 50000, 8
    later = None
    try:
        n0 = len(beats.got)
        before = b.udp_counters()
        out, _ = pair.udp_flood(build_dir(), stranger, B_IP, rate, seconds).communicate(timeout=120)
        assert out.decode().startswith("sent %d in " % (rate * seconds)), out
        refused_in_kernel(b, before, rate * seconds // 2)
        # Held throughout: a take-over pushes the mode report.
        assert "report_device_mode: report: " not in b.log_text()
        st = b.hook("state")
        assert (st["n_current_real_mode"], st["n_connect_state"]) == (1, 1)
        assert len(beats.got) > n0
        # Under the same flood, a master that falls silent is taken over from.
        later = pair.udp_flood(build_dir(), stranger, B_IP, rate, 120)
        beats.silent = True
        procs.wait_until(lambda: b.hook("state")["n_current_real_mode"] == 0, 10, "the take-over")
        assert later.poll() is None
    finally:
        if later is not None:
            later.kill()
            later.wait()
        beats.stop()


def test_a_strangers_flood_on_the_sync_port_leaves_every_request_of_the_peer_answered(units, peers):
    b, peer, stranger = backup_with_peer_and_stranger(units, peers)
    before = b.udp_counters()
    sender = pair.udp_flood(build_dir(), stranger.addr, B_IP, 50000, 120, port=SYNC_PORT)
    try:
        procs.wait_until(lambda: b.udp_counters()["InErrors"] - before["InErrors"] >= 10000, 20, "the flood")
        for k in range(20):
            assert peer.request(B_IP, THRESHOLD, b"[]", 200 + k) is not None, k
        assert sender.poll() is None
        refused_in_kernel(b, before, 10000)
    finally:
        sender.kill()
        sender.wait()


def test_dropped_datagrams_are_counted_not_logged_each(units, peers):
    b, peer, beats = held_backup(units, peers)
    stranger = peers(SUBNET + ".9")
    good = frame(MONITOR, b"{}", seq=7)
    # (line, sender, datagram, lines logged): the stranger's are refused by
    # the socket filter and never reach the receive loop.
    kinds = [
        (STRANGER_LINE, stranger, good, 0),
        ("n_framedelimiter error", peer, b"XREL" + good[4:], 1),
        ("n_frame_len error", peer, frame(MONITOR, b"{}", seq=7, frame_len=len(good) - 23), 1),
        ("n_seq_id error", peer, frame(MONITOR, b"", seq=12345, reply=True), 1),
    ]
    before = b.udp_counters()
    try:
        # The sync channel takes datagrams in order: once a later request is
        # answered, every drop before it has been counted. (Rounds keep the
        # socket's queue from overflowing.)
        for k in range(10):
            for _ in range(10):
                for _, who, raw, _ in kinds:
                    who.send(B_IP, raw)
            assert peer.request(B_IP, THRESHOLD, b"[]", 100 + k) is not None, k
        assert b.hook("state")["n_current_real_mode"] == 1
    finally:
        beats.stop()
    refused_in_kernel(b, before, 100)
    lines = b.log_text().splitlines()
    for text, _, _, want in kinds:
        got = [ln for ln in lines if text in ln]
        assert len(got) == want and all("(1 such since the last note)" in ln for ln in got), (text, got[:3])


def running_pair(units):
    """A configured master A and backup B, started, A having reached B."""
    a = units("a", A_IP)
    b = units("b", B_IP)
    a.settings(1, 0, A_IP, B_IP)
    b.settings(1, 1, A_IP, B_IP)
    a.start()
    b.start()
    reached(a, "A reaching B")
    return a, b


def test_strangers_flooding_both_units_of_a_pair_leave_the_backup_held(units):
    # Paced floods on both heartbeat ports, refused in the kernel: the
    # heartbeats and their answers keep their places in the queues.
    a, b = running_pair(units)
    strangers = (SUBNET + ".9", SUBNET + ".10")
    for addr in strangers:
        pair.take_address(addr)
    rate, seconds = 40000, 8
    mark = len(b.log_text())
    before = [u.udp_counters() for u in (a, b)]
    floods = [pair.udp_flood(build_dir(), strangers[0], A_IP, rate, seconds),
              pair.udp_flood(build_dir(), strangers[1], B_IP, rate, seconds)]
    samples = []
    try:
        while any(p.poll() is None for p in floods):
            samples.append((a.hook("state"), b.hook("state")))
            time.sleep(0.1)
        outs = [p.communicate(timeout=60)[0].decode() for p in floods]
    finally:
        for p in floods:
            if p.poll() is None:
                p.kill()
            p.wait()
    for out in outs:
        assert out.startswith("sent %d in " % (rate * seconds)), out
    assert len(samples) >= seconds * 3
    for sa, sb in samples:
        # A acts as master and B holds, each hearing the other.
        assert (sa["n_current_real_mode"], sa["n_connect_state"]) == (0, 1), sa
        assert (sb["n_current_real_mode"], sb["n_connect_state"]) == (1, 1), sb
    # Not even between two samples: a take-over pushes the mode report.
    assert MODE_REPORT_LINE not in b.log_text()[mark:]
    for u, counters in zip((a, b), before):
        refused_in_kernel(u, counters, rate * seconds // 2)


def test_the_filter_follows_the_settings_and_the_own_address(units, peers):
    c_ip, d_ip = SUBNET + ".3", SUBNET + ".4"
    b = units("b", B_IP)
    b.settings(1, 1, A_IP, B_IP)
    b.start()
    hosts = {A_IP: peers(A_IP), c_ip: peers(c_ip), d_ip: peers(d_ip)}
    seqs = iter(range(300, 400))

    def answered(addr, timeout):
        return hosts[addr].request(B_IP, THRESHOLD, b"[]", next(seqs), timeout=timeout) is not None

    def setm(body):
        assert b.http.api("POST", "centralctrl/device_mode_set", body)["code"] == 0

    def own_address(addr):
        b.sim_client.push_report(REPORT_DEVICE_NET, message="GetDeviceNetInfo", fields=pair.net_reply(addr))

    # (step, the peer after it): B's own address is B_IP until the SDK
    # reports d_ip (in neither entry: the peer is the backupIp, B_IP, which
    # no host here sends from); settings for d_ip as the configured backup;
    # then the SDK reports c_ip (the masterIp, with mode 1: the peer is the
    # backupIp, d_ip); switched off, B has no peer.
    steps = [
        (lambda: None, A_IP),
        (lambda: own_address(d_ip), B_IP),
        (lambda: setm([{"isEnable": 1, "mode": 1, "masterIp": c_ip, "backupIp": d_ip}]), c_ip),
        (lambda: own_address(c_ip), d_ip),
        (lambda: setm([{"isEnable": 0}]), None),
    ]
    for step, peer in steps:
        step()
        procs.wait_until(lambda: b.hook("state")["peer"] == (peer or ""), 10, "the peer %s" % peer)
        if peer in hosts:
            procs.wait_until(lambda: answered(peer, 1), 10, "answers to %s" % peer)
        for addr in hosts:
            if addr == peer:
                continue
            before, runs = b.udp_counters(), tags_received(b).count(THRESHOLD)
            assert not answered(addr, 0.5), (peer, addr)
            # Refused in the kernel: the route did not run.
            refused_in_kernel(b, before, 1)
            assert tags_received(b).count(THRESHOLD) == runs, (peer, addr)


def test_two_recovers_start_one_wait_and_a_lost_master_gets_none(units, peers):
    # The wait outlasts the six heartbeats that find a silent master lost.
    b, peer, beats = held_backup(units, peers, handback_ms=1500, handback_busy_ms=1500, handback_after_ms=100)
    responder = Responder(peer, B_IP)
    try:
        for seq in (41, 42):
            peer.send(B_IP, frame(0xfff06, b"", seq=seq))
        responder.start()
        procs.wait_until(lambda: responder.codes((0xfff06,)) == [0xfff06], 10, "the recover")
        procs.wait_until(lambda: "recover master mode ..." in b.log_text(), 10, "the end of the wait")
        assert "n_wait_timeline_flag:1" in b.log_text()
        assert responder.codes((0xfff06,)) == [0xfff06]
        # A wait whose master falls silent hands nothing back.
        peer.send(B_IP, frame(0xfff06, b"", seq=43))
        beats.silent = True
        procs.wait_until(lambda: b.hook("state")["n_current_real_mode"] == 0, 10, "the take-over")
        procs.wait_until(lambda: b.log_text().count("recover master mode ...") >= 2, 15, "the second wait's end")
        assert responder.codes((0xfff06,)) == [0xfff06]
        assert b.hook("state")["n_current_real_mode"] == 0
    finally:
        responder.stop()
        beats.stop()


def test_backup_pulls_the_masters_configuration_at_first_contact(units):
    a = units("a", A_IP)
    b = units("b", B_IP)
    a.settings(1, 0, A_IP, B_IP)
    b.settings(1, 1, A_IP, B_IP)
    for u, text in ((a, "A"), (b, "B")):
        os.makedirs(u.path("userdata/iot/conf/custom"), exist_ok=True)
        with open(u.path("userdata/iot/conf/custom/custom_file.json"), "w") as f:
            f.write('{"who":"%s"}' % text)
    os.makedirs(a.path("userdata/iot/conf/trigger"), exist_ok=True)
    with open(a.path("userdata/iot/conf/trigger/marker.json"), "w") as f:
        f.write('["from A"]')
    os.makedirs(a.path("userdata/iot/conf/file/file"), exist_ok=True)
    with open(a.path("userdata/iot/conf/file/file/staged.bin"), "w") as f:
        f.write("staged")
    # B's board tool knows no "sync_file": a pull has not just happened.
    set_sync_file(b, None)
    env = b.path("usr/process/stand-in/sysconfig.env")
    a.start()
    b.start(wait=False)
    procs.wait_until(lambda: not b.svc.alive(), 60, "B ending after the pull")
    assert b.svc.p.returncode == -9
    calls = open(b.path("usr/process/stand-in/calls.log")).read()
    assert "sysconfig set sync_file 1" in calls and "killall -9 Lcd" in calls
    with open(b.path("userdata/iot/conf/trigger/marker.json")) as f:
        assert f.read() == '["from A"]'
    with open(b.path("userdata/iot/conf/custom/custom_file.json")) as f:
        assert f.read() == '{"who":"B"}'
    assert not os.path.exists(b.path("userdata/iot/conf/file/file/staged.bin"))
    assert os.path.isdir(b.path("userdata/iot/conf_bak"))

    # Restarted, B clears "sync_file" at its first contact and pulls no more.
    runs = b.log_text().count("init done")
    b.svc.stop()
    b.start(wait=False)
    procs.wait_until(lambda: b.log_text().count("init done") > runs, 60, "B's second start", b.svc)
    procs.wait_until(lambda: "sync_file=\n" in open(env).read(), 10, "sync_file cleared", b.svc)
    assert b.svc.alive()
    assert mode_get(b)["realMode"] == 1


def test_pull_merges_the_own_custom_folder_over_the_peers(units):
    a = units("a", A_IP)
    b = units("b", B_IP)
    a.settings(1, 0, A_IP, B_IP)
    b.settings(1, 1, A_IP, B_IP)
    # A packs its default customisation file; B's own folder has none (nor
    # a default to make one from), only a logo of its own.
    default = a.path("usr/process/etc/iot/default/custom_file.json")
    os.makedirs(os.path.dirname(default), exist_ok=True)
    with open(default, "w") as f:
        f.write('{"default":"A"}')
    custom = b.path("userdata/iot/conf/custom")
    os.makedirs(custom, exist_ok=True)
    for name in os.listdir(custom):
        os.remove(os.path.join(custom, name))
    os.remove(b.path("usr/process/etc/pexol7100/default/custom_file.json"))
    with open(os.path.join(custom, "logo.bmp"), "wb") as f:
        f.write(b"B logo")
    set_sync_file(b, None)
    a.start()
    b.start(wait=False)
    procs.wait_until(lambda: not b.svc.alive(), 60, "B ending after the pull")
    assert b.svc.p.returncode == -9
    assert sorted(os.listdir(custom)) == ["custom_file.json", "logo.bmp"]
    with open(os.path.join(custom, "custom_file.json")) as f:
        assert f.read() == '{"default":"A"}'
    with open(os.path.join(custom, "logo.bmp"), "rb") as f:
        assert f.read() == b"B logo"


def test_master_started_on_the_peers_configuration_holds_until_its_peer_is_lost(units, peers):
    from lib.ws_client import ReportSocket
    a = units("a", A_IP)
    a.settings(1, 0, A_IP, B_IP)
    set_sync_file(a, "1")
    peer = peers(B_IP)
    beats = pair.HeartbeatAnswerer(peer, A_IP)
    beats.start()
    responder = Responder(peer, A_IP)
    responder.start()
    try:
        a.start()
        procs.wait_until(lambda: responder.codes((0xfff06,)) == [0xfff06], 10, "the recover request")
        got = mode_get(a)
        assert (got["setMode"], got["realMode"]) == (1, 1)
        reports = ReportSocket(host=A_IP)
        beats.silent = True
        rep = json.loads(reports.wait_report(MODE_REPORT, timeout=10)["data"])
        assert (rep["setMode"], rep["realMode"]) == (0, 0)
        reports.close()
        since = a.sim_client.last_seq()
        a.http.api("PUT", "interface/relay-ctrl", [{"relayId": RELAY1, "state": 1, "mode": 0}])
        a.sim_client.wait_for(code=RELAY_SET, since=since, count=1)
    finally:
        responder.stop()
        beats.stop()


def test_settings_change_supersedes_a_pending_pull(units, peers):
    import http.server
    b = units("b", B_IP)
    b.settings(1, 1, A_IP, B_IP)
    set_sync_file(b, None)
    peer = peers(A_IP)
    beats = pair.HeartbeatAnswerer(peer, B_IP)
    beats.start()
    # The peer's web server with a valid archive.
    stage = os.path.join(os.path.dirname(b.root), "stage")
    os.makedirs(os.path.join(stage, "conf", "device"))
    with open(os.path.join(stage, "conf", "device", "device.json"), "w") as f:
        f.write('{"modelid":29214}')
    buf = io.BytesIO()
    with tarfile.open(fileobj=buf, mode="w:gz") as t:
        t.add(os.path.join(stage, "conf"), arcname="conf")
    archive, gets = buf.getvalue(), []

    class Web(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            gets.append(self.path)
            self.send_response(200)
            self.send_header("Content-Length", str(len(archive)))
            self.end_headers()
            self.wfile.write(archive)

        def log_message(self, *a):
            pass
    web = http.server.HTTPServer((A_IP, 8080), Web)
    threading.Thread(target=web.serve_forever, daemon=True).start()
    pending = {}
    try:
        b.start()
        # B's first contact asks for the configuration; the answer waits.
        while "seq" not in pending:
            raw, _ = peer.recv(10)
            assert raw is not None, "no configuration request"
            seq, code, _, _ = parse(raw)
            if code == FILE_SYNC:
                pending["seq"] = seq
        conf_before = sorted(os.listdir(b.path("userdata/iot/conf")))
        t0 = time.monotonic()
        # A change of role: B the configured master now, the peer kept.
        r = b.http.request("POST", "/quelm/v1/centralctrl/device_mode_set",
                           body=[{"isEnable": 1, "mode": 0, "masterIp": B_IP, "backupIp": A_IP}])
        assert json.loads(r.body)["code"] == 0
        answered = time.monotonic() - t0
        n0 = len(beats.got)
        # The late answer: the superseded loop installs nothing.
        peer.send(B_IP, frame(FILE_SYNC, b"", seq=pending["seq"], reply=True))
        procs.wait_until(lambda: len(beats.got) >= n0 + 10, 10, "heartbeats of the new loop")
        assert answered < 5
        assert gets == [] and b.svc.alive()
        assert sorted(os.listdir(b.path("userdata/iot/conf"))) == conf_before
        times = [t for t, _ in beats.got[n0:]]
        assert min(y - x for x, y in zip(times, times[1:])) >= 0.08
        # A settings change from the peer on the sync channel is applied (a
        # switch-off clears the addresses before the reply could go out).
        peer.send(B_IP, frame(0xff000, json.dumps([{"isEnable": 0}]).encode(), seq=77))
        procs.wait_until(lambda: mode_get(b)["isEnable"] == 0, 10, "the switch-off from the peer")
    finally:
        web.shutdown()
        beats.stop()


def test_switching_the_master_off_switches_the_pair_off(units):
    a, b = running_pair(units)
    assert a.http.api("POST", "centralctrl/master_mode_switch", {})["code"] == 0
    procs.wait_until(lambda: mode_get(b)["n_other_count"] == 1, 10, "B seeing A's counter")
    assert a.http.api("POST", "centralctrl/device_mode_set", [{"isEnable": 0}])["code"] == 0
    for u in (a, b):
        procs.wait_until(lambda: mode_get(u)["isEnable"] == 0, 10, "%s off" % u.name)
        procs.wait_until(lambda: (mode_get(u)["n_self_count"], mode_get(u)["n_other_count"]) == (0, 0), 10,
                         "%s's counters" % u.name)
        with open(u.path("userdata/iot/device_mode_info.json")) as f:
            assert json.load(f) == {"isEnable": 0, "mode": 0, "masterIp": "", "backupIp": "",
                                    "n_current_real_mode": 0}


def test_a_change_of_role_keeps_the_mark_another_peer_or_switching_off_drops_it(units):
    a = units("a", A_IP)
    a.settings(1, 0, A_IP, B_IP)
    a.start()  # B is not there
    mark_file = a.path("userdata/iot/device_mode_behind.json")

    def marked():
        with open(mark_file) as f:
            return a.hook("state")["behind"], json.load(f)["behind"]

    def setm(mode, master, backup):
        assert a.http.api("POST", "centralctrl/device_mode_set",
                          [{"isEnable": 1, "mode": mode, "masterIp": master, "backupIp": backup}])["code"] == 0

    def timeline(name):
        assert a.http.api("POST", "centralctrl/timeline_create",
                          [{"cost": 10, "timelineName": name, "timePoint": []}])["code"] == 0
    timeline("missed-by-B")
    procs.wait_until(lambda: marked() == (1, 1), 10, "A marking B")
    # A the configured backup now: the same two addresses, the same peer.
    setm(1, B_IP, A_IP)
    assert mode_get(a)["setMode"] == 1 and marked() == (1, 1)
    assert not error_line(a, "dropped")
    # Another peer: the mark was about B.
    c_ip = SUBNET + ".3"
    setm(1, c_ip, A_IP)
    assert marked() == (0, 0)
    assert error_line(a, "the peer's address changed: the mark for writes the peer missed is dropped")
    # (A stands by with its new settings until it finds no peer.)
    procs.wait_until(lambda: mode_get(a)["realMode"] == 0, 10, "A taking over")
    timeline("missed-by-C")
    procs.wait_until(lambda: marked() == (1, 1), 10, "A marking its new peer")
    assert a.http.api("POST", "centralctrl/device_mode_set", [{"isEnable": 0}])["code"] == 0
    assert marked() == (0, 0)
    assert error_line(a, "redundancy switched off: the mark for writes the peer missed is dropped")


# ---- One master after a failed pull; writes the backup missed ----

RETRY_MS = 2000
BEHIND_MS = 3000


def pull_requests(unit):
    """The configuration requests (device_data_file_sync) the unit has sent,
    over all its runs: its log is appended to."""
    return unit.log_text().count("send start send_tag 0x:000fff02")


def real_pair(units, a_timing, b_timing):
    """A the configured master, B the backup, both started and connected."""
    a = units("a", A_IP)
    b = units("b", B_IP)
    a.settings(1, 0, A_IP, B_IP)
    b.settings(1, 1, A_IP, B_IP)
    a.timing(**a_timing)
    b.timing(**b_timing)
    a.start()
    b.start()
    reached(a, "A reaching B")
    return a, b


def freeze(unit, other, seconds=1.5, during=None):
    """Stops the unit's service for at least `seconds` and until the other
    unit has taken over (then runs `during`), then lets it run on."""
    os.kill(unit.svc.pid, signal.SIGSTOP)
    try:
        t0 = time.monotonic()
        procs.wait_until(lambda: other.hook("state")["n_current_real_mode"] == 0, 10,
                         "%s taking over" % other.name)
        if during:
            during()
        time.sleep(max(0.0, seconds - (time.monotonic() - t0)))
    finally:
        os.kill(unit.svc.pid, signal.SIGCONT)


def holds_throughout(units_, seconds, ok, what):
    """Samples the units' state hooks every 100 ms for `seconds`; ok(states)
    must hold in every sample."""
    end = time.monotonic() + seconds
    n = 0
    while time.monotonic() < end:
        states = [u.hook("state") for u in units_]
        assert ok(*states), "%s, sample %d: %s" % (what, n, states)
        n += 1
        time.sleep(0.1)
    assert n >= seconds * 5, n  # a sampler that stalled samples nothing


def drives(st):
    return st["n_current_real_mode"] == 0 and st.get("hold", 0) == 0


@pytest.mark.long_running(75)
def test_a_failed_pull_leaves_the_configured_master_the_one_master(units):
    a, b = real_pair(units, {}, dict(pull_retry_ms=RETRY_MS))
    assert a.http.api("POST", "centralctrl/master_mode_switch", {})["code"] == 0
    procs.wait_until(lambda: b.hook("state")["n_other_count"] == 1, 10, "B seeing A's counter")
    a.stop_web()  # a pull from A cannot download
    freeze(a, b)
    # B meets A again with the lower counter: it stands by, then pulls, and
    # the pull fails. A stays the one master; B tries again, later and later.
    time.sleep(5)
    holds_throughout((a, b), 40, lambda sa, sb: drives(sa) and (sb["n_device_mode"], sb["n_current_real_mode"]) ==
                     (1, 1), "B held and A in charge")
    text = b.log_text()
    assert "the peer is back with the newer configuration: standing by for the pull" in text
    assert "backup_get_conf_file error" in text
    tries = text.count("configuration pull: trying again")
    assert tries >= 3 and text.count("configuration pull failed (") >= tries
    assert b.hook("state")["retry_owed"] == 1

    # With A's web server back, the next try installs and ends B.
    a.start_web()
    procs.wait_until(lambda: not b.svc.alive(), 120, "B ending for its pull")
    assert b.svc.p.returncode == -9
    # Started again: no further pull, though its counter (0) stays below A's.
    pulls, runs = pull_requests(b), b.log_text().count("#### first heartbeat")
    b.start()
    procs.wait_until(lambda: b.log_text().count("#### first heartbeat") > runs, 30, "B's first contact", b.svc)
    time.sleep(3 * RETRY_MS / 1000.0)
    assert pull_requests(b) == pulls
    st = b.hook("state")
    assert (st["n_current_real_mode"], st["retry_owed"], st["n_self_count"], st["n_other_count"]) == (1, 0, 0, 1)
    assert drives(a.hook("state"))


def test_the_master_holds_while_its_peer_drives_with_the_newer_configuration(units):
    from lib.ws_client import ReportSocket
    a, b = real_pair(units, dict(pull_retry_ms=RETRY_MS), {})
    reports = ReportSocket(host=A_IP)
    try:
        b.stop_web()  # a pull from B cannot download
        # While A is frozen B takes over, and the operator makes B's
        # configuration the newer one there.
        freeze(a, b, during=lambda: b.http.api("POST", "centralctrl/master_mode_switch", {}))
        assert b.hook("state")["n_self_count"] == 1
        # A, which never saw B lost, learns that B drives with the higher
        # counter: A holds (configured role kept) and its pull fails.
        rep = json.loads(reports.wait_report(MODE_REPORT, timeout=15)["data"])
        assert (rep["setMode"], rep["realMode"]) == (0, 1)
        time.sleep(5)
        holds_throughout((a, b), 20, lambda sa, sb: (sa["n_device_mode"], sa["n_current_real_mode"]) == (0, 1) and
                         sa.get("peer_real_mode") == 0 and drives(sb), "A holding and B in charge")
        text = a.log_text()
        assert "the peer drives with the newer configuration: holding for the pull" in text
        assert "configuration pull: trying again" in text
        # A's pull goes to its peer's address; once B's web server is back,
        # a try installs and ends A.
        b.start_web()
        procs.wait_until(lambda: not a.svc.alive(), 120, "A ending for its pull")
        assert a.svc.p.returncode == -9
        assert "url:http://%s:8080/" % B_IP in a.log_text()
    finally:
        reports.close()


def test_writes_the_backup_missed_reach_it_by_a_pull(units):
    from test_matrix import route

    def routes(unit):
        return unit.http.api("GET", "interface/matrix-list")["data"]["list"]

    a, b = real_pair(units, {}, dict(behind_pull_ms=BEHIND_MS))
    # A body over one datagram: never mirrored.
    many = [route(0x100, 0x104 + k % 4) for k in range(800)]
    assert len(json.dumps(many)) > 65467
    r = a.http.api("POST", "interface/matrix-create", many)
    assert r["code"] == 0 and len(r["data"]) == 800
    assert "send data len error n_ret:-1" in a.log_text()
    procs.wait_until(lambda: not b.svc.alive(), 150, "B ending for its pull")
    assert b.svc.p.returncode == -9
    b.start()
    assert routes(b) == routes(a) and len(routes(b)) == 800
    # The packing cleared A's mark: no further pull.
    pulls = pull_requests(b)
    time.sleep(3 * BEHIND_MS / 1000.0)
    assert pull_requests(b) == pulls and b.svc.alive()
    assert a.hook("state")["behind"] == 0

    # A write while B is away.
    b.svc.stop()
    procs.wait_until(lambda: a.hook("state")["n_connect_state"] == 0, 10, "A losing B")
    assert a.http.api("POST", "interface/matrix-create", [route(0x101, 0x105)])["code"] == 0
    assert a.hook("state")["behind"] == 1
    b.start(wait=False)
    procs.wait_until(lambda: not b.svc.alive(), 120, "B ending for its second pull")
    assert b.svc.p.returncode == -9
    b.start()
    assert routes(b) == routes(a) and len(routes(b)) == 801


# ---- Who drives: faults on a real pair, both units sampled every 100 ms ----
#
# Each row makes one fault happen on a pair of its own and asserts on the
# samples of both units' roles (lib/pair.py PairSampler: "DH" is A driving
# and B standing by, X a unit that does not answer), as the pair promises:
# not connected, a unit drives; connected, the higher counter drives, with
# equal counters the unit that marked its peer for missed writes, else the
# configured master; a configured backup in charge beside its configured
# master keeps driving until its hand-back wait ends.

QUICK = dict(handback_ms=1500, handback_busy_ms=1500, handback_after_ms=300, pull_retry_ms=2000,
             behind_pull_ms=2000)
MODE_A = [{"isEnable": 1, "mode": 0, "masterIp": A_IP, "backupIp": B_IP}]
MODE_B = [{"isEnable": 1, "mode": 1, "masterIp": A_IP, "backupIp": B_IP}]
FILE_SYNC_LINE = "send start send_tag 0x:000fff02"
CLOCK_SYNC_LINE = "send start send_tag 0x:000fff04"
RECOVER_LINE = "send recover master mode..."
PULL_FAILED_LINE = "backup_get_conf_file error"
TIMELINES = "userdata/iot/conf/trigger/timeline_list.json"
MARKER = "userdata/iot/conf/trigger/pair_marker.json"
ARCHIVE = "userdata/iot/file/conf.iot"


def url_line(addr):
    """The download's log line: the pull fetches from addr."""
    return "url:http://%s:8080/" % addr


def roles(*units_):
    return "".join(pair.role_code(u.hook("state")) for u in units_)


def wait_roles(units_, want, timeout, what):
    procs.wait_until(lambda: roles(*units_) == want, timeout, what)


def write(unit, name):
    """A write of a mirrored route on the unit (a timeline): its code."""
    return unit.http.api("POST", "centralctrl/timeline_create",
                         [{"cost": 10, "timelineName": name, "timePoint": []}])["code"]


def holds(unit, name):
    """The unit's stored timelines hold the one named so."""
    try:
        with open(unit.path(TIMELINES)) as f:
            return json.dumps(name) in f.read()
    except OSError:
        return False


def mark_conf(unit, text):
    """A file in the unit's configuration folder: a pull carries it."""
    with open(unit.path(MARKER), "w") as f:
        json.dump(text, f)


def conf_mark(unit):
    try:
        with open(unit.path(MARKER)) as f:
            return json.load(f)
    except (OSError, ValueError):
        return None


def every(s, start, seconds, ok, what):
    """ok(code, j) in each sample j from `start` for `seconds`."""
    end = start + int(round(seconds / s.period))
    s.upto(end)
    bad = [j for j, c in zip(range(start, end), s.codes(start, end)) if not ok(c, j)]
    assert not bad, "%s: %d of %d samples not so, the first %.1f s in: %s" % (
        what, len(bad), end - start, (bad[0] - start) * s.period, s.text(start, end))


def never_masterless(s, start=0):
    """While both units hear each other, no master for at most two cycles
    (one heartbeat each way; 4 samples allow for a slow cycle)."""
    n, first = s.longest(("HH",), start, where=s.connected)
    assert n <= 4, "no master for %d samples while connected, from %.1f s: %s" % (
        n, (first - start) * s.period, s.text(start))


def settles(s, want, seconds, timeout, what):
    """Waits until the last `seconds` of samples all have a code in `want`."""
    n = int(round(seconds / s.period))
    deadline = time.monotonic() + timeout
    while True:
        end = s.count()
        if end >= n and all(c in want for c in s.codes(end - n, end)):
            return end
        assert time.monotonic() < deadline, "%s: not settled in %d s: %s" % (
            what, timeout, s.text(max(0, end - int(timeout / s.period)), end))
        time.sleep(0.2)


def switch_on(unit):
    assert unit.http.api("POST", "centralctrl/master_mode_switch", {})["code"] == 0


def holding_master(units, a_timing, b_timing):
    """A holds for B's newer configuration and its pull fails (B's web
    server stopped)."""
    a, b = real_pair(units, a_timing, b_timing)
    b.stop_web()
    mark = a.log_size()
    freeze(a, b, during=lambda: switch_on(b))
    a.wait_log(PULL_FAILED_LINE, since=mark, timeout=30)
    wait_roles((a, b), "HD", 10, "A holding and B driving")
    return a, b


def a_pulled_bs_configuration(units, b_timing):
    """A pulls B's newer configuration (marked "B") and ends, not started
    again."""
    a, b = real_pair(units, QUICK, b_timing)
    mark_conf(b, "B")
    freeze(a, b, during=lambda: switch_on(b))
    procs.wait_until(lambda: not a.svc.alive(), 60, "A ending for its pull")
    assert a.svc.p.returncode == -9
    return a, b


def row_f1_own_settings_again_on_a_holding_master(units):
    a, b = holding_master(units, dict(QUICK, pull_retry_ms=1000), QUICK)
    mark = a.log_size()
    with pair.PairSampler((a, b)) as s:
        s.wait(1)
        start = s.mark("post")
        assert a.http.api("POST", "centralctrl/device_mode_set", MODE_A)["code"] == 0
        every(s, start, 10, lambda c, j: c == "HD", "A's own settings posted again: A holds, B drives")
    assert "configuration pull: no more tries" not in a.log_text()[mark:]


def row_f7_own_settings_again_on_the_backup_in_charge(units):
    a, b = real_pair(units, QUICK, QUICK)
    a.svc.stop()
    wait_roles((b,), "D", 10, "B taking over")
    with pair.PairSampler((a, b)) as s:
        start = s.mark("post")
        assert b.http.api("POST", "centralctrl/device_mode_set", MODE_B)["code"] == 0
        every(s, start, 10, lambda c, j: c == "XD", "A down, B's own settings posted again: B in charge")


def lose_recover(s, a, b, drop_on_b):
    """Starts A again after its pull, with the recover of one way dropped at
    the receiver's sync port (drop_on_b: A's first-contact recover to B,
    else B's recover at the end of its hand-back wait), from A's start until
    1 s after the sender's "send recover" line. The line's time."""
    receiver, sender = (b, a) if drop_on_b else (a, b)
    drop = receiver.drop_udp([SYNC_PORT])
    mark = sender.log_size()  # later lines were written while the drop held
    a.start()
    sender.wait_log(RECOVER_LINE, since=mark, timeout=30)
    t_line = time.monotonic()
    time.sleep(1)
    drop.remove()
    assert drop.on < t_line and drop.off - t_line >= 1.0
    s.mark("recover sent")
    return t_line


def row_f4_the_handbacks_recover_to_a_lost(units):
    a, b = a_pulled_bs_configuration(units, QUICK)
    with pair.PairSampler((a, b)) as s:
        t_line = lose_recover(s, a, b, drop_on_b=False)
        every(s, s.at(t_line) + 30, 10, lambda c, j: c == "DH",
              "B stood by and its recover to A was lost: A drives, B stands by")
        never_masterless(s)
    assert conf_mark(a) == "B"


def row_f13_the_first_contact_recover_to_b_lost(units):
    a, b = a_pulled_bs_configuration(units, QUICK)
    with pair.PairSampler((a, b)) as s:
        t_line = lose_recover(s, a, b, drop_on_b=True)
        # B's hand-back wait, then one master: the configured one.
        after = (QUICK["handback_ms"] + QUICK["handback_after_ms"]) / 1000.0 + 3
        every(s, s.at(t_line) + int(after / s.period), 10, lambda c, j: c == "DH",
              "A's recover to B was lost: after B's hand-back wait A drives, B stands by")
        never_masterless(s)
    assert conf_mark(a) == conf_mark(b) == "B"


# A packing unit waits sync_wait_ms for the answer to its clock message,
# which its busy sync thread cannot take: 3 s in which to end it.
PACKS_LONG = dict(QUICK, sync_wait_ms=3000)
PULL_WAITS = dict(QUICK, file_sync_wait_ms=10000)


def end_while_packing(puller, packer, s, end, before=lambda: None):
    """Runs before(); once the puller has asked for the configuration, ends
    the packer with end() 0.3 s into its packing. The sample it happened
    in."""
    mark, packer_mark = puller.log_size(), packer.log_size()
    assert not os.path.exists(packer.path(ARCHIVE))
    before()
    puller.wait_log(FILE_SYNC_LINE, since=mark, timeout=60)
    time.sleep(0.3)
    k = s.mark("packer ended")
    end()
    # Packing had begun (its clock message went out) and had not ended.
    assert CLOCK_SYNC_LINE in packer.log_text()[packer_mark:]
    assert not os.path.exists(packer.path(ARCHIVE))
    return k


def taken_over(s, k, who, what):
    """From sample k, `who` (0 A, 1 B) drives within 1.5 s and on for 5 s."""
    s.upto(k + 65)
    first = next((j for j, c in zip(range(k, k + 65), s.codes(k, k + 65)) if c[who] == "D"), None)
    assert first is not None and first - k <= 15, "%s: no take-over within 1.5 s: %s" % (what, s.text(k, k + 65))
    every(s, first, 5, lambda c, j: c[who] == "D", what)


def b_to_pull_first(units, a_timing, b_timing):
    """A started; B, not yet started, pulls at its first contact (its board
    tool knows no "sync_file")."""
    a, b = units("a", A_IP), units("b", B_IP)
    a.settings(1, 0, A_IP, B_IP)
    b.settings(1, 1, A_IP, B_IP)
    a.timing(**a_timing)
    b.timing(**b_timing)
    set_sync_file(b, None)
    a.start()
    return a, b


def master_packs_for_the_backups_first_pull(units):
    return b_to_pull_first(units, PACKS_LONG, PULL_WAITS)


def row_f9_master_killed_while_it_packs(units):
    a, b = master_packs_for_the_backups_first_pull(units)
    with pair.PairSampler((a, b)) as s:
        b.start(wait=False)
        k = end_while_packing(b, a, s, a.kill)
        taken_over(s, k, 1, "A killed while it packed for B's pull: B drives")


def row_f9_master_frozen_while_it_packs(units):
    a, b = master_packs_for_the_backups_first_pull(units)
    try:
        with pair.PairSampler((a, b)) as s:
            b.start(wait=False)
            k = end_while_packing(b, a, s, a.freeze)
            taken_over(s, k, 1, "A frozen while it packed for B's pull: B drives")
    finally:
        a.thaw()


def row_f9_backup_in_charge_killed_while_it_packs(units):
    a, b = real_pair(units, PULL_WAITS, PACKS_LONG)
    with pair.PairSampler((a, b)) as s:
        # Thawed, A holds for B's newer configuration and pulls.
        k = end_while_packing(a, b, s, b.kill, before=lambda: freeze(a, b, during=lambda: switch_on(b)))
        taken_over(s, k, 0, "B killed while it packed for A's pull: A drives")


# The archive takes 2.5 s to download: a write made then reaches the puller
# before its install.
SLOW_ARCHIVE_S = 2.5
DOWNLOADS_LONG = dict(QUICK, download_limit_ms=5000)


def write_during_install(a, b, puller, peer):
    """Starts the puller, which pulls the peer's configuration; while it
    downloads, a write on the peer. The puller ends for its install after
    the write and must hold it after its restarts."""
    peer.slow_web(SLOW_ARCHIVE_S)
    mark = puller.log_size()
    with pair.PairSampler((a, b)):
        puller.start(wait=False)
        puller.keep_running()
        puller.wait_log(url_line(peer.addr), since=mark, timeout=60)
        t = time.monotonic()
        assert write(peer, "during-install") == 0
        procs.wait_until(lambda: puller.restarts, 30, "%s ending for its pull" % puller.name)
        assert puller.restarts[0][0] > t and puller.restarts[0][1] == -9
        procs.wait_until(lambda: holds(puller, "during-install"), 40,
                         "the write on %s after its restarts" % puller.name)


def row_f5_a_write_while_the_backup_installs(units):
    a, b = b_to_pull_first(units, QUICK, DOWNLOADS_LONG)
    write_during_install(a, b, b, a)


def row_f5_a_write_while_the_master_installs(units):
    a, b = real_pair(units, DOWNLOADS_LONG, QUICK)
    a.svc.stop()
    wait_roles((b,), "D", 10, "B taking over")
    switch_on(b)  # back, A pulls B's configuration
    write_during_install(a, b, a, b)


def row_f6_the_mark_outlives_a_restart_of_the_master(units):
    # The mark is stored before the write is answered: A cut off at once
    # after the answer still holds it when it starts again, and B, started
    # after that, gets the write by a pull.
    a, b = real_pair(units, QUICK, QUICK)
    b.svc.stop()
    procs.wait_until(lambda: a.hook("state")["n_connect_state"] == 0, 10, "A losing B")
    assert write(a, "while-B-away") == 0
    a.kill()
    pulls = pull_requests(b)
    a.start()
    assert a.hook("state")["behind"] == 1, "the write was answered before its mark was stored"
    a.keep_running()
    with pair.PairSampler((a, b)):
        b.start()
        b.keep_running()
        procs.wait_until(lambda: holds(b, "while-B-away"), 45, "the write reaching B")
    assert pull_requests(b) > pulls


def row_f11_a_write_on_the_backup_in_charge(units):
    a, b = real_pair(units, QUICK, QUICK)
    a.svc.stop()
    wait_roles((b,), "D", 10, "B taking over")
    assert write(b, "made-on-B") == 0
    with pair.PairSampler((a, b)) as s:
        a.start()
        a.keep_running()
        b.keep_running()
        procs.wait_until(lambda: holds(a, "made-on-B"), 60, "made-on-B reaching A")
        settles(s, ("DH",), 5, 40, "one master, A, once A has B's write")
        never_masterless(s)


def row_f10_a_steady_stream_of_writes_costs_a_pull_an_interval(units):
    # Each write that comes while B pulls and restarts marks it again: B
    # pulls once an interval for as long as the writes go on, no more, and
    # holds the last of them once they stop.
    interval, seconds = 4.0, 24.0
    a, b = real_pair(units, QUICK, dict(QUICK, behind_pull_ms=int(interval * 1000)))
    # A write B misses starts it.
    b.svc.stop()
    procs.wait_until(lambda: a.hook("state")["n_connect_state"] == 0, 10, "A losing B")
    assert write(a, "while-B-away") == 0
    pulls = pull_requests(b)
    b.start()
    b.keep_running()
    with pair.PairSampler((a, b)) as s:
        t_end, k = time.monotonic() + seconds, 0
        while time.monotonic() < t_end:
            k += 1
            assert write(a, "stream-%d" % k) == 0
            time.sleep(0.2)
        during = pull_requests(b) - pulls
        assert 1 <= during <= seconds / interval + 1, "%d pulls in %d s" % (during, seconds)
        # Once the writes stop, B's next pull brings all of them, and A's
        # mark clears.
        names = ["while-B-away"] + ["stream-%d" % j for j in range(1, k + 1)]
        procs.wait_until(lambda: all(holds(b, n) for n in names) and a.hook("state")["behind"] == 0 and
                         b.svc.alive(), 40, "every write on B, A's mark cleared")
        settles(s, ("DH",), 3, 30, "one master, A")
        after = pull_requests(b)
        time.sleep(2 * interval)
        assert pull_requests(b) == after, "a pull with no write since"
        assert s.longest(("DD",))[0] == 0, s.text()


def row_f2_master_mode_switch_on_a_holding_master(units):
    a, b = holding_master(units, QUICK, QUICK)
    mark_conf(a, "A")
    b.keep_running()
    with pair.PairSampler((a, b)) as s:
        start = s.mark("switch")
        switch_on(a)
        st = a.hook("state")
        assert (st["n_self_count"], st["n_other_count"]) == (2, 1)
        every(s, start + 30, 15, lambda c, j: c[0] == "D" and c[1] in "HX",
              "A switched to the newer configuration: A drives, B stands by (or restarts for its pull)")
        never_masterless(s)
    procs.wait_until(lambda: conf_mark(b) == "A", 30, "A's configuration on B")
    assert b.restarts and b.restarts[0][1] == -9


def master_in_the_hold_for_the_handback(units):
    """A started on B's configuration ("sync_file" 1) beside B in charge
    with counter 1: A holds for the hand-back, B waits 30 s."""
    a, b = real_pair(units, QUICK, dict(QUICK, handback_ms=30000, handback_busy_ms=30000))
    a.svc.stop()
    wait_roles((b,), "D", 10, "B taking over")
    switch_on(b)
    set_sync_file(a, "1")
    mark = a.log_size()
    a.start()
    a.wait_log(RECOVER_LINE, since=mark, timeout=30)
    procs.wait_until(lambda: roles(a, b) == "HD" and a.hook("state")["n_self_count"] == 1, 10,
                     "A holding for the hand-back, its counter B's")
    return a, b


def row_own_settings_again_on_a_master_holding_for_the_handback(units):
    a, b = master_in_the_hold_for_the_handback(units)
    inode, mark = os.stat(a.path(pair.MODE_FILE)).st_ino, a.log_size()
    with pair.PairSampler((a, b)) as s:
        start = s.mark("post")
        assert a.http.api("POST", "centralctrl/device_mode_set", MODE_A)["code"] == 0

        def kept(c, j):
            st = s.sample(j)[0]
            return c == "HD" and st is not None and (st["n_self_count"], st["n_other_count"]) == (1, 1)
        every(s, start, 5, kept, "A's own settings posted in the hold: nothing changes, counters kept")
    assert os.stat(a.path(pair.MODE_FILE)).st_ino == inode
    assert "info change dispose" not in a.log_text()[mark:]


def row_a_pull_from_the_hold_for_the_handback_goes_to_the_peer(units):
    a, b = master_in_the_hold_for_the_handback(units)
    mark = a.log_size()
    switch_on(b)  # B's counter rises above A's: A pulls
    a.wait_log(url_line(B_IP), since=mark, timeout=20)
    assert url_line(A_IP) not in a.log_text()[mark:]
    procs.wait_until(lambda: not a.svc.alive(), 30, "A ending for its pull")
    assert a.svc.p.returncode == -9


def kept_timelines(unit):
    """The timelines of the configuration the unit kept aside when a pull
    replaced it (device_mode_get "replacedConf", a project file), or None.
    The kept file must be named in an ERROR line of the unit's log."""
    path = mode_get(unit)["replacedConf"]
    if not path:
        return None
    assert "ERROR" in next(line for line in unit.log_text().splitlines() if "kept as " + path in line)
    with tarfile.open(unit.path(path)) as t:
        return t.extractfile("conf/trigger/timeline_list.json").read().decode()


def both_marked_b_newer(a, b, gap):
    """Apart both ways, each of the pair A, B takes a write, B's `gap`
    seconds after A's. Healed, B's is the newer: B keeps its configuration
    and drives, A stands by and takes it (A's write kept aside and told),
    then drives again after B's hand-back wait. The two units' states with
    both writes made."""
    apart = [a.drop_udp([HEARTBEAT_PORT, SYNC_PORT]), b.drop_udp([HEARTBEAT_PORT, SYNC_PORT])]
    procs.wait_until(lambda: roles(a, b) == "DD" and a.hook("state")["n_connect_state"] == 0 and
                     b.hook("state")["n_connect_state"] == 0, 10, "the two apart")
    assert write(a, "on-A") == 0
    time.sleep(gap)
    assert write(b, "on-B") == 0
    sa, sb = a.hook("state"), b.hook("state")
    assert sa["behind"] == sb["behind"] == 1
    # The ages the two compare: B's write the newer, by about the gap.
    assert 0 <= sb["behind_age"] < sa["behind_age"] - 0.8 * gap * 1000, (sa, sb)
    a.keep_running()
    b.keep_running()
    pulls = pull_requests(a), pull_requests(b)
    with pair.PairSampler((a, b)) as s:
        k = s.mark("healed")
        # B hears again first: A's packing request, sent as soon as A hears
        # B, would otherwise be dropped at B and pulled for again after its
        # 30 s wait.
        for d in reversed(apart):
            d.remove()
        # B keeps its configuration and drives; A stands by and takes it.
        procs.wait_until(lambda: a.restarts and holds(a, "on-B"), 60, "A taking B's configuration")
        j = s.at(a.restarts[0][0])
        # (A's end is seen by the keeper up to a sample late: X, not D.)
        every(s, k + 10, (j - k - 10) * s.period, lambda c, j: c in ("HD", "XD"),
              "both marked, B's write the newer: B drives, A stands by until its pull ends it")
        settles(s, ("DH",), 5, 40, "A back in charge after B's hand-back wait")
        never_masterless(s)
    # B's write on both; A's on neither, but in the configuration A kept
    # aside and told of.
    assert holds(b, "on-B") and not holds(a, "on-A") and not holds(b, "on-A")
    assert "on-A" in kept_timelines(a)
    assert kept_timelines(b) is None
    assert (pull_requests(a) - pulls[0], pull_requests(b) - pulls[1]) == (1, 0)
    procs.wait_until(lambda: a.hook("state")["behind"] == b.hook("state")["behind"] == 0, 10, "both marks cleared")
    return sa, sb


KEPT_DIR = "/userdata/conf_replaced"


def row_both_marked_the_newer_write_drives(units):
    a, b = real_pair(units, QUICK, dict(QUICK, handback_ms=4000, handback_busy_ms=4000))
    # A already keeps five copies from earlier pulls: the sixth removes the
    # oldest, and says so.
    os.makedirs(a.path(KEPT_DIR))
    for n in range(1, 6):
        with open(a.path("%s/conf-%d.iot" % (KEPT_DIR, n)), "wb") as f:
            f.write(b"kept earlier")
    sa, sb = both_marked_b_newer(a, b, 1)
    assert sb["behind_at"] > sa["behind_at"], (sa, sb)
    kept = mode_get(a)["replacedConf"]
    assert kept == KEPT_DIR + "/conf-6.iot"
    assert sorted(os.listdir(a.path(KEPT_DIR))) == ["conf-%d.iot" % n for n in range(2, 7)]
    assert error_line(a, "kept copy %s/conf-1.iot removed (the newest 5 are kept): the writes it held are gone"
                      % KEPT_DIR)
    # A's start after its pull named every kept copy still there.
    for n in range(2, 7):
        assert error_line(a, "writes of this unit that the peer missed or may lack were replaced by the "
                             "peer's configuration: kept as %s/conf-%d.iot" % (KEPT_DIR, n)), n
    # The kept copy brought back where it was kept, by a project-file
    # import from its path: A's write is in A's configuration again.
    assert import_path(a, kept) == 0
    assert holds(a, "on-A") and not holds(a, "on-B")


def import_path(unit, path):
    """A project-file import from a path on the unit (type 2): its code."""
    body, ctype = raw_http.multipart([transfer.config({"type": 2, "path": path})])
    r = unit.http.request("POST", "/quelm/v1/project-file/import", body=body, headers={"Content-Type": ctype})
    return json.loads(r.body)["code"]


def row_clocks_an_hour_apart_the_newer_write_drives(units):
    # B's service runs an hour behind (libfaketime): its write made 2 s
    # after A's carries the older wall time, yet it is the newer one, and
    # drives.
    if not pair.FAKETIME_LIBS and not os.environ.get("CI"):
        pytest.skip("libfaketime not installed (scripts/deps.sh installs it)")
    a, b = units("a", A_IP), units("b", B_IP)
    a.settings(1, 0, A_IP, B_IP)
    b.settings(1, 1, A_IP, B_IP)
    a.timing(**QUICK)
    b.timing(**dict(QUICK, handback_ms=4000, handback_busy_ms=4000))
    b.clock_off(-3600)
    a.start()
    b.start()
    reached(a, "A reaching B")
    sa, sb = both_marked_b_newer(a, b, 2)
    assert sb["behind_at"] < sa["behind_at"] - 3500 * 1000, (sa, sb)


def row_a_master_back_with_an_older_mark_takes_the_backups_writes(units):
    # A's mirrored write is lost (A marks B), A is killed, B takes over and
    # takes a write (B marks A), A comes back.
    a, b = real_pair(units, QUICK, QUICK)
    with b.drop_udp([SYNC_PORT]):
        assert write(a, "lost-to-B") == 0
    assert a.hook("state")["behind"] == 1
    a.kill()
    wait_roles((b,), "D", 10, "B taking over")
    assert write(b, "made-on-B") == 0
    with pair.PairSampler((a, b)) as s:
        a.start(wait=False)
        a.keep_running()
        b.keep_running()
        procs.wait_until(lambda: a.restarts and holds(a, "made-on-B"), 60, "made-on-B reaching A")
        settles(s, ("DH",), 5, 40, "one master, A, once A has B's write")
        never_masterless(s)
    assert holds(b, "made-on-B") and not holds(b, "lost-to-B")
    assert "lost-to-B" in kept_timelines(a)


def row_a_unit_back_gets_the_missed_writes_before_the_mark_interval(units):
    # B away, a write on A; B back: its first pull for the mark comes at
    # once, not an interval (60 s) after its start. Then A killed, a write
    # on B, A back: every write on both, nothing kept aside.
    a, b = real_pair(units, QUICK, dict(QUICK, behind_pull_ms=60000))
    b.svc.stop()
    procs.wait_until(lambda: a.hook("state")["n_connect_state"] == 0, 10, "A losing B")
    assert write(a, "while-B-away") == 0
    b.start()
    b.keep_running()
    procs.wait_until(lambda: holds(b, "while-B-away"), 30, "B pulling A's write long before its mark interval")

    procs.wait_until(lambda: b.restarts and b.svc.alive() and b.hook("state")["n_connect_state"] == 1 and
                     a.hook("state")["behind"] == 0, 30, "B back after its pull, A's mark cleared")
    a.kill()
    wait_roles((b,), "D", 10, "B taking over")
    assert write(b, "made-on-B") == 0
    with pair.PairSampler((a, b)) as s:
        a.start(wait=False)
        a.keep_running()
        procs.wait_until(lambda: holds(a, "made-on-B"), 60, "made-on-B reaching A")
        settles(s, ("DH",), 5, 40, "one master, A")
    for u in (a, b):
        assert holds(u, "while-B-away") and holds(u, "made-on-B"), u.name
        assert kept_timelines(u) is None, u.name


def row_a_failing_board_store_costs_one_pull(units):
    # A's board store answers every call and keeps nothing ("sync_file"
    # never reads back). B, in charge, raises its counter; A pulls it once,
    # and neither its restart after the pull nor a later one pulls again.
    a, b = real_pair(units, QUICK, QUICK)
    a.svc.stop()
    wait_roles((b,), "D", 10, "B taking over")
    switch_on(b)
    answers = a.path("usr/process/stand-in/answers")
    os.makedirs(answers, exist_ok=True)
    open(os.path.join(answers, "sysconfig.out"), "w").close()
    pulls = pull_requests(a)
    with pair.PairSampler((a, b)) as s:
        a.start(wait=False)
        a.keep_running()
        procs.wait_until(lambda: len(a.restarts) >= 1, 60, "A ending for its pull")
        settles(s, ("DH",), 5, 40, "A in charge on B's configuration")
        st = a.hook("state")
        assert (st["n_self_count"], st["n_other_count"]) == (1, 1)
        assert "sync_file 1 not stored" in a.log_text()
        a.stop_keeping()
        a.svc.stop()
        a.start()
        a.keep_running()
        settles(s, ("DH", "DD"), 3, 40, "A back")
        settles(s, ("DH",), 5, 40, "A in charge again without a pull")
    assert pull_requests(a) - pulls == 1
    assert len(a.restarts) == 1


def row_after_a_failed_pull_the_unit_answers_mirrored_writes_again(units):
    a, b = b_to_pull_first(units, QUICK, dict(DOWNLOADS_LONG, pull_retry_ms=60000, behind_pull_ms=60000))
    a.slow_web(SLOW_ARCHIVE_S, cut=True)  # the download fails after 2.5 s
    mark = b.log_size()
    b.start(wait=False)
    b.wait_log(url_line(A_IP), since=mark, timeout=60)
    assert write(a, "during-pull") == 0
    b.wait_log(PULL_FAILED_LINE, since=mark, timeout=20)
    assert write(a, "after-pull") == 0
    procs.wait_until(lambda: holds(b, "after-pull"), 10, "B running A's write after its failed pull")
    # The write during the pull neither ran nor was answered: A marked B.
    assert not holds(b, "during-pull"), "B ran a mirrored write while its pull ran"
    assert a.hook("state")["behind"] == 1, "A did not mark B for the write B did not answer"


def row_a_one_way_loss_that_heals_keeps_a_driving(units):
    a, b = real_pair(units, QUICK, dict(QUICK, handback_ms=2000, handback_busy_ms=2000))
    with pair.PairSampler((a, b)) as s:
        s.wait(1)
        k0 = s.mark("loss")
        loss = b.drop_udp([HEARTBEAT_PORT])  # A's heartbeats and answers to B
        wait_roles((b,), "D", 10, "B taking over")
        time.sleep(3)
        k1 = s.mark("healed")
        loss.remove()
        procs.wait_until(lambda: roles(b) == "H", 15, "B handing back")
        k2 = s.mark("handed back")
        s.upto(k2 + 53)
        every(s, 0, k0 * s.period, lambda c, j: c == "DH", "before the loss")
        every(s, k0, (k2 + 3 - k0) * s.period, lambda c, j: c in ("DH", "DD"), "during the loss and the hand-back wait")
        every(s, k2 + 3, 5, lambda c, j: c == "DH", "after the hand-back")
        assert (k2 - k1) * s.period >= 1.5, s.text(k1, k2)
        never_masterless(s)


def same_role_pair(units, role):
    """A and B both configured in `role` (a change of role posted to one of
    them so far), each with its own address in its settings; the hand-back
    wait as long as on the board. B started first, alone."""
    a, b = units("a", A_IP), units("b", B_IP)
    if role == 0:
        a.settings(1, 0, A_IP, B_IP)
        b.settings(1, 0, B_IP, A_IP)
    else:
        a.settings(1, 1, B_IP, A_IP)
        b.settings(1, 1, A_IP, B_IP)
    for u in (a, b):
        u.timing(handback_ms=20000, handback_busy_ms=20000)
    b.start()
    wait_roles((b,), "D", 10, "B driving alone")
    return a, b


def settles_on_a_without_a_wait(a, b, what):
    with pair.PairSampler((a, b)) as s:
        k = s.mark("A starts")
        a.start()
        # The lower address drives within a few cycles of first contact, and
        # no hand-back wait runs (it would keep B driving 20 s).
        start = settles(s, ("DH",), 3, 15, what)
        every(s, start, 8, lambda c, j: c == "DH", what)
        assert s.longest(("DD",), k)[0] <= 5, s.text(k)
        never_masterless(s, k)
    for u in (a, b):
        st = u.hook("state")
        assert st["wait_flag"] == 0 and st["peer_set_mode"] == st["set_mode"], (u.name, st)
        assert "#### wait timeline done" not in u.log_text()


def row_two_configured_masters_settle_on_the_lower_address(units):
    a, b = same_role_pair(units, 0)
    settles_on_a_without_a_wait(a, b, "two configured masters: A (the lower address) drives")
    assert b.hook("state")["hold"] == 1


def row_two_configured_backups_settle_on_the_lower_address_without_a_wait(units):
    a, b = same_role_pair(units, 1)
    settles_on_a_without_a_wait(a, b, "two configured backups: A (the lower address) drives, B stands by at once")


def row_a_change_of_role_new_master_first(units):
    # As the guide says: the settings for the unit that is to be the master
    # first, then those of the other. Both keep the two addresses.
    a, b = real_pair(units, QUICK, QUICK)
    with pair.PairSampler((a, b)) as s:
        s.wait(1)
        k1 = s.mark("B's post")
        assert b.http.api("POST", "centralctrl/device_mode_set",
                          [{"isEnable": 1, "mode": 0, "masterIp": B_IP, "backupIp": A_IP}])["code"] == 0
        # Two configured masters meanwhile: A, the lower address, drives.
        settles(s, ("DH",), 2, 10, "between the posts: A drives")
        assert s.longest(("DD",), k1)[0] <= 12, s.text(k1)
        k2 = s.mark("A's post")
        assert a.http.api("POST", "centralctrl/device_mode_set",
                          [{"isEnable": 1, "mode": 1, "masterIp": B_IP, "backupIp": A_IP}])["code"] == 0
        # The new backup stands by with its new settings, the new master
        # drives; no hand-back wait.
        end = settles(s, ("HD",), 3, 10, "after both posts: B drives, A stands by")
        first = next(j for j in range(k2, end) if all(c == "HD" for c in s.codes(j, end)))
        assert (first - k2) * s.period < 3, s.text(k2)
        never_masterless(s, k1)
        assert s.longest(("DD",), k2)[0] <= 12, s.text(k2)
    ga, gb = mode_get(a), mode_get(b)
    assert (ga["setMode"], gb["setMode"], ga["settingsFit"], gb["settingsFit"]) == (1, 0, 1, 1)
    assert a.hook("state")["wait_flag"] == 0 and b.hook("state")["wait_flag"] == 0


# ---- Writes the pair keeps: in flight at a change of role, uploads, the
# unit that stands by, a pull cut short ----

IR_FILE = "userdata/iot/conf/interface/ir_file.json"


def try_write(unit, name):
    """A timeline written on the unit: its code, or None when the unit did
    not answer it (one that stands by refuses it with 500, one that
    restarts does not answer)."""
    try:
        r = unit.http.request("POST", "/quelm/v1/centralctrl/timeline_create",
                              [{"cost": 10, "timelineName": name, "timePoint": []}])
        return json.loads(r.text)["code"] if r.status == 200 else None
    except Exception:  # cut off, or no answer of the route's form: not answered
        return None


class Writer(threading.Thread):
    """Writes timelines to one unit one after the other until stopped; the
    names it answered 0, in order."""

    def __init__(self, unit, prefix):
        super().__init__(daemon=True)
        self.unit, self.prefix, self.answered = unit, prefix, []
        self._halt = threading.Event()

    def run(self):
        k = 0
        while not self._halt.is_set():
            k += 1
            name = "%s-%d" % (self.prefix, k)
            if try_write(self.unit, name) == 0:
                self.answered.append(name)
            else:
                time.sleep(0.05)

    def stop(self):
        self._halt.set()
        self.join(30)
        return self.answered


def kept_copies(unit):
    """The timelines of every configuration the unit kept aside, as one
    text; each kept file named in an ERROR line of the unit's log."""
    folder = unit.path(KEPT_DIR)
    out = []
    for name in sorted(os.listdir(folder)) if os.path.isdir(folder) else []:
        assert error_line(unit, "kept as %s/%s" % (KEPT_DIR, name)), name
        with tarfile.open(os.path.join(folder, name)) as t:
            out.append(t.extractfile("conf/trigger/timeline_list.json").read().decode())
    return "\n".join(out)


def up_again(unit):
    """The unit has ended at least once on its own and its new run is up."""
    return bool(unit.restarts) and unit.svc.alive() and unit.log_text().count("init done") > unit._runs


def settled(a, b):
    """A drives, B stands by, neither marked nor pulling."""
    sa, sb = a.hook("state"), b.hook("state")
    return (pair.role_code(sa) + pair.role_code(sb) == "DH" and sa["behind"] == sb["behind"] == 0 and
            sa["pulling"] == sb["pulling"] == 0)


def row_writes_in_flight_across_a_raised_counter_and_handbacks(units):
    # Writes one after the other while the unit that takes them stops
    # driving: the master while it stands by for a pull of the backup's
    # raised counter; then the backup in charge through its hand-back wait,
    # three times. Each write answered 0 ends on the unit that drives or in
    # a kept copy.
    a, b = real_pair(units, QUICK, dict(QUICK, handback_ms=3000, handback_busy_ms=3000))
    a.keep_running()
    w = Writer(a, "raised")
    w.start()
    time.sleep(0.5)
    switch_on(b)  # A stands by for its pull of B's configuration
    procs.wait_until(lambda: up_again(a), 60, "A ending for its pull and up again")
    answered = w.stop()
    procs.wait_until(lambda: settled(a, b), 60, "A driving again on B's configuration")
    a.stop_keeping()
    for k in range(3):
        a.svc.stop()
        wait_roles((b,), "D", 10, "B taking over")
        a.start()
        procs.wait_until(lambda: b.hook("state")["wait_flag"] == 1, 20, "B's hand-back wait")
        w = Writer(b, "handback%d" % k)
        w.start()
        procs.wait_until(lambda: roles(b) == "H", 30, "B handing back")
        time.sleep(0.3)
        answered += w.stop()
        procs.wait_until(lambda: settled(a, b), 30, "A driving after the hand-back")
    assert len(answered) > 20, answered
    kept = kept_copies(a) + kept_copies(b)
    lost = [n for n in answered if not holds(a, n) and json.dumps(n) not in kept]
    assert not lost, "answered 0, on neither the driving unit nor a kept copy: %s" % lost


def upload(unit, path, parts, method="POST"):
    """A multipart upload to the unit: the reply JSON."""
    from lib import raw_http
    body, ctype = raw_http.multipart(parts)
    r = unit.http.request(method, path, body, headers={"Content-Type": ctype})
    assert r.status == 200, r
    return r.json()


def timeline_id(unit, name):
    with open(unit.path(TIMELINES)) as f:
        return next(t["timelineId"] for t in json.load(f) if t.get("timelineName") == name)


def listed(unit, name):
    """The running unit lists the timeline (it runs on a configuration that
    holds it)."""
    return json.dumps(name) in unit.http.request("GET", "/quelm/v1/centralctrl/timeline").text


def row_a_project_file_import_on_the_driver_reaches_the_peer(units):
    # A project file exported with a timeline both then delete: imported on
    # A, it brings the timeline back on A and, by B's pull, on B; each runs
    # on it after its restart (the import's reboot on A, the pull's on B).
    a, b = real_pair(units, QUICK, QUICK)
    assert write(a, "exported") == 0
    archive = a.http.request("POST", "/quelm/v1/project-file/export", {"type": 1}).body
    assert archive[:2] == b"\x1f\x8b", archive[:100]
    r = a.http.api("DELETE", "centralctrl/timeline_del", [{"timelineId": timeline_id(a, "exported")}])
    assert r["code"] == 0, r
    procs.wait_until(lambda: not holds(b, "exported"), 10, "the delete mirrored to B")
    b.keep_running()
    pulls = pull_requests(b)
    r = upload(a, "/quelm/v1/project-file/import",
               [("config", None, json.dumps({"type": 1}).encode()), ("file", "conf.iot", archive)])
    assert r["code"] == 0, r
    assert holds(a, "exported")
    assert a.hook("state")["behind"] == 1, "an import the peer cannot get by a mirror marks it"
    procs.wait_until(lambda: up_again(b) and holds(b, "exported"), 60, "B pulling the import")
    procs.wait_until(lambda: a.hook("state")["behind"] == 0, 30, "A's mark cleared by B's install")
    a.svc.stop()
    a.start()
    procs.wait_until(lambda: roles(a, b) == "DH", 30, "A driving after its restart")
    assert listed(a, "exported") and listed(b, "exported")
    assert pull_requests(b) - pulls == 1
    assert kept_copies(a) == kept_copies(b) == ""


def ir_codes(unit):
    try:
        with open(unit.path(IR_FILE)) as f:
            return f.read()
    except OSError:
        return ""


def row_an_infrared_code_file_import_on_the_driver_reaches_the_peer(units):
    from test_ir_file import item
    a, b = real_pair(units, QUICK, QUICK)
    b.keep_running()
    codes = [item("51", "imported-code")]
    r = upload(a, "/quelm/v1/interface/irfile-import",
               [("config", None, json.dumps({"type": 1}).encode()), ("file", "codes.iot", json.dumps(codes).encode())])
    assert r["code"] == 0, r
    assert "imported-code" in ir_codes(a)
    procs.wait_until(lambda: up_again(b) and "imported-code" in ir_codes(b), 60, "B pulling the imported codes")
    procs.wait_until(lambda: settled(a, b), 30, "A driving, A's mark cleared")
    assert "imported-code" in b.http.request("GET", "/quelm/v1/interface/irfile-list").text


def row_an_infrared_code_file_export_marks_nothing(units):
    # Mirrored, the peer reads the export's code as the import's and refuses
    # it: no mark, no pull, however often.
    a, b = real_pair(units, QUICK, QUICK)
    mark, pulls = a.log_size(), pull_requests(b)
    for _ in range(3):
        r = a.http.request("POST", "/quelm/v1/interface/irfile-export", {"type": 1})
        assert r.status == 200
    assert a.log_text()[mark:].count("send start send_tag 0x:00063424") == 3
    time.sleep(3)
    assert a.hook("state")["behind"] == 0
    assert pull_requests(b) == pulls and b.svc.alive()


def row_a_write_on_the_unit_standing_by_is_kept_aside_by_its_next_pull(units):
    # B stands by; an edit there runs unmirrored (an unshared write) and
    # changes nothing of who drives. A's next write B misses makes B pull:
    # B keeps its configuration, edit included, aside first.
    a, b = real_pair(units, QUICK, QUICK)
    assert write(a, "on-both") == 0
    procs.wait_until(lambda: holds(b, "on-both"), 10, "the write mirrored to B")
    tid = timeline_id(b, "on-both")
    r = b.http.api("PUT", "centralctrl/timeline_edit",
                   [{"timelineId": tid, "timelineName": "edited-on-B", "cost": 77, "timePoint": []}])
    assert r["code"] == 0, r
    assert b.hook("state")["unshared"] == 1 and b.hook("state")["behind"] == 0
    with pair.PairSampler((a, b)) as s:
        k = s.mark("edited")
        every(s, k, 3, lambda c, j: c == "DH", "an unshared write changes nothing of who drives")
    b.keep_running()
    with b.drop_udp([SYNC_PORT]):
        assert write(a, "missed-by-B") == 0
    assert a.hook("state")["behind"] == 1
    procs.wait_until(lambda: up_again(b) and holds(b, "missed-by-B"), 60, "B pulling A's write")
    assert holds(b, "on-both") and not holds(b, "edited-on-B")
    kept = kept_timelines(b)
    assert kept is not None and json.dumps("edited-on-B") in kept, kept
    assert error_line(b, "writes of this unit that the peer may lack")
    assert b.hook("state")["unshared"] == 0
    procs.wait_until(lambda: settled(a, b), 30, "one master, A")


def row_a_unit_switched_off_and_on_while_cut_off_keeps_its_writes(units):
    # Apart, both take a write; B is switched off and on again meanwhile,
    # which drops its mark: its write stays as an unshared one, and the pull
    # B makes at the heal keeps it aside, named.
    a, b = real_pair(units, QUICK, QUICK)
    apart = [a.drop_udp([HEARTBEAT_PORT, SYNC_PORT]), b.drop_udp([HEARTBEAT_PORT, SYNC_PORT])]
    procs.wait_until(lambda: roles(a, b) == "DD", 10, "the two apart")
    assert write(a, "on-A") == 0
    assert write(b, "on-B") == 0
    mark = b.log_size()
    assert b.http.api("POST", "centralctrl/device_mode_set", [{"isEnable": 0}])["code"] == 0
    assert b.http.api("POST", "centralctrl/device_mode_set", MODE_B)["code"] == 0
    line = next(l for l in b.log_text()[mark:].splitlines() if "redundancy switched off: " in l)
    assert "ERROR" in line and "stay on it" in line and "aside" in line, line
    st = b.hook("state")
    assert st["behind"] == 0 and st["unshared"] == 1, st
    procs.wait_until(lambda: roles(b) == "D", 10, "B in charge again, apart")
    b.keep_running()
    for d in apart:
        d.remove()
    procs.wait_until(lambda: up_again(b) and holds(b, "on-A"), 60, "B pulling A's write")
    assert "on-B" in kept_timelines(b)
    procs.wait_until(lambda: settled(a, b), 30, "one master, A")


def row_a_mark_that_could_not_be_stored_is_stored_once_it_can_be(units):
    # The mark's file cannot be replaced (a folder stands at its path): the
    # write answers 0 with an ERROR line, the store is tried again each
    # cycle, and once it succeeds a restart keeps the mark.
    a, b = real_pair(units, QUICK, QUICK)
    b.svc.stop()
    procs.wait_until(lambda: a.hook("state")["n_connect_state"] == 0, 10, "A losing B")
    mark_file = a.path("userdata/iot/device_mode_behind.json")
    if os.path.exists(mark_file):
        os.remove(mark_file)
    os.mkdir(mark_file)
    mark = a.log_size()
    assert write(a, "while-B-away") == 0
    a.wait_log("mark for the peer not stored", since=mark)
    assert error_line(a, "mark for the peer not stored")
    os.rmdir(mark_file)
    a.wait_log("mark for the peer stored again", since=mark)
    a.kill()
    a.start()
    assert a.hook("state")["behind"] == 1, "the mark did not outlive the restart"
    a.keep_running()
    b.start()
    b.keep_running()
    procs.wait_until(lambda: holds(b, "while-B-away"), 45, "the write reaching B")


def row_a_second_cut_during_a_pull_holds_no_write_after_the_heal(units):
    # B pulls at its first contact; while A packs, the two are cut apart: B
    # takes over and takes a write (it marks A). After the heal B's next
    # write is mirrored at once: B's pull, whose wait would run 30 s, ended
    # when B lost A, and holds the sync channel no longer.
    a, b = b_to_pull_first(units, PACKS_LONG, dict(QUICK, file_sync_wait_ms=30000))
    a.keep_running()
    mark = b.log_size()
    b.start(wait=False)
    b.wait_log(FILE_SYNC_LINE, since=mark, timeout=60)
    apart = [a.drop_udp([HEARTBEAT_PORT, SYNC_PORT]), b.drop_udp([HEARTBEAT_PORT, SYNC_PORT])]
    procs.wait_until(lambda: b.hook("state")["n_connect_state"] == 0 and roles(b) == "D", 10, "B taking over")
    assert write(b, "during-the-cut") == 0
    for d in apart:
        d.remove()
    procs.wait_until(lambda: b.hook("state")["n_connect_state"] == 1, 10, "B hearing A again")
    t0 = time.monotonic()
    assert try_write(b, "after-the-heal") == 0
    took = time.monotonic() - t0
    assert took < 10, "the first write after the heal took %.1f s (the pull's wait is 30 s)" % took
    b.keep_running()
    procs.wait_until(lambda: holds(a, "during-the-cut") and holds(a, "after-the-heal"), 60, "B's writes on A")


PAIR_ROWS = [
    pytest.param(row_f1_own_settings_again_on_a_holding_master, id="F1-own-settings-on-a-holding-master"),
    pytest.param(row_f7_own_settings_again_on_the_backup_in_charge, id="F7-own-settings-on-the-backup-in-charge"),
    pytest.param(row_f4_the_handbacks_recover_to_a_lost, id="F4-recover-to-A-lost"),
    pytest.param(row_f13_the_first_contact_recover_to_b_lost, id="F13-recover-to-B-lost"),
    pytest.param(row_f9_master_killed_while_it_packs, id="F9-master-killed-packing"),
    pytest.param(row_f9_master_frozen_while_it_packs, id="F9-master-frozen-packing"),
    pytest.param(row_f9_backup_in_charge_killed_while_it_packs, id="F9-backup-killed-packing"),
    pytest.param(row_f5_a_write_while_the_backup_installs, id="F5-write-during-Bs-install"),
    pytest.param(row_f5_a_write_while_the_master_installs, id="F5-write-during-As-install"),
    pytest.param(row_f6_the_mark_outlives_a_restart_of_the_master, id="F6-mark-outlives-As-restart"),
    pytest.param(row_f11_a_write_on_the_backup_in_charge, id="F11-write-on-the-backup-in-charge"),
    pytest.param(row_f10_a_steady_stream_of_writes_costs_a_pull_an_interval, id="F10-steady-writes"),
    pytest.param(row_f2_master_mode_switch_on_a_holding_master, id="F2-switch-on-a-holding-master"),
    pytest.param(row_own_settings_again_on_a_master_holding_for_the_handback, id="own-settings-in-the-handback-hold"),
    pytest.param(row_a_pull_from_the_hold_for_the_handback_goes_to_the_peer, id="pull-from-the-handback-hold"),
    pytest.param(row_both_marked_the_newer_write_drives, id="both-marked-the-newer-drives"),
    pytest.param(row_clocks_an_hour_apart_the_newer_write_drives, id="clocks-an-hour-apart"),
    pytest.param(row_a_master_back_with_an_older_mark_takes_the_backups_writes, id="master-back-with-an-older-mark"),
    pytest.param(row_a_unit_back_gets_the_missed_writes_before_the_mark_interval, id="first-pull-for-a-mark-at-once"),
    pytest.param(row_a_failing_board_store_costs_one_pull, id="failing-board-store-one-pull"),
    pytest.param(row_after_a_failed_pull_the_unit_answers_mirrored_writes_again, id="writes-answered-after-a-failed-pull"),
    pytest.param(row_a_one_way_loss_that_heals_keeps_a_driving, id="one-way-loss-heals"),
    pytest.param(row_two_configured_masters_settle_on_the_lower_address, id="two-masters-lower-address"),
    pytest.param(row_two_configured_backups_settle_on_the_lower_address_without_a_wait,
                 id="two-backups-lower-address"),
    pytest.param(row_a_change_of_role_new_master_first, id="change-of-role"),
    pytest.param(row_writes_in_flight_across_a_raised_counter_and_handbacks, id="writes-in-flight-at-a-change"),
    pytest.param(row_a_project_file_import_on_the_driver_reaches_the_peer, id="project-import-reaches-the-peer"),
    pytest.param(row_an_infrared_code_file_import_on_the_driver_reaches_the_peer, id="ir-import-reaches-the-peer"),
    pytest.param(row_an_infrared_code_file_export_marks_nothing, id="ir-export-marks-nothing"),
    pytest.param(row_a_write_on_the_unit_standing_by_is_kept_aside_by_its_next_pull,
                 id="write-standing-by-kept-aside"),
    pytest.param(row_a_unit_switched_off_and_on_while_cut_off_keeps_its_writes, id="switched-off-and-on-apart"),
    pytest.param(row_a_mark_that_could_not_be_stored_is_stored_once_it_can_be, id="mark-stored-once-it-can-be"),
    pytest.param(row_a_second_cut_during_a_pull_holds_no_write_after_the_heal, id="cut-pull-holds-no-write"),
]


@pytest.mark.parametrize("row", PAIR_ROWS)
def test_one_master_and_no_lost_write_on_a_real_pair(units, row):
    row(units)


# ---- The pair guide on one machine (scripts/run-pair.sh) ----

RUN_PAIR = os.path.join(procs.REPO, "scripts", "run-pair.sh")


def test_the_pair_on_one_machine_as_the_guide_runs_it(units):
    # (units: the same needs as a pair of the harness: root, a namespace.)
    top = tempfile.mkdtemp(prefix="chp", dir="/tmp")
    env = dict(os.environ, CTRLHUB_PAIR_ROOT=top, CTRLHUB_RUN_BUILD=build_dir(), CTRLHUB_RUN_NO_BUILD="1")
    env.setdefault("ASAN_OPTIONS", "detect_leaks=0")
    script = subprocess.Popen(["bash", RUN_PAIR], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                              env=env, stdin=subprocess.DEVNULL, start_new_session=True,
                              preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
    out = []
    threading.Thread(target=lambda: out.extend(iter(script.stdout.readline, "")), daemon=True).start()
    a_ip, b_ip = "192.168.1.10", "192.168.1.11"

    def said(text):
        return any(text in line for line in out)

    def run(*args):
        return subprocess.run(["bash", RUN_PAIR] + list(args), env=env, capture_output=True, text=True, timeout=30)

    def api(ip, path, body=None):
        argv = ["exec", "curl", "-s", "-m", "2", "http://%s:18102/quelm/v1/%s" % (ip, path)]
        r = run(*(argv + (["-d", json.dumps(body)] if body is not None else [])))
        try:
            return json.loads(r.stdout)
        except ValueError:
            return None

    def roles(ip):
        got = api(ip, "centralctrl/device_mode_get")
        return None if got is None else (got["data"][0]["setMode"], got["data"][0]["realMode"])
    try:
        procs.wait_until(lambda: said("Ctrl-C stops."), 240, "the pair up: %s" % out)
        ga, gb = (api(ip, "centralctrl/device_mode_get")["data"][0] for ip in (a_ip, b_ip))
        assert (ga["setMode"], ga["realMode"], gb["setMode"], gb["realMode"]) == (0, 0, 1, 1)
        assert ga["sn"] != gb["sn"] and ga["settingsFit"] == gb["settingsFit"] == 1
        nets = [api(ip, "node/ethernet")["data"] for ip in (a_ip, b_ip)]
        assert a_ip in json.dumps(nets[0]) and b_ip in json.dumps(nets[1]), nets
        # B cut off its peer: both drive, each still reached; joined again,
        # B hands back after its wait.
        r = run("cut", "b")
        assert r.returncode == 0 and "cut off its peer" in r.stdout, r
        procs.wait_until(lambda: roles(b_ip) == (1, 0), 10, "B taking over while cut off")
        procs.wait_until(lambda: api(a_ip, "centralctrl/device_mode_get")["data"][0]["n_connect_state"] == 0, 10,
                         "A losing B")
        assert roles(a_ip) == (0, 0)
        r = run("join", "b")
        assert r.returncode == 0 and "joined its peer again" in r.stdout, r
        procs.wait_until(lambda: all(api(ip, "centralctrl/device_mode_get")["data"][0]["n_connect_state"] == 1
                                     for ip in (a_ip, b_ip)), 10, "the two joined")
        procs.wait_until(lambda: roles(b_ip) == (1, 1), 60, "B handing back after the join")
        assert roles(a_ip) == (0, 0)
        # The master stopped: the backup drives and takes a write.
        assert run("stop", "a").returncode == 0
        procs.wait_until(lambda: roles(b_ip) == (1, 0), 10, "B taking over")
        assert api(b_ip, "centralctrl/timeline_create",
                   [{"cost": 10, "timelineName": "made-on-B", "timePoint": []}])["code"] == 0
        assert api(b_ip, "centralctrl/master_mode_switch", {})["code"] == 0  # A pulls at once
        # A back: it pulls B's configuration, ends, is started again, holds
        # for the hand-back and drives once B stands by again.
        assert run("start", "a").returncode == 0
        procs.wait_until(lambda: said("unit a: ctrlhub ended (status 137); starting it again"), 90,
                         "A ending for its pull: %s" % out)
        procs.wait_until(lambda: roles(a_ip) == (0, 0) and roles(b_ip) == (1, 1), 90, "A driving again")
        with open(os.path.join(top, "a", TIMELINES)) as f:
            assert "made-on-B" in f.read()
    finally:
        if script.poll() is None:
            os.killpg(script.pid, signal.SIGINT)
        rc = script.wait(60)
        # What the run kept beside the board roots is gone with it.
        left = [os.path.join(d, n) for d, _, names in os.walk(top) for n in names
                if n in ("lab.pid", "ctrlhub.pid", "ns.pid", "stopped", "lab.end", "cut")]
        time.sleep(1)  # a board tool the service started may still write its record
        shutil.rmtree(top, ignore_errors=True)
    assert rc == 0 and said("stopped: both units"), out
    assert left == [], left
