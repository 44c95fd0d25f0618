// The clocks and a generated tree network of the benchmarks that run VELT's computations
// on the test suite's fake host (velt_optisl_bench, velt_simpolicy_bench).
//
// The network is a tree fed from EXTERNAL: a root, then F successors per
// node level by level, numbered breadth first and cut at N nodes (so the
// last inner nodes may have fewer successors, and nodes of the level above
// the cut may be leaves). Leaves face demand (mean 5 to 50, coefficient of
// variation 0.1 to 0.4, one demand row that holds for the whole horizon);
// lead times 0 to 4, review periods 1 or 2, service types RR, FR and BR at
// random, leaf holding costs twice those upstream.
#ifndef TOV_BENCH_VELT_TREE_NETWORK_H
#define TOV_BENCH_VELT_TREE_NETWORK_H

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "tests/velt_compute/test_network.h"

namespace tov::bench {

struct TreeNetwork {
  std::vector<test::NodeSpec> Nodes;
  std::vector<test::ArcSpec> Arcs;
  std::vector<test::DemandSpec> Demand;
  long Upstream = 0;  // nodes that are not leaves
};

inline double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Processor time of the process so far (user and system), which the other
// work of a shared machine does not inflate as it does the wall time.
inline double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Peak resident memory of the process so far, MiB.
inline double PeakMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

inline std::string TreeNodeName(long k) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "S%07ld", k);
  return buffer;
}

inline TreeNetwork MakeTree(long size, long depth, long fanout, unsigned long seed) {
  TreeNetwork tree;
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(0, 1);
  tree.Arcs.push_back({"EXTERNAL", TreeNodeName(0)});
  // Breadth first: node k's successors are k F + 1 .. k F + F, up to the
  // depth and the size.
  std::vector<long> level(static_cast<std::size_t>(size), 0);
  for (long k = 0; k < size; ++k) {
    const bool leaf = level[static_cast<std::size_t>(k)] == depth - 1 || k * fanout + 1 >= size;
    const auto type = static_cast<int16_t>(1 + static_cast<int>(u(rng) * 3));
    const double target =
        type == tov::velt::kServiceBr ? 0.01 + 0.09 * u(rng) : 0.85 + 0.14 * u(rng);
    tree.Nodes.push_back({.Name = TreeNodeName(k),
                          .LeadTime = static_cast<int>(u(rng) * 5),
                          .ServiceLevel = target,
                          .Service = type,
                          .Pbr = 1 + static_cast<int>(u(rng) * 2),
                          .HoldingCost = (0.5 + 4.5 * u(rng)) / (leaf ? 1.0 : 2.0)});
    if (leaf) {
      const double mean = 5 + 45 * u(rng), cv = 0.1 + 0.3 * u(rng);
      tree.Demand.push_back({TreeNodeName(k), 1, mean, cv * cv * mean * mean});
      continue;
    }
    ++tree.Upstream;
    for (long c = k * fanout + 1; c <= k * fanout + fanout && c < size; ++c) {
      level[static_cast<std::size_t>(c)] = level[static_cast<std::size_t>(k)] + 1;
      tree.Arcs.push_back({TreeNodeName(k), TreeNodeName(c)});
    }
  }
  return tree;
}

}  // namespace tov::bench

#endif
