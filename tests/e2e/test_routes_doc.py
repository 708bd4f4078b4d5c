"""The route reference docs/routes.md stays true: its rows are the route
tables of src/http/route_table.cpp, row for row in table order, each
pointing at a document that exists; and every example request it shows,
run in order on the demo board (the service on the simulator with its demo
answers), gets the answer it shows."""
import os

import pytest

from lib import route_reference as ref
from test_interface_start import need_schema
from test_routes import ROUTES


def reference_text():
    with open(ref.REFERENCE) as f:
        return f.read()


def test_rows_are_the_route_tables():
    source = ref.source_tables()
    rows = ref.reference_rows(reference_text())
    for table in ref.METHODS + ("cloud",):
        shown = [(name, code) for name, code, _ in rows[table]]
        if shown != source[table]:
            k = next((i for i, (a, b) in enumerate(zip(shown, source[table])) if a != b),
                     min(len(shown), len(source[table])))
            def row(of):
                return "%s 0x%x" % of[k] if k < len(of) else "no row"
            pytest.fail("docs/routes.md, %s table, row %d: shows %s, the code's table has %s"
                        % (table, k + 1, row(shown), row(source[table])))
    # The hand-kept list of the route test names the same paths.
    assert {m: [p for p, _ in source[m]] for m in ref.METHODS} == ROUTES
    docs = os.path.dirname(ref.REFERENCE)
    for table, entries in rows.items():
        for name, _, link in entries:
            assert link and os.path.isfile(os.path.join(docs, link)), (table, name, link)


def test_every_group_has_examples_of_routes():
    """Each group of the examples shows a request, and every example names
    a route of the tables."""
    text = reference_text()
    examples = ref.reference_examples(text)
    source = ref.source_tables()
    for ex in examples:
        assert ex.path.split("?")[0] in [p for p, _ in source[ex.method]], "%r: no such route" % ex
    groups = text.split("\n## Examples\n", 1)[1].split("\n### ")[1:]
    assert groups, "no example groups"
    for group in groups:
        assert ref.reference_examples(group), "group %r shows no request" % group.splitlines()[0]


def test_examples_answer_as_shown(service, sim):
    need_schema(sim)
    faults = []
    for ex in ref.reference_examples(reference_text()):
        r = service.http.request(ex.method, ex.path, body=ex.body.encode() if ex.body else None)
        if r.status != 200:
            faults.append("%r: status %d" % (ex, r.status))
            continue
        faults += ["%r: %s" % (ex, f) for f in ref.answer_matches(ex, r.body)]
    assert not faults, "\n".join(faults)
