// model.h - the VELT network model: input rows, the network record and its
// tables (SKU-locations, arcs, demand and inventory rows, echelon groups),
// and the working data the computations add to it.
//
// Rows are read into row records (one layout per input data set) kept in
// row lists that live for the step. One network at a time is modelled in a
// network record taken from the network's own pool "network"; the row checks
// store valid rows in its tables, the network code links them (arcs to
// SKU-locations, demand rows to SKU-locations, echelon levels) and the
// computations fill the working fields. Everything of a network is released
// with its pool.
//
// Texts are NUL-terminated; SKU-location, predecessor and successor names
// are trimmed and upper case once a row check has passed. Numbers that the
// host gave are doubles; whole numbers the model relies on (lead times,
// periods, review periods) are 32-bit integers.
#ifndef TOV_VELT_MODEL_H
#define TOV_VELT_MODEL_H

#include <cstdint>

#include "distlib/distlib.h"
#include "velt/velt.h"

namespace tov::velt {

// ---------------------------------------------------------------------------
// Row records (one layout per input data set; the row buffer has the same
// layout). Character fields point at buffers of the variable's length + 1.
// ---------------------------------------------------------------------------

struct NodeRow {
  char* NetworkId;
  char* SkuLoc;
  char* Description;  // null when the description role is not bound
  double LeadTime, LeadTimeMin, LeadTimeMax;
  double HoldingCost, FixedCost;
  char* PolicyType;
  double ServiceLevel;
  char* ServiceType;
  double BatchSize, OrderMin, OrderMax;
  double Pbr, NextReplenish, DemandInterval;
  // Roles bound to a variable of the other type (input/binding.cpp): the
  // values as the host handed them over, and the fields (bit i: the field at
  // byte 8 i) whose text did not read as a number.
  char* Raw;
  uint32_t Unreadable;
};

struct ArcRow {
  char* NetworkId;
  char* Predecessor;
  char* Successor;
  double Quantity, PipelineCost;
  // Roles bound to a variable of the other type (input/binding.cpp): the
  // values as the host handed them over, and the fields (bit i: the field at
  // byte 8 i) whose text did not read as a number.
  char* Raw;
  uint32_t Unreadable;
};

struct DemandRow {
  char* NetworkId;
  char* SkuLoc;
  double Period, PeriodDesc, Mean, Variance;
  // Roles bound to a variable of the other type (input/binding.cpp): the
  // values as the host handed them over, and the fields (bit i: the field at
  // byte 8 i) whose text did not read as a number.
  char* Raw;
  uint32_t Unreadable;
};

struct InventoryRow {
  char* NetworkId;
  char* SkuLoc;
  double Period, Amount, ReorderLevel, OrderUpToLevel, OrderFlag;
  // Roles bound to a variable of the other type (input/binding.cpp): the
  // values as the host handed them over, and the fields (bit i: the field at
  // byte 8 i) whose text did not read as a number.
  char* Raw;
  uint32_t Unreadable;
};

// An element of a row list.
struct RowLink {
  void* Row;  // NodeRow*, ArcRow*, DemandRow* or InventoryRow*
  RowLink* Next;
};

// ---------------------------------------------------------------------------
// SKU-locations
// ---------------------------------------------------------------------------

inline constexpr int32_t kExternal = -1;  // predecessor index of "EXTERNAL"
inline constexpr int32_t kNotFound = -2;  // SKU-location lookup: no such name

// The longest review period (PBR) and lead time (LEADTIME, LEADTIMEMIN,
// LEADTIMEMAX), in periods, that a node may have: the row checks reject
// longer ones (message 1041) and the economic review period of the method
// choice stops there. The service measures take time in proportion to the
// review period and the simulated policy memory in proportion to lead time
// plus review, so this keeps both bounded; 100000 periods are some 270
// years of days.
inline constexpr int32_t kLongestSpan = 100000;
// The largest quantity of units (demand mean, ORDERMIN, AMOUNT, reorder and
// order-up-to levels) and the largest demand variance that the row checks
// accept (message 1043). No plan reaches them, and the variances computed
// from such quantities (their squares, sums of squares over a horizon and
// replications) stay far inside the range of a double.
inline constexpr double kLargestQuantity = 1e15;
inline constexpr double kLargestVariance = 1e30;

enum PolicyCode : int16_t { kPolicyBs = 1, kPolicySs = 2 };
enum ServiceCode : int16_t { kServiceRr = 1, kServiceFr = 2, kServiceBr = 3 };

// What the node row gave, after checks and defaults, and the supply links.
struct NodeInput {
  char* SkuLoc;
  char* Description;       // null when not bound
  int32_t* Successors;     // node indices
  int32_t* Predecessors;   // node indices; kExternal for "EXTERNAL"
  double* SuccessorQty;    // arc quantity per successor
  double* PredecessorQty;  // arc quantity per predecessor
  int32_t SuccessorCount, PredecessorCount;
  int32_t LeadTime, LeadTimeMin, LeadTimeMax;
  char* PolicyType;
  char* ServiceType;
  double ServiceLevel;
  double HoldingCost;
  double FixedCost;
  double InboundPipelineCost;  // sum of the PipelineCost of the arcs into the node
  int32_t Pbr;
  int32_t BatchSize;
  int32_t LotUnit;  // order-quantity granularity; 1 when not set
  double OrderMin, OrderMax;
  int32_t NextReplenish;
  double DemandInterval;
  int32_t Echelon;      // 0 inactive, 1 faces demand, 2.. upstream
  int16_t PolicyCode;   // PolicyCode
  int16_t ServiceCode;  // ServiceCode
};

// A (mean, variance) pair of one period.
struct MomentPair {
  double Mean;
  double Variance;
};

// Demand, inventory settings and the order schedule per period.
struct NodeSeries {
  double ExternalDemandMean, ExternalDemandVar;  // stationary, per period
  double InternalDemandMean, InternalDemandVar;  // placed by the successors
  MomentPair* DemandSeries;                      // T pairs; null when the node has no demand row
  double* ReorderLevelSeries;                    // T values; null until given or computed
  double* OrderUpToSeries;                       // T values
  double* AmountSeries;                          // T values
  int16_t* OrderFlags;                           // T values: 1 = may order in the period
  int32_t* ReviewLength;                         // T values
};

// Results of the stationary multi-echelon evaluation.
struct NodeStationary {
  double PipelineMean, PipelineVar;
  double WaitMean, WaitVar;
  double ProtectionMean, ProtectionVar;
  double OrderUpToLevel;
  double ReadyRate, FillRate, BackorderRatio;
  double OnHandMean, OnHandVar;
  double BacklogMean, BacklogVar;
  double DelayMean, DelayVar;
  double ShortfallMean, ShortfallVar;
  double SafetyStock;
  double OnHandCost;  // OnHandMean * HoldingCost; 0 without a holding cost
  // Successors with Echelon != 0, counted by every evaluation of the whole
  // network (and the first one of a part of it), so that the successors of
  // a supplier find the count without walking its list each.
  int32_t ActiveSuccessors;
  // With two active successors or more: counting down from LeadTime + 1
  // periods, the first span over which the node's backlog is negligible,
  // where its successors' shares of it start (0 otherwise).
  int64_t ShareFrom;
};

// The service-level search of OPTISL and OPTIMIZATION: serial paths and the
// best target found.
struct NodeSearch {
  int32_t PathCount;        // serial paths from the node down to a leaf
  int32_t PathUses;         // serial paths through the node
  double LeafPenaltyCost;   // echelon 1: unit penalty cost equivalent to the target
  double BestServiceLevel;  // the best ServiceLevel found so far
};

// The per-period policy of the periodic run modes: the demand a node plans
// for, the demand over each order period's protection interval and the
// orders it passes to its suppliers. Period arrays of T values, null until
// the policy computation creates them; entries of periods that are not order
// periods stay 0.
struct NodePolicy {
  MomentPair* TotalDemandSeries;  // echelon 2 and above: own demand + successors' orders
  MomentPair* ProtectionSeries;   // demand over the protection interval of the period
  double* CycleDemand;            // mean demand over LeadTime + ReviewLength periods
  MomentPair* OrderSeries;        // expected order placed in the period
  double* OptimalReceipt;         // receipts keeping cumulative supply on target;
                                  // null when not computed
};

// Sample paths of the simulation-based run modes (velt/compute/samples.cpp):
// drawn once per network before the computations that use them, in the
// network pool, and only read afterwards, so that every simulation of the
// network replays the same paths. R is ctx->ReplicationsInUse, T the
// horizon; sample arrays are replication-major.
struct NodeSamples {
  dist::RngState* Stream;    // the node's own random stream (own pool); null until seeded
  double* ExternalSamples;   // R x T: demand of replication r in period t at r*T + t;
                             // null for nodes without DemandSeries and inactive nodes
  int32_t* LeadTimeSamples;  // R lead times; null when LeadTimeMin = LeadTime = LeadTimeMax
  int32_t* WaitSamples;      // R waits at the supplier; null when supplied by EXTERNAL
};

// Node totals of the network simulation (velt/compute/simulate.cpp), and
// what the order creation leaves for the simulation that follows it. The
// per-period results are in the network's NetworkSimulation.
struct NodeSimulation {
  double ReadyRate, FillRate, BackorderRatio;  // averages over the periods with demand
  double ShortfallMean, ShortfallVar;          // averages over the horizon
  double SimMeanDemand, SimVarDemand;          // total demand, averages over the horizon
  double WaitMean, WaitVar;                    // waiting of the node's orders at its suppliers
  // Set by the order creation (run modes 7 and 8): the first period's
  // unallocated order (OrderQuantity - AllocatedQuantity), the quantity the
  // successors requested (D0) and the stock it had before allocating (S0).
  double FirstDueIn, FirstRequested, FirstStock;
};

// The orders of the first period and the allocation of the suppliers'
// stock (velt/compute/orders.cpp), run modes 4, 6, 7 and 8.
struct NodeOrders {
  double OrderQuantity;          // the order placed in period 1
  double AllocatedQuantity;      // what the node's suppliers ship against it
  double ReceiptQuantity;        // stock of period 1 with what arrives at once,
                                 // before the node ships to its successors
  double UnitPenaltyCost;        // the cost of a unit short its target implies
  double InventoryPosition;      // AMOUNT over periods 1 .. LeadTime + 1
  double AvailableStock;         // on-hand the node can still ship
  double RequestedBySuccessors;  // sum of the successors' orders x quantity
  double Unserved;               // of those, what is not allocated yet
  double OrderMin, OrderMax;     // the order limits in whole batches
  int16_t RationFlag;            // 1 rationed, -1 rationing finished, 0 not rationed
};

// The simulated policy (velt/compute/simulated_policy.cpp) and its
// network-wide correction (network_correction.cpp): the node's demand and
// order samples, the simulated distribution of its inventory position after
// ordering, the search bounds of its levels and the memory of the secant
// steps that move them. Sample arrays are R x T, replication-major, null
// until the policy reaches the node.
struct NodeSimPolicy {
  const double* DemandSamples;  // ExternalSamples at echelon 1; above, InternalSamples
  double* InternalSamples;      // successors' orders times arc quantity (+ own demand)
  double* OrderSamples;         // the node's simulated orders
  double OrderQty;              // order quantity added to the reorder level
  double* OffsetProbs;          // position offsets after ordering (distlib ordering)
  int32_t OffsetCells;          // cells of OffsetProbs, 0 when there are none
  double OffsetWidth;           // whole units per cell
  double OffsetMax, OffsetMin;  // rounded down
  double OffsetShift;
  double* OffsetScratch;  // 2 (OffsetCells - 1) + 1 doubles
  double* LowerBound;     // T values: order-up-to levels known to fall short
  double* UpperBound;     // T values: order-up-to levels known to suffice
  // Secant memory: shifts of the levels from where the correction began and
  // the measures simulated there; missing until known.
  double SecantShift1, SecantShift2, SecantMeasure1, SecantMeasure2;
  int16_t BracketLow, BracketHigh;  // network correction: a level below / above seen
};

struct NodeRecord {
  NodeInput In;
  NodeSeries Ser;
  NodeStationary St;
  NodePolicy Pol;
  NodeSearch Opt;
  dist::DistRecord* Dist;  // the node's distribution record, reused
  NodeSamples Paths;
  NodeSimulation Sim;
  NodeOrders Ord;
  NodeSimPolicy SimPol;
};

// ---------------------------------------------------------------------------
// Arcs, demand and inventory rows, echelon groups
// ---------------------------------------------------------------------------

struct ArcRecord {
  char* Successor;
  char* Predecessor;
  double Quantity;
  double PipelineCost;
  int32_t SuccessorIndex;
  int32_t PredecessorIndex;  // kExternal for "EXTERNAL"
};

struct DemandRecord {
  char* SkuLoc;
  int32_t Period;
  double PeriodDesc;
  double Mean;
  double Variance;
  int32_t NodeIndex;
};

struct InventoryRecord {
  char* SkuLoc;
  int32_t Period;
  int32_t OrderFlag;
  double Amount;
  double ReorderLevel;
  double OrderUpToLevel;
  int32_t NodeIndex;
};

struct NetworkSimulation;  // velt/compute/simulation.h
struct PolicyScratch;      // velt/compute/simulated_policy.cpp

struct EchelonGroup {
  int32_t Count;
  int32_t* Nodes;  // node indices in node-table order
  // Where the network stream stands when the group's serving orders begin
  // (replication 0, period 0), for a group of several nodes once
  // SampleProcessingOrder has run; null otherwise. The orders themselves
  // are drawn from here as a simulation reaches them, a block of
  // replications at a time, and never kept for the whole run.
  dist::RngPosition* ServeStart;
  // A serving order given in place of the drawn one (tests): Count node
  // indices per replication r and period t at (r*T + t)*Count; null in
  // every run mode.
  int32_t* ProcessingOrder;
};

// ---------------------------------------------------------------------------
// The network record
// ---------------------------------------------------------------------------

struct Network {
  tov_pool* Pool;
  NodeRecord* Nodes;
  ArcRecord* Arcs;
  DemandRecord* Demands;
  InventoryRecord* Inventories;
  EchelonGroup* Groups;        // MaxEchelon groups, level 1 first
  double* PeriodDescriptions;  // T values; null when PERIODDESC is absent
  int32_t IdLength;
  int32_t NodeCount, NodeFill;
  int32_t ArcCount, ArcFill;
  int32_t DemandCount, DemandFill;
  int32_t InventoryCount, InventoryFill;
  int32_t MaxEchelon;
  int32_t Algorithm;        // 0 CLOSEFORM, 1 LOCATION, 2 NETWORK
  double HoldingCostTotal;  // objective of the service-level search
  // Pairwise sums of the nodes' OnHandCost in node order, a complete binary
  // tree over CostLeaves leaves (a power of two; node i at CostLeaves + i,
  // element 1 the total): re-evaluating some nodes updates the total in
  // the same bits as summing afresh.
  double* CostSums;
  int32_t CostLeaves;
  // Serial paths of the service-level search: PathTotal rows of MaxEchelon
  // + 1 node indices, each a path from a node without supplier down to a
  // leaf, followed by -1.
  int32_t* SerialPaths;
  int32_t PathTotal;
  int64_t SearchEvaluations;      // trial points the service-level search evaluated
  int32_t SearchPasses;           // passes the service-level search made
  int32_t Status;                 // the network's status once computed
  int32_t StatusNext;             // cleared after the status is stored
  int32_t NoDemand;               // 1: no SKU-location has demand (message 1027); the
                                  // network's rows are all rows of inactive SKU-locations
  int32_t* NodeOrder;             // by ascending echelon level, inactive last
  double* PerNode;                // one double per node (working field)
  char* Id;                       // the network identifier, trimmed
  dist::RngState* NetworkStream;  // seed 1013904, made with the record (own pool)
  // Uniforms of the last group's serving orders that NetworkStream has not
  // moved past yet: it does so only before it is drawn from again.
  int64_t StreamBehind;
  NetworkSimulation* Sim;      // arrays of the network simulation; null until made
  PolicyScratch* PolicyWork;   // working arrays of the simulated policy; null until made
  int64_t NodeSimulations;     // single-node simulations of the simulated policy
  int64_t NetworkSimulations;  // runs of the network simulation
  int32_t OutputPosition;      // output cursor: position in the node order
  int32_t OutputPeriod;        // output cursor: period index
  // Bytes of the text buffers of the tables (terminating NUL included).
  int32_t NodeNameWidth;       // NodeInput::SkuLoc
  int32_t PredecessorWidth;    // ArcRecord::Predecessor
  int32_t SuccessorWidth;      // ArcRecord::Successor
  int32_t DemandNameWidth;     // DemandRecord::SkuLoc
  int32_t InventoryNameWidth;  // InventoryRecord::SkuLoc
  int32_t PolicyTypeWidth;     // NodeInput::PolicyType
  int32_t ServiceTypeWidth;    // NodeInput::ServiceType
  int32_t DescriptionWidth;    // NodeInput::Description (0: not bound)
};

}  // namespace tov::velt

#endif
