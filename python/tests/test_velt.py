"""tov.velt(): the same outputs as `tov run` on the same data, DataFrame
columns handed over by the CSV type rules, data problems as messages with
the places the log gives."""
import decimal
import os
import subprocess
import sys

import numpy as np
import pandas as pd
import pytest

import tov
from conftest import HERE, assert_same_table, example, run_cli


@pytest.mark.parametrize("objective,extra", [
    ("evalisl", ""),
    ("optisl", ""),
    ("optpolicy", " horizon=6"),
])
def test_outputs_equal_those_of_the_tov_command(tmp_path, velt_example, objective, extra):
    nodes, arcs, demand = velt_example
    nodes.loc[8, "LEADTIME"] = -1  # one network with a data problem
    r = tov.velt(nodes=nodes, arcs=arcs, demand=demand, objective=objective,
                 **({"horizon": 6} if extra else {}))
    csv, log = run_cli(tmp_path,
                       f"proc velt objective={objective}{extra} nodedata=d.nodes arcdata=d.arcs "
                       "demanddata=d.demand out=d.out message=d.messages;",
                       {"nodes": nodes, "arcs": arcs, "demand": demand}, ["out", "messages"])
    assert_same_table(r.out, csv["out"])
    assert_same_table(r.messages, csv["messages"])
    assert r.status == "ERROR"
    assert "ERROR 748-1023" in r.log and "ERROR 748-1023" in log
    assert set(r.out["_STATUS_"]) == {"SUCCESSFUL", "INVD_VALUE"}


def test_inventory_and_role_statements_reach_the_step(tmp_path):
    frames = {name: example(f"velt_order_{name}") for name in
              ("nodes", "arcs", "demand", "inventory")}
    renamed = frames["nodes"].rename(columns={"LEADTIME": "lead_days"})
    r = tov.velt(nodes=renamed, arcs=frames["arcs"], demand=frames["demand"],
                 inventory=frames["inventory"], objective="createorder", horizon=8,
                 replications=500, roles={"node": {"lt": "lead_days"}}, hidden={"spo$": True})
    csv, _ = run_cli(tmp_path,
                     "proc velt objective=createorder horizon=8 replications=500 "
                     "nodedata=d.nodes arcdata=d.arcs demanddata=d.demand "
                     "inventorydata=d.inventory out=d.out message=d.messages; "
                     "node / lt=lead_days; hidden / spo$=yes;",
                     {**frames, "nodes": renamed}, ["out"])
    assert_same_table(r.out, csv["out"])
    assert "UnitPenaltyCost" in r.out.columns  # SPO$=YES
    assert r.status == "SUCCESSFUL"
    # The README's figures: 60 tyres on hand go 32, 12 and 16 to the garages.
    alloc = r.out.set_index("SkuLoc")["AllocatedQuantity"]
    assert alloc[["GARAGE-1", "GARAGE-2", "GARAGE-3"]].tolist() == [32, 12, 16]


def test_column_types_follow_the_csv_rules(velt_example):
    nodes, arcs, demand = velt_example
    plain = tov.velt(nodes=nodes, arcs=arcs, demand=demand, objective="evalisl").out

    # The same values in other dtypes give the same output.
    other = nodes.copy()
    other["LEADTIME"] = other["LEADTIME"].astype("int64")
    other["HOLDINGCOST"] = other["HOLDINGCOST"].astype(object).map(decimal.Decimal)
    other["SERVICELEVEL"] = other["SERVICELEVEL"].astype("Float64")
    other["SKULOC"] = other["SKULOC"].astype("string")
    other["SLTYPE"] = other["SLTYPE"].astype("category")
    d = demand.copy()
    d["MEAN"] = d["MEAN"].astype("Int64")
    d["VARIANCE"] = d["VARIANCE"].astype(object)  # Python ints
    r = tov.velt(nodes=other, arcs=arcs, demand=d, objective="evalisl")
    pd.testing.assert_frame_equal(r.out, plain)
    assert r.out["ReadyRate"].dtype == np.float64
    assert r.out["SkuLoc"].dtype == object

    # Codes written as numbers identify SKU-locations by their text; text
    # that looks like a number stays text (leading zeros kept).
    numbered = pd.DataFrame({"NETWORKID": [101, 101], "SKULOC": ["0042", 2001],
                             "LEADTIME": [1, 1], "HOLDINGCOST": [1.0, 1.0],
                             "SERVICELEVEL": [0.9, 0.9]})
    arcs2 = pd.DataFrame({"NETWORKID": [101, 101], "PREDECESSOR": ["EXTERNAL", "0042"],
                          "SUCCESSOR": ["0042", 2001.0]})
    demand2 = pd.DataFrame({"NETWORKID": [101], "SKULOC": [2001], "MEAN": [5.0],
                            "VARIANCE": [5.0]})
    r = tov.velt(nodes=numbered, arcs=arcs2, demand=demand2, objective="evalisl")
    assert r.status == "SUCCESSFUL", r.log
    assert sorted(r.out["SkuLoc"]) == ["0042", "2001"]
    assert set(r.out["NetworkID"]) == {"101"}


