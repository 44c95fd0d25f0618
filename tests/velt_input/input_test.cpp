// End-to-end tests of VELT's input handling: required data sets and
// variables, reading networks one after another, linking the supply tree,
// the output layouts and the rows of failed and inactive networks.
#include <gtest/gtest.h>

#include <regex>

#include "host/dataset/dataset.h"
#include "tests/host/tov_runner.h"
#include "tests/support/csv_table.h"

namespace tov::test {
namespace {

using Table = CsvTable;

// Every output the tests read must be there.
Table ReadCsv(const std::filesystem::path& p) {
  return ReadExistingCsv(p);
}

// A message as the MESSAGE= data set records it.
struct Msg {
  int number;
  // A field the message does not fill reads back as an empty string, so expected values spell it
  // out as "". For instance {1003, "ARCDATA", "", "", "", ""} names a data set and nothing more.
  std::string dataset, network, skuloc, pred, succ;
  // All six fields take part, so comparing two vectors of messages checks the texts, their number
  // and their order at once. A message reported twice must also be expected twice.
  bool operator==(const Msg& o) const {
    return number == o.number && dataset == o.dataset && network == o.network &&
           skuloc == o.skuloc && pred == o.pred && succ == o.succ;
  }
};
// GoogleTest finds this operator through the namespace of Msg and uses it when a vector comparison
// fails. Without it the failure text would show the raw bytes of the struct.
std::ostream& operator<<(std::ostream& os, const Msg& m) {
  return os << "{" << m.number << ", " << m.dataset << ", " << m.network << ", " << m.skuloc << ", "
            << m.pred << ", " << m.succ << "}";
}

// Reads the messages in the order of their rows. A data set that was not created gives an empty
// vector, so a test that expects no messages passes both when the file is absent and when it holds
// only a header.
std::vector<Msg> Messages(const TovSandbox& box) {
  std::vector<Msg> out;
  if (!box.Exists("msgs.csv")) return out;
  Table t = ReadCsv(box.Path("msgs.csv"));
  for (std::size_t r = 0; r < t.Rows.size(); ++r)
    out.push_back(Msg{static_cast<int>(t.Num(r, "MessageNo")), t.Text(r, "Dataset"),
                      t.Text(r, "NetworkID"), t.Text(r, "SkuLoc"), t.Text(r, "Predecessor"),
                      t.Text(r, "Successor")});
  return out;
}

// N1 is a two-level network in which W supplies R1 and R2; N2 has the single SKU-location S. W is
// listed before R1 and R2 here but comes after them in the output, which lets a test tell input
// order from echelon order.
const char kNodes[] =
    "NETWORKID,SKULOC,LEADTIME,HOLDINGCOST,SERVICELEVEL\n"
    "N1,W,2,1,0.9\n"
    "N1,R1,1,2,0.95\n"
    "N1,R2,1,2,0.95\n"
    "N2,S,1,1,0.9\n";
// EXTERNAL is the predecessor that stands for supply from outside, and here each network has one
// arc from it. All three default inputs keep the rows of a network together and put N1 before N2;
// new rows should keep that order, since networks are read one after another.
const char kArcs[] =
    "NETWORKID,PREDECESSOR,SUCCESSOR\n"
    "N1,EXTERNAL,W\n"
    "N1,W,R1\n"
    "N1,W,R2\n"
    "N2,EXTERNAL,S\n";
// W has no demand row: only the SKU-locations at the end of the supply chain carry demand of their
// own.
const char kDemand[] =
    "NETWORKID,SKULOC,MEAN,VARIANCE\n"
    "N1,R1,10,20\n"
    "N1,R2,5,10\n"
    "N2,S,3,3\n";

// The options are pasted into the open PROC statement, so they may close it and add further
// statements. "objective=optpolicy; hidden / spo$=yes" becomes a PROC statement followed by a
// HIDDEN statement, which the appended "; run;" then ends.
std::string Program(const std::string& options) {
  return "proc velt nodedata='nodes.csv' arcdata='arcs.csv' demanddata='demand.csv' "
         "out='out.csv' message='msgs.csv' " +
         options + "; run;\n";
}

void WriteNetwork(TovSandbox& box, const std::string& nodes = kNodes,
                  const std::string& arcs = kArcs, const std::string& demand = kDemand) {
  box.Write("nodes.csv", nodes);
  box.Write("arcs.csv", arcs);
  box.Write("demand.csv", demand);
}

// All three files exist on disk; what is absent is the ARCDATA= and DEMANDDATA= options. Both must
// be reported in one run instead of the step stopping at the first.
TEST(VeltInput, MissingDataSetsAreReportedAndNoOutputIsCreated) {
  TovSandbox box;
  WriteNetwork(box);
  TovResult r = box.Run(
      "proc velt nodedata='nodes.csv' out='out.csv' message='msgs.csv' objective=evalisl; run;");
  EXPECT_EQ(Messages(box), (std::vector<Msg>{{1003, "ARCDATA", "", "", "", ""},
                                             {1003, "DEMANDDATA", "", "", "", ""}}))
      << r.log;
  EXPECT_FALSE(box.Exists("out.csv"));
  EXPECT_TRUE(r.Has("ERROR 748-1003")) << r.log;
}

TEST(VeltInput, MissingRequiredVariablesStopTheStep) {
  struct Case {
    const char* objective;
    std::vector<Msg> expected;
  } cases[] = {
      // Modes 1 and 2 report every group; the others stop at the first one.
      {"evalisl", {{1037, "NODEDATA", "", "", "", ""}, {1037, "DEMANDDATA", "", "", "", ""}}},
      {"optpolicy", {{1037, "NODEDATA", "", "", "", ""}}},
  };
  for (const Case& c : cases) {
    TovSandbox box;
    // Two inputs are incomplete at the same time: the nodes have no SERVICELEVEL and the demand
    // has no VARIANCE. That is what separates a mode that checks every group from one that stops
    // after NODEDATA.
    WriteNetwork(box, "NETWORKID,SKULOC,LEADTIME,HOLDINGCOST\nN1,A,1,1\n", kArcs,
                 "NETWORKID,SKULOC,MEAN\nN1,A,1\n");
    TovResult r = box.Run(Program(std::string("objective=") + c.objective));
    EXPECT_EQ(Messages(box), c.expected) << c.objective << "\n" << r.log;
    EXPECT_FALSE(box.Exists("out.csv")) << c.objective;
    // The message rows carry only the data set name, so the name of the absent variable has to be
    // looked for in the log.
    EXPECT_TRUE(r.Has("SERVICELEVEL")) << r.log;
  }
}

TEST(VeltInput, AnEmptyInputIsReportedWithMessage1002) {
  TovSandbox box;
  // The header is complete, so no required variable is absent and the lack of rows is the only
  // thing left to report.
  WriteNetwork(box, kNodes, kArcs, "NETWORKID,SKULOC,MEAN,VARIANCE\n");
  TovResult r = box.Run(Program("objective=evalisl"));
  EXPECT_EQ(Messages(box), (std::vector<Msg>{{1002, "DEMANDDATA", "", "", "", ""}})) << r.log;
  EXPECT_FALSE(box.Exists("out.csv"));
}

TEST(VeltInput, NetworksAreReadOneAfterAnotherUpToTheLimit) {
  TovSandbox box;
  WriteNetwork(box);
  TovResult r = box.Run(Program("objective=evalisl"));
  Table out = ReadCsv(box.Path("out.csv"));
  // Three SKU-locations of N1 and one of N2 give four rows. The check is an ASSERT because the
  // lines below index rows 0 to 3.
  ASSERT_EQ(out.Rows.size(), 4u) << r.log;
  EXPECT_EQ(out.Text(0, "NetworkID"), "N1");
  EXPECT_EQ(out.Text(3, "NetworkID"), "N2");
  // Node order: echelon 1 in name order, then echelon 2.
  EXPECT_EQ(out.Text(0, "SkuLoc"), "R1");
  EXPECT_EQ(out.Text(1, "SkuLoc"), "R2");
  EXPECT_EQ(out.Text(2, "SkuLoc"), "W");
  EXPECT_EQ(out.Num(2, "Echelon"), 2);

  TovSandbox one;
  WriteNetwork(one);
  // With a limit of one network the run ends after N1, which leaves its three rows and drops the
  // row of N2.
  r = one.Run(Program("objective=evalisl networkcnt=1"));
  EXPECT_EQ(ReadCsv(one.Path("out.csv")).Rows.size(), 3u) << r.log;
}

// The nodes spell the network as " N1 " with blanks and the demand as n1. The blanks are removed,
// so nodes and arcs meet, but n1 stays a different network and N1 is left without demand.
TEST(VeltInput, IdentifiersAreTrimmedButCaseMatters) {
  TovSandbox box;
  WriteNetwork(box,
               "NETWORKID,SKULOC,LEADTIME,HOLDINGCOST,SERVICELEVEL\n"
               "\" N1 \",A,1,1,0.9\n",
               "NETWORKID,PREDECESSOR,SUCCESSOR\nN1,EXTERNAL,A\n",
               "NETWORKID,SKULOC,MEAN,VARIANCE\nn1,A,4,4\n");
  TovResult r = box.Run(Program("objective=evalisl"));
  // The arcs belong to N1; the demand rows to another network.
  EXPECT_EQ(Messages(box), (std::vector<Msg>{{1026, "", "", "", "", ""}})) << r.log;
  // Reading the file also checks that it exists. Unlike a run stopped by an absent data set or
  // variable, this one creates the output and leaves it without rows.
  EXPECT_EQ(ReadCsv(box.Path("out.csv")).Rows.size(), 0u);
}

TEST(VeltInput, ABlankIdentifierEndsTheNetworkLoop) {
  TovSandbox box;
  // The blank identifier is met while N2 is read: N1 is complete by then.
  WriteNetwork(box, kNodes + std::string("N3,T,1,1,0.9\n"), kArcs + std::string("N3,EXTERNAL,T\n"),
               "NETWORKID,SKULOC,MEAN,VARIANCE\nN1,R1,10,20\nN1,R2,5,10\nN2,S,3,3\n"
               "\" \",S,3,3\nN3,T,1,1\n");
  TovResult r = box.Run(Program("objective=evalisl"));
  EXPECT_EQ(Messages(box), (std::vector<Msg>{{1024, "DEMANDDATA", "", "", "", ""}})) << r.log;
  Table out = ReadCsv(box.Path("out.csv"));
  // Only the three rows of N1 remain. N2 is dropped although its own demand row comes before the
  // blank one, and N3 is not reached although its rows are complete.
  ASSERT_EQ(out.Rows.size(), 3u) << r.log;
  EXPECT_EQ(out.Text(2, "NetworkID"), "N1");
}

// Each case fails at one step of the preparation, and messages come once per offending row: the
// demand rows Z and ZZ give two. The first case also has an arc from the unknown X, yet no ARCDATA
// message is expected, since the arcs are not linked after the demand has failed. In the cycle
// case R and W supply each other, so both have a supplier and only the cycle check can find the
// fault.
TEST(VeltInput, SupplyLinksAreChecked) {
  struct Case {
    const char* name;
    std::string nodes, arcs, demand;
    std::vector<Msg> expected;
  } cases[] = {
      // Demand rows are linked before the arcs; the first failing step ends
      // the preparation.
      {"unknown demand SKU-location",
       "NETWORKID,SKULOC,LEADTIME,HOLDINGCOST,SERVICELEVEL\nN,A,1,1,0.9\n",
       "NETWORKID,PREDECESSOR,SUCCESSOR\nN,EXTERNAL,A\nN,X,A\n",
       "NETWORKID,SKULOC,MEAN,VARIANCE\nN,A,1,1\nN,Z,1,1\nN,ZZ,1,1\n",
       {{1036, "DEMANDDATA", "N", "", "", ""}, {1036, "DEMANDDATA", "N", "", "", ""}}},
      {"unknown arc ends",
       "NETWORKID,SKULOC,LEADTIME,HOLDINGCOST,SERVICELEVEL\nN,A,1,1,0.9\n",
       "NETWORKID,PREDECESSOR,SUCCESSOR\nN,EXTERNAL,A\nN,A,Y\nN,X,A\n",
       "NETWORKID,SKULOC,MEAN,VARIANCE\nN,A,1,1\n",
       {{1036, "ARCDATA", "N", "", "", ""}, {1036, "ARCDATA", "N", "", "", ""}}},
      {"no supplier",
       "NETWORKID,SKULOC,LEADTIME,HOLDINGCOST,SERVICELEVEL\nN,A,1,1,0.9\nN,B,1,1,0.9\n",
       "NETWORKID,PREDECESSOR,SUCCESSOR\nN,EXTERNAL,A\n",
       "NETWORKID,SKULOC,MEAN,VARIANCE\nN,A,1,1\nN,B,1,1\n",
       {{1029, "NODEDATA", "N", "", "", ""}}},
      {"EXTERNAL among suppliers",
       "NETWORKID,SKULOC,LEADTIME,HOLDINGCOST,SERVICELEVEL\nN,A,1,1,0.9\nN,B,1,1,0.9\n",
       "NETWORKID,PREDECESSOR,SUCCESSOR\nN,EXTERNAL,A\nN,EXTERNAL,B\nN,A,B\n",
       "NETWORKID,SKULOC,MEAN,VARIANCE\nN,B,1,1\n",
       {{1013, "NODEDATA", "N", "", "", ""}}},
      {"cycle",
       "NETWORKID,SKULOC,LEADTIME,HOLDINGCOST,SERVICELEVEL\nN,R,1,1,0.9\nN,W,1,1,0.9\n",
       "NETWORKID,PREDECESSOR,SUCCESSOR\nN,R,W\nN,W,R\n",
       "NETWORKID,SKULOC,MEAN,VARIANCE\nN,R,1,1\n",
       {{1001, "ARCDATA", "N", "", "", ""}}},
      {"not a tree",
       "NETWORKID,SKULOC,LEADTIME,HOLDINGCOST,SERVICELEVEL\nN,A,1,1,0.9\nN,B,1,1,0.9\n",
       "NETWORKID,PREDECESSOR,SUCCESSOR\nN,EXTERNAL,A\nN,EXTERNAL,B\n",
       "NETWORKID,SKULOC,MEAN,VARIANCE\nN,A,1,1\nN,B,1,1\n",
       {{1038, "ARCDATA", "N", "", "", ""}}},
      {"repeated arc",
       "NETWORKID,SKULOC,LEADTIME,HOLDINGCOST,SERVICELEVEL\nN,A,1,1,0.9\n",
       "NETWORKID,PREDECESSOR,SUCCESSOR\nN,EXTERNAL,A\nN,EXTERNAL,A\n",
       "NETWORKID,SKULOC,MEAN,VARIANCE\nN,A,1,1\n",
       {{1004, "ARCDATA", "N", "", "EXTERNAL", "A"}}},
  };
  for (const Case& c : cases) {
    TovSandbox box;
    WriteNetwork(box, c.nodes, c.arcs, c.demand);
    TovResult r = box.Run(Program("objective=evalisl"));
    EXPECT_EQ(Messages(box), c.expected) << c.name << "\n" << r.log;
    Table out = ReadCsv(box.Path("out.csv"));
    // A failed network gets one failure row in the stationary run modes.
    ASSERT_EQ(out.Rows.size(), 1u) << c.name;
    EXPECT_EQ(out.Text(0, "_STATUS_"), "INVD_VALUE") << c.name;
    EXPECT_EQ(out.Text(0, "SkuLoc"), "") << c.name;
    EXPECT_EQ(out.Text(0, "NetworkID"), "N") << c.name;
    // Results of a failed network are missing values, not zeros, so a reader of the output cannot
    // take them for computed levels.
    EXPECT_TRUE(host::IsMissing(out.Num(0, "OrderUpToLevel"))) << c.name;
  }
}

TEST(VeltInput, FailedNetworksOfPerPeriodModesGetOneRowPerSkuLocation) {
  TovSandbox box;
  // The arc W to R2 is left out, so R2 has no supplier and N1 fails as a whole, while N2 keeps its
  // complete inputs.
  WriteNetwork(box, kNodes,
               "NETWORKID,PREDECESSOR,SUCCESSOR\nN1,EXTERNAL,W\nN1,W,R1\n"
               "N2,EXTERNAL,S\n");
  TovResult r = box.Run(Program("objective=optpolicy horizon=3"));
  Table out = ReadCsv(box.Path("out.csv"));
  // N1 (3 SKU-locations, R2 without supplier) fails; N2 is written per period.
  ASSERT_GE(out.Rows.size(), 3u) << r.log;
  // N1 fails before any period is planned, so its rows have no period and there is one for each
  // SKU-location, not one for each of the three periods.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(out.Text(i, "_STATUS_"), "INVD_VALUE") << i;
    EXPECT_TRUE(host::IsMissing(out.Num(i, "Period"))) << i;
  }
  // Three failure rows of N1 plus one SKU-location times three periods of N2 make six.
  EXPECT_EQ(out.Rows.size(), 6u) << r.log;
}

// The simulated methods of OPTPOLICY write SUCCESSFUL rows with their
// levels for the network that passes its checks, the usual failure row for
// the one that does not.
TEST(VeltInput, EveryRunModeComputesItsResults) {
  TovSandbox box;
  // Overwrites the six characters "N2,S,1" so that only the lead time of N2 becomes -1. If kNodes
  // is edited and that text no longer occurs, find() returns npos and replace() throws
  // std::out_of_range.
  WriteNetwork(box, std::string(kNodes).replace(std::string(kNodes).find("N2,S,1"), 6, "N2,S,-1"));
  for (const char* algorithm : {"location", "network"}) {
    SCOPED_TRACE(algorithm);
    TovResult r =
        box.Run(Program(std::string("objective=optpolicy horizon=2 algorithm$=") + algorithm));
    Table out = ReadCsv(box.Path("out.csv"));
    // N1: R1, R2 (echelon 1) and W, two periods each; N2 fails its row check.
    ASSERT_EQ(out.Rows.size(), 7u) << r.log;
    // The first six rows are three SKU-locations times two periods of N1. The row of N2 is at
    // index 6, after them, because the networks are written in input order.
    for (std::size_t i = 0; i < 6; ++i) {
      EXPECT_EQ(out.Text(i, "_STATUS_"), "SUCCESSFUL") << i;
      for (const char* result : {"ReorderLevel", "OrderUpToLevel", "SafetyStock"})
        EXPECT_FALSE(host::IsMissing(out.Num(i, result))) << i << " " << result;
    }
    EXPECT_EQ(out.Text(6, "NetworkID"), "N2");
    EXPECT_EQ(out.Text(6, "_STATUS_"), "INVD_VALUE");
  }
}

TEST(VeltInput, SingleEchelonGeneratesArcsFromExternal) {
  TovSandbox one;
  // The arc file is written empty and the PROC statement below does not name it, so the supply
  // links can come only from SINGLEECHELON=YES.
  WriteNetwork(one, "NETWORKID,SKULOC,LEADTIME,HOLDINGCOST,SERVICELEVEL\nN,A,1,1,0.9\n", "",
               "NETWORKID,SKULOC,MEAN,VARIANCE\nN,A,4,4\n");
  TovResult r = one.Run(
      "proc velt nodedata='nodes.csv' demanddata='demand.csv' out='out.csv' "
      "message='msgs.csv' objective=evalisl singleechelon=yes; run;");
  EXPECT_TRUE(r.Has("NOTE 748-311")) << r.log;
  EXPECT_EQ(Messages(one), std::vector<Msg>{}) << r.log;
  Table out = ReadCsv(one.Path("out.csv"));
  ASSERT_EQ(out.Rows.size(), 1u);
  EXPECT_EQ(out.Text(0, "_STATUS_"), "SUCCESSFUL");
  // Col() gives -1 for a column that is not in the table. Generated arcs bring no pipeline cost,
  // so the output must not have that column.
  EXPECT_EQ(out.Col("PipelineCost"), -1);

  // Several SKU-locations of one network are independent stocking points:
  // each gets what it gets as the only SKU-location of a network of its own
  // (networks S1 and S2 of the same run).
  TovSandbox two;
  // A and B differ in lead time, cost, service level and demand. If the two SKU-locations of N
  // influenced each other or were mixed up, their rows would no longer match those of S1 and S2.
  WriteNetwork(two,
               "NETWORKID,SKULOC,LEADTIME,HOLDINGCOST,SERVICELEVEL\n"
               "N,A,1,1,0.9\nN,B,3,2,0.8\nS1,A,1,1,0.9\nS2,B,3,2,0.8\n",
               "", "NETWORKID,SKULOC,MEAN,VARIANCE\nN,A,4,4\nN,B,9,30\nS1,A,4,4\nS2,B,9,30\n");
  r = two.Run(
      "proc velt nodedata='nodes.csv' demanddata='demand.csv' out='out.csv' "
      "message='msgs.csv' objective=evalisl singleechelon=yes; run;");
  EXPECT_EQ(Messages(two), std::vector<Msg>{}) << r.log;
  EXPECT_EQ(r.exit_code, 0) << r.log;
  Table out2 = ReadCsv(two.Path("out.csv"));
  // The loop below compares row k with row k + 2, that is N/A with S1/A and N/B with S2/B, so this
  // count has to hold before any row is read.
  ASSERT_EQ(out2.Rows.size(), 4u) << r.log;
  // Rows: N/A, N/B, S1/A, S2/B.
  for (std::size_t k = 0; k < 2; ++k) {
    EXPECT_EQ(out2.Text(k, "_STATUS_"), "SUCCESSFUL") << k;
    EXPECT_EQ(out2.Num(k, "Echelon"), 1) << k;
    // No SKU-location supplies another here, so no demand may arrive from inside the network, even
    // though A and B share the network N.
    EXPECT_EQ(out2.Num(k, "InternalDemandMean"), 0) << k;
    for (const char* col : {"OrderUpToLevel", "ReadyRate", "FillRate", "BackorderRatio",
                            "PipelineMean", "OnHandMean", "BacklogMean", "SafetyStock"})
      EXPECT_EQ(out2.Num(k, col), out2.Num(k + 2, col)) << k << " " << col;
  }
  // The pipeline of a SKU-location supplied by EXTERNAL is its demand over
  // its lead time: 4 * 1 and 9 * 3.
  EXPECT_EQ(out2.Num(0, "PipelineMean"), 4);
  EXPECT_EQ(out2.Num(1, "PipelineMean"), 27);
}

// Gives the text before the first line break. Without a line break find() returns npos and
// substr() yields the whole text, so a file with nothing but a header still works.
std::string Header(const TovSandbox& box) {
  std::string text = box.Read("out.csv");
  return text.substr(0, text.find('\n'));
}

TEST(VeltInput, EachRunModeWritesItsLayout) {
  // Has a period, an amount and both levels, so one file serves each objective in the table that
  // names INVENTORYDATA=. It is written for the other cases too, where no option refers to it.
  const std::string kInventory =
      "NETWORKID,SKULOC,PERIOD,AMOUNT,REORDERLEVEL,ORDERUPTOLEVEL\n"
      "N2,S,1,0,1,5\n";
  // The header is compared as one string, so a column that is added, dropped or moved fails the
  // case. Several layouts build on each other: ORDER_KPI equals PREDICTKPI with UnitPenaltyCost
  // before _STATUS_, and POLICY_ORDER_KPI puts the levels in front of the same result columns. A
  // change to a shared group of columns therefore touches more than one case.
  struct Case {
    const char* options;
    const char* header;
  } cases[] = {
      {"objective=evalisl",
       "NetworkID,SkuLoc,ReadyRate,FillRate,BackorderRatio,Echelon,OrderUpToLevel,"
       "ExternalDemandMean,ExternalDemandVar,InternalDemandMean,InternalDemandVar,PipelineMean,"
       "PipelineVar,OnHandMean,OnHandVar,BacklogMean,BacklogVar,ShortfallMean,ShortfallVar,"
       "DelayMean,DelayVar,SafetyStock,OhHoldingCost,_STATUS_"},
      {"objective=optpolicy",
       "NetworkID,SkuLoc,Echelon,Period,ReorderLevel,OrderUpToLevel,SafetyStock,_STATUS_"},
      {"objective=optpolicy; hidden / spo$=yes",
       "NetworkID,SkuLoc,Echelon,Period,ReorderLevel,OrderUpToLevel,SafetyStock,"
       "OptimalReceipt,_STATUS_"},
      {"objective=createorder inventorydata='inv.csv'",
       "NetworkID,SkuLoc,Echelon,Period,OrderQuantity,AllocatedQuantity,_STATUS_"},
      {"objective=predictkpi inventorydata='inv.csv'; hidden / spo$=yes",
       "NetworkID,SkuLoc,Echelon,Period,ExternalDemandMean,ExternalDemandVar,"
       "InternalDemandMean,InternalDemandVar,OrderMean,OrderVar,PlannedReceiptMean,"
       "PlannedReceiptVar,PipelineMean,PipelineVar,OnHandMean,OnHandVar,BacklogMean,BacklogVar,"
       "ShortfallMean,ShortfallVar,ReadyRate,FillRate,BackorderRatio,_STATUS_"},
      {"objective=order_kpi inventorydata='inv.csv'; hidden / spo$=yes",
       "NetworkID,SkuLoc,Echelon,Period,ExternalDemandMean,ExternalDemandVar,"
       "InternalDemandMean,InternalDemandVar,OrderMean,OrderVar,PlannedReceiptMean,"
       "PlannedReceiptVar,PipelineMean,PipelineVar,OnHandMean,OnHandVar,BacklogMean,BacklogVar,"
       "ShortfallMean,ShortfallVar,ReadyRate,FillRate,BackorderRatio,UnitPenaltyCost,_STATUS_"},
      {"objective=policy_order inventorydata='inv.csv'",
       "NetworkID,SkuLoc,Echelon,Period,ReorderLevel,OrderUpToLevel,SafetyStock,OrderQuantity,"
       "AllocatedQuantity,ReceiptQuantity,_STATUS_"},
      {"objective=policy_order_kpi inventorydata='inv.csv'",
       "NetworkID,SkuLoc,Echelon,Period,ReorderLevel,OrderUpToLevel,SafetyStock,"
       "ExternalDemandMean,ExternalDemandVar,InternalDemandMean,InternalDemandVar,OrderMean,"
       "OrderVar,PlannedReceiptMean,PlannedReceiptVar,PipelineMean,PipelineVar,OnHandMean,"
       "OnHandVar,BacklogMean,BacklogVar,ShortfallMean,ShortfallVar,ReadyRate,FillRate,"
       "BackorderRatio,_STATUS_"},
      {"objective=optimization",
       "NetworkID,SkuLoc,ReadyRate,FillRate,BackorderRatio,Echelon,Period,ReorderLevel,"
       "OrderUpToLevel,SafetyStock,_STATUS_"},
  };
  for (const Case& c : cases) {
    TovSandbox box;
    WriteNetwork(box, "NETWORKID,SKULOC,LEADTIME,HOLDINGCOST,SERVICELEVEL\nN2,S,1,1,0.9\n",
                 "NETWORKID,PREDECESSOR,SUCCESSOR\nN2,EXTERNAL,S\n",
                 "NETWORKID,SKULOC,MEAN,VARIANCE\nN2,S,3,3\n");
    box.Write("inv.csv", kInventory);
    TovResult r = box.Run(Program(c.options));
    EXPECT_EQ(Header(box), c.header) << c.options << "\n" << r.log;
  }
}

TEST(VeltInput, ConditionalColumnsFollowTheInputs) {
  TovSandbox box;
  // DESCRIPTION in the nodes and PIPELINECOST in the arcs are optional variables, and each adds a
  // column to the output. The description holds a comma inside quotes, so it must survive being
  // read and being written again as one value.
  WriteNetwork(box,
               "NETWORKID,SKULOC,DESCRIPTION,LEADTIME,HOLDINGCOST,SERVICELEVEL\n"
               "N,A,\"Main store, north\",1,1,0.9\n",
               "NETWORKID,PREDECESSOR,SUCCESSOR,PIPELINECOST\nN,EXTERNAL,A,2\n",
               "NETWORKID,SKULOC,MEAN,VARIANCE\nN,A,4,4\n");
  TovResult r = box.Run(Program("objective=evalisl"));
  // The first 45 characters end inside "FillRate", which is enough to place Description directly
  // after SkuLoc. The number and the length of the literal must be changed together.
  EXPECT_EQ(Header(box).substr(0, 45), "NetworkID,SkuLoc,Description,ReadyRate,FillRa") << r.log;
  Table out = ReadCsv(box.Path("out.csv"));
  ASSERT_EQ(out.Rows.size(), 1u) << r.log;
  EXPECT_EQ(out.Text(0, "Description"), "Main store, north");
  EXPECT_NE(out.Col("PipelineCost"), -1);
}

// A first run counts the memory requests of the program, then the same program runs once per
// request with the n-th one failing. This relies on the requests repeating from run to run, so
// that each n from 1 to the count hits a request.
TEST(VeltInput, EveryFailedAllocationEndsCleanly) {
  TovSandbox box;
  WriteNetwork(box);
  const std::string prog = Program("objective=evalisl");
  TovResult base = box.Run(prog, "--alloc-stats");
  ASSERT_EQ(base.exit_code, 0) << base.log;
  std::smatch m;
  // The count comes from the text that --alloc-stats puts in the log. If that wording changes the
  // test stops here, since without a count there would be nothing to loop over.
  ASSERT_TRUE(std::regex_search(base.log, m, std::regex("made (\\d+) memory requests")));
  const int requests = std::stoi(m[1]);
  for (int n = 1; n <= requests; ++n) {
    // The output of the previous round must go first. Otherwise an old OUT_OF_MEM row could
    // satisfy the check at the end of the loop for a run that reported nothing. In a round where
    // no file exists, remove() just returns false.
    std::filesystem::remove(box.Path("out.csv"));
    TovResult r = box.Run(prog, "--fail-alloc " + std::to_string(n));
    ASSERT_TRUE(RanToEnd(r)) << "N=" << n;
    EXPECT_FALSE(r.Has("the host released")) << "N=" << n << "\n" << r.log;
    EXPECT_FALSE(r.Has("left a reader")) << "N=" << n << "\n" << r.log;
    // Every failure is reported: out of memory in the log or the output.
    const bool reported = r.Has("748-1012") || r.Has("748-300") || r.Has("ended with code 1016") ||
                          box.Read("out.csv").find("OUT_OF_MEM") != std::string::npos;
    // The failure may surface in the log under several codes or as a status in the output,
    // depending on which request failed, so any one of them counts as reported.
    EXPECT_TRUE(reported) << "N=" << n << "\n" << r.log;
  }
}

}  // namespace
}  // namespace tov::test

