// velt_simpolicy_bench - the simulated policy of OBJECTIVE=OPTPOLICY
// (ALGORITHM$=NETWORK, the default) or OBJECTIVE=OPTIMIZATION on one
// generated network (tree_network.h), run on the test suite's fake host
// outside tov, so that the work can be counted.
//
//   velt_simpolicy_bench --nodes N --depth D --fanout F [--horizon T]
//                        [--replications R] [--optimization] [--location]
//                        [--seed S]
//
// Prints one line: nodes, depth, fan-out, run mode, replications, node
// simulations (single-node runs of R horizons, windows of the amount
// correction included), network simulations, wall and processor seconds of
// the whole pipeline (preparation, sample paths, policy, correction) and
// the peak resident memory (MiB) of the process.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/velt/tree_network.h"
#include "tests/support/fake_host.h"
#include "velt/compute/compute.h"

namespace {

[[noreturn]] void Usage() {
  std::fprintf(stderr,
               "usage: velt_simpolicy_bench --nodes N --depth D --fanout F [--horizon T]\n"
               "       [--replications R] [--optimization] [--location] [--seed S]\n");
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  long size = 0, depth = 0, fanout = 0, horizon = 52, replications = 200;
  unsigned long seed = 7;
  bool optimization = false, location = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--optimization" || a == "--location") {
      (a == "--optimization" ? optimization : location) = true;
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
    else if (a == "--horizon")
      horizon = v;
    else if (a == "--replications")
      replications = v;
    else if (a == "--seed")
      seed = static_cast<unsigned long>(v);
    else
      Usage();
  }
  if (size < 1 || depth < 1 || fanout < 1 || horizon < 1 || replications < 1) Usage();

  const tov::bench::TreeNetwork tree = tov::bench::MakeTree(size, depth, fanout, seed);
  tov::test::FakeHost host;
  tov::test::TestStep step(optimization ? tov::velt::kOptimization : tov::velt::kOptPolicy);
  step.Ctx->NodeMap->ServiceType = 1;  // the SLTYPE variable is present
  step.Ctx->Horizon = static_cast<int32_t>(horizon);
  step.Ctx->Replications = static_cast<int32_t>(replications);
  step.Ctx->Stationary = 0.5;
  step.Ctx->Algorithm = location ? tov::velt::kLocation : tov::velt::kNetworkWide;
  step.Ctx->PbrOverride = 1;
  tov::test::TestNetwork net(step.Ctx, tree.Nodes, tree.Arcs, tree.Demand);
  const auto start = std::chrono::steady_clock::now();
  const double cpu_start = tov::bench::CpuSeconds();
  const int status = tov::velt::RunPipeline(step.Ctx);
  const double wall = tov::bench::Seconds(start), cpu = tov::bench::CpuSeconds() - cpu_start;
  if (status != 0) {
    std::fprintf(stderr, "velt_simpolicy_bench: the pipeline ended with status %d\n", status);
    return 1;
  }
  std::printf("%8ld %5ld %6ld %-12s %5d %12lld %8lld %10.2f %10.2f %10.1f\n", size, depth, fanout,
              optimization ? "OPTIMIZATION" : (location ? "LOCATION" : "OPTPOLICY"),
              step.Ctx->ReplicationsInUse, static_cast<long long>(net.Net->NodeSimulations),
              static_cast<long long>(net.Net->NetworkSimulations), wall, cpu,
              tov::bench::PeakMiB());
  return 0;
}
