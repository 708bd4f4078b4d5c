"""The README as a newcomer pastes it: its first requests against the
service on the simulator (inside the test's namespace), each answering as
the README shows; its one-test block run from the repository root; and
every relative link of README.md and docs/*.md leading to a file."""
import glob
import os
import re
import subprocess

import pytest

import conftest
from conftest import build_dir
from lib import procs

README = os.path.join(procs.REPO, "README.md")


def section(title):
    """The indented code lines of one README section, unindented."""
    with open(README) as f:
        text = f.read()
    m = re.search(r"^## %s\n(.*?)(?=^## |\Z)" % re.escape(title), text, re.S | re.M)
    assert m, "README has no section %r" % title
    return [l[4:] for l in m.group(1).splitlines() if l.startswith("    ")]


def shown(answer):
    """A shown answer as a pattern: "..." stands for any text."""
    return re.compile(".*".join(re.escape(p) for p in answer.split("...")), re.S)


def first_requests():
    """(command, shown answer) in README order: the curl lines and the
    Python heredoc, each followed by its "# " answer line."""
    lines = section("First requests")
    out = []
    i = 0
    while i < len(lines):
        cmd = lines[i]
        if cmd.startswith("/usr/bin/python3 - <<'PY'"):
            end = lines.index("PY", i)
            cmd = "\n".join(lines[i:end + 1])
            i = end
        i += 1
        if not cmd.startswith(("curl ", "/usr/bin/python3")):
            continue
        assert i < len(lines) and lines[i].startswith("# "), "no answer shown after %r" % cmd
        out.append((cmd, lines[i][2:]))
        i += 1
    return out


def run_pasted(cmd, timeout=60, env=None):
    r = subprocess.run(["bash", "-c", cmd], cwd=procs.REPO, capture_output=True, text=True,
                       timeout=timeout, env=env)
    return r.returncode, r.stdout, r.stderr


def test_first_requests_answer_as_shown(service):
    steps = first_requests()
    curls = [s for s in steps if s[0].startswith("curl ")]
    assert len(curls) >= 3 and any(c.startswith("/usr/bin/python3") for c, _ in steps)
    for cmd, answer in steps:
        rc, out, err = run_pasted(cmd)
        assert rc == 0, (cmd, out, err)
        out = out.strip()
        if cmd.startswith("curl "):
            assert shown(answer).fullmatch(out), "%s\nshown:  %s\nanswer: %s" % (cmd, answer, out)
        else:
            # The first report that comes: any code, a frame without faults,
            # its JSON.
            code, rest = answer.split(" ", 1)
            assert re.fullmatch(r"0x[0-9a-f]+ \[\] b'[\[{].*", out), (answer, out, err)
            assert re.fullmatch(r"0x[0-9a-f]+", code) and rest.startswith("[] b'"), answer
    # The name read back is the one the change sent.
    sent = re.search(r'"name":"([^"]+)"', curls[1][0]).group(1)
    assert '"name":"%s"' % sent in curls[2][1]


def one_test_commands():
    """The one-test block: its commands, continuation lines joined."""
    lines = section("Tests")
    cmds, cur = [], ""
    for l in lines:
        if l.startswith("#") and not cur:
            continue
        cur += l.rstrip("\\").rstrip() + " " if l.endswith("\\") else l
        if not l.endswith("\\"):
            cmds.append(cur.strip())
            cur = ""
    return cmds


def test_one_test_block_runs_as_pasted_from_the_root():
    build = build_dir()
    if not os.path.exists(os.path.join(build, "CTestTestfile.cmake")):
        pytest.skip("test tree not built: %s" % build)
    cmds = one_test_commands()
    assert len(cmds) == 2 and "ctest" in cmds[0] and "pytest" in cmds[1], cmds
    # The tree the README names, or this run's when it lies elsewhere.
    rel = os.path.relpath(build, procs.REPO)
    env = {k: v for k, v in os.environ.items() if k != "CTRLHUB_BUILD"}
    # Pasted into one shell, one after the other: a command that leaves
    # the shell elsewhere fails the next.
    block = "set -e\n" + "\n".join(re.sub(r"\bbuild/test\b", lambda m: rel, c) for c in cmds)
    rc, out, err = run_pasted(block, timeout=900, env=env)
    assert rc == 0, (block, out, err)
    assert "0 tests failed out of 1" in out, (block, out)
    assert re.search(r"^1 passed", out, re.M), (block, out)


def test_service_of_one_test_checks_leaks_as_the_whole_run(service):
    with open("/proc/%d/environ" % service.proc.p.pid, "rb") as f:
        env = dict(e.decode().split("=", 1) for e in f.read().split(b"\0") if b"=" in e)
    # What scripts/test.sh exports, or what the caller set instead.
    assert env.get("ASAN_OPTIONS") == os.environ["ASAN_OPTIONS"]
    if "ASAN_OPTIONS" not in conftest.CALLER_SANITIZER_ENV:
        assert "detect_leaks=1" in env["ASAN_OPTIONS"].split(":")
    supp = re.search(r"suppressions=([^:]+)", env.get("LSAN_OPTIONS", ""))
    assert supp and os.path.isfile(supp.group(1)), env.get("LSAN_OPTIONS")


LINK = re.compile(r"\[[^\]]*\]\(([^)\s]+)\)")


def test_relative_links_resolve():
    broken = []
    for path in [README] + sorted(glob.glob(os.path.join(procs.REPO, "docs", "*.md"))):
        with open(path) as f:
            text = f.read()
        for target in LINK.findall(text):
            if re.match(r"[a-z][a-z0-9+.-]*:", target) or target.startswith("#"):
                continue
            dest = os.path.join(os.path.dirname(path), target.split("#", 1)[0])
            if not os.path.exists(dest):
                broken.append("%s: %s" % (os.path.relpath(path, procs.REPO), target))
    assert not broken, "links to nothing:\n" + "\n".join(broken)
