"""EDID files and state against the simulator: an upload applied to one
connector or to all, refused uploads, reading the EDID back as bytes or
into the connector's file, the EDID state and the preset it restores, and
the state set by a request of the redundancy peer."""
import base64
import errno
import json
import os
import shutil
import socket

import pytest

from lib import mountns, procs, raw_http
from lib.http_client import Http
from lib.cloud_util import CloudHook, parse_reply, request_frame
from test_video_interface import (CARD, PORT_FILE, SET_PRESET, SLOT0, add_card, board_file, log_mark, log_since,
                                  need_schema, port_file, read_json, started, thumb_body, video, write_json)

SET_EDID = 0x30111
GET_EDID = 0x30112
EDID_DIR = "/userdata/iot/edid/"
PREVIOUS = bytes((i * 7 + 3) % 256 for i in range(512))


@pytest.fixture
def hooks(monkeypatch):
    monkeypatch.setenv("CTRLHUB_TEST_HOOKS", "1")


def card_videos():
    return [video(0), video(1, edid=base64.b64encode(PREVIOUS).decode()), video(2), video(3), video(4)]


def edid_started(sim, board_root, request):
    need_schema(sim)
    write_json(board_root, PORT_FILE % CARD, port_file(card_videos()))
    return started(request, board_root)


def upload(parts):
    body, ctype = raw_http.multipart(parts)
    r = Http().request("PUT", "/quelm/v1/interface/edid-file", body=body, headers={"Content-Type": ctype})
    assert r.status == 200, r
    return r


def ids_part(ids):
    return ("interfaceIds", "ids.json", json.dumps([{"interfaceId": i} for i in ids]).encode())


def sent_edids(sim, since):
    out = []
    for e in sim.client.log(code=SET_EDID, since=since, decode=True):
        m = e["msg"]
        out.append(((m["interface"].get("slot", 0), m["interface"].get("connector", 0)),
                    base64.b64decode(m.get("edid", ""))))
    return out


def edid_file(root, slot, conn):
    p = board_file(root, EDID_DIR + "edid_%d_%d.bin" % (slot, conn))
    if not os.path.exists(p):
        return None
    with open(p, "rb") as f:
        return f.read()


def get_edid(svc, **query):
    r = svc.http.get("/quelm/v1/interface/edid-file", query=query)
    assert r.status == 200, r
    return r.body


def test_uploads_apply_refuse_and_read_back(sim, board_root, request):
    svc = edid_started(sim, board_root, request)
    card = PORT_FILE % CARD
    new = bytes([0x00, 0xFF] * 128)  # 256 bytes, zeros included

    since = sim.client.last_seq()
    assert upload([("file", "e.bin", new), ids_part([0x101])]).text == '{"code":0,"message":""}'
    assert edid_file(board_root, 1, 1) == new
    v = read_json(board_root, card)["video_info"][1]
    assert len(v["edid"]) == 684
    assert base64.b64decode(v["edid"]) == new + PREVIOUS[256:]
    assert v["edidState"] == 1 and v["timingSelect"] == 2
    assert sent_edids(sim, since) == [((1, 1), new + PREVIOUS[256:])]

    # Refused, nothing changed: 600 bytes, or a part this request did not stage.
    before = open(board_file(board_root, card), "rb").read()
    since = sim.client.last_seq()
    for parts in ([("file", "e.bin", bytes(600)), ids_part([0x101])], [("file", "e.bin", new)], [ids_part([0x101])]):
        assert upload(parts).text == '{"code":-3,"message":""}'
        assert edid_file(board_root, 1, 1) == new
        assert open(board_file(board_root, card), "rb").read() == before
    assert sent_edids(sim, since) == []

    # respondsType 0: the stored file while "edidState" is 1, else the SDK's bytes.
    assert get_edid(svc, respondsType=0, interfaceId=0x101) == new
    sdk = bytes([0, 1, 0, 2]) + bytes(124)
    sim.client.set_reply(GET_EDID, message="ApiInterfaceGetEDIDPb", fields={"edid": base64.b64encode(sdk).decode()})
    assert get_edid(svc, respondsType=0, interfaceId=0x102) == sdk
    sim.client.set_reply(GET_EDID, message="ApiInterfaceGetEDIDPb",
                         fields={"edid": base64.b64encode(bytes(513)).decode()})
    assert get_edid(svc, respondsType=0, interfaceId=0x102) == b""
    # An answer that does not parse whole (a cut record after the EDID):
    # the EDID read before the fault.
    sim.client.set_reply(GET_EDID, data=b"\x0a\x04" + sdk[:4] + b"\x08")
    assert get_edid(svc, respondsType=0, interfaceId=0x102) == sdk[:4]
    assert get_edid(svc, respondsType=0, interfaceId=0x909) == b""
    assert get_edid(svc, respondsType=1, interfaceId=0x101) == b'{"code":-3,"message":""}'

    # -1: every connector, each its own file and address.
    everyone = [(s["interfaceId"] >> 8, s["interfaceId"] & 0xFF)
                for s in svc.http.api("GET", "interface/edid-state", query={"interfaceId": -1})["data"]]
    assert (1, 4) in everyone and len(everyone) >= 5
    since = sim.client.last_seq()
    assert upload([("file", "e.bin", new), ids_part([-1])]).text == '{"code":0,"message":""}'
    assert [a for a, _ in sent_edids(sim, since)] == everyone
    assert all(edid_file(board_root, s, c) == new for s, c in everyone)


