"""Cloud link end to end, against a fake platform on loopback (lib/fake_cloud):
the settings file, the HTTPS API requests, the cloud WebSocket (ws and wss)
with its heartbeat and reconnection, binary requests served over it, reports
sent to the cloud, and mirroring of cloud requests to the peer.

The service's test hook (<board root>/tmp/ctrlhub_cloud_hook,
CTRLHUB_TEST_HOOKS=1) runs the two HTTPS requests of the login one at a time
and starts the WebSocket client with the stored "bind_host"; the login
itself is in test_cloud_login.py.
"""
import glob
import json
import os
import socket
import stat
import struct
import sys
import threading
import time

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "..", "tools", "sdk_sim"))
import sdk_frame  # noqa: E402

from lib import procs  # noqa: E402
from lib.cloud_util import (APP_SECRET, CONF, MODEL, PASSWORD, SN, TEST_TAG, ReportHook,  # noqa: E402,F401
                            assert_no_secrets, bound, cloud_env, logs_text, order_body,
                            parse_reply, pki, replies, replies_to, request_frame, set_sn, settings, start,
                            sysconfig_set, wait_state)
from lib.fake_cloud import ApiServer, Reply, SilentListener, StorageServer, WsServer  # noqa: E402

# ---- HTTPS API ----

