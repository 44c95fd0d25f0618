// Working data of a network: row sorts, demand series with forecast buckets
// and forward fill, stationary demand with intermittency, inventory series
// and their completeness, order schedules and review lengths, echelon
// levels with inactive nodes, replications.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "tests/support/fake_host.h"
#include "tests/velt_compute/test_network.h"
#include "velt/compute/compute.h"
#include "velt/compute/row_sort.h"
#include "velt/driver.h"
#include "velt/input/messages.h"

namespace tov::test {
namespace {

using velt::kPolicyBs;
using velt::kPolicySs;

// Turns small hand-built networks into working data by calling the compute functions directly,
// without running the whole procedure. Settings go into the step context, a TestNetwork is built
// on that context, and the results are read back from its node records and row arrays. The fake
// host counts messages, keeps their arguments and can refuse an allocation. A test body has one
// context from the fixture, so loops that vary the run mode or count messages per case create
// their own host and step. Where no horizon is set, the expectations count on 12 periods, with
// period p at index p - 1.
class Working : public ::testing::Test {
 protected:
  velt::StepContext* Ctx() { return step_.Ctx; }
  // Marks INVENTORYDATA= as given with an ORDERFLAG variable.
  void GiveOrderFlags() {
    // Static because the context keeps this address after the helper has returned.
    static tov_dataset inventory{};
    Ctx()->InventoryInput.Handle = &inventory;
    Ctx()->InventoryMap->OrderFlag = 7;
  }
  // Declared before step_, so it is constructed first and destroyed last; the tests that make
  // their own pair declare them in the same order.
  FakeHost host_;
  // Starts in OPTPOLICY mode. A test for another mode sets Ctx()->Mode before building its network
  // or makes a TestStep of its own.
  TestStep step_{velt::kOptPolicy};
};

// One node A supplied from EXTERNAL, with the given demand rows.
std::vector<NodeSpec> OneNode(NodeSpec spec = {.Name = "A"}) {
  return {spec};
}
const std::vector<ArcSpec> kOneArc = {{"EXTERNAL", "A"}};

// ---------------------------------------------------------------------------
// Sorts
// ---------------------------------------------------------------------------

TEST_F(Working, DemandRowsSortBySkuLocThenPeriod) {
  TestNetwork net(
      Ctx(), {{.Name = "A"}, {.Name = "AB"}, {.Name = "B"}},
      {{"EXTERNAL", "A"}, {"A", "AB"}, {"A", "B"}},
      {{"B", 2, 1, 1}, {"AB", 1, 2, 2}, {"A", 3, 3, 3}, {"B", 1, 4, 4}, {"A", 1, 5, 5}});
  velt::SortDemandRows(Ctx());
  const std::vector<std::pair<std::string, int>> expected = {
      {"A", 1}, {"A", 3}, {"AB", 1}, {"B", 1}, {"B", 2}};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(net.Net->Demands[i].SkuLoc, expected[i].first) << i;
    EXPECT_EQ(net.Net->Demands[i].Period, expected[i].second) << i;
  }
}

TEST_F(Working, SortsBySkuLocAloneKeepInputOrderOfEqualNames) {
  // Means number the rows in input order.
  const std::vector<DemandSpec> rows = {
      {"B", 9, 1, 1}, {"A", 7, 2, 2}, {"B", 3, 3, 3}, {"A", 1, 4, 4}, {"B", 5, 5, 5}};
  for (bool pool_exhausted : {false, true}) {
    TestNetwork net(Ctx(), {{.Name = "A"}, {.Name = "B"}}, {{"EXTERNAL", "A"}, {"A", "B"}}, rows);
    // Without memory for the merge the sort still completes, in place.
    if (pool_exhausted) host_.FailAllocation(1);
    velt::SortDemandRowsBySkuLoc(Ctx());
    host_.FailAllocation(0);
    const double means[] = {2, 4, 1, 3, 5};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(net.Net->Demands[i].Mean, means[i]) << pool_exhausted;
  }
}

// Random row tables with many equal keys, out of order: with pool memory
// (merge sort) and without (heap sort in place), each of the three sorts
// gives exactly the order of std::stable_sort on the same keys. Means and
// amounts number the rows in input order.
TEST_F(Working, WithoutPoolMemoryTheSortsGiveTheSameOrder) {
  std::mt19937 rng(20270103);
  const char* names[] = {"A", "AB", "B", "C"};
  std::vector<DemandSpec> demand;
  std::vector<InventorySpec> inventory;
  for (int i = 0; i < 600; ++i) {
    const char* name = names[rng() % 4];
    const int period = 1 + static_cast<int>(rng() % 5);
    demand.push_back({name, period, static_cast<double>(i), 1});
    inventory.push_back({.Name = name, .Period = period, .Amount = static_cast<double>(i)});
  }
  // (SkuLoc, Period, input row) in the order std::stable_sort gives.
  using Key = std::tuple<std::string, int, double>;
  auto expected = [&](bool by_period) {
    std::vector<Key> keys;
    for (const DemandSpec& d : demand) keys.emplace_back(d.Name, by_period ? d.Period : 0, d.Mean);
    std::stable_sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
      return std::get<0>(a) != std::get<0>(b) ? std::get<0>(a) < std::get<0>(b)
                                              : std::get<1>(a) < std::get<1>(b);
    });
    return keys;
  };
  const std::vector<Key> by_period = expected(true), by_name = expected(false);
  const std::vector<NodeSpec> nodes = {{.Name = "A"}, {.Name = "AB"}, {.Name = "B"}, {.Name = "C"}};
  const std::vector<ArcSpec> arcs = {{"EXTERNAL", "A"}, {"A", "AB"}, {"A", "B"}, {"A", "C"}};
  for (int sort = 0; sort < 3; ++sort) {
    for (bool pool_exhausted : {false, true}) {
      SCOPED_TRACE(std::to_string(sort) + (pool_exhausted ? " without memory" : ""));
      TestNetwork net(Ctx(), nodes, arcs, demand, inventory);
      if (pool_exhausted) host_.FailAllocation(1);
      if (sort == 0) velt::SortDemandRows(Ctx());
      if (sort == 1) velt::SortDemandRowsBySkuLoc(Ctx());
      if (sort == 2) velt::SortInventoryRows(Ctx());
      // The merge asked for its scratch table, and without memory was refused.
      EXPECT_EQ(host_.FailurePending(), false);
      host_.FailAllocation(0);
      const std::vector<Key>& want = sort == 1 ? by_name : by_period;
      for (int i = 0; i < 600; ++i) {
        const Key got =
            sort == 2 ? Key(net.Net->Inventories[i].SkuLoc, net.Net->Inventories[i].Period,
                            net.Net->Inventories[i].Amount)
                      : Key(net.Net->Demands[i].SkuLoc, sort == 1 ? 0 : net.Net->Demands[i].Period,
                            net.Net->Demands[i].Mean);
        ASSERT_EQ(got, want[i]) << i;
      }
    }
  }
}

