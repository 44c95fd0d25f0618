#!/usr/bin/python3
"""Times numpy's legacy generator (numpy.random.RandomState) on the
distributions of bench_random and prints both rates side by side.

    numpy_random.py RESULTS.json

RESULTS.json is the output of bench_random --benchmark_format=json (with
repetitions, the medians are used).  Each
benchmark's label names a distribution and its parameters ("poisson 7.5",
"binomial 20 0.3", "sample MixedNegBinomial k p q", ...).  numpy draws the
same distribution by whole arrays (its fastest use); the demand samples of
the mixed types are composed the way DistSample draws them: component
selectors, then the component's variates.  Rates are variates per second of
process CPU time, the best of five runs of 10^6 variates.
"""

import json
import sys
import time

import numpy as np

N = 1_000_000
REPEATS = 5


def sampler(label, rs):
    words = label.split()
    kind, args = words[0], [float(w) for w in words[1:] if w[0].isdigit() or w[0] == "-"]
    if kind == "uniform":
        return lambda: rs.random_sample(N)
    if kind == "normal":
        return lambda: rs.standard_normal(N)
    if kind == "poisson":
        return lambda: rs.poisson(args[0], N)
    if kind == "binomial":
        return lambda: rs.binomial(int(args[0]), args[1], N)
    if kind == "gamma":
        return lambda: rs.standard_gamma(args[0], N)
    if kind != "sample":
        raise ValueError(label)
    t = words[1]
    if t == "Poisson":
        return lambda: rs.poisson(args[0], N)
    if t == "Normal":
        m, s = args
        return lambda: np.maximum(s * rs.standard_normal(N) + m, 0.0)
    if t == "TwoPoint":
        h, q = args
        return lambda: np.where(q < rs.random_sample(N), h - 1, h)
    if t == "MixedBinomial":
        k, p, q = args
        return lambda: rs.binomial(np.where(q < rs.random_sample(N), int(k) + 1, int(k)), p)
    if t == "MixedNegBinomial":
        k, p, q = args
        return lambda: rs.poisson((1 - p) / p * rs.standard_gamma(np.where(q < rs.random_sample(N), k + 1, k)))
    if t == "MixedGeometric":
        p1, p2, q = args

        def geometric():
            p = np.where(q < rs.random_sample(N), p2, p1)
            return rs.poisson((1 - p) / p * rs.standard_gamma(1.0, N))
        return geometric
    if t == "MixedNormal":
        m1, s1, m2, s2, w = args

        def mixed():
            second = w < rs.random_sample(N)
            z = rs.standard_normal(N)
            return np.maximum(np.where(second, s2 * z + m2, s1 * z + m1), 0.0)
        return mixed
    raise ValueError(label)


def numpy_rate(label):
    rs = np.random.RandomState(20240601)
    draw = sampler(label, rs)
    best = float("inf")
    for _ in range(REPEATS):
        start = time.process_time()
        draw()
        best = min(best, time.process_time() - start)
    return N / best


def main():
    with open(sys.argv[1]) as f:
        results = json.load(f)["benchmarks"]
    print("%-28s %14s %14s %8s" % ("variate", "ours M/s", "numpy M/s", "ratio"))
    for b in results:
        # One row per benchmark: its median over the repetitions, or its
        # only run when it was not repeated.
        if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "median":
            continue
        if b.get("run_type") == "iteration" and b.get("repetitions", 1) > 1:
            continue
        ours = b["items_per_second"]
        theirs = numpy_rate(b["label"])
        print("%-28s %14.1f %14.1f %8.2f" % (b["run_name"], ours / 1e6, theirs / 1e6, ours / theirs))
    print("(numpy %s, legacy RandomState; ratio > 1: ours is faster per variate)" % np.__version__)


if __name__ == "__main__":
    main()
