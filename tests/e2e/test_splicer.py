"""Video splicers end to end: bound through the HTTP API, commanded through
"ctl_topological", played by the simulator's emulated splicer."""
import base64
import json

import pytest

from test_driver_devices import emulation, http  # noqa: F401 (fixtures)
from test_external_devices import collect, seq_ids

NET_CTRL = 0x30511
UART_SEND = 0x30502
CMD_RESULT = 0xf0604
SPLICER_NET = 0x750B
SPLICER_COM = 0x720D
COM_PORT = (3, 2)
LOG = "userdata/log/ctrlhub.log"
SUCCESS = [{"valType": 5, "val": 0, "valDesc": "success"}]
PRESET_PLAY = '[{"cmd":"W0605","deviceId":1,"screenId":2,"presetId":3}]'
PROBE = '[{"cmd":"R0400","param0":0}]'  # the online probe, and the screen-list query


def bind_net(http, sim, vi, port, state=None):
    sim.client.device(address=("127.0.0.1", port), model="video_splicer", state=state or {})
    info = {"type": 3, "usr": "", "password": "", "cascadeId": "0", "ip": "127.0.0.1", "port": port}
    assert http.api("POST", "centralctrl/add_topological", [{"devModelid": SPLICER_NET, "deviceId": vi,
                                                             "transferInfo": info}])["code"] == 0
    return {"address": ("127.0.0.1", port)}


def bind_com(http, sim, vi, state=None):
    sim.client.device(port=COM_PORT, model="video_splicer", state=state or {})
    info = {"type": 0, "usr": "", "password": "", "cascadeId": "0",
            "InterfaceId": (COM_PORT[0] << 8) | COM_PORT[1]}
    assert http.api("POST", "centralctrl/add_topological", [{"devModelid": SPLICER_COM, "deviceId": vi,
                                                             "transferInfo": info}])["code"] == 0
    return {"port": COM_PORT}


def command(http, vi, cmd_type, cmd_id, params, sync=0, seq="s", timeout=3000):
    return http.api("POST", "centralctrl/ctl_topological", [{
        "deviceId": vi, "seqId": seq, "sync": sync, "timeout": timeout,
        "cmdInfo": {"cmdType": cmd_type, "cmdId": cmd_id, "reqParaList": params}}])


def requests_since(sim, code, since):
    """The request texts the emulated splicer received."""
    out = []
    for e in sim.client.log(code=code, since=since, decode=True):
        out.append(base64.b64decode(e["msg"].get("data", "")).decode())
    return out


def commands_since(sim, code, since):
    """requests_since without the online probes, which come every 3 s
    beside the commands."""
    return [r for r in requests_since(sim, code, since) if r != PROBE]


def script(sim, where, code, value):
    sim.client.device(**where, state={"scripts": {code: value}})


def log_text(service):
    with open(service.path(LOG), errors="replace") as f:
        return f.read()


def erasures(service, vi):
    """How often the monitor list has let an unbound copy of vi go (only
    once no pass of its monitor is under way)."""
    return log_text(service).count("deivce is erase %s " % vi)


@pytest.mark.parametrize("kind", ["net", "com"])
def test_preset_play_sync_async_and_silent(http, reports, emulation, service, kind):
    sim = emulation
    code = NET_CTRL if kind == "net" else UART_SEND
    where = bind_net(http, sim, "sp1", 9500) if kind == "net" else bind_com(http, sim, "sp1")
    params = [{"val": 1}, {"val": 2}, {"val": 3}]

    since = sim.client.last_seq()
    out = command(http, "sp1", 3, 0, params, sync=1, seq="sync")
    assert out["code"] == 0
    (item,) = out["data"]
    assert item["cmdResult"] == 0
    assert item["cmdInfo"]["respParaList"] == SUCCESS
    sent = commands_since(sim, code, since)
    assert sent == [PRESET_PLAY] and len(sent[0]) == 56

    out = command(http, "sp1", 3, 0, params, seq="async")
    assert out["code"] == 0 and "orderId" in out["data"][0]
    got = [g for g in collect(reports, CMD_RESULT, 2.0, until=seq_ids("async")) if g["seqId"] == "async"]
    assert len(got) == 1
    assert got[0]["code"] == 0 and got[0]["cmdInfo"]["respParaList"] == SUCCESS

    script(sim, where, "W0605", {"none": True})
    assert command(http, "sp1", 3, 0, params, sync=1, seq="silent", timeout=300)["code"] == -4001
    assert command(http, "sp1", 3, 0, params, seq="silent-a", timeout=300)["code"] == 0
    got = [g for g in collect(reports, CMD_RESULT, 2.5, until=seq_ids("silent-a")) if g["seqId"] == "silent-a"]
    assert len(got) == 1
    assert got[0]["code"] == -5 and got[0]["cmdResult"] == -2