@pytest.mark.parametrize("value", [np.nan, None, np.inf, -np.inf])
def test_missing_values_are_reported_as_missing(velt_example, value):
    nodes, arcs, demand = velt_example
    nodes["HOLDINGCOST"] = nodes["HOLDINGCOST"].astype(object)
    nodes.loc[3, "HOLDINGCOST"] = value
    r = tov.velt(nodes=nodes, arcs=arcs, demand=demand, objective="evalisl")
    reference = nodes.copy()
    reference.loc[3, "HOLDINGCOST"] = np.nan
    expected = tov.velt(nodes=reference.astype({"HOLDINGCOST": float}), arcs=arcs,
                        demand=demand, objective="evalisl")
    pd.testing.assert_frame_equal(r.messages, expected.messages)
    assert len(r.messages) == 1
    row = r.messages.iloc[0]
    assert (row["Dataset"], row["NetworkID"], row["SkuLoc"]) == ("NODEDATA", "PUMPS",
                                                                 "STORE-N1")
    assert "HOLDINGCOST" in row["Message"]


def test_messages_carry_the_numbers_and_places_of_the_log(velt_example):
    nodes, arcs, demand = velt_example
    demand.index = [f"r{i}" for i in range(len(demand))]
    demand["MEAN"] = demand["MEAN"].astype(object)
    demand.loc["r2", "MEAN"] = "1,500"  # not a number: message 1039 names the row
    nodes.loc[7, "SERVICELEVEL"] = 1.5
    r = tov.velt(nodes=nodes, arcs=arcs, demand=demand, objective="evalisl")
    numbers = r.messages["MessageNo"].tolist()
    assert 1039 in numbers and len(numbers) == 2
    text = r.messages.loc[r.messages["MessageNo"] == 1039, "Message"].iloc[0]
    assert '"1,500" of MEAN' in text and "index r2 of the demand DataFrame" in text
    log = r.log.splitlines()
    for _, m in r.messages.iterrows():
        line = f"748-{int(m['MessageNo'])}: {m['Message']}"
        assert any(line in l for l in log), line
    assert r.messages["Msg_SK"].tolist() == [1, 2]


