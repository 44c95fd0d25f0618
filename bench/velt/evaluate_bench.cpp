// The stationary evaluation of one network, as the service-level search
// calls it over and over: trees of 111, 1,111 and 11,111 SKU-locations
// (fan-out 10), evaluated after one preparation. Runs outside tov on the
// test suite's fake host.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "tests/support/fake_host.h"
#include "tests/velt_compute/test_network.h"
#include "velt/compute/compute.h"

namespace {

using tov::test::ArcSpec;
using tov::test::NodeSpec;

// Zero-padding to seven digits makes text order match numeric order up to 9999999: 12 becomes
// S0000012.
std::string Name(long k) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "S%07ld", k);
  return buffer;
}

// The fixed seed and the fixed order of draws give each size the same network on every run, so
// timings stay comparable.
void BM_EvaluateStationaryNetwork(benchmark::State& state) {
  const long size = state.range(0);
  const long fanout = 10;
  tov::test::FakeHost host;
  tov::test::TestStep step(tov::velt::kEvalIsl);
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> u(0, 1);
  std::vector<NodeSpec> nodes;
  std::vector<ArcSpec> arcs = {{"EXTERNAL", Name(0)}};
  for (long k = 0; k < size; ++k) {
    // Node k's first successor would be k * 10 + 1. With 111 nodes, node 10 still has 101 to 110,
    // while node 11 would start at 111 and is a leaf.
    const bool leaf = k * fanout + 1 >= size;
    // The casts truncate draws below 1, so lead times are 0 to 3, and Service and Pbr are 1 or 2.
    nodes.push_back({.Name = Name(k),
                     .LeadTime = static_cast<int>(u(rng) * 4),
                     .ServiceLevel = leaf ? 0.85 + 0.14 * u(rng) : 0.7 + 0.25 * u(rng),
                     .Service = static_cast<int16_t>(1 + static_cast<int>(u(rng) * 2)),
                     .Pbr = 1 + static_cast<int>(u(rng) * 2)});
    for (long c = k * fanout + 1; c <= k * fanout + fanout && c < size; ++c)
      arcs.push_back({Name(k), Name(c)});
  }
  tov::test::TestNetwork net(step.Ctx, nodes, arcs);
  if (net.Link() != 0) state.SkipWithError("network does not link");
  for (long k = 0; k < size; ++k)
    if (k * fanout + 1 >= size) {
      // The variance is (cv * mean) squared: mean 20 and cv 0.2 give 16.
      const double mean = 5 + 45 * u(rng), cv = 0.1 + 0.3 * u(rng);
      net.SetDemand(Name(k), mean, cv * cv * mean * mean);
    }
  tov::velt::PropagateInternalDemand(step.Ctx);
  // Kept outside the timed loop so that creating the records is not measured.
  tov::velt::EvaluateStationaryNetwork(step.Ctx);  // creates the records once
  for (auto _ : state) {
    tov::velt::EvaluateStationaryNetwork(step.Ctx);
    benchmark::DoNotOptimize(net.Net->HoldingCostTotal);
  }
  state.SetItemsProcessed(state.iterations() * size);
  state.counters["nodes"] = static_cast<double>(size);
}
// Full trees of three, four and five levels: 1 + 10 + 100 = 111, and so on.
BENCHMARK(BM_EvaluateStationaryNetwork)
    ->Arg(111)
    ->Arg(1111)
    ->Arg(11111)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
