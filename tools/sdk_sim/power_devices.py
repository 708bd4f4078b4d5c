"""Emulated power and relay devices: the power sequencer (55 BB requests,
BB 55 replies) and the relay module (B2 requests, FE replies)."""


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


MODELS = {"power_sequencer": PowerSequencer, "relay_module": RelayModule}
