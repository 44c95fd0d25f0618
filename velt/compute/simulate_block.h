// simulate_block.h - the period loop of the network simulation: one block
// of replications simulated side by side (or one replication alone) over
// the arrays of simulation.h, by the rules of inventory_rules.h. Included by
// simulate.cpp, which builds the simulation and runs its blocks, and by
// simulate_wide.cpp, the same loop built for processors with AVX2;
// everything here is private to the file that includes it. The packs the
// loop works on are in simulate_packs.h; the passes of orders planned
// first (simulate_passes.h) and the conservation audit (simulate_audit.h)
// are members of the same Block, defined apart. The period loop allocates
// nothing and calls nothing indirectly; a division happens only where
// exactness needs it (available stock over an arc quantity above 1).
#ifndef TOV_VELT_COMPUTE_SIMULATE_BLOCK_H
#define TOV_VELT_COMPUTE_SIMULATE_BLOCK_H

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "velt/compute/compute.h"
#include "velt/compute/inventory_rules.h"
#include "velt/compute/simulate_packs.h"
#include "velt/compute/simulation.h"

namespace tov::velt {

// The blocks of several replications side by side built with packs of four
// doubles (simulate_wide.cpp): `lanes` (16 or 8) replications from `first`,
// or (`lanes` 1) replication `first` continuing the one before, its nodes in
// packs of four.
// Only for processors that WidePacksRun() finds able to run them.
void RunWideBlock(NetworkSimulation& sim, const Network* net, int32_t first, int32_t lanes);
bool WidePacksRun();

namespace {

constexpr int32_t kLanes = 16;  // replications side by side when they start afresh

// The replications one pass of orders planned first takes from `first` on
// (NetworkSimulation::Chunk, fewer at the end of the run).
inline int32_t PassReplications(const NetworkSimulation& sim, int32_t first) {
  const int32_t left = sim.Replications - first;
  return left < sim.Chunk ? (left > 1 ? left : 1) : sim.Chunk;
}

// ---------------------------------------------------------------------------
// The period loop
// ---------------------------------------------------------------------------

#if defined(TOV_SIM_AUDIT)
constexpr bool kAudit = true;
#else
constexpr bool kAudit = false;
#endif

static_assert(kLanes % 8 == 0, "lanes come in quads, also in half blocks");

// The quantity x sized as the network simulation sizes orders (whole
// batches, within the order limits): the order of a position at x below
// the order-up-to level, and what a request x gets from suppliers that
// hold enough.
template <typename X>
inline X SettledQuantity(const SlotParams& p, X x) {
  return SizedQuantity(p.Terms, x, kSimulationSizing);
}

// One block of B replications (B = 1 when each continues the one before).
// Lane l is replication First + l.
template <int B, bool Continued>
class Block {
  using V = typename PackOf<B>::Type;
  using M = MaskOf<V>;
  using C = typename TallyOf<M>::Type;
  static constexpr int W = Width<V>();
  // The pack of nodes side by side in a replication that continues the one
  // before (one lane): the widest pack of this build.
  using NodePack = typename PackOf<kLanes>::Type;

 public:
  Block(NetworkSimulation& sim, const Network* net, int32_t first)
      : s_(sim),
        net_(net),
        first_(first),
        periods_(sim.Periods),
        run_end_(static_cast<int64_t>(sim.Replications) * sim.Periods),
        count_(Continued && sim.OrdersFirst ? PassReplications(sim, first) : 1),
        span_(static_cast<int64_t>(sim.OrdersFirst ? sim.Chunk : 1) * sim.Periods),
        fresh_(sim.Continued == 0) {}

  // Every replication starting afresh: nothing on hand, in transit or
  // owed but the scheduled receipts (AMOUNT) and, in run modes 7 and 8,
  // what the first-period allocation left due.
  void StartAfresh() {
    for (int32_t k = 0; k < s_.Slots; ++k) {
      const SlotParams& p = s_.Params[k];
      const double due = s_.Period0Rule ? net_->Nodes[p.Node].Sim.FirstDueIn : 0.0;
      for (int l = 0; l < B; ++l) {
        const int64_t c = Cell(k, l);
        s_.OnHand[c] = s_.ExtBacklog[c] = s_.Owed[c] = s_.Order[c] = s_.WindowSum[c] = 0.0;
        s_.DueIn[c] = due;
        const int32_t lead = LeadOf(k, first_ + l);
        s_.Lead[c] = lead;
        double window = 0.0;
        if (p.Amount != nullptr)
          for (int32_t j = 0; j <= lead && j < periods_; ++j) window += p.Amount[j];
        s_.Window[c] = window;
      }
      Audit(k, /*open=*/true);
    }
  }

  // The first replication of a continued run: the order-up-to level of
  // period 1 arrives in period 1, all else is empty.
  void StartChain() {
    std::memset(s_.Pipeline, 0, sizeof(double) * RingCells());
    for (int32_t k = 0; k < s_.Slots; ++k) {
      const NodeSeries& ser = net_->Nodes[s_.Params[k].Node].Ser;
      double start =
          ser.OrderUpToSeries != nullptr && s_.Periods > 0 ? ser.OrderUpToSeries[0] : 0.0;
      // Stock cannot start below zero; a negative level starts empty.
      if (frame::IsMissing(start) || !(start > 0.0)) start = 0.0;
      s_.Pipeline[s_.Rings[k].First] = start;
      s_.OnHand[k] = s_.DueIn[k] = s_.ExtBacklog[k] = s_.Owed[k] = s_.Order[k] = s_.WindowSum[k] =
          0.0;
      s_.Lead[k] = LeadOf(k, 0);
      s_.Window[k] = start;
      Audit(k, true);
    }
    s_.Base = 0;
    if (s_.OrdersFirst) {
      for (int32_t k = 0; k < s_.Slots; ++k) s_.Position[k] = s_.Window[k];
      std::memset(s_.Carry, 0, sizeof(double) * s_.Slots * s_.CarryWidth);
      ClearPassRows();
      OpenLedgers();
    }
  }

  // The first pass of a run of orders planned first: no successor's orders
  // summed yet, no serving order ranked.
  void ClearPassRows() {
    std::memset(s_.DemandRow, 0, sizeof(double) * span_ * s_.SumStride);
    std::memset(s_.RankStamp, 0, sizeof(int32_t) * s_.Groups * span_);
    if (s_.PermStamp != nullptr) std::memset(s_.PermStamp, 0, sizeof(int32_t) * s_.Groups * span_);
  }

  // A pass of fresh starts with orders planned first: its lead times (the
  // passes start every replication from AMOUNT themselves).
  void StartFreshPass() {
    for (int32_t k = 0; k < s_.Slots; ++k) s_.Lead[k] = LeadOf(k, first_);
    s_.Base = 0;
    if (first_ == 0) ClearPassRows();
    OpenLedgers();
  }

