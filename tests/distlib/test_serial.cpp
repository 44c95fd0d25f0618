// Serial chains against an independent evaluation of the chain with normal
// demand (the platform's erfc): the fractile of a single stage, a stage that
// needs no stock, the last stage's fractile with real levels, the smallest
// whole levels of two- and three-stage chains, and the iteration limit.

#include "distlib/distlib.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace tov::dist;

namespace {

double Phi(double z) { return 0.5 * std::erfc(-z / std::sqrt(2.0)); }
double SmallPhi(double z) { return std::exp(-z * z / 2) / std::sqrt(2 * 3.14159265358979323846); }

// One stage as the reference sees it: demand per period (e, v), lead time
// L, review R, level S.
struct RefStage {
    double E, V;
    int L, R;
    double S;
};

// Ready rate of an order-up-to level S over a protection interval of n = L +
// R periods with normal demand (pm, pv): the average over the review
// sub-intervals d = n, n - 1, ..., L + 1 of P(D_d <= S), D_d ~ N(pm d/n,
// pv d/n).
double ReadyRate(double s, double pm, double pv, int lead, int review) {
    if (s <= 0) return 0;
    const double n = lead + review;
    double sum = 0;
    for (int j = 0; j < review; ++j) {
        const double d = n - j;
        sum += Phi((s - pm * d / n) / std::sqrt(pv * d / n));
    }
    return sum / review;
}

// Backlog (D_d - S)+ mixed over the same sub-intervals: (mean, variance),
// with E[(D - S)+] = sd (phi(z) - z (1 - Phi(z))) and E[((D - S)+)^2] =
// sd^2 ((z^2 + 1)(1 - Phi(z)) - z phi(z)), z = (S - m)/sd.
void PeriodBacklog(double s, double pm, double pv, int lead, int review, double& mean, double& var) {
    const double n = lead + review;
    double m1 = 0, m2 = 0;
    for (int j = 0; j < review; ++j) {
        const double d = n - j;
        const double sd = std::sqrt(pv * d / n), z = (s - pm * d / n) / sd;
        const double b = sd * (SmallPhi(z) - z * (1 - Phi(z)));
        m1 += b;
        m2 += sd * sd * ((z * z + 1) * (1 - Phi(z)) - z * SmallPhi(z));
    }
    mean = m1 / review;
    var = m2 / review - mean * mean;
}

// The chain's ready rate at stage 0: the top stage sees its own demand over
// L + R periods; every stage below waits the delay of the one above, d =
// b/e periods with variance (s e - b v)/e^3 (Little's law on the upstream
// backlog b, s), so its demand is N(e T, v T + e^2 dv) with T = L + R + d.
double ChainReadyRate(const std::vector<RefStage>& chain) {
    double dm = 0, dv = 0;
    for (int i = static_cast<int>(chain.size()) - 1; i >= 0; --i) {
        const RefStage& st = chain[static_cast<std::size_t>(i)];
        const double t = st.L + st.R + dm;
        const double pm = st.E * t, pv = st.V * t + st.E * st.E * dv;
        if (i == 0) return ReadyRate(st.S, pm, pv, st.L, st.R);
        double b, s;
        PeriodBacklog(st.S, pm, pv, st.L, st.R, b, s);
        dm = b / st.E;
        dv = std::max(0.0, (s * st.E - b * st.V) / (st.E * st.E * st.E));
    }
    return 0;
}

// Library records of the same chain, levels 0, continuous demand model.
std::vector<DistRecord> ChainRecords(const std::vector<RefStage>& chain, const std::vector<double>& h,
                                     double p, bool continuous) {
    std::vector<DistRecord> recs(chain.size());
    for (std::size_t i = 0; i < chain.size(); ++i) {
        DistRecord& r = recs[i];
        const int n = chain[i].L + chain[i].R;
        r.ContinuousLevels = continuous ? 1 : 0;
        r.HoldingCost = h[i];
        r.PenaltyCost = i == 0 ? p : 0;
        r.LeadTimePeriods = chain[i].L;
        r.ReviewPeriods = chain[i].R;
        r.ProtectionMean = chain[i].E * n;
        r.ProtectionVar = chain[i].V * n;
        r.DistType = DistKind::ContinuousModel;
    }
    return recs;
}

// The smallest whole level x >= 1 of stage j at which the chain reaches c;
// fails the test when some level lies within the search's tolerance of c
// (either answer would then be right).
int SmallestStageLevel(std::vector<RefStage> chain, std::size_t j, double c) {
    for (int x = 1; x < 100000; ++x) {
        chain[j].S = x;
        const double rate = ChainReadyRate(chain);
        EXPECT_GT(std::fabs(rate - c), 2e-5) << "ambiguous case at level " << x;
        if (rate >= c) return x;
    }
    return -1;
}

struct LogCounter {
    int Calls = 0;
    static void Hook(void* ctx, std::int32_t set, std::int32_t number) {
        if (set == 748 && number == 313) ++static_cast<LogCounter*>(ctx)->Calls;
    }
};

// The chains' records are handed a host record (no normal table) that
// counts the messages 748/313.
class SerialChain : public ::testing::Test {
protected:
    SerialChain() {
        host_.LogMessage = &LogCounter::Hook;
        host_.Ctx = &log_;
    }
    std::vector<DistRecord> Records(const std::vector<RefStage>& chain, const std::vector<double>& h,
                                    double p, bool continuous) {
        std::vector<DistRecord> recs = ChainRecords(chain, h, p, continuous);
        for (DistRecord& r : recs) r.Host = &host_;
        return recs;
    }
    LogCounter log_;
    HostRecord host_{};
};

TEST_F(SerialChain, OneStageMeetsThePenaltyFractile) {
    struct Case {
        double H, P, Target;
    };
    // p/(h + p), the holding cost raised to 2^-26.5 and the target capped
    // at 0.99999.
    const Case cases[] = {{1, 9, 0.9}, {3, 1, 0.25}, {0, 9, 0.99999}, {-2, 9, 0.99999}};
    for (const Case& c : cases) {
        const RefStage stage{20, 16, 2, 1, 0};
        std::vector<DistRecord> recs = Records({stage}, {c.H}, c.P, false);
        ASSERT_EQ(SolveSerialChain(1, recs.data()), kStatusOk);
        EXPECT_EQ(recs[0].ReadyRate, c.Target) << c.H << " " << c.P;
        // N(60, 48) over three periods, one review period. The level search
        // accepts a level whose ready rate is within 1e-5 (relative) of the
        // target, else the smallest above it: the level lies between the
        // first level within that tolerance and the last one (or the smallest
        // above the target, when later).
        const double tol = 1e-5 * c.Target;
        auto rate = [](int x) { return ReadyRate(x, 60, 48, 2, 1); };
        int lowest = 0, highest = 0;
        while (rate(lowest) < c.Target - tol) ++lowest;
        while (!(c.Target < rate(highest))) ++highest;
        while (std::fabs(rate(highest + 1) - c.Target) <= tol) ++highest;
        const double s = recs[0].Level;
        EXPECT_GE(s, lowest) << c.H << " " << c.P;
        EXPECT_LE(s, highest) << c.H << " " << c.P;
        EXPECT_EQ(s, std::ceil(s));
        // Fill rate (E[(S - D_2)+] - E[(S - D_3)+]) / 20 and backorder ratio
        // E[(D_3 - S)+] / 20 at that level.
        auto on_hand = [&](double m, double v) {
            const double sd = std::sqrt(v), z = (s - m) / sd;
            return sd * (SmallPhi(z) + z * Phi(z));
        };
        EXPECT_NEAR(recs[0].FillRate, (on_hand(40, 32) - on_hand(60, 48)) / 20, 1e-9);
        double b, var;
        PeriodBacklog(s, 60, 48, 2, 1, b, var);
        EXPECT_NEAR(recs[0].BackorderRatio, b / 20, 1e-8);
    }
    EXPECT_EQ(log_.Calls, 0);
}

TEST_F(SerialChain, WholeLevelsAreTheSmallestThatReachEachFractile) {
    // Two stages, h = (2, 1), p = 8: stage 0 alone meets (1 + 8)/(2 + 8) =
    // 0.9, stage 1 (the last) brings the chain to 8/(2 + 8) = 0.8.
    {
        std::vector<RefStage> chain = {{20, 16, 1, 1, 0}, {20, 16, 2, 1, 0}};
        std::vector<DistRecord> recs = Records(chain, {2, 1}, 8, false);
        ASSERT_EQ(SolveSerialChain(2, recs.data()), kStatusOk);
        // 40 + 1.2816 sqrt(32) = 47.25.
        EXPECT_EQ(recs[0].Level, 48);
        chain[0].S = 48;
        const int s1 = SmallestStageLevel(chain, 1, 0.8);
        EXPECT_EQ(recs[1].Level, s1);
        chain[1].S = s1;
        EXPECT_NEAR(recs[0].ReadyRate, ChainReadyRate(chain), 1e-9);
        EXPECT_NEAR(recs[1].ReadyRate, ReadyRate(s1, 60, 48, 2, 1), 1e-9);
        double b, var;
        PeriodBacklog(s1, 60, 48, 2, 1, b, var);
        EXPECT_NEAR(recs[1].DelayMean, b / 20, 1e-9);
    }
    // Three stages with review periods of 2, h = (3, 2, 1), p = 17: stage 0
    // meets 19/20, the chain 1 .. 0 reaches 18/20, the chain 2 .. 0 17/20.
    {
        std::vector<RefStage> chain = {{10, 9, 1, 2, 0}, {30, 20, 1, 1, 0}, {50, 40, 3, 2, 0}};
        std::vector<DistRecord> recs = Records(chain, {3, 2, 1}, 17, false);
        ASSERT_EQ(SolveSerialChain(3, recs.data()), kStatusOk);
        int s0 = 0;
        while (!(0.95 < ReadyRate(s0, 30, 27, 1, 2))) ++s0;
        EXPECT_EQ(recs[0].Level, s0);
        chain[0].S = s0;
        std::vector<RefStage> lower(chain.begin(), chain.begin() + 2);
        const int s1 = SmallestStageLevel(lower, 1, 0.9);
        EXPECT_EQ(recs[1].Level, s1);
        chain[1].S = s1;
        const int s2 = SmallestStageLevel(chain, 2, 0.85);
        EXPECT_EQ(recs[2].Level, s2);
        chain[2].S = s2;
        EXPECT_NEAR(recs[0].ReadyRate, ChainReadyRate(chain), 1e-9);
        EXPECT_GE(recs[0].ReadyRate, 0.85);
    }
    EXPECT_EQ(log_.Calls, 0);
}

TEST_F(SerialChain, RealLevelsBringTheChainToTheLastFractile) {
    // h = (2, 1), p = 8: the last stage's fractile is p/(h_0 + p) = 0.8,
    // reached to within 1e-5 by a level that is not a whole number.
    std::vector<RefStage> chain = {{20, 16, 1, 1, 0}, {20, 16, 2, 1, 0}};
    std::vector<DistRecord> recs = Records(chain, {2, 1}, 8, true);
    ASSERT_EQ(SolveSerialChain(2, recs.data()), kStatusOk);
    // Stage 0 alone: P(N(40, 32) <= S) = 0.9 at 40 + 1.2815516 sqrt(32).
    const double exact0 = 40 + 1.2815515655446004 * std::sqrt(32.0);
    EXPECT_GE(recs[0].Level, exact0 * (1 - 1e-9));
    EXPECT_LE(recs[0].Level, exact0 * 1.002);
    chain[0].S = recs[0].Level;
    chain[1].S = recs[1].Level;
    EXPECT_NE(recs[1].Level, std::floor(recs[1].Level));
    EXPECT_NEAR(ChainReadyRate(chain), 0.8, 1e-5 + 1e-9);
    EXPECT_NEAR(recs[0].ReadyRate, ChainReadyRate(chain), 1e-9);
    EXPECT_EQ(log_.Calls, 0);
}

TEST_F(SerialChain, AStageThatNeedsNoStockKeepsLevelZero) {
    // h = (10, 9.99), p = 1: stage 0 alone meets 10.99/11, while the chain
    // only has to reach 1/11. With nothing at stage 1 stage 0 waits one
    // period (E[D_1]/20 = 1): P(N(60, 48) <= 58) = 0.39 > 1/11.
    std::vector<RefStage> chain = {{20, 16, 1, 1, 0}, {20, 16, 0, 1, 0}};
    std::vector<DistRecord> recs = Records(chain, {10, 9.99}, 1, false);
    ASSERT_EQ(SolveSerialChain(2, recs.data()), kStatusOk);
    int s0 = 0;
    while (!(10.99 / 11 < ReadyRate(s0, 40, 32, 1, 1))) ++s0;
    EXPECT_EQ(recs[0].Level, s0);
    EXPECT_EQ(recs[1].Level, 0);
    chain[0].S = s0;
    const double rate = ChainReadyRate(chain);
    EXPECT_GT(rate, 1.0 / 11);
    EXPECT_NEAR(recs[0].ReadyRate, rate, 1e-6);
    EXPECT_EQ(recs[1].ReadyRate, 0);
    EXPECT_NEAR(recs[1].DelayMean, 1, 1e-6);
}

TEST_F(SerialChain, SearchStopsAtItsIterationLimit) {
    // Stage 1 serves 1e35 units a period: its level must reach that order
    // before stage 0 (10 a period, level 14) stops waiting two periods, more
    // than 100 doublings above 14. The doubling stops at its limit with
    // message 313 and the bisection above 14 * 2^99 ends too (at its limit or
    // when the levels run out of precision), keeping a finite level.
    const std::vector<RefStage> chain = {{10, 4, 0, 1, 0}, {1e35, 1e68, 1, 1, 0}};
    std::vector<DistRecord> recs = Records(chain, {2, 1}, 18, false);
    ASSERT_EQ(SolveSerialChain(2, recs.data()), kStatusOk);
    EXPECT_EQ(recs[0].Level, 14);  // 10 + 1.645 * 2 = 13.3
    EXPECT_GE(log_.Calls, 1);
    EXPECT_TRUE(std::isfinite(recs[1].Level));
    EXPECT_GT(recs[1].Level, 14 * std::pow(2.0, 99));
}

TEST_F(SerialChain, StageWithoutDemandCausesNoDelay) {
    // An upstream stage whose demand is 0: no waiting (not 0/0) and the
    // chain is that of stage 0 alone.
    const std::vector<RefStage> chain = {{20, 16, 1, 1, 0}, {0, 0, 2, 1, 0}};
    std::vector<DistRecord> recs = Records(chain, {2, 1}, 8, false);
    ASSERT_EQ(SolveSerialChain(2, recs.data()), kStatusOk);
    EXPECT_EQ(recs[0].Level, 48);
    EXPECT_EQ(recs[1].DelayMean, 0);
    EXPECT_EQ(recs[1].DelayVar, 0);
    EXPECT_NEAR(recs[0].ReadyRate, ReadyRate(48, 40, 32, 1, 1), 1e-9);
}

}  // namespace