namespace tov::test {
namespace {

// The settings a statement gives, as the semantic trace shows them.
TEST(VeltSettings, OptionsGiveTheirSettings) {
  // Expected texts are searched as substrings of the trace line, and the comma at the end closes
  // the number: "horizon 12," does not match a horizon of 120. Values beyond the integer range are
  // treated differently per option: 3000000000 becomes 2147483647 as the network limit, but as
  // replications it falls back to the default of 200. MINCV=0.2 appears as 0.20000000000000001
  // because the trace prints enough digits to show the stored double.
  struct Case {
    const char* options;
    std::vector<const char*> expected;
  } cases[] = {
      {"",
       {"run mode 3,", "horizon 12,", "replications 200,", "network limit 2147483647,",
        "message limit 2147483647,", "demand model 8,", "algorithm 2,", "MINCV 0.01,", "MAXCV 1,",
        "stationary 0.5,", "forecast interval 1,", "PBR override 1,"}},
      {"networkcnt=3000000000 replications=3000000000",
       {"network limit 2147483647,", "replications 200,"}},
      // The closed form: so many replications would be simulated for hours.
      {"replications=2147483646 algorithm$=closeform", {"replications 2147483646,"}},
      {"demandmodel=discrete policyparm=double", {"demand model 9,", "policy parameter 0,"}},
      {"policyparm=double", {"policy parameter 1,"}},
      {"objective=createorder algorithm$=closeform inventorydata='inv.csv'",
       {"run mode 4,", "algorithm 0,"}},
      {"objective=predictkpi algorithm$=location inventorydata='inv.csv'",
       {"run mode 5,", "algorithm 2,"}},
      {"objective=optimization optimization", {"run mode 9,"}},
      {"optimization evaluation", {"run mode 9,"}},
      {"evaluation inventorydata='inv.csv'", {"run mode 5,"}},
      {"horizon=5 maxmessages=0 mincv=0.2 maxcv=3 stationary$=0.25 forecastinterval=2; "
       "hidden / spo$=yes amtlength=horizon pbroverride=no optislbuffer=0.5 randseed=42",
       {"horizon 5,", "message limit 0,", "MINCV 0.20000000000000001,", "MAXCV 3,",
        "stationary 0.25,", "forecast interval 2,", "random seed 42,", "SPO 1,", "interval 1,",
        "PBR override 0,", "service-level buffer 0.5"}},
      // The basic preparation of the stationary run modes copies no horizon.
      {"objective=evalisl horizon=5", {"run mode 2,", "horizon 0,", "replications 0,"}},
  };
  for (const Case& c : cases) {
    TovSandbox box;
    WriteNetwork(box);
    box.Write("inv.csv", "NETWORKID,SKULOC,AMOUNT,REORDERLEVEL,ORDERUPTOLEVEL\nN1,W,0,1,2\n");
    // The settings line is part of the semantic trace, so the debug option has to come before the
    // step that is to be traced.
    TovResult r = box.Run("options debug='sem';\n" + Program(c.options));
    std::smatch m;
    std::string line;
    if (std::regex_search(r.log, m, std::regex("SEM: VELT settings: [^\n]*"))) line = m[0];
    // An absent trace line would make each search below fail with little to go on, so the case
    // stops here and shows the whole log.
    ASSERT_FALSE(line.empty()) << c.options << "\n" << r.log;
    for (const char* e : c.expected)
      EXPECT_NE(line.find(e), std::string::npos) << c.options << ": " << e << "\n" << line;
  }
}

TEST(VeltSettings, NotesOnOptionsComeInTheirOrder) {
  struct Case {
    // The first case holds its own "run;" and Program() adds another after it, so the notes are
    // collected from a step that has already been ended by the options.
    const char* options;
    std::vector<std::string> notes;  // texts of NOTE 748-3xx lines in order
  } cases[] = {
      {"out1=o1 out2=o2 timeout=5 lostsales; output / readyrate fillrate; run;",
       {"748-306: OUT1= statement", "748-306: OUT2= statement", "748-306: TIMEOUT= statement",
        "748-306: LOSTSALES option", "748-308", "748-306: OUTPUT / option"}},
      {"optimization evaluation", {"748-306: OPTIMIZATION option", "748-309"}},
      {"evaluation inventorydata='inv.csv'", {"748-306: EVALUATION option", "748-310"}},
      {"objective=evalisl optimization", {}},
      {"objective=evalisl singleechelon=yes", {"748-311"}},
  };
  for (const Case& c : cases) {
    TovSandbox box;
    WriteNetwork(box);
    box.Write("inv.csv", "NETWORKID,SKULOC,AMOUNT,REORDERLEVEL,ORDERUPTOLEVEL\nN1,W,0,1,2\n");
    TovResult r = box.Run(Program(c.options));
    std::vector<std::string> seen;
    // Admits the codes 748-306 to 748-311 only, so other notes, such as 748-303, do not disturb
    // the count. The outer group holds the text from the code to the end of the line.
    std::regex note("NOTE (748-3(0[6-9]|1[01])[^\n]*)");
    for (auto it = std::sregex_iterator(r.log.begin(), r.log.end(), note);
         it != std::sregex_iterator(); ++it)
      seen.push_back((*it)[1]);
    // The count must match exactly: a note given twice fails, and "objective=evalisl optimization"
    // must give none at all. It also keeps the index into c.notes within range in the loop below.
    ASSERT_EQ(seen.size(), c.notes.size()) << c.options << "\n" << r.log;
    // rfind() with position 0 can match only at the start, so this tests for a prefix. The
    // expected texts can stop early, as "748-308" does, without fixing the rest of the wording.
    for (std::size_t i = 0; i < seen.size(); ++i)
      EXPECT_EQ(seen[i].rfind(c.notes[i], 0), 0u) << c.options << ": " << seen[i];
  }
}

TEST(VeltSettings, MessageLimitCapsTheLogNotTheMessageDataSet) {
  // Five rows with a negative lead time: five data messages.
  std::string nodes = "NETWORKID,SKULOC,LEADTIME,HOLDINGCOST,SERVICELEVEL\n";
  for (const char* n : {"A", "B", "C", "D", "E"}) nodes += std::string("N,") + n + ",-1,1,0.9\n";
  // The limits are strings because each is pasted into the options and then turned into a number
  // for the expected count.
  for (const char* limit : {"0", "2"}) {
    TovSandbox box;
    WriteNetwork(box, nodes, "NETWORKID,PREDECESSOR,SUCCESSOR\nN,EXTERNAL,A\n",
                 "NETWORKID,SKULOC,MEAN,VARIANCE\nN,A,1,1\n");
    TovResult r = box.Run(Program(std::string("objective=evalisl maxmessages=") + limit));
    // With a limit of 2 the log shows two of the five errors and two of the notes that go with
    // them; with 0 it shows neither. The five rows of the message data set must be there in both
    // runs.
    EXPECT_EQ(r.Count("ERROR 748-1023"), std::stoi(limit)) << r.log;
    EXPECT_EQ(r.Count("NOTE 748-303"), std::stoi(limit)) << r.log;
    Table msgs = ReadCsv(box.Path("msgs.csv"));
    ASSERT_EQ(msgs.Rows.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) {
      // Msg_SK numbers the messages from 1 without gaps, and the count includes those that the
      // limit kept out of the log.
      EXPECT_EQ(msgs.Num(i, "Msg_SK"), static_cast<double>(i + 1));
      EXPECT_EQ(msgs.Num(i, "MessageNo"), 1023);
      EXPECT_EQ(msgs.Text(i, "Dataset"), "NODEDATA");
      EXPECT_EQ(msgs.Text(i, "NetworkID"), "N");
    }
    // The last message belongs to the last input row, so messages follow the order of the node
    // rows A to E.
    EXPECT_EQ(msgs.Text(4, "SkuLoc"), "E");
  }
}

}  // namespace
}  // namespace tov::test

