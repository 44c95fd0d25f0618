// summary.cpp - the step summary: roll-ups by network and echelon, service
// achieved against target, failed networks, and GANTOR's system values.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <regex>

#include "host/report/report.h"
#include "host/report/tables.h"

namespace tov::host::report {

namespace {

double Missing() {
  return MissingValue();
}

// Sums the figures of a group of SKU-locations. The has_ flags tell a true zero from nothing
// known: holdings of 0 and missing give 0 with has_holding set, while two missing ones leave it
// false, and SetIf then writes a missing value instead of 0.
struct Rollup {
  double skulocs = 0, holding = 0, onhand = 0, safety = 0, pipeline = 0;
  bool has_holding = false, has_onhand = false, has_safety = false, has_pipeline = false;
  // Counts the SKU-location even when its figures are missing, so skulocs can exceed the number of
  // values behind a sum.
  void Add(const SkuFigures& f) {
    skulocs += 1;
    if (!IsMissing(f.holding)) {
      holding += f.holding;
      has_holding = true;
    }
    if (!IsMissing(f.onhand)) {
      onhand += f.onhand;
      has_onhand = true;
    }
    if (!IsMissing(f.safety)) {
      safety += f.safety;
      has_safety = true;
    }
    if (!IsMissing(f.pipeline)) {
      pipeline += f.pipeline;
      has_pipeline = true;
    }
  }
};

// The columns of the summary, in order.
enum Col {
  kStep,
  kProcedure,
  kObjective,
  kSection,
  kNetwork,
  kSkuLoc,
  kEchelon,
  kSkuLocs,
  kHolding,
  kOnHand,
  kSafety,
  kPipeline,
  kServiceType,
  kTarget,
  kAchieved,
  kFillRate,
  kReadyRate,
  kBackorderRatio,
  kBelow,
  kShare,
  kRank,
  kPurchaseCost,
  kStatus,
  // Stays last, as it counts the columns: kStep is 0 and kStatus 22, so this is 23, which sizes
  // the name and label arrays and ends the loop that builds the columns.
  kColumns
};

// Grows the summary table one row at a time. Row() appends one cell to each column and the Set()
// calls then overwrite cells of that last row, so the columns keep equal lengths and Row() has to
// come first.
struct Builder {
  MemoryTable t;
  Builder() {
    // Both arrays are read by position and follow the order of Col. A new column needs its entry
    // at the same place in the enum, the names and the labels, and in the text test below if it
    // holds text.
    const char* names[kColumns] = {
        "Step",        "Procedure",  "Objective",   "Section",      "NetworkID",   "SkuLoc",
        "Echelon",     "SkuLocs",    "HoldingCost", "OnHand",       "SafetyStock", "Pipeline",
        "ServiceType", "Target",     "Achieved",    "FillRate",     "ReadyRate",   "BackorderRatio",
        "BelowTarget", "BelowShare", "Rank",        "PurchaseCost", "Status"};
    const char* labels[kColumns] = {"Step",
                                    "Procedure",
                                    "Run Mode",
                                    "Section",
                                    "Network ID",
                                    "SKU Location",
                                    "Echelon Level",
                                    "SKU-Locations",
                                    "OnHand Holding Cost",
                                    "OnHand",
                                    "Safety Stock",
                                    "Pipeline",
                                    "Service Type",
                                    "Service Target",
                                    "Achieved Service",
                                    "Fill Rate",
                                    "Ready Rate",
                                    "Backorder Ratio",
                                    "Below Target",
                                    "Share Below Target",
                                    "Rank Below Target",
                                    "Purchase Cost",
                                    "Status"};
    for (int i = 0; i < kColumns; ++i) {
      MemoryColumn c;
      c.Var.name = names[i];
      c.Var.label = labels[i];
      const bool text = i == kProcedure || i == kObjective || i == kSection || i == kNetwork ||
                        i == kSkuLoc || i == kServiceType || i == kStatus;
      c.Var.type = text ? VarType::Character : VarType::Numeric;
      // A text column starts at length 1 and Set() widens it to the longest value stored; numbers
      // keep length 8.
      c.Var.length = text ? 1 : 8;
      t.Columns.push_back(std::move(c));
    }
  }
  // Starts a row: every number missing, every text blank.
  void Row(int step, const std::string& proc, const std::string& objective,
           const std::string& section) {
    // Fills only the vector that matches the column's type; the other one stays empty.
    for (MemoryColumn& c : t.Columns) {
      if (c.Var.type == VarType::Numeric)
        c.Numbers.push_back(Missing());
      else
        c.Texts.emplace_back();
    }
    ++t.Rows;
    Set(kStep, step);
    Set(kProcedure, proc);
    Set(kObjective, objective);
    Set(kSection, section);
  }
  // For numeric columns only: on a text column Numbers is empty and back() would be undefined.
  // Ints passed in convert to double and land here.
  void Set(int col, double v) { t.Columns[col].Numbers.back() = v; }
  void Set(int col, const std::string& v) {
    MemoryColumn& c = t.Columns[col];
    c.Texts.back() = v;
    // The length counts bytes, only ever grows and is at least 1, even for an empty string.
    c.Var.length = std::max(c.Var.length, static_cast<int>(std::max<std::size_t>(v.size(), 1)));
  }
  void SetIf(int col, bool has, double v) { Set(col, has ? v : Missing()); }
};

// Adds the ECHELON rows of a step in three levels: by network and echelon, by echelon over the
// networks (blank network), and one grand total (blank network, missing echelon). Readers tell the
// levels apart by those blanks.
void EchelonRows(Builder& b, int step, const std::string& proc, const std::string& objective,
                 const std::vector<SkuFigures>& skus) {
  // Ordered maps, so the rows come out sorted by network and then echelon, whatever the order of
  // the output.
  std::map<std::pair<std::string, int>, Rollup> by_net;
  std::map<int, Rollup> by_echelon;
  Rollup all;
  for (const SkuFigures& f : skus) {
    if (f.echelon < 1) continue;  // inactive: no demand reaches it
    by_net[{f.network, f.echelon}].Add(f);
    by_echelon[f.echelon].Add(f);
    all.Add(f);
  }
  auto put = [&](const std::string& net, double echelon, const Rollup& r) {
    b.Row(step, proc, objective, "ECHELON");
    b.Set(kNetwork, net);
    b.Set(kEchelon, echelon);
    b.Set(kSkuLocs, r.skulocs);
    b.SetIf(kHolding, r.has_holding, r.holding);
    b.SetIf(kOnHand, r.has_onhand, r.onhand);
    b.SetIf(kSafety, r.has_safety, r.safety);
    b.SetIf(kPipeline, r.has_pipeline, r.pipeline);
  };
  for (const auto& [key, r] : by_net) put(key.first, key.second, r);
  for (const auto& [e, r] : by_echelon) put("", e, r);
  // With no active SKU-location there is no total row, and the loops above added nothing either.
  if (all.skulocs > 0) put("", Missing(), all);
}

// Adds one SERVICE row for each active SKU-location with a target, ranks those below target, then
// adds SERVICE_TOTAL rows by network and for the step. Without KPI figures ReadSkus leaves the
// targets missing, so nothing is added.
void ServiceRows(Builder& b, int step, const std::string& proc, const std::string& objective,
                 const std::vector<SkuFigures>& skus) {
  struct Total {
    // Each rate has its own weight sum (wfr_w, wrr_w, wbr_w), so a SKU-location that lacks one
    // rate does not pull that average down. w goes with the target sum wt.
    double n = 0, below = 0, w = 0, wt = 0, wfr = 0, wrr = 0, wbr = 0, wfr_w = 0, wrr_w = 0,
           wbr_w = 0;
  };
  std::map<std::string, Total> by_net;
  Total all;
  // Holds row indexes because the ranks are known only after the sort, when later rows have
  // already been added.
  std::vector<std::pair<double, std::size_t>> gaps;  // (gap, summary row)
  for (const SkuFigures& f : skus) {
    if (f.echelon < 1 || IsMissing(f.target)) continue;
    b.Row(step, proc, objective, "SERVICE");
    b.Set(kNetwork, f.network);
    b.Set(kSkuLoc, f.skuloc);
    b.Set(kEchelon, f.echelon);
    b.Set(kServiceType, f.type);
    b.Set(kTarget, f.target);
    b.Set(kFillRate, f.fill_rate);
    b.Set(kReadyRate, f.ready_rate);
    b.Set(kBackorderRatio, f.backorder_ratio);
    b.Set(kAchieved, f.achieved);
    const bool known = !IsMissing(f.achieved);
    // Without an achieved value BelowTarget stays missing, not 0, and the row gets no rank and no
    // part in the totals.
    if (known) {
      b.Set(kBelow, f.below ? 1 : 0);
      if (f.below) gaps.emplace_back(f.gap, static_cast<std::size_t>(b.t.Rows - 1));
    }
    // Building this list creates the network's entry even when the service is unknown, so such a
    // network still gets a total row, with 0 SKU-locations and missing averages, if another
    // network has known figures.
    for (Total* t : {&by_net[f.network], &all}) {
      if (!known) continue;
      t->n += 1;
      t->below += f.below ? 1 : 0;
      t->w += f.demand;
      t->wt += f.demand * f.target;
      if (!IsMissing(f.fill_rate)) {
        t->wfr += f.demand * f.fill_rate;
        t->wfr_w += f.demand;
      }
      if (!IsMissing(f.ready_rate)) {
        t->wrr += f.demand * f.ready_rate;
        t->wrr_w += f.demand;
      }
      if (!IsMissing(f.backorder_ratio)) {
        t->wbr += f.demand * f.backorder_ratio;
        t->wbr_w += f.demand;
      }
    }
  }
  // Worst first; ties in the order of the rows.
  std::stable_sort(gaps.begin(), gaps.end(),
                   [](const auto& a, const auto& c) { return a.first > c.first; });
  // Rank 1 is the largest gap: gaps of 0.02, 0.05 and 0.02 get ranks 2, 1 and 3. Rows that meet
  // their target keep a missing rank.
  for (std::size_t i = 0; i < gaps.size(); ++i)
    b.t.Columns[kRank].Numbers[gaps[i].second] = static_cast<double>(i + 1);
  // A zero weight gives a missing average instead of a division by zero.
  auto ratio = [](double num, double den) { return den > 0 ? num / den : MissingValue(); };
  auto put = [&](const std::string& net, const Total& t) {
    b.Row(step, proc, objective, "SERVICE_TOTAL");
    b.Set(kNetwork, net);
    b.Set(kSkuLocs, t.n);
    b.Set(kBelow, t.below);
    // The share counts SKU-locations alike, while the averages below weigh by demand. With demands
    // 30 and 10 and only the second below target, the share is 0.5; targets of 0.9 and 0.98
    // average (27 + 9.8) / 40 = 0.92.
    b.Set(kShare, t.n > 0 ? t.below / t.n : Missing());
    b.Set(kTarget, ratio(t.wt, t.w));
    b.Set(kFillRate, ratio(t.wfr, t.wfr_w));
    b.Set(kReadyRate, ratio(t.wrr, t.wrr_w));
    b.Set(kBackorderRatio, ratio(t.wbr, t.wbr_w));
  };
  if (all.n == 0) return;
  for (const auto& [net, t] : by_net) put(net, t);
  put("", all);
}

// Lists each network of the output with its status, failed ones included; those have no
// SKU-locations from their failed rows and would otherwise be absent from the summary.
void NetworkRows(Builder& b, int step, const std::string& proc, const std::string& objective,
                 const std::vector<NetworkFigures>& nets) {
  for (const NetworkFigures& n : nets) {
    b.Row(step, proc, objective, "NETWORK");
    b.Set(kNetwork, n.network);
    b.Set(kSkuLocs, static_cast<double>(n.skulocs));
    b.Set(kStatus, n.status);
  }
}

// Adds the single SYSTEM row of a GANTOR step. The figures come from the host variables recorded
// with the step, not from its output table.
void GantorRows(Builder& b, int step, const StepView& v) {
  b.Row(step, "GANTOR", v.objective, "SYSTEM");
  // Only the values this objective publishes: the others may be left over
  // from an earlier step.
  const bool max = v.objective == "MAX", min = v.objective == "MIN";
  const bool ok = v.gantor_status == "SUCCESSFUL";
  const auto var = [&](const char* name, bool published) {
    auto it = v.record->variables.find(name);
    // A value is written only when the step succeeded, the objective publishes it and the variable
    // exists; NumberOf then turns text that is no number into missing.
    return !ok || !published || it == v.record->variables.end() ? Missing() : NumberOf(it->second);
  };
  // MAX leaves out the inventory cost; MIN leaves out fill rate, backorder ratio and purchase
  // cost. Another objective passes all of them.
  b.Set(kReadyRate, var("SYS_SL", true));
  b.Set(kFillRate, var("SYS_FR", !min));
  b.Set(kBackorderRatio, var("SYS_BR", !min));
  b.Set(kHolding, var("SYS_INVCOST", !max));
  b.Set(kPurchaseCost, var("SYS_PURCHASECOST", !min));
  b.Set(kTarget, v.system_target);
  b.Set(kStatus, v.gantor_status);
  if (const MemoryTable* out = v.gantor_items) b.Set(kSkuLocs, static_cast<double>(out->Rows));
  b.Set(kServiceType, "RR");
}

}  // namespace

// Walks the steps in order and lets View() sort out each one's tables; the row builders work only
// from that view.
MemoryTable Summary(const std::vector<StepRecord>& steps) {
  Builder b;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const StepView v = View(steps[i]);
    // Numbers count all recorded steps from 1, including those that add no rows, so the Step
    // column can have gaps.
    const int step = static_cast<int>(i + 1);
    if (v.procedure == "GANTOR") {
      GantorRows(b, step, v);
      continue;
    }
    if (v.procedure != "VELT" || v.out == nullptr) continue;
    EchelonRows(b, step, v.procedure, v.objective, v.skus);
    ServiceRows(b, step, v.procedure, v.objective, v.skus);
    NetworkRows(b, step, v.procedure, v.objective, v.networks);
  }
  // The move is needed to avoid a copy, since a member of a local object is not moved by itself on
  // return.
  return std::move(b.t);
}

}  // namespace tov::host::report
