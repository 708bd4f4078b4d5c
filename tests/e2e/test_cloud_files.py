"""The cached project file against the fake platform: a file whose name
looks like a temporary one outlives the start-up sweep, which still clears
what cut downloads left; and of announcements served side by side the one
that came last decides, however long the checks of the others take, and
one the unit refuses decides nothing."""
import hashlib
import json
import os
import shlex
import time

import pytest

from lib import procs
from lib.cloud_util import (cloud_env, logs_text, pki, replies, request_frame,  # noqa: F401
                            start, sysconfig_get, sysconfig_set)
from lib.fake_cloud import DownloadServer
from lib.transfer import config, upload
from test_cloud_login import announce, bound_link, command, tmpfiles, write_cached
from test_threshold import restart
from test_tmp_file import IMPORT

ANNOUNCE = 0xF0308
READ_MD5 = 0xF0303
DOWNLOAD_DIR = os.path.join("userdata", "iot", "download")


def download_temps(root):
    d = os.path.join(root, DOWNLOAD_DIR)
    return os.listdir(d) if os.path.isdir(d) else []


def downloads_done(svc):
    return logs_text(svc).count(b"download vi file done")


# (how the cached file comes, its name): names that downloads, copies and
# imports give their temporary files.
TEMPORARY_NAMES = [
    ("download", ".download.ABC123"),
    ("download", ".copy.zz9XY0"),
    ("import", ".import.Q1w2E3"),
]


@pytest.mark.parametrize("how,name", TEMPORARY_NAMES, ids=["%s %s" % r for r in TEMPORARY_NAMES])
def test_a_cached_file_named_like_a_temporary_outlives_a_restart(request, cloud_env, pki, sim,
                                                                  how, name):
    api, ws, conf = bound_link(request, cloud_env, pki, sim)
    dl = DownloadServer(pki)
    data = b"cached project\n" * 200
    write_cached(cloud_env, "vi_file.json", b"the previous one\n")
    sysconfig_set(cloud_env, "vi_file_name", "vi_file.json")
    svc, _ = start(request, cloud_env, conf)
    again = None
    try:
        [conn] = ws.wait_conns(1)
        assert conn.opened.wait(10)
        if how == "download":
            dl.put("/p", data)
            assert command(conn, ANNOUNCE, announce("0" * 32, name, dl.url("/p"))) == (0, b"")
            procs.wait_until(lambda: downloads_done(svc) == 1, 20, "the download")
            # The temporary file went to its own folder.
            assert os.listdir(os.path.join(cloud_env, DOWNLOAD_DIR)) == []
        else:
            _, got = upload(IMPORT, [config({"type": 1, "fileName": name}), ("file", name, data)])
            assert json.loads(got)["code"] == 0
        assert sysconfig_get(cloud_env, "vi_file_name") == name
        assert tmpfiles(cloud_env) == [name]
        # What cut downloads leave: in the download folder, and one of an
        # older version in the cached file's folder.
        os.makedirs(os.path.join(cloud_env, DOWNLOAD_DIR), exist_ok=True)
        stale = os.path.join(cloud_env, DOWNLOAD_DIR, ".download.Zz9Yy8")
        with open(stale, "wb") as f:
            f.write(b"x" * 5000)
        write_cached(cloud_env, ".download.Ab12Cd", b"y" * 5000)

        again = restart(svc)
        conns = ws.wait_conns(2)
        assert len(conns) == 2 and conns[1].opened.wait(10)
        assert tmpfiles(cloud_env) == [name]
        assert not os.path.exists(stale)
        with open(os.path.join(cloud_env, "userdata", "iot", "tmpfile", name), "rb") as f:
            assert f.read() == data
        assert sysconfig_get(cloud_env, "vi_file_name") == name
        err, got = command(conns[1], READ_MD5, seq=2)
        assert err == 0
        assert json.loads(got) == {"md5": hashlib.md5(data).hexdigest(), "fileName": name}
    finally:
        if again is not None:
            again.stop()
        dl.close()
        ws.close()
        api.close()


# What the start-up sweeps remove outside tmpfile/, one in each folder they
# clear (the work folders of conf_work_sweep hold a file): there when the
# sweeps start, gone when they end.
SWEPT = [
    os.path.join("userdata", "iot", ".conf.iot.tmp.a1B2c3"),
    os.path.join(DOWNLOAD_DIR, ".download.Zz9Yy8"),
    os.path.join("userdata", "iot_export.Ab12Cd", "conf.iot"),
    os.path.join("userdata", "iot", "conf_import.Ab12Cd", "conf.iot"),
    os.path.join("userdata", "iot", ".copy.Ab12Cd", "conf.iot"),
]
STAND_IN = os.path.join("usr", "process", "stand-in")


