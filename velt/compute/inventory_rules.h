// inventory_rules.h - the rules of inventory, written once for every
// simulation and for the orders of the first period: how an order is sized
// (whole batches, the order limits), what a supplier can give a request and
// what the request gets, receiving, serving external demand, and the
// service tallies of a period.
//
// Every rule is written over a value type X: a plain double, or a pack of
// two or four doubles (the compiler's vector extension, simulate_packs.h),
// whose element-wise operators, comparisons and ?: apply lane by lane; so
// the period loop's packs and the scalar paths run the same definition.
// Where a run mode has a variant of its own it is a named parameter
// (OrderSizing), not a second copy of the rule.
//
// Its functions have internal linkage: the period loop is also built for
// processors with AVX2 (simulate_wide.cpp), and a copy emitted there must
// never be the one the rest of the program calls.
#ifndef TOV_VELT_COMPUTE_INVENTORY_RULES_H
#define TOV_VELT_COMPUTE_INVENTORY_RULES_H

#include <cmath>
#include <limits>

#include "distlib/distlib.h"
#include "velt/compute/simulate_packs.h"

namespace tov::velt {

// How a run mode sizes an order: which batches round it, how, and how
// close to an order limit a quantity may come before it is moved to it.
struct OrderSizing {
  double BatchAbove;  // batch sizes above this round the quantity up
  bool Exact;         // rounded by CeilMultiple, else as ceil(x / b) * b
  double LimitTol;    // below OrderMin + LimitTol: OrderMin; above OrderMax + LimitTol: OrderMax
};
// An order's batch and limits.
struct OrderTerms {
  double Batch;         // BatchSize
  double BatchInverse;  // 1 / Batch (only read by exact rounding)
  double Min, Max;      // OrderMin, OrderMax
};

namespace {

// ---------------------------------------------------------------------------
// Tolerances
// ---------------------------------------------------------------------------

constexpr double kZero = dist::kZeroTol;                // requests at or below are none
constexpr double kLevelTol = 1e-5;                      // tolerance of levels and quantities
constexpr double kBatchFloor = 1.00001;                 // batch sizes above round quantities
constexpr double kUnitQuantity = num::kOnePlusZeroTol;  // arc quantities at or below count as 1
// The trigger of a period without levels (or not an order period).
constexpr double kNoOrder = -std::numeric_limits<double>::infinity();

// ---------------------------------------------------------------------------
// Whole batches
// ---------------------------------------------------------------------------

// ceil(x / b) * b for b > 1: the product estimate is corrected by one step
// either way, so whole multiples stay exact (x * (1/49) * 49 may fall short).
inline double CeilMultiple(double x, double b, double inverse) {
  double k = std::ceil(x * inverse);
  if ((k - 1.0) * b >= x)
    k -= 1.0;
  else if (k * b < x)
    k += 1.0;
  return k * b;
}

// floor(a / b) * b for b > 1, exact in the same way.
inline double FloorMultiple(double a, double b, double inverse) {
  double k = std::floor(a * inverse);
  if ((k + 1.0) * b <= a)
    k += 1.0;
  else if (k * b > a)
    k -= 1.0;
  return k * b;
}

// Rounds every element of a pack up to a multiple of b with CeilMultiple
// (kept out of line: working on single elements would move the caller's
// packs to memory).
template <typename X>
[[gnu::noinline]] X CeilMultiples(X x, double b, double inverse) {
  for (int i = 0; i < Width<X>(); ++i) SetElement(x, i, CeilMultiple(Element(x, i), b, inverse));
  return x;
}

// ---------------------------------------------------------------------------
// Sizing an order
// ---------------------------------------------------------------------------

// The network simulation (predictions, the network-wide correction): whole
// multiples stay exact, and a batch of 1.00001 or less is none.
constexpr OrderSizing kSimulationSizing{kBatchFloor, true, kLevelTol};
// The simulated policy's runs of one SKU-location (its corrections and the
// orders it passes on as its suppliers' demand).
constexpr OrderSizing kNodeSizing{1.0, false, kLevelTol};
// The orders of the first period (CREATEORDER and the order modes): the
// limits first moved inward to whole batches (LimitsInBatches), then no
// tolerance (a quantity at OrderMax is OrderMax).
constexpr OrderSizing kOrderSizing{1.0, false, 0.0};

// The quantity x kept within the order limits low and high (per lane).
template <typename X>
inline X WithinOrderLimits(X x, X low, X high, double tol = kLevelTol) {
  return x < low + tol ? low : (x > high + tol ? high : x);
}

// x rounded up to whole batches of `batch` (inverse: 1 / batch) as `sizing`
// rounds them.
template <typename X>
inline X InWholeBatches(X x, double batch, double inverse, const OrderSizing& sizing) {
  if (!(batch > sizing.BatchAbove)) return x;
  if (sizing.Exact) return CeilMultiples(x, batch, inverse);
  for (int i = 0; i < Width<X>(); ++i) SetElement(x, i, std::ceil(Element(x, i) / batch) * batch);
  return x;
}

// The step of a rationing supplier's allocation: one batch, or one unit
// without batches.
inline double BatchUnit(double batch) {
  return batch > 1 ? batch : 1.0;
}

// The order limits of the first period's orders: OrderMin raised and
// OrderMax lowered to whole batches.
inline OrderTerms LimitsInBatches(OrderTerms terms) {
  if (terms.Batch > 1) {
    terms.Min = std::ceil(terms.Min / terms.Batch) * terms.Batch;
    terms.Max = std::floor(terms.Max / terms.Batch) * terms.Batch;
  }
  return terms;
}

// The quantity x rounded up to whole batches and kept within the order
// limits: the order of a position x below the order-up-to level, and what
// a request x gets from suppliers that hold enough.
template <typename X>
inline X SizedQuantity(const OrderTerms& terms, X x, const OrderSizing& sizing) {
  x = InWholeBatches(x, terms.Batch, terms.BatchInverse, sizing);
  return WithinOrderLimits(x, X{} + terms.Min, X{} + terms.Max, sizing.LimitTol);
}

// The order rule: no order where `none` (a period without levels, or a
// position above the trigger: the reorder level, plus the level tolerance
// where the run mode allows one), else the gap to the order-up-to level
// sized by `size`.
template <typename X, typename Mask, typename Size>
inline X OrderOf(Mask none, X gap, Size size) {
  const X x = size(gap);
  return none ? X{} : x;
}
// Whether a period of trigger `trigger` orders nothing at `position`.
template <typename X>
inline auto OrdersNothing(X trigger, X position) {
  return (trigger == kNoOrder) | (trigger < position);
}

// The inventory position: on hand, plus what is due to the node, less its
// external backorders and what its successors are owed, plus what is on its
// way within the lead time (`window`).
template <typename X>
inline X PositionOf(X on_hand, X due, X backlog, X owed, X window) {
  return on_hand + due - backlog - owed + window;
}

// ---------------------------------------------------------------------------
// What a supplier can give, what a request gets
// ---------------------------------------------------------------------------

// A supplier's stock counted in units of the request (arc quantity q per
// unit; quantities at or below kUnitQuantity count as 1).
inline double ShareOfStock(double stock, double quantity) {
  return quantity > kUnitQuantity ? stock / quantity : stock;
}

// What fits in `available` units of the suppliers' stock: whole batches,
// none below the order minimum.
inline double WhatFits(const OrderTerms& terms, double available) {
  if (!(available > 0.0)) return 0.0;
  const double q = terms.Batch > kBatchFloor
                       ? FloorMultiple(available, terms.Batch, terms.BatchInverse)
                       : available;
  return q < terms.Min + kLevelTol ? 0.0 : q;
}

// What a request x gets from suppliers that can give `available` of it:
// the request sized (whole batches, within the order limits) where they
// hold that much, else what fits in their stock.
inline double ShipmentOf(const OrderTerms& terms, double x, double available) {
  if (available < x) return WhatFits(terms, available);
  const double y = SizedQuantity(terms, x, kSimulationSizing);
  return y > available ? WhatFits(terms, available) : y;
}

// What stays due of a request x that got `ship`: a request cut to the order
// maximum stays due for the rest; one rounded up to a batch or the minimum
// is settled in full.
template <typename X>
inline X StillDue(X x, X ship) {
  return x > ship ? x - ship : X{};
}

// ---------------------------------------------------------------------------
// Receiving and serving demand
// ---------------------------------------------------------------------------

// A period's receipts: into stock; the window of pipeline periods the
// position counts moves on by one, taking in what enters its far end.
// Sets on_hand and window; returns what stays in transit.
template <typename X>
inline X Receive(X received, X entering, X& on_hand, X& window) {
  on_hand = on_hand + received;
  const X in_transit = window - received;
  window = in_transit + entering;
  return in_transit;
}

// Net stock split into what is on hand and what is backordered.
template <typename X>
inline X OnHandOf(X net) {
  return net > 0.0 ? net : X{};
}
template <typename X>
inline X BacklogOf(X net) {
  return net < 0.0 ? -net : X{};
}

// External demand d served from stock: old backorders first, then the
// period's demand; what is not served is backordered. Returns the net stock
// (on hand less backorders less d) before it is split.
template <typename X>
inline X ServeDemand(X& on_hand, X& backlog, X d) {
  const X net = on_hand - backlog - d;
  on_hand = OnHandOf(net);
  backlog = BacklogOf(net);
  return net;
}

// ---------------------------------------------------------------------------
// Service tallies of a period
// ---------------------------------------------------------------------------

// The period's backorders: the external backlog plus what the successors
// are owed beyond the stock on hand.
template <typename X>
inline X BackordersOf(X backlog, X owed, X on_hand) {
  const X uncovered = owed - on_hand;
  return backlog + (uncovered > 0.0 ? uncovered : X{});
}
// The demand d filled with backorders b: b is +0 or above; with demand,
// d - b where d covers b, none where it does not, all of d where b is 0;
// without demand (d <= 0) d - b is at most 0 and adds nothing.
template <typename X>
inline X FilledOf(X d, X b) {
  return d >= b ? d - b : X{};
}
// The demand d not filled with backorders b (b >= 0): the same split as
// FilledOf seen from the other side (the network's statistics sum what was
// filled, the runs of one SKU-location what was not).
template <typename X>
inline X UnfilledOf(X d, X b) {
  return d < b ? d : b;
}
// Whether the period has demand, and whether it is ready (demand and no
// backorders).
template <typename X>
inline auto HasDemand(X d) {
  return d > 0.0;
}
template <typename X>
inline auto IsReady(X d, X b) {
  return (d > 0.0) & (b <= 0.0);
}

// ---------------------------------------------------------------------------
// A SKU-location run alone
// ---------------------------------------------------------------------------

// One SKU-location simulated by itself (the simulated policy's runs), by
// the rules above: stock on hand and external backorders apart, shipments
// on their way in a ring of arrival periods (slot j of the ring arrives j
// periods from now: Ring[(Base + j) & Mask]), and the window of the
// position. Its window holds everything on order, also what a longer lead
// time of an earlier replication still has under way, so nothing enters
// at its far end; no successor is owed and nothing stays due, since the
// supplier is taken to ship every order at once.
struct LoneNode {
  double* Ring;
  int64_t Mask;
  int64_t Base = 0;
  double OnHand = 0.0, Backlog = 0.0, Window = 0.0;

