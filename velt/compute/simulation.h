// simulation.h - the arrays of the network simulation (simulate.cpp) and
// what it leaves for its readers: the output rows of the prediction run
// modes, the network-wide policy correction and the order creation.
//
// The simulation runs R replications of the T periods of the horizon over
// the active SKU-locations of a network. Its state lives in flat arrays of
// the network pool, made once per network by SimulateNetwork and reused by
// every later run:
//
//   - Slots. The active nodes are numbered in echelon order (the nodes of
//     echelon 1 first, in group order, then those of echelon 2, ...), so the
//     nodes of one echelon group are one range of slots.
//   - Lanes. When every replication starts afresh (INVENTORYDATA has AMOUNT)
//     the replications are independent and Lanes of them are simulated side
//     by side; when each replication continues where the one before ended,
//     Lanes is 1. A per-node state value of slot k and lane l is at k * Lanes
//     + l, so the loops over the lanes of a node and over the nodes of one
//     echelon walk memory forward.
//   - Pipeline. Each slot has a ring of Ring[k].Size (a power of two) periods
//     per lane: what arrives in period tau is at ring position tau mod Size.
//     A ring covers the longest lead time that can still deliver within the
//     run, so its size does not grow with the horizon; the inventory
//     position and the in-transit stock are running sums (Window) updated
//     by every shipment and receipt, never re-added slot by slot.
//   - Demand. The sample rows of the replications simulated side by side,
//     or of a replication that continues the one before, are copied into
//     one period-major array when they start, so that a period reads the
//     demand of all nodes from one stream rather than from a row per node
//     and lane.
//   - Statistics. One PeriodStats and one PeriodRates record per period and
//     slot, period-major (index t * Slots + k): one period of one echelon is
//     one contiguous range. A run of replications that continue each other
//     adds its values to Sums instead, where the values of one statistic of
//     four nodes lie together, so that the nodes of a period are added in
//     packs and still stream; they become the PeriodStats records when the
//     run ends.
//   - Orders planned first. Where no shipment or receipt can move a node's
//     inventory position (OrdersFirst below), a pass over several
//     replications plans every order from the demand first and then takes
//     each node over all its periods, top down, with its sums in the cache;
//     fresh starts and continued runs alike. Such a network does not use
//     the lanes, the pipeline rings or the demand copy.
#ifndef TOV_VELT_COMPUTE_SIMULATION_H
#define TOV_VELT_COMPUTE_SIMULATION_H

#include <cstdint>

#include "velt/compute/inventory_rules.h"
#include "velt/model.h"

