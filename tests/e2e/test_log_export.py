"""Log export against the service: the archive of the log folder (a plain
tar of its non-dot entries, the service's own log among them), its
progress, one export at a time, a path on removable storage named by the
client, and a tar that fails."""
import io
import os
import subprocess
import tarfile
import uuid

import pytest

from lib import procs, raw_http

ARCHIVE = "userdata/log.tar.gz"
LOG_DIR = "userdata/log"
HOLD = "tmp/ctrlhub_compress_hold"


@pytest.fixture
def hooks(monkeypatch):
    monkeypatch.setenv("CTRLHUB_TEST_HOOKS", "1")


@pytest.fixture
def unit(service):
    procs.wait_init_done(service)
    root = service.root
    for rel, data in (("a.log", b"first\n"), ("b.log", b"second\n" * 100), (".hidden", b"x"),
                      ("old/c.log", b"third\n")):
        path = os.path.join(root, LOG_DIR, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
    return service


def progress(unit):
    r = unit.http.api("GET", "node/compresslog/progress")
    assert r["code"] == 0 and r["message"] == "" and r["data"]["nodeId"] == 0
    return r["data"]["status"], r["data"]["progress"]


def wait_end(unit):
    procs.wait_until(lambda: progress(unit)[0] != 1, 30, "export end")
    return progress(unit)


def compress(unit, body):
    return unit.http.api("PUT", "node/compresslog", body)


def names(data):
    with tarfile.open(fileobj=io.BytesIO(data), mode="r:") as t:
        return sorted(m.name for m in t.getmembers())


def test_export_and_download(unit):
    assert progress(unit) == (0, 0)
    assert compress(unit, {"compressType": 0, "isAllCompress": 1}) == {"code": 0, "message": ""}
    assert wait_end(unit) == (2, 100)
    status, _, headers, chunked = raw_http.request("GET", "/quelm/v1/node/exportlog")
    assert status == 200 and headers["transfer-encoding"] == "chunked"
    _, body = raw_http.chunks(chunked)
    assert body == open(os.path.join(unit.root, ARCHIVE), "rb").read()
    assert body[:2] != b"\x1f\x8b"  # not gzip-compressed, whatever the name says
    assert names(body) == ["a.log", "b.log", "ctrlhub.log", "old", "old/c.log"]
    # Any known or unknown log type: the whole folder.
    assert compress(unit, {"compressType": 0, "isAllCompress": 0, "logTypes": [2]})["code"] == 0
    assert wait_end(unit) == (2, 100)


def logged_requests(unit):
    """Requests whose handlers log what they were given: the lines they
    leave in the service's log."""
    code, rule = ("%s-%s" % (what, uuid.uuid4().hex[:8]) for what in ("code", "rule"))
    aux = {"devType": "tv", "devManufacturer": "acme", "devModel": "m1", "keyNum": code, "keyName": "k"}
    reply = unit.http.api("POST", "interface/irfile-create", [{"irFileIdInfo": {"auxInfo": aux, "data": "AAE="}}])
    assert reply["code"] == 0
    assert unit.http.api("POST", "centralctrl/threshold_create", {"key": "k", "data": [{
        "isEnable": 1, "triggerId": rule, "triggeringTime": 100, "triggerName": "n", "logicFunc": "t1",
        "eventList": [], "thresholdInfo": [{"deviceId": "d1", "thresholdId": "t1", "cmdType": 3, "cmdId": 4,
                                            "compare": 2, "valueType": 10, "value": "20"}]}]})["code"] == 0
    return ["st_file_info.n_file_id = " + code, "triggerId:%s triggerName:n" % rule]


def exported_log(unit):
    """The service's log in the default archive of an export started now."""
    assert compress(unit, {"compressType": 0, "isAllCompress": 1})["code"] == 0
    assert wait_end(unit) == (2, 100)
    status, _, _, chunked = raw_http.request("GET", "/quelm/v1/node/exportlog")
    assert status == 200
    with tarfile.open(fileobj=io.BytesIO(raw_http.chunks(chunked)[1]), mode="r:") as t:
        assert "ctrlhub.log" in t.getnames(), t.getnames()
        return t.extractfile("ctrlhub.log").read().decode("utf-8", "replace")


def export_after_requests(unit):
    """The service's log exported after a few requests: it holds their
    lines; returned."""
    lines = logged_requests(unit)
    log = exported_log(unit)
    assert "init done" in log
    for line in lines:
        assert line in log
    return log


def test_the_export_holds_the_service_log_with_the_requests_before_it(unit):
    log = export_after_requests(unit)
    # The very file the service writes, up to the export.
    with open(unit.path(procs.SERVICE_LOG), "rb") as f:
        assert f.read().decode("utf-8", "replace").startswith(log)


@pytest.mark.parametrize("body", [
    {"compressType": 0, "isAllCompress": 0},
    {"compressType": 0, "isAllCompress": 0, "logTypes": 1},
    {"compressType": 0, "isAllCompress": 0, "logTypes": ["1"]},
    {"compressType": 1, "isAllCompress": 1},
    {"compressType": 2, "isAllCompress": 1},
    {"compressType": 0, "isAllCompress": 2},
    {"compressType": 0},
    {"isAllCompress": 1},
    "not json",
])
def test_malformed_export_starts_nothing(unit, body):
    assert compress(unit, body) == {"code": -3, "message": ""}
    assert progress(unit) == (0, 0)
    assert not os.path.exists(os.path.join(unit.root, ARCHIVE))


def test_one_export_at_a_time(hooks, unit):
    hold = os.path.join(unit.root, HOLD)
    open(hold, "w").close()
    try:
        assert compress(unit, {"compressType": 0, "isAllCompress": 1})["code"] == 0
        assert progress(unit)[0] == 1
        # Two tar runs would write one archive.
        assert compress(unit, {"compressType": 0, "isAllCompress": 1}) == {"code": -3, "message": ""}
        # The progress steps 10 % a second and stops below 100.
        procs.wait_until(lambda: progress(unit)[1] >= 19, 10, "progress 19")
        assert progress(unit) in ((1, 19), (1, 29))
    finally:
        os.unlink(hold)
    assert wait_end(unit) == (2, 100)
    assert names(open(os.path.join(unit.root, ARCHIVE), "rb").read())[0] == "a.log"


def test_export_to_a_client_path(unit):
    root = unit.root
    disk = os.path.join(root, "mnt", "usb 1")
    os.makedirs(disk)
    name = "/mnt/usb 1/lo;g 's \"x\".tar"
    assert compress(unit, {"compressType": 1, "isAllCompress": 1, "compressPath": name})["code"] == 0
    assert wait_end(unit) == (2, 100)
    assert os.listdir(disk) == [os.path.basename(name)]
    with open(os.path.join(root, name.lstrip("/")), "rb") as f:
        assert names(f.read()) == ["a.log", "b.log", "ctrlhub.log", "old", "old/c.log"]
    # Outside removable storage: refused, nothing written anywhere.
    assert not os.path.exists("/etc/x")
    for bad in ["/etc/x", "/mnt/../etc/x", "/mnt/usb 1/../../etc/x", "/mnt/" + "a" * 251]:
        body = {"compressType": 1, "isAllCompress": 1, "compressPath": bad}
        assert compress(unit, body) == {"code": -3, "message": ""}, bad
    assert not os.path.exists(os.path.join(root, "etc", "x")) and not os.path.exists("/etc/x")
    # A link planted as the last part is not written through.
    os.symlink(os.path.join(root, "tmp", "victim"), os.path.join(disk, "link.tar"))
    body = {"compressType": 1, "isAllCompress": 1, "compressPath": "/mnt/usb 1/link.tar"}
    assert compress(unit, body)["code"] == -3
    assert not os.path.exists(os.path.join(root, "tmp", "victim"))


@pytest.fixture
def full_disk(board_root):
    if os.geteuid() != 0:
        pytest.skip("mounting a small file system needs root")
    path = os.path.join(board_root, "mnt", "small")
    os.makedirs(path, exist_ok=True)
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", path], check=True)
    yield "/mnt/small/log.tar"
    subprocess.run(["umount", "-l", path], check=False)


def test_a_failing_tar_ends_as_failed(full_disk, unit):
    with open(os.path.join(unit.root, LOG_DIR, "big.log"), "wb") as f:
        f.write(os.urandom(1 << 20))
    body = {"compressType": 1, "isAllCompress": 1, "compressPath": full_disk}
    assert compress(unit, body)["code"] == 0
    assert wait_end(unit) == (-1, 100)
    # The next export starts again.
    assert compress(unit, {"compressType": 0, "isAllCompress": 1})["code"] == 0
    assert wait_end(unit) == (2, 100)
