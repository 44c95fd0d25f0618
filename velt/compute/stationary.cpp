// Stationary multi-echelon evaluation: internal demand, waiting times at the
// suppliers, order-up-to levels and the service, stock and delay measures of
// every active node.
//
// The evaluation runs inside the service-level search many times per
// network, so nothing here allocates after the first call for a network:
// each node owns one distribution record (network pool) and the scratch
// records of the waiting-time steps live on the stack.
#include <cmath>
#include <cstring>

#include "velt/compute/compute.h"
#include "velt/input/messages.h"

namespace tov::velt {

namespace {

using dist::DistKind;
using dist::DistRecord;
using dist::MeanVar;

constexpr double kEps = dist::kZeroTol;
// A supplier's backlog below this is negligible for its customers.
constexpr double kNegligibleBacklog = 1e-5;
// A share of a supplier's backlog summed term by term up to this many terms.
constexpr int64_t kExactShareTerms = 256;
// Every share summed term by term (SetExactShareSums).
thread_local bool gExactShareSums = false;
// The sums taken by the rule for long shares on this thread.
thread_local int64_t gShareSumsByRule = 0;

int32_t ActiveSuccessors(const Network* net, const NodeRecord& node) {
  int32_t count = 0;
  for (int32_t s = 0; s < node.In.SuccessorCount; ++s)
    if (net->Nodes[node.In.Successors[s]].In.Echelon != 0) ++count;
  return count;
}

// Backlog moments E[(D - S)+] and Var at level S of demand with moments
// (m, v), fitted in `scratch` for the model request. Demand below the zero
// tolerance in mean or variance is deterministic.
MeanVar BacklogAt(DistRecord& scratch, DistKind request, double m, double v, double level,
                  bool mean_only) {
  if (!(m >= kEps) || !(v >= kEps)) {
    const double b = m - level;
    return {b > 0.0 ? b : 0.0, 0.0};
  }
  scratch.DistType = request;
  dist::FitDistribution(scratch, m, v);
  scratch.ProtectionMean = m;
  scratch.ProtectionVar = v;
  scratch.Level = level;
  scratch.MeanOnly = mean_only ? 1 : 0;
  dist::DistBacklogMoments(scratch);
  scratch.DistType = request;
  return {scratch.BacklogMean, mean_only ? 0.0 : scratch.BacklogVar};
}

// The waiting time (in periods) that a shortfall of `shortfall` units means
// for demand (mu, var): Little's law on the mean, and the variance of the
// compound delay.
MeanVar ShortfallToWait(const MeanVar& shortfall, const MeanVar& demand) {
  const double mu = demand.Mean;
  if (!(mu >= kEps)) return {0.0, 0.0};
  const double var = (shortfall.Var * mu - demand.Var * shortfall.Mean) / (mu * mu * mu);
  return {shortfall.Mean / mu, var > 0.0 ? var : 0.0};
}

// Every node's count of active successors (St.ActiveSuccessors).
void CountActiveSuccessors(Network* net) {
  for (int32_t i = 0; i < net->NodeCount; ++i)
    net->Nodes[i].St.ActiveSuccessors = ActiveSuccessors(net, net->Nodes[i]);
}

// One distribution record per node and the tree of cost sums, for the whole
// life of the network; the active successors are counted on the first call.
Status EnsureNodeRecords(StepContext* ctx) {
  Network* net = ctx->Net;
  if (net->NodeCount <= 0 || net->Nodes[0].Dist != nullptr) return frame::kOk;
  CountActiveSuccessors(net);
  int32_t leaves = 1;
  while (leaves < net->NodeCount) leaves *= 2;
  auto* sums = frame::PoolNew<double>(net->Pool, 2 * static_cast<std::size_t>(leaves));
  const auto count = static_cast<std::size_t>(net->NodeCount);
  auto* records = sums ? frame::PoolNew<DistRecord>(net->Pool, count) : nullptr;
  if (records == nullptr) {
    ReportOutOfMemory(ctx);
    return frame::kOutOfMemory;
  }
  net->CostSums = sums;
  net->CostLeaves = leaves;
  for (int32_t n = 0; n < net->NodeCount; ++n) net->Nodes[n].Dist = &records[n];
  return frame::kOk;
}

double CostOf(const NodeRecord& node) {
  return node.In.Echelon != 0 ? node.St.OnHandCost : 0.0;
}

// Every sum of the tree afresh from the nodes' costs.
void SumAllCosts(Network* net) {
  double* t = net->CostSums;
  const int32_t leaves = net->CostLeaves;
  for (int32_t i = 0; i < net->NodeCount; ++i) t[leaves + i] = CostOf(net->Nodes[i]);
  for (int32_t j = leaves - 1; j >= 1; --j) t[j] = t[2 * j] + t[2 * j + 1];
  net->HoldingCostTotal = t[1];
}

void ShortfallFrom(StepContext* ctx, int32_t node, int32_t supplier, int32_t active,
                   int64_t share_from);
int64_t ShareSpan(StepContext* ctx, const NodeRecord& p);

}  // namespace

void EvaluateStationaryNode(StepContext* ctx, int32_t index) {
  frame::CheckStop();
  Network* net = ctx->Net;
  NodeRecord& node = net->Nodes[index];
  NodeStationary& st = node.St;
  DistRecord& rec = *node.Dist;
  const DistKind request = ModelRequest(ctx);

  rec = DistRecord{};
  rec.Host = &ctx->DistHost;
  rec.ContinuousLevels = ctx->PolicyParmKind != 0 ? 1 : 0;
  rec.LeadTimePeriods = node.In.LeadTime;
  rec.ReviewPeriods = node.In.Pbr;

  const MeanVar demand = StationaryDemandOf(node);
  const double mu = demand.Mean, var = demand.Var;
  const MeanVar lead = LeadTimeMomentsOf(node.In);
  st.PipelineMean = mu * node.In.LeadTime;
  st.PipelineVar = var * node.In.LeadTime;

  ComputeWaitingTime(ctx, index);

  const double tau = node.In.Pbr + lead.Mean + st.WaitMean;
  st.ProtectionMean = mu * tau;
  st.ProtectionVar = var * tau + mu * mu * (lead.Var + st.WaitVar);
  rec.ProtectionMean = st.ProtectionMean;
  rec.ProtectionVar = st.ProtectionVar;
  rec.PeriodMean = mu;
  rec.PeriodVar = var;
  rec.DistType = request;

  // A missing target sets no level (the checks require one wherever the
  // run mode evaluates with the given targets).
  const double target = node.In.ServiceLevel;
  const bool has_target = !frame::IsMissing(target);
  double level = 0.0;
  switch (node.In.ServiceCode) {
    case kServiceFr:
      rec.ServiceType = dist::ServiceKind::FillRate;
      if (has_target && target > 0.0) {
        rec.FillRate = target;
        dist::SolveLevelForFillRate(rec);
        level = rec.Level;
      }
      break;
    case kServiceBr:
      rec.ServiceType = dist::ServiceKind::BackorderRatio;
      if (has_target) {
        rec.BackorderRatio = target;
        dist::SolveLevelForBackorderRatio(rec);
        level = rec.Level;
      }
      break;
    default:  // RR, and WT which is measured as a ready rate
      rec.ServiceType = dist::ServiceKind::ReadyRate;
      if (has_target && target > 0.0) {
        rec.ReadyRate = target;
        dist::SolveLevelForReadyRate(rec);
        level = rec.Level;
      }
      break;
  }
  st.OrderUpToLevel = level;
  rec.Level = level;

  dist::EvalReadyRate(rec);
  st.ReadyRate = rec.ReadyRate;
  dist::EvalFillRate(rec);
  st.FillRate = rec.FillRate;
  dist::EvalBackorderRatio(rec);
  st.BackorderRatio = rec.BackorderRatio;

  st.SafetyStock = level - st.PipelineMean - mu * node.In.Pbr;

  MeanVar on_hand{};
  rec.MeanOnly = 0;
  EvalPeriodOnHand(rec, on_hand);
  st.OnHandMean = on_hand.Mean;
  st.OnHandVar = on_hand.Var;
  st.OnHandCost = frame::IsMissing(node.In.HoldingCost) ? 0.0 : on_hand.Mean * node.In.HoldingCost;

  MeanVar backlog{};
  dist::EvalPeriodBacklog(rec, backlog);
  st.BacklogMean = backlog.Mean;
  st.BacklogVar = backlog.Var;

  ComputeDelay(ctx, index);
  // Every successor's share of the backlog starts from the same span.
  st.ShareFrom = st.ActiveSuccessors >= 2 ? ShareSpan(ctx, node) : 0;
}

namespace {

// Sort key of a supplier: longer lead time first, then lower ready rate.
// EXTERNAL, which never shares a node with other suppliers, goes last.
bool SupplierBefore(const Network* net, int32_t a, int32_t b) {
  if (a < 0 || b < 0) return b < 0 && a >= 0;
  const NodeRecord& x = net->Nodes[a];
  const NodeRecord& y = net->Nodes[b];
  if (x.In.LeadTime != y.In.LeadTime) return x.In.LeadTime > y.In.LeadTime;
  return x.St.ReadyRate < y.St.ReadyRate;
}

}  // namespace

DistKind ModelRequest(const StepContext* ctx) {
  return ctx->DemandModel == static_cast<int16_t>(DistKind::DiscreteModel)
             ? DistKind::DiscreteModel
             : DistKind::ContinuousModel;
}

MeanVar StationaryDemandOf(const NodeRecord& node) {
  if (node.In.Echelon == 1) return {node.Ser.ExternalDemandMean, node.Ser.ExternalDemandVar};
  // Upstream nodes serve their successors and, rarely, customers of their
  // own; both demands need stock.
  return {node.Ser.InternalDemandMean + node.Ser.ExternalDemandMean,
          node.Ser.InternalDemandVar + node.Ser.ExternalDemandVar};
}

MeanVar LeadTimeMomentsOf(const NodeInput& in) {
  const double a = in.LeadTimeMin, c = in.LeadTime, b = in.LeadTimeMax;
  if (a == c && c == b) return {c, 0.0};
  if ((a == c && c < b) || (a < c && c == b)) {
    const double w = b - a;
    return {(a + b) / 2.0, w * w / 12.0};
  }
  if (a < c && c < b) {
    const double lo = a - 1.0, hi = b + 1.0;
    return {(lo + hi + c) / 3.0, (c * c + lo * lo - lo * c + hi * hi - lo * hi - hi * c) / 18.0};
  }
  return {c, 0.0};
}

Status PropagateInternalDemand(StepContext* ctx) {
  Network* net = ctx->Net;
  if (net->MaxEchelon >= 1)
    for (int32_t k = 0; k < net->Groups[0].Count; ++k) {
      NodeSeries& ser = net->Nodes[net->Groups[0].Nodes[k]].Ser;
      ser.InternalDemandMean = 0.0;
      ser.InternalDemandVar = 0.0;
    }
  for (int32_t g = 1; g < net->MaxEchelon; ++g) {
    const EchelonGroup& group = net->Groups[g];
    for (int32_t k = 0; k < group.Count; ++k) {
      NodeRecord& node = net->Nodes[group.Nodes[k]];
      double mean = 0.0, var = 0.0;
      for (int32_t s = 0; s < node.In.SuccessorCount; ++s) {
        const NodeRecord& succ = net->Nodes[node.In.Successors[s]];
        if (succ.In.Echelon == 0) continue;
        const double q = node.In.SuccessorQty[s];
        const MeanVar d = StationaryDemandOf(succ);
        mean += q * d.Mean;
        var += q * q * d.Var;
      }
      node.Ser.InternalDemandMean = mean;
      node.Ser.InternalDemandVar = var;
      // Arc quantities multiply the successors' demand: beyond the largest
      // quantity (variance) the computations accept, the variances built
      // from it would overflow and the rates come out missing.
      const bool mean_bad = !(mean <= kLargestQuantity);
      if (mean_bad || !(var <= kLargestVariance)) {
        const tov_msg_arg args[3] = {
            frame::TextArg(mean_bad ? "mean" : "variance"), frame::NumberArg(mean_bad ? mean : var),
            frame::NumberArg(mean_bad ? kLargestQuantity : kLargestVariance)};
        return ReportDataMessage(ctx, Context::SkuLocation,
                                 {"ARCDATA", node.In.SkuLoc, nullptr, nullptr, frame::Missing()},
                                 1046, 3, args);
      }
    }
  }
  return frame::kOk;
}

Status EvaluateStationaryNetwork(StepContext* ctx) {
  Network* net = ctx->Net;
  TOV_TRY(EnsureNodeRecords(ctx));
  CountActiveSuccessors(net);
  net->HoldingCostTotal = 0.0;
  int32_t evaluated = 0;
  for (int32_t g = net->MaxEchelon - 1; g >= 0; --g) {
    const EchelonGroup& group = net->Groups[g];
    for (int32_t k = 0; k < group.Count; ++k) {
      frame::ReportWork(1, "SKU-locations evaluated", evaluated++, net->NodeCount);
      if (net->Nodes[group.Nodes[k]].In.Echelon != 0) EvaluateStationaryNode(ctx, group.Nodes[k]);
    }
  }
  if (net->CostSums != nullptr) SumAllCosts(net);
  return frame::kOk;
}

namespace {

// The tree of cost sums after the `count` nodes listed have new costs.
void UpdateCostSums(Network* net, const int32_t* nodes, int32_t count) {
  double* t = net->CostSums;
  const int32_t leaves = net->CostLeaves;
  int32_t depth = 0;
  for (int32_t w = leaves; w > 1; w /= 2) ++depth;
  // Walking up from every node costs count * depth additions; summing
  // afresh, 2 * leaves. Both give the same sums.
  if (static_cast<int64_t>(count) * depth >= 2 * static_cast<int64_t>(leaves)) {
    SumAllCosts(net);
    return;
  }
  for (int32_t k = 0; k < count; ++k) {
    int32_t j = leaves + nodes[k];
    t[j] = CostOf(net->Nodes[nodes[k]]);
    for (j /= 2; j >= 1; j /= 2) t[j] = t[2 * j] + t[2 * j + 1];
  }
  net->HoldingCostTotal = t[1];
}

bool SameBits(double a, double b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// The results of a node that its customers' evaluations read.
struct SupplierView {
  double ReadyRate, DelayMean, DelayVar, OrderUpToLevel, ProtectionMean, ProtectionVar;

  explicit SupplierView(const NodeStationary& st)
      : ReadyRate(st.ReadyRate),
        DelayMean(st.DelayMean),
        DelayVar(st.DelayVar),
        OrderUpToLevel(st.OrderUpToLevel),
        ProtectionMean(st.ProtectionMean),
        ProtectionVar(st.ProtectionVar) {}

  bool SameAs(const NodeStationary& st) const {
    return SameBits(ReadyRate, st.ReadyRate) && SameBits(DelayMean, st.DelayMean) &&
           SameBits(DelayVar, st.DelayVar) && SameBits(OrderUpToLevel, st.OrderUpToLevel) &&
           SameBits(ProtectionMean, st.ProtectionMean) && SameBits(ProtectionVar, st.ProtectionVar);
  }
};

}  // namespace

Status EvaluateStationaryNodes(StepContext* ctx, const int32_t* nodes, int32_t count) {
  Network* net = ctx->Net;
  TOV_TRY(EnsureNodeRecords(ctx));
  if (net->CostSums == nullptr) return frame::kOk;
  for (int32_t k = 0; k < count; ++k)
    if (net->Nodes[nodes[k]].In.Echelon != 0) EvaluateStationaryNode(ctx, nodes[k]);
  UpdateCostSums(net, nodes, count);
  return frame::kOk;
}

Status EvaluateStationaryBelow(StepContext* ctx, const int32_t* nodes, int32_t count,
                               int32_t* changed, int32_t* evaluated) {
  Network* net = ctx->Net;
  TOV_TRY(EnsureNodeRecords(ctx));
  if (net->CostSums == nullptr || count <= 0) return frame::kOk;
  int32_t done = 0;
  for (int32_t k = 0; k < count; ++k) {
    const int32_t v = nodes[k];
    NodeRecord& node = net->Nodes[v];
    if (node.In.Echelon == 0) continue;
    if (k > 0) {
      // Unchanged suppliers give the node the results it holds.
      bool moved = false;
      for (int32_t i = 0; i < node.In.PredecessorCount && !moved; ++i)
        moved = node.In.Predecessors[i] >= 0 && changed[node.In.Predecessors[i]] != 0;
      if (!moved) continue;
    }
    const SupplierView before(node.St);
    EvaluateStationaryNode(ctx, v);
    evaluated[done++] = v;
    if (!before.SameAs(node.St)) changed[v] = 1;
  }
  for (int32_t k = 0; k < done; ++k) changed[evaluated[k]] = 0;
  UpdateCostSums(net, evaluated, done);
  return frame::kOk;
}

void SortPredecessors(StepContext* ctx, int32_t node) {
  const Network* net = ctx->Net;
  NodeInput& in = net->Nodes[node].In;
  for (int32_t i = 1; i < in.PredecessorCount; ++i) {
    const int32_t key = in.Predecessors[i];
    const double qty = in.PredecessorQty[i];
    int32_t j = i - 1;
    while (j >= 0 && SupplierBefore(net, key, in.Predecessors[j])) {
      in.Predecessors[j + 1] = in.Predecessors[j];
      in.PredecessorQty[j + 1] = in.PredecessorQty[j];
      --j;
    }
    in.Predecessors[j + 1] = key;
    in.PredecessorQty[j + 1] = qty;
  }
}

void ComputeWaitingTime(StepContext* ctx, int32_t node) {
  Network* net = ctx->Net;
  NodeRecord& n = net->Nodes[node];
  NodeStationary& st = n.St;
  st.WaitMean = st.WaitVar = 0.0;
  st.ShortfallMean = st.ShortfallVar = 0.0;
  if (n.In.PredecessorCount <= 0 || n.In.Predecessors[0] == kExternal) return;

  SortPredecessors(ctx, node);
  const int32_t first = n.In.Predecessors[0];
  if (first < 0) return;
  const MeanVar demand = StationaryDemandOf(n);
  const NodeRecord& p = net->Nodes[first];
  MeanVar wait;
  if (p.St.ActiveSuccessors <= 1) {
    // The supplier serves this node alone: its delivery delay is the wait.
    wait = {p.St.DelayMean, p.St.DelayVar};
  } else {
    ShortfallFrom(ctx, node, first, p.St.ActiveSuccessors, p.St.ShareFrom);
    wait = ShortfallToWait({st.ShortfallMean, st.ShortfallVar}, demand);
  }

  // Further suppliers matter only where their lead time differs: the
  // longest lead time (lowest ready rate among equals) came first.
  const DistKind request = ModelRequest(ctx);
  DistRecord scratch{};
  scratch.Host = &ctx->DistHost;
  int32_t last_lead = p.In.LeadTime;
  for (int32_t i = 1; i < n.In.PredecessorCount; ++i) {
    const int32_t other = n.In.Predecessors[i];
    if (other < 0) continue;
    const NodeRecord& r = net->Nodes[other];
    if (r.In.LeadTime == last_lead) continue;
    const MeanVar rd = StationaryDemandOf(r);
    const double g = rd.Mean, f = rd.Var;
    if (!(g >= kEps)) continue;
    const MeanVar b = BacklogAt(scratch, request, wait.Mean * g + r.St.ProtectionMean,
                                wait.Var * g * g + wait.Mean * f + r.St.ProtectionVar,
                                r.St.OrderUpToLevel, false);
    const double v = (b.Var * g - f * b.Mean) / (g * g * g);
    wait = {b.Mean / g, v > 0.0 ? v : 0.0};
    last_lead = r.In.LeadTime;
  }

  st.WaitMean = wait.Mean;
  st.WaitVar = wait.Var;
  // A shortfall is a backlog and not below 0. The backlog moments it comes
  // from are differences that can round to a little below 0 (a supplier's
  // delay, a share of its backlog), and a wait below 0 would make both the
  // mean and the variance negative.
  const double shortfall = demand.Mean * wait.Mean;
  const double shortfall_var = wait.Var * demand.Mean * demand.Mean + demand.Var * wait.Mean;
  st.ShortfallMean = shortfall < 0.0 ? 0.0 : shortfall;
  st.ShortfallVar = shortfall_var < 0.0 ? 0.0 : shortfall_var;
}

void AllocatedShortfall(StepContext* ctx, int32_t node, int32_t supplier) {
  const NodeRecord& p = ctx->Net->Nodes[supplier];
  ShortfallFrom(ctx, node, supplier, ActiveSuccessors(ctx->Net, p), ShareSpan(ctx, p));
}

void SetExactShareSums(bool exact) {
  gExactShareSums = exact;
}

int64_t ShareSumsByRule() {
  return gShareSumsByRule;
}

namespace {

// k0 of the shares of p's backlog: counting down from m = LeadTime + 1
// periods, the first span over which p's backlog becomes negligible.
int64_t ShareSpan(StepContext* ctx, const NodeRecord& p) {
  const double level = p.St.OrderUpToLevel;
  const double h = p.St.ProtectionMean, l = p.St.ProtectionVar;
  const int64_t m = (p.In.LeadTime > 0 ? static_cast<int64_t>(p.In.LeadTime) : 0) + 1;
  const DistKind request = ModelRequest(ctx);
  DistRecord scratch{};
  scratch.Host = &ctx->DistHost;
  int64_t k0 = 0;
  for (int64_t k = m; k >= 0; --k) {
    k0 = k;
    const double hk = h * k / m;
    if (hk <= kEps) break;
    if (BacklogAt(scratch, request, hk, l * k / m, level, true).Mean < kNegligibleBacklog) break;
  }
  return k0;
}

// The terms of one period of a successor's share of its supplier's backlog,
// as functions of j, the number of the other successors served before it:
// A(j), the backlog the successor is short of, and the term of the second
// moment. The demand X ahead of the successor has mean Base + OthersMean j
// and variance BaseVar + OthersVar j.
struct ShareTerms {
  DistRecord* Scratch;
  DistKind Request;
  double Level, BaseMean, BaseVar, OthersMean, OthersVar, C, D, S1, Q1;