def test_https_api_requests(request, cloud_env, pki, sim):
    sn = "12>34?5"
    set_sn(sim, sn)
    api = ApiServer(pki)
    base = "https://localhost:%d" % api.port
    # Registered, no WebSocket address: start-up's bind query is answered,
    # no login task runs and no client stays.
    api.answer("v1/drovask-service/devices/", bound(True, sn=sn, name="bob"))
    svc, hook = start(request, cloud_env, settings(state=1, platform_host=base))
    procs.wait_init_done(svc)
    api.clear()
    try:
        # The bind query: Base64 path in the address as it stands, the
        # headers in order, the outcome read from the reply.
        api.answer("v1/drovask-service/devices/", bound(True, sn=sn, name="bob"))
        r = hook("bind")
        assert r == {"status": 200, "bind": 1, "name": "bob"}
        [q] = api.taken("v1/drovask-service/devices/")
        assert q["method"] == "GET"
        assert q["query"] == "qelto=djEvZHJvdmFzay1zZXJ2aWNlL2RldmljZXMvMTI+MzQ/NQ=="
        assert q["path"] == "/?" + q["query"]
        names = [(k.lower(), v) for k, v in q["headers"]]
        ours = [h for h in names if h[0] in ("action", "sourceapp", "content-type", "accept",
                                              "connection")]
        assert ours == [("action", "1"), ("sourceapp", "VOZ-AZE"),
                        ("content-type", "application/json"),
                        ("accept", "application/json, text/plain, */*"),
                        ("connection", "keep-alive")]
        assert q["body"] == b""

        cases = [
            (bound(False), {"status": 200, "bind": 0, "name": "bob"}),
            (Reply(200, {"binded": 1, "sn": sn}), {"status": 200, "bind": 1, "name": ""}),
            (Reply(200, {"binded": 0, "sn": sn}), {"status": 200, "bind": 0, "name": ""}),
            # A 200 that does not state the bind state is no answer.
            (Reply(200, {"binded": True}), {"status": 0, "bind": 0, "name": ""}),
            (Reply(200, b"not json"), {"status": 0, "bind": 0, "name": ""}),
            (Reply(500, {"binded": True, "sn": sn}), {"status": 500, "bind": 1, "name": ""}),
            (Reply(200, {"binded": True, "sn": sn, "username": "carol"}, chunked=True),
             {"status": 200, "bind": 1, "name": "carol"}),
        ]
        for reply, want in cases:
            api.answer("v1/drovask-service/devices/", reply)
            assert hook("bind") == want, reply.body

        # The login: body keys in order, the token from the reply's object.
        login = "v1/drovask-service/loginidentity/authenticate/username"
        api.clear()
        api.answer(login, Reply(200, {"token": {"token": "T-first"}}))
        assert hook("register") == {"status": 200, "token": "T-first"}
        [q] = api.taken(login)
        assert q["method"] == "POST"
        assert json.loads(q["body"]) == {"username": "alice", "password": PASSWORD,
                                         "domain": "eu-node"}
        assert list(json.loads(q["body"])) == ["username", "password", "domain"]
        assert ("action", "2") in [(k.lower(), v) for k, v in q["headers"]]
        for reply, want in [
                (Reply(200, {"token": "T-plain"}), {"status": 200, "token": ""}),
                (Reply(406, {"message": "bad password"}), {"status": 406, "token": ""}),
                (Reply(200, {"token": {"token": "T-" + "x" * 300}}, chunked=True),
                 {"status": 200, "token": "T-" + "x" * 300})]:
            api.answer(login, reply)
            assert hook("register") == want

        # Redirects are followed a few times, not for ever: then no answer.
        api.clear()
        api.answer("v1/drovask-service/devices/",
                   lambda rec: Reply(302, b"", headers=[("Location", rec["path"])]))
        assert hook("bind") == {"status": 0, "bind": 0, "name": ""}
        assert len(api.taken("v1/drovask-service/devices/")) == 6

        # Two bind queries at once each read their own answer.
        api.answer("v1/drovask-service/devices/", Reply(200, {"binded": True, "sn": sn,
                                                              "username": "slow"}, delay=0.5),
                   Reply(200, {"binded": False, "sn": sn}))
        out = {}
        socks = [hook.other(), hook.other()]

        def query(i):
            out[i] = hook("bind", sock=socks[i])
        t0 = threading.Thread(target=query, args=(0,))
        t0.start()
        time.sleep(0.1)
        t1 = threading.Thread(target=query, args=(1,))
        t1.start()
        t0.join()
        t1.join()
        assert out[0] == {"status": 200, "bind": 1, "name": "slow"}
        assert out[1] == {"status": 200, "bind": 0, "name": ""}

        # No answer: a closed port at once, a silent listener after the
        # 10 s limits; refused schemes and certificates reach nobody.
        closed = socket.socket()
        closed.bind(("127.0.0.1", 0))
        closed_port = closed.getsockname()[1]
        closed.close()
        assert hook("set platform_host https://127.0.0.1:%d" % closed_port)["ret"] == 0
        t = time.monotonic()
        assert hook("bind")["status"] == 0
        assert time.monotonic() - t < 3
        silent = SilentListener()
        hook("set platform_host https://127.0.0.1:%d" % silent.port)
        t = time.monotonic()
        assert hook("bind")["status"] == 0
        assert 8 < time.monotonic() - t < 15
        silent.close()

        wrong = ApiServer(pki, pki.wrong_name)
        untrusted = ApiServer(pki, pki.untrusted)
        for srv, host in [(api, "http://localhost:%d" % api.port),
                          (api, "ftp://localhost:%d" % api.port),
                          (wrong, "https://localhost:%d" % wrong.port),
                          (untrusted, "https://localhost:%d" % untrusted.port)]:
            srv.clear()
            srv.answer("", bound(True))
            hook("set platform_host " + host)
            assert hook("bind")["status"] == 0, host
            assert hook("register")["status"] == 0, host
            assert srv.taken() == [], host
        wrong.close()
        untrusted.close()
        assert b'scheme "http" refused' in logs_text(svc)
        assert b'scheme "ftp" refused' in logs_text(svc)

        # The settings file stays private.
        mode = stat.S_IMODE(os.stat(svc.path(CONF)).st_mode)
        assert mode == 0o600
        assert_no_secrets(svc)
    finally:
        api.close()


# ---- WebSocket ----

def registered(request, cloud_env, pki, sim, ws, scheme="ws"):
    """A unit registered at start-up ("state" 1) with its WebSocket on ws
    (a TLS one for "wss"), the platform showing it bound: (api, service,
    hook) after start-up."""
    set_sn(sim, SN)
    api = ApiServer(pki)
    api.answer("v1/drovask-service/devices/", bound(True))
    host = "localhost" if scheme == "wss" else "127.0.0.1"
    svc, hook = start(request, cloud_env, settings(
        state=1, platform_host="https://localhost:%d" % api.port,
        bind_host="%s://%s:%d" % (scheme, host, ws.port)))
    procs.wait_init_done(svc)
    return api, svc, hook


