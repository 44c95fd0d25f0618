// PROC VELT OBJECTIVE=OPTISL end to end: the tov command on small CSV
// networks. The reported rows are checked against an EVALISL run with the
// targets OPTISL chose; odd and bad networks end with their statuses and
// messages while the others are computed.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/velt_validate/e2e_util.h"

namespace tov::test {
namespace {

using velt::e2e::RunVelt;
using velt::e2e::StepRun;

// The OUT= value of a column for a SKU-location of a network, as the file
// shows it.
std::string Cell(const CsvTable& t, const std::string& net, const std::string& sku,
                 const std::string& col) {
  const int r = t.Find({{"NetworkID", net}, {"SkuLoc", sku}});
  if (r < 0) return "none";
  return t.Col(col) < 0 ? "?" : t.Text(static_cast<std::size_t>(r), col);
}

// Two networks: a warehouse with retailers of the three service types (one
// taking 2 units per unit), and a plant with two warehouses, one of which
// serves a single retailer.
const char* kNodes =
    "NETWORKID,SKULOC,LEADTIME,HOLDINGCOST,SERVICELEVEL,SLTYPE,PBR\n"
    "A,W,3,1,%W%,RR,1\nA,R1,1,3,0.95,RR,1\nA,R2,2,2.5,0.97,FR,1\nA,R3,1,3,0.03,BR,2\n"
    "B,P,2,0.3,%P%,FR,1\nB,D1,1,1.2,%D1%,RR,1\nB,D2,2,1.2,%D2%,BR,1\n"
    "B,S1,1,3,0.9,RR,1\nB,S2,1,3,0.95,FR,1\nB,S3,0,4,0.92,RR,1\n";
const char* kArcs =
    "NETWORKID,PREDECESSOR,SUCCESSOR,QUANTITY\n"
    "A,EXTERNAL,W,1\nA,W,R1,1\nA,W,R2,2\nA,W,R3,1\n"
    "B,EXTERNAL,P,1\nB,P,D1,1\nB,P,D2,3\nB,D1,S1,1\nB,D1,S2,1\nB,D2,S3,1\n";
const char* kDemand =
    "NETWORKID,SKULOC,MEAN,VARIANCE\n"
    "A,R1,20,36\nA,R2,12,20\nA,R3,8,10\nB,S1,15,30\nB,S2,10,12\nB,S3,5,6\n";

std::string Nodes(const std::map<std::string, std::string>& targets) {
  std::string text = kNodes;
  for (const auto& [key, value] : targets) {
    const std::string mark = "%" + key + "%";
    text.replace(text.find(mark), mark.size(), value);
  }
  return text;
}

// The column that shows a SKU-location's own target.
const char* TargetColumn(const std::string& type) {
  return type == "FR" ? "FillRate" : type == "BR" ? "BackorderRatio" : "ReadyRate";
}

TEST(OptIslEndToEnd, ReportsTheEvaluationOfTheTargetsItChose) {
  TovSandbox box;
  // Upstream targets in the input are not used (missing and out of range).
  const StepRun opt =
      RunVelt(box, "OPTISL", Nodes({{"W", "."}, {"P", "7"}, {"D1", "."}, {"D2", "-1"}}), kArcs,
              kDemand, "");
  ASSERT_EQ(opt.Result.exit_code, 0) << opt.Result.log;
  ASSERT_EQ(opt.Out.Rows.size(), 10u);
  EXPECT_TRUE(opt.Messages.Ok);
  EXPECT_EQ(opt.Messages.Rows.size(), 0u);
  const std::map<std::string, std::string> types = {
      {"W", "RR"}, {"P", "FR"}, {"D1", "RR"}, {"D2", "BR"}};
  std::map<std::string, std::string> chosen;
  for (const auto& [sku, type] : types) {
    const std::string net = sku == "W" ? "A" : "B";
    chosen[sku] = Cell(opt.Out, net, sku, TargetColumn(type));
    const double x = std::stod(chosen[sku]);
    EXPECT_GE(x, 1e-5) << sku;
    if (type != "BR") {
      EXPECT_LE(x, 0.99999) << sku;
    }
  }
  // The demand-facing targets stay as given.
  EXPECT_EQ(Cell(opt.Out, "A", "R2", "FillRate"), "0.97");
  EXPECT_EQ(Cell(opt.Out, "A", "R3", "BackorderRatio"), "0.03");
  EXPECT_EQ(Cell(opt.Out, "B", "S1", "ReadyRate"), "0.9");

  // EVALISL with those targets reports the same rows, value for value.
  const StepRun eval = RunVelt(box, "EVALISL", Nodes(chosen), kArcs, kDemand, "");
  ASSERT_EQ(eval.Result.exit_code, 0) << eval.Result.log;
  ASSERT_EQ(eval.Out.Rows.size(), opt.Out.Rows.size());
  EXPECT_EQ(eval.Out.Names(), opt.Out.Names());
  EXPECT_EQ(eval.Out.TextRows(), opt.Out.TextRows());
}

TEST(OptIslEndToEnd, BufferOptionChangesTheBracket) {
  // HIDDEN / OPTISLBUFFER=0.5 accepts a first triple whose middle costs up
  // to twice its ends: the search ends elsewhere than without a buffer.
  TovSandbox box;
  const std::string nodes = Nodes({{"W", "0.5"}, {"P", "0.5"}, {"D1", "0.5"}, {"D2", "0.5"}});
  const StepRun plain = RunVelt(box, "OPTISL", nodes, kArcs, kDemand, "");
  const StepRun buffered =
      RunVelt(box, "OPTISL", nodes, kArcs, kDemand, "", "; HIDDEN / OPTISLBUFFER=0.5");
  ASSERT_EQ(plain.Result.exit_code, 0) << plain.Result.log;
  ASSERT_EQ(buffered.Result.exit_code, 0) << buffered.Result.log;
  EXPECT_NE(plain.Out.TextRows(), buffered.Out.TextRows());
}

TEST(OptIslEndToEnd, OddAndBadNetworksEndWithTheirStatuses) {
  // ONE: a single SKU-location. TOP: one warehouse, one retailer without
  // demand. EDGE: retailer targets at the ends of their ranges. BAD: a
  // negative lead time. NONE: no demand at all. LAST: computed after all.
  TovSandbox box;
  const StepRun run = RunVelt(
      box, "OPTISL",
      "NETWORKID,SKULOC,LEADTIME,HOLDINGCOST,SERVICELEVEL,SLTYPE\n"
      "ONE,A,2,1,0.9,RR\n"
      "TOP,W,2,1,,RR\nTOP,R,1,2,0.95,RR\nTOP,Z,1,2,0.95,RR\n"
      "EDGE,W,2,1,,RR\nEDGE,R1,1,2,0.00001,RR\nEDGE,R2,1,2,0.99999,RR\nEDGE,R3,1,2,0.00001,BR\n"
      "EDGE,R4,1,2,40,BR\nEDGE,R5,1,2,0.99999,FR\n"
      "BAD,W,-1,1,,RR\nBAD,R,1,2,0.9,RR\n"
      "NONE,W,1,1,,RR\nNONE,R,1,2,0.9,RR\n"
      "LAST,W,3,1,,RR\nLAST,R,1,2,0.9,RR\n",
      "NETWORKID,PREDECESSOR,SUCCESSOR\n"
      "ONE,EXTERNAL,A\nTOP,EXTERNAL,W\nTOP,W,R\nTOP,W,Z\n"
      "EDGE,EXTERNAL,W\nEDGE,W,R1\nEDGE,W,R2\nEDGE,W,R3\nEDGE,W,R4\nEDGE,W,R5\n"
      "BAD,EXTERNAL,W\nBAD,W,R\nNONE,EXTERNAL,W\nNONE,W,R\nLAST,EXTERNAL,W\nLAST,W,R\n",
      "NETWORKID,SKULOC,MEAN,VARIANCE\n"
      "ONE,A,20,16\nTOP,R,10,9\nTOP,Z,0,0\n"
      "EDGE,R1,10,9\nEDGE,R2,10,9\nEDGE,R3,10,9\nEDGE,R4,10,9\nEDGE,R5,10,9\n"
      "BAD,R,10,9\nNONE,R,0,0\nLAST,R,10,9\n",
      "");
  const std::map<std::string, std::string> statuses = run.Statuses();
  EXPECT_EQ(statuses.at("ONE"), "SUCCESSFUL");
  EXPECT_EQ(statuses.at("TOP"), "SUCCESSFUL");
  EXPECT_EQ(statuses.at("EDGE"), "SUCCESSFUL");
  EXPECT_EQ(statuses.at("BAD"), "INVD_VALUE");
  EXPECT_EQ(statuses.at("NONE"), "SUCCESSFUL");
  EXPECT_EQ(statuses.at("LAST"), "SUCCESSFUL");
  // The single SKU-location: N(60, 48) over three periods, ready rate 0.9
  // at 60 + 1.2816 sqrt(48) = 68.9.
  EXPECT_EQ(Cell(run.Out, "ONE", "A", "OrderUpToLevel"), "69");
  EXPECT_EQ(Cell(run.Out, "ONE", "A", "ReadyRate"), "0.9");
  EXPECT_EQ(Cell(run.Out, "TOP", "Z", "Echelon"), "0");
  EXPECT_EQ(Cell(run.Out, "NONE", "W", "ReadyRate"), "1");  // inactive row
  for (const char* sku : {"W", "R1", "R2", "R3", "R4", "R5"})
    EXPECT_NE(Cell(run.Out, "EDGE", sku, "OnHandMean"), "") << sku;
  EXPECT_EQ(Cell(run.Out, "EDGE", "R4", "BackorderRatio"), "40");
  EXPECT_NE(Cell(run.Out, "LAST", "W", "OrderUpToLevel"), "");
  // The bad lead time and the network without demand are the only messages.
  std::vector<std::string> numbers;
  for (std::size_t r = 0; r < run.Messages.Rows.size(); ++r)
    numbers.push_back(run.Messages.Text(r, "MessageNo"));
  EXPECT_EQ(numbers.size(), 2u);
  EXPECT_TRUE(run.Result.Has("748-1027")) << run.Result.log;
  EXPECT_FALSE(run.Result.Has("748-1012")) << run.Result.log;
}

}  // namespace
}  // namespace tov::test
