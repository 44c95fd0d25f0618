// The host service tables: entry E of table T for every operation a module
// may call. Each entry reaches the running step through Runtime::Current().
// No entry lets an exception escape to the module.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>
#include <unordered_set>

#include "host/core/objects.h"
#include "host/core/runtime.h"
#include "host/core/services.h"

namespace tov::host {

namespace {

Runtime& RT() {
  return *Runtime::Current();
}

// Runs f and turns an exception into an ERROR line plus the fallback result. The fallback has f's
// own return type, so f must return a value: void services end their lambda with a dummy return 0.
// A longjmp is not an exception and is not caught here.
template <typename F>
auto Guard(F&& f, decltype(f()) fallback) -> decltype(f()) {
  try {
    return f();
  } catch (const std::exception& e) {
    RT().log().Error(std::string("host service failed: ") + e.what());
  } catch (...) {
    RT().log().Error("host service failed");
  }
  return fallback;
}

// ----- table 0 --------------------------------------------------------------

int BindCallbackImpl(void* function, void** handle_out, tov_env*, void*) {
  if (handle_out == nullptr || function == nullptr) return 1;
  StepState* s = RT().step();
  if (s == nullptr) return 1;
  // The handle is the address of a small block holding the function pointer. The step owns the
  // block, and because each block is allocated separately, earlier handles stay valid when the
  // vector grows. They all die with the step.
  s->handles.push_back(std::make_unique<char[]>(16));
  std::memcpy(s->handles.back().get(), &function, sizeof function);
  *handle_out = s->handles.back().get();
  return 0;
}

void UpcaseImpl(char* text, int64_t length, char* out, const uint8_t* translator) {
  if (text == nullptr || out == nullptr || length <= 0) return;
  const uint8_t* t = translator ? translator : RT().host()->upcase;
  for (int64_t i = 0; i < length; ++i) out[i] = static_cast<char>(t[static_cast<uint8_t>(text[i])]);
}

// ----- table 1 --------------------------------------------------------------

int64_t ModuleServiceImpl(void*, void*, void*, void*) {
  return 0;
}

// ----- table 30 -------------------------------------------------------------

[[noreturn]] void EndStepImpl(int code, int) {
  // Needs a running step whose runner is still inside the function that called setjmp on s->exit.
  // The code and the ended flag are stored before the jump because nothing after it runs. The jump
  // skips destructors, so no C++ object that needs one may be alive between the runner and this
  // call.
  StepState* s = RT().step();
  s->end_code = code;
  s->ended = true;
  std::longjmp(s->exit, 1);
}

// Ends the running step when a signal asked the program to stop (see
// interrupt.h), and now and then shows the progress line. Called first
// thing in the services a procedure calls often, so that no object of the
// service is alive when the step is left.
inline void StopIfInterrupted() {
  if (RT().Poll()) EndStepImpl(1, 0);
}

// The step's worker processes (jobs.h) when this process is one of them.
inline StepJobs* Worker() {
  StepState* s = RT().step();
  return s != nullptr && s->jobs && s->jobs->InWorker() ? s->jobs.get() : nullptr;
}

void ProgressImpl(const char* unit, int64_t done, int64_t total) {
  StopIfInterrupted();
  if (Worker() != nullptr) return;  // the parent shows the step's progress
  Guard(
      [&] {
        RT().ShowProgress(unit ? unit : "", done, total);
        return 0;
      },
      0);
  StopIfInterrupted();  // an embedding program may have asked just now
}

// The work report of a long computation (30/42): the call its inner loops
// make, so it does nothing but record the values and poll.
int WorkImpl(int level, const char* phase, int64_t done, int64_t total) {
  if (RT().ReportWork(level, phase, done, total)) EndStepImpl(1, 0);
  return 0;
}

void LogLineImpl(const char* format, va_list args) {
  if (format == nullptr) return;
  va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (n < 0) return;
  std::string text(static_cast<std::size_t>(n) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, args);
  text.resize(static_cast<std::size_t>(n));
  while (!text.empty() && text.back() == '\n') text.pop_back();
  Guard(
      [&] {
        RT().log().Line(text);
        return 0;
      },
      0);
}

int SetVariableImpl(const char* name, const char* value) {
  if (name == nullptr) return 1;
  return Guard(
      [&] {
        const std::string text = value ? value : "";
        if (StepJobs* w = Worker(); w != nullptr && text.size() <= kMaxVariableLength) {
          w->VariableSet(name, text);
          return 0;
        }
        if (RT().SetVariable(name, text)) return 0;
        const StepState* step = RT().step();
        RT().log().Error("PROC " + (step ? step->procedure : std::string("?")) +
                         " set host variable " + std::string(name) + " to " +
                         std::to_string(text.size()) + " bytes; a host variable holds at most " +
                         std::to_string(kMaxVariableLength) + " bytes, so it keeps its value.");
        return 1;
      },
      1);
}

// Wall-clock time in seconds with a fraction. The system clock can be adjusted while a step runs,
// so the difference of two calls is not a reliable duration.
double TimeImpl() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

// Returns the stored text itself, not a copy, so the module must neither free it nor count on it
// after the setting changes. The length is zeroed first, so an unknown setting gives null and 0,
// while an empty setting gives a non-null pointer and 0.
const char* ReadSettingImpl(const char* name, int64_t* length) {
  if (length) *length = 0;
  if (name == nullptr) return nullptr;
  const std::string* v = RT().Setting(name);
  if (v == nullptr) return nullptr;
  if (length) *length = static_cast<int64_t>(v->size());
  return v->c_str();
}

void LogMessageImpl(int set, int number, int argc, const tov_msg_arg* args) {
  Guard(
      [&] {
        RT().log().Message(RT().catalogue(), set, number, args ? argc : 0, args);
        return 0;
      },
      0);
}

void LogLimitedImpl(int set, int number, int argc, const tov_msg_arg* args, int64_t item,
                    int64_t limit) {
  Guard(
      [&] {
        if (StepJobs* w = Worker()) {
          if (w->Recording()) {
            int kind = 0;
            const std::string line =
                Log::MessageLine(RT().catalogue(), set, number, args ? argc : 0, args, &kind);
            w->LimitedLine(line, kind, item, limit);
          }
        } else if (item < limit) {
          RT().log().Message(RT().catalogue(), set, number, args ? argc : 0, args);
        }
        return 0;
      },
      0);
}

// Test hook of the network share: TOV_TEST_FAIL_ALLOC_IN_NETWORK=K:N makes
// the Nth memory request after network K (from 1) begins fail, in whichever
// process computes the network; requests after the network's end do not.
void NetworkTestHook(int event, int64_t index) {
  const char* hook = std::getenv("TOV_TEST_FAIL_ALLOC_IN_NETWORK");
  if (hook == nullptr) return;
  char* end = nullptr;
  const long long k = std::strtoll(hook, &end, 10);
  if (end == nullptr || *end != ':' || k != index + 1) return;
  const long long n = std::strtoll(end + 1, nullptr, 10);
  if (event == TOV_NETWORK_ENDS)
    RT().memory().FailAt(0);
  else if (n > 0)
    RT().memory().FailAt(RT().memory().Requests() + static_cast<uint64_t>(n));
}

int NetworkShareImpl(int event, tov_network_share* share) {
  StopIfInterrupted();
  StepState* s = RT().step();
  if (event == TOV_NETWORK_READS) return s->jobs ? s->jobs->Reads(s->networks_begun) : 1;
  if (share == nullptr || (event != TOV_NETWORK_BEGINS && event != TOV_NETWORK_ENDS)) return 1;
  int64_t index = s->networks_begun - 1;
  if (event == TOV_NETWORK_BEGINS) index = s->networks_begun++;
  int answer = 1;
  if (s->jobs)
    answer = Guard([&] { return s->jobs->Share(event, index, share); }, StepJobs::kEndStep);
  if (answer == StepJobs::kEndStep) {
    s->interrupted = true;  // the reason is in the log
    EndStepImpl(1, 0);
  }
  if (event == TOV_NETWORK_BEGINS) s->network_here = answer == 1;
  if (s->network_here) NetworkTestHook(event, index);
  return event == TOV_NETWORK_BEGINS ? answer : 0;
}

int64_t FormatMessageImpl(char* buffer, int64_t capacity, int set, int number, int argc,
                          const tov_msg_arg* args) {
  if (buffer == nullptr || capacity <= 0) return 0;
  return Guard(
      [&]() -> int64_t {
        const CatalogueEntry* e = RT().catalogue().Find(set, number);
        std::string text = e ? Catalogue::Format(e->text, args ? argc : 0, args)
                             : "message " + std::to_string(set) + "-" + std::to_string(number);
        const int64_t n = std::min<int64_t>(capacity, static_cast<int64_t>(text.size()));
        std::memcpy(buffer, text.data(), static_cast<std::size_t>(n));
        return n;
      },
      0);
}

int ParserEnvInitImpl(tov_env*) {
  return 0;
}
int ParserAreaImpl(tov_env*, void*) {
  return 0;
}
int64_t ParserWordImpl(int64_t) {
  return 0;
}
int ParserModeImpl(int, int) {
  return 0;
}

// ----- table 31 -------------------------------------------------------------

int64_t ParserCallbackImpl(void*, void*, void*, void*) {
  return 0;
}

void* GrammarHandleImpl(void* grammar) {
  return grammar;
}

int ParseImpl(void* grammar, tov_parse_holder* holder, int trace, int, int, int) {
  if (grammar == nullptr || holder == nullptr) return 1;
  Runtime& rt = RT();
  StepState* s = rt.step();
  const int status = Guard(
      [&] {
        s->holder = holder;
        return ParseStep(grammar, s->text, s->first_line, trace, holder, rt);
      },
      1);
  // Opening the inputs may take long (an SQLite view); a signal meanwhile
  // stopped that query, and it ends the step here.
  StopIfInterrupted();
  return status;
}

// ----- table 39 -------------------------------------------------------------

int ReportIoImpl(void* block, int status, int severity) {
  if (status == 0) return 0;
  if (block == nullptr) return status;
  if (severity == 1) {
    auto* rb = static_cast<tov_read_block*>(block);
    // The void pointer is first cast to the base type that handles have, and only then to the
    // derived type, so the compiler can adjust the address if the base does not sit at offset
    // zero.
    auto* ds = static_cast<InputDataSet*>(static_cast<tov_dataset*>(rb->handle));
    if (status == -1 || ds == nullptr) return status;  // end of data
    RT().log().Error(ds->error.empty() ? "cannot read " + ds->display : ds->error);
    ds->report_flag = 0;
    return status;
  }
  auto* wb = static_cast<tov_write_block*>(block);
  auto* spec = static_cast<OutputSpec*>(static_cast<tov_dsspec*>(wb->spec));
  if (spec != nullptr) {
    RT().log().Error(spec->error.empty() ? "cannot write " + spec->display : spec->error);
    spec->report_flag = 0;
  }
  return status;
}

// Variable numbers start at 1, so number 1 is attrs[0]. The result is the variable's length, and
// *out points into the data set's own attributes rather than to a copy. A bad handle or number
// gives length 0 and a null *out.
int VarAttrImpl(tov_dataset* handle, int number, const tov_var_attr** out) {
  auto* ds = static_cast<InputDataSet*>(handle);
  if (ds == nullptr || number < 1 || number > static_cast<int>(ds->attrs.size())) {
    if (out) *out = nullptr;
    return 0;
  }
  if (out) *out = &ds->attrs[static_cast<std::size_t>(number - 1)];
  return ds->attrs[static_cast<std::size_t>(number - 1)].length;
}

// ----- table 203 ------------------------------------------------------------

int VarCountImpl(tov_dataset* handle) {
  auto* ds = static_cast<InputDataSet*>(handle);
  return ds ? static_cast<int>(ds->attrs.size()) : 0;
}

// Each output pointer may be null when the caller does not need that value. On a bad handle or
// number it returns 1 and leaves all of them untouched.
int VarInfoImpl(tov_dataset* handle, int number, const char** name, int* type, int* length) {
  auto* ds = static_cast<InputDataSet*>(handle);
  if (ds == nullptr || number < 1 || number > static_cast<int>(ds->attrs.size())) return 1;
  const tov_var_attr& a = ds->attrs[static_cast<std::size_t>(number - 1)];
  if (name) *name = a.name;
  if (type) *type = a.type;
  if (length) *length = a.length;
  return 0;
}

int PrepareReadImpl(tov_dataset* handle) {
  return handle == nullptr ? 1 : 0;
}

int64_t NobsImpl(tov_dataset* handle) {
  auto* ds = static_cast<InputDataSet*>(handle);
  return ds ? ds->reader->RowCount() : 0;
}

// The return value only says whether there are rows (1) or not (0); the number itself goes to
// *count.
int RowCountImpl(tov_dataset* handle, int, int64_t* count) {
  auto* ds = static_cast<InputDataSet*>(handle);
  const int64_t n = ds ? ds->reader->RowCount() : 0;
  if (count) *count = n;
  return n > 0 ? 1 : 0;
}

// Returns 0 and the variable's number when found, otherwise 1 and number 0. A negative length
// means the name is NUL-terminated. Case is ignored, as are trailing blanks and NULs, so "AGE   "
// with length 6 is searched as 3 characters.
int FindVarImpl(tov_dataset* handle, const char* name, int length, int* number, int) {
  auto* ds = static_cast<InputDataSet*>(handle);
  if (number) *number = 0;
  if (ds == nullptr || name == nullptr) return 1;
  std::size_t n = length < 0 ? std::strlen(name) : static_cast<std::size_t>(length);
  while (n > 0 && (name[n - 1] == ' ' || name[n - 1] == '\0')) --n;
  for (const tov_var_attr& a : ds->attrs) {
    // The lengths must match as well, because strncasecmp looks at the first n characters only:
    // "AGE" would otherwise match a variable called AGEGROUP.
    if (std::strlen(a.name) == n && strncasecmp(a.name, name, n) == 0) {
      if (number) *number = a.number;
      return 0;
    }
  }
  return 1;
}

void EndLookupsImpl(tov_dataset*) {}

int64_t RowPlaceImpl(tov_dataset* handle, char* buffer, int64_t capacity) {
  auto* ds = static_cast<InputDataSet*>(handle);
  if (ds == nullptr || buffer == nullptr || capacity <= 0) return 0;
  return Guard(
      [&]() -> int64_t {
        // Before the first row: the data set itself, with its file or table.
        std::string place = ds->rows_read == 0 ? ds->where : ds->reader->RowPlace();
        if (place.empty()) place = "row " + std::to_string(ds->rows_read) + " of " + ds->display;
        const int64_t n = std::min<int64_t>(capacity, static_cast<int64_t>(place.size()));
        std::memcpy(buffer, place.data(), static_cast<std::size_t>(n));
        return n;
      },
      0);
}

int TextNumberImpl(const char* text, int64_t length, double* value) {
  if (text == nullptr || value == nullptr || length < 0) return 2;
  switch (ReadNumberText(text, static_cast<std::size_t>(length), *value)) {
    case NumberKind::Number:
      return 0;
    case NumberKind::Missing:
      return 1;
    case NumberKind::NotNumber:
      break;
  }
  return 2;
}

int64_t NumberTextImpl(double value, char* buffer, int64_t capacity) {
  if (buffer == nullptr || IsMissing(value)) return 0;
  return Guard(
      [&]() -> int64_t {
        const std::string text = NumberToText(value);
        if (static_cast<int64_t>(text.size()) > capacity) return 0;
        std::memcpy(buffer, text.data(), text.size());
        return static_cast<int64_t>(text.size());
      },
      0);
}

// The value of field f of a variable of the given type as the grouping
// check compares it: text without blanks around it, numbers as written.
std::string GroupValue(const Field& f, int type) {
  if (type == TOV_NUMERIC) return IsMissing(f.number) ? std::string() : NumberToText(f.number);
  // Only the outer blanks go: in " a b " the first non-blank is at 1 and the last at 3, so 3 - 1 +
  // 1 = 3 characters, "a b", remain. All-blank text becomes empty, just as a missing number does,
  // and the group check skips both.
  const std::size_t a = f.text.find_first_not_of(' ');
  if (a == std::string::npos) return std::string();
  return f.text.substr(a, f.text.find_last_not_of(' ') - a + 1);
}

// Cuts src so that the terminating NUL always fits: a capacity of 8 keeps at most 7 bytes.
// Capacity must be at least 1, or the subtraction wraps around.
void CopyCapped(char* dst, std::size_t capacity, const std::string& src) {
  const std::size_t n = std::min(capacity - 1, src.size());
  std::memcpy(dst, src.data(), n);
  dst[n] = '\0';
}

// A run of equal values as the grouping check reads it: the value, and
// where its first row stands.
struct GroupRun {
  std::string value;
  RowMark mark;
  int64_t row = 0;    // from 1
  std::string place;  // for the message about a value that comes back
};

// The runs of a stretch of rows, in order.
struct GroupPiece {
  std::vector<GroupRun> runs;
  bool unmarked = false;  // a row no reader may skip over, or one not marked
  bool failed = false;    // the reading failed after the runs (error)
  bool made = true;       // false: the stretch could not be read at all
  std::string error;
};

// Reads the runs of variable column of the rows from number first (from 0)
// up to number end (-1: the last row) with reader, which stands before row
// first.
void ReadGroupPiece(DataSetReader& reader, const InputDataSet& ds, std::size_t column,
                    int64_t first, int64_t end, GroupPiece& piece) {
  const int type = ds.attrs[column].type;
  const bool lazy = reader.Lazy();
  Row row;
  for (int64_t k = first; end < 0 || k < end; ++k) {
    // Only the one variable is needed: a reader that converts on demand
    // converts only it.
    if (lazy && row.size() <= column) row.resize(column + 1);
    ReadStatus st = lazy ? reader.Skim() : reader.Next(row);
    if (st == ReadStatus::Row && lazy && !reader.Convert(column, row[column]))
      st = ReadStatus::Error;
    if (st == ReadStatus::End) return;
    if (st == ReadStatus::Error) {
      piece.failed = true;
      piece.error = reader.ErrorText();
      return;
    }
    std::string value = GroupValue(row[column], type);
    // A blank value ends no run here but stops a procedure that reads its
    // rows: no run may be skipped over it. Nor over a row that a read would
    // refuse (ReadMethod): a NUL byte.
    if (value.empty()) piece.unmarked = true;
    if (!lazy)
      for (std::size_t i = 0; i < ds.attrs.size() && i < row.size(); ++i)
        if (ds.attrs[i].type == TOV_CHARACTER && row[i].text.find('\0') != std::string::npos)
          piece.unmarked = true;
    if (value.empty() || (!piece.runs.empty() && piece.runs.back().value == value)) continue;
    GroupRun run;
    run.value = std::move(value);
    run.row = k + 1;
    if (!reader.Mark(run.mark)) piece.unmarked = true;
    run.place = reader.RowPlace();
    if (run.place.empty()) run.place = "row " + std::to_string(k + 1) + " of " + ds.display;
    piece.runs.push_back(std::move(run));
  }
}

// The pieces of a data set whose opening pass split its rows into
// stretches, read side by side, one thread each; empty when it did not (or
// a stretch cannot be read: the rows are then read in one piece).
std::vector<GroupPiece> ReadGroupPieces(const InputDataSet& ds, std::size_t column) {
  if (!ds.reader || !ds.reader->Lazy()) return {};
  const std::vector<RowMark> marks = ds.reader->Stretches();
  if (marks.empty()) return {};
  std::vector<GroupPiece> pieces(marks.size() + 1);
  auto work = [&](std::size_t k) noexcept {
    GroupPiece& piece = pieces[k];
    try {
      std::string error;
      std::unique_ptr<DataSetReader> reader = ds.reader->Reopen(error);
      piece.made = reader && (k == 0 || reader->Seek(marks[k - 1]));
      if (!piece.made) return;
      ReadGroupPiece(*reader, ds, column, k == 0 ? 0 : marks[k - 1].row,
                     k < marks.size() ? marks[k].row : -1, piece);
    } catch (...) {
      piece.made = false;
    }
  };
  std::vector<std::thread> threads;
  try {
    for (std::size_t k = 1; k < pieces.size(); ++k) threads.emplace_back(work, k);
  } catch (...) {
    for (std::size_t k = threads.size() + 1; k < pieces.size(); ++k) work(k);
  }
  work(0);
  for (std::thread& t : threads) t.join();
  for (const GroupPiece& piece : pieces)
    if (!piece.made) return {};
  return pieces;
}

int GroupCheckImpl(tov_dataset* handle, int number, tov_group_check* out) {
  StopIfInterrupted();
  auto* ds = static_cast<InputDataSet*>(handle);
  if (ds == nullptr || out == nullptr || !ds->reopen || number < 1 ||
      number > static_cast<int>(ds->attrs.size()))
    return 1;
  return Guard(
      [&] {
        *out = tov_group_check{};
        const std::size_t column = static_cast<std::size_t>(number - 1);
        ds->run_variable = 0;
        ds->run_starts.clear();
        std::vector<GroupPiece> pieces = ReadGroupPieces(*ds, column);
        std::unique_ptr<DataSetReader> reader;
        if (pieces.empty()) {
          std::string error;
          // The reader's own copy where it has one (a file's checking pass is
          // not made again), else the data set opened again.
          reader = ds->reader ? ds->reader->Reopen(error) : nullptr;
          if (!reader && error.empty()) reader = ds->reopen(error);
          if (!reader) {
            RT().log().Error("cannot read " + ds->display + " again to check its groups: " + error);
            return 1;
          }
          pieces.emplace_back();
          ReadGroupPiece(*reader, *ds, column, 0, -1, pieces.back());
        }
        // The runs of the pieces in order, as one reader reading every row
        // finds them (a run may go on from one piece into the next). Where each
        // run begins is kept for readers to move past runs (203/86) when the
        // check finds runs that reading them one by one would find.
        std::unordered_set<std::string> finished;
        std::string current;
        std::vector<RowMark> starts;
        bool unmarked = false;
        for (GroupPiece& piece : pieces) {
          unmarked = unmarked || piece.unmarked;
          for (GroupRun& run : piece.runs) {
            if (run.value == current) continue;
            if (!current.empty()) finished.insert(std::move(current));
            if (finished.count(run.value) != 0) {
              out->split_row = run.row;
              CopyCapped(out->value, sizeof out->value, run.value);
              CopyCapped(out->place, sizeof out->place, run.place);
              return 0;
            }
            current = std::move(run.value);
            starts.push_back(run.mark);
            ++out->groups;
          }
          if (piece.failed) {
            RT().log().Error(piece.error);
            return 1;
          }
        }
        if (!unmarked) {
          ds->run_variable = number;
          ds->run_starts = std::move(starts);
        }
        return 0;
      },
      1);
}

int SkipRunImpl(tov_reader* reader, int number) {
  auto* r = reinterpret_cast<ReaderObject*>(reader);
  if (r == nullptr || !r->ds->has_row || r->ds->broken) return 1;
  InputDataSet& ds = *r->ds;
  if (number < 1 || number != ds.run_variable) return 1;
  // A value cut to a shorter buffer could make two runs look one to the
  // procedure.
  const tov_var_attr& attr = ds.attrs[static_cast<std::size_t>(number - 1)];
  for (const Binding& b : r->bindings)
    if (b.number == number && attr.type == TOV_CHARACTER && b.length < attr.length) return 1;
  // The first run that begins after the current row (rows_read is its
  // number from 1).
  const auto next = std::upper_bound(ds.run_starts.begin(), ds.run_starts.end(), ds.rows_read - 1,
                                     [](int64_t row, const RowMark& m) { return row < m.row; });
  if (next == ds.run_starts.end()) return 1;
  return Guard(
      [&] {
        if (!ds.reader->Seek(*next)) return 1;
        ds.rows_read = next->row;
        ds.has_row = false;
        return 0;
      },
      1);
}

int OpenReaderImpl(tov_dataset* handle, int, tov_reader** out) {
  if (out) *out = nullptr;
  auto* ds = static_cast<InputDataSet*>(handle);
  if (ds == nullptr || out == nullptr) return 1;
  StepState* s = RT().step();
  auto r = std::make_unique<ReaderObject>();
  r->ds = ds;
  *out = reinterpret_cast<tov_reader*>(r.get());
  s->readers.push_back(std::move(r));
  return 0;
}

// Only records where a variable goes; the bytes are copied by UnpackImpl. The buffer belongs to
// the module and must stay valid for as long as rows are unpacked.
int BindImpl(tov_reader* reader, int number, int, void* buffer, int length, int, int, int) {
  auto* r = reinterpret_cast<ReaderObject*>(reader);
  if (r == nullptr || buffer == nullptr || length <= 0) return 1;
  if (number < 1 || number > static_cast<int>(r->ds->attrs.size())) return 1;
  r->bindings.push_back(Binding{number, buffer, length});
  return 0;
}

int StartReadImpl(tov_reader* reader) {
  auto* r = reinterpret_cast<ReaderObject*>(reader);
  if (r == nullptr) return 1;
  r->started = true;
  return 0;
}

// Field i of the current row of ds: converted now when its reader converts
// on demand (a failure is logged and leaves the data set broken).
const Field* CurrentField(InputDataSet& ds, std::size_t i) {
  if (!ds.lazy) return &ds.row[i];
  if (ds.row.size() != ds.attrs.size()) ds.row.resize(ds.attrs.size());
  if (ds.reader->Convert(i, ds.row[i])) return &ds.row[i];
  ds.has_row = false;
  ds.broken = true;
  ds.error = ds.reader->ErrorText();  // reported by the next read
  return nullptr;
}

// Copies field f of a variable of the given type into a bound buffer.
void CopyField(const Field& f, int type, const Binding& b) {
  if (type == TOV_NUMERIC) {
    if (b.length >= 8) std::memcpy(b.buffer, &f.number, sizeof(double));
  } else {
    const std::size_t n = std::min(f.text.size(), static_cast<std::size_t>(b.length));
    std::memcpy(b.buffer, f.text.data(), n);
    std::memset(static_cast<char*>(b.buffer) + n, ' ', static_cast<std::size_t>(b.length) - n);
  }
}

int UnpackVarImpl(tov_reader* reader, int number) {
  auto* r = reinterpret_cast<ReaderObject*>(reader);
  if (r == nullptr || !r->ds->has_row) return 1;
  InputDataSet& ds = *r->ds;
  for (const Binding& b : r->bindings) {
    if (b.number != number) continue;
    const std::size_t i = static_cast<std::size_t>(b.number - 1);
    const Field* f = CurrentField(ds, i);
    if (f == nullptr) return 2;
    CopyField(*f, ds.attrs[i].type, b);
  }
  return 0;
}

int UnpackImpl(tov_reader* reader, int) {
  auto* r = reinterpret_cast<ReaderObject*>(reader);
  if (r == nullptr || !r->ds->has_row) return 1;
  InputDataSet& ds = *r->ds;
  if (ds.lazy) {
    for (const Binding& b : r->bindings) {
      const std::size_t i = static_cast<std::size_t>(b.number - 1);
      const Field* f = CurrentField(ds, i);
      if (f == nullptr) return 2;
      CopyField(*f, ds.attrs[i].type, b);
    }
    return 0;
  }
  for (const Binding& b : r->bindings) {
    const std::size_t i = static_cast<std::size_t>(b.number - 1);
    const Field& f = ds.row[i];
    if (ds.attrs[i].type == TOV_NUMERIC) {
      if (b.length >= 8) std::memcpy(b.buffer, &f.number, sizeof(double));
    } else {
      const std::size_t n = std::min(f.text.size(), static_cast<std::size_t>(b.length));
      std::memcpy(b.buffer, f.text.data(), n);
      std::memset(static_cast<char*>(b.buffer) + n, ' ', static_cast<std::size_t>(b.length) - n);
    }
  }
  return 0;
}

void CloseReaderImpl(tov_reader* reader) {
  auto* r = reinterpret_cast<ReaderObject*>(reader);
  // Only marks the reader; the object stays in the step's list, so the handle still points at live
  // memory until the step releases it.
  if (r) r->closed = true;
}

tov_output* CreateOutputImpl(tov_dsspec* spec, int, int, tov_output** out) {
  if (out) *out = nullptr;
  if (spec == nullptr) return nullptr;
  StepState* s = RT().step();
  auto o = std::make_unique<OutputObject>();
  o->spec = static_cast<OutputSpec*>(spec);
  o->index = static_cast<int>(s->outputs.size());
  auto* h = reinterpret_cast<tov_output*>(o.get());
  s->outputs.push_back(std::move(o));
  if (out) *out = h;
  return h;
}

void InitDescImpl(tov_var_desc* d) {
  if (d == nullptr) return;
  *d = tov_var_desc{};
  d->type = TOV_NUMERIC;
  d->length = 8;
}

int AddVarImpl(tov_output* handle, const tov_var_desc* d, int, void* buffer, int length, int, int) {
  auto* o = reinterpret_cast<OutputObject*>(handle);
  if (o == nullptr || d == nullptr || d->name == nullptr || buffer == nullptr || o->defined)
    return 1;
  Variable v;
  v.name.assign(d->name, d->name_length >= 0 ? static_cast<std::size_t>(d->name_length)
                                             : std::strlen(d->name));
  if (d->label != nullptr)
    v.label.assign(d->label, d->label_length >= 0 ? static_cast<std::size_t>(d->label_length)
                                                  : std::strlen(d->label));
  v.type = d->type == TOV_CHARACTER ? VarType::Character : VarType::Numeric;
  v.length = v.type == VarType::Numeric ? 8 : (d->length > 0 ? d->length : length);
  o->vars.push_back(std::move(v));
  o->bindings.push_back(Binding{static_cast<int>(o->vars.size()), buffer, length});
  return 0;
}

int FinishDefImpl(tov_output* handle) {
  auto* o = reinterpret_cast<OutputObject*>(handle);
  if (o == nullptr || o->defined) return 1;
  if (Worker() != nullptr) {  // a worker writes no data set of its own
    o->defined = true;
    o->row.resize(o->vars.size());
    return 0;
  }
  return Guard(
      [&] {
        std::string error;
        OutputSpec* spec = o->spec;
        if (spec->library != nullptr)
          o->writer = spec->library->Create(spec->member, o->vars, error);
        else
          o->writer = CreateCsvFile(spec->path, o->vars, error);
        if (!o->writer) {
          RT().log().Error("cannot create " + spec->display + ": " + error);
          return 1;
        }
        o->defined = true;
        o->row.resize(o->vars.size());
        return 0;
      },
      1);
}

int AppendImpl(tov_output* handle, int) {
  StopIfInterrupted();
  auto* o = reinterpret_cast<OutputObject*>(handle);
  StepJobs* worker = Worker();
  if (o == nullptr || (!o->writer && worker == nullptr) || o->closed || !o->defined) return 1;
  for (std::size_t i = 0; i < o->bindings.size(); ++i) {
    const Binding& b = o->bindings[i];
    Field& f = o->row[i];
    if (o->vars[i].type == VarType::Numeric) {
      std::memcpy(&f.number, b.buffer, sizeof(double));
    } else {
      const char* p = static_cast<const char*>(b.buffer);
      std::size_t n = 0;
      while (n < static_cast<std::size_t>(b.length) && p[n] != '\0') ++n;
      while (n > 0 && p[n - 1] == ' ') --n;
      f.text.assign(p, n);
    }
  }
  if (worker != nullptr) {  // the parent writes it (jobs.h)
    worker->RowAppended(o->index, o->row);
    return 0;
  }
  if (o->spec->failed) return 2;  // reported once already
  if (!o->writer->Append(o->row)) {
    o->spec->failed = true;
    o->spec->pending_status = 2;
    o->spec->error = "cannot write " + o->spec->display + ": " + o->writer->ErrorText();
    o->spec->report_flag = 1;
    return 2;
  }
  ++o->rows;
  return 0;
}

int CloseImpl(tov_output* handle) {
  auto* o = reinterpret_cast<OutputObject*>(handle);
  if (o == nullptr || o->closed) return 1;
  o->closed = true;
  if (!o->writer) return 1;
  return Guard(
      [&] {
        if (o->spec->failed) {
          RT().log().Error(o->spec->display +
                           " was not written because of the errors above; "
                           "any previous version is kept.");
          o->writer.reset();
          return 2;
        }
        if (!o->writer->Commit()) {
          RT().log().Error("cannot write " + o->spec->display + ": " + o->writer->ErrorText());
          o->writer.reset();
          return 2;
        }
        RT().log().Note("The data set " + o->spec->display + " has " + std::to_string(o->rows) +
                        " observations and " + std::to_string(o->vars.size()) + " variables.");
        o->committed = true;
        o->writer.reset();
        return 0;
      },
      2);
}

int DiscardImpl(tov_output* handle) {
  auto* o = reinterpret_cast<OutputObject*>(handle);
  if (o == nullptr || o->closed) return 1;
  o->closed = true;
  if (!o->writer) return 0;
  o->writer.reset();  // an uncommitted writer leaves the previous version
  return Guard(
      [&] {
        RT().log().Note(o->spec->display +
                        " was not written: the procedure did not finish it; "
                        "any previous version is kept.");
        return 0;
      },
      0);
}

void EndLookups2Impl(tov_dataset* h) {
  EndLookupsImpl(h);
}

int SequenceVarImpl(tov_output* handle, int number) {
  auto* o = reinterpret_cast<OutputObject*>(handle);
  if (o == nullptr || number < 1 || number > static_cast<int>(o->vars.size())) return 1;
  o->sequence_var = number - 1;
  return 0;
}

// ----- the tables -----------------------------------------------------------

template <typename F>
tov_fn E(F f) {
  // Erases the signature so that every service fits one table type. A caller must cast the entry
  // back to its exact signature, because calling through another type is undefined.
  return reinterpret_cast<tov_fn>(f);
}

struct Tables {
  tov_fn t0[TOV_TABLE_SIZE] = {};
  tov_fn t1[TOV_TABLE_SIZE] = {};
  tov_fn t30[TOV_TABLE_SIZE] = {};
  tov_fn t31[TOV_TABLE_SIZE] = {};
  tov_fn t39[TOV_TABLE_SIZE] = {};
  tov_fn t203[TOV_TABLE_SIZE] = {};
  const tov_fn* index[TOV_TABLE_COUNT] = {};