def test_websocket_link(request, cloud_env, pki, sim):
    ws = WsServer()
    api, svc, hook = registered(request, cloud_env, pki, sim, ws)
    try:
        assert hook("ws")["ret"] == 0
        assert hook("ws")["ret"] == 0   # a second start starts nothing
        [conn] = ws.wait_conns(1)
        assert conn.opened.wait(10)
        assert conn.path == ("/generic?appId=ctrlhub-unit&secret=%s&identifier=%s"
                             "&channel=1&modelId=%d" % (APP_SECRET, SN, MODEL))
        wait_state(hook, "communication", 1)
        st = hook("state")
        assert st["ws_type"] == 0 and st["creat"] == 1 and st["heartbeat"] == 1
        time.sleep(0.5)
        assert len(ws.conns) == 1

        # A ping from the platform gets exactly one pong, "pong".
        conn.ping(b"p1")
        procs.wait_until(lambda: len(conn.pongs) >= 1, 30, "pong")
        time.sleep(0.5)
        assert [p for _, p in conn.pongs] == [b"pong"]
        # Each of a flood of pings is answered; the log takes a line of them
        # at most once a minute.
        for _ in range(2000):
            conn.ping(b"p2")
        procs.wait_until(lambda: len(conn.pongs) >= 2001, 30, "2000 more pongs")
        assert logs_text(svc).count(b"client recv ping: from ") <= 2

        # Requests served; replies carry the request's envelope back.
        req = request_frame([(TEST_TAG, order_body())], seq=5)
        conn.send_binary(req)
        [(op, raw)] = replies(conn, 5)
        f, seq, blocks = parse_reply(raw)
        assert f.problems == []
        assert seq == 0x80000005
        assert struct.unpack_from("<II", raw, 6) == (0x04000000, 0x01000000)
        assert blocks[0][0] == TEST_TAG and blocks[0][1] == 0
        assert json.loads(blocks[0][2])["code"] == 0
        # Two blocks, one reply with both; a text message holding a frame
        # is served like a binary one.
        conn.send_binary(request_frame([(TEST_TAG, order_body(1)), (0x7FFFFFFF, b"")], seq=6))
        [(op, raw)] = replies(conn, 6)
        f, _, blocks = parse_reply(raw)
        assert f.problems == []
        assert [(c, e) for c, e, _ in blocks] == [(TEST_TAG, 0), (0x7FFFFFFF, -4007)]
        # (The library takes only valid UTF-8 as text: checksums left 0, which
        # cloud frames are not checked for.)
        text = bytearray(request_frame([(0x50101, b"")], seq=7))
        text[18:22] = b"\0\0\0\0"
        conn.send_text(bytes(text))
        assert replies(conn, 7)
        # A malformed frame goes unanswered and the link still serves.
        bad = bytearray(request_frame([(TEST_TAG, order_body())], seq=8))
        struct.pack_into("<H", bad, 38, 5000)
        conn.send_binary(bytes(bad))
        conn.send_binary(request_frame([(TEST_TAG, order_body())], seq=9))
        assert replies(conn, 9)
        assert replies(conn, 8, timeout=0.5) == []
        # The handler saw the request come from the cloud.
        assert b"test order source:cloud" in logs_text(svc)

        # A frame over 65535 bytes is not sent.
        assert hook("send %d %d" % (0x50101, 65535 - 40 + 1))["ret"] == -1
        assert hook("send %d %d" % (0x50101, 100))["ret"] == 0
        [(_, own)] = conn.wait_frames(1, 10, lambda f: len(f[1]) == 140)
        assert sdk_frame.Frame(own).problems == [] and sdk_frame.Frame(own).code == 0x50101

        # Reports to the cloud while the link is up.
        conn.frames.clear()
        rh = ReportHook(svc.root)
        rh.report(0x50102, b'{"name":"n"}')
        rh.report(0x50231, b'{"x":1}')
        rh.report(0x63302, b'{"relay":1}')
        got = conn.wait_frames(3, 10)
        heads = [(struct.unpack_from("<I", p, 6)[0], struct.unpack_from("<I", p, 32)[0])
                 for _, p in got]
        assert heads[:3] == [(0x01000000, 0x50102), (0x04000000, 0x00102101),
                             (0x04000000, 0x00102101)]
        time.sleep(0.5)
        codes = [struct.unpack_from("<I", p, 32 + 8 + struct.unpack_from("<H", p, 38)[0])[0]
                 for _, p in conn.frames[1:]]
        assert codes == [0x50102, 0x63302]

        # Mirroring by the acting master with its peer connected.
        hook("mirrors")
        assert hook("mode 1 0 0 1")["ret"] == 0
        com = json.dumps([{"comId": 25601, "dataString": "QQ=="}]).encode()
        com2 = json.dumps([{"comId": 25601, "dataString": "Qg=="}]).encode()
        for blocks in [[(0x63102, com)], [(0x50101, b"")], [(0x50106, b"{}")],
                       [(0x50102, b'{"name":"x"}')],
                       # Each block of a frame is mirrored as it would be alone.
                       [(0x50101, b""), (0x63102, com2), (0x50102, b'{"name":"y"}')]]:
            conn.send_binary(request_frame(blocks, seq=20))
        m = []  # each read takes the mirrors recorded so far
        procs.wait_until(lambda: m.extend(hook("mirrors")["mirrors"]) or len(m) >= 2, 20,
                         "the mirrored requests")
        time.sleep(1.0)  # and no other
        m += hook("mirrors")["mirrors"]
        assert [(x["uri"], bytes.fromhex(x["data"])) for x in m] == [
            ("/quelm/v1/interface/com-send", com), ("/quelm/v1/interface/com-send", com2)]
        hook("mode 0 0 0 0")

        # A lost connection is followed by a bind query and a new one about 1 s later.
        api.clear()
        t_drop = time.monotonic()
        conn.drop()
        conns = ws.wait_conns(2)
        assert len(conns) == 2
        assert conns[1].opened.wait(10)
        # The bind check comes first, the new connection 1 s after it.
        [q] = api.taken("v1/drovask-service/devices/")
        assert q["time"] - t_drop < 3
        assert 0.8 < ws.attempts[1][0] - q["time"] < 3
        assert assert_no_secrets(svc) is None
    finally:
        ws.close()
        api.close()


