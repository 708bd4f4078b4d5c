#!/usr/bin/env bash
# Start-up of ctrlhub: time from the device-control process (the simulator)
# accepting to main reaching its final loop ("init done" in the log), and
# the resident memory at that moment.
#
#   bash bench/startup_bench.sh [runs]      (CTRLHUB_BUILD: build folder,
#                                            default build/release)
# The service is started first and waits for the simulator, so the time
# covers the link set-up and every start-up step after it. The link retries
# once a second, so that time holds up to a second of retry wait; the time
# from the link being up (its "sdk_transfer_init: end" line) is printed
# beside it, and its ratio to a floor: the SDK requests the simulator got
# up to the final loop, replayed to it one after another on one connection
# once the service has stopped, plus the waits start-up must make (50 ms
# before each relay command, 5 ms before each input read-back).
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build=${CTRLHUB_BUILD:-$repo/build/release}
runs=${1:-5}
[ -x "$build/ctrlhub" ] || { echo "not built: $build/ctrlhub" >&2; exit 1; }
exec /usr/bin/python3 - "$repo" "$build" "$runs" <<'PY'
import fcntl, os, socket, statistics, subprocess, sys, tempfile, time, shutil, datetime

repo, build, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
sys.path[:0] = [os.path.join(repo, "tools", "sdk_sim"), os.path.join(repo, "tests", "e2e")]
from sdk_frame import FrameReader, build_frame
from lib.sim_client import SimClient
LOG = "userdata/log/ctrlhub.log"
LINK_CODES = (0x30001, 0x30003, 0x30004)  # heartbeat, channel announcements
IO_SET, IO_READ, RELAY_SET = 0x30505, 0x30506, 0x30507
RELAY_WAIT_MS, READ_BACK_MS = 50, 5

def accepts(path):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    try:
        s.connect(path); return True
    except OSError:
        return False
    finally:
        s.close()

def replay_ms(sock_path, requests):
    """The requests sent to the simulator one after another, each waiting
    for its reply: the time the SDK side of start-up takes at the least."""
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.settimeout(10)
    s.connect(sock_path)
    reader = FrameReader()
    t0 = time.monotonic()
    for e in requests:
        s.sendall(build_frame(e["code"], bytes.fromhex(e["data"]), e["label"]))
        while not any(f.label == e["label"] and f.code == e["code"] for f in reader.feed(s.recv(65536))):
            pass
    took = (time.monotonic() - t0) * 1000.0
    s.close()
    return took

def waits_ms(requests):
    """The waits start-up makes between its requests: before each relay
    command, and before the read-back of an input just set."""
    n = 0
    for prev, e in zip([None] + requests, requests):
        if e["code"] == RELAY_SET:
            n += RELAY_WAIT_MS
        elif e["code"] == IO_READ and prev is not None and prev["code"] == IO_SET:
            n += READ_BACK_MS
    return n

def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return -1

# The service's ports are fixed: take turns with the end-to-end tests.
lock = open("/tmp/ctrlhub-e2e.lock", "w")
fcntl.flock(lock, fcntl.LOCK_EX)
with open("/proc/loadavg") as f:
    print("build %s, load average %s" % (build, " ".join(f.read().split()[:3])))
times, steps, rss, floors, ratios = [], [], [], [], []
for i in range(runs):
    run = tempfile.mkdtemp(prefix="chb", dir="/tmp")
    root = os.path.join(run, "r")
    subprocess.run(["bash", os.path.join(repo, "tools/board_root/layout.sh"), root],
                   check=True, stdout=subprocess.DEVNULL)
    env = dict(os.environ, CTRLHUB_BOARD_ROOT=root, ASAN_OPTIONS="detect_leaks=0")
    svc = subprocess.Popen([os.path.join(build, "ctrlhub")], env=env, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, start_new_session=True)
    time.sleep(1.0)  # the service now retries its link once a second
    sim = subprocess.Popen(["/usr/bin/python3", os.path.join(repo, "tools/sdk_sim/sdk_sim.py"),
                            "--root", root, "--proto-py", os.path.join(build, "proto-py")],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                           start_new_session=True)
    ctl = os.path.join(root, "tmp", "sdk_sim.ctl")
    while not accepts(ctl):
        time.sleep(0.001)
    t0 = time.time()
    logp = os.path.join(root, LOG)
    t1 = t_link = None
    deadline = time.monotonic() + 60
    while t1 is None and time.monotonic() < deadline:
        try:
            with open(logp) as f:
                for line in f:
                    if "sdk_transfer_init: end" in line:
                        t_link = datetime.datetime.strptime(line[:23], "%Y-%m-%d %H:%M:%S.%f").timestamp()
                    if "init done" in line:
                        stamp = datetime.datetime.strptime(line[:23], "%Y-%m-%d %H:%M:%S.%f")
                        t1 = stamp.timestamp()
                        rss.append(rss_kib(svc.pid))
                        break
        except OSError:
            pass
        time.sleep(0.005)
    requests = []
    if t1 is not None:
        with SimClient(ctl) as c:
            requests = [e for e in c.log() if e["code"] not in LINK_CODES and e["time"] <= t1 + 0.0005]
    for p in (svc, sim):
        if p is sim and requests:
            floors.append(replay_ms(os.path.join(root, "tmp", "unix_buffer"), requests) + waits_ms(requests))
        p.terminate()
        try:
            p.wait(10)
        except subprocess.TimeoutExpired:
            p.kill(); p.wait()
    shutil.rmtree(run, ignore_errors=True)
    if t1 is None:
        sys.exit("run %d: no end of start-up within 60 s" % i)
    # The service's retry falls on a whole second after it started, so the
    # time includes up to one second of retry wait; the link itself is timed too.
    times.append((t1 - t0) * 1000.0)
    if t_link is not None:
        steps.append((t1 - t_link) * 1000.0)
        if len(floors) == len(steps):
            ratios.append(steps[-1] / floors[-1])

fcntl.flock(lock, fcntl.LOCK_UN)
print("runs %d" % runs)
print("accept -> final loop: median %.1f ms, min %.1f ms, max %.1f ms"
      % (statistics.median(times), min(times), max(times)))
if steps:
    # Without the retry wait: from the link being up to the final loop.
    print("link up -> final loop: median %.1f ms, min %.1f ms, max %.1f ms"
          % (statistics.median(steps), min(steps), max(steps)))
if ratios:
    print("floor (the requests replayed, and the waits): median %.1f ms, min %.1f ms, max %.1f ms"
          % (statistics.median(floors), min(floors), max(floors)))
    print("link up -> final loop over the floor: median %.2f, min %.2f, max %.2f"
          % (statistics.median(ratios), min(ratios), max(ratios)))
print("resident memory at the final loop: median %d KiB" % statistics.median(rss))
PY
