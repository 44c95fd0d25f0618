// distlib_int.h - internals shared by the sources of the distribution
// library.  Not for users of the library: include distlib/distlib.h.

#ifndef TOV_DISTLIB_DISTLIB_INT_H
#define TOV_DISTLIB_DISTLIB_INT_H

#include "distlib/distlib.h"

#include <cmath>

namespace tov::dist::detail {

inline constexpr double kLnSqrt2Pi = 0.9189385332046728;  // ln sqrt(2 pi)
inline constexpr double kSqrtHalf = 0.70710678118654752440;
inline constexpr double kEpsTerm = 5.551115123125785e-16;  // series / fraction stop
inline constexpr int kMaxSteps = num::kSearchStepLimit;    // steps of a level search

inline bool IsFinite(double x) { return std::isfinite(x); }

// Clears values in (-kZeroTol, 0) to 0.
inline double ClearTiny(double x) { return (x < 0.0 && x > -kZeroTol) ? 0.0 : x; }

// Log-density of the standard normal.
inline double LogPhi(double z) { return -0.5 * z * z - kLnSqrt2Pi; }

// ln(1 - e^t) for t <= 0, accurate on both sides of t = -ln 2.
double Log1mExp(double t);

// ln(1 + e) - e, accurate for small |e| (e > -1).
double Log1pmx(double e);

// Stirling remainder ln Gamma(x+1) - ((x + 1/2) ln x - x + ln sqrt(2 pi))
// = StirlingCorrection(x), accurate for every x > 0 (series from 10 on,
// lgamma below).
double StirlErr(double x);

// Loader's deviance x ln(x/np) + np - x, accurate when x is close to np.
double Bd0(double x, double np);

// Gamma1pm1(s) = Gamma(1 + s) - 1 for |s| <= 0.5, without cancellation.
//   Accuracy (relative; reference table gammap1m1_data):
//     domain          points   peak      rms
//     [-0.5, 0.5]        141   2.9e-16   9.6e-17
double Gamma1pm1(double s);

// ln Gamma(x) for x > 0 without the error marker (subnormal x allowed).
double LnGammaPositive(double x);

// ln Phi(z) and ln phi(z) helpers used by the normal formulas.
struct PhiPair {
    double Cdf;  // Phi(z)
    double Sf;   // 1 - Phi(z)
    double Pdf;  // phi(z)
};
PhiPair NormalPieces(double z);

// Message 748/313 (a search stopped at its limit) through the record's host.
inline void LogNotConverged(const DistRecord& r) {
    if (r.Host != nullptr && r.Host->LogMessage != nullptr)
        r.Host->LogMessage(r.Host->Ctx, kMessageSet, kMsgNotConverged);
}

// The standard normal table the record's host carries, or null.
inline const NormalTableRow* TableOf(const DistRecord& r) {
    return r.Host != nullptr ? r.Host->NormalTable : nullptr;
}

// The service measures a level search can target (service.cpp).
enum class Measure { ReadyRate, FillRate, BackorderRatio };
// The record's field holding the measure (target or result).
double& FieldOf(DistRecord& r, Measure m);
// The measure at Level = level (Level is left there); returns its field.
double EvalAt(DistRecord& r, Measure m, double level);
// SolveLevelForReadyRate, ...FillRate or ...BackorderRatio by measure.
Status SolveLevelFor(DistRecord& rec, Measure measure);

// ---------------------------------------------------------------------------
// The random generator object (random.cpp)
// ---------------------------------------------------------------------------

inline constexpr int kMtWords = 624;
// Poisson means below this use inversion from the mode; their mode values
// P_m(m) and F_m(m) (m = 0 .. 84) are kept per generator once computed.
inline constexpr int kPoissonNormalFrom = 85;

}  // namespace tov::dist::detail

namespace tov::dist {

struct RngState {
    // MT19937: the state words, the position of the next word (kMtWords:
    // the next draw regenerates the state) and the twist constant.
    std::uint32_t Mt[detail::kMtWords];
    std::int32_t Index;
    std::uint32_t MatrixA;
    std::uint32_t Seed;

    // Polar normal: the second value of the last pair.
    double SpareNormal;
    std::int16_t SpareValid;

    // Poisson set-up for PoisMean (NaN: none yet).
    double PoisMean;
    double PoisWhole;    // m = floor(mean)
    double PoisExpMean;  // e^-mean (inversion from 0)
    double PoisExpFrac;  // e^-(mean - m)
    double PoisModePmf;  // P_m(m) of Poisson(m)
    double PoisModeCdf;  // F_m(m) of Poisson(m)
    double PoisSqrtMean;
    std::int16_t PoisMethod;  // 1 rounded normal, 2 from the mode, 3 from 0
    std::int16_t PoisFractional;
    // P_m(m) and F_m(m) by m, 0 until computed (both are positive).
    double ModePmf[detail::kPoissonNormalFrom];
    double ModeCdf[detail::kPoissonNormalFrom];

    // Binomial set-up for (BinN, BinP) (NaN: none yet).
    double BinN, BinP;
    double BinMean, BinStdDev;
    double BinP0;            // P(0) = (1 - r)^n
    double BinOdds;          // s = r / (1 - r)
    double BinOddsN1;        // (n + 1) s
    std::int16_t BinNormal;  // 1: rounded normal
    std::int16_t BinUnderflowNoted;

    // Gamma set-up for GamShape (NaN: none yet).
    double GamShape;
    double GamB, GamC, GamSqrt;  // a - ln 4, a + sqrt(2a - 1), sqrt(2a - 1)

    HostRecord Host;  // a copy of the host record it was created with
    void* Pool;
};

namespace detail {

// The tempering of MT19937 applied to a state word.
std::uint32_t MtTemper(std::uint32_t y);

// The binomial generator's answer when it cannot invert: the note on the
// first occasion per generator, and the missing value.
double BinomialUnderflow(RngState* rng);

}  // namespace detail

}  // namespace tov::dist

#endif  // TOV_DISTLIB_DISTLIB_INT_H
