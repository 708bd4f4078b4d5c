"""Uploads staged to files while the body arrives, one at a time, and file
download answers."""
import hashlib
import json
import os
import threading
import time

import pytest

from lib import raw_http
from lib.procs import wait_until

UPLOAD = "/quelm/v1/custom/logo"
IMPORT = "/quelm/v1/project-file/import"


def staged(service, name):
    return os.path.join(service.root, "userdata/iot/file", name)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def post_upload(path, parts, pieces=None, boundary="----hubBoundary7MA4YWxkTrZu0gW", port=18102):
    body, ctype = raw_http.multipart(parts, boundary)
    return raw_http.request("POST", path, body, {"Content-Type": ctype}, pieces=pieces, port=port)


def test_parts_staged_byte_for_byte(service):
    long_line = os.urandom(200000).replace(b"\n", b"x")
    cases = [
        ("zero bytes", [("file", "a.bin", b"")]),
        ("one byte", [("file", "a.bin", b"Z")]),
        ("no line break at end", [("file", None, b"abc\r\ndef")]),
        ("keeps its own trailing CRLF", [("file", "a.bin", b"data\r\n")]),
        ("bare LF and CR inside", [("file", "a.bin", b"a\nb\rc\r\r\n\n--x\r\n-")]),
        ("line longer than a read", [("file", "a.bin", long_line)]),
        ("several parts", [("config", None, b'{"type":1}'), ("file", "f.iot", os.urandom(70000)),
                           ("interfaceIds", None, b"[1,2]")]),
    ]
    for what, parts in cases:
        status, _, _, body = post_upload(UPLOAD, parts)
        assert status == 200, what
        for name, _, data in parts:
            assert read(staged(service, name)) == data, what


def test_boundary_split_across_reads(service):
    data = b"0123456789" * 50
    body, ctype = raw_http.multipart([("config", None, b"{}"), ("file", "a", data)])
    head = raw_http.head("POST", UPLOAD, len(body), {"Content-Type": ctype})
    # Cut the body at every few bytes around the second boundary line, the
    # line end before it and the closing boundary.
    cut = body.index(b"\r\n------hub", 60)
    for offset in (cut - 1, cut, cut + 1, cut + 5, len(body) - 3, len(body) - 1):
        s = raw_http.connect()
        try:
            s.sendall(head + body[:offset])
            time.sleep(0.05)
            s.sendall(body[offset:])
            status = raw_http.parse(raw_http.read_all(s))[0]
        finally:
            s.close()
        assert status == 200, offset
        assert read(staged(service, "file")) == data, offset
        assert read(staged(service, "config")) == b"{}", offset


def test_header_forms_accepted(service):
    data = b"quoted and lower-case"
    body, _ = raw_http.multipart([("file", "a", data)], boundary="qb")
    status = raw_http.request("POST", UPLOAD, body,
                              {"content-type": 'multipart/form-data; boundary="qb"'})[0]
    assert status == 200
    assert read(staged(service, "file")) == data
    # A closing boundary that ends the body without its line end closes it.
    body, ctype = raw_http.multipart([("file", "a", b"last")])
    status = raw_http.request("POST", UPLOAD, body[:-2], {"Content-Type": ctype})[0]
    assert status == 200
    assert read(staged(service, "file")) == b"last"


def test_only_plain_known_part_names_stored(service):
    parts = [("../x", "a", b"up"), ("", "a", b"empty"), ("other", "a", b"other"),
             ("config", None, b"kept")]
    status = post_upload(UPLOAD, parts)[0]
    assert status == 200
    root = os.path.join(service.root, "userdata/iot")
    assert not os.path.exists(os.path.join(root, "x"))
    assert sorted(os.listdir(os.path.join(root, "file"))) == ["config"]
    assert read(staged(service, "config")) == b"kept"


def test_report_port_stores_nothing(service):
    post_upload(UPLOAD, [("file", "a", b"via 18103")], port=18103)
    assert not os.path.exists(staged(service, "file"))


def test_body_without_closing_boundary(service, reports):
    body, ctype = raw_http.multipart([("file", "a", b"cut short")])
    body = body[:body.rindex(b"\r\n--")]
    status, _, _, got = raw_http.request("POST", IMPORT, body, {"Content-Type": ctype}, pieces=[200])
    assert status == 400 and got == b""
    # The flag is free again.
    assert post_upload(UPLOAD, [("file", "a", b"next")])[0] == 200
    assert read(staged(service, "file")) == b"next"


