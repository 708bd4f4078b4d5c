"""Hundreds of client connections from many source addresses, driven by one
process with one selector: bodies that trickle at a set rate, answers read
at a set rate or never, each connection made again at once when the
service closes it. A test's own threads stay free for its honest client.

    with Crowd([group(...), ...]) as crowd:   # returns once every first
        ...                                   # connection is up
    crowd.stats                               # per group, after the end

The process runs in the caller's network namespace (it is forked from the
calling thread). IPv6 sources outside the configured addresses need a local
route for their prefix; the sockets bind them with IP_FREEBIND.
"""
import errno
import json
import os
import selectors
import socket
import struct
import subprocess
import sys
import time

IP_FREEBIND = 15
TCP_CLOSE_WAIT, TCP_CLOSE = 8, 7
TICK = 0.1


def group(name, port, sources, per_source=1, kind="body", path="/quelm/v1/no-such-route", length=65536,
          rate=600, reconnect=True, rcvbuf=None, host=None, lifetime=None, fresh=None):
    """One kind of client: "body" sends a POST head of length bytes and then
    its body at rate bytes/s (0: one byte, then nothing); "get" asks for
    path and reads the answer at rate bytes/s (0: never reads); "head"
    sends the first lines of a head that never ends. With lifetime (s) the
    client closes each connection itself after that long; with fresh (the
    first six groups of an IPv6 address, each with its colon), each
    connection made again leaves from a new address of it."""
    return {"name": name, "port": port, "sources": list(sources), "per_source": per_source, "kind": kind,
            "path": path, "length": length, "rate": rate, "reconnect": reconnect, "rcvbuf": rcvbuf, "host": host,
            "lifetime": lifetime, "fresh": fresh}


class Crowd:
    def __init__(self, groups, ready_timeout=60):
        self.groups = groups
        self.stats = None
        self.proc = subprocess.Popen([sys.executable, os.path.abspath(__file__)], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True)
        self.proc.stdin.write(json.dumps(groups) + "\n")
        self.proc.stdin.flush()
        line = self._line(ready_timeout)
        if line.strip() != "ready":
            self.close()
            raise RuntimeError("the crowd did not start: %r" % line)

    def _line(self, timeout):
        import select
        if not select.select([self.proc.stdout], [], [], timeout)[0]:
            return ""
        return self.proc.stdout.readline()

    def snapshot(self):
        """The counts so far, per group."""
        self.proc.stdin.write("stats\n")
        self.proc.stdin.flush()
        return json.loads(self._line(30))

    def close(self):
        if self.proc.poll() is None:
            try:
                self.proc.stdin.write("stop\n")
                self.proc.stdin.flush()
                line = self._line(30)
                if line:
                    self.stats = json.loads(line)
            except (OSError, ValueError):
                pass
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        return self.stats

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


# ---- the crowd process ----

class Conn:
    __slots__ = ("g", "src", "sock", "state", "credit", "sent", "status", "head", "last", "born")

    def __init__(self, g, src):
        self.g, self.src = g, src
        self.sock = None
        self.state = "connecting"
        self.credit = 0.0
        self.sent = 0
        self.status = None
        self.head = b""
        self.last = time.monotonic()
        self.born = None


