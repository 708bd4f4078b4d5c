"""The route reference docs/routes.md and the route tables it describes.

`source_tables()` reads the four method tables and the cloud command table
of src/http/route_table.cpp, row by row in table order; `reference_rows()`
reads the reference's tables; `reference_examples()` its example requests
(the `http` blocks and the `curl -F` uploads) with the answers it shows,
`example_groups()` the same by group; `answer_matches()` compares an answer
with the one shown, where the placeholders of PLACEHOLDERS stand for any
value of their kind. `reply_code_rows()` reads the reply-code table of
docs/web-api.md and `routes_named()` finds the routes a name stands for.
"""
import json
import os
import re
import shlex

from lib import procs, raw_http

ROUTE_TABLE = os.path.join(procs.REPO, "src", "http", "route_table.cpp")
ROUTE_HEADER = os.path.join(procs.REPO, "src", "http", "route_table.h")
REFERENCE = os.path.join(procs.REPO, "docs", "routes.md")
WEB_API = os.path.join(procs.REPO, "docs", "web-api.md")
METHODS = ("GET", "POST", "PUT", "DELETE")
WRITE_METHODS = ("POST", "PUT", "DELETE")
# The demo as the examples name it: its API and its board root, under
# which an upload's "@file" lies (a relative one: under the repository).
DEMO_URL = "http://127.0.0.1:18102"
DEMO_ROOT = "/tmp/ctrlhub-demo"
# The title of the examples that each run on a demo of their own (they
# reset, restart or upgrade it); the others share one demo.
OWN_DEMO_SECTION = "Examples that reset, restart or upgrade"

# Placeholders of the shown answers (a JSON string standing for any value
# of its kind): "<number>" any JSON number, "<text>" any string, "<any>"
# anything.
PLACEHOLDERS = {
    "<number>": lambda v: isinstance(v, (int, float)) and not isinstance(v, bool),
    "<text>": lambda v: isinstance(v, str),
    "<any>": lambda v: True,
}

_TABLE_VAR = {"GET": "g_get_func_table", "POST": "g_post_func_table", "PUT": "g_put_func_table",
              "DELETE": "g_delete_func_table"}
_NAMED_CODES = {"ROUTE_TAG_NONE": 0xFFFFFFFF}


def _table_body(src, var):
    m = re.search(r"\b%s\[[^\]]*\]\s*=\s*\{(.*?)\n\};" % var, src, re.S)
    if not m:
        raise AssertionError("table %s not found in %s" % (var, ROUTE_TABLE))
    return m.group(1)


def _code(text):
    text = text.strip()
    if text in _NAMED_CODES:
        return _NAMED_CODES[text]
    return int(text, 0)


def source_tables():
    """{"GET": [(path, code)], ..., "cloud": [(enumerator, code)]} in row
    order, the closing rows left out."""
    with open(ROUTE_TABLE) as f:
        src = f.read()
    out = {}
    for method, var in _TABLE_VAR.items():
        rows = re.findall(r'\{"(/[^"]*)",\s*([^,]+),\s*[^}]+\}', _table_body(src, var))
        out[method] = [(path, _code(code)) for path, code in rows]
    with open(ROUTE_HEADER) as f:
        enum = dict((name, int(value, 0)) for name, value in
                    re.findall(r"\b(EN_CLOUD_TAG_\w+)\s*=\s*(0x[0-9a-fA-F]+)", f.read()))
    cloud = re.findall(r"\{(EN_CLOUD_TAG_\w+),\s*([^}]+)\}", _table_body(src, "g_cloud_func_table"))
    out["cloud"] = [(name, enum[name]) for name, func in cloud if func.strip() != "nullptr"]
    return out


def _cells(line):
    return [c.strip() for c in line.strip().strip("|").split("|")]


def reference_rows(text):
    """The rows of the reference's route tables: {"GET": [(path, code,
    doc link)], ..., "cloud": [(enumerator, code, doc link)]} in the order
    they stand. Route rows are table rows whose second cell is a method and
    whose third is the path in backticks; cloud rows have the enumerator
    in backticks in the second cell."""
    out = {m: [] for m in METHODS + ("cloud",)}
    for line in text.splitlines():
        if not line.startswith("|"):
            continue
        cells = _cells(line)
        if len(cells) >= 6 and cells[1] in METHODS:
            m = re.fullmatch(r"`([^`]+)`", cells[2])
            if m:
                out[cells[1]].append((m.group(1), _code(cells[3].split()[0]), _link(cells[5])))
        elif len(cells) >= 5:
            m = re.fullmatch(r"`(EN_CLOUD_TAG_\w+)`", cells[1])
            if m:
                out["cloud"].append((m.group(1), _code(cells[2].split()[0]), _link(cells[4])))
    return out