namespace tov::test {
namespace {

// Which roles each run mode requires, through the 1037 messages a data set
// lacking them gets.
TEST(VeltRequiredInputs, RolesPerRunMode) {
  // These two inputs are complete. A case that expects a message leaves out one variable or the
  // inventory data set, so the message can be traced to that one change.
  const std::string full_nodes =
      "NETWORKID,SKULOC,LEADTIME,HOLDINGCOST,SERVICELEVEL\nN2,S,1,1,0.9\n";
  const std::string full_inventory =
      "NETWORKID,SKULOC,AMOUNT,REORDERLEVEL,ORDERUPTOLEVEL\nN2,S,0,1,2\n";
  struct Case {
    const char* objective;
    std::string nodes;
    std::string inventory;  // empty: no INVENTORYDATA=
    std::vector<Msg> expected;
  } cases[] = {
      // SERVICELEVEL is not read by PREDICTKPI.
      {"predictkpi", "NETWORKID,SKULOC,LEADTIME,HOLDINGCOST\nN2,S,1,1\n", full_inventory, {}},
      {"optpolicy",
       "NETWORKID,SKULOC,LEADTIME,HOLDINGCOST\nN2,S,1,1\n",
       "",
       {{1037, "NODEDATA", "", "", "", ""}}},
      // INVENTORYDATA= is optional in OPTPOLICY and required in CREATEORDER.
      {"optpolicy", full_nodes, "", {}},
      {"createorder", full_nodes, "", {{1003, "INVENTORYDATA", "", "", "", ""}}},
      // AMOUNT is required in POLICY_ORDER, optional in OPTPOLICY.
      {"policy_order",
       full_nodes,
       "NETWORKID,SKULOC,REORDERLEVEL,ORDERUPTOLEVEL\nN2,S,1,2\n",
       {{1037, "INVENTORYDATA", "", "", "", ""}}},
      {"optpolicy", full_nodes, "NETWORKID,SKULOC\nN2,S\n", {}},
      // REORDERLEVEL is required where given levels are used.
      {"order_kpi",
       full_nodes,
       "NETWORKID,SKULOC,AMOUNT,ORDERUPTOLEVEL\nN2,S,0,2\n",
       {{1037, "INVENTORYDATA", "", "", "", ""}}},
      {"policy_order_kpi", full_nodes, "NETWORKID,SKULOC,AMOUNT\nN2,S,0\n", {}},
  };
  for (const Case& c : cases) {
    TovSandbox box;
    WriteNetwork(box, c.nodes, "NETWORKID,PREDECESSOR,SUCCESSOR\nN2,EXTERNAL,S\n",
                 "NETWORKID,SKULOC,MEAN,VARIANCE\nN2,S,3,3\n");
    std::string options = std::string("objective=") + c.objective;
    if (!c.inventory.empty()) {
      box.Write("inv.csv", c.inventory);
      options += " inventorydata='inv.csv'";
    }
    TovResult r = box.Run(Program(options));
    EXPECT_EQ(Messages(box), c.expected) << options << "\n" << r.log;
    // Ties the two results together: a case with an expected message must not create the output,
    // and a case without one must. A mode that drops its message but still stops would be caught
    // here.
    EXPECT_EQ(box.Exists("out.csv"), c.expected.empty()) << options << "\n" << r.log;
  }
}

TEST(VeltRequiredInputs, AWaitTimeVariableIsOnlyNoted) {
  TovSandbox box;
  // The WAITTIME variable is present with a value, yet the run must finish with status SUCCESSFUL,
  // leave no message row and mention the variable once in the log.
  WriteNetwork(box, "NETWORKID,SKULOC,LEADTIME,HOLDINGCOST,SERVICELEVEL,WAITTIME\nN,A,1,1,0.9,4\n",
               "NETWORKID,PREDECESSOR,SUCCESSOR\nN,EXTERNAL,A\n",
               "NETWORKID,SKULOC,MEAN,VARIANCE\nN,A,4,4\n");
  TovResult r = box.Run(Program("objective=evalisl"));
  EXPECT_EQ(r.Count("NOTE 748-306: WaitTime"), 1) << r.log;
  EXPECT_EQ(Messages(box), std::vector<Msg>{});
  EXPECT_EQ(ReadCsv(box.Path("out.csv")).Text(0, "_STATUS_"), "SUCCESSFUL");
}

TEST(VeltRequiredInputs, StatementOptionsNameTheVariables) {
  TovSandbox box;
  // DAYS and LT both look like lead times and hold different values, which shows which column was
  // read: with a mean demand of 4, DAYS gives a pipeline of 4 * 2 = 8, while LT would give 4 * 9 =
  // 36.
  WriteNetwork(box, "NET,LOC,DAYS,LT,HC,SL\nN,A,2,9,1,0.9\n",
               "NETWORKID,PREDECESSOR,SUCCESSOR\nN,EXTERNAL,A\n",
               "NETWORKID,SKULOC,MEAN,VARIANCE\nN,A,4,4\n");
  // The options spell the variables in lower case while the file has NET, LOC and DAYS, so
  // variable names match without regard to case, unlike the network identifiers in the data.
  TovResult r = box.Run(Program("objective=evalisl; node / netid=net skuloc=loc lt=days"));
  Table out = ReadCsv(box.Path("out.csv"));
  ASSERT_EQ(out.Rows.size(), 1u) << r.log;
  // The pipeline covers the named lead time of 2 periods, not the LT column.
  EXPECT_EQ(out.Num(0, "PipelineMean"), 8) << r.log;
}

}  // namespace
}  // namespace tov::test
