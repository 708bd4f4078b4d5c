"""Video and audio interface queries and preset timings against the
simulator: member order checked on the reply text, the board selection,
the measured and stored timings, and the preset's store-then-send order
down to the bytes the device-control process receives."""
import json
import os
import time

import pytest

from lib import procs

GET_CONNECTOR_INFO = 0x30101
SET_PRESET = 0x30102
SET_TIMING = 0x30103
IO_READ = 0x30506
CAN_SET = 0x30503
REPORT_CARD = 0x3A001
REPORT_CONNECTOR = 0x3A101
VIDEO_REPORT = 0x61115
AUDIO_REPORT = 0x63701

OWN = (100, 29214)
CARD = (1, 29202)  # the simulator's demo sub-card (a 0x7212 board)
SLOT0 = (0, 29202)  # added by a card report: slot 0 is no mix-card slot
DEFAULTS = "/usr/process/etc/pexol7100/default"
PORT_FILE = "/userdata/iot/conf/interface/interface_%d_%d.json"
AXIS = ("addTime", "frontPorch", "sync", "syncPolarity", "totalTime")
EMPTY_KEYS = ("imageQuality", "crop", "hdcp", "colorSpace", "colorDepth", "colorRange", "colorGamut",
              "colorDynamicRange", "testPattern", "smpteMapping", "removeInterlace", "cutout", "hdr")
ATTR_KEYS = ("hdcp", "colorSpace", "colorDepth", "colorRange", "colorGamut", "colorDynamicRange",
             "smpteMapping")


def need_schema(sim):
    if not sim.client.status().get("proto", True):
        pytest.skip("simulator runs without the schema classes")


def text(obj):
    """The service's unformatted JSON text of obj (members in dict order)."""
    return json.dumps(obj, separators=(",", ":"))


def timing(h, v, refresh=6000, interlaced=0):
    return {"interlaced": interlaced, "refresh": refresh, "horizontal": dict(zip(AXIS, h)),
            "vertical": dict(zip(AXIS, v))}


ZERO = timing((0,) * 5, (0,) * 5, refresh=0)
# What a sub-card's input shows after a failed or empty measurement.
DEFAULT = timing((3840, 176, 88, 1, 4400), (2160, 8, 10, 1, 2250))
FHD = ((1920, 88, 44, 1, 2200), (1080, 4, 5, 1, 1125))
FHD_REPORT = {"h_total": 2200, "h_display": 1920, "h_front": 88, "h_sync": 44, "h_polarity": 1,
              "v_total": 1125, "v_display": 1080, "v_front": 4, "v_sync": 5, "v_polarity": 1,
              "refresh": 6000}


def video(i, select=0, preset=True, **extra):
    obj = {"id": i, "name": "IN%d" % i, "edidState": 0, "timingSelect": select}
    if preset:
        obj["presetTiming"] = timing((1280 + i, 110, 40, 1, 1650), (720, 5, 5, 1, 750), refresh=5000 + i)
    obj.update(extra)
    return obj


def port_file(videos, audios=()):
    return {"com_info": [], "io_info": [], "relay_info": [], "ir_info": [], "can_info": [],
            "video_info": list(videos), "audio_info": list(audios)}


CARD_VIDEOS = [video(0), video(1), video(2), video(3, select=1), video(4)]
CARD_AUDIOS = [{"id": 0, "name": "AIN0", "workmode": 3, "state": 0},
               {"id": 1, "workmode": 0, "state": 0}]


def board_file(root, path):
    return os.path.join(root, path.lstrip("/"))


def write_json(root, path, obj):
    full = board_file(root, path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "w") as f:
        json.dump(obj, f)


def read_json(root, path):
    with open(board_file(root, path)) as f:
        return json.load(f)


def started(request, board_root):
    svc = request.getfixturevalue("service")
    procs.wait_init_done(svc)
    return svc


def get(svc, route, **query):
    r = svc.http.get("/quelm/v1/interface/" + route, query=query or None)
    assert r.status == 200, r
    return r


