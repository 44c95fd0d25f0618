// The output rows of one network: the kind of a failed network's rows
// follows the network, not the last message of the step.
#include <gtest/gtest.h>

#include <cmath>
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
// network is as a pipeline leaves it: levels set, node order R, Z.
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
};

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
