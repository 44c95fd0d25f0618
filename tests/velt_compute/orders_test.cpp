// Orders of the first period and the allocation of scarce supply: the
// invariants of the allocation on random networks (top nodes get their
// orders, no supplier ships more than it holds, nobody gets more than it
// ordered, a supplier with enough stock fills every order), the order rule
// with batches and order limits, the unit penalty cost against the
// newsvendor fractile and the normal loss function, and every allocation
// failure of the three steps.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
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

class Orders : public ::testing::Test {
 protected:
  velt::StepContext* Ctx() { return step_.Ctx; }

  void Settings(int periods, int replications) {
    Ctx()->Horizon = periods;
    Ctx()->ReplicationsInUse = replications;
    Ctx()->InventoryMap->Amount = 4;  // AMOUNT is given: every replication starts afresh
  }
  template <typename T>
  T* Array(TestNetwork& net, const std::vector<T>& values) {
    T* a = frame::PoolNew<T>(net.Net->Pool, values.size() + 1);
    for (std::size_t i = 0; i < values.size(); ++i) a[i] = values[i];
    return a;
  }
  // Levels, amounts and demand of a node as the preparation leaves them:
  // the same levels in every period, every period an order period.
  void Inventory(TestNetwork& net, const std::string& name, double reorder, double upto,
                 std::vector<double> amount, MomentPair demand = {0, 0}) {
    const int periods = Ctx()->Horizon;
    velt::NodeSeries& ser = net.Node(name).Ser;
    amount.resize(periods, 0.0);
    ser.AmountSeries = Array(net, amount);
    ser.ReorderLevelSeries = Array(net, std::vector<double>(periods, reorder));
    ser.OrderUpToSeries = Array(net, std::vector<double>(periods, upto));
    ser.OrderFlags = Array(net, std::vector<int16_t>(periods, 1));
    ser.ReviewLength = Array(net, std::vector<int32_t>(periods, 1));
    if (demand.Mean > 0) {
      ser.DemandSeries = Array(net, std::vector<MomentPair>(periods, demand));
      ser.ExternalDemandMean = demand.Mean;
    }
  }
  // The three steps of the order run modes after the sample paths.
  frame::Status Run() {
    TOV_TRY(velt::PrepareOrderDemand(Ctx()));
    TOV_TRY(velt::ComputeUnitPenaltyCosts(Ctx()));
    return velt::CreateOrders(Ctx());
  }

  FakeHost host_;
  TestStep step_{velt::kCreateOrder};
};

