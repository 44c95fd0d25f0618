// numeric.h - the numeric constants and conversions that the distribution
// library and both procedures share, defined once.
//
// Header only, with nothing but the C++ standard library: the frame, the
// distribution library, VELT and GANTOR all include it.
#ifndef TOV_DISTLIB_NUMERIC_H
#define TOV_DISTLIB_NUMERIC_H

#include <cstdint>

namespace tov::num {

// Zero threshold 2^-26.5: a mean, variance, level or difference below it
// counts as zero, and a quantity computed in (-kZeroTol, 0) becomes 0.
inline constexpr double kZeroTol = 1.053671212772351e-8;
// 1 + 2^-26.5: a ratio above 1 by less than kZeroTol counts as 1 (a demand
// interval that thins demand, a rate that must not exceed 1).
inline constexpr double kOnePlusZeroTol = 1.0000000105367122;
static_assert(kOnePlusZeroTol == 1.0 + kZeroTol);
// 2^-53: the variance tolerance, and the mean below which a demand-facing
// SKU-location has no demand.
inline constexpr double kTwoToMinus53 = 1.110223024625157e-16;
// Probabilities that must stay below 1 (fitted success probabilities, ready
// rates, fill rates, service levels) are capped here.
inline constexpr double kProbCap = 0.99999;
// The largest double below 2^512: the bound of unbounded inputs.
inline constexpr double kHugeValue = 1.3407807929942596e154;
// The procedures' messages are numbered messages of this set of the host's
// catalogue; the library logs one of them, kNotConverged.
inline constexpr int32_t kMessageSet = 748;
// Every iterative search stops after this many steps (expansions,
// bisections, secant steps, trials) and then logs note kNotConverged once,
// going on with the best it has reached; no search fails for it.
inline constexpr int32_t kSearchStepLimit = 100;
inline constexpr int32_t kNotConverged = 313;
// The 32-bit integer range as doubles.
inline constexpr double kInt32Max = 2147483647.0;
inline constexpr double kInt32Min = -2147483648.0;

// Truncates v toward zero into a 32-bit integer, capping it at the 32-bit
// range. A value whose exponent bits are all ones (missing, NaN, infinity)
// gives 0.
constexpr int32_t TruncateInt32(double v) {
    if (!(v - v == 0.0)) return 0;  // NaN or infinity: inf - inf is NaN
    if (v >= kInt32Max) return 2147483647;
    if (v <= kInt32Min) return -2147483647 - 1;
    return static_cast<int32_t>(v);  // the conversion truncates toward zero
}

// TruncateInt32, then capped at the 16-bit range.
constexpr int16_t TruncateInt16(double v) {
    const int32_t t = TruncateInt32(v);
    return static_cast<int16_t>(t > 32767 ? 32767 : (t < -32768 ? -32768 : t));
}

}  // namespace tov::num

#endif