def _link(cell):
    m = re.fullmatch(r"\[([^\]]+)\]\(([^)]+)\)", cell)
    return m.group(2) if m else None


class Example:
    def __init__(self, line, method, path, body, kind, answer, parts=None):
        self.line = line        # line of the request in the reference
        self.method = method
        self.path = path        # with its query, as sent
        self.body = body        # request body text, None when there is none
        self.kind = kind        # "json" or "text"
        self.answer = answer    # the answer shown (text)
        # An upload's form parts: (name, file name or None, ("text", value)
        # or ("file", path as shown)); None for a JSON request.
        self.parts = parts

    def __repr__(self):
        return "docs/routes.md:%d %s %s" % (self.line, self.method, self.path)

    def request(self, board_root):
        """(body bytes or None, headers) as the example sends them on a demo
        whose board root is board_root."""
        if self.parts is None:
            return (self.body.encode() if self.body else None), {}
        parts = []
        for name, filename, (kind, value) in self.parts:
            if kind == "file":
                with open(demo_path(value, board_root), "rb") as f:
                    value = f.read()
            else:
                value = value.encode()
            parts.append((name, filename, value))
        body, ctype = raw_http.multipart(parts)
        return body, {"Content-Type": ctype}


def demo_path(path, board_root):
    """A file an example names: under the demo's board root, or relative to
    the repository root (where the examples are run from)."""
    if path == DEMO_ROOT or path.startswith(DEMO_ROOT + "/"):
        return os.path.join(board_root, path[len(DEMO_ROOT):].lstrip("/"))
    if os.path.isabs(path):
        raise AssertionError("%s: neither under %s nor in the repository" % (path, DEMO_ROOT))
    return os.path.join(procs.REPO, path)


def _fences(text):
    """(line number, info, content) of each fenced block."""
    out = []
    lines = text.splitlines()
    i = 0
    while i < len(lines):
        m = re.match(r"^```(\w*)\s*$", lines[i])
        if not m:
            i += 1
            continue
        start, info, body = i + 1, m.group(1), []
        i += 1
        while i < len(lines) and lines[i].rstrip() != "```":
            body.append(lines[i])
            i += 1
        if i == len(lines):
            raise AssertionError("docs/routes.md:%d: fenced block not closed" % start)
        out.append((start, info, "\n".join(body)))
        i += 1
    return out


def _curl(line, content):
    """(method, path, parts) of an upload shown as a curl line: "curl -s
    [-X METHOD] -F PART ... URL", PART "name=value", "name=<file" (the
    file's content as the value) or "name=@file" (the file itself)."""
    where = "docs/routes.md:%d" % line
    try:
        words = shlex.split(content.replace("\\\n", " "))
    except ValueError as e:
        raise AssertionError("%s: %s" % (where, e))
    if not words or words[0] != "curl":
        raise AssertionError("%s: not a curl line: %r" % (where, content))
    method, url, parts = "POST", None, []
    i = 1
    while i < len(words):
        w = words[i]
        if w == "-s":
            i += 1
        elif w in ("-X", "-F") and i + 1 < len(words):
            if w == "-X":
                method = words[i + 1]
            else:
                name, eq, value = words[i + 1].partition("=")
                # curl reads ";type=" and the like after a value: none here.
                if not eq or not name or ";" in value:
                    raise AssertionError("%s: form part %r is not name=value" % (where, words[i + 1]))
                if value.startswith("@"):
                    parts.append((name, os.path.basename(value[1:]), ("file", value[1:])))
                elif value.startswith("<"):
                    parts.append((name, None, ("file", value[1:])))
                else:
                    parts.append((name, None, ("text", value)))
            i += 2
        elif w.startswith(DEMO_URL + "/") and url is None:
            url = w[len(DEMO_URL):]
            i += 1
        else:
            raise AssertionError("%s: %r is not part of an example curl line" % (where, w))
    if method not in METHODS or not url or not url.startswith("/quelm/v1/") or not parts:
        raise AssertionError("%s: an upload needs a method, %s/quelm/v1/... and -F parts" % (where, DEMO_URL))
    return method, url, parts


