// run_modes.h - VELT's nine run modes as data.
//
// The run modes differ along a few axes: which settings their preparation
// copies, which inputs they read and how they bind and check their rows,
// the form of the network tables, the output layout and its rows, and
// whether ALGORITHM$= applies. One descriptor per run mode sets all of them
// out, and the code reads the descriptor instead of testing the run mode.
// The computation steps of each run mode are the step lists of
// compute/pipeline.cpp, each tagged with its run mode, and the requirement
// of each input variable per run mode is a role of input/binding.cpp; both
// are checked at compile time (one entry per run mode, in run-mode order,
// and nine requirement letters per role), as are the value fillers of the
// layouts (output/rows.cpp). The row-check forms are reached by name.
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

// The row-check forms of the inputs (validate/rowcheck.cpp): which checks a
// row gets and which of its values the checks store.
enum class NodeCheck : uint8_t {
  Stationary,  // OPTISL, EVALISL: costs and service
  Policy,      // costs, service, policy and order settings
  Prediction,  // PREDICTKPI: policy and order settings
};
enum class DemandCheck : uint8_t {
  Stationary,  // one row per SKU-location
  Periodic,    // rows per period
};
enum class InventoryCheck : uint8_t {
  Amounts,  // amounts and order flags
  Levels,   // the given levels too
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
static_assert(static_cast<int>(OutputLayout::Optimization) + 1 == kOutputLayoutCount);

// Inventory series every SKU-location of a network must have once the
// inventory rows are read (BuildInventorySeries), as bits.
inline constexpr uint8_t kAmountSeries = 1;  // AmountSeries
inline constexpr uint8_t kLevelSeries = 2;   // ReorderLevelSeries and OrderUpToSeries

// ALGORITHM$= values (0 CLOSEFORM, 1 LOCATION, 2 NETWORK).
inline constexpr int16_t kClosedFormAlgorithm = 0;
inline constexpr int16_t kNetworkAlgorithm = 2;  // the default

struct RunModeInfo {
  RunMode Mode;
  const char* Objective;  // the OBJECTIVE= keyword
  // Wrapper and binding.
  Preparation Prep;
  bool BindingKeepsGoing;  // every binding group runs and the last failure is kept
                           // (else the wrapper stops at the first)
  InventoryUse Inventory;
  RoleOrder NodeRoles, InventoryRoles;
  // Rows and network tables.
  NodeCheck NodeForm;  // row-check forms
  DemandCheck DemandForm;
  InventoryCheck InventoryForm;
  bool DemandPeriods;  // demand rows per period (else one stationary row per
                       // SKU-location)
  bool CompactTables;  // network tables sized per variable
  // Computations.
  bool DemandFacingServiceLevels;  // only demand-facing SKU-locations' service levels are
                                   // inputs (the run mode chooses the others)
  uint8_t RequiredSeries;          // kAmountSeries | kLevelSeries
  bool AllocationFailureEndsLoop;  // network tables or working arrays that cannot be
                                   // allocated end the network loop (else the network fails)
  bool FirstPeriodOrders;          // the orders of the first period exist before the network
                                   // simulation, which then follows its first-period rule
  bool TakesAlgorithm;             // ALGORITHM$= applies (else NETWORK)
  // Output.
  OutputLayout Layout;
  bool RowPerPeriod;   // one row per SKU-location and period (else per SKU-location)
  bool OneFailureRow;  // a failed network gets one row in all (else one per
                       // SKU-location)
};

// The descriptor of run mode `mode`; a run mode outside 1 .. 9 gets the
// descriptor of the default run mode, OPTPOLICY.
const RunModeInfo& RunModeInfoOf(int mode);
inline const RunModeInfo& RunModeOf(const StepContext* ctx) {
  return RunModeInfoOf(ctx->Mode);
}

}  // namespace tov::velt

#endif
