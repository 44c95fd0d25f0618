/*
 * Serves a module's memory requests through small function tables, whose entries cast the ABI
 * object back to the host's own type and forward to the Memory that owns it. A block request is
 * first counted by Admit, then spares are freed if the budget needs their bytes, then the budget
 * is checked, and only then is memory taken. Live and spare bytes are counted apart but added to
 * the same shared counter, since both are held by the process. Releasing a pool may turn its large
 * blocks into spares for the next one, and EndStep frees whatever is left. The rest parses sizes
 * and derives a default budget from the system's limits.
 */
#include "host/core/memory.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace tov::host {

namespace {

// Pools hand out blocks from chunks; under the address sanitizer every block
// is a chunk of its own so that overruns between blocks are caught.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t kChunk = 0;
#else
constexpr std::size_t kChunk = 64 * 1024;
#endif
// A pool's chunks grow from this size to kChunk, doubling, so that a step's
// many small pools (a random stream has one each) do not hold 64 KiB apiece.
constexpr std::size_t kFirstChunk = 8 * 1024;
constexpr std::size_t kAlign = 16;

// The mask works only because kAlign is a power of two: 1 and 16 give 16, 17 gives 32. The sum can
// wrap for n near SIZE_MAX, so PoolBlock refuses such sizes first.
std::size_t RoundUp(std::size_t n) {
  return (n + kAlign - 1) & ~(kAlign - 1);
}

// Large pool blocks from this size on are kept when their pool is released
// (Memory::SpareBytes); smaller ones the C library reuses by itself. Not
// under the address sanitizer, which is to see every block freed.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kKeepSpares = false;
#else
constexpr bool kKeepSpares = true;
#endif
constexpr std::size_t kSpareFrom = std::size_t{128} << 10;

// The flags are ignored: blocks come back zeroed whatever was asked.
void* GeneralAllocate(tov_allocator* self, size_t size, uint32_t flags) {
  auto* a = static_cast<Allocator*>(self);
  return a->owner->Block(size, true, a->kind);
}
void GeneralFree(tov_allocator* self, void* block, int, int) {
  static_cast<Allocator*>(self)->owner->Free(block);
}
const tov_allocator_ops kAllocatorOps = {&GeneralAllocate, &GeneralFree};

// The environment object starts with its allocator.
void* EnvAllocate(tov_allocator* self, size_t size, uint32_t) {
  auto* e = reinterpret_cast<Environment*>(self);
  return e->owner->Block(size, true, "environment");
}
void EnvFree(tov_allocator* self, void* block, int, int) {
  reinterpret_cast<Environment*>(self)->owner->Free(block);
}
const tov_allocator_ops kEnvOps = {&EnvAllocate, &EnvFree};

tov_pool* CreatePool(tov_pool_factory* self, const uint64_t*, int, const char* name) {
  return static_cast<PoolFactory*>(self)->owner->NewPool(name);
}
const tov_pool_factory_ops kFactoryOps = {&CreatePool};

void* PoolAllocate(tov_pool* self, size_t size, uint32_t) {
  auto* p = static_cast<Pool*>(self);
  return p->owner->PoolBlock(p, size);
}
int PoolRelease(tov_pool* self) {
  auto* p = static_cast<Pool*>(self);
  return p->owner->ReleasePool(p);
}
const tov_pool_ops kPoolOps = {&PoolAllocate, &PoolRelease};

// The number in the first line of a file (a cgroup limit); 0 when the file
// is missing or says "max".
uint64_t LimitInFile(const char* path) {
  std::ifstream in(path);
  std::string line;
  if (!in || !std::getline(in, line)) return 0;
  uint64_t v = 0;
  for (const char c : line) {
    if (c < '0' || c > '9') break;
    // Leaves room for one more digit. A number too long for 64 bits counts as no limit.
    if (v > (UINT64_MAX - 9) / 10) return 0;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  return v;
}

}  // namespace

// "1.5GB" gives value 1.5 and unit 2^30, so 1610612736 bytes. On failure bytes keeps its old
// value.
bool ParseMemorySize(const std::string& text, uint64_t& bytes) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  double value = 0.0;
  bool digits = false;
  while (i < n && std::isdigit(static_cast<unsigned char>(text[i]))) {
    value = value * 10.0 + (text[i++] - '0');
    digits = true;
  }
  if (i < n && text[i] == '.') {
    ++i;
    double scale = 0.1;
    while (i < n && std::isdigit(static_cast<unsigned char>(text[i]))) {
      value += (text[i++] - '0') * scale;
      scale /= 10.0;
      digits = true;
    }
  }
  if (!digits) return false;
  double unit = 1.0;
  if (i < n) {
    switch (std::toupper(static_cast<unsigned char>(text[i]))) {
      case 'K':
        unit = 1024.0;
        break;
      case 'M':
        unit = 1024.0 * 1024.0;
        break;
      case 'G':
        unit = 1024.0 * 1024.0 * 1024.0;
        break;
      case 'T':
        unit = 1024.0 * 1024.0 * 1024.0 * 1024.0;
        break;
      case 'B':
        break;
      default:
        return false;
    }
    // B may stand alone or follow another unit, but only once: "4B" and "4KB" are consumed whole,
    // while "4BB" leaves a character over and fails the end check below.
    if (std::toupper(static_cast<unsigned char>(text[i])) != 'B') {
      ++i;
      if (i < n && std::toupper(static_cast<unsigned char>(text[i])) == 'B') ++i;
    } else {
      ++i;
    }
  }
  if (i != n) return false;
  const double total = std::floor(value * unit);
  // The bound is 2^63. It is tested before the cast because converting a double that does not fit
  // the integer type is undefined; a very long run of digits, which reaches infinity, fails here
  // too.
  if (!(total < 9223372036854775808.0)) return false;
  bytes = static_cast<uint64_t>(total);
  return true;
}

