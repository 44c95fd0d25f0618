// driver.h - the run modes' wrappers and the per-network driver.
#ifndef TOV_VELT_DRIVER_H
#define TOV_VELT_DRIVER_H

#include "velt/velt.h"

namespace tov::velt {

// Prepares the run mode's settings, checks the required inputs and their
// rows, and runs the driver when they are all there.
void RunModeWrapper(StepContext* ctx);

// Reads, checks, computes, writes and releases one network at a time.
void RunDriver(StepContext* ctx);

}  // namespace tov::velt

#endif
