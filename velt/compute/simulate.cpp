// The network simulation: R replications of the horizon over the active
// SKU-locations of a network. Every node follows its reorder and
// order-up-to levels; orders go up to the suppliers, shipments limited by
// the suppliers' stock come down with the lead time, and external demand is
// served from stock or backordered. The run yields, per node and period,
// the moments of on-hand, backlog, shortfall, demand, orders, receipts and
// pipeline and the ready rate, fill rate and backorder ratio, and per node
// the totals the policy correction reads.
//
// The layout of the arrays is in simulation.h; the period loop and the
// passes of orders planned first are in simulate_block.h, built here with
// packs of two doubles and in simulate_wide.cpp with packs of four for
// processors with AVX2.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>

#include "velt/compute/compute.h"
#include "velt/compute/simulate_block.h"
#include "velt/compute/simulation.h"
#include "velt/compute/step_context.h"
#include "velt/input/messages.h"
#include "velt/run_modes.h"

namespace tov::velt {

namespace {

constexpr double kIntermittent = num::kOnePlusZeroTol;  // demand intervals above thin demand

// A zero-filled array of count elements (at least one) from the pool. The
// replication cap keeps R x T x nodes within 2^31, so no size here comes
// near overflowing.
template <typename T>
T* NewArray(tov_pool* pool, uint64_t count) {
  return frame::PoolNew<T>(pool, static_cast<std::size_t>(count > 0 ? count : 1));
}

uint64_t PowerOfTwoAtLeast(uint64_t n) {
  uint64_t p = 1;
  while (p < n) p <<= 1;
  return p;
}

bool HasAmount(const StepContext* ctx) {
  return ctx->InventoryMap != nullptr && ctx->InventoryMap->Amount != 0;
}

// ---------------------------------------------------------------------------
// Building the simulation of a network
// ---------------------------------------------------------------------------

std::atomic<bool> g_orders_first_off{false};
bool OrdersFirstOff() {
  return g_orders_first_off.load(std::memory_order_relaxed);
}

// Whether every slot's inventory position follows from the demand alone:
// supplied by EXTERNAL or by one supplier at arc quantity exactly 1 (what
// the supplier is owed is then what it ships), no batches, an
// order minimum of 0 (nothing shipped beyond a request) and a maximum that
// lets an order through, one lead time shorter than the horizon.
bool OrdersFirstFits(const NetworkSimulation& sim) {
  if (sim.Periods < 1 || sim.Slots < 1) return false;
  for (int32_t k = 0; k < sim.Slots; ++k) {
    const SlotParams& p = sim.Params[k];
    if (sim.Supplier[k] == kSeveral || p.Terms.Batch > kBatchFloor || p.Terms.Min != 0.0 ||
        !(p.Terms.Max >= kLevelTol) || p.LeadTimeSamples != nullptr || p.LeadTime >= sim.Periods ||
        p.LeadTime > sim.Rings[k].Cap)
      return false;
    for (int32_t j = p.PredFirst; j < p.PredLast; ++j)
      if (sim.Preds[j].Quantity != 1.0) return false;
  }
  return true;
}

// The rows and lists of OrdersFirst (simulation.h). How many replications
// a pass takes: where the sums and the rows of a couple of replications
// fit in the part of a last-level cache a pass can count on (kPassCache),
// as many as still fit, so that they all stay there; otherwise the sums
// come from memory once a pass, and a pass takes kPassReplications, fewer
// where the four rows would pass kPassRows bytes.
constexpr uint64_t kPassCache = uint64_t{12} << 20;
constexpr uint64_t kPassRows = uint64_t{256} << 20;
constexpr uint64_t kPassReplications = 16;

uint64_t PassChunk(uint64_t cells, uint64_t replications) {
  const uint64_t sums = cells * kSumFields * sizeof(double);
  const uint64_t rows = cells * 4 * sizeof(double);  // per replication
  uint64_t chunk = sums + 2 * rows <= kPassCache ? (kPassCache - sums) / rows : kPassRows / rows;
  if (chunk > kPassReplications) chunk = kPassReplications;
  if (chunk > replications) chunk = replications;
  return chunk > 1 ? chunk : 1;
}

Status BuildOrdersFirst(tov_pool* pool, NetworkSimulation& sim) {
  const uint64_t slots = static_cast<uint64_t>(sim.Slots);
  const uint64_t cells = static_cast<uint64_t>(sim.SumStride) * static_cast<uint64_t>(sim.Periods);
  const uint64_t chunk = PassChunk(cells, static_cast<uint64_t>(sim.Replications));
  sim.Chunk = static_cast<int32_t>(chunk);
  const uint64_t rows = cells * chunk;
  int32_t width = 1;
  for (int32_t k = 0; k < sim.Slots; ++k)
    if (sim.Params[k].LeadTime > width) width = sim.Params[k].LeadTime;
  sim.CarryWidth = width;
  sim.OrderRow = NewArray<double>(pool, rows);
  sim.DemandRow = NewArray<double>(pool, rows);
  sim.ShipRow = NewArray<double>(pool, rows);
  sim.DueRow = NewArray<double>(pool, rows);
  sim.ZeroRow = NewArray<double>(pool, chunk * static_cast<uint64_t>(sim.Periods));
  sim.Carry = NewArray<double>(pool, slots * static_cast<uint64_t>(width));
  sim.Position = NewArray<double>(pool, slots);
  if (!sim.Continued) {
    sim.AmountRows = NewArray<double>(pool, cells * 2);
    sim.StartWindow = NewArray<double>(pool, slots);
    sim.StartDue = NewArray<double>(pool, slots);
    if (!sim.AmountRows || !sim.StartWindow || !sim.StartDue) return frame::kOutOfMemory;
  }
  sim.ServeOrder = NewArray<int32_t>(pool, static_cast<uint64_t>(sim.SuccBegin[sim.Slots]));
  sim.SlotGroup = NewArray<int32_t>(pool, slots);
  sim.RankRows = NewArray<int32_t>(pool, slots * static_cast<uint64_t>(sim.Periods) * chunk);
  sim.RankStamp = NewArray<int32_t>(
      pool, static_cast<uint64_t>(sim.Groups) * static_cast<uint64_t>(sim.Periods) * chunk);
  if (!sim.OrderRow || !sim.DemandRow || !sim.ShipRow || !sim.DueRow || !sim.ZeroRow ||
      !sim.Carry || !sim.Position || !sim.ServeOrder || !sim.SlotGroup || !sim.RankRows ||
      !sim.RankStamp)
    return frame::kOutOfMemory;
  for (int32_t g = 0; g < sim.Groups; ++g)
    for (int32_t k = sim.GroupFirst[g]; k < sim.GroupFirst[g + 1]; ++k) sim.SlotGroup[k] = g;
  // A supplier ships to its successors of the upper groups first (the
  // period loop ships to the echelon groups from the top down), each group
  // in slot order.
  for (int32_t k = 0; k < sim.Slots; ++k) {
    int32_t* list = sim.ServeOrder + sim.SuccBegin[k];
    const int32_t n = sim.SuccBegin[k + 1] - sim.SuccBegin[k];
    for (int32_t j = 0; j < n; ++j) list[j] = sim.Succs[sim.SuccBegin[k] + j].Slot;
    std::sort(list, list + n, [&](int32_t a, int32_t b) {
      return sim.SlotGroup[a] != sim.SlotGroup[b] ? sim.SlotGroup[a] > sim.SlotGroup[b] : a < b;
    });
  }
  sim.OrdersFirst = 1;
  return frame::kOk;
}

Status BuildSimulation(StepContext* ctx) {
  Network* net = ctx->Net;
  tov_pool* pool = net->Pool;
  auto* sim = NewArray<NetworkSimulation>(pool, 1);
  if (sim == nullptr) return OutOfMemory(ctx);
  const int32_t groups = net->Groups != nullptr ? net->MaxEchelon : 0;
  int32_t slots = 0;
  for (int32_t g = 0; g < groups; ++g) slots += net->Groups[g].Count;
  const int32_t periods = ctx->Horizon > 0 ? ctx->Horizon : 0;
  const int32_t reps = ctx->ReplicationsInUse > 0 ? ctx->ReplicationsInUse : 0;
  sim->Slots = slots;
  sim->Periods = periods;
  sim->Replications = reps;
  sim->Continued = HasAmount(ctx) ? 0 : 1;
  sim->Lanes = sim->Continued ? 1 : kLanes;
  sim->Chunk = 1;
  sim->LowestGroup = 0;
  sim->Period0Rule = RunModeOf(ctx).FirstPeriodOrders ? 1 : 0;
  sim->Groups = groups;

  const uint64_t lanes = static_cast<uint64_t>(sim->Lanes);
  const uint64_t cells = static_cast<uint64_t>(slots) * lanes;
  const uint64_t period_cells = static_cast<uint64_t>(slots) * static_cast<uint64_t>(periods);
  sim->GroupFirst = NewArray<int32_t>(pool, static_cast<uint64_t>(groups) + 1);
  sim->NodeSlot = NewArray<int32_t>(pool, static_cast<uint64_t>(net->NodeCount));
  sim->Params = NewArray<SlotParams>(pool, static_cast<uint64_t>(slots));
  sim->Supplier = NewArray<int32_t>(pool, static_cast<uint64_t>(slots));
  sim->Rings = NewArray<PipelineRing>(pool, static_cast<uint64_t>(slots));
  if (!sim->GroupFirst || !sim->NodeSlot || !sim->Params || !sim->Supplier || !sim->Rings)
    return OutOfMemory(ctx);
  double** state[] = {&sim->OnHand,    &sim->DueIn,  &sim->ExtBacklog, &sim->Owed,
                      &sim->Order,     &sim->Window, &sim->InTransit,  &sim->Receipt,
                      &sim->WindowSum, &sim->Plan,   &sim->PlanDue,    &sim->Claim};
  for (double** array : state)
    if ((*array = NewArray<double>(pool, cells)) == nullptr) return OutOfMemory(ctx);
  if ((sim->Lead = NewArray<int32_t>(pool, cells)) == nullptr) return OutOfMemory(ctx);
  sim->Stats = NewArray<PeriodStats>(pool, period_cells);
  sim->Rates = NewArray<PeriodRates>(pool, period_cells);
  if (!sim->Stats || !sim->Rates) return OutOfMemory(ctx);
  sim->SumStride = (static_cast<int64_t>(slots) + kSumPack - 1) / kSumPack * kSumPack;
  // Per slot, for the nodes of a lone replication or a pass of orders
  // planned first (packs of nodes side by side).
  sim->External = NewArray<double>(pool, static_cast<uint64_t>(slots));
  sim->MinOrder = NewArray<double>(pool, static_cast<uint64_t>(slots));
  sim->MaxOrder = NewArray<double>(pool, static_cast<uint64_t>(slots));
  sim->PlainRun = NewArray<int32_t>(pool, static_cast<uint64_t>(slots));
  sim->SupplierRun = NewArray<int32_t>(pool, static_cast<uint64_t>(slots));
  sim->SuccBegin = NewArray<int32_t>(pool, static_cast<uint64_t>(slots) + 1);
  if (!sim->External || !sim->MinOrder || !sim->MaxOrder || !sim->PlainRun || !sim->SupplierRun ||
      !sim->SuccBegin)
    return OutOfMemory(ctx);

  // Slots in echelon order.
  for (int32_t n = 0; n < net->NodeCount; ++n) sim->NodeSlot[n] = -1;
  int32_t k = 0;
  for (int32_t g = 0; g < groups; ++g) {
    sim->GroupFirst[g] = k;
    for (int32_t i = 0; i < net->Groups[g].Count; ++i) {
      sim->NodeSlot[net->Groups[g].Nodes[i]] = k;
      sim->Params[k++].Node = net->Groups[g].Nodes[i];
    }
  }
  sim->GroupFirst[groups] = k;

  // Supply links between active nodes. EXTERNAL supplies without limit and
  // has no link; a supplier is always active (demand reaches it).
  uint64_t preds = 0, succs = 0;
  for (k = 0; k < slots; ++k) {
    const NodeInput& in = net->Nodes[sim->Params[k].Node].In;
    for (int32_t j = 0; j < in.PredecessorCount; ++j)
      if (in.Predecessors[j] >= 0 && sim->NodeSlot[in.Predecessors[j]] >= 0) ++preds;
    for (int32_t j = 0; j < in.SuccessorCount; ++j)
      if (sim->NodeSlot[in.Successors[j]] >= 0) ++succs;
  }
  sim->Preds = NewArray<SimLink>(pool, preds);
  sim->Succs = NewArray<SimLink>(pool, succs);
  sim->ShortMark = NewArray<int32_t>(pool, static_cast<uint64_t>(net->NodeCount));
  sim->ShortList = NewArray<int32_t>(pool, static_cast<uint64_t>(slots));
  if (!sim->Preds || !sim->Succs || !sim->ShortMark || !sim->ShortList) return OutOfMemory(ctx);

  const uint64_t run_end = static_cast<uint64_t>(reps) * static_cast<uint64_t>(periods);
  uint64_t ring_cells = 0;
  int32_t p = 0, s = 0;
  for (k = 0; k < slots; ++k) {
    SlotParams& sp = sim->Params[k];
    const NodeRecord& node = net->Nodes[sp.Node];
    const NodeInput& in = node.In;
    sp.LeadTime = in.LeadTime > 0 ? in.LeadTime : 0;
    sp.LeadTimeSamples = node.Paths.LeadTimeSamples;
    sp.ExternalSamples = node.Paths.ExternalSamples;
    sim->External[k] = sp.ExternalSamples != nullptr ? 1.0 : 0.0;
    sp.Amount = sim->Continued ? nullptr : node.Ser.AmountSeries;
    sp.Terms.Batch = in.BatchSize;
    sp.Terms.BatchInverse = in.BatchSize > 0 ? 1.0 / in.BatchSize : 0.0;
    sp.Terms.Min = in.OrderMin;
    sp.Terms.Max = in.OrderMax;
    // An order is settled already (whole batches within the limits) unless
    // it is a limit that settling moves: a minimum or maximum off the batch
    // grid, or a maximum below the minimum.
    sp.OrdersSettled = SettledQuantity(sp, sp.Terms.Min) == sp.Terms.Min &&
                       SettledQuantity(sp, sp.Terms.Max) == sp.Terms.Max;
    sp.PredFirst = p;
    for (int32_t j = 0; j < in.PredecessorCount; ++j)
      if (in.Predecessors[j] >= 0 && sim->NodeSlot[in.Predecessors[j]] >= 0)
        sim->Preds[p++] = {sim->NodeSlot[in.Predecessors[j]], in.Predecessors[j],
                           in.PredecessorQty[j]};
    sp.PredLast = p;
    sim->Supplier[k] = sp.PredLast == sp.PredFirst ? kOutside
                       : sp.PredLast - sp.PredFirst == 1 &&
                               !(sim->Preds[sp.PredFirst].Quantity > kUnitQuantity) &&
                               !(sim->Preds[sp.PredFirst].Quantity < 1.0)
                           ? sim->Preds[sp.PredFirst].Slot
                           : kSeveral;
    sp.SuccFirst = s;
    for (int32_t j = 0; j < in.SuccessorCount; ++j)
      if (sim->NodeSlot[in.Successors[j]] >= 0)
        sim->Succs[s++] = {sim->NodeSlot[in.Successors[j]], in.Successors[j], in.SuccessorQty[j]};
    sp.SuccLast = s;
    sim->SuccBegin[k] = sp.SuccFirst;

    // The ring covers the longest lead time that still delivers within the
    // run: the horizon when replications start afresh (later arrivals are
    // never received and are not stored), the whole run when they continue.
    int64_t longest = sp.LeadTime;
    if (sp.LeadTimeSamples != nullptr && in.LeadTimeMax > longest) longest = in.LeadTimeMax;
    const uint64_t reach = sim->Continued ? run_end : static_cast<uint64_t>(periods);
    const uint64_t cap =
        static_cast<uint64_t>(longest) < reach ? static_cast<uint64_t>(longest) : reach;
    const uint64_t size = PowerOfTwoAtLeast(cap + 1);
    sim->Rings[k] = {static_cast<int64_t>(ring_cells), static_cast<int64_t>(size - 1),
                     static_cast<int32_t>(cap)};
    ring_cells += size;
  }
  sim->SuccBegin[slots] = s;
  for (int32_t g = 0; g < groups; ++g)
    for (k = sim->GroupFirst[g + 1] - 1; k >= sim->GroupFirst[g]; --k) {
      const SlotParams& sp = sim->Params[k];
      sim->MinOrder[k] = sp.Terms.Min;
      sim->MaxOrder[k] = sp.Terms.Max;
      const bool plain =
          sim->Supplier[k] >= 0 && !(sp.Terms.Batch > kBatchFloor) && sp.OrdersSettled;
      const bool last = k + 1 == sim->GroupFirst[g + 1];
      sim->PlainRun[k] = plain ? (last ? 0 : sim->PlainRun[k + 1]) + 1 : 0;
      const bool same = !last && sim->Supplier[k + 1] == sim->Supplier[k];
      sim->SupplierRun[k] = same ? sim->SupplierRun[k + 1] + 1 : 1;
    }
  if (OrdersFirstFits(*sim) && !OrdersFirstOff()) {
    if (BuildOrdersFirst(pool, *sim) != frame::kOk) return OutOfMemory(ctx);
  }
  // The sums of the statistics and the rows of levels of a continued run
  // or of orders planned first, the levels of fresh blocks side by side;
  // the demand copied for the period loop.
  const uint64_t stride_cells =
      static_cast<uint64_t>(periods) * static_cast<uint64_t>(sim->SumStride);
  if (sim->Continued || sim->OrdersFirst) {
    sim->Sums = NewArray<double>(pool, stride_cells * kSumFields);
    sim->LevelRows = NewArray<double>(pool, stride_cells * 2);
    if (!sim->Sums || !sim->LevelRows) return OutOfMemory(ctx);
  } else if ((sim->Levels = NewArray<SimLevels>(pool, period_cells)) == nullptr) {
    return OutOfMemory(ctx);
  }
  if (!sim->OrdersFirst &&
      (sim->Demand =
           NewArray<double>(pool, sim->Continued ? stride_cells : period_cells * lanes)) == nullptr)
    return OutOfMemory(ctx);
  // One serving order made for a short supplier (a drawn or a given one).
  sim->ServeRow = NewArray<int32_t>(pool, static_cast<uint64_t>(slots));
  sim->ServePlace = NewArray<int32_t>(pool, static_cast<uint64_t>(slots));
  if (!sim->ServeRow || !sim->ServePlace) return OutOfMemory(ctx);
  // The serving orders drawn as the run reaches them: the words of a block
  // of fresh starts side by side, of a pass of orders planned first or of
  // one replication that continues the one before.
  const uint64_t span = static_cast<uint64_t>(sim->OrdersFirst ? sim->Chunk : sim->Lanes);
  uint64_t words = 0;
  for (int32_t g = 0; g < groups; ++g)
    if (net->Groups[g].ServeStart != nullptr && net->Groups[g].Count > 1)
      words +=
          span * static_cast<uint64_t>(periods) * static_cast<uint64_t>(net->Groups[g].Count - 1);
  if (words > 0) {
    sim->ServeSpan = static_cast<int32_t>(span);
    sim->ServeAt = NewArray<dist::RngPosition>(pool, static_cast<uint64_t>(groups));
    sim->ServeNext = NewArray<int32_t>(pool, static_cast<uint64_t>(groups));
    sim->WordsFirst = NewArray<int64_t>(pool, static_cast<uint64_t>(groups));
    sim->WordsFor = NewArray<int32_t>(pool, static_cast<uint64_t>(groups));
    sim->ServeWords = NewArray<uint32_t>(pool, words);
    if (!sim->ServeAt || !sim->ServeNext || !sim->WordsFirst || !sim->WordsFor || !sim->ServeWords)
      return OutOfMemory(ctx);
    if (sim->OrdersFirst) {
      sim->PermRows = NewArray<int32_t>(
          pool, static_cast<uint64_t>(slots) * span * static_cast<uint64_t>(periods));
      sim->PermStamp = NewArray<int32_t>(
          pool, static_cast<uint64_t>(groups) * span * static_cast<uint64_t>(periods));
      if (!sim->PermRows || !sim->PermStamp) return OutOfMemory(ctx);
    }
    int64_t at = 0;
    for (int32_t g = 0; g < groups; ++g) {
      const EchelonGroup& group = net->Groups[g];
      sim->WordsFirst[g] = -1;
      if (group.ServeStart == nullptr || group.Count < 2) continue;
      sim->WordsFirst[g] = at;
      at += static_cast<int64_t>(span) * periods * (group.Count - 1);
    }
  }
  // The distinct suppliers of each group's nodes.
  sim->SupplierFirst = NewArray<int32_t>(pool, static_cast<uint64_t>(groups) + 1);
  sim->GroupSuppliers = NewArray<int32_t>(pool, preds);
  auto* seen = NewArray<int32_t>(pool, static_cast<uint64_t>(slots));
  if (!sim->SupplierFirst || !sim->GroupSuppliers || !seen) return OutOfMemory(ctx);
  for (k = 0; k < slots; ++k) seen[k] = -1;
  int32_t listed = 0;
  for (int32_t g = 0; g < groups; ++g) {
    sim->SupplierFirst[g] = listed;
    for (k = sim->GroupFirst[g]; k < sim->GroupFirst[g + 1]; ++k)
      for (int32_t j = sim->Params[k].PredFirst; j < sim->Params[k].PredLast; ++j) {
        const int32_t supplier = sim->Preds[j].Slot;
        if (seen[supplier] == g) continue;
        seen[supplier] = g;
        sim->GroupSuppliers[listed++] = supplier;
      }
  }
  sim->SupplierFirst[groups] = listed;

  for (k = 0; k < slots; ++k) sim->Rings[k].First *= static_cast<int64_t>(lanes);
  if ((sim->Pipeline = NewArray<double>(pool, ring_cells * lanes)) == nullptr)
    return OutOfMemory(ctx);

#if defined(TOV_SIM_AUDIT)
  sim->Audit = NewArray<SimAudit>(pool, 1);
  if (sim->Audit == nullptr ||
      (sim->Audit->Ledger = NewArray<double>(
           pool, cells * kLedgerFields * static_cast<uint64_t>(sim->Chunk))) == nullptr)
    return OutOfMemory(ctx);
#endif
  net->Sim = sim;
  return frame::kOk;
}

// The levels of every slot and period as the order rule reads them: no
// order outside order periods or where a level is missing. Also the
// longest demand window of the run (callers set the windows before it).
void LoadLevels(const Network* net, NetworkSimulation& sim) {
  sim.WindowPeriods = 0;
  for (int32_t k = 0; k < sim.Slots; ++k) {
    if (sim.Params[k].DemandWindow > sim.WindowPeriods)
      sim.WindowPeriods = sim.Params[k].DemandWindow;
    const NodeSeries& ser = net->Nodes[sim.Params[k].Node].Ser;
    for (int32_t t = 0; t < sim.Periods; ++t) {
      SimLevels lv;
      const double reorder = ser.ReorderLevelSeries ? ser.ReorderLevelSeries[t] : frame::Missing();
      const double upto = ser.OrderUpToSeries ? ser.OrderUpToSeries[t] : frame::Missing();
      const bool orders = ser.OrderFlags != nullptr && ser.OrderFlags[t] != 0 &&
                          !frame::IsMissing(reorder) && !frame::IsMissing(upto);
      lv.Trigger = orders ? reorder + kLevelTol : kNoOrder;
      lv.UpTo = orders ? upto : 0.0;
      if (sim.LevelRows != nullptr && sim.OrdersFirst != 0) {
        // Laid out as the rows of OrdersFirst (simulation.h).
        double* cell = sim.LevelRows + GroupCell(k, t, sim.Periods, 2);
        cell[0] = lv.Trigger;
        cell[kSumPack] = lv.UpTo;
      } else if (sim.LevelRows != nullptr) {
        double* row = sim.LevelRows + static_cast<int64_t>(t) * 2 * sim.SumStride;
        row[k] = lv.Trigger;
        row[sim.SumStride + k] = lv.UpTo;
      } else {
        sim.Levels[static_cast<int64_t>(t) * sim.Slots + k] = lv;
      }
    }
    if (sim.AmountRows == nullptr) continue;
    // Fresh starts with orders planned first: what is scheduled to arrive
    // in each period and what enters the window of the position at its end
    // (laid out as the levels), and the window and due the node starts with.
    // (The lead time is the node's own: one that fits orders planned first
    // is shorter than the horizon and within its ring.)
    const SlotParams& p = sim.Params[k];
    const int32_t lead = p.LeadTime;
    auto amount = [&](int64_t t) {
      return p.Amount != nullptr && t < sim.Periods ? p.Amount[t] : 0.0;
    };
    double window = 0.0;
    for (int32_t j = 0; j <= lead; ++j) window += amount(j);
    sim.StartWindow[k] = window;
    sim.StartDue[k] = sim.Period0Rule ? net->Nodes[p.Node].Sim.FirstDueIn : 0.0;
    for (int32_t t = 0; t < sim.Periods; ++t) {
      double* cell = sim.AmountRows + GroupCell(k, t, sim.Periods, 2);
      cell[0] = amount(t);
      cell[kSumPack] = amount(static_cast<int64_t>(t) + 1 + lead);
    }
  }
}

// The moments of n values from their sum and sum of squares. A sum that
// overflowed (missing, NaN or infinite) has no mean; squares that
// overflowed have no variance: both read as missing rather than as zero.
MomentPair SampleMomentsOf(double sum, double squares, double n) {
  const double missing = frame::Missing();
  if (!(n > 0.0) || frame::IsMissing(sum)) return {missing, missing};
  const double mean = sum / n;
  if (!(n > 1.0000000000000002)) return {mean, 0.0};
  if (frame::IsMissing(squares)) return {mean, missing};
  const double var = (squares - n * mean * mean) / (n - 1.0);
  return {mean, var > 0.0 ? var : 0.0};
}

// Run modes 7 and 8: the first period of an upstream node is the
// allocation the order creation made from its stock S0 for the requests D0
// of its successors, not a simulated one.
void FirstPeriodRates(const Network* net, NetworkSimulation& sim) {
  if (sim.Periods < 1 || sim.Groups < 2) return;
  const double missing = frame::Missing();
  for (int32_t k = sim.GroupFirst[1]; k < sim.Slots; ++k) {
    const NodeRecord& node = net->Nodes[sim.Params[k].Node];
    PeriodRates& r = sim.Rates[k];
    const double d0 = node.Sim.FirstRequested, s0 = node.Sim.FirstStock;
    const double simulated_ready = r.ReadyRate, simulated_fill = r.FillRate;
    if (d0 > kZero) {
      r.ReadyRate = d0 > s0 ? 0.0 : 1.0;
      r.FillRate = d0 > s0 ? s0 / d0 : 1.0;
      r.BackorderRatio = d0 > s0 ? 1.0 - s0 / d0 : 0.0;
    } else {
      r.ReadyRate = r.FillRate = r.BackorderRatio = missing;
    }
    if (node.Ser.DemandSeries == nullptr) {
      r.InternalDemand = {d0, 0.0};
      continue;
    }
    // With external demand of its own the node serves both: the external
    // customers as simulated, the successors from the allocation, weighed
    // by their demand.
    const MomentPair external = ExternalDemandOf(node, 0);
    r.InternalDemand = {external.Mean + d0, external.Variance};
    if (d0 < kLevelTol) {
      r.ReadyRate = r.FillRate = r.BackorderRatio = missing;
      continue;
    }
    const double served = d0 > s0 ? s0 : d0;
    const double fill = frame::IsMissing(simulated_fill) ? 1.0 : simulated_fill;
    r.ReadyRate = d0 > s0 ? 0.0 : simulated_ready;
    r.FillRate = (fill * external.Mean + served) / (d0 + external.Mean);
    r.BackorderRatio = 1.0 - (r.FillRate > 0.0 ? r.FillRate : 0.0);
  }
}

// The sums of a continued run into the PeriodStats records.
void GatherSums(NetworkSimulation& sim) {
  for (int32_t t = 0; t < sim.Periods; ++t) {
    const double* sums = sim.Sums + static_cast<int64_t>(t) * kSumFields * sim.SumStride;
    PeriodStats* stats = sim.Stats + static_cast<int64_t>(t) * sim.Slots;
    for (int32_t k = 0; k < sim.Slots; ++k) {
      const double* group = sim.OrdersFirst != 0
                                ? sim.Sums + GroupCell(k, t, sim.Periods, kSumFields)
                                : sums + GroupCell(k, 0, 1, kSumFields);
      auto sum = [&](int field) { return group[field * kSumPack]; };
      PeriodStats& st = stats[k];
      st.OnHand = {sum(kSumOnHand), sum(kSumOnHandSq)};
      st.Backlog = {sum(kSumBacklog), sum(kSumBacklogSq)};
      st.Shortfall = {sum(kSumShortfall), sum(kSumShortfallSq)};
      st.TotalDemand = {sum(kSumTotalDemand), sum(kSumTotalDemandSq)};
      st.Order = {sum(kSumOrder), sum(kSumOrderSq)};
      st.PlannedReceipt = {sum(kSumPlannedReceipt), sum(kSumPlannedReceiptSq)};
      st.Pipeline = {sum(kSumPipeline), sum(kSumPipelineSq)};
      st.Filled = sum(kSumFilled);
      st.Ready = static_cast<int32_t>(sum(kSumReady));
      st.DemandCount = static_cast<int32_t>(sum(kSumDemandCount));
    }
  }
}

// Sums to moments, the period rates, the first-period rule, the node
// totals and the internal demand.
void FinishStatistics(Network* net, NetworkSimulation& sim) {
  const double n = sim.Replications;
  const double missing = frame::Missing();
  const int64_t cells = static_cast<int64_t>(sim.Periods) * sim.Slots;
  if (sim.Sums != nullptr) GatherSums(sim);
  for (int64_t i = 0; i < cells; ++i) {
    PeriodStats& st = sim.Stats[i];
    for (MomentPair* pair : {&st.OnHand, &st.Backlog, &st.Shortfall, &st.TotalDemand, &st.Order,
                             &st.PlannedReceipt, &st.Pipeline})
      *pair = SampleMomentsOf(pair->Mean, pair->Variance, n);
    st.Filled = SampleMomentsOf(st.Filled, 0.0, n).Mean;
    PeriodRates& r = sim.Rates[i];
    const double demand = st.TotalDemand.Mean;
    if (st.DemandCount > 0 && demand > 0.0) {
      r.ReadyRate = static_cast<double>(st.Ready) / st.DemandCount;
      r.FillRate = st.Filled / demand;
      r.BackorderRatio = st.Backlog.Mean / demand;
    } else {
      r.ReadyRate = r.FillRate = r.BackorderRatio = missing;
    }
  }
  if (sim.Period0Rule) FirstPeriodRates(net, sim);

  // Slots below the lowest group simulated keep the totals they had.
  const int32_t first = sim.OrdersFirst != 0 ? sim.GroupFirst[sim.LowestGroup] : 0;
  for (int32_t k = first; k < sim.Slots; ++k) {
    NodeSimulation& total = net->Nodes[sim.Params[k].Node].Sim;
    double ready = 0, fill = 0, backorder = 0, shortfall = 0, shortfall_var = 0, demand = 0,
           demand_var = 0;
    int32_t counted = 0;
    for (int32_t t = 0; t < sim.Periods; ++t) {
      const int64_t i = static_cast<int64_t>(t) * sim.Slots + k;
      const PeriodStats& st = sim.Stats[i];
      const PeriodRates& r = sim.Rates[i];
      if (st.DemandCount > 0 && !frame::IsMissing(r.ReadyRate)) {
        ready += r.ReadyRate;
        fill += r.FillRate;
        backorder += r.BackorderRatio;
        ++counted;
      }
      shortfall += st.Shortfall.Mean;
      shortfall_var += st.Shortfall.Variance;
      demand += st.TotalDemand.Mean;
      demand_var += st.TotalDemand.Variance;
    }
    total.ReadyRate = counted > 0 ? ready / counted : dist::kProbCap;
    total.FillRate = counted > 0 ? fill / counted : dist::kProbCap;
    total.BackorderRatio = counted > 0 ? backorder / counted : kLevelTol;
    const double periods = sim.Periods > 0 ? sim.Periods : 1;
    total.ShortfallMean = shortfall / periods;
    total.ShortfallVar = shortfall_var / periods;
    total.SimMeanDemand = demand / periods;
    total.SimVarDemand = demand_var / periods;
    const double m = total.SimMeanDemand;
    if (m >= kZero) {
      total.WaitMean = total.ShortfallMean / m;
      const double v =
          (total.ShortfallVar * m - total.ShortfallMean * total.SimVarDemand) / (m * m * m);
      total.WaitVar = v > 0.0 ? v : 0.0;
    } else {
      total.WaitMean = total.WaitVar = 0.0;
    }
  }

  // What the successors' orders put on each supplier; the first period of
  // run modes 7 and 8 was set by the allocation.
  for (int32_t k = 0; k < sim.Slots; ++k) {
    const SlotParams& p = sim.Params[k];
    for (int32_t t = 0; t < sim.Periods; ++t) {
      if (sim.Period0Rule && t == 0 && p.SuccFirst != p.SuccLast) continue;
      MomentPair internal{0.0, 0.0};
      for (int32_t j = p.SuccFirst; j < p.SuccLast; ++j) {
        const SimLink& e = sim.Succs[j];
        const MomentPair& order = sim.Stats[static_cast<int64_t>(t) * sim.Slots + e.Slot].Order;
        internal.Mean += e.Quantity * order.Mean;
        internal.Variance += e.Quantity * e.Quantity * order.Variance;
      }
      sim.Rates[static_cast<int64_t>(t) * sim.Slots + k].InternalDemand = internal;
    }
  }
}

// The serving orders of the groups from their starts (simulation.h), none
// drawn yet.
void RestartServingOrders(const Network* net, NetworkSimulation& sim) {
  if (sim.ServeWords == nullptr) return;
  for (int32_t g = 0; g < sim.Groups; ++g) {
    if (sim.WordsFirst[g] < 0) continue;
    sim.ServeAt[g] = *net->Groups[g].ServeStart;
    sim.ServeNext[g] = 0;
    sim.WordsFor[g] = -1;
  }
}

// The block under way: replications first .. first + count - 1 (at most
// ServeSpan), whose words each group draws when it first needs them.
void OpenServingBlock(NetworkSimulation& sim, int32_t first, int32_t count) {
  sim.ServeFirst = first;
  sim.ServeCount = count;
}

std::atomic<bool> g_narrow_packs{false};

// Whether blocks run in packs of four: built so (x86-64), the processor
// has AVX2 and no test asked for pairs.
bool UseWidePacks() {
#if defined(TOV_SIM_WIDE)
  static const bool runs = WidePacksRun();
  return runs && !g_narrow_packs.load(std::memory_order_relaxed);
#else
  return false;
#endif
}

}  // namespace

void UseNarrowSimulationPacks(bool narrow) {
  g_narrow_packs.store(narrow, std::memory_order_relaxed);
}
void UseOrdersFirst(bool on) {
  g_orders_first_off.store(!on, std::memory_order_relaxed);
}

void DrawServingWords(const Network* net, NetworkSimulation& sim, int32_t g) {
  const int64_t per = static_cast<int64_t>(sim.Periods) * (net->Groups[g].Count - 1);
  if (sim.ServeNext[g] > sim.ServeFirst) {
    sim.ServeAt[g] = *net->Groups[g].ServeStart;
    sim.ServeNext[g] = 0;
  }
  dist::RngUniformWords(sim.ServeAt[g], nullptr, (sim.ServeFirst - sim.ServeNext[g]) * per);
  dist::RngUniformWords(sim.ServeAt[g], sim.ServeWords + sim.WordsFirst[g], sim.ServeCount * per);
  sim.ServeNext[g] = sim.ServeFirst + sim.ServeCount;
  sim.WordsFor[g] = sim.ServeFirst;
}

MomentPair ExternalDemandOf(const NodeRecord& node, int32_t t) {
  if (node.Ser.DemandSeries == nullptr) return {0.0, 0.0};
  const MomentPair pair = node.Ser.DemandSeries[t];
  const double d = node.In.DemandInterval;
  if (!(d > kIntermittent)) return pair;
  const double p = 1.0 / d;
  return {pair.Mean * p, (pair.Mean * pair.Mean * (1.0 - p) + pair.Variance) * p};
}

MomentPair SampleMoments(double sum, double squares, double n) {
  return SampleMomentsOf(sum, squares, n);
}

int32_t SimulatePeriods(StepContext* ctx, int32_t replication) {
  const Network* net = ctx->Net;
  NetworkSimulation* sim = net != nullptr ? net->Sim : nullptr;
  if (sim == nullptr || replication < 0 || replication >= sim->Replications) return 0;
  if (sim->Continued || sim->OrdersFirst) {
    OpenServingBlock(*sim, replication, sim->OrdersFirst ? PassReplications(*sim, replication) : 1);
    if (UseWidePacks())
      RunWideBlock(*sim, net, replication, 1);
    else
      RunBlock<1, true>(*sim, net, replication);
    return sim->OrdersFirst ? PassReplications(*sim, replication) : 1;
  }
  // The widest block the remaining replications fill, in packs of four
  // where the processor has them (the same results either way).
  const int32_t left = sim->Replications - replication;
  const int32_t lanes = left >= kLanes ? kLanes : left >= kLanes / 2 ? kLanes / 2 : 1;
  OpenServingBlock(*sim, replication, lanes);
  if (lanes > 1 && UseWidePacks()) {
    RunWideBlock(*sim, net, replication, lanes);
  } else if (lanes == kLanes) {
    RunBlock<kLanes, false>(*sim, net, replication);
  } else if (lanes > 1) {
    RunBlock<kLanes / 2, false>(*sim, net, replication);
  } else {
    RunBlock<1, false>(*sim, net, replication);
  }
  return lanes;
}

Status RunNetworkSimulation(StepContext* ctx) {
  return RunNetworkSimulationFrom(ctx, 0);
}

Status RunNetworkSimulationFrom(StepContext* ctx, int32_t lowest) {
  Network* net = ctx->Net;
  NetworkSimulation* sim = net != nullptr ? net->Sim : nullptr;
  if (sim == nullptr) return frame::kOk;
  sim->LowestGroup = sim->OrdersFirst != 0 && lowest > 0 && lowest < sim->Groups ? lowest : 0;
  const int64_t cells = static_cast<int64_t>(sim->Periods) * sim->Slots;
  std::memset(sim->Stats, 0, sizeof(PeriodStats) * static_cast<std::size_t>(cells));
  std::memset(sim->Rates, 0, sizeof(PeriodRates) * static_cast<std::size_t>(cells));
  if (sim->Sums != nullptr)
    std::memset(sim->Sums, 0,
                sizeof(double) * static_cast<std::size_t>(sim->Periods) * kSumFields *
                    static_cast<std::size_t>(sim->SumStride));
  for (int32_t k = 0; k < sim->Slots; ++k) sim->Params[k].WindowDemand = {0.0, 0.0};
  if (sim->Audit != nullptr) {
    double* ledger = sim->Audit->Ledger;
    *sim->Audit = SimAudit{};
    sim->Audit->Ledger = ledger;
  }
  LoadLevels(net, *sim);
  RestartServingOrders(net, *sim);
  for (int32_t r = 0; r < sim->Replications;) {
    frame::ReportWork(1, "replications", r, sim->Replications);
    const int32_t done = SimulatePeriods(ctx, r);
    if (done < 1) break;
    r += done;
  }
  FinishStatistics(net, *sim);
  sim->LowestGroup = 0;
  return frame::kOk;
}

Status MakeNetworkSimulation(StepContext* ctx) {
  if (ctx->Net == nullptr || ctx->Net->Sim != nullptr) return frame::kOk;
  return BuildSimulation(ctx);
}

Status SimulateNetwork(StepContext* ctx) {
  if (ctx->Net == nullptr) return frame::kOk;
  TOV_TRY(MakeNetworkSimulation(ctx));
  return RunNetworkSimulation(ctx);
}

const PeriodStats* SimulatedPeriod(const Network* net, int32_t node, int32_t t) {
  const NetworkSimulation* sim = net != nullptr ? net->Sim : nullptr;
  if (sim == nullptr || node < 0 || node >= net->NodeCount || t < 0 || t >= sim->Periods)
    return nullptr;
  const int32_t k = sim->NodeSlot[node];
  return k < 0 ? nullptr : &sim->Stats[static_cast<int64_t>(t) * sim->Slots + k];
}

const PeriodRates* SimulatedRates(const Network* net, int32_t node, int32_t t) {
  const NetworkSimulation* sim = net != nullptr ? net->Sim : nullptr;
  if (sim == nullptr || node < 0 || node >= net->NodeCount || t < 0 || t >= sim->Periods)
    return nullptr;
  const int32_t k = sim->NodeSlot[node];
  return k < 0 ? nullptr : &sim->Rates[static_cast<int64_t>(t) * sim->Slots + k];
}

}  // namespace tov::velt