// The sort without memory is a heap sort: on 4,096 rows in reverse order
// it compares at most 4 n log2 n = 196,608 times (an insertion sort, as
// before, would compare n (n - 1)/2 = 8,386,560 times), and keeps equal
// keys in their order.
TEST_F(Working, TheSortWithoutMemoryTakesNLogNComparisons) {
  struct Row {
    int32_t Key, Order, NodeIndex;
  };
  TestNetwork net(Ctx(), OneNode(), kOneArc);
  const int32_t n = 4096;
  std::vector<Row> rows(n);
  for (int32_t i = 0; i < n; ++i) rows[i] = {(n - 1 - i) / 2, i, 0};
  int64_t comparisons = 0;
  host_.FailAllocation(1);
  velt::StableSortRows(net.Net->Pool, rows.data(), n, [&](const Row& a, const Row& b) {
    ++comparisons;
    return a.Key < b.Key;
  });
  EXPECT_FALSE(host_.FailurePending());
  host_.FailAllocation(0);
  EXPECT_LE(comparisons, 4 * n * 12);
  for (int32_t i = 0; i < n; ++i) {
    // Keys 0, 0, 1, 1, ...: key k came from rows n - 2 - 2k and n - 1 - 2k,
    // which keep that order.
    ASSERT_EQ(rows[i].Key, i / 2) << i;
    ASSERT_EQ(rows[i].Order, n - 2 - 2 * (i / 2) + (i % 2)) << i;
    ASSERT_EQ(rows[i].NodeIndex, velt::kNotFound) << i;
  }
}