  Tables() {
    t0[76] = E(&BindCallbackImpl);
    t0[331] = E(&UpcaseImpl);
    t1[2] = E(&ModuleServiceImpl);
    t30[4] = E(&EndStepImpl);
    t30[30] = E(&LogLineImpl);
    t30[38] = E(&SetVariableImpl);
    t30[39] = E(&TimeImpl);
    t30[40] = E(&ProgressImpl);
    t30[41] = E(&ReadSettingImpl);
    t30[42] = E(&WorkImpl);
    t30[46] = E(&NetworkShareImpl);
    t30[47] = E(&LogLimitedImpl);
    t30[70] = E(&LogMessageImpl);
    t30[74] = E(&FormatMessageImpl);
    t30[132] = E(&ParserEnvInitImpl);
    t30[118] = E(&ParserAreaImpl);
    t30[119] = E(&ParserWordImpl);
    t30[116] = E(&ParserWordImpl);
    t30[117] = E(&ParserWordImpl);
    t30[108] = E(&ParserModeImpl);
    t31[121] = E(&ParserCallbackImpl);
    t31[236] = E(&ParserCallbackImpl);
    t31[137] = E(&GrammarHandleImpl);
    t31[249] = E(&ParseImpl);
    t39[39] = E(&ReportIoImpl);
    t39[42] = E(&VarAttrImpl);
    t203[11] = E(&VarCountImpl);
    t203[16] = E(&VarInfoImpl);
    t203[18] = E(&PrepareReadImpl);
    t203[23] = E(&CloseReaderImpl);
    t203[25] = E(&CloseImpl);
    t203[26] = E(&DiscardImpl);
    t203[27] = E(&UnpackImpl);
    t203[28] = E(&AppendImpl);
    t203[50] = E(&RowCountImpl);
    t203[59] = E(&NobsImpl);
    t203[60] = E(&FindVarImpl);
    t203[61] = E(&BindImpl);
    t203[62] = E(&StartReadImpl);
    t203[63] = E(&OpenReaderImpl);
    t203[66] = E(&InitDescImpl);
    t203[69] = E(&AddVarImpl);
    t203[70] = E(&FinishDefImpl);
    t203[71] = E(&CreateOutputImpl);
    t203[72] = E(&EndLookups2Impl);
    t203[80] = E(&RowPlaceImpl);
    t203[81] = E(&TextNumberImpl);
    t203[82] = E(&NumberTextImpl);
    t203[83] = E(&GroupCheckImpl);
    t203[84] = E(&SequenceVarImpl);
    t203[85] = E(&UnpackVarImpl);
    t203[86] = E(&SkipRunImpl);
    index[TOV_T_SYSTEM] = t0;
    index[TOV_T_MODULE] = t1;
    index[TOV_T_SESSION] = t30;
    index[TOV_T_PARSER] = t31;
    index[TOV_T_IOSTAT] = t39;
    index[TOV_T_DATA] = t203;
  }
};

// ----- data set objects -----------------------------------------------------

int ReadMethod(tov_dataset* self, tov_read_block* block) {
  StopIfInterrupted();
  auto* ds = static_cast<InputDataSet*>(self);
  if (block != nullptr && block->operation != 11) return 0;  // start: nothing to do
  if (ds->broken) {
    ds->has_row = false;
    return 2;
  }
  switch (ds->lazy ? ds->reader->Skim() : ds->reader->Next(ds->row)) {
    case ReadStatus::Row:
      ++ds->rows_read;
      if (ds->lazy) {  // converted as unpacked; no NUL can stand in such a file
        ds->has_row = true;
        if (block) block->position = ds->rows_read;
        return 0;
      }
      // A procedure takes a character value as NUL-terminated text: a NUL
      // inside (an SQLite blob can hold one) would cut the value silently.
      for (std::size_t i = 0; i < ds->attrs.size() && i < ds->row.size(); ++i) {
        if (ds->attrs[i].type == TOV_CHARACTER && ds->row[i].text.find('\0') != std::string::npos) {
          ds->has_row = false;
          ds->broken = true;
          ds->error = "cannot read " + ds->display + ", row " + std::to_string(ds->rows_read) +
                      ", variable " + ds->attrs[i].name +
                      ": the value holds a NUL byte, which a character value cannot hold";
          ds->report_flag = 1;
          return 2;
        }
      }
      ds->has_row = true;
      if (block) block->position = ds->rows_read;
      return 0;
    case ReadStatus::End:
      ds->has_row = false;
      return -1;
    case ReadStatus::Error:
      ds->has_row = false;
      ds->error = ds->reader->ErrorText();
      ds->report_flag = 1;
      return 2;
  }
  return 2;
}

int RowWrittenMethod(tov_dsspec* self, tov_write_block* block) {
  auto* spec = static_cast<OutputSpec*>(self);
  if (block) ++block->rows;
  // Returns the status that AppendImpl left and clears it: after a failed append the first call
  // gives 2 and the next gives 0.
  const int s = spec->pending_status;
  spec->pending_status = 0;  // a failure is reported once
  return s;
}

}  // namespace

const tov_fn* const* ServiceTables() {
  // Built on the first call and kept until the program exits, so the returned pointers stay valid
  // for every module.
  static const Tables tables;
  return tables.index;
}

// The methods above are local to this file; these tables are how other code reaches them.
const tov_dataset_ops kDataSetOps = {&ReadMethod};
const tov_dsspec_ops kSpecOps = {&RowWrittenMethod};

}  // namespace tov::host
