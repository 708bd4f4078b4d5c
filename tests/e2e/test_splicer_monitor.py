"""Video splicer monitor end to end: watch lists posted through the HTTP
API, the emulated splicer's state polled, reports on the WebSocket."""
import time

from lib import procs
from lib.sim_client import SimError
from test_driver_devices import emulation, http  # noqa: F401 (fixtures)
from test_external_devices import MONITOR_FILE, collect
from test_splicer import bind_net, requests_since, NET_CTRL
from test_threshold import restart
from test_external_devices import at_least
from test_splicer import erasures, script

MONITOR_DATA = 0xf0606


def order(vi, t, i, vals):
    return {"deviceId": vi, "cmdInfo": {"cmdType": t, "cmdId": i, "reqParaList": [{"val": v} for v in vals]}}


def orders_of(vi, md5):
    return {"md5": md5, "data": [order(vi, 4, 1, [0, 3, 0]), order(vi, 4, 0, [0, 1, 0]), order(vi, 4, 2, [0, 1, 0]),
                                 order(vi, 2, 0, [0, 1, 2, 1, 0, 0, 0, 0, 0, 0])]}


def entries(reports, seconds=1.5, until=at_least(1)):
    """The entries of the monitor reports that come; with until (by
    default: once one has come), also after a busy machine's delay."""
    return [e for rep in collect(reports, MONITOR_DATA, seconds, until=until) for e in rep]


def params(entry):
    return entry["cmdInfo"]["respParaList"]


def test_full_report_then_changes(http, reports, emulation, service):
    sim = emulation
    where = bind_net(http, sim, "spm", 9600, state={
        "screens": [{"screenId": 3, "Freeze": {"enable": 1}},
                    {"screenId": 1, "Ftb": {"enable": 0}, "brightness": 300}],
        "layers": [{"screenId": 1, "layerId": 2, "source": {"sourceType": 1, "inputId": 5, "slotId": 6}}]})
    assert http.api("POST", "centralctrl/topological_monitor", orders_of("spm", "s-1"))["code"] == 0
    reps = collect(reports, MONITOR_DATA, 1.5, until=at_least(1))
    assert len(reps) == 1
    full = reps[0]
    assert [(e["cmdInfo"]["cmdType"], e["cmdInfo"]["cmdId"]) for e in full] == [(4, 1), (4, 0), (4, 2), (2, 0)]
    for e in full:
        assert e["deviceId"] == "spm" and e["devModelid"] == 0x750B
        assert e["cmdInfo"]["resParaList"] == e["cmdInfo"]["respParaList"]
    assert params(full[0]) == [{"val": 0, "is_key": 1}, {"val": 3, "is_key": 1}, {"val": 1}]
    assert params(full[1])[2] == {"val": 1}          # "Ftb" enable 0 is fade to black on
    assert params(full[2])[2] == {"val": 44}         # 300 kept as its low byte
    assert params(full[3]) == [{"val": 0, "is_key": 1}, {"val": 1, "is_key": 1}, {"val": 2, "is_key": 1},
                               {"val": 1}, {"val": 0}, {"val": 5}, {"val": 6}, {"val": 0}, {"val": 0}, {"val": 0}]
    assert http.api("GET", "centralctrl/get_topological")["data"] == full

    assert entries(reports, 1.5, until=None) == []   # unchanged cycles send nothing
    sim.client.device(**where, state={"screens": [{"screenId": 3, "Freeze": {"enable": 0}}]})
    (e,) = entries(reports)
    assert (e["cmdInfo"]["cmdId"], params(e)[2]) == (1, {"val": 0})
    sim.client.device(**where, state={"layers": [{"screenId": 1, "layerId": 2, "source": {"cropId": 4}}]})
    (e,) = entries(reports)
    assert e["cmdInfo"]["cmdType"] == 2 and params(e)[3:7] == [{"val": 1}, {"val": 0}, {"val": 5}, {"val": 6}]
    sim.client.device(**where, state={"layers": [{"screenId": 1, "layerId": 2,
                                                  "source": {"sourceType": 3, "streamId": 8}}]})
    (e,) = entries(reports)
    assert params(e)[3:] == [{"val": 3}, {"val": 0}, {"val": 0}, {"val": 0}, {"val": 0}, {"val": 8}, {"val": 0}]


