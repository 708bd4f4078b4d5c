"""Emulated external devices behind the simulated device-control process.

A device sits on a serial port (slot, connector) or at a bound network
address (ip, port); a networked device's engine id is learnt from the
service's connect request (SOCKET_NET_DEVICE_CONNECT). Requests to it
(SOCKET_UART_SEND, SOCKET_NET_DEVICE_CTRL) are answered as the real process
does: the request itself gets error 0, then the device's bytes come as a
report, REPORT_UART_DATA or REPORT_DEVICE_ORDER_DATA (online_state true).

Per device, rules map request bytes to replies, looked at in order:
  {"request": hex}  the whole request, or {"prefix": hex}, or neither (any);
  "reply": hex, or "parts": [hex, ...] (one report each), or "none": true;
  "delay_ms": before the reply; "again_ms": the same reply once more that
  much later (a late duplicate); "join": true holds the reply back and sends
  it in one report with the device's next reply; "once": used up by one
  request.
A request no rule takes goes to the device's model (a class per device
kind, in MODELS; one module each where it is more than a few lines) when it
has one: its answer is the reply bytes, a rule, or None (unanswered).
"""
import base64
import threading

import power_devices
from led_controller import LedController
from audio_model import AudioProcessor

UART_SEND = 0x30502
NET_CONNECT = 0x30510
NET_CTRL = 0x30511
REPORT_UART_DATA = 0x3A300
REPORT_DEVICE_ORDER_DATA = 0x3A306


def modbus_crc(data):
    crc = 0xFFFF
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc


class EnvironmentalSensor:
    """Modbus RTU slave 1 with eleven holding registers (state "registers")
    that also answers the get-address query."""

    def __init__(self, state):
        self.registers = list(state.get("registers", [400, 10, 2, 15, 4660, 2350, 20, 12, 300, 250, 40]))

    def update(self, state):
        if "registers" in state:
            self.registers = list(state["registers"])

    def handle(self, req):
        if len(req) == 8 and req[:2] == b"\x01\x03":
            count = req[5]
            regs = (self.registers + [0] * count)[:count]
            body = bytes([1, 3, 2 * count]) + b"".join((r & 0xFFFF).to_bytes(2, "big") for r in regs)
        elif req == bytes.fromhex("FE 11 00 00 00 01 28 06"):
            body = bytes.fromhex("01 11 02 00 01")
        else:
            return None
        c = modbus_crc(body)
        return body + bytes([c & 0xFF, c >> 8])


from splicer import VideoSplicer  # noqa: E402

MODELS = {"environmental_sensor": EnvironmentalSensor, "led_controller": LedController,
          "video_splicer": VideoSplicer, "audio_processor": AudioProcessor}
MODELS.update(power_devices.MODELS)


class Device:
    def __init__(self, key):
        self.key = key
        self.rules = []
        self.model = None
        self.held = b""  # a joined reply waiting for the next one
        self.requests = 0


