"""Nothing a caller passes crashes the interpreter: random DataFrames and
options either give a result or raise TypeError or ValueError; a memory
request that fails anywhere in a step is reported; calls from several
threads at once are safe and give what one call alone gives."""
import decimal
import threading

import numpy as np
import pandas as pd
import pytest

import tov
from conftest import example

ROLE_NAMES = ["NETWORKID", "SKULOC", "LEADTIME", "HOLDINGCOST", "SERVICELEVEL", "SLTYPE",
              "PREDECESSOR", "SUCCESSOR", "QUANTITY", "MEAN", "VARIANCE", "PERIOD", "AMOUNT",
              "ORDERUPTOLEVEL", "REORDERLEVEL", "PBR", "DemandMean", "DemandVar", "UnitCost",
              "HoldingCost", "PenaltyCost", "Leadtime", "MinSL", "MaxStock", "Outl", "Flag"]


def random_label(rng):
    choice = rng.integers(0, 10)
    if choice < 6:
        return ROLE_NAMES[rng.integers(len(ROLE_NAMES))]
    if choice == 6:
        return int(rng.integers(-5, 5))  # not a string
    if choice == 7:
        return "".join(rng.choice(list("aZ_9 -;\u00e9"), size=rng.integers(0, 40)))
    if choice == 8:
        return ("x", 1)  # a tuple
    return f"c{rng.integers(0, 4)}"


def random_value(rng):
    pool = [None, np.nan, np.inf, -np.inf, 0, -0.0, 1e308, -1e308, 5e-324, 2 ** 63, 10 ** 400,
            "", " ", "EXTERNAL", "A", "a\nb", "\x00", "\ud800", "\u00e9t\u00e9", b"\xff",
            True, decimal.Decimal("1.5"), decimal.Decimal("NaN"), {"k": 1}, [1],
            pd.NA, pd.NaT, pd.Timestamp("2026-01-01"), "x" * 40000, 3, 2.5, "1,500"]
    return pool[rng.integers(len(pool))]


def random_column(rng, rows):
    kind = rng.integers(0, 9)
    if kind == 0:
        values = rng.normal(0, 10, rows)
        values[rng.random(rows) < 0.2] = np.nan
        values[rng.random(rows) < 0.05] = np.inf
        return pd.Series(values)
    if kind == 1:
        return pd.Series(rng.integers(-2 ** 62, 2 ** 62, rows, dtype=np.int64))
    if kind == 2:
        return pd.Series(rng.random(rows) < 0.5)
    if kind == 3:
        return pd.Series([f"N{int(v)}" for v in rng.integers(0, 3, rows)], dtype="string")
    if kind == 4:
        return pd.Series(pd.array(rng.integers(0, 5, rows), dtype="Int64")).where(
            pd.Series(rng.random(rows) < 0.8), pd.NA)
    if kind == 5:
        return pd.Series([random_value(rng) for _ in range(rows)], dtype=object)
    if kind == 6:
        return pd.Series(pd.Categorical([["RR", "FR", "BR"][i % 3] for i in range(rows)]))
    if kind == 7:
        return pd.Series(pd.date_range("2026-01-01", periods=rows))
    return pd.Series([["EXTERNAL", "S1", "S2", "S3"][int(i)] for i in rng.integers(0, 4, rows)],
                     dtype=object)


def random_frame(rng):
    rows = int(rng.choice([0, 1, 2, 5, 30]))
    cols = int(rng.integers(0, 7))
    data = {}
    labels = [random_label(rng) for _ in range(cols)]
    frame = pd.DataFrame({i: random_column(rng, rows) for i in range(cols)})
    if cols:
        frame.columns = labels
    if rng.random() < 0.3:
        frame.index = pd.Index([random_value(rng) if rng.random() < 0.5 else i
                                for i in range(rows)], dtype=object)
    return frame


ALLOWED = (TypeError, ValueError)


def call_or_raise(fn, **kwargs):
    try:
        result = fn(**kwargs)
    except ALLOWED:
        return None
    assert isinstance(result, tov.Result)
    assert result.status in ("SUCCESSFUL", "ERROR", "DATA_ERROR", "INFEASIBLE",
                             "MEMORY_ERROR", "SYNTAX_ERROR", "UNKOWN_ERROR")
    return result


