// Random variates: the MT19937 stream against numpy's implementation (a
// reference table written once by data/make_mt_reference.py), the seeding
// rules, every variate against the distribution its method defines
// (chi-square or Kolmogorov-Smirnov on 10^6 draws with fixed seeds), the
// demand samples of the seven fitted types, thinning, the rules for
// degenerate draws, bad arguments and the generator's memory.

#include "distlib/distlib.h"
#include "distlib/distlib_int.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "tests/distlib/goodness_of_fit.h"
#include "tests/distlib/reference.h"

using namespace tov::dist;
using namespace distlib_test;

namespace {

// A host for generators: pools of calloc blocks, a settable clock, the seeds
// published and the lines logged, and a switch to fail the Nth request (a
// pool or a block).
struct TestHost {
    struct Pool {
        TestHost* Owner;
        std::vector<void*> Blocks;
    };
    int LivePools = 0;
    long Requests = 0;
    long FailAt = 0;
    double Time = 0.0;
    std::vector<std::uint32_t> Published;
    std::vector<std::string> Lines;

    bool Admit() { return ++Requests != FailAt; }

    static void* CreatePool(void* ctx) {
        auto* h = static_cast<TestHost*>(ctx);
        if (!h->Admit()) return nullptr;
        ++h->LivePools;
        return new Pool{h, {}};
    }
    static void* Alloc(void*, void* pool, std::size_t bytes) {
        auto* p = static_cast<Pool*>(pool);
        if (!p->Owner->Admit()) return nullptr;
        void* b = std::calloc(1, bytes);
        p->Blocks.push_back(b);
        return b;
    }
    static Status Release(void*, void* pool) {
        auto* p = static_cast<Pool*>(pool);
        for (void* b : p->Blocks) std::free(b);
        --p->Owner->LivePools;
        delete p;
        return 0;
    }
    static double Clock(void* ctx) { return static_cast<TestHost*>(ctx)->Time; }
    static void Publish(void* ctx, std::uint32_t seed) {
        static_cast<TestHost*>(ctx)->Published.push_back(seed);
    }
    static void Log(void* ctx, const char* text) { static_cast<TestHost*>(ctx)->Lines.push_back(text); }

    HostRecord Hooks() {
        HostRecord h{};
        h.CreatePool = &CreatePool;
        h.Alloc = &Alloc;
        h.ReleasePool = &Release;
        h.CurrentTime = &Clock;
        h.PublishSeed = &Publish;
        h.LogText = &Log;
        h.Ctx = this;
        return h;
    }
};

// A generator that is destroyed with the test.
class Generator {
public:
    explicit Generator(std::uint32_t seed) : rng_(RngCreate(seed, host_.Hooks())) {}
    ~Generator() { RngDestroy(rng_); }
    Generator(const Generator&) = delete;
    Generator& operator=(const Generator&) = delete;
    RngState* operator->() const { return rng_; }
    RngState* get() const { return rng_; }
    TestHost& Host() { return host_; }

    // Makes the next tempered outputs equal `words`: the state words from
    // the current position are replaced by their untempered values.
    void ForceOutputs(const std::vector<std::uint32_t>& words) {
        rng_->Index = 0;
        for (std::size_t i = 0; i < words.size(); ++i) rng_->Mt[i] = Untemper(words[i]);
    }

