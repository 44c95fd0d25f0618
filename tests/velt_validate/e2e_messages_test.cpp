// PROC VELT end to end on small networks, one case per rule that matters:
// the exact sequence of messages in MESSAGE= with their key fields, the
// header message the log shows before each, and the status of the network's
// output rows.
//
// Expected message lines read "header:MessageNo|Dataset|NetworkID|SkuLoc|
// Predecessor|Successor|Period" (see StepRun::MessageLines). The base
// network is EXTERNAL -> W -> R with demand at R; every case changes what it
// needs and keeps the rest valid, so that the expected messages are all there
// is.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "tests/velt_validate/e2e_util.h"

namespace tov::velt::e2e {
namespace {

// W and R pass the checks on node rows with these values. The holding cost rises downstream, 1 at
// W and 2 at R, so the echelon cost of R is 2 - 1 = 1 and warning 1011 stays away; the case that
// raises W to 2 brings it out. Changing a number here shifts the starting point of each case that
// leaves its Nodes empty.
const char* const kNodes =
    "NETWORKID,SKULOC,LEADTIME,HOLDINGCOST,SERVICELEVEL\n"
    "N1,W,2,1,0.9\n"
    "N1,R,1,2,0.95\n";
// EXTERNAL is the reserved name of the outside supplier, so it has an arc but no row in the nodes
// table. The text tests pass this table unchanged, so their node tables must keep the names W and
// R.
const char* const kArcs =
    "NETWORKID,PREDECESSOR,SUCCESSOR\n"
    "N1,EXTERNAL,W\n"
    "N1,W,R\n";
// The coefficient of variation is sqrt(25) / 10 = 0.5, below the MAXCV of 1 that applies without
// an option, so this row draws no 1025. A variance of 400 gives 20 / 10 = 2 and does.
const char* const kDemand =
    "NETWORKID,SKULOC,PERIOD,MEAN,VARIANCE\n"
    "N1,R,1,10,25\n";
// Both SKU-locations have a row for period 1, and the reorder level 10 stays below the order-up-to
// level 20, which keeps 1019 out of the modes that compare the two.
const char* const kInventory =
    "NETWORKID,SKULOC,PERIOD,AMOUNT,REORDERLEVEL,ORDERUPTOLEVEL\n"
    "N1,R,1,5,10,20\n"
    "N1,W,1,5,10,20\n";

// Run modes are indexes into kObjectives and count from 1. The set must match the range the suite
// is instantiated with, or a mode would be listed here and not run.
const std::vector<int> kAll = {1, 2, 3, 4, 5, 6, 7, 8, 9};
// In these modes PERIOD is read, so duplicates are judged per period and messages on demand and
// inventory rows can carry the period as their last key.
const std::vector<int> kPeriodic = {3, 4, 5, 6, 7, 8, 9};
// Without periods, two demand rows of a SKU-location for periods 1 and 2 count as the same demand
// given twice (1005), and a PERIOD of 1.5 draws no message.
const std::vector<int> kStationary = {1, 2};

// The statuses are compared as a whole map, so a network too many in the output fails a case just
// as a wrong status does.
const std::map<std::string, std::string> kFailed = {{"N1", "INVD_VALUE"}};
// Also the outcome of the cases whose only message is a warning (1025 and 1011): these report a
// row in MESSAGE= and still compute the network.
const std::map<std::string, std::string> kComputed = {{"N1", "SUCCESSFUL"}};

// One input variation and its full outcome. The same expectation holds in each mode listed, so an
// input that behaves differently by mode needs one case per behaviour, as the LEADTIMEMIN cases
// show.
struct Case {
  const char* Name;
  // Modes left out are not tested with this input; leaving one out does not say that the input is
  // accepted there.
  std::vector<int> Modes;
  std::string Nodes, Arcs, Demand, Inventory;  // empty: the base table
  // Extra options for the PROC statement, such as HORIZON=13; empty leaves the defaults in force.
  std::string Options;
  // Lines in the order of the MESSAGE= rows, compared for equality, so an empty list asserts that
  // there is no message at all. A line starting with 0:1015 is a placeholder that the test
  // replaces according to the mode.
  std::vector<std::string> Expected;
  std::map<std::string, std::string> Status;
};

// Builds a two-row nodes table for N1. The header leaves out the two key columns, and w and r must
// give their values in the header's order. An empty cell stands for a missing value: with LEADTIME
// first, ",1,0.9" leaves the lead time of W missing.
std::string Nodes(const std::string& header, const std::string& w, const std::string& r) {
  // W comes before R, and the expected lines rely on it, since messages follow the order of the
  // input rows.
  return "NETWORKID,SKULOC," + header + "\nN1,W," + w + "\nN1,R," + r + "\n";
}

// Builds the table on the first call and hands out the same one afterwards. The strings it
// concatenates from the base tables are constants defined above it in this file.
const std::vector<Case>& Cases() {
  // The two long names differ in their letter, so that they remain two SKU-locations, and they
  // appear in all four inputs to show that each accepts 255 bytes.
  const std::string long_w(255, 'w');
  const std::string long_r(255, 'r');
  // Pairs of cases with the same tables and different modes pin down where a column is read:
  // LEADTIMEMIN 4 above LEADTIME 3 fails in modes 3, 5, 6, 7 and 9 and passes in 4 and 8. Other
  // pairs sit on either side of a bound: NEXTREPLENISH 13 is beyond the default horizon of 12 and
  // within HORIZON=13. With BATCHSIZE 5 and limits 11 to 14, the nearest multiples 10 and 15 both
  // fall outside, hence 1033.
  static const std::vector<Case> cases = {
      {"the base network", kAll, "", "", "", "", "", {}, kComputed},
      {"names are trimmed and upper-cased in every input",
       kAll,
       "NETWORKID,SKULOC,LEADTIME,HOLDINGCOST,SERVICELEVEL\nN1,  w ,2,1,0.9\nN1,r,1,2,0.95\n",
       "NETWORKID,PREDECESSOR,SUCCESSOR\nN1, external,W\nN1,w,  R\n",
       "NETWORKID,SKULOC,PERIOD,MEAN,VARIANCE\nN1, r,1,10,25\n",
       "NETWORKID,SKULOC,PERIOD,AMOUNT,REORDERLEVEL,ORDERUPTOLEVEL\nN1,R "
       ",1,5,10,20\nN1,w,1,5,10,20\n",
       "",
       {},
       kComputed},
      {"names of 255 bytes",
       kAll,
       "NETWORKID,SKULOC,LEADTIME,HOLDINGCOST,SERVICELEVEL\nN1," + long_w + ",2,1,0.9\nN1," +
           long_r + ",1,2,0.95\n",
       "NETWORKID,PREDECESSOR,SUCCESSOR\nN1,EXTERNAL," + long_w + "\nN1," + long_w + "," + long_r +
           "\n",
       "NETWORKID,SKULOC,PERIOD,MEAN,VARIANCE\nN1," + long_r + ",1,10,25\n",
       "NETWORKID,SKULOC,PERIOD,AMOUNT,REORDERLEVEL,ORDERUPTOLEVEL\nN1," + long_r +
           ",1,5,10,20\nN1," + long_w + ",1,5,10,20\n",
       "",
       {},
       kComputed},
      {"SKULOC external between blanks is reserved",
       kAll,
       "NETWORKID,SKULOC,LEADTIME,HOLDINGCOST,SERVICELEVEL\nN1,W,2,1,0.9\nN1,  external "
       ",1,2,0.95\n",
       "",
       "",
       "",
       "",
       {"302:1008|NODEDATA|N1||||"},
       kFailed},
      {"SKULOC blank",
       kAll,
       "NETWORKID,SKULOC,LEADTIME,HOLDINGCOST,SERVICELEVEL\nN1,W,2,1,0.9\nN1,  ,1,2,0.95\n",
       "",
       "",
       "",
       "",
       {"302:1024|NODEDATA|N1||||"},
       kFailed},
      {"LEADTIME fraction",
       kAll,
       Nodes("LEADTIME,HOLDINGCOST,SERVICELEVEL", "2,1,0.9", "2.5,2,0.95"),
       "",
       "",
       "",
       "",
       {"303:1031|NODEDATA|N1|R|||"},
       kFailed},
      {"LEADTIME negative: lower bound, no integral message",
       kAll,
       Nodes("LEADTIME,HOLDINGCOST,SERVICELEVEL", "2,1,0.9", "-1,2,0.95"),
       "",
       "",
       "",
       "",
       {"303:1023|NODEDATA|N1|R|||"},
       kFailed},
      {"LEADTIME beyond 32 bits",
       kAll,
       Nodes("LEADTIME,HOLDINGCOST,SERVICELEVEL", "2147483648,1,0.9", "1,2,0.95"),
       "",
       "",
       "",
       "",
       {"303:1010|NODEDATA|N1|W|||"},
       kFailed},
      {"LEADTIME missing",
       kAll,
       Nodes("LEADTIME,HOLDINGCOST,SERVICELEVEL", ",1,0.9", "1,2,0.95"),
       "",
       "",
       "",
       "",
       {"303:1024|NODEDATA|N1|W|||"},
       kFailed},
      {"LEADTIMEMIN above LEADTIME",
       {3, 5, 6, 7, 9},
       Nodes("LEADTIME,LEADTIMEMIN,HOLDINGCOST,SERVICELEVEL", "2,,1,0.9", "3,4,2,0.95"),
       "",
       "",
       "",
       "",
       {"303:1014|NODEDATA|N1|R|||"},
       kFailed},
      {"LEADTIMEMIN not read in CREATEORDER and ORDER_KPI",
       {4, 8},
       Nodes("LEADTIME,LEADTIMEMIN,HOLDINGCOST,SERVICELEVEL", "2,,1,0.9", "3,4,2,0.95"),
       "",
       "",
       "",
       "",
       {},
       kComputed},
      {"the lead-time range only after its checks passed",
       {3, 5, 6, 7, 9},
       Nodes("LEADTIME,LEADTIMEMIN,HOLDINGCOST,SERVICELEVEL", "2,,1,0.9", "3,4.5,2,0.95"),
       "",
       "",
       "",
       "",
       {"303:1031|NODEDATA|N1|R|||"},
       kFailed},
      {"HOLDINGCOST negative",
       {1, 2, 3, 4, 6, 7, 8, 9},
       Nodes("LEADTIME,HOLDINGCOST,SERVICELEVEL", "2,-1,0.9", "1,2,0.95"),
       "",
       "",
       "",
       "",
       {"303:1023|NODEDATA|N1|W|||"},
       kFailed},
      {"POLICYTYPE unknown",
       {3, 5, 6, 7, 9},
       Nodes("LEADTIME,HOLDINGCOST,SERVICELEVEL,POLICYTYPE", "2,1,0.9,bs", "1,2,0.95,qq"),
       "",
       "",
       "",
       "",
       {"303:1018|NODEDATA|N1|R|||"},
       kFailed},
      {"PBR below 1",
       kAll,
       Nodes("LEADTIME,HOLDINGCOST,SERVICELEVEL,PBR", "2,1,0.9,0", "1,2,0.95,1"),
       "",
       "",
       "",
       "",
       {"303:1023|NODEDATA|N1|W|||"},
       kFailed},
      {"NEXTREPLENISH beyond the horizon",
       kPeriodic,
       Nodes("LEADTIME,HOLDINGCOST,SERVICELEVEL,NEXTREPLENISH", "2,1,0.9,1", "1,2,0.95,13"),
       "",
       "",
       "",
       "",
       {"303:1010|NODEDATA|N1|R|||"},
       kFailed},
      {"NEXTREPLENISH equal to the horizon",
       kPeriodic,
       Nodes("LEADTIME,HOLDINGCOST,SERVICELEVEL,NEXTREPLENISH", "2,1,0.9,1", "1,2,0.95,13"),
       "",
       "",
       "",
       "HORIZON=13",
       {},
       kComputed},
      {"no batch multiple between the order limits",
       {3, 4, 6, 7, 8, 9},
       Nodes("LEADTIME,HOLDINGCOST,SERVICELEVEL,BATCHSIZE,ORDERMIN,ORDERMAX", "2,1,0.9,1,0,100",
             "1,2,0.95,5,11,14"),
       "",
       "",
       "",
       "",
       {"303:1033|NODEDATA|N1|R|||"},
       kFailed},
      {"ORDERMIN above ORDERMAX",
       kPeriodic,
       Nodes("LEADTIME,HOLDINGCOST,SERVICELEVEL,BATCHSIZE,ORDERMIN,ORDERMAX", "2,1,0.9,1,0,100",
             "1,2,0.95,5,8,6"),
       "",
       "",
       "",
       "",
       {"303:1032|NODEDATA|N1|R|||"},
       kFailed},
      {"SUCCESSOR EXTERNAL",
       kAll,
       "",
       "NETWORKID,PREDECESSOR,SUCCESSOR\nN1,EXTERNAL,W\nN1,W,external\n",
       "",
       "",
       "",
       {"302:1008|ARCDATA|N1||||"},
       kFailed},
      {"an arc from a SKU-location to itself",
       kAll,
       "",
       "NETWORKID,PREDECESSOR,SUCCESSOR\nN1,EXTERNAL,W\nN1,w,W\n",
       "",
       "",
       "",
       {"302:1035|ARCDATA|N1||||"},
       kFailed},
      {"QUANTITY 0",
       kAll,
       "",
       "NETWORKID,PREDECESSOR,SUCCESSOR,QUANTITY\nN1,EXTERNAL,W,1\nN1,W,R,0\n",
       "",
       "",
       "",
       {"305:1030|ARCDATA|N1||W|R|"},
       kFailed},
      {"one demand row, three messages",
       kPeriodic,
       "",
       "",
       "NETWORKID,SKULOC,PERIOD,MEAN,VARIANCE\nN1,R,1.5,-1,-2\n",
       "",
       "",
       {"303:1031|DEMANDDATA|N1|R|||", "304:1023|DEMANDDATA|N1|R|||1.5",
        "304:1023|DEMANDDATA|N1|R|||1.5"},
       kFailed},
      {"PERIOD is not read without periods",
       kStationary,
       "",
       "",
       "NETWORKID,SKULOC,PERIOD,MEAN,VARIANCE\nN1,R,1.5,-1,25\n",
       "",
       "",
       {"303:1023|DEMANDDATA|N1|R|||"},
       kFailed},
      {"PERIODDESC missing",
       kPeriodic,
       "",
       "",
       "NETWORKID,SKULOC,PERIOD,PERIODDESC,MEAN,VARIANCE\nN1,R,2,,10,25\n",
       "",
       "",
       {"304:1024|DEMANDDATA|N1|R|||2"},
       kFailed},
      {"ORDERFLAG 2 with PERIOD absent",
       {3, 6, 7, 9},
       "",
       "",
       "",
       "NETWORKID,SKULOC,AMOUNT,ORDERFLAG\nN1,R,5,2\nN1,W,5,1\n",
       "",
       {"304:1016|INVENTORYDATA|N1|R|||1"},
       kFailed},
      {"ORDERFLAG fraction",
       kPeriodic,
       "",
       "",
       "",
       "NETWORKID,SKULOC,PERIOD,AMOUNT,REORDERLEVEL,ORDERUPTOLEVEL,ORDERFLAG\nN1,R,1,5,10,20,1\nN1,"
       "W,1,5,10,20,0.5\n",
       "",
       {"304:1031|INVENTORYDATA|N1|W|||1"},
       kFailed},
      {"reorder level above order-up-to level",
       {4, 5, 8},
       "",
       "",
       "",
       "NETWORKID,SKULOC,PERIOD,AMOUNT,REORDERLEVEL,ORDERUPTOLEVEL\nN1,R,2,5,30,20\nN1,W,1,5,10,"
       "20\n",
       "",
       {"304:1019|INVENTORYDATA|N1|R|||2"},
       kFailed},
      {"messages of every input in input order",
       {3},
       Nodes("LEADTIME,HOLDINGCOST,SERVICELEVEL", "2,1,0.9", "-1,2,0.95"),
       "NETWORKID,PREDECESSOR,SUCCESSOR,QUANTITY\nN1,EXTERNAL,W,1\nN1,W,R,0\n",
       "NETWORKID,SKULOC,PERIOD,MEAN,VARIANCE\nN1,R,1,-1,25\n",
       "NETWORKID,SKULOC,PERIOD,AMOUNT\nN1,R,1,5\nN1,W,3,-1\n",
       "",
       {"303:1023|NODEDATA|N1|R|||", "305:1030|ARCDATA|N1||W|R|", "304:1023|DEMANDDATA|N1|R|||1",
        "304:1023|INVENTORYDATA|N1|W|||3"},
       kFailed},
      // Network checks.
      {"a SKU-location given twice",
       kAll,
       "NETWORKID,SKULOC,LEADTIME,HOLDINGCOST,SERVICELEVEL\nN1,W,2,1,0.9\nN1,R,1,2,0.95\nN1,r,1,2,"
       "0.95\n",
       "",
       "",
       "",
       "",
       {"303:1007|NODEDATA|N1|R|||"},
       kFailed},
      {"demand given twice for a period",
       kPeriodic,
       "",
       "",
       "NETWORKID,SKULOC,PERIOD,MEAN,VARIANCE\nN1,R,2,10,25\nN1,R,1,10,25\nN1,R,2,10,25\n",
       "",
       "",
       {"304:1005|DEMANDDATA|N1|R|||2"},
       kFailed},
      {"demand given twice without periods",
       kStationary,
       "",
       "",
       "NETWORKID,SKULOC,PERIOD,MEAN,VARIANCE\nN1,R,1,10,25\nN1,R,2,10,25\n",
       "",
       "",
       {"303:1005|DEMANDDATA|N1|R|||"},
       kFailed},
      {"inventory given twice for a period",
       kPeriodic,
       "",
       "",
       "",
       "NETWORKID,SKULOC,PERIOD,AMOUNT,REORDERLEVEL,ORDERUPTOLEVEL\nN1,R,1,5,10,20\nN1,W,1,5,10,"
       "20\nN1,R,1,5,10,20\n",
       "",
       {"304:1006|INVENTORYDATA|N1|R|||1"},
       kFailed},
      {"zero mean with variance",
       kPeriodic,
       "",
       "",
       "NETWORKID,SKULOC,PERIOD,MEAN,VARIANCE\nN1,R,1,0,4\n",
       "",
       "",
       {"304:1021|DEMANDDATA|N1|R|||1"},
       kFailed},
      {"zero mean with variance, no periods",
       kStationary,
       "",
       "",
       "NETWORKID,SKULOC,PERIOD,MEAN,VARIANCE\nN1,R,1,0,4\n",
       "",
       "",
       {"303:1021|DEMANDDATA|N1|R|||"},
       kFailed},
      {"coefficient of variation above MAXCV: a warning",
       kPeriodic,
       "",
       "",
       "NETWORKID,SKULOC,PERIOD,MEAN,VARIANCE\nN1,R,1,10,400\n",
       "",
       "",
       {"304:1025|DEMANDDATA|N1|R|||1"},
       kComputed},
      {"positive mean without variance",
       kAll,
       "",
       "",
       "NETWORKID,SKULOC,PERIOD,MEAN,VARIANCE\nN1,R,1,10,0\n",
       "",
       "",
       {"0:1015|DEMANDDATA|N1|R|||1"},
       kFailed},
      {"unknown service type",
       {1, 2, 3, 4, 6, 7, 8, 9},
       Nodes("LEADTIME,HOLDINGCOST,SERVICELEVEL,SERVICETYPE", "2,1,0.9, fr", "1,2,0.95,brx"),
       "",
       "",
       "",
       "",
       {"303:1020|NODEDATA|N1|R|||"},
       kFailed},
      {"service type not read in PREDICTKPI",
       {5},
       Nodes("LEADTIME,HOLDINGCOST,SERVICELEVEL,SERVICETYPE", "2,1,0.9, fr", "1,2,0.95,brx"),
       "",
       "",
       "",
       "",
       {},
       kComputed},
      {"a ready rate above 0.99999",
       {1, 2, 3, 4, 6, 7, 8, 9},
       Nodes("LEADTIME,HOLDINGCOST,SERVICELEVEL", "2,1,0.9", "1,2,1"),
       "",
       "",
       "",
       "",
       {"303:1010|NODEDATA|N1|R|||"},
       kFailed},
      {"upstream service level missing where it is an input",
       {2, 3, 4, 6, 7, 8},
       Nodes("LEADTIME,HOLDINGCOST,SERVICELEVEL", "2,1,", "1,2,0.95"),
       "",
       "",
       "",
       "",
       {"303:1024|NODEDATA|N1|W|||"},
       kFailed},
      {"upstream service level missing where it is chosen",
       {1, 9},
       Nodes("LEADTIME,HOLDINGCOST,SERVICELEVEL", "2,1,", "1,2,0.95"),
       "",
       "",
       "",
       "",
       {},
       kComputed},
      {"ORDERMAX not above the mean demand",
       {3, 6, 7, 9},
       Nodes("LEADTIME,HOLDINGCOST,SERVICELEVEL,ORDERMAX", "2,1,0.9,100", "1,2,0.95,10"),
       "",
       "",
       "",
       "",
       {"303:1017|NODEDATA|N1|R|||"},
       kFailed},
      {"echelon holding cost not positive: a warning",
       {1, 9},
       Nodes("LEADTIME,HOLDINGCOST,SERVICELEVEL", "2,2,0.9", "1,2,0.95"),
       "",
       "",
       "",
       "",
       {"303:1011|NODEDATA|N1|R|||"},
       kComputed},
      {"echelon holding cost not looked at",
       {2, 3, 4, 5, 6, 7, 8},
       Nodes("LEADTIME,HOLDINGCOST,SERVICELEVEL", "2,2,0.9", "1,2,0.95"),
       "",
       "",
       "",
       "",
       {},
       kComputed},
      {"a failed network does not stop the next one",
       kAll,
       std::string(kNodes) + "N2,W,2,1,0.9\nN2,R,1.5,2,0.95\nN3,W,2,1,0.9\nN3,R,1,2,0.95\n",
       std::string(kArcs) + "N2,EXTERNAL,W\nN2,W,R\nN3,EXTERNAL,W\nN3,W,R\n",
       std::string(kDemand) + "N2,R,1,10,25\nN3,R,1,10,25\n",
       std::string(kInventory) + "N2,R,1,5,10,20\nN2,W,1,5,10,20\nN3,R,1,5,10,20\nN3,W,1,5,10,20\n",
       "",
       {"303:1031|NODEDATA|N2|R|||"},
       {{"N1", "SUCCESSFUL"}, {"N2", "INVD_VALUE"}, {"N3", "SUCCESSFUL"}}},
  };
  // The table is a function static, so the reference stays valid after the return.
  return cases;
}

// The cases of one run mode a test, so that the nine run in parallel.
class MessagesWithTheirContexts : public ::testing::TestWithParam<int> {};

// Walks the whole case table and runs those that list this mode. The EXPECT checks let the later
// cases run after a mismatch, while a failed ASSERT ends the test for the mode, leaving its
// remaining cases unrun.
TEST_P(MessagesWithTheirContexts, Mode) {
  const int mode = GetParam();
  test::TovSandbox box;
  // Counts the cases that ran, so that a mode no case lists fails at the end instead of passing
  // without having checked anything.
  int runs = 0;
  for (const Case& c : Cases()) {
    if (std::find(c.Modes.begin(), c.Modes.end(), mode) == c.Modes.end()) continue;
    ++runs;
    // Names the case and the objective in each failure message below, which would otherwise point
    // at the same lines for all cases.
    SCOPED_TRACE(std::string(c.Name) + ", OBJECTIVE=" + kObjectives[mode]);
    // The two modes without periods get no inventory table, even when the case brings its own, as
    // the case on trimmed names does.
    const bool inventory = mode >= 3;
    // Each empty table of the case is replaced by its base table here, so a case cannot ask for a
    // run with an empty input.
    const StepRun run =
        RunVelt(box, kObjectives[mode], c.Nodes.empty() ? kNodes : c.Nodes,
                c.Arcs.empty() ? kArcs : c.Arcs, c.Demand.empty() ? kDemand : c.Demand,
                inventory ? (c.Inventory.empty() ? kInventory : c.Inventory) : "", c.Options);
    ASSERT_TRUE(test::RanToEnd(run.Result));
    // Checked before the rows are compared: a message table that could not be read must not be
    // taken for one without messages, which many cases expect.
    ASSERT_TRUE(run.Messages.Ok) << run.Messages.Error << "\n" << run.Result.log;
    // The header message of 1015 depends on whether PERIOD is read.
    std::vector<std::string> expected = c.Expected;
    // Works on a copy, because the case is shared and constant.
    for (std::string& e : expected) {
      // rfind with position 0 tests for a prefix. Mode 2 then expects header 303 and no period,
      // mode 3 header 304 and period 1.
      if (e.rfind("0:1015", 0) == 0)
        e = mode <= 2 ? "303:1015|DEMANDDATA|N1|R|||" : "304:1015|DEMANDDATA|N1|R|||1";
    }
    EXPECT_EQ(run.MessageLines(), expected) << run.Result.log;
    EXPECT_TRUE(run.KeysCount());
    EXPECT_EQ(run.Statuses(), c.Status) << run.Result.log;
  }
  EXPECT_GT(runs, 0) << "no case runs in OBJECTIVE=" << kObjectives[mode];
}

// The end of Range is exclusive, so this gives modes 1 to 9.
INSTANTIATE_TEST_SUITE_P(VeltValidationEndToEnd, MessagesWithTheirContexts, ::testing::Range(1, 10),
                         [](const ::testing::TestParamInfo<int>& info) {
                           // Names each test after its objective, so that one mode can be picked
                           // with a filter. Test names must be unique and made of letters, digits
                           // and underscores, which the entries of kObjectives have to respect.
                           return std::string(kObjectives[info.param]);
                         });

// The arguments of the messages, as the Message column shows them through
// the catalogue's texts.
TEST(VeltValidationEndToEnd, ArgumentsReachTheMessageText) {
  // An empty Nodes or Demand again means the base table. Arcs and inventory are not part of the
  // case, since it runs with the base ones.
  struct TextCase {
    const char* Name;
    std::string Nodes, Demand;
    // The full Message column in row order, so a case that violates two rules lists both texts.
    std::vector<std::string> Texts;
  };
  // The values are chosen to show up in the text. LEADTIMEMAX is left empty and is reported as 3,
  // the LEADTIME of the row. 4294967296 is 2^32, above the 32-bit limit 2147483647. The bound 12
  // is the default horizon. Mean 10 with variance 400 has a coefficient of variation of 2, where
  // MAXCV=1 would allow a variance of 100.
  const TextCase cases[] = {
      {"lower bound",
       Nodes("LEADTIME,HOLDINGCOST,SERVICELEVEL", "2,1,0.9", "-1,2,0.95"),
       "",
       {"The value -1 of LEADTIME is less than the smallest allowed value 0."}},
      {"lead-time range",
       Nodes("LEADTIME,LEADTIMEMIN,LEADTIMEMAX,HOLDINGCOST,SERVICELEVEL", "2,,,1,0.9",
             "3,4,,2,0.95"),
       "",
       {"The lead times are inconsistent: LEADTIMEMIN 4, LEADTIME 3 and LEADTIMEMAX 3 must "
        "satisfy LEADTIMEMIN <= LEADTIME <= LEADTIMEMAX."}},
      {"horizon bound and batch multiples",
       Nodes("LEADTIME,HOLDINGCOST,SERVICELEVEL,NEXTREPLENISH,BATCHSIZE,ORDERMIN,ORDERMAX",
             "2,1,0.9,13,1,0,100", "1,2,0.95,1,5,11,14"),
       "",
       {"The value 13 of NEXTREPLENISH is greater than the largest allowed value 12.",
        "No multiple of BATCHSIZE 5 lies between ORDERMIN 11 and ORDERMAX 14."}},
      {"32-bit bound",
       Nodes("LEADTIME,HOLDINGCOST,SERVICELEVEL,PBR", "2,1,0.9,4294967296", "1,2,0.95,1"),
       "",
       {"The value 4294967296 of PBR is greater than the largest allowed value 2147483647."}},
      {"variance clipped to MAXCV",
       "",
       "NETWORKID,SKULOC,PERIOD,MEAN,VARIANCE\nN1,R,1,10,400\n",
       {"The coefficient of variation of demand (mean 10, variance 400) is above MAXCV=1. The "
        "variance is lowered to meet MAXCV."}},
  };
  test::TovSandbox box;
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // OPTPOLICY serves for all the cases because it reads each column they vary, LEADTIMEMIN,
    // NEXTREPLENISH and the order limits among them.
    const StepRun run = RunVelt(box, "OPTPOLICY", c.Nodes.empty() ? kNodes : c.Nodes, kArcs,
                                c.Demand.empty() ? kDemand : c.Demand, kInventory);
    // Without a Message column there is no text to compare, so the test stops here and shows the
    // log.
    ASSERT_GE(run.Messages.Col("Message"), 0) << run.Result.log;
    std::vector<std::string> got;
    for (std::size_t r = 0; r < run.Messages.Rows.size(); ++r)
      got.push_back(run.Messages.Text(r, "Message"));
    EXPECT_EQ(got, c.Texts);
  }
}

// MAXMESSAGES= limits the log lines, not the rows of MESSAGE=.
TEST(VeltValidationEndToEnd, MessageLimitCapsTheLogOnly) {
  test::TovSandbox box;
  // Five violations in two rows. W has a fractional LEADTIME (1031), a negative HOLDINGCOST (1023)
  // and a PBR of 0, below 1 (1023); R has a negative LEADTIME (1023) and a fractional PBR (1031).
  const std::string nodes =
      Nodes("LEADTIME,HOLDINGCOST,SERVICELEVEL,PBR", "2.5,-1,0.9,0", "-1,2,0.95,1.5");
  // A limit of 2 lies below the five messages, so the log and the table must differ in length.
  const StepRun run = RunVelt(box, "OPTPOLICY", nodes, kArcs, kDemand, kInventory, "MAXMESSAGES=2");
  // An ASSERT, since the loop at the end indexes these five rows.
  ASSERT_EQ(run.Messages.Rows.size(), 5u) << run.Result.log;
  const std::vector<LoggedMessage> logged = LoggedDataMessages(run.Result.log);
  // Has to hold before logged[0] and logged[1] are read. The two kept are the first two of the
  // table, 1031 and 1023 for W.
  ASSERT_EQ(logged.size(), 2u) << run.Result.log;
  EXPECT_EQ(logged[0].Header, 303);
  EXPECT_EQ(logged[0].Number, 1031);
  EXPECT_EQ(logged[1].Number, 1023);
  // The rows go through the columns of W and then those of R. The three 1023 rows look alike by
  // number, so the SKU-location is compared as well.
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"1031", "W"}, {"1023", "W"}, {"1023", "W"}, {"1023", "R"}, {"1031", "R"}};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(run.Messages.Text(i, "MessageNo"), rows[i].first) << i;
    EXPECT_EQ(run.Messages.Text(i, "SkuLoc"), rows[i].second) << i;
  }
  // The capped log does not change the outcome: the exit code still reports the failed network.
  EXPECT_EQ(run.Result.exit_code, 1);
}

}  // namespace
}  // namespace tov::velt::e2e
