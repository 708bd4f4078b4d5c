"""A factory restore of the ports (through the ports' test hook) while an
infrared learning run waits and a repeat runs: the run ends as a stop with
one report and nothing sent, and the repeat ends with its port."""
import time

import pytest

from test_ir_learn_send import IR_A, IR_SEND, IR_SET, LEARN_REPORT, NEC_IN, SHORT, Ir, pack, report
from test_port_reports import PortHook
from test_ports_common import ports  # noqa: F401

F = 0xFFFFFFFF


@pytest.fixture(autouse=True)
def hooks(monkeypatch):
    monkeypatch.setenv("CTRLHUB_TEST_HOOKS", "1")


def test_restore_ends_a_waiting_run_and_the_repeats(ports):
    ir = Ir(ports)
    ir.create("1", SHORT)
    assert ir.put("irsend-id", [{"irId": IR_A, "irFileId": "1", "mode": 1}])["code"] == 0
    ir.learn(key="r")
    assert ir.learn_reports(1) == [report(IR_A, 3)]
    mark = ir.p.mark()
    hook = PortHook(ports.service.root)
    try:
        assert hook("restore", plan=F, level=1, edid=F)["result"] == 0
    finally:
        hook.close()
    assert ir.learn_reports(1) == [report(IR_A, 6)]
    assert ir.switches(mark) == []
    assert ir.p.none_of(LEARN_REPORT, 0.5) == []
    # Nothing waits any more: a code is not stored.
    before = ir.codes()
    ir.push_code(pack(NEC_IN))
    assert ir.codes() == before
    # The repeat ended with the restore.
    quiet = ir.p.mark()
    time.sleep(0.3)
    assert ir.sends(quiet) == []
