// fit.cpp - two-moment fits of demand to the seven distribution types.

#include "distlib/distlib.h"
#include "distlib/distlib_int.h"

#include <algorithm>
#include <cmath>

namespace tov::dist {

namespace {

// Standard deviation of a mixed-normal component relative to its mean: a
// normal with this coefficient of variation has 1 % of its mass below 0.
constexpr double kComponentCv = 0.429858;
constexpr double kComponentSecond = 1.184777900164;  // 1 + kComponentCv^2
constexpr double kMinMeanRatio = 1e-5;

}  // namespace

DistKind FitDiscrete(double m, double v, DistParams& p) {
    if (!std::isfinite(m) || !std::isfinite(v)) {
        p.Lambda = MissingValue();
        return DistKind::Poisson;
    }
    if (v < 0.0) v = 0.0;
    if (!(m > 0.0)) {
        // No demand: all mass at 0 (value h - 1 = 0 with probability 1).
        p.TwoPointHigh = 1.0;
        p.TwoPointProb = 0.0;
        return DistKind::TwoPoint;
    }
    const double c = std::ceil(m);
    const double f = m - (c - 1.0);
    if (v < f * (1.0 - f)) {
        p.TwoPointHigh = c;
        p.TwoPointProb = m - std::floor(m);
        return DistKind::TwoPoint;
    }
    double a = v / (m * m) - 1.0 / m;
    if (!std::isfinite(a)) a = (v / m - 1.0) / m;  // m*m under- or overflowed

    if (std::fabs(a) <= kZeroTol) {
        p.Lambda = m;
        return DistKind::Poisson;
    }
    if (a >= 1.0) {
        double p1, p2, q;
        if (std::fabs(a - 1.0) >= kZeroTol) {
            const double s = std::sqrt(a - 1.0) * std::sqrt(a + 1.0);
            const double aMinusS = 1.0 / (a + s);  // a - s without cancellation
            p1 = 2.0 / ((1.0 + a + s) * m + 2.0);
            p2 = 2.0 / ((1.0 + aMinusS) * m + 2.0);
            q = 1.0 / (1.0 + a + s);
        } else {
            p1 = p2 = 1.0 / (m + 1.0);
            q = 0.5;
        }
        p.MixGeoP1 = p1;
        p.MixGeoP2 = p2;
        p.MixGeoWeight = q;
        return DistKind::MixedGeometric;
    }
    if (a > kZeroTol) {
        const double k = std::floor(1.0 / a);
        double q, prob;
        if (std::fabs(a * k - 1.0) > kZeroTol) {
            const double root = std::sqrt(std::max(0.0, (1.0 - a * k) * (1.0 + k)));
            q = (a * (1.0 + k) - root) / (1.0 + a);
            prob = (1.0 + k - q) / (m + 1.0 + k - q);
        } else {
            q = 1.0;
            prob = k / (m + k);
        }
        // So slight an over-dispersion (v - m below about 1e-5 m) needs a
        // success probability above the cap, where the capped negative
        // binomial would no longer have mean m: the Poisson fits it.
        if (prob > kProbCap) {
            p.Lambda = m;
            return DistKind::Poisson;
        }
        p.MixNegBinK = k;
        p.MixNegBinP = prob;
        p.MixNegBinWeight = q;
        return DistKind::MixedNegBinomial;
    }
    // a < -kZeroTol: under-dispersed, mixture of two binomials.
    const double k = std::floor(-1.0 / a);
    double q, prob;
    if (std::fabs(a * (k + 1.0) + 1.0) >= kZeroTol) {
        q = 1.0;
        const bool regular = std::fabs(1.0 + a) >= kZeroTol;
        if (regular) q = (a * (k + 1.0) + 1.0 + std::sqrt(std::max(0.0, -a * k * (k + 1.0) - k))) / (1.0 + a);
        prob = regular ? m / (k + 1.0 - q) : m;
    } else {
        q = 0.0;
        prob = m / (k + 1.0);
    }
    p.MixBinK = k;
    p.MixBinP = std::min(prob, kProbCap);
    p.MixBinWeight = q;
    return DistKind::MixedBinomial;
}

DistKind FitContinuous(double m, double v, DistParams& p) {
    const double r = (v / (m * m) + 1.0) / kComponentSecond;
    if (std::isfinite(m) && std::isfinite(v) && m > 0.0 && r > 1.0) {
        // c = (sqrt r - sqrt(r-1))^2, written without the cancellation.
        const double root = std::sqrt(r) + std::sqrt(r - 1.0);
        double c = 1.0 / (root * root);
        if (c < kMinMeanRatio) c = kMinMeanRatio;
        p.Mean1 = m * 0.5 * (1.0 + c) / c;
        p.StdDev1 = kComponentCv * p.Mean1;
        p.Mean2 = p.Mean1 * c;
        p.StdDev2 = kComponentCv * p.Mean2;
        p.Weight1 = c / (1.0 + c);
        return DistKind::MixedNormal;
    }
    p.Mean = m;
    p.StdDev = std::isnan(v) ? v : std::sqrt(std::max(v, 0.0));
    return DistKind::Normal;
}

DistKind FitDistribution(DistRecord& rec, double m, double v) {
    const bool continuous = detail::TableOf(rec) != nullptr || rec.DistType == DistKind::ContinuousModel;
    rec.DistType = continuous ? FitContinuous(m, v, rec.Params) : FitDiscrete(m, v, rec.Params);
    return rec.DistType;
}

}  // namespace tov::dist
