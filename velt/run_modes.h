// run_modes.h - VELT's nine run modes as data.
//
// The run modes differ along a few axes: which settings their preparation
// copies, which inputs they read and how they bind and check their rows,
// the form of the network tables, the output layout and its rows, whether
// ALGORITHM$= applies, and whether their computations are complete. One
// descriptor per run mode sets all of them out, and the code reads the
// descriptor instead of testing the run mode. The computation steps of each
// run mode are the step lists of compute/pipeline.cpp.
//
// Nothing here can fail; the descriptors are constant data.
#ifndef TOV_VELT_RUN_MODES_H
#define TOV_VELT_RUN_MODES_H

#include <cstdint>

#include "velt/velt.h"

namespace tov::velt {

// The settings a run mode's preparation copies from the options.
enum class Preparation : uint8_t {
  Basic,  // message limit, MAXCV, MINCV, policy parameter kind, demand model
  Full,   // Basic, and STATIONARY$=, REPLICATIONS=, HORIZON=
  Order,  // Full without the policy parameter kind
};

// How a run mode uses INVENTORYDATA=.
enum class InventoryUse : uint8_t {
  NotRead,    // not looked at
  WhenGiven,  // bound and read when the option is given
  Required,   // must be given (message 1003 otherwise)
};

// The order in which the roles of an input are looked up (binding.cpp):
// the role table's order, or the order of one run mode family.
enum class RoleOrder : uint8_t {
  Table,
  Prediction,  // NODEDATA= of PREDICTKPI
  Policy,      // INVENTORYDATA= of OPTPOLICY and OPTIMIZATION
};

// The layouts of OUT= (output/layout.cpp); a layout also decides the values
// of the rows of inactive SKU-locations (output/rows.cpp).
enum class OutputLayout : uint8_t {
  Stationary,      // OPTISL, EVALISL
  Policy,          // OPTPOLICY
  CreateOrder,     // CREATEORDER
  Prediction,      // PREDICTKPI, ORDER_KPI
  PolicyOrder,     // POLICY_ORDER
  PolicyOrderKpi,  // POLICY_ORDER_KPI
  Optimization,    // OPTIMIZATION
};
inline constexpr int kOutputLayoutCount = 7;

// Inventory series every SKU-location of a network must have once the
// inventory rows are read (BuildInventorySeries), as bits.
inline constexpr uint8_t kAmountSeries = 1;   // AmountSeries
inline constexpr uint8_t kLevelSeries = 2;    // ReorderLevelSeries and OrderUpToSeries

// ALGORITHM$= values (0 CLOSEFORM, 1 LOCATION, 2 NETWORK) as bits.
constexpr uint8_t AlgorithmBit(int algorithm) {
  return algorithm >= 0 && algorithm <= 2 ? static_cast<uint8_t>(1u << algorithm) : 0;
}
inline constexpr uint8_t kEveryAlgorithm = 7;
inline constexpr int16_t kClosedFormAlgorithm = 0;
inline constexpr int16_t kNetworkAlgorithm = 2;  // the default

struct RunModeInfo {
  RunMode Mode;
  const char* Objective;            // the OBJECTIVE= keyword
  // Wrapper and binding.
  Preparation Prep;
  bool BindingKeepsGoing;           // every binding group runs and the last failure is kept
                                    // (else the wrapper stops at the first)
  InventoryUse Inventory;
  RoleOrder NodeRoles, InventoryRoles;
  // Rows and network tables.
  int8_t NodeCheckForm, DemandCheckForm, InventoryCheckForm;  // row check forms, from 1
  bool DemandPeriods;               // demand rows per period (else one stationary row per
                                    // SKU-location)
  bool CompactTables;               // network tables sized per variable
  // Computations.
  bool DemandFacingServiceLevels;   // only demand-facing SKU-locations' service levels are
                                    // inputs (the run mode chooses the others)
  uint8_t RequiredSeries;           // kAmountSeries | kLevelSeries
  bool AllocationFailureEndsLoop;   // network tables or working arrays that cannot be
                                    // allocated end the network loop (else the network fails)
  bool FirstPeriodOrders;           // the orders of the first period exist before the network
                                    // simulation, which then follows its first-period rule
  bool TakesAlgorithm;              // ALGORITHM$= applies (else NETWORK)
  uint8_t ComputedFor;              // AlgorithmBit()s with which the step list computes
                                    // every result; 0: computations not complete. The one
                                    // place that says a run mode is done: the ERROR of an
                                    // incomplete run mode and the NO_RESULT rows follow it
                                    // (the layout needs its filler in output/rows.cpp).
  // Output.
  OutputLayout Layout;
  bool RowPerPeriod;                // one row per SKU-location and period (else per SKU-location)
  bool OneFailureRow;               // a failed network gets one row in all (else one per
                                    // SKU-location)
};

// The descriptor of run mode `mode`; a run mode outside 1 .. 9 gets the
// descriptor of the default run mode, OPTPOLICY.
const RunModeInfo& RunModeInfoOf(int mode);
inline const RunModeInfo& RunModeOf(const StepContext* ctx) { return RunModeInfoOf(ctx->Mode); }

// True when the run mode's step list computes every result with the step's
// algorithm (ctx->Algorithm, after the run mode's rule applied).
bool ComputesResults(const StepContext* ctx);

}  // namespace tov::velt

#endif
