// validate_int.h - internals shared by the row checks and the network checks.
//
// Constants of the checks, the reading of the huge-value guard, and the
// helpers that build message arguments and keys. Nothing here allocates.
#ifndef TOV_VELT_VALIDATE_VALIDATE_INT_H
#define TOV_VELT_VALIDATE_VALIDATE_INT_H

#include <cstdint>
#include <cstring>

#include "velt/input/messages.h"
#include "velt/model.h"

namespace tov::velt::validate {

// Zero threshold of moments and tolerance of the order-size rounding and the
// policy normalisation.
inline constexpr double kLevelEps = num::kZeroTol;
// One plus kLevelEps: a demand interval above it marks intermittent demand.
inline constexpr double kIntermittency = num::kOnePlusZeroTol;
inline constexpr double kLowestServiceLevel = 0.00001;
inline constexpr double kHighestServiceLevel = num::kProbCap;
// Below this mean sum the dispersion ratio stays 1.
inline constexpr double kMeanSumFloor = 0.00001;
// The largest value a 32-bit field of the network model holds.
inline constexpr double kInt32Max = num::kInt32Max;

inline constexpr const char* kNodeData = "NODEDATA";
inline constexpr const char* kArcData = "ARCDATA";
inline constexpr const char* kDemandData = "DEMANDDATA";
inline constexpr const char* kInventoryData = "INVENTORYDATA";

// The step's huge-value guard. A step context whose guard was never set (0)
// would otherwise reject every positive value, so the constant stands in.
inline double HugeGuard(const StepContext* ctx) {
  return ctx->HugeGuard > 0 ? ctx->HugeGuard : kHugeValue;
}

// Texts compared as strings of unsigned bytes (strcmp's order); a null text
// reads as empty so that a slot that was never filled cannot crash a sort.
inline int CompareText(const char* a, const char* b) {
  return std::strcmp(a != nullptr ? a : "", b != nullptr ? b : "");
}
inline bool SameText(const char* a, const char* b) {
  return CompareText(a, b) == 0;
}

inline tov_msg_arg Text(const char* s) {
  return frame::TextArg(s != nullptr ? s : "");
}
inline tov_msg_arg Number(double v) {
  return frame::NumberArg(v);
}

}  // namespace tov::velt::validate

#endif
