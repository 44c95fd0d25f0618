// The array requests of the random variates against the same values drawn
// one by one.  The array paths take the generator's words a block at a
// time, accept the polar method's pairs by the block and take logarithms
// and roots over arrays; the single requests (RngUniform, RngNormal,
// RngPoisson, ... without an array) draw value by value.  Every value must
// be the same to the last bit and in the same order, and the generator must
// be left in the same state (words, position, spare normal), over long
// sequences of requests of every length around the block sizes, every
// fitted type, stream resumption and the rare tempered word 0.

#include "distlib/distlib.h"
#include "distlib/distlib_int.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "bench/distlib/fitted_types.h"

using namespace tov::dist;

namespace {

void* NewPool(void*) { return new std::vector<void*>; }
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

class Generator {
public:
    explicit Generator(std::uint32_t seed) : rng_(RngCreate(seed, kHost)) {}
    ~Generator() { RngDestroy(rng_); }
    Generator(const Generator&) = delete;
    Generator& operator=(const Generator&) = delete;
    RngState* get() const { return rng_; }
    RngState* operator->() const { return rng_; }

private:
    RngState* rng_;
};

// ---------------------------------------------------------------------------
// The reference: every request as the single draws define it
// ---------------------------------------------------------------------------

void UniformsOneByOne(RngState* g, double* out, std::int32_t n) {
    for (std::int32_t i = 0; i < n; ++i) out[i] = RngUniform(g);
}

// An array request of normals: an odd count takes a valid spare first; then
// fresh pairs (a spare left over stays aside for a later single request);
// a last odd value is the first of one more pair, whose second becomes the
// spare.  The single request draws a pair and keeps its second value, so a
// fresh pair is two single requests with no spare in between.
void NormalArrayOneByOne(RngState* g, double* out, std::int32_t n) {
    std::int32_t i = 0;
    if (n <= 0) return;
    if ((n & 1) && g->SpareValid) {
        out[i++] = RngNormal(g);
    }
    const double aside = g->SpareNormal;
    const std::int16_t hadSpare = g->SpareValid;
    g->SpareValid = 0;
    for (; i + 1 < n; i += 2) {
        out[i] = RngNormal(g);
        out[i + 1] = RngNormal(g);
    }
    if (i < n) {
        out[i] = RngNormal(g);  // its pair's second is now the spare
    } else {
        g->SpareNormal = aside;
        g->SpareValid = hadSpare;
    }
}

// DistSample as the single draws define it, type by type.
void SampleOneByOne(DistRecord& rec) {
    const std::int32_t n = rec.SampleCount;
    double* out = rec.DemandSamples;
    RngState* g = rec.Rng;
    const DistParams& q = rec.Params;
    switch (rec.DistType) {
    case DistKind::Poisson:
        for (std::int32_t i = 0; i < n; ++i) out[i] = RngPoisson(q.Lambda, g);
        break;
    case DistKind::Normal:
        NormalArrayOneByOne(g, out, n);
        for (std::int32_t i = 0; i < n; ++i) {
            const double x = q.StdDev * out[i] + q.Mean;
            out[i] = x < 0.0 ? 0.0 : x;
        }
        break;
    case DistKind::TwoPoint:
        UniformsOneByOne(g, out, n);
        for (std::int32_t i = 0; i < n; ++i)
            out[i] = q.TwoPointProb < out[i] ? q.TwoPointHigh - 1.0 : q.TwoPointHigh;
        break;
    case DistKind::MixedBinomial:
        UniformsOneByOne(g, out, n);
        for (std::int32_t i = 0; i < n; ++i)
            out[i] = RngBinomial(q.MixBinWeight < out[i] ? q.MixBinK + 1.0 : q.MixBinK, q.MixBinP, g);
        break;
    case DistKind::MixedNegBinomial: {
        const double odds = (1.0 - q.MixNegBinP) / q.MixNegBinP;
        UniformsOneByOne(g, out, n);
        for (std::int32_t i = 0; i < n; ++i) {
            const double r = q.MixNegBinWeight < out[i] ? q.MixNegBinK + 1.0 : q.MixNegBinK;
            const double rate = odds * RngGamma(r, g);
            out[i] = RngPoisson(rate, g);
        }
        break;
    }
    case DistKind::MixedGeometric:
        UniformsOneByOne(g, out, n);
        for (std::int32_t i = 0; i < n; ++i) {
            const double p = q.MixGeoWeight < out[i] ? q.MixGeoP2 : q.MixGeoP1;
            const double rate = (1.0 - p) / p * RngGamma(1.0, g);
            out[i] = RngPoisson(rate, g);
        }
        break;
    case DistKind::MixedNormal:
        UniformsOneByOne(g, out, n);
        for (std::int32_t i = 0; i < n; ++i) {
            const bool second = q.Weight1 < out[i];
            const double z = RngNormal(g);
            const double x = second ? q.StdDev2 * z + q.Mean2 : q.StdDev1 * z + q.Mean1;
            out[i] = x < 0.0 ? 0.0 : x;
        }
        break;
    default:
        FAIL() << "no such type";
    }
    if (rec.DemandInterval > 1.0000000105367122) {
        const double chance = 1.0 / rec.DemandInterval;
        for (std::int32_t i = 0; i < n; ++i)
            if (chance < RngUniform(g)) out[i] = 0.0;
    }
}

// ---------------------------------------------------------------------------
// Comparison
// ---------------------------------------------------------------------------

bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The first position where the values differ in any bit, or -1.
long FirstDifference(const std::vector<double>& a, const std::vector<double>& b) {
    if (a.size() != b.size()) return 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!SameBits(a[i], b[i])) return static_cast<long>(i);
    return -1;
}