  double AheadMean(int64_t j) const {
    return BaseMean + OthersMean * static_cast<double>(static_cast<int32_t>(j));
  }
  void At(int64_t jj, double& a, double& second) const {
    const int32_t j = static_cast<int32_t>(jj);
    const double xm = BaseMean + OthersMean * j;
    const double xv = BaseVar + OthersVar * j;
    if (xm >= kNegligibleBacklog) {
      const MeanVar before = BacklogAt(*Scratch, Request, xm, xv, Level, false);
      const MeanVar with = BacklogAt(*Scratch, Request, xm + C, xv + D, Level, false);
      a = S1 + with.Mean - before.Mean;
      second = Q1 + (with.Mean * with.Mean + with.Var) - (before.Mean * before.Mean + before.Var) -
               2.0 * C * before.Mean;
    } else {
      const MeanVar alone = BacklogAt(*Scratch, Request, C, D, Level, false);
      a = alone.Mean;
      second = a * a + alone.Var;
    }
  }
};

// The sums of the terms over j = top, top - 1, ..., 0 that stop after the
// first j whose A is negligible, one term after another.
void ExactShareSum(const ShareTerms& t, int64_t top, double& sum, double& second) {
  for (int64_t j = top; j >= 0; --j) {
    double a, s;
    t.At(j, a, s);
    sum += a;
    second += s;
    if (a < kNegligibleBacklog) break;
  }
}

// The same sums from j = top down where the share stops further down than
// kExactShareTerms terms: the terms are smooth in j (the moments of the
// demand ahead are linear in j), so they are summed by an adaptive Simpson
// rule on the integers with Richardson's correction, every panel down to
// kSummedPanel terms summed term by term. The stopping point is found
// exactly: a search by doubling steps, then bisection, on A (which grows
// with j), with the same A as the term-by-term loop computes. False (and
// nothing added) where A is seen not to grow with j or the demand ahead
// does not grow with j: the term-by-term sum applies.
constexpr int64_t kSummedPanel = 8;
constexpr double kShareSumTolerance = 1e-9;

struct PanelSum {
  const ShareTerms* T;
  double NoiseA, NoiseSecond;  // rounding of one term, absolute
  double PerTerm[2];           // tolerance per term (Range)
  bool Fell;                   // a sampled A below the negligible backlog

