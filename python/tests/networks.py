"""Generated supply networks for the tests and the benchmark: each network
a tree of SKU-locations, SKU-location i > 0 supplied by (i - 1) // 3, the
first by EXTERNAL, demand at the SKU-locations that supply no one."""
import numpy as np
import pandas as pd


def networks(count, size, seed=0, prefix="N"):
    """(nodes, arcs, demand) DataFrames of count networks of size
    SKU-locations, in network order."""
    rng = np.random.default_rng(seed)
    ids = [f"{prefix}{k:05d}" for k in range(count)]
    skus = [f"S{i:02d}" for i in range(size)]
    suppliers = ["EXTERNAL"] + [skus[(i - 1) // 3] for i in range(1, size)]
    leaves = [i for i in range(size) if 3 * i + 1 >= size]
    n = count * size
    nodes = pd.DataFrame({
        "NETWORKID": np.repeat(ids, size),
        "SKULOC": np.tile(skus, count),
        "LEADTIME": rng.integers(0, 5, n).astype(float),
        "HOLDINGCOST": np.round(rng.uniform(0.1, 2.0, n), 3),
        "SERVICELEVEL": np.round(rng.uniform(0.8, 0.99, n), 3),
    })
    arcs = pd.DataFrame({
        "NETWORKID": np.repeat(ids, size),
        "PREDECESSOR": np.tile(suppliers, count),
        "SUCCESSOR": np.tile(skus, count),
    })
    m = count * len(leaves)
    mean = np.round(rng.uniform(1, 50, m), 2)
    demand = pd.DataFrame({
        "NETWORKID": np.repeat(ids, len(leaves)),
        "SKULOC": np.tile([skus[i] for i in leaves], count),
        "MEAN": mean,
        "VARIANCE": np.round(mean * rng.uniform(0.5, 3.0, m), 2),
    })
    return nodes, arcs, demand
