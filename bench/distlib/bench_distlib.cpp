// Benchmarks of the distribution library: fits, distribution functions and
// on-hand moments per type, the ready-rate evaluation and the three level
// searches for review periods 1, 4 and 13; and the special functions next
// to the same quantities through Boost.Math (default policy, which computes
// in long double, and a plain double policy).
//
//   bench_distlib --benchmark_filter=Special   (only the special functions)

#include "bench/distlib/fitted_types.h"
#include "distlib/distlib.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <vector>

#ifdef TOV_BENCH_WITH_BOOST
#include <boost/math/distributions/normal.hpp>
#include <boost/math/distributions/poisson.hpp>
#include <boost/math/special_functions/beta.hpp>
#include <boost/math/special_functions/gamma.hpp>
#endif

using namespace tov::dist;

namespace {

// Must stay a power of two: the loops wrap their index with & (kN - 1), so 255 + 1 gives 0. With a
// size such as 300 the mask would skip some inputs.
constexpr int kN = 256;

// Deterministic spread of arguments (no random generator needed).
double Spread(int i, double lo, double hi) {
  // Keeps the fractional part of i times the golden ratio's fraction, which scatters neighbouring
  // indexes: i = 1 gives 0.618 and i = 2 gives 0.236. Results start at lo and stay below hi, apart
  // from rounding, and are the same in each run.
  const double u = std::fmod(i * 0.6180339887498949, 1.0);
  return lo + (hi - lo) * u;
}

// ---------------------------------------------------------------------------
// Fits
// ---------------------------------------------------------------------------

void BM_FitDiscrete(benchmark::State& state) {
  std::vector<Moments> in(kN);
  for (int i = 0; i < kN; ++i) {
    const double m = Spread(i, 0.5, 500.0);
    // The variance is 0.3 to 4 times the mean, so the fits see both less and more spread than a
    // Poisson distribution, whose ratio is 1. The index i * 7 + 3 keeps the ratio from moving in
    // step with the mean.
    in[i] = {m, m * Spread(i * 7 + 3, 0.3, 4.0)};
  }
  DistParams p{};
  int i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(FitDiscrete(in[i].m, in[i].v, p));
    // The fitted parameters come back through p, so p is kept alive as well as the return value.
    benchmark::DoNotOptimize(p);
    i = (i + 1) & (kN - 1);
  }
}
BENCHMARK(BM_FitDiscrete);

void BM_FitContinuous(benchmark::State& state) {
  std::vector<Moments> in(kN);
  for (int i = 0; i < kN; ++i) {
    const double m = Spread(i, 0.5, 500.0);
    // Here the variance scales with the squared mean, so the factor is the squared coefficient of
    // variation: 0.01 to 3 means a standard deviation of 0.1 to about 1.73 times the mean.
    in[i] = {m, m * m * Spread(i * 7 + 3, 0.01, 3.0)};
  }
  DistParams p{};
  int i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(FitContinuous(in[i].m, in[i].v, p));
    benchmark::DoNotOptimize(p);
    i = (i + 1) & (kN - 1);
  }
}
BENCHMARK(BM_FitContinuous);

// ---------------------------------------------------------------------------
// Distribution function and on-hand moments per type (formula path)
// ---------------------------------------------------------------------------

void BM_DistCdf(benchmark::State& state) {
  // The benchmark argument indexes both kTypeNames and kTypeMoments, so the registered range must
  // stay within both tables.
  const int type = static_cast<int>(state.range(0));
  state.SetLabel(kTypeNames[type]);
  DistRecord r = FittedRecord(type);
  const Moments& mv = kTypeMoments[type];
  std::vector<double> levels(kN);
  // Whole levels from 0 up to three standard deviations above the mean. With mean 10 and variance
  // 4 the bound is 16, giving levels 0 to 15.
  for (int i = 0; i < kN; ++i) levels[i] = std::floor(Spread(i, 0.0, mv.m + 3 * std::sqrt(mv.v)));
  int i = 0;
  for (auto _ : state) {
    // Only the level changes between calls; the record was built before the loop, so that cost is
    // not measured.
    r.Level = levels[i];
    DistCdf(r);
    benchmark::DoNotOptimize(r.Cdf);
    i = (i + 1) & (kN - 1);
  }
}
// DenseRange includes both ends, so this registers seven runs, types 0 to 6.
BENCHMARK(BM_DistCdf)->DenseRange(0, 6);