def reference_examples(text):
    """Every example of the reference in order: a block marked "http" (the
    request line, then the body, if any) or an upload, a block marked "sh"
    holding one curl line, followed at once by the block of its answer,
    marked "json" or "text" (an empty "text" block: an empty answer)."""
    fences = _fences(text)
    out = []
    for k, (line, info, content) in enumerate(fences):
        if info not in ("http", "sh"):
            continue
        if k + 1 >= len(fences) or fences[k + 1][1] not in ("json", "text"):
            raise AssertionError("docs/routes.md:%d: request without its answer block" % line)
        answer = (fences[k + 1][1], fences[k + 1][2])
        if info == "sh":
            method, path, parts = _curl(line, content)
            out.append(Example(line, method, path, None, answer[0], answer[1], parts=parts))
            continue
        first, _, body = content.partition("\n")
        m = re.fullmatch(r"(GET|POST|PUT|DELETE) (/quelm/v1/\S+)", first.strip())
        if not m:
            raise AssertionError("docs/routes.md:%d: not a request line: %r" % (line, first))
        out.append(Example(line, m.group(1), m.group(2), body.strip() or None, answer[0], answer[1]))
    return out


def example_groups(text):
    """[(section title, group title, examples)] of the example sections
    ("## Examples" and those after it), group by group in order; the line
    numbers are those of the whole reference."""
    out = []
    lines = text.splitlines(keepends=True)
    offsets, pos = [], 0
    for l in lines:
        offsets.append(pos)
        pos += len(l)
    section = group = None
    starts = []
    for n, l in enumerate(lines):
        if l.startswith("## "):
            section, group = l[3:].strip(), None
        elif l.startswith("### ") and section and section.startswith("Examples"):
            group = l[4:].strip()
            starts.append((n, section, group))
    for k, (n, section, group) in enumerate(starts):
        end = starts[k + 1][0] if k + 1 < len(starts) else len(lines)
        # A later "## " section that is no example section ends the group.
        for m in range(n + 1, end):
            if lines[m].startswith("## "):
                end = m
                break
        chunk = "\n" * n + "".join(lines[n:end])
        out.append((section, group, reference_examples(chunk)))
    return out


def _match(want, got, where, faults):
    if isinstance(want, str) and want in PLACEHOLDERS:
        if not PLACEHOLDERS[want](got):
            faults.append("%s: %r is not %s" % (where or "answer", got, want))
        return
    if isinstance(want, dict):
        if not isinstance(got, dict):
            faults.append("%s: %r, not an object" % (where or "answer", got))
            return
        for key in sorted(set(want) | set(got)):
            if key not in got:
                faults.append("%s.%s missing" % (where, key))
            elif key not in want:
                faults.append("%s.%s not shown (%r)" % (where, key, got[key]))
            else:
                _match(want[key], got[key], "%s.%s" % (where, key), faults)
        return
    if isinstance(want, list):
        if not isinstance(got, list) or len(got) != len(want):
            faults.append("%s: %r, shown %r" % (where or "answer", got, want))
            return
        for i, (w, g) in enumerate(zip(want, got)):
            _match(w, g, "%s[%d]" % (where, i), faults)
        return
    if type(want) is not type(got) and not (isinstance(want, (int, float)) and isinstance(got, (int, float))
                                            and not isinstance(got, bool)):
        faults.append("%s: %r, shown %r" % (where or "answer", got, want))
    elif want != got:
        faults.append("%s: %r, shown %r" % (where or "answer", got, want))


def answer_matches(example, body):
    """The differences between an answer's bytes and the answer shown
    ([] when it matches)."""
    text = body.decode("utf-8", "replace")
    if example.kind == "text":
        return [] if text == example.answer else ["answer %r, shown %r" % (text, example.answer)]
    try:
        got = json.loads(text)
    except ValueError:
        return ["answer %r is not JSON" % text[:200]]
    faults = []
    _match(json.loads(example.answer), got, "", faults)
    return faults


def reply_code_rows(text):
    """The rows of the reply-code table (section "## Reply codes") of the
    web API reference: [(line, code, meaning, names)] in order. A row
    with an empty code cell has the code of the row above; code is None for
    a cell that is no number ("any other negative code"); names are those
    in backticks of the "where" cell (a route by the last part of its
    path, or a member such as `n_err_code`), in the order they stand."""
    out = []
    code, in_section = None, False
    for n, line in enumerate(text.splitlines(), 1):
        if line.startswith("## "):
            in_section = line[3:].strip() == "Reply codes"
            continue
        if not in_section or not line.startswith("|"):
            continue
        cells = _cells(line)
        if len(cells) != 3:
            raise AssertionError("docs/web-api.md:%d: a reply-code row has 3 cells: %r" % (n, line))
        if cells[0] == "code" or re.fullmatch(r"-+", cells[0]):
            continue    # the head and its rule
        if cells[0]:
            code = int(cells[0]) if re.fullmatch(r"-?\d+", cells[0]) else None
        out.append((n, code, cells[1], re.findall(r"`([^`]+)`", cells[2])))
    return out


def routes_named(name):
    """(method, path) of each route of the tables whose path ends in
    "/name"."""
    return [(m, path) for m, rows in source_tables().items() if m in METHODS
            for path, _ in rows if path.endswith("/" + name)]
