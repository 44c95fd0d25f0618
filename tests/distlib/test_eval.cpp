// Distribution evaluation: probabilities, distribution functions, on-hand
// and backlog moments of all seven types against sums over an independently
// computed probability mass function (discrete types) and the closed forms
// of the normal loss function computed with the platform's erfc (normal
// types); monotonicity, the backlog identity, MeanOnly, missing levels.

#include "distlib/distlib.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace tov::dist;

namespace {

// Input for one fit, shared by the EvalEdges loops and the parameterized tests. The values m and v
// are passed to the fit as mean and variance, and the flag picks the continuous or discrete fit;
// FitsTheExpectedType compares the outcome with the expected kind.
struct Case {
    const char* name;
    double m, v;
    bool continuous;
    DistKind expected;
};

const Case kCases[] = {
    {"Poisson", 6.0, 6.0, false, DistKind::Poisson},
    {"Normal", 20.0, 25.0, true, DistKind::Normal},
    {"TwoPoint", 2.3, 0.1, false, DistKind::TwoPoint},
    {"MixedBinomial", 8.0, 4.0, false, DistKind::MixedBinomial},
    {"MixedNegBinomial", 8.0, 20.0, false, DistKind::MixedNegBinomial},
    {"MixedGeometric", 5.0, 60.0, false, DistKind::MixedGeometric},
    {"MixedNormal", 10.0, 100.0, true, DistKind::MixedNormal},
    {"MixedBinomialLarge", 400.0, 300.0, false, DistKind::MixedBinomial},
    {"MixedNegBinomialLarge", 300.0, 900.0, false, DistKind::MixedNegBinomial},
};

// Fills in only the type and its parameters; the rest of the record is zero. Callers must set
// Level before evaluating, and ProtectionMean and ProtectionVar before asking for backlog moments.
DistRecord Fitted(const Case& c) {
    DistRecord r{};
    r.DistType = c.continuous ? FitContinuous(c.m, c.v, r.Params) : FitDiscrete(c.m, c.v, r.Params);
    return r;
}

// Independent probability mass functions (long double, via lgamma).
long double LnChoose(long double n, long double k) {
    // Works on logarithms because a factorial such as 400! is far outside the range of a double.
    // Needs 0 <= k <= n for a finite result.
    return std::lgamma(n + 1) - std::lgamma(k + 1) - std::lgamma(n - k + 1);
}
long double BinPmf(long double n, long double p, long double k) {
    if (k < 0 || k > n) return 0;
    // At p = 1 the general formula would multiply n - k = 0 by log1p(-1) = -infinity at k = n and
    // give NaN.
    if (p >= 1) return k == n ? 1 : 0;
    return std::exp(LnChoose(n, k) + k * std::log(p) + (n - k) * std::log1p(-p));
}
// Probability of k failures before the r-th success, so the values start at 0 and the mass there
// is p^r.
long double NegBinPmf(long double r, long double p, long double k) {
    return std::exp(LnChoose(k + r - 1, k) + r * std::log(p) + k * std::log1p(-p));
}
// Takes nothing from the library but the fitted parameters, so a disagreement points to the
// evaluation and not to the fit. Binomial and negative binomial mixtures combine sizes K and K + 1
// under a common success probability.
long double ReferencePmf(DistKind type, const DistParams& p, int k) {
    switch (type) {
    case DistKind::Poisson:
        return std::exp(k * std::log(static_cast<long double>(p.Lambda)) - p.Lambda - std::lgamma(k + 1.0L));
    case DistKind::TwoPoint:
        // With high point 3 and probability 0.3 the mass is 0.3 at 3 and 0.7 at 2.
        return k == p.TwoPointHigh ? p.TwoPointProb : (k == p.TwoPointHigh - 1 ? 1 - p.TwoPointProb : 0);
    case DistKind::MixedBinomial:
        return p.MixBinWeight * BinPmf(p.MixBinK, p.MixBinP, k) +
               (1 - p.MixBinWeight) * BinPmf(p.MixBinK + 1, p.MixBinP, k);
    case DistKind::MixedNegBinomial:
        return p.MixNegBinWeight * NegBinPmf(p.MixNegBinK, p.MixNegBinP, k) +
               (1 - p.MixNegBinWeight) * NegBinPmf(p.MixNegBinK + 1, p.MixNegBinP, k);
    case DistKind::MixedGeometric:
        return p.MixGeoWeight * p.MixGeoP1 * std::pow(1.0L - p.MixGeoP1, k) +
               (1 - p.MixGeoWeight) * p.MixGeoP2 * std::pow(1.0L - p.MixGeoP2, k);
    default:
        // Continuous types have no mass function; NaN makes any comparison built on it fail
        // instead of passing by accident.
        return NAN;
    }
}

struct Sums {
    long double Cdf, OnHandMean, OnHandVar, BacklogMean, BacklogVar;
};

// The index is the value itself. Mass beyond upTo is dropped, so the caller must choose upTo deep
// in the tail.
std::vector<long double> PmfTable(DistKind type, const DistParams& p, int upTo) {
    std::vector<long double> pmf(upTo + 1);
    for (int k = 0; k <= upTo; ++k) pmf[k] = ReferencePmf(type, p, k);
    return pmf;
}

// Moments at level x (any real) by summing the reference mass function.
Sums DirectSums(const std::vector<long double>& pmf, double x) {
    // Raw first and second moments are gathered on each side of x and turned into variances at the
    // end. For masses 0.7 at 2 and 0.3 at 3 with x = 2.5, on-hand gets mean 0.35 and second moment
    // 0.175, hence variance 0.0525; backlog gets mean 0.15.
    long double cdf = 0, oh = 0, oh2 = 0, bl = 0, bl2 = 0;
    for (std::size_t k = 0; k < pmf.size(); ++k) {
        const long double pk = pmf[k];
        const long double d = static_cast<long double>(k) - x;
        // A value equal to x belongs to the distribution function but adds nothing to either
        // moment.
        if (d <= 0) {
            cdf += pk;
            oh += -d * pk;
            oh2 += d * d * pk;
        } else {
            bl += d * pk;
            bl2 += d * d * pk;
        }
    }
    return {cdf, oh, oh2 - oh * oh, bl, bl2 - bl * bl};
}

// E[(x - D)+] and Var[(x - D)+] of Normal(mu, sigma) with the platform erfc.
struct NormalRef {
    long double Cdf, Mean, Var;
};
// With z the standardized level, the mean is sigma (phi + z Phi) and the second moment sigma^2
// ((z^2 + 1) Phi + z phi). At z = 0 this gives 0.3989 sigma and a variance of (0.5 - 0.1592)
// sigma^2. Sigma must be positive.
NormalRef NormalOnHand(double x, double mu, double sigma) {
    const long double z = (x - mu) / static_cast<long double>(sigma);
    const long double cdf = 0.5L * std::erfc(-z / std::sqrt(2.0L));
    const long double pdf = std::exp(-z * z / 2) / std::sqrt(2 * 3.14159265358979323846264L);
    const long double g = pdf + z * cdf;
    const long double second = (z * z + 1) * cdf + z * pdf;
    return {cdf, sigma * g, sigma * sigma * (second - g * g)};
}
NormalRef ContinuousReference(const DistRecord& r, double x) {
    const DistParams& p = r.Params;
    if (r.DistType == DistKind::Normal) return NormalOnHand(x, p.Mean, p.StdDev);
    const NormalRef a = NormalOnHand(x, p.Mean1, p.StdDev1), b = NormalOnHand(x, p.Mean2, p.StdDev2);
    const long double w = p.Weight1;
    const long double mean = w * a.Mean + (1 - w) * b.Mean;
    // Variances of a mixture do not average, since the components' means differ too. Each is
    // turned back into a second moment, these are weighted, and the square of the mixed mean is
    // subtracted.
    const long double second = w * (a.Var + a.Mean * a.Mean) + (1 - w) * (b.Var + b.Mean * b.Mean);
    return {w * a.Cdf + (1 - w) * b.Cdf, mean, second - mean * mean};
}

// The records have no host, hence no standard normal table.
class EvalTest : public ::testing::TestWithParam<Case> {};

}  // namespace

