#!/usr/bin/env python3
"""A vectorised numpy simulation of a simpler two-echelon base-stock network,
the yardstick for the network simulation of PREDICTKPI.

One warehouse (lead time 2) supplies N - 1 stores (lead time 1) with normal
demand; every node orders what left its stock each period (base stock), the
warehouse rations a shortage in proportion to the requests, backorders are
kept. Replications are the vectorised axis (R x nodes arrays); periods are a
Python loop. Per period: orders, shipments limited by the warehouse's stock,
arrivals, demand, backlogs, and the per-period sums of on-hand, backlog and
fill that PREDICTKPI reports.

Prints node-periods per second (nodes x T x R / CPU seconds of the
simulation loop, as velt_simulate_bench counts them; wall seconds too) for
100, 1,000 and 10,000 nodes, T = 52, R = 200 and 1,000, and the same over
the whole process: drawing the demand and simulating (whole_cpu_s, the
yardstick of a whole PREDICTKPI step, which draws its demand too).
--poisson draws Poisson demand (of the same means) instead of normal.

    python3 bench/velt/numpy_two_echelon.py [--poisson] [NODES:R ...]
"""
import sys
import time

import numpy as np


def simulate(nodes, periods, reps, rng, poisson=False):
    stores = nodes - 1
    mean = rng.uniform(5, 50, stores)
    sd = rng.uniform(0.1, 0.4, stores) * mean
    if poisson:
        sd = np.sqrt(mean)
    whole_cpu = time.process_time()
    if poisson:
        demand = rng.poisson(mean, (periods, reps, stores)).astype(np.float64)
    else:
        demand = np.maximum(0.0, rng.normal(mean, sd, (periods, reps, stores)))
    lead_store, lead_wh = 1, 2
    level = np.ceil(mean * (lead_store + 1) + 1.65 * sd * np.sqrt(lead_store + 1))
    wh_level = np.ceil(mean.sum() * (lead_wh + 1) + 1.65 * np.sqrt((sd ** 2).sum() * (lead_wh + 1)))

    start, start_cpu = time.perf_counter(), time.process_time()
    on_hand = np.tile(level, (reps, 1))
    backlog = np.zeros((reps, stores))
    due = np.zeros((reps, stores))
    pipe = np.zeros((lead_store + 1, reps, stores))
    wh_on_hand = np.full(reps, wh_level)
    wh_pipe = np.zeros((lead_wh + 1, reps))
    sums = np.zeros((periods, 4))
    for t in range(periods):
        order = demand[t - 1] if t > 0 else np.zeros((reps, stores))
        wh_on_hand += wh_pipe[t % (lead_wh + 1)]
        wh_pipe[t % (lead_wh + 1)] = 0.0
        request = order + due
        total = request.sum(axis=1)
        share = np.minimum(1.0, np.divide(wh_on_hand, total, out=np.ones_like(total), where=total > 0))
        ship = request * share[:, None]
        due = request - ship
        wh_on_hand -= ship.sum(axis=1)
        wh_pipe[(t + lead_wh) % (lead_wh + 1)] += order.sum(axis=1)
        pipe[(t + lead_store) % (lead_store + 1)] += ship
        on_hand += pipe[t % (lead_store + 1)]
        pipe[t % (lead_store + 1)] = 0.0
        net = on_hand - backlog - demand[t]
        filled = np.minimum(demand[t], np.maximum(on_hand - backlog, 0.0))
        on_hand = np.maximum(net, 0.0)
        backlog = np.maximum(-net, 0.0)
        sums[t] += (on_hand.sum(), backlog.sum(), filled.sum(), (on_hand ** 2).sum())
    end_cpu = time.process_time()
    return end_cpu - start_cpu, time.perf_counter() - start, end_cpu - whole_cpu, sums


def main():
    args = sys.argv[1:]
    poisson = "--poisson" in args
    cases = [a for a in args if a != "--poisson"]
    cases = cases or ["100:200", "100:1000", "1000:200", "1000:1000", "10000:200", "10000:1000"]
    rng = np.random.default_rng(7)
    print(f"{'nodes':<8} {'R':>6} {'cpu_s':>8} {'wall_s':>8} {'node_periods/s':>16} "
          f"{'whole_cpu_s':>12} {'whole_np/s':>12}")
    for case in cases:
        nodes, reps = (int(x) for x in case.split(":"))
        cpu, wall, whole, _ = simulate(nodes, 52, reps, rng, poisson)
        work = nodes * 52 * reps
        print(f"{nodes:<8} {reps:>6} {cpu:>8.3f} {wall:>8.3f} {work / cpu:>16.3e} "
              f"{whole:>12.3f} {work / whole:>12.3e}")


if __name__ == "__main__":
    main()
