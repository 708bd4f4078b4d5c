"""What the simulated device-control process answers by default.

DEMO_ANSWERS maps a command code to a function (request message or None,
state) -> (reply message name, field dict) or None for an empty reply. The
fields use the schema's field names and go through json_format.ParseDict,
so a name that the schema lacks shows up as a logged error, not a crash.
To add an answer, add a function and a row.
"""
import argparse
import json
import os
import socket
import sys
import threading
import time

# Command codes (Socket_Tag) the service sends.
SOCKET_DEVICE_HEARTBEAT = 0x30001
SOCKET_DEVICE_SET_MAIN = 0x30003
SOCKET_DEIVCE_SET_RETPORT = 0x30004
SOCKET_DEVICE_GET_CARD_ATTRIB = 0x30005
SOCKET_DEVICE_GET_NET = 0x30008
SOCKET_DEVICE_SET_NET = 0x30009
SOCKET_DEVICE_SHUDTOWN = 0x3000A
SOCKET_DEVICE_SET_UPGD = 0x3000B
SOCKET_DEVICE_SET_TIME = 0x3000F
SOCKET_DEVICE_GET_TIME = 0x30010
SOCKET_DEVICE_GET_LINK = 0x30013
SOCKET_DEVICE_GET_SELF_TEST = 0x30014
SOCKET_DEVICE_GET_FAN_SPEED = 0x30016
SOCKET_DEVICE_GET_DEVICE_TEMP = 0x30018

MAIN_SLOT = 100
MAIN_MODEL = 29214
DEMO_SN = "KPX29214SIM0001"
DEMO_MAC = "00:1e:2a:72:1e:01"
DEMO_VERSION = "V1.0.0"

# The demo board's sub-cards (mix-card slots): slot -> card attributes.
DEMO_SUBCARDS = {
    1: {"slot": 1, "modelid": 29202, "boardid": 2, "version": "V1.2.0", "status": "ONLINE"},
}

REPORT_DEVICE_NET = 0x3A003
REPORT_DEVICE_UPGRADE = 0x3A004
# Scripted upgrade after SOCKET_DEVICE_SET_UPGD: (seconds after the
# request, ApiUpgradeGetRatePb fields). A sub-card with two parts; the last
# report ends the upgrade at 100 %.
UPGRADE_SCRIPT = [
    (0.5, {"unpackrate": {"status": "UPGRADE_STATUS_ING", "rate": 50}}),
    (1.0, {"unpackrate": {"status": "UPGRADE_STATUS_DONE", "rate": 100}}),
    (1.5, {"unpackrate": {"status": "UPGRADE_STATUS_DONE", "rate": 100},
           "arr": [{"interface": {"slot": 1}, "arr": [
               {"status": "UPGRADE_STATUS_ING", "type": "UPGRADE_TYPE_MCU", "id": 1, "rate": 50},
               {"status": "UPGRADE_STATUS_IDLE", "type": "UPGRADE_TYPE_FPGA", "id": 2, "rate": 0}]}]}),
    (2.0, {"unpackrate": {"status": "UPGRADE_STATUS_DONE", "rate": 100},
           "arr": [{"interface": {"slot": 1}, "arr": [
               {"status": "UPGRADE_STATUS_DONE", "type": "UPGRADE_TYPE_MCU", "id": 1, "rate": 100},
               {"status": "UPGRADE_STATUS_ING", "type": "UPGRADE_TYPE_FPGA", "id": 2, "rate": 60}]}]}),
    (2.5, {"unpackrate": {"status": "UPGRADE_STATUS_DONE", "rate": 100},
           "arr": [{"interface": {"slot": 1}, "arr": [
               {"status": "UPGRADE_STATUS_DONE", "type": "UPGRADE_TYPE_MCU", "id": 1, "rate": 100},
               {"status": "UPGRADE_STATUS_DONE", "type": "UPGRADE_TYPE_FPGA", "id": 2, "rate": 100}]}]}),
]

