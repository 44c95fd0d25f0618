// The simulated policy's steps: lot units, a hand-traced single-node
// simulation, the service check and secant steps, the correction's edge
// cases (a node already in its band, a node without demand, a target that
// no level reaches), the amount correction against an independent window
// simulation, and every allocation failure of both methods.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "tests/support/fake_host.h"
#include "tests/velt_compute/test_network.h"
#include "velt/compute/compute.h"
#include "velt/compute/simulation.h"

namespace tov::test {
namespace {

using velt::NodeRecord;

class SimPolicy : public ::testing::Test {
 protected:
  velt::StepContext* Ctx() { return step_.Ctx; }

  template <typename T>
  T* Array(TestNetwork& net, const std::vector<T>& values) {
    T* a = frame::PoolNew<T>(net.Net->Pool, values.size() + 1);
    for (std::size_t i = 0; i < values.size(); ++i) a[i] = values[i];
    return a;
  }
  // A node facing demand with the given samples (replication-major) and
  // levels in every period (order flags 1 unless given).
  NodeRecord& Prepare(TestNetwork& net, const std::string& name, const std::vector<double>& samples,
                      double reorder, double upto, std::vector<int16_t> flags = {}) {
    const int periods = Ctx()->Horizon;
    NodeRecord& node = net.Node(name);
    node.In.Echelon = 1;
    if (flags.empty()) flags.assign(periods, 1);
    std::vector<double> s(periods), S(periods);
    for (int t = 0; t < periods; ++t) {
      s[t] = flags[t] ? reorder : frame::Missing();
      S[t] = flags[t] ? upto : frame::Missing();
    }
    node.Ser.ReorderLevelSeries = Array(net, s);
    node.Ser.OrderUpToSeries = Array(net, S);
    node.Ser.OrderFlags = Array(net, flags);
    node.SimPol.DemandSamples = Array(net, samples);
    return node;
  }

