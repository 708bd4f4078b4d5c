"""Port start-up against the simulator: each port's stored settings pushed in
order, the output hold passed by the push only, sub-cards coming and going,
COM data reports and connector reports."""
import base64
import json
import os
import time

import pytest

UART_SET = 0x30501
CAN_SET = 0x30503
IO_SET = 0x30505
RELAY_SET = 0x30507
GET_CONNECTOR_INFO = 0x30101
SET_TIMING = 0x30103
SET_EDID = 0x30111
PUSH_CODES = (UART_SET, IO_SET, RELAY_SET, CAN_SET, SET_TIMING, SET_EDID)
NAMES = {UART_SET: "uart", IO_SET: "io", RELAY_SET: "relay", CAN_SET: "can",
         SET_TIMING: "timing", SET_EDID: "edid", GET_CONNECTOR_INFO: "measure"}

REPORT_CARD = 0x3A001
REPORT_CONNECTOR = 0x3A101
REPORT_UART = 0x3A300

OWN = (100, 29214)
CARD = (1, 29202)  # the demo sub-card

DEFAULTS = "/usr/process/etc/pexol7100/default"
PORT_FILE = "/userdata/iot/conf/interface/interface_%d_%d.json"


def need_schema(sim):
    if not sim.client.status().get("proto", True):
        pytest.skip("simulator runs without the schema classes")


def service_log(root):
    p = os.path.join(root, "userdata/log/ctrlhub.log")
    try:
        with open(p, errors="replace") as f:
            return f.read()
    except OSError:
        return ""


def wait_init_done(root):
    deadline = time.monotonic() + 60
    while "init done" not in service_log(root):
        assert time.monotonic() < deadline, "start-up did not end"
        time.sleep(0.2)


def board_file(root, path):
    return os.path.join(root, path.lstrip("/"))


def slot_of(entry):
    msg = entry.get("msg", {})
    return msg.get("interface", {}).get("slot", 0)


def pushes(sim, slot, since=0):
    """(kind, connector) of the start-up frames addressed to one slot."""
    out = []
    for e in sim.client.log(since=since, decode=True):
        if e["code"] in PUSH_CODES + (GET_CONNECTOR_INFO,):
            msg = e.get("msg", {})
            idx = msg.get("interface", msg)
            if idx.get("slot", 0) == slot:
                out.append((NAMES[e["code"]], idx.get("connector", 0)))
    return out


def started(request, board_root):
    svc = request.getfixturevalue("service")
    wait_init_done(board_root)
    return svc


def write_json(root, path, obj):
    full = board_file(root, path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "w") as f:
        json.dump(obj, f)


def timing(h, v, refresh=6000):
    keys = ("addTime", "frontPorch", "sync", "syncPolarity", "totalTime")
    return {"interlaced": 0, "refresh": refresh, "horizontal": dict(zip(keys, h)),
            "vertical": dict(zip(keys, v))}


# ---- the push at start-up ----

def test_factory_defaults_are_pushed_in_order_and_copied(sim, board_root, request):
    need_schema(sim)
    svc = started(request, board_root)
    own = pushes(sim, OWN[0])
    # Defaults hold inputs 3 (thumb preset: not sent again), 4 and 5 (outputs).
    assert own == [("uart", 1), ("uart", 2), ("io", 1), ("io", 2), ("relay", 1), ("can", 1)]
    card = pushes(sim, CARD[0])
    # The card's inputs are measured before its ports are pushed.
    assert card == [("measure", 3), ("measure", 4), ("measure", 5),
                    ("uart", 1), ("uart", 2), ("io", 1), ("io", 2), ("relay", 1), ("can", 1)]
    uarts = [e["msg"] for e in sim.client.log(code=UART_SET, decode=True)]
    assert len(uarts) == 4 and all(m.get("timeout") == 150 for m in uarts)
    assert uarts[0].get("boundRate") == 9600

    for slot, model in (OWN, CARD):
        with open(board_file(board_root, "%s/%d.json" % (DEFAULTS, model))) as f:
            default = json.load(f)
        with open(board_file(board_root, PORT_FILE % (slot, model))) as f:
            assert json.load(f) == default

    listed = svc.http.api("GET", "interface/com-list")["data"]["list"]
    assert sorted(p["comId"] for p in listed) == [0x101, 0x102, 0x6401, 0x6402]