class Devices:
    def __init__(self, sim):
        self.sim = sim
        self.lock = threading.Lock()
        self.devices = {}   # key -> Device
        self.net_ids = {}   # engine id -> (ip, port)

    def reset(self):
        """Forgets the devices; the engine ids learnt stay (the service does
        not connect again)."""
        with self.lock:
            self.devices = {}

    @staticmethod
    def key_of(req):
        if "port" in req:
            p = req["port"]
            return ("port", int(p["slot"]), int(p["connector"]))
        a = req["address"]
        return ("net", str(a["ip"]), int(a["port"]))

    def configure(self, req):
        """The control command: sets a device's rules (replacing them, or
        appended with "append"), its model ("model", "state"), or removes
        it ("remove")."""
        key = self.key_of(req)
        for r in req.get("rules", []):
            for h in [r.get("request"), r.get("prefix"), r.get("reply")] + list(r.get("parts", [])):
                if h is not None:
                    bytes.fromhex(h)  # refuse bad hex now, not at the request
        with self.lock:
            if req.get("remove"):
                self.devices.pop(key, None)
                return {"device": list(key)}
            d = self.devices.setdefault(key, Device(key))
            if "rules" in req:
                rules = [dict(r) for r in req["rules"]]
                d.rules = d.rules + rules if req.get("append") else rules
            if "model" in req:
                name = req["model"]
                if name is None:
                    d.model = None
                elif name not in MODELS:
                    raise ValueError("unknown device model %r (known: %s)" % (name, ", ".join(sorted(MODELS))))
                else:
                    d.model = MODELS[name](req.get("state", {}))
            elif "state" in req and d.model is not None:
                d.model.update(req["state"])
            ids = [i for i, a in self.net_ids.items() if ("net",) + a == key]
            return {"device": list(key), "device_id": ids[0] if ids else None, "requests": d.requests}

    # ---- requests ----

    def on_request(self, code, data):
        """Called for every request after it was answered; answers a
        device's bytes with a report. True when a device took it."""
        if code not in (UART_SEND, NET_CONNECT, NET_CTRL) or not self.sim.proto.available():
            return False
        if code == NET_CONNECT:
            m = self.sim.proto.decode("ApiDeviceConnectInfoPb", data)
            if m.get("enable", False):
                with self.lock:
                    self.net_ids[int(m.get("deviceId", 0))] = (m.get("ipAddr", ""), int(m.get("portNum", 0)))
            return False
        if code == UART_SEND:
            m = self.sim.proto.decode("ApiUartDataPb", data)
            itf = m.get("interface", {})
            key = ("port", int(itf.get("slot", 0)), int(itf.get("connector", 0)))
            dev_id = None
        else:
            m = self.sim.proto.decode("ApiDeviceCtrlPb", data)
            dev_id = int(m.get("deviceId", 0))
            with self.lock:
                addr = self.net_ids.get(dev_id)
            if addr is None:
                return False
            key = ("net",) + addr
        req = base64.b64decode(m.get("data", ""))
        with self.lock:
            d = self.devices.get(key)
            if d is None:
                return False
            d.requests += 1
            rule = self._take_rule(d, req)
            if rule is None and d.model is not None:
                out = d.model.handle(req)
                # A model may answer with a whole rule (a delayed reply).
                if isinstance(out, dict):
                    rule = out
                else:
                    rule = {"reply": out.hex()} if out is not None else {"none": True}
            if rule is None:
                rule = {"none": True}
            parts = self._parts(d, rule)
        delay = rule.get("delay_ms", 0) / 1000.0

        def go():
            for p in parts:
                self._report(key, dev_id, p)

        def later(seconds, fn):
            t = threading.Timer(seconds, fn)
            t.daemon = True
            t.start()

        if delay > 0:
            later(delay, go)
        else:
            go()
        if "again_ms" in rule and parts:
            later(delay + rule["again_ms"] / 1000.0, go)
        return True

    @staticmethod
    def _take_rule(d, req):
        for i, r in enumerate(d.rules):
            if "request" in r and bytes.fromhex(r["request"]) != req:
                continue
            if "prefix" in r and not req.startswith(bytes.fromhex(r["prefix"])):
                continue
            if r.get("once"):
                del d.rules[i]
            return r
        return None

    @staticmethod
    def _parts(d, rule):
        if rule.get("none"):
            return []
        if "parts" in rule:
            parts = [bytes.fromhex(h) for h in rule["parts"]]
        else:
            parts = [bytes.fromhex(rule.get("reply", ""))]
        if d.held:
            parts[0] = d.held + parts[0]
            d.held = b""
        if rule.get("join"):
            d.held = b"".join(parts)
            return []
        return parts

    def _report(self, key, dev_id, payload):
        if key[0] == "port":
            msg = ("ApiUartDataPb", REPORT_UART_DATA,
                   {"interface": {"slot": key[1], "connector": key[2]},
                    "data": base64.b64encode(payload).decode()})
        else:
            msg = ("ApiDeviceCtrlPb", REPORT_DEVICE_ORDER_DATA,
                   {"deviceId": dev_id, "data": base64.b64encode(payload).decode(), "online_state": True})
        self.sim.push_on_report_channel(msg[1], self.sim.proto.encode(msg[0], msg[2]), 0,
                                        "of device %s" % (key,))
