"""Project files: export of the whole configuration as a gzip tar under
"conf/", import of one (checked before it replaces the live folder, the
unit's own customisation kept), and their progress pushes."""
import base64
import gzip
import io
import json
import os
import shutil
import tarfile

import pytest

from lib import procs, transfer
from lib.transfer import config, pushes, tree, upload
from test_durable import bind, bound, matrix_ids, matrix_route, runner  # noqa: F401

IMPORT = "/quelm/v1/project-file/import"
EXPORT = "/quelm/v1/project-file/export"
PROCESS = "/quelm/v1/project-file/process"
SHUDTOWN = 0x3000A


def conf_dir(service):
    return service.path("/userdata/iot/conf")


def seed_live(service):
    """The unit's own customisation, logo and staged file in the live folder."""
    conf = conf_dir(service)
    os.makedirs(os.path.join(conf, "file"), exist_ok=True)
    with open(os.path.join(conf, "file", "file"), "wb") as f:
        f.write(b"large staged upload")
    with open(os.path.join(conf, "custom", "logo.bmp"), "wb") as f:
        f.write(b"BM unit logo")
    with open(os.path.join(conf, "custom", "custom_file.json"), "w") as f:
        json.dump({"mode": 3, "customModel": {"customName": "Unit"}, "company": []}, f)


def export_bytes(service):
    r = service.http.post(EXPORT, {"type": 1})
    assert r.status == 200
    return r.body


def test_export_type1_archive_and_pushes(service, reports):
    seed_live(service)
    data = export_bytes(service)
    m = transfer.members(data)
    assert all(n == "conf" or n.startswith("conf/") for n in m), sorted(m)
    assert "conf/file/file" not in m
    assert sorted(n for n in m if n.startswith("conf/custom/")) == ["conf/custom/custom_file.json"]
    with open(service.path("/usr/process/etc/iot/default/custom_file.json"), "rb") as f:
        assert m["conf/custom/custom_file.json"] == f.read()
    with open(os.path.join(conf_dir(service), "device", "device.json"), "rb") as f:
        assert m["conf/device/device.json"] == f.read()
    assert pushes(reports) == [(10, 1, 2, 2), (40, 1, 2, 2), (70, 1, 2, 2), (100, 2, 2, 2)]
    # The work folder is gone.
    assert [n for n in os.listdir(service.path("/userdata")) if n.startswith("iot_")] == []


def test_export_without_factory_customisation(service, reports):
    os.unlink(service.path("/usr/process/etc/iot/default/custom_file.json"))
    m = transfer.members(export_bytes(service))
    assert [n for n in m if n.startswith("conf/custom")] == ["conf/custom"]
    assert pushes(reports)[-1] == (100, 2, 2, 2)


@pytest.mark.parametrize("body, steps", [
    (b"not json", [(10, 1), (10, 4)]),
    ({"type": -1}, [(10, 1), (10, 4)]),
    ({"type": 5}, [(10, 1), (40, 1), (40, 4)]),
    ({"type": 2}, [(10, 1), (40, 1), (40, 4)]),
])
def test_export_refused_pushes_failure(service, reports, body, steps):
    r = service.http.post(EXPORT, body)
    assert r.json()["code"] == -3
    assert [(p, s) for p, s, _, _ in pushes(reports)] == steps


def test_import_of_exported_archive(service, reports, sim):
    seed_live(service)
    before = tree(conf_dir(service))
    data = export_bytes(service)
    pushes(reports)
    status, got = upload(IMPORT, [config({"type": 1}), ("file", "conf.iot", data)], recorded=True)
    assert status == 200 and json.loads(got)["code"] == 0
    sim.client.wait_for(code=SHUDTOWN)
    after = tree(conf_dir(service))
    # The unit's own customisation stays; the rest is the archive's.
    for rel in ("custom/logo.bmp", "custom/custom_file.json"):
        assert after[rel] == before[rel], rel
    assert "file/file" not in after
    assert tree(service.path("/userdata/iot/conf_bak")) == before
    # The upload's record ends done and is cleared after its last push.
    states = pushes(reports)
    assert states[-1] == (100, 2, 1, 2), states
    procs.wait_until(lambda: service.http.get(PROCESS).json()["data"] == {}, 30, "record cleared")


