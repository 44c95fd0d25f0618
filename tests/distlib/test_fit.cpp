// Fitting: the documented cases, reproduction of mean and variance from the
// closed-form moments of each fitted type, the choice between the fits, and
// moments outside the callers' guarantee.

#include "distlib/distlib.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace tov::dist;

namespace {

struct Moments {
    double Mean;
    double Var;
};

// Closed-form moments of a fitted distribution, from its parameters.
Moments MomentsOf(DistKind k, const DistParams& p) {
    auto mix = [](double q, Moments a, Moments b) {
        const double mean = q * a.Mean + (1 - q) * b.Mean;
        const double second = q * (a.Var + a.Mean * a.Mean) + (1 - q) * (b.Var + b.Mean * b.Mean);
        return Moments{mean, second - mean * mean};
    };
    auto binom = [](double n, double pr) { return Moments{n * pr, n * pr * (1 - pr)}; };
    auto negbin = [](double r, double pr) { return Moments{r * (1 - pr) / pr, r * (1 - pr) / (pr * pr)}; };
    switch (k) {
    case DistKind::Poisson:
        return {p.Lambda, p.Lambda};
    case DistKind::Normal:
        return {p.Mean, p.StdDev * p.StdDev};
    case DistKind::TwoPoint: {
        const double h = p.TwoPointHigh, q = p.TwoPointProb;
        const double mean = q * h + (1 - q) * (h - 1);
        return {mean, q * h * h + (1 - q) * (h - 1) * (h - 1) - mean * mean};
    }
    case DistKind::MixedBinomial:
        return mix(p.MixBinWeight, binom(p.MixBinK, p.MixBinP), binom(p.MixBinK + 1, p.MixBinP));
    case DistKind::MixedNegBinomial:
        return mix(p.MixNegBinWeight, negbin(p.MixNegBinK, p.MixNegBinP),
                   negbin(p.MixNegBinK + 1, p.MixNegBinP));
    case DistKind::MixedGeometric:
        return mix(p.MixGeoWeight, negbin(1, p.MixGeoP1), negbin(1, p.MixGeoP2));
    case DistKind::MixedNormal:
        return mix(p.Weight1, {p.Mean1, p.StdDev1 * p.StdDev1}, {p.Mean2, p.StdDev2 * p.StdDev2});
    default:
        return {NAN, NAN};
    }
}

class FitTest : public ::testing::Test {};

}  // namespace

TEST_F(FitTest, DocumentedCases) {
    DistParams p{};
    // m = 2.3, v = 0.1 < 0.3 * 0.7: values 2 and 3, P(3) = 0.3.
    ASSERT_EQ(FitDiscrete(2.3, 0.1, p), DistKind::TwoPoint);
    EXPECT_EQ(p.TwoPointHigh, 3.0);
    EXPECT_NEAR(p.TwoPointProb, 0.3, 1e-15);
    // m = 3, v = 3: a = 0.
    p = {};
    ASSERT_EQ(FitDiscrete(3.0, 3.0, p), DistKind::Poisson);
    EXPECT_EQ(p.Lambda, 3.0);
    // m = 3, v = 0: a = -1/3, k = 3, q = 1, p = 1 capped: Binomial(3, 0.99999).
    p = {};
    ASSERT_EQ(FitDiscrete(3.0, 0.0, p), DistKind::MixedBinomial);
    EXPECT_EQ(p.MixBinK, 3.0);
    EXPECT_NEAR(p.MixBinWeight, 1.0, 1e-15);
    EXPECT_EQ(p.MixBinP, 0.99999);
    // m = 4, v = 20: a = 1, p1 = p2 = 1/(m+1), q = 1/2.
    p = {};
    ASSERT_EQ(FitDiscrete(4.0, 20.0, p), DistKind::MixedGeometric);
    EXPECT_NEAR(p.MixGeoP1, 0.2, 1e-15);
    EXPECT_NEAR(p.MixGeoP2, 0.2, 1e-15);
    EXPECT_EQ(p.MixGeoWeight, 0.5);
    // m = 10, v = 16: coefficient of variation 0.4 <= 0.429858.
    p = {};
    ASSERT_EQ(FitContinuous(10.0, 16.0, p), DistKind::Normal);
    EXPECT_EQ(p.Mean, 10.0);
    EXPECT_EQ(p.StdDev, 4.0);
    // m = 10, v = 100: r = 2/1.184777900164 > 1.
    p = {};
    ASSERT_EQ(FitContinuous(10.0, 100.0, p), DistKind::MixedNormal);
    EXPECT_NEAR(p.StdDev1, 0.429858 * p.Mean1, 1e-12);
    EXPECT_NEAR(p.StdDev2, 0.429858 * p.Mean2, 1e-12);
    const double c = p.Mean2 / p.Mean1;
    EXPECT_NEAR(p.Weight1, c / (1 + c), 1e-15);
    const double r = 2.0 / 1.184777900164;
    EXPECT_NEAR(c, std::pow(std::sqrt(r) - std::sqrt(r - 1), 2), 1e-14);
}