@pytest.mark.parametrize("scheme", ["ws", "wss"])
def test_websocket_heartbeat_gives_up_a_silent_platform(request, cloud_env, pki, sim, scheme):
    ws = WsServer(pki.server_context(pki.localhost) if scheme == "wss" else None)
    ws.answer_pings = False
    api, svc, hook = registered(request, cloud_env, pki, sim, ws, scheme)
    try:
        # Start-up started the client; the heartbeat counts from then.
        hook("ws")
        [conn] = ws.wait_conns(1)
        t0 = ws.attempts[0][0]
        assert conn.opened.wait(10)
        assert hook("state")["ws_type"] == (1 if scheme == "wss" else 0)
        assert conn.closed.wait(45)
        t_closed = time.monotonic() - t0
        # The 2 s probe, then one ping per cycle: six unanswered cycles.
        pings = [t - t0 for t, _ in conn.pings]
        assert len(pings) == 7, pings
        gaps = [b - a for a, b in zip(pings[1:], pings[2:])]
        assert all(3.5 < g < 6.5 for g in gaps[1:]), pings
        assert 20 < t_closed < 35
        assert b"http_client_wss.stop()" in logs_text(svc)
        conns = ws.wait_conns(2, 15)
        assert len(conns) == 2
        assert conns[1].opened.wait(10)
    finally:
        ws.close()
        api.close()


