// The computation pipeline of each run mode, as data: every run mode has a
// list of steps, each step a function with the condition under which it
// runs; the three preparation sequences are step lists of their own. One
// loop (RunSteps) runs any list and stops at the first non-zero status.
// Sample paths are drawn only after CheckSimulationMemory found that the
// network's simulation fits the memory budget.
#include <cstdint>

#include "velt/compute/compute.h"
#include "velt/input/network.h"
#include "velt/validate/validate.h"

namespace tov::velt {

namespace {

using StepFn = Status (*)(StepContext*);

// When a step runs; evaluated at the moment the step is reached, so that a
// condition on MaxEchelon sees the levels of the preparation.
enum class When : uint8_t {
  Always,
  OneEchelon,                 // MaxEchelon = 1
  SeveralEchelons,            // MaxEchelon > 1
  InventoryGiven,             // INVENTORYDATA= is present
  OrderMaxBound,              // the ORDERMAX variable of NODEDATA= was found
  ClosedForm,                 // the method choice settled on the closed-form policy
  ClosedFormSeveralEchelons,  // both of the above: no policy step drew sample paths
  Simulated,                  // the method choice settled on a simulated policy
  NetworkWide,                // the method choice settled on the network-wide correction
};

struct Step {
  StepFn Run;
  When Condition;
};

struct StepList {
  const Step* Steps;
  int32_t Count;
};

template <std::size_t N>
constexpr StepList ListOf(const Step (&steps)[N]) {
  return {steps, static_cast<int32_t>(N)};
}

bool Holds(const StepContext* ctx, When condition) {
  switch (condition) {
    case When::Always:
      return true;
    case When::OneEchelon:
      return ctx->Net->MaxEchelon == 1;
    case When::SeveralEchelons:
      return ctx->Net->MaxEchelon > 1;
    case When::InventoryGiven:
      return ctx->InventoryInput.Handle != nullptr;
    case When::OrderMaxBound:
      return ctx->NodeMap != nullptr && ctx->NodeMap->OrderMax != 0;
    case When::ClosedForm:
      return ctx->Net->Algorithm == kClosedForm;
    case When::ClosedFormSeveralEchelons:
      return ctx->Net->Algorithm == kClosedForm && ctx->Net->MaxEchelon > 1;
    case When::Simulated:
      return ctx->Net->Algorithm != kClosedForm;
    case When::NetworkWide:
      return ctx->Net->Algorithm == kNetworkWide;
  }
  return false;
}

Status RunSteps(StepContext* ctx, StepList list) {
  for (int32_t i = 0; i < list.Count; ++i) {
    frame::CheckStop();
    if (Holds(ctx, list.Steps[i].Condition)) TOV_TRY(list.Steps[i].Run(ctx));
  }
  return frame::kOk;
}

// The sorts cannot fail; in a step list they report 0.
template <void (*Sort)(StepContext*)>
Status Sorted(StepContext* ctx) {
  Sort(ctx);
  return frame::kOk;
}

// ---------------------------------------------------------------------------
// Preparation sequences
// ---------------------------------------------------------------------------

// Run modes 1 and 2: one stationary demand per node from its rows.
constexpr Step kStationaryPreparation[] = {
    {Sorted<SortNodes>, When::Always},
    {CheckDuplicateNodes, When::Always},
    {Sorted<SortDemandRowsBySkuLoc>, When::Always},
    {CheckDuplicateDemand, When::Always},
    {LinkDemandRows, When::Always},
    {CheckDemandMoments, When::Always},
    {ComputeStationaryDemandRows, When::Always},
    {Sorted<SortArcs>, When::Always},
    {CheckDuplicateArcs, When::Always},
    {LinkArcs, When::Always},
    {ComputeEchelons, When::Always},
    {AssignEchelons, When::Always},
    {CheckServiceSettings, When::Always},
};

// Run modes 3, 4, 6, 7, 8 and 9: demand per period, inventory settings,
// order schedule, replications.
constexpr Step kNetworkPreparation[] = {
    {Sorted<SortNodes>, When::Always},
    {CheckDuplicateNodes, When::Always},
    {Sorted<SortDemandRows>, When::Always},
    {CheckDuplicateDemand, When::Always},
    {LinkDemandRows, When::Always},
    {CheckDemandMoments, When::Always},
    {BuildDemandSeries, When::Always},
    {Sorted<SortArcs>, When::Always},
    {CheckDuplicateArcs, When::Always},
    {LinkArcs, When::Always},
    {ComputeEchelons, When::Always},
    {ComputeStationaryDemand, When::Always},
    {CheckServiceSettings, When::Always},
    {Sorted<SortInventoryRows>, When::InventoryGiven},
    {CheckDuplicateInventory, When::InventoryGiven},
    {LinkInventoryRows, When::InventoryGiven},
    {BuildInventorySeries, When::InventoryGiven},
    {BuildOrderSchedule, When::Always},
    {AssignEchelons, When::Always},
    {CheckServiceLevelsOfNewLeaves, When::Always},
    {ComputeReplications, When::Always},
};

// Run mode 5: no service settings are needed to predict; the levels are
// known before the inventory rows, which are always given.
constexpr Step kEvaluationPreparation[] = {
    {Sorted<SortNodes>, When::Always},       {CheckDuplicateNodes, When::Always},
    {Sorted<SortDemandRows>, When::Always},  {CheckDuplicateDemand, When::Always},
    {LinkDemandRows, When::Always},          {CheckDemandMoments, When::Always},
    {BuildDemandSeries, When::Always},       {Sorted<SortArcs>, When::Always},
    {CheckDuplicateArcs, When::Always},      {LinkArcs, When::Always},
    {ComputeEchelons, When::Always},         {ComputeStationaryDemand, When::Always},
    {AssignEchelons, When::Always},          {Sorted<SortInventoryRows>, When::Always},
    {CheckDuplicateInventory, When::Always}, {LinkInventoryRows, When::Always},
    {BuildInventorySeries, When::Always},    {BuildOrderSchedule, When::Always},
    {ComputeReplications, When::Always},
};

Status StationaryPreparation(StepContext* ctx) {
  return RunSteps(ctx, ListOf(kStationaryPreparation));
}
Status NetworkPreparation(StepContext* ctx) {
  return RunSteps(ctx, ListOf(kNetworkPreparation));
}
Status EvaluationPreparation(StepContext* ctx) {
  return RunSteps(ctx, ListOf(kEvaluationPreparation));
}

// ---------------------------------------------------------------------------
// Run modes
// ---------------------------------------------------------------------------

// 1 OPTISL
constexpr Step kOptIslSteps[] = {
    {StationaryPreparation, When::Always},         {CheckEchelonHoldingCost, When::Always},
    {EvaluateStationaryNetwork, When::OneEchelon}, {PropagateInternalDemand, When::SeveralEchelons},
    {BuildSerialPaths, When::SeveralEchelons},     {ComputeLeafPenaltyCosts, When::SeveralEchelons},
    {SolveSerialPaths, When::SeveralEchelons},     {OptimizeServiceLevels, When::SeveralEchelons},
};

// 2 EVALISL
constexpr Step kEvalIslSteps[] = {
    {StationaryPreparation, When::Always},
    {PropagateInternalDemand, When::Always},
    {EvaluateStationaryNetwork, When::Always},
};

// 3 OPTPOLICY
constexpr Step kOptPolicySteps[] = {
    {AllocateWorkingArrays, When::Always},      {NetworkPreparation, When::Always},
    {PropagateInternalDemand, When::Always},    {CheckOrderMaxAgainstDemand, When::OrderMaxBound},
    {EvaluateStationaryNetwork, When::Always},  {ChoosePolicyMethod, When::Always},
    {ClosedFormPolicy, When::ClosedForm},       {CheckSimulationMemory, When::Simulated},
    {SeedNodeStreams, When::Simulated},         {SampleExternalDemand, When::Simulated},
    {SampleLeadTimes, When::Simulated},         {SampleWaits, When::Simulated},
    {SampleProcessingOrder, When::NetworkWide}, {SimulatedPolicy, When::Simulated},
};

// 4 CREATEORDER
constexpr Step kCreateOrderSteps[] = {
    {NetworkPreparation, When::Always},
    {AllocateWorkingArrays, When::Always},
    {CheckSimulationMemory, When::SeveralEchelons},
    {SeedNodeStreams, When::SeveralEchelons},
    {SampleExternalDemand, When::SeveralEchelons},
    {SampleProcessingOrder, When::SeveralEchelons},
    {PrepareOrderDemand, When::Always},
    {ComputeUnitPenaltyCosts, When::Always},
    {CreateOrders, When::Always},
};

// 5 PREDICTKPI
constexpr Step kPredictKpiSteps[] = {
    {EvaluationPreparation, When::Always}, {CheckSimulationMemory, When::Always},
    {SeedNodeStreams, When::Always},       {SampleExternalDemand, When::Always},
    {SampleLeadTimes, When::Always},       {SampleProcessingOrder, When::SeveralEchelons},
    {SimulateNetwork, When::Always},
};

// 6 POLICY_ORDER
constexpr Step kPolicyOrderSteps[] = {
    {NetworkPreparation, When::Always},
    {PropagateInternalDemand, When::Always},
    {CheckOrderMaxAgainstDemand, When::OrderMaxBound},
    {EvaluateStationaryNetwork, When::Always},
    {ChoosePolicyMethod, When::Always},
    {AllocateWorkingArrays, When::Always},
    {ClosedFormPolicy, When::ClosedForm},
    {CheckSimulationMemory, When::Simulated},
    {SeedNodeStreams, When::Simulated},
    {SampleExternalDemand, When::Simulated},
    {SampleLeadTimes, When::Simulated},
    {SampleWaits, When::Simulated},
    {SampleProcessingOrder, When::NetworkWide},
    {SimulatedPolicy, When::Simulated},
    // The demand the orders expect is simulated over the network; the
    // closed form drew no sample paths for it.
    {CheckSimulationMemory, When::ClosedFormSeveralEchelons},
    {SeedNodeStreams, When::ClosedFormSeveralEchelons},
    {SampleExternalDemand, When::ClosedFormSeveralEchelons},
    {SampleProcessingOrder, When::ClosedFormSeveralEchelons},
    {PrepareOrderDemand, When::Always},
    {ComputeUnitPenaltyCosts, When::Always},
    {CreateOrders, When::Always},
};

// 7 POLICY_ORDER_KPI
constexpr Step kPolicyOrderKpiSteps[] = {
    {NetworkPreparation, When::Always},
    {PropagateInternalDemand, When::Always},
    {CheckOrderMaxAgainstDemand, When::OrderMaxBound},
    {EvaluateStationaryNetwork, When::Always},
    {ChoosePolicyMethod, When::Always},
    {AllocateWorkingArrays, When::Always},
    // The method choice always settles on the simulated policy here; the
    // network simulation that follows the orders serves the suppliers in
    // random order whenever there are several echelons.
    {CheckSimulationMemory, When::Always},
    {SeedNodeStreams, When::Always},
    {SampleExternalDemand, When::Always},
    {SampleLeadTimes, When::Always},
    {SampleWaits, When::Always},
    {SampleProcessingOrder, When::SeveralEchelons},
    {ClosedFormPolicy, When::ClosedForm},
    {SimulatedPolicy, When::Simulated},
    {PrepareOrderDemand, When::Always},
    {ComputeUnitPenaltyCosts, When::Always},
    {CreateOrders, When::Always},
    {SimulateNetwork, When::Always},
};

// 8 ORDER_KPI
constexpr Step kOrderKpiSteps[] = {
    {NetworkPreparation, When::Always},    {AllocateWorkingArrays, When::Always},
    {CheckSimulationMemory, When::Always}, {SeedNodeStreams, When::Always},
    {SampleExternalDemand, When::Always},  {SampleProcessingOrder, When::SeveralEchelons},
    {PrepareOrderDemand, When::Always},    {ComputeUnitPenaltyCosts, When::Always},
    {CreateOrders, When::Always},          {ComputeAllReviewLengths, When::Always},
    {SimulateNetwork, When::Always},
};

// 9 OPTIMIZATION
constexpr Step kOptimizationSteps[] = {
    {AllocateWorkingArrays, When::Always},
    {NetworkPreparation, When::Always},
    {CheckEchelonHoldingCost, When::Always},
    {PropagateInternalDemand, When::Always},
    {CheckOrderMaxAgainstDemand, When::OrderMaxBound},
    {BuildSerialPaths, When::Always},
    {ComputeLeafPenaltyCosts, When::Always},
    {SolveSerialPaths, When::Always},
    {OptimizeServiceLevels, When::Always},
    {ChoosePolicyMethod, When::Always},
    // The simulated policy as in run mode 3 (this run mode always simulates).
    {CheckSimulationMemory, When::Always},
    {SeedNodeStreams, When::Always},
    {SampleExternalDemand, When::Always},
    {SampleLeadTimes, When::Always},
    {SampleWaits, When::Always},
    {SampleProcessingOrder, When::SeveralEchelons},
    {SimulatedPolicy, When::Always},
};

// The step list of each run mode, tagged with its run mode: a list missing,
// added twice or out of order does not compile.
struct ModeSteps {
  RunMode Mode;
  StepList List;
};
constexpr ModeSteps kModeSteps[] = {
    {kOptIsl, ListOf(kOptIslSteps)},
    {kEvalIsl, ListOf(kEvalIslSteps)},
    {kOptPolicy, ListOf(kOptPolicySteps)},
    {kCreateOrder, ListOf(kCreateOrderSteps)},
    {kPredictKpi, ListOf(kPredictKpiSteps)},
    {kPolicyOrder, ListOf(kPolicyOrderSteps)},
    {kPolicyOrderKpi, ListOf(kPolicyOrderKpiSteps)},
    {kOrderKpi, ListOf(kOrderKpiSteps)},
    {kOptimization, ListOf(kOptimizationSteps)},
};
static_assert(sizeof(kModeSteps) / sizeof(kModeSteps[0]) == kOptimization,
              "one step list per run mode");

constexpr bool StepsInModeOrder() {
  for (int m = kOptIsl; m <= kOptimization; ++m)
    if (kModeSteps[m - 1].Mode != m) return false;
  return true;
}
static_assert(StepsInModeOrder(), "step lists in run-mode order");

}  // namespace

Status RunPipeline(StepContext* ctx) {
  if (ctx->Mode < kOptIsl || ctx->Mode > kOptimization) return frame::kOk;
  return RunSteps(ctx, kModeSteps[ctx->Mode - 1].List);
}

}  // namespace tov::velt
