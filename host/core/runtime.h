// runtime.h - the tov host runtime.
//
// The runtime runs programs: it reads the program's statements (libraries,
// options, host variables, procedure steps), loads procedure modules, hands
// each the host object with its service tables, and runs one procedure step
// at a time. It owns the log and message catalogue, host settings and host
// variables, the memory modules allocate, and the data sets a step opens.
//
// A step ends when the module calls the end-step service, which returns to
// the runtime's step runner (never to the module); the runner then releases
// what the step left (pools, blocks, readers, output data sets) and says so
// in the log. Output data sets become visible only when the module closes
// them successfully; an output left open is discarded, keeping any previous
// version.
//
// Failure reporting: problems in the program or its data are ERROR lines in
// the log; Run() returns the number of ERROR lines written.
#ifndef TOV_HOST_CORE_RUNTIME_H
#define TOV_HOST_CORE_RUNTIME_H

#include <chrono>
#include <csetjmp>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "abi/tov_abi.h"
#include "host/core/jobs.h"
#include "host/core/log.h"
#include "host/core/memory.h"
#include "host/core/step_record.h"
#include "host/dataset/dataset.h"
#include "host/parser/parser.h"

namespace tov::host {

struct InputDataSet;
struct ReaderObject;
struct OutputSpec;
struct OutputObject;
struct LoadedModule;
struct Statement;

// Longest value of a host variable, in bytes: a %LET or a module that sets
// a longer one gets an ERROR and the variable keeps its value.
constexpr std::size_t kMaxVariableLength = 64 * 1024;
// Longest text a statement may grow to once host variables are replaced.
constexpr std::size_t kMaxResolvedLength = 16 * 1024 * 1024;

struct RunOptions {
  std::vector<std::pair<std::string, std::string>> libraries;  // REF=PATH
  std::string work_dir;                  // empty: a temporary directory removed at exit
  std::string log_file;                  // empty: standard error only
  uint64_t fail_alloc = 0;               // fail the Nth module allocation (0: never)
  bool fail_alloc_on = false;            // and every one after it, not only the Nth
  std::vector<std::string> module_path;  // directories searched for modules
  bool capture_log = false;              // keep the log in memory (tests, embedding programs)
  bool work_in_memory = false;           // WORK is a MemoryLibrary: no folder, no files
  // The memory budget of the procedures in bytes (0: none); unless given,
  // DefaultMemoryBudget(). OPTIONS MEMSIZE= changes it for later steps.
  bool memory_given = false;
  uint64_t memory = 0;
  // Called about ten times a second while a step runs (and once more when
  // its last unit is done), with the step's progress and the seconds it
  // has run; returning true asks the program to stop as an interrupt does.
  // Runs on the thread that runs the program (embedding programs: the
  // Python package checks for Ctrl-C and calls a progress callback here).
  std::function<bool(const std::string& procedure, const StepProgress& progress, double seconds)>
      on_progress;
  int jobs = 1;  // processes a step's networks may use (see jobs.h)
  // Lines of one message number a step shows in the log before the rest
  // fold into a count (0: every line; `tov run --all-messages`).
  int fold_after = kDefaultFoldAfter;
  bool record_steps = false;  // keep what each step read and wrote (Steps())
};

// Everything a running step owns.
struct StepState {
  std::string procedure;  // upper case
  std::string text;       // the statements of the step
  int first_line = 1;
  tov_parse_holder* holder = nullptr;
  std::jmp_buf exit;
  int end_code = 0;
  bool ended = false;
  bool interrupted = false;  // stopped by a signal (see interrupt.h) or a failed
                             // worker process (jobs.h); said in the log already
  std::chrono::steady_clock::time_point started;
  std::chrono::steady_clock::time_point last_progress;
  // Units done (30/40) and the work inside the unit under way (30/42) as
  // the procedure last reported them; phases are the procedure's static
  // texts, copied into the progress record only when it is shown.
  std::string unit;
  int64_t units_done = 0;
  int64_t units_total = 0;
  const char* work_phase[2] = {nullptr, nullptr};
  int64_t work_done[2] = {0, 0};
  int64_t work_total[2] = {0, 0};
  int64_t next_tick_ms = 0;  // coarse clock: when the next progress tick is due
  std::vector<std::unique_ptr<InputDataSet>> inputs;
  std::vector<std::unique_ptr<ReaderObject>> readers;
  std::vector<std::unique_ptr<OutputSpec>> specs;
  std::vector<std::unique_ptr<OutputObject>> outputs;
  std::vector<std::unique_ptr<char[]>> memory;   // parser results
  std::vector<std::unique_ptr<char[]>> handles;  // callback and grammar handles
  int64_t networks_begun = 0;                    // network share: networks begun so far
  bool network_here = false;                     // and the last one is computed here
  std::unique_ptr<StepJobs> jobs;                // with --jobs above 1 (jobs.h)
};

class Runtime : public ParseSink {
 public:
  explicit Runtime(RunOptions options);
  ~Runtime() override;
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Sets up the WORK library and the --lib libraries; false on failure
  // (reported in the log).
  bool Start();
  // Runs a program's text; returns the number of ERROR lines written so far.
  int RunProgram(const std::string& text, const std::string& name);
  // Runs one procedure step with its statement text.
  void RunStep(const std::string& procedure, const std::string& text, int first_line);