def test_each_input_below_four_gets_its_stored_timing_or_edid(sim, board_root, request):
    need_schema(sim)
    edid_long = bytes(range(256)) + bytes(range(256)) + bytes(88 * [7])  # 600 bytes
    edid_short = bytes([0xA5] * 256)
    h, v = (1920, 88, 44, 1, 2200), (1080, 4, 5, 1, 1125)
    videos = [
        {"id": 0, "timingSelect": 1, "presetTiming": timing(h, v)},
        {"id": 1, "timingSelect": 2, "presetTiming": timing(h, v),
         "edid": base64.b64encode(edid_long).decode()},
        {"id": 2, "timingSelect": 0, "presetTiming": timing(h, v)},
        {"id": 3, "timingSelect": 2, "presetTiming": timing(h, v),
         "edid": base64.b64encode(edid_short).decode()},
        {"id": 4, "timingSelect": 1, "presetTiming": timing(h, v)},
        # No preset: nothing is sent, whatever the selection says.
        {"id": 5, "timingSelect": 2},
    ]
    write_json(board_root, PORT_FILE % OWN, {"video_info": videos})
    started(request, board_root)

    assert pushes(sim, OWN[0]) == [("timing", 0), ("edid", 1), ("edid", 3)]
    t = sim.client.log(code=SET_TIMING, decode=True)[0]["msg"]["timing"]
    assert t == {"h_total": 2200, "h_display": 1920, "h_front": 88, "h_sync": 44, "h_polarity": 1,
                 "v_total": 1125, "v_display": 1080, "v_front": 4, "v_sync": 5, "v_polarity": 1,
                 "refresh": 6000}
    edids = [bytes.fromhex(e["data"]) for e in sim.client.log(code=SET_EDID)]
    decoded = [sim.client.decode("ApiInterfaceSetEDIDPb", d) for d in edids]
    got = [base64.b64decode(d["edid"]) for d in decoded]
    assert got == [edid_long[:512], edid_short + bytes(256)]


CARD_ATTRIB = 0x30005


def card_reply(sim, slot, model):
    sim.client.set_reply(CARD_ATTRIB, message="ApiCardGetAttribPb", once=True,
                         fields={"arr": [{"slot": slot, "modelid": model, "boardid": 1,
                                          "status": "ONLINE"}]})


def test_own_board_of_model_0_gets_no_record_but_its_cards_are_loaded(sim, board_root, request):
    need_schema(sim)
    # Asked in this order: the main board, then the card slots 1 to 4.
    card_reply(sim, OWN[0], 0)
    card_reply(sim, 1, CARD[1])
    card_reply(sim, 2, CARD[1])
    svc = started(request, board_root)
    assert pushes(sim, OWN[0]) == []
    card = [("measure", 3), ("measure", 4), ("measure", 5),
            ("uart", 1), ("uart", 2), ("io", 1), ("io", 2), ("relay", 1), ("can", 1)]
    assert pushes(sim, 1) == card
    assert pushes(sim, 2) == card
    listed = svc.http.api("GET", "interface/com-list")["data"]["list"]
    assert sorted(p["comId"] for p in listed) == [0x101, 0x102, 0x201, 0x202]


def test_can_filter_that_is_no_object_reads_as_all_missing(sim, board_root, request):
    need_schema(sim)
    with open(board_file(board_root, "%s/%d.json" % (DEFAULTS, OWN[1]))) as f:
        conf = json.load(f)
    good = {"index": 2, "enable": 1, "filtermode": 3, "filterreg": 256, "maskreg": 2032}
    conf["can_info"][0]["filter"] = [7, good]
    write_json(board_root, PORT_FILE % OWN, conf)
    started(request, board_root)
    [m] = [e["msg"] for e in sim.client.log(code=CAN_SET, decode=True) if slot_of(e) == OWN[0]]
    # The port is still set; the element reads as missing fields (-1).
    assert m["boundRate"] == 500000 and m["timeout"] == 150
    assert m["filter"] == [
        {"index": 0xFFFFFFFF, "enable": 0xFFFFFFFF, "mode": -1, "reg": 0xFFFFFFFF, "maskReg": 0xFFFFFFFF},
        {"index": 2, "enable": 1, "mode": "CAN_FILTER_32B_MASK", "reg": 256, "maskReg": 2032}]


