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
// sort in place with a heap sort (O(n log n), the same order), which uses
// the rows' NodeIndex while it runs: they come before the rows are linked
// (row_sort.h).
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

// The bytes the network's sample paths and simulations are expected to take
// (SimulationBytes), and the pipeline step that compares them with the
// memory budget (the host setting MEMSIZE, in bytes; absent or 0: no
// budget) before any sample path is drawn. Per replication and period, an
// active node takes 8 bytes of demand samples when it has demand and 16 of
// demand and order samples in the simulated policy; per replication 8
// bytes of lead times and waits; per period kPeriodBytes of policy arrays
// and simulation statistics, and kServingBytes when the run mode draws
// serving orders (the words and orders of a block of replications). More than the budget: message
// 1042 (network, R, nodes, T, bytes, budget) and 1016, so the network's rows say OUT_OF_MEM and the
// step goes on with the next network; otherwise 0.
inline constexpr double kPeriodBytes = 512;
inline constexpr double kServingBytes = 128;
double SimulationBytes(const StepContext* ctx);
Status CheckSimulationMemory(StepContext* ctx);

// ReviewLength of one node from its OrderFlags (both must exist; otherwise
// nothing happens): an order period holds the distance to the next one (at
// the last, max(T - i, c) with c = 1 for SS and Pbr for BS), other periods
// count down to the next order period. An SS node whose average review
// length a over its order periods reaches Pbr + 0.5 gets Pbr = round(a),
// at most kLongestSpan.
// A node without any order period gets T - i in period i.
void ComputeReviewLengths(StepContext* ctx, NodeRecord* node);

// ComputeReviewLengths for every node (a pipeline step). Always 0.
Status ComputeAllReviewLengths(StepContext* ctx);

// The per-period arrays every node needs before the policy steps: creates
// AmountSeries (zero), ReorderLevelSeries and OrderUpToSeries (missing) where
// they do not exist yet. 0 or 1016; in run mode 4 frame::kEndNetworkLoop instead
// of 1016 (frame/status.h: the driver ends its network loop).
Status AllocateWorkingArrays(StepContext* ctx);

// ---------------------------------------------------------------------------
// Stationary multi-echelon evaluation (stationary.cpp)
// ---------------------------------------------------------------------------

// The model request of DEMANDMODEL= for distribution records: the discrete
// fit (9) or the continuous one (8).
dist::DistKind ModelRequest(const StepContext* ctx);

// The library's service kind of a node's service code (RR, FR, BR; any
// other code reads as RR).
dist::ServiceKind ServiceKindOf(int16_t code);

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

// Evaluates every active node, upstream groups first (EvaluateStationaryNode)
// and sets Net->HoldingCostTotal to the pairwise sum, in node order, of the
// nodes' OnHandCost (Net->CostSums). Uses one distribution record per node
// and the tree of sums, created in the network pool on the first call for a
// network (0 or 1016 then); later calls allocate nothing.
Status EvaluateStationaryNetwork(StepContext* ctx);

// Evaluates one active node whose suppliers hold their results: lead-time
// and waiting moments, protection interval, the order-up-to level meeting
// its ServiceLevel, ready rate, fill rate, backorder ratio, safety stock,
// period on-hand and backlog, OnHandCost = OnHandMean * HoldingCost,
// delivery delay. Needs the node's distribution record; leaves
// HoldingCostTotal alone.
void EvaluateStationaryNode(StepContext* ctx, int32_t node);

// Evaluates again the `count` nodes listed (indices into Net->Nodes; the
// inactive ones are skipped), in the order given, which must put every
// node after those of its suppliers that are listed, and refreshes
// HoldingCostTotal from their new costs. When every node not listed holds
// the results of an evaluation with the current targets and the list holds
// every node whose results the changed targets can reach, the network ends
// up exactly, to the bit, as EvaluateStationaryNetwork would leave it. 0, or
// 1016 when the first evaluation of the network cannot get its memory.
Status EvaluateStationaryNodes(StepContext* ctx, const int32_t* nodes, int32_t count);

