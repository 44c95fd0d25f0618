// Order quantities and inventory-position offsets: coverage periods against
// independent renewal computations (Poisson sums in closed form, and the
// convolution powers of a coarsened demand), order quantities on
// deterministic and random demand, the offsets of short hand-simulated
// sequences, level searches over offsets against a direct average of
// closed-form service measures, and every allocation failure.

#include "distlib/distlib.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <set>
#include <vector>

using namespace tov::dist;

namespace {

constexpr double kPi = 3.14159265358979323846;

// A host of calloc blocks that counts the live ones and can fail the Nth
// request, and counts the messages 748/313 it is asked to log.
struct TestPool {
    std::set<void*> Live;
    long Requests = 0;
    long FailAt = 0;
    bool WithFree = true;
    int NotConverged = 0;
    HostRecord Record{};

    static void* Alloc(void* ctx, void*, std::size_t bytes) {
        auto* p = static_cast<TestPool*>(ctx);
        if (++p->Requests == p->FailAt) return nullptr;
        void* b = std::calloc(1, bytes);
        p->Live.insert(b);
        return b;
    }
    static void Free(void* ctx, void*, void* block) {
        auto* p = static_cast<TestPool*>(ctx);
        p->Live.erase(block);
        std::free(block);
    }
    static void Log(void* ctx, std::int32_t set, std::int32_t number) {
        if (set == 748 && number == 313) ++static_cast<TestPool*>(ctx)->NotConverged;
    }
    // The host record of the pool (Free only WithFree) for DistRecord::Host.
    const HostRecord* Host() {
        Record = HostRecord{};
        Record.Alloc = &Alloc;
        Record.Free = WithFree ? &Free : nullptr;
        Record.LogMessage = &Log;
        Record.Ctx = this;
        return &Record;
    }
    ~TestPool() {
        for (void* b : Live) std::free(b);
    }
};

double PoissonCdfRef(double k, double lambda) {
    if (lambda == 0.0) return k >= 0 ? 1.0 : 0.0;
    double sum = 0.0;
    for (double i = 0; i <= k; ++i) sum += std::exp(i * std::log(lambda) - lambda - std::lgamma(i + 1));
    return sum;
}

// Expected periods until Poisson(m)-per-period demand exceeds q - 1:
// sum over n >= 0 of P(Poisson(n m) <= q - 1).
double PoissonCoverage(double m, double q) {
    double total = 0.0;
    for (int n = 0;; ++n) {
        const double p = PoissonCdfRef(q - 1, n * m);
        total += p;
        if (n * m > q && p < 1e-17) break;
    }
    return total;
}

DistRecord PerPeriod(double m, double v, double qty) {
    DistRecord r{};
    r.PeriodMean = m;
    r.PeriodVar = v;
    r.OrderQty = qty;
    r.DistType = DistKind::DiscreteModel;
    return r;
}

TEST(EvalCoverPeriods, RenewalCountOfPoissonDemand) {
    TestPool pool;
    for (double q : {1.0, 2.0, 10.0, 50.0, 200.0, 1000.0}) {
        DistRecord r = PerPeriod(3, 3, q);
        r.Host = pool.Host();
        r.Level = 17.0;
        r.Pdf = 0.25;
        ASSERT_EQ(EvalCoverPeriods(r), kStatusOk);
        EXPECT_NEAR(r.CoverPeriods, PoissonCoverage(3, q), 1e-10 * PoissonCoverage(3, q)) << q;
        // Level, Pdf and the request are restored; the work array returned.
        EXPECT_EQ(r.Level, 17.0);
        EXPECT_EQ(r.Pdf, 0.25);
        EXPECT_EQ(r.DistType, DistKind::DiscreteModel);
        EXPECT_TRUE(pool.Live.empty());
    }
    // Q = 1: sum of e^(-3n) = 1/(1 - e^-3) by hand.
    DistRecord one = PerPeriod(3, 3, 1.5);
    one.Host = pool.Host();
    EvalCoverPeriods(one);
    EXPECT_NEAR(one.CoverPeriods, 1.0 / (1.0 - std::exp(-3.0)), 1e-14);
}

TEST(EvalCoverPeriods, CoarseGridOfAThousandCells) {
    // OrderQty 2500: 1000 cells of width 2.5 with p_0 = F(0) and p_i = F(2.5
    // i) - F(2.5 (i-1)); for the negative-binomial mixture F steps at the
    // integers.  Independently: the cell distribution from the mixture's
    // probabilities, then sum over n of P(n cells' total <= 999) by
    // repeated convolution.
    TestPool pool;
    DistRecord r = PerPeriod(10, 30, 2500);
    r.Host = pool.Host();
    ASSERT_EQ(EvalCoverPeriods(r), kStatusOk);

    DistParams q{};
    ASSERT_EQ(FitDiscrete(10, 30, q), DistKind::MixedNegBinomial);
    auto nb = [](double x, double k, double p) {
        return std::exp(std::lgamma(x + k) - std::lgamma(k) - std::lgamma(x + 1) + k * std::log(p) +
                        x * std::log1p(-p));
    };
    auto pmf = [&](double x) {
        return q.MixNegBinWeight * nb(x, q.MixNegBinK, q.MixNegBinP) +
               (1 - q.MixNegBinWeight) * nb(x, q.MixNegBinK + 1, q.MixNegBinP);
    };
    const int cells = 1000;
    std::vector<double> cell(cells, 0.0);
    double below = -1.0;  // demand values up to floor(2.5 (i - 1)) are in earlier cells
    for (int i = 0; i < cells; ++i) {
        const double upto = std::floor(2.5 * i);
        for (double x = below + 1; x <= upto; ++x) cell[i] += pmf(x);
        below = upto;
    }
    std::vector<double> dist(cells, 0.0), next(cells);
    dist[0] = 1.0;
    double coverage = 0.0;
    for (int n = 0; n < 100000; ++n) {
        double mass = 0.0;
        for (double d : dist) mass += d;
        coverage += mass;
        if (mass < 1e-16) break;
        std::fill(next.begin(), next.end(), 0.0);
        for (int a = 0; a < cells; ++a)
            if (dist[a] != 0.0)
                for (int b = 0; a + b < cells; ++b) next[a + b] += dist[a] * cell[b];
        dist.swap(next);
    }
    // The distribution function comes from the incomplete beta at relative
    // accuracy 2^-26.5; the coverage follows it closely.
    EXPECT_NEAR(r.CoverPeriods, coverage, 1e-6 * coverage);
}

TEST(EvalCoverPeriods, EdgesAndMemory) {
    TestPool pool;
    DistRecord r = PerPeriod(3, 3, 0.5);
    r.Host = pool.Host();
    EvalCoverPeriods(r);
    EXPECT_EQ(r.CoverPeriods, 0.0);  // no unit to consume
    r.OrderQty = NAN;
    EvalCoverPeriods(r);
    EXPECT_TRUE(IsMissing(r.CoverPeriods));
    DistRecord none = PerPeriod(0, 0, 5);  // demand never positive
    none.Host = pool.Host();
    EvalCoverPeriods(none);
    EXPECT_EQ(none.CoverPeriods, kHugeGuard);

    pool.FailAt = pool.Requests + 1;
    DistRecord f = PerPeriod(3, 3, 10);
    f.Host = pool.Host();
    f.CoverPeriods = 7.0;
    EXPECT_EQ(EvalCoverPeriods(f), kStatusNoMemory);
    EXPECT_EQ(f.CoverPeriods, 7.0);
    DistRecord noHook = PerPeriod(3, 3, 10);
    EXPECT_EQ(EvalCoverPeriods(noHook), kStatusNoMemory);
}

TEST(SolveOrderQty, DeterministicSmallAndRandomDemand) {
    TestPool pool;
    DistRecord d = PerPeriod(4, 0, 0);
    d.CoverPeriods = 3;
    ASSERT_EQ(SolveOrderQty(d), kStatusOk);
    EXPECT_EQ(d.OrderQty, 12.0);  // 4 per period for 3 periods
    DistRecord small = PerPeriod(0.002, 0.002, 0);
    small.CoverPeriods = 3;  // m a = 0.006
    SolveOrderQty(small);
    EXPECT_EQ(small.OrderQty, 1.0);

    // Random demand: the quantity has a coverage within 1 % of the target,
    // or is the smallest whose coverage reaches it.
    for (double target : {2.0, 5.0, 20.0, 60.0}) {
        DistRecord r = PerPeriod(3, 3, 0);
        r.Host = pool.Host();
        r.CoverPeriods = target;
        ASSERT_EQ(SolveOrderQty(r), kStatusOk);
        EXPECT_EQ(r.CoverPeriods, target);
        const double q = r.OrderQty;
        ASSERT_EQ(q, std::floor(q));
        const double c = PoissonCoverage(3, q);
        const bool close = std::fabs(c - target) <= 0.01 * target;
        const bool smallest = PoissonCoverage(3, q - 1) < target && c >= target;
        EXPECT_TRUE(close || smallest) << "target " << target << " quantity " << q << " covers " << c;
    }
    DistRecord bad = PerPeriod(3, 3, 0);
    bad.CoverPeriods = INFINITY;
    SolveOrderQty(bad);  // must not search forever
    EXPECT_TRUE(IsMissing(bad.OrderQty));

    // 5000 periods: the coarse grid covers at most about 1000 / (1 - e^-3)
    // periods, so the expansion from ceil(3 * 5000) = 15000 in steps of
    // 1 + 3 stops after 100 steps at 15400 with message 313, and the
    // bisection below it keeps 15400.
    const int logged = pool.NotConverged;
    DistRecord far = PerPeriod(3, 3, 0);
    far.Host = pool.Host();
    far.CoverPeriods = 5000;
    ASSERT_EQ(SolveOrderQty(far), kStatusOk);
    EXPECT_EQ(far.OrderQty, 15400.0);
    EXPECT_EQ(pool.NotConverged - logged, 1);

    pool.FailAt = pool.Requests + 1;
    DistRecord f = PerPeriod(3, 3, 4);
    f.Host = pool.Host();
    f.CoverPeriods = 5;
    EXPECT_EQ(SolveOrderQty(f), kStatusNoMemory);
    EXPECT_EQ(f.OrderQty, 4.0);
    EXPECT_EQ(f.CoverPeriods, 5.0);
}

// ---------------------------------------------------------------------------
// Offsets
// ---------------------------------------------------------------------------

struct OffsetCase {
    const char* Name;
    double S, s;
    int Lot;
    double OrderMin, OrderMax;
    std::vector<std::int16_t> Flags;
    std::vector<double> Demand;
    std::vector<double> Probs;  // expected OffsetProbs
    double OffsetMax, OffsetMin, Shift;
};

TEST(SimulatePositionOffsets, HandSimulatedSequences) {
    // Positions after ordering worked out by hand, period by period.
    const OffsetCase cases[] = {
        // 10 -3-> 7 -4-> 3: order 7 -> 10 -2-> 8 -5-> 3: order 7 -> 10 -1-> 9.
        // After ordering: 10 7 10 8 10 9; min 7, cells 10-7.. : [1, 1, 1, 3]/6.
        {"every period", 10, 4, 1, 0, 1e9, {1}, {3, 4, 2, 5, 1, 6}, {1. / 6, 1. / 6, 1. / 6, 0.5}, 0, -3, -3},
        // Orders only in even periods, lots of 5 within [6, 12]: period 2
        // finds 3, t = 7 -> 10; after ordering 10 7 13 11 6 5.
        {"cycle, lots, bounds",
         10,
         4,
         5,
         6,
         12,
         {1, 0},
         {3, 4, 2, 5, 1, 6},
         {1. / 6, 1. / 6, 1. / 6, 0, 0, 1. / 6, 1. / 6, 0, 1. / 6},
         3,
         -5,
         -1},
        // Lot size 10 and t = 13: the order is 20, the position 27.
        {"lot 10", 20, 7, 10, 0, 1e9, {1}, {13, 0}, {0.5, 0, 0, 0, 0, 0, 0, 0.5}, 7, 0, -13},
        // t = 2 below the minimum 5: order 5; after ordering 10 13 12.
        {"minimum", 10, 9, 1, 5, 100, {1}, {2, 1, 0}, {1. / 3, 0, 1. / 3, 1. / 3}, 3, 0, -1},
        // t = 8 above the maximum 3; after ordering 10 5 5.
        {"maximum", 10, 4, 1, 0, 3, {1}, {8, 0, 0}, {2. / 3, 0, 0, 0, 0, 1. / 3}, 0, -5, -1},
        // No period may order: the position falls 5 4 2; the running maximum
        // starts at 0, so OffsetMax = 0 for S >= 0.
        {"no order period", 5, 4, 1, 0, 1e9, {0, 0}, {1, 2, 3}, {1. / 3, 0, 1. / 3, 1. / 3}, 0, -3, 2},
    };
    for (const OffsetCase& c : cases) {
        TestPool pool;
        std::vector<std::int16_t> flags = c.Flags;
        std::vector<double> demand = c.Demand;
        DistRecord r{};
        r.Level = c.S;
        r.ReorderLevel = c.s;
        r.LotSize = c.Lot;
        r.OrderMin = c.OrderMin;
        r.OrderMax = c.OrderMax;
        r.OrderFlags = flags.data();
        r.CycleLength = static_cast<std::int32_t>(flags.size());
        r.DemandSamples = demand.data();
        r.SampleCount = static_cast<std::int32_t>(demand.size());
        r.Host = pool.Host();
        ASSERT_EQ(SimulatePositionOffsets(r), kStatusOk) << c.Name;
        ASSERT_NE(r.OffsetProbs, nullptr);
        ASSERT_EQ(r.OffsetCells, static_cast<std::int32_t>(c.Probs.size())) << c.Name;
        EXPECT_EQ(r.OffsetWidth, 1.0) << c.Name;
        for (std::size_t d = 0; d < c.Probs.size(); ++d)
            EXPECT_NEAR(r.OffsetProbs[d], c.Probs[d], 1e-15) << c.Name << " cell " << d;
        EXPECT_EQ(r.OffsetMax, c.OffsetMax) << c.Name;
        EXPECT_EQ(r.OffsetMin, c.OffsetMin) << c.Name;
        EXPECT_EQ(r.OffsetShift, c.Shift) << c.Name;
        EXPECT_EQ(pool.Live.size(), 1u) << c.Name;  // only OffsetProbs is kept
    }
}

TEST(SimulatePositionOffsets, MemoryAndUnusableInputs) {
    std::vector<double> demand = {3, 4, 2};
    auto record = [&](TestPool& pool) {
        DistRecord r{};
        r.Level = 10;
        r.ReorderLevel = 4;
        r.OrderMax = 1e9;
        r.DemandSamples = demand.data();
        r.SampleCount = 3;
        r.Host = pool.Host();
        return r;
    };
    for (long n = 1; n <= 2; ++n) {  // the positions, then the cells
        TestPool pool;
        pool.FailAt = n;
        DistRecord r = record(pool);
        EXPECT_EQ(SimulatePositionOffsets(r), kStatusNoMemory) << n;
        EXPECT_TRUE(pool.Live.empty()) << n;
        EXPECT_EQ(r.OffsetProbs, nullptr);
    }
    TestPool pool;
    DistRecord empty = record(pool);
    empty.SampleCount = 0;
    ASSERT_EQ(SimulatePositionOffsets(empty), kStatusOk);
    EXPECT_EQ(empty.OffsetCells, 1);
    EXPECT_EQ(empty.OffsetProbs[0], 1.0);
    EXPECT_EQ(empty.OffsetMax - empty.OffsetMin, 0.0);

    DistRecord bad = record(pool);
    bad.Level = NAN;
    EXPECT_EQ(SimulatePositionOffsets(bad), kStatusFailed);
}

// ---------------------------------------------------------------------------
// Levels over offsets
// ---------------------------------------------------------------------------

enum class Which { Ready, Fill, Backorder };

// Closed forms for Normal(mu, sigma) demand over one review period and no
// lead time (n = 1), as the continuous model evaluates it.
double Phi(double z) { return 0.5 * std::erfc(-z / std::sqrt(2.0)); }
double NormalMeasure(Which w, double S, double mu, double sigma) {
    const double z = (S - mu) / sigma;
    const double onHand = sigma * (std::exp(-z * z / 2) / std::sqrt(2 * kPi) + z * Phi(z));
    switch (w) {
    case Which::Ready:
        return S <= 1.053671212772351e-8 ? 0.0 : Phi(z);
    case Which::Fill: {
        double f = (S - onHand) / mu;  // stock consumed over the demand
        if (f <= 0) f = -f;
        return f >= 1 ? 0.99999 : f;
    }
    default:
        return (mu - S + onHand) / mu;  // expected backlog in periods of demand
    }
}

double& Field(DistRecord& r, Which w) {
    return w == Which::Ready ? r.ReadyRate : w == Which::Fill ? r.FillRate : r.BackorderRatio;
}
Status Plain(DistRecord& r, Which w) {
    return w == Which::Ready  ? SolveLevelForReadyRate(r)
           : w == Which::Fill ? SolveLevelForFillRate(r)
                              : SolveLevelForBackorderRatio(r);
}
Status OverOffsets(DistRecord& r, Which w) {
    return w == Which::Ready  ? SolveLevelOverOffsetsForReadyRate(r)
           : w == Which::Fill ? SolveLevelOverOffsetsForFillRate(r)
                              : SolveLevelOverOffsetsForBackorderRatio(r);
}

// One count of cells for the histogram and every search over it, also where
// the offsets round differently from the span.  Nothing is ordered; the
// positions after ordering are 0.35, -0.05, -1.15, -1.55 and -2.65, and in
// doubles max - min = 0.35 - (-2.65) = 3.0000000000000004, whose 1 + span
// rounds to 4, while OffsetMin = -3.0000000000000004 lies below -3: the
// offsets from S reach the whole units -4 .. 0, five cells, the last one
// empty.  (Cells from the rounded 1 + span alone are four, and a search
// over the offsets rounded down reads a fifth.)
TEST(SimulatePositionOffsets, OneCellCountWhereTheOffsetsRoundAcrossAUnit) {
    std::vector<std::int16_t> flags = {0};
    std::vector<double> demand = {0.4, 1.1, 0.4, 1.1, 0.1};
    TestPool pool;
    DistRecord r{};
    r.Level = 0.35;
    r.ReorderLevel = 0.0;
    r.OrderMax = 1e9;
    r.OrderFlags = flags.data();
    r.CycleLength = 1;
    r.DemandSamples = demand.data();
    r.SampleCount = 5;
    r.Host = pool.Host();
    ASSERT_EQ(SimulatePositionOffsets(r), kStatusOk);
    ASSERT_EQ(r.OffsetMin, -3.0000000000000004);
    EXPECT_EQ(r.OffsetMax, 0.0);
    ASSERT_EQ(r.OffsetCells, 5);
    EXPECT_EQ(r.OffsetWidth, 1.0);
    const double expected[] = {0.2, 0.4, 0.2, 0.2, 0.0};  // from min: 0, 1.1 1.5, 2.6, 3.0
    for (int d = 0; d < 5; ++d) EXPECT_NEAR(r.OffsetProbs[d], expected[d], 1e-15) << d;

    // The search over these offsets with a scratch of 2 (cells - 1) + 1
    // doubles from the pool, as the simulated policy sizes it: every read
    // lies inside the pool's exact blocks (the sanitizer build checks).
    r.ProtectionMean = 100;
    r.ProtectionVar = 400;
    r.ReviewPeriods = 1;
    r.DistType = DistKind::ContinuousModel;
    r.OrderQty = 0;
    r.ReadyRate = 0.9;
    r.OffsetScratch = static_cast<double*>(TestPool::Alloc(&pool, nullptr, sizeof(double) * (2 * 4 + 1)));
    DistRecord plain = r;
    SolveLevelForReadyRate(plain);
    ASSERT_EQ(SolveLevelOverOffsetsForReadyRate(r), kStatusOk);
    // Independently: the first whole shift j from base = S0 - 4 whose
    // average over the cells meets 0.9.
    const double base = plain.Level - 4;
    int k = 5;
    for (int j = 0; j <= 4 && k == 5; ++j) {
        double a = 0;
        for (int d = 0; d <= 4; ++d) a += expected[d] * NormalMeasure(Which::Ready, base + d + j, 100, 20);
        if (0.9 < a) k = j;
    }
    EXPECT_EQ(r.ReorderLevel, std::ceil(std::ceil(base) + k + r.OffsetShift));
}

// Lots too large for single-unit cells.  S = 10, s = 4, demand 3 4 2 5 1 6,
// every period may order in lots of L: 10 -3-> 7 -4-> 3, ordering
// t = 7 -> L, so 3 + L -2-> 1 + L -5-> L - 4 -1-> L - 5.  After ordering:
// 10, 7, L + 3, L + 1, L - 4, L - 5; min 7, max L + 3, span u = L - 4
// (OffsetMax = L - 7, OffsetMin = -3).  Width c = ceil((u + 1) / 65536),
// cells floor(u / c) + 1, a position p in cell floor((p - 7) / c).
struct WideLotCase {
    double Lot;
    double Width;  // by hand
    std::int32_t Cells;
};
const WideLotCase kWideLots[] = {
    {1e8, 1526, 65531},          // 99999997 / 65536 = 1525.9; 99999996 / 1526 = 65530.8
    {2147483647, 32768, 65536},  // 2147483644 / 65536 = 32767.99..; 2147483643 / 32768 = 65535.99..
    {65540, 2, 32769},           // u = 65536: just past single units
};
TEST(SimulatePositionOffsets, WideLotsInABoundedNumberOfCells) {
    for (const WideLotCase& c : kWideLots) {
        SCOPED_TRACE(c.Lot);
        std::vector<double> demand = {3, 4, 2, 5, 1, 6};
        TestPool pool;
        DistRecord r{};
        r.Level = 10;
        r.ReorderLevel = 4;
        r.LotSize = static_cast<std::int32_t>(c.Lot);
        r.OrderMax = 1e18;
        r.DemandSamples = demand.data();
        r.SampleCount = 6;
        r.Host = pool.Host();
        ASSERT_EQ(SimulatePositionOffsets(r), kStatusOk);
        EXPECT_EQ(r.OffsetWidth, c.Width);
        ASSERT_EQ(r.OffsetCells, c.Cells);
        ASSERT_LE(r.OffsetCells, kMaxOffsetCells);
        EXPECT_EQ(r.OffsetMax, c.Lot - 7);
        EXPECT_EQ(r.OffsetMin, -3);
        EXPECT_EQ(r.OffsetShift, -3);
        std::vector<double> expected(static_cast<std::size_t>(c.Cells), 0.0);
        for (double p : {10.0, 7.0, c.Lot + 3, c.Lot + 1, c.Lot - 4, c.Lot - 5})
            expected.at(static_cast<std::size_t>(std::floor((p - 7) / c.Width))) += 1.0 / 6;
        for (std::int32_t d = 0; d < r.OffsetCells; ++d)
            ASSERT_NEAR(r.OffsetProbs[d], expected[static_cast<std::size_t>(d)], 1e-15) << d;
        EXPECT_EQ(pool.Live.size(), 1u);
    }
    // Order minimums M (no lots): t = 7 -> M, the positions 10, 7, M + 3,
    // M + 1, M - 4, M - 5.  10^12: u = 10^12 - 4 in cells of
    // ceil((10^12 - 3) / 65536) = 15258790 units, floor((10^12 - 4) /
    // 15258790) + 1 = 65536 of them.  From 2^53 units on, doubles skip whole
    // numbers: u is taken as 2^53 - 1, in 65536 cells of 2^53 / 65536 = 2^37
    // units, and the positions above fall in the last cell.
    const struct {
        double Minimum, Width;
    } minimums[] = {{1e12, 15258790}, {9.1e15, 137438953472}, {1e150, 137438953472}};
    for (const auto& c : minimums) {
        SCOPED_TRACE(c.Minimum);
        std::vector<double> demand = {3, 4, 2, 5, 1, 6};
        TestPool pool;
        DistRecord m{};
        m.Level = 10;
        m.ReorderLevel = 4;
        m.OrderMin = c.Minimum;
        m.OrderMax = 1e300;
        m.DemandSamples = demand.data();
        m.SampleCount = 6;
        m.Host = pool.Host();
        ASSERT_EQ(SimulatePositionOffsets(m), kStatusOk);
        EXPECT_EQ(m.OffsetWidth, c.Width);
        ASSERT_EQ(m.OffsetCells, 65536);
        for (std::int32_t d = 0; d < m.OffsetCells; ++d)
            ASSERT_EQ(m.OffsetProbs[d], d == 0 ? 2.0 / 6 : d == 65535 ? 4.0 / 6 : 0.0) << d;
    }
}

// The search over wide cells, against the averages of the closed form at
// every whole shift: with the positions of the case above (L = 10^8) and
// Normal(100, 20) demand, every position in the last cell is ready for
// sure, so the average at a shift x of the lowest position is M(x)/3 + 2/3
// over wide cells (7 and 10 both counted at 7) and (M(x) + M(x + 3))/6 +
// 2/3 over single units.  The reorder level is the first whole shift x
// meeting the target, plus the distance s - min = -3 from the lowest
// position to the reorder level.
TEST(SolveLevelOverOffsets, WideCellsFindTheFirstWholeShift) {
    const double mu = 100, sigma = 20, lot = 1e8;
    std::vector<double> demand = {3, 4, 2, 5, 1, 6};
    struct Case {
        Which W;
        double Target;
        bool Continuous;
    };
    const Case cases[] = {{Which::Ready, 0.9, false},
                          {Which::Ready, 0.8, true},
                          {Which::Ready, 0.97, false},
                          {Which::Backorder, 0.001, false},
                          {Which::Backorder, 0.0004, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Target);
        TestPool pool;
        DistRecord r{};
        r.Level = 10;
        r.ReorderLevel = 4;
        r.LotSize = static_cast<std::int32_t>(lot);
        r.OrderMax = 1e18;
        r.DemandSamples = demand.data();
        r.SampleCount = 6;
        r.Host = pool.Host();
        ASSERT_EQ(SimulatePositionOffsets(r), kStatusOk);
        ASSERT_EQ(r.OffsetWidth, 1526);
        r.ProtectionMean = mu;
        r.ProtectionVar = sigma * sigma;
        r.ReviewPeriods = 1;
        r.DistType = DistKind::ContinuousModel;
        r.ContinuousLevels = c.Continuous ? 1 : 0;
        r.OrderQty = 0;
        Field(r, c.W) = c.Target;
        DistRecord plain = r;
        Plain(plain, c.W);
        ASSERT_EQ(OverOffsets(r, c.W), kStatusOk);

        // The first whole shift from base = S0 - 65530 c that meets the
        // target, by bisection over the closed form (the averages are
        // monotone); `spread` 0 for wide cells, 3 for single units.
        const double base = plain.Level - 65530.0 * 1526.0;
        auto meets = [&](double x, double spread) {
            // The four positions about 10^8 above: ready (no backlog) for sure.
            const double top = NormalMeasure(c.W, x + 65530.0 * 1526.0, mu, sigma);
            const double low = NormalMeasure(c.W, x, mu, sigma) + NormalMeasure(c.W, x + spread, mu, sigma);
            const double a = low / 6 + 4 * top / 6;
            return c.W == Which::Backorder ? a < c.Target : c.Target < a;
        };
        auto first = [&](double spread) {
            double lo = 0, hi = 65530.0 * 1526.0;  // lo fails, hi meets
            EXPECT_FALSE(meets(base + lo, spread));
            EXPECT_TRUE(meets(base + hi, spread));
            while (lo + 1 < hi) {
                const double mid = std::floor((lo + hi) / 2);
                (meets(base + mid, spread) ? hi : lo) = mid;
            }
            return hi;
        };
        const double wide = first(0), unit = first(3);
        double reorder = std::ceil(base) + wide - 3;
        if (!c.Continuous) reorder = std::ceil(reorder);
        EXPECT_EQ(r.ReorderLevel, reorder);
        EXPECT_EQ(r.Level, reorder);  // OrderQty 0
        EXPECT_EQ(Field(r, c.W), c.Target);
        // Counting 10 at 7 asks for at most 3 units more than single units
        // do, and never less; both well inside one cell of 1526 units.
        EXPECT_GE(wide, unit);
        EXPECT_LE(wide, unit + 3);
        EXPECT_GT(wide, unit) << "the case should tell them apart";

        // Order minimums of 10^12 and 10^150 instead of the lot: the same
        // two positions in the first cell and the others as far above as
        // makes no difference; the same lowest position meets the target,
        // so the same reorder level (with integer levels, as the shift from
        // a base near -2^53 keeps no fraction).
        if (c.Continuous) continue;
        for (double minimum : {1e12, 1e150}) {
            TestPool other;
            DistRecord m = r;
            m.LotSize = 1;
            m.OrderMin = minimum;
            m.OrderMax = 1e300;
            m.Level = 10;
            m.ReorderLevel = 4;
            m.OffsetScratch = nullptr;
            m.Host = other.Host();
            ASSERT_EQ(SimulatePositionOffsets(m), kStatusOk);
            ASSERT_EQ(OverOffsets(m, c.W), kStatusOk);
            EXPECT_EQ(m.ReorderLevel, reorder) << minimum;
        }
    }
}

TEST(SolveLevelOverOffsets, FirstShiftWhoseAverageMeetsTheTarget) {
    const double mu = 100, sigma = 20;
    std::vector<double> probs = {0.2, 0.3, 0.1, 0.4};
    struct Case {
        Which W;
        double Target;
        bool Continuous;
    };
    const Case cases[] = {{Which::Ready, 0.9, false},
                          {Which::Fill, 0.99, false},
                          {Which::Backorder, 0.02, false},
                          {Which::Ready, 0.75, true},
                          {Which::Backorder, 0.005, true}};
    for (const Case& c : cases) {
        TestPool pool;
        DistRecord r{};
        r.ProtectionMean = mu;
        r.ProtectionVar = sigma * sigma;
        r.ReviewPeriods = 1;
        r.DistType = DistKind::ContinuousModel;
        r.ContinuousLevels = c.Continuous ? 1 : 0;
        r.OrderQty = 7.5;
        r.OffsetProbs = probs.data();
        r.OffsetCells = 4;
        r.OffsetMax = 0;
        r.OffsetMin = -3;
        r.OffsetShift = -2.5;
        r.Host = pool.Host();
        Field(r, c.W) = c.Target;
        DistRecord plain = r;
        Plain(plain, c.W);
        const double s0 = plain.Level;

        ASSERT_EQ(OverOffsets(r, c.W), kStatusOk);
        // Independently: the averages over the offsets of the closed form,
        // scanned from the lowest shift.
        const int w = 3;
        const double base = s0 - w;
        int k = w + 1;
        for (int j = 0; j <= w; ++j) {
            double a = 0.0;
            for (int d = 0; d <= w; ++d) a += probs[d] * NormalMeasure(c.W, base + d + j, mu, sigma);
            const bool met = c.W == Which::Backorder ? a < c.Target : c.Target < a;
            if (met) {
                k = j;
                break;
            }
        }
        ASSERT_LE(k, w) << "the case should find its shift inside the offsets";
        double reorder = std::ceil(base) + k - 2.5;
        if (!c.Continuous) reorder = std::ceil(reorder);
        EXPECT_EQ(r.ReorderLevel, reorder) << static_cast<int>(c.W) << " target " << c.Target;
        EXPECT_EQ(r.Level, 7.0 + reorder);
        EXPECT_EQ(Field(r, c.W), c.Target);
        EXPECT_TRUE(pool.Live.empty());  // the scratch array taken was returned
    }
}

TEST(SolveLevelOverOffsets, NarrowSpanDeterministicDemandAndMemory) {
    std::vector<double> probs = {0.5, 0.5};
    DistRecord r{};
    r.ProtectionMean = 100;
    r.ProtectionVar = 400;
    r.ReviewPeriods = 1;
    r.DistType = DistKind::ContinuousModel;
    r.OrderQty = 7.5;
    r.OffsetProbs = probs.data();
    r.OffsetCells = 2;  // offsets 0 and 1: the plain result stands
    r.OffsetMax = 0.5;
    r.OffsetMin = -1;
    r.ReadyRate = 0.9;
    DistRecord plain = r;
    SolveLevelForReadyRate(plain);
    ASSERT_EQ(SolveLevelOverOffsetsForReadyRate(r), kStatusOk);
    EXPECT_EQ(r.Level, plain.Level);
    EXPECT_EQ(r.ReorderLevel, plain.Level - 1);

    DistRecord det = r;
    det.ProtectionMean = 99.2;
    det.ProtectionVar = 0;
    SolveLevelOverOffsetsForFillRate(det);
    EXPECT_EQ(det.Level, 100.0);
    EXPECT_EQ(det.ReorderLevel, 92.5);  // Level - OrderQty

    // A wide span needs a scratch array: from the pool when none is given.
    std::vector<double> wide = {0.25, 0.25, 0.25, 0.25};
    TestPool pool;
    pool.FailAt = 1;
    DistRecord m = r;
    m.OffsetProbs = wide.data();
    m.OffsetCells = 4;
    m.OffsetMin = -3;
    m.Host = pool.Host();
    EXPECT_EQ(SolveLevelOverOffsetsForReadyRate(m), kStatusNoMemory);
    std::vector<double> scratch(7);
    m.OffsetScratch = scratch.data();
    EXPECT_EQ(SolveLevelOverOffsetsForReadyRate(m), kStatusOk);
    EXPECT_EQ(pool.Requests, 1);  // the caller's scratch is used, nothing taken
    m.OffsetProbs = nullptr;
    EXPECT_EQ(SolveLevelOverOffsetsForReadyRate(m), kStatusFailed);
}

}  // namespace