def test_export_into_a_missing_folder(sim, board_root, request):
    svc = edid_started(sim, board_root, request)
    shutil.rmtree(board_file(board_root, EDID_DIR), ignore_errors=True)
    sdk = bytes(range(256)) * 2
    sim.client.set_reply(GET_EDID, message="ApiInterfaceGetEDIDPb", fields={"edid": base64.b64encode(sdk).decode()})
    body = get_edid(svc, respondsType=2, interfaceId=0x102)
    assert body == b'{"data":{"path":"/userdata/iot/edid/edid_1_2.bin"},"code":0,"message":""}'
    assert edid_file(board_root, 1, 2) == sdk
    sim.client.set_reply(GET_EDID, err=-16)
    assert get_edid(svc, respondsType=2, interfaceId=0x102) == b'{"code":-16,"message":""}'
    assert edid_file(board_root, 1, 2) == sdk


def two_boards_started(sim, board_root, request):
    """The service with the card and a second board in slot 0 (two video
    connectors)."""
    need_schema(sim)
    write_json(board_root, PORT_FILE % SLOT0, port_file([video(0), video(1)]))
    svc = edid_started(sim, board_root, request)
    add_card(sim, svc, *SLOT0)
    return svc


def test_edid_state_blocks_presets_and_zero_restores_the_default(sim, board_root, request):
    svc = two_boards_started(sim, board_root, request)
    put = svc.http.put
    ok = '{"data":[],"code":0,"message":"ok"}'

    since = sim.client.last_seq()
    assert put("/quelm/v1/interface/edid-state", [{"interfaceId": 0x103, "edidState": 1}]).text == ok
    assert sim.client.log(since=since) == [] or all(e["code"] not in (SET_EDID, SET_PRESET)
                                                     for e in sim.client.log(since=since))
    card_before = open(board_file(board_root, PORT_FILE % CARD), "rb").read()
    assert put("/quelm/v1/interface/preset-thumb-timing", [thumb_body(0x103, 640, 480, 6000)]).text == ok
    assert open(board_file(board_root, PORT_FILE % CARD), "rb").read() == card_before
    states = svc.http.api("GET", "interface/edid-state", query={"interfaceId": 0x103})
    assert states == {"data": [{"interfaceId": 0x103, "edidState": 1}], "code": 0, "message": "ok"}

    # 0 on slot 0, connector 0: the default thumb preset, sent and saved.
    since = sim.client.last_seq()
    assert put("/quelm/v1/interface/edid-state", [{"interfaceId": 0, "edidState": 0}]).text == ok
    assert [e["data"] for e in sim.client.log(code=SET_PRESET, since=since)] == \
        [bytes.fromhex("0A 0D 0A 00 12 09 08 80 1E 10 F0 10 18 F0 2E").hex()]
    v = read_json(board_root, PORT_FILE % SLOT0)["video_info"][0]
    assert v["timingSelect"] == 0 and v["edidState"] == 0
    assert v["presetTiming"]["horizontal"]["addTime"] == 3840 and v["presetTiming"]["refresh"] == 6000
    assert put("/quelm/v1/interface/edid-state", "not json").text == '{"data":[],"code":-5,"message":"ok"}'


