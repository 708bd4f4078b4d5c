#!/usr/bin/python3
"""Take-over latency of the redundancy beside its floor, without and under
a stranger's flood.

A configured master and a configured backup run on the pair harness
(tests/e2e/lib/pair.py); the master is frozen (SIGSTOP) and the time until
the backup's mode report with "realMode" 0 reaches a report client is
measured. Beside it, in the same run, the benchmark's own UDP client times
six back-to-back 100 ms receive waits on the same link (the six unanswered
heartbeats the backup waits for). Needs root (namespaces).

With --flood, a host on the bridge that is not the peer sends heartbeat-
shaped datagrams to the 18105 of the backup or (--target master) of the
master (tests/e2e/udp_flood.c, target udp_flood of the tree) for the given
seconds while the master answers, from --senders processes (default 1):
as fast as they can first; when the backup does not stay held (a mode
report, or acting as master at the end), paced rates below it (the total,
shared among the senders), halving and then bisecting, each on a fresh
pair. For the highest rate held, the take-over is timed under that flood.
Also printed: datagrams the kernel dropped at the flooded unit for a full
queue (UdpRcvbufErrors of its namespace) and those refused there before
any queue (UdpInErrors, the socket filter's).

    CTRLHUB_BUILD=build/release /usr/bin/python3 bench/takeover_bench.py [runs]
    CTRLHUB_BUILD=build/release /usr/bin/python3 bench/takeover_bench.py --flood [seconds]
        [--senders N] [--target master|backup]
"""
import argparse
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

A_IP, B_IP = pair.SUBNET + ".1", pair.SUBNET + ".2"
STRANGER = pair.SUBNET + ".9"
MODE_REPORT_LINE = "report_device_mode: report: "


def start_pair(build, run, run_no):
    a = pair.Unit("a%d" % run_no, run, A_IP, build, os.path.join(build, "proto-py"))
    b = pair.Unit("b%d" % run_no, run, B_IP, build, os.path.join(build, "proto-py"))
    a.settings(1, 0, A_IP, B_IP)
    b.settings(1, 1, A_IP, B_IP)
    a.start()
    b.start()
    procs.wait_until(lambda: a.hook("state")["n_connect_state"] == 1, 10, "A reaching B")
    return a, b


def take_over(a, b):
    """Seconds from freezing the master to the backup's "realMode" 0."""
    reports = ReportSocket(host=B_IP)
    t0 = time.perf_counter()
    os.kill(a.svc.pid, signal.SIGSTOP)
    while True:
        r = reports.wait_report(0xff001, timeout=10)
        if json.loads(r["data"])["realMode"] == 0:
            break
    took = time.perf_counter() - t0
    os.kill(a.svc.pid, signal.SIGCONT)
    reports.close()
    return took


def floor():
    """Six 100 ms waits of a UDP client on the same link."""
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind((pair.TEST_IP, 0))
    s.settimeout(0.1)
    t1 = time.perf_counter()
    for _ in range(6):
        s.sendto(b"x" * 40, (B_IP, 18199))
        try:
            s.recvfrom(100)
        except socket.timeout:
            pass
    took = time.perf_counter() - t1
    s.close()
    return took


def one_run(build, run_no):
    run = tempfile.mkdtemp(prefix="cht", dir="/tmp")
    a = b = None
    try:
        a, b = start_pair(build, run, run_no)
        return take_over(a, b), floor()
    finally:
        for u in (a, b):
            if u is not None:
                u.stop()
        shutil.rmtree(run, ignore_errors=True)


def floods(build, to, rate, seconds, senders):
    """The started senders to `to`, sharing `rate` (0: each as fast as it
    can)."""
    return [pair.udp_flood(build, STRANGER, to, rate / senders if rate else 0, seconds) for _ in range(senders)]