MemoryLimits ReadMemoryLimits() {
  MemoryLimits l;
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page = sysconf(_SC_PAGESIZE);
  if (pages > 0 && page > 0)
    l.Physical = static_cast<uint64_t>(pages) * static_cast<uint64_t>(page);
  {
    std::ifstream in("/proc/meminfo");
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("MemAvailable:", 0) != 0) continue;
      // 13 is the length of "MemAvailable:"; the value after it is in KiB.
      std::size_t i = 13;
      while (i < line.size() && line[i] == ' ') ++i;
      uint64_t kib = 0;
      // Digits stop being added once kib reaches 2^50, so neither this product nor the one by 1024
      // below can overflow.
      for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i)
        if (kib < (uint64_t{1} << 50)) kib = kib * 10 + static_cast<uint64_t>(line[i] - '0');
      l.Available = kib * 1024;
      break;
    }
  }
  l.Group = LimitInFile("/sys/fs/cgroup/memory.max");
  const uint64_t v1 = LimitInFile("/sys/fs/cgroup/memory/memory.limit_in_bytes");
  if (l.Group == 0 && v1 < (uint64_t{1} << 60)) l.Group = v1;  // v1 says "none" with a huge number
  struct rlimit rl {};
  if (getrlimit(RLIMIT_AS, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY)
    l.AddressSpace = static_cast<uint64_t>(rl.rlim_cur);
  if (getrlimit(RLIMIT_DATA, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY)
    l.Data = static_cast<uint64_t>(rl.rlim_cur);
  return l;
}

// With 16 GiB physical, a group limit of 8 GiB and 6 GiB available, the least bound gives 6 GiB
// and the available memory 5.4 GiB, so 5.4 GiB wins. Dividing before multiplying keeps huge limits
// from overflowing.
uint64_t MemoryBudgetFrom(const MemoryLimits& limits) {
  uint64_t least = UINT64_MAX;
  for (const uint64_t v : {limits.Physical, limits.Group, limits.AddressSpace, limits.Data})
    if (v != 0 && v < least) least = v;
  uint64_t budget = least == UINT64_MAX ? 0 : least / 4 * 3;
  if (limits.Available != 0) {
    const uint64_t share = limits.Available / 10 * 9;
    if (budget == 0 || share < budget) budget = share;
  }
  // Tested before the floor is applied, so that "nothing known" stays 0 and does not become a 64
  // MiB budget.
  if (budget == 0) return 0;
  const uint64_t floor = uint64_t{64} << 20;
  return budget < floor ? floor : budget;
}

// The member objects point back to this Memory, which is how the table functions find it.
Memory::Memory() {
  general_.ops = &kAllocatorOps;
  general_.owner = this;
  general_.kind = "general";
  env_.allocator.ops = &kEnvOps;
  env_.host_private = nullptr;
  env_.owner = this;
  factory_.ops = &kFactoryOps;
  factory_.owner = this;
}

Memory::~Memory() {
  EndStep([](const std::string&) {});
}

// Counts before comparing, so the first request is number 1. With FailAt(3), requests 1 and 2
// pass, 3 fails and 4 passes again unless and_after was set. Only failures forced here set
// failed_; a refusal by the budget or the C library does not.
bool Memory::Admit() {
  ++requests_;
  if (fail_at_ != 0 && (requests_ == fail_at_ || (fail_after_ && requests_ > fail_at_))) {
    failed_ = true;
    return false;
  }
  return true;
}

// The peak follows live bytes only, without spares. Relaxed order is enough for the shared
// counter, as it is a plain sum that publishes no other data.
void Memory::Grow(std::ptrdiff_t delta) {
  live_bytes_ = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(live_bytes_) + delta);
  peak_bytes_ = std::max(peak_bytes_, live_bytes_);
  if (shared_live_ != nullptr) shared_live_->fetch_add(delta, std::memory_order_relaxed);
}

