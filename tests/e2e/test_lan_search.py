"""The LAN search responder on raw Ethernet. The service runs in the test's
own network namespace, whose eth0 is one end of a veth; the other end sits
in a namespace of its own (held by a sleeping process) where a raw-frame
client with its own CRC code speaks to it. Nothing reaches the machine's
own eth0."""
import ctypes
import json
import os
import select
import socket
import struct
import subprocess

import pytest

from lib import netns, procs
from lib.x25 import bit_crc as crc16

CLONE_NEWNET = 0x40000000
ETH_P_ARP = 0x0806
PACKET_OUTGOING = 4
_libc = ctypes.CDLL(None, use_errno=True)

MAC = "00:1a:2b:3c:4d:5e"
LIST = {"ipaddr": "10.77.0.5", "netmask": "255.255.0.0", "gateway": "10.77.0.1"}
VARS = {"ipaddr": "192.168.1.100", "netmask": "255.255.255.0", "gateway": "192.168.1.1"}  # the seed's
SN = "4b50000000001234"


def request(src_mac, command, frame_type=1, body_type=0, data=b"", bad_head=False, bad_body=False):
    eth = b"\xff" * 6 + src_mac + struct.pack(">H", ETH_P_ARP)
    arp = bytes.fromhex("0001 0800 06 04 0001") + src_mac + bytes(4) + bytes(6) + bytes(4)
    body = struct.pack("<IHHBB", 0, 1, 0, body_type, 0) + struct.pack("<IhH", command, 0, len(data)) + data
    head = b"TREL" + struct.pack("<BBIIHH", 0, frame_type, 0, 0, 0, len(body))
    body_crc = crc16(body) ^ (1 if bad_body else 0)
    head += struct.pack("<H", body_crc)
    head += struct.pack("<H", crc16(head) ^ (1 if bad_head else 0))
    return eth + arp + head + body


def ip(*args, ns=None):
    """`ip` in the test's namespace, or in the one at the path ns."""
    if ns is None:
        subprocess.run(["ip"] + list(args), check=True, stdout=subprocess.DEVNULL)
        return
    fd = os.open(ns, os.O_RDONLY)
    try:
        subprocess.run(["ip"] + list(args), check=True, stdout=subprocess.DEVNULL, pass_fds=(fd,),
                       preexec_fn=lambda: _libc.setns(fd, CLONE_NEWNET))
    finally:
        os.close(fd)


class Client:
    """A raw socket on the far end of the veth, made inside its namespace."""

    def __init__(self, ns_pid, ifname):
        def make():
            s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(ETH_P_ARP))
            s.bind((ifname, ETH_P_ARP))
            return s
        self.sock = netns.made_in(ns_pid, make)
        self.mac = self.sock.getsockname()[4]

    def send(self, frame):
        self.sock.send(frame)

    def replies(self, timeout):
        """Frames for this client (TREL at 42, to its MAC) within timeout."""
        got = []
        while True:
            ready, _, _ = select.select([self.sock], [], [], timeout)
            if not ready:
                return got
            raw, addr = self.sock.recvfrom(4096)
            if addr[2] != PACKET_OUTGOING and raw[0:6] == self.mac and raw[42:46] == b"TREL":
                got.append(raw)
                timeout = 0.3   # anything else that follows at once

    def ask(self, frame):
        self.send(frame)
        got = self.replies(10)
        assert len(got) == 1, got
        return got[0]

    def close(self):
        self.sock.close()


@pytest.fixture
def lan(request, board_root, sim, monkeypatch):
    """eth0 for the service, the client's end in a namespace of its own;
    set up before the service starts (it looks eth0 up once). Off the board
    the responder runs only with test hooks on."""
    if not getattr(request.node, "own_netns", False):
        # Never a veth or a raw socket in the machine's own namespace.
        if os.geteuid() == 0:
            pytest.fail("no network namespace of its own for the LAN search test")
        pytest.skip("the LAN search test needs a network namespace of its own (root)")
    monkeypatch.setenv("CTRLHUB_TEST_HOOKS", "1")
    holder = netns.hold()
    ns = "/proc/%d/ns/net" % holder.pid
    ip("link", "add", "eth0", "type", "veth", "peer", "name", "lan0")
    ip("link", "set", "lan0", "netns", ns)
    ip("link", "set", "eth0", "up")
    ip("link", "set", "lan0", "up", ns=ns)
    client = Client(holder.pid, "lan0")
    yield client
    client.close()
    holder.kill()
    holder.wait()


def set_vars(root, **values):
    tool = os.path.join(root, "usr/process/stand-in/bin/sysconfig")
    for k, v in values.items():
        subprocess.run([tool, "set", k, v], check=True, stdout=subprocess.DEVNULL)


def net_list(sim, entries):
    sim.client.set_reply(0x30008, message="GetDeviceNetInfo", fields={"arr": [
        {"interface": {"slot": 100}, "netinfo": dict(e, dhcp=False), "mode": "ALONE"} for e in entries]})


