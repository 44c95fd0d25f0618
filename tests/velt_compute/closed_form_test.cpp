// The policy method choice and the closed-form periodic policy against
// independent calculations: review periods from fixed costs, the method of
// each run mode, levels of constant and stepped demand with the stationarity
// statistic, fractional effective lead times, expected orders when the level
// drops, a supplier planning for its retailers' orders, optimal receipts of
// known demand, review lengths past the horizon, exhausted memory.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/support/fake_host.h"
#include "tests/velt_compute/reference.h"
#include "tests/velt_compute/test_network.h"
#include "velt/compute/compute.h"

namespace tov::test {
namespace {

using velt::kPolicyBs;
using velt::kPolicySs;
using velt::MomentPair;

// A run mode 3 step with the closed form chosen and the defaults of the
// statement (STATIONARY$=0.5, PBROVERRIDE=YES, 200 replications).
class ClosedForm : public ::testing::Test {
 protected:
  ClosedForm() {
    Ctx()->Algorithm = velt::kClosedForm;
    Ctx()->Stationary = 0.5;
    Ctx()->PbrOverride = 1;
    Ctx()->Replications = 200;
  }
  velt::StepContext* Ctx() { return step_.Ctx; }
  FakeHost host_;
  TestStep step_{velt::kOptPolicy};
};

// The smallest whole level whose ready rate exceeds `target` for normal
// protection demand (mean, var) over lead time L and review R.
int NormalReadyRateLevel(double mean, double var, int lead, int review, double target) {
  const ref::NormalDemand d(mean, var, lead + review);
  const ref::Policy p{d, lead, review, mean};
  return ref::SmallestLevel([&](int s) { return target < p.ReadyRate(s); });
}

bool Missing(double x) {
  return std::isnan(x);
}

// ---------------------------------------------------------------------------
// Method choice
// ---------------------------------------------------------------------------

TEST_F(ClosedForm, ReviewPeriodFromFixedCostAndSwitchToBaseStock) {
  struct Case {
    const char* Name;
    double FixedCost, HoldingCost, Demand;
    int Pbr;
    int16_t Override;
    int ExpectedPbr;
    int16_t ExpectedPolicy;
  } cases[] = {
      // sqrt(2 * 50 / (4 * 1)) = 5 replaces 2.
      {"EconomicReview", 50, 1, 4, 2, 1, 5, kPolicySs},
      {"OverrideOff", 50, 1, 4, 2, 0, 2, kPolicySs},
      // r = 5 is shorter than the given 7.
      {"LongerGivenReview", 50, 1, 4, 7, 1, 7, kPolicySs},
      // r = sqrt(2 * 0.01 / 0.4) = 0.22 rounds to 0; 2 * 0.4 <= 1.
      {"LessThanAUnitPerReview", 0.01, 1, 0.4, 2, 1, 2, kPolicyBs},
      // No fixed cost: nothing changes, even at 2 * 0.4 <= 1.
      {"NoFixedCost", 0, 1, 0.4, 2, 1, 2, kPolicySs},
      // r = sqrt(2 * 0.5 / 4) = 0.5 rounds half away from zero to 1.
      {"EveryPeriod", 0.5, 1, 4, 1, 1, 1, kPolicyBs},
      // sqrt(2 * 1e150 / 4e-3) overflows no integer: the longest review a
      // node can hold, the longest PBR a row may give (100000).
      {"HugeFixedCost", 1e150, 1e-3, 4, 2, 1, 100000, kPolicySs},
      {"NoHoldingCost", 10, 0, 4, 2, 1, 100000, kPolicySs},
      // sqrt(2 * 2e10 / (4 * 1)) = 100000 is still held; one more is not.
      {"LongestReview", 2e10, 1, 4, 2, 1, 100000, kPolicySs},
      {"JustLonger", 2.00004e10, 1, 4, 2, 1, 100000, kPolicySs},
      {"JustShorter", 1.99996e10, 1, 4, 2, 1, 99999, kPolicySs},
  };
  for (const Case& c : cases) {
    Ctx()->PbrOverride = c.Override;
    TestNetwork net(
        Ctx(), {{.Name = "A", .Pbr = c.Pbr, .HoldingCost = c.HoldingCost, .Policy = kPolicySs}},
        {{"EXTERNAL", "A"}});
    ASSERT_EQ(net.Link(), 0);
    net.SetDemand("A", c.Demand, c.Demand);
    net.Node("A").In.FixedCost = c.FixedCost;
    ASSERT_EQ(velt::ChoosePolicyMethod(Ctx()), 0);
    EXPECT_EQ(net.Node("A").In.Pbr, c.ExpectedPbr) << c.Name;
    EXPECT_EQ(net.Node("A").In.PolicyCode, c.ExpectedPolicy) << c.Name;
  }
}

TEST_F(ClosedForm, UpstreamReviewUsesInternalDemandAndInactiveNodesStay) {
  TestNetwork net(Ctx(),
                  {{.Name = "R"},
                   {.Name = "W", .Pbr = 1, .HoldingCost = 2, .Policy = kPolicySs},
                   {.Name = "Z", .Pbr = 1, .Policy = kPolicySs}},
                  {{"EXTERNAL", "W"}, {"W", "R"}, {"W", "Z"}});
  ASSERT_EQ(net.Link(), 0);
  net.Node("W").In.FixedCost = 64;
  net.Node("W").Ser.InternalDemandMean = 8;
  net.Node("Z").In.FixedCost = 64;
  net.Node("Z").In.Echelon = 0;
  ASSERT_EQ(velt::ChoosePolicyMethod(Ctx()), 0);
  // sqrt(2 * 64 / (8 * 2)) = 2.83 rounds to 3.
  EXPECT_EQ(net.Node("W").In.Pbr, 3);
  EXPECT_EQ(net.Node("W").In.PolicyCode, kPolicySs);
  EXPECT_EQ(net.Node("Z").In.Pbr, 1);
  EXPECT_EQ(net.Node("Z").In.PolicyCode, kPolicySs);
}

TEST_F(ClosedForm, MethodOfEveryRunMode) {
  struct Case {
    int16_t Mode;
    int16_t Option;  // ALGORITHM$= as the entry leaves it
    bool SeveralEchelons;
    int32_t Expected;
  } cases[] = {
      {velt::kOptPolicy, 0, false, velt::kClosedForm},
      {velt::kOptPolicy, 1, true, velt::kLocation},
      {velt::kOptPolicy, 1, false, velt::kNetworkWide},  // one echelon: nothing to correct
      {velt::kOptPolicy, 2, true, velt::kNetworkWide},
      {velt::kCreateOrder, 0, true, velt::kClosedForm},
      {velt::kPolicyOrder, 0, false, velt::kClosedForm},
      {velt::kPolicyOrderKpi, 0, true, velt::kNetworkWide},
      {velt::kOptimization, 1, true, velt::kNetworkWide},
  };
  for (const Case& c : cases) {
    Ctx()->Mode = c.Mode;
    Ctx()->Algorithm = c.Option;
    std::vector<ArcSpec> arcs = {{"EXTERNAL", "A"}};
    std::vector<NodeSpec> nodes = {{.Name = "A"}};
    if (c.SeveralEchelons) {
      nodes.push_back({.Name = "B"});
      arcs.push_back({"A", "B"});
    }
    TestNetwork net(Ctx(), nodes, arcs);
    ASSERT_EQ(net.Link(), 0);
    ASSERT_EQ(velt::ChoosePolicyMethod(Ctx()), 0);
    EXPECT_EQ(net.Net->Algorithm, c.Expected) << c.Mode << "/" << c.Option;
  }
}

// ---------------------------------------------------------------------------
// Levels through the pipeline of run mode 3
// ---------------------------------------------------------------------------

TEST_F(ClosedForm, ConstantDemandRepeatsTheFirstDecision) {
  // BS every 3 periods from period 1, lead time 2, N(20, 16) per period.
  TestNetwork net(Ctx(), {{.Name = "A", .LeadTime = 2, .Pbr = 3}}, {{"EXTERNAL", "A"}},
                  {{"A", 1, 20, 16}});
  ASSERT_EQ(velt::RunPipeline(Ctx()), 0);
  ASSERT_EQ(net.Net->Algorithm, velt::kClosedForm);
  const velt::NodeRecord& a = net.Node("A");
  // Protection interval 3 + 2 periods: N(100, 80); review 3, lead time 2.
  const int s = NormalReadyRateLevel(100, 80, 2, 3, 0.95);
  // The level equals the stationary evaluation's on the same interval.
  EXPECT_EQ(a.St.OrderUpToLevel, s);
  for (int t = 0; t < 12; ++t) {
    if (t % 3 != 0) {
      EXPECT_TRUE(Missing(a.Ser.OrderUpToSeries[t])) << t;
      EXPECT_TRUE(Missing(a.Ser.ReorderLevelSeries[t])) << t;
      EXPECT_EQ(a.Pol.OrderSeries[t].Mean, 0.0) << t;
      continue;
    }
    EXPECT_EQ(a.Ser.OrderUpToSeries[t], s) << t;
    EXPECT_EQ(a.Ser.ReorderLevelSeries[t], s - 1) << t;
    EXPECT_DOUBLE_EQ(a.Pol.ProtectionSeries[t].Mean, 100) << t;
    EXPECT_DOUBLE_EQ(a.Pol.ProtectionSeries[t].Variance, 80) << t;
    EXPECT_DOUBLE_EQ(a.Pol.CycleDemand[t], 100) << t;
    // Each order replaces the 3 periods' demand since the last one.
    EXPECT_DOUBLE_EQ(a.Pol.OrderSeries[t].Mean, 60) << t;
    EXPECT_DOUBLE_EQ(a.Pol.OrderSeries[t].Variance, 48) << t;
  }
}

TEST_F(ClosedForm, StationarityStatisticDecidesWhichPeriodsAreSolved) {
  // N(10, 9) in periods 1-6, N(20, 16) in 7-12; BS every period, lead time
  // 1: the protection demand of period t is D(t) + D(t+1):
  //   t = 0..4: (20, 18); t = 5: (30, 25); t = 6..11: (40, 32).
  // z against the last solved period, R = 200:
  //   t=5 vs (20,18): 10 / sqrt(43/200) = 21.57
  //   t=6 vs (30,25): 10 / sqrt(57/200) = 18.73;  vs (20,18): 20 / sqrt(50/200) = 40
  //   later periods: 0 against (40,32), 18.73 against (30,25), 40 against (20,18).
  const int low = NormalReadyRateLevel(20, 18, 1, 1, 0.95);
  const int mid = NormalReadyRateLevel(30, 25, 1, 1, 0.95);
  const int high = NormalReadyRateLevel(40, 32, 1, 1, 0.95);
  ASSERT_LT(low, mid);
  ASSERT_LT(mid, high);
  struct Case {
    double Threshold;
    int Period5, Period6;  // levels; 0-4 are `low`, 7-11 repeat period 6
  } cases[] = {
      {0.5, mid, high},  // every change is solved
      {20, mid, mid},    // 21.57 > 20, 18.73 < 20: period 5's level stays
      {25, low, high},   // 21.57 < 25, then 40 > 25
      {50, low, low},    // nothing after the first period
  };
  for (const Case& c : cases) {
    Ctx()->Stationary = c.Threshold;
    TestNetwork net(Ctx(), {{.Name = "A", .LeadTime = 1}}, {{"EXTERNAL", "A"}},
                    {{"A", 1, 10, 9}, {"A", 7, 20, 16}});
    ASSERT_EQ(velt::RunPipeline(Ctx()), 0);
    const velt::NodeRecord& a = net.Node("A");
    const MomentPair expected_protection[] = {{20, 18}, {30, 25}, {40, 32}};
    for (int t = 0; t < 12; ++t) {
      const MomentPair& p = expected_protection[t < 5 ? 0 : t == 5 ? 1 : 2];
      EXPECT_DOUBLE_EQ(a.Pol.ProtectionSeries[t].Mean, p.Mean) << t;
      EXPECT_DOUBLE_EQ(a.Pol.ProtectionSeries[t].Variance, p.Variance) << t;
      const int level = t < 5 ? low : t == 5 ? c.Period5 : c.Period6;
      EXPECT_EQ(a.Ser.OrderUpToSeries[t], level) << c.Threshold << " t=" << t;
    }
  }
}

TEST_F(ClosedForm, FractionalEffectiveLeadTime) {
  // Lead time uniform on [2, 3]: E[L] = 2.5, Var[L] = 1/12. Review 1: x =
  // 3.5 periods of N(10, 4): mean 35, variance 3 * 4 + 0.5 * 4 = 14, plus
  // (35 / 3.5)^2 / 12 = 8.333 for the lead-time spread.
  TestNetwork net(
      Ctx(),
      {{.Name = "A", .LeadTime = 2, .LeadTimeMin = 2, .LeadTimeMax = 3, .ServiceLevel = 0.9}},
      {{"EXTERNAL", "A"}}, {{"A", 1, 10, 4}});
  ASSERT_EQ(velt::RunPipeline(Ctx()), 0);
  const velt::NodeRecord& a = net.Node("A");
  const double var = 14 + 100.0 / 12;
  EXPECT_DOUBLE_EQ(a.Pol.ProtectionSeries[0].Mean, 35);
  EXPECT_NEAR(a.Pol.ProtectionSeries[0].Variance, var, 1e-12);
  // The cycle counts whole periods: LeadTime 2 + review 1.
  EXPECT_DOUBLE_EQ(a.Pol.CycleDemand[0], 30);
  // The search splits the interval over LeadTime + review = 3 periods.
  EXPECT_EQ(a.Ser.OrderUpToSeries[0], NormalReadyRateLevel(35, var, 2, 1, 0.9));
}

TEST_F(ClosedForm, IntegerAndContinuousLevelsOfTheDiscreteAndContinuousModels) {
  // Lead time 1, review 1: protection demand over 2 periods of (4, 4).
  struct Case {
    int16_t Model;
    int16_t Continuous;
  } cases[] = {{8, 0}, {9, 0}, {8, 1}};
  for (const Case& c : cases) {
    Ctx()->DemandModel = c.Model;
    Ctx()->PolicyParmKind = c.Continuous;
    TestNetwork net(Ctx(), {{.Name = "A", .LeadTime = 1, .ServiceLevel = 0.9}}, {{"EXTERNAL", "A"}},
                    {{"A", 1, 4, 4}});
    ASSERT_EQ(velt::RunPipeline(Ctx()), 0);
    const velt::NodeRecord& a = net.Node("A");
    const double level = a.Ser.OrderUpToSeries[0];
    if (c.Model == 9) {
      // Poisson(8), ready rate conditional on positive demand.
      const ref::PoissonDemand d(8, 2);
      const ref::Policy p{d, 1, 1, 8};
      EXPECT_EQ(level, ref::SmallestLevel([&](int s) { return 0.9 < p.ConditionalReadyRate(s); }));
      EXPECT_EQ(a.Ser.ReorderLevelSeries[0], level - 1);
    } else if (c.Continuous == 0) {
      EXPECT_EQ(level, NormalReadyRateLevel(8, 8, 1, 1, 0.9));
      EXPECT_EQ(a.Ser.ReorderLevelSeries[0], level - 1);
    } else {
      // P(N(8, 8) <= S) = 0.9: S = 8 + 1.28155 sqrt(8), found within 0.1 %.
      const double exact = 8 + 1.2815515655446004 * std::sqrt(8.0);
      EXPECT_GT(level, exact * (1 - 1e-6));
      EXPECT_LT(level, exact * 1.002);
      EXPECT_EQ(a.Ser.ReorderLevelSeries[0], level);
    }
  }
}

// ---------------------------------------------------------------------------
// Orders and receipts of a node whose working data are set by hand
// ---------------------------------------------------------------------------

// One node A supplied from EXTERNAL at echelon 1, with the given demand per
// period (the horizon is its length) and order flags; review lengths from
// the flags.
struct HandNode {
  HandNode(velt::StepContext* ctx, NodeSpec spec, const std::vector<MomentPair>& demand,
           const std::vector<int16_t>& flags)
      : Net(ctx, {spec}, {{"EXTERNAL", "A"}}) {
    EXPECT_EQ(Net.Link(), 0);
    ctx->Horizon = static_cast<int32_t>(demand.size());
    ctx->ReplicationsInUse = 200;
    Node = &Net.Node("A");
    tov_pool* pool = Net.Net->Pool;
    const std::size_t n = demand.size();
    Node->Ser.DemandSeries = frame::PoolNew<MomentPair>(pool, n);
    Node->Ser.OrderFlags = frame::PoolNew<int16_t>(pool, n);
    Node->Ser.ReviewLength = frame::PoolNew<int32_t>(pool, n);
    for (std::size_t t = 0; t < n; ++t) {
      Node->Ser.DemandSeries[t] = demand[t];
      Node->Ser.OrderFlags[t] = flags[t];
    }
    velt::ComputeReviewLengths(ctx, Node);
  }
  TestNetwork Net;
  velt::NodeRecord* Node = nullptr;
};

// E[(D - k)+] and Var[(D - k)+] of Poisson(lambda), summed term by term.
ref::Moments PoissonExcess(double lambda, int k) {
  double mean = 0, second = 0, p = std::exp(-lambda);
  for (int x = 0; x < 400; ++x) {
    if (x > k) {
      mean += (x - k) * p;
      second += (x - k) * (x - k) * p;
    }
    p *= lambda / (x + 1);
  }
  return {mean, second - mean * mean};
}

TEST_F(ClosedForm, ExpectedOrderWhenTheLevelDrops) {
  // Orders in periods 0, 2 and 4 with demand (3, 3) per period: 6 units in
  // mean and variance between two orders. The level falls by 10 at period 2
  // and rises by 5 at period 4.
  struct Case {
    int16_t Model;
    ref::Moments Drop;  // the order of period 2: (D - 10)+ of the 6 units' demand
  } cases[] = {
      {9, PoissonExcess(6, 10)},                       // fitted exactly as Poisson(6)
      {8, ref::NormalDemand(6, 6, 1).Backlog(10, 1)},  // cv 0.41: normal
  };
  for (const Case& c : cases) {
    Ctx()->DemandModel = c.Model;
    HandNode h(Ctx(), {.Name = "A"}, std::vector<MomentPair>(6, {3, 3}), {1, 0, 1, 0, 1, 0});
    double* level = frame::PoolNew<double>(h.Net.Net->Pool, 6);
    level[0] = 20;
    level[2] = 10;
    level[4] = 15;
    h.Node->Ser.OrderUpToSeries = level;
    ASSERT_EQ(velt::BuildOrderSeries(Ctx(), h.Node), 0);
    const MomentPair* order = h.Node->Pol.OrderSeries;
    // The first order covers its review of 2 periods.
    EXPECT_DOUBLE_EQ(order[0].Mean, 6);
    EXPECT_DOUBLE_EQ(order[0].Variance, 6);
    EXPECT_NEAR(order[2].Mean, c.Drop.Mean, 1e-9) << c.Model;
    EXPECT_NEAR(order[2].Variance, c.Drop.Var, 1e-8) << c.Model;
    // A rise is ordered on top of the demand.
    EXPECT_DOUBLE_EQ(order[4].Mean, 6 + 5);
    EXPECT_DOUBLE_EQ(order[4].Variance, 6);
    for (int t : {1, 3, 5}) EXPECT_EQ(order[t].Mean, 0.0) << t;
  }
  // Known demand: only what exceeds the drop is ordered again.
  HandNode h(Ctx(), {.Name = "A"}, {{4, 0}, {4, 0}, {4, 0}, {4, 0}}, {1, 0, 1, 1});
  double* level = frame::PoolNew<double>(h.Net.Net->Pool, 4);
  level[0] = 12, level[2] = 5, level[3] = 4;
  h.Node->Ser.OrderUpToSeries = level;
  ASSERT_EQ(velt::BuildOrderSeries(Ctx(), h.Node), 0);
  EXPECT_EQ(h.Node->Pol.OrderSeries[2].Mean, 8 - 7);
  EXPECT_EQ(h.Node->Pol.OrderSeries[3].Mean, 3);  // 4 - 1
  EXPECT_EQ(h.Node->Pol.OrderSeries[3].Variance, 0);
}

TEST_F(ClosedForm, ReviewLongerThanTheRestOfTheHorizon) {
  // Horizon 4, BS every 6 periods from period 2: the only order period is
  // period index 1, whose review is max(4 - 1, 6) = 6. The 3 periods beyond
  // the horizon repeat the last one: 20 + 30 + 40 + 3 * 40 = 210 in mean,
  // 9 + 16 + 25 + 3 * 25 = 125 in variance.
  Ctx()->Horizon = 4;
  TestNetwork net(Ctx(), {{.Name = "A", .Pbr = 6, .NextReplenish = 2}}, {{"EXTERNAL", "A"}},
                  {{"A", 1, 10, 4}, {"A", 2, 20, 9}, {"A", 3, 30, 16}, {"A", 4, 40, 25}});
  ASSERT_EQ(velt::RunPipeline(Ctx()), 0);
  const velt::NodeRecord& a = net.Node("A");
  EXPECT_EQ(a.Ser.ReviewLength[1], 6);
  EXPECT_DOUBLE_EQ(a.Pol.OrderSeries[1].Mean, 210);
  EXPECT_DOUBLE_EQ(a.Pol.OrderSeries[1].Variance, 125);
  EXPECT_DOUBLE_EQ(a.Pol.ProtectionSeries[1].Mean, 210);
  EXPECT_DOUBLE_EQ(a.Pol.CycleDemand[1], 210);
  // No lead time: the 6 review periods split the interval.
  EXPECT_EQ(a.Ser.OrderUpToSeries[1], NormalReadyRateLevel(210, 125, 0, 6, 0.95));
  EXPECT_TRUE(Missing(a.Ser.OrderUpToSeries[0]));
  EXPECT_TRUE(Missing(a.Ser.OrderUpToSeries[3]));
}

TEST_F(ClosedForm, OptimalReceiptsOfKnownDemand) {
  // Known demand 2.5, 4, 3.2, 6: cumulative 2.5, 6.5, 9.7, 15.7, so the
  // levels C[t] covering it are 3, 7, 10, 16 (raised to whole units).
  // Order-up-to level of the last period: its demand over 1 + L periods
  // (beyond the horizon the last period repeats): 6 (L = 0), 18 (L = 2).
  struct Case {
    const char* Name;
    int LeadTime;
    int16_t Policy;
    double ServiceLevel;
    double Last;  // receipt of the last period
  } cases[] = {
      // One echelon, BS ordering in the last period: C[3] = 6, below C[2].
      {"BaseStockLevelEndsThePlan", 0, kPolicyBs, 0.95, 0},
      {"BaseStockLongLead", 2, kPolicyBs, 0.95, 18 - 10},
      // Otherwise the level only caps C[3]: 18 is not below 16.
      {"CappedOnlyWhenLower", 2, kPolicySs, 0.95, 16 - 10},
  };
  for (const Case& c : cases) {
    Ctx()->Spo = 1;
    HandNode h(
        Ctx(),
        {.Name = "A", .LeadTime = c.LeadTime, .ServiceLevel = c.ServiceLevel, .Policy = c.Policy},
        {{2.5, 0}, {4, 0}, {3.2, 0}, {6, 0}}, {1, 1, 1, 1});
    ASSERT_EQ(velt::ClosedFormPolicy(Ctx()), 0) << c.Name;
    const double* receipt = h.Node->Pol.OptimalReceipt;
    ASSERT_NE(receipt, nullptr);
    EXPECT_EQ(receipt[0], 3) << c.Name;
    EXPECT_EQ(receipt[1], 7 - 3) << c.Name;
    EXPECT_EQ(receipt[2], 10 - 7) << c.Name;
    EXPECT_EQ(receipt[3], c.Last) << c.Name;
    if (c.LeadTime == 2) {
      // Known demand that changes is solved in every period: 9.7, 13.2,
      // 15.2 and 18 over three periods, raised to whole units.
      const double expected[] = {10, 14, 16, 18};
      for (int t = 0; t < 4; ++t) EXPECT_EQ(h.Node->Ser.OrderUpToSeries[t], expected[t]) << t;
    }
  }
  // A ready-rate target below 1e-4 plans no receipts; a backorder ratio
  // target that small does.
  for (int16_t service : {velt::kServiceRr, velt::kServiceBr}) {
    HandNode h(Ctx(), {.Name = "A", .ServiceLevel = 5e-5, .Service = service}, {{2.5, 0}, {4, 0}},
               {1, 1});
    ASSERT_EQ(velt::ClosedFormPolicy(Ctx()), 0);
    EXPECT_EQ(Missing(h.Node->Pol.OptimalReceipt[0]), service == velt::kServiceRr) << service;
  }
}

TEST_F(ClosedForm, DemandTooLargeToSumEndsTheNetwork) {
  // A protection interval of 20001 periods of variance 1e304 overflows.
  TestNetwork net(Ctx(), {{.Name = "A", .LeadTime = 20000}}, {{"EXTERNAL", "A"}},
                  {{"A", 1, 1e152, 1e304}});
  EXPECT_EQ(velt::RunPipeline(Ctx()), frame::kDataError);
  EXPECT_EQ(host_.Count(1009), 1);
  EXPECT_EQ(host_.ArgsOf(1009), (std::vector<std::string>{"VARIANCE", "1e+304"}));
  EXPECT_EQ(host_.ArgsOf(304)[3], "1");
}

// ---------------------------------------------------------------------------
// Several echelons
// ---------------------------------------------------------------------------

TEST_F(ClosedForm, RetailersOrdersBecomeTheSuppliersDemand) {
  // W (lead time 2) supplies R1 (1 unit per unit) and R2 (2 units per unit).
  // R1: N(10, 9) in periods 1-3, N(20, 16) later. R2: 8 units every 4th
  // period on average (DEMANDINTERVAL 4): per period 2 in mean and
  // (64 * 3/4 + 0) / 4 = 12 in variance. W itself sells 4 units every 2nd
  // period: 2 in mean, (16 * 1/2) / 2 = 4 in variance.
  TestNetwork net(Ctx(),
                  {{.Name = "R1", .LeadTime = 1},
                   {.Name = "R2", .LeadTime = 1, .DemandInterval = 4},
                   {.Name = "W", .LeadTime = 2, .ServiceLevel = 0.9, .DemandInterval = 2}},
                  {{"EXTERNAL", "W"}, {"W", "R1", 1}, {"W", "R2", 2}},
                  {{"R1", 1, 10, 9}, {"R1", 4, 20, 16}, {"R2", 1, 8, 0}, {"W", 1, 4, 0}});
  ASSERT_EQ(velt::RunPipeline(Ctx()), 0);
  const velt::NodeRecord& r1 = net.Node("R1");
  const velt::NodeRecord& r2 = net.Node("R2");
  const velt::NodeRecord& w = net.Node("W");
  ASSERT_EQ(w.In.Echelon, 2);

  // R2 plans for its thinned demand: constant, so it orders 2 a period.
  for (int t = 0; t < 12; ++t) {
    EXPECT_DOUBLE_EQ(r2.Pol.OrderSeries[t].Mean, 2) << t;
    EXPECT_DOUBLE_EQ(r2.Pol.OrderSeries[t].Variance, 12) << t;
  }
  // R1's orders: the first covers period 0's demand; later ones the demand
  // of the period before plus the rise of its level (its demand only rises).
  const double* s1 = r1.Ser.OrderUpToSeries;
  for (int t = 0; t < 12; ++t) {
    const MomentPair before = t == 0   ? MomentPair{10, 9}
                              : t <= 3 ? MomentPair{10, 9}
                                       : MomentPair{20, 16};
    const double rise = t == 0 ? 0 : s1[t] - s1[t - 1];
    ASSERT_GE(rise, 0) << t;
    EXPECT_DOUBLE_EQ(r1.Pol.OrderSeries[t].Mean, before.Mean + rise) << t;
    // W's demand: R1's orders, twice R2's, and its own.
    EXPECT_DOUBLE_EQ(w.Pol.TotalDemandSeries[t].Mean, before.Mean + rise + 2 * 2 + 2) << t;
    EXPECT_DOUBLE_EQ(w.Pol.TotalDemandSeries[t].Variance, before.Variance + 4 * 12 + 4) << t;
  }
  EXPECT_GT(s1[11], s1[0]);

  // W's protection: 3 periods of its demand, not thinned again.
  double mean = 0, var = 0;
  for (int t = 0; t < 3; ++t) {
    mean += w.Pol.TotalDemandSeries[t].Mean;
    var += w.Pol.TotalDemandSeries[t].Variance;
  }
  EXPECT_DOUBLE_EQ(w.Pol.ProtectionSeries[0].Mean, mean);
  EXPECT_EQ(w.Ser.OrderUpToSeries[0], NormalReadyRateLevel(mean, var, 2, 1, 0.9));

  // R1 waits for W: its protection of period 0 spans 1 + 1 + wait periods
  // of N(10, 9) (wait < 1), and the wait's spread adds (10)^2 Var[wait].
  const double wait = r1.St.WaitMean;
  ASSERT_GT(wait, 0);
  ASSERT_LT(wait, 1);
  EXPECT_NEAR(r1.Pol.ProtectionSeries[0].Mean, 20 + 10 * wait, 1e-9);
  EXPECT_NEAR(r1.Pol.ProtectionSeries[0].Variance, 18 + 9 * wait + 100 * r1.St.WaitVar, 1e-9);
}

// ---------------------------------------------------------------------------
// Exhausted memory
// ---------------------------------------------------------------------------

TEST(ClosedFormMemory, EveryAllocationFailureEndsInTheDocumentedStatus) {
  // `in_policy` counts the failures met after the closed form began (the
  // first node's protection series exists by then).
  long in_policy = 0;
  auto run = [&in_policy](long fail_at, long* allocations, std::vector<double>* levels) {
    FakeHost host;
    TestStep step(velt::kOptPolicy);
    step.Ctx->Algorithm = velt::kClosedForm;
    step.Ctx->Stationary = 0.5;
    step.Ctx->Spo = 1;
    TestNetwork net(
        step.Ctx, {{.Name = "W", .LeadTime = 2, .ServiceLevel = 0.9}, {.Name = "R", .LeadTime = 1}},
        {{"W", "R"}, {"EXTERNAL", "W"}}, {{"R", 3, 20, 16}, {"R", 1, 10, 9}}, {}, false);
    host.FailAllocation(fail_at);
    const frame::Status status = velt::RunPipeline(step.Ctx);
    *allocations = host.Allocations();
    if (status == 0)
      for (const char* name : {"R", "W"})
        for (int t = 0; t < 12; ++t) {
          levels->push_back(net.Node(name).Ser.OrderUpToSeries[t]);
          levels->push_back(net.Node(name).Pol.OptimalReceipt[t]);
        }
    const bool failed = fail_at > 0 && !host.FailurePending();
    if (failed && status != 0) {
      EXPECT_EQ(status, frame::kOutOfMemory) << fail_at;
      EXPECT_GE(host.Count(1012), 1) << fail_at;
      if (net.Node("R").Pol.ProtectionSeries != nullptr) ++in_policy;
    }
    return status;
  };
  long total = 0;
  std::vector<double> reference;
  ASSERT_EQ(run(0, &total, &reference), 0);
  for (long n = 1; n <= total; ++n) {
    long made = 0;
    std::vector<double> levels;
    if (run(n, &made, &levels) == 0) {
      // An absorbed failure (a sort without scratch memory) changes nothing.
      ASSERT_EQ(levels.size(), reference.size()) << n;
      for (std::size_t i = 0; i < levels.size(); ++i) {
        if (std::isnan(levels[i]) && std::isnan(reference[i])) continue;
        EXPECT_EQ(levels[i], reference[i]) << n << " at " << i;
      }
    }
  }
  // The closed form makes allocations of its own, which the loop reaches.
  EXPECT_GE(in_policy, 8);
}

}  // namespace
}  // namespace tov::test