TEST(EvalEdges, DocumentedCases) {
    // Poisson(2) at x = 0: Cdf = e^-2; on-hand 0 (x <= epsilon).
    DistRecord r{};
    r.DistType = DistKind::Poisson;
    r.Params.Lambda = 2.0;
    r.Level = 0.0;
    // Starting from nonzero values shows that the zeros expected below are really written.
    r.OnHandMean = r.OnHandVar = 7.0;
    DistCdf(r);
    DistOnHandMoments(r);
    EXPECT_EQ(r.Cdf, std::exp(-2.0));
    EXPECT_EQ(r.OnHandMean, 0.0);
    EXPECT_EQ(r.OnHandVar, 0.0);
    // TwoPoint(3, 0.3) at 2.5: Cdf 0.7, on-hand mean 0.5 * 0.7, variance 0.25 * 0.7 - 0.35^2.
    DistRecord t{};
    t.DistType = DistKind::TwoPoint;
    t.Params.TwoPointHigh = 3.0;
    t.Params.TwoPointProb = 0.3;
    t.Level = 2.5;
    DistCdf(t);
    DistOnHandMoments(t);
    EXPECT_NEAR(t.Cdf, 0.7, 1e-15);
    EXPECT_NEAR(t.OnHandMean, 0.35, 1e-15);
    EXPECT_NEAR(t.OnHandVar, 0.25 * 0.7 - 0.35 * 0.35, 1e-15);
    // Normal(10, 2) at x = 4 (z = -3) without the table: sigma (phi(3) - 3 (1 - Phi(3))).
    DistRecord n{};
    n.DistType = DistKind::Normal;
    n.Params.Mean = 10.0;
    n.Params.StdDev = 2.0;
    n.Level = 4.0;
    DistOnHandMoments(n);
    EXPECT_NEAR(n.OnHandMean, 2.0 * 3.8215431704770e-4, 1e-15);
    EXPECT_GT(n.OnHandVar, 0.0);
    // DistBacklogMoments at x = 0 returns the protection-interval moments.
    n.Level = 0.0;
    n.ProtectionMean = 10.0;
    n.ProtectionVar = 4.0;
    DistBacklogMoments(n);
    EXPECT_EQ(n.BacklogMean, 10.0);
    EXPECT_EQ(n.BacklogVar, 4.0);
}