@pytest.mark.parametrize("options,named", [
    ({"bogus": 1}, "'bogus' is not an option of VELT"),
    ({"objective": "nonsense"}, "objective='nonsense'"),
    ({"objective": "evalisl; proc gantor data=x"}, "objective="),
    ({"horizon": 0}, "horizon=0: the value must be at least 1"),
    ({"horizon": 2.5}, "horizon takes a whole number"),
    ({"horizon": "12"}, "horizon takes a number, not str"),
    ({"horizon": True}, "horizon takes a number, not bool"),
    ({"replications": 10 ** 400}, "not a finite number"),
    ({"mincv": float("nan")}, "mincv=nan"),
    ({"maxcv": -0.5}, "maxcv=-0.5: the value must be at least 0"),
    ({"lostsales": "yes"}, "lostsales is a flag"),
    ({"out": "x"}, "out= names a data set"),
    ({"nodedata": "d.nodes"}, "nodedata= names a data set"),
    ({"hidden": {"optislbuffer": 2}}, "optislbuffer=2: the value must be at most 1"),
    ({"hidden": {"spo$": "maybe"}}, "spo$='maybe'"),
    ({"optislsearch": "global"}, "optislsearch='global'"),
    ({"hidden": {1: 2}}, "option name 1 is not a string"),
    ({"hidden": "spo$=yes"}, "hidden must be a dict"),
    ({"roles": {"node": {"lt": "a;b"}}}, "lt='a;b'"),
    ({"roles": {"node": {"lt": "x*/ run; /*"}}}, "must be the name of a column"),
    ({"roles": {"node": {"budget": "x"}}}, "'budget' is not an option"),
    ({"roles": {"depot": {"lt": "x"}}}, "'depot' is not one of node"),
])
def test_bad_options_raise_naming_them(velt_example, options, named):
    nodes, arcs, demand = velt_example
    with pytest.raises(tov.OptionError) as e:
        tov.velt(nodes=nodes, arcs=arcs, demand=demand, **options)
    assert named in str(e.value)


def test_option_spellings(velt_example):
    nodes, arcs, demand = velt_example
    base = tov.velt(nodes=nodes, arcs=arcs, demand=demand, objective="OPTPOLICY",
                    horizon=4, **{"algorithm$": "closeform"}).out
    for spelled in ({"Objective": " optpolicy ", "HORIZON": 4.0, "algorithm": "CloseForm"},
                    {"objective": "optpolicy", "horizon": np.int32(4),
                     "algorithm": "closeform", "lostsales": False, "timeout": None}):
        pd.testing.assert_frame_equal(
            tov.velt(nodes=nodes, arcs=arcs, demand=demand, **spelled).out, base)


def test_the_wide_search_is_never_dearer_than_the_local_one(velt_example):
    nodes, arcs, demand = velt_example
    cost = {}
    for search in ("local", "WIDE"):
        out = tov.velt(nodes=nodes, arcs=arcs, demand=demand, objective="optisl",
                       optislsearch=search).out
        cost[search.lower()] = out["OhHoldingCost"].sum()
    default = tov.velt(nodes=nodes, arcs=arcs, demand=demand, objective="optisl").out
    assert default["OhHoldingCost"].sum() == cost["local"]
    assert cost["wide"] <= cost["local"]


@pytest.mark.parametrize("frame,error,named", [
    ([1, 2], TypeError, "nodes= must be a pandas DataFrame, not list"),
    (pd.DataFrame({0: [1]}), ValueError, "column 0"),
    (pd.DataFrame({"bad name": [1]}), ValueError, "column 'bad name'"),
    (pd.DataFrame({"x" * 33: [1]}), ValueError, "must be a variable name"),
    (pd.DataFrame([[1, 2]], columns=["Lt", "LT"]), ValueError, "given twice"),
    (pd.DataFrame({"when": pd.to_datetime(["2026-01-01"])}), TypeError, "dtype datetime64"),
    (pd.DataFrame({"z": [1 + 2j]}), TypeError, "dtype complex"),
    (pd.DataFrame({"o": ["a", {"k": 1}]}), TypeError, "index 1: a value of type dict"),
    (pd.DataFrame({"s": ["ok", "a\0b"]}), ValueError, "NUL byte"),
    (pd.DataFrame({"s": ["\ud800"]}), ValueError, "cannot be written as UTF-8"),
    (pd.DataFrame({"s": ["x" * 32768]}), ValueError, "32768 bytes long"),
    (pd.DataFrame(), ValueError, "at least one variable"),
])
def test_frames_that_cannot_be_handed_over_raise(velt_example, frame, error, named):
    _, arcs, demand = velt_example
    with pytest.raises(error) as e:
        tov.velt(nodes=frame, arcs=arcs, demand=demand, objective="evalisl")
    assert named in str(e.value)


