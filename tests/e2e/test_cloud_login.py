"""Cloud login and binding end to end, against the fake platform
(lib/fake_cloud): the login and login-state routes, the login task's steps
as the platform sees them, the login-state report 0xf0307 on TCP 18103, the
settings file, unbinding, and a login posted during start-up."""
import hashlib
import json
import os
import stat
import struct
import threading
import time

import pytest

from lib import procs
from lib.cloud_util import (CONF, PASSWORD, SN, TOKEN, assert_no_secrets, bound,  # noqa: F401
                            cloud_env, frame_data, logs_text, parse_reply, pki, replies,
                            request_frame, set_sn, settings, start, sysconfig_get,
                            sysconfig_set, wait_state, write_settings)
from lib.fake_cloud import ApiServer, BindState, DownloadServer, Reply, StorageServer, WsServer
from lib.ws_client import ReportSocket

LOGIN = "v1/drovask-service/loginidentity/authenticate/username"
DEVICES = "v1/drovask-service/devices/"
FILE_INFO = "v1/drovask-service/project-file/device/"
POLICY = "v1/drovask-service/project-file/file-post-data?sn="
LOGIN_TOKEN = "T-login-5c1d"
LOGIN_STATE = 0xF0307


def login_body(api_port, ws_port, **over):
    body = {"labels": {"en": "Europe", "zh_cn": "EU"}, "key": "k9", "icon": "i9",
            "username": "alice", "password": PASSWORD, "node": "eu-node",
            "platform_host": "https://localhost:%d" % api_port,
            "bind_host": "ws://127.0.0.1:%d" % ws_port, "token": ""}
    body.update(over)
    return body


def post_login(svc, body):
    r = svc.http.request("POST", "/quelm/v1/centralctrl/login_cloud",
                         body=body if isinstance(body, (bytes, str)) else json.dumps(body))
    assert r.status == 200, r
    return r.json()


def login_state(svc):
    return svc.http.api("GET", "centralctrl/login_state")


def conf_file(svc):
    with open(svc.path(CONF)) as f:
        return json.load(f)["data"][0]


def login_reports(reports, until_state=None, timeout=20.0):
    """The 0xf0307 reports' "state" values, up to one with until_state."""
    out = []
    end = time.monotonic() + timeout
    while True:
        r = reports.wait_report(LOGIN_STATE, max(0.1, end - time.monotonic()))
        doc = json.loads(r["data"])
        assert "password" not in doc["data"][0]
        out.append(doc["data"][0]["state"])
        if until_state is None or out[-1] == until_state:
            return out


class LoginThread(threading.Thread):
    def __init__(self, svc, body):
        super().__init__(daemon=True)
        self.svc, self.body, self.reply = svc, body, None
        self.start()

    def run(self):
        self.reply = post_login(self.svc, self.body)


def platform(pki, hold_ws=False, token=LOGIN_TOKEN):
    api = ApiServer(pki)
    api.answer(LOGIN, Reply(200, {"token": {"token": token}}))
    ws = WsServer()
    if hold_ws:
        ws.gate.clear()
    state = BindState(api, ws, token, SN)
    return api, ws, state


def test_login_binds_then_a_lost_unbound_link_unbinds(request, cloud_env, pki, sim):
    set_sn(sim, SN)
    api, ws, state = platform(pki, hold_ws=True)
    svc, hook = start(request, cloud_env, None)
    procs.wait_init_done(svc)
    reports = ReportSocket()
    try:
        # Acting master with its peer connected: the login is never mirrored.
        hook("mirrors")
        assert hook("mode 1 0 0 1")["ret"] == 0
        t = LoginThread(svc, login_body(api.port, ws.port))
        # The handshake is held until the retried pass has been reported.
        assert login_reports(reports)[0] == 0
        ws.gate.set()
        states = login_reports(reports, until_state=1)
        assert states[-1] == 1 and set(states[:-1]) <= {0}, states
        t.join(20)
        assert t.reply == {"code": 0, "massage": "", "data": [{"state": 1}]}
        [conn] = ws.wait_conns(1)
        seen = [(r["method"], r["decoded"]) for r in api.taken()]
        assert seen == [("GET", DEVICES + SN), ("POST", LOGIN), ("GET", DEVICES + SN)]
        login = json.loads(api.taken(LOGIN)[0]["body"])
        assert list(login.items()) == [("username", "alice"), ("password", PASSWORD),
                                       ("domain", "eu-node")]
        assert state.registers == [json.dumps({"token": LOGIN_TOKEN}, separators=(",", ":")).encode()]
        # The token went over the WebSocket between the two bind queries.
        assert api.taken()[1]["time"] < ws.attempts[0][0] < state.register_times[0] < \
            api.taken()[2]["time"]
        doc = conf_file(svc)
        assert doc["state"] == 1 and doc["report_token_status"] == 0
        assert doc["token"] == LOGIN_TOKEN and doc["platform_host"].endswith(str(api.port))
        assert stat.S_IMODE(os.stat(svc.path(CONF)).st_mode) == 0o600
        assert hook("mirrors")["mirrors"] == []
        hook("mode 0 0 0 0")

        # Bound through this unit: the state without asking the platform.
        api.clear()
        got = login_state(svc)
        assert got["data"][0]["state"] == -2 and api.taken() == []
        assert list(got["data"][0]) == ["state", "labels", "node", "bind_host", "platform_host",
                                        "key", "icon", "username"]

        # The platform drops the link and no longer shows the unit bound.
        state.bound = False
        conn.drop()
        assert login_reports(reports, until_state=0)[-1] == 0
        procs.wait_until(lambda: b"ws heartbeat exit ###" in logs_text(svc), 15, "heartbeat end")
        wait_state(hook, "creat", 0)
        assert hook("state")["heartbeat"] == 0
        assert not os.path.exists(svc.path(CONF))
        assert not os.path.exists(svc.path(CONF) + ".bak")
        assert len(ws.conns) == 1

        # A later login starts client and heartbeat again.
        t = LoginThread(svc, login_body(api.port, ws.port))
        t.join(20)
        assert t.reply["data"] == [{"state": 1}]
        assert len(ws.wait_conns(2)) == 2
        st = hook("state")
        assert st["creat"] == 1 and st["heartbeat"] == 1 and st["register_status"] == 1
        assert_no_secrets(svc, (LOGIN_TOKEN,))
    finally:
        reports.close()
        ws.close()
        api.close()


