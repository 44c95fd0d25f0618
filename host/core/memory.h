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
#ifndef TOV_HOST_CORE_MEMORY_H
#define TOV_HOST_CORE_MEMORY_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "abi/tov_abi.h"

namespace tov::host {

class Memory;

// A pool: blocks are zero-filled and released only with the pool.
struct Pool : tov_pool {
  Memory* owner = nullptr;
  std::string name;
  std::vector<void*> chunks;   // arena chunks and large blocks
  std::size_t used = 0;        // bytes used in the current chunk
  std::size_t capacity = 0;    // bytes in the current chunk
  std::size_t bytes = 0;       // bytes handed out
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
  bool Failed() const { return failed_; }

  tov_allocator* General() { return &general_; }
  tov_env* Env() { return &env_; }
  tov_pool_factory* Factory() { return &factory_; }

  // Releases what the step left; calls report(kind, name, bytes) for each.
  void EndStep(const std::function<void(const std::string&)>& report);

  std::size_t LiveBytes() const { return live_bytes_; }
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
};

}  // namespace tov::host

#endif
