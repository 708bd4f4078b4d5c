"""Video splicer commands without a table row, end to end through the
splicer test model of the test hooks and the emulated splicer."""
import base64
import json
import re

import pytest

from lib.http_client import Http
from test_splicer import command, commands_since, NET_CTRL

SPLICER_TEST = 0x7E5722
SUCCESS = {"valType": 5, "val": 0, "valDesc": "success"}
# A text that would add members if it were pasted into the request.
SHAPED = '","deviceId":9,"x":"\nforged'
CROP = [5, 0, 2, SHAPED, 1920, 1080, 0, 0]
WINDOW = [0, 1, 2, 3, 1, 0, 960, 540, 960, 0, SHAPED, 1, 255, 255, 255, 2, 255, 0, 0]


def raw_dumps(log):
    """The raw-dump category's blocks of a log: (heading, bytes). Dumps have
    no line prefix: the heading, then "%02x " per byte."""
    return [(m.group(1), bytes.fromhex(m.group(2).decode()))
            for m in re.finditer(rb"^([A-Za-z_]+:)((?:[0-9a-f]{2} )+)$", log, re.M)]


@pytest.fixture
def http(monkeypatch, sim, service):
    if not sim.client.status()["proto"]:
        pytest.skip("generated message classes not built")
    return Http()


@pytest.fixture(autouse=True)
def hooks_on(monkeypatch):
    monkeypatch.setenv("CTRLHUB_TEST_HOOKS", "1")


def test_rowless_commands_and_camera_credentials(http, sim, service):
    where = {"address": ("127.0.0.1", 9700)}
    sim.client.device(**where, model="video_splicer", state={"scripts": {"R0103": {"reply_text": (
        '[{"ack":"Ok","cmd":"R0103","interfaceId":5,"deviceId":1,"slotId":2,"interfaceType":3,'
        '"iSignal":1,"functionType":0}]')}}})
    info = {"type": 3, "usr": "", "password": "", "cascadeId": "0", "ip": "127.0.0.1", "port": 9700}
    assert http.api("POST", "centralctrl/add_topological", [{"devModelid": SPLICER_TEST, "deviceId": "spt",
                                                             "transferInfo": info}])["code"] == 0

    out = command(http, "spt", 101, 1, [{"val": 1}, {"val": 0}, {"val": 2}], sync=1)
    assert out["data"][0]["cmdInfo"]["respParaList"] == [SUCCESS]
    out = command(http, "spt", 105, 3, [{"val": 4}, {"val": 9}, {"val": 2}], sync=1)
    assert out["data"][0]["cmdInfo"]["respParaList"] == [dict({"ack": "Ok", "cmd": "W0A06"}, **SUCCESS)]
    out = command(http, "spt", 100, 2, [{"val": 1}, {"val": 2}, {"val": 5}], sync=1)
    assert out["data"][0]["cmdInfo"]["respParaList"] == [
        {"valType": 0, "val": v, "valDesc": d} for v, d in
        [(5, "interfaceId"), (1, "deviceId"), (2, "slotId"), (3, "interfaceType"), (1, "iSignal"),
         (0, "functionType")]]

    vals = [1, 2, 3, "cam", 1, "p1", 5060, "10.0.0.1", "l1", 5061, "10.0.0.2", "s1", 7,
            "rtsp://u:s3cret@cam/1", "usr1", "pw1", 9, 0, "10.0.0.3", "usr2", "pw2"]
    since = sim.client.last_seq()
    out = command(http, "spt", 105, 2, [{"val": v} for v in vals], sync=1)
    assert out["code"] == 0
    (sent,) = commands_since(sim, NET_CTRL, since)
    for v in ("rtsp://u:s3cret@cam/1", "usr1", "pw1", "usr2", "pw2"):
        assert '"%s"' % v in sent
    camera_request = sent.encode()

    # Texts shaped like more members stay one text each.
    since = sim.client.last_seq()
    assert command(http, "spt", 102, 3, [{"val": v} for v in CROP], sync=1)["code"] == 0
    assert command(http, "spt", 103, 0, [{"val": v} for v in WINDOW], sync=1)["code"] == 0
    crop, window = [json.loads(r)[0] for r in commands_since(sim, NET_CTRL, since)]
    assert crop["cmd"] == "W0207" and crop["name"] == SHAPED and crop["deviceId"] == 0
    assert sorted(crop) == sorted(["cmd", "inputId", "deviceId", "cropId", "name", "width", "height", "x", "y"])
    assert window["cmd"] == "W0802" and window["umd"]["umdName"] == SHAPED and window["deviceId"] == 0
    assert list(window["umd"]) == ["fontColor", "umdName", "umdEnable"]
    assert sorted(window) == sorted(["cmd", "deviceId", "MVRId", "windowId", "slotId", "srcId", "windowType",
                                     "window", "umd", "border"])
    with open(service.path("userdata/log/ctrlhub.log"), "rb") as f:
        log = f.read()
    for secret in (b"pw1", b"pw2", b"s3cret", b"70 77 31", b"70 77 32"):
        assert secret not in log, secret
    assert base64.b64encode(b"pw1") not in log
    assert b"usr1" in log and b"usr2" in log
    # Each text logged as one line, its line break escaped.
    assert b"\nforged" not in log and log.count(b"\\nforged") >= 2

    # The raw-dump category on its own: the other requests are dumped, the
    # camera request is not, whole or in part.
    dumps = raw_dumps(log)
    sent_dumps = [b for h, b in dumps if h == b"p_send_pack:"]
    assert [json.loads(b)[0]["cmd"] for b in sent_dumps] == ["W0503", "W0A06", "R0103", "W0207", "W0802"]
    for _, b in dumps:
        assert b != camera_request and b'"cmd":"W0A04","deviceId"' not in b
        for v in (b"rtsp", b"usr1", b"usr2", b"pw1", b"pw2", b"s3cret", b"10.0.0.3"):
            assert v not in b, (v, b)