// The state a later request reads: the words, the position and the spare.
void ExpectSameState(const RngState* a, const RngState* b, const std::string& where) {
    EXPECT_EQ(a->Index, b->Index) << where;
    EXPECT_EQ(std::memcmp(a->Mt, b->Mt, sizeof a->Mt), 0) << where;
    EXPECT_EQ(a->SpareValid, b->SpareValid) << where;
    // The set-ups of the generators kept for the next single request.
    EXPECT_TRUE(SameBits(a->PoisMean, b->PoisMean)) << where;
    EXPECT_TRUE(SameBits(a->BinN, b->BinN) && SameBits(a->BinP, b->BinP)) << where;
    EXPECT_TRUE(SameBits(a->GamShape, b->GamShape)) << where;
    if (a->SpareValid && b->SpareValid) {
        EXPECT_TRUE(SameBits(a->SpareNormal, b->SpareNormal)) << where;
    }
}

// Request lengths around the sizes the array paths work in: the 624 words
// of a state (312 pairs), the chunks of 256 values, and odd lengths.
const std::int32_t kLengths[] = {1,   2,   3,   7,   200, 201, 255,  256,  257,  311, 312,
                                 313, 511, 623, 624, 625, 999, 1000, 1247, 1249, 4001};

// A run of requests on one pair of generators: every length in turn, with a
// single uniform or normal drawn between some of them so that the requests
// start at odd and even word positions and with and without a spare.
template <typename Array, typename Single>
void CompareRuns(std::uint32_t seed, const std::string& what, Array array, Single single) {
    Generator bulk(seed), ref(seed);
    int step = 0;
    for (int round = 0; round < 3; ++round)
        for (std::int32_t n : kLengths) {
            const std::string where = what + " seed " + std::to_string(seed) + " request " +
                                      std::to_string(step) + " of " + std::to_string(n);
            std::vector<double> a(static_cast<std::size_t>(n)), b(a.size());
            array(bulk.get(), a.data(), n);
            single(ref.get(), b.data(), n);
            const long at = FirstDifference(a, b);
            ASSERT_EQ(at, -1) << where << ": value " << at << " " << a[at] << " vs " << b[at];
            ExpectSameState(bulk.get(), ref.get(), where);
            if (::testing::Test::HasFailure()) return;
            switch (step++ % 3) {
            case 0:  // one word more: the next request starts at the other parity
                ASSERT_TRUE(SameBits(RngUniform(bulk.get()), RngUniform(ref.get()))) << where;
                break;
            case 1:  // a single normal: a spare is left or taken
                ASSERT_TRUE(SameBits(RngNormal(bulk.get()), RngNormal(ref.get()))) << where;
                break;
            default:
                break;
            }
        }
    // The streams go on alike.
    for (int i = 0; i < 2000; ++i)
        ASSERT_TRUE(SameBits(RngUniform(bulk.get()), RngUniform(ref.get()))) << what;
}