// EvaluateStationaryNodes where only the first node listed has a changed
// target (the list as there: that node and every node it can reach): the
// first node is evaluated, and each later one only when one of its suppliers
// evaluated here came out with other results (to the bit) in what its
// customers read (ready rate, delay, level, protection). A node whose
// suppliers came out the same would come out the same and keeps its
// results; so the change is followed only as far as it reaches. `changed`
// (NodeCount entries, all 0) is scratch and comes back all 0; `evaluated`
// (count entries) receives the nodes evaluated. The network ends up as with
// EvaluateStationaryNodes, to the bit. 0, or 1016 as there.
Status EvaluateStationaryBelow(StepContext* ctx, const int32_t* nodes, int32_t count,
                               int32_t* changed, int32_t* evaluated);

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
// order each period (counted here from the supplier's list; the evaluation
// itself uses the count St.ActiveSuccessors that it keeps).
void AllocatedShortfall(StepContext* ctx, int32_t node, int32_t supplier);
// A supplier's backlog shares sum, per period, a term for every number of
// the other successors served first, until the terms become negligible:
// term by term up to 256 terms, beyond that by an adaptive rule (the mean
// within about 1e-8 relative, the variance 1e-3; see README). With `exact`,
// every sum is taken term by term (the reference the tests compare
// against); for this thread.
void SetExactShareSums(bool exact);
// How many sums this thread has taken by the rule.
int64_t ShareSumsByRule();
// ComputeDelay: DelayMean = BacklogMean / mu and DelayVar = max(0,
// (BacklogVar mu - sigma^2 BacklogMean) / mu^3); 0 and 0 for a node without
// demand (mu below 2^-26.5).
void ComputeDelay(StepContext* ctx, int32_t node);

// ---------------------------------------------------------------------------
// Service-level optimisation of the upstream SKU-locations (optisl.cpp)
// ---------------------------------------------------------------------------
// The targets of the demand-facing nodes (echelon 1) are given; those of the
// nodes above are chosen so that the network's holding cost
// (HoldingCostTotal) is as small as possible. The steps run in this order
// after PropagateInternalDemand. The stationary demand of every node is
// StationaryDemandOf: an upstream node serves its own external demand too.

// PathCount and PathUses of every node and Net->SerialPaths: every path
// from a node without supplier (EXTERNAL supplies it) down to a leaf, the
// paths of a node's first successor (with paths) first. 0, or 1016 when the
// table cannot get its memory (also when it would exceed 2^31 - 1 cells).
Status BuildSerialPaths(StepContext* ctx);

// LeafPenaltyCost of every echelon-1 node: the unit penalty cost whose
// newsvendor fractile is the ready rate its target implies, over its lead
// time plus review periods (dist::ImpliedPenaltyCost). Always 0.
Status ComputeLeafPenaltyCosts(StepContext* ctx);

// Solves every serial path as a serial chain (dist::SolveSerialChain; the
// leaf with its penalty cost, an upstream node's holding cost times the
// quantity it ships to the next node of the path), averages each node's
// ReadyRate, FillRate and BackorderRatio over the paths through it, and
// gives every node above echelon 1 the average of its own measure as its
// ServiceLevel. 0, or 1016 when the chain records cannot get their memory.
Status SolveSerialPaths(StepContext* ctx);

// Improves the ServiceLevel of every node above echelon 1, one node at a
// time (echelon 2 first, in group order), by a search over its target
// (bracketing, then parabolic steps) on HoldingCostTotal, in passes repeated
// while a pass lowered the cost by more than 0.001 % (one pass when
// echelon 2 holds a single node and nothing is above it; at most 100
// passes). A trial point evaluates again only the node and the nodes it
// supplies, directly or further down. OPTISLBUFFER= (ctx->SlBuffer) widens
// the bracket: a middle point within that fraction of its neighbours'
// costs is bracketed. Iteration limits log message 313 and the search goes
// on with the points it has. Ends with ServiceLevel = max(best found,
// 1e-5) above echelon 1 and one full evaluation with those targets, whose
// results are the ones reported. 0 or 1016.
Status OptimizeServiceLevels(StepContext* ctx);

// The network's cost as a function of one node's target, for SearchTarget.
struct TargetCost {
  double (*Evaluate)(void* context, double target);
  void* Context;
};
struct TargetPoint {
  double Target;
  double Cost;
};

// The search of one node's target inside OptimizeServiceLevels. Start point
// x0 (capped at 0.99999 - 2^-26.5 unless the target is a backorder ratio;
// below 1e-5, 1e-5 + 2^-26.5), whose cost is `best` unless `best` is still
// 709.78 or more, in which case x0 is evaluated and `best` lowered to its
// cost. Then the triple x0/2, x0, up(x0) (up(x) = 2x for a backorder ratio,
// else min((x + 1)/2, 0.99999 - 2^-26.5)) is moved toward its cheaper end
// until its middle point costs, times 1 - buffer, no more than both ends or
// it is narrower than 1e-5 (at most 100 steps), and refined by parabolic
// steps (at most 100) until the middle cost is within 1e-5 (relative) of an
// end's. Each limit reached logs message 313 and the search goes on with
// the points it has. Returns the best point found.
TargetPoint SearchTarget(const TargetCost& cost, double x0, bool backorder_ratio, double buffer,
                         double& best);

