"""Vi caches end to end: the vId cache (20 objects, written by its save), the
item cache (20000 objects, written by a writer thread once a tick), the
download of the item cache's file and the cloud upload route.

The writer's tick is lowered with CTRLHUB_TEST_VI_TICK_MS; the test hook
<board root>/tmp/ctrlhub_vi_hook holds the writer and the item save at
fixed points ("arm P" / "release P") and tells the writer's counters.
"""
import json
import os
import socket
import struct
import sys
import threading

import pytest

from lib import procs
from lib.http_client import Http

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from lib.cloud_util import CloudHook, request_frame, parse_reply  # noqa: E402

VID_FILE = "/userdata/iot/conf/device/vi_cache_file.json"
ITEM_FILE = "/userdata/iot/conf/device/vi_cache_new_file.json"
VI = "/quelm/v1/centralctrl/vi_cache"
ITEMS = "/quelm/v1/centralctrl/vi_cache_info"
EXPORT = "/quelm/v1/node/vi_cache_export"
REPORT = 0xf0501
TICK_MS = 150


class ViHook:
    def __init__(self, root):
        path = os.path.join(root, "tmp", "ctrlhub_vi_hook")
        procs.wait_until(lambda: os.path.exists(path), 30, "vi cache hook socket")
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
        self.sock.settimeout(30)
        self.sock.connect(path)

    def __call__(self, line):
        self.sock.send(line.encode())
        return json.loads(self.sock.recv(65536).decode())

    def wait_held(self, point):
        procs.wait_until(lambda: self("state")["waiting"][point], 20, "held at " + point)

    def wait_ticks(self, n):
        start = self("state")["ticks"]
        procs.wait_until(lambda: self("state")["ticks"] >= start + n, 20, "%d ticks" % n)

    def wait_writes(self, n):
        procs.wait_until(lambda: self("state")["writes"] >= n, 20, "%d writes" % n)


@pytest.fixture
def env(monkeypatch, board_root):
    monkeypatch.setenv("CTRLHUB_TEST_HOOKS", "1")
    monkeypatch.setenv("CTRLHUB_TEST_VI_TICK_MS", str(TICK_MS))
    return board_root


def write_file(root, path, data):
    full = os.path.join(root, path.lstrip("/"))
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "w") as f:
        json.dump(data, f)


def read_file(svc, path):
    with open(svc.path(path)) as f:
        return json.loads(f.read())


def read_raw(svc, path):
    try:
        with open(svc.path(path), "rb") as f:
            return f.read()
    except FileNotFoundError:
        return None


def start(request, root, vid=None, items=None):
    if vid is not None:
        write_file(root, VID_FILE, vid)
    if items is not None:
        write_file(root, ITEM_FILE, items)
    svc = request.getfixturevalue("service")
    return svc, Http()


def registered(request):
    """The report client once a report has arrived: from then on the server
    sends it every report (the monitor pushes one every second)."""
    reports = request.getfixturevalue("reports")
    reports.recv_report(20)
    return reports


def post(http, path, body):
    r = http.post(path, body)
    assert r.status == 200, r
    return r.json()


def get_vid(http, vid):
    r = http.get(VI + "?vId=" + vid)
    assert r.status == 200, r
    return r.json()


def vid_entry(i, seq, items=None):
    return {"vId": "v%d" % i, "items": items or [], "seqId": seq}


# ---- vId cache ----

def twenty_then_one(svc, http):
    assert post(http, VI, [{"vId": "new", "items": []}])["code"] == 0
    data = read_file(svc, VID_FILE)
    assert [o["vId"] for o in data] == ["v%d" % i for i in range(1, 20)] + ["new"]
    assert [o["seqId"] for o in data] == list(range(20))
    assert all(list(o)[-1] == "seqId" for o in data)


def loads_by_position(svc, http):
    assert post(http, VI, [{"vId": "d", "items": []}])["code"] == 0
    data = read_file(svc, VID_FILE)
    assert [(o["vId"], o["seqId"]) for o in data] == [("a", 0), ("b", 1), ("c", 2), ("d", 3)]
    assert list(data[0]) == ["vId", "items", "seqId"]


def twenty_two_from_five(svc, http):
    merge = [{"vId": "v0", "items": [{"id": "x", "type": 1, "state": 1}]}]
    assert post(http, VI, merge)["code"] == 0
    data = read_file(svc, VID_FILE)
    assert len(data) == 22 and [o["seqId"] for o in data] == list(range(22))
    assert post(http, VI, merge)["code"] == 0
    data = read_file(svc, VID_FILE)
    assert [o["vId"] for o in data] == ["v%d" % i for i in range(2, 22)]
    assert [o["seqId"] for o in data] == list(range(20))


@pytest.mark.parametrize("fixture,check", [
    ([vid_entry(i, i) for i in range(20)], twenty_then_one),
    ([{"vId": "c", "items": [], "seqId": 3}, {"vId": "a", "seqId": 1, "items": []},
      {"vId": "b", "items": [], "seqId": 2}], loads_by_position),
    ([vid_entry(i, i + 5) for i in range(22)], twenty_two_from_five),
], ids=["21st-vid-drops-position-0", "seqid-order", "no-trim-without-position-0"])
def test_vid_cache_files(request, env, fixture, check):
    svc, http = start(request, env, vid=fixture)
    check(svc, http)


