"""Timing evaluation and conversion against the simulator: the exact
evaluation request, the answer's limits clamped row by row, the pixel clock
of the timing, answers with too few or too many entries, SDK errors, and
conversions of thumb timings by the timing library."""
import json

from test_video_interface import need_schema, started, text, timing

THUMB_LIMIT = 0x3011D
ADV_LIMIT = 0x3011E
FHD = ((1920, 88, 44, 1, 2200), (1080, 4, 5, 1, 1125))


def post(svc, route, body):
    r = svc.http.post("/quelm/v1/interface/" + route, body)
    assert r.status == 200, r
    return r


def thumb(tag, w=1920, h=1080, f=6000, iid=0x101):
    return {"interfaceId": iid, "tagName": tag, "thumbTiming": {"interlaced": 0, "frame": f, "width": w, "height": h}}


def detail(tag, t=None, iid=0x101):
    return {"interfaceId": iid, "tagName": tag, "timing": t or timing(*FHD)}


def answer(sim, code, limits):
    sim.client.set_reply(code, message="EvaluationRespPb",
                         fields={"arr": [{"tagValueMax": hi, "tagValueMin": lo} for lo, hi in limits]})


def item(iid, tag, hi, lo, bw):
    return {"interfaceId": iid, "tagName": tag, "tagValueMax": hi, "tagValueMin": lo, "maxBandwidth": 594,
            "currentBandwidth": bw, "tagValueEnum": []}


def test_thumb_check_request_answer_and_bandwidth(sim, board_root, request):
    need_schema(sim)
    svc = started(request, board_root)
    sim.client.set_reply(THUMB_LIMIT, data="0A 06 08 80 1E 10 A0 06".replace(" ", ""))
    since = sim.client.last_seq()
    r = post(svc, "thumbtiming-check", [thumb(4)])
    assert [e["data"] for e in sim.client.log(code=THUMB_LIMIT, since=since)] == [bytes.fromhex(
        "0A 1E 08 04 12 09 10 F0 2E 18 80 0F 20 B8 08 18 03 20 01 28 C0 F0 F5 0B 30 80 F1 9E 9B 02 38 01").hex()]
    assert r.text == text({"data": [item(0x101, 4, 3840, 800, 148)], "code": 0, "message": "ok"})

    answer(sim, THUMB_LIMIT, [(700, 4000)])
    assert r.json() and post(svc, "thumbtiming-check", [thumb(5, 3840, 2160)]).json()["data"] == \
        [item(0x101, 5, 4000, 700, 594)]
    # A format the library refuses: the item is still reported, bandwidth 0.
    answer(sim, THUMB_LIMIT, [(1, 2)])
    assert post(svc, "thumbtiming-check", [thumb(0, f=0)]).json()["data"] == [item(0x101, 0, 2, 1, 0)]


def test_detailed_check_uses_the_timing_itself(sim, board_root, request):
    need_schema(sim)
    svc = started(request, board_root)
    answer(sim, ADV_LIMIT, [(10, 20)])
    since = sim.client.last_seq()
    out = post(svc, "timing-check", [detail(0)]).json()
    assert out == {"data": [item(0x101, 0, 20, 10, 148)], "code": 0, "message": "ok"}
    (sent,) = sim.client.log(code=ADV_LIMIT, since=since, decode=True)
    ev = sent["msg"]["timingEvaluations"][0]
    assert ev["timing"]["horizontal"]["totalTime"] == 2200 and ev["timing"]["refresh"] == 6000
    assert ev["minBandWidth"] == 25000000 and ev["maxBandWidth"] == 594000000 and ev["ignoreColorDepth"] == 1


