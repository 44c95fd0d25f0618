// tov - runs programs of the tov planning procedures.
//
//   tov run PROGRAM.tov [--lib REF=PATH]... [--work DIR] [--log FILE] [--jobs N]
//                       [--memory SIZE] [--all-messages]
//                       [--fail-alloc N [--fail-alloc-on]] [--alloc-stats]
//                       [--summary LIB.MEMBER] [--report FILE.html]
//   tov messages [NUMBER]...
//   tov --version
//
// Exit status: 0 when the log holds no ERROR line, 1 when it does, 2 for a
// usage error or an unreadable program. A run stopped by SIGINT or SIGTERM
// ends by that signal once its outputs are cleaned up.
#include <malloc.h>
#include <signal.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "host/core/interrupt.h"
#include "host/core/jobs.h"
#include "host/core/runtime.h"
#include "host/report/report.h"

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

// Reads the program file; false with the reason in error.
bool ReadProgram(const std::string& path, std::string& text, std::string& error) {
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);
  if (ec || !fs::exists(st)) {
    error = "there is no file " + path;
    return false;
  }
  if (fs::is_directory(st)) {
    error = path + " is a directory, not a program file";
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  std::stringstream buf;
  buf << in.rdbuf();
  if (in.bad()) {
    error = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  text = buf.str();
  return true;
}

// `tov messages`: the message catalogue, every entry or the numbers asked
// for, with what each means.
int ListMessages(const std::vector<std::string>& numbers) {
  const tov::host::Catalogue& cat = tov::host::Catalogue::Builtin();
  std::vector<int> wanted;
  for (const std::string& n : numbers) {
    std::string digits = n;
    if (const std::size_t dash = n.find('-'); dash != std::string::npos)
      digits = n.substr(dash + 1);  // "748-1025"
    char* end = nullptr;
    const long v = std::strtol(digits.c_str(), &end, 10);
    if (digits.empty() || *end != '\0' || v <= 0 || v > 99999) {
      std::cerr << "tov: \"" << n << "\" is not a message number\n";
      return 2;
    }
    wanted.push_back(static_cast<int>(v));
  }
  int shown = 0;
  for (const tov::host::CatalogueListing& m : cat.Listing()) {
    if (!wanted.empty() && std::find(wanted.begin(), wanted.end(), m.number) == wanted.end())
      continue;
    std::cout << m.set << "-" << m.number << "  " << tov::host::SeverityWord(m.severity) << "\n    "
              << m.text << "\n";
    if (!m.meaning.empty()) std::cout << "    " << m.meaning << "\n";
    std::cout << "\n";
    ++shown;
  }
  if (!wanted.empty() && shown == 0) {
    std::cerr << "tov: no such message in the catalogue\n";
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // A step frees each network's memory as the network ends and takes as
  // much again for the next: what is freed stays with the process for it
  // (up to 64 MB at the top of the heap, blocks up to 32 MB from the heap)
  // instead of going back to the system and being taken again page by page,
  // which cost a simulating step a third of its time.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
  CLI::App app{"tov: runs programs of the VELT and GANTOR inventory-planning procedures"};
  app.set_version_flag("--version", "tov " TOV_VERSION);
  app.require_subcommand(1);
  CLI::App* messages =
      app.add_subcommand("messages", "List the numbered messages of the log with what they mean");
  std::vector<std::string> message_numbers;
  messages->add_option("number", message_numbers, "Only these messages (e.g. 1025 or 748-1025)");
  CLI::App* run = app.add_subcommand("run", "Run a program");
  std::string program;
  std::vector<std::string> libs;
  std::string work, log_file;
  std::string fail_alloc;
  std::string jobs;
  bool fail_alloc_on = false;
  bool alloc_stats = false;
  std::string memory;
  bool all_messages = false;
  run->add_option("program", program, "The program file (.tov)")->required();
  run->add_option("--lib", libs,
                  "Assign library REF to PATH (a directory, or an SQLite file "
                  "ending in .db, .sqlite or .sqlite3)");
  run->add_option("--work", work, "Keep the WORK library in DIR instead of a temporary one");
  run->add_option("--log", log_file, "Also write the log to FILE");
  CLI::Option* jobs_opt = run->add_option(
      "--jobs", jobs,
      "Compute the networks of a VELT step in N processes (default: one per available "
      "processor; 1: in tov's own process)");
  CLI::Option* memory_opt = run->add_option(
      "--memory", memory,
      "The memory budget of the procedures, e.g. 4G or 512M (also TOV_MEMORY; 0: none; "
      "default: 3/4 of the machine's memory or of the process's limit, at most 9/10 of the "
      "memory available)");
  run->add_flag("--all-messages", all_messages,
                "Show every message in the log; without it a step shows the first 5 of "
                "each message number and a count of the rest");
  CLI::Option* fail_alloc_opt = run->add_option(
      "--fail-alloc", fail_alloc, "Make the Nth memory request of the procedures fail (testing)");
  run->add_flag("--fail-alloc-on", fail_alloc_on,
                "With --fail-alloc N: every request from the Nth on fails too (testing)");
  run->add_flag("--alloc-stats", alloc_stats,
                "Report how many memory requests the procedures made");
  std::string summary_name, report_path;
  run->add_option("--summary", summary_name,
                  "Write the summary of the steps to the data set LIB.MEMBER");
  run->add_option("--report", report_path, "Write the report page of the steps to FILE.html");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int rc = app.exit(e);
    return rc == 0 ? 0 : 2;
  }

  if (messages->parsed()) return ListMessages(message_numbers);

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
  if (all_messages) opts.fold_after = 0;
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
  // Counting memory requests means one process: --fail-alloc and
  // --alloc-stats run serially unless --jobs says otherwise.
  if (jobs_opt->count() > 0) {
    uint64_t n = 0;
    if (!ParseRequestNumber(jobs, n) || n > 4096) {
      std::cerr << "tov: --jobs needs a whole number from 1 to 4096, not \""
                << tov::host::EscapeControls(jobs) << "\"\n";
      return 2;
    }
    opts.jobs = static_cast<int>(n);
  } else {
    opts.jobs = opts.fail_alloc != 0 || alloc_stats ? 1 : tov::host::AvailableCores();
  }
  const char* memory_env = std::getenv("TOV_MEMORY");
  const bool memory_from_env =
      memory_opt->count() == 0 && memory_env != nullptr && *memory_env != '\0';
  if (memory_opt->count() > 0 || memory_from_env) {
    const std::string size = memory_from_env ? std::string(memory_env) : memory;
    if (!tov::host::ParseMemorySize(size, opts.memory)) {
      std::cerr << "tov: " << (memory_from_env ? "TOV_MEMORY" : "--memory")
                << " needs a memory size such as 512M, 4G or 0 (no budget), not \""
                << tov::host::EscapeControls(size) << "\"\n";
      return 2;
    }
    opts.memory_given = true;
  }
  opts.module_path = ModulePath();
  opts.record_steps = !summary_name.empty() || !report_path.empty();

  std::string text, error;
  if (!ReadProgram(program, text, error)) {
    std::cerr << "tov: cannot run the program: " << error << "\n";
    return 2;
  }

  tov::host::InstallInterruptHandlers();
  int status = 0;
  {
    tov::host::Runtime rt(opts);
    if (!log_file.empty() && !rt.log().OpenFile(log_file, error)) {
      std::cerr << "tov: " << error << "\n";
      return 2;
    }
    if (!rt.Start()) return 1;
    rt.RunProgram(text, program);
    if (opts.record_steps && tov::host::InterruptSignal() == 0)
      tov::host::report::WriteRunOutputs(rt, summary_name, report_path,
                                         fs::path(program).filename().string(), opts.module_path);
    if (alloc_stats)
      rt.log().Note("The procedures made " + std::to_string(rt.memory().Requests()) +
                    " memory requests; at most " + std::to_string(rt.memory().PeakBytes()) +
                    " bytes were in use at once.");
    status = rt.log().Errors() > 0 ? 1 : 0;
  }  // the runtime is gone: WORK removed, outputs closed or discarded
  if (const int sig = tov::host::InterruptSignal(); sig != 0) {
    signal(sig, SIG_DFL);
    raise(sig);
  }
  return status;
}