def test_vid_cache_saves_merge_and_reads(request, env):
    svc, http = start(request, env)
    reports = registered(request)
    first = [{"vId": "a", "items": [{"id": "1", "type": 0, "state": 1}]}]
    assert post(http, VI, first) == {"data": [], "code": 0, "message": "ok"}
    assert json.loads(reports.wait_report(REPORT)["data"]) == first
    second = [{"vId": "a", "items": [{"id": "1", "type": 2, "state": 0}, {"id": "2", "type": 1, "state": 1}]}]
    assert post(http, VI, second)["code"] == 0
    assert json.loads(reports.wait_report(REPORT)["data"]) == second
    got = get_vid(http, "a")
    assert got["code"] == 0 and got["message"] == "ok"
    assert got["data"] == [{"vId": "a", "items": [{"id": "1", "type": 2, "state": 0},
                                                   {"id": "2", "type": 1, "state": 1}]}]

    # The query's value is a text: 123 finds the vId "123".
    assert post(http, VI, [{"vId": "123", "items": []}])["code"] == 0
    reports.wait_report(REPORT)
    assert get_vid(http, "123")["data"] == [{"vId": "123", "items": []}]
    assert get_vid(http, "nope") == {"data": [], "code": -3, "message": "ok"}

    # A refused save changes nothing, in memory or in the file, and pushes nothing.
    before = read_raw(svc, VID_FILE)
    refused = [{"vId": "a", "items": [{"id": "1", "type": 9, "state": 9}]}, {"items": []}]
    assert post(http, VI, refused) == {"data": [], "code": -5, "message": "ok"}
    assert get_vid(http, "a")["data"][0]["items"][0] == {"id": "1", "type": 2, "state": 0}
    assert read_raw(svc, VID_FILE) == before
    # A vId added earlier in the same body needs "items" on its second element.
    assert post(http, VI, [{"vId": "z"}, {"vId": "z"}])["code"] == -5
    assert get_vid(http, "z")["code"] == -3
    for bad, code in ((b"{nope", -5), ({"vId": "a"}, -3), ([{"vId": 5}], -3)):
        assert post(http, VI, bad)["code"] == code
    assert post(http, VI, [{"vId": "y", "items": []}])["code"] == 0
    assert json.loads(reports.wait_report(REPORT)["data"]) == [{"vId": "y", "items": []}]


# ---- item cache ----

def ids_in_file(svc):
    return [o["id"] for o in read_file(svc, ITEM_FILE)]


def test_item_cache_saves_and_writer(request, env):
    svc, http = start(request, env)
    hook = ViHook(svc.root)
    reports = registered(request)
    body = [{"id": "a", "type": 1}, {"id": "b", "type": 1}, {"id": "c", "type": 1}]
    assert post(http, ITEMS, body) == {"data": [], "code": 0, "message": "ok"}
    assert json.loads(reports.wait_report(REPORT)["data"]) == body
    hook.wait_writes(1)
    assert ids_in_file(svc) == ["a", "b", "c"]
    assert [o["seqId"] for o in read_file(svc, ITEM_FILE)] == [0, 1, 2]

    # A re-sent id is replaced whole and moves last.
    assert post(http, ITEMS, [{"id": "a", "state": 7}])["code"] == 0
    assert json.loads(reports.wait_report(REPORT)["data"]) == [{"id": "a", "state": 7}]
    hook.wait_writes(2)
    assert read_file(svc, ITEM_FILE)[-1] == {"id": "a", "state": 7, "seqId": 2}
    assert ids_in_file(svc) == ["b", "c", "a"]

    # Refused bodies change nothing and push nothing; saves go on after them.
    writes = hook("state")["writes"]
    for bad, code in (({"id": "q"}, -3), (b"nope", -5), ([{"id": "q"}, {"x": 1}], -5),
                      ([{"id": "q"}, {"id": 3}], -3)):
        assert post(http, ITEMS, bad) == {"data": [], "code": code, "message": "ok"}
    assert hook("state")["saves"] == 0 and hook("state")["sync"] == 0
    assert post(http, ITEMS, [{"id": "d"}])["code"] == 0
    assert json.loads(reports.wait_report(REPORT)["data"]) == [{"id": "d"}]
    hook.wait_writes(writes + 1)
    assert ids_in_file(svc) == ["b", "c", "a", "d"]

    # A save during a pass: the pass gives way, the next one writes.
    gave_way = hook("state")["gave_way"]
    writes = hook("state")["writes"]
    hook("arm pass")
    assert post(http, ITEMS, [{"id": "e"}])["code"] == 0
    hook.wait_held("pass")
    done = {}
    t = threading.Thread(target=lambda: done.update(r=post(Http(), ITEMS, [{"id": "f"}])))
    t.start()
    procs.wait_until(lambda: hook("state")["saves"] == 1, 10, "save counted")
    hook("release pass")
    t.join(20)
    assert done["r"]["code"] == 0
    assert hook("state")["gave_way"] == gave_way + 1
    hook.wait_writes(writes + 1)
    assert ids_in_file(svc)[-2:] == ["e", "f"]

    # A save completed during the writer's unlocked write is written by the next pass.
    writes = hook("state")["writes"]
    hook("arm write")
    assert post(http, ITEMS, [{"id": "g"}])["code"] == 0
    hook.wait_held("write")
    assert post(http, ITEMS, [{"id": "h"}])["code"] == 0
    hook("release write")
    hook.wait_writes(writes + 2)
    assert ids_in_file(svc)[-2:] == ["g", "h"]


