"""Boots the kernel modules in the qemu guests (scripts/kernel-rig.sh), the
host's amd64 and the board's arm64, and checks their lines. Without a
guest image (fetched by the install step: this test runs without network)
the test is skipped with the reason; without qemu or busybox too, except
under CI (CI=true), whose install step puts them there. The arm64 guest is
left out with the arm64 tree (CTRLHUB_ARM64=0)."""
import os
import pathlib
import re
import subprocess

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
LIMIT = 600


@pytest.mark.parametrize("arch", ["amd64", "arm64"])
def test_guest_runs_every_check(arch):
    if arch == "arm64" and os.environ.get("CTRLHUB_ARM64", "1") == "0":
        pytest.skip("the arm64 guest is left out (CTRLHUB_ARM64=0)")
    build = os.environ.get("CTRLHUB_BUILD", str(ROOT / "build" / "test"))
    run = subprocess.run([str(ROOT / "scripts" / "kernel-rig.sh"), "--arch", arch, build],
                         capture_output=True, text=True, timeout=LIMIT + 120)
    out = run.stdout + run.stderr
    if run.returncode == 3:
        # a tool missing
        if os.environ.get("CI") == "true":
            pytest.fail("under CI the install step puts them there: " + out.strip())
        pytest.skip(out.strip())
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
    # every test module's checks ran, test_pcm's (trel_pcm's exports no
    # board module calls) among them
    for name in ("test_i2c then unloads", "test_pwm and test_gpio unload",
                 "test_pcm loads", "test_pcm unloads"):
        assert "rig: ok " + name in lines, name
    assert run.returncode == 0, "exit %d: %s" % (run.returncode, out)
