// Greedy marginal analysis (MAX, MIN) and the evaluation of given levels
// (EVAL).
//
// Every item starts at the lowest integer level meeting its own minimum
// service; then single units go, one at a time, to the item at the head of
// the priority list (priority.h). Only the item that received the last unit
// has its gains recomputed, so a unit costs one distribution evaluation and
// O(log n) list work. A run adds at most MAXUNITS= units (TooManyUnits):
// with one unit a step, the run's time and its CURVE= rows grow with the
// units added, and one large demand would otherwise ask for billions.
//
// Per item the state keeps C = (1 - F0) Rr + F0, the distribution function
// at S when the ready rate Rr is the one conditional on positive demand
// (discrete fits; F0 = P(D = 0)) or plain (continuous fits, F0 = 0). The
// gain of a unit is the probability of S + 1 (or the increase of the normal
// distribution function), so the ready-rate gain is that probability over
// 1 - F0 under both objectives, and C stays the distribution function at S
// after every unit.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "gantor/gantor.h"

namespace tov::gantor {

namespace {

inline double ClearTiny(double x) {
  return x > -kEps && x < 0 ? 0.0 : x;
}

// The backorder ratio (L + 1)(mu - s + x)/mu of level s with on-hand stock x
// over the protection interval. mu - s + x subtracts numbers near s: at large
// levels its rounding can fall below 0, and a backlog never does (NaN stays
// NaN for the caller's checks).
inline double BackorderRatioOf(double periods, double mu, double s, double x) {
  const double br = periods * (mu - s + x) / mu;
  return br < 0 ? 0.0 : br;
}

inline Item& ItemAt(Context* ctx, int64_t k) {
  return ctx->Collection->Items[k];
}

// A field of every item as the keys of a priority list.
KeyArray ItemKeys(Context* ctx, const double Item::*field) {
  return KeyArray{&(ctx->Collection->Items[0].*field), static_cast<std::ptrdiff_t>(sizeof(Item))};
}

Status Invalid(Context* ctx, int64_t k, const char* what) {
  const tov_msg_arg a = frame::TextArg(what);
  if (k >= 0)
    ReportItem(ctx, k, 3001, 1, &a);
  else
    ReportCounted(ctx, 3001, nullptr, 0, 1, &a);
  return kDataError;
}

// System values of the greedy phase.
struct System {
  double ReadyRate;  // o
  double Backorder;  // K (MAX)
  double Purchase;   // G (MAX)
  double Cost;       // v (MIN)
};

// Message 3021 when the greedy search has added MAXUNITS= units and would
// add one more: it names the limit and the item that took the most of them
// (the first such item), with the item's demand in a 3020 note; 1008.
Status TooManyUnits(Context* ctx) {
  const ItemCollection* c = ctx->Collection;
  int64_t worst = 0;
  double most = -1;
  for (int64_t k = 0; k < c->Count; ++k) {
    const double added = c->Items[k].S - c->Items[k].Start;
    if (added > most) {
      most = added;
      worst = k;
    }
  }
  const Item& it = c->Items[worst];
  const tov_msg_arg a[3] = {frame::IntArg(ctx->Set.MaxUnits),
                            frame::IntArg(static_cast<int64_t>(most)),
                            frame::IntArg(static_cast<int64_t>(it.S))};
  ReportItem(ctx, worst, 3021, 3, a);
  const double periods = static_cast<double>(it.LeadTime) + 1.0;
  char detail[240];
  std::snprintf(detail, sizeof detail,
                "DemandMean is %.15g (%.15g over the protection interval of %.15g period%s); "
                "allowed: at most %lld units added by the whole run (MAXUNITS=)",
                it.Mu / periods, it.Mu, periods, periods == 1 ? "" : "s",
                static_cast<long long>(ctx->Set.MaxUnits));
  ReportItemDetail(ctx, true, worst + 1, SkuOf(c, worst), c->SkuLength, detail);
  return kDataError;
}

// ---------------------------------------------------------------------------
// Initial levels
// ---------------------------------------------------------------------------

// The lowest level meeting item k's minimum service.
Status MinimumLevel(Context* ctx, int64_t k, ServiceType service, double* level) {
  Item& it = ItemAt(ctx, k);
  dist::DistRecord& rec = ctx->Work;
  LoadPolicy(ctx, it);
  if (service != ServiceType::BackorderRatio && it.MinSl < 1e-5) {
    *level = 0.0;
    return kOk;
  }
  switch (service) {
    case ServiceType::ReadyRate:
      rec.ReadyRate = it.MinSl;
      dist::SolveLevelForReadyRate(rec);
      break;
    case ServiceType::FillRate:
      rec.FillRate = it.MinSl;
      dist::SolveLevelForFillRate(rec);
      break;
    case ServiceType::BackorderRatio:
      rec.BackorderRatio = it.MinSl;
      dist::SolveLevelForBackorderRatio(rec);
      break;
  }
  *level = rec.Level;
  if (!std::isfinite(*level) || *level < 0) return Invalid(ctx, k, "Distribution Fitting");
  return kOk;
}

Status InitialLevels(Context* ctx, System& sys) {
  ItemCollection* c = ctx->Collection;
  const bool min = ctx->Set.Goal == Objective::Min;
  const ServiceType service = min ? ServiceType::ReadyRate : ctx->Set.Service;
  const double w = c->TotalWeight;
  double weighted = 0;
  for (int64_t k = 0; k < c->Count; ++k) {
    frame::ReportWork(0, "items prepared", k, c->Count);
    TOV_TRY(PrepareItem(ctx, k));
    Item& it = ItemAt(ctx, k);
    if (min) {
      const double hp = it.HoldingCost + it.PenaltyCost;
      if (!(hp > 0)) return Invalid(ctx, k, "Holdingcost or Penaltycost");
      const double fractile = it.PenaltyCost / hp;
      if (it.MinSl < fractile) it.MinSl = fractile;
      if (!(it.MinSl >= 0 && it.MinSl <= 1)) return Invalid(ctx, k, "Service Level");
    }
    TOV_TRY(MinimumLevel(ctx, k, service, &it.S));
    LoadPolicy(ctx, it);
    ctx->Work.Level = it.S;
    dist::EvalReadyRate(ctx->Work);
    it.Rr = ctx->Work.ReadyRate;
    if (!std::isfinite(it.Rr)) return Invalid(ctx, k, "Distribution Fitting");
    it.F0 = ZeroDemandProbability(ctx, it);
    it.C = (1.0 - it.F0) * it.Rr + it.F0;
    if (it.S > it.MaxStock) {
      const tov_msg_arg a = frame::NumberArg(it.MaxStock);
      ReportItem(ctx, k, 3008, 1, &a);
      return kDataError;
    }
    weighted += it.Weight * it.Rr;
  }
  sys = System{0, 0, 0, 0};
  for (int64_t k = 0; k < c->Count; ++k) {
    Item& it = ItemAt(ctx, k);
    it.Start = it.S;
    it.H = OnHandAt(ctx, it, it.S, it.C);
    const double periods = static_cast<double>(it.LeadTime) + 1.0;
    it.Br = BackorderRatioOf(periods, it.Mu, it.S, it.H);
    sys.Purchase += it.UnitCost * it.S;
    sys.Cost += (it.HoldingCost + it.PenaltyCost) * it.H + it.PenaltyCost * (it.Mu - it.S);
    sys.Backorder += it.Weight / w * it.Br;
  }
  sys.ReadyRate = weighted / w;
  return kOk;
}

// The next unit's ready-rate gain and on-hand stock of item k (both
// objectives); 3004 with label (uncounted under MAX) when S + 1 leaves the
// 32-bit range.
Status NextUnitGains(Context* ctx, int64_t k, const char* label, bool counted) {
  Item& it = ItemAt(ctx, k);
  const double next = it.S + 1.0;
  if (next > kIntLimit) {
    if (counted) {
      const tov_msg_arg a = frame::TextArg(label);
      ReportItem(ctx, k, 3004, 1, &a);
    } else {
      const tov_msg_arg a[2] = {frame::TextArg(label), frame::NumberArg(next)};
      ReportItemUncounted(ctx, k, 3004, 2, a);
    }
    return kDataError;
  }
  double gain = 0;
  NextUnit(ctx, it, it.S, it.C, &it.HNext, &gain);
  it.DeltaRr = it.Weight / ctx->Collection->TotalWeight * gain / (1.0 - it.F0);
  return kOk;
}

// ---------------------------------------------------------------------------
// MAX
// ---------------------------------------------------------------------------

// The remembered solution with one last unit: the state at the time it was
// recorded (recovered through the undo journal) plus one unit of Item.
struct Candidate {
  int64_t ItemIndex;  // -1: none
  double DeltaRr, DeltaBr;
  double ReadyRate, Backorder, Purchase;
};

Status MaxGain(Context* ctx, int64_t k) {
  TOV_TRY(NextUnitGains(ctx, k, "Order-Up-To-Level", false));
  Item& it = ItemAt(ctx, k);
  const double periods = static_cast<double>(it.LeadTime) + 1.0;
  it.DeltaBr = ClearTiny((it.H + 1.0 - it.HNext) *
                         (it.Weight / ctx->Collection->TotalWeight / it.Mu) * periods);
  if (it.UnitCost == 0) return Invalid(ctx, k, "Unitcost");
  it.Ratio = it.DeltaBr / it.UnitCost;
  if (!std::isfinite(it.DeltaRr) || !std::isfinite(it.Ratio))
    return Invalid(ctx, k, "Distribution Fitting");
  return kOk;
}

void ResetJournal(Context* ctx) {
  ctx->JournalLast = ctx->JournalFirst;
  if (ctx->JournalLast != nullptr) ctx->JournalLast->Used = 0;
}

// Records item k's state before it receives a unit.
Status Journal(Context* ctx, int64_t k) {
  JournalChunk* j = ctx->JournalLast;
  if (j == nullptr || j->Used == static_cast<int32_t>(sizeof j->Entries / sizeof j->Entries[0])) {
    JournalChunk* next = j != nullptr ? j->Next : ctx->JournalFirst;
    if (next == nullptr) {
      next = static_cast<JournalChunk*>(EnvNew(ctx, sizeof(JournalChunk)));
      if (next == nullptr) return kOutOfMemory;
      next->Prev = j;
      if (j != nullptr)
        j->Next = next;
      else
        ctx->JournalFirst = next;
    }
    next->Used = 0;
    ctx->JournalLast = j = next;
  }
  const Item& it = ItemAt(ctx, k);
  j->Entries[j->Used++] = JournalEntry{k, it.S, it.Rr, it.Br};
  return kOk;
}

void DropLastJournalEntry(Context* ctx) {
  JournalChunk* j = ctx->JournalLast;
  if (j == nullptr) return;
  if (j->Used > 0) --j->Used;
  if (j->Used == 0 && j->Prev != nullptr) ctx->JournalLast = j->Prev;
}

// Undoes every journalled unit, newest first.
void UndoJournal(Context* ctx) {
  for (JournalChunk* j = ctx->JournalLast; j != nullptr; j = j->Prev) {
    while (j->Used > 0) {
      const JournalEntry& e = j->Entries[--j->Used];
      Item& it = ItemAt(ctx, e.ItemIndex);
      it.S = e.S;
      it.Rr = e.Rr;
      it.Br = e.Br;
    }
  }
  ResetJournal(ctx);
}

// Remembers the current solution plus one unit of item k when that unit fits
// the budget, leaves no room for a second one, stays within MaxStock and
// beats the best candidate's ready rate.
void ConsiderCandidate(Context* ctx, int64_t k, const System& sys, Candidate& cand) {
  const Item& it = ItemAt(ctx, k);
  const double budget = ctx->Set.Budget;
  if (!(sys.Purchase + it.UnitCost <= budget)) return;
  if (!(sys.Purchase > budget - 2.0 * it.UnitCost)) return;
  if (!(it.S + 1.0 <= it.MaxStock)) return;
  const double rate = sys.ReadyRate + it.DeltaRr;
  if (!(rate > cand.ReadyRate)) return;
  cand = Candidate{
      k, it.DeltaRr, it.DeltaBr, rate, sys.Backorder - it.DeltaBr, sys.Purchase + it.UnitCost};
  ResetJournal(ctx);
}

void AdoptCandidate(Context* ctx, const Candidate& cand, System& sys) {
  UndoJournal(ctx);
  Item& it = ItemAt(ctx, cand.ItemIndex);
  const double scale = ctx->Collection->TotalWeight / it.Weight;
  it.S += 1.0;
  it.Rr += cand.DeltaRr * scale;
  if (it.Rr > 1) it.Rr = 1;
  if (it.Rr < 0) it.Rr = 0;
  it.Br -= cand.DeltaBr * scale;
  if (it.Br < 0) it.Br = 0;
  sys.ReadyRate = cand.ReadyRate;
  sys.Backorder = cand.Backorder;
  sys.Purchase = cand.Purchase;
}

struct Saved {
  double S, Rr, Br, H, C;
  System Sys;
};

void GiveUnitMax(Context* ctx, int64_t k, System& sys) {
  Item& it = ItemAt(ctx, k);
  const double scale = ctx->Collection->TotalWeight / it.Weight;
  it.S += 1.0;
  sys.Backorder -= it.DeltaBr;
  it.Br -= it.DeltaBr * scale;
  it.Rr += it.DeltaRr * scale;
  if (it.Rr > 1 && it.Rr < num::kOnePlusZeroTol) it.Rr = 1;
  it.Rr = ClearTiny(it.Rr);
  it.H = it.HNext;
  it.C = (1.0 - it.F0) * it.Rr + it.F0;
  sys.Purchase += it.UnitCost;
  sys.ReadyRate += it.DeltaRr;
}

enum class MaxEnd { Stopped, Overrun };

Status GreedyMax(Context* ctx, System& sys) {
  ItemCollection* c = ctx->Collection;
  const double budget = ctx->Set.Budget;
  const int32_t n = static_cast<int32_t>(c->Count);
  if (sys.Purchase > budget) {
    ReportCounted(ctx, 3009, nullptr, 0);
    return kInfeasible;
  }
  WriteCurveRow(ctx, sys.ReadyRate, sys.Purchase);
  int32_t unflagged = 0;
  double cheapest = HUGE_VAL;
  for (int32_t k = 0; k < n; ++k) {
    if (ItemAt(ctx, k).Flag == 1) continue;
    ++unflagged;
    if (ItemAt(ctx, k).UnitCost < cheapest) cheapest = ItemAt(ctx, k).UnitCost;
  }
  if (unflagged == 0) {
    ReportCounted(ctx, 3013, nullptr, 0);
    return kOk;
  }

  // First pass: every gain, then the list.
  Candidate cand{-1, 0, 0, 0, 0, 0};
  for (int32_t k = 0; k < n; ++k) {
    Item& it = ItemAt(ctx, k);
    if (it.Flag == 1) {
      it.Ratio = -1;
      continue;
    }
    TOV_TRY(MaxGain(ctx, k));
    ConsiderCandidate(ctx, k, sys, cand);
  }
  auto* order = static_cast<int32_t*>(EnvArray(ctx, static_cast<std::size_t>(n), sizeof(int32_t)));
  auto* work =
      static_cast<ChainEntry*>(EnvArray(ctx, static_cast<std::size_t>(n), sizeof(ChainEntry)));
  PriorityList& list = ctx->List;
  list.Heap =
      static_cast<HeapEntry*>(EnvArray(ctx, static_cast<std::size_t>(n), sizeof(HeapEntry)));
  list.Position =
      static_cast<int32_t*>(EnvArray(ctx, static_cast<std::size_t>(n), sizeof(int32_t)));
  if (order == nullptr || work == nullptr || list.Heap == nullptr || list.Position == nullptr)
    return kOutOfMemory;
  ShellListOrder(ItemKeys(ctx, &Item::Ratio), n, order, work);
  // Flagged items are never chosen: they leave the list (their -1 ratio put
  // them behind every other item, so the order of the rest is unchanged).
  int32_t kept = 0;
  for (int32_t p = 0; p < n; ++p) {
    list.Position[order[p]] = -1;
    if (ItemAt(ctx, order[p]).Flag != 1) order[kept++] = order[p];
  }
  BuildList(list, order, kept, ItemKeys(ctx, &Item::Ratio));

  int32_t at_max_stock = 0;
  MaxEnd end = MaxEnd::Stopped;
  for (int64_t given = 0;; ++given) {
    frame::ReportWork(0, "units given", given, 0);
    // The head, after dropping the items that can never take a unit again
    // (at MaxStock, or priced out: the purchase cost only grows).
    int32_t k = Head(list);
    while (k >= 0) {
      const Item& it = ItemAt(ctx, k);
      const bool full = it.S + 1.0 > it.MaxStock;
      if (!full && sys.Purchase + it.UnitCost <= budget + kEps) break;
      if (full) ++at_max_stock;
      RemoveItem(list, k);
      k = Head(list);
    }
    if (k < 0) {
      if (at_max_stock == unflagged) {
        if (sys.Purchase + cheapest < budget) {
          ReportCounted(ctx, 3011, nullptr, 0);
          ReportCounted(ctx, 3012, nullptr, 0);
        }
        end = MaxEnd::Stopped;
      } else {
        end = MaxEnd::Overrun;  // the budget stopped every remaining item
      }
      break;
    }
    Item& it = ItemAt(ctx, k);
    const double decrease =
        it.DeltaBr * c->TotalWeight / it.Weight * it.Mu / (static_cast<double>(it.LeadTime) + 1.0);
    if (!(decrease >= 1e-7 || sys.Purchase + it.UnitCost >= budget)) {
      ReportCounted(ctx, 3011, nullptr, 0);
      end = MaxEnd::Stopped;
      break;
    }
    const Saved saved{it.S, it.Rr, it.Br, it.H, it.C, sys};
    if (cand.ItemIndex >= 0) TOV_TRY(Journal(ctx, k));
    GiveUnitMax(ctx, k, sys);
    const bool overrun = !(sys.Purchase <= budget);
    // A unit that overruns the budget is taken back, and so is one past
    // MAXUNITS=, which ends the run.
    if (overrun || given == ctx->Set.MaxUnits) {
      it.S = saved.S;
      it.Rr = saved.Rr;
      it.Br = saved.Br;
      it.H = saved.H;
      it.C = saved.C;
      sys = saved.Sys;
      if (cand.ItemIndex >= 0) DropLastJournalEntry(ctx);
      if (!overrun) return TooManyUnits(ctx);
      end = MaxEnd::Overrun;
      break;
    }
    WriteCurveRow(ctx, sys.ReadyRate, sys.Purchase);
    TOV_TRY(MaxGain(ctx, k));
    ConsiderCandidate(ctx, k, sys, cand);
    MoveItem(list, k, it.Ratio);
  }
  if (end == MaxEnd::Overrun && cand.ItemIndex >= 0 && cand.ReadyRate > sys.ReadyRate) {
    AdoptCandidate(ctx, cand, sys);
    WriteCurveRow(ctx, sys.ReadyRate, sys.Purchase);
    const tov_msg_arg a = frame::TextArg("");
    ReportCounted(ctx, 3014, nullptr, 0, 1, &a);
  }
  return kOk;
}

// Fill rates and the system values after MAX.
void FinishMax(Context* ctx, const System& sys) {
  ItemCollection* c = ctx->Collection;
  double fill = 0;
  for (int64_t k = 0; k < c->Count; ++k) {
    Item& it = ItemAt(ctx, k);
    const double periods = static_cast<double>(it.LeadTime) + 1.0;
    it.Br = ClearTiny(it.Br);
    it.H = it.S - it.Mu + it.Br * it.Mu / periods;
    it.Fr = ItemFillRate(ctx, it, it.S, it.H);
    fill += it.Weight / c->TotalWeight * it.Fr;
  }
  ctx->System.ReadyRate = sys.ReadyRate;
  ctx->System.BackorderRatio = sys.Backorder;
  ctx->System.FillRate = fill;
  ctx->System.PurchaseCost = sys.Purchase;
}

// ---------------------------------------------------------------------------
// MIN
// ---------------------------------------------------------------------------

Status MinGain(Context* ctx, int64_t k) {
  TOV_TRY(NextUnitGains(ctx, k, "Order-Up-To Level", true));
  Item& it = ItemAt(ctx, k);
  it.DeltaCost = (it.HoldingCost + it.PenaltyCost) * (it.HNext - it.H) - it.PenaltyCost;
  it.Ratio = it.DeltaCost == 0 ? 0.0 : it.DeltaRr / it.DeltaCost;
  if (!std::isfinite(it.DeltaRr) || !std::isfinite(it.Ratio))
    return Invalid(ctx, k, "Distribution Fitting");
  return kOk;
}

Status GreedyMin(Context* ctx, System& sys) {
  ItemCollection* c = ctx->Collection;
  const double target = ctx->Set.SystemSl;
  const int32_t n = static_cast<int32_t>(c->Count);
  WriteCurveRow(ctx, sys.ReadyRate, sys.Cost);
  if (sys.ReadyRate >= target) return kOk;

  for (int32_t k = 0; k < n; ++k) TOV_TRY(MinGain(ctx, k));
  // Two lists: the priority list, and one keyed by the ready-rate gain that
  // tells at once whether some unit would reach the target.
  PriorityList& list = ctx->List;
  PriorityList reach{};
  auto* order = static_cast<int32_t*>(EnvArray(ctx, static_cast<std::size_t>(n), sizeof(int32_t)));
  auto* work =
      static_cast<ChainEntry*>(EnvArray(ctx, static_cast<std::size_t>(n), sizeof(ChainEntry)));
  list.Heap =
      static_cast<HeapEntry*>(EnvArray(ctx, static_cast<std::size_t>(n), sizeof(HeapEntry)));
  list.Position =
      static_cast<int32_t*>(EnvArray(ctx, static_cast<std::size_t>(n), sizeof(int32_t)));
  reach.Heap =
      static_cast<HeapEntry*>(EnvArray(ctx, static_cast<std::size_t>(n), sizeof(HeapEntry)));
  reach.Position =
      static_cast<int32_t*>(EnvArray(ctx, static_cast<std::size_t>(n), sizeof(int32_t)));
  if (order == nullptr || work == nullptr || list.Heap == nullptr || list.Position == nullptr ||
      reach.Heap == nullptr || reach.Position == nullptr)
    return kOutOfMemory;
  BuildKeyedList(reach, n, ItemKeys(ctx, &Item::DeltaRr));
  bool list_built = false;

  for (int64_t given = 0;; ++given) {
    frame::ReportWork(0, "units given", given, 0);
    int64_t chosen = -1;
    // Cheapest finishing unit: needed at most once, as it reaches the target.
    if (sys.ReadyRate + reach.Heap[0].Ratio >= target) {
      double best = HUGE_VAL;
      for (int32_t k = 0; k < n; ++k) {
        const Item& it = ItemAt(ctx, k);
        if (!(target <= sys.ReadyRate + it.DeltaRr)) continue;
        const double cost = sys.Cost + it.DeltaCost;
        if (cost < best) {
          best = cost;
          chosen = k;
        }
      }
    }
    if (chosen < 0) {
      if (!list_built) {
        ShellListOrder(ItemKeys(ctx, &Item::Ratio), n, order, work);
        BuildList(list, order, n, ItemKeys(ctx, &Item::Ratio));
        list_built = true;
      }
      chosen = Head(list);
      if (!(ItemAt(ctx, chosen).Ratio >= 1e-12)) {
        ReportCounted(ctx, 3010, nullptr, 0);
        return kOk;
      }
    }
    if (given == ctx->Set.MaxUnits) return TooManyUnits(ctx);
    Item& it = ItemAt(ctx, chosen);
    it.H = it.HNext;
    sys.Cost += it.DeltaCost;
    if (sys.Cost > kIntLimit) {
      const tov_msg_arg a = frame::TextArg("Total Inventory Cost");
      ReportCounted(ctx, 3004, nullptr, 0, 1, &a);
      return kDataError;
    }
    it.S += 1.0;
    it.Rr += it.DeltaRr * c->TotalWeight / it.Weight;
    if (it.Rr > 1 && it.Rr < num::kOnePlusZeroTol) it.Rr = 1;
    it.Rr = ClearTiny(it.Rr);
    it.C = (1.0 - it.F0) * it.Rr + it.F0;
    sys.ReadyRate += it.DeltaRr;
    WriteCurveRow(ctx, sys.ReadyRate, sys.Cost);
    if (sys.ReadyRate >= target) return kOk;
    TOV_TRY(MinGain(ctx, chosen));
    UpdateKey(reach, static_cast<int32_t>(chosen), it.DeltaRr);
    if (list_built) MoveItem(list, static_cast<int32_t>(chosen), it.Ratio);
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Entry points
// ---------------------------------------------------------------------------

Status SumWeights(Context* ctx) {
  ItemCollection* c = ctx->Collection;
  double w = 0;
  for (int64_t k = 0; k < c->Count; ++k) {
    w += c->Items[k].Weight;
    if (!(w <= kHugeLimit)) return Invalid(ctx, -1, "Variable weight");
  }
  if (!(w > 0)) return Invalid(ctx, -1, "Variable weight");
  c->TotalWeight = w;
  return kOk;
}

Status Optimize(Context* ctx) {
  TOV_TRY(DefineCurve(ctx));
  TOV_TRY(SumWeights(ctx));
  System sys{};
  TOV_TRY(InitialLevels(ctx, sys));
  if (ctx->Set.Goal == Objective::Max) {
    TOV_TRY(GreedyMax(ctx, sys));
    FinishMax(ctx, sys);
  } else {
    TOV_TRY(GreedyMin(ctx, sys));
    ctx->System.ReadyRate = sys.ReadyRate;
    ctx->System.InvCost = sys.Cost;
  }
  return kOk;
}

namespace {

// Uncounted EVAL message about item k (k < 0: about the totals); 1008.
Status EvalFailure(Context* ctx, int64_t k, int number, const char* what) {
  const tov_msg_arg a = frame::TextArg(what);
  if (k >= 0)
    ReportItemUncounted(ctx, k, number, 1, &a);
  else
    ReportUncounted(ctx, number, nullptr, 0, 1, &a);
  return kDataError;
}

// On-hand stock of a mixed discrete fit at s, with its weighted components
// checked against the 1e38 bound.
Status MixedOnHand(Context* ctx, int64_t k, double s, double* x) {
  const Item& it = ItemAt(ctx, k);
  const double* q = it.Params;
  dist::MeanVar a{}, b{};
  const char* label = "";
  switch (static_cast<dist::DistKind>(it.Type)) {
    case dist::DistKind::MixedBinomial:
      a = dist::BinomialOnHand(s, q[0], q[1], true);
      b = dist::BinomialOnHand(s, q[0] + 1.0, q[1], true);
      label = "Onhand in MixedBinomial";
      break;
    case dist::DistKind::MixedNegBinomial:
      a = dist::NegBinomialOnHand(s, q[0], q[1], true);
      b = dist::NegBinomialOnHand(s, q[0] + 1.0, q[1], true);
      label = " Onhand in MixedNegBinomial";
      break;
    default:
      a = dist::GeometricOnHand(s, q[0], true);
      b = dist::GeometricOnHand(s, q[1], true);
      label = "Onhand in MixedGeometric";
      break;
  }
  const double weight = q[2];
  const double first = weight * a.Mean, second = (1.0 - weight) * b.Mean;
  if (!(first <= kHugeLimit) || !(second <= kHugeLimit)) return EvalFailure(ctx, k, 3004, label);
  *x = ClearTiny(first + second);
  return kOk;
}

Status EvaluateItem(Context* ctx, int64_t k) {
  Item& it = ItemAt(ctx, k);
  ScaleItem(ctx, k);
  if (it.Mu < kEps) return EvalFailure(ctx, k, 3001, "Demandmean");
  if (it.Var < kEps) return EvalFailure(ctx, k, 3001, "Demandvar");
  const double s = it.S;
  const double purchase = s * it.UnitCost;
  if (!(purchase <= kHugeLimit)) return EvalFailure(ctx, k, 3004, "Purchase cost");
  const int16_t type = FitItem(ctx, k);
  if (type < 1 || type > 7) {
    const tov_msg_arg a[2] = {frame::TextArg("Distribution Type"), frame::IntArg(type - 1)};
    ReportItemUncounted(ctx, k, 3003, 2, a);
    return kDataError;
  }
  dist::DistRecord& rec = ctx->Work;
  LoadFit(rec, it);
  rec.Level = s;
  rec.MeanOnly = 1;
  const auto kind = static_cast<dist::DistKind>(type);
  double x = 0;
  if (kind == dist::DistKind::Normal || kind == dist::DistKind::MixedNormal) {
    dist::DistCdf(rec);
    it.Rr = rec.Cdf;
    dist::DistOnHandMoments(rec);
    x = rec.OnHandMean;
  } else {
    dist::DistCdf(rec);
    const double f = rec.Cdf;
    rec.Level = 0;
    dist::DistCdf(rec);
    const double f0 = rec.Cdf < kProbCap ? rec.Cdf : kProbCap;
    it.Rr = (f - f0) / (1.0 - f0);
    if (kind == dist::DistKind::MixedBinomial || kind == dist::DistKind::MixedNegBinomial ||
        kind == dist::DistKind::MixedGeometric) {
      TOV_TRY(MixedOnHand(ctx, k, s, &x));
    } else {
      rec.Level = s;
      dist::DistOnHandMoments(rec);
      x = rec.OnHandMean;
    }
  }
  it.Rr = ClearTiny(it.Rr);
  it.H = x;
  const double cost = (it.HoldingCost + it.PenaltyCost) * x - (s - it.Mu) * it.PenaltyCost;
  if (!(cost <= kHugeLimit)) return EvalFailure(ctx, k, 3004, "Inventory cost");
  it.InvCost = cost;
  const double periods = static_cast<double>(it.LeadTime) + 1.0;
  it.Br = BackorderRatioOf(periods, it.Mu, s, x);
  it.Fr = ItemFillRate(ctx, it, s, x);
  if (!std::isfinite(it.Rr) || !std::isfinite(it.Br) || !std::isfinite(it.Fr) ||
      !std::isfinite(it.InvCost))
    return EvalFailure(ctx, k, 3001, "Distribution Fitting");
  return kOk;
}

}  // namespace

Status Evaluate(Context* ctx) {
  TOV_TRY(SumWeights(ctx));
  ItemCollection* c = ctx->Collection;
  double rr = 0, br = 0, fr = 0, cost = 0, purchase = 0;
  for (int64_t k = 0; k < c->Count; ++k) {
    frame::ReportWork(0, "items evaluated", k, c->Count);
    TOV_TRY(EvaluateItem(ctx, k));
    const Item& it = ItemAt(ctx, k);
    const double share = it.Weight / c->TotalWeight;
    rr += share * it.Rr;
    br += share * it.Br;
    fr += share * it.Fr;
    cost += it.InvCost;
    if (!(cost <= kHugeLimit)) return EvalFailure(ctx, -1, 3004, "Total inventory cost");
    purchase += it.S * it.UnitCost;
    if (!(purchase <= kHugeLimit)) return EvalFailure(ctx, -1, 3004, " Total purchase cost");
  }
  ctx->System = SystemValues{rr, cost, br, fr, purchase};
  return kOk;
}

}  // namespace tov::gantor