TEST_F(Working, InventoryRowsSortAndLinkToTheirNodes) {
  TestNetwork net(Ctx(), {{.Name = "A"}, {.Name = "B"}}, {{"EXTERNAL", "A"}, {"A", "B"}}, {},
                  {{"B", 2}, {"ZZ", 1}, {"A", 1}, {"B", 1}, {"ZZ", 2}});
  velt::SortInventoryRows(Ctx());
  EXPECT_EQ(velt::LinkInventoryRows(Ctx()), frame::kDataError);
  // After the sort the rows are A, B, B, ZZ, ZZ. The error status does not stop the linking: known
  // names still get their node index, and both unknown rows are marked kNotFound.
  const int expected_node[] = {0, 1, 1, velt::kNotFound, velt::kNotFound};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(net.Net->Inventories[i].NodeIndex, expected_node[i]) << i;
  // One message per row with the unknown name.
  EXPECT_EQ(host_.Count(1036), 2);
  EXPECT_EQ(host_.ArgsOf(1036), (std::vector<std::string>{"SKULOC", "ZZ"}));
  EXPECT_EQ(host_.ArgsOf(302)[0], "INVENTORYDATA");
}

// ---------------------------------------------------------------------------
// Demand series and stationary demand
// ---------------------------------------------------------------------------

TEST_F(Working, ForecastBucketSpreadsDemandOverItsPeriods) {
  Ctx()->ForecastInterval = 3;
  // The rows hold totals of a bucket, and mean and variance are both divided by its 3 periods: 9 /
  // 3 = 3 and 6 / 3 = 2, then 18 / 3 = 6 and 12 / 3 = 4.
  TestNetwork net(Ctx(), OneNode(), kOneArc, {{"A", 2, 9, 6}, {"A", 3, 18, 12}});
  ASSERT_EQ(velt::BuildDemandSeries(Ctx()), 0);
  const velt::MomentPair* s = net.Node("A").Ser.DemandSeries;
  ASSERT_NE(s, nullptr);
  // Period 2 is the bucket of periods 3 .. 5; period 3 that of 6 .. 8; the
  // periods before the first bucket take its values, the last ones the last.
  for (int t = 0; t < 6; ++t) {
    EXPECT_DOUBLE_EQ(s[t].Mean, 3) << t;
    EXPECT_DOUBLE_EQ(s[t].Variance, 2) << t;
  }
  // Bucket 3 starts at index (3 - 1) * 3 = 6. Indices 9 to 11 have no row and repeat its values.
  for (int t = 6; t < 12; ++t) {
    EXPECT_DOUBLE_EQ(s[t].Mean, 6) << t;
    EXPECT_DOUBLE_EQ(s[t].Variance, 4) << t;
  }
}

TEST_F(Working, DemandSeriesForwardFill) {
  TestNetwork net(Ctx(), {{.Name = "A"}, {.Name = "B"}, {.Name = "C"}, {.Name = "D"}},
                  {{"EXTERNAL", "A"}, {"A", "B"}, {"A", "C"}, {"A", "D"}},
                  {{"B", 5, 7, 2},  // only period 5
                   {"C", 2, 1, 1},
                   {"C", 6, 4, 3},  // gaps filled from the left
                   {"D", 13, 5, 5},
                   {"D", 20, 6, 6}});  // all beyond the horizon
  ASSERT_EQ(velt::BuildDemandSeries(Ctx()), 0);
  EXPECT_EQ(net.Node("A").Ser.DemandSeries, nullptr);
  const velt::MomentPair* b = net.Node("B").Ser.DemandSeries;
  const velt::MomentPair* c = net.Node("C").Ser.DemandSeries;
  const velt::MomentPair* d = net.Node("D").Ser.DemandSeries;
  for (int t = 0; t < 12; ++t) {
    EXPECT_EQ(b[t].Mean, 7) << t;
    EXPECT_EQ(b[t].Variance, 2) << t;
    EXPECT_EQ(c[t].Mean, t < 5 ? 1 : 4) << t;
    EXPECT_EQ(c[t].Variance, t < 5 ? 1 : 3) << t;
    // No demand inside the horizon.
    EXPECT_EQ(d[t].Mean, 0) << t;
    EXPECT_EQ(d[t].Variance, 0) << t;
  }
}

