// Service-level optimisation of the upstream SKU-locations: the network is
// cut into serial paths from each node without supplier down to each leaf,
// each leaf's target becomes an equivalent unit penalty cost, every path is
// solved as a serial chain for starting targets, and a search over one
// node's target at a time then lowers the network's holding cost.
//
// A trial point of the search changes one node's target, which can change
// only that node and the nodes it supplies, directly or further down; only
// those are evaluated again, and of those only the ones whose suppliers came
// out different (EvaluateStationaryBelow): a change dies out where the
// waits it causes no longer move by a bit (a few hundred echelons down at
// most on long chains whose upstream stages hold no stock, sooner where they
// do), so a long chain costs per trial point what the nodes that far below
// the one searched cost, not the whole chain below it, while the totals are
// those of a full evaluation, bit for bit.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "velt/compute/compute.h"
#include "velt/compute/step_context.h"
#include "velt/input/messages.h"

namespace tov::velt {

namespace {

using dist::DistRecord;
using dist::MeanVar;

constexpr double kEps = dist::kZeroTol;
// Targets of the search stay within [kLowTarget, kHighTarget] (the upper
// bound does not hold for backorder ratios), strictly inside by kEps.
constexpr double kLowTarget = 1e-5;
constexpr double kHighTarget = dist::kProbCap;
constexpr double kLow = kLowTarget + kEps;
constexpr double kHigh = kHighTarget - kEps;
// The best cost before any evaluation.
constexpr double kNoCost = dist::kHugeGuard;
// While the best cost is at least this (ln of the largest double, the mark
// of a search that has evaluated nothing yet), the search evaluates its
// start point instead of taking the best cost for it; on a network whose
// holding cost reaches it, every start point is evaluated.
constexpr double kStartEvaluationCost = 709.782712893384;
// A bracket narrower than this is not widened further.
constexpr double kNarrowBracket = 1e-5;
// A result is accepted when it lowers the best cost by more than 0.001 %.
constexpr double kAcceptFactor = 0.99999;
// Relative cost change below which the parabolic steps stop.
constexpr double kCostTolerance = 1e-5;

// Paths and cells of the serial-path table are counted in 64 bits; more
// than this counts as a table that cannot be held.
constexpr int64_t kMaxCells = 2147483647;

// The node's evaluated measure of its own service type.
double MeasureOf(const NodeRecord& node) {
  switch (node.In.ServiceCode) {
    case kServiceFr:
      return node.St.FillRate;
    case kServiceBr:
      return node.St.BackorderRatio;
    default:
      return node.St.ReadyRate;
  }
}

bool WithoutSupplier(const NodeInput& in) {
  return in.PredecessorCount <= 0 || in.Predecessors[0] == kExternal;
}

// Distribution record of one stocking point over its lead time plus review
// periods, with its stationary demand.
DistRecord StageRecord(const StepContext* ctx, const NodeRecord& node) {
  DistRecord r{};
  r.Host = &ctx->DistHost;
  const MeanVar demand = StationaryDemandOf(node);
  const double span = static_cast<double>(node.In.LeadTime) + node.In.Pbr;
  r.ContinuousLevels = ctx->PolicyParmKind != 0 ? 1 : 0;
  r.HoldingCost = node.In.HoldingCost;
  r.LeadTimePeriods = node.In.LeadTime;
  r.ReviewPeriods = node.In.Pbr;
  r.PeriodMean = demand.Mean;
  r.PeriodVar = demand.Var;
  r.ProtectionMean = demand.Mean * span;
  r.ProtectionVar = demand.Var * span;
  r.DistType = ModelRequest(ctx);
  return r;
}

// Orders three points by target (a stable insertion sort).
void SortPoints(TargetPoint (&p)[3]) {
  for (int i = 1; i < 3; ++i)
    for (int j = i; j > 0 && p[j].Target < p[j - 1].Target; --j) std::swap(p[j], p[j - 1]);
}

}  // namespace

dist::ServiceKind ServiceKindOf(int16_t code) {
  switch (code) {
    case kServiceFr:
      return dist::ServiceKind::FillRate;
    case kServiceBr:
      return dist::ServiceKind::BackorderRatio;
    default:
      return dist::ServiceKind::ReadyRate;
  }
}

Status BuildSerialPaths(StepContext* ctx) {
  Network* net = ctx->Net;
  net->SerialPaths = nullptr;
  net->PathTotal = 0;
  for (int32_t i = 0; i < net->NodeCount; ++i)
    net->Nodes[i].Opt.PathCount = net->Nodes[i].Opt.PathUses = 0;
  if (net->MaxEchelon < 1 || net->Groups == nullptr) return frame::kOk;

  // Path counts from the leaves up; a count beyond 32 bits makes the table
  // too large anyway.
  for (int32_t k = 0; k < net->Groups[0].Count; ++k)
    net->Nodes[net->Groups[0].Nodes[k]].Opt.PathCount = 1;
  bool too_many = false;
  for (int32_t g = 1; g < net->MaxEchelon; ++g) {
    const EchelonGroup& group = net->Groups[g];
    for (int32_t k = 0; k < group.Count; ++k) {
      NodeRecord& node = net->Nodes[group.Nodes[k]];
      int64_t paths = 0;
      for (int32_t s = 0; s < node.In.SuccessorCount; ++s) {
        const NodeRecord& succ = net->Nodes[node.In.Successors[s]];
        if (succ.In.Echelon > 0) paths += succ.Opt.PathCount;
      }
      too_many = too_many || paths > kMaxCells;
      node.Opt.PathCount = static_cast<int32_t>(std::min(paths, kMaxCells));
    }
  }
  int64_t total = 0;
  for (int32_t i = 0; i < net->NodeCount; ++i)
    if (WithoutSupplier(net->Nodes[i].In)) total += net->Nodes[i].Opt.PathCount;
  const int64_t width = static_cast<int64_t>(net->MaxEchelon) + 1;
  if (too_many || total * width > kMaxCells) return OutOfMemory(ctx);
  if (total == 0) return frame::kOk;
  int32_t* table = frame::PoolNew<int32_t>(net->Pool, static_cast<std::size_t>(total * width));
  if (table == nullptr) return OutOfMemory(ctx);
  net->SerialPaths = table;
  net->PathTotal = static_cast<int32_t>(total);
  auto cell = [&](int64_t row, int64_t column) -> int32_t& { return table[row * width + column]; };

  int64_t row = 0;
  for (int32_t i = 0; i < net->NodeCount; ++i) {
    if (!WithoutSupplier(net->Nodes[i].In)) continue;
    for (int32_t k = 0; k < net->Nodes[i].Opt.PathCount; ++k) cell(row++, 0) = i;
  }
  // Column by column: the rows of a node u form a block of PathCount(u)
  // rows, which its successors share out in list order.
  for (int64_t column = 1; column < width; ++column) {
    for (row = 0; row < total;) {
      const int32_t u = cell(row, column - 1);
      if (u < 0 || net->Nodes[u].In.Echelon == 1) {
        cell(row++, column) = -1;
        continue;
      }
      const NodeInput& in = net->Nodes[u].In;
      const int64_t start = row;
      for (int32_t s = 0; s < in.SuccessorCount && row < total; ++s) {
        const int32_t succ = in.Successors[s];
        const int32_t paths = net->Nodes[succ].In.Echelon > 0 ? net->Nodes[succ].Opt.PathCount : 0;
        for (int32_t k = 0; k < paths && row < total; ++k) cell(row++, column) = succ;
      }
      if (row == start) cell(row++, column) = -1;  // cannot happen: u has paths
    }
  }
  for (row = 0; row < total; ++row)
    for (int64_t column = 0; column < width && cell(row, column) >= 0; ++column)
      net->Nodes[cell(row, column)].Opt.PathUses += 1;
  return frame::kOk;
}

Status ComputeLeafPenaltyCosts(StepContext* ctx) {
  Network* net = ctx->Net;
  if (net->MaxEchelon < 1 || net->Groups == nullptr) return frame::kOk;
  const EchelonGroup& leaves = net->Groups[0];
  for (int32_t k = 0; k < leaves.Count; ++k) {
    NodeRecord& node = net->Nodes[leaves.Nodes[k]];
    DistRecord r = StageRecord(ctx, node);
    r.ServiceType = ServiceKindOf(node.In.ServiceCode);
    r.ReadyRate = r.FillRate = r.BackorderRatio = node.In.ServiceLevel;
    dist::ImpliedPenaltyCost(r);
    node.Opt.LeafPenaltyCost = r.PenaltyCost;
  }
  return frame::kOk;
}

Status SolveSerialPaths(StepContext* ctx) {
  Network* net = ctx->Net;
  for (int32_t i = 0; i < net->NodeCount; ++i) {
    NodeStationary& st = net->Nodes[i].St;
    st.ReadyRate = st.FillRate = st.BackorderRatio = 0.0;
  }
  const int32_t width = net->MaxEchelon + 1;
  if (net->PathTotal > 0) {
    auto* stages = frame::PoolNew<DistRecord>(net->Pool, static_cast<std::size_t>(width));
    // Per column, where the last arc quantity was found in the neighbour's
    // list: the rows of one neighbour take its successors in list order, so
    // the next one is found at or just after the last (the search wraps
    // around, and a successor appears once in a list: duplicate arcs fail
    // the network before this), not by a walk from the start of a list that
    // can hold a million successors.
    auto* cursor =
        stages ? frame::PoolNew<int32_t>(net->Pool, static_cast<std::size_t>(width)) : nullptr;
    if (cursor == nullptr) return OutOfMemory(ctx);
    for (int32_t k = 0; k < width; ++k) cursor[k] = 0;
    for (int32_t row = 0; row < net->PathTotal; ++row) {
      const int32_t* path = net->SerialPaths + static_cast<int64_t>(row) * width;
      int32_t j = 0;
      while (j < width && path[j] >= 0) ++j;
      // Stage 0 is the leaf, stage j - 1 the path's first node.
      for (int32_t k = 0; k < j; ++k) {
        const NodeRecord& node = net->Nodes[path[k]];
        DistRecord& rec = stages[j - 1 - k];
        rec = StageRecord(ctx, node);
        if (k > 0) {
          // The neighbour upstream holds its stock in the units it ships.
          const NodeInput& up = net->Nodes[path[k - 1]].In;
          double qty = 1.0;
          int32_t& at = cursor[k];
          if (at >= up.SuccessorCount) at = 0;
          for (int32_t step = 0; step < up.SuccessorCount; ++step) {
            const int32_t s =
                at + step < up.SuccessorCount ? at + step : at + step - up.SuccessorCount;
            if (up.Successors[s] == path[k]) {
              qty = up.SuccessorQty[s];
              at = s;
              break;
            }
          }
          stages[j - k].HoldingCost *= qty;
        }
        rec.PenaltyCost = k == j - 1 ? node.Opt.LeafPenaltyCost : 0.0;
      }
      dist::SolveSerialChain(j, stages);
      for (int32_t k = 0; k < j; ++k) {
        NodeStationary& st = net->Nodes[path[k]].St;
        const DistRecord& rec = stages[j - 1 - k];
        st.ReadyRate += rec.ReadyRate;
        st.FillRate += rec.FillRate;
        st.BackorderRatio += rec.BackorderRatio;
      }
    }
  }
  for (int32_t i = 0; i < net->NodeCount; ++i) {
    NodeRecord& node = net->Nodes[i];
    if (node.In.Echelon > 0 && node.Opt.PathUses > 1) {
      const double uses = node.Opt.PathUses;
      node.St.ReadyRate /= uses;
      node.St.FillRate /= uses;
      node.St.BackorderRatio /= uses;
    }
    if (node.In.Echelon > 1) node.In.ServiceLevel = MeasureOf(node);
  }
  return frame::kOk;
}

TargetPoint SearchTarget(const TargetCost& cost, double x0, bool backorder_ratio, double buffer,
                         double& best) {
  const bool br = backorder_ratio;
  auto eval = [&cost](double x) { return TargetPoint{x, cost.Evaluate(cost.Context, x)}; };
  auto up = [br](double x) {
    if (br) return 2.0 * x;
    const double y = (x + 1.0) / 2.0;
    return y < kHigh ? y : kHigh;
  };

  if (!br && x0 > kHigh) x0 = kHigh;
  if (!(x0 >= kLowTarget)) x0 = kLow;
  TargetPoint start{x0, best};
  if (best >= kStartEvaluationCost) {
    start = eval(x0);
    best = std::min(best, start.Cost);
  }
  TargetPoint p[3] = {eval(x0 / 2.0), start, {}};
  p[2] = eval(up(x0));
  SortPoints(p);

  // Bracketing: move the triple toward the cheaper side until the middle
  // point is the cheapest (within the buffer).
  const double keep = 1.0 - buffer;
  for (int step = 0;; ++step) {
    const double middle = p[1].Cost * keep;
    if (middle <= p[0].Cost && middle <= p[2].Cost) break;
    if (step == kStepLimit) {
      LogNote(kNotConverged);
      break;
    }
    if (p[2].Cost <= p[0].Cost) {
      const TargetPoint q = eval(up(p[2].Target));
      p[0] = p[1];
      p[1] = p[2];
      p[2] = q;
    } else {
      const double half = p[0].Target / 2.0;
      const TargetPoint q = eval(half >= kLowTarget ? half : kLow);
      p[2] = p[1];
      p[1] = p[0];
      p[0] = q;
    }
    SortPoints(p);
    if (p[2].Target - p[0].Target < kNarrowBracket) break;
  }

  // Parabolic steps through the three points.
  TargetPoint result = p[1];
  for (int step = 0;; ++step) {
    if (!(std::fabs(p[1].Target - p[0].Target) >= kEps)) {
      if (p[1].Cost > p[2].Cost) result = p[2];
      break;
    }
    if (std::fabs(p[1].Target - p[2].Target) < kEps) {
      if (p[1].Cost > p[0].Cost) result = p[0];
      break;
    }
    const double dl = p[1].Target - p[0].Target, dh = p[1].Target - p[2].Target;
    const double cl = p[1].Cost - p[0].Cost, ch = p[1].Cost - p[2].Cost;
    const double den = dl * ch - dh * cl;
    if (!(std::fabs(den) >= kEps)) break;
    double x = p[1].Target - (dl * dl * ch - dh * dh * cl) / (2.0 * den);
    if (!(x >= kLowTarget)) x = kLow;
    if (!br && x > kHighTarget) x = kHigh;
    const TargetPoint q = eval(x);
    if (x >= p[1].Target) {
      if (q.Cost <= p[1].Cost) {
        p[0] = p[1];
        p[1] = q;
      } else {
        p[2] = q;
      }
    } else if (q.Cost <= p[1].Cost) {
      p[2] = p[1];
      p[1] = q;
    } else {
      p[0] = q;
    }
    SortPoints(p);
    result = p[1];
    const double tolerance = kCostTolerance * p[1].Cost;
    if (std::fabs(p[2].Cost - p[1].Cost) < tolerance ||
        std::fabs(p[0].Cost - p[1].Cost) < tolerance || p[0].Target < kLowTarget)
      break;
    if (step + 1 == kStepLimit) {
      LogNote(kNotConverged);
      break;
    }
  }
  return result;
}

namespace {

// The scan of one target (Search::Scan): ready and fill rates as Phi(t) for
// t in [-kScanReach, kScanReach] (1e-5 to 0.99999), backorder ratios as
// exp(t) from kLowTarget to 16 (where a stocking point holds next to
// nothing); kScanPoints points (more in the last sweeps), then steps halved
// down to a kScanFinest-th of their spacing.
constexpr double kScanReach = 4.265;
constexpr double kScanLowLog = -11.512925464970229;  // ln 1e-5
constexpr double kScanHighLog = 2.772588722239781;   // ln 16
constexpr int kScanPoints = 17;
// Around the cheapest points every kScanDense-th of the spacing out to half
// of it; the end of a flat stretch found to a 2^kEdgeSteps-th.
constexpr double kScanDense = 16.0;
constexpr int kEdgeSteps = 8;
constexpr double kScanFinest = 128.0;
// Rounds of the halving steps at most (each two trial points).
constexpr int kScanRounds = 24;
// The last sweeps, once one lowers the cost no more, go on with scans of
// twice as many intervals, up to this many points.
constexpr int kScanPointsMost = 129;
// Lines through a node and a customer are scanned for a node of at most
// this many customers.
constexpr int32_t kPairCustomers = 4;

double ScanTarget(bool backorder_ratio, double t) {
  const double x = backorder_ratio ? std::exp(t) : 0.5 * std::erfc(-t / std::sqrt(2.0));
  if (!(x >= kLow)) return kLow;
  return !backorder_ratio && x > kHigh ? kHigh : x;
}

// The scan coordinate of a node's target x.
double CoordinateOf(bool backorder_ratio, double x) {
  if (backorder_ratio) {
    if (!(x > kLow)) return std::log(kLow);
    return std::log(std::min(x, std::exp(kScanHighLog)));
  }
  double lo = -kScanReach, hi = kScanReach;
  if (!(x > ScanTarget(false, lo))) return lo;
  if (x >= ScanTarget(false, hi)) return hi;
  for (int i = 0; i < 60; ++i) {
    const double mid = (lo + hi) / 2.0;
    (ScanTarget(false, mid) < x ? lo : hi) = mid;
  }
  return (lo + hi) / 2.0;
}

// A node's range in the scan coordinate and where its target lies in it.
struct Axis {
  bool Br;
  double Low, High, At;
};

Axis AxisOf(const NodeRecord& node, double x) {
  const bool br = node.In.ServiceCode == kServiceBr;
  return {br, br ? kScanLowLog : -kScanReach, br ? kScanHighLog : kScanReach, CoordinateOf(br, x)};
}

// The working state of one network's search.
class Search {
 public:
  explicit Search(StepContext* ctx) : ctx_(ctx), net_(ctx->Net) {}

