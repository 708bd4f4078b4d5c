"""Raw HTTP over a socket, for what urllib hides: the exact bytes of a
response (chunk sizes), bodies sent in pieces, uploads broken off."""
import socket
import time

HTTP_PORT = 18102


IP_FREEBIND = 15


def client_socket(port, timeout, source=None, host=None):
    """A TCP connection to the service (at host, by default loopback) from
    the address source if given: any 127.x.y.z is loopback's own; an IPv6
    source goes to ::1 and is bound with IP_FREEBIND (its prefix needs a
    local route on lo)."""
    if source and ":" in source:
        s = socket.socket(socket.AF_INET6, socket.SOCK_STREAM)
        try:
            s.setsockopt(socket.SOL_IP, IP_FREEBIND, 1)
            s.settimeout(timeout)
            s.bind((source, 0))
            s.connect((host or "::1", port))
        except OSError:
            s.close()
            raise
        return s
    return socket.create_connection((host or "127.0.0.1", port), timeout=timeout,
                                    source_address=(source, 0) if source else None)


def connect(port=HTTP_PORT, timeout=30.0, source=None):
    """A connection to the service; from the address source if given (see
    client_socket)."""
    s = client_socket(port, timeout, source)
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return s


def head(method, path, length=None, headers=None):
    lines = ["%s %s HTTP/1.1" % (method, path), "Host: 127.0.0.1"]
    for k, v in (headers or {}).items():
        lines.append("%s: %s" % (k, v))
    if length is not None:
        lines.append("Content-Length: %d" % length)
    return ("\r\n".join(lines) + "\r\n\r\n").encode()


def closed_by_peer(s, timeout):
    """True once the other end closes (or resets) s within timeout."""
    s.settimeout(timeout)
    try:
        return s.recv(1) == b""
    except ConnectionResetError:
        return True
    except socket.timeout:
        return False


def read_all(s):
    out = bytearray()
    while True:
        try:
            b = s.recv(65536)
        except ConnectionResetError:
            break
        if not b:
            break
        out += b
    return bytes(out)


def read_all_or_raise(s):
    """As read_all, but a reset before the end raises."""
    out = bytearray()
    while True:
        b = s.recv(65536)
        if not b:
            return bytes(out)
        out += b


def parse(raw):
    """(status, reason, headers dict with lower-case names, body bytes)."""
    h, _, body = raw.partition(b"\r\n\r\n")
    lines = h.decode("latin-1").split("\r\n")
    parts = lines[0].split(" ", 2)
    status = int(parts[1]) if len(parts) > 1 else 0
    reason = parts[2] if len(parts) > 2 else ""
    headers = {}
    for ln in lines[1:]:
        k, _, v = ln.partition(":")
        headers[k.strip().lower()] = v.strip()
    return status, reason, headers, body


def chunks(body):
    """The size lines and data of a chunked body; asserts its framing."""
    sizes, data, i = [], bytearray(), 0
    while True:
        j = body.index(b"\r\n", i)
        size_line = body[i:j].decode()
        n = int(size_line, 16)
        sizes.append(size_line)
        i = j + 2
        if n == 0:
            assert body[i:] == b"\r\n", body[i:i + 20]
            return sizes, bytes(data)
        data += body[i:i + n]
        assert body[i + n:i + n + 2] == b"\r\n"
        i += n + 2


def request(method, path, body=b"", headers=None, pieces=None, pause=0.0, port=HTTP_PORT, source=None):
    """Sends a whole request (in the given piece sizes, if any) and returns
    parse() of the response."""
    s = connect(port, source=source)
    try:
        data = head(method, path, len(body) if body or method != "GET" else None, headers) + body
        if pieces:
            i = 0
            for n in pieces:
                s.sendall(data[i:i + n])
                i += n
                if pause:
                    time.sleep(pause)
            s.sendall(data[i:])
        else:
            s.sendall(data)
        return parse(read_all(s))
    finally:
        s.close()


# Text before the first boundary line, which the server skips: longer than
# one read (65535 bytes), so a body that begins with it is read in two
# reads at least, however the client's bytes arrive.
TWO_READS_PREAMBLE = (b"p" * 1022 + b"\r\n") * 65


def multipart(parts, boundary="----hubBoundary7MA4YWxkTrZu0gW", preamble=b""):
    """Body of a multipart/form-data upload: parts are (name, filename or
    None, bytes), after the preamble."""
    out = bytearray(preamble)
    for name, filename, data in parts:
        out += b"--" + boundary.encode() + b"\r\n"
        if filename is None:
            out += b'Content-Disposition: form-data; name="%s"\r\n\r\n' % name.encode()
        else:
            out += (b'Content-Disposition: form-data; name="%s"; filename="%s"\r\n'
                    b"Content-Type: application/octet-stream\r\n\r\n" % (name.encode(), filename.encode()))
        out += data + b"\r\n"
    out += b"--" + boundary.encode() + b"--\r\n"
    return bytes(out), "multipart/form-data; boundary=" + boundary
