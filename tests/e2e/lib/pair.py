"""Two units of a redundant pair, built wholly inside the test's own network
namespace (see netns.py), so parallel tests and two clones never share a
bridge, subnet or namespace name.

Each unit gets a network namespace of its own (held by a sleeping process;
no name), whose eth0 is one end of a veth pair; the other ends join a bridge
in the test's namespace, where the test reaches both units and can take a
unit's address for a test peer. No namespace has a default route. Each unit
has a short board root, a simulator that answers the unit's eth0 address,
the board web server stand-in on TCP 8080 and `ctrlhub` with test hooks on.

`TestPeer` frames on its own (the link frame: 40-byte header, request block)
and records, answers, stays silent or delays.
"""
import ctypes
import json
import os
import socket
import struct
import subprocess
import threading
import time

from . import netns, procs
from .http_client import Http

CLONE_NEWNET = 0x40000000
_libc = ctypes.CDLL(None, use_errno=True)

SUBNET = "10.88.0"
TEST_IP = SUBNET + ".254"
HEARTBEAT_PORT, SYNC_PORT = 18105, 18106
BOARD_WEB = os.path.join(procs.REPO, "tools", "board_web", "board_web.py")
MODE_FILE = "userdata/iot/device_mode_info.json"
TIMING_FILE = "usr/process/stand-in/redundancy_timing.json"

_ip_lock = threading.Lock()


def ip(*args, ns_pid=None):
    """Runs `ip` in the test's namespace, or in the namespace of ns_pid."""
    argv = ["ip"] + list(args)
    if ns_pid is None:
        subprocess.run(argv, check=True, stdout=subprocess.DEVNULL)
        return
    fd = os.open("/proc/%d/ns/net" % ns_pid, os.O_RDONLY)
    try:
        subprocess.run(argv, check=True, stdout=subprocess.DEVNULL,
                       preexec_fn=lambda: _libc.setns(fd, CLONE_NEWNET), pass_fds=(fd,))
    finally:
        os.close(fd)


def _enter(fd):
    def pre():
        if _libc.setns(fd, CLONE_NEWNET) != 0:
            os._exit(111)
        os.setsid()
    return pre


class NsProc(procs.Proc):
    """A process started in the namespace whose descriptor is ns_fd."""

    def __init__(self, name, argv, log_path, ns_fd, env=None):
        self.name = name
        self.argv = argv
        self.log_path = log_path
        self.logf = open(log_path, "ab")
        self.p = subprocess.Popen(argv, stdout=self.logf, stderr=subprocess.STDOUT,
                                  stdin=subprocess.DEVNULL, env=env, preexec_fn=_enter(ns_fd),
                                  pass_fds=(ns_fd,))


