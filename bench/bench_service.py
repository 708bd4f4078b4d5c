"""Shared by the Python benchmark scripts: a board root of its own, the
simulated device-control process and the service on it, both stopped at the
end. The service's ports are fixed, so a run takes the end-to-end tests' lock
first. Loopback only."""
import contextlib
import fcntl
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

REPO = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
LOCK = "/tmp/ctrlhub-e2e.lock"
HTTP_PORT, WS_PORT = 18102, 18103


def tcp_accepts(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=0.5):
            return True
    except OSError:
        return False


def http_answers(timeout=2):
    try:
        with urllib.request.urlopen("http://127.0.0.1:%d/quelm/v1/" % HTTP_PORT, timeout=timeout):
            return True
    except urllib.error.HTTPError:
        return True
    except (OSError, ValueError):
        return False


def unix_accepts(path):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    try:
        s.connect(path)
        return True
    except OSError:
        return False
    finally:
        s.close()


def wait_for(cond, timeout, what, proc):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if cond():
            return
        if proc.poll() is not None:
            raise RuntimeError("%s ended (status %s) before %s" % (proc.args[0], proc.returncode, what))
        time.sleep(0.1)
    raise RuntimeError("timed out waiting for " + what)


def stop(proc):
    if proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def rss_kib(pid):
    """Resident memory of a process in KiB."""
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def loadavg():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def build_folder():
    build = os.environ.get("CTRLHUB_BUILD") or os.path.join(REPO, "build", "release")
    if not os.access(os.path.join(build, "ctrlhub"), os.X_OK):
        sys.exit("not built: " + os.path.join(build, "ctrlhub"))
    return build


class Service:
    """The running pair: .root (board root), .work (scratch folder, also
    holding sim.log and ctrlhub.log), .svc (the service's process)."""

    def __init__(self, build, work, root, svc):
        self.build, self.work, self.root, self.svc = build, work, root, svc


@contextlib.contextmanager
def running_service(prefix, env_extra=None, prepare=None):
    """prepare(root), when given, runs on the laid-out board root before the
    service starts (settings files of a load)."""
    build = build_folder()
    work = tempfile.mkdtemp(prefix=prefix, dir="/tmp")
    root = os.path.join(work, "r")
    procs = []
    ok = False
    lock = open(LOCK, "w")
    try:
        subprocess.run(["bash", os.path.join(REPO, "tools/board_root/layout.sh"), root],
                       check=True, stdout=subprocess.DEVNULL)
        if prepare is not None:
            prepare(root)
        fcntl.flock(lock, fcntl.LOCK_EX)
        for port in (HTTP_PORT, WS_PORT):
            if tcp_accepts(port):
                sys.exit("TCP port %d is taken by another process" % port)
        sim_argv = ["/usr/bin/python3", os.path.join(REPO, "tools/sdk_sim/sdk_sim.py"), "--root", root]
        if os.path.isdir(os.path.join(build, "proto-py")):
            sim_argv += ["--proto-py", os.path.join(build, "proto-py")]
        sim = subprocess.Popen(sim_argv, stdout=open(os.path.join(work, "sim.log"), "wb"),
                               stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                               start_new_session=True)
        procs.append(sim)
        wait_for(lambda: unix_accepts(os.path.join(root, "tmp", "sdk_sim.ctl")), 15,
                 "the simulator's control socket", sim)
        env = dict(os.environ, CTRLHUB_BOARD_ROOT=root, **(env_extra or {}))
        env.setdefault("ASAN_OPTIONS", "detect_leaks=0")
        svc = subprocess.Popen([os.path.join(build, "ctrlhub")], env=env,
                               stdout=open(os.path.join(work, "ctrlhub.log"), "wb"),
                               stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                               start_new_session=True)
        procs.append(svc)
        wait_for(http_answers, 60, "HTTP on port %d" % HTTP_PORT, svc)
        yield Service(build, work, root, svc)
        ok = True
    finally:
        for p in reversed(procs):
            stop(p)
        fcntl.flock(lock, fcntl.LOCK_UN)
        lock.close()
        if ok:
            shutil.rmtree(work, ignore_errors=True)
        else:
            sys.stderr.write("kept %s (sim.log, ctrlhub.log)\n" % work)
