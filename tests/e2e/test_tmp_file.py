"""The auxiliary file in /userdata/iot/tmpfile named by "vi_file_name":
import from an upload or a USB path (the old file and variable stay until
a new one is whole), export alone or as a dated set into a folder."""
import json
import os
import subprocess
import time

import pytest

from lib import procs, transfer
from lib.transfer import config, pushes, upload

IMPORT = "/quelm/v1/system/auxiliary/tempfile/import"
EXPORT = "/quelm/v1/system/auxiliary/tempfile/export"
PROCESS = "/quelm/v1/system/auxiliary/tempfile/process"
GET_TIME = 0x30010


def env_value(service, name="vi_file_name"):
    with open(service.path("/usr/process/stand-in/sysconfig.env")) as f:
        for line in f:
            k, _, v = line.rstrip("\n").partition("=")
            if k == name:
                return v
    return None


def tmp_dir(service):
    return service.path("/userdata/iot/tmpfile")


def seed_old(service, name="old.vi", data=b"old auxiliary"):
    """An auxiliary file in place, named by the variable."""
    d = tmp_dir(service)
    for n in os.listdir(d):
        os.unlink(os.path.join(d, n))
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)
    r = subprocess.run([service.path("/usr/process/stand-in/bin/sysconfig"), "set", "vi_file_name", name],
                       env=dict(os.environ, CTRLHUB_BOARD_ROOT=service.root), capture_output=True)
    assert r.returncode == 0, r
    assert env_value(service) == name


def folder_state(service):
    return transfer.tree(tmp_dir(service)), env_value(service)


def usb(service, rel=""):
    p = service.path("/mnt/usb0/" + rel)
    os.makedirs(p if rel == "" or rel.endswith("/") else os.path.dirname(p), exist_ok=True)
    return p


def test_import_upload_leaves_one_file(service, reports):
    seed_old(service)
    with open(os.path.join(tmp_dir(service), "stray.txt"), "w") as f:
        f.write("x")
    os.makedirs(os.path.join(tmp_dir(service), "stray_dir"))
    # Hidden names are other writers' temporary files, as for the shell's "*".
    with open(os.path.join(tmp_dir(service), ".partial"), "w") as f:
        f.write("p")
    status, got = upload(IMPORT, [config({"type": 1, "fileName": "show.vi"}), ("file", "show.vi", b"new show")],
                         recorded=True)
    assert json.loads(got) == {"code": 0, "message": ""}
    assert transfer.tree(tmp_dir(service)) == {"show.vi": ("f", b"new show"), ".partial": ("f", b"p")}
    assert env_value(service) == "show.vi"
    assert pushes(reports)[-1] == (100, 2, 1, 3)


def test_import_from_usb_path(service, reports):
    seed_old(service)
    src = usb(service, "a/b.vi")
    with open(src, "wb") as f:
        f.write(b"from the stick")
    r = upload(IMPORT, [config({"type": 2, "path": "/mnt/usb0/a/b.vi"})], recorded=True)
    assert json.loads(r[1])["code"] == 0
    assert transfer.tree(tmp_dir(service)) == {"b.vi": ("f", b"from the stick")}
    assert env_value(service) == "b.vi"
    got = pushes(reports, finals=2)
    assert all((m, t) == (1, 3) for _, _, m, t in got)
    transfer.assert_steps(got, [(10, 1), (20, 1), (40, 1), (100, 2)])


