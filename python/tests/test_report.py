"""The step summary, report page and charts of a call, and the docstrings."""
import json
import os
import re

import pandas as pd
import pytest

import tov
from tov import _options

EXAMPLES = os.environ.get("TOV_EXAMPLES", os.path.join(os.path.dirname(__file__),
                                                       "..", "..", "examples"))


def _order_kpi():
    d = os.path.join(EXAMPLES, "data")
    read = lambda n: pd.read_csv(os.path.join(d, n))
    return tov.velt(nodes=read("velt_order_nodes.csv"), arcs=read("velt_order_arcs.csv"),
                    demand=read("velt_order_demand.csv"),
                    inventory=read("velt_order_inventory.csv"),
                    objective="order_kpi", horizon=8, replications=50)


def test_summary_weighs_service_by_demand_as_worked_out_from_out():
    r = _order_kpi()
    s = r.summary()
    service = s[s.Section == "SERVICE"].set_index("SkuLoc")
    out = r.out[r.out._STATUS_ == "SUCCESSFUL"]
    nodes = pd.read_csv(os.path.join(EXAMPLES, "data", "velt_order_nodes.csv"))
    assert set(service.index) == set(out.SkuLoc)
    for sku, rows in out.groupby("SkuLoc"):
        w = rows.ExternalDemandMean + rows.InternalDemandMean
        ok = rows.FillRate.notna() & (w > 0)
        fr = (w[ok] * rows.FillRate[ok]).sum() / w[ok].sum()
        assert service.loc[sku, "FillRate"] == pytest.approx(fr, rel=1e-12)
        node = nodes[nodes.SKULOC == sku].iloc[0]
        assert service.loc[sku, "Target"] == node.SERVICELEVEL
        achieved = service.loc[sku, "Achieved"]
        assert service.loc[sku, "BelowTarget"] == (1.0 if achieved < node.SERVICELEVEL else 0.0)
    total = s[(s.Section == "SERVICE_TOTAL") & s.NetworkID.isna()].iloc[0]
    assert total.BelowTarget == service.BelowTarget.sum()
    assert total.BelowShare == pytest.approx(service.BelowTarget.mean())


def test_report_page_and_charts(tmp_path):
    r = _order_kpi()
    path = r.report(tmp_path / "plan.html")
    page = open(path, encoding="utf-8").read()
    assert page.startswith("<!DOCTYPE html>")
    assert "vegaEmbed" in page and "TYRES" in page
    assert not re.search(r'<script[^>]+src=', page)
    sku = r.plot("sku")
    assert sku.spec["params"][0]["bind"]["input"] == "select"
    bundle = r.plot("tree")._repr_mimebundle_()
    assert "application/vnd.vega.v5+json" in bundle
    assert r.plot("service").spec["layer"]
    assert "<iframe srcdoc=" in r._repr_html_()
    with pytest.raises(ValueError, match="no 'curve' chart"):
        r.plot("curve")


def test_gantor_curve_marks_the_chosen_point():
    items = pd.read_csv(os.path.join(EXAMPLES, "data", "gantor_items.csv"))
    g = tov.gantor(items=items, objective="max", budget=900)
    spec = g.plot("curve").spec
    chosen = spec["layer"][1]["data"]["values"][0]
    assert chosen["ReadyRate"] == pytest.approx(float(g.variables["SYS_SL"]))
    system = g.summary().iloc[0]
    assert system.PurchaseCost == pytest.approx(g.out.PURCHASECOST.sum())


@pytest.mark.parametrize("procedure,function", [("VELT", tov.velt), ("GANTOR", tov.gantor)])
def test_docstring_lists_every_option(procedure, function):
    doc = function.__doc__.lower()
    for section in ("parameters\n----------", "returns\n-------"):
        assert section in doc
    for statement, options in _options.PROCEDURES[procedure].items():
        for name, spec in options.items():
            if spec[0] == "dataset" or statement in ("NODE", "ARC", "DEMAND", "INVENTORY"):
                continue
            word = name.lower().rstrip("$")
            assert re.search(r"\b" + re.escape(word), doc), f"{statement} {name} not in the docstring"
            if spec[0] == "keyword":
                for value in spec[1]:
                    assert value.lower() in doc, f"{name}={value} not in the docstring"
