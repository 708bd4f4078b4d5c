"""Matrix routes against the simulator: the routes, the requests each route
sends, the edit report, and the routes applied at start-up and when a matrix
card comes online, also while clients change them."""
import base64
import json
import os
import threading
import time

import pytest

from test_interface_start import need_schema, started, write_json, board_file

MATRIX_ATTR = 0x3050C
MATRIX_INFO = 0x3050D
AUDIO_OUT = 0x3050E
MATRIX_CODES = (MATRIX_ATTR, MATRIX_INFO, AUDIO_OUT)
REPORT_CARD = 0x3A001
MATRIX_FILE = "/userdata/iot/conf/interface/matrix_file.json"


def route(in_id, out_id, out_type=0, aux=()):
    return {"matrixIdInfo": {"inId": in_id, "inType": 0, "outId": out_id, "outType": out_type},
            "auxInfo": list(aux)}


def sent(sim, since):
    """The matrix requests since a log position, decoded."""
    out = []
    for e in sim.client.log(since=since, decode=True):
        if e["code"] in MATRIX_CODES:
            out.append((e["code"], e.get("msg", {})))
    return out


def ids(http):
    return [r["matrixId"] for r in http.api("GET", "interface/matrix-list")["data"]["list"]]


def stored_file(root):
    with open(board_file(root, MATRIX_FILE)) as f:
        return json.load(f)


@pytest.mark.parametrize("aux,out_type,want", [
    # No attributes: the connection only.
    ([], 0, [(MATRIX_INFO, {"inIntf": {"slot": 1}, "outIntf": {"slot": 1, "connector": 4}})]),
    # Video off: the connection, then the video attribute switched off.
    ([{"outAttribute": 0, "enable": 0}], 0,
     [(MATRIX_INFO, {"inIntf": {"slot": 1}, "outIntf": {"slot": 1, "connector": 4}}),
      (MATRIX_ATTR, {"interface": {"slot": 1, "connector": 4}, "outAttr": [{}]})]),
    # Audio off on a video output: no attribute request, the audio one with 0.
    ([{"outAttribute": 1, "enable": 0}], 0,
     [(MATRIX_INFO, {"inIntf": {"slot": 1}, "outIntf": {"slot": 1, "connector": 4}}),
      (AUDIO_OUT, {"inIntf": {"slot": 1}, "outIntf": {"slot": 1, "connector": 4}})]),
    # An audio output goes to connector 8 of its slot, switched on.
    ([], 1, [(AUDIO_OUT, {"inIntf": {"slot": 1}, "outIntf": {"slot": 1, "connector": 8},
                          "enable": 1})]),
])
def test_a_created_route_sends_what_its_attributes_say(sim, board_root, request, aux, out_type, want):
    need_schema(sim)
    svc = started(request, board_root)
    since = sim.client.last_seq()
    r = svc.http.api("POST", "interface/matrix-create", [route(0x100, 0x104 if out_type == 0 else 0x103,
                                                               out_type, aux)])
    assert r["code"] == 0 and r["message"] == "ok"
    assert [x["matrixId"] for x in r["data"]] == [1]
    assert sent(sim, since) == want