def test_list_without_the_splicer_and_rebinding(http, reports, emulation, service):
    sim = emulation
    bind_net(http, sim, "spn", 9601)
    assert http.api("POST", "centralctrl/topological_monitor", orders_of("spn", "n-1"))["code"] == 0
    assert len(collect(reports, MONITOR_DATA, 1.5, until=at_least(1))) == 1
    assert http.api("POST", "centralctrl/topological_monitor", {"md5": "n-2", "data": []})["code"] == 0
    # Its next cycle clears its data (a cycle under way still polls).
    topology_until(http, lambda data: data == [])
    since = sim.client.last_seq()
    assert collect(reports, MONITOR_DATA, 1.5) == []
    assert [r for r in requests_since(sim, NET_CTRL, since) if "R0401" in r] == []
    assert http.api("GET", "centralctrl/get_topological")["data"] == []

    # Watched again, unbound: its data goes; bound again, the same list and
    # md5 give a full report.
    assert http.api("POST", "centralctrl/topological_monitor", orders_of("spn", "n-1"))["code"] == 0
    assert len(collect(reports, MONITOR_DATA, 1.5, until=at_least(1))) == 1
    erased = erasures(service, "spn")
    assert http.api("DELETE", "centralctrl/del_topological", [{"deviceId": "spn"}])["code"] == 0
    topology_until(http, lambda data: data == [])
    # Bound again once the unbound copy has left the monitor list (a list
    # posted before that is the next test's case).
    procs.wait_until(lambda: erasures(service, "spn") > erased, 30, "the unbound copy's erasure")
    bind_net(http, sim, "spn", 9601)
    assert http.api("POST", "centralctrl/topological_monitor", orders_of("spn", "n-1"))["code"] == 0
    reps = collect(reports, MONITOR_DATA, 1.5, until=at_least(1))
    # The first report after the rebinding is the whole set; a screen whose
    # poll came after that report is followed by its change alone.
    assert reps and len(reps[0]) == 4
    assert all(len(r) < 4 for r in reps[1:]), reps

    # Restarted with the list stored: the splicer is watched again from it;
    # a list without it then stops its polls, and so it stays after another
    # restart, when only the stored list counts.
    p = restart(service)
    try:
        topology_until(http, lambda data: len(data) == 4)
        assert http.api("POST", "centralctrl/topological_monitor", {"md5": "n-3", "data": []})["code"] == 0
        # Its next cycle clears it (a cycle under way still polls and reports).
        topology_until(http, lambda data: data == [])
        assert unpolled_over_two_probes(sim)
    finally:
        p.stop()
    p = restart(service)
    try:
        assert unpolled_over_two_probes(sim)
        assert http.api("GET", "centralctrl/get_topological")["data"] == []
    finally:
        p.stop()


def test_the_same_list_posted_while_the_unbound_copy_waits_is_applied(http, reports, emulation, service):
    sim = emulation
    where = bind_net(http, sim, "spw", 9603)
    assert http.api("POST", "centralctrl/topological_monitor", orders_of("spw", "w-1"))["code"] == 0
    assert len(collect(reports, MONITOR_DATA, 1.5, until=at_least(1))) == 1
    # A poll held under way keeps the unbound copy in the monitor list.
    since = sim.client.last_seq()
    script(sim, where, "R0401", {"delay_ms": 6000})
    procs.wait_until(lambda: any("R0401" in r for r in requests_since(sim, NET_CTRL, since)), 30,
                     "a held screen poll")
    script(sim, where, "R0401", None)
    erased = erasures(service, "spw")
    assert http.api("DELETE", "centralctrl/del_topological", [{"deviceId": "spw"}])["code"] == 0
    bind_net(http, sim, "spw", 9603)
    assert http.api("POST", "centralctrl/topological_monitor", orders_of("spw", "w-1"))["code"] == 0
    assert erasures(service, "spw") == erased, "the unbound copy went before the list came"
    # The same list and md5 watch the new binding: its whole set is reported.
    reps = collect(reports, MONITOR_DATA, 1.5, until=at_least(1))
    assert reps and len(reps[0]) == 4


def test_an_order_whose_command_id_needs_more_than_16_bits_refuses_the_list(http, emulation, service):
    bind_net(http, emulation, "spk", 9602)
    assert http.api("POST", "centralctrl/topological_monitor", orders_of("spk", "k-1"))["code"] == 0

    def stored():
        with open(service.path(MONITOR_FILE)) as f:
            return f.read()

    before = stored()
    route = "/quelm/v1/centralctrl/topological_monitor"
    bad_member = http.post(route, {"md5": "k-2", "data": 5})
    assert stored() == before
    # 65539 would be reported as 3 (3D) with screen 0's 3D state.
    for cmd_id in (65536, 65539, -1, -65533):
        body = orders_of("spk", "k-2")
        body["data"].append(order("spk", 4, cmd_id, [0, 1, 0]))
        got = http.post(route, body)
        assert (got.status, got.body) == (bad_member.status, bad_member.body), cmd_id
        assert stored() == before, cmd_id
    body = orders_of("spk", "k-3")
    body["data"].append(order("spk", 4, 65535, [0, 1, 0]))
    assert http.api("POST", "centralctrl/topological_monitor", body)["code"] == 0
    assert '"k-3"' in stored()


def polls_after(sim, since, code, count=1, timeout=10.0):
    """Waits until the splicer has received count requests of this code."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        got = [r for r in requests_since(sim, NET_CTRL, since) if code in r]
        if len(got) >= count:
            return got
        try:
            sim.client.wait_for(code=NET_CTRL, since=sim.client.last_seq(), timeout_ms=1000)
        except SimError:
            pass
    raise AssertionError("no %d %s requests within %.0f s" % (count, code, timeout))


def topology_until(http, done, timeout=30.0):
    """Waits until get_topological's data is as done() wants it."""
    deadline = time.monotonic() + timeout
    while not done(http.api("GET", "centralctrl/get_topological")["data"]):
        assert time.monotonic() < deadline, "get_topological never came to the expected data"
        time.sleep(0.1)


def unpolled_over_two_probes(sim):
    """No screen poll between now and two further probes (3 s apart; the
    monitor cycle runs every 500 ms meanwhile)."""
    since = sim.client.last_seq()
    polls_after(sim, since, "R0400", count=2, timeout=30.0)
    return [r for r in requests_since(sim, NET_CTRL, since) if "R0401" in r] == []
