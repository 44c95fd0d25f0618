// The network-wide correction of the simulated policy. The node-by-node
// levels assume that a node's suppliers always ship at once; in the network
// simulation an upstream shortage delays the replenishment of every node
// below it. Echelon groups are corrected from the top down, so that a node
// is corrected against the service its suppliers really give: secant steps
// until each node of the group has had levels on both sides of its target,
// then bisection between those two level vectors, every step measured by a
// simulation of the whole network. A group's corrections finish before the
// next group below starts; the last group (echelon 1) needs no simulation
// after its last step.
//
// Method and bound, per group: converged when every node of the group is
// within 0.5 % of its target, or its bracket is down to one lot unit (one
// unit without lots). At most 100 secant rounds and 100 bisection rounds,
// each one simulation of the network (where orders are planned first, of
// the group and those above it only), and one more simulation to
// measure the group's final levels for the group below; a limit logs note
// 313. Result: each node at levels that met the band, or at the upper side
// of its bracket (known to meet the target, within one lot unit of levels
// that fall short), or, when the secant rounds never bracketed it, at the
// levels they reached.

#include <algorithm>
#include <cmath>

#include "velt/compute/compute.h"
#include "velt/compute/inventory_rules.h"
#include "velt/compute/simulation.h"
#include "velt/compute/step_context.h"
#include "velt/input/messages.h"

