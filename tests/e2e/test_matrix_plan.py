"""Matrix plans against the simulator: create, list, edit, delete and
execute, the requests an execution sends, the route and plan files each
request rewrites, the plan limit, and a trigger that executes a plan."""
import base64
import json
import os

from test_interface_start import board_file, need_schema, started, write_json
from test_matrix import MATRIX_INFO, MATRIX_FILE, route, sent
from test_ports_common import OWN_SLOT, pid, ports  # noqa: F401

PLAN_FILE = "/userdata/iot/conf/interface/matrix_plan_file.json"
REPORT_UART = 0x3A300


def load(root, path):
    with open(board_file(root, path)) as f:
        return json.load(f)


def stamp(root, path):
    """Content and modification time of a file and of its ".bak"."""
    out = []
    for p in (path, path + ".bak"):
        full = board_file(root, p)
        if os.path.exists(full):
            st = os.stat(full)
            with open(full) as f:
                out.append((f.read(), (st.st_ino, st.st_mtime_ns)))
        else:
            out.append(None)
    return out


def rewritten(before, after):
    """The file was written again (a new file; its old text is now the .bak)."""
    return (after[0] is not None and after[1] is not None and before[0] is not None
            and after[0][1] != before[0][1] and after[1][0] == before[0][0])


def plans(http, **query):
    return http.api("GET", "interface/matrixplan-list", query=query or None)["data"]["list"]


def states(http):
    return {p["planId"]: p["state"] for p in plans(http)}


def route_ids(http):
    return [r["matrixId"] for r in http.api("GET", "interface/matrix-list")["data"]["list"]]


def outs(frames):
    return [m["outIntf"]["connector"] for c, m in frames if c == MATRIX_INFO]


def test_plans_through_their_edge_cases(sim, board_root, request):
    need_schema(sim)
    svc = started(request, board_root)
    http = svc.http
    made = http.api("POST", "interface/matrix-create", [route(0x100, 0x104), route(0x100, 0x105),
                                                        route(0x100, 0x106)])
    assert [r["matrixId"] for r in made["data"]] == [1, 2, 3]

    # Create: ids 1 and 2, "state" 0, the keys in order; only the plan file.
    routes_before = stamp(board_root, MATRIX_FILE)
    p1_routes = [dict(route(0x101, 0x106), matrixId=3), dict(route(0x101, 0x104), matrixId=9),
                 dict(route(0x102, 0x104), matrixId=1)]
    since = sim.client.last_seq()
    r = http.api("POST", "interface/matrixplan-create", [{"planIdInfo": p1_routes, "name": "one", "state": 5},
                                                         {"planIdInfo": [], "name": "two", "planId": 40}])
    assert r["code"] == 0 and r["message"] == "ok"
    assert r["data"] == [{"planId": 1, "planIdInfo": p1_routes, "name": "one", "state": 0},
                         {"planId": 2, "planIdInfo": [], "name": "two", "state": 0}]
    assert list(r["data"][0]) == ["planId", "planIdInfo", "name", "state"]
    assert sent(sim, since) == []
    assert stamp(board_root, MATRIX_FILE) == routes_before
    assert load(board_root, PLAN_FILE) == plans(http) == r["data"]
    assert plans(http, planId=2) == [r["data"][1]]
    assert plans(http, planId=7) == []
    listed = http.api("GET", "interface/matrixplan-list", query={"planId": 1})["data"]
    assert {k: v for k, v in listed.items() if k != "list"} == {"count": 0, "page": 0, "totalCount": 0,
                                                                  "totalPage": 0}

    # Execute plan 1: routes 3 and 1 in the plan's order, route 9 skipped.
    plan_before = stamp(board_root, PLAN_FILE)
    since = sim.client.last_seq()
    assert http.api("POST", "interface/matrixplan-excu", {"planId": 1}) == {"data": [], "code": 0,
                                                                             "message": "ok"}
    frames = sent(sim, since)
    assert outs(frames) == [6, 4]
    assert [m["inIntf"].get("connector", 0) for c, m in frames if c == MATRIX_INFO] == [1, 2]
    assert route_ids(http) == [2, 3, 1]
    assert states(http) == {1: 1, 2: 0}
    assert rewritten(routes_before, stamp(board_root, MATRIX_FILE))
    assert rewritten(plan_before, stamp(board_root, PLAN_FILE))
    stored_routes = load(board_root, MATRIX_FILE)
    assert stored_routes == http.api("GET", "interface/matrix-list")["data"]["list"]
    assert stored_routes[1:] == [p1_routes[0], p1_routes[2]]
    # The route file is written before the plan file.
    assert os.stat(board_file(board_root, MATRIX_FILE)).st_mtime_ns <= \
        os.stat(board_file(board_root, PLAN_FILE)).st_mtime_ns

    # Another plan: "state" 1 on it only; an unknown one: -3, every state 0.
    assert http.api("POST", "interface/matrixplan-excu", {"planId": 2})["code"] == 0
    assert states(http) == {1: 0, 2: 1}
    since = sim.client.last_seq()
    both = stamp(board_root, MATRIX_FILE), stamp(board_root, PLAN_FILE)
    assert http.api("POST", "interface/matrixplan-excu", {"planId": 7}) == {"data": [], "code": -3,
                                                                             "message": "ok"}
    assert states(http) == {1: 0, 2: 0}
    assert sent(sim, since) == []
    assert rewritten(both[0], stamp(board_root, MATRIX_FILE))
    assert rewritten(both[1], stamp(board_root, PLAN_FILE))
    assert load(board_root, PLAN_FILE) == plans(http)

    # Edit and delete: the plan file only, nothing sent; unknown ids -3.
    routes_before = stamp(board_root, MATRIX_FILE)
    since = sim.client.last_seq()
    edited = dict(plans(http)[0], name="first", state=1, note="kept")
    assert http.api("PUT", "interface/matrixplan-edit", [edited]) == {"data": [], "code": 0, "message": "ok"}
    assert plans(http) == [plans(http)[0], edited] and plans(http)[0]["planId"] == 2
    assert http.api("PUT", "interface/matrixplan-edit", [dict(edited, planId=8)])["code"] == -3
    assert http.api("DELETE", "interface/matrixplan-delete", [{"planId": 2}])["code"] == 0
    assert http.api("DELETE", "interface/matrixplan-delete", [{"planId": 2}])["code"] == -3
    assert sent(sim, since) == []
    assert stamp(board_root, MATRIX_FILE) == routes_before
    assert load(board_root, PLAN_FILE) == plans(http) == [edited]
    assert route_ids(http) == [2, 3, 1]
    # The next id is the highest plus one.
    assert http.api("POST", "interface/matrixplan-create", [{"planIdInfo": []}])["data"][0]["planId"] == 2

    # Not JSON: -5 and the same content written again (execution: both).
    for method, path in (("POST", "matrixplan-create"), ("PUT", "matrixplan-edit"),
                         ("DELETE", "matrixplan-delete"), ("POST", "matrixplan-excu")):
        both = stamp(board_root, MATRIX_FILE), stamp(board_root, PLAN_FILE)
        assert http.api(method, "interface/" + path, "not json") == {"code": -5, "message": "ok"}, path
        after = stamp(board_root, MATRIX_FILE), stamp(board_root, PLAN_FILE)
        assert after[1][0][0] == both[1][0][0]
        assert rewritten(both[1], after[1]), path
        if path == "matrixplan-excu":
            assert after[0][0][0] == both[0][0][0] and rewritten(both[0], after[0])
        else:
            assert after[0] == both[0], path


