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
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "abi/tov_abi.h"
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
  std::string work_dir;     // empty: a temporary directory removed at exit
  std::string log_file;     // empty: standard error only
  uint64_t fail_alloc = 0;  // fail the Nth module allocation (0: never)
  bool fail_alloc_on = false;  // and every one after it, not only the Nth
  std::vector<std::string> module_path;  // directories searched for modules
  bool capture_log = false; // keep the log in memory (tests, embedding programs)
  bool work_in_memory = false;  // WORK is a MemoryLibrary: no folder, no files
  bool record_steps = false;  // keep what each step read and wrote (Steps())
};

// Everything a running step owns.
struct StepState {
  std::string procedure;     // upper case
  std::string text;          // the statements of the step
  int first_line = 1;
  tov_parse_holder* holder = nullptr;
  std::jmp_buf exit;
  int end_code = 0;
  bool ended = false;
  bool interrupted = false;  // stopped by a signal (see interrupt.h)
  std::chrono::steady_clock::time_point started;
  std::chrono::steady_clock::time_point last_progress;
  std::vector<std::unique_ptr<InputDataSet>> inputs;
  std::vector<std::unique_ptr<ReaderObject>> readers;
  std::vector<std::unique_ptr<OutputSpec>> specs;
  std::vector<std::unique_ptr<OutputObject>> outputs;
  std::vector<std::unique_ptr<char[]>> memory;   // parser results
  std::vector<std::unique_ptr<char[]>> handles;  // callback and grammar handles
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
  // unknown). Shown on a terminal once the step has run a second, redrawn at
  // most five times a second.
  void ShowProgress(const std::string& unit, int64_t done, int64_t total);
  // True once when a signal asked the program to stop while a step runs: the
  // step is then marked interrupted (the message logged) and the caller, a
  // host service, must end it at once.
  bool StopRequested();

  Log& log() { return log_; }
  Memory& memory() { return memory_; }
  const Catalogue& catalogue() const { return Catalogue::Builtin(); }
  tov_host* host() { return &host_; }
  StepState* step() { return step_.get(); }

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
  bool AttachLibrary(const std::string& ref, std::unique_ptr<Library> library,
                     std::string& error);
  // Every host variable, by upper-case name.
  const std::map<std::string, std::string>& HostVariables() const { return variables_; }

  // ParseSink.
  tov_dataset* OpenInput(const DataSetName& name, std::string& error) override;
  tov_dsspec* OutputSpec(const DataSetName& name, std::string& error) override;
  tov_dsspec* DefaultOutput() override;
  bool FindVariable(tov_dataset* ds, const std::string& name, int* number,
                    int* type) override;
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
  std::vector<StepRecord> records_;
};

// Reads back the inputs and published outputs of step s into record.
void RecordStepTables(Runtime& rt, StepState& s, StepRecord& record);

}  // namespace tov::host

#endif