TEST_F(Working, PeriodDescriptionsFollowTheStoredPeriods) {
  Ctx()->DemandMap->PeriodDesc = 5;
  Ctx()->ForecastInterval = 2;
  // The fifth value is the description. Three stored periods of 2 periods each begin at indices 0,
  // 2 and 16, and the last lies outside the horizon, so its description 1 must not be stored.
  TestNetwork net(Ctx(), OneNode(), kOneArc,
                  {{"A", 1, 2, 2, 20260101}, {"A", 2, 2, 2, 20260201}, {"A", 9, 2, 2, 1}});
  ASSERT_EQ(velt::BuildDemandSeries(Ctx()), 0);
  const double* desc = net.Net->PeriodDescriptions;
  ASSERT_NE(desc, nullptr);
  EXPECT_EQ(desc[0], 20260101);
  EXPECT_EQ(desc[2], 20260201);
  // Descriptions are not filled the way demand is: an index without a row of its own stays
  // missing, here the second half of a bucket and the end of the horizon.
  EXPECT_TRUE(frame::IsMissing(desc[1]));
  EXPECT_TRUE(frame::IsMissing(desc[11]));
}

TEST_F(Working, StationaryDemandFromTheSeries) {
  struct Case {
    double Interval;
    std::vector<DemandSpec> Rows;
    double Mean, Var;
  };
  // The second case averages the variances too: (6 * 1 + 6 * 5) / 12 = 3. The distance between the
  // means 3 and 9 adds nothing to it.
  const Case cases[] = {
      // Mean 8, variance 0, one demand in 4 periods: 8/4 and 64 (3/4) / 4.
      {4, {{"A", 1, 8, 0}}, 2, 12},
      // Average over the horizon: 6 periods of 3 and 6 of 9.
      {1, {{"A", 1, 3, 1}, {"A", 7, 9, 5}}, 6, 3},
      // Barely above 1 is not intermittent.
      {1.000001, {{"A", 1, 8, 2}}, 8, 2},
  };
  for (const Case& c : cases) {
    TestNetwork net(Ctx(), OneNode({.Name = "A", .DemandInterval = c.Interval}), kOneArc, c.Rows);
    // Has to come first, since the stationary values are averages over the series it builds.
    ASSERT_EQ(velt::BuildDemandSeries(Ctx()), 0);
    ASSERT_EQ(velt::ComputeStationaryDemand(Ctx()), 0);
    EXPECT_DOUBLE_EQ(net.Node("A").Ser.ExternalDemandMean, c.Mean) << c.Interval;
    EXPECT_DOUBLE_EQ(net.Node("A").Ser.ExternalDemandVar, c.Var) << c.Interval;
  }
}

TEST_F(Working, StationaryDemandFromTheRows) {
  struct Case {
    int Bucket;
    double Interval;
    std::vector<DemandSpec> Rows;
    double Mean, Var;
  };
  // With a bucket of 2 the row is halved, 8 / 2 = 4 and 6 / 2 = 3. If the interval of 4 were
  // applied as in the case before, the mean would be divided by 4 instead.
  const Case cases[] = {
      {1, 1, {{"A", 1, 10, 4}}, 10, 4},
      {1, 4, {{"A", 1, 8, 0}}, 2, 12},
      // A forecast bucket of 2 periods; the interval does not apply then.
      {2, 4, {{"A", 1, 8, 6}}, 4, 3},
      // The last row of a node wins.
      {1, 1, {{"A", 1, 10, 4}, {"A", 1, 30, 9}}, 30, 9},
  };
  for (const Case& c : cases) {
    // Set for every case, because the context is shared by the loop and would keep the bucket
    // length of the case before.
    Ctx()->ForecastInterval = c.Bucket;
    TestNetwork net(Ctx(), OneNode({.Name = "A", .DemandInterval = c.Interval}), kOneArc, c.Rows);
    // Reads the demand rows themselves, so no series is built first. That is why a repeated row
    // replaces the earlier one here instead of entering an average.
    ASSERT_EQ(velt::ComputeStationaryDemandRows(Ctx()), 0);
    EXPECT_DOUBLE_EQ(net.Node("A").Ser.ExternalDemandMean, c.Mean);
    EXPECT_DOUBLE_EQ(net.Node("A").Ser.ExternalDemandVar, c.Var);
  }
}

TEST_F(Working, DemandSeriesOutOfMemory) {
  TestNetwork net(Ctx(), OneNode(), kOneArc, {{"A", 1, 8, 2}});
  // Armed only after the network is complete, so that the refused request is one made by
  // BuildDemandSeries and not by the set-up.
  host_.FailAllocation(1);
  EXPECT_EQ(velt::BuildDemandSeries(Ctx()), frame::kOutOfMemory);
  EXPECT_EQ(host_.Count(1012), 1);
}

// ---------------------------------------------------------------------------
// Inventory series
// ---------------------------------------------------------------------------