// EvalPeriodOnHand: on-hand (mean, variance) at rec.Level averaged over the
// review periods c = L+1 .. L+R of a record set up like those of
// EvalPeriodBacklog (ProtectionMean, ProtectionVar, LeadTimePeriods,
// ReviewPeriods, DistType holding the model request). With MeanOnly = 1
// only the mean is computed (variance 0). Restores ProtectionMean,
// ProtectionVar and DistType. Returns 0.
Status EvalPeriodOnHand(dist::DistRecord& rec, dist::MeanVar& out);

// ---------------------------------------------------------------------------
// Policy method and closed-form periodic policy (policy_method.cpp,
// closed_form.cpp)
// ---------------------------------------------------------------------------

// Net->Algorithm values.
enum PolicyAlgorithm : int32_t { kClosedForm = 0, kLocation = 1, kNetworkWide = 2 };

// The method choice of the periodic run modes. Every active SS node with a
// fixed cost above 2^-53 gets the review period r = round(sqrt(2 FixedCost /
// (d HoldingCost))) (d its stationary demand per period: external, plus
// internal above echelon 1; r capped at 2^31 - 1, also when d HoldingCost is
// 0) as its Pbr when r is longer and PBROVERRIDE=YES; it then becomes a BS
// node when Pbr = 1 or Pbr d <= 1. Net->Algorithm = ALGORITHM$= in
// OPTPOLICY, CREATEORDER and POLICY_ORDER, NETWORK in the other run modes
// and for LOCATION on a network of one echelon. Always 0.
Status ChoosePolicyMethod(StepContext* ctx);

// The closed-form policy of a network, echelon 1 upwards: per active node
// BuildTotalDemand (above echelon 1), ComputeReviewLengths,
// BuildProtectionSeries, ClosedFormLevels, BuildOrderSeries; then, with
// SPO$=YES, ClosedFormReceipts of every active node in the same order.
// Stops at the first non-zero status: 1008 (a level search gave no finite
// level; message 1009 reported) or 1016.
Status ClosedFormPolicy(StepContext* ctx);

// The steps of ClosedFormPolicy for one active node whose successors are
// done. "The working demand" D(t) of a node is, at echelon 1, its
// DemandSeries thinned by its DemandInterval d > 1 + 2^-26.5 to (m/d, (m^2
// (1 - 1/d) + v)/d) (demand of size m in a period with probability 1/d), and
// above echelon 1 its TotalDemandSeries; periods at or beyond the horizon
// take the values of period T - 1. Each creates the arrays it writes (network
// pool) and returns 0 or 1016 unless said otherwise.
//
// BuildTotalDemand: TotalDemandSeries = sum over active successors s of q
// OrderSeries(s) (variance q^2) with q the arc quantity, plus the node's own
// external demand thinned as above.
Status BuildTotalDemand(StepContext* ctx, NodeRecord* node);
// BuildProtectionSeries: for every order period i with review length g, the
// demand over x = g + E[L] periods from i, E[L] and Var[L] the lead-time
// moments plus the waiting time at the node's supplier (stationary
// evaluation): whole periods, then the fraction x - floor(x) of the next;
// Var[L] adds (mean/x)^2 Var[L]. CycleDemand[i] = the mean demand over
// LeadTime + g periods from i. Both are 0 in other periods. Needs the
// node's ReviewLength (ComputeReviewLengths).
Status BuildProtectionSeries(StepContext* ctx, NodeRecord* node);
// ClosedFormLevels: ReorderLevelSeries and OrderUpToSeries per period:
// missing outside order periods; the first order period is solved by the
// level search of the node's service type on its ProtectionSeries (review
// length and LeadTime as review and lead periods); a later order period is
// solved again only when z = |mu_a - mu_b| / sqrt((v_a + v_b)/R) (the
// protection moments of the last solved period and this one, R the
// replications) exceeds STATIONARY$=, otherwise it repeats the last solved
// levels; z keeps its last value when v_a + v_b <= 2^-26.5. 0, 1008 (no
// finite level; message 1009 in the period context) or 1016.
Status ClosedFormLevels(StepContext* ctx, NodeRecord* node);
// The levels of order period t for protection demand p (SolveLevelsByPeriod):
// 0, or the status of a failed search (reported).
using PeriodSolver = Status (*)(void* context, int32_t t, const MomentPair& p, double& level,
                                double& reorder);
