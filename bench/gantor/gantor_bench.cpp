// gantor_bench - whole-program benchmark of PROC GANTOR OBJECTIVE=MAX.
//
//   gantor_bench TOV_BINARY [ITEMS...]       (default 10000 100000 1000000)
//   gantor_bench TOV_BINARY limit
//
// The second form times runs that end at the limit on the units a run adds
// (MAXUNITS=, 10,000,000 by default): one item whose demand would take far
// more units, for each kind of fit, and prints the wall time, the time per
// unit and whether the run ended with message 3021.
//
// For each item count it writes a DATA= set of generated items (a mix of
// Poisson, over- and under-dispersed demand, lead times 0 to 4, unit costs
// 1 to 10) into a scratch folder, runs `tov run` on a program with
// OBJECTIVE=MAX and a budget that buys about five units per item, and
// prints the wall time, the CPU time and the peak resident memory of the
// tov process (getrusage of the child), with the number of units the
// greedy phase gave (the CURVE= rows are not written; the count comes from
// OUT=).
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Run {
  double Wall = 0, Cpu = 0;
  long PeakKb = 0;
  int Exit = -1;
};

Run RunTov(const std::string& tov, const fs::path& dir) {
  Run r;
  const auto t0 = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    std::freopen("tov.log", "w", stderr);
    execl(tov.c_str(), tov.c_str(), "run", "bench.tov", static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  struct rusage ru {};
  wait4(pid, &status, 0, &ru);
  r.Wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  r.Cpu = ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec +
          ru.ru_stime.tv_usec / 1e6;
  r.PeakKb = ru.ru_maxrss;
  r.Exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// Writes n items; returns the budget (about five units per item beyond the
// minimum levels, which are 0 here).
double WriteItems(const fs::path& file, long n, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> mean(0.5, 40.0);
  std::uniform_int_distribution<int> kind(0, 2), lead(0, 4), cost(1, 10);
  std::ofstream out(file);
  out << "SkuLoc,DemandMean,DemandVar,UnitCost,Leadtime\n";
  double budget = 0;
  char line[160];
  for (long k = 0; k < n; ++k) {
    const double m = mean(rng);
    const int which = kind(rng);
    const double v = which == 0 ? m : (which == 1 ? 2.5 * m : 0.6 * m);
    const int c = cost(rng);
    std::snprintf(line, sizeof line, "SKU%07ld,%.6g,%.6g,%d,%d\n", k, m, v, c, lead(rng));
    out << line;
    budget += 5.0 * c;
  }
  return budget;
}

// One item a case: its DATA= row and the options of its run.
struct LimitCase {
  const char* Name;
  const char* Row;  // DemandMean,DemandVar,UnitCost,Leadtime,MinSL
  const char* Options;
  double Units;  // the units the run adds before it stops
};

int RunLimits(const std::string& tov, const fs::path& dir) {
  const LimitCase cases[] = {
      {"poisson 2147483647, mincv=0", "2147483647,2147483647,1,0,", "mincv=0", 1e7},
      {"mixed neg. binomial 1e7 (mincv 0.01)", "10000000,10000000,1,0,", "", 1e7},
      {"mixed neg. binomial 5e8 from its median", "500000000,2000000000,1,0,0.5", "", 1e7},
      {"mixed neg. binomial 2e9 from its median", "2000000000,2000000000,1,0,0.5", "", 1e7},
      {"normal 1e9, continuous", "1000000000,2000000000,1,0,", "demandmodel=continuous", 1e7},
      {"mixed neg. binomial 2e9, mincv=0.0003", "2000000000,2000000000,1,0,0.5",
       "mincv=0.0003 maxunits=200000", 2e5},
  };
  std::printf("%-44s %10s %10s %8s %6s\n", "item", "units", "wall_s", "us/unit", "3021");
  for (const LimitCase& c : cases) {
    std::ofstream(dir / "items.csv")
        << "SkuLoc,DemandMean,DemandVar,UnitCost,Leadtime,MinSL\nA," << c.Row << "\n";
    std::ofstream(dir / "bench.tov")
        << "libname b '.';\nproc gantor data=b.items out=b.levels objective=max budget=1e38 "
        << c.Options << ";\nrun;\n";
    const Run r = RunTov(tov, dir);
    std::ifstream log(dir / "tov.log");
    std::stringstream text;
    text << log.rdbuf();
    const bool refused = text.str().find("748-3021") != std::string::npos;
    std::printf("%-44s %10.0f %10.2f %8.2f %6s\n", c.Name, c.Units, r.Wall, r.Wall / c.Units * 1e6,
                refused ? "yes" : "no");
    std::fflush(stdout);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s TOV_BINARY [ITEMS...]\n", argv[0]);
    return 2;
  }
  const std::string tov = fs::absolute(argv[1]).string();
  std::string tmpl = (fs::temp_directory_path() / "gantor-bench-XXXXXX").string();
  const fs::path dir = mkdtemp(tmpl.data());
  if (argc == 3 && std::string(argv[2]) == "limit") {
    const int status = RunLimits(tov, dir);
    std::error_code ec;
    fs::remove_all(dir, ec);
    return status;
  }
  std::vector<long> sizes;
  for (int i = 2; i < argc; ++i) sizes.push_back(std::atol(argv[i]));
  if (sizes.empty()) sizes = {10000, 100000, 1000000};

  std::printf("%10s %12s %10s %10s %12s %6s\n", "items", "units", "wall_s", "cpu_s", "peak_MiB",
              "exit");
  for (const long n : sizes) {
    const double budget = WriteItems(dir / "items.csv", n, 20261215u + static_cast<unsigned>(n));
    std::ofstream(dir / "bench.tov")
        << "libname b '.';\n"
        << "proc gantor data=b.items out=b.levels objective=max maxmessages=0 maxcv=10 budget="
        << static_cast<long long>(budget) << ";\nrun;\n%put &gantor &sys_sl &sys_purchasecost;\n";
    const Run r = RunTov(tov, dir);
    // Units given = the sum of the levels (the minimum levels are 0).
    double units = 0;
    std::ifstream levels(dir / "levels.csv");
    std::string row;
    std::getline(levels, row);
    while (std::getline(levels, row)) {
      const std::size_t a = row.find(',');
      if (a != std::string::npos) units += std::strtod(row.c_str() + a + 1, nullptr);
    }
    std::printf("%10ld %12.0f %10.2f %10.2f %12.1f %6d\n", n, units, r.Wall, r.Cpu,
                r.PeakKb / 1024.0, r.Exit);
    std::fflush(stdout);
  }
  std::error_code ec;
  if (std::getenv("GANTOR_BENCH_KEEP") == nullptr)
    fs::remove_all(dir, ec);
  else
    std::printf("kept %s\n", dir.c_str());
  return 0;
}
