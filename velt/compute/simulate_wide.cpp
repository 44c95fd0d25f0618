// The period loop of the network simulation built for processors with
// AVX2: blocks of replications side by side in packs of four doubles, and
// the nodes of a replication that continues the one before. The
// loop's text is simulate_block.h; its sums over the lanes are taken in the
// same order as with pairs, so the results do not depend on the processor.
#include "velt/compute/simulate_block.h"

#if !defined(__AVX2__)
#error "simulate_wide.cpp is built with AVX2 (see sources.cmake)"
#endif

namespace tov::velt {

void RunWideBlock(NetworkSimulation& sim, const Network* net, int32_t first, int32_t lanes) {
  if (lanes == kLanes)
    RunBlock<kLanes, false>(sim, net, first);
  else if (lanes > 1)
    RunBlock<kLanes / 2, false>(sim, net, first);
  else
    RunBlock<1, true>(sim, net, first);
}

bool WidePacksRun() {
  return __builtin_cpu_supports("avx2") != 0;
}

}  // namespace tov::velt
