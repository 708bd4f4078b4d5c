"""The route reference docs/routes.md stays true: its rows are the route
tables of src/http/route_table.cpp, row for row in table order, each
pointing at a document that exists; every write route (POST, PUT, DELETE)
of those tables has an example; and every example request it shows, run in
order on the demo board (the service on the simulator with its demo
answers), gets the answer it shows. The uploads, shown as curl lines, are
sent as the multipart bodies curl sends; the groups that reset, restart or
upgrade the unit each run on a demo of their own."""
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
    grouped = ref.example_groups(text)
    assert {section for section, _, _ in grouped} == {"Examples", ref.OWN_DEMO_SECTION}
    for section, group, in_group in grouped:
        assert in_group, "group %r shows no request" % group
    # No example stands outside a group, so none is left unrun.
    assert [ex.line for _, _, g in grouped for ex in g] == [ex.line for ex in examples]


def test_every_write_route_has_an_example():
    shown = {(ex.method, ex.path.split("?")[0]) for ex in ref.reference_examples(reference_text())}
    source = ref.source_tables()
    missing = ["%s %s" % (m, p) for m in ref.WRITE_METHODS for p, _ in source[m] if (m, p) not in shown]
    assert not missing, "docs/routes.md shows no example of:\n" + "\n".join(missing)


def run_examples(service, examples):
    """The examples' faults, run in order on one service."""
    faults = []
    for ex in examples:
        body, headers = ex.request(service.root)
        r = service.http.request(ex.method, ex.path, body=body, headers=headers)
        if r.status != 200:
            faults.append("%r: status %d" % (ex, r.status))
            continue
        faults += ["%r: %s" % (ex, f) for f in ref.answer_matches(ex, r.body)]
    return faults


def groups(own):
    return [(group, examples) for section, group, examples in ref.example_groups(reference_text())
            if (section == ref.OWN_DEMO_SECTION) == own]


def test_examples_answer_as_shown(service, sim):
    need_schema(sim)
    faults = run_examples(service, [ex for _, examples in groups(False) for ex in examples])
    assert not faults, "\n".join(faults)


@pytest.mark.parametrize("group", [g for g, _ in groups(True)])
def test_examples_on_a_demo_of_their_own_answer_as_shown(service, sim, group):
    need_schema(sim)
    faults = run_examples(service, dict(groups(True))[group])
    assert not faults, "\n".join(faults)