TEST_F(Working, InventorySeriesAreStoredAndFilled) {
  Ctx()->Mode = velt::kCreateOrder;
  Ctx()->Horizon = 6;
  // Values after the period are amount, reorder level and order-up-to level. The row of period 9
  // is beyond the horizon of 6 and must leave no trace in the arrays.
  TestNetwork net(Ctx(), OneNode(), kOneArc, {},
                  {{"A", 3, 5, 10, 20}, {"A", 5, 7, 12, 25}, {"A", 9, 1, 1, 1}});
  ASSERT_EQ(velt::BuildInventorySeries(Ctx()), 0);
  const velt::NodeSeries& s = net.Node("A").Ser;
  // A level holds until the next row changes it, and the row of period 3, at index 2, also fills
  // indices 0 and 1 before it.
  const double rol[] = {10, 10, 10, 10, 12, 12};
  const double oul[] = {20, 20, 20, 20, 25, 25};
  // An amount belongs to its own period only. Carrying it forward as the levels are would count
  // the same stock again in each later period.
  const double amount[] = {0, 0, 5, 0, 7, 0};
  for (int t = 0; t < 6; ++t) {
    EXPECT_EQ(s.ReorderLevelSeries[t], rol[t]) << t;
    EXPECT_EQ(s.OrderUpToSeries[t], oul[t]) << t;
    EXPECT_EQ(s.AmountSeries[t], amount[t]) << t;
  }
}

TEST_F(Working, InventorySeriesEachModeRequires) {
  struct Case {
    int16_t Mode;
    bool WorkingArraysFirst;
    int Messages;
  };
  // B has no inventory rows.
  const Case cases[] = {
      {velt::kCreateOrder, false, 1}, {velt::kOrderKpi, false, 1}, {velt::kPredictKpi, false, 1},
      {velt::kPolicyOrder, false, 1}, {velt::kOptPolicy, true, 0}, {velt::kOptimization, true, 0},
  };
  for (const Case& c : cases) {
    FakeHost host;
    TestStep step(c.Mode);
    TestNetwork net(step.Ctx, {{.Name = "A"}, {.Name = "B"}}, {{"EXTERNAL", "A"}, {"A", "B"}}, {},
                    {{"A", 1, 4, 1, 2}});
    if (c.WorkingArraysFirst) {
      ASSERT_EQ(velt::AllocateWorkingArrays(step.Ctx), 0);
    }
    const frame::Status status = velt::BuildInventorySeries(step.Ctx);
    EXPECT_EQ(status, c.Messages ? frame::kDataError : frame::kOk) << c.Mode;
    EXPECT_EQ(host.Count(1028), c.Messages) << c.Mode;
    if (c.Messages) {
      EXPECT_EQ(host.ArgsOf(303)[0], "INVENTORYDATA");
      EXPECT_EQ(host.ArgsOf(303)[2], "B");
    } else {
      // Without rows the amounts stay 0 and the levels missing.
      EXPECT_EQ(net.Node("B").Ser.AmountSeries[0], 0.0);
      EXPECT_TRUE(frame::IsMissing(net.Node("B").Ser.ReorderLevelSeries[5]));
    }
  }
}

// ---------------------------------------------------------------------------
// Order schedule and review lengths
// ---------------------------------------------------------------------------

struct ScheduleCase {
  const char* Name;
  int16_t Policy;
  // First order period, counted from 1. Zero or a negative value means that the schedule began
  // before the horizon.
  int NextReplenish;
  // Distance between orders in a BS schedule. An SS node without given flags orders in every
  // period whatever this is.
  int Pbr;
  std::vector<int> GivenFlags;  // ORDERFLAG per period; empty: not given
  std::vector<int> Flags;
  // Periods the stock has to last, counted from each period up to the next order: 3, 2, 1 for
  // orders three periods apart.
  std::vector<int> Review;
  // Pbr is an input that ComputeReviewLengths may overwrite; among the cases only SsGivenFlags
  // changes it, from 1 to 4.
  int PbrAfter;
};

// Adds the case as a parameter to the fixture, so each case runs as a named test with a fresh
// context.
class Schedule : public Working, public ::testing::WithParamInterface<ScheduleCase> {};

