// OBJECTIVE=MAX: results checked against closed forms at the reported
// levels and against the best allocation found by exhaustive search; the
// edge cases of the greedy phase.
//
// Why exhaustive search can judge a greedy method here. Units are ranked by
// their decrease of the weighted backorder ratio per unit cost. An item's
// expected backlog E[(D - S)+] is convex in S (its decrease P(D > S) falls
// as S grows), so every point of the greedy path reached before the first
// item was skipped for lack of budget is a Lagrangian solution and, by
// Everett's theorem, has the least weighted backorder ratio K among all
// allocations costing no more than it. That point costs more than
// BUDGET - (largest unit cost), and later units only lower K, hence
//     K_opt(BUDGET) <= K_greedy <= K_opt(BUDGET - largest unit cost),
// with equality K_greedy = K_opt(BUDGET) when all unit costs are equal and
// BUDGET is a multiple of them. The last-unit candidate (message 3014) may
// trade K for a higher ready rate; such runs are checked against the best
// ready rate instead.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>

#include "tests/gantor/gantor_test_util.h"

namespace {

using gantor_test::Discrete;
using gantor_test::ExpectNear;
using gantor_test::Result;
using gantor_test::Sandbox;

// A Poisson item: DemandMean = DemandVar = lambda per period.
struct PoissonItem {
  std::string Sku;
  double Lambda;
  int Lead;
  double Cost;
  double Weight;  // NaN: WeightFactor absent (the item's demand per period)
};

std::string ItemsCsv(const std::vector<PoissonItem>& items, bool weights) {
  std::ostringstream s;
  s.precision(17);
  s << "SkuLoc,DemandMean,DemandVar,UnitCost,Leadtime" << (weights ? ",WeightFactor" : "") << "\n";
  for (const auto& it : items) {
    s << it.Sku << "," << it.Lambda << "," << it.Lambda << "," << it.Cost << "," << it.Lead;
    if (weights) s << "," << it.Weight;
    s << "\n";
  }
  return s.str();
}

// Closed-form measures of one Poisson item at level S.
struct Measures {
  double Rr, Br, Fr, H;
};

class PoissonModel {
 public:
  PoissonModel(const PoissonItem& it, bool weights)
      : mu_(it.Lambda * (it.Lead + 1)),
        periods_(it.Lead + 1),
        weight_(weights ? it.Weight : it.Lambda),
        demand_(gantor_test::Poisson(mu_)),
        lead_(it.Lead > 0 ? gantor_test::Poisson(it.Lambda * it.Lead) : Discrete{}) {}

  Measures At(double s) const {
    Measures m;
    m.H = demand_.OnHand(s);
    m.Rr = demand_.ReadyRate(s);
    m.Br = periods_ * (mu_ - s + m.H) / mu_;
    const double a = periods_ > 1 ? lead_.OnHand(s) : s;
    m.Fr = s <= 0 ? 0 : (a - m.H) / (mu_ / periods_);
    return m;
  }
  double Weight() const { return weight_; }

