// The order run modes end to end: the tov command runs CREATEORDER and
// ORDER_KPI on small networks with given levels and current stock; OUT= is
// read back and compared with orders, allocations and first-period rates
// worked out by hand. Bad or extreme data ends in the statuses and
// messages the checks give, never in a crash.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/velt_validate/e2e_util.h"

namespace tov::test {
namespace {

using velt::e2e::Column;
using velt::e2e::Num;
using velt::e2e::RowsOf;
using velt::e2e::RunVelt;
using velt::e2e::StepRun;
using velt::e2e::Table;

// Deterministic demand passes the checks only as intermittent demand: with
// DEMANDINTERVAL 1.0000001 a period goes without demand with probability
// 1e-7, so the few periods drawn here (the seed is fixed) all have demand.
//
// N: W (50 on hand, above its reorder level 10: no order) supplies A and B
//    (nothing on hand, levels 30/40, lead time 1, batches of 10): both
//    order 40, W rations its 50 (see orders_test.cpp for the priorities:
//    A's target 0.95 at holding cost 1 is worth 19 a unit short, B's 0.8
//    at 2 is worth 8; A's first two batches are not at risk of staying on
//    hand over its 20 units of protection demand, B's second batch is):
//    A 40, B 10.
// M: one SKU-location, OrderMin 7 with batches of 5 counts as 10: 17 in
//    position below the reorder level 18 orders 10 for a shortfall of 3.
// Q: the same with the order-up-to level 17 equal to the position and
//    reorder level: orders the minimum 10.
// Z: S has no demand and is inactive; T orders 20 - 5 = 15 from outside.
constexpr const char* kNodes =
    "NETWORKID,SKULOC,LEADTIME,HOLDINGCOST,SERVICELEVEL,BATCHSIZE,ORDERMIN,DEMANDINTERVAL\n"
    "N,A,1,1,0.95,10,,1.0000001\nN,B,1,2,0.8,10,,1.0000001\nN,W,1,1,0.9,,,\n"
    "M,S,0,1,0.9,5,7,\nQ,S,0,1,0.9,5,7,\nZ,S,1,1,0.9,,,\nZ,T,2,1,0.9,,,\n";
constexpr const char* kArcs =
    "NETWORKID,PREDECESSOR,SUCCESSOR\n"
    "N,EXTERNAL,W\nN,W,A\nN,W,B\nM,EXTERNAL,S\nQ,EXTERNAL,S\nZ,EXTERNAL,T\nZ,T,S\n";
constexpr const char* kDemand =
    "NETWORKID,SKULOC,PERIOD,MEAN,VARIANCE\n"
    "N,A,1,10,0\nN,B,1,5,0\nM,S,1,4,4\nQ,S,1,4,4\nZ,S,1,0,0\nZ,T,1,3,3\n";
constexpr const char* kInventory =
    "NETWORKID,SKULOC,PERIOD,AMOUNT,REORDERLEVEL,ORDERUPTOLEVEL\n"
    "N,A,1,0,30,40\nN,B,1,0,30,40\nN,W,1,50,10,20\n"
    "M,S,1,17,18,20\nQ,S,1,17,17,17\nZ,S,1,0,0,1\nZ,T,1,5,10,20\n";

TEST(CreateOrder, OrdersAndRationingWorkedByHand) {
  TovSandbox box;
  for (bool spo : {false, true}) {
    SCOPED_TRACE(spo ? "SPO$=YES" : "plain");
    const StepRun run =
        RunVelt(box, "CREATEORDER", kNodes, kArcs, kDemand, kInventory,
                std::string("HORIZON=4 REPLICATIONS=20") + (spo ? "; HIDDEN / SPO$=YES" : ""));
    ASSERT_EQ(run.Result.exit_code, 0) << run.Result.log;
    const Table& t = run.Out;
    ASSERT_FALSE(t.empty());
    std::vector<std::string> columns = {"NetworkID", "SkuLoc",        "Echelon",
                                        "Period",    "OrderQuantity", "AllocatedQuantity",
                                        "_STATUS_"};
    if (spo) columns.insert(columns.end() - 1, "UnitPenaltyCost");
    EXPECT_EQ(t[0], columns);
    ASSERT_EQ(t.size(), 1u + 7);  // one row per SKU-location, period 1

    struct Expect {
      const char* Net;
      const char* Sku;
      double Echelon, Order, Allocated, Penalty;
    } expected[] = {
        {"N", "A", 1, 40, 40, 19}, {"N", "B", 1, 40, 10, 8}, {"N", "W", 2, 0, 0, 9},
        {"M", "S", 1, 10, 10, 9},  {"Q", "S", 1, 10, 10, 9}, {"Z", "T", 1, 15, 15, 9},
        {"Z", "S", 0, 0, 0, 0},
    };
    for (const Expect& e : expected) {
      SCOPED_TRACE(std::string(e.Net) + " " + e.Sku);
      const auto rows = RowsOf(t, e.Net, e.Sku);
      ASSERT_EQ(rows.size(), 1u);
      const auto& row = *rows[0];
      EXPECT_EQ(Num(t, row, "Period"), 1);
      EXPECT_EQ(Num(t, row, "Echelon"), e.Echelon);
      EXPECT_EQ(Num(t, row, "OrderQuantity"), e.Order);
      EXPECT_EQ(Num(t, row, "AllocatedQuantity"), e.Allocated);
      // p = h r / (1 - r) for a ready-rate target r.
      if (spo) {
        EXPECT_NEAR(Num(t, row, "UnitPenaltyCost"), e.Penalty, 1e-9);
      }
      EXPECT_EQ(row.back(), "SUCCESSFUL");
    }
    // Node order: echelon 1, then 2, then the inactive S of Z.
    EXPECT_EQ(t[1][1], "A");
    EXPECT_EQ(t[3][1], "W");
    EXPECT_EQ(t[7][1], "S");
  }
}

// One network per kind of bad or extreme data, in one step, for both run
// modes that take the levels as given; the ones the checks refuse fail
// alone and the others are computed:
//   NEG: a negative AMOUNT (refused). MISS: AMOUNT missing counts as 0:
//   orders 10 up to the order-up-to level.
//   NOSTOCK: W has nothing: A and B order 40 each and get nothing.
//   CANT: W has 5 and A orders in batches of 10: it gets nothing.
//   HUGEB: a batch size of 10^9 supplied from outside: the order is one
//   batch. HUGEB2: the same below a supplier holding 50: nothing.
//   BIG: W holds 10^7 and A and B order 2 x 10^7 each one unit at a
//   time: rationed (in increments of 200 units, to stay within 10^5
//   increments) until W's stock is gone, both getting some.
TEST(OrderRunModes, BadAndExtremeDataEndInTheirStatuses) {
  TovSandbox box;
  for (const char* mode : {"CREATEORDER", "ORDER_KPI"}) {
    SCOPED_TRACE(mode);
    const StepRun run = RunVelt(
        box, mode,
        "NETWORKID,SKULOC,LEADTIME,HOLDINGCOST,SERVICELEVEL,BATCHSIZE\n"
        "NEG,A,1,1,0.9,\nMISS,A,0,1,0.9,\nNOSTOCK,A,1,1,0.9,10\nNOSTOCK,B,1,1,0.9,10\n"
        "NOSTOCK,W,1,1,0.9,\nCANT,A,1,1,0.9,10\nCANT,W,1,1,0.9,\nHUGEB,A,1,1,0.9,1e9\n"
        "HUGEB2,A,1,1,0.9,1e9\nHUGEB2,W,1,1,0.9,\nBIG,A,1,1,0.9,\nBIG,B,1,2,0.8,\nBIG,W,1,1,0.9,\n",
        "NETWORKID,PREDECESSOR,SUCCESSOR\n"
        "NEG,EXTERNAL,A\nMISS,EXTERNAL,A\nNOSTOCK,EXTERNAL,W\nNOSTOCK,W,A\nNOSTOCK,W,B\n"
        "CANT,EXTERNAL,W\nCANT,W,A\nHUGEB,EXTERNAL,A\nHUGEB2,EXTERNAL,W\nHUGEB2,W,A\n"
        "BIG,EXTERNAL,W\nBIG,W,A\nBIG,W,B\n",
        "NETWORKID,SKULOC,PERIOD,MEAN,VARIANCE\n"
        "NEG,A,1,5,5\nMISS,A,1,5,5\nNOSTOCK,A,1,5,5\nNOSTOCK,B,1,5,5\nCANT,A,1,5,5\n"
        "HUGEB,A,1,5,5\nHUGEB2,A,1,5,5\nBIG,A,1,1e6,4e10\nBIG,B,1,1e6,4e10\n",
        "NETWORKID,SKULOC,PERIOD,AMOUNT,REORDERLEVEL,ORDERUPTOLEVEL\n"
        "NEG,A,1,-5,5,10\nMISS,A,1,,5,10\nNOSTOCK,A,1,0,30,40\nNOSTOCK,B,1,0,30,40\n"
        "NOSTOCK,W,1,0,10,20\nCANT,A,1,0,5,10\nCANT,W,1,5,1,20\nHUGEB,A,1,0,5,10\n"
        "HUGEB2,A,1,0,5,10\nHUGEB2,W,1,50,1,60\nBIG,A,1,0,1e7,2e7\nBIG,B,1,0,1e7,2e7\n"
        "BIG,W,1,1e7,1,2\n",
        "HORIZON=3 REPLICATIONS=8");
    ASSERT_TRUE(run.Result.exit_code == 0 || run.Result.exit_code == 1) << run.Result.log;
    const std::map<std::string, std::string> expected = {
        {"NEG", "INVD_VALUE"},  {"MISS", "SUCCESSFUL"},  {"NOSTOCK", "SUCCESSFUL"},
        {"CANT", "SUCCESSFUL"}, {"HUGEB", "SUCCESSFUL"}, {"HUGEB2", "SUCCESSFUL"},
        {"BIG", "SUCCESSFUL"}};
    EXPECT_EQ(run.Statuses(), expected);
    // The refused AMOUNT is reported with its network and SKU-location.
    bool reported = false;
    for (const std::string& line : run.MessageLines())
      if (line.find("|INVENTORYDATA|NEG|A|") != std::string::npos) reported = true;
    EXPECT_TRUE(reported);

    const Table& t = run.Out;
    auto first = [&](const char* net, const char* sku, const char* col) {
      const auto rows = RowsOf(t, net, sku);
      return rows.empty() ? NAN : Num(t, *rows[0], col);
    };
    // OrderQuantity shares its column with OrderMean: period 1 of ORDER_KPI
    // shows the order placed.
    const char* order = std::string(mode) == "ORDER_KPI" ? "OrderMean" : "OrderQuantity";
    EXPECT_EQ(first("MISS", "A", order), 10);
    EXPECT_EQ(first("NOSTOCK", "A", order), 40);
    EXPECT_EQ(first("HUGEB", "A", order), 1e9);
    EXPECT_EQ(first("HUGEB2", "A", order), 1e9);
    EXPECT_EQ(first("BIG", "A", order), 2e7);
    if (std::string(mode) == "CREATEORDER") {
      EXPECT_EQ(first("NOSTOCK", "A", "AllocatedQuantity"), 0);
      EXPECT_EQ(first("NOSTOCK", "B", "AllocatedQuantity"), 0);
      EXPECT_EQ(first("CANT", "A", "AllocatedQuantity"), 0);
      EXPECT_EQ(first("HUGEB", "A", "AllocatedQuantity"), 1e9);
      EXPECT_EQ(first("HUGEB2", "A", "AllocatedQuantity"), 0);
      const double a = first("BIG", "A", "AllocatedQuantity"),
                   b = first("BIG", "B", "AllocatedQuantity");
      EXPECT_EQ(a + b, 1e7);
      EXPECT_GT(a, 0);
      EXPECT_GT(b, 0);
    } else {
      // What W could not ship stays due: the shortfall of period 1.
      EXPECT_EQ(first("NOSTOCK", "A", "ShortfallMean"), 40);
      EXPECT_EQ(first("CANT", "A", "ShortfallMean"), 10);
      // W had nothing for the 80 asked: ready 0, fill 0, all backordered.
      EXPECT_EQ(first("NOSTOCK", "W", "InternalDemandMean"), 80);
      EXPECT_EQ(first("NOSTOCK", "W", "ReadyRate"), 0);
      EXPECT_EQ(first("NOSTOCK", "W", "FillRate"), 0);
      EXPECT_EQ(first("NOSTOCK", "W", "BackorderRatio"), 1);
    }
  }
}

// Demand and inventory rows out of order are sorted with a scratch table
// from the pool; without one, in place. With every memory request of the
// step failing in turn (--fail-alloc N), a run either ends with an ERROR
// or, when the request was one of the two scratch tables, computes the
// same result as with memory: the rows in the same order. Exactly two
// requests can fail without an ERROR.
TEST(CreateOrder, RowsSortedWithoutMemoryGiveTheSameOrders) {
  TovSandbox box;
  box.Write("nodes.csv",
            "NETWORKID,SKULOC,LEADTIME,HOLDINGCOST,SERVICELEVEL,BATCHSIZE\n"
            "N,A,1,1,0.95,10\nN,B,1,2,0.8,10\nN,W,1,1,0.9,\n");
  box.Write("arcs.csv", "NETWORKID,PREDECESSOR,SUCCESSOR\nN,EXTERNAL,W\nN,W,A\nN,W,B\n");
  box.Write(
      "demand.csv",
      "NETWORKID,SKULOC,PERIOD,MEAN,VARIANCE\nN,B,2,6,9\nN,B,1,5,8\nN,A,3,12,20\nN,A,1,10,20\n");
  box.Write("inv.csv",
            "NETWORKID,SKULOC,PERIOD,AMOUNT,REORDERLEVEL,ORDERUPTOLEVEL\n"
            "N,W,1,50,10,20\nN,B,2,5,30,40\nN,B,1,0,30,40\nN,A,1,0,30,40\n");
  const std::string program =
      "LIBNAME d '.';\nPROC VELT NODEDATA=d.nodes ARCDATA=d.arcs DEMANDDATA=d.demand "
      "INVENTORYDATA=d.inv OUT=d.out OBJECTIVE=CREATEORDER HORIZON=4 REPLICATIONS=20;\nRUN;\n";
  const TovResult base = box.Run(program, "--alloc-stats");
  ASSERT_EQ(base.exit_code, 0) << base.log;
  const std::string expected = box.Read("out.csv");
  // B's 5 due in period 2 count in its position (lead time 1): it orders
  // 40 - 5 = 35, 40 in batches of 10.
  ASSERT_NE(expected.find("N,B,1,1,40,"), std::string::npos) << expected;
  const int requests = base.MemoryRequests();
  ASSERT_GT(requests, 20);
  int absorbed = 0;
  for (int n = 1; n <= requests; ++n) {
    std::filesystem::remove(box.Path("out.csv"));
    const TovResult r = box.Run(program, "--fail-alloc " + std::to_string(n));
    ASSERT_TRUE(RanToEnd(r)) << "N=" << n;
    if (r.exit_code == 1) {
      EXPECT_TRUE(r.Has("ERROR")) << "N=" << n;
      continue;
    }
    ++absorbed;
    EXPECT_EQ(box.Read("out.csv"), expected) << "N=" << n << "\n" << r.log;
  }
  EXPECT_EQ(absorbed, 2);
}

// ORDER_KPI, period 1 of the suppliers: the allocation, not a simulated
// period. W holds S0 and its successors A and B ask for D0 = 80 (the
// rationing example above):
//   N (S0 50, no demand of its own): ready 0, fill 50/80 = 0.625, backorder
//     ratio 0.375, internal demand (80, 0).
//   E (S0 100): enough: 1, 1, 0.
//   X (S0 50 and its own demand of 20 a period): W ships all 50 to its
//     successors and has nothing for its customers, whose 20 are
//     backordered (simulated fill 0): fill (0 x 20 + 50)/(80 + 20) = 0.5,
//     backorder ratio 0.5, ready 0, internal demand 20 + 80.
// Period 1 of A and B shows the order placed (variance 0), the stock
// received (0), and what stays due: B's 30.
TEST(OrderKpi, FirstPeriodOfTheSuppliersWorkedByHand) {
  TovSandbox box;
  const StepRun run = RunVelt(
      box, "ORDER_KPI",
      "NETWORKID,SKULOC,LEADTIME,HOLDINGCOST,SERVICELEVEL,BATCHSIZE,DEMANDINTERVAL\n"
      "N,A,1,1,0.95,10,1.0000001\nN,B,1,2,0.8,10,1.0000001\nN,W,1,1,0.9,,\n"
      "E,A,1,1,0.95,10,1.0000001\nE,B,1,2,0.8,10,1.0000001\nE,W,1,1,0.9,,\n"
      "X,A,1,1,0.95,10,1.0000001\nX,B,1,2,0.8,10,1.0000001\nX,W,1,1,0.9,,1.0000001\n",
      "NETWORKID,PREDECESSOR,SUCCESSOR\n"
      "N,EXTERNAL,W\nN,W,A\nN,W,B\nE,EXTERNAL,W\nE,W,A\nE,W,B\nX,EXTERNAL,W\nX,W,A\nX,W,B\n",
      "NETWORKID,SKULOC,PERIOD,MEAN,VARIANCE\n"
      "N,A,1,10,0\nN,B,1,5,0\nE,A,1,10,0\nE,B,1,5,0\nX,A,1,10,0\nX,B,1,5,0\nX,W,1,20,0\n",
      "NETWORKID,SKULOC,PERIOD,AMOUNT,REORDERLEVEL,ORDERUPTOLEVEL\n"
      "N,A,1,0,30,40\nN,B,1,0,30,40\nN,W,1,50,10,20\n"
      "E,A,1,0,30,40\nE,B,1,0,30,40\nE,W,1,100,10,20\n"
      "X,A,1,0,30,40\nX,B,1,0,30,40\nX,W,1,50,10,20\n",
      "HORIZON=4 REPLICATIONS=20; HIDDEN / SPO$=YES");
  ASSERT_EQ(run.Result.exit_code, 0) << run.Result.log;
  const Table& t = run.Out;
  ASSERT_EQ(Column(t, "UnitPenaltyCost"), static_cast<int>(t[0].size()) - 2);
  ASSERT_EQ(t.size(), 1u + 9 * 4);
  const double m0 = 20 / 1.0000001;  // W's own demand in X, thinned
  struct Expect {
    const char* Net;
    double Ready, Fill, Backorder, Internal, Received, Kept;
  } expected[] = {{"N", 0, 0.625, 0.375, 80, 50, 0},
                  {"E", 1, 1, 0, 80, 100, 20},
                  {"X", 0, 50 / (80 + m0), 1 - 50 / (80 + m0), 80 + m0, 50, 0}};
  for (const Expect& e : expected) {
    SCOPED_TRACE(e.Net);
    const auto w = RowsOf(t, e.Net, "W");
    ASSERT_EQ(w.size(), 4u);
    EXPECT_EQ(Num(t, *w[0], "ReadyRate"), e.Ready);
    EXPECT_NEAR(Num(t, *w[0], "FillRate"), e.Fill, 1e-12);
    EXPECT_NEAR(Num(t, *w[0], "BackorderRatio"), e.Backorder, 1e-12);
    EXPECT_NEAR(Num(t, *w[0], "InternalDemandMean"), e.Internal, 1e-9);
    EXPECT_EQ(Num(t, *w[0], "OrderMean"), 0);
    EXPECT_EQ(Num(t, *w[0], "PlannedReceiptMean"), e.Received);
    EXPECT_EQ(Num(t, *w[0], "OnHandMean"), e.Kept);
    EXPECT_NEAR(Num(t, *w[0], "UnitPenaltyCost"), 9, 1e-9);  // 1 x 0.9 / 0.1
    for (int p = 1; p < 4; ++p) EXPECT_TRUE(std::isnan(Num(t, *w[p], "UnitPenaltyCost")));
    const bool short_supply = e.Received < 80;
    const auto a = RowsOf(t, e.Net, "A"), b = RowsOf(t, e.Net, "B");
    ASSERT_EQ(a.size(), 4u);
    ASSERT_EQ(b.size(), 4u);
    EXPECT_EQ(Num(t, *a[0], "OrderMean"), 40);
    EXPECT_EQ(Num(t, *b[0], "OrderMean"), 40);
    EXPECT_EQ(Num(t, *a[0], "OrderVar"), 0);
    EXPECT_EQ(Num(t, *a[0], "PlannedReceiptMean"), 0);
    EXPECT_EQ(Num(t, *a[0], "ShortfallMean"), 0);
    EXPECT_EQ(Num(t, *b[0], "ShortfallMean"), short_supply ? 30 : 0);
    // A receives its 40 in period 2 (lead time 1): 40 - 10 owed - 10.
    EXPECT_EQ(Num(t, *a[1], "PlannedReceiptMean"), 40);
    EXPECT_EQ(Num(t, *a[1], "OnHandMean"), 20);
    for (const auto* row : w) EXPECT_EQ(row->back(), "SUCCESSFUL");
  }
}

// POLICY_ORDER with the closed-form policy: the policy columns are those
// OPTPOLICY computes from the same data; period 1 orders by the order rule
// from those levels and the stock (W: 100 on hand; A: 2 on hand, 3 due in
// period 2, lead time 1, position 5; B: 0), the orders of A and B are
// within W's stock, so filled; ReceiptQuantity is the stock of period 1,
// and in later periods the AMOUNT of the period plus what was allocated
// to arrive then (A's order in period 2).
TEST(PolicyOrder, ClosedFormLevelsAndOrders) {
  TovSandbox box;
  const std::string nodes =
      "NETWORKID,SKULOC,LEADTIME,HOLDINGCOST,SERVICELEVEL\nN,A,1,1,0.95\nN,B,0,1,0.9\nN,W,2,0.5,0."
      "9\n";
  const std::string arcs = "NETWORKID,PREDECESSOR,SUCCESSOR\nN,EXTERNAL,W\nN,W,A\nN,W,B\n";
  const std::string demand = "NETWORKID,SKULOC,PERIOD,MEAN,VARIANCE\nN,A,1,10,20\nN,B,1,6,9\n";
  const std::string inventory =
      "NETWORKID,SKULOC,PERIOD,AMOUNT\nN,A,1,2\nN,A,2,3\nN,B,1,0\nN,W,1,100\nN,W,3,7\n";
  const std::string options = "HORIZON=4 REPLICATIONS=50 ALGORITHM$=CLOSEFORM";
  const StepRun policy = RunVelt(box, "OPTPOLICY", nodes, arcs, demand, inventory, options);
  ASSERT_EQ(policy.Result.exit_code, 0) << policy.Result.log;
  const StepRun run = RunVelt(box, "POLICY_ORDER", nodes, arcs, demand, inventory, options);
  ASSERT_EQ(run.Result.exit_code, 0) << run.Result.log;
  const Table& t = run.Out;
  const Table policy_out = policy.Out;
  EXPECT_EQ(t[0],
            (std::vector<std::string>{"NetworkID", "SkuLoc", "Echelon", "Period", "ReorderLevel",
                                      "OrderUpToLevel", "SafetyStock", "OrderQuantity",
                                      "AllocatedQuantity", "ReceiptQuantity", "_STATUS_"}));
  ASSERT_EQ(t.size(), 1u + 3 * 4);
  struct Expect {
    const char* Sku;
    std::vector<double> Amount;
    int LeadTime;
  } expected[] = {{"A", {2, 3, 0, 0}, 1}, {"B", {0, 0, 0, 0}, 0}, {"W", {100, 0, 7, 0}, 2}};
  for (const Expect& e : expected) {
    SCOPED_TRACE(e.Sku);
    const auto rows = RowsOf(t, "N", e.Sku), levels = RowsOf(policy_out, "N", e.Sku);
    ASSERT_EQ(rows.size(), 4u);
    ASSERT_EQ(levels.size(), 4u);
    for (int p = 0; p < 4; ++p)
      for (const char* c : {"ReorderLevel", "OrderUpToLevel", "SafetyStock"})
        EXPECT_EQ(rows[p]->at(Column(t, c)), levels[p]->at(Column(policy_out, c))) << c << p;
    // The order rule on period 1's levels.
    double position = 0;
    for (int k = 0; k <= e.LeadTime; ++k) position += e.Amount[k];
    const double reorder = Num(t, *rows[0], "ReorderLevel"),
                 upto = Num(t, *rows[0], "OrderUpToLevel");
    const double order = position > reorder ? 0 : upto - position;
    EXPECT_EQ(Num(t, *rows[0], "OrderQuantity"), order);
    EXPECT_EQ(Num(t, *rows[0], "AllocatedQuantity"), order);
    if (std::string(e.Sku) != "W") {
      EXPECT_GT(order, 0);
    }
    std::vector<double> receipts = e.Amount;
    receipts[e.LeadTime] += order;
    for (int p = 0; p < 4; ++p) {
      if (p > 0) {
        EXPECT_TRUE(std::isnan(Num(t, *rows[p], "OrderQuantity")));
        EXPECT_TRUE(std::isnan(Num(t, *rows[p], "AllocatedQuantity")));
      }
      if (std::string(e.Sku) == "W" && p == 0) continue;  // W ships from its stock
      EXPECT_EQ(Num(t, *rows[p], "ReceiptQuantity"), receipts[p]) << p;
    }
  }
  // W shipped A's and B's orders from the 100 it had before shipping.
  EXPECT_EQ(Num(t, *RowsOf(t, "N", "W")[0], "ReceiptQuantity"), 100);
}

// Every run mode on one network of three echelons (a plant, two
// distribution centres, three stores, one of the centres selling too),
// every period an order period, with SPO$=YES for every optional column
// (and AMTLENGTH=HORIZON for optimal receipts over the whole horizon):
// no computed row leaves a column missing where it has a value. Missing
// is right only for: the order columns of POLICY_ORDER after period 1, the
// allocation and unit penalty cost of ORDER_KPI and POLICY_ORDER_KPI after
// period 1, and the rates of a period in which no replication had demand
// (the prediction modes).
TEST(EveryRunMode, ComputesEveryColumn) {
  TovSandbox box;
  const std::string nodes =
      "NETWORKID,SKULOC,LEADTIME,HOLDINGCOST,SERVICELEVEL,SERVICETYPE,BATCHSIZE\n"
      "N,P,2,0.2,0.9,RR,10\nN,D1,1,0.5,0.9,FR,5\nN,D2,1,0.5,0.9,RR,\n"
      "N,S1,1,1,0.95,RR,\nN,S2,0,1,0.9,FR,\nN,S3,1,1,0.1,BR,2\n";
  const std::string arcs =
      "NETWORKID,PREDECESSOR,SUCCESSOR\nN,EXTERNAL,P\nN,P,D1\nN,P,D2\nN,D1,S1\nN,D1,S2\nN,D2,S3\n";
  const std::string demand =
      "NETWORKID,SKULOC,PERIOD,MEAN,VARIANCE\nN,S1,1,10,20\nN,S2,1,6,9\nN,S3,1,8,16\n"
      "N,D2,1,3,4\n";
  const std::string inventory =
      "NETWORKID,SKULOC,PERIOD,AMOUNT,REORDERLEVEL,ORDERUPTOLEVEL\n"
      "N,P,1,40,150,200\nN,D1,1,20,50,70\nN,D2,1,10,40,60\nN,S1,1,5,25,35\nN,S1,2,4,25,35\n"
      "N,S2,1,3,12,18\nN,S3,1,0,20,30\n";
  for (int mode = 1; mode <= 9; ++mode) {
    const std::string objective = velt::e2e::kObjectives[mode];
    SCOPED_TRACE(objective);
    const StepRun run = RunVelt(box, objective, nodes, arcs, demand, inventory,
                                "HORIZON=5 REPLICATIONS=40; HIDDEN / SPO$=YES AMTLENGTH=HORIZON");
    ASSERT_EQ(run.Result.exit_code, 0) << run.Result.log;
    const Table& t = run.Out;
    ASSERT_GT(t.size(), 6u);
    const int period_col = Column(t, "Period");
    for (std::size_t r = 1; r < t.size(); ++r) {
      const auto& row = t[r];
      ASSERT_EQ(row.back(), "SUCCESSFUL");
      const int period = period_col < 0 ? 1 : std::stoi(row[period_col]);
      const double demand_seen =
          Num(t, row, "ExternalDemandMean") + Num(t, row, "InternalDemandMean");
      for (std::size_t c = 0; c < t[0].size(); ++c) {
        const std::string& name = t[0][c];
        if (name == "NetworkID" || name == "SkuLoc" || name == "_STATUS_" || !row[c].empty())
          continue;
        const bool after_first = period > 1;
        const bool allowed =
            (mode == 6 && after_first &&
             (name == "OrderQuantity" || name == "AllocatedQuantity" ||
              name == "UnitPenaltyCost")) ||
            ((mode == 7 || mode == 8) && after_first &&
             (name == "AllocatedQuantity" || name == "UnitPenaltyCost")) ||
            ((mode == 5 || mode == 7 || mode == 8) && !(demand_seen > 0) &&
             (name == "ReadyRate" || name == "FillRate" || name == "BackorderRatio"));
        EXPECT_TRUE(allowed) << name << " missing for " << row[1] << " in period " << period;
      }
    }
  }
}

}  // namespace
}  // namespace tov::test
