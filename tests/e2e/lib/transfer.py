"""Helpers of the file-transfer tests: uploads, progress reports, archives
and whole folder trees."""
import io
import json
import os
import tarfile
import time

from lib import raw_http

RATE = 0x40830


def upload(path, parts, recorded=False):
    """POSTs a multipart body; (status, reply bytes). recorded: the body is
    longer than one read, so the service reads it after the read that
    brought the request line and records the upload's progress; a small
    body sent at once comes in that read and is not recorded."""
    body, ctype = raw_http.multipart(parts, preamble=raw_http.TWO_READS_PREAMBLE if recorded else b"")
    status, _, _, got = raw_http.request("POST", path, body, {"Content-Type": ctype})
    return status, got


def config(doc):
    return ("config", None, json.dumps(doc).encode())


def pushes(reports, until_state=(2, 4), timeout=10, count=None, finals=1):
    """(percent, state, mode, type) of the progress reports up to the
    finals-th whose state is in until_state (or count reports). A recorded
    upload whose handler pushes its own steps ends twice: the handler's last
    push and the record's."""
    out = []
    n_final = 0
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        rep = reports.wait_report(RATE, timeout=max(0.1, deadline - time.monotonic()))
        d = json.loads(rep["data"])
        assert d["subpercent"] == d["percent"] and d["code"] == 0 and d["message"] == "ok", d
        out.append((d["percent"], d["state"], d["mode"], d["type"]))
        if count is not None and len(out) >= count:
            return out
        if count is None and d["state"] in until_state:
            n_final += 1
            if n_final >= finals:
                return out
    raise AssertionError("no final progress push: %s" % out)


def assert_steps(got, expected):
    """The handler's steps [(percent, state), ...] among the pushes of a
    recorded upload: in order, with only the record's running pushes (state
    1) and its final push (the handler's last values) between them."""
    it = iter((p, s) for p, s, _, _ in got)
    for step in expected:
        for seen in it:
            if seen == step:
                break
            assert seen[1] == 1, (got, expected)
        else:
            raise AssertionError("step %s missing: %s" % (step, got))
    rest = list(it)
    assert all(r == expected[-1] or r[1] == 1 for r in rest), (got, expected)


def tree(folder):
    """{relative path: ("d",) | ("f", bytes) | ("l", target)} of a folder."""
    out = {}
    for base, dirs, files in os.walk(folder):
        for n in dirs + files:
            p = os.path.join(base, n)
            rel = os.path.relpath(p, folder)
            if os.path.islink(p):
                out[rel] = ("l", os.readlink(p))
            elif os.path.isdir(p):
                out[rel] = ("d",)
            else:
                with open(p, "rb") as f:
                    out[rel] = ("f", f.read())
    return out


def members(data):
    """{name: bytes or None (folder)} of a gzip tar."""
    out = {}
    with tarfile.open(fileobj=io.BytesIO(data), mode="r:gz") as t:
        for m in t.getmembers():
            out[m.name] = t.extractfile(m).read() if m.isfile() else None
    return out


def make_archive(entries, fmt=tarfile.PAX_FORMAT):
    """A gzip tar of entries: (name, bytes) files, (name, None) folders,
    (name, "->target") symbolic links."""
    buf = io.BytesIO()
    with tarfile.open(fileobj=buf, mode="w:gz", format=fmt) as t:
        for name, data in entries:
            info = tarfile.TarInfo(name)
            if data is None:
                info.type = tarfile.DIRTYPE
                info.mode = 0o755
                t.addfile(info)
            elif isinstance(data, str) and data.startswith("->"):
                info.type = tarfile.SYMTYPE
                info.linkname = data[2:]
                t.addfile(info)
            else:
                info.size = len(data)
                info.mode = 0o644
                t.addfile(info, io.BytesIO(data))
    return buf.getvalue()


def conf_entries(model=29214, extra=()):
    """A small configuration folder as archive entries."""
    dev = {"model": "Imported", "name": "Imported unit", "timezone": 0, "upgd_flag": 0,
           "ntp_enable": 0, "ntp_addr": "pool.ntp.org", "modelid": model}
    return [("conf", None), ("conf/device", None),
            ("conf/device/device.json", json.dumps(dev).encode()),
            ("conf/trigger", None), ("conf/trigger/imported.json", b"[1,2,3]"),
            ("conf/custom", None), ("conf/custom/custom_file.json", b'{"mode":2}')] + list(extra)
