// The distribution library's host record as the frame makes it for a step:
// each entry reaches the host service it stands for (pools, log, clock,
// SYSRANDOM), a search that stops at its limit logs 748/313 through it, and
// the standard normal table is built into the step pool it is given.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "distlib/distlib.h"
#include "frame/dist_host.h"
#include "frame/frame.h"
#include "tests/support/fake_host.h"

namespace tov::test {
namespace {

TEST(DistHostRecord, EntriesReachTheHostServices) {
  FakeHost host;
  const dist::HostRecord rec = frame::DistHostRecord();
  EXPECT_EQ(rec.Free, nullptr);  // blocks go with their pool
  EXPECT_EQ(rec.NormalTable, nullptr);

  // A pool of its own: created, zero-filled blocks, released whole.
  const int pools = host.LivePools();
  void* pool = rec.CreatePool(rec.Ctx);
  ASSERT_NE(pool, nullptr);
  EXPECT_EQ(host.LivePools(), pools + 1);
  auto* block = static_cast<unsigned char*>(rec.Alloc(rec.Ctx, pool, 64));
  ASSERT_NE(block, nullptr);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(block[i], 0) << i;
  EXPECT_EQ(rec.ReleasePool(rec.Ctx, pool), frame::kOk);
  EXPECT_EQ(host.LivePools(), pools);

  // A failed pool allocation is a null block.
  void* other = rec.CreatePool(rec.Ctx);
  ASSERT_NE(other, nullptr);
  host.FailAllocation(1);
  EXPECT_EQ(rec.Alloc(rec.Ctx, other, 8), nullptr);
  rec.ReleasePool(rec.Ctx, other);

  rec.LogMessage(rec.Ctx, 748, 313);
  ASSERT_EQ(host.Log.size(), 1u);
  EXPECT_EQ(host.Log[0].Set, 748);
  EXPECT_EQ(host.Log[0].Number, 313);
  EXPECT_TRUE(host.Log[0].Args.empty());

  host.Time = 1234.5;
  EXPECT_EQ(rec.CurrentTime(rec.Ctx), 1234.5);

  // The largest seed in decimal, not as a negative number.
  rec.PublishSeed(rec.Ctx, 4294967295u);
  EXPECT_EQ(host.Variables["SYSRANDOM"], "4294967295");
}

TEST(DistHostRecord, GeneratorsAndSearchesOfAStepUseIt) {
  FakeHost host;
  dist::HostRecord rec = frame::DistHostRecord();

  // A generator lives in a pool of its own and publishes its seed.
  const int pools = host.LivePools();
  dist::RngState* g = dist::RngCreate(97u, rec);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(host.LivePools(), pools + 1);
  EXPECT_EQ(host.Variables["SYSRANDOM"], "97");
  EXPECT_EQ(dist::RngDestroy(g), frame::kOk);
  EXPECT_EQ(host.LivePools(), pools);

  // A ready rate never exceeds a target of 1: the expansion stops at its
  // limit and says so in the log of the step.
  dist::DistRecord r{};
  r.Host = &rec;
  r.DistType = dist::DistKind::ContinuousModel;
  r.ProtectionMean = 10.0;
  r.ProtectionVar = 10.0;
  r.LeadTimePeriods = 1;
  r.ReviewPeriods = 1;
  r.ReadyRate = 1.0;
  dist::SolveLevelForReadyRate(r);
  EXPECT_GE(host.Count(313), 1);

  // The table goes into the step pool given; when that fails the step goes
  // on without it.
  tov_pool* step = frame::CreatePool("step");
  ASSERT_NE(step, nullptr);
  const long before = host.Allocations();
  ASSERT_EQ(dist::BuildNormalTable(rec, true, step), frame::kOk);
  EXPECT_EQ(host.Allocations(), before + 1);
  EXPECT_EQ(host.LargestAllocation(), dist::kNormalTableBytes);
  ASSERT_NE(rec.NormalTable, nullptr);
  EXPECT_EQ(rec.NormalTable[0].Cdf, 0.5);
  host.FailAllocation(1);
  EXPECT_EQ(dist::BuildNormalTable(rec, true, step), frame::kOutOfMemory);
  EXPECT_EQ(rec.NormalTable, nullptr);
  frame::ReleasePool(step);
}

}  // namespace
}  // namespace tov::test
