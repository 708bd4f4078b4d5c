"""Infrared paths beside the routes: event actions that send a stored code,
a sub-card going offline while its port repeats, and learning while every
worker of the pool is held (the run must not wait for a worker)."""
import base64
import json
import time

import pytest

from lib import procs
from lib.cloud_util import logs_text
from test_interface_start import PORT_FILE, REPORT_CARD, board_file, need_schema
from test_ir_learn_send import IR_A, IR_SEND, NEC_IN, NEC_OUT, SHORT, Ir, pack, report
from test_port_reports import PortHook
from test_ports_common import CAN_SEND, IO_SET, UART_SEND, pid, ports  # noqa: F401
from test_trigger_core import LIST_EVENT_REPORT, fire_vi_list

CODE_7 = base64.b64encode(pack([900, 450, 56, 56])).decode()


@pytest.fixture(autouse=True)
def hooks(monkeypatch):
    monkeypatch.setenv("CTRLHUB_TEST_HOOKS", "1")


@pytest.fixture
def ir(ports):
    procs.wait_init_done(ports.service)
    return Ir(ports)


def sent(frames):
    return [base64.b64decode(f["msg"].get("data", "")) for f in frames]


@pytest.mark.parametrize("para", [
    {"para1": "1", "para2": "7"},                 # short: the code by its id
    {"para1": "tv$acme$m1$power$7"},               # long: the code by its key number
], ids=["short", "long"])
def test_ir_event_sends_the_stored_code(ir, para):
    ir.create("7", CODE_7)
    ir.create("8", SHORT)

    def run(tid, paras, data):
        fire_vi_list(ir.p, tid, [{"eventName": "ir", "eventDesc": "send",
                                  "eventPara": {"type": 3, "portId": IR_A, "portMode": 0, "paraInfo": paras}}],
                     data=data)
        [got] = ir.p.collect(LIST_EVENT_REPORT, 1)
        return got["eventState"]

    mark = ir.p.mark()
    assert run("ir", para, b"ir-1") == 0
    frames = ir.sends(mark, 1)
    assert sent(frames) == [base64.b64decode(CODE_7)]
    assert frames[0]["msg"]["interface"] == {"slot": IR_A >> 8, "connector": IR_A & 0xFF}
    # The port action logs under the ports' own tag.
    line = ("n_port_id :%d  n_event_type :3" % IR_A).encode()

    def tagged():
        return [l for l in logs_text(ir.p.service).splitlines() if line in l]
    procs.wait_until(lambda: tagged(), 10, "the port action's log line")
    assert all(b"[CENTRAL_CTRL]" in l for l in tagged()), tagged()
    # A code the list does not hold sends nothing.
    mark = ir.p.mark()
    missing = dict(para, para2="99") if "para2" in para else {"para1": "tv$acme$m1$power$99"}
    assert run("ir-missing", missing, b"ir-2") == 0
    time.sleep(0.3)
    assert ir.sends(mark) == []


def test_events_without_port_mode_or_data_type_read_them_as_missing(ir):
    """A missing "portMode" or "dataType" is the platform's missing value
    (-1), not 0: the infrared event only stops a repeat (sends nothing), the
    IO event asks for no low level; "para1" and "para2" keep 0 for missing."""
    ir.create("7", CODE_7)
    own = pid(100, 1)
    events = [
        {"type": 3, "portId": IR_A, "paraInfo": {"para1": "1", "para2": "7"}},
        {"type": 1, "portId": own},
        {"type": 0, "portId": own, "eventData": base64.b64encode(b"hi").decode()},
        {"type": 6, "portId": own, "eventData": base64.b64encode(b"\x01").decode()},
    ]
    mark = ir.p.mark()
    fire_vi_list(ir.p, "missing", [{"eventName": "e%d" % i, "eventDesc": "d", "eventPara": e}
                                   for i, e in enumerate(events)], data=b"mm")
    got = ir.p.collect(LIST_EVENT_REPORT, len(events))
    assert [(g["type"], g["eventState"]) for g in got] == [(3, 0), (1, 0), (0, 0), (6, 0)]
    assert ir.sends(mark) == []
    [io] = ir.p.frames(IO_SET, mark)
    assert io["msg"].get("state") == -1
    [uart] = ir.p.frames(UART_SEND, mark)
    assert base64.b64decode(uart["msg"]["data"]) == b"hi"
    [can] = ir.p.frames(CAN_SEND, mark)
    assert "frameType" not in can["msg"] and "stdId" not in can["msg"]   # para1, para2 missing: 0
    read = ir.p.get("can-read", {"canId": own})["data"]
    assert [r["dataMode"] for r in read] == [0xFFFFFFFF]


def test_card_going_offline_ends_its_repeat(ir, sim, board_root):
    need_schema(sim)
    slot, model = 2, 29202
    with open(board_file(board_root, "/usr/process/etc/pexol7100/default/29202.json")) as f:
        conf = json.load(f)
    for p in conf["ir_info"]:
        p["isEnable"] = 1
    with open(board_file(board_root, PORT_FILE % (slot, model)), "w") as f:
        json.dump(conf, f)
    port = pid(slot, conf["ir_info"][0]["connector"])
    sim.client.push_report(REPORT_CARD, message="ApiCardGetAttribPb",
                           fields={"arr": [{"slot": slot, "modelid": model, "status": "ONLINE"}]})
    deadline = time.monotonic() + 15
    while port not in [e["irId"] for e in ir.http.api("GET", "interface/ir-list")["data"]["list"]]:
        assert time.monotonic() < deadline, "the card's infrared port did not come"
        time.sleep(0.1)
    ir.create("1", SHORT)
    assert ir.put("irsend-id", [{"irId": port, "irFileId": "1", "mode": 1}])["code"] == 0
    mark = ir.p.mark()
    assert len(ir.sends(mark, 2)) == 2
    sim.client.push_report(REPORT_CARD, message="ApiCardGetAttribPb",
                           fields={"arr": [{"slot": slot, "modelid": model, "status": "OFFLINE"}]})
    deadline = time.monotonic() + 10
    while port in [e["irId"] for e in ir.http.api("GET", "interface/ir-list")["data"]["list"]]:
        assert time.monotonic() < deadline, "the card stayed"
        time.sleep(0.1)
    # The offline step waits for the repeat to end: nothing goes out after it.
    quiet = ir.p.mark()
    time.sleep(0.3)
    assert [f for f in ir.sends(quiet) if f["msg"]["interface"].get("slot") == slot] == []


def test_code_right_after_the_reply_is_stored_with_every_worker_held(ir):
    hook = PortHook(ir.p.service.root)
    try:
        held = hook("pool_hold")
        assert held["held"] > 0 and held["idle"] == 0, held
        assert ir.learn(key="held")["code"] == 0
        ir.push_code(pack(NEC_IN))
        assert ir.learn_reports(2) == [report(IR_A, 3), report(IR_A, 0)]
        [code] = [c for c in ir.codes() if c["irFileId"] == "held"]
        assert base64.b64decode(code["irFileIdInfo"]["data"]) == pack(NEC_OUT)
    finally:
        hook("pool_release")
        hook.close()
    # The pool serves again: a time-out task of a new run ends it.
    ir.learn(timeout=0, key="after")
    assert ir.learn_reports(2) == [report(IR_A, 3), report(IR_A, 1)]
