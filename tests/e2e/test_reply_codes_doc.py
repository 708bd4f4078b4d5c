"""The reply-code table of docs/web-api.md stays true where it names routes
(in backticks in its "where" cell): each such route answers a request of
the row's kind with the row's code, and the table and the requests here
name the same routes row for row."""
import json

import pytest

from lib import route_reference as ref
from test_ir_learn_send import IR_A, IR_SEND, info
from test_ports_common import OWN_SLOT, pid, ports  # noqa: F401

NO_PORT = pid(9, 9)


def learn(**port):
    return dict({"enable": 1, "timeout": 5000, "liststate": 0, "irInfo": info()}, **port)


def relay(**port):
    return [dict({"mode": 0, "state": 1, "seqId": "s"}, **port)]


def com(**port):
    return [dict({"dataString": "AQI=", "seqId": "s"}, **port)]


def can(**port):
    return [dict({"frameType": 0, "dstId": 1, "dataString": "AQI=", "seqId": "s"}, **port)]


# (code, a part of the row's meaning that tells it from the code's other
# rows, the SDK request it must not have sent or None): {route: (method,
# body)}
ROWS = {
    (0, "a code that is not stored", IR_SEND): {
        "irsend-id": ("PUT", [{"irId": IR_A, "irFileId": "nope", "mode": 0, "seqId": "s"}]),
        "irsend-obj": ("PUT", [{"irId": IR_A, "irFileIdObj": info("zz"), "mode": 0, "seqId": "s"}]),
    },
    (-3, "names no port of the unit", None): {
        "relay-ctrl": ("PUT", relay(relayId=NO_PORT)),
        "com-send": ("PUT", com(comId=pid(OWN_SLOT, 99))),
        "can-send": ("PUT", can(canId=-1)),
        "io-ctrl": ("PUT", [{"ioId": NO_PORT, "state": 1, "seqId": "s"}]),
        "irsend-id": ("PUT", [{"irId": NO_PORT, "irFileId": "1", "mode": 0, "seqId": "s"}]),
        "irsend-obj": ("PUT", [{"irId": NO_PORT, "irFileIdObj": info("1"), "mode": 0, "seqId": "s"}]),
        "ir-learn": ("POST", learn(irId=NO_PORT)),
    },
    (-3, "names no stored code", None): {
        "irfile-edit": ("PUT", [{"irFileId": "404", "irFileIdInfo": {"auxInfo": {"keyNum": "1"},
                                                                    "data": "AAE="}}]),
        "irfile-delete": ("DELETE", [{"keyNum": "404"}]),
    },
    (-5, "without its port id", None): {
        "relay-ctrl": ("PUT", relay()),
        "com-send": ("PUT", com()),
        "can-send": ("PUT", can()),
        "ir-learn": ("POST", learn()),
    },
    (-5, "without a member it needs", None): {
        "add_topological": ("POST", [{"deviceId": "d1"}]),
        "del_topological": ("DELETE", [5]),
        "ctl_topological": ("POST", [{"deviceId": "d1", "seqId": "s"}]),
    },
    (-18, "port id that is no number", None): {
        "relay-ctrl": ("PUT", relay(relayId=str(pid(OWN_SLOT, 1)))),
        "com-send": ("PUT", com(comId=None)),
        "can-send": ("PUT", can(canId=str(pid(OWN_SLOT, 1)))),
        "ir-learn": ("POST", learn(irId=str(IR_A))),
    },
}


def table():
    with open(ref.WEB_API) as f:
        return ref.reply_code_rows(f.read())


def route_rows():
    """The rows that name routes: {(code, meaning): (line, names)}."""
    return {(code, meaning): (line, names) for line, code, meaning, names in table()
            if any(ref.routes_named(n) for n in names)}


def test_the_requests_name_the_rows_routes():
    rows = route_rows()
    for (code, part, _), requests in ROWS.items():
        found = [(meaning, line, names) for (c, meaning), (line, names) in rows.items()
                 if c == code and part in meaning]
        assert len(found) == 1, "code %d: %d rows hold %r" % (code, len(found), part)
        meaning, line, names = found[0]
        where = "docs/web-api.md:%d" % line
        # A name in backticks beside routes is a route too (no typo).
        for name in names:
            assert ref.routes_named(name), "%s: `%s` names no route" % (where, name)
        assert sorted(names) == sorted(requests), where
        for name, (method, _) in requests.items():
            assert method in [m for m, _ in ref.routes_named(name)], "%s: no %s %s" % (where, method, name)
        del rows[(code, meaning)]
    # Every row that names routes is checked here.
    assert not rows, "rows naming routes without requests here: %s" % sorted(
        "docs/web-api.md:%d" % line for line, _ in rows.values())


def test_each_named_route_answers_the_rows_code(ports):
    faults = []
    for (code, part, unsent), requests in ROWS.items():
        for name, (method, body) in requests.items():
            [path] = [p for m, p in ref.routes_named(name) if m == method]
            mark = ports.mark()
            r = ports.http.request(method, path, json.dumps(body))
            what = "%s %s (code %d, %r)" % (method, name, code, part)
            if r.status != 200:
                faults.append("%s: status %d" % (what, r.status))
                continue
            got = r.json().get("code")
            if got != code:
                faults.append("%s: answers %r" % (what, got))
            if unsent is not None and ports.frames(unsent, mark):
                faults.append("%s: sent %#x" % (what, unsent))
    assert not faults, "\n".join(faults)