  // Working arrays (network pool): 0 or 1016.
  Status Prepare() {
    const auto n = static_cast<std::size_t>(net_->NodeCount > 0 ? net_->NodeCount : 1);
    int32_t* block = frame::PoolNew<int32_t>(net_->Pool, 6 * n);
    if (block == nullptr) return OutOfMemory(ctx_);
    rank_ = block;
    stamp_ = block + n;
    stack_ = block + 2 * n;
    affected_ = block + 3 * n;
    evaluated_ = block + 4 * n;
    changed_ = block + 5 * n;
    for (std::size_t i = 0; i < n; ++i) changed_[i] = 0;
    // The evaluation order: upstream groups first, each in list order.
    int32_t position = 0;
    for (int32_t g = net_->MaxEchelon - 1; g >= 0; --g)
      for (int32_t k = 0; k < net_->Groups[g].Count; ++k)
        rank_[net_->Groups[g].Nodes[k]] = position++;
    return frame::kOk;
  }

  // Searches the target of `node`, starting from x0; true when its result
  // was accepted. `best` is the best cost so far.
  bool Improve(int32_t node, double x0, double& best) {
    NodeRecord& u = net_->Nodes[node];
    node_ = node;
    evaluated_at_ = u.In.ServiceLevel;
    CollectAffected(node);
    const TargetCost cost{&Search::CostAt, this};
    const int64_t before = net_->SearchEvaluations;
    const TargetPoint result =
        SearchTarget(cost, x0, u.In.ServiceCode == kServiceBr, ctx_->SlBuffer, best);
    most_per_node_ = std::max(most_per_node_, net_->SearchEvaluations - before);
    const bool accepted = result.Cost < kAcceptFactor * best;
    if (accepted) {
      u.Opt.BestServiceLevel = result.Target;
      best = result.Cost;
    }
    u.In.ServiceLevel = u.Opt.BestServiceLevel;
    // The node's subtree holds the results of the last trial point: bring it
    // back to the target kept, so that every later trial starts from the
    // results of the current targets.
    if (evaluated_at_ != u.In.ServiceLevel) Cost(u.In.ServiceLevel);
    return accepted;
  }