// The order of period 1, one SKU-location supplied from outside per case
// (so it gets its order at once, arriving after its lead time):
//   A: BatchSize 5 makes OrderMin 7 count as 10: a position of 17 (10 on
//      hand + 7 due within the lead time of 1) below the reorder level 18
//      orders 10, although 3 reach the order-up-to level 20;
//   B: a position equal to both levels orders the minimum 4;
//   C: a position above the reorder level orders nothing;
//   D: 57 short in batches of 10 is 60, capped by OrderMax 25 to 20;
//   E: period 1 is no order period; F: its order-up-to level is missing.
TEST_F(Orders, OrderRuleWithBatchesAndLimits) {
  struct Case {
    const char* Name;
    int LeadTime, Batch;
    double OrderMin, OrderMax, Reorder, UpTo;
    std::vector<double> Amount;
    double Order, Position;
  } cases[] = {
      {"A", 1, 5, 7, velt::kHugeValue, 18, 20, {10, 7, 100}, 10, 17},
      {"B", 0, 1, 4, velt::kHugeValue, 20, 20, {20}, 4, 20},
      {"C", 0, 1, 0, velt::kHugeValue, 10, 30, {11}, 0, 11},
      {"D", 2, 10, 0, 25, 50, 60, {1, 1, 1}, 20, 3},
      {"E", 0, 1, 0, velt::kHugeValue, 10, 30, {0}, 0, 0},
      {"F", 0, 1, 0, velt::kHugeValue, 10, 30, {0}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Settings(4, 3);
    TestNetwork net(Ctx(), {{.Name = c.Name, .LeadTime = c.LeadTime}}, {{"EXTERNAL", c.Name}});
    ASSERT_EQ(net.Link(), 0);
    velt::NodeRecord& n = net.Node(c.Name);
    n.In.BatchSize = c.Batch;
    n.In.OrderMin = c.OrderMin;
    n.In.OrderMax = c.OrderMax;
    Inventory(net, c.Name, c.Reorder, c.UpTo, c.Amount, {5, 5});
    if (std::string(c.Name) == "E") n.Ser.OrderFlags[0] = 0;
    if (std::string(c.Name) == "F") n.Ser.OrderUpToSeries[0] = frame::Missing();
    const std::vector<double> before(n.Ser.AmountSeries, n.Ser.AmountSeries + 4);
    ASSERT_EQ(Run(), 0);
    EXPECT_EQ(n.Ord.OrderQuantity, c.Order);
    EXPECT_EQ(n.Ord.AllocatedQuantity, c.Order);
    EXPECT_EQ(n.Ord.InventoryPosition, c.Position);
    EXPECT_EQ(n.Sim.FirstDueIn, 0);
    EXPECT_EQ(n.Ser.OrderFlags[0], 0);  // period 1 has had its order
    EXPECT_EQ(n.Ser.AmountSeries[c.LeadTime], before[c.LeadTime] + c.Order);
    EXPECT_EQ(n.Ord.ReceiptQuantity, n.Ser.AmountSeries[0]);
  }
}

// The rationing example: W holds 50 and its successors A and B order 40
// each in batches of 10. Their demand is deterministic (10 and 5 a
// period), so over the protection interval of period 1 (review 1 + lead
// time 1 = 2 periods: 20 and 10) the expected on-hand at a level S is
// max(S - mu, 0), and without demand variance the unit penalty cost is
// h r/(1 - r): A (h 1, target 0.95) 19, B (h 2, target 0.8) 8. The priority
// of an increment from S to S + 10 is p - (h + p) (o(S+10) - o(S))/10:
//   A: 0->10: 19, 10->20: 19, 20->30: 19 - 20 = -1, 30->40: -1;
//   B: 0->10: 8,  10->20: 8 - 10 = -2, ...
// Increments: A (19), A (19), B (8), A (-1), A (-1): A 40, B 10, 50 used.
TEST_F(Orders, RationingFollowsTheValueOfTheNextBatch) {
  const int reps = 5, periods = 4;
  for (double stock : {50.0, 100.0}) {
    SCOPED_TRACE(stock);
    Settings(periods, reps);
    TestNetwork net(Ctx(),
                    {{.Name = "A", .LeadTime = 1, .ServiceLevel = 0.95, .HoldingCost = 1},
                     {.Name = "B", .LeadTime = 1, .ServiceLevel = 0.8, .HoldingCost = 2},
                     {.Name = "W", .LeadTime = 1}},
                    {{"EXTERNAL", "W"}, {"W", "A"}, {"W", "B"}});
    ASSERT_EQ(net.Link(), 0);
    ASSERT_EQ(net.Net->MaxEchelon, 2);
    net.Node("A").In.BatchSize = net.Node("B").In.BatchSize = 10;
    net.Node("W").In.BatchSize = 1;
    Inventory(net, "A", 30, 40, {0}, {10, 0});
    Inventory(net, "B", 30, 40, {0}, {5, 0});
    Inventory(net, "W", 10, 20, {stock});
    // Deterministic demand samples.
    net.Node("A").Paths.ExternalSamples = Array(net, std::vector<double>(reps * periods, 10.0));
    net.Node("B").Paths.ExternalSamples = Array(net, std::vector<double>(reps * periods, 5.0));
    ASSERT_EQ(Run(), 0);

    const velt::NodeRecord &a = net.Node("A"), &b = net.Node("B"), &w = net.Node("W");
    EXPECT_EQ(a.Ord.OrderQuantity, 40);
    EXPECT_EQ(b.Ord.OrderQuantity, 40);
    EXPECT_EQ(w.Ord.OrderQuantity, 0);  // 50 and 100 are above its reorder level
    EXPECT_EQ(w.Ord.ReceiptQuantity, stock);
    EXPECT_EQ(w.Sim.FirstRequested, 80);
    EXPECT_EQ(w.Sim.FirstStock, stock);
    EXPECT_EQ(a.Ser.AmountSeries[1], a.Ord.AllocatedQuantity);
    EXPECT_EQ(b.Ser.AmountSeries[1], b.Ord.AllocatedQuantity);
    if (stock == 100) {
      // Enough for both: no rationing; W keeps 20.
      EXPECT_EQ(a.Ord.AllocatedQuantity, 40);
      EXPECT_EQ(b.Ord.AllocatedQuantity, 40);
      EXPECT_EQ(a.Ord.RationFlag, 0);
      EXPECT_EQ(b.Ord.RationFlag, 0);
      EXPECT_EQ(w.Ser.AmountSeries[0], 20);
      continue;
    }
    EXPECT_EQ(a.Pol.ProtectionSeries[0].Mean, 20);
    EXPECT_EQ(b.Pol.ProtectionSeries[0].Mean, 10);
    EXPECT_NEAR(a.Ord.UnitPenaltyCost, 19, 1e-9);
    EXPECT_NEAR(b.Ord.UnitPenaltyCost, 8, 1e-9);
    EXPECT_EQ(a.Ord.AllocatedQuantity, 40);
    EXPECT_EQ(b.Ord.AllocatedQuantity, 10);
    EXPECT_EQ(a.Ord.RationFlag, -1);
    EXPECT_EQ(b.Ord.RationFlag, -1);
    EXPECT_EQ(w.Ser.AmountSeries[0], 0);  // W keeps nothing
    EXPECT_EQ(a.Sim.FirstDueIn, 0);
    EXPECT_EQ(b.Sim.FirstDueIn, 30);
  }
}

// Stock and orders too large to ration in single batches: the increments
// become whole multiples of the batch size (at most about 100,000 of them
// per pass), and what a pass of large increments leaves is shared in
// passes of smaller ones, down to one batch, so that the whole stock goes
// out (up to the last partial batch). W supplies G1, G2 and G3 (lead time
// 1, targets 0.9, holding costs 2, 1 and 3, deterministic demand 10,000,
// 20,000 and 30,000 a period); each has nothing and orders far more than
// W holds. Over the protection interval (review 1 + lead time 1) demand
// is mu = 20,000, 40,000 and 60,000, the expected on-hand at S is
// max(S - mu, 0) and the unit penalty cost h r/(1 - r) is 18, 9 and 27.
// An increment D from S is worth p - (h + p) f with f the part of D above
// mu: p below mu, -h above it (G2's -1 beats -2 and -3), and the increment
// crossing mu still more than -1 for the f of these cases. So G1 and G3
// get their mu, rounded up to the increment that crosses it, and G2 all
// the rest:
//   W 200,000, no batches: sum of min(order, stock) 600,000 units, so
//     increments of 6. G1 3,334 of them (20,004), G3 10,000 (60,000), G2
//     19,999 (119,994); the 2 left go to G2 in single units: 119,996.
//   W 10^12, orders 2 x 10^12: 3 x 10^12 units, increments of 3 x 10^7.
//     The first is worth about -1.99 to G1, -0.99 to G2 and -2.94 to G3,
//     so G2 takes 33,333 of them and 10^7 are left; 3 x 10^7 units over
//     10^5 make increments of 300: G1 67 (20,100, crossing 20,000), G3
//     200 (60,000), G2 the rest but 100 (9,919,800); single units then
//     give G2 the last 100: 10^12 - 80,100.
//   W 2,000,005, batches of 10: 600,001.5 batches, increments of 7 batches
//     (70): G1 286 (20,020), G3 858 (60,060: the crossing one worth
//     27 - 30 x 6/7 > -1), G2 27,427 (1,919,890), 35 left; single batches
//     give G2 30 more; 5 stay with W (less than a batch).
TEST_F(Orders, RationingInLargeIncrementsHandsOutTheWholeStock) {
  const int reps = 3, periods = 4;
  struct Case {
    double Stock, UpTo, Batch;
    double G1, G2, G3, Kept;
  } cases[] = {
      {200000, 3e6, 1, 20004, 119996, 60000, 0},
      {1e12, 2e12, 1, 20100, 1e12 - 80100, 60000, 0},
      {2000005, 3e7, 10, 20020, 1919920, 60060, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Stock);
    Settings(periods, reps);
    TestNetwork net(Ctx(),
                    {{.Name = "G1", .LeadTime = 1, .ServiceLevel = 0.9, .HoldingCost = 2},
                     {.Name = "G2", .LeadTime = 1, .ServiceLevel = 0.9, .HoldingCost = 1},
                     {.Name = "G3", .LeadTime = 1, .ServiceLevel = 0.9, .HoldingCost = 3},
                     {.Name = "W", .LeadTime = 1}},
                    {{"EXTERNAL", "W"}, {"W", "G1"}, {"W", "G2"}, {"W", "G3"}});
    ASSERT_EQ(net.Link(), 0);
    const char* garages[] = {"G1", "G2", "G3"};
    for (int g = 0; g < 3; ++g) {
      const double demand = 10000.0 * (g + 1);
      net.Node(garages[g]).In.BatchSize = c.Batch;
      Inventory(net, garages[g], c.UpTo / 2, c.UpTo, {0}, {demand, 0});
      net.Node(garages[g]).Paths.ExternalSamples =
          Array(net, std::vector<double>(reps * periods, demand));
    }
    Inventory(net, "W", 0, 0, {c.Stock});
    ASSERT_EQ(Run(), 0);
    const velt::NodeRecord &g1 = net.Node("G1"), &g2 = net.Node("G2"), &g3 = net.Node("G3");
    EXPECT_EQ(g1.Ord.OrderQuantity, c.UpTo);
    EXPECT_EQ(g1.Pol.ProtectionSeries[0].Mean, 20000);
    EXPECT_NEAR(g2.Ord.UnitPenaltyCost, 9, 1e-9);
    EXPECT_EQ(g1.Ord.AllocatedQuantity, c.G1);
    EXPECT_EQ(g2.Ord.AllocatedQuantity, c.G2);
    EXPECT_EQ(g3.Ord.AllocatedQuantity, c.G3);
    EXPECT_EQ(net.Node("W").Ser.AmountSeries[0], c.Kept);
    for (const velt::NodeRecord* g : {&g1, &g2, &g3}) EXPECT_EQ(g->Ord.RationFlag, -1);
  }
}

// Orders smaller than the large increment: 100,001 successors of W order
// one unit each, more increments than one pass takes, so the first pass
// offers increments of 2 units, which fit no order. The next pass takes
// increments of at most half the last (here single units): W's 60,000
// units go one each to the first 60,000 successors (all alike: among equal
// priorities the earlier in the group goes first).
TEST_F(Orders, OrdersSmallerThanTheLargeIncrementStillGetTheStock) {
  const int count = 100001;
  Settings(2, 1);
  std::vector<NodeSpec> nodes;
  std::vector<ArcSpec> arcs = {{"EXTERNAL", "W"}};
  for (int i = 0; i < count; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "S%06d", i);  // the group's order is the names' order
    nodes.push_back({.Name = name});
    arcs.push_back({"W", name});
  }
  nodes.push_back({.Name = "W"});
  TestNetwork net(Ctx(), nodes, arcs);
  ASSERT_EQ(net.Link(), 0);
  for (int i = 0; i < count; ++i) Inventory(net, nodes[i].Name, 0, 1, {0});
  Inventory(net, "W", 0, 0, {60000});
  ASSERT_EQ(Run(), 0);
  for (int i = 0; i < count; ++i) {
    const velt::NodeRecord& n = net.Node(nodes[i].Name);
    ASSERT_EQ(n.Ord.OrderQuantity, 1);
    ASSERT_EQ(n.Ord.AllocatedQuantity, i < 60000 ? 1 : 0) << nodes[i].Name;
  }
  EXPECT_EQ(net.Node("W").Ser.AmountSeries[0], 0);
}

