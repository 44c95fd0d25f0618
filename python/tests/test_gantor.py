"""tov.gantor(): the outputs of the three objectives as `tov run` writes
them, the status and host variables, and the option checks."""
import pandas as pd
import pytest

import tov
from conftest import assert_same_table, example, run_cli

ITEMS = pd.DataFrame({"SkuLoc": ["A1", "B2", "C3"], "DemandMean": [2.0, 3.0, 1.0],
                      "DemandVar": [2.0, 3.0, 1.0], "UnitCost": [1.0, 2.0, 1.0],
                      "Leadtime": [0.0, 1.0, 0.0]})


@pytest.mark.parametrize("options,statement,outputs", [
    ({"objective": "max", "budget": 900}, "objective=max budget=900", ["out", "curve"]),
    ({"objective": "min", "systemsl": 0.985}, "objective=min systemsl=0.985", ["out", "curve"]),
    ({"objective": "eval", "demandmodel": "continuous"}, "objective=eval demandmodel=continuous",
     ["sysout", "indout"]),
])
def test_outputs_equal_those_of_the_tov_command(tmp_path, options, statement, outputs):
    items = example("gantor_items")
    r = tov.gantor(items=items, **options)
    csv, _ = run_cli(tmp_path,
                     f"proc gantor data=d.items {statement} out=d.out curve=d.curve "
                     "sysout=d.sysout indout=d.indout message=d.messages;",
                     {"items": items}, ["out", "curve", "sysout", "indout", "messages"])
    assert r.status == "SUCCESSFUL", r.log
    for name in ("out", "curve", "sysout", "indout", "messages"):
        if csv[name] is None:
            assert getattr(r, name) is None, name
        else:
            assert_same_table(getattr(r, name), csv[name])
    for name in outputs:
        assert getattr(r, name) is not None and len(getattr(r, name)) > 0, name


def test_readme_example_levels_costs_and_variables():
    r = tov.gantor(items=ITEMS, objective="max", budget=10)
    assert r.status == "SUCCESSFUL"
    assert r.out["SKULOC"].tolist() == ["A1", "B2", "C3"]
    assert r.out["ORDERUPTOLEVEL"].tolist() == [3, 3, 1]
    # PURCHASECOST is UnitCost times the level, and the spend stays in the budget.
    assert (r.out["PURCHASECOST"] == ITEMS["UnitCost"] * r.out["ORDERUPTOLEVEL"]).all()
    assert r.out["PURCHASECOST"].sum() <= 10
    assert set(r.variables) >= {"GANTOR", "SYS_SL", "SYS_PURCHASECOST"}
    assert r.variables["GANTOR"] == "STATUS=SUCCESSFUL"
    assert float(r.variables["SYS_PURCHASECOST"]) == r.out["PURCHASECOST"].sum()
    # The system ready rate is the demand-weighted mean of the items' rates.
    weighted = (r.out["READYRATE"] * ITEMS["DemandMean"]).sum() / ITEMS["DemandMean"].sum()
    assert float(r.variables["SYS_SL"]) == pytest.approx(weighted, rel=1e-12)
    assert r.curve is not None and r.indout is None and r.sysout is None


def test_eval_reports_the_levels_given():
    items = ITEMS.assign(HoldingCost=0.1, PenaltyCost=2.0, Outl=[4.0, 0.0, 2.0])
    r = tov.gantor(items=items, objective="eval")
    assert r.indout["ORDERQTY"].tolist() == [4, 0, 2]
    assert r.sysout["SYS_BUDGET"].iloc[0] == pytest.approx((items["UnitCost"] * items["Outl"]).sum())
    assert r.out is None