def test_clamp_tables_row_by_row(sim, board_root, request):
    need_schema(sim)
    svc = started(request, board_root)
    thumb_rows = {3: (2398, 12000), 4: (800, 8192), 5: (600, 8192), 0: None, 1: None, 2: None, 9: None}
    adv_rows = {3: (2398, 12000), 4: (800, 8192), 5: (16, 8192), 6: (16, 8800), 8: (848, 8800), 9: (600, 8192),
                10: (4, 8192), 11: (1, 8192), 13: (609, 8192), 0: None, 1: None, 2: None, 7: None, 12: None,
                14: None}
    for route, code, make, rows in (("thumbtiming-check", THUMB_LIMIT, thumb, thumb_rows),
                                    ("timing-check", ADV_LIMIT, detail, adv_rows)):
        tags = list(rows)
        # Outside every range, then inside every range.
        for lo, hi in ((0, 100000), (2500, 4000)):
            answer(sim, code, [(lo, hi)] * len(tags))
            got = post(svc, route, [make(t) for t in tags]).json()
            assert got["code"] == 0, route
            for t, g in zip(tags, got["data"]):
                floor, ceiling = rows[t] or (0, 1 << 32)
                assert (g["tagName"], g["tagValueMin"], g["tagValueMax"]) == \
                    (t, max(lo, floor), min(hi, ceiling)), (route, t)


def test_answer_entries_sdk_errors_and_bodies(sim, board_root, request):
    need_schema(sim)
    svc = started(request, board_root)
    # Fewer entries: one item per entry, code 0; more: -5 at the first extra.
    answer(sim, THUMB_LIMIT, [(1, 2)])
    got = post(svc, "thumbtiming-check", [thumb(9), thumb(9, iid=0x102)]).json()
    assert got["code"] == 0 and [g["interfaceId"] for g in got["data"]] == [0x101]
    answer(sim, ADV_LIMIT, [(1, 2), (3, 4), (5, 6)])
    got = post(svc, "timing-check", [detail(0), detail(0, iid=0x102)]).json()
    assert got["code"] == -5 and [g["interfaceId"] for g in got["data"]] == [0x101, 0x102]
    # The SDK's error is the code.
    sim.client.set_reply(THUMB_LIMIT, err=-16)
    assert post(svc, "thumbtiming-check", [thumb(4)]).text == text({"data": [], "code": -16, "message": "ok"})
    # An empty array is asked too.
    sim.client.set_reply(ADV_LIMIT, message="EvaluationRespPb", fields={"arr": []})
    since = sim.client.last_seq()
    assert post(svc, "timing-check", []).text == text({"data": [], "code": 0, "message": "ok"})
    assert len(sim.client.log(code=ADV_LIMIT, since=since)) == 1
    # Missing objects: -5, nothing sent.
    since = sim.client.last_seq()
    for route, body in (("thumbtiming-check", [{"tagName": 4}]), ("timing-check", [{"timing": {"refresh": 1}}]),
                        ("thumbtiming-check", "not json"), ("timing-check", "not json")):
        assert post(svc, route, body).text == text({"data": [], "code": -5, "message": "ok"}), route
    assert sim.client.log(code=THUMB_LIMIT, since=since) == [] and sim.client.log(code=ADV_LIMIT, since=since) == []


def test_conversion_leaves_out_what_the_library_refuses(sim, board_root, request):
    need_schema(sim)
    svc = started(request, board_root)
    body = [{"interfaceId": 1, "interlaced": 1, "frame": 6000, "width": 1920, "height": 1080},
            {"interfaceId": 2, "interlaced": 0, "frame": 0, "width": 1920, "height": 1080},
            {"interfaceId": 3, "interlaced": 0, "frame": 6000, "width": 1280, "height": 720}]
    since = sim.client.last_seq()
    got = post(svc, "thumbtiming-2-timing", body)
    want = [dict({"interfaceId": 1}, **timing(*FHD, interlaced=1)),
            dict({"interfaceId": 3}, **timing((1280, 110, 40, 1, 1650), (720, 5, 5, 1, 750)))]
    assert got.text == text({"data": want, "code": 0, "message": "ok"})
    assert sim.client.log(since=since) == [] or all(
        e["code"] not in (THUMB_LIMIT, ADV_LIMIT) for e in sim.client.log(since=since))
    assert json.loads(post(svc, "thumbtiming-2-timing", "not json").text)["code"] == -5
