"""A long call can be stopped and shows where it stands: Ctrl-C during
tov.velt() or tov.gantor() raises KeyboardInterrupt within about a second,
the progress callback sees the networks done of their total and the work
inside the network under way, an exception it raises stops the call, and a
progress bar (tqdm, where installed) follows the networks."""
import os
import signal
import subprocess
import sys
import textwrap
import types

import pandas as pd
import pytest

import tov


def long_items(count=2000):
    """Items whose levels rise one unit at a time towards large demands
    under a budget that never binds: GANTOR's optimisation runs for
    minutes on them."""
    mean = [100000.0 + 100 * i for i in range(count)]
    return pd.DataFrame({
        "SkuLoc": [f"I{i}" for i in range(count)], "DemandMean": mean,
        "DemandVar": [2e7] * count, "UnitCost": [1.0] * count, "HoldingCost": [0.05] * count,
        "PenaltyCost": [1.2] * count, "Leadtime": [1.0] * count, "MinSL": [0.5] * count,
        "MaxStock": [m * 100 for m in mean], "Outl": [m * 3 for m in mean]})


def small_networks(count):
    """count networks of two SKU-locations each (a warehouse and a store)."""
    ids = [f"N{i:05d}" for i in range(count)]
    nodes = pd.DataFrame({
        "NETWORKID": [n for n in ids for _ in (0, 1)],
        "SKULOC": ["W", "R"] * count, "LEADTIME": [2.0, 1.0] * count,
        "HOLDINGCOST": [1.0, 2.0] * count, "SERVICELEVEL": [0.9, 0.95] * count})
    arcs = pd.DataFrame({"NETWORKID": [n for n in ids for _ in (0, 1)],
                         "PREDECESSOR": ["EXTERNAL", "W"] * count, "SUCCESSOR": ["W", "R"] * count})
    demand = pd.DataFrame({"NETWORKID": ids, "SKULOC": ["R"] * count, "MEAN": [10.0] * count,
                           "VARIANCE": [20.0] * count})
    return nodes, arcs, demand


def deep_tree(periods):
    """One network of 63 SKU-locations, a binary tree six echelons deep:
    OPTIMIZATION runs some hundred network simulations on it."""
    rows, arcs, demand = [], [], []
    for k in range(1, 64):
        depth = k.bit_length()
        rows.append(("T", f"S{k}", float(k % 5), 0.5 * depth, 0.9 if k % 2 else 0.2,
                     "BR" if k % 3 == 0 else "RR", float(1 + k % 2)))
        arcs.append(("T", "EXTERNAL" if k == 1 else f"S{k // 2}", f"S{k}"))
        if depth == 6:
            demand += [("T", f"S{k}", float(t), 10.0 + k % 40, 30.0 + 7 * (k % 11))
                       for t in range(1, periods + 1)]
    return (pd.DataFrame(rows, columns=["NETWORKID", "SKULOC", "LEADTIME", "HOLDINGCOST",
                                        "SERVICELEVEL", "SLTYPE", "PBR"]),
            pd.DataFrame(arcs, columns=["NETWORKID", "PREDECESSOR", "SUCCESSOR"]),
            pd.DataFrame(demand, columns=["NETWORKID", "SKULOC", "PERIOD", "MEAN", "VARIANCE"]))


def test_ctrl_c_raises_keyboard_interrupt_during_a_long_call():
    script = textwrap.dedent("""
        import sys, time
        import tov
        from test_progress import long_items, small_networks
        items = long_items()
        print("started", flush=True)
        try:
            tov.gantor(items, objective="max", budget=1e12)
            print("finished")
        except KeyboardInterrupt:
            print("KeyboardInterrupt", flush=True)
        # The package works on after the interrupt.
        r = tov.velt(*small_networks(3), objective="evalisl")
        print("after", r.status, flush=True)
    """)
    here = os.path.dirname(os.path.abspath(__file__))
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([here, os.environ.get("PYTHONPATH", "")]))
    child = subprocess.Popen([sys.executable, "-c", script], env=env, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True)
    try:
        assert child.stdout.readline() == "started\n"
        # In the optimisation by now; a signal that came sooner stops the
        # call at once too.
        try:
            child.wait(timeout=1.5)
        except subprocess.TimeoutExpired:
            pass
        assert child.poll() is None, child.stderr.read()
        child.send_signal(signal.SIGINT)
        # Without the checks inside the optimisation it runs for minutes.
        out, err = child.communicate(timeout=20)
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
    assert out.splitlines() == ["KeyboardInterrupt", "after SUCCESSFUL"], err
    assert child.returncode == 0, err