  // Scans the target of `node` over its whole range in the scan coordinate
  // (ScanTarget), the other targets as they are; with a `partner` (a node
  // that `node` supplies, -1 for none) the partner's coordinate moves with
  // it, by the same step (`sign` 1) or the opposite one (-1), each held
  // within its own range: a line through the current point across the
  // plane of the two. `points` points spread evenly along the line,
  // every point a kScanDense-th of their spacing apart out to half the
  // spacing on both sides of the cheapest, then steps that halve around it.
  // Keeps the cheapest point when it lowers `best` by more than the
  // acceptance margin and returns true then. A cost that is flat between
  // the steps of whole levels or of discrete demand, jumps up and down
  // between neighbouring levels below, has several valleys along one
  // target, or falls only where a warehouse and its customer move together,
  // stops the local search where this still moves.
  bool Scan(int32_t node, int32_t partner, double sign, int points, int64_t limit, double& best) {
    NodeRecord& u = net_->Nodes[node];
    node_ = node;
    partner_ = partner;
    evaluated_at_ = u.In.ServiceLevel;
    partner_at_ = partner >= 0 ? net_->Nodes[partner].In.ServiceLevel : 0.0;
    CollectAffected(node);
    const Axis a = AxisOf(u, u.In.ServiceLevel);
    Axis b{};
    if (partner >= 0) b = AxisOf(net_->Nodes[partner], partner_at_);
    // Along the line the node's coordinate runs over its whole range.
    const double low = a.Low - a.At, high = a.High - a.At;
    const double spacing = (high - low) / (points - 1);
    // No trial point beyond the limit, counting the one that may bring the
    // targets kept back at the end: the scan keeps what it has found.
    auto spent = [&] { return net_->SearchEvaluations + 1 >= limit; };
    auto cost = [&](double d) {
      double y = 0.0;
      if (partner >= 0) y = ScanTarget(b.Br, std::min(std::max(b.At + sign * d, b.Low), b.High));
      return Cost(ScanTarget(a.Br, a.At + d), y);
    };
    double costs[kScanPointsMost];
    int scanned = 0;
    for (; scanned < points && !spent(); ++scanned) costs[scanned] = cost(low + spacing * scanned);
    if (scanned == 0) costs[scanned++] = kNoCost;
    int first = 0;
    for (int i = 1; i < scanned; ++i)
      if (costs[i] < costs[first]) first = i;
    // The flat stretch of the cheapest point: neighbours of the same cost.
    int last = first;
    while (first > 0 && costs[first - 1] == costs[first]) --first;
    while (last + 1 < scanned && costs[last + 1] == costs[last]) ++last;
    double cheapest = costs[first];
    // Of a flat stretch at one end of the range (where the node holds
    // nothing, or all it can), its other end, where that begins.
    double at = low + spacing * (first == 0 ? last : first);
    double second_at = at, second = kNoCost;
    for (int i = 0; i < scanned; ++i)
      if ((i < first || i > last) && costs[i] < second)
        second = costs[i], second_at = low + spacing * i;
    // At each end of a flat stretch: where the stretch ends (halving the
    // step to the next point), then points beyond that end, each twice as
    // far as the last: a first bit of stock can dip below the flat cost over
    // a stretch far narrower than the spacing.
    auto edge = [&](double flat_end, double direction) {
      const double level = cheapest;
      double in = flat_end, out = flat_end + direction * spacing;
      for (int i = 0; i < kEdgeSteps && !spent(); ++i) {
        const double d = (in + out) / 2.0;
        const double c = cost(d);
        if (c == level) {
          in = d;
        } else {
          out = d;
          if (c < cheapest) cheapest = c, at = d;
        }
      }
      for (double w = std::fabs(out - in); w < spacing / 2.0 && !spent(); w *= 2.0) {
        const double d = out + direction * w;
        if (d < low || d > high) break;
        const double c = cost(d);
        if (c < cheapest) cheapest = c, at = d;
      }
    };
    if (last > first) {
      if (last + 1 < scanned) edge(low + spacing * last, 1.0);
      if (first > 0) edge(low + spacing * first, -1.0);
    }
    // Around the two cheapest points of the scan of one target (where the
    // cost jumps from level to level the cheapest level need not lie next
    // to the cheapest point of the scan), around the cheapest of a line.
    const double dense = spacing / kScanDense;
    const double centres[2] = {at, second < kNoCost ? second_at : at};
    const int centre_count = partner >= 0 ? 1 : 2;
    for (int k = 0; k < centre_count && (k == 0 || centres[1] != centres[0]); ++k)
      for (int i = 1; 2 * i <= kScanDense; ++i)
        for (const double d : {centres[k] - dense * i, centres[k] + dense * i}) {
          if (d < low || d > high || spent()) continue;
          const double c = cost(d);
          if (c < cheapest) cheapest = c, at = d;
        }
    int rounds = 0;
    for (double step = dense / 2.0; step >= spacing / kScanFinest && rounds < kScanRounds;
         ++rounds) {
      double moved = at;
      for (const double d : {at - step, at + step}) {
        if (d < low || d > high || spent()) continue;
        const double c = cost(d);
        if (c < cheapest) cheapest = c, moved = d;
      }
      if (moved == at) step /= 2.0;
      at = moved;
      if (spent()) break;
    }
    const bool accepted = cheapest < kAcceptFactor * best;
    NodeRecord* v = partner >= 0 ? &net_->Nodes[partner] : nullptr;
    if (accepted) {
      u.Opt.BestServiceLevel = ScanTarget(a.Br, a.At + at);
      if (v != nullptr)
        v->Opt.BestServiceLevel =
            ScanTarget(b.Br, std::min(std::max(b.At + sign * at, b.Low), b.High));
      best = cheapest;
    }
    u.In.ServiceLevel = u.Opt.BestServiceLevel;
    if (v != nullptr) v->In.ServiceLevel = v->Opt.BestServiceLevel;
    if (evaluated_at_ != u.In.ServiceLevel || (v != nullptr && partner_at_ != v->In.ServiceLevel))
      Cost(u.In.ServiceLevel, v != nullptr ? v->In.ServiceLevel : 0.0);
    partner_ = -1;
    return accepted;
  }