// ClosedFormLevels with another level search: missing levels outside order
// periods, `solve` for the first order period and for every later one whose
// protection demand moved by more than STATIONARY$= (the statistic z
// above), the last levels repeated otherwise. Stops at the first non-zero
// status of `solve`; 0 or 1016 besides.
Status SolveLevelsByPeriod(StepContext* ctx, NodeRecord* node, PeriodSolver solve, void* context);
// BuildOrderSeries: the expected order of every order period. The first
// order period i orders the demand of its ReviewLength[i] periods (beyond the
// horizon: period T - 1's). A later order period j orders the demand since
// the previous one, i .. j-1, plus the rise Delta of the order-up-to level;
// when the level drops (Delta < 0), only the demand beyond the drop: the
// backlog moments of that demand at -Delta. 0 elsewhere.
Status BuildOrderSeries(StepContext* ctx, NodeRecord* node);
// ClosedFormReceipts: OptimalReceipt (T values) from the levels C[t] meeting
// the service target on the cumulative demand of periods 0 .. t with lead
// time t and one review period: C[0], then max(C[t] - C[t-1], 0). C[T-1] is
// the period's order-up-to level when the network has one echelon and the
// node is BS with an order in T-1, else the smaller of the two. All missing
// for an RR or FR target below 1e-4. 0, 1008 (no finite level; message 1009)
// or 1016.
Status ClosedFormReceipts(StepContext* ctx, NodeRecord* node);

// D(t), the working demand of a node in period t (0 <= t < T) as the
// policy steps read it (see above): thinned DemandSeries at echelon 1,
// TotalDemandSeries above (0 while it does not exist).
MomentPair WorkingDemandAt(const NodeRecord& node, int32_t t);

// The level search of a service code (kServiceFr, kServiceBr; any other
// code searches a ready rate) for `target` on `rec`, whose protection
// moments, periods, DistType and ContinuousLevels the caller set. Leaves
// Level and ReorderLevel in rec; false when they are not finite.
bool SolveLevelFor(dist::DistRecord& rec, int16_t service_code, double target);

// Message 1009 (period context, DEMANDDATA) for period t of a node whose
// demand `sum` (over a protection interval, or cumulative) gave no finite
// level: names MEAN or VARIANCE with the period's own demand value. 1008.
Status ReportUnsolvable(StepContext* ctx, const NodeRecord& node, int32_t t, const MomentPair& sum);

// ---------------------------------------------------------------------------
// Simulated policy (simulated_policy.cpp, network_correction.cpp)
// ---------------------------------------------------------------------------
// The levels of every node and order period are found by simulation over
// the sample paths, echelon 1 upwards: a node's demand samples (external,
// plus its successors' simulated orders times the arc quantity), levels set
// from the protection demand and the simulated spread of the inventory
// position after ordering, then moved until a simulation of the node alone
// meets its target within 0.5 % (LOCATION; with AMOUNT, period by period on
// windows that start from the scheduled receipts); its simulated orders
// become demand for its suppliers. With NETWORK and several echelons the
// levels are then corrected against simulations of the whole network. The
// sample paths must have been drawn (SeedNodeStreams, SampleExternalDemand,
// SampleLeadTimes, SampleWaits; SampleProcessingOrder for NETWORK). Every
// search step is bounded: a limit reached logs note 313 and keeps the
// levels reached. Node and network simulations are counted in
// Net->NodeSimulations and Net->NetworkSimulations.

// The pipeline step: the working arrays, review lengths and bounds, every
// active node in echelon order (the steps below), then, unless AMOUNT is
// given, NetworkCorrection when Net->Algorithm is NETWORK and the network
// has several echelons. Run modes 3, 6, 7 and 9 call it for every method
// but the closed form. 0, 1008 (a level search found no finite level;
// message 1009) or 1016 (message 1012; what was made is released with the
// network).
Status SimulatedPolicy(StepContext* ctx);

