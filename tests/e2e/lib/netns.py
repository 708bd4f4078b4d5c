"""A private network namespace for the test that runs on this thread.

`enter_fresh()` moves the calling thread into a new network namespace with
only loopback up. Sockets it opens afterwards, threads it starts and
processes it forks live there too, so every server a test starts (the
service on its fixed ports, TLS or UDP peers, raw sockets) is seen by that
test alone. Unix sockets on paths are not part of a network namespace: the
simulator's socket under the board root still joins the two sides.

`hold()` and `made_in()` give a test a second namespace beside its own, for
a host at the far end of a veth.
"""
import ctypes
import fcntl
import os
import socket
import struct
import subprocess
import threading

from . import procs

CLONE_NEWNET = 0x40000000
SIOCGIFFLAGS = 0x8913
SIOCSIFFLAGS = 0x8914
IFF_UP = 0x1
_IFREQ = "16sH22x"

_libc = ctypes.CDLL(None, use_errno=True)


def _loopback_up():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        got = fcntl.ioctl(s, SIOCGIFFLAGS, struct.pack(_IFREQ, b"lo", 0))
        flags = struct.unpack(_IFREQ, got)[1]
        fcntl.ioctl(s, SIOCSIFFLAGS, struct.pack(_IFREQ, b"lo", flags | IFF_UP))


def enter_fresh():
    """None once the thread is in a fresh namespace with loopback up, else
    why it could not be made (then the thread stays where it was)."""
    old = os.open("/proc/thread-self/ns/net", os.O_RDONLY | os.O_CLOEXEC)
    try:
        if _libc.unshare(CLONE_NEWNET) != 0:
            return "unshare(CLONE_NEWNET): %s" % os.strerror(ctypes.get_errno())
        try:
            _loopback_up()
        except OSError as e:
            _libc.setns(old, CLONE_NEWNET)   # back where it was: no loopback is worse
            return "loopback up: %s" % e
        return None
    finally:
        os.close(old)


def current():
    """Identity of the calling thread's network namespace."""
    return os.stat("/proc/thread-self/ns/net").st_ino


def hold():
    """A sleeping process in a network namespace of its own (no name),
    returned once that namespace exists: it lives while the process does."""
    holder = subprocess.Popen(["sleep", "100000"], preexec_fn=lambda: _libc.unshare(CLONE_NEWNET),
                              stdin=subprocess.DEVNULL)
    ns = "/proc/%d/ns/net" % holder.pid
    procs.wait_until(lambda: os.readlink(ns) != os.readlink("/proc/thread-self/ns/net"), 5,
                     "a held network namespace")
    return holder


def made_in(ns_pid, make):
    """What make() returns, called on a thread joined to the network
    namespace of ns_pid: a socket made there stays there. OSError, with
    why, when the thread cannot join it or make() fails."""
    out = {}

    def run():
        fd = os.open("/proc/%d/ns/net" % ns_pid, os.O_RDONLY)
        try:
            if _libc.setns(fd, CLONE_NEWNET) != 0:
                out["err"] = os.strerror(ctypes.get_errno())
                return
            out["made"] = make()
        except OSError as e:
            out["err"] = str(e)
        finally:
            os.close(fd)
    t = threading.Thread(target=run)
    t.start()
    t.join()
    if "made" not in out:
        raise OSError(out.get("err"))
    return out["made"]