  // The most trial points the search of one node's target has taken.
  int64_t MostPerNode() const { return most_per_node_; }

  // The first evaluation of the network can fail for memory.
  Status Failure() const { return failure_; }

 private:
  static double CostAt(void* self, double x) { return static_cast<Search*>(self)->Cost(x); }

  // HoldingCostTotal with the node's target at x (and the partner's of a
  // scan at y).
  double Cost(double x, double y = 0.0) {
    net_->Nodes[node_].In.ServiceLevel = x;
    evaluated_at_ = x;
    // The partner's own target moved as well: the node counts as changed,
    // so that its customers, the partner among them, are evaluated again
    // even where the node's own results stay as they were.
    if (partner_ >= 0) {
      net_->Nodes[partner_].In.ServiceLevel = partner_at_ = y;
      changed_[node_] = 1;
    }
    net_->SearchEvaluations += 1;
    if (const Status s =
            EvaluateStationaryBelow(ctx_, affected_, affected_count_, changed_, evaluated_);
        s != frame::kOk)
      failure_ = s;
    return net_->HoldingCostTotal;
  }

  // The node and every active node it supplies, directly or further down,
  // in evaluation order.
  void CollectAffected(int32_t node) {
    ++stamp_now_;
    int32_t top = 0;
    affected_count_ = 0;
    stack_[top++] = node;
    stamp_[node] = stamp_now_;
    while (top > 0) {
      const int32_t v = stack_[--top];
      affected_[affected_count_++] = v;
      const NodeInput& in = net_->Nodes[v].In;
      for (int32_t s = 0; s < in.SuccessorCount; ++s) {
        const int32_t w = in.Successors[s];
        if (net_->Nodes[w].In.Echelon == 0 || stamp_[w] == stamp_now_) continue;
        stamp_[w] = stamp_now_;
        stack_[top++] = w;
      }
    }
    const int32_t* rank = rank_;
    std::sort(affected_, affected_ + affected_count_,
              [rank](int32_t a, int32_t b) { return rank[a] < rank[b]; });
  }

