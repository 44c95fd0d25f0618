// procedure_fuzz.h - what the harnesses of the procedure modules (velt_fuzz,
// gantor_fuzz) share: a reader that turns the fuzz input into decisions and
// values, typed value draws mixed with edge values, a run of one program on
// the host runtime with in-memory tables, and the checks of the rows a step
// wrote.
//
// The input is read front to back as a stream of choices; past its end
// every read gives 0, so that any prefix of an input is an input too and
// the shortest ones give the plainest runs. Values are drawn mostly from the
// range the row checks accept (so that most inputs reach the computations)
// and now and then from a table of edge values: 0, negative, fractions,
// missing, NaN, the infinities, 1e154 and the huge-value guard, the 32-bit
// limits, 1e308.
//
// A procedure module is loaded by the runtime from the build tree
// (TOV_MODULE_DIR). The harness keeps one handle of its own open, so that the
// module stays loaded from one input to the next (its coverage counters stay
// where libFuzzer found them) while every input still runs on a fresh
// runtime.
#ifndef TOV_TESTS_FUZZ_PROCEDURE_FUZZ_H
#define TOV_TESTS_FUZZ_PROCEDURE_FUZZ_H

#include <dlfcn.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_util.h"
#include "host/core/runtime.h"
#include "host/dataset/dataset.h"