// Quantities beyond 2^53 units, where a small increment is lost when added
// to a large allocation: W (1e20 units) serves A one echelon down and C two
// echelons down (a long arc), so A alone is rationed first, short because
// of C's order. A orders 5e19 + 8192 (the spacing of numbers there is
// 8192): the passes of smaller increments end where an increment no longer
// changes A's allocation, instead of adding nothing for ever. A gets its
// order to within that spacing.
TEST_F(Orders, IncrementsLostInRoundingEndTheShare) {
  Settings(3, 2);
  TestNetwork net(Ctx(),
                  {{.Name = "A", .LeadTime = 1}, {.Name = "B"}, {.Name = "C"}, {.Name = "W"}},
                  {{"EXTERNAL", "W"}, {"W", "A"}, {"A", "B"}, {"W", "C"}});
  ASSERT_EQ(net.Link(), 0);
  ASSERT_EQ(net.Node("A").In.Echelon, 2);
  ASSERT_EQ(net.Node("C").In.Echelon, 1);
  const double order = 5e19 + 8192;
  Inventory(net, "A", order, order, {0});
  Inventory(net, "B", 0, 0, {1});
  Inventory(net, "C", 1e20, 1e20, {0});
  Inventory(net, "W", 0, 0, {1e20});
  ASSERT_EQ(Run(), 0);
  const velt::NodeRecord& a = net.Node("A");
  EXPECT_EQ(a.Ord.OrderQuantity, order);
  EXPECT_EQ(a.Ord.RationFlag, -1);
  EXPECT_LE(a.Ord.AllocatedQuantity, order);
  EXPECT_GE(a.Ord.AllocatedQuantity, order - 8192);
}

