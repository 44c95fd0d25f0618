// functions.cpp - special functions and numeric routines of the distribution
// library: the normal distribution, the error function, log-gamma, the
// incomplete beta and gamma functions and the Poisson distribution.
// The accuracy of each is documented in distlib.h and held by the tests.

#include "distlib/distlib.h"
#include "distlib/distlib_int.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

namespace tov::dist {

using namespace detail;

double MissingValue() { return std::bit_cast<double>(kMissingBits); }

bool IsMissing(double x) {
    constexpr std::uint64_t kExpMask = 0x7FF0000000000000ULL;
    return (std::bit_cast<std::uint64_t>(x) & kExpMask) == kExpMask;
}

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// ---------------------------------------------------------------------------
// Cody's rational Chebyshev approximations (CALERF), published coefficients.
// ---------------------------------------------------------------------------
constexpr double kErfA[5] = {3.16112374387056560e00, 1.13864154151050156e02, 3.77485237685302021e02,
                             3.20937758913846947e03, 1.85777706184603153e-1};
constexpr double kErfB[4] = {2.36012909523441209e01, 2.44024637934444173e02, 1.28261652607737228e03,
                             2.84423683343917062e03};
constexpr double kErfC[9] = {5.64188496988670089e-1, 8.88314979438837594e00, 6.61191906371416295e01,
                             2.98635138197400131e02, 8.81952221241769090e02, 1.71204761263407058e03,
                             2.05107837782607147e03, 1.23033935479799725e03, 2.15311535474403846e-8};
constexpr double kErfD[8] = {1.57449261107098347e01, 1.17693950891312499e02, 5.37181101862009858e02,
                             1.62138957456669019e03, 3.29079923573345963e03, 4.36261909014324716e03,
                             3.43936767414372164e03, 1.23033935480374942e03};
constexpr double kErfP[6] = {3.05326634961232344e-1, 3.60344899949804439e-1, 1.25781726111229246e-1,
                             1.60837851487422766e-2, 6.58749161529837803e-4, 1.63153871373020978e-2};
constexpr double kErfQ[5] = {2.56852019228982242e00, 1.87295284992346047e00, 5.27905102951428412e-1,
                             6.05183413124413191e-2, 2.33520497626869185e-3};
constexpr double kInvSqrtPi = 5.6418958354775628695e-1;
constexpr double kSqrtHalfPi = 1.2533141373155002512;  // sqrt(pi/2)
constexpr double kErfThresh = 0.46875;
constexpr double kErfSmall = 4.2e-16;
constexpr double kErfcZeroArg = 1003.7843389117924;
constexpr double kExpUnderflowArg = 708.3964185;
constexpr double kExpGuard = 709.782712893384;

// erf(y)/y for |y| <= 0.46875.
double ErfSmallRatio(double y) {
    const double ysq = (std::fabs(y) > kErfSmall) ? y * y : 0.0;
    double num = kErfA[4] * ysq;
    double den = ysq;
    for (int i = 0; i < 3; ++i) {
        num = (num + kErfA[i]) * ysq;
        den = (den + kErfB[i]) * ysq;
    }
    return (num + kErfA[3]) / (den + kErfB[3]);
}

// R(y) with erfc(y) = exp(-y^2) R(y), for y > 0.46875.
double ErfcRational(double y) {
    if (y <= 4.0) {
        double num = kErfC[8] * y;
        double den = y;
        for (int i = 0; i < 7; ++i) {
            num = (num + kErfC[i]) * y;
            den = (den + kErfD[i]) * y;
        }
        return (num + kErfC[7]) / (den + kErfD[7]);
    }
    const double ysq = 1.0 / (y * y);
    double num = kErfP[5] * ysq;
    double den = ysq;
    for (int i = 0; i < 4; ++i) {
        num = (num + kErfP[i]) * ysq;
        den = (den + kErfQ[i]) * ysq;
    }
    const double r = ysq * (num + kErfP[4]) / (den + kErfQ[4]);
    return (kInvSqrtPi - r) / y;
}

// exp(-scale * y^2) with y split into a head of 4 fraction bits (whose square
// is exact) and a small tail, so the rounding of y^2 does not enter the
// exponent.  scale is 1 or 1/2.
double ExpNegSquare(double y, double scale) {
    const double head = std::trunc(y * 16.0) / 16.0;
    const double del = (y - head) * (y + head);
    return std::exp(-scale * head * head) * std::exp(-scale * del);
}

// erfc(y) for y >= 0 (no NaN).
double ErfcNonNeg(double y) {
    if (y <= kErfThresh) return 1.0 - y * ErfSmallRatio(y);
    if (y > kErfcZeroArg || -y * y < -kExpUnderflowArg) return 0.0;
    return ErfcRational(y) * ExpNegSquare(y, 1.0);
}

// ---------------------------------------------------------------------------
// Taylor coefficients of 1/Gamma(1+s) = sum c_k s^k (c_0 = 1).
// ---------------------------------------------------------------------------
constexpr double kRecipGamma[] = {
    0.5772156649015328606065121,     -0.6558780715202538810770195,       -0.04200263503409523552900393,
    0.1665386113822914895017008,     -0.0421977345555443367482083,       -0.009621971527876973562114922,
    0.00721894324666309954239501,    -0.001165167591859065112113971,     -0.00021524167411495097281573,
    0.0001280502823881161861531986,  -0.00002013485478078823865568939,   -0.000001250493482142670657345359,
    0.00000113302723198169588237413, -0.0000002056338416977607103450154, 6.116095104481415817862499e-9,
    5.002007644469222930055665e-9,   -1.181274570487020144588127e-9,     1.04342671169110051049154e-10,
    7.782263439905071254049937e-12,  -3.696805618642205708187816e-12,    5.100370287454475979015481e-13,
    -2.05832605356650678322243e-14,  -5.348122539423017982370017e-15,    1.226778628238260790158894e-15,
    -1.181259301697458769513765e-16, 1.186692254751600332579777e-18,
};

// Stirling remainder at the half-integers 0.5, 1, ..., 9.5 (index 2x).
constexpr double kStirlHalves[20] = {
    0.0,
    1.5342640972002734529e-1,
    8.106146679532725822e-2,
    5.4814121051917653896e-2,
    4.1340695955409294094e-2,
    3.3162873519936287485e-2,
    2.7677925684998339149e-2,
    2.3746163656297495971e-2,
    2.0790672103765093112e-2,
    1.8488450532673185231e-2,
    1.6644691189821192163e-2,
    1.5134973221917378874e-2,
    1.3876128823070747999e-2,
    1.2810465242920226924e-2,
    1.1896709945891770095e-2,
    1.1104559758206917327e-2,
    1.0411265261972096497e-2,
    9.7994161261588032984e-3,
    9.2554621827127329177e-3,
    8.768700134139385463e-3,
};

}  // namespace

