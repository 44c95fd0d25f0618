/*
 * Gives module code under test a host made of plain C functions and the object state behind them.
 * Constructing a FakeHost fills the service tables and points frame::g_Module at them. Calls from
 * the module then land in the free functions below, which reach the installed object through
 * FakeHost::Current. TestStep builds its context from a pool, so a FakeHost has to be installed
 * before it and outlive it.
 */
#include "tests/support/fake_host.h"

#include <cctype>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "frame/dist_host.h"
#include "frame/frame.h"
#include "velt/input/messages.h"

namespace tov::test {

FakeHost* FakeHost::Current = nullptr;

namespace {

// Base must stay the first member: the pool functions get a tov_pool* and cast it back to
// FakePool*.
struct FakePool {
  tov_pool Base;
  std::vector<void*> Blocks;
};

void* PoolAllocate(tov_pool* self, size_t size, uint32_t) {
  void* block = FakeHost::Current->Allocate(size);
  if (block != nullptr) reinterpret_cast<FakePool*>(self)->Blocks.push_back(block);
  return block;
}

// The live count drops on the host installed at this moment, so a pool must be released while the
// host that created it is current.
int PoolRelease(tov_pool* self) {
  auto* pool = reinterpret_cast<FakePool*>(self);
  for (void* b : pool->Blocks) std::free(b);
  delete pool;
  FakeHost::Current->PoolReleased();
  return 0;
}

const tov_pool_ops kPoolOps = {&PoolAllocate, &PoolRelease};

tov_pool* CreatePool(tov_pool_factory*, const uint64_t*, int, const char*) {
  auto* pool = new FakePool{};
  pool->Base.ops = &kPoolOps;
  FakeHost::Current->PoolCreated();
  return &pool->Base;
}

const tov_pool_factory_ops kFactoryOps = {&CreatePool};

std::string ArgText(const tov_msg_arg& a) {
  char buffer[64];
  switch (a.kind) {
    case TOV_ARG_TEXT:
      // A negative length marks NUL-terminated text; otherwise exactly text_length bytes are
      // taken.
      return a.text_length < 0 ? std::string(a.text) : std::string(a.text, a.text_length);
    case TOV_ARG_NUMBER: {
      if (frame::IsMissing(a.number)) return ".";  // as the host's catalogue shows it
      // Without a precision, to_chars writes the shortest text that reads back as the same double,
      // such as 1e+304. That takes at most 24 characters, so the buffer is large enough.
      auto r = std::to_chars(buffer, buffer + sizeof buffer, a.number);
      return std::string(buffer, r.ptr);
    }
    default:
      return std::to_string(a.integer);
  }
}

void LogMessage(int set, int number, int argc, const tov_msg_arg* args) {
  LoggedMessage m{set, number, {}};
  for (int i = 0; i < argc; ++i) m.Args.push_back(ArgText(args[i]));
  FakeHost::Current->Log.push_back(std::move(m));
}

int64_t FormatMessage(char* buffer, int64_t capacity, int, int number, int, const tov_msg_arg*) {
  const std::string text = "message " + std::to_string(number);
  // The text is cut to the capacity and gets no terminator; callers go by the returned length.
  // Number 304 gives 11 bytes, or "messa" with a capacity of 5.
  const int64_t n = std::min<int64_t>(capacity, static_cast<int64_t>(text.size()));
  std::memcpy(buffer, text.data(), static_cast<std::size_t>(n));
  return n;
}

void LogLine(const char*, va_list) {}

void UpperCase(char* text, int64_t length, char* out, const uint8_t* table) {
  for (int64_t i = 0; i < length; ++i)
    out[i] = static_cast<char>(table[static_cast<uint8_t>(text[i])]);
}

int ReportIo(void*, int status, int) {
  return status;
}

int SetVariable(const char* name, const char* value) {
  FakeHost::Current->Variables[name] = value;
  return 0;
}

double TimeValue() {
  return FakeHost::Current->Time;
}

const char* ReadSetting(const char* name, int64_t* length) {
  // Cleared first, so that a null or unknown name reports length 0 along with the null result.
  if (length != nullptr) *length = 0;
  if (name == nullptr) return nullptr;
  const auto it = FakeHost::Current->Settings.find(name);
  if (it == FakeHost::Current->Settings.end()) return nullptr;
  if (length != nullptr) *length = static_cast<int64_t>(it->second.size());
  // The pointer refers to the string inside Settings and holds until that entry is changed or
  // erased.
  return it->second.c_str();
}

}  // namespace

FakeHost::FakeHost() : previous_(Current) {
  Current = this;
  for (int t = 0; t < TOV_TABLE_COUNT; ++t) tables_[t] = entries_[t].data();
  // Each function is stored under the generic type tov_fn, so its signature must match what the
  // module casts the slot back to. Slots not filled here stay null.
  entries_[TOV_T_SESSION][70] = reinterpret_cast<tov_fn>(&LogMessage);
  entries_[TOV_T_SESSION][74] = reinterpret_cast<tov_fn>(&FormatMessage);
  entries_[TOV_T_SESSION][30] = reinterpret_cast<tov_fn>(&LogLine);
  entries_[TOV_T_SESSION][38] = reinterpret_cast<tov_fn>(&SetVariable);
  entries_[TOV_T_SESSION][39] = reinterpret_cast<tov_fn>(&TimeValue);
  entries_[TOV_T_SESSION][41] = reinterpret_cast<tov_fn>(&ReadSetting);
  entries_[TOV_T_SYSTEM][331] = reinterpret_cast<tov_fn>(&UpperCase);
  entries_[TOV_T_IOSTAT][39] = reinterpret_cast<tov_fn>(&ReportIo);
  for (int c = 0; c < 256; ++c) upcase_[c] = static_cast<uint8_t>(std::toupper(c));
  factory_.ops = &kFactoryOps;
  host_.magic = TOV_HOST_MAGIC;
  host_.version = TOV_ABI_VERSION;
  host_.pool_factory = &factory_;
  host_.tables = tables_.data();
  host_.usage = usage_.data();
  host_.parse_holder_slot = &holder_slot_;
  host_.upcase = upcase_.data();
  frame::g_Module.Host = &host_;
  frame::g_Module.PoolFactory = &factory_;
}

FakeHost::~FakeHost() {
  // Restores what the constructor saved, so nested hosts must be destroyed in reverse order of
  // creation.
  Current = previous_;
  frame::g_Module.Host = previous_ != nullptr ? &previous_->host_ : nullptr;
  frame::g_Module.PoolFactory = previous_ != nullptr ? &previous_->factory_ : nullptr;
}

void* FakeHost::Allocate(std::size_t size) {
  ++allocations_;
  if (size > largest_) largest_ = size;
  // With fail_at_ 2, the first call lowers it to 1 and succeeds, and the second reaches 0 and
  // returns null. At 0 the switch is off, so later calls succeed again.
  if (fail_at_ > 0 && --fail_at_ == 0) return nullptr;
  // Blocks come zeroed, and a size of 0 still asks for one byte, so null means failure alone.
  return std::calloc(1, size > 0 ? size : 1);
}

int FakeHost::Count(int number) const {
  int n = 0;
  for (const LoggedMessage& m : Log) n += m.Set == velt::kMessageSet && m.Number == number;
  return n;
}

std::vector<std::string> FakeHost::ArgsOf(int number) const {
  for (const LoggedMessage& m : Log)
    if (m.Set == velt::kMessageSet && m.Number == number) return m.Args;
  return {};
}

TestStep::TestStep(int16_t mode) : Options(TOV_OPTION_SLOTS) {
  tov_pool* pool = frame::CreatePool("velt");
  Ctx = frame::PoolNew<velt::StepContext>(pool);
  Ctx->Pool = pool;
  Ctx->DistHost = frame::DistHostRecord();
  // Borrowed from the vector, which must not be resized while the context is in use.
  Ctx->Options = Options.data();
  Ctx->NodeMap = frame::PoolNew<velt::NodeVarMap>(pool);
  Ctx->ArcMap = frame::PoolNew<velt::ArcVarMap>(pool);
  Ctx->DemandMap = frame::PoolNew<velt::DemandVarMap>(pool);
  Ctx->InventoryMap = frame::PoolNew<velt::InventoryVarMap>(pool);
  Ctx->Message = velt::CreateMessageRecord(Ctx);
  Ctx->MessageLimit = 2147483647;
  Ctx->Mode = mode;
  Ctx->DemandModel = 8;
  Ctx->MaxCv = 1.0;
  Ctx->MinCv = 0.01;
  Ctx->DispersionRatio = 1.0;
  Ctx->Horizon = 12;
  Ctx->Replications = 200;
  Ctx->ForecastInterval = 1;
  Ctx->HugeGuard = velt::kHugeValue;
}

TestStep::~TestStep() {
  // Ctx and its maps live in this pool, so they all go with it and Ctx dangles afterwards.
  frame::ReleasePool(Ctx->Pool);
}

}  // namespace tov::test