namespace tov::fuzz {

// The huge-value guard of the row checks: the square root of the largest
// double.
constexpr double kGuard = 1.3407807929942596e154;

class Bytes {
 public:
  Bytes(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  uint8_t U8() { return pos_ < size_ ? data_[pos_++] : 0; }
  uint16_t U16() { return static_cast<uint16_t>(U8() | (U8() << 8)); }
  uint32_t U32() { return static_cast<uint32_t>(U16()) | (static_cast<uint32_t>(U16()) << 16); }
  // A number in [0, n), n > 0.
  uint32_t Below(uint32_t n) { return n <= 256 ? U8() % n : U16() % n; }
  // True for about one byte value in n.
  bool OneIn(uint32_t n) { return U8() % n == n - 1; }
  bool Bit() { return (U8() & 1) != 0; }
  bool AtEnd() const { return pos_ >= size_; }

  // How often values are edge values and rows are bent, chosen by the input
  // once (SetEdges): never, or about one draw in 64, 32, 16 or 8. Inputs
  // without edges pass the row checks and reach the computations.
  void SetEdges() {
    static const int kLevels[] = {256, 256, 252, 248, 240, 224};
    edge_below_ = kLevels[U8() % 6];
  }
  // True when the next draw takes an edge value (consumes one byte).
  bool Edge() { return U8() >= edge_below_; }
  // True for about one byte value in n, never in an input without edges:
  // a row or name bent out of shape.
  bool Bend(uint32_t n) { return edge_below_ < 256 && OneIn(n); }

 private:
  const uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
  int edge_below_ = 256;
};

inline double Missing() {
  const uint64_t bits = 0xFFFFD10000000000ull;
  double x;
  std::memcpy(&x, &bits, sizeof x);
  return x;
}

// Edge values mixed into every numeric draw.
inline double EdgeValue(Bytes& in) {
  static const double kEdges[] = {
      0.0,
      -1.0,
      -0.5,
      0.5,
      1.0,
      2.0,
      1.5,
      1e-9,
      -1e-9,
      1.053671212772351e-8,
      Missing(),
      std::numeric_limits<double>::quiet_NaN(),
      std::numeric_limits<double>::infinity(),
      -std::numeric_limits<double>::infinity(),
      1e154,
      kGuard,
      1.35e154,
      2147483647.0,
      2147483648.0,
      4294967296.0,
      -2147483649.0,
      1e308,
      -1e308,
      1e38,
      1e-300,
      99999.5,
      100001.0,
      0.99999,
      0.9999999,
      1e-5,
  };
  return kEdges[in.Below(sizeof kEdges / sizeof kEdges[0])];
}

// Bound on the magnitude of values of an input whose huge values open a
// known fault that is being mended elsewhere (see tests/fuzz/pending/):
// such values are drawn no larger than cap, so that fuzzing goes on. With
// TOV_FUZZ_KNOWN=1 in the environment they are drawn like any other value.
inline bool DrawKnownFaults() {
  static const bool on = [] {
    const char* v = std::getenv("TOV_FUZZ_KNOWN");
    return v != nullptr && v[0] == '1';
  }();
  return on;
}

struct Range {
  double lo;
  double hi;
  bool integral;
  // 0: any edge value; else finite values above cap in magnitude become cap
  // (with their sign) unless TOV_FUZZ_KNOWN=1; guard_ok keeps values above
  // the huge-value guard (which the row checks reject) as drawn.
  double cap = 0;
  bool guard_ok = false;
};

// A value of the range or, as often as the input chose, an edge value.
inline double Draw(Bytes& in, const Range& r) {
  double x;
  if (!in.Edge()) {
    if (r.integral) {
      const double span = r.hi - r.lo + 1;
      x = r.lo + std::floor(std::fmod(static_cast<double>(in.U16()), span));
    } else {
      x = r.lo + (r.hi - r.lo) * (in.U16() / 65535.0);
    }
  } else {
    x = EdgeValue(in);
  }
  if (r.cap > 0 && std::isfinite(x) && std::fabs(x) > r.cap && !DrawKnownFaults() &&
      !(r.guard_ok && std::fabs(x) > kGuard))
    x = std::copysign(r.cap, x);
  return x;
}

// A text of a character cell: mostly one of names (chosen by the input),
// now and then an edge text (empty, blanks, lower case with blanks, a
// reserved word, a long name).
inline std::string DrawName(Bytes& in, const std::vector<std::string>& names) {
  const uint8_t pick = in.U8();
  if (!in.Edge() && !names.empty()) return names[pick % names.size()];
  static const char* const kEdges[] = {"",
                                       "   ",
                                       "external",
                                       "  External ",
                                       "EXTERNAL",
                                       "EXTERNAL1",
                                       "a",
                                       " b ",
                                       "ZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZ"};
  return kEdges[in.Below(sizeof kEdges / sizeof kEdges[0])];
}

// Table building.
inline host::MemoryColumn NumberColumn(const std::string& name) {
  host::MemoryColumn c;
  c.Var.name = name;
  c.Var.type = host::VarType::Numeric;
  return c;
}
inline host::MemoryColumn TextColumn(const std::string& name) {
  host::MemoryColumn c;
  c.Var.name = name;
  c.Var.type = host::VarType::Character;
  return c;
}

// The harness's own handle of a module, opened once per process.
inline void KeepModuleLoaded(const std::string& file) {
  static std::vector<std::string> kept;
  for (const std::string& k : kept)
    if (k == file) return;
  const std::string path = std::string(TOV_MODULE_DIR) + "/" + file;
  if (dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL) == nullptr)
    Broken("the module cannot be loaded", path + ": " + dlerror());
  kept.push_back(file);
}

// With TOV_FUZZ_SHOW=1 in the environment a harness prints what an input
// decoded to (the program, the tables) and what the step did (the log, the
// output rows), for looking into a find.
inline bool Show() {
  static const bool on = [] {
    const char* v = std::getenv("TOV_FUZZ_SHOW");
    return v != nullptr && v[0] == '1';
  }();
  return on;
}

// Column access of an output table.
inline const host::MemoryColumn* Column(const host::MemoryTable& t, const std::string& name) {
  for (const host::MemoryColumn& c : t.Columns)
    if (c.Var.name == name) return &c;
  return nullptr;
}

inline std::string RowText(const host::MemoryTable& t, int64_t r) {
  std::string s = "row " + std::to_string(r + 1) + ":";
  for (const host::MemoryColumn& c : t.Columns) {
    s += " " + c.Var.name + "=";
    if (c.Var.type == host::VarType::Numeric) {
      const double x = c.Numbers[static_cast<std::size_t>(r)];
      s += host::IsMissing(x) ? std::string(".") : host::NumberToText(x);
    } else {
      s += "'" + c.Texts[static_cast<std::size_t>(r)] + "'";
    }
  }
  return s;
}

inline void ShowTable(const char* title, const host::MemoryTable& t) {
  std::fprintf(stderr, "--- %s (%lld rows)\n", title, static_cast<long long>(t.Rows));
  for (int64_t r = 0; r < t.Rows; ++r) std::fprintf(stderr, "%s\n", RowText(t, r).c_str());
}

inline std::string Joined(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += l + "\n";
  return s;
}

// What one run left.
struct RunOutcome {
  std::vector<std::string> log;
  std::map<std::string, std::string> variables;
  std::map<std::string, std::shared_ptr<const host::MemoryTable>> tables;  // lower-case names
};

// Runs program on a fresh runtime with tables as members of library F
// (in memory, as WORK); fail_alloc: the Nth module allocation fails (0:
// none), and with fail_all every one after it. Returns the outputs named in outputs that exist.
inline RunOutcome RunInMemory(const std::string& program,
                              std::vector<std::pair<std::string, host::MemoryTable>> tables,
                              const std::vector<std::string>& outputs, uint64_t fail_alloc,
                              bool fail_all) {
  host::RunOptions opts;
  opts.capture_log = true;
  opts.work_in_memory = true;
  opts.module_path = {TOV_MODULE_DIR};
  opts.fail_alloc = fail_alloc;
  opts.fail_alloc_on = fail_all;
  if (Show()) {
    std::fprintf(stderr, "--- program (memory fails from allocation %llu%s)\n%s",
                 static_cast<unsigned long long>(fail_alloc),
                 fail_alloc != 0 && fail_all ? " on" : "", program.c_str());
    for (const auto& [member, table] : tables) ShowTable(member.c_str(), table);
  }
  auto library = std::make_unique<host::MemoryLibrary>("memory");
  for (auto& [member, table] : tables) {
    std::string error;
    if (!library->Put(member, std::move(table), error))
      Broken("the harness built a table the library refuses", member + ": " + error);
  }
  host::MemoryLibrary* lib = library.get();
  RunOutcome out;
  host::Runtime rt(opts);
  std::string error;
  if (!rt.AttachLibrary("f", std::move(library), error)) Broken("AttachLibrary", error);
  if (!rt.Start()) Broken("the runtime did not start", "");
  rt.RunProgram(program, "fuzz.tov");
  out.log = rt.log().Captured();
  for (const auto& [name, value] : rt.HostVariables()) out.variables[name] = value;
  for (const std::string& member : outputs)
    if (auto t = lib->Get(member)) out.tables[member] = std::move(t);
  if (Show()) {
    std::fprintf(stderr, "--- log\n%s", Joined(out.log).c_str());
    for (const auto& [name, value] : out.variables)
      std::fprintf(stderr, "%%let %s = %s\n", name.c_str(), value.c_str());
    for (const auto& [member, table] : out.tables) ShowTable(member.c_str(), *table);
  }
  return out;
}

// A step ends normally: it ended through the host (not by returning), with
// no resource left for the host to clean up, and with one of the end codes
// in allowed (0 always allowed). Stops the process otherwise.
inline void CheckStepEnded(const RunOutcome& out, const std::string& procedure,
                           const std::vector<int>& allowed_codes, const std::string& program) {
  const std::string proc = "PROC " + procedure + " ";
  bool used = false;
  for (const std::string& line : out.log) {
    if (line.find(proc + "used ") != std::string::npos) used = true;
    const bool left = line.find(proc + "left ") != std::string::npos;
    const bool returned = line.find(proc + "returned without ending") != std::string::npos;
    if (left || returned)
      Broken("the step did not end cleanly", line + "\n" + program + "\n" + Joined(out.log));
    const std::size_t at = line.find(proc + "ended with code ");
    if (at != std::string::npos) {
      const int code = std::atoi(line.c_str() + at + proc.size() + 16);
      bool ok = false;
      for (int c : allowed_codes) ok = ok || c == code;
      if (!ok)
        Broken("the step ended with an unexpected code",
               line + "\n" + program + "\n" + Joined(out.log));
    }
  }
  if (!used) Broken("the step did not run", program + "\n" + Joined(out.log));
}

// Tolerance of the range checks: rounding of sums over replications and
// periods, nothing more.
constexpr double kRateSlack = 1e-9;

inline bool IsRate(double x) {
  return x >= -kRateSlack && x <= 1 + kRateSlack;
}
// A variance is not below 0 beyond the rounding of mean-of-squares minus
// square-of-mean.
inline bool IsVariance(double var, double mean) {
  const double m = std::isfinite(mean) ? mean : 0;
  return var >= -1e-9 * (1 + m * m);
}

}  // namespace tov::fuzz

#endif
