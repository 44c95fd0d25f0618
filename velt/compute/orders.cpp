// Orders of the first period and the allocation of the suppliers' stock.
//
// Every node compares its position (what it holds and expects within its
// lead time) with the levels of period 1 and orders up to its order-up-to
// level in whole batches. Nodes supplied from outside get their orders at
// once; the others are served by their suppliers echelon by echelon from
// the top down. A supplier that holds enough for every request still open
// serves them in full. One that does not rations its stock: increment by
// increment, the successor whose next increment lowers its expected
// shortage cost most gets it, as long as the supplier can cover it. What a
// node gets arrives after its lead time; what a supplier keeps is its stock
// of period 1 for the simulation that may follow.
#include <cmath>

#include "velt/compute/compute.h"
#include "velt/compute/simulation.h"
#include "velt/compute/step_context.h"
#include "velt/input/messages.h"

namespace tov::velt {

namespace {

using dist::DistRecord;

// A zero-filled array of T pairs, made once per node.
Status EnsurePairs(StepContext* ctx, MomentPair*& array, int32_t periods) {
  if (array != nullptr) return frame::kOk;
  array = frame::PoolNew<MomentPair>(ctx->Net->Pool,
                                     static_cast<std::size_t>(periods > 0 ? periods : 1));
  return array != nullptr ? frame::kOk : OutOfMemory(ctx);
}

// A node none of whose suppliers is a SKU-location: EXTERNAL ships all.
bool SuppliedFromOutside(const NodeInput& in) {
  for (int32_t j = 0; j < in.PredecessorCount; ++j)
    if (in.Predecessors[j] >= 0) return false;
  return true;
}

// The node has received its allocation: it arrives after the lead time
// (not within the horizon when the lead time reaches beyond it), the stock
// it can ship is what it holds in period 1, and period 1 has had its order.
void Receive(const StepContext* ctx, NodeRecord& node) {
  NodeSeries& ser = node.Ser;
  const int32_t lead = node.In.LeadTime > 0 ? node.In.LeadTime : 0;
  if (ser.AmountSeries != nullptr) {
    if (lead < HorizonOf(ctx)) ser.AmountSeries[lead] += node.Ord.AllocatedQuantity;
    node.Ord.AvailableStock = ser.AmountSeries[0];
  }
  if (ser.OrderFlags != nullptr) ser.OrderFlags[0] = 0;
}

// The supplier p of a request of x units of the successor: units of p per
// unit of the successor.
double UnitsOf(const NodeInput& in, int32_t j) {
  const double q = in.PredecessorQty != nullptr ? in.PredecessorQty[j] : 1.0;
  return frame::IsMissing(q) ? 1.0 : q;
}

// The order of period 1 from the node's position and levels (see
// CreateOrders in compute.h). Sets OrderQuantity, the order limits in
// whole batches and InventoryPosition.
void PlaceOrder(const StepContext* ctx, NodeRecord& node) {
  const NodeInput& in = node.In;
  const NodeSeries& ser = node.Ser;
  NodeOrders& o = node.Ord;
  const int32_t periods = HorizonOf(ctx);
  const OrderTerms terms =
      LimitsInBatches(OrderTerms{static_cast<double>(in.BatchSize), 0.0, in.OrderMin, in.OrderMax});
  o.OrderMin = terms.Min;
  o.OrderMax = terms.Max;
  double position = 0.0;
  const int32_t last = in.LeadTime < periods - 1 ? in.LeadTime : periods - 1;
  if (ser.AmountSeries != nullptr)
    for (int32_t k = 0; k <= last; ++k) position += ser.AmountSeries[k];
  o.InventoryPosition = position;
  o.OrderQuantity = 0.0;
  if (periods < 1 || ser.OrderFlags == nullptr || ser.OrderFlags[0] == 0) return;
  const double reorder =
      ser.ReorderLevelSeries != nullptr ? ser.ReorderLevelSeries[0] : frame::Missing();
  const double upto = ser.OrderUpToSeries != nullptr ? ser.OrderUpToSeries[0] : frame::Missing();
  if (frame::IsMissing(reorder) || frame::IsMissing(upto) || position > reorder) return;
  const double quantity = SizedQuantity(terms, upto - position, kOrderSizing);
  o.OrderQuantity = quantity > 0.0 ? quantity : 0.0;
}

// ---------------------------------------------------------------------------
// Rationing
// ---------------------------------------------------------------------------

// One successor sharing its suppliers' stock: its position plus what it
// got so far (Level), the next increment and what it is worth.
struct Candidate {
  int32_t Node;
  double Level;      // position plus allocation
  double Increment;  // the next increment
  double OnHand;     // expected on-hand at Level + Increment (o1)
  double Priority;
  int64_t Stamp;   // later stamps go first among equal priorities
  DistRecord Rec;  // first protection interval of the node
};

// Expected on-hand over the node's first protection interval at `level`.
double OnHandAt(Candidate& c, double level) {
  c.Rec.Level = level;
  dist::MeanVar out{};
  EvalPeriodOnHand(c.Rec, out);
  return frame::IsMissing(out.Mean) ? 0.0 : out.Mean;
}

// p - (h + p) (o1 - o0) / increment: the shortage cost the increment saves
// per unit, less the holding cost of what of it stays on hand. A value that
// cannot be computed ranks last.
double PriorityOf(const NodeRecord& node, double o0, double o1, double increment) {
  const double p = node.Ord.UnitPenaltyCost, h = node.In.HoldingCost;
  const double value = p - (h + p) * (o1 - o0) / increment;
  return std::isnan(value) ? -HUGE_VAL : value;
}

// a goes before b in the candidates' order: higher priority first; among
// equal ones the one re-ranked last, then the earlier in the group.
bool Before(const Candidate& a, const Candidate& b) {
  return a.Priority > b.Priority || (a.Priority == b.Priority && a.Stamp > b.Stamp);
}

// A binary heap of candidate indices, the first in the order on top.
struct Heap {
  Candidate* Items;
  int32_t* Index;
  int32_t Count;

