// PROC VELT OBJECTIVE=PREDICTKPI end to end: the tov command simulates
// small networks with given levels; OUT= is read back and compared with
// hand-traced replications. Also: the seed reproduces a run, and bad or
// extreme data ends in the statuses and messages the checks give, never in
// a crash.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/velt_validate/e2e_util.h"

namespace tov::test {
namespace {

using velt::e2e::Num;
using velt::e2e::RowsOf;
using velt::e2e::RunVelt;
using velt::e2e::StepRun;

// Demand without variance passes the checks only as intermittent demand:
// with DEMANDINTERVAL 1.0000001 a period has no demand with probability
// 1e-7, so the 30 periods drawn here (the seed is fixed) all have demand.
constexpr double kInterval = 1.0000001;

// N1: W (lead time 2, levels 29/30, 30 on hand) supplies R (lead time 1,
// levels 19/20, 20 on hand; demand 10 every period) and Z (no demand).
// Every replication starts afresh (AMOUNT) and is the same:
//   R: t0 no order (20 > 19), receives 20, 10 left. From t1 on it orders
//      10 each period, W ships it, it arrives a period later.
//   W: its position falls 30, 30, 20, 20, 20, 20 at its order times: orders
//      10 from t2 on, arriving two periods later (t4, t5).
// N2: W2, with demand 8 (no variance) in one period of four on average,
// supplies R2: its external demand per period is 8/4 = 2 with variance
// 8^2 (1 - 1/4) / 4 = 12.
TEST(PredictKpi, EveryColumnFromHandTracedReplications) {
  TovSandbox box;
  const StepRun run =
      RunVelt(box, "PREDICTKPI",
              "NETWORKID,SKULOC,LEADTIME,DEMANDINTERVAL\n"
              "N1,R,1,1.0000001\nN1,W,2,1\nN1,Z,1,1\nN2,R2,0,1.0000001\nN2,W2,1,4\n",
              "NETWORKID,PREDECESSOR,SUCCESSOR\n"
              "N1,EXTERNAL,W\nN1,W,R\nN1,W,Z\nN2,EXTERNAL,W2\nN2,W2,R2\n",
              "NETWORKID,SKULOC,PERIOD,MEAN,VARIANCE\n"
              "N1,R,1,10,0\nN1,Z,1,0,0\nN2,R2,1,5,0\nN2,W2,1,8,0\n",
              "NETWORKID,SKULOC,PERIOD,AMOUNT,REORDERLEVEL,ORDERUPTOLEVEL\n"
              "N1,R,1,20,19,20\nN1,W,1,30,29,30\nN1,Z,1,0,0,1\n"
              "N2,R2,1,10,9,10\nN2,W2,1,40,30,60\n",
              "HORIZON=6 REPLICATIONS=5");
  ASSERT_EQ(run.Result.exit_code, 0) << run.Result.log;
  const CsvTable& t = run.Out;
  const std::vector<std::string> columns = {"NetworkID",
                                            "SkuLoc",
                                            "Echelon",
                                            "Period",
                                            "ExternalDemandMean",
                                            "ExternalDemandVar",
                                            "InternalDemandMean",
                                            "InternalDemandVar",
                                            "OrderMean",
                                            "OrderVar",
                                            "PlannedReceiptMean",
                                            "PlannedReceiptVar",
                                            "PipelineMean",
                                            "PipelineVar",
                                            "OnHandMean",
                                            "OnHandVar",
                                            "BacklogMean",
                                            "BacklogVar",
                                            "ShortfallMean",
                                            "ShortfallVar",
                                            "ReadyRate",
                                            "FillRate",
                                            "BackorderRatio",
                                            "_STATUS_"};
  ASSERT_TRUE(t.Ok) << t.Error;
  EXPECT_EQ(t.Names(), columns);
  ASSERT_EQ(t.Rows.size(), 5u * 6);
  // Node order: echelon 1, 2, then the inactive Z.
  EXPECT_EQ(t.Text(0, "SkuLoc"), "R");
  EXPECT_EQ(t.Text(6, "SkuLoc"), "W");
  EXPECT_EQ(t.Text(12, "SkuLoc"), "Z");

  struct Expect {
    const char* Sku;
    double Echelon;
    std::vector<double> OnHand, Order, Receipt, Pipeline, External, Internal;
    std::vector<bool> Rated;  // a period with demand
  } expected[] = {
      {"R",
       1,
       {10, 0, 0, 0, 0, 0},
       {0, 10, 10, 10, 10, 10},
       {20, 0, 10, 10, 10, 10},
       {0, 10, 10, 10, 10, 10},
       std::vector<double>(6, 10 / kInterval),
       {0, 0, 0, 0, 0, 0},
       {true, true, true, true, true, true}},
      {"W",
       2,
       {30, 20, 10, 0, 0, 0},
       {0, 0, 10, 10, 10, 10},
       {30, 0, 0, 0, 10, 10},
       {0, 0, 10, 20, 20, 20},
       {0, 0, 0, 0, 0, 0},
       {0, 10, 10, 10, 10, 10},
       {false, true, true, true, true, true}},
  };
  for (const Expect& e : expected) {
    const auto rows = RowsOf(t, "N1", e.Sku);
    ASSERT_EQ(rows.size(), 6u) << e.Sku;
    for (int p = 0; p < 6; ++p) {
      SCOPED_TRACE(std::string(e.Sku) + " period " + std::to_string(p + 1));
      const auto& row = *rows[p];
      EXPECT_EQ(Num(t, row, "Period"), p + 1);
      EXPECT_EQ(Num(t, row, "Echelon"), e.Echelon);
      EXPECT_EQ(Num(t, row, "OnHandMean"), e.OnHand[p]);
      EXPECT_EQ(Num(t, row, "OrderMean"), e.Order[p]);
      EXPECT_EQ(Num(t, row, "PlannedReceiptMean"), e.Receipt[p]);
      EXPECT_EQ(Num(t, row, "PipelineMean"), e.Pipeline[p]);
      EXPECT_DOUBLE_EQ(Num(t, row, "ExternalDemandMean"), e.External[p]);
      EXPECT_EQ(Num(t, row, "InternalDemandMean"), e.Internal[p]);
      for (const char* c :
           {"BacklogMean", "ShortfallMean", "OnHandVar", "OrderVar", "PlannedReceiptVar",
            "PipelineVar", "BacklogVar", "ShortfallVar", "InternalDemandVar"})
        EXPECT_EQ(Num(t, row, c), 0) << c;
      // m^2 (1 - 1/d) / d for the thinned demand of R, 0 for W.
      const double p_demand = 1 / kInterval;
      EXPECT_NEAR(Num(t, row, "ExternalDemandVar"),
                  e.Echelon == 1 ? 100 * (1 - p_demand) * p_demand : 0.0, 1e-12);
      if (e.Rated[p]) {
        EXPECT_EQ(Num(t, row, "ReadyRate"), 1);
        EXPECT_EQ(Num(t, row, "FillRate"), 1);
        EXPECT_EQ(Num(t, row, "BackorderRatio"), 0);
      } else {
        EXPECT_TRUE(std::isnan(Num(t, row, "ReadyRate")));
        EXPECT_TRUE(std::isnan(Num(t, row, "FillRate")));
      }
      EXPECT_EQ(row.back().text, "SUCCESSFUL");
    }
  }
  for (const auto* row : RowsOf(t, "N1", "Z")) {
    EXPECT_EQ(Num(t, *row, "Echelon"), 0);
    EXPECT_EQ(Num(t, *row, "OnHandMean"), 0);
    EXPECT_TRUE(std::isnan(Num(t, *row, "ReadyRate")));
    EXPECT_EQ(row->back().text, "SUCCESSFUL");
  }
  // R2 (levels 9/10, 10 on hand, no lead time) uses its stock in period 1
  // and then orders its demand of 5 every period.
  for (const auto* row : RowsOf(t, "N2", "W2")) {
    EXPECT_EQ(Num(t, *row, "ExternalDemandMean"), 2);
    EXPECT_EQ(Num(t, *row, "ExternalDemandVar"), 12);
    EXPECT_EQ(Num(t, *row, "InternalDemandMean"), Num(t, *row, "Period") == 1 ? 0 : 5);
    EXPECT_EQ(row->back().text, "SUCCESSFUL");
  }
}

// The same RANDSEED= writes the same bytes; another seed other numbers.
TEST(PredictKpi, TheSeedReproducesTheRun) {
  TovSandbox box;
  auto run = [&](int seed) {
    const StepRun r = RunVelt(
        box, "PREDICTKPI",
        "NETWORKID,SKULOC,LEADTIME,LEADTIMEMIN,LEADTIMEMAX\nN,A,1,1,3\nN,B,2,2,2\nN,W,2,2,2\n",
        "NETWORKID,PREDECESSOR,SUCCESSOR\nN,EXTERNAL,W\nN,W,A\nN,W,B\n",
        "NETWORKID,SKULOC,PERIOD,MEAN,VARIANCE\nN,A,1,10,30\nN,B,1,6,6\n",
        "NETWORKID,SKULOC,PERIOD,REORDERLEVEL,ORDERUPTOLEVEL\nN,A,1,30,35\nN,B,1,20,22\n"
        "N,W,1,40,60\n",
        "REPLICATIONS=300 DEMANDMODEL=DISCRETE; HIDDEN / RANDSEED=" + std::to_string(seed));
    EXPECT_EQ(r.Result.exit_code, 0) << r.Result.log;
    return box.Read("out.csv");
  };
  const std::string first = run(11);
  EXPECT_EQ(run(11), first);
  EXPECT_NE(run(12), first);
  EXPECT_EQ(first.find("INVD_VALUE"), std::string::npos);
}

// One network per kind of bad or extreme data, in one step; the ones the
// checks refuse fail alone and the others are computed.
//   ZERO: no demand at all (message 1027): every row inactive.
//   HUGE: levels of 1e154, below the huge-value guard but above the
//         largest quantity accepted (1043): the squares of such stock
//         would overflow its variance.
//   BIG: levels of 1e15, the largest quantity accepted: stock of about
//         1e15 with a finite variance.
//   NEG: levels below zero: the node lives on backorders, never on stock.
//   GAPS: levels in periods 1 and 3 only, demand 10 (practically every
//         period: DEMANDINTERVAL 1.0000001), no lead time. Period 2 takes period 1's levels 9/10,
//         periods 4 on those of period 3, 19/20; every replication continues the one before, which
//         ended with 10 on hand: orders 0, 10, 20, 10, 10, 10; on-hand 0, 0, 10, 10, 10, 10.
//   MINMAX: order minimum above the maximum (1032). RANGE: lead-time range
//   not around the lead time (1014). NOLEVEL: a node without levels (1028).
//   LTOK: a lead time between 1 and 5.
TEST(PredictKpi, BadAndExtremeDataEndInTheirStatuses) {
  TovSandbox box;
  const StepRun run = RunVelt(
      box, "PREDICTKPI",
      "NETWORKID,SKULOC,LEADTIME,LEADTIMEMIN,LEADTIMEMAX,ORDERMIN,ORDERMAX,DEMANDINTERVAL\n"
      "ZERO,A,1,,,,,\nHUGE,A,1,,,,,\nBIG,A,1,,,,,\nNEG,A,1,,,,,\nGAPS,A,0,,,,,1.0000001\nMINMAX,A,"
      "1,,,8,6,\n"
      "RANGE,A,2,3,4,,,\nNOLEVEL,A,1,,,,,\nNOLEVEL,B,1,,,,,\nLTOK,A,2,1,5,,,\n",
      "NETWORKID,PREDECESSOR,SUCCESSOR\n"
      "ZERO,EXTERNAL,A\nHUGE,EXTERNAL,A\nBIG,EXTERNAL,A\nNEG,EXTERNAL,A\nGAPS,EXTERNAL,A\n"
      "MINMAX,EXTERNAL,A\nRANGE,EXTERNAL,A\nNOLEVEL,EXTERNAL,B\nNOLEVEL,B,A\nLTOK,EXTERNAL,A\n",
      "NETWORKID,SKULOC,PERIOD,MEAN,VARIANCE\n"
      "ZERO,A,1,0,0\nHUGE,A,1,5,5\nBIG,A,1,5,5\nNEG,A,1,5,5\nGAPS,A,1,10,0\nMINMAX,A,1,5,5\n"
      "RANGE,A,1,5,5\nNOLEVEL,A,1,5,5\nLTOK,A,1,10,1\n",
      "NETWORKID,SKULOC,PERIOD,REORDERLEVEL,ORDERUPTOLEVEL\n"
      "ZERO,A,1,1,2\nHUGE,A,1,1e154,1e154\nBIG,A,1,1e15,1e15\nNEG,A,1,-5,-1\nGAPS,A,1,9,10\nGAPS,A,"
      "3,19,20\n"
      "MINMAX,A,1,1,2\nRANGE,A,1,1,2\nNOLEVEL,A,1,1,2\nLTOK,A,1,40,50\n",
      "HORIZON=6 REPLICATIONS=5 DEMANDMODEL=DISCRETE");
  ASSERT_TRUE(RanToEnd(run.Result));
  const auto statuses = run.Statuses();
  const std::map<std::string, std::string> expected = {
      {"ZERO", "SUCCESSFUL"},  {"HUGE", "INVD_VALUE"},    {"BIG", "SUCCESSFUL"},
      {"NEG", "SUCCESSFUL"},   {"GAPS", "SUCCESSFUL"},    {"MINMAX", "INVD_VALUE"},
      {"RANGE", "INVD_VALUE"}, {"NOLEVEL", "INVD_VALUE"}, {"LTOK", "SUCCESSFUL"}};
  EXPECT_EQ(statuses, expected) << run.Result.log;
  for (const char* m : {"748-1027", "748-1032", "748-1014", "748-1028", "748-1043"})
    EXPECT_TRUE(run.Result.Has(m)) << m;
  const CsvTable& t = run.Out;

  for (const auto* row : RowsOf(t, "ZERO", "A")) EXPECT_EQ(Num(t, *row, "Echelon"), 0);
  const auto big = RowsOf(t, "BIG", "A");
  ASSERT_EQ(big.size(), 6u);
  for (const auto* row : big) {
    EXPECT_GT(Num(t, *row, "OnHandMean"), 9.9e14);
    EXPECT_TRUE(std::isfinite(Num(t, *row, "OnHandVar")));
    EXPECT_GE(Num(t, *row, "OnHandVar"), 0);
  }
  for (const auto* row : RowsOf(t, "NEG", "A")) {
    EXPECT_EQ(Num(t, *row, "OnHandMean"), 0);
    EXPECT_GT(Num(t, *row, "BacklogMean"), 0);
  }
  const auto gaps = RowsOf(t, "GAPS", "A");
  ASSERT_EQ(gaps.size(), 6u);
  const double orders[] = {0, 10, 20, 10, 10, 10}, on_hand[] = {0, 0, 10, 10, 10, 10};
  for (int p = 0; p < 6; ++p) {
    EXPECT_EQ(Num(t, *gaps[p], "OrderMean"), orders[p]) << p;
    EXPECT_EQ(Num(t, *gaps[p], "OnHandMean"), on_hand[p]) << p;
    EXPECT_EQ(Num(t, *gaps[p], "OrderVar"), 0) << p;
  }
  for (const auto* row : RowsOf(t, "LTOK", "A")) {
    EXPECT_GT(Num(t, *row, "PipelineVar"), 0);  // lead times vary
    EXPECT_FALSE(std::isnan(Num(t, *row, "PipelineMean")));
  }
}

// A network whose replications are cut by the size limit (message 312):
// 1,000 SKU-locations of which two face demand, REPLICATIONS=1000000 and
// 12 periods ask for 1.2e10 node-periods; R becomes
// floor(2147483647 / 12 / 1000) = 178956 and the network is simulated.
TEST(PredictKpi, NetworkAtTheReplicationCap) {
  TovSandbox box;
  std::string nodes = "NETWORKID,SKULOC,LEADTIME\nN,HUB,1\n";
  std::string arcs = "NETWORKID,PREDECESSOR,SUCCESSOR\nN,EXTERNAL,HUB\n";
  std::string inventory = "NETWORKID,SKULOC,PERIOD,REORDERLEVEL,ORDERUPTOLEVEL\nN,HUB,1,20,30\n";
  for (int i = 0; i < 999; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "S%03d", i);
    nodes += std::string("N,") + name + ",1\n";
    arcs += std::string("N,HUB,") + name + "\n";
    inventory += std::string("N,") + name + ",1,8,12\n";
  }
  const StepRun run = RunVelt(box, "PREDICTKPI", nodes, arcs,
                              "NETWORKID,SKULOC,PERIOD,MEAN,VARIANCE\nN,S000,1,4,4\n", inventory,
                              "REPLICATIONS=1000000 HORIZON=12 DEMANDMODEL=DISCRETE");
  ASSERT_EQ(run.Result.exit_code, 0) << run.Result.log;
  EXPECT_TRUE(run.Result.Has("748-312")) << run.Result.log;
  EXPECT_TRUE(run.Result.Has("178956")) << run.Result.log;
  EXPECT_EQ(run.Out.Rows.size(), 1000u * 12);
  EXPECT_EQ(run.Statuses().at("N"), "SUCCESSFUL");
  const auto store = RowsOf(run.Out, "N", "S000");
  ASSERT_EQ(store.size(), 12u);
  // The hub sees the store's orders, 4 a period on average.
  EXPECT_NEAR(Num(run.Out, *RowsOf(run.Out, "N", "HUB")[6], "InternalDemandMean"), 4, 0.05);
}

}  // namespace
}  // namespace tov::test
