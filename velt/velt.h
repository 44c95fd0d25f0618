// velt.h - the VELT procedure: its step context, settings and run modes.
//
// One step context per procedure step, taken from the step pool "velt"
// together with the four variable maps; everything the step builds hangs
// from it and is released with the pool. Settings come from the statement's
// options: the procedure entry copies those it owns, each run mode's
// preparation the rest; a setting no option sets reads as zero.
//
// Statuses are those of frame/status.h: 0, 1008 (data of the current network
// in error), 1016 (a pool allocation failed), 3000 (required variable
// missing), -1 (no more output rows), -1016 (a network's pipeline ends the
// network loop).
#ifndef TOV_VELT_VELT_H
#define TOV_VELT_VELT_H

#include <cstdint>

#include "abi/tov_abi.h"
#include "distlib/distlib.h"
#include "distlib/numeric.h"
#include "frame/frame.h"
#include "velt_grammar.h"  // generated from velt.grammar

namespace tov::velt {

using frame::Status;

// Run modes, chosen by OBJECTIVE=, OPTIMIZATION and EVALUATION.
enum RunMode : int16_t {
  kOptIsl = 1,
  kEvalIsl = 2,
  kOptPolicy = 3,
  kCreateOrder = 4,
  kPredictKpi = 5,
  kPolicyOrder = 6,
  kPolicyOrderKpi = 7,
  kOrderKpi = 8,
  kOptimization = 9,
};

// Option slots of the PROC VELT statement and its sub-statements, and flag
// bits of the statement node, as velt.grammar names them (%slot, %flag).
namespace slot = ::VeltSlot;
namespace flag = ::VeltFlag;

// The largest double below 2^512: the upper bound of unbounded inputs.
inline constexpr double kHugeValue = num::kHugeValue;

// An input data set of the step: its handle, the reader bound to its row
// buffer, and the control block of the host's sequential read.
struct InputBlock {
  tov_dataset* Handle;
  tov_reader* Reader;
  tov_read_block Read;
};

// Variable maps: the numbers of the variables found for each role (0 when not
// found), the lengths of the character roles and the row count.
struct NodeVarMap {
  int32_t Count;
  int32_t NetworkId, SkuLoc, Description, LeadTime, LeadTimeMin, LeadTimeMax, HoldingCost,
      FixedCost, PolicyType, ServiceLevel, ServiceType, Pbr, BatchSize, OrderMin, OrderMax,
      NextReplenish, DemandInterval;
  int32_t NetworkIdLength, SkuLocLength, DescriptionLength, PolicyTypeLength, ServiceTypeLength;
  int32_t RowCount;
};

struct ArcVarMap {
  int32_t Count;
  int32_t NetworkId, Predecessor, Successor, Quantity, PipelineCost;
  int32_t NetworkIdLength, PredecessorLength, SuccessorLength;
  int32_t RowCount;
};

struct DemandVarMap {
  int32_t Count;
  int32_t NetworkId, SkuLoc, Period, PeriodDesc, Mean, Variance;
  int32_t NetworkIdLength, SkuLocLength;
  int32_t RowCount;
  const tov_var_attr* PeriodDescAttr;
};

struct InventoryVarMap {
  int32_t Count;
  int32_t NetworkId, SkuLoc, Period, Amount, ReorderLevel, OrderUpToLevel, OrderFlag;
  int32_t NetworkIdLength, SkuLocLength;
  int32_t RowCount;
};

struct MessageRecord;
struct Network;  // the network being processed
struct NodeRow;
struct ArcRow;
struct DemandRow;
struct InventoryRow;
struct OutputRow;
struct RowLink;      // an element of a row list
struct TypeBridges;  // roles bound to a variable of the other type

// A row list: head, cursor and the row read ahead that opened the next
// network.
struct RowList {
  RowLink* Head;
  RowLink* Cursor;
  RowLink* Pending;
};

// What a step did, for the summary it ends with and its progress line.
struct StepTally {
  int64_t NetworksTotal;  // networks the inputs hold (0: not known)
  int64_t NetworksRead;
  int64_t Computed;
  int64_t WithoutDemand;    // written as inactive: no SKU-location has demand
  int64_t FailedData;       // _STATUS_ INVD_VALUE
  int64_t FailedMemory;     // _STATUS_ OUT_OF_MEM
  int64_t VarianceRaised;   // demand rows whose variance was raised to MINCV=
  int64_t VarianceLowered;  // and lowered to MAXCV=
  int64_t SeriesGaps;       // SKU-locations whose demand or inventory rows leave gaps (1045)
  bool StoppedEarly;        // reading ended before the end of the inputs
};

struct StepContext {
  tov_pool* Pool;
  // The distribution library's host services for this step (the frame's,
  // with the step's standard normal table): every distribution record and
  // generator of the step is handed it.
  dist::HostRecord DistHost;
  tov_stmt* Statement;
  const tov_option_slot* Options;
  Network* Net;