// ---------------------------------------------------------------------------
// Internal helpers
// ---------------------------------------------------------------------------
namespace detail {

double Log1mExp(double t) {
    if (t > -0.6931471805599453) return std::log(-std::expm1(t));
    return Log1p(-std::exp(t));
}

double Log1pmx(double e) {
    if (std::fabs(e) >= 0.5) return Log1p(e) - e;
    // ln(1+e) = 2 atanh(u), u = e/(2+e); e - 2u = e u.
    const double u = e / (2.0 + e);
    const double u2 = u * u;
    double sum = 0.0;
    double p = 1.0;
    for (int k = 0; k < 40; ++k) {
        const double term = p / (2 * k + 3);
        sum += term;
        if (term <= 1e-17 * sum) break;
        p *= u2;
    }
    return -(e * u - 2.0 * u * u2 * sum);
}

double StirlErr(double x) {
    if (x >= 10.0) {
        const double z = 1.0 / x;
        const double z2 = z * z;
        // Bernoulli terms up to B16: the truncation is below 2e-18 at x = 10.
        return z * (1.0 / 12 -
                    z2 * (1.0 / 360 -
                          z2 * (1.0 / 1260 -
                                z2 * (1.0 / 1680 -
                                      z2 * (1.0 / 1188 - z2 * (691.0 / 360360 -
                                                               z2 * (1.0 / 156 - z2 * 3617.0 / 122400)))))));
    }
    const double twice = 2.0 * x;
    if (twice == std::floor(twice) && twice < 20.0) return kStirlHalves[static_cast<int>(twice)];
    return LnGammaPositive(x) - ((x - 0.5) * std::log(x) - x + kLnSqrt2Pi);
}

double Bd0(double x, double np) {
    if (std::fabs(x - np) < 0.1 * (x + np)) {
        double v = (x - np) / (x + np);
        double s = (x - np) * v;
        double ej = 2.0 * x * v;
        v *= v;
        for (int j = 1; j < 1000; ++j) {
            ej *= v;
            const double s1 = s + ej / (2 * j + 1);
            if (s1 == s) return s1;
            s = s1;
        }
        return s;
    }
    return x * std::log(x / np) + np - x;
}

double Gamma1pm1(double s) {
    // g = 1/Gamma(1+s) - 1 by its Taylor series, then Gamma(1+s) - 1 = -g/(1+g).
    double g = 0.0;
    for (int k = static_cast<int>(sizeof kRecipGamma / sizeof kRecipGamma[0]) - 1; k >= 0; --k)
        g = (g + kRecipGamma[k]) * s;
    return -g / (1.0 + g);
}

double LnGammaPositive(double x) {
    if (x == 1.0 || x == 2.0) return 0.0;
    return std::lgamma(x);
}

PhiPair NormalPieces(double z) {
    PhiPair r;
    r.Cdf = NormalCdf(z);
    r.Sf = NormalCdf(-z);
    r.Pdf = ExpNegSquare(std::fabs(z), 0.5) * 0.3989422804014327;
    return r;
}

}  // namespace detail

// ---------------------------------------------------------------------------
// Normal distribution and error function
// ---------------------------------------------------------------------------