TEST(RngArrays, UniformAndNormalArraysEqualSingleDraws) {
    for (std::uint32_t seed : {1u, 5u, 20240601u, 4294967295u}) {
        CompareRuns(
            seed, "uniform", [](RngState* g, double* o, std::int32_t n) { RngUniform(g, o, n); },
            UniformsOneByOne);
        CompareRuns(
            seed, "normal", [](RngState* g, double* o, std::int32_t n) { RngNormal(g, o, n); },
            NormalArrayOneByOne);
    }
}

// A normal pair whose two words straddle the end of the state, and requests
// that end exactly at it (the next twist waits for the next draw).
TEST(RngArrays, NormalPairsAcrossTheEndOfTheState) {
    for (int before = 600; before < 624; ++before) {
        Generator bulk(99), ref(99);
        std::vector<double> skip(static_cast<std::size_t>(before));
        RngUniform(bulk.get(), skip.data(), before);
        UniformsOneByOne(ref.get(), skip.data(), before);
        ExpectSameState(bulk.get(), ref.get(), "after " + std::to_string(before) + " uniforms");
        std::vector<double> a(40), b(40);
        RngNormal(bulk.get(), a.data(), 40);
        NormalArrayOneByOne(ref.get(), b.data(), 40);
        ASSERT_EQ(FirstDifference(a, b), -1) << "after " << before << " uniforms";
        ExpectSameState(bulk.get(), ref.get(), "normals after " + std::to_string(before));
    }
    // 624 uniforms by one array leave the position at the end, untwisted, as
    // the single draws do.
    Generator bulk(3), ref(3);
    std::vector<double> u(624);
    RngUniform(bulk.get(), u.data(), 624);
    UniformsOneByOne(ref.get(), u.data(), 624);
    EXPECT_EQ(bulk->Index, 624);
    ExpectSameState(bulk.get(), ref.get(), "a whole state");
}

// A tempered word 0 is skipped by the uniform; planted in the middle of a
// block (a state word 0 tempers to 0), and twice, it must be skipped by the
// arrays too.
TEST(RngArrays, ZeroWordsInsideABlockAreSkippedAlike) {
    const std::vector<std::vector<int>> plants = {{0}, {17}, {300, 301}, {622, 623}, {5, 400}};
    for (const auto& positions : plants)
        for (int kind = 0; kind < 3; ++kind) {
            Generator bulk(1234), ref(1234);
            double warm;
            RngUniform(bulk.get(), &warm, 1);  // the first twist
            UniformsOneByOne(ref.get(), &warm, 1);
            bulk->Index = ref->Index = 0;
            for (int p : positions) bulk->Mt[p] = ref->Mt[p] = 0u;
            std::vector<double> a(1500), b(1500);
            std::string what = "plant at " + std::to_string(positions[0]) + " kind " + std::to_string(kind);
            if (kind == 0) {
                RngUniform(bulk.get(), a.data(), 1500);
                UniformsOneByOne(ref.get(), b.data(), 1500);
                for (double x : a) ASSERT_GT(x, 0.0) << what;
            } else if (kind == 1) {
                RngNormal(bulk.get(), a.data(), 1500);
                NormalArrayOneByOne(ref.get(), b.data(), 1500);
            } else {
                DistRecord r{};
                r.DistType = DistKind::Poisson;
                r.Params.Lambda = 12.7;
                r.Rng = bulk.get();
                r.SampleCount = 1500;
                r.DemandSamples = a.data();
                ASSERT_EQ(DistSample(r), kStatusOk);
                for (double& x : b) x = RngPoisson(12.7, ref.get());
            }
            ASSERT_EQ(FirstDifference(a, b), -1) << what;
            ExpectSameState(bulk.get(), ref.get(), what);
        }
}