def flooded(build, rate, seconds, run_no, senders, target):
    """One pair under the flood: (held, datagrams a second sent, full-queue
    drops and filter refusals at the flooded unit, take-over seconds under
    the flood or None)."""
    run = tempfile.mkdtemp(prefix="chf", dir="/tmp")
    a = b = None
    try:
        a, b = start_pair(build, run, run_no)
        victim = a if target == "master" else b
        mark, before = len(b.log_text()), victim.udp_counters()
        sent_rate = 0.0
        for p in floods(build, victim.addr, rate, seconds, senders):
            out, _ = p.communicate(timeout=seconds + 60)
            words = out.decode().split()   # sent N in S s
            sent_rate += int(words[1]) / float(words[3])
        held = MODE_REPORT_LINE not in b.log_text()[mark:] and b.hook("state")["n_current_real_mode"] == 1
        after = victim.udp_counters()
        drops = after["RcvbufErrors"] - before["RcvbufErrors"]
        refused = after["InErrors"] - before["InErrors"] - drops
        took = None
        if held:
            ps = floods(build, victim.addr, rate, 60, senders)
            try:
                took = take_over(a, b)
            finally:
                for p in ps:
                    p.kill()
                    p.wait()
        return held, sent_rate, drops, refused, took
    finally:
        for u in (a, b):
            if u is not None:
                u.stop()
        shutil.rmtree(run, ignore_errors=True)


def flood_main(build, seconds, senders, target):
    pair.take_address(STRANGER)
    trials = []
    who = "%d sender%s" % (senders, "s" if senders > 1 else "")
    full_speed = "as fast as %s can" % ("they" if senders > 1 else "it")

    def trial(rate):
        got = flooded(build, rate, seconds, len(trials), senders, target)
        trials.append((rate,) + got)
        held, sent, drops, refused, took = got
        print("%s to the %s's 18105, %s: %.0f/s for %d s, backup %s, at the %s %d dropped for a full queue "
              "(RcvbufErrors), %d refused by the filter%s"
              % (who, target, full_speed if rate == 0 else "paced %d/s" % rate, sent, seconds,
                 "held" if held else "NOT held", target, drops, refused,
                 ", take-over under it %.0f ms" % (took * 1e3) if took is not None else ""), flush=True)
        return got

    held, full, _, _, _ = trial(0)
    best = (full, trials[-1]) if held else None
    if not held:
        lo, hi = 0, int(full)
        rate = hi // 2
        while rate >= 1000:
            if trial(rate)[0]:
                lo = rate
                best = (trials[-1][2], trials[-1])
                break
            hi, rate = rate, rate // 2
        for _ in range(3):
            if lo == 0 or hi - lo < 1000:
                break
            mid = (lo + hi) // 2
            if trial(mid)[0]:
                lo = mid
                best = (trials[-1][2], trials[-1])
            else:
                hi = mid
    f = floor()
    if best is None:
        print("flood: the backup was not held at any rate tried; six 100 ms waits %.0f ms" % (f * 1e3))
        return
    rate, took = best[0], best[1][5]
    print("flood: highest stranger rate held %.0f/s (%s, %s to the %s); take-over under it %.0f ms; "
          "six 100 ms waits %.0f ms; ratio %.2f"
          % (rate, full_speed if best[1][0] == 0 else "paced", who, target, took * 1e3, f * 1e3,
             took / f))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("runs", nargs="?", type=int, default=5)
    ap.add_argument("--flood", type=int, nargs="?", const=8, metavar="SECONDS")
    ap.add_argument("--senders", type=int, default=1)
    ap.add_argument("--target", choices=("master", "backup"), default="backup")
    args = ap.parse_args()
    build = os.environ.get("CTRLHUB_BUILD") or os.path.join(procs.REPO, "build", "release")
    why = netns.enter_fresh()
    if why:
        sys.exit("no network namespace: %s" % why)
    if args.flood is not None:
        flood_main(build, args.flood, max(1, args.senders), args.target)
        return
    runs = args.runs
    took, floors = [], []
    for i in range(runs):
        t, f = one_run(build, i)
        took.append(t)
        floors.append(f)
    print("%d runs: take-over median %.0f ms (min %.0f, max %.0f); six 100 ms waits median %.0f ms; "
          "ratio %.2f" % (runs, statistics.median(took) * 1e3, min(took) * 1e3, max(took) * 1e3,
                          statistics.median(floors) * 1e3, statistics.median(took) / statistics.median(floors)))


if __name__ == "__main__":
    main()