  InputBlock NodeInput, ArcInput, DemandInput, InventoryInput;

  tov_dsspec* OutputSpec;
  tov_output* OutputHandle;
  tov_write_block OutputWriter;

  NodeRow* NodeBuffer;
  ArcRow* ArcBuffer;
  DemandRow* DemandBuffer;
  InventoryRow* InventoryBuffer;
  OutputRow* Output;

  RowList NodeRows, ArcRows, DemandRows, InventoryRows;

  tov_dsspec* MessageSpec;
  tov_output* MessageHandle;
  tov_write_block MessageWriter;
  MessageRecord* Message;
  double MessageCount;

  NodeVarMap* NodeMap;
  ArcVarMap* ArcMap;
  DemandVarMap* DemandMap;
  InventoryVarMap* InventoryMap;
  // Per input (node, arc, demand, inventory): the roles whose variable has
  // the other type, converted as rows are read; null when there are none.
  TypeBridges* Bridges[4];

  // Settings.
  int16_t Spo;
  int16_t Interval;
  int16_t Mode;
  int16_t DemandModel;
  int16_t PolicyParmKind;
  double MaxCv;
  double MinCv;
  double DispersionRatio;
  double Stationary;
  int16_t LookupTable;
  int16_t SingleEchelon;
  int16_t Algorithm;
  int32_t MessageLimit;
  int16_t PbrOverride;
  double SlBuffer;
  // OPTISLSEARCH=: 0 the local search of the service levels, 1 the wide one.
  int16_t SlSearch;
  int32_t Horizon;
  int32_t ReplicationsInUse;
  int32_t Replications;
  int32_t NetworkLimit;
  int32_t ForecastInterval;
  int32_t RandomSeed;

  double HugeGuard;
  StepTally Tally;
  // Another process computes the network read next (tov run --jobs): its
  // rows need only be read as far as where it ends.
  int16_t SkimNetwork;
  uint32_t HintsGiven;     // hint notes logged once per step, by bit (velt/input/messages.h)
  int16_t SemanticsTrace;  // DEBUG asked for the semantic trace: log the settings
};

// Creates the step pool "velt" and takes the step context and its four
// variable maps from it. Returns null when the pool or any allocation fails
// (the pool is then released).
StepContext* CreateStepContext();

// Releases the step pool. A failure is reported as message 301 and returned;
// a null context or one without pool gives 0.
Status ReleaseStepContext(StepContext* ctx);

// Option helpers: given-byte and value of slot s.
inline bool Given(const StepContext* ctx, int s) {
  return ctx->Options[s].given != 0;
}
inline double Value(const StepContext* ctx, int s) {
  return ctx->Options[s].value.number;
}

// Truncates an option value toward zero into a 32-bit setting, capping it at
// the 32-bit range (missing or NaN gives 0).
using num::TruncateInt16;
using num::TruncateInt32;

// The procedure entry the module record names.
void VeltProcedure(void*, void*, void*, void*);

}  // namespace tov::velt

#endif
