// tables.h - a step's data sets as the summary and the charts read them: the
// output told apart by its columns, figures per SKU-location and network.
#ifndef TOV_HOST_REPORT_TABLES_H
#define TOV_HOST_REPORT_TABLES_H

#include <string>
#include <vector>

#include "host/core/step_record.h"

namespace tov::host::report {

// A column by any of its names (ignoring case); null when there is none.
const MemoryColumn* Column(const MemoryTable* t, std::initializer_list<const char*> names);
const MemoryColumn* Column(const MemoryTable* t, const std::vector<std::string>& names);
// A number written as text (a host variable); missing when it is none.
double NumberOf(const std::string& text);

// One SKU-location of VELT's output (its SUCCESSFUL rows).
struct SkuFigures {
  std::string network, skuloc;
  int echelon = 0;
  std::size_t first_row = 0, rows = 0;  // its rows in OUT
  // Sums of the step's figures: the value, or its mean over the periods.
  double holding, onhand, safety, pipeline;
  // Over the horizon, weighted by the period's demand (KPI run modes).
  double fill_rate, ready_rate, backorder_ratio;
  double demand = 0;  // the weight: demand over the horizon
  std::string type;   // RR, FR, BR of the target
  double target, achieved, gap;
  bool below = false;
  std::string predecessor;  // its first supplier in ARCDATA, EXTERNAL or blank
};

struct NetworkFigures {
  std::string network;
  std::string status;  // SUCCESSFUL, or the first other _STATUS_
  std::size_t skulocs = 0;
};

struct StepView {
  const StepRecord* record = nullptr;
  std::string procedure, objective;
  bool periods = false;                       // the output has a Period column
  bool kpi = false;                           // it predicts service by period
  const MemoryTable* out = nullptr;           // VELT OUT=, GANTOR OUT=
  const MemoryTable* messages = nullptr;      // MESSAGE=
  const MemoryTable* nodes = nullptr;         // VELT NODEDATA=
  const MemoryTable* arcs = nullptr;          // VELT ARCDATA=
  const MemoryTable* curve = nullptr;         // GANTOR CURVE=
  const MemoryTable* sysout = nullptr;        // GANTOR SYSOUT=
  const MemoryTable* gantor_items = nullptr;  // GANTOR OUT= or INDOUT=
  std::string out_name, messages_name;
  std::vector<SkuFigures> skus;
  std::vector<NetworkFigures> networks;
  double system_target;  // GANTOR SYSTEMSL=
  std::string gantor_status;
};

StepView View(const StepRecord& step);

}  // namespace tov::host::report

#endif
