// The closed-form periodic policy: echelon by echelon from the nodes facing
// demand upwards, each node's demand per period (its own, plus the expected
// orders of its successors), the demand over the protection interval of
// every order period, the reorder and order-up-to levels meeting its service
// target, and the expected order of every order period, which becomes demand
// for the node's suppliers. With SPO$=YES also the scheduled receipts that
// keep cumulative supply on target.
//
// Everything is analytic: a handful of level searches per node (one per
// period whose protection demand differs enough from the last one solved),
// and sums over the periods of each protection interval. Periods beyond the
// horizon repeat the last period of the forecast, so the sums cost at most
// one pass over the horizon whatever the lead time or review length.
#include <algorithm>
#include <cmath>

#include "velt/compute/compute.h"
#include "velt/compute/step_context.h"
#include "velt/input/messages.h"

namespace tov::velt {

namespace {

using dist::DistKind;
using dist::DistRecord;

constexpr double kEps = dist::kZeroTol;
// DemandInterval above which a node's demand is intermittent.
constexpr double kIntermittency = num::kOnePlusZeroTol;

// Creates a zero-filled period array once; the array is reused when it
// exists (the caller clears what it rewrites).
template <typename T>
Status EnsurePeriodArray(StepContext* ctx, T*& array, int32_t periods) {
  if (array != nullptr) return frame::kOk;
  array = frame::PoolNew<T>(ctx->Net->Pool, static_cast<std::size_t>(periods > 0 ? periods : 1));
  return array != nullptr ? frame::kOk : OutOfMemory(ctx);
}

bool IsOrderPeriod(const NodeRecord& node, int32_t t) {
  return node.Ser.OrderFlags != nullptr && node.Ser.OrderFlags[t] == 1;
}

MomentPair DemandAt(const NodeRecord& node, int32_t t) {
  return WorkingDemandAt(node, t);
}

// The demand of `count` periods from `from`; periods at or beyond the
// horizon repeat period T - 1.
MomentPair DemandOver(const NodeRecord& node, int64_t from, int64_t count, int32_t periods) {
  MomentPair sum{0.0, 0.0};
  if (count <= 0 || periods <= 0) return sum;
  const int64_t end = from + count;
  const int64_t inside = end < periods ? end : periods;
  for (int64_t k = from; k < inside; ++k) {
    const MomentPair p = DemandAt(node, static_cast<int32_t>(k));
    sum.Mean += p.Mean;
    sum.Variance += p.Variance;
  }
  const int64_t beyond = end - (from > periods ? from : periods);
  if (beyond > 0) {
    const MomentPair last = DemandAt(node, periods - 1);
    sum.Mean += static_cast<double>(beyond) * last.Mean;
    sum.Variance += static_cast<double>(beyond) * last.Variance;
  }
  return sum;
}

// The level search of the node's service type on a protection interval of
// `lead` + `review` periods with demand (mean, var). Returns false when it
// gave no finite level (demand too large to be evaluated).
bool SolveLevel(const StepContext* ctx, const NodeRecord& node, double mean, double var,
                int32_t lead, int32_t review, double& level, double& reorder) {
  DistRecord rec{};
  rec.Host = &ctx->DistHost;
  rec.ContinuousLevels = ctx->PolicyParmKind != 0 ? 1 : 0;
  rec.DistType = ModelRequest(ctx);
  rec.ProtectionMean = mean;
  rec.ProtectionVar = var;
  rec.LeadTimePeriods = lead;
  rec.ReviewPeriods = review;
  const bool solved = SolveLevelFor(rec, node.In.ServiceCode, node.In.ServiceLevel);
  level = rec.Level;
  reorder = rec.ReorderLevel;
  return solved;
}

bool HasSupplier(const NodeInput& in) {
  return in.PredecessorCount > 0 && in.Predecessors[0] != kExternal;
}

}  // namespace

MomentPair WorkingDemandAt(const NodeRecord& node, int32_t t) {
  if (node.In.Echelon > 1)
    return node.Pol.TotalDemandSeries != nullptr ? node.Pol.TotalDemandSeries[t]
                                                 : MomentPair{0.0, 0.0};
  if (node.Ser.DemandSeries == nullptr) return {0.0, 0.0};
  const MomentPair p = node.Ser.DemandSeries[t];
  const double d = node.In.DemandInterval;
  if (frame::IsMissing(d) || !(d > kIntermittency)) return p;
  // Demand of size m arrives in a period with probability w = 1/d.
  const double w = 1.0 / d;
  return {p.Mean * w, (p.Mean * p.Mean * (1.0 - w) + p.Variance) * w};
}

bool SolveLevelFor(DistRecord& rec, int16_t service_code, double target) {
  switch (service_code) {
    case kServiceFr:
      rec.ServiceType = dist::ServiceKind::FillRate;
      rec.FillRate = target;
      dist::SolveLevelForFillRate(rec);
      break;
    case kServiceBr:
      rec.ServiceType = dist::ServiceKind::BackorderRatio;
      rec.BackorderRatio = target;
      dist::SolveLevelForBackorderRatio(rec);
      break;
    default:  // RR, and WT, which is measured as a ready rate
      rec.ServiceType = dist::ServiceKind::ReadyRate;
      rec.ReadyRate = target;
      dist::SolveLevelForReadyRate(rec);
      break;
  }
  return std::isfinite(rec.Level) && std::isfinite(rec.ReorderLevel);
}

// Message 1009 for demand whose level could not be found: summed over the
// protection interval of period t (or, for the receipt plan, over periods 0
// .. t) its moments overflowed. The message names the period's own demand
// value that is too large to be summed.
Status ReportUnsolvable(StepContext* ctx, const NodeRecord& node, int32_t t,
                        const MomentPair& sum) {
  const MomentPair own = WorkingDemandAt(node, t);
  const bool mean_bad = !std::isfinite(sum.Mean);
  const tov_msg_arg args[2] = {frame::TextArg(mean_bad ? "MEAN" : "VARIANCE"),
                               frame::NumberArg(mean_bad ? own.Mean : own.Variance)};
  return ReportDataMessage(
      ctx, Context::Period,
      {"DEMANDDATA", node.In.SkuLoc, nullptr, nullptr, static_cast<double>(t) + 1.0}, 1009, 2,
      args);
}

Status BuildTotalDemand(StepContext* ctx, NodeRecord* node) {
  Network* net = ctx->Net;
  const int32_t periods = HorizonOf(ctx);
  TOV_TRY(EnsurePeriodArray(ctx, node->Pol.TotalDemandSeries, periods));
  MomentPair* total = node->Pol.TotalDemandSeries;
  for (int32_t t = 0; t < periods; ++t) total[t] = {0.0, 0.0};
  for (int32_t s = 0; s < node->In.SuccessorCount; ++s) {
    const NodeRecord& succ = net->Nodes[node->In.Successors[s]];
    if (succ.In.Echelon == 0 || succ.Pol.OrderSeries == nullptr) continue;
    const double q = node->In.SuccessorQty[s];
    for (int32_t t = 0; t < periods; ++t) {
      total[t].Mean += q * succ.Pol.OrderSeries[t].Mean;
      total[t].Variance += q * q * succ.Pol.OrderSeries[t].Variance;
    }
  }
  const MomentPair* own = node->Ser.DemandSeries;
  if (own == nullptr) return frame::kOk;
  const double d = node->In.DemandInterval;
  const bool thinned = !frame::IsMissing(d) && d > kIntermittency;
  for (int32_t t = 0; t < periods; ++t) {
    const double m = own[t].Mean, v = own[t].Variance;
    if (thinned) {
      total[t].Mean += m / d;
      total[t].Variance += (m * m * (1.0 - 1.0 / d) + v) / d;
    } else {
      total[t].Mean += m;
      total[t].Variance += v;
    }
  }
  return frame::kOk;
}

Status BuildProtectionSeries(StepContext* ctx, NodeRecord* node) {
  const int32_t periods = HorizonOf(ctx);
  TOV_TRY(EnsurePeriodArray(ctx, node->Pol.ProtectionSeries, periods));
  TOV_TRY(EnsurePeriodArray(ctx, node->Pol.CycleDemand, periods));
  MomentPair* protection = node->Pol.ProtectionSeries;
  double* cycle = node->Pol.CycleDemand;
  for (int32_t t = 0; t < periods; ++t) {
    protection[t] = {0.0, 0.0};
    cycle[t] = 0.0;
  }
  dist::MeanVar lead = LeadTimeMomentsOf(node->In);
  // Orders wait at a supplier that is short: the wait lengthens the lead
  // time the node must protect. A wait is never below 0; the estimate of a
  // customer's share of a supplier's backlog can come out so (divided by a
  // tiny demand, by tens of periods), and would shorten the protection
  // interval below 0 periods and read before the demand series.
  if (HasSupplier(node->In)) {
    lead.Mean += std::max(0.0, node->St.WaitMean);
    lead.Var += node->St.WaitVar;
  }
  const int32_t* review = node->Ser.ReviewLength;
  if (review == nullptr) return frame::kOk;
  for (int32_t i = 0; i < periods; ++i) {
    if (!IsOrderPeriod(*node, i)) continue;
    const int64_t g = review[i];
    cycle[i] = DemandOver(*node, i, static_cast<int64_t>(node->In.LeadTime) + g, periods).Mean;
    const double x = static_cast<double>(g) + lead.Mean;
    const double whole = std::floor(x);
    const double part = x - whole;
    const int64_t m = static_cast<int64_t>(whole);
    MomentPair p = DemandOver(*node, i, m, periods);
    if (part > kEps) {
      const int64_t k = i + m;
      const MomentPair next = DemandAt(*node, k < periods ? static_cast<int32_t>(k) : periods - 1);
      p.Mean += part * next.Mean;
      p.Variance += part * next.Variance;
    }
    if (lead.Var > kEps && x > 0.0) {
      const double per_period = p.Mean / x;
      p.Variance += per_period * per_period * lead.Var;
    }
    protection[i] = p;
  }
  return frame::kOk;
}

Status SolveLevelsByPeriod(StepContext* ctx, NodeRecord* node, PeriodSolver solve, void* context) {
  const int32_t periods = HorizonOf(ctx);
  NodeSeries& ser = node->Ser;
  TOV_TRY(EnsurePeriodArray(ctx, ser.ReorderLevelSeries, periods));
  TOV_TRY(EnsurePeriodArray(ctx, ser.OrderUpToSeries, periods));
  const MomentPair* protection = node->Pol.ProtectionSeries;
  const double missing = frame::Missing();
  const double replications = ctx->ReplicationsInUse > 1 ? ctx->ReplicationsInUse : 1;
  double z = kHugeValue;
  bool solved = false;
  MomentPair last{0.0, 0.0};
  double reorder = -1.0, level = 0.0;
  for (int32_t t = 0; t < periods; ++t) {
    if (protection == nullptr || ser.ReviewLength == nullptr || !IsOrderPeriod(*node, t)) {
      ser.ReorderLevelSeries[t] = missing;
      ser.OrderUpToSeries[t] = missing;
      continue;
    }
    const MomentPair p = protection[t];
    if (t > 0) {
      const double spread = last.Variance + p.Variance;
      // Protection demand known for certain in both periods gives no
      // evidence either way: the previous verdict stands.
      if (spread > kEps) z = std::fabs(last.Mean - p.Mean) / std::sqrt(spread / replications);
    }
    // The first order period is always solved: there is nothing to repeat.
    if (!solved || z > ctx->Stationary) {
      TOV_TRY(solve(context, t, p, level, reorder));
      last = p;
      solved = true;
    }
    ser.ReorderLevelSeries[t] = reorder;
    ser.OrderUpToSeries[t] = level;
  }
  return frame::kOk;
}

namespace {

struct ClosedFormSolver {
  StepContext* Ctx;
  NodeRecord* Node;
};

Status SolveClosedForm(void* context, int32_t t, const MomentPair& p, double& level,
                       double& reorder) {
  auto* solver = static_cast<ClosedFormSolver*>(context);
  const NodeRecord& node = *solver->Node;
  if (!SolveLevel(solver->Ctx, node, p.Mean, p.Variance, node.In.LeadTime, node.Ser.ReviewLength[t],
                  level, reorder))
    return ReportUnsolvable(solver->Ctx, node, t, p);
  return frame::kOk;
}

}  // namespace

Status ClosedFormLevels(StepContext* ctx, NodeRecord* node) {
  ClosedFormSolver solver{ctx, node};
  return SolveLevelsByPeriod(ctx, node, &SolveClosedForm, &solver);
}

Status BuildOrderSeries(StepContext* ctx, NodeRecord* node) {
  const int32_t periods = HorizonOf(ctx);
  TOV_TRY(EnsurePeriodArray(ctx, node->Pol.OrderSeries, periods));
  MomentPair* order = node->Pol.OrderSeries;
  for (int32_t t = 0; t < periods; ++t) order[t] = {0.0, 0.0};
  const double* level = node->Ser.OrderUpToSeries;
  if (node->Ser.ReviewLength == nullptr || level == nullptr) return frame::kOk;

  int32_t i = 0;
  while (i < periods && !IsOrderPeriod(*node, i)) ++i;
  if (i == periods) return frame::kOk;
  order[i] = DemandOver(*node, i, node->Ser.ReviewLength[i], periods);
  const bool continuous = ctx->DemandModel != static_cast<int16_t>(DistKind::DiscreteModel);
  for (int32_t j = i + 1; j < periods; ++j) {
    if (!IsOrderPeriod(*node, j)) continue;
    const MomentPair since = DemandOver(*node, i, j - i, periods);
    const double delta = level[j] - level[i];
    if (delta >= 0.0) {
      order[j] = {since.Mean + delta, since.Variance};
    } else if (!(since.Mean >= kEps) || !(since.Variance >= kEps)) {
      // Known demand: the order is what it exceeds the drop by.
      const double beyond = since.Mean + delta;
      order[j] = {beyond > 0.0 ? beyond : 0.0, 0.0};
    } else {
      // The stock the drop leaves unneeded serves the first -delta units of
      // demand; only the demand beyond them is ordered again.
      DistRecord rec{};
      rec.Host = &ctx->DistHost;
      rec.DistType = continuous ? dist::FitContinuous(since.Mean, since.Variance, rec.Params)
                                : dist::FitDiscrete(since.Mean, since.Variance, rec.Params);
      rec.ProtectionMean = since.Mean;
      rec.ProtectionVar = since.Variance;
      rec.Level = -delta;
      dist::DistBacklogMoments(rec);
      order[j] = {rec.BacklogMean, rec.BacklogVar};
    }
    i = j;
  }
  return frame::kOk;
}

Status ClosedFormReceipts(StepContext* ctx, NodeRecord* node) {
  const int32_t periods = HorizonOf(ctx);
  TOV_TRY(EnsurePeriodArray(ctx, node->Pol.OptimalReceipt, periods));
  double* receipt = node->Pol.OptimalReceipt;
  const double missing = frame::Missing();
  for (int32_t t = 0; t < periods; ++t) receipt[t] = missing;
  const bool stock_target = node->In.ServiceCode != kServiceBr;
  if (stock_target && !(node->In.ServiceLevel >= kNoTarget)) return frame::kOk;

  const double* outl = node->Ser.OrderUpToSeries;
  const Network* net = ctx->Net;
  MomentPair cumulative{0.0, 0.0};
  double previous = 0.0;
  for (int32_t t = 0; t < periods; ++t) {
    const MomentPair d = DemandAt(*node, t);
    cumulative.Mean += d.Mean;
    cumulative.Variance += d.Variance;
    // The level covering the demand of periods 0 .. t, received t periods
    // from now in one delivery.
    double c = 0.0, reorder = 0.0;
    if (!SolveLevel(ctx, *node, cumulative.Mean, cumulative.Variance, t, 1, c, reorder)) {
      for (int32_t k = 0; k < periods; ++k) receipt[k] = missing;
      return ReportUnsolvable(ctx, *node, t, cumulative);
    }
    if (t == periods - 1 && outl != nullptr) {
      const double last = outl[t];
      // The plan ends where the last period's policy takes over.
      if (net->MaxEchelon == 1 && node->In.PolicyCode == kPolicyBs && IsOrderPeriod(*node, t))
        c = last;
      else if (!frame::IsMissing(last) && last < c)
        c = last;
    }
    const double step = c - previous;
    receipt[t] = t == 0 ? c : (step > 0.0 ? step : 0.0);
    previous = c;
  }
  return frame::kOk;
}

Status ClosedFormPolicy(StepContext* ctx) {
  Network* net = ctx->Net;
  int32_t solved = 0;
  for (int32_t g = 0; g < net->MaxEchelon; ++g) {
    const EchelonGroup& group = net->Groups[g];
    for (int32_t k = 0; k < group.Count; ++k) {
      NodeRecord* node = &net->Nodes[group.Nodes[k]];
      frame::ReportWork(0, "SKU-location policies", solved++, net->NodeCount);
      if (node->In.Echelon == 0) continue;
      if (node->In.Echelon > 1) TOV_TRY(BuildTotalDemand(ctx, node));
      ComputeReviewLengths(ctx, node);
      TOV_TRY(BuildProtectionSeries(ctx, node));
      TOV_TRY(ClosedFormLevels(ctx, node));
      TOV_TRY(BuildOrderSeries(ctx, node));
    }
  }
  if (ctx->Spo == 0) return frame::kOk;
  for (int32_t g = 0; g < net->MaxEchelon; ++g) {
    const EchelonGroup& group = net->Groups[g];
    for (int32_t k = 0; k < group.Count; ++k) {
      NodeRecord* node = &net->Nodes[group.Nodes[k]];
      if (node->In.Echelon != 0) TOV_TRY(ClosedFormReceipts(ctx, node));
    }
  }
  return frame::kOk;
}

}  // namespace tov::velt
