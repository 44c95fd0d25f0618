// distlib_int.h - internals shared by the sources of the distribution
// library.  Not for users of the library: include distlib/distlib.h.

#ifndef TOV_DISTLIB_DISTLIB_INT_H
#define TOV_DISTLIB_DISTLIB_INT_H

#include "distlib/distlib.h"

#include <cmath>

namespace tov::dist::detail {

inline constexpr double kLnSqrt2Pi = 0.9189385332046728;   // ln sqrt(2 pi)
inline constexpr double kSqrtHalf = 0.70710678118654752440;
inline constexpr double kEpsTerm = 5.551115123125785e-16;  // series / fraction stop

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

// Gamma(1 + s) - 1 for |s| <= 0.5, without cancellation.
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

// Module-wide log hook call for message 748/313.
void LogNotConverged();

}  // namespace tov::dist::detail

#endif  // TOV_DISTLIB_DISTLIB_INT_H
