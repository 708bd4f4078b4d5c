"""Factory reset, the reset key, the device name and the login token against
the simulator and a report client: which files, settings and lists each
reset item keeps, the address reset, the reboot request, the progress
reports, and the failures that now reach the answer."""
import json
import os
import socket

import pytest

from lib import procs
from lib.http_client import Http
from lib.ws_client import ReportSocket
from lib.cloud_util import CloudHook, parse_reply, request_frame
from test_trigger_core import net_trigger

SET_NET = 0x30009
SHUTDOWN = 0x3000A
RESTORE_RATE = 0x40109
NAME_REPORT = 0x50102
REPORT_DEVICE_KEY = 0x3A307
RESTORE_TAG = 0x40105
MODEL_NAME = "Central Controller"
DEVICE_JSON = "userdata/iot/conf/device/device.json"
SYSCONFIG = "usr/process/stand-in/sysconfig.env"

# Files a reset may remove, each written before the reset.
MARKERS = {
    "plan": "userdata/iot/conf/interface/matrix_plan_file.json",
    "port": "userdata/iot/conf/interface/interface_100_29214.json",  # the main board's
    "conf_iot": "userdata/iot/conf.iot",
    "tmpfile_vi": "userdata/iot/tmpfile/tmpfile.vi",
    "aux": "userdata/iot/tmpfile/vi_file.json",  # "vi_file_name" of the seed
    "custom": "userdata/iot/conf/custom/front.json",
    "custom_dir": "userdata/iot/conf/custom/pics/a.png",
    "order": "userdata/iot/conf/device/order_device_list.json",
    "order_bak": "userdata/iot/conf/device/order_device_list.json.bak",
}
# A card that is offline at the reset keeps its port file for its return.
OFFLINE_CARD = "userdata/iot/conf/interface/interface_7_29202.json"
LOGO_STD = "usr/process/etc/pexol7100/default/logo_std.bmp"
LOGO = "systemconf/logo/logo.bmp"


MARK = b"[ ]\n"  # as no writer of the service prints it