// The steps of SimulatedPolicy for one active node whose successors are
// done; they need the working arrays (MakePolicyScratch) and the node's
// ReviewLength. 0 or 1016 unless said otherwise.
//
// MakePolicyScratch: Net->PolicyWork (once per network).
Status MakePolicyScratch(StepContext* ctx);
// ComputeLotUnit: In.LotUnit, the multiple an RR node above echelon 1 keeps
// its levels at so that whole batches of its successors fit: lcm(B1, q1) of
// the first successor (batch size, whole part of the arc quantity), then
// gcd with lcm(Bk, qk) of every further successor whose quantity is a whole
// number of at least 2 (any other quantity makes it 1). 1 for every other
// node and when that comes to less than 1.
void ComputeLotUnit(StepContext* ctx, NodeRecord* node);
// BuildInternalSamples: InternalSamples = sum over active successors of q x
// their OrderSamples, plus the node's ExternalSamples; DemandSamples points
// at it; TotalDemandSeries[t] = moments over the replications.
Status BuildInternalSamples(StepContext* ctx, NodeRecord* node);
// SampleProtectionSeries: ProtectionSeries and CycleDemand of every order
// period from the DemandSamples (BuildProtectionSeries over samples), an
// interval reaching past the horizon scaled up from the periods inside it.
Status SampleProtectionSeries(StepContext* ctx, NodeRecord* node);
// PrepareOffsets: OrderQty (SS: the quantity covering Pbr periods; BS: 0,
// or 1 for integer levels) and the spread of the inventory position after
// ordering simulated over the DemandSamples (OffsetProbs of OffsetCells
// cells of OffsetWidth units, OffsetMax and OffsetMin rounded down,
// OffsetShift, OffsetScratch of 2 (OffsetCells - 1) + 1 doubles).
Status PrepareOffsets(StepContext* ctx, NodeRecord* node);
// SimulatedReceipts: OptimalReceipt, per period the smallest receipt that
// keeps the cumulative supply on target over the replications (the whole
// horizon with AMTLENGTH=HORIZON, else LeadTimeMax + ReviewLength[0]
// periods). Missing for an RR or FR target below 1e-4. 0, 1008 or 1016.
Status SimulatedReceipts(StepContext* ctx, NodeRecord* node);
// InitialLevels: levels of every order period over the position offsets
// (SolveLevelOverOffsets; solved again only where the protection demand
// moved, as ClosedFormLevels), rounded up to LotUnit multiples; then
// SimulationCorrection, or AmountCorrection with AMOUNT; then reorder levels
// of at least -1, order-up-to levels of at least 0, and -1 / 0 for an RR or
// FR target below 1e-4. 0, 1008 (message 1009) or 1016.
Status InitialLevels(StepContext* ctx, NodeRecord* node);
// SimulateNode: R consecutive horizons of the node alone on its
// DemandSamples with its current levels (lead time of a replication: its
// sample plus its wait); sets Sim.ReadyRate, FillRate, BackorderRatio,
// SimMeanDemand and SimVarDemand. Returns 0.
Status SimulateNode(StepContext* ctx, NodeRecord* node);
// CheckService: 0 when the node has no simulated demand or its simulated
// measure is within 0.5 % of ServiceLevel; otherwise 1 when it gives more
// service than asked, -1 when less. Records the measure in the secant
// memory.
int32_t CheckService(NodeRecord* node);
// SecantStep: the shift of the levels toward the target, whole (LotUnit
// multiples), never 0: a secant step through the last two measures, or,
// without two distinct ones, the difference of the stationary levels for
// the target and for the measure simulated. Updates the secant memory.
double SecantStep(StepContext* ctx, NodeRecord* node);
// SimulationCorrection: secant steps until a level above and one below the
// target are known (at most 100), then bisection between them (at most
// 100), then reorder levels raised to -1 keeping the distance and, with
// integer levels, both rounded up.
Status SimulationCorrection(StepContext* ctx, NodeRecord* node);
// RaiseReorderLevels: the clean-up after a correction, in every order
// period: a reorder level below -1 becomes -1 and the order-up-to level
// rises by as much (a level pair of -3.5 / 6 becomes -1 / 8.5); with integer
// levels both are then rounded up.
void RaiseReorderLevels(const StepContext* ctx, NodeRecord* node);
// AsksForNoStock: an RR or FR target below kNoTarget asks for no stock (the
// closed form then plans no receipts).
inline constexpr double kNoTarget = 1e-4;
bool AsksForNoStock(const NodeInput& in);
// ClearStockForNoTarget: for such a target, reorder level -1 and order-up-to
// level 0 in every order period.
void ClearStockForNoTarget(const StepContext* ctx, NodeRecord* node);
// AmountCorrection: with scheduled receipts, every order period i whose
// window i .. i + LeadTimeMax + Pbr lies inside the horizon, in time order,
// is moved until the service simulated over its window is within 1 % of
// ServiceLevel: an over-achieving period's level is lowered (searched
// between 0 and its level), an under-achieving one raises the order periods
// j = i, i-1, ... in turn until the target is met or the orders of j are
// always cut to OrderMax. Returns 0.
Status AmountCorrection(StepContext* ctx, NodeRecord* node);
// GenerateOrderSamples: OrderSamples, the node's orders with its final
// levels over its DemandSamples and its whole-period LeadTime.
Status GenerateOrderSamples(StepContext* ctx, NodeRecord* node);

// The network-wide correction: starting from the levels of the node steps,
// echelon groups from the top down, every node's levels are moved by secant
// steps until a level vector above and one below its target are known (at
// most 100 network simulations per group), then bisected (at most 100),
// each step measured by a simulation of the whole network; then the
// clean-up of InitialLevels. 0 or 1016.
Status NetworkCorrection(StepContext* ctx);

