// OBJECTIVE=MIN: levels, ready rates and costs against closed forms, the
// curve, the cheapest finishing unit, and the edge cases.
#include <gtest/gtest.h>

#include <sstream>

#include "tests/gantor/gantor_test_util.h"

namespace {

using gantor_test::Discrete;
using gantor_test::ExpectNear;
using gantor_test::Result;
using gantor_test::Sandbox;

// Runs the MIN objective in a sandbox and checks what it writes against results worked out here
// independently. Items become a CSV data set, one step runs, and the levels, ready rates, curve
// and system values are read back. Model evaluates the same levels under Poisson demand over the
// lead time plus one period, so expectations come from formulas and not from stored numbers. The
// continuous test uses fitted distributions instead, and the cost limit test looks only at the
// failure. Output row k is matched with input item k, so the tests rely on rows keeping the input
// order.
struct CostItem {
  std::string Sku;
  double Lambda;
  int Lead;
  double Holding, Penalty;
};

// The variance column repeats the mean, which is what lets Model treat the demand as Poisson.
// Seventeen digits carry each double through the text unchanged, so the step and Model work on the
// same numbers.
std::string ItemsCsv(const std::vector<CostItem>& items) {
  std::ostringstream s;
  s.precision(17);
  s << "SkuLoc,DemandMean,DemandVar,HoldingCost,PenaltyCost,Leadtime\n";
  for (const auto& it : items)
    s << it.Sku << "," << it.Lambda << "," << it.Lambda << "," << it.Holding << "," << it.Penalty
      << "," << it.Lead << "\n";
  return s.str();
}

// The system under a level vector: weighted ready rate (weights = demand
// per period) and expected holding and penalty cost per period.
struct Model {
  std::vector<CostItem> Items;
  std::vector<Discrete> Demand;
  double W = 0;