@pytest.mark.startup_window
def test_push_passes_the_output_hold_while_other_threads_are_held(sim, board_root, request):
    need_schema(sim)
    # Slow the push so a request of another thread lands inside it.
    sim.client.set_reply(UART_SET, delay_ms=800)
    svc = request.getfixturevalue("service")
    sim.client.wait_for(code=UART_SET, timeout_ms=30000)
    body = [{"relayId": 0x6401, "state": 1, "mode": 0}]
    svc.http.api("PUT", "interface/relay-ctrl", body)
    wait_init_done(board_root)
    relays = [e["msg"] for e in sim.client.log(code=RELAY_SET, decode=True)]
    # The stored settings went out although device start-up holds outputs;
    # the request of the HTTP thread did not.
    assert [(slot_of({"msg": m}), m.get("state", 0)) for m in relays] == [(100, 0), (1, 0)]
    # Without a redundancy file the hold ends after start-up.
    sim.client.clear_replies(UART_SET)
    since = sim.client.last_seq()
    svc.http.api("PUT", "interface/relay-ctrl", body)
    e = sim.client.wait_for(code=RELAY_SET, since=since, decode=True)[0]
    assert e["msg"].get("state") == 1


# The held backup's push at start-up: tests/e2e/test_redundancy.py (a
# backup settings file needs a master that answers).


# ---- sub-cards online and offline ----

def test_card_reports_bring_ports_in_and_out(sim, board_root, request):
    need_schema(sim)
    svc = started(request, board_root)
    since = sim.client.last_seq()
    sim.client.push_report(REPORT_CARD, message="ApiCardGetAttribPb",
                           fields={"arr": [{"slot": 2, "modelid": 29202, "status": "ONLINE"}]})
    sim.client.wait_for(code=CAN_SET, since=since, timeout_ms=15000)
    assert pushes(sim, 2, since) == [("measure", 3), ("measure", 4), ("measure", 5),
                                     ("uart", 1), ("uart", 2), ("io", 1), ("io", 2),
                                     ("relay", 1), ("can", 1)]
    ids = sorted(p["comId"] for p in svc.http.api("GET", "interface/com-list")["data"]["list"])
    assert ids == [0x101, 0x102, 0x201, 0x202, 0x6401, 0x6402]

    sim.client.push_report(REPORT_CARD, message="ApiCardGetAttribPb",
                           fields={"arr": [{"slot": 2, "modelid": 29202, "status": "OFFLINE"}]})
    deadline = time.monotonic() + 10
    while True:
        ids = sorted(p["comId"] for p in svc.http.api("GET", "interface/com-list")["data"]["list"])
        if 0x201 not in ids:
            break
        assert time.monotonic() < deadline, ids
        time.sleep(0.1)
    assert ids == [0x101, 0x102, 0x6401, 0x6402]
    assert os.path.exists(board_file(board_root, PORT_FILE % (2, 29202)))


# ---- reports ----

def comm(report):
    return json.loads(report["data"])[0]