// ---------------------------------------------------------------------------
// Sample paths (samples.cpp)
// ---------------------------------------------------------------------------
// The simulation-based computations (simulated policy levels, orders, KPI
// prediction) work on R = ctx->ReplicationsInUse replications of the T =
// ctx->Horizon periods. These steps draw, once per network and in this
// order, everything random they need: a stream per node, the external
// demand of every node in every period and replication, lead times and
// waits per replication, and the order in which the nodes of an echelon
// are served (as the stream's place where each group's orders begin). Later
// steps only read the results (NodeSamples, the groups' ServeStart, from
// which every simulation draws the same orders), so every simulation of a
// network sees the same paths
// and a RANDSEED= reproduces a run exactly. Arrays come from the network
// pool (R is capped by ComputeReplications so that R x nodes x T stays
// within 2^31 - 1); a generator has a pool of its own, released by
// ReleaseStreams. Each step returns 0, or 1016 after reporting message 1012
// when an array or a generator cannot be had; what was made is released
// with the network.

// A generator on the step's host record ctx->DistHost (pool "random",
// clock, SYSRANDOM, log) for the seed; null when the host refuses its pool
// or memory. Seed 0 takes a clock seed.
dist::RngState* CreateStream(const StepContext* ctx, uint32_t seed);

// The network's own stream (NetworkStream): seed 1013904.
dist::RngState* CreateNetworkStream(const StepContext* ctx);

// Releases every generator of the network (NetworkStream and the node
// streams) and clears the handles; the network pool itself stays. Safe on a
// network whose tables were never allocated.
void ReleaseStreams(Network* net);

// The seed offsets of the first 200 node positions (SeedNodeStreams).
inline constexpr int32_t kSeedTableSize = 200;
extern const uint32_t kNodeSeedTable[kSeedTableSize];

// The seed of node position i (node-table order) for RANDSEED= s0: s0 +
// table[i] (unsigned 32-bit sum) below 200; from 200 on, each further node
// applies b = max(1, (1664525 b + 1013904) mod 2^31) (reduced only when
// above 2^31, in double precision) to the seed before it, starting from
// s0 + table[199].
uint32_t NodeSeed(uint32_t s0, int32_t position);

// SeedNodeStreams: Paths.Stream of every node (active or not, in node-table
// order) from NodeSeed(RANDSEED=, i). 0 or 1016.
Status SeedNodeStreams(StepContext* ctx);

// SampleExternalDemand: ExternalSamples (R x T) of every active node with a
// DemandSeries, from its stream, period by period: mean m <= 2^-26.5 gives
// 0; a variance above 2^-26.5 is fitted (FitContinuous with
// DEMANDMODEL=CONTINUOUS, FitDiscrete otherwise) and sampled by DistSample
// with the node's DemandInterval; otherwise every replication gets m, or,
// with DemandInterval d > 1 + 2^-26.5, m with probability 1/d and 0 else
// (one uniform per replication). Streams must be seeded. 0 or 1016.
Status SampleExternalDemand(StepContext* ctx);

// SampleLeadTime: one lead time of a node from its stream (a = LeadTimeMin,
// c = LeadTime, b = LeadTimeMax): c when a = c = b (no draw); uniform on
// [a, b] when a = c or c = b; otherwise triangular on [a - 1, b + 1] with
// mode c; rounded half up and clamped to [a, b]. Bounds that do not
// surround c (a > c or c > b) give c, as in the stationary moments.
int32_t SampleLeadTime(const NodeInput& in, dist::RngState* rng);

// SampleLeadTimes: LeadTimeSamples (R values) of every active node whose
// LeadTimeMin or LeadTimeMax differs from LeadTime. 0 or 1016.
Status SampleLeadTimes(StepContext* ctx);

// SampleWaits: WaitSamples (R values, 0 when St.WaitMean <= 1e-5) of every
// active node supplied by another node; otherwise the waits are drawn from
// the discrete fit of (St.WaitMean, St.WaitVar) by DistSample and truncated
// to whole periods. Needs the stationary evaluation. 0 or 1016.
Status SampleWaits(StepContext* ctx);

// The serving orders: for every echelon group, for every replication and
// period in that order, the group's node list shuffled with NetworkStream
// (for k = g .. 2, the entry at floor(U k) among the first k is exchanged
// with entry k), a uniformly random permutation per (r, t); a group of one
// node is served alone. SampleProcessingOrder draws none of them: it keeps
// in each group of several nodes the stream's place where its orders begin
// (ServeStart) and moves NetworkStream (made here when the network has none
// yet) past the R x T x (g - 1) uniforms they take, as the shuffles one by
// one would (past the last group's orders only when it is drawn from
// again: CatchUpNetworkStream). The simulation then draws a block of
// replications' orders at a time as it reaches them. 0 or 1016.
Status SampleProcessingOrder(StepContext* ctx);

