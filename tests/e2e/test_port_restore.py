"""Factory restore of the ports, driven through the ports' test hook (the
restore route comes with the device settings): which files the flags keep,
what the rebuild loads and pushes, and the output hold afterwards."""
import json
import os

import pytest

from test_interface_start import board_file, need_schema, pushes, wait_init_done, write_json
from test_matrix import MATRIX_INFO, route
from test_port_reports import PortHook

F = 0xFFFFFFFF
CONF = "/userdata/iot/conf/interface/"
DEFAULTS = "/usr/process/etc/pexol7100/default/"
OWN_FILE = CONF + "interface_100_29214.json"
CARD_FILE = CONF + "interface_1_29202.json"
OFFLINE_FILE = CONF + "interface_2_29203.json"      # a card that went offline
OFFLINE_SIGNAL_FILE = CONF + "interface_3_29202.json"  # an offline 0x7212 card
PLAN = [{"planId": 7, "state": 0, "planName": "kept", "planIdInfo": []}]
RELAY_SET = 0x30507


@pytest.fixture(autouse=True)
def hooks(monkeypatch):
    monkeypatch.setenv("CTRLHUB_TEST_HOOKS", "1")


def read(root, path):
    with open(board_file(root, path)) as f:
        return json.load(f)


def exists(root, path):
    return os.path.exists(board_file(root, path))


def code(http, keynum):
    return {"irFileIdInfo": {"auxInfo": {"devType": "tv", "devManufacturer": "m", "devModel": "x",
                                         "keyNum": keynum, "keyName": "k" + keynum}, "data": "AAE="}}


def start(request, board_root, sim):
    need_schema(sim)
    write_json(board_root, CONF + "matrix_plan_file.json", PLAN)
    for path in (OFFLINE_FILE, OFFLINE_FILE + ".bak", OFFLINE_SIGNAL_FILE):
        write_json(board_root, path, {"com_info": []})
    svc = request.getfixturevalue("service")
    wait_init_done(board_root)
    http = svc.http
    assert http.api("POST", "interface/irfile-create", [code(http, "4")])["code"] == 0
    assert http.api("POST", "interface/matrix-create", [route(0x100, 0x104)])["code"] == 0
    # Saved settings on both boards (each write leaves a ".bak").
    for com_id in (0x6401, 0x101):
        r = http.api("PUT", "interface/com-config", [{"comId": com_id, "name": "Saved", "config": {"rate": 4800}}])
        assert r["code"] == 0, r
    return svc


def com_name(http, com_id):
    return next(e["name"] for e in http.api("GET", "interface/com-list")["data"]["list"] if e["comId"] == com_id)


@pytest.mark.parametrize("plan, level, edid", [(F, F, 1), (F, 1, F), (1, F, F), (F, F, F)])
def test_restore_keeps_what_the_flags_say(sim, board_root, request, plan, level, edid):
    svc = start(request, board_root, sim)
    http = svc.http
    ir_before = read(board_root, CONF + "ir_file.json")
    routes_before = read(board_root, CONF + "matrix_file.json")
    card_before = read(board_root, CARD_FILE)
    card_bak_before = read(board_root, CARD_FILE + ".bak")
    since = sim.client.last_seq()

    hook = PortHook(board_root)
    assert hook("restore", plan=plan, level=level, edid=edid)["result"] == 0
    hook.close()

    # Boards: the own board always back at its factory default.
    assert read(board_root, OWN_FILE) == read(board_root, DEFAULTS + "29214.json")
    assert not exists(board_root, OWN_FILE + ".bak")
    assert com_name(http, 0x6401) != "Saved"
    # Boards not in the registry (cards offline at the time) keep their
    # files for their return, whatever the flags say.
    for path in (OFFLINE_FILE, OFFLINE_FILE + ".bak", OFFLINE_SIGNAL_FILE):
        assert read(board_root, path) == {"com_info": []}, path
    if edid == 1:
        assert read(board_root, CARD_FILE) == card_before
        assert read(board_root, CARD_FILE + ".bak") == card_bak_before
        assert com_name(http, 0x101) == "Saved"
    else:
        assert read(board_root, CARD_FILE) == read(board_root, DEFAULTS + "29202.json")
        assert not exists(board_root, CARD_FILE + ".bak")
        assert com_name(http, 0x101) != "Saved"

    # Code list and routes.
    codes = http.api("GET", "interface/irfile-list")["data"]["list"]
    routes = http.api("GET", "interface/matrix-list")["data"]["list"]
    if level == 1:
        assert read(board_root, CONF + "ir_file.json") == ir_before
        assert read(board_root, CONF + "matrix_file.json") == routes_before
        assert [c["irFileId"] for c in codes] == ["4"]
        assert len(routes) == 1
        assert [e for e in sim.client.log(code=MATRIX_INFO, since=since)]
    else:
        assert read(board_root, CONF + "ir_file.json") == read(board_root, DEFAULTS + "ir_file.json")
        assert read(board_root, CONF + "matrix_file.json") == read(board_root, DEFAULTS + "matrix_file.json")
        assert codes == [] and routes == []

    # Plans: only memory is seen through the file here.
    want_plan = PLAN if plan == 1 else read(board_root, DEFAULTS + "matrix_plan_file.json")
    assert read(board_root, CONF + "matrix_plan_file.json") == want_plan

    # The rebuild pushed both boards' ports again.
    assert ("uart", 1) in pushes(sim, 100, since)
    assert ("uart", 1) in pushes(sim, 1, since)


@pytest.mark.parametrize("mode, held", [(None, False), ((1, 0, 0), False), ((1, 1, 1), True)])
def test_output_hold_after_restore(sim, board_root, request, mode, held):
    need_schema(sim)
    # A configured master from its file; the held backup in-process (a
    # backup file would start the backup loop, which takes over when no
    # master answers).
    if mode and not held:
        write_json(board_root, "/userdata/iot/device_mode_info.json",
                   {"isEnable": mode[0], "mode": mode[1], "n_current_real_mode": mode[2],
                    "masterIp": "192.168.0.11", "backupIp": "192.168.0.10"})
    svc = request.getfixturevalue("service")
    wait_init_done(board_root)
    if held:
        from lib.cloud_util import CloudHook
        assert CloudHook(board_root)("mode %d %d %d 0" % mode)["ret"] == 0
    hook = PortHook(board_root)
    assert hook("restore", plan=F, level=F, edid=F)["result"] == 0
    hook.close()
    since = sim.client.last_seq()
    svc.http.api("PUT", "interface/relay-ctrl", [{"relayId": 0x6401, "state": 1, "mode": 0}])
    svc.http.api("GET", "interface/com-list")
    sent = [e for e in sim.client.log(code=RELAY_SET, since=since, decode=True)
            if e["msg"].get("state") == 1]
    assert (sent == []) == held
