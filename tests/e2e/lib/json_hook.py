"""Client of the service's JSON test hooks: a seqpacket socket under
"<board root>/tmp/", one JSON request per message, one JSON answer."""
import json
import os
import socket
import time


class JsonHook:
    def __init__(self, root, name, timeout=60):
        path = os.path.join(root, "tmp", name)
        deadline = time.monotonic() + 30
        while not os.path.exists(path):
            assert time.monotonic() < deadline, "%s not listening" % name
            time.sleep(0.1)
        self.s = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
        self.s.settimeout(timeout)
        self.s.connect(path)

    def __call__(self, op, **args):
        args["op"] = op
        self.s.send(json.dumps(args).encode())
        return json.loads(self.s.recv(1 << 20).decode())

    def close(self):
        self.s.close()
