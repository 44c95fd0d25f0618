// The run modes' wrappers and the per-network driver.
//
// A wrapper prepares the run mode's settings, checks the required inputs and
// that every input has rows, then runs the driver. The driver reads one
// network at a time, checks its rows, runs the run mode's pipeline, writes
// the network's output rows and releases it, until the inputs are exhausted,
// a read fails, a network cannot be started, or the network limit is
// reached.
#include "velt/driver.h"

#include <cstring>

#include "velt/compute/compute.h"
#include "velt/input/messages.h"
#include "velt/input/network.h"
#include "velt/output/output.h"
#include "velt/run_modes.h"
#include "velt/validate/validate.h"

namespace tov::velt {

namespace {

// Checks every row of the network with the run mode's row checks; every row
// is checked even after a failure. 0 or 1008.
Status CheckRows(StepContext* ctx) {
  Network* net = ctx->Net;
  Status kept = frame::kOk;
  RowLink* r = ctx->NodeRows.Head;
  for (int32_t i = 0; i < net->NodeCount; ++i, r = r->Next)
    frame::KeepLastFailure(kept, CheckNodeRow(ctx, static_cast<NodeRow*>(r->Row)));
  r = ctx->ArcRows.Head;
  for (int32_t i = 0; i < net->ArcCount; ++i, r = r->Next)
    frame::KeepLastFailure(kept, CheckArcRow(ctx, static_cast<ArcRow*>(r->Row)));
  r = ctx->DemandRows.Head;
  for (int32_t i = 0; i < net->DemandCount; ++i, r = r->Next)
    frame::KeepLastFailure(kept, CheckDemandRow(ctx, static_cast<DemandRow*>(r->Row)));
  if (ctx->InventoryInput.Handle != nullptr && ctx->InventoryRows.Head != nullptr) {
    r = ctx->InventoryRows.Head;
    for (int32_t i = 0; i < net->InventoryCount; ++i, r = r->Next)
      frame::KeepLastFailure(kept, CheckInventoryRow(ctx, static_cast<InventoryRow*>(r->Row)));
  }
  RewindRowLists(ctx);
  return kept;
}

// Appends the network's output rows.
void WriteRows(StepContext* ctx) {
  ctx->Net->OutputPosition = 0;
  ctx->Net->OutputPeriod = 0;
  while (ProduceOutputRow(ctx) == frame::kOk)
    frame::AppendRowAndNotify(ctx->OutputHandle, &ctx->OutputWriter);
}

// Writes the failure rows (OUT_OF_MEM) of the network in ctx->Net, whose
// processing ran out of memory; its rows may be only partly read.
void WriteMemoryFailure(StepContext* ctx) {
  Network* net = ctx->Net;
  net->Status = frame::kOutOfMemory;
  net->StatusNext = 0;
  if (net->NodeCount < 1) net->NodeCount = 1;
  WriteRows(ctx);
}

// The network whose first node row was read ahead could not be started (no
// pool for it): its failure row is written from a record on the stack, which
// needs no memory from the host.
void WriteUnstartedFailure(StepContext* ctx) {
  RowLink* pending = ctx->NodeRows.Pending;
  if (pending == nullptr) return;  // nothing of the network was read
  Network stand{};
  stand.Id = static_cast<NodeRow*>(pending->Row)->NetworkId;
  stand.IdLength = static_cast<int32_t>(std::strlen(stand.Id));
  ctx->Net = &stand;
  WriteMemoryFailure(ctx);
  ctx->Net = nullptr;
}

// Counts a written network by the status its rows carry.
void Tally(StepContext* ctx, Status status) {
  StepTally& t = ctx->Tally;
  if (status == frame::kOk)
    t.Computed += 1;
  else if (status == frame::kOutOfMemory)
    t.FailedMemory += 1;
  else if (ctx->Message != nullptr && ctx->Message->MessageNo == 1027)
    t.WithoutDemand += 1;
  else
    t.FailedData += 1;
}

// The progress line: networks done of those the inputs hold (or of the
// network limit, when it is lower).
void ShowProgress(StepContext* ctx) {
  int64_t total = ctx->Tally.NetworksTotal;
  if (total > ctx->NetworkLimit) total = ctx->NetworkLimit;
  frame::ReportProgress("networks", ctx->Tally.NetworksRead, total);
}

// The step's totals in the order the network share carries them; the
// first is the sequence of the data messages (Msg_SK, MAXMESSAGES=).
enum ShareCounter : int {
  kShareMessages = 0,
  kShareComputed,
  kShareWithoutDemand,
  kShareFailedData,
  kShareFailedMemory,
  kShareVarianceRaised,
  kShareVarianceLowered,
  kShareStoppedEarly,
  kShareSeriesGaps,
  kShareCounters
};
static_assert(kShareCounters <= TOV_NETWORK_COUNTERS);

void PutTotals(const StepContext* ctx, tov_network_share* share) {
  const StepTally& t = ctx->Tally;
  int64_t* c = share->counters;
  c[kShareMessages] = static_cast<int64_t>(ctx->MessageCount);
  c[kShareComputed] = t.Computed;
  c[kShareWithoutDemand] = t.WithoutDemand;
  c[kShareFailedData] = t.FailedData;
  c[kShareFailedMemory] = t.FailedMemory;
  c[kShareVarianceRaised] = t.VarianceRaised;
  c[kShareVarianceLowered] = t.VarianceLowered;
  c[kShareStoppedEarly] = t.StoppedEarly ? 1 : 0;
  c[kShareSeriesGaps] = t.SeriesGaps;
}

void TakeTotals(StepContext* ctx, const tov_network_share& share) {
  StepTally& t = ctx->Tally;
  const int64_t* c = share.counters;
  ctx->MessageCount = static_cast<double>(c[kShareMessages]);
  ctx->Message->MsgSk = ctx->MessageCount;
  t.Computed = c[kShareComputed];
  t.WithoutDemand = c[kShareWithoutDemand];
  t.FailedData = c[kShareFailedData];
  t.FailedMemory = c[kShareFailedMemory];
  t.VarianceRaised = c[kShareVarianceRaised];
  t.VarianceLowered = c[kShareVarianceLowered];
  t.StoppedEarly = c[kShareStoppedEarly] != 0;
  t.SeriesGaps = c[kShareSeriesGaps];
}

// Tables, row checks, pipeline and output rows of the network just read.
// Where memory runs out in a way that ends the network loop, the network
// gets its failure rows and StoppedEarly is set.
void ProcessNetwork(StepContext* ctx) {
  Network* net = ctx->Net;
  Status status = AllocateTables(ctx);
  if (status != frame::kOk && RunModeOf(ctx).AllocationFailureEndsLoop) {
    WriteMemoryFailure(ctx);
    ctx->Tally.FailedMemory += 1;
    ctx->Tally.StoppedEarly = true;
    return;
  }
  if (status == frame::kOk) {
    status = CheckRows(ctx);
    if (status == frame::kOk) {
      status = RunPipeline(ctx);
      if (status == frame::kEndNetworkLoop) {
        WriteMemoryFailure(ctx);
        ctx->Tally.FailedMemory += 1;
        ctx->Tally.StoppedEarly = true;
        return;
      }
    }
  }
  net->Status = status;
  net->StatusNext = 0;
  Tally(ctx, status);
  WriteRows(ctx);
}

}  // namespace

void RunDriver(StepContext* ctx) {
  if (PrepareInputs(ctx) == frame::kOk && CreateOutputRow(ctx) != nullptr &&
      DefineOutput(ctx) == frame::kOk) {
    std::memset(&ctx->OutputWriter, 0, sizeof ctx->OutputWriter);
    ctx->OutputWriter.spec = ctx->OutputSpec;
    int32_t networks = 0;
    ShowProgress(ctx);
    while (true) {
      // Where memory runs out the loop may end, but a network that was
      // begun always gets its rows: OUT= never lacks a network silently.
      ctx->SkimNetwork = frame::NetworkReads() ? 0 : 1;
      Network* net = StartNetwork(ctx);
      if (net == nullptr) {
        WriteUnstartedFailure(ctx);
        // A network whose first row was read is counted as read, failed
        // or not, like every other network the summary names.
        if (ctx->NodeRows.Pending != nullptr) {
          ctx->Tally.NetworksRead += 1;
          ctx->Tally.FailedMemory += 1;
        }
        ctx->Tally.StoppedEarly = true;
        break;
      }
      const Status read = ReadNetwork(ctx);
      if (read != frame::kOk) {
        if (read == frame::kOutOfMemory && net->IdLength > 0) {
          WriteMemoryFailure(ctx);
          ctx->Tally.NetworksRead += 1;
          ctx->Tally.FailedMemory += 1;
        }
        ctx->Tally.StoppedEarly = true;
        ReleaseNetwork(ctx);
        break;
      }
      if (net->NodeCount == 0) {
        ReleaseNetwork(ctx);
        break;
      }
      ctx->Tally.NetworksRead += 1;
      // The host may have another process compute the network: it then
      // adds the network's totals to the step's at its end.
      tov_network_share share{};
      share.networks = ctx->Tally.NetworksTotal < ctx->NetworkLimit ? ctx->Tally.NetworksTotal
                                                                    : ctx->NetworkLimit;
      PutTotals(ctx, &share);
      if (frame::NetworkBegins(&share)) ProcessNetwork(ctx);
      PutTotals(ctx, &share);
      frame::NetworkEnds(&share);
      TakeTotals(ctx, share);
      ReleaseNetwork(ctx);
      if (ctx->Tally.StoppedEarly) break;
      ShowProgress(ctx);
      if (++networks >= ctx->NetworkLimit) break;
    }
  }
  CloseInputs(ctx);
  if (ctx->OutputHandle != nullptr) frame::CloseDataSet(ctx->OutputHandle);
  ctx->OutputHandle = nullptr;
}

namespace {

// The settings in force once the run mode's preparation has run, for the
// semantic trace.
void TraceSettings(const StepContext* ctx) {
  frame::LogLine(
      "SEM: VELT settings: run mode %d, horizon %d, replications %d, network limit %d, "
      "message limit %d, demand model %d, policy parameter %d, algorithm %d, MINCV %.17g, "
      "MAXCV %.17g, stationary %.17g, forecast interval %d, random seed %d, single echelon %d, "
      "lookup table %d, SPO %d, interval %d, PBR override %d, service-level buffer %.17g, "
      "service-level search %d",
      ctx->Mode, ctx->Horizon, ctx->Replications, ctx->NetworkLimit, ctx->MessageLimit,
      ctx->DemandModel, ctx->PolicyParmKind, ctx->Algorithm, ctx->MinCv, ctx->MaxCv,
      ctx->Stationary, ctx->ForecastInterval, ctx->RandomSeed, ctx->SingleEchelon, ctx->LookupTable,
      ctx->Spo, ctx->Interval, ctx->PbrOverride, ctx->SlBuffer, ctx->SlSearch);
}

// The line every step ends with, and an ERROR when any network failed or
// none could be processed: the exit status then says so even when
// MAXMESSAGES= kept the data messages out of the log.
void LogSummary(StepContext* ctx, bool processed) {
  const StepTally& t = ctx->Tally;
  const double limit = ctx->MessageLimit > 0 ? ctx->MessageLimit : 0;
  const double unlogged = ctx->MessageCount > limit ? ctx->MessageCount - limit : 0;
  const tov_msg_arg a[8] = {
      frame::IntArg(t.NetworksRead),   frame::IntArg(t.Computed),
      frame::IntArg(t.WithoutDemand),  frame::IntArg(t.FailedData),
      frame::IntArg(t.FailedMemory),   frame::IntArg(static_cast<int64_t>(unlogged)),
      frame::IntArg(t.VarianceRaised), frame::IntArg(t.VarianceLowered)};
  const int64_t failed = t.FailedData + t.FailedMemory;
  // What a planner checks first comes first; the full summary follows.
  const tov_msg_arg first[4] = {frame::IntArg(failed), frame::IntArg(t.NetworksRead),
                                frame::IntArg(t.VarianceRaised + t.VarianceLowered),
                                frame::IntArg(t.SeriesGaps)};
  LogNote(319, 4, first);
  LogNote(314, 8, a);
  if (failed > 0) {
    const tov_msg_arg f[4] = {frame::IntArg(failed), frame::IntArg(t.NetworksRead),
                              frame::IntArg(t.FailedData), frame::IntArg(t.FailedMemory)};
    LogNote(315, 4, f);
  }
  if (!processed)
    LogNote(316);
  else if (t.StoppedEarly)
    LogNote(317);
}

}  // namespace

void RunModeWrapper(StepContext* ctx) {
  const Status required = CheckRequiredInputs(ctx);
  if (ctx->SemanticsTrace != 0) TraceSettings(ctx);
  const bool usable = required == frame::kOk && CheckInputRows(ctx) == frame::kOk &&
                      CheckNetworkGrouping(ctx) == frame::kOk;
  if (usable) RunDriver(ctx);
  LogSummary(ctx, usable);
}

}  // namespace tov::velt