  // Demand stays parallel to Items: entry k is the demand over the lead time plus one period. An
  // item with Lambda 5 and Lead 1 gets a Poisson mean of 5 * 2 = 10. W adds up the per-period
  // demands, not these longer ones.
  explicit Model(const std::vector<CostItem>& items) : Items(items) {
    for (const auto& it : items) {
      Demand.push_back(gantor_test::Poisson(it.Lambda * (it.Lead + 1)));
      W += it.Lambda;
    }
  }
  double Mu(std::size_t k) const { return Items[k].Lambda * (Items[k].Lead + 1); }
  // The weights sum to one because W is the sum of the Lambdas. For items with Lambda 2 and 5 they
  // are 2/7 and 5/7. The vector may not be longer than Items.
  double ReadyRate(const std::vector<double>& s) const {
    double o = 0;
    for (std::size_t k = 0; k < s.size(); ++k) o += Items[k].Lambda / W * Demand[k].ReadyRate(s[k]);
    return o;
  }
  // Expected backorders equal the expected on-hand stock plus Mu(k) - s. Holding * h plus Penalty
  // * (h + Mu(k) - s) gives the expression below, so no separate backorder function is needed.
  double ItemCost(std::size_t k, double s) const {
    const double h = Demand[k].OnHand(s);
    return (Items[k].Holding + Items[k].Penalty) * h + Items[k].Penalty * (Mu(k) - s);
  }
  double Cost(const std::vector<double>& s) const {
    double v = 0;
    for (std::size_t k = 0; k < s.size(); ++k) v += ItemCost(k, s[k]);
    return v;
  }
  // The smallest level whose ready rate meets the newsvendor fractile.
  double MinimumLevel(std::size_t k) const {
    // Holding 1 and Penalty 4 give 4 / 5 = 0.8. Holding must be above zero: with a fractile of 1
    // the search below would have no level to stop at.
    const double fractile = Items[k].Penalty / (Items[k].Holding + Items[k].Penalty);
    // The comparison is strict, so a level whose ready rate exactly equals the fractile is passed
    // over for the next one.
    double s = 0;
    while (!(Demand[k].ReadyRate(s) > fractile)) ++s;
    return s;
  }
};

std::vector<double> Levels(const gantor_test::Table& out) {
  std::vector<double> s;
  for (std::size_t i = 0; i < out.Rows.size(); ++i) s.push_back(out.Num(i, "ORDERUPTOLEVEL"));
  return s;
}

// The curve makes the last step checkable: its row before the last gives the system ready rate
// just before the finishing unit. The test uses it to find the item that got that unit, then
// prices every other single unit that would also have reached the target.
TEST(GantorMin, ReachesTheTargetWithTheCheapestFinishingUnit) {
  const std::vector<CostItem> items = {
      {"A", 2, 0, 1, 4}, {"B", 5, 1, 2, 3}, {"C", 1.5, 0, 0.5, 9}, {"D", 3, 2, 1, 1.2}};
  const Model model(items);
  for (double target : {0.9, 0.95, 0.975, 0.99}) {
    Sandbox box;
    box.Data(ItemsCsv(items));
    std::ostringstream options;
    options << "data=d.items objective=min out=d.o curve=d.c systemsl=" << target;
    const Result r = box.Run(options.str());
    ASSERT_EQ(r.Status, "SUCCESSFUL") << r.Run.log;
    const std::string what = "target " + std::to_string(target);
    const auto out = box.Out("o");
    EXPECT_EQ(out.Names(),
              (std::vector<std::string>{"SKULOC", "ORDERUPTOLEVEL", "READYRATE", "_STATUS_"}));
    const std::vector<double> s = Levels(out);
    // The sizes must agree before s is used to index items and Demand below.
    ASSERT_EQ(s.size(), items.size());
    for (std::size_t k = 0; k < s.size(); ++k) {
      ExpectNear(out.Num(k, "READYRATE"), model.Demand[k].ReadyRate(s[k]), 1e-9,
                 what + " " + items[k].Sku);
      // Units are only added on top of the minimum levels, so no final level may lie below its
      // own.
      EXPECT_GE(s[k], model.MinimumLevel(k)) << what;
    }
    const double o = model.ReadyRate(s), v = model.Cost(s);
    EXPECT_GE(o, target) << what;
    ExpectNear(r.Sl, o, 1e-9, what + " SYS_SL");
    ExpectNear(r.InvCost, v, 1e-9, what + " SYS_INVCOST");

    const auto curve = box.Out("c");
    EXPECT_EQ(curve.Names(), (std::vector<std::string>{"SYS_READYRATE", "SYS_INVCOST"}));
    // One row for the minimum levels and at least one for an added unit. With a single row, last -
    // 1 below would wrap around, as the index is unsigned.
    ASSERT_GE(curve.Rows.size(), 2u) << what;
    std::vector<double> minimum;
    for (std::size_t k = 0; k < items.size(); ++k) minimum.push_back(model.MinimumLevel(k));
    // The first curve row describes the minimum levels, before any unit is added.
    ExpectNear(curve.Num(0, "SYS_READYRATE"), model.ReadyRate(minimum), 1e-9,
               what + " first curve row");
    ExpectNear(curve.Num(0, "SYS_INVCOST"), model.Cost(minimum), 1e-9, what + " first curve row");
    for (std::size_t i = 1; i < curve.Rows.size(); ++i)
      EXPECT_GT(curve.Num(i, "SYS_READYRATE"), curve.Num(i - 1, "SYS_READYRATE")) << what;
    const std::size_t last = curve.Rows.size() - 1;
    ExpectNear(curve.Num(last, "SYS_INVCOST"), v, 1e-9, what + " last curve row");
    const double before = curve.Num(last - 1, "SYS_READYRATE");
    EXPECT_LT(before, target) << what << ": the last unit was needed";
    // Which item received the last unit, and was it the cheapest of the
    // units that reach the target from the state before it?
    int lastItem = -1;
    for (std::size_t k = 0; k < s.size(); ++k) {
      std::vector<double> prev = s;
      prev[k] -= 1;
      // An item still at its minimum level cannot have received the last unit, so it is no
      // candidate.
      if (prev[k] < minimum[k]) continue;
      // The curve does not name the item, so it is recognised by its effect: taking one unit away
      // must bring back the ready rate of the row before.
      if (std::fabs(model.ReadyRate(prev) - before) < 1e-9) lastItem = static_cast<int>(k);
    }
    ASSERT_GE(lastItem, 0) << what;
    std::vector<double> prev = s;
    prev[static_cast<std::size_t>(lastItem)] -= 1;
    const double prevCost = model.Cost(prev);
    const double chosen = v - prevCost;
    for (std::size_t j = 0; j < s.size(); ++j) {
      // For j equal to lastItem this rebuilds s itself, so at least one candidate reaches the
      // target and is compared.
      std::vector<double> next = prev;
      next[j] += 1;
      // A cheaper unit that leaves the system short of the target is no rival and is skipped.
      if (model.ReadyRate(next) < target) continue;
      EXPECT_GE(model.Cost(next) - prevCost, chosen - 1e-9)
          << what << " finishing unit of " << items[j].Sku;
    }
  }
}

// The minimum levels alone exceed ready rates of 0.8 for A and 0.6 for B, so the weighted rate is
// above (2 * 0.8 + 5 * 0.6) / 7, about 0.657. A target of 0.3 therefore asks for no unit, just
// like no target at all.
TEST(GantorMin, TargetAlreadyMetOrAbsentKeepsTheMinimumLevels) {
  const std::vector<CostItem> items = {{"A", 2, 0, 1, 4}, {"B", 5, 1, 2, 3}};
  const Model model(items);
  for (const char* target : {"", " systemsl=0.3"}) {
    Sandbox box;
    box.Data(ItemsCsv(items));
    const Result r = box.Run(std::string("data=d.items objective=min out=d.o curve=d.c") + target);
    ASSERT_EQ(r.Status, "SUCCESSFUL") << r.Run.log;
    const std::vector<double> s = Levels(box.Out("o"));
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0], model.MinimumLevel(0));
    EXPECT_EQ(s[1], model.MinimumLevel(1));
    // Only the row for the minimum levels is written, as no unit follows it.
    EXPECT_EQ(box.Out("c").Rows.size(), 1u) << target;
    EXPECT_FALSE(r.Has("748-3010"));
  }
}

