// The most units MAX and MIN add one at a time (MAXUNITS=): a run that ends
// within the limit is the run without it, one unit more ends the run with
// message 3021 naming the limit and the item that took the most units, and
// a demand that would ask for billions of units is refused within the
// default limit instead of running for hours.
#include <gtest/gtest.h>

#include "tests/gantor/gantor_test_util.h"

namespace {

using gantor_test::Result;
using gantor_test::Sandbox;
using gantor_test::Table;

// A run that did not succeed: status, no item results, the step ended.
void ExpectRefused(const Result& r, const std::string& what) {
  EXPECT_EQ(r.Status, "DATA_ERROR") << what << "\n" << r.Run.log;
  EXPECT_EQ(r.SystemTexts, std::vector<std::string>(5, ".")) << what;
  EXPECT_TRUE(r.Has("NOTE: PROC GANTOR used")) << what;
  EXPECT_FALSE(r.Has("the host released")) << what;
  EXPECT_EQ(r.Run.exit_code, 1) << what;
}

std::string Refusal(long limit, long took, long level) {
  return "ERROR 748-3021: The optimization needs more than " + std::to_string(limit) +
         " units of stock, the most MAXUNITS= allows. The item above took " + std::to_string(took) +
         " of them, up to level " + std::to_string(level) + ".";
}

TEST(GantorUnits, MaxWithinTheLimitIsUnchangedAndOneUnitMoreIsRefused) {
  // One Poisson item (mean 3) at unit cost 1 starts at level 0 (MinSL
  // absent) and every unit lowers its backlog by P(D > S) >= P(D > 4) =
  // 0.18, so BUDGET=5 buys exactly five units: level 5, six CURVE= rows.
  Sandbox box;
  box.Data("SkuLoc,DemandMean,DemandVar,UnitCost,Leadtime\nA,3,3,1,0\n");
  const Result free_run = box.Run("data=d.items budget=5 out=d.o curve=d.c");
  ASSERT_EQ(free_run.Status, "SUCCESSFUL") << free_run.Run.log;
  const Table out = box.Out("o"), curve = box.Out("c");
  EXPECT_EQ(out.Num(0, "ORDERUPTOLEVEL"), 5);
  EXPECT_EQ(curve.Rows.size(), 6u);

  const Result at = box.Run("data=d.items budget=5 out=d.o curve=d.c maxunits=5");
  ASSERT_EQ(at.Status, "SUCCESSFUL") << at.Run.log;
  EXPECT_EQ(at.SystemTexts, free_run.SystemTexts);
  EXPECT_EQ(box.Out("o").TextRows(), out.TextRows());
  EXPECT_EQ(box.Out("c").TextRows(), curve.TextRows());
  EXPECT_FALSE(at.Has("748-3021"));

  const Result below = box.Run("data=d.items budget=5 out=d.o2 curve=d.c2 maxunits=4");
  ExpectRefused(below, "maxunits=4");
  EXPECT_TRUE(below.Has("SKULOC=A\n" + Refusal(4, 4, 4))) << below.Run.log;
  EXPECT_EQ(box.Out("o2").Rows.size(), 0u);
  // The path up to the limit: the start and four units, as in the free run.
  const Table cut = box.Out("c2");
  ASSERT_EQ(cut.Rows.size(), 5u);
  for (std::size_t r = 0; r < 5; ++r) EXPECT_EQ(cut.TextRows()[r], curve.TextRows()[r]) << r;
}

TEST(GantorUnits, RefusalNamesTheItemThatTookTheMostUnits) {
  // Weights default to the demand per period, so a unit's priority is
  // P(D > S) / W for both items. B's protection-interval demand is
  // Poisson(40): P(D > 9) > 0.99 exceeds A's best P(D > 0) = 0.63, so B
  // takes the first ten units.
  Sandbox box;
  box.Data("SkuLoc,DemandMean,DemandVar,UnitCost,Leadtime\nA,1,1,1,0\nB,20,20,1,1\n");
  const Result r = box.Run("data=d.items budget=30 out=d.o message=d.m maxunits=10 maxmessages=0");
  ExpectRefused(r, "two items");
  // MAXMESSAGES=0 keeps both messages out of the log, not out of MESSAGE=.
  EXPECT_FALSE(r.Has("748-3021")) << r.Run.log;
  const Table m = box.Out("m");
  const int refusal = m.Find({{"Msg_No", "3021"}});
  ASSERT_GE(refusal, 0);
  EXPECT_EQ(m.Text(static_cast<std::size_t>(refusal), "SKULOC"), "B");
  EXPECT_EQ("ERROR 748-3021: " + m.Text(static_cast<std::size_t>(refusal), "MSG"),
            Refusal(10, 10, 10) +
                " Lower BUDGET= or SYSTEMSL=, set MaxStock, count demand in larger units or "
                "raise MAXUNITS=.");
  ASSERT_EQ(static_cast<std::size_t>(refusal) + 1 < m.Rows.size(), true);
  const auto note = static_cast<std::size_t>(refusal) + 1;
  EXPECT_EQ(m.Text(note, "Msg_No"), "3020");
  EXPECT_EQ(m.Text(note, "SKULOC"), "B");
  EXPECT_EQ(m.Text(note, "MSG"),
            "Observation 2, SkuLoc B: DemandMean is 20 (40 over the protection interval of 2 "
            "periods); allowed: at most 10 units added by the whole run (MAXUNITS=).");
}

TEST(GantorUnits, MinWithinTheLimitIsUnchangedAndOneUnitMoreIsRefused) {
  // MIN raises MinSL to p / (h + p): A (Poisson 2, 1/2) starts at level 2,
  // the first with F(S) >= 0.5; B (Poisson 5, 3/4) at level 6. The units
  // added are the levels above those, one CURVE= row each after the first.
  Sandbox box;
  box.Data(
      "SkuLoc,DemandMean,DemandVar,HoldingCost,PenaltyCost,Leadtime\nA,2,2,1,1,0\nB,5,5,1,3,0\n");
  const std::string options = "data=d.items objective=min systemsl=0.97 out=d.o curve=d.c";
  const Result free_run = box.Run(options);
  ASSERT_EQ(free_run.Status, "SUCCESSFUL") << free_run.Run.log;
  const Table out = box.Out("o"), curve = box.Out("c");
  const long units =
      static_cast<long>(out.Num(0, "ORDERUPTOLEVEL") - 2 + out.Num(1, "ORDERUPTOLEVEL") - 6);
  ASSERT_GE(units, 3);
  EXPECT_EQ(curve.Rows.size(), static_cast<std::size_t>(units) + 1);

  const Result at = box.Run(options + " maxunits=" + std::to_string(units));
  ASSERT_EQ(at.Status, "SUCCESSFUL") << at.Run.log;
  EXPECT_EQ(at.SystemTexts, free_run.SystemTexts);
  EXPECT_EQ(box.Out("o").TextRows(), out.TextRows());
  EXPECT_EQ(box.Out("c").TextRows(), curve.TextRows());

  const Result below = box.Run("data=d.items objective=min systemsl=0.97 out=d.o2 maxunits=" +
                               std::to_string(units - 1));
  ExpectRefused(below, "min");
  EXPECT_TRUE(below.Has("ERROR 748-3021: The optimization needs more than " +
                        std::to_string(units - 1) + " units of stock"))
      << below.Run.log;
  EXPECT_EQ(box.Out("o2").Rows.size(), 0u);
}

TEST(GantorUnits, LargestDemandIsRefusedAtTheDefaultLimit) {
  // Demand of 2147483647 a period (Poisson with MINCV=0) from level 0 with a
  // budget that never binds would take some two billion units; the run
  // stops after ten million.
  Sandbox box;
  box.Data("SkuLoc,DemandMean,DemandVar,UnitCost,Leadtime\nBIG,2147483647,2147483647,1,0\n");
  const Result r = box.Run("data=d.items budget=1e38 mincv=0 out=d.o");
  ExpectRefused(r, "largest demand");
  EXPECT_TRUE(r.Has("SKULOC=BIG\n" + Refusal(10000000, 10000000, 10000000))) << r.Run.log;
  EXPECT_TRUE(
      r.Has("NOTE 748-3020: Observation 1, SkuLoc BIG: DemandMean is 2147483647 "
            "(2147483647 over the protection interval of 1 period); allowed: at most "
            "10000000 units added by the whole run (MAXUNITS=)."))
      << r.Run.log;
}

}  // namespace