def put(root, rel, data=MARK):
    path = os.path.join(root, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def exists(root, rel):
    return os.path.lexists(os.path.join(root, rel))


def kept(root, rel):
    """The marker is still there as written (a rebuilt file does not count)."""
    try:
        return read(root, rel) == MARK
    except FileNotFoundError:
        return False


def read(root, rel):
    with open(os.path.join(root, rel), "rb") as f:
        return f.read()


def set_sys_var(root, name, value):
    path = os.path.join(root, SYSCONFIG)
    lines = [l for l in open(path).read().splitlines() if not l.startswith(name + "=")]
    lines.append("%s=%s" % (name, value))
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


def device_name(root):
    with open(os.path.join(root, DEVICE_JSON)) as f:
        return json.load(f)["name"]


def statuses(ws, count):
    return [json.loads(ws.wait_report(RESTORE_RATE)["data"])["status"] for _ in range(count)]


def prepare(svc):
    root = svc.root
    for rel in list(MARKERS.values()) + [OFFLINE_CARD]:
        put(root, rel)
    put(root, LOGO_STD, b"STD-LOGO")
    put(root, LOGO, b"OLD-LOGO")
    assert svc.http.api("PUT", "node/general", {"general": {"name": "Pexol 7100"}})["code"] == 0
    created = svc.http.api("POST", "centralctrl/trigger-create", [net_trigger(0, "192.168.1.5", 6000)])
    assert created["code"] == 0


def restore(svc, items):
    return svc.http.api("PUT", "system/restore-factory", {"restoreFactory": items})


@pytest.fixture
def unit(service):
    procs.wait_init_done(service)
    return service


REBOOT_KEEPS = {"custom", "custom_dir", "order", "order_bak"}
NOTHING_MARKED = {"removed": set(MARKERS) - REBOOT_KEEPS, "ip": True, "user": False, "reboot": False}


@pytest.mark.parametrize("items,want", [
    # Nothing marked: all but customisation, logo and bound devices.
    ([{"type": 1, "para": 1}], NOTHING_MARKED),
    # RESTORE_PIC marks nothing that is used.
    ([{"type": 3, "para": 0}], NOTHING_MARKED),
    # Address and user data stay; ports and plans go.
    ([{"type": 1, "para": 0}, {"type": 8, "para": 0}],
     {"removed": {"plan", "port"}, "ip": False, "user": True, "reboot": False}),
    # The plans stay (and the EDID boards' port files, of which the registry has none here).
    ([{"type": 2, "para": 0}, {"type": 7, "para": 1}, {"type": 7, "para": 0}],
     {"removed": set(MARKERS) - REBOOT_KEEPS - {"plan"}, "ip": True, "user": False,
      "reboot": False}),
    # Everything, and the reboot.
    ([{"type": 0, "para": 0}], {"removed": set(MARKERS), "ip": True, "user": False, "reboot": True}),
    # Reboot with the user data kept: the packages go all the same.
    ([{"type": 0, "para": 0}, {"type": 8, "para": 0}],
     {"removed": set(MARKERS), "ip": True, "user": True, "reboot": True}),
])
def test_restore_items(sim, unit, reports, items, want):
    root = unit.root
    prepare(unit)
    seq = sim.client.last_seq()
    assert restore(unit, items) == {"code": 0, "message": ""}
    assert statuses(reports, 2) == [1, 2]
    removed = {k for k, rel in MARKERS.items() if not kept(root, rel)}
    assert removed == want["removed"]
    assert kept(root, OFFLINE_CARD)
    nets = sim.client.log(code=SET_NET, since=seq, decode=True)
    if want["ip"]:
        (net,) = nets
        ni = net["msg"]["arr"][0]["netinfo"]
        assert (ni["ipaddr"], ni["netmask"], ni["gateway"], ni.get("dhcp", False)) == \
            ("192.168.0.10", "255.255.255.0", "192.168.0.1", False)
    else:
        assert nets == []
    triggers = unit.http.api("GET", "centralctrl/trigger-list")["data"]["list"]
    if want["user"]:
        assert device_name(root) == "Pexol 7100" and len(triggers) == 1
    else:
        assert device_name(root) == MODEL_NAME and triggers == []
    if want["reboot"]:
        shut = sim.client.wait_for(code=SHUTDOWN, since=seq)
        assert [s["data"] for s in shut] == ["1005"]
        assert read(root, LOGO) == b"STD-LOGO"
        assert os.listdir(os.path.join(root, "userdata/iot/conf/custom")) == []
    else:
        assert sim.client.log(code=SHUTDOWN, since=seq) == []
        assert read(root, LOGO) == b"OLD-LOGO"


@pytest.mark.parametrize("body,progress", [
    ({"restoreFactory": []}, [1, 3]),
    ({"restoreFactory": [{"type": 9, "para": 0}]}, [1, 3]),
    ({"restoreFactory": [{"type": 1, "para": -1}]}, [1, 3]),
    ({"restoreFactory": [{"type": 1, "para": 0}, 5]}, [1, 3]),
    ({"restoreFactory": {"type": 1, "para": 0}}, [1, 3]),
    ({}, [1, 3]),
    ("not json", [3]),
])
def test_malformed_restore_resets_nothing(sim, unit, reports, body, progress):
    prepare(unit)
    seq = sim.client.last_seq()
    assert unit.http.api("PUT", "system/restore-factory", body) == {"code": -3, "message": ""}
    assert statuses(reports, len(progress)) == progress
    assert all(kept(unit.root, rel) for rel in MARKERS.values())
    assert device_name(unit.root) == "Pexol 7100"
    assert sim.client.log(code=SET_NET, since=seq) == []


def test_a_refused_address_reset_fails_the_restore_after_every_step(sim, unit, reports):
    prepare(unit)
    sim.client.set_reply(SET_NET, err=-8)
    assert restore(unit, [{"type": 5, "para": 0}]) == {"code": -8, "message": ""}
    assert statuses(reports, 2) == [1, 3]
    # The later steps ran all the same.
    assert device_name(unit.root) == MODEL_NAME
    assert not exists(unit.root, MARKERS["conf_iot"])


@pytest.mark.parametrize("name", ["..", ".", "pics", "../conf", "gone.vi"])
def test_auxiliary_file_only_as_a_plain_regular_file(sim, unit, name):
    root = unit.root
    prepare(unit)
    put(root, "userdata/iot/tmpfile/pics/keep.bin")
    put(root, "userdata/iot/tmpfile/keep.bin")
    os.symlink("keep.bin", os.path.join(root, "userdata/iot/tmpfile/link.vi"))
    set_sys_var(root, "vi_file_name", name)
    assert restore(unit, [{"type": 1, "para": 0}])["code"] == 0
    assert exists(root, "userdata/iot/tmpfile/pics/keep.bin")
    assert exists(root, "userdata/iot/tmpfile/keep.bin")
    assert exists(root, "userdata/iot/conf/device")
    assert exists(root, MARKERS["aux"])  # not named
    set_sys_var(root, "vi_file_name", "link.vi")
    assert restore(unit, [{"type": 1, "para": 0}])["code"] == 0
    assert exists(root, "userdata/iot/tmpfile/link.vi")


@pytest.fixture
def test_hooks(monkeypatch):
    monkeypatch.setenv("CTRLHUB_TEST_HOOKS", "1")


def test_a_reset_from_the_peer_keeps_the_address(test_hooks, sim, unit):
    prepare(unit)
    hook = CloudHook(unit.root)
    assert hook("peer 127.0.0.2 127.0.0.3")["ret"] == 0
    seq = sim.client.last_seq()
    peer = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    peer.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)  # the unit holds the port too
    peer.bind(("127.0.0.3", 18106))
    peer.settimeout(30)
    try:
        body = json.dumps({"restoreFactory": [{"type": 5, "para": 0}]}).encode()
        peer.sendto(request_frame([(RESTORE_TAG, body)], seq=0x41), ("127.0.0.1", 18106))
        raw, _ = peer.recvfrom(65535)
        _, reply_seq, blocks = parse_reply(raw)
        assert reply_seq == 0x80000041
        assert blocks[0][0] == RESTORE_TAG
        assert json.loads(blocks[0][2]) == {"code": 0, "message": ""}
    finally:
        peer.close()
    assert sim.client.log(code=SET_NET, since=seq) == []
    assert device_name(unit.root) == MODEL_NAME
    # The same request over HTTP resets the address.
    assert restore(unit, [{"type": 5, "para": 0}])["code"] == 0
    assert len(sim.client.log(code=SET_NET, since=seq)) == 1


