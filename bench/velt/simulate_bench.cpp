// The network simulation of PREDICTKPI, timed by itself: one tree of 100,
// 1,000 or 10,000 SKU-locations (fan-out 10, cut short breadth first as
// velt_netgen does; only the leaves face demand), T = 52 periods, R = 200 or
// 1,000 replications, every replication starting afresh (AMOUNT given) or
// continuing the one before. The network, its levels and its sample paths
// are made once per case; each iteration is one RunNetworkSimulation. Such
// a network has its orders planned first (planned:1); the cases planned:0
// (R = 200) simulate it period by period, as networks with batches, order
// minimums, several suppliers or drawn lead times are.
//
// Counters: node_periods/s = active nodes x T x R per second of simulation;
// peak_MiB = the process's peak resident memory so far (the cases run in
// ascending size, so it is that of the largest case run yet: sample paths
// and simulation arrays of the network).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "tests/support/fake_host.h"
#include "tests/velt_compute/test_network.h"
#include "velt/compute/compute.h"
#include "velt/compute/simulation.h"

namespace {

using tov::test::ArcSpec;
using tov::test::NodeSpec;
namespace velt = tov::velt;

constexpr int kPeriods = 52;
constexpr long kFanout = 10;

std::string Name(long k) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "S%07ld", k);
  return buffer;
}

double PeakMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

template <typename T>
T* PoolArray(velt::Network* net, std::size_t n, T value) {
  T* a = tov::frame::PoolNew<T>(net->Pool, n);
  for (std::size_t i = 0; i < n; ++i) a[i] = value;
  return a;
}

void BM_SimulateNetwork(benchmark::State& state) {
  const long size = state.range(0);
  const int reps = static_cast<int>(state.range(1));
  const bool afresh = state.range(2) != 0;
  const bool planned = state.range(3) != 0;
  tov::test::FakeHost host;
  tov::test::TestStep step(velt::kPredictKpi);
  velt::StepContext* ctx = step.Ctx;
  ctx->Horizon = kPeriods;
  ctx->ReplicationsInUse = reps;
  ctx->InventoryMap->Amount = afresh ? 4 : 0;
  ctx->DemandModel = 8;
  ctx->RandomSeed = 7;

  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> u(0, 1);
  std::vector<NodeSpec> nodes;
  std::vector<ArcSpec> arcs = {{"EXTERNAL", Name(0)}};
  for (long k = 0; k < size; ++k) {
    nodes.push_back({.Name = Name(k), .LeadTime = static_cast<int>(u(rng) * 5)});
    for (long c = k * kFanout + 1; c <= k * kFanout + kFanout && c < size; ++c)
      arcs.push_back({Name(k), Name(c)});
  }
  tov::test::TestNetwork net(ctx, nodes, arcs);
  if (net.Link() != 0) {
    state.SkipWithError("network does not link");
    return;
  }
  // Leaf demand N(m, (cv m)^2); base-stock levels over the lead time plus
  // one period of the demand below each node.
  std::vector<double> mean(size, 0.0), var(size, 0.0);
  for (long k = 0; k < size; ++k)
    if (k * kFanout + 1 >= size) {
      mean[k] = 5 + 45 * u(rng);
      const double sd = (0.1 + 0.3 * u(rng)) * mean[k];
      var[k] = sd * sd;
    }
  for (long k = size - 1; k > 0; --k) {
    mean[(k - 1) / kFanout] += mean[k];
    var[(k - 1) / kFanout] += var[k];
  }
  for (long k = 0; k < size; ++k) {
    velt::NodeRecord& node = net.Node(Name(k));
    const double n = node.In.LeadTime + 1.0;
    const double upto = std::ceil(mean[k] * n + 1.65 * std::sqrt(var[k] * n));
    node.Ser.ReorderLevelSeries = PoolArray(net.Net, kPeriods, upto - 1);
    node.Ser.OrderUpToSeries = PoolArray(net.Net, kPeriods, upto);
    node.Ser.OrderFlags = PoolArray<int16_t>(net.Net, kPeriods, 1);
    node.Ser.AmountSeries = PoolArray(net.Net, kPeriods, 0.0);
    node.Ser.AmountSeries[0] = upto;
    if (k * kFanout + 1 >= size)
      node.Ser.DemandSeries = PoolArray(net.Net, kPeriods, velt::MomentPair{mean[k], var[k]});
  }
  velt::UseOrdersFirst(planned);
  const bool made = velt::SeedNodeStreams(ctx) == 0 && velt::SampleExternalDemand(ctx) == 0 &&
                    velt::SampleProcessingOrder(ctx) == 0 && velt::SimulateNetwork(ctx) == 0;
  velt::UseOrdersFirst(true);
  if (!made) {
    state.SkipWithError("no memory for the sample paths");
    return;
  }
  for (auto _ : state) {
    velt::RunNetworkSimulation(ctx);
    benchmark::DoNotOptimize(net.Net->Sim->Stats);
  }
  const double node_periods = static_cast<double>(net.Net->Sim->Slots) * kPeriods * reps;
  state.counters["node_periods/s"] = benchmark::Counter(
      node_periods * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["peak_MiB"] = PeakMiB();
  state.SetLabel(std::string(afresh ? "afresh" : "continued") +
                 (planned ? ", orders planned first" : ", period by period"));
}

void Cases(benchmark::internal::Benchmark* b) {
  for (long size : {100, 1000, 10000}) {
    for (long reps : {200, 1000})
      for (long afresh : {1, 0}) b->Args({size, reps, afresh, 1});
    for (long afresh : {1, 0}) b->Args({size, 200, afresh, 0});
  }
}
BENCHMARK(BM_SimulateNetwork)
    ->Apply(Cases)
    ->ArgNames({"nodes", "R", "afresh", "planned"})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.5);

