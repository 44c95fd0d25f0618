// compute.h - VELT's computations on one network: the working data and the
// pipeline of each run mode.
//
// After a network's rows passed their checks, RunPipeline runs the run
// mode's steps in order: the preparation sequence (sorts, network checks,
// linking, demand and inventory series, order schedule, echelon levels,
// replications), then the computations. Each step returns 0 or a status
// (1008 data error, reported; 1016 out of memory, reported) and the first
// non-zero status ends the pipeline; it becomes the network's status.
//
// Every step works on ctx->Net, takes its memory from the network pool
// (zero-filled; released with the network) and keeps no state elsewhere.
// Data messages go through ReportDataMessage (they count against
// MAXMESSAGES=); an exhausted pool is reported once with ReportOutOfMemory.
//
// Conventions of the working data: periods are indexed 0 .. T-1 (T =
// ctx->Horizon); a period array of a node is null until a step creates it;
// "missing" is frame::Missing() and any NaN or infinity reads as missing.
#ifndef TOV_VELT_COMPUTE_COMPUTE_H
#define TOV_VELT_COMPUTE_COMPUTE_H

#include "velt/model.h"

namespace tov::velt {

// The run mode's pipeline for the current network: the mode's step list
// (pipeline.cpp), stopping at the first non-zero status, which it returns.
// A run mode outside 1 .. 9 runs nothing and returns 0.
Status RunPipeline(StepContext* ctx);

// ---------------------------------------------------------------------------
// Working data (working.cpp)
// ---------------------------------------------------------------------------

// Row sorts: stable, ascending SkuLoc compared as unsigned bytes (the order
// of the SKU-location table), ties by ascending Period (SortDemandRows,
// SortInventoryRows) or kept in input order (SortDemandRowsBySkuLoc, run
// modes 1 and 2). They cannot fail: without pool memory for the merge they
// sort in place.
void SortDemandRows(StepContext* ctx);
void SortDemandRowsBySkuLoc(StepContext* ctx);
void SortInventoryRows(StepContext* ctx);

// Matches the sorted inventory rows to the sorted SKU-location table and sets
// each row's NodeIndex. A SkuLoc that names no node: message 1036 (network
// context, INVENTORYDATA, arguments "SKULOC" and the name), NodeIndex -2,
// and 1008 once every row was tried.
Status LinkInventoryRows(StepContext* ctx);

// DemandSeries of every node with demand rows: T pairs, a row of Period p
// stored at F*(p-1) (F = FORECASTINTERVAL=, below 1 counts as 1) as (m/F,
// v/F), rows beyond the horizon ignored, then forward-filled (periods before
// the first stored one take its pair; later gaps take the pair before). A
// node whose rows all lie beyond the horizon gets (0, 0) in every period: it
// has no demand inside the horizon. With PERIODDESC bound, the row's
// description goes to PeriodDescriptions[t] (created missing-filled).
// 0 or 1016.
Status BuildDemandSeries(StepContext* ctx);

// Stationary external demand from the DemandSeries: averages m, v over the T
// periods; DemandInterval d > 1.00001 thins them to (m/d, (v + m^2 (1 -
// 1/d))/d). A node without series gets (0, 0). Always 0.
Status ComputeStationaryDemand(StepContext* ctx);

// Stationary external demand from the demand rows (run modes 1 and 2): the
// last row of a node wins; F = 1: (m, v), thinned by DemandInterval d >
// 1 + 2^-26.5 to (m/d, (m^2 (1 - 1/d) + v)/d); F > 1: (m/F, v/F). Nodes
// without rows keep (0, 0). Always 0.
Status ComputeStationaryDemandRows(StepContext* ctx);

// ReorderLevelSeries, OrderUpToSeries (created missing-filled) and
// AmountSeries (created zero) from the linked inventory rows; then the
// completeness check of the run mode (CREATEORDER, ORDER_KPI: all three
// series; PREDICTKPI: the two level series; others: AmountSeries) with
// message 1028 (SKU-location context, INVENTORYDATA) per node lacking one,
// 1008 after all nodes; then the level series are forward-filled pairwise.
// 0, 1008 or 1016.
Status BuildInventorySeries(StepContext* ctx);

// OrderFlags (and the ReviewLength array, for ComputeReviewLengths) of every
// node: without the ORDERFLAG variable, BS nodes order in periods
// NextReplenish-1 + k*Pbr and SS nodes in every period; with it, every
// inventory row sets its period's flag (non-zero = 1). A node without any
// order period: message 1034 (SKU-location context, NODEDATA), 1008 after
// all nodes. 0, 1008 or 1016.
Status BuildOrderSchedule(StepContext* ctx);

// Echelon levels from the successors (groups walked upstream from level 1);
// a level-1 node with ExternalDemandMean < 2^-53 becomes inactive (0). When
// any became inactive, MaxEchelon is recomputed and the groups and node
// order are rebuilt (GroupEchelons); MaxEchelon 0 reports message 1027
// (network context, DEMANDDATA), sets Net->NoDemand, leaves Groups null and
// returns 1008.
// 0, 1008 or 1016.
Status AssignEchelons(StepContext* ctx);

// ctx->ReplicationsInUse for the network: REPLICATIONS= (ctx->Replications),
// or max(200, floor(5000 c^2)) when that is 0 or negative (c =
// ctx->DispersionRatio); reduced to floor(2147483647 / T / nodes) (at least
// 1) with note 312 when R * nodes * T would exceed 2147483647. Always 0.
Status ComputeReplications(StepContext* ctx);

// ReviewLength of one node from its OrderFlags (both must exist; otherwise
// nothing happens): an order period holds the distance to the next one (at
// the last, max(T - i, c) with c = 1 for SS and Pbr for BS), other periods
// count down to the next order period. An SS node whose average review
// length a over its order periods reaches Pbr + 0.5 gets Pbr = round(a).
// A node without any order period gets T - i in period i.
void ComputeReviewLengths(StepContext* ctx, NodeRecord* node);

// ComputeReviewLengths for every node (a pipeline step). Always 0.
Status ComputeAllReviewLengths(StepContext* ctx);

// The per-period arrays every node needs before the policy steps: creates
// AmountSeries (zero), ReorderLevelSeries and OrderUpToSeries (missing) where
// they do not exist yet. 0 or 1016; in run mode 4 kEndNetworkLoop instead
// of 1016 (velt/driver.h: the driver ends its network loop).
Status AllocateWorkingArrays(StepContext* ctx);

// ---------------------------------------------------------------------------
// Stationary multi-echelon evaluation (stationary.cpp)
// ---------------------------------------------------------------------------

// The stationary per-period demand (mean, variance) a node is evaluated on:
// its external demand at echelon 1; above, the demand its active successors
// place on it plus its own external demand (zero for most upstream nodes).
dist::MeanVar StationaryDemandOf(const NodeRecord& node);

// Lead-time moments E[L], Var[L] from LeadTime c, LeadTimeMin a and
// LeadTimeMax b: a = c = b: (c, 0); a = c < b or a < c = b: uniform on
// [a, b]; a < c < b: triangular on [a-1, b+1] with mode c. Inconsistent
// bounds (a > c or c > b) count as a fixed lead time c.
dist::MeanVar LeadTimeMomentsOf(const NodeInput& in);

// InternalDemandMean/Var of every node of the echelon groups 2 .. MaxEchelon
// (upstream order): sum over active successors s of q_s * mean_s and
// q_s^2 * var_s, with StationaryDemandOf(s) and q_s the arc quantity; 0 for
// echelon 1. Always 0.
Status PropagateInternalDemand(StepContext* ctx);

// Evaluates every active node, upstream groups first: lead-time and waiting
// moments, protection interval, the order-up-to level meeting the service
// target, ready rate, fill rate, backorder ratio, safety stock, period
// on-hand and backlog, delivery delay; sets Net->HoldingCostTotal = sum of
// OnHandMean * HoldingCost. Uses one distribution record per node, created
// in the network pool on the first call for a network (0 or 1016 then);
// later calls allocate nothing.
Status EvaluateStationaryNetwork(StepContext* ctx);

// Steps of the evaluation of node `node` (an index into Net->Nodes); the
// node's suppliers must have been evaluated.
//
// ComputeWaitingTime: WaitMean/WaitVar and ShortfallMean/ShortfallVar of the
// node from its sorted suppliers (0 when supplied by EXTERNAL).
void ComputeWaitingTime(StepContext* ctx, int32_t node);
// SortPredecessors: the node's Predecessors (with PredecessorQty) by
// LeadTime descending, then ReadyRate ascending; stable.
void SortPredecessors(StepContext* ctx, int32_t node);
// AllocatedShortfall: ShortfallMean/ShortfallVar of `node`, its share of the
// backlog of `supplier`, which serves g >= 2 active successors in random
// order each period.
void AllocatedShortfall(StepContext* ctx, int32_t node, int32_t supplier);
// ComputeDelay: DelayMean = BacklogMean / mu and DelayVar = max(0,
// (BacklogVar mu - sigma^2 BacklogMean) / mu^3); 0 and 0 for a node without
// demand (mu below 2^-26.5).
void ComputeDelay(StepContext* ctx, int32_t node);

// EvalPeriodOnHand: on-hand (mean, variance) at rec.Level averaged over the
// review periods c = L+1 .. L+R of a record set up like those of
// EvalPeriodBacklog (ProtectionMean, ProtectionVar, LeadTimePeriods,
// ReviewPeriods, DistType holding the model request). With MeanOnly = 1
// only the mean is computed (variance 0). Restores ProtectionMean,
// ProtectionVar and DistType. Returns 0.
Status EvalPeriodOnHand(dist::DistRecord& rec, dist::MeanVar& out);

}  // namespace tov::velt

#endif
