/*
 * Runs a program: it carries out the global statements itself and hands each PROC step to a
 * procedure module loaded from a shared library. RunProgram walks the split statements;
 * RunProcedureStep gathers a step's text, runs the global statements in it, replaces host
 * variables and calls RunStep. RunStep loads the module, creates step_, calls the module's entry
 * and ends in FinishStep, which releases what the step left. The methods for inputs, outputs, step
 * memory and progress work on step_ while the entry runs. Start must succeed first, since it
 * assigns WORK.
 */
#include "host/core/runtime.h"

#include <dlfcn.h>
#include <signal.h>
#include <strings.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "host/core/interrupt.h"
#include "host/core/objects.h"
#include "host/core/program.h"
#include "host/core/services.h"

namespace fs = std::filesystem;

namespace tov::host {

// Owns one loaded shared library. entry points into its code and is valid while handle stays open;
// an object dropped halfway through LoadModule closes the library again.
struct LoadedModule {
  void* handle = nullptr;
  std::string path;
  tov_proc_entry_fn entry = nullptr;
  ~LoadedModule() {
    if (handle != nullptr) dlclose(handle);
  }
};

namespace {

// The runtime constructed last; a destructor clears this only when it still names the object being
// destroyed.
Runtime* g_current = nullptr;

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Where(int line) {
  return "line " + std::to_string(line) + ": ";
}

// Calls a procedure entry; the end-step service comes back here with
// longjmp. Kept free of objects with destructors so the jump is clean.
int CallEntry(tov_proc_entry_fn entry, std::jmp_buf& exit) {
  // setjmp gives 0 on the direct call and a nonzero value after the jump back, so a result of 1
  // means the module ended its step itself.
  if (setjmp(exit) == 0) {
    entry(nullptr, nullptr, nullptr, nullptr);
    return 0;  // returned without ending the step
  }
  return 1;
}

// A procedure name is a plain name: it becomes part of a module's file name,
// so nothing else (a slash, "..", a blank) may reach the file system.
bool IsProcedureName(const std::string& name) {
  if (name.empty()) return false;
  for (const char c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
  return true;
}

// Tells by the ending, in any case, whether a --lib path is an SQLite file: nodes.SQLite3 is, a
// path that is just .db is not. LIBNAME goes by the word SQLITE instead.
bool IsSqlitePath(const std::string& p) {
  std::string l = Lower(p);
  for (const char* ext : {".db", ".sqlite", ".sqlite3"}) {
    const std::size_t n = std::strlen(ext);
    if (l.size() > n && l.compare(l.size() - n, n, ext) == 0) return true;
  }
  return false;
}

}  // namespace

Runtime* Runtime::Current() {
  return g_current;
}

namespace {

// The data set engines ask this during a long query (an SQLite view).
bool QueryShouldStop() {
  // StopPending also runs the progress tick, so the progress line and the hook go on during a long
  // query.
  Runtime* rt = Runtime::Current();
  return rt != nullptr ? rt->StopPending() : InterruptSignal() != 0;
}

}  // namespace

// The host block handed to modules holds addresses inside this object (this, &holder_slot_), so a
// Runtime must stay where it was constructed. The upcase table changes a to z and leaves other
// byte values alone, whatever the locale: 'a' (97) becomes 97 - 97 + 65 = 65.
Runtime::Runtime(RunOptions options) : options_(std::move(options)) {
  log_.CaptureOnly(options_.capture_log);
  log_.SetFoldAfter(options_.fold_after);
  for (int c = 0; c < 256; ++c)
    upcase_[c] = static_cast<uint8_t>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  host_.magic = TOV_HOST_MAGIC;
  host_.version = TOV_ABI_VERSION;
  host_.allocator = memory_.General();
  host_.environment = memory_.Env();
  host_.pool_factory = memory_.Factory();
  host_.tables = ServiceTables();
  host_.usage = usage_;
  host_.parse_holder_slot = &holder_slot_;
  host_.upcase = upcase_;
  host_.host_private = this;
  memory_.FailAt(options_.fail_alloc, options_.fail_alloc_on);
  SetMemoryBudget(options_.memory_given ? options_.memory : DefaultMemoryBudget());
  g_current = this;
  SetQueryStopCheck(&QueryShouldStop);
}

// Changes the budget and the MEMSIZE setting together, so that the setting reads as the budget in
// force, in bytes.
void Runtime::SetMemoryBudget(uint64_t bytes) {
  memory_.SetBudget(bytes);
  SetSetting("MEMSIZE", std::to_string(bytes));
}

// Libraries go before the folder, so that no library object outlives the files it was opened on. A
// folder that Start made is deleted; one named by --work stays. The error code keeps a failed
// deletion from throwing out of the destructor.
Runtime::~Runtime() {
  modules_.clear();
  libraries_.clear();
  if (remove_work_ && !work_dir_.empty()) {
    std::error_code ec;
    fs::remove_all(work_dir_, ec);
  }
  if (g_current == this) g_current = nullptr;
}

// A failure to set up WORK ends the start at once. A --lib that fails is logged and the rest are
// still tried, so one run reports them all; the result is false either way.
bool Runtime::Start() {
  std::string error;
  if (options_.work_in_memory) {
    libraries_["WORK"] = std::make_unique<MemoryLibrary>("memory");
  } else if (options_.work_dir.empty()) {
    // The temporary folder comes from TMPDIR, which may name a folder that
    // is not there: that is an ERROR of the run, not an exception.
    std::error_code ec;
    const fs::path tmp = fs::temp_directory_path(ec);
    if (ec) {
      const char* env = std::getenv("TMPDIR");
      log_.Error("cannot create the WORK directory: there is no temporary folder" +
                 (env != nullptr ? " " + EscapeControls(env) + " (TMPDIR)" : std::string()) + ": " +
                 ec.message() + ". --work DIR keeps WORK in a folder of your choice.");
      return false;
    }
    // mkdtemp writes the name it chose over the X's, so tmpl holds the new folder's path
    // afterwards.
    std::string tmpl = (tmp / "tov-work-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) {
      log_.Error("cannot create the WORK directory in " + tmp.string() + ": " +
                 std::strerror(errno));
      return false;
    }
    work_dir_ = tmpl;
    remove_work_ = true;
  } else {
    work_dir_ = options_.work_dir;
    std::error_code ec;
    fs::create_directories(work_dir_, ec);
  }
  if (!options_.work_in_memory && !AssignLibrary("WORK", work_dir_, false, error)) {
    log_.Error(error);
    return false;
  }
  bool ok = true;
  for (const auto& [ref, path] : options_.libraries) {
    if (Upper(ref) == "WORK") {
      log_.Error("--lib " + ref + "=" + path +
                 ": the WORK library cannot be reassigned; --work DIR keeps it in a folder.");
      ok = false;
      continue;
    }
    if (!AssignLibrary(ref, path, IsSqlitePath(path), error)) {
      log_.Error("--lib " + ref + "=" + path + ": " + error);
      ok = false;
    }
  }
  return ok;
}

// ---------------------------------------------------------------------------
// Settings, host variables, libraries
// ---------------------------------------------------------------------------

void Runtime::SetSetting(const std::string& name, const std::string& value) {
  settings_[Upper(name)] = value;
}

const std::string* Runtime::Setting(const std::string& name) const {
  auto it = settings_.find(Upper(name));
  // Points at the stored value, so a later SetSetting of the same name can change the text behind
  // it. Null means the name was not set, which differs from an empty value.
  return it == settings_.end() ? nullptr : &it->second;
}

bool Runtime::SetVariable(const std::string& name, const std::string& value) {
  if (value.size() > kMaxVariableLength) return false;
  variables_[Upper(name)] = value;
  return true;
}

const std::string* Runtime::Variable(const std::string& name) const {
  auto it = variables_.find(Upper(name));
  return it == variables_.end() ? nullptr : &it->second;
}

std::string Runtime::Resolve(const std::string& text, int line, bool* failed) {
  if (failed != nullptr) *failed = false;
  // With lib = WORK, &lib.nodes gives WORKnodes, as the first period ends the name, and
  // &lib..nodes gives WORK.nodes. An undefined name draws a warning, stays as written and is no
  // failure; failed is set when the text grows too long. A value is copied in without being
  // scanned, so an & or a quote inside it has no effect in this pass.
  if (text.find('&') == std::string::npos) return text;
  bool too_long = false;
  std::string out;
  char quote = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quote == '\'') {
      if (c == '\'') quote = 0;
      out += c;
      continue;
    }
    if (c == '\'') {
      quote = c;
      out += c;
      continue;
    }
    if (c == '&' && i + 1 < text.size() &&
        (std::isalpha(static_cast<unsigned char>(text[i + 1])) || text[i + 1] == '_')) {
      std::size_t j = i + 1;
      while (j < text.size() &&
             (std::isalnum(static_cast<unsigned char>(text[j])) || text[j] == '_'))
        ++j;
      const std::string name = text.substr(i + 1, j - i - 1);
      const std::string* v = Variable(name);
      if (v == nullptr) {
        log_.Warning(Where(line) + "host variable " + Upper(name) + " is not defined.");
        out += text.substr(i, j - i);
      } else if (too_long || out.size() + v->size() + (text.size() - j) > kMaxResolvedLength) {
        // Doubling a variable in a loop of %LETs must end in a message, not
        // in gigabytes of text.
        if (!too_long)
          log_.Error(Where(line) + "the text grows beyond " + std::to_string(kMaxResolvedLength) +
                     " bytes when host variable " + Upper(name) +
                     " is replaced; the statement is not run.");
        // Stays set, so later defined names are copied as written without a second message; the
        // callers in this file then drop the text.
        too_long = true;
        out += text.substr(i, j - i);
      } else {
        out += *v;
        if (j < text.size() && text[j] == '.') ++j;  // "&name." ends the name
      }
      i = j - 1;
      continue;
    }
    out += c;
  }
  if (failed != nullptr) *failed = too_long;
  return out;
}