TEST_F(FitTest, OnlyTheChosenTypesParametersAreWritten) {
    DistParams p{};
    const double sentinel = -12345.0;
    double* fields = &p.Mean;
    const int count = sizeof(DistParams) / sizeof(double);
    for (int i = 0; i < count; ++i) fields[i] = sentinel;
    ASSERT_EQ(FitDiscrete(5.0, 9.0, p), DistKind::MixedNegBinomial);
    for (int i = 0; i < count; ++i) {
        const bool own =
            &fields[i] == &p.MixNegBinK || &fields[i] == &p.MixNegBinP || &fields[i] == &p.MixNegBinWeight;
        if (own)
            EXPECT_NE(fields[i], sentinel) << i;
        else
            EXPECT_EQ(fields[i], sentinel) << i;
    }
}

// Every discrete fit beyond the two-point case reproduces mean and variance
// (while the success probability is not capped); the two-point fit
// reproduces the mean; the continuous fits reproduce both unless the
// component ratio was raised.
TEST_F(FitTest, FitsReproduceMeanAndVariance) {
    std::vector<double> means = {1e-6, 0.01, 0.3,  0.5, 1.0,     2.3, 3.0,
                                 7.7,  10.0, 42.0, 1e3, 12345.6, 1e6, 1e9};
    std::vector<double> cvs = {0.0, 0.001, 0.05, 0.2, 0.43, 0.5, 0.9, 1.0, 1.5, 3.0, 10.0, 100.0};
    int discreteChecked = 0, continuousChecked = 0;
    for (double m : means) {
        for (double cv : cvs) {
            const double v = (cv * m) * (cv * m);
            DistParams p{};
            const DistKind k = FitDiscrete(m, v, p);
            const Moments got = MomentsOf(k, p);
            const bool capped = (k == DistKind::MixedBinomial && p.MixBinP == kProbCap) ||
                                (k == DistKind::MixedNegBinomial && p.MixNegBinP == kProbCap);
            // A capped probability shifts the mean by at most its relative cap.
            EXPECT_NEAR(got.Mean, m, (capped ? 2e-5 : 1e-9) * m)
                << "discrete m=" << m << " v=" << v << " type " << static_cast<int>(k);
            if (k == DistKind::Poisson) {
                // Poisson is chosen while |v/m^2 - 1/m| <= epsilon.
                EXPECT_LE(std::fabs(got.Var - v), kZeroTol * m * m * (1 + 1e-12))
                    << "Poisson m=" << m << " v=" << v;
            } else if (k != DistKind::TwoPoint && !capped) {
                EXPECT_NEAR(got.Var, v, 1e-8 * (v + m))
                    << "discrete m=" << m << " v=" << v << " type " << static_cast<int>(k);
                ++discreteChecked;
            }
            if (k == DistKind::TwoPoint) {
                const double f = m - std::floor(m);
                EXPECT_LT(v, f * (1 - f) + 1e-15);
            }
            DistParams c{};
            const DistKind kc = FitContinuous(m, v, c);
            const Moments gc = MomentsOf(kc, c);
            const bool raised = kc == DistKind::MixedNormal && c.Mean2 / c.Mean1 <= 1.0000001e-5;
            EXPECT_NEAR(gc.Mean, m, 1e-12 * m) << "continuous m=" << m << " v=" << v;
            if (!raised) {
                EXPECT_NEAR(gc.Var, v, 1e-11 * (v + m * m)) << "continuous m=" << m << " v=" << v;
                ++continuousChecked;
            }
            EXPECT_EQ(kc == DistKind::Normal, v <= 0.429858 * 0.429858 * m * m * (1 + 1e-12) || v == 0);
        }
    }
    EXPECT_GT(discreteChecked, 80);
    EXPECT_GT(continuousChecked, 120);
}

// Over-dispersion so slight that the negative binomial would need a success
// probability above 0.99999: the Poisson keeps the mean (the capped negative
// binomial of m = 60.0001, v = 60.0002 had mean 360), and its variance m is
// within 1e-5 m of v.
TEST_F(FitTest, SlightOverDispersionKeepsTheMean) {
    for (double m : {5.0, 60.0001, 1000.0}) {
        for (double excess : {2e-8, 1e-7, 1e-6, 5e-6}) {
            const double v = m * (1 + excess);
            DistParams p{};
            const DistKind k = FitDiscrete(m, v, p);
            const Moments got = MomentsOf(k, p);
            EXPECT_NEAR(got.Mean, m, 1e-9 * m) << m << " " << v << " type " << static_cast<int>(k);
            EXPECT_NEAR(got.Var, v, 1e-5 * m) << m << " " << v << " type " << static_cast<int>(k);
            if (k == DistKind::MixedNegBinomial) {
                EXPECT_LE(p.MixNegBinP, kProbCap);
            }
        }
    }
}

