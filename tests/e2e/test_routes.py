"""Every route of the four method tables, over HTTP, with the unit's mode
bytes cleared (no redundancy file): each answers 200, the placeholders "ok",
and every other row a JSON reply with its "code" (the rows whose handler is
not in the service yet answer as an unknown path does)."""
import json
import os

import pytest

from lib import procs


# The HTTP API, method by method, in table order.
ROUTES = {
    "GET": [
        "/quelm/v1/node/list",
        "/quelm/v1/node/detail",
        "/quelm/v1/node/subcards",
        "/quelm/v1/node/firmware/version",
        "/quelm/v1/node/ethernet",
        "/quelm/v1/project-file/process",
        "/quelm/v1/system/auxiliary/tempfile/process",
        "/quelm/v1/node/time-mode",
        "/quelm/v1/node/state-info",
        "/quelm/v1/node/monitor-status",
        "/quelm/v1/node/monitor-info",
        "/quelm/v1/node/clock",
        "/quelm/v1/node/selfcheck",
        "/quelm/v1/node/selfcheck-progress",
        "/quelm/v1/interface/com-list",
        "/quelm/v1/interface/io-list",
        "/quelm/v1/interface/can-list",
        "/quelm/v1/interface/list-detail",
        "/quelm/v1/interface/list-thumb",
        "/quelm/v1/interface/actual/all",
        "/quelm/v1/interface/audio-list",
        "/quelm/v1/interface/audio-state",
        "/quelm/v1/interface/edid-file",
        "/quelm/v1/interface/edid-state",
        "/quelm/v1/interface/relay-list",
        "/quelm/v1/interface/ir-list",
        "/quelm/v1/interface/irfile-list",
        "/quelm/v1/interface/matrix-list",
        "/quelm/v1/node/upgrade/progress",
        "/quelm/v1/system/customization",
        "/quelm/v1/centralctrl/trigger-list",
        "/quelm/v1/centralctrl/event-list",
        "/quelm/v1/interface/matrixplan-list",
        "/quelm/v1/interface/com-state",
        "/quelm/v1/interface/com-read",
        "/quelm/v1/interface/io-state",
        "/quelm/v1/interface/relay-state",
        "/quelm/v1/interface/irsend-state",
        "/quelm/v1/interface/irlearn-state",
        "/quelm/v1/interface/can-state",
        "/quelm/v1/interface/can-read",
        "/quelm/v1/node/exportlog",
        "/quelm/v1/node/compresslog/progress",
        "/quelm/v1/custom",
        "/quelm/v1/node/clock/timezone",
        "/quelm/v1/custom/export_logo",
        "/quelm/v1/node/networkport-link",
        "/quelm/v1/centralctrl/timeline",
        "/quelm/v1/centralctrl/timeline_state",
        "/quelm/v1/centralctrl/login_state",
        "/quelm/v1/centralctrl/vi_cache",
        "/quelm/v1/node/vi_cache_export",
        "/quelm/v1/centralctrl/cloud_vi_cache_info",
        "/quelm/v1/centralctrl/topological_list",
        "/quelm/v1/centralctrl/get_topological_state",
        "/quelm/v1/centralctrl/get_topological",
        "/quelm/v1/centralctrl/topological_file_versions",
        "/quelm/v1/centralctrl/threshold_key",
        "/quelm/v1/centralctrl/trigger_list_key",
        "/quelm/v1/centralctrl/device_mode_get",
        "/quelm/v1/centralctrl/ir_ac_state",
    ],
    "POST": [
        "/quelm/v1/project-file/import",
        "/quelm/v1/project-file/export",
        "/quelm/v1/interface/irfile-import",
        "/quelm/v1/interface/irfile-export",
        "/quelm/v1/system/auxiliary/tempfile/import",
        "/quelm/v1/system/auxiliary/tempfile/export",
        "/quelm/v1/node/selfcheck",
        "/quelm/v1/interface/ir-learn",
        "/quelm/v1/interface/irfile-create",
        "/quelm/v1/interface/matrix-create",
        "/quelm/v1/node/upgrade/upload",
        "/quelm/v1/system/custom/info",
        "/quelm/v1/system/setting/logo",
        "/quelm/v1/centralctrl/trigger-create",
        "/quelm/v1/centralctrl/event-create",
        "/quelm/v1/interface/matrixplan-create",
        "/quelm/v1/interface/matrixplan-excu",
        "/quelm/v1/system/auth/login",
        "/quelm/v1/custom/info",
        "/quelm/v1/custom/logo",
        "/quelm/v1/centralctrl/login_cloud",
        "/quelm/v1/interface/thumbtiming-check",
        "/quelm/v1/interface/timing-check",
        "/quelm/v1/interface/thumbtiming-2-timing",
        "/quelm/v1/centralctrl/timeline_create",
        "/quelm/v1/centralctrl/timeline_ctl",
        "/quelm/v1/centralctrl/vi_cache",
        "/quelm/v1/centralctrl/vi_cache_info",
        "/quelm/v1/centralctrl/add_topological",
        "/quelm/v1/centralctrl/ctl_topological",
        "/quelm/v1/centralctrl/topological_monitor",
        "/quelm/v1/centralctrl/threshold_create",
        "/quelm/v1/centralctrl/threshold_switch",
        "/quelm/v1/centralctrl/ir_intelligent_match_start",
        "/quelm/v1/centralctrl/ir_intelligent_match_send",
        "/quelm/v1/centralctrl/ir_result_match",
        "/quelm/v1/centralctrl/ir_ac_result_match",
        "/quelm/v1/centralctrl/ir_ac_send",
        "/quelm/v1/centralctrl/trigger_list_create",
        "/quelm/v1/centralctrl/trigger_list_switch",
        "/quelm/v1/centralctrl/device_mode_set",
        "/quelm/v1/centralctrl/master_mode_switch",
        "/quelm/v1/centralctrl/device_data_file_sync",
        "/quelm/v1/node/clock_sync",
        "/quelm/v1/centralctrl/device_heartbeat",
        "/quelm/v1/centralctrl/device_master_recover",
        "/quelm/v1/centralctrl/sync_order_monitor_data",
        "/quelm/v1/centralctrl/sync_order_threshold_data",
    ],
    "PUT": [
        "/quelm/v1/node/ethernet",
        "/quelm/v1/system/restore-factory",
        "/quelm/v1/node/clock",
        "/quelm/v1/node/time-mode",
        "/quelm/v1/interface/preset-thumb-timing",
        "/quelm/v1/interface/preset-timing",
        "/quelm/v1/interface/edid-file",
        "/quelm/v1/interface/edid-state",
        "/quelm/v1/interface/irfile-edit",
        "/quelm/v1/interface/matrix-edit",
        "/quelm/v1/node/upgrade/config",
        "/quelm/v1/centralctrl/trigger-edit",
        "/quelm/v1/centralctrl/event-edit",
        "/quelm/v1/interface/matrixplan-edit",
        "/quelm/v1/node/general",
        "/quelm/v1/interface/com-config",
        "/quelm/v1/interface/io-config",
        "/quelm/v1/interface/can-config",
        "/quelm/v1/interface/com-send",
        "/quelm/v1/interface/io-ctrl",
        "/quelm/v1/interface/relay-ctrl",
        "/quelm/v1/interface/irsend-obj",
        "/quelm/v1/interface/irsend-id",
        "/quelm/v1/interface/can-send",
        "/quelm/v1/node/compresslog",
        "/quelm/v1/node/clock/timezone",
        "/quelm/v1/centralctrl/timeline_edit",
        "/quelm/v1/centralctrl/net-send",
    ],
    "DELETE": [
        "/quelm/v1/interface/irfile-delete",
        "/quelm/v1/interface/matrix-delete",
        "/quelm/v1/interface/matrixplan-delete",
        "/quelm/v1/centralctrl/trigger-delete",
        "/quelm/v1/centralctrl/event-delete",
        "/quelm/v1/centralctrl/timeline_del",
        "/quelm/v1/centralctrl/del_topological",
        "/quelm/v1/centralctrl/clear_threshold_value",
        "/quelm/v1/centralctrl/clear_trigger_list",
    ],}

