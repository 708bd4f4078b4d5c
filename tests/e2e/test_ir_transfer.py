"""Import and export of the infrared code list as a file, over HTTP: the
download and the export to a path, the upload and the import of a path,
their progress reports, the paths a client may name, and the progress
record an upload shares with its report task."""
import json
import os
import socket
import subprocess
import time

import pytest

from lib import raw_http
from lib.cloud_util import CloudHook, parse_reply, request_frame
from test_interface_start import board_file, wait_init_done
from test_ir_file import IR_FILE, Codes, item, stored
from test_port_reports import PortHook

IMPORT = "/quelm/v1/interface/irfile-import"
EXPORT = "/quelm/v1/interface/irfile-export"
DOWNLOAD = "/userdata/iot/conf.iot"
RATE = 0x40830
EXPORT_FAIL = {"code": -3, "message": ""}


@pytest.fixture(autouse=True)
def hooks(monkeypatch):
    monkeypatch.setenv("CTRLHUB_TEST_HOOKS", "1")


@pytest.fixture
def codes(service, board_root):
    wait_init_done(board_root)
    return Codes(service, board_root)


def rates(reports, timeout=10.0):
    """(percent, mode, state) of the progress reports up to the first one
    that is no longer running."""
    out = []
    deadline = time.monotonic() + timeout
    while True:
        left = deadline - time.monotonic()
        assert left > 0, "no final progress report: %s" % out
        doc = json.loads(reports.wait_report(RATE, timeout=left)["data"])
        assert doc["percent"] == doc["subpercent"] and doc["type"] == 1, doc
        assert (doc["code"], doc["message"]) == (0, "ok")
        out.append((doc["percent"], doc["mode"], doc["state"]))
        if doc["state"] != 1:
            return out


def path_import_rates(reports, timeout=10.0):
    """The reports of an import of a path (type 2), whose "config" came by
    upload, so the upload's report task reports beside the handler: the
    handler's running percentages after its first 0, and the two final
    reports (handler's and task's) in a fixed order."""
    got = []
    deadline = time.monotonic() + timeout
    while sum(1 for r in got if r[2] != 1) < 2:
        left = deadline - time.monotonic()
        assert left > 0, "no two final progress reports: %s" % got
        doc = json.loads(reports.wait_report(RATE, timeout=left)["data"])
        assert doc["percent"] == doc["subpercent"] and doc["type"] == 1 and doc["mode"] == 1, doc
        got.append((doc["percent"], doc["mode"], doc["state"]))
    assert got[0] == (0, 1, 1), got
    running = [p for p, _, st in got if st == 1 and p != 0]
    return running, sorted(r for r in got if r[2] != 1)


PATH_FAILED = ([30, 50], [(50, 1, 4), (90, 1, 4)])
PATH_DONE = ([30, 50], [(100, 1, 2), (100, 1, 2)])


def export(codes, body):
    r = codes.http.request("POST", EXPORT, body if isinstance(body, str) else json.dumps(body))
    assert r.status == 200
    return r.body


def upload(config, data=None, recorded=True):
    """An import by upload: the "config" part and, when given, the "file".
    recorded: read after the read of its request line, so the upload has
    its progress record and report task."""
    parts = [("config", None, json.dumps(config).encode())]
    if data is not None:
        parts.append(("file", "codes.iot", data if isinstance(data, bytes) else json.dumps(data).encode()))
    body, ctype = raw_http.multipart(parts, "----irBoundary",
                                     preamble=raw_http.TWO_READS_PREAMBLE if recorded else b"")
    status, _, _, got = raw_http.request("POST", IMPORT, body, {"Content-Type": ctype})
    assert status == 200
    return json.loads(got) if got else None


def import_path(path):
    return upload({"type": 2, "path": path})


def api_form(keynum, name="k", data="AAE="):
    return {"irFileId": keynum, **item(keynum, name, data)}


# ---- export ----

