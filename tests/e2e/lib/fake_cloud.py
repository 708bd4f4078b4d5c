"""A fake cloud platform for the cloud-link tests, all on loopback inside
the test's network namespace.

- `Pki`: a CA made for the run (openssl), certificates for "localhost", for
  another name, and for "localhost" from a CA the unit does not trust.
- `ApiServer`: the platform's HTTPS API. Decodes the "qelto" parameter,
  records every request, answers from a script per decoded path prefix
  (status, body, delay, a body sent chunked in two halves, a body shorter
  than its declared length, a stall before the connection closes).
- `SilentListener`: accepts connections and never answers.
- `WsServer`: a WebSocket endpoint (plain or TLS) that records the peer
  address, SNI, request path and frames; it can withhold pongs, ping, hold
  the opening handshake, send frames (also many in one write) and close, or
  read nothing after the handshake (with a small receive buffer).
- `StorageServer`: object storage taking form posts; records each form's
  parts (name, file name, bytes) and answers from a script (status, a stall,
  a body trickled over a time).
- `DownloadServer`: serves files by path: whole, aborted half-way, 404,
  500, slow, chunked (no declared length); records when each transfer
  started and ended.
- `BindState`: the platform's bind state for one unit, turning bound once
  the fake WebSocket got 0xF0300 with the expected token.
"""
import base64
import hashlib
import http.server
import json
import os
import re
import socket
import ssl
import struct
import subprocess
import threading
import time
import urllib.parse

WS_GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"


def _openssl(*args, cwd):
    subprocess.run(["openssl"] + list(args), cwd=cwd, check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)


class Pki:
    """Keys and certificates made at test time in folder d."""

    def __init__(self, d):
        self.d = d
        os.makedirs(d, exist_ok=True)
        self.ca = self._ca("ca", "ctrlhub test CA")
        self.other_ca = self._ca("other_ca", "untrusted test CA")
        self.localhost = self._leaf("localhost", "ca", "DNS:localhost,IP:127.0.0.1")
        self.wrong_name = self._leaf("other", "ca", "DNS:other.invalid")
        self.untrusted = self._leaf("untrusted", "other_ca", "DNS:localhost,IP:127.0.0.1")

    def _ca(self, name, cn):
        _openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                 "-subj", "/CN=%s" % cn, "-keyout", name + ".key", "-out", name + ".pem",
                 "-addext", "basicConstraints=critical,CA:TRUE",
                 "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=self.d)
        return os.path.join(self.d, name + ".pem")

    def _leaf(self, name, ca, san):
        ext = os.path.join(self.d, name + ".ext")
        with open(ext, "w") as f:
            f.write("subjectAltName=%s\nbasicConstraints=CA:FALSE\n"
                    "extendedKeyUsage=serverAuth\n" % san)
        _openssl("req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=%s" % name,
                 "-keyout", name + ".key", "-out", name + ".csr", cwd=self.d)
        _openssl("x509", "-req", "-in", name + ".csr", "-CA", ca + ".pem", "-CAkey", ca + ".key",
                 "-CAcreateserial", "-days", "2", "-extfile", name + ".ext",
                 "-out", name + ".pem", cwd=self.d)
        return (os.path.join(self.d, name + ".pem"), os.path.join(self.d, name + ".key"))

    def server_context(self, leaf, sni_seen=None):
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(*leaf)
        if sni_seen is not None:
            def on_sni(_sock, name, _ctx):
                sni_seen.append(name)
            ctx.sni_callback = on_sni
        return ctx


class Reply:
    """An answer of the fake API. `missing`: the declared length is this
    much longer than the body sent, then the connection closes; `stall`:
    after the body the connection is held this many seconds (less when the
    server closes first), then closed. `trickle` (object storage only): the
    body goes out a byte at a time, spread over this many seconds, so the
    transfer never looks stalled."""

    def __init__(self, status=200, body=b"", delay=0.0, chunked=False, headers=(), missing=0,
                 stall=0.0, trickle=0.0):
        self.status = status
        self.headers = list(headers)
        self.body = body if isinstance(body, bytes) else json.dumps(body).encode()
        self.delay = delay
        self.chunked = chunked
        self.missing = missing
        self.stall = stall
        self.trickle = trickle


