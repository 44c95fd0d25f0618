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

}  // namespace

void RunDriver(StepContext* ctx) {
  if (PrepareInputs(ctx) == frame::kOk && CreateOutputRow(ctx) != nullptr &&
      DefineOutput(ctx) == frame::kOk) {
    std::memset(&ctx->OutputWriter, 0, sizeof ctx->OutputWriter);
    ctx->OutputWriter.spec = ctx->OutputSpec;
    int32_t networks = 0;
    while (true) {
      Network* net = StartNetwork(ctx);
      if (net == nullptr) break;
      if (ReadNetwork(ctx) != frame::kOk || net->NodeCount == 0) {
        ReleaseNetwork(ctx);
        break;
      }
      Status status = AllocateTables(ctx);
      if (status != frame::kOk && RunModeOf(ctx).AllocationFailureEndsLoop) {
        ReleaseNetwork(ctx);
        break;
      }
      if (status == frame::kOk) {
        status = CheckRows(ctx);
        if (status == frame::kOk) {
          status = RunPipeline(ctx);
          if (status == kEndNetworkLoop) {
            ReleaseNetwork(ctx);
            break;
          }
        }
      }
      net->Status = status;
      net->StatusNext = 0;
      WriteRows(ctx);
      ReleaseNetwork(ctx);
      if (++networks >= ctx->NetworkLimit) break;
    }
  }
  CloseInputs(ctx);
  if (ctx->OutputHandle != nullptr) frame::CloseDataSet(ctx->OutputHandle);
  ctx->OutputHandle = nullptr;
}

namespace {

// A run mode whose computations are not complete says so once, as an error,
// so that nobody takes its rows for results: networks that pass their
// checks get rows without results (NO_RESULT), see output/rows.cpp.
void ReportIncompleteRunMode(const StepContext* ctx) {
  if (ComputesResults(ctx)) return;
  const RunModeInfo& mode = RunModeOf(ctx);
  static const char* const kWith[] = {" with ALGORITHM$=CLOSEFORM", " with ALGORITHM$=LOCATION",
                                      " with ALGORITHM$=NETWORK"};
  const bool named = mode.TakesAlgorithm && ctx->Algorithm >= 0 && ctx->Algorithm <= 2;
  const tov_msg_arg args[2] = {frame::TextArg(mode.Objective),
                               frame::TextArg(named ? kWith[ctx->Algorithm] : "")};
  LogNote(kIncompleteRunMode, 2, args);
}

// The settings in force once the run mode's preparation has run, for the
// semantic trace.
void TraceSettings(const StepContext* ctx) {
  frame::LogLine(
      "SEM: VELT settings: run mode %d, horizon %d, replications %d, network limit %d, "
      "message limit %d, demand model %d, policy parameter %d, algorithm %d, MINCV %.17g, "
      "MAXCV %.17g, stationary %.17g, forecast interval %d, random seed %d, single echelon %d, "
      "lookup table %d, SPO %d, interval %d, PBR override %d, service-level buffer %.17g",
      ctx->Mode, ctx->Horizon, ctx->Replications, ctx->NetworkLimit, ctx->MessageLimit,
      ctx->DemandModel, ctx->PolicyParmKind, ctx->Algorithm, ctx->MinCv, ctx->MaxCv,
      ctx->Stationary, ctx->ForecastInterval, ctx->RandomSeed, ctx->SingleEchelon,
      ctx->LookupTable, ctx->Spo, ctx->Interval, ctx->PbrOverride, ctx->SlBuffer);
}

}  // namespace

void RunModeWrapper(StepContext* ctx) {
  ReportIncompleteRunMode(ctx);
  const Status required = CheckRequiredInputs(ctx);
  if (ctx->SemanticsTrace != 0) TraceSettings(ctx);
  if (required != frame::kOk) return;
  if (CheckInputRows(ctx) != frame::kOk) return;
  RunDriver(ctx);
}

}  // namespace tov::velt