# Request and reply message of each command the service sends; the log
# decodes by these names.
REQUEST_MESSAGES = {
    0x30005: "ApiInterfaceIndexPb",
    0x30008: "GetDeviceNetInfo",
    0x30009: "SetDeviceNetInfo",
    0x3000A: "ApiDeviceSetShutdownPb",
    0x3000B: "ApiUpgradeSetFilePb",
    0x3000F: "ApiDeviceSetTimePb",
    0x30013: "ApiDeviceGetLinkInfoPb",
    0x30014: "ApiInterfaceIndexPb",
    0x30016: "ApiInterfaceIndexPb",
    0x30018: "ApiInterfaceIndexPb",
    0x30101: "ApiInterfaceIndexPb",
    0x30102: "ApiInterfaceSetResolutionPresetPb",
    0x30103: "ApiInterfaceSetResolutionTimingPb",
    0x30111: "ApiInterfaceSetEDIDPb",
    0x30112: "ApiInterfaceIndexPb",
    0x3011D: "ThumbTimingEvaluationPb",
    0x3011E: "TimingEvaluationPb",
    0x30501: "ApiUartInfoPb",
    0x30502: "ApiUartDataPb",
    0x30503: "ApiCanInfoPb",
    0x30504: "ApiCanDataPb",
    0x30505: "ApiIoInfoPb",
    0x30506: "ApiIoReadPb",
    0x30507: "ApiRelayInfoPb",
    0x30508: "ApiIrLearnPb",
    0x30509: "ApiIrDataPb",
    0x3050A: "ApiNetInfoPb",
    0x3050B: "ApiNetDataPb",
    0x3050C: "ApiMatrixAttrPb",
    0x3050D: "ApiMatrixInfoPb",
    0x3050E: "ApiAudioOutInfoPb",
    0x30510: "ApiDeviceConnectInfoPb",
    0x30511: "ApiDeviceCtrlPb",
}

# Report codes (Report_tag) the service handles, with their message.
REPORT_MESSAGES = {
    0x3A001: "ApiCardGetAttribPb",
    0x3A003: "GetDeviceNetInfo",
    0x3A004: "ApiUpgradeGetRatePb",
    0x3A005: "ApiDeviceLinkInfoPb",
    0x3A101: "ApiInterfaceGetConnectorInfoPb",
    0x3A300: "ApiUartDataPb",
    0x3A301: "ApiCanDataPb",
    0x3A302: "ApiIoStatePb",
    0x3A303: "ApiIrDataPb",
    0x3A304: "ApiNetDataPb",
    0x3A306: "ApiDeviceCtrlPb",
    0x3A307: "ApiDeviceKeyPb",
}


DEMO_IP = "192.168.0.10"


class DemoState:
    """What the demo board remembers between requests: its identity (the
    address it starts with, serial number and MAC: one demo unit of a pair
    differs from the other in each), its network settings and its clock
    offset."""

    def __init__(self, ip=DEMO_IP, sn=DEMO_SN, mac=DEMO_MAC):
        self.sn, self.mac = sn, mac
        self.net = {"dhcp": False, "ipaddr": ip,
                    "netmask": "255.255.255.0", "gateway": "192.168.0.1"}
        self.clock_offset = 0.0
        # The zone of the factory "device.json", so the demo's clock reads
        # UTC until a client sets another zone.
        self.timezone = 0
        self.timezone_str = "Europe/London"


def _slot(req):
    return req.get("slot", 0) if req else 0


def card_attrib(req, st):
    slot = _slot(req)
    if slot in DEMO_SUBCARDS:
        return ("ApiCardGetAttribPb", {"arr": [dict(DEMO_SUBCARDS[slot])]})
    if slot != MAIN_SLOT:
        return ("ApiCardGetAttribPb", {})  # no card in that slot
    return ("ApiCardGetAttribPb", {"arr": [{
        "slot": MAIN_SLOT, "modelid": MAIN_MODEL, "boardid": 1,
        "mac": st.mac, "sn": st.sn, "version": DEMO_VERSION,
        "status": "ONLINE"}]})


def get_net(req, st):
    info = dict(st.net)
    info["mac"] = st.mac
    return ("GetDeviceNetInfo", {"arr": [{
        "interface": {"slot": MAIN_SLOT}, "netinfo": info, "mode": "ALONE"}]})


