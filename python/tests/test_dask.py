"""tov.dask.velt(): partitions of whole networks, run on the workers of a
cluster, give the rows of one tov.velt() call on all the data, in the same
order, with the same index and message numbers."""
import os

import dask
import dask.dataframe as dd
import numpy as np
import pandas as pd
import pytest
from distributed import Client, LocalCluster

import tov
import tov.dask
from networks import networks


def broken_networks(count=30, size=7):
    """Generated networks, three of them with data problems (a negative lead
    time, a service level above 1, a demand that is not a number), so that
    messages come from several partitions."""
    nodes, arcs, demand = networks(count, size, seed=5)
    nodes.loc[size * 2 + 1, "LEADTIME"] = -2
    nodes.loc[size * (count - 3) + 3, "SERVICELEVEL"] = 1.7
    demand["MEAN"] = demand["MEAN"].astype(object)
    demand.loc[len(demand) - 2, "MEAN"] = "n/a"
    return nodes, arcs, demand


def test_two_worker_processes_give_the_rows_of_one_call():
    nodes, arcs, demand = broken_networks()
    single = tov.velt(nodes=nodes, arcs=arcs, demand=demand, objective="evalisl")
    failed = single.out.loc[single.out["_STATUS_"] == "INVD_VALUE", "NetworkID"].unique()
    assert failed.tolist() == ["N00002", "N00027", "N00029"]
    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                      dashboard_address=None) as cluster, Client(cluster):
        r = tov.dask.velt(nodes=nodes, arcs=arcs, demand=demand, npartitions=4,
                          objective="evalisl")
        out = r.out.compute()
        messages = r.messages.compute()
    pd.testing.assert_frame_equal(out, single.out)
    pd.testing.assert_frame_equal(messages, single.messages)
    assert r.npartitions == 4 and r.out.npartitions == 4
    assert os.getpid() not in r.workers  # the partitions ran in the worker processes
    assert r.status == "ERROR" and "ERROR 748-1023" in r.log


@pytest.fixture
def synchronous():
    with dask.config.set(scheduler="synchronous"):
        yield


@pytest.mark.parametrize("input_partitions,npartitions", [(1, 3), (5, None), (4, 7), (3, 100)])
def test_partitions_that_cut_networks_are_regrouped(synchronous, input_partitions, npartitions):
    nodes, arcs, demand = broken_networks(count=12, size=5)
    single = tov.velt(nodes=nodes, arcs=arcs, demand=demand, objective="optpolicy", horizon=4,
                      replications=20)
    # Dask partitions of rows, not of networks: most boundaries fall inside
    # a network.
    frames = [dd.from_pandas(df, npartitions=input_partitions, sort=False)
              for df in (nodes, arcs, demand)]
    r = tov.dask.velt(*frames, npartitions=npartitions, objective="optpolicy", horizon=4,
                      replications=20)
    pd.testing.assert_frame_equal(r.out.compute(), single.out)
    pd.testing.assert_frame_equal(r.messages.compute(), single.messages)
    expected = min(npartitions or input_partitions, 12)
    assert r.npartitions == expected
    # Each output partition holds whole networks, in network order.
    ids = [p["NetworkID"].unique().tolist() for p in
           (r.out.get_partition(i).compute() for i in range(r.out.npartitions))]
    flat = [i for part in ids for i in part]
    assert flat == single.out["NetworkID"].unique().tolist()
    assert len(flat) == len(set(flat))


def test_network_column_named_by_roles_and_numeric_ids(synchronous):
    nodes, arcs, demand = networks(6, 4, seed=2)
    number = {f"N{k:05d}": 100 + k for k in range(6)}
    nodes = nodes.assign(NETWORKID=nodes.NETWORKID.map(number))  # 101 is network "101"
    arcs = arcs.assign(NETWORKID=arcs.NETWORKID.map(number).astype(float))  # and so is 101.0
    demand = demand.rename(columns={"NETWORKID": "net"})
    demand["net"] = demand["net"].map(number).astype(str)
    roles = {"demand": {"netid": "net"}}
    single = tov.velt(nodes=nodes, arcs=arcs, demand=demand, roles=roles, objective="evalisl")
    assert single.status == "SUCCESSFUL", single.log
    r = tov.dask.velt(nodes=nodes, arcs=arcs, demand=demand, roles=roles, npartitions=3,
                      objective="evalisl")
    pd.testing.assert_frame_equal(r.out.compute(), single.out)
    assert r.status == "SUCCESSFUL"
    assert r.out.get_partition(0).compute()["NetworkID"].unique().tolist() == ["100", "101"]


def test_problems_are_raised_before_anything_runs(synchronous):
    nodes, arcs, demand = networks(3, 4)
    with pytest.raises(tov.OptionError, match="horizon=0"):
        tov.dask.velt(nodes=nodes, arcs=arcs, demand=demand, horizon=0)
    with pytest.raises(ValueError, match="arcs has no NETWORKID column"):
        tov.dask.velt(nodes=nodes, arcs=arcs.drop(columns=["NETWORKID"]), demand=demand)
    with pytest.raises(TypeError, match="demand= must be a Dask or pandas DataFrame"):
        tov.dask.velt(nodes=nodes, arcs=arcs, demand=[1, 2])
    with pytest.raises(ValueError, match="npartitions=0"):
        tov.dask.velt(nodes=nodes, arcs=arcs, demand=demand, npartitions=0)
    with pytest.raises(tov.OptionError, match="memory"):
        tov.dask.velt(nodes=nodes, arcs=arcs, demand=demand, memory=-1)


def test_memory_reaches_the_workers(synchronous):
    # memory= is the run's budget, not a PROC option: it passes the checks
    # and reaches each partition's run, where 1 MiB refuses every network
    # before its simulation of 5000 replications (message 1042) and 0 lets
    # every one be computed.
    nodes, arcs, demand = networks(3, 4)
    options = dict(objective="optpolicy", algorithm="network", horizon=4, replications=5000)
    tight = tov.dask.velt(nodes=nodes, arcs=arcs, demand=demand, memory="1M", **options)
    assert set(tight.out.compute()["_STATUS_"]) == {"OUT_OF_MEM"}
    assert set(tight.messages.compute()["MessageNo"]) == {1042}
    free = tov.dask.velt(nodes=nodes, arcs=arcs, demand=demand, memory=0, **options)
    assert set(free.out.compute()["_STATUS_"]) == {"SUCCESSFUL"}


def test_rows_of_unknown_networks_are_reported_not_lost(synchronous):
    nodes, arcs, demand = networks(4, 4)
    stray = demand.iloc[[0]].assign(NETWORKID="ZZZ")  # a network nodes does not have
    demand = pd.concat([demand, stray], ignore_index=True)
    assert len(demand) == len(networks(4, 4)[2]) + 1
    single = tov.velt(nodes=nodes, arcs=arcs, demand=demand, objective="evalisl")
    r = tov.dask.velt(nodes=nodes, arcs=arcs, demand=demand, npartitions=2,
                      objective="evalisl")
    assert "ERROR 748-1026" in single.log
    # The stray row went to the last partition, whose step reports that its
    # inputs disagree; the other partition ran as it would alone.
    assert "ERROR 748-1026" in r.logs[-1] and "ERROR" not in r.logs[0]
    assert r.status == "ERROR"
    assert r.messages.compute()["MessageNo"].tolist() == [1026]
