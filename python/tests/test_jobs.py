"""tov.velt(jobs=N): the networks computed in N processes give what one
process gives, and the Dask layer gives a task no more processes than its
worker has processors for each of its threads."""
import os
import re

import pandas as pd
import pytest

import tov
import tov.dask
from networks import networks


def _untimed(log):
    return re.sub(r"NOTE: PROC VELT used [0-9.]+ seconds\.", "", log)


def _data():
    """Twelve networks; two fail on invalid data, one has demand that
    varies too little (warnings), so that messages are numbered across
    networks and some pass the message limit."""
    nodes, arcs, demand = networks(12, 7, seed=5)
    nodes.loc[nodes["NETWORKID"] == "N00003", "LEADTIME"] = -1.0
    nodes.loc[(nodes["NETWORKID"] == "N00008") & (nodes["SKULOC"] == "S01"), "SERVICELEVEL"] = 2.0
    demand.loc[demand["NETWORKID"] == "N00005", "VARIANCE"] = 1e-6
    return nodes, arcs, demand


@pytest.mark.parametrize("objective", ["evalisl", "optpolicy", "predictkpi"])
def test_jobs_give_what_one_process_gives(objective):
    nodes, arcs, demand = _data()
    options = dict(objective=objective, maxmessages=4, networkcnt=11)
    if objective == "predictkpi":
        inventory = nodes[["NETWORKID", "SKULOC"]].assign(AMOUNT=30.0, REORDERLEVEL=20.0,
                                                          ORDERUPTOLEVEL=40.0)
        options.update(inventory=inventory, horizon=4, replications=30)
    runs = [tov.velt(nodes=nodes, arcs=arcs, demand=demand, jobs=j, **options) for j in (1, 2)]
    one, two = runs
    assert one.messages is not None and len(one.messages) > 4
    assert list(one.messages["Msg_SK"]) == list(range(1, len(one.messages) + 1))
    assert set(one.out["_STATUS_"]) >= {"SUCCESSFUL", "INVD_VALUE"}
    pd.testing.assert_frame_equal(one.out, two.out, check_exact=True)
    pd.testing.assert_frame_equal(one.messages, two.messages, check_exact=True)
    assert _untimed(one.log) == _untimed(two.log)
    assert (one.errors, one.warnings, one.status) == (two.errors, two.warnings, two.status)
    assert one.variables == two.variables


@pytest.mark.parametrize("bad", [0, -1, 1.5, True, "2", 5000])
def test_jobs_takes_a_whole_number_from_one(bad):
    nodes, arcs, demand = _data()
    with pytest.raises(ValueError, match="jobs="):
        tov.velt(nodes=nodes, arcs=arcs, demand=demand, jobs=bad)
    with pytest.raises(ValueError, match="jobs="):
        tov.dask.velt(nodes=nodes, arcs=arcs, demand=demand, jobs=bad)


def test_a_dask_task_shares_its_workers_processors_among_its_threads():
    from distributed import Client, LocalCluster
    assert tov.dask._worker_jobs() == 1  # not in a worker
    cores = len(os.sched_getaffinity(0))
    with LocalCluster(n_workers=1, threads_per_worker=2, processes=False,
                      dashboard_address=":0") as cluster, Client(cluster) as client:
        assert client.submit(tov.dask._worker_jobs).result() == max(1, cores // 2)
        nodes, arcs, demand = _data()
        r = tov.dask.velt(nodes=nodes, arcs=arcs, demand=demand, objective="evalisl",
                          npartitions=2)
        one = tov.velt(nodes=nodes, arcs=arcs, demand=demand, objective="evalisl", jobs=1)
        pd.testing.assert_frame_equal(r.out.compute().reset_index(drop=True),
                                      one.out.reset_index(drop=True), check_exact=True)
