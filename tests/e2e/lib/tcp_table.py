"""The TCP sockets of the calling thread's network namespace, as the kernel
lists them in /proc/thread-self/net/tcp and tcp6: what a test looks at to
see a connection's state and its queues on both of its ends."""
import socket
from collections import namedtuple

# inode 0: a connection the kernel holds for its listener, not yet accepted.
Entry = namedtuple("Entry", "local_addr local_port remote_addr remote_port state tx_queue rx_queue inode")
ESTABLISHED = 0x01
_V4_MAPPED = "0000000000000000FFFF0000"


def _addr(hex_addr):
    """An IPv4 address (also one mapped into IPv6) as text; other IPv6
    addresses as their hexadecimal form."""
    if hex_addr.startswith(_V4_MAPPED):
        hex_addr = hex_addr[len(_V4_MAPPED):]
    if len(hex_addr) == 8:
        return socket.inet_ntoa(int(hex_addr, 16).to_bytes(4, "little"))
    return hex_addr


def entries():
    out = []
    for name in ("tcp", "tcp6"):
        try:
            with open("/proc/thread-self/net/" + name) as f:
                lines = f.read().splitlines()[1:]
        except OSError:
            continue
        for ln in lines:
            fields = ln.split()
            local, remote = fields[1].rsplit(":", 1), fields[2].rsplit(":", 1)
            tx, rx = fields[4].split(":")
            out.append(Entry(_addr(local[0]), int(local[1], 16), _addr(remote[0]), int(remote[1], 16),
                             int(fields[3], 16), int(tx, 16), int(rx, 16), int(fields[9])))
    return out


def established_from(port, addr):
    """Connections whose local port is port and whose peer is addr, in
    state ESTABLISHED."""
    return sum(1 for e in entries()
               if e.local_port == port and e.remote_addr == addr and e.state == ESTABLISHED)


def drained(sock):
    """Everything sock sent has been read by the other end, when that end is
    in this namespace too (or the connection is gone)."""
    addr, port = sock.getsockname()[:2]
    for e in entries():
        if e.local_port == port and e.local_addr == addr and e.tx_queue:
            return False
        if e.remote_port == port and e.remote_addr == addr and e.rx_queue:
            return False
    return True
