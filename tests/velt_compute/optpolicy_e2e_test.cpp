// PROC VELT OBJECTIVE=OPTPOLICY ALGORITHM$=CLOSEFORM end to end: the tov
// command on small CSV networks; OUT= and MESSAGE= read back and compared
// with closed forms of the protection-interval demand.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "tests/velt_compute/reference.h"
#include "tests/velt_validate/e2e_util.h"

namespace tov::test {
namespace {

using velt::e2e::RunVelt;
using velt::e2e::StepRun;

const std::string kCloseForm = "ALGORITHM$=CLOSEFORM";

// The value of column `col` in the row of (network, SKU-location, period);
// NaN when the field is empty (missing).
double Num(const CsvTable& t, const std::string& net, const std::string& sku, int period,
           const std::string& col) {
  const int r = t.Find({{"NetworkID", net}, {"SkuLoc", sku}, {"Period", std::to_string(period)}});
  if (r >= 0 && t.Col(col) >= 0) return t.Num(static_cast<std::size_t>(r), col);
  ADD_FAILURE() << "no value " << net << "/" << sku << "/" << period << "/" << col;
  return std::nan("");
}

// The rows of a network and their _STATUS_.
std::vector<std::string> Statuses(const CsvTable& t, const std::string& net) {
  std::vector<std::string> out;
  for (std::size_t r = 0; r < t.Rows.size(); ++r)
    if (t.Text(r, "NetworkID") == net) out.push_back(t.Text(r, "_STATUS_"));
  return out;
}

// The smallest whole level whose ready rate exceeds `target` for normal
// protection demand (mean, var) over lead time L and review R.
int NormalLevel(double mean, double var, int lead, int review, double target) {
  const ref::NormalDemand d(mean, var, lead + review);
  const ref::Policy p{d, lead, review, mean};
  return ref::SmallestLevel([&](int s) { return target < p.ReadyRate(s); });
}

// P(D <= s) for demand (m, v) fitted by moments the continuous way: normal
// up to a coefficient of variation of 0.429858, beyond it the two-normal
// mixture whose components have that coefficient of variation.
double ContinuousFitCdf(double m, double v, double s) {
  const double r = (v / (m * m) + 1) / (1 + 0.429858 * 0.429858);
  if (r <= 1) return ref::Phi((s - m) / std::sqrt(v));
  const double c = std::pow(std::sqrt(r) - std::sqrt(r - 1), 2);
  const double m1 = m * 0.5 * (1 + c) / c, m2 = m1 * c, w = c / (1 + c);
  return w * ref::Phi((s - m1) / (0.429858 * m1)) + (1 - w) * ref::Phi((s - m2) / (0.429858 * m2));
}

// ---------------------------------------------------------------------------

TEST(OptPolicyCloseForm, RowsColumnsAndValues) {
  test::TovSandbox box;
  // S: one node ordering every 3 periods, lead time 2, N(20, 16) a period.
  // T: W supplies R (demand) and Q (none).
  std::string demand = "NETWORKID,SKULOC,PERIOD,PERIODDESC,MEAN,VARIANCE\n";
  for (int p = 1; p <= 6; ++p)
    demand += "S,A," + std::to_string(p) + "," + std::to_string(100 + p) + ",20,16\n";
  demand += "T,R,1,101,10,9\nT,Q,1,101,0,0\n";
  const StepRun run =
      RunVelt(box, "OPTPOLICY",
              "NETWORKID,SKULOC,DESCRIPTION,LEADTIME,HOLDINGCOST,SERVICELEVEL,PBR\n"
              "S,A,Single,2,1,0.95,3\nT,W,Warehouse,1,1,0.9,1\nT,R,Retailer,1,1,0.95,1\n"
              "T,Q,Quiet,1,1,0.95,1\n",
              "NETWORKID,PREDECESSOR,SUCCESSOR\nS,EXTERNAL,A\nT,EXTERNAL,W\nT,W,R\nT,W,Q\n", demand,
              "", kCloseForm + " HORIZON=6; HIDDEN / SPO$=YES");
  ASSERT_EQ(run.Result.exit_code, 0) << run.Result.log;
  const CsvTable& out = run.Out;
  const std::vector<std::string> columns = {
      "NetworkID",    "SkuLoc",         "Description", "Echelon",        "Period",  "PeriodDesc",
      "ReorderLevel", "OrderUpToLevel", "SafetyStock", "OptimalReceipt", "_STATUS_"};
  ASSERT_TRUE(out.Ok) << out.Error;
  EXPECT_EQ(out.Names(), columns);
  ASSERT_EQ(out.Rows.size(), 6u * 4);
  for (const std::string& s : Statuses(out, "S")) EXPECT_EQ(s, "SUCCESSFUL");
  for (const std::string& s : Statuses(out, "T")) EXPECT_EQ(s, "SUCCESSFUL");

  // Orders in periods 1 and 4, each protecting 3 + 2 periods: N(100, 80).
  const int s = NormalLevel(100, 80, 2, 3, 0.95);
  for (int p = 1; p <= 6; ++p) {
    EXPECT_EQ(Num(out, "S", "A", p, "PeriodDesc"), 100 + p);
    if (p == 1 || p == 4) {
      EXPECT_EQ(Num(out, "S", "A", p, "OrderUpToLevel"), s) << p;
      EXPECT_EQ(Num(out, "S", "A", p, "ReorderLevel"), s - 1) << p;
      // The cycle of LeadTime + review = 5 periods holds 100 units.
      EXPECT_EQ(Num(out, "S", "A", p, "SafetyStock"), s - 100) << p;
    } else {
      for (const char* col : {"OrderUpToLevel", "ReorderLevel", "SafetyStock"})
        EXPECT_TRUE(std::isnan(Num(out, "S", "A", p, col))) << p << col;
    }
  }
  // Receipts: C[t] meets the target on the demand of periods 1 .. t+1,
  // N(20 (t+1), 16 (t+1)), in one delivery; the receipt is its rise. The
  // last period orders nothing, so its level does not cap C.
  double previous = 0;
  for (int t = 0; t < 6; ++t) {
    const int c = NormalLevel(20.0 * (t + 1), 16.0 * (t + 1), t, 1, 0.95);
    EXPECT_EQ(Num(out, "S", "A", t + 1, "OptimalReceipt"), t == 0 ? c : std::max(0.0, c - previous))
        << t;
    previous = c;
  }

  // Node order: echelon 1, echelon 2, inactive last.
  EXPECT_EQ(out.Text(6, "SkuLoc"), "R");
  EXPECT_EQ(out.Text(12, "SkuLoc"), "W");
  EXPECT_EQ(out.Text(18, "SkuLoc"), "Q");
  EXPECT_EQ(out.Text(18, "Description"), "Quiet");
  EXPECT_EQ(Num(out, "T", "W", 1, "Echelon"), 2);
  EXPECT_GT(Num(out, "T", "W", 1, "OrderUpToLevel"), 20);
  for (int p = 1; p <= 6; ++p)
    for (const char* col : {"ReorderLevel", "OrderUpToLevel", "SafetyStock", "OptimalReceipt"})
      EXPECT_EQ(Num(out, "T", "Q", p, col), 0) << p << col;
}

TEST(OptPolicyCloseForm, OptionsReachTheLevels) {
  struct Case {
    const char* Name;
    std::string Options;
    std::string Columns;              // NODEDATA columns after NETWORKID,SKULOC
    std::string Node;                 // their values for the one node N/A
    std::vector<std::string> Demand;  // rows of N/A: PERIOD,MEAN,VARIANCE
    int Period;                       // the period checked
    double Level;                     // its order-up-to level
    double Cycle;                     // its cycle demand
    bool Continuous;                  // POLICYPARM=DOUBLE: a real level within 0.2 %
  };
  const std::string kBase = "LEADTIME,HOLDINGCOST,SERVICELEVEL";
  const ref::PoissonDemand poisson(8, 2);
  const ref::Policy poisson_policy{poisson, 1, 1, 8};
  std::vector<Case> cases = {
      // Poisson(4) a period over 2 periods, ready rate given positive demand.
      {"Discrete",
       "DEMANDMODEL=DISCRETE",
       kBase,
       "1,1,0.9",
       {"1,4,4"},
       1,
       static_cast<double>(
           ref::SmallestLevel([&](int s) { return 0.9 < poisson_policy.ConditionalReadyRate(s); })),
       8,
       false},
      // P(N(60, 48) <= S) = 0.9.
      {"RealLevels",
       "POLICYPARM=DOUBLE",
       kBase,
       "2,1,0.9",
       {"1,20,16"},
       1,
       60 + 1.2815515655446004 * std::sqrt(48.0),
       60,
       true},
      // Lead time uniform on [2, 3]: 3.5 periods of N(10, 4) with the lead
      // time's spread 100/12; the cycle counts LeadTime + 1 = 3 periods.
      {"LeadTimeRange",
       "",
       kBase + ",LEADTIMEMIN,LEADTIMEMAX",
       "2,1,0.9,2,3",
       {"1,10,4"},
       1,
       static_cast<double>(NormalLevel(35, 14 + 100.0 / 12, 2, 1, 0.9)),
       30,
       false},
      // 10 units every second period: (5, 25) a period, (10, 50) over 2.
      {"Intermittent",
       "",
       kBase + ",DEMANDINTERVAL",
       "1,1,0.9,2",
       {"1,10,0"},
       1,
       static_cast<double>(
           ref::SmallestLevel([](int s) { return 0.9 < ContinuousFitCdf(10, 50, s); })),
       10,
       false},
      // An SS node with fixed cost 2.5 and demand 0.2: review sqrt(2 * 2.5 /
      // 0.2) = 5, and 5 * 0.2 <= 1 makes it BS. Its last period reviews 5
      // periods: N(1, 0.032); with PBROVERRIDE=NO the given 2: N(0.4, 0.0128).
      {"EconomicReview",
       "",
       kBase + ",POLICY,FIXEDCOST,PBR",
       "0,1,0.9,SS,2.5,2",
       {"1,0.2,0.0064"},
       12,
       static_cast<double>(NormalLevel(1.0, 0.032, 0, 5, 0.9)),
       1.0,
       false},
      {"PbrOverrideNo",
       "; HIDDEN / PBROVERRIDE=NO",
       kBase + ",POLICY,FIXEDCOST,PBR",
       "0,1,0.9,SS,2.5,2",
       {"1,0.2,0.0064"},
       12,
       static_cast<double>(NormalLevel(0.4, 0.0128, 0, 2, 0.9)),
       0.4,
       false},
      // Demand steps from N(10, 9) to N(20, 16) at period 7. By default the
      // last period is solved again: N(40, 32) over lead time 1 + review 1;
      // with STATIONARY$=50 no z reaches the threshold (40 at most) and the
      // first period's level, for N(20, 18), stays.
      {"StepSolved",
       "",
       kBase,
       "1,1,0.95",
       {"1,10,9", "7,20,16"},
       12,
       static_cast<double>(NormalLevel(40, 32, 1, 1, 0.95)),
       40,
       false},
      {"StepRepeated",
       "STATIONARY$=50",
       kBase,
       "1,1,0.95",
       {"1,10,9", "7,20,16"},
       12,
       static_cast<double>(NormalLevel(20, 18, 1, 1, 0.95)),
       40,
       false},
  };
  ASSERT_NE(cases[4].Level, cases[5].Level);
  for (const Case& c : cases) {
    test::TovSandbox box;
    std::string demand = "NETWORKID,SKULOC,PERIOD,MEAN,VARIANCE\n";
    for (const std::string& row : c.Demand) demand += "N,A," + row + "\n";
    const StepRun run =
        RunVelt(box, "OPTPOLICY", "NETWORKID,SKULOC," + c.Columns + "\nN,A," + c.Node + "\n",
                "NETWORKID,PREDECESSOR,SUCCESSOR\nN,EXTERNAL,A\n", demand, "",
                kCloseForm + " " + c.Options);
    ASSERT_EQ(run.Result.exit_code, 0) << c.Name << "\n" << run.Result.log;
    const double level = Num(run.Out, "N", "A", c.Period, "OrderUpToLevel");
    const double reorder = Num(run.Out, "N", "A", c.Period, "ReorderLevel");
    if (c.Continuous) {
      EXPECT_GT(level, c.Level * (1 - 1e-6)) << c.Name;
      EXPECT_LT(level, c.Level * 1.002) << c.Name;
      EXPECT_EQ(reorder, level) << c.Name;
    } else {
      EXPECT_EQ(level, c.Level) << c.Name;
      EXPECT_EQ(reorder, level - 1) << c.Name;
    }
    EXPECT_NEAR(Num(run.Out, "N", "A", c.Period, "SafetyStock"), level - c.Cycle, 1e-9) << c.Name;
  }
}

TEST(OptPolicyCloseForm, BadDataEndsInTheDocumentedStatus) {
  test::TovSandbox box;
  struct Net {
    const char* Id;
    const char* Node;    // LEADTIME,SERVICELEVEL,SLTYPE,POLICY,FIXEDCOST
    const char* Demand;  // MEAN,VARIANCE
  } nets[] = {
      {"HUGEFC", "1,0.9,RR,SS,1e150", "20,16"},
      {"NODEMAND", "1,0.9,RR,BS,0", "0,0"},
      {"KNOWN", "1,0.9,RR,BS,0", "5,0"},
      {"RRLOW", "1,0.00001,RR,BS,0", "20,16"},
      {"RRHIGH", "1,0.99999,RR,BS,0", "20,16"},
      {"FRHIGH", "1,0.99999,FR,BS,0", "20,16"},
      {"BRLOW", "1,0.00001,BR,BS,0", "20,16"},
      {"BRHIGH", "1,1000000,BR,BS,0", "20,16"},
      {"RRABOVE", "1,1.5,RR,BS,0", "20,16"},
      {"RRZERO", "1,0,RR,BS,0", "20,16"},
      {"HUGE", "20000,0.9,RR,BS,0", "1e152,1e304"},
  };
  std::string nodes =
      "NETWORKID,SKULOC,LEADTIME,SERVICELEVEL,SLTYPE,POLICY,FIXEDCOST,HOLDINGCOST\n";
  std::string arcs = "NETWORKID,PREDECESSOR,SUCCESSOR\n";
  std::string demand = "NETWORKID,SKULOC,PERIOD,MEAN,VARIANCE\n";
  for (const Net& n : nets) {
    nodes += std::string(n.Id) + ",A," + n.Node + ",1\n";
    arcs += std::string(n.Id) + ",EXTERNAL,A\n";
    demand += std::string(n.Id) + ",A,1," + n.Demand + "\n";
  }
  const StepRun run = RunVelt(box, "OPTPOLICY", nodes, arcs, demand, "", kCloseForm);
  ASSERT_EQ(run.Result.exit_code, 1) << run.Result.log;  // the failed networks log errors
  const CsvTable& out = run.Out;
  // 12 periods of each of the 7 computed networks, one failure row of each
  // of the 4 failed ones.
  ASSERT_EQ(out.Rows.size(), 12u * 7 + 4) << run.Result.log;

  // The failing networks, each with its message.
  const std::map<std::string, int> failing = {
      {"KNOWN", 1015}, {"RRABOVE", 1010}, {"RRZERO", 1023}, {"HUGE", 1009}};
  std::map<std::string, int> logged;
  for (std::size_t r = 0; r < run.Messages.Rows.size(); ++r) {
    const std::string no = run.Messages.Text(r, "MessageNo");
    if (no != "1022") logged[run.Messages.Text(r, "NetworkID")] = std::stoi(no);
  }
  for (const Net& n : nets) {
    const std::vector<std::string> statuses = Statuses(out, n.Id);
    const auto f = failing.find(n.Id);
    const std::string expected = f != failing.end() ? "INVD_VALUE" : "SUCCESSFUL";
    for (const std::string& s : statuses) EXPECT_EQ(s, expected) << n.Id;
    if (f != failing.end()) {
      EXPECT_EQ(logged[n.Id], f->second) << n.Id;
    }
  }
  EXPECT_EQ(logged["NODEMAND"], 1027);
  EXPECT_EQ(logged.size(), 5u) << run.Result.log;

  // Successful networks: the protection demand of every period is N(40, 32)
  // (lead time 1, review 1). A huge fixed cost leaves the SS node reviewing
  // every period.
  const int normal90 = NormalLevel(40, 32, 1, 1, 0.9);
  for (int p = 1; p <= 12; ++p) {
    EXPECT_EQ(Num(out, "HUGEFC", "A", p, "OrderUpToLevel"), normal90) << p;
    EXPECT_EQ(Num(out, "NODEMAND", "A", p, "OrderUpToLevel"), 0) << p;
    EXPECT_EQ(Num(out, "NODEMAND", "A", p, "Echelon"), 0) << p;
  }
  // Targets at the edges: the search may stop within its tolerance of the
  // target (1e-5 relative for ready and fill rates, 1e-3 for the ratio).
  const double rr_low = Num(out, "RRLOW", "A", 1, "OrderUpToLevel");
  EXPECT_GE(rr_low, NormalLevel(40, 32, 1, 1, 1e-5 * (1 - 1e-5)));
  EXPECT_LE(rr_low, NormalLevel(40, 32, 1, 1, 1e-5));
  // Near 1 the tolerance admits every level from ready rate 0.99998 up, so
  // the search may stop above the smallest level meeting the target.
  const double rr_high = Num(out, "RRHIGH", "A", 1, "OrderUpToLevel");
  EXPECT_GE(rr_high, NormalLevel(40, 32, 1, 1, 0.99999 * (1 - 1e-5)));
  EXPECT_LT(rr_high, 40 + 6 * std::sqrt(32.0));
  // A fill rate of 0.99999 needs nearly the ready-rate level of 0.99999.
  EXPECT_GE(Num(out, "FRHIGH", "A", 1, "OrderUpToLevel"), 40 + 3 * std::sqrt(32.0));
  EXPECT_GE(Num(out, "BRLOW", "A", 1, "OrderUpToLevel"), 40 + 3 * std::sqrt(32.0));
  // A backorder ratio of 1e6 is met without stock.
  EXPECT_EQ(Num(out, "BRHIGH", "A", 1, "OrderUpToLevel"), 0);
  EXPECT_EQ(Num(out, "BRHIGH", "A", 1, "ReorderLevel"), -1);
}

TEST(OptPolicyCloseForm, HorizonOfOnePeriod) {
  // One period; BS every 3 periods, lead time 1: the review runs 3 periods
  // past the horizon, where demand repeats the last period: N(80, 64) over
  // lead time 1 + review 3.
  test::TovSandbox box;
  const StepRun run = RunVelt(
      box, "OPTPOLICY", "NETWORKID,SKULOC,LEADTIME,HOLDINGCOST,SERVICELEVEL,PBR\nN,A,1,1,0.95,3\n",
      "NETWORKID,PREDECESSOR,SUCCESSOR\nN,EXTERNAL,A\n",
      "NETWORKID,SKULOC,PERIOD,MEAN,VARIANCE\nN,A,1,20,16\n", "", kCloseForm + " HORIZON=1");
  ASSERT_EQ(run.Result.exit_code, 0) << run.Result.log;
  ASSERT_EQ(run.Out.Rows.size(), 1u);
  const int s = NormalLevel(80, 64, 1, 3, 0.95);
  EXPECT_EQ(Num(run.Out, "N", "A", 1, "OrderUpToLevel"), s);
  EXPECT_EQ(Num(run.Out, "N", "A", 1, "SafetyStock"), s - 80);
}

TEST(OptPolicyCloseForm, EveryFailedAllocationEndsCleanly) {
  test::TovSandbox box;
  box.Write("nodes.csv",
            "NETWORKID,SKULOC,LEADTIME,HOLDINGCOST,SERVICELEVEL,SLTYPE,PBR,POLICY,FIXEDCOST\n"
            "N,A,2,1,0.9,RR,2,BS,0\nN,R1,1,1,0.95,RR,1,BS,0\nN,R2,1,1,0.95,FR,1,SS,20\n");
  box.Write("arcs.csv",
            "NETWORKID,PREDECESSOR,SUCCESSOR,QUANTITY\nN,EXTERNAL,A,1\nN,A,R1,1\nN,A,R2,2\n");
  box.Write("demand.csv",
            "NETWORKID,SKULOC,PERIOD,MEAN,VARIANCE\nN,R1,1,10,9\nN,R1,4,20,16\nN,R2,1,5,4\n");
  const std::string prog =
      "libname d '.';\nproc velt nodedata=d.nodes arcdata=d.arcs demanddata=d.demand out=d.out "
      "objective=optpolicy algorithm$=closeform horizon=6;\nhidden / spo$=yes;\nrun;\n";
  const test::TovResult base = box.Run(prog, "--alloc-stats");
  ASSERT_EQ(base.exit_code, 0) << base.log;
  const std::string reference = box.Read("out.csv");
  const int requests = base.MemoryRequests();
  ASSERT_GT(requests, 0) << base.log;
  for (int n = 1; n <= requests; ++n) {
    std::filesystem::remove(box.Path("out.csv"));
    const test::TovResult r = box.Run(prog, "--fail-alloc " + std::to_string(n));
    ASSERT_TRUE(test::RanToEnd(r)) << "N=" << n;
    EXPECT_FALSE(r.Has("the host released")) << "N=" << n << "\n" << r.log;
    // A failure is reported (out of memory in the log or the output), or
    // absorbed without changing anything (a sort without scratch memory).
    const std::string out = box.Read("out.csv");
    const bool reported = r.Has("748-1012") || r.Has("748-300") || r.Has("ended with code 1016") ||
                          out.find("OUT_OF_MEM") != std::string::npos;
    EXPECT_TRUE(reported || out == reference) << "N=" << n << "\n" << r.log;
  }
}

}  // namespace
}  // namespace tov::test
