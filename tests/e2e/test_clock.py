"""Clock, time zone and NTP against the simulator: what the service sends
with SET_TIME, what it answers from GET_TIME, and what it keeps (memory and
"device.json") when the SDK refuses or stays silent."""
import json
import os
import time

import pytest

from lib import procs

SET_TIME = 0x3000F
GET_TIME = 0x30010
DEVICE_JSON = "userdata/iot/conf/device/device.json"
T_2100 = 4102444800  # 2100-01-01 00:00:00 UTC, beyond 32 bits


@pytest.fixture
def utc(monkeypatch):
    """The service's own zone is UTC (GET reads the SDK's time as local)."""
    monkeypatch.setenv("TZ", "UTC")


def device_json(service):
    with open(service.path(DEVICE_JSON)) as f:
        return json.load(f)


def set_times(sim, since):
    return [e["msg"] for e in sim.client.log(code=SET_TIME, since=since, decode=True)]


def wall(msg):
    t = msg.get("time", {})
    return tuple(t.get(k, 0) for k in ("year", "month", "day", "hour", "minute", "second"))


def timezone(service):
    r = service.http.get("/quelm/v1/node/clock/timezone").json()
    assert r["code"] == 0 and r["message"] == ""
    return r["data"]["timezone"]


@pytest.mark.parametrize("path,method", [("/quelm/v1/node/clock", "PUT"),
                                         ("/quelm/v1/node/clock_sync", "POST")])
def test_clock_set_sends_the_wall_time_of_the_zone(utc, sim, service, path, method):
    cases = [
        # timestamp, zone, wall time sent, zone name
        (0, 0, (1970, 1, 1, 0, 0, 0), "Europe/London"),
        (T_2100, 0, (2100, 1, 1, 0, 0, 0), "Europe/London"),
        (0, 8, (1970, 1, 1, 8, 0, 0), "Asia/Shanghai"),
        (3600 * 24, -11, (1970, 1, 1, 13, 0, 0), "Pacific/Midway"),
        (1709618828, 12, (2024, 3, 5, 18, 7, 8), "Pacific/Majuro"),
    ]
    for ts, zone, sent, name in cases:
        seq = sim.client.last_seq()
        body = {"nodeId": 0, "time": {"timestamp": ts, "timezone": zone}}
        r = service.http.request(method, path, body=body).json()
        assert r == {"code": 0, "message": ""}, (ts, zone)
        msgs = set_times(sim, seq)
        assert len(msgs) == 1, msgs
        m = msgs[0]
        assert wall(m) == sent, (ts, zone, m)
        assert m.get("timezone", 0) == zone and m["timezone_str"] == name
        assert m["mode"] == "SYNC_RTC" and not m.get("auto", False) and not m.get("ntp_addr")
        assert timezone(service) == zone
        assert device_json(service)["timezone"] == zone


def test_malformed_clock_sets_change_nothing(utc, sim, service):
    assert service.http.put("/quelm/v1/node/clock/timezone", {"timezone": 3}).json()["code"] == 0
    seq = sim.client.last_seq()
    for body in ["not json", {}, {"time": 5}, {"time": {"timestamp": -1, "timezone": 0}},
                 {"time": {"timestamp": 0, "timezone": 13}},
                 {"time": {"timestamp": 0, "timezone": -12}},
                 {"time": {"timestamp": 0}},
                 # gmtime cannot break these down (their year does not fit)
                 {"time": {"timestamp": 1e18, "timezone": 0}},
                 {"time": {"timestamp": 1e300, "timezone": 0}}]:
        r = service.http.put("/quelm/v1/node/clock", body).json()
        assert r == {"code": -3, "message": ""}, body
    assert sim.client.log(code=GET_TIME, since=seq) == []
    assert set_times(sim, seq) == []
    assert timezone(service) == 3 and device_json(service)["timezone"] == 3


def running_minutes(service):
    (node,) = service.http.api("GET", "node/monitor-info")["data"]
    (row,) = [m for m in node["monitorInfo"] if m["infoType"] == 3]
    return row["info"][0]["para"]


@pytest.mark.parametrize("failure", [
    {"code": GET_TIME, "no_answer": True, "result": -4001},
    {"code": GET_TIME, "err": -7, "result": -7},
    {"code": SET_TIME, "err": -9, "result": -9},
])
@pytest.mark.parametrize("path,method", [("/quelm/v1/node/clock", "PUT"),
                                         ("/quelm/v1/node/clock_sync", "POST")])
def test_a_refused_clock_set_keeps_zone_and_running_time(utc, sim, service, failure, path, method):
    before = device_json(service)
    start = service.http.get("/quelm/v1/node/clock").json()["data"]["time"]
    sim.client.set_reply(failure["code"], err=failure.get("err"), no_answer=failure.get("no_answer"))
    # Back to 1970: a shift of n_start_time would show as decades of running time.
    body = {"nodeId": 0, "time": {"timestamp": 0, "timezone": 5}}
    r = service.http.request(method, path, body=body).json()
    assert r == {"code": failure["result"], "message": ""}
    sim.client.clear_replies()
    assert timezone(service) == 0
    assert device_json(service) == before
    now = service.http.get("/quelm/v1/node/clock").json()["data"]["time"]
    assert now["timezone"] == 0 and abs(now["timestamp"] - start["timestamp"]) < 120
    assert running_minutes(service) < 60


def test_a_clock_step_keeps_the_running_time(utc, sim, service):
    # The simulator moves no system clock: the service's own clock stays,
    # so the start time moved back by the step shows as that much running time.
    assert running_minutes(service) < 60
    body = {"time": {"timestamp": int(time.time()) - 2 * 3600, "timezone": 0}}
    assert service.http.put("/quelm/v1/node/clock", body).json()["code"] == 0
    assert 115 <= running_minutes(service) < 180