def put(svc, route, body):
    r = svc.http.put("/quelm/v1/interface/" + route, body)
    assert r.status == 200, r
    return r


def log_mark(svc):
    with open(svc.path(procs.SERVICE_LOG), "rb") as f:
        return len(f.read())


def log_since(svc, mark):
    with open(svc.path(procs.SERVICE_LOG), "rb") as f:
        return f.read()[mark:].decode("utf-8", "replace")


def add_card(sim, svc, slot, model, status="ONLINE"):
    """Brings a card in by a card report and waits until its load has ended."""
    since = sim.client.last_seq()
    sim.client.push_report(REPORT_CARD, message="ApiCardGetAttribPb",
                           fields={"arr": [{"slot": slot, "modelid": model, "status": status}]})
    if status != "ONLINE":
        # Its ports are loaded (the push ends with the CAN port) but never listed.
        sim.client.wait_for(code=CAN_SET, since=since, timeout_ms=15000)
        return
    deadline = time.monotonic() + 15
    while not any(e["interfaceId"] >> 8 == slot for e in get(svc, "list-thumb").json()["data"]["list"]):
        assert time.monotonic() < deadline, "card in slot %d not loaded" % slot
        time.sleep(0.1)


# ---- expected entries, written in the order the API gives them ----

def thumb(t):
    return {"interlaced": t["interlaced"], "frame": t["refresh"], "width": t["horizontal"]["addTime"],
            "height": t["vertical"]["addTime"]}


def head(slot, obj, online=0):
    conn = obj["id"]
    return {
        "interfaceId": (slot << 8) + conn,
        "interfaceIdObj": {"nodeId": 0, "slotId": slot, "connectorId": conn, "splitId": 0},
        "auxiliaryInfo": {"online": online,
                          "connectorInfo": {"interfaceType": obj["interfaceType"], "type": 6, "workMode": 0,
                                            "copyInfo": {"type": 0, "id": 0}, "capacity": 2},
                          "screenInfo": {"name": "HDMI2.0"}},
        "general": {"name": obj["name"]} if "name" in obj else {},
    }


def detail_entry(slot, obj, actual, online=0):
    e = head(slot, obj, online)
    e["presetThumbTiming"] = thumb(obj["presetTiming"])
    e["presetTiming"] = obj["presetTiming"]
    e["actualThumbTiming"] = thumb(actual)
    e["actualTiming"] = actual
    e["timingSelect"] = {"select": obj["timingSelect"]}
    for k in EMPTY_KEYS:
        e[k] = {}
    return e


def thumb_entry(slot, obj, actual, online=0):
    e = head(slot, obj, online)
    e["actualThumbTiming"] = thumb(actual) if obj["timingSelect"] == 0 else thumb(ZERO)
    e["actualTiming"] = actual
    return e


def actual_entry(slot, conn, actual, online=0):
    e = {"interfaceId": (slot << 8) + conn, "auxiliaryInfo": {"online": online},
         "actualThumbTiming": thumb(actual), "actualTiming": actual}
    for k in ATTR_KEYS:
        e[k] = {"actual": 0}
    e["metadata"] = [{"type": 0, "para": 0}]
    return e


def listing(entries, paged=True, code=0):
    data = {"list": entries}
    if paged:
        data.update({"count": 0, "page": 0, "totalCount": 0, "totalPage": 0})
    return text({"data": data, "code": code, "message": "ok"})


def own_videos(root):
    return read_json(root, "%s/%d.json" % (DEFAULTS, OWN[1]))["video_info"]


def card_video(obj):
    """A sub-card's port object after its load: type and capacity set."""
    out = dict(obj)
    out["interfaceType"] = 2 if obj["id"] < 4 else 4
    out["cap"] = 2
    return out


@pytest.fixture
def card_root(board_root):
    write_json(board_root, PORT_FILE % CARD, port_file(CARD_VIDEOS, CARD_AUDIOS))
    return board_root


# ---- queries ----

