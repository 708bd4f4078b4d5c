"""Boots the kernel modules in the qemu guest (scripts/kernel-rig.sh) and
checks its lines. Without the guest image (fetched by the install step:
this test runs without network) the test is skipped with the reason; without
qemu or busybox too, except under CI (CI=true), whose install step puts them
there."""
import os
import pathlib
import re
import shutil
import subprocess

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
LIMIT = 600


def test_guest_runs_every_check():
    if not shutil.which("qemu-system-x86_64") or not shutil.which("busybox"):
        if os.environ.get("CI") == "true":
            pytest.fail("qemu-system-x86 and busybox-static are needed under CI")
        pytest.skip("no qemu-system-x86 or busybox-static")
    build = os.environ.get("CTRLHUB_BUILD", str(ROOT / "build" / "test"))
    run = subprocess.run([str(ROOT / "scripts" / "kernel-rig.sh"), build],
                         capture_output=True, text=True, timeout=LIMIT + 120)
    out = run.stdout + run.stderr
    if run.returncode == 2:
        # no guest image: the install step could not fetch it (no network)
        pytest.skip(out.strip())
    lines = [l for l in out.splitlines() if l.startswith("rig: ")]
    failing = [l for l in lines if l.startswith("rig: FAIL")]
    # the first line of each message is what a CI summary shows
    assert not failing, "; ".join(failing) + "\n" + "\n".join(lines)
    tally = [l for l in lines if l.startswith("rig: tally ")]
    assert tally, "no tally from the guest (exit %d): %s\n%s" % (
        run.returncode, " | ".join(out.strip().splitlines()[-3:]), out)
    m = re.match(r"rig: tally (\d+) ok, (\d+) failing", tally[-1])
    assert m and int(m.group(1)) > 0 and m.group(2) == "0", tally[-1]
    assert run.returncode == 0, "exit %d: %s" % (run.returncode, out)