double Erf(double x) {
    if (std::isnan(x)) return x;
    const double y = std::fabs(x);
    if (y <= kErfThresh) return x * ErfSmallRatio(x);
    const double r = (0.5 - ErfcNonNeg(y)) + 0.5;
    return x < 0 ? -r : r;
}

double Erfc(double x) {
    if (std::isnan(x)) return x;
    const double y = std::fabs(x);
    if (y <= kErfThresh) return 1.0 - x * ErfSmallRatio(x);
    const double r = ErfcNonNeg(y);
    return x < 0 ? 2.0 - r : r;
}

double NormalCdf(double x) {
    if (std::isnan(x)) return x;
    if (x > 0) return 0.5 * (Erf(x * kSqrtHalf) + 1.0);
    const double y = -x * kSqrtHalf;
    if (y <= kErfThresh) return 0.5 * ErfcNonNeg(y);
    if (y > kErfcZeroArg || 0.5 * x * x > kExpUnderflowArg) return 0.0;
    // erfc(y) = exp(-y^2) R(y) with y^2 = x^2/2 taken from x itself.
    return 0.5 * ErfcRational(y) * ExpNegSquare(-x, 0.5);
}

double MillsRatio(double x, Status* status) {
    if (status) *status = kStatusOk;
    if (std::isnan(x)) {
        if (status) *status = kStatusFailed;
        return x;
    }
    if (x >= 5.0) {
        if (std::isinf(x)) return 0.0;
        // Laplace's fraction 1/(x+ 1/(x+ 2/(x+ ...))): convergents A_k/B_k,
        // A_k = x A_{k-1} + (k-1) A_{k-2}, normalised by B_k every step.
        double am2 = 1.0, bm2 = 0.0;  // A_{k-2}, B_{k-2}
        double am1 = 0.0, bm1 = 1.0;  // A_{k-1}, B_{k-1}
        double a = 1.0, b = x;        // step 1
        double prev = a / b;
        am2 = am1 / b;
        bm2 = bm1 / b;
        am1 = a / b;
        bm1 = 1.0;
        for (int k = 2; k <= 100; ++k) {
            a = x * am1 + (k - 1) * am2;
            b = x * bm1 + (k - 1) * bm2;
            const double cur = a / b;
            am2 = am1 / b;
            bm2 = bm1 / b;
            am1 = cur;
            bm1 = 1.0;
            if (std::fabs(cur - prev) <= kEpsTerm * cur) return cur;
            prev = cur;
        }
        if (status) *status = kStatusFailed;
        return prev;
    }
    const double y = x * kSqrtHalf;
    // (1 - Phi(x))/phi(x) = sqrt(2 pi) e^(x^2/2) erfc(y)/2 = sqrt(pi/2) R(y).
    if (y > kErfThresh) return kSqrtHalfPi * ErfcRational(y);
    const double grow = 1.0 / ExpNegSquare(std::fabs(x), 0.5);  // e^(x^2/2)
    const double scale = grow * 2.5066282746310002;             // sqrt(2 pi)
    if (x < -10.0) return scale;
    return scale * NormalCdf(-x);
}

Status NormalLogTails(double x, NormalLogs& out) {
    if (std::isnan(x)) {
        out = {x, x, x};
        return kStatusFailed;
    }
    out.LogPdf = LogPhi(x);
    const double a = std::fabs(x);
    Status st = kStatusOk;
    // The smaller tail as a value while it is a normal double (its logarithm
    // and ln(1 - tail) then keep full relative accuracy), beyond that only as
    // ln MillsRatio(a) + ln phi(a).
    double small;
    if (a < 5.0) {
        small = NormalCdf(-a);
    } else {
        const double m = MillsRatio(a, &st);
        small = m * ExpNegSquare(a, 0.5) * 0.3989422804014327;
        if (!(small > 2.2250738585072014e-308)) small = 0.0;
        if (small == 0.0) {
            const double t = std::log(m) + out.LogPdf;
            out.LogSurvival = x > 0 ? t : -std::exp(t);
            out.LogCdf = x > 0 ? -std::exp(t) : t;
            return st;
        }
    }
    const double t = std::log(small);
    const double large = Log1p(-small);
    if (x > 0) {
        out.LogSurvival = t;
        out.LogCdf = large;
    } else {
        out.LogCdf = t;
        out.LogSurvival = large;
    }
    return st;
}

// ---------------------------------------------------------------------------
// Logarithms, gamma and beta
// ---------------------------------------------------------------------------

double Log1p(double x) {
    if (std::isnan(x)) return x;
    if (std::fabs(x) > 0.03125) {
        const double u = 1.0 + x;
        if (u <= 0.0 || std::isinf(u)) return std::log(u);
        const double d = u - 1.0;
        // ln(u) x/(u - 1) corrects for the rounding of 1 + x.
        return d == x ? std::log(u) : std::log(u) * (x / d);
    }
    const double t = x / (1.0 + 0.5 * x);
    const double t2 = t * t;
    return t + t * t2 * (0.08333333333333427 - 0.0023812878804825234 * t2) / (1.0 - 0.178575454351365 * t2);
}

