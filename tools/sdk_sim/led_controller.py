"""An LED display controller behind a serial port or a network address: a
map of one-byte registers spoken to in 55 AA register frames.

A write stores its data from its register on and is acknowledged with the
20-byte frame AA 55, ACK, the request's Labels, SourceAdd the request's
DestAdd, DestAdd FE, the rest of the header echoed, DataLength 0. A read
gets the same header with DataLength and the register bytes asked for
(registers never written read 0). A frame that is not whole, or whose
checksum is wrong, is not answered.

State (all optional): "registers" {"0x13000004": "03", ...} (hex bytes
stored from that register on), "ack" (status byte of every reply),
"silent", "delay_ms", "bad_checksum" (reply checksum off by one),
"extra_byte" (one more data byte, sealed), "other_register" (the reply
names the next register).
"""
import register_frame as rf


class LedController:
    def __init__(self, state):
        self.registers = {}
        self.options = {}
        self.update(state)

    def update(self, state):
        for addr, value in state.get("registers", {}).items():
            self.store(int(addr, 0), bytes.fromhex(value))
        for k in ("ack", "silent", "delay_ms", "bad_checksum", "extra_byte", "other_register"):
            if k in state:
                self.options[k] = state[k]

    def store(self, register, data):
        for i, b in enumerate(data):
            self.registers[(register + i) & 0xFFFFFFFF] = b

    def read(self, register, length):
        return bytes(self.registers.get((register + i) & 0xFFFFFFFF, 0) for i in range(length))

    def handle(self, req):
        f = rf.parse(req)
        if f is None or (f["head0"], f["head1"]) != (0x55, 0xAA):
            return None
        if f["code"] == rf.WRITE:
            self.store(f["register"], f["data"])
            length, data = 0, b""
        else:
            length, data = f["length"], self.read(f["register"], f["length"])
        o = self.options
        if o.get("silent"):
            return None
        if o.get("extra_byte"):
            data += b"\x00"
        register = (f["register"] + 1) & 0xFFFFFFFF if o.get("other_register") else f["register"]
        out = rf.build(0xAA, 0x55, int(o.get("ack", 0)), f["labels"], f["dest"], 0xFE, f["dev_type"], f["port"],
                       f["board"], f["code"], f["packet_type"], register, length, data)
        if o.get("bad_checksum"):
            out = out[:-2] + bytes([(out[-2] + 1) & 0xFF, out[-1]])
        if o.get("delay_ms"):
            return {"reply": out.hex(), "delay_ms": int(o["delay_ms"])}
        return out