def test_a_cloud_that_does_not_read_is_given_up(request, cloud_env, pki, sim):
    # A platform that sends requests but reads nothing after the handshake.
    deaf = WsServer(reads=False)
    api, svc, hook = registered(request, cloud_env, pki, sim, deaf)
    try:
        [conn] = deaf.wait_conns(1)
        assert conn.opened.wait(10)
        wait_state(hook, "communication", 1)
        # Requests whose replies (60 KB each) it never takes, in batches the
        # workers keep up with, until the unit gives the link up.
        # (Once the link is closing, the requests still coming are dropped.)
        big = json.dumps([{"isAsync": 0, "pad": 60000}]).encode()
        given_up = b"cloud link: the platform does not take what is sent"
        sent = 0
        while sent < 800 and given_up not in logs_text(svc):
            for i in range(40):
                conn.send_binary(request_frame([(TEST_TAG, big)], seq=1000 + sent + i))
            sent += 40
            procs.wait_until(lambda: given_up in logs_text(svc) or
                             logs_text(svc).count(b"test order source:cloud") >= sent,
                             30, "%d requests served" % sent)
        assert given_up in logs_text(svc)
        # Closed (its close frame waits behind the backlog: the library's
        # close time-out ends it) and connected again, as after a lost link.
        assert len(deaf.wait_attempts(2, 30)) == 2
        assert len(api.taken("v1/drovask-service/devices/")) >= 2
    finally:
        deaf.close()
        api.close()


# ---- Requests the workers have not served yet ----

UPLOAD = 0xF0304
MD5_OF_CACHED = 0xF0302
TIMELINE_CREATE = 0xF0401
NODE_LIST = 0x50101
REQUESTS_MAX = 1024
REQUEST_BYTES_MAX = 8 << 20
REFUSED = -1001


class OpenLink:
    """A registered unit with its link open (lib/fake_cloud), a cached
    project file for 0xF0304 to upload; the servers close at the end."""

    def __init__(self, request, cloud_env, pki, sim):
        d = os.path.join(cloud_env, "userdata", "iot", "tmpfile")
        os.makedirs(d, exist_ok=True)
        with open(os.path.join(d, "held.tprj"), "wb") as f:
            f.write(b"project\n" * 100)
        sysconfig_set(cloud_env, "vi_file_name", "held.tprj")
        self.pki = pki
        self.ws = WsServer()
        self.servers = [self.ws]
        self.api, self.svc, self.hook = registered(request, cloud_env, pki, sim, self.ws)
        self.servers.append(self.api)
        [self.conn] = self.ws.wait_conns(1)
        assert self.conn.opened.wait(10)
        wait_state(self.hook, "communication", 1)

    def hold_workers(self, seconds, seq=10):
        """Five uploads (0xF0304) that hold the five workers for about
        seconds: the storage takes each post, then trickles its answer (200,
        so each upload fails and answers 0). (storage, sequence ids, bytes
        sent) once all five post."""
        store = StorageServer(self.pki)
        self.servers.append(store)
        store.answer(Reply(200, b"x" * int(seconds * 4), trickle=seconds))
        policy = json.dumps({"accessid": "AK1", "host": store.url("/bucket"), "policy": "cG9saWN5",
                             "signature": "sig", "expire": "1999", "dir": "dev/",
                             "key": "dev/obj"}).encode()
        seqs = list(range(seq, seq + 5))
        frames = [request_frame([(UPLOAD, policy)], seq=s) for s in seqs]
        self.conn.send_burst(frames)
        assert len(store.wait_forms(5, 30)) == 5
        return store, seqs, sum(len(f) for f in frames)

    def one_link(self):
        """The first connection is still the only one and open."""
        return len(self.ws.attempts) == 1 and not self.conn.closed.is_set()

    def close(self):
        for srv in reversed(self.servers):
            srv.close()


@pytest.fixture
def link(request, cloud_env, pki, sim):
    lk = OpenLink(request, cloud_env, pki, sim)
    yield lk
    lk.close()


def answers(conn, seqs, timeout):
    """{seq: [blocks of each reply]} of the replies to seqs, once each has
    one (then a moment more, so that a second reply would be seen)."""
    replies_to(conn, seqs, timeout)
    time.sleep(0.5)
    out = {}
    for f in replies_to(conn, seqs, 0):
        pr, seq, blocks = parse_reply(f[1])
        assert pr.problems == []
        out.setdefault(seq & 0x7FFFFFFF, []).append(blocks)
    return out


def json_code(blocks):
    [(_, err, data)] = blocks
    assert err == 0
    return json.loads(data)["code"]