def test_import_refusals_keep_old_file_and_variable(service, reports):
    with open(usb(service, "ok.vi"), "wb") as f:
        f.write(b"ok")
    os.symlink(service.path("/userdata/iot/conf/device/device.json"), usb(service, "link.vi"))
    long_name = "n" * 219
    cases = [
        ("empty name", [config({"type": 1, "fileName": ""}), ("file", "f", b"x")]),
        ("dot", [config({"type": 1, "fileName": "."}), ("file", "f", b"x")]),
        ("dot dot", [config({"type": 1, "fileName": ".."}), ("file", "f", b"x")]),
        ("empty last part", [config({"type": 1, "fileName": "x/"}), ("file", "f", b"x")]),
        ("name too long for the variable", [config({"type": 1, "fileName": long_name}), ("file", "f", b"x")]),
        ("line end in the name", [config({"type": 1, "fileName": "a\nb.vi"}), ("file", "f", b"x")]),
        ("no fileName", [config({"type": 1}), ("file", "f", b"x")]),
        ("no file of this request", [config({"type": 1, "fileName": "a.vi"})]),
        ("no config of this request", [("file", "f", b"x")]),
        ("unknown type", [config({"type": 4, "fileName": "a.vi"}), ("file", "f", b"x")]),
        ("path outside the roots", [config({"type": 2, "path": "/userdata/iot/conf/device/device.json"})]),
        ("path through a link", [config({"type": 2, "path": "/mnt/usb0/link.vi"})]),
        ("missing path", [config({"type": 2, "path": "/mnt/usb0/none.vi"})]),
        ("path ends in a slash", [config({"type": 2, "path": "/mnt/usb0/"})]),
        ("no path", [config({"type": 2})]),
    ]
    seed_old(service)
    # A config staged by an earlier request must not count for the next.
    upload("/quelm/v1/custom/logo", [config({"type": 1, "fileName": "late.vi"})])
    for what, parts in cases:
        before = folder_state(service)
        status, got = upload(IMPORT, parts, recorded=True)
        assert status == 200 and json.loads(got) == {"code": -3, "message": ""}, what
        assert folder_state(service) == before, what
        # Every upload's record ends failed; a path import pushes its own end too.
        type_2 = json.loads(parts[0][2] if parts[0][0] == "config" else b"{}").get("type") == 2
        got = pushes(reports, finals=2 if type_2 else 1)
        assert got[-1] == (40, 4, 1, 3), (what, got)
    # 218 characters with the variable's name fit.
    ok = "m" * 218
    status, got = upload(IMPORT, [config({"type": 1, "fileName": ok}), ("file", "f", b"fits")])
    assert json.loads(got)["code"] == 0 and env_value(service) == ok


def test_failed_upload_record_ends_failed(service, reports):
    seed_old(service)
    upload(IMPORT, [config({"type": 1, "fileName": ".."}), ("file", "f", b"x" * 1000)], recorded=True)
    assert pushes(reports)[-1] == (40, 4, 1, 3)
    procs.wait_until(lambda: service.http.get(PROCESS).json()["data"]["state"] == 0, 30, "record cleared")


def test_aborted_upload_ends_failed_at_40(service, reports):
    body, ctype = transfer.raw_http.multipart([config({"type": 1, "fileName": "a.vi"}),
                                               ("file", "a.vi", os.urandom(300000))])
    s = transfer.raw_http.connect()
    s.sendall(transfer.raw_http.head("POST", IMPORT, len(body), {"Content-Type": ctype}))
    s.sendall(body[:100000])
    # Cut off once the upload is under way.
    first = pushes(reports, count=1, timeout=30)
    s.sendall(body[100000:200000])
    time.sleep(0.3)
    s.close()
    assert (first + pushes(reports))[-1] == (40, 4, 1, 3)


@pytest.fixture
def small_fs(service):
    """Mounts a 64 KiB tmpfs on a board folder (root only); unmounted after."""
    if os.geteuid() != 0:
        pytest.skip("mounting a small file system needs root")
    mounted = []

    def _mount(path):
        os.makedirs(path, exist_ok=True)
        r = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", path], capture_output=True)
        if r.returncode != 0:
            pytest.skip("cannot mount tmpfs: %s" % r.stderr.decode().strip())
        mounted.append(path)
        return path

    yield _mount
    for p in reversed(mounted):
        subprocess.run(["umount", "-l", p])


def test_import_onto_full_folder_keeps_old(service, small_fs):
    small_fs(tmp_dir(service))
    seed_old(service)
    before = folder_state(service)
    status, got = upload(IMPORT, [config({"type": 1, "fileName": "big.vi"}), ("file", "f", os.urandom(200000))])
    assert json.loads(got)["code"] == -3
    assert folder_state(service) == before


def test_export_alone(service, reports):
    seed_old(service, "show.vi", b"the show")
    r = service.http.post(EXPORT, {"type": 1, "content": [1]})
    assert r.body == b"the show"
    assert pushes(reports) == [(0, 1, 2, 3), (30, 1, 2, 3), (100, 2, 2, 3)]
    usb(service)
    r = service.http.post(EXPORT, {"type": 2, "path": "/mnt/usb0/out.vi", "content": []})
    assert r.json() == {"code": 0, "message": "ok"}
    with open(usb(service, "out.vi"), "rb") as f:
        assert f.read() == b"the show"
    pushes(reports)
    # Outside the roots: refused, nothing written.
    r = service.http.post(EXPORT, {"type": 2, "path": "/userdata/iot/x.vi", "content": [0]})
    assert r.json()["code"] == -3
    assert not os.path.exists(service.path("/userdata/iot/x.vi"))
    assert pushes(reports)[-1] == (30, 4, 2, 3)
    # Without the variable: nothing to send, still a success.
    subprocess.run([service.path("/usr/process/stand-in/bin/sysconfig"), "set", "other", "x"],
                   env=dict(os.environ, CTRLHUB_BOARD_ROOT=service.root))
    store = service.path("/usr/process/stand-in/sysconfig.env")
    with open(store) as f:
        lines = [ln for ln in f if not ln.startswith("vi_file_name=")]
    with open(store, "w") as f:
        f.writelines(lines)
    r = service.http.post(EXPORT, {"type": 1, "content": [1]})
    assert r.status == 200 and r.body == b""
    assert pushes(reports) == [(0, 1, 2, 3), (100, 2, 2, 3)]