double LogGamma(double x) {
    if (x <= 2.225073858507202e-308) return -99.0;
    if (x == 1.0 || x == 2.0) return 0.0;
    return std::lgamma(x);
}

double StirlingCorrection(double x) {
    const double z = 1.0 / x;
    const double z2 = z * z;
    return z * (1.0 / 12 -
                z2 * (1.0 / 360 -
                      z2 * (1.0 / 1260 - z2 * (1.0 / 1680 - z2 * (1.0 / 1188 - z2 * 691.0 / 360360)))));
}

namespace {

// ln B(a, b) for a, b > 0 (no markers; subnormal shapes allowed).
double LnBeta(double a, double b) {
    if (a < b) std::swap(a, b);
    const double s = a + b;
    if (std::isinf(s)) return -kInf;
    if (a >= 15.0)
        return LnGammaPositive(b) + StirlErr(a) - StirlErr(s) + (s - 0.5) * Log1p(-b / s) - b * std::log(a) +
               b;
    return LnGammaPositive(a) + LnGammaPositive(b) - LnGammaPositive(s);
}

}  // namespace

double LogBeta(double a, double b) {
    if (a <= 0 || b <= 0) return 99.0;
    if (std::isnan(a) || std::isnan(b)) return kNaN;
    return LnBeta(a, b);
}

