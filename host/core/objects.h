// objects.h - the host objects behind the data set handles a module holds:
// open input data sets, readers with bound buffers, output specifications
// and output data sets being written.
#ifndef TOV_HOST_CORE_OBJECTS_H
#define TOV_HOST_CORE_OBJECTS_H

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "abi/tov_abi.h"
#include "host/dataset/dataset.h"

namespace tov::host {

// An input data set opened for a step.
struct InputDataSet : tov_dataset {
  std::string display;  // e.g. WORK.NODES
  std::string where;    // display with its file or table, for messages
  std::unique_ptr<DataSetReader> reader;
  std::vector<tov_var_attr> attrs;  // one per variable, 1-based numbers
  Row row;                          // the current row
  bool has_row = false;
  std::string error;    // last read failure
  bool broken = false;  // a value could not be handed over:
                        // every later read fails too
  int64_t rows_read = 0;
  bool lazy = false;  // the reader converts values on demand
  // Opens another reader of the same data set (for checks that must see
  // every row before the step reads any).
  std::function<std::unique_ptr<DataSetReader>(std::string& error)> reopen;
  // Where each run of equal values of variable run_variable begins, as the
  // grouping check (203/83) found them, for readers to move past a run
  // (203/86); run_variable 0 when there are none to use: no check was made,
  // or it found blank values or a value coming back, or the reader could
  // not mark its rows.
  int run_variable = 0;
  std::vector<RowMark> run_starts;
};

struct Binding {
  int number = 0;  // 1-based variable number
  void* buffer = nullptr;
  int length = 0;  // bytes of the buffer (character) or 8
};

struct ReaderObject {
  InputDataSet* ds = nullptr;
  std::vector<Binding> bindings;
  bool started = false;
  bool closed = false;
};

class Library;

// An output data set as a statement names it; the data set itself is created
// when the procedure asks for it.
struct OutputSpec : tov_dsspec {
  std::string display;
  Library* library = nullptr;  // null for a physical path
  std::string member;
  std::string path;
  int pending_status = 0;  // a failed append, for row_written
  bool failed = false;     // an append failed: nothing is kept
  std::string error;
};

struct OutputObject {
  OutputSpec* spec = nullptr;
  std::vector<Variable> vars;
  std::vector<Binding> bindings;
  std::unique_ptr<DataSetWriter> writer;
  Row row;
  bool defined = false;
  bool closed = false;
  bool committed = false;  // closed and published under its name
  int64_t rows = 0;
  int index = 0;                     // place in the step's outputs (the same in every process)
  DataSetWriter* encoder = nullptr;  // in a worker process: the parent's writer,
                                     // used only to encode rows (jobs.h)
  int sequence_var = -1;             // the variable holding the step's sequence (0-based), or -1
};

}  // namespace tov::host

#endif
