#!/usr/bin/python3
"""Take-over latency of the redundancy beside its floor.

A configured master and a configured backup run on the pair harness
(tests/e2e/lib/pair.py); the master is frozen (SIGSTOP) and the time until
the backup's mode report with "realMode" 0 reaches a report client is
measured. Beside it, in the same run, the benchmark's own UDP client times
six back-to-back 100 ms receive waits on the same link (the six unanswered
heartbeats the backup waits for). Needs root (namespaces).

    CTRLHUB_BUILD=build/release /usr/bin/python3 bench/takeover_bench.py [runs]
"""
import json
import os
import shutil
import signal
import socket
import statistics
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
from lib import netns, pair, procs  # noqa: E402
from lib.ws_client import ReportSocket  # noqa: E402


def one_run(build, run_no):
    run = tempfile.mkdtemp(prefix="cht", dir="/tmp")
    a_ip, b_ip = pair.SUBNET + ".1", pair.SUBNET + ".2"
    a = pair.Unit("a%d" % run_no, run, a_ip, build, os.path.join(build, "proto-py"))
    b = pair.Unit("b%d" % run_no, run, b_ip, build, os.path.join(build, "proto-py"))
    try:
        a.settings(1, 0, a_ip, b_ip)
        b.settings(1, 1, a_ip, b_ip)
        a.start()
        b.start()
        procs.wait_until(lambda: a.hook("state")["n_connect_state"] == 1, 10, "A reaching B")
        reports = ReportSocket(host=b_ip)
        t0 = time.perf_counter()
        os.kill(a.svc.pid, signal.SIGSTOP)
        while True:
            r = reports.wait_report(0xff001, timeout=10)
            if json.loads(r["data"])["realMode"] == 0:
                break
        took = time.perf_counter() - t0
        os.kill(a.svc.pid, signal.SIGCONT)
        reports.close()
        # The floor: six 100 ms waits of a UDP client on the same link.
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.bind((pair.TEST_IP, 0))
        s.settimeout(0.1)
        t1 = time.perf_counter()
        for _ in range(6):
            s.sendto(b"x" * 40, (b_ip, 18199))
            try:
                s.recvfrom(100)
            except socket.timeout:
                pass
        floor = time.perf_counter() - t1
        s.close()
        return took, floor
    finally:
        a.stop()
        b.stop()
        shutil.rmtree(run, ignore_errors=True)


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    build = os.environ.get("CTRLHUB_BUILD") or os.path.join(procs.REPO, "build", "release")
    why = netns.enter_fresh()
    if why:
        sys.exit("no network namespace: %s" % why)
    took, floor = [], []
    for i in range(runs):
        t, f = one_run(build, i)
        took.append(t)
        floor.append(f)
    print("%d runs: take-over median %.0f ms (min %.0f, max %.0f); six 100 ms waits median %.0f ms; "
          "ratio %.2f" % (runs, statistics.median(took) * 1e3, min(took) * 1e3, max(took) * 1e3,
                          statistics.median(floor) * 1e3, statistics.median(took) / statistics.median(floor)))


if __name__ == "__main__":
    main()
