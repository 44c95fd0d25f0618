// fitted_types.h - one record of each of the seven fitted distribution
// types, from moments typical of a period's demand, shared by the
// benchmarks of the distribution library.

#ifndef TOV_BENCH_DISTLIB_FITTED_TYPES_H
#define TOV_BENCH_DISTLIB_FITTED_TYPES_H

#include <array>

#include "distlib/distlib.h"

namespace tov::dist {

struct Moments {
  double m, v;
};

// Moments that fit each type (discrete fit for 1 and 3-6, continuous for 2 and 7).
inline constexpr std::array<Moments, 7> kTypeMoments = {{
    {6.0, 6.0},     // Poisson
    {20.0, 25.0},   // Normal
    {2.3, 0.1},     // TwoPoint
    {40.0, 20.0},   // MixedBinomial
    {40.0, 120.0},  // MixedNegBinomial
    {5.0, 60.0},    // MixedGeometric
    {10.0, 100.0},  // MixedNormal
}};
inline constexpr const char* kTypeNames[] = {"Poisson",       "Normal",           "TwoPoint",
                                             "MixedBinomial", "MixedNegBinomial", "MixedGeometric",
                                             "MixedNormal"};

// A record fitted to the moments of type index `type` (0 .. 6).
inline DistRecord FittedRecord(int type) {
  DistRecord r{};
  const Moments& mv = kTypeMoments[type];
  const bool continuous = type == 1 || type == 6;
  r.DistType = continuous ? FitContinuous(mv.m, mv.v, r.Params) : FitDiscrete(mv.m, mv.v, r.Params);
  return r;
}

}  // namespace tov::dist

#endif  // TOV_BENCH_DISTLIB_FITTED_TYPES_H
