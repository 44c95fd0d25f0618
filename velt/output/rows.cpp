// The output rows of a network: the cursor over the node order and periods,
// the failure rows of a failed network, the kinds of the other rows
// (computed, inactive), and the values of each. What differs
// between the run modes comes from their descriptors (rows per period, one
// failure row or one per SKU-location, the layout) and from the value
// fillers of each layout below.
#include <cstddef>
#include <cstring>

#include "velt/compute/compute.h"
#include "velt/compute/simulation.h"
#include "velt/input/messages.h"
#include "velt/output/output.h"
#include "velt/run_modes.h"

namespace tov::velt {

namespace {

enum class RowKind {
  Computed,  // the network's results for the SKU-location
  Inactive,  // a SKU-location without demand
};

void SetText(char* dst, const char* src, int32_t length) {
  if (length < 1) length = 1;
  std::memset(dst, ' ', static_cast<std::size_t>(length));
  dst[length] = '\0';
  if (src == nullptr) return;
  std::size_t n = std::strlen(src);
  if (n > static_cast<std::size_t>(length)) n = static_cast<std::size_t>(length);
  std::memcpy(dst, src, n);
}

void SetStatus(OutputRow* row, const char* status) {
  std::memset(row->Status, ' ', 10);
  row->Status[10] = '\0';
  std::memcpy(row->Status, status, std::strlen(status));
}

// Every numeric field of the record (Echelon .. UnitPenaltyCost are
// consecutive doubles).
void SetAllNumbers(OutputRow* row, double value) {
  constexpr std::size_t first = offsetof(OutputRow, Echelon);
  constexpr std::size_t count = (offsetof(OutputRow, UnitPenaltyCost) - first) / sizeof(double) + 1;
  char* base = reinterpret_cast<char*>(row) + first;
  for (std::size_t i = 0; i < count; ++i)
    std::memcpy(base + i * sizeof(double), &value, sizeof value);
}

// The value columns of a row of an inactive SKU-location (no demand reaches
// it), by layout. Every numeric column starts at 0.
void FillInactive(OutputLayout layout, OutputRow* row, int32_t period, const NodeRecord& n) {
  const double missing = frame::Missing();
  SetAllNumbers(row, 0.0);
  switch (layout) {
    case OutputLayout::Stationary:
    case OutputLayout::Optimization:
      row->ReadyRate = 1;
      row->FillRate = 1;
      row->BackorderRatio = 0;
      break;
    case OutputLayout::PolicyOrder:
      row->PlannedReceiptMean =
          n.Ser.AmountSeries != nullptr ? n.Ser.AmountSeries[period] : 0.0;  // ReceiptQuantity
      break;
    case OutputLayout::Prediction:
      row->ReadyRate = row->FillRate = row->BackorderRatio = missing;
      break;
    case OutputLayout::PolicyOrderKpi:
      row->ReadyRate = row->FillRate = row->BackorderRatio = missing;
      row->UnitPenaltyCost = period == 0 ? 0.0 : missing;
      break;
    case OutputLayout::Policy:
    case OutputLayout::CreateOrder:
      break;
  }
}

// The service columns of the stationary layout and OPTIMIZATION's: the
// column of the SKU-location's own target shows the target, the other two
// its stationary measures.
void FillTargetMeasures(OutputRow* row, const NodeRecord& n) {
  const NodeInput& in = n.In;
  row->ReadyRate = n.St.ReadyRate;
  row->FillRate = n.St.FillRate;
  row->BackorderRatio = n.St.BackorderRatio;
  if (in.ServiceCode == kServiceFr)
    row->FillRate = in.ServiceLevel;
  else if (in.ServiceCode == kServiceBr)
    row->BackorderRatio = in.ServiceLevel;
  else
    row->ReadyRate = in.ServiceLevel;
}

// The value columns of a computed row of the stationary layout.
void FillStationary(OutputRow* row, const NodeRecord& n) {
  const NodeInput& in = n.In;
  const NodeStationary& st = n.St;
  SetAllNumbers(row, 0.0);
  FillTargetMeasures(row, n);
  row->OrderUpToLevel = st.OrderUpToLevel;
  const bool leaf = in.Echelon == 1;
  // An upstream SKU-location that also sells (a distribution centre with
  // customers of its own) keeps its own demand, which the evaluation
  // stocks for; one without demand rows has 0.
  row->ExternalDemandMean = n.Ser.ExternalDemandMean;
  row->ExternalDemandVar = n.Ser.ExternalDemandVar;
  row->InternalDemandMean = leaf ? 0.0 : n.Ser.InternalDemandMean;
  row->InternalDemandVar = leaf ? 0.0 : n.Ser.InternalDemandVar;
  row->PipelineMean = st.PipelineMean;
  row->PipelineVar = st.PipelineVar;
  row->OnHandMean = st.OnHandMean;
  row->OnHandVar = st.OnHandVar;
  row->BacklogMean = st.BacklogMean;
  row->BacklogVar = st.BacklogVar;
  row->ShortfallMean = st.ShortfallMean;
  row->ShortfallVar = st.ShortfallVar;
  row->DelayMean = st.DelayMean;
  row->DelayVar = st.DelayVar;
  row->SafetyStock = st.SafetyStock;
  row->PipelineCost = st.PipelineMean * in.InboundPipelineCost;
  row->OhHoldingCost = st.OnHandMean * in.HoldingCost;
}

// The policy columns of a computed row of the policy layout: the
// period's levels, its optimal receipt, and the safety stock the order-up-to
// level keeps above the demand of its cycle (missing where the period has no
// levels).
void FillPolicy(OutputRow* row, const NodeRecord& n, int32_t period) {
  const double missing = frame::Missing();
  const NodeSeries& ser = n.Ser;
  const double reorder =
      ser.ReorderLevelSeries != nullptr ? ser.ReorderLevelSeries[period] : missing;
  const double level = ser.OrderUpToSeries != nullptr ? ser.OrderUpToSeries[period] : missing;
  row->ReorderLevel = reorder;
  row->OrderUpToLevel = level;
  row->OptimalReceipt = n.Pol.OptimalReceipt != nullptr ? n.Pol.OptimalReceipt[period] : missing;
  row->SafetyStock = frame::IsMissing(reorder) || n.Pol.CycleDemand == nullptr
                         ? missing
                         : level - n.Pol.CycleDemand[period];
}

// The value columns of a computed row of the prediction layout: the
// period's external demand and the moments of the network simulation. The
// order columns show the simulated orders, since no order series is
// computed in this run mode.
void FillPrediction(OutputRow* row, const Network* net, int32_t index, int32_t period) {
  const NodeRecord& n = net->Nodes[index];
  const MomentPair external = ExternalDemandOf(n, period);
  row->ExternalDemandMean = external.Mean;
  row->ExternalDemandVar = external.Variance;
  const PeriodStats* st = SimulatedPeriod(net, index, period);
  const PeriodRates* rates = SimulatedRates(net, index, period);
  if (st == nullptr || rates == nullptr) return;  // not simulated: missing
  const bool leaf = n.In.Echelon == 1;
  row->InternalDemandMean = leaf ? 0.0 : rates->InternalDemand.Mean;
  row->InternalDemandVar = leaf ? 0.0 : rates->InternalDemand.Variance;
  row->OrderMean = st->Order.Mean;
  row->OrderVar = st->Order.Variance;
  row->PlannedReceiptMean = st->PlannedReceipt.Mean;
  row->PlannedReceiptVar = st->PlannedReceipt.Variance;
  row->PipelineMean = st->Pipeline.Mean;
  row->PipelineVar = st->Pipeline.Variance;
  row->OnHandMean = st->OnHand.Mean;
  row->OnHandVar = st->OnHand.Variance;
  row->BacklogMean = st->Backlog.Mean;
  row->BacklogVar = st->Backlog.Variance;
  row->ShortfallMean = st->Shortfall.Mean;
  row->ShortfallVar = st->Shortfall.Variance;
  row->ReadyRate = rates->ReadyRate;
  row->FillRate = rates->FillRate;
  row->BackorderRatio = rates->BackorderRatio;
}

// The orders of period 1 (CREATEORDER and POLICY_ORDER): OrderQuantity,
// AllocatedQuantity and UnitPenaltyCost.
void FillOrders(OutputRow* row, const NodeRecord& n) {
  row->OrderMean = n.Ord.OrderQuantity;  // OrderQuantity
  row->AllocatedQuantity = n.Ord.AllocatedQuantity;
  row->UnitPenaltyCost = n.Ord.UnitPenaltyCost;
}

// POLICY_ORDER: the orders in period 1 with the stock it receives; later
// periods show only the receipts scheduled for them.
void FillPolicyOrders(OutputRow* row, const NodeRecord& n, int32_t period) {
  if (period == 0) {
    FillOrders(row, n);
    row->PlannedReceiptMean = n.Ord.ReceiptQuantity;  // ReceiptQuantity
    return;
  }
  row->PlannedReceiptMean = n.Ser.AmountSeries != nullptr ? n.Ser.AmountSeries[period] : 0.0;
}

// The run modes that place the first period's orders before the prediction
// (POLICY_ORDER_KPI, ORDER_KPI): period 1 shows the order placed now and the
// stock received, which are known, not simulated; the unit penalty cost
// (and the allocation) belongs to period 1 only. Later periods show the
// order series of the policy when `policy_orders` (POLICY_ORDER_KPI computes
// one), else the simulated orders.
void FillPredictedOrders(OutputRow* row, const NodeRecord& n, int32_t period, bool policy_orders) {
  const double missing = frame::Missing();
  if (period > 0) {
    row->UnitPenaltyCost = missing;
    row->AllocatedQuantity = missing;
    if (policy_orders && n.Pol.OrderSeries != nullptr) {
      row->OrderMean = n.Pol.OrderSeries[period].Mean;
      row->OrderVar = n.Pol.OrderSeries[period].Variance;
    }
    return;
  }
  row->OrderMean = n.Ord.OrderQuantity;
  row->OrderVar = 0.0;
  row->PlannedReceiptMean = n.Ord.ReceiptQuantity;
  row->PlannedReceiptVar = 0.0;
  row->AllocatedQuantity = n.Ord.AllocatedQuantity;
  row->UnitPenaltyCost = n.Ord.UnitPenaltyCost;
}

// The value columns of a computed row, one filler per layout. Every value a
// filler leaves alone is missing.
using ComputedFiller = void (*)(const RunModeInfo& mode, OutputRow* row, const Network* net,
                                int32_t index, int32_t period);

void FillStationaryRow(const RunModeInfo&, OutputRow* row, const Network* net, int32_t index,
                       int32_t) {
  FillStationary(row, net->Nodes[index]);
}

void FillPolicyRow(const RunModeInfo&, OutputRow* row, const Network* net, int32_t index,
                   int32_t period) {
  FillPolicy(row, net->Nodes[index], period);
}

void FillCreateOrderRow(const RunModeInfo&, OutputRow* row, const Network* net, int32_t index,
                        int32_t) {
  FillOrders(row, net->Nodes[index]);
}

// PREDICTKPI, and ORDER_KPI with its first-period orders.
void FillPredictionRow(const RunModeInfo& mode, OutputRow* row, const Network* net, int32_t index,
                       int32_t period) {
  FillPrediction(row, net, index, period);
  if (mode.FirstPeriodOrders) FillPredictedOrders(row, net->Nodes[index], period, false);
}

void FillPolicyOrderRow(const RunModeInfo&, OutputRow* row, const Network* net, int32_t index,
                        int32_t period) {
  FillPolicy(row, net->Nodes[index], period);
  FillPolicyOrders(row, net->Nodes[index], period);
}

void FillPolicyOrderKpiRow(const RunModeInfo&, OutputRow* row, const Network* net, int32_t index,
                           int32_t period) {
  FillPolicy(row, net->Nodes[index], period);
  FillPrediction(row, net, index, period);
  FillPredictedOrders(row, net->Nodes[index], period, true);
}

void FillOptimizationRow(const RunModeInfo&, OutputRow* row, const Network* net, int32_t index,
                         int32_t period) {
  FillPolicy(row, net->Nodes[index], period);
  FillTargetMeasures(row, net->Nodes[index]);
}

// The filler of each layout, tagged with it: a layout without a filler, or
// fillers out of layout order, do not compile.
struct LayoutFiller {
  OutputLayout Layout;
  ComputedFiller Fill;
};
constexpr LayoutFiller kComputedFillers[] = {
    {OutputLayout::Stationary, &FillStationaryRow},
    {OutputLayout::Policy, &FillPolicyRow},
    {OutputLayout::CreateOrder, &FillCreateOrderRow},
    {OutputLayout::Prediction, &FillPredictionRow},
    {OutputLayout::PolicyOrder, &FillPolicyOrderRow},
    {OutputLayout::PolicyOrderKpi, &FillPolicyOrderKpiRow},
    {OutputLayout::Optimization, &FillOptimizationRow},
};
static_assert(sizeof kComputedFillers / sizeof kComputedFillers[0] == kOutputLayoutCount,
              "one filler per layout");

constexpr bool FillersInLayoutOrder() {
  for (int k = 0; k < kOutputLayoutCount; ++k)
    if (static_cast<int>(kComputedFillers[k].Layout) != k || kComputedFillers[k].Fill == nullptr)
      return false;
  return true;
}
static_assert(FillersInLayoutOrder(), "fillers in layout order");

// A failed network's rows are failure rows, except when the network has no
// demand at all: then every row is that of an inactive SKU-location.
bool FailureRows(const Network* net) {
  return net->Status != frame::kOk && net->NoDemand == 0;
}

// The kind of a row of a network that did not fail.
RowKind KindOf(const Network* net, const NodeRecord& node) {
  if (net->Status != frame::kOk || node.In.Echelon == 0) return RowKind::Inactive;
  return RowKind::Computed;
}

}  // namespace

Status ProduceOutputRow(StepContext* ctx) {
  Network* net = ctx->Net;
  OutputRow* row = ctx->Output;
  const RunModeInfo& mode = RunModeOf(ctx);
  const int32_t periods = mode.RowPerPeriod ? (ctx->Horizon > 0 ? ctx->Horizon : 1) : 1;
  if (net->OutputPeriod >= periods) {
    net->OutputPosition += 1;
    net->OutputPeriod = 0;
  }
  if (net->OutputPosition >= net->NodeCount) return frame::kNoMoreRows;

  if (FailureRows(net)) {
    // One failure row per SKU-location, or one in all.
    if (mode.OneFailureRow && net->OutputPosition > 0) return frame::kNoMoreRows;
    SetText(row->NetworkId, net->Id, ctx->NodeMap->NetworkIdLength);
    SetText(row->SkuLoc, nullptr, ctx->NodeMap->SkuLocLength);
    if (row->Description) SetText(row->Description, nullptr, ctx->NodeMap->DescriptionLength);
    SetAllNumbers(row, frame::Missing());
    SetStatus(row, net->Status == frame::kOutOfMemory ? "OUT_OF_MEM" : "INVD_VALUE");
    net->OutputPeriod = periods;
    return frame::kOk;
  }

  const int32_t period = net->OutputPeriod++;
  const int32_t index = net->NodeOrder[net->OutputPosition];
  const NodeRecord& node = net->Nodes[index];
  SetText(row->NetworkId, net->Id, ctx->NodeMap->NetworkIdLength);
  SetText(row->SkuLoc, node.In.SkuLoc, ctx->NodeMap->SkuLocLength);
  if (row->Description)
    SetText(row->Description, node.In.Description, ctx->NodeMap->DescriptionLength);
  SetStatus(row, "SUCCESSFUL");

  switch (KindOf(net, node)) {
    case RowKind::Inactive:
      FillInactive(mode.Layout, row, period, node);
      break;
    case RowKind::Computed:
      // A periodic layout's values not computed for the row stay missing.
      SetAllNumbers(row, frame::Missing());
      kComputedFillers[static_cast<int>(mode.Layout)].Fill(mode, row, net, index, period);
      break;
  }
  row->Echelon = node.In.Echelon;
  row->Period = period + 1;
  row->PeriodDesc =
      net->PeriodDescriptions != nullptr ? net->PeriodDescriptions[period] : frame::Missing();
  return frame::kOk;
}

}  // namespace tov::velt