// Moves NetworkStream past the serving orders it still owes
// (Network::StreamBehind); whatever draws from it next calls this first.
void CatchUpNetworkStream(Network* net);

// One exchange of the shuffle above, from the word y of the uniform U =
// y 2^-32: entry floor(U k) (ShufflePlace) with entry k - 1 (k counted from
// 1). The word goes through a signed conversion (y - 2^31 as a signed
// value, plus 2^31), which processors convert several at a time; every step
// is exact, so U is that of the unsigned conversion.
inline int32_t ShufflePlace(uint32_t y, int32_t k) {
  const auto centred = static_cast<int32_t>(y ^ 0x80000000u);
  const double u = (static_cast<double>(centred) + 2147483648.0) * 0x1p-32;
  return static_cast<int32_t>(u * k);
}
inline void ShuffleStep(int32_t* entry, int32_t k, uint32_t y) {
  const int32_t j = ShufflePlace(y, k);
  const int32_t swap = entry[j];
  entry[j] = entry[k - 1];
  entry[k - 1] = swap;
}

// The serving orders of echelon group `level` (0: echelon 1) for the
// replications first .. first + count - 1 and periods 0 .. periods - 1, as
// drawn from the group's ServeStart: Count node indices per (r, t) at
// ((r - first) * periods + t) * Count. False (nothing written) when the
// group has several nodes and no ServeStart, or the arguments are out of
// range.
bool ServingOrders(const Network* net, int32_t level, int32_t periods, int32_t first, int32_t count,
                   int32_t* out);

// ---------------------------------------------------------------------------
// Network simulation (simulate.cpp)
// ---------------------------------------------------------------------------
// R = ctx->ReplicationsInUse replications of the T = ctx->Horizon periods
// over the active nodes, on the sample paths drawn before (ExternalSamples,
// LeadTimeSamples, the groups' serving orders; waits are not used: the
// simulated suppliers cause them). In each period, echelon groups from the
// top down: every node orders by its levels (position = on-hand + due -
// backlogs + pipeline over the lead time; an order when it is at most
// ReorderLevel + 1e-5, up to OrderUpToLevel, in whole batches, within
// [OrderMin, OrderMax]), its suppliers ship what their stock allows (old
// backorders first, then the new requests, nodes in the serving order;
// EXTERNAL ships everything), arrivals go into stock; then external demand
// is served (old backorders first) and each node's demand, backorders and
// statistics are taken. Layout and results: simulation.h.
//
// With AMOUNT in INVENTORYDATA every replication starts afresh from the
// scheduled receipts (and, in run modes 7 and 8, the first period's unfilled
// order as due); without it the first replication receives the order-up-to
// level of period 1 in period 1 and each later one continues where the one
// before ended. Stock never starts below zero.

// Makes the simulation arrays of the network (once; later calls reuse
// them) and runs RunNetworkSimulation. 0 or 1016 (message 1012 reported).
Status SimulateNetwork(StepContext* ctx);

// Makes the simulation arrays of the network when it has none, without
// running it (for callers that set a slot's DemandWindow first). 0 or 1016
// (message 1012 reported).
Status MakeNetworkSimulation(StepContext* ctx);

// Runs all replications with the nodes' current ReorderLevelSeries,
// OrderUpToSeries and OrderFlags (they may change between runs; the samples
// do not): statistics cleared, replications simulated, then per node and
// period the moments over R of on-hand, backlog, shortfall, total demand,
// order, planned receipt and pipeline, the ready rate (share of the
// replications with demand that had no backlog), fill rate (filled over
// total demand) and backorder ratio (backlog over total demand), missing in
// periods without demand; the internal demand of every supplier; and the
// node totals (NodeRecord::Sim). Needs SimulateNetwork to have made the
// arrays (otherwise nothing happens). Returns 0.
Status RunNetworkSimulation(StepContext* ctx);

// RunNetworkSimulation for a caller that reads the node totals of the
// echelon groups from `lowest` up only (the network-wide correction of one
// group): where the orders are planned first (OrdersFirst), the groups
// below still plan their orders, the demand of those above, but are not
// shipped to, received or settled, and their node totals stay as they
// were. Returns 0.
Status RunNetworkSimulationFrom(StepContext* ctx, int32_t lowest);