  // A ring of Mask + 1 slots (a power of two), emptied.
  LoneNode(double* ring, int64_t mask) : Ring(ring), Mask(mask) { Clear(); }
  void Clear() {
    for (int64_t j = 0; j <= Mask; ++j) Ring[j] = 0.0;
    Base = 0;
    OnHand = Backlog = Window = 0.0;
  }
  // What arrives j periods from now.
  double Arriving(int64_t j) const { return Ring[(Base + j) & Mask]; }
  // The inventory position before ordering.
  double Position() const { return PositionOf(OnHand, 0.0, Backlog, 0.0, Window); }
  // A shipment of q arriving `lead` periods from now (0: this period).
  void Ship(int64_t lead, double q) {
    Ring[(Base + lead) & Mask] += q;
    Window += q;
  }
  // This period's arrivals into stock; the ring moves on by a period.
  double ReceivePeriod() {
    const double received = TakeArrivals();
    Receive(received, 0.0, OnHand, Window);
    return received;
  }
  // This period's arrivals taken out of the ring, which moves on by a
  // period (the stock left to the caller).
  double TakeArrivals() {
    double& slot = Ring[Base & Mask];
    const double arriving = slot;
    slot = 0.0;
    ++Base;
    return arriving;
  }
  // External demand d served; returns the net stock it leaves.
  double Serve(double d) { return ServeDemand(OnHand, Backlog, d); }
};

// The service counts of a SKU-location run alone and the measures they
// give: periods with demand and those ready, demand and its squares, the
// demand not filled, and the backorders of the periods not ready.
struct LoneTally {
  int64_t DemandPeriods = 0, ReadyPeriods = 0;
  double Demand = 0, Squares = 0, Unfilled = 0, Backlog = 0;

