// step_context.h - what every computation of a step reads of its context
// the same way: the horizon, the replications in use, and how an exhausted
// pool stops the step. Private to the file that includes it (the AVX2
// build of the period loop must lend nothing to the rest of the program).
#ifndef TOV_VELT_COMPUTE_STEP_CONTEXT_H
#define TOV_VELT_COMPUTE_STEP_CONTEXT_H

#include <cstdint>

#include "velt/compute/compute.h"
#include "velt/input/messages.h"

namespace tov::velt {
namespace {

// The horizon T of the step (0 when none is set).
inline int32_t HorizonOf(const StepContext* ctx) {
  return ctx->Horizon > 0 ? ctx->Horizon : 0;
}

// The replications R the step simulates (0 when none).
inline int32_t ReplicationsOf(const StepContext* ctx) {
  return ctx->ReplicationsInUse > 0 ? ctx->ReplicationsInUse : 0;
}

// An exhausted pool: reported once (ReportOutOfMemory), and the status that
// stops the step.
inline Status OutOfMemory(StepContext* ctx) {
  ReportOutOfMemory(ctx);
  return frame::kOutOfMemory;
}

}  // namespace
}  // namespace tov::velt

#endif
