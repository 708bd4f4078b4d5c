"""End-to-end harness: a fresh board root per test, the simulated
device-control process on it, and the service on top when it is built.

Fixtures:
  run_dir     a short private folder under /tmp; removed after a passing
              test, kept (and its logs printed) after a failing one
  board_root  <run_dir>/r, laid out as a board root
  sim         the simulator on the board root (.client is a SimClient)
  service     ctrlhub on the same board root, start-up finished ("init
              done"; HTTP answers earlier, while the start-up output hold
              is on: mark a test "startup_window" to get it as soon as
              HTTP answers); skips when $CTRLHUB_BUILD/ctrlhub is not built
  reports     a WebSocket client of the report channel (needs service)
  units       makes redundancy units (lib/pair.py: units(name, address)),
              each in a namespace of its own off the test's; stopped
              after the test

Every test runs in a network namespace of its own with only loopback up
(lib/netns.py), so tests running at once in other workers or other clones
never meet on a port. Where no namespace can be made (not root), tests that
start the service take turns machine-wide through SERVICE_LOCK, and the
run says so once.

Every process a test starts gets the sanitizer settings scripts/test.sh
exports (tests/sanitizer/defaults.sh: leak check on, the suppressions),
also in a run of one test; a setting already in the environment wins.
"""
import contextlib
import fcntl
import subprocess
import threading
import glob
import os
import shutil
import sys
import tempfile

import pytest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from lib import netns, pair, procs  # noqa: E402
from lib.http_client import HTTP_PORT, Http  # noqa: E402
from lib.sim_client import SimClient  # noqa: E402
from lib.ws_client import WS_PORT, ReportSocket  # noqa: E402

SANITIZER_DEFAULTS = os.path.join(procs.REPO, "tests", "sanitizer", "defaults.sh")
SANITIZER_VARS = ("ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS")


def sanitizer_defaults(env):
    """The settings defaults.sh exports on top of env (env's own win)."""
    out = subprocess.run(["bash", "-c", '. "$1" && printf "%s\\0" ' +
                          " ".join('"$%s"' % v for v in SANITIZER_VARS), "_", SANITIZER_DEFAULTS],
                         env=env, check=True, capture_output=True, text=True).stdout
    return dict(zip(SANITIZER_VARS, out.split("\0")))


CALLER_SANITIZER_ENV = {v: os.environ[v] for v in SANITIZER_VARS if v in os.environ}
os.environ.update(sanitizer_defaults(dict(os.environ)))

# Without a namespace of its own a test shares the machine's ports, and the
# service's ports are fixed: such runs take turns machine-wide.
SERVICE_LOCK = "/tmp/ctrlhub-e2e.lock"
# How long the service gets for its orderly stop before it is killed.
SERVICE_STOP_GRACE = 5.0

# Why this process cannot make namespaces (None: it can), found once.
_no_netns = []


def _netns_probe():
    """Tries a namespace on a throw-away thread, leaving this one as it is."""
    out = []
    t = threading.Thread(target=lambda: out.append(netns.enter_fresh()))
    t.start()
    t.join()
    return out[0]


