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
import glob
import json
import os
import signal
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
# Debian's libfaketime (scripts/deps.sh installs it): a process's wall clock
# set off, its monotonic clock left as it is.
FAKETIME_LIBS = glob.glob("/usr/lib/*/faketime/libfaketimeMT.so.1")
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
        self._hook_lock = threading.RLock()
        self._keeper = None
        self._keep = False
        self.restarts = []  # (monotonic time, exit status) of each start by the keeper
        self._env = {}  # for every start of the service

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

    def clock_off(self, seconds):
        """From the next start on, the service's wall clock runs `seconds`
        off the machine's (libfaketime, preloaded into the service alone;
        its monotonic clock stays the machine's)."""
        if not FAKETIME_LIBS:
            raise RuntimeError("libfaketime is not installed (scripts/deps.sh installs it)")
        self._env = {"LD_PRELOAD": FAKETIME_LIBS[0], "FAKETIME": "%+ds" % seconds,
                     "FAKETIME_DONT_FAKE_MONOTONIC": "1", "FAKETIME_NO_CACHE": "1"}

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
        with self._hook_lock:
            if hasattr(self, "_hook"):
                self._hook.close()
                del self._hook
        env = dict(os.environ)
        env["CTRLHUB_BOARD_ROOT"] = self.root
        env["CTRLHUB_TEST_HOOKS"] = "1"
        env.setdefault("ASAN_OPTIONS", "detect_leaks=0")
        env.update(self._env)
        if "LD_PRELOAD" in self._env:
            # The sanitizer's runtime is then not the first library loaded.
            env["ASAN_OPTIONS"] = env["ASAN_OPTIONS"] + ":verify_asan_link_order=0"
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

    def slow_web(self, delay, cut=False):
        """The board web server stand-in replaced by one that takes `delay`
        seconds to serve the archive (cut: then closes the connection before
        the archive's end, so the download fails). Its stop() ends it;
        start_web() afterwards brings the stand-in back."""
        self.stop_web()
        self._slow_web = SlowWeb(self, delay, cut)
        return self._slow_web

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
        with self._hook_lock:
            return self._hook_exchange(line)

    def _hook_exchange(self, line):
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
        try:
            self._hook.send(line.encode())
            return json.loads(self._hook.recv(1 << 20).decode())
        except OSError:
            # The run it spoke to has ended: the next call connects anew.
            self._hook.close()
            del self._hook
            raise

    # ---- Faults a test makes: a frozen or killed service, lost datagrams ----

    def freeze(self):
        """Stops the service (SIGSTOP): it neither answers nor sends."""
        os.kill(self.svc.pid, signal.SIGSTOP)

    def thaw(self):
        os.kill(self.svc.pid, signal.SIGCONT)

    def kill(self):
        """Kills the service (SIGKILL), as a power cut would; the keeper
        (keep_running) does not start it again."""
        self._keep = False
        self.svc.p.kill()
        self.svc.p.wait()

    def drop_udp(self, ports):
        """From now until remove(): datagrams that reach this unit's eth0 for
        one of these UDP ports are dropped before any socket (its own
        datagrams still go out). A Drop, also a context manager."""
        return Drop(self, ports)

    def keep_running(self):
        """Starts the service again whenever it ends on its own (the
        configuration pull ends it, and the platform starts it again), until
        kill() or stop(). Each start is in `restarts`."""
        self._keep = True
        if self._keeper is not None:
            return

        def keeper():
            while self._keep:
                svc = self.svc
                if svc is not None and not svc.alive() and self._keep:
                    status = svc.p.returncode
                    svc.logf.close()
                    self.restarts.append((time.monotonic(), status))
                    try:
                        self.start()
                    except Exception as e:  # seen by the test as a unit that never answers
                        self.restarts.append((time.monotonic(), repr(e)))
                        return
                time.sleep(0.05)
        self._keeper = threading.Thread(target=keeper, daemon=True)
        self._keeper.start()

    def stop_keeping(self):
        self._keep = False
        if self._keeper is not None:
            self._keeper.join(90)
            self._keeper = None

    def log_size(self):
        """A mark in the service's log (it is appended to over all runs)."""
        return len(self.log_text())

    def wait_log(self, text, since=0, timeout=30, step=0.01):
        """Waits for a line holding text after the mark `since`: the mark
        just past it."""
        found = {}

        def seen():
            log = self.log_text()
            k = log.find(text, since)
            if k >= 0:
                found["at"] = k + len(text)
            return k >= 0
        procs.wait_until(seen, timeout, "%r in the log of %s" % (text, self.name), step=step)
        return found["at"]

    def stop(self):
        self.stop_keeping()
        if getattr(self, "_slow_web", None) is not None:
            self._slow_web.stop()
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


