"""Customisation: the model name, company records and boot logo of each
mode, the front-panel switch and its snapshots, the uploaded logo and its
export; a refused request changes nothing."""
import json
import os

import pytest

from lib import transfer
from lib.transfer import config, upload

INFO = "/quelm/v1/custom/info"
LOGO = "/quelm/v1/custom/logo"
EXPORT_LOGO = "/quelm/v1/custom/export_logo"
CUSTOM = "/quelm/v1/custom"
REPORT = 0xe0100
CUSTOM_DIR = "/userdata/iot/conf/custom"
DEFAULTS = "/usr/process/etc/pexol7100/default"


def read(path, mode="rb"):
    try:
        with open(path, mode) as f:
            return f.read()
    except FileNotFoundError:
        return None


def state(service):
    """Everything a customisation request may change."""
    dev = json.loads(read(service.path("/userdata/iot/conf/device/device.json")))
    out = {"model": dev.get("model"), "logo": read(service.path("/systemconf/logo/logo.bmp"))}
    for key, name in (("file", "custom_file.json"), ("enable", "custom_lcd_enable_file.json"),
                      ("disable", "custom_lcd_disable_file.json")):
        text = read(service.path(CUSTOM_DIR + "/" + name))
        out[key] = json.loads(text) if text else None
    return out


def req(mode, name="Ignored", company=None, switch=None):
    body = {"mode": mode, "softwareName": {"en": "Soft"}, "customModel": {"customName": name},
            "company": company if company is not None else []}
    if switch is not None:
        body["customSwitch"] = {"islcd": 1, "state": switch}
    return body


def rec(lang, name):
    return {"language": lang, "name": name}


def default_logo(service, name):
    return read(service.path(DEFAULTS + "/" + name))


def post_info(service, reports, body):
    """An accepted request: its answer and pushed data."""
    r = service.http.post(INFO, body)
    assert r.json() == {"code": 0, "message": ""}, r
    pushed = json.loads(reports.wait_report(REPORT)["data"])
    assert pushed == service.http.get(CUSTOM).json()["data"]
    return pushed


def test_modes_switch_and_logo_table(service, reports):
    std, blank = default_logo(service, "logo_std.bmp"), default_logo(service, "logo_none.bmp")
    installer = b"BM installer's logo"

    # Mode 1: the stored records are kept after the request's own.
    pushed = post_info(service, reports, req(1, company=[rec("zh_cn", "Zh")]))
    s = state(service)
    assert s["model"] == "Pexol 7100" and s["logo"] == std
    assert [c["language"] for c in s["file"]["company"]] == ["zh_cn", "en"]
    assert s["file"]["customModel"]["customName"] == "Pexol 7100" and s["file"]["custom_old"] == 1
    assert s["enable"] == s["file"]
    assert pushed["customModel"]["customName"] == "Pexol 7100"

    # The installer's logo arrives by upload; the mode stays.
    status, got = upload(LOGO, [("file", "l.bmp", installer)])
    assert json.loads(got) == {"code": 0, "message": ""}
    assert read(service.path("/systemconf/logo/logo.bmp")) == installer
    assert read(service.path(CUSTOM_DIR + "/logo.bmp")) == installer

    # Mode 3: the new "en" record replaces the stored one; the logo stays.
    post_info(service, reports, req(3, "Hall Pro", [rec("en", "Installer")]))
    s = state(service)
    assert s["model"] == "Hall Pro" and s["logo"] == installer
    assert [(c["language"], c["name"]) for c in s["file"]["company"]] == [("en", "Installer"), ("zh_cn", "Zh")]
    assert s["file"]["mode"] == 3 and s["file"]["custom_old"] == 3 and s["enable"] == s["file"]

    # Switch off: neutral identity from the disable snapshot (the factory
    # file while there is none).
    before = state(service)
    post_info(service, reports, req(3, switch=0))
    s = state(service)
    assert s["model"] == "" and s["logo"] == blank
    factory = json.loads(read(service.path(DEFAULTS + "/custom_file.json")))
    assert s["file"] == dict(factory, mode=2, custom_old=3)
    assert s["enable"] == before["enable"] and s["disable"] is None

    # Switch on: back to mode 3 from the enable snapshot, installer's logo.
    post_info(service, reports, req(1, switch=1))
    s = state(service)
    assert s["model"] == "Hall Pro" and s["logo"] == installer
    assert s["file"] == dict(before["enable"], mode=3, custom_old=3)

    # Mode 2 stores an empty name; the read answers the standard one.
    post_info(service, reports, req(2, "Whatever"))
    s = state(service)
    assert s["model"] == "" and s["logo"] == blank and s["disable"] == s["file"]
    got = service.http.get(CUSTOM).json()
    assert got["code"] == 0 and got["message"] == ""
    data = got["data"]
    assert data["customModel"] == {"customName": "Pexol 7100", "name": "Pexol 7100"}
    assert data["customSwitch"] == {"islcd": 1, "state": 0}
    assert list(data)[-1] == "company" and isinstance(data["company"]["customAttribute"], list)
    assert (data["bkg"], data["logo"], data["version"]) == ("", "/systemconf/logo/logo.bmp", "V3.2.0")


