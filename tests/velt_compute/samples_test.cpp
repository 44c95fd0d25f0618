// Sample paths: the seeds of the node streams (table and chain), external
// demand in its replication-major layout and its thinning, lead times
// (uniform and triangular) and waits against their distributions, serving
// orders that make every permutation equally likely, the replication count
// in use, the run modes that draw them, and every allocation failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "distlib/distlib.h"
#include "distlib/distlib_int.h"
#include "tests/distlib/goodness_of_fit.h"
#include "tests/support/fake_host.h"
#include "tests/velt_compute/test_network.h"
#include "velt/compute/compute.h"

namespace tov::test {
namespace {

using distlib_test::ChiSquareOf;
using distlib_test::kDraws;
using distlib_test::kStrictLevel;

class Samples : public ::testing::Test {
 protected:
  velt::StepContext* Ctx() { return step_.Ctx; }
  // A demand series of T pairs for a node, in the network pool.
  static void SetSeries(TestNetwork& net, const std::string& name,
                        const std::vector<velt::MomentPair>& pairs) {
    auto* series = frame::PoolNew<velt::MomentPair>(net.Net->Pool, pairs.size());
    std::copy(pairs.begin(), pairs.end(), series);
    net.Node(name).Ser.DemandSeries = series;
  }
  FakeHost host_;
  TestStep step_{velt::kPredictKpi};
};

// Nodes N000 .. N(n-1), each supplied from EXTERNAL.
TestNetwork* ManyNodes(velt::StepContext* ctx, int n) {
  std::vector<NodeSpec> nodes;
  std::vector<ArcSpec> arcs;
  for (int i = 0; i < n; ++i) {
    char name[8];
    std::snprintf(name, sizeof name, "N%03d", i);
    nodes.push_back({.Name = name});
    arcs.push_back({"EXTERNAL", name});
  }
  return new TestNetwork(ctx, nodes, arcs);
}

TEST_F(Samples, NodeStreamsAreSeededFromTheTableThenTheChain) {
  Ctx()->RandomSeed = 7;
  std::unique_ptr<TestNetwork> net(ManyNodes(Ctx(), 201));
  ASSERT_EQ(velt::SeedNodeStreams(Ctx()), 0);
  // The first table values and the last, shifted by RANDSEED=7.
  const uint32_t first[] = {2678429,   136991881, 155539846,  1482057823,
                            458202979, 759628440, 1485515337, 320517189};
  for (int i = 0; i < 8; ++i)
    EXPECT_EQ(dist::RngSeedOf(net->Net->Nodes[i].Paths.Stream), first[i] + 7);
  EXPECT_EQ(dist::RngSeedOf(net->Net->Nodes[199].Paths.Stream), 1658613371u + 7);
  // Node 200: (1664525 b + 1013904) mod 2^31 with b = 7 + 1658613371, in
  // exact integer arithmetic.
  const uint64_t b = 1658613378ull;
  const uint32_t chained = static_cast<uint32_t>((1664525ull * b + 1013904ull) % 2147483648ull);
  EXPECT_EQ(dist::RngSeedOf(net->Net->Nodes[200].Paths.Stream), chained);
  EXPECT_EQ(velt::NodeSeed(7, 200), chained);
  // Every stream publishes its seed: the last one made stands.
  EXPECT_EQ(host_.Variables["SYSRANDOM"], std::to_string(chained));

  std::set<uint32_t> distinct(velt::kNodeSeedTable, velt::kNodeSeedTable + velt::kSeedTableSize);
  EXPECT_EQ(distinct.size(), 200u);
  EXPECT_EQ(*distinct.begin(), 2678429u);
  EXPECT_LE(*distinct.rbegin(), 2138214399u);

  // Seeding again starts every stream afresh; the old generators are gone.
  const int pools = host_.LivePools();
  ASSERT_EQ(velt::SeedNodeStreams(Ctx()), 0);
  EXPECT_EQ(host_.LivePools(), pools);
  const int before_release = host_.LivePools();
  velt::ReleaseStreams(net->Net);
  EXPECT_EQ(host_.LivePools(), before_release - 201);
}

TEST_F(Samples, ExternalDemandIsReplicationMajorFromEachNodesStream) {
  Ctx()->Horizon = 4;
  Ctx()->ReplicationsInUse = 50;
  Ctx()->DemandModel = static_cast<int16_t>(dist::DistKind::DiscreteModel);
  TestNetwork net(Ctx(),
                  {{.Name = "W"}, {.Name = "A"}, {.Name = "B"}, {.Name = "C"}, {.Name = "Z"}},
                  {{"EXTERNAL", "W"}, {"W", "A"}, {"W", "B"}, {"W", "C"}, {"W", "Z"}});
  ASSERT_EQ(net.Link(), 0);
  SetSeries(net, "A", {{10, 30}, {5, 0}, {0, 4}, {2.3, 0.1}});
  SetSeries(net, "B", {{7, 7}, {7, 7}, {7, 7}, {7, 7}});
  net.Node("Z").In.Echelon = 0;  // inactive
  SetSeries(net, "Z", {{3, 3}, {3, 3}, {3, 3}, {3, 3}});
  ASSERT_EQ(velt::SeedNodeStreams(Ctx()), 0);
  ASSERT_EQ(velt::SampleExternalDemand(Ctx()), 0);
  EXPECT_EQ(net.Node("C").Paths.ExternalSamples, nullptr);  // no demand series
  EXPECT_EQ(net.Node("W").Paths.ExternalSamples, nullptr);
  EXPECT_EQ(net.Node("Z").Paths.ExternalSamples, nullptr);  // inactive

  // Independently: generators of the same seeds, period after period, R
  // samples each; sample (r, t) at r*T + t.
  for (const char* name : {"A", "B"}) {
    const velt::NodeRecord& node = net.Node(name);
    dist::RngState* g = velt::CreateStream(Ctx(), velt::NodeSeed(0, net.Index(name)));
    ASSERT_NE(g, nullptr);
    for (int t = 0; t < 4; ++t) {
      const velt::MomentPair p = node.Ser.DemandSeries[t];
      std::vector<double> expect(50, 0.0);
      if (p.Mean > dist::kZeroTol && p.Variance > dist::kZeroTol) {
        dist::DistRecord rec{};
        rec.DistType = dist::FitDiscrete(p.Mean, p.Variance, rec.Params);
        rec.Rng = g;
        rec.SampleCount = 50;
        rec.DemandSamples = expect.data();
        dist::DistSample(rec);
      } else if (p.Mean > dist::kZeroTol) {
        std::fill(expect.begin(), expect.end(), p.Mean);
      }
      for (int r = 0; r < 50; ++r)
        ASSERT_EQ(node.Paths.ExternalSamples[r * 4 + t], expect[r])
            << name << " r=" << r << " t=" << t;
    }
    dist::RngDestroy(g);
  }
}

TEST_F(Samples, DeterministicIntermittentDemandOccursWithProbabilityOneOverTheInterval) {
  // Mean 5, variance 0, DemandInterval 4: 5 with probability 1/4, else 0.
  Ctx()->Horizon = 1;
  Ctx()->ReplicationsInUse = kDraws;
  TestNetwork net(Ctx(), {{.Name = "A", .DemandInterval = 4}}, {{"EXTERNAL", "A"}});
  ASSERT_EQ(net.Link(), 0);
  SetSeries(net, "A", {{5, 0}});
  ASSERT_EQ(velt::SeedNodeStreams(Ctx()), 0);
  ASSERT_EQ(velt::SampleExternalDemand(Ctx()), 0);
  const double* s = net.Node("A").Paths.ExternalSamples;
  const std::vector<double> sample(s, s + kDraws);
  const auto r = ChiSquareOf(sample, 5, [](long k) { return k == 0 ? 0.75 : k == 5 ? 0.25 : 0.0; });
  EXPECT_GT(r.PValue, kStrictLevel) << r.Statistic;
}

TEST_F(Samples, LeadTimesFollowTheUniformOrTriangularRule) {
  struct Case {
    int Min, Mode, Max;
  };
  // F of the continuous draw before rounding half up and clamping to
  // [a, b]; P(k) = F(k + 1/2) - F(k - 1/2), the ends taking the clamped
  // mass.
  auto uniform = [](double a, double b) {
    return [=](double x) { return x <= a ? 0.0 : x >= b ? 1.0 : (x - a) / (b - a); };
  };
  auto triangular = [](double lo, double mode, double hi) {
    return [=](double x) {
      if (x <= lo) return 0.0;
      if (x >= hi) return 1.0;
      return x <= mode ? (x - lo) * (x - lo) / ((hi - lo) * (mode - lo))
                       : 1.0 - (hi - x) * (hi - x) / ((hi - lo) * (hi - mode));
    };
  };
  const Case cases[] = {{2, 2, 6}, {3, 5, 5}, {2, 4, 7}};
  Ctx()->ReplicationsInUse = kDraws;
  for (const Case& c : cases) {
    TestNetwork net(Ctx(),
                    {{.Name = "A", .LeadTime = c.Mode, .LeadTimeMin = c.Min, .LeadTimeMax = c.Max},
                     {.Name = "B", .LeadTime = 3}},
                    {{"EXTERNAL", "B"}, {"B", "A"}});
    ASSERT_EQ(net.Link(), 0);
    ASSERT_EQ(velt::SeedNodeStreams(Ctx()), 0);
    ASSERT_EQ(velt::SampleLeadTimes(Ctx()), 0);
    EXPECT_EQ(net.Node("B").Paths.LeadTimeSamples, nullptr);  // a fixed lead time
    const int32_t* lead = net.Node("A").Paths.LeadTimeSamples;
    ASSERT_NE(lead, nullptr);
    const std::vector<double> sample(lead, lead + kDraws);
    std::function<double(double)> f = c.Min == c.Mode || c.Mode == c.Max
                                          ? std::function<double(double)>(uniform(c.Min, c.Max))
                                          : triangular(c.Min - 1.0, c.Mode, c.Max + 1.0);
    const auto r = ChiSquareOf(sample, c.Max, [&](long k) {
      if (k < c.Min || k > c.Max) return 0.0;
      const double upper = k == c.Max ? 1.0 : f(k + 0.5);
      const double lower = k == c.Min ? 0.0 : f(k - 0.5);
      return upper - lower;
    });
    EXPECT_GT(r.PValue, kStrictLevel)
        << c.Min << "," << c.Mode << "," << c.Max << " " << r.Statistic;
    if (c.Min == 2 && c.Max == 6) {
      // 2 and 6 are half as likely as 3, 4 and 5.
      const double twos = std::count(sample.begin(), sample.end(), 2.0) / double(kDraws);
      EXPECT_NEAR(twos, 0.125, 0.005);
    }
  }
  // Bounds that do not surround the lead time count as a fixed one.
  velt::NodeInput odd{};
  odd.LeadTimeMin = 5;
  odd.LeadTime = 3;
  odd.LeadTimeMax = 6;
  EXPECT_EQ(velt::SampleLeadTime(odd, nullptr), 3);
}

TEST_F(Samples, WaitsAreDrawnForNodesWithASupplier) {
  Ctx()->ReplicationsInUse = kDraws;
  TestNetwork net(Ctx(), {{.Name = "W"}, {.Name = "R"}, {.Name = "S"}},
                  {{"EXTERNAL", "W"}, {"W", "R"}, {"W", "S"}});
  ASSERT_EQ(net.Link(), 0);
  net.Node("R").St.WaitMean = 2.5;
  net.Node("R").St.WaitVar = 3.0;
  net.Node("S").St.WaitMean = 0.0;  // no wait at all
  ASSERT_EQ(velt::SeedNodeStreams(Ctx()), 0);
  ASSERT_EQ(velt::SampleWaits(Ctx()), 0);
  EXPECT_EQ(net.Node("W").Paths.WaitSamples, nullptr);  // supplied by EXTERNAL
  const int32_t* none = net.Node("S").Paths.WaitSamples;
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(*std::max_element(none, none + kDraws), 0);

  // R's waits: the discrete fit of (2.5, 3) reproduces both moments.
  const int32_t* w = net.Node("R").Paths.WaitSamples;
  double mean = 0, m2 = 0, m4 = 0;
  for (int r = 0; r < kDraws; ++r) mean += w[r];
  mean /= kDraws;
  for (int r = 0; r < kDraws; ++r) {
    const double d = (w[r] - mean) * (w[r] - mean);
    m2 += d;
    m4 += d * d;
  }
  m2 /= kDraws;
  m4 /= kDraws;
  EXPECT_NEAR(mean, 2.5, 5 * std::sqrt(m2 / kDraws));
  EXPECT_NEAR(m2, 3.0, 5 * std::sqrt((m4 - m2 * m2) / kDraws));
  EXPECT_GE(*std::min_element(w, w + kDraws), 0);
}

TEST_F(Samples, EveryServingOrderOfAGroupOfThreeIsEquallyLikely) {
  Ctx()->Horizon = 10;
  Ctx()->ReplicationsInUse = kDraws / 10;
  TestNetwork net(Ctx(), {{.Name = "W"}, {.Name = "A"}, {.Name = "B"}, {.Name = "C"}},
                  {{"EXTERNAL", "W"}, {"W", "A"}, {"W", "B"}, {"W", "C"}});
  ASSERT_EQ(net.Link(), 0);
  ASSERT_EQ(net.Net->MaxEchelon, 2);
  ASSERT_EQ(velt::SampleProcessingOrder(Ctx()), 0);  // makes NetworkStream
  ASSERT_NE(net.Net->NetworkStream, nullptr);
  const velt::EchelonGroup& leaves = net.Net->Groups[0];
  ASSERT_EQ(leaves.Count, 3);
  const int reps = kDraws / 10;
  std::vector<int32_t> top(static_cast<std::size_t>(kDraws)),
      orders(static_cast<std::size_t>(kDraws) * 3);
  ASSERT_TRUE(velt::ServingOrders(net.Net, 1, 10, 0, reps, top.data()));
  for (int slot = 0; slot < kDraws; ++slot) ASSERT_EQ(top[slot], net.Index("W"));
  ASSERT_TRUE(velt::ServingOrders(net.Net, 0, 10, 0, reps, orders.data()));

  // Permutation code: the orders of the three node indices, 0 .. 5.
  std::vector<double> codes(static_cast<std::size_t>(kDraws));
  const int a = leaves.Nodes[0], b = leaves.Nodes[1];
  for (int slot = 0; slot < kDraws; ++slot) {
    const int32_t* e = orders.data() + slot * 3;
    ASSERT_EQ(std::set<int32_t>(e, e + 3), std::set<int32_t>(leaves.Nodes, leaves.Nodes + 3));
    const int first = e[0] == a ? 0 : e[0] == b ? 1 : 2;
    const int second = e[1] == a ? 0 : e[1] == b ? 1 : 2;
    codes[slot] = first * 2 + (second > first ? second - 1 : second);
  }
  const auto r = ChiSquareOf(codes, 5, [](long) { return 1.0 / 6.0; });
  EXPECT_GT(r.PValue, kStrictLevel) << r.Statistic;
}

// The serving orders against the shuffles drawn uniform by uniform from a
// stream of their own: each group of several nodes (here the four stores,
// then the two warehouses) takes its R x T orders in turn, replication by
// replication, period by period; any stretch of replications asked for is
// the same stretch of the whole; the network stream ends where the single
// draws leave it.
TEST_F(Samples, ServingOrdersAreTheShufflesOfTheNetworkStreamGroupByGroup) {
  const int periods = 7, reps = 23;
  Ctx()->Horizon = periods;
  Ctx()->ReplicationsInUse = reps;
  TestNetwork net(Ctx(),
                  {{.Name = "V"},
                   {.Name = "W1"},
                   {.Name = "W2"},
                   {.Name = "A"},
                   {.Name = "B"},
                   {.Name = "C"},
                   {.Name = "D"}},
                  {{"EXTERNAL", "V"},
                   {"V", "W1"},
                   {"V", "W2"},
                   {"W1", "A"},
                   {"W1", "B"},
                   {"W2", "C"},
                   {"W2", "D"}});
  ASSERT_EQ(net.Link(), 0);
  ASSERT_EQ(net.Net->MaxEchelon, 3);
  ASSERT_EQ(velt::SampleProcessingOrder(Ctx()), 0);
  dist::RngState* reference = velt::CreateNetworkStream(Ctx());
  ASSERT_NE(reference, nullptr);
  for (int level = 0; level < 3; ++level) {
    SCOPED_TRACE(level);
    const velt::EchelonGroup& group = net.Net->Groups[level];
    const int g = group.Count;
    EXPECT_EQ(group.ServeStart != nullptr, g > 1);
    std::vector<int32_t> expected;
    for (int slot = 0; slot < reps * periods; ++slot) {
      std::vector<int32_t> entry(group.Nodes, group.Nodes + g);
      for (int k = g; k >= 2; --k) {
        const int j = static_cast<int>(dist::RngUniform(reference) * k);
        std::swap(entry[j], entry[k - 1]);
      }
      expected.insert(expected.end(), entry.begin(), entry.end());
    }
    std::vector<int32_t> all(expected.size());
    ASSERT_TRUE(velt::ServingOrders(net.Net, level, periods, 0, reps, all.data()));
    EXPECT_EQ(all, expected);
    std::vector<int32_t> stretch(static_cast<std::size_t>(5 * periods * g));
    ASSERT_TRUE(velt::ServingOrders(net.Net, level, periods, 17, 5, stretch.data()));
    EXPECT_TRUE(std::equal(stretch.begin(), stretch.end(), expected.begin() + 17 * periods * g));
  }
  velt::CatchUpNetworkStream(net.Net);
  EXPECT_EQ(net.Net->StreamBehind, 0);
  EXPECT_EQ(dist::RngUniform(net.Net->NetworkStream), dist::RngUniform(reference));
  // Drawn once more, the orders begin where the first ones ended.
  ASSERT_EQ(velt::SampleProcessingOrder(Ctx()), 0);
  dist::RngPosition there;
  dist::RngPositionOf(reference, there);
  EXPECT_EQ(net.Net->Groups[0].ServeStart->Index, there.Index);
  EXPECT_EQ(std::memcmp(net.Net->Groups[0].ServeStart->Mt, there.Mt, sizeof there.Mt), 0);
  EXPECT_FALSE(velt::ServingOrders(net.Net, 3, periods, 0, 1, nullptr));
  dist::RngDestroy(reference);
}

TEST_F(Samples, ArraysFollowTheReplicationsInUse) {
  // REPLICATIONS= asked for many; the network's working data allows 50 (the
  // cap ComputeReplications applies): no array is larger than 50 x T.
  Ctx()->Horizon = 100;
  Ctx()->Replications = 1000000000;
  Ctx()->ReplicationsInUse = 50;
  TestNetwork net(Ctx(),
                  {{.Name = "W"}, {.Name = "A", .LeadTime = 2, .LeadTimeMax = 4}, {.Name = "B"}},
                  {{"EXTERNAL", "W"}, {"W", "A"}, {"W", "B"}});
  ASSERT_EQ(net.Link(), 0);
  SetSeries(net, "A", std::vector<velt::MomentPair>(100, {4, 9}));
  net.Node("A").St.WaitMean = 1;
  net.Node("A").St.WaitVar = 1;
  for (auto step : {velt::SeedNodeStreams, velt::SampleExternalDemand, velt::SampleLeadTimes,
                    velt::SampleWaits, velt::SampleProcessingOrder})
    ASSERT_EQ(step(Ctx()), 0);
  EXPECT_LE(host_.LargestAllocation(),
            std::max<std::size_t>(50 * 100 * sizeof(double), sizeof(dist::RngState)));
}

TEST(SamplePaths, RunModesDrawThemAfterTheirPreparation) {
  // PREDICTKPI: streams, external demand, lead times and, with two
  // echelons, serving orders.
  FakeHost host;
  TestStep step(velt::kPredictKpi);
  static tov_dataset inventory{};
  step.Ctx->InventoryInput.Handle = &inventory;
  TestNetwork net(step.Ctx,
                  {{.Name = "R", .LeadTime = 1, .LeadTimeMax = 3}, {.Name = "Q"}, {.Name = "W"}},
                  {{"EXTERNAL", "W"}, {"W", "R"}, {"W", "Q"}}, {{"R", 1, 10, 9}, {"Q", 1, 4, 4}},
                  {{"R", 1, 0, 5, 20}, {"Q", 1, 0, 5, 20}, {"W", 1, 0, 5, 20}});
  net.Net->NetworkStream = velt::CreateNetworkStream(step.Ctx);  // as StartNetwork makes it
  ASSERT_EQ(velt::RunPipeline(step.Ctx), 0);
  const velt::NodeRecord& r = net.Node("R");
  EXPECT_NE(r.Paths.Stream, nullptr);
  EXPECT_NE(r.Paths.ExternalSamples, nullptr);
  EXPECT_NE(r.Paths.LeadTimeSamples, nullptr);
  EXPECT_NE(net.Net->Groups[0].ServeStart, nullptr);  // R and Q
  EXPECT_EQ(host.Variables["SYSRANDOM"], std::to_string(velt::NodeSeed(0, 2)));
}

// Every pool allocation of the sample steps may fail: the step reports 1012
// and returns 1016, and the generators made so far are released with the
// network (no pool survives it).
TEST(SamplePaths, EveryAllocationFailureEndsWith1016AndLeavesNoGenerator) {
  auto run = [](long n, bool& failed) {
    FakeHost host;
    TestStep step(velt::kPredictKpi);
    step.Ctx->ReplicationsInUse = 20;
    const int pools = host.LivePools();
    frame::Status status = 0;
    {
      TestNetwork net(
          step.Ctx, {{.Name = "W"}, {.Name = "A", .LeadTime = 1, .LeadTimeMax = 2}, {.Name = "B"}},
          {{"EXTERNAL", "W"}, {"W", "A"}, {"W", "B"}});
      EXPECT_EQ(net.Link(), 0);
      auto* series = frame::PoolNew<velt::MomentPair>(net.Net->Pool, 12);
      for (int t = 0; t < 12; ++t) series[t] = {4, 9};
      net.Node("A").Ser.DemandSeries = series;
      net.Node("B").Ser.DemandSeries = series;
      net.Node("A").St.WaitMean = 1;
      net.Node("A").St.WaitVar = 2;
      host.FailAllocation(n);
      for (auto step_fn : {velt::SeedNodeStreams, velt::SampleExternalDemand, velt::SampleLeadTimes,
                           velt::SampleWaits, velt::SampleProcessingOrder})
        if ((status = step_fn(step.Ctx)) != 0) break;
      failed = n > 0 && !host.FailurePending();
      if (failed) {
        EXPECT_EQ(status, frame::kOutOfMemory) << "n=" << n;
        EXPECT_EQ(host.Count(1012), 1) << "n=" << n;
      } else {
        EXPECT_EQ(status, 0) << "n=" << n;
      }
    }
    EXPECT_EQ(host.LivePools(), pools) << "n=" << n;
  };
  long n = 1;
  for (bool failed = true; failed; ++n) run(n, failed);
  EXPECT_GT(n, 10);  // the loop reached generators, samples and orders
}

}  // namespace
}  // namespace tov::test