// ---------------------------------------------------------------------------
// Incomplete beta
// ---------------------------------------------------------------------------
namespace {

// One side of the incomplete beta problem: I_x(a, b) with y = 1 - x, their
// logarithms, and lam = (a + b) x - a (the distance from the mode scale).
struct BetaSide {
    double X, Y, LnX, LnY, A, B, Lam;
};

// ln(x^a y^b / B(a, b)).
double LogPowerTerm(const BetaSide& s) {
    const double a = s.A, b = s.B;
    if (a >= 10.0 && b >= 10.0) {
        // Around the mode x0 = a/(a+b): a ln(x/x0) + b ln(y/y0) = a L(e1) +
        // b L(e2) with L(e) = ln(1+e) - e, because a e1 + b e2 = 0.
        const double sum = a + b;
        const double e1 = s.Lam / a;
        const double e2 = -s.Lam / b;
        const double l1 = std::fabs(e1) < 0.5 ? Log1pmx(e1) : (s.LnX - std::log(a / sum)) - e1;
        const double l2 = std::fabs(e2) < 0.5 ? Log1pmx(e2) : (s.LnY - std::log(b / sum)) - e2;
        return a * l1 + b * l2 + 0.5 * std::log(a / sum * b) - kLnSqrt2Pi - StirlErr(a) - StirlErr(b) +
               StirlErr(sum);
    }
    return a * s.LnX + b * s.LnY - LnBeta(a, b);
}

// Continued fraction of Abramowitz and Stegun 26.5.8,
// 1/(1+ d1/(1+ d2/(1+ ...))), evaluated through its even part: with
// Y_0 = 1, Y_1 = 1 + d2 (numerators) or 1 + d1 + d2 (denominators),
//   Y_k = beta_k Y_(k-1) + alpha_k Y_(k-2),
//   beta_k = 1 + d_(2k-1) + d_(2k),  alpha_k = -d_(2k-2) d_(2k-1),
// by forward recurrence with power-of-two rescaling; Y_k numerator over
// denominator is the convergent after d_(2k).  Close to the mean the odd
// coefficients are nearly -1 and 1 + d_(2k-1) cancels; beta_k is therefore
// written with lam = (a + b) x - a (exact to rounding, from the caller):
//   beta_k = [(a + 2b)(a(2k-1) + 2k(k-1)) - lam (a(a+b+2k-1) + 2k(k-1))]
//            / ((a + b)(a + 2k - 2)(a + 2k)).
// maxTerms counts coefficients d_n (two per step).  Stops when a step
// changes the convergent by at most tol relative and the remainder
// estimated from the last two steps (geometric: d r/(1 - r), r the ratio
// of successive changes) is within tol/2, unless the change is already at
// the rounding level: close to the transition the convergents approach
// their limit slowly and monotonically, and the change of one step alone
// understated the error up to a hundredfold.
Status BetaFraction(double x, double a, double b, double lam, double tol, int maxTerms, double& f) {
    const double s = a + b;
    double am2 = 1.0, bm2 = 1.0;  // Y_0
    const double d2 = (b - 1.0) * x / ((a + 1.0) * (a + 2.0));
    double am1 = 1.0 + d2;  // Y_1
    double bm1 = ((a + 2.0 * b) - lam * (s + 1.0)) / (s * (a + 2.0));
    f = bm1 != 0.0 ? am1 / bm1 : 1.0;
    double prev = f;
    double step = kInf;  // change made by the previous step
    const int maxSteps = maxTerms / 2;
    for (int k = 2; k <= maxSteps; ++k) {
        const double kk = k;
        const double q = 2.0 * kk * (kk - 1.0);
        const double beta =
            ((a + 2.0 * b) * (a * (2.0 * kk - 1.0) + q) - lam * (a * (s + 2.0 * kk - 1.0) + q)) /
            (s * (a + 2.0 * kk - 2.0) * (a + 2.0 * kk));
        const double c = a + 2.0 * kk - 2.0;
        const double alpha = x * x * (kk - 1.0) * (b - kk + 1.0) * (a + kk - 1.0) * (s + kk - 1.0) /
                             ((c - 1.0) * c * c * (c + 1.0));
        double an = beta * am1 + alpha * am2;
        double bn = beta * bm1 + alpha * bm2;
        const double mag = std::fabs(bn);
        if (mag > 0x1p354 || (mag < 0x1p-354 && mag > 0.0)) {
            const int e = std::ilogb(bn);
            an = std::ldexp(an, -e);
            bn = std::ldexp(bn, -e);
            am1 = std::ldexp(am1, -e);
            bm1 = std::ldexp(bm1, -e);
        }
        if (bn != 0.0) {
            f = an / bn;
            const double lim = tol * std::fabs(f);
            const double d = std::fabs(f - prev);
            if (d <= lim) {
                const double r = step < kInf ? d / step : 1.0;  // no estimate from one change
                if (d <= 4.0 * kEpsTerm * std::fabs(f) || (r < 1.0 && 2.0 * d * r <= lim * (1.0 - r)))
                    return kStatusOk;
            }
            step = d;
            prev = f;
        }
        am2 = am1;
        bm2 = bm1;
        am1 = an;
        bm1 = bn;
    }
    return kStatusFailed;
}

// ln Gamma(z + s) - ln Gamma(z) for 0 < s < 1, z > 0, with an absolute error
// that is a small multiple of eps s (the difference is O(s)): z is raised
// to 10 or more by ln Gamma(z + s) - ln Gamma(z) = [same at z + 1] -
// ln(1 + s/z), and there the Stirling form is differenced term by term.
double LnGammaShift(double z, double s) {
    double acc = 0.0;
    while (z < 10.0) {
        acc -= Log1p(s / z);
        z += 1.0;
    }
    const double l = Log1p(s / z);  // ln((z + s)/z)
    // Stirling remainder difference: sum c_k z^(1-2k) (((z+s)/z)^(1-2k) - 1).
    constexpr double kC[5] = {1.0 / 12, -1.0 / 360, 1.0 / 1260, -1.0 / 1680, 1.0 / 1188};
    const double iz2 = 1.0 / (z * z);
    double zp = 1.0 / z;
    double dS = 0.0;
    for (int k = 0; k < 5; ++k) {
        dS += kC[k] * zp * std::expm1(-(2 * k + 1) * l);
        zp *= iz2;
    }
    // (z + s - 1/2) ln(z + s) - (z - 1/2) ln z - s
    return acc + ((z - 0.5) * l - s) + s * (std::log(z) + l) + dS;
}

// ln Gamma(1 + s) for 0 < s < 1.
double LnGamma1p(double s) {
    if (s <= 0.5) return Log1p(Gamma1pm1(s));
    return LnGammaPositive(1.0 + s);
}

// ln(1 - I_X(A, B)) for a first shape A < 1 and B X <= 1, without forming
// 1 - I from I.  Expanding (1-t)^(B-1) under the integral,
//   I = G X^A (1 + A S),  G = Gamma(A+B)/(Gamma(1+A) Gamma(B)),
//   S = sum_{k>=1} (1-B)_k X^k / (k! (A + k)),
// so 1 - I = -expm1(u) - A e^u S with u = A ln X + ln G; ln G comes from
// LnGammaShift and LnGamma1p, so u keeps its absolute accuracy however small
// A is.  B X <= 1 bounds the terms of S by 1/k (no cancellation to speak of).
// False (nothing written) if rounding left no positive value.
bool LogSmallShapeComplement(const BetaSide& s, double& lnRest) {
    const double a = s.A, b = s.B, x = s.X;
    const double u = a * s.LnX + (LnGammaShift(b, a) - LnGamma1p(a));
    double t = 1.0;
    double sum = 0.0;
    for (int k = 1; k <= 2000; ++k) {
        t *= (k - b) * x / k;
        const double term = t / (a + k);
        sum += term;
        if (std::fabs(term) <= 1e-17 * std::fabs(sum)) break;
    }
    const double rest = -std::expm1(u) - a * std::exp(u) * sum;
    if (!(rest > 0.0)) return false;
    lnRest = std::log(rest);
    return true;
}

// ln I for one side; a first shape below 1 is evaluated at shape + 1 and
// shifted back with I_x(a, b) = I_x(a+1, b) + x^a y^b/(a B(a, b)).
Status BetaTail(const BetaSide& s, double tol, double& lnI) {
    const double a = s.A, b = s.B;
    const double core = std::sqrt(a / (a + b) * b);
    const double extra = core > 1.0 ? 30.0 * core : 0.0;
    const int cap = static_cast<int>(std::min(400.0 + extra, 2.0e6));
    double f = 1.0;
    const double lnTa = LogPowerTerm(s) - std::log(a);
    Status st;
    if (a < 1.0) {
        // (a + 1 + b) x - (a + 1) = lam - y
        st = BetaFraction(s.X, a + 1.0, b, s.Lam - s.Y, tol, cap, f);
        lnI = lnTa + std::log1p(s.X * ((a + b) / (a + 1.0)) * f);
    } else {
        st = BetaFraction(s.X, a, b, s.Lam, tol, cap, f);
        lnI = lnTa + std::log(f);
    }
    if (lnI > 0.0) lnI = 0.0;
    return st;
}

// Where both shapes are large and x lies close to the mean a/(a+b), the
// fraction needs a number of terms that grows with the shapes; there
// Temme's uniform expansion takes its place.  With nu = a + b, x0 = a/nu,
// y0 = 1 - x0, lambda = a b/nu and the deviance
//   Q = -(a ln(x/x0) + b ln((1-x)/y0)) = lambda w^2/2,  sign(w) = sign(x - x0),
//   I_x(a, b) = erfc(-w sqrt(lambda/2))/2
//               - e^-Q / sqrt(2 pi lambda) e^-(S(a) + S(b) - S(nu)) sum_m H_m P_m,
// S the Stirling remainder.  H_m are the Taylor coefficients of h(w) =
// w/v(w), where v(w) solves w^2 = -2 (ln(1 + y0 v)/y0 + ln(1 - x0 v)/x0)
// (t = x0 + x0 y0 v is the integration variable of the beta integral, which
// becomes the integral of e^(-lambda u^2/2) h(u) over u up to w):
// v v' = w (1 + (y0 - x0) v - x0 y0 v^2) gives v's coefficients one after
// another.  Integrating u^(m-1) against the Gaussian by parts term after
// term gives P_1 = 1, P_2 = w, P_m = w^(m-1) + (m - 1)/lambda P_(m-2).
// h is analytic for |w| < sqrt(4 pi) (its nearest singularities lie at
// w^2 = -4 pi i/y0 and -4 pi i/x0, on other sheets of the logarithms), so
// |H_m| stays below 3^-m; the sum stops once 3^-m |P_m| is below 1e-18 for
// two m in a row.  Used, for a shape above kFractionShapes, where lambda >=
// kNearMeanShapes and Q <=
// kNearMeanDeviance (|w| <= 0.127), where that takes at most about 16 terms
// and the tail computed (the smaller one) is at least 1.3e-4.
constexpr double kNearMeanShapes = 1000.0;
// The largest shape that the continued fraction alone evaluates everywhere.
constexpr double kFractionShapes = 2147483647.0;
constexpr double kNearMeanDeviance = 8.0;
constexpr int kNearMeanTerms = 40;

// ln I and ln(1 - I) near the mean; false where the expansion does not apply.
bool BetaNearMean(double a, double b, double lam, IncBetaResult& out) {
    const double nu = a + b;
    const double lambda = a / nu * b;
    if (!(lambda >= kNearMeanShapes)) return false;
    const double e1 = lam / a;
    const double e2 = -lam / b;
    if (!(std::fabs(e1) < 0.5 && std::fabs(e2) < 0.5)) return false;
    const double q = -(a * Log1pmx(e1) + b * Log1pmx(e2));
    if (!(q <= kNearMeanDeviance)) return false;
    const double dev = q > 0.0 ? q : 0.0;
    const double w = std::copysign(std::sqrt(2.0 * dev / lambda), lam);

    const double x0 = a / nu, y0 = b / nu;
    const double delta = y0 - x0, kappa = x0 * y0;
    // v = sum v_i w^i (v_1 = 1); h = 1/(v/w): H_0 = 1, H_n = -sum_{i=1..n}
    // v_(i+1) H_(n-i).  Step m finds v_(m+1), then H_m and P_m.
    double v[kNearMeanTerms + 2] = {0.0, 1.0};
    double h[kNearMeanTerms + 1] = {1.0};
    double pPrev = 0.0, pCur = 0.0;  // P_(m-2), P_(m-1)
    double wPow = 1.0;               // w^(m-1)
    double bound = 1.0;              // 3^-m
    double total = 0.0;
    int small = 0;
    bool done = false;
    for (int m = 1; m <= kNearMeanTerms; ++m) {
        const int n = m + 1;
        double sq = 0.0;  // coefficient of w^(n-1) in v^2
        for (int i = 1; i <= n - 2; ++i) sq += v[i] * v[n - 1 - i];
        double cross = 0.0;  // v v' without the terms holding v_n
        for (int i = 2; i <= n - 1; ++i) cross += (n + 1 - i) * v[i] * v[n + 1 - i];
        v[n] = (delta * v[n - 1] - kappa * sq - cross) / (n + 1);
        double s = 0.0;
        for (int i = 1; i <= m; ++i) s += v[i + 1] * h[m - i];
        h[m] = -s;
        const double p = wPow + (m - 1) / lambda * pPrev;
        total += h[m] * p;
        bound /= 3.0;
        small = bound * std::fabs(p) < 1e-18 ? small + 1 : 0;
        if (small == 2) {
            done = true;
            break;
        }
        pPrev = pCur;
        pCur = p;
        wPow *= w;
    }
    if (!done) return false;
    const double stirling = StirlErr(a) + StirlErr(b) - StirlErr(nu);
    const double r = std::exp(-dev - stirling) / std::sqrt(2.0 * 3.141592653589793 * lambda) * total;
    // The smaller tail directly, the other as 1 minus it.
    const double half = 0.5 * Erfc(std::sqrt(dev));
    if (w <= 0.0) {
        const double lower = half - r;
        out = {std::log(lower), Log1p(-lower)};
    } else {
        const double upper = half + r;
        out = {Log1p(-upper), std::log(upper)};
    }
    return true;
}

}  // namespace

