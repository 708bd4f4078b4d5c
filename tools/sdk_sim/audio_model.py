"""Emulated audio processor (16 inputs, 16 outputs) speaking 8-byte
A5 AB frames: group, command, three values, check byte (low byte of the
sum of bytes 2 to 6).

Set frames are applied and echoed; level reads (B7) are answered
A5 AB grp B7 ch hi lo ck, mute reads (B1) with the group's mask, map
reads (04 B5) with the route state (00 routed, 01 not). State keys:
"inputs" and "outputs" (16 signed levels each), "input_mutes" and
"output_mutes" (16-bit masks, bit 0 = channel 1), "routes" (list of
[input, output] pairs)."""

CHANNELS = 16


def _frame(body):
    b = bytes([0xA5, 0xAB]) + bytes(v & 0xFF for v in body)
    return b + bytes([sum(b[2:7]) & 0xFF])


class AudioProcessor:
    def __init__(self, state):
        self.levels = {2: [0] * CHANNELS, 3: [0] * CHANNELS}
        self.mutes = {2: 0, 3: 0}
        self.routes = set()
        self.update(state)

    def update(self, state):
        for grp, key in ((2, "inputs"), (3, "outputs")):
            if key in state:
                self.levels[grp] = (list(state[key]) + [0] * CHANNELS)[:CHANNELS]
        for grp, key in ((2, "input_mutes"), (3, "output_mutes")):
            if key in state:
                self.mutes[grp] = int(state[key]) & 0xFFFF
        if "routes" in state:
            self.routes = {(int(i), int(o)) for i, o in state["routes"]}

    def handle(self, req):
        if len(req) != 8 or req[:2] != b"\xA5\xAB":
            return None
        grp, cmd, v4, v5, v6 = req[2], req[3], req[4], req[5], req[6]
        if grp in (2, 3):
            if cmd == 0xB7:
                lv = self.levels[grp][v4 - 1] if 1 <= v4 <= CHANNELS else 0
                return _frame([grp, 0xB7, v4, (lv >> 8) & 0xFF, lv & 0xFF])
            if cmd == 0xB1:
                m = self.mutes[grp]
                return _frame([grp, 0xB1, 0, m >> 8, m & 0xFF])
            if cmd == 0x37 and 1 <= v4 <= CHANNELS:
                lv = (v5 << 8) | v6
                self.levels[grp][v4 - 1] = lv - 0x10000 if lv & 0x8000 else lv
            elif cmd in (0x31, 0x32):
                for c in range(max(v4, 1), min(v5, CHANNELS) + 1):
                    bit = 1 << (c - 1)
                    self.mutes[grp] = self.mutes[grp] | bit if cmd == 0x31 else self.mutes[grp] & ~bit
        elif grp == 4:
            if cmd == 0xB5:
                return _frame([4, 0xB5, v4, v5, 0 if (v4, v5) in self.routes else 1])
            if cmd == 0x35:
                self.routes.add((v4, v5))
            elif cmd == 0x36:
                self.routes.discard((v4, v5))
        return bytes(req)