def test_export_download_and_back(codes, reports, service):
    codes.create([item("3", "three", "AwM="), item("1", "one")])
    got = json.loads(export(codes, {"type": 1}))
    assert got == [api_form("3", "three", "AwM="), api_form("1", "one")]
    assert rates(reports) == [(10, 2, 1), (40, 2, 1), (70, 2, 1), (100, 2, 2)]
    with open(service.path(DOWNLOAD)) as f:
        assert json.load(f) == got
    # Imported again by upload: each code replaces itself, same ids, same order.
    r = upload({"type": 1}, got)
    assert r["code"] == 0 and [d["irFileId"] for d in r["data"]] == ["3", "1"]
    assert codes.ids() == ["3", "1"]
    # And from the download file on the unit.
    codes.create([item("9")])
    r = import_path(DOWNLOAD)
    assert r == {"data": got, "code": 0, "message": "ok"}
    assert codes.ids() == ["9", "3", "1"]
    assert codes.file()[1:] == [stored("3", "three", "AwM="), stored("1", "one")]


def test_export_of_an_empty_list(codes, reports):
    assert json.loads(export(codes, {"type": 1})) == []
    assert rates(reports)[-1] == (100, 2, 2)


@pytest.mark.parametrize("body, want", [
    ({"type": 7}, [(10, 2, 1), (40, 2, 1), (100, 2, 2)]),
    ({"type": 2}, [(10, 2, 1), (40, 2, 1), (100, 2, 2)]),          # no "path"
    ({"type": 2, "path": 5}, [(10, 2, 1), (40, 2, 1), (100, 2, 2)]),
    ({}, [(10, 2, 1), (100, 2, 2)]),
    ({"type": -1}, [(10, 2, 1), (100, 2, 2)]),
    ("{not json", [(10, 2, 1), (100, 2, 2)]),
], ids=["type-7", "no-path", "path-number", "no-type", "negative", "not-json"])
def test_export_refusals(codes, reports, body, want):
    assert json.loads(export(codes, body)) == EXPORT_FAIL
    assert rates(reports) == want


def test_export_to_a_path_and_import_it(codes, reports, service):
    os.makedirs(service.path("/mnt/usb"), exist_ok=True)
    codes.create([item("5"), item("6")])
    assert json.loads(export(codes, {"type": 2, "path": "/mnt/usb/codes.json"})) == {"code": 0, "message": ""}
    assert rates(reports) == [(10, 2, 1), (40, 2, 1), (70, 2, 1), (100, 2, 2)]
    with open(service.path("/mnt/usb/codes.json")) as f:
        assert json.load(f) == [api_form("5"), api_form("6")]
    codes.req("DELETE", "irfile-delete", [{"irFileId": "5"}, {"irFileId": "6"}])
    r = import_path("/mnt/usb/codes.json")
    assert r["code"] == 0 and codes.ids() == ["5", "6"]
    assert path_import_rates(reports) == PATH_DONE


# ---- import ----

def test_import_results(codes, reports, service):
    os.makedirs(service.path("/mnt/usb"), exist_ok=True)
    with open(service.path("/mnt/usb/empty.json"), "w") as f:
        f.write("[]")
    assert import_path("/mnt/usb/empty.json") == {"data": [], "code": -1, "message": "ok"}
    assert path_import_rates(reports) == PATH_FAILED
    assert import_path("/mnt/usb/none.json") == {"data": [], "code": -3, "message": "ok"}
    assert path_import_rates(reports) == PATH_FAILED
    # No text "path": no reply text; the path never became known.
    assert upload({"type": 2}) is None
    assert path_import_rates(reports) == ([30], [(50, 1, 4), (90, 1, 4)])
    # Uploads: "[]", a file that is no JSON, no file part, another type.
    assert upload({"type": 1}, []) == {"data": [], "code": -1, "message": "ok"}
    assert upload({"type": 1}, b"{not json") == {"data": [], "code": -3, "message": "ok"}
    assert upload({"type": 1}) == {"data": [], "code": -3, "message": "ok"}
    assert upload({"type": 3}, []) is None
    # An element without "auxInfo" ends the walk; the codes before stay, saved.
    r = upload({"type": 1}, [api_form("a"), {"irFileIdInfo": {"data": ""}}, api_form("b")])
    assert r["code"] == -5 and [d["irFileId"] for d in r["data"]] == ["a"]
    assert codes.ids() == ["a"] and codes.file() == [stored("a")]


