// The run modes' pipelines on networks as the row checks leave them:
// unsorted tables, unlinked rows. Each pipeline must sort, check, link,
// prepare and compute in its order, stop at the first failure, and end in a
// documented status whichever pool allocation fails.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "tests/support/fake_host.h"
#include "tests/velt_compute/reference.h"
#include "tests/velt_compute/test_network.h"
#include "velt/compute/compute.h"
#include "velt/driver.h"
#include "velt/input/messages.h"

namespace tov::test {
namespace {

// W supplies R (demand) and Z (no demand); the tables are out of order.
struct ChainFixture {
  std::vector<NodeSpec> Nodes = {{.Name = "Z", .LeadTime = 1},
                                 {.Name = "W", .LeadTime = 2, .ServiceLevel = 0.8},
                                 {.Name = "R", .LeadTime = 1, .ServiceLevel = 0.95}};
  std::vector<ArcSpec> Arcs = {{"W", "R"}, {"W", "Z"}, {"EXTERNAL", "W"}};
  std::vector<DemandSpec> Demand = {{"R", 1, 10, 9}};
};

TEST(Pipeline, EvalIslPreparesAndEvaluatesAnUnsortedNetwork) {
  FakeHost host;
  TestStep step(velt::kEvalIsl);
  ChainFixture f;
  TestNetwork net(step.Ctx, f.Nodes, f.Arcs, f.Demand, {}, /*sorted=*/false);
  ASSERT_EQ(velt::RunPipeline(step.Ctx), 0);

  EXPECT_EQ(std::string(net.Net->Nodes[0].In.SkuLoc), "R");
  EXPECT_EQ(std::string(net.Net->Nodes[2].In.SkuLoc), "Z");
  const velt::NodeRecord& r = net.Node("R");
  const velt::NodeRecord& w = net.Node("W");
  const velt::NodeRecord& z = net.Node("Z");
  EXPECT_EQ(r.In.Echelon, 1);
  EXPECT_EQ(w.In.Echelon, 2);
  EXPECT_EQ(z.In.Echelon, 0);
  EXPECT_EQ(net.Net->NodeOrder[2], net.Index("Z"));
  EXPECT_EQ(w.Ser.InternalDemandMean, 10);

  // W protects N(30, 27) over 3 periods at ready rate 0.8.
  const ref::NormalDemand wd(30, 27, 3);
  const ref::Policy wp{wd, 2, 1, 30};
  const int sw = ref::SmallestLevel([&](int s) { return 0.8 < wp.ReadyRate(s); });
  EXPECT_EQ(w.St.OrderUpToLevel, sw);
  // Z has no demand: W serves R alone and R waits W's delay.
  EXPECT_DOUBLE_EQ(r.St.WaitMean, w.St.DelayMean);
  EXPECT_NEAR(w.St.DelayMean, wp.Backlog(sw).Mean / 10, 1e-9);
  EXPECT_EQ(z.St.OrderUpToLevel, 0.0);
  EXPECT_GT(net.Net->HoldingCostTotal, 0.0);
}

TEST(Pipeline, EvalIslThinsIntermittentDemandRows) {
  FakeHost host;
  TestStep step(velt::kEvalIsl);
  TestNetwork net(step.Ctx, {{.Name = "A", .DemandInterval = 4}}, {{"EXTERNAL", "A"}},
                  {{"A", 1, 8, 1}});
  ASSERT_EQ(velt::RunPipeline(step.Ctx), 0);
  EXPECT_DOUBLE_EQ(net.Node("A").Ser.ExternalDemandMean, 2);
  EXPECT_DOUBLE_EQ(net.Node("A").Ser.ExternalDemandVar, (64 * 0.75 + 1) / 4);
}

TEST(Pipeline, NetworkWithoutDemandEndsWithMessage1027) {
  FakeHost host;
  TestStep step(velt::kEvalIsl);
  TestNetwork net(step.Ctx, {{.Name = "A"}}, {{"EXTERNAL", "A"}}, {{"A", 1, 0, 0}});
  EXPECT_EQ(velt::RunPipeline(step.Ctx), frame::kDataError);
  EXPECT_EQ(step.Ctx->Message->MessageNo, 1027);
  EXPECT_EQ(net.Node("A").In.Echelon, 0);
  EXPECT_EQ(net.Net->NoDemand, 1);
}

TEST(Pipeline, FirstFailureStopsThePipeline) {
  FakeHost host;
  TestStep step(velt::kEvalIsl);
  TestNetwork net(step.Ctx, {{.Name = "A"}, {.Name = "A"}}, {{"EXTERNAL", "A"}}, {{"A", 1, 5, 4}},
                  {}, false);
  EXPECT_EQ(velt::RunPipeline(step.Ctx), frame::kDataError);
  EXPECT_EQ(host.Count(1007), 1);
  // Nothing after the duplicate check ran: no demand, no evaluation.
  EXPECT_EQ(net.Net->Nodes[0].Ser.ExternalDemandMean, 0.0);
  EXPECT_EQ(net.Net->Nodes[0].Dist, nullptr);
}

TEST(Pipeline, OptIslEvaluatesOneEchelonAndWarnsAboutHoldingCosts) {
  {
    FakeHost host;
    TestStep step(velt::kOptIsl);
    TestNetwork net(step.Ctx, {{.Name = "A", .LeadTime = 2, .ServiceLevel = 0.9}},
                    {{"EXTERNAL", "A"}}, {{"A", 1, 20, 16}});
    ASSERT_EQ(velt::RunPipeline(step.Ctx), 0);
    EXPECT_EQ(net.Node("A").St.OrderUpToLevel, 69);  // 60 + 1.2816 sqrt(48) = 68.9
  }
  {
    FakeHost host;
    TestStep step(velt::kOptIsl);
    // W holds at the same cost as R: message 1011, not a failure.
    TestNetwork net(step.Ctx, {{.Name = "R", .HoldingCost = 1}, {.Name = "W", .HoldingCost = 1}},
                    {{"EXTERNAL", "W"}, {"W", "R", 3}}, {{"R", 1, 5, 4}});
    ASSERT_EQ(velt::RunPipeline(step.Ctx), 0);
    EXPECT_EQ(host.Count(1011), 1);
    EXPECT_EQ(net.Node("W").Ser.InternalDemandMean, 15);
    EXPECT_EQ(net.Node("W").Ser.InternalDemandVar, 36);
  }
}

TEST(Pipeline, OptPolicyBuildsTheWorkingDataAndEvaluates) {
  FakeHost host;
  TestStep step(velt::kOptPolicy);
  step.Ctx->Horizon = 6;
  step.Ctx->Replications = 0;
  TestNetwork net(step.Ctx, {{.Name = "A", .LeadTime = 1, .Pbr = 2, .NextReplenish = 2}},
                  {{"EXTERNAL", "A"}}, {{"A", 4, 30, 225}, {"A", 1, 10, 36}});
  ASSERT_EQ(velt::RunPipeline(step.Ctx), 0);
  const velt::NodeRecord& a = net.Node("A");
  ASSERT_NE(a.Ser.DemandSeries, nullptr);
  // Periods 1-3 at (10, 36), 4-6 at (30, 225).
  EXPECT_DOUBLE_EQ(a.Ser.ExternalDemandMean, 20);
  EXPECT_DOUBLE_EQ(a.Ser.ExternalDemandVar, 130.5);
  const int16_t flags[] = {0, 1, 0, 1, 0, 1};
  for (int t = 0; t < 6; ++t) EXPECT_EQ(a.Ser.OrderFlags[t], flags[t]) << t;
  EXPECT_EQ(a.Ser.AmountSeries[5], 0.0);
  // Dispersion (6 + 15) / (10 + 30) = 0.525: 5000 * 0.275625.
  EXPECT_EQ(step.Ctx->ReplicationsInUse, 1378);
  EXPECT_DOUBLE_EQ(a.St.ProtectionMean, 20 * 3);
  EXPECT_GT(a.St.OrderUpToLevel, 60);
}

TEST(Pipeline, OptPolicyChecksTheOrderMaximumAgainstDemand) {
  FakeHost host;
  TestStep step(velt::kOptPolicy);
  step.Ctx->NodeMap->OrderMax = 9;
  TestNetwork net(step.Ctx, {{.Name = "A"}}, {{"EXTERNAL", "A"}}, {{"A", 1, 10, 9}});
  net.Node("A").In.OrderMax = 10;
  EXPECT_EQ(velt::RunPipeline(step.Ctx), frame::kDataError);
  EXPECT_EQ(host.Count(1017), 1);
  EXPECT_EQ(net.Node("A").Dist, nullptr);
}

TEST(Pipeline, PredictKpiRequiresLevelsForEveryNode) {
  FakeHost host;
  TestStep step(velt::kPredictKpi);
  static tov_dataset inventory{};
  step.Ctx->InventoryInput.Handle = &inventory;
  TestNetwork net(step.Ctx, {{.Name = "R"}, {.Name = "W"}}, {{"EXTERNAL", "W"}, {"W", "R"}},
                  {{"R", 1, 10, 9}}, {{"R", 1, 0, 5, 20}});
  EXPECT_EQ(velt::RunPipeline(step.Ctx), frame::kDataError);
  EXPECT_EQ(host.Count(1028), 1);
  EXPECT_EQ(host.ArgsOf(303)[2], "W");
  // The levels were known before the inventory steps.
  EXPECT_EQ(net.Node("W").In.Echelon, 2);
}

// Every pool allocation of a pipeline may fail; each must end in the
// documented status with message 1012, or be absorbed without changing the
// results (the sorts fall back to sorting in place).
TEST(Pipeline, EveryAllocationFailureEndsInTheDocumentedStatus) {
  for (int16_t mode :
       {velt::kEvalIsl, velt::kOptPolicy, velt::kCreateOrder, velt::kOptIsl, velt::kOptimization}) {
    double reference_level = -1;
    for (long n = 0;; ++n) {
      FakeHost host;
      TestStep step(mode);
      static tov_dataset inventory{};
      if (mode == velt::kCreateOrder) step.Ctx->InventoryInput.Handle = &inventory;
      ChainFixture f;
      std::vector<InventorySpec> rows = {{"W", 1, 0, 5, 20}, {"R", 1, 0, 5, 20}, {"Z", 1}};
      TestNetwork net(step.Ctx, f.Nodes, f.Arcs, f.Demand, rows, false);
      host.FailAllocation(n);
      const frame::Status status = velt::RunPipeline(step.Ctx);
      const bool failed_one = n > 0 && host.FailurePending() == false;
      if (n == 0) {
        ASSERT_EQ(status, 0) << mode;
        reference_level = net.Node("W").St.OrderUpToLevel;
        continue;
      }
      if (!failed_one) {
        // The pipeline made fewer than n allocations: every one was tried.
        EXPECT_GT(n, 10) << mode;
        break;
      }
      if (status == 0) {
        EXPECT_EQ(net.Node("W").St.OrderUpToLevel, reference_level) << mode << " n=" << n;
      } else {
        const frame::Status expected =
            mode == velt::kCreateOrder && status == frame::kEndNetworkLoop ? frame::kEndNetworkLoop
                                                                           : frame::kOutOfMemory;
        EXPECT_EQ(status, expected) << mode << " n=" << n;
        EXPECT_GE(host.Count(1012), 1) << mode << " n=" << n;
      }
    }
  }
}

}  // namespace
}  // namespace tov::test