// A supplier that holds exactly what its successors ask for fills every
// order, also when an order is no whole number of units: W holds 29.5, A
// asks for 10 and B for 19.5 (real levels). Once A has its 10, W still
// holds all B asks for, so B gets 19.5; had W compared its stock with
// everything asked of it (29.5) rather than with what is still open
// (19.5), B would be rationed in whole units and get 19.
TEST_F(Orders, ASupplierWithExactlyEnoughFillsEveryOrder) {
  Settings(3, 4);
  Ctx()->PolicyParmKind = 1;
  TestNetwork net(Ctx(), {{.Name = "A"}, {.Name = "B"}, {.Name = "W"}},
                  {{"EXTERNAL", "W"}, {"W", "A"}, {"W", "B"}});
  ASSERT_EQ(net.Link(), 0);
  Inventory(net, "A", 5, 10, {0}, {4, 4});
  Inventory(net, "B", 5, 19.5, {0}, {4, 4});
  Inventory(net, "W", 0, 0, {29.5});
  ASSERT_EQ(velt::SeedNodeStreams(Ctx()), 0);
  ASSERT_EQ(velt::SampleExternalDemand(Ctx()), 0);
  ASSERT_EQ(Run(), 0);
  EXPECT_EQ(net.Node("A").Ord.AllocatedQuantity, 10);
  EXPECT_EQ(net.Node("B").Ord.OrderQuantity, 19.5);
  EXPECT_EQ(net.Node("B").Ord.AllocatedQuantity, 19.5);
  EXPECT_EQ(net.Node("B").Ord.RationFlag, 0);
  EXPECT_EQ(net.Node("W").Ser.AmountSeries[0], 0);
}

