# %% [markdown]
# # Inventory planning from Python
#
# A notebook in percent format: each `# %%` starts a cell (Jupyter, VS Code
# and Spyder open it as a notebook), and the whole file runs as a script:
#
#     make
#     PYTHONPATH=build/python /usr/bin/python3 examples/python/planning.py
#
# It plans the pump and valve networks of `examples/velt_evalisl.tov`, then
# order-up-to levels for the spare parts of `examples/gantor_demo.tov`, and
# last a few hundred generated networks on a Dask cluster of two worker
# processes, all with the DataFrames in memory: no CSV file is written.

# %%
import pathlib

import pandas as pd

import tov

here = pathlib.Path(__file__).resolve().parent if "__file__" in globals() else pathlib.Path()
data = here.parent / "data"
nodes = pd.read_csv(data / "velt_nodes.csv")
arcs = pd.read_csv(data / "velt_arcs.csv")
demand = pd.read_csv(data / "velt_demand.csv")
nodes

# %% [markdown]
# ## Service levels of two supply networks (VELT, EVALISL)
#
# Every SKU-location gets the order-up-to level that meets its target, the
# waiting time its orders suffer upstream, and its stock and costs. The
# options are those of `PROC VELT`, as keyword arguments.

# %%
r = tov.velt(nodes=nodes, arcs=arcs, demand=demand, objective="evalisl")
print(r)
r.out[["NetworkID", "SkuLoc", "OrderUpToLevel", "ReadyRate", "FillRate", "SafetyStock",
       "DelayMean", "_STATUS_"]].round(3)

# %% [markdown]
# ## Data problems come back as messages
#
# A negative lead time fails its network (`_STATUS_` INVD_VALUE) while the
# other network is planned; the messages DataFrame says what and where, with
# the numbers of the log (`tov messages 1023` explains one).

# %%
bad = nodes.copy()
bad.loc[bad.SKULOC == "VDC", "LEADTIME"] = -4
r = tov.velt(nodes=bad, arcs=arcs, demand=demand, objective="evalisl")
print(r.status)
print(r.messages[["Dataset", "NetworkID", "SkuLoc", "MessageNo", "Message"]].to_string())
r.out.groupby("NetworkID")["_STATUS_"].first()

# %% [markdown]
# An option VELT does not know, or a value its statement refuses, raises
# `tov.OptionError` before anything runs.

# %%
try:
    tov.velt(nodes=nodes, arcs=arcs, demand=demand, objective="evalisl", horizon=0)
except tov.OptionError as e:
    print("OptionError:", e)

# %% [markdown]
# ## Spare parts under a budget (GANTOR)

# %%
items = pd.read_csv(data / "gantor_items.csv")
g = tov.gantor(items=items, objective="max", budget=900)
print(g.status, "system ready rate", g.variables["SYS_SL"])
g.out

# %%
g.curve.tail()

# %% [markdown]
# ## Many networks on a Dask cluster
#
# `tov.dask.velt` sends whole networks to the workers and gives the outputs
# back in network order, as one call would. The cluster here keeps its two
# workers in this process (`processes=False`), which a notebook and a script
# run alike; a LocalCluster with worker processes, or an existing cluster
# (`Client("scheduler:8786")`), runs the partitions in parallel. The workers
# must import `tov` (PYTHONPATH=build/python on each).

# %%
import numpy as np
from distributed import Client, LocalCluster

import tov.dask

rng = np.random.default_rng(1)
count, size = 400, 4  # each network: a depot supplying three shops
ids = np.repeat([f"NET{k:04d}" for k in range(count)], size)
skus = np.tile(["DEPOT", "SHOP1", "SHOP2", "SHOP3"], count)
many_nodes = pd.DataFrame({"NETWORKID": ids, "SKULOC": skus,
                           "LEADTIME": np.tile([3, 1, 1, 1], count),
                           "HOLDINGCOST": np.tile([0.5, 1.0, 1.0, 1.0], count),
                           "SERVICELEVEL": 0.95})
many_arcs = pd.DataFrame({"NETWORKID": ids,
                          "PREDECESSOR": np.tile(["EXTERNAL", "DEPOT", "DEPOT", "DEPOT"], count),
                          "SUCCESSOR": skus})
shops = many_nodes[many_nodes.SKULOC != "DEPOT"]
mean = rng.uniform(2, 20, len(shops)).round(1)
many_demand = pd.DataFrame({"NETWORKID": shops.NETWORKID.values, "SKULOC": shops.SKULOC.values,
                            "MEAN": mean, "VARIANCE": (mean * 1.5).round(1)})

with LocalCluster(n_workers=2, threads_per_worker=1, processes=False,
                  dashboard_address=None) as cluster, Client(cluster):
    d = tov.dask.velt(nodes=many_nodes, arcs=many_arcs, demand=many_demand, npartitions=8,
                      objective="evalisl")
    levels = d.out.compute()
print(d, "rows:", len(levels))
levels.groupby("SkuLoc")["OrderUpToLevel"].describe().round(1)
