#!/usr/bin/python3
"""Requests per second of GET "/quelm/v1/node/detail" (the handler runs, the
reply tree is built and printed, WebSocket++ logs as the service sets it up)
beside the floor: a bare WebSocket++ server of the same tree
(bench/ws_floor_server.cpp) answering a body of the same size. wrk at 1, 10
and 50 connections, the two alternating; the ratio service / floor is
printed for each count. Also the service's resident memory (after start,
peak under load, one second after the load) and its processor time while
idle.

    /usr/bin/python3 bench/http_detail_bench.py [--runs N] [--duration S]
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
            t0, c0 = time.monotonic(), cpu_ticks(pid)
            time.sleep(5)
            idle_pct = 100.0 * (cpu_ticks(pid) - c0) / os.sysconf("SC_CLK_TCK") / (time.monotonic() - t0)
            print("body %d bytes; service resident after start %.1f MiB, idle processor %.2f %% of a core"
                  % (len(body), rss_start / 1024.0, idle_pct))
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
                        svc_rps, svc_p99 = wrk(HTTP_PORT, c, args.duration)
                        fl_rps, fl_p99 = wrk(FLOOR_PORT, c, args.duration)
                        ratios.setdefault(c, []).append(svc_rps / fl_rps)
                        print("run %d c=%-3d ctrlhub %9.0f req/s (p99 %7s)  floor %9.0f req/s (p99 %7s)  "
                              "ratio %.2f" % (run + 1, c, svc_rps, svc_p99, fl_rps, fl_p99, svc_rps / fl_rps))
            finally:
                stop.set()
                sampler.join()
            time.sleep(1)
            rss_after = rss_kib(pid)
            print("service resident: peak %.1f MiB under load, %.1f MiB one second after (start %.1f MiB)"
                  % (peak[0] / 1024.0, rss_after / 1024.0, rss_start / 1024.0))
            for c in sorted(ratios):
                print("ratio c=%-3d %s" % (c, " ".join("%.2f" % r for r in ratios[c])))
            print("load average at the end %s" % loadavg())
        finally:
            floor.terminate()
            floor.wait()


if __name__ == "__main__":
    main()