TEST_P(Schedule, FlagsAndReviewLengths) {
  const ScheduleCase& c = GetParam();
  std::vector<InventorySpec> rows;
  for (std::size_t t = 0; t < c.GivenFlags.size(); ++t)
    rows.push_back({.Name = "A", .Period = static_cast<int>(t) + 1, .OrderFlag = c.GivenFlags[t]});
  if (!c.GivenFlags.empty()) GiveOrderFlags();
  TestNetwork net(
      Ctx(),
      OneNode({.Name = "A", .Pbr = c.Pbr, .Policy = c.Policy, .NextReplenish = c.NextReplenish}),
      kOneArc, {}, rows);
  ASSERT_EQ(velt::BuildOrderSchedule(Ctx()), 0);
  velt::NodeRecord& a = net.Node("A");
  velt::ComputeReviewLengths(Ctx(), &a);
  for (int t = 0; t < 12; ++t) {
    EXPECT_EQ(a.Ser.OrderFlags[t], c.Flags[t]) << t;
    EXPECT_EQ(a.Ser.ReviewLength[t], c.Review[t]) << t;
  }
  EXPECT_EQ(a.In.Pbr, c.PbrAfter);
}

INSTANTIATE_TEST_SUITE_P(Cases, Schedule,
                         ::testing::Values(
                             // Orders in periods 2, 5, 8, 11; the last covers max(12 - 10, 3).
                             ScheduleCase{"BsEveryThird",
                                          kPolicyBs,
                                          2,
                                          3,
                                          {},
                                          {0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0},
                                          {1, 3, 2, 1, 3, 2, 1, 3, 2, 1, 3, 2},
                                          3},
                             // A schedule that started before the horizon: periods -5, -2, 1, ...
                             ScheduleCase{"BsStartedBefore",
                                          kPolicyBs,
                                          -4,
                                          3,
                                          {},
                                          {0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0},
                                          {1, 3, 2, 1, 3, 2, 1, 3, 2, 1, 3, 2},
                                          3},
                             ScheduleCase{"BsFromTheStart",
                                          kPolicyBs,
                                          1,
                                          5,
                                          {},
                                          {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0},
                                          {5, 4, 3, 2, 1, 5, 4, 3, 2, 1, 5, 4},
                                          5},
                             ScheduleCase{"SsEveryPeriod",
                                          kPolicySs,
                                          3,
                                          2,
                                          {},
                                          std::vector<int>(12, 1),
                                          std::vector<int>(12, 1),
                                          2},
                             // Given flags every fourth period: an SS node's review period grows
                             // to the average review length 4 (the last covers 12 - 8 = 4).
                             ScheduleCase{"SsGivenFlags",
                                          kPolicySs,
                                          1,
                                          1,
                                          {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0},
                                          {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0},
                                          {4, 3, 2, 1, 4, 3, 2, 1, 4, 3, 2, 1},
                                          4},
                             // Given flags overrule the BS schedule; the average 2.5 of an SS
                             // node below Pbr + 0.5 would leave Pbr; for BS it is never changed.
                             ScheduleCase{"BsGivenFlags",
                                          kPolicyBs,
                                          1,
                                          3,
                                          {0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 1},
                                          {0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 1},
                                          {2, 1, 2, 1, 7, 6, 5, 4, 3, 2, 1, 3},
                                          3}),
                         [](const ::testing::TestParamInfo<ScheduleCase>& info) {
                           return std::string(info.param.Name);
                         });

TEST_F(Working, NodeWithoutOrderPeriodIsReported) {
  std::vector<InventorySpec> rows;
  // B is given a flag of 0 in every period, which leaves it no chance to order.
  for (int t = 1; t <= 12; ++t) rows.push_back({.Name = "B", .Period = t, .OrderFlag = 0});
  GiveOrderFlags();
  TestNetwork net(Ctx(), {{.Name = "A"}, {.Name = "B"}}, {{"EXTERNAL", "A"}, {"A", "B"}}, {}, rows);
  EXPECT_EQ(velt::BuildOrderSchedule(Ctx()), frame::kDataError);
  // Only B is reported. A has no inventory rows at all, and that is not taken as a flag of 0 in
  // each period.
  EXPECT_EQ(host_.Count(1034), 1);
  EXPECT_EQ(host_.ArgsOf(303)[0], "NODEDATA");
  EXPECT_EQ(host_.ArgsOf(303)[2], "B");
  // Review lengths of such a node still count forward to the horizon.
  velt::ComputeReviewLengths(Ctx(), &net.Node("B"));
  // With no order to stop at, the length is simply what remains of the horizon: 12 in the first
  // period, 1 in the last.
  EXPECT_EQ(net.Node("B").Ser.ReviewLength[0], 12);
  EXPECT_EQ(net.Node("B").Ser.ReviewLength[11], 1);
}

