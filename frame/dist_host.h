// dist_host.h - the distribution library's host record of a procedure step,
// made from the host services of the procedure frame.
#ifndef TOV_FRAME_DIST_HOST_H
#define TOV_FRAME_DIST_HOST_H

#include "distlib/distlib.h"

namespace tov::frame {

// A host record whose entries call the frame's host services:
//   CreatePool   a new pool "random" from the pool factory (one per generator)
//   Alloc        a zero-filled block of the pool (PoolAlloc)
//   Free         null: blocks go with their pool
//   ReleasePool  ReleasePool
//   LogMessage   LogMessage(set, number) without arguments
//   LogText      LogLine("%s", text)
//   CurrentTime  CurrentTime()
//   PublishSeed  the host variable SYSRANDOM set to the seed in decimal
// Ctx and NormalTable are null. A step keeps the record for its duration
// (BuildNormalTable may then give it the step's table) and points the
// library's records at it; nothing outlives the step.
dist::HostRecord DistHostRecord();

}  // namespace tov::frame

#endif
