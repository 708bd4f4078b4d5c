"""Device management against the simulated device-control process: the
network port and its link, the sub-cards, the firmware upgrade with its
progress (also across a restart) and the monitoring values."""
import json
import os
import shutil
import time

import pytest

import conftest
from lib import procs, raw_http
from lib.http_client import Http
from lib.ws_client import ReportSocket

LOG = "userdata/log/ctrlhub.log"
DEVICE_JSON = "userdata/iot/conf/device/device.json"
REPORT_DEVICE_CARD_ATTRIB = 0x3A001
REPORT_DEVICE_NET = 0x3A003
REPORT_DEVICE_UPGRADE = 0x3A004
REPORT_DEVICE_NET_LINK = 0x3A005
SET_NET = 0x30009
SET_UPGD = 0x3000B
GET_NET = 0x30008
CARD_ATTRIB = 0x30005


class Started:
    def __init__(self, proc, root):
        self.proc = proc
        self.root = root
        self.http = Http()

    def path(self, abs_path):
        return os.path.join(self.root, abs_path.lstrip("/"))

    def wait_http(self):
        procs.wait_until(lambda: procs.http_answers(18102), 60, "HTTP", self.proc, step=0.2)


@pytest.fixture
def service_factory(request, run_dir, board_root, sim):
    """start(wait=True) runs ctrlhub on the board root after the test has set
    the simulator's replies; every process started is stopped at the end."""
    binary = os.path.join(conftest.build_dir(), "ctrlhub")
    if not os.access(binary, os.X_OK):
        pytest.skip("service not built: %s" % binary)
    started = []

    def _start(wait=True):
        env = dict(os.environ)
        env["CTRLHUB_BOARD_ROOT"] = board_root
        env.setdefault("ASAN_OPTIONS", "detect_leaks=0")
        log = request.node.e2e_logs.add(os.path.join(run_dir, "ctrlhub-%d.log" % len(started)))
        h = Started(procs.Proc("ctrlhub", [binary], log, env=env), board_root)
        started.append(h)
        if wait:
            h.wait_http()
        return h

    with conftest.service_turn(request):
        try:
            yield _start
        finally:
            for h in started:
                h.proc.stop()


def wait_init_done(root):
    deadline = time.monotonic() + 60
    while "init done" not in log_text(root):
        assert time.monotonic() < deadline, "start-up did not end"
        time.sleep(0.2)


@pytest.fixture
def unit(service):
    """The service once its start-up has ended."""
    wait_init_done(service.root)
    return service


@pytest.fixture
def ws(unit):
    """A report client connected after start-up."""
    s = ReportSocket()
    yield s
    s.close()


def need_schema(sim):
    if not sim.client.status()["proto"]:
        pytest.skip("generated message classes not built")


def body(report):
    return json.loads(report["data"].decode())


def log_text(root):
    try:
        with open(os.path.join(root, LOG), "rb") as f:
            return f.read().decode("utf-8", "replace")
    except OSError:
        return ""


def net_fields(ip, mask="255.255.255.0", gw="10.0.0.1", dhcp=False):
    return {"arr": [{"interface": {"slot": 100},
                     "netinfo": {"dhcp": dhcp, "ipaddr": ip, "netmask": mask, "gateway": gw,
                                 "mac": "00:1e:2a:72:1e:01"}}]}


def ethernet(http):
    return http.api("GET", "node/ethernet")


# ---- network port ----

def test_ethernet_query_lists_the_one_port(sim, unit):
    need_schema(sim)
    r = ethernet(unit.http)
    assert (r["code"], r["message"]) == (0, "ok")
    assert r["data"]["nodeId"] == 0 and r["data"]["ethernet"]["mode"] == 1
    (port,) = r["data"]["ethernet"]["infos"]
    assert port == {"index": 0, "mac": "00:1e:2a:72:1e:01", "dhcp": 0, "netmask": "255.255.255.0",
                    "ip": "192.168.0.10", "gateway": "192.168.0.1", "interfaceType": 25,
                    "autoDNS": 0}