def mark_sweep_asks(root, swept):
    """Puts a wrapper before the sysconfig stand-in that notes each "get
    vi_file_name" in sweep_asks.log: "sweeping" while one of swept (paths
    the sweeps remove) is still there, else "later". The start-up's other
    threads read the name as well, in an order of their own; only the
    sweeps' asks come before the sweeps end."""
    state = os.path.join(root, STAND_IN)
    os.makedirs(os.path.join(state, "real"), exist_ok=True)
    # The stand-in finds its state one folder up from its own.
    os.replace(os.path.join(state, "bin", "sysconfig"), os.path.join(state, "real", "sysconfig"))
    wrapper = os.path.join(state, "bin", "sysconfig")
    with open(wrapper, "w") as f:
        f.write("#!/bin/sh\n"
                "state=%s\n"
                "if [ $# -eq 2 ] && [ \"$1\" = get ] && [ \"$2\" = vi_file_name ]; then\n"
                "  when=later\n"
                "  for p in %s; do [ -e \"$p\" ] && when=sweeping; done\n"
                "  echo $when >> \"$state/sweep_asks.log\"\n"
                "fi\n"
                "exec \"$state/real/sysconfig\" \"$@\"\n"
                % (shlex.quote(state), " ".join(shlex.quote(p) for p in swept)))
    os.chmod(wrapper, 0o755)
    return os.path.join(state, "sweep_asks.log")


# (what, files in tmpfile/ at the restart, "sysconfig get vi_file_name" runs
# of the sweeps, files left)
SWEEP_ASK_ROWS = [
    ("no temporary", ["vi_file.json", "notes.txt", ".download.keep", ".copy.ab"], 0,
     [".copy.ab", ".download.keep", "notes.txt", "vi_file.json"]),
    ("a temporary of each sweep", ["vi_file.json", ".download.Ab12Cd", ".copy.Zz9Yy8", ".import.Q1w2E3"], 1,
     ["vi_file.json"]),
]


@pytest.mark.parametrize("what,files,asks,left", SWEEP_ASK_ROWS, ids=[r[0] for r in SWEEP_ASK_ROWS])
def test_the_start_up_sweeps_ask_the_cached_name_once_and_only_for_a_temporary(service, what, files, asks, left):
    # The old process reads the name too: it ends first.
    service.proc.stop()
    for name in files:
        write_cached(service.root, name, b"x")
    swept = [service.path(p) for p in SWEPT]
    for path in swept:
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(b"x")
    swept += [os.path.dirname(p) for p in swept if os.path.basename(p) == "conf.iot"]
    # A sweep asks for a temporary of tmpfile/ before it removes it.
    swept += [os.path.join(service.root, "userdata", "iot", "tmpfile", n) for n in files if n not in left]
    sysconfig_set(service.root, "vi_file_name", "vi_file.json")
    asks_log = mark_sweep_asks(service.root, swept)
    again = restart(service)
    try:
        with open(asks_log) as f:
            seen = f.read().split()
        # The later readers' asks show the wrapper was in the way.
        assert "later" in seen, seen
        assert seen.count("sweeping") == asks, seen
        assert tmpfiles(service.root) == left
        assert [p for p in swept if os.path.exists(p)] == []
    finally:
        again.stop()


# (what, a download running first, how the announcements come, the
# transfers, the file installed or None): "two frames" A then B, one a
# message, in one write, A's check ending last; "one frame" A then B as two
# blocks of one message; "repeats" the running download's own announcement
# again, one a second. B names a new file, or the cached one (by its name
# and MD5) where the row says so. A download running when B is decided is
# stopped, whatever B asks for; one that B names again goes on.
ORDER_ROWS = [
    ("during a download", True, "two frames", ["/s", "/b"], "b.tprj"),
    ("none running", False, "two frames", ["/b"], "b.tprj"),
    ("the newer names the cached file", False, "two frames", [], None),
    ("during a download, the newer names the cached file", True, "two frames", ["/s"], None),
    # A's download may be stopped before its request went out.
    ("in one frame, the newer names the cached file", False, "one frame", ["/a"], None),
    ("the running download's file again", True, "repeats", ["/s"], "s.tprj"),
]