  FakeHost host_;
  TestStep step_{velt::kOptPolicy};
};

// Lot units of an RR supplier: lcm of the first successor's batch size and
// (whole) quantity, then gcd with lcm(B, q) of each further successor whose
// quantity is a whole number of at least 2.
TEST_F(SimPolicy, LotUnitsFromTheSuccessorsBatches) {
  struct Case {
    int Batch1, Batch2;
    double Qty1, Qty2;
    int16_t Service;
    int Expected;
  };
  const Case cases[] = {
      {4, 6, 2, 3, velt::kServiceRr, 2},    // lcm(4, 2) = 4; gcd(4, lcm(6, 3) = 6) = 2
      {4, 6, 1, 1, velt::kServiceRr, 1},    // a second quantity of 1 gives 1
      {5, 0, 1, 0, velt::kServiceRr, 5},    // one successor: its batch size
      {3, 4, 2.5, 2, velt::kServiceRr, 2},  // whole part 2: lcm(3, 2) = 6; gcd(6, lcm(4, 2)) = 2
      {4, 6, 0.5, 2, velt::kServiceRr, 1},  // a quantity below 1: no lot unit
      {4, 6, 2, 3, velt::kServiceFr, 1},    // only RR suppliers round
  };
  for (const Case& c : cases) {
    std::vector<NodeSpec> nodes = {{.Name = "W", .Service = c.Service}, {.Name = "A"}};
    std::vector<ArcSpec> arcs = {{"EXTERNAL", "W"}, {"W", "A", c.Qty1}};
    if (c.Batch2 > 0) {
      nodes.push_back({.Name = "B"});
      arcs.push_back({"W", "B", c.Qty2});
    }
    TestNetwork net(Ctx(), nodes, arcs);
    ASSERT_EQ(net.Link(), 0);
    net.Node("A").In.BatchSize = c.Batch1;
    if (c.Batch2 > 0) net.Node("B").In.BatchSize = c.Batch2;
    NodeRecord& w = net.Node("W");
    w.In.Echelon = 2;
    // The successors in the order of the arcs: A first.
    ASSERT_EQ(std::string(net.Net->Nodes[w.In.Successors[0]].In.SkuLoc), "A");
    velt::ComputeLotUnit(Ctx(), &w);
    EXPECT_EQ(w.In.LotUnit, c.Expected) << c.Batch1 << " " << c.Qty1 << " " << c.Qty2;
  }
  // A node facing demand never rounds.
  TestNetwork net(Ctx(), {{.Name = "A"}}, {{"EXTERNAL", "A"}});
  ASSERT_EQ(net.Link(), 0);
  net.Node("A").In.Echelon = 1;
  net.Node("A").In.BatchSize = 7;
  velt::ComputeLotUnit(Ctx(), &net.Node("A"));
  EXPECT_EQ(net.Node("A").In.LotUnit, 1);
}

// Lead time 1, levels 9 / 10, two replications of four periods; the second
// continues where the first ended:
//   start: 10 in the pipeline (the first order-up-to level), arriving t0.
//   r0 t0: position 10 > 9, no order; 10 arrive, demand 3 -> 7 (ready).
//      t1: position 7: order 3; demand 0 -> 7.
//      t2: position 10: none; 3 arrive -> 10, demand 12 -> -2 (2 unfilled).
//      t3: position -2: order 12; demand 5 on -2 -> -7 (all 5 unfilled).
//   r1 t0: position -7 + 12 = 5: order 5; 12 arrive -> 5, demand 6 -> -1
//      (1 unfilled).
//      t1: position -1 + 5 = 4: order 6; 5 arrive -> 4; no more demand.
// Demand periods 4, ready 1; demand 26, unfilled 2 + 5 + 1 = 8, backlog
// 2 + 7 + 1 = 10; over N = 8 periods mean 26/8, squares 214/8.
TEST_F(SimPolicy, OneNodeSimulationTracedByHand) {
  Ctx()->Horizon = 4;
  Ctx()->ReplicationsInUse = 2;
  TestNetwork net(Ctx(), {{.Name = "A", .LeadTime = 1}}, {{"EXTERNAL", "A"}});
  ASSERT_EQ(net.Link(), 0);
  NodeRecord& a = Prepare(net, "A", {3, 0, 12, 5, 6, 0, 0, 0}, 9, 10);
  ASSERT_EQ(velt::MakePolicyScratch(Ctx()), 0);
  ASSERT_EQ(velt::SimulateNode(Ctx(), &a), 0);
  EXPECT_DOUBLE_EQ(a.Sim.ReadyRate, 1.0 / 4);
  EXPECT_DOUBLE_EQ(a.Sim.FillRate, 1 - 8.0 / 26);
  EXPECT_DOUBLE_EQ(a.Sim.BackorderRatio, 10.0 / 26);
  EXPECT_DOUBLE_EQ(a.Sim.SimMeanDemand, 26.0 / 8);
  EXPECT_DOUBLE_EQ(a.Sim.SimVarDemand, 214.0 / 8 - (26.0 / 8) * (26.0 / 8));
  EXPECT_EQ(net.Net->NodeSimulations, 1);
}

// The check against the target (0.5 % band) and the secant memory it fills.
TEST_F(SimPolicy, ServiceCheckAndSecantSteps) {
  TestNetwork net(Ctx(), {{.Name = "A", .ServiceLevel = 0.9}}, {{"EXTERNAL", "A"}});
  NodeRecord& a = net.Node("A");
  a.Sim.SimMeanDemand = 10;
  struct Case {
    int16_t Service;
    double Target, Measure;
    int Expected;
  };
  const Case cases[] = {
      {velt::kServiceRr, 0.9, 0.9044, 0}, {velt::kServiceRr, 0.9, 0.91, 1},
      {velt::kServiceRr, 0.9, 0.89, -1},  {velt::kServiceFr, 0.9, 0.8956, 0},
      {velt::kServiceBr, 0.1, 0.12, -1},  {velt::kServiceBr, 0.1, 0.08, 1},
      {velt::kServiceBr, 0.1, 0.1004, 0},
  };
  for (const Case& c : cases) {
    a.In.ServiceCode = c.Service;
    a.In.ServiceLevel = c.Target;
    a.Sim.ReadyRate = a.Sim.FillRate = a.Sim.BackorderRatio = c.Measure;
    a.SimPol.SecantMeasure1 = frame::Missing();
    a.SimPol.SecantMeasure2 = frame::Missing();
    EXPECT_EQ(velt::CheckService(&a), c.Expected) << c.Service << " " << c.Measure;
    EXPECT_EQ(a.SimPol.SecantMeasure1, c.Measure);
    EXPECT_TRUE(frame::IsMissing(a.SimPol.SecantMeasure2));
    velt::CheckService(&a);
    EXPECT_EQ(a.SimPol.SecantMeasure2, c.Measure);
  }
  // Without demand there is nothing to correct.
  a.Sim.SimMeanDemand = 0;
  a.Sim.ReadyRate = a.Sim.FillRate = a.Sim.BackorderRatio = 0.1;
  EXPECT_EQ(velt::CheckService(&a), 0);

  // Secant through (0, 0.8) and (3, 0.9) toward 0.95: x = 3 + 0.05 * 3 / 0.1
  // = 4.5, rounded away from zero to 5: a step of 2; with lot unit 4, 4.5/4
  // rounds to 2 lots, 8: a step of 5.
  a.In.ServiceCode = velt::kServiceRr;
  a.In.ServiceLevel = 0.95;
  for (int lot : {1, 4}) {
    a.In.LotUnit = lot;
    a.SimPol.SecantShift1 = 0;
    a.SimPol.SecantShift2 = 3;
    a.SimPol.SecantMeasure1 = 0.8;
    a.SimPol.SecantMeasure2 = 0.9;
    const double step = velt::SecantStep(Ctx(), &a);
    EXPECT_EQ(step, lot == 1 ? 2 : 5);
    EXPECT_EQ(a.SimPol.SecantShift1, 3);
    EXPECT_EQ(a.SimPol.SecantShift2, lot == 1 ? 5 : 8);
    EXPECT_EQ(a.SimPol.SecantMeasure1, 0.9);
  }
  // The first step: levels for the target and for the measure on the mean
  // demand over lead time + 1 = 1 period, N(10, 4): 10 + 1.645 * 2 = 13.3
  // -> 14 for 0.95 and 10 for 0.5: a step of 4. A measure close to the
  // target gives levels less than one apart, which are set one apart: one
  // unit up when short, one down when over.
  a.In.LotUnit = 1;
  a.Sim.SimMeanDemand = 10;
  a.Sim.SimVarDemand = 4;
  for (const auto& [measure, expected] :
       std::vector<std::pair<double, double>>{{0.5, 4}, {0.94, 1}, {0.955, -1}}) {
    a.SimPol.SecantShift1 = 0;
    a.SimPol.SecantShift2 = a.SimPol.SecantMeasure2 = frame::Missing();
    a.SimPol.SecantMeasure1 = measure;
    EXPECT_EQ(velt::SecantStep(Ctx(), &a), expected) << measure;
    EXPECT_EQ(a.SimPol.SecantShift2, expected);
  }
}

// Lead time 0, order-up-to level 10, twenty periods of demand 10 but one of
// 11: every period starts with 10 on hand, so 19 of 20 are ready: 0.95,
// the target itself. The levels stay as they were.
TEST_F(SimPolicy, ANodeInItsBandKeepsItsLevels) {
  Ctx()->Horizon = 20;
  Ctx()->ReplicationsInUse = 1;
  TestNetwork net(Ctx(), {{.Name = "A", .ServiceLevel = 0.95}}, {{"EXTERNAL", "A"}});
  ASSERT_EQ(net.Link(), 0);
  std::vector<double> demand(20, 10.0);
  demand[7] = 11;
  NodeRecord& a = Prepare(net, "A", demand, 9, 10);
  ASSERT_EQ(velt::MakePolicyScratch(Ctx()), 0);
  ASSERT_EQ(velt::SimulationCorrection(Ctx(), &a), 0);
  EXPECT_DOUBLE_EQ(a.Sim.ReadyRate, 0.95);
  for (int t = 0; t < 20; ++t) {
    EXPECT_EQ(a.Ser.OrderUpToSeries[t], 10) << t;
    EXPECT_EQ(a.Ser.ReorderLevelSeries[t], 9) << t;
  }
  EXPECT_EQ(net.Net->NodeSimulations, 1);

  // Without any demand the node is never corrected, whatever its levels.
  NodeRecord& b = Prepare(net, "A", std::vector<double>(20, 0.0), -5, 3);
  ASSERT_EQ(velt::SimulationCorrection(Ctx(), &b), 0);
  for (int t = 0; t < 20; ++t) EXPECT_EQ(b.Ser.OrderUpToSeries[t], 3) << t;
  EXPECT_EQ(host_.Count(313), 0);
}

// The clean-up after a correction: a reorder level of -3.5 with order-up-to
// level 6 becomes -1 and 8.5 (the distance kept), with integer levels -1 and
// 9; levels at -1 or above stay. A fill-rate target below 1e-4 asks for no
// stock: -1 and 0.
TEST_F(SimPolicy, CleanUpRaisesReorderLevelsToMinusOne) {
  Ctx()->Horizon = 2;
  TestNetwork net(Ctx(), {{.Name = "A", .Service = velt::kServiceFr}}, {{"EXTERNAL", "A"}});
  for (int16_t continuous : {1, 0}) {
    Ctx()->PolicyParmKind = continuous;
    NodeRecord& a = Prepare(net, "A", {0, 0}, -3.5, 6);
    a.Ser.ReorderLevelSeries[1] = 2.25;
    a.Ser.OrderUpToSeries[1] = 3.5;
    velt::RaiseReorderLevels(Ctx(), &a);
    EXPECT_EQ(a.Ser.ReorderLevelSeries[0], -1);
    EXPECT_EQ(a.Ser.OrderUpToSeries[0], continuous ? 8.5 : 9);
    EXPECT_EQ(a.Ser.ReorderLevelSeries[1], continuous ? 2.25 : 3);
    EXPECT_EQ(a.Ser.OrderUpToSeries[1], continuous ? 3.5 : 4);
    a.In.ServiceLevel = 0.5e-4;
    velt::ClearStockForNoTarget(Ctx(), &a);
    for (int t = 0; t < 2; ++t) {
      EXPECT_EQ(a.Ser.ReorderLevelSeries[t], -1);
      EXPECT_EQ(a.Ser.OrderUpToSeries[t], 0);
    }
    a.In.ServiceLevel = 0.95;
  }
}

// Orders that arrive only after the run (lead time 1000) cannot change the
// service, and the first period, which orders nothing, starts from the mean
// demand: the measure never moves, the bracketing gives up after 100 steps
// with note 313 and the correction ends.
TEST_F(SimPolicy, AnUnreachableTargetEndsAfterOneHundredSteps) {
  Ctx()->Horizon = 5;
  Ctx()->ReplicationsInUse = 4;
  TestNetwork net(Ctx(), {{.Name = "A", .LeadTime = 1000, .ServiceLevel = 0.95}},
                  {{"EXTERNAL", "A"}});
  ASSERT_EQ(net.Link(), 0);
  NodeRecord& a = Prepare(net, "A", std::vector<double>(20, 4.0), 10, 20, {0, 1, 1, 1, 1});
  a.Ser.ExternalDemandMean = 4;
  ASSERT_EQ(velt::MakePolicyScratch(Ctx()), 0);
  ASSERT_EQ(velt::SimulationCorrection(Ctx(), &a), 0);
  EXPECT_EQ(host_.Count(313), 1);
  EXPECT_EQ(net.Net->NodeSimulations, 101);
  // The stock of 4 serves the first period only: 1 of 20 periods ready.
  EXPECT_DOUBLE_EQ(a.Sim.ReadyRate, 1.0 / 20);
}

// The amount correction, checked by a window simulation written here from
// its definition: every replication from scratch with the optimal receipt
// of period 1 in the pipeline (lead time 1), the node's levels, service
// counted over the periods i + 1 .. i + 1 (review 1) with demand. Every
// period i with 1 + 1 + i < T ends within 1 % of the ready-rate target.
TEST_F(SimPolicy, AmountCorrectionEndsEachPeriodNearItsTarget) {
  const int periods = 12, reps = 1000;
  Ctx()->Horizon = periods;
  Ctx()->ReplicationsInUse = reps;
  Ctx()->PolicyParmKind = 1;  // continuous levels: every measure can be reached
  Ctx()->InventoryMap->Amount = 4;
  TestNetwork net(Ctx(), {{.Name = "A", .LeadTime = 1, .ServiceLevel = 0.9}}, {{"EXTERNAL", "A"}});
  ASSERT_EQ(net.Link(), 0);
  std::mt19937 gen(11);
  std::normal_distribution<double> normal(10.0, 3.0);
  std::vector<double> samples(static_cast<std::size_t>(reps) * periods);
  for (double& d : samples) d = std::max(0.0, normal(gen));
  // Too little at first (12), too much later (40).
  NodeRecord& a = Prepare(net, "A", samples, 11, 12);
  for (int t = 6; t < periods; ++t) {
    a.Ser.OrderUpToSeries[t] = 40;
    a.Ser.ReorderLevelSeries[t] = 39;
  }
  a.Ser.ReviewLength = Array(net, std::vector<int32_t>(periods, 1));
  a.Pol.OptimalReceipt = Array(net, std::vector<double>(periods, 15.0));
  ASSERT_EQ(velt::MakePolicyScratch(Ctx()), 0);
  ASSERT_EQ(velt::AmountCorrection(Ctx(), &a), 0);

  auto window = [&](int i) {
    double ready = 0, counted = 0;
    for (int r = 0; r < reps; ++r) {
      std::vector<double> arriving(periods + 3, 0.0);
      arriving[0] = 15;  // the receipt of period 1, within the lead time
      double net_stock = 0, on_order = 15;
      for (int t = 0; t <= i + 1; ++t) {
        const double position = net_stock + on_order;
        if (position <= a.Ser.ReorderLevelSeries[t] + 1e-5) {
          const double q = a.Ser.OrderUpToSeries[t] - position;
          arriving[t + 1] += q;
          on_order += q;
        }
        net_stock += arriving[t];
        on_order -= arriving[t];
        const double d = samples[static_cast<std::size_t>(r) * periods + t];
        net_stock -= d;
        if (t >= i + 1 && d > 0) {
          ++counted;
          if (net_stock >= 0) ++ready;
        }
      }
    }
    return ready / counted;
  };
  for (int i = 0; 1 + 1 + i < periods; ++i) EXPECT_NEAR(window(i), 0.9, 0.009) << i;
  // The level of the last periods, beyond any window, stays.
  EXPECT_EQ(a.Ser.OrderUpToSeries[periods - 1], 40);
}

// The optimal receipts: for each period j, the smallest whole receipt after
// those of the periods before that keeps the supply received so far on
// target: the share of the replications with demand in j whose cumulative
// receipts cover their cumulative demand reaches the ready-rate target, and
// one unit less does not. Lead time 2 and review 1 plan 3 periods; with
// AMTLENGTH=HORIZON all six.
TEST_F(SimPolicy, SimulatedReceiptsAreTheSmallestThatKeepSupplyOnTarget) {
  const int periods = 6, reps = 200;
  Ctx()->Horizon = periods;
  Ctx()->ReplicationsInUse = reps;
  TestNetwork net(Ctx(), {{.Name = "A", .LeadTime = 2, .ServiceLevel = 0.9}}, {{"EXTERNAL", "A"}});
  ASSERT_EQ(net.Link(), 0);
  std::mt19937 gen(5);
  std::poisson_distribution<int> poisson(8.0);
  std::vector<double> samples(static_cast<std::size_t>(reps) * periods);
  for (double& d : samples) d = poisson(gen);
  for (int16_t horizon : {0, 1}) {
    Ctx()->Interval = horizon;
    NodeRecord& a = Prepare(net, "A", samples, 0, 0);
    a.Paths.ExternalSamples = const_cast<double*>(a.SimPol.DemandSamples);
    a.Ser.ReviewLength = Array(net, std::vector<int32_t>(periods, 1));
    ASSERT_EQ(velt::MakePolicyScratch(Ctx()), 0);
    ASSERT_EQ(velt::SimulatedReceipts(Ctx(), &a), 0);
    const int planned = horizon ? periods : 3;
    std::vector<double> cumulative(reps, 0.0);
    auto share = [&](int j, double receipt) {
      double ready = 0, counted = 0;
      for (int r = 0; r < reps; ++r) {
        const double d = samples[static_cast<std::size_t>(r) * periods + j];
        if (d <= 0) continue;
        ++counted;
        if (cumulative[r] + receipt - d >= 0) ++ready;
      }
      return ready / counted;
    };
    for (int j = 0; j < periods; ++j) {
      const double x = a.Pol.OptimalReceipt[j];
      if (j >= planned) {
        EXPECT_TRUE(frame::IsMissing(x)) << j;
        continue;
      }
      ASSERT_FALSE(frame::IsMissing(x)) << j;
      EXPECT_EQ(x, std::floor(x)) << j;
      EXPECT_GE(share(j, x), 0.9) << j;
      EXPECT_LT(share(j, x - 1), 0.9) << j;
      for (int r = 0; r < reps; ++r)
        cumulative[r] += x - samples[static_cast<std::size_t>(r) * periods + j];
    }
  }
}

// The network-wide correction of a network whose every node asks for no
// stock (ready-rate and fill-rate targets below 1e-4): its first network
// simulation is its only one, and the levels stay -1 and 0. A supplier with
// demand of 50 a period and no stock has a ready rate of 0, under any target
// of 1e-5; moving it took 81 simulations here, and the bisection
// of a group that had nothing to bracket would repeat the last one.
TEST(SimPolicyNetwork, NodesAskedForNoStockAreNotCorrected) {
  FakeHost host;
  TestStep step(velt::kOptPolicy);
  step.Ctx->Algorithm = velt::kNetworkWide;
  step.Ctx->Stationary = 0.5;
  step.Ctx->Horizon = 6;
  step.Ctx->Replications = 20;
  TestNetwork net(step.Ctx,
                  {{.Name = "W", .LeadTime = 2, .ServiceLevel = 1e-5},
                   {.Name = "R", .LeadTime = 1, .ServiceLevel = 0.5e-4},
                   {.Name = "Q", .LeadTime = 1, .ServiceLevel = 1e-5, .Service = velt::kServiceFr}},
                  {{"W", "R"}, {"W", "Q"}, {"EXTERNAL", "W"}}, {{"R", 1, 30, 9}, {"Q", 1, 20, 4}},
                  {}, false);
  ASSERT_EQ(velt::RunPipeline(step.Ctx), 0);
  EXPECT_EQ(net.Net->NetworkSimulations, 1);
  EXPECT_EQ(host.Count(313), 0);
  for (const char* name : {"W", "R", "Q"})
    for (int t = 0; t < 6; ++t) {
      EXPECT_EQ(net.Node(name).Ser.ReorderLevelSeries[t], -1) << name << t;
      EXPECT_EQ(net.Node(name).Ser.OrderUpToSeries[t], 0) << name << t;
    }
}

// The correction of an echelon group simulates the network without the
// groups below it where the orders are planned first, and takes the
// totals of the group below from a run with the levels of its last
// simulation. With whole demands the period-by-period loop, which always
// simulates every group, must give the same levels, totals and number of
// simulations to the last bit: here a tree of three groups whose upper
// nodes ration (low targets upstream, 0.95 at the stores).
TEST(SimPolicyNetwork, LeavingLowerGroupsOutChangesNoLevel) {
  struct Result {
    std::vector<double> values;
    int64_t simulations;
    int32_t orders_first;
  };
  auto run = [](bool orders_first) {
    FakeHost host;
    TestStep step(velt::kOptPolicy);
    step.Ctx->Algorithm = velt::kNetworkWide;
    step.Ctx->Stationary = 0.5;
    step.Ctx->Horizon = 8;
    step.Ctx->Replications = 40;
    step.Ctx->DemandModel = static_cast<int16_t>(dist::DistKind::DiscreteModel);
    std::vector<NodeSpec> nodes = {
        {.Name = "D", .LeadTime = 2, .ServiceLevel = 0.6},
        {.Name = "W1", .LeadTime = 1, .ServiceLevel = 0.7},
        {.Name = "W2", .LeadTime = 1, .ServiceLevel = 0.8, .Service = velt::kServiceFr}};
    std::vector<ArcSpec> arcs = {{"EXTERNAL", "D"}, {"D", "W1"}, {"D", "W2"}};
    std::vector<DemandSpec> demand;
    for (int i = 0; i < 6; ++i) {
      const std::string name = "S" + std::to_string(i);
      nodes.push_back({.Name = name, .LeadTime = i % 3});
      arcs.push_back({i < 3 ? "W1" : "W2", name});
      for (int t = 1; t <= 8; ++t) demand.push_back({name, t, 4.0 + i, 6.0 + 2 * i});
    }
    TestNetwork net(step.Ctx, nodes, arcs, demand, {}, false);
    velt::UseOrdersFirst(orders_first);
    const int status = velt::RunPipeline(step.Ctx);
    velt::UseOrdersFirst(true);
    EXPECT_EQ(status, 0);
    Result r{
        {}, net.Net->NetworkSimulations, net.Net->Sim != nullptr ? net.Net->Sim->OrdersFirst : -1};
    for (const NodeSpec& n : nodes) {
      const velt::NodeRecord& node = net.Node(n.Name);
      for (int t = 0; t < 8; ++t) {
        r.values.push_back(node.Ser.ReorderLevelSeries[t]);
        r.values.push_back(node.Ser.OrderUpToSeries[t]);
      }
      for (double x : {node.Sim.ReadyRate, node.Sim.FillRate, node.Sim.BackorderRatio,
                       node.Sim.ShortfallMean, node.Sim.SimMeanDemand, node.Sim.WaitMean})
        r.values.push_back(x);
    }
    return r;
  };
  const Result planned = run(true), stepped = run(false);
  ASSERT_EQ(planned.orders_first, 1);
  ASSERT_EQ(stepped.orders_first, 0);
  // The correction did work in the upper groups: more than one simulation
  // per group.
  EXPECT_GT(planned.simulations, 4) << planned.simulations;
  EXPECT_EQ(planned.simulations, stepped.simulations);
  ASSERT_EQ(planned.values.size(), stepped.values.size());
  for (std::size_t i = 0; i < planned.values.size(); ++i)
    EXPECT_EQ(planned.values[i], stepped.values[i]) << i;
}

// Every pool allocation of both simulated methods fails once: the network
// ends with 1016 and message 1012, every pool made is released, and a
// failure the computation absorbs changes nothing.
TEST(SimPolicyMemory, EveryAllocationFailureEndsInTheDocumentedStatus) {
  for (int16_t algorithm : {velt::kLocation, velt::kNetworkWide}) {
    auto run = [algorithm](long fail_at, long* allocations, std::vector<double>* levels) {
      FakeHost host;
      frame::Status status;
      {
        TestStep step(velt::kOptPolicy);
        step.Ctx->Algorithm = algorithm;
        step.Ctx->Stationary = 0.5;
        step.Ctx->Spo = 1;
        step.Ctx->Horizon = 6;
        step.Ctx->Replications = 20;
        TestNetwork net(step.Ctx,
                        {{.Name = "W", .LeadTime = 2, .ServiceLevel = 0.9},
                         {.Name = "R", .LeadTime = 1},
                         {.Name = "Q", .LeadTime = 1, .Service = velt::kServiceFr}},
                        {{"W", "R"}, {"W", "Q"}, {"EXTERNAL", "W"}},
                        {{"R", 1, 10, 9}, {"Q", 1, 6, 4}, {"Q", 4, 12, 9}}, {}, false);
        host.FailAllocation(fail_at);
        status = velt::RunPipeline(step.Ctx);
        *allocations = host.Allocations();
        if (status == 0)
          for (const char* name : {"R", "Q", "W"})
            for (int t = 0; t < 6; ++t) levels->push_back(net.Node(name).Ser.OrderUpToSeries[t]);
        if (fail_at > 0 && !host.FailurePending() && status != 0) {
          EXPECT_EQ(status, frame::kOutOfMemory) << fail_at;
          EXPECT_GE(host.Count(1012), 1) << fail_at;
        }
      }
      EXPECT_EQ(host.LivePools(), 0) << fail_at;
      return status;
    };
    long total = 0;
    std::vector<double> reference;
    ASSERT_EQ(run(0, &total, &reference), 0);
    int failed = 0;
    for (long n = 1; n <= total; ++n) {
      long made = 0;
      std::vector<double> levels;
      if (run(n, &made, &levels) == 0) {
        ASSERT_EQ(levels, reference) << n;
      } else {
        ++failed;
      }
    }
    EXPECT_GT(failed, 20) << algorithm;
  }
}

}  // namespace
}  // namespace tov::test