def test_video_lists_give_every_member_in_order(sim, card_root, request):
    need_schema(sim)
    svc = started(request, card_root)
    own = own_videos(card_root)
    card = [card_video(v) for v in CARD_VIDEOS]
    # The unit's own board is never measured; the card's inputs got no
    # answer to their measurement and show the default timing.
    want = [detail_entry(OWN[0], v, ZERO) for v in own] + [detail_entry(CARD[0], v, DEFAULT) for v in card]
    assert get(svc, "list-detail").text == listing(want)
    want = [thumb_entry(OWN[0], v, ZERO) for v in own] + [thumb_entry(CARD[0], v, DEFAULT) for v in card]
    assert get(svc, "list-thumb").text == listing(want)

    assert get(svc, "list-detail", interfaceId=0x102).text == listing([detail_entry(1, card[2], DEFAULT)])
    assert get(svc, "list-thumb", interfaceId=0x102).text == listing([thumb_entry(1, card[2], DEFAULT)])
    for route in ("list-detail", "list-thumb"):
        assert len(get(svc, route, interfaceId=-1).json()["data"]["list"]) == len(own) + len(card)
        assert get(svc, route, interfaceId=300).text == listing([])
    assert get(svc, "actual/all", interfaceId=300).text == text({"data": [], "code": 0, "message": "ok"})


def test_measured_timing_shows_per_timing_select(sim, card_root, request):
    need_schema(sim)
    svc = started(request, card_root)
    ws = request.getfixturevalue("reports")
    for conn in (1, 3):  # connector 3 holds the detailed preset (timingSelect 1)
        sim.client.push_report(REPORT_CONNECTOR, message="ApiInterfaceGetConnectorInfoPb",
                               fields={"interface": {"slot": 1, "connector": conn}, "stable": "SOURCE_TURE",
                                       "timing": FHD_REPORT})
        data = ws.wait_report(VIDEO_REPORT)["data"].decode()
        while json.loads(data)[0]["interfaceId"] != 0x100 + conn:
            data = ws.wait_report(VIDEO_REPORT)["data"].decode()
        if conn == 1:
            report_data = data
    measured = timing(*FHD)

    card3 = card_video(CARD_VIDEOS[3])
    t = get(svc, "list-thumb", interfaceId=0x103).json()["data"]["list"][0]
    assert t["actualThumbTiming"] == thumb(ZERO) and t["actualTiming"] == measured
    d = get(svc, "list-detail", interfaceId=0x103).text
    assert d == listing([detail_entry(1, card3, measured)])
    # The own board's inputs were never measured.
    z = get(svc, "list-detail", interfaceId=0x6403).json()["data"]["list"][0]
    assert z["actualThumbTiming"] == thumb(ZERO) and z["actualTiming"] == ZERO

    # "actual/all" answers the entry the connector report pushed, as text.
    want = text([actual_entry(1, 1, measured)])
    assert report_data == want
    assert get(svc, "actual/all", interfaceId=0x101).text == '{"data":%s,"code":0,"message":"ok"}' % want
    everything = get(svc, "actual/all").json()
    assert [e["interfaceId"] for e in everything["data"]] == \
        [0x6400 + v["id"] for v in own_videos(card_root)] + [0x100 + v["id"] for v in CARD_VIDEOS]


def test_faulty_card_is_in_no_query(sim, card_root, request):
    need_schema(sim)
    svc = started(request, card_root)
    before = {r: get(svc, r).text for r in ("list-detail", "list-thumb", "actual/all", "audio-list",
                                             "audio-state")}
    # Reported as a new card with status 2: loaded, listed as a card, but
    # its ports are shown nowhere (a listed card changes status only to
    # OFFLINE, so it stays so).
    ws = request.getfixturevalue("reports")
    add_card(sim, svc, 3, 29202, status="ONLINE_ERROR")
    sim.client.push_report(REPORT_CARD, message="ApiCardGetAttribPb",
                           fields={"arr": [{"slot": 3, "modelid": 29202, "status": "ONLINE"}]})
    ws.wait_report(0x5010a)  # the first report's list
    ws.wait_report(0x5010a)  # the second's: handled
    subcards = svc.http.api("GET", "node/subcards")["data"]["subcards"]
    assert [c["online"] for c in subcards if c["slotId"] == 3] == [2]
    for route, was in before.items():
        assert get(svc, route).text == was, route
    assert get(svc, "list-thumb", interfaceId=0x303).text == listing([])
    assert get(svc, "audio-state", audioId=0x301).text == text({"data": [], "code": 0, "message": "ok"})