 private:
  double mu_, periods_, weight_;
  Discrete demand_, lead_;
};

struct SystemAt {
  double ReadyRate = 0, Backorder = 0, Fill = 0, Cost = 0;
};

SystemAt Evaluate(const std::vector<PoissonModel>& models, const std::vector<PoissonItem>& items,
                  const std::vector<double>& levels) {
  double w = 0;
  for (const auto& m : models) w += m.Weight();
  SystemAt s;
  for (std::size_t k = 0; k < models.size(); ++k) {
    const Measures m = models[k].At(levels[k]);
    s.ReadyRate += models[k].Weight() / w * m.Rr;
    s.Backorder += models[k].Weight() / w * m.Br;
    s.Fill += models[k].Weight() / w * m.Fr;
    s.Cost += items[k].Cost * levels[k];
  }
  return s;
}

// Least weighted backorder ratio and largest system ready rate over every
// allocation (levels from 0) costing at most budget.
struct Best {
  double Backorder = HUGE_VAL, ReadyRate = -1;
};

Best Exhaustive(const std::vector<PoissonModel>& models, const std::vector<PoissonItem>& items,
                double budget) {
  const std::size_t n = items.size();
  double w = 0;
  for (const auto& m : models) w += m.Weight();
  std::vector<std::vector<Measures>> table(n);
  for (std::size_t k = 0; k < n; ++k)
    for (double s = 0; s * items[k].Cost <= budget + 1e-9; ++s) table[k].push_back(models[k].At(s));
  Best best;
  std::vector<std::size_t> level(n, 0);
  for (;;) {
    double cost = 0, br = 0, rr = 0;
    for (std::size_t k = 0; k < n; ++k) {
      cost += items[k].Cost * static_cast<double>(level[k]);
      br += models[k].Weight() / w * table[k][level[k]].Br;
      rr += models[k].Weight() / w * table[k][level[k]].Rr;
    }
    if (cost <= budget + 1e-9) {
      best.Backorder = std::min(best.Backorder, br);
      best.ReadyRate = std::max(best.ReadyRate, rr);
    }
    std::size_t k = 0;
    while (k < n && ++level[k] == table[k].size()) level[k++] = 0;
    if (k == n) break;
  }
  return best;
}

// Runs MAX on the items and checks every reported value against the closed
// forms at the reported levels; returns the levels.
std::vector<double> RunAndCheck(Sandbox& box, const std::vector<PoissonItem>& items, bool weights,
                                double budget, const std::string& extra, Result* result,
                                const std::string& what) {
  box.Data(ItemsCsv(items, weights));
  std::ostringstream options;
  options.precision(17);
  options << "data=d.items out=d.o curve=d.c budget=" << budget << " " << extra;
  *result = box.Run(options.str());
  const Result& r = *result;
  EXPECT_EQ(r.Status, "SUCCESSFUL") << what << "\n" << r.Run.log;
  const auto out = box.Out("o");
  EXPECT_EQ(out.Rows.size(), items.size()) << what;
  std::vector<PoissonModel> models;
  for (const auto& it : items) models.emplace_back(it, weights);
  std::vector<double> levels;
  for (std::size_t k = 0; k < items.size() && k < out.Rows.size(); ++k) {
    const double s = out.Num(k, "ORDERUPTOLEVEL");
    levels.push_back(s);
    EXPECT_EQ(out.Text(k, "SKULOC"), items[k].Sku);
    EXPECT_EQ(s, std::floor(s)) << what;
    const Measures m = models[k].At(s);
    const std::string at = what + " item " + items[k].Sku + " at " + std::to_string(s);
    ExpectNear(out.Num(k, "READYRATE"), m.Rr, 1e-9, at + " ready rate");
    ExpectNear(out.Num(k, "BACKORDERRATIO"), m.Br, 1e-9, at + " backorder ratio");
    ExpectNear(out.Num(k, "FILLRATE"), m.Fr, 1e-9, at + " fill rate");
    EXPECT_EQ(out.Num(k, "PURCHASECOST"), s * items[k].Cost) << at;
    EXPECT_EQ(out.Text(k, "_STATUS_"), "SUCCESSFUL");
  }
  if (levels.size() != items.size()) return levels;
  const SystemAt sys = Evaluate(models, items, levels);
  ExpectNear(r.Sl, sys.ReadyRate, 1e-9, what + " SYS_SL");
  ExpectNear(r.Br, sys.Backorder, 1e-9, what + " SYS_BR");
  ExpectNear(r.Fr, sys.Fill, 1e-9, what + " SYS_FR");
  ExpectNear(r.PurchaseCost, sys.Cost, 1e-12, what + " SYS_PURCHASECOST");
  EXPECT_LE(sys.Cost, budget + 1e-9) << what;
  // The curve ends at the result.
  const auto curve = box.Out("c");
  EXPECT_FALSE(curve.Rows.empty()) << what;
  if (!curve.Rows.empty()) {
    ExpectNear(curve.Num(curve.Rows.size() - 1, "SYS_READYRATE"), sys.ReadyRate, 1e-9,
               what + " curve");
    EXPECT_EQ(curve.Num(curve.Rows.size() - 1, "SYS_PURCHASECOST"), sys.Cost) << what;
  }
  return levels;
}

TEST(GantorMax, GreedyMatchesExhaustiveSearchOnSmallInstances) {
  std::mt19937 rng(31);
  const double lambdas[] = {1, 1.5, 2, 3, 5, 8};
  const double weightsList[] = {0.5, 1, 2, 4};
  int checked3014 = 0, checkedOptimal = 0;
  for (int rep = 0; rep < 36; ++rep) {
    const bool equalCosts = rep % 2 == 0;
    const bool weights = rep % 3 == 0;
    const int n = 2 + rep % 4;
    std::vector<PoissonItem> items;
    for (int k = 0; k < n; ++k) {
      PoissonItem it;
      it.Sku = "I" + std::to_string(k + 1);
      it.Lambda = lambdas[rng() % 6];
      it.Lead = static_cast<int>(rng() % 3);
      it.Cost = equalCosts ? 2 : 1 + static_cast<double>(rng() % 3);
      it.Weight = weightsList[rng() % 4];
      items.push_back(it);
    }
    const double budget = equalCosts ? 2.0 * (1 + rng() % 9) : 1 + (rng() % 130) / 10.0;
    Sandbox box;
    Result r;
    const std::string what = "instance " + std::to_string(rep);
    const std::vector<double> levels = RunAndCheck(box, items, weights, budget, "", &r, what);
    if (levels.size() != items.size()) continue;
    std::vector<PoissonModel> models;
    for (const auto& it : items) models.emplace_back(it, weights);
    const SystemAt sys = Evaluate(models, items, levels);
    const Best best = Exhaustive(models, items, budget);
    EXPECT_LE(sys.ReadyRate, best.ReadyRate + 1e-9) << what;
    EXPECT_GE(sys.Backorder, best.Backorder - 1e-9) << what;
    if (r.Has("748-3014")) {
      ++checked3014;
      continue;
    }
    double largest = 0;
    for (const auto& it : items) largest = std::max(largest, it.Cost);
    if (equalCosts) {
      ExpectNear(sys.Backorder, best.Backorder, 1e-9, what + " optimal K");
      ++checkedOptimal;
    } else {
      const Best lower = Exhaustive(models, items, budget - largest);
      EXPECT_LE(sys.Backorder, lower.Backorder + 1e-9) << what << " within the greedy bound";
    }
  }
  EXPECT_GT(checkedOptimal, 5);
  (void)checked3014;
}

TEST(GantorMax, ContinuousModelMatchesNormalClosedForms) {
  // Normal(10, 3) and a mixed normal (coefficient of variation 0.8) per
  // period; the ready rate is P(D <= S), the on-hand stock the normal loss
  // function, and level 0 carries ready rate 0 and backorder ratio L + 1.
  Sandbox box;
  box.Data(
      "SkuLoc,DemandMean,DemandVar,UnitCost,Leadtime\n"
      "N,10,9,1,1\n"
      "M,6,23.04,1,0\n");
  const Result r = box.Run("data=d.items out=d.o budget=30 demandmodel=continuous");
  ASSERT_EQ(r.Status, "SUCCESSFUL") << r.Run.log;
  const auto out = box.Out("o");
  ASSERT_EQ(out.Rows.size(), 2u);
  const double mu[2] = {20, 6}, var[2] = {18, 23.04}, periods[2] = {2, 1};
  double w = 16, rr = 0, br = 0;
  for (std::size_t k = 0; k < 2; ++k) {
    const auto fit = gantor_test::ContinuousFit(mu[k], var[k]);
    const double s = out.Num(k, "ORDERUPTOLEVEL");
    ASSERT_GT(s, 0);
    const double h = fit.OnHand(s);
    const std::string at = "item " + std::to_string(k) + " at " + std::to_string(s);
    ExpectNear(out.Num(k, "READYRATE"), fit.Cdf(s), 1e-9, at);
    const double expectedBr = periods[k] * (mu[k] - s + h) / mu[k];
    ExpectNear(out.Num(k, "BACKORDERRATIO"), expectedBr, 1e-9, at);
    double a = s;
    if (periods[k] > 1) a = gantor_test::ContinuousFit(mu[k] / 2, var[k] / 2).OnHand(s);
    ExpectNear(out.Num(k, "FILLRATE"), (a - h) / (mu[k] / periods[k]), 1e-9, at);
    const double weight = k == 0 ? 10 : 6;
    rr += weight / w * fit.Cdf(s);
    br += weight / w * expectedBr;
  }
  EXPECT_EQ(out.Num(0, "ORDERUPTOLEVEL") + out.Num(1, "ORDERUPTOLEVEL"), 30);
  ExpectNear(r.Sl, rr, 1e-9, "SYS_SL");
  ExpectNear(r.Br, br, 1e-9, "SYS_BR");
}

// Two identical items: the first pass's Shell sort leaves them in input
// order, so the list (read backwards) starts with the second one. Later, an
// item that reaches the same level as the other gets an equal ratio and goes
// ahead of it. Units therefore go B, A, A, B, B, A, ...
TEST(GantorMax, EqualRatiosFollowTheListOrder) {
  const double expected[][2] = {{0, 1}, {1, 1}, {2, 1}, {2, 2}, {2, 3}, {3, 3}};
  for (int units = 1; units <= 6; ++units) {
    Sandbox box;
    box.Data("SkuLoc,DemandMean,DemandVar,UnitCost,Leadtime\nA,1,1,1,0\nB,1,1,1,0\n");
    const Result r = box.Run("data=d.items out=d.o budget=" + std::to_string(units));
    ASSERT_EQ(r.Status, "SUCCESSFUL") << r.Run.log;
    const auto out = box.Out("o");
    ASSERT_EQ(out.Rows.size(), 2u);
    EXPECT_EQ(out.Num(0, "ORDERUPTOLEVEL"), expected[units - 1][0]) << units << " units";
    EXPECT_EQ(out.Num(1, "ORDERUPTOLEVEL"), expected[units - 1][1]) << units << " units";
    EXPECT_FALSE(r.Has("748-3014")) << units;
  }
}

// X (mean 0.5) and Y (mean 5), one unit of budget. Weighted by demand, the
// backorder decrease of a first unit is P(D > 0)/W: Y leads the list and
// gets the unit. But X's unit raises the system ready rate more
// (0.5 P_X(1)/(1 - P_X(0)) against 5 P_Y(1)/(1 - P_Y(0)), over W = 5.5), so
// the remembered last-unit solution replaces the greedy one.
TEST(GantorMax, LastUnitCandidateReplacesTheGreedyResult) {
  Sandbox box;
  box.Data("SkuLoc,DemandMean,DemandVar,UnitCost,Leadtime\nX,0.5,0.5,1,0\nY,5,5,1,0\n");
  const Result r = box.Run("data=d.items out=d.o curve=d.c budget=1 maxcv=10 message=d.m");
  ASSERT_EQ(r.Status, "SUCCESSFUL") << r.Run.log;
  const auto out = box.Out("o");
  EXPECT_EQ(out.Num(0, "ORDERUPTOLEVEL"), 1);
  EXPECT_EQ(out.Num(1, "ORDERUPTOLEVEL"), 0);
  EXPECT_TRUE(r.Has("NOTE 748-3014")) << r.Run.log;
  const auto x = gantor_test::Poisson(0.5), y = gantor_test::Poisson(5);
  const double oX = 0.5 / 5.5 * x.ReadyRate(1), oY = 5 / 5.5 * y.ReadyRate(1);
  ASSERT_GT(oX, oY);
  const auto curve = box.Out("c");
  ASSERT_EQ(curve.Rows.size(), 3u);
  EXPECT_EQ(curve.Num(0, "SYS_READYRATE"), 0);
  ExpectNear(curve.Num(1, "SYS_READYRATE"), oY, 1e-12, "greedy point");
  ExpectNear(curve.Num(2, "SYS_READYRATE"), oX, 1e-12, "adopted candidate");
  EXPECT_EQ(curve.Num(2, "SYS_PURCHASECOST"), 1);
  ExpectNear(r.Sl, oX, 1e-12, "SYS_SL");
  const auto m = box.Out("m");
  ASSERT_EQ(m.Rows.size(), 1u);
  EXPECT_EQ(m.Num(0, "Msg_No"), 3014);
}

// The same instance with X capped at level 0 by MaxStock: the candidate
// would break the cap, so it is not remembered and Y keeps the unit.
TEST(GantorMax, LastUnitCandidateRespectsMaxStock) {
  Sandbox box;
  box.Data(
      "SkuLoc,DemandMean,DemandVar,UnitCost,Leadtime,MaxStock\nX,0.5,0.5,1,0,0.5\nY,5,5,1,0,.\n");
  const Result r = box.Run("data=d.items out=d.o budget=1 maxcv=10");
  ASSERT_EQ(r.Status, "SUCCESSFUL") << r.Run.log;
  const auto out = box.Out("o");
  EXPECT_EQ(out.Num(0, "ORDERUPTOLEVEL"), 0);
  EXPECT_EQ(out.Num(1, "ORDERUPTOLEVEL"), 1);
  EXPECT_FALSE(r.Has("748-3014"));
}

TEST(GantorMax, BudgetBelowTheMinimumLevelsIsInfeasible) {
  Sandbox box;
  box.Data("SkuLoc,DemandMean,DemandVar,UnitCost,Leadtime,MinSL\nA,4,4,3,0,0.9\nB,4,4,3,0,0.9\n");
  const Result r = box.Run("data=d.items out=d.o curve=d.c budget=10 message=d.m");
  EXPECT_EQ(r.Status, "INFEASIBLE") << r.Run.log;
  EXPECT_TRUE(r.Has("ERROR 748-3009"));
  EXPECT_FALSE(box.Exists("o"));
  EXPECT_EQ(r.SystemTexts, std::vector<std::string>(5, "."));
  const auto curve = box.Out("c");
  EXPECT_TRUE(curve.Ok);
  EXPECT_TRUE(curve.Rows.empty());
  EXPECT_EQ(box.Out("m").Num(0, "Msg_No"), 3009);
}

TEST(GantorMax, MinimumLevelsMeetTheItemServiceTargets) {
  // Flagged items keep their minimum levels: the smallest level whose ready
  // rate, fill rate or backorder ratio meets MinSL (the searches stop
  // within their relative tolerances).
  struct Case {
    const char* Type;
    double Tolerance;
  } cases[] = {{"rr", 1e-5}, {"fr", 1e-5}, {"br", 1e-3}};
  for (const Case& c : cases) {
    Sandbox box;
    box.Data(
        "SkuLoc,DemandMean,DemandVar,UnitCost,Leadtime,MinSL,Flag\nA,4,4,5,0,0.9,1\nB,2,2,5,1,0.3,"
        "1\n");
    const Result r = box.Run(std::string("data=d.items out=d.o budget=1000 servicetype=") + c.Type);
    ASSERT_EQ(r.Status, "SUCCESSFUL") << r.Run.log;
    const auto out = box.Out("o");
    const PoissonItem items[2] = {{"A", 4, 0, 5, 0}, {"B", 2, 1, 5, 0}};
    const double target[2] = {0.9, 0.3};
    for (int k = 0; k < 2; ++k) {
      const PoissonModel m(items[k], false);
      const double s = out.Num(static_cast<std::size_t>(k), "ORDERUPTOLEVEL");
      auto measure = [&](double level) {
        const Measures x = m.At(level);
        return std::string(c.Type) == "rr" ? x.Rr : (std::string(c.Type) == "fr" ? x.Fr : x.Br);
      };
      const std::string what = std::string(c.Type) + " item " + items[k].Sku;
      if (std::string(c.Type) == "br") {
        EXPECT_LE(measure(s), target[k] * (1 + c.Tolerance)) << what;
        EXPECT_GT(measure(s - 1), target[k]) << what;
      } else {
        EXPECT_GE(measure(s), target[k] * (1 - c.Tolerance)) << what;
        EXPECT_LT(measure(s - 1), target[k]) << what;
      }
    }
  }
}

TEST(GantorMax, AllItemsFlaggedKeepTheirMinimumLevels) {
  Sandbox box;
  box.Data("SkuLoc,DemandMean,DemandVar,UnitCost,Leadtime,Flag\nA,3,3,1,0,1\nB,2,2,1,0,1\n");
  const Result r = box.Run("data=d.items out=d.o curve=d.c budget=50");
  ASSERT_EQ(r.Status, "SUCCESSFUL") << r.Run.log;
  EXPECT_TRUE(r.Has("WARNING 748-3013"));
  const auto out = box.Out("o");
  EXPECT_EQ(out.Num(0, "ORDERUPTOLEVEL"), 0);
  EXPECT_EQ(out.Num(1, "ORDERUPTOLEVEL"), 0);
  EXPECT_EQ(box.Out("c").Rows.size(), 1u);
  EXPECT_EQ(r.PurchaseCost, 0);
}

TEST(GantorMax, FlaggedItemsAreSkipped) {
  Sandbox box;
  box.Data("SkuLoc,DemandMean,DemandVar,UnitCost,Leadtime,Flag\nA,3,3,1,0,1\nB,2,2,1,0,0\n");
  const Result r = box.Run("data=d.items out=d.o budget=4");
  ASSERT_EQ(r.Status, "SUCCESSFUL") << r.Run.log;
  const auto out = box.Out("o");
  EXPECT_EQ(out.Num(0, "ORDERUPTOLEVEL"), 0);
  EXPECT_EQ(out.Num(1, "ORDERUPTOLEVEL"), 4);
}

TEST(GantorMax, AllItemsAtMaxStockWithBudgetLeft) {
  Sandbox box;
  box.Data("SkuLoc,DemandMean,DemandVar,UnitCost,Leadtime,MaxStock\nA,3,3,1,0,2\nB,2,2,1,0,3.9\n");
  const Result r = box.Run("data=d.items out=d.o budget=50");
  ASSERT_EQ(r.Status, "SUCCESSFUL") << r.Run.log;
  const auto out = box.Out("o");
  EXPECT_EQ(out.Num(0, "ORDERUPTOLEVEL"), 2);
  EXPECT_EQ(out.Num(1, "ORDERUPTOLEVEL"), 3);
  const auto lines = gantor_test::Lines(r.Run.log);
  const int n3011 = gantor_test::FindLine(lines, "NOTE 748-3011");
  ASSERT_GE(n3011, 0) << r.Run.log;
  EXPECT_EQ(gantor_test::FindLine(lines, "NOTE 748-3012"), n3011 + 1);
}

// A is capped at one unit, B costs more than the budget: B stops because of
// the budget, not at a MaxStock, so "all items at MaxStock" is not claimed.
TEST(GantorMax, BudgetStopIsNotReportedAsMaxStock) {
  Sandbox box;
  box.Data("SkuLoc,DemandMean,DemandVar,UnitCost,Leadtime,MaxStock\nA,1,1,1,0,1\nB,1,1,10,0,.\n");
  const Result r = box.Run("data=d.items out=d.o budget=5");
  ASSERT_EQ(r.Status, "SUCCESSFUL") << r.Run.log;
  const auto out = box.Out("o");
  EXPECT_EQ(out.Num(0, "ORDERUPTOLEVEL"), 1);
  EXPECT_EQ(out.Num(1, "ORDERUPTOLEVEL"), 0);
  EXPECT_FALSE(r.Has("748-3012")) << r.Run.log;
}

TEST(GantorMax, MinimumLevelAboveMaxStock) {
  Sandbox box;
  box.Data(
      "SkuLoc,DemandMean,DemandVar,UnitCost,Leadtime,MinSL,MaxStock\nA,2,2,1,0,0.5,20\nB,9,9,1,0,0."
      "99,3\n");
  const Result r = box.Run("data=d.items out=d.o budget=100 message=d.m");
  EXPECT_EQ(r.Status, "DATA_ERROR");
  const auto lines = gantor_test::Lines(r.Run.log);
  const int m = gantor_test::FindLine(
      lines,
      "ERROR 748-3008: The lowest order-up-to level that meets the item's minimum service "
      "is above its MaxStock value 3.");
  ASSERT_GT(m, 0) << r.Run.log;
  EXPECT_EQ(lines[static_cast<std::size_t>(m - 1)], "SKULOC=B");
  EXPECT_FALSE(box.Exists("o"));
  EXPECT_EQ(box.Out("m").Text(0, "SKULOC"), "B");
}

TEST(GantorMax, WeightsDefaultToDemandPerPeriod) {
  // Same items, once without WeightFactor and once with WeightFactor equal
  // to DemandMean: identical results.
  Sandbox a, b;
  a.Data("SkuLoc,DemandMean,DemandVar,UnitCost,Leadtime\nA,3,3,1,1\nB,7,7,2,0\n");
  b.Data("SkuLoc,DemandMean,DemandVar,UnitCost,Leadtime,WeightFactor\nA,3,3,1,1,3\nB,7,7,2,0,7\n");
  const Result ra = a.Run("data=d.items budget=12"), rb = b.Run("data=d.items budget=12");
  ASSERT_EQ(ra.Status, "SUCCESSFUL");
  EXPECT_EQ(ra.SystemTexts, rb.SystemTexts);
  // And a different weighting changes the system ready rate.
  Sandbox c;
  c.Data(
      "SkuLoc,DemandMean,DemandVar,UnitCost,Leadtime,WeightFactor\nA,3,3,1,1,100\nB,7,7,2,0,1\n");
  EXPECT_NE(c.Run("data=d.items budget=12").Sl, ra.Sl);
}

TEST(GantorMax, TotalWeightAboveTheLimit) {
  Sandbox box;
  box.Data(
      "SkuLoc,DemandMean,DemandVar,UnitCost,Leadtime,WeightFactor\nA,3,3,1,1,9e37\nB,7,7,2,0,"
      "9e37\n");
  const Result r = box.Run("data=d.items budget=12 curve=d.c");
  EXPECT_EQ(r.Status, "DATA_ERROR");
  EXPECT_TRUE(r.Has("ERROR 748-3001: Invalid value for Variable weight."));
  // CURVE= was defined before the weights were tested.
  EXPECT_TRUE(box.Out("c").Ok);
}

}  // namespace
