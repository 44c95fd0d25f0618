// The VELT procedure entry: step start, step context, settings owned by the
// entry, notes on options accepted but not acted on, run mode, message
// record and MESSAGE= data set, the standard normal table, the run mode's
// wrapper, cleanup.
#include <cmath>
#include <cstring>

#include "distlib/distlib.h"
#include "frame/dist_host.h"
#include "velt/driver.h"
#include "velt/input/messages.h"
#include "velt/run_modes.h"
#include "velt/velt.h"
#include "velt_grammar.h"

namespace tov::velt {

namespace {

// Takes one procedure step from parsed statements to cleanup. VeltProcedure creates a StepContext
// in its own pool, the helpers above it turn option slots and statement flags into settings and a
// run mode, and RunModeWrapper then does the computing. All of them share that context, so its
// Statement and Options must be set before any helper runs, and the mode must be known before the
// algorithm is settled. Once the context exists, every way out releases the pool before the step
// is finished and ended.
const frame::GrammarSource kGrammar = {VeltGrammarTemplate, VeltGrammarTables};

void NoteNotActedOn(const char* what) {
  const tov_msg_arg a = frame::TextArg(what);
  LogNote(kNotActedOn, 1, &a);
}

// Copies the settings the entry owns.
void CopyEntrySettings(StepContext* ctx) {
  // Spo and Interval are stored only when given; otherwise they keep the zero of the fresh
  // context, while the settings below get explicit defaults.
  if (Given(ctx, slot::kSpo)) ctx->Spo = TruncateInt16(Value(ctx, slot::kSpo));
  if (Given(ctx, slot::kInterval)) ctx->Interval = TruncateInt16(Value(ctx, slot::kInterval));
  // Without the option the limit is the largest 32-bit integer, in effect no limit.
  ctx->NetworkLimit =
      Given(ctx, slot::kNetworkCnt) ? TruncateInt32(Value(ctx, slot::kNetworkCnt)) : 2147483647;
  ctx->PbrOverride =
      Given(ctx, slot::kPbrOverride) ? TruncateInt16(Value(ctx, slot::kPbrOverride)) : int16_t{1};
  ctx->SlBuffer = Given(ctx, slot::kSlBuffer) ? Value(ctx, slot::kSlBuffer) : 0.0;
  ctx->SlSearch = Given(ctx, slot::kSlSearch) ? TruncateInt16(Value(ctx, slot::kSlSearch)) : 0;
}

void NoteUnusedOptions(StepContext* ctx) {
  if (Given(ctx, slot::kOut1)) NoteNotActedOn("OUT1= statement");
  if (Given(ctx, slot::kOut2)) NoteNotActedOn("OUT2= statement");
  if (Given(ctx, slot::kTimeout)) NoteNotActedOn("TIMEOUT= statement");
  if (frame::FlagSet(ctx->Statement, flag::kLostSales)) {
    NoteNotActedOn("LOSTSALES option");
    LogNote(kNoLostSales);
  }
  // One note covers the whole range of OUTPUT flags, so the loop stops at the first bit set.
  for (int bit = flag::kOutputFirst; bit <= flag::kOutputLast; ++bit) {
    if (frame::FlagSet(ctx->Statement, bit)) {
      NoteNotActedOn("OUTPUT / option");
      break;
    }
  }
}

// OBJECTIVE= wins over both flags, and their notes are then not logged. Its value is truncated, so
// 3.7 gives 3, kOptPolicy, which is also the default when nothing is set.
void ChooseRunMode(StepContext* ctx) {
  if (Given(ctx, slot::kObjective)) {
    ctx->Mode = TruncateInt16(Value(ctx, slot::kObjective));
  } else if (frame::FlagSet(ctx->Statement, flag::kOptimization)) {
    NoteNotActedOn("OPTIMIZATION option");
    LogNote(kOptimizationOption);
    ctx->Mode = kOptimization;
  } else if (frame::FlagSet(ctx->Statement, flag::kEvaluation)) {
    NoteNotActedOn("EVALUATION option");
    LogNote(kEvaluationOption);
    ctx->Mode = kPredictKpi;
  } else {
    ctx->Mode = kOptPolicy;
  }
}

}  // namespace

StepContext* CreateStepContext() {
  tov_pool* pool = frame::CreatePool("velt");
  if (pool == nullptr) return nullptr;
  auto* ctx = frame::PoolNew<StepContext>(pool);
  // Each allocation is tried only if the one before succeeded, so a null inventory map stands for
  // a failure of any of the five.
  NodeVarMap* node = ctx ? frame::PoolNew<NodeVarMap>(pool) : nullptr;
  ArcVarMap* arc = node ? frame::PoolNew<ArcVarMap>(pool) : nullptr;
  DemandVarMap* demand = arc ? frame::PoolNew<DemandVarMap>(pool) : nullptr;
  InventoryVarMap* inventory = demand ? frame::PoolNew<InventoryVarMap>(pool) : nullptr;
  if (inventory == nullptr) {
    frame::ReleasePool(pool);
    return nullptr;
  }
  ctx->Pool = pool;
  ctx->DistHost = frame::DistHostRecord();
  ctx->NodeMap = node;
  ctx->ArcMap = arc;
  ctx->DemandMap = demand;
  ctx->InventoryMap = inventory;
  // The ratio starts at 1, unlike the settings that start at zero.
  ctx->DispersionRatio = 1.0;
  return ctx;
}

Status ReleaseStepContext(StepContext* ctx) {
  if (ctx == nullptr || ctx->Pool == nullptr) return frame::kOk;
  // The context lives in the pool it releases, so ctx dangles after this call and must not be read
  // or released again.
  const int s = frame::ReleasePool(ctx->Pool);
  if (s != 0) {
    LogNote(301);
    return s;
  }
  return frame::kOk;
}

void VeltProcedure(void*, void*, void*, void*) {
  frame::StepStart start;
  if (const Status s = frame::BeginStep(start); s != frame::kOk) frame::EndStep(s);
  if (const Status s = frame::ParseStatements(start, kGrammar); s != frame::kOk) {
    frame::FinishStep(start);
    frame::EndStep(s);
  }

  StepContext* ctx = CreateStepContext();
  if (ctx == nullptr) {
    LogNote(300);
    // Message 300 is what reports this failure, as the step still ends with status 0. The lines
    // below dereference ctx and so rely on EndStep not returning.
    frame::FinishStep(start);
    frame::EndStep(0);
  }
  ctx->Statement = start.Holder->statement;
  ctx->Options = ctx->Statement->options;
  ctx->HugeGuard = kHugeValue;
  ctx->SemanticsTrace = start.SemanticsTrace ? 1 : 0;

  CopyEntrySettings(ctx);
  NoteUnusedOptions(ctx);
  ChooseRunMode(ctx);

  ctx->MessageSpec = Given(ctx, slot::kMessage)
                         ? static_cast<tov_dsspec*>(ctx->Options[slot::kMessage].value.dataset)
                         : nullptr;
  // The record is created even without MESSAGE=, and the step cannot go on without it.
  ctx->Message = CreateMessageRecord(ctx);
  if (ctx->Message == nullptr) {
    LogNote(kOutOfMemoryMessage);
    ReleaseStepContext(ctx);
    frame::FinishStep(start);
    frame::EndStep(0);
  }
  if (ctx->MessageSpec != nullptr) {
    std::memset(&ctx->MessageWriter, 0, sizeof ctx->MessageWriter);
    ctx->MessageWriter.spec = ctx->MessageSpec;
    ctx->MessageHandle = CreateMessageDataSet(ctx, ctx->Message);
  }

  // Running out of memory for the table is logged but does not end the step.
  ctx->LookupTable =
      Given(ctx, slot::kLookupTable) ? TruncateInt16(Value(ctx, slot::kLookupTable)) : int16_t{0};
  // The table lives in the step pool and hangs from the step's host record.
  if (dist::BuildNormalTable(ctx->DistHost, ctx->LookupTable != 0, ctx->Pool) ==
      frame::kOutOfMemory)
    LogNote(kOutOfMemoryMessage);

  ctx->SingleEchelon = Given(ctx, slot::kSingleEchelon)
                           ? TruncateInt16(Value(ctx, slot::kSingleEchelon))
                           : int16_t{0};
  if (ctx->SingleEchelon != 0) {
    const tov_msg_arg a = frame::IntArg(ctx->SingleEchelon);
    LogNote(311, 1, &a);
  }

  ctx->ForecastInterval =
      Given(ctx, slot::kForecastInterval) ? TruncateInt32(Value(ctx, slot::kForecastInterval)) : 1;
  ctx->RandomSeed = Given(ctx, slot::kRandSeed) ? TruncateInt32(Value(ctx, slot::kRandSeed)) : 0;
  ctx->Algorithm = Given(ctx, slot::kAlgorithm) ? TruncateInt16(Value(ctx, slot::kAlgorithm))
                                                : kNetworkAlgorithm;
  // Must follow ChooseRunMode: a mode that takes no algorithm overrides even a given ALGORITHM
  // value.
  if (!RunModeOf(ctx).TakesAlgorithm) ctx->Algorithm = kNetworkAlgorithm;

  // A mode outside 1 to 9, such as 12 from OBJECTIVE=, skips the run and goes straight to cleanup.
  if (ctx->Mode >= kOptIsl && ctx->Mode <= kOptimization) RunModeWrapper(ctx);

  // Closed before the release, because the handle is read from the context in the pool.
  if (ctx->MessageHandle != nullptr) frame::CloseDataSet(ctx->MessageHandle);
  ReleaseStepContext(ctx);
  frame::FinishStep(start);
  frame::EndStep(0);
}

}  // namespace tov::velt

TOV_DEFINE_MODULE("tovvelt ", 0x56454C54, &tov::velt::VeltProcedure)