def test_edid_state_lists_are_bounded_and_each_board_written_once(sim, board_root, request):
    svc = two_boards_started(sim, board_root, request)
    put = svc.http.put
    files = [board_file(board_root, PORT_FILE % b) for b in (CARD, SLOT0)]
    everyone = svc.http.api("GET", "interface/edid-state", query={"interfaceId": -1})["data"]
    assert {0x000, 0x001, 0x101, 0x104} <= {s["interfaceId"] for s in everyone}

    # Longer than the unit has video connectors: refused, nothing applied.
    for n in (1000, len(everyone) + 1):
        before = [open(f, "rb").read() for f in files]
        since = sim.client.last_seq()
        mark = log_mark(svc)
        body = [{"interfaceId": 0x101, "edidState": 0}, {"interfaceId": 0x102, "edidState": 1}] * (n // 2) + \
            [{"interfaceId": 0x103, "edidState": 1}] * (n % 2)
        assert len(body) == n
        assert put("/quelm/v1/interface/edid-state", body).text == '{"data":[],"code":-5,"message":"ok"}', n
        assert [open(f, "rb").read() for f in files] == before, n
        assert svc.http.api("GET", "interface/edid-state", query={"interfaceId": -1})["data"] == everyone, n
        assert sim.client.log(code=SET_PRESET, since=since) == [], n
        assert "modelid 29202" not in log_since(svc, mark), n

    # A list as long as the connectors, a connector named twice and two
    # boards: each port file written once, after all its elements; the
    # preset of each connector set to 0 sent once.
    body = [{"interfaceId": 0x101, "edidState": 1}, {"interfaceId": 0x102, "edidState": 1},
            {"interfaceId": 0x101, "edidState": 0}, {"interfaceId": 0x000, "edidState": 0},
            {"interfaceId": 0x001, "edidState": 7}, {"interfaceId": 0x909, "edidState": 1}]
    body += [{"interfaceId": 0x102, "edidState": 1}] * (len(everyone) - len(body))
    since = sim.client.last_seq()
    mark = log_mark(svc)
    assert put("/quelm/v1/interface/edid-state", body).text == '{"data":[],"code":0,"message":"ok"}'
    log = log_since(svc, mark)
    assert (log.count("slot 1 modelid 29202"), log.count("slot 0 modelid 29202")) == (1, 1)
    sent = []
    for e in sim.client.log(code=SET_PRESET, since=since, decode=True):
        (el,) = e["msg"]["resolution_arr"]
        sent.append(((el["interface"].get("slot", 0), el["interface"].get("connector", 0)),
                     (el["resolution"]["h"], el["resolution"]["v"], el["resolution"]["frame"])))
    assert sorted(sent) == [((0, 0), (3840, 2160, 6000)), ((1, 1), (3840, 2160, 6000))]
    card = read_json(board_root, PORT_FILE % CARD)["video_info"]
    slot0 = read_json(board_root, PORT_FILE % SLOT0)["video_info"]
    for v, state, select in ((card[1], 0, 0), (card[2], 1, 0), (slot0[0], 0, 0), (slot0[1], 7, 0)):
        assert (v["edidState"], v["timingSelect"]) == (state, select), v
    for v in (card[1], slot0[0]):
        assert v["presetTiming"]["horizontal"]["addTime"] == 3840 and v["presetTiming"]["refresh"] == 6000
    assert card[2]["presetTiming"] == video(2)["presetTiming"]
    states = {s["interfaceId"]: s["edidState"]
              for s in svc.http.api("GET", "interface/edid-state", query={"interfaceId": -1})["data"]}
    assert (states[0x101], states[0x102], states[0x000], states[0x001]) == (0, 1, 0, 7)


def test_peer_sets_the_edid_state_through_the_put_row(sim, board_root, request, hooks):
    svc = edid_started(sim, board_root, request)
    cloud = CloudHook(svc.root)
    assert cloud("peer 127.0.0.2 127.0.0.3")["ret"] == 0
    peer = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    peer.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)  # the unit holds the port too
    peer.bind(("127.0.0.3", 18106))
    peer.settimeout(20)
    try:
        body = json.dumps([{"interfaceId": 0x102, "edidState": 1}]).encode()
        peer.sendto(request_frame([(0x61209, body)], seq=0x51), ("127.0.0.1", 18106))
        raw, _ = peer.recvfrom(65535)
        _, seq, blocks = parse_reply(raw)
        assert seq == 0x80000051
        assert json.loads(blocks[0][2]) == {"data": [], "code": 0, "message": "ok"}
        # A mirrored upload staged nothing on this unit: refused.
        peer.sendto(request_frame([(0x61105, b"")], seq=0x52), ("127.0.0.1", 18106))
        raw, _ = peer.recvfrom(65535)
        assert json.loads(parse_reply(raw)[2][0][2]) == {"code": -3, "message": ""}
    finally:
        peer.close()
    states = svc.http.api("GET", "interface/edid-state", query={"interfaceId": 0x102})["data"]
    assert states == [{"interfaceId": 0x102, "edidState": 1}]


def test_a_copy_that_fails_changes_neither_the_port_file_nor_the_sdk(sim, board_root, request):
    svc = edid_started(sim, board_root, request)
    card = PORT_FILE % CARD
    before = open(board_file(board_root, card), "rb").read()
    target = board_file(board_root, EDID_DIR + "edid_1_1.bin")
    os.makedirs(target)
    since = sim.client.last_seq()
    assert upload([("file", "e.bin", bytes(range(128))), ids_part([0x101])]).text == '{"code":-3,"message":""}'
    assert sent_edids(sim, since) == []
    assert open(board_file(board_root, card), "rb").read() == before
    states = svc.http.api("GET", "interface/edid-state", query={"interfaceId": 0x101})["data"]
    assert states == [{"interfaceId": 0x101, "edidState": 0}]
    # Still the SDK's EDID, not the upload.
    sdk = bytes([9, 8, 7]) + bytes(125)
    sim.client.set_reply(GET_EDID, message="ApiInterfaceGetEDIDPb", fields={"edid": base64.b64encode(sdk).decode()})
    assert get_edid(svc, respondsType=0, interfaceId=0x101) == sdk


