"""The REST media player (0xF00203) end to end: bound and commanded through
the HTTP API, each command one HTTPS request to a test player on
127.0.0.1:16674 (TLS with a CA made for the run), judged at once and
reported by the driver."""
import base64
import json
import os
import shutil

from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import padding, rsa

from lib.fake_cloud import ApiServer, Pki, Reply
from test_driver_devices import bind, command, emulation, http  # noqa: F401
from test_external_devices import collect, seq_ids

CMD_RESULT = 0xf0604
PLAYER = 0xF00203
KEY_SETTING = "usr/process/etc/media_player_key.pem"
CA_SETTING = "usr/process/etc/media_player_ca.pem"
HEADERS = ["Host", "X-Client", "Content-Type", "Connection", "Accept"]
SUCCESS = [{"valType": 5, "val": 0, "valDesc": "success"}]


def test_player_commands_over_https(http, reports, emulation, board_root, run_dir, service):  # noqa: F811
    pki = Pki(os.path.join(run_dir, "pki"))
    key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    etc = os.path.join(board_root, "usr", "process", "etc")
    os.makedirs(etc, exist_ok=True)
    key_path = os.path.join(board_root, KEY_SETTING)
    pem = key.public_key().public_bytes(serialization.Encoding.PEM,
                                        serialization.PublicFormat.SubjectPublicKeyInfo)
    ca_path = os.path.join(board_root, CA_SETTING)
    shutil.copy(pki.ca, ca_path)
    player = ApiServer(pki, port=16674)
    try:
        assert bind(http, "mpx", PLAYER, {"type": 3, "usr": "", "password": "", "cascadeId": "0",
                                          "ip": "127.0.0.1", "port": 16674})["code"] == 0
        ok, fail = (0, 0), (-1, -1)
        # what, cmd (type, id), params, reply, key present, trusted CA,
        # expected (method, path, body) or None, expected result
        cases = [
            ("volume 35", (0, 0), [{"val": 35}], Reply(200, {"code": 0}), True, True,
             ("POST", "/terminal/core/v1/volume", b'{"ratio":35}'), ok),
            ("volume 35.9", (0, 0), [{"val": 35.9}], Reply(200, {"code": 0}), True, True,
             ("POST", "/terminal/core/v1/volume", b'{"ratio":35}'), ok),
            ("programme by name", (0, 1), [{"val": "News \"A\""}], Reply(200, b"<html>ok</html>"), True, True,
             ("PUT", "/terminal/core/v1/play/start/play/byname", b'{"name":"News \\"A\\""}'), ok),
            ("pause", (0, 2), [], Reply(200, {"code": 0}), True, True,
             ("PUT", "/terminal/core/v1/play/player/pause", b""), ok),
            ("resume", (0, 3), [{"val": 9}], Reply(200, {"code": 0}), True, True,
             ("PUT", "/terminal/core/v1/play/player/resume", b""), ok),
            ("stop, no key", (0, 4), [], Reply(200, {"code": 0}), False, True,
             ("PUT", "/terminal/core/v1/play/player/stop", b""), ok),
            # Past 4095 bytes the answer is cut (a write error): the status
            # is still read.
            ("a long 200 page", (0, 2), [], Reply(200, b"x" * 10000), True, True, ("PUT", None, b""), ok),
            ("a long 500 page", (0, 2), [], Reply(500, b"x" * 10000), True, True, ("PUT", None, b""), fail),
            ("code 3", (0, 2), [], Reply(200, {"code": 3}), True, True, ("PUT", None, b""), fail),
            ("JSON without code", (0, 2), [], Reply(200, {"ok": True}), True, True, ("PUT", None, b""), fail),
            ("a 500 page", (0, 2), [], Reply(500, b"<html>error</html>"), True, True, ("PUT", None, b""), fail),
            ("a redirect", (0, 2), [], Reply(302, b"", headers=[("Location", "/elsewhere")]), True, True,
             ("PUT", None, b""), fail),
            ("silence", (0, 2), [], Reply(200, {"code": 0}, delay=2.5), True, True, ("PUT", None, b""), fail),
            ("another CA", (0, 2), [], Reply(200, {"code": 0}), True, False, None, fail),
            ("volume as a string", (0, 0), [{"val": "35"}], None, True, True, None, -18),
            # The path goes by the command id: a pair the table lacks sends
            # its id's request with an empty body; an id without a path
            # sends nothing and fails.
            ("not in the table: (1, 0)", (1, 0), [{"val": 35}], Reply(200, {"code": 0}), True, True,
             ("POST", "/terminal/core/v1/volume", b""), ok),
            ("not in the table: (0, 5)", (0, 5), [], None, True, True, None, fail),
        ]
        tokens = []
        for what, (ctype, cid), params, reply, with_key, trusted, expect, result in cases:
            if with_key:
                with open(key_path, "wb") as f:
                    f.write(pem)
            elif os.path.exists(key_path):
                os.remove(key_path)
            shutil.copy(pki.ca if trusted else pki.other_ca, ca_path)
            player.clear()
            if reply:
                player.answer("", reply)
            collect(reports, CMD_RESULT, 0.05)
            out = command(http, "mpx", cid, params, sync=1, cmd_type=ctype, seq=what)
            # A synchronous caller gets the success item, else the code.
            want_code = 0 if result == ok else (-1 if result == fail else result)
            assert out["code"] == want_code, (what, out)
            if result == ok:
                (item,) = out["data"]
                assert item["cmdResult"] == 0, what
                assert item["cmdInfo"]["respParaList"] == SUCCESS, what
            got = player.taken()
            if expect is None:
                assert got == [], what
            else:
                (req,) = got
                method, path, body = expect
                assert req["method"] == method, what
                if path:
                    assert req["path"] == path, what
                assert req["body"] == body, what
                names = [n for n, _ in req["headers"]]
                hdrs = dict(req["headers"])
                want = HEADERS if with_key else [h for h in HEADERS if h != "X-Client"]
                assert [n for n in names if n in HEADERS] == want, what
                assert hdrs["Host"] == "127.0.0.1:16674"
                assert int(hdrs["Content-Length"]) == len(body), what
                if with_key:
                    token = hdrs["X-Client"]
                    assert len(token) == 344, what
                    plain = key.decrypt(base64.b64decode(token), padding.PKCS1v15()).decode()
                    stamp, _, tail = plain.partition("/")
                    assert stamp.isdigit() and tail == "4", what
                    tokens.append(token)
            if isinstance(result, tuple):
                (rep,) = [r for r in collect(reports, CMD_RESULT, 1.5, until=seq_ids(what)) if r["seqId"] == what]
                assert list(rep) == ["orderId", "code", "cmdResult", "deviceId", "seqId", "cmdInfo"], what
                assert (rep["code"], rep["cmdResult"]) == result, what
                if result == ok:
                    assert rep["cmdInfo"]["respParaList"] == SUCCESS, what
                else:
                    assert "respParaList" not in rep["cmdInfo"], what
            else:
                assert [r for r in collect(reports, CMD_RESULT, 0.5) if r["seqId"] == what] == [], what
        assert len(set(tokens)) == len(tokens)
        with open(service.log_path, errors="replace") as f:
            log = f.read()
        for t in tokens:
            assert t not in log and t[:40] not in log
    finally:
        player.close()