TEST(EvalEdges, MeanOnlyLeavesTheVariancesAlone) {
    for (const Case& c : kCases) {
        DistRecord r = Fitted(c);
        r.MeanOnly = 1;
        r.ProtectionMean = c.m;
        r.ProtectionVar = c.v;
        // Includes zero and a negative level, so the special cases at the lower edge must respect
        // MeanOnly too.
        for (double x : {0.0, 0.5 * c.m, c.m, 2.0 * c.m, -1.0}) {
            r.Level = x;
            // Markers no variance can equal; they are set again for each level so that every call
            // is checked afresh.
            r.OnHandVar = -777.0;
            r.BacklogVar = -888.0;
            DistOnHandMoments(r);
            DistBacklogMoments(r);
            EXPECT_EQ(r.OnHandVar, -777.0) << c.name << " x=" << x;
            EXPECT_EQ(r.BacklogVar, -888.0) << c.name << " x=" << x;
            EXPECT_NEAR(r.BacklogMean - r.OnHandMean, c.m - x, 1e-7 * (1 + c.m)) << c.name << " x=" << x;
        }
    }
}

TEST(EvalEdges, MissingLevelsAndUnknownTypes) {
    for (const Case& c : kCases) {
        DistRecord r = Fitted(c);
        r.ProtectionMean = c.m;
        r.ProtectionVar = c.v;
        for (double x : {MissingValue(), double(NAN), double(INFINITY), -double(INFINITY)}) {
            r.Level = x;
            DistPdf(r);
            DistCdf(r);
            DistOnHandMoments(r);
            DistBacklogMoments(r);
            EXPECT_TRUE(IsMissing(r.Pdf) && IsMissing(r.Cdf) && IsMissing(r.OnHandMean) &&
                        IsMissing(r.OnHandVar) && IsMissing(r.BacklogMean) && IsMissing(r.BacklogVar))
                << c.name;
        }
    }
    // Unlike a missing level, which overwrites the results with missing values, a kind that cannot
    // be evaluated must leave all six results as they were. The value 42 stands for a kind outside
    // the enumeration.
    for (DistKind k :
         {DistKind::None, DistKind::ContinuousModel, DistKind::DiscreteModel, static_cast<DistKind>(42)}) {
        DistRecord r{};
        r.DistType = k;
        r.Level = 3.0;
        r.Pdf = r.Cdf = r.OnHandMean = r.OnHandVar = r.BacklogMean = r.BacklogVar = 5.0;
        DistPdf(r);
        DistCdf(r);
        DistOnHandMoments(r);
        DistBacklogMoments(r);
        EXPECT_TRUE(r.Pdf == 5.0 && r.Cdf == 5.0 && r.OnHandMean == 5.0 && r.OnHandVar == 5.0 &&
                    r.BacklogMean == 5.0 && r.BacklogVar == 5.0);
    }
}