def test_import_into_a_nearly_full_list(codes):
    for start in range(0, 999, 333):
        assert codes.create([item(str(i)) for i in range(start, start + 333)])["code"] == 0
    r = upload({"type": 1}, [api_form("n1"), api_form("n2"), api_form("n3")])
    assert r == {"data": [{"irFileId": "n1", "irFileIdInfo": item("n1")["irFileIdInfo"]}],
                 "code": -3, "message": "ok"}
    assert len(codes.ids()) == 1000 and codes.ids()[-1] == "n1"
    assert len(codes.file()) == 1000


def test_import_reads_only_its_own_upload(codes, service):
    # Parts left by an earlier upload: a valid type-1 import.
    assert upload({"type": 1}, [api_form("old")])["code"] == 0
    codes.req("DELETE", "irfile-delete", [{"irFileId": "old"}])
    # An import without an upload of its own: -3, nothing taken.
    r = codes.http.request("POST", IMPORT, json.dumps({"type": 1}))
    assert r.status == 200 and r.body == b""
    assert codes.ids() == []
    # A config uploaded alone does not take the earlier "file".
    assert upload({"type": 1}) == {"data": [], "code": -3, "message": "ok"}
    assert codes.ids() == []
    # By API code 0x63424 (a request from the redundancy peer): the import
    # runs, never the export, and finds no upload of its own.
    cloud = CloudHook(service.root)
    assert cloud("peer 127.0.0.2 127.0.0.3")["ret"] == 0
    peer = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    peer.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)  # the unit holds the port too
    peer.bind(("127.0.0.3", 18106))
    peer.settimeout(20)
    try:
        peer.sendto(request_frame([(0x63424, json.dumps({"type": 1}).encode())], seq=0x42), ("127.0.0.1", 18106))
        raw, _ = peer.recvfrom(65535)
    finally:
        peer.close()
    _, seq, blocks = parse_reply(raw)
    assert seq == 0x80000042 and blocks[0][0] == 0x63424 and blocks[0][2] == b""
    assert codes.ids() == []
    assert not os.path.exists(service.path(DOWNLOAD))


# ---- paths a client names ----

REFUSED = ["/etc/x", "/mnt/../etc/x", "/mnt/usb/../../etc/x", "/mnt/link/x.json", "/mnt/" + "a" * 296,
           "relative.json", ""]


def test_client_paths_refused(codes, reports, service):
    os.makedirs(service.path("/mnt/usb"), exist_ok=True)
    os.makedirs(service.path("/etc"), exist_ok=True)
    outside = service.path("/outside")
    os.makedirs(outside, exist_ok=True)
    os.symlink(outside, service.path("/mnt/link"))
    with open(os.path.join(outside, "x.json"), "w") as f:
        json.dump([api_form("bad")], f)
    with open(service.path("/etc/x"), "w") as f:
        json.dump([api_form("bad")], f)
    assert len("/mnt/" + "a" * 296) > 255
    codes.create([item("1")])
    before = {p: open(p, "rb").read() for p in (service.path("/etc/x"), os.path.join(outside, "x.json"))}
    for path in REFUSED:
        assert json.loads(export(codes, {"type": 2, "path": path})) == EXPORT_FAIL, path
        assert rates(reports) == [(10, 2, 1), (40, 2, 1), (100, 2, 2)], path
        assert import_path(path) == {"data": [], "code": -3, "message": "ok"}, path
        assert path_import_rates(reports) == PATH_FAILED, path
    assert codes.ids() == ["1"]
    assert {p: open(p, "rb").read() for p in before} == before
    assert os.listdir(outside) == ["x.json"]


