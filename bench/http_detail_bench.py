#!/usr/bin/python3
"""Requests per second of GET "/quelm/v1/node/detail" (the handler runs, the
reply is built, WebSocket++ logs as the service sets it up) beside the
floor: a bare WebSocket++ server of the same tree (bench/ws_floor_server.cpp)
answering a body of the same size. wrk at 1, 10 and 50 connections. Also the
service's resident memory (after start, peak under load, one second after
the load) and the processor time of its own threads while idle, each
against its bound.

One 5 s run of either side moves with the machine's other load by more than
the difference between the two, so both sides are measured alike and in
short interleaved rounds:
- the serving thread of each (the service's HTTP I/O thread, found as its
  busiest thread under a first load; the floor's only thread) runs on the
  same fixed processor, wrk on other fixed processors (--no-pin: anywhere);
- per connection count, a warm-up round of each side, then --rounds pairs
  of --round-seconds each, the order alternating (service first, floor
  first, ...); the ratio of a count is the median of the pairs' ratios;
- beside each rate, the serving thread's processor time per request
  (schedstat) and the whole process's.

Both servers serve on one I/O thread. They differ in what the service's
configuration sets: the service reads 65535 bytes at a time (the floor
16384), allows an hour for a request (the floor 5 s) and writes
WebSocket++'s access line for each request to its standard output (here a
file); the floor formats that line (the library does so whenever the channel
is compiled in) but drops it, unless --floor-log, which has it write the
line with the library's own logger to a file as well.

    /usr/bin/python3 bench/http_detail_bench.py [--runs N] [--rounds R] [--round-seconds S]
        [--cpus SERVER:WRK] [--no-pin] [--floor-log] [--idle S]
        (CTRLHUB_BUILD: build folder, default build/release)

Loopback only.
"""
import argparse
import json
import os
import re
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

from bench_service import HTTP_PORT, build_folder, loadavg, rss_kib, running_service, tcp_accepts, wait_for

ROUTE = "/quelm/v1/node/detail"
FLOOR_PORT = 18191
COUNTS = (1, 10, 50)


