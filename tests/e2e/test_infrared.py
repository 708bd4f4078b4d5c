"""The infrared remote database over HTTP: the matching and air-conditioner
routes, an air-conditioner command with its report 0xf0805, and the stored
devices across a restart. The board root holds the database of
tools/irdb/make_irdb.py."""
import json
import os

from lib import procs

IR_SEND = 0x30509
AC_REPORT = 0xf0805
LIST_FILE = "/userdata/iot/conf/device/ir_ac_device_list.json"


def post(service, route, body):
    r = service.http.post("/quelm/v1/centralctrl/" + route,
                          body if isinstance(body, str) else json.dumps(body))
    assert r.status == 200, r
    return r.json()


def ac_state(service, device_id=None):
    query = "" if device_id is None else "?ir_ac_device_id=" + device_id
    r = service.http.get("/quelm/v1/centralctrl/ir_ac_state" + query)
    assert r.status == 200, r
    return r.json()


def match_ac(service, sim, series, device_id):
    assert post(service, "ir_intelligent_match_start",
                [{"start": 1, "series_id": series, "category_id": 1, "brand_id": 3}])["code"] == 0
    mark = sim.client.last_seq()
    assert post(service, "ir_intelligent_match_send",
                [{"series_id": series, "ir_id": 0x0203, "key_id": 0}]) == {"code": 0, "message": "ok"}
    [frame] = sim.client.wait_for(code=IR_SEND, since=mark, count=1, decode=True)
    assert frame["msg"]["interface"] == {"slot": 2, "connector": 3}
    reply = post(service, "ir_ac_result_match",
                 [{"series_id": series, "stable": 1, "key_id": 0, "ir_ac_device_id": device_id}])
    assert reply["code"] == 0 and reply["data"]["result"] == 1, reply
    return reply


def test_match_command_and_report(service, sim, reports):
    reply = match_ac(service, sim, "e2e", "hall")
    assert reply["data"]["ac_mode_list"] == [0, 2, 3, 4]
    assert list(reply["data"]) == ["ac_mode_list", "ir_ac_state", "ir_ac_data", "result"]

    body = '[{"ir_ac_device_id":"hall","ac_mode":1,"ac_power":1,"ac_temperature":22,' \
           '"ac_swing_switch":1,"ac_wind_speed":2,"ir_id":515}]'
    mark = sim.client.last_seq()
    # heat is disabled on this remote: the state is stored, no frame comes
    assert post(service, "ir_ac_send", body) == {"code": -3, "message": "ok"}
    r = reports.wait_report(AC_REPORT, timeout=10)
    assert r["data"].decode() == body
    body = body.replace('"ac_mode":1', '"ac_mode":0')
    assert post(service, "ir_ac_send", body) == {"code": 0, "message": "ok"}
    assert reports.wait_report(AC_REPORT, timeout=10)["data"].decode() == body
    frames = sim.client.wait_for(code=IR_SEND, since=mark, count=1, decode=True)
    assert len(frames) == 1 and frames[0]["msg"]["interface"] == {"slot": 2, "connector": 3}
    assert ac_state(service, "hall") == {
        "data": {"ir_ac_data": [{"ac_mode": 0, "ac_power": 1, "ac_temperature": 22,
                                 "ac_swing_switch": 1, "ac_wind_speed": 2}]},
        "code": 0, "message": "ok"}
    assert ac_state(service, "nope") == {"data": {"ir_ac_data": []}, "code": -3, "message": "ok"}
    assert post(service, "ir_ac_send", "[]") == {"code": 0, "message": "ok"}
    assert reports.wait_report(AC_REPORT, timeout=10)["data"].decode() == "[]"
    assert post(service, "ir_result_match", "{}")["code"] == -18