  // A later replication of a continued run goes on from the state the one
  // before left, its pipeline shifted by T; a new lead time resizes the
  // window of pipeline periods the position counts.
  void ContinueChain() {
    if (s_.OrdersFirst) {
      // A pass of orders planned first carries its state in its own rows
      // (one lead time per slot: no window to resize).
      s_.Base = static_cast<int64_t>(first_) * periods_;
      OpenLedgers();
      return;
    }
    s_.Base += periods_;
    for (int32_t k = 0; k < s_.Slots; ++k) {
      const int32_t old_lead = s_.Lead[k];
      const int32_t lead = LeadOf(k, first_);
      if (lead != old_lead) {
        const PipelineRing& ring = s_.Rings[k];
        double change = 0.0;
        const int32_t lo = lead < old_lead ? lead : old_lead,
                      hi = lead < old_lead ? old_lead : lead;
        for (int64_t j = lo + 1; j <= hi; ++j)
          change += s_.Pipeline[ring.First + ((s_.Base + j) & ring.Mask)];
        s_.Window[k] += lead > old_lead ? change : -change;
        s_.Lead[k] = lead;
      }
      s_.Order[k] = s_.WindowSum[k] = 0.0;
      Audit(k, true);
    }
  }

  void Run() {
    if (Continued && s_.OrdersFirst) {
      RunOrdersFirst();  // its passes close the replications themselves
      return;
    }
    LoadDemand();
    for (int32_t t = 0; t < periods_; ++t) {
      for (int32_t g = s_.Groups - 1; g >= 0; --g) ShipToEchelon(g, t);
      if constexpr (Continued)
        SettleChain(t);
      else
        Settle(t);
    }
    for (int32_t k = 0; k < s_.Slots; ++k) {
      SlotParams& p = s_.Params[k];
      if (p.DemandWindow > 0)
        for (int l = 0; l < B; ++l) {
          const double w = s_.WindowSum[Cell(k, l)];
          p.WindowDemand.Mean += w;
          p.WindowDemand.Variance += w * w;
        }
      Audit(k, false);
    }
  }

 private:
  static int64_t Cell(int32_t k, int l) { return static_cast<int64_t>(k) * B + l; }
  int64_t RingCells() const {
    if (s_.Slots == 0) return 0;
    const PipelineRing& last = s_.Rings[s_.Slots - 1];
    return (last.First / B + last.Mask + 1) * B;
  }
  int32_t LeadOf(int32_t k, int32_t replication) const {
    const SlotParams& p = s_.Params[k];
    int32_t lead = p.LeadTimeSamples != nullptr ? p.LeadTimeSamples[replication] : p.LeadTime;
    if (lead < 0) lead = 0;
    return lead > s_.Rings[k].Cap ? s_.Rings[k].Cap : lead;
  }
  // The ring entry of absolute period tau for lane l of slot k.
  double& Slot(int32_t k, int64_t tau, int l) const {
    const PipelineRing& ring = s_.Rings[k];
    return s_.Pipeline[ring.First + (tau & ring.Mask) * B + l];
  }

  // The block's sample rows, period-major; a block of one replication
  // starting afresh reads its rows in place.
  void LoadDemand() {
    if (Continued) {
      // A period's demand of all nodes in one stream, so that the nodes
      // are read in packs; the rows of the nodes themselves are far apart
      // (a node's row per period would be another page for every node).
      // Eight rows at a time, so that every line of the copy is written
      // whole while it is in the cache (one row at a time, each of a
      // node's periods would fall on a line of its own, long gone when the
      // next node writes beside it). The rows two groups on are fetched
      // meanwhile: they are read once per replication, from memory.
      const int64_t stride = s_.SumStride;
      constexpr int kRows = 8;
      auto row_of = [&](int32_t k) -> const double* {
        const double* samples = s_.Params[k].ExternalSamples;
        return samples != nullptr ? samples + static_cast<int64_t>(first_) * periods_ : nullptr;
      };
      const int64_t fetched = std::min<int64_t>(static_cast<int64_t>(periods_) * 8, 1024);
      for (int32_t k = 0; k < s_.Slots; k += kRows) {
        const int n = s_.Slots - k < kRows ? s_.Slots - k : kRows;
        const double* rows[kRows];
        for (int i = 0; i < n; ++i) rows[i] = row_of(k + i);
        for (int32_t j = k + 2 * kRows; j < k + 3 * kRows && j < s_.Slots; ++j)
          if (const double* ahead = row_of(j))
            for (int64_t at = 0; at < fetched + 63; at += 64)
              __builtin_prefetch(reinterpret_cast<const char*>(ahead) + at);
        double* out = s_.Demand + k;
        for (int32_t t = 0; t < periods_; ++t, out += stride)
          for (int i = 0; i < n; ++i)
            if (rows[i] != nullptr) out[i] = rows[i][t];  // the others stay zero
      }
      return;
    }
    if (B == 1) return;
    const int64_t slots = s_.Slots;
    for (int32_t k = 0; k < s_.Slots; ++k) {
      const double* samples = s_.Params[k].ExternalSamples;
      if (samples == nullptr) continue;
      // The block's rows are one stretch of the node's samples; a period's
      // values of all lanes are written together, whole lines at a time
      // (one lane at a time, every write would fall on another page).
      const double* rows = samples + static_cast<int64_t>(first_) * periods_;
      double* out = s_.Demand + k * B;
      for (int32_t t = 0; t < periods_; ++t, out += slots * B)
        for (int l = 0; l < B; ++l) out[l] = rows[static_cast<int64_t>(l) * periods_ + t];
    }
  }

  // The ring row (all lanes) that a shipment of slot k leaving in period t
  // with lead time `lead` arrives in; null when it arrives after the run.
  double* ArrivalRow(int32_t k, int32_t t, int32_t lead) const {
    const int64_t arrival = static_cast<int64_t>(t) + lead;
    if (Continued) return s_.Base + arrival < run_end_ ? &Slot(k, s_.Base + arrival, 0) : nullptr;
    return arrival < periods_ ? &Slot(k, arrival, 0) : nullptr;
  }

  // A shipment of slot k, lane l, leaving in period t: in the window of the
  // position at once, in the ring unless it arrives after the run.
  void Dispatch(int32_t k, int l, int32_t t, double quantity) {
    s_.Window[Cell(k, l)] += quantity;
    double* row = ArrivalRow(k, t, s_.Lead[Cell(k, l)]);
    if (row != nullptr) row[l] += quantity;
  }

  // Shipments of slot k for lanes h .. h + W - 1, leaving in period t.
  [[gnu::always_inline]] void DispatchLanes(int32_t k, int h, int32_t t, V quantity) {
    const int64_t c = Cell(k, h);
    if (B == 1 || s_.Params[k].LeadTimeSamples == nullptr) {
      Store(s_.Window + c, Load<V>(s_.Window + c) + quantity);
      double* row = ArrivalRow(k, t, s_.Lead[c]);
      if (row != nullptr) Store(row + h, Load<V>(row + h) + quantity);
      return;
    }
    for (int i = 0; i < W; ++i)
      if (Element(quantity, i) > 0.0) Dispatch(k, h + i, t, Element(quantity, i));
  }