def test_put_ethernet_pushes_request_then_sdk_then_report_updates(sim, unit, ws):
    need_schema(sim)
    # Our own report only, so the demo's follow-up report stays out.
    sim.client.set_reply(SET_NET)
    since = sim.client.last_seq()
    req = {"ethernet": {"infos": [{"index": 0, "dhcp": 1, "ip": "10.1.2.3",
                                   "netmask": "255.0.0.0", "gateway": "10.0.0.1"}]}}
    text = json.dumps(req)
    r = unit.http.put("/quelm/v1/node/ethernet", text)
    assert r.json() == {"code": 0, "message": ""}
    pushed = ws.wait_report(0x50231)
    assert pushed["data"].decode() == text
    # Nothing went to the SDK before the push; the request follows.
    e = sim.client.wait_for(code=SET_NET, since=since, decode=True)[0]
    net = e["msg"]["arr"][0]
    assert net["interface"]["slot"] == 100 and net["mode"] == "ALONE"
    assert net["netinfo"] == {"dhcp": True, "ipaddr": "10.1.2.3", "netmask": "255.0.0.0",
                              "gateway": "10.0.0.1"}
    # The copy changes only with the SDK's report.
    assert ethernet(unit.http)["data"]["ethernet"]["infos"][0]["ip"] == "192.168.0.10"
    sim.client.push_report(REPORT_DEVICE_NET, message="GetDeviceNetInfo",
                           fields=net_fields("10.1.2.3", "255.0.0.0", dhcp=True))
    r = body(ws.wait_report(0x50231))
    (port,) = r["ethernet"]["infos"]
    assert (port["ip"], port["netmask"], port["dhcp"]) == ("10.1.2.3", "255.0.0.0", 1)
    assert ethernet(unit.http)["data"]["ethernet"]["infos"][0]["ip"] == "10.1.2.3"


def test_refused_set_leaves_the_port(sim, unit):
    need_schema(sim)
    sim.client.set_reply(SET_NET, err=-7)
    req = {"ethernet": {"infos": [{"index": 0, "dhcp": 0, "ip": "172.16.0.9",
                                   "netmask": "255.255.0.0", "gateway": "172.16.0.1"}]}}
    since = sim.client.last_seq()
    assert unit.http.api("PUT", "node/ethernet", req)["code"] == 0
    sim.client.wait_for(code=SET_NET, since=since)
    time.sleep(0.5)
    assert ethernet(unit.http)["data"]["ethernet"]["infos"][0]["ip"] == "192.168.0.10"


@pytest.mark.parametrize("req", [
    {"ethernet": {"infos": [{"index": 0, "ip": "1.2.3.4"}, {"index": 0, "ip": "1.2.3.5"}]}},
    {"ethernet": {"infos": [{"index": 1, "ip": "1.2.3.4"}]}},
    {"ethernet": {"infos": []}},
    {"ethernet": {}},
    {"infos": [{"index": 0}]},
    "not json",
])
def test_bad_put_is_refused_without_request(sim, unit, req):
    need_schema(sim)
    since = sim.client.last_seq()
    r = unit.http.put("/quelm/v1/node/ethernet", req if isinstance(req, str) else json.dumps(req))
    assert r.json() == {"code": -3, "message": ""}
    time.sleep(1.5)
    assert sim.client.log(code=SET_NET, since=since) == []


def test_net_report_without_entry_changes_nothing(sim, unit, ws):
    need_schema(sim)
    sim.client.push_report(REPORT_DEVICE_NET, message="GetDeviceNetInfo", fields={"arr": []})
    sim.client.push_report(REPORT_DEVICE_NET, message="GetDeviceNetInfo",
                           fields=net_fields("10.7.7.7"))
    r = body(ws.wait_report(0x50231))
    assert r["ethernet"]["infos"][0]["ip"] == "10.7.7.7"
    assert unit.proc.alive()