def test_create_edit_delete_keep_the_list_and_the_file(sim, board_root, request):
    need_schema(sim)
    svc = started(request, board_root)
    ws = request.getfixturevalue("reports")
    http = svc.http
    r = http.api("POST", "interface/matrix-create",
                 [route(0x100, 0x104), route(0x101, 0x105), route(0x102, 0x504)])
    assert [x["matrixId"] for x in r["data"]] == [1, 2, 3]
    assert list(r["data"][0]) == ["matrixId", "matrixIdInfo", "auxInfo"]
    # Slot 5 holds no card: stored, nothing sent.
    assert http.api("GET", "interface/matrix-list", query={"matrixId": 3})["data"] == {
        "list": [r["data"][2]], "count": 0, "page": 0, "totalCount": 0, "totalPage": 0}

    since = sim.client.last_seq()
    edit = [dict(r["data"][0], auxInfo=[{"outAttribute": 0, "enable": 1}], note="kept")]
    text = json.dumps(edit)
    e = http.api("PUT", "interface/matrix-edit", text)
    assert e == {"data": [], "code": 0, "message": "ok"}
    rep = ws.wait_report(0x63612)
    assert rep["data"] == text.encode()
    assert [c for c, _ in sent(sim, since)] == [MATRIX_INFO, MATRIX_ATTR]
    assert ids(http) == [2, 3, 1]  # an edited route moves to the end

    assert http.api("PUT", "interface/matrix-edit", [dict(edit[0], matrixId=9)])["code"] == -3
    since = sim.client.last_seq()
    assert http.api("DELETE", "interface/matrix-delete", [{"matrixId": 3}])["code"] == 0
    assert http.api("DELETE", "interface/matrix-delete", [{"matrixId": 3}])["code"] == -3
    assert sent(sim, since) == []  # a delete leaves the hardware as it is
    assert ids(http) == [2, 1]
    listed = http.api("GET", "interface/matrix-list")["data"]["list"]
    assert stored_file(board_root) == listed
    assert listed[1]["note"] == "kept"

    # Ids: highest plus one; a failing element ends the request after the
    # earlier ones were created.
    bad = http.api("POST", "interface/matrix-create", [route(0x100, 0x104), {"matrixIdInfo": {}}])
    assert bad["code"] == -5 and [x["matrixId"] for x in bad["data"]] == [3]
    assert ids(http) == [2, 1, 3]
    assert http.api("POST", "interface/matrix-create", "not json") == {"code": -5, "message": "ok"}


def test_stored_routes_are_applied_at_start_and_when_a_matrix_card_comes(sim, board_root, request):
    need_schema(sim)
    write_json(board_root, MATRIX_FILE, [
        dict(route(0x100, 0x104, aux=[{"outAttribute": 0, "enable": 1}]), matrixId=4),
        dict(route(0x100, 0x203), matrixId=7),  # slot 2 comes later
    ])
    svc = started(request, board_root)
    assert [c for c, _ in sent(sim, 0)] == [MATRIX_INFO, MATRIX_ATTR]
    since = sim.client.last_seq()
    sim.client.push_report(REPORT_CARD, message="ApiCardGetAttribPb",
                           fields={"arr": [{"slot": 2, "modelid": 29202, "status": "ONLINE"}]})
    sim.client.wait_for(code=MATRIX_INFO, since=since, count=2, timeout_ms=15000)
    again = sent(sim, since)
    assert [c for c, _ in again] == [MATRIX_INFO, MATRIX_ATTR, MATRIX_INFO]
    assert again[2][1]["outIntf"] == {"slot": 2, "connector": 3}
    assert ids(svc.http) == [4, 7]


def test_changes_while_routes_are_applied(sim, board_root, request):
    """Edits and deletes from HTTP while the report thread applies every
    route for a matrix card coming online; run under the thread sanitizer
    build to see the route list shared cleanly."""
    need_schema(sim)
    svc = started(request, board_root)
    http = svc.http
    http.api("POST", "interface/matrix-create", [route(0x100, 0x104 + i % 4) for i in range(8)])
    sim.client.set_reply(MATRIX_INFO, delay_ms=40)
    sim.client.set_reply(MATRIX_ATTR, delay_ms=40)

    errors = []

    def cards():
        try:
            for n in range(3):
                for status in ("ONLINE", "OFFLINE"):
                    sim.new_client().push_report(
                        REPORT_CARD, message="ApiCardGetAttribPb",
                        fields={"arr": [{"slot": 2, "modelid": 29202, "status": status}]})
                    time.sleep(0.3)
        except Exception as ex:  # noqa: BLE001
            errors.append(ex)

    t = threading.Thread(target=cards)
    t.start()
    for n in range(6):
        listed = http.api("GET", "interface/matrix-list")["data"]["list"]
        first = dict(listed[0], auxInfo=[{"outAttribute": 0, "enable": n % 2}])
        assert http.api("PUT", "interface/matrix-edit", [first])["code"] == 0
        if n % 2:
            assert http.api("DELETE", "interface/matrix-delete", [{"matrixId": listed[-1]["matrixId"]}])["code"] == 0
            http.api("POST", "interface/matrix-create", [route(0x101, 0x105)])
    t.join()
    assert not errors
    assert svc.proc.alive()
    assert stored_file(board_root) == http.api("GET", "interface/matrix-list")["data"]["list"]
    assert len(stored_file(board_root)) == 8
