"""The infrared code list over HTTP: the id rule, the limit, list queries,
edit and delete, and the file with its ".bak" after each request."""
import json

import pytest

from test_interface_start import board_file, wait_init_done

IR_FILE = "/userdata/iot/conf/interface/ir_file.json"
OK = {"data": [], "code": 0, "message": "ok"}


def item(keynum, name="k", data="AAE="):
    aux = {"devType": "tv", "devManufacturer": "acme", "devModel": "m1", "keyNum": keynum, "keyName": name}
    return {"irFileIdInfo": {"auxInfo": aux, "data": data}}


def stored(keynum, name="k", data="AAE="):
    return {"devtype": "tv", "devmanufacturer": "acme", "devmodel": "m1", "keynum": keynum,
            "keyname": name, "data": data}


class Codes:
    def __init__(self, svc, root):
        self.http = svc.http
        self.root = root

    def file(self, bak=False):
        with open(board_file(self.root, IR_FILE + (".bak" if bak else ""))) as f:
            return json.load(f)

    def req(self, method, route, body):
        """The reply, checking the file was rewritten from the content before."""
        before = self.file()
        r = self.http.request(method, "/quelm/v1/interface/" + route,
                              body if isinstance(body, str) else json.dumps(body))
        assert r.status == 200
        reply = r.json() if r.body else None
        if reply is not None:
            assert self.file(bak=True) == before
        return reply

    def create(self, body):
        return self.req("POST", "irfile-create", body)

    def ids(self):
        return [c["irFileId"] for c in self.http.api("GET", "interface/irfile-list")["data"]["list"]]


@pytest.fixture
def codes(service, board_root):
    wait_init_done(board_root)
    return Codes(service, board_root)


def test_create_replaces_by_id_and_moves_to_the_end(codes):
    assert codes.create([item("1"), item("2"), item("3")])["code"] == 0
    r = codes.create([item("5", "first"), item("5", "second")])
    assert r == {"data": [{"irFileId": "5", "irFileIdInfo": item("5", "first")["irFileIdInfo"]},
                          {"irFileId": "5", "irFileIdInfo": item("5", "second")["irFileIdInfo"]}],
                 "code": 0, "message": "ok"}
    assert codes.create([item("2", "new")])["code"] == 0
    assert codes.ids() == ["1", "3", "5", "2"]
    assert codes.file() == [stored("1"), stored("3"), stored("5", "second"), stored("2", "new")]
    # The data text is kept as it came, base64 or not.
    assert codes.create([item("9", data="not base64!")])["code"] == 0
    assert codes.file()[-1]["data"] == "not base64!"


def test_refused_items_stop_the_walk(codes):
    for bad in ({"irFileIdInfo": {}}, {"x": 1}, {"irFileIdInfo": {"auxInfo": {"keyName": "n"}}},
                {"irFileIdInfo": {"auxInfo": {"keyNum": 12}}}):
        r = codes.create([item("1"), bad, item("2")])
        assert r["code"] == -5 and [d["irFileId"] for d in r["data"]] == ["1"], bad
        assert codes.ids() == ["1"]
    # A body that is no JSON array: no reply text, nothing changes.
    for route, method in (("irfile-create", "POST"), ("irfile-edit", "PUT"), ("irfile-delete", "DELETE")):
        r = codes.http.request(method, "/quelm/v1/interface/" + route, "{not json")
        assert r.status == 200 and r.body == b""
    assert codes.ids() == ["1"]


def test_limit_of_1000_codes(codes):
    r = codes.create([item(str(i)) for i in range(1000)])
    assert r["code"] == 0 and len(r["data"]) == 1000
    r = codes.create([item("new")])
    assert r == {"data": [], "code": -3, "message": "ok"}
    assert len(codes.file()) == 1000 and "new" not in codes.ids()
    r = codes.create([item("7", "again")])
    assert r["code"] == 0
    assert codes.ids()[-1] == "7" and len(codes.ids()) == 1000


@pytest.mark.parametrize("query, want", [
    ("irFileId=7", ["7"]), ("irFileId=7.9", ["7"]), ("irFileId=-2", ["0"]),
    ('irFileId="7"', ["0"]), ("irFileId=99", []), (None, ["0", "7", "8"]),
])
def test_list_queries(codes, query, want):
    codes.create([item("0"), item("7"), item("8")])
    r = codes.http.get("/quelm/v1/interface/irfile-list" + ("?" + query if query else "")).json()
    assert r["code"] == 0
    assert [c["irFileId"] for c in r["data"]["list"]] == want
    assert (r["data"]["count"], r["data"]["totalPage"]) == (0, 0)
    if want:
        assert r["data"]["list"][0]["irFileIdInfo"] == item(want[0])["irFileIdInfo"]


def test_edit_keeps_id_until_restart(codes, request, board_root):
    codes.create([item("7"), item("8")])
    r = codes.req("PUT", "irfile-edit", [{"irFileId": "7", **item("70", "renamed")}])
    assert r == OK
    assert codes.ids() == ["7", "8"]
    assert codes.file()[0] == stored("70", "renamed")
    r = codes.req("PUT", "irfile-edit", [{"irFileId": "70", **item("71")}])
    assert r == {"data": [], "code": -3, "message": "ok"}
    r = codes.req("PUT", "irfile-edit", [{"irFileId": 8, **item("8")}])
    assert r["code"] == -3
    r = codes.req("PUT", "irfile-edit", [{"irFileId": "8"}])
    assert r["code"] == -5


def test_edit_id_after_restart(sim, board_root, request):
    with open(board_file(board_root, IR_FILE), "w") as f:
        json.dump([stored("70", "renamed")], f)
    svc = request.getfixturevalue("service")
    wait_init_done(board_root)
    assert [c["irFileId"] for c in svc.http.api("GET", "interface/irfile-list")["data"]["list"]] == ["70"]


def test_delete_stops_at_unknown_id(codes):
    codes.create([item("3"), item("4"), item("5")])
    r = codes.req("DELETE", "irfile-delete", [{"irFileId": "3"}, {"irFileId": "99"}, {"irFileId": "4"}])
    assert r == {"data": [], "code": -3, "message": "ok"}
    assert codes.ids() == ["4", "5"]
    assert codes.file() == [stored("4"), stored("5")]
    assert codes.req("DELETE", "irfile-delete", [{"irFileId": 4}])["code"] == -3
    assert codes.req("DELETE", "irfile-delete", [{"irFileId": "5"}]) == OK
    assert codes.ids() == ["4"]