TEST(EvalEdges, MixedTypesLeaveTheSecondComponentLoaded) {
    DistRecord r{};
    r.DistType = FitDiscrete(8.0, 4.0, r.Params);
    ASSERT_EQ(r.DistType, DistKind::MixedBinomial);
    r.Level = 6.0;
    DistCdf(r);
    // Evaluation writes to Params as well as to the results: the plain binomial fields end up
    // holding the component of size K + 1.
    EXPECT_EQ(r.Params.BinN, r.Params.MixBinK + 1);
    EXPECT_EQ(r.Params.BinP, r.Params.MixBinP);
    DistRecord g{};
    g.DistType = FitDiscrete(5.0, 60.0, g.Params);
    g.Level = 3.0;
    DistPdf(g);
    EXPECT_EQ(g.Params.GeoP, g.Params.MixGeoP2);
}

TEST(EvalEdges, DegenerateNormalIsAPointMass) {
    DistRecord r{};
    r.DistType = DistKind::Normal;
    r.Params.Mean = 5.0;
    r.Params.StdDev = 0.0;
    // Below, at and above the mean. The point itself counts in the distribution function, while
    // the density is 0 even there.
    for (double x : {3.0, 5.0, 8.0}) {
        r.Level = x;
        DistCdf(r);
        DistPdf(r);
        DistOnHandMoments(r);
        EXPECT_EQ(r.Cdf, x >= 5.0 ? 1.0 : 0.0);
        EXPECT_EQ(r.Pdf, 0.0);
        EXPECT_EQ(r.OnHandMean, std::max(x - 5.0, 0.0));
        EXPECT_EQ(r.OnHandVar, 0.0);
    }
}

TEST_P(EvalTest, FitsTheExpectedType) {
    const Case c = GetParam();
    EXPECT_EQ(Fitted(c).DistType, c.expected);
}