// Opens the new library before touching the table, so a failed LIBNAME leaves ref on the library
// it had. Success destroys the one replaced, and pointers to it go stale. WORK is not refused
// here, because Start assigns it this way; callers that take a reference from the user must check
// for it.
bool Runtime::AssignLibrary(const std::string& ref, const std::string& path, bool sqlite,
                            std::string& error, const CsvOptions& csv) {
  const std::string key = Upper(ref);
  if (!IsValidName(ref)) {
    error = "\"" + ref + "\" is not a valid library reference";
    return false;
  }
  std::unique_ptr<Library> lib =
      sqlite ? OpenSqliteLibrary(path, error) : OpenCsvLibrary(path, csv, error);
  if (!lib) return false;
  libraries_[key] = std::move(lib);
  return true;
}

bool Runtime::AttachLibrary(const std::string& ref, std::unique_ptr<Library> library,
                            std::string& error) {
  if (!IsValidName(ref)) {
    error = "\"" + ref + "\" is not a valid library reference";
    return false;
  }
  if (Upper(ref) == "WORK") {
    error = "the WORK library cannot be reassigned";
    return false;
  }
  libraries_[Upper(ref)] = std::move(library);
  return true;
}

// The pointer is borrowed: it lasts until the reference is cleared or assigned again.
Library* Runtime::FindLibrary(const std::string& ref) {
  auto it = libraries_.find(Upper(ref));
  return it == libraries_.end() ? nullptr : it->second.get();
}