TEST_F(FitTest, FittedParametersAreValidProbabilities) {
    for (double m : {1e-7, 0.2, 0.999, 1.0, 1.5, 4.0, 99.5, 1e5, 1e8}) {
        for (double v : {0.0, 1e-8, 0.1, 1.0, m, 2 * m, m * m, 1e4 * m * m, 1e300}) {
            DistParams p{};
            const DistKind k = FitDiscrete(m, v, p);
            switch (k) {
            case DistKind::MixedBinomial:
                EXPECT_TRUE(p.MixBinP > 0 && p.MixBinP <= kProbCap) << m << " " << v;
                EXPECT_TRUE(p.MixBinWeight >= 0 && p.MixBinWeight <= 1) << m << " " << v;
                EXPECT_GE(p.MixBinK, 0.0);
                break;
            case DistKind::MixedNegBinomial:
                EXPECT_TRUE(p.MixNegBinP > 0 && p.MixNegBinP <= kProbCap) << m << " " << v;
                EXPECT_TRUE(p.MixNegBinWeight >= 0 && p.MixNegBinWeight <= 1) << m << " " << v;
                EXPECT_GE(p.MixNegBinK, 1.0);
                break;
            case DistKind::MixedGeometric:
                EXPECT_TRUE(p.MixGeoP1 >= 0 && p.MixGeoP1 <= 1 && p.MixGeoP2 > 0 && p.MixGeoP2 <= 1)
                    << m << " " << v;
                EXPECT_TRUE(p.MixGeoWeight >= 0 && p.MixGeoWeight <= 1) << m << " " << v;
                break;
            case DistKind::TwoPoint:
                EXPECT_TRUE(p.TwoPointProb >= 0 && p.TwoPointProb < 1) << m << " " << v;
                break;
            case DistKind::Poisson:
                EXPECT_EQ(p.Lambda, m);
                break;
            default:
                ADD_FAILURE() << "unexpected type " << static_cast<int>(k);
            }
        }
    }
}

TEST_F(FitTest, FitDistributionFollowsRequestAndTable) {
    struct Case {
        DistKind request;
        DistKind expected;
    };
    const Case cases[] = {{DistKind::ContinuousModel, DistKind::MixedNormal},
                          {DistKind::DiscreteModel, DistKind::MixedGeometric},
                          {DistKind::None, DistKind::MixedGeometric},
                          {DistKind::Poisson, DistKind::MixedGeometric}};
    for (const Case& c : cases) {
        DistRecord r{};
        r.DistType = c.request;
        EXPECT_EQ(FitDistribution(r, 4.0, 20.0), c.expected);
        EXPECT_EQ(r.DistType, c.expected);
    }
    // With the table every request is fitted continuously.
    static std::vector<unsigned char> block(kNormalTableBytes);
    HostRecord host{};
    host.Alloc = [](void*, void*, std::size_t) -> void* { return block.data(); };
    ASSERT_EQ(BuildNormalTable(host, true, nullptr), kStatusOk);
    DistRecord r{};
    r.Host = &host;
    r.DistType = DistKind::DiscreteModel;
    EXPECT_EQ(FitDistribution(r, 4.0, 20.0), DistKind::MixedNormal);
}

TEST_F(FitTest, MomentsOutsideTheCallersGuarantee) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    DistParams p{};
    // No demand: everything at 0.
    ASSERT_EQ(FitDiscrete(0.0, 0.0, p), DistKind::TwoPoint);
    EXPECT_EQ(p.TwoPointHigh, 1.0);
    EXPECT_EQ(p.TwoPointProb, 0.0);
    ASSERT_EQ(FitDiscrete(-3.0, 5.0, p), DistKind::TwoPoint);
    EXPECT_EQ(MomentsOf(DistKind::TwoPoint, p).Mean, 0.0);
    // A negative variance counts as 0: integer mean 3 keeps its mean.
    ASSERT_EQ(FitDiscrete(3.0, -1.0, p), DistKind::MixedBinomial);
    EXPECT_NEAR(MomentsOf(DistKind::MixedBinomial, p).Mean, 3.0, 1e-4);
    // Missing, NaN and infinite moments give a fit whose evaluations are missing.
    for (double m : {MissingValue(), nan, inf}) {
        p = {};
        ASSERT_EQ(FitDiscrete(m, 1.0, p), DistKind::Poisson);
        EXPECT_TRUE(IsMissing(p.Lambda));
        DistRecord r{};
        r.DistType = DistKind::Poisson;
        r.Params = p;
        r.Level = 3.0;
        DistCdf(r);
        EXPECT_TRUE(IsMissing(r.Cdf));
    }
    p = {};
    ASSERT_EQ(FitDiscrete(2.0, inf, p), DistKind::Poisson);
    EXPECT_TRUE(IsMissing(p.Lambda));
    // Huge variance: a valid geometric mixture, no NaN.
    p = {};
    ASSERT_EQ(FitDiscrete(1e-8, 1e300, p), DistKind::MixedGeometric);
    EXPECT_FALSE(std::isnan(p.MixGeoP1) || std::isnan(p.MixGeoP2) || std::isnan(p.MixGeoWeight));
    // Continuous fit of no demand or of missing moments is a plain normal.
    EXPECT_EQ(FitContinuous(0.0, 4.0, p), DistKind::Normal);
    EXPECT_EQ(p.StdDev, 2.0);
    EXPECT_EQ(FitContinuous(nan, 4.0, p), DistKind::Normal);
    EXPECT_TRUE(std::isnan(p.Mean));
}