// Random networks of three to four echelons (random arc quantities, batch
// sizes, order limits, amounts and levels): whatever the rationing does,
//   - a node supplied from outside gets its whole order;
//   - nobody gets more than it ordered, nor a negative quantity;
//   - no supplier ships more than it held: the successors' allocations
//     times the arc quantities add up to at most its stock of period 1,
//     and what it keeps is exactly the rest;
//   - a supplier holding enough for all its successors' orders fills them
//     (for successors with that one supplier);
//   - every allocation arrives after the node's lead time.
TEST_F(Orders, AllocationNeverExceedsStockOnRandomNetworks) {
  const int periods = 6, reps = 30;
  std::mt19937 rng(20261215);
  auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  int rationed_networks = 0, ample_suppliers = 0;
  for (int trial = 0; trial < 40; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    Settings(periods, reps);
    Ctx()->RandomSeed = static_cast<uint32_t>(trial + 1);
    Ctx()->DemandModel = static_cast<int16_t>(trial % 2 ? dist::DistKind::DiscreteModel
                                                        : dist::DistKind::ContinuousModel);
    // Levels of a tree: one or two tops, each node of level k supplies 1-3
    // of level k - 1; level 1 faces demand.
    const int levels = uniform(3, 4);
    std::vector<NodeSpec> nodes;
    std::vector<ArcSpec> arcs;
    std::vector<std::vector<std::string>> at(levels + 1);
    int counter = 0;
    auto name = [&](int level) {
      return "L" + std::to_string(level) + "N" + std::to_string(counter++);
    };
    at[levels].push_back(name(levels));
    arcs.push_back({"EXTERNAL", at[levels].back()});
    for (int level = levels; level > 1; --level)
      for (const std::string& parent : at[level])
        for (int c = uniform(1, 3); c > 0; --c) {
          at[level - 1].push_back(name(level - 1));
          arcs.push_back({parent, at[level - 1].back(), uniform(1, 3) == 3 ? 2.0 : 1.0});
        }
    // Sometimes a second top that also supplies the first node below the
    // top (an assembly: that node needs both).
    if (uniform(0, 1)) {
      at[levels].push_back(name(levels));
      arcs.push_back({"EXTERNAL", at[levels].back()});
      arcs.push_back({at[levels].back(), at[levels - 1].front()});
    }
    for (int level = 1; level <= levels; ++level)
      for (const std::string& n : at[level])
        nodes.push_back({.Name = n,
                         .LeadTime = uniform(0, 2),
                         .ServiceLevel = 0.5 + 0.05 * uniform(0, 9),
                         .HoldingCost = 0.5 * uniform(1, 4)});
    TestNetwork net(Ctx(), nodes, arcs);
    ASSERT_EQ(net.Link(), 0);
    ASSERT_EQ(net.Net->MaxEchelon, levels);
    for (int level = 1; level <= levels; ++level)
      for (const std::string& n : at[level]) {
        velt::NodeInput& in = net.Node(n).In;
        in.BatchSize = uniform(1, 3) == 3 ? uniform(2, 6) : 1;
        in.OrderMin = uniform(0, 1) ? 0 : uniform(1, 8);
        in.OrderMax =
            uniform(0, 3) ? velt::kHugeValue : in.BatchSize * uniform(3, 10) + in.OrderMin;
        const double base = 10.0 * level;
        std::vector<double> amount(periods);
        for (double& x : amount) x = uniform(0, 2) ? uniform(0, static_cast<int>(base)) : 0;
        Inventory(
            net, n, base + uniform(0, 20), base + 20 + uniform(0, 40), amount,
            level == 1 ? MomentPair{4.0 + uniform(0, 8), 9.0 + uniform(0, 20)} : MomentPair{0, 0});
      }
    ASSERT_EQ(velt::SeedNodeStreams(Ctx()), 0);
    ASSERT_EQ(velt::SampleExternalDemand(Ctx()), 0);
    ASSERT_EQ(velt::SampleProcessingOrder(Ctx()), 0);
    // What each node holds and expects before the orders.
    std::vector<std::vector<double>> before(net.Net->NodeCount);
    for (int i = 0; i < net.Net->NodeCount; ++i)
      before[i].assign(net.Net->Nodes[i].Ser.AmountSeries,
                       net.Net->Nodes[i].Ser.AmountSeries + periods);
    ASSERT_EQ(Run(), 0);

    bool any_rationed = false;
    for (int i = 0; i < net.Net->NodeCount; ++i) {
      const velt::NodeRecord& n = net.Net->Nodes[i];
      SCOPED_TRACE(n.In.SkuLoc);
      const velt::NodeOrders& o = n.Ord;
      EXPECT_GE(o.AllocatedQuantity, 0);
      EXPECT_LE(o.AllocatedQuantity, o.OrderQuantity + 1e-9);
      if (n.In.Predecessors[0] == velt::kExternal) {
        EXPECT_EQ(o.AllocatedQuantity, o.OrderQuantity);
      }
      if (o.RationFlag != 0) any_rationed = true;
      // Arrival after the lead time (period 1's stock is the receipt
      // quantity, and for a supplier what it keeps is set apart).
      const int lead = n.In.LeadTime;
      if (lead > 0) {
        EXPECT_EQ(n.Ser.AmountSeries[lead], before[i][lead] + o.AllocatedQuantity);
      }
      EXPECT_EQ(o.ReceiptQuantity, before[i][0] + (lead == 0 ? o.AllocatedQuantity : 0));
      if (n.In.SuccessorCount == 0) continue;
      double shipped = 0, requested = 0;
      bool single_supplied = true;
      for (int s = 0; s < n.In.SuccessorCount; ++s) {
        const velt::NodeRecord& succ = net.Net->Nodes[n.In.Successors[s]];
        shipped += succ.Ord.AllocatedQuantity * n.In.SuccessorQty[s];
        requested += succ.Ord.OrderQuantity * n.In.SuccessorQty[s];
        if (succ.In.PredecessorCount != 1) single_supplied = false;
      }
      EXPECT_LE(shipped, o.ReceiptQuantity + 1e-9);
      EXPECT_NEAR(n.Ser.AmountSeries[0], o.ReceiptQuantity - shipped, 1e-9);
      EXPECT_GE(n.Ser.AmountSeries[0], 0);
      EXPECT_EQ(o.RequestedBySuccessors, requested);
      if (single_supplied && o.ReceiptQuantity >= requested) {
        ++ample_suppliers;
        EXPECT_EQ(shipped, requested);
      }
    }
    if (any_rationed) ++rationed_networks;
  }
  // The trials do reach both kinds of supplier.
  EXPECT_GT(rationed_networks, 5);
  EXPECT_GT(ample_suppliers, 5);
}