@contextlib.contextmanager
def service_turn(request):
    """Held while a test runs the service: nothing in a namespace of its own,
    else the machine-wide lock."""
    if getattr(request.node, "own_netns", False):
        yield
        return
    with open(SERVICE_LOCK, "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        try:
            yield
        finally:
            fcntl.flock(lock, fcntl.LOCK_UN)


@pytest.fixture(autouse=True)
def own_network(request):
    """A fresh network namespace for the test, its servers and its peers."""
    if not _no_netns:
        why = netns.enter_fresh()
        if why is not None:
            _no_netns.append(why)
        request.node.own_netns = why is None
    else:
        request.node.own_netns = False
    yield


def build_dir():
    return os.environ.get("CTRLHUB_BUILD") or os.path.join(procs.REPO, "build", "test")


def proto_py_dir():
    d = os.path.join(build_dir(), "proto-py")
    return d if glob.glob(os.path.join(d, "*_pb2.py")) else None


def pytest_terminal_summary(terminalreporter):
    why = _netns_probe()
    if why is not None:
        terminalreporter.write_line(
            "e2e: no network namespace (%s): tests that start the service took turns through %s"
            % (why, SERVICE_LOCK))


def pytest_configure(config):
    config.addinivalue_line(
        "markers", "startup_window: the service fixture is ready as soon as HTTP answers, "
        "before start-up has finished")
    config.addinivalue_line(
        "markers", "long_running(seconds): a test that runs for about that long; the run "
        "starts such tests early and apart")


def pytest_collection_modifyitems(config, items):
    # The workers take their first tests in batches of consecutive ones, so
    # long rows that sit together in one file would run one after the other
    # on one worker and end the run minutes after the rest. Longest first,
    # each one at its own place in the first half of the run.
    def seconds(item):
        m = item.get_closest_marker("long_running")
        return m.args[0] if m is not None else None
    long = sorted((it for it in items if seconds(it) is not None), key=seconds, reverse=True)
    if not long:
        return
    rest = [it for it in items if seconds(it) is None]
    gap = max(1, len(items) // (2 * len(long)))
    out = []
    for i, it in enumerate(long):
        out.extend(rest[:gap] if i else [])
        rest = rest[gap:] if i else rest
        out.append(it)
    items[:] = out + rest


@pytest.hookimpl(tryfirst=True, hookwrapper=True)
def pytest_runtest_makereport(item, call):
    outcome = yield
    rep = outcome.get_result()
    setattr(item, "rep_" + rep.when, rep)


def _failed(node):
    return any(getattr(node, "rep_" + w, None) is not None and getattr(node, "rep_" + w).failed
               for w in ("setup", "call"))


class Logs:
    """Log files of one test, printed when it fails."""

    def __init__(self):
        self.paths = []

    def add(self, path):
        self.paths.append(path)
        return path


@pytest.fixture
def run_dir(request):
    d = tempfile.mkdtemp(prefix="ch", dir="/tmp")
    logs = Logs()
    request.node.e2e_logs = logs
    yield d
    if _failed(request.node):
        out = ["", "kept %s" % d]
        for p in logs.paths:
            out.append("--- %s (last lines) ---" % p)
            out.append(procs.tail(p, 60))
        sys.stderr.write("\n".join(out) + "\n")
    else:
        shutil.rmtree(d, ignore_errors=True)


@pytest.fixture
def board_root(run_dir):
    root = os.path.join(run_dir, "r")
    procs.layout_board_root(root)
    return root


class SimHandle:
    def __init__(self, proc, root):
        self.proc = proc
        self.root = root
        self.sock_path = os.path.join(root, "tmp", "unix_buffer")
        self.ctl_path = os.path.join(root, "tmp", "sdk_sim.ctl")
        self.log_path = proc.log_path
        self.client = SimClient(self.ctl_path)

    def new_client(self):
        return SimClient(self.ctl_path)


@pytest.fixture
def sim(request, run_dir, board_root):
    log_path = request.node.e2e_logs.add(os.path.join(run_dir, "sdk_sim.log"))
    p = procs.start_sim(board_root, log_path, proto_py_dir())
    h = SimHandle(p, board_root)
    yield h
    h.client.close()
    p.stop()


class ServiceHandle:
    def __init__(self, proc, root):
        self.proc = proc
        self.root = root
        self.log_path = proc.log_path
        self.http = Http()

    def path(self, abs_path):
        """A path of the board as the service sees it under its root."""
        return os.path.join(self.root, abs_path.lstrip("/"))


@pytest.fixture
def service(request, run_dir, board_root, sim):
    binary = os.path.join(build_dir(), "ctrlhub")
    if not os.access(binary, os.X_OK):
        pytest.skip("service not built: %s" % binary)
    with service_turn(request):
        for port in (HTTP_PORT, WS_PORT):
            if procs.tcp_accepts(port):
                pytest.fail("TCP port %d is taken by another process (a demo still running?)"
                            % port)
        env = dict(os.environ)
        env["CTRLHUB_BOARD_ROOT"] = board_root
        log_path = request.node.e2e_logs.add(os.path.join(run_dir, "ctrlhub.log"))
        p = procs.Proc("ctrlhub", [binary], log_path, env=env)
        try:
            procs.wait_until(lambda: procs.http_answers(HTTP_PORT), 60,
                             "HTTP on port %d" % HTTP_PORT, p, step=0.2)
            handle = ServiceHandle(p, board_root)
            if request.node.get_closest_marker("startup_window") is None:
                procs.wait_init_done(handle)
            yield handle
        finally:
            # The service stops on SIGTERM by itself (status 0); SIGKILL only
            # after SERVICE_STOP_GRACE. A sanitizer build with leak detection
            # on reports leaks there and ends with the sanitizer's status.
            status = p.stop(grace=SERVICE_STOP_GRACE)
            if status != 0 and not _failed(request.node):
                leaked = "LeakSanitizer" in procs.tail(log_path, 2000)
                sys.stderr.write("ctrlhub ended with status %s%s; log %s\n"
                                 % (status, " (leaks reported)" if leaked else "", log_path))
                if leaked:
                    pytest.fail("ctrlhub leaked memory; see %s" % log_path)


@pytest.fixture
def reports(service):
    procs.wait_until(lambda: procs.tcp_accepts(WS_PORT), 30, "WebSocket on port %d" % WS_PORT,
                     service.proc)
    ws = ReportSocket()
    yield ws
    ws.close()


@pytest.fixture
def units(request, run_dir):
    if not getattr(request.node, "own_netns", False):
        # CI runs as root: there these tests must run, never skip.
        if os.geteuid() == 0:
            pytest.fail("no network namespace for the pair although running as root")
        pytest.skip("the pair needs network namespaces (run as root)")
    binary = os.path.join(build_dir(), "ctrlhub")
    if not os.access(binary, os.X_OK):
        pytest.skip("service not built: %s" % binary)
    made = []

    def make(name, addr):
        u = pair.Unit(name, run_dir, addr, build_dir(), proto_py_dir(), request.node.e2e_logs)
        made.append(u)
        return u
    yield make
    for u in made:
        u.stop()
