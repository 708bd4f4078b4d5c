"""A unit whose data partition starts empty: the board root holds only the
files docs/on-the-board.md lists as needed before the first start (read
from that page), with the simulated device-control process. Every store
the routes write works there and is listed again after a restart, the
first start writes its own "device.json" so that the next one needs no
factory file, and the log export works there and holds the service's log."""
import json
import os
import re
import shutil

import pytest

from lib import procs
from test_durable import DEVICE_JSON, MONITOR_LIST, bind, bound, matrix_route, read, runner  # noqa: F401
from test_ir_file import item as ir_item
from test_log_export import compress, export_after_requests, wait_end
from test_store_failures import (CUSTOM_BODY, an_event, com_trigger, held_rules, ir_codes, matrix_list, name_of,
                                 plan, plan_list, threshold_rule, vi_cached, vi_list)

PAGE = os.path.join(procs.REPO, "docs", "on-the-board.md")
FIXTURES = os.path.join(procs.REPO, "tools", "board_root", "fixtures")
# The page's row for the device-control process: the simulator makes it.
SDK_SOCKET = "/tmp/unix_buffer"
DEVICE_DEFAULT = "/usr/process/etc/pexol7100/default/device.json"
CUSTOM_DEFAULT = "/usr/process/etc/pexol7100/default/custom_file.json"


def start_up_files():
    """The first path of each row of the page's "Before the first start"
    table (the file, or the device-control socket)."""
    with open(PAGE, encoding="utf-8") as f:
        text = f.read()
    section = text.split("## Before the first start", 1)[1].split("\n## ", 1)[0]
    paths = []
    for line in section.splitlines():
        if not line.startswith("|"):
            continue
        found = re.search(r'"(/[^"]+)"', line.split("|")[1])
        if found:
            paths.append(found.group(1))
    return paths


@pytest.fixture
def board_root(run_dir):
    """Only the listed files, copied from the demo's fixtures."""
    paths = start_up_files()
    assert "/usr/process/etc/ctrlhub_log.conf" in paths and DEVICE_DEFAULT in paths, paths
    root = os.path.join(run_dir, "r")
    for path in paths:
        if path == SDK_SOCKET:
            continue
        dst = os.path.join(root, path.lstrip("/"))
        os.makedirs(os.path.dirname(dst), exist_ok=True)
        shutil.copyfile(os.path.join(FIXTURES, path.lstrip("/")), dst)
    return root


def api(route, body, method="POST"):
    return lambda h: h.api(method, route, body)


def monitor_md5(runner):
    try:
        return json.loads(read(runner.root, MONITOR_LIST)).get("md5")
    except FileNotFoundError:
        return None


# (store, change(http), read(http, runner)): the stores of the folders
# "interface", "trigger", "event" and "device" (the customisation's, "custom",
# needs its factory file: below).
STORES = [
    ("matrix plan", api("interface/matrixplan-create", [plan("a")]), lambda h, r: plan_list(h)),
    ("matrix route", api("interface/matrix-create", [matrix_route(0x100, 0x104)]), lambda h, r: matrix_list(h)),
    ("infrared code", api("interface/irfile-create", [ir_item("1")]), lambda h, r: ir_codes(h)),
    ("event", api("centralctrl/event-create", [an_event()]),
     lambda h, r: h.api("GET", "centralctrl/event-list")["data"]["list"]),
    ("timeline", api("centralctrl/timeline_create", [{"cost": 10, "timePoint": []}]),
     lambda h, r: h.api("GET", "centralctrl/timeline")["data"]),
    ("trigger", api("centralctrl/trigger-create", [com_trigger()]),
     lambda h, r: h.api("GET", "centralctrl/trigger-list")["data"]["list"]),
    ("vi trigger list", api("centralctrl/trigger_list_create", {"key": "k0", "data": [vi_list("v0")]}),
     lambda h, r: held_rules(h, "trigger_list")),
    ("threshold list", api("centralctrl/threshold_create", {"key": "k0", "data": [threshold_rule("r0")]}),
     lambda h, r: held_rules(h, "threshold")),
    ("bound device", lambda h: bind(h, "a", 9301), lambda h, r: bound(h)),
    ("monitor list", api("centralctrl/topological_monitor", {"md5": "m-1", "data": []}),
     lambda h, r: monitor_md5(r)),
    ("vi cache", api("centralctrl/vi_cache", [{"vId": "a", "items": [{"id": "1", "state": 1}]}]),
     lambda h, r: vi_cached(h, "a")),
    ("device name", api("node/general", {"general": {"name": "Hall A"}}, "PUT"), lambda h, r: name_of(h)),
]


def test_every_store_works_on_an_empty_data_partition_and_lists_again_after_a_restart(runner):
    runner.start()
    http = runner.http
    stored = {}
    for name, change, read_back in STORES:
        before = read_back(http, runner)
        reply = change(http)
        assert reply.get("code") == 0, (name, reply)
        stored[name] = read_back(http, runner)
        assert stored[name] != before, "%s: nothing changed (%r)" % (name, before)
    assert runner.stop() == 0
    runner.start()
    for name, _, read_back in STORES:
        assert read_back(http, runner) == stored[name], name
    assert runner.stop() == 0


def test_the_customisation_is_stored_once_its_factory_file_is_there(runner):
    # The page names this file as the one the customisation needs.
    shutil.copyfile(os.path.join(FIXTURES, CUSTOM_DEFAULT.lstrip("/")), runner.path(CUSTOM_DEFAULT))
    runner.start()
    http = runner.http
    assert http.api("POST", "custom/info", CUSTOM_BODY)["code"] == 0
    custom = http.request("GET", "/quelm/v1/custom").json()
    assert custom["code"] == 0 and custom["data"]["customModel"]["customName"] == "Hall Pro", custom
    assert runner.stop() == 0
    runner.start()
    assert http.request("GET", "/quelm/v1/custom").json() == custom
    assert runner.stop() == 0


def test_the_first_start_writes_the_device_file_the_next_start_needs(runner):
    runner.start()
    assert runner.stop() == 0
    factory = read(runner.root, DEVICE_DEFAULT)
    assert read(runner.root, DEVICE_JSON) == factory
    # The factory file is needed only until the first start has run.
    os.remove(runner.path(DEVICE_DEFAULT))
    runner.start()
    assert name_of(runner.http) == json.loads(factory)["name"]
    assert runner.stop() == 0


def test_the_log_export_works_and_holds_the_requests_of_the_service_log(runner):
    runner.start()
    export_after_requests(runner)
    assert runner.stop() == 0


def test_an_export_without_a_log_folder_packs_an_empty_archive(runner):
    # A log configuration that writes elsewhere, as this service's older
    # ones did: the export makes its folder.
    with open(runner.path("/usr/process/etc/ctrlhub_log.conf"), "w") as f:
        f.write("file = /userdata/iot/log/ctrlhub.log\nlevel = INFO\n")
    runner.log_path = runner.path("/userdata/iot/log/ctrlhub.log")
    runner.start()
    assert not os.path.exists(runner.path("/userdata/log"))
    assert compress(runner, {"compressType": 0, "isAllCompress": 1})["code"] == 0
    assert wait_end(runner) == (2, 100)
    assert read(runner.root, "/userdata/log.tar.gz") == bytes(10240)  # tar's end blocks only
    assert runner.stop() == 0
