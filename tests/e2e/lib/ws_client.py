"""WebSocket client of the report channel (TCP 18103).

Every report arrives as one binary message: an SDK frame whose first block
carries the JSON prefix {"source", "Seq", "sn"} and whose second block the
report code and data.
"""
import os
import socket
import sys
import time

import websocket

from . import raw_http

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "..", "..", "tools", "sdk_sim"))
from sdk_frame import parse_report_frame  # noqa: E402

WS_PORT = 18103


def connect_from(source, url, timeout=10.0):
    """A WebSocket client whose connection leaves from the address source
    (any 127.x.y.z is loopback's own; an IPv6 one as raw_http binds it)."""
    host, port = url.split("//", 1)[1].rsplit(":", 1)
    sock = raw_http.client_socket(int(port), timeout, source, host.strip("[]"))
    try:
        return websocket.create_connection(url, timeout=timeout, socket=sock)
    except Exception:
        sock.close()
        raise


class ReportSocket:
    def __init__(self, host="127.0.0.1", port=WS_PORT, timeout=10.0, source=None):
        self.url = "ws://%s:%d" % (host, port)
        if source is None:
            self.ws = websocket.create_connection(self.url, timeout=timeout)
        else:
            self.ws = connect_from(source, self.url, timeout)
        self.timeout = timeout
        self._early = []
        # The handshake's answer can reach us before the server has put the
        # connection on its report list; its answer to a first message
        # comes after that, so no report pushed from here on is missed.
        self.ws.send("hello")
        while True:
            op, data = self.ws.recv_data()
            if op == websocket.ABNF.OPCODE_TEXT and data == b"ok":
                break
            self._early.append((op, data))

    def close(self):
        try:
            self.ws.close()
        except Exception:
            pass

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def recv_message(self, timeout=None):
        """(opcode, bytes) of the next message."""
        if self._early:
            return self._early.pop(0)
        self.ws.settimeout(timeout if timeout is not None else self.timeout)
        return self.ws.recv_data()

    def recv_report(self, timeout=None):
        """The next binary message decoded as a report frame (a dict; see
        sdk_frame.parse_report_frame; 'problems' lists layout faults)."""
        op, data = self.recv_message(timeout)
        if op != websocket.ABNF.OPCODE_BINARY:
            raise AssertionError("report is not a binary message: opcode %d %r" % (op, data[:80]))
        return parse_report_frame(data)

    def wait_report(self, code, timeout=None):
        """Skips other reports until one with this report code comes."""
        deadline = time.monotonic() + (timeout if timeout is not None else self.timeout)
        seen = []
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError("no report %#x; saw %s" %
                                     (code, [hex(r.get("code", 0)) for r in seen]))
            try:
                r = self.recv_report(left)
            except websocket.WebSocketTimeoutException:
                continue
            if r.get("code") == code:
                return r
            seen.append(r)