  // Shipping to the nodes of echelon group g in period t, preceded by their
  // orders and followed by their receipts.
  //
  // A node's suppliers serve its old backorders first, then its request of
  // the period (order plus what is still due); EXTERNAL ships everything.
  // Between nodes that share a supplier the replication's serving order
  // decides who is served first (backorders in reverse serving order,
  // requests in serving order): the group's serving order for (r, t), drawn
  // when first needed (ServingRow), or its list order when none is drawn.
  // That order matters only where a supplier runs short. So every node first plans its shipments as
  // if its suppliers held enough (both requests settled in full: whole batches, within the order
  // limits) and claims from each supplier what the plan could draw (arc quantities below 1 counted
  // as 1). A supplier whose stock covers all claims on it in a lane is ample there; a node whose
  // suppliers are all ample gets what the serving order would give it, its
  // plan, and the lanes are carried out side by side. The successors of a
  // short supplier are then shipped node by node in the serving order.
  // A replication that continues the one before has one lane; there the
  // plain nodes of a run are planned, shipped and received side by side
  // instead (ForNodes).
  void ShipToEchelon(int32_t g, int32_t t) {
    const int32_t lo = s_.GroupFirst[g], hi = s_.GroupFirst[g + 1];
    if constexpr (Continued) {
      const double* trigger_row = s_.LevelRows + static_cast<int64_t>(t) * 2 * s_.SumStride;
      const double* upto_row = trigger_row + s_.SumStride;
      ForNodes(
          lo, hi,
          [&](int32_t k) {
            PlanNode(k, SimLevels{trigger_row[k], upto_row[k]});
          },
          [&](int32_t k, auto pack) { PlanPack<decltype(pack)>(k, trigger_row, upto_row); });
    } else {
      const SimLevels* levels = s_.Levels + static_cast<int64_t>(t) * s_.Slots;
      for (int32_t k = lo; k < hi; ++k) PlanNode(k, levels[k]);
    }

    // Each supplier's claims become its flag: 0 ample, 1 short.
    M ample[B / W];
    for (int h = 0; h < B; h += W) ample[h / W] = V{} == V{};
    const V one = Splat<V>(1.0);
    for (int32_t i = s_.SupplierFirst[g]; i < s_.SupplierFirst[g + 1]; ++i) {
      const int64_t c = Cell(s_.GroupSuppliers[i], 0);
      for (int h = 0; h < B; h += W) {
        const M holds = Load<V>(s_.OnHand + c + h) >= Load<V>(s_.Claim + c + h);
        ample[h / W] = ample[h / W] & holds;
        Store(s_.Claim + c + h, holds ? V{} : one);
      }
    }
    bool all = true;
    for (int h = 0; h < B; h += W) all = all && AllLanes(ample[h / W]);

    if (all) {
      ForNodes(
          lo, hi,
          [&](int32_t k) {
            CarryOut(k, t, true);
            ReceiveNode(k, t);
          },
          [&](int32_t k, auto pack) { CarryOutPack<decltype(pack)>(k, t, true, true); });
    } else {
      ForNodes(
          lo, hi, [&](int32_t k) { CarryOut(k, t, false); },
          [&](int32_t k, auto pack) { CarryOutPack<decltype(pack)>(k, t, false, false); });
      ShipShort(g, t, ample);
      ForNodes(
          lo, hi, [&](int32_t k) { ReceiveNode(k, t); },
          [&](int32_t k, auto pack) { ReceivePack<decltype(pack)>(k, t); });
    }
    for (int32_t i = s_.SupplierFirst[g]; i < s_.SupplierFirst[g + 1]; ++i) {
      const int64_t c = Cell(s_.GroupSuppliers[i], 0);
      for (int h = 0; h < B; h += W) Store(s_.Claim + c + h, V{});
    }
  }

  // Calls one(k) for every slot k of lo .. hi - 1, or, in a replication
  // that continues the one before, pack(k, P{}) for the packs of plain
  // slots (PlainRun) side by side.
  template <typename One, typename Pack>
  [[gnu::always_inline]] void ForNodes(int32_t lo, int32_t hi, One one, Pack pack) {
    if constexpr (Continued) {
      constexpr int N = Width<NodePack>();
      for (int32_t k = lo; k < hi;) {
        if (s_.PlainRun[k] >= N) {
          pack(k, NodePack{});
          k += N;
        } else {
          one(k++);
        }
      }
    } else {
      for (int32_t k = lo; k < hi; ++k) one(k);
    }
  }

  // PlanNode for the plain slots k .. k + N - 1 of a lone replication, their
  // levels read from the period's rows of triggers and order-up-to levels.
  template <typename P>
  [[gnu::always_inline]] void PlanPack(int32_t k, const double* trigger_row,
                                       const double* upto_row) {
    constexpr int N = Width<P>();
    const P trigger = Load<P>(trigger_row + k), upto = Load<P>(upto_row + k);
    const P low = Load<P>(s_.MinOrder + k), high = Load<P>(s_.MaxOrder + k);
    // SettledQuantity without batches.
    auto settled = [&](P x) { return WithinOrderLimits(x, low, high); };
    const P due = Load<P>(s_.DueIn + k);
    const P position = PositionOf(Load<P>(s_.OnHand + k), due, Load<P>(s_.ExtBacklog + k),
                                  Load<P>(s_.Owed + k), Load<P>(s_.Window + k));
    const P order = OrderOf(OrdersNothing(trigger, position), upto - position, settled);
    Store(s_.Order + k, order);
    if constexpr (kAudit)
      for (int i = 0; i < N; ++i) AuditOrder(k + i, 0, Element(order, i));
    P ship, claim, rest;
    PlanRequests(due, order, settled, /*orders_settled=*/true, ship, claim, rest);
    Store(s_.Plan + k, ship);
    Store(s_.PlanDue + k, rest);
    if (s_.SupplierRun[k] >= N) {
      double& claimed = s_.Claim[s_.Supplier[k]];
      double sum = claimed;
      for (int i = 0; i < N; ++i) sum += Element(claim, i);
      claimed = sum;
    } else {
      for (int i = 0; i < N; ++i) s_.Claim[s_.Supplier[k + i]] += Element(claim, i);
    }
  }

