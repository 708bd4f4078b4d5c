"""HTTP client of the service's web API (TCP 18102)."""
import json
import urllib.error
import urllib.parse
import urllib.request

HTTP_PORT = 18102


class Response:
    def __init__(self, status, body, headers):
        self.status = status
        self.body = body
        self.headers = headers

    @property
    def text(self):
        return self.body.decode("utf-8", "replace")

    def json(self):
        return json.loads(self.text)

    def __repr__(self):
        return "<Response %d %r>" % (self.status, self.text[:200])


class Http:
    def __init__(self, host="127.0.0.1", port=HTTP_PORT, timeout=15.0):
        self.base = "http://%s:%d" % (host, port)
        self.timeout = timeout

    def request(self, method, path, body=None, query=None, headers=None):
        url = self.base + path
        if query:
            url += "?" + urllib.parse.urlencode(query)
        data = None
        if body is not None:
            data = body if isinstance(body, (bytes, str)) else json.dumps(body)
            data = data.encode() if isinstance(data, str) else data
        req = urllib.request.Request(url, data=data, method=method, headers=headers or {})
        # urllib keeps header names capitalised ("Content-type"): ask it, not the dict
        if data is not None and not req.has_header("Content-type"):
            req.add_header("Content-Type", "application/json")
        try:
            with urllib.request.urlopen(req, timeout=self.timeout) as r:
                return Response(r.status, r.read(), dict(r.headers))
        except urllib.error.HTTPError as e:
            return Response(e.code, e.read(), dict(e.headers))

    def get(self, path, query=None):
        return self.request("GET", path, query=query)

    def post(self, path, body=None):
        return self.request("POST", path, body=body)

    def put(self, path, body=None):
        return self.request("PUT", path, body=body)

    def delete(self, path, body=None):
        return self.request("DELETE", path, body=body)

    def api(self, method, route, body=None, query=None):
        """A request under "/quelm/v1/"; returns the reply JSON."""
        r = self.request(method, "/quelm/v1/" + route.lstrip("/"), body=body, query=query)
        assert r.status == 200, r
        return r.json()