// ---------------------------------------------------------------------------
// Programs
// ---------------------------------------------------------------------------

namespace {

// Statements that take effect where they stand, also inside a step.
bool IsGlobalStatement(const Statement& s) {
  const std::string& k = s.keyword;
  return !s.comment &&
         (k == "%LET" || k == "%PUT" || k == "LIBNAME" || k == "OPTIONS" || k == "OPTION");
}

std::string Trim(const std::string& v) {
  const char* ws = " \t\r\n";
  std::size_t a = v.find_first_not_of(ws);
  if (a == std::string::npos) return std::string();
  std::size_t b = v.find_last_not_of(ws);
  return v.substr(a, b - a + 1);
}

// The options of a LIBNAME statement after its path: TEXT=(names) (CSV
// libraries). Returns false with error set on anything else.
bool LibnameOptions(const std::vector<Word>& w, std::size_t first, bool sqlite, CsvOptions& csv,
                    std::string& error) {
  // Each option is three parts: name, "=" and value. TEXT=(zip phone) arrives as TEXT, =, (zip and
  // phone); the words up to the one ending in ")" are joined again and then cut at parentheses,
  // commas and blanks.
  std::size_t i = first;
  while (i < w.size()) {
    const std::string opt = Upper(w[i].text);
    if (w[i].quoted || i + 2 >= w.size() || w[i + 1].text != "=" || w[i + 1].quoted) {
      error = "\"" + w[i].text +
              "\" is not a LIBNAME option (LIBNAME ref 'directory' "
              "TEXT=(names);)";
      return false;
    }
    if (opt != "TEXT") {
      error = "LIBNAME option " + opt + "= is not known (the option is TEXT=(names))";
      return false;
    }
    if (sqlite) {
      error = "TEXT= applies to CSV libraries only: an SQLite table keeps its column types";
      return false;
    }
    // One name, or names in parentheses separated by blanks or commas.
    std::string list;
    i += 2;
    if (!w[i].quoted && !w[i].text.empty() && w[i].text[0] == '(') {
      while (i < w.size()) {
        list += w[i].text + " ";
        if (!w[i].quoted && w[i].text.back() == ')') break;
        ++i;
      }
      if (i >= w.size()) {
        error = "TEXT= needs a closing parenthesis: TEXT=(name1 name2)";
        return false;
      }
    } else {
      list = w[i].text;
    }
    ++i;
    std::string name;
    // Ends the name gathered so far. Empty names are passed over, so separators may stand side by
    // side, as in (a, b). The call after the loop takes a single name written without parentheses.
    auto flush = [&]() -> bool {
      if (name.empty()) return true;
      if (!IsValidName(name)) {
        error = "TEXT=: \"" + name + "\" is not a valid variable name";
        return false;
      }
      csv.text_columns.push_back(name);
      name.clear();
      return true;
    };
    for (const char c : list) {
      if (c == '(' || c == ')' || c == ',' || std::isspace(static_cast<unsigned char>(c))) {
        if (!flush()) return false;
      } else {
        name += c;
      }
    }
    if (!flush()) return false;
  }
  return true;
}

}  // namespace

// Returns log_.Errors(). A program that cannot be split to its end is still run up to the fault,
// after the error is logged.
int Runtime::RunProgram(const std::string& source, const std::string& name) {
  // A byte order mark that an editor put before the first statement.
  const std::string text = source.compare(0, 3, "\xEF\xBB\xBF") == 0 ? source.substr(3) : source;
  std::vector<Statement> statements;
  ProgramError perr;
  const bool complete = SplitStatements(text, statements, perr);
  if (!complete)
    log_.Error(name + ", line " + std::to_string(perr.line) + ", column " +
               std::to_string(perr.column) + ": " + perr.message +
               "; the statements from there on are not run.");

  std::size_t i = 0;
  while (i < statements.size()) {
    const Statement& s = statements[i];
    // The signal is not cleared here, so a stop that ended one step also ends the program at the
    // next statement.
    if (StopSignal() != 0) {
      log_.Error(Where(s.line) +
                 "the program was stopped by a signal; the statements from "
                 "here on are not run.");
      break;
    }
    if (s.comment || s.keyword == "RUN" || s.keyword == "QUIT") {
      ++i;
      continue;
    }
    if (IsGlobalStatement(s)) {
      RunGlobalStatement(s, StatementText(text, s));
      ++i;
      continue;
    }
    if (s.keyword != "PROC") {
      log_.Error(Where(s.line) + "statement " +
                 (s.keyword.empty() ? StatementText(text, s) : s.keyword) +
                 " is not known; it is ignored.");
      ++i;
      continue;
    }
    // Leaves i at the first statement after the step, so no ++i is needed here.
    RunProcedureStep(text, statements, i);
  }
  return log_.Errors();
}

std::string Runtime::StatementText(const std::string& text, const Statement& s) {
  return text.substr(s.begin, s.end - s.begin);
}

