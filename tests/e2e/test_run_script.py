"""scripts/run.sh as a newcomer runs it, against the already built service:
it announces the URLs only once the service is up, names its logs, keeps a
second run off the same board root, stops at once on a taken port, ends an
orderly stop (SIGTERM, or Ctrl-C to its whole process group) by saying
everything stopped and a simulator that ended by itself as a failure."""
import fcntl
import os
import queue
import signal
import socket
import subprocess
import threading
import time

import pytest

from conftest import build_dir, service_turn
from lib import procs
from lib.http_client import HTTP_PORT
from lib.ws_client import WS_PORT

RUN_SH = os.path.join(procs.REPO, "scripts", "run.sh")


@pytest.fixture
def ports_turn(request):
    """The fixed ports, for this test alone."""
    binary = os.path.join(build_dir(), "ctrlhub")
    if not os.access(binary, os.X_OK):
        pytest.skip("service not built: %s" % binary)
    with service_turn(request):
        for port in (HTTP_PORT, WS_PORT):
            if procs.tcp_accepts(port):
                pytest.fail("TCP port %d is taken by another process (a demo still running?)" % port)
        yield


class RunScript:
    """One run.sh, its standard output read line by line as it comes."""

    def __init__(self, root, sigint=signal.SIG_DFL):
        env = dict(os.environ)
        env.update(CTRLHUB_DEMO_ROOT=root, CTRLHUB_RUN_BUILD=build_dir(), CTRLHUB_RUN_NO_BUILD="1")
        self.p = subprocess.Popen(["bash", RUN_SH], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                  stdin=subprocess.DEVNULL, env=env, text=True, start_new_session=True,
                                  preexec_fn=lambda: signal.signal(signal.SIGINT, sigint))
        self.lines = queue.Queue()
        self.out = []
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.p.stdout:
            self.lines.put(line.rstrip("\n"))
        self.lines.put(None)

    def _coming(self, timeout):
        """Lines as they come, None last once its output has ended."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                line = self.lines.get(timeout=0.5)
            except queue.Empty:
                continue
            yield line
            if line is None:
                return

    def wait_line(self, text, timeout=90):
        """Lines up to the first holding text (that one last)."""
        seen = []
        for line in self._coming(timeout):
            if line is None:
                raise AssertionError("run.sh ended (status %s) before %r:\n%s\n%s" %
                                     (self.p.wait(), text, "\n".join(seen), self.p.stderr.read()))
            seen.append(line)
            self.out.append(line)
            if text in line:
                return seen
        raise AssertionError("no %r from run.sh:\n%s" % (text, "\n".join(seen)))

    def finish(self, timeout=60):
        """Exit status and standard error once it has ended by itself."""
        try:
            rc = self.p.wait(timeout)
        except subprocess.TimeoutExpired:
            self.stop()
            raise AssertionError("run.sh still runs")
        return rc, self.p.stderr.read()

    def rest(self, timeout=30):
        """The lines still to come, up to the end of its output."""
        out = []
        for line in self._coming(timeout):
            if line is None:
                return out
            out.append(line)
        raise AssertionError("run.sh output did not end: %r" % out)

    def stop(self):
        if self.p.poll() is None:
            self.p.send_signal(signal.SIGTERM)
            try:
                self.p.wait(30)
            except subprocess.TimeoutExpired:
                os.killpg(self.p.pid, signal.SIGKILL)
                self.p.wait()
        return self.p.returncode


def test_start_urls_logs_and_second_run_refused(request, run_dir, ports_turn):
    root = os.path.join(run_dir, "demo")
    for name in ("tmp/sdk_sim.log", "tmp/ctrlhub.console.log", "userdata/log/ctrlhub.log"):
        request.node.e2e_logs.add(os.path.join(root, name))
    first = RunScript(root)
    try:
        before = first.wait_line("ctrlhub is up:")
        # The URLs come only now, and the service really answers by then.
        assert not any("18102" in l or "18103" in l for l in before), before
        assert procs.http_answers(HTTP_PORT)
        with open(os.path.join(root, "userdata/log/ctrlhub.log"), "rb") as f:
            assert b"init done" in f.read()
        after = first.wait_line("Ctrl-C stops.")
        text = "\n".join(after)
        assert "http://127.0.0.1:18102/" in text and "ws://127.0.0.1:18103" in text
        for name in ("userdata/log/ctrlhub.log", "tmp/ctrlhub.console.log", "tmp/sdk_sim.log"):
            path = os.path.join(root, name)
            assert path in text, name
            assert os.path.exists(path), path

        # A second run on the same root is refused and leaves the first alone.
        rc, err = RunScript(root).finish()
        assert rc != 0
        assert "another run.sh" in err and root in err, err
        assert first.p.poll() is None
        assert procs.unix_accepts(os.path.join(root, "tmp", "unix_buffer"))
        assert procs.unix_accepts(os.path.join(root, "tmp", "sdk_sim.ctl"))
        assert procs.http_answers(HTTP_PORT)
    finally:
        rc = first.stop()
    # An orderly stop says so last, and nothing that reads like a failure.
    tail = first.rest()
    assert tail and tail[-1].startswith("stopped: ") and "ended" in tail[-1], tail
    err = first.p.stderr.read()
    assert rc == 0 and "run.sh:" not in err, (rc, err)
    assert not procs.tcp_accepts(HTTP_PORT)


# (what, SIGINT as run.sh finds it): a Ctrl-C at a terminal, and one from a
# script that started run.sh in its background (a shell without job control
# starts background jobs with SIGINT ignored).
CTRL_C_ROWS = [
    ("at a terminal", signal.SIG_DFL),
    ("started in a script's background", signal.SIG_IGN),
]


@pytest.mark.parametrize("what,sigint", CTRL_C_ROWS, ids=[r[0] for r in CTRL_C_ROWS])
def test_ctrl_c_to_the_process_group_stops_everything_quietly(request, run_dir, ports_turn, what, sigint):
    root = os.path.join(run_dir, "demo")
    request.node.e2e_logs.add(os.path.join(root, "tmp", "sdk_sim.log"))
    run = RunScript(root, sigint)
    try:
        run.wait_line("Ctrl-C stops.")
        # As the terminal sends it: to run.sh and everything it started.
        os.killpg(run.p.pid, signal.SIGINT)
        rc, err = run.finish()
    finally:
        run.stop()
    tail = run.rest()
    assert tail and tail[-1].startswith("stopped: "), tail
    assert rc == 0 and "run.sh:" not in err, (rc, err)
    # Everything that held the root's lock has ended.
    with open(os.path.join(root, "run.lock"), "a") as f:
        fcntl.flock(f, fcntl.LOCK_EX | fcntl.LOCK_NB)
    assert not procs.tcp_accepts(HTTP_PORT)


def child_of(parent, name):
    """Process id of parent's child whose command line names name."""
    for d in os.listdir("/proc"):
        if not d.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % d) as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
            with open("/proc/%s/cmdline" % d, "rb") as f:
                argv = f.read().split(b"\0")
        except (OSError, ValueError, IndexError):
            continue
        if ppid == parent and any(a.endswith(name.encode()) for a in argv):
            return int(d)
    raise AssertionError("no child %s of %d" % (name, parent))


def test_simulator_ending_by_itself_is_a_failure(request, run_dir, ports_turn):
    root = os.path.join(run_dir, "demo")
    request.node.e2e_logs.add(os.path.join(root, "tmp", "sdk_sim.log"))
    run = RunScript(root)
    try:
        run.wait_line("Ctrl-C stops.")
        os.kill(child_of(run.p.pid, "sdk_sim.py"), signal.SIGKILL)
        rc, err = run.finish()
    finally:
        run.stop()
    assert rc != 0
    assert "run.sh: the simulator ended by itself" in err and "sdk_sim.log" in err, err
    # The service went down with it.
    assert not procs.tcp_accepts(HTTP_PORT)


@pytest.mark.parametrize("port", [HTTP_PORT, WS_PORT])
def test_taken_port_ends_run_naming_it(run_dir, ports_turn, port):
    holder = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    holder.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    holder.bind(("127.0.0.1", port))
    holder.listen(1)
    try:
        rc, err = RunScript(os.path.join(run_dir, "demo")).finish()
    finally:
        holder.close()
    assert rc != 0
    assert "TCP port %d" % port in err, err
    # Nothing was left running on the root.
    assert not os.path.exists(os.path.join(run_dir, "demo", "tmp", "sdk_sim.ctl"))
