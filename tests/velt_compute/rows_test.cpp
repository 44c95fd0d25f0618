// The output rows of one network in every run mode: how many, of which kind,
// and that only a run mode whose computations are complete writes computed
// rows; and that the kind of a failed network's rows follows the network,
// not the last message of the step.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "tests/support/fake_host.h"
#include "tests/velt_compute/test_network.h"
#include "velt/input/messages.h"
#include "velt/output/output.h"
#include "velt/run_modes.h"

namespace tov::test {
namespace {

struct Row {
  std::string SkuLoc, Status;
  double Period, Echelon, ReadyRate, OrderUpToLevel;
};

std::string Trimmed(const char* text) {
  std::string s = text;
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// R faces demand (echelon 1), Z has none (echelon 0); horizon 2. The
// network is as a pipeline leaves it: levels set (the stationary level 42,
// the per-period order-up-to levels 40 and 41), node order R, Z.
class RowsOf {
 public:
  explicit RowsOf(int16_t mode)
      : step_(mode),
        net_(step_.Ctx, {{.Name = "R"}, {.Name = "Z"}}, {{"EXTERNAL", "R"}, {"EXTERNAL", "Z"}}) {
    velt::StepContext* ctx = step_.Ctx;
    ctx->Horizon = 2;
    ctx->Algorithm = velt::kNetworkAlgorithm;
    ctx->NodeMap->NetworkIdLength = 8;
    ctx->NodeMap->SkuLocLength = 8;
    net_.Node("R").In.Echelon = 1;
    net_.Node("Z").In.Echelon = 0;
    net_.Node("R").St.OrderUpToLevel = 42;
    net_.Node("R").Ser.OrderUpToSeries = levels_;
    net_.Net->NodeOrder[0] = net_.Index("R");
    net_.Net->NodeOrder[1] = net_.Index("Z");
    ok_ = velt::CreateOutputRow(ctx) != nullptr;
  }

  velt::StepContext* Ctx() { return step_.Ctx; }
  velt::Network* Net() { return net_.Net; }

  // Every row the producer gives for the network, as the driver asks.
  std::vector<Row> Rows() {
    EXPECT_TRUE(ok_);
    std::vector<Row> rows;
    Net()->OutputPosition = Net()->OutputPeriod = 0;
    const velt::OutputRow* r = Ctx()->Output;
    while (rows.size() < 100 && velt::ProduceOutputRow(Ctx()) == frame::kOk)
      rows.push_back({Trimmed(r->SkuLoc), Trimmed(r->Status), r->Period, r->Echelon, r->ReadyRate,
                      r->OrderUpToLevel});
    return rows;
  }

 private:
  FakeHost host_;
  TestStep step_;
  TestNetwork net_;
  bool ok_ = false;
  double levels_[2] = {40, 41};
};

TEST(OutputRows, EveryRunModeWritesComputedRows) {
  // Every run mode computes its results with every algorithm: R's rows are
  // SUCCESSFUL with the levels of its layout (layouts without a level
  // column leave the field missing). Rows of SKU-locations without demand
  // need no computation and are SUCCESSFUL as well.
  constexpr double kNone = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    int16_t Mode;
    int16_t Algorithm;
    int RowsPerNode;  // periods, or 1
    const char* Computed;
    double Level[2];  // OrderUpToLevel of R's computed rows by period (NaN: missing)
  };
  const Case cases[] = {
      {velt::kOptIsl, 2, 1, "SUCCESSFUL", {42, 42}},
      {velt::kEvalIsl, 2, 1, "SUCCESSFUL", {42, 42}},
      {velt::kOptPolicy, 0, 2, "SUCCESSFUL", {40, 41}},
      {velt::kOptPolicy, 1, 2, "SUCCESSFUL", {40, 41}},
      {velt::kOptPolicy, 2, 2, "SUCCESSFUL", {40, 41}},
      {velt::kCreateOrder, 2, 1, "SUCCESSFUL", {kNone, kNone}},
      // The prediction layout has no level; nothing simulated leaves the
      // simulated columns missing.
      {velt::kPredictKpi, 2, 2, "SUCCESSFUL", {kNone, kNone}},
      {velt::kPolicyOrder, 2, 2, "SUCCESSFUL", {40, 41}},
      {velt::kPolicyOrderKpi, 2, 2, "SUCCESSFUL", {40, 41}},
      {velt::kOrderKpi, 2, 2, "SUCCESSFUL", {kNone, kNone}},
      {velt::kOptimization, 2, 2, "SUCCESSFUL", {40, 41}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(velt::RunModeInfoOf(c.Mode).Objective) + " algorithm " +
                 std::to_string(c.Algorithm));
    RowsOf net(c.Mode);
    net.Ctx()->Algorithm = c.Algorithm;
    const std::vector<Row> rows = net.Rows();
    ASSERT_EQ(rows.size(), 2u * c.RowsPerNode);
    for (int k = 0; k < c.RowsPerNode; ++k) {
      const Row& r = rows[k];
      const Row& z = rows[c.RowsPerNode + k];
      EXPECT_EQ(r.SkuLoc, "R");
      EXPECT_EQ(r.Status, c.Computed);
      EXPECT_EQ(r.Period, k + 1);
      EXPECT_EQ(r.Echelon, 1);
      if (std::isnan(c.Level[k])) {
        EXPECT_TRUE(std::isnan(r.OrderUpToLevel));
      } else {
        EXPECT_EQ(r.OrderUpToLevel, c.Level[k]);
      }
      EXPECT_EQ(z.SkuLoc, "Z");
      EXPECT_EQ(z.Status, "SUCCESSFUL");
      EXPECT_EQ(z.Echelon, 0);
    }
  }
}

TEST(OutputRows, AFailedNetworksRowsFollowTheNetworkNotTheLastMessage) {
  RowsOf net(velt::kEvalIsl);
  // A network without demand reported message 1027 earlier in the step; this
  // one failed a check without a message record of its own on top.
  net.Ctx()->Message->MessageNo = 1027;
  net.Net()->Status = frame::kDataError;
  std::vector<Row> rows = net.Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].Status, "INVD_VALUE");
  EXPECT_EQ(rows[0].SkuLoc, "");
  EXPECT_TRUE(std::isnan(rows[0].Echelon));

  // The network that has no demand: every SKU-location gets an inactive row.
  net.Net()->NoDemand = 1;
  rows = net.Rows();
  ASSERT_EQ(rows.size(), 2u);
  for (const Row& r : rows) {
    EXPECT_EQ(r.Status, "SUCCESSFUL");
    EXPECT_EQ(r.ReadyRate, 1);
  }
}

}  // namespace
}  // namespace tov::test