  void F(int64_t j, double& a, double& s) {
    T->At(j, a, s);
    if (a < kNegligibleBacklog) Fell = true;
  }
  // Sum over the integers of [lo - h, lo + h] of the quadratic through
  // (lo - h, fa), (lo, fm), (lo + h, fb).
  static double Simpson(int64_t h, double fa, double fm, double fb) {
    const double hh = static_cast<double>(h);
    return (2.0 * hh + 1.0) * (fm + (fa - 2.0 * fm + fb) * (hh + 1.0) / (6.0 * hh));
  }
  // Sum over a, a + 1, ..., a + len (len a power of two), the ends and the
  // middle known.
  void Panel(int64_t a, int64_t len, const double fa[2], const double fm[2], const double fb[2],
             int depth, double out[2]) {
    if (len <= kSummedPanel) {
      out[0] = fa[0] + fb[0];
      out[1] = fa[1] + fb[1];
      for (int64_t j = a + 1; j < a + len; ++j) {
        double x[2];
        if (j == a + len / 2) {
          x[0] = fm[0];
          x[1] = fm[1];
        } else {
          F(j, x[0], x[1]);
        }
        out[0] += x[0];
        out[1] += x[1];
      }
      return;
    }
    const int64_t h = len / 2, quarter = len / 4;
    double fl[2], fr[2];
    F(a + quarter, fl[0], fl[1]);
    F(a + h + quarter, fr[0], fr[1]);
    double whole[2], halves[2];
    bool fine = true;
    for (int c = 0; c < 2; ++c) {
      whole[c] = Simpson(h, fa[c], fm[c], fb[c]);
      halves[c] =
          Simpson(quarter, fa[c], fl[c], fm[c]) + Simpson(quarter, fm[c], fr[c], fb[c]) - fm[c];
      const double noise = c == 0 ? NoiseA : NoiseSecond;
      if (!(std::fabs(halves[c] - whole[c]) <=
            (15.0 * PerTerm[c] + noise) * static_cast<double>(len)))
        fine = false;
    }
    if (fine || depth >= 48) {
      for (int c = 0; c < 2; ++c) out[c] = halves[c] + (halves[c] - whole[c]) / 15.0;
      return;
    }
    double left[2], right[2];
    Panel(a, h, fa, fl, fm, depth + 1, left);
    Panel(a + h, h, fm, fr, fb, depth + 1, right);
    for (int c = 0; c < 2; ++c) out[c] = left[c] + right[c] - fm[c];
  }
  // Sum over lo, lo + 1, ..., hi: panels of lengths powers of two, the few
  // terms left summed one by one. A first estimate of the whole sum (one
  // Simpson sum per panel) sets the tolerance per term.
  void Range(int64_t lo, int64_t hi, double out[2]) {
    struct Top {
      int64_t Lo, Len;
      double Fa[2], Fm[2], Fb[2];
    } panels[64];
    int count = 0;
    double rest[2] = {0.0, 0.0}, estimate[2] = {0.0, 0.0};
    const int64_t terms = hi - lo + 1;
    while (lo <= hi) {
      const int64_t n = hi - lo;
      if (n < 2 * kSummedPanel || count == 64) {
        for (int64_t j = lo; j <= hi; ++j) {
          double x[2];
          F(j, x[0], x[1]);
          rest[0] += x[0];
          rest[1] += x[1];
        }
        break;
      }
      int64_t len = 1;
      while (len * 2 <= n) len *= 2;
      Top& p = panels[count++];
      p.Lo = lo;
      p.Len = len;
      F(lo, p.Fa[0], p.Fa[1]);
      F(lo + len / 2, p.Fm[0], p.Fm[1]);
      F(lo + len, p.Fb[0], p.Fb[1]);
      for (int c = 0; c < 2; ++c) estimate[c] += Simpson(len / 2, p.Fa[c], p.Fm[c], p.Fb[c]);
      lo += len + 1;
    }
    for (int c = 0; c < 2; ++c)
      PerTerm[c] =
          kShareSumTolerance * std::fabs(estimate[c] + rest[c]) / static_cast<double>(terms);
    out[0] = rest[0];
    out[1] = rest[1];
    for (int k = 0; k < count; ++k) {
      double part[2];
      Panel(panels[k].Lo, panels[k].Len, panels[k].Fa, panels[k].Fm, panels[k].Fb, 0, part);
      out[0] += part[0];
      out[1] += part[1];
    }
  }
};

bool SmoothShareSum(const ShareTerms& t, int64_t top, int64_t from, double& sum, double& second) {
  if (!(t.OthersMean >= 0.0) || !(t.OthersVar >= 0.0) || from <= 0) return false;
  // Terms below `bound` have no demand ahead worth fitting: the successor's
  // own demand alone makes them, one constant term.
  int64_t bound = 0;
  if (!(t.AheadMean(0) >= kNegligibleBacklog)) {
    if (!(t.AheadMean(from) >= kNegligibleBacklog)) return false;
    int64_t lo = 0, hi = from;  // AheadMean(lo) below, AheadMean(hi) at or above
    while (hi - lo > 1) {
      const int64_t mid = lo + (hi - lo) / 2;
      (t.AheadMean(mid) >= kNegligibleBacklog ? hi : lo) = mid;
    }
    bound = hi;
  }
  // A at `from` is not negligible; find the largest j below with a
  // negligible A, if any down to `bound`.
  // Out of order by more than the terms' rounding (that of the backlogs,
  // about the demand's mean and the level times the precision) counts.
  constexpr double kRound = 4.0 * 2.220446049250313e-16;
  const double scale = t.AheadMean(top) + t.C + std::fabs(t.Level) + std::fabs(t.S1);
  const double rounding = kRound * scale;
  const double slack = 1e-9;
  double a_hi, s;
  t.At(from, a_hi, s);
  if (!(a_hi >= kNegligibleBacklog)) return false;
  int64_t hi = from, stop = -1;
  double a_prev = a_hi;
  for (int64_t step = 1; hi > bound; step *= 2) {
    const int64_t j = hi - step > bound ? hi - step : bound;
    double a;
    t.At(j, a, s);
    if (a > a_prev + slack * std::fabs(a_prev) + rounding) return false;  // A does not grow with j
    if (a < kNegligibleBacklog) {
      int64_t lo = j;
      double a_lo = a;
      while (hi - lo > 1) {
        const int64_t mid = lo + (hi - lo) / 2;
        double am;
        t.At(mid, am, s);
        if (am > a_prev + slack * std::fabs(a_prev) + rounding ||
            am < a_lo - slack * std::fabs(a_lo) - rounding)
          return false;
        if (am < kNegligibleBacklog) {
          lo = mid;
          a_lo = am;
        } else {
          hi = mid;
          a_prev = am;
        }
      }
      stop = lo;
      break;
    }
    hi = j;
    a_prev = a;
  }
  PanelSum panels{&t, 0.0, 0.0, {0.0, 0.0}, false};
  // The sums' tolerance for that rounding: a fraction of it in A (a
  // difference of two such backlogs); the backlog's variance carries that
  // of their squares (E[(X - S)^2] less the on-hand moments).
  panels.NoiseA = kRound / 16.0 * scale;
  panels.NoiseSecond = kRound * (scale * scale + std::fabs(t.Q1));
  double part[2];
  const int64_t low = stop >= 0 ? stop + 1 : bound;
  panels.Range(low, top, part);
  if (panels.Fell) return false;  // a negligible A above the stopping point
  double add_a = part[0], add_s = part[1];
  if (stop >= 0) {
    double a;
    t.At(stop, a, s);
    add_a += a;
    add_s += s;
  } else if (bound > 0) {
    double a;
    t.At(bound - 1, a, s);  // the constant term of the successor's demand alone
    if (a < kNegligibleBacklog) {
      add_a += a;
      add_s += s;
    } else {
      add_a += static_cast<double>(bound) * a;
      add_s += static_cast<double>(bound) * s;
    }
  }
  sum += add_a;
  second += add_s;
  ++gShareSumsByRule;
  return true;
}

// AllocatedShortfall with the supplier's count of active successors and its
// ShareSpan given (the same for all its successors).
void ShortfallFrom(StepContext* ctx, int32_t node, int32_t supplier, int32_t active,
                   int64_t share_from) {
  Network* net = ctx->Net;
  NodeRecord& n = net->Nodes[node];
  const NodeRecord& p = net->Nodes[supplier];
  n.St.ShortfallMean = n.St.ShortfallVar = 0.0;

  double q = 1.0;
  for (int32_t i = 0; i < n.In.PredecessorCount; ++i)
    if (n.In.Predecessors[i] == supplier) {
      q = n.In.PredecessorQty[i];
      break;
    }
  // The share is divided by q at the end; a quantity that is not a positive
  // number cannot convert units and counts as 1.
  if (!(q > 0.0) || frame::IsMissing(q)) q = 1.0;
  const MeanVar own = StationaryDemandOf(n);
  const double c = q * own.Mean, d = q * q * own.Var;

  const double level = p.St.OrderUpToLevel;
  const int64_t m = (p.In.LeadTime > 0 ? static_cast<int64_t>(p.In.LeadTime) : 0) + 1;
  const MeanVar sup = StationaryDemandOf(p);
  const int32_t g = active;
  if (g < 2) return;
  DistRecord scratch{};
  scratch.Host = &ctx->DistHost;
  const int64_t k0 = share_from;

  ShareTerms t{&scratch,
               ModelRequest(ctx),
               level,
               0.0,
               0.0,
               (sup.Mean - c) / (g - 1),
               (sup.Var - d) / (g - 1),
               c,
               d,
               0.0,
               0.0};
  double s1 = 0.0, u1 = 0.0;
  for (int64_t k = k0; k < m; ++k) {
    t.Q1 = u1 + 2.0 * c * s1 + s1 * s1;
    t.S1 = s1;
    t.BaseMean = sup.Mean * k;
    t.BaseVar = sup.Var * k;
    double sum = 0.0, second = 0.0;
    const int64_t top = g - 1;
    if (g <= kExactShareTerms || gExactShareSums) {
      ExactShareSum(t, top, sum, second);
    } else {
      // The kExactShareTerms-th term decides: a negligible A there ends
      // the sum within that many terms, summed one by one.
      const int64_t probe = top - (kExactShareTerms - 1);
      double a, s;
      t.At(probe, a, s);
      if (a < kNegligibleBacklog || !SmoothShareSum(t, top, probe, sum, second))
        ExactShareSum(t, top, sum, second);
    }
    s1 = sum / g;
    const double u = second / g - s1 * s1;
    u1 = u > 0.0 ? u : 0.0;
  }
  n.St.ShortfallMean = s1 / q;
  n.St.ShortfallVar = u1 / (q * q);
}

}  // namespace

void ComputeDelay(StepContext* ctx, int32_t node) {
  NodeRecord& n = ctx->Net->Nodes[node];
  const MeanVar delay = ShortfallToWait({n.St.BacklogMean, n.St.BacklogVar}, StationaryDemandOf(n));
  n.St.DelayMean = delay.Mean;
  n.St.DelayVar = delay.Var;
}

Status EvalPeriodOnHand(DistRecord& rec, MeanVar& out) {
  const double level = rec.Level;
  const double mu = rec.ProtectionMean, v = rec.ProtectionVar;
  const bool mean_only = rec.MeanOnly == 1;
  if (frame::IsMissing(level) || frame::IsMissing(mu) || frame::IsMissing(v)) {
    out = {frame::Missing(), frame::Missing()};
    return frame::kOk;
  }
  // Without demand the whole level stays on hand (none when it is negative).
  if (mu < kEps) {
    out = {level > 0.0 ? level : 0.0, 0.0};
    return frame::kOk;
  }
  if (v < kEps) {
    out = {level > mu ? level - mu : 0.0, 0.0};
    return frame::kOk;
  }
  const int64_t lead = rec.LeadTimePeriods > 0 ? rec.LeadTimePeriods : 0;
  const int64_t review = rec.ReviewPeriods > 1 ? rec.ReviewPeriods : 1;
  const double span = static_cast<double>(lead + review);
  const DistKind request = rec.DistType;
  double total = 0.0, squares = 0.0;
  for (int64_t c = lead + 1; c <= lead + review; ++c) {
    const double m = mu * static_cast<double>(c) / span, w = v * static_cast<double>(c) / span;
    double o, ov;
    if (m < kEps || w < kEps) {
      o = level > m ? level - m : 0.0;
      ov = 0.0;
    } else {
      rec.DistType = request;
      dist::FitDistribution(rec, m, w);
      rec.ProtectionMean = m;
      rec.ProtectionVar = w;
      dist::DistOnHandMoments(rec);
      o = rec.OnHandMean;
      ov = mean_only ? 0.0 : rec.OnHandVar;
    }
    total += o;
    squares += o * o + ov;
    if (o < kEps) break;  // longer spans leave nothing on hand either
  }
  rec.ProtectionMean = mu;
  rec.ProtectionVar = v;
  rec.DistType = request;
  const double mean = total / static_cast<double>(review);
  const double var = squares / static_cast<double>(review) - mean * mean;
  out = {mean, mean_only || var < 0.0 ? 0.0 : var};
  return frame::kOk;
}

}  // namespace tov::velt
