// The rationing of CREATEORDER timed by itself: one supplier holding half
// of what its N successors order (N = 8 to 4,096; each orders 100 units in
// batches of 1, so 50 N increments are handed out one by one), each
// successor with its own demand over its protection interval. Each
// iteration is one CreateOrders on the same network, its stock and order
// flags restored outside the timing.
//
// Counters: increments handed out per CreateOrders, and increments/s,
// which a heap of candidates keeps falling with log N only (a list walked
// per increment would make it fall with N).
//
// BM_RationLarge: three successors each ordering three times the stock of
// their supplier, 10^5 to 10^12 units. Beyond 100,000 increments they grow
// to whole multiples of the batch, and passes of smaller increments share
// what the large ones leave: the time per CreateOrders stays within a few
// passes of about 100,000 increments at any size, and the counter "kept"
// (stock left with the supplier) stays 0.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "tests/support/fake_host.h"
#include "tests/velt_compute/test_network.h"
#include "velt/compute/compute.h"

namespace {

using tov::test::ArcSpec;
using tov::test::NodeSpec;
namespace velt = tov::velt;

constexpr int kPeriods = 4;

template <typename T>
T* PoolArray(velt::Network* net, std::size_t n, T value) {
  T* a = tov::frame::PoolNew<T>(net->Pool, n);
  for (std::size_t i = 0; i < n; ++i) a[i] = value;
  return a;
}

void BM_Ration(benchmark::State& state) {
  const int successors = static_cast<int>(state.range(0));
  tov::test::FakeHost host;
  tov::test::TestStep step(velt::kCreateOrder);
  velt::StepContext* ctx = step.Ctx;
  ctx->Horizon = kPeriods;
  ctx->ReplicationsInUse = 1;
  std::vector<NodeSpec> nodes{{.Name = "W", .LeadTime = 1}};
  std::vector<ArcSpec> arcs{{"EXTERNAL", "W"}};
  for (int i = 0; i < successors; ++i) {
    const std::string name = "S" + std::to_string(100000 + i);
    nodes.push_back({.Name = name,
                     .LeadTime = 1,
                     .ServiceLevel = 0.8 + 0.19 * (i % 7) / 6.0,
                     .HoldingCost = 1.0 + (i % 5)});
    arcs.push_back({"W", name});
  }
  tov::test::TestNetwork net(ctx, nodes, arcs);
  if (net.Link() != 0 || net.Net->MaxEchelon != 2) {
    state.SkipWithError("network not linked");
    return;
  }
  for (int i = 0; i < net.Net->NodeCount; ++i) {
    velt::NodeRecord& n = net.Net->Nodes[i];
    const bool supplier = n.In.Echelon == 2;
    n.In.BatchSize = 1;
    n.Ser.ReorderLevelSeries = PoolArray<double>(net.Net, kPeriods, supplier ? 0.0 : 50.0);
    n.Ser.OrderUpToSeries = PoolArray<double>(net.Net, kPeriods, supplier ? 0.0 : 100.0);
    n.Ser.ReviewLength = PoolArray<int32_t>(net.Net, kPeriods, 1);
    n.Pol.ProtectionSeries = PoolArray<velt::MomentPair>(net.Net, kPeriods, {60.0 + i % 40, 400.0});
    n.Ord.UnitPenaltyCost = n.In.HoldingCost * n.In.ServiceLevel / (1 - n.In.ServiceLevel);
  }
  const double stock = 50.0 * successors;
  std::vector<double*> amounts(net.Net->NodeCount);
  std::vector<int16_t*> flags(net.Net->NodeCount);
  for (int i = 0; i < net.Net->NodeCount; ++i) {
    amounts[i] = net.Net->Nodes[i].Ser.AmountSeries = PoolArray<double>(net.Net, kPeriods, 0.0);
    flags[i] = net.Net->Nodes[i].Ser.OrderFlags = PoolArray<int16_t>(net.Net, kPeriods, 1);
  }
  const int w = net.Index("W");
  double allocated = 0.0;
  for (auto _ : state) {
    state.PauseTiming();
    for (int i = 0; i < net.Net->NodeCount; ++i) {
      for (int t = 0; t < kPeriods; ++t) amounts[i][t] = 0.0;
      flags[i][0] = 1;
    }
    amounts[w][0] = stock;
    state.ResumeTiming();
    if (velt::CreateOrders(ctx) != 0) {
      state.SkipWithError("CreateOrders failed");
      return;
    }
    allocated = stock - amounts[w][0];
  }
  state.counters["increments/s"] = benchmark::Counter(
      allocated * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["increments"] = allocated;
}
BENCHMARK(BM_Ration)->Arg(8)->Arg(64)->Arg(512)->Arg(4096)->Unit(benchmark::kMillisecond);

void BM_RationLarge(benchmark::State& state) {
  double stock = 1.0;
  for (int64_t k = 0; k < state.range(0); ++k) stock *= 10.0;
  tov::test::FakeHost host;
  tov::test::TestStep step(velt::kCreateOrder);
  velt::StepContext* ctx = step.Ctx;
  ctx->Horizon = kPeriods;
  ctx->ReplicationsInUse = 1;
  std::vector<NodeSpec> nodes{{.Name = "W", .LeadTime = 1}};
  std::vector<ArcSpec> arcs{{"EXTERNAL", "W"}};
  for (int i = 0; i < 3; ++i) {
    const std::string name = "G" + std::to_string(i);
    nodes.push_back({.Name = name, .LeadTime = 1, .ServiceLevel = 0.9, .HoldingCost = 1.0 + i});
    arcs.push_back({"W", name});
  }
  tov::test::TestNetwork net(ctx, nodes, arcs);
  if (net.Link() != 0 || net.Net->MaxEchelon != 2) {
    state.SkipWithError("network not linked");
    return;
  }
  std::vector<double*> amounts(net.Net->NodeCount);
  std::vector<int16_t*> flags(net.Net->NodeCount);
  for (int i = 0; i < net.Net->NodeCount; ++i) {
    velt::NodeRecord& n = net.Net->Nodes[i];
    const bool supplier = n.In.Echelon == 2;
    n.In.BatchSize = 1;
    n.Ser.ReorderLevelSeries = PoolArray<double>(net.Net, kPeriods, supplier ? 0.0 : 3.0 * stock);
    n.Ser.OrderUpToSeries = PoolArray<double>(net.Net, kPeriods, supplier ? 0.0 : 3.0 * stock);
    n.Ser.ReviewLength = PoolArray<int32_t>(net.Net, kPeriods, 1);
    n.Pol.ProtectionSeries =
        PoolArray<velt::MomentPair>(net.Net, kPeriods, {stock / 10 * (i + 1), stock * stock / 400});
    n.Ord.UnitPenaltyCost = n.In.HoldingCost * 9.0;
    amounts[i] = n.Ser.AmountSeries = PoolArray<double>(net.Net, kPeriods, 0.0);
    flags[i] = n.Ser.OrderFlags = PoolArray<int16_t>(net.Net, kPeriods, 1);
  }
  const int w = net.Index("W");
  double kept = 0.0;
  for (auto _ : state) {
    state.PauseTiming();
    for (int i = 0; i < net.Net->NodeCount; ++i) {
      for (int t = 0; t < kPeriods; ++t) amounts[i][t] = 0.0;
      flags[i][0] = 1;
    }
    amounts[w][0] = stock;
    state.ResumeTiming();
    if (velt::CreateOrders(ctx) != 0) {
      state.SkipWithError("CreateOrders failed");
      return;
    }
    kept = amounts[w][0];
  }
  state.counters["stock"] = stock;
  state.counters["kept"] = kept;
}
BENCHMARK(BM_RationLarge)->DenseRange(5, 12, 1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
