"""scripts/test.sh stopped while a phase runs: SIGINT or SIGTERM ends the
whole run with 130 or 143, with what the phase started, and no later phase
starts. The phase is the arm64 units, whose ctest is a stand-in here that
notes its start and waits."""
import os
import signal
import subprocess

import pytest

from lib import procs

TEST_SH = os.path.join(procs.REPO, "scripts", "test.sh")

# (the signal, whether the phase's ctest ignores SIGINT, the status)
STOP_ROWS = [
    ("SIGINT", False, 130),
    ("SIGTERM", False, 143),
    # it is then ended after the grace the run gives it
    ("SIGINT", True, 130),
]


def alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    # a zombie is gone for this purpose
    with open("/proc/%d/stat" % pid) as f:
        return f.read().rsplit(")", 1)[1].split()[0] != "Z"


@pytest.mark.parametrize("sig,ignores,status", STOP_ROWS,
                         ids=["%s%s" % (r[0], ", ignored by the phase" if r[1] else "") for r in STOP_ROWS])
def test_a_stop_ends_the_whole_run(tmp_path, sig, ignores, status):
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    starts = tmp_path / "starts"
    ctest = bin_dir / "ctest"
    ctest.write_text("#!/bin/bash\n%secho $$ >>'%s'\nexec sleep 120\n" % ("trap '' INT\n" if ignores else "", starts))
    ctest.chmod(0o755)
    tree = tmp_path / "arm64"
    tree.mkdir()
    env = dict(os.environ, PATH="%s:%s" % (bin_dir, os.environ["PATH"]), CTRLHUB_ARM64="1",
               CTRLHUB_ARM64_BUILD=str(tree), CTRLHUB_JOBS="1")
    # A run started in the background without job control (as some CI
    # launchers start pytest) has SIGINT ignored, and a shell cannot trap a
    # signal ignored at its start: the run gets the default back, as from a
    # terminal.
    p = subprocess.Popen(["env", "--default-signal=INT", "bash", TEST_SH, "arm64", "arm64"],
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                         stdin=subprocess.DEVNULL, env=env, start_new_session=True)
    pid = None
    try:
        procs.wait_until(lambda: starts.exists() and starts.read_text().strip(), 30, "the phase's start")
        [pid] = [int(x) for x in starts.read_text().split()]
        p.send_signal(getattr(signal, sig))
        assert p.wait(60) == status, p.stdout.read()
        procs.wait_until(lambda: not alive(pid), 10, "the end of the phase's ctest")
        # No later phase started.
        assert starts.read_text().split() == [str(pid)]
        assert b"stopped by %s in the arm64 phase" % sig.encode() in p.stdout.read()
    finally:
        if p.poll() is None:
            os.killpg(p.pid, signal.SIGKILL)
            p.wait()
        if pid is not None and alive(pid):
            os.kill(pid, signal.SIGKILL)