def set_net(req, st):
    for entry in (req or {}).get("arr", [])[:1]:
        ni = entry.get("netinfo", {})
        st.net = {"dhcp": bool(ni.get("dhcp", False)),
                  "ipaddr": ni.get("ipaddr", ""), "netmask": ni.get("netmask", ""),
                  "gateway": ni.get("gateway", "")}
        # A board applies the settings and then reports them.
        info = dict(st.net)
        info["mac"] = st.mac
        fields = {"arr": [{"interface": {"slot": MAIN_SLOT}, "netinfo": info, "mode": "ALONE"}]}
        threading.Thread(target=_push_reports, args=(REPORT_DEVICE_NET, "GetDeviceNetInfo",
                                                     [(0.2, fields)]), daemon=True).start()
    return None


def _tm(t):
    g = time.gmtime(t)
    return {"year": g.tm_year, "month": g.tm_mon, "day": g.tm_mday,
            "hour": g.tm_hour, "minute": g.tm_min, "second": g.tm_sec}


def get_time(req, st):
    wall = time.time() + st.clock_offset + st.timezone * 3600
    return ("ApiDeviceGetTimePb", {"RTC_time": _tm(wall), "SYS_time": _tm(wall),
                                   "timezone": st.timezone,
                                   "timezone_str": st.timezone_str})


def set_time(req, st):
    req = req or {}
    t = req.get("time")
    if t:
        wanted = _to_epoch(t)
        if wanted is not None:
            tz = int(req.get("timezone", 0))
            st.clock_offset = wanted - tz * 3600 - time.time()
            st.timezone = tz
            st.timezone_str = req.get("timezone_str", "")
    return None


def _to_epoch(t):
    import calendar
    try:
        return calendar.timegm((int(t.get("year", 1970)), int(t.get("month", 1)),
                                int(t.get("day", 1)), int(t.get("hour", 0)),
                                int(t.get("minute", 0)), int(t.get("second", 0)), 0, 0, 0))
    except (ValueError, OverflowError):
        return None


def get_link(req, st):
    return ("ApiDeviceLinkInfoPb", {"arr": {"interface": {"slot": MAIN_SLOT},
                                            "state": True}})


def temperature(req, st):
    return ("ApiCardGetTemperaturePb", {"interface": {"slot": _slot(req)},
                                        "arr": [{"temperature": 45}]})


def fan_speed(req, st):
    return ("ApiDeviceGetFancardInfoPb", {"arr": [{
        "interface": {"slot": _slot(req)}, "state": "ONLINE",
        "fan_speed": 2400, "fan_duty": 50, "temperature": 40}]})


def _ctl_path():
    """The simulator's control socket, from its own command line."""
    ap = argparse.ArgumentParser(add_help=False)
    ap.add_argument("--root", default=os.environ.get("CTRLHUB_BOARD_ROOT"))
    ap.add_argument("--ctl")
    args, _ = ap.parse_known_args(sys.argv[1:])
    if args.ctl:
        return args.ctl
    return (args.root or "").rstrip("/") + "/tmp/sdk_sim.ctl"


def _push_reports(code, message, script):
    """Pushes each scripted report on the report channel through the
    control socket, at its time after the start."""
    start = time.monotonic()
    try:
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        s.connect(_ctl_path())
        f = s.makefile("rw")
        for at, fields in script:
            time.sleep(max(0.0, start + at - time.monotonic()))
            f.write(json.dumps({"cmd": "push_report", "code": code,
                                "message": message, "fields": fields}) + "\n")
            f.flush()
            f.readline()
        s.close()
    except OSError:
        pass


def set_upgd(req, st):
    """The upgrade is accepted; its progress follows as reports."""
    t = threading.Thread(target=_push_reports, args=(REPORT_DEVICE_UPGRADE, "ApiUpgradeGetRatePb", UPGRADE_SCRIPT), daemon=True)
    t.start()
    return None


DEMO_ANSWERS = {
    SOCKET_DEVICE_GET_CARD_ATTRIB: card_attrib,
    SOCKET_DEVICE_GET_NET: get_net,
    SOCKET_DEVICE_SET_NET: set_net,
    SOCKET_DEVICE_SET_UPGD: set_upgd,
    SOCKET_DEVICE_SET_TIME: set_time,
    SOCKET_DEVICE_GET_TIME: get_time,
    SOCKET_DEVICE_GET_LINK: get_link,
    SOCKET_DEVICE_GET_DEVICE_TEMP: temperature,
    SOCKET_DEVICE_GET_FAN_SPEED: fan_speed,
}