namespace tov::velt {

namespace {

constexpr double kUnitWidth = 1.0000000105367122;  // widths at or below are one unit

bool HasLevels(const NodeRecord& node, int32_t t) {
  return node.Ser.OrderFlags != nullptr && node.Ser.OrderFlags[t] == 1 &&
         !frame::IsMissing(node.Ser.ReorderLevelSeries[t]) &&
         !frame::IsMissing(node.Ser.OrderUpToSeries[t]);
}

// Sets every order period's order-up-to level to `to[t]`; reorder levels
// keep their distance.
void SetLevels(NodeRecord* node, int32_t periods, const double* to) {
  for (int32_t t = 0; t < periods; ++t)
    if (HasLevels(*node, t)) {
      node->Ser.ReorderLevelSeries[t] += to[t] - node->Ser.OrderUpToSeries[t];
      node->Ser.OrderUpToSeries[t] = to[t];
    }
}

void CopyLevels(const NodeRecord& node, int32_t periods, double* to) {
  for (int32_t t = 0; t < periods; ++t)
    if (HasLevels(node, t)) to[t] = node.Ser.OrderUpToSeries[t];
}

// Whether the correction moves the node's levels. An inactive node has
// none; an RR or FR target below 1e-4 asks for no stock at all, which the
// node already holds (reorder level -1, order-up-to level 0): no level makes
// a measure of 0 rise to such a target in sensible time, and the clean-up
// would put those levels back anyway, after the echelons below had been
// corrected against the wrong ones.
bool Corrected(const NodeRecord& node) {
  return node.In.Echelon != 0 && !AsksForNoStock(node.In);
}

// The correction of group g reads the node totals of g only, so its
// simulations leave out the groups below (RunNetworkSimulationFrom); the
// group below then starts from the totals its nodes had in the last of
// them, which a run down to that group with the levels of that run gives
// (the group's levels may have moved since; no other group's did).
struct Corrector {
  const EchelonGroup* Group = nullptr;  // the group being corrected
  int32_t Index = 0;                    // its index
  int32_t Covered = 0;                  // the lowest group whose totals the last run gave
  double* Saved = nullptr;              // the group's levels of the last run: 2 T per node
};

// Exchanges the levels of the group's nodes with those saved.
void SwapSaved(StepContext* ctx, Corrector& c) {
  const int32_t periods = HorizonOf(ctx);
  double* saved = c.Saved;
  for (int32_t i = 0; i < c.Group->Count; ++i) {
    NodeSeries& ser = ctx->Net->Nodes[c.Group->Nodes[i]].Ser;
    for (double* series : {ser.ReorderLevelSeries, ser.OrderUpToSeries}) {
      if (series != nullptr)
        for (int32_t t = 0; t < periods; ++t) std::swap(series[t], saved[t]);
      saved += periods;
    }
  }
}

Status Simulate(StepContext* ctx, Corrector& c) {
  ++ctx->Net->NetworkSimulations;
  frame::ReportWork(0, "network simulations", ctx->Net->NetworkSimulations, 0);
  // Only a network whose orders are planned first leaves groups out.
  const NetworkSimulation* sim = ctx->Net->Sim;
  c.Covered = sim != nullptr && sim->OrdersFirst != 0 ? c.Index : 0;
  if (c.Covered > 0) {
    const int32_t periods = HorizonOf(ctx);
    double* saved = c.Saved;
    for (int32_t i = 0; i < c.Group->Count; ++i) {
      const NodeSeries& ser = ctx->Net->Nodes[c.Group->Nodes[i]].Ser;
      for (const double* series : {ser.ReorderLevelSeries, ser.OrderUpToSeries}) {
        if (series != nullptr) std::copy(series, series + periods, saved);
        saved += periods;
      }
    }
  }
  return RunNetworkSimulationFrom(ctx, c.Index);
}

// The totals of the group below the one just corrected, from the levels
// of the last run.
Status CoverGroupBelow(StepContext* ctx, Corrector& c) {
  if (c.Index == 0 || c.Covered < c.Index) return frame::kOk;
  c.Covered = c.Index - 1;
  SwapSaved(ctx, c);
  const Status s = RunNetworkSimulationFrom(ctx, c.Covered);
  SwapSaved(ctx, c);
  return s;
}

// Records the outcome k of a node's check in its bounds and brackets.
void Bracket(NodeRecord* node, int32_t periods, int32_t k) {
  NodeSimPolicy& sp = node->SimPol;
  if (k >= 0) {
    CopyLevels(*node, periods, sp.UpperBound);
    sp.BracketHigh = 1;
  }
  if (k <= 0) {
    CopyLevels(*node, periods, sp.LowerBound);
    sp.BracketLow = 1;
  }
}

// Secant steps over the nodes of one group until each has been seen on
// both sides of its target. A node that the limit leaves with one side only
// keeps the levels it reached (both bounds set to them).
Status BracketGroup(StepContext* ctx, Corrector& c, const EchelonGroup& group) {
  Network* net = ctx->Net;
  const int32_t periods = HorizonOf(ctx);
  for (int32_t step = 0;; ++step) {
    bool all = true;
    for (int32_t i = 0; i < group.Count; ++i) {
      NodeRecord* node = &net->Nodes[group.Nodes[i]];
      if (!Corrected(*node)) continue;
      Bracket(node, periods, CheckService(node));
      all = all && node->SimPol.BracketLow && node->SimPol.BracketHigh;
    }
    if (all) return frame::kOk;
    if (step == kStepLimit) {
      LogNote(kNotConverged);
      for (int32_t i = 0; i < group.Count; ++i) {
        NodeRecord* node = &net->Nodes[group.Nodes[i]];
        if (Corrected(*node) && !(node->SimPol.BracketLow && node->SimPol.BracketHigh))
          Bracket(node, periods, 0);
      }
      return frame::kOk;
    }
    for (int32_t i = 0; i < group.Count; ++i) {
      NodeRecord* node = &net->Nodes[group.Nodes[i]];
      if (!Corrected(*node) || (node->SimPol.BracketLow && node->SimPol.BracketHigh)) continue;
      const double delta = SecantStep(ctx, node);
      for (int32_t t = 0; t < periods; ++t)
        if (HasLevels(*node, t)) {
          node->Ser.ReorderLevelSeries[t] += delta;
          node->Ser.OrderUpToSeries[t] += delta;
        }
    }
    TOV_TRY(Simulate(ctx, c));
  }
}

// Bisection of one group's bounds. `last` is the echelon-1 group, after
// which nothing is simulated again.
Status BisectGroup(StepContext* ctx, Corrector& c, const EchelonGroup& group, bool last) {
  Network* net = ctx->Net;
  const int32_t periods = HorizonOf(ctx);
  for (int32_t i = 0; i < group.Count; ++i) {
    NodeRecord* node = &net->Nodes[group.Nodes[i]];
    const double b = node->In.LotUnit;
    if (!Corrected(*node) || !(b > 1)) continue;
    for (int32_t t = 0; t < periods; ++t)
      if (HasLevels(*node, t)) {
        node->SimPol.LowerBound[t] = std::floor(node->SimPol.LowerBound[t] / b) * b;
        node->SimPol.UpperBound[t] = std::ceil(node->SimPol.UpperBound[t] / b) * b;
      }
  }
  // When every node met its target during the bracketing, its bounds are
  // its levels: a bisection step would change no level and simulate the
  // network just simulated.
  bool any_bracket = false;
  for (int32_t i = 0; i < group.Count && !any_bracket; ++i) {
    const NodeRecord& node = net->Nodes[group.Nodes[i]];
    if (!Corrected(node)) continue;
    for (int32_t t = 0; t < periods && !any_bracket; ++t)
      any_bracket =
          HasLevels(node, t) && node.SimPol.UpperBound[t] >= node.SimPol.LowerBound[t] + kLevelTol;
  }
  if (!any_bracket) return frame::kOk;
  for (int32_t step = 0;; ++step) {
    for (int32_t i = 0; i < group.Count; ++i) {
      NodeRecord* node = &net->Nodes[group.Nodes[i]];
      if (!Corrected(*node)) continue;
      const NodeSimPolicy& sp = node->SimPol;
      const double b = node->In.LotUnit > 1 ? node->In.LotUnit : 1;
      for (int32_t t = 0; t < periods; ++t) {
        if (!HasLevels(*node, t) || !(sp.UpperBound[t] >= sp.LowerBound[t] + kLevelTol)) continue;
        double mid = 0.5 * (sp.LowerBound[t] + sp.UpperBound[t]);
        if (b > 1) mid = std::ceil(mid / b) * b;
        node->Ser.ReorderLevelSeries[t] += mid - node->Ser.OrderUpToSeries[t];
        node->Ser.OrderUpToSeries[t] = mid;
      }
    }
    TOV_TRY(Simulate(ctx, c));
    bool open = false;
    double widest = 0.0;
    for (int32_t i = 0; i < group.Count; ++i) {
      NodeRecord* node = &net->Nodes[group.Nodes[i]];
      if (!Corrected(*node)) continue;
      NodeSimPolicy& sp = node->SimPol;
      double w = 0.0;
      for (int32_t t = 0; t < periods; ++t)
        if (HasLevels(*node, t) && sp.UpperBound[t] - sp.LowerBound[t] > w)
          w = sp.UpperBound[t] - sp.LowerBound[t];
      if (w > widest) widest = w;
      const int32_t k = CheckService(node);
      const double b = node->In.LotUnit > 1 ? node->In.LotUnit : 1;
      if (k == 0) {
        CopyLevels(*node, periods, sp.UpperBound);
        CopyLevels(*node, periods, sp.LowerBound);
      } else if (w >= b + kLevelTol) {
        open = true;
        CopyLevels(*node, periods, k == 1 ? sp.UpperBound : sp.LowerBound);
      } else {
        // The bracket is down to one lot: the side that meets the target.
        SetLevels(node, periods, sp.UpperBound);
        CopyLevels(*node, periods, sp.LowerBound);
      }
    }
    if (!open) return frame::kOk;
    if (widest > kUnitWidth) {
      if (step + 1 < kStepLimit) continue;
      LogNote(kNotConverged);
    }
    // Out of steps (or of width): every node still open takes the side of
    // its bracket that meets the target.
    for (int32_t i = 0; i < group.Count; ++i) {
      NodeRecord* node = &net->Nodes[group.Nodes[i]];
      if (Corrected(*node)) SetLevels(node, periods, node->SimPol.UpperBound);
    }
    return last ? frame::kOk : Simulate(ctx, c);
  }
}

}  // namespace

Status NetworkCorrection(StepContext* ctx) {
  Network* net = ctx->Net;
  ++net->NetworkSimulations;
  frame::ReportWork(0, "network simulations", net->NetworkSimulations, 0);
  TOV_TRY(SimulateNetwork(ctx));
  const double missing = frame::Missing();
  for (int32_t n = 0; n < net->NodeCount; ++n) {
    NodeSimPolicy& sp = net->Nodes[n].SimPol;
    sp.BracketLow = sp.BracketHigh = 0;
    sp.SecantShift1 = 0.0;
    sp.SecantShift2 = sp.SecantMeasure1 = sp.SecantMeasure2 = missing;
  }
  Corrector c;
  int32_t widest = 0;
  for (int32_t g = 1; g < net->MaxEchelon; ++g)
    if (net->Groups[g].Count > widest) widest = net->Groups[g].Count;
  c.Saved = frame::PoolNew<double>(
      net->Pool,
      2 * static_cast<std::size_t>(widest) * static_cast<std::size_t>(HorizonOf(ctx)) + 1);
  if (c.Saved == nullptr) return OutOfMemory(ctx);
  for (int32_t g = net->MaxEchelon - 1; g >= 0; --g) {
    const EchelonGroup& group = net->Groups[g];
    c.Group = &group;
    c.Index = g;
    TOV_TRY(BracketGroup(ctx, c, group));
    TOV_TRY(BisectGroup(ctx, c, group, g == 0));
    TOV_TRY(CoverGroupBelow(ctx, c));
  }
  for (int32_t n = 0; n < net->NodeCount; ++n)
    if (net->Nodes[n].In.Echelon != 0) {
      RaiseReorderLevels(ctx, &net->Nodes[n]);
      ClearStockForNoTarget(ctx, &net->Nodes[n]);
    }
  return frame::kOk;
}

}  // namespace tov::velt