# ---- Cloud commands over the WebSocket ----

def command(conn, code, data=b"", seq=1):
    """Sends one command; (error code, reply data) of its reply."""
    conn.send_binary(request_frame([(code, data)], seq=seq))
    got = replies(conn, seq, 20)
    assert got, "no reply to %#x" % code
    _, _, blocks = parse_reply(got[0][1])
    return blocks[0][1], blocks[0][2]


def own_frames(conn, code):
    """Data of the unit's own frames (not replies) with this code."""
    out = []
    for _, p in list(conn.frames):
        if len(p) >= 40 and not struct.unpack_from("<I", p, 22)[0] & 0x80000000:
            c, data = frame_data(p)
            if c == code:
                out.append(data)
    return out


def bound_link(request, cloud_env, pki, sim, token=TOKEN, file_record=None):
    """A unit registered at start-up ("state" 1, the platform shows it bound)
    with its WebSocket open."""
    set_sn(sim, SN)
    api = ApiServer(pki)
    api.answer(DEVICES, bound(True))
    api.answer(FILE_INFO, file_record or Reply(404, b"{}"))
    ws = WsServer()
    conf = settings(state=1, platform_host="https://localhost:%d" % api.port,
                    bind_host="ws://127.0.0.1:%d" % ws.port)
    conf["data"][0]["token"] = token
    return api, ws, conf


def write_cached(root, name, data):
    d = os.path.join(root, "userdata", "iot", "tmpfile")
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)
    return os.path.join(d, name)