// An SS node that may order only in the first period reviews over the whole
// horizon: its review period grows to the horizon, but no further than the
// longest review a row may give (100000 periods).
TEST_F(Working, SsReviewPeriodFromTheScheduleStopsAtTheLongestSpan) {
  for (const int32_t horizon : {12, 100000, 250000}) {
    Ctx()->Horizon = horizon;
    TestNetwork net(Ctx(), OneNode({.Name = "A", .Pbr = 1, .Policy = kPolicySs}), kOneArc);
    ASSERT_EQ(velt::BuildOrderSchedule(Ctx()), 0);
    velt::NodeRecord& a = net.Node("A");
    for (int32_t t = 1; t < horizon; ++t) a.Ser.OrderFlags[t] = 0;
    velt::ComputeReviewLengths(Ctx(), &a);
    EXPECT_EQ(a.Ser.ReviewLength[0], horizon);
    EXPECT_EQ(a.In.Pbr, horizon < 100000 ? horizon : 100000) << horizon;
  }
}

TEST_F(Working, BsReviewPeriodBelowOneStillSchedules) {
  TestNetwork net(Ctx(), OneNode({.Name = "A", .Pbr = 0, .NextReplenish = 3}), kOneArc);
  ASSERT_EQ(velt::BuildOrderSchedule(Ctx()), 0);
  // Stepping by a Pbr of 0 would never get past period 3. The expected flags are those of a step
  // of 1: an order in each period from index 2 on.
  for (int t = 0; t < 12; ++t) EXPECT_EQ(net.Node("A").Ser.OrderFlags[t], t >= 2 ? 1 : 0) << t;
}

// ---------------------------------------------------------------------------
// Echelons
// ---------------------------------------------------------------------------

TEST_F(Working, LeafWithoutDemandBecomesInactive) {
  // W supplies A (demand) and B (none); B's levels and the groups change.
  TestNetwork net(Ctx(), {{.Name = "A"}, {.Name = "B"}, {.Name = "W"}},
                  {{"EXTERNAL", "W"}, {"W", "A"}, {"W", "B"}});
  // Linking gives the nodes their first echelons and groups from the arcs alone; AssignEchelons
  // then corrects them for demand, so this order matters.
  ASSERT_EQ(net.Link(), 0);
  net.SetDemand("A", 5, 1);
  ASSERT_EQ(velt::AssignEchelons(Ctx()), 0);
  EXPECT_EQ(net.Node("A").In.Echelon, 1);
  EXPECT_EQ(net.Node("B").In.Echelon, 0);
  EXPECT_EQ(net.Node("W").In.Echelon, 2);
  EXPECT_EQ(net.Net->MaxEchelon, 2);
  // Groups[0] holds echelon 1. B had its place there as a leaf and must be gone, or later steps
  // would still treat it as a stocking point with demand.
  ASSERT_EQ(net.Net->Groups[0].Count, 1);
  EXPECT_EQ(net.Net->Groups[0].Nodes[0], net.Index("A"));
  // Node order: by level, inactive last.
  EXPECT_EQ(net.Net->NodeOrder[0], net.Index("A"));
  EXPECT_EQ(net.Net->NodeOrder[1], net.Index("W"));
  EXPECT_EQ(net.Net->NodeOrder[2], net.Index("B"));
}

TEST_F(Working, InactivityClimbsTheChain) {
  // R has no demand, so nothing reaches W either; V still faces demand.
  TestNetwork net(Ctx(), {{.Name = "R"}, {.Name = "V"}, {.Name = "W"}, {.Name = "X"}},
                  {{"EXTERNAL", "X"}, {"X", "V"}, {"X", "W"}, {"W", "R"}});
  ASSERT_EQ(net.Link(), 0);
  // By the arcs alone the longest chain is X, W, R, which makes three levels. Once W and R drop
  // out only V is left below X, so X moves down from 3 to 2.
  ASSERT_EQ(net.Net->MaxEchelon, 3);
  net.SetDemand("V", 1, 1);
  ASSERT_EQ(velt::AssignEchelons(Ctx()), 0);
  EXPECT_EQ(net.Node("R").In.Echelon, 0);
  EXPECT_EQ(net.Node("W").In.Echelon, 0);
  EXPECT_EQ(net.Node("V").In.Echelon, 1);
  EXPECT_EQ(net.Node("X").In.Echelon, 2);
  EXPECT_EQ(net.Net->MaxEchelon, 2);
}

