"""VELT EVALISL on generated networks, four ways: tov.velt() in this
process on DataFrames, the tov command on the same data as CSV files, and
tov.dask.velt() on a LocalCluster of one and of two worker processes.

    PYTHONPATH=build/python /usr/bin/python3 bench/python/python_bench.py \
        TOV_BINARY [NETWORKS] [SIZE] [REPEATS]

Each figure is the best wall time of REPEATS runs (default 3). The in-process
call is timed from the DataFrames to the output DataFrames; the tov command
from its start to its end, with the CSV files written beforehand and the
output read afterwards not counted; the Dask runs from the pandas DataFrames
to the computed output DataFrames, with the cluster started beforehand.
"""
import os
import pathlib
import subprocess
import sys
import tempfile
import time

import pandas as pd

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent.parent / "python" / "tests"))

import tov  # noqa: E402
import tov.dask  # noqa: E402
from distributed import Client, LocalCluster  # noqa: E402
from networks import networks  # noqa: E402


def best(fn, repeats):
    times = []
    for _ in range(repeats):
        t = time.perf_counter()
        value = fn()
        times.append(time.perf_counter() - t)
    return min(times), value


def main():
    binary = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 10000
    size = int(sys.argv[3]) if len(sys.argv) > 3 else 10
    repeats = int(sys.argv[4]) if len(sys.argv) > 4 else 3
    nodes, arcs, demand = networks(count, size, seed=11)
    print(f"{count} networks of {size} SKU-locations: {len(nodes)} node rows, "
          f"{len(arcs)} arc rows, {len(demand)} demand rows; best of {repeats}")

    secs, r = best(lambda: tov.velt(nodes=nodes, arcs=arcs, demand=demand,
                                    objective="evalisl"), repeats)
    assert r.status == "SUCCESSFUL", r.log
    single = r.out
    print(f"tov.velt in-process:          {secs:7.2f} s  ({count / secs:8.0f} networks/s)")

    with tempfile.TemporaryDirectory() as work:
        for name, df in (("nodes", nodes), ("arcs", arcs), ("demand", demand)):
            df.to_csv(os.path.join(work, f"{name}.csv"), index=False)
        prog = os.path.join(work, "prog.tov")
        with open(prog, "w") as f:
            f.write(f"libname d '{work}';\nproc velt objective=evalisl nodedata=d.nodes "
                    "arcdata=d.arcs demanddata=d.demand out=d.out message=d.messages;\nrun;\n")
        secs, done = best(lambda: subprocess.run([binary, "run", prog], capture_output=True),
                          repeats)
        assert done.returncode == 0, done.stderr
        csv_rows = len(pd.read_csv(os.path.join(work, "out.csv")))
        assert csv_rows == len(single)
    print(f"tov run on CSV files:         {secs:7.2f} s  ({count / secs:8.0f} networks/s)")

    for workers in (1, 2):
        with LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                          dashboard_address=None) as cluster, Client(cluster):
            def run():
                d = tov.dask.velt(nodes=nodes, arcs=arcs, demand=demand,
                                  npartitions=4 * workers, objective="evalisl")
                return d.out.compute()
            secs, out = best(run, repeats)
        pd.testing.assert_frame_equal(out, single)
        print(f"tov.dask.velt, {workers} worker{'s' if workers > 1 else ' '}:     "
              f"{secs:7.2f} s  ({count / secs:8.0f} networks/s)")


if __name__ == "__main__":
    main()