def test_a_burst_in_one_write_is_served_whole(link):
    # A platform that reads everything sends 200 creates in one write.
    seqs = range(100, 300)
    link.conn.send_burst([request_frame([(TIMELINE_CREATE, json.dumps([{
        "cost": 10, "timelineName": "burst %d" % s, "timePoint": []}]).encode())], seq=s)
        for s in seqs])
    got = answers(link.conn, seqs, 120)
    assert sorted(got) == list(seqs)
    assert all(len(r) == 1 for r in got.values())
    assert all(json_code(r[0]) == 0 for r in got.values())
    names = sorted(t["timelineName"] for t in link.svc.http.api("GET", "centralctrl/timeline")["data"])
    assert names == sorted("burst %d" % s for s in seqs)
    assert link.one_link()
    assert b"cloud link:" not in logs_text(link.svc)


def test_requests_behind_held_workers_keep_the_link(link):
    # The workers held past the heartbeat's window (six cycles, about 30 s),
    # then 130 GETs behind them.
    _, uploads, _ = link.hold_workers(45)
    gets = range(1000, 1130)
    link.conn.send_burst([request_frame([(NODE_LIST, b"")], seq=s) for s in gets])
    got = answers(link.conn, list(gets) + uploads, 120)
    assert sorted(got) == uploads + list(gets)
    assert all(len(r) == 1 for r in got.values())
    assert all(json_code(got[s][0]) == 0 for s in gets)
    assert [got[s][0] for s in uploads] == [[(UPLOAD, 0, b"")]] * 5
    # One link all along: pongs kept the heartbeat's credit.
    assert link.one_link()
    assert link.hook("state")["communication"] == 1
    text = logs_text(link.svc)
    assert b"cloud link:" not in text and b"http_client_wss.stop()" not in text


@pytest.mark.parametrize("limit", ["requests", "bytes"])
def test_requests_past_the_bound_are_refused_and_the_link_stays(link, limit):
    store, _, n_bytes = link.hold_workers(25)
    if limit == "requests":
        bodies = [order_body()] * (REQUESTS_MAX + 76)
    else:
        bodies = [json.dumps([{"isAsync": 0, "x": "y" * 60000}]).encode()] * 160
    seqs = list(range(2000, 2000 + len(bodies)))
    frames = [request_frame([(TEST_TAG, b)], seq=s) for s, b in zip(seqs, bodies)]
    if limit == "requests":
        # A cloud command past the bound: -1001 as its block's error.
        frames[-1] = request_frame([(MD5_OF_CACHED, b"")], seq=seqs[-1])
    # Which ones fit beside the five uploads, and the figure that met the bound.
    n_req, fit = 5, 0
    for f in frames:
        if n_req + 1 > REQUESTS_MAX:
            figure = "%d requests with this one, at most %d" % (n_req + 1, REQUESTS_MAX)
            break
        if n_bytes + len(f) > REQUEST_BYTES_MAX:
            figure = "%d bytes with this one, at most %d" % (n_bytes + len(f), REQUEST_BYTES_MAX)
            break
        n_req, n_bytes, fit = n_req + 1, n_bytes + len(f), fit + 1
    link.conn.send_burst(frames)
    # Those past the bound are answered at once, while the uploads still
    # hold every worker, with the order queue's refusal.
    refused = answers(link.conn, seqs[fit:], 30)
    assert all(f["done"] is None for f in store.forms)
    assert sorted(refused) == seqs[fit:]
    for seq, r in refused.items():
        assert len(r) == 1
        if r[0][0][0] == MD5_OF_CACHED:
            assert limit == "requests" and seq == seqs[-1] and r[0] == [(MD5_OF_CACHED, REFUSED, b"")]
        else:
            assert r[0][0][0] == TEST_TAG and json_code(r[0]) == REFUSED
    assert ("cloud link: requests wait beyond the bound (%s), answered -1001" % figure).encode() \
        in logs_text(link.svc)
    # The others are served once the uploads end, on the same link.
    got = answers(link.conn, seqs, 120)
    assert all(len(r) == 1 for r in got.values())
    assert [json_code(got[s][0]) for s in seqs[:fit]] == [0] * fit
    assert logs_text(link.svc).count(b"test order source:cloud") == fit
    assert link.one_link()
    # Nothing waits any more: a further request is served.
    link.conn.send_binary(request_frame([(TEST_TAG, order_body())], seq=9000))
    assert json_code(answers(link.conn, [9000], 30)[9000][0]) == 0