TEST_P(EvalTest, DistributionFunctionIsMonotoneAndReachesOne) {
    const Case c = GetParam();
    DistRecord r = Fitted(c);
    double prev = 0.0;
    const double top = c.m + 40.0 * std::sqrt(c.v) + 20.0;
    // For Poisson the range ends near 124 and the step is about 0.062, so many levels fall between
    // neighbouring integers as well as around the jumps.
    for (double x = -3.0; x <= top; x += top / 2000.0) {
        r.Level = x;
        DistCdf(r);
        // The slack allows for rounding only. A fatal assertion ends the scan at the first bad
        // level instead of reporting thousands.
        ASSERT_GE(r.Cdf, prev - 1e-12) << c.name << " x=" << x;
        ASSERT_LE(r.Cdf, 1.0) << c.name << " x=" << x;
        if (!c.continuous && x < 0) {
            ASSERT_EQ(r.Cdf, 0.0) << c.name << " x=" << x;
        }
        prev = r.Cdf;
    }
    EXPECT_GT(prev, 1.0 - 1e-9) << c.name;
}

TEST_P(EvalTest, ProbabilitiesAndMomentsMatchIndependentSums) {
    const Case c = GetParam();
    DistRecord r = Fitted(c);
    r.ProtectionMean = c.m;
    r.ProtectionVar = c.v;
    if (c.continuous) {
        for (double k = -4.0; k <= 6.0; k += 0.25) {
            const double x = c.m + k * std::sqrt(c.v);
            r.Level = x;
            DistCdf(r);
            DistOnHandMoments(r);
            DistBacklogMoments(r);
            const NormalRef ref = ContinuousReference(r, x);
            EXPECT_NEAR(r.Cdf, ref.Cdf, 1e-14) << c.name << " x=" << x;
            // The closed form stays positive at negative levels, such as 10 - 4 * 10 = -30 for
            // MixedNormal, whereas on-hand moments at or below the tolerance are set to 0, so only
            // higher levels are comparable.
            if (x > kZeroTol) {
                EXPECT_NEAR(r.OnHandMean, ref.Mean, 1e-12 * (1 + std::fabs(x))) << c.name << " x=" << x;
                EXPECT_NEAR(r.OnHandVar, ref.Var, 1e-10 * (1 + c.v)) << c.name << " x=" << x;
            }
        }
        return;
    }
    // The fitted distribution's own variance (the two-point fit keeps only the mean).
    const int upTo = static_cast<int>(c.m + 60 * std::sqrt(c.v) + 60);
    // Reaching 60 standard deviations past the mean makes the dropped tail negligible even for the
    // slowly falling geometric mixture, whose table runs to 529.
    const std::vector<long double> pmf = PmfTable(r.DistType, r.Params, upTo);
    long double mean = 0, second = 0;
    for (int k = 0; k <= upTo; ++k) {
        mean += k * pmf[k];
        second += static_cast<long double>(k) * k * pmf[k];
    }
    // Backlog results depend on these inputs, so they must describe the distribution being summed.
    // For TwoPoint the variance becomes 0.21 in place of the requested 0.1.
    r.ProtectionMean = static_cast<double>(mean);
    r.ProtectionVar = static_cast<double>(second - mean * mean);
    const int top = static_cast<int>(c.m + 6 * std::sqrt(c.v)) + 3;
    for (int k = 0; k <= top; ++k) {
        r.Level = k;
        DistPdf(r);
        DistCdf(r);
        DistOnHandMoments(r);
        DistBacklogMoments(r);
        const Sums s = DirectSums(pmf, k);
        const long double pk = pmf[k];
        // Far in a tail the relative error grows with |ln p| (the exponent's rounding).
        const long double logScale = pk > 0 ? 10 + std::fabs(std::log(pk)) : 0;
        // At p = e^-50 the relative allowance is 60 * 2e-15 = 1.2e-13. The tiny absolute term
        // keeps the bound positive where the mass is zero.
        EXPECT_NEAR(r.Pdf, pk, 2e-15 * logScale * pk + 1e-300) << c.name << " k=" << k;
        // The incomplete beta's fraction stops when two convergents agree to
        // 1.05e-8 relative: its error is a small multiple of that.
        EXPECT_NEAR(r.Cdf, s.Cdf, 1e-7 * s.Cdf + 1e-15) << c.name << " k=" << k;
        // Level 0 is a special case with fixed results, checked in DocumentedCases.
        if (k >= 1) {
            EXPECT_NEAR(r.OnHandMean, s.OnHandMean, 1e-11 * (1 + k)) << c.name << " k=" << k;
            EXPECT_NEAR(r.OnHandVar, s.OnHandVar, 1e-11 * (1 + k * k)) << c.name << " k=" << k;
            EXPECT_NEAR(r.BacklogMean, s.BacklogMean, 1e-11 * (1 + k)) << c.name << " k=" << k;
            EXPECT_NEAR(r.BacklogVar, s.BacklogVar, 1e-11 * (1 + k * k)) << c.name << " k=" << k;
        }
    }
    // Between the integers the distribution function stays at floor(x) and
    // the moments are those of (x - D)+ at the real x.  (Poisson evaluates
    // its distribution function at the real x: a smooth interpolation.)
    if (r.DistType == DistKind::Poisson) return;
    for (int k = 0; k <= top; ++k) {
        const double x = k + 0.37;
        r.Level = x;
        DistPdf(r);
        DistCdf(r);
        DistOnHandMoments(r);
        DistBacklogMoments(r);
        const Sums s = DirectSums(pmf, x);
        EXPECT_EQ(r.Pdf, 0.0) << c.name << " x=" << x;
        EXPECT_NEAR(r.Cdf, s.Cdf, 1e-7 * s.Cdf + 1e-15) << c.name << " x=" << x;
        EXPECT_NEAR(r.OnHandMean, s.OnHandMean, 1e-11 * (1 + x)) << c.name << " x=" << x;
        EXPECT_NEAR(r.OnHandVar, s.OnHandVar, 1e-11 * (1 + x * x)) << c.name << " x=" << x;
        EXPECT_NEAR(r.BacklogMean, s.BacklogMean, 1e-11 * (1 + x)) << c.name << " x=" << x;
        EXPECT_NEAR(r.BacklogVar, s.BacklogVar, 1e-11 * (1 + x * x)) << c.name << " x=" << x;
    }
}