def test_a_full_plan_list_refuses_more(sim, board_root, request):
    need_schema(sim)
    full = [{"planId": i, "planIdInfo": [], "name": "p%d" % i, "state": 0} for i in range(1, 1001)]
    write_json(board_root, PLAN_FILE, full)
    svc = started(request, board_root)
    http = svc.http
    assert len(plans(http)) == 1000
    r = http.api("POST", "interface/matrixplan-create", [{"planIdInfo": [], "name": "more"}])
    assert r == {"data": [], "code": -3, "message": "ok"}
    assert len(plans(http)) == 1000 and len(load(board_root, PLAN_FILE)) == 1000
    # A file with more is still loaded whole (the limit is create's).


def test_a_trigger_executes_a_plan(ports):  # noqa: F811
    http = ports.http
    http.api("POST", "interface/matrix-create", [route(0x100, 0x104)])
    plan = http.api("POST", "interface/matrixplan-create",
                    [{"planIdInfo": [dict(route(0x103, 0x104), matrixId=1)], "name": "by rule"}])["data"][0]
    tid = http.api("POST", "centralctrl/trigger-create", [{"triggerPara": {
        "triggerPortType": 0, "triggerPortId": pid(OWN_SLOT, 1), "Data": base64.b64encode(b"plan").decode(),
        "eventInfo": {"eventIds": [{"eventId": plan["planId"], "eventMode": 1}]}}}])
    assert tid["code"] == 0
    since = ports.sim.last_seq()
    ports.sim.push_report(REPORT_UART, message="ApiUartDataPb",
                          fields={"interface": {"slot": OWN_SLOT, "connector": 1},
                                  "data": base64.b64encode(b"plan").decode()})
    ports.sim.wait_for(code=MATRIX_INFO, since=since, timeout_ms=10000)
    (frame,) = [e for e in ports.sim.log(since=since, decode=True) if e["code"] == MATRIX_INFO]
    assert frame["msg"]["inIntf"].get("connector", 0) == 3
    assert states(http) == {plan["planId"]: 1}