  // The progress line of the running step: done of total units (total 0:
  // unknown); the work inside the previous unit is cleared. Shown on a
  // terminal once the step has run a second, redrawn at most five times a
  // second.
  void ShowProgress(const std::string& unit, int64_t done, int64_t total);
  // Work inside the unit under way (30/42: level 0 or 1, phase null to keep
  // the one shown). Returns what Poll() returns. Cheap enough for the inner
  // loops of a computation: a few stores, the stop check and a read of the
  // coarse clock.
  bool ReportWork(int level, const char* phase, int64_t done, int64_t total);
  // Called by the services a procedure calls often: about ten times a
  // second it shows the progress line and calls RunOptions::on_progress.
  // Returns StopRequested(): true when the step must end at once.
  bool Poll();
  // True once when a signal (or on_progress) asked the program to stop while
  // a step runs: the step is then marked interrupted (the message logged)
  // and the caller, a host service, must end it at once.
  bool StopRequested();
  // Like Poll() for code that cannot end the step itself (a query the data
  // set engines run): true when the program is asked to stop; the step ends
  // at the next host service.
  bool StopPending();
  // The signal that asked the program to stop (on_progress counts as
  // SIGINT), or 0.
  int StopSignal() const;
  // The progress record of the running step (an empty one between steps).
  StepProgress Progress() const;

  Log& log() { return log_; }
  const RunOptions& options() const { return options_; }
  Memory& memory() { return memory_; }
  const Catalogue& catalogue() const { return Catalogue::Builtin(); }
  tov_host* host() { return &host_; }
  StepState* step() { return step_.get(); }

  // Sets the memory budget (0: none) and the host setting MEMSIZE that
  // tells the modules.
  void SetMemoryBudget(uint64_t bytes);

  // Host settings (OPTIONS) and host variables (%LET and modules).
  void SetSetting(const std::string& name, const std::string& value);
  const std::string* Setting(const std::string& name) const;
  // False (nothing set) when value is longer than kMaxVariableLength.
  bool SetVariable(const std::string& name, const std::string& value);
  const std::string* Variable(const std::string& name) const;
  // Replaces &name (and &name.) by host variable values; unknown names are
  // kept and reported as a warning with the line. A text that would grow
  // beyond kMaxResolvedLength is an ERROR: the reference that would pass the
  // limit is kept as written and *failed (when given) is set.
  std::string Resolve(const std::string& text, int line, bool* failed = nullptr);

  // Libraries.
  bool AssignLibrary(const std::string& ref, const std::string& path, bool sqlite,
                     std::string& error, const CsvOptions& csv = CsvOptions{});
  Library* FindLibrary(const std::string& ref);
  // Assigns ref to a library that the caller made (an in-memory one, say),
  // replacing any library of that name but WORK. False with error set when
  // ref is not a valid name or is WORK.
  bool AttachLibrary(const std::string& ref, std::unique_ptr<Library> library, std::string& error);
  // Every host variable, by upper-case name.
  const std::map<std::string, std::string>& HostVariables() const { return variables_; }

  // ParseSink.
  tov_dataset* OpenInput(const DataSetName& name, std::string& error) override;
  tov_dsspec* OutputSpec(const DataSetName& name, std::string& error) override;
  tov_dsspec* DefaultOutput() override;
  bool FindVariable(tov_dataset* ds, const std::string& name, int* number, int* type) override;
  std::string DataSetIdentity(const DataSetName& name) override;
  void* Allocate(std::size_t size) override;
  void Error(const std::string& text) override;
  void Warning(const std::string& text) override;
  void Note(const std::string& text) override;
  void Trace(const std::string& text) override;

  // With RunOptions::record_steps: every step run so far, in order.
  const std::vector<StepRecord>& Steps() const { return records_; }

  // The runtime whose step is running (services reach it through this).
  static Runtime* Current();

 private:
  // Program phases: a procedure step with the statements up to its end
  // (global statements among them run at once; i moves past the step), and
  // the global statements, s being one with text its text.
  void RunProcedureStep(const std::string& text, const std::vector<Statement>& statements,
                        std::size_t& i);
  void RunGlobalStatement(const Statement& s, const std::string& text);
  void RunLet(const Statement& s, const std::string& text);
  void RunPut(const Statement& s, const std::string& text);
  void RunLibname(const Statement& s, const std::string& text);
  void RunOptionsStatement(const Statement& s, const std::string& text);
  // The ERROR of a LIBNAME or OPTIONS statement s (what) that no semicolon
  // ends; nothing when one does.
  void ReportUnterminated(const Statement& s, const char* what);
  static std::string StatementText(const std::string& text, const Statement& s);

  LoadedModule* LoadModule(const std::string& procedure, std::string& error);
  void FinishStep();
  // The progress line and on_progress, now (force: the line whatever the
  // time since the last one).
  void Tick(bool force);
  void DrawProgress(bool force);
  void CallProgressHook();

  RunOptions options_;
  Log log_;
  Memory memory_;
  tov_host host_{};
  tov_parse_holder* holder_slot_ = nullptr;
  uint8_t usage_[TOV_TABLE_COUNT] = {};
  uint8_t upcase_[256] = {};
  std::map<std::string, std::string> settings_;
  std::map<std::string, std::string> variables_;
  std::map<std::string, std::unique_ptr<Library>> libraries_;
  std::map<std::string, std::unique_ptr<LoadedModule>> modules_;
  std::unique_ptr<StepState> step_;
  std::string work_dir_;
  bool remove_work_ = false;
  int default_outputs_ = 0;
  int stop_signal_ = 0;  // set when on_progress asks to stop
  std::vector<StepRecord> records_;
};

// Reads back the inputs and published outputs of step s into record.
void RecordStepTables(Runtime& rt, StepState& s, StepRecord& record);

}  // namespace tov::host

#endif
