// The spread of the inventory position after ordering, which the simulated
// policy searches its first levels over, end to end through the tov
// command: a span whose offsets round across a whole unit, and lots and
// order minimums far beyond the demand of the run, which are held in a
// bounded number of cells.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "tests/velt_validate/e2e_util.h"

namespace tov::test {
namespace {

using velt::e2e::Column;
using velt::e2e::Num;
using velt::e2e::RowsOf;
using velt::e2e::StepRun;
using velt::e2e::Table;

// One VELT step on the four inputs with --alloc-stats; `Peak` is the most
// bytes the procedures held at once (-1 when the log does not say).
struct StatRun {
  StepRun Step;
  double Peak = -1;
};

StatRun RunWithStats(const TovSandbox& box, const std::string& objective, const std::string& nodes,
                     const std::string& arcs, const std::string& demand,
                     const std::string& inventory, const std::string& options) {
  box.Write("nodes.csv", nodes);
  box.Write("arcs.csv", arcs);
  box.Write("demand.csv", demand);
  box.Write("inv.csv", inventory);
  std::filesystem::remove(box.Path("out.csv"));
  std::filesystem::remove(box.Path("msgs.csv"));
  const std::string program =
      "LIBNAME d '.';\nPROC VELT NODEDATA=d.nodes ARCDATA=d.arcs DEMANDDATA=d.demand "
      "INVENTORYDATA=d.inv OUT=d.out MESSAGE=d.msgs OBJECTIVE=" +
      objective + " " + options + ";\nRUN;\n";
  StatRun run;
  run.Step.Result = box.Run(program, "--alloc-stats");
  run.Step.Messages = velt::e2e::ReadCsv(box.Path("msgs.csv"));
  run.Step.Out = velt::e2e::ReadCsv(box.Path("out.csv"));
  const std::string& log = run.Step.Result.log;
  const std::string head = "; at most ", tail = " bytes were in use at once";
  const std::size_t at = log.find(head), end = log.find(tail);
  if (at != std::string::npos && end != std::string::npos && end > at)
    run.Peak = std::stod(log.substr(at + head.size(), end - at - head.size()));
  return run;
}

// One SKU-location ordering in lots of 10 every 1.5 periods on average,
// with an order quantity over its review period (SS), lead times of 2 to 3
// periods, half a unit of the external source per unit received, and no
// order allowed in period 1. Its positions after ordering span whole units
// plus rounding: the offsets from the order-up-to level, rounded down one
// by one, reach one unit more than the span rounded as a whole, and the
// search over them read one cell past the histogram (the sanitizer build
// reports it; the normal build averaged in whatever lay behind and planned
// other levels, with the network reported SUCCESSFUL either way).
TEST(PositionOffsets, OffsetsThatRoundAcrossAUnitStayInsideTheHistogram) {
  const std::string nodes =
      "NETWORKID,SKULOC,LEADTIME,LEADTIMEMAX,HOLDINGCOST,SERVICELEVEL,SERVICETYPE,POLICY,BATCHSIZE,"
      "DEMANDINTERVAL\nN,X,2,3,1,0.95,RR,SS,10,1.5\n";
  const std::string arcs = "NETWORKID,PREDECESSOR,SUCCESSOR,QUANTITY\nN,EXTERNAL,X,0.5\n";
  const std::string demand = "NETWORKID,SKULOC,PERIOD,MEAN,VARIANCE\nN,X,1,20,10\nN,X,3,0,0\n";
  const std::string inventory = "NETWORKID,SKULOC,PERIOD,AMOUNT,ORDERFLAG\nN,X,1,5,0\n";
  const std::string options =
      "HORIZON=3 REPLICATIONS=50 DEMANDMODEL=DISCRETE POLICYPARM=DOUBLE; HIDDEN / RANDSEED=94";
  for (const char* mode : {"POLICY_ORDER", "POLICY_ORDER_KPI", "OPTPOLICY ALGORITHM$=LOCATION"}) {
    SCOPED_TRACE(mode);
    TovSandbox box;
    const StatRun run = RunWithStats(box, mode, nodes, arcs, demand, inventory, options);
    ASSERT_TRUE(RanToEnd(run.Step.Result));
    ASSERT_EQ(run.Step.Result.exit_code, 0) << run.Step.Result.log;
    EXPECT_EQ(run.Step.Statuses(), (std::map<std::string, std::string>{{"N", "SUCCESSFUL"}}));
    const Table& t = run.Step.Out;
    const auto rows = RowsOf(t, "N", "X");
    ASSERT_EQ(rows.size(), 3u);
    // Period 2 may order: finite levels, the order-up-to level not below
    // the reorder level.
    const double s = Num(t, *rows[1], "ReorderLevel"), S = Num(t, *rows[1], "OrderUpToLevel");
    ASSERT_TRUE(std::isfinite(s) && std::isfinite(S));
    EXPECT_GE(S, s);
    if (std::string(mode) == "POLICY_ORDER") {
      // Period 1 may not order.
      EXPECT_EQ(Num(t, *rows[0], "OrderQuantity"), 0);
    }
  }
}

// Lots and order minimums far beyond the demand of a whole run. Each
// network is one SKU-location A (SS, lead time 1, ready rate 0.9), alone or
// supplied by W (BS), demand 5 to 30 a period over 6 periods and 50
// replications: about 6,000 units in all. Whether the lot is 50,000 (held
// in single-unit cells) or 10^8 or 2^31 - 1, or the order minimum 10^8 or
// 10^15 (the largest quantity the row checks accept), one order outlasts
// the run:
// - Without AMOUNT (the levels corrected by simulating A alone over the
//   replications, run on from one to the next): with the lowest levels
//   allowed, reorder level -1 and order-up-to level 0, A is short in
//   periods 1 and 2 only (its order of period 2 arrives in period 3), a
//   ready rate of 298/300 above the target, so those are its levels in
//   every period.
// - With AMOUNT (each period corrected over a window from the stock given):
//   A plans the levels of the network with the lot of 50,000.
// - W, ordering for A's lots, keeps a multiple of the lot, and one lot is
//   the least that ships A's order: W's order-up-to level of period 1 is
//   the lot.
// - POLICY_ORDER orders one lot (or the minimum) in period 1.
// One cell per unit took 2.35 GB for 10^8 and 16.8 GB for 2^31 - 1; the
// spread is now held in at most 65,536 cells (1.5 MB with the search's
// evaluations).
TEST(PositionOffsets, HugeLotsAndMinimumsInBoundedMemory) {
  struct Network {
    const char* Id;
    const char* Lot;
    const char* Minimum;
    double Order;  // the order of period 1 from a position of at most its reorder level
  };
  const Network networks[] = {{"REF", "50000", "", 50000},
                              {"LOT8", "100000000", "", 1e8},
                              {"LOT31", "2147483647", "", 2147483647.0},
                              {"MIN8", "", "100000000", 1e8},
                              {"MIN15", "", "1e15", 1e15}};
  auto isLot = [](const Network& n) { return *n.Lot != 0; };
  std::string nodes =
      "NETWORKID,SKULOC,LEADTIME,HOLDINGCOST,SERVICELEVEL,SERVICETYPE,POLICY,"
      "BATCHSIZE,ORDERMIN\n";
  std::string arcs = "NETWORKID,PREDECESSOR,SUCCESSOR\n";
  std::string demand = "NETWORKID,SKULOC,PERIOD,MEAN,VARIANCE\n";
  std::string flags = "NETWORKID,SKULOC,PERIOD,ORDERFLAG\n";
  std::string amounts = "NETWORKID,SKULOC,PERIOD,AMOUNT\n";
  const double means[] = {12, 30, 5, 18, 25, 9};
  for (const char* suffix : {"", "2"}) {
    for (const Network& n : networks) {
      const std::string id = std::string(n.Id) + suffix;
      if (*suffix != 0) {  // the two-echelon networks: W supplies A
        nodes += id + ",W,1,1,0.9,RR,BS,,\n";
        arcs += id + ",EXTERNAL,W\n" + id + ",W,A\n";
        flags += id + ",W,1,1\n";
        amounts += id + ",W,1,5\n";
      } else {
        arcs += id + ",EXTERNAL,A\n";
      }
      nodes += id + ",A,1,1,0.9,RR,SS," + n.Lot + "," + n.Minimum + "\n";
      for (int p = 0; p < 6; ++p)
        demand += id + ",A," + std::to_string(p + 1) + "," + std::to_string(means[p]) + "," +
                  std::to_string(2 * means[p]) + "\n";
      flags += id + ",A,1,1\n";
      amounts += id + ",A,1,5\n";
    }
  }
  // Without AMOUNT the levels are corrected by simulation, with AMOUNT by
  // the windows after the given stock.
  const struct {
    const char* Mode;
    bool Amounts;
  } modes[] = {{"OPTPOLICY ALGORITHM$=LOCATION", false},
               {"OPTPOLICY ALGORITHM$=NETWORK", false},
               {"POLICY_ORDER", true},
               {"POLICY_ORDER_KPI", true}};
  for (const auto& m : modes) {
    SCOPED_TRACE(m.Mode);
    TovSandbox box;
    const StatRun run = RunWithStats(box, m.Mode, nodes, arcs, demand, m.Amounts ? amounts : flags,
                                     "HORIZON=6 REPLICATIONS=50; HIDDEN / RANDSEED=5");
    ASSERT_TRUE(RanToEnd(run.Step.Result));
    ASSERT_EQ(run.Step.Result.exit_code, 0) << run.Step.Result.log;
    ASSERT_GT(run.Peak, 0) << run.Step.Result.log;
    EXPECT_LT(run.Peak, 8e6) << "bytes held at once";
    const Table& t = run.Step.Out;
    for (const char* suffix : {"", "2"}) {
      const auto ref = RowsOf(t, std::string("REF") + suffix, "A");
      ASSERT_EQ(ref.size(), 6u);
      for (const Network& n : networks) {
        const std::string id = std::string(n.Id) + suffix;
        SCOPED_TRACE(id);
        const auto rows = RowsOf(t, id, "A");
        ASSERT_EQ(rows.size(), 6u);
        for (std::size_t p = 0; p < 6; ++p) {
          EXPECT_EQ(rows[p]->at(Column(t, "_STATUS_")), "SUCCESSFUL");
          const double s = Num(t, *rows[p], "ReorderLevel"), S = Num(t, *rows[p], "OrderUpToLevel");
          if (m.Amounts) {
            EXPECT_EQ(s, Num(t, *ref[p], "ReorderLevel")) << "period " << p + 1;
            EXPECT_EQ(S, Num(t, *ref[p], "OrderUpToLevel")) << "period " << p + 1;
          } else {
            EXPECT_EQ(s, -1) << "period " << p + 1;
            EXPECT_EQ(S, 0) << "period " << p + 1;
          }
        }
        if (*suffix != 0 && isLot(n)) {
          const auto w = RowsOf(t, id, "W");
          ASSERT_EQ(w.size(), 6u);
          EXPECT_EQ(Num(t, *w[0], "OrderUpToLevel"), n.Order);
        }
        if (std::string(m.Mode) == "POLICY_ORDER") {
          // The order rule on period 1: the 5 units given are at most the
          // reorder level, so A orders up to its level, which one lot (or
          // the minimum) covers.
          const double s = Num(t, *rows[0], "ReorderLevel"), S = Num(t, *rows[0], "OrderUpToLevel");
          ASSERT_LE(5, s);
          ASSERT_LT(S - 5, n.Order);
          EXPECT_EQ(Num(t, *rows[0], "OrderQuantity"), n.Order);
        }
      }
    }
  }
}

}  // namespace
}  // namespace tov::test