void Memory::CountSpare(std::ptrdiff_t delta) {
  spare_bytes_ = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(spare_bytes_) + delta);
  if (shared_live_ != nullptr) shared_live_->fetch_add(delta, std::memory_order_relaxed);
}

// On success the block leaves the spare count, so the caller must add *size to the live bytes. Its
// old contents are still in it.
void* Memory::TakeSpare(std::size_t n, std::size_t* size) {
  // Not one much larger than asked for: it would hold memory that a larger
  // request after it takes anew.
  const auto best = spare_.lower_bound(n);
  // For n = 200000 a spare of up to 300000 bytes is taken. lower_bound gives the smallest that
  // fits, so if that one is too large, the others are as well.
  if (best == spare_.end() || best->first - n > n / 2) return nullptr;
  void* b = best->second;
  *size = best->first;
  spare_.erase(best);
  CountSpare(-static_cast<std::ptrdiff_t>(*size));
  return b;
}

void Memory::FreeSpare() {
  for (const auto& [size, block] : spare_) {
    std::free(block);
    CountSpare(-static_cast<std::ptrdiff_t>(size));
  }
  spare_.clear();
}

// A size of 0 still gets a real one-byte block, so null always means failure, but it is counted as
// 0 bytes. The kind pointer is stored, not copied, so its text must outlive the block.
void* Memory::Block(std::size_t size, bool zero, const char* kind) {
  if (!Admit()) return nullptr;
  // Must come before the budget check, which counts spares as held: a request could otherwise fail
  // over memory that nobody is using.
  MakeRoom(size);
  if (!WithinBudget(size)) return nullptr;
  void* p = zero ? std::calloc(1, size ? size : 1) : std::malloc(size ? size : 1);
  if (p == nullptr) return nullptr;
  blocks_[p] = BlockInfo{size, kind};
  Grow(static_cast<std::ptrdiff_t>(size));
  return p;
}

void Memory::Free(void* block) {
  if (block == nullptr) return;
  auto it = blocks_.find(block);
  if (it == blocks_.end()) return;  // not ours: ignore rather than corrupt
  Grow(-static_cast<std::ptrdiff_t>(it->second.size));
  blocks_.erase(it);
  std::free(block);
}

