// output.h - VELT's output data set: the layout of each run mode and the
// rows written for every network.
//
// The driver defines the output once per step (DefineOutput) and, after each
// network, asks ProduceOutputRow for the network's rows one at a time,
// appending the output row record after each. A row is computed, inactive
// (a SKU-location without demand) or a failure row that carries the
// network's status in _STATUS_.
#ifndef TOV_VELT_OUTPUT_OUTPUT_H
#define TOV_VELT_OUTPUT_OUTPUT_H

#include "velt/model.h"

namespace tov::velt {

// The values of the row being written; every output column is bound to one
// field. OrderMean and OrderQuantity share a field, and so do
// PlannedReceiptMean and ReceiptQuantity (no layout has both of a pair).
struct OutputRow {
  char* NetworkId;    // NODEDATA network identifier length + 1
  char* SkuLoc;       // NODEDATA SKU-location length + 1
  char* Description;  // description length + 1; null when not bound
  char Status[11];
  double Echelon, Period, PeriodDesc;
  double ReadyRate, FillRate, BackorderRatio;
  double ReorderLevel, OrderUpToLevel, SafetyStock, OptimalReceipt;
  double ExternalDemandMean, ExternalDemandVar, InternalDemandMean, InternalDemandVar;
  double OrderMean;  // also OrderQuantity
  double OrderVar;
  double AllocatedQuantity;
  double PlannedReceiptMean;  // also ReceiptQuantity
  double PlannedReceiptVar;
  double PipelineMean, PipelineVar, PipelineCost;
  double OnHandMean, OnHandVar, BacklogMean, BacklogVar, ShortfallMean, ShortfallVar;
  double DelayMean, DelayVar;
  double OhHoldingCost, UnitPenaltyCost;
};

// Allocates the output row record in the step pool; null after message 1012.
OutputRow* CreateOutputRow(StepContext* ctx);
// Creates OUT= with the run mode's layout bound to the output row record;
// 0, or 1016 when the host could not create it.
Status DefineOutput(StepContext* ctx);
// Fills the output row record with the next row of the current network:
// 0, or -1 when the network has no further row.
Status ProduceOutputRow(StepContext* ctx);

}  // namespace tov::velt

#endif
