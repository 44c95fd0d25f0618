// velt_optisl_bench - the service-level search of OBJECTIVE=OPTISL on one
// generated network, run on the test suite's fake host outside tov.
//
//   velt_optisl_bench --nodes N --depth D --fanout F [--seed S] [--discrete]
//
// The network is a tree fed from EXTERNAL: a root, then F successors per
// node level by level, numbered breadth first and cut at N nodes (so the
// last inner nodes may have fewer successors, and nodes of the level above
// the cut may be leaves). Leaves face demand (mean 5 to 50, coefficient of
// variation 0.1 to 0.4); lead times 0 to 4, review periods 1 or 2, service
// types RR, FR and BR at random, leaf holding costs twice those upstream.
//
// Prints one line: nodes, depth, fan-out, upstream nodes, passes, trial
// points, wall and processor seconds of the whole pipeline, processor
// seconds of one full evaluation, and the peak resident memory (MiB) of the
// process.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tests/support/fake_host.h"
#include "tests/velt_compute/test_network.h"
#include "velt/compute/compute.h"

namespace {

using tov::test::ArcSpec;
using tov::test::DemandSpec;
using tov::test::NodeSpec;

std::string Name(long k) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "S%07ld", k);
  return buffer;
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Processor time of the process so far (user and system), which the other
// work of a shared machine does not inflate as it does the wall time.
double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

[[noreturn]] void Usage() {
  std::fprintf(stderr,
               "usage: velt_optisl_bench --nodes N --depth D --fanout F [--seed S] [--discrete]\n");
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  long size = 0, depth = 0, fanout = 0;
  unsigned long seed = 7;
  bool discrete = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--discrete") {
      discrete = true;
      continue;
    }
    if (i + 1 >= argc) Usage();
    const long v = std::atol(argv[++i]);
    if (a == "--nodes")
      size = v;
    else if (a == "--depth")
      depth = v;
    else if (a == "--fanout")
      fanout = v;
    else if (a == "--seed")
      seed = static_cast<unsigned long>(v);
    else
      Usage();
  }
  if (size < 1 || depth < 1 || fanout < 1) Usage();

  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(0, 1);
  std::vector<NodeSpec> nodes;
  std::vector<ArcSpec> arcs = {{"EXTERNAL", Name(0)}};
  std::vector<DemandSpec> demand;
  // Breadth first: node k's successors are k F + 1 .. k F + F, up to the
  // depth and the size.
  std::vector<long> level(static_cast<std::size_t>(size), 0);
  long upstream = 0;
  for (long k = 0; k < size; ++k) {
    const bool leaf = level[static_cast<std::size_t>(k)] == depth - 1 || k * fanout + 1 >= size;
    const auto type = static_cast<int16_t>(1 + static_cast<int>(u(rng) * 3));
    const double target =
        type == tov::velt::kServiceBr ? 0.01 + 0.09 * u(rng) : 0.85 + 0.14 * u(rng);
    nodes.push_back({.Name = Name(k),
                     .LeadTime = static_cast<int>(u(rng) * 5),
                     .ServiceLevel = target,
                     .Service = type,
                     .Pbr = 1 + static_cast<int>(u(rng) * 2),
                     .HoldingCost = (0.5 + 4.5 * u(rng)) / (leaf ? 1.0 : 2.0)});
    if (leaf) {
      const double mean = 5 + 45 * u(rng), cv = 0.1 + 0.3 * u(rng);
      demand.push_back({Name(k), 1, mean, cv * cv * mean * mean});
      continue;
    }
    ++upstream;
    for (long c = k * fanout + 1; c <= k * fanout + fanout && c < size; ++c) {
      level[static_cast<std::size_t>(c)] = level[static_cast<std::size_t>(k)] + 1;
      arcs.push_back({Name(k), Name(c)});
    }
  }

  tov::test::FakeHost host;
  tov::test::TestStep step(tov::velt::kOptIsl);
  step.Ctx->NodeMap->ServiceType = 1;  // the SLTYPE variable is present
  step.Ctx->DemandModel = discrete ? 9 : 8;
  tov::test::TestNetwork net(step.Ctx, nodes, arcs, demand);
  const auto start = std::chrono::steady_clock::now();
  const double cpu_start = CpuSeconds();
  const int status = tov::velt::RunPipeline(step.Ctx);
  const double pipeline = Seconds(start), pipeline_cpu = CpuSeconds() - cpu_start;
  if (status != 0) {
    std::fprintf(stderr, "velt_optisl_bench: the pipeline ended with status %d\n", status);
    return 1;
  }
  const double again = CpuSeconds();
  tov::velt::EvaluateStationaryNetwork(step.Ctx);
  const double full = CpuSeconds() - again;

  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("%8ld %5ld %6ld %8ld %6d %10lld %10.2f %10.2f %10.4f %10.1f\n", size, depth, fanout,
              upstream, net.Net->SearchPasses, static_cast<long long>(net.Net->SearchEvaluations),
              pipeline, pipeline_cpu, full, static_cast<double>(usage.ru_maxrss) / 1024.0);
  return 0;
}
