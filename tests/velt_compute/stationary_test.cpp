// The stationary multi-echelon evaluation against independent calculations:
// closed forms of a single stocking point (normal and Poisson demand), the
// delay of a supplier becoming its customer's wait, the shortfall a
// warehouse allocates to its retailers, suppliers of an assembly node.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/fake_host.h"
#include "tests/velt_compute/reference.h"
#include "tests/velt_compute/test_network.h"
#include "velt/compute/compute.h"

namespace tov::test {
namespace {

using velt::kServiceBr;
using velt::kServiceFr;
using velt::kServiceRr;

class Stationary : public ::testing::Test {
 protected:
  velt::StepContext* Ctx() { return step_.Ctx; }
  void Evaluate() {
    ASSERT_EQ(velt::PropagateInternalDemand(Ctx()), 0);
    ASSERT_EQ(velt::EvaluateStationaryNetwork(Ctx()), 0);
  }
  FakeHost host_;
  TestStep step_{velt::kEvalIsl};
};

// ---------------------------------------------------------------------------
// One stocking point
// ---------------------------------------------------------------------------

struct SingleCase {
  const char* Name;
  bool Discrete;  // DEMANDMODEL=DISCRETE with Poisson demand (variance = mean)
  int16_t Service;
  double Target;
  int L;
  int R;
  double Mu;
  double Var;
};

class SinglePoint : public Stationary, public ::testing::WithParamInterface<SingleCase> {};

TEST_P(SinglePoint, LevelAndMeasuresMatchClosedForms) {
  const SingleCase& c = GetParam();
  Ctx()->DemandModel = c.Discrete ? 9 : 8;
  TestNetwork net(Ctx(),
                  {{.Name = "A",
                    .LeadTime = c.L,
                    .ServiceLevel = c.Target,
                    .Service = c.Service,
                    .Pbr = c.R,
                    .HoldingCost = 2.5}},
                  {{"EXTERNAL", "A"}});
  ASSERT_EQ(net.Link(), 0);
  net.SetDemand("A", c.Mu, c.Var);
  Evaluate();

  const double n = c.L + c.R;
  const ref::NormalDemand normal(c.Mu * n, c.Var * n, n);
  const ref::PoissonDemand poisson(c.Mu * n, n);
  const ref::Demand& law = c.Discrete ? static_cast<const ref::Demand&>(poisson) : normal;
  const ref::Policy policy{law, c.L, c.R, c.Mu * n};
  auto measure = [&](double s) {
    if (c.Service == kServiceRr)
      return c.Discrete ? policy.ConditionalReadyRate(s) : policy.ReadyRate(s);
    if (c.Service == kServiceFr) return s <= 0.0 ? 0.0 : policy.FillRate(s);
    return policy.BackorderRatio(s);
  };
  auto met = [&](int s) {
    return c.Service == kServiceBr   ? measure(s) <= c.Target
           : c.Service == kServiceFr ? c.Target <= measure(s)
                                     : c.Target < measure(s);
  };
  const int expected = ref::SmallestLevel(met);
  ASSERT_GT(expected, 0);
  // The search accepts a level whose measure is within its tolerance of the
  // target; the cases are chosen so that no whole level is that close.
  const double tolerance = c.Service == kServiceBr ? 1e-3 : 1e-5;
  for (int s = 1; s <= 2 * expected + 5; ++s)
    ASSERT_GT(std::fabs(measure(s) - c.Target), tolerance * c.Target) << "ambiguous case, s=" << s;

  const velt::NodeRecord& a = net.Node("A");
  EXPECT_EQ(a.St.OrderUpToLevel, expected);
  const double s = expected;
  const double rr = c.Discrete ? policy.ConditionalReadyRate(s) : policy.ReadyRate(s);
  EXPECT_NEAR(a.St.ReadyRate, rr, 1e-9);
  EXPECT_NEAR(a.St.FillRate, policy.FillRate(s), 1e-9);
  EXPECT_NEAR(a.St.BackorderRatio, policy.BackorderRatio(s), 1e-7);

  const ref::Moments on_hand = policy.OnHand(s);
  const ref::Moments backlog = policy.Backlog(s);
  EXPECT_NEAR(a.St.OnHandMean, on_hand.Mean, 1e-7);
  EXPECT_NEAR(a.St.OnHandVar, on_hand.Var, 1e-6);
  EXPECT_NEAR(a.St.BacklogMean, backlog.Mean, 1e-7);
  EXPECT_NEAR(a.St.BacklogVar, backlog.Var, 1e-6);
  EXPECT_NEAR(a.St.DelayMean, backlog.Mean / c.Mu, 1e-7);
  const double delay_var = (backlog.Var * c.Mu - c.Var * backlog.Mean) / (c.Mu * c.Mu * c.Mu);
  EXPECT_NEAR(a.St.DelayVar, delay_var > 0 ? delay_var : 0.0, 1e-6);

  EXPECT_DOUBLE_EQ(a.St.PipelineMean, c.Mu * c.L);
  EXPECT_DOUBLE_EQ(a.St.PipelineVar, c.Var * c.L);
  EXPECT_DOUBLE_EQ(a.St.ProtectionMean, c.Mu * n);
  EXPECT_DOUBLE_EQ(a.St.ProtectionVar, c.Var * n);
  EXPECT_EQ(a.St.WaitMean, 0.0);
  EXPECT_EQ(a.St.ShortfallMean, 0.0);
  EXPECT_DOUBLE_EQ(a.St.SafetyStock, s - c.Mu * c.L - c.Mu * c.R);
  EXPECT_NEAR(net.Net->HoldingCostTotal, 2.5 * on_hand.Mean, 1e-6);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SinglePoint,
    ::testing::Values(SingleCase{"NormalRrNoLeadTime", false, kServiceRr, 0.95, 0, 1, 20, 16},
                      SingleCase{"NormalRrLeadTime3", false, kServiceRr, 0.9, 3, 1, 20, 16},
                      SingleCase{"NormalRrReview3", false, kServiceRr, 0.97, 2, 3, 20, 16},
                      SingleCase{"NormalFrLeadTime2", false, kServiceFr, 0.98, 2, 1, 20, 16},
                      SingleCase{"NormalFrReview2NoLeadTime", false, kServiceFr, 0.95, 0, 2, 20,
                                 25},
                      SingleCase{"NormalBrLeadTime1", false, kServiceBr, 0.05, 1, 1, 20, 16},
                      SingleCase{"NormalBrReview2", false, kServiceBr, 0.02, 4, 2, 30, 36},
                      SingleCase{"PoissonRr", true, kServiceRr, 0.9, 1, 1, 3, 3},
                      SingleCase{"PoissonFrReview2", true, kServiceFr, 0.95, 2, 2, 2.5, 2.5},
                      SingleCase{"PoissonBrNoLeadTime", true, kServiceBr, 0.1, 0, 1, 4, 4}),
    [](const ::testing::TestParamInfo<SingleCase>& info) { return std::string(info.param.Name); });

TEST_F(Stationary, ContinuousLevelsSolveTheReadyRateEquation) {
  Ctx()->PolicyParmKind = 1;  // POLICYPARM=DOUBLE
  TestNetwork net(Ctx(), {{.Name = "A", .LeadTime = 2, .ServiceLevel = 0.9}}, {{"EXTERNAL", "A"}});
  ASSERT_EQ(net.Link(), 0);
  net.SetDemand("A", 20, 16);
  Evaluate();
  // R = 1: P(N(60, 48) <= S) = 0.9 at S = 60 + z_0.9 sqrt(48).
  const double exact = 60.0 + 1.2815515655446004 * std::sqrt(48.0);
  const double level = net.Node("A").St.OrderUpToLevel;
  EXPECT_NE(level, std::ceil(level));  // not rounded to a whole level
  EXPECT_GT(level, exact * (1 - 1e-6));
  EXPECT_LT(level, exact * 1.002);  // the search stops within 0.1 %
}

TEST_F(Stationary, ZeroTargets) {
  struct Case {
    int16_t Service;
    bool Solved;  // a backorder ratio of 0 is still a target to meet
  };
  for (const Case& c : {Case{kServiceRr, false}, Case{kServiceFr, false}, Case{kServiceBr, true}}) {
    TestNetwork net(Ctx(),
                    {{.Name = "A", .LeadTime = 1, .ServiceLevel = 0.0, .Service = c.Service}},
                    {{"EXTERNAL", "A"}});
    ASSERT_EQ(net.Link(), 0);
    net.SetDemand("A", 10, 9);
    Evaluate();
    const velt::NodeStationary& st = net.Node("A").St;
    if (c.Solved) {
      // The level covers nearly all demand of the protection interval
      // (mean 20, deviation sqrt 18).
      EXPECT_GT(st.OrderUpToLevel, 20 + 3 * std::sqrt(18.0));
      EXPECT_LT(st.BackorderRatio, 1e-3);
    } else {
      EXPECT_EQ(st.OrderUpToLevel, 0.0) << c.Service;
      EXPECT_EQ(st.ReadyRate, 0.0) << c.Service;
      EXPECT_EQ(st.FillRate, 0.0) << c.Service;
      EXPECT_DOUBLE_EQ(st.BackorderRatio, 2.0) << c.Service;  // L + R at level 0
    }
  }
}

// ---------------------------------------------------------------------------
// Echelons
// ---------------------------------------------------------------------------

TEST_F(Stationary, SupplierDelayBecomesRetailerWait) {
  // EXTERNAL -> W -> R, two units of W per unit of R.
  TestNetwork net(Ctx(),
                  {{.Name = "R", .LeadTime = 1, .ServiceLevel = 0.95},
                   {.Name = "W", .LeadTime = 2, .ServiceLevel = 0.8}},
                  {{"EXTERNAL", "W"}, {"W", "R", 2.0}});
  ASSERT_EQ(net.Link(), 0);
  net.SetDemand("R", 10, 9);
  Evaluate();

  const velt::NodeRecord& w = net.Node("W");
  const velt::NodeRecord& r = net.Node("R");
  EXPECT_EQ(w.In.Echelon, 2);
  EXPECT_DOUBLE_EQ(w.Ser.InternalDemandMean, 20.0);
  EXPECT_DOUBLE_EQ(w.Ser.InternalDemandVar, 36.0);

  // W: protection interval of 3 periods, N(60, 108).
  const ref::NormalDemand wd(60, 108, 3);
  const ref::Policy wp{wd, 2, 1, 60};
  const int sw = ref::SmallestLevel([&](int s) { return 0.8 < wp.ReadyRate(s); });
  ASSERT_EQ(w.St.OrderUpToLevel, sw);
  const ref::Moments wb = wp.Backlog(sw);
  const double wait = wb.Mean / 20.0;
  const double wait_var = std::max(0.0, (wb.Var * 20.0 - 36.0 * wb.Mean) / 8000.0);
  EXPECT_NEAR(w.St.DelayMean, wait, 1e-9);
  EXPECT_NEAR(w.St.DelayVar, wait_var, 1e-9);

  // R waits what W delays; its protection interval grows by the wait.
  EXPECT_DOUBLE_EQ(r.St.WaitMean, w.St.DelayMean);
  EXPECT_DOUBLE_EQ(r.St.WaitVar, w.St.DelayVar);
  const double tau = 1 + 1 + wait;
  const double pm = 10 * tau, pv = 9 * tau + 100 * wait_var;
  EXPECT_NEAR(r.St.ProtectionMean, pm, 1e-9);
  EXPECT_NEAR(r.St.ProtectionVar, pv, 1e-8);
  EXPECT_NEAR(r.St.ShortfallMean, 10 * wait, 1e-9);
  EXPECT_NEAR(r.St.ShortfallVar, wait_var * 100 + 9 * wait, 1e-8);
  const ref::NormalDemand rd(pm, pv, 2);
  const ref::Policy rp{rd, 1, 1, pm};
  const int sr = ref::SmallestLevel([&](int s) { return 0.95 < rp.ReadyRate(s); });
  EXPECT_EQ(r.St.OrderUpToLevel, sr);
  EXPECT_NEAR(r.St.ReadyRate, rp.ReadyRate(sr), 1e-9);
  // The pipeline is the node's own lead-time demand; the wait is not in it.
  EXPECT_DOUBLE_EQ(r.St.PipelineMean, 10.0);
}

TEST_F(Stationary, UpstreamNodeWithCustomersOfItsOwnStocksForBoth) {
  TestNetwork net(Ctx(), {{.Name = "R", .LeadTime = 1}, {.Name = "W", .LeadTime = 1}},
                  {{"EXTERNAL", "W"}, {"W", "R"}});
  ASSERT_EQ(net.Link(), 0);
  net.SetDemand("R", 10, 9);
  net.SetDemand("W", 4, 3);
  Evaluate();
  const velt::NodeRecord& w = net.Node("W");
  EXPECT_DOUBLE_EQ(w.Ser.InternalDemandMean, 10);
  EXPECT_DOUBLE_EQ(w.St.ProtectionMean, 14 * 2);
  EXPECT_DOUBLE_EQ(w.St.ProtectionVar, 12 * 2);
}

// ---------------------------------------------------------------------------
// Shortfall allocated by a warehouse with two retailers
// ---------------------------------------------------------------------------

struct AllocationCase {
  const char* Name;
  double MuA, MuB;  // retailers' demand (deterministic)
  double QtyA;      // units of W per unit of A
  int LeadW;
  double LevelW;
  double ExpectMeanA, ExpectVarA;
};

class Allocation : public Stationary, public ::testing::WithParamInterface<AllocationCase> {};

// Deterministic demand, where a short supplier's backlog and its split can
// be followed by hand: with the retailers served in random order, a retailer
// served last bears min(its order, backlog), one served first what is left
// of the backlog beyond the other's order.
TEST_P(Allocation, DeterministicSplitOfTheBacklog) {
  const AllocationCase& c = GetParam();
  TestNetwork net(Ctx(), {{.Name = "A"}, {.Name = "B"}, {.Name = "W", .LeadTime = c.LeadW}},
                  {{"EXTERNAL", "W"}, {"W", "A", c.QtyA}, {"W", "B"}});
  ASSERT_EQ(net.Link(), 0);
  net.SetDemand("A", c.MuA, 0);
  net.SetDemand("B", c.MuB, 0);
  ASSERT_EQ(velt::PropagateInternalDemand(Ctx()), 0);
  velt::NodeRecord& w = net.Node("W");
  const double mu_w = w.Ser.InternalDemandMean;
  w.St.OrderUpToLevel = c.LevelW;
  w.St.ProtectionMean = mu_w * (c.LeadW + 1);
  w.St.ProtectionVar = 0;
  velt::AllocatedShortfall(Ctx(), net.Index("A"), net.Index("W"));
  EXPECT_NEAR(net.Node("A").St.ShortfallMean, c.ExpectMeanA, 1e-12);
  EXPECT_NEAR(net.Node("A").St.ShortfallVar, c.ExpectVarA, 1e-12);
}

INSTANTIATE_TEST_SUITE_P(Cases, Allocation,
                         ::testing::Values(
                             // W short by 20 - 12 = 8 over its lead time: last 5, first 3.
                             AllocationCase{"Symmetric", 5, 5, 1, 1, 12, 4, 1},
                             // A orders 4, B 6: A last 4, first 8 - 6 = 2.
                             AllocationCase{"Asymmetric", 4, 6, 1, 1, 12, 3, 1},
                             // The same in units of W for an arc quantity of 2.
                             AllocationCase{"ArcQuantity", 2, 6, 2, 1, 12, 1.5, 0.25},
                             // Two periods of lead time: the first period leaves 4 +- 1, the
                             // second adds each retailer's order of 5 on top.
                             AllocationCase{"TwoPeriods", 5, 5, 1, 2, 12, 9, 1},
                             // Enough stock for the whole protection interval: nothing to share.
                             AllocationCase{"NoBacklog", 5, 5, 1, 1, 20, 0, 0}),
                         [](const ::testing::TestParamInfo<AllocationCase>& info) {
                           return std::string(info.param.Name);
                         });

TEST_F(Stationary, WarehouseWithTwoRetailersSharesItsBacklog) {
  TestNetwork net(Ctx(),
                  {{.Name = "A", .LeadTime = 1, .ServiceLevel = 0.95},
                   {.Name = "B", .LeadTime = 1, .ServiceLevel = 0.95},
                   {.Name = "W", .LeadTime = 3, .ServiceLevel = 0.7}},
                  {{"EXTERNAL", "W"}, {"W", "A"}, {"W", "B"}});
  ASSERT_EQ(net.Link(), 0);
  net.SetDemand("A", 10, 9);
  net.SetDemand("B", 10, 9);
  Evaluate();
  const velt::NodeRecord& a = net.Node("A");
  const velt::NodeRecord& b = net.Node("B");
  const velt::NodeRecord& w = net.Node("W");
  EXPECT_GT(w.St.BacklogMean, 0.5);
  EXPECT_GT(a.St.ShortfallMean, 0.0);
  EXPECT_DOUBLE_EQ(a.St.ShortfallMean, b.St.ShortfallMean);
  EXPECT_DOUBLE_EQ(a.St.WaitMean, a.St.ShortfallMean / 10.0);
  EXPECT_NEAR(a.St.ProtectionMean, 10 * (1 + 1 + a.St.WaitMean), 1e-9);
  // A retailer cannot be short of more than the whole supplier's backlog
  // over its lead time.
  EXPECT_LT(a.St.ShortfallMean, w.St.ProtectionMean);
}

// A short warehouse with many retailers of differing demands and arc
// quantities, some without demand (inactive): the inactive ones take no
// share, so every active retailer comes out exactly as in the same network
// without them; and the evaluation's shares are those that the shortfall
// step computes on its own, counting the warehouse's active successors from
// its list.
TEST(FanOut, InactiveRetailersTakeNoShareOfTheBacklog) {
  for (const int16_t model : {int16_t{8}, int16_t{9}}) {
    std::vector<NodeSpec> all = {{.Name = "W", .LeadTime = 3, .ServiceLevel = 0.3}};
    std::vector<ArcSpec> arcs_all = {{"EXTERNAL", "W"}}, arcs_active = {{"EXTERNAL", "W"}};
    std::vector<DemandSpec> demand_all, demand_active;
    std::vector<NodeSpec> active = all;
    const double quantities[] = {1, 2, 0.5, 1.5};
    for (int k = 0; k < 12; ++k) {
      const std::string name = "R" + std::to_string(10 + k);
      const bool idle = k % 4 == 1;
      const NodeSpec node{.Name = name, .LeadTime = k % 3, .ServiceLevel = 0.9};
      const ArcSpec arc{"W", name, quantities[k % 4]};
      const DemandSpec d{name, 1, idle ? 0.0 : 3.0 + 2.5 * k, idle ? 0.0 : 2.0 + k * k};
      all.push_back(node);
      arcs_all.push_back(arc);
      demand_all.push_back(d);
      if (idle) continue;
      active.push_back(node);
      arcs_active.push_back(arc);
      demand_active.push_back(d);
    }
    FakeHost host;
    TestStep with_idle(velt::kEvalIsl), without(velt::kEvalIsl);
    with_idle.Ctx->DemandModel = without.Ctx->DemandModel = model;
    TestNetwork a(with_idle.Ctx, all, arcs_all, demand_all, {}, false);
    TestNetwork b(without.Ctx, active, arcs_active, demand_active, {}, false);
    ASSERT_EQ(velt::RunPipeline(with_idle.Ctx), 0);
    ASSERT_EQ(velt::RunPipeline(without.Ctx), 0);
    int shares = 0;
    for (const NodeSpec& spec : active) {
      const velt::NodeRecord& x = a.Node(spec.Name);
      const velt::NodeRecord& y = b.Node(spec.Name);
      ASSERT_NE(x.In.Echelon, 0) << spec.Name;
      EXPECT_EQ(std::memcmp(&x.St.ShortfallMean, &y.St.ShortfallMean, sizeof(double)), 0)
          << spec.Name << " model " << model << ": " << x.St.ShortfallMean << " vs "
          << y.St.ShortfallMean;
      EXPECT_EQ(std::memcmp(&x.St.ShortfallVar, &y.St.ShortfallVar, sizeof(double)), 0)
          << spec.Name;
      EXPECT_EQ(std::memcmp(&x.St.OnHandMean, &y.St.OnHandMean, sizeof(double)), 0) << spec.Name;
      if (spec.Name == "W") continue;
      if (x.St.ShortfallMean > 0) ++shares;
      // The shortfall step by itself on the evaluated warehouse, turned into
      // a wait (Little's law and the compound delay's variance), gives the
      // evaluation's wait.
      const double wait = x.St.WaitMean, wait_var = x.St.WaitVar;
      velt::AllocatedShortfall(with_idle.Ctx, a.Index(spec.Name), a.Index("W"));
      const double mu = x.Ser.ExternalDemandMean, sigma2 = x.Ser.ExternalDemandVar;
      const double sm = x.St.ShortfallMean, sv = x.St.ShortfallVar;
      EXPECT_DOUBLE_EQ(wait, sm / mu) << spec.Name;
      EXPECT_NEAR(wait_var, std::max(0.0, (sv * mu - sigma2 * sm) / (mu * mu * mu)),
                  1e-12 * (1 + wait_var))
          << spec.Name;
    }
    // The warehouse is short: every active retailer bears a share, and the
    // shares differ with the demands.
    EXPECT_EQ(shares, 9);
    EXPECT_NE(a.Node("R10").St.ShortfallMean, a.Node("R12").St.ShortfallMean);
  }
}

// ---------------------------------------------------------------------------
// Several suppliers (assembly)
// ---------------------------------------------------------------------------

TEST_F(Stationary, EqualLeadTimesTheLeastReadySupplierSetsTheWait) {
  TestNetwork net(Ctx(),
                  {{.Name = "N", .LeadTime = 1, .ServiceLevel = 0.95},
                   {.Name = "P", .LeadTime = 2, .ServiceLevel = 0.9},
                   {.Name = "Q", .LeadTime = 2, .ServiceLevel = 0.7}},
                  {{"EXTERNAL", "P"}, {"EXTERNAL", "Q"}, {"P", "N"}, {"Q", "N"}});
  ASSERT_EQ(net.Link(), 0);
  net.SetDemand("N", 10, 9);
  Evaluate();
  const velt::NodeRecord& n = net.Node("N");
  const velt::NodeRecord& q = net.Node("Q");
  ASSERT_LT(q.St.ReadyRate, net.Node("P").St.ReadyRate);
  EXPECT_EQ(n.In.Predecessors[0], net.Index("Q"));
  EXPECT_DOUBLE_EQ(n.St.WaitMean, q.St.DelayMean);
  EXPECT_DOUBLE_EQ(n.St.WaitVar, q.St.DelayVar);
}

TEST_F(Stationary, ShorterSupplierAddsItsBacklogToTheWait) {
  TestNetwork net(Ctx(),
                  {{.Name = "N", .LeadTime = 1, .ServiceLevel = 0.95},
                   {.Name = "P", .LeadTime = 1, .ServiceLevel = 0.7},
                   {.Name = "Q", .LeadTime = 3, .ServiceLevel = 0.9}},
                  {{"EXTERNAL", "P"}, {"EXTERNAL", "Q"}, {"P", "N"}, {"Q", "N"}});
  ASSERT_EQ(net.Link(), 0);
  net.SetDemand("N", 10, 4);
  Evaluate();
  const velt::NodeRecord& n = net.Node("N");
  const velt::NodeRecord& p = net.Node("P");
  const velt::NodeRecord& q = net.Node("Q");
  // Q (lead time 3) comes first; P then adds its backlog at the wait Q left.
  EXPECT_EQ(n.In.Predecessors[0], net.Index("Q"));
  const double w0 = q.St.DelayMean, v0 = q.St.DelayVar;
  const double g = 10, f = 4;
  const double mean = w0 * g + p.St.ProtectionMean;
  const double var = v0 * g * g + w0 * f + p.St.ProtectionVar;
  ASSERT_LT(std::sqrt(var) / mean, 0.42);  // fitted as a normal
  const ref::NormalDemand x(mean, var, 1);
  const ref::Moments b = x.Backlog(p.St.OrderUpToLevel, 1);
  EXPECT_NEAR(n.St.WaitMean, b.Mean / g, 1e-9);
  EXPECT_NEAR(n.St.WaitVar, std::max(0.0, (b.Var * g - f * b.Mean) / (g * g * g)), 1e-9);
}

// ---------------------------------------------------------------------------
// Pieces
// ---------------------------------------------------------------------------

TEST(LeadTimeMoments, UniformTriangularAndFixed) {
  struct Case {
    int Min, Mode, Max;
    double Mean, Var;
  };
  const Case cases[] = {
      {3, 3, 3, 3, 0},          // fixed
      {2, 2, 6, 4, 16.0 / 12},  // uniform, mode at the low end
      {2, 6, 6, 4, 16.0 / 12},  // uniform, mode at the high end
      {2, 4, 6, 4, 27.0 / 18},  // triangular on [1, 7], mode 4
      {1, 2, 6, (0 + 7 + 2) / 3.0, (4 + 0 - 0 + 49 - 0 - 14) / 18.0},
      {5, 3, 6, 3, 0},  // bounds that do not hold the mode
  };
  for (const Case& c : cases) {
    velt::NodeInput in{};
    in.LeadTimeMin = c.Min;
    in.LeadTime = c.Mode;
    in.LeadTimeMax = c.Max;
    const dist::MeanVar m = velt::LeadTimeMomentsOf(in);
    EXPECT_DOUBLE_EQ(m.Mean, c.Mean) << c.Min << " " << c.Mode << " " << c.Max;
    EXPECT_DOUBLE_EQ(m.Var, c.Var) << c.Min << " " << c.Mode << " " << c.Max;
  }
}

TEST_F(Stationary, LeadTimeVarianceWidensTheProtectionInterval) {
  TestNetwork net(Ctx(), {{.Name = "A", .LeadTime = 4, .LeadTimeMin = 2, .LeadTimeMax = 6}},
                  {{"EXTERNAL", "A"}});
  ASSERT_EQ(net.Link(), 0);
  net.SetDemand("A", 10, 4);
  Evaluate();
  EXPECT_DOUBLE_EQ(net.Node("A").St.ProtectionMean, 10 * 5);
  EXPECT_DOUBLE_EQ(net.Node("A").St.ProtectionVar, 4 * 5 + 100 * 27.0 / 18);
}

TEST(EvalPeriodOnHand, DegenerateDemandAndRestoredFields) {
  FakeHost host;
  struct Case {
    double Level, Mean, Var, ExpectMean;
  };
  const Case cases[] = {
      {7, 0, 0, 7},   // no demand: all on hand
      {-3, 0, 0, 0},  // a negative level holds nothing
      {12, 9, 0, 3},  // deterministic demand
      {5, 9, 0, 0},
  };
  for (const Case& c : cases) {
    dist::DistRecord rec{};
    rec.Level = c.Level;
    rec.ProtectionMean = c.Mean;
    rec.ProtectionVar = c.Var;
    rec.ReviewPeriods = 2;
    dist::MeanVar out{};
    EXPECT_EQ(velt::EvalPeriodOnHand(rec, out), 0);
    EXPECT_EQ(out.Mean, c.ExpectMean);
    EXPECT_EQ(out.Var, 0.0);
  }

  dist::DistRecord rec{};
  rec.Level = 30;
  rec.ProtectionMean = 30;
  rec.ProtectionVar = 18;
  rec.LeadTimePeriods = 1;
  rec.ReviewPeriods = 2;
  rec.DistType = dist::DistKind::ContinuousModel;
  dist::MeanVar full{};
  velt::EvalPeriodOnHand(rec, full);
  EXPECT_EQ(rec.ProtectionMean, 30);
  EXPECT_EQ(rec.ProtectionVar, 18);
  EXPECT_EQ(rec.DistType, dist::DistKind::ContinuousModel);
  const ref::NormalDemand d(30, 18, 3);
  const ref::Policy p{d, 1, 2, 30};
  EXPECT_NEAR(full.Mean, p.OnHand(30).Mean, 1e-9);
  EXPECT_NEAR(full.Var, p.OnHand(30).Var, 1e-8);

  rec.MeanOnly = 1;
  dist::MeanVar mean_only{};
  velt::EvalPeriodOnHand(rec, mean_only);
  EXPECT_DOUBLE_EQ(mean_only.Mean, full.Mean);
  EXPECT_EQ(mean_only.Var, 0.0);
}

TEST_F(Stationary, DelayOfANodeWithoutDemandIsZero) {
  TestNetwork net(Ctx(), {{.Name = "A"}}, {{"EXTERNAL", "A"}});
  ASSERT_EQ(net.Link(), 0);
  velt::NodeRecord& a = net.Node("A");
  a.In.Echelon = 2;
  a.St.BacklogMean = 3;
  a.St.BacklogVar = 2;
  velt::ComputeDelay(Ctx(), 0);
  EXPECT_EQ(a.St.DelayMean, 0.0);
  EXPECT_EQ(a.St.DelayVar, 0.0);
}

TEST_F(Stationary, RepeatedEvaluationAllocatesNothingAndRepeatsItself) {
  TestNetwork net(Ctx(),
                  {{.Name = "A", .LeadTime = 1},
                   {.Name = "B", .LeadTime = 2},
                   {.Name = "W", .LeadTime = 2, .ServiceLevel = 0.8}},
                  {{"EXTERNAL", "W"}, {"W", "A"}, {"W", "B"}});
  ASSERT_EQ(net.Link(), 0);
  net.SetDemand("A", 10, 9);
  net.SetDemand("B", 6, 4);
  Evaluate();
  const double total = net.Net->HoldingCostTotal;
  const double level_a = net.Node("A").St.OrderUpToLevel;
  const long before = host_.Allocations();
  for (int i = 0; i < 3; ++i) ASSERT_EQ(velt::EvaluateStationaryNetwork(Ctx()), 0);
  EXPECT_EQ(host_.Allocations(), before);
  EXPECT_EQ(net.Net->HoldingCostTotal, total);
  EXPECT_EQ(net.Node("A").St.OrderUpToLevel, level_a);
}

TEST_F(Stationary, OutOfMemoryOnTheFirstEvaluation) {
  TestNetwork net(Ctx(), {{.Name = "A"}}, {{"EXTERNAL", "A"}});
  ASSERT_EQ(net.Link(), 0);
  net.SetDemand("A", 10, 9);
  host_.FailAllocation(1);
  EXPECT_EQ(velt::EvaluateStationaryNetwork(Ctx()), frame::kOutOfMemory);
  EXPECT_EQ(host_.Count(1012), 1);
  host_.FailAllocation(0);
  EXPECT_EQ(velt::EvaluateStationaryNetwork(Ctx()), 0);
  EXPECT_GT(net.Node("A").St.OrderUpToLevel, 10);
}

}  // namespace
}  // namespace tov::test

