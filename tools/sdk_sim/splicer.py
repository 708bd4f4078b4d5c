"""Emulated video splicer (device model "video_splicer").

Requests are JSON text [{"cmd": <code>, ...}]. Without a script the
splicer answers [{"ack":"Ok","cmd":<code>}]; the screen detail "R0401" and
the layer detail "R0501" come from its state of screens and layers, the
preset information "R0600" from its presets, and the writes of screen and
layer states change that state.

State (the device command's "state", merged into what is there):
  "screens": [{"screenId": n, "Freeze": {"enable": 0}, ...}]  members of a
      screen detail; a screen not listed answers the defaults;
  "layers": [{"screenId": s, "layerId": l, "source": {...}}];
  "presets": any JSON value, the "presets" of "R0600";
  "scripts": {code: script}, a script being {"reply_text": text} (the whole
      reply as it is), {"none": true} (silence), "delay_ms" (before the
      reply) and "again_ms" (the same reply once more that much later);
      null removes a code's script.
"""
import copy
import json

SOURCE_KEYS = ("sourceType", "interfaceType", "inputId", "streamId", "slotId", "cropId", "templateId")


def default_screen(screen_id):
    return {"screenId": screen_id,
            "Freeze": {"enable": 0}, "Ftb": {"enable": 1}, "Bkg": {"enable": 0},
            "OsdImage": {"enable": 0}, "Osd": {"enable": 0}, "screen3D": {"enable": 0},
            "screenHDR": {"hdrEn": 0}, "brightness": 100}


def merge(dst, src):
    for k, v in src.items():
        if isinstance(v, dict) and isinstance(dst.get(k), dict):
            merge(dst[k], v)
        else:
            dst[k] = copy.deepcopy(v)


class VideoSplicer:
    def __init__(self, state):
        self.screens = {}   # id -> screen detail members
        self.layers = {}    # (screen id, layer id) -> layer detail members
        self.presets = []
        self.scripts = {}
        self.update(state)

    def update(self, state):
        for s in state.get("screens", []):
            sid = int(s["screenId"])
            merge(self.screen(sid), s)
        for l in state.get("layers", []):
            merge(self.layer(int(l["screenId"]), int(l["layerId"])), l)
        if "presets" in state:
            self.presets = copy.deepcopy(state["presets"])
        for code, script in state.get("scripts", {}).items():
            if script is None:
                self.scripts.pop(code, None)
            else:
                self.scripts[code] = dict(script)

    def screen(self, sid):
        return self.screens.setdefault(sid, default_screen(sid))

    def layer(self, sid, lid):
        key = (sid, lid)
        if key not in self.layers:
            self.layers[key] = {"screenId": sid, "layerId": lid, "source": {k: 0 for k in SOURCE_KEYS}}
        return self.layers[key]

    # ---- requests ----

    def handle(self, req):
        """A rule for the request (the emulation's rule keys), or None."""
        try:
            o = json.loads(req.decode("utf-8"))[0]
            code = str(o["cmd"])
        except (ValueError, KeyError, IndexError, TypeError, UnicodeDecodeError):
            return None
        script = self.scripts.get(code)
        if script is not None and script.get("none"):
            return {"none": True}
        if script is not None and "reply_text" in script:
            text = script["reply_text"]
        else:
            text = json.dumps(self.answer(code, o), separators=(",", ":"))
        rule = {"reply": text.encode("utf-8").hex()}
        for k in ("delay_ms", "again_ms"):
            if script is not None and k in script:
                rule[k] = script[k]
        return rule

    def answer(self, code, o):
        head = {"ack": "Ok", "cmd": code}
        if code == "R0401":
            return [dict(head, **self.screen(int(o.get("param1", 0))))]
        if code == "R0501":
            sid = int(o.get("param1", 0))
            low = int(o.get("param2", 0)) & 0xFF
            found = [v for (s, l), v in self.layers.items() if s == sid and (l & 0xFF) == low]
            layer = found[0] if found else self.layer(sid, low)
            return [dict(head, **layer)]
        if code == "R0600":
            return [dict(head, deviceId=o.get("param0", 0), screenId=o.get("param1", 0),
                         presets=copy.deepcopy(self.presets))]
        self.apply_write(code, o)
        return [head]

    def apply_write(self, code, o):
        sid = o.get("screenId")
        if sid is None:
            return
        s = self.screen(int(sid))
        if code == "W040A" and "enable" in o:
            s["Freeze"]["enable"] = o["enable"]
        elif code == "W0409" and "type" in o:
            s["Ftb"]["enable"] = o["type"]
        elif code == "W0410" and "brightness" in o:
            s["brightness"] = o["brightness"]
        elif code == "W040B" and "enable" in o:
            s["Bkg"]["enable"] = o["enable"]
        elif code == "W040C" and "enable" in o:
            # Only the text overlay carries "words".
            s["Osd" if "words" in o else "OsdImage"]["enable"] = o["enable"]
        elif code == "W0415" and "enable" in o:
            s["screen3D"]["enable"] = o["enable"]
        elif code == "W0414" and "hdrEn" in o:
            s["screenHDR"]["hdrEn"] = o["hdrEn"]
        elif code == "W0506" and "layerId" in o:
            src = self.layer(int(sid), int(o["layerId"]))["source"]
            for k in SOURCE_KEYS:
                if k in o:
                    src[k] = o[k]