def test_writer_waits_for_every_save_in_progress(request, env):
    """A save over HTTP holds the lock; a peer save has counted itself and
    waits before the lock; when the first ends, the writer still waits."""
    svc, http = start(request, env)
    hook = ViHook(svc.root)
    cloud = CloudHook(svc.root)
    assert cloud("peer 127.0.0.2 127.0.0.3")["ret"] == 0
    writes = hook("state")["writes"]
    hook("arm save_locked")
    done = {}
    t = threading.Thread(target=lambda: done.update(r=post(Http(), ITEMS, [{"id": "http"}])))
    t.start()
    hook.wait_held("save_locked")
    hook("arm save_counted")
    peer = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    # Beside the unit's own socket on every address of the port.
    peer.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    peer.bind(("127.0.0.3", 18106))
    peer.settimeout(20)
    try:
        peer.sendto(request_frame([(0xf0502, json.dumps([{"id": "peer"}]).encode())], seq=0x41),
                    ("127.0.0.1", 18106))
        hook.wait_held("save_counted")
        hook("release save_locked")
        t.join(20)
        assert done["r"]["code"] == 0
        hook.wait_ticks(3)
        state = hook("state")
        assert state["writes"] == writes and state["sync"] == 1 and state["saves"] == 1
        assert read_raw(svc, ITEM_FILE) is None
        hook("release save_counted")
        raw, _ = peer.recvfrom(65535)
        f, seq, blocks = parse_reply(raw)
        assert seq == 0x80000041 and json.loads(blocks[0][2])["code"] == 0
    finally:
        peer.close()
    hook.wait_writes(writes + 1)
    assert ids_in_file(svc) == ["http", "peer"]


def test_item_cache_trims_in_the_writer(request, env):
    items = [{"id": "x%d" % i, "seqId": i} for i in range(20001)]
    svc, http = start(request, env, items=items)
    hook = ViHook(svc.root)
    assert post(http, ITEMS, [{"id": "x5", "v": 1}])["code"] == 0
    hook.wait_writes(1)
    got = ids_in_file(svc)
    assert len(got) == 20000
    assert got[0] == "x1" and got[-1] == "x5" and "x0" not in got
    assert read_file(svc, ITEM_FILE)[-1] == {"id": "x5", "v": 1, "seqId": 19999}


def test_pending_items_are_written_at_stop(request, env, monkeypatch):
    monkeypatch.setenv("CTRLHUB_TEST_VI_TICK_MS", "600000")
    svc, http = start(request, env)
    assert post(http, ITEMS, [{"id": "late"}])["code"] == 0
    assert read_raw(svc, ITEM_FILE) is None
    assert svc.proc.stop(grace=10) == 0
    assert ids_in_file(svc) == ["late"]


# ---- download and cloud upload ----

def chunked_body(raw):
    assert raw is not None
    return raw


def test_export_delivers_whole_files_while_the_writer_rewrites(request, env):
    svc, http = start(request, env)
    r = http.get(EXPORT)
    assert r.status == 200 and r.body == b""
    hook = ViHook(svc.root)
    stop = threading.Event()

    def saves():
        h = Http()
        n = 0
        while not stop.is_set():
            n += 1
            post(h, ITEMS, [{"id": "k%d" % (i % 300), "n": n, "pad": "p" * 200} for i in range(300)])

    t = threading.Thread(target=saves)
    t.start()
    try:
        hook.wait_writes(1)
        start_writes = hook("state")["writes"]
        seen = 0
        while hook("state")["writes"] < start_writes + 3 or seen < 5:
            r = http.get(EXPORT)
            assert r.status == 200 and r.body, (r, r.headers, hook("state"))
            data = json.loads(r.body)
            assert len(data) == 300 and len({o["n"] for o in data}) == 1
            seen += 1
    finally:
        stop.set()
        t.join(30)


def test_cloud_vi_cache_info(request, env):
    svc, http = start(request, env)
    reports = registered(request)
    r = http.get("/quelm/v1/centralctrl/cloud_vi_cache_info")
    assert r.status == 200 and r.json() == {"code": 0, "message": "ok"}
    rep = json.loads(reports.wait_report(0x50102)["data"])
    assert rep["nodeId"] == 0 and list(rep) == ["nodeId", "general"]
    assert isinstance(rep["general"]["name"], str)