def test_random_frames_give_a_result_or_an_exception():
    rng = np.random.default_rng(20270102)
    nodes, arcs, demand = (example(n) for n in ("velt_nodes", "velt_arcs", "velt_demand"))
    results = 0
    for _ in range(250):
        frames = {"nodes": nodes, "arcs": arcs, "demand": demand}
        # Replace one or more of the inputs by a random frame, or break one
        # column of a good frame.
        for key in frames:
            if rng.random() < 0.4:
                frames[key] = random_frame(rng)
            elif rng.random() < 0.3:
                broken = frames[key].copy()
                column = broken.columns[rng.integers(len(broken.columns))]
                broken[column] = random_column(rng, len(broken)).values
                frames[key] = broken
        objective = ["evalisl", "optisl", "optpolicy", "predictkpi", "createorder"][
            rng.integers(5)]
        r = call_or_raise(tov.velt, **frames, objective=objective, horizon=3, replications=5)
        results += r is not None
    for _ in range(150):
        items = example("gantor_items") if rng.random() < 0.5 else random_frame(rng)
        if rng.random() < 0.5 and len(items.columns):
            items = items.copy()
            items[items.columns[rng.integers(len(items.columns))]] = random_column(
                rng, len(items)).values
        objective = ["max", "min", "eval"][rng.integers(3)]
        r = call_or_raise(tov.gantor, items=items, objective=objective, budget=50,
                          systemsl=0.9)
        results += r is not None
    # The loop must reach the procedures, not only the checks in front of them.
    assert results > 100


def test_random_options_give_a_result_or_an_option_error():
    rng = np.random.default_rng(7)
    nodes, arcs, demand = (example(n) for n in ("velt_nodes", "velt_arcs", "velt_demand"))
    names = ["objective", "horizon", "replications", "mincv", "maxcv", "singleechelon",
             "algorithm", "stationary$", "lostsales", "networkcnt", "maxmessages", "bogus",
             "policyparm", "demandmodel", "lookuptable", "forecastinterval", "timeout"]
    values = [None, True, False, 0, 1, -1, 3, 2.5, 1e300, float("nan"), "evalisl", "yes",
              "closeform", "x'y", "; run;", "&sysrandom", "optpolicy", 10 ** 30, b"yes", [1]]
    for _ in range(300):
        options = {names[rng.integers(len(names))]: values[rng.integers(len(values))]
                   for _ in range(rng.integers(1, 4))}
        options.setdefault("replications", 5)
        options.setdefault("horizon", 3)
        try:
            r = tov.velt(nodes=nodes, arcs=arcs, demand=demand, **options)
        except tov.OptionError:
            continue
        assert isinstance(r, tov.Result)
        # What ran was the options given, nothing more: no step but VELT's.
        assert "PROC GANTOR" not in r.log


def test_a_failed_memory_request_anywhere_is_reported():
    frames = {name: example(f"velt_order_{name}") for name in
              ("nodes", "arcs", "demand", "inventory")}
    options = dict(objective="createorder", horizon=8, replications=20)
    whole = tov.velt(**frames, **options)
    assert whole.status == "SUCCESSFUL"
    n = 1
    while True:
        r = tov.velt(**frames, **options, _fail_alloc=n)
        if r.status == "SUCCESSFUL":
            break  # past the last request
        assert r.errors > 0, n
        assert "memory" in r.log.lower(), n
        n += 1 if n < 50 else 7
        assert n < 100000
    pd.testing.assert_frame_equal(r.out, whole.out)
    assert n > 10  # the step made requests, and each failure was seen


def test_calls_from_several_threads_give_what_one_call_gives():
    nodes, arcs, demand = (example(n) for n in ("velt_nodes", "velt_arcs", "velt_demand"))
    items = example("gantor_items")
    expected_v = tov.velt(nodes=nodes, arcs=arcs, demand=demand, objective="optpolicy",
                          horizon=6, replications=50).out
    expected_g = tov.gantor(items=items, objective="max", budget=900)
    failures = []

    def work(k):
        try:
            for _ in range(5):
                if k % 2:
                    r = tov.velt(nodes=nodes, arcs=arcs, demand=demand, objective="optpolicy",
                                 horizon=6, replications=50)
                    pd.testing.assert_frame_equal(r.out, expected_v)
                else:
                    g = tov.gantor(items=items, objective="max", budget=900)
                    pd.testing.assert_frame_equal(g.out, expected_g.out)
                    assert g.variables == expected_g.variables
        except Exception as e:  # reported below, with the thread's number
            failures.append((k, repr(e)))

    threads = [threading.Thread(target=work, args=(k,)) for k in range(6)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert failures == []