def test_refused_requests_change_nothing(service, reports):
    post_info(service, reports, req(3, "Hall", [rec("en", "A")]))
    custom = service.path(CUSTOM_DIR)

    def bad_company():
        doc = dict(state(service)["file"], company="neither form")
        with open(os.path.join(custom, "custom_file.json"), "w") as f:
            json.dump(doc, f)

    no_snapshot = lambda: [os.unlink(p) for p in (os.path.join(custom, "custom_lcd_enable_file.json"),  # noqa: E731
                                                   service.path(DEFAULTS + "/custom_file.json"))]
    cases = [
        ("not JSON", None, b"{not json"),
        ("no softwareName", None, {"mode": 1, "customModel": {"customName": "x"}, "company": []}),
        ("no customName", None, {"mode": 1, "softwareName": 1, "customModel": {}, "company": []}),
        ("mode 3 without a language", None, req(3, "X", [{"name": "no language"}])),
        ("stored company of neither form, mode 1", bad_company, req(1)),
        ("stored company of neither form, mode 3", None, req(3, "X", [rec("en", "B")])),
    ]
    for what, prepare, body in cases:
        if prepare:
            prepare()
        before = state(service)
        r = service.http.post(INFO, body)
        assert r.json() == {"code": -3, "message": ""}, what
        assert state(service) == before, what
    # A switch off and then a switch on without any enable snapshot.
    open(os.path.join(custom, "custom_file.json"), "w").write(json.dumps(req(3, "Hall", [rec("en", "A")])))
    post_info(service, reports, req(3, switch=0))
    no_snapshot()
    before = state(service)
    assert service.http.post(INFO, req(3, switch=1)).json()["code"] == -3
    assert state(service) == before
    # Nothing was pushed for the refusals: the next push is the next change.
    pushed = post_info(service, reports, req(2, "Next"))
    assert pushed["customModel"]["customName"] == "Pexol 7100" and pushed["customSwitch"]["state"] == 0


def test_logo_upload_and_export(service):
    logo = service.path("/systemconf/logo/logo.bmp")
    with open(logo, "wb") as f:
        f.write(b"BM boot")
    # Without an upload of this request (a file staged before stays unused).
    upload("/quelm/v1/project-file/import", [("file", "x", b"staged earlier")])
    assert service.http.post(LOGO, {}).json() == {"code": -3, "message": ""}
    assert read(logo) == b"BM boot"
    assert service.http.get(EXPORT_LOGO, {"type": 1}).body == b"BM boot"
    # Texts of a query are quoted.
    for query in ("type=3", "type=-1", "type=2", 'type=2&path="/userdata/x.bmp"'):
        assert service.http.get(EXPORT_LOGO + "?" + query).json()["code"] == -3, query
    assert not os.path.exists(service.path("/userdata/x.bmp"))
    os.makedirs(service.path("/mnt/usb0"), exist_ok=True)
    assert service.http.get(EXPORT_LOGO + '?type=2&path="/mnt/usb0/l.bmp"').json() == \
        {"code": 0, "message": ""}
    assert read(service.path("/mnt/usb0/l.bmp")) == b"BM boot"


@pytest.fixture
def closed_unit(board_root):
    """Stored customisation: mode 2 and nothing to return to."""
    path = os.path.join(board_root, "userdata/iot/conf/custom/custom_file.json")
    with open(os.path.join(board_root, "usr/process/etc/pexol7100/default/custom_file.json")) as f:
        doc = json.load(f)
    doc.update(mode=2, custom_old=0)
    with open(path, "w") as f:
        json.dump(doc, f)


def test_switch_on_without_a_mode_to_return_to(closed_unit, service, reports):
    before = state(service)
    post_info(service, reports, req(3, switch=1))
    s = state(service)
    assert s["model"] == before["model"] and s["logo"] == before["logo"]
    assert s["file"]["mode"] == 2 and s["file"]["custom_old"] == 0