@pytest.mark.parametrize("status,slot", [("ONLINE_ERROR", 1)])
def test_card_found_faulty_at_start_up_is_in_no_query(sim, card_root, request, status, slot):
    need_schema(sim)
    # Every card-attribute question gets the demo card with status 2: the
    # main board's answer is then wrong too, which start-up survives.
    sim.client.set_reply(0x30005, message="ApiCardGetAttribPb",
                         fields={"arr": [{"slot": slot, "modelid": 29202, "boardid": 2, "status": status}]})
    svc = started(request, card_root)
    subcards = svc.http.api("GET", "node/subcards")["data"]["subcards"]
    assert [c["online"] for c in subcards if c["slotId"] == slot] == [2]
    ids = [e["interfaceId"] for e in get(svc, "list-detail").json()["data"]["list"]]
    assert ids and all(i >> 8 == OWN[0] for i in ids)
    for route, key in (("list-thumb", "interfaceId"), ("audio-list", "audioId")):
        assert all(e[key] >> 8 == OWN[0] for e in get(svc, route).json()["data"]["list"])
    for route, key in (("actual/all", "interfaceId"), ("audio-state", "audioId")):
        assert all(e[key] >> 8 == OWN[0] for e in get(svc, route).json()["data"])


def test_list_detail_ends_at_a_connector_without_preset(sim, board_root, request):
    need_schema(sim)
    videos = [video(0), video(1, preset=False), video(2)]
    write_json(board_root, PORT_FILE % CARD, port_file(videos))
    svc = started(request, board_root)
    own = own_videos(board_root)
    want = [detail_entry(OWN[0], v, ZERO) for v in own] + [detail_entry(1, card_video(videos[0]), DEFAULT)]
    assert get(svc, "list-detail").text == listing(want, paged=False, code=-5)
    # list-thumb needs no preset.
    assert len(get(svc, "list-thumb").json()["data"]["list"]) == len(own) + 3


def test_audio_queries(sim, card_root, request):
    need_schema(sim)
    # Every IO line reads high: line 8 carries audio input 0 of 0x7212 boards.
    sim.client.set_reply(IO_READ, message="ApiIoStatePb", fields={"state": "IO_STATE_HIGH"})
    svc = started(request, card_root)
    own = read_json(card_root, "%s/%d.json" % (DEFAULTS, OWN[1]))["audio_info"]

    def entry(slot, a, state):
        e = {"audioId": (slot << 8) + a["id"], "audioIdObj": {"nodeId": 0, "slotId": slot, "index": a["id"]},
             "info": {"workMode": a["workmode"], "state": state}}
        if "name" in a:
            e["name"] = a["name"]
        return e

    want = [entry(OWN[0], a, a["state"]) for a in own] + [entry(1, a, 1) for a in CARD_AUDIOS]
    assert get(svc, "audio-list").text == listing(want)
    assert get(svc, "audio-list", audioId=0x100).text == listing([entry(1, CARD_AUDIOS[0], 1)])
    assert get(svc, "audio-list", audioId=1300).text == listing([])
    assert get(svc, "audio-state", audioId=1300).text == text({"data": [], "code": 0, "message": "ok"})

    # A board loaded now: the state read at its load is what audio-state gives.
    ws = request.getfixturevalue("reports")
    add_card(sim, svc, 2, 29202)
    pushed = ws.wait_report(AUDIO_REPORT)["data"].decode()
    assert json.loads(pushed) == [{"audioId": 0x201, "state": 1}]
    assert get(svc, "audio-state", audioId=0x201).text == '{"data":%s,"code":0,"message":"ok"}' % pushed
    states = get(svc, "audio-state").json()["data"]
    assert [s["audioId"] for s in states] == [0x6400 + a["id"] for a in own] + [0x100, 0x101, 0x201]


