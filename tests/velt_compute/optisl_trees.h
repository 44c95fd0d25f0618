// Small networks for the service-level search and a brute-force grid of
// their upstream targets: the test suite compares the search with the grid
// on them, and velt_optisl_trees_bench does the same over many more.
#ifndef TOV_TESTS_VELT_COMPUTE_OPTISL_TREES_H
#define TOV_TESTS_VELT_COMPUTE_OPTISL_TREES_H

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "tests/velt_compute/test_network.h"
#include "velt/compute/compute.h"

namespace tov::test {

inline NodeSpec Leaf(const char* name, int lead, int16_t type, double target, double h) {
  return {
      .Name = name, .LeadTime = lead, .ServiceLevel = target, .Service = type, .HoldingCost = h};
}
inline NodeSpec Inner(const char* name, int lead, int16_t type, double h, int pbr = 1) {
  return {.Name = name,
          .LeadTime = lead,
          .ServiceLevel = 0.5,
          .Service = type,
          .Pbr = pbr,
          .HoldingCost = h};
}

// Targets a grid tries for a node of the given service type: ready and fill
// rates Phi(z) for z evenly spaced over [-4.265, 4.265] (1e-5 to 0.99999,
// dense where the levels move fast), backorder ratios spaced evenly in
// logarithm from 1e-4 to 8 (at 8 any stocking point of these networks holds
// nothing).
inline std::vector<double> GridOf(int16_t type, int points) {
  std::vector<double> xs;
  for (int i = 0; i < points; ++i) {
    const double f = static_cast<double>(i) / (points - 1);
    if (type == velt::kServiceBr) {
      xs.push_back(1e-4 * std::pow(8e4, f));
    } else {
      const double x = 0.5 * std::erfc(-(-4.265 + 8.53 * f) / std::sqrt(2.0));
      xs.push_back(std::min(std::max(x, 1e-5), 0.99999));
    }
  }
  return xs;
}

// Random small trees: a supplier with one to three retailers, a plant with
// one or two warehouses of one to three retailers each, or a plant, a
// regional warehouse and one or two warehouses of one or two retailers;
// service types, lead times, review periods, arc quantities and holding
// costs at random, both demand models, whole and real levels.
struct RandomTree {
  std::vector<NodeSpec> Nodes;
  std::vector<ArcSpec> Arcs;
  std::vector<DemandSpec> Demand;
  std::vector<std::string> Upstream;
};

inline RandomTree MakeRandomTree(std::mt19937_64& rng, int depth) {
  std::uniform_real_distribution<double> u(0, 1);
  RandomTree t;
  const double quantities[] = {1, 1, 2, 0.5};
  auto type = [&] { return static_cast<int16_t>(1 + static_cast<int>(u(rng) * 3)); };
  // The draws one at a time, in a fixed order (the order in which a
  // compiler evaluates the arguments of a call is its own).
  auto inner = [&](const std::string& name, const std::string& supplier, double h) {
    const int pbr = 1 + static_cast<int>(u(rng) * 2);
    const int16_t ty = type();
    const int lead = static_cast<int>(u(rng) * 4);
    t.Nodes.push_back(Inner(name.c_str(), lead, ty, h, pbr));
    t.Arcs.push_back({supplier, name, supplier == "EXTERNAL" ? 1 : quantities[int(u(rng) * 4)]});
    t.Upstream.push_back(name);
  };
  auto leaves = [&](const std::string& supplier, int most) {
    for (int c = 1 + static_cast<int>(u(rng) * most); c > 0; --c) {
      const std::string name = "R" + std::to_string(t.Demand.size() + 1);
      const int16_t ty = type();
      const double target = ty == velt::kServiceBr ? 0.005 + 0.1 * u(rng) : 0.85 + 0.14 * u(rng);
      const double h = 2 + 2 * u(rng);
      const int lead = static_cast<int>(u(rng) * 3);
      t.Nodes.push_back(Leaf(name.c_str(), lead, ty, target, h));
      t.Arcs.push_back({supplier, name, quantities[int(u(rng) * 4)]});
      const double mean = 5 + 45 * u(rng), cv = 0.2 + 0.6 * u(rng);
      t.Demand.push_back({name, 1, mean, cv * cv * mean * mean});
    }
  };
  if (depth == 2) {
    inner("W", "EXTERNAL", 0.5 + u(rng));
    leaves("W", 3);
  } else if (depth == 3) {
    inner("P", "EXTERNAL", 0.3 + 0.5 * u(rng));
    for (int d = 1 + static_cast<int>(u(rng) * 2); d > 0; --d) {
      const std::string name = "D" + std::to_string(d);
      inner(name, "P", 0.6 + u(rng));
      leaves(name, 3);
    }
  } else {
    inner("P", "EXTERNAL", 0.2 + 0.4 * u(rng));
    inner("G", "P", 0.4 + 0.5 * u(rng));
    for (int d = 1 + static_cast<int>(u(rng) * 2); d > 0; --d) {
      const std::string name = "D" + std::to_string(d);
      inner(name, "G", 0.7 + u(rng));
      leaves(name, 2);
    }
  }
  return t;
}

// The configuration of random tree `k` (MakeRandomTree): depth 2, 3 and 4
// in turn, the continuous and the discrete model in turn, whole levels for
// two trees in four.
struct TreeRun {
  int Depth;
  int16_t Model, RealLevels;
};
inline TreeRun TreeRunOf(int k) {
  return {2 + k % 3, static_cast<int16_t>(k % 2 == 0 ? 8 : 9),
          static_cast<int16_t>(k % 4 < 2 ? 1 : 0)};
}

// Grid points per upstream node of a random tree: about 3,000 points in all
// before the sweeps.
inline int TreeGridPoints(int depth, std::size_t upstream) {
  return depth == 2 ? 200 : upstream <= 2 ? 40 : upstream == 3 ? 14 : 8;
}

// The cheapest holding cost over a grid of the upstream targets: `points`
// per node in every combination, then three sweeps over a grid `finer`
// times as fine, one node at a time from the cheapest point, which the
// coarse grid alone would miss between its points (no sweeps for `finer`
// 0). Evaluated is false where an evaluation failed.
struct GridResult {
  double Cost = 1e300;
  std::vector<double> At;
  bool Evaluated = true;
};

inline GridResult GridMinimum(velt::StepContext* ctx, TestNetwork& net,
                              const std::vector<std::string>& upstream, int points, int finer = 8) {
  std::vector<std::vector<double>> coarse, fine;
  for (const std::string& name : upstream) {
    coarse.push_back(GridOf(net.Node(name).In.ServiceCode, points));
    fine.push_back(GridOf(net.Node(name).In.ServiceCode, finer * points));
  }
  GridResult r;
  auto cost = [&](const std::vector<double>& x) {
    for (std::size_t k = 0; k < x.size(); ++k) net.Node(upstream[k]).In.ServiceLevel = x[k];
    if (velt::EvaluateStationaryNetwork(ctx) != 0) r.Evaluated = false;
    const double c = net.Net->HoldingCostTotal;
    if (c < r.Cost) r.Cost = c, r.At = x;
  };
  std::vector<std::size_t> at(upstream.size(), 0);
  std::vector<double> x(upstream.size());
  for (;;) {
    for (std::size_t k = 0; k < at.size(); ++k) x[k] = coarse[k][at[k]];
    cost(x);
    std::size_t k = 0;
    while (k < at.size() && ++at[k] == coarse[k].size()) at[k++] = 0;
    if (k == at.size()) break;
  }
  for (int sweep = 0; sweep < (finer > 0 ? 3 : 0); ++sweep)
    for (std::size_t k = 0; k < upstream.size(); ++k)
      for (const double v : fine[k]) {
        x = r.At;
        x[k] = v;
        cost(x);
      }
  return r;
}

}  // namespace tov::test

#endif  // TOV_TESTS_VELT_COMPUTE_OPTISL_TREES_H
