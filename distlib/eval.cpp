// eval.cpp - evaluation of fitted distributions: probability, distribution
// function, on-hand and backlog moments, per type and per component.

#include "distlib/distlib.h"
#include "distlib/distlib_int.h"

#include <algorithm>
#include <cmath>

namespace tov::dist {

using namespace detail;

namespace {

constexpr double kTwoPi = 6.283185307179586;

// Infinity passes this test because its floor is itself, which is why PoissonPmf checks for
// infinite x separately; NaN fails it.
bool IsWhole(double x) { return x == std::floor(x); }

// Guards the record operations: a kind outside 1 to 7 makes them return kStatusOk with their
// result fields untouched.
bool IsFitted(DistKind k) {
    const auto c = static_cast<int>(k);
    return c >= 1 && c <= 7;
}

// Relative accuracy requested from the incomplete beta: the distribution
// functions ask for kZeroTol; the on-hand moments combine several values of
// it in differences that cancel about log10(level) digits, so they ask for
// more.
constexpr double kCdfTol = kZeroTol;
constexpr double kMomentTol = 1e-14;

// I_p(a, b) and 1 - I_p(a, b).  A failed fraction still gives its last
// estimate; bad arguments give NaN.
struct BetaPair {
    double Lower;
    double Upper;
};
// Each tail is exponentiated from its own logarithm, so neither is formed here as 1 minus the
// other, which would wipe out the digits of a small tail.
BetaPair BetaAt(double p, double a, double b, double tol) {
    IncBetaResult r;
    IncBeta(p, a, b, tol, r);
    return {std::exp(r.LogLower), std::exp(r.LogUpper)};
}

// Poisson distribution function at a real level, as the evaluations use it.
double PoissonCdfAt(double x, double lambda) {
    // PoissonOnHand relies on this test: it also asks for levels x - 1 and x - 2, which are
    // negative when x is small.
    if (x < 0.0) return 0.0;
    return PoissonCdf(x, lambda);
}

// ---------------------------------------------------------------------------
// Normal component
// ---------------------------------------------------------------------------

double NormalDensity(double x, double mu, double sigma) {
    // The negated comparison catches zero, negative and NaN together. NaN is passed on; a point
    // mass has no density, so 0 is returned even at x = mu.
    if (!(sigma > 0.0)) return std::isnan(sigma) ? sigma : 0.0;
    const double z = (x - mu) / sigma;
    return NormalPieces(z).Pdf / sigma;
}

// Phi(z) read from the table: row floor(1000 |z|) below 3270, else the tail.
double TableCdf(const NormalTableRow* t, double z) {
    // The index is truncated, not rounded or interpolated: z = 1.5 reads row 1500, and so does
    // every z up to just below 1.501.
    const double a = 1000.0 * std::fabs(z);
    if (a < kNormalTableLookupRows) {
        const double c = t[static_cast<int>(a)].Cdf;
        // Rows exist for |z| only, so a negative z uses the symmetry Phi(-z) = 1 - Phi(z).
        return z >= 0.0 ? c : 1.0 - c;
    }
    return z >= 0.0 ? 1.0 : 0.0;
}

// Phi((x - mu)/sigma), from the table when there is one (t not null).
double NormalComponentCdf(const NormalTableRow* t, double x, double mu, double sigma) {
    if (!(sigma > 0.0)) {
        if (std::isnan(sigma) || std::isnan(mu)) return MissingValue();
        return x >= mu ? 1.0 : 0.0;  // point mass at mu
    }
    const double z = (x - mu) / sigma;
    // This must come before the table lookup: in TableCdf a NaN fails every comparison and would
    // come out as probability 0.
    if (std::isnan(z)) return MissingValue();
    if (t != nullptr) return TableCdf(t, z);
    return NormalCdf(z);
}

// On-hand mean, variance and second moment of one normal component.
struct Moments3 {
    double Mean;
    double Var;
    // Second is E[((x - D)+)^2], the raw second moment. The table branch of the normal mixture
    // combines it directly instead of rebuilding it from Var and Mean.
    double Second;
};

// With z = (x - mu)/sigma and G = phi(z) + z Phi(z), the mean is sigma G and the variance is
// sigma^2 times a function of z alone. When meanOnly is set, Var and Second come back as 0 and
// must not be used.
Moments3 NormalOnHandFormula(double x, double mu, double sigma, bool meanOnly) {
    if (!(sigma > 0.0)) {
        if (std::isnan(sigma) || std::isnan(mu)) return {MissingValue(), MissingValue(), MissingValue()};
        // Without spread the demand is exactly mu, so the on-hand stock is a fixed amount with
        // variance 0.
        const double m = std::max(x - mu, 0.0);
        return {m, 0.0, m * m};
    }
    const double z = (x - mu) / sigma;
    if (z >= 40.0) {
        // Phi(-40) is below 1e-349: (x - D)+ is x - D.
        const double m = x - mu;
        return {m, sigma * sigma, m * m + sigma * sigma};
    }
    if (z <= -40.0) return {0.0, 0.0, 0.0};
    const PhiPair ph = NormalPieces(z);
    const double g = ph.Pdf + z * ph.Cdf;
    const double mean = sigma * g;
    if (meanOnly) return {mean, 0.0, 0.0};
    // (z^2+1) Phi + z phi - G^2, rearranged so that no z^2 terms cancel.
    const double v = ph.Cdf + z * z * ph.Cdf * ph.Sf + z * ph.Pdf * (ph.Sf - ph.Cdf) - ph.Pdf * ph.Pdf;
    // At z = 0, for example, Phi = 0.5 and phi = 0.3989, so v = 0.5 - 0.1592 = 0.3408 and the
    // standard deviation is about 0.58 sigma.
    const double var = sigma * sigma * v;
    return {mean, var, var + mean * mean};
}

// Same moments as NormalOnHandFormula, but read from the row for |z| and scaled by sigma or
// sigma^2. There is no mean-only variant; all three values are filled in.
Moments3 NormalOnHandTable(const NormalTableRow* t, double x, double mu, double sigma) {
    // Zero, negative or NaN sigma goes to the formula, which handles the point mass before
    // anything is divided by sigma.
    if (!(sigma > 0.0)) return NormalOnHandFormula(x, mu, sigma, false);
    const double z = (x - mu) / sigma;
    const double a = 1000.0 * std::fabs(z);
    const double s2 = sigma * sigma;
    if (z >= 0.0) {
        if (a < kNormalTableLookupRows) {
            const NormalTableRow& r = t[static_cast<int>(a)];
            return {sigma * r.OnHandLoss, s2 * r.OnHandVar, s2 * r.OnHandSecond};
        }
        // Beyond the last row the chance of a stockout is ignored: the stock is x - D itself, with
        // mean sigma z = x - mu and the full variance.
        return {sigma * z, s2, s2 * (z * z + 1.0)};
    }
    // For negative z the backlog columns serve, because by symmetry (z - Z)+ is distributed like
    // (Z - |z|)+. So z = -1.5 takes the backlog values of row 1500.
    if (a < kNormalTableLookupRows) {
        const NormalTableRow& r = t[static_cast<int>(a)];
        return {sigma * r.BacklogLoss, s2 * r.BacklogVar, s2 * r.BacklogSecond};
    }
    return {0.0, 0.0, 0.0};
}

// ---------------------------------------------------------------------------
// Two-point
// ---------------------------------------------------------------------------

double TwoPointPdf(double x, double h, double prob) {
    // The demand is h with probability prob and h - 1 otherwise: h = 5 and prob = 0.3 give P(4) =
    // 0.7 and P(5) = 0.3.
    if (!IsWhole(x)) return 0.0;
    if (x == h) return prob;
    if (x == h - 1.0) return 1.0 - prob;
    return 0.0;
}

double TwoPointCdf(double x, double h, double prob) {
    if (std::isnan(h) || std::isnan(prob)) return MissingValue();
    // The level is floored first, so with h = 5 and prob = 0.3 a level of 4.6 gives 0.7 and one of
    // 3.9 gives 0.
    const double c = std::floor(x);
    if (c >= h) return 1.0;
    if (c == h - 1.0) return 1.0 - prob;
    return 0.0;
}

// Adds up both demand points directly, at any real level. For x = 5.5, h = 5, prob = 0.3 the mean
// is 1.5 * 0.7 + 0.5 * 0.3 = 1.2, the second moment 1.575 + 0.075 = 1.65 and the variance 1.65 -
// 1.44 = 0.21.
MeanVar TwoPointOnHand(double x, double h, double prob) {
    const double d = x - (h - 1.0);
    if (!(d > 0.0)) return {0.0, 0.0};
    double mean = d * (1.0 - prob);
    double second = d * d * (1.0 - prob);
    if (x >= h) {
        mean += (x - h) * prob;
        second += (x - h) * (x - h) * prob;
    }
    return {mean, second - mean * mean};
}

// Only negatives within kZeroTol of 0 are cleared here; larger ones pass through to the final
// corrections in DistOnHandMoments.
MeanVar Clear(MeanVar m) { return {ClearTiny(m.Mean), ClearTiny(m.Var)}; }

// Uses k P(k) = lambda P(k - 1), so the partial sums of D and D(D - 1) up to x are lambda F(x - 1)
// and lambda^2 F(x - 2). With lambda = 1 and x = 1 the mean is 2/e - 1/e = 0.368, which is P(0)
// times one unit left over.
MeanVar PoissonOnHand(double x, double lambda, bool meanOnly) {
    const double f0 = PoissonCdfAt(x, lambda);
    const double f1 = PoissonCdfAt(x - 1.0, lambda);
    const double mean = x * f0 - lambda * f1;
    if (meanOnly) return Clear({mean, 0.0});
    const double f2 = PoissonCdfAt(x - 2.0, lambda);
    const double var = lambda * lambda * f2 - (2.0 * x - 1.0) * lambda * f1 + x * x * f0 - mean * mean;
    return Clear({mean, var});
}

// Mixture of two components with weight w on the first.
MeanVar Mix(double w, MeanVar c1, MeanVar c2, bool meanOnly) {
    const double mean = w * c1.Mean + (1.0 - w) * c2.Mean;
    if (meanOnly) return {mean, 0.0};
    // Raw second moments are averaged, not variances, so that the distance between the component
    // means counts. Equal weights, means 2 and 4 and variances 1 give 0.5 * 5 + 0.5 * 17 - 9 = 2.
    const double second = w * (c1.Mean * c1.Mean + c1.Var) + (1.0 - w) * (c2.Mean * c2.Mean + c2.Var);
    return {mean, second - mean * mean};
}

}  // namespace

// ---------------------------------------------------------------------------
// Single components
// ---------------------------------------------------------------------------

double PoissonPmf(double x, double lambda) {
    if (std::isnan(x) || std::isnan(lambda)) return MissingValue();
    // A zero or negative lambda yields the missing value; it is not read as a point mass at 0.
    if (!(lambda > 0.0)) return MissingValue();
    if (x < 0.0 || !IsWhole(x) || std::isinf(x) || std::isinf(lambda)) return 0.0;
    if (x == 0.0) return std::exp(-lambda);
    // For small x the logarithm of the mass is summed directly: x = 2, lambda = 3 gives 2.197 - 3
    // - 0.693 = -1.496, hence 0.224.
    if (x < 10.0) return std::exp(x * std::log(lambda) - lambda - std::lgamma(x + 1.0));
    // Loader's saddle-point form: no large terms cancel.
    return std::exp(-StirlErr(x) - Bd0(x, lambda)) / std::sqrt(kTwoPi * x);
}

// Only x has to be whole, n is not checked. NegBinomialPmf calls this with its r in the place of
// x.
double BinomialPmf(double x, double n, double p) {
    if (std::isnan(x) || std::isnan(n) || std::isnan(p)) return MissingValue();
    if (x < 0.0 || x > n || !IsWhole(x)) return 0.0;
    // The cases p = 0, p = 1, x = 0 and x = n must leave before the general form, which would
    // otherwise take the logarithm of 0.
    if (p <= 0.0) return x == 0.0 ? 1.0 : 0.0;
    if (p >= 1.0) return x == n ? 1.0 : 0.0;
    if (x == 0.0) return std::exp(n * Log1p(-p));
    if (x == n) return std::exp(n * std::log(p));
    const double q = 1.0 - p;
    // Saddle-point form: Stirling remainders and deviances replace the large log-factorials, which
    // would cancel each other. The factor applied below through lf is 1/sqrt(2 pi x (1 - x/n)).
    const double lc = StirlErr(n) - StirlErr(x) - StirlErr(n - x) - Bd0(x, n * p) - Bd0(n - x, n * q);
    const double lf = std::log(kTwoPi) + std::log(x) + Log1p(-x / n);
    return std::exp(lc - 0.5 * lf);
}

double BinomialCdf(double x, double n, double p) {
    if (std::isnan(x) || std::isnan(n) || std::isnan(p)) return MissingValue();
    const double c = std::floor(x);
    if (c < 0.0) return 0.0;
    if (c >= n) return 1.0;
    if (p <= 0.0) return 1.0;
    if (p >= 1.0) return 0.0;
    // P(X <= c) = 1 - I_p(c + 1, n - c). The returns above keep both shapes positive and p
    // strictly between 0 and 1. For n = 2, p = 0.5, c = 1 this is 1 - 0.25 = 0.75.
    return BetaAt(p, c + 1.0, n - c, kCdfTol).Upper;
}

double NegBinomialPmf(double x, double r, double p) {
    if (std::isnan(x) || std::isnan(r) || std::isnan(p)) return MissingValue();
    if (x < 0.0 || !IsWhole(x) || p == 0.0) return 0.0;
    // With no successes to wait for, all the mass sits at 0.
    if (r <= 0.0) return x == 0.0 ? 1.0 : 0.0;
    if (x == 0.0) return std::exp(r * std::log(p));
    // x failures before success number r: the binomial chance of r successes in x + r trials,
    // times the share r/(x + r) in which the last trial is a success. For r = 2, p = 0.5, x = 1
    // this is 0.375 * 2/3 = 0.25. BinomialPmf returns 0 unless r is whole, so MixtureAt floors it
    // first.
    return BinomialPmf(r, x + r, p) * (r / (x + r));
}

double NegBinomialCdf(double x, double r, double p) {
    if (std::isnan(x) || std::isnan(r) || std::isnan(p)) return MissingValue();
    const double c = std::floor(x);
    if (c < 0.0) return 0.0;
    // MixtureAt passes a floored r, so r below 1 means no successes are needed and the demand is
    // 0. This is tested before p <= 0 and takes precedence over it.
    if (r < 1.0 || p >= 1.0) return 1.0;
    if (p <= 0.0) return 0.0;
    return BetaAt(p, r, c + 1.0, kCdfTol).Lower;
}

double GeometricPmf(double x, double p) {
    if (std::isnan(x) || std::isnan(p)) return MissingValue();
    if (x < 0.0 || !IsWhole(x)) return 0.0;
    // Needed for p = 1, where the general form would multiply 0 by the logarithm of 0.
    if (x == 0.0) return p;
    return p * std::exp(x * Log1p(-p));
}

double GeometricCdf(double x, double p) {
    if (std::isnan(x) || std::isnan(p)) return MissingValue();
    const double c = std::floor(x);
    if (c < 0.0 || p <= 0.0) return 0.0;
    // Keeps the logarithm of 0 out of the expression below. Its expm1 form retains the digits of a
    // tiny result that 1 - (1 - p)^(c+1) would lose.
    if (p >= 1.0) return 1.0;
    // I_p(1, c + 1) = 1 - (1 - p)^(c+1)
    return -std::expm1((c + 1.0) * Log1p(-p));
}

namespace {

// On-hand moments at a real level x from those at c = floor(x) of a
// distribution on the integers: with d = x - c and F(c) = P(D <= c),
// E[(x-D)+] = E[(c-D)+] + d F(c) and E[(x-D)+^2] = E[(c-D)+^2] +
// 2 d E[(c-D)+] + d^2 F(c).  At integer levels d = 0.
MeanVar AtRealLevel(double x, double c, MeanVar atC, double fc, bool meanOnly) {
    // For example, if D is always 1 then c = 2 has mean 1, variance 0 and F = 1; x = 2.5 gives
    // mean 1.5, second moment 1 + 1 + 0.25 = 2.25 and variance 0 again.
    const double d = x - c;
    const double mean = atC.Mean + d * fc;
    if (meanOnly) return Clear({mean, 0.0});
    const double second = atC.Var + atC.Mean * atC.Mean + 2.0 * d * atC.Mean + d * d * fc;
    return Clear({mean, second - mean * mean});
}

}  // namespace

MeanVar BinomialOnHand(double x, double n, double p, bool meanOnly) {
    const double c = std::floor(x);
    if (c < 0.0) return {0.0, 0.0};
    // Below level 1 only D = 0 leaves stock, so the moments at c = 0 are zero and F(0) = P(0).
    // This also keeps the shape c of the second beta call below from being 0.
    if (c < 1.0) return AtRealLevel(x, 0.0, {0.0, 0.0}, BinomialPmf(0.0, n, p), meanOnly);
    // g0, g1 and g2 are P(D <= c) for n trials, P(D <= c - 1) for n - 1 and P(D <= c - 2) for n -
    // 2. All are 1 once c reaches n.
    double g0 = 1.0, g1 = 1.0, g2 = 1.0;
    if (c < n) {
        if (p <= 0.0 || p >= 1.0) {
            // With p = 0 the demand is 0 and lies within c; with p = 1 it is n, which is above c
            // here.
            g0 = g1 = g2 = p <= 0.0 ? 1.0 : 0.0;
        } else {
            g0 = BetaAt(p, c + 1.0, n - c, kMomentTol).Upper;
            g1 = BetaAt(p, c, n - c, kMomentTol).Upper;
            // At c = 1 the shape c - 1 would be 0, and D(D - 1) contributes nothing up to that
            // level, so g2 is 0.
            g2 = (c < 2.0 || meanOnly) ? 0.0 : BetaAt(p, c - 1.0, n - c, kMomentTol).Upper;
        }
    }
    const double np = n * p;
    // From k P_n(k) = n p P_(n-1)(k - 1), as in PoissonOnHand. For n = 2, p = 0.5, c = 1 the mean
    // is 0.75 - 1 * 0.5 = 0.25.
    const double mean = c * g0 - np * g1;
    const double var =
        meanOnly ? 0.0 : c * c * g0 - (2.0 * c - 1.0) * np * g1 + n * (n - 1.0) * p * p * g2 - mean * mean;
    return AtRealLevel(x, c, Clear({mean, var}), g0, meanOnly);
}

namespace {

// The on-hand moments of NegBinomial(r, p) at x, c = floor(x) >= 0, from
// g[i] = I_p(r + i, c + 1) (g[2] read only for the variance).
MeanVar NegBinomialMoments(double x, double c, double r, double p, const double* g, bool meanOnly) {
    // Works with r + D, since (r + k) P_r(k) = (r/p) P_(r+1)(k), and writes c - D as (r + c) - (r
    // + D). For r = 1, p = 0.5, c = 1 we have g[0] = 0.75 and g[1] = 0.5, so the mean is 2 * 0.75
    // - 2 * 0.5 = 0.5.
    const double rp = r / p;
    const double mean = (r + c) * g[0] - rp * g[1];
    double var = 0.0;
    if (!meanOnly)
        var = (r + c) * (r + c) * g[0] - (2.0 * r + 1.0 + 2.0 * c) * rp * g[1] +
              (r + r * r) / (p * p) * g[2] - mean * mean;
    return AtRealLevel(x, c, Clear({mean, var}), g[0], meanOnly);
}

// I_p(r + i, c + 1) for i = 0 .. count - 1.
void NegBinomialTails(double r, double p, double c, int count, double* g) {
    for (int i = 0; i < count; ++i) g[i] = BetaAt(p, r + static_cast<double>(i), c + 1.0, kMomentTol).Lower;
}

}  // namespace

MeanVar NegBinomialOnHand(double x, double r, double p, bool meanOnly) {
    if (!(p > 0.0)) return {0.0, 0.0};  // all mass at infinity
    const double c = std::floor(x);
    if (c < 0.0) return {0.0, 0.0};
    double g[3] = {0.0, 0.0, 0.0};
    // The mean needs two tails and the variance a third; with meanOnly g[2] stays 0 and is not
    // read.
    NegBinomialTails(r, p, c, meanOnly ? 2 : 3, g);
    return NegBinomialMoments(x, c, r, p, g, meanOnly);
}

MeanVar GeometricOnHand(double x, double p, bool meanOnly) {
    if (!(p > 0.0)) return {0.0, 0.0};
    const double b = std::floor(x);
    if (b < 0.0) return {0.0, 0.0};
    // These are the formulas of NegBinomialMoments at r = 1, with the first tail taken from the
    // closed form instead of the incomplete beta.
    const double g0 = GeometricCdf(b, p);
    const double g1 = BetaAt(p, 2.0, b + 1.0, kMomentTol).Lower;
    const double mean = (b + 1.0) * g0 - g1 / p;
    double var = 0.0;
    if (!meanOnly) {
        const double g2 = BetaAt(p, 3.0, b + 1.0, kMomentTol).Lower;
        var = (b + 1.0) * (b + 1.0) * g0 - (3.0 + 2.0 * b) / p * g1 + 2.0 / (p * p) * g2 - mean * mean;
    }
    return AtRealLevel(x, b, Clear({mean, var}), g0, meanOnly);
}

// ---------------------------------------------------------------------------
// Record operations
// ---------------------------------------------------------------------------

namespace {

enum class Point { Mass, Cumulative };

// The probability mass (density for the normal mixture) or the distribution
// function at x of a two-component mixture: w * first + (1 - w) * second.
// The component parameters of the record (BinN and BinP, NegBinR and
// NegBinP, GeoP) are set to each component in turn and are left at the
// second.  t: the standard normal table, or null.
double MixtureAt(const NormalTableRow* t, DistKind kind, DistParams& p, double x, Point what) {
    const bool cdf = what == Point::Cumulative;
    switch (kind) {
    case DistKind::MixedBinomial: {
        p.BinP = p.MixBinP;
        const auto at = [&](double n) {
            p.BinN = n;
            return cdf ? BinomialCdf(x, n, p.BinP) : BinomialPmf(x, n, p.BinP);
        };
        // Evaluated in a statement of its own because at() writes BinN. C++ leaves the order of
        // the operands of + open, so a single expression could leave the record at the first
        // component. The other discrete cases do the same.
        const double first = at(p.MixBinK);
        return p.MixBinWeight * first + (1.0 - p.MixBinWeight) * at(p.MixBinK + 1.0);
    }
    case DistKind::MixedNegBinomial: {
        p.NegBinP = p.MixNegBinP;
        const auto at = [&](double r) {
            p.NegBinR = r;
            // The mass is computed with the floored shape, while NegBinR in the record keeps the
            // unfloored value.
            const double k = std::floor(r);
            return cdf ? NegBinomialCdf(x, k, p.NegBinP) : NegBinomialPmf(x, k, p.NegBinP);
        };
        const double first = at(p.MixNegBinK);
        return p.MixNegBinWeight * first + (1.0 - p.MixNegBinWeight) * at(p.MixNegBinK + 1.0);
    }
    case DistKind::MixedGeometric: {
        const auto at = [&](double q) {
            p.GeoP = q;
            return cdf ? GeometricCdf(x, q) : GeometricPmf(x, q);
        };
        const double first = at(p.MixGeoP1);
        return p.MixGeoWeight * first + (1.0 - p.MixGeoWeight) * at(p.MixGeoP2);
    }
    case DistKind::MixedNormal: {
        const auto at = [&](double mean, double sd) {
            return cdf ? NormalComponentCdf(t, x, mean, sd) : NormalDensity(x, mean, sd);
        };
        // This lambda writes nothing to the record, so here the order of the two calls does not
        // matter. The table is used only for the distribution function, not for the density.
        return p.Weight1 * at(p.Mean1, p.StdDev1) + (1.0 - p.Weight1) * at(p.Mean2, p.StdDev2);
    }
    default:
        return 0.0;
    }
}

}  // namespace

Status DistPdf(DistRecord& rec) {
    if (!IsFitted(rec.DistType)) return kStatusOk;
    const double x = rec.Level;
    // A level that is not finite is reported through the field as the missing value; the status
    // stays kStatusOk.
    if (!std::isfinite(x)) {
        rec.Pdf = MissingValue();
        return kStatusOk;
    }
    DistParams& p = rec.Params;
    switch (rec.DistType) {
    case DistKind::Poisson:
        rec.Pdf = PoissonPmf(x, p.Lambda);
        break;
    case DistKind::Normal:
        rec.Pdf = NormalDensity(x, p.Mean, p.StdDev);
        break;
    case DistKind::TwoPoint:
        rec.Pdf = TwoPointPdf(x, p.TwoPointHigh, p.TwoPointProb);
        break;
    case DistKind::MixedBinomial:
    case DistKind::MixedNegBinomial:
    case DistKind::MixedGeometric:
    case DistKind::MixedNormal:
        rec.Pdf = MixtureAt(TableOf(rec), rec.DistType, p, x, Point::Mass);
        break;
    default:
        break;
    }
    return kStatusOk;
}

Status DistCdf(DistRecord& rec) {
    if (!IsFitted(rec.DistType)) return kStatusOk;
    const double x = rec.Level;
    if (std::isnan(x) || std::isinf(x)) {
        rec.Cdf = MissingValue();
        return kStatusOk;
    }
    DistParams& p = rec.Params;
    switch (rec.DistType) {
    case DistKind::Poisson:
        rec.Cdf = PoissonCdfAt(x, p.Lambda);
        break;
    case DistKind::Normal:
        rec.Cdf = NormalComponentCdf(TableOf(rec), x, p.Mean, p.StdDev);
        break;
    case DistKind::TwoPoint:
        // Levels below 0 give 0 whatever the parameters are, even NaN ones, because the test comes
        // before TwoPointCdf.
        rec.Cdf = x < 0.0 ? 0.0 : TwoPointCdf(x, p.TwoPointHigh, p.TwoPointProb);
        break;
    case DistKind::MixedBinomial:
    case DistKind::MixedNegBinomial:
    case DistKind::MixedGeometric:
    case DistKind::MixedNormal:
        rec.Cdf = MixtureAt(TableOf(rec), rec.DistType, p, x, Point::Cumulative);
        break;
    default:
        break;
    }
    return kStatusOk;
}

// Computes the moments of (Level - D)+ and writes only OnHandMean, plus OnHandVar unless MeanOnly
// is set. Mixed discrete kinds also leave the component parameters at the second component.
Status DistOnHandMoments(DistRecord& rec) {
    if (!IsFitted(rec.DistType)) return kStatusOk;
    const bool meanOnly = rec.MeanOnly != 0;
    const double x = rec.Level;
    if (std::isnan(x) || std::isinf(x)) {
        rec.OnHandMean = MissingValue();
        if (!meanOnly) rec.OnHandVar = MissingValue();
        return kStatusOk;
    }
    // Applies to every kind. For the normal kinds it matters most, because their formulas would
    // count negative demand as stock on hand even at level 0.
    if (x <= kZeroTol) {
        rec.OnHandMean = 0.0;
        if (!meanOnly) rec.OnHandVar = 0.0;
        return kStatusOk;
    }
    DistParams& p = rec.Params;
    const NormalTableRow* table = TableOf(rec);
    MeanVar r{0.0, 0.0};
    switch (rec.DistType) {
    case DistKind::Poisson:
        r = PoissonOnHand(x, p.Lambda, meanOnly);
        break;
    case DistKind::Normal: {
        const Moments3 m = table ? NormalOnHandTable(table, x, p.Mean, p.StdDev)
                                 : NormalOnHandFormula(x, p.Mean, p.StdDev, meanOnly);
        r = Clear({m.Mean, m.Var});
        break;
    }
    case DistKind::TwoPoint:
        r = TwoPointOnHand(x, p.TwoPointHigh, p.TwoPointProb);
        break;
    case DistKind::MixedBinomial: {
        p.BinP = p.MixBinP;
        p.BinN = p.MixBinK;
        const MeanVar c1 = BinomialOnHand(x, p.BinN, p.BinP, meanOnly);
        p.BinN = p.MixBinK + 1.0;
        const MeanVar c2 = BinomialOnHand(x, p.BinN, p.BinP, meanOnly);
        r = Mix(p.MixBinWeight, c1, c2, meanOnly);
        break;
    }
    case DistKind::MixedNegBinomial: {
        p.NegBinP = p.MixNegBinP;
        p.NegBinR = p.MixNegBinK;
        const double r1 = std::floor(p.NegBinR);
        p.NegBinR = p.MixNegBinK + 1.0;
        const double r2 = std::floor(p.NegBinR);
        const double prob = p.NegBinP, c = std::floor(x);
        MeanVar c1, c2;
        // Sharing needs r2 to be exactly r1 + 1, and below 2^52 the shapes r1 + 1 to r1 + 3 are
        // exact in a double. It takes four beta evaluations instead of six, or three instead of
        // four for the mean alone. Everything else, p = 0 included, goes through
        // NegBinomialOnHand.
        if (prob > 0.0 && c >= 0.0 && r2 == r1 + 1.0 && r1 < 4503599627370496.0) {
            // The second component's shapes are the first one's plus 1:
            // I_p(r1 + i, c + 1) for i = 0 .. 3 serve both.
            double g[4] = {0.0, 0.0, 0.0, 0.0};
            NegBinomialTails(r1, prob, c, meanOnly ? 3 : 4, g);
            c1 = NegBinomialMoments(x, c, r1, prob, g, meanOnly);
            // Passing g + 1 shifts the index: its element i is I_p(r1 + 1 + i, c + 1), which is
            // the tail for r2 + i.
            c2 = NegBinomialMoments(x, c, r2, prob, g + 1, meanOnly);
        } else {
            c1 = NegBinomialOnHand(x, r1, prob, meanOnly);
            c2 = NegBinomialOnHand(x, r2, prob, meanOnly);
        }
        r = Mix(p.MixNegBinWeight, c1, c2, meanOnly);
        break;
    }
    case DistKind::MixedGeometric: {
        p.GeoP = p.MixGeoP1;
        const MeanVar c1 = GeometricOnHand(x, p.GeoP, meanOnly);
        p.GeoP = p.MixGeoP2;
        const MeanVar c2 = GeometricOnHand(x, p.GeoP, meanOnly);
        r = Mix(p.MixGeoWeight, c1, c2, meanOnly);
        break;
    }
    case DistKind::MixedNormal: {
        const double w = p.Weight1;
        if (table) {
            const Moments3 m1 = NormalOnHandTable(table, x, p.Mean1, p.StdDev1);
            const Moments3 m2 = NormalOnHandTable(table, x, p.Mean2, p.StdDev2);
            const double mean = w * ClearTiny(m1.Mean) + (1.0 - w) * ClearTiny(m2.Mean);
            // The variance is formed even when meanOnly is set; the store at the end skips it.
            r = {mean, w * m1.Second + (1.0 - w) * m2.Second - mean * mean};
        } else {
            const Moments3 m1 = NormalOnHandFormula(x, p.Mean1, p.StdDev1, meanOnly);
            const Moments3 m2 = NormalOnHandFormula(x, p.Mean2, p.StdDev2, meanOnly);
            r = Mix(w, Clear({m1.Mean, m1.Var}), Clear({m2.Mean, m2.Var}), meanOnly);
        }
        break;
    }
    default:
        return kStatusOk;
    }
    // Final corrections.
    if (r.Mean < 0.0) r = {0.0, 0.0};
    // A variance above kVarTol beside a mean below it is set to 0, while a smaller positive one is
    // kept. NaN fails all these comparisons and reaches the record unchanged.
    if (!meanOnly) {
        if (r.Mean < kVarTol && r.Var > kVarTol)
            r.Var = 0.0;
        else if (r.Var < 0.0)
            r.Var = 0.0;
    }
    rec.OnHandMean = r.Mean;
    if (!meanOnly) rec.OnHandVar = r.Var;
    return kStatusOk;
}

// Derives the backlog from the on-hand moments through (D - x)+ = D - x + (x - D)+. The mean and
// variance of D come from ProtectionMean and ProtectionVar, not from the fitted parameters.
Status DistBacklogMoments(DistRecord& rec) {
    if (!IsFitted(rec.DistType)) return kStatusOk;
    const bool meanOnly = rec.MeanOnly != 0;
    const double x = rec.Level;
    const double mu = rec.ProtectionMean;
    const double v = rec.ProtectionVar;
    if (std::isnan(x) || std::isinf(x)) {
        rec.BacklogMean = MissingValue();
        if (!meanOnly) rec.BacklogVar = MissingValue();
        return kStatusOk;
    }
    if (x <= 0.0) {
        // Below zero stock the whole demand, and the shortfall below zero,
        // is backlog.
        rec.BacklogMean = mu - x;
        if (!meanOnly) rec.BacklogVar = v;
        return kStatusOk;
    }
    // DistOnHandMoments writes its results into the record, so the caller's on-hand values are
    // saved here and put back before returning.
    const double savedMean = rec.OnHandMean;
    const double savedVar = rec.OnHandVar;
    DistOnHandMoments(rec);
    // With mu = 10, x = 12 and an on-hand mean of 3 the backlog mean is 10 - 12 + 3 = 1.
    const double b = ClearTiny(mu - x + rec.OnHandMean);
    rec.BacklogMean = b;
    if (!meanOnly) {
        const double s = x * x + v - 2.0 * x * mu + mu * mu;  // E[(D - x)^2]
        // For any demand either the stock or the backlog is 0, so E[(D - x)^2] is the sum of their
        // second moments. With mu = 10, v = 9, x = 12, on-hand mean 3 and variance 2: s = 13 and w
        // = 13 - 9 - 2 - 1 = 1.
        const double w = s - rec.OnHandMean * rec.OnHandMean - rec.OnHandVar - b * b;
        // The same rule as for the on-hand variance: 0 beside a vanishing mean, and never a
        // negative value from rounding.
        rec.BacklogVar = (b < kVarTol && w > kVarTol) ? 0.0 : std::max(w, 0.0);
    }
    rec.OnHandMean = savedMean;
    rec.OnHandVar = savedVar;
    return kStatusOk;
}

}  // namespace tov::dist