  // CarryOut for the plain slots k .. k + N - 1 of a lone replication,
  // followed by their ReceiveNode when `receive`.
  template <typename P>
  [[gnu::always_inline]] void CarryOutPack(int32_t k, int32_t t, bool all, bool receive) {
    constexpr int N = Width<P>();
    const int32_t* const supplier = s_.Supplier + k;
    // Whether the pack's slots share their supplier (siblings mostly do).
    const bool shared = s_.SupplierRun[k] >= N;
    const P due = Load<P>(s_.DueIn + k);
    P ship = Load<P>(s_.Plan + k), rest = Load<P>(s_.PlanDue + k);
    auto chosen = P{} == P{};
    if (!all) {
      P held;
      if (shared) {
        held = Splat<P>(s_.Claim[supplier[0]]);
      } else {
        for (int i = 0; i < N; ++i) SetElement(held, i, s_.Claim[supplier[i]]);
      }
      chosen = held == 0.0;
      ship = chosen ? ship : P{};
      rest = chosen ? rest : due;
    }
    if (shared) {
      double& stock = s_.OnHand[supplier[0]];
      double left = stock;
      for (int i = 0; i < N; ++i) left -= Element(ship, i);
      stock = left;
    } else {
      for (int i = 0; i < N; ++i) s_.OnHand[supplier[i]] -= Element(ship, i);
    }
    if constexpr (kAudit)
      for (int i = 0; i < N; ++i) {
        if (!Lane(chosen, i)) continue;
        const double x = Element(due, i) + s_.Order[k + i] - Element(rest, i);
        AuditRequest(k + i, 0, x, Element(ship, i));
        AuditShipment(supplier[i], 0, Element(ship, i));
      }
    Store(s_.DueIn + k, rest);
    const P window = Load<P>(s_.Window + k) + ship;
    const int64_t tau = s_.Base + t;
    P arriving, entering;
    for (int i = 0; i < N; ++i) {
      const PipelineRing& ring = s_.Rings[k + i];
      double* const cells = s_.Pipeline + ring.First;
      const int64_t lead = s_.Lead[k + i];
      // The shipment's arrival (none after the run), as ArrivalRow.
      if (tau + lead < run_end_) cells[(tau + lead) & ring.Mask] += Element(ship, i);
      if (receive) Arrive(k, i, tau, cells, ring.Mask, arriving, entering);
    }
    if (!receive) {
      Store(s_.Window + k, window);
      return;
    }
    TakeIn<P>(k, arriving, entering, window);
  }

  // ReceiveNode for the plain slots k .. k + N - 1 of a lone replication
  // (no scheduled receipts: those come with fresh starts only).
  template <typename P>
  [[gnu::always_inline]] void ReceivePack(int32_t k, int32_t t) {
    constexpr int N = Width<P>();
    const int64_t tau = s_.Base + t;
    P arriving, entering;
    for (int i = 0; i < N; ++i) {
      const PipelineRing& ring = s_.Rings[k + i];
      Arrive(k, i, tau, s_.Pipeline + ring.First, ring.Mask, arriving, entering);
    }
    TakeIn<P>(k, arriving, entering, Load<P>(s_.Window + k));
  }

  // Element i of a pack from slot k: what arrives in absolute period tau,
  // taken out of the slot's ring `cells`, and what the window end then
  // holds (read after the arrival was cleared, as in ReceiveNode).
  template <typename P>
  [[gnu::always_inline]] void Arrive(int32_t k, int i, int64_t tau, double* cells, int64_t mask,
                                     P& arriving, P& entering) {
    double& slot = cells[tau & mask];
    SetElement(arriving, i, slot);
    AuditReceipt(k + i, 0, slot + 0.0);
    slot = 0.0;
    SetElement(entering, i, cells[(tau + 1 + s_.Lead[k + i]) & mask]);
  }

  // The arrivals of a pack into stock, and its window moved on by a period.
  template <typename P>
  [[gnu::always_inline]] void TakeIn(int32_t k, P arriving, P entering, P window) {
    const P received = arriving + 0.0;
    P on_hand = Load<P>(s_.OnHand + k);
    const P in_transit = Receive(received, entering, on_hand, window);
    Store(s_.OnHand + k, on_hand);
    Store(s_.Receipt + k, received);
    Store(s_.InTransit + k, in_transit);
    Store(s_.Window + k, window);
  }

  // Whether all suppliers of slot k are ample in lanes h .. h + W - 1 (the
  // flags ShipToEchelon left in Claim).
  M SuppliersHold(int32_t k, int h) const {
    const int32_t sole = s_.Supplier[k];
    if (sole >= 0) return Load<V>(s_.Claim + Cell(sole, h)) == 0.0;
    M holds = V{} == V{};
    const SlotParams& p = s_.Params[k];
    for (int32_t j = p.PredFirst; j < p.PredLast; ++j)
      holds = holds & (Load<V>(s_.Claim + Cell(s_.Preds[j].Slot, h)) == 0.0);
    return holds;
  }

  // The shipping plan of requests `due` (old backorders) and `order` when
  // the suppliers hold enough: what ships, what the suppliers' stock must
  // cover and what stays due, each request settled by `settled`.
  template <typename X, typename Settle>
  [[gnu::always_inline]] static void PlanRequests(X due, X order, Settle settled,
                                                  bool orders_settled, X& ship, X& claim, X& rest) {
    rest = due;
    ship = claim = X{};
    if (orders_settled && AllLanes(due == 0.0)) {
      // Nothing due: the request is the order, settled already.
      ship = order > kZero ? order : X{};
      claim = ship;
      rest = X{};
      return;
    }
    // The old backorders, then the period's order with what stays due.
    for (int request = 0; request < 2; ++request) {
      const X x = request == 0 ? rest : order + rest;
      const X y = settled(x);
      const auto asked = x > kZero;
      ship = asked ? ship + y : ship;
      claim = asked ? claim + (x > y ? x : y) : claim;
      rest = asked ? (x > y ? x - y : X{}) : rest;
    }
  }

  // The order of slot k by its levels, its shipping plan, and its claims on
  // its suppliers' stock.
  void PlanNode(int32_t k, const SimLevels& levels) {
    const SlotParams& p = s_.Params[k];
    const int64_t c = Cell(k, 0);
    const int32_t sole = s_.Supplier[k];
    for (int h = 0; h < B; h += W) {
      const V due = Load<V>(s_.DueIn + c + h);
      V order{};
      if (levels.Trigger != kNoOrder) {
        const V position =
            PositionOf(Load<V>(s_.OnHand + c + h), due, Load<V>(s_.ExtBacklog + c + h),
                       Load<V>(s_.Owed + c + h), Load<V>(s_.Window + c + h));
        order = OrderOf(levels.Trigger < position, levels.UpTo - position,
                        [&](V x) { return SettledQuantity(p, x); });
      }
      Store(s_.Order + c + h, order);
      if constexpr (kAudit)
        for (int i = 0; i < W; ++i) AuditOrder(k, h + i, Element(order, i));
      if (sole == kOutside) {
        const V x = order + due;
        Store(s_.Plan + c + h, x > kZero ? x : V{});
        Store(s_.PlanDue + c + h, x > kZero ? V{} : due);
        continue;
      }
      V ship, claim, rest;
      PlanRequests(
          due, order, [&](V x) { return SettledQuantity(p, x); }, p.OrdersSettled != 0, ship, claim,
          rest);
      Store(s_.Plan + c + h, ship);
      Store(s_.PlanDue + c + h, rest);
      if (sole >= 0) {
        double* claimed = s_.Claim + Cell(sole, h);
        Store(claimed, Load<V>(claimed) + claim);
        continue;
      }
      for (int32_t j = p.PredFirst; j < p.PredLast; ++j) {
        const SimLink& e = s_.Preds[j];
        double* claimed = s_.Claim + Cell(e.Slot, h);
        Store(claimed, Load<V>(claimed) + claim * (e.Quantity > 1.0 ? e.Quantity : 1.0));
      }
    }
  }