@pytest.fixture
def named_unit(board_root):
    """The unit is called "a/b" (set before the service starts)."""
    path = os.path.join(board_root, "userdata/iot/conf/device/device.json")
    with open(os.path.join(board_root, "usr/process/etc/pexol7100/default/device.json")) as f:
        doc = json.load(f)
    doc["name"] = "a/b"
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        json.dump(doc, f)


def fix_time(sim):
    sim.client.set_reply(GET_TIME, message="ApiDeviceGetTimePb", fields={
        "SYS_time": {"year": 2024, "month": 1, "day": 2, "hour": 3, "minute": 4, "second": 5},
        "RTC_time": {"year": 2024, "month": 1, "day": 2, "hour": 3, "minute": 4, "second": 5}})


def test_folder_export_writes_dated_set(named_unit, service, reports, sim):
    fix_time(sim)
    seed_old(service, "show.vi", b"the show")
    conf = service.path("/userdata/iot/conf")
    os.makedirs(os.path.join(conf, "file"), exist_ok=True)
    with open(os.path.join(conf, "file", "file"), "wb") as f:
        f.write(b"staged")
    with open(os.path.join(conf, "custom", "logo.bmp"), "wb") as f:
        f.write(b"BM unit")
    out = usb(service, "set/")
    r = service.http.post(EXPORT, {"type": 2, "path": "/mnt/usb0/set", "content": [3]})
    assert r.json() == {"code": 0, "message": "ok"}
    ip = service.http.get("/quelm/v1/node/ethernet").json()["data"]["ethernet"]["infos"][0]["ip"]
    ir = ip + "_command20240102030405.ir"
    assert sorted(os.listdir(out)) == sorted(["a_b_20240102030405.tprj", "show.vi", ir])
    with open(os.path.join(out, ir)) as f:
        assert isinstance(json.load(f), list)
    with open(os.path.join(out, "a_b_20240102030405.tprj"), "rb") as f:
        m = transfer.members(f.read())
    assert m["conf/file/file"] == b"staged" and m["conf/custom/logo.bmp"] == b"BM unit"
    with open(os.path.join(out, "show.vi"), "rb") as f:
        assert f.read() == b"the show"
    assert [(p, s) for p, s, _, _ in pushes(reports)] == [(0, 1), (30, 1), (40, 1), (50, 1), (60, 1), (100, 2)]


def test_folder_export_failures(service, reports, small_fs):
    r = service.http.post(EXPORT, {"type": 1, "content": [3]})
    assert r.status == 200 and r.body == b""
    assert pushes(reports) == [(100, 2, 2, 1)]
    r = service.http.post(EXPORT, {"type": 2, "path": "/mnt/usb0/none", "content": [3]})
    assert r.json()["code"] == -3
    assert pushes(reports) == [(0, 1, 2, 1), (0, 4, 2, 1)]
    seed_old(service, "show.vi", os.urandom(100000))
    full = small_fs(service.path("/mnt/full"))
    r = service.http.post(EXPORT, {"type": 2, "path": "/mnt/full", "content": [3]})
    assert r.json()["code"] == -3
    got = pushes(reports)
    assert got[-1][1] == 4 and got[-1][0] > 0, got
    assert [n for n in os.listdir(full) if n.startswith(".")] == []


def test_process_shows_a_project_upload(service, reports):
    body, ctype = transfer.raw_http.multipart([config({"type": 1}), ("file", "p.iot", os.urandom(400000))])
    s = transfer.raw_http.connect()
    try:
        s.sendall(transfer.raw_http.head("POST", "/quelm/v1/project-file/import", len(body), {"Content-Type": ctype}))
        s.sendall(body[:100000])
        time.sleep(0.2)
        s.sendall(body[100000:200000])
        procs.wait_until(lambda: service.http.get(PROCESS).json()["data"]["type"] == 2, 30, "upload recorded")
        data = service.http.get(PROCESS).json()
        assert data["code"] == 0 and data["message"] == "ok"
        assert (data["data"]["mode"], data["data"]["state"]) == (1, 1)
        assert data["data"]["subpercent"] == data["data"]["percent"] < 100
        s.sendall(body[200000:])
        transfer.raw_http.read_all(s)
    finally:
        s.close()
