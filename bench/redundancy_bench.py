#!/usr/bin/python3
"""Sync round trip of the redundancy link beside a raw UDP ping-pong.

A unit runs in a network namespace of its own (tests/e2e/lib/pair.py) as a
configured backup; a test peer in the master's place sends it threshold
messages on the sync channel (frame check, route, reply) and, in the same
run and over the same veth link, datagrams of the same size to a plain UDP
echo in the unit's namespace. Needs root (namespaces).

    CTRLHUB_BUILD=build/release /usr/bin/python3 bench/redundancy_bench.py [rounds]
"""
import json
import os
import shutil
import socket
import statistics
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
from lib import netns, pair, procs  # noqa: E402

ECHO = """
import socket
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("0.0.0.0", 18200))
while True:
    d, a = s.recvfrom(65535)
    s.sendto(d, a)
"""


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 2000
    build = os.environ.get("CTRLHUB_BUILD") or os.path.join(procs.REPO, "build", "release")
    why = netns.enter_fresh()
    if why:
        sys.exit("no network namespace: %s" % why)
    run = tempfile.mkdtemp(prefix="chb", dir="/tmp")
    a_ip, b_ip = pair.SUBNET + ".1", pair.SUBNET + ".2"
    b = pair.Unit("b", run, b_ip, build, os.path.join(build, "proto-py"))
    try:
        b.settings(1, 1, a_ip, b_ip)
        b.start()
        pair.take_address(a_ip)
        peer = pair.TestPeer(a_ip)
        echo = pair.NsProc("echo", [procs.PYTHON, "-c", ECHO], os.path.join(run, "echo.log"), b.ns_fd)
        body = json.dumps([{"deviceId": "bench", "cmd_id": 1, "cmd_type": 2, "conditional_type": 8,
                            "conditional_data": 1}]).encode()
        size = len(pair.frame(0xfff08, body))
        raw = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        raw.bind((a_ip, 0))
        raw.settimeout(5)
        payload = b"x" * size
        procs.wait_until(lambda: _echo_up(raw, b_ip, payload), 10, "the echo")
        sync, ping = [], []
        for i in range(rounds):
            t0 = time.perf_counter()
            assert peer.request(b_ip, 0xfff08, body, i + 1) is not None
            sync.append(time.perf_counter() - t0)
            t0 = time.perf_counter()
            raw.sendto(payload, (b_ip, 18200))
            raw.recvfrom(65535)
            ping.append(time.perf_counter() - t0)
        ms, mp = statistics.median(sync) * 1e6, statistics.median(ping) * 1e6
        print("frame %d bytes, %d rounds: sync round trip median %.0f us (p90 %.0f), "
              "raw UDP ping-pong median %.0f us (p90 %.0f), ratio %.1f"
              % (size, rounds, ms, statistics.quantiles(sync, n=10)[8] * 1e6, mp,
                 statistics.quantiles(ping, n=10)[8] * 1e6, ms / mp))
        echo.stop()
        peer.close()
    finally:
        b.stop()
        shutil.rmtree(run, ignore_errors=True)


def _echo_up(s, addr, payload):
    s.sendto(payload, (addr, 18200))
    try:
        s.settimeout(0.2)
        s.recvfrom(65535)
        return True
    except socket.timeout:
        return False
    finally:
        s.settimeout(5)


if __name__ == "__main__":
    main()