  // Carries out the plan of slot k in the lanes whose suppliers are ample
  // (all lanes when `all`; a node supplied from outside ships in every lane).
  void CarryOut(int32_t k, int32_t t, bool all) {
    const int32_t sole = s_.Supplier[k];
    const int64_t c = Cell(k, 0);
    all = all || sole == kOutside;
    // With one lead time for all lanes the shipments share a ring row.
    const bool uniform = B == 1 || s_.Params[k].LeadTimeSamples == nullptr;
    double* const row = uniform ? ArrivalRow(k, t, s_.Lead[c]) : nullptr;
    for (int h = 0; h < B; h += W) {
      const V due = Load<V>(s_.DueIn + c + h);
      V ship = Load<V>(s_.Plan + c + h), rest = Load<V>(s_.PlanDue + c + h);
      const M chosen = all ? (V{} == V{}) : SuppliersHold(k, h);
      if (!all) {
        ship = chosen ? ship : V{};
        rest = chosen ? rest : due;
      }
      if (sole >= 0) {
        double* stock = s_.OnHand + Cell(sole, h);
        Store(stock, Load<V>(stock) - ship);
      } else if (sole == kSeveral) {
        for (int i = 0; i < W; ++i)
          if (Lane(chosen, i)) Draw(k, h + i, Element(ship, i));
      }
      if constexpr (kAudit)
        for (int i = 0; i < W; ++i) {
          if (!Lane(chosen, i)) continue;
          const double x = Element(due, i) + s_.Order[c + h + i] - Element(rest, i);
          AuditRequest(k, h + i, x, Element(ship, i));
          if (sole >= 0) AuditShipment(sole, h + i, Element(ship, i));
        }
      Store(s_.DueIn + c + h, rest);
      if (uniform) {
        Store(s_.Window + c + h, Load<V>(s_.Window + c + h) + ship);
        if (row != nullptr) Store(row + h, Load<V>(row + h) + ship);
      } else {
        DispatchLanes(k, h, t, ship);
      }
    }
  }

  // The successors of short suppliers, lane by lane, node by node in the
  // serving order. Only those nodes are marked (by node index, as the
  // serving order names them) and picked out of the order in one scan;
  // the others were shipped by their plans.
  void ShipShort(int32_t g, int32_t t, const M* ample) {
    const int32_t lo = s_.GroupFirst[g], hi = s_.GroupFirst[g + 1], count = hi - lo;
    int32_t* const mark = s_.ShortMark;
    int32_t* const served = s_.ShortList;
    for (int l = 0; l < B; ++l) {
      if (Lane(ample[l / W], l % W)) continue;
      // A node is served here when one of its suppliers is short in lane l
      // (flag 1 in Claim), whatever its other suppliers hold.
      int32_t marked = 0;
      for (int32_t i = s_.SupplierFirst[g]; i < s_.SupplierFirst[g + 1]; ++i) {
        const int32_t supplier = s_.GroupSuppliers[i];
        if (s_.Claim[Cell(supplier, l)] == 0.0) continue;
        const SlotParams& sp = s_.Params[supplier];
        for (int32_t j = sp.SuccFirst; j < sp.SuccLast; ++j) {
          const SimLink& e = s_.Succs[j];
          if (e.Slot >= lo && e.Slot < hi && mark[e.Node] == 0) {
            mark[e.Node] = 1;
            ++marked;
          }
        }
      }
      if (marked == 0) continue;
      int32_t n = 0;
      const int32_t* serve = count > 1 ? ServingRow(g, l, t, s_.ServeRow + lo) : nullptr;
      if (serve != nullptr) {
        n = PickMarked(serve, count, marked, served);
      } else {
        for (int32_t k = lo; k < hi; ++k) {
          int32_t& marks = mark[s_.Params[k].Node];
          if (marks != 0) served[n++] = k;
          marks = 0;
        }
      }
      for (int32_t i = n - 1; i >= 0; --i) {
        const int32_t k = served[i];
        const double x = s_.DueIn[Cell(k, l)];
        if (x > kZero) ShipFromSuppliers(k, l, t, x);
      }
      for (int32_t i = 0; i < n; ++i) {
        const int32_t k = served[i];
        const double x = s_.Order[Cell(k, l)] + s_.DueIn[Cell(k, l)];
        if (x > kZero) ShipFromSuppliers(k, l, t, x);
      }
    }
  }

  // The serving order of group g (count > 1 nodes) in period t of the
  // block's replication first_ + c: a given order's row, or the group's
  // node list shuffled into `row` from the block's words (simulation.h);
  // null when the group has none (its list order serves). With `places`
  // the order holds the nodes' places in their group (slot - GroupFirst[g])
  // instead of their node indices, always in `row`.
  const int32_t* ServingRow(int32_t g, int32_t c, int32_t t, int32_t* row, bool places = false) {
    const int32_t lo = s_.GroupFirst[g], count = s_.GroupFirst[g + 1] - lo;
    if (const int32_t* table = net_->Groups[g].ProcessingOrder) {
      const int32_t* given = table + (static_cast<int64_t>(first_ + c) * periods_ + t) * count;
      if (!places) return given;
      for (int32_t i = 0; i < count; ++i) row[i] = s_.NodeSlot[given[i]] - lo;
      return row;
    }
    if (s_.ServeWords == nullptr || s_.WordsFirst[g] < 0) return nullptr;
    if (s_.WordsFor[g] != s_.ServeFirst) DrawServingWords(net_, s_, g);
    const uint32_t* words =
        s_.ServeWords + s_.WordsFirst[g] +
        (static_cast<int64_t>(first_ + c - s_.ServeFirst) * periods_ + t) * (count - 1);
    // The places each exchange takes, all at once (a loop the compiler
    // turns into packs), then the exchanges in their order.
    int32_t* const place = s_.ServePlace;
    for (int32_t i = 0; i < count - 1; ++i) place[i] = ShufflePlace(words[i], count - i);
    if (places) {
      for (int32_t j = 0; j < count; ++j) row[j] = j;
    } else {
      const int32_t* nodes = net_->Groups[g].Nodes;
      for (int32_t j = 0; j < count; ++j) row[j] = nodes[j];
    }
    for (int32_t i = 0; i < count - 1; ++i) {
      const int32_t j = place[i], k = count - 1 - i;
      const int32_t swap = row[j];
      row[j] = row[k];
      row[k] = swap;
    }
    return row;
  }