def test_replies_to_a_waiting_preset_play(http, emulation, service):
    sim = emulation
    where = bind_net(http, sim, "sp2", 9501)
    params = [{"val": 1}, {"val": 2}, {"val": 3}]
    rows = [
        ('[{"ack":"Ok","cmd":"W0605","extra":[1,2]},{"more":1}]', 0, None),
        ('[{"ack":"ok","cmd":"W0605"}]', -4001, "ERROR [TRIGGER]", "p_ack->valuestring != Ok err"),
        ('[{"ack":"Error","cmd":"W0605"}]', -4001, "ERROR [TRIGGER]", "p_ack->valuestring != Ok err"),
        ('[{"ack":"Ok","cmd":"W0602"}]', -4001, "ERROR [TRIGGER]", "p_cmd->valuestring err"),
        ('{"ack":"Ok","cmd":"W0605"}', -4001, "ERROR [DEVICE]", "p_in_data->type != cJSON_Array"),
        ('[]', -4001, "ERROR [TRIGGER]", "p_ack error"),
        ('no json', -4001, "ERROR [CENTRAL_CTRL]", "error code -5"),
        ('[{"x":0},{"ack":"Ok","cmd":"W0605"}]', -4001, "ERROR [TRIGGER]", "p_ack error"),
    ]
    for row in rows:
        reply, result = row[0], row[1]
        script(sim, where, "W0605", {"reply_text": reply})
        start = len(log_text(service))
        out = command(http, "sp2", 3, 0, params, sync=1, seq="r", timeout=200)
        assert out["code"] == result, reply
        if result == 0:
            assert out["data"][0]["cmdInfo"]["respParaList"] == SUCCESS
        text = log_text(service)[start:]
        assert "recv_data:\n" + reply in text, reply
        if result != 0:
            tag, message = row[2], row[3]
            assert any(tag in line and message in line for line in text.splitlines()), (reply, message)


def test_queries_and_refusals(http, emulation, service):
    sim = emulation
    bind_net(http, sim, "sp3", 9502, state={"screens": [{"screenId": 3, "brightness": 40}]})
    out = command(http, "sp3", 5, 0, [{"val": 0}, {"val": 3}], sync=1)
    assert out["code"] == 0
    (entry,) = out["data"][0]["cmdInfo"]["respParaList"]
    assert entry["valType"] == 11 and entry["valDesc"] == "ScreenInfo"
    (screen,) = entry["val"]
    assert (screen["ack"], screen["cmd"], screen["screenId"], screen["brightness"]) == ("Ok", "R0401", 3, 40)
    assert screen["Ftb"] == {"enable": 1}

    since = sim.client.last_seq()
    assert command(http, "sp3", 5, 1, [{"val": 0}, {"val": 258}, {"val": 5}], sync=1)["code"] == 0
    assert command(http, "sp3", 5, 2, [{"val": 9}], sync=1)["code"] == 0
    sent = requests_since(sim, NET_CTRL, since)
    layer = '[{"cmd":"R0501","param0":0,"param1":258,"param2":5,"param3":1}]'
    assert [r for r in sent if r != PROBE] == [layer]
    assert PROBE in sent[sent.index(layer):]

    # An empty list reaches the builders: the screen list reads none.
    since = sim.client.last_seq()
    assert command(http, "sp3", 5, 2, [], sync=1)["code"] == 0
    assert PROBE in requests_since(sim, NET_CTRL, since)
    # A command in no row goes out as an empty request, which nothing
    # answers: the caller gets -4001 at its deadline.
    since = sim.client.last_seq()
    assert command(http, "sp3", 9, 9, [{"val": 9}], sync=1, timeout=1000)["code"] == -4001
    assert commands_since(sim, NET_CTRL, since) == [""]
    # Parameters that are no list are refused before queuing.
    since = sim.client.last_seq()
    assert command(http, "sp3", 5, 2, {"val": 9}, sync=1)["code"] == -18
    assert commands_since(sim, NET_CTRL, since) == []



def test_screen_commands_reach_the_splicer(http, emulation, service):
    sim = emulation
    bind_net(http, sim, "sp4", 9503)
    text_osd = []
    for i in range(33):
        v = {7: 1920, 8: 1080, 31: 800, 32: 600}.get(i, 100 + i)
        text_osd.append({"val": "Hello" if i == 9 else "bg.png" if i == 28 else v})
    since = sim.client.last_seq()
    for cmd_type, cmd_id, params in [(4, 0, [{"val": 1}, {"val": 2}, {"val": 0}]),
                                     (4, 5, [{"val": 1}, {"val": 2}, {"val": 7}, {"val": 1}]),
                                     (4, 6, text_osd)]:
        out = command(http, "sp4", cmd_type, cmd_id, params, sync=1)
        assert out["code"] == 0, (cmd_type, cmd_id)
        assert out["data"][0]["cmdInfo"]["respParaList"] == SUCCESS
    assert commands_since(sim, NET_CTRL, since) == [
        '[{"cmd":"W0409","deviceId":1,"screenId":2,"type":1}]',
        '[{"cmd":"W040B","deviceId":1,"screenId":2,"enable":1,"bkgId":7}]',
        '[{"cmd":"W040C","screenId":100,"deviceId":101,"type":102,"isJudge":103,"enable":104,"x":105,"y":106,'
        '"width":1920,"height":1080,"words":{"chars":"Hello","font":110,"fontPercent":111,"scroll":112,'
        '"speed":113,"direction":114,"aligned":115,"space":116,"backgroundEnable":117,"backgroundType":118,'
        '"fontColor":{"A":119,"R":120,"G":121,"B":122},"backgroundColor":{"A":123,"R":124,"G":125,"B":126},'
        '"backgroundImage":{"opacity":127,"file":{"fileName":"bg.png","fileLength":129,"hashSum":130,'
        '"width":800,"height":600}}}}]']
    since = sim.client.last_seq()
    assert command(http, "sp4", 4, 5, [{"val": 1}, {"val": 2}, {"val": 7}], sync=1)["code"] == -1000
    assert commands_since(sim, NET_CTRL, since) == []