@pytest.mark.parametrize("row", ORDER_ROWS, ids=[r[0] for r in ORDER_ROWS])
def test_the_announcement_that_came_last_decides(request, cloud_env, pki, sim, monkeypatch, row):
    what, running, how, transfers, installed = row
    if how == "two frames":
        # The check of a.tprj ends only after that of the one that came after it.
        monkeypatch.setenv("CTRLHUB_TEST_CLOUD_SLOW_CHECK", "a.tprj")
    api, ws, conf = bound_link(request, cloud_env, pki, sim)
    dl = DownloadServer(pki)
    cached = b"cached project\n"
    write_cached(cloud_env, "vi_file.json", cached)
    sysconfig_set(cloud_env, "vi_file_name", "vi_file.json")
    dl.slow = 4.0
    big = b"s" * (8 << 20)
    dl.put("/s", big, "slow")
    dl.put("/a", b"/a" * 1000, "slow")
    dl.put("/b", b"/b" * 1000)
    svc, _ = start(request, cloud_env, conf)
    try:
        [conn] = ws.wait_conns(1)
        assert conn.opened.wait(10)
        s = announce(hashlib.md5(big).hexdigest(), "s.tprj", dl.url("/s"))
        if running:
            assert command(conn, ANNOUNCE, s, seq=1) == (0, b"")
            procs.wait_until(lambda: len(dl.transfers) == 1, 20, "the first download")
        if how == "repeats":
            t_repeat = time.monotonic()
            for seq in (2, 3, 4):
                time.sleep(1.0)
                assert command(conn, ANNOUNCE, s, seq=seq) == (0, b"")
        else:
            # B names the cached file by its name and MD5, or a new file.
            md5_b, name_b = ("2" * 32, "b.tprj") if installed else (hashlib.md5(cached).hexdigest(),
                                                                     "vi_file.json")
            a_b = [(ANNOUNCE, announce("1" * 32, "a.tprj", dl.url("/a"))),
                   (ANNOUNCE, announce(md5_b, name_b, dl.url("/b")))]
            if how == "one frame":
                conn.send_binary(request_frame(a_b, seq=2))
                assert replies(conn, 2, 30)
                procs.wait_until(lambda: b"download of a.tprj stopped: a newer announcement came"
                                 in logs_text(svc), 20, "A's download stopped: " + what)
            else:
                conn.send_burst([request_frame([blk], seq=seq) for seq, blk in ((2, a_b[0]), (3, a_b[1]))])
                assert replies(conn, 2, 30) and replies(conn, 3, 30)
                procs.wait_until(lambda: b"announcement of a.tprj older than one already checked, dropped"
                                 in logs_text(svc), 20, "A dropped: " + what)
            if running:
                procs.wait_until(lambda: b"download of s.tprj stopped: a newer announcement came"
                                 in logs_text(svc), 20, "the running download stopped: " + what)
        installs = 1 if installed else 0
        final = installed or "vi_file.json"
        procs.wait_until(lambda: downloads_done(svc) == installs, 30, "the downloads: " + what)
        got = [t["path"] for t in dl.wait_transfers(len(transfers), 10 if how == "one frame" else 20)]
        if how == "one frame":
            assert got in (transfers, []), what
        else:
            assert got == transfers, what
        if how == "repeats":
            # The repeats came while it ran.
            assert dl.transfers[0]["end"] > t_repeat + 1.0, what
        assert sysconfig_get(cloud_env, "vi_file_name") == final, what
        assert tmpfiles(cloud_env) == [final], what
        # No temporary is left of a stopped download.
        assert download_temps(cloud_env) == [], what
        assert downloads_done(svc) == installs, what
    finally:
        dl.close()
        ws.close()
        api.close()


# Announcements the unit refuses, each sent during a running download: a
# name that is a path (with the cached file's MD5, or a new one), or one
# without its MD5, name or address. None of them counts as the newer one.
REFUSED_ROWS = [
    ("a path for a name, the cached file's MD5", {"filename": "../evil", "url": "/b"}, True),
    ("a path for a name, a new MD5", {"md5sum": "2" * 32, "filename": "../evil", "url": "/b"}, False),
    ("no MD5", {"filename": "b.tprj", "url": "/b"}, False),
    ("no name", {"md5sum": "2" * 32, "url": "/b"}, False),
    ("no address", {"md5sum": "2" * 32, "filename": "b.tprj"}, False),
]


@pytest.mark.parametrize("what,body,cached_md5", REFUSED_ROWS, ids=[r[0] for r in REFUSED_ROWS])
def test_a_refused_announcement_leaves_the_running_download_to_install(request, cloud_env, pki, sim,
                                                                       what, body, cached_md5):
    api, ws, conf = bound_link(request, cloud_env, pki, sim)
    dl = DownloadServer(pki)
    cached = b"cached project\n"
    write_cached(cloud_env, "vi_file.json", cached)
    sysconfig_set(cloud_env, "vi_file_name", "vi_file.json")
    dl.slow = 4.0
    big = b"s" * (8 << 20)
    dl.put("/s", big, "slow")
    dl.put("/b", b"/b" * 1000)
    svc, _ = start(request, cloud_env, conf)
    try:
        [conn] = ws.wait_conns(1)
        assert conn.opened.wait(10)
        assert command(conn, ANNOUNCE, announce(hashlib.md5(big).hexdigest(), "s.tprj", dl.url("/s")),
                       seq=1) == (0, b"")
        procs.wait_until(lambda: len(dl.transfers) == 1, 20, "the first download")
        refused = dict(body)
        if cached_md5:
            refused["md5sum"] = hashlib.md5(cached).hexdigest()
        if "url" in refused:
            refused["url"] = dl.url(refused["url"])
        command(conn, ANNOUNCE, json.dumps(refused).encode(), seq=2)
        procs.wait_until(lambda: downloads_done(svc) == 1, 30, "the running download: " + what)
        assert [t["path"] for t in dl.wait_transfers(1, 5)] == ["/s"], what
        assert b"download of s.tprj stopped" not in logs_text(svc), what
        assert sysconfig_get(cloud_env, "vi_file_name") == "s.tprj", what
        assert tmpfiles(cloud_env) == ["s.tprj"], what
        assert download_temps(cloud_env) == [], what
    finally:
        dl.close()
        ws.close()
        api.close()