def bridge():
    """The test namespace's bridge (made once per test)."""
    with _ip_lock:
        # (/sys shows the namespace it was mounted in, not this one.)
        if subprocess.run(["ip", "link", "show", "br0"], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode == 0:
            return
        ip("link", "add", "br0", "type", "bridge")
        ip("addr", "add", TEST_IP + "/24", "dev", "br0")
        ip("link", "set", "br0", "up")


def take_address(addr):
    """Gives the test namespace a unit's address (a test peer in its place)."""
    bridge()
    ip("addr", "add", addr + "/24", "dev", "br0")


def udp_flood(build, src, to, rate, seconds, port=HEARTBEAT_PORT):
    """A stranger's heartbeat-shaped datagrams from src to one of a unit's
    ports (tests/e2e/udp_flood.c, target udp_flood of the build tree), rate
    a second (0: as fast as one sender can): the started sender, whose
    stdout ends with "sent N in S s"."""
    return subprocess.Popen([os.path.join(build, "tests", "udp_flood"), src, to, str(port), str(rate),
                             str(seconds)], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)


def net_reply(addr):
    return {"arr": [{"interface": {"slot": 100},
                     "netinfo": {"dhcp": False, "ipaddr": addr, "netmask": "255.255.255.0",
                                 "gateway": ""},
                     "mode": "ALONE"}]}


class Unit:
    def __init__(self, name, run_dir, addr, build, proto_py, logs=None):
        self.name = name
        self.addr = addr
        self.root = os.path.join(run_dir, name)
        self.build = build
        self.proto_py = proto_py
        self.logs = logs
        procs.layout_board_root(self.root)
        bridge()
        # The namespace, held by a process that sleeps.
        self.holder = netns.hold()
        self.ns_fd = os.open("/proc/%d/ns/net" % self.holder.pid, os.O_RDONLY)
        veth = "v" + name
        ip("link", "add", veth, "type", "veth", "peer", "name", "e" + name)
        ip("link", "set", "e" + name, "netns", "/proc/%d/ns/net" % self.holder.pid)
        ip("link", "set", veth, "master", "br0", "up")
        p = self.holder.pid
        ip("link", "set", "lo", "up", ns_pid=p)
        ip("link", "set", "e" + name, "name", "eth0", ns_pid=p)
        ip("addr", "add", addr + "/24", "dev", "eth0", ns_pid=p)
        ip("link", "set", "eth0", "up", ns_pid=p)
        self.sim = None
        self.svc = None
        self.web = None
        self.http = Http(host=addr)

    def path(self, rel):
        return os.path.join(self.root, rel.lstrip("/"))

    def _log(self, name):
        p = os.path.join(os.path.dirname(self.root), "%s_%s.log" % (self.name, name))
        if self.logs is not None:
            self.logs.add(p)
        return p

    def settings(self, enable, mode, master, backup, real=None):
        with open(self.path(MODE_FILE), "w") as f:
            json.dump({"isEnable": enable, "mode": mode, "masterIp": master, "backupIp": backup,
                       "n_current_real_mode": mode if real is None else real}, f)

    def timing(self, **values):
        with open(self.path(TIMING_FILE), "w") as f:
            json.dump(values, f)

    def start(self, wait=True, before_service=None):
        from .sim_client import SimClient
        if self.sim is None:
            self.sim = procs.start_sim(self.root, self._log("sdk_sim"), self.proto_py)
            self.sim_client = SimClient(os.path.join(self.root, "tmp", "sdk_sim.ctl"))
            self.sim_client.set_reply(0x30008, message="GetDeviceNetInfo", fields=net_reply(self.addr))
            self.start_web()
        if before_service:
            before_service()
        # Started again: the log goes on, and the hook socket is a new one.
        self._runs = self.log_text().count("init done")
        if hasattr(self, "_hook"):
            self._hook.close()
            del self._hook
        env = dict(os.environ)
        env["CTRLHUB_BOARD_ROOT"] = self.root
        env["CTRLHUB_TEST_HOOKS"] = "1"
        env.setdefault("ASAN_OPTIONS", "detect_leaks=0")
        self.svc = NsProc("ctrlhub", [os.path.join(self.build, "ctrlhub")], self._log("ctrlhub"), self.ns_fd,
                          env=env)
        if wait:
            self.wait_ready()
        return self

    def start_web(self):
        """The board web server stand-in (again, after stop_web)."""
        self.web = NsProc("board_web", [procs.PYTHON, BOARD_WEB, "--root", self.root, "--host", "0.0.0.0"],
                          self._log("board_web"), self.ns_fd)
        procs.wait_until(lambda: self._web_answers(), 20, "board web server of unit %s" % self.name, self.web)

    def stop_web(self):
        """Stops the board web server: a pull from this unit cannot download."""
        self.web.stop()

    def _web_answers(self):
        try:
            socket.create_connection((self.addr, 8080), timeout=1).close()
            return True
        except OSError:
            return False

    def wait_ready(self):
        procs.wait_until(lambda: self._http_answers(), 60, "HTTP of unit %s" % self.name, self.svc, step=0.2)
        procs.wait_until(lambda: self.log_text().count("init done") > self._runs, 60,
                         "the end of start-up of unit %s" % self.name, self.svc)

    @property
    def proc(self):
        return self.svc

    def _http_answers(self):
        try:
            self.http.request("GET", "/quelm/v1/")
            return True
        except Exception:
            return False

    def log_text(self):
        try:
            with open(self.path(procs.SERVICE_LOG), "rb") as f:
                return f.read().decode("utf-8", "replace")
        except OSError:
            return ""

    def udp_counters(self):
        """The "Udp:" counters of the unit's namespace (/proc/net/snmp as
        seen there): RcvbufErrors counts datagrams the kernel dropped for a
        full socket queue, InErrors also those a socket filter refused."""
        with open("/proc/%d/net/snmp" % self.holder.pid) as f:
            rows = [line.split() for line in f if line.startswith("Udp:")]
        return dict(zip(rows[0][1:], map(int, rows[1][1:])))

    def hook(self, line):
        if not hasattr(self, "_hook"):
            path = self.path("tmp/ctrlhub_backup_hook")

            def connected():
                s = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
                try:
                    s.connect(path)  # a file left by an earlier run refuses
                except OSError:
                    s.close()
                    return False
                s.settimeout(60)
                self._hook = s
                return True
            procs.wait_until(connected, 30, "backup hook of %s" % self.name)
        self._hook.send(line.encode())
        return json.loads(self._hook.recv(1 << 20).decode())

    def stop(self):
        status = None
        if self.svc is not None:
            status = self.svc.stop(grace=5.0)
        if self.web is not None:
            self.web.stop()
        if self.sim is not None:
            self.sim_client.close()
            self.sim.stop()
        if hasattr(self, "_hook"):
            self._hook.close()
        self.holder.kill()
        self.holder.wait()
        os.close(self.ns_fd)
        return status


# ---- Link frames ----

def frame(code, data=b"", seq=0, reply=False, data_len=None, frame_len=None, magic=b"TREL"):
    """One link frame: header, body header, one block."""
    n_data = len(data) if data_len is None else data_len
    body = struct.pack("<IHHBB", seq | (0x80000000 if reply else 0), 1, 0, 0, 0)
    body += struct.pack("<IhH", code, 0, n_data) + data
    n_frame = len(body) if frame_len is None else frame_len
    head = magic + struct.pack("<BBIIHH", 0, 1, 0, 0, 0, n_frame)
    head += struct.pack("<HH", 0, 0)
    return head + body


def parse(raw):
    """(seq with bit 31, code, err, data) of a link frame."""
    seq, = struct.unpack_from("<I", raw, 22)
    code, err, n = struct.unpack_from("<IhH", raw, 32)
    return seq, code, err, raw[40:40 + n]


class TestPeer:
    __test__ = False

    """Sockets on both channels at addr (in the test namespace)."""

    def __init__(self, addr):
        self.addr = addr
        self.socks = {}
        for port in (HEARTBEAT_PORT, SYNC_PORT):
            s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            s.bind((addr, port))
            s.settimeout(10)
            self.socks[port] = s

    def send(self, to, raw, port=SYNC_PORT):
        self.socks[port].sendto(raw, (to, port))

    def recv(self, timeout=10, port=SYNC_PORT):
        """(raw, source) of the next datagram, or (None, None)."""
        s = self.socks[port]
        s.settimeout(timeout)
        try:
            return s.recvfrom(65535)
        except socket.timeout:
            return None, None

    def request(self, to, code, body, seq, port=SYNC_PORT, timeout=10):
        self.send(to, frame(code, body, seq), port)
        while True:
            raw, _ = self.recv(timeout, port)
            if raw is None:
                return None
            if parse(raw)[0] == seq | 0x80000000:
                return parse(raw)

    def close(self):
        for s in self.socks.values():
            s.close()


class HeartbeatAnswerer(threading.Thread):
    """Answers the heartbeats that reach a test peer ({"modeCount": count}),
    late by `delay` seconds or not at all while `silent`; records the
    request times (monotonic) and bodies, and the replies to the peer's own
    requests on that channel (seq without bit 31, code, err, data)."""

    def __init__(self, peer, to, count=0):
        super().__init__(daemon=True)
        self.peer, self.to, self.count = peer, to, count
        self.silent, self.delay, self.stop_flag = False, 0.0, False
        self.skip = 0  # the next so many go unanswered
        self.got = []
        self.replies = []

    def run(self):
        while not self.stop_flag:
            raw, _ = self.peer.recv(0.2, HEARTBEAT_PORT)
            if raw is None:
                continue
            seq, code, err, data = parse(raw)
            if seq & 0x80000000:
                self.replies.append((seq & 0x7FFFFFFF, code, err, data))
                continue
            self.got.append((time.monotonic(), data))
            if self.silent:
                continue
            if self.skip:
                self.skip -= 1
                continue
            if self.delay:
                time.sleep(self.delay)
            self.peer.send(self.to, frame(code, json.dumps({"modeCount": self.count}).encode(), seq=seq,
                                          reply=True), HEARTBEAT_PORT)

    def stop(self):
        self.stop_flag = True
        self.join(5)