def test_sends_answer_the_sdk_result(service, sim):
    """Both infrared sends answer what the SDK request gave: the length of
    its reply when it took the frame, its error code when it refused it."""
    match_ac(service, sim, "sdk", "hall")
    body = [{"ir_ac_device_id": "hall", "ac_mode": 0, "ac_power": 1, "ac_temperature": 24,
             "ac_swing_switch": 1, "ac_wind_speed": 0, "ir_id": 0x0203}]
    series = [{"start": 1, "series_id": "sdk2", "category_id": 1, "brand_id": 3}]
    send = [{"series_id": "sdk2", "ir_id": 0x0203, "key_id": 0}]
    for reply, code in ((dict(data="0a0b0c"), 3), (dict(err=-6), -6)):
        sim.client.set_reply(IR_SEND, **reply)
        assert post(service, "ir_ac_send", body) == {"code": code, "message": "ok"}, reply
        assert post(service, "ir_intelligent_match_start", series)["code"] == 0
        assert post(service, "ir_intelligent_match_send", send) == {"code": code, "message": "ok"}, reply


def stored_states(service):
    with open(service.path(LIST_FILE)) as f:
        return {d["str_device_id"]: (d["n_ac_mode"], d["n_power_state"], d["n_temp"], d["n_wind_speed"],
                                     d["n_swing_mode"]) for d in json.load(f)}


def test_only_an_add_saves_the_states_sent(request, service, sim, run_dir, board_root):
    added = (0, 1, 26, 0, 1)  # the state of a newly matched device
    match_ac(service, sim, "r", "one")
    match_ac(service, sim, "r2", "two")
    body = [{"ir_ac_device_id": "one", "ac_mode": 2, "ac_power": 0, "ac_temperature": 19,
             "ac_swing_switch": 0, "ac_wind_speed": 3, "ir_id": 0x0101}]
    assert post(service, "ir_ac_send", body)["code"] == 0
    # The state sent is in memory only.
    assert ac_state(service, "one")["data"]["ir_ac_data"][0]["ac_temperature"] == 19
    assert stored_states(service) == {"one": added, "two": added}
    # An add writes the whole list, with the states as they are now.
    match_ac(service, sim, "r3", "three")
    assert stored_states(service) == {"one": (2, 0, 19, 3, 0), "two": added, "three": added}
    body = [{"ir_ac_device_id": "two", "ac_mode": 4, "ac_power": 1, "ac_temperature": 28,
             "ac_swing_switch": 1, "ac_wind_speed": 1, "ir_id": 0x0101}]
    assert post(service, "ir_ac_send", body)["code"] == 0
    assert service.proc.stop(grace=5.0) == 0

    env = dict(os.environ)
    env["CTRLHUB_BOARD_ROOT"] = board_root
    env.setdefault("ASAN_OPTIONS", "detect_leaks=0")
    log_path = request.node.e2e_logs.add(os.path.join(run_dir, "ctrlhub2.log"))
    offset = os.path.getsize(service.path(procs.SERVICE_LOG))
    p = procs.Proc("ctrlhub", [service.proc.argv[0]], log_path, env=env)
    try:
        procs.wait_until(lambda: procs.http_answers(18102), 60, "HTTP", p, step=0.2)
        procs.wait_until(lambda: init_done_after(service, offset), 60, "the end of start-up", p)
        listed = ac_state(service)["data"]["ir_ac_data"]
        assert [(d["ir_ac_device_id"], d["n_order_id"]) for d in listed] == [("one", 0), ("two", 1), ("three", 2)]
        keys = ("ac_mode", "ac_power", "ac_temperature", "ac_wind_speed", "ac_swing_switch")
        # "two" shows the state of the last add, not the one sent after it.
        assert [tuple(d[k] for k in keys) for d in listed] == [(2, 0, 19, 3, 0), added, added]
    finally:
        assert p.stop(grace=5.0) == 0


def init_done_after(service, offset):
    with open(service.path(procs.SERVICE_LOG), "rb") as f:
        f.seek(offset)
        return b"init done" in f.read()
