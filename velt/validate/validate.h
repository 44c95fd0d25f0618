// validate.h - checks of VELT's input data.
//
// Row checks test every row of a network before it is stored: each rule that
// fails records one numbered message in the row's context (see
// velt/input/messages.h) and the row is not stored;
// defaults replace missing values of optional variables; names are trimmed
// and upper-cased. Network checks run in the network's preparation sequence
// and test what needs several rows: sort order, duplicates, demand moments,
// service settings, order limits against demand, holding costs.
//
// Every check returns 0 or 1008 (the messages have been reported); the
// holding-cost check only warns and returns 0. Checks never stop at the
// first bad value: all rows and SKU-locations are examined.
#ifndef TOV_VELT_VALIDATE_VALIDATE_H
#define TOV_VELT_VALIDATE_VALIDATE_H

#include "velt/model.h"

namespace tov::velt {

// Row checks, one per input data set. Each runs the checks of the current
// run mode (ctx->Mode) on one row, in the run mode's order, every check even
// after one failed (except those that need every earlier check passed: the
// lead-time range, the order-size limits, the self arc, the level order).
// A check of an optional variable runs only when its variable is present in
// the variable map. The row record is changed in place: names trimmed and
// upper-cased with the host's translation, defaults for missing values of
// optional variables, ORDERMIN/ORDERMAX moved to batch-size multiples.
//   ctx->Net  the current network; its tables allocated (AllocateTables),
//             the slot at the table's fill count not yet used.
//   Result    0 when the row passed: it is copied into the slot at the fill
//             count (what is copied depends on the run mode); 1008 when at
//             least one rule fired: each fired rule has reported one message
//             (ReportDataMessage) and the slot is left as it was. The fill
//             count grows by one either way.
// Whole numbers kept in 32-bit fields (lead times, PBR, NEXTREPLENISH,
// BATCHSIZE, PERIOD) above 2147483647 are rejected with message 1010, the
// bound as third argument; means, variances, costs, ORDERMIN and AMOUNT
// above the huge-value guard with message 1009, like the other unbounded
// inputs.
Status CheckNodeRow(StepContext* ctx, NodeRow* row);
Status CheckArcRow(StepContext* ctx, ArcRow* row);
Status CheckDemandRow(StepContext* ctx, DemandRow* row);
Status CheckInventoryRow(StepContext* ctx, InventoryRow* row);

// Network checks, steps of the network's preparation. Each reads the
// current network's tables (counts NodeCount, ArcCount, DemandCount,
// InventoryCount, every row stored), examines every row or SKU-location
// before it returns, and returns 0 or 1008 (messages reported).

// Sorts the SKU-location table by SkuLoc as unsigned bytes (a prefix
// first), moving whole node records; not stable. Every later node index
// refers to this order. Cannot fail.
void SortNodes(StepContext* ctx);
// Nodes sorted: message 1007 for each node whose name equals the one before
// it (SKU-location context of the second).
Status CheckDuplicateNodes(StepContext* ctx);
// Demand rows sorted by SkuLoc (and Period outside OPTISL/EVALISL): message
// 1005 for each row equal to the one before it in SkuLoc and, outside
// OPTISL/EVALISL, Period; period context when the PERIOD variable is
// present, SKU-location context otherwise.
Status CheckDuplicateDemand(StepContext* ctx);
// Inventory rows sorted by SkuLoc, Period: message 1006 (period context) for
// each row equal to the one before it.
Status CheckDuplicateInventory(StepContext* ctx);
// Demand rows linked to their nodes (NodeIndex): rejects zero means with a
// variance (1021) and, for non-intermittent demand (DemandInterval up to
// 1 + 1.05e-8), positive means without one (1015); clips the Variance in
// place to MAXCV (warning 1025) or MINCV (warning 1022). When no row failed,
// sets ctx->DispersionRatio to the sum of the demand deviations over the
// sum of the means (1.0 for a mean sum up to 0.00001 or no rows); on a
// failure it leaves the ratio alone and returns 1008.
Status CheckDemandMoments(StepContext* ctx);
// Sorts the arc table by Predecessor, then Successor (unsigned bytes),
// moving whole arc records; not stable. Cannot fail.
void SortArcs(StepContext* ctx);
// Echelon levels known: normalises each node's ServiceType text in place
// (upper case, trimmed; empty or no SERVICETYPE variable: "RR") and sets its
// service code (RR 1, FR 2, BR 3, WT 1); an unknown type reports 1020 and
// ends the check with 1008 before the levels. Then each ServiceLevel (of
// echelon-1 nodes only in OPTISL and OPTIMIZATION) must be present (1024),
// at least 0.00001 (1023) and, unless the code is BR, at most 0.99999
// (1010).
Status CheckServiceSettings(StepContext* ctx);
// Echelons assigned (AssignEchelons), in OPTISL and OPTIMIZATION: the same
// checks of ServiceLevel for each supplier that became demand-facing
// because none of its successors has demand (its own target is then an
// input, which CheckServiceSettings, run on the structural echelons, did not
// see).
Status CheckServiceLevelsOfNewLeaves(StepContext* ctx);
// Stationary and internal demand known: message 1017 for each node whose
// OrderMax is not above its mean demand per period (ExternalDemandMean at
// echelon 1; else InternalDemandMean plus the average of its DemandSeries
// means over the horizon).
Status CheckOrderMaxAgainstDemand(StepContext* ctx);
// Echelon groups built: warning 1011 for each node of levels 1 to
// MaxEchelon - 1 supplied by SKU-locations whose HoldingCost is not above
// the sum of their HoldingCost times the arc quantity. Always 0.
Status CheckEchelonHoldingCost(StepContext* ctx);

}  // namespace tov::velt

#endif