def test_start_up_with_empty_net_reply(sim, service_factory):
    need_schema(sim)
    sim.client.set_reply(GET_NET, message="GetDeviceNetInfo", fields={"arr": []})
    svc = service_factory()
    wait_init_done(svc.root)  # the start-up network query logs the empty reply
    r = ethernet(svc.http)
    assert r["data"]["ethernet"]["infos"] == []
    link = svc.http.api("GET", "node/networkport-link", query={"nodeId": 0})
    assert link == {"data": [], "code": 0, "message": "ok"}
    assert "UNKNOW ETH" in log_text(svc.root)


def test_link_query_and_report(sim, unit, ws):
    need_schema(sim)
    r = unit.http.api("GET", "node/networkport-link", query={"nodeId": 0})
    assert r == {"data": [{"networkportId": 25600, "linkState": 1,
                           "networkportIdObj": {"nodeId": 0, "slotId": 100, "connectorId": 0}}],
                 "code": 0, "message": "ok"}
    assert unit.http.api("GET", "node/networkport-link", query={"nodeId": 1}) == \
        {"code": -17, "message": "ok"}
    assert unit.http.api("GET", "node/networkport-link") == {"code": -5, "message": "ok"}
    # Another connector changes nothing; connector 0 does, and is pushed.
    sim.client.push_report(REPORT_DEVICE_NET_LINK, message="ApiDeviceLinkInfoPb",
                           fields={"arr": {"interface": {"slot": 100, "connector": 1}}})
    sim.client.push_report(REPORT_DEVICE_NET_LINK, message="ApiDeviceLinkInfoPb",
                           fields={"arr": {"interface": {"slot": 100}, "state": False}})
    pushed = body(ws.wait_report(0x50232))
    assert pushed[0]["linkState"] == 0
    r = unit.http.api("GET", "node/networkport-link", query={"nodeId": 0})
    assert r["data"][0]["linkState"] == 0


# ---- cards ----

def subcards(http):
    return http.api("GET", "node/subcards")


def test_start_up_lists_the_demo_subcard(sim, unit):
    need_schema(sim)
    r = subcards(unit.http)
    assert r["code"] == 0 and r["data"]["nodeId"] == 0
    cards = r["data"]["subcards"]
    assert [c["slotId"] for c in cards] == [0, 1, 2, 3, 4, 5, 6, 100]
    assert cards[1] == {"slotId": 1, "modeId": 29202, "boardId": 2, "online": 1}
    assert cards[7] == {"slotId": 100, "modeId": 29214, "boardId": 0, "online": 1}
    assert all(c == {"slotId": c["slotId"], "modeId": 0, "boardId": 0, "online": 0}
               for c in cards[:7] if c["slotId"] != 1)
    v = unit.http.api("GET", "node/firmware/version")["data"]["nodeVersion"]
    assert v["version"] == "V3.2.0" and len(v["parts"]) == 7
    assert v["parts"][1] == {"slotId": 1, "modelId": 29202, "boardId": 2, "version": "V1.2.0",
                             "brief": "", "section": []}
    d = unit.http.api("GET", "node/detail")
    assert d["data"]["subcards"] == [cards[1]]
    assert d["data"]["sn"] == "KPX29214SIM0001" and d["data"]["version"] == "V3.2.0"
    n = unit.http.api("GET", "node/list")
    assert n["data"]["list"][0]["ip"] == "192.168.0.10" and n["total"] == 1