# ---- presets ----

def frames(sim, code, since):
    return [e["data"] for e in sim.client.log(code=code, since=since)]


OK = text({"data": [], "code": 0, "message": "ok"})


def answer(code):
    return text({"data": [], "code": code, "message": "ok"})


def thumb_body(conn_id, w, h, f):
    return {"interfaceId": conn_id, "presetThumbTiming": {"width": w, "height": h, "frame": f, "interlaced": 1}}


def test_presets_are_stored_then_sent(sim, board_root, request):
    need_schema(sim)
    slot0 = [video(0), video(1), video(2), video(3, presetTiming={"interlaced": 0, "refresh": 6000,
                                                                  "horizontal": dict(zip(AXIS, FHD[0]))})]
    write_json(board_root, PORT_FILE % SLOT0, port_file(slot0))
    write_json(board_root, PORT_FILE % CARD, port_file([video(0), video(1), video(2), video(3, edidState=1)]))
    svc = started(request, board_root)
    add_card(sim, svc, *SLOT0)
    slot0_file = PORT_FILE % SLOT0
    card_file = PORT_FILE % CARD

    # Thumb preset for slot 0, connector 1.
    since = sim.client.last_seq()
    assert put(svc, "preset-thumb-timing", [thumb_body(1, 1920, 1080, 6000)]).text == OK
    v = read_json(board_root, slot0_file)["video_info"][1]
    assert v["timingSelect"] == 0
    assert v["presetTiming"] == timing((1920, 0, 0, 0, 0), (1080, 0, 0, 0, 0))
    assert frames(sim, SET_PRESET, since) == ["0a0f0a021001120908800f10b80818f02e"]

    # Detailed preset for slot 1, connector 2, interlaced: stored, not sent.
    since = sim.client.last_seq()
    fhd_i = timing(*FHD, interlaced=1)
    assert put(svc, "preset-timing", [{"interfaceId": 0x102, "presetTiming": fhd_i}]).text == OK
    v = read_json(board_root, card_file)["video_info"][2]
    assert v["timingSelect"] == 1 and v["presetTiming"] == fhd_i
    assert frames(sim, SET_TIMING, since) == [bytes.fromhex(
        "0A 04 08 01 10 02 12 1B 08 98 11 10 80 0F 18 58 20 2C 28 01 30 E5 08 38 B8 08 40 04 48 05 50 01 "
        "58 F0 2E").hex()]

    # An uploaded EDID in force, and an id naming no connector: nothing done.
    with open(board_file(board_root, card_file), "rb") as f:
        card_before = f.read()
    since = sim.client.last_seq()
    assert put(svc, "preset-timing", [{"interfaceId": 0x103, "presetTiming": fhd_i}]).text == OK
    assert put(svc, "preset-thumb-timing", [thumb_body(0x103, 640, 480, 6000)]).text == OK
    assert put(svc, "preset-thumb-timing", [thumb_body(0x1FF, 640, 480, 6000)]).text == OK
    assert put(svc, "preset-timing", [{"interfaceId": 0x909, "presetTiming": fhd_i}]).text == OK
    with open(board_file(board_root, card_file), "rb") as f:
        assert f.read() == card_before
    assert frames(sim, SET_PRESET, since) == [] and frames(sim, SET_TIMING, since) == []

    # Three elements over two boards, the second refused by the SDK: all
    # three stored (each board's file once) and sent, the SDK's code
    # answered. Then an element that cannot be set (connector 3's stored
    # preset has no "vertical") ends the list: the one before it stored and
    # sent, the one after it not attempted.
    for replies, body, code, widths, sent in [
            ([{}, {"err": -16}], [thumb_body(0, 800, 600, 6000), thumb_body(2, 1024, 768, 7500),
                                  thumb_body(0x100, 1280, 1024, 6000)], -16, (800, 1024), 3),
            ([], [thumb_body(0, 640, 480, 6000), thumb_body(3, 1920, 1080, 6000),
                  thumb_body(2, 1920, 1080, 6000)], -5, (640, 1024), 1)]:
        for reply in replies:
            sim.client.set_reply(SET_PRESET, once=True, **reply)
        since = sim.client.last_seq()
        assert put(svc, "preset-thumb-timing", body).text == answer(code)
        vs = read_json(board_root, slot0_file)["video_info"]
        assert (vs[0]["presetTiming"]["horizontal"]["addTime"], vs[2]["presetTiming"]["horizontal"]["addTime"]) \
            == widths
        assert vs[3] == card_video(slot0[3])
        assert len(frames(sim, SET_PRESET, since)) == sent
    assert read_json(board_root, card_file)["video_info"][0]["presetTiming"]["horizontal"]["addTime"] == 1280

    # A stored preset without "vertical": -5, nothing changed or sent.
    with open(board_file(board_root, slot0_file), "rb") as f:
        slot0_before = f.read()
    since = sim.client.last_seq()
    assert put(svc, "preset-thumb-timing", [thumb_body(3, 1920, 1080, 6000)]).text == answer(-5)
    assert put(svc, "preset-timing", [{"interfaceId": 3, "presetTiming": fhd_i}]).text == answer(-5)
    with open(board_file(board_root, slot0_file), "rb") as f:
        assert f.read() == slot0_before
    assert frames(sim, SET_PRESET, since) == [] and frames(sim, SET_TIMING, since) == []

    # Bodies.
    assert put(svc, "preset-thumb-timing", []).text == OK
    assert put(svc, "preset-timing", []).text == OK
    assert put(svc, "preset-thumb-timing", "not json").text == answer(-5)
    assert put(svc, "preset-timing", "{").text == answer(-5)
    assert put(svc, "preset-timing", [{"interfaceId": 0x100}]).text == answer(-5)  # no timing objects


