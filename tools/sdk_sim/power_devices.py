"""Emulated power and relay devices: the power sequencer (55 BB requests,
BB 55 replies), the relay module (B2 requests, FE replies) and the
multi-function card (55 AA register frames)."""
import register_frame as rf


def _sum16(frame):
    s = sum(frame) & 0xFFFF
    return frame + bytes([s & 0xFF, s >> 8])


class PowerSequencer:
    """Eight channels (state "channels": eight 0/1 values); answers every
    request with the request's cascade id in byte 12."""

    def __init__(self, state):
        self.channels = [0] * 8
        self.update(state)

    def update(self, state):
        if "channels" in state:
            self.channels = [1 if c else 0 for c in list(state["channels"])[:8]] + [0] * max(0, 8 - len(state["channels"]))

    @staticmethod
    def _head(req, count, kind):
        return bytes([0xBB, 0x55]) + req[2:8] + bytes([count & 0xFF, count >> 8, kind]) + req[11:14] + bytes(8)

    def handle(self, req):
        if len(req) < 14 or req[:2] != b"\x55\xbb":
            return None
        op = req[6]
        if op in (0x95, 0x96) and len(req) == 41:
            self.channels = [1 if op == 0x95 else 0] * 8
            return bytes([0xBB, 0x55]) + req[2:]
        if op == 0x2C and len(req) == 34:
            if req[30] < 8:
                self.channels[req[30]] = 1 if req[31] else 0
            return bytes([0xBB, 0x55]) + req[2:]
        if op == 0x29 and len(req) == 33:
            ch = req[30] & 7
            body = self._head(req, 24, 0xC1) + bytes([0, 0, 0, 0xF1, 0, 0, 2, 0, ch, self.channels[ch]])
            return _sum16(body)
        if op == 0x29 and len(req) == 96:
            body = self._head(req, 94, 0xC1)
            for k in range(8):
                body += bytes([0, 0, 0, 0xF1, 0, 0, 2, 0, k, self.channels[k]])
            return _sum16(body)
        return None


class RelayModule:
    """Answers each B2 request with the relay module's FE reply."""

    def __init__(self, state):
        pass

    def update(self, state):
        pass

    def handle(self, req):
        if len(req) != 8 or req[0] != 0xB2 or req[7] != 0x2B:
            return None
        body = bytes([0x01, req[1], 0, 0, 0])
        return bytes([0xFE]) + body + bytes([sum(body) & 0xFF, 0xEF])


class MultiFunctionCard:
    """Eight channels (state "channels": eight 0/1 values, 1 on) in the
    one-byte registers 0x05000010 to 0x05000017 (data 00 on), all of them
    switched by a write of register 0x05000062."""

    CHANNEL0 = 0x05000010
    ALL = 0x05000062

    def __init__(self, state):
        self.channels = [0] * 8
        self.update(state)

    def update(self, state):
        if "channels" in state:
            self.channels = ([1 if c else 0 for c in list(state["channels"])[:8]] + [0] * 8)[:8]

    def handle(self, req):
        f = rf.parse(req)
        if not f or (f["head0"], f["head1"]) != (0x55, 0xAA):
            return None
        reg, on = f["register"], f["data"][:1] == b"\x00"
        if f["code"] == rf.WRITE and f["length"] == 1:
            if reg == self.ALL:
                self.channels = [1 if on else 0] * 8
            elif self.CHANNEL0 <= reg < self.CHANNEL0 + 8:
                self.channels[reg - self.CHANNEL0] = 1 if on else 0
            else:
                return None
            data = b""
        elif f["code"] == rf.READ and reg == self.CHANNEL0 and f["length"] == 8:
            data = bytes(0 if c else 1 for c in self.channels)
        else:
            return None
        return rf.build(0xAA, 0x55, 0, f["labels"], f["dest"], f["source"], f["dev_type"], f["port"], f["board"],
                        f["code"], f["packet_type"], reg, len(data), data)


MODELS = {"power_sequencer": PowerSequencer, "relay_module": RelayModule, "multi_function_card": MultiFunctionCard}
