// velt_optisl_bench - the service-level search of OBJECTIVE=OPTISL on one
// generated network, run on the test suite's fake host outside tov.
//
//   velt_optisl_bench --nodes N --depth D --fanout F [--seed S] [--discrete] [--wide]
//
// The network is a generated tree (tree_network.h).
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
#include <string>
#include <vector>

#include "bench/velt/tree_network.h"
#include "tests/support/fake_host.h"
#include "velt/compute/compute.h"

namespace {

using tov::bench::CpuSeconds;
using tov::bench::Seconds;

[[noreturn]] void Usage() {
  std::fprintf(
      stderr,
      "usage: velt_optisl_bench --nodes N --depth D --fanout F [--seed S] [--discrete] [--wide]\n");
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  long size = 0, depth = 0, fanout = 0;
  unsigned long seed = 7;
  bool discrete = false, wide = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--discrete") {
      discrete = true;
      continue;
    }
    if (a == "--wide") {
      wide = true;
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

  const tov::bench::TreeNetwork tree = tov::bench::MakeTree(size, depth, fanout, seed);
  const long upstream = tree.Upstream;

  tov::test::FakeHost host;
  tov::test::TestStep step(tov::velt::kOptIsl);
  step.Ctx->NodeMap->ServiceType = 1;  // the SLTYPE variable is present
  step.Ctx->DemandModel = discrete ? 9 : 8;
  step.Ctx->SlSearch = wide ? 1 : 0;  // OPTISLSEARCH=WIDE
  tov::test::TestNetwork net(step.Ctx, tree.Nodes, tree.Arcs, tree.Demand);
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
  std::printf("%8ld %5ld %6ld %8ld %6d %10lld %10.2f %10.2f %10.4f %10.1f %14.6f\n", size, depth,
              fanout, upstream, net.Net->SearchPasses,
              static_cast<long long>(net.Net->SearchEvaluations), pipeline, pipeline_cpu, full,
              static_cast<double>(usage.ru_maxrss) / 1024.0, net.Net->HoldingCostTotal);
  return 0;
}
