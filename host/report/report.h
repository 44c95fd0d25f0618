// report.h - what a planner looks at after a run: the step summary (a data
// set) and the report page (one self-contained HTML file), both built from
// what each step read and wrote (StepRecord), after the program ends.
//
// The summary has one row per summed group, in sections told by its Section
// column:
//   ECHELON        per network and echelon, per echelon over all networks
//                  (NetworkID blank) and over everything (Echelon missing as
//                  well): SkuLocs, HoldingCost, OnHand, SafetyStock, Pipeline
//                  (sums over the SKU-locations of the group; in the run modes
//                  with periods each SKU-location's mean over the periods)
//   SERVICE        per SKU-location, in the run modes that predict service by
//                  period (PREDICTKPI, ORDER_KPI, POLICY_ORDER_KPI): the fill
//                  rate, ready rate and backorder ratio over the horizon
//                  weighted by the period's demand, the target and its type
//                  from NODEDATA, Achieved (the measure of the target's
//                  type), BelowTarget (1 or 0) and Rank (1 the largest gap
//                  below target; only for those below it)
//   SERVICE_TOTAL  per network and over all networks (NetworkID blank): the
//                  SKU-locations with a target, how many are below it
//                  (BelowTarget) and their share, the demand-weighted target
//                  and measures
//   NETWORK        per network: its SKU-locations and its _STATUS_ (the first
//                  one other than SUCCESSFUL)
//   SYSTEM         GANTOR: the system ready rate, fill rate, costs and status
//                  it published, with the SYSTEMSL= target
#ifndef TOV_HOST_REPORT_REPORT_H
#define TOV_HOST_REPORT_REPORT_H

#include <string>
#include <vector>

#include "host/core/step_record.h"
#include "host/dataset/dataset.h"

namespace tov::host::report {

// The summary of the steps, as one table (columns as listed above).
MemoryTable Summary(const std::vector<StepRecord>& steps);

// The charting scripts the page inlines, found in the first of dirs that
// holds all three; false with error naming what is missing.
struct Scripts {
  std::string vega, vega_lite, vega_embed;
};
bool FindScripts(const std::vector<std::string>& dirs, Scripts& scripts, std::string& error);

// The chart specifications of the steps (a JSON array of
// {"step", "kind", "title", "spec"}), kind one of tree, sku, service, curve.
std::string ChartSpecs(const std::vector<StepRecord>& steps);

// The report page of the steps, titled title.
std::string Page(const std::vector<StepRecord>& steps, const std::string& title,
                 const Scripts& scripts);

}  // namespace tov::host::report

namespace tov::host {
class Runtime;
}

namespace tov::host::report {

// After a program run with RunOptions::record_steps: writes the summary to
// the data set summary_name (LIB.MEMBER, empty: none) and the report page to
// page_path (empty: none), the scripts found in script_dirs. Problems are
// ERROR lines in the runtime's log; returns false after one.
bool WriteRunOutputs(Runtime& rt, const std::string& summary_name, const std::string& page_path,
                     const std::string& title, const std::vector<std::string>& script_dirs);

}  // namespace tov::host::report
#endif
