"""Raw network send (PUT /quelm/v1/centralctrl/net-send) against the
simulator: member checks, what reaches the SDK as SOCKET_NET_SEND, the
element and overall codes, the 0x63801 report, the queued form and the
acting backup."""
import base64
import json
import os
import sys

import pytest

from lib.http_client import Http

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from lib.cloud_util import CloudHook  # noqa: E402

ROUTE = "/quelm/v1/centralctrl/net-send"
NET_SEND = 0x3050B
REPORT = 0x63801
ORDER_REPORT = 0x6f000


def el(**over):
    e = {"dataType": 0, "ip": "10.0.0.9", "port": "5005", "netType": 0,
         "dataString": base64.b64encode(b"\x01\x02\x03").decode(), "waitType": "0"}
    e.update(over)
    return {k: v for k, v in e.items() if v is not None}


def registered(reports):
    """Once a report has arrived the server sends this client every report
    (the monitor pushes one every second)."""
    reports.recv_report(20)
    return reports


def put(body):
    r = Http().put(ROUTE, body)
    assert r.status == 200, r
    return r.json()


@pytest.fixture
def hooks_on(monkeypatch):
    monkeypatch.setenv("CTRLHUB_TEST_HOOKS", "1")


CASES = [
    # body, element codes, overall, payloads sent (None: not sent) in order
    ("port-number", [el(port=8080)], [-2], 0, []),
    ("waittype-text", [el(waitType="1")], [0], 0, [(b"\x01\x02\x03", "WAIT_MODE_YES")]),
    ("waittype-number", [el(waitType=1)], [-2], 0, []),
    ("empty-data", [el(dataString="")], [0], 0, [(b"", None)]),
    ("second-invalid", [el(seqId="s1"), el(ip=None), el(dataString="AQ==", port="77x")],
     [0, -2, 0], 0, [(b"\x01\x02\x03", None), (b"\x01", None)]),
    ("all-invalid", [el(dataType="0"), el(netType="1"), el(ip=3)], [-2, -2, -2], 0, []),
]


@pytest.mark.parametrize("name,body,codes,overall,sent", CASES, ids=[c[0] for c in CASES])
def test_net_send_elements(service, sim, reports, name, body, codes, overall, sent):
    registered(reports)
    mark = sim.client.last_seq()
    reply = put(body)
    assert reply["code"] == overall and reply["message"] == "ok"
    assert [e["code"] for e in reply["data"]] == codes
    for e, b in zip(reply["data"], body):
        assert e.get("seqId") == b.get("seqId")
    rep = reports.wait_report(REPORT)
    assert json.loads(rep["data"]) == body
    frames = sim.client.log(code=NET_SEND, since=mark, decode=True)
    assert len(frames) == len(sent)
    for f, (payload, wait) in zip(frames, sent):
        msg = f["msg"]
        assert msg["interface"].get("slot") == 100 and not msg["interface"].get("connector")
        assert msg["ipAddr"] == "10.0.0.9"
        assert base64.b64decode(msg.get("data", "")) == payload
        assert msg.get("waitMode", "WAIT_MODE_NO") == (wait or "WAIT_MODE_NO")
        assert not {"net", "subnet", "universe"} & set(msg)
    if name == "second-invalid":
        assert frames[1]["msg"]["portNum"] == 77


def test_net_send_sdk_answers(service, sim, reports):
    # A reply with data: its length is the element's code, and the last
    # element's the request's.
    sim.client.set_reply(NET_SEND, data="aabbcc")
    reply = put([el(), el(netType=1)])
    assert reply["code"] == 3 and [e["code"] for e in reply["data"]] == [3, 3]
    sim.client.set_reply(NET_SEND, data="aa", once=True)
    reply = put([el(), el(ip=None)])
    assert [e["code"] for e in reply["data"]] == [1, -2] and reply["code"] == 1
    # The SDK's error is the element's and, for the last one sent, the request's.
    sim.client.set_reply(NET_SEND, err=-7, once=True)
    reply = put([el(), el(port=1)])
    assert [e["code"] for e in reply["data"]] == [-7, -2] and reply["code"] == -7
    # More elements than results are kept for: refused whole.
    mark = sim.client.last_seq()
    reply = put([el()] * 1025)
    assert reply == {"data": [], "code": -5, "message": "ok"}
    assert put({"ip": "x"}) == {"data": [], "code": -3, "message": "ok"}
    assert put(b"nope") == {"data": [], "code": -5, "message": "ok"}
    assert sim.client.log(code=NET_SEND, since=mark) == []


def test_net_send_queued(service, sim, reports):
    registered(reports)
    reply = put([el(isAsync=1, seqId="a"), el()])
    assert reply["code"] == 0
    n = reply["data"][0]["orderId"]
    assert reply["data"] == [{"code": 0, "seqId": "a", "orderId": n}, {"code": 0, "orderId": n}]
    rep = json.loads(reports.wait_report(REPORT)["data"])
    assert rep[0]["isAsync"] == 0 and rep[0]["seqId"] == "a"
    assert json.loads(reports.wait_report(ORDER_REPORT)["data"]) == {"orderId": n, "code": 0}
    assert len(sim.client.wait_for(code=NET_SEND, count=2)) >= 2


def test_net_send_as_acting_backup(hooks_on, service, sim, reports):
    registered(reports)
    hook = CloudHook(service.root)
    assert hook("mode 1 1 1 0")["ret"] == 0
    mark = sim.client.last_seq()
    reply = put([el(), el()])
    assert reply["code"] == 0 and [e["code"] for e in reply["data"]] == [0, 0]
    reports.wait_report(REPORT)
    assert sim.client.log(code=NET_SEND, since=mark) == []
