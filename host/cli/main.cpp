// tov - runs programs of the tov planning procedures.
//
//   tov run PROGRAM.tov [--lib REF=PATH]... [--work DIR] [--log FILE]
//                       [--fail-alloc N] [--alloc-stats]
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

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"tov: runs programs of the VELT and GANTOR inventory-planning procedures"};
  app.require_subcommand(1);
  CLI::App* run = app.add_subcommand("run", "Run a program");
  std::string program;
  std::vector<std::string> libs;
  std::string work, log_file;
  uint64_t fail_alloc = 0;
  bool alloc_stats = false;
  run->add_option("program", program, "The program file (.tov)")->required();
  run->add_option("--lib", libs, "Assign library REF to PATH (a directory, or an SQLite file "
                                 "ending in .db, .sqlite or .sqlite3)");
  run->add_option("--work", work, "Keep the WORK library in DIR instead of a temporary one");
  run->add_option("--log", log_file, "Also write the log to FILE");
  run->add_option("--fail-alloc", fail_alloc,
                  "Make the Nth memory request of the procedures fail (testing)");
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
  opts.fail_alloc = fail_alloc;
  if (opts.fail_alloc == 0) {
    if (const char* env = std::getenv("TOV_FAIL_ALLOC")) opts.fail_alloc = std::strtoull(env, nullptr, 10);
  }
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