def test_cloud_commands(request, cloud_env, pki, sim):
    api, ws, conf = bound_link(request, cloud_env, pki, sim, token="")
    cached = write_cached(cloud_env, "vi_file.json", b'{"project": 1}\n')
    md5 = hashlib.md5(b'{"project": 1}\n').hexdigest()
    svc, hook = start(request, cloud_env, conf)
    procs.wait_init_done(svc)
    reports = ReportSocket()
    try:
        [conn] = ws.wait_conns(1)
        assert conn.opened.wait(10)
        wait_state(hook, "communication", 1)

        # 0xF0300 with an empty token.
        assert command(conn, 0xF0300, seq=1) == (0, b"")
        assert own_frames(conn, 0xF0300) == [b'{"token":""}']

        # 0xF0302 and 0xF0303 with a cached file.
        assert command(conn, 0xF0302, seq=2) == (0, b"")
        assert [json.loads(d) for d in own_frames(conn, 0xF0302)] == [
            {"md5": md5, "fileName": "vi_file.json"}]
        err, data = command(conn, 0xF0303, seq=3)
        assert err == 0 and list(json.loads(data).items()) == [("md5", md5),
                                                               ("fileName", "vi_file.json")]
        # Deleted: 0xF0303 gives an empty "md5", 0xF0302 -18 and sends nothing.
        os.unlink(cached)
        err, data = command(conn, 0xF0303, seq=4)
        assert err == 0 and json.loads(data) == {"md5": "", "fileName": "vi_file.json"}
        assert command(conn, 0xF0302, seq=5) == (-18, b"")
        assert len(own_frames(conn, 0xF0302)) == 1
        # No MD5 known any more: 0xF0303 answers without data.
        assert command(conn, 0xF0303, seq=6) == (0, b"")
        # Without the variable: 0xF0302 answers 0 and sends nothing; with an
        # MD5 known 0xF0303 answers with both texts empty.
        write_cached(cloud_env, "vi_file.json", b'{"project": 1}\n')
        assert command(conn, 0xF0302, seq=7) == (0, b"")
        sysconfig_set(cloud_env, "vi_file_name", None)
        err, data = command(conn, 0xF0303, seq=8)
        assert err == 0 and json.loads(data) == {"md5": "", "fileName": ""}
        assert command(conn, 0xF0302, seq=9) == (0, b"")
        assert len(own_frames(conn, 0xF0302)) == 2

        # 0xF0305 with a text, and without data.
        assert command(conn, 0xF0305, b"dir/obj-1", seq=10) == (0, b"")
        assert own_frames(conn, 0xF0305) == [b'{"key":"dir/obj-1"}']
        assert command(conn, 0xF0305, seq=11) == (-3, b"")
        assert len(own_frames(conn, 0xF0305)) == 1

        # 0xF0301: the link closes, both files go, state 0 is reported.
        with open(svc.path(CONF) + ".bak", "w") as f:
            f.write("{}")
        conn.send_binary(request_frame([(0xF0301, b"")], seq=12))
        assert conn.closed.wait(10)
        r = reports.wait_report(LOGIN_STATE, 10)
        assert json.loads(r["data"])["data"][0]["state"] == 0
        assert not os.path.exists(svc.path(CONF))
        assert not os.path.exists(svc.path(CONF) + ".bak")
        procs.wait_until(lambda: b"ws heartbeat exit ###" in logs_text(svc), 15, "heartbeat end")
        assert login_state(svc)["data"][0]["username"] == ""
    finally:
        reports.close()
        ws.close()
        api.close()


# ---- Project-file transfer ----

SIGNATURE = "sig-Q7zz-secret"


def policy(host, **drop):
    p = {"accessid": "AK1", "host": host, "policy": "cG9saWN5", "signature": SIGNATURE,
         "expire": "1999", "dir": "dev/", "key": "dev/obj-9"}
    for k in drop:
        p.pop(k)
    return json.dumps(p).encode()


def test_project_file_and_vi_cache_uploads(request, cloud_env, pki, sim):
    api, ws, conf = bound_link(request, cloud_env, pki, sim)
    store = StorageServer(pki)
    name = "my 'proj' 1.tprj"
    content = bytes(range(256)) * 40
    write_cached(cloud_env, name, content)
    sysconfig_set(cloud_env, "vi_file_name", name)
    vi_cache = os.path.join(cloud_env, "userdata", "iot", "conf", "device", "vi_cache_new_file.json")
    os.makedirs(os.path.dirname(vi_cache), exist_ok=True)
    with open(vi_cache, "w") as f:
        json.dump([{"id": "a", "seqId": 1}], f)
    with open(vi_cache, "rb") as f:
        vi_bytes = f.read()
    svc, hook = start(request, cloud_env, conf)
    procs.wait_init_done(svc)
    reports = ReportSocket()
    try:
        [conn] = ws.wait_conns(1)
        assert conn.opened.wait(10)
        wait_state(hook, "communication", 1)
        host = store.url("/bucket")

        # 204 after a stall: the parts in order, the reply only after the post.
        store.answer(Reply(204, delay=1.5))
        t = time.monotonic()
        assert command(conn, 0xF0304, policy(host), seq=1) == (0, b"")
        assert time.monotonic() - t >= 1.4
        [form] = store.forms
        assert form["path"] == "/bucket"
        assert [(n, f) for n, f, _ in form["parts"]] == [
            ("key", None), ("OSSAccessKeyId", None), ("policy", None), ("signature", None),
            ("file", name)]
        assert [d for _, _, d in form["parts"]] == [b"dev/obj-9", b"AK1", b"cG9saWN5",
                                                     SIGNATURE.encode(), content]
        ours = [k.lower() for k, _ in form["headers"]]
        assert "expect" not in ours and "action" not in ours and "sourceapp" not in ours
        procs.wait_until(lambda: own_frames(conn, 0xF0305), 30, "the upload confirmation")
        assert own_frames(conn, 0xF0305) == [b'{"key":"dev/obj-9"}']

        # 200 and 500 count as failed, a policy without "dir" posts nothing:
        # no confirmation, the command still answers 0.
        for reply, posts in [(Reply(200), 1), (Reply(500), 1), (None, 0)]:
            n = len(store.forms)
            if reply is not None:
                store.answer(reply)
            data = policy(host) if reply is not None else policy(host, dir=1)
            assert command(conn, 0xF0304, data, seq=2 + n) == (0, b"")
            assert len(store.forms) == n + posts
        assert len(own_frames(conn, 0xF0305)) == 1

        # The vi cache upload: policy from the API, then the post; 200 is success.
        api.answer(POLICY, Reply(200, json.loads(policy(host))))
        store.answer(Reply(200))
        conn.frames.clear()
        n = len(store.forms)
        assert svc.http.api("GET", "centralctrl/cloud_vi_cache_info")["code"] == 0
        r = reports.wait_report(0xF0503, 15)
        assert json.loads(r["data"]) == {"fileKey": "dev/obj-9"}
        [q] = api.taken(POLICY)
        assert q["decoded"] == POLICY + SN and q["path"].startswith("/apis?qelto=")
        names = [(k.lower(), v) for k, v in q["headers"]]
        assert names[[k for k, _ in names].index("authorization")] == ("authorization", TOKEN)
        assert [k for k, _ in names if k in ("authorization", "action", "sourceapp")] == [
            "authorization", "action", "sourceapp"]
        form = store.forms[n]
        assert [(nm, f) for nm, f, _ in form["parts"]] == [
            ("key", None), ("OSSAccessKeyId", None), ("policy", None), ("signature", None),
            ("success_action_status", None), ("file", "vi_cache_new_file.json")]
        assert form["parts"][4][2] == b"200" and form["parts"][5][2] == vi_bytes
        procs.wait_until(lambda: any(b'"fileKey":"dev/obj-9"' in p for _, p in conn.frames), 30,
                         "the report on the cloud link")
        # 204 is no success for the vi cache: no report.
        store.answer(Reply(204))
        assert svc.http.api("GET", "centralctrl/cloud_vi_cache_info")["code"] == 0
        store.wait_forms(n + 2)
        with pytest.raises(AssertionError):
            reports.wait_report(0xF0503, 2)
        assert_no_secrets(svc, (SIGNATURE,))
    finally:
        reports.close()
        store.close()
        ws.close()
        api.close()


