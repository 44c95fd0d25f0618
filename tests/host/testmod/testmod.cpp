// PROC TESTMOD: a procedure module built only for the host runtime's tests.
// It uses the host's services the way the real procedures do.
//
//   ACTION=COPY (default)  reads DATA= row by row through a reader with bound
//       buffers and writes OUT= with the same variables plus ROWNUM (unless
//       DATA= has it already); logs
//       numbered messages with arguments and sets the host variables
//       TESTMOD_ROWS and TESTMOD_VARS.
//   ACTION=LEAK   creates a pool and a general block, opens OUT= and a
//       reader, and ends the step without releasing or closing any of them.
//   ACTION=NOEND  returns without ending the step.
//   ACTION=ALLOC  makes N pool allocations and ends the step with 1016
//       (after message 1012) at the first that fails.
//   ACTION=SPIN   starts writing OUT=, then computes for N seconds without
//       calling the host (as a long computation does), then closes OUT=.
//   ACTION=CRASH  aborts the process: the crash that the end-to-end tests'
//       guard must tell apart from a run that ends with an ERROR.
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frame/frame.h"
#include "testmod_grammar.h"

namespace {

using namespace tov::frame;

const GrammarSource kGrammar = {TESTMODGrammarTemplate, TESTMODGrammarTables};

struct Column {
  int Number;
  int Type;
  int Length;
  char* Text;    // character columns: length + 1 bytes
  double Value;  // numeric columns
};

[[noreturn]] void Finish(StepStart& start, tov_pool* pool, int code) {
  if (pool != nullptr) ReleasePool(pool);
  FinishStep(start);
  EndStep(code);
}

[[noreturn]] void Copy(StepStart& start, const tov_option_slot* opt) {
  tov_pool* pool = CreatePool("testmod");
  if (pool == nullptr) Finish(start, nullptr, kOutOfMemory);
  auto* in = static_cast<tov_dataset*>(opt[1].value.dataset);
  auto* spec = static_cast<tov_dsspec*>(opt[2].value.dataset);
  if (in == nullptr) {
    LogLine("ERROR: TESTMOD needs DATA=.");
    Finish(start, pool, kStepError);
  }
  const int count = VariableCount(in);
  auto* cols = PoolNew<Column>(pool, static_cast<std::size_t>(count));
  if (cols == nullptr) Finish(start, pool, kOutOfMemory);

  tov_reader* reader = nullptr;
  OpenReader(in, count, &reader);
  tov_output* out = nullptr;
  CreateOutput(spec, count + 1, &out);
  tov_var_desc desc;
  InitDescriptor(&desc);
  for (int i = 0; i < count; ++i) {
    const char* name = nullptr;
    VariableInfo(in, i + 1, &name, &cols[i].Type, &cols[i].Length);
    const tov_var_attr* attr = nullptr;
    VariableAttributes(in, i + 1, &attr);
    int number = 0;
    FindVariable(in, name, static_cast<int>(std::strlen(name)), &number);
    cols[i].Number = number;
    void* buffer = &cols[i].Value;
    if (cols[i].Type == TOV_CHARACTER) {
      cols[i].Text =
          static_cast<char*>(PoolAlloc(pool, static_cast<std::size_t>(cols[i].Length) + 1));
      if (cols[i].Text == nullptr) Finish(start, pool, kOutOfMemory);
      buffer = cols[i].Text;
    }
    BindBuffer(reader, number, buffer, cols[i].Type == TOV_CHARACTER ? cols[i].Length : 8);
    desc.name = attr->name;
    desc.name_length = static_cast<int32_t>(std::strlen(attr->name));
    desc.label = attr->label;
    desc.label_length = static_cast<int32_t>(std::strlen(attr->label));
    desc.type = cols[i].Type;
    desc.length = cols[i].Length;
    AddVariable(out, &desc, buffer, desc.type == TOV_CHARACTER ? cols[i].Length : 8);
  }
  int has_rownum = 0;
  FindVariable(in, "ROWNUM", 6, &has_rownum);
  EndLookups(in);
  double rownum = 0;
  if (has_rownum == 0) {
    desc.name = "ROWNUM";
    desc.name_length = 6;
    desc.label = "Row number";
    desc.label_length = 10;
    desc.type = TOV_NUMERIC;
    desc.length = 8;
    AddVariable(out, &desc, &rownum, 8);
  }
  FinishDefinition(out);
  StartReading(reader);

  tov_read_block rb;
  StartSequentialRead(&rb, in);
  tov_write_block wb;
  std::memset(&wb, 0, sizeof wb);
  wb.spec = spec;
  while (ReadNextRow(&rb, reader) == kOk) {
    rownum += 1;
    AppendRowAndNotify(out, &wb);
  }
  CloseReader(reader);
  CloseDataSet(out);

  char number[32];
  std::snprintf(number, sizeof number, "%.0f", rownum);
  SetHostVariable("TESTMOD_ROWS", number);
  std::snprintf(number, sizeof number, "%d", count);
  SetHostVariable("TESTMOD_VARS", number);
  const tov_msg_arg args[2] = {TextArg("TESTMOD copy"), NumberArg(rownum)};
  LogMessage(748, 306, 1, args);
  LogMessage(748, 1022, 2, args);
  int64_t rows = 0;
  RowCount(in, &rows);
  LogLine("NOTE: TESTMOD read %lld of %lld rows at %.0f.", static_cast<long long>(rownum),
          static_cast<long long>(rows), CurrentTime() > 0 ? 1.0 : 0.0);
  Finish(start, pool, 0);
}

// Creates OUT= with one numeric variable X bound to x and appends one row.
tov_output* WriteOneRow(const tov_option_slot* opt, double* x) {
  auto* spec = static_cast<tov_dsspec*>(opt[2].value.dataset);
  tov_output* out = nullptr;
  CreateOutput(spec, 1, &out);
  tov_var_desc desc;
  InitDescriptor(&desc);
  desc.name = "X";
  desc.name_length = 1;
  AddVariable(out, &desc, x, 8);
  FinishDefinition(out);
  AppendRow(out);
  return out;
}

[[noreturn]] void Leak(StepStart& start, const tov_option_slot* opt) {
  tov_pool* pool = CreatePool("leaky");
  if (pool != nullptr) PoolAlloc(pool, 100);
  GeneralAlloc(64, TOV_ALLOC_HOLDER);
  double x = 1;
  WriteOneRow(opt, &x);
  if (auto* in = static_cast<tov_dataset*>(opt[1].value.dataset)) {
    tov_reader* reader = nullptr;
    OpenReader(in, 0, &reader);
  }
  FinishStep(start);
  EndStep(0);
}

[[noreturn]] void Alloc(StepStart& start, const tov_option_slot* opt) {
  tov_pool* pool = CreatePool("alloc");
  if (pool == nullptr) {
    LogMessage(748, 1012);
    Finish(start, nullptr, kOutOfMemory);
  }
  const int n = opt[4].given ? static_cast<int>(opt[4].value.number) : 10;
  for (int i = 0; i < n; ++i) {
    if (PoolAlloc(pool, 32) == nullptr) {
      LogMessage(748, 1012);
      Finish(start, pool, kOutOfMemory);
    }
  }
  Finish(start, pool, 0);
}

[[noreturn]] void Spin(StepStart& start, const tov_option_slot* opt) {
  double x = 1;
  tov_output* out = WriteOneRow(opt, &x);
  LogLine("NOTE: TESTMOD is computing.");
  const double seconds = opt[4].given ? opt[4].value.number : 1;
  timespec t0, t;
  clock_gettime(CLOCK_MONOTONIC, &t0);
  volatile double sink = 0;
  do {
    for (int i = 0; i < 100000; ++i) sink = sink + i;
    clock_gettime(CLOCK_MONOTONIC, &t);
  } while (static_cast<double>(t.tv_sec - t0.tv_sec) +
               static_cast<double>(t.tv_nsec - t0.tv_nsec) * 1e-9 <
           seconds);
  CloseDataSet(out);
  FinishStep(start);
  EndStep(0);
}

// A computation that reports its work (30/42) and takes pool memory as it
// goes, for N seconds (default 60), unless the host stops it first: passes
// of 1000 steps each, one report per step.
[[noreturn]] void Work(StepStart& start, const tov_option_slot* opt) {
  double x = 1;
  tov_output* out = WriteOneRow(opt, &x);
  tov_pool* pool = CreatePool("work");
  if (pool == nullptr) {
    LogMessage(748, 1012);
    Finish(start, nullptr, kOutOfMemory);
  }
  LogLine("NOTE: TESTMOD is computing.");
  const double seconds = opt[4].given ? opt[4].value.number : 60;
  timespec t0, t;
  clock_gettime(CLOCK_MONOTONIC, &t0);
  volatile double sink = 0;
  for (int64_t pass = 1;; ++pass) {
    ReportWork(0, "passes", pass, 0);
    for (int step = 0; step < 1000; ++step) {
      ReportWork(1, "steps", step, 1000);
      for (int i = 0; i < 1000; ++i) sink = sink + i;
    }
    if (PoolAlloc(pool, 4096) == nullptr) {
      LogMessage(748, 1012);
      Finish(start, pool, kOutOfMemory);
    }
    clock_gettime(CLOCK_MONOTONIC, &t);
    if (static_cast<double>(t.tv_sec - t0.tv_sec) +
            static_cast<double>(t.tv_nsec - t0.tv_nsec) * 1e-9 >=
        seconds)
      break;
  }
  CloseDataSet(out);
  Finish(start, pool, 0);
}

void TestmodProcedure(void*, void*, void*, void*) {
  StepStart start;
  if (Status s = BeginStep(start); s != kOk) EndStep(s);
  if (Status s = ParseStatements(start, kGrammar); s != kOk) {
    FinishStep(start);
    EndStep(s);
  }
  const tov_option_slot* opt = start.Holder->statement->options;
  const int action = opt[3].given ? static_cast<int>(opt[3].value.number) : 1;
  if (start.SyntaxTrace) LogLine("NOTE: TESTMOD syntax trace is on.");
  switch (action) {
    case 2:
      Leak(start, opt);
    case 3:
      FinishStep(start);
      return;
    case 4:
      Alloc(start, opt);
    case 5:
      Spin(start, opt);
    case 6:
      std::abort();
    case 7:
      Work(start, opt);
    default:
      Copy(start, opt);
  }
}

}  // namespace

TOV_DEFINE_MODULE("testmod ", 0x54455354, &TestmodProcedure)
