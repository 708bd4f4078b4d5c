#!/usr/bin/python3
"""Resident memory of the service under hostile loads, beside its own idle
resident memory in the same run (the floor), with the real bounds:

  ws      one 64 MiB WebSocket message on each port (RFC 6455 framing; the
          older drafts are refused before any payload)
  bodies  30 clients, each from an address of its own (one address holds
          at most a quarter of the bound), sending an unfinished 16 MiB body
  queue   200 asynchronous com-send requests of about 1 MiB each
  burst   a test cloud sends 200 "timeline_create" requests in one write,
          then, while five requests hold the five workers, 160 requests of
          60 KB in one write (past the 8 MiB of waiting requests)
  deaf    a test cloud that never reads sends requests with 60 KB replies
          until the unit gives the link up, then connects again

    /usr/bin/python3 bench/bounds_memory_bench.py [--load ws,bodies,queue,burst,deaf]
        (CTRLHUB_BUILD: build folder, default build/release)

The first three share one service; each cloud load has a service of its own,
registered at start-up with its test cloud (tests/e2e/lib/fake_cloud: the
platform's API and WebSocket on loopback, beside the service) and the test
hooks on (the test-only route that sleeps and pads its reply). For each load:
the peak resident memory while it runs (sampled every 10 ms), its rise above
the idle figure, and what the clients were answered. Loopback only; MiB =
2^20 bytes.
"""
import argparse
import base64
import json
import os
import shutil
import socket
import struct
import sys
import tempfile
import threading
import time

from bench_service import HTTP_PORT, WS_PORT, http_answers, loadavg, rss_kib, running_service

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from lib.cloud_util import TEST_TAG, bound, parse_reply, replies_to, request_frame, settings, write_settings  # noqa: E402
from lib.fake_cloud import ApiServer, Pki, WsServer  # noqa: E402

MIB = 1 << 20
COM_ID = 100 * 256 + 1  # the unit's own first serial port


class Peak:
    """Highest resident memory of pid while the with-block runs."""

    def __init__(self, pid):
        self.pid, self.peak, self._stop = pid, 0, threading.Event()

    def __enter__(self):
        self.peak = rss_kib(self.pid)
        self._t = threading.Thread(target=self._run, daemon=True)
        self._t.start()
        return self

    def _run(self):
        while not self._stop.wait(0.01):
            self.peak = max(self.peak, rss_kib(self.pid))

    def __exit__(self, *exc):
        self._stop.set()
        self._t.join()


def send_until_closed(s, total, chunk=256 * 1024):
    """Bytes written before the peer stopped taking them (closed, reset or
    silent for 5 s)."""
    s.settimeout(5)
    block = b"\0" * chunk
    sent = 0
    try:
        while sent < total:
            n = s.send(block[:min(chunk, total - sent)])
            if n <= 0:
                break
            sent += n
    except OSError:
        pass
    return sent


def load_ws():
    out = []
    for port in (HTTP_PORT, WS_PORT):
        s = socket.create_connection(("127.0.0.1", port), timeout=10)
        s.sendall(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                  b"Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n")
        head = b""
        while b"\r\n\r\n" not in head:
            b = s.recv(4096)
            if not b:
                break
            head += b
        size = 64 * MIB
        # Masked text frame with a 64-bit length; the payload follows.
        s.sendall(struct.pack("!BBQ", 0x81, 0x80 | 127, size) + b"\x01\x02\x03\x04")
        sent = send_until_closed(s, size)
        s.close()
        out.append("port %d: %s, %.1f MiB taken" % (port, head.split(b"\r\n", 1)[0].decode(), sent / MIB))
    return "; ".join(out)


