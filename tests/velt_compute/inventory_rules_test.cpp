// The rules of inventory by themselves: an order sized by each run mode's
// variant (whole batches, the order limits with and without their
// tolerance, the limits in whole batches of the first period's orders),
// what a request gets from a short supplier, demand served from stock and
// the split of a period's demand into filled and unfilled; and every rule
// on a pack of two lanes giving, lane by lane, what it gives one value.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "velt/compute/inventory_rules.h"

namespace tov::velt {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

OrderTerms Terms(double batch, double min, double max) {
  return {batch, 1.0 / batch, min, max};
}

struct SizingCase {
  const char* What;
  OrderTerms Terms;
  double X;
  double Simulation, Node, Order;  // SizedQuantity by kSimulationSizing, kNodeSizing, kOrderSizing
};

TEST(InventoryRules, EachRunModeSizesAnOrderByItsOwnVariant) {
  const SizingCase cases[] = {
      // Up to the next multiple of 5; a whole multiple stays.
      {"7 in batches of 5", Terms(5, 0, kInf), 7, 10, 10, 10},
      {"10 in batches of 5", Terms(5, 0, kInf), 10, 10, 10, 10},
      {"10.5 in batches of 5", Terms(5, 0, kInf), 10.5, 15, 15, 15},
      // 3 below OrderMin 8: 8.
      {"3 below the minimum", Terms(1, 8, 20), 3, 8, 8, 8},
      // Within 1e-5 above OrderMin the simulations take the minimum, the
      // first period's orders keep x.
      {"just above the minimum", Terms(1, 8, 20), 8 + 0.5e-5, 8, 8, 8 + 0.5e-5},
      // Within 1e-5 above OrderMax the simulations keep x, the first
      // period's orders cut it to 20.
      {"just above the maximum", Terms(1, 8, 20), 20 + 0.5e-5, 20 + 0.5e-5, 20 + 0.5e-5, 20},
      {"well above the maximum", Terms(1, 8, 20), 20.001, 20, 20, 20},
      // 19 in batches of 4 is 20, above OrderMax 18: 18.
      {"a batch above the maximum", Terms(4, 0, 18), 19, 18, 18, 18},
  };
  for (const SizingCase& c : cases) {
    SCOPED_TRACE(c.What);
    EXPECT_EQ(SizedQuantity(c.Terms, c.X, kSimulationSizing), c.Simulation);
    EXPECT_EQ(SizedQuantity(c.Terms, c.X, kNodeSizing), c.Node);
    EXPECT_EQ(SizedQuantity(c.Terms, c.X, kOrderSizing), c.Order);
  }
}

TEST(InventoryRules, TheFirstPeriodsOrderLimitsComeInWholeBatches) {
  // BATCHSIZE 5: OrderMin 7 raised to 10, OrderMax 12 lowered to 10; a
  // request of 3 orders 10.
  const OrderTerms t = LimitsInBatches(Terms(5, 7, 12));
  EXPECT_EQ(t.Min, 10.0);
  EXPECT_EQ(t.Max, 10.0);
  EXPECT_EQ(SizedQuantity(t, 3.0, kOrderSizing), 10.0);
  // BATCHSIZE 1 moves nothing.
  const OrderTerms one = LimitsInBatches(Terms(1, 7.5, 12.5));
  EXPECT_EQ(one.Min, 7.5);
  EXPECT_EQ(one.Max, 12.5);
  // Whole multiples stay where they are, whatever 1/49 rounds to.
  EXPECT_EQ(CeilMultiple(49.0 * 7, 49.0, 1.0 / 49.0), 343.0);
  EXPECT_EQ(FloorMultiple(49.0 * 7, 49.0, 1.0 / 49.0), 343.0);
  EXPECT_EQ(FloorMultiple(49.0 * 7 - 1e-9, 49.0, 1.0 / 49.0), 294.0);
}

TEST(InventoryRules, AShortSupplierShipsWhatFitsInWholeBatches) {
  struct Case {
    const char* What;
    OrderTerms Terms;
    double Request, Available, Ship, Due;
  };
  const Case cases[] = {
      // Batches of 10, 25 available for 30: 20 ship, 10 stay due.
      {"two batches of three", Terms(10, 0, kInf), 30, 25, 20, 10},
      // Enough stock: the request rounded up to a batch ships in full.
      {"rounded up from enough stock", Terms(5, 0, kInf), 7, 100, 10, 0},
      // Enough for the request but not for its batch: what fits.
      {"enough for the request, not its batch", Terms(5, 0, kInf), 7, 8, 5, 2},
      // What fits is below OrderMin 8: nothing ships.
      {"below the minimum", Terms(1, 8, kInf), 12, 5, 0, 12},
      // Cut to OrderMax 6: the rest stays due.
      {"cut to the maximum", Terms(1, 0, 6), 9, 100, 6, 3},
      {"nothing in stock", Terms(1, 0, kInf), 4, 0, 0, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    const double ship = ShipmentOf(c.Terms, c.Request, c.Available);
    EXPECT_EQ(ship, c.Ship);
    EXPECT_EQ(StillDue(c.Request, ship), c.Due);
  }
  // Two units of a supplier per unit of the request: 9 in stock give 4.5.
  EXPECT_EQ(ShareOfStock(9.0, 2.0), 4.5);
  EXPECT_EQ(ShareOfStock(9.0, 1.0), 9.0);
}

TEST(InventoryRules, DemandIsServedAfterTheOldBackordersAndSplitIntoFilledAndUnfilled) {
  struct Case {
    double OnHand, Backlog, Demand, NewOnHand, NewBacklog;
  };
  const Case cases[] = {
      {10, 2, 3, 5, 0},  // 2 old backorders, then 3: 5 left
      {5, 2, 4, 0, 1},   // 5 serve the 2 old and 3 of 4: 1 backordered
      {0, 3, 2, 0, 5},   // nothing on hand: 3 + 2 backordered
      {4, 0, 4, 0, 0},   // exactly enough
  };
  for (const Case& c : cases) {
    double on_hand = c.OnHand, backlog = c.Backlog;
    ServeDemand(on_hand, backlog, c.Demand);
    EXPECT_EQ(on_hand, c.NewOnHand);
    EXPECT_EQ(backlog, c.NewBacklog);
  }
  // Demand 4 with 1 backordered after the period: 3 filled, 1 not; with 6
  // backordered (old ones too) none of the 4 is filled.
  EXPECT_EQ(FilledOf(4.0, 1.0), 3.0);
  EXPECT_EQ(UnfilledOf(4.0, 1.0), 1.0);
  EXPECT_EQ(FilledOf(4.0, 6.0), 0.0);
  EXPECT_EQ(UnfilledOf(4.0, 6.0), 4.0);
  EXPECT_TRUE(IsReady(4.0, 0.0));
  EXPECT_FALSE(IsReady(4.0, 1.0));
  EXPECT_FALSE(IsReady(0.0, 0.0));  // no demand: not a ready period
  // Backorders: 2 of the successors' 5 owed are not covered by 3 on hand.
  EXPECT_EQ(BackordersOf(1.0, 5.0, 3.0), 3.0);
  EXPECT_EQ(BackordersOf(1.0, 2.0, 3.0), 1.0);
  // Receipts: 4 arrive into 6 on hand; of 10 on the way 6 stay, and 3 more
  // enter the window at its far end.
  double on_hand = 6, window = 10;
  EXPECT_EQ(Receive(4.0, 3.0, on_hand, window), 6.0);
  EXPECT_EQ(on_hand, 10.0);
  EXPECT_EQ(window, 9.0);
}

TEST(InventoryRules, APackOfTwoLanesGivesWhatEachLaneGivesAlone) {
  using Two = Pair;  // two doubles in one register (simulate_packs.h)
  const double xs[][2] = {{7, 10.5}, {3, 20.001}, {8 - 0.5e-5, 20 + 0.5e-5}, {-2, 0}};
  const OrderTerms terms[] = {Terms(5, 0, kInf), Terms(1, 8, 20), Terms(4, 0, 18)};
  for (const OrderTerms& t : terms)
    for (const auto& x : xs) {
      const Two pack = {x[0], x[1]};
      const Two sized = SizedQuantity(t, pack, kSimulationSizing);
      const Two nodes = SizedQuantity(t, pack, kNodeSizing);
      Two on_hand = {x[0], x[1]}, backlog = {1.0, 2.0};
      ServeDemand(on_hand, backlog, Two{3.0, 3.0});
      for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(sized[i], SizedQuantity(t, x[i], kSimulationSizing));
        EXPECT_EQ(nodes[i], SizedQuantity(t, x[i], kNodeSizing));
        double oh = x[i], bl = i == 0 ? 1.0 : 2.0;
        ServeDemand(oh, bl, 3.0);
        EXPECT_EQ(on_hand[i], oh);
        EXPECT_EQ(backlog[i], bl);
      }
    }
}

// A SKU-location run alone, traced by hand over five periods (ring of 8):
//   start: 10 arriving in period 0.
//   p0: position 10; 10 arrive, demand 3 -> 7 on hand (ready).
//   p1: position 7; 5 ordered with lead time 3 (arrives p4): position 12;
//       demand 9 -> 2 backordered (2 unfilled).
//   p2: position -2 + 5 = 3; 4 ordered with lead time 1 (arrives p3, before
//       the earlier order): position 7, the window holding both; demand 1
//       -> 3 backordered (1 unfilled).
//   p3: position -3 + 9 = 6; 4 arrive -> 1 on hand, 5 still on the way; no
//       demand.
//   p4: position 1 + 5 = 6; 5 arrive -> 6 on hand, nothing on the way.
// Demand in 3 periods, 1 ready; demand 13, 3 unfilled, backorders 2 + 3.
TEST(InventoryRules, ALoneSkuLocationCountsEverythingOnOrderInItsPosition) {
  double ring[8];
  LoneNode run(ring, 7);
  LoneTally tally;
  run.Ship(0, 10.0);
  EXPECT_EQ(run.Position(), 10.0);
  EXPECT_EQ(run.ReceivePeriod(), 10.0);
  tally.Count(3.0, run.Serve(3.0));
  EXPECT_EQ(run.OnHand, 7.0);

  EXPECT_EQ(run.Position(), 7.0);
  run.Ship(3, 5.0);
  EXPECT_EQ(run.Position(), 12.0);
  EXPECT_EQ(run.ReceivePeriod(), 0.0);
  tally.Count(9.0, run.Serve(9.0));
  EXPECT_EQ(run.OnHand, 0.0);
  EXPECT_EQ(run.Backlog, 2.0);

  EXPECT_EQ(run.Position(), 3.0);
  run.Ship(1, 4.0);
  EXPECT_EQ(run.Position(), 7.0);
  EXPECT_EQ(run.Arriving(1), 4.0);
  EXPECT_EQ(run.Arriving(2), 5.0);
  EXPECT_EQ(run.ReceivePeriod(), 0.0);
  tally.Count(1.0, run.Serve(1.0));
  EXPECT_EQ(run.Backlog, 3.0);

  EXPECT_EQ(run.Position(), 6.0);
  EXPECT_EQ(run.ReceivePeriod(), 4.0);
  tally.Count(0.0, run.Serve(0.0));
  EXPECT_EQ(run.OnHand, 1.0);
  EXPECT_EQ(run.Backlog, 0.0);
  EXPECT_EQ(run.Window, 5.0);

  EXPECT_EQ(run.Position(), 6.0);
  EXPECT_EQ(run.ReceivePeriod(), 5.0);
  EXPECT_EQ(run.OnHand, 6.0);
  EXPECT_EQ(run.Window, 0.0);

  NodeSimulation sim{};
  tally.Store(sim, 4.0);
  EXPECT_EQ(sim.ReadyRate, 1.0 / 3.0);
  EXPECT_EQ(sim.FillRate, 1.0 - 3.0 / 13.0);
  EXPECT_EQ(sim.BackorderRatio, 5.0 / 13.0);
  EXPECT_EQ(sim.SimMeanDemand, 13.0 / 4.0);

  // Cleared: nothing on hand, owed or on the way.
  run.Clear();
  EXPECT_EQ(run.Position(), 0.0);
  for (int64_t j = 0; j < 8; ++j) EXPECT_EQ(run.Arriving(j), 0.0);
}

}  // namespace
}  // namespace tov::velt