def cpu_ticks(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime + stime


def task_ns(pid, tid):
    with open("/proc/%d/task/%s/schedstat" % (pid, tid)) as f:
        return int(f.read().split()[0])


def thread_ns(pid):
    """Processor time of each of a process's threads, in ns."""
    out = {}
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            out[tid] = task_ns(pid, tid)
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


def latency_us(text):
    m = re.match(r"([\d.]+)(us|ms|s)$", text)
    return float(m.group(1)) * {"us": 1.0, "ms": 1e3, "s": 1e6}[m.group(2)]


class Side:
    """One server under test: where it listens, its process and the thread
    that serves."""

    def __init__(self, name, port, pid, tid):
        self.name, self.port, self.pid, self.tid = name, port, pid, tid

    def round(self, conns, seconds, wrk_prefix):
        """One wrk round: requests per second, p99 in us, processor time per
        request in us of the serving thread and of the whole process."""
        n0, t0 = task_ns(self.pid, self.tid), cpu_ticks(self.pid)
        out = subprocess.run(wrk_prefix + ["wrk", "-t%d" % min(conns, 4), "-c%d" % conns, "-d%ds" % seconds,
                                           "--latency", "http://127.0.0.1:%d%s" % (self.port, ROUTE)],
                             check=True, capture_output=True, text=True).stdout
        n1, t1 = task_ns(self.pid, self.tid), cpu_ticks(self.pid)
        # Both servers close after each answer (wrk counts that as read
        # errors); a status other than 200 is a fault.
        if re.search(r"Non-2xx or 3xx responses", out):
            sys.exit("%s on port %d: errors under load:\n%s" % (self.name, self.port, out))
        rps = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
        total = int(re.search(r"(\d+) requests in", out).group(1))
        p99 = latency_us(re.search(r"^\s+99%\s+(\S+)", out, re.M).group(1))
        total = max(total, 1)
        return rps, p99, (n1 - n0) / 1e3 / total, (t1 - t0) * 1e6 / os.sysconf("SC_CLK_TCK") / total


def busiest_thread(pid, load):
    before = thread_ns(pid)
    load()
    after = thread_ns(pid)
    return max(after, key=lambda t: after[t] - before.get(t, 0))


def default_cpus():
    n = os.cpu_count() or 1
    if n < 3:
        return None
    wrk_first = max(1, n - 5)
    return "%d:%d-%d" % (n - 1, wrk_first, n - 2)


def measure_count(svc, floor, conns, args, wrk_prefix):
    """Warm-up, then args.rounds interleaved pairs; medians per side and of
    the pairs' ratios."""
    for side in (svc, floor):
        side.round(conns, 1, wrk_prefix)
    rows = {svc.name: [], floor.name: []}
    ratios = []
    for k in range(args.rounds):
        order = (svc, floor) if k % 2 == 0 else (floor, svc)
        got = {}
        for side in order:
            got[side.name] = side.round(conns, args.round_seconds, wrk_prefix)
            rows[side.name].append(got[side.name])
        ratios.append(got[svc.name][0] / got[floor.name][0])
    med = {name: [statistics.median(col) for col in zip(*r)] for name, r in rows.items()}
    return med, ratios


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=1)
    ap.add_argument("--rounds", type=int, default=10, help="interleaved pairs per connection count")
    ap.add_argument("--round-seconds", type=int, default=1)
    ap.add_argument("--cpus", default=default_cpus(),
                    help="SERVER:WRK processor lists for the serving thread and wrk (taskset -c syntax)")
    ap.add_argument("--no-pin", action="store_true", help="let both servers and wrk run anywhere")
    ap.add_argument("--floor-log", action="store_true",
                    help="the floor writes its access line to a file too (library logger)")
    ap.add_argument("--idle", type=int, default=10, help="seconds of the idle processor measurement")
    args = ap.parse_args()
    pin = not args.no_pin and args.cpus
    server_cpu, wrk_cpus = args.cpus.split(":") if pin else (None, None)
    wrk_prefix = ["taskset", "-c", wrk_cpus] if pin else []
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
        floor_argv = [floor_bin, str(FLOOR_PORT), str(len(body))] + (["--log"] if args.floor_log else [])
        floor_out = tempfile.TemporaryFile(dir=service.work) if args.floor_log else subprocess.DEVNULL
        floor = subprocess.Popen((["taskset", "-c", server_cpu] if pin else []) + floor_argv,
                                 stdout=floor_out, stderr=subprocess.DEVNULL)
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
            all_ratios = {}
            try:
                probe = Side("ctrlhub", HTTP_PORT, pid, str(pid))
                tid = busiest_thread(pid, lambda: probe.round(10, 1, wrk_prefix))
                svc = Side("ctrlhub", HTTP_PORT, pid, tid)
                fl = Side("floor", FLOOR_PORT, floor.pid, str(floor.pid))
                if pin:
                    subprocess.run(["taskset", "-pc", server_cpu, tid], check=True, stdout=subprocess.DEVNULL)
                print("serving threads on processor %s (service thread %s), wrk on %s; %d rounds of %d s per "
                      "count and side, interleaved; floor access line %s"
                      % (server_cpu or "any", tid, wrk_cpus or "any", args.rounds, args.round_seconds,
                         "written to a file" if args.floor_log else "formatted, not written"))
                for run in range(args.runs):
                    load_start = loadavg()
                    for c in COUNTS:
                        med, ratios = measure_count(svc, fl, c, args, wrk_prefix)
                        ratio = statistics.median(ratios)
                        all_ratios.setdefault(c, []).append(ratio)
                        s, f = med["ctrlhub"], med["floor"]
                        print("run %d c=%-3d ctrlhub %7.0f req/s (p99 %6.0f us; %5.1f us cpu/req thread, %5.1f "
                              "process)  floor %7.0f req/s (p99 %6.0f us; %5.1f thread, %5.1f process)  "
                              "ratio %.2f (rounds %.2f-%.2f)"
                              % (run + 1, c, s[0], s[1], s[2], s[3], f[0], f[1], f[2], f[3], ratio,
                                 min(ratios), max(ratios)))
                    print("run %d load average %s at its start, %s at its end" % (run + 1, load_start, loadavg()))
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
            for c in sorted(all_ratios):
                r = all_ratios[c]
                print("ratio c=%-3d %s  %s" % (c, " ".join("%.2f" % x for x in r),
                                                 "all >= 0.8" if min(r) >= 0.8 else "NOT all >= 0.8"))
        finally:
            floor.terminate()
            floor.wait()


if __name__ == "__main__":
    main()