TEST_F(Working, NetworkWithoutDemand) {
  TestNetwork net(Ctx(), {{.Name = "R"}, {.Name = "W"}}, {{"EXTERNAL", "W"}, {"W", "R"}});
  ASSERT_EQ(net.Link(), 0);
  EXPECT_EQ(velt::AssignEchelons(Ctx()), frame::kDataError);
  EXPECT_EQ(host_.Count(1027), 1);
  EXPECT_EQ(host_.ArgsOf(302), (std::vector<std::string>{"DEMANDDATA", "NET1"}));
  // With each node inactive no level remains, and W is 0 as well although it is the supplier.
  EXPECT_EQ(net.Net->MaxEchelon, 0);
  EXPECT_EQ(net.Node("W").In.Echelon, 0);
  EXPECT_EQ(Ctx()->Message->MessageNo, 1027);
}

TEST_F(Working, ActiveNetworkKeepsItsLevels) {
  TestNetwork net(Ctx(), {{.Name = "R"}, {.Name = "W"}}, {{"EXTERNAL", "W"}, {"W", "R"}});
  ASSERT_EQ(net.Link(), 0);
  // The limit is about 1.1e-16, so 1e-15 still counts as demand and keeps R and W active.
  net.SetDemand("R", 1e-15, 0);  // tiny but above 2^-53
  const velt::EchelonGroup* groups = net.Net->Groups;
  ASSERT_EQ(velt::AssignEchelons(Ctx()), 0);
  // The pointer itself is compared: when no node drops out, the groups made by Link are kept and
  // not built again.
  EXPECT_EQ(net.Net->Groups, groups);
  EXPECT_EQ(net.Node("W").In.Echelon, 2);
}

// ---------------------------------------------------------------------------
// Replications
// ---------------------------------------------------------------------------

TEST_F(Working, Replications) {
  struct Case {
    int32_t Given;  // the REPLICATIONS= setting (200 when absent)
    double Dispersion;
    int32_t Nodes;
    int32_t Horizon;
    int32_t Expected;
    bool Reduced;
  };
  const Case cases[] = {
      {200, 2.0, 10, 12, 200, false},
      {500, 2.0, 10, 12, 500, false},
      {0, 0.1, 10, 12, 200, false},  // 5000 * 0.01 = 50, at least 200
      {-5, 1.0, 10, 12, 5000, false},
      {0, 2.0, 10000, 12, 17895, true},     // 20000 asked, 2147483647/12/10000
      {0, 1e200, 1, 1, 2147483647, false},  // capped, not overflowed
  };
  for (const Case& c : cases) {
    FakeHost host;
    TestStep step(velt::kOptPolicy);
    TestNetwork net(step.Ctx, {{.Name = "A"}}, {{"EXTERNAL", "A"}});
    net.Net->NodeCount = c.Nodes;
    step.Ctx->Replications = c.Given;
    step.Ctx->DispersionRatio = c.Dispersion;
    step.Ctx->Horizon = c.Horizon;
    EXPECT_EQ(velt::ComputeReplications(step.Ctx), 0);
    net.Net->NodeCount = 1;
    EXPECT_EQ(step.Ctx->ReplicationsInUse, c.Expected) << c.Given << " " << c.Dispersion;
    EXPECT_EQ(host.Count(312), c.Reduced ? 1 : 0);
    if (c.Reduced) {
      EXPECT_EQ(host.ArgsOf(312), (std::vector<std::string>{"NET1", "2147483647", "17895"}));
    }
  }
}

// ---------------------------------------------------------------------------
// Working arrays
// ---------------------------------------------------------------------------

TEST_F(Working, WorkingArraysOutOfMemoryEndTheLoopOnlyInCreateOrder) {
  for (int16_t mode : {velt::kOptPolicy, velt::kCreateOrder}) {
    FakeHost host;
    TestStep step(mode);
    TestNetwork net(step.Ctx, {{.Name = "A"}}, {{"EXTERNAL", "A"}});
    host.FailAllocation(1);
    const frame::Status s = velt::AllocateWorkingArrays(step.Ctx);
    EXPECT_EQ(s, mode == velt::kCreateOrder ? frame::kEndNetworkLoop : frame::kOutOfMemory);
    EXPECT_EQ(host.Count(1012), 1);
  }
}

}  // namespace
}  // namespace tov::test