  void SiftDown(int32_t i) {
    for (;;) {
      const int32_t l = 2 * i + 1, r = l + 1;
      int32_t best = i;
      if (l < Count && Before(Items[Index[l]], Items[Index[best]])) best = l;
      if (r < Count && Before(Items[Index[r]], Items[Index[best]])) best = r;
      if (best == i) return;
      const int32_t t = Index[i];
      Index[i] = Index[best];
      Index[best] = t;
      i = best;
    }
  }
  void Build() {
    for (int32_t i = Count / 2 - 1; i >= 0; --i) SiftDown(i);
  }
  void PopTop() {
    Index[0] = Index[--Count];
    if (Count > 0) SiftDown(0);
  }
};

// Whether every supplier of the node can cover `units` of it.
bool SuppliersCover(const Network* net, const NodeInput& in, double units) {
  for (int32_t j = 0; j < in.PredecessorCount; ++j) {
    const int32_t p = in.Predecessors[j];
    if (p >= 0 && net->Nodes[p].Ord.AvailableStock < units * UnitsOf(in, j)) return false;
  }
  return true;
}

// Takes `units` of the node from each supplier's stock and open requests.
void TakeFromSuppliers(Network* net, const NodeInput& in, double units) {
  for (int32_t j = 0; j < in.PredecessorCount; ++j) {
    const int32_t p = in.Predecessors[j];
    if (p < 0) continue;
    const double q = units * UnitsOf(in, j);
    net->Nodes[p].Ord.AvailableStock -= q;
    net->Nodes[p].Ord.Unserved -= q;
  }
}

// The most units of a node its suppliers' stock can cover.
double CoverableUnits(const Network* net, const NodeInput& in) {
  double most = HUGE_VAL;
  for (int32_t j = 0; j < in.PredecessorCount; ++j) {
    const int32_t p = in.Predecessors[j];
    if (p < 0) continue;
    const double q = UnitsOf(in, j);
    const double units = q > 0.0 ? net->Nodes[p].Ord.AvailableStock / q : HUGE_VAL;
    if (units < most) most = units;
  }
  return most;
}

// One pass of rationing takes at most about this many increments: beyond
// it the increments become whole multiples of the batch size, so that stock
// and orders in the millions cost no more than this many evaluations. What
// the large increments leave (less than one of them per candidate) is
// shared in further passes of smaller increments, down to one batch.
constexpr double kMostIncrements = 100000.0;

// What the candidate can still get in units: the rest of its order, within
// what its suppliers hold.
double OpenUnits(const Network* net, const NodeRecord& node) {
  double units = CoverableUnits(net, node.In);
  const double rest = node.Ord.OrderQuantity - node.Ord.AllocatedQuantity;
  if (rest < units) units = rest;
  return units;
}

// The multiple of their batch sizes the candidates' increments take: 1
// unless the increments they could possibly get (the rest of their orders,
// within what their suppliers hold) exceed kMostIncrements.
double IncrementScale(const Network* net, const Candidate* items, int32_t count) {
  double total = 0.0;
  for (int32_t i = 0; i < count; ++i) {
    const NodeRecord& node = net->Nodes[items[i].Node];
    const double units = OpenUnits(net, node);
    const double batch = BatchUnit(node.In.BatchSize);
    if (units > 0.0) total += units / batch;
  }
  if (!(total > kMostIncrements)) return 1.0;
  return std::ceil(total / kMostIncrements);
}

// Whether the candidate's next increment fits: within its order (an order
// limit that is no whole number of increments ends the node's share) and
// within every supplier's stock. An increment too small to change the
// allocation (beyond 2^53 units, where a pass of small increments may
// follow one of large ones) ends the share too, so that a pass always
// ends.
bool IncrementFits(const Network* net, const NodeRecord& node, double increment) {
  const NodeOrders& o = node.Ord;
  return !(o.AllocatedQuantity + increment > o.OrderQuantity + kLevelTol) &&
         !(o.AllocatedQuantity + increment <= o.AllocatedQuantity) &&
         SuppliersCover(net, node.In, increment);
}

// One pass of rationing in increments of `scale` batches: the candidates
// that can take their first increment enter the heap; the one on top gets
// its increment and is ranked again at its new level, until no candidate's
// increment fits any more. A node that has nothing yet asks for at least
// its order minimum first.
void RationPass(StepContext* ctx, Candidate* items, int32_t* index, int32_t count, double scale,
                int64_t& stamp) {
  Network* net = ctx->Net;
  int32_t live = 0;
  for (int32_t i = 0; i < count; ++i) {
    Candidate& c = items[i];
    NodeRecord& node = net->Nodes[c.Node];
    // A first increment of at least one unit keeps every step moving.
    const double batch = scale * BatchUnit(node.In.BatchSize);
    const NodeOrders& o = node.Ord;
    c.Increment = o.AllocatedQuantity > 0.0 || batch > o.OrderMin ? batch : o.OrderMin;
    // One that cannot take it now never can in this pass: stock only
    // shrinks, and its share grows only when it is on top.
    if (!IncrementFits(net, node, c.Increment)) {
      node.Ord.RationFlag = -1;
      continue;
    }
    const double o0 = OnHandAt(c, c.Level);
    c.OnHand = OnHandAt(c, c.Level + c.Increment);
    c.Priority = PriorityOf(node, o0, c.OnHand, c.Increment);
    c.Stamp = -static_cast<int64_t>(i);
    index[live++] = i;
  }
  Heap heap{items, index, live};
  heap.Build();
  while (heap.Count > 0) {
    Candidate& c = items[index[0]];
    NodeRecord& node = net->Nodes[c.Node];
    NodeOrders& o = node.Ord;
    // An increment beyond the order or beyond a supplier's stock ends the
    // node's share.
    if (!IncrementFits(net, node, c.Increment)) {
      o.RationFlag = -1;
      heap.PopTop();
      continue;
    }
    o.AllocatedQuantity += c.Increment;
    TakeFromSuppliers(net, node.In, c.Increment);
    c.Level += c.Increment;
    c.Increment = scale * BatchUnit(node.In.BatchSize);
    if (o.AllocatedQuantity + c.Increment > o.OrderQuantity + kLevelTol) {
      o.RationFlag = -1;
      heap.PopTop();
      continue;
    }
    const double o0 = c.OnHand;
    c.OnHand = OnHandAt(c, c.Level + c.Increment);
    c.Priority = PriorityOf(node, o0, c.OnHand, c.Increment);
    c.Stamp = ++stamp;
    heap.SiftDown(0);
  }
}

// Method: greedy marginal allocation. Every increment goes to the candidate
// whose next increment saves the most cost per unit (PriorityOf, the top of
// the heap), which is then ranked again. A pass ends: each heap operation
// either allocates an increment, which raises the candidate's allocation
// toward its order (IncrementFits refuses one that would not), or removes a
// candidate for good. Bound per pass: increments plus candidates heap
// operations of O(log candidates) each. Result: no candidate can take one
// more increment of the last pass (one batch, or its order minimum first)
// within its order and its suppliers' stock.
//
// Shares the suppliers' stock among the `count` candidates (their Node set).
// Passes of ever smaller increments follow one another until a pass in
// increments of one batch: each pass leaves less than one of its increments
// per candidate, and the next scale is at most half the last, so a
// rationing takes at most about log2 of its first scale passes, each of at
// most about kMostIncrements increments or three per candidate.
void Ration(StepContext* ctx, Candidate* items, int32_t* index, int32_t count) {
  Network* net = ctx->Net;
  const dist::DistKind request = ModelRequest(ctx);
  for (int32_t i = 0; i < count; ++i) {
    Candidate& c = items[i];
    NodeRecord& node = net->Nodes[c.Node];
    const NodeInput& in = node.In;
    node.Ord.AllocatedQuantity = 0.0;
    c.Rec = DistRecord{};
    c.Rec.Host = &ctx->DistHost;
    const MomentPair protection =
        node.Pol.ProtectionSeries != nullptr ? node.Pol.ProtectionSeries[0] : MomentPair{0.0, 0.0};
    c.Rec.ProtectionMean = protection.Mean;
    c.Rec.ProtectionVar = protection.Variance;
    c.Rec.LeadTimePeriods = in.LeadTime;
    c.Rec.ReviewPeriods = node.Ser.ReviewLength != nullptr ? node.Ser.ReviewLength[0] : 1;
    c.Rec.DistType = request;
    c.Rec.MeanOnly = 1;
    c.Level = node.Ord.InventoryPosition;
  }
  int64_t stamp = 0;
  double scale = IncrementScale(net, items, count);
  for (;;) {
    RationPass(ctx, items, index, count, scale, stamp);
    if (!(scale > 1.0)) return;
    const double next = IncrementScale(net, items, count);
    const double half = std::floor(scale / 2.0);
    scale = next < half ? next : half;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// The expected demand and the unit penalty costs
// ---------------------------------------------------------------------------

Status PrepareOrderDemand(StepContext* ctx) {
  Network* net = ctx->Net;
  const int32_t periods = HorizonOf(ctx);
  if (net->Groups == nullptr || net->MaxEchelon < 1 || periods < 1) return frame::kOk;
  if (net->MaxEchelon < 2) {
    const EchelonGroup& group = net->Groups[0];
    for (int32_t i = 0; i < group.Count; ++i) {
      NodeRecord& node = net->Nodes[group.Nodes[i]];
      ComputeReviewLengths(ctx, &node);
      TOV_TRY(BuildProtectionSeries(ctx, &node));
      TOV_TRY(EnsurePairs(ctx, node.Pol.TotalDemandSeries, periods));
      for (int32_t t = 0; t < periods; ++t)
        node.Pol.TotalDemandSeries[t] =
            node.Ser.DemandSeries != nullptr ? node.Ser.DemandSeries[t] : MomentPair{0.0, 0.0};
    }
    return frame::kOk;
  }

  ComputeAllReviewLengths(ctx);
  TOV_TRY(MakeNetworkSimulation(ctx));
  NetworkSimulation* sim = net->Sim;
  for (int32_t k = 0; k < sim->Slots; ++k) {
    SlotParams& p = sim->Params[k];
    NodeRecord& node = net->Nodes[p.Node];
    TOV_TRY(EnsurePairs(ctx, node.Pol.TotalDemandSeries, periods));
    TOV_TRY(EnsurePairs(ctx, node.Pol.ProtectionSeries, periods));
    p.DemandWindow = 0;
    const NodeSeries& ser = node.Ser;
    if (ser.OrderFlags != nullptr && ser.OrderFlags[0] != 0 && ser.ReviewLength != nullptr) {
      const int64_t window = static_cast<int64_t>(ser.ReviewLength[0]) + node.In.LeadTime;
      p.DemandWindow = static_cast<int32_t>(window < periods ? (window > 0 ? window : 0) : periods);
    }
  }
  TOV_TRY(RunNetworkSimulation(ctx));

  // Moments over R with the population variance, as the demand the nodes
  // will see rather than an estimate of it.
  const double n = sim->Replications > 0 ? sim->Replications : 1;
  const double sample_to_population = n > 1.0 ? (n - 1.0) / n : 0.0;
  for (int32_t k = 0; k < sim->Slots; ++k) {
    SlotParams& p = sim->Params[k];
    NodeRecord& node = net->Nodes[p.Node];
    for (int32_t t = 0; t < periods; ++t) {
      const MomentPair demand = sim->Stats[static_cast<int64_t>(t) * sim->Slots + k].TotalDemand;
      node.Pol.TotalDemandSeries[t] = {demand.Mean, demand.Variance * sample_to_population};
    }
    if (p.DemandWindow > 0) {
      const double mean = p.WindowDemand.Mean / n;
      const double var = p.WindowDemand.Variance / n - mean * mean;
      node.Pol.ProtectionSeries[0] = {mean, var > 0.0 ? var : 0.0};
    }
    // Later runs of the simulation need no window.
    p.DemandWindow = 0;
  }
  return frame::kOk;
}

Status ComputeUnitPenaltyCosts(StepContext* ctx) {
  Network* net = ctx->Net;
  const int32_t periods = HorizonOf(ctx);
  for (int32_t i = 0; i < net->NodeCount; ++i) {
    NodeRecord& node = net->Nodes[i];
    const NodeInput& in = node.In;
    if (in.Echelon == 0) continue;
    double mean = 0.0, var = 0.0;
    if (node.Pol.TotalDemandSeries != nullptr && periods > 0) {
      for (int32_t t = 0; t < periods; ++t) {
        mean += node.Pol.TotalDemandSeries[t].Mean;
        var += node.Pol.TotalDemandSeries[t].Variance;
      }
      mean /= periods;
      var /= periods;
    }
    if (mean > 0.0 && var > 0.0) {
      DistRecord r{};
      r.Host = &ctx->DistHost;
      r.ServiceType = ServiceKindOf(in.ServiceCode);
      r.ReadyRate = r.FillRate = r.BackorderRatio = in.ServiceLevel;
      r.HoldingCost = in.HoldingCost;
      r.LeadTimePeriods = in.LeadTime;
      r.ReviewPeriods = in.Pbr;
      r.ContinuousLevels = ctx->PolicyParmKind != 0 ? 1 : 0;
      r.ProtectionMean = mean;
      r.ProtectionVar = var;
      r.DistType = ModelRequest(ctx);
      dist::ImpliedPenaltyCost(r);
      node.Ord.UnitPenaltyCost = r.PenaltyCost;
      continue;
    }
    // Without demand the target alone sets the fractile: the ready rate it
    // asks for, which for a backorder-ratio target is one minus the ratio,
    // capped below 1 so that the cost stays finite.
    double rate = in.ServiceCode == kServiceBr ? 1.0 - in.ServiceLevel : in.ServiceLevel;
    if (!(rate >= 0.0)) rate = 0.0;
    if (rate > dist::kProbCap) rate = dist::kProbCap;
    node.Ord.UnitPenaltyCost = in.HoldingCost * rate / (1.0 - rate);
  }
  return frame::kOk;
}

// ---------------------------------------------------------------------------
// Orders and allocation
// ---------------------------------------------------------------------------

Status CreateOrders(StepContext* ctx) {
  Network* net = ctx->Net;
  if (net->Groups == nullptr || net->MaxEchelon < 1) return frame::kOk;
  const int32_t top = net->MaxEchelon - 1;

  // Requests, upstream first: a node supplied from outside is served at
  // once; the others place their orders on their suppliers.
  int32_t widest = 0;
  for (int32_t g = top; g >= 0; --g) {
    const EchelonGroup& group = net->Groups[g];
    if (group.Count > widest) widest = group.Count;
    for (int32_t i = 0; i < group.Count; ++i) {
      NodeRecord& node = net->Nodes[group.Nodes[i]];
      const double penalty = node.Ord.UnitPenaltyCost;
      node.Ord = NodeOrders{};
      node.Ord.UnitPenaltyCost = penalty;
      PlaceOrder(ctx, node);
      if (g == top || SuppliedFromOutside(node.In)) {
        node.Ord.AllocatedQuantity = node.Ord.OrderQuantity;
        Receive(ctx, node);
        continue;
      }
      const NodeInput& in = node.In;
      for (int32_t j = 0; j < in.PredecessorCount; ++j) {
        const int32_t p = in.Predecessors[j];
        if (p < 0) continue;
        const double q = node.Ord.OrderQuantity * UnitsOf(in, j);
        net->Nodes[p].Ord.RequestedBySuccessors += q;
        net->Nodes[p].Ord.Unserved += q;
      }
    }
  }

  // Allocation, downstream of the top. A supplier that holds enough for
  // every request still open serves a request in full; the requests on one
  // that does not are rationed.
  auto* items =
      frame::PoolNew<Candidate>(net->Pool, static_cast<std::size_t>(widest > 0 ? widest : 1));
  auto* index =
      frame::PoolNew<int32_t>(net->Pool, static_cast<std::size_t>(widest > 0 ? widest : 1));
  if (items == nullptr || index == nullptr) return OutOfMemory(ctx);
  for (int32_t g = top - 1; g >= 0; --g) {
    const EchelonGroup& group = net->Groups[g];
    frame::CheckStop();
    int32_t rationed = 0;
    for (int32_t i = 0; i < group.Count; ++i) {
      NodeRecord& node = net->Nodes[group.Nodes[i]];
      NodeOrders& o = node.Ord;
      if (SuppliedFromOutside(node.In)) continue;
      if (o.OrderQuantity > 0.0) {
        bool short_supply = false;
        for (int32_t j = 0; j < node.In.PredecessorCount; ++j) {
          const int32_t p = node.In.Predecessors[j];
          if (p >= 0 && net->Nodes[p].Ord.AvailableStock < net->Nodes[p].Ord.Unserved)
            short_supply = true;
        }
        if (short_supply) {
          o.RationFlag = 1;
          items[rationed++].Node = group.Nodes[i];
          continue;
        }
        o.AllocatedQuantity = o.OrderQuantity;
        TakeFromSuppliers(net, node.In, o.OrderQuantity);
      }
      Receive(ctx, node);
    }
    if (rationed == 0) continue;
    Ration(ctx, items, index, rationed);
    for (int32_t i = 0; i < rationed; ++i) Receive(ctx, net->Nodes[items[i].Node]);
  }

  // The stock of period 1: what arrived before shipping, and for a
  // supplier what it keeps after shipping (taken once every group it
  // serves, at any level below, has had its share).
  for (int32_t g = 0; g <= top; ++g) {
    const EchelonGroup& group = net->Groups[g];
    for (int32_t i = 0; i < group.Count; ++i) {
      NodeRecord& node = net->Nodes[group.Nodes[i]];
      NodeOrders& o = node.Ord;
      double* amount = node.Ser.AmountSeries;
      o.ReceiptQuantity = amount != nullptr ? amount[0] : 0.0;
      if (g > 0 && amount != nullptr) amount[0] = o.AvailableStock;
      node.Sim.FirstDueIn = o.OrderQuantity - o.AllocatedQuantity;
      node.Sim.FirstRequested = o.RequestedBySuccessors;
      node.Sim.FirstStock = o.ReceiptQuantity;
    }
  }
  return frame::kOk;
}

}  // namespace tov::velt
