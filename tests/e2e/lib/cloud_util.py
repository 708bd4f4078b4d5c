"""Helpers of the cloud tests: the service's cloud and report test hooks,
settings files, frames to and from the fake platform, and the fixtures
that give a test the run's CA as the unit's trust setting."""
import glob
import json
import os
import socket
import struct
import sys

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "..", "..", "tools", "sdk_sim"))
import sdk_frame  # noqa: E402

from lib import procs  # noqa: E402
from lib.fake_cloud import Pki, Reply  # noqa: E402

HOOK = os.path.join("tmp", "ctrlhub_cloud_hook")
REPORT_HOOK = os.path.join("tmp", "ctrlhub_report_hook")
CONF = "/userdata/iot/cloud_conf_file.json"
PASSWORD = "pw-S3cret-9f"
TOKEN = "T-tok-77aa"
APP_SECRET = "ctrlhub-unit-secret"
TEST_TAG = 0x7E000   # the test-only PUT row's code
SN = "KPX000001"
MODEL = 29214


class CloudHook:
    def __init__(self, root):
        path = os.path.join(root, HOOK)
        procs.wait_until(lambda: os.path.exists(path), 30, "cloud hook socket")
        self.path = path
        self.sock = self._connect()

    def _connect(self):
        s = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
        s.settimeout(60)
        s.connect(self.path)
        return s

    def __call__(self, line, sock=None):
        s = sock or self.sock
        s.send(line.encode())
        return json.loads(s.recv(1 << 20).decode())

    def other(self):
        return self._connect()


def settings(state=1, platform_host="", bind_host="", token_status=0):
    return {"code": 0, "massage": "", "data": [{
        "state": state, "report_token_status": token_status,
        "labels": {"en": "Europe", "zh_cn": "EU"}, "node": "eu-node",
        "bind_host": bind_host, "platform_host": platform_host, "key": "k1", "icon": "i1",
        "username": "alice", "password": PASSWORD, "token": TOKEN}]}


@pytest.fixture
def pki(run_dir):
    return Pki(os.path.join(run_dir, "pki"))


@pytest.fixture
def cloud_env(monkeypatch, board_root, pki, sim):
    """Test hooks on, the run's CA as the unit's trust setting, the serial number."""
    monkeypatch.setenv("CTRLHUB_TEST_HOOKS", "1")
    etc = os.path.join(board_root, "usr", "process", "etc")
    os.makedirs(etc, exist_ok=True)
    with open(pki.ca) as src, open(os.path.join(etc, "cloud_ca.pem"), "w") as dst:
        dst.write(src.read())
    return board_root


def set_sn(sim, sn):
    sim.client.set_reply(0x30005, message="ApiCardGetAttribPb", fields={"arr": [{
        "slot": 100, "modelid": MODEL, "boardid": 1, "mac": "00:1e:2a:72:1e:01",
        "sn": sn, "version": "V1.0.0", "status": "ONLINE"}]})


def write_settings(root, conf):
    path = os.path.join(root, CONF.lstrip("/"))
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        json.dump(conf, f)
    os.chmod(path, 0o600)


def start(request, root, conf):
    if conf is not None:
        write_settings(root, conf)
    svc = request.getfixturevalue("service")
    return svc, CloudHook(svc.root)


def logs_text(svc):
    out = b""
    for p in [svc.log_path] + glob.glob(os.path.join(svc.root, "userdata/log/*")):
        try:
            with open(p, "rb") as f:
                out += f.read()
        except OSError:
            pass
    return out


def assert_no_secrets(svc, extra=()):
    """None of the secrets in the log file, stdout and stderr, nor in hex in
    the raw-packet dumps."""
    text = logs_text(svc)
    for secret in (PASSWORD, TOKEN, APP_SECRET) + tuple(extra):
        assert secret.encode() not in text, secret
        assert secret.encode().hex(" ").encode() not in text, secret


def bound(binded, sn=SN, name="bob"):
    body = {"binded": binded, "sn": sn}
    if name is not None:
        body["username"] = name
    return Reply(200, body)


def parse_reply(raw):
    f = sdk_frame.Frame(raw)
    seq, = struct.unpack_from("<I", raw, 22)
    blocks = []
    off = 32
    while off + 8 <= len(raw):
        code, err, n = struct.unpack_from("<IhH", raw, off)
        blocks.append((code, err, raw[off + 8:off + 8 + n]))
        off += 8 + n
    return f, seq, blocks


def request_frame(blocks, seq=5, dst=0x01000000, src=0x04000000):
    body = struct.pack("<IHHBB", seq, 1, 0, 0, 0)
    for code, data in blocks:
        body += struct.pack("<IhH", code, 0, len(data)) + data
    head = struct.pack("<4sBBIIHHH", b"TREL", 0, 1, dst, src, 0, len(body), sdk_frame.crc16(body))
    return head + struct.pack("<H", sdk_frame.crc16(head)) + body


def order_body(pad=0):
    return json.dumps([{"isAsync": 0, "pad": pad}]).encode()


def replies_to(conn, seqs, timeout=10.0):
    """The replies to the requests of seqs that have come, once there is
    one for each (or at the timeout)."""
    want = {s | 0x80000000 for s in seqs}

    def ours(f):
        return len(f[1]) >= 32 and struct.unpack_from("<I", f[1], 22)[0] in want
    return conn.wait_frames(len(want), timeout, ours)


def replies(conn, seq, timeout=10.0):
    return replies_to(conn, [seq], timeout)


class ReportHook:
    def __init__(self, root):
        path = os.path.join(root, REPORT_HOOK)
        procs.wait_until(lambda: os.path.exists(path), 30, "report hook socket")
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
        self.sock.settimeout(30)
        self.sock.connect(path)

    def report(self, code, data):
        self.sock.send(struct.pack("<II", code, 1) + bytes(data))
        assert self.sock.recv(16) == b"ok"


def wait_state(hook, key, value, timeout=15.0):
    procs.wait_until(lambda: hook("state")[key] == value, timeout, "%s %s" % (key, value))




def sysconfig_set(root, name, value=None):
    """Sets (or, with None, removes) a board variable of the stand-in."""
    path = os.path.join(root, "usr", "process", "stand-in", "sysconfig.env")
    items = []
    with open(path) as f:
        items = [ln.rstrip("\n") for ln in f if ln.strip()]
    items = [ln for ln in items if not ln.startswith(name + "=")]
    if value is not None:
        items.append("%s=%s" % (name, value))
    with open(path, "w") as f:
        f.write("".join(ln + "\n" for ln in items))


def sysconfig_get(root, name):
    path = os.path.join(root, "usr", "process", "stand-in", "sysconfig.env")
    with open(path) as f:
        for ln in f:
            if ln.startswith(name + "="):
                return ln.rstrip("\n")[len(name) + 1:]
    return None


def frame_data(payload):
    """(code, data) of a plain frame's first block."""
    code, = struct.unpack_from("<I", payload, 32)
    n, = struct.unpack_from("<H", payload, 38)
    return code, payload[40:40 + n]
