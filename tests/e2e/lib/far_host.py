"""A second host for a test: a network namespace of its own (held by a
sleeping process, no name), joined to the test's namespace by a veth pair.
The test's end has NEAR, the far end FAR; sockets made with `connect` leave
from FAR. `cut()` sets the far end down, so the link goes silent with no
FIN or RST, as when a client is unplugged; `mend()` brings it back.

Only inside the test's own namespace (see netns.py): the caller checks
that, never in the machine's own.
"""
import socket
import subprocess

from . import netns
from .pair import ip

NEAR, FAR = "10.89.0.1", "10.89.0.2"
NEAR_IF, FAR_IF = "fh0", "fh1"


class FarHost:
    def __init__(self):
        self.holder = netns.hold()
        pid = self.holder.pid
        ns = "/proc/%d/ns/net" % pid
        ip("link", "add", NEAR_IF, "type", "veth", "peer", "name", FAR_IF)
        ip("link", "set", FAR_IF, "netns", ns)
        ip("addr", "add", NEAR + "/24", "dev", NEAR_IF)
        ip("link", "set", NEAR_IF, "up")
        ip("addr", "add", FAR + "/24", "dev", FAR_IF, ns_pid=pid)
        ip("link", "set", FAR_IF, "up", ns_pid=pid)
        ip("link", "set", "lo", "up", ns_pid=pid)

    def connect(self, port, timeout=10.0):
        """A TCP connection from FAR to NEAR:port, made inside the far
        namespace (where the socket stays)."""
        try:
            return netns.made_in(self.holder.pid, lambda: socket.create_connection((NEAR, port), timeout=timeout))
        except OSError as e:
            raise OSError("far host cannot connect: %s" % e)

    def cut(self):
        ip("link", "set", FAR_IF, "down", ns_pid=self.holder.pid)

    def mend(self):
        ip("link", "set", FAR_IF, "up", ns_pid=self.holder.pid)

    def close(self):
        self.holder.kill()
        self.holder.wait()
        # The pair goes with the far namespace; this is for a holder that
        # was slow to go.
        subprocess.run(["ip", "link", "del", NEAR_IF], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