def test_empty_and_odd_frames_are_data_problems(velt_example):
    nodes, arcs, demand = velt_example
    r = tov.velt(nodes=nodes.iloc[0:0], arcs=arcs, demand=demand, objective="evalisl")
    assert r.status == "ERROR" and 1002 in r.messages["MessageNo"].tolist()
    assert r.out is None  # no network processed: no OUT= written
    r = tov.velt(arcs=arcs, demand=demand, objective="evalisl")  # no NODEDATA=
    assert r.status == "ERROR" and r.out is None
    # Bytes, control characters and text that is not UTF-8 go through as bytes.
    odd = nodes.copy()
    odd["DESCRIPTION"] = odd["DESCRIPTION"].astype(object)
    odd.loc[0, "DESCRIPTION"] = "line\nbreak\x1b[2J"
    odd.loc[1, "DESCRIPTION"] = b"caf\xe9"
    odd.loc[2, "DESCRIPTION"] = "caf\udce9"  # the same byte, as Python decodes it
    r = tov.velt(nodes=odd, arcs=arcs, demand=demand, objective="evalisl")
    descriptions = dict(zip(r.out["SkuLoc"], r.out["Description"]))
    assert descriptions["PLANT"] == "line\nbreak\x1b[2J"
    assert descriptions["DC-NORTH"] == descriptions["DC-SOUTH"] == "caf\udce9"


