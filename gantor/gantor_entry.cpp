// The GANTOR procedure entry: step start, context, run sequence, status.
#include <cstring>

#include "frame/dist_host.h"
#include "gantor/gantor.h"
#include "gantor_grammar.h"

namespace tov::gantor {

namespace {

const frame::GrammarSource kGrammar = {GantorGrammarTemplate, GantorGrammarTables};

void* EnvZeroed(std::size_t bytes) {
  void* p = frame::EnvironmentAlloc(bytes);
  if (p != nullptr) std::memset(p, 0, bytes);
  return p;
}

// Ends the step with code after a failure of the step start: the status is
// published with every system value missing. A callback that cannot be
// bound (1012) is no infeasibility: it publishes UNKOWN_ERROR.
[[noreturn]] void EndEarly(frame::StepStart& start, Context* ctx, Status code) {
  if (code == kOutOfMemory) frame::LogMessage(kMessageSet, 1012);
  PublishStatus(code == kInfeasible ? kIoError : code, nullptr);
  ReleaseContext(ctx);
  frame::FinishStep(start);
  frame::EndStep(code);
}

// The line every step ends with, and an ERROR when the run failed: the
// exit status then says so even when MAXMESSAGES= kept the messages that
// explain it out of the log.
void LogSummary(const Context* ctx, Status s) {
  const double limit = ctx->Set.MaxMessages > 0 ? ctx->Set.MaxMessages : 0;
  const double count = ctx->Messages != nullptr ? ctx->Messages->Count : 0;
  const tov_msg_arg a[5] = {frame::IntArg(ctx->ItemsRead), frame::TextArg(StatusWord(s)),
                            frame::IntArg(static_cast<int64_t>(count > limit ? count - limit : 0)),
                            frame::IntArg(ctx->VarianceRaised),
                            frame::IntArg(ctx->VarianceLowered)};
  frame::LogMessage(kMessageSet, 3018, 5, a);
  if (s != kOk) {
    const tov_msg_arg w = frame::TextArg(StatusWord(s));
    frame::LogMessage(kMessageSet, 3019, 1, &w);
  }
}

}  // namespace

const char* StatusWord(Status s) {
  switch (s) {
    case kOk:
      return "SUCCESSFUL";
    case kDataError:
      return "DATA_ERROR";
    case kInfeasible:
      return "INFEASIBLE";
    case kOutOfMemory:
      return "MEMORY_ERROR";
    case kSyntaxError:
      return "SYNTAX_ERROR";
    default:
      return "UNKOWN_ERROR";
  }
}

Context* CreateContext() {
  auto* ctx = static_cast<Context*>(EnvZeroed(sizeof(Context)));
  if (ctx == nullptr) return nullptr;
  ctx->Collection = static_cast<ItemCollection*>(EnvZeroed(sizeof(ItemCollection)));
  if (ctx->Collection != nullptr)
    ctx->Outputs = static_cast<OutputSet*>(EnvZeroed(sizeof(OutputSet)));
  if (ctx->Outputs == nullptr) {
    ReleaseContext(ctx);
    return nullptr;
  }
  const double missing = frame::Missing();
  ctx->System = SystemValues{missing, missing, missing, missing, missing};
  // The level searches of the distribution library report non-convergence
  // through the step's host record.
  ctx->DistHost = frame::DistHostRecord();
  ctx->Work.Host = &ctx->DistHost;
  return ctx;
}

void ReleaseContext(Context* ctx) {
  if (ctx == nullptr) return;
  for (EnvBlock* b = ctx->Blocks; b != nullptr;) {
    EnvBlock* next = b->Next;
    frame::EnvironmentFree(b);
    b = next;
  }
  ctx->Blocks = nullptr;
  if (ctx->Outputs != nullptr) frame::EnvironmentFree(ctx->Outputs);
  if (ctx->Collection != nullptr) frame::EnvironmentFree(ctx->Collection);
  frame::EnvironmentFree(ctx);
}

void* EnvNew(Context* ctx, std::size_t bytes) {
  if (bytes > SIZE_MAX / 2) return nullptr;
  auto* b = static_cast<EnvBlock*>(EnvZeroed(sizeof(EnvBlock) + bytes));
  if (b == nullptr) return nullptr;
  b->Next = ctx->Blocks;
  ctx->Blocks = b;
  return b + 1;
}

void* EnvArray(Context* ctx, std::size_t count, std::size_t size) {
  if (size != 0 && count > (SIZE_MAX / 4) / size) return nullptr;
  return EnvNew(ctx, count * size);
}

Status RunStep(Context* ctx) {
  Status s = CreateMessages(ctx);
  if (s == kOk) s = ReadOptions(ctx);
  if (s == kOk) s = BindInput(ctx);
  if (s == kOk) s = ReadItems(ctx);
  CloseInput(ctx);
  const bool eval = ctx->Set.Goal == Objective::Eval;
  if (s == kOk) s = eval ? Evaluate(ctx) : Optimize(ctx);
  // What the run wrote along the way (CURVE=, MESSAGE=) is finished before
  // the result data sets are written, and these only when all went well: a
  // failure to write any data set turns the run into an unknown error, and
  // a failed run publishes no result rows (nor a curve cut short).
  if (s == kOk && ctx->IoFailed) s = kIoError;
  s = FinishCurve(ctx, s);
  const Status messages = CloseMessages(ctx);
  if (s == kOk && messages != kOk) s = messages;
  if (s == kOk) s = eval ? WriteEvalOutputs(ctx) : WriteOut(ctx);
  const Status closed = CloseOutputs(ctx, s);
  if (s == kOk && closed != kOk) s = closed;
  if (s != kOk)
    ctx->System = SystemValues{frame::Missing(), frame::Missing(), frame::Missing(),
                               frame::Missing(), frame::Missing()};
  return s;
}

void GantorProcedure(void*, void*, void*, void*) {
  frame::StepStart start;
  if (frame::BeginStep(start) != frame::kOk) EndEarly(start, nullptr, kOutOfMemory);

  // The context and its two working records are taken before the grammar
  // record is built.
  Context* ctx = CreateContext();
  if (ctx == nullptr) EndEarly(start, nullptr, kOutOfMemory);

  const Status parsed = frame::ParseStatements(start, kGrammar);
  if (parsed != frame::kOk) EndEarly(start, ctx, parsed);
  ctx->Statement = start.Holder->statement;
  ctx->Options = ctx->Statement->options;

  const Status s = RunStep(ctx);
  // A memory failure is said in the log as well as in the status.
  if (s == kOutOfMemory) frame::LogMessage(kMessageSet, 1012);
  LogSummary(ctx, s);
  PublishStatus(s, &ctx->System);
  ReleaseContext(ctx);
  frame::FinishStep(start);
  frame::EndStep(0);
}

}  // namespace tov::gantor

TOV_DEFINE_MODULE("gantor  ", 0x47414E54, &tov::gantor::GantorProcedure)
