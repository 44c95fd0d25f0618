"""What a planner looks at after a call: the step summary as a DataFrame,
the report page, and its charts in a notebook. The summary, the charts and
the page are those of `tov run --summary/--report`, built by the host.

    r = tov.velt(...)
    r.summary()            # the summary DataFrame (column Section tells the part)
    r.report("plan.html")  # the self-contained report page
    r.plot("sku")          # one chart: tree, sku, service or curve
    r                      # in a notebook: the report page itself
"""
import html
import json
import os

from . import _tov
from ._frames import frame as _frame

_HERE = os.path.dirname(os.path.abspath(__file__))


def _columns(raw_columns):
    """Output columns as run() returns them, as run() takes them."""
    out = []
    for name, kind, _length, _label, values in raw_columns:
        out.append((name, "N" if kind == "N" else "S", values))
    return out


def _steps(result):
    inputs = [(member, columns) for member, _desc, _labels, columns in result._inputs]
    outputs = [(name, _columns(cols)) for name, cols in result._raw_tables.items()]
    return [(result.procedure, result._program, inputs, outputs,
             result.log.split("\n") if result.log else [], dict(result._raw_variables))]


def _dirs():
    return [d for d in os.environ.get("TOV_MODULE_PATH", "").split(":") if d] + \
        [os.path.join(_HERE, "lib")]


def summary(self):
    """The step summary as a DataFrame.

    Returns
    -------
    pandas.DataFrame
        One row per roll-up; the column Section tells which: ECHELON (per
        network and echelon, NetworkID empty for all networks, Echelon NaN
        for all echelons: SkuLocs, HoldingCost, OnHand, SafetyStock,
        Pipeline), SERVICE (per SKU-location in PREDICTKPI, ORDER_KPI and
        POLICY_ORDER_KPI: demand-weighted FillRate, ReadyRate and
        BackorderRatio over the horizon, ServiceType, Target, Achieved,
        BelowTarget, Rank), SERVICE_TOTAL (count and BelowShare below
        target), NETWORK (Status of each network), SYSTEM (GANTOR's system
        values).
    """
    got = _tov.report(_steps(self), _dirs(), self.procedure, False)
    return _frame(got["summary"])


def report(self, path):
    """Writes the report page of the call to path (one self-contained HTML
    file that opens offline in any browser)."""
    got = _tov.report(_steps(self), _dirs(), f"tov.{self.procedure.lower()}()", True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(got["html"])
    return path


class Chart:
    """One chart of the report: spec is its Vega-Lite (or, for the network
    tree, Vega) specification; a notebook shows it drawn."""

    def __init__(self, kind, title, spec):
        self.kind, self.title, self.spec = kind, title, spec

    def _repr_mimebundle_(self, include=None, exclude=None):
        mime = ("application/vnd.vega.v5+json" if "/vega/" in self.spec.get("$schema", "")
                else "application/vnd.vegalite.v5+json")
        return {mime: self.spec, "text/plain": repr(self)}

    def __repr__(self):
        return f"<tov.Chart {self.kind}: {self.title}>"


def plot(self, kind="sku"):
    """One chart of the call.

    Parameters
    ----------
    kind : {"sku", "tree", "service", "curve"}, default "sku"
        sku: the levels, demand and simulated on-hand of a SKU-location over
        the periods (a select chooses it); tree: the networks coloured by
        achieved against target; service: achieved against target of every
        SKU-location (KPI run modes); curve: GANTOR's service against cost.

    Returns
    -------
    Chart
    """
    charts = json.loads(_tov.report(_steps(self), _dirs(), "", False)["charts"])
    for c in charts:
        if c["kind"] == kind:
            return Chart(c["kind"], c["title"], c["spec"])
    known = ", ".join(sorted({c["kind"] for c in charts})) or "none"
    raise ValueError(f"this result has no {kind!r} chart (it has: {known})")


def _repr_html_(self):
    page = _tov.report(_steps(self), _dirs(), f"tov.{self.procedure.lower()}()", True)["html"]
    return (f'<iframe srcdoc="{html.escape(page, quote=True)}" '
            'style="width:100%;height:720px;border:0"></iframe>')


def attach(cls):
    cls.summary = summary
    cls.report = report
    cls.plot = plot
    cls._repr_html_ = _repr_html_