def test_the_callback_sees_networks_done_of_their_total():
    count = 20000
    nodes, arcs, demand = small_networks(count)
    seen = []
    r = tov.velt(nodes, arcs, demand, objective="evalisl", progress=seen.append)
    assert r.status == "SUCCESSFUL"
    assert len(r.out) == 2 * count
    assert seen, "no progress"
    assert all(isinstance(p, tov.Progress) for p in seen)
    assert all(p.procedure == "VELT" for p in seen)
    counted = [p for p in seen if p.unit == "networks"]
    assert counted
    assert all(p.total == count for p in counted)
    done = [p.done for p in counted]
    assert done == sorted(done)
    # The last call comes when the last network is done.
    assert done[-1] == count
    assert counted[-1].fraction == 1.0
    assert counted[-1].text.startswith(f"PROC VELT: {count} of {count} networks (100%)")


class Enough(Exception):
    pass


def test_the_callback_sees_the_work_inside_a_network_and_can_stop_the_call():
    nodes, arcs, demand = deep_tree(12)
    replications = 4000
    seen = []

    def watch(p):
        seen.append(p)
        if len(p.phases) == 2:
            raise Enough

    with pytest.raises(Enough):
        tov.velt(nodes, arcs, demand, objective="optimization", horizon=12,
                 replications=replications, progress=watch)
    last = seen[-1]
    assert (last.unit, last.done, last.total) == ("networks", 0, 1)
    (outer, simulations, unknown), (inner, done, total) = last.phases
    assert (outer, unknown) == ("network simulations", 0)
    assert simulations >= 1
    assert (inner, total) == ("replications", replications)
    assert 0 <= done < replications
    assert "; now network simulations" in last.text
    # The package works on after the stop.
    r = tov.velt(*small_networks(3), objective="evalisl")
    assert r.status == "SUCCESSFUL"


def test_a_progress_bar_follows_the_networks(monkeypatch):
    bars = []

    class FakeBar:
        def __init__(self, total=None, **kwargs):
            self.total, self.n, self.closed, self.postfix = total, 0, False, None
            self.kwargs = kwargs
            self.shown = []
            bars.append(self)

        def set_postfix_str(self, text, refresh=True):
            self.postfix = text

        def refresh(self):
            self.shown.append(self.n)

        def close(self):
            self.closed = True

    package = types.ModuleType("tqdm")
    auto = types.ModuleType("tqdm.auto")
    auto.tqdm = FakeBar
    package.auto = auto
    monkeypatch.setitem(sys.modules, "tqdm", package)
    monkeypatch.setitem(sys.modules, "tqdm.auto", auto)
    count = 20000
    r = tov.velt(*small_networks(count), objective="evalisl", progress=True)
    assert r.status == "SUCCESSFUL"
    assert len(bars) == 1
    bar = bars[0]
    assert bar.total == count
    assert bar.shown == sorted(bar.shown) and bar.shown[-1] == count
    assert bar.closed
    # Outside a notebook the default shows no bar.
    tov.velt(*small_networks(3), objective="evalisl")
    assert len(bars) == 1


@pytest.mark.parametrize("progress", ["yes", 3])
def test_a_progress_that_is_not_a_callable_is_refused(progress):
    with pytest.raises(TypeError, match="progress"):
        tov.velt(*small_networks(1), objective="evalisl", progress=progress)


def test_a_callback_that_calls_tov_again_gets_an_error_not_a_hang():
    def again(p):
        tov.velt(*small_networks(1), objective="evalisl")

    with pytest.raises(ValueError, match="progress callback cannot run tov"):
        tov.velt(*small_networks(20000), objective="evalisl", progress=again)


def test_with_jobs_the_callback_sees_the_workers_work_added_up():
    # Two copies of the deep tree, one for each of two workers.
    frames = deep_tree(12)
    nodes, arcs, demand = (pd.concat([f, f.assign(NETWORKID="U")], ignore_index=True)
                           for f in frames)
    replications = 4000
    seen = []

    def watch(p):
        seen.append(p)
        # Stop once both workers are inside a simulation: a worker that has
        # begun its network but not yet its replications adds none to them.
        if p.running == 2 and len(p.phases) == 2 and p.phases[1][2] == 2 * replications:
            raise Enough

    with pytest.raises(Enough):
        tov.velt(nodes, arcs, demand, objective="optimization", horizon=12,
                 replications=replications, progress=watch, jobs=2)
    last = seen[-1]
    assert (last.unit, last.done, last.total, last.workers) == ("networks", 0, 2, 2)
    (outer, simulations, unknown), (inner, done, total) = last.phases
    assert (outer, unknown) == ("network simulations", 0)
    # Both networks have begun a simulation: each counts one at least.
    assert simulations >= 2
    assert (inner, total) == ("replications", 2 * replications)
    assert 0 <= done < 2 * replications
    assert "; 2 workers: now 2 networks, network simulations " in last.text
    assert last.fraction == 0.0  # the network simulations have no total
    # Before the workers start, the step's own process counts none.
    assert all(p.workers in (0, 2) for p in seen)