  // The `marked` slots of the nodes marked in ShortMark, in the order of
  // the serving order row `serve` (count nodes, each once), their marks
  // cleared; returns how many. The scan stops at the last of them.
  int32_t PickMarked(const int32_t* serve, int32_t count, int32_t marked, int32_t* served) {
    int32_t* const mark = s_.ShortMark;
    int32_t n = 0;
    for (int32_t i = 0; i < count && n < marked; ++i) {
      const int32_t node = serve[i];
      if (mark[node] == 0) continue;
      served[n++] = s_.NodeSlot[node];
      mark[node] = 0;
    }
    return n;
  }

  // Shipping of a request x of slot k in lane l from its suppliers' stock.
  void ShipFromSuppliers(int32_t k, int l, int32_t t, double x) {
    const SlotParams& p = s_.Params[k];
    const int32_t sole = s_.Supplier[k];
    double available;
    if (sole >= 0) {
      available = s_.OnHand[Cell(sole, l)];
    } else {
      available = std::numeric_limits<double>::infinity();
      for (int32_t j = p.PredFirst; j < p.PredLast; ++j) {
        const SimLink& e = s_.Preds[j];
        const double a = ShareOfStock(s_.OnHand[Cell(e.Slot, l)], e.Quantity);
        if (!(a >= available)) available = a;
      }
    }
    const double ship = ShipmentOf(p.Terms, x, available);
    const double due = StillDue(x, ship);
    Draw(k, l, ship);
    AuditRequest(k, l, x, ship);
    s_.DueIn[Cell(k, l)] = due;
    if (ship > 0.0) Dispatch(k, l, t, ship);
  }

  // Takes a shipment of slot k in lane l out of its suppliers' stock.
  void Draw(int32_t k, int l, double ship) {
    const int32_t sole = s_.Supplier[k];
    if (sole >= 0) {
      s_.OnHand[Cell(sole, l)] -= ship;
      AuditShipment(sole, l, ship);
      return;
    }
    const SlotParams& p = s_.Params[k];
    for (int32_t j = p.PredFirst; j < p.PredLast; ++j) {
      const SimLink& e = s_.Preds[j];
      s_.OnHand[Cell(e.Slot, l)] -= ship * e.Quantity;
      AuditShipment(e.Slot, l, ship * e.Quantity);
    }
  }

  // Arrivals of slot k in period t: into stock; the pipeline window moves
  // on by one period, taking in what the next window end holds.
  void ReceiveNode(int32_t k, int32_t t) {
    const int64_t tau = Continued ? s_.Base + t : t;
    const SlotParams& p = s_.Params[k];
    const int64_t c = Cell(k, 0);
    const double scheduled = p.Amount != nullptr ? p.Amount[t] : 0.0;
    if constexpr (kAudit)
      for (int l = 0; l < B; ++l) AuditReceipt(k, l, Slot(k, tau, l) + scheduled);
    if (B > 1 && p.LeadTimeSamples != nullptr) {
      // Lanes of different lead times take in different window ends.
      for (int l = 0; l < B; ++l) {
        double& arriving = Slot(k, tau, l);
        const double received = arriving + scheduled;
        arriving = 0.0;
        s_.Receipt[c + l] = received;
        const int64_t next = static_cast<int64_t>(t) + 1 + s_.Lead[c + l];
        const double entering = p.Amount != nullptr && next < periods_ ? p.Amount[next] : 0.0;
        s_.InTransit[c + l] = Receive(received, entering, s_.OnHand[c + l], s_.Window[c + l]);
      }
      return;
    }
    const int32_t lead = s_.Lead[c];
    double* arriving = &Slot(k, tau, 0);
    const int64_t next = static_cast<int64_t>(t) + 1 + lead;
    const double entering_amount =
        !Continued && p.Amount != nullptr && next < periods_ ? p.Amount[next] : 0.0;
    for (int h = 0; h < B; h += W) {
      const V received = Load<V>(arriving + h) + scheduled;
      Store(arriving + h, V{});
      // Without fresh starts the window end may hold what an earlier,
      // longer lead time sent (read after the arrival was cleared, in case
      // the ring is just long enough to wrap onto it).
      const V entering =
          Continued ? Load<V>(&Slot(k, tau + 1 + lead, 0) + h) : Splat<V>(entering_amount);
      V on_hand = Load<V>(s_.OnHand + c + h), window = Load<V>(s_.Window + c + h);
      const V in_transit = Receive(received, entering, on_hand, window);
      Store(s_.OnHand + c + h, on_hand);
      Store(s_.Receipt + c + h, received);
      Store(s_.InTransit + c + h, in_transit);
      Store(s_.Window + c + h, window);
    }
  }

  // External demand, the demand and backorders of the successors, and the
  // period's statistics, node by node.
  void Settle(int32_t t) {
    PeriodStats* stats = s_.Stats + static_cast<int64_t>(t) * s_.Slots;
    for (int32_t k = 0; k < s_.Slots; ++k) {
      const SlotParams& p = s_.Params[k];
      const int64_t c = Cell(k, 0);
      const bool external = p.ExternalSamples != nullptr;
      const double* sampled =
          B == 1 ? (external ? p.ExternalSamples + static_cast<int64_t>(first_) * periods_ + t
                             : nullptr)
                 : s_.Demand + (static_cast<int64_t>(t) * s_.Slots + k) * B;
      // A replication simulated alone reads a row per node, one value a
      // period; the rows of consecutive replications follow each other, so
      // the line two ahead is fetched while this one is read.
      if (B == 1 && external) __builtin_prefetch(sampled + 16);
      V total[B / W], owed[B / W];
      for (int h = 0; h < B; h += W) {
        total[h / W] = external ? Load<V>(sampled + h) : V{};
        owed[h / W] = V{};
      }
      for (int32_t j = p.SuccFirst; j < p.SuccLast; ++j) {
        const SimLink& e = s_.Succs[j];
        const int64_t s = Cell(e.Slot, 0);
        for (int h = 0; h < B; h += W) {
          total[h / W] += e.Quantity * Load<V>(s_.Order + s + h);
          owed[h / W] += e.Quantity * Load<V>(s_.DueIn + s + h);
        }
      }
      const bool windowed = t < p.DemandWindow;
      // Two passes over the lanes, so that each pass keeps its sums in
      // registers; every sum takes the lanes in the order of LaneSum.
      LaneMoments<V> oh, bl, td;
      LaneSum<V> filled;
      C ready{}, demanded{};
      for (int h = 0; h < B; h += W) {
        V on_hand = Load<V>(s_.OnHand + c + h), backlog = Load<V>(s_.ExtBacklog + c + h);
        if (external) {
          const V before = on_hand;
          const V net = ServeDemand(on_hand, backlog, Load<V>(sampled + h));
          if constexpr (kAudit)
            for (int i = 0; i < W; ++i)
              AuditDemand(k, h + i, sampled[h + i], Element(before, i), Element(net, i));
          Store(s_.OnHand + c + h, on_hand);
          Store(s_.ExtBacklog + c + h, backlog);
        }
        const V owing = owed[h / W];
        Store(s_.Owed + c + h, owing);
        const V b = BackordersOf(backlog, owing, on_hand);
        const V d = total[h / W];
        Tally(demanded, HasDemand(d));
        Tally(ready, IsReady(d, b));
        filled.Add(h, FilledOf(d, b));
        if (windowed) Store(s_.WindowSum + c + h, Load<V>(s_.WindowSum + c + h) + d);
        oh.Add(h, on_hand);
        bl.Add(h, b);
        td.Add(h, d);
        if constexpr (kAudit)
          for (int i = 0; i < W; ++i)
            AuditBackorders(Element(backlog, i), s_.DueIn[c + h + i], Element(owing, i));
      }
      LaneMoments<V> sf, od, rc, pl;
      for (int h = 0; h < B; h += W) {
        sf.Add(h, Load<V>(s_.DueIn + c + h));
        od.Add(h, Load<V>(s_.Order + c + h));
        rc.Add(h, Load<V>(s_.Receipt + c + h));
        pl.Add(h, Load<V>(s_.InTransit + c + h));
      }
      PeriodStats& st = stats[k];
      oh.AddTo(st.OnHand);
      bl.AddTo(st.Backlog);
      sf.AddTo(st.Shortfall);
      td.AddTo(st.TotalDemand);
      od.AddTo(st.Order);
      rc.AddTo(st.PlannedReceipt);
      pl.AddTo(st.Pipeline);
      st.Filled += filled.Total();
      st.Ready += static_cast<int32_t>(Count(ready));
      st.DemandCount += static_cast<int32_t>(Count(demanded));
    }
  }

