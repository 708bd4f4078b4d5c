"""Start-up of ctrlhub, driven from outside: the order it waits in, its
signals, its fatal ends with their exit status, and the identity file."""
import json
import os
import random
import signal
import subprocess
import time

import pytest

import conftest
from lib import procs

LOG = "userdata/log/ctrlhub.log"
DEVICE_JSON = "userdata/iot/conf/device/device.json"
DEVICE_DEFAULT = "usr/process/etc/pexol7100/default/device.json"
DEVICE_XML = "usr/process/etc/sdk_config/device/kpx_29214.xml"


def binary():
    path = os.path.join(conftest.build_dir(), "ctrlhub")
    if not os.access(path, os.X_OK):
        pytest.skip("service not built: %s" % path)
    return path


def log_text(root):
    try:
        with open(os.path.join(root, LOG), "rb") as f:
            return f.read().decode("utf-8", "replace")
    except OSError:
        return ""


@pytest.fixture
def start(request, run_dir, board_root):
    """start() runs ctrlhub on the board root (without waiting for HTTP);
    every process started is stopped at the end."""
    started = []

    def _start():
        env = dict(os.environ)
        env["CTRLHUB_BOARD_ROOT"] = board_root
        env.setdefault("ASAN_OPTIONS", "detect_leaks=0")
        log = request.node.e2e_logs.add(os.path.join(run_dir, "ctrlhub-%d.log" % len(started)))
        p = procs.Proc("ctrlhub", [binary()], log, env=env)
        started.append(p)
        return p

    with conftest.service_turn(request):
        try:
            yield _start
        finally:
            for p in started:
                p.stop()


def wait_ready(root, proc, timeout=60):
    procs.wait_until(lambda: "init done" in log_text(root), timeout, "the end of start-up", proc)


def wait_exit(proc, timeout=60):
    try:
        return proc.p.wait(timeout)
    except subprocess.TimeoutExpired:
        pytest.fail("ctrlhub still running; log:\n%s" % proc.tail())


def test_waits_for_the_device_control_process_then_connects(request, run_dir, board_root, start):
    p = start()
    # No device-control process: start-up stays at the link and logs no end.
    time.sleep(2.5)
    assert p.alive()
    text = log_text(board_root)
    assert "init done" not in text
    # The first retry names the socket it looks for; later ones do not.
    assert text.count("unix transfer err retry") >= 2
    assert text.count("cannot reach the device-control process") == 1
    assert "process at %s/tmp/unix_buffer (" % board_root in text
    sim_log = request.node.e2e_logs.add(os.path.join(run_dir, "sim.log"))
    sim = procs.start_sim(board_root, sim_log, conftest.proto_py_dir())
    try:
        from lib.sim_client import SimClient
        with SimClient(os.path.join(board_root, "tmp", "sdk_sim.ctl")) as c:
            c.wait_link(timeout=30)
            wait_ready(board_root, p)
            # The main board's card attributes were asked for, slot 100.
            entries = c.log(code=0x30005)
            assert entries and entries[0]["data"].replace(" ", "").lower() == "0864"
        assert p.alive()
    finally:
        sim.stop()


def test_sigpipe_leaves_it_running_with_one_line_each(sim, board_root, start):
    p = start()
    wait_ready(board_root, p)
    for _ in range(3):
        os.kill(p.pid, signal.SIGPIPE)
        time.sleep(0.3)
    procs.wait_until(lambda: log_text(board_root).count("Process will not exit SIGPIPE") >= 3, 10,
                     "three SIGPIPE lines", p)
    time.sleep(1.5)
    assert p.alive()
    assert log_text(board_root).count("Process will not exit SIGPIPE") == 3


def stamp(line):
    """Seconds of a log line's "YYYY-MM-DD hh:mm:ss.mmm" prefix."""
    import datetime
    return datetime.datetime.strptime(line[:23], "%Y-%m-%d %H:%M:%S.%f").timestamp()


def test_sigpipe_while_waiting_for_the_link_is_logged_as_it_comes(board_root, start):
    p = start()
    procs.wait_until(lambda: "unix transfer err retry" in log_text(board_root), 30, "the first link retry", p)
    for n in range(1, 4):
        os.kill(p.pid, signal.SIGPIPE)
        procs.wait_until(lambda: log_text(board_root).count("Process will not exit SIGPIPE") == n, 20,
                         "SIGPIPE line %d" % n, p)
    text = log_text(board_root)
    assert "init done" not in text
    # The signals did not cut the one-second retry pause short.
    retries = [stamp(line) for line in text.splitlines() if "unix transfer err retry" in line]
    assert all(b - a >= 0.95 for a, b in zip(retries, retries[1:])), retries


def test_missing_device_description_ends_with_its_code(sim, board_root, start):
    os.remove(os.path.join(board_root, DEVICE_XML))
    p = start()
    assert wait_exit(p) == 23  # -1001 in 8 bits
    text = log_text(board_root)
    assert "error code -1001" in text
    assert "cannot read the device description %s" % os.path.join(board_root, DEVICE_XML) in text
    assert "start-up failed in the device description (board root %s)" % board_root in text


LOG_CONF = "usr/process/etc/ctrlhub_log.conf"