void BM_DistOnHandMoments(benchmark::State& state) {
  const int type = static_cast<int>(state.range(0));
  state.SetLabel(kTypeNames[type]);
  DistRecord r = FittedRecord(type);
  const Moments& mv = kTypeMoments[type];
  std::vector<double> levels(kN);
  // Same spread as for the distribution function, but starting at 1, so level 0 is left out.
  for (int i = 0; i < kN; ++i) levels[i] = std::floor(Spread(i, 1.0, mv.m + 3 * std::sqrt(mv.v)));
  int i = 0;
  for (auto _ : state) {
    r.Level = levels[i];
    DistOnHandMoments(r);
    benchmark::DoNotOptimize(r.OnHandMean);
    benchmark::DoNotOptimize(r.OnHandVar);
    i = (i + 1) & (kN - 1);
  }
}
BENCHMARK(BM_DistOnHandMoments)->DenseRange(0, 6);

// ---------------------------------------------------------------------------
// Service measures and level searches
// ---------------------------------------------------------------------------

DistRecord PolicyRecord(int review, DistKind request) {
  // Value initialisation comes first, so the fields not set below do not hold leftover stack
  // contents.
  DistRecord r{};
  // Mean and variance cover lead time plus review period: review 4 gives 12 * 6 = 72 and 30 * 6 =
  // 180. The 2 in both lines must match LeadTimePeriods.
  r.ProtectionMean = 12.0 * (2 + review);  // 12 per period, lead time 2
  r.ProtectionVar = 30.0 * (2 + review);
  r.LeadTimePeriods = 2;
  r.ReviewPeriods = review;
  r.DistType = request;
  return r;
}

void BM_EvalReadyRate(benchmark::State& state) {
  const int review = static_cast<int>(state.range(0));
  const DistKind request = state.range(1) ? DistKind::DiscreteModel : DistKind::ContinuousModel;
  state.SetLabel(state.range(1) ? "discrete" : "continuous");
  DistRecord r = PolicyRecord(review, request);
  int i = 0;
  for (auto _ : state) {
    // Levels lie around the protection mean: for review 4 they run from 57 (0.8 * 72, rounded
    // down) to 93.
    r.Level = std::floor(r.ProtectionMean * Spread(i, 0.8, 1.3));
    EvalReadyRate(r);
    benchmark::DoNotOptimize(r.ReadyRate);
    i = (i + 1) & (kN - 1);
  }
}
// Every review period is paired with both model kinds, six runs in all; the second argument is 0
// for continuous and 1 for discrete.
BENCHMARK(BM_EvalReadyRate)->ArgsProduct({{1, 4, 13}, {0, 1}});

// The solver is a template argument, so each search gets its own instance with a direct call. The
// member pointer names the field that holds the target, and lo and hi bound that target.
template <Status (*Solve)(DistRecord&)>
void BM_Search(benchmark::State& state, double DistRecord::*field, double lo, double hi) {
  const int review = static_cast<int>(state.range(0));
  const DistKind request = state.range(1) ? DistKind::DiscreteModel : DistKind::ContinuousModel;
  state.SetLabel(state.range(1) ? "discrete" : "continuous");
  DistRecord r = PolicyRecord(review, request);
  int i = 0;
  for (auto _ : state) {
    // The target is set again before each solve, while the rest of the record carries over from
    // the previous one.
    r.*field = Spread(i, lo, hi);
    Solve(r);
    benchmark::DoNotOptimize(r.Level);
    i = (i + 1) & (kN - 1);
  }
}
// BENCHMARK registers a function that takes only the state, so these wrappers supply the solver,
// target field and range.
void BM_SolveLevelForReadyRate(benchmark::State& s) {
  BM_Search<SolveLevelForReadyRate>(s, &DistRecord::ReadyRate, 0.8, 0.99);
}
void BM_SolveLevelForFillRate(benchmark::State& s) {
  BM_Search<SolveLevelForFillRate>(s, &DistRecord::FillRate, 0.8, 0.99);
}
void BM_SolveLevelForBackorderRatio(benchmark::State& s) {
  // A backorder ratio is better when small, so its targets sit near 0 where the other two sit near
  // 1.
  BM_Search<SolveLevelForBackorderRatio>(s, &DistRecord::BackorderRatio, 0.01, 0.2);
}
BENCHMARK(BM_SolveLevelForReadyRate)->ArgsProduct({{1, 4, 13}, {0, 1}});
BENCHMARK(BM_SolveLevelForFillRate)->ArgsProduct({{1, 4, 13}, {0, 1}});
BENCHMARK(BM_SolveLevelForBackorderRatio)->ArgsProduct({{1, 4, 13}, {0, 1}});