def _refused(service, reports, parts, finals=1):
    before = tree(conf_dir(service))
    status, got = upload(IMPORT, parts, recorded=True)
    assert status == 200 and json.loads(got)["code"] == -3
    assert tree(conf_dir(service)) == before
    return pushes(reports, finals=finals)


def test_import_refusals_leave_conf_as_it_was(service, reports, sim):
    seed_live(service)
    other = transfer.make_archive(transfer.conf_entries(model=29202))
    no_device = transfer.make_archive([("conf", None), ("conf/x.json", b"{}")])
    no_conf = transfer.make_archive([("other", None), ("other/device.json", b"{}")])
    whole = transfer.make_archive(transfer.conf_entries())
    cases = [
        ("another model", [config({"type": 1}), ("file", "a.iot", other)]),
        # The gzip trailer: length, or CRC and length, cut off.
        ("gzip length cut", [config({"type": 1}), ("file", "a.iot", whole[:-4])]),
        ("gzip trailer cut", [config({"type": 1}), ("file", "a.iot", whole[:-8])]),
        ("gzip trailer and data end cut", [config({"type": 1}), ("file", "a.iot", whole[:-10])]),
        ("not gzip", [config({"type": 1}), ("file", "a.iot", b"plain text, not an archive" * 40)]),
        ("cut gzip", [config({"type": 1}), ("file", "a.iot", other[:len(other) // 2])]),
        ("no device.json", [config({"type": 1}), ("file", "a.iot", no_device)]),
        ("no conf folder", [config({"type": 1}), ("file", "a.iot", no_conf)]),
        ("no file part", [config({"type": 1})]),
        ("unknown type", [config({"type": 7}), ("file", "a.iot", other)]),
    ]
    for what, parts in cases:
        states = _refused(service, reports, parts)
        assert states[-1] == (80, 4, 1, 2), (what, states)
    # A config staged by an earlier request is not this one's.
    good = transfer.make_archive(transfer.conf_entries())
    upload("/quelm/v1/custom/logo", [config({"type": 1})])
    before = tree(conf_dir(service))
    status, got = upload(IMPORT, [("file", "a.iot", good)])
    assert json.loads(got)["code"] == -3
    assert tree(conf_dir(service)) == before
    assert sim.client.log(code=SHUDTOWN) == []


@pytest.mark.parametrize("fmt", [tarfile.PAX_FORMAT, tarfile.GNU_FORMAT, tarfile.USTAR_FORMAT])
def test_import_leaves_out_members_outside_conf(service, reports, sim, fmt):
    root = service.path("/userdata/iot")
    long_dir = "conf/" + "d" * 60 + "/" + "e" * 60
    extra = [("cloud_conf_file.json", b'{"token":"planted"}'), ("file", None),
             ("file/conf.iot", b"planted"), ("conf/link", "->/etc"),
             ("conf/trigger/../../escape.json", b"{}"), ("./conf/event", None),
             ("./conf/event/e.json", b"[]"), (long_dir + "/long.json", b"long")]
    cloud_before = tree(root).get("cloud_conf_file.json")
    data = transfer.make_archive(transfer.conf_entries(extra=extra), fmt=fmt)
    status, got = upload(IMPORT, [config({"type": 1}), ("file", "a.iot", data)])
    assert json.loads(got)["code"] == 0
    after = tree(root)
    assert after.get("cloud_conf_file.json") == cloud_before
    assert "file/conf.iot" not in after
    assert "conf/link" not in after and "escape.json" not in after
    assert after["conf/trigger/imported.json"] == ("f", b"[1,2,3]")
    assert after["conf/event/e.json"] == ("f", b"[]")
    assert after[long_dir + "/long.json"] == ("f", b"long")
    sim.client.wait_for(code=SHUDTOWN)


def test_process_route_without_upload(service):
    assert service.http.get(PROCESS).json() == {"data": {}, "code": 0, "message": "ok"}


def usb(service, rel):
    p = service.path("/mnt/usb0/" + rel)
    os.makedirs(os.path.dirname(p), exist_ok=True)
    return p


def test_export_and_import_through_usb_paths(service, reports, sim):
    seed_live(service)
    by_reply = transfer.members(export_bytes(service))
    pushes(reports)
    usb(service, "p.iot")
    r = service.http.post(EXPORT, {"type": 2, "path": "/mnt/usb0/p.iot"})
    assert r.json() == {"code": 0, "message": ""}
    assert pushes(reports)[-1] == (100, 2, 2, 2)
    with open(usb(service, "p.iot"), "rb") as f:
        assert transfer.members(f.read()) == by_reply
    # Outside the roots nothing is written.
    r = service.http.post(EXPORT, {"type": 2, "path": "/userdata/iot/out.iot"})
    assert r.json()["code"] == -3 and not os.path.exists(service.path("/userdata/iot/out.iot"))
    assert pushes(reports)[-1] == (70, 4, 2, 2)

    # Refused imports from a path.
    with open(usb(service, "other.iot"), "wb") as f:
        f.write(transfer.make_archive(transfer.conf_entries(model=1)))
    # Another model, a path naming no file, one outside the roots: each is
    # found out after the 60 % step, when the archive is taken.
    for path in ("/mnt/usb0/other.iot", "/mnt/usb0/none.iot", "/userdata/iot/conf.iot"):
        states = _refused(service, reports, [config({"type": 2, "path": path})], finals=2)
        transfer.assert_steps(states, [(0, 1), (20, 1), (40, 1), (60, 1), (80, 4)])
    states = _refused(service, reports, [config({"type": 2, "path": 7})], finals=2)
    transfer.assert_steps(states, [(0, 1), (20, 1), (80, 4)])
    status, got = upload(IMPORT, [config({"type": 2, "path": "/mnt/usb0/p.iot"})], recorded=True)
    assert json.loads(got)["code"] == 0
    transfer.assert_steps(pushes(reports, finals=2), [(0, 1), (20, 1), (40, 1), (60, 1), (100, 2)])
    sim.client.wait_for(code=SHUDTOWN)


KEPT = "/userdata/conf_replaced"


def test_import_from_a_kept_copy_and_no_other_board_path(service, reports, sim):
    # The configurations a redundancy pull kept aside ("conf-<n>.iot" in
    # their folder) can be imported by path; nothing else there is, nor a
    # link among them, nor any other board file.
    kept = service.path(KEPT)
    os.makedirs(kept)
    good = transfer.make_archive(transfer.conf_entries())
    for name in ("conf-3.iot", "conf-x.iot", "conf-3.iot.bak", "kept.iot", "conf-.iot"):
        with open(os.path.join(kept, name), "wb") as f:
            f.write(good)
    os.symlink(os.path.join(kept, "conf-3.iot"), os.path.join(kept, "conf-4.iot"))
    os.makedirs(os.path.join(kept, "conf-5.iot"))
    with open(service.path("/userdata/iot/file/conf.iot"), "wb") as f:
        f.write(good)
    for path in (KEPT + "/conf-x.iot", KEPT + "/conf-3.iot.bak", KEPT + "/kept.iot", KEPT + "/conf-.iot",
                 KEPT + "/conf-4.iot", KEPT + "/conf-5.iot", KEPT + "/conf-6.iot", "/userdata/iot/file/conf.iot",
                 KEPT + "/../iot/file/conf.iot"):
        states = _refused(service, reports, [config({"type": 2, "path": path})], finals=2)
        assert states[-1][:2] == (80, 4), (path, states)
    assert sim.client.log(code=SHUDTOWN) == []
    for path in (KEPT + "/conf-3.iot", KEPT + "/./conf-3.iot"):
        status, got = upload(IMPORT, [config({"type": 2, "path": path})])
        assert json.loads(got)["code"] == 0, path
        assert tree(conf_dir(service))["trigger/imported.json"] == ("f", b"[1,2,3]")
    sim.client.wait_for(code=SHUDTOWN)


def test_exports_at_once_over_http_and_from_the_peer(monkeypatch, board_root, sim, request):
    """A type-1 export over HTTP and a type-2 export the redundancy peer asks
    for, at the same time, each give a whole archive."""
    import socket
    import threading

    from lib.cloud_util import CloudHook, parse_reply, request_frame

    monkeypatch.setenv("CTRLHUB_TEST_HOOKS", "1")
    service = request.getfixturevalue("service")
    hook = CloudHook(service.root)
    assert hook("peer 127.0.0.2 127.0.0.3")["ret"] == 0
    conf = conf_dir(service)
    for i in range(200):
        with open(os.path.join(conf, "trigger", "pad%03d.json" % i), "wb") as f:
            f.write(os.urandom(2000))
    usb(service, "peer.iot")
    errors = []

    def over_http():
        try:
            for _ in range(3):
                m = transfer.members(export_bytes(service))
                assert "conf/trigger/pad199.json" in m
        except Exception as e:  # noqa: BLE001 - reported below
            errors.append(e)

    t = threading.Thread(target=over_http)
    peer = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    peer.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)  # the unit holds the port too
    peer.bind(("127.0.0.3", 18106))
    peer.settimeout(30)
    try:
        t.start()
        for seq in range(0x40, 0x43):
            peer.sendto(request_frame([(0xc0102, json.dumps({"type": 2, "path": "/mnt/usb0/peer.iot"}).encode())],
                                      seq=seq), ("127.0.0.1", 18106))
            _, got_seq, blocks = parse_reply(peer.recvfrom(65535)[0])
            assert got_seq == 0x80000000 | seq
            with open(usb(service, "peer.iot"), "rb") as f:
                assert "conf/trigger/pad199.json" in transfer.members(f.read())
    finally:
        peer.close()
        t.join()
    assert errors == []


@pytest.fixture
def leftovers(board_root):
    """What transfers cut short by a stop leave behind, and names that only look alike."""
    made = {"stale": ["userdata/iot_export.a1B2c3", "userdata/iot/conf_import.Zz9yX8",
                      "userdata/iot/.copy.q1w2e3", "userdata/iot/tmpfile/.import.abc123"],
            "kept": ["userdata/iot_export.toolong1", "userdata/iot/conf_import", "userdata/iot/tmpfile/import.abc123"]}
    for rel in made["stale"] + made["kept"]:
        p = os.path.join(board_root, rel)
        if "export" in rel or "conf_import" in rel:
            os.makedirs(os.path.join(p, "conf"), exist_ok=True)
        else:
            os.makedirs(os.path.dirname(p), exist_ok=True)
            with open(p, "w") as f:
                f.write("x")
    return made


def test_startup_removes_work_leftovers(leftovers, service):
    for rel in leftovers["stale"]:
        assert not os.path.exists(service.path("/" + rel)), rel
    for rel in leftovers["kept"]:
        assert os.path.exists(service.path("/" + rel)), rel


def _gz_member(data):
    return gzip.compress(data, 9)


def _zeros(n_bytes):
    """n_bytes of zeros as gzip members of 16 MiB each (one member's bytes
    repeated: a small upload)."""
    step = 16 << 20
    assert n_bytes % step == 0
    return _gz_member(bytes(step)) * (n_bytes // step)


def _tar_head(archive):
    """The tar bytes of a gzip tar without its end blocks."""
    raw = gzip.decompress(archive)
    end = len(raw)
    while end >= 512 and raw[end - 512:end] == bytes(512):
        end -= 512
    return raw[:end]


def _vm_kib(pid, key):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    raise AssertionError("no %s" % key)


GIB = 1 << 30


def test_import_bounds_what_it_unpacks(service, reports, sim):
    """An archive that unpacks to far more bytes or members than any
    configuration is refused with the live folder as it was, and the
    service's memory does not follow the archive's size."""
    seed_live(service)
    exported = export_bytes(service)
    pushes(reports)
    head = _tar_head(transfer.make_archive(transfer.conf_entries(), fmt=tarfile.GNU_FORMAT))
    huge = tarfile.TarInfo("conf/zeros")
    huge.size = GIB
    cases = [
        # A real export, then a member of 1 GiB of zeros.
        ("1 GiB member", _gz_member(_tar_head(exported) + huge.tobuf(tarfile.GNU_FORMAT))
         + _zeros(GIB) + _gz_member(bytes(1024))),
        # A real export, then 1 GiB of zeros after its end blocks.
        ("1 GiB after the end", exported + _zeros(GIB)),
        ("60,000 empty members", _gz_member(head + b"".join(
            tarfile.TarInfo("conf/m/%05d" % i).tobuf(tarfile.GNU_FORMAT) for i in range(60000))
            + bytes(1024))),
    ]
    pid = service.proc.pid
    hwm_before = _vm_kib(pid, "VmHWM")
    for what, data in cases:
        assert len(data) < 4 << 20, (what, len(data))
        states = _refused(service, reports, [config({"type": 1}), ("file", "a.iot", data)])
        assert states[-1] == (80, 4, 1, 2), (what, states)
        assert [n for n in os.listdir(service.path("/userdata/iot")) if n.startswith("conf_import.")] == [], what
    # Far below what the archives unpack to (1 GiB); the figures are KiB.
    assert _vm_kib(pid, "VmHWM") - hwm_before < 128 << 10
    assert sim.client.log(code=SHUDTOWN) == []


def test_startup_puts_back_conf_bak_of_a_cut_install(runner):  # noqa: F811
    """An install stopped between its two renames leaves "conf_bak" and no
    "conf": start-up takes "conf_bak" back; one of another model stays aside."""
    runner.start()
    http = runner.http
    assert bind(http, "kept", 9301)["code"] == 0
    assert http.api("POST", "interface/matrix-create", [matrix_route(0x100, 0x104)])["code"] == 0
    assert runner.stop() == 0
    conf, bak = runner.path("/userdata/iot/conf"), runner.path("/userdata/iot/conf_bak")
    # The new folder, unpacked but not yet moved in.
    shutil.copytree(conf, runner.path("/userdata/iot/conf_import.Ab12Cd/conf"))
    os.rename(conf, bak)
    before = tree(bak)
    runner.start()
    assert bound(http) == ["kept"] and len(matrix_ids(http)) == 1
    assert not os.path.exists(bak)
    after = tree(conf)
    assert {k: v for k, v in after.items() if k in before} == before
    assert not os.path.exists(runner.path("/userdata/iot/conf_import.Ab12Cd"))

    # A "conf_bak" not of this model is no configuration to take back.
    assert runner.stop() == 0
    with open(os.path.join(conf, "device", "device.json")) as f:
        dev = json.load(f)
    dev["modelid"] = 29202
    with open(os.path.join(conf, "device", "device.json"), "w") as f:
        json.dump(dev, f)
    os.rename(conf, bak)
    runner.start()
    assert bound(http) == [] and matrix_ids(http) == []
    assert os.path.isdir(bak)


def test_large_installation_export_imports_again(monkeypatch, request):
    """Every list of the configuration at its limit, stored through the
    routes: the export is imported again (far inside the unpack bounds)."""
    monkeypatch.setenv("CTRLHUB_TEST_HOOKS", "1")  # the loopback device model
    monkeypatch.setenv("CTRLHUB_TEST_VI_TICK_MS", "200")
    service = request.getfixturevalue("service")
    reports = request.getfixturevalue("reports")
    sim = request.getfixturevalue("sim")
    http = service.http

    def post(path, items):
        r = http.request("POST", "/quelm/v1/" + path, json.dumps(items))
        assert r.status == 200, (path, r)

    def blob(n, seed):
        return base64.b64encode(bytes((seed * 7 + i * 13) & 0xFF for i in range(n))).decode()

    for i in range(0, 200, 20):
        post("centralctrl/add_topological", [{
            "devModelid": 0x7E5720, "deviceId": "projector-%03d" % j, "devName": "Projector %d" % j,
            "transferInfo": {"type": 3, "usr": "admin", "password": "pw%d" % j, "cascadeId": "0",
                             "ip": "127.0.0.1", "port": 9000 + j}} for j in range(i, i + 20)])
    for _ in range(0, 1024, 64):
        post("interface/matrix-create", [matrix_route(0x100, 0x104)] * 64)
    for i in range(0, 1000, 50):
        post("interface/matrixplan-create", [{
            "planIdInfo": [dict(matrix_route(0x100 + k % 4, 0x104 + k % 2), matrixId=k) for k in range(16)],
            "name": "Plan %d" % j, "state": 0} for j in range(i, i + 50)])
    for i in range(0, 1000, 100):
        post("centralctrl/trigger-create", [{
            "triggerName": "Button %d" % j, "note": "hall %d" % j,
            "triggerPara": {"triggerPortType": 0, "triggerPortId": 25601, "Data": blob(24, j)}}
            for j in range(i, i + 100)])
        post("centralctrl/event-create", [{
            "eventName": "Projector %d on" % j, "eventDesc": "power on, input 1",
            "eventPara": {"type": 0, "portId": 25601, "portMode": 1, "Data": blob(48, j)}}
            for j in range(i, i + 100)])
        post("interface/irfile-create", [{"irFileIdInfo": {
            "auxInfo": {"devType": "air conditioner", "devManufacturer": "maker", "devModel": "m%d" % (j // 50),
                        "keyNum": "key%04d" % j, "keyName": "cool 24"}, "data": blob(768, j)}}
            for j in range(i, i + 100)])
    for i in range(0, 500, 50):
        post("centralctrl/timeline_create", [{"cost": 60, "timelineName": "Scene %d" % j, "timePoint": [
            {"time": t, "timeSeq": t, "eventList": [
                {"eventSeq": k, "eventId": t + k, "eventName": "e%d" % t, "eventDesc": "step"} for k in range(2)]}
            for t in range(10)]} for j in range(i, i + 50)])
    for i in range(0, 20000, 1000):
        post("centralctrl/vi_cache_info", [{
            "id": "item-%05d" % j, "state": j % 3, "name": "Button %d" % j, "page": j // 100,
            "x": j % 1920, "y": j % 1080, "w": 120, "h": 60, "style": {"color": "#336699", "font": 14}}
            for j in range(i, i + 1000)])
    for v in range(20):
        post("centralctrl/vi_cache", [{"vId": "panel-%02d" % v, "items": [
            {"id": "w%03d" % k, "state": k % 2, "value": "x" * 100} for k in range(100)]}])

    def vi_items_stored():
        try:
            with open(service.path("/userdata/iot/conf/device/vi_cache_new_file.json")) as f:
                return len(json.load(f)) == 20000
        except (OSError, ValueError):
            return False
    procs.wait_until(vi_items_stored, 60, "the item cache written")

    data = export_bytes(service)
    with tarfile.open(fileobj=io.BytesIO(data), mode="r:gz") as t:
        assert len(t.getmembers()) > 20
    assert len(gzip.decompress(data)) > 10 << 20
    pushes(reports)
    status, got = upload(IMPORT, [config({"type": 1}), ("file", "conf.iot", data)])
    assert status == 200 and json.loads(got)["code"] == 0
    sim.client.wait_for(code=SHUDTOWN)
