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


@pytest.fixture(scope="module")
def client():
    """Two worker processes, each under a nanny that starts it again when it
    dies."""
    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                      dashboard_address=None) as cluster, Client(cluster) as c:
        yield c


def test_two_worker_processes_give_the_rows_of_one_call(client):
    nodes, arcs, demand = broken_networks()
    single = tov.velt(nodes=nodes, arcs=arcs, demand=demand, objective="evalisl")
    failed = single.out.loc[single.out["_STATUS_"] == "INVD_VALUE", "NetworkID"].unique()
    assert failed.tolist() == ["N00002", "N00027", "N00029"]
    r = tov.dask.velt(nodes=nodes, arcs=arcs, demand=demand, npartitions=4,
                      objective="evalisl")
    out = r.out.compute()
    messages = r.messages.compute()
    pd.testing.assert_frame_equal(out, single.out)
    pd.testing.assert_frame_equal(messages, single.messages)
    assert r.npartitions == 4 and r.out.npartitions == 4
    assert os.getpid() not in r.workers  # the partitions ran in the worker processes
    assert r.status == "ERROR" and "ERROR 748-1023" in r.log


def end_worker_once(flag):
    """Ends the process of the worker that calls it, the first time any
    worker does (the file flag, made atomically, holds the address of the
    worker that ended); False on every later call."""
    from distributed import get_worker
    try:
        fd = os.open(flag, os.O_CREAT | os.O_EXCL | os.O_WRONLY)
    except FileExistsError:
        return False
    os.write(fd, get_worker().address.encode())
    os.close(fd)
    os._exit(1)


def end_worker_in_velt(flag):
    """Run on every worker: its next tov.velt() call ends the process of the
    first worker that makes one."""
    plain = getattr(tov.velt, "plain", tov.velt)

    def velt(*args, **kwargs):
        end_worker_once(flag)
        return plain(*args, **kwargs)

    velt.plain = plain
    tov.velt = velt


def restore_velt():
    tov.velt = getattr(tov.velt, "plain", tov.velt)


def as_input(df, kind):
    return df if kind == "pandas" else dd.from_pandas(df, npartitions=3, sort=False)


@pytest.mark.parametrize("kind", ["pandas", "dask"])
def test_a_worker_that_dies_while_the_networks_run_is_survived(client, tmp_path, kind):
    nodes, arcs, demand = broken_networks(count=12, size=5)
    single = tov.velt(nodes=nodes, arcs=arcs, demand=demand, objective="evalisl")
    flag = tmp_path / "ended"
    client.run(end_worker_in_velt, str(flag))
    try:
        r = tov.dask.velt(*(as_input(df, kind) for df in (nodes, arcs, demand)),
                          npartitions=4, objective="evalisl")
        out, messages = r.out.compute(), r.messages.compute()
    finally:
        client.run(restore_velt)
    assert flag.read_text().startswith("tcp://")  # a worker did end in its partition
    pd.testing.assert_frame_equal(out, single.out)
    pd.testing.assert_frame_equal(messages, single.messages)
    assert r.status == single.status == "ERROR"


def end_process():
    os._exit(1)


def times_computed(dask_scheduler, keys):
    return [sum(1 for step in dask_scheduler.story(k) if step[0] == k and step[2] == "memory")
            for k in keys]


def times_computed_now(client, keys):
    """How often the scheduler saw each of keys computed."""
    return client.run_on_scheduler(times_computed, keys=keys)


@pytest.mark.parametrize("kind", ["pandas", "dask"])
def test_outputs_held_by_workers_that_die_are_made_again(client, kind):
    nodes, arcs, demand = broken_networks(count=12, size=5)
    single = tov.velt(nodes=nodes, arcs=arcs, demand=demand, objective="evalisl")
    r = tov.dask.velt(*(as_input(df, kind) for df in (nodes, arcs, demand)),
                      npartitions=4, objective="evalisl")
    graph = dict(r.out.__dask_graph__())
    runs = [k for k in graph if str(k).startswith("_run_partition-")]
    assert len(runs) == 4 and times_computed_now(client, runs) == [1] * 4
    # Once the call has returned, every worker process ends (and its nanny
    # starts it again): all the results they held are lost.
    client.run(end_process, on_error="ignore")
    out, messages = r.out.compute(), r.messages.compute()
    pd.testing.assert_frame_equal(out, single.out)
    pd.testing.assert_frame_equal(messages, single.messages)
    assert times_computed_now(client, runs) == [2] * 4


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


def _without(df, network):
    return df[df["NETWORKID"] != network].reset_index(drop=True)


def _stray_after(df, network):
    """df with one row of a network no other table has, after the rows of
    network."""
    at = int(np.flatnonzero(df["NETWORKID"] == network)[-1]) + 1
    stray = df.iloc[[0]].assign(NETWORKID="ZZZ")
    return pd.concat([df.iloc[:at], stray, df.iloc[at:]], ignore_index=True)