  // Settle for a replication that continues the one before: the nodes
  // are worked on in packs side by side (their statistics in the groups of
  // Sums), the last few one at a time.
  void SettleChain(int32_t t) {
    using P = NodePack;
    constexpr int N = Width<P>();
    double* const sums = s_.Sums + static_cast<int64_t>(t) * kSumFields * s_.SumStride;
    static_assert(kSumPack % N == 0, "a pack of nodes lies in one group of Sums");
    int32_t k = 0;
    for (; k + N <= s_.Slots; k += N) SettleNodes<P>(k, t, sums);
    for (; k < s_.Slots; ++k) SettleNodes<double>(k, t, sums);
  }

  // SettleChain for the nodes k .. k + N - 1 (N the width of P): each
  // node's values as Settle finds them for one lane.
  template <typename P>
  [[gnu::always_inline]] void SettleNodes(int32_t k, int32_t t, double* sums) {
    constexpr int N = Width<P>();
    const P sample = Load<P>(s_.Demand + static_cast<int64_t>(t) * s_.SumStride + k);
    P on_hand = Load<P>(s_.OnHand + k), backlog = Load<P>(s_.ExtBacklog + k);
    // External demand where the node has it.
    const auto external = Load<P>(s_.External + k) != 0.0;
    P served = on_hand, left = backlog;
    const P net = ServeDemand(served, left, sample);
    if constexpr (kAudit)
      for (int i = 0; i < N; ++i)
        if (Lane(external, i))
          AuditDemand(k + i, 0, Element(sample, i), Element(on_hand, i), Element(net, i));
    on_hand = external ? served : on_hand;
    backlog = external ? left : backlog;
    Store(s_.OnHand + k, on_hand);
    Store(s_.ExtBacklog + k, backlog);
    // Demand from the successors' orders; what they are still owed.
    P total = sample, owed{};
    if (s_.SuccBegin[k] != s_.SuccBegin[k + N])
      for (int i = 0; i < N; ++i) {
        double d = Element(total, i), o = 0.0;
        for (int32_t j = s_.SuccBegin[k + i]; j < s_.SuccBegin[k + i + 1]; ++j) {
          const SimLink& e = s_.Succs[j];
          d += e.Quantity * s_.Order[e.Slot];
          o += e.Quantity * s_.DueIn[e.Slot];
        }
        SetElement(total, i, d);
        SetElement(owed, i, o);
      }
    Store(s_.Owed + k, owed);
    const P b = BackordersOf(backlog, owed, on_hand);
    const P d = total;
    if (t < s_.WindowPeriods)
      for (int i = 0; i < N; ++i)
        if (t < s_.Params[k + i].DemandWindow) s_.WindowSum[k + i] += Element(d, i);
    if constexpr (kAudit)
      for (int i = 0; i < N; ++i)
        AuditBackorders(Element(backlog, i), s_.DueIn[k + i], Element(owed, i));
    // The values of a group of kSumPack nodes lie together, a statistic
    // after the other.
    double* const group = sums + GroupCell(k, 0, 1, kSumFields);
    if (N > 1 && k % kSumPack == 0) {
      // The groups of a period are read once per replication, after the
      // cache has moved on; the one sixteen groups ahead is fetched now.
      const char* ahead = reinterpret_cast<const char*>(group + 16 * kSumFields * kSumPack);
      for (int at = 0; at < kSumFields * kSumPack * static_cast<int>(sizeof(double)); at += 64)
        __builtin_prefetch(ahead + at, 1);
    }
    AddToSums(group, on_hand, b, Load<P>(s_.DueIn + k), d, Load<P>(s_.Order + k),
              Load<P>(s_.Receipt + k), Load<P>(s_.InTransit + k));
  }

  // A period's values of nodes k .. k + N - 1 (N the width of P) added to
  // their group of Sums (`group`: node k's element): on-hand, backlog b,
  // due, demand d, order, receipts and in transit, the demand filled, and
  // the counts of periods ready and with demand.
  template <typename P>
  [[gnu::always_inline]] static void AddToSums(double* group, P on_hand, P b, P due, P d, P order,
                                               P received, P in_transit) {
    auto add = [&](int field, P x) {
      double* sum = group + field * kSumPack;
      Store(sum, Load<P>(sum) + x);
    };
    auto moments = [&](int field, P x) {
      add(field, x);
      add(field + 1, x * x);
    };
    moments(kSumOnHand, on_hand);
    moments(kSumBacklog, b);
    moments(kSumShortfall, due);
    moments(kSumTotalDemand, d);
    moments(kSumOrder, order);
    moments(kSumPlannedReceipt, received);
    moments(kSumPipeline, in_transit);
    add(kSumFilled, FilledOf(d, b));
    const P one = Splat<P>(1.0);
    add(kSumReady, IsReady(d, b) ? one : P{});
    add(kSumDemandCount, HasDemand(d) ? one : P{});
  }