// The words of uniforms taken from a place apart from the generator, and
// the generator moved past uniforms, against the uniforms one by one: over
// runs of requests of every length (across twists), with state words 0
// planted (skipped alike, one word more each) and without.
TEST(RngArrays, UniformWordsAndSkipsEqualSingleDraws) {
    const std::vector<std::vector<int>> plants = {{}, {0}, {300, 301}, {622, 623}, {5, 400}};
    for (const auto& positions : plants) {
        Generator skip(77), ref(77);
        double warm;
        UniformsOneByOne(skip.get(), &warm, 1);  // the first twist
        UniformsOneByOne(ref.get(), &warm, 1);
        for (int p : positions) skip->Mt[p] = ref->Mt[p] = 0u;
        RngPosition at;
        RngPositionOf(skip.get(), at);
        const std::string plant = positions.empty() ? "none" : std::to_string(positions[0]);
        for (std::int32_t n : kLengths) {
            const std::string what = "plant " + plant + " request of " + std::to_string(n);
            std::vector<std::uint32_t> words(static_cast<std::size_t>(n));
            RngUniformWords(at, words.data(), n);
            RngSkipUniforms(skip.get(), n);
            for (std::int32_t i = 0; i < n; ++i) {
                const double u = RngUniform(ref.get());
                ASSERT_NE(words[i], 0u) << what;
                ASSERT_TRUE(SameBits(static_cast<double>(words[i]) * 0x1p-32, u)) << what << " value " << i;
            }
            ExpectSameState(skip.get(), ref.get(), what);
            ASSERT_EQ(at.Index, ref->Index) << what;
            ASSERT_EQ(std::memcmp(at.Mt, ref->Mt, sizeof at.Mt), 0) << what;
        }
        // A place moved without words ends where the words would leave it.
        RngPosition moved;
        RngPositionOf(ref.get(), moved);
        RngUniformWords(moved, nullptr, 5000);
        for (int i = 0; i < 5000; ++i) RngUniform(ref.get());
        EXPECT_EQ(moved.Index, ref->Index);
        EXPECT_EQ(std::memcmp(moved.Mt, ref->Mt, sizeof moved.Mt), 0);
    }
}

// Every fitted type, with and without thinning, on records fitted from
// typical moments and on Poisson means of every method.
TEST(RngArrays, DemandSamplesOfEveryTypeEqualSingleDraws) {
    std::vector<DistRecord> records;
    for (int type = 0; type < 7; ++type) records.push_back(FittedRecord(type));
    // Mixed binomials with p above one half, with few trials, and with so
    // many trials that both components take the rounded normal.
    for (const auto& [m, v] :
         std::vector<std::pair<double, double>>{{40.0, 5.0}, {2.5, 1.2}, {400.0, 100.0}}) {
        DistRecord r{};
        r.DistType = FitDiscrete(m, v, r.Params);
        EXPECT_EQ(r.DistType, DistKind::MixedBinomial) << m << " " << v;
        records.push_back(r);
    }
    for (double lambda : {0.0, 0.3, 3.0, 7.5, 8.0, 12.7, 50.0, 84.99, 85.0, 1000.0}) {
        DistRecord r{};
        r.DistType = DistKind::Poisson;
        r.Params.Lambda = lambda;
        records.push_back(r);
    }
    for (std::size_t k = 0; k < records.size(); ++k)
        for (double interval : {1.0, 3.5}) {
            DistRecord base = records[k];
            base.DemandInterval = interval;
            const std::string what = "record " + std::to_string(k) + " (type " +
                                     std::to_string(static_cast<int>(base.DistType)) + ") interval " +
                                     std::to_string(interval);
            CompareRuns(
                77u + static_cast<std::uint32_t>(k), what,
                [&](RngState* g, double* o, std::int32_t n) {
                    DistRecord r = base;
                    r.Rng = g;
                    r.SampleCount = n;
                    r.DemandSamples = o;
                    ASSERT_EQ(DistSample(r), kStatusOk);
                },
                [&](RngState* g, double* o, std::int32_t n) {
                    DistRecord r = base;
                    r.Rng = g;
                    r.SampleCount = n;
                    r.DemandSamples = o;
                    SampleOneByOne(r);
                });
            if (HasFailure()) return;
        }
}

// A mean the Poisson generator cannot use gives missing values and draws
// nothing, by arrays as singly.
TEST(RngArrays, PoissonWithoutAUsableMeanDrawsNothing) {
    Generator g(8), h(8);
    std::vector<double> a(300);
    DistRecord r{};
    r.DistType = DistKind::Poisson;
    r.Params.Lambda = -1.0;
    r.Rng = g.get();
    r.SampleCount = 300;
    r.DemandSamples = a.data();
    ASSERT_EQ(DistSample(r), kStatusOk);
    for (double x : a) ASSERT_TRUE(SameBits(x, MissingValue()));
    ExpectSameState(g.get(), h.get(), "after a missing mean");
}

}  // namespace
