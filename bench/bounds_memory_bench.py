#!/usr/bin/python3
"""Resident memory of the service under three hostile loads, beside its own
idle resident memory in the same run (the floor), with the real bounds:

  ws      one 64 MiB WebSocket message on each port (RFC 6455 framing; the
          older drafts are refused before any payload)
  bodies  30 clients each sending an unfinished 16 MiB body
  queue   200 asynchronous com-send requests of about 1 MiB each

    /usr/bin/python3 bench/bounds_memory_bench.py [--load ws,bodies,queue]
        (CTRLHUB_BUILD: build folder, default build/release)

For each load: the peak resident memory while it runs (sampled every 10 ms),
its rise above the idle figure, and what the clients were answered. Loopback
only; MiB = 2^20 bytes.
"""
import argparse
import base64
import json
import os
import socket
import struct
import threading
import time

from bench_service import HTTP_PORT, WS_PORT, http_answers, loadavg, rss_kib, running_service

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

    def one():
        s = socket.create_connection(("127.0.0.1", HTTP_PORT), timeout=10)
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

    threads = [threading.Thread(target=one) for _ in range(clients)]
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


LOADS = {"ws": load_ws, "bodies": load_bodies, "queue": load_queue}


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--load", default="ws,bodies,queue")
    a = ap.parse_args()
    names = a.load.split(",")
    if any(n not in LOADS for n in names):
        raise SystemExit("loads: " + ",".join(LOADS))
    with running_service("chmem") as run:
        pid = run.svc.pid
        time.sleep(2)  # start-up's own allocations settle
        print("build %s, load average %s" % (run.build, loadavg()))
        for name in names:
            idle = rss_kib(pid)
            with Peak(pid) as peak:
                what = LOADS[name]()
            time.sleep(1)
            print("%-6s idle %.1f MiB, peak %.1f MiB (+%.1f), after %.1f MiB: %s"
                  % (name, idle / 1024, peak.peak / 1024, (peak.peak - idle) / 1024,
                     rss_kib(pid) / 1024, what))
        print("load average at the end %s" % loadavg())


if __name__ == "__main__":
    main()