class ApiServer:
    """The platform's HTTPS API on 127.0.0.1 (TLS with the given leaf)."""

    def __init__(self, pki, leaf=None, port=0):
        self.requests = []
        self.lock = threading.Lock()
        self.script = {}   # decoded path prefix -> list of Reply (last one stays)
        self.released = threading.Event()   # ends every stall
        api = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *a):
                pass

            def _serve(self):
                n = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(n) if n else b""
                raw_query = urllib.parse.urlsplit(self.path).query
                decoded = ""
                if raw_query.startswith("qelto="):
                    try:
                        decoded = base64.b64decode(raw_query[len("qelto="):]).decode()
                    except Exception:
                        decoded = "?"
                rec = {"method": self.command, "path": self.path, "query": raw_query,
                       "decoded": decoded, "headers": list(self.headers.items()), "body": body,
                       "time": time.monotonic()}
                with api.lock:
                    api.requests.append(rec)
                reply = api._pick(decoded)
                if callable(reply):
                    reply = reply(rec)
                if reply.delay:
                    time.sleep(reply.delay)
                self.send_response(reply.status)
                for name, value in reply.headers:
                    self.send_header(name, value)
                self.send_header("Content-Type", "application/json")
                if reply.chunked:
                    self.send_header("Transfer-Encoding", "chunked")
                    self.end_headers()
                    half = len(reply.body) // 2
                    for part in (reply.body[:half], reply.body[half:]):
                        self.wfile.write(b"%x\r\n%s\r\n" % (len(part), part))
                        self.wfile.flush()
                        time.sleep(0.1)
                    self.wfile.write(b"0\r\n\r\n")
                else:
                    self.send_header("Content-Length", str(len(reply.body) + reply.missing))
                    self.end_headers()
                    self.wfile.write(reply.body)
                self.wfile.flush()
                self.close_connection = True
                if reply.stall:
                    api.released.wait(reply.stall)
                if reply.missing or reply.stall:
                    try:
                        self.connection.shutdown(socket.SHUT_RDWR)
                    except OSError:
                        pass

            do_GET = _serve
            do_POST = _serve
            do_PUT = _serve

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
        self.httpd.daemon_threads = True
        self.httpd.socket = pki.server_context(leaf or pki.localhost).wrap_socket(
            self.httpd.socket, server_side=True)
        self.port = self.httpd.server_address[1]
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def _pick(self, decoded):
        with self.lock:
            best = None
            for prefix in self.script:
                if decoded.startswith(prefix) and (best is None or len(prefix) > len(best)):
                    best = prefix
            if best is None:
                return Reply(404, b"{}")
            queue = self.script[best]
            return queue.pop(0) if len(queue) > 1 else queue[0]

    def answer(self, prefix, *replies):
        with self.lock:
            self.script[prefix] = list(replies)

    def taken(self, prefix=""):
        with self.lock:
            out = [r for r in self.requests if r["decoded"].startswith(prefix)]
            return out

    def clear(self):
        with self.lock:
            self.requests.clear()

    def close(self):
        self.released.set()
        self.httpd.shutdown()
        self.httpd.server_close()


class SilentListener:
    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(16)
        self.port = self.sock.getsockname()[1]
        self.conns = []
        self.t = threading.Thread(target=self._run, daemon=True)
        self.t.start()

    def _run(self):
        while True:
            try:
                c, _ = self.sock.accept()
            except OSError:
                return
            self.conns.append(c)

    def close(self):
        self.sock.close()
        for c in self.conns:
            c.close()


