// PROC GANTOR options: the checks in their order with their messages and
// statuses, statements that do not parse, and the status and system values
// published for every outcome.
#include <gtest/gtest.h>

#include "tests/gantor/gantor_test_util.h"

namespace {

using gantor_test::Result;
using gantor_test::Sandbox;

// Feeds option strings to PROC GANTOR and checks how each run ends: status, log messages and
// published system values. One small data set with columns for all three objectives serves nearly
// every test, so the outcome depends on the options alone. ExpectEndedWith holds the rules common
// to every outcome, and the tests add their own messages and values on top. The cases separate
// statements that fail to parse, option checks that fail afterwards, and runs that succeed.
const char kItems[] =
    "SkuLoc,DemandMean,DemandVar,UnitCost,HoldingCost,PenaltyCost,Leadtime,Outl\n"
    "A1,2,2,1,1,4,0,3\n"
    "B2,3,3,2,1,9,1,5\n";

// Every run ends its step normally and publishes its status; a run that
// did not succeed publishes every system value as ".".
void ExpectEndedWith(const Result& r, const std::string& status, const std::string& what) {
  // These are EXPECT checks and not ASSERT, so one bad case is reported and the caller's loop goes
  // on to the next.
  EXPECT_EQ(r.Status, status) << what << "\n" << r.Run.log;
  EXPECT_TRUE(r.Has("NOTE: PROC GANTOR used")) << what;
  // The host's own notes about things left to it are ruled out for failed runs too, so an early
  // exit has to clean up as fully as a successful one.
  EXPECT_FALSE(r.Has("the host released")) << what << "\n" << r.Run.log;
  EXPECT_FALSE(r.Has("open; the host")) << what << "\n" << r.Run.log;
  EXPECT_FALSE(r.Has("returned without ending")) << what;
  if (status != "SUCCESSFUL") {
    EXPECT_EQ(r.SystemTexts, std::vector<std::string>(5, ".")) << what;
    // The exit code belongs to the whole program and not to one step, so this helper suits runs of
    // a single step.
    EXPECT_EQ(r.Run.exit_code, 1) << what;
  }
}

// One statement with its expected outcome. Options is the text after the procedure name and also
// labels failures. Messages are searched for as parts of the log, in no particular order.
struct OptionCase {
  const char* Options;
  const char* Status;
  std::vector<std::string> Messages;     // expected in the log
  std::vector<std::string> NotMessages;  // must not appear
};

// A missing DATA= or BUDGET= gives SYNTAX_ERROR, a value out of range gives DATA_ERROR. When
// several checks fail, all their messages appear: the empty statement reports both the data set
// and the budget.
TEST(GantorOptions, ChecksGiveTheirMessagesAndStatuses) {
  Sandbox box;
  box.Data(kItems);
  const std::string budget3002 = "ERROR 748-3002: Missing or unavailable: Option Budget.";
  const std::string budget3001 = "ERROR 748-3001: Invalid value for Option Budget.";
  const std::string data3002 = "ERROR 748-3002: Missing or unavailable: Input Dataset.";
  const std::string sl3001 = "ERROR 748-3001: Invalid value for System Service Level.";
  const std::string sysout = "ERROR 748-3002: Missing or unavailable: Option SYSOUT.";
  const std::string indout = "ERROR 748-3002: Missing or unavailable: Option INDOUT.";
  const std::string note3005 = "NOTE 748-3005: OBJECTIVE= is not given. OBJECTIVE=MAX is used.";
  // The pairs mark the limits: a budget of 1e38 passes and 1e39 fails, while SYSTEMSL= passes at
  // 1e-7 and 0.9999999 but fails at 0 and 0.99999999. SYSTEMSL=7 is accepted under MAX, so its
  // range is checked only where it is used. MAXMESSAGES=0 hides the 1025 warning without changing
  // the status.
  const std::vector<OptionCase> cases = {
      {"budget=10", "SYNTAX_ERROR", {note3005, data3002}, {budget3002}},
      {"", "SYNTAX_ERROR", {data3002, budget3002}, {}},
      {"data=d.items", "SYNTAX_ERROR", {note3005, budget3002}, {data3002}},
      {"data=d.items objective=max", "SYNTAX_ERROR", {budget3002}, {note3005}},
      {"data=d.items budget=0", "DATA_ERROR", {budget3001}, {budget3002}},
      {"data=d.items budget=-5", "DATA_ERROR", {budget3001}, {}},
      {"data=d.items budget=1e39", "DATA_ERROR", {budget3001}, {}},
      {"data=d.items budget=1e38", "SUCCESSFUL", {note3005}, {budget3001}},
      {"data=d.items budget=0.5 objective=max", "SUCCESSFUL", {}, {note3005}},
      {"data=d.items objective=min systemsl=0", "DATA_ERROR", {sl3001}, {}},
      {"data=d.items objective=min systemsl=-0.2", "DATA_ERROR", {sl3001}, {}},
      {"data=d.items objective=min systemsl=1", "DATA_ERROR", {sl3001}, {}},
      {"data=d.items objective=min systemsl=0.99999999", "DATA_ERROR", {sl3001}, {}},
      {"data=d.items objective=min systemsl=1e-7", "SUCCESSFUL", {}, {sl3001, budget3002}},
      {"data=d.items objective=min systemsl=0.9999999", "SUCCESSFUL", {}, {sl3001}},
      {"data=d.items objective=min", "SUCCESSFUL", {}, {sl3001}},
      {"data=d.items objective=max budget=5 systemsl=7", "SUCCESSFUL", {}, {sl3001}},
      {"data=d.items objective=eval", "DATA_ERROR", {sysout, indout}, {}},
      {"data=d.items objective=eval sysout=d.s", "DATA_ERROR", {indout}, {sysout}},
      {"data=d.items objective=eval indout=d.i", "DATA_ERROR", {sysout}, {indout}},
      {"data=d.items objective=eval sysout=d.s indout=d.i", "SUCCESSFUL", {}, {sysout, indout}},
      {"objective=eval sysout=d.s", "SYNTAX_ERROR", {data3002, indout}, {}},
      // Bounds of the demand variation and the message limit at their
      // extremes: accepted.
      {"data=d.items budget=10 maxcv=0", "SUCCESSFUL", {"WARNING 748-1025"}, {}},
      {"data=d.items budget=10 mincv=0 maxcv=1e300", "SUCCESSFUL", {}, {"748-1022", "748-1025"}},
      // A variance raised beyond the double range cannot be fitted.
      {"data=d.items budget=10 mincv=1e300",
       "DATA_ERROR",
       {"WARNING 748-1022", "ERROR 748-3001: Invalid value for Distribution Fitting."},
       {}},
      // Crossed bounds: both apply, MAXCV last.
      {"data=d.items budget=10 mincv=0.5 maxcv=0.2",
       "SUCCESSFUL",
       {"WARNING 748-1022", "WARNING 748-1025"},
       {}},
      {"data=d.items budget=10 maxmessages=0 maxcv=0", "SUCCESSFUL", {}, {"748-1025"}},
      {"data=d.items budget=10 maxmessages=99999999999", "SUCCESSFUL", {}, {}},
  };
  for (const OptionCase& c : cases) {
    // All cases share one sandbox, so outputs of earlier cases stay on disk. No case reads them,
    // which keeps the order of the table free.
    const Result r = box.Run(c.Options);
    ExpectEndedWith(r, c.Status, c.Options);
    for (const std::string& m : c.Messages) EXPECT_TRUE(r.Has(m)) << c.Options << ": " << m;
    for (const std::string& m : c.NotMessages) EXPECT_FALSE(r.Has(m)) << c.Options << ": " << m;
  }
}

// No data set is prepared because the statement names none. All three checks fail in one run,
// which puts their messages into one log where the order can be compared.
TEST(GantorOptions, OptionChecksAreLoggedInTheirOrder) {
  Sandbox box;
  const Result r = box.Run("objective=eval");
  const auto lines = gantor_test::Lines(r.Run.log);
  const int data = gantor_test::FindLine(lines, "Input Dataset");
  const int sysout = gantor_test::FindLine(lines, "Option SYSOUT");
  const int indout = gantor_test::FindLine(lines, "Option INDOUT");
  // Only the first index is tested against zero. The two comparisons after it then force the other
  // indexes to be positive, so a message that is not found fails as well.
  ASSERT_GE(data, 0);
  EXPECT_LT(data, sysout);
  EXPECT_LT(sysout, indout);
  EXPECT_EQ(r.Status, "SYNTAX_ERROR");  // a missing DATA= outranks the missing outputs
}

// Each statement carries one bad part, and whatever else its objective needs is present, so the
// failure can be put down to that part.
TEST(GantorOptions, StatementsThatDoNotParseGiveSyntaxError) {
  Sandbox box;
  box.Data(kItems);
  // A negative MINCV= fails here, at parsing, whereas a negative budget parses and is turned down
  // later with DATA_ERROR. The last entry has its fault in a separate NODE statement, after a PROC
  // statement that is valid by itself.
  for (const char* options :
       {"data=d.items budget=10 mincv=-1", "data=d.items budget=10 maxcv=-0.5",
        "data=d.items budget=10 maxmessages=-1", "data=d.items budget=10 maxmessages=2.5",
        "data=d.items objective=maximum budget=10", "data=d.items budget=abc",
        "data=d.items budget='10'", "data=d.nothere budget=10", "data=d.items budget=10 foo=1",
        "data=d.items budget=10 servicetype=xx", "data=d.items budget=10 demandmodel=normal",
        "data=d.items objective=min systemsl=abc", "data=d.items budget=10 mincv=abc",
        "data=d.items budget=10 out=5", "data=d.items budget=10 maxmessages=x",
        "data=d.items budget=10 maxunits=0", "data=d.items budget=10 maxunits=2.5",
        "data=d.items budget=10; node / lt=x"}) {
    const Result r = box.Run(options);
    ExpectEndedWith(r, "SYNTAX_ERROR", options);
    // The shorter number also covers the 3005 note, which would otherwise appear for the
    // statements without OBJECTIVE=.
    EXPECT_FALSE(r.Has("748-30")) << options << ": no option check runs after a parse failure";
  }
}

// SystemTexts has a fixed order whatever the objective: entry 1 is the inventory cost and entry 4
// the purchase cost. Values the objective does not produce are published as \".\", even though the
// step succeeds.
TEST(GantorOptions, SystemValuesPublishedPerObjective) {
  Sandbox box;
  box.Data(kItems);
  // MAX: SYS_SL, SYS_BR, SYS_FR, SYS_PURCHASECOST; no inventory cost.
  Result r = box.Run("data=d.items budget=6");
  ExpectEndedWith(r, "SUCCESSFUL", "max");
  EXPECT_EQ(r.SystemTexts[1], ".");
  EXPECT_FALSE(std::isnan(r.Sl));
  EXPECT_FALSE(std::isnan(r.Br));
  EXPECT_FALSE(std::isnan(r.Fr));
  // The unit costs are 1 and 2, so a budget of 6 can be spent to the last unit.
  EXPECT_EQ(r.SystemTexts[4], "6");  // whole numbers in plain digits
  // MIN: SYS_SL and SYS_INVCOST only.
  r = box.Run("data=d.items objective=min systemsl=0.9");
  ExpectEndedWith(r, "SUCCESSFUL", "min");
  EXPECT_GE(r.Sl, 0.9);
  EXPECT_FALSE(std::isnan(r.InvCost));
  EXPECT_EQ(r.SystemTexts[2], ".");
  EXPECT_EQ(r.SystemTexts[3], ".");
  EXPECT_EQ(r.SystemTexts[4], ".");
  // EVAL: all five.
  r = box.Run("data=d.items objective=eval sysout=d.s indout=d.i");
  ExpectEndedWith(r, "SUCCESSFUL", "eval");
  // Comparing the texts shows that something was published in each place, without fixing the
  // values.
  for (int i = 0; i < 5; ++i) EXPECT_NE(r.SystemTexts[i], ".") << i;
  // The purchase cost of EVAL is the cost of the given levels: 3*1 + 5*2.
  EXPECT_EQ(r.SystemTexts[4], "13");
}

// Two steps in one program show that the second replaces the status left by the first. The
// brackets make stray blanks around the value visible, and the lone \".\" is the system service
// level of the failed step.
TEST(GantorOptions, PutShowsTheStatusVariableAfterTheStep) {
  Sandbox box;
  box.Data(kItems);
  const Result r = box.RunProgram(
      "libname d 'd';\nproc gantor data=d.items budget=0; run;\n%put &gantor &sys_sl;\n"
      "proc gantor data=d.items budget=4 out=d.o; run;\n%put [&gantor];\n");
  EXPECT_TRUE(r.Has("STATUS=DATA_ERROR .\n")) << r.Run.log;
  EXPECT_TRUE(r.Has("[STATUS=SUCCESSFUL]\n")) << r.Run.log;
}

TEST(GantorOptions, ServiceTypeUnderMinIsAlwaysReadyRate) {
  // Under MIN the minimum levels come from the ready-rate fractile p/(h+p)
  // whatever SERVICETYPE= says, so RR, FR and BR give the same levels.
  Sandbox box;
  box.Data(kItems);
  // One list of levels per service type, filled in the order of types, so that whole lists can be
  // compared at the end.
  std::vector<double> levels[3];
  const char* types[3] = {"rr", "fr", "br"};
  // No SYSTEMSL= is given, so the output holds the bare minimum levels. The fractiles are 4 / 5 =
  // 0.8 and 9 / 10 = 0.9.
  for (int t = 0; t < 3; ++t) {
    const Result r =
        box.Run(std::string("data=d.items objective=min out=d.o servicetype=") + types[t]);
    ASSERT_EQ(r.Status, "SUCCESSFUL") << r.Run.log;
    const auto out = box.Out("o");
    for (std::size_t i = 0; i < out.Rows.size(); ++i)
      levels[t].push_back(out.Num(i, "ORDERUPTOLEVEL"));
  }
  EXPECT_EQ(levels[0], levels[1]);
  EXPECT_EQ(levels[0], levels[2]);
}

}  // namespace