PLACEHOLDERS = {
    ("GET", "/quelm/v1/system/customization"),
    ("POST", "/quelm/v1/system/custom/info"),
    ("POST", "/quelm/v1/system/setting/logo"),
    ("PUT", "/quelm/v1/node/upgrade/config"),
}

# Answered with a file body by the HTTP layer, not with JSON.
DOWNLOADS = {
    ("GET", "/quelm/v1/node/exportlog"),
    ("GET", "/quelm/v1/node/vi_cache_export"),
}

# Routes that answer a request they cannot use ({} here) with an empty body.
EMPTY_ON_BAD_BODY = {
    ("POST", "/quelm/v1/centralctrl/topological_monitor"),
    ("POST", "/quelm/v1/centralctrl/timeline_create"),  # an object is not a list of timelines
    ("POST", "/quelm/v1/interface/irfile-create"),  # nor a list of infrared codes
    ("PUT", "/quelm/v1/interface/irfile-edit"),
    ("DELETE", "/quelm/v1/interface/irfile-delete"),
    ("POST", "/quelm/v1/interface/irfile-import"),  # no upload of its own
    # The redundancy's own routes reply nothing but to their peer's sender.
    ("POST", "/quelm/v1/centralctrl/device_data_file_sync"),
    ("POST", "/quelm/v1/centralctrl/sync_order_monitor_data"),
    ("POST", "/quelm/v1/centralctrl/sync_order_threshold_data"),
    ("POST", "/quelm/v1/centralctrl/device_master_recover"),
}

