"""IO state and CAN data reports end to end: what a pushed report does to the
stored level, the report clients and the calls it hands to the rules (read
back through the ports' test hook, "<board root>/tmp/ctrlhub_port_hook")."""
import base64
import json
import os

import pytest

from lib.json_hook import JsonHook
from test_ports_common import IO_READ, OWN_SLOT, pid, ports  # noqa: F401

REPORT_CAN_DATA, REPORT_IO_STATE = 0x3A301, 0x3A302
IO_STATE_REPORT, AUDIO_REPORT, VIDEO_REPORT = 0x63203, 0x63701, 0x61115
CAN_DATA_REPORT, CAN_STATE_REPORT = 0x63503, 0x63504
IO_DOWN, IO_UP, IO_RISE, IO_FALL = 0, 1, 2, 3
IO1 = pid(OWN_SLOT, 1)
CAN1 = pid(OWN_SLOT, 1)
CARD_SLOT = 1  # the simulator's demo sub-card, a 0x7212 board


@pytest.fixture(autouse=True)
def hooks(monkeypatch):
    monkeypatch.setenv("CTRLHUB_TEST_HOOKS", "1")


class PortHook(JsonHook):
    def __init__(self, root):
        super().__init__(root, "ctrlhub_port_hook", timeout=120)

    def calls(self):
        return self("seam")["calls"]


@pytest.fixture
def hook(service):
    h = PortHook(service.root)
    yield h
    h.close()


def push_io(ports, slot, connector, state):
    ports.sim.push_report(REPORT_IO_STATE, message="ApiIoStatePb",
                          fields={"interface": {"slot": slot, "connector": connector}, "state": state})


def entry(old, kind, io_id=IO1):
    return {"fn": "peripheral_trigger_list_add", "type": 1, "comId": 0, "comData": "",
            "ioId": io_id, "ioOld": old, "ioRecv": kind}


def event(kind, io_id=IO1):
    return {"fn": "io_trigger_event", "id": io_id, "kind": kind}


def level(ports, io_id=IO1):
    [el] = ports.get("io-state", {"ioId": io_id})["data"]
    return el["state"]


def set_stored(ports, mode, stored):
    """Stored level of IO1: an output keeps what it was set to, an input what
    it reads back."""
    ports.sim.set_reply(IO_READ, message="ApiIoStatePb", fields={"state": stored})
    assert ports.put("io-ctrl", [{"ioId": IO1, "workMode": mode, "state": stored}])["code"] == 0
    assert level(ports) == stored
    ports.drain(0.3)


KINDS = {  # (stored, reported) -> events in order
    (0, 1): [IO_RISE, IO_UP], (0, 0): [IO_DOWN], (0, 2): [IO_DOWN],
    (1, 1): [IO_UP], (1, 0): [IO_FALL, IO_DOWN], (1, 2): [IO_FALL, IO_DOWN],
    (2, 1): [IO_UP], (2, 0): [IO_FALL, IO_DOWN], (2, 2): [IO_FALL, IO_DOWN],
}


@pytest.mark.parametrize("mode", [0, 1], ids=["input", "output"])
def test_io_report_table(ports, hook, mode):
    for (stored, reported), kinds in sorted(KINDS.items()):
        set_stored(ports, mode, stored)
        hook.calls()
        push_io(ports, OWN_SLOT, 1, reported)
        [report] = ports.collect(IO_STATE_REPORT, 1)
        assert report == [{"ioId": IO1, "state": reported}], (stored, reported)
        assert hook.calls() == [entry(stored, k) for k in kinds] + [event(k) for k in kinds], \
            (stored, reported)
        assert level(ports) == (reported if reported in (0, 1) else stored), (stored, reported)
        assert ports.none_of(IO_STATE_REPORT, 0.3) == []


def test_io_report_for_unknown_port_does_nothing(ports, hook):
    hook.calls()
    push_io(ports, OWN_SLOT, 77, 1)
    push_io(ports, 9, 1, 1)
    assert ports.none_of(IO_STATE_REPORT, 1.0) == []
    assert hook.calls() == []