  StepContext* ctx_;
  Network* net_;
  int32_t* rank_ = nullptr;
  int32_t* stamp_ = nullptr;
  int32_t* stack_ = nullptr;
  int32_t* affected_ = nullptr;
  int32_t* evaluated_ = nullptr;
  int32_t* changed_ = nullptr;
  int32_t affected_count_ = 0;
  int32_t stamp_now_ = 0;
  int32_t node_ = 0;
  int32_t partner_ = -1;
  double evaluated_at_ = 0.0;
  double partner_at_ = 0.0;
  int64_t most_per_node_ = 0;
  Status failure_ = frame::kOk;
};

}  // namespace

namespace {

// OPTISLSEARCH=WIDE: start points of the restarts, by service type, a near
// pass-through and a well-stocked target.
constexpr double kPassThroughRate = 0.02;
constexpr double kPassThroughRatio = 2.0;
constexpr double kStockedRate = 0.98;
constexpr double kStockedRatio = 0.02;
// The scans and restarts together evaluate at most this many times the
// trial points of the local search they start from ...
constexpr int64_t kWideBudgetFactor = 9;
// ... but may take this many per upstream node: a network whose local
// search stops after a few trial points per node still gets its scans.
constexpr int64_t kWideFloorPerNode = 150;
// The first scans and the restarts end at this many ninths of that budget,
// leaving the rest to the last scans.
constexpr int64_t kRestartBudgetFactor = 7;
// Rounds of restarts: another round follows one that lowered the cost.
constexpr int kWideRounds = 3;

double StartTarget(const NodeRecord& node, bool pass_through) {
  const bool br = node.In.ServiceCode == kServiceBr;
  if (pass_through) return br ? kPassThroughRatio : kPassThroughRate;
  return br ? kStockedRatio : kStockedRate;
}

// Passes of the search over every upstream node until a pass lowers the
// cost no more (one pass for a single warehouse), or, with a limit, until
// the trial points would pass it (a node is searched only where as many
// trial points as the most one node's search has taken still fit).
Status RunPasses(StepContext* ctx, Search& search, double first_start, bool first, double& best,
                 int64_t limit) {
  Network* net = ctx->Net;
  const bool single_pass = net->MaxEchelon == 2 && net->Groups[1].Count == 1;
  for (int pass = 0;; ++pass) {
    if (pass == kStepLimit) {
      LogNote(kNotConverged);
      break;
    }
    bool improved = false;
    net->SearchPasses += 1;
    frame::ReportWork(0, "OPTISL passes", net->SearchPasses, 0);
    for (int32_t g = 1; g < net->MaxEchelon; ++g) {
      const EchelonGroup& group = net->Groups[g];
      for (int32_t k = 0; k < group.Count; ++k) {
        if (limit > 0 && net->SearchEvaluations + search.MostPerNode() > limit) return frame::kOk;
        const int32_t node = group.Nodes[k];
        const double x0 = first ? first_start : MeasureOf(net->Nodes[node]);
        first = false;
        if (search.Improve(node, x0, best)) improved = true;
        TOV_TRY(search.Failure());
      }
    }
    if (!improved || single_pass) break;
  }
  return frame::kOk;
}

// Sweeps of Search::Scan over every upstream node, groups from the top
// down, until a sweep lowers the cost no more (one sweep for a single
// warehouse) or the trial points reach `limit` (a scan stops there too,
// keeping the cheapest point it has found). With `finer`, a sweep that lowered the
// cost no more is followed by one with scans of twice as many intervals,
// up to kScanPointsMost points: the budget left goes into a closer look.
Status ScanSweeps(StepContext* ctx, Search& search, double& best, int64_t limit, bool finer) {
  Network* net = ctx->Net;
  const bool single_node = net->MaxEchelon == 2 && net->Groups[1].Count == 1;
  int points = kScanPoints;
  for (int sweep = 0; sweep < kStepLimit; ++sweep) {
    bool improved = false;
    for (int32_t g = net->MaxEchelon - 1; g >= 1; --g) {
      const EchelonGroup& group = net->Groups[g];
      for (int32_t k = 0; k < group.Count; ++k) {
        if (net->SearchEvaluations >= limit) return frame::kOk;
        const int32_t node = group.Nodes[k];
        if (search.Scan(node, -1, 0.0, points, limit, best)) improved = true;
        TOV_TRY(search.Failure());
        // Along the lines through the node and each upstream customer, for
        // a node of few customers (each trial point of these evaluates every
        // customer of the node again).
        const NodeInput& in = net->Nodes[node].In;
        if (in.SuccessorCount > kPairCustomers) continue;
        for (int32_t s = 0; s < in.SuccessorCount; ++s) {
          const int32_t w = in.Successors[s];
          if (net->Nodes[w].In.Echelon < 2) continue;
          for (const double sign : {1.0, -1.0}) {
            if (net->SearchEvaluations >= limit) return frame::kOk;
            if (search.Scan(node, w, sign, points, limit, best)) improved = true;
            TOV_TRY(search.Failure());
          }
        }
      }
    }
    if (improved && !single_node) continue;
    if (!finer || points >= kScanPointsMost) break;
    points = 2 * points - 1;
  }
  return frame::kOk;
}

// The wide search: from the local search's result, sweeps of scans
// (ScanSweeps); then restarts of the local search with the targets of one
// echelon group (all its nodes at once, then each node alone) moved to a
// near pass-through or a well-stocked start, groups from the top down,
// keeping the cheapest result, a round that lowered the cost followed by
// another; then sweeps of scans from the cheapest result, finer once they
// find nothing. The first scans and the restarts stop at
// kRestartBudgetFactor ninths of the budget, the last scans at the budget.
Status WideSearch(StepContext* ctx, Search& search) {
  Network* net = ctx->Net;
  const auto n = static_cast<std::size_t>(net->NodeCount);
  double* kept = frame::PoolNew<double>(net->Pool, 2 * (n > 0 ? n : 1));
  if (kept == nullptr) return OutOfMemory(ctx);
  int64_t upstream = 0;
  for (int32_t g = 1; g < net->MaxEchelon; ++g) upstream += net->Groups[g].Count;
  const int64_t budget =
      std::max<int64_t>(kWideBudgetFactor * net->SearchEvaluations, kWideFloorPerNode * upstream);
  const int64_t limit = net->SearchEvaluations + budget;
  auto set_targets = [&](const double* targets) {
    for (std::size_t i = 0; i < n; ++i) {
      NodeRecord& node = net->Nodes[i];
      if (node.In.Echelon > 1) node.In.ServiceLevel = node.Opt.BestServiceLevel = targets[i];
    }
  };
  // The targets as the final evaluation takes them (the search can try a
  // point below kLowTarget, which the final evaluation raises to it).
  auto keep_final = [&] {
    for (std::size_t i = 0; i < n; ++i) {
      const double x = net->Nodes[i].Opt.BestServiceLevel;
      kept[i] = x > kLowTarget ? x : kLowTarget;
    }
  };
  keep_final();
  set_targets(kept);
  TOV_TRY(EvaluateStationaryNetwork(ctx));
  double kept_cost = net->HoldingCostTotal;
  const int64_t restart_limit =
      net->SearchEvaluations + budget * kRestartBudgetFactor / kWideBudgetFactor;
  // Scans from the local search's result.
  TOV_TRY(ScanSweeps(ctx, search, kept_cost, restart_limit, false));
  // A restart begins only where a node's search still fits.
  auto restarts_spent = [&] {
    return net->SearchEvaluations + search.MostPerNode() > restart_limit;
  };
  keep_final();

  // One restart: `count` nodes from `nodes` start at the given kind of
  // target, every other upstream node at the kept target.
  auto restart = [&](const int32_t* nodes, int32_t count, bool pass_through,
                     bool& lowered) -> Status {
    set_targets(kept);
    for (int32_t k = 0; k < count; ++k) {
      NodeRecord& node = net->Nodes[nodes[k]];
      node.In.ServiceLevel = node.Opt.BestServiceLevel = StartTarget(node, pass_through);
    }
    TOV_TRY(EvaluateStationaryNetwork(ctx));
    double cost = net->HoldingCostTotal;
    TOV_TRY(RunPasses(ctx, search, 0.0, false, cost, restart_limit));
    if (!(cost < kAcceptFactor * kept_cost)) return frame::kOk;
    // A target below kLowTarget counts at kLowTarget.
    bool raised = false;
    for (std::size_t i = 0; i < n; ++i)
      raised = raised ||
               (net->Nodes[i].In.Echelon > 1 && !(net->Nodes[i].Opt.BestServiceLevel > kLowTarget));
    if (raised) {
      double* held = kept + n;
      for (std::size_t i = 0; i < n; ++i) held[i] = kept[i];
      keep_final();
      set_targets(kept);
      TOV_TRY(EvaluateStationaryNetwork(ctx));
      cost = net->HoldingCostTotal;
      if (!(cost < kAcceptFactor * kept_cost)) {
        for (std::size_t i = 0; i < n; ++i) kept[i] = held[i];
        return frame::kOk;
      }
    } else {
      keep_final();
    }
    kept_cost = cost;
    lowered = true;
    return frame::kOk;
  };

  for (int round = 0; round < kWideRounds; ++round) {
    bool lowered = false;
    for (int32_t g = net->MaxEchelon - 1; g >= 1 && !restarts_spent(); --g) {
      const EchelonGroup& group = net->Groups[g];
      if (group.Count > 1) {
        for (bool pass_through : {true, false}) {
          if (restarts_spent()) break;
          TOV_TRY(restart(group.Nodes, group.Count, pass_through, lowered));
        }
      }
      for (int32_t k = 0; k < group.Count; ++k) {
        for (bool pass_through : {true, false}) {
          if (restarts_spent()) break;
          TOV_TRY(restart(group.Nodes + k, 1, pass_through, lowered));
        }
      }
    }
    if (!lowered || restarts_spent()) break;
  }
  // Scans from the cheapest result.
  set_targets(kept);
  TOV_TRY(EvaluateStationaryNetwork(ctx));
  kept_cost = net->HoldingCostTotal;
  TOV_TRY(ScanSweeps(ctx, search, kept_cost, limit, true));
  keep_final();
  set_targets(kept);
  return frame::kOk;
}

}  // namespace

Status OptimizeServiceLevels(StepContext* ctx) {
  Network* net = ctx->Net;
  net->SearchEvaluations = 0;
  net->SearchPasses = 0;
  for (int32_t i = 0; i < net->NodeCount; ++i)
    net->Nodes[i].Opt.BestServiceLevel = net->Nodes[i].In.ServiceLevel;

  if (net->MaxEchelon >= 2) {
    Search search(ctx);
    TOV_TRY(search.Prepare());
    // The first node starts from its measure on the serial paths; every
    // later one from the evaluation, which the trial points need in place.
    const double first_start = MeasureOf(net->Nodes[net->Groups[1].Nodes[0]]);
    TOV_TRY(EvaluateStationaryNetwork(ctx));
    double best = kNoCost;
    TOV_TRY(RunPasses(ctx, search, first_start, true, best, 0));
    if (ctx->SlSearch == 1) TOV_TRY(WideSearch(ctx, search));
  }

  for (int32_t i = 0; i < net->NodeCount; ++i) {
    NodeRecord& node = net->Nodes[i];
    if (node.In.Echelon > 1)
      node.In.ServiceLevel =
          node.Opt.BestServiceLevel > kLowTarget ? node.Opt.BestServiceLevel : kLowTarget;
  }
  return EvaluateStationaryNetwork(ctx);
}

}  // namespace tov::velt
