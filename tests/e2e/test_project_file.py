"""Project files: export of the whole configuration as a gzip tar under
"conf/", import of one (checked before it replaces the live folder, the
unit's own customisation kept), and their progress pushes."""
import json
import os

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
    procs.wait_until(lambda: service.http.get(PROCESS).json()["data"] == {}, 5, "record cleared")


def _refused(service, reports, parts):
    before = tree(conf_dir(service))
    status, got = upload(IMPORT, parts, recorded=True)
    assert status == 200 and json.loads(got)["code"] == -3
    assert tree(conf_dir(service)) == before
    return pushes(reports)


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


def test_import_leaves_out_members_outside_conf(service, reports, sim):
    root = service.path("/userdata/iot")
    extra = [("cloud_conf_file.json", b'{"token":"planted"}'), ("file", None),
             ("file/conf.iot", b"planted"), ("conf/link", "->/etc"),
             ("conf/trigger/../../escape.json", b"{}"), ("./conf/event", None),
             ("./conf/event/e.json", b"[]")]
    cloud_before = tree(root).get("cloud_conf_file.json")
    data = transfer.make_archive(transfer.conf_entries(extra=extra))
    status, got = upload(IMPORT, [config({"type": 1}), ("file", "a.iot", data)])
    assert json.loads(got)["code"] == 0
    after = tree(root)
    assert after.get("cloud_conf_file.json") == cloud_before
    assert "file/conf.iot" not in after
    assert "conf/link" not in after and "escape.json" not in after
    assert after["conf/trigger/imported.json"] == ("f", b"[1,2,3]")
    assert after["conf/event/e.json"] == ("f", b"[]")
    sim.client.wait_for(code=SHUDTOWN)


def test_process_route_without_upload(service):
    assert service.http.get(PROCESS).json() == {"data": {}, "code": 0, "message": "ok"}
