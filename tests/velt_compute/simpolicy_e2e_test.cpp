// PROC VELT OBJECTIVE=OPTPOLICY with ALGORITHM$=LOCATION and NETWORK, and
// OBJECTIVE=OPTIMIZATION, end to end through the tov command. The levels
// chosen are checked independently: fed back as INVENTORYDATA to a
// PREDICTKPI run on the same sample paths (same seed and replications), a
// single stocking point against the closed form, lot units against the
// successors' batches, the service columns of OPTIMIZATION against OPTISL.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/velt_validate/e2e_util.h"

namespace tov::test {
namespace {

using velt::e2e::Column;
using velt::e2e::RunVelt;
using velt::e2e::StepRun;
using velt::e2e::Table;

double Field(const Table& t, std::size_t r, const std::string& col) {
  const int c = Column(t, col);
  if (c < 0 || t[r][static_cast<std::size_t>(c)].empty()) return NAN;
  return std::stod(t[r][static_cast<std::size_t>(c)]);
}
std::string Text(const Table& t, std::size_t r, const std::string& col) {
  const int c = Column(t, col);
  return c < 0 ? "?" : t[r][static_cast<std::size_t>(c)];
}

// Per SKU-location, the order-up-to levels by period (1-based index - 1).
std::map<std::string, std::vector<double>> Levels(const Table& out, const std::string& col) {
  std::map<std::string, std::vector<double>> levels;
  for (std::size_t r = 1; r < out.size(); ++r) {
    auto& v = levels[Text(out, r, "SkuLoc")];
    const int p = static_cast<int>(Field(out, r, "Period"));
    if (static_cast<int>(v.size()) < p) v.resize(static_cast<std::size_t>(p), NAN);
    v[static_cast<std::size_t>(p - 1)] = Field(out, r, col);
  }
  return levels;
}

// INVENTORYDATA rows holding the levels of a policy output; the levels of
// `lowered` one unit lower.
std::string InventoryFrom(const Table& out, const std::string& lowered = "") {
  std::string inv = "NETWORKID,SKULOC,PERIOD,REORDERLEVEL,ORDERUPTOLEVEL\n";
  for (std::size_t r = 1; r < out.size(); ++r) {
    const double shift = Text(out, r, "SkuLoc") == lowered ? 1.0 : 0.0;
    const double s = Field(out, r, "ReorderLevel"), S = Field(out, r, "OrderUpToLevel");
    inv += Text(out, r, "NetworkID") + "," + Text(out, r, "SkuLoc") + "," + Text(out, r, "Period") +
           "," + (std::isnan(s) ? "" : std::to_string(s - shift)) + "," +
           (std::isnan(S) ? "" : std::to_string(S - shift)) + "\n";
  }
  return inv;
}

// A node's measure in a PREDICTKPI output, averaged over its periods with
// demand as the simulation's node totals are.
double PredictedMeasure(const Table& kpi, const std::string& sku, const std::string& col) {
  double sum = 0;
  int n = 0;
  for (std::size_t r = 1; r < kpi.size(); ++r) {
    if (Text(kpi, r, "SkuLoc") != sku) continue;
    const double m = Field(kpi, r, col);
    if (std::isnan(m)) continue;
    sum += m;
    ++n;
  }
  EXPECT_GT(n, 0) << sku;
  return n > 0 ? sum / n : NAN;
}

std::string DemandRows(
    const std::vector<std::tuple<std::string, std::string, double, double>>& nodes, int periods) {
  std::string d = "NETWORKID,SKULOC,PERIOD,MEAN,VARIANCE\n";
  for (const auto& [net, sku, mean, var] : nodes)
    for (int p = 1; p <= periods; ++p)
      d += net + "," + sku + "," + std::to_string(p) + "," + std::to_string(mean) + "," +
           std::to_string(var) + "\n";
  return d;
}

const char* const kSeed = "; HIDDEN / RANDSEED=17";

// A policy output whose rows of the SKU-locations in `others` are taken
// from a second output instead.
Table Mixed(const Table& out, const Table& other, const std::set<std::string>& others) {
  Table mixed;
  mixed.push_back(out[0]);
  for (std::size_t r = 1; r < out.size(); ++r)
    if (!others.count(Text(out, r, "SkuLoc"))) mixed.push_back(out[r]);
  for (std::size_t r = 1; r < other.size(); ++r)
    if (others.count(Text(other, r, "SkuLoc"))) mixed.push_back(other[r]);
  return mixed;
}

// The inputs of a PREDICTKPI run besides its INVENTORYDATA.
struct Inputs {
  std::string Nodes, Arcs, Demand, Settings;
};

// X supplies W, which supplies R1 (demand N(10, 16)) and R2 (N(5, 9)), over
// twelve periods with 400 replications on the fixed seed; node_rows are the
// four NODEDATA rows (NETWORKID,SKULOC,LEADTIME,HOLDINGCOST,SERVICELEVEL,
// SERVICETYPE).
Inputs ThreeEchelons(const std::string& node_rows) {
  return {"NETWORKID,SKULOC,LEADTIME,HOLDINGCOST,SERVICELEVEL,SERVICETYPE\n" + node_rows,
          "NETWORKID,PREDECESSOR,SUCCESSOR\nN,EXTERNAL,X\nN,X,W\nN,W,R1\nN,W,R2\n",
          DemandRows({{"N", "R1", 10, 16}, {"N", "R2", 5, 9}}, 12),
          std::string("HORIZON=12 REPLICATIONS=400") + kSeed};
}

// The promise of the correction for a node with an RR or FR target g, in
// the prediction `kpi` of `levels`: its measure within 0.5 % of g, or, when
// one unit of level moves the measure across the whole band, above the band
// on the lowest level that is (one unit less falls below its upper edge).
void ExpectOnTarget(const TovSandbox& box, const Inputs& in, const Table& levels, const Table& kpi,
                    const std::string& sku, const std::string& measure, double g) {
  const double m = PredictedMeasure(kpi, sku, measure);
  if (std::fabs(m - g) < 0.005 * g) return;
  EXPECT_GE(m, g * 1.005) << sku << " " << measure;
  const StepRun lower = RunVelt(box, "PREDICTKPI", in.Nodes, in.Arcs, in.Demand,
                                InventoryFrom(levels, sku), in.Settings);
  ASSERT_EQ(lower.Result.exit_code, 0) << lower.Result.log;
  EXPECT_LT(PredictedMeasure(lower.Out, sku, measure), g * 1.005) << sku << " " << measure;
}

// Three echelons: X supplies W, which supplies R1 (ready rate 0.95) and R2
// (fill rate 0.9); the prediction replays the same sample paths (same seed,
// same replications; PREDICTKPI draws demand and lead times from the same
// node streams in the same order, and the serving order from the network
// stream).
//
// The network correction goes through the echelons once, from the top down,
// and measures an echelon's nodes against the network as it stands while
// that echelon is corrected: the echelons above hold their corrected
// levels, the echelons below still hold the node-by-node levels (those
// ALGORITHM$=LOCATION gives on the same seed). A node ends either within
// 0.5 % of its target in its own measure, or, when one unit of level moves
// the measure across the whole band, on the lowest level above it. The
// correction of the echelons below then changes the orders a supplier sees,
// and nothing corrects it again: with the final levels only echelon 1 keeps
// that promise. So each echelon is checked against the network it was
// corrected in, echelon 1 against the final levels.
TEST(SimulatedPolicy, NetworkLevelsMeetTheTargetsInThePrediction) {
  TovSandbox box;
  const Inputs in =
      ThreeEchelons("N,X,2,0.5,0.5,RR\nN,W,1,1,0.9,RR\nN,R1,1,2,0.95,RR\nN,R2,1,2,0.9,FR\n");
  const StepRun policy = RunVelt(box, "OPTPOLICY", in.Nodes, in.Arcs, in.Demand, "", in.Settings);
  ASSERT_EQ(policy.Result.exit_code, 0) << policy.Result.log;
  EXPECT_EQ(policy.Statuses().at("N"), "SUCCESSFUL");
  ASSERT_EQ(Table(policy.Out).size(), 1u + 4 * 12);
  const StepRun located =
      RunVelt(box, "OPTPOLICY", in.Nodes, in.Arcs, in.Demand, "",
              std::string("HORIZON=12 REPLICATIONS=400 ALGORITHM$=LOCATION") + kSeed);
  ASSERT_EQ(located.Result.exit_code, 0) << located.Result.log;
  ASSERT_EQ(Table(located.Out).size(), 1u + 4 * 12);

  const std::map<std::string, std::pair<std::string, double>> targets = {
      {"R1", {"ReadyRate", 0.95}},
      {"R2", {"FillRate", 0.9}},
      {"W", {"ReadyRate", 0.9}},
      {"X", {"ReadyRate", 0.5}}};
  struct Echelon {
    std::vector<std::string> Checked;  // the echelon's nodes
    std::set<std::string> NodeByNode;  // the echelons below it
  };
  const std::vector<Echelon> echelons = {
      {{"X"}, {"W", "R1", "R2"}}, {{"W"}, {"R1", "R2"}}, {{"R1", "R2"}, {}}};
  for (const Echelon& e : echelons) {
    const Table levels = Mixed(policy.Out, located.Out, e.NodeByNode);
    const StepRun kpi = RunVelt(box, "PREDICTKPI", in.Nodes, in.Arcs, in.Demand,
                                InventoryFrom(levels), in.Settings);
    ASSERT_EQ(kpi.Result.exit_code, 0) << kpi.Result.log;
    for (const std::string& sku : e.Checked) {
      const auto& [measure, g] = targets.at(sku);
      ExpectOnTarget(box, in, levels, kpi.Out, sku, measure, g);
    }
  }
}

// A supplier whose ready-rate target is below 1e-4 asks for no stock
// (reorder level -1, order-up-to level 0, which the clean-up enforces). The
// correction leaves it there: the nodes it serves are corrected against a
// supplier that holds nothing, as it will, and so meet their targets with
// the final levels. Corrected against a supplier raised to some ready rate
// first, they would keep too little stock.
TEST(SimulatedPolicy, ASupplierAskedForNoStockIsNotCorrected) {
  TovSandbox box;
  const Inputs in =
      ThreeEchelons("N,X,2,0.5,0.9,RR\nN,W,2,1,0.00001,RR\nN,R1,1,2,0.95,RR\nN,R2,1,2,0.9,FR\n");
  const StepRun policy = RunVelt(box, "OPTPOLICY", in.Nodes, in.Arcs, in.Demand, "", in.Settings);
  ASSERT_EQ(policy.Result.exit_code, 0) << policy.Result.log;
  const Table out = policy.Out;
  ASSERT_EQ(out.size(), 1u + 4 * 12);
  for (std::size_t r = 1; r < out.size(); ++r)
    if (Text(out, r, "SkuLoc") == "W") {
      EXPECT_EQ(Field(out, r, "ReorderLevel"), -1) << r;
      EXPECT_EQ(Field(out, r, "OrderUpToLevel"), 0) << r;
    }
  const StepRun kpi =
      RunVelt(box, "PREDICTKPI", in.Nodes, in.Arcs, in.Demand, InventoryFrom(out), in.Settings);
  ASSERT_EQ(kpi.Result.exit_code, 0) << kpi.Result.log;
  ExpectOnTarget(box, in, out, kpi.Out, "R1", "ReadyRate", 0.95);
  ExpectOnTarget(box, in, out, kpi.Out, "R2", "FillRate", 0.9);
}

// One node, base stock, lead time 2, N(20, 16) a period: with 2000
// replications the simulated levels land within sampling error of the
// closed form's. The ready rate moves by phi(1.645)/sqrt(48) = 0.015 per
// unit of level near the target, the 0.5 % band spans +-0.3 units and the
// estimate's error over 24,000 periods some 0.2 units: with whole levels the
// two differ by at most one.
TEST(SimulatedPolicy, LocationOnOneNodeMatchesTheClosedForm) {
  TovSandbox box;
  const std::string nodes = "NETWORKID,SKULOC,LEADTIME,HOLDINGCOST,SERVICELEVEL\nS,A,2,1,0.95\n";
  const std::string arcs = "NETWORKID,PREDECESSOR,SUCCESSOR\nS,EXTERNAL,A\n";
  const std::string demand = DemandRows({{"S", "A", 20, 16}}, 12);
  const std::string settings = std::string("HORIZON=12 REPLICATIONS=2000 ");
  const StepRun closed =
      RunVelt(box, "OPTPOLICY", nodes, arcs, demand, "", settings + "ALGORITHM$=CLOSEFORM");
  const StepRun located =
      RunVelt(box, "OPTPOLICY", nodes, arcs, demand, "", settings + "ALGORITHM$=LOCATION" + kSeed);
  ASSERT_EQ(closed.Result.exit_code, 0) << closed.Result.log;
  ASSERT_EQ(located.Result.exit_code, 0) << located.Result.log;
  const auto a = Levels(closed.Out, "OrderUpToLevel"), b = Levels(located.Out, "OrderUpToLevel");
  ASSERT_EQ(a.at("A").size(), 12u);
  ASSERT_EQ(b.at("A").size(), 12u);
  for (int t = 0; t < 12; ++t) EXPECT_NEAR(b.at("A")[t], a.at("A")[t], 1.0) << t;
  // The simulated levels are fed back: the prediction's ready rate is in
  // the band (one echelon: the prediction replays the node's own runs).
  const StepRun kpi =
      RunVelt(box, "PREDICTKPI", nodes, arcs, demand, InventoryFrom(located.Out), settings + kSeed);
  ASSERT_EQ(kpi.Result.exit_code, 0) << kpi.Result.log;
  EXPECT_GE(PredictedMeasure(kpi.Out, "A", "ReadyRate"), 0.95 * 0.995);
}

// Everything a planner may set, on both simulated methods: four echelons,
// (s, S) nodes with fixed costs, batch sizes, order limits, lead-time
// ranges, intermittent demand, SPO$=YES with both AMTLENGTH= values,
// scheduled receipts (AMOUNT) or none. Every network is computed, every
// order period has levels, a reorder level is never above its order-up-to
// level, and the supplier of a node ordering in batches of 5 keeps its
// levels at multiples of 5.
TEST(SimulatedPolicy, EveryFeatureRunsEndToEnd) {
  TovSandbox box;
  const std::string nodes =
      "NETWORKID,SKULOC,LEADTIME,LEADTIMEMIN,LEADTIMEMAX,HOLDINGCOST,FIXEDCOST,SERVICELEVEL,"
      "SERVICETYPE,POLICYTYPE,PBR,BATCHSIZE,ORDERMIN,ORDERMAX,DEMANDINTERVAL\n"
      "N,F,1,1,1,0.2,0,0.9,RR,BS,1,1,0,1000,1\n"
      "N,X,2,1,3,0.5,0,0.9,RR,BS,1,1,0,1000,1\n"
      "N,W,1,1,1,1,0,0.9,RR,BS,1,1,0,1000,1\n"
      "N,R1,1,1,2,2,40,0.95,RR,SS,2,5,5,200,1\n"
      "N,R2,2,2,2,2,0,0.9,FR,BS,2,1,0,1000,1\n"
      "N,R3,1,1,1,2,0,0.05,BR,BS,1,1,0,1000,2.5\n";
  const std::string arcs =
      "NETWORKID,PREDECESSOR,SUCCESSOR\nN,EXTERNAL,F\nN,F,X\nN,X,W\nN,W,R1\nN,X,R2\nN,X,R3\n";
  const std::string demand =
      DemandRows({{"N", "R1", 12, 30}, {"N", "R2", 6, 9}, {"N", "R3", 8, 4}}, 10);
  std::string amount = "NETWORKID,SKULOC,PERIOD,AMOUNT\n";
  for (const char* sku : {"F", "X", "W", "R1", "R2", "R3"})
    amount += std::string("N,") + sku + ",1,10\n";
  struct Case {
    std::string Options, Inventory;
  };
  const std::vector<Case> cases = {
      {"ALGORITHM$=NETWORK; HIDDEN / SPO$=YES RANDSEED=5", ""},
      {"ALGORITHM$=LOCATION; HIDDEN / SPO$=YES AMTLENGTH=HORIZON RANDSEED=5", ""},
      {"ALGORITHM$=LOCATION POLICYPARM=DOUBLE; HIDDEN / RANDSEED=5", amount},
      {"ALGORITHM$=NETWORK; HIDDEN / SPO$=YES RANDSEED=5", amount},
  };
  for (const Case& c : cases) {
    const StepRun run =
        RunVelt(box, "OPTPOLICY", nodes, arcs, demand, c.Inventory, "HORIZON=10 " + c.Options);
    ASSERT_EQ(run.Result.exit_code, 0) << c.Options << run.Result.log;
    EXPECT_EQ(run.Statuses().at("N"), "SUCCESSFUL") << c.Options;
    const Table out = run.Out;
    ASSERT_EQ(out.size(), 1u + 6 * 10) << c.Options;
    const bool spo = c.Options.find("SPO$=YES") != std::string::npos;
    EXPECT_EQ(Column(out, "OptimalReceipt") >= 0, spo) << c.Options;
    for (std::size_t r = 1; r < out.size(); ++r) {
      const double s = Field(out, r, "ReorderLevel"), S = Field(out, r, "OrderUpToLevel");
      const std::string where =
          c.Options + " " + Text(out, r, "SkuLoc") + " " + Text(out, r, "Period");
      if (std::isnan(S)) {
        EXPECT_TRUE(std::isnan(s)) << where;
        EXPECT_TRUE(std::isnan(Field(out, r, "SafetyStock"))) << where;
        continue;
      }
      EXPECT_LE(s, S) << where;
      EXPECT_GE(s, -1) << where;
      EXPECT_FALSE(std::isnan(Field(out, r, "SafetyStock"))) << where;
      // W serves R1 alone, which orders in batches of 5 (ready-rate target).
      if (Text(out, r, "SkuLoc") == "W") {
        EXPECT_EQ(std::fmod(S, 5.0), 0.0) << where;
      }
      if (spo && Field(out, r, "Period") == 1) {
        EXPECT_FALSE(std::isnan(Field(out, r, "OptimalReceipt"))) << where;
      }
    }
    // The BS nodes with a review period of 2 order every other period.
    const auto levels = Levels(out, "OrderUpToLevel");
    for (int t = 0; t < 10; ++t) EXPECT_EQ(std::isnan(levels.at("R2")[t]), t % 2 == 1) << t;
  }
}

// OPTIMIZATION: the targets of the upstream nodes are those of OPTISL,
// shown in their own column in every period; the other two columns hold
// the stationary measures; the levels come from the simulated policy.
TEST(SimulatedPolicy, OptimizationShowsTheOptimisedTargetsAndItsPolicy) {
  TovSandbox box;
  const std::string nodes =
      "NETWORKID,SKULOC,LEADTIME,HOLDINGCOST,SERVICELEVEL\n"
      "N,W,3,1,0.9\nN,R1,1,3,0.95\nN,R2,1,3,0.9\n";
  const std::string arcs = "NETWORKID,PREDECESSOR,SUCCESSOR\nN,EXTERNAL,W\nN,W,R1\nN,W,R2\n";
  const std::string demand = DemandRows({{"N", "R1", 10, 16}, {"N", "R2", 5, 9}}, 12);
  // OPTISL reads one demand row per SKU-location: the same stationary demand.
  const StepRun optisl = RunVelt(box, "OPTISL", nodes, arcs,
                                 DemandRows({{"N", "R1", 10, 16}, {"N", "R2", 5, 9}}, 1), "");
  const StepRun opt = RunVelt(box, "OPTIMIZATION", nodes, arcs, demand, "", "HORIZON=12");
  ASSERT_EQ(optisl.Result.exit_code, 0) << optisl.Result.log;
  ASSERT_EQ(opt.Result.exit_code, 0) << opt.Result.log;
  const std::vector<std::string> columns = {
      "NetworkID", "SkuLoc",       "ReadyRate",      "FillRate",    "BackorderRatio", "Echelon",
      "Period",    "ReorderLevel", "OrderUpToLevel", "SafetyStock", "_STATUS_"};
  const Table opt_out = opt.Out, isl_out = optisl.Out;
  ASSERT_FALSE(opt_out.empty());
  EXPECT_EQ(opt_out[0], columns);
  ASSERT_EQ(opt_out.size(), 1u + 3 * 12);
  std::map<std::string, std::size_t> stationary;
  for (std::size_t r = 1; r < isl_out.size(); ++r) stationary[Text(isl_out, r, "SkuLoc")] = r;
  for (std::size_t r = 1; r < opt_out.size(); ++r) {
    const std::string sku = Text(opt_out, r, "SkuLoc");
    EXPECT_EQ(Text(opt_out, r, "_STATUS_"), "SUCCESSFUL");
    for (const char* col : {"ReadyRate", "FillRate", "BackorderRatio"})
      EXPECT_DOUBLE_EQ(Field(opt_out, r, col), Field(isl_out, stationary.at(sku), col))
          << sku << " " << col;
    EXPECT_FALSE(std::isnan(Field(opt_out, r, "OrderUpToLevel"))) << sku;
  }
}

}  // namespace
}  // namespace tov::test