def test_a_message_past_the_bound_and_longer_than_a_frame_gets_no_answer(link):
    # One message over the byte bound by itself: a frame and what follows it.
    big = request_frame([(TEST_TAG, order_body())], seq=5000)
    big += b"\0" * (REQUEST_BYTES_MAX + 1024 - len(big))
    link.conn.send_binary(big)
    line = ("cloud link: requests wait beyond the bound (%d bytes with this one, at most %d), "
            "dropped unanswered (longer than a frame)" % (len(big), REQUEST_BYTES_MAX)).encode()
    procs.wait_until(lambda: line in logs_text(link.svc), 30, "the refusal's line")
    # The link stays and serves the next one; the long one has no answer.
    link.conn.send_binary(request_frame([(TEST_TAG, order_body())], seq=5001))
    assert json_code(answers(link.conn, [5001], 30)[5001][0]) == 0
    assert answers(link.conn, [5000], 0) == {}
    assert link.one_link()


def test_a_link_given_up_drops_what_waits_and_the_next_starts_at_0(link):
    # The first link at its bound: five uploads running, the rest waiting.
    store, _, _ = link.hold_workers(30)
    waiting = range(3000, 3000 + REQUESTS_MAX - 5)
    link.conn.send_burst([request_frame([(TEST_TAG, order_body())], seq=s) for s in waiting])
    procs.wait_until(lambda: logs_text(link.svc).count(b"on_message: end") >= REQUESTS_MAX, 30,
                     "the requests taken")
    link.conn.drop()
    procs.wait_until(lambda: b"cloud link: %d requests not yet started dropped with the link"
                     % len(waiting) in logs_text(link.svc), 30, "the waiting requests dropped")
    [_, conn2] = link.ws.wait_conns(2, 30)
    assert conn2.opened.wait(10)
    # The next link counts from 0: its request waits for a worker, and none
    # of the dropped ones runs.
    conn2.send_binary(request_frame([(TEST_TAG, order_body())], seq=4000))
    assert json_code(answers(conn2, [4000], 90)[4000][0]) == 0
    assert all(f["done"] is not None for f in store.forms)
    time.sleep(1)
    assert logs_text(link.svc).count(b"test order source:cloud") == 1
    assert answers(link.conn, waiting, 0) == {}


def test_a_text_message_that_is_no_utf8_closes_the_link_with_what_waits(link):
    # The library checks a text message for UTF-8 before the unit sees it.
    # Fifty requests wait behind the five held workers.
    link.hold_workers(20)
    waiting = range(6000, 6050)
    link.conn.send_burst([request_frame([(TEST_TAG, order_body())], seq=s) for s in waiting])
    procs.wait_until(lambda: logs_text(link.svc).count(b"on_message: end") >= 5 + len(waiting), 30,
                     "the requests taken")
    # Sequence id 0xC0: its first byte is never UTF-8.
    text = request_frame([(TEST_TAG, order_body())], seq=0xC0)
    with pytest.raises(UnicodeDecodeError):
        text.decode("utf-8")
    link.conn.send_text(text)
    assert link.conn.closed.wait(30)
    assert link.conn.close_code == 1007
    procs.wait_until(lambda: b"cloud link: %d requests not yet started dropped with the link"
                     % len(waiting) in logs_text(link.svc), 30, "the waiting requests dropped")
    [_, conn2] = link.ws.wait_conns(2, 30)
    assert conn2.opened.wait(10)
    assert logs_text(link.svc).count(b"on_message: end") == 5 + len(waiting)
    assert answers(link.conn, list(waiting) + [0xC0], 0) == {}