def test_no_file_is_written(tmp_path):
    # The inputs, outputs and WORK library stay in memory: the calls run with
    # TMPDIR naming a folder that is not there (where a WORK folder could not
    # be made), and the current folder gets no file.
    scratch, cwd = tmp_path / "absent", tmp_path / "cwd"
    cwd.mkdir()
    script = (
        "import tov\n"
        "from conftest import example\n"
        "r = tov.velt(nodes=example('velt_nodes'), arcs=example('velt_arcs'),\n"
        "             demand=example('velt_demand'), objective='evalisl')\n"
        "g = tov.gantor(items=example('gantor_items'), objective='max', budget=900)\n"
        "assert r.status == g.status == 'SUCCESSFUL'\n"
        "print(len(r.out), len(g.out))\n")
    env = dict(os.environ, TMPDIR=str(scratch),
               PYTHONPATH=os.pathsep.join([str(HERE), os.environ.get("PYTHONPATH", "")]))
    done = subprocess.run([sys.executable, "-c", script], cwd=cwd, env=env,
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == ["9", "8"]
    assert not scratch.exists() and list(cwd.iterdir()) == []


def test_memory_budget_refuses_a_network_that_needs_more():
    # The bike network planned by the network-wide simulation with 4000
    # replications of 8 periods needs about 2964480 bytes by the budget's
    # estimate (see the README): refused under 1 MiB, computed under 8 MiB
    # with the results of a run without budget.
    frames = dict(nodes=example("policy_nodes"), arcs=example("policy_arcs"),
                  demand=example("policy_demand"))
    options = dict(objective="optpolicy", algorithm="network", horizon=8, replications=4000,
                   hidden={"randseed": 7})
    refused = tov.velt(**frames, **options, memory="1M")
    assert set(refused.out["_STATUS_"]) == {"OUT_OF_MEM"}
    assert list(refused.messages["MessageNo"]) == [1042]
    assert "needs about 2964480 bytes, more than the memory budget of 1048576 bytes" in \
        refused.messages["Message"][0]
    free = tov.velt(**frames, **options, memory=0)
    held = tov.velt(**frames, **options, memory=8 * 1024 * 1024)
    assert set(held.out["_STATUS_"]) == {"SUCCESSFUL"}
    pd.testing.assert_frame_equal(held.out, free.out)


@pytest.mark.parametrize("memory", ["plenty", "-1G", -1, 1.5, True])
def test_memory_that_is_no_size_raises(velt_example, memory):
    nodes, arcs, demand = velt_example
    with pytest.raises(tov.OptionError, match="memory"):
        tov.velt(nodes, arcs, demand, memory=memory)


def _one_node(network="N1", sl=0.9):
    nodes = pd.DataFrame({"NETWORKID": [network], "SKULOC": ["S1"], "LEADTIME": [1.0],
                          "HOLDINGCOST": [1.0], "SERVICELEVEL": [sl]})
    arcs = pd.DataFrame({"NETWORKID": [network], "PREDECESSOR": ["EXTERNAL"],
                         "SUCCESSOR": ["S1"]})
    return nodes, arcs


def test_a_failed_step_warns_or_raises_with_its_first_message():
    nodes, arcs = _one_node(sl=95.0)  # a service level in percent
    demand = pd.DataFrame({"NETWORKID": ["N1"], "SKULOC": ["S1"], "MEAN": [5.0],
                           "VARIANCE": [9.0]})
    with pytest.warns(tov.ProcedureWarning) as caught:
        r = tov.velt(nodes=nodes, arcs=arcs, demand=demand, objective="evalisl")
    text = str(caught[0].message)
    # The count of ERROR lines (1010 and the step's 315) and the first one.
    assert "2 ERROR lines" in text
    assert "the first: ERROR 748-1010: The value 95 of SERVICELEVEL" in text
    assert r.status == "ERROR"
    assert "NOTE 748-320: Hint: SERVICELEVEL 95 looks like a percentage: write 0.95." in r.log
    with pytest.raises(tov.ProcedureError, match="ERROR 748-1010") as raised:
        tov.velt(nodes=nodes, arcs=arcs, demand=demand, objective="evalisl", errors="raise")
    assert raised.value.messages["MessageNo"].tolist() == [1010]
    assert raised.value.result.out["_STATUS_"].tolist() == ["INVD_VALUE"]
    with pytest.raises(tov.OptionError, match="errors must be"):
        tov.velt(nodes=nodes, arcs=arcs, demand=demand, objective="evalisl", errors="loud")
    # A step that succeeds says nothing.
    good, _ = _one_node()
    import warnings
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert tov.velt(nodes=good, arcs=arcs, demand=demand,
                        objective="evalisl").status == "SUCCESSFUL"


def test_message_columns_are_integers_and_gaps_are_named():
    nodes, arcs = _one_node()
    # Periods 1, 2 and 5 of a horizon of 6, and one row past it.
    demand = pd.DataFrame({"NETWORKID": ["N1"] * 4, "SKULOC": ["S1"] * 4,
                           "PERIOD": [1.0, 2.0, 5.0, 8.0], "MEAN": [5.0, 6.0, 7.0, 9.0],
                           "VARIANCE": [9.0] * 4})
    r = tov.velt(nodes=nodes, arcs=arcs, demand=demand, objective="optpolicy",
                 algorithm="closeform", horizon=6)
    assert r.status == "SUCCESSFUL"
    m = r.messages
    for name in ("Msg_SK", "MessageNo", "Period"):
        assert str(m[name].dtype) == "Int64", name
    assert m["MessageNo"].tolist() == [1045] and m["Msg_SK"].tolist() == [1]
    assert m["Period"].isna().all()  # a SKU-location message has no period
    assert m["Message"].iloc[0].endswith(
        "periods 3-4 without rows take period 2's values; period 6 after the last row takes "
        "period 5's values; the row for period 8 beyond the horizon is not used.")


def test_repeated_messages_fold_in_the_log_and_not_in_messages():
    # Weekly rows given to EVALISL: 7 repeats (1005) of one SKU-location.
    nodes, arcs = _one_node()
    demand = pd.DataFrame({"NETWORKID": ["N1"] * 8, "SKULOC": ["S1"] * 8,
                           "PERIOD": [float(w) for w in range(1, 9)], "MEAN": [5.0] * 8,
                           "VARIANCE": [9.0] * 8})
    r = tov.velt(nodes=nodes, arcs=arcs, demand=demand, objective="evalisl", errors="ignore")
    assert r.log.count("ERROR 748-1005:") == 5
    assert "NOTE: 2 more ERROR 748-1005 messages of this step are not shown" in r.log
    assert r.messages["MessageNo"].tolist() == [1005] * 7
    assert r.errors == 8  # every one counted, shown or not (7 and the step's 315)