def test_timed_out_send_keeps_the_new_preset(sim, board_root, request):
    need_schema(sim)
    write_json(board_root, PORT_FILE % CARD, port_file([video(0), video(1)]))
    svc = started(request, board_root)
    sim.client.set_reply(SET_TIMING, no_answer=True)
    fhd = timing(*FHD)
    since = sim.client.last_seq()
    assert put(svc, "preset-timing", [{"interfaceId": 0x101, "presetTiming": fhd},
                                      {"interfaceId": 0x100, "presetTiming": fhd}]).text == answer(-4001)
    # Both stored before the first send; the second send fails at once, as
    # one request waits out one SDK timeout.
    vs = read_json(board_root, PORT_FILE % CARD)["video_info"]
    assert all(v["timingSelect"] == 1 and v["presetTiming"] == fhd for v in vs)
    assert [e["msg"]["interface"] for e in sim.client.log(code=SET_TIMING, since=since, decode=True)] == [
        {"slot": 1, "connector": 1}]


# route: (element for a connector with width w, the connector and width a
# sent request carries, its SDK code, the stored "timingSelect")
PRESET_ROUTES = {
    "preset-thumb-timing": (lambda conn, w: thumb_body(conn, w, 1080, 6000),
                            lambda m: ((m["resolution_arr"][0]["interface"].get("slot", 0),
                                        m["resolution_arr"][0]["interface"].get("connector", 0)),
                                       m["resolution_arr"][0]["resolution"]["h"]), SET_PRESET, 0),
    "preset-timing": (lambda conn, w: {"interfaceId": conn, "presetTiming": timing((w,) + FHD[0][1:], FHD[1])},
                      lambda m: ((m["interface"].get("slot", 0), m["interface"].get("connector", 0)),
                                 m["timing"]["h_display"]), SET_TIMING, 1),
}


