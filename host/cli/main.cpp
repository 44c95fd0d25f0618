// tov - runs programs of the tov planning procedures.
//
//   tov run PROGRAM.tov [--lib REF=PATH]... [--work DIR] [--log FILE]
//                       [--fail-alloc N [--fail-alloc-on]] [--alloc-stats]
//
// Exit status: 0 when the log holds no ERROR line, 1 when it does, 2 for a
// usage error or an unreadable program.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "host/core/runtime.h"

namespace fs = std::filesystem;

namespace {

// Directories searched for procedure modules: TOV_MODULE_PATH, then lib/tov
// next to the executable's directory, then the executable's own directory.
std::vector<std::string> ModulePath() {
  std::vector<std::string> dirs;
  if (const char* env = std::getenv("TOV_MODULE_PATH")) {
    std::stringstream ss(env);
    std::string d;
    while (std::getline(ss, d, ':'))
      if (!d.empty()) dirs.push_back(d);
  }
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    dirs.push_back((exe.parent_path().parent_path() / "lib" / "tov").string());
    dirs.push_back(exe.parent_path().string());
  }
  return dirs;
}

// A count of memory requests: digits only, at least 1, within 64 bits.
bool ParseRequestNumber(const std::string& text, uint64_t& out) {
  if (text.empty() || text.size() > 20) return false;
  uint64_t v = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    if (v > (UINT64_MAX - digit) / 10) return false;
    v = v * 10 + digit;
  }
  if (v == 0) return false;
  out = v;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"tov: runs programs of the VELT and GANTOR inventory-planning procedures"};
  app.require_subcommand(1);
  CLI::App* run = app.add_subcommand("run", "Run a program");
  std::string program;
  std::vector<std::string> libs;
  std::string work, log_file;
  std::string fail_alloc;
  bool fail_alloc_on = false;
  bool alloc_stats = false;
  run->add_option("program", program, "The program file (.tov)")->required();
  run->add_option("--lib", libs, "Assign library REF to PATH (a directory, or an SQLite file "
                                 "ending in .db, .sqlite or .sqlite3)");
  run->add_option("--work", work, "Keep the WORK library in DIR instead of a temporary one");
  run->add_option("--log", log_file, "Also write the log to FILE");
  CLI::Option* fail_alloc_opt = run->add_option("--fail-alloc", fail_alloc,
                  "Make the Nth memory request of the procedures fail (testing)");
  run->add_flag("--fail-alloc-on", fail_alloc_on,
                "With --fail-alloc N: every request from the Nth on fails too (testing)");
  run->add_flag("--alloc-stats", alloc_stats,
                "Report how many memory requests the procedures made");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int rc = app.exit(e);
    return rc == 0 ? 0 : 2;
  }

  tov::host::RunOptions opts;
  for (const std::string& l : libs) {
    const std::size_t eq = l.find('=');
    if (eq == std::string::npos || eq == 0) {
      std::cerr << "tov: --lib needs REF=PATH, not \"" << l << "\"\n";
      return 2;
    }
    opts.libraries.emplace_back(l.substr(0, eq), l.substr(eq + 1));
  }
  opts.work_dir = work;
  opts.log_file = log_file;
  // A count that is not a positive whole number is a usage error, not a
  // silent run without the failure the caller asked for.
  const char* env = std::getenv("TOV_FAIL_ALLOC");
  const bool given = fail_alloc_opt->count() > 0;
  const bool from_env = !given && env != nullptr && *env != '\0';
  const std::string requested = from_env ? std::string(env) : fail_alloc;
  if (given || from_env) {
    if (!ParseRequestNumber(requested, opts.fail_alloc)) {
      std::cerr << "tov: " << (from_env ? "TOV_FAIL_ALLOC" : "--fail-alloc")
                << " needs a positive whole number, not \"" << tov::host::EscapeControls(requested)
                << "\"\n";
      return 2;
    }
  }
  if (fail_alloc_on && opts.fail_alloc == 0) {
    std::cerr << "tov: --fail-alloc-on needs --fail-alloc N\n";
    return 2;
  }
  opts.fail_alloc_on = fail_alloc_on;
  opts.module_path = ModulePath();

  std::ifstream in(program, std::ios::binary);
  std::error_code ec;
  if (!in || fs::is_directory(program, ec)) {
    std::cerr << "tov: cannot read the program " << program << "\n";
    return 2;
  }
  std::stringstream buf;
  buf << in.rdbuf();

  tov::host::Runtime rt(opts);
  if (!log_file.empty()) {
    std::string error;
    if (!rt.log().OpenFile(log_file, error)) {
      std::cerr << "tov: " << error << "\n";
      return 2;
    }
  }
  if (!rt.Start()) return 1;
  rt.RunProgram(buf.str(), program);
  if (alloc_stats)
    rt.log().Note("The procedures made " + std::to_string(rt.memory().Requests()) +
                  " memory requests; at most " + std::to_string(rt.memory().PeakBytes()) +
                  " bytes were in use at once.");
  return rt.log().Errors() > 0 ? 1 : 0;
}