def announce(md5, name, url):
    return json.dumps({"md5sum": md5, "filename": name, "url": url}).encode()


def tmpfiles(root):
    return sorted(os.listdir(os.path.join(root, "userdata", "iot", "tmpfile")))


def test_update_announcements_and_downloads(request, cloud_env, pki, sim):
    api, ws, conf = bound_link(request, cloud_env, pki, sim)
    dl = DownloadServer(pki)
    old = b"old project\n" * 100
    new = b"new project\n" * 300
    path_old = write_cached(cloud_env, "vi_file.json", old)
    md5_old = hashlib.md5(old).hexdigest()
    svc, hook = start(request, cloud_env, conf)
    procs.wait_init_done(svc)
    seq = [0]

    def cmd(data):
        seq[0] += 1
        return command(conn, 0xF0308, data, seq=seq[0])

    def jobs():
        t = logs_text(svc)
        return sum(t.count(m) for m in (b"download vi file done", b"download vi file failed",
                                        b"download name refused", b"stopped: a newer announcement came"))

    done = [0]

    def settle(count=1):
        """Waits for the next count download jobs to end."""
        done[0] += count
        procs.wait_until(lambda: jobs() >= done[0], 20, "download jobs")
    try:
        [conn] = ws.wait_conns(1)
        assert conn.opened.wait(10)
        # The same MD5: nothing queued. Missing keys: -1.
        assert cmd(announce(md5_old, "x.tprj", dl.url("/x"))) == (0, b"")
        assert cmd(json.dumps({"md5sum": md5_old, "filename": "x"}).encode()) == (-1, b"")
        assert cmd(b"not json") == (-5, b"")
        time.sleep(0.5)
        assert dl.transfers == []

        # Capital letters differ: the same name is downloaded over the file.
        dl.put("/same", new)
        assert cmd(announce(md5_old.upper(), "vi_file.json", dl.url("/same"))) == (0, b"")
        settle()
        with open(path_old, "rb") as f:
            assert f.read() == new
        assert sysconfig_get(cloud_env, "vi_file_name") == "vi_file.json"
        assert tmpfiles(cloud_env) == ["vi_file.json"]

        # Failed downloads under a new name leave file, variable and folder.
        for mode in ("half", "404", "500"):
            dl.put("/bad", new + b"x", mode)
            n = len(dl.transfers)
            assert cmd(announce("0" * 32, "p3.tprj", dl.url("/bad"))) == (0, b"")
            settle(1)
            with open(path_old, "rb") as f:
                assert f.read() == new, mode
            assert sysconfig_get(cloud_env, "vi_file_name") == "vi_file.json", mode
            assert tmpfiles(cloud_env) == ["vi_file.json"], mode

        # A name with a path separator is refused: nothing written anywhere.
        n = len(dl.transfers)
        dl.put("/evil", b"evil")
        assert cmd(announce("0" * 32, "../evil.tprj", dl.url("/evil"))) == (0, b"")
        settle()
        assert len(dl.transfers) == n
        assert not os.path.exists(os.path.join(cloud_env, "userdata", "iot", "evil.tprj"))

        # A new name: the previous file goes once the new one is in place.
        third = b"third\\n" * 50
        dl.put("/p2", third)
        assert cmd(announce("1" * 32, "p2.tprj", dl.url("/p2"))) == (0, b"")
        settle(1)
        assert tmpfiles(cloud_env) == ["p2.tprj"]
        assert sysconfig_get(cloud_env, "vi_file_name") == "p2.tprj"

        # A stored ".." names /userdata/iot: replacing it removes nothing.
        sysconfig_set(cloud_env, "vi_file_name", "..")
        dl.put("/p4", b"fourth")
        n = len(dl.transfers)
        # (the cached file counts as missing: -18, the download still runs)
        assert cmd(announce("2" * 32, "p4.tprj", dl.url("/p4")))[0] in (0, -18)
        settle(1)
        assert sysconfig_get(cloud_env, "vi_file_name") == "p4.tprj"
        assert tmpfiles(cloud_env) == ["p2.tprj", "p4.tprj"]
        assert os.path.isdir(os.path.join(cloud_env, "userdata", "iot", "conf"))

        # Two announcements at once: the second stops the download of the
        # first, which installs nothing, and is downloaded after it.
        dl.slow = 1.5
        dl.put("/s1", b"a" * 4000, "slow")
        dl.put("/s2", b"b" * 4000, "slow")
        n = len(dl.transfers)
        assert cmd(announce("3" * 32, "s1.tprj", dl.url("/s1"))) == (0, b"")
        procs.wait_until(lambda: len(dl.transfers) > n, 20, "the first download")
        assert cmd(announce("4" * 32, "s2.tprj", dl.url("/s2"))) == (0, b"")
        settle(2)
        assert b"download of s1.tprj stopped: a newer announcement came" in logs_text(svc)
        assert [t["path"] for t in dl.wait_transfers(n + 2)[n:]] == ["/s1", "/s2"]
        assert sysconfig_get(cloud_env, "vi_file_name") == "s2.tprj"

        # A backslash in the name: summed and replaced like any other.
        odd = "back\\\\slash 'q'.tprj"
        data = b"with backslash\\n"
        dl.put("/odd", data)
        n = len(dl.transfers)
        assert cmd(announce("5" * 32, odd, dl.url("/odd"))) == (0, b"")
        settle(1)
        assert sysconfig_get(cloud_env, "vi_file_name") == odd
        # (p2.tprj stayed when ".." was the stored name)
        assert tmpfiles(cloud_env) == sorted([odd, "p2.tprj"])
        assert command(conn, 0xF0302, seq=99) == (0, b"")
        [sent] = own_frames(conn, 0xF0302)
        assert json.loads(sent) == {"md5": hashlib.md5(data).hexdigest(), "fileName": odd}
        # The cached file deleted: -18, and the download still comes.
        os.unlink(os.path.join(cloud_env, "userdata", "iot", "tmpfile", odd))
        dl.put("/back", b"back")
        n = len(dl.transfers)
        assert cmd(announce("6" * 32, odd, dl.url("/back"))) == (-18, b"")
        settle(1)
        assert tmpfiles(cloud_env) == sorted([odd, "p2.tprj"])
    finally:
        dl.close()
        ws.close()
        api.close()