void Runtime::RunProcedureStep(const std::string& text, const std::vector<Statement>& statements,
                               std::size_t& i) {
  // A procedure step: PROC up to RUN, QUIT, the next PROC or the end.
  const Statement& s = statements[i];
  // The name is taken before host variables are replaced: PROC &p; gives &P, which RunStep refuses
  // as a procedure name.
  std::vector<Word> w = SplitWords(StatementText(text, s));
  const std::string proc = w.size() > 1 && !w[1].quoted ? Upper(w[1].text) : std::string();
  std::string step_text(text.begin() + static_cast<std::ptrdiff_t>(s.begin),
                        text.begin() + static_cast<std::ptrdiff_t>(s.end));
  std::size_t last_end = s.end;
  ++i;
  while (i < statements.size()) {
    const Statement& t = statements[i];
    // The next PROC is left for RunProgram, whereas a RUN or QUIT is added to the step text and
    // consumed.
    if (t.keyword == "PROC") break;
    // Text between statements (blanks, comments) keeps lines and columns.
    step_text += text.substr(last_end, t.begin - last_end);
    // Blanks take the statement's place, so the module does not see it and later lines keep their
    // numbers. The step text is resolved after this loop, so the last %LET of a name inside the
    // step decides for the whole step: with n = 1 before, PROC X; A &n; %LET n = 2; RUN; runs with
    // A 2.
    if (IsGlobalStatement(t)) {
      RunGlobalStatement(t, StatementText(text, t));  // global statements take effect at once
      std::string blank = StatementText(text, t);
      for (char& c : blank)
        if (c != '\n') c = ' ';
      step_text += blank;
    } else {
      step_text += StatementText(text, t);
    }
    last_end = t.end;
    ++i;
    if (t.keyword == "RUN" || t.keyword == "QUIT") break;
  }
  // Checked after the loop, so that the statements of a nameless step are skipped with it and not
  // reported one by one as unknown.
  if (proc.empty()) {
    log_.Error(Where(s.line) + "PROC needs the name of a procedure.");
    return;
  }
  bool failed = false;
  std::string resolved = Resolve(step_text, s.line, &failed);
  if (!failed) RunStep(proc, resolved, s.line);
}

void Runtime::RunGlobalStatement(const Statement& s, const std::string& text) {
  const std::string& k = s.keyword;
  if (k == "%LET")
    RunLet(s, text);
  else if (k == "%PUT")
    RunPut(s, text);
  else if (k == "LIBNAME")
    RunLibname(s, text);
  else
    RunOptionsStatement(s, text);
}

void Runtime::RunLet(const Statement& s, const std::string& text) {
  bool failed = false;
  // The whole statement is resolved, the name included: with a = b, %LET &a = 5; sets B. The first
  // "=" divides name from value, so %LET x = y=z; stores y=z.
  std::string body = Resolve(text, s.line, &failed);
  if (failed) return;
  std::size_t p = body.find_first_of(" \t\r\n", 0);
  std::size_t eq = body.find('=');
  if (eq == std::string::npos || p == std::string::npos) {
    log_.Error(Where(s.line) + "%LET needs the form %LET name = value;");
    return;
  }
  std::string var = Trim(body.substr(p, eq - p));
  std::string value = body.substr(eq + 1);
  if (!value.empty() && value.back() == ';') value.pop_back();
  value = Trim(value);
  if (!IsValidName(var)) {
    log_.Error(Where(s.line) + "\"" + var + "\" is not a valid host variable name.");
    return;
  }
  if (!SetVariable(var, value))
    log_.Error(Where(s.line) + "the value of host variable " + Upper(var) + " is " +
               std::to_string(value.size()) + " bytes long; a host variable holds at most " +
               std::to_string(kMaxVariableLength) + " bytes. " + Upper(var) +
               " keeps its previous value.");
}

void Runtime::RunPut(const Statement& s, const std::string& text) {
  std::string body = BlankComments(text);
  // A %PUT written over several program lines is one log line.
  for (char& c : body)
    if (c == '\n' || c == '\r') c = ' ';
  std::string rest = body.substr(4);
  if (!rest.empty() && rest.back() == ';') rest.pop_back();
  // One blank after %PUT is the separator; further blanks stay and indent the log line.
  if (!rest.empty() && (rest[0] == ' ' || rest[0] == '\t')) rest.erase(0, 1);
  bool failed = false;
  const std::string shown = Resolve(rest, s.line, &failed);
  if (!failed) log_.Line(shown);
}

void Runtime::ReportUnterminated(const Statement& s, const char* what) {
  if (!s.unterminated) return;
  log_.Error(Where(s.line) + "the " + what +
             " statement is not ended by a semicolon; it is "
             "taken to end before " +
             s.next_keyword + " on line " + std::to_string(s.next_line) + ".");
}

void Runtime::RunLibname(const Statement& s, const std::string& text) {
  bool failed = false;
  std::vector<Word> w = SplitWords(Resolve(text, s.line, &failed));
  if (failed) return;
  std::string error;
  if (w.size() == 3 && !w[2].quoted && Upper(w[2].text) == "CLEAR") {
    if (Upper(w[1].text) == "WORK")
      log_.Error(Where(s.line) + "the WORK library cannot be cleared.");
    else if (libraries_.erase(Upper(w[1].text)) == 0)
      log_.Warning(Where(s.line) + "library " + Upper(w[1].text) + " is not assigned.");
    return;
  }
  ReportUnterminated(s, "LIBNAME");
  bool sqlite = false;
  // pi is the place of the path among the words: 2 in LIBNAME ref 'dir', 3 when SQLITE stands
  // before it. The size is tested first below, so w[1] and w[pi] exist when they are read.
  std::size_t pi = 2;
  if (w.size() >= 4 && !w[2].quoted && Upper(w[2].text) == "SQLITE") {
    sqlite = true;
    pi = 3;
  }
  if (w.size() < pi + 1 || !w[pi].quoted || w[1].quoted) {
    log_.Error(Where(s.line) +
               "LIBNAME needs the form LIBNAME ref 'directory'; or LIBNAME ref SQLITE "
               "'file.db';");
    return;
  }
  CsvOptions csv;
  // Options are read before anything is opened, so a bad TEXT= leaves the reference as it was.
  if (!LibnameOptions(w, pi + 1, sqlite, csv, error)) {
    log_.Error(Where(s.line) + error + ".");
    return;
  }
  if (Upper(w[1].text) == "WORK") {
    log_.Error(Where(s.line) + "the WORK library cannot be reassigned.");
    return;
  }
  if (!AssignLibrary(w[1].text, w[pi].text, sqlite, error, csv))
    log_.Error(Where(s.line) + "LIBNAME " + Upper(w[1].text) + ": " + error);
  else
    log_.Note("Library " + Upper(w[1].text) + " is " + (sqlite ? "the SQLite file " : "") +
              w[pi].text + ".");
}

