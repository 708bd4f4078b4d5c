"""Project files: export of the whole configuration as a gzip tar under
"conf/", import of one (checked before it replaces the live folder, the
unit's own customisation kept), and their progress pushes."""
import json
import os
import tarfile

import pytest

from lib import procs, transfer
from lib.transfer import config, pushes, tree, upload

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
    cases = [
        ("another model", [config({"type": 1}), ("file", "a.iot", other)]),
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
    for path in ("/mnt/usb0/other.iot", "/mnt/usb0/none.iot", "/userdata/iot/conf.iot"):
        states = _refused(service, reports, [config({"type": 2, "path": path})], finals=2)
        transfer.assert_steps(states, [(0, 1), (20, 1), (40, 1), (60, 1), (80, 4)] if path.endswith("other.iot")
                              else [(0, 1), (20, 1), (80, 4)])
    status, got = upload(IMPORT, [config({"type": 2, "path": "/mnt/usb0/p.iot"})], recorded=True)
    assert json.loads(got)["code"] == 0
    transfer.assert_steps(pushes(reports, finals=2), [(0, 1), (20, 1), (40, 1), (60, 1), (100, 2)])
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