def _progress_states(reports, timeout=10):
    """States of the file-transfer reports up to the one that ends."""
    states = []
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        rep = reports.wait_report(0x40830, timeout=deadline - time.monotonic())
        doc = json.loads(rep["data"])
        states.append((doc["state"], doc["type"], doc["mode"]))
        if doc["state"] != 1:
            return states
    raise AssertionError("no final progress report: %s" % states)


def test_aborted_upload_frees_flag_and_fails_progress(service, reports):
    body, ctype = raw_http.multipart([("file", "p.iot", os.urandom(300000))])
    s = raw_http.connect()
    s.sendall(raw_http.head("POST", IMPORT, len(body), {"Content-Type": ctype}))
    s.sendall(body[:100000])
    # Cut off once the upload is under way.
    doc = json.loads(reports.wait_report(0x40830, timeout=30)["data"])
    states = [(doc["state"], doc["type"], doc["mode"])]
    s.sendall(body[100000:200000])
    time.sleep(0.3)
    s.close()
    if states[-1][0] == 1:
        states += _progress_states(reports)
    assert states[0] == (1, 2, 1) and states[-1][0] == 4, states
    data = os.urandom(5000)
    assert post_upload(UPLOAD, [("file", "a", data)])[0] == 200
    assert read(staged(service, "file")) == data


def test_second_upload_refused_while_one_runs(service):
    first = os.urandom(3 * 1024 * 1024)
    body, ctype = raw_http.multipart([("file", "big", first)])
    s = raw_http.connect()
    s.sendall(raw_http.head("POST", UPLOAD, len(body), {"Content-Type": ctype}))
    s.sendall(body[:1024 * 1024])
    time.sleep(0.3)
    try:
        body2, ctype2 = raw_http.multipart([("config", None, b"second")])
        status, reason, _, got = raw_http.request("POST", UPLOAD, body2, {"Content-Type": ctype2})
        assert (status, reason, got) == (406, "File transfer not acceptable", b"")
        s.sendall(body[1024 * 1024:])
        assert raw_http.parse(raw_http.read_all(s))[0] == 200
    finally:
        s.close()
    assert read(staged(service, "file")) == first
    assert not os.path.exists(staged(service, "config"))


def _vm_hwm_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def test_hundred_megabytes_streamed(service):
    block = os.urandom(1024 * 1024)
    size = 100 * 1024 * 1024
    boundary = b"----hubBoundary100"
    pre = (b"--" + boundary + b"\r\nContent-Disposition: form-data; name=\"file\"; filename=\"u\"\r\n"
           b"Content-Type: application/octet-stream\r\n\r\n")
    post = b"\r\n--" + boundary + b"--\r\n"
    before = _vm_hwm_kb(service.proc.pid)
    s = raw_http.connect(timeout=120)
    try:
        s.sendall(raw_http.head("POST", UPLOAD, len(pre) + size + len(post),
                                {"Content-Type": "multipart/form-data; boundary=" + boundary.decode()}))
        s.sendall(pre)
        digest = hashlib.sha256()
        for i in range(size // len(block)):
            chunk = block[i % 7:] + block[:i % 7]
            digest.update(chunk)
            s.sendall(chunk)
        s.sendall(post)
        assert raw_http.parse(raw_http.read_all(s))[0] == 200
    finally:
        s.close()
    h = hashlib.sha256()
    with open(staged(service, "file"), "rb") as f:
        for b in iter(lambda: f.read(1 << 20), b""):
            h.update(b)
    assert h.hexdigest() == digest.hexdigest()
    # Far less than the body: read buffer and the pending-data buffer only.
    assert _vm_hwm_kb(service.proc.pid) - before < 60 * 1024


def test_download_of_missing_file_is_empty(service):
    # Before any log export or vi cache save the files they name are missing.
    for path in ("/quelm/v1/node/exportlog", "/quelm/v1/node/vi_cache_export"):
        status, _, headers, body = raw_http.request("GET", path)
        assert status == 200 and body == b"", path
        assert "transfer-encoding" not in headers