void Runtime::RunOptionsStatement(const Statement& s, const std::string& text) {
  ReportUnterminated(s, "OPTIONS");
  bool failed = false;
  std::vector<Word> w = SplitWords(Resolve(text, s.line, &failed));
  if (failed) return;
  for (std::size_t i = 1; i < w.size(); ++i) {
    const std::string opt = Upper(w[i].text);
    // An option is three words, name, "=" and value; i += 2 and the loop's ++i step over them. The
    // first word that does not fit ends the statement, while options before it have already taken
    // effect.
    if (i + 2 < w.size() + 0 && w[i + 1].text == "=" && !w[i + 1].quoted) {
      const std::string value = w[i + 2].text;
      uint64_t bytes = 0;
      if (opt == "DEBUG")
        SetSetting("DEBUG", value);
      else if (opt == "MEMSIZE" && ParseMemorySize(value, bytes))
        SetMemoryBudget(bytes);
      else if (opt == "MEMSIZE")
        log_.Error(Where(s.line) +
                   "MEMSIZE= needs a memory size such as 512M, 4G or 0 (no "
                   "budget), not \"" +
                   EscapeControls(value) + "\"; the budget stays " +
                   std::to_string(memory_.Budget()) + " bytes.");
      else
        log_.Warning(Where(s.line) + "option " + opt + " is not known; it is ignored.");
      i += 2;
    } else {
      log_.Error(Where(s.line) + "OPTIONS needs the form OPTIONS name=value;");
      break;
    }
  }
}

// ---------------------------------------------------------------------------
// Steps
// ---------------------------------------------------------------------------