// ---------------------------------------------------------------------------
// Special functions, ours and Boost.Math's
// ---------------------------------------------------------------------------

struct BetaArgs {
  double x, a, b;
};
std::vector<BetaArgs> BetaInputs() {
  std::vector<BetaArgs> in(kN);
  for (int i = 0; i < kN; ++i) {
    const double a = std::floor(Spread(i, 1.0, 200.0));
    // The strides 1, 3 and 5 with different offsets keep a, b and x from rising and falling
    // together.
    const double b = std::floor(Spread(i * 3 + 1, 1.0, 200.0));
    const double mean = a / (a + b);
    // x is placed around the mean a / (a + b), where the function changes fastest; a = 10 and b =
    // 30 give 0.175 to 0.325. The clamp keeps x inside the open interval from 0 to 1: a = 199 and
    // b = 1 could otherwise reach 1.29.
    in[i] = {std::min(0.999, std::max(0.001, mean * Spread(i * 5 + 2, 0.7, 1.3))), a, b};
  }
  return in;
}
struct GammaArgs {
  double x, s;
};
std::vector<GammaArgs> GammaInputs() {
  std::vector<GammaArgs> in(kN);
  for (int i = 0; i < kN; ++i) {
    // The added 1 makes s run from 2 to 200, so the Poisson benchmarks, which use s - 1 as their
    // count, start at 1.
    const double s = std::floor(Spread(i, 1.0, 200.0)) + 1.0;
    // x stays within 40 percent of s, around the steep part of the function: s = 100 gives 60 to
    // 140.
    in[i] = {s * Spread(i * 3 + 1, 0.6, 1.4), s};
  }
  return in;
}

void BM_Special_NormalCdf_Ours(benchmark::State& state) {
  int i = 0;
  for (auto _ : state) {
    // The cost of Spread is inside the timing here and in the Boost counterpart, so the two remain
    // comparable.
    benchmark::DoNotOptimize(NormalCdf(Spread(i, -8.0, 8.0)));
    i = (i + 1) & (kN - 1);
  }
}
BENCHMARK(BM_Special_NormalCdf_Ours);

void BM_Special_IncBeta_Ours(benchmark::State& state) {
  const auto in = BetaInputs();
  int i = 0;
  IncBetaResult r;
  for (auto _ : state) {
    IncBeta(in[i].x, in[i].a, in[i].b, 0.0, r);
    // The result is a logarithm, so exp is timed as well, to reach the same quantity that Boost's
    // ibeta returns directly.
    benchmark::DoNotOptimize(std::exp(r.LogLower));
    i = (i + 1) & (kN - 1);
  }
}
BENCHMARK(BM_Special_IncBeta_Ours);

void BM_Special_IncBeta_Ours_Tol1e8(benchmark::State& state) {
  const auto in = BetaInputs();
  int i = 0;
  IncBetaResult r;
  for (auto _ : state) {
    // Same inputs as the benchmark above, with kZeroTol in place of 0.0 as the tolerance, so the
    // difference in time shows what the tolerance is worth.
    IncBeta(in[i].x, in[i].a, in[i].b, kZeroTol, r);
    benchmark::DoNotOptimize(std::exp(r.LogLower));
    i = (i + 1) & (kN - 1);
  }
}
BENCHMARK(BM_Special_IncBeta_Ours_Tol1e8);