TEST(GantorMin, FinishingUnitIsFoundWhateverTheCostScale) {
  // Costs in the hundreds of millions: the cheapest finishing unit is still
  // chosen by its cost, not left to the ratio rule.
  const std::vector<CostItem> items = {{"A", 2, 0, 3e7, 1e8}, {"B", 4, 0, 1e7, 2e8}};
  const Model model(items);
  std::vector<double> minimum = {model.MinimumLevel(0), model.MinimumLevel(1)};
  const double o0 = model.ReadyRate(minimum);
  // A target that one unit of either item reaches.
  std::vector<double> a = minimum, b = minimum;
  // State a has one more unit of the first item, state b one more of the second.
  a[0] += 1;
  b[1] += 1;
  // The lower of the two rates, less a small margin, lies within reach of both states, which
  // leaves cost as the only ground for choosing.
  const double target = std::min(model.ReadyRate(a), model.ReadyRate(b)) - 1e-9;
  // If the minimum levels already met the target, no finishing unit would be needed and the test
  // would prove nothing.
  ASSERT_GT(target, o0);
  const double costA = model.Cost(a), costB = model.Cost(b);
  // The two costs must differ clearly, or either answer could pass as the cheaper one.
  ASSERT_GT(std::fabs(costA - costB), 1);
  Sandbox box;
  box.Data(ItemsCsv(items));
  std::ostringstream options;
  // The default six digits could round the target up past one of the two rates and so remove a
  // candidate.
  options.precision(17);
  options << "data=d.items objective=min out=d.o systemsl=" << target;
  const Result r = box.Run(options.str());
  ASSERT_EQ(r.Status, "SUCCESSFUL") << r.Run.log;
  const std::vector<double> s = Levels(box.Out("o"));
  EXPECT_EQ(s, costA < costB ? a : b);
  ExpectNear(r.InvCost, std::min(costA, costB), 1e-12, "SYS_INVCOST");
}