LoadedModule* Runtime::LoadModule(const std::string& procedure, std::string& error) {
  // A module stays loaded until the runtime ends, so a later step of the same procedure skips the
  // search. In each directory tovNAME.so is tried before NAME.so, and the first regular file found
  // decides: if it cannot be used, the search ends with an error and does not go on.
  auto it = modules_.find(procedure);
  if (it != modules_.end()) return it->second.get();
  const std::string lower = Lower(procedure);
  std::vector<std::string> tried;
  for (const std::string& dir : options_.module_path) {
    for (const std::string& file : {"tov" + lower + ".so", lower + ".so"}) {
      const fs::path p = fs::path(dir) / file;
      std::error_code ec;
      if (!fs::is_regular_file(p, ec)) continue;
      // RTLD_NOW makes a missing function fail here, with a message, and not in the middle of a
      // step; RTLD_LOCAL keeps one module's symbols from serving another's lookups.
      void* h = dlopen(p.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (h == nullptr) {
        error = "cannot load " + p.string() + ": " + dlerror();
        return nullptr;
      }
      auto m = std::make_unique<LoadedModule>();
      m->handle = h;
      m->path = p.string();
      auto mcn_main = reinterpret_cast<tov_mcn_main_fn>(dlsym(h, "mcn_main"));
      if (mcn_main == nullptr) {
        error = p.string() + " is not a procedure module: it has no mcn_main";
        return nullptr;
      }
      const auto* image = static_cast<const uint8_t*>(mcn_main(&host_, nullptr));
      uint32_t magic = 0;
      if (image != nullptr) std::memcpy(&magic, image + 24, 4);
      if (image == nullptr || std::memcmp(image, "TOV_Image_Information=", 22) != 0 ||
          magic != 0xB0BDEBEDu) {
        error = p.string() + " is not a procedure module: its image information is not valid";
        return nullptr;
      }
      const void* const* list = nullptr;
      std::memcpy(&list, image + TOV_IMAGE_MODULE_LIST, sizeof list);
      // The module whose record names this file wins; else the first one.
      const uint8_t* chosen = nullptr;
      // The list ends with a null pointer, and at most 64 entries are looked at.
      for (int k = 0; list != nullptr && list[k] != nullptr && k < 64; ++k) {
        const auto* rec = static_cast<const uint8_t*>(list[k]);
        // The name field is 8 bytes, padded with blanks or zero bytes, and need not be terminated,
        // hence the explicit length.
        std::string mname(reinterpret_cast<const char*>(rec + TOV_MODULE_NAME), 8);
        while (!mname.empty() && (mname.back() == ' ' || mname.back() == '\0')) mname.pop_back();
        // The first record is taken at once and replaced by one whose name fits the file: for
        // tovnet.so a record named TOVNET wins over an earlier one. A stem longer than 8
        // characters matches none, so the first record stands.
        if (chosen == nullptr || Lower(mname) == p.stem().string()) chosen = rec;
      }
      if (chosen == nullptr) {
        error = p.string() + " is not a procedure module: its module list is empty";
        return nullptr;
      }
      std::memcpy(&m->entry, chosen + TOV_MODULE_ENTRY, sizeof m->entry);
      if (m->entry == nullptr) {
        error = p.string() + " is not a procedure module: it has no procedure entry";
        return nullptr;
      }
      LoadedModule* raw = m.get();
      modules_[procedure] = std::move(m);
      return raw;
    }
    tried.push_back(dir);
  }
  error = "procedure " + procedure + " is not known: no module tov" + lower + ".so or " + lower +
          ".so in ";
  for (std::size_t k = 0; k < tried.size(); ++k) error += (k ? ", " : "") + tried[k];
  if (tried.empty()) error += "(no module directory)";
  return nullptr;
}

// The refusals at the top return before step_ exists and the log is tapped, so they have nothing
// to undo. After that the order matters: step_ and its jobs must be in place before the entry
// runs, and the end code and interrupted are read before FinishStep destroys step_.
void Runtime::RunStep(const std::string& procedure, const std::string& text, int first_line) {
  std::string error;
  if (!IsProcedureName(procedure)) {
    log_.Error(Where(first_line) + "\"" + procedure +
               "\" is not a procedure name: a procedure name holds only letters, digits and "
               "underscores. The step is not run.");
    return;
  }
  LoadedModule* m = LoadModule(procedure, error);
  if (m == nullptr) {
    log_.Error(Where(first_line) + error + ".");
    return;
  }
  // The step's inputs are opened as its statements are parsed: their
  // checking passes may use the processors its networks may.
  SetCsvCheckThreads(options_.jobs);
  step_ = std::make_unique<StepState>();
  step_->procedure = procedure;
  step_->text = text;
  step_->first_line = first_line;
  if (options_.record_steps) {
    // The log is tapped into this newest record while the step runs; Tap(nullptr) at the end lets
    // go of it before a later step adds its own.
    records_.emplace_back();
    records_.back().procedure = procedure;
    records_.back().text = text;
    log_.Tap(&records_.back().log);
  }
  const auto t0 = std::chrono::steady_clock::now();
  step_->started = t0;
  log_.BeginStep();
  if (options_.jobs > 1) step_->jobs = std::make_unique<StepJobs>(*this, options_.jobs);
  const int ended = CallEntry(m->entry, step_->exit);
  // A worker of a parallel step ends here (jobs.h).
  if (step_->jobs && step_->jobs->InWorker()) step_->jobs->WorkerExit();
  log_.EndStep();
  if (!ended)
    log_.Warning("PROC " + procedure + " returned without ending its step.");
  else if (step_->interrupted)
    ;  // said when the signal was acted on
  else if (step_->end_code != 0)
    // A step that ends with a failure code did not do its work: that is an
    // error of the run, whatever the module logged before.
    log_.Error("PROC " + procedure + " ended with code " + std::to_string(step_->end_code) +
               (step_->end_code == 1016 ? " (out of memory)." : "."));
  FinishStep();
  // step_ is gone by now, so the time is taken from t0; it includes FinishStep.
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", secs);
  log_.Note("PROC " + procedure + " used " + buf + " seconds.");
  log_.Tap(nullptr);
}

namespace {

// Milliseconds of the coarse monotonic clock: read without a system call,
// a few nanoseconds, precise to a few milliseconds, which is all the
// progress tick needs.
int64_t CoarseMillis() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Least time between two ticks. Poll, StopPending and ShowProgress share next_tick_ms, so the hook
// is called about ten times a second at most, apart from the last unit, which does not wait.
constexpr int64_t kTickMillis = 100;

// Copies at most capacity - 1 characters and adds the zero byte; null counts as empty. With
// capacity 4, "abcdef" becomes "abc". capacity must be at least 1.
void CopyText(char* to, std::size_t capacity, const char* from) {
  std::size_t n = 0;
  if (from != nullptr)
    while (n + 1 < capacity && from[n] != '\0') ++n;
  if (n > 0) std::memcpy(to, from, n);
  to[n] = '\0';
}

}  // namespace

// Copies the figures out of step_, cutting texts to their fields. Without a step the result is a
// default StepProgress. A worker gets its own figures, and the parent gets the sum.
StepProgress Runtime::Progress() const {
  StepProgress p;
  if (!step_) return p;
  CopyText(p.Unit, sizeof p.Unit, step_->unit.c_str());
  p.Done = step_->units_done;
  p.Total = step_->units_total;
  for (int k = 0; k < 2; ++k) {
    CopyText(p.Work[k].Phase, sizeof p.Work[k].Phase, step_->work_phase[k]);
    p.Work[k].Done = step_->work_done[k];
    p.Work[k].Total = step_->work_total[k];
  }
  // The step's own process, while worker processes compute its networks:
  // what they compute, added.
  if (step_->jobs && step_->jobs->InParent()) step_->jobs->AddWorkers(p);
  return p;
}

// step_ must exist; Poll and StopPending test it before they call this.
void Runtime::Tick(bool force) {
  // A worker process shows nothing and calls no hook of the embedding
  // program: it sends the work inside its network to the step's own
  // process, which shows the sum and calls the hook.
  if (step_->jobs && step_->jobs->InWorker()) {
    step_->jobs->SendProgress(Progress());
    return;
  }
  if (step_->jobs) step_->jobs->TakeWaitingNotes();
  DrawProgress(force);
  CallProgressHook();
}

// force lifts the limit between redraws, but neither the first second of silence nor the rule
// against an empty line.
void Runtime::DrawProgress(bool force) {
  using namespace std::chrono;
  const auto now = steady_clock::now();
  // Short steps show nothing, nor a step that has reported nothing yet;
  // the line is redrawn at most five times a second, and once more when
  // the last unit is done.
  if (now - step_->started < std::chrono::seconds(1)) return;
  if (!force && now - step_->last_progress < milliseconds(200)) return;
  const StepProgress p = Progress();
  if (p.Unit[0] == '\0' && p.Work[0].Phase[0] == '\0' && p.Work[1].Phase[0] == '\0') return;
  step_->last_progress = now;
  log_.Progress(ProgressText(step_->procedure, p, duration<double>(now - step_->started).count()));
}

void Runtime::CallProgressHook() {
  if (options_.on_progress) {
    const StepProgress p = Progress();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - step_->started).count();
    bool stop = false;
    // The hook can run beneath a module's own call, so an exception is caught here and counts as a
    // wish to stop. A stop is stored as SIGINT, which StopSignal reports like a real interrupt;
    // one already recorded is kept.
    try {
      stop = options_.on_progress(step_->procedure, p, seconds);
    } catch (...) {
      stop = true;
    }
    if (stop && stop_signal_ == 0) stop_signal_ = SIGINT;
  }
}