void BM_Special_IncGamma_Ours(benchmark::State& state) {
  const auto in = GammaInputs();
  int i = 0;
  IncGammaResult r;
  for (auto _ : state) {
    IncGamma(in[i].x, in[i].s, r);
    benchmark::DoNotOptimize(r.Lower);
    i = (i + 1) & (kN - 1);
  }
}
BENCHMARK(BM_Special_IncGamma_Ours);

void BM_Special_PoissonCdf_Ours(benchmark::State& state) {
  const auto in = GammaInputs();
  int i = 0;
  for (auto _ : state) {
    // The chance of at most s - 1 events with mean x equals the upper regularised incomplete gamma
    // function of s at x, so the gamma inputs serve here too.
    benchmark::DoNotOptimize(PoissonCdf(in[i].s - 1.0, in[i].x));
    i = (i + 1) & (kN - 1);
  }
}
BENCHMARK(BM_Special_PoissonCdf_Ours);

#ifdef TOV_BENCH_WITH_BOOST
namespace bm = boost::math;
using DoublePolicy = bm::policies::policy<bm::policies::promote_double<false>>;

template <class Policy>
void BoostNormalCdf(benchmark::State& state) {
  // The parameters never change, so the distribution is built once outside the timing, unlike the
  // Poisson one below.
  const bm::normal_distribution<double, Policy> n(0.0, 1.0);
  int i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(bm::cdf(n, Spread(i, -8.0, 8.0)));
    i = (i + 1) & (kN - 1);
  }
}
template <class Policy>
void BoostIncBeta(benchmark::State& state) {
  const auto in = BetaInputs();
  int i = 0;
  for (auto _ : state) {
    // Boost takes a and b before x, where IncBeta takes x first.
    benchmark::DoNotOptimize(bm::ibeta(in[i].a, in[i].b, in[i].x, Policy()));
    i = (i + 1) & (kN - 1);
  }
}
template <class Policy>
void BoostIncGamma(benchmark::State& state) {
  const auto in = GammaInputs();
  int i = 0;
  for (auto _ : state) {
    // gamma_p is the lower regularised function, matching r.Lower above; the shape s comes before
    // x, the reverse of IncGamma.
    benchmark::DoNotOptimize(bm::gamma_p(in[i].s, in[i].x, Policy()));
    i = (i + 1) & (kN - 1);
  }
}
template <class Policy>
void BoostPoissonCdf(benchmark::State& state) {
  const auto in = GammaInputs();
  int i = 0;
  for (auto _ : state) {
    // The mean differs for each input, so building the distribution, with its parameter check, is
    // part of the measured time.
    const bm::poisson_distribution<double, Policy> p(in[i].x);
    benchmark::DoNotOptimize(bm::cdf(p, in[i].s - 1.0));
    i = (i + 1) & (kN - 1);
  }
}
// The explicit names replace the template instantiation text in the report and keep the
// BM_Special_ prefix, so the filter "Special" selects these together with the library's own
// functions.
BENCHMARK(BoostNormalCdf<bm::policies::policy<>>)->Name("BM_Special_NormalCdf_Boost");
BENCHMARK(BoostNormalCdf<DoublePolicy>)->Name("BM_Special_NormalCdf_BoostDouble");
BENCHMARK(BoostIncBeta<bm::policies::policy<>>)->Name("BM_Special_IncBeta_Boost");
BENCHMARK(BoostIncBeta<DoublePolicy>)->Name("BM_Special_IncBeta_BoostDouble");
BENCHMARK(BoostIncGamma<bm::policies::policy<>>)->Name("BM_Special_IncGamma_Boost");
BENCHMARK(BoostIncGamma<DoublePolicy>)->Name("BM_Special_IncGamma_BoostDouble");
BENCHMARK(BoostPoissonCdf<bm::policies::policy<>>)->Name("BM_Special_PoissonCdf_Boost");
BENCHMARK(BoostPoissonCdf<DoublePolicy>)->Name("BM_Special_PoissonCdf_BoostDouble");
#endif

}  // namespace

BENCHMARK_MAIN();
