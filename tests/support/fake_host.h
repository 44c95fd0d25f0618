// A minimal host for unit tests of module code outside a running tov: service
// tables whose entries record logged messages, pools backed by calloc with a
// switch to fail the Nth allocation, and a VELT step context with its maps
// and message record.
#ifndef TOV_TESTS_SUPPORT_FAKE_HOST_H
#define TOV_TESTS_SUPPORT_FAKE_HOST_H

#include <array>
#include <map>
#include <string>
#include <vector>

#include "abi/tov_abi.h"
#include "velt/velt.h"

namespace tov::test {

struct LoggedMessage {
  int Set;
  int Number;
  std::vector<std::string> Args;  // text as given, numbers in shortest form ("." missing)
};

// Installs itself as the module's host for its lifetime; a host made while
// another is installed stands in for it until destroyed.
class FakeHost {
 public:
  FakeHost();
  ~FakeHost();
  FakeHost(const FakeHost&) = delete;
  FakeHost& operator=(const FakeHost&) = delete;

  // Messages logged through table 30 entry 70, in order.
  std::vector<LoggedMessage> Log;
  // How many times message `number` of set 748 was logged.
  int Count(int number) const;
  // The arguments of the first logging of message `number` (empty if none).
  std::vector<std::string> ArgsOf(int number) const;

  // Host variables set through table 30 entry 38, by name.
  std::map<std::string, std::string> Variables;
  // The current time value table 30 entry 39 gives.
  double Time = 0.0;
  // Host settings table 30 entry 41 reads, by name (none at first, so
  // there is no memory budget).
  std::map<std::string, std::string> Settings;

  // Makes the pool allocation `n` calls from now (1 = the next) fail; 0 never.
  void FailAllocation(long n) { fail_at_ = n; }
  // True while the allocation set to fail has not been reached yet.
  bool FailurePending() const { return fail_at_ > 0; }
  long Allocations() const { return allocations_; }
  // The largest pool block asked for so far, in bytes.
  std::size_t LargestAllocation() const { return largest_; }
  // Pools created and not yet released.
  int LivePools() const { return live_pools_; }

  // Called by the C entry points.
  void* Allocate(std::size_t size);
  void PoolCreated() { ++live_pools_; }
  void PoolReleased() { --live_pools_; }

  static FakeHost* Current;

 private:
  tov_host host_{};
  std::array<std::array<tov_fn, TOV_TABLE_SIZE>, TOV_TABLE_COUNT> entries_{};
  std::array<const tov_fn*, TOV_TABLE_COUNT> tables_{};
  std::array<uint8_t, TOV_TABLE_COUNT> usage_{};
  std::array<uint8_t, 256> upcase_{};
  tov_pool_factory factory_{};
  tov_parse_holder* holder_slot_ = nullptr;
  FakeHost* previous_ = nullptr;
  long fail_at_ = 0;
  long allocations_ = 0;
  std::size_t largest_ = 0;
  int live_pools_ = 0;
};

// A VELT step context in a step pool of the fake host, with its four
// variable maps, option record, message record (no MESSAGE= data set) and
// the settings a run would have by default.
struct TestStep {
  explicit TestStep(int16_t mode = velt::kEvalIsl);
  ~TestStep();
  velt::StepContext* Ctx = nullptr;
  std::vector<tov_option_slot> Options;
};

}  // namespace tov::test

#endif