def test_clock_get_reads_the_sdk_time(utc, sim, service):
    sim.client.set_reply(GET_TIME, message="ApiDeviceGetTimePb", fields={
        "SYS_time": {"year": 2100, "month": 1, "day": 1, "hour": 0, "minute": 0, "second": 0},
        "RTC_time": {"year": 2000, "month": 1, "day": 1}, "timezone": 7})
    r = service.http.get("/quelm/v1/node/clock").json()
    assert r == {"data": {"time": {"timezone": 0, "timestamp": T_2100}, "nodeid": 0},
                 "code": 0, "message": ""}
    # A zone set shows at once in the clock, without a word to the SDK.
    seq = sim.client.last_seq()
    assert service.http.put("/quelm/v1/node/clock/timezone", {"timezone": -4}).json() == \
        {"code": 0, "message": ""}
    assert service.http.get("/quelm/v1/node/clock").json()["data"]["time"]["timezone"] == -4
    assert set_times(sim, seq) == []
    assert device_json(service)["timezone"] == -4
    for bad in [{"timezone": 13}, {"timezone": -12}, "nope", {}, [1]]:
        assert service.http.put("/quelm/v1/node/clock/timezone", bad).json()["code"] == -3, bad
    assert timezone(service) == -4


def test_clock_get_without_sdk_answer(utc, sim, service):
    sim.client.set_reply(GET_TIME, no_answer=True)
    r = service.http.get("/quelm/v1/node/clock").json()
    assert r == {"code": -4001, "message": ""}


def time_mode(service):
    r = service.http.get("/quelm/v1/node/time-mode").json()
    assert r["code"] == 0 and r["message"] == ""
    return r["data"]


def test_time_mode(utc, sim, service):
    assert time_mode(service) == {"nodeid": 0, "syncTime": {"enable": 0, "config": [
        {"type": 0, "para": "pool.ntp.org", "oder": 0}]}}
    seq = sim.client.last_seq()
    on = {"syncTime": {"enable": 1, "config": [{"type": 0, "para": "10.0.0.9", "oder": 4}]}}
    assert service.http.put("/quelm/v1/node/time-mode", on).json() == {"code": 0, "message": ""}
    msgs = set_times(sim, seq)
    assert len(msgs) == 1
    m = msgs[0]
    assert m["mode"] == "SYNC_RTC" and m["auto"] is True and m["ntp_addr"] == "10.0.0.9"
    assert m.get("timezone", 0) == 0 and m["timezone_str"] == "Europe/London"
    assert wall(m)[0] >= 2024
    assert time_mode(service)["syncTime"] == {"enable": 1, "config": [
        {"type": 0, "para": "10.0.0.9", "oder": 4}]}
    stored = device_json(service)
    assert stored["ntp_enable"] == 1 and stored["ntp_addr"] == "10.0.0.9"

    # Refused requests leave memory, file and SDK alone.
    seq = sim.client.last_seq()
    for bad in ["x", {}, {"syncTime": {"enable": 0}},
                {"syncTime": {"enable": 0, "config": []}},
                {"syncTime": {"enable": 0, "config": [{"type": 0, "para": "a"},
                                                      {"type": 0, "para": "b"}]}},
                {"syncTime": {"enable": 0, "config": [{"type": 1, "para": "a"}]}},
                {"syncTime": {"enable": 0, "config": [5]}}]:
        assert service.http.put("/quelm/v1/node/time-mode", bad).json() == \
            {"code": -3, "message": ""}, bad
    assert time_mode(service)["syncTime"]["enable"] == 1
    assert device_json(service) == stored
    assert set_times(sim, seq) == []

    # Off: saved, nothing sent.
    off = {"syncTime": {"enable": 0, "config": [{"type": 0, "para": "10.0.0.9", "oder": 4}]}}
    assert service.http.put("/quelm/v1/node/time-mode", off).json() == {"code": 0, "message": ""}
    assert set_times(sim, seq) == []
    assert device_json(service)["ntp_enable"] == 0

    # A refused set: its code, after the settings were saved.
    sim.client.set_reply(SET_TIME, err=-6)
    assert service.http.put("/quelm/v1/node/time-mode", on).json() == {"code": -6, "message": ""}
    assert device_json(service)["ntp_enable"] == 1


def test_ntp_update_without_a_time_sends_zero_time(utc, sim, service):
    sim.client.set_reply(GET_TIME, err=-2)
    seq = sim.client.last_seq()
    on = {"syncTime": {"enable": 1, "config": [{"type": 0, "para": "ntp.lan", "oder": 0}]}}
    assert service.http.put("/quelm/v1/node/time-mode", on).json()["code"] == 0
    msgs = set_times(sim, seq)
    assert len(msgs) == 1 and wall(msgs[0]) == (0, 0, 0, 0, 0, 0)
    assert msgs[0]["ntp_addr"] == "ntp.lan"


@pytest.fixture
def ntp_on(board_root):
    path = os.path.join(board_root, DEVICE_JSON)
    with open(os.path.join(board_root, "usr/process/etc/pexol7100/default/device.json")) as f:
        data = json.load(f)
    data.update({"ntp_enable": 1, "ntp_addr": "ntp.example.lan", "timezone": 9})
    with open(path, "w") as f:
        json.dump(data, f)


def test_ntp_update_at_start_up(ntp_on, utc, sim, service):
    m = sim.client.wait_for(code=SET_TIME, decode=True)[0]["msg"]
    assert m["auto"] is True and m["ntp_addr"] == "ntp.example.lan"
    assert m["timezone"] == 9 and m["timezone_str"] == "Asia/Tokyo"