Pool* Memory::NewPool(const char* name) {
  if (!Admit()) return nullptr;
  auto* p = new (std::nothrow) Pool;
  if (p == nullptr) return nullptr;
  p->ops = &kPoolOps;
  p->owner = this;
  p->name = name ? name : "";
  pools_.push_back(p);
  return p;
}

void* Memory::PoolBlock(Pool* pool, std::size_t size) {
  if (!Admit()) return nullptr;
  if (size > SIZE_MAX - kAlign) return nullptr;
  MakeRoom(size);
  if (!WithinBudget(size)) return nullptr;
  // Even a request for 0 bytes takes 16, so each block has an address of its own.
  const std::size_t n = RoundUp(size ? size : 1);
  // Blocks above 16 KiB bypass the chunks, which limits the tail a chunk loses when the next block
  // does not fit.
  if (kChunk == 0 || n > kChunk / 4) {
    // A spare block of a pool released before, cleared as a new one is.
    std::size_t held = n;
    void* b = n >= kSpareFrom ? TakeSpare(n, &held) : nullptr;
    if (b != nullptr) {
      std::memset(b, 0, n);
    } else if ((b = std::calloc(1, n)) == nullptr) {
      return nullptr;
    }
    // The held size is charged, not n: a 262144-byte spare taken for 200000 bytes counts in full,
    // so ReleasePool subtracts the same amount and files the block under its true size.
    pool->large.emplace_back(b, held);
    pool->bytes += held;
    Grow(static_cast<std::ptrdiff_t>(held));
    return b;
  }
  // The rest of the old chunk is given up. Chunks grow 8, 16, 32, then 64 KiB; a first request of
  // 10000 bytes starts at 16 KiB.
  if (pool->capacity - pool->used < n) {
    std::size_t size = pool->capacity == 0 ? kFirstChunk : std::min(kChunk, 2 * pool->capacity);
    while (size < n) size *= 2;
    void* c = std::calloc(1, size);
    if (c == nullptr) return nullptr;
    pool->chunks.push_back(c);
    pool->used = 0;
    pool->capacity = size;
  }
  // Needs no clearing: the chunk came from calloc and no part of it is handed out twice.
  void* b = static_cast<char*>(pool->chunks.back()) + pool->used;
  pool->used += n;
  pool->bytes += n;
  Grow(static_cast<std::ptrdiff_t>(n));
  return b;
}

int Memory::ReleasePool(Pool* pool) {
  auto it = std::find(pools_.begin(), pools_.end(), pool);
  if (it == pools_.end()) return 1;  // unknown or already released
  pools_.erase(it);
  for (void* c : pool->chunks) std::free(c);
  // Its large blocks become the spares (those of the pool released before
  // are freed), or are freed.
  bool keeps = false;
  for (const auto& block : pool->large)
    keeps = keeps || (kKeepSpares && block.second >= kSpareFrom);
  // Old spares go only when this pool brings new ones, so releasing a small pool in between does
  // not lose them.
  if (keeps) FreeSpare();
  for (const auto& [block, size] : pool->large) {
    if (kKeepSpares && size >= kSpareFrom) {
      spare_.emplace(size, block);
      CountSpare(static_cast<std::ptrdiff_t>(size));
    } else {
      std::free(block);
    }
  }
  // Takes off everything the pool was charged, including blocks just counted as spares, which
  // thereby move from live to spare.
  Grow(-static_cast<std::ptrdiff_t>(pool->bytes));
  delete pool;
  return 0;
}

void Memory::EndStep(const std::function<void(const std::string&)>& report) {
  while (!pools_.empty()) {
    Pool* p = pools_.back();
    // Reported before the release, which deletes the pool and its name.
    report("pool \"" + p->name + "\" (" + std::to_string(p->bytes) + " bytes)");
    ReleasePool(p);
  }
  // Has to follow the pools, as releasing them can create new spares.
  FreeSpare();
  while (!blocks_.empty()) {
    auto it = blocks_.begin();
    report(std::string(it->second.kind) + " block of " + std::to_string(it->second.size) +
           " bytes");
    Free(it->first);
  }
}

}  // namespace tov::host