// A yardstick for the continued runs simulated period by period (networks
// whose orders cannot be planned first): what their statistics cost alone.
// Such a replication adds each period's values of every node to the
// period's sums (kSumFields doubles per node and period, in the layout of
// NetworkSimulation::Sums) and so reads and writes all of Sums once. Here
// one iteration does just that for R = 1 on 1,000 nodes (Sums of 7 MiB,
// within the last-level cache of most machines) and 10,000 (70 MiB, from
// memory), with made-up values: node_periods/s is the most a continued
// simulation could reach if everything else were free.
void BM_SumsAlone(benchmark::State& state) {
  typedef double Quad __attribute__((vector_size(32), aligned(8)));  // at any double
  const int64_t nodes = state.range(0);
  const int64_t stride = (nodes + velt::kSumPack - 1) / velt::kSumPack * velt::kSumPack;
  std::vector<double> sums(static_cast<std::size_t>(kPeriods * velt::kSumFields * stride), 0.0);
  static_assert(velt::kSumPack == 4, "a group's field is one Quad");
  Quad value = {1.0, 2.0, 3.0, 4.0};
  const Quad step = {0.5, 0.25, 0.125, 1.0};
  for (auto _ : state) {
    for (int t = 0; t < kPeriods; ++t) {
      double* group = sums.data() + static_cast<std::size_t>(t * velt::kSumFields * stride);
      for (int64_t k = 0; k < stride;
           k += velt::kSumPack, group += velt::kSumFields * velt::kSumPack) {
        Quad* field = reinterpret_cast<Quad*>(group);
        // Sums and sums of squares, and the odd field out (a count).
        const Quad square = value * value;
        for (int f = 0; f + 1 < velt::kSumFields; f += 2) {
          field[f] += value;
          field[f + 1] += square;
        }
        if (velt::kSumFields % 2 != 0) field[velt::kSumFields - 1] += step;
        value += step;
      }
    }
    benchmark::DoNotOptimize(sums.data());
    benchmark::ClobberMemory();
  }
  state.counters["node_periods/s"] = benchmark::Counter(
      static_cast<double>(nodes) * kPeriods * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SumsAlone)
    ->Arg(1000)
    ->Arg(10000)
    ->ArgNames({"nodes"})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.5);

}  // namespace

BENCHMARK_MAIN();