def key(sim, key_id, code):
    sim.client.push_report(REPORT_DEVICE_KEY, message="ApiDeviceKeyPb", fields={"keyId": key_id, "code": code})


def test_reset_key(sim, unit, reports):
    seq = sim.client.last_seq()
    for k, c in ((17, 0), (16, 1)):
        key(sim, k, c)
    # Held: the first press waits for its SET_NET while the second comes
    # (3 s, inside the link's 5 s wait, leave a busy machine time for it).
    sim.client.set_reply(SET_NET, delay_ms=3000, once=True)
    key(sim, 17, 1)
    sim.client.wait_for(code=SET_NET, since=seq)
    key(sim, 17, 1)
    assert statuses(reports, 2) == [1, 2]
    (net,) = sim.client.log(code=SET_NET, since=seq, decode=True)
    assert net["msg"]["arr"][0]["netinfo"]["ipaddr"] == "192.168.0.10"
    # Nothing else is reset and nothing reboots.
    assert sim.client.log(code=SHUTDOWN, since=seq) == []
    # A later press runs again; a refused SET_NET reports 3.
    sim.client.set_reply(SET_NET, err=-8)
    key(sim, 17, 1)
    assert statuses(reports, 2) == [1, 3]
    sim.client.clear_replies()
    key(sim, 17, 1)
    assert statuses(reports, 2) == [1, 2]


def test_device_name(sim, unit, reports):
    text = '{"general":{"name":"Pexol 7100"}}'
    r = unit.http.request("PUT", "/quelm/v1/node/general", body=text).json()
    assert r == {"code": 0, "message": ""}
    assert device_name(unit.root) == "Pexol 7100"
    assert reports.wait_report(NAME_REPORT)["data"].decode() == text
    for bad in [{"general": {}}, {}, {"general": {"name": 5}}, "nope"]:
        assert unit.http.api("PUT", "node/general", bad) == {"code": -3, "message": ""}
    assert device_name(unit.root) == "Pexol 7100"


TOKEN_FILE = "usr/process/etc/login_token"


@pytest.mark.parametrize("content,token", [
    (b"abcdwxyz\nsecond line\n", "abcdwxyz"),
    (b"qrstmnop", "qrstmnop"),
    (b"", ""),
    (None, ""),
])
def test_login_answers_the_units_token(board_root, sim, service, content, token):
    path = os.path.join(board_root, TOKEN_FILE)
    if content is None:
        os.unlink(path)
    else:
        with open(path, "wb") as f:
            f.write(content)
    for body in [None, b"", b"not json", {"user": "admin", "password": "wrong"}]:
        r = service.http.request("POST", "/quelm/v1/system/auth/login", body=body)
        assert r.json() == {"data": {"token": token}, "code": 0, "message": ""}, body