def test_wss_link(request, cloud_env, pki, sim):
    set_sn(sim, SN)
    api = ApiServer(pki)
    api.answer("v1/drovask-service/devices/", bound(True))
    sni = []
    good = WsServer(pki.server_context(pki.localhost, sni))
    bad = WsServer(pki.server_context(pki.untrusted))
    svc, hook = start(request, cloud_env, settings(
        state=1, platform_host="https://localhost:%d" % api.port,
        bind_host="WSS://localhost:%d" % good.port))
    procs.wait_init_done(svc)
    try:
        # Capital letters: the plain endpoint, which takes no such address.
        hook("ws")
        procs.wait_until(lambda: b"could not create connection because: " in logs_text(svc), 10,
                         "the failed connection")
        assert b"ws connection type:[WSS://localhost" in logs_text(svc)
        procs.wait_until(lambda: hook("state")["creat"] == 0, 10, "client thread end")
        assert good.attempts == []

        # An untrusted certificate never opens and is retried about 1 s later.
        hook("set bind_host wss://localhost:%d" % bad.port)
        hook("ws")
        attempts = bad.wait_attempts(3, 20)
        assert len(attempts) >= 3
        gaps = [b[0] - a[0] for a, b in zip(attempts, attempts[1:])]
        assert all(0.8 < g < 4 for g in gaps), gaps
        assert bad.conns == []
    finally:
        good.close()
        bad.close()
        api.close()


def test_wss_carries_the_host_as_sni(request, cloud_env, pki, sim):
    set_sn(sim, SN)
    api = ApiServer(pki)
    api.answer("v1/drovask-service/devices/", bound(True))
    sni = []
    good = WsServer(pki.server_context(pki.localhost, sni))
    svc, hook = start(request, cloud_env, settings(
        state=1, platform_host="https://localhost:%d" % api.port,
        bind_host="wss://localhost:%d" % good.port))
    procs.wait_init_done(svc)
    try:
        hook("ws")
        [conn] = good.wait_conns(1)
        assert conn.opened.wait(10)
        assert sni == ["localhost"]
        wait_state(hook, "communication", 1)
        assert hook("state")["ws_type"] == 1
        conn.send_binary(request_frame([(TEST_TAG, order_body())], seq=3))
        assert replies(conn, 3)
        # A ping from the platform gets exactly one pong, "pong".
        conn.ping(b"p1")
        procs.wait_until(lambda: len(conn.pongs) >= 1, 30, "pong")
        time.sleep(0.5)
        assert [p for _, p in conn.pongs] == [b"pong"]
        # The heartbeat pings over TLS too; unanswered, a cycle takes one of
        # the credit, and a pong from the platform gives all six back.
        good.answer_pings = False

        def credit_spent():
            # still so half a second later: no pong of an earlier ping on its way
            return hook("state")["ping_pong"] < 6 and (time.sleep(0.5) or hook("state")["ping_pong"] < 6)
        procs.wait_until(credit_spent, 20, "an unanswered heartbeat ping")
        assert all(p == b"PING" for _, p in conn.pings)
        conn.send(0xA, b"late")
        wait_state(hook, "ping_pong", 6)
        procs.wait_until(lambda: b"client recv pong from [localhost]: late" in logs_text(svc), 10,
                         "the pong's line")
        assert_no_secrets(svc)
    finally:
        good.close()
        api.close()


# ---- The peer's request channels ----

def test_peer_requests_over_udp(request, cloud_env, pki, sim):
    set_sn(sim, SN)
    svc, hook = start(request, cloud_env, settings(state=0))
    procs.wait_init_done(svc)
    assert hook("peer 127.0.0.2 127.0.0.3")["ret"] == 0
    for port in (18106, 18105):
        peer = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        # Beside the unit's own socket on every address of the port.
        peer.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        peer.bind(("127.0.0.3", port))
        peer.settimeout(10)
        try:
            req = request_frame([(TEST_TAG, order_body())], seq=0x31)
            peer.sendto(req, ("127.0.0.1", port))
            raw, addr = peer.recvfrom(65535)
            f, seq, blocks = parse_reply(raw)
            assert f.problems == [] and seq == 0x80000031
            if port == 18105:
                # The heartbeat channel runs the heartbeat route only.
                assert blocks == [(TEST_TAG, -4007, b"")]
                continue
            assert blocks[0][:2] == (TEST_TAG, 0)
            # Queued asynchronously, the order keeps its source.
            peer.sendto(request_frame([(TEST_TAG, json.dumps([{"isAsync": 1}]).encode())], seq=0x32),
                        ("127.0.0.1", port))
            raw, _ = peer.recvfrom(65535)
            assert parse_reply(raw)[1] == 0x80000032
        finally:
            peer.close()
    procs.wait_until(lambda: logs_text(svc).count(b"test order source:peer") >= 2, 10,
                     "queued peer orders")