class SlowWeb:
    """The archive of GET "/quelm/v1/node/sync_file_get" on the unit's TCP
    8080, from a listening socket made in the unit's namespace; `gets` are
    the monotonic times of the requests."""

    def __init__(self, unit, delay, cut=False):
        import http.server

        def listen():
            s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            s.bind((unit.addr, 8080))
            s.listen(16)
            return s
        self.sock = netns.made_in(unit.holder.pid, listen)
        self.gets = []
        archive, gets = unit.path("userdata/iot/file/conf.iot"), self.gets

        class Late(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                gets.append(time.monotonic())
                try:
                    with open(archive, "rb") as f:
                        data = f.read()
                    code = 200 if self.path == "/quelm/v1/node/sync_file_get" else 404
                except OSError:
                    data, code = b"", 404
                self.send_response(code)
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                # A byte each 0.4 s until the delay has passed: the download's
                # speed floor (1 byte a second) holds.
                end, k = time.monotonic() + delay, 0
                while time.monotonic() < end and k < len(data) - 1:
                    self.wfile.write(data[k:k + 1])
                    self.wfile.flush()
                    k += 1
                    time.sleep(min(0.4, max(0.0, end - time.monotonic())))
                if not cut:
                    self.wfile.write(data[k:])

            def log_message(self, *a):
                pass
        self.server = http.server.ThreadingHTTPServer((unit.addr, 8080), Late, bind_and_activate=False)
        self.server.daemon_threads = True
        self.server.socket.close()
        self.server.socket = self.sock
        threading.Thread(target=self.server.serve_forever, args=(0.05,), daemon=True).start()

    def stop(self):
        if self.server is not None:
            self.server.shutdown()
            self.server = None
        self.sock.close()


class Drop:
    """Datagrams for some UDP ports dropped at a unit's eth0 input: a
    blackhole rule of the unit's namespace, looked at before the local table
    (moved behind it once per namespace). `on` and `off` are the monotonic
    times the rule was added and removed."""

    PREF = 10

    def __init__(self, unit, ports):
        self.unit = unit
        self.ports = [str(p) for p in ports]
        ns = unit.holder.pid
        if not getattr(unit, "_local_rule_moved", False):
            ip("rule", "add", "pref", "100", "lookup", "local", ns_pid=ns)
            ip("rule", "del", "pref", "0", ns_pid=ns)
            unit._local_rule_moved = True
        for port in self.ports:
            ip("rule", "add", *self._rule(port), ns_pid=ns)
        self.on, self.off = time.monotonic(), None

    def _rule(self, port):
        return ["pref", str(self.PREF), "iif", "eth0", "ipproto", "udp", "dport", port, "blackhole"]

    def remove(self):
        if self.off is not None:
            return
        for port in self.ports:
            ip("rule", "del", *self._rule(port), ns_pid=self.unit.holder.pid)
        self.off = time.monotonic()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.remove()


def role_code(st):
    """One unit's role in a sample: D drives (redundancy on, not an acting
    backup), H stands by (an acting backup: its output hold is on), O
    redundancy off, X no answer (stopped, frozen, starting)."""
    if st is None:
        return "X"
    if st.get("n_mode_flag") != 1:
        return "O"
    return "H" if st.get("acting_backup") == 1 else "D"


class _HookProbe:
    """The `state` hook of one unit on a connection of its own, with a short
    time limit: a frozen or stopped unit answers None."""

    def __init__(self, unit, timeout):
        self.unit, self.timeout, self.sock = unit, timeout, None

    def state(self):
        try:
            if self.sock is None:
                s = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
                s.settimeout(self.timeout)
                try:
                    s.connect(self.unit.path("tmp/ctrlhub_backup_hook"))
                except OSError:
                    s.close()
                    return None
                self.sock = s
            self.sock.send(b"state")
            return json.loads(self.sock.recv(1 << 20).decode())
        except (OSError, ValueError):
            # A late answer must not pass for the next one.
            self.close()
            return None

    def close(self):
        if self.sock is not None:
            self.sock.close()
            self.sock = None


class PairSampler:
    """Both units' `state` hooks sampled every `period` seconds on a shared
    clock, each on a thread and connection of its own. Sample k holds, per
    unit, the state (None: no answer within `timeout`) and its role code;
    `codes()` gives one string per sample ("DH": the first unit drives, the
    second stands by). A probe that overran its slot fills the slots it
    missed with its own answer."""

    def __init__(self, units, period=0.1, timeout=0.5):
        self.units, self.period, self.timeout = list(units), period, timeout
        self.states = [dict() for _ in self.units]
        self.marks = {}
        self._stop = threading.Event()
        self._threads = []
        self.t0 = None

    def start(self):
        self.t0 = time.monotonic()
        for k, u in enumerate(self.units):
            t = threading.Thread(target=self._run, args=(k, u), daemon=True)
            t.start()
            self._threads.append(t)
        return self

    def _run(self, k, unit):
        probe = _HookProbe(unit, self.timeout)
        slot = 0
        try:
            while not self._stop.is_set():
                wait = self.t0 + slot * self.period - time.monotonic()
                if wait > 0:
                    self._stop.wait(wait)
                st = probe.state()
                now_slot = int((time.monotonic() - self.t0) / self.period)
                for j in range(slot, max(slot, now_slot) + 1):
                    self.states[k][j] = st
                slot = max(slot, now_slot) + 1
        finally:
            probe.close()

    def stop(self):
        self._stop.set()
        for t in self._threads:
            t.join(5)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()
        # Shown with a failure (and by pytest -rP): what the pair did.
        print("samples %s, marks %s: %s" % ("".join(u.name for u in self.units), self.marks, self.text()))

    def now(self):
        """The index of the slot being sampled now."""
        return int((time.monotonic() - self.t0) / self.period)

    def at(self, t):
        """The slot of a monotonic time."""
        return max(0, int((t - self.t0) / self.period))

    def mark(self, name):
        """Names the slot being sampled now (an event of the test)."""
        self.marks[name] = self.now()
        return self.marks[name]

    def wait(self, seconds):
        """Waits until `seconds` more have been sampled."""
        self.upto(self.now() + int(round(seconds / self.period)))

    def upto(self, j):
        """Waits until sample j has been taken."""
        deadline = time.monotonic() + (j - self.now()) * self.period + 10
        while self.count() <= j:
            if time.monotonic() > deadline:
                raise RuntimeError("the sampler stalled before sample %d (at %d)" % (j, self.count()))
            time.sleep(self.period / 2)

    def count(self):
        return min(len(s) for s in self.states)

    def sample(self, j):
        return [s.get(j) for s in self.states]

    def codes(self, start=0, end=None):
        end = self.count() if end is None else min(end, self.count())
        return ["".join(role_code(s.get(j)) for s in self.states) for j in range(start, end)]

    def connected(self, j):
        """Every unit answers and hears its peer in sample j."""
        return all(st is not None and st.get("n_connect_state") == 1 for st in self.sample(j))

    def text(self, start=0, end=None):
        """The samples as runs, e.g. "DH*12 DD*250 (from sample 40)"."""
        runs = []
        for c in self.codes(start, end):
            if runs and runs[-1][0] == c:
                runs[-1][1] += 1
            else:
                runs.append([c, 1])
        return "%s (samples %d to %d)" % (" ".join("%s*%d" % (c, n) for c, n in runs), start,
                                          start + sum(n for _, n in runs))

    def longest(self, want, start=0, end=None, where=None):
        """The longest run of samples whose code is in `want` (and, with
        `where`, for which where(j) holds): (length, first sample)."""
        best, first, run, run_first = 0, start, 0, start
        for k, c in enumerate(self.codes(start, end)):
            j = start + k
            if c in want and (where is None or where(j)):
                if run == 0:
                    run_first = j
                run += 1
                if run > best:
                    best, first = run, run_first
            else:
                run = 0
        return best, first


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