// The unit penalty cost p a target implies: its newsvendor fractile
// p/(h + p) is the ready rate the target asks for.
//   RR: the target itself (p = h r/(1 - r)).
//   FR with normal demand N(100, 20^2) over one period and no lead time:
//       r = Phi(z) at the level S = 100 + 20 z where the fill rate
//       1 - 20 (phi(z) - z (1 - Phi(z)))/100 meets the target.
//   No demand: r = the target (RR, FR) or 1 - target (BR).
TEST_F(Orders, UnitPenaltyCostMatchesTheNewsvendorFractile) {
  // The fractile p/(h + p) of one SKU-location's unit penalty cost.
  auto fractile = [&](int16_t service, double target, double h, MomentPair demand) {
    Settings(3, 2);
    Ctx()->DemandModel = static_cast<int16_t>(dist::DistKind::ContinuousModel);
    Ctx()->PolicyParmKind = 1;  // real levels
    TestNetwork net(Ctx(),
                    {{.Name = "S", .ServiceLevel = target, .Service = service, .HoldingCost = h}},
                    {{"EXTERNAL", "S"}});
    EXPECT_EQ(net.Link(), 0);
    Inventory(net, "S", 0, 0, {0}, demand);
    EXPECT_EQ(velt::PrepareOrderDemand(Ctx()), 0);
    EXPECT_EQ(velt::ComputeUnitPenaltyCosts(Ctx()), 0);
    const double p = net.Node("S").Ord.UnitPenaltyCost;
    return p / (h + p);
  };
  EXPECT_NEAR(fractile(velt::kServiceRr, 0.9, 2, {100, 400}), 0.9, 1e-12);
  // Too little demand to count (and none for the series without rows).
  EXPECT_NEAR(fractile(velt::kServiceBr, 0.1, 3, {1e-9, 0}), 0.9, 1e-12);
  EXPECT_NEAR(fractile(velt::kServiceFr, 0.75, 3, {1e-9, 0}), 0.75, 1e-12);
  EXPECT_NEAR(fractile(velt::kServiceRr, 0.99999, 3, {1e-9, 0}), 0.99999, 1e-12);
  // FR: from the fractile r back to the level and its fill rate.
  const double r = fractile(velt::kServiceFr, 0.98, 1.5, {100, 400});
  double lo = -8, hi = 8;  // z = Phi^-1(r) by bisection on erfc
  for (int i = 0; i < 200; ++i) {
    const double mid = (lo + hi) / 2;
    (0.5 * std::erfc(-mid / std::sqrt(2.0)) < r ? lo : hi) = mid;
  }
  const double z = (lo + hi) / 2;
  const double pdf = std::exp(-z * z / 2) / std::sqrt(2 * M_PI);
  const double tail = 0.5 * std::erfc(z / std::sqrt(2.0));
  const double fill = 1 - 20 * (pdf - z * tail) / 100;
  EXPECT_NEAR(fill, 0.98, 1e-4);
  // By hand: the loss 20 L(z) = 2 needs L(z) = 0.1; L(0.9) = 0.26609 - 0.9 x
  // 0.18406 = 0.10044 and L' = -(1 - Phi) = -0.184, so z = 0.9024 and r =
  // Phi(0.9024) = 0.8166.
  EXPECT_NEAR(r, 0.8166, 5e-4);
}

