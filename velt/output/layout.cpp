// The output layouts: which columns each run mode writes, in which order,
// under which conditions, bound to which field of the output row record.
#include <cstddef>
#include <cstring>

#include "velt/input/messages.h"
#include "velt/output/output.h"
#include "velt/run_modes.h"

namespace tov::velt {

namespace {

// Index of an output column, shared by two tables: it picks the entry of kColumns and it is what a
// layout entry names. The values must follow the order of kColumns, because DefineOutput looks a
// definition up by this number alone. cEnd comes last and serves twice, as the number of columns
// and as the mark that ends a layout. The order here has no effect on the data set, where columns
// follow their layout.
enum Col : int {
  cNetworkId,
  cSkuLoc,
  cDescription,
  cEchelon,
  cPeriod,
  cPeriodDesc,
  cReadyRate,
  cFillRate,
  cBackorderRatio,
  cReorderLevel,
  cOrderUpToLevel,
  cSafetyStock,
  cOptimalReceipt,
  cExternalDemandMean,
  cExternalDemandVar,
  cInternalDemandMean,
  cInternalDemandVar,
  cOrderMean,
  cOrderVar,
  cOrderQuantity,
  cAllocatedQuantity,
  cReceiptQuantity,
  cPlannedReceiptMean,
  cPlannedReceiptVar,
  cPipelineMean,
  cPipelineVar,
  cPipelineCost,
  cOnHandMean,
  cOnHandVar,
  cBacklogMean,
  cBacklogVar,
  cShortfallMean,
  cShortfallVar,
  cDelayMean,
  cDelayVar,
  cOhHoldingCost,
  cUnitPenaltyCost,
  cStatus,
  cEnd
};

// What the data set shows for a column and where its value lies in the output row record. The
// texts have no offset: DefineOutput gives each its buffer in a case of its own.
struct ColumnDef {
  const char* Name;
  const char* Label;
  int Field;  // offset of the double in OutputRow; -1 for the texts
};

// Turns a field into its byte offset. The table is constant while the record is allocated at run
// time, so DefineOutput adds the offset to the address of the record.
#define F(f) static_cast<int>(offsetof(OutputRow, f))
// Two entries may name the same field: OrderQuantity reads OrderMean, and ReceiptQuantity reads
// PlannedReceiptMean. A layout chooses the name under which the value appears, and the row fillers
// write the shared field either way.
const ColumnDef kColumns[] = {
    {"NetworkID", "Network ID", -1},
    {"SkuLoc", "SKU Location", -1},
    {"Description", "SkuLoc Description", -1},
    {"Echelon", "Echelon Level", F(Echelon)},
    {"Period", "Period", F(Period)},
    {"PeriodDesc", "Period Description", F(PeriodDesc)},
    {"ReadyRate", "Ready Rate", F(ReadyRate)},
    {"FillRate", "Fill Rate", F(FillRate)},
    {"BackorderRatio", "Backorder Ratio", F(BackorderRatio)},
    {"ReorderLevel", "Reorder Level", F(ReorderLevel)},
    {"OrderUpToLevel", "Order-Up-To Level", F(OrderUpToLevel)},
    {"SafetyStock", "Safety Stock", F(SafetyStock)},
    {"OptimalReceipt", "Optimal Scheduled Receipt", F(OptimalReceipt)},
    {"ExternalDemandMean", "External Demand Mean", F(ExternalDemandMean)},
    {"ExternalDemandVar", "External Demand Variance", F(ExternalDemandVar)},
    {"InternalDemandMean", "Internal Demand Mean", F(InternalDemandMean)},
    {"InternalDemandVar", "Internal Demand Variance", F(InternalDemandVar)},
    {"OrderMean", "Order Mean", F(OrderMean)},
    {"OrderVar", "Order Variance", F(OrderVar)},
    {"OrderQuantity", "Order Quantity", F(OrderMean)},
    {"AllocatedQuantity", "Allocated Quantity", F(AllocatedQuantity)},
    {"ReceiptQuantity", "Receipt Quantity", F(PlannedReceiptMean)},
    {"PlannedReceiptMean", "Planned Receipt Mean", F(PlannedReceiptMean)},
    {"PlannedReceiptVar", "Planned Receipt Variance", F(PlannedReceiptVar)},
    {"PipelineMean", "Pipeline Mean", F(PipelineMean)},
    {"PipelineVar", "Pipeline Variance", F(PipelineVar)},
    {"PipelineCost", "Pipeline Cost", F(PipelineCost)},
    {"OnHandMean", "OnHand Mean", F(OnHandMean)},
    {"OnHandVar", "OnHand Variance", F(OnHandVar)},
    {"BacklogMean", "Backlog Mean", F(BacklogMean)},
    {"BacklogVar", "Backlog Variance", F(BacklogVar)},
    {"ShortfallMean", "Shortfall Mean", F(ShortfallMean)},
    {"ShortfallVar", "Shortfall Variance", F(ShortfallVar)},
    {"DelayMean", "Delivery Delay Mean", F(DelayMean)},
    {"DelayVar", "Delivery Delay Variance", F(DelayVar)},
    {"OhHoldingCost", "OnHand Holding Cost", F(OhHoldingCost)},
    {"UnitPenaltyCost", "Unit Penalty Cost", F(UnitPenaltyCost)},
    {"_STATUS_", "Calculation Status", -1},
};
// Catches a column added to Col or to kColumns but not to the other. It compares counts only, so
// two entries in swapped order still compile and would write one column's values under the other's
// name.
static_assert(sizeof kColumns / sizeof kColumns[0] == cEnd);

// Conditions of the conditional columns.
enum Cond : int { kAlways, kD, kP, kA, kS, kS8 };

// One column of a layout: a Col value and the Cond under which it is written. The place in the
// array is the place in the data set. DefineOutput stops at cEnd before it looks at the condition,
// so the 0 beside it has no effect.
struct LayoutEntry {
  int Column;
  int Condition;
};

// Layout entries end with cEnd.
const LayoutEntry kLayoutStationary[] = {{cNetworkId, kAlways},
                                         {cSkuLoc, kAlways},
                                         {cDescription, kD},
                                         {cReadyRate, kAlways},
                                         {cFillRate, kAlways},
                                         {cBackorderRatio, kAlways},
                                         {cEchelon, kAlways},
                                         {cOrderUpToLevel, kAlways},
                                         {cExternalDemandMean, kAlways},
                                         {cExternalDemandVar, kAlways},
                                         {cInternalDemandMean, kAlways},
                                         {cInternalDemandVar, kAlways},
                                         {cPipelineMean, kAlways},
                                         {cPipelineVar, kAlways},
                                         {cPipelineCost, kA},
                                         {cOnHandMean, kAlways},
                                         {cOnHandVar, kAlways},
                                         {cBacklogMean, kAlways},
                                         {cBacklogVar, kAlways},
                                         {cShortfallMean, kAlways},
                                         {cShortfallVar, kAlways},
                                         {cDelayMean, kAlways},
                                         {cDelayVar, kAlways},
                                         {cSafetyStock, kAlways},
                                         {cOhHoldingCost, kAlways},
                                         {cStatus, kAlways},
                                         {cEnd, 0}};
// The values come from FillPolicy. SafetyStock is the order-up-to level less the cycle demand of
// the period, so a level of 120 against a demand of 90 shows 30.
const LayoutEntry kLayoutPolicy[] = {
    {cNetworkId, kAlways},    {cSkuLoc, kAlways},         {cDescription, kD},
    {cEchelon, kAlways},      {cPeriod, kAlways},         {cPeriodDesc, kP},
    {cReorderLevel, kAlways}, {cOrderUpToLevel, kAlways}, {cSafetyStock, kAlways},
    {cOptimalReceipt, kS},    {cStatus, kAlways},         {cEnd, 0}};
// FillOrders writes the order, the allocation and the unit penalty cost on each computed row. The
// condition on UnitPenaltyCost decides whether a column reads that field, not whether the field is
// filled.
const LayoutEntry kLayoutCreateOrder[] = {{cNetworkId, kAlways},
                                          {cSkuLoc, kAlways},
                                          {cDescription, kD},
                                          {cEchelon, kAlways},
                                          {cPeriod, kAlways},
                                          {cPeriodDesc, kP},
                                          {cOrderQuantity, kAlways},
                                          {cAllocatedQuantity, kAlways},
                                          {cUnitPenaltyCost, kS},
                                          {cStatus, kAlways},
                                          {cEnd, 0}};
// OrderMean and OrderVar hold simulated orders here. Where the run mode places first-period
// orders, FillPredictedOrders replaces them in period 1 with the placed order and a variance of 0.
const LayoutEntry kLayoutPredict[] = {{cNetworkId, kAlways},
                                      {cSkuLoc, kAlways},
                                      {cDescription, kD},
                                      {cEchelon, kAlways},
                                      {cPeriod, kAlways},
                                      {cPeriodDesc, kP},
                                      {cExternalDemandMean, kAlways},
                                      {cExternalDemandVar, kAlways},
                                      {cInternalDemandMean, kAlways},
                                      {cInternalDemandVar, kAlways},
                                      {cOrderMean, kAlways},
                                      {cOrderVar, kAlways},
                                      {cPlannedReceiptMean, kAlways},
                                      {cPlannedReceiptVar, kAlways},
                                      {cPipelineMean, kAlways},
                                      {cPipelineVar, kAlways},
                                      {cOnHandMean, kAlways},
                                      {cOnHandVar, kAlways},
                                      {cBacklogMean, kAlways},
                                      {cBacklogVar, kAlways},
                                      {cShortfallMean, kAlways},
                                      {cShortfallVar, kAlways},
                                      {cReadyRate, kAlways},
                                      {cFillRate, kAlways},
                                      {cBackorderRatio, kAlways},
                                      {cUnitPenaltyCost, kS8},
                                      {cStatus, kAlways},
                                      {cEnd, 0}};
// Uses the OrderQuantity and ReceiptQuantity names of the shared fields, so OrderMean and
// PlannedReceiptMean must stay out of this list. In computed rows after period 1 the order columns
// are missing, and ReceiptQuantity shows the scheduled amount, or 0 without a series.
const LayoutEntry kLayoutPolicyOrder[] = {
    {cNetworkId, kAlways},       {cSkuLoc, kAlways},
    {cDescription, kD},          {cEchelon, kAlways},
    {cPeriod, kAlways},          {cPeriodDesc, kP},
    {cReorderLevel, kAlways},    {cOrderUpToLevel, kAlways},
    {cSafetyStock, kAlways},     {cOptimalReceipt, kS},
    {cOrderQuantity, kAlways},   {cAllocatedQuantity, kAlways},
    {cReceiptQuantity, kAlways}, {cUnitPenaltyCost, kS},
    {cStatus, kAlways},          {cEnd, 0}};
// Three fillers supply these columns in turn: policy, prediction, then the placed orders, which
// overwrite what the simulation put in the order and receipt fields for period 1.
// AllocatedQuantity is conditional here, unlike in the two order layouts above.
const LayoutEntry kLayoutPolicyOrderKpi[] = {{cNetworkId, kAlways},
                                             {cSkuLoc, kAlways},
                                             {cDescription, kD},
                                             {cEchelon, kAlways},
                                             {cPeriod, kAlways},
                                             {cPeriodDesc, kP},
                                             {cReorderLevel, kAlways},
                                             {cOrderUpToLevel, kAlways},
                                             {cSafetyStock, kAlways},
                                             {cOptimalReceipt, kS},
                                             {cExternalDemandMean, kAlways},
                                             {cExternalDemandVar, kAlways},
                                             {cInternalDemandMean, kAlways},
                                             {cInternalDemandVar, kAlways},
                                             {cOrderMean, kAlways},
                                             {cOrderVar, kAlways},
                                             {cAllocatedQuantity, kS},
                                             {cPlannedReceiptMean, kAlways},
                                             {cPlannedReceiptVar, kAlways},
                                             {cPipelineMean, kAlways},
                                             {cPipelineVar, kAlways},
                                             {cOnHandMean, kAlways},
                                             {cOnHandVar, kAlways},
                                             {cBacklogMean, kAlways},
                                             {cBacklogVar, kAlways},
                                             {cShortfallMean, kAlways},
                                             {cShortfallVar, kAlways},
                                             {cReadyRate, kAlways},
                                             {cFillRate, kAlways},
                                             {cBackorderRatio, kAlways},
                                             {cUnitPenaltyCost, kS},
                                             {cStatus, kAlways},
                                             {cEnd, 0}};
// The service measures come from the stationary results and the SKU-location's own target, not
// from the period, so they repeat on each computed period row of a SKU-location.
const LayoutEntry kLayoutOptimization[] = {
    {cNetworkId, kAlways},    {cSkuLoc, kAlways},         {cDescription, kD},
    {cReadyRate, kAlways},    {cFillRate, kAlways},       {cBackorderRatio, kAlways},
    {cEchelon, kAlways},      {cPeriod, kAlways},         {cPeriodDesc, kP},
    {cReorderLevel, kAlways}, {cOrderUpToLevel, kAlways}, {cSafetyStock, kAlways},
    {cOptimalReceipt, kS},    {cStatus, kAlways},         {cEnd, 0}};

// By OutputLayout.
const LayoutEntry* const kLayouts[kOutputLayoutCount] = {
    kLayoutStationary,  kLayoutPolicy,         kLayoutCreateOrder, kLayoutPredict,
    kLayoutPolicyOrder, kLayoutPolicyOrderKpi, kLayoutOptimization};

// Tells whether a conditional column belongs to this step's output. DefineOutput asks twice for
// each entry, once to count and once to bind, so the answer must depend on nothing that changes
// between the two passes.
bool Holds(const StepContext* ctx, int condition) {
  switch (condition) {
    case kD:
      // The same test guards the allocation in CreateOutputRow, so the column is bound just when
      // its buffer was requested.
      return ctx->NodeMap->Description != 0;
    case kP:
      return ctx->DemandMap->PeriodDesc != 0;
    case kA:
      // Both parts are needed: more than a single echelon, and a pipeline cost among the arc
      // variables. FillStationary computes the cost regardless, and without the column it is not
      // written.
      return ctx->SingleEchelon == 0 && ctx->ArcMap->PipelineCost != 0;
    case kS:
      return ctx->Spo != 0;
    // The prediction layout of a run mode that places the first period's
    // orders (ORDER_KPI, not PREDICTKPI) shows their unit penalty cost.
    case kS8:
      // FillPredictionRow calls FillPredictedOrders under this same flag. Without it nothing would
      // set the penalty cost of a computed row, and the column would be missing throughout those
      // rows.
      return ctx->Spo != 0 && RunModeOf(ctx).FirstPeriodOrders;
    // Takes kAlways and also a value without a case, so a new condition left out of this switch
    // would show its column in each run.
    default:
      return true;
  }
}

}  // namespace

// Must succeed before DefineOutput, which binds the output columns to addresses inside this
// record. ProduceOutputRow then rewrites the same record for each row, so it must neither move nor
// be replaced while the output is in use.
OutputRow* CreateOutputRow(StepContext* ctx) {
  auto* row = frame::PoolNew<OutputRow>(ctx->Pool);
  if (row != nullptr) {
    // The extra byte holds the terminator that SetText puts after the blank-padded text: an
    // identifier length of 8 takes 9 bytes.
    row->NetworkId = static_cast<char*>(
        frame::PoolAlloc(ctx->Pool, static_cast<std::size_t>(ctx->NodeMap->NetworkIdLength) + 1));
    row->SkuLoc = static_cast<char*>(
        frame::PoolAlloc(ctx->Pool, static_cast<std::size_t>(ctx->NodeMap->SkuLocLength) + 1));
    if (ctx->NodeMap->Description != 0)
      row->Description = static_cast<char*>(frame::PoolAlloc(
          ctx->Pool, static_cast<std::size_t>(ctx->NodeMap->DescriptionLength) + 1));
  }
  // One check covers the four allocations. A null Description counts as a failure only when the
  // variable is mapped; otherwise null is its normal state, and ProduceOutputRow tests for it
  // before writing.
  if (row == nullptr || row->NetworkId == nullptr || row->SkuLoc == nullptr ||
      (ctx->NodeMap->Description != 0 && row->Description == nullptr)) {
    ReportOutOfMemory(ctx);
    return nullptr;
  }
  // Set last, so the context never points to a record that lacks one of its buffers.
  ctx->Output = row;
  return row;
}

// Walks the layout twice, because the column count is needed to create the data set before the
// first variable can be added. The second pass adds the variables in layout order.
Status DefineOutput(StepContext* ctx) {
  const LayoutEntry* layout = kLayouts[static_cast<int>(RunModeOf(ctx).Layout)];
  OutputRow* row = ctx->Output;
  int count = 0;
  // For the policy layout this gives 8 when none of its conditions hold and 11 when the
  // description, the period description and the optimal receipt are all shown.
  for (const LayoutEntry* e = layout; e->Column != cEnd; ++e)
    if (Holds(ctx, e->Condition)) ++count;
  tov_output* handle = nullptr;
  frame::CreateOutput(ctx->OutputSpec, count, &handle);
  if (handle == nullptr) return frame::kOutOfMemory;
  ctx->OutputHandle = handle;

  tov_var_desc desc;
  frame::InitDescriptor(&desc);
  for (const LayoutEntry* e = layout; e->Column != cEnd; ++e) {
    // Has to skip the same entries as the counting pass, or the variables added would not match
    // the count given to CreateOutput.
    if (!Holds(ctx, e->Condition)) continue;
    const ColumnDef& c = kColumns[e->Column];
    void* buffer = nullptr;
    // The defaults fit the numeric columns, whose buffers are doubles of 8 bytes. The text cases
    // below replace both length and type.
    int32_t length = 8;
    int32_t type = TOV_NUMERIC;
    switch (e->Column) {
      case cNetworkId:
        buffer = row->NetworkId;
        length = ctx->NodeMap->NetworkIdLength;
        type = TOV_CHARACTER;
        break;
      case cSkuLoc:
        buffer = row->SkuLoc;
        length = ctx->NodeMap->SkuLocLength;
        type = TOV_CHARACTER;
        break;
      case cDescription:
        buffer = row->Description;
        length = ctx->NodeMap->DescriptionLength;
        type = TOV_CHARACTER;
        break;
      case cStatus:
        buffer = row->Status;
        // The width without the terminator, which is the eleventh byte of Status. The texts
        // SetStatus receives, such as SUCCESSFUL, fill the 10 characters exactly, and a longer one
        // would not fit.
        length = 10;
        type = TOV_CHARACTER;
        break;
      default:
        // The cast to char* makes the offset count bytes rather than whole records. A text column
        // must not reach this line, since its offset of -1 would point before the record; a new
        // one needs its own case above.
        buffer = reinterpret_cast<char*>(row) + c.Field;
        break;
    }
    if (length < 1) length = 1;
    desc.name = c.Name;
    desc.name_length = static_cast<int32_t>(std::strlen(c.Name));
    desc.label = c.Label;
    desc.label_length = static_cast<int32_t>(std::strlen(c.Label));
    desc.type = type;
    desc.length = length;
    frame::AddVariable(handle, &desc, buffer, length);
    if (e->Column == cPeriodDesc) frame::InitDescriptor(&desc);
  }
  if (frame::FinishDefinition(handle) != 0) {
    frame::CloseDataSet(handle);
    // The handle was stored before the variables were added, so it is cleared here to keep the
    // context from holding a closed data set.
    ctx->OutputHandle = nullptr;
    return frame::kOutOfMemory;
  }
  return frame::kOk;
}

}  // namespace tov::velt