def test_download_bounds_and_left_temporaries(request, cloud_env, pki, sim, monkeypatch):
    monkeypatch.setenv("CTRLHUB_TEST_CLOUD_DOWNLOAD_MAX", "100000")
    api, ws, conf = bound_link(request, cloud_env, pki, sim)
    dl = DownloadServer(pki)
    write_cached(cloud_env, "vi_file.json", b"old project\n")
    sysconfig_set(cloud_env, "vi_file_name", "vi_file.json")
    # Left by downloads cut by a power loss: gone at start-up. A name that
    # is not one of them stays.
    write_cached(cloud_env, ".download.Ab12Cd", b"x" * 5000)
    write_cached(cloud_env, ".download.zz9XY0", b"")
    write_cached(cloud_env, ".download.keep", b"k")
    svc, hook = start(request, cloud_env, conf)
    procs.wait_init_done(svc)
    seq = [0]

    def cmd(name, path):
        seq[0] += 1
        return command(conn, 0xF0308, announce("0" * 32, name, dl.url(path)), seq=seq[0])

    def ended():
        t = logs_text(svc)
        return t.count(b"download vi file done") + t.count(b"download vi file failed")

    try:
        assert tmpfiles(cloud_env) == [".download.keep", "vi_file.json"]
        [conn] = ws.wait_conns(1)
        assert conn.opened.wait(10)

        # Longer than the bound, declared or counted as it comes: stopped,
        # the partial file gone, the cached file and its name kept.
        # (what, mode, size, stored)
        cases = [
            ("declared over the bound", "whole", 100001, False),
            ("received over the bound", "chunked", 250000, False),
            ("declared at the bound", "whole", 100000, True),
            ("received at the bound", "chunked", 100000, True),
        ]
        stored = "vi_file.json"
        for i, (what, mode, size, ok) in enumerate(cases):
            data = bytes([65 + i]) * size
            dl.put("/f%d" % i, data, mode)
            n = ended()
            assert cmd("f%d.tprj" % i, "/f%d" % i) == (0, b""), what
            procs.wait_until(lambda: ended() > n, 20, "the download: " + what)
            if ok:
                stored = "f%d.tprj" % i
                with open(os.path.join(cloud_env, "userdata", "iot", "tmpfile", stored), "rb") as f:
                    assert f.read() == data, what
            assert sysconfig_get(cloud_env, "vi_file_name") == stored, what
            assert tmpfiles(cloud_env) == [".download.keep", stored], what
        assert logs_text(svc).count(b"download vi file longer than 100000 bytes, stopped") == 2

        # Of the announcements that come during a download only the newest
        # waits for it.
        dl.slow = 6.0   # long enough for three announcements meanwhile
        for name in ("s1", "s2", "s3", "s4"):
            dl.put("/" + name, name.encode() * 1000, "slow")
        n = len(dl.transfers)
        assert cmd("s1.tprj", "/s1") == (0, b"")
        procs.wait_until(lambda: len(dl.transfers) > n, 10, "the first download")
        for name in ("s2", "s3", "s4"):
            assert cmd(name + ".tprj", "/" + name) == (0, b"")
        procs.wait_until(lambda: sysconfig_get(cloud_env, "vi_file_name") == "s4.tprj", 30,
                         "the newest download")
        assert [t["path"] for t in dl.wait_transfers(n + 2)[n:]] == ["/s1", "/s4"]
        text = logs_text(svc)
        assert b"pending download of s2.tprj replaced by a newer announcement" in text
        assert b"pending download of s3.tprj replaced by a newer announcement" in text
        assert tmpfiles(cloud_env) == [".download.keep", "s4.tprj"]
    finally:
        dl.close()
        ws.close()
        api.close()