def test_card_reports_bring_cards_in_and_out_in_order(sim, unit, ws):
    need_schema(sim)
    cards = {"arr": [
        {"slot": 3, "modelid": 29203, "boardid": 7, "version": "V2", "status": "OFFLINE"},
        {"slot": 4, "modelid": 0, "status": "ONLINE"},
        {"slot": 1, "modelid": 29202, "status": "ONLINE_ERROR"},
        {"slot": 1, "modelid": 29202, "status": "OFFLINE"},
        {"slot": 2, "modelid": 29202, "boardid": 5, "version": "V1", "status": "ONLINE"},
        {"slot": 2, "modelid": 29205, "boardid": 6, "version": "V9", "status": "ONLINE_ERROR"},
    ]}
    sim.client.push_report(REPORT_DEVICE_CARD_ATTRIB, message="ApiCardGetAttribPb", fields=cards)
    pushed = body(ws.wait_report(0x5010a))
    by_slot = {c["slotId"]: c for c in pushed["subcards"]}
    # Added although reported offline; the empty slot is ignored; slot 1
    # kept through ONLINE_ERROR and removed by OFFLINE; a listed card keeps
    # its record, status included, through a later ONLINE_ERROR report.
    assert by_slot[3] == {"slotId": 3, "modeId": 29203, "boardId": 7, "online": 0}
    assert by_slot[4]["modeId"] == 0
    assert by_slot[1]["modeId"] == 0
    assert by_slot[2] == {"slotId": 2, "modeId": 29202, "boardId": 5, "online": 1}
    assert subcards(unit.http)["data"] == pushed
    text = log_text(unit.root)
    on = text.find("card online slot 3 model 29203")
    off = text.find("card offline slot 1 model 29202")
    assert 0 <= on < off
    assert "slot_id 4 online err..." in text


def test_card_report_during_start_up_load_keeps_one_record_per_slot(sim, service_factory):
    need_schema(sim)
    # Hold the start-up read of slot 1 while the same card is reported: the
    # report waits for the read and then finds the card listed.
    sim.client.set_reply(CARD_ATTRIB, demo=True, once=True)                 # main board
    sim.client.set_reply(CARD_ATTRIB, demo=True, delay_ms=2500, once=True)  # slot 1
    svc = service_factory(wait=False)
    sim.client.wait_for(code=CARD_ATTRIB, count=2, timeout_ms=30000)
    sim.client.push_report(REPORT_DEVICE_CARD_ATTRIB, message="ApiCardGetAttribPb",
                           fields={"arr": [{"slot": 1, "modelid": 29202, "boardid": 2,
                                            "status": "ONLINE"}]})
    svc.wait_http()
    wait_init_done(svc.root)
    d = svc.http.api("GET", "node/detail")["data"]["subcards"]
    assert [x["slotId"] for x in d] == [1]


# ---- upgrade ----

def upload(http, parts):
    """POST of the parts as "multipart/form-data"; the reply JSON."""
    body, ctype = raw_http.multipart([(name, name, data) for name, data in parts])
    status, _, _, got = raw_http.request("POST", "/quelm/v1/node/upgrade/upload", body,
                                         {"Content-Type": ctype})
    assert status == 200
    return json.loads(got)


def upload_staged(svc, parts):
    """Uploads and skips the test when the web server does not stage the
    parts yet."""
    staged = svc.path("/userdata/iot/file/config")
    if os.path.exists(staged):
        os.unlink(staged)
    r = upload(svc.http, parts)
    if not os.path.exists(staged):
        pytest.skip("the web server does not stage uploaded parts")
    return r


def progress(http):
    return http.api("GET", "node/upgrade/progress")