def _moved_after(df, row, network):
    """df with one row moved after the rows of network (its own network's
    rows then stand in two runs)."""
    at = int(np.flatnonzero(df["NETWORKID"] == network)[-1]) + 1
    order = list(range(len(df)))
    order.insert(at, order.pop(row))
    return df.iloc[order].reset_index(drop=True)


def _no_id_at(df, row):
    df = df.copy()
    df["NETWORKID"] = df["NETWORKID"].astype(object)
    df.loc[row, "NETWORKID"] = None if row % 2 else "   "
    return df


# One call reads the tables side by side, a network at a time, and stops at
# the first network whose rows it cannot read whole (and before the first
# when a table is missing or empty): the networks it plans and the messages
# it gives, worked out from that rule for six networks of four SKU-locations
# (three of them with demand), N00000 to N00005.
ALL = [f"N{k:05d}" for k in range(6)]
STOPPING_CASES = {
    # name: (change of (nodes, arcs, demand), options, networks planned, messages)
    "no demand rows for a network in the middle":
        (lambda n, a, d: (n, a, _without(d, "N00002")), {}, ALL[:2], [1026]),
    "no arc rows for the last network":
        (lambda n, a, d: (n, _without(a, "N00005"), d), {}, ALL[:5], [1026]),
    "a network of demand only, in the middle":
        (lambda n, a, d: (n, a, _stray_after(d, "N00001")), {}, ALL[:2], [1026]),
    "a network of demand only, after the last":
        (lambda n, a, d: (n, a, _stray_after(d, "N00005")), {}, ALL, [1026]),
    "a demand row without network inside the rows of a network":
        (lambda n, a, d: (n, a, _no_id_at(d, 10)), {}, ALL[:3], [1024]),
    "a blank network identifier in the first node row":
        (lambda n, a, d: (_no_id_at(n, 0), a, d), {}, [], [1024]),
    "identifiers with blanks around them name the same network":
        (lambda n, a, d: (n, a.assign(NETWORKID=" " + a["NETWORKID"] + "  "), d), {}, ALL,
         []),
    "the network limit":
        (lambda n, a, d: (n, a, d), {"networkcnt": 4}, ALL[:4], []),
    "the network limit beyond a network without demand":
        (lambda n, a, d: (n, a, _without(d, "N00002")), {"networkcnt": 4}, ALL[:2], [1026]),
    "the network limit before a network without demand":
        (lambda n, a, d: (n, a, _without(d, "N00002")), {"networkcnt": 2}, ALL[:2], []),
    # Nor an OUT= data set when the step stops before its first network.
    "the rows of a network in two runs in nodes":
        (lambda n, a, d: (_moved_after(n, 1, "N00002"), a, d), {}, None, [1040]),
    "the rows of a network in two runs in demand":
        (lambda n, a, d: (n, a, _moved_after(d, 4, "N00004")), {}, None, [1040]),
    "no demand rows at all":
        (lambda n, a, d: (n, a, d.iloc[0:0]), {}, None, [1002]),
    "no demand data set":
        (lambda n, a, d: (n, a, None), {}, None, [1003]),
    "a required variable missing":
        (lambda n, a, d: (n.drop(columns=["LEADTIME"]), a, d), {}, None, [1037]),
}


@pytest.mark.parametrize("case", STOPPING_CASES)
def test_where_one_call_stops_the_partitions_give_what_it_gives(synchronous, case):
    change, options, planned, numbers = STOPPING_CASES[case]
    nodes, arcs, demand = change(*networks(6, 4, seed=3))
    single = tov.velt(nodes=nodes, arcs=arcs, demand=demand, objective="evalisl", **options)
    if planned is None:
        assert single.out is None
    else:
        assert single.out["NetworkID"].unique().tolist() == planned
    assert single.messages["MessageNo"].tolist() == numbers
    stopped = "ERROR 748-317" in single.log
    assert stopped == (numbers in ([1024], [1026]))
    for input_partitions in (None, 2):
        frames = [df if input_partitions is None or df is None else
                  dd.from_pandas(df, npartitions=input_partitions, sort=False)
                  for df in (nodes, arcs, demand)]
        for npartitions in (2, 3, 6):
            r = tov.dask.velt(*frames, npartitions=npartitions, objective="evalisl", **options)
            if planned is None:
                assert r.out is None
            else:
                pd.testing.assert_frame_equal(r.out.compute(), single.out)
            pd.testing.assert_frame_equal(r.messages.compute(), single.messages)
            assert (r.status, r.variables) == (single.status, single.variables)
            assert ("ERROR 748-317" in r.log) == stopped
            # Only the last partition's step stops early.
            assert all("748-317" not in log for log in r.logs[:-1])
