// The network simulation: hand-traced replications of small networks
// (order rule, receipts, backorders, partial shipments in the serving
// order, batches, order limits, the first period of the order run modes),
// a single stocking point against the stationary measures of the
// distribution library, conservation of stock and orders in every
// replication of a network with assembly, batches, order limits, lead-time
// ranges and intermittent demand, and every allocation failure.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "distlib/distlib.h"
#include "tests/support/fake_host.h"
#include "tests/velt_compute/test_network.h"
#include "velt/compute/compute.h"
#include "velt/compute/simulation.h"

namespace tov::test {
namespace {

using velt::MomentPair;
using velt::PeriodRates;
using velt::PeriodStats;

bool IsMissing(double x) {
  return frame::IsMissing(x);
}

class Simulation : public ::testing::Test {
 protected:
  velt::StepContext* Ctx() { return step_.Ctx; }

  // Sets T, R and whether INVENTORYDATA has AMOUNT (every replication then
  // starts afresh).
  void Settings(int periods, int replications, bool amount) {
    Ctx()->Horizon = periods;
    Ctx()->ReplicationsInUse = replications;
    Ctx()->InventoryMap->Amount = amount ? 4 : 0;
  }
  template <typename T>
  T* Array(TestNetwork& net, const std::vector<T>& values) {
    T* a = frame::PoolNew<T>(net.Net->Pool, values.size() + 1);
    for (std::size_t i = 0; i < values.size(); ++i) a[i] = values[i];
    return a;
  }
  // Reorder and order-up-to levels per period; every period an order period.
  void Levels(TestNetwork& net, const std::string& name, const std::vector<double>& reorder,
              const std::vector<double>& upto) {
    velt::NodeSeries& ser = net.Node(name).Ser;
    ser.ReorderLevelSeries = Array(net, reorder);
    ser.OrderUpToSeries = Array(net, upto);
    ser.OrderFlags = Array(net, std::vector<int16_t>(reorder.size(), 1));
  }
  // External demand given sample by sample (replication-major), with a
  // demand series of their period means.
  void Demand(TestNetwork& net, const std::string& name, const std::vector<double>& samples) {
    velt::NodeRecord& node = net.Node(name);
    const int periods = Ctx()->Horizon, reps = Ctx()->ReplicationsInUse;
    std::vector<MomentPair> series(periods, {0.0, 0.0});
    for (int r = 0; r < reps; ++r)
      for (int t = 0; t < periods; ++t) series[t].Mean += samples[r * periods + t] / reps;
    node.Ser.DemandSeries = Array(net, series);
    node.Paths.ExternalSamples = Array(net, samples);
  }
  const PeriodStats& At(TestNetwork& net, const std::string& name, int t) {
    const PeriodStats* st = velt::SimulatedPeriod(net.Net, net.Index(name), t);
    EXPECT_NE(st, nullptr) << name;
    static const PeriodStats none{};
    return st ? *st : none;
  }
  const PeriodRates& RatesAt(TestNetwork& net, const std::string& name, int t) {
    const PeriodRates* r = velt::SimulatedRates(net.Net, net.Index(name), t);
    EXPECT_NE(r, nullptr) << name;
    static const PeriodRates none{};
    return r ? *r : none;
  }

  // A network of twelve with assembly (P1 and P2 into M, 2 units of P1 per
  // unit of M), batches (W1: 5; R2: 4; R3: 2), order limits (R2: at least 10, off
  // its batch grid, so that an order of 10 ships as 12; R3: at most 12), a
  // lead-time range (R1: 1 to 4), intermittent demand (R4), periods without
  // demand (R5), and levels under zero (R5), with its sample paths drawn for
  // the Settings made before. R4 to R7 are plain stores (one supplier, no
  // batches) of one warehouse, four in a row.
  std::unique_ptr<TestNetwork> MixedNetwork(int periods) {
    std::unique_ptr<TestNetwork> made(
        new TestNetwork(Ctx(),
                        {{.Name = "P1", .LeadTime = 2},
                         {.Name = "P2", .LeadTime = 1},
                         {.Name = "M", .LeadTime = 1},
                         {.Name = "W1", .LeadTime = 2},
                         {.Name = "W2", .LeadTime = 0},
                         {.Name = "R1", .LeadTime = 2, .LeadTimeMin = 1, .LeadTimeMax = 4},
                         {.Name = "R2", .LeadTime = 1},
                         {.Name = "R3", .LeadTime = 1},
                         {.Name = "R4", .LeadTime = 0, .DemandInterval = 3},
                         {.Name = "R5", .LeadTime = 1},
                         {.Name = "R6", .LeadTime = 2},
                         {.Name = "R7", .LeadTime = 1}},
                        {{"EXTERNAL", "P1"},
                         {"EXTERNAL", "P2"},
                         {"P1", "M", 2},
                         {"P2", "M"},
                         {"M", "W1"},
                         {"M", "W2"},
                         {"W1", "R1"},
                         {"W1", "R2"},
                         {"W1", "R3"},
                         {"W2", "R4"},
                         {"W2", "R5"},
                         {"W2", "R6"},
                         {"W2", "R7"}}));
    TestNetwork& net = *made;
    EXPECT_EQ(net.Link(), 0);
    EXPECT_EQ(net.Net->MaxEchelon, 4);
    net.Node("W1").In.BatchSize = 5;
    net.Node("R2").In.OrderMin = 10;
    net.Node("R2").In.BatchSize = 4;
    net.Node("R3").In.OrderMax = 12;
    net.Node("R3").In.BatchSize = 2;
    const char* stores[] = {"R1", "R2", "R3", "R4", "R5", "R6", "R7"};
    for (const char* s : stores) {
      std::vector<MomentPair> series(periods, {8, 16});
      if (std::string(s) == "R5")
        for (int t = 0; t < periods; t += 3) series[t] = {0, 0};
      net.Node(s).Ser.DemandSeries = Array(net, series);
      net.Node(s).Ser.AmountSeries = Array(net, std::vector<double>(periods, 2));
      Levels(net, s, std::vector<double>(periods, 20), std::vector<double>(periods, 30));
    }
    Levels(net, "R2", std::vector<double>(periods, 20), std::vector<double>(periods, 26));
    Levels(net, "R5", std::vector<double>(periods, -4), std::vector<double>(periods, -1));
    Levels(net, "W1", std::vector<double>(periods, 40), std::vector<double>(periods, 70));
    Levels(net, "W2", std::vector<double>(periods, 20), std::vector<double>(periods, 30));
    Levels(net, "M", std::vector<double>(periods, 60), std::vector<double>(periods, 90));
    Levels(net, "P1", std::vector<double>(periods, 100), std::vector<double>(periods, 150));
    Levels(net, "P2", std::vector<double>(periods, 30), std::vector<double>(periods, 60));
    for (const char* s : {"M", "P1", "P2", "W1", "W2"})
      net.Node(s).Ser.AmountSeries = Array(net, std::vector<double>(periods, 10));
    EXPECT_EQ(velt::SeedNodeStreams(Ctx()), 0);
    EXPECT_EQ(velt::SampleExternalDemand(Ctx()), 0);
    EXPECT_EQ(velt::SampleLeadTimes(Ctx()), 0);
    EXPECT_EQ(velt::SampleProcessingOrder(Ctx()), 0);
    return made;
  }