def test_upload_runs_the_scripted_upgrade_to_the_end(sim, unit, ws):
    need_schema(sim)
    conf = json.dumps([{"type": 1, "url": ""}]).encode()
    since = sim.client.last_seq()
    r = upload_staged(unit, [("config", conf), ("file", b"PKG" * 100)])
    assert r == {"code": 0, "message": ""}
    e = sim.client.wait_for(code=SET_UPGD, since=since, decode=True)[0]
    assert e["msg"] == {"upgd_file_path": "/userdata/iot/file/file",
                        "upgd_conf_path": "/userdata/iot/file/config"}
    seen = []
    while not seen or seen[-1]["list"][0]["rate"] != 100:
        seen.append(body(ws.wait_report(0x50303, timeout=20)))
    rates = [s["list"][0]["rate"] for s in seen]
    # Unpacking half way, then unpacked with no card reported yet (10 %).
    assert rates[:2] == [50, 10]
    # A sub-card upgrade ends with ten reports of 99 % and then one of 100 %.
    assert rates[-11:] == [99] * 10 + [100]
    assert seen[-1]["list"][0]["result"] == 2
    assert seen[-1]["list"][0]["parts"] == [{"slotId": 1, "result": 2, "rate": 100}]
    p = progress(unit.http)["data"]["list"][0]
    assert (p["result"], p["rate"]) == (2, 100)


def test_a_package_that_cannot_be_copied_starts_no_upgrade(sim, unit):
    need_schema(sim)
    with open(unit.path("/userdata/iot/tmpfile/pkg.bin"), "wb") as f:
        f.write(b"PKG" * 10)
    # Nothing can take the package's place.
    os.makedirs(unit.path("/userdata/iot/file/file"))
    since = sim.client.last_seq()
    conf = json.dumps([{"type": 0, "url": "/userdata/iot/tmpfile/pkg.bin"}]).encode()
    assert upload(unit.http, [("config", conf)]) == {"code": -3, "message": ""}
    assert sim.client.log(code=SET_UPGD, since=since) == []


@pytest.mark.parametrize("parts", [
    [("file", b"PKG")],                                        # no description in this request
    [("config", json.dumps([{"type": 1}]).encode())],         # type 1 without its package
])
def test_upload_reads_only_parts_of_its_own_request(sim, unit, parts):
    need_schema(sim)
    # An earlier upload left both files behind.
    d = unit.path("/userdata/iot/file")
    with open(os.path.join(d, "config"), "w") as f:
        json.dump([{"type": 1, "url": ""}], f)
    with open(os.path.join(d, "file"), "wb") as f:
        f.write(b"OLD")
    since = sim.client.last_seq()
    assert upload(unit.http, parts)["code"] == -3
    time.sleep(0.5)
    assert sim.client.log(code=SET_UPGD, since=since) == []


def test_upload_of_a_file_on_the_unit(sim, unit):
    need_schema(sim)
    src = unit.path("/userdata/iot/tmpfile/pkg 'x\";$(id).bin")
    os.makedirs(os.path.dirname(src), exist_ok=True)
    with open(src, "wb") as f:
        f.write(b"LOCALPKG")
    sim.client.set_reply(SET_UPGD)
    conf = json.dumps([{"type": 0, "url": "/userdata/iot/tmpfile/pkg 'x\";$(id).bin"}]).encode()
    assert upload_staged(unit, [("config", conf)]) == {"code": 0, "message": ""}
    with open(unit.path("/userdata/iot/file/file"), "rb") as f:
        assert f.read() == b"LOCALPKG"
    missing = json.dumps([{"type": 0, "url": "/userdata/iot/tmpfile/none"}]).encode()
    assert upload(unit.http, [("config", missing)])["code"] == -18


def test_progress_report_before_the_reply_is_kept(sim, unit):
    need_schema(sim)
    sim.client.set_reply(SET_UPGD, delay_ms=3000)  # the report goes meanwhile
    conf = json.dumps([{"type": 1}]).encode()
    import threading
    out = {}
    t = threading.Thread(target=lambda: out.update(
        r=upload(unit.http, [("config", conf), ("file", b"P")])))
    staged = unit.path("/userdata/iot/file/config")
    if os.path.exists(staged):
        os.unlink(staged)
    t.start()
    try:
        sim.client.wait_for(code=SET_UPGD, timeout_ms=20000)
    except Exception:
        t.join(10)
        if not os.path.exists(staged):
            pytest.skip("the web server does not stage uploaded parts")
        raise
    sim.client.push_report(REPORT_DEVICE_UPGRADE, message="ApiUpgradeGetRatePb", fields={
        "unpackrate": {"status": "UPGRADE_STATUS_DONE", "rate": 100},
        "arr": [{"interface": {"slot": 2}, "arr": [
            {"status": "UPGRADE_STATUS_ING", "id": 1, "rate": 40}]}]})
    t.join(10)
    if not os.path.exists(unit.path("/userdata/iot/file/config")):
        pytest.skip("the web server does not stage uploaded parts")
    assert out["r"]["code"] == 0
    p = progress(unit.http)["data"]["list"][0]
    assert (p["result"], p["rate"]) == (1, 70)
    assert p["parts"] == [{"slotId": 2, "result": 1, "rate": 40}]