namespace tov::velt {

// Per period and slot: sums over the replications while a run goes on
// (pairs hold the sum and the sum of squares), the moments over the R
// replications after it (pairs hold the mean and the variance). Filled
// becomes the mean filled demand; Ready and DemandCount stay counts.
struct PeriodStats {
  MomentPair OnHand;          // on-hand at the end of the period
  MomentPair Backlog;         // external backlog plus successors' backorders not covered
  MomentPair Shortfall;       // ordered and not yet shipped by the suppliers (DueIn)
  MomentPair TotalDemand;     // external demand plus the successors' orders
  MomentPair Order;           // order placed in the period
  MomentPair PlannedReceipt;  // arrivals of the period
  MomentPair Pipeline;        // shipped to the node and still in transit
  double Filled;              // demand filled from stock
  int32_t Ready;              // replications with demand and no backlog
  int32_t DemandCount;        // replications with positive total demand
};
static_assert(sizeof(PeriodStats) == 128, "two cache lines per period and node");

// Per period and slot, set when a run is finished: the service measures
// (missing in a period in which no replication had demand) and the demand
// the node's active successors place on it (zero at echelon 1).
struct PeriodRates {
  double ReadyRate, FillRate, BackorderRatio;
  MomentPair InternalDemand;
};

// What the simulation needs of a slot, fixed for the network.
struct SlotParams {
  int32_t Node;                    // index into Net->Nodes
  int32_t LeadTime;                // lead time when there are no lead-time samples
  const int32_t* LeadTimeSamples;  // R values, or null
  const double* ExternalSamples;   // R x T, or null: no external demand
  const double* Amount;            // AmountSeries (fresh replications), or null
  OrderTerms Terms;                // BatchSize (rounding applies above 1.00001), OrderMin, OrderMax
  int32_t PredFirst, PredLast;     // the slot's suppliers: Preds[PredFirst .. PredLast)
  int32_t SuccFirst, SuccLast;     // its active successors: Succs[SuccFirst .. SuccLast)
  int32_t DemandWindow;            // periods 0 .. DemandWindow-1 summed into WindowDemand
  int32_t OrdersSettled;           // 1: a supplier holding enough ships every order as placed
                                   // (settling an order again leaves it as it is)
  MomentPair WindowDemand;         // per replication: sum, sum of squares over R
};

// The statistics of Sums. A period's sums are SumStride / kSumPack groups
// of kSumPack nodes; a group holds kSumFields runs of kSumPack values, a
// statistic after the other: slot k's sum of a field in period t is at
// ((t * SumStride / kSumPack + k / kSumPack) * kSumFields + field) * kSumPack
// + k % kSumPack. Pairs are the sum and the sum of squares; the counts are
// exact in a double.
enum SumField {
  kSumOnHand,
  kSumOnHandSq,
  kSumBacklog,
  kSumBacklogSq,
  kSumShortfall,
  kSumShortfallSq,
  kSumTotalDemand,
  kSumTotalDemandSq,
  kSumOrder,
  kSumOrderSq,
  kSumPlannedReceipt,
  kSumPlannedReceiptSq,
  kSumPipeline,
  kSumPipelineSq,
  kSumFilled,
  kSumReady,
  kSumDemandCount,
  kSumFields
};
inline constexpr int kSumPack = 4;

// Where slot k's values of period t lie in an array laid out per group of
// kSumPack slots, each group `periods` periods of `fields` runs of kSumPack
// values (a value of each slot of the group): the sums, levels and rows of
// orders planned first (OrdersFirst).
inline int64_t GroupCell(int32_t k, int64_t t, int64_t periods, int64_t fields) {
  const uint32_t slot = static_cast<uint32_t>(k);
  return ((static_cast<int64_t>(slot / kSumPack) * periods + t) * fields) * kSumPack +
         slot % kSumPack;
}

// A supply link of the simulation: the other end's slot and node, and the
// arc quantity (units of the predecessor per unit of the successor).
struct SimLink {
  int32_t Slot;
  int32_t Node;
  double Quantity;
};

// The levels of a slot in one period as the order rule reads them.
struct SimLevels {
  double Trigger;  // ReorderLevel + 1e-5; -infinity: no order in the period
  double UpTo;     // OrderUpToLevel
};

struct PipelineRing {
  int64_t First;  // index of the ring's first entry in Pipeline (times Lanes)
  int64_t Mask;   // Size - 1
  int32_t Cap;    // lead times above it deliver after the run: never stored
};

// Test-only audit (built when TOV_SIM_AUDIT is defined): conservation of
// stock and of orders checked in every replication. Null in normal runs.
struct SimAudit {
  double MaxStockImbalance;    // |start + received - shipped - taken - end| per node
  double MaxOrderImbalance;    // |due at start + ordered + over-shipped - shipped in - due at end|
  double MaxDemandImbalance;   // |external demand - taken - backlog added|
  double LowestSupplierStock;  // on-hand of a supplier right after it shipped
  double LowestBackorder;      // smallest ExtBacklog, DueIn or OwedBackorders seen
  double Received, Shipped, Taken;  // network totals over the run
  int64_t NodeReplications;         // ledgers closed
  // Ledgers per slot and lane: on-hand, due and backlog at the start,
  // received, shipped downstream, taken by external demand, ordered,
  // shipped in, over-shipped, external demand.
  double* Ledger;
};
inline constexpr int kLedgerFields = 10;

inline constexpr int32_t kOutside = -1;  // NetworkSimulation::Supplier values
inline constexpr int32_t kSeveral = -2;

struct NetworkSimulation {
  int32_t Slots;
  int32_t Periods;          // T
  int32_t Replications;     // R
  int32_t Lanes;            // replications side by side (1: they continue each other)
  int16_t Continued;        // 1: each replication continues the one before
  int16_t Period0Rule;      // 1: the run mode's first-period orders exist (FirstPeriodOrders)
  int32_t Groups;           // MaxEchelon
  int32_t* GroupFirst;      // Groups + 1 slot bounds
  int32_t* SupplierFirst;   // Groups + 1 bounds into GroupSuppliers
  int32_t* GroupSuppliers;  // per group, the distinct slots that supply its nodes
  int32_t* NodeSlot;        // node index -> slot; -1 for inactive nodes
  SlotParams* Params;       // per slot
  int32_t* Supplier;        // per slot: the slot of its only supplier (arc quantity 1),
                            // kOutside (EXTERNAL) or kSeveral (any other supply)
  SimLink* Preds;
  SimLink* Succs;
  SimLevels* Levels;  // T x Slots, refreshed at the start of every run; null in
                      // a continued run, which has LevelRows instead:
  double* LevelRows;  // per period a row of triggers and a row of order-up-to
                      // levels, SumStride values each (the packs of nodes load
                      // theirs at once); with OrdersFirst per group of kSumPack
                      // slots T periods of kSumPack triggers and kSumPack levels
  // Per slot and lane.
  double* OnHand;  // on-hand; at a period's start the StartOnHand of the period
  double* DueIn;
  double* ExtBacklog;
  double* Owed;  // OwedBackorders
  double* Order;
  double* Window;  // pipeline arriving in periods t .. t + L
  double* InTransit;
  double* Receipt;
  double* WindowSum;   // demand over the slot's DemandWindow in this replication
  double* Plan;        // shipping of one echelon: what each node gets when stock suffices,
  double* PlanDue;     //   what stays due then,
  double* Claim;       //   and what its suppliers' stock must cover
  int32_t* Lead;       // the lane's lead time, capped to the ring
  int32_t* ShortMark;  // per node: 1 while it is to be served from a short supplier
  int32_t* ShortList;  // per slot: those nodes in the serving order
  // Serving orders, drawn a block (or pass) of replications at a time when
  // a short supplier first needs one of them, from each group's ServeStart
  // (model.h): per group of several nodes the stream's place after the
  // replications drawn or passed so far (ServeAt, standing at replication
  // ServeNext), and the words of the uniforms of the block under way,
  // replications ServeFirst .. ServeFirst + ServeCount - 1, once drawn
  // (WordsFor[g] = ServeFirst): group g's Count - 1 words of replication
  // ServeFirst + c, period t at ServeWords + WordsFirst[g] + (c * T + t) *
  // (Count - 1) (WordsFirst -1: the group has none). A block no supplier
  // needed is passed over only when a later one is drawn, and never when
  // none is. A short supplier shuffles the order it needs from the words
  // into ServeRow (per slot, a group's slots' range), or, in the passes of
  // orders planned first, into PermRows (laid out as RankRows, stamped by
  // PermStamp). Null when no group's orders are drawn.
  dist::RngPosition* ServeAt;
  int32_t* ServeNext;
  int64_t* WordsFirst;
  int32_t* WordsFor;
  uint32_t* ServeWords;
  int32_t ServeFirst;
  int32_t ServeCount;
  int32_t ServeSpan;  // replications the words hold at most
  int32_t* ServeRow;
  int32_t* ServePlace;  // Slots: the places of one shuffle's exchanges
  int32_t* PermRows;
  int32_t* PermStamp;
  // The external demand of the replications being simulated side by side,
  // copied from the nodes' sample rows when they start: period-major (t *
  // Slots + k) * Lanes + l, so that the pass over the nodes in a period
  // streams. A replication that continues the one before copies its rows
  // to t * SumStride + k (zero for a node without external demand). Null
  // with OrdersFirst, whose passes read the sample rows in place.
  double* Demand;
  // Per slot: whether it has external demand (1.0 or 0.0).
  double* External;
  int32_t WindowPeriods;  // the longest DemandWindow of a slot in this run
  // Per slot: its order minimum and maximum, and how many plain slots (one
  // supplier, arc quantity 1, no batches, orders settled already) start at
  // it within its echelon group; in a continued run such slots are planned,
  // shipped and received in packs.
  double* MinOrder;
  double* MaxOrder;
  int32_t* PlainRun;
  int32_t* SupplierRun;  // how many slots from k on within its group have its supplier
  int32_t* SuccBegin;    // Slots + 1: SuccFirst of each slot, then the last SuccLast
                         // (slot k's successors are SuccBegin[k] .. SuccBegin[k + 1] - 1)
  // Networks whose positions follow from the demand alone (OrdersFirst 1:
  // every slot supplied by EXTERNAL or by one supplier
  // at arc quantity exactly 1, no batches, order minimum 0, one lead time
  // shorter than the horizon). A shipment or receipt then moves stock
  // between due, in transit and on hand and leaves the inventory position
  // as it is, so a pass of Chunk replications plans every order first,
  // echelon 1 upwards, each node over all periods of the pass, and then
  // ships, receives and settles top down, again a node over all periods of
  // the pass, with its rows and its sums in the cache. Rows of Chunk x T
  // values per slot (period u of the pass: replication u / T, period u % T),
  // laid out per group of kSumPack slots: slot k's period u at
  // ((k / kSumPack) * Chunk * T + u) * kSumPack + k % kSumPack.
  int32_t OrdersFirst;
  int32_t Chunk;        // replications a pass takes (1 without OrdersFirst)
  int32_t LowestGroup;  // with OrdersFirst: the groups below plan their orders only
                        // (RunNetworkSimulationFrom); 0 otherwise
  double* OrderRow;     // the slot's orders
  double* DemandRow;    // the orders of its successors, summed as they are planned
  double* ShipRow;      // shipped to the slot in period u
  double* DueRow;       // its DueIn after the period's shipping
  double* ZeroRow;      // Chunk x T zeros: the demand of a slot without external demand
  double* Carry;        // CarryWidth per slot: what arrives in periods 0 .. lead - 1,
  int32_t CarryWidth;   //   shipped in the pass before
  double* Position;     // per slot: the inventory position at the next period's start
  // Fresh starts (AMOUNT) with orders planned first, made at the start of
  // every run: per group of kSumPack slots and period, kSumPack scheduled
  // receipts of the period and kSumPack amounts entering the window of the
  // position at its end (laid out as LevelRows); per slot the window and the
  // due a replication starts with. Null in continued runs.
  double* AmountRows;
  double* StartWindow;
  double* StartDue;
  int32_t* ServeOrder;  // per slot's successors (SuccBegin bounds): echelon groups
                        // downwards, each in slot order
  int32_t* SlotGroup;   // per slot: its echelon group
  int32_t* RankRows;    // per group of several nodes and period u of the pass: each
  int32_t* RankStamp;   //   slot's place in the replication's serving order
                        //   (GroupFirst[g] * Chunk * T + u * count), made when first
                        //   needed; the stamp (Groups x Chunk x T) is the
                        //   replication + 1 it was made for
  // Pipeline rings.
  PipelineRing* Rings;
  double* Pipeline;
  int64_t Base;  // absolute period of period 0 of the current replication
  // Statistics.
  PeriodStats* Stats;
  PeriodRates* Rates;
  // Continued runs and OrdersFirst: the sums of the statistics while the
  // run goes on, kSumFields x SumStride values per period (SumStride: Slots
  // rounded up to whole groups of kSumPack); null in the blocks of fresh
  // starts side by side. With OrdersFirst the periods of a group of kSumPack slots lie together
  // instead: slot k's field f of period t at (((k / kSumPack) * T + t) *
  // kSumFields + f) * kSumPack + k % kSumPack.
  double* Sums;
  int64_t SumStride;
  SimAudit* Audit;
};

// Draws the words of group g's serving orders for the block under way
// (ServeFirst, ServeCount), the stream moved on from where it stands.
void DrawServingWords(const Network* net, NetworkSimulation& sim, int32_t g);

// The statistics of a node in period t after a run; null when the node is
// inactive or the network was not simulated.
const PeriodStats* SimulatedPeriod(const Network* net, int32_t node, int32_t t);
const PeriodRates* SimulatedRates(const Network* net, int32_t node, int32_t t);

}  // namespace tov::velt

#endif