class WsConn:
    def __init__(self, server, sock, addr):
        self.server = server
        self.sock = sock
        self.addr = addr
        self.path = None
        self.frames = []     # (opcode, payload) of data frames
        self.pings = []      # (time, payload) of pings from the unit
        self.pongs = []      # (time, payload) of pongs from the unit
        self.closed = threading.Event()
        self.close_code = None  # of the unit's close frame, once one came
        self.opened = threading.Event()
        self.wlock = threading.Lock()
        self.cond = threading.Condition()
        threading.Thread(target=self._run, daemon=True).start()

    def _recv_exact(self, n):
        out = b""
        while len(out) < n:
            chunk = self.sock.recv(n - len(out))
            if not chunk:
                raise EOFError
            out += chunk
        return out

    def _handshake(self):
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise EOFError
            data += chunk
        lines = data.split(b"\r\n")
        self.path = lines[0].split(b" ")[1].decode()
        key = ""
        for ln in lines[1:]:
            if ln.lower().startswith(b"sec-websocket-key:"):
                key = ln.split(b":", 1)[1].strip().decode()
        self.server.gate.wait()
        accept = base64.b64encode(hashlib.sha1((key + WS_GUID).encode()).digest()).decode()
        self.sock.sendall(("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                           "Connection: Upgrade\r\nSec-WebSocket-Accept: %s\r\n\r\n" % accept).encode())
        self.opened.set()

    def _run(self):
        try:
            self._handshake()
            if not self.server.reads:
                self.server.stopped.wait()
                return
            while True:
                b0, b1 = self._recv_exact(2)
                op = b0 & 0x0F
                n = b1 & 0x7F
                if n == 126:
                    n, = struct.unpack(">H", self._recv_exact(2))
                elif n == 127:
                    n, = struct.unpack(">Q", self._recv_exact(8))
                mask = self._recv_exact(4) if b1 & 0x80 else b"\0\0\0\0"
                payload = bytearray(self._recv_exact(n))
                for i in range(n):
                    payload[i] ^= mask[i % 4]
                payload = bytes(payload)
                now = time.monotonic()
                with self.cond:
                    if op == 0x9:
                        self.pings.append((now, payload))
                        if self.server.answer_pings:
                            self.send(0xA, payload)
                    elif op == 0xA:
                        self.pongs.append((now, payload))
                    elif op == 0x8:
                        if len(payload) >= 2:
                            self.close_code, = struct.unpack(">H", payload[:2])
                        try:
                            self.send(0x8, payload[:2])
                        except OSError:
                            pass
                        break
                    else:
                        self.frames.append((op, payload))
                    self.cond.notify_all()
                if op in (0x1, 0x2) and self.server.on_message:
                    self.server.on_message(self, op, payload)
        except (EOFError, OSError, ValueError):
            pass
        finally:
            self.closed.set()
            with self.cond:
                self.cond.notify_all()
            try:
                self.sock.close()
            except OSError:
                pass

    @staticmethod
    def _message(op, payload):
        payload = bytes(payload)
        n = len(payload)
        if n < 126:
            head = struct.pack("BB", 0x80 | op, n)
        elif n < 65536:
            head = struct.pack(">BBH", 0x80 | op, 126, n)
        else:
            head = struct.pack(">BBQ", 0x80 | op, 127, n)
        return head + payload

    def send(self, op, payload=b""):
        with self.wlock:
            self.sock.sendall(self._message(op, payload))

    def send_binary(self, data):
        self.send(0x2, data)

    def send_burst(self, messages):
        """Binary messages, all in one write."""
        with self.wlock:
            self.sock.sendall(b"".join(self._message(0x2, m) for m in messages))

    def send_text(self, data):
        self.send(0x1, data)

    def ping(self, payload=b"hi"):
        self.send(0x9, payload)

    def close(self, code=1000):
        try:
            self.send(0x8, struct.pack(">H", code))
        except OSError:
            pass

    def drop(self):
        """Ends the TCP connection without a close handshake."""
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()

    def wait_frames(self, count, timeout=10.0, pred=None):
        """The data frames, once at least count (matching pred) have come."""
        end = time.monotonic() + timeout
        with self.cond:
            while True:
                got = [f for f in self.frames if pred is None or pred(f)]
                if len(got) >= count:
                    return got
                left = end - time.monotonic()
                if left <= 0:
                    return got
                self.cond.wait(left)


class WsServer:
    """`reads=False`: every connection reads nothing after its handshake
    (its receive buffer small, so what the unit sends stays with it)."""

    def __init__(self, tls_context=None, reads=True):
        self.tls = tls_context
        self.reads = reads
        self.stopped = threading.Event()
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        if not reads:
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(16)
        self.port = self.sock.getsockname()[1]
        self.conns = []
        self.attempts = []   # (time, peer address) of every TCP connection
        self.tls_failures = 0
        self.gate = threading.Event()
        self.gate.set()
        self.answer_pings = True
        self.on_message = None
        self.cond = threading.Condition()
        threading.Thread(target=self._run, daemon=True).start()

    def _run(self):
        while True:
            try:
                s, addr = self.sock.accept()
            except OSError:
                return
            with self.cond:
                self.attempts.append((time.monotonic(), addr))
                self.cond.notify_all()
            threading.Thread(target=self._accept, args=(s, addr), daemon=True).start()

    def _accept(self, s, addr):
        if self.tls is not None:
            try:
                s.settimeout(10)
                s = self.tls.wrap_socket(s, server_side=True)
                s.settimeout(None)
            except (ssl.SSLError, OSError):
                with self.cond:
                    self.tls_failures += 1
                    self.cond.notify_all()
                s.close()
                return
        c = WsConn(self, s, addr)
        with self.cond:
            self.conns.append(c)
            self.cond.notify_all()

    def wait_conns(self, count, timeout=15.0):
        end = time.monotonic() + timeout
        with self.cond:
            while len(self.conns) < count:
                left = end - time.monotonic()
                if left <= 0:
                    break
                self.cond.wait(left)
            return list(self.conns)

    def wait_attempts(self, count, timeout=15.0):
        end = time.monotonic() + timeout
        with self.cond:
            while len(self.attempts) < count:
                left = end - time.monotonic()
                if left <= 0:
                    break
                self.cond.wait(left)
            return list(self.attempts)

    def close(self):
        self.stopped.set()
        self.sock.close()
        for c in self.conns:
            c.drop()


def _read_body(handler):
    """The request body, by Content-Length or chunked."""
    if handler.headers.get("Transfer-Encoding", "").lower() == "chunked":
        out = b""
        while True:
            n = int(handler.rfile.readline().strip().split(b";")[0], 16)
            if n == 0:
                handler.rfile.readline()
                return out
            out += handler.rfile.read(n)
            handler.rfile.readline()
    n = int(handler.headers.get("Content-Length") or 0)
    return handler.rfile.read(n) if n else b""


def parse_form(body, content_type):
    """[(name, filename or None, bytes)] of a multipart/form-data body."""
    m = re.search(r'boundary="?([^";]+)"?', content_type or "")
    if not m:
        return None
    delim = b"--" + m.group(1).encode()
    parts = []
    for chunk in body.split(delim)[1:]:
        if chunk.startswith(b"--"):
            break
        head, _, data = chunk[2:].partition(b"\r\n\r\n")
        if data.endswith(b"\r\n"):
            data = data[:-2]
        disp = ""
        for ln in head.split(b"\r\n"):
            k, _, v = ln.decode("utf-8", "replace").partition(":")
            if k.strip().lower() == "content-disposition":
                disp = v
        name = re.search(r'(?:^|;)\s*name="([^"]*)"', disp)
        fname = re.search(r'filename="([^"]*)"', disp)
        parts.append((name.group(1) if name else None, fname.group(1) if fname else None, data))
    return parts


class _TlsHttp:
    """A threading HTTP server on 127.0.0.1, TLS with the leaf when given."""

    def __init__(self, handler, pki=None, leaf=None):
        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        self.httpd.daemon_threads = True
        if pki is not None:
            self.httpd.socket = pki.server_context(leaf or pki.localhost).wrap_socket(
                self.httpd.socket, server_side=True)
        self.port = self.httpd.server_address[1]
        self.scheme = "https" if pki is not None else "http"
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def url(self, path="/"):
        return "%s://localhost:%d%s" % (self.scheme, self.port, path)

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


class StorageServer(_TlsHttp):
    """Object storage: records every form post, answers from the script
    (Reply objects, the last one stays; a Reply with delay stalls)."""

    def __init__(self, pki=None):
        self.forms = []     # {"path", "headers", "parts", "time", "done"}
        self.script = [Reply(204)]
        self.lock = threading.Lock()
        self.cond = threading.Condition(self.lock)
        store = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *a):
                pass

            def do_POST(self):
                body = _read_body(self)
                rec = {"path": self.path, "headers": list(self.headers.items()),
                       "parts": parse_form(body, self.headers.get("Content-Type")),
                       "time": time.monotonic(), "done": None}
                with store.cond:
                    store.forms.append(rec)
                    reply = store.script.pop(0) if len(store.script) > 1 else store.script[0]
                    store.cond.notify_all()
                if reply.delay:
                    time.sleep(reply.delay)
                self.send_response(reply.status)
                self.send_header("Content-Length", str(len(reply.body)))
                self.end_headers()
                if reply.trickle and reply.body:
                    step = reply.trickle / len(reply.body)
                    try:
                        for i in range(len(reply.body)):
                            self.wfile.write(reply.body[i:i + 1])
                            self.wfile.flush()
                            time.sleep(step)
                    except OSError:
                        pass
                else:
                    self.wfile.write(reply.body)
                self.wfile.flush()
                self.close_connection = True
                with store.cond:
                    rec["done"] = time.monotonic()
                    store.cond.notify_all()

        super().__init__(Handler, pki)

    def answer(self, *replies):
        with self.lock:
            self.script = list(replies)

    def wait_forms(self, count, timeout=15.0):
        end = time.monotonic() + timeout
        with self.cond:
            while len(self.forms) < count:
                left = end - time.monotonic()
                if left <= 0:
                    break
                self.cond.wait(left)
            return list(self.forms)


class DownloadServer(_TlsHttp):
    """Files by path. Modes: "whole", "half" (announces the whole length,
    sends half and closes), "404", "500", "slow" (in pieces over `slow`
    seconds), "chunked" (no declared length)."""

    def __init__(self, pki=None):
        self.files = {}     # path -> (bytes, mode)
        self.transfers = []  # {"path", "start", "end"}
        self.slow = 2.0
        self.lock = threading.Lock()
        self.cond = threading.Condition(self.lock)
        dl = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *a):
                pass

            def do_GET(self):
                rec = {"path": self.path, "start": time.monotonic(), "end": None}
                with dl.cond:
                    dl.transfers.append(rec)
                    data, mode = dl.files.get(self.path, (b"", "404"))
                try:
                    if mode in ("404", "500"):
                        page = b"<html>error page</html>"
                        self.send_response(int(mode))
                        self.send_header("Content-Length", str(len(page)))
                        self.end_headers()
                        self.wfile.write(page)
                    elif mode == "chunked":
                        self.send_response(200)
                        self.send_header("Transfer-Encoding", "chunked")
                        self.end_headers()
                        try:
                            for i in range(0, len(data), 16384):
                                part = data[i:i + 16384]
                                self.wfile.write(b"%x\r\n%s\r\n" % (len(part), part))
                            self.wfile.write(b"0\r\n\r\n")
                        except OSError:   # the unit stopped taking it
                            self.close_connection = True
                            return
                    else:
                        self.send_response(200)
                        self.send_header("Content-Length", str(len(data)))
                        self.end_headers()
                        if mode == "half":
                            self.wfile.write(data[:len(data) // 2])
                            self.wfile.flush()
                            time.sleep(0.2)
                            self.close_connection = True
                            self.connection.shutdown(socket.SHUT_RDWR)
                            return
                        if mode == "slow":
                            step = max(1, len(data) // 8)
                            for i in range(0, len(data), step):
                                time.sleep(dl.slow / 8)
                                self.wfile.write(data[i:i + step])
                                self.wfile.flush()
                        else:
                            self.wfile.write(data)
                    self.wfile.flush()
                    self.close_connection = True
                finally:
                    with dl.cond:
                        rec["end"] = time.monotonic()
                        dl.cond.notify_all()

        super().__init__(Handler, pki)

    def put(self, path, data, mode="whole"):
        with self.lock:
            self.files[path] = (data, mode)

    def wait_transfers(self, count, timeout=20.0):
        """The transfers, once count of them have ended."""
        end = time.monotonic() + timeout
        with self.cond:
            while len([t for t in self.transfers if t["end"] is not None]) < count:
                left = end - time.monotonic()
                if left <= 0:
                    break
                self.cond.wait(left)
            return list(self.transfers)


class BindState:
    """The bind-state answers of the fake API: not bound until the fake
    WebSocket receives 0xF0300 {"token": token} (then bound), unless fixed
    with `bound`. Other frames go on to `on_message` when set."""

    REGISTER = 0xF0300

    def __init__(self, api, ws, token, sn, name="bob", delay=0.0):
        self.api = api
        self.token = token
        self.sn = sn
        self.name = name
        self.delay = delay
        self.bound = False
        self.registers = []   # data of every 0xF0300 received
        self.register_times = []
        self.on_message = None
        api.answer("v1/drovask-service/devices/", self._reply)
        if ws is not None:
            ws.on_message = self._message

    def _reply(self, rec):
        body = {"binded": self.bound, "sn": self.sn}
        if self.bound:
            body["username"] = self.name
        return Reply(200, body, delay=self.delay)

    def _message(self, conn, op, payload):
        if len(payload) >= 40:
            code, = struct.unpack_from("<I", payload, 32)
            n, = struct.unpack_from("<H", payload, 38)
            if code == self.REGISTER:
                data = payload[40:40 + n]
                self.registers.append(data)
                self.register_times.append(time.monotonic())
                try:
                    if json.loads(data) == {"token": self.token}:
                        self.bound = True
                except ValueError:
                    pass
        if self.on_message:
            self.on_message(conn, op, payload)