// Simulates the T periods of the replications that start at `replication`
// from the state the replication before left (each continuing run) or
// afresh (AMOUNT given), adding to the statistics and to each slot's
// WindowDemand. Returns how many replications it simulated (several side
// by side when they start afresh, several in a pass where the orders are
// planned first), 0 when there is no simulation or
// `replication` is outside 0 .. R-1.
int32_t SimulatePeriods(StepContext* ctx, int32_t replication);

// Test hook: true keeps the simulation to packs of two doubles even where
// the processor runs packs of four (the results are the same).
void UseNarrowSimulationPacks(bool narrow);

// Test hook: false makes the networks built afterwards simulate period by
// period even where their orders could be planned first (the results
// agree to rounding; exactly where all quantities are whole).
void UseOrdersFirst(bool on);

// The mean and variance of n values from their sum and sum of squares:
// variance (squares - n mean^2)/(n - 1), at least 0, and 0 for n <= 1. A
// sum that is missing or overflowed gives missing moments, squares that
// overflowed a missing variance.
MomentPair SampleMoments(double sum, double squares, double n);

// The external demand a node faces in period t: its DemandSeries pair, with
// DemandInterval d > 1 + 2^-26.5 thinned to (m/d, (m^2 (1 - 1/d) + v)/d);
// (0, 0) without DemandSeries.
MomentPair ExternalDemandOf(const NodeRecord& node, int32_t t);

// ---------------------------------------------------------------------------
// Orders of the first period and allocation (orders.cpp)
// ---------------------------------------------------------------------------
// Run modes 4, 6, 7 and 8 turn the levels of period 1 (given or computed)
// and the current inventory (AMOUNT: on hand in period 1, scheduled
// receipts after it) into the order each node places now, and share each
// supplier's stock among its successors' orders: in full when it suffices,
// otherwise in batches to the successor whose next batch lowers the
// expected cost of shortage most. The steps run in this order; each
// returns 0 or 1016 (message 1012 reported). Results: NodeRecord::Ord, and
// for the simulation that follows in run modes 7 and 8 the first period's
// unallocated orders and requests (NodeRecord::Sim.First*).

// PrepareOrderDemand: the demand each active node expects per period
// (Pol.TotalDemandSeries) and over the protection interval of period 1
// (Pol.ProtectionSeries[0]). One echelon: review lengths, the protection
// series of the closed-form policy and the node's own demand series.
// Several echelons: review lengths of every node, then a network
// simulation of the R replications from the scheduled receipts with the
// current levels, whose total demand of each node gives its series (mean
// and population variance over R) and, for a node that may order in period
// 1, the demand over periods 0 .. min(ReviewLength[0] + LeadTime, T) - 1
// gives its protection demand.
Status PrepareOrderDemand(StepContext* ctx);

// ComputeUnitPenaltyCosts: Ord.UnitPenaltyCost of every active node: the
// penalty whose newsvendor fractile p/(h + p) is the ready rate its target
// implies (dist::ImpliedPenaltyCost on the averages over the horizon of its
// TotalDemandSeries means and variances, lead time LeadTime and review
// Pbr). Without demand (either average not positive): h r/(1 - r) with r
// the target (1 - target for a backorder ratio), kept within [0, 0.99999].
Status ComputeUnitPenaltyCosts(StepContext* ctx);

// CreateOrders: the order of period 1 of every active node, upstream
// groups first: none when period 1 is no order period, its levels are
// missing or the position (AMOUNT over periods 0 .. min(LeadTime, T - 1))
// is above the reorder level; otherwise the distance to the order-up-to
// level in whole batches within the order limits (themselves rounded
// inward to whole batches). A node supplied from outside gets its order at
// once. Then, groups downstream of the top: a node whose suppliers hold
// enough for all requests still unserved gets its order; the others of the
// group share their suppliers' stock in increments (max(BatchSize,
// OrderMin) first, then BatchSize), each to the candidate of highest
// priority p - (h + p)(o1 - o0)/increment, o0 and o1 the expected on-hand
// (EvalPeriodOnHand over its first protection interval) at its position
// plus allocation before and after the increment; a candidate is finished
// when a supplier cannot cover its next increment or the increment would
// exceed its order. Allocations arrive in AmountSeries[LeadTime]; period 1
// stops being an order period of every active node; a supplier's
// AmountSeries[0] becomes what it has left, its ReceiptQuantity what it had
// before shipping. The candidates are a binary heap: O(increments x log
// candidates) evaluations and moves; a rationing that could take more than
// 100,000 increments (orders and stock in the millions) takes increments
// of a whole multiple of the batch size instead, so that it stays within
// about that many, then shares what they leave in passes of smaller
// increments (at most half the last each time) down to one batch, so that
// no supplier keeps a full increment a candidate could still take.
Status CreateOrders(StepContext* ctx);

}  // namespace tov::velt

#endif