TEST(GantorMin, UnreachableTargetStopsWith3010) {
  // With holding and penalty costs of 1e7 a unit's ready-rate gain falls
  // below 1e-12 of its cost increase long before the target.
  const std::vector<CostItem> items = {{"A", 1, 0, 1e7, 1e7}};
  Sandbox box;
  box.Data(ItemsCsv(items));
  const Result r = box.Run("data=d.items objective=min out=d.o systemsl=0.9999999");
  // Stopping early is a warning and not a failure: the step still succeeds and writes the levels
  // it reached.
  EXPECT_EQ(r.Status, "SUCCESSFUL") << r.Run.log;
  EXPECT_TRUE(r.Has("WARNING 748-3010")) << r.Run.log;
  EXPECT_LT(r.Sl, 0.9999999);
  const Model model(items);
  const std::vector<double> s = Levels(box.Out("o"));
  ASSERT_EQ(s.size(), 1u);
  // The unit that was not given: its gain over its cost increase is tiny.
  const double gain = model.Demand[0].ReadyRate(s[0] + 1) - model.Demand[0].ReadyRate(s[0]);
  // As backorders vanish, one more unit costs nearly the full holding cost of 1e7. The limit of
  // 1e-12 per unit of cost then means a gain of about 1e-5, far more than the 1e-7 the target
  // leaves open.
  const double increase = model.ItemCost(0, s[0] + 1) - model.ItemCost(0, s[0]);
  EXPECT_LT(gain / increase, 1e-12);
}

TEST(GantorMin, TotalCostAboveTheLimit) {
  // Mean demand is 40 and both costs are 5e8, so a level 20 units above the mean already costs at
  // least 20 * 5e8 = 1e10 per period.
  const std::vector<CostItem> items = {{"A", 40, 0, 5e8, 5e8}};
  Sandbox box;
  box.Data(ItemsCsv(items));
  const Result r = box.Run("data=d.items objective=min out=d.o systemsl=0.9999");
  EXPECT_EQ(r.Status, "DATA_ERROR") << r.Run.log;
  EXPECT_TRUE(r.Has("ERROR 748-3004: Value out of range: Total Inventory Cost")) << r.Run.log;
  // The failed step must not leave an output data set behind.
  EXPECT_FALSE(box.Exists("o"));
}

TEST(GantorMin, ContinuousModelReadyRatesAreDistributionFunctions) {
  Sandbox box;
  box.Data(
      "SkuLoc,DemandMean,DemandVar,HoldingCost,PenaltyCost,Leadtime\n"
      "N,10,9,1,4,0\nM,6,23.04,1,9,1\n");
  const Result r =
      box.Run("data=d.items objective=min out=d.o systemsl=0.97 demandmodel=continuous");
  ASSERT_EQ(r.Status, "SUCCESSFUL") << r.Run.log;
  const auto out = box.Out("o");
  // Mean and variance both scale with the lead time plus one: M has 6 * 2 = 12 and 23.04 * 2 =
  // 46.08, while N with lead time 0 keeps 10 and 9.
  const double mu[2] = {10, 12}, var[2] = {9, 46.08}, h[2] = {1, 1}, p[2] = {4, 9};
  double o = 0, v = 0;
  for (std::size_t k = 0; k < 2; ++k) {
    const auto fit = gantor_test::ContinuousFit(mu[k], var[k]);
    const double s = out.Num(k, "ORDERUPTOLEVEL");
    ExpectNear(out.Num(k, "READYRATE"), fit.Cdf(s), 1e-9, "item " + std::to_string(k));
    // The weights use the demand per period, 10 and 6 out of 16, and not the lead-time means 10
    // and 12.
    o += (k == 0 ? 10.0 : 6.0) / 16 * fit.Cdf(s);
    v += (h[k] + p[k]) * fit.OnHand(s) + p[k] * (mu[k] - s);
  }
  EXPECT_GE(o, 0.97);
  ExpectNear(r.Sl, o, 1e-9, "SYS_SL");
  ExpectNear(r.InvCost, v, 1e-9, "SYS_INVCOST");
}

}  // namespace