# Routes whose reply is a JSON object without "code".
CODELESS = {
    ("POST", "/quelm/v1/centralctrl/device_heartbeat"): {},  # {} for a body without "modeCount"
}


def started(service):
    """The service once start-up has ended (the redundancy mode is set then)."""
    return procs.wait_init_done(service)


@pytest.fixture
def ready(service):
    return started(service)


def test_route_counts():
    assert {m: len(r) for m, r in ROUTES.items()} == {"GET": 61, "POST": 48, "PUT": 28,
                                                      "DELETE": 9}
    for method, paths in ROUTES.items():
        assert len(set(paths)) == len(paths), method


def test_every_route_answers(ready):
    pending = []
    for method, paths in ROUTES.items():
        for path in paths:
            body = None if method == "GET" else {}
            r = ready.http.request(method, path, body=body)
            assert r.status == 200, (method, path, r)
            if (method, path) in PLACEHOLDERS:
                assert r.body == b"ok", (method, path, r)
                continue
            if (method, path) in DOWNLOADS:
                continue
            if (method, path) in EMPTY_ON_BAD_BODY:
                assert r.body == b"", (method, path, r)
                continue
            reply = json.loads(r.body)
            if (method, path) in CODELESS:
                assert reply == CODELESS[(method, path)], (method, path, r)
                continue
            assert isinstance(reply, dict) and "code" in reply, (method, path, r)
            if reply == {"code": -3}:
                pending.append((method, path))
    print("%d routes still answer as unknown paths" % len(pending))


@pytest.mark.parametrize("method,path", [
    ("GET", "/quelm/v1/no-such-route"),
    ("POST", "/quelm/v1/node/list"),           # a GET route only
    ("GET", "/quelm/v1/system/setting/logo"),  # a POST route only
    ("GET", "/quelm/v1/system/customization/"),
    ("DELETE", "/quelm/v1/node/upgrade/config"),
])
def test_unknown_path(ready, method, path):
    r = ready.http.request(method, path, body=None if method == "GET" else {})
    assert r.status == 200
    assert json.loads(r.body) == {"code": -3}
