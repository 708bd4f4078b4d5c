"""Video splicer commands without a table row, end to end through the
splicer test model of the test hooks and the emulated splicer."""
import base64

import pytest

from lib.http_client import Http
from test_splicer import command, requests_since, NET_CTRL

SPLICER_TEST = 0x7E5722
SUCCESS = {"valType": 5, "val": 0, "valDesc": "success"}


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
    assert [e["valDesc"] for e in out["data"][0]["cmdInfo"]["respParaList"]] == [
        "interfaceId", "deviceId", "slotId", "interfaceType", "iSignal", "functionType"]

    vals = [1, 2, 3, "cam", 1, "p1", 5060, "10.0.0.1", "l1", 5061, "10.0.0.2", "s1", 7,
            "rtsp://u:s3cret@cam/1", "usr1", "pw1", 9, 0, "10.0.0.3", "usr2", "pw2"]
    since = sim.client.last_seq()
    out = command(http, "spt", 105, 2, [{"val": v} for v in vals], sync=1)
    assert out["code"] == 0
    (sent,) = requests_since(sim, NET_CTRL, since)
    for v in ("rtsp://u:s3cret@cam/1", "usr1", "pw1", "usr2", "pw2"):
        assert '"%s"' % v in sent
    with open(service.path("userdata/iot/log/ctrlhub.log"), "rb") as f:
        log = f.read()
    for secret in (b"pw1", b"pw2", b"s3cret", b"70 77 31", b"70 77 32"):
        assert secret not in log, secret
    assert base64.b64encode(b"pw1") not in log
    assert b"usr1" in log and b"usr2" in log