def test_uart_report_is_framed_by_two_state_reports(sim, board_root, request):
    need_schema(sim)
    svc = started(request, board_root)
    ws = request.getfixturevalue("reports")
    before = svc.http.api("GET", "interface/com-read", query={"comId": 0x6401})["data"]
    assert [p["state"] for p in before] == [0]
    sim.client.push_report(REPORT_UART, message="ApiUartDataPb",
                           fields={"interface": {"slot": 100, "connector": 1},
                                   "data": base64.b64encode(b"\x01\x02\xff").decode()})
    got = []
    while len(got) < 3:
        r = ws.recv_report()
        if r["code"] in (0x63103, 0x63104):
            got.append(r)
    assert [r["code"] for r in got] == [0x63104, 0x63103, 0x63104]
    assert comm(got[0]) == {"comId": 0x6401, "commState": {"commDir": 1, "commState": 1}}
    assert comm(got[1]) == {"comId": 0x6401, "dataMode": 1, "dataString": "AQL/", "state": 1}
    assert comm(got[2]) == {"comId": 0x6401, "commState": {"commDir": 1, "commState": 0}}
    after = svc.http.api("GET", "interface/com-read", query={"comId": 0x6401})["data"]
    assert [p["state"] for p in after] == [1]

    # A connector that is no COM port of the registry raises no report.
    sim.client.push_report(REPORT_UART, message="ApiUartDataPb",
                           fields={"interface": {"slot": 100, "connector": 9}, "data": "AQ=="})
    sim.client.push_report(REPORT_CONNECTOR, message="ApiInterfaceGetConnectorInfoPb",
                           fields={"interface": {"slot": 1, "connector": 3}})
    r = ws.recv_report()
    while r["code"] not in (0x63103, 0x63104, 0x61115):
        r = ws.recv_report()
    assert r["code"] == 0x61115


@pytest.mark.parametrize("timing_fields,want", [
    ({"h_total": 2200, "h_display": 1920, "h_front": 88, "h_sync": 44, "h_polarity": 1,
      "v_total": 1125, "v_display": 1080, "v_front": 4, "v_sync": 5, "v_polarity": 1,
      "refresh": 6000},
     {"stable": 1, "thumb": [0, 6000, 1920, 1080], "h": [1920, 88, 44, 1, 2200]}),
    # No active height: the 3840 x 2160 default with stable 0.
    ({"h_display": 1920, "refresh": 3000},
     {"stable": 0, "thumb": [1, 6000, 3840, 2160], "h": [3840, 176, 88, 1, 4400]}),
])
def test_connector_report_updates_the_input(sim, board_root, request, timing_fields, want):
    need_schema(sim)
    started(request, board_root)
    ws = request.getfixturevalue("reports")
    fields = {"interface": {"slot": 1, "connector": 3}, "stable": "SOURCE_TURE",
              "interlaced": want["thumb"][0] == 1, "timing": timing_fields}
    sim.client.push_report(REPORT_CONNECTOR, message="ApiInterfaceGetConnectorInfoPb", fields=fields)
    entries = json.loads(ws.wait_report(0x61115)["data"])
    assert len(entries) == 1
    e = entries[0]
    assert e["interfaceId"] == 0x103
    t = e["actualThumbTiming"]
    assert [t["interlaced"], t["frame"], t["width"], t["height"]] == want["thumb"]
    h = e["actualTiming"]["horizontal"]
    assert [h["addTime"], h["frontPorch"], h["sync"], h["syncPolarity"], h["totalTime"]] == want["h"]
    assert e["hdcp"] == {"actual": 0} and e["metadata"] == [{"type": 0, "para": 0}]


def test_connector_report_of_an_offline_card_is_ignored(sim, board_root, request):
    need_schema(sim)
    started(request, board_root)
    ws = request.getfixturevalue("reports")
    # A card that arrives faulty has its ports loaded but reports no signal.
    since = sim.client.last_seq()
    sim.client.push_report(REPORT_CARD, message="ApiCardGetAttribPb",
                           fields={"arr": [{"slot": 3, "modelid": 29202, "status": "ONLINE_ERROR"}]})
    sim.client.wait_for(code=CAN_SET, since=since, timeout_ms=15000)
    for slot in (3, 5):  # slot 5 has no board at all
        sim.client.push_report(REPORT_CONNECTOR, message="ApiInterfaceGetConnectorInfoPb",
                               fields={"interface": {"slot": slot, "connector": 3}})
    sim.client.push_report(REPORT_CONNECTOR, message="ApiInterfaceGetConnectorInfoPb",
                           fields={"interface": {"slot": 100, "connector": 3}})
    entries = json.loads(ws.wait_report(0x61115)["data"])
    while entries and entries[0]["interfaceId"] >> 8 == 3:  # the faulty card's own load
        entries = json.loads(ws.wait_report(0x61115)["data"])
    assert [x["interfaceId"] for x in entries] == [0x6403]
