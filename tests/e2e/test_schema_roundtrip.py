"""Round trip between the service's C++ message classes and the simulator's
Python ones: the C++ side encodes a table of examples with fields set by
hand and Python decodes them to the same fields; the simulator's canned
replies and reports, taken off its socket, decode in C++ to the fields
Python sees in them."""
import json
import os
import socket
import subprocess
import sys

import pytest

from lib import procs

sys.path.insert(0, os.path.join(procs.REPO, "tools", "sdk_sim"))
import demo_answers  # noqa: E402
import sdk_sim  # noqa: E402
from sdk_frame import FrameReader, build_frame  # noqa: E402


def build_dir():
    return os.environ.get("CTRLHUB_BUILD") or os.path.join(procs.REPO, "build", "test")


def roundtrip_binary():
    path = os.path.join(build_dir(), "tests", "schema_roundtrip")
    if not os.access(path, os.X_OK):
        pytest.skip("round-trip program not built: %s" % path)
    return path


def python_classes():
    d = os.path.join(build_dir(), "proto-py")
    proto = sdk_sim.Proto(d if os.path.isdir(d) else None)
    if not proto.available():
        pytest.skip("no generated Python classes in %s" % d)
    assert not proto.errors, proto.errors
    return proto


def run_cpp(test, directory):
    env = dict(os.environ)
    env["CTRLHUB_ROUNDTRIP_DIR"] = directory
    env.setdefault("ASAN_OPTIONS", "detect_leaks=0")
    p = subprocess.run([roundtrip_binary(), "--gtest_filter=SchemaRoundTrip." + test],
                       env=env, capture_output=True, text=True, timeout=120)
    assert p.returncode == 0, p.stdout + p.stderr
    # The C++ side must really have run, not skipped.
    assert "[  PASSED  ] 1 test" in p.stdout and "SKIPPED" not in p.stdout, p.stdout


def as_fields(proto, name, data):
    """A message's fields as the simulator decodes it (schema names)."""
    return proto.decode(name, data)


def normalised(proto, name, fields):
    """Fields as given to the simulator, in the form a decode gives back."""
    return proto.decode(name, proto.encode(name, fields))


def test_cpp_examples_decode_to_the_same_fields_in_python(run_dir):
    proto = python_classes()
    run_cpp("ExamplesEncodeAsWrittenAndMatchTheirFieldText", run_dir)
    with open(os.path.join(run_dir, "cpp_examples.json")) as f:
        rows = json.load(f)
    assert len(rows) >= 15
    from google.protobuf import json_format
    for row in rows:
        what, name = row["what"], row["message"]
        data = bytes.fromhex(row["hex"])
        assert as_fields(proto, name, data) == row["fields"], what
        msg = proto.cls(name)()
        msg.ParseFromString(data)
        assert msg == json_format.ParseDict(row["fields"], proto.cls(name)()), what
        assert msg.SerializeToString() == data, what  # and back to the same bytes


class Peer:
    """One connection to the simulator, sending requests as a channel of the
    service does."""

    def __init__(self, path):
        self.s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.s.settimeout(10)
        self.s.connect(path)
        self.reader = FrameReader()
        self.pending = []
        self.label = 100

    def request(self, code, data=b""):
        self.label += 1
        self.s.sendall(build_frame(code, data, self.label))
        while not self.pending:
            chunk = self.s.recv(65536)
            assert chunk, "simulator closed the connection"
            self.pending += self.reader.feed(chunk)
        f = self.pending.pop(0)
        assert (f.code, f.label, f.err, f.problems) == (code, self.label, 0, [])
        return f.data

    def close(self):
        self.s.close()


# Requests whose demo answers the service reads: (what, code, request
# message, request fields).
DEMO_REQUESTS = [
    ("main board attributes", demo_answers.SOCKET_DEVICE_GET_CARD_ATTRIB, "ApiInterfaceIndexPb",
     {"slot": demo_answers.MAIN_SLOT}),
    ("sub-card attributes", demo_answers.SOCKET_DEVICE_GET_CARD_ATTRIB, "ApiInterfaceIndexPb", {"slot": 1}),
    ("empty slot", demo_answers.SOCKET_DEVICE_GET_CARD_ATTRIB, "ApiInterfaceIndexPb", {"slot": 7}),
    ("network settings", demo_answers.SOCKET_DEVICE_GET_NET, "GetDeviceNetInfo",
     {"arr": [{"interface": {"slot": 100}, "netinfo": {}}]}),
    ("link states", demo_answers.SOCKET_DEVICE_GET_LINK, "ApiDeviceGetLinkInfoPb",
     {"interface": {"slot": 100}}),
    ("clock", demo_answers.SOCKET_DEVICE_GET_TIME, None, None),
    ("temperature", demo_answers.SOCKET_DEVICE_GET_DEVICE_TEMP, "ApiInterfaceIndexPb", {"slot": 100}),
    ("fan speed", demo_answers.SOCKET_DEVICE_GET_FAN_SPEED, "ApiInterfaceIndexPb", {"slot": 100}),
]


def test_simulator_replies_decode_to_the_same_fields_in_cpp(run_dir, sim):
    proto = python_classes()
    if not sim.client.call("status")["proto"]:
        pytest.skip("simulator runs without message classes")
    rows = []
    peer = Peer(sim.sock_path)
    try:
        for what, code, req_name, req_fields in DEMO_REQUESTS:
            req = proto.encode(req_name, req_fields) if req_name else b""
            data = peer.request(code, req)
            req_dict = proto.decode(req_name, req) if req_name else None
            name, fields = demo_answers.DEMO_ANSWERS[code](req_dict, demo_answers.DemoState())
            got = as_fields(proto, name, data)
            if code != demo_answers.SOCKET_DEVICE_GET_TIME:  # the clock moves on
                assert got == normalised(proto, name, fields), what
            else:
                assert got.get("timezone", 0) == 0 and got["timezone_str"] == "Europe/London"
            rows.append({"what": what, "message": name, "hex": data.hex(), "fields": got})
    finally:
        peer.close()

    # Canned reports, encoded by the simulator as it pushes them.
    reports = [("upgrade progress %d" % i, "ApiUpgradeGetRatePb", fields)
               for i, (_at, fields) in enumerate(demo_answers.UPGRADE_SCRIPT)]
    reports.append(("network report after a change", "GetDeviceNetInfo",
                    {"arr": [{"interface": {"slot": 100}, "mode": "ALONE",
                              "netinfo": {"ipaddr": "192.168.0.20", "netmask": "255.255.255.0",
                                          "gateway": "192.168.0.1", "mac": demo_answers.DEMO_MAC}}]}))
    for what, name, fields in reports:
        data = bytes.fromhex(sim.client.call("encode", message=name, fields=fields)["data"])
        rows.append({"what": what, "message": name, "hex": data.hex(),
                     "fields": normalised(proto, name, fields)})

    with open(os.path.join(run_dir, "py_messages.json"), "w") as f:
        json.dump(rows, f)
    run_cpp("PythonEncodingsDecodeToTheirFields", run_dir)
    with open(os.path.join(run_dir, "cpp_decoded.json")) as f:
        decoded = {r["what"]: r["fields"] for r in json.load(f)}
    assert len(decoded) == len(rows)
    for row in rows:
        assert decoded[row["what"]] == row["fields"], row["what"]

    # What start-up relies on: exactly one main board with its model.
    board = decoded["main board attributes"]["arr"]
    assert len(board) == 1
    assert (board[0]["slot"], board[0]["modelid"]) == (100, 29214)
    assert board[0]["sn"] and board[0]["mac"]
    assert decoded["empty slot"] == {}