Status IncBeta(double x, double a, double b, double tolerance, IncBetaResult& out) {
    out = {kNaN, kNaN};
    if (std::isnan(x) || std::isnan(a) || std::isnan(b)) return kStatusFailed;
    if (!(a + b < kInf) || x < 0.0 || x > 1.0 || a <= 0.0 || b <= 0.0) return kStatusFailed;
    const double tol = (tolerance >= kEpsTerm) ? tolerance : kEpsTerm;
    if (x == 0.0) {
        out = {-kInf, 0.0};
        return kStatusOk;
    }
    if (x == 1.0) {
        out = {0.0, -kInf};
        return kStatusOk;
    }
    const double y = 1.0 - x;  // exact for x >= 0.5
    const double lnx = std::log(x);
    const double lny = x < 0.5 ? Log1p(-x) : std::log(y);
    // lam = (a + b) x - a with a + b split exactly (two-sum) and one rounding.
    const double sum = a + b;
    const double bb = sum - a;
    const double sumErr = (a - (sum - bb)) + (b - bb);
    const double lam = std::fma(sum, x, -a) + sumErr * x;
    // Shapes the fraction has always taken keep its results; beyond them
    // (levels of more than 2147483647 units) the expansion serves near the
    // mean, where the fraction would need millions of terms.
    if ((a > kFractionShapes || b > kFractionShapes) && BetaNearMean(a, b, lam, out)) return kStatusOk;

    const BetaSide lower{x, y, lnx, lny, a, b, lam};
    const BetaSide upper{y, x, lny, lnx, b, a, -lam};
    // The first test (x beyond the mean plus two standard deviations) only
    // when both shapes are 1 or more: with a shape below 1 it would move x
    // past the point where the other side's fraction converges.
    const bool swap = (a >= 1.0 && b >= 1.0 && x * sum > 2.0 * std::sqrt(a * b / (sum + 1.0)) + a) ||
                      x * sum + 6.0 * x > a + 3.0;

    const BetaSide* side = swap ? &upper : &lower;
    double lnI = 0.0;
    Status st = BetaTail(*side, tol, lnI);
    if (st != kStatusOk && side->A < 0.1) {
        const BetaSide* alt = swap ? &lower : &upper;
        double lnOther = 0.0;
        if (BetaTail(*alt, tol, lnOther) == kStatusOk) {
            side = alt;
            lnI = lnOther;
            st = kStatusOk;
        }
    }
    // The other tail is 1 - e^lnI, except when the side's first shape is
    // below 1 and I > 1/2: then the other tail is the small one.  It is
    // computed directly, by the series of LogSmallShapeComplement (B X <= 1)
    // or by the other side's fraction (1 < B X, where the side choice keeps
    // B X < 4 and that fraction converges quickly), and I becomes 1 minus it
    // (more accurate than the prefactor, whose terms may be far larger).
    const BetaSide* other = side == &lower ? &upper : &lower;
    double lnRest = 0.0;
    bool restDone = false;
    if (side->A < 1.0 && lnI > -0.6931471805599453) {
        if (side->B * side->X <= 1.0 && side->X <= 0.75) {
            restDone = LogSmallShapeComplement(*side, lnRest);
        } else {
            restDone = BetaTail(*other, tol, lnRest) == kStatusOk;
        }
        if (restDone && lnRest < -0.6931471805599453) lnI = Log1mExp(lnRest);
    }
    if (!restDone) {
        // 1 - e^lnI magnifies the relative error of I by I/(1 - I): for a
        // coarse tolerance and I > 1/2 the fraction is run again with the
        // tolerance scaled by 1 - I, so that both results keep it.
        if (tol > kEpsTerm && st == kStatusOk && lnI > -0.6931471805599453) {
            const double tighter = std::max(kEpsTerm, tol * -std::expm1(lnI));
            double lnAgain = 0.0;
            if (tighter < tol && BetaTail(*side, tighter, lnAgain) == kStatusOk) lnI = lnAgain;
        }
        lnRest = Log1mExp(lnI);
    }
    if (side == &lower) {
        out = {lnI, lnRest};
    } else {
        out = {lnRest, lnI};
    }
    return st;
}

