"""IO lines of a signal board (model 0x7212) read back after a set: line 8
is the board's audio input 0, every other line the video input of its
number. A changed state goes into the audio port or the video input and is
reported; an unchanged one is not."""
import json
import os
import time

import pytest
import websocket

from test_ports_common import IO_READ, pid, ports  # noqa: F401

AUDIO_REPORT, VIDEO_REPORT, IO_STATE_REPORT = 0x63701, 0x61115, 0x63203
CARD_SLOT = 1  # the simulator's demo sub-card, a 0x7212 board
AUDIO_LINE, VIDEO_LINE = pid(CARD_SLOT, 8), pid(CARD_SLOT, 1)


@pytest.fixture
def card_ports(sim, board_root, request):
    """The demo card's port file with IO line 8, audio input 0 and video
    input 1 added; then the service with its registry loaded."""
    if not sim.client.status()["proto"]:
        pytest.skip("generated message classes not built")
    card = "userdata/iot/conf/interface/interface_%d_29202.json" % CARD_SLOT
    with open(os.path.join(board_root, "usr/process/etc/pexol7100/default/29202.json")) as f:
        ports_file = json.load(f)
    ports_file["io_info"].append({"connector": 8, "name": "EXT-IO8", "workmode": 0, "state": 0})
    ports_file["audio_info"].append({"id": 0, "name": "IN-AUDIO", "workmode": 0, "state": 0})
    ports_file["video_info"].append(dict(ports_file["video_info"][0], id=1))
    os.makedirs(os.path.dirname(os.path.join(board_root, card)), exist_ok=True)
    with open(os.path.join(board_root, card), "w") as f:
        json.dump(ports_file, f)
    sim.client.set_reply(IO_READ, message="ApiIoStatePb", fields={"state": 0})
    return request.getfixturevalue("ports")


def read_back(ports, line, level):
    """Sets the line as an input while it reads `level`; checks the
    read-back's request and gives the reports that follow. The reply names
    the line, as the device-control process's does (a reply without bytes
    reads nothing)."""
    iface = {"slot": CARD_SLOT, "connector": line & 0xFF}
    ports.sim.set_reply(IO_READ, message="ApiIoStatePb", fields={"interface": iface, "state": level})
    mark = ports.mark()
    assert ports.put("io-ctrl", [{"ioId": line, "workMode": 0, "state": 0}])["code"] == 0
    [read] = ports.frames(IO_READ, mark, count=1)
    assert read["msg"]["interface"] == iface
    return reports_until_io_state(ports, line)


def reports_until_io_state(ports, line, timeout=30):
    """(code, data) of every report up to the line's IO state report, which
    the set sends last, after the read-back's audio or video report."""
    got = []
    deadline = time.monotonic() + timeout
    while True:
        left = deadline - time.monotonic()
        assert left > 0, "no IO state report for line %#x; reports: %s" % (line, got)
        try:
            r = ports.reports.recv_report(left)
        except websocket.WebSocketTimeoutException:
            continue
        got.append((r.get("code"), json.loads(r["data"].decode())))
        if got[-1][0] == IO_STATE_REPORT and any(e.get("ioId") == line for e in entries(got[-1][1])):
            return got


def entries(data):
    return data if isinstance(data, list) else [data]


def of(got, code):
    return [data for c, data in got if c == code]


def audio_state(ports):
    [entry] = ports.get("audio-state", {"audioId": CARD_SLOT * 256})["data"]
    return entry["state"]


def video_online(ports):
    [entry] = ports.get("actual/all", {"interfaceId": VIDEO_LINE})["data"]
    return entry["auxiliaryInfo"]["online"]


def test_line_8_reads_the_audio_input(card_ports):
    ports = card_ports
    assert audio_state(ports) == 0
    got = read_back(ports, AUDIO_LINE, 1)
    assert of(got, AUDIO_REPORT) == [[{"audioId": CARD_SLOT * 256, "state": 1}]]
    assert of(got, IO_STATE_REPORT) == [[{"ioId": AUDIO_LINE, "state": 1}]]
    assert audio_state(ports) == 1
    # Unchanged: no audio report.
    assert of(read_back(ports, AUDIO_LINE, 1), AUDIO_REPORT) == []
    assert of(read_back(ports, AUDIO_LINE, 0), AUDIO_REPORT) == [[{"audioId": CARD_SLOT * 256, "state": 0}]]
    assert audio_state(ports) == 0
    assert video_online(ports) == 0


def test_other_lines_read_their_video_input(card_ports):
    ports = card_ports
    assert video_online(ports) == 0
    got = read_back(ports, VIDEO_LINE, 1)
    [video] = of(got, VIDEO_REPORT)
    assert [(e["interfaceId"], e["auxiliaryInfo"]["online"]) for e in video] == [(VIDEO_LINE, 1)]
    assert of(got, AUDIO_REPORT) == []
    assert video_online(ports) == 1
    assert of(read_back(ports, VIDEO_LINE, 1), VIDEO_REPORT) == []
    [video] = of(read_back(ports, VIDEO_LINE, 0), VIDEO_REPORT)
    assert [(e["interfaceId"], e["auxiliaryInfo"]["online"]) for e in video] == [(VIDEO_LINE, 0)]
    assert video_online(ports) == 0
    assert audio_state(ports) == 0