def test_import_file_over_the_body_limit_refused(codes, service):
    os.makedirs(service.path("/mnt/usb"), exist_ok=True)
    big = json.dumps([api_form("big", data="A" * (17 * 1024 * 1024))])
    with open(service.path("/mnt/usb/big.json"), "w") as f:
        f.write(big)
    assert import_path("/mnt/usb/big.json") == {"data": [], "code": -3, "message": "ok"}
    assert codes.ids() == []


@pytest.fixture
def full_fs(service):
    if os.geteuid() != 0:
        pytest.skip("mounting a small filesystem needs root")
    where = service.path("/mnt/small")
    os.makedirs(where, exist_ok=True)
    if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=16k", "tmpfs", where]).returncode != 0:
        pytest.skip("cannot mount a tmpfs here")
    yield where
    subprocess.run(["umount", where])


def test_export_to_a_full_filesystem(codes, reports, full_fs):
    codes.create([item(str(i), data="A" * 8000) for i in range(8)])
    assert json.loads(export(codes, {"type": 2, "path": "/mnt/small/codes.json"})) == EXPORT_FAIL
    assert rates(reports) == [(10, 2, 1), (40, 2, 1), (100, 2, 2)]


# ---- the progress record of an upload ----

def test_upload_imports_in_a_row_each_get_their_reports(codes, reports, service):
    hook = PortHook(service.root)
    try:
        for i in range(20):
            assert upload({"type": 1}, [api_form(str(i))])["code"] == 0, i
            got = rates(reports)
            assert got[-1] == (100, 1, 2), (i, got)
            assert all(g == (0, 1, 1) for g in got[:-1]), (i, got)
            assert hook("progress_wait_idle")["state"] == 0
    finally:
        hook.close()
    assert codes.ids() == [str(i) for i in range(20)]


def test_an_upload_read_whole_with_its_request_line_has_no_record(codes, reports, service):
    hook = PortHook(service.root)
    try:
        # The task of a record would hold before it clears the record.
        hook("progress_hold")
        assert upload({"type": 1}, [api_form("a")], recorded=False)["code"] == 0
        # No record (a type-1 import pushes nothing of its own).
        assert hook("progress") == {"state": 0, "percent": 0, "mode": 0, "type": 0}
        # Read after its request line: recorded, and its task reports.
        assert upload({"type": 1}, [api_form("b")])["code"] == 0
        assert hook("progress_wait_held")["held"] is True
        assert hook("progress") == {"state": 2, "percent": 100, "mode": 1, "type": 1}
        got = rates(reports)
        assert got[-1] == (100, 1, 2) and all(g == (0, 1, 1) for g in got[:-1]), got
    finally:
        hook("progress_release")
        hook.close()
    assert codes.ids() == ["a", "b"]


def test_import_while_the_report_task_ends(codes, reports, service):
    hook = PortHook(service.root)
    try:
        hook("progress_hold")
        assert upload({"type": 1}, [api_form("a")])["code"] == 0
        # The task has sent its last values (done) and waits before its clear.
        assert hook("progress_wait_held")["held"] is True
        assert rates(reports)[-1] == (100, 1, 2)
        # An upload now starts no task, and its import's outcome writes
        # nothing into the record that is still the first upload's.
        assert upload({"type": 1}, [api_form("b")])["code"] == 0
        assert hook("progress") == {"state": 2, "percent": 100, "mode": 1, "type": 1}
        hook("progress_release")
        assert hook("progress_wait_idle")["state"] == 0
        # The next upload has its task again.
        assert upload({"type": 1}, [api_form("c")])["code"] == 0
        assert rates(reports)[-1] == (100, 1, 2)
        assert hook("progress_wait_idle")["state"] == 0
    finally:
        hook("progress_release")
        hook.close()
    assert codes.ids() == ["a", "b", "c"]
