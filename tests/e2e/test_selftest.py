"""Self-test against the simulator: scripted GET_SELF_TEST replies for the
unit's card (29214) and the demo board's online sub-card (29202, slot 1),
matched with their "kpx_<model>_autotest.xml"; the pushed and kept result,
the progress, and one run at a time."""
import json

import pytest

from lib import procs

GET_SELF_TEST = 0x30014
SELFTEST_REPORT = 0x5040A

MAIN_REPLY = {"interface": {"slot": 100}, "arr": [
    {"mode": "ITEM_NETCONNECTOR", "id": 0, "data": "eth0_link=;eth0_speed=1000;"},
    # cpu_temp is read at its first occurrence, inside "xcpu_temp".
    {"mode": "ITEM_ARM", "id": 0, "data": "xcpu_temp=50;cpu_temp=40;mem_free=-5;code_cpp=V0.0.1;"},
    {"mode": "ITEM_ARM", "id": 1, "data": "emmc=ok"},      # no ";" after the value
    {"mode": "ITEM_FLASH", "id": 0, "data": "flash=ok;"},  # no item of this mode
    {"mode": "ITEM_ARM", "id": 7, "data": "emmc=ok;"},     # no id of this number
]}
SUB_REPLY = {"interface": {"slot": 1}, "arr": [
    {"mode": "ITEM_HARDWARE", "id": 0, "data": "com_loop pass;"},  # io_loop missing
    {"mode": "ITEM_MCU_IC", "id": 0, "data": "mcu_voltage:3300"},
]}


def entry(seq, typ, index, name=None, value=None, state=None):
    e = {"sequence": seq, "type": typ, "index": index}
    if name is not None:
        e.update({"name": name, "showBrief": 1, "value": value, "state": state})
    return e


EXPECTED = {"nodeId": 0, "parts": [
    {"slotId": 100, "modelId": 29214, "boardId": 1, "section": [
        entry(0, 1, 0, "eth0_link", "", 0),
        entry(1, 1, 1, "eth0_speed", "1000", 0),
        entry(2, 6, 0, "cpu_temp", "50", 0),
        entry(3, 6, 1, "mem_free", "-5", 1),    # 4294967291 as a 32-bit word
        entry(4, 6, 2, "code_cpp", "V3.2.0", 0),
        entry(5, 6, 0, "emmc", "", 0),
    ]},
    {"slotId": 1, "modelId": 29202, "boardId": 2, "section": [
        entry(6, 3, 0, "com_loop", "pass", 0),
        entry(7, 3, 1),
        entry(8, 13, 0, "mcu_voltage", "3300", 0),
    ]},
]}


@pytest.fixture
def unit(service):
    procs.wait_init_done(service)
    return service


def script(sim, delay_ms=None):
    sim.client.set_reply(GET_SELF_TEST, message="ApiDeviceGetAutoTestnfoPb", fields=MAIN_REPLY,
                         delay_ms=delay_ms, once=True)
    sim.client.set_reply(GET_SELF_TEST, message="ApiDeviceGetAutoTestnfoPb", fields=SUB_REPLY, once=True)


def post(unit):
    return unit.http.api("POST", "node/selfcheck", {"nodeId": 0})


def test_self_test_of_each_online_card(sim, unit, reports):
    assert unit.http.api("GET", "node/selfcheck") == {"code": 0, "message": ""}
    script(sim)
    seq = sim.client.last_seq()
    assert post(unit) == {"data": {}, "code": 0, "message": ""}
    result = json.loads(reports.wait_report(SELFTEST_REPORT, timeout=20)["data"])
    assert result == EXPECTED
    asked = sim.client.log(code=GET_SELF_TEST, since=seq, decode=True)
    assert [a["msg"].get("slot", 0) for a in asked] == [100, 1]
    assert unit.http.api("GET", "node/selfcheck") == {"data": EXPECTED, "code": 0, "message": ""}
    procs.wait_until(lambda: unit.http.api("GET", "node/selfcheck-progress")["data"]["state"] == 0,
                     10, "run end")
    assert unit.http.api("GET", "node/selfcheck-progress") == {"data": {
        "nodeId": 0, "progress": 100, "object": "mcu_voltage", "currentIndex": 9, "totalNum": 9,
        "state": 0}, "code": 0, "message": ""}

    # A card whose test fails keeps an empty section; the next card still runs.
    sim.client.set_reply(GET_SELF_TEST, err=-7, once=True)
    sim.client.set_reply(GET_SELF_TEST, message="ApiDeviceGetAutoTestnfoPb", fields=SUB_REPLY, once=True)
    post(unit)
    result = json.loads(reports.wait_report(SELFTEST_REPORT, timeout=20)["data"])
    assert result["parts"][0]["section"] == []
    assert [e["sequence"] for e in result["parts"][1]["section"]] == [0, 1, 2]