class Runner:
    def __init__(self, groups):
        self.groups = groups
        self.sel = selectors.DefaultSelector()
        self.conns = set()
        self.stats = {g["name"]: {"opened": 0, "connected": 0, "closed": 0, "connect_failed": 0,
                                  "statuses": {}, "live": 0, "bytes": 0, "ended": 0} for g in groups}
        self.retry = []   # (when, group, source)
        self.fresh = 0

    def open(self, g, src):
        c = Conn(g, src)
        fam = socket.AF_INET6 if ":" in src else socket.AF_INET
        s = socket.socket(fam, socket.SOCK_STREAM)
        s.setblocking(False)
        st = self.stats[g["name"]]
        st["opened"] += 1
        try:
            if fam == socket.AF_INET6:
                s.setsockopt(socket.SOL_IP, IP_FREEBIND, 1)
            if g["rcvbuf"]:
                s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, g["rcvbuf"])
            s.bind((src, 0))
            host = g["host"] or ("::1" if fam == socket.AF_INET6 else "127.0.0.1")
            err = s.connect_ex((host, g["port"]))
        except OSError as e:
            err = e.errno
        if err not in (0, errno.EINPROGRESS):
            s.close()
            st["connect_failed"] += 1
            self.retry.append((time.monotonic() + 0.1, g, src))
            return
        c.sock = s
        self.conns.add(c)
        self.sel.register(s, selectors.EVENT_WRITE, c)

    def connected(self, c):
        st = self.stats[c.g["name"]]
        if c.sock.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR):
            st["connect_failed"] += 1
            self.drop(c, counted=False)
            return
        st["connected"] += 1
        st["live"] += 1
        c.state = "open"
        c.born = time.monotonic()
        g = c.g
        if g["kind"] == "body":
            data = ("POST %s HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                    "Content-Length: %d\r\n\r\n " % (g["path"], g["length"])).encode()
            c.sent = 1
        elif g["kind"] == "head":
            data = ("GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\n" % g["path"]).encode()
        else:
            data = ("GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" % g["path"]).encode()
        try:
            c.sock.send(data)
        except OSError:
            self.drop(c)
            return
        # Bodies and heads watch for the answer or the close; readers read
        # on ticks.
        if g["kind"] in ("body", "head"):
            self.sel.modify(c.sock, selectors.EVENT_READ, c)
        else:
            self.sel.unregister(c.sock)

    def drop(self, c, counted=True, ours=False):
        st = self.stats[c.g["name"]]
        if c.state == "open":
            st["live"] -= 1
            if ours:
                st["ended"] += 1
            elif counted:
                st["closed"] += 1
        try:
            self.sel.unregister(c.sock)
        except (KeyError, ValueError):
            pass
        c.sock.close()
        c.state = "gone"
        self.conns.discard(c)
        if c.g["reconnect"]:
            src = c.src
            if c.g["fresh"]:
                self.fresh += 1
                src = "%s%x:%x" % (c.g["fresh"], self.fresh >> 16, self.fresh & 0xffff)
            self.open(c.g, src)

    def note_status(self, c, data):
        if c.status is not None:
            return
        c.head += data
        if b"\r\n" in c.head or len(c.head) >= 12:
            parts = c.head.split(b" ", 2)
            c.status = parts[1].decode("latin-1") if len(parts) > 1 else "?"
            sts = self.stats[c.g["name"]]["statuses"]
            sts[c.status] = sts.get(c.status, 0) + 1

    def readable(self, c):
        try:
            data = c.sock.recv(65536)
        except OSError:
            data = b""
        if not data:
            self.drop(c)
            return
        self.note_status(c, data)

    def tick(self, dt):
        now = time.monotonic()
        for c in list(self.conns):
            if c.state != "open":
                continue
            g = c.g
            if g["lifetime"] and now - c.born >= g["lifetime"]:
                self.drop(c, ours=True)
                continue
            if g["kind"] == "head":
                continue
            if g["kind"] == "body":
                if g["rate"] <= 0 or c.sent >= g["length"]:
                    continue
                c.credit += g["rate"] * dt
                n = min(int(c.credit), g["length"] - c.sent)
                if n <= 0:
                    continue
                c.credit -= n
                try:
                    c.sock.send(b" " * n)
                    c.sent += n
                except BlockingIOError:
                    pass
                except OSError:
                    self.drop(c)
            elif g["rate"] > 0:
                c.credit += g["rate"] * dt
                n = int(c.credit)
                if n <= 0:
                    continue
                try:
                    data = c.sock.recv(n)
                except BlockingIOError:
                    continue
                except OSError:
                    data = b""
                if not data:
                    self.drop(c)
                    continue
                c.credit -= len(data)
                self.stats[g["name"]]["bytes"] += len(data)
                self.note_status(c, data)
            else:
                # Never reads: the status is peeked at, the close seen in the
                # socket's state.
                if c.status is None:
                    try:
                        self.note_status(c, c.sock.recv(16, socket.MSG_PEEK | socket.MSG_DONTWAIT))
                    except OSError:
                        pass
                info = c.sock.getsockopt(socket.IPPROTO_TCP, socket.TCP_INFO, 8)
                if struct.unpack("B", info[:1])[0] in (TCP_CLOSE_WAIT, TCP_CLOSE):
                    self.drop(c)

    def snapshot(self):
        return json.dumps(self.stats)

    def run(self):
        for g in self.groups:
            for src in g["sources"]:
                for _ in range(g["per_source"]):
                    self.open(g, src)
        ready = False
        stdin = sys.stdin.fileno()
        os.set_blocking(stdin, False)
        self.sel.register(stdin, selectors.EVENT_READ, None)
        pending = b""
        last = time.monotonic()
        started = last
        while True:
            for key, _ in self.sel.select(TICK / 2):
                c = key.data
                if c is None:
                    try:
                        chunk = os.read(stdin, 4096)
                    except BlockingIOError:
                        continue
                    if not chunk:
                        return
                    pending += chunk
                    while b"\n" in pending:
                        cmd, pending = pending.split(b"\n", 1)
                        if cmd.strip() == b"stop":
                            print(self.snapshot(), flush=True)
                            return
                        print(self.snapshot(), flush=True)
                elif c.state == "connecting":
                    self.connected(c)
                elif c.state == "open":
                    self.readable(c)
            now = time.monotonic()
            if self.retry:
                due = [r for r in self.retry if r[0] <= now]
                self.retry = [r for r in self.retry if r[0] > now]
                for _, g, src in due:
                    self.open(g, src)
            if now - last >= TICK:
                self.tick(now - last)
                last = now
            if not ready and (not any(c.state == "connecting" for c in self.conns) or now - started > 30):
                ready = True
                print("ready", flush=True)


if __name__ == "__main__":
    Runner(json.loads(sys.stdin.readline())).run()