@pytest.mark.parametrize("route", sorted(PRESET_ROUTES))
def test_preset_lists_are_bounded_and_each_board_written_once(sim, board_root, request, route):
    element, sent_of, code, select = PRESET_ROUTES[route]
    need_schema(sim)
    write_json(board_root, PORT_FILE % SLOT0, port_file([video(0), video(1)]))
    write_json(board_root, PORT_FILE % CARD, port_file([video(0), video(1), video(2), video(3, edidState=1)]))
    svc = started(request, board_root)
    add_card(sim, svc, *SLOT0)
    files = [board_file(board_root, PORT_FILE % b) for b in (CARD, SLOT0)]
    n_connectors = len(get(svc, "edid-state", interfaceId=-1).json()["data"])
    assert n_connectors >= 6

    # Longer than the unit has video connectors: refused, nothing applied.
    for n in (1000, n_connectors + 1):
        before = [open(f, "rb").read() for f in files]
        since = sim.client.last_seq()
        mark = log_mark(svc)
        assert put(svc, route, [element(0x101, 800), element(0x000, 800)] * (n // 2) +
                   [element(0x001, 800)] * (n % 2)).text == answer(-5), n
        assert [open(f, "rb").read() for f in files] == before, n
        assert sim.client.log(code=code, since=since) == [], n
        assert "modelid 29202" not in log_since(svc, mark), n

    # A list as long as the connectors over two boards, a connector named
    # twice, one with its uploaded EDID in force, one unknown: each port
    # file written once, each connector's preset sent once (the last one
    # given for it).
    body = [element(0x101, 640), element(0x000, 720), element(0x103, 1000), element(0x909, 1000),
            element(0x101, 1024), element(0x001, 1152)]
    body += [element(0x102, 1280)] * (n_connectors - len(body))
    since = sim.client.last_seq()
    mark = log_mark(svc)
    assert put(svc, route, body).text == OK
    log = log_since(svc, mark)
    assert (log.count("slot 1 modelid 29202"), log.count("slot 0 modelid 29202")) == (1, 1)
    sent = [sent_of(e["msg"]) for e in sim.client.log(code=code, since=since, decode=True)]
    assert sent == [((1, 1), 1024), ((0, 0), 720), ((0, 1), 1152), ((1, 2), 1280)]
    card = read_json(board_root, PORT_FILE % CARD)["video_info"]
    slot0 = read_json(board_root, PORT_FILE % SLOT0)["video_info"]
    for v, w in ((card[1], 1024), (card[2], 1280), (slot0[0], 720), (slot0[1], 1152)):
        assert (v["timingSelect"], v["presetTiming"]["horizontal"]["addTime"]) == (select, w), v
    assert card[3] == card_video(video(3, edidState=1))
    assert card[0] == card_video(video(0))


def test_detailed_preset_is_pushed_again_after_a_restart(sim, board_root, request):
    need_schema(sim)
    write_json(board_root, PORT_FILE % CARD, port_file([video(0), video(1), video(2), video(3)]))
    svc = started(request, board_root)
    fhd = timing(*FHD)
    assert put(svc, "preset-timing", [{"interfaceId": 0x102, "presetTiming": fhd}]).text == OK
    assert put(svc, "preset-thumb-timing", [thumb_body(0x101, 1920, 1080, 6000)]).text == OK

    svc.proc.stop()
    since = sim.client.last_seq()
    env = dict(os.environ, CTRLHUB_BOARD_ROOT=board_root)
    env.setdefault("ASAN_OPTIONS", "detect_leaks=0")
    log = request.node.e2e_logs.add(svc.log_path + ".2")
    service_log = svc.path(procs.SERVICE_LOG)
    with open(service_log, "rb") as f:
        ends_before = f.read().count(b"init done")
    again = procs.Proc("ctrlhub", svc.proc.argv, log, env=env)

    def init_done():
        with open(service_log, "rb") as f:
            return f.read().count(b"init done") > ends_before

    try:
        procs.wait_until(init_done, 60, "the end of the second start-up", again, step=0.2)
        pushed = [e["msg"] for e in sim.client.log(code=SET_TIMING, since=since, decode=True)
                  if e["msg"]["interface"].get("slot") == 1]
        assert pushed == [{"interface": {"slot": 1, "connector": 2}, "timing": FHD_REPORT}]
        assert frames(sim, SET_PRESET, since) == []
    finally:
        again.stop()