def fill(folder):
    """Writes a file into folder until its file system is full."""
    fd = os.open(os.path.join(folder, "filler"), os.O_WRONLY | os.O_CREAT, 0o644)
    try:
        while True:
            os.write(fd, bytes(4096))
    except OSError as e:
        assert e.errno == errno.ENOSPC, e
    finally:
        os.close(fd)


def test_an_export_that_cannot_be_written_answers_minus_3_and_leaves_nothing(sim, board_root, request):
    # The service's EDID folder is a small tmpfs that only it sees, filled
    # up: the export's file opens, its write runs short.
    need_schema(sim)
    with mountns.private_mounts() as why:
        if why is not None:
            pytest.skip("no mount namespace: %s" % why)
        mountns.tmpfs(board_file(board_root, EDID_DIR), 64 * 1024)
        svc = edid_started(sim, board_root, request)
    folder = mountns.seen_by(svc.proc.pid, board_file(board_root, EDID_DIR))
    sdk = bytes(range(256))
    sim.client.set_reply(GET_EDID, message="ApiInterfaceGetEDIDPb", fields={"edid": base64.b64encode(sdk).decode()})
    fill(folder)
    assert get_edid(svc, respondsType=2, interfaceId=0x102) == b'{"code":-3,"message":""}'
    assert os.listdir(folder) == ["filler"]

    # An earlier export stays whole.
    os.remove(os.path.join(folder, "filler"))
    earlier = bytes([0xEE]) * 128
    with open(os.path.join(folder, "edid_1_2.bin"), "wb") as f:
        f.write(earlier)
    fill(folder)
    assert get_edid(svc, respondsType=2, interfaceId=0x102) == b'{"code":-3,"message":""}'
    assert sorted(os.listdir(folder)) == ["edid_1_2.bin", "filler"]
    with open(os.path.join(folder, "edid_1_2.bin"), "rb") as f:
        assert f.read() == earlier

    # With room again the same export is written.
    os.remove(os.path.join(folder, "filler"))
    assert get_edid(svc, respondsType=2, interfaceId=0x102) == \
        b'{"data":{"path":"/userdata/iot/edid/edid_1_2.bin"},"code":0,"message":""}'
    with open(os.path.join(folder, "edid_1_2.bin"), "rb") as f:
        assert f.read() == sdk


def upload_list(ids_json):
    return upload([("file", "e.bin", bytes(range(64))), ("interfaceIds", "ids.json", ids_json)])


def test_upload_lists_are_refused_whole_or_applied_once_per_connector(sim, board_root, request):
    svc = edid_started(sim, board_root, request)
    card = PORT_FILE % CARD
    before = open(board_file(board_root, card), "rb").read()
    one = {"interfaceId": 0x101}
    refused = [("1000 names", [one] * 1000), ("100000 names", [one] * 100000), ("a text", ["x"]),
               ("no interfaceId", [{"id": 0x101}]), ("a fraction", [{"interfaceId": 257.5}]),
               ("a text id", [{"interfaceId": "257"}]), ("a good one, then a text", [one, "x"]),
               ("no list", {"interfaceId": 0x101})]
    for name, ids in refused:
        since = sim.client.last_seq()
        assert upload_list(json.dumps(ids).encode()).text == '{"code":-5,"message":""}', name
        assert sent_edids(sim, since) == [], name
        assert open(board_file(board_root, card), "rb").read() == before, name
        assert edid_file(board_root, 1, 1) is None, name

    # Each connector the list names once, however often; its board's port
    # file written once.
    everyone = [(s["interfaceId"] >> 8, s["interfaceId"] & 0xFF)
                for s in svc.http.api("GET", "interface/edid-state", query={"interfaceId": -1})["data"]]
    for ids, want in (([0x101, 0x102, 0x101, 0x101], [(1, 1), (1, 2)]), ([0x101, -1, -5], everyone)):
        since = sim.client.last_seq()
        mark = log_mark(svc)
        assert upload_list(json.dumps([{"interfaceId": i} for i in ids]).encode()).text == \
            '{"code":0,"message":""}', ids
        assert sorted(a for a, _ in sent_edids(sim, since)) == sorted(want), ids
        assert log_since(svc, mark).count("slot 1 modelid 29202") == 1, ids