  // One period: demand d served, leaving net stock `after`.
  void Count(double d, double after) {
    const double b = BacklogOf(after);
    if (HasDemand(d)) {
      ++DemandPeriods;
      Demand += d;
      Squares += d * d;
      if (IsReady(d, b)) {
        ++ReadyPeriods;
        return;
      }
      Unfilled += UnfilledOf(d, b);
    }
    Backlog += b;
  }
  // The measures into `sim`; the mean and variance of the demand per period
  // over `periods` periods.
  void Store(NodeSimulation& sim, double periods) const {
    if (DemandPeriods > 0 && Demand > 0.0) {
      sim.ReadyRate = static_cast<double>(ReadyPeriods) / static_cast<double>(DemandPeriods);
      sim.FillRate = 1.0 - Unfilled / Demand;
      sim.BackorderRatio = Backlog / Demand;
    } else {
      sim.ReadyRate = sim.FillRate = 1.0;
      sim.BackorderRatio = 0.0;
    }
    const double n = periods > 0 ? periods : 1.0;
    sim.SimMeanDemand = Demand / n;
    const double v = Squares / n - sim.SimMeanDemand * sim.SimMeanDemand;
    sim.SimVarDemand = v > 0.0 ? v : 0.0;
  }
};

}  // namespace
}  // namespace tov::velt

#endif