// The figures for work inside a unit are cleared, since they belonged to the unit before this
// report. Without a positive total no unit counts as the last, so the limits on redrawing and on
// the hook apply throughout.
void Runtime::ShowProgress(const std::string& unit, int64_t done, int64_t total) {
  if (!step_) return;
  if (step_->unit != unit) step_->unit = unit;
  step_->units_done = done;
  step_->units_total = total;
  step_->work_phase[0] = step_->work_phase[1] = nullptr;
  // The line as each unit ends (at most five times a second); the
  // embedding program's hook at the tick.
  const bool last = total > 0 && done >= total;
  DrawProgress(last);
  const int64_t now = CoarseMillis();
  if (!last && now < step_->next_tick_ms) return;
  step_->next_tick_ms = now + kTickMillis;
  CallProgressHook();
}

// Level 0 is the outer work and level 1 the work inside it, so a new outer figure drops the inner
// one. The phase pointer is kept, not copied: its text must live until it is replaced or the step
// ends, as a string literal does. With a null phase or another level this is a plain Poll.
bool Runtime::ReportWork(int level, const char* phase, int64_t done, int64_t total) {
  if (!step_) return false;
  if (phase != nullptr && (level == 0 || level == 1)) {
    step_->work_phase[level] = phase;
    step_->work_done[level] = done;
    step_->work_total[level] = total;
    if (level == 0) step_->work_phase[1] = nullptr;
  }
  return Poll();
}

// True tells the caller that the step has to end. With a signal pending the tick is skipped and
// the stop acted on at once; a stop that the hook asks for during Tick is seen by StopRequested in
// the same call.
bool Runtime::Poll() {
  if (InterruptSignal() == 0 && stop_signal_ == 0) {
    if (!step_) return false;
    const int64_t now = CoarseMillis();
    if (now < step_->next_tick_ms) return false;
    // Set before Tick, so that a Poll reached from inside it finds the time not yet come and does
    // not tick again.
    step_->next_tick_ms = now + kTickMillis;
    Tick(false);
  }
  return StopRequested();
}

// Keeps the tick going as Poll does, but neither logs nor sets interrupted, so it goes on
// answering true while the stop stands. A query can end on this answer, and the next Poll still
// reports the stop.
bool Runtime::StopPending() {
  if (StopSignal() == 0 && step_) {
    const int64_t now = CoarseMillis();
    if (now >= step_->next_tick_ms) {
      step_->next_tick_ms = now + kTickMillis;
      Tick(false);
    }
  }
  return StopSignal() != 0;
}

// A signal the process received comes before a stop asked for by the hook; 0 means neither.
int Runtime::StopSignal() const {
  const int sig = InterruptSignal();
  return sig != 0 ? sig : stop_signal_;
}

// True once in a step: the first call that sees a stop logs it and sets interrupted, and later
// calls return false. interrupted also silences the end code message in RunStep and the leftovers
// in FinishStep.
bool Runtime::StopRequested() {
  const int sig = StopSignal();
  if (sig == 0 || !step_ || step_->interrupted) return false;
  step_->interrupted = true;
  log_.Error(
      "PROC " + step_->procedure + " was stopped by " +
      (sig == SIGINT ? std::string("an interrupt (SIGINT)") : "signal " + std::to_string(sig)) +
      "; the data sets it was writing are discarded and their earlier versions "
      "kept.");
  return true;
}

// Undoes the step in a fixed order. The jobs are shut down first, and RecordStepTables runs while
// the step's outputs are still there. Outputs, readers and module memory follow, and at last step_
// with its inputs, specs and Allocate blocks. s refers to *step_ and must not be used after the
// reset.
void Runtime::FinishStep() {
  StepState& s = *step_;
  if (s.jobs) s.jobs->Shutdown();
  log_.Progress("");
  if (options_.record_steps && !records_.empty()) RecordStepTables(*this, s, records_.back());
  // A step stopped by a signal leaves everything open; that was said once.
  const bool quiet = s.interrupted;
  // An output that the module closed is passed over; for the others the writer is destroyed
  // without being closed.
  for (auto& o : s.outputs) {
    if (!o->closed) {
      if (!quiet)
        log_.Warning("PROC " + s.procedure + " left " + o->spec->display +
                     " open; the host discarded it (any previous version is kept).");
      o->closed = true;
      o->writer.reset();
    }
  }
  for (auto& r : s.readers) {
    if (!r->closed) {
      if (!quiet)
        log_.Note("PROC " + s.procedure + " left a reader of " + r->ds->display +
                  " open; the host closed it.");
      r->closed = true;
    }
  }
  memory_.EndStep([&](const std::string& what) {
    if (!quiet) log_.Warning("PROC " + s.procedure + " left " + what + "; the host released it.");
  });
  // The host block gives every step this same slot, so a value left by one step must not reach the
  // next.
  holder_slot_ = nullptr;
  step_.reset();
}

// ---------------------------------------------------------------------------
// ParseSink
// ---------------------------------------------------------------------------