def test_signal_board_reports_audio_and_video(sim, board_root, request):
    # The demo card's file with audio input 0 and video input 1 added.
    card = "/userdata/iot/conf/interface/interface_%d_29202.json" % CARD_SLOT
    with open(os.path.join(board_root, "usr/process/etc/pexol7100/default/29202.json")) as f:
        ports_file = json.load(f)
    ports_file["audio_info"].append({"id": 0, "name": "IN-AUDIO", "workmode": 0, "state": 0})
    video = dict(ports_file["video_info"][0], id=1)
    ports_file["video_info"].append(video)
    os.makedirs(os.path.dirname(os.path.join(board_root, card.lstrip("/"))), exist_ok=True)
    with open(os.path.join(board_root, card.lstrip("/")), "w") as f:
        json.dump(ports_file, f)
    ports = request.getfixturevalue("ports")
    hook = request.getfixturevalue("hook")
    hook.calls()
    push_io(ports, CARD_SLOT, 8, 1)
    assert ports.collect(AUDIO_REPORT, 1) == [[{"audioId": CARD_SLOT * 256, "state": 1}]]
    push_io(ports, CARD_SLOT, 1, 1)
    [video] = ports.collect(VIDEO_REPORT, 1)
    assert [e["auxiliaryInfo"]["online"] for e in video if e["interfaceId"] == pid(CARD_SLOT, 1)] == [1]
    push_io(ports, CARD_SLOT, 8, 0)
    assert ports.collect(AUDIO_REPORT, 1) == [[{"audioId": CARD_SLOT * 256, "state": 0}]]
    # An input the card does not have: nothing.
    push_io(ports, CARD_SLOT, 2, 1)
    assert ports.none_of(VIDEO_REPORT, 0.5) == []
    assert ports.none_of(IO_STATE_REPORT, 0.5) == []
    assert hook.calls() == []


def push_can(ports, connector=1, slot=OWN_SLOT, **fields):
    fields["interface"] = {"slot": slot, "connector": connector}
    ports.sim.push_report(REPORT_CAN_DATA, message="ApiCanDataPb", fields=fields)


def b64(b):
    return base64.b64encode(b).decode()


@pytest.mark.parametrize("fields, frame_type, dst, ident", [
    ({"frameFormat": 1, "stdId": 0x123, "extId": 0x1}, 2, 2339, 2339),
    ({"frameFormat": 1, "frameType": 1, "stdId": 0x123, "extId": 0x1}, 3, 2339, 2339),
    ({"frameType": 1, "stdId": 0x7FF}, 1, 2047, 2047),
    ({"stdId": 0xFFF}, 0, 0x7FF, 0xFFF),  # the mask only applies to the report
    ({"frameFormat": 2, "frameType": 1, "stdId": 5, "extId": 3}, 0, 0, 3 * 2048 + 5),
    ({"frameFormat": 1, "stdId": 0x1, "extId": 0x7FFFF}, 2, (0x3FFFF << 11) | 1, 0x7FFFF * 2048 + 1),
])
def test_can_report_texts(ports, hook, fields, frame_type, dst, ident):
    hook.calls()
    push_can(ports, data=b64(b"\x11\x22\x33\x44"), **fields)
    assert ports.collect(CAN_STATE_REPORT, 1) == [[{"canId": CAN1, "commState": {"commDir": 1, "commState": 1}}]]
    [report] = ports.collect(CAN_DATA_REPORT, 1)
    assert report == [{"canId": CAN1, "state": 1, "frameType": frame_type, "dstId": dst,
                       "dataMode": 0, "dataString": "ESIzRA=="}]
    assert ports.collect(CAN_STATE_REPORT, 1) == [[{"canId": CAN1, "commState": {"commDir": 1, "commState": 0}}]]
    assert hook.calls() == [{"fn": "can_trigger_event", "id": CAN1, "format": fields.get("frameFormat", 0),
                             "type": fields.get("frameType", 0), "ident": ident, "data": "ESIzRA=="}]


def test_can_report_data_mode_and_unknown_ports(ports, hook):
    assert ports.put("can-send", [{"canId": CAN1, "frameType": 0, "dstId": 1, "dataMode": 1,
                                   "dataString": "AA=="}])["code"] == 0
    ports.drain(0.3)
    hook.calls()
    push_can(ports, data=b64(b"\x01"), stdId=1)
    [report] = ports.collect(CAN_DATA_REPORT, 1)
    assert report[0]["dataMode"] == 1 and report[0]["dataString"] == "AQ=="
    ports.drain(0.3)
    hook.calls()
    push_can(ports, connector=9, data=b64(b"\x01"))
    push_can(ports, slot=9, data=b64(b"\x01"))
    assert ports.none_of(CAN_DATA_REPORT, 1.0) == []
    assert hook.calls() == []