// ---------------------------------------------------------------------------
// Incomplete gamma
// ---------------------------------------------------------------------------
namespace {

// l = ln(x^(f-1) e^-x / Gamma(f)), written around x = f for f >= 10.
double LogGammaDensity(double x, double f) {
    if (f >= 10.0) {
        const double e = (x - f) / f;
        double ln1pe, lpm;
        if (std::fabs(e) < 0.5) {
            ln1pe = Log1p(e);
            lpm = Log1pmx(e);
        } else {
            ln1pe = std::log(x / f);
            lpm = ln1pe - e;
        }
        // (f-1) ln(x/f) - x + f = f (ln(1+e) - e) - ln(1+e)
        return f * lpm - ln1pe - 0.5 * std::log(f) - kLnSqrt2Pi - StirlErr(f);
    }
    return (f - 1.0) * std::log(x) - x - LnGammaPositive(f);
}

// Q(s, x) for 0 < s < 0.5 and 0 < x <= s + 1, without forming 1 - P.
double SmallShapeUpper(double s, double x) {
    const double lx = std::log(x);
    const double g1 = Gamma1pm1(s);
    const double gam = 1.0 + g1;
    const double head = (g1 - std::expm1(s * lx)) / gam;
    double term = 1.0;
    double sum = 0.0;
    for (int n = 1; n < 200; ++n) {
        term *= -x / n;
        const double t = term / (s + n);
        sum += t;
        if (std::fabs(t) <= 1e-17 * std::fabs(sum)) break;
    }
    return head - std::exp(s * lx) / gam * s * sum;
}

// Legendre's continued fraction for Gamma(s, x) e^x x^-s (modified Lentz).
Status GammaFraction(double x, double s, int maxTerms, double& h) {
    constexpr double kTiny = 1e-300;
    double b = x + 1.0 - s;
    double c = 1.0 / kTiny;
    double d = 1.0 / b;
    h = d;
    for (int i = 1; i <= maxTerms; ++i) {
        const double an = -i * (i - s);
        b += 2.0;
        d = an * d + b;
        if (std::fabs(d) < kTiny) d = kTiny;
        c = b + an / c;
        if (std::fabs(c) < kTiny) c = kTiny;
        d = 1.0 / d;
        const double del = d * c;
        h *= del;
        if (std::fabs(del - 1.0) <= kEpsTerm) return kStatusOk;
    }
    return kStatusFailed;
}

}  // namespace