@pytest.mark.parametrize("conf,code,names", [
    (None, -1, "cannot read log configuration {conf}"),
    (b"file = /userdata/log/ctrlhub.log\ncolour = red\n", -2,
     'log configuration {conf}: unusable line "colour = red"'),
    (b"file = /userdata/log\n", -3, "cannot open log file {root}/userdata/log:"),
], ids=["missing", "bad-line", "file-is-a-folder"])
def test_unusable_log_configuration_names_its_file(sim, board_root, start, conf, code, names):
    path = os.path.join(board_root, LOG_CONF)
    if conf is None:
        os.remove(path)
    else:
        write(board_root, LOG_CONF, conf)
    p = start()
    assert wait_exit(p) == code & 0xFF
    # Before the log is set up, lines go to standard error.
    out = p.tail(200)
    assert names.format(conf=path, root=board_root) in out, out
    assert "error code %d" % code in out
    assert "start-up failed in the log set-up (board root %s)" % board_root in out


def test_taken_http_port_is_named_once_a_minute_until_free(sim, board_root, start):
    import socket
    holder = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    holder.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    holder.bind(("127.0.0.1", 18102))
    holder.listen(1)
    try:
        p = start()
        wait_ready(board_root, p)
        # The loop retries twice a second; the operator's line comes once.
        procs.wait_until(lambda: log_text(board_root).count("restart run...") >= 6, 30,
                         "several listen retries", p)
        text = log_text(board_root)
        assert text.count("cannot listen on TCP port 18102: Address already in use (retrying)") == 1, text
        assert "cannot listen on TCP port 18103" not in text
    finally:
        holder.close()
    procs.wait_until(lambda: procs.http_answers(18102), 30, "HTTP once the port is free", p)


def read(root, rel):
    with open(os.path.join(root, rel), "rb") as f:
        return f.read()


def write(root, rel, data):
    path = os.path.join(root, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


OWN = json.dumps({"model": "M1", "name": "hall A", "timezone": 3, "upgd_flag": 0,
                  "ntp_enable": 1, "ntp_addr": "ntp.example", "modelid": 29214}).encode()


@pytest.mark.parametrize("main,bak,default,expect_main", [
    # A missing main file becomes a byte copy of the default.
    (None, None, "keep", "default"),
    # A corrupt main file is replaced by the backup.
    (b"{not json", OWN, "keep", "bak"),
    # A valid main file stays as it is.
    (OWN, None, "keep", "main"),
], ids=["missing-main", "corrupt-main", "valid-main"])
def test_identity_file_at_start_up(sim, board_root, start, main, bak, default, expect_main):
    if main is not None:
        write(board_root, DEVICE_JSON, main)
    if bak is not None:
        write(board_root, DEVICE_JSON + ".bak", bak)
    want = {"default": lambda: read(board_root, DEVICE_DEFAULT), "bak": lambda: bak,
            "main": lambda: main}[expect_main]()
    p = start()
    wait_ready(board_root, p)
    assert read(board_root, DEVICE_JSON) == want


def test_no_readable_identity_file_ends_start_up(sim, board_root, start):
    os.remove(os.path.join(board_root, DEVICE_DEFAULT))
    write(board_root, DEVICE_JSON, b"")
    p = start()
    assert wait_exit(p) == (-3) & 0xFF
    text = log_text(board_root)
    assert "p_json is null" in text
    assert os.path.join(board_root, DEVICE_JSON) in text
    assert os.path.join(board_root, DEVICE_DEFAULT) in text


def test_main_board_reply_with_two_cards_ends_start_up(sim, board_root, start):
    card = {"slot": 100, "modelid": 29214, "boardid": 1, "sn": "SN1", "mac": "00:11:22:33:44:55"}
    sim.client.set_reply(0x30005, message="ApiCardGetAttribPb",
                         fields={"arr": [card, dict(card, slot=101)]})
    p = start()
    assert wait_exit(p) == (-68) & 0xFF
    assert "get main device arr" in log_text(board_root)


def test_killed_writer_leaves_old_or_new_content(request, run_dir, board_root):
    helper = os.path.join(conftest.build_dir(), "tests", "json_rewrite_loop")
    if not os.access(helper, os.X_OK):
        pytest.skip("helper not built: %s" % helper)
    rel = "userdata/iot/conf/loop.json"
    main = os.path.join(board_root, rel)
    env = dict(os.environ, CTRLHUB_BOARD_ROOT=board_root, CTRLHUB_JSON_LOOP_PATH="/" + rel,
               ASAN_OPTIONS="detect_leaks=0")
    rng = random.Random(1234)
    for round_no in range(25):
        p = subprocess.Popen([helper, "--gtest_filter=JsonRewriteLoop.*"], env=env,
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        for line in p.stdout:  # gtest's own lines come first
            if line.strip() == b"writing":
                break
        else:
            pytest.fail("helper ended before writing")
        time.sleep(rng.uniform(0.0, 0.4))
        p.kill()
        p.wait()
        if not os.path.exists(main):
            # Killed before the very first write finished.
            assert round_no == 0
            continue
        with open(main, "rb") as f:
            data = f.read()
        tree = json.loads(data)  # the main file itself, never a fallback
        assert tree["round"] in (0, 1)
        assert tree["fill"] == ("b" if tree["round"] else "a") * (256 * 1024)