def load_bodies():
    clients, statuses, lock = 30, [], threading.Lock()
    socks = []

    def one(i):
        s = socket.create_connection(("127.0.0.1", HTTP_PORT), timeout=10,
                                     source_address=("127.0.1.%d" % (i + 1), 0))
        socks.append(s)
        s.sendall(b"POST /quelm/v1/no-such-route HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                  b"Content-Type: application/json\r\nContent-Length: %d\r\n\r\n" % (16 * MIB))
        sent = send_until_closed(s, 16 * MIB - 1)
        s.settimeout(0.5)
        try:
            reply = s.recv(200).split(b"\r\n", 1)[0].decode() or "closed"
        except OSError:
            reply = "no answer yet"
        with lock:
            statuses.append((reply, sent))

    threads = [threading.Thread(target=one, args=(i,)) for i in range(clients)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    served = http_answers(timeout=3)
    for s in socks:
        s.close()
    kinds = {}
    for reply, sent in statuses:
        kinds.setdefault(reply, []).append(sent)
    return "; ".join("%d x %s (%.1f MiB sent each on average)" % (len(v), k, sum(v) / len(v) / MIB)
                     for k, v in sorted(kinds.items())) + "; another client served: %s" % served


def load_queue():
    data = base64.b64encode(os.urandom(768 * 1024)).decode()
    body = json.dumps([{"isAsync": 1, "comId": COM_ID, "seqId": "m", "dataString": data}]).encode()
    codes = {}
    for _ in range(200):
        s = socket.create_connection(("127.0.0.1", HTTP_PORT), timeout=30)
        s.sendall(b"PUT /quelm/v1/interface/com-send HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                  b"Content-Type: application/json\r\nConnection: close\r\nContent-Length: %d\r\n\r\n"
                  % len(body) + body)
        reply = b""
        while True:
            b = s.recv(65536)
            if not b:
                break
            reply += b
        s.close()
        try:
            code = json.loads(reply.partition(b"\r\n\r\n")[2]).get("code")
        except ValueError:
            code = "unreadable"
        codes[code] = codes.get(code, 0) + 1
    return "%d requests of %.2f MiB: codes %s" % (200, len(body) / MIB, codes)


class Cloud:
    """A test cloud for one service: CA, API (bind state: bound) and a
    WebSocket endpoint that reads or not; `prepare` registers the unit with
    it on the board root before start."""

    def __init__(self, work, reads):
        self.pki = Pki(os.path.join(work, "pki"))
        self.api = ApiServer(self.pki)
        self.api.answer("v1/drovask-service/devices/", bound(True))
        self.ws = WsServer(reads=reads)

    def prepare(self, root):
        etc = os.path.join(root, "usr", "process", "etc")
        os.makedirs(etc, exist_ok=True)
        with open(self.pki.ca) as src, open(os.path.join(etc, "cloud_ca.pem"), "w") as dst:
            dst.write(src.read())
        write_settings(root, settings(state=1, platform_host="https://localhost:%d" % self.api.port,
                                      bind_host="ws://127.0.0.1:%d" % self.ws.port))

    def link(self):
        [conn] = self.ws.wait_conns(1, 60)
        if not conn.opened.wait(30):
            raise RuntimeError("the unit's cloud link did not open")
        return conn

    def close(self):
        self.ws.close()
        self.api.close()


def reply_codes(conn, seqs, timeout):
    """{seq: the reply's "code"} once each of seqs has a reply (or timeout)."""
    out = {}
    for f in replies_to(conn, seqs, timeout):
        _, seq, blocks = parse_reply(f[1])
        out[seq & 0x7FFFFFFF] = json.loads(blocks[0][2])["code"] if blocks and blocks[0][2] else None
    return out


def summary(codes, total):
    kinds = {}
    for c in codes.values():
        kinds[c] = kinds.get(c, 0) + 1
    return "%d of %d answered, codes %s" % (len(codes), total, kinds)


def load_burst(cloud):
    conn = cloud.link()
    time.sleep(3)  # the first heartbeat's probe
    creates = range(100, 300)
    conn.send_burst([request_frame([(0xF0401, json.dumps([{
        "cost": 10, "timelineName": "burst %d" % s, "timePoint": []}]).encode())], seq=s) for s in creates])
    first = summary(reply_codes(conn, creates, 300), len(creates))
    hold = json.dumps([{"isAsync": 0, "sleepMs": 5000}]).encode()
    big = json.dumps([{"isAsync": 0, "x": "y" * 60000}]).encode()
    flood = range(1000, 1160)
    conn.send_burst([request_frame([(TEST_TAG, hold)], seq=10 + i) for i in range(5)] +
                    [request_frame([(TEST_TAG, big)], seq=s) for s in flood])
    second = summary(reply_codes(conn, flood, 300), len(flood))
    return "200 creates in one write: %s; 160 x 60 KB behind held workers: %s; %d connection(s)" % (
        first, second, len(cloud.ws.attempts))


def load_deaf(cloud):
    conn = cloud.link()
    time.sleep(3)
    big = json.dumps([{"isAsync": 0, "pad": 60000}]).encode()
    sent = 0
    # Batches the workers keep up with, until the unit gives the link up
    # and connects again.
    while len(cloud.ws.attempts) < 2 and sent < 2000:
        try:
            conn.send_burst([request_frame([(TEST_TAG, big)], seq=sent + i) for i in range(40)])
        except OSError:
            break
        sent += 40
        time.sleep(0.2)
    cloud.ws.wait_attempts(2, 60)
    return "%d requests with 60 KB replies sent; %d connection(s)" % (sent, len(cloud.ws.attempts))


LOADS = {"ws": load_ws, "bodies": load_bodies, "queue": load_queue}
CLOUD_LOADS = {"burst": (load_burst, True), "deaf": (load_deaf, False)}


def measure(name, pid, fn, *args):
    idle = rss_kib(pid)
    with Peak(pid) as peak:
        what = fn(*args)
    time.sleep(1)
    print("%-6s idle %.1f MiB, peak %.1f MiB (+%.1f), after %.1f MiB: %s"
          % (name, idle / 1024, peak.peak / 1024, (peak.peak - idle) / 1024, rss_kib(pid) / 1024, what))
    sys.stdout.flush()


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--load", default="ws,bodies,queue,burst,deaf")
    a = ap.parse_args()
    names = a.load.split(",")
    if any(n not in LOADS and n not in CLOUD_LOADS for n in names):
        raise SystemExit("loads: " + ",".join(list(LOADS) + list(CLOUD_LOADS)))
    plain = [n for n in names if n in LOADS]
    if plain:
        with running_service("chmem") as run:
            time.sleep(2)  # start-up's own allocations settle
            print("build %s, load average %s" % (run.build, loadavg()))
            for name in plain:
                measure(name, run.svc.pid, LOADS[name])
    for name in [n for n in names if n in CLOUD_LOADS]:
        fn, reads = CLOUD_LOADS[name]
        work = tempfile.mkdtemp(prefix="chcl", dir="/tmp")
        cloud = Cloud(work, reads)
        try:
            with running_service("chmem", {"CTRLHUB_TEST_HOOKS": "1"}, cloud.prepare) as run:
                cloud.link()
                time.sleep(2)
                print("build %s, load average %s (a service of its own)" % (run.build, loadavg()))
                measure(name, run.svc.pid, fn, cloud)
        finally:
            cloud.close()
            shutil.rmtree(work, ignore_errors=True)
    print("load average at the end %s" % loadavg())


if __name__ == "__main__":
    main()
