// Benchmarks of the random variates: variates per second of every generator
// (uniform and normal singly and by arrays, Poisson for a mean of each
// method, binomial for each method, gamma) and of DistSample for each of the
// seven fitted types and for Poisson means of every method (DistSample
// draws by arrays, the Random/ singles one value per call).  Each benchmark's label names the
// distribution and its parameters, so that bench/distlib/numpy_random.py can time numpy's legacy
// generator on the same distributions and print both side by side (bench/distlib/run_random.sh does
// both).

#include "bench/distlib/fitted_types.h"
#include "distlib/distlib.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

using namespace tov::dist;

namespace {

constexpr int kBatch = 1000;  // variates per benchmark iteration

// Generators in plain malloc'd pools (the benchmark has no host).
void* NewPool(void*) {
  return new std::vector<void*>;
}
void* PoolAlloc(void*, void* pool, std::size_t bytes) {
  void* b = std::calloc(1, bytes);
  static_cast<std::vector<void*>*>(pool)->push_back(b);
  return b;
}
Status ReleasePool(void*, void* pool) {
  auto* blocks = static_cast<std::vector<void*>*>(pool);
  for (void* b : *blocks) std::free(b);
  delete blocks;
  return 0;
}
const HostRecord kHost = {&NewPool, &PoolAlloc, nullptr, &ReleasePool, nullptr,
                          nullptr,  nullptr,    nullptr, nullptr,      nullptr};

void Run(benchmark::State& state, const std::string& label,
         const std::function<void(RngState*, double*)>& batch) {
  RngState* g = RngCreate(20240601u, kHost);
  std::vector<double> out(kBatch);
  for (auto _ : state) {
    batch(g, out.data());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  state.SetLabel(label);
  RngDestroy(g);
}

std::string Format(const char* fmt, double a, double b = 0, double c = 0, double d = 0,
                   double e = 0) {
  char buffer[160];
  std::snprintf(buffer, sizeof buffer, fmt, a, b, c, d, e);
  return buffer;
}

// The label of a fitted record: its type and the parameters numpy needs.
std::string SampleLabel(const DistRecord& r, int type) {
  const DistParams& q = r.Params;
  const std::string name = std::string("sample ") + kTypeNames[type];
  switch (r.DistType) {
    case DistKind::Poisson:
      return name + Format(" %.17g", q.Lambda);
    case DistKind::Normal:
      return name + Format(" %.17g %.17g", q.Mean, q.StdDev);
    case DistKind::TwoPoint:
      return name + Format(" %.17g %.17g", q.TwoPointHigh, q.TwoPointProb);
    case DistKind::MixedBinomial:
      return name + Format(" %.17g %.17g %.17g", q.MixBinK, q.MixBinP, q.MixBinWeight);
    case DistKind::MixedNegBinomial:
      return name + Format(" %.17g %.17g %.17g", q.MixNegBinK, q.MixNegBinP, q.MixNegBinWeight);
    case DistKind::MixedGeometric:
      return name + Format(" %.17g %.17g %.17g", q.MixGeoP1, q.MixGeoP2, q.MixGeoWeight);
    default:
      return name + Format(" %.17g %.17g %.17g %.17g %.17g", q.Mean1, q.StdDev1, q.Mean2, q.StdDev2,
                           q.Weight1);
  }
}

void Register() {
  auto add = [](const std::string& name, const std::string& label,
                std::function<void(RngState*, double*)> batch) {
    benchmark::RegisterBenchmark(name.c_str(),
                                 [label, batch](benchmark::State& s) { Run(s, label, batch); });
  };
  add("Random/uniform", "uniform", [](RngState* g, double* out) {
    for (int i = 0; i < kBatch; ++i) out[i] = RngUniform(g);
  });
  add("Random/uniform[array]", "uniform",
      [](RngState* g, double* out) { RngUniform(g, out, kBatch); });
  add("Random/normal", "normal", [](RngState* g, double* out) {
    for (int i = 0; i < kBatch; ++i) out[i] = RngNormal(g);
  });
  add("Random/normal[array]", "normal",
      [](RngState* g, double* out) { RngNormal(g, out, kBatch); });
  for (double mean : {0.3, 7.5, 8.0, 12.7, 50.0, 85.0, 1000.0})
    add(Format("Random/poisson(%g)", mean), Format("poisson %.17g", mean),
        [mean](RngState* g, double* out) {
          for (int i = 0; i < kBatch; ++i) out[i] = RngPoisson(mean, g);
        });
  const double binomials[][2] = {{20, 0.3}, {20, 0.8}, {300, 0.5}, {1000, 0.004}, {1000, 0.3}};
  for (const auto& b : binomials) {
    const double n = b[0], p = b[1];
    add(Format("Random/binomial(%g,%g)", n, p), Format("binomial %.17g %.17g", n, p),
        [n, p](RngState* g, double* out) {
          for (int i = 0; i < kBatch; ++i) out[i] = RngBinomial(n, p, g);
        });
  }
  for (double shape : {1.0, 2.0, 20.0})
    add(Format("Random/gamma(%g)", shape), Format("gamma %.17g", shape),
        [shape](RngState* g, double* out) {
          for (int i = 0; i < kBatch; ++i) out[i] = RngGamma(shape, g);
        });
  // Poisson samples for a mean of each method (the record of type 0 has 6).
  for (double mean : {0.3, 7.5, 12.7, 50.0, 85.0, 1000.0}) {
    DistRecord fitted{};
    fitted.DistType = DistKind::Poisson;
    fitted.Params.Lambda = mean;
    add(Format("DistSample/Poisson(%g)", mean), SampleLabel(fitted, 0),
        [fitted](RngState* g, double* out) {
          DistRecord r = fitted;
          r.Rng = g;
          r.SampleCount = kBatch;
          r.DemandSamples = out;
          DistSample(r);
        });
  }
  for (int type = 0; type < 7; ++type) {
    const DistRecord fitted = FittedRecord(type);
    add(std::string("DistSample/") + kTypeNames[type], SampleLabel(fitted, type),
        [fitted](RngState* g, double* out) {
          DistRecord r = fitted;
          r.Rng = g;
          r.SampleCount = kBatch;
          r.DemandSamples = out;
          DistSample(r);
        });
  }
}

}  // namespace

int main(int argc, char** argv) {
  Register();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