def store_pending_upgrade(board_root, stored):
    """A "device.json" left by an upgrade that goes on across the restart."""
    path = os.path.join(board_root, DEVICE_JSON)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        json.dump({"model": "M", "name": "N", "timezone": 8, "upgd_flag": 1, "ntp_enable": 0,
                   "ntp_addr": "", "modelid": 29214, "reboot_rate": stored}, f)
    return path


def test_restart_with_pending_upgrade_finishes_after_the_sdk_report(sim, board_root, service_factory):
    need_schema(sim)
    stored = {"data": {"list": [{"nodeId": 0, "result": 1, "rate": 66,
                                 "parts": [{"slotId": 100, "result": 2, "rate": 100},
                                           {"slotId": 1, "result": 1, "rate": 33}]}]},
              "code": 0, "message": ""}
    path = store_pending_upgrade(board_root, stored)
    svc = service_factory()
    # Start-up waits for the upgrade; the query answers from the stored record
    # once start-up has read it (HTTP answers before that).
    deadline = time.monotonic() + 30
    got = progress(svc.http)
    while got != stored and time.monotonic() < deadline:
        time.sleep(0.1)
        got = progress(svc.http)
    assert got == stored
    ws = ReportSocket()
    try:
        sim.client.push_report(REPORT_DEVICE_UPGRADE, message="ApiUpgradeGetRatePb", fields={
            "unpackrate": {"status": "UPGRADE_STATUS_DONE", "rate": 100},
            "arr": [{"interface": {"slot": 1}, "arr": [
                {"status": "UPGRADE_STATUS_DONE", "id": 1, "rate": 100},
                {"status": "UPGRADE_STATUS_DONE", "id": 2, "rate": 100}]}]})
        seen = []
        while not seen or seen[-1]["list"][0]["rate"] != 100:
            seen.append(body(ws.wait_report(0x50303, timeout=20)))
        assert [s["list"][0]["rate"] for s in seen] == [99] * 10 + [100]
        assert [s["list"][0]["result"] for s in seen] == [1] * 10 + [2]
        # No second announcement once start-up has passed its check.
        wait_init_done(svc.root)
        with pytest.raises(AssertionError):
            ws.wait_report(0x50303, timeout=1)
    finally:
        ws.close()
    with open(path) as f:
        saved = json.load(f)
    assert saved["upgd_flag"] == 0 and "reboot_rate" not in saved


def test_restart_with_an_upgrade_that_never_ends_gives_up(sim, board_root, service_factory, monkeypatch):
    # Three one-second steps stand for the 400 of the board.
    monkeypatch.setenv("CTRLHUB_TEST_HOOKS", "1")
    monkeypatch.setenv("CTRLHUB_TEST_UPGRADE_WAIT_STEPS", "3")
    stored = {"data": {"list": [{"nodeId": 0, "result": 1, "rate": 66,
                                 "parts": [{"slotId": 1, "result": 1, "rate": 33}]}]},
              "code": 0, "message": ""}
    path = store_pending_upgrade(board_root, stored)
    svc = service_factory()
    # No upgrade report ever comes: the wait gives up, clears the state and
    # stores it, then start-up goes on.
    procs.wait_until(lambda: " wait_reboot_upgrade: timeout\n" in log_text(svc.root), 30,
                     "the upgrade wait giving up", svc.proc)
    with open(path) as f:
        saved = json.load(f)
    assert saved["upgd_flag"] == 0 and "reboot_rate" not in saved
    assert (saved["name"], saved["timezone"]) == ("N", 8)
    wait_init_done(svc.root)
    assert progress(svc.http)["data"]["list"][0]["rate"] == 0


