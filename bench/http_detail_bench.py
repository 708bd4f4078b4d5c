#!/usr/bin/python3
"""Requests per second of GET "/quelm/v1/node/detail" (the handler runs, the
reply tree is built and printed, WebSocket++ logs as the service sets it up)
beside the floor: a bare WebSocket++ server of the same tree
(bench/ws_floor_server.cpp) answering a body of the same size. wrk at 1, 10
and 50 connections, the two alternating; the ratio service / floor is
printed for each count. Also the service's resident memory (after start,
peak under load, one second after the load) and the processor time of its
own threads while idle, each against its bound.

Both servers run their handlers on one I/O thread. They differ in what the
service's Parts set: the service reads 65535 bytes at a time (the floor
16384), allows an hour for a request (the floor 5 s) and writes WebSocket++'s
access line for each request (the floor formats it but drops it).

    /usr/bin/python3 bench/http_detail_bench.py [--runs N] [--duration S] [--idle S]
        (CTRLHUB_BUILD: build folder, default build/release)

Loopback only.
"""
import argparse
import json
import os
import re
import subprocess
import sys
import threading
import time
import urllib.request

from bench_service import HTTP_PORT, build_folder, loadavg, rss_kib, running_service, tcp_accepts, wait_for

ROUTE = "/quelm/v1/node/detail"
FLOOR_PORT = 18191


def cpu_ticks(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime + stime


def thread_ns(pid):
    """Processor time of each of the service's threads, in ns."""
    out = {}
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/schedstat" % (pid, tid)) as f:
                out[tid] = int(f.read().split()[0])
        except OSError:
            pass
    return out


def idle_share(pid, seconds):
    """Percent of a core the idle service's own threads take (not the
    programs it starts), and the largest single thread's share."""
    t0, c0, n0 = time.monotonic(), cpu_ticks(pid), thread_ns(pid)
    time.sleep(seconds)
    dt, c1, n1 = time.monotonic() - t0, cpu_ticks(pid), thread_ns(pid)
    ticks_pct = 100.0 * (c1 - c0) / os.sysconf("SC_CLK_TCK") / dt
    per = sorted((n1[t] - n0.get(t, 0) for t in n1), reverse=True)
    ns_pct = 100.0 * sum(per) / 1e9 / dt
    return max(ticks_pct, ns_pct), 100.0 * (per[0] if per else 0) / 1e9 / dt


def wrk(port, conns, duration):
    threads = min(conns, 4)
    out = subprocess.run(["wrk", "-t%d" % threads, "-c%d" % conns, "-d%ds" % duration, "--latency",
                          "http://127.0.0.1:%d%s" % (port, ROUTE)],
                         check=True, capture_output=True, text=True).stdout
    rps = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
    p99 = re.search(r"^\s+99%\s+(\S+)", out, re.M).group(1)
    if re.search(r"Non-2xx or 3xx responses", out):
        sys.exit("non-2xx answers from port %d:\n%s" % (port, out))
    return rps, p99


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=1)
    ap.add_argument("--duration", type=int, default=5)
    ap.add_argument("--idle", type=int, default=10, help="seconds of the idle processor measurement")
    args = ap.parse_args()
    build = build_folder()
    floor_bin = os.path.join(build, "bench", "ws_floor_server")
    if not os.access(floor_bin, os.X_OK):
        sys.exit("not built: " + floor_bin)
    with running_service("chdetail") as service:
        pid = service.svc.pid
        with urllib.request.urlopen("http://127.0.0.1:%d%s" % (HTTP_PORT, ROUTE), timeout=5) as r:
            body = r.read()
        if json.loads(body).get("code") != 0:
            sys.exit("detail answered %r" % body[:200])
        floor = subprocess.Popen([floor_bin, str(FLOOR_PORT), str(len(body))],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            wait_for(lambda: tcp_accepts(FLOOR_PORT), 10, "the floor server", floor)
            time.sleep(1)
            rss_start = rss_kib(pid)
            idle_pct, idle_top = idle_share(pid, args.idle)
            print("body %d bytes; service resident after start %.1f MiB; idle processor %.2f %% of a core "
                  "over %d s (its busiest thread %.2f %%): %s"
                  % (len(body), rss_start / 1024.0, idle_pct, args.idle, idle_top,
                     "below 1 %" if idle_pct < 1.0 else "NOT below 1 %"))
            peak = [rss_start]
            stop = threading.Event()

            def sample():
                while not stop.wait(0.05):
                    peak[0] = max(peak[0], rss_kib(pid))
            sampler = threading.Thread(target=sample)
            sampler.start()
            ratios = {}
            try:
                for run in range(args.runs):
                    for c in (1, 10, 50):
                        # Processor time per request beside the rate: less
                        # moved by the machine's other load.
                        t_svc = cpu_ticks(pid)
                        svc_rps, svc_p99 = wrk(HTTP_PORT, c, args.duration)
                        t_svc, t_fl = cpu_ticks(pid) - t_svc, cpu_ticks(floor.pid)
                        fl_rps, fl_p99 = wrk(FLOOR_PORT, c, args.duration)
                        t_fl = cpu_ticks(floor.pid) - t_fl
                        us = 1e6 / os.sysconf("SC_CLK_TCK") / args.duration
                        ratios.setdefault(c, []).append(svc_rps / fl_rps)
                        print("run %d c=%-3d ctrlhub %9.0f req/s (p99 %7s, %5.1f us cpu/req)  floor %9.0f req/s "
                              "(p99 %7s, %5.1f us cpu/req)  ratio %.2f"
                              % (run + 1, c, svc_rps, svc_p99, t_svc * us / svc_rps, fl_rps, fl_p99,
                                 t_fl * us / fl_rps, svc_rps / fl_rps))
            finally:
                stop.set()
                sampler.join()
            time.sleep(1)
            rss_after = rss_kib(pid)
            print("service resident: peak %.1f MiB under load (%s 30 MiB), %.1f MiB one second after "
                  "(start %.1f MiB, %s)"
                  % (peak[0] / 1024.0, "below" if peak[0] < 30 * 1024 else "NOT below",
                     rss_after / 1024.0, rss_start / 1024.0,
                     "within 1 MiB" if abs(rss_after - rss_start) <= 1024 else "NOT within 1 MiB"))
            for c in sorted(ratios):
                print("ratio c=%-3d %s" % (c, " ".join("%.2f" % r for r in ratios[c])))
            print("load average at the end %s" % loadavg())
        finally:
            floor.terminate()
            floor.wait()


if __name__ == "__main__":
    main()
