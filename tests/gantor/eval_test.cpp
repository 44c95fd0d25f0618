// OBJECTIVE=EVAL: every fitted distribution type against its closed form,
// the item preparation (protection interval, coefficient-of-variation
// bounds), the system values and the failures of the evaluation.
#include <gtest/gtest.h>

#include <sstream>

#include "tests/gantor/gantor_test_util.h"

namespace {

using gantor_test::Discrete;
using gantor_test::ExpectNear;
using gantor_test::Result;
using gantor_test::Sandbox;

// Base options of the steps in these tests; a case appends its own options as text with a leading
// space, and Sandbox::Run adds the closing semicolon. The system values land in d.s and the item
// rows in d.i, which the tests read back with box.Out("s") and box.Out("i").
const char kEval[] = "data=d.items objective=eval sysout=d.s indout=d.i";

// Expected values that depend on the distribution: the D_TYPE code, the ready rate and the mean
// stock left at the end of the protection interval. CheckRow derives cost, backorder ratio and
// fill rate from OnHand, so a wrong OnHand shows up in several columns at once.
struct Expected {
  int Type;
  double Rr, OnHand;
};

// One row of INDOUT= against the closed-form ready rate and on-hand stock.
void CheckRow(const gantor_test::Table& out, std::size_t row, double s, double mu, int lead,
              double unitCost, double h, double p, const Expected& e, double leadOnHand,
              const std::string& what) {
  const double periods = lead + 1;
  EXPECT_EQ(out.Num(row, "ORDERQTY"), s) << what;
  EXPECT_EQ(out.Num(row, "D_TYPE"), e.Type) << what;
  ExpectNear(out.Num(row, "RR"), e.Rr, 1e-9, what + " RR");
  ExpectNear(out.Num(row, "TOTAL_COST"), (h + p) * e.OnHand - (s - mu) * p, 1e-9,
             what + " TOTAL_COST");
  EXPECT_EQ(out.Num(row, "BUDGET"), s * unitCost) << what;
  ExpectNear(out.Num(row, "BR"), periods * (mu - s + e.OnHand) / mu, 1e-9, what + " BR");
  const double a = lead > 0 ? leadOnHand : s;
  ExpectNear(out.Num(row, "FR"), s <= 0 ? 0 : (a - e.OnHand) / (mu / periods), 1e-9, what + " FR");
}

TEST(GantorEval, DiscreteTypesMatchTheirClosedForms) {
  // Means and variances chosen so that the two-moment fit is a plain
  // distribution: Poisson(5); two-point on {2, 3} with P(3) = 0.3;
  // MixedBinomial with all weight on Binomial(8, 0.5); MixedNegBinomial
  // with all weight on NegBinomial(4, 0.5); MixedGeometric with both
  // components Geometric(0.2).
  struct Case {
    const char* Sku;
    double Mean, Var;
    int Type;
    Discrete D;
  };
  const std::vector<Case> cases = {
      {"P", 5, 5, 1, gantor_test::Poisson(5)},
      {"T", 2.3, 0.1, 3, Discrete{{0, 0, 0.7, 0.3}}},
      {"B", 4, 2, 4, gantor_test::Binomial(8, 0.5)},
      {"N", 4, 8, 5, gantor_test::NegBinomial(4, 0.5)},
      {"G", 4, 20, 6, gantor_test::Geometric(0.2)},
  };
  for (double s : {0.0, 1.0, 3.0, 7.0, 12.0}) {
    std::ostringstream csv;
    csv << "SkuLoc,DemandMean,DemandVar,UnitCost,HoldingCost,PenaltyCost,Leadtime,Outl\n";
    for (const Case& c : cases)
      csv << c.Sku << "," << c.Mean << "," << c.Var << ",2,1,4,0," << s << "\n";
    Sandbox box;
    box.Data(csv.str());
    const Result r = box.Run(std::string(kEval) + " maxcv=2");
    ASSERT_EQ(r.Status, "SUCCESSFUL") << r.Run.log;
    const auto out = box.Out("i");
    ASSERT_EQ(out.Rows.size(), cases.size());
    double w = 0, rr = 0, br = 0, fr = 0, cost = 0;
    for (const Case& c : cases) w += c.Mean;
    for (std::size_t k = 0; k < cases.size(); ++k) {
      const Case& c = cases[k];
      const Expected e{c.Type, c.D.ReadyRate(s), c.D.OnHand(s)};
      EXPECT_EQ(out.Text(k, "SKULOC"), c.Sku);
      CheckRow(out, k, s, c.Mean, 0, 2, 1, 4, e, 0,
               std::string(c.Sku) + " at " + std::to_string(s));
      rr += c.Mean / w * e.Rr;
      br += c.Mean / w * (c.Mean - s + e.OnHand) / c.Mean;
      fr += c.Mean / w * (s <= 0 ? 0 : (s - e.OnHand) / c.Mean);
      cost += 5 * e.OnHand - (s - c.Mean) * 4;
    }
    const auto sys = box.Out("s");
    ASSERT_EQ(sys.Rows.size(), 1u);
    EXPECT_EQ(sys.Names(),
              (std::vector<std::string>{"SYS_RR", "SYS_BUDGET", "SYS_COST", "SYS_BR", "SYS_FR"}));
    ExpectNear(sys.Num(0, "SYS_RR"), rr, 1e-9, "SYS_RR");
    ExpectNear(sys.Num(0, "SYS_BR"), br, 1e-9, "SYS_BR");
    ExpectNear(sys.Num(0, "SYS_FR"), fr, 1e-9, "SYS_FR");
    ExpectNear(sys.Num(0, "SYS_COST"), cost, 1e-9, "SYS_COST");
    EXPECT_EQ(sys.Num(0, "SYS_BUDGET"), 2 * s * 5);
    ExpectNear(r.Sl, rr, 1e-12, "SYS_SL");
    ExpectNear(r.InvCost, cost, 1e-12, "SYS_INVCOST");
    ExpectNear(r.Br, br, 1e-12, "SYS_BR host");
    ExpectNear(r.Fr, fr, 1e-12, "SYS_FR host");
    EXPECT_EQ(r.PurchaseCost, 2 * s * 5);
  }
}

TEST(GantorEval, PoissonReadyRateIsConditionalOnPositiveDemand) {
  // F(0) = e^-2, F(3) = (1 + 2 + 2 + 4/3) e^-2 = 19/3 e^-2: ready rate
  // (16/3) e^-2 / (1 - e^-2).
  Sandbox box;
  box.Data(
      "SkuLoc,DemandMean,DemandVar,UnitCost,HoldingCost,PenaltyCost,Leadtime,Outl\nA,2,2,1,1,1,0,"
      "3\n");
  const Result r = box.Run(kEval);
  ASSERT_EQ(r.Status, "SUCCESSFUL");
  const double e2 = std::exp(-2.0);
  ExpectNear(box.Out("i").Num(0, "RR"), 16.0 / 3 * e2 / (1 - e2), 1e-12, "RR");
}

TEST(GantorEval, ContinuousTypesMatchTheNormalClosedForms) {
  struct Case {
    const char* Sku;
    double Mean, Var;
    int Lead;
    int Type;
  };
  const Case cases[] = {
      {"N0", 10, 16, 0, 2}, {"N2", 10, 9, 2, 2}, {"M0", 10, 100, 0, 7}, {"M1", 6, 23.04, 1, 7}};
  for (double s : {0.0, 8.0, 15.0, 30.0}) {
    std::ostringstream csv;
    csv << "SkuLoc,DemandMean,DemandVar,UnitCost,HoldingCost,PenaltyCost,Leadtime,Outl\n";
    for (const Case& c : cases)
      csv << c.Sku << "," << c.Mean << "," << c.Var << ",3,2,5," << c.Lead << "," << s << "\n";
    Sandbox box;
    box.Data(csv.str());
    const Result r = box.Run(std::string(kEval) + " demandmodel=continuous");
    ASSERT_EQ(r.Status, "SUCCESSFUL") << r.Run.log;
    const auto out = box.Out("i");
    for (std::size_t k = 0; k < 4; ++k) {
      const Case& c = cases[k];
      const double periods = c.Lead + 1;
      const double mu = c.Mean * periods, var = c.Var * periods;
      const auto fit = gantor_test::ContinuousFit(mu, var);
      // No stock is on hand at level 0 (the distribution's mass below 0
      // does not count).
      const Expected e{c.Type, fit.Cdf(s), s <= 0 ? 0 : fit.OnHand(s)};
      double lead = 0;
      if (c.Lead > 0)
        lead = gantor_test::ContinuousFit(mu * c.Lead / periods, var * c.Lead / periods).OnHand(s);
      CheckRow(out, k, s, mu, c.Lead, 3, 2, 5, e, lead,
               std::string(c.Sku) + " at " + std::to_string(s));
    }
  }
}

TEST(GantorEval, ProtectionIntervalUsesTheWholeLeadTime) {
  // Leadtime 2.7 counts as 2: demand over 3 periods, Poisson(6).
  Sandbox box;
  box.Data(
      "SkuLoc,DemandMean,DemandVar,UnitCost,HoldingCost,PenaltyCost,Leadtime,Outl\nA,2,2,1,1,1,2.7,"
      "7\n");
  const Result r = box.Run(kEval);
  ASSERT_EQ(r.Status, "SUCCESSFUL");
  const auto d = gantor_test::Poisson(6), lead = gantor_test::Poisson(4);
  CheckRow(box.Out("i"), 0, 7, 6, 2, 1, 1, 1, Expected{1, d.ReadyRate(7), d.OnHand(7)},
           lead.OnHand(7), "lead time 2.7");
}

TEST(GantorEval, CoefficientOfVariationBounds) {
  // Mean 10 and variance 400 with MAXCV=1: variance lowered to 100 (a mixed
  // normal); mean 10 and variance 1 with MINCV=0.4: raised to 16 (normal).
  Sandbox box;
  box.Data(
      "SkuLoc,DemandMean,DemandVar,UnitCost,HoldingCost,PenaltyCost,Leadtime,Outl\n"
      "HI,10,400,1,1,1,0,12\nLO,10,1,1,1,1,0,12\n");
  const Result r =
      box.Run(std::string(kEval) + " demandmodel=continuous mincv=0.4 maxcv=1 message=d.m");
  ASSERT_EQ(r.Status, "SUCCESSFUL") << r.Run.log;
  const auto lines = gantor_test::Lines(r.Run.log);
  const int hi = gantor_test::FindLine(
      lines,
      "WARNING 748-1025: The coefficient of variation of demand (mean 10, variance 400) is "
      "above MAXCV=1. The variance is lowered to meet MAXCV.");
  const int lo = gantor_test::FindLine(
      lines,
      "WARNING 748-1022: The coefficient of variation of demand (mean 10, variance 1) is "
      "below MINCV=0.4. The variance is raised to meet MINCV.");
  ASSERT_GT(hi, 0) << r.Run.log;
  ASSERT_GT(lo, hi);
  EXPECT_EQ(lines[static_cast<std::size_t>(hi - 1)], "SKULOC=HI");
  EXPECT_EQ(lines[static_cast<std::size_t>(lo - 1)], "SKULOC=LO");
  const auto out = box.Out("i");
  EXPECT_EQ(out.Num(0, "D_TYPE"), 7);
  ExpectNear(out.Num(0, "RR"), gantor_test::ContinuousFit(10, 100).Cdf(12), 1e-12, "HI");
  EXPECT_EQ(out.Num(1, "D_TYPE"), 2);
  ExpectNear(out.Num(1, "RR"), gantor_test::Phi(0.5), 1e-12, "LO");
  const auto m = box.Out("m");
  ASSERT_EQ(m.Rows.size(), 2u);
  EXPECT_EQ(m.Num(0, "Msg_No"), 1025);
  EXPECT_EQ(m.Text(0, "SKULOC"), "HI");
  EXPECT_EQ(m.Num(1, "Msg_No"), 1022);
}

TEST(GantorEval, DiscreteFitsHaveDiscreteTypesAndContinuousFitsNormalTypes) {
  // A to E have moments of plain distributions or a two-point one. F has variance 4 below its mean
  // 10 and gets the binomial type; G has 60, between 10 and the geometric 10 + 10^2 = 110, and
  // gets the negative binomial type.
  const std::string data =
      "SkuLoc,DemandMean,DemandVar,UnitCost,HoldingCost,PenaltyCost,Leadtime,Outl\n"
      "A,5,5,1,1,1,0,5\nB,2.3,0.1,1,1,1,0,5\nC,4,2,1,1,1,0,5\nD,4,8,1,1,1,0,5\nE,4,20,1,1,1,0,5\n"
      "F,10,4,1,1,1,0,5\nG,10,60,1,1,1,0,5\n";
  Sandbox box;
  box.Data(data);
  ASSERT_EQ(box.Run(std::string(kEval) + " maxcv=2").Status, "SUCCESSFUL");
  std::vector<double> discrete, continuous;
  auto out = box.Out("i");
  for (std::size_t k = 0; k < out.Rows.size(); ++k) discrete.push_back(out.Num(k, "D_TYPE"));
  ASSERT_EQ(box.Run(std::string(kEval) + " maxcv=2 demandmodel=continuous").Status, "SUCCESSFUL");
  out = box.Out("i");
  for (std::size_t k = 0; k < out.Rows.size(); ++k) continuous.push_back(out.Num(k, "D_TYPE"));
  EXPECT_EQ(discrete, (std::vector<double>{1, 3, 4, 5, 6, 4, 5}));
  // The squared coefficient of variation decides at about 0.185: A has 5 / 25 = 0.2 and becomes a
  // mixture, C has 2 / 16 = 0.125 and stays normal.
  EXPECT_EQ(continuous, (std::vector<double>{7, 2, 2, 7, 7, 2, 7}));
}

TEST(GantorEval, FailuresAreUncountedAndEndTheRun) {
  struct Case {
    const char* Row;
    const char* Options;
    const char* Message;
  };
  const Case cases[] = {
      {"A,2,2,1,1,1,0,3", " maxcv=0", "ERROR 748-3001: Invalid value for Demandvar."},
      {"A,2,2,2,1,1,0,1e38", "", "ERROR 748-3004: Value out of range: Purchase cost "},
      {"A,2,2,0.5,2,1,0,1e38", "", "ERROR 748-3004: Value out of range: Inventory cost "},
  };
  for (const Case& c : cases) {
    Sandbox box;
    box.Data(std::string(
                 "SkuLoc,DemandMean,DemandVar,UnitCost,HoldingCost,PenaltyCost,Leadtime,Outl\n") +
             c.Row + "\n");
    const Result r = box.Run(std::string(kEval) + " message=d.m" + c.Options);
    EXPECT_EQ(r.Status, "DATA_ERROR") << c.Row;
    EXPECT_TRUE(r.Has(c.Message)) << c.Row << "\n" << r.Run.log;
    EXPECT_TRUE(r.Has("SKULOC=A\n" + std::string(c.Message))) << r.Run.log;
    // Uncounted: not in MESSAGE= (which holds only the counted 1025 of
    // MAXCV=0, if any), and no SYSOUT= or INDOUT=.
    for (const auto& row : box.Out("m").Rows) EXPECT_NE(row[0].number, 3001.0);
    for (const auto& row : box.Out("m").Rows) EXPECT_NE(row[0].number, 3004.0);
    EXPECT_FALSE(box.Exists("s"));
    EXPECT_FALSE(box.Exists("i"));
  }
}

TEST(GantorEval, TotalsAboveTheLimit) {
  Sandbox box;
  box.Data(
      "SkuLoc,DemandMean,DemandVar,UnitCost,HoldingCost,PenaltyCost,Leadtime,Outl\n"
      "A,2,2,1,1,1,0,6e37\nB,2,2,1,1,1,0,6e37\n");
  const Result r = box.Run(kEval);
  EXPECT_EQ(r.Status, "DATA_ERROR");
  // Each inventory cost is about 6e37, their total 1.2e38.
  EXPECT_TRUE(r.Has("ERROR 748-3004: Value out of range: Total inventory cost")) << r.Run.log;
  // Cheap stock, dear purchases: the purchase total is out of range.
  Sandbox cheap;
  // Holding costs of 1e-6 bring each inventory cost down to about 6e31, so the inventory total
  // passes and the purchase total of 1.2e38 is the one reported.
  cheap.Data(
      "SkuLoc,DemandMean,DemandVar,UnitCost,HoldingCost,PenaltyCost,Leadtime,Outl\n"
      "A,2,2,1,1e-6,1e-6,0,6e37\nB,2,2,1,1e-6,1e-6,0,6e37\n");
  const Result q = cheap.Run(kEval);
  EXPECT_EQ(q.Status, "DATA_ERROR");
  // The two spaces after "range:" belong to the message; the search is for exact text.
  EXPECT_TRUE(q.Has("ERROR 748-3004: Value out of range:  Total purchase cost")) << q.Run.log;
}

// The item fill rate (a - x) / (mu / (L + 1)) takes its two on-hand values
// from two fits (lead time and protection interval), which need not agree
// to the last digit: a rate a little above 1 or below 0 is the gap between
// the fits, and the fill rate stays within [0, 1].
TEST(GantorFillRate, StaysWithinZeroAndOne) {
  // A level of 39 against a protection-interval mean of 4.8 (ready rate
  // 0.99999): every unit demanded in the review period is filled from stock.
  Sandbox eval;
  eval.Data(
      "SkuLoc,DemandMean,DemandVar,UnitCost,HoldingCost,PenaltyCost,Leadtime,Outl\n"
      "A,0.0792484931715877,0.26721601291294733,1.223529411764706,0.5976470588235294,"
      "49.81872281986725,60,39\n");
  const Result r = eval.Run(std::string(kEval) + " mincv=0.018647058823529412 maxcv=2.95");
  ASSERT_EQ(r.Status, "SUCCESSFUL") << r.Run.log;
  const gantor_test::Table i = eval.Out("i");
  EXPECT_GT(i.Num(0, "RR"), 0.99998);
  EXPECT_LE(i.Num(0, "FR"), 1.0);
  EXPECT_GT(i.Num(0, "FR"), 0.99998);
  EXPECT_LE(eval.Out("s").Num(0, "SYS_FR"), 1.0);

  // A level of 1 against a normal protection-interval demand of mean 25.8
  // and standard deviation 12.8: almost nothing is filled, never less than
  // nothing.
  Sandbox max;
  max.Data(
      "SkuLoc,DemandMean,DemandVar,UnitCost,Leadtime,WeightFactor,MaxStock\n"
      "A,8.59970016021973,54.53879606317235,0.05,2,1.8808529793240254,1\n");
  const Result m = max.Run("data=d.items servicetype=fr demandmodel=continuous budget=732 out=d.o");
  ASSERT_EQ(m.Status, "SUCCESSFUL") << m.Run.log;
  const gantor_test::Table o = max.Out("o");
  EXPECT_EQ(o.Num(0, "ORDERUPTOLEVEL"), 1.0);
  EXPECT_GE(o.Num(0, "FILLRATE"), 0.0);
  EXPECT_LT(o.Num(0, "FILLRATE"), 0.01);
  EXPECT_GE(m.Fr, 0.0);
}

// The backorder ratio (L + 1)(mu - S + x)/mu subtracts two numbers near the
// level S: at a level of 2^32 the rounding of the on-hand stock x is a few
// tenths of a millionth, and a backlog is never below 0.
TEST(GantorBackorderRatio, IsNotBelowZeroAtHugeLevels) {
  Sandbox box;
  box.Data(
      "SkuLoc,DemandMean,DemandVar,UnitCost,HoldingCost,PenaltyCost,Leadtime,Outl\n"
      "A,4.1607843137254905,3.1075857843137253,7.464087891966125,8.534921950102998,"
      "28.702197299153124,1,4294967296\n");
  const Result r = box.Run(kEval);
  ASSERT_EQ(r.Status, "SUCCESSFUL") << r.Run.log;
  const gantor_test::Table i = box.Out("i");
  EXPECT_EQ(i.Num(0, "RR"), 1.0);
  EXPECT_GE(i.Num(0, "BR"), 0.0);
  EXPECT_LT(i.Num(0, "BR"), 1e-6);
  EXPECT_GE(box.Out("s").Num(0, "SYS_BR"), 0.0);
}

}  // namespace
