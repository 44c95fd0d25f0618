// step_record.h - what one procedure step read and wrote, kept by the
// runtime when asked (RunOptions::record_steps) so that the step summary and
// the report page can be built from it after the program ends.
#ifndef TOV_HOST_CORE_STEP_RECORD_H
#define TOV_HOST_CORE_STEP_RECORD_H

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/dataset/dataset.h"

namespace tov::host {

// A data set as the step saw it: its name as the log shows it (OUT.VELT)
// and its rows, read back when the step ended.
struct RecordedTable {
  std::string display;
  std::shared_ptr<const MemoryTable> table;
};

struct StepRecord {
  std::string procedure;                         // upper case
  std::string text;                              // the statements of the step
  std::vector<RecordedTable> inputs;             // the input data sets the step opened
  std::vector<RecordedTable> outputs;            // the output data sets it published
  std::vector<std::string> log;                  // the log lines written while it ran
  std::map<std::string, std::string> variables;  // host variables after it
};

// Reads every row of a data set into a table; null with error set when the
// reader fails.
std::shared_ptr<const MemoryTable> ReadWhole(DataSetReader& reader, std::string& error);

}  // namespace tov::host

#endif