def test_failures_come_back_as_status_and_messages():
    # Infeasible: the minimum levels cost more than the budget.
    with pytest.warns(tov.ProcedureWarning, match="INFEASIBLE"):
        r = tov.gantor(items=ITEMS.assign(MinSL=0.99), objective="max", budget=1)
    assert r.status == "INFEASIBLE" and r.out is None
    assert r.messages["Msg_No"].tolist() == [3009]
    # Item codes that are numbers are passed as text, whole numbers without
    # a decimal point; codes with leading zeros are given as text.
    numeric = ITEMS.assign(SkuLoc=[42, 43.0, 44])
    r = tov.gantor(items=numeric, objective="max", budget=10)
    assert r.status == "SUCCESSFUL"
    assert r.out["SKULOC"].tolist() == ["42", "43", "44"]
    assert numeric["SkuLoc"].tolist() == [42, 43, 44]  # the caller's frame is left alone
    r = tov.gantor(items=ITEMS.assign(SkuLoc=["0042", "0043", "0044"]), objective="max",
                   budget=10)
    assert r.out["SKULOC"].tolist() == ["0042", "0043", "0044"]
    # A bad value of an item is a data problem: message 3015 (README: the
    # first invalid row stops the run), naming the item, then 3020 with the
    # observation, the value and what is allowed.
    bad = ITEMS.copy()
    bad.loc[1, "DemandMean"] = -3
    r = tov.gantor(items=bad, objective="max", budget=10, errors="ignore")
    assert r.status == "DATA_ERROR"
    assert r.messages[["Msg_No", "SKULOC"]].values.tolist() == [[3015, "B2"], [3020, "B2"]]
    assert r.messages["Msg_No"].dtype == "Int64"
    assert "Demandmean" in r.messages["MSG"].iloc[0]
    assert r.messages["MSG"].iloc[1].startswith("Observation 2, SkuLoc B2: Demandmean is -3;")
    assert "SKULOC=B2" in r.log and "ERROR 748-3015" in r.log
    # errors="raise": the exception carries the result and its messages.
    with pytest.raises(tov.ProcedureError, match="DATA_ERROR.*ERROR 748-3015") as caught:
        tov.gantor(items=bad, objective="max", budget=10, errors="raise")
    assert caught.value.messages["Msg_No"].tolist() == [3015, 3020]
    assert caught.value.result.status == "DATA_ERROR"


def test_host_variables_that_are_numbers_come_back_as_numbers():
    r = tov.gantor(items=ITEMS, objective="max", budget=10)
    assert r.status == "SUCCESSFUL"
    # The system ready rate is a number, the same as the CURVE= end point.
    assert isinstance(r.variables["SYS_SL"], float)
    assert r.variables["SYS_SL"] == r.curve["SYS_READYRATE"].iloc[-1]
    assert isinstance(r.variables["SYS_PURCHASECOST"], float)
    assert r.variables["GANTOR"] == "STATUS=SUCCESSFUL"


@pytest.mark.parametrize("options,named", [
    ({"objective": "maximum"}, "objective='maximum'"),
    ({"budget": 0}, "budget=0: the value must be above 0"),
    ({"budget": 1e39}, "above 0 and at most 1e+38"),
    ({"budget": "10"}, "budget takes a number"),
    ({"systemsl": 1}, "systemsl=1"),
    ({"maxmessages": -1}, "maxmessages=-1"),
    ({"data": "x"}, "data= names a data set"),
    ({"sysout": "x"}, "sysout= names a data set"),
    ({"horizon": 4}, "'horizon' is not an option of GANTOR"),
])
def test_bad_options_raise_naming_them(options, named):
    with pytest.raises(tov.OptionError) as e:
        tov.gantor(items=ITEMS, **options)
    assert named in str(e.value)


def test_maxunits_limits_the_units_a_run_adds():
    # The README example adds 7 units to levels that start at 0 (3, 3 and 1).
    free = tov.gantor(items=ITEMS, objective="max", budget=10)
    at = tov.gantor(items=ITEMS, objective="max", budget=10, maxunits=7)
    assert at.status == "SUCCESSFUL", at.log
    assert_same_table(at.out, free.out)
    below = tov.gantor(items=ITEMS, objective="max", budget=10, maxunits=6, errors="ignore")
    assert below.status == "DATA_ERROR"
    assert below.out is None
    assert below.messages["Msg_No"].tolist() == [3021, 3020]
    assert "needs more than 6 units" in below.messages["MSG"].iloc[0]
    with pytest.raises(tov.OptionError, match="maxunits"):
        tov.gantor(items=ITEMS, objective="max", budget=10, maxunits=0)
