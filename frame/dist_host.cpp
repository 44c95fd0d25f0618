// The distribution library's host record from the frame's host services.
#include "frame/dist_host.h"

#include <cstdio>

#include "frame/frame.h"

namespace tov::frame {

namespace {

// Adapts the frame's host services to the callback signatures of the distribution library.
// DistHostRecord fills a record with these functions; each ignores its context argument, and the
// pool ones cast the library's untyped handle back to tov_pool.
void* NewPool(void*) {
  return CreatePool("random");
}
void* Alloc(void*, void* pool, std::size_t bytes) {
  return PoolAlloc(static_cast<tov_pool*>(pool), bytes);
}
Status Release(void*, void* pool) {
  return ReleasePool(static_cast<tov_pool*>(pool));
}
void LogNumbered(void*, int32_t set, int32_t number) {
  LogMessage(set, number);
}
void LogText(void*, const char* text) {
  LogLine("%s", text);
}
double Clock(void*) {
  return CurrentTime();
}
void PublishSeed(void*, uint32_t seed) {
  // The largest 32-bit seed, 4294967295, takes 10 digits plus the terminator.
  char text[16];
  std::snprintf(text, sizeof text, "%u", seed);
  SetHostVariable("SYSRANDOM", text);
}

}  // namespace

dist::HostRecord DistHostRecord() {
  dist::HostRecord host{};
  host.CreatePool = &NewPool;
  host.Alloc = &Alloc;
  host.Free = nullptr;
  host.ReleasePool = &Release;
  host.LogMessage = &LogNumbered;
  host.LogText = &LogText;
  host.CurrentTime = &Clock;
  host.PublishSeed = &PublishSeed;
  host.Ctx = nullptr;
  host.NormalTable = nullptr;
  return host;
}

}  // namespace tov::frame
