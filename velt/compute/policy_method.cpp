// The method choice of the periodic run modes: the review period of (s, S)
// nodes from their fixed ordering cost, the switch of (s, S) nodes that
// order every period or less than a unit per review to base-stock, and the
// method (closed form, per-location or network-wide simulation) that computes
// the network's levels.
#include <cmath>

#include "velt/compute/compute.h"
#include "velt/run_modes.h"

namespace tov::velt {

namespace {

// A fixed cost above this is a cost; below, the node has none.
constexpr double kNoFixedCost = num::kTwoToMinus53;
// The longest review period a node can hold (the longest PBR a row may give).
constexpr double kLongestReview = kLongestSpan;

// The economic review period: the periods one economic order quantity
// sqrt(2 K d / h) lasts, rounded half away from zero. Without holding cost
// or demand every longer review is cheaper, so it is the longest one.
int32_t EconomicReview(double fixed_cost, double demand, double holding_cost) {
  const double r = std::round(std::sqrt(2.0 * fixed_cost / (demand * holding_cost)));
  if (!(r < kLongestReview)) return static_cast<int32_t>(kLongestReview);
  return r < 0.0 ? 0 : static_cast<int32_t>(r);
}

}  // namespace

Status ChoosePolicyMethod(StepContext* ctx) {
  Network* net = ctx->Net;
  for (int32_t n = 0; n < net->NodeCount; ++n) {
    NodeInput& in = net->Nodes[n].In;
    if (in.Echelon == 0 || in.PolicyCode != kPolicySs) continue;
    if (!(in.FixedCost > kNoFixedCost)) continue;
    const NodeSeries& ser = net->Nodes[n].Ser;
    const double d = ser.ExternalDemandMean + (in.Echelon > 1 ? ser.InternalDemandMean : 0.0);
    const int32_t r = EconomicReview(in.FixedCost, d, in.HoldingCost);
    if (in.Pbr < r && ctx->PbrOverride != 0) in.Pbr = r;
    // Reviewing every period, or ordering less than a unit per review, an
    // (s, S) node orders like a base-stock node.
    if (in.Pbr == 1 || static_cast<double>(in.Pbr) * d <= 1.0) in.PolicyCode = kPolicyBs;
  }

  int32_t algorithm =
      RunModeOf(ctx).TakesAlgorithm ? int32_t{ctx->Algorithm} : int32_t{kNetworkWide};
  if (algorithm != kClosedForm && algorithm != kLocation) algorithm = kNetworkWide;
  // One echelon has no network-wide correction to skip.
  if (algorithm == kLocation && net->MaxEchelon == 1) algorithm = kNetworkWide;
  net->Algorithm = algorithm;
  return frame::kOk;
}

}  // namespace tov::velt
