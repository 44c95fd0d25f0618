// The step summary on small hand-made steps, expected values worked out by
// hand in the comments.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "host/report/report.h"

namespace tov::host::report {
namespace {

// Stands for an empty numeric cell in the hand-made tables. Results are checked with IsMissing
// instead of being compared with it.
const double M = MissingValue();

// Fills only Numbers and leaves the variable's type at its default, where Txt sets Character. The
// column's length is that of the list given.
MemoryColumn Num(const std::string& name, std::vector<double> v) {
  MemoryColumn c;
  c.Var.name = name;
  c.Numbers = std::move(v);
  return c;
}
MemoryColumn Txt(const std::string& name, std::vector<std::string> v) {
  MemoryColumn c;
  c.Var.name = name;
  c.Var.type = VarType::Character;
  c.Texts = std::move(v);
  return c;
}
// Builds a step's table from columns of equal length. The row count comes from the first column
// alone, so cols must not be empty and a shorter later column would go unnoticed here.
std::shared_ptr<const MemoryTable> Table(std::vector<MemoryColumn> cols) {
  auto t = std::make_shared<MemoryTable>();
  // Counted before the move below, which empties cols.
  t->Rows = static_cast<int64_t>(cols[0].Var.type == VarType::Numeric ? cols[0].Numbers.size()
                                                                      : cols[0].Texts.size());
  t->Columns = std::move(cols);
  return t;
}

// The summary rows of a section as maps of column name to number or text.
struct Rows {
  // Held by value, so the references Col returns stay good as long as this object lives.
  MemoryTable t;
  // Row numbers come back in table order. The tests lean on that: the row over everything is taken
  // as the last of its section.
  std::vector<std::size_t> Of(const std::string& section) const {
    std::vector<std::size_t> out;
    for (std::size_t r = 0; r < static_cast<std::size_t>(t.Rows); ++r)
      if (Text("Section", r) == section) out.push_back(r);
    return out;
  }
  // An unknown name throws, which ends the test there, so no value of another column can be
  // compared by mistake. Names match exactly, case included.
  const MemoryColumn& Col(const std::string& n) const {
    for (const MemoryColumn& c : t.Columns)
      if (c.Var.name == n) return c;
    throw std::runtime_error("no column " + n);
  }
  // The caller picks N for numeric and Text for character columns, and a row that Of returned;
  // neither is checked.
  double N(const std::string& n, std::size_t r) const { return Col(n).Numbers[r]; }
  std::string Text(const std::string& n, std::size_t r) const { return Col(n).Texts[r]; }
};

// A PREDICTKPI step: network A with a DC (echelon 2) and two stores over two
// periods, network B failed.
StepRecord KpiStep() {
  StepRecord s;
  s.procedure = "VELT";
  // The comment inside the statement names another objective on purpose: the summary has to skip
  // it and report PREDICTKPI.
  s.text = "proc velt /* objective=evalisl */ objective=predictkpi nodedata=ex.n out=o.k;";
  // One row per SKU-location and period, so a summary value needs two steps: first over the
  // periods of a SKU-location, then over the SKU-locations. The failed network B has a single row
  // with a blank SKU-location and no numbers.
  s.outputs.push_back(
      {"O.K", Table({
                  Txt("NetworkID", {"A", "A", "A", "A", "A", "A", "B"}),
                  Txt("SkuLoc", {"S1", "S1", "S2", "S2", "DC", "DC", ""}),
                  Num("Echelon", {1, 1, 1, 1, 2, 2, M}),
                  Num("Period", {1, 2, 1, 2, 1, 2, M}),
                  Num("ExternalDemandMean", {10, 30, 5, 5, 0, 0, M}),
                  Num("InternalDemandMean", {0, 0, 0, 0, 15, 35, M}),
                  Num("OnHandMean", {4, 6, 2, 2, 20, 30, M}),
                  Num("PipelineMean", {1, 1, 2, 2, 3, 5, M}),
                  Num("FillRate", {1.0, 0.9, 0.8, M, 0.5, 0.7, M}),
                  Num("ReadyRate", {0.9, 0.7, 0.6, 0.8, 0.4, 0.6, M}),
                  Num("BackorderRatio", {0, 0.1, 0.3, 0.1, 0.5, 0.3, M}),
                  Txt("_STATUS_", {"SUCCESSFUL", "SUCCESSFUL", "SUCCESSFUL", "SUCCESSFUL",
                                   "SUCCESSFUL", "SUCCESSFUL", "INVD_VALUE"}),
              })});
  // NODEDATA supplies what the output lacks: unit holding costs and service targets. Its column
  // names are in upper case while the output has NetworkID and SkuLoc, so the join has to work
  // across that difference too.
  s.inputs.push_back(
      {"EX.N", Table({
                   Txt("NETWORKID", {"A", "A", "A"}),
                   Txt("SKULOC", {"s1", "S2", "DC"}),  // the procedure upper-cases SKU-locations
                   Num("LEADTIME", {1, 1, 2}),
                   Num("HOLDINGCOST", {2, 1, 0.5}),
                   Txt("SLTYPE", {"FR", "", "BR"}),
                   Num("SERVICELEVEL", {0.9, 0.6, 0.4}),
               })});
  return s;
}

TEST(Summary, KpiRunModeRollsUpAndWeighsServiceByDemand) {
  Rows s{Summary({KpiStep()})};
  // ECHELON: A/1, A/2, all/1, all/2, all/all.
  const auto ech = s.Of("ECHELON");
  ASSERT_EQ(ech.size(), 5u);
  // The row over all networks and echelons comes last; its NetworkID is blank and its Echelon
  // missing.
  const std::size_t total = ech.back();
  EXPECT_EQ(s.Text("NetworkID", total), "");
  EXPECT_TRUE(IsMissing(s.N("Echelon", total)));
  // Six rows of network A count as three SKU-locations, since periods are not counted twice, and
  // B's blank one adds none.
  EXPECT_EQ(s.N("SkuLocs", total), 3);
  // On hand: means over the periods 5 + 2 + 25 = 32; pipeline 1 + 2 + 4 = 7.
  EXPECT_DOUBLE_EQ(s.N("OnHand", total), 32);
  EXPECT_DOUBLE_EQ(s.N("Pipeline", total), 7);
  // Holding cost from NODEDATA: 5*2 + 2*1 + 25*0.5 = 24.5.
  EXPECT_DOUBLE_EQ(s.N("HoldingCost", total), 24.5);
  // The output has no SafetyStock column, so the total is missing and not 0.
  EXPECT_TRUE(IsMissing(s.N("SafetyStock", total)));
  EXPECT_EQ(s.N("Echelon", ech[1]), 2);
  // Echelon 2 of network A is the DC alone: (20 + 30) / 2 = 25.
  EXPECT_DOUBLE_EQ(s.N("OnHand", ech[1]), 25);

  const auto svc = s.Of("SERVICE");
  // S1, S2 and DC; network B has no SKU-location to give a row.
  ASSERT_EQ(svc.size(), 3u);
  std::map<std::string, std::size_t> by;
  for (std::size_t r : svc) by[s.Text("SkuLoc", r)] = r;
  // S1 (FR 0.9): fill rate (10*1.0 + 30*0.9) / 40 = 0.925, not below.
  EXPECT_DOUBLE_EQ(s.N("FillRate", by["S1"]), 0.925);
  // Weighted by demand this is (9 + 21) / 40 = 0.75, where a plain mean of the two periods would
  // give 0.8.
  EXPECT_DOUBLE_EQ(s.N("ReadyRate", by["S1"]), (10 * 0.9 + 30 * 0.7) / 40);
  EXPECT_EQ(s.Text("ServiceType", by["S1"]), "FR");
  EXPECT_DOUBLE_EQ(s.N("Achieved", by["S1"]), 0.925);
  EXPECT_EQ(s.N("BelowTarget", by["S1"]), 0);
  // Only SKU-locations below their target get a rank.
  EXPECT_TRUE(IsMissing(s.N("Rank", by["S1"])));
  // S2 (blank type: RR 0.6): ready rate (5*0.6 + 5*0.8) / 10 = 0.7; its
  // fill rate only from period 1 (period 2 missing): 0.8.
  EXPECT_EQ(s.Text("ServiceType", by["S2"]), "RR");
  EXPECT_DOUBLE_EQ(s.N("Achieved", by["S2"]), 0.7);
  EXPECT_DOUBLE_EQ(s.N("FillRate", by["S2"]), 0.8);
  EXPECT_EQ(s.N("BelowTarget", by["S2"]), 0);
  // DC (BR 0.4, a largest accepted): ratio (15*0.5 + 35*0.3) / 50 = 0.36,
  // within; its weight is the internal demand.
  EXPECT_NEAR(s.N("Achieved", by["DC"]), 0.36, 1e-15);
  EXPECT_EQ(s.N("BelowTarget", by["DC"]), 0);

  const auto tot = s.Of("SERVICE_TOTAL");
  ASSERT_EQ(tot.size(), 2u);  // A, all
  EXPECT_EQ(s.N("SkuLocs", tot[1]), 3);
  EXPECT_EQ(s.N("BelowTarget", tot[1]), 0);
  EXPECT_EQ(s.N("BelowShare", tot[1]), 0);
  // Demand-weighted target (40*0.9 + 10*0.6 + 50*0.4) / 100 = 0.62.
  EXPECT_NEAR(s.N("Target", tot[1]), 0.62, 1e-15);

  const auto net = s.Of("NETWORK");
  ASSERT_EQ(net.size(), 2u);
  EXPECT_EQ(s.Text("Status", net[0]), "SUCCESSFUL");
  EXPECT_EQ(s.N("SkuLocs", net[0]), 3);
  EXPECT_EQ(s.Text("Status", net[1]), "INVD_VALUE");
  // A failed network keeps its row, so its status is seen, but counts no SKU-locations.
  EXPECT_EQ(s.N("SkuLocs", net[1]), 0);
  EXPECT_EQ(s.Text("Objective", net[0]), "PREDICTKPI");  // not the commented-out one
}

TEST(Summary, BelowTargetIsRankedByTheGap) {
  StepRecord st = KpiStep();
  // Targets raised: S1 FR 0.95 (gap 0.025), S2 RR 0.9 (gap 0.2), DC BR 0.3
  // (ratio 0.36 above it: gap 0.06).
  auto nodes = std::make_shared<MemoryTable>(*st.inputs[0].table);
  for (MemoryColumn& c : nodes->Columns)
    if (c.Var.name == "SERVICELEVEL") c.Numbers = {0.95, 0.9, 0.3};
  // The record points to a const table, so a changed copy takes its place. The output is
  // untouched, hence the achieved values are those of the test above.
  st.inputs[0].table = nodes;
  Rows s{Summary({st})};
  std::map<std::string, std::size_t> by;
  for (std::size_t r : s.Of("SERVICE")) by[s.Text("SkuLoc", r)] = r;
  // Rank 1 is the widest gap: 0.2, then 0.06, then 0.025. For DC the gap runs the other way, as
  // its target is a largest accepted ratio.
  EXPECT_EQ(s.N("Rank", by["S2"]), 1);
  EXPECT_EQ(s.N("Rank", by["DC"]), 2);
  EXPECT_EQ(s.N("Rank", by["S1"]), 3);
  for (const auto& [sku, r] : by) EXPECT_EQ(s.N("BelowTarget", r), 1) << sku;
  const auto tot = s.Of("SERVICE_TOTAL");
  EXPECT_EQ(s.N("BelowTarget", tot.back()), 3);
  // A share and not a percentage: 3 of 3 is 1.
  EXPECT_EQ(s.N("BelowShare", tot.back()), 1);
}

// Here there is no Period column and no NODEDATA, so values are summed as they stand and the
// holding cost must come from OhHoldingCost: 6 + 3.5 = 9.5.
TEST(Summary, SinglePeriodRunModeSumsTheOutputsOwnCosts) {
  StepRecord st;
  st.procedure = "VELT";
  st.text = "proc velt objective=evalisl;";
  st.outputs.push_back({"O.E", Table({
                                   Txt("NetworkID", {"A", "A", "A"}),
                                   Txt("SkuLoc", {"S1", "DC", "IDLE"}),
                                   Num("Echelon", {1, 2, 0}),  // echelon 0: no demand reaches it
                                   Num("OnHandMean", {3, 7, 0}),
                                   Num("SafetyStock", {1.5, 2.5, 0}),
                                   Num("PipelineMean", {4, 8, 0}),
                                   Num("OhHoldingCost", {6, 3.5, 0}),
                                   Txt("_STATUS_", {"SUCCESSFUL", "SUCCESSFUL", "SUCCESSFUL"}),
                               })});
  Rows s{Summary({st})};
  const auto ech = s.Of("ECHELON");
  ASSERT_FALSE(ech.empty());
  const std::size_t total = ech.back();
  // IDLE at echelon 0 is left out, so 2 and not 3.
  EXPECT_EQ(s.N("SkuLocs", total), 2);
  EXPECT_DOUBLE_EQ(s.N("HoldingCost", total), 9.5);
  EXPECT_DOUBLE_EQ(s.N("OnHand", total), 10);
  EXPECT_DOUBLE_EQ(s.N("SafetyStock", total), 4);
  EXPECT_DOUBLE_EQ(s.N("Pipeline", total), 12);
  EXPECT_TRUE(s.Of("SERVICE").empty());  // no achieved service in this run mode
}

TEST(Summary, GantorTakesOnlyTheValuesItsObjectivePublishes) {
  StepRecord max, min;
  max.procedure = min.procedure = "GANTOR";
  max.text = "proc gantor data=d objective=max budget=10;";
  min.text = "proc gantor data=d objective=min systemsl=0.95;";
  max.variables = {{"GANTOR", "STATUS=SUCCESSFUL"},
                   {"SYS_SL", "0.9"},
                   {"SYS_FR", "0.8"},
                   {"SYS_PURCHASECOST", "10"}};
  // Left over from the first step: SYS_FR and SYS_PURCHASECOST.
  min.variables = max.variables;
  // The copy above keeps every value of the first step; only SYS_SL is replaced and SYS_INVCOST
  // added. SYS_FR and SYS_PURCHASECOST thus reach the second record although its objective does
  // not publish them.
  min.variables["SYS_SL"] = "0.95";
  min.variables["SYS_INVCOST"] = "42";
  Rows s{Summary({max, min})};
  const auto sys = s.Of("SYSTEM");
  ASSERT_EQ(sys.size(), 2u);
  EXPECT_EQ(s.N("PurchaseCost", sys[0]), 10);
  EXPECT_EQ(s.N("FillRate", sys[0]), 0.8);
  EXPECT_TRUE(IsMissing(s.N("HoldingCost", sys[0])));
  // SYS_SL is reported as the ready rate and SYS_INVCOST as the holding cost.
  EXPECT_EQ(s.N("ReadyRate", sys[1]), 0.95);
  EXPECT_EQ(s.N("HoldingCost", sys[1]), 42);
  EXPECT_EQ(s.N("Target", sys[1]), 0.95);
  // Present in the record as 0.8 and 10, yet missing here: the objective decides which variables
  // are read, not their presence.
  EXPECT_TRUE(IsMissing(s.N("FillRate", sys[1])));
  EXPECT_TRUE(IsMissing(s.N("PurchaseCost", sys[1])));
}

TEST(Page, HoldsNoAddressToLoadAndEscapesNames) {
  StepRecord st = KpiStep();
  auto out = std::make_shared<MemoryTable>(*st.outputs[0].table);
  // Rows 0 and 1 are the two periods of S1, so both are renamed to keep it one SKU-location.
  for (MemoryColumn& c : out->Columns)
    if (c.Var.name == "SkuLoc") c.Texts[0] = c.Texts[1] = "</script><b>";
  st.outputs[0].table = out;
  const std::string page = Page({st}, "t", Scripts{"/*v*/", "/*vl*/", "/*ve*/"});
  EXPECT_EQ(page.find("<b>"), std::string::npos);  // neither in HTML nor in JSON
  // Inside a script element a raw closing tag would end the script early, even within a JSON
  // string.
  EXPECT_EQ(page.find("</script><b"), std::string::npos);
  EXPECT_EQ(page.find("src=\""), std::string::npos);  // no script or image to fetch
  EXPECT_EQ(page.find("href=\""), std::string::npos);
}

// A plan of VELT carries the notes on results that read as wrong but are
// right (a negative SafetyStock, a pass-through supplier); GANTOR's not.
TEST(Page, ExplainsResultsThatReadAsWrongForVelt) {
  const Scripts scripts{"/*v*/", "/*vl*/", "/*ve*/"};
  const std::string heading = "Results that read as wrong but are right";
  const std::string velt = Page({KpiStep()}, "t", scripts);
  EXPECT_NE(velt.find(heading), std::string::npos);
  EXPECT_NE(velt.find("A negative SafetyStock"), std::string::npos);
  EXPECT_NE(velt.find("pass-through"), std::string::npos);
  // This record has no output or input tables, so the page is built from the procedure and its
  // statement alone.
  StepRecord gantor;
  gantor.procedure = "GANTOR";
  gantor.text = "proc gantor data=d.items objective=max budget=10;";
  EXPECT_EQ(Page({gantor}, "t", scripts).find(heading), std::string::npos);
}

}  // namespace
}  // namespace tov::host::report
