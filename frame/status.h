// status.h - the one status vocabulary of the modules: the procedure frame,
// the procedures and the distribution library all return these 32-bit
// statuses, with the two helpers below for sequences of calls.
//
// This header depends on nothing but <cstdint>, so that the distribution
// library, which uses no host service directly, shares it with the frame.
#ifndef TOV_FRAME_STATUS_H
#define TOV_FRAME_STATUS_H

#include <cstdint>

namespace tov::frame {

using Status = int32_t;
inline constexpr Status kOk = 0;
inline constexpr Status kFailed = 1;          // special functions: bad argument or no convergence
inline constexpr Status kBadRate = 2;         // Poisson distribution with a rate <= 0
inline constexpr Status kDataError = 1008;    // data of the current network in error (reported)
inline constexpr Status kOutOfMemory = 1016;  // a pool allocation failed (message 1012 reported)
inline constexpr Status kStepError = 3000;  // required variable missing or statements did not parse
inline constexpr Status kNoMoreRows = -1;   // output row producers: nothing left
inline constexpr Status kEndOfData = -1;    // ReadNextRow: the input has no more rows
// A network's pipeline status that ends the whole network loop (the order
// run mode when the per-node working arrays cannot be allocated): the
// network is released without output rows.
inline constexpr Status kEndNetworkLoop = -1016;

// Check sequences run every check and keep the last failure.
inline void KeepLastFailure(Status& kept, Status s) {
  if (s != kOk) kept = s;
}

// Computation sequences stop at the first failure:
//   TOV_TRY(Step(...));
#define TOV_TRY(expr)                                                 \
  do {                                                                \
    ::tov::frame::Status tov_try_status_ = (expr);                    \
    if (tov_try_status_ != ::tov::frame::kOk) return tov_try_status_; \
  } while (0)

}  // namespace tov::frame

#endif
