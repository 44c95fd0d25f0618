// The service-level optimisation of the upstream SKU-locations: serial paths
// by hand, penalty costs and path targets against the library operations
// they stand on, the search on cost functions of known minimum, a partial
// evaluation against a full one, bit for bit, on random networks, the
// result against a brute-force grid of upstream targets, and bad data.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "tests/support/fake_host.h"
#include "tests/velt_compute/optisl_trees.h"
#include "tests/velt_compute/test_network.h"
#include "velt/compute/compute.h"
#include "velt/input/messages.h"

namespace tov::test {
namespace {

using velt::kServiceBr;
using velt::kServiceFr;
using velt::kServiceRr;

// A step of run mode OPTISL whose NODEDATA has the service type variable.
struct OptIslStep : TestStep {
  explicit OptIslStep(int16_t mode = velt::kOptIsl) : TestStep(mode) {
    Ctx->NodeMap->ServiceType = 1;
  }
};

std::vector<int32_t> Row(const velt::Network* net, int32_t row) {
  const int32_t width = net->MaxEchelon + 1;
  return std::vector<int32_t>(net->SerialPaths + row * width, net->SerialPaths + (row + 1) * width);
}

// ---------------------------------------------------------------------------
// Serial paths
// ---------------------------------------------------------------------------

TEST(SerialPaths, EveryPathFromASourceToALeafOnce) {
  // P (EXTERNAL) supplies D1 and D2; Q (EXTERNAL) also supplies D2; D1
  // supplies R1, R2 and Z (no demand); D2 supplies R3 and, directly, P
  // supplies the leaf R4. Paths: P-D1-R1, P-D1-R2, P-D2-R3, P-R4, Q-D2-R3.
  FakeHost host;
  OptIslStep step;
  TestNetwork net(
      step.Ctx,
      {{.Name = "D1"},
       {.Name = "D2"},
       {.Name = "P"},
       {.Name = "Q"},
       {.Name = "R1"},
       {.Name = "R2"},
       {.Name = "R3"},
       {.Name = "R4"},
       {.Name = "Z"}},
      {{"EXTERNAL", "P"},
       {"EXTERNAL", "Q"},
       {"P", "D1"},
       {"P", "D2"},
       {"P", "R4"},
       {"Q", "D2"},
       {"D1", "R1"},
       {"D1", "R2"},
       {"D1", "Z"},
       {"D2", "R3"}},
      {{"R1", 1, 5, 4}, {"R2", 1, 5, 4}, {"R3", 1, 5, 4}, {"R4", 1, 5, 4}, {"Z", 1, 0, 0}}, {},
      false);
  ASSERT_EQ(velt::RunPipeline(step.Ctx), 0);
  const velt::Network* n = net.Net;
  ASSERT_EQ(n->MaxEchelon, 3);
  ASSERT_EQ(n->PathTotal, 5);
  auto id = [&](const char* name) { return net.Index(name); };
  const std::vector<std::vector<int32_t>> expected = {{id("P"), id("D1"), id("R1"), -1},
                                                      {id("P"), id("D1"), id("R2"), -1},
                                                      {id("P"), id("D2"), id("R3"), -1},
                                                      {id("P"), id("R4"), -1, -1},
                                                      {id("Q"), id("D2"), id("R3"), -1}};
  for (int32_t r = 0; r < 5; ++r) EXPECT_EQ(Row(n, r), expected[static_cast<std::size_t>(r)]) << r;
  struct Count {
    const char* Name;
    int32_t Paths, Uses;
  };
  for (const Count& c : {Count{"P", 4, 4}, Count{"Q", 1, 1}, Count{"D1", 2, 2}, Count{"D2", 1, 2},
                         Count{"R3", 1, 2}, Count{"R4", 1, 1}, Count{"Z", 0, 0}}) {
    EXPECT_EQ(net.Node(c.Name).Opt.PathCount, c.Paths) << c.Name;
    EXPECT_EQ(net.Node(c.Name).Opt.PathUses, c.Uses) << c.Name;
  }
}

TEST(SerialPaths, PenaltyCostsAndPathTargets) {
  // W (h 1) ships 2 units per unit of R (h 3, ready rate 0.9) and 1 per unit
  // of F (h 2, fill rate 0.95).
  FakeHost host;
  OptIslStep step;
  TestNetwork net(
      step.Ctx,
      {{.Name = "F", .LeadTime = 1, .ServiceLevel = 0.95, .Service = kServiceFr, .HoldingCost = 2},
       {.Name = "R", .LeadTime = 2, .ServiceLevel = 0.9, .HoldingCost = 3},
       {.Name = "W",
        .LeadTime = 3,
        .ServiceLevel = 0.5,
        .Service = kServiceFr,
        .Pbr = 2,
        .HoldingCost = 1}},
      {{"EXTERNAL", "W"}, {"W", "F", 1}, {"W", "R", 2}}, {{"F", 1, 8, 9}, {"R", 1, 10, 16}}, {},
      false);
  ASSERT_EQ(velt::RunPipeline(step.Ctx), 0);
  // A ready-rate target r is the fractile p/(h + p): p = 3 * 0.9/0.1 = 27.
  EXPECT_NEAR(net.Node("R").Opt.LeafPenaltyCost, 27, 1e-9);
  // A fill-rate target: the fractile is the ready rate at the level meeting
  // it (N(16, 18) over two periods, one of lead time).
  dist::DistRecord f{};
  f.ServiceType = dist::ServiceKind::FillRate;
  f.FillRate = 0.95;
  f.LeadTimePeriods = 1;
  f.ReviewPeriods = 1;
  f.ProtectionMean = 16;
  f.ProtectionVar = 18;
  f.DistType = dist::DistKind::ContinuousModel;
  dist::SolveLevelForFillRate(f);
  dist::EvalReadyRate(f);
  EXPECT_NEAR(net.Node("F").Opt.LeafPenaltyCost, 2 * f.ReadyRate / (1 - f.ReadyRate), 1e-9);

  // W's starting target: the fill rate of its stage averaged over its two
  // paths; on the path to R its holding cost counts twice (2 units per unit
  // of R). Its demand is 8 + 2 * 10 with variance 9 + 4 * 16.
  double sum = 0;
  for (const char* leaf : {"F", "R"}) {
    const velt::NodeRecord& l = net.Node(leaf);
    const double q = std::string(leaf) == "R" ? 2 : 1;
    dist::DistRecord chain[2]{};
    for (dist::DistRecord& r : chain) r.DistType = dist::DistKind::ContinuousModel;
    chain[0].HoldingCost = l.In.HoldingCost;
    chain[0].PenaltyCost = l.Opt.LeafPenaltyCost;
    chain[0].LeadTimePeriods = l.In.LeadTime;
    chain[0].ReviewPeriods = 1;
    chain[0].ProtectionMean = l.Ser.ExternalDemandMean * (l.In.LeadTime + 1);
    chain[0].ProtectionVar = l.Ser.ExternalDemandVar * (l.In.LeadTime + 1);
    chain[1].HoldingCost = 1 * q;
    chain[1].LeadTimePeriods = 3;
    chain[1].ReviewPeriods = 2;
    chain[1].ProtectionMean = 28 * 5;
    chain[1].ProtectionVar = 73 * 5;
    dist::SolveSerialChain(2, chain);
    sum += chain[1].FillRate;
  }
  // The search then moves W's target; its first start point is this one.
  velt::NodeRecord& w = net.Node("W");
  EXPECT_EQ(w.Opt.PathUses, 2);
  // Run the path steps again to read the targets before the search.
  ASSERT_EQ(velt::SolveSerialPaths(step.Ctx), 0);
  EXPECT_NEAR(w.In.ServiceLevel, sum / 2, 1e-12);
  EXPECT_EQ(net.Node("R").In.ServiceLevel, 0.9);  // leaves keep their targets
}

// Two warehouses of three retailers each under a plant, every arc with a
// quantity of its own: on every path each stage's holding cost counts the
// quantity of the arc to the next stage down, found in lists walked in turn
// by the rows of one warehouse and then of the next.
TEST(SerialPaths, EveryStageCountsTheQuantityOfItsOwnArc) {
  FakeHost host;
  OptIslStep step;
  struct Leaf {
    const char* Name;
    const char* Warehouse;
    double Qty, Mean, Var;
  };
  const Leaf leaves[] = {{"A", "W1", 1, 8, 9},   {"B", "W1", 2, 5, 7}, {"C", "W1", 3, 12, 20},
                         {"D", "W2", 0.5, 9, 4}, {"E", "W2", 4, 3, 3}, {"F", "W2", 1.5, 6, 10}};
  const double to_w1 = 2, to_w2 = 1;
  std::vector<NodeSpec> nodes = {{.Name = "P", .LeadTime = 2, .HoldingCost = 0.5},
                                 {.Name = "W1", .LeadTime = 1, .HoldingCost = 1},
                                 {.Name = "W2", .LeadTime = 3, .HoldingCost = 1.5}};
  std::vector<ArcSpec> arcs = {{"EXTERNAL", "P"}, {"P", "W1", to_w1}, {"P", "W2", to_w2}};
  std::vector<DemandSpec> demand;
  for (const Leaf& l : leaves) {
    nodes.push_back({.Name = l.Name, .LeadTime = 1, .ServiceLevel = 0.9, .HoldingCost = 3});
    arcs.push_back({l.Warehouse, l.Name, l.Qty});
    demand.push_back({l.Name, 1, l.Mean, l.Var});
  }
  TestNetwork net(step.Ctx, nodes, arcs, demand, {}, false);
  ASSERT_EQ(velt::RunPipeline(step.Ctx), 0);
  ASSERT_EQ(velt::SolveSerialPaths(step.Ctx), 0);

  // Each path P - W - leaf as a serial chain built by hand.
  auto stage = [](const velt::NodeRecord& n, double mean, double var, double holding) {
    dist::DistRecord r{};
    r.DistType = dist::DistKind::ContinuousModel;
    r.HoldingCost = holding;
    r.LeadTimePeriods = n.In.LeadTime;
    r.ReviewPeriods = n.In.Pbr;
    r.PeriodMean = mean;
    r.PeriodVar = var;
    r.ProtectionMean = mean * (n.In.LeadTime + n.In.Pbr);
    r.ProtectionVar = var * (n.In.LeadTime + n.In.Pbr);
    return r;
  };
  const velt::NodeRecord& p = net.Node("P");
  double plant = 0, w1 = 0, w2 = 0;
  for (const Leaf& l : leaves) {
    const velt::NodeRecord& leaf = net.Node(l.Name);
    const velt::NodeRecord& w = net.Node(l.Warehouse);
    const double q = std::string(l.Warehouse) == "W1" ? to_w1 : to_w2;
    dist::DistRecord chain[3] = {
        stage(leaf, l.Mean, l.Var, 3),
        stage(w, w.Ser.InternalDemandMean, w.Ser.InternalDemandVar, w.In.HoldingCost * l.Qty),
        stage(p, p.Ser.InternalDemandMean, p.Ser.InternalDemandVar, 0.5 * q)};
    chain[0].PenaltyCost = leaf.Opt.LeafPenaltyCost;
    dist::SolveSerialChain(3, chain);
    plant += chain[2].ReadyRate;
    (std::string(l.Warehouse) == "W1" ? w1 : w2) += chain[1].ReadyRate;
  }
  EXPECT_NEAR(net.Node("W1").In.ServiceLevel, w1 / 3, 1e-12);
  EXPECT_NEAR(net.Node("W2").In.ServiceLevel, w2 / 3, 1e-12);
  EXPECT_NEAR(p.In.ServiceLevel, plant / 6, 1e-12);
}

TEST(SerialPaths, TooManyPathsCountAsExhaustedMemory) {
  // A path table beyond 2^31 - 1 cells: 1,500 sources feed a hub, a chain of
  // 998 nodes below it ends in 1,500 leaves: 2,250,000 paths in rows of
  // 1,002 cells (echelons 1 to 1,001, then -1).
  FakeHost host;
  OptIslStep step;
  const int k = 1500, chain = 998;
  std::vector<NodeSpec> nodes = {{.Name = "HUB"}};
  std::vector<ArcSpec> arcs = {{"HUB", "C1"}};
  for (int i = 0; i < k; ++i) {
    nodes.push_back({.Name = "L" + std::to_string(i)});
    nodes.push_back({.Name = "S" + std::to_string(i)});
    arcs.push_back({"C" + std::to_string(chain), "L" + std::to_string(i)});
    arcs.push_back({"S" + std::to_string(i), "HUB"});
    arcs.push_back({"EXTERNAL", "S" + std::to_string(i)});
  }
  for (int c = 1; c <= chain; ++c) {
    nodes.push_back({.Name = "C" + std::to_string(c)});
    if (c > 1) arcs.push_back({"C" + std::to_string(c - 1), "C" + std::to_string(c)});
  }
  TestNetwork net(step.Ctx, nodes, arcs);
  ASSERT_EQ(net.Link(), 0);
  ASSERT_EQ(net.Net->MaxEchelon, chain + 3);
  EXPECT_EQ(velt::BuildSerialPaths(step.Ctx), frame::kOutOfMemory);
  EXPECT_EQ(host.Count(1012), 1);
  EXPECT_EQ(net.Net->SerialPaths, nullptr);
}

// ---------------------------------------------------------------------------
// The search over one target
// ---------------------------------------------------------------------------

struct Quadratic {
  double Minimum, Curvature, Floor;
  std::vector<double> Tried = {};
  static double Eval(void* self, double x) {
    auto* q = static_cast<Quadratic*>(self);
    q->Tried.push_back(x);
    const double d = x - q->Minimum;
    return q->Floor + q->Curvature * d * d;
  }
};

TEST(SearchTarget, FindsTheMinimumOfASmoothCost) {
  struct Case {
    double Start, Minimum;
    bool Br;
  };
  // Minimum left of, right of and near the start; a backorder ratio whose
  // minimum lies beyond 1.
  for (const Case& c : {Case{0.5, 0.83, false}, Case{0.9, 0.2, false}, Case{0.3, 0.31, false},
                        Case{0.1, 2.5, true}}) {
    FakeHost host;
    Quadratic q{c.Minimum, 1000, 50};
    double best = 1e154;
    const velt::TargetPoint p = velt::SearchTarget({&Quadratic::Eval, &q}, c.Start, c.Br, 0, best);
    // The cost is within 1e-5 of the floor: |x - minimum| < sqrt(50e-5/1000).
    EXPECT_NEAR(p.Target, c.Minimum, 1e-3) << c.Minimum;
    EXPECT_EQ(p.Cost, Quadratic::Eval(&q, p.Target)) << c.Minimum;
    EXPECT_EQ(best, Quadratic::Eval(&q, c.Start));  // the start was evaluated
    EXPECT_EQ(host.Count(313), 0);
  }
}

TEST(SearchTarget, StartCostIsTheBestCostOnceBelowTheBound) {
  // Below 709.78 the start point's cost is taken to be `best`, not
  // evaluated: a start cost below every other makes the start the result.
  FakeHost host;
  Quadratic q{0.5, 1000, 100};
  double best = 1;
  const velt::TargetPoint p = velt::SearchTarget({&Quadratic::Eval, &q}, 0.4, false, 0, best);
  EXPECT_EQ(p.Target, 0.4);
  EXPECT_EQ(p.Cost, 1);
  EXPECT_EQ(best, 1);
  EXPECT_EQ(std::count(q.Tried.begin(), q.Tried.end(), 0.4), 0);
  EXPECT_EQ(q.Tried[0], 0.2);  // x0/2, then (x0 + 1)/2
  EXPECT_EQ(q.Tried[1], 0.7);
}

TEST(SearchTarget, BufferAcceptsAnEarlierBracket) {
  // Minimum at 0.95 from 0.3: without a buffer the triple (0.15, 0.3, 0.65)
  // moves up before the parabolic steps; with a buffer of 0.5 it is taken
  // at once (cost(0.3) / 2 = 361 is below 390 and 940), which the exact
  // parabola of a quadratic turns into the minimum in fewer evaluations.
  FakeHost host;
  Quadratic plain{0.95, 1000, 300}, buffered{0.95, 1000, 300};
  double best = 1e154, best2 = 1e154;
  const velt::TargetPoint a = velt::SearchTarget({&Quadratic::Eval, &plain}, 0.3, false, 0, best);
  const velt::TargetPoint b =
      velt::SearchTarget({&Quadratic::Eval, &buffered}, 0.3, false, 0.5, best2);
  EXPECT_NEAR(a.Target, 0.95, 1e-3);
  EXPECT_NEAR(b.Target, 0.95, 1e-3);
  EXPECT_LT(buffered.Tried.size(), plain.Tried.size());
  EXPECT_NEAR(buffered.Tried[3], 0.95, 1e-12);  // the first parabolic step
}

struct Decreasing {
  static double Eval(void*, double x) { return 1 / x; }
};

TEST(SearchTarget, IterationLimitsLogMessage313AndTheSearchEnds) {
  // A backorder ratio whose cost falls for ever: the upper point doubles
  // 100 times, the bracketing stops with message 313, and the search ends
  // with a finite point far up.
  FakeHost host;
  double best = 1e154;
  const velt::TargetPoint p = velt::SearchTarget({&Decreasing::Eval, nullptr}, 0.5, true, 0, best);
  EXPECT_GE(host.Count(313), 1);
  EXPECT_GE(p.Target, std::pow(2.0, 95));
  EXPECT_TRUE(std::isfinite(p.Target));
}

// ---------------------------------------------------------------------------
// Partial evaluation against a full one
// ---------------------------------------------------------------------------

std::string Name(int k) {
  char b[16];
  std::snprintf(b, sizeof b, "N%03d", k);
  return b;
}

// A random tree from one source (plus, sometimes, a second source feeding an
// inner node), random lead times, reviews, costs, arc quantities, service
// types and targets; some leaves without demand.
struct RandomNetwork {
  std::vector<NodeSpec> Nodes;
  std::vector<ArcSpec> Arcs;
  std::vector<DemandSpec> Demand;
};

RandomNetwork MakeRandomNetwork(std::mt19937_64& rng, int depth, int fanout) {
  std::uniform_real_distribution<double> u(0, 1);
  RandomNetwork r;
  std::vector<int> level = {0}, parent = {-1};
  for (std::size_t k = 0; k < level.size(); ++k)
    if (level[k] < depth - 1 && (k == 0 || u(rng) < 0.8))
      for (int c = 1 + static_cast<int>(u(rng) * fanout); c > 0; --c) {
        level.push_back(level[k] + 1);
        parent.push_back(static_cast<int>(k));
      }
  const int n = static_cast<int>(level.size());
  std::vector<bool> inner(static_cast<std::size_t>(n), false);
  auto at = [](int k) { return static_cast<std::size_t>(k); };
  for (int k = 1; k < n; ++k) inner[at(parent[at(k)])] = true;
  const double quantities[] = {1, 2, 0.5, 3};
  for (int k = 0; k < n; ++k) {
    const auto type = static_cast<int16_t>(1 + static_cast<int>(u(rng) * 3));
    r.Nodes.push_back(
        {.Name = Name(k),
         .LeadTime = static_cast<int>(u(rng) * 4),
         .ServiceLevel = type == kServiceBr ? 0.01 + 0.3 * u(rng) : 0.5 + 0.49 * u(rng),
         .Service = type,
         .Pbr = 1 + static_cast<int>(u(rng) * 2),
         .HoldingCost = (inner[at(k)] ? 0.5 : 2) + u(rng)});
    if (k == 0)
      r.Arcs.push_back({"EXTERNAL", Name(0)});
    else
      r.Arcs.push_back({Name(parent[at(k)]), Name(k), quantities[static_cast<int>(u(rng) * 4)]});
    if (!inner[at(k)]) {
      const double mean = u(rng) < 0.1 ? 0 : 1 + 29 * u(rng), cv = 0.1 + 0.5 * u(rng);
      r.Demand.push_back({Name(k), 1, mean, cv * cv * mean * mean});
    }
  }
  // A second source for an inner node other than the first.
  for (int k = 1; k < n; ++k)
    if (inner[at(k)] && u(rng) < 0.5) {
      r.Nodes.push_back({.Name = Name(n), .LeadTime = 1, .ServiceLevel = 0.8, .HoldingCost = 0.5});
      r.Arcs.push_back({"EXTERNAL", Name(n)});
      r.Arcs.push_back({Name(n), Name(k)});
      break;
    }
  return r;
}

// Every evaluation result of every node, as bytes.
std::vector<unsigned char> Results(const velt::Network* net) {
  std::vector<unsigned char> bytes;
  for (int32_t i = 0; i < net->NodeCount; ++i) {
    const auto* p = reinterpret_cast<const unsigned char*>(&net->Nodes[i].St);
    bytes.insert(bytes.end(), p, p + sizeof(velt::NodeStationary));
  }
  return bytes;
}

TEST(PartialEvaluation, MatchesAFullEvaluationBitForBit) {
  std::mt19937_64 rng(20240611);
  std::uniform_real_distribution<double> u(0, 1);
  int networks = 0, trials = 0;
  for (int seed = 0; seed < 24; ++seed) {
    FakeHost host;
    OptIslStep step;
    step.Ctx->DemandModel = seed % 2 == 0 ? 8 : 9;
    step.Ctx->PolicyParmKind = seed % 3 == 0 ? 1 : 0;
    const RandomNetwork spec = MakeRandomNetwork(rng, 2 + seed % 4, 2 + seed % 5);
    TestNetwork net(step.Ctx, spec.Nodes, spec.Arcs, spec.Demand, {}, false);
    // Preparation and starting targets as OPTISL makes them; then a full
    // evaluation gives every node the results of its target.
    velt::Status s = velt::RunPipeline(step.Ctx);
    if (s == frame::kDataError) continue;  // no demand at all
    ASSERT_EQ(s, 0) << seed;
    ++networks;
    velt::Network* n = net.Net;
    std::vector<int32_t> active;
    for (int32_t i = 0; i < n->NodeCount; ++i)
      if (n->Nodes[i].In.Echelon != 0) active.push_back(i);
    for (int t = 0; t < 20; ++t) {
      const int32_t node = active[static_cast<std::size_t>(u(rng) * active.size())];
      velt::NodeInput& in = n->Nodes[node].In;
      in.ServiceLevel = in.ServiceCode == kServiceBr ? 2 * u(rng) : u(rng);
      // The node and every node below it, suppliers before customers.
      std::vector<int32_t> list = {node};
      for (std::size_t k = 0; k < list.size(); ++k) {
        const velt::NodeInput& v = n->Nodes[list[k]].In;
        for (int32_t j = 0; j < v.SuccessorCount; ++j) {
          const int32_t w = v.Successors[j];
          if (n->Nodes[w].In.Echelon != 0 && std::find(list.begin(), list.end(), w) == list.end())
            list.push_back(w);
        }
      }
      std::stable_sort(list.begin(), list.end(), [&](int32_t a, int32_t b) {
        return n->Nodes[a].In.Echelon > n->Nodes[b].In.Echelon;
      });
      const auto count = static_cast<int32_t>(list.size());
      ASSERT_EQ(velt::EvaluateStationaryNodes(step.Ctx, list.data(), count), 0);
      const double partial = n->HoldingCostTotal;
      const std::vector<unsigned char> results = Results(n);
      ASSERT_EQ(velt::EvaluateStationaryNetwork(step.Ctx), 0);
      EXPECT_EQ(std::memcmp(&partial, &n->HoldingCostTotal, sizeof partial), 0)
          << "seed " << seed << " trial " << t << ": " << partial << " vs " << n->HoldingCostTotal;
      EXPECT_TRUE(results == Results(n)) << "seed " << seed << " trial " << t;
      ++trials;
    }
  }
  EXPECT_GE(networks, 20);
  EXPECT_GE(trials, 400);
}

// The node and every active node below it, suppliers before customers.
std::vector<int32_t> NodesBelow(const velt::Network* n, int32_t node) {
  std::vector<int32_t> list = {node};
  for (std::size_t k = 0; k < list.size(); ++k) {
    const velt::NodeInput& v = n->Nodes[list[k]].In;
    for (int32_t j = 0; j < v.SuccessorCount; ++j) {
      const int32_t w = v.Successors[j];
      if (n->Nodes[w].In.Echelon != 0 && std::find(list.begin(), list.end(), w) == list.end())
        list.push_back(w);
    }
  }
  std::stable_sort(list.begin(), list.end(), [&](int32_t a, int32_t b) {
    return n->Nodes[a].In.Echelon > n->Nodes[b].In.Echelon;
  });
  return list;
}

// The evaluation that follows a change only as far as it moves the inputs
// of the nodes below, run several times in a row as the search runs it (each
// call starting from what the last one left), against a full evaluation.
TEST(PartialEvaluation, FollowingTheChangeMatchesAFullEvaluationBitForBit) {
  std::mt19937_64 rng(77120);
  std::uniform_real_distribution<double> u(0, 1);
  int networks = 0, compared = 0;
  long listed = 0, evaluated = 0;
  for (int seed = 0; seed < 24; ++seed) {
    FakeHost host;
    OptIslStep step;
    step.Ctx->DemandModel = seed % 2 == 0 ? 8 : 9;
    step.Ctx->PolicyParmKind = seed % 3 == 0 ? 1 : 0;
    // Deep narrow trees as well as wide ones.
    const RandomNetwork spec = seed % 4 == 3 ? MakeRandomNetwork(rng, 12, 1)
                                             : MakeRandomNetwork(rng, 2 + seed % 4, 2 + seed % 7);
    TestNetwork net(step.Ctx, spec.Nodes, spec.Arcs, spec.Demand, {}, false);
    velt::Status s = velt::RunPipeline(step.Ctx);
    if (s == frame::kDataError) continue;  // no demand at all
    ASSERT_EQ(s, 0) << seed;
    ++networks;
    velt::Network* n = net.Net;
    std::vector<int32_t> active;
    for (int32_t i = 0; i < n->NodeCount; ++i)
      if (n->Nodes[i].In.Echelon != 0) active.push_back(i);
    std::vector<int32_t> changed(static_cast<std::size_t>(n->NodeCount), 0), done(active.size());
    for (int t = 0; t < 30; ++t) {
      const int32_t node = active[static_cast<std::size_t>(u(rng) * active.size())];
      velt::NodeInput& in = n->Nodes[node].In;
      // Now and then a target so close to the last one that the level and
      // everything the customers read may stay as they were.
      const double x = in.ServiceCode == kServiceBr ? 2 * u(rng) : u(rng);
      in.ServiceLevel = u(rng) < 0.2 ? in.ServiceLevel * (1 + 1e-9) : x;
      const std::vector<int32_t> list = NodesBelow(n, node);
      const auto count = static_cast<int32_t>(list.size());
      std::fill(done.begin(), done.end(), -1);
      ASSERT_EQ(
          velt::EvaluateStationaryBelow(step.Ctx, list.data(), count, changed.data(), done.data()),
          0);
      // The scratch comes back cleared; the node itself is always evaluated.
      EXPECT_TRUE(std::all_of(changed.begin(), changed.end(), [](int32_t c) { return c == 0; }));
      EXPECT_EQ(done[0], node);
      listed += count;
      for (int32_t d : done) evaluated += d >= 0 ? 1 : 0;
      if (t % 3 != 2) continue;  // let several partial evaluations pile up
      const double partial = n->HoldingCostTotal;
      const std::vector<unsigned char> results = Results(n);
      ASSERT_EQ(velt::EvaluateStationaryNetwork(step.Ctx), 0);
      EXPECT_EQ(std::memcmp(&partial, &n->HoldingCostTotal, sizeof partial), 0)
          << "seed " << seed << " trial " << t << ": " << partial << " vs " << n->HoldingCostTotal;
      EXPECT_TRUE(results == Results(n)) << "seed " << seed << " trial " << t;
      ++compared;
    }
  }
  EXPECT_GE(networks, 20);
  EXPECT_GE(compared, 180);
  // Some changes stopped before the bottom of their subtree.
  EXPECT_LT(evaluated, listed);
}

// A target that leaves the node's whole level and measures as they were
// changes nothing below it: only the node is evaluated.
TEST(PartialEvaluation, AChangeThatMovesNothingStopsAtTheNode) {
  FakeHost host;
  OptIslStep step;
  TestNetwork net(step.Ctx,
                  {{.Name = "A", .LeadTime = 1, .ServiceLevel = 0.95},
                   {.Name = "B", .LeadTime = 1, .ServiceLevel = 0.9},
                   {.Name = "W", .LeadTime = 2, .ServiceLevel = 0.8}},
                  {{"EXTERNAL", "W"}, {"W", "A"}, {"W", "B"}}, {{"A", 1, 10, 9}, {"B", 1, 20, 30}},
                  {}, false);
  ASSERT_EQ(velt::RunPipeline(step.Ctx), 0);
  velt::Network* n = net.Net;
  const int32_t w = net.Index("W");
  n->Nodes[w].In.ServiceLevel = 0.8;
  ASSERT_EQ(velt::EvaluateStationaryNetwork(step.Ctx), 0);
  const double level = n->Nodes[w].St.OrderUpToLevel;
  const double cost = n->HoldingCostTotal;
  const std::vector<int32_t> list = NodesBelow(n, w);
  ASSERT_EQ(list.size(), 3U);
  std::vector<int32_t> changed(static_cast<std::size_t>(n->NodeCount), 0), done(3, -1);
  // Whole levels: a target a hair above needs the same level.
  n->Nodes[w].In.ServiceLevel = 0.8 + 1e-9;
  ASSERT_EQ(velt::EvaluateStationaryBelow(step.Ctx, list.data(), 3, changed.data(), done.data()),
            0);
  ASSERT_EQ(n->Nodes[w].St.OrderUpToLevel, level);
  EXPECT_EQ(done[0], w);
  EXPECT_EQ(done[1], -1);
  EXPECT_EQ(std::memcmp(&cost, &n->HoldingCostTotal, sizeof cost), 0);
  // A target that moves the level reaches both customers.
  n->Nodes[w].In.ServiceLevel = 0.5;
  ASSERT_EQ(velt::EvaluateStationaryBelow(step.Ctx, list.data(), 3, changed.data(), done.data()),
            0);
  ASSERT_NE(n->Nodes[w].St.OrderUpToLevel, level);
  EXPECT_EQ(done[1], list[1]);
  EXPECT_EQ(done[2], list[2]);
}

// ---------------------------------------------------------------------------
// The result against a brute-force grid
// ---------------------------------------------------------------------------

struct GridCase {
  const char* Name;
  int16_t Model;       // 8 continuous, 9 discrete
  int16_t RealLevels;  // POLICYPARM=DOUBLE
  std::vector<NodeSpec> Nodes;
  std::vector<ArcSpec> Arcs;
  std::vector<DemandSpec> Demand;
  std::vector<std::string> Upstream;
  int Points;        // grid points per upstream node
  int16_t Wide = 0;  // OPTISLSEARCH=WIDE
  int Finer = 0;     // sweeps over a grid this many times finer from its cheapest point
};

void PrintTo(const GridCase& c, std::ostream* os) {
  *os << c.Name;
}

#ifdef TOV_SANITIZE_BUILD
constexpr int kGridScale = 2;  // coarser grids under the sanitizers
#else
constexpr int kGridScale = 1;
#endif

// Grid points per node under the sanitizers: fewer, but never below 8 (a
// grid of four points per node is too coarse to come near the search).
int ScaledPoints(int points) {
  return std::max(points / kGridScale, std::min(points, 8));
}

class BruteForce : public ::testing::TestWithParam<GridCase> {};

TEST_P(BruteForce, NoGridPointIsCheaperByMoreThanATenthOfAPercent) {
  const GridCase& c = GetParam();
  FakeHost host;
  OptIslStep step;
  step.Ctx->DemandModel = c.Model;
  step.Ctx->PolicyParmKind = c.RealLevels;
  step.Ctx->SlSearch = c.Wide;
  TestNetwork net(step.Ctx, c.Nodes, c.Arcs, c.Demand, {}, false);
  ASSERT_EQ(velt::RunPipeline(step.Ctx), 0);
  velt::Network* n = net.Net;
  const double optisl = n->HoldingCostTotal;
  ASSERT_GT(optisl, 0);
  std::vector<double> chosen;
  for (const std::string& name : c.Upstream) chosen.push_back(net.Node(name).In.ServiceLevel);
  // Leaves kept their targets.
  for (const NodeSpec& s : c.Nodes) {
    if (net.Node(s.Name).In.Echelon == 1) {
      EXPECT_EQ(net.Node(s.Name).In.ServiceLevel, s.ServiceLevel);
    }
  }

  const GridResult grid = GridMinimum(step.Ctx, net, c.Upstream, ScaledPoints(c.Points), c.Finer);
  ASSERT_TRUE(grid.Evaluated);
  const double cheapest = grid.Cost;
  const std::vector<double>& where = grid.At;
  EXPECT_GE(cheapest, optisl * (1 - 0.001))
      << c.Name << ": grid point " << ::testing::PrintToString(where) << " against "
      << ::testing::PrintToString(chosen);
  // The grid reaches the search's own cost or close to it: it is dense.
  EXPECT_LE(cheapest, optisl * 1.05) << c.Name;
}

INSTANTIATE_TEST_SUITE_P(
    Networks, BruteForce,
    ::testing::Values(
        // One supplier with three retailers of each service type.
        GridCase{"SupplierWithRetailers",
                 8,
                 0,
                 {Leaf("R1", 1, kServiceRr, 0.95, 2), Leaf("R2", 2, kServiceFr, 0.98, 2.5),
                  Leaf("R3", 1, kServiceBr, 0.02, 3), Inner("W", 3, kServiceRr, 1)},
                 {{"EXTERNAL", "W"}, {"W", "R1"}, {"W", "R2"}, {"W", "R3"}},
                 {{"R1", 1, 20, 36}, {"R2", 1, 12, 20}, {"R3", 1, 8, 10}},
                 {"W"},
                 2000},
        // A supplier with one successor that takes 2 units per unit, Poisson-like
        // demand of the discrete model.
        GridCase{"SingleSuccessorDiscrete",
                 9,
                 0,
                 {Leaf("R", 1, kServiceFr, 0.95, 4), Inner("W", 2, kServiceRr, 1, 2)},
                 {{"EXTERNAL", "W"}, {"W", "R", 2}},
                 {{"R", 1, 40, 60}},
                 {"W"},
                 2000}),
    [](const ::testing::TestParamInfo<GridCase>& info) { return std::string(info.param.Name); });

// A plant, two warehouses (one serving a single retailer, 2 units per unit)
// and three retailers, every service type.
std::vector<NodeSpec> ThreeEchelonNodes() {
  return {Leaf("R1", 0, kServiceFr, 0.955, 3.42), Leaf("R2", 1, kServiceBr, 0.03, 2.79),
          Leaf("R3", 0, kServiceBr, 0.017, 3.07), Inner("D1", 1, kServiceRr, 0.71, 2),
          Inner("D2", 2, kServiceRr, 0.98, 2),    Inner("P", 1, kServiceFr, 0.54)};
}
std::vector<ArcSpec> ThreeEchelonArcs() {
  return {{"EXTERNAL", "P"}, {"P", "D1"}, {"P", "D2", 2}, {"D1", "R1"}, {"D1", "R2"}, {"D2", "R3"}};
}
std::vector<DemandSpec> ThreeEchelonDemand() {
  return {{"R1", 1, 29, 134}, {"R2", 1, 47, 325}, {"R3", 1, 40, 474}};
}

// The search is local, one target at a time: where the cost has another,
// cheaper valley (here a warehouse holding next to nothing while the plant
// and the other warehouse hold more) it stays in the valley it started in.
// These networks show the gap (2.3 % with real levels and the continuous
// model, 0.9 % with the discrete one); they pass once the search looks
// beyond its valley.
INSTANTIATE_TEST_SUITE_P(BeyondTheStartingValley, BruteForce,
                         ::testing::Values(GridCase{"ThreeEchelons",
                                                    8,
                                                    1,
                                                    ThreeEchelonNodes(),
                                                    ThreeEchelonArcs(),
                                                    ThreeEchelonDemand(),
                                                    {"P", "D1", "D2"},
                                                    36,
                                                    1},
                                           GridCase{"ThreeEchelonsDiscrete",
                                                    9,
                                                    0,
                                                    ThreeEchelonNodes(),
                                                    ThreeEchelonArcs(),
                                                    ThreeEchelonDemand(),
                                                    {"P", "D1", "D2"},
                                                    26,
                                                    1}),
                         [](const ::testing::TestParamInfo<GridCase>& info) {
                           return std::string(info.param.Name);
                         });

// A plant supplying a regional warehouse alone (2 units per unit), which
// supplies two warehouses (1 and 0.5 units per unit), one of a ready-rate
// and a fill-rate retailer, the other of a backorder-ratio retailer taking
// 3 units per unit.
std::vector<NodeSpec> FourEchelonNodes() {
  return {Leaf("R1", 1, kServiceRr, 0.95, 3),   Leaf("R2", 0, kServiceFr, 0.97, 2.5),
          Leaf("R3", 2, kServiceBr, 0.04, 3.5), Inner("D1", 1, kServiceFr, 1.2),
          Inner("D2", 2, kServiceRr, 0.9, 2),   Inner("G", 1, kServiceBr, 0.6),
          Inner("P", 2, kServiceRr, 0.3)};
}
std::vector<ArcSpec> FourEchelonArcs() {
  return {{"EXTERNAL", "P"}, {"P", "G", 2}, {"G", "D1"},    {"G", "D2", 0.5},
          {"D1", "R1"},      {"D1", "R2"},  {"D2", "R3", 3}};
}
std::vector<DemandSpec> FourEchelonDemand() {
  return {{"R1", 1, 22, 90}, {"R2", 1, 9, 30}, {"R3", 1, 6, 20}};
}

// The wide search against grids: two echelons (a supplier with retailers of
// every service type; a supplier with a single successor taking 2 units per
// unit), and four echelons with both demand models and whole and real
// levels (every combination of 8 targets per node, then sweeps 8 times
// finer).
INSTANTIATE_TEST_SUITE_P(
    WideSearch, BruteForce,
    ::testing::Values(GridCase{"SupplierWithRetailers",
                               8,
                               1,
                               {Leaf("R1", 1, kServiceRr, 0.95, 2),
                                Leaf("R2", 2, kServiceFr, 0.98, 2.5),
                                Leaf("R3", 1, kServiceBr, 0.02, 3), Inner("W", 3, kServiceRr, 1)},
                               {{"EXTERNAL", "W"}, {"W", "R1"}, {"W", "R2"}, {"W", "R3"}},
                               {{"R1", 1, 20, 36}, {"R2", 1, 12, 20}, {"R3", 1, 8, 10}},
                               {"W"},
                               2000,
                               1},
                      GridCase{"SingleSuccessorDiscrete",
                               9,
                               0,
                               {Leaf("R", 1, kServiceFr, 0.95, 4), Inner("W", 2, kServiceRr, 1, 2)},
                               {{"EXTERNAL", "W"}, {"W", "R", 2}},
                               {{"R", 1, 40, 60}},
                               {"W"},
                               2000,
                               1},
                      GridCase{"FourEchelons",
                               8,
                               0,
                               FourEchelonNodes(),
                               FourEchelonArcs(),
                               FourEchelonDemand(),
                               {"P", "G", "D1", "D2"},
                               8,
                               1,
                               8},
                      GridCase{"FourEchelonsRealLevels",
                               8,
                               1,
                               FourEchelonNodes(),
                               FourEchelonArcs(),
                               FourEchelonDemand(),
                               {"P", "G", "D1", "D2"},
                               8,
                               1,
                               8},
                      GridCase{"FourEchelonsDiscrete",
                               9,
                               0,
                               FourEchelonNodes(),
                               FourEchelonArcs(),
                               FourEchelonDemand(),
                               {"P", "G", "D1", "D2"},
                               8,
                               1,
                               8}),
    [](const ::testing::TestParamInfo<GridCase>& info) { return std::string(info.param.Name); });

// Random small trees, each searched with LOCAL and with WIDE: no grid point
// (every combination, then sweeps eight times finer) is more than 0.1 %
// cheaper than WIDE's result, which is never dearer than LOCAL's, within
// WIDE's budget of trial points. The local
// search misses on several of these: whole levels and discrete demand make
// the cost jump from level to level, a warehouse's cheapest target can be a
// first bit of stock just past a pass-through, and two targets can have to
// move together.
TEST(OptimizeServiceLevels, WideSearchOnRandomTreesFindsNoCheaperGridPoint) {
  std::mt19937_64 rng(36036);
  int local_misses = 0;
  for (int k = 0; k < 12; ++k) {
    const TreeRun run = TreeRunOf(k);
    const RandomTree t = MakeRandomTree(rng, run.Depth);
    double cost[2] = {0, 0};
    int64_t trials[2] = {0, 0};
    GridResult grid;
    std::vector<double> chosen;
    for (int16_t wide : {0, 1}) {
      FakeHost host;
      OptIslStep step;
      step.Ctx->DemandModel = run.Model;
      step.Ctx->PolicyParmKind = run.RealLevels;
      step.Ctx->SlSearch = wide;
      TestNetwork net(step.Ctx, t.Nodes, t.Arcs, t.Demand, {}, false);
      ASSERT_EQ(velt::RunPipeline(step.Ctx), 0) << k;
      cost[wide] = net.Net->HoldingCostTotal;
      trials[wide] = net.Net->SearchEvaluations;
      if (wide == 0) continue;
      for (const std::string& name : t.Upstream) chosen.push_back(net.Node(name).In.ServiceLevel);
      grid = GridMinimum(step.Ctx, net, t.Upstream,
                         ScaledPoints(TreeGridPoints(run.Depth, t.Upstream.size())));
      ASSERT_TRUE(grid.Evaluated) << k;
    }
    EXPECT_GE(grid.Cost, cost[1] * (1 - 0.001))
        << "tree " << k << ": grid point " << ::testing::PrintToString(grid.At) << " against "
        << ::testing::PrintToString(chosen) << " (LOCAL " << cost[0] << ", " << trials[0] << " and "
        << trials[1] << " trial points)";
    EXPECT_LE(cost[1], cost[0]) << "tree " << k;
    // The budget: nine times LOCAL's trial points on top of them, or 150 per
    // upstream node where that is more.
    const auto upstream = static_cast<int64_t>(t.Upstream.size());
    EXPECT_LE(trials[1], trials[0] + std::max<int64_t>(9 * trials[0], 150 * upstream))
        << "tree " << k;
    // The grid reaches the search's own cost or close to it: it is dense.
    EXPECT_LE(grid.Cost, cost[1] * 1.05) << "tree " << k;
    if (grid.Cost < cost[0] * (1 - 0.001)) ++local_misses;
  }
  // The trees have valleys the local search misses: the check has teeth.
  EXPECT_GE(local_misses, 3);
}

// Trees of the same sequence where a line through a warehouse and its
// customer moves the customer's target while the warehouse's results stay
// as they were (its whole level unchanged): the customer must be evaluated
// all the same, or the search compares costs of results that belong to
// other targets and can end dearer than LOCAL.
TEST(OptimizeServiceLevels, WideSearchIsNeverDearerThanTheLocalSearch) {
  std::mt19937_64 rng(36036);
  const std::vector<int> picked = {71, 133, 299};
  for (int k = 0; k <= picked.back(); ++k) {
    const TreeRun run = TreeRunOf(k);
    const RandomTree t = MakeRandomTree(rng, run.Depth);
    if (std::find(picked.begin(), picked.end(), k) == picked.end()) continue;
    double cost[2] = {0, 0};
    for (int16_t wide : {0, 1}) {
      FakeHost host;
      OptIslStep step;
      step.Ctx->DemandModel = run.Model;
      step.Ctx->PolicyParmKind = run.RealLevels;
      step.Ctx->SlSearch = wide;
      TestNetwork net(step.Ctx, t.Nodes, t.Arcs, t.Demand, {}, false);
      ASSERT_EQ(velt::RunPipeline(step.Ctx), 0) << k;
      cost[wide] = net.Net->HoldingCostTotal;
    }
    EXPECT_LE(cost[1], cost[0]) << "tree " << k;
  }
}

// ---------------------------------------------------------------------------
// Passes and bad data
// ---------------------------------------------------------------------------

TEST(OptimizeServiceLevels, ASingleWarehouseMakesOnePass) {
  // W alone at echelon 2: one pass even when it lowered the cost. With two
  // warehouses under a plant an improving pass is followed by another.
  for (bool plant : {false, true}) {
    FakeHost host;
    OptIslStep step;
    std::vector<NodeSpec> nodes = {Leaf("A", 1, kServiceRr, 0.95, 2),
                                   Leaf("B", 1, kServiceRr, 0.9, 2),
                                   Inner("W", 3, kServiceRr, 0.5)};
    std::vector<ArcSpec> arcs = {{"EXTERNAL", "W"}, {"W", "A"}, {"W", "B"}};
    if (plant) {
      nodes.push_back(Inner("V", 3, kServiceRr, 0.5));
      nodes.push_back(Inner("P", 1, kServiceRr, 0.2));
      arcs = {{"EXTERNAL", "P"}, {"P", "W"}, {"P", "V"}, {"W", "A"}, {"V", "B"}};
    }
    TestNetwork net(step.Ctx, nodes, arcs, {{"A", 1, 20, 30}, {"B", 1, 10, 20}}, {}, false);
    ASSERT_EQ(velt::RunPipeline(step.Ctx), 0);
    const double best = net.Node("W").Opt.BestServiceLevel;
    const int32_t passes = net.Net->SearchPasses;
    // The first pass moved W away from its start on the serial paths.
    ASSERT_EQ(velt::SolveSerialPaths(step.Ctx), 0);
    EXPECT_NE(best, net.Node("W").In.ServiceLevel);
    if (plant) {
      EXPECT_GE(passes, 2);
    } else {
      EXPECT_EQ(passes, 1);
    }
  }
}

TEST(OptimizeServiceLevels, BadDataEndsCleanly) {
  struct Case {
    const char* Name;
    std::vector<NodeSpec> Nodes;
    std::vector<ArcSpec> Arcs;
    std::vector<DemandSpec> Demand;
  };
  const std::vector<ArcSpec> two_leaves = {{"EXTERNAL", "W"}, {"W", "A"}, {"W", "B"}};
  const std::vector<Case> cases = {
      {"TargetsAtTheEdges",
       {Leaf("A", 1, kServiceRr, 0.00001, 1), Leaf("B", 1, kServiceRr, 0.99999, 1),
        Leaf("C", 0, kServiceBr, 0.00001, 1), Leaf("D", 2, kServiceBr, 50, 1),
        Leaf("E", 1, kServiceFr, 0.99999, 1), Inner("W", 2, kServiceRr, 0.5)},
       {{"EXTERNAL", "W"}, {"W", "A"}, {"W", "B"}, {"W", "C"}, {"W", "D"}, {"W", "E"}},
       {{"A", 1, 10, 9}, {"B", 1, 10, 9}, {"C", 1, 10, 9}, {"D", 1, 10, 9}, {"E", 1, 10, 9}}},
      {"ZeroDemandLeaf",
       {Leaf("A", 1, kServiceRr, 0.9, 1), Leaf("B", 1, kServiceRr, 0.9, 1),
        Inner("W", 2, kServiceRr, 0.5)},
       two_leaves,
       {{"A", 1, 10, 9}, {"B", 1, 0, 0}}},
      {"UpstreamNodeWithoutDemand",
       // V's only leaf has no demand: V becomes inactive under P.
       {Leaf("A", 1, kServiceRr, 0.9, 1), Leaf("B", 1, kServiceRr, 0.9, 1),
        Inner("V", 1, kServiceRr, 0.5), Inner("W", 1, kServiceRr, 0.5),
        Inner("P", 2, kServiceFr, 0.2)},
       {{"EXTERNAL", "P"}, {"P", "V"}, {"P", "W"}, {"V", "B"}, {"W", "A"}},
       {{"A", 1, 10, 9}, {"B", 1, 0, 0}}},
      {"NegligibleUpstreamDemand",
       // W ships 1e-20 units per unit of A: its demand is below 2^-26.5.
       {Leaf("A", 1, kServiceRr, 0.9, 1), Inner("W", 2, kServiceRr, 0.5)},
       {{"EXTERNAL", "W"}, {"W", "A", 1e-20}},
       {{"A", 1, 0.001, 0.001}}},
  };
  for (const Case& c : cases) {
    for (int16_t mode : {velt::kOptIsl, velt::kOptimization}) {
      FakeHost host;
      OptIslStep step(mode);
      TestNetwork net(step.Ctx, c.Nodes, c.Arcs, c.Demand, {}, false);
      ASSERT_EQ(velt::RunPipeline(step.Ctx), 0) << c.Name << " mode " << mode;
      EXPECT_EQ(host.Count(1012), 0);
      const velt::Network* n = net.Net;
      EXPECT_TRUE(std::isfinite(n->HoldingCostTotal)) << c.Name;
      for (int32_t i = 0; i < n->NodeCount; ++i) {
        const velt::NodeRecord& v = n->Nodes[i];
        if (v.In.Echelon == 0) continue;
        EXPECT_TRUE(std::isfinite(v.St.OrderUpToLevel)) << c.Name << " " << v.In.SkuLoc;
        EXPECT_TRUE(std::isfinite(v.St.OnHandMean)) << c.Name << " " << v.In.SkuLoc;
        if (v.In.Echelon > 1) {
          EXPECT_GE(v.In.ServiceLevel, 1e-5) << c.Name << " " << v.In.SkuLoc;
        }
      }
      for (const NodeSpec& s : c.Nodes) {
        if (net.Node(s.Name).In.Echelon == 1) {
          EXPECT_EQ(net.Node(s.Name).In.ServiceLevel, s.ServiceLevel);
        }
      }
    }
  }
}

TEST(OptimizeServiceLevels, OneEchelonIsEvaluatedWithoutASearch) {
  FakeHost host;
  OptIslStep step;
  TestNetwork net(step.Ctx, {Leaf("A", 2, kServiceRr, 0.9, 1)}, {{"EXTERNAL", "A"}},
                  {{"A", 1, 20, 16}}, {}, false);
  ASSERT_EQ(velt::RunPipeline(step.Ctx), 0);
  EXPECT_EQ(net.Net->SearchEvaluations, 0);
  EXPECT_EQ(net.Net->PathTotal, 0);
  EXPECT_EQ(net.Node("A").St.OrderUpToLevel, 69);  // 60 + 1.2816 sqrt(48) = 68.9
  EXPECT_EQ(net.Node("A").In.ServiceLevel, 0.9);
}

}  // namespace
}  // namespace tov::test
