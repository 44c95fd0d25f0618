// PROC VELT OBJECTIVE=EVALISL end to end: the tov command on small CSV
// networks, OUT= read back and compared with hand calculations and closed
// forms.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/host/tov_runner.h"
#include "tests/support/csv_table.h"
#include "tests/velt_compute/reference.h"

namespace tov::test {
namespace {

using Table = CsvTable;

// The value of column col in the row of SKU-location sku of network net.
double Num(const Table& t, const std::string& net, const std::string& sku, const std::string& col) {
  const int r = t.Find({{"NetworkID", net}, {"SkuLoc", sku}});
  if (r < 0) {
    ADD_FAILURE() << "no row " << net << "/" << sku;
    return std::nan("");
  }
  return t.Num(static_cast<std::size_t>(r), col);
}

// This is a printf format whose single %s takes extra PROC options; a literal percent sign added
// here would have to be doubled.
const char* kProgram = R"(LIBNAME d '.';
PROC VELT NODEDATA=d.nodes ARCDATA=d.arcs DEMANDDATA=d.demand OUT=d.out OBJECTIVE=EVALISL %s;
RUN;
)";

// The finished program must fit in 511 characters, since snprintf cuts off the rest.
std::string Program(const std::string& options = "") {
  char buffer[512];
  std::snprintf(buffer, sizeof buffer, kProgram, options.c_str());
  return buffer;
}

class EvalIsl : public ::testing::Test {
 protected:
  Table Run(const std::string& nodes, const std::string& arcs, const std::string& demand,
            const std::string& options = "") {
    box_.Write("nodes.csv", nodes);
    box_.Write("arcs.csv", arcs);
    box_.Write("demand.csv", demand);
    result_ = box_.Run(Program(options));
    return ReadCsv(box_.Path("out.csv"));
  }
  TovSandbox box_;
  TovResult result_;
};

TEST_F(EvalIsl, EveryColumnForEverySkuLocation) {
  // N1: W supplies R1, R2 (demand) and Z (no demand). N2: one node.
  const Table t =
      Run("NETWORKID,SKULOC,LEADTIME,HOLDINGCOST,SERVICELEVEL,SLTYPE,PBR\n"
          "N1,R1,1,2,0.95,RR,1\nN1,R2,1,2,0.95,RR,1\nN1,W,3,1,0.7,RR,1\nN1,Z,1,1,0.9,RR,1\n"
          "N2,A,2,1.5,0.9,RR,1\n",
          "NETWORKID,PREDECESSOR,SUCCESSOR,QUANTITY\n"
          "N1,EXTERNAL,W,1\nN1,W,R1,1\nN1,W,R2,1\nN1,W,Z,1\nN2,EXTERNAL,A,1\n",
          "NETWORKID,SKULOC,MEAN,VARIANCE\nN1,R1,10,9\nN1,R2,10,9\nN1,Z,0,0\nN2,A,20,16\n");
  ASSERT_EQ(result_.exit_code, 0) << result_.log;
  const std::vector<std::string> columns = {"NetworkID",         "SkuLoc",
                                            "ReadyRate",         "FillRate",
                                            "BackorderRatio",    "Echelon",
                                            "OrderUpToLevel",    "ExternalDemandMean",
                                            "ExternalDemandVar", "InternalDemandMean",
                                            "InternalDemandVar", "PipelineMean",
                                            "PipelineVar",       "OnHandMean",
                                            "OnHandVar",         "BacklogMean",
                                            "BacklogVar",        "ShortfallMean",
                                            "ShortfallVar",      "DelayMean",
                                            "DelayVar",          "SafetyStock",
                                            "OhHoldingCost",     "_STATUS_"};
  EXPECT_EQ(t.Names(), columns);
  ASSERT_EQ(t.Rows.size(), 5u);
  for (std::size_t r = 0; r < t.Rows.size(); ++r) {
    EXPECT_EQ(t.Text(r, "_STATUS_"), "SUCCESSFUL");
    for (const std::string& c : columns) EXPECT_FALSE(t.Text(r, c).empty()) << c;
  }
  // Node order: echelon 1, then 2, inactive last.
  EXPECT_EQ(t.Text(0, "SkuLoc"), "R1");
  EXPECT_EQ(t.Text(1, "SkuLoc"), "R2");
  EXPECT_EQ(t.Text(2, "SkuLoc"), "W");
  EXPECT_EQ(t.Text(3, "SkuLoc"), "Z");

  // The single node of N2 against the closed form: N(60, 48) over 3 periods.
  const ref::NormalDemand d(60, 48, 3);
  const ref::Policy p{d, 2, 1, 60};
  const int s = ref::SmallestLevel([&](int x) { return 0.9 < p.ReadyRate(x); });
  EXPECT_EQ(Num(t, "N2", "A", "OrderUpToLevel"), s);
  EXPECT_EQ(Num(t, "N2", "A", "ReadyRate"), 0.9);  // the target, for an RR node
  EXPECT_NEAR(Num(t, "N2", "A", "FillRate"), p.FillRate(s), 1e-9);
  EXPECT_NEAR(Num(t, "N2", "A", "BackorderRatio"), p.BackorderRatio(s), 1e-8);
  EXPECT_NEAR(Num(t, "N2", "A", "OnHandMean"), p.OnHand(s).Mean, 1e-8);
  EXPECT_NEAR(Num(t, "N2", "A", "BacklogMean"), p.Backlog(s).Mean, 1e-8);
  EXPECT_EQ(Num(t, "N2", "A", "SafetyStock"), s - 40 - 20);
  EXPECT_NEAR(Num(t, "N2", "A", "OhHoldingCost"), 1.5 * p.OnHand(s).Mean, 1e-8);
  EXPECT_EQ(Num(t, "N2", "A", "PipelineMean"), 40);

  // The warehouse serves two equal retailers: equal shares of its backlog.
  EXPECT_EQ(Num(t, "N1", "W", "Echelon"), 2);
  EXPECT_EQ(Num(t, "N1", "W", "ExternalDemandMean"), 0);
  EXPECT_EQ(Num(t, "N1", "W", "InternalDemandMean"), 20);
  EXPECT_EQ(Num(t, "N1", "W", "InternalDemandVar"), 18);
  EXPECT_EQ(Num(t, "N1", "R1", "InternalDemandMean"), 0);
  EXPECT_GT(Num(t, "N1", "R1", "ShortfallMean"), 0);
  EXPECT_EQ(Num(t, "N1", "R1", "ShortfallMean"), Num(t, "N1", "R2", "ShortfallMean"));

  // The SKU-location without demand.
  EXPECT_EQ(Num(t, "N1", "Z", "Echelon"), 0);
  EXPECT_EQ(Num(t, "N1", "Z", "ReadyRate"), 1);
  EXPECT_EQ(Num(t, "N1", "Z", "FillRate"), 1);
  EXPECT_EQ(Num(t, "N1", "Z", "BackorderRatio"), 0);
  EXPECT_EQ(Num(t, "N1", "Z", "OrderUpToLevel"), 0);
}

TEST_F(EvalIsl, SupplierDelayIsTheRetailersWait) {
  const Table t = Run(
      "NETWORKID,SKULOC,LEADTIME,HOLDINGCOST,SERVICELEVEL,SLTYPE,PBR\n"
      "C,R,1,2,0.95,FR,1\nC,W,2,1,0.8,RR,1\n",
      "NETWORKID,PREDECESSOR,SUCCESSOR,QUANTITY,PIPELINECOST\nC,EXTERNAL,W,1,0.5\nC,W,R,2,0.25\n",
      "NETWORKID,SKULOC,MEAN,VARIANCE\nC,R,10,9\n");
  ASSERT_EQ(result_.exit_code, 0) << result_.log;
  // W sees 2 x R's demand: N(60, 108) over 3 periods.
  const ref::NormalDemand wd(60, 108, 3);
  const ref::Policy wp{wd, 2, 1, 60};
  const int sw = ref::SmallestLevel([&](int x) { return 0.8 < wp.ReadyRate(x); });
  EXPECT_EQ(Num(t, "C", "W", "OrderUpToLevel"), sw);
  const double wait = wp.Backlog(sw).Mean / 20;
  EXPECT_NEAR(Num(t, "C", "W", "DelayMean"), wait, 1e-9);
  EXPECT_NEAR(Num(t, "C", "R", "ShortfallMean"), 10 * wait, 1e-8);
  // R's fill rate target over a protection interval lengthened by the wait.
  const double wait_var = Num(t, "C", "W", "DelayVar");
  const double tau = 2 + wait;
  const ref::NormalDemand rd(10 * tau, 9 * tau + 100 * wait_var, 2);
  const ref::Policy rp{rd, 1, 1, 10 * tau};
  const int sr = ref::SmallestLevel([&](int x) { return x > 0 && 0.95 <= rp.FillRate(x); });
  EXPECT_EQ(Num(t, "C", "R", "OrderUpToLevel"), sr);
  EXPECT_EQ(Num(t, "C", "R", "FillRate"), 0.95);
  // Pipeline cost: pipeline mean times the cost of the arcs into the node.
  ASSERT_EQ(t.Names().size(), 25u);
  EXPECT_EQ(t.Names()[13], "PipelineCost");
  EXPECT_DOUBLE_EQ(Num(t, "C", "W", "PipelineCost"), 40 * 0.5);
  EXPECT_DOUBLE_EQ(Num(t, "C", "R", "PipelineCost"), 10 * 0.25);
}

TEST_F(EvalIsl, DiscreteDemandModel) {
  const Table t = Run("NETWORKID,SKULOC,LEADTIME,HOLDINGCOST,SERVICELEVEL\nP,A,1,1,0.9\n",
                      "NETWORKID,PREDECESSOR,SUCCESSOR\nP,EXTERNAL,A\n",
                      "NETWORKID,SKULOC,MEAN,VARIANCE\nP,A,3,3\n", "DEMANDMODEL=DISCRETE");
  ASSERT_EQ(result_.exit_code, 0) << result_.log;
  const ref::PoissonDemand d(6, 2);
  const ref::Policy p{d, 1, 1, 6};
  const int s = ref::SmallestLevel([&](int x) { return 0.9 < p.ConditionalReadyRate(x); });
  EXPECT_EQ(Num(t, "P", "A", "OrderUpToLevel"), s);
  EXPECT_NEAR(Num(t, "P", "A", "FillRate"), p.FillRate(s), 1e-9);
}

// Under DEMANDMODEL=DISCRETE a demand of mean m = 3e9 and variance m^2/4 + m
// is fitted as NegBinomial(4, p), p = 4/(m + 4) (v/m^2 - 1/m = 1/4); with so
// small a p, p X is Gamma(4, 1) to within about p, so at the level S (x =
// p S) the ready rate is P(4, x) and the fill rate E[min(X, S)]/m =
// ((4/p) P(5, x) + S (1 - P(4, x)))/m, P(k, x) = 1 - e^-x sum_{i<k} x^i/i!,
// to about 1e-9. The level for 0.9 lies near 6.68/p = 5e9, beyond 2^31
// units, where the distribution function takes the level as a shape of the
// incomplete beta function.
TEST_F(EvalIsl, DiscreteDemandModelBeyondTwoToTheThirtyOne) {
  const Table t =
      Run("NETWORKID,SKULOC,LEADTIME,HOLDINGCOST,SERVICELEVEL\nP,A,0,1,0.9\n",
          "NETWORKID,PREDECESSOR,SUCCESSOR\nP,EXTERNAL,A\n",
          "NETWORKID,SKULOC,MEAN,VARIANCE\nP,A,3e9,2250000003000000000\n", "DEMANDMODEL=DISCRETE");
  ASSERT_EQ(result_.exit_code, 0) << result_.log;
  const double m = 3e9, p = 4.0 / (m + 4.0);
  const double s = Num(t, "P", "A", "OrderUpToLevel");
  EXPECT_GT(s, 2147483647.0);
  const double x = p * s;
  const double e = std::exp(-x);
  const double p4 = 1.0 - e * (1.0 + x + x * x / 2.0 + x * x * x / 6.0);
  const double p5 = p4 - e * x * x * x * x / 24.0;
  // The level search stops within its tolerance of the target.
  EXPECT_NEAR(p4, 0.9, 1e-4);
  EXPECT_NEAR(Num(t, "P", "A", "FillRate"), (4.0 / p * p5 + s * (1.0 - p4)) / m, 1e-7);
  EXPECT_TRUE(std::isfinite(Num(t, "P", "A", "BackorderRatio")));
}

// A supplier's demand from its successors is the sum of their demand times
// the arc quantities; beyond 1e15 units (variance 1e30) its network fails
// with message 1046 naming it, and the other networks are computed.
TEST_F(EvalIsl, SuppliersDemandBeyondTheLargestQuantityFailsItsNetwork) {
  const Table t =
      Run("NETWORKID,SKULOC,LEADTIME,HOLDINGCOST,SERVICELEVEL\n"
          "Q,W,1,1,0.9\nQ,R,1,2,0.9\nV,W,1,1,0.9\nV,R,1,2,0.9\nK,W,1,1,0.9\nK,R,1,2,0.9\n",
          "NETWORKID,PREDECESSOR,SUCCESSOR,QUANTITY\n"
          "Q,EXTERNAL,W,1\nQ,W,R,1e15\nV,EXTERNAL,W,1\nV,W,R,1e14\nK,EXTERNAL,W,1\nK,W,R,1e14\n",
          "NETWORKID,SKULOC,MEAN,VARIANCE\nQ,R,2,2\nV,R,9,150\nK,R,1,1\n",
          "DEMANDMODEL=DISCRETE MAXCV=5");
  // Q: mean 2e15 > 1e15. V: mean 9e14, variance 1e28 * 150 = 1.5e30 > 1e30.
  // K: mean 1e14, variance 1e28: computed.
  EXPECT_TRUE(result_.Has("748-1046")) << result_.log;
  EXPECT_TRUE(result_.Has("The mean 2e+15 of the demand")) << result_.log;
  EXPECT_TRUE(result_.Has("The variance 1.5e+30 of the demand")) << result_.log;
  for (std::size_t r = 0; r < t.Rows.size(); ++r) {
    const std::string net = t.Text(r, "NetworkID");
    EXPECT_EQ(t.Text(r, "_STATUS_"), net == "K" ? "SUCCESSFUL" : "INVD_VALUE") << net;
  }
  EXPECT_TRUE(std::isfinite(Num(t, "K", "W", "FillRate")));
  EXPECT_TRUE(std::isfinite(Num(t, "K", "R", "FillRate")));
}

TEST_F(EvalIsl, FailedAndDemandlessNetworks) {
  // F fails a row check (negative lead time); E has no demand at all; G is
  // computed after both.
  const Table t = Run(
      "NETWORKID,SKULOC,LEADTIME,HOLDINGCOST,SERVICELEVEL\n"
      "E,A,1,1,0.9\nE,B,1,1,0.9\nF,A,-1,1,0.9\nF,B,1,1,0.9\nG,A,0,1,0.6\n",
      "NETWORKID,PREDECESSOR,SUCCESSOR\nE,EXTERNAL,A\nE,A,B\nF,EXTERNAL,A\nF,A,B\nG,EXTERNAL,A\n",
      "NETWORKID,SKULOC,MEAN,VARIANCE\nE,B,0,0\nF,B,5,4\nG,A,10,4\n");
  ASSERT_EQ(t.Rows.size(), 4u) << result_.log;
  EXPECT_EQ(t.Text(0, "NetworkID"), "E");
  EXPECT_EQ(t.Text(0, "_STATUS_"), "SUCCESSFUL");
  EXPECT_EQ(t.Text(1, "_STATUS_"), "SUCCESSFUL");
  EXPECT_EQ(Num(t, "E", "A", "ReadyRate"), 1);
  EXPECT_TRUE(result_.Has("748-1027")) << result_.log;
  EXPECT_EQ(t.Text(2, "NetworkID"), "F");
  EXPECT_EQ(t.Text(2, "SkuLoc"), "");
  EXPECT_EQ(t.Text(2, "_STATUS_"), "INVD_VALUE");
  EXPECT_EQ(t.Text(2, "OrderUpToLevel"), "");
  // G: N(10, 4), target 0.6: z > 0.253, the level above 10.5.
  EXPECT_EQ(Num(t, "G", "A", "OrderUpToLevel"), 11);
  EXPECT_EQ(t.Text(3, "_STATUS_"), "SUCCESSFUL");
}

}  // namespace
}  // namespace tov::test