# ---- Start-up ----

# (stored "state", user name, platform answer) -> WebSocket started, login
# task queued, project file synchronised, settings file kept, bind queries
# in all (start-up's and the login task's).
STARTUP_ROWS = [
    ("registered, bound", 1, "alice", "bound", True, False, True, True, 1),
    ("registered, not bound", 1, "alice", "unbound", False, False, False, False, 1),
    # the task goes straight to confirming the binding: one more query
    ("not registered, bound", 0, "alice", "bound", True, True, False, True, 2),
    # the task asks once, then its login is refused
    ("not registered, not bound", 0, "alice", "unbound", False, True, False, True, 2),
    ("no user name", 0, "", "bound", False, False, False, True, 1),
    ("registered, no answer", 1, "alice", "none", True, False, True, True, 5),
]


@pytest.mark.parametrize("row", STARTUP_ROWS, ids=[r[0] for r in STARTUP_ROWS])
def test_startup(request, cloud_env, pki, sim, row):
    _, state, user, answer, want_ws, want_task, want_sync, want_file, queries = row
    set_sn(sim, SN)
    api = ApiServer(pki)
    ws = WsServer()
    replies_for = {"bound": bound(True), "unbound": bound(False), "none": Reply(500, b"{}")}
    api.answer(DEVICES, replies_for[answer])
    # A login task that gets as far as the login is refused at once.
    api.answer(LOGIN, Reply(406, b"{}"))
    # The platform's project-file record: a newer file when the answer is
    # "bound", one without "url" otherwise (no update check then).
    dl = DownloadServer(pki)
    dl.put("/cloud", b"cloud project")
    record = {"md5": "f" * 32, "name": "cloud.tprj", "url": dl.url("/cloud")}
    if answer != "bound":
        del record["url"]
    api.answer(FILE_INFO, Reply(200, record))
    conf = settings(state=state, platform_host="https://localhost:%d" % api.port,
                    bind_host="ws://127.0.0.1:%d" % ws.port)
    conf["data"][0]["username"] = user
    svc, hook = start(request, cloud_env, conf)
    procs.wait_init_done(svc)
    try:
        if want_sync and answer == "bound":
            procs.wait_until(lambda: sysconfig_get(cloud_env, "vi_file_name") == "cloud.tprj", 15,
                             "the synchronised project file")
        if want_task:
            procs.wait_until(lambda: b"could login process exit ###" in logs_text(svc), 20,
                             "the login task")
            # The client starts beside the task, not before its end.
            if want_ws:
                procs.wait_until(lambda: len(ws.attempts) > 0, 20, "the cloud client")
        else:
            # What must come has come; then time for a task or a client
            # that must not start.
            if want_ws:
                procs.wait_until(lambda: len(ws.attempts) > 0, 20, "the cloud client")
            procs.wait_until(lambda: len(api.taken(DEVICES)) >= queries, 20, "the bind queries")
            time.sleep(1.5)
        assert (len(ws.attempts) > 0) == want_ws
        assert (b"could login process exit ###" in logs_text(svc)) == want_task
        assert len(api.taken(FILE_INFO)) == (1 if want_sync else 0)
        assert os.path.exists(svc.path(CONF)) == want_file
        assert len(api.taken(DEVICES)) == queries
        assert len(api.taken(LOGIN)) == (1 if want_task and answer == "unbound" else 0)
        assert len(dl.transfers) == (1 if want_sync and answer == "bound" else 0)
        if state == 0 and answer == "bound":
            doc = conf_file(svc)
            if user:
                assert (doc["state"], doc["report_token_status"]) == (1, 0)
            else:
                assert (doc["state"], doc["report_token_status"]) == (0, 1)
    finally:
        dl.close()
        ws.close()
        api.close()


