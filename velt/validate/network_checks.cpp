// Network checks: the steps of a network's preparation that look at several
// rows at once. Each examines every row or SKU-location before it returns,
// so that all offending ones are reported.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "velt/input/messages.h"
#include "velt/input/network.h"
#include "velt/model.h"
#include "velt/run_modes.h"
#include "velt/validate/validate.h"
#include "velt/validate/validate_int.h"

namespace tov::velt {

namespace {

using namespace validate;

// Node rows have no period, so the key's period is missing. The two null fields are the
// predecessor and successor names, which only arc messages fill.
MessageKeys NodeKeys(const NodeRecord& n) {
  return {kNodeData, n.In.SkuLoc, nullptr, nullptr, frame::Missing()};
}

MessageKeys RowKeys(const char* dataset, const char* sku_loc, int32_t period) {
  return {dataset, sku_loc, nullptr, nullptr, static_cast<double>(period)};
}

// Demand messages point at the period only when the data set has periods.
Context DemandContext(const StepContext* ctx) {
  return Present(ctx->DemandMap->Period) ? Context::Period : Context::SkuLocation;
}

}  // namespace

// CheckDuplicateNodes compares neighbours only, so equal names must stand side by side before it
// runs. Whole records move, so an index into Nodes taken before the sort may point at another
// SKU-location afterwards. The order among rows of the same name is unspecified.
void SortNodes(StepContext* ctx) {
  Network* net = ctx->Net;
  if (net->Nodes == nullptr || net->NodeCount < 2) return;
  std::sort(net->Nodes, net->Nodes + net->NodeCount, [](const NodeRecord& a, const NodeRecord& b) {
    return CompareText(a.In.SkuLoc, b.In.SkuLoc) < 0;
  });
}

// Arcs are ordered by predecessor and, within one predecessor, by successor: (B,A), (A,C), (A,B)
// become (A,B), (A,C), (B,A).
void SortArcs(StepContext* ctx) {
  Network* net = ctx->Net;
  if (net->Arcs == nullptr || net->ArcCount < 2) return;
  std::sort(net->Arcs, net->Arcs + net->ArcCount, [](const ArcRecord& a, const ArcRecord& b) {
    const int c = CompareText(a.Predecessor, b.Predecessor);
    return c != 0 ? c < 0 : CompareText(a.Successor, b.Successor) < 0;
  });
}

// Needs the order SortNodes gives. Each row equal to the one before it is reported, so a name on
// three rows gives two messages. Fewer than two nodes pass.
Status CheckDuplicateNodes(StepContext* ctx) {
  const Network* net = ctx->Net;
  Status result = frame::kOk;
  for (int32_t i = 1; i < net->NodeCount; ++i) {
    if (SameText(net->Nodes[i - 1].In.SkuLoc, net->Nodes[i].In.SkuLoc)) {
      frame::KeepLastFailure(
          result, ReportDataMessage(ctx, Context::SkuLocation, NodeKeys(net->Nodes[i]), 1007));
    }
  }
  return result;
}

// Compares neighbours only, so the rows must already be grouped by SKU-location and, where periods
// count, by period within it.
Status CheckDuplicateDemand(StepContext* ctx) {
  const Network* net = ctx->Net;
  // Without periods (OPTISL, EVALISL) a SKU-location has one demand row.
  const bool by_period = RunModeOf(ctx).DemandPeriods;
  const Context where = DemandContext(ctx);
  Status result = frame::kOk;
  for (int32_t i = 1; i < net->DemandCount; ++i) {
    const DemandRecord& a = net->Demands[i - 1];
    const DemandRecord& b = net->Demands[i];
    // With periods, rows (A,1), (A,1), (A,2) give one message, for the second row. Without them
    // the period is ignored and the same rows give two.
    if (!SameText(a.SkuLoc, b.SkuLoc) || (by_period && a.Period != b.Period)) continue;
    frame::KeepLastFailure(
        result, ReportDataMessage(ctx, where, RowKeys(kDemandData, b.SkuLoc, b.Period), 1005));
    if (!by_period) {
      // A forecast per period given to a run mode of one stationary period.
      const tov_msg_arg h = Text(RunModeOf(ctx).Objective);
      LogHintOnce(ctx, 321, 1, &h);
    }
  }
  return result;
}

// Like the demand check this sees neighbours only, but here the period counts in every run mode.
Status CheckDuplicateInventory(StepContext* ctx) {
  const Network* net = ctx->Net;
  Status result = frame::kOk;
  for (int32_t i = 1; i < net->InventoryCount; ++i) {
    const InventoryRecord& a = net->Inventories[i - 1];
    const InventoryRecord& b = net->Inventories[i];
    if (!SameText(a.SkuLoc, b.SkuLoc) || a.Period != b.Period) continue;
    frame::KeepLastFailure(
        result,
        ReportDataMessage(ctx, Context::Period, RowKeys(kInventoryData, b.SkuLoc, b.Period), 1006));
  }
  return result;
}

// Keeps each row's standard deviation between MinCv and MaxCv times its mean by rewriting Variance
// in place, and forms DispersionRatio from the adjusted rows. An adjusted row is reported but does
// not fail the network; only messages 1021 and 1015 do. Variances must not be negative here,
// because their square root is taken, and NodeIndex must be set for the demand interval to be
// found.
Status CheckDemandMoments(StepContext* ctx) {
  Network* net = ctx->Net;
  const Context where = DemandContext(ctx);
  const double max_cv = ctx->MaxCv;
  const double min_cv = ctx->MinCv;
  bool failed = false;
  double mean_sum = 0;
  double deviation_sum = 0;
  for (int32_t i = 0; i < net->DemandCount; ++i) {
    DemandRecord& row = net->Demands[i];
    const MessageKeys keys = RowKeys(kDemandData, row.SkuLoc, row.Period);
    const double m = row.Mean;
    const double v = row.Variance;
    const double s = std::sqrt(v);
    // A row whose NodeIndex is out of range keeps an interval of 1, that is, demand in every
    // period.
    double d = 1;
    if (row.NodeIndex >= 0 && row.NodeIndex < net->NodeCount)
      d = net->Nodes[row.NodeIndex].In.DemandInterval;
    const bool intermittent = d > kIntermittency;

    // This test has to come before the upper limit. With mean 0 and variance 4 the deviation 2
    // exceeds any multiple of the mean, so the next branch would quietly lower the variance to 0
    // instead of failing the row.
    if (m < kLevelEps && v > kLevelEps) {
      const tov_msg_arg a = Number(v);
      ReportDataMessage(ctx, where, keys, 1021, 1, &a);
      failed = true;
      continue;
    }
    // With max_cv 3, mean 10 and variance 1600, the deviation 40 exceeds 30 and the variance
    // becomes 900. The message still shows 1600, as its arguments use the copy taken before the
    // change.
    if (s > max_cv * m) {
      const tov_msg_arg a[3] = {Number(m), Number(v), Number(max_cv)};
      ReportDataMessage(ctx, where, keys, 1025, 3, a);
      row.Variance = (max_cv * m) * (max_cv * m);
      ctx->Tally.VarianceLowered += 1;
    } else if (!intermittent) {
      // Practically constant demand is an error, not a value to raise, so it is caught before the
      // lower limit. Intermittent demand skips both tests.
      if (m > kLevelEps && v < kLevelEps) {
        const tov_msg_arg a = Number(m);
        ReportDataMessage(ctx, where, keys, 1015, 1, &a);
        failed = true;
        continue;
      }
      // With min_cv 0.2, mean 10 and variance 1, the deviation 1 is below 2 and the variance
      // becomes 4.
      if (s < min_cv * m) {
        const tov_msg_arg a[3] = {Number(m), Number(v), Number(min_cv)};
        ReportDataMessage(ctx, where, keys, 1022, 3, a);
        row.Variance = (min_cv * m) * (min_cv * m);
        ctx->Tally.VarianceRaised += 1;
      }
    }
    // After a failure the sums are no longer used, but the loop goes on so that later rows still
    // get their messages.
    if (failed) continue;
    // Demand of size m that occurs with probability p per period.
    const double p = intermittent ? 1 / d : 1;
    mean_sum += m * p;
    // The variance per period of demand that occurs with probability p is p * (variance + m * m *
    // (1 - p)). For an intermittent row with interval 4, mean 10 and variance 25, p is 0.25 and
    // this gives 0.25 * (25 + 75) = 25, a deviation of 5 against a mean of 2.5. With p = 1 it is
    // the row's own deviation.
    deviation_sum += std::sqrt((row.Variance + m * m * (1 - p)) * p);
  }
  if (failed) return frame::kDataError;
  // The floor avoids dividing by a zero sum when the network has no demand. After a failure
  // DispersionRatio keeps its earlier value.
  ctx->DispersionRatio = mean_sum > kMeanSumFloor ? deviation_sum / mean_sum : 1.0;
  return frame::kOk;
}

namespace {

// SERVICELEVEL of one node: present (1024), at least the lowest level
// (1023) and, unless a backorder ratio, at most the highest (1010).
Status CheckServiceLevel(StepContext* ctx, const NodeRecord& node) {
  const NodeInput& in = node.In;
  const double sl = in.ServiceLevel;
  const MessageKeys keys = NodeKeys(node);
  if (frame::IsMissing(sl)) {
    const tov_msg_arg a = Text("SERVICELEVEL");
    return ReportDataMessage(ctx, Context::SkuLocation, keys, 1024, 1, &a);
  }
  if (sl < kLowestServiceLevel) {
    const tov_msg_arg a[3] = {Text("SERVICELEVEL"), Number(sl), Number(kLowestServiceLevel)};
    return ReportDataMessage(ctx, Context::SkuLocation, keys, 1023, 3, a);
  }
  if (sl > kHighestServiceLevel && in.ServiceCode != kServiceBr) {
    const tov_msg_arg a[3] = {Text("SERVICELEVEL"), Number(sl), Number(kHighestServiceLevel)};
    const Status st = ReportDataMessage(ctx, Context::SkuLocation, keys, 1010, 3, a);
    // The hint is limited to values that make sense as percentages: 150 gets only the message, as
    // does a level above the highest but not above 1.
    if (sl > 1.0 && sl <= 100.0) {
      // 95 for 95%: the cause is plain enough to say how to write it.
      const tov_msg_arg h[3] = {Text("SERVICELEVEL"), Number(sl), Number(sl / 100.0)};
      LogHint(ctx, 320, 3, h);
    }
    return st;
  }
  return frame::kOk;
}

}  // namespace

// Service types are settled before levels because CheckServiceLevel reads ServiceCode to exempt
// backorder ratios from the upper limit. Echelon must be set already.
Status CheckServiceSettings(StepContext* ctx) {
  Network* net = ctx->Net;
  Status result = frame::kOk;
  if (!Present(ctx->NodeMap->ServiceType)) {
    for (int32_t i = 0; i < net->NodeCount; ++i) {
      NodeInput& in = net->Nodes[i].In;
      // Three bytes are the two letters and the terminator, so a buffer that is not null must hold
      // at least three.
      if (in.ServiceType != nullptr) std::memcpy(in.ServiceType, "RR", 3);
      in.ServiceCode = kServiceRr;
    }
  } else {
    for (int32_t i = 0; i < net->NodeCount; ++i) {
      NodeInput& in = net->Nodes[i].In;
      char* text = in.ServiceType;
      // Stays 0 for a null text, which then takes the RR default and never reaches the comparisons
      // below.
      int32_t n = 0;
      if (text != nullptr) {
        UpperCaseText(text, static_cast<int64_t>(std::strlen(text)));
        n = TrimText(text);
      }
      if (n == 0) {
        if (text != nullptr) std::memcpy(text, "RR", 3);
        in.ServiceCode = kServiceRr;
      } else if (n == 2 && (std::memcmp(text, "RR", 2) == 0 || std::memcmp(text, "WT", 2) == 0)) {
        // WT shares the code of RR; only the text, left as given, still tells them apart.
        in.ServiceCode = kServiceRr;
      } else if (n == 2 && std::memcmp(text, "FR", 2) == 0) {
        in.ServiceCode = kServiceFr;
      } else if (n == 2 && std::memcmp(text, "BR", 2) == 0) {
        in.ServiceCode = kServiceBr;
      } else {
        const tov_msg_arg a = Text(text);
        frame::KeepLastFailure(result, ReportDataMessage(ctx, Context::SkuLocation,
                                                         NodeKeys(net->Nodes[i]), 1020, 1, &a));
      }
    }
    // A node with an unknown type has no valid code, so no levels are checked until all types are
    // known.
    if (result != frame::kOk) return result;
  }

  // OPTISL and OPTIMIZATION choose the service levels above the demand-facing
  // level themselves; only the demand-facing ones are inputs there.
  const bool demand_facing_only = RunModeOf(ctx).DemandFacingServiceLevels;
  for (int32_t i = 0; i < net->NodeCount; ++i) {
    if (demand_facing_only && net->Nodes[i].In.Echelon != 1) continue;
    frame::KeepLastFailure(result, CheckServiceLevel(ctx, net->Nodes[i]));
  }
  return result;
}

// The other run modes return at once because CheckServiceSettings checks the level of every node
// there. Nodes without successors are passed over here, as that function covers them at echelon 1.
Status CheckServiceLevelsOfNewLeaves(StepContext* ctx) {
  if (!RunModeOf(ctx).DemandFacingServiceLevels) return frame::kOk;
  const Network* net = ctx->Net;
  Status result = frame::kOk;
  // A supplier none of whose successors has demand faces only its own
  // demand: its target is an input like any other demand-facing one.
  for (int32_t i = 0; i < net->NodeCount; ++i) {
    const NodeRecord& node = net->Nodes[i];
    if (node.In.Echelon == 1 && node.In.SuccessorCount > 0)
      frame::KeepLastFailure(result, CheckServiceLevel(ctx, node));
  }
  return result;
}

// ORDERMAX must be above the mean demand per period. At echelon 1 that is the external mean;
// elsewhere it is the internal mean plus the average of the node's own demand series. An internal
// mean of 20 and a series of 0, 10, 20 over three periods give 30.
Status CheckOrderMaxAgainstDemand(StepContext* ctx) {
  const Network* net = ctx->Net;
  const int32_t horizon = ctx->Horizon;
  Status result = frame::kOk;
  for (int32_t i = 0; i < net->NodeCount; ++i) {
    const NodeRecord& node = net->Nodes[i];
    double mean = node.Ser.ExternalDemandMean;
    if (node.In.Echelon != 1) {
      mean = node.Ser.InternalDemandMean;
      if (node.Ser.DemandSeries != nullptr && horizon > 0) {
        double sum = 0;
        for (int32_t t = 0; t < horizon; ++t) sum += node.Ser.DemandSeries[t].Mean;
        mean += sum / horizon;
      }
    }
    // A mean that could not be formed (a series without any stored period)
    // gives nothing to compare against.
    if (frame::IsMissing(mean)) continue;
    // Written as a negation so that a limit equal to the mean fails, and so does one that is not a
    // number.
    if (!(node.In.OrderMax > mean)) {
      const tov_msg_arg a[2] = {Number(node.In.OrderMax), Number(mean)};
      frame::KeepLastFailure(
          result, ReportDataMessage(ctx, Context::SkuLocation, NodeKeys(node), 1017, 2, a));
    }
  }
  return result;
}

// Reports a SKU-location whose holding cost is not above that of the stock it is made from, each
// predecessor's cost weighted by its arc quantity. Two units at 3 and one at 5 give 11, so a cost
// of 10 or 11 is reported and 12 is not. Message 1011 never fails the network: the result is kOk
// throughout.
Status CheckEchelonHoldingCost(StepContext* ctx) {
  const Network* net = ctx->Net;
  if (net->Groups == nullptr) return frame::kOk;
  // The highest echelon is not visited: with MaxEchelon 3 the loop reads Groups[0] and Groups[1].
  for (int32_t level = 1; level < net->MaxEchelon; ++level) {
    const EchelonGroup& group = net->Groups[level - 1];
    for (int32_t k = 0; k < group.Count; ++k) {
      const int32_t v = group.Nodes[k];
      if (v < 0 || v >= net->NodeCount) continue;
      const NodeInput& in = net->Nodes[v].In;
      bool supplied_by_node = false;
      double sum = 0;
      for (int32_t j = 0; j < in.PredecessorCount; ++j) {
        const int32_t p = in.Predecessors[j];
        if (p < 0 || p >= net->NodeCount) continue;  // EXTERNAL holds no stock
        supplied_by_node = true;
        sum += net->Nodes[p].In.HoldingCost * in.PredecessorQty[j];
      }
      // Without the flag, a node supplied only from outside and with holding cost 0 would be
      // reported, as its sum is 0 too.
      if (!supplied_by_node || sum < in.HoldingCost) continue;
      const tov_msg_arg a[3] = {Text("HOLDINGCOST"), Number(in.HoldingCost), Number(sum)};
      ReportDataMessage(ctx, Context::SkuLocation, NodeKeys(net->Nodes[v]), 1011, 3, a);
    }
  }
  return frame::kOk;
}

}  // namespace tov::velt
