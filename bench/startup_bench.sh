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
# beside it.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build=${CTRLHUB_BUILD:-$repo/build/release}
runs=${1:-5}
[ -x "$build/ctrlhub" ] || { echo "not built: $build/ctrlhub" >&2; exit 1; }
exec /usr/bin/python3 - "$repo" "$build" "$runs" <<'PY'
import fcntl, os, socket, statistics, subprocess, sys, tempfile, time, shutil, datetime

repo, build, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
LOG = "userdata/iot/log/ctrlhub.log"

def accepts(path):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    try:
        s.connect(path); return True
    except OSError:
        return False
    finally:
        s.close()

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
times, steps, rss = [], [], []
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
    for p in (svc, sim):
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

fcntl.flock(lock, fcntl.LOCK_UN)
print("runs %d" % runs)
print("accept -> final loop: median %.1f ms, min %.1f ms, max %.1f ms"
      % (statistics.median(times), min(times), max(times)))
if steps:
    # Without the retry wait: from the link being up to the final loop.
    print("link up -> final loop: median %.1f ms, min %.1f ms, max %.1f ms"
          % (statistics.median(steps), min(steps), max(steps)))
print("resident memory at the final loop: median %d KiB" % statistics.median(rss))
PY