namespace tov::test {
namespace {

// ---------------------------------------------------------------------------
// Shares of a supplier with thousands of successors
// ---------------------------------------------------------------------------

struct ShareNetwork {
  std::vector<NodeSpec> Nodes;
  std::vector<ArcSpec> Arcs;
  std::vector<DemandSpec> Demand;
};

// A supplier W (lead time 3) of `count` retailers with demands and arc
// quantities that differ from one retailer to the next.
ShareNetwork SharesOf(int count, double supplier_target, int16_t supplier_service) {
  ShareNetwork n;
  n.Nodes.push_back(
      {.Name = "W", .LeadTime = 3, .ServiceLevel = supplier_target, .Service = supplier_service});
  n.Arcs.push_back({"EXTERNAL", "W"});
  for (int k = 0; k < count; ++k) {
    const std::string name = "R" + std::to_string(k);
    n.Nodes.push_back({.Name = name, .LeadTime = k % 3, .ServiceLevel = 0.9});
    n.Arcs.push_back({"W", name, 0.5 + 0.25 * (k % 11)});
    const double mean = 0.5 + 0.37 * (k % 13);
    n.Demand.push_back({name, 1, mean, mean * (0.6 + 0.2 * (k % 7))});
  }
  return n;
}

double Relative(double a, double b) {
  const double scale = std::max(std::fabs(a), std::fabs(b));
  return scale > 0.0 ? std::fabs(a - b) / scale : 0.0;
}

struct ShareCase {
  const char* Name;
  int Count;
  int16_t Model;  // 8 continuous, 9 discrete
  double Target;
  int16_t Service;
};

const ShareCase kShareCases[] = {
    {"well stocked", 12000, 8, 0.95, velt::kServiceRr}, {"short", 3000, 8, 0.3, velt::kServiceRr},
    {"far short", 1500, 8, 0.2, velt::kServiceBr},      {"large", 20000, 8, 0.5, velt::kServiceRr},
    {"discrete short", 1500, 9, 0.3, velt::kServiceRr},
};

// Beyond 256 terms a share is summed by a rule on the smooth terms: its mean
// within 1e-8 of the term-by-term sum; its variance within 1e-3, the terms'
// own rounding (the backlog variance at a large level is a difference of
// squares of the level) limiting how close a rule that samples them can come.
TEST(LargeFanOut, SharesSummedByTheRuleMatchTheTermByTermSums) {
  for (const ShareCase& c : kShareCases) {
    FakeHost host;
    TestStep step(velt::kEvalIsl);
    step.Ctx->DemandModel = c.Model;
    const ShareNetwork s = SharesOf(c.Count, c.Target, c.Service);
    TestNetwork net(step.Ctx, s.Nodes, s.Arcs, s.Demand, {}, false);
    const int64_t before = velt::ShareSumsByRule();
    ASSERT_EQ(velt::RunPipeline(step.Ctx), 0);
    int shares = 0, differing = 0;
    const int sampled = c.Count > 5000 ? 8 : 24;
    for (int i = 0; i < sampled; ++i) {
      const std::string name = "R" + std::to_string(i * (c.Count / sampled));
      velt::NodeRecord& x = net.Node(name);
      const double mu = x.Ser.ExternalDemandMean, sigma2 = x.Ser.ExternalDemandVar;
      velt::AllocatedShortfall(step.Ctx, net.Index(name), net.Index("W"));
      const double fm = x.St.ShortfallMean, fv = x.St.ShortfallVar;
      velt::SetExactShareSums(true);
      velt::AllocatedShortfall(step.Ctx, net.Index(name), net.Index("W"));
      velt::SetExactShareSums(false);
      const double em = x.St.ShortfallMean, ev = x.St.ShortfallVar;
      if (em > 0.0) ++shares;
      if (fm != em || fv != ev) ++differing;
      EXPECT_LE(Relative(fm, em), 1e-8) << c.Name << " " << name << ": " << fm << " vs " << em;
      EXPECT_LE(Relative(fv, ev), 1e-3) << c.Name << " " << name << ": " << fv << " vs " << ev;
      // The waits follow: Little's law and the compound delay.
      EXPECT_LE(Relative(fm / mu, em / mu), 1e-8) << c.Name << " " << name;
      const double fw = std::max(0.0, (fv * mu - sigma2 * fm) / (mu * mu * mu));
      const double ew = std::max(0.0, (ev * mu - sigma2 * em) / (mu * mu * mu));
      EXPECT_LE(std::fabs(fw - ew), 1e-3 * std::max(ew, ev / (mu * mu))) << c.Name << " " << name;
    }
    EXPECT_EQ(shares, sampled) << c.Name;  // every retailer bears a share
    // The rule took the sums beyond 256 terms, and made a difference.
    EXPECT_GT(velt::ShareSumsByRule() - before, 0) << c.Name;
    EXPECT_GT(differing, 0) << c.Name;
  }
}

// The evaluation of the whole network with the rule against the same with
// every share summed term by term: the same order-up-to levels, the other
// results close.
TEST(LargeFanOut, LevelsAreThoseOfTheTermByTermSums) {
  const int64_t before = velt::ShareSumsByRule();
  // (The discrete model's term-by-term sums of a whole network this large
  // take too long for a test; its shares are compared above.)
  for (const int16_t model : {int16_t{8}}) {
    for (const double target : {0.3, 0.95}) {
      const ShareNetwork s = SharesOf(1500, target, velt::kServiceRr);
      FakeHost host;
      TestStep rule(velt::kEvalIsl), exact(velt::kEvalIsl);
      rule.Ctx->DemandModel = exact.Ctx->DemandModel = model;
      TestNetwork a(rule.Ctx, s.Nodes, s.Arcs, s.Demand, {}, false);
      TestNetwork b(exact.Ctx, s.Nodes, s.Arcs, s.Demand, {}, false);
      ASSERT_EQ(velt::RunPipeline(rule.Ctx), 0);
      velt::SetExactShareSums(true);
      const int rc = velt::RunPipeline(exact.Ctx);
      velt::SetExactShareSums(false);
      ASSERT_EQ(rc, 0);
      for (const NodeSpec& spec : s.Nodes) {
        const velt::NodeRecord& x = a.Node(spec.Name);
        const velt::NodeRecord& y = b.Node(spec.Name);
        EXPECT_EQ(x.St.OrderUpToLevel, y.St.OrderUpToLevel) << spec.Name << " model " << model;
        EXPECT_LE(Relative(x.St.WaitMean, y.St.WaitMean), 1e-8) << spec.Name;
        EXPECT_LE(Relative(x.St.ReadyRate, y.St.ReadyRate), 1e-6) << spec.Name;
      }
    }
  }
  EXPECT_GT(velt::ShareSumsByRule() - before, 0);  // the short supplier's shares
}

}  // namespace
}  // namespace tov::test