def test_one_run_at_a_time(sim, unit, reports):
    script(sim, delay_ms=2000)
    seq = sim.client.last_seq()
    assert post(unit)["code"] == 0
    sim.client.wait_for(code=GET_SELF_TEST, since=seq)
    progress = unit.http.api("GET", "node/selfcheck-progress")["data"]
    assert progress["state"] == 1 and progress["totalNum"] == 0
    # While the simulator holds the first reply: no second run.
    assert post(unit) == {"data": {}, "code": 0, "message": ""}
    assert json.loads(reports.wait_report(SELFTEST_REPORT, timeout=20)["data"]) == EXPECTED
    procs.wait_until(lambda: unit.http.api("GET", "node/selfcheck-progress")["data"]["state"] == 0,
                     10, "run end")
    assert len(sim.client.log(code=GET_SELF_TEST, since=seq)) == 2
    # Once it ended, a request runs again.
    post(unit)
    reports.wait_report(SELFTEST_REPORT, timeout=20)
    assert len(sim.client.log(code=GET_SELF_TEST, since=seq)) == 4


VALUE_XML = """<?xml version="1.0" encoding="UTF-8"?>
<SelfTestLists ModelId="29202">
    <ITEM itemId="5" name="ic">
        <id Id="0"><Item keyType="0" keyId="0" key="temp" Max="80" Min="0" type="0"/></id>
        <id Id="1"><Item keyType="0" keyId="0" key="temp" Max="80" Min="0" type="0"/></id>
        <id Id="2"><Item keyType="0" keyId="0" key="temp" Max="80" Min="10" type="0"/></id>
        <id Id="3"><Item keyType="0" keyId="0" key="temp" Max="80" Min="0" type="0"/></id>
        <id Id="4"><Item keyType="1" keyId="0" key="ver" Normal="x" type="1"/></id>
        <id Id="4"><Item keyType="1" keyId="0" key="ver" Normal="x" type="1"/></id>
    </ITEM>
</SelfTestLists>
"""


def test_value_rules_of_a_description_read_for_each_run(sim, unit, reports):
    # The sub-card's description is replaced between runs: read again.
    path = unit.path("/usr/process/etc/sdk_config/autotest/kpx_29202_autotest.xml")
    with open(path, "w") as f:
        f.write(VALUE_XML)
    sim.client.set_reply(GET_SELF_TEST, message="ApiDeviceGetAutoTestnfoPb", fields={}, once=True)
    sim.client.set_reply(GET_SELF_TEST, message="ApiDeviceGetAutoTestnfoPb", once=True, fields={
        "interface": {"slot": 1}, "arr": [
            {"mode": "ITEM_IC", "id": 0, "data": "cputemp=50;temp=40;"},  # first occurrence
            {"mode": "ITEM_IC", "id": 1, "data": "temp=90;"},
            {"mode": "ITEM_IC", "id": 2, "data": "temp#45;"},
            {"mode": "ITEM_IC", "id": 3, "data": "temp"},                 # the name ends the text
            {"mode": "ITEM_IC", "id": 4, "data": "ver=;"},                # two matching ids
        ]})
    post(unit)
    result = json.loads(reports.wait_report(SELFTEST_REPORT, timeout=20)["data"])
    assert result["parts"][0]["section"] == []
    assert [(e["value"], e["state"]) for e in result["parts"][1]["section"]] == [
        ("50", 0), ("90", 1), ("45", 0), ("0", 0), ("", 0), ("", 0)]
    progress = unit.http.api("GET", "node/selfcheck-progress")["data"]
    assert (progress["currentIndex"], progress["totalNum"]) == (6, 6)