  FakeHost host_;
  TestStep step_{velt::kPredictKpi};
};

// One node supplied from outside, one replication of four periods:
//   start: the order-up-to level 10 arrives in period 1; lead time 1.
//   t0: position 10 > 9: no order; receive 10; demand 3 -> on-hand 7.
//   t1: position 7 <= 9: order 3 (arrives t2); demand 0 (no rates).
//   t2: position 7 + 3 = 10: no order; receive 3 -> 10; demand 12 ->
//       backlog 2; filled 10 of 12.
//   t3: position -2: order 12 (arrives after the run, stays in transit);
//       demand 5 -> backlog 7 > 5: filled 0.
TEST_F(Simulation, OneNodeTracedByHand) {
  Settings(4, 1, false);
  TestNetwork net(Ctx(), {{.Name = "A", .LeadTime = 1}}, {{"EXTERNAL", "A"}});
  ASSERT_EQ(net.Link(), 0);
  Levels(net, "A", {9, 9, 9, 9}, {10, 10, 10, 10});
  Demand(net, "A", {3, 0, 12, 5});
  ASSERT_EQ(velt::SimulateNetwork(Ctx()), 0);
  net.Net->Sim->Params[0].DemandWindow = 2;
  ASSERT_EQ(velt::RunNetworkSimulation(Ctx()), 0);  // a second run gives the same

  const double on_hand[] = {7, 7, 0, 0}, backlog[] = {0, 0, 2, 7}, order[] = {0, 3, 0, 12},
               receipt[] = {10, 0, 3, 0}, pipeline[] = {0, 3, 0, 12}, demand[] = {3, 0, 12, 5};
  for (int t = 0; t < 4; ++t) {
    const PeriodStats& st = At(net, "A", t);
    EXPECT_EQ(st.OnHand.Mean, on_hand[t]) << t;
    EXPECT_EQ(st.Backlog.Mean, backlog[t]) << t;
    EXPECT_EQ(st.Order.Mean, order[t]) << t;
    EXPECT_EQ(st.PlannedReceipt.Mean, receipt[t]) << t;
    EXPECT_EQ(st.Pipeline.Mean, pipeline[t]) << t;
    EXPECT_EQ(st.TotalDemand.Mean, demand[t]) << t;
    EXPECT_EQ(st.Shortfall.Mean, 0) << t;
    EXPECT_EQ(st.OnHand.Variance, 0) << t;  // one replication
  }
  const double ready[] = {1, NAN, 0, 0}, fill[] = {1, NAN, 10.0 / 12, 0},
               backorder[] = {0, NAN, 2.0 / 12, 7.0 / 5};
  for (int t = 0; t < 4; ++t) {
    const PeriodRates& r = RatesAt(net, "A", t);
    if (std::isnan(ready[t])) {
      EXPECT_TRUE(IsMissing(r.ReadyRate) && IsMissing(r.FillRate) && IsMissing(r.BackorderRatio));
      continue;
    }
    EXPECT_DOUBLE_EQ(r.ReadyRate, ready[t]) << t;
    EXPECT_DOUBLE_EQ(r.FillRate, fill[t]) << t;
    EXPECT_DOUBLE_EQ(r.BackorderRatio, backorder[t]) << t;
    EXPECT_EQ(r.InternalDemand.Mean, 0);
  }
  // Totals over the three periods with demand; demand over all four.
  const velt::NodeSimulation& total = net.Node("A").Sim;
  EXPECT_DOUBLE_EQ(total.ReadyRate, 1.0 / 3);
  EXPECT_DOUBLE_EQ(total.FillRate, (1 + 10.0 / 12) / 3);
  EXPECT_DOUBLE_EQ(total.BackorderRatio, (2.0 / 12 + 7.0 / 5) / 3);
  EXPECT_DOUBLE_EQ(total.SimMeanDemand, 20.0 / 4);
  EXPECT_EQ(total.WaitMean, 0);
  // Demand over the first two periods: 3 + 0.
  EXPECT_EQ(net.Net->Sim->Params[0].WindowDemand.Mean, 3);
  EXPECT_EQ(net.Net->Sim->Params[0].WindowDemand.Variance, 9);
}

// W starts each replication with 25 units (15 more arrive in period 2) and
// serves A (ordering 30) and B (ordering 20), batches of 10, no lead time.
// Even replications serve A first, odd ones B first:
//   even t0: A asks 30 of 25: 20 shipped, 10 due; B gets 0 of 5, 20 due.
//        t1: W has 20; old backorders in reverse order, B first: B gets
//            its 20, A nothing.
//   odd  t0: B gets 20; A 0 of 5, 30 due. t1: A first: 20 of 30, 10 due.
// W in t0: demand 50, on-hand 5, backorders 30: backlog 25, half filled.
TEST_F(Simulation, PartialShipmentsFollowTheServingOrder) {
  for (int reps : {2, 16}) {  // one replication at a time, and side by side
    SCOPED_TRACE(reps);
    Settings(2, reps, true);
    TestNetwork net(Ctx(), {{.Name = "A"}, {.Name = "B"}, {.Name = "W"}},
                    {{"EXTERNAL", "W"}, {"W", "A"}, {"W", "B"}});
    ASSERT_EQ(net.Link(), 0);
    Levels(net, "A", {0, 0}, {30, 30});
    Levels(net, "B", {0, 0}, {20, 20});
    net.Node("A").In.BatchSize = net.Node("B").In.BatchSize = 10;
    net.Node("W").Ser.AmountSeries = Array(net, std::vector<double>{25, 15});
    std::vector<int32_t> serve;
    for (int r = 0; r < reps; ++r)
      for (int t = 0; t < 2; ++t) {
        const bool a_first = r % 2 == 0;
        serve.push_back(net.Index(a_first ? "A" : "B"));
        serve.push_back(net.Index(a_first ? "B" : "A"));
      }
    net.Net->Groups[0].ProcessingOrder = Array(net, serve);
    ASSERT_EQ(velt::SimulateNetwork(Ctx()), 0);

    EXPECT_EQ(At(net, "A", 0).PlannedReceipt.Mean, 10);  // (20 + 0) / 2
    EXPECT_EQ(At(net, "B", 0).PlannedReceipt.Mean, 10);  // (0 + 20) / 2
    EXPECT_EQ(At(net, "A", 0).Shortfall.Mean, 20);       // (10 + 30) / 2
    EXPECT_EQ(At(net, "B", 0).Shortfall.Mean, 10);       // (20 + 0) / 2
    EXPECT_EQ(At(net, "A", 1).PlannedReceipt.Mean, 10);  // (0 + 20) / 2
    EXPECT_EQ(At(net, "B", 1).PlannedReceipt.Mean, 10);  // (20 + 0) / 2
    EXPECT_EQ(At(net, "A", 1).Shortfall.Mean, 10);
    EXPECT_EQ(At(net, "B", 1).Shortfall.Mean, 0);
    // Values 20 and 0, reps/2 of each: variance 100 reps / (reps - 1).
    EXPECT_DOUBLE_EQ(At(net, "A", 0).PlannedReceipt.Variance, 100.0 * reps / (reps - 1));

    const PeriodStats& w0 = At(net, "W", 0);
    EXPECT_EQ(w0.OnHand.Mean, 5);
    EXPECT_EQ(w0.TotalDemand.Mean, 50);
    EXPECT_EQ(w0.Backlog.Mean, 25);
    const PeriodRates& r0 = RatesAt(net, "W", 0);
    EXPECT_EQ(r0.ReadyRate, 0);
    EXPECT_EQ(r0.FillRate, 0.5);
    EXPECT_EQ(r0.BackorderRatio, 0.5);
    EXPECT_EQ(r0.InternalDemand.Mean, 50);
    EXPECT_EQ(r0.InternalDemand.Variance, 0);
    // Nothing ordered in period 2: no rates; W's totals are period 1's.
    EXPECT_EQ(At(net, "W", 1).OnHand.Mean, 0);
    EXPECT_TRUE(IsMissing(RatesAt(net, "W", 1).ReadyRate));
    EXPECT_EQ(net.Node("W").Sim.FillRate, 0.5);
    // A and B have no demand of their own at all.
    EXPECT_EQ(net.Node("A").Sim.ReadyRate, 0.99999);
    EXPECT_EQ(net.Node("A").Sim.FillRate, 0.99999);
    EXPECT_EQ(net.Node("A").Sim.BackorderRatio, 1e-5);
  }
}

// Twenty stores under V, S00-S09 supplied by W1 (20 units for their 50),
// S10-S19 by W2 (50 units, enough). Each store orders 5 in the one period. Only
// W1's stores are served by the serving order: its stock goes, 5 each, to
// the first four of them in the row, which lie at positions 3, 6, 9 and 12,
// among W2's stores. The other six get nothing, 5 due.
TEST_F(Simulation, AShortSupplierServesItsStoresInRowOrderAcrossALongRow) {
  for (int reps : {1, 16}) {
    SCOPED_TRACE(reps);
    Settings(1, reps, true);
    std::vector<NodeSpec> nodes = {{.Name = "V"}, {.Name = "W1"}, {.Name = "W2"}};
    std::vector<ArcSpec> arcs = {{"EXTERNAL", "V"}, {"V", "W1"}, {"V", "W2"}};
    auto store = [](int i) { return std::string(i < 10 ? "S0" : "S") + std::to_string(i); };
    for (int i = 0; i < 20; ++i) {
      nodes.push_back({.Name = store(i)});
      arcs.push_back({i < 10 ? "W1" : "W2", store(i)});
    }
    TestNetwork net(Ctx(), nodes, arcs);
    ASSERT_EQ(net.Link(), 0);
    for (int i = 0; i < 20; ++i) Levels(net, store(i), {0}, {5});
    net.Node("W1").Ser.AmountSeries = Array(net, std::vector<double>{20});
    net.Node("W2").Ser.AmountSeries = Array(net, std::vector<double>{50});
    // Row positions of W1's stores S00..S09; W2's fill the rest in turn.
    const int position[10] = {12, 19, 6, 14, 3, 17, 9, 15, 18, 16};
    std::vector<std::string> row(20);
    for (int i = 0; i < 10; ++i) row[position[i]] = store(i);
    for (int i = 10, at = 0; i < 20; ++i, ++at) {
      while (!row[at].empty()) ++at;
      row[at] = store(i);
    }
    std::vector<int32_t> serve;
    for (int r = 0; r < reps; ++r)
      for (const std::string& name : row) serve.push_back(net.Index(name));
    velt::EchelonGroup& stores = net.Net->Groups[net.Node("S00").In.Echelon - 1];
    ASSERT_EQ(stores.Count, 20);
    stores.ProcessingOrder = Array(net, serve);
    ASSERT_EQ(velt::SimulateNetwork(Ctx()), 0);

    // Served: S04 (position 3), S02 (6), S06 (9), S00 (12).
    for (int i = 0; i < 10; ++i) {
      SCOPED_TRACE(store(i));
      const bool served = i == 4 || i == 2 || i == 6 || i == 0;
      EXPECT_EQ(At(net, store(i), 0).PlannedReceipt.Mean, served ? 5 : 0);
      EXPECT_EQ(At(net, store(i), 0).Shortfall.Mean, served ? 0 : 5);
    }
    for (int i = 10; i < 20; ++i) {
      SCOPED_TRACE(store(i));
      EXPECT_EQ(At(net, store(i), 0).PlannedReceipt.Mean, 5);
      EXPECT_EQ(At(net, store(i), 0).Shortfall.Mean, 0);
    }
    EXPECT_EQ(At(net, "W1", 0).OnHand.Mean, 0);
    EXPECT_EQ(At(net, "W2", 0).OnHand.Mean, 0);
  }
}

// A request cut to the order maximum keeps the rest due, so every unit A
// ordered reaches it once W has stock (A: order maximum 15, no lead time;
// W has stock only in period 3):
//   t0: order 15, nothing shipped: 15 due. t1: order 15: 30 due.
//   t2: no order; the 30 due goes as 15 (the maximum) from the old
//       backorders, then 15 more with the period's requests.
TEST_F(Simulation, RequestsAboveTheOrderMaximumStayDue) {
  Settings(3, 1, true);
  TestNetwork net(Ctx(), {{.Name = "A"}, {.Name = "W"}}, {{"EXTERNAL", "W"}, {"W", "A"}});
  ASSERT_EQ(net.Link(), 0);
  Levels(net, "A", {15, 30, 30}, {15, 30, 30});
  net.Node("A").In.OrderMax = 15;
  net.Node("W").Ser.AmountSeries = Array(net, std::vector<double>{0, 0, 100});
  ASSERT_EQ(velt::SimulateNetwork(Ctx()), 0);
  EXPECT_EQ(At(net, "A", 0).Order.Mean, 15);
  EXPECT_EQ(At(net, "A", 1).Order.Mean, 15);
  EXPECT_EQ(At(net, "A", 1).Shortfall.Mean, 30);
  EXPECT_EQ(At(net, "A", 2).Order.Mean, 0);
  EXPECT_EQ(At(net, "A", 2).PlannedReceipt.Mean, 30);
  EXPECT_EQ(At(net, "A", 2).Shortfall.Mean, 0);
  EXPECT_EQ(At(net, "W", 2).OnHand.Mean, 70);
  EXPECT_LE(net.Net->Sim->Audit->MaxOrderImbalance, 1e-12);
}

// Run modes 7 and 8: the first period of an upstream node shows the
// allocation the order creation made (V supplies W and C, W supplies A).
// W had S0 = 30 for D0 = 40 requested; V had S0 = 50 for D0 = 10 and faces
// external demand 20 that its empty stock could not serve (simulated fill
// rate 0): (0 * 20 + 10) / (10 + 20). A starts with 5 of its first order
// unallocated and W has nothing to ship.
TEST_F(Simulation, FirstPeriodOfTheOrderRunModes) {
  step_.Ctx->Mode = velt::kOrderKpi;
  Settings(2, 1, true);
  TestNetwork net(Ctx(), {{.Name = "A"}, {.Name = "C"}, {.Name = "V"}, {.Name = "W"}},
                  {{"EXTERNAL", "V"}, {"V", "C"}, {"V", "W"}, {"W", "A"}});
  ASSERT_EQ(net.Link(), 0);
  Demand(net, "V", {20, 20});
  net.Node("V").Ser.DemandSeries[0].Variance = 4;
  net.Node("W").Sim.FirstRequested = 40;
  net.Node("W").Sim.FirstStock = 30;
  net.Node("V").Sim.FirstRequested = 10;
  net.Node("V").Sim.FirstStock = 50;
  net.Node("A").Sim.FirstDueIn = 5;
  ASSERT_EQ(velt::SimulateNetwork(Ctx()), 0);

  const PeriodRates& w = RatesAt(net, "W", 0);
  EXPECT_EQ(w.ReadyRate, 0);
  EXPECT_EQ(w.FillRate, 0.75);
  EXPECT_EQ(w.BackorderRatio, 0.25);
  EXPECT_EQ(w.InternalDemand.Mean, 40);
  EXPECT_EQ(w.InternalDemand.Variance, 0);
  const PeriodRates& v = RatesAt(net, "V", 0);
  EXPECT_EQ(v.ReadyRate, 0);  // the simulated one: D0 <= S0
  EXPECT_DOUBLE_EQ(v.FillRate, 1.0 / 3);
  EXPECT_DOUBLE_EQ(v.BackorderRatio, 2.0 / 3);
  EXPECT_EQ(v.InternalDemand.Mean, 30);
  EXPECT_EQ(v.InternalDemand.Variance, 4);
  // Later periods are simulated: no successor orders.
  EXPECT_EQ(RatesAt(net, "W", 1).InternalDemand.Mean, 0);
  EXPECT_TRUE(IsMissing(RatesAt(net, "W", 1).ReadyRate));
  EXPECT_EQ(At(net, "A", 0).Shortfall.Mean, 5);
  EXPECT_EQ(At(net, "A", 1).Shortfall.Mean, 5);
}

// The distribution library's measures of a base-stock level S with
// protection demand over L + 1 periods (review every period).
struct Analytic {
  double ReadyRate, FillRate, OnHandMean, OnHandVar, BacklogMean, BacklogVar;
};
Analytic StationaryMeasures(double mean, double var, int lead, double level, bool discrete) {
  dist::DistRecord rec{};
  const auto model = discrete ? dist::DistKind::DiscreteModel : dist::DistKind::ContinuousModel;
  rec.DistType = model;
  rec.ProtectionMean = mean * (lead + 1);
  rec.ProtectionVar = var * (lead + 1);
  rec.LeadTimePeriods = lead;
  rec.ReviewPeriods = 1;
  rec.Level = level;
  Analytic a{};
  dist::EvalReadyRate(rec);
  a.ReadyRate = rec.ReadyRate;
  rec.DistType = model;
  dist::EvalFillRate(rec);
  a.FillRate = rec.FillRate;
  dist::DistRecord fit{};
  fit.DistType = model;
  dist::FitDistribution(fit, rec.ProtectionMean, rec.ProtectionVar);
  fit.ProtectionMean = rec.ProtectionMean;
  fit.ProtectionVar = rec.ProtectionVar;
  fit.Level = level;
  dist::DistOnHandMoments(fit);
  dist::DistBacklogMoments(fit);
  a.OnHandMean = fit.OnHandMean;
  a.OnHandVar = fit.OnHandVar;
  a.BacklogMean = fit.BacklogMean;
  a.BacklogVar = fit.BacklogVar;
  return a;
}

// A single stocking point under a base-stock level S reaches the stationary
// measures: on-hand (S - D)+ and backlog (D - S)+ with D the demand over the
// lead time and the period, ready rate P(D <= S), fill rate (E[(S -
// D_L)+] - E[(S - D)+]) / mean. The run is one long sequence of R x T
// periods; its averages have standard errors of about sigma / sqrt(R T /
// (L + 1)) (values L + 1 periods apart are independent).
TEST_F(Simulation, OneStockingPointMeetsTheStationaryMeasures) {
#ifdef TOV_SANITIZED
  const int reps = 200;
#else
  const int reps = 2000;
#endif
  struct Case {
    const char* Name;
    bool Discrete;
    double Mean, Var, Level;
    int Lead;
  } cases[] = {{"Poisson", true, 20, 20, 66, 2}, {"normal", false, 100, 400, 230, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Settings(52, reps, false);
    Ctx()->DemandModel = static_cast<int16_t>(c.Discrete ? dist::DistKind::DiscreteModel
                                                         : dist::DistKind::ContinuousModel);
    Ctx()->RandomSeed = 17;
    TestNetwork net(Ctx(), {{.Name = "A", .LeadTime = c.Lead}}, {{"EXTERNAL", "A"}});
    ASSERT_EQ(net.Link(), 0);
    // Integer levels: reordering below S keeps the position at S after
    // every demand; continuous ones order every period.
    Levels(net, "A", std::vector<double>(52, c.Discrete ? c.Level - 1 : c.Level),
           std::vector<double>(52, c.Level));
    net.Node("A").Ser.DemandSeries = Array(net, std::vector<MomentPair>(52, {c.Mean, c.Var}));
    ASSERT_EQ(velt::SeedNodeStreams(Ctx()), 0);
    ASSERT_EQ(velt::SampleExternalDemand(Ctx()), 0);
    ASSERT_EQ(velt::SimulateNetwork(Ctx()), 0);

    double on_hand = 0, on_hand_var = 0, backlog = 0, backlog_var = 0;
    for (int t = 0; t < 52; ++t) {
      on_hand += At(net, "A", t).OnHand.Mean / 52;
      on_hand_var += At(net, "A", t).OnHand.Variance / 52;
      backlog += At(net, "A", t).Backlog.Mean / 52;
      backlog_var += At(net, "A", t).Backlog.Variance / 52;
    }
    const Analytic a = StationaryMeasures(c.Mean, c.Var, c.Lead, c.Level, c.Discrete);
    const double n = static_cast<double>(reps) * 52 / (c.Lead + 1);
    const velt::NodeSimulation& total = net.Node("A").Sim;
    EXPECT_NEAR(total.ReadyRate, a.ReadyRate, 4 * std::sqrt(a.ReadyRate * (1 - a.ReadyRate) / n));
    // Unfilled demand per period is at most the period's demand.
    EXPECT_NEAR(total.FillRate, a.FillRate,
                4 * std::sqrt(c.Var + c.Mean * c.Mean) / c.Mean / std::sqrt(n));
    EXPECT_NEAR(on_hand, a.OnHandMean, 4 * std::sqrt(a.OnHandVar / n));
    EXPECT_NEAR(backlog, a.BacklogMean, 4 * std::sqrt(a.BacklogVar / n));
    // Variances within 10 %; a wrong model is far off.
    EXPECT_NEAR(on_hand_var, a.OnHandVar, 0.1 * a.OnHandVar);
    EXPECT_NEAR(backlog_var, a.BacklogVar, 0.1 * a.BacklogVar);
    EXPECT_GT(a.ReadyRate, 0.8);
    EXPECT_LT(a.ReadyRate, 0.99);
  }
}

// Conservation in every replication of a network with an assembly (M takes
// 2 of P1 and 1 of P2 per unit), batches, order limits, a lead-time range,
// intermittent demand, periods without demand and negative levels, served
// in random order, starting afresh and continuing alike:
//   stock:   on-hand at start + received = shipped down + taken + at end;
//   orders:  due at start + ordered + over-shipped = shipped in + due at end;
//   demand:  external demand = taken + backlog added;
// no supplier ships stock it does not hold; backorders are never negative.
TEST_F(Simulation, StockAndOrdersAreConservedInEveryReplication) {
  for (bool amount : {true, false}) {
    SCOPED_TRACE(amount ? "afresh" : "continued");
    const int periods = 20, reps = 44;
    Settings(periods, reps, amount);
    Ctx()->DemandModel = static_cast<int16_t>(dist::DistKind::DiscreteModel);
    Ctx()->RandomSeed = 3;
    std::unique_ptr<TestNetwork> mixed = MixedNetwork(periods);
    TestNetwork& net = *mixed;
    ASSERT_NE(net.Node("R1").Paths.LeadTimeSamples, nullptr);
    ASSERT_EQ(velt::SimulateNetwork(Ctx()), 0);
    const char* stores[] = {"R1", "R2", "R3", "R4", "R5"};

    const velt::SimAudit& audit = *net.Net->Sim->Audit;
    EXPECT_EQ(audit.NodeReplications, 12 * reps);
    EXPECT_LE(audit.MaxStockImbalance, 1e-12);
    EXPECT_LE(audit.MaxOrderImbalance, 1e-12);
    EXPECT_LE(audit.MaxDemandImbalance, 1e-12);
    EXPECT_GE(audit.LowestSupplierStock, 0.0);
    EXPECT_GE(audit.LowestBackorder, 0.0);
    EXPECT_GT(audit.Shipped, 0.0);
    EXPECT_GT(audit.Taken, 0.0);
    // The scenario does reach shortages upstream and in the stores.
    double shortfall = 0, backlog = 0;
    for (int t = 0; t < periods; ++t) {
      shortfall += At(net, "R1", t).Shortfall.Mean + At(net, "M", t).Shortfall.Mean;
      backlog += At(net, "R5", t).Backlog.Mean;
      for (const char* s : stores) {
        const PeriodRates& r = RatesAt(net, s, t);
        if (!IsMissing(r.ReadyRate)) {
          EXPECT_GE(r.ReadyRate, 0.0);
          EXPECT_LE(r.ReadyRate, 1.0);
          EXPECT_LE(r.FillRate, 1.0);
        }
      }
    }
    EXPECT_GT(shortfall, 0.0);
    EXPECT_GT(backlog, 0.0);  // R5 never orders before a backlog of 4
    // M's demand is 1 x its successors' orders; P1's is 2 x M's.
    EXPECT_DOUBLE_EQ(RatesAt(net, "P1", 5).InternalDemand.Mean, 2 * At(net, "M", 5).Order.Mean);
    EXPECT_DOUBLE_EQ(RatesAt(net, "P1", 5).InternalDemand.Variance,
                     4 * At(net, "M", 5).Order.Variance);
    // Periods 1, 4, 7, ... of R5 have no demand.
    EXPECT_EQ(At(net, "R5", 3).TotalDemand.Mean, 0);
    EXPECT_TRUE(IsMissing(RatesAt(net, "R5", 3).FillRate));
  }
}

// A supplier holding enough ships a request settled afresh, also when
// nothing else is due: an order of the minimum 7 (the order rule raises 3
// to one batch of 5, then to the minimum) goes out as two batches of 5.
//   W: 100 arrive in period 1; A (batches of 5, minimum 7, no lead time):
//   position 0 <= 2: x = 3 -> 5 -> 7 ordered; W ships 10; A receives 10.
TEST_F(Simulation, AnOrderOfAMinimumOffTheBatchGridShipsInWholeBatches) {
  for (int reps : {1, 16}) {  // one replication, and a block side by side
    SCOPED_TRACE(reps);
    Settings(1, reps, true);
    TestNetwork net(Ctx(), {{.Name = "A"}, {.Name = "W"}}, {{"EXTERNAL", "W"}, {"W", "A"}});
    ASSERT_EQ(net.Link(), 0);
    Levels(net, "A", {2}, {3});
    net.Node("A").In.BatchSize = 5;
    net.Node("A").In.OrderMin = 7;
    net.Node("W").Ser.AmountSeries = Array(net, std::vector<double>{100});
    ASSERT_EQ(velt::SimulateNetwork(Ctx()), 0);
    EXPECT_EQ(At(net, "A", 0).Order.Mean, 7);
    EXPECT_EQ(At(net, "A", 0).PlannedReceipt.Mean, 10);
    EXPECT_EQ(At(net, "A", 0).Shortfall.Mean, 0);
    EXPECT_EQ(At(net, "W", 0).OnHand.Mean, 90);
  }
}

// Blocks of replications side by side, and the nodes of a replication
// that continues the one before, run in packs of four doubles where the
// processor has AVX2 and in pairs otherwise: every statistic comes out the
// same to the last bit. (Without AVX2 both runs use pairs.)
class PackWidth : public Simulation, public ::testing::WithParamInterface<bool> {};

TEST_P(PackWidth, ChangesNoResult) {
  const int periods = 20, reps = 44;  // afresh: blocks of 16, 16 and 8, then four alone
  Settings(periods, reps, GetParam());
  Ctx()->DemandModel = static_cast<int16_t>(dist::DistKind::DiscreteModel);
  Ctx()->RandomSeed = 5;
  std::unique_ptr<TestNetwork> mixed = MixedNetwork(periods);
  ASSERT_EQ(velt::SimulateNetwork(Ctx()), 0);
  // When the replications continue each other, R4 to R7 are a pack that
  // shares its supplier.
  if (!GetParam()) {
    const velt::NetworkSimulation& sim = *mixed->Net->Sim;
    const int32_t r4 = sim.NodeSlot[mixed->Index("R4")];
    ASSERT_EQ(sim.PlainRun[r4], 4);
    ASSERT_EQ(sim.SupplierRun[r4], 4);
  }
  const velt::NetworkSimulation& sim = *mixed->Net->Sim;
  const std::size_t cells = static_cast<std::size_t>(sim.Slots) * periods;
  const std::vector<PeriodStats> wide(sim.Stats, sim.Stats + cells);
  const std::vector<PeriodRates> wide_rates(sim.Rates, sim.Rates + cells);
  struct Narrow {
    Narrow() { velt::UseNarrowSimulationPacks(true); }
    ~Narrow() { velt::UseNarrowSimulationPacks(false); }
  };
  {
    Narrow pairs;
    ASSERT_EQ(velt::RunNetworkSimulation(Ctx()), 0);
  }
  EXPECT_EQ(std::memcmp(wide.data(), sim.Stats, cells * sizeof(PeriodStats)), 0);
  EXPECT_EQ(std::memcmp(wide_rates.data(), sim.Rates, cells * sizeof(PeriodRates)), 0);
  // R2's minimum off its batch grid was ordered and shipped as 12.
  double ordered = 0, received = 0;
  for (int t = 0; t < periods; ++t) {
    ordered += At(*mixed, "R2", t).Order.Mean;
    received += At(*mixed, "R2", t).PlannedReceipt.Mean;
  }
  EXPECT_GT(received, ordered);
}
INSTANTIATE_TEST_SUITE_P(Simulation, PackWidth, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Afresh" : "Continued";
                         });

// A network whose inventory positions follow from the demand alone (one
// supplier at arc quantity 1 or EXTERNAL, no batches, no order minimum,
// fixed lead times) plans its orders first and then runs each node over
// passes of several replications, continued runs and fresh starts from
// AMOUNT (with scheduled receipts) alike. With whole demands
// every statistic must come out as the period-by-period loop finds it, to
// the last bit: here with short warehouses rationing in the serving order,
// a warehouse with external demand of its own, a store supplied by the
// top node beside two warehouses, lead times 0 to 3, demand windows, and
// R = 37 (a small network's passes take 16: passes of 16, 16 and 5). In
// the audit build stock and orders are conserved in every replication of
// the passes too.
TEST_F(Simulation, OrdersPlannedFirstChangeNoResult) {
  const int periods = 9, reps = 37;
  Settings(periods, reps, false);
  Ctx()->DemandModel = static_cast<int16_t>(dist::DistKind::DiscreteModel);
  Ctx()->RandomSeed = 11;
  const std::vector<std::string> stores = {"S1", "S2", "S3", "S4", "S5",
                                           "S6", "S7", "S8", "S9", "S10"};
  std::vector<NodeSpec> nodes = {
      {.Name = "D", .LeadTime = 2}, {.Name = "W1", .LeadTime = 1}, {.Name = "W2", .LeadTime = 0}};
  std::vector<ArcSpec> arcs = {{"EXTERNAL", "D"}, {"D", "W1"}, {"D", "W2"}, {"D", "S10"}};
  for (std::size_t i = 0; i < stores.size(); ++i) {
    nodes.push_back({.Name = stores[i], .LeadTime = static_cast<int>(i % 4)});
    if (i < 5)
      arcs.push_back({"W1", stores[i]});
    else if (i < 9)
      arcs.push_back({"W2", stores[i]});
  }
  TestNetwork net(Ctx(), nodes, arcs);
  ASSERT_EQ(net.Link(), 0);
  auto flat = [&](double x) { return std::vector<double>(periods, x); };
  for (const std::string& s : stores) {
    net.Node(s).Ser.DemandSeries = Array(net, std::vector<MomentPair>(periods, {5, 10}));
    Levels(net, s, flat(8), flat(20));
  }
  net.Node("W1").Ser.DemandSeries = Array(net, std::vector<MomentPair>(periods, {3, 6}));
  Levels(net, "W1", flat(30), flat(45));
  Levels(net, "W2", flat(15), flat(25));
  Levels(net, "D", flat(60), flat(90));
  ASSERT_EQ(velt::SeedNodeStreams(Ctx()), 0);
  ASSERT_EQ(velt::SampleExternalDemand(Ctx()), 0);
  ASSERT_EQ(velt::SampleProcessingOrder(Ctx()), 0);

  struct Run {
    std::vector<PeriodStats> stats;
    std::vector<PeriodRates> rates;
    std::vector<MomentPair> windows;
  };
  // Builds the simulation afresh (planning first or not), with demand
  // windows of 0 to 3 periods, and runs it.
  auto simulate = [&](bool first, bool narrow) {
    velt::UseOrdersFirst(first);
    velt::UseNarrowSimulationPacks(narrow);
    net.Net->Sim = nullptr;
    EXPECT_EQ(velt::MakeNetworkSimulation(Ctx()), 0);
    velt::NetworkSimulation& sim = *net.Net->Sim;
    for (int32_t k = 0; k < sim.Slots; ++k) sim.Params[k].DemandWindow = k % 4;
    EXPECT_EQ(velt::RunNetworkSimulation(Ctx()), 0);
    velt::UseOrdersFirst(true);
    velt::UseNarrowSimulationPacks(false);
    const std::size_t cells = static_cast<std::size_t>(sim.Slots) * periods;
    Run run{{sim.Stats, sim.Stats + cells}, {sim.Rates, sim.Rates + cells}, {}};
    for (int32_t k = 0; k < sim.Slots; ++k) run.windows.push_back(sim.Params[k].WindowDemand);
    return run;
  };
  auto same = [](const Run& a, const Run& b) {
    EXPECT_EQ(a.stats.size(), b.stats.size());
    EXPECT_EQ(std::memcmp(a.stats.data(), b.stats.data(), a.stats.size() * sizeof(PeriodStats)), 0);
    EXPECT_EQ(std::memcmp(a.rates.data(), b.rates.data(), a.rates.size() * sizeof(PeriodRates)), 0);
    for (std::size_t k = 0; k < a.windows.size(); ++k) {
      EXPECT_EQ(a.windows[k].Mean, b.windows[k].Mean) << k;
      EXPECT_EQ(a.windows[k].Variance, b.windows[k].Variance) << k;
    }
  };

  for (bool amount : {false, true}) {
    SCOPED_TRACE(amount ? "afresh" : "continued");
    Settings(periods, reps, amount);
    if (amount)
      for (const char* s : {"D", "W1", "S2", "S7"}) {
        std::vector<double> scheduled(periods, 0.0);
        scheduled[0] = s[0] == 'D' ? 50 : 12;
        scheduled[2] = 7;  // within some lead times, beyond others
        scheduled[5] = 4;
        net.Node(s).Ser.AmountSeries = Array(net, scheduled);
      }
    const Run planned = simulate(true, false);
    const velt::NetworkSimulation& sim = *net.Net->Sim;
    ASSERT_EQ(sim.OrdersFirst, 1);
    ASSERT_EQ(sim.Chunk, 16);
    if (const velt::SimAudit* audit = sim.Audit) {
      EXPECT_EQ(audit->NodeReplications, 13 * reps);
      EXPECT_LE(audit->MaxStockImbalance, 1e-12);
      EXPECT_LE(audit->MaxOrderImbalance, 1e-12);
      EXPECT_LE(audit->MaxDemandImbalance, 1e-12);
      EXPECT_GE(audit->LowestSupplierStock, 0.0);
      EXPECT_GE(audit->LowestBackorder, 0.0);
      EXPECT_GT(audit->Shipped, 0.0);
    }
    // The scenario does ration: stores wait for W1 and W2, W1 backorders.
    double shortfall = 0, backlog = 0, window = 0;
    for (int t = 0; t < periods; ++t) {
      for (const char* s : {"S1", "S6"}) shortfall += At(net, s, t).Shortfall.Mean;
      backlog += At(net, "W1", t).Backlog.Mean;
    }
    for (const MomentPair& w : planned.windows) window += w.Mean;
    EXPECT_GT(shortfall, 0.0);
    EXPECT_GT(backlog, 0.0);
    EXPECT_GT(window, 0.0);

    const Run stepped = simulate(false, false);
    EXPECT_EQ(net.Net->Sim->OrdersFirst, 0);
    same(planned, stepped);
    same(planned, simulate(true, true));  // nodes in pairs instead of fours
  }
}

// A run for the totals of the upper groups only (the correction of one
// echelon group) leaves the lower groups out where the orders are planned
// first: the upper nodes' totals as a full run gives them, to the last bit,
// also over several passes (R = 37: passes of 16, 16 and 5, whose demand
// from the groups left out is summed anew each pass); the nodes left out
// keep theirs.
TEST_F(Simulation, ARunOfTheUpperGroupsGivesTheirTotalsAsAFullRun) {
  const int periods = 9, reps = 37;
  Settings(periods, reps, false);
  Ctx()->DemandModel = static_cast<int16_t>(dist::DistKind::DiscreteModel);
  Ctx()->RandomSeed = 5;
  std::vector<NodeSpec> nodes = {
      {.Name = "D", .LeadTime = 2}, {.Name = "W1", .LeadTime = 1}, {.Name = "W2", .LeadTime = 0}};
  std::vector<ArcSpec> arcs = {{"EXTERNAL", "D"}, {"D", "W1"}, {"D", "W2"}};
  const std::vector<std::string> stores = {"S1", "S2", "S3", "S4", "S5", "S6"};
  for (std::size_t i = 0; i < stores.size(); ++i) {
    nodes.push_back({.Name = stores[i], .LeadTime = static_cast<int>(i % 3)});
    arcs.push_back({i < 3 ? "W1" : "W2", stores[i]});
  }
  TestNetwork net(Ctx(), nodes, arcs);
  ASSERT_EQ(net.Link(), 0);
  auto flat = [&](double x) { return std::vector<double>(periods, x); };
  for (const std::string& s : stores) {
    net.Node(s).Ser.DemandSeries = Array(net, std::vector<MomentPair>(periods, {5, 10}));
    Levels(net, s, flat(8), flat(20));
  }
  Levels(net, "W1", flat(20), flat(35));
  Levels(net, "W2", flat(15), flat(25));
  Levels(net, "D", flat(40), flat(70));
  ASSERT_EQ(velt::SeedNodeStreams(Ctx()), 0);
  ASSERT_EQ(velt::SampleExternalDemand(Ctx()), 0);
  ASSERT_EQ(velt::SampleProcessingOrder(Ctx()), 0);
  ASSERT_EQ(velt::SimulateNetwork(Ctx()), 0);
  ASSERT_EQ(net.Net->Sim->OrdersFirst, 1);
  ASSERT_EQ(net.Net->Sim->Chunk, 16);
  auto totals = [&](const char* name) {
    const velt::NodeSimulation& sim = net.Node(name).Sim;
    return std::vector<double>{sim.ReadyRate,     sim.FillRate,     sim.BackorderRatio,
                               sim.ShortfallMean, sim.ShortfallVar, sim.SimMeanDemand,
                               sim.SimVarDemand,  sim.WaitMean};
  };
  const std::vector<const char*> upper = {"D", "W1", "W2"};
  std::vector<std::vector<double>> full;
  for (const char* name : upper) full.push_back(totals(name));
  // The scenario rations: W1 waits for D.
  EXPECT_GT(net.Node("W1").Sim.ShortfallMean, 0.0);

  // The stores' levels move; a run of the groups from 1 up sees their new
  // orders, the stores keep the totals of the run before.
  const std::vector<double> store_before = totals("S1");
  for (const std::string& s : stores) Levels(net, s, flat(12), flat(26));
  ASSERT_EQ(velt::RunNetworkSimulationFrom(Ctx(), 1), 0);
  EXPECT_EQ(totals("S1"), store_before);
  std::vector<std::vector<double>> partial;
  for (const char* name : upper) partial.push_back(totals(name));
  ASSERT_EQ(velt::RunNetworkSimulation(Ctx()), 0);
  for (std::size_t i = 0; i < upper.size(); ++i) {
    SCOPED_TRACE(upper[i]);
    EXPECT_EQ(partial[i], totals(upper[i]));
    EXPECT_NE(partial[i], full[i]);  // the stores' new orders do reach them
  }
  EXPECT_NE(totals("S1"), store_before);
}

// The serving orders a run draws block by block, against the same orders
// given whole (as ServingOrders makes them for all R replications): the
// same results to the last bit, afresh and continued, with orders planned
// first and period by period (R = 45: blocks of 16, 8 and 1 side by side;
// passes of 16 and 13), and the one way as the other. D is short for W1
// and W2; W1 for its 2 stores among the 19 (sorted by their places in the
// order when planned first), W2 for its 17 (picked out of the order by a
// scan).
TEST_F(Simulation, DrawnServingOrdersAreTheOrdersGiven) {
  const int periods = 8, reps = 45;
  Settings(periods, reps, false);
  // Whole units: the two ways add the same values in other orders.
  Ctx()->DemandModel = static_cast<int16_t>(dist::DistKind::DiscreteModel);
  Ctx()->RandomSeed = 3;
  std::vector<NodeSpec> nodes = {
      {.Name = "D", .LeadTime = 1}, {.Name = "W1", .LeadTime = 1}, {.Name = "W2", .LeadTime = 0}};
  std::vector<ArcSpec> arcs = {{"EXTERNAL", "D"}, {"D", "W1"}, {"D", "W2"}};
  std::vector<std::string> stores;
  for (int i = 0; i < 19; ++i) {
    stores.push_back("S" + std::to_string(i));
    nodes.push_back({.Name = stores.back(), .LeadTime = i % 3});
    arcs.push_back({i < 2 ? "W1" : "W2", stores.back()});
  }
  TestNetwork net(Ctx(), nodes, arcs);
  ASSERT_EQ(net.Link(), 0);
  ASSERT_EQ(net.Net->Groups[0].Count, 19);
  auto flat = [&](double x) { return std::vector<double>(periods, x); };
  for (const std::string& s : stores) {
    net.Node(s).Ser.DemandSeries = Array(net, std::vector<MomentPair>(periods, {5, 10}));
    Levels(net, s, flat(8), flat(20));
  }
  Levels(net, "W1", flat(6), flat(14));
  Levels(net, "W2", flat(40), flat(70));
  Levels(net, "D", flat(30), flat(60));
  ASSERT_EQ(velt::SeedNodeStreams(Ctx()), 0);
  ASSERT_EQ(velt::SampleExternalDemand(Ctx()), 0);
  ASSERT_EQ(velt::SampleProcessingOrder(Ctx()), 0);

  auto simulate = [&](bool first) {
    velt::UseOrdersFirst(first);
    net.Net->Sim = nullptr;
    EXPECT_EQ(velt::MakeNetworkSimulation(Ctx()), 0);
    EXPECT_EQ(velt::RunNetworkSimulation(Ctx()), 0);
    velt::UseOrdersFirst(true);
    const velt::NetworkSimulation& sim = *net.Net->Sim;
    EXPECT_EQ(sim.OrdersFirst, first ? 1 : 0);
    return std::vector<PeriodStats>(sim.Stats,
                                    sim.Stats + static_cast<std::size_t>(sim.Slots) * periods);
  };
  auto give = [&](bool given) {
    for (int level = 0; level < 2; ++level) {
      velt::EchelonGroup& group = net.Net->Groups[level];
      group.ProcessingOrder = nullptr;
      if (!given) continue;
      std::vector<int32_t> all(static_cast<std::size_t>(reps) * periods * group.Count);
      ASSERT_TRUE(velt::ServingOrders(net.Net, level, periods, 0, reps, all.data()));
      group.ProcessingOrder = Array(net, all);
    }
  };
  for (bool amount : {false, true}) {
    Settings(periods, reps, amount);
    if (amount)
      for (const char* s : {"D", "W2", "S0", "S5"})
        net.Node(s).Ser.AmountSeries = Array(net, std::vector<double>{10, 0, 4, 0, 0, 3, 0, 0});
    std::vector<PeriodStats> planned;
    for (bool first : {true, false}) {
      SCOPED_TRACE(std::string(amount ? "afresh" : "continued") + (first ? ", planned first" : ""));
      give(false);
      const std::vector<PeriodStats> drawn = simulate(first);
      // Period by period as with the orders planned first.
      if (first)
        planned = drawn;
      else
        EXPECT_EQ(std::memcmp(drawn.data(), planned.data(), drawn.size() * sizeof(PeriodStats)), 0);
      // The stores of both warehouses wait for stock.
      double w1 = 0, w2 = 0;
      for (int t = 0; t < periods; ++t) {
        w1 += At(net, "S1", t).Shortfall.Mean;
        w2 += At(net, "S7", t).Shortfall.Mean;
      }
      EXPECT_GT(w1, 0.0);
      EXPECT_GT(w2, 0.0);
      give(true);
      const std::vector<PeriodStats> given = simulate(first);
      give(false);
      ASSERT_EQ(drawn.size(), given.size());
      EXPECT_EQ(std::memcmp(drawn.data(), given.data(), drawn.size() * sizeof(PeriodStats)), 0);
      // A second run of the same simulation draws the same orders again.
      EXPECT_EQ(velt::RunNetworkSimulation(Ctx()), 0);
      EXPECT_EQ(std::memcmp(drawn.data(), net.Net->Sim->Stats, drawn.size() * sizeof(PeriodStats)),
                0);
    }
  }
}

// A warehouse short only now and then: most blocks of replications need
// no serving order, and a block that does is drawn where the stream
// stands after those passed over. The drawn orders are those given whole,
// block by block side by side, one replication at a time and in passes.
TEST_F(Simulation, ServingOrdersPassOverTheBlocksThatNeedNone) {
  const int periods = 5, reps = 150;
  Ctx()->DemandModel = static_cast<int16_t>(dist::DistKind::DiscreteModel);
  Ctx()->RandomSeed = 9;
  Settings(periods, reps, false);
  TestNetwork net(Ctx(),
                  {{.Name = "W", .LeadTime = 1}, {.Name = "A"}, {.Name = "B"}, {.Name = "C"}},
                  {{"EXTERNAL", "W"}, {"W", "A"}, {"W", "B"}, {"W", "C"}});
  ASSERT_EQ(net.Link(), 0);
  auto flat = [&](double x) { return std::vector<double>(periods, x); };
  for (const char* s : {"A", "B", "C"}) {
    net.Node(s).Ser.DemandSeries = Array(net, std::vector<MomentPair>(periods, {2, 2}));
    Levels(net, s, flat(3), flat(6));
  }
  Levels(net, "W", flat(14), flat(22));
  net.Node("W").Ser.AmountSeries = Array(net, flat(0.0));
  ASSERT_EQ(velt::SeedNodeStreams(Ctx()), 0);
  ASSERT_EQ(velt::SampleExternalDemand(Ctx()), 0);
  ASSERT_EQ(velt::SampleProcessingOrder(Ctx()), 0);
  velt::EchelonGroup& stores = net.Net->Groups[0];
  std::vector<int32_t> all(static_cast<std::size_t>(reps) * periods * 3);
  ASSERT_TRUE(velt::ServingOrders(net.Net, 0, periods, 0, reps, all.data()));
  for (bool amount : {false, true}) {
    Settings(periods, reps, amount);
    if (amount) net.Node("W").Ser.AmountSeries = Array(net, std::vector<double>{22, 0, 0, 0, 0});
    for (bool first : {true, false}) {
      SCOPED_TRACE(std::string(amount ? "afresh" : "continued") + (first ? ", planned first" : ""));
      velt::UseOrdersFirst(first);
      std::vector<PeriodStats> runs[2];
      for (int given = 0; given < 2; ++given) {
        stores.ProcessingOrder = given ? Array(net, all) : nullptr;
        net.Net->Sim = nullptr;
        ASSERT_EQ(velt::SimulateNetwork(Ctx()), 0);
        const velt::NetworkSimulation& sim = *net.Net->Sim;
        runs[given].assign(sim.Stats, sim.Stats + static_cast<std::size_t>(sim.Slots) * periods);
      }
      stores.ProcessingOrder = nullptr;
      velt::UseOrdersFirst(true);
      // The stores wait now and then, not always.
      double shortfall = 0;
      for (int t = 0; t < periods; ++t) shortfall += At(net, "A", t).Shortfall.Mean;
      EXPECT_GT(shortfall, 0.0);
      EXPECT_LT(shortfall, 0.5 * periods);
      EXPECT_EQ(std::memcmp(runs[0].data(), runs[1].data(), runs[0].size() * sizeof(PeriodStats)),
                0);
    }
  }
}

// Levels so large that the sums of squares overflow: the means stay,
// the variances are missing rather than zero.
TEST_F(Simulation, OverflowedSumsAreMissingNotZero) {
  Settings(3, 4, false);
  TestNetwork net(Ctx(), {{.Name = "A"}}, {{"EXTERNAL", "A"}});
  ASSERT_EQ(net.Link(), 0);
  Levels(net, "A", {1e300, 1e300, 1e300}, {1e300, 1e300, 1e300});
  net.Node("A").In.OrderMax = 1e154;
  Demand(net, "A", std::vector<double>(12, 1.0));
  ASSERT_EQ(velt::SimulateNetwork(Ctx()), 0);
  const PeriodStats& st = At(net, "A", 2);
  EXPECT_GT(st.OnHand.Mean, 1e154);
  EXPECT_TRUE(IsMissing(st.OnHand.Variance));
  EXPECT_EQ(RatesAt(net, "A", 2).ReadyRate, 1);

  const MomentPair none = velt::SampleMoments(frame::Missing(), 1, 4);
  EXPECT_TRUE(IsMissing(none.Mean) && IsMissing(none.Variance));
  // (1 + 4 + 9 - 3 * 2^2) / 2 = 1.
  EXPECT_EQ(velt::SampleMoments(6, 14, 3).Variance, 1);
  EXPECT_EQ(velt::SampleMoments(6, 14, 1).Variance, 0);
}

// Every pool allocation of the simulation may fail: 1016 with message
// 1012, no simulation left half made, and a later attempt succeeds.
TEST_F(Simulation, EveryAllocationFailureEndsInOutOfMemory) {
  int failures = 0;
  for (bool amount : {true, false}) {  // afresh, and continued with its orders planned first
    SCOPED_TRACE(amount ? "afresh" : "continued");
    Settings(3, 9, amount);
    TestNetwork net(Ctx(), {{.Name = "A"}, {.Name = "B"}, {.Name = "W"}},
                    {{"EXTERNAL", "W"}, {"W", "A"}, {"W", "B"}});
    ASSERT_EQ(net.Link(), 0);
    Levels(net, "A", {0, 0, 0}, {5, 5, 5});
    ASSERT_EQ(velt::SampleProcessingOrder(Ctx()), 0);  // A and B: orders to draw
    const int before = failures;
    for (long n = 1;; ++n) {
      host_.FailAllocation(n);
      const frame::Status s = velt::SimulateNetwork(Ctx());
      const bool failed = !host_.FailurePending();
      host_.FailAllocation(0);
      if (!failed) {
        EXPECT_EQ(s, 0);
        break;
      }
      ++failures;
      EXPECT_EQ(s, frame::kOutOfMemory) << n;
      EXPECT_EQ(net.Net->Sim, nullptr) << n;
      EXPECT_EQ(host_.Count(1012), failures) << n;
    }
    EXPECT_GT(failures - before, 15);
    if (!amount) {
      EXPECT_EQ(net.Net->Sim->OrdersFirst, 1);
    }
    // Afresh A starts empty and orders 5; continued, its first replication
    // starts with its order-up-to level 5 and, without demand, never orders.
    EXPECT_EQ(At(net, "W", 0).TotalDemand.Mean, amount ? 5 : 0);
  }
}

}  // namespace
}  // namespace tov::test