Status IncGamma(double x, double s, IncGammaResult& out) {
    out = {kNaN, kNaN, kNaN};
    if (std::isnan(x) || std::isnan(s) || x < 0.0 || s < 0.0) return kStatusFailed;
    if (std::isinf(x) && std::isinf(s)) return kStatusFailed;
    if (s == 0.0) {
        out = {1.0, 0.0, 0.0};
        return kStatusOk;
    }
    if (x == 0.0) {
        out = {0.0, 1.0, s == 1.0 ? 1.0 : 0.0};
        return kStatusOk;
    }
    if (std::isinf(x)) {
        out = {1.0, 0.0, 0.0};
        return kStatusOk;
    }
    if (std::isinf(s)) {
        out = {0.0, 1.0, 0.0};
        return kStatusOk;
    }
    const double f = s >= 1.0 ? s : s + 1.0;
    const double l = LogGammaDensity(x, f);
    const double el = (l < -kExpGuard) ? 0.0 : (l > kExpGuard ? kInf : std::exp(l));
    out.Density = el;
    const double rootScale = 12.0 * std::sqrt(f);
    Status st = kStatusOk;
    double p, q;
    if (x <= f) {
        const int cap = static_cast<int>(std::min(std::max(2000.0, rootScale), 5.0e6));
        double term = 1.0 / f;
        double sum = term;
        st = kStatusFailed;
        for (int i = 1; i <= cap; ++i) {
            term *= x / (f + i);
            sum += term;
            if (term <= kEpsTerm * sum) {
                st = kStatusOk;
                break;
            }
        }
        const double xs = x * sum;
        p = el > 1e-300 ? el * xs : std::exp(l + std::log(xs));
        if (s < 1.0) p += el;
        q = (s < 0.5) ? SmallShapeUpper(s, x) : 1.0 - p;
    } else {
        const int cap = static_cast<int>(std::min(std::max(1000.0, rootScale), 5.0e6));
        double h = 0.0;
        st = GammaFraction(x, s, cap, h);
        if (s >= 1.0) {
            q = el * (x * h);
        } else {
            const double pref = s * std::log(x) - x - LnGammaPositive(s);
            q = pref < -kExpGuard ? 0.0 : std::exp(pref) * h;
        }
        p = 1.0 - q;
    }
    out.Lower = std::clamp(p, 0.0, 1.0);
    out.Upper = std::clamp(q, 0.0, 1.0);
    return st;
}

double PoissonCdf(double k, double lambda, Status* status) {
    if (status) *status = kStatusOk;
    if (lambda <= 0.0) {
        if (status) *status = kStatusBadRate;
        return MissingValue();
    }
    if (k < 0.0) return 0.0;
    if (k == 0.0 && !std::isnan(lambda)) return std::exp(-lambda);
    IncGammaResult r;
    if (IncGamma(lambda, k + 1.0, r) != kStatusOk) {
        if (status) *status = kStatusFailed;
        return MissingValue();
    }
    return r.Upper;
}

}  // namespace tov::dist