def test_login_outcomes_and_refused_requests(request, cloud_env, pki, sim):
    set_sn(sim, SN)
    api, ws, state = platform(pki)
    svc, hook = start(request, cloud_env, None)
    procs.wait_init_done(svc)
    reports = ReportSocket()
    try:
        # Nothing stored, no platform reachable: -3.
        assert login_state(svc)["data"][0]["state"] == -3

        # A refused account: -4, and the report says 0.
        api.answer(LOGIN, Reply(406, {"message": "bad password"}))
        assert post_login(svc, login_body(api.port, ws.port))["data"] == [{"state": -4}]
        assert login_reports(reports) == [0]
        with open(svc.path(CONF), "rb") as f:
            stored = f.read()
        before = login_state(svc)["data"][0]
        assert before["username"] == "alice" and before["platform_host"].endswith(str(api.port))

        # Refused requests change nothing and answer -1 with the current state.
        body = login_body(api.port, ws.port, username="mallory")
        no_token = dict(body)
        del no_token["token"]
        bad = [b"not json", json.dumps(no_token), json.dumps(dict(body, password=7)),
               json.dumps(dict(body, labels={"en": "x"})),
               json.dumps(dict(body, platform_host="http://localhost:%d" % api.port)),
               json.dumps(dict(body, platform_host="ftp://localhost:%d" % api.port))]
        api.clear()
        for b in bad:
            assert post_login(svc, b) == {"code": -1, "massage": "", "data": [{"state": -4}]}, b
        assert api.taken(LOGIN) == []
        with open(svc.path(CONF), "rb") as f:
            assert f.read() == stored
        after = login_state(svc)["data"][0]
        assert {k: v for k, v in after.items() if k != "state"} == \
            {k: v for k, v in before.items() if k != "state"}

        # Bound elsewhere already: -1, no WebSocket.
        api.answer(LOGIN, Reply(200, {"token": {"token": LOGIN_TOKEN}}))
        state.bound = True
        assert post_login(svc, login_body(api.port, ws.port))["data"] == [{"state": -1}]
        assert ws.attempts == [] and api.taken(LOGIN) == []

        # The token is delivered but the platform never binds: five
        # not-bound confirmations unbind.
        state.bound = False
        state.token = "another"
        with open(svc.path(CONF) + ".bak", "w") as f:
            f.write("{}")
        t = LoginThread(svc, login_body(api.port, ws.port))
        procs.wait_until(lambda: not os.path.exists(svc.path(CONF)), 25, "unbinding")
        assert not os.path.exists(svc.path(CONF) + ".bak")
        t.join(20)
        assert login_reports(reports, until_state=None)[-1] == 0
        assert len(state.registers) == 1
        after_tok = [r for r in api.taken(DEVICES) if r["time"] > state.register_times[0]]
        assert len(after_tok) == 5
        assert b"device bind fail get_count:4" in logs_text(svc)
        assert_no_secrets(svc)
    finally:
        reports.close()
        ws.close()
        api.close()


@pytest.mark.startup_window
def test_login_during_startup_runs_one_task(request, cloud_env, pki, sim):
    set_sn(sim, SN)
    api, ws, state = platform(pki)
    # Start-up's bind queries are slow; nothing is registered, no user name.
    state.delay = 1.5
    conf = settings(state=0, platform_host="https://localhost:%d" % api.port,
                    bind_host="ws://127.0.0.1:%d" % ws.port)
    conf["data"][0]["username"] = ""
    svc, hook = start(request, cloud_env, conf)
    t = LoginThread(svc, login_body(api.port, ws.port))
    t.join(30)
    procs.wait_init_done(svc)
    try:
        assert t.reply["data"] == [{"state": 1}]
        procs.wait_until(lambda: b"could login process exit ###" in logs_text(svc), 20,
                         "the login task")
        time.sleep(1.5)   # a second task would log in again by now
        assert logs_text(svc).count(b"could login process exit ###") == 1
        assert len(api.taken(LOGIN)) == 1
        assert len(ws.conns) == 1 and len(ws.attempts) == 1
        assert conf_file(svc)["state"] == 1
    finally:
        ws.close()
        api.close()


