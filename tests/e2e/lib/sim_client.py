"""Client of the simulated device-control process's control socket."""
import json
import socket


class SimError(RuntimeError):
    pass


class SimClient:
    """One JSON object per line each way; every call raises SimError when the
    simulator answers ok false."""

    def __init__(self, ctl_path, timeout=30.0):
        self.path = ctl_path
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.settimeout(timeout)
        self.sock.connect(ctl_path)
        self.f = self.sock.makefile("rwb")

    def close(self):
        try:
            self.f.close()
            self.sock.close()
        except OSError:
            pass

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def call(self, cmd, check=True, **args):
        args["cmd"] = cmd
        self.f.write((json.dumps(args) + "\n").encode())
        self.f.flush()
        line = self.f.readline()
        if not line:
            raise SimError("simulator closed the control connection")
        out = json.loads(line)
        if check and not out.get("ok"):
            raise SimError("%s: %s" % (cmd, out.get("error")))
        return out

    # --- replies -----------------------------------------------------------

    def set_reply(self, code, data=None, message=None, fields=None, err=None,
                  delay_ms=None, no_answer=None, label=None, label_offset=None,
                  then=None, once=False, demo=None, report=None):
        """Sets the reply to a command code. data: bytes or hex text;
        message/fields: built by message name; err: the SDK's error code;
        label: a number or "previous" (the label of the connection's request
        before this one); then: a second reply (a dict of the same keys)."""
        extra = {} if report is None else {"report": report}
        return self.call("set_reply", code=code, once=once,
                         **_reply(data, message, fields, err, delay_ms, no_answer,
                                 label, label_offset, then, demo), **extra)

    def device(self, port=None, address=None, rules=None, append=False, model=None,
               state=None, remove=False):
        """Emulates an external device on a serial port (slot, connector) or
        at a bound address (ip, port): rules map request bytes to replies
        (dicts: "request" or "prefix", "reply" or "parts" or "none",
        "delay_ms", "join", "once"; bytes as hex text or bytes). Returns the
        device's key, learnt engine id and request count."""
        args = {"port": {"slot": port[0], "connector": port[1]}} if port is not None else \
            {"address": {"ip": address[0], "port": address[1]}}
        if rules is not None:
            args["rules"] = [_rule(r) for r in rules]
        if append:
            args["append"] = True
        if model is not None:
            args["model"] = model
        if state is not None:
            args["state"] = state
        if remove:
            args["remove"] = True
        return self.call("device", **args)

    def clear_replies(self, code=None):
        return self.call("clear_replies", **({} if code is None else {"code": code}))

    # --- pushing and writing -----------------------------------------------

    def push_report(self, code=None, data=None, message=None, fields=None,
                    err=None, raw=None, label=None):
        args = {}
        if code is not None:
            args["code"] = code
        if data is not None:
            args["data"] = _hex(data)
        if message is not None:
            args["message"] = message
            args["fields"] = fields or {}
        if err is not None:
            args["err"] = err
        if raw is not None:
            args["raw"] = _hex(raw)
        if label is not None:
            args["label"] = label
        return self.call("push_report", **args)

    def write_raw(self, raw, role="event", index=0, conn=None):
        args = {"raw": _hex(raw)}
        args.update({"conn": conn} if conn is not None else {"role": role, "index": index})
        return self.call("write_raw", **args)

    def close_channel(self, role="event", index=0, conn=None):
        args = {"conn": conn} if conn is not None else {"role": role, "index": index}
        return self.call("close", **args)

    def split_next(self, chunks, count=1, pause_ms=100):
        return self.call("split", chunks=list(chunks), count=count, pause_ms=pause_ms)

    def join_next(self, count, flush_ms=3000):
        return self.call("join", count=count, flush_ms=flush_ms)

    def heartbeat_answer(self, on=True):
        return self.call("heartbeat_answer", on=on)

    # --- log ---------------------------------------------------------------

    def log(self, code=None, role=None, since=0, decode=False, messages=None):
        args = {"since": since, "decode": decode}
        if code is not None:
            args["code"] = code
        if role is not None:
            args["role"] = role
        if messages:
            args["messages"] = {str(k): v for k, v in messages.items()}
        return self.call("log", **args)["entries"]

    def last_seq(self):
        return self.call("log", since=1 << 62)["last"]

    def wait_for(self, code=None, role=None, count=1, since=0, timeout_ms=10000,
                 decode=False, messages=None):
        """Waits until the log holds count frames that match; returns them.
        Raises SimError on the time-out."""
        args = {"count": count, "since": since, "timeout_ms": timeout_ms, "decode": decode}
        if code is not None:
            args["code"] = code
        if role is not None:
            args["role"] = role
        if messages:
            args["messages"] = {str(k): v for k, v in messages.items()}
        out = self.call("wait_log", check=False, **args)
        if not out.get("ok"):
            raise SimError("no %d frame(s) of code %s role %s; got %s" %
                           (count, code, role, out.get("entries")))
        return out["entries"]

    def clear_log(self):
        return self.call("clear_log")

    def reset(self, answer_heartbeats=False):
        return self.call("reset", answer_heartbeats=answer_heartbeats)

    def status(self):
        return self.call("status")

    def open_roles(self):
        return sorted(c["role"] for c in self.status()["conns"] if c["open"])

    def wait_link(self, timeout=30.0):
        """Waits until the service's five channels are connected and the main
        and report channels announced."""
        import time
        deadline = time.monotonic() + timeout
        want = ["event", "event", "event", "main", "report"]
        while True:
            roles = self.open_roles()
            if roles == want:
                return
            if time.monotonic() > deadline:
                raise SimError("link not up: open channels %s" % roles)
            time.sleep(0.05)

    def encode(self, message, fields):
        return bytes.fromhex(self.call("encode", message=message, fields=fields)["data"])

    def decode(self, message, data):
        return self.call("decode", message=message, data=_hex(data))["msg"]


def _hex(b):
    return b if isinstance(b, str) else bytes(b).hex()


def _reply(data=None, message=None, fields=None, err=None, delay_ms=None,
          no_answer=None, label=None, label_offset=None, then=None, demo=None):
    s = {}
    if data is not None:
        s["data"] = _hex(data)
    if message is not None:
        s["message"] = message
        s["fields"] = fields or {}
    for k, v in (("err", err), ("delay_ms", delay_ms), ("no_answer", no_answer),
                 ("label", label), ("label_offset", label_offset), ("demo", demo)):
        if v is not None:
            s[k] = v
    if then is not None:
        s["then"] = _reply(**then)
    return s


def _rule(r):
    out = dict(r)
    for k in ("request", "prefix", "reply"):
        if k in out and not isinstance(out[k], str):
            out[k] = _hex(out[k])
    if "parts" in out:
        out["parts"] = [_hex(p) for p in out["parts"]]
    return out