tov_dataset* Runtime::OpenInput(const DataSetName& name, std::string& error) {
  // A quoted name is opened as a CSV file by its path; any other goes through its library. Null
  // comes back when the library is not assigned or the open fails. A step must be in progress,
  // since step_ keeps the data set.
  std::unique_ptr<DataSetReader> reader;
  if (name.quoted) {
    reader = OpenCsvFile(name.path, error);
  } else {
    Library* lib = FindLibrary(name.libref);
    if (lib == nullptr) {
      error = "library " + Upper(name.libref) + " is not assigned";
      return nullptr;
    }
    reader = lib->OpenRead(name.member, error);
  }
  if (!reader) return nullptr;
  auto ds = std::make_unique<InputDataSet>();
  // The name is captured by value and the library looked up afresh, so reopen holds no Library
  // pointer that could go stale.
  ds->reopen = [this, name](std::string& e) -> std::unique_ptr<DataSetReader> {
    if (name.quoted) return OpenCsvFile(name.path, e);
    Library* lib = FindLibrary(name.libref);
    if (lib == nullptr) {
      e = "library " + Upper(name.libref) + " is not assigned";
      return nullptr;
    }
    return lib->OpenRead(name.member, e);
  };
  ds->ops = &kDataSetOps;
  ds->report_flag = 0;
  ds->display = name.Display();
  const std::string source = reader->Source();
  // Messages show the source after the name, as in WORK.NODES (source). For a quoted path they
  // show the source alone, and without a source the display name.
  ds->where = name.quoted || source.empty() ? (source.empty() ? ds->display : source)
                                            : ds->display + " (" + source + ")";
  const auto& vars = reader->Variables();
  ds->attrs.resize(vars.size());
  for (std::size_t k = 0; k < vars.size(); ++k) {
    tov_var_attr& a = ds->attrs[k];
    // snprintf cuts a name or label that is longer than its field and still terminates it.
    std::snprintf(a.name, sizeof a.name, "%s", vars[k].name.c_str());
    std::snprintf(a.label, sizeof a.label, "%s", vars[k].label.c_str());
    a.type = vars[k].type == VarType::Numeric ? TOV_NUMERIC : TOV_CHARACTER;
    a.length = vars[k].length;
    a.number = static_cast<int32_t>(k + 1);
  }
  ds->lazy = reader->Lazy();
  ds->reader = std::move(reader);
  // The handle points at the object itself, which stays in place while inputs grows; it is valid
  // until FinishStep.
  tov_dataset* h = ds.get();
  step_->inputs.push_back(std::move(ds));
  return h;
}

// Notes where an output will go and creates nothing yet. Library and member name are checked now,
// so a mistake shows when the output is named; a quoted path is taken as it is. The spec belongs
// to step_.
tov_dsspec* Runtime::OutputSpec(const DataSetName& name, std::string& error) {
  // The struct is written with its namespaces because the method's own name hides it here.
  auto spec = std::make_unique<tov::host::OutputSpec>();
  spec->ops = &kSpecOps;
  spec->display = name.Display();
  if (name.quoted) {
    spec->path = name.path;
  } else {
    Library* lib = FindLibrary(name.libref);
    if (lib == nullptr) {
      error = "library " + Upper(name.libref) + " is not assigned";
      return nullptr;
    }
    if (!IsValidName(name.member)) {
      error = "\"" + name.member + "\" is not a valid data set name";
      return nullptr;
    }
    spec->library = lib;
    spec->member = Lower(name.member);
  }
  tov_dsspec* h = spec.get();
  step_->specs.push_back(std::move(spec));
  return h;
}

tov_dsspec* Runtime::DefaultOutput() {
  // WORK is there once Start has succeeded, and RunLibname refuses to clear or reassign it.
  Library* work = FindLibrary("WORK");
  std::string member;
  do {
    // The counter runs on from step to step, and names already in WORK are skipped: at 0 with
    // data1 present, the next output is data2.
    member = "data" + std::to_string(++default_outputs_);
  } while (work->Exists(member));
  DataSetName n;
  n.libref = "WORK";
  n.member = Upper(member);
  std::string error;
  return OutputSpec(n, error);
}

// Names are compared without regard to case and the first match is taken. number and type may be
// null, and both are left alone when nothing is found.
bool Runtime::FindVariable(tov_dataset* handle, const std::string& name, int* number, int* type) {
  auto* ds = static_cast<InputDataSet*>(handle);
  if (ds == nullptr) return false;
  for (const tov_var_attr& a : ds->attrs) {
    if (strcasecmp(a.name, name.c_str()) == 0) {
      if (number) *number = a.number;
      if (type) *type = a.type;
      return true;
    }
  }
  return false;
}

// The file (or SQLite file and table, or in-memory member) a name stands
// for: the folder made canonical and the file or table name in lower case,
// as the engines find members ignoring case.
std::string Runtime::DataSetIdentity(const DataSetName& name) {
  if (name.quoted) {
    const fs::path p = CanonicalPath(name.path);
    return p.parent_path().string() + "/" + Lower(p.filename().string());
  }
  Library* lib = FindLibrary(name.libref);
  // With no library to ask, the base class answers from the name.
  if (lib == nullptr) return ParseSink::DataSetIdentity(name);
  return lib->MemberIdentity(name.member);
}

void* Runtime::Allocate(std::size_t size) {
  // The block is zeroed, belongs to the step and is freed with step_. A size of 0 gets one byte,
  // so that each call has an element to point at.
  step_->memory.push_back(std::make_unique<char[]>(size ? size : 1));
  return step_->memory.back().get();
}

// Parser messages join the run's own log through these four methods; Trace writes with Line, as
// %PUT does.
void Runtime::Error(const std::string& text) {
  log_.Error(text);
}

void Runtime::Warning(const std::string& text) {
  log_.Warning(text);
}

void Runtime::Note(const std::string& text) {
  log_.Note(text);
}

void Runtime::Trace(const std::string& text) {
  log_.Line(text);
}

}  // namespace tov::host
