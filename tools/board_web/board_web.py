#!/usr/bin/python3
"""Stand-in for the board's own web server on TCP 8080: it serves the packed
configuration that the redundancy peer pulls.

GET /quelm/v1/node/sync_file_get answers 200 with
<root>/userdata/iot/file/conf.iot (404 while that file is missing); every
other request answers 404. Each request is appended to
<root>/tmp/board_web.log as "METHOD PATH STATUS".

    /usr/bin/python3 tools/board_web/board_web.py --root R [--host H] [--port P]
"""
import argparse
import http.server
import os
import socketserver
import sys

SYNC_PATH = "/quelm/v1/node/sync_file_get"


def make_handler(root):
    archive = os.path.join(root, "userdata/iot/file/conf.iot")
    log_path = os.path.join(root, "tmp/board_web.log")

    class Handler(http.server.BaseHTTPRequestHandler):
        def _answer(self, status, body=b""):
            self.send_response(status)
            self.send_header("Content-Length", str(len(body)))
            self.send_header("Connection", "close")
            self.end_headers()
            if body and self.command != "HEAD":
                self.wfile.write(body)
            try:
                with open(log_path, "a") as f:
                    f.write("%s %s %d\n" % (self.command, self.path, status))
            except OSError:
                pass

        def do_GET(self):
            if self.path.split("?")[0] != SYNC_PATH:
                return self._answer(404)
            try:
                with open(archive, "rb") as f:
                    data = f.read()
            except OSError:
                return self._answer(404)
            self._answer(200, data)

        def do_POST(self):
            self._answer(404)

        def log_message(self, fmt, *args):
            pass

    return Handler


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--root", required=True)
    ap.add_argument("--host", default="127.0.0.1")
    ap.add_argument("--port", type=int, default=8080)
    args = ap.parse_args()
    try:
        srv = Server((args.host, args.port), make_handler(args.root))
    except OSError as e:
        print("board_web: cannot listen on %s:%d: %s" % (args.host, args.port, e), file=sys.stderr)
        return 1
    print("board_web: listening on %s:%d" % (args.host, args.port), flush=True)
    srv.serve_forever()
    return 0


if __name__ == "__main__":
    sys.exit(main())
