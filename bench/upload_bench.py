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
import fcntl
import hashlib
import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

REPO = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
LOCK = "/tmp/ctrlhub-e2e.lock"
HTTP_PORT, WS_PORT = 18102, 18103
BOUNDARY = "----hubBenchBoundary5x1Rq0Zt"
STAGED = "userdata/iot/file/file"


def tcp_accepts(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=0.5):
            return True
    except OSError:
        return False


def http_answers():
    try:
        with urllib.request.urlopen("http://127.0.0.1:%d/quelm/v1/" % HTTP_PORT, timeout=2):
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


def loadavg():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--size-mb", type=int, default=100)
    ap.add_argument("--route", default="/quelm/v1/node/upgrade/upload")
    a = ap.parse_args()
    if not 1 <= a.runs <= 20 or not 1 <= a.size_mb <= 1000:
        sys.exit("runs 1..20, size 1..1000 MB")
    build = os.environ.get("CTRLHUB_BUILD") or os.path.join(REPO, "build", "release")
    binary = os.path.join(build, "ctrlhub")
    if not os.access(binary, os.X_OK):
        sys.exit("not built: " + binary)
    size = a.size_mb * 1000 * 1000

    work = tempfile.mkdtemp(prefix="chup", dir="/tmp")
    root = os.path.join(work, "r")
    src = os.path.join(work, "upload.bin")
    staged = os.path.join(root, STAGED)
    procs = []
    ok = False
    lock = open(LOCK, "w")
    try:
        subprocess.run(["bash", os.path.join(REPO, "tools/board_root/layout.sh"), root],
                       check=True, stdout=subprocess.DEVNULL)
        make_file(src, size)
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
        env = dict(os.environ, CTRLHUB_BOARD_ROOT=root)
        env.setdefault("ASAN_OPTIONS", "detect_leaks=0")
        svc = subprocess.Popen([binary], env=env, stdout=open(os.path.join(work, "ctrlhub.log"), "wb"),
                               stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                               start_new_session=True)
        procs.append(svc)
        wait_for(http_answers, 60, "HTTP on port %d" % HTTP_PORT, svc)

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


if __name__ == "__main__":
    main()