// Every pool allocation of the three steps may fail: 1016 with message
// 1012 and no crash; the steps succeed once memory is there.
TEST_F(Orders, EveryAllocationFailureEndsInOutOfMemory) {
  for (int echelons : {1, 2}) {
    SCOPED_TRACE(echelons);
    int failures = 0;
    for (long n = 1;; ++n) {
      Settings(3, 4);
      TestNetwork net(
          Ctx(),
          echelons == 2
              ? std::vector<NodeSpec>{{.Name = "A", .LeadTime = 1}, {.Name = "B"}, {.Name = "W"}}
              : std::vector<NodeSpec>{{.Name = "A", .LeadTime = 1}},
          echelons == 2 ? std::vector<ArcSpec>{{"EXTERNAL", "W"}, {"W", "A"}, {"W", "B"}}
                        : std::vector<ArcSpec>{{"EXTERNAL", "A"}});
      EXPECT_EQ(net.Link(), 0);
      Inventory(net, "A", 5, 10, {0}, {4, 4});
      if (echelons == 2) {
        Inventory(net, "B", 5, 10, {0}, {4, 4});
        Inventory(net, "W", 5, 10, {6});
      }
      EXPECT_EQ(velt::SeedNodeStreams(Ctx()), 0);
      EXPECT_EQ(velt::SampleExternalDemand(Ctx()), 0);
      const int logged = host_.Count(1012);
      host_.FailAllocation(n);
      const frame::Status s = Run();
      const bool failed = !host_.FailurePending();
      host_.FailAllocation(0);
      if (!failed) {
        EXPECT_EQ(s, 0);
        EXPECT_EQ(net.Node("A").Ord.OrderQuantity, 10);
        break;
      }
      ++failures;
      EXPECT_EQ(s, frame::kOutOfMemory) << n;
      EXPECT_EQ(host_.Count(1012), logged + 1) << n;
    }
    EXPECT_GT(failures, echelons == 2 ? 20 : 2);
  }
}

}  // namespace
}  // namespace tov::test