def check_frame(raw, client_mac, unit_mac, command):
    """The reply's fixed layout; its JSON (key order kept)."""
    assert len(raw) == 1024
    assert raw[0:6] == client_mac
    assert raw[6:12] == unit_mac and raw[22:28] == unit_mac
    assert raw[12:22] == bytes.fromhex("0806 0001 0800 06 04 0002")
    assert raw[32:42] == bytes(10)
    assert raw[42:58] == b"TREL" + bytes.fromhex("00 01 00000000 00000806 0000")
    n_frame, body_crc, head_crc = struct.unpack_from("<HHH", raw, 58)
    seq, num, index, body_type, res, code, err, n = struct.unpack_from("<IHHBBIhH", raw, 64)
    assert (seq, num, index, body_type, res, code, err) == (0, 0x100, 0, 0, 0, command, 0)
    assert n_frame == n + 18
    assert body_crc == crc16(raw[64:64 + n + 18])
    assert head_crc == crc16(raw[42:62])
    assert raw[82 + n:] == bytes(1024 - 82 - n)
    return json.loads(raw[82:82 + n], object_pairs_hook=list)


def log_text(root):
    with open(os.path.join(root, procs.SERVICE_LOG.lstrip("/")), "rb") as f:
        return f.read().decode("utf-8", "replace")


@pytest.fixture
def filled(board_root, sim, lan):
    set_vars(board_root, mac_eth0=MAC, sn=SN)
    net_list(sim, [LIST])
    return lan


def test_search_and_network_answers_from_the_network_list(filled, service):
    client = filled
    unit_mac = bytes.fromhex(MAC.replace(":", ""))
    # 82 bytes: no data.
    frame = request(client.mac, 0x10001)
    assert len(frame) == 82
    j = check_frame(client.ask(frame), client.mac, unit_mac, 0x10001)
    assert j == [("devStatus", 0), ("modelName", "Pexol 7100"), ("modelId", 29214), ("nodeType", 4),
                 ("SN", SN)]

    j = check_frame(client.ask(request(client.mac, 0x10002)), client.mac, unit_mac, 0x10002)
    assert j == [("networks", [[("index", 0), ("MAC", MAC), ("dhcp", 0), ("ip", LIST["ipaddr"]),
                                ("subnetMask", LIST["netmask"]), ("gateway", LIST["gateway"])]])]
    # The address last read goes into the ARP part: the list's, not
    # "ipaddr_eth0"'s.
    raw = client.ask(request(client.mac, 0x10001))
    assert raw[28:32] == socket.inet_aton(LIST["ipaddr"])
    # Its own replies are no requests to the unit.
    assert "CheckSum Error" not in log_text(service.root)

    # Nothing comes back for these (only the checksum failures are logged).
    good = request(client.mac, 0x10001)
    for what, bad in (("81 bytes", good[:81]),
                      ("bad head CRC", request(client.mac, 0x10001, bad_head=True)),
                      ("bad body CRC", request(client.mac, 0x10001, bad_body=True)),
                      ("filler after the body", good + bytes(4)),
                      ("frame type 2", request(client.mac, 0x10001, frame_type=2)),
                      ("body type 1", request(client.mac, 0x10001, body_type=1)),
                      ("command 0x10003", request(client.mac, 0x10003)),
                      ("no TREL", good[:42] + b"XREL" + good[46:])):
        client.send(bad)
        assert client.replies(0.5) == [], what
    text = log_text(service.root)
    assert text.count("Frame Head CheckSum Error") == 1
    assert text.count("Frame Body CheckSum Error") == 2
    # A request with data is answered like one without.
    raw = client.ask(request(client.mac, 0x10001, data=b"xyz"))
    assert raw[74:78] == struct.pack("<I", 0x10001)


@pytest.fixture
def custom(board_root, sim, lan):
    set_vars(board_root, mac_eth0="00:1a:2b", sn=SN)
    net_list(sim, [])
    with open(os.path.join(board_root, "usr/process/etc/pexol7100/default/device.json")) as f:
        device = json.load(f)
    device["model"] = "Hall Unit 3"
    conf = os.path.join(board_root, "userdata/iot/conf")
    os.makedirs(os.path.join(conf, "device"), exist_ok=True)
    os.makedirs(os.path.join(conf, "custom"), exist_ok=True)
    with open(os.path.join(conf, "device", "device.json"), "w") as f:
        json.dump(device, f)
    with open(os.path.join(conf, "custom", "custom_file.json"), "w") as f:
        json.dump({"mode": 3, "custom_old": 0}, f)
    return lan


def test_custom_model_short_mac_and_board_variables(custom, service):
    client = custom
    unit_mac = bytes.fromhex("001a2b000000")
    j = check_frame(client.ask(request(client.mac, 0x10001)), client.mac, unit_mac, 0x10001)
    assert dict(j)["modelName"] == "Hall Unit 3"
    j = check_frame(client.ask(request(client.mac, 0x10002)), client.mac, unit_mac, 0x10002)
    assert j == [("networks", [[("index", 0), ("MAC", "00:1a:2b"), ("dhcp", 0), ("ip", VARS["ipaddr"]),
                                ("subnetMask", VARS["netmask"]), ("gateway", VARS["gateway"])]])]
    raw = client.ask(request(client.mac, 0x10001))
    assert raw[28:32] == socket.inet_aton(VARS["ipaddr"])
