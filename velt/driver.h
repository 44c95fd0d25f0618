// driver.h - the run modes' wrappers and the per-network driver.
#ifndef TOV_VELT_DRIVER_H
#define TOV_VELT_DRIVER_H

#include "velt/velt.h"

namespace tov::velt {

// A pipeline status that ends the whole network loop (run mode 4 when the
// per-node working arrays cannot be allocated); the network is released
// without output rows.
inline constexpr Status kEndNetworkLoop = -1016;

// Prepares the run mode's settings, checks the required inputs and their
// rows, and runs the driver when they are all there.
void RunModeWrapper(StepContext* ctx);

// Reads, checks, computes, writes and releases one network at a time.
void RunDriver(StepContext* ctx);

}  // namespace tov::velt

#endif