// E[(D - x)+] - E[(x - D)+] = mu - x at every level, including negative ones.
TEST_P(EvalTest, BacklogMinusOnHandIsMeanMinusLevel) {
    const Case c = GetParam();
    DistRecord r = Fitted(c);
    r.ProtectionMean = c.m;
    r.ProtectionVar = c.v;
    const double sd = std::sqrt(c.v);
    for (double k = -5.0; k <= 8.0; k += 0.37) {
        const double x = c.m + k * sd;
        r.Level = x;
        DistOnHandMoments(r);
        // Both calls write to the same record, so the value is kept to detect a change made by the
        // backlog call.
        const double onHand = r.OnHandMean;
        DistBacklogMoments(r);
        EXPECT_EQ(r.OnHandMean, onHand) << "backlog must leave the on-hand results";
        EXPECT_NEAR(r.BacklogMean - r.OnHandMean, c.m - x, 1e-9 * (c.m + std::fabs(x)))
            << c.name << " x=" << x;
        EXPECT_GE(r.BacklogMean, 0.0);
        // Variances come from differences of nearly equal numbers in the tails, where rounding
        // could push them below zero.
        EXPECT_GE(r.BacklogVar, 0.0);
        EXPECT_GE(r.OnHandVar, 0.0);
    }
}

INSTANTIATE_TEST_SUITE_P(AllTypes, EvalTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             // The name becomes the suffix of the test's name, so names in kCases
                             // must be unique and use only letters, digits and underscores.
                             return std::string(info.param.name);
                         });