def test_second_login_restarts_the_running_task(request, cloud_env, pki, sim):
    set_sn(sim, SN)
    api, ws, state = platform(pki, hold_ws=True)
    svc, hook = start(request, cloud_env, None)
    procs.wait_init_done(svc)
    try:
        # The first task waits for its WebSocket: the reply gives up at -3.
        assert post_login(svc, login_body(api.port, ws.port))["data"] == [{"state": -3}]
        # (a connection not open by a heartbeat cycle is tried again)
        assert len(ws.wait_attempts(1)) >= 1
        t_second = time.monotonic()
        t = LoginThread(svc, login_body(api.port, ws.port, node="node-2"))
        # The running task closes, waits 2 s and starts over with the new
        # settings (saved by the request): bind query, login with "node-2".
        procs.wait_until(lambda: len(api.taken(LOGIN)) == 2, 15, "the second login")
        second = [r for r in api.taken() if r["time"] > t_second]
        assert [r["decoded"] for r in second[:2]] == [DEVICES + SN, LOGIN]
        assert second[0]["time"] - t_second > 1.8
        assert json.loads(api.taken(LOGIN)[1]["body"])["domain"] == "node-2"
        assert conf_file(svc)["node"] == "node-2"
        ws.gate.set()
        t.join(20)
        assert t.reply["data"] == [{"state": 1}]
        procs.wait_until(lambda: b"could login process exit ###" in logs_text(svc), 10, "task end")
        assert logs_text(svc).count(b"could login process exit ###") == 1
        assert len(api.taken(LOGIN)) == 2
    finally:
        ws.close()
        api.close()


def stored_account(svc):
    """(username, password, token, state) of the settings file and its .bak."""
    out = []
    for path in (svc.path(CONF), svc.path(CONF) + ".bak"):
        with open(path) as f:
            d = json.load(f)["data"][0]
        out.append((d["username"], d["password"], d["token"], d["state"]))
    return out


# The platform's bind answer as it may come over a slow or broken link;
# each one says "not bound" in its bytes, but none was received whole.
NOT_BOUND = {"binded": False, "sn": SN}
DAMAGED = [
    ("cut", Reply(200, NOT_BOUND, missing=100)),
    ("stalled past the time-out", Reply(200, NOT_BOUND, missing=100, stall=60)),
    ("over 64 KB", Reply(200, dict(NOT_BOUND, pad="x" * 70000))),
]


@pytest.mark.parametrize("reply", [r for _, r in DAMAGED], ids=[w for w, _ in DAMAGED])
def test_damaged_bind_answer_keeps_the_binding(request, cloud_env, pki, sim, monkeypatch, reply):
    monkeypatch.setenv("CTRLHUB_TEST_CLOUD_API_TIMEOUT_S", "2")
    set_sn(sim, SN)
    api = ApiServer(pki)
    api.answer(DEVICES, reply)
    api.answer(FILE_INFO, Reply(404, b"{}"))
    ws = WsServer()
    conf = settings(state=1, platform_host="https://localhost:%d" % api.port,
                    bind_host="ws://127.0.0.1:%d" % ws.port)
    write_settings(cloud_env, conf)
    bak = os.path.join(cloud_env, CONF.lstrip("/")) + ".bak"
    with open(bak, "w") as f:
        json.dump(conf, f)
    os.chmod(bak, 0o600)
    kept = [("alice", PASSWORD, TOKEN, 1)] * 2
    svc, hook = start(request, cloud_env, None)
    procs.wait_init_done(svc)
    try:
        # Start-up: five queries without an answer; the settings stay and
        # the link starts as when the platform is unreachable.
        assert len(api.taken(DEVICES)) == 5
        assert stored_account(svc) == kept
        [conn] = ws.wait_conns(1)
        assert conn.opened.wait(10)

        # Reconnection: the bind check is retried, nothing is removed, and
        # the link comes back once a whole answer says "bound".
        api.clear()
        conn.drop()
        procs.wait_until(lambda: len(api.taken(DEVICES)) >= 2, 30, "two bind checks")
        assert stored_account(svc) == kept
        assert len(ws.conns) == 1
        api.answer(DEVICES, bound(True))
        conns = ws.wait_conns(2, 30)
        assert len(conns) == 2 and conns[1].opened.wait(10)
        assert stored_account(svc) == kept
        st = hook("state")
        assert (st["cloud_status"], st["register_status"]) == (1, 1)
        assert b"device not bind" not in logs_text(svc)
    finally:
        ws.close()
        api.close()