    static std::uint32_t Untemper(std::uint32_t y) {
        // Each tempering step x ^= (x >> k) or x ^= (x << k) & mask is undone
        // by iterating it from y until the bits are fixed (32 passes suffice).
        auto undoRight = [](std::uint32_t v, int k) {
            std::uint32_t x = v;
            for (int i = 0; i < 32; ++i) x = v ^ (x >> k);
            return x;
        };
        auto undoLeft = [](std::uint32_t v, int k, std::uint32_t mask) {
            std::uint32_t x = v;
            for (int i = 0; i < 32; ++i) x = v ^ ((x << k) & mask);
            return x;
        };
        y = undoRight(y, 18);
        y = undoLeft(y, 15, 0xEFC60000u);
        y = undoLeft(y, 7, 0x9D2C5680u);
        return undoRight(y, 11);
    }

private:
    TestHost host_;
    RngState* rng_;
};

std::vector<double> Draw(int n, const std::function<double()>& one) {
    std::vector<double> v(static_cast<std::size_t>(n));
    for (double& x : v) x = one();
    return v;
}

double LogChoose(double n, double k) {
    return std::lgamma(n + 1) - std::lgamma(k + 1) - std::lgamma(n - k + 1);
}
double PoissonPmfRef(double k, double lambda) {
    return std::exp(k * std::log(lambda) - lambda - std::lgamma(k + 1));
}
double BinomialPmfRef(double k, double n, double p) {
    if (k > n) return 0.0;
    if (p == 0.0) return k == 0 ? 1.0 : 0.0;
    if (p == 1.0) return k == n ? 1.0 : 0.0;
    return std::exp(LogChoose(n, k) + k * std::log(p) + (n - k) * std::log1p(-p));
}
double NegBinomialPmfRef(double x, double r, double p) {
    return std::exp(std::lgamma(x + r) - std::lgamma(r) - std::lgamma(x + 1) + r * std::log(p) +
                    x * std::log1p(-p));
}
// floor(mu + 0.5 + sigma Z): the rounded normal of the large-mean methods.
double RoundedNormalPmf(double k, double mu, double sigma) {
    return Phi((k + 0.5 - mu) / sigma) - Phi((k - 0.5 - mu) / sigma);
}

// ---------------------------------------------------------------------------
// The uniform stream
// ---------------------------------------------------------------------------

TEST(Mt19937, StreamsEqualAnIndependentImplementation) {
    const std::vector<Row> rows = LoadCsv(OwnTable("mt19937.csv"));
    ASSERT_GT(rows.size(), 5000u);
    std::map<std::uint32_t, std::vector<std::pair<long, std::uint32_t>>> bySeed;
    for (const Row& r : rows)
        bySeed[static_cast<std::uint32_t>(r[0])].push_back(
            {static_cast<long>(r[1]), static_cast<std::uint32_t>(r[2])});
    ASSERT_GE(bySeed.size(), 6u);
    for (const auto& [seed, words] : bySeed) {
        Generator g(seed);
        long position = 0;
        int mismatches = 0;
        for (const auto& [at, word] : words) {
            ASSERT_NE(word, 0u) << "a zero word would be skipped by the uniform";
            double u = 0.0;
            for (; position <= at; ++position) u = RngUniform(g.get());
            // U = y 2^-32 exactly, so the word is recovered without rounding.
            if (u * 4294967296.0 != static_cast<double>(word) && ++mismatches <= 3)
                ADD_FAILURE() << "seed " << seed << " position " << at;
        }
        EXPECT_EQ(mismatches, 0) << "seed " << seed;
    }
}

TEST(RngSeeding, StateRecurrenceClockSeedAndPublishedSeed) {
    Generator five(5);
    EXPECT_EQ(five->Mt[0], 5u);
    EXPECT_EQ(five->Mt[1], 5u * 69069u);
    EXPECT_EQ(five->Mt[623], five->Mt[622] * 69069u);
    EXPECT_EQ(five.Host().Published, std::vector<std::uint32_t>{5u});

    // Seed 0 takes the clock: t = 1500 s gives floor(frac(1.5) 1e9) + 1.
    TestHost host;
    host.Time = 1500.0;
    RngState* clock = RngCreate(0, host.Hooks());
    ASSERT_NE(clock, nullptr);
    EXPECT_EQ(RngSeedOf(clock), 500000001u);
    EXPECT_EQ(host.Published, std::vector<std::uint32_t>{500000001u});
    Generator same(500000001u);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(RngUniform(clock), RngUniform(same.get()));
    RngDestroy(clock);
    EXPECT_EQ(host.LivePools, 0);
}

TEST(RngUniform, ZeroWordIsDrawnAgainAndArraysEqualSingleDraws) {
    Generator g(1);
    g.ForceOutputs({0u, 0u, 123456789u, 0xFFFFFFFFu});
    EXPECT_EQ(Generator::Untemper(detail::MtTemper(0xDEADBEEFu)), 0xDEADBEEFu);
    EXPECT_EQ(RngUniform(g.get()), 123456789.0 / 4294967296.0);
    EXPECT_EQ(RngUniform(g.get()), 1.0 - 1.0 / 4294967296.0);  // the largest value, below 1

    Generator a(77), b(77);
    std::vector<double> array(1001);
    RngUniform(a.get(), array.data(), 1001);
    for (double u : array) ASSERT_EQ(u, RngUniform(b.get()));

    // Uniformity of the values themselves: 1000 equal cells.
    Generator c(2024);
    std::vector<long> cells(1000, 0);
    for (int i = 0; i < kDraws; ++i) ++cells[static_cast<std::size_t>(RngUniform(c.get()) * 1000)];
    const TestResult r = ChiSquare(
        cells, 0, [](long) { return 0.001; }, kDraws);
    EXPECT_GT(r.PValue, kStrictLevel) << r.Statistic;
}

// ---------------------------------------------------------------------------
// Normal
// ---------------------------------------------------------------------------

TEST(RngNormal, SingleAndArrayDrawsAreStandardNormal) {
    Generator single(11);
    const TestResult r1 = KolmogorovSmirnov(Draw(kDraws, [&] { return RngNormal(single.get()); }), Phi);
    EXPECT_GT(r1.PValue, kStrictLevel) << r1.Statistic;

    Generator arrays(12);
    std::vector<double> sample(static_cast<std::size_t>(kDraws));
    // Odd array counts exercise the spare in both directions.
    for (std::size_t i = 0; i < sample.size(); i += 999)
        RngNormal(arrays.get(), sample.data() + i,
                  static_cast<std::int32_t>(std::min<std::size_t>(999, sample.size() - i)));
    const TestResult r2 = KolmogorovSmirnov(sample, Phi);
    EXPECT_GT(r2.PValue, kStrictLevel) << r2.Statistic;
}

TEST(RngNormal, SpareAndArrayRequestsFollowOneStream) {
    // The singles of one generator: z1 z2 | z3 z4 | z5 z6 (pairs).
    Generator ref(99);
    std::vector<double> z(6);
    for (double& v : z) v = RngNormal(ref.get());

    Generator g(99);
    EXPECT_EQ(RngNormal(g.get()), z[0]);  // keeps z2 as the spare
    double out[3];
    RngNormal(g.get(), out, 3);  // odd count: the spare first, then a pair
    EXPECT_EQ(out[0], z[1]);
    EXPECT_EQ(out[1], z[2]);
    EXPECT_EQ(out[2], z[3]);
    RngNormal(g.get(), out, 1);  // no spare: one more pair, its second kept
    EXPECT_EQ(out[0], z[4]);
    EXPECT_EQ(RngNormal(g.get()), z[5]);
}

TEST(RngNormal, PairAtTheOriginIsRejected) {
    // U = 1/2 twice gives u = w = 0 (s = 0, ln 0 / 0); the method must draw
    // again and use the next pair.
    const std::uint32_t half = 0x80000000u, y3 = 0x40000000u, y4 = 0x60000000u;
    Generator g(1), h(1);
    g.ForceOutputs({half, half, y3, y4});
    h.ForceOutputs({y3, y4});
    const double z = RngNormal(g.get());
    EXPECT_TRUE(std::isfinite(z));
    EXPECT_EQ(z, RngNormal(h.get()));
    // u = -0.5, w = -0.25: s = 0.3125, z = u sqrt(-2 ln s / s).
    EXPECT_NEAR(z, -0.5 * std::sqrt(-2.0 * std::log(0.3125) / 0.3125), 1e-15);
}

// ---------------------------------------------------------------------------
// Poisson, binomial, gamma, discrete
// ---------------------------------------------------------------------------

TEST(RngPoisson, EveryMethodDrawsItsDistribution) {
    struct Case {
        double Mean;
        bool RoundedNormal;  // the mean-85-and-above method
    };
    // 0.3, 7.5: inversion from 0; 3, 8, 50: from the mode (whole means);
    // 12.7, 84.5: from the mode plus the fractional part; 85, 1000: the
    // rounded normal, tested against that distribution.
    const Case cases[] = {{0.3, false},  {7.5, false},  {3, false}, {8, false},  {50, false},
                          {12.7, false}, {84.5, false}, {85, true}, {1000, true}};
    std::uint32_t seed = 1000;
    for (const Case& c : cases) {
        Generator g(++seed);
        const std::vector<double> s = Draw(kDraws, [&] { return RngPoisson(c.Mean, g.get()); });
        const double sd = std::sqrt(c.Mean);
        const long top = static_cast<long>(c.Mean + 12 * sd + 20);
        const TestResult r = ChiSquareOf(s, top, [&](long k) {
            if (!c.RoundedNormal) return PoissonPmfRef(static_cast<double>(k), c.Mean);
            // Negative results become 0.
            return k == 0 ? Phi((0.5 - c.Mean) / sd) : RoundedNormalPmf(k, c.Mean, sd);
        });
        EXPECT_GT(r.PValue, kStrictLevel)
            << "mean " << c.Mean << " chi2 " << r.Statistic << " cells " << r.Cells;
        EXPECT_GE(*std::min_element(s.begin(), s.end()), 0.0) << c.Mean;
    }
}

TEST(RngPoisson, MeanZeroAndRepeatedSetUpsKeepTheStream) {
    Generator g(3);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(RngPoisson(0.0, g.get()), 0.0);
    // Alternating means recompute the set-up each call; the draws must equal
    // those of generators that keep one mean, given the same uniforms.
    Generator alt(4), a(4);
    std::vector<double> mixed;
    for (int i = 0; i < 200; ++i) mixed.push_back(RngPoisson(i % 2 ? 12.5 : 40.0, alt.get()));
    for (int i = 0; i < 200; ++i) ASSERT_EQ(mixed[i], RngPoisson(i % 2 ? 12.5 : 40.0, a.get()));
}

TEST(RngBinomial, BothMethodsOnBothSidesOfOneHalf) {
    struct Case {
        double N, P;
        bool RoundedNormal;
    };
    const Case cases[] = {{20, 0.3, false},  {20, 0.8, false},
                          {300, 0.5, false}, {1000, 0.004, false},  // n > 300 but n p <= 5: inversion
                          {1000, 0.3, true}, {1000, 0.9, true}};
    std::uint32_t seed = 2000;
    for (const Case& c : cases) {
        Generator g(++seed);
        const std::vector<double> s = Draw(kDraws, [&] { return RngBinomial(c.N, c.P, g.get()); });
        const double mu = c.N * c.P, sd = std::sqrt(c.N * c.P * (1 - c.P));
        // The rounded normal is drawn again outside [0, n]: renormalised.
        double inside = 0.0;
        if (c.RoundedNormal)
            for (long k = 0; k <= c.N; ++k) inside += RoundedNormalPmf(k, mu, sd);
        const TestResult r = ChiSquareOf(s, static_cast<long>(c.N), [&](long k) {
            return c.RoundedNormal ? RoundedNormalPmf(k, mu, sd) / inside
                                   : BinomialPmfRef(static_cast<double>(k), c.N, c.P);
        });
        EXPECT_GT(r.PValue, kStrictLevel) << c.N << "," << c.P << " chi2 " << r.Statistic;
    }
}

TEST(RngGamma, ShapesOneTwoAndTwenty) {
    for (double shape : {1.0, 2.0, 20.0}) {
        Generator g(static_cast<std::uint32_t>(3000 + shape));
        const std::vector<double> s = Draw(kDraws, [&] { return RngGamma(shape, g.get()); });
        // Whole shapes: P(X <= x) = 1 - e^-x sum_{k < shape} x^k / k!.
        const TestResult r = KolmogorovSmirnov(s, [shape](double x) {
            if (x <= 0) return 0.0;
            double term = 1.0, sum = 1.0;
            for (int k = 1; k < shape; ++k) sum += term *= x / k;
            return 1.0 - std::exp(-x) * sum;
        });
        EXPECT_GT(r.PValue, kStrictLevel) << "shape " << shape << " D " << r.Statistic;
    }
}

TEST(RngDiscrete, FirstIndexWhoseSumReachesTheUniform) {
    const double probs[] = {0.2, 0.3};
    Generator g(5);
    // U = 0.9 exceeds 0.2 + 0.3: count + 1.
    g.ForceOutputs({3865470567u, 858993459u, 1288490189u});  // U = 0.9, 0.2 - 1e-10, 0.3 + 1e-10
    EXPECT_EQ(RngDiscrete(2, probs, g.get()), 3);
    EXPECT_EQ(RngDiscrete(2, probs, g.get()), 1);
    EXPECT_EQ(RngDiscrete(2, probs, g.get()), 2);

    const double three[] = {0.2, 0.3, 0.1};
    Generator h(6);
    std::vector<long> counts(5, 0);
    for (int i = 0; i < kDraws; ++i) ++counts[static_cast<std::size_t>(RngDiscrete(3, three, h.get()))];
    EXPECT_EQ(counts[0], 0);
    const double expect[] = {0.0, 0.2, 0.3, 0.1, 0.4};
    const TestResult r = ChiSquare(
        counts, 0, [&](long k) { return expect[k]; }, kDraws);
    EXPECT_GT(r.PValue, kStrictLevel) << r.Statistic;
}

TEST(RngVariates, BadArgumentsGiveTheMissingValue) {
    Generator g(8);
    for (double v :
         {RngPoisson(-1.0, g.get()), RngPoisson(std::nan(""), g.get()), RngPoisson(INFINITY, g.get()),
          RngBinomial(10, 1.5, g.get()), RngBinomial(10, -0.1, g.get()), RngBinomial(-1, 0.5, g.get()),
          RngBinomial(std::nan(""), 0.5, g.get()), RngGamma(0.5, g.get()), RngGamma(std::nan(""), g.get())})
        EXPECT_TRUE(IsMissing(v));
    EXPECT_EQ(RngBinomial(7, 0.0, g.get()), 0.0);
    EXPECT_EQ(RngBinomial(7, 1.0, g.get()), 7.0);
}

TEST(RngBinomial, UnderflowIsNotedOncePerGenerator) {
    // (1 - r)^n cannot fall below the smallest normal double for the n and p
    // that reach the inversion (n <= 300, or n r <= 5), so the answer for
    // that case is exercised directly.
    Generator g(9), h(10);
    EXPECT_TRUE(IsMissing(detail::BinomialUnderflow(g.get())));
    EXPECT_TRUE(IsMissing(detail::BinomialUnderflow(g.get())));
    ASSERT_EQ(g.Host().Lines.size(), 1u);
    EXPECT_EQ(g.Host().Lines[0],
              "NOTE: The RANBIN function has underflowed. Try multiple smaller values for the number "
              "of trials and add the variates.");
    detail::BinomialUnderflow(h.get());
    EXPECT_EQ(h.Host().Lines.size(), 1u);
}

// ---------------------------------------------------------------------------
// Demand samples of fitted records
// ---------------------------------------------------------------------------

struct Moments {
    double Mean, Second;  // E[X], E[X^2]
};
Moments Mix(double q, Moments a, Moments b) {
    return {q * a.Mean + (1 - q) * b.Mean, q * a.Second + (1 - q) * b.Second};
}
Moments FromMeanVar(double m, double v) { return {m, v + m * m}; }
// max(X, 0) for X ~ Normal(mu, sigma).
Moments TruncatedNormal(double mu, double sigma) {
    const double a = mu / sigma, phi = std::exp(-a * a / 2) / 2.5066282746310002;  // sqrt(2 pi)
    return {mu * Phi(a) + sigma * phi, (mu * mu + sigma * sigma) * Phi(a) + mu * sigma * phi};
}
Moments NegBinomialMoments(double r, double p) { return FromMeanVar(r * (1 - p) / p, r * (1 - p) / (p * p)); }

// The moments of what DistSample draws, from the fitted parameters.
Moments SampledMoments(const DistRecord& r) {
    const DistParams& q = r.Params;
    switch (r.DistType) {
    case DistKind::Poisson:
        return FromMeanVar(q.Lambda, q.Lambda);
    case DistKind::Normal:
        return TruncatedNormal(q.Mean, q.StdDev);
    case DistKind::TwoPoint:
        return Mix(q.TwoPointProb, {q.TwoPointHigh, q.TwoPointHigh * q.TwoPointHigh},
                   {q.TwoPointHigh - 1, (q.TwoPointHigh - 1) * (q.TwoPointHigh - 1)});
    case DistKind::MixedBinomial: {
        const double k = q.MixBinK, p = q.MixBinP;
        return Mix(q.MixBinWeight, FromMeanVar(k * p, k * p * (1 - p)),
                   FromMeanVar((k + 1) * p, (k + 1) * p * (1 - p)));
    }
    case DistKind::MixedNegBinomial:
        return Mix(q.MixNegBinWeight, NegBinomialMoments(q.MixNegBinK, q.MixNegBinP),
                   NegBinomialMoments(q.MixNegBinK + 1, q.MixNegBinP));
    case DistKind::MixedGeometric:
        return Mix(q.MixGeoWeight, NegBinomialMoments(1, q.MixGeoP1), NegBinomialMoments(1, q.MixGeoP2));
    case DistKind::MixedNormal:
        return Mix(q.Weight1, TruncatedNormal(q.Mean1, q.StdDev1), TruncatedNormal(q.Mean2, q.StdDev2));
    default:
        return {NAN, NAN};
    }
}

// The probabilities of the discrete mixtures, from the fitted parameters.
double SampledPmf(const DistRecord& r, double x) {
    const DistParams& q = r.Params;
    switch (r.DistType) {
    case DistKind::MixedBinomial:
        return q.MixBinWeight * BinomialPmfRef(x, q.MixBinK, q.MixBinP) +
               (1 - q.MixBinWeight) * BinomialPmfRef(x, q.MixBinK + 1, q.MixBinP);
    case DistKind::MixedNegBinomial:
        return q.MixNegBinWeight * NegBinomialPmfRef(x, q.MixNegBinK, q.MixNegBinP) +
               (1 - q.MixNegBinWeight) * NegBinomialPmfRef(x, q.MixNegBinK + 1, q.MixNegBinP);
    case DistKind::MixedGeometric:
        return q.MixGeoWeight * q.MixGeoP1 * std::pow(1 - q.MixGeoP1, x) +
               (1 - q.MixGeoWeight) * q.MixGeoP2 * std::pow(1 - q.MixGeoP2, x);
    default:
        return NAN;
    }
}

DistRecord Fitted(double m, double v, bool continuous) {
    DistRecord r{};
    r.DistType = continuous ? FitContinuous(m, v, r.Params) : FitDiscrete(m, v, r.Params);
    return r;
}

std::vector<double> Sample(DistRecord& r, RngState* rng, int n) {
    std::vector<double> out(static_cast<std::size_t>(n), -1.0);
    r.Rng = rng;
    r.SampleCount = n;
    r.DemandSamples = out.data();
    EXPECT_EQ(DistSample(r), kStatusOk);
    return out;
}

TEST(DistSample, EachFittedTypeHasTheMomentsOfItsParameters) {
    struct Case {
        double M, V;
        bool Continuous;
        DistKind Expect;
    };
    const Case cases[] = {
        {3, 3, false, DistKind::Poisson},           {10, 16, true, DistKind::Normal},
        {2.3, 0.1, false, DistKind::TwoPoint},      {5, 3, false, DistKind::MixedBinomial},
        {5, 10, false, DistKind::MixedNegBinomial}, {4, 30, false, DistKind::MixedGeometric},
        {10, 100, true, DistKind::MixedNormal},     {60, 900, false, DistKind::MixedNegBinomial},
    };
    std::uint32_t seed = 4000;
    for (const Case& c : cases) {
        DistRecord r = Fitted(c.M, c.V, c.Continuous);
        ASSERT_EQ(r.DistType, c.Expect) << c.M << "," << c.V;
        Generator g(++seed);
        const std::vector<double> s = Sample(r, g.get(), kDraws);
        double mean = 0.0;
        for (double x : s) mean += x;
        mean /= s.size();
        double m2 = 0.0, m4 = 0.0;
        for (double x : s) {
            const double d = (x - mean) * (x - mean);
            m2 += d;
            m4 += d * d;
        }
        m2 /= s.size();
        m4 /= s.size();
        const Moments e = SampledMoments(r);
        const double ev = e.Second - e.Mean * e.Mean;
        const double seMean = std::sqrt(m2 / s.size()), seVar = std::sqrt((m4 - m2 * m2) / s.size());
        EXPECT_NEAR(mean, e.Mean, 5 * seMean) << static_cast<int>(c.Expect);
        EXPECT_NEAR(m2, ev, 5 * seVar) << static_cast<int>(c.Expect);
        // The fits that reproduce both moments are sampled with them.
        if (c.Expect != DistKind::TwoPoint && c.Expect != DistKind::Normal &&
            c.Expect != DistKind::MixedNormal) {
            EXPECT_NEAR(mean, c.M, 5 * seMean);
            EXPECT_NEAR(m2, c.V, 5 * seVar);
        }
        EXPECT_GE(*std::min_element(s.begin(), s.end()), 0.0);
    }
}

TEST(DistSample, DiscreteMixturesDrawTheirDistribution) {
    // The negative binomial and geometric components come from Poisson
    // variates with gamma-distributed means: the composition must give the
    // mixture's probabilities, not only its moments.
    const double fits[][2] = {{5, 3}, {5, 10}, {4, 30}, {2.3, 0.1}};
    std::uint32_t seed = 5000;
    for (const auto& f : fits) {
        DistRecord r = Fitted(f[0], f[1], false);
        Generator g(++seed);
        const std::vector<double> s = Sample(r, g.get(), kDraws);
        const TestResult t = ChiSquareOf(s, 400, [&](long k) {
            if (r.DistType == DistKind::TwoPoint) {
                const double h = r.Params.TwoPointHigh, q = r.Params.TwoPointProb;
                return k == h ? q : (k == h - 1 ? 1 - q : 0.0);
            }
            return SampledPmf(r, static_cast<double>(k));
        });
        EXPECT_GT(t.PValue, kStrictLevel) << f[0] << "," << f[1] << " chi2 " << t.Statistic;
    }
}

TEST(DistSample, DemandIntervalThinsEachPeriod) {
    // TwoPoint on {2, 3} never gives 0: every 0 is a thinned period.
    DistRecord r = Fitted(2.3, 0.1, false);
    r.DemandInterval = 4.0;
    Generator g(6000);
    const std::vector<double> s = Sample(r, g.get(), kDraws);
    const TestResult t = ChiSquareOf(s, 3, [](long k) {
        return k == 0 ? 0.75 : k == 2 ? 0.25 * 0.7 : k == 3 ? 0.25 * 0.3 : 0.0;
    });
    EXPECT_GT(t.PValue, kStrictLevel) << t.Statistic;

    // An interval of 1 (or within 2^-26.5 of it) draws no thinning uniforms:
    // the values equal those of a record without an interval.
    for (double interval : {1.0, 1.00000001}) {
        DistRecord a = Fitted(5, 10, false), b = a;
        a.DemandInterval = interval;
        Generator ga(6001), gb(6001);
        EXPECT_EQ(Sample(a, ga.get(), 1000), Sample(b, gb.get(), 1000));
        EXPECT_EQ(RngUniform(ga.get()), RngUniform(gb.get()));
    }
}

TEST(DistSample, UnusableRecordsDrawNothing) {
    Generator g(7000);
    DistRecord r = Fitted(5, 10, false);
    r.SampleCount = 4;
    EXPECT_EQ(DistSample(r), kStatusFailed);  // no array, no generator
    double out[4] = {-1, -1, -1, -1};
    r.DemandSamples = out;
    EXPECT_EQ(DistSample(r), kStatusFailed);  // no generator
    r.Rng = g.get();
    r.DistType = DistKind::DiscreteModel;  // a request, not a fitted type
    EXPECT_EQ(DistSample(r), kStatusFailed);
    r.SampleCount = 0;
    EXPECT_EQ(DistSample(r), kStatusOk);
    EXPECT_EQ(out[0], -1.0);
}

// ---------------------------------------------------------------------------
// Memory
// ---------------------------------------------------------------------------

TEST(RngCreate, EveryFailedRequestGivesNullAndLeavesNoPool) {
    // Request 1 is the pool, request 2 the generator object.
    for (long n = 1; n <= 2; ++n) {
        TestHost host;
        host.FailAt = n;
        EXPECT_EQ(RngCreate(42, host.Hooks()), nullptr) << n;
        EXPECT_EQ(host.LivePools, 0) << n;
        EXPECT_TRUE(host.Published.empty()) << n;
    }
    TestHost host;
    host.FailAt = 3;
    RngState* g = RngCreate(42, host.Hooks());
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(host.LivePools, 1);
    EXPECT_EQ(RngDestroy(g), 0);
    EXPECT_EQ(host.LivePools, 0);
    EXPECT_EQ(RngDestroy(nullptr), 0);
}

}  // namespace