# ---- monitoring ----

def test_monitor_routes_and_pushes(sim, unit, ws):
    need_schema(sim)
    info = body(ws.wait_report(0x50412, timeout=15))
    status = body(ws.wait_report(0x50107, timeout=15))
    # Wait for a pass with the simulator's values.
    deadline = time.monotonic() + 15
    while status["monitorStatus"]["fans"][0]["speed"] != 2400 and time.monotonic() < deadline:
        status = body(ws.wait_report(0x50107, timeout=15))
    assert status == {"monitorStatus": {
        "powers": [{"index": 0, "iSignal": 1, "status": 0, "voltage": 0}],
        "fans": [{"index": 0, "speed": 2400}],
        "temperatures": [{"index": 0, "value": 45}]}, "nodeId": 0}
    info = unit.http.api("GET", "node/monitor-info")
    (node,) = info["data"]
    rows = {m["infoType"]: [(p["paraType"], p["para"]) for p in m["info"]]
            for m in node["monitorInfo"]}
    assert [m["infoType"] for m in node["monitorInfo"]] == [0, 1, 2, 3]
    assert rows[0] == [(0, 12)]                       # the stand-in prints "cpu 12"
    ddr_used = rows[1][1][1]
    assert rows[1][2] == (2, 3899) and rows[1][0] == (0, ddr_used * 100 // 3899)
    assert rows[2][1:] == [(1, 54), (2, 100)]
    st = unit.http.api("GET", "node/monitor-status")
    assert st["data"] == status and st["code"] == 0
    si = unit.http.api("GET", "node/state-info")
    (slot,) = si["data"]["stateInfo"]["slot"]
    assert slot["slotId"] == 100
    assert [(s["type"], s["value"]) for s in slot["status"]] == [(0, 0), (4, 1), (2, 2400), (1, 45)]


def test_failing_reads_keep_the_last_values(sim, unit, ws):
    need_schema(sim)
    deadline = time.monotonic() + 15
    while unit.http.api("GET", "node/monitor-info")["data"][0]["monitorInfo"][0]["info"][0]["para"] != 12:
        assert time.monotonic() < deadline
        time.sleep(0.3)
    # The fan is measured on a pass of its own: wait for its first reading.
    deadline = time.monotonic() + 15
    while body(ws.wait_report(0x50107, timeout=15))["monitorStatus"]["fans"][0]["speed"] != 2400:
        assert time.monotonic() < deadline
    # The processor tool disappears, and the SDK answers the fan request with
    # two fan cards: both keep their last values.
    os.unlink(unit.path("/usr/process/stand-in/bin/cpuinfo.sh"))
    fan = {"arr": [{"fan_speed": 1}, {"fan_speed": 2}]}
    sim.client.set_reply(0x30016, message="ApiDeviceGetFancardInfoPb", fields=fan)
    sim.client.set_reply(0x30018, message="ApiCardGetTemperaturePb", fields={"arr": [{"temperature": 51}]})
    deadline = time.monotonic() + 15
    while True:
        s = body(ws.wait_report(0x50107, timeout=15))
        if s["monitorStatus"]["temperatures"][0]["value"] == 51:
            break
        assert time.monotonic() < deadline
    s = body(ws.wait_report(0x50107, timeout=15))
    assert s["monitorStatus"]["fans"][0]["speed"] == 2400
    info = unit.http.api("GET", "node/monitor-info")
    assert info["data"][0]["monitorInfo"][0]["info"][0]["para"] == 12
