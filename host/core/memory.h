// memory.h - the memory a module gets from the host: the general allocator,
// the environment allocator, the pool factory and its pools.
//
// Every block a module asks for is counted. Told to, the host fails the Nth
// request of the run (pool creation, pool allocation, general or environment
// allocation alike): it returns null, as a host out of memory would. This is
// how the tests prove that every allocation failure ends in the documented
// status without a crash or a leak.
//
// At the end of a step the host releases whatever the step left: pools not
// released and general blocks not given back, and reports each in the log.
//
// The memory budget bounds the bytes the modules hold at once: a request
// that would take them past it fails like an exhausted host (the module
// reports message 1012 and the network ends OUT_OF_MEM), so that a network
// too big for the machine fails on its own instead of the kernel ending the
// whole run. The budget comes from `tov run --memory SIZE`, TOV_MEMORY or
// OPTIONS MEMSIZE=, else from the machine (DefaultMemoryBudget); modules
// read it as the host setting MEMSIZE (bytes, decimal; 0 = no budget) to
// refuse work they can tell in advance will not fit.
#ifndef TOV_HOST_CORE_MEMORY_H
#define TOV_HOST_CORE_MEMORY_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "abi/tov_abi.h"

namespace tov::host {

class Memory;

// A pool: blocks are zero-filled and released only with the pool.
struct Pool : tov_pool {
  Memory* owner = nullptr;
  std::string name;
  std::vector<void*> chunks;                         // arena chunks
  std::vector<std::pair<void*, std::size_t>> large;  // large blocks and their sizes
  std::size_t used = 0;                              // bytes used in the current chunk
  std::size_t capacity = 0;                          // bytes in the current chunk
  std::size_t bytes = 0;                             // bytes handed out
};

struct Allocator : tov_allocator {
  Memory* owner = nullptr;
  const char* kind = "";
};

struct Environment : tov_env {
  Memory* owner = nullptr;
};

struct PoolFactory : tov_pool_factory {
  Memory* owner = nullptr;
};

// Parses a memory size: a number (whole or with a decimal point) with an
// optional unit K, M, G or T (powers of 1024, case-insensitive, optionally
// followed by B), e.g. "4G", "512m", "1.5GB", "3000000000". "0" is no
// budget. False for anything else or a size beyond 2^63 bytes.
bool ParseMemorySize(const std::string& text, uint64_t& bytes);

// What bounds the memory of the process, in bytes (0: no such bound):
// the machine's physical memory, the memory available when asked
// (MemAvailable of /proc/meminfo), the limit of its control group (cgroup v2
// memory.max or v1 memory.limit_in_bytes), and its RLIMIT_AS and
// RLIMIT_DATA limits.
struct MemoryLimits {
  uint64_t Physical = 0, Available = 0, Group = 0, AddressSpace = 0, Data = 0;
};
MemoryLimits ReadMemoryLimits();

// The budget when none is given: three quarters of the least of the
// physical memory, the group limit and the two resource limits, and no
// more than nine tenths of the memory available (other programs may hold
// much of the machine); at least 64 MiB; 0 (none) when nothing is known.
uint64_t MemoryBudgetFrom(const MemoryLimits& limits);
inline uint64_t DefaultMemoryBudget() {
  return MemoryBudgetFrom(ReadMemoryLimits());
}

class Memory {
 public:
  Memory();
  ~Memory();
  Memory(const Memory&) = delete;
  Memory& operator=(const Memory&) = delete;

  // Fail the nth request counted from the start of the run (0: never); with
  // and_after, every later request fails too (memory that stays exhausted).
  void FailAt(uint64_t n, bool and_after = false) {
    fail_at_ = n;
    fail_after_ = and_after;
  }
  uint64_t Requests() const { return requests_; }
  // The memory budget in bytes (0: none): requests that would take the live
  // bytes past it fail.
  void SetBudget(uint64_t bytes) { budget_ = bytes; }
  uint64_t Budget() const { return budget_; }
  // Processes that share one budget (a step's worker processes and the
  // process that started them) count what each takes and gives back, from
  // now on, in `shared` as well, and a request must fit the budget beside
  // what all of them hold there; null: this process alone counts.
  void ShareBudget(std::atomic<int64_t>* shared) { shared_live_ = shared; }
  bool Failed() const { return failed_; }

  tov_allocator* General() { return &general_; }
  tov_env* Env() { return &env_; }
  tov_pool_factory* Factory() { return &factory_; }

  // Releases what the step left; calls report(kind, name, bytes) for each.
  void EndStep(const std::function<void(const std::string&)>& report);

  std::size_t LiveBytes() const { return live_bytes_; }
  // Large blocks of the pool released last, kept for the pools after it
  // (a step's next network takes them instead of fresh memory, whose pages
  // the system would fault in and clear again); freed at the end of the
  // step, or at once when the budget needs their bytes.
  std::size_t SpareBytes() const { return spare_bytes_; }
  std::size_t SpareBlocks() const { return spare_.size(); }
  std::size_t PeakBytes() const { return peak_bytes_; }
  std::size_t LivePools() const { return pools_.size(); }

  // Implementation of the objects' function tables.
  bool Admit();
  void* Block(std::size_t size, bool zero, const char* kind);
  void Free(void* block);
  Pool* NewPool(const char* name);
  void* PoolBlock(Pool* pool, std::size_t size);
  int ReleasePool(Pool* pool);

 private:
  void Grow(std::ptrdiff_t delta);
  // Spare blocks: the smallest of n to 1.5 n bytes (its size in *size), or
  // null; all of them freed.
  void* TakeSpare(std::size_t n, std::size_t* size);
  void FreeSpare();
  void CountSpare(std::ptrdiff_t delta);
  // Frees the spare blocks when `size` more bytes beside them would pass
  // the budget.
  void MakeRoom(std::size_t size) {
    if (spare_bytes_ != 0 && budget_ != 0 && !WithinBudget(size)) FreeSpare();
  }
  // Whether `size` more bytes stay within the budget.
  bool WithinBudget(std::size_t size) const {
    if (budget_ == 0) return true;
    uint64_t live = live_bytes_ + spare_bytes_;
    if (shared_live_ != nullptr) {
      const int64_t all = shared_live_->load(std::memory_order_relaxed);
      live = all > 0 ? static_cast<uint64_t>(all) : 0;
    }
    return live <= budget_ && size <= budget_ - live;
  }
  uint64_t budget_ = 0;
  std::atomic<int64_t>* shared_live_ = nullptr;
  uint64_t fail_at_ = 0;
  bool fail_after_ = false;
  uint64_t requests_ = 0;
  bool failed_ = false;
  Allocator general_;
  Environment env_;
  PoolFactory factory_;
  struct BlockInfo {
    std::size_t size;
    const char* kind;
  };
  std::unordered_map<void*, BlockInfo> blocks_;
  std::vector<Pool*> pools_;
  std::size_t live_bytes_ = 0;
  std::size_t peak_bytes_ = 0;
  std::multimap<std::size_t, void*> spare_;  // by size
  std::size_t spare_bytes_ = 0;
};

}  // namespace tov::host

#endif
