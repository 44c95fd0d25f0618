// Settings from the PROC GANTOR option record and the option checks.
#include <cmath>

#include "gantor/gantor.h"

namespace tov::gantor {

namespace {

bool Given(const Context* ctx, int s) {
  return ctx->Options[s].given != 0;
}
// Reads the number without looking at the given flag, so callers in ReadOptions test Given first
// and supply their own default.
double Number(const Context* ctx, int s) {
  return ctx->Options[s].value.number;
}
// An option left out becomes a null pointer, which the later checks and the output writers read as
// "not requested".
void* DataSet(const Context* ctx, int s) {
  return Given(ctx, s) ? ctx->Options[s].value.dataset : nullptr;
}

// The caller picks the status because the same message serves two severities: kSyntaxError for
// DATA= and BUDGET=, kDataError for the outputs of an evaluation.
Status Missing(Context* ctx, const char* what, Status status) {
  const tov_msg_arg a = frame::TextArg(what);
  ReportCounted(ctx, 3002, nullptr, 0, 1, &a);
  return status;
}

// Once kSyntaxError is held, nothing replaces it: a missing DATA= followed by an invalid budget
// still returns kSyntaxError, though both are reported.
void Keep(Status& kept, Status s) {
  if (kept != kSyntaxError) frame::KeepLastFailure(kept, s);
}

Status Invalid(Context* ctx, const char* what) {
  const tov_msg_arg a = frame::TextArg(what);
  ReportCounted(ctx, 3001, nullptr, 0, 1, &a);
  return kDataError;
}

}  // namespace

Status ReadOptions(Context* ctx) {
  Settings& set = ctx->Set;
  set.Data = static_cast<tov_dataset*>(DataSet(ctx, slot::kData));
  set.Out = static_cast<tov_dsspec*>(DataSet(ctx, slot::kOut));
  set.Curve = static_cast<tov_dsspec*>(DataSet(ctx, slot::kCurve));
  set.SysOut = static_cast<tov_dsspec*>(DataSet(ctx, slot::kSysOut));
  set.IndOut = static_cast<tov_dsspec*>(DataSet(ctx, slot::kIndOut));

  if (Given(ctx, slot::kObjective)) {
    const double v = Number(ctx, slot::kObjective);
    // Only the sign counts: 1 maximizes, -1 minimizes, and 0 evaluates.
    set.Goal = v > 0 ? Objective::Max : (v < 0 ? Objective::Min : Objective::Eval);
  } else {
    set.Goal = Objective::Max;
    ReportUncounted(ctx, 3005, nullptr, 0);
  }
  set.Service = ServiceType::ReadyRate;
  // The service type is ignored when minimizing, so ready rate stays in force there, as it does
  // for a value other than 1 or 2.
  if (Given(ctx, slot::kServiceType) && set.Goal != Objective::Min) {
    const double v = Number(ctx, slot::kServiceType);
    if (v == 1) set.Service = ServiceType::FillRate;
    if (v == 2) set.Service = ServiceType::BackorderRatio;
  }
  set.Continuous = Given(ctx, slot::kDemandModel) && Number(ctx, slot::kDemandModel) < 0;
  set.Budget = Given(ctx, slot::kBudget) ? Number(ctx, slot::kBudget) : frame::Missing();
  set.SystemSl = Given(ctx, slot::kSystemSl) ? Number(ctx, slot::kSystemSl) : 0.0;
  set.MinCv = Given(ctx, slot::kMinCv) ? Number(ctx, slot::kMinCv) : 0.01;
  set.MaxCv = Given(ctx, slot::kMaxCv) ? Number(ctx, slot::kMaxCv) : 1.0;
  // The parser accepts only whole numbers of at least 1; one beyond 2^62 is
  // no limit in practice.
  set.MaxUnits = kDefaultMaxUnits;
  if (Given(ctx, slot::kMaxUnits)) {
    const double v = Number(ctx, slot::kMaxUnits);
    // The negated test also sends a NaN to 1. The cap is applied before the cast because
    // converting a double too large for int64_t is undefined. For example, 5000 stays 5000 and
    // 1e19 becomes 2^62.
    set.MaxUnits = !(v >= 1) ? 1 : (v < 0x1p62 ? static_cast<int64_t>(v) : INT64_C(1) << 62);
  }

  // Every check runs so that every problem is reported; a missing DATA= or
  // BUDGET= (3000) outranks an invalid value (1008) as the run's status.
  Status kept = kOk;
  if (set.Data == nullptr) Keep(kept, Missing(ctx, "Input Dataset", kSyntaxError));
  switch (set.Goal) {
    case Objective::Max:
      // Presence is tested with Given, not by value, so an omitted budget is reported as missing
      // and not also as invalid. The range test is written negated so that a NaN fails it.
      if (!Given(ctx, slot::kBudget))
        Keep(kept, Missing(ctx, "Option Budget", kSyntaxError));
      else if (!(set.Budget > 0 && set.Budget <= kHugeLimit))
        Keep(kept, Invalid(ctx, "Option Budget"));
      break;
    case Objective::Min:
      // Without SYSTEMSL= there is no target: the minimum levels stand.
      if (Given(ctx, slot::kSystemSl) && !(set.SystemSl >= 1e-7 && set.SystemSl <= 0.9999999))
        Keep(kept, Invalid(ctx, "System Service Level"));
      break;
    case Objective::Eval:
      // Evaluation needs both outputs, and WriteEvalOutputs defines them without testing for null.
      // The two tests are separate so that one run reports both omissions.
      if (set.SysOut == nullptr) Keep(kept, Missing(ctx, "Option SYSOUT", kDataError));
      if (set.IndOut == nullptr) Keep(kept, Missing(ctx, "Option INDOUT", kDataError));
      break;
  }
  return kept;
}

}  // namespace tov::gantor
