"""Asynchronous PUT requests end to end: a body whose first element has
"isAsync" 1 is answered at once with an order id, runs later in the
service's order runner, and ends with a 0x6f000 report {"orderId", "code"}.

Driven through the test-only PUT route "/quelm/v1/test/async-order", live
while the service runs with CTRLHUB_TEST_HOOKS=1: each element may sleep
("sleepMs"), give a result ("result") or, in the queue's run, throw
("throw": 1).
"""
import json

import pytest

from lib.http_client import Http

ROUTE = "/quelm/v1/test/async-order"
ORDER_REPORT = 0x6f000


@pytest.fixture
def hooks_on(monkeypatch):
    monkeypatch.setenv("CTRLHUB_TEST_HOOKS", "1")


@pytest.fixture
def http(hooks_on, service):
    h = Http()
    r = h.put(ROUTE, [{"result": 0}])
    assert r.status == 200, r
    if r.json() == {"code": -3}:
        pytest.skip("the test-only PUT row %s is not in the route table" % ROUTE)
    return h


def put(http, body):
    r = http.put(ROUTE, body)
    assert r.status == 200, r
    return r.json()


def next_order_report(reports):
    r = reports.wait_report(ORDER_REPORT, timeout=30)
    assert r["problems"] == [], r["problems"]
    return json.loads(r["data"].decode())


def test_async_request_is_answered_with_an_id_and_reported(http, reports):
    # The first request is still running (or queued) when the second is
    # answered, so the second cannot reuse its id.
    first = put(http, [{"isAsync": 1, "sleepMs": 1500, "result": -3}, {"isAsync": 0}])
    assert first["code"] == 0 and first["message"] == "ok"
    assert [e["code"] for e in first["data"]] == [0, 0]
    id1 = first["data"][0]["orderId"]
    assert [e["orderId"] for e in first["data"]] == [id1, id1]
    assert id1 == 1

    second = put(http, [{"isAsync": 1}])
    id2 = second["data"][0]["orderId"]
    assert id2 == 2

    assert next_order_report(reports) == {"orderId": id1, "code": -3}
    assert next_order_report(reports) == {"orderId": id2, "code": 0}

    # Both reported: their ids are free again.
    third = put(http, [{"isAsync": 1}])
    assert third["data"][0]["orderId"] == 1
    assert next_order_report(reports) == {"orderId": 1, "code": 0}


def test_failing_and_throwing_handlers_do_not_stop_the_queue(http, reports):
    bodies = [
        ([{"isAsync": 1, "sleepMs": 500, "result": -5}], -5),
        ([{"isAsync": 1, "throw": 1}], -1000),
        ([{"isAsync": 1, "result": 0}], 0),
    ]
    ids = []
    for body, _ in bodies:
        reply = put(http, body)
        assert reply["code"] == 0
        ids.append(reply["data"][0]["orderId"])
    assert ids == [1, 2, 3]
    for order_id, (_, code) in zip(ids, bodies):
        assert next_order_report(reports) == {"orderId": order_id, "code": code}
    # The service is still whole and the queue still runs.
    reply = put(http, [{"isAsync": 1}])
    assert next_order_report(reports) == {"orderId": reply["data"][0]["orderId"], "code": 0}


def test_requests_not_marked_async_run_at_once(http, reports):
    cases = [
        ([{"result": -7}], -7),
        ([{"isAsync": 0, "result": -3}], -3),
        ([{"isAsync": True, "result": -2}], -2),
        ([{"isAsync": "1", "result": -4}], -4),
        ([{"isAsync": 2, "result": -6}], -6),
        ([{"result": 0}, {"isAsync": 1, "result": -8}], -8),
    ]
    for body, code in cases:
        reply = put(http, body)
        assert reply["code"] == code, (body, reply)
        assert all("orderId" not in e for e in reply["data"]), reply
    # None of them was queued: the first order report is this request's.
    reply = put(http, [{"isAsync": 1, "result": -9}])
    assert reply["data"][0]["orderId"] == 1
    assert next_order_report(reports) == {"orderId": 1, "code": -9}
