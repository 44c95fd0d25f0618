// The simulated periodic policy: the reorder and order-up-to levels of every
// node and order period found by simulation over the network's sample
// paths, echelon 1 upwards.
//
// For each node: its demand samples (external; above echelon 1 also the
// simulated orders of its successors times the arc quantity), the demand
// over the protection interval of each order period from those samples,
// the spread of the inventory position after ordering (orders only in
// order periods, in whole batches, within the order limits), levels solved
// over that spread, then a correction by simulating the node alone until
// its measure is within 0.5 % of its target. With scheduled receipts
// (AMOUNT) the correction works period by period on windows that start from
// the optimal receipts instead. The node's orders under its final levels
// become demand samples for its suppliers.
//
// Every search is bounded (100 steps; note 313 when a limit is reached, the
// levels reached are kept). A node without simulated demand is never
// corrected. Memory comes from the network pool: sample arrays once per
// node, the working arrays (PolicyScratch) once per network, so that the
// simulations themselves allocate nothing.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "velt/compute/compute.h"
#include "velt/compute/inventory_rules.h"
#include "velt/compute/step_context.h"
#include "velt/input/messages.h"

namespace tov::velt {

// The working arrays of the simulated policy, shared by the nodes of a
// network (made by MakePolicyScratch).
struct PolicyScratch {
  double* Work;      // receipts of one node: WorkSize values
  int32_t WorkSize;  // max over nodes of max(T, LeadTimeMax + ReviewLength[0])
  double* Position;  // per replication: cumulative position of the receipt plan
  double* Ring;      // pipeline of a single-node simulation: RingSize slots
  int64_t RingMask;  // RingSize - 1 (a power of two)
  int16_t* Fixed;    // per period: the amount correction fixed the period's level
};

namespace {

// Mean and variance over the replications of period t of a replication-major
// sample array (reps rows of periods values).
MomentPair PeriodMoments(const double* samples, int32_t reps, int32_t periods, int32_t t) {
  double sum = 0.0, squares = 0.0;
  for (int32_t r = 0; r < reps; ++r) {
    const double d = samples[static_cast<int64_t>(r) * periods + t];
    sum += d;
    squares += d * d;
  }
  const double n = reps > 0 ? reps : 1;
  const double mean = sum / n;
  return {mean, std::fabs(squares / n - mean * mean)};
}

constexpr double kEps = dist::kZeroTol;
constexpr double kServiceBand = 0.005;  // a measure within 0.5 % of its target is met
constexpr double kAmountBand = 0.01;    // the amount correction's band: 1 %
constexpr int32_t kInterpolatedTrials = 10;

int64_t SampleCells(const StepContext* ctx) {
  return static_cast<int64_t>(ReplicationsOf(ctx)) * HorizonOf(ctx);
}
bool ContinuousLevels(const StepContext* ctx) {
  return ctx->PolicyParmKind != 0;
}
bool HasAmount(const StepContext* ctx) {
  return ctx->InventoryMap != nullptr && ctx->InventoryMap->Amount != 0;
}

template <typename T>
T* NewArray(StepContext* ctx, int64_t count) {
  return frame::PoolNew<T>(ctx->Net->Pool, static_cast<std::size_t>(count > 0 ? count : 1));
}

template <typename T>
Status Ensure(StepContext* ctx, T*& array, int64_t count) {
  if (array != nullptr) return frame::kOk;
  array = NewArray<T>(ctx, count);
  return array != nullptr ? frame::kOk : OutOfMemory(ctx);
}

bool IsOrderPeriod(const NodeRecord& node, int32_t t) {
  return node.Ser.OrderFlags != nullptr && node.Ser.OrderFlags[t] == 1;
}

// An order period whose levels the order rule can use.
bool HasLevels(const NodeRecord& node, int32_t t) {
  return IsOrderPeriod(node, t) && !frame::IsMissing(node.Ser.ReorderLevelSeries[t]) &&
         !frame::IsMissing(node.Ser.OrderUpToSeries[t]);
}

bool HasNodeSupplier(const NodeInput& in) {
  return in.PredecessorCount > 0 && in.Predecessors[0] != kExternal;
}

int64_t PowerOfTwoAtLeast(int64_t n) {
  int64_t p = 1;
  while (p < n) p <<= 1;
  return p;
}

// The lead time of replication r in the single-node simulations: the
// sampled (or fixed) lead time plus the sampled wait at the supplier.
int32_t LeadOf(const NodeRecord& node, int32_t r) {
  int32_t lead =
      node.Paths.LeadTimeSamples != nullptr ? node.Paths.LeadTimeSamples[r] : node.In.LeadTime;
  if (node.Paths.WaitSamples != nullptr) lead += node.Paths.WaitSamples[r];
  return lead > 0 ? lead : 0;
}

int32_t LongestLead(const NodeRecord& node, int32_t replications) {
  int32_t longest = node.In.LeadTime > 0 ? node.In.LeadTime : 0;
  for (int32_t r = 0; r < replications; ++r) {
    const int32_t lead = LeadOf(node, r);
    if (lead > longest) longest = lead;
  }
  return longest;
}

// Periods of the receipt plan: the horizon, or longer when the longest lead
// time plus the first review reaches beyond it.
int32_t ReceiptLength(const NodeRecord& node, int32_t periods) {
  const int64_t first =
      node.Ser.ReviewLength != nullptr && periods > 0 ? node.Ser.ReviewLength[0] : 1;
  const int64_t need = static_cast<int64_t>(node.In.LeadTimeMax) + first;
  return need > periods ? static_cast<int32_t>(need) : periods;
}

double RoundUpTo(double x, double unit) {
  return std::ceil(x / unit) * unit;
}
double RoundDownTo(double x, double unit) {
  return std::floor(x / unit) * unit;
}

// The order of a position at or below the reorder level: up to the
// order-up-to level, sized as the runs of one SKU-location size orders
// (kNodeSizing). `cut` tells whether OrderMax cut it.
double OrderFor(const NodeInput& in, double position, double upto, bool* cut) {
  const OrderTerms terms{static_cast<double>(in.BatchSize), 0.0, in.OrderMin, in.OrderMax};
  if (cut != nullptr) {
    const double x = InWholeBatches(upto - position, terms.Batch, 0.0, kNodeSizing);
    *cut = !(x < in.OrderMin + kNodeSizing.LimitTol) && x > in.OrderMax + kNodeSizing.LimitTol;
  }
  return SizedQuantity(terms, upto - position, kNodeSizing);
}

// The trigger of period t in the runs of one SKU-location: the reorder
// level plus the level tolerance (a position within it of the reorder
// level orders too), or none without levels.
double NodeTrigger(const NodeRecord& node, int32_t t) {
  return HasLevels(node, t) ? node.Ser.ReorderLevelSeries[t] + kLevelTol : kNoOrder;
}

// Of three measures, the one of the node's own service type.
double MeasureOf(double ready, double fill, double backorder, const NodeRecord& node) {
  switch (node.In.ServiceCode) {
    case kServiceFr:
      return fill;
    case kServiceBr:
      return backorder;
    default:
      return ready;
  }
}

// The node's simulated measure of its own service type.
double MeasureOf(const NodeRecord& node) {
  return MeasureOf(node.Sim.ReadyRate, node.Sim.FillRate, node.Sim.BackorderRatio, node);
}

// Whether measure m gives at least the service of target g.
bool Meets(const NodeRecord& node, double m, double g) {
  return node.In.ServiceCode == kServiceBr ? m <= g : m >= g;
}

// Shifts both levels of every order period that has them by delta.
void ShiftLevels(NodeRecord* node, int32_t periods, double delta) {
  for (int32_t t = 0; t < periods; ++t)
    if (HasLevels(*node, t)) {
      node->Ser.ReorderLevelSeries[t] += delta;
      node->Ser.OrderUpToSeries[t] += delta;
    }
}

// Sets the order-up-to level of period t to `level`; the reorder level keeps
// its distance to it.
void SetLevel(NodeRecord* node, int32_t t, double level) {
  node->Ser.ReorderLevelSeries[t] += level - node->Ser.OrderUpToSeries[t];
  node->Ser.OrderUpToSeries[t] = level;
}

void CopyLevels(const NodeRecord& node, int32_t periods, double* to) {
  for (int32_t t = 0; t < periods; ++t)
    if (HasLevels(node, t)) to[t] = node.Ser.OrderUpToSeries[t];
}

void ClearSecant(NodeSimPolicy& sp) {
  const double missing = frame::Missing();
  sp.SecantShift1 = 0.0;
  sp.SecantShift2 = sp.SecantMeasure1 = sp.SecantMeasure2 = missing;
}

// The floor of every final level: reorder levels of at least -1, order-up-to
// levels of at least 0; no stock at all for an RR or FR target below 1e-4.
void FinalLevels(const StepContext* ctx, NodeRecord* node) {
  for (int32_t t = 0; t < HorizonOf(ctx); ++t) {
    if (!HasLevels(*node, t)) continue;
    double& s = node->Ser.ReorderLevelSeries[t];
    double& S = node->Ser.OrderUpToSeries[t];
    if (s < -1.0) s = -1.0;
    if (S < 0.0) S = 0.0;
  }
  ClearStockForNoTarget(ctx, node);
}

// A run of one SKU-location on the network's policy ring.
LoneNode LoneRun(const PolicyScratch& s) {
  return LoneNode(s.Ring, s.RingMask);
}

// The stock a node starts its first horizon with: the first order-up-to
// level, or its mean demand when period 1 has none; never below zero.
double StartingStock(const NodeRecord& node) {
  double start =
      node.Ser.OrderUpToSeries != nullptr ? node.Ser.OrderUpToSeries[0] : frame::Missing();
  if (frame::IsMissing(start))
    start = node.In.Echelon > 1 ? node.Ser.InternalDemandMean : node.Ser.ExternalDemandMean;
  return start > 0.0 ? start : 0.0;
}

// ---------------------------------------------------------------------------
// Windows of the amount correction
// ---------------------------------------------------------------------------

struct WindowResult {
  double Measure;
  double LowestPosition, HighestPosition;  // before ordering in period j
  int32_t OrderState;  // 1: every replication's order in j cut to OrderMax; -1: none ordered
};

// Every replication from scratch: net stock 0 and the optimal receipts of
// the first L periods in the pipeline (L its lead time), the periods 0 ..
// i + L + v - 1 (v the review period: Pbr for SS, the review length of i
// for BS) with the node's levels; the service is counted from period i + L
// on. Demand beyond the horizon comes from the next replication (the last
// wraps to the first), beyond two horizons it repeats the last period.
WindowResult SimulateWindow(StepContext* ctx, NodeRecord* node, int32_t i, int32_t j) {
  const int32_t periods = HorizonOf(ctx), reps = ReplicationsOf(ctx);
  const NodeInput& in = node->In;
  const double* samples = node->SimPol.DemandSamples;
  const double* receipts = node->Pol.OptimalReceipt;
  const int32_t receipt_length = ReceiptLength(*node, periods);
  const int32_t review = in.PolicyCode == kPolicySs ? in.Pbr : node->Ser.ReviewLength[i];
  LoneNode run = LoneRun(*ctx->Net->PolicyWork);
  LoneTally tally;
  WindowResult out{0.0, 0.0, 0.0, 0};
  bool any_order = false, all_cut = true, seen = false;
  for (int32_t r = 0; r < reps; ++r) {
    const int32_t lead = LeadOf(*node, r);
    run.Clear();
    for (int32_t k = 0; k < lead; ++k) {
      const double q = receipts != nullptr && k < receipt_length ? receipts[k] : 0.0;
      if (!frame::IsMissing(q)) run.Ship(k, q);
    }
    const int64_t end = static_cast<int64_t>(i) + lead + (review > 0 ? review : 1);
    for (int64_t t = 0; t < end; ++t) {
      if (t < periods && HasLevels(*node, static_cast<int32_t>(t))) {
        const double position = run.Position();
        bool ordered = false, cut = false;
        if (!OrdersNothing(NodeTrigger(*node, static_cast<int32_t>(t)), position)) {
          run.Ship(lead, OrderFor(in, position, node->Ser.OrderUpToSeries[t], &cut));
          ordered = true;
        }
        if (t == j) {
          if (!seen || position < out.LowestPosition) out.LowestPosition = position;
          if (!seen || position > out.HighestPosition) out.HighestPosition = position;
          seen = true;
          any_order = any_order || ordered;
          all_cut = all_cut && ordered && cut;
        }
      } else if (t == j) {
        all_cut = false;
      }
      double d;
      if (samples == nullptr || periods == 0) {
        d = 0.0;
      } else if (t < periods) {
        d = samples[static_cast<int64_t>(r) * periods + t];
      } else {
        const int64_t later = t - periods < periods ? t - periods : periods - 1;
        d = samples[static_cast<int64_t>((r + 1) % reps) * periods + later];
      }
      run.ReceivePeriod();
      const double net = run.Serve(d);
      if (t >= static_cast<int64_t>(i) + lead) tally.Count(d, net);
    }
  }
  NodeSimulation measured = node->Sim;
  tally.Store(measured, 1.0);
  out.Measure = MeasureOf(measured.ReadyRate, measured.FillRate, measured.BackorderRatio, *node);
  out.OrderState = !any_order ? -1 : (all_cut ? 1 : 0);
  ++ctx->Net->NodeSimulations;
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------
// Working arrays and the clean-up of levels
// ---------------------------------------------------------------------------

void RaiseReorderLevels(const StepContext* ctx, NodeRecord* node) {
  const bool integer = !ContinuousLevels(ctx);
  for (int32_t t = 0; t < HorizonOf(ctx); ++t) {
    if (!HasLevels(*node, t)) continue;
    double& s = node->Ser.ReorderLevelSeries[t];
    double& S = node->Ser.OrderUpToSeries[t];
    if (s < -1.0) {
      S += -1.0 - s;
      s = -1.0;
    }
    if (integer) {
      s = std::ceil(s - kEps);
      S = std::ceil(S - kEps);
    }
  }
}

bool AsksForNoStock(const NodeInput& in) {
  return in.ServiceCode != kServiceBr && in.ServiceLevel < kNoTarget;
}

void ClearStockForNoTarget(const StepContext* ctx, NodeRecord* node) {
  if (!AsksForNoStock(node->In)) return;
  for (int32_t t = 0; t < HorizonOf(ctx); ++t)
    if (HasLevels(*node, t)) {
      node->Ser.ReorderLevelSeries[t] = -1.0;
      node->Ser.OrderUpToSeries[t] = 0.0;
    }
}

Status MakePolicyScratch(StepContext* ctx) {
  Network* net = ctx->Net;
  if (net->PolicyWork != nullptr) return frame::kOk;
  const int32_t periods = HorizonOf(ctx), reps = ReplicationsOf(ctx);
  int32_t work = periods;
  int64_t ring = 1;
  for (int32_t n = 0; n < net->NodeCount; ++n) {
    const NodeRecord& node = net->Nodes[n];
    if (node.In.Echelon == 0) continue;
    const int32_t length = ReceiptLength(node, periods);
    if (length > work) work = length;
    // Orders arrive at most the longest lead time ahead; scheduled receipts
    // fill the first T slots.
    const int64_t need = static_cast<int64_t>(LongestLead(node, reps)) + periods + 1;
    if (need > ring) ring = need;
  }
  auto* s = NewArray<PolicyScratch>(ctx, 1);
  if (s == nullptr) return OutOfMemory(ctx);
  ring = PowerOfTwoAtLeast(ring);
  s->WorkSize = work;
  s->RingMask = ring - 1;
  s->Work = NewArray<double>(ctx, work);
  s->Position = NewArray<double>(ctx, reps);
  s->Ring = NewArray<double>(ctx, ring);
  s->Fixed = NewArray<int16_t>(ctx, periods);
  if (!s->Work || !s->Position || !s->Ring || !s->Fixed) return OutOfMemory(ctx);
  net->PolicyWork = s;
  return frame::kOk;
}

// ---------------------------------------------------------------------------
// Demand of a node
// ---------------------------------------------------------------------------

void ComputeLotUnit(StepContext* ctx, NodeRecord* node) {
  NodeInput& in = node->In;
  in.LotUnit = 1;
  if (in.Echelon < 2 || in.ServiceCode != kServiceRr || in.SuccessorCount < 1) return;
  auto gcd = [](int64_t a, int64_t b) {
    while (b != 0) {
      const int64_t r = a % b;
      a = b;
      b = r;
    }
    return a < 0 ? -a : a;
  };
  auto lcm = [&](int64_t a, int64_t b) -> int64_t {
    if (a <= 0 || b <= 0) return 0;
    return a / gcd(a, b) * b;
  };
  const Network* net = ctx->Net;
  auto batch = [&](int32_t k) -> int64_t {
    const int32_t b = net->Nodes[in.Successors[k]].In.BatchSize;
    return b > 1 ? b : 1;
  };
  const double q1 = in.SuccessorQty[0];
  int64_t unit = lcm(batch(0), q1 >= 1.0 && q1 < 2147483647.0 ? static_cast<int64_t>(q1) : 0);
  for (int32_t k = 1; k < in.SuccessorCount && unit > 1; ++k) {
    const double q = in.SuccessorQty[k];
    if (q >= 2.0 && q < 2147483647.0 && q == std::floor(q))
      unit = gcd(unit, lcm(batch(k), static_cast<int64_t>(q)));
    else
      unit = 1;
  }
  // A first quantity below one unit gives no common multiple: no rounding.
  in.LotUnit = unit >= 1 && unit <= 2147483647 ? static_cast<int32_t>(unit) : 1;
}

Status BuildInternalSamples(StepContext* ctx, NodeRecord* node) {
  Network* net = ctx->Net;
  const int32_t periods = HorizonOf(ctx), reps = ReplicationsOf(ctx);
  const int64_t cells = SampleCells(ctx);
  NodeSimPolicy& sp = node->SimPol;
  TOV_TRY(Ensure(ctx, sp.InternalSamples, cells));
  TOV_TRY(Ensure(ctx, node->Pol.TotalDemandSeries, periods));
  double* demand = sp.InternalSamples;
  if (node->Paths.ExternalSamples != nullptr)
    std::memcpy(demand, node->Paths.ExternalSamples,
                sizeof(double) * static_cast<std::size_t>(cells));
  else
    std::memset(demand, 0, sizeof(double) * static_cast<std::size_t>(cells));
  for (int32_t k = 0; k < node->In.SuccessorCount; ++k) {
    const NodeRecord& succ = net->Nodes[node->In.Successors[k]];
    if (succ.In.Echelon == 0 || succ.SimPol.OrderSamples == nullptr) continue;
    const double q = node->In.SuccessorQty[k];
    const double* orders = succ.SimPol.OrderSamples;
    for (int64_t c = 0; c < cells; ++c) demand[c] += q * orders[c];
  }
  sp.DemandSamples = demand;
  for (int32_t t = 0; t < periods; ++t)
    node->Pol.TotalDemandSeries[t] = PeriodMoments(demand, reps, periods, t);
  return frame::kOk;
}

Status SampleProtectionSeries(StepContext* ctx, NodeRecord* node) {
  const int32_t periods = HorizonOf(ctx), reps = ReplicationsOf(ctx);
  TOV_TRY(Ensure(ctx, node->Pol.ProtectionSeries, periods));
  TOV_TRY(Ensure(ctx, node->Pol.CycleDemand, periods));
  MomentPair* protection = node->Pol.ProtectionSeries;
  double* cycle = node->Pol.CycleDemand;
  dist::MeanVar lead = LeadTimeMomentsOf(node->In);
  // A wait below 0 counts as none, as in BuildProtectionSeries.
  if (HasNodeSupplier(node->In)) {
    lead.Mean += std::max(0.0, node->St.WaitMean);
    lead.Var += node->St.WaitVar;
  }
  const double* samples = node->SimPol.DemandSamples;
  const double n = reps > 0 ? reps : 1;
  for (int32_t i = 0; i < periods; ++i) {
    protection[i] = {0.0, 0.0};
    cycle[i] = 0.0;
    if (!IsOrderPeriod(*node, i) || samples == nullptr || node->Ser.ReviewLength == nullptr)
      continue;
    const int64_t g = node->Ser.ReviewLength[i];
    const int64_t f = static_cast<int64_t>(node->In.LeadTime) + g;
    const double o = static_cast<double>(g) + lead.Mean;
    const int64_t w = static_cast<int64_t>(std::floor(o));
    const double part = o - static_cast<double>(w);
    const int64_t cycle_end = i + f < periods ? i + f : periods;
    const int64_t whole_end = i + w < periods ? i + w : periods;
    const bool fraction = part > kEps && i + w < periods;
    double cycle_sum = 0.0, sum = 0.0, squares = 0.0;
    for (int32_t r = 0; r < reps; ++r) {
      const double* row = samples + static_cast<int64_t>(r) * periods;
      double c = 0.0, x = 0.0;
      for (int64_t k = i; k < cycle_end; ++k) c += row[k];
      for (int64_t k = i; k < whole_end; ++k) x += row[k];
      if (fraction) x += part * row[i + w];
      cycle_sum += c;
      sum += x;
      squares += x * x;
    }
    // An interval reaching past the horizon is scaled up from its periods
    // inside it.
    double c = cycle_sum / n;
    if (i + f > periods) c *= static_cast<double>(f) / static_cast<double>(periods - i);
    double u = sum / n;
    double v = std::fabs(squares / n - u * u);
    if (i + w > periods) {
      const double scale = static_cast<double>(w) / static_cast<double>(periods - i);
      u *= scale;
      v *= scale;
    }
    if (lead.Var > kEps && o > 0.0) v += (u / o) * (u / o) * lead.Var;
    cycle[i] = c;
    protection[i] = {u, v};
  }
  return frame::kOk;
}

// ---------------------------------------------------------------------------
// Position offsets and initial levels
// ---------------------------------------------------------------------------

Status PrepareOffsets(StepContext* ctx, NodeRecord* node) {
  const int32_t periods = HorizonOf(ctx);
  NodeSimPolicy& sp = node->SimPol;
  const NodeInput& in = node->In;
  dist::DistRecord rec{};
  rec.Host = &ctx->DistHost;
  rec.Pool = ctx->Net->Pool;
  rec.ContinuousLevels = ContinuousLevels(ctx) ? 1 : 0;
  rec.DistType = ModelRequest(ctx);
  double average = 0.0;
  for (int32_t t = 0; t < periods; ++t)
    average += node->Pol.ProtectionSeries != nullptr ? node->Pol.ProtectionSeries[t].Mean : 0.0;
  rec.ReorderLevel = periods > 0 ? average / periods : 0.0;
  double c;
  if (in.PolicyCode == kPolicySs) {
    rec.CoverPeriods = in.Pbr;
    if (HasAmount(ctx)) {
      rec.PeriodMean = node->Ser.ExternalDemandMean;
      rec.PeriodVar = node->Ser.ExternalDemandVar;
      if (in.Echelon > 1) {
        rec.PeriodMean += node->Ser.InternalDemandMean;
        rec.PeriodVar += node->Ser.InternalDemandVar;
      }
    } else {
      double m = 0.0, v = 0.0;
      for (int32_t t = 0; t < periods; ++t) {
        const MomentPair d = WorkingDemandAt(*node, t);
        m += d.Mean;
        v += d.Variance;
      }
      rec.PeriodMean = periods > 0 ? m / periods : 0.0;
      rec.PeriodVar = periods > 0 ? v / periods : 0.0;
    }
    if (dist::SolveOrderQty(rec) == frame::kOutOfMemory) return OutOfMemory(ctx);
    c = rec.OrderQty;
    // An order quantity that cannot be sized leaves the node ordering up to
    // its reorder level.
    if (!std::isfinite(c) || c < 0.0) c = 0.0;
    rec.Level = std::ceil(c) + rec.ReorderLevel;
  } else {
    c = ContinuousLevels(ctx) ? 0.0 : 1.0;
    rec.Level = rec.ReorderLevel + c;
  }
  sp.OrderQty = c;
  rec.DemandSamples = const_cast<double*>(sp.DemandSamples);
  rec.SampleCount = sp.DemandSamples != nullptr ? static_cast<int32_t>(SampleCells(ctx)) : 0;
  rec.OrderFlags = node->Ser.OrderFlags;
  rec.CycleLength = periods;
  rec.LotSize = in.BatchSize;
  rec.OrderMin = in.OrderMin;
  rec.OrderMax = in.OrderMax;
  const Status s = dist::SimulatePositionOffsets(rec);
  if (s == frame::kOutOfMemory) return OutOfMemory(ctx);
  if (s != frame::kOk) {
    // Levels or limits the offsets cannot be simulated with: the position
    // after ordering is taken to be the order-up-to level.
    rec.OffsetProbs = nullptr;
    rec.OffsetCells = 0;
    rec.OffsetWidth = 1.0;
    rec.OffsetMax = rec.OffsetMin = rec.OffsetShift = 0.0;
  }
  sp.OffsetProbs = rec.OffsetProbs;
  sp.OffsetCells = rec.OffsetCells;
  sp.OffsetWidth = rec.OffsetWidth;
  sp.OffsetMax = std::floor(rec.OffsetMax);
  sp.OffsetMin = std::floor(rec.OffsetMin);
  sp.OffsetShift = rec.OffsetShift;
  // The search over the offsets evaluates twice as many levels as there are
  // cells, less one.
  const int64_t last_cell = sp.OffsetCells > 1 ? sp.OffsetCells - 1 : 0;
  sp.OffsetScratch = NewArray<double>(ctx, 2 * last_cell + 1);
  return sp.OffsetScratch != nullptr ? frame::kOk : OutOfMemory(ctx);
}

namespace {

struct OffsetSolver {
  StepContext* Ctx;
  NodeRecord* Node;
};

// The levels of order period t over the node's position offsets.
Status SolveOverOffsets(void* context, int32_t t, const MomentPair& p, double& level,
                        double& reorder) {
  auto* solver = static_cast<OffsetSolver*>(context);
  StepContext* ctx = solver->Ctx;
  NodeRecord* node = solver->Node;
  const NodeSimPolicy& sp = node->SimPol;
  const double target = node->In.ServiceLevel;
  dist::DistRecord rec{};
  rec.Host = &ctx->DistHost;
  rec.Pool = ctx->Net->Pool;
  rec.ContinuousLevels = ContinuousLevels(ctx) ? 1 : 0;
  rec.DistType = ModelRequest(ctx);
  rec.ProtectionMean = p.Mean;
  rec.ProtectionVar = p.Variance;
  rec.ReviewPeriods = node->Ser.ReviewLength[t] > 0 ? node->Ser.ReviewLength[t] : 1;
  rec.LeadTimePeriods = node->In.LeadTime;
  rec.OrderQty = sp.OrderQty;
  rec.OffsetProbs = sp.OffsetProbs;
  rec.OffsetCells = sp.OffsetCells;
  rec.OffsetWidth = sp.OffsetWidth;
  rec.OffsetMax = sp.OffsetMax;
  rec.OffsetMin = sp.OffsetMin;
  rec.OffsetShift = sp.OffsetShift;
  rec.OffsetScratch = sp.OffsetScratch;
  rec.ReadyRate = rec.FillRate = rec.BackorderRatio = target;
  Status s;
  switch (node->In.ServiceCode) {
    case kServiceFr:
      rec.ServiceType = dist::ServiceKind::FillRate;
      s = dist::SolveLevelOverOffsetsForFillRate(rec);
      break;
    case kServiceBr:
      rec.ServiceType = dist::ServiceKind::BackorderRatio;
      s = dist::SolveLevelOverOffsetsForBackorderRatio(rec);
      break;
    default:
      rec.ServiceType = dist::ServiceKind::ReadyRate;
      s = dist::SolveLevelOverOffsetsForReadyRate(rec);
      break;
  }
  if (s == frame::kOutOfMemory) return OutOfMemory(ctx);
  if (s != frame::kOk || !std::isfinite(rec.Level) || !std::isfinite(rec.ReorderLevel))
    return ReportUnsolvable(ctx, *node, t, p);
  level = rec.Level;
  reorder = rec.ReorderLevel;
  const int32_t b = node->In.LotUnit;
  if (b >= 2) {
    const double rounded = RoundUpTo(level, b);
    reorder += rounded - level;
    level = rounded;
  }
  return frame::kOk;
}

}  // namespace

Status InitialLevels(StepContext* ctx, NodeRecord* node) {
  OffsetSolver solver{ctx, node};
  TOV_TRY(SolveLevelsByPeriod(ctx, node, &SolveOverOffsets, &solver));
  if (HasAmount(ctx))
    TOV_TRY(AmountCorrection(ctx, node));
  else
    TOV_TRY(SimulationCorrection(ctx, node));
  FinalLevels(ctx, node);
  return frame::kOk;
}

// ---------------------------------------------------------------------------
// Single-node simulation and the correction
// ---------------------------------------------------------------------------

Status SimulateNode(StepContext* ctx, NodeRecord* node) {
  const int32_t periods = HorizonOf(ctx), reps = ReplicationsOf(ctx);
  const double* samples = node->SimPol.DemandSamples;
  LoneTally tally;
  if (samples != nullptr && periods > 0) {
    // One long run: each replication continues the one before, the stock
    // starting as StartingStock arriving in the first period.
    LoneNode run = LoneRun(*ctx->Net->PolicyWork);
    run.Ship(0, StartingStock(*node));
    const NodeInput& in = node->In;
    for (int32_t r = 0; r < reps; ++r) {
      const int32_t lead = LeadOf(*node, r);
      const double* row = samples + static_cast<int64_t>(r) * periods;
      for (int32_t t = 0; t < periods; ++t) {
        const double trigger = NodeTrigger(*node, t);
        if (trigger != kNoOrder) {
          const double position = run.Position();
          if (!OrdersNothing(trigger, position))
            run.Ship(lead, OrderFor(in, position, node->Ser.OrderUpToSeries[t], nullptr));
        }
        run.ReceivePeriod();
        tally.Count(row[t], run.Serve(row[t]));
      }
    }
  }
  tally.Store(node->Sim, static_cast<double>(SampleCells(ctx)));
  ++ctx->Net->NodeSimulations;
  return frame::kOk;
}

int32_t CheckService(NodeRecord* node) {
  if (node->Sim.SimMeanDemand < kEps) return 0;
  const double m = MeasureOf(*node);
  const double g = node->In.ServiceLevel;
  NodeSimPolicy& sp = node->SimPol;
  if (frame::IsMissing(sp.SecantMeasure1))
    sp.SecantMeasure1 = m;
  else
    sp.SecantMeasure2 = m;
  if (std::fabs(m - g) < kServiceBand * g) return 0;
  if (node->In.ServiceCode == kServiceBr) return m >= g ? -1 : 1;
  return m > g ? 1 : -1;
}

double SecantStep(StepContext* ctx, NodeRecord* node) {
  NodeSimPolicy& sp = node->SimPol;
  const double g = node->In.ServiceLevel;
  const int32_t b = node->In.LotUnit;
  auto away = [b](double x) {
    if (b >= 2) {
      const double k = x / b;
      return (k > 0.0 ? std::ceil(k) : std::floor(k)) * b;
    }
    return x > 0.0 ? std::ceil(x) : std::floor(x);
  };
  const bool two = !frame::IsMissing(sp.SecantShift2) && !frame::IsMissing(sp.SecantMeasure2);
  if (two && std::fabs(sp.SecantMeasure2 - sp.SecantMeasure1) > kEps) {
    const double x = sp.SecantShift2 + (g - sp.SecantMeasure2) *
                                           (sp.SecantShift2 - sp.SecantShift1) /
                                           (sp.SecantMeasure2 - sp.SecantMeasure1);
    const double next = std::isfinite(x) ? away(x) : sp.SecantShift2;
    double delta = next - sp.SecantShift2;
    sp.SecantShift1 = sp.SecantShift2;
    sp.SecantMeasure1 = sp.SecantMeasure2;
    if (delta == 0.0) {
      // The secant points at the levels just measured: one unit toward the
      // target keeps the search moving.
      const bool more =
          node->In.ServiceCode == kServiceBr ? sp.SecantMeasure2 > g : sp.SecantMeasure2 < g;
      delta = (more ? 1.0 : -1.0) * (b >= 2 ? b : 1);
    }
    sp.SecantShift2 += delta;
    return delta;
  }
  // No usable secant yet: the levels of the target and of the measure
  // simulated, for the node's mean demand over its lead time and one
  // period, differ by about the shift needed.
  const double measure =
      !frame::IsMissing(sp.SecantMeasure2) ? sp.SecantMeasure2 : sp.SecantMeasure1;
  dist::DistRecord rec{};
  rec.Host = &ctx->DistHost;
  rec.ContinuousLevels = 0;
  rec.DistType = dist::DistKind::ContinuousModel;
  rec.LeadTimePeriods = node->In.LeadTime;
  rec.ReviewPeriods = 1;
  const double periods = static_cast<double>(node->In.LeadTime) + 1.0;
  rec.ProtectionMean = periods * node->Sim.SimMeanDemand;
  rec.ProtectionVar = periods * node->Sim.SimVarDemand;
  const int16_t code = node->In.ServiceCode;
  double d = 0.0, c = 0.0;
  if (SolveLevelFor(rec, code, g)) d = rec.Level;
  double clamped = frame::IsMissing(measure) ? g : measure;
  clamped = clamped < kLevelTol ? kLevelTol : (clamped > dist::kProbCap ? dist::kProbCap : clamped);
  dist::DistRecord rec_c = rec;
  if (SolveLevelFor(rec_c, code, clamped)) c = rec_c.Level;
  if (std::fabs(c - d) < 1.0) {
    if (code == kServiceBr) {
      if (g >= measure)
        c = d + 1.0;
      else
        d = c + 1.0;
    } else if (g > measure) {
      d = c + 1.0;
    } else {
      c = d + 1.0;
    }
  }
  const double delta = away(d - c);
  // The shifts count from where the correction began: a fresh start from
  // later levels continues from the last shift made.
  if (!frame::IsMissing(sp.SecantShift2)) {
    sp.SecantShift1 = sp.SecantShift2;
    sp.SecantMeasure1 = measure;
    sp.SecantShift2 += delta;
  } else {
    sp.SecantShift2 = sp.SecantShift1 + delta;
  }
  return delta;
}

// Method: the measure simulated for the node alone, as a function of one
// shift of every order period's levels, is bracketed by secant steps
// (SecantStep, whole lot units, never 0), then each period's bracket is
// bisected (midpoints rounded up to the lot unit). Converged: the measure
// is within 0.5 % of the target (CheckService 0), or the widest bracket is
// down to one lot unit (one unit without lots). Bound: 100 secant steps
// and 100 bisection steps, at most 201 simulations of the node; a limit
// logs note 313. Result: the levels last simulated when they met the
// band; otherwise levels on the upper side of the final bracket, which
// meet the target within one lot unit of levels that fall short; without a
// bracket (the secant limit), the levels the steps reached.
Status SimulationCorrection(StepContext* ctx, NodeRecord* node) {
  const int32_t periods = HorizonOf(ctx);
  NodeSimPolicy& sp = node->SimPol;
  TOV_TRY(Ensure(ctx, sp.LowerBound, periods));
  TOV_TRY(Ensure(ctx, sp.UpperBound, periods));
  ClearSecant(sp);
  SimulateNode(ctx, node);
  int32_t k = CheckService(node);
  if (k == 0) return frame::kOk;

  // Secant steps until the levels were seen on both sides of the target.
  bool low = false, high = false;
  for (int32_t step = 0;; ++step) {
    if (k == 1) {
      CopyLevels(*node, periods, sp.UpperBound);
      high = true;
    } else {
      CopyLevels(*node, periods, sp.LowerBound);
      low = true;
    }
    if (low && high) break;
    if (step == kStepLimit) {
      LogNote(kNotConverged);
      break;
    }
    ShiftLevels(node, periods, SecantStep(ctx, node));
    SimulateNode(ctx, node);
    k = CheckService(node);
    if (k == 0) return frame::kOk;
  }

  // Bisection between the two sides; without both, the levels reached stay.
  const double b = node->In.LotUnit > 1 ? node->In.LotUnit : 1;
  if (low && high) {
    if (b > 1)
      for (int32_t t = 0; t < periods; ++t)
        if (HasLevels(*node, t)) {
          sp.LowerBound[t] = RoundDownTo(sp.LowerBound[t], b);
          sp.UpperBound[t] = RoundUpTo(sp.UpperBound[t], b);
        }
    for (int32_t step = 0;; ++step) {
      double widest = 0.0;
      for (int32_t t = 0; t < periods; ++t) {
        if (!HasLevels(*node, t)) continue;
        double mid = 0.5 * (sp.LowerBound[t] + sp.UpperBound[t]);
        if (b > 1) mid = RoundUpTo(mid, b);
        SetLevel(node, t, mid);
        const double w = sp.UpperBound[t] - sp.LowerBound[t];
        if (w > widest) widest = w;
      }
      SimulateNode(ctx, node);
      k = CheckService(node);
      if (widest - b < 1.0) {
        if (k == -1)
          for (int32_t t = 0; t < periods; ++t)
            if (HasLevels(*node, t)) SetLevel(node, t, sp.UpperBound[t]);
        break;
      }
      if (k == 0) break;
      CopyLevels(*node, periods, k == 1 ? sp.UpperBound : sp.LowerBound);
      if (step + 1 == kStepLimit) {
        LogNote(kNotConverged);
        // The last bracket's upper side is known to meet the target.
        for (int32_t t = 0; t < periods; ++t)
          if (HasLevels(*node, t)) SetLevel(node, t, sp.UpperBound[t]);
        break;
      }
    }
  }
  RaiseReorderLevels(ctx, node);
  return frame::kOk;
}

// ---------------------------------------------------------------------------
// Amount correction
// ---------------------------------------------------------------------------
//
// Bookkeeping between trials (the rules leave it open): every search of a
// period's level keeps its own bracket, a level u known to fall short and a
// level h known to meet the target, each with the measure simulated there,
// and compares each trial's measure with that of the search's previous
// trial only: the first trial of a search has no previous one. The
// measures of the bracket's ends were taken at levels of another scale (a
// doubling, the trial at 0). A walk back to an earlier order period j
// starts that period's search afresh, so a measure of another period's
// level never counts as the previous trial either.
//
// Two consecutive trials whose measures differ by less than the band show
// that the measure has stopped following the level where the trials were,
// typically a measure saturated at 1 above the target, where interpolation
// creeps down a few units at a time. Ending the search there would leave
// the period far from its target although a lower level reaches it, so the
// search goes on by halving its bracket instead, which reaches any level
// the bracket holds. A search ends within the band, when its bracket is
// down to one step of the levels (then at h, the lowest level known to
// meet the target), or at h after 100 trials.

namespace {

struct AmountSearch {
  StepContext* Ctx;
  NodeRecord* Node;
  int32_t Window;  // the period whose window is measured
  double Target, Band;
};

// The granularity of a node's levels: its lot unit, else 1 for integer
// levels; and a level rounded up to it.
double Step(const NodeRecord& node, bool integer) {
  return node.In.LotUnit > 1 ? node.In.LotUnit : (integer ? 1.0 : kLevelTol);
}
double Whole(const NodeRecord& node, bool integer, double x) {
  if (node.In.LotUnit > 1) return RoundUpTo(x, node.In.LotUnit);
  return integer ? std::ceil(x - kEps) : x;
}

// Searches the order-up-to level of period j between u (falls short,
// measure mu) and h (meets, measure mh). Ends within the band of the target
// where the measure allows it; otherwise at h.
void SearchLevel(const AmountSearch& a, int32_t j, double u, double mu, double h, double mh) {
  NodeRecord* node = a.Node;
  const bool integer = !ContinuousLevels(a.Ctx);
  double previous = frame::Missing();
  bool halving = false;
  for (int32_t trial = 1;; ++trial) {
    if (trial > kStepLimit) {
      LogNote(kNotConverged);
      break;
    }
    if (h - u <= Step(*node, integer)) break;
    double x;
    if (!halving && trial <= kInterpolatedTrials && std::fabs(mh - mu) > kServiceBand &&
        h - u > 1.0)
      x = u + (h - u) * (a.Target - mu) / (mh - mu);
    else
      x = 0.5 * (u + h);
    x = Whole(*node, integer, x);
    // A trial stays strictly inside the bracket.
    if (!(x > u) || !(x < h)) x = Whole(*node, integer, 0.5 * (u + h));
    if (!(x > u) || !(x < h)) break;
    SetLevel(node, j, x);
    const WindowResult res = SimulateWindow(a.Ctx, node, a.Window, j);
    if (std::fabs(res.Measure - a.Target) < a.Band) return;
    if (!frame::IsMissing(previous) && std::fabs(res.Measure - previous) < a.Band) halving = true;
    previous = res.Measure;
    if (Meets(*node, res.Measure, a.Target)) {
      h = x;
      mh = res.Measure;
    } else {
      u = x;
      mu = res.Measure;
    }
  }
  SetLevel(node, j, h);
}

// The order period before j, or -1.
int32_t PreviousOrderPeriod(const NodeRecord& node, int32_t j) {
  for (int32_t t = j - 1; t >= 0; --t)
    if (HasLevels(node, t)) return t;
  return -1;
}

}  // namespace

Status AmountCorrection(StepContext* ctx, NodeRecord* node) {
  const int32_t periods = HorizonOf(ctx);
  const NodeInput& in = node->In;
  int16_t* fixed = ctx->Net->PolicyWork->Fixed;
  for (int32_t t = 0; t < periods; ++t) fixed[t] = 0;
  const double g = in.ServiceLevel;
  const AmountSearch base{ctx, node, 0, g, kAmountBand * g};
  const bool integer = !ContinuousLevels(ctx);
  for (int32_t i = 0; i < periods; ++i) {
    if (!HasLevels(*node, i)) continue;
    if (static_cast<int64_t>(in.LeadTimeMax) + in.Pbr + i >= periods) break;
    AmountSearch a = base;
    a.Window = i;
    const WindowResult now = SimulateWindow(ctx, node, i, i);
    if (std::fabs(now.Measure - g) < a.Band) continue;
    const double old_level = node->Ser.OrderUpToSeries[i];

    if (Meets(*node, now.Measure, g)) {
      // More service than asked: try the level at 0 and search down.
      SetLevel(node, i, 0.0);
      const WindowResult zero = SimulateWindow(ctx, node, i, i);
      const bool met = Meets(*node, zero.Measure, g) || std::fabs(zero.Measure - g) < a.Band;
      if (std::fabs(zero.Measure - now.Measure) < a.Band || (zero.OrderState == -1 && met) ||
          !(old_level > 0.0)) {
        SetLevel(node, i, old_level);
        continue;
      }
      if (met) continue;  // still enough at 0: nothing lower is searched
      SearchLevel(a, i, 0.0, zero.Measure, old_level, now.Measure);
      continue;
    }

    // Too little service: raise the order periods i, i-1, ... in turn.
    double measure = now.Measure;
    for (int32_t j = i; j >= 0; j = PreviousOrderPeriod(*node, j)) {
      if (fixed[j]) continue;
      double last = node->Ser.OrderUpToSeries[j];
      double last_measure = measure;
      bool done = false;
      int32_t doublings = 0;
      for (;;) {
        if (++doublings > kStepLimit) {
          LogNote(kNotConverged);
          SetLevel(node, j, last);
          break;
        }
        const double raised = Whole(*node, true, 2.0 * last > 1.0 ? 2.0 * last : 1.0);
        SetLevel(node, j, raised);
        const WindowResult res = SimulateWindow(ctx, node, i, j);
        if (Meets(*node, res.Measure, g) || std::fabs(res.Measure - g) < a.Band) {
          if (std::fabs(res.Measure - g) >= a.Band)
            SearchLevel(a, j, last, last_measure, raised, res.Measure);
          done = true;
          break;
        }
        if (res.OrderState == 1) {
          // Every order of j is cut to OrderMax: j is as high as it helps.
          double level = res.HighestPosition + in.OrderMax;
          if (level < old_level) level = old_level;
          level = Whole(*node, integer, level);
          SetLevel(node, j, level);
          fixed[j] = 1;
          measure = SimulateWindow(ctx, node, i, j).Measure;
          break;
        }
        last = raised;
        last_measure = res.Measure;
        measure = res.Measure;
      }
      if (done) break;
    }
  }
  return frame::kOk;
}

// ---------------------------------------------------------------------------
// Receipts and orders
// ---------------------------------------------------------------------------

Status SimulatedReceipts(StepContext* ctx, NodeRecord* node) {
  const int32_t periods = HorizonOf(ctx), reps = ReplicationsOf(ctx);
  const NodeInput& in = node->In;
  PolicyScratch& s = *ctx->Net->PolicyWork;
  const int32_t length = ReceiptLength(*node, periods);
  TOV_TRY(Ensure(ctx, node->Pol.OptimalReceipt, length));
  double* work = s.Work;
  double* position = s.Position;
  for (int32_t k = 0; k < s.WorkSize; ++k) work[k] = 0.0;
  for (int32_t r = 0; r < reps; ++r) position[r] = 0.0;
  const bool continuous = ContinuousLevels(ctx);
  const double narrow = continuous ? 0.01 : 0.99;
  const double* samples =
      in.Echelon == 1 ? node->Paths.ExternalSamples : node->SimPol.DemandSamples;
  const int32_t protection_periods = static_cast<int32_t>(
      static_cast<int64_t>(in.LeadTimeMax) +
      (node->Ser.ReviewLength != nullptr && periods > 0 ? node->Ser.ReviewLength[0] : 1));
  const int32_t count =
      ctx->Interval == 1 ? periods : (protection_periods < periods ? protection_periods : periods);
  const double g = in.ServiceLevel;
  double last_mean = 0.0;

  // The measure of period j over the replications with demand when its
  // receipt is x (the receipts before it fixed).
  auto measure_at = [&](int32_t j, double x) {
    double count_with = 0, ready = 0, filled = 0, backlog = 0, demand = 0;
    for (int32_t r = 0; r < reps; ++r) {
      const double d = samples[static_cast<int64_t>(r) * periods + j];
      if (!(d > 0.0)) continue;
      const double p = position[r] + x - d;
      count_with += 1;
      demand += d;
      if (p >= 0.0) ready += 1;
      const double f = d + p > 0.0 ? (d + p < d ? d + p : d) : 0.0;
      filled += f;
      backlog += p < 0.0 ? -p : 0.0;
    }
    if (count_with == 0 || demand <= 0.0) return -1.0;  // no demand: nothing to measure
    switch (in.ServiceCode) {
      case kServiceFr:
        return filled / demand;
      case kServiceBr:
        return backlog / demand;
      default:
        return ready / count_with;
    }
  };
  auto met = [&](double m) { return m < 0.0 || Meets(*node, m, g); };

  for (int32_t j = 0; j < count && samples != nullptr; ++j) {
    const MomentPair moments = PeriodMoments(samples, reps, periods, j);
    const double m = moments.Mean;
    const double v = moments.Variance;
    last_mean = m;
    double x;
    if (HasAmount(ctx) && j == 0 && in.Echelon >= 2) {
      x = std::ceil(m);
    } else {
      dist::DistRecord rec{};
      rec.Host = &ctx->DistHost;
      rec.ContinuousLevels = continuous ? 1 : 0;
      rec.DistType = ModelRequest(ctx);
      rec.ProtectionMean = m;
      rec.ProtectionVar = v;
      rec.LeadTimePeriods = 0;
      rec.ReviewPeriods = 1;
      if (!SolveLevelFor(rec, in.ServiceCode, g)) return ReportUnsolvable(ctx, *node, j, {m, v});
      x = rec.Level;
      const double found = measure_at(j, x);
      if (found >= 0.0 && std::fabs(found - g) >= kLevelTol) {
        // Bracket: halve while the target is still met (down to below 1),
        // double while it is not; then bisect.
        double lo = 0.0, hi = x;
        int32_t steps = 0;
        if (met(found)) {
          for (double trial = 0.5 * x; trial >= 1.0; trial *= 0.5) {
            if (++steps > kStepLimit) break;
            if (!met(measure_at(j, trial))) {
              lo = trial;
              break;
            }
            hi = trial;
          }
        } else {
          lo = x;
          hi = x >= 1.0 ? 2.0 * x : 1.0;
          while (!met(measure_at(j, hi))) {
            if (++steps > kStepLimit) {
              LogNote(kNotConverged);
              break;
            }
            lo = hi;
            hi *= 2.0;
          }
        }
        for (int32_t b = 0; hi - lo >= narrow; ++b) {
          if (b == kStepLimit) {
            LogNote(kNotConverged);
            break;
          }
          const double mid = 0.5 * (lo + hi);
          if (met(measure_at(j, mid)))
            hi = mid;
          else
            lo = mid;
        }
        x = hi;
        // The bracket is narrower than a unit but need not start on one:
        // the whole number below the upper end may meet the target too.
        if (!continuous && !(in.ServiceCode == kServiceRr && in.LotUnit > 1)) {
          x = std::ceil(x - kEps);
          if (x - 1.0 > lo && met(measure_at(j, x - 1.0))) x -= 1.0;
        }
      }
      if (in.ServiceCode == kServiceRr && in.LotUnit > 1)
        x = RoundUpTo(x, in.LotUnit);
      else if (!continuous)
        x = std::ceil(x - kEps);
    }
    work[j] = x;
    for (int32_t r = 0; r < reps; ++r)
      position[r] += x - samples[static_cast<int64_t>(r) * periods + j];
  }
  // Periods after the computed ones up to the end of the first protection
  // interval receive at least a period's mean demand.
  if (count > 0) {
    const double tail = last_mean > work[count - 1] ? last_mean : work[count - 1];
    for (int32_t k = count; k < protection_periods && k < s.WorkSize; ++k) work[k] = tail;
  }
  const double missing = frame::Missing();
  const int32_t kept = ctx->Interval == 1 ? periods : protection_periods;
  const bool no_stock = AsksForNoStock(in);
  for (int32_t k = 0; k < length; ++k)
    node->Pol.OptimalReceipt[k] = !no_stock && k < kept && k < s.WorkSize ? work[k] : missing;
  return frame::kOk;
}

Status GenerateOrderSamples(StepContext* ctx, NodeRecord* node) {
  // Only a supplier reads a node's orders.
  if (!HasNodeSupplier(node->In)) return frame::kOk;
  const int32_t periods = HorizonOf(ctx), reps = ReplicationsOf(ctx);
  NodeSimPolicy& sp = node->SimPol;
  TOV_TRY(Ensure(ctx, sp.OrderSamples, SampleCells(ctx)));
  double* orders = sp.OrderSamples;
  std::memset(orders, 0, sizeof(double) * static_cast<std::size_t>(SampleCells(ctx)));
  const double* samples = sp.DemandSamples;
  if (samples == nullptr || periods == 0) return frame::kOk;
  const NodeInput& in = node->In;
  const int32_t lead = in.LeadTime > 0 ? in.LeadTime : 0;
  const bool amount = HasAmount(ctx) && node->Ser.AmountSeries != nullptr;
  // The orders passed on keep their own count of the net stock: moved by
  // each period's receipts less its demand at once, the position recounted
  // from the ring within the lead time (what AMOUNT schedules later is not
  // yet counted).
  LoneNode run = LoneRun(*ctx->Net->PolicyWork);
  double net = 0.0;
  if (!amount) run.Ship(0, StartingStock(*node));
  for (int32_t r = 0; r < reps; ++r) {
    if (amount) {
      run.Clear();
      net = 0.0;
      for (int32_t k = 0; k < periods; ++k) run.Ship(k, node->Ser.AmountSeries[k]);
    }
    const double* row = samples + static_cast<int64_t>(r) * periods;
    double* out = orders + static_cast<int64_t>(r) * periods;
    for (int32_t t = 0; t < periods; ++t) {
      if (HasLevels(*node, t)) {
        double position = net;
        for (int32_t k = 0; k <= lead; ++k) position += run.Arriving(k);
        if (!OrdersNothing(node->Ser.ReorderLevelSeries[t], position)) {
          out[t] = OrderFor(in, position, node->Ser.OrderUpToSeries[t], nullptr);
          run.Ship(lead, out[t]);
        }
      }
      net += run.TakeArrivals() - row[t];
    }
  }
  return frame::kOk;
}

// ---------------------------------------------------------------------------
// The pipeline step
// ---------------------------------------------------------------------------

Status SimulatedPolicy(StepContext* ctx) {
  Network* net = ctx->Net;
  const int32_t periods = HorizonOf(ctx);
  for (int32_t n = 0; n < net->NodeCount; ++n) ComputeReviewLengths(ctx, &net->Nodes[n]);
  TOV_TRY(MakePolicyScratch(ctx));
  const bool amount = HasAmount(ctx);
  int32_t solved = 0;
  for (int32_t g = 0; g < net->MaxEchelon; ++g) {
    const EchelonGroup& group = net->Groups[g];
    for (int32_t k = 0; k < group.Count; ++k) {
      NodeRecord* node = &net->Nodes[group.Nodes[k]];
      frame::ReportWork(0, "SKU-location policies", solved++, net->NodeCount);
      if (node->In.Echelon == 0) continue;
      TOV_TRY(Ensure(ctx, node->SimPol.LowerBound, periods));
      TOV_TRY(Ensure(ctx, node->SimPol.UpperBound, periods));
      ComputeLotUnit(ctx, node);
      if (node->In.Echelon == 1) {
        node->SimPol.DemandSamples = node->Paths.ExternalSamples;
        TOV_TRY(BuildProtectionSeries(ctx, node));
      } else {
        TOV_TRY(BuildInternalSamples(ctx, node));
        TOV_TRY(SampleProtectionSeries(ctx, node));
      }
      TOV_TRY(PrepareOffsets(ctx, node));
      if (ctx->Spo != 0 || amount) TOV_TRY(SimulatedReceipts(ctx, node));
      TOV_TRY(InitialLevels(ctx, node));
      TOV_TRY(GenerateOrderSamples(ctx, node));
    }
  }
  if (amount) return frame::kOk;
  if (net->Algorithm == kNetworkWide && net->MaxEchelon > 1) return NetworkCorrection(ctx);
  return frame::kOk;
}

}  // namespace tov::velt
