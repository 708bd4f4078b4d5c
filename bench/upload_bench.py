#!/usr/bin/python3
"""Upload throughput of the HTTP API (TCP 18102): one file sent as the part
"file" of a multipart/form-data POST, timed from connecting until the reply
has arrived, beside `cat` of the same file to /dev/null in the same run.

    /usr/bin/python3 bench/upload_bench.py [--runs N] [--size-mb M]
        [--route PATH]      (CTRLHUB_BUILD: build folder, default build/release)

Lays out a board root of its own, starts the simulated device-control
process and the service on it, and stops both at the end. The service's
ports are fixed, so the runs take the end-to-end tests' lock first. Loopback
only; MB here is 10^6 bytes.
"""
import argparse
import hashlib
import os
import socket
import statistics
import subprocess
import sys
import time

from bench_service import HTTP_PORT, loadavg, running_service

BOUNDARY = "----hubBenchBoundary5x1Rq0Zt"
STAGED = "userdata/iot/file/file"


def make_file(path, size):
    # Random bytes: a package has line breaks at random places, as here.
    with open(path, "wb") as f:
        left = size
        while left:
            n = min(left, 1 << 20)
            f.write(os.urandom(n))
            left -= n


def upload(route, path, size):
    """Seconds from connecting until the whole reply is in; (status, body)."""
    pre = ('--%s\r\nContent-Disposition: form-data; name="file"; filename="upload.bin"\r\n'
           "Content-Type: application/octet-stream\r\n\r\n" % BOUNDARY).encode()
    post = ("\r\n--%s--\r\n" % BOUNDARY).encode()
    head = ("POST %s HTTP/1.1\r\nHost: 127.0.0.1\r\n"
            "Content-Type: multipart/form-data; boundary=%s\r\nContent-Length: %d\r\n\r\n"
            % (route, BOUNDARY, len(pre) + size + len(post))).encode()
    t0 = time.perf_counter()
    s = socket.create_connection(("127.0.0.1", HTTP_PORT), timeout=300)
    try:
        s.sendall(head + pre)
        with open(path, "rb") as f:
            s.sendfile(f)  # kernel copy: the client is not what is measured
        s.sendall(post)
        reply = bytearray()
        while True:
            b = s.recv(65536)
            if not b:
                break
            reply += b
    finally:
        s.close()
    t = time.perf_counter() - t0
    line = bytes(reply).split(b"\r\n", 1)[0].split()
    status = int(line[1]) if len(line) > 1 else 0
    return t, status, bytes(reply).partition(b"\r\n\r\n")[2]


def cat_time(path):
    with open(os.devnull, "wb") as null:
        t0 = time.perf_counter()
        subprocess.run(["cat", path], stdout=null, check=True)
        return time.perf_counter() - t0


def digest(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for b in iter(lambda: f.read(1 << 20), b""):
            h.update(b)
    return h.hexdigest()


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--size-mb", type=int, default=100)
    ap.add_argument("--route", default="/quelm/v1/node/upgrade/upload")
    a = ap.parse_args()
    if not 1 <= a.runs <= 20 or not 1 <= a.size_mb <= 1000:
        sys.exit("runs 1..20, size 1..1000 MB")
    size = a.size_mb * 1000 * 1000

    with running_service("chup") as run:
        src = os.path.join(run.work, "upload.bin")
        staged = os.path.join(run.root, STAGED)
        make_file(src, size)
        build = run.build
        print("build %s, %d MB file, %d runs, load average %s" % (build, a.size_mb, a.runs, loadavg()))
        ups, cats = [], []
        for i in range(a.runs):
            if os.path.exists(staged):
                os.unlink(staged)
            cats.append(cat_time(src))
            t, status, body = upload(a.route, src, size)
            got = os.path.getsize(staged) if os.path.exists(staged) else -1
            if status != 200 or got != size:
                raise RuntimeError("run %d: status %d, staged %d of %d bytes, reply %r"
                                   % (i, status, got, size, body[:200]))
            ups.append(t)
            print("run %d: upload %.1f MB/s (%.2f s, reply %s), cat %.1f MB/s"
                  % (i, size / t / 1e6, t, body.decode("utf-8", "replace")[:60],
                     size / cats[-1] / 1e6))
        if digest(staged) != digest(src):
            raise RuntimeError("staged file differs from the one sent")
        up, cat = size / statistics.median(ups) / 1e6, size / statistics.median(cats) / 1e6
        print("upload: median %.1f MB/s (best %.1f)" % (up, size / min(ups) / 1e6))
        print("cat to /dev/null: median %.1f MB/s (best %.1f)" % (cat, size / min(cats) / 1e6))
        print("ratio upload / cat: %.3f; load average at the end %s" % (up / cat, loadavg()))


if __name__ == "__main__":
    main()