  // A run with its orders planned first (OrdersFirst, simulation.h),
  // continued or from fresh starts, built as the block of a lone
  // replication that continues the one before (Continued), count_
  // replications in one pass: every order of every
  // node over the pass from the demand, echelon 1 upwards; then, from the
  // top echelon down, each node over all periods of the pass: what its
  // supplier shipped it, its receipts, its shipments to its successors, its
  // external demand and its statistics. A node's sums are read and written
  // once a pass rather than once a replication. Nodes without successors
  // go in packs side by side, so that the periods of one node, which depend
  // on each other, overlap with those of the others.
  void RunOrdersFirst();

  // Whether slots k .. k + N - 1 all have a supplier of the network and no
  // successors.
  template <int N>
  bool LeafPack(int32_t k) const;

  // A slot's external demand over the pass (the rows of consecutive
  // replications follow each other); without any, a row of zeros.
  const double* SampleRow(int32_t k) const;
  // Slot k's cell of period u of the pass (replication u / T, period u % T)
  // in the rows of OrdersFirst: the periods of a group of kSumPack slots lie
  // together, kSumPack values a period.
  int64_t RowCell(int32_t k, int64_t u) const { return GroupCell(k, u, span_, 1); }
  // The external demand rows of the slots from k on (n of them) are read
  // once or twice per pass, from memory: fetched ahead of their use.
  void FetchRows(int32_t k, int n) const;
  // Slot k's sums of period t (its element of its group of kSumPack).
  double* SumsOf(int32_t k, int32_t t) const {
    return s_.Sums + GroupCell(k, t, periods_, kSumFields);
  }
  // Slot k's trigger in period 0 (its order-up-to level kSumPack further;
  // each later period 2 kSumPack further on).
  const double* LevelsOf(int32_t k) const { return s_.LevelRows + GroupCell(k, 0, periods_, 2); }
  // Fresh starts: slot k's scheduled receipt in period 0 (what enters its
  // window at the period's end kSumPack further; as LevelsOf).
  const double* AmountsOf(int32_t k) const { return s_.AmountRows + GroupCell(k, 0, periods_, 2); }

  // The orders of slots k .. k + N - 1 (N the width of P, one echelon
  // group) over the pass. A node's position moves by its own orders and
  // by the demand on it only: its external demand and its successors'
  // orders, which were planned before it and summed into its DemandRow.
  template <typename P>
  [[gnu::always_inline]] void PlanOrders(int32_t k);

  // Slot k over the periods of the pass, its supplier's pass done.
  void PassNode(int32_t k);

  // What arrives in the next pass's first periods.
  void KeepCarry(int32_t k, int32_t lead);

  // PassNode for the slots k .. k + N - 1 (N the width of P, k a multiple
  // of N), each supplied from the network and without successors.
  template <typename P>
  [[gnu::always_inline]] void PassLeaves(int32_t k);

  // Slot k ships in period t of the pass's replication c to its successors
  // ServeOrder[a .. b), all of group g: each by its plan where k's stock
  // covers what they claim, else in the replication's serving order
  // (backorders in reverse order first).
  void ShipRound(int32_t k, int32_t c, int32_t t, int32_t a, int32_t b, int32_t g);

  // ShipFromSuppliers for successor s of the short slot k (its only
  // supplier) in period u of the pass's replication c.
  void ShipShortTo(int32_t k, int32_t s, int32_t c, int64_t u, double x);

  // The place of every slot of group g in the serving order of period t of
  // the pass's replication c, made when first asked for; null when the
  // group has no serving order (its list order serves).
  const int32_t* RankRow(int32_t g, int32_t c, int32_t t);

  // The serving order itself as the places of the nodes in their group
  // (ServingRow), kept for the pass in PermRows once shuffled; null as
  // above.
  const int32_t* PassOrder(int32_t g, int32_t c, int32_t t);

  // The ledgers of a pass's replications start empty, those of its first
  // replication from the state the pass starts in (a supplier's pass
  // changes what its successors are due before theirs begin); the nodes'
  // passes open those of the later replications.
  void OpenLedgers();

  // The conservation audit of the test build; empty otherwise.
#if defined(TOV_SIM_AUDIT)
  // Lane l's ledger of slot k; in a continued run, l is the replication
  // within a pass of orders planned first (0 otherwise).
  double* Ledger(int32_t k, int l) const;
  enum {
    kStartOnHand,
    kStartDue,
    kStartBacklog,
    kReceived,
    kShippedDown,
    kTaken,
    kOrdered,
    kShippedIn,
    kOverShipped,
    kDemand
  };
  void Audit(int32_t k, bool open);
  // The stock, due and backlog a ledger starts from.
  void OpenLedger(int32_t k, int l, double on_hand, double due, double backlog);
  // A ledger closed on the stock, due and backlog it ends with.
  void CloseLedger(int32_t k, int l, double on_hand, double due, double backlog);
  void AuditShipment(int32_t supplier, int l, double quantity);
  void AuditOrder(int32_t k, int l, double order) {
    Ledger(k, l)[kOrdered] += order;
  }
  void AuditRequest(int32_t k, int l, double x, double ship);
  void AuditReceipt(int32_t k, int l, double received) {
    Ledger(k, l)[kReceived] += received;
  }
  void AuditDemand(int32_t k, int l, double d, double on_hand, double net);
  void AuditBackorders(double backlog, double due, double owed);
#else
  void Audit(int32_t, bool) {}
  void OpenLedger(int32_t, int, double, double, double) {}
  void CloseLedger(int32_t, int, double, double, double) {}
  void AuditShipment(int32_t, int, double) {}
  void AuditOrder(int32_t, int, double) {}
  void AuditRequest(int32_t, int, double, double) {}
  void AuditReceipt(int32_t, int, double) {}
  void AuditDemand(int32_t, int, double, double, double) {}
  void AuditBackorders(double, double, double) {}
#endif

  NetworkSimulation& s_;
  const Network* net_;
  int32_t first_;
  int32_t periods_;
  int64_t run_end_;
  int32_t count_;  // replications of this block: 1, or those of a pass of orders planned first
  int64_t span_;   // periods of a slot's rows of orders planned first (Chunk x T)
  bool fresh_;     // every replication starts afresh (AMOUNT)
};

}  // namespace
}  // namespace tov::velt

// The members of Block defined apart: the passes of orders planned first
// and the conservation audit.
#include "velt/compute/simulate_audit.h"
#include "velt/compute/simulate_passes.h"

namespace tov::velt {
namespace {

// Runs one block of replications from `first` with B lanes.
template <int B, bool Continued>
void RunBlock(NetworkSimulation& sim, const Network* net, int32_t first) {
  Block<B, Continued> block(sim, net, first);
  if (Continued) {
    if (sim.Continued == 0)  // fresh starts with orders planned first
      block.StartFreshPass();
    else if (first == 0)
      block.StartChain();
    else
      block.ContinueChain();
  } else {
    block.StartAfresh();
  }
  block.Run();
}

}  // namespace
}  // namespace tov::velt

#endif
