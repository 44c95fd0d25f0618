// Every memory request of a GANTOR step failing in turn, output data sets
// the host cannot write, extreme inputs, and the layout of every output
// data set (names, types, lengths, labels) read back from an SQLite
// library.
#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/gantor/gantor_test_util.h"

namespace {

using gantor_test::Result;
using gantor_test::Sandbox;

// Checks that PROC GANTOR ends in an orderly way when memory, output files or input values work
// against it, and that its outputs have the agreed layout. The memory tests first count the
// requests of an undisturbed run and then repeat the program, failing one request at a time. The
// other failure tests pair hard inputs with many option strings and look for the same signs of a
// clean end: a published status, the closing note and nothing left to the host. The layout tests
// run complete steps and read the resulting data sets back.
int RequestCount(const std::string& log) {
  const std::string key = "The procedures made ";
  const std::size_t at = log.find(key);
  return at == std::string::npos ? -1 : std::atoi(log.c_str() + at + key.size());
}

// One run to be repeated under failing memory. Options holds the text after the procedure name
// without the closing semicolon, since the test adds that when it builds its program.
struct Scenario {
  const char* Name;
  const char* Data;
  const char* Options;
};

// Small runs that take every path that allocates: message data set and
// counted messages, curve, the priority list, the undo journal of the
// last-unit candidate (MAX), the reach list (MIN), the outputs of EVAL.
const Scenario kScenarios[] = {
    {"max",
     "SkuLoc,DemandMean,DemandVar,UnitCost,Leadtime,MaxStock\nX,0.5,0.5,1,0,.\nY,5,5,1,0,.\n"
     "Z,3,0.0001,2,1,4\n",
     "data=d.items out=d.o curve=d.c message=d.m budget=1 maxcv=10"},
    {"min",
     "SkuLoc,DemandMean,DemandVar,HoldingCost,PenaltyCost,Leadtime\nA,2,2,1,4,0\nB,5,5,2,3,1\n",
     "data=d.items objective=min out=d.o curve=d.c message=d.m systemsl=0.97"},
    {"eval",
     "SkuLoc,DemandMean,DemandVar,UnitCost,HoldingCost,PenaltyCost,Leadtime,Outl\nA,2,2,1,1,4,0,3\n"
     "B,5,50,2,1,9,1,7\n",
     "data=d.items objective=eval sysout=d.s indout=d.i message=d.m"},
};

// The program runs the same step twice. The failure is aimed at the first step, and the second
// shows that nothing carried over from it. Running n from 1 to count makes every request of the
// step the failing one exactly once.
TEST(GantorMemory, EveryFailedRequestEndsWithMemoryError) {
  for (const Scenario& sc : kScenarios) {
    Sandbox box;
    box.Data(sc.Data);
    // Only the second %put shows the system service level, which is why the text expected for
    // SECOND ends in a blank and the one for FIRST in a line end.
    const std::string program = std::string("libname d 'd';\nproc gantor ") + sc.Options +
                                ";\nrun;\n%put FIRST=&gantor;\nproc gantor " + sc.Options +
                                ";\nrun;\n%put SECOND=&gantor &sys_sl;\n";
    // One step alone to count its requests.
    const Result whole = box.Run(sc.Options, "--alloc-stats");
    ASSERT_EQ(whole.Status, "SUCCESSFUL") << sc.Name << "\n" << whole.Run.log;
    const int count = RequestCount(whole.Run.log);
    // A step that stops at parsing already makes 5 requests, as the next test shows. More than 5
    // means the scenario gets past that point. A count of -1, for a log without the statistics,
    // fails here too.
    ASSERT_GT(count, 5) << sc.Name;
    for (int n = 1; n <= count; ++n) {
      const Result r = box.RunProgram(program, "--fail-alloc " + std::to_string(n));
      const std::string what =
          std::string(sc.Name) + " failing request " + std::to_string(n) + "\n" + r.Run.log;
      // If the program itself broke off, the log is incomplete and the checks below would say
      // little, so the test stops at once.
      ASSERT_TRUE(tov::test::RanToEnd(r.Run)) << what;
      EXPECT_TRUE(r.Has("FIRST=STATUS=MEMORY_ERROR\n")) << what;
      // The failure must be reported in the log as well as in the status variable.
      EXPECT_TRUE(r.Has("ERROR 748-1012")) << what;
      EXPECT_FALSE(r.Has("the host released")) << what;
      EXPECT_FALSE(r.Has("open; the host")) << what;
      // Two notes mean that the failed step, too, reached its normal end.
      EXPECT_EQ(r.Count("NOTE: PROC GANTOR used"), 2) << what;
      // The next step is untouched.
      EXPECT_TRUE(r.Has("SECOND=STATUS=SUCCESSFUL ")) << what;
    }
    // One request more than the step makes fails nothing in the first step.
    const Result after = box.RunProgram(program, "--fail-alloc " + std::to_string(count + 1));
    EXPECT_TRUE(after.Has("FIRST=STATUS=SUCCESSFUL\n")) << sc.Name << "\n" << after.Run.log;
  }
}

TEST(GantorMemory, ContextIsTakenBeforeTheStatementIsParsed) {
  // A statement that does not parse: the step makes exactly the requests of
  // its frame (parse holder, context, item collection, output-set record,
  // grammar record), and a failure of any of them is a memory error, not a
  // syntax error.
  Sandbox box;
  // The bad budget stops the step at parsing, so no request for reading or solving is mixed into
  // the count.
  const std::string program =
      "libname d 'd';\nproc gantor data=d.items budget=abc; run;\n%put [&gantor];\n";
  const Result plain = box.RunProgram(program, "--alloc-stats");
  EXPECT_TRUE(plain.Has("[STATUS=SYNTAX_ERROR]")) << plain.Run.log;
  // The exact number is part of the test. A change to what the step requests before parsing must
  // be matched here and in the bound of the loop below.
  EXPECT_EQ(RequestCount(plain.Run.log), 5) << plain.Run.log;
  for (int n = 1; n <= 5; ++n) {
    const Result r = box.RunProgram(program, "--fail-alloc " + std::to_string(n));
    // The statement is wrong as well, so MEMORY_ERROR here shows that the failed request decides
    // the status.
    EXPECT_TRUE(r.Has("[STATUS=MEMORY_ERROR]")) << n << "\n" << r.Run.log;
    EXPECT_FALSE(r.Has("the host released")) << n << "\n" << r.Run.log;
  }
}

// One row with the columns of all three objectives is enough, because the failure comes from the
// output path and not from the data.
TEST(GantorMemory, OutputsTheHostCannotWriteGiveUnknownError) {
  const char* data =
      "SkuLoc,DemandMean,DemandVar,UnitCost,HoldingCost,PenaltyCost,Leadtime,Outl\nA,2,2,1,1,4,0,"
      "3\n";
  // Each statement has one path in a directory that does not exist. The two EVAL statements swap
  // which output is bad, so the good one has to be closed properly whether it is named first or
  // second.
  for (const char* options :
       {"data=d.items budget=5 out='no/such/dir/o.csv'",
        "data=d.items budget=5 curve='no/such/dir/c.csv'",
        "data=d.items budget=5 message='no/such/dir/m.csv'",
        "data=d.items objective=min out='no/such/dir/o.csv'",
        "data=d.items objective=eval sysout='no/such/dir/s.csv' indout=d.i",
        "data=d.items objective=eval sysout=d.s indout='no/such/dir/i.csv'"}) {
    Sandbox box;
    box.Data(data);
    const Result r = box.Run(options);
    EXPECT_EQ(r.Status, "UNKOWN_ERROR") << options << "\n" << r.Run.log;
    // No system value may be published once an output has failed, even if the levels were already
    // worked out.
    EXPECT_EQ(r.SystemTexts, std::vector<std::string>(5, ".")) << options;
    EXPECT_FALSE(r.Has("the host released")) << options;
    EXPECT_FALSE(r.Has("open; the host")) << options;
  }
}

TEST(GantorRobustness, ExtremeInputsEndNormally) {
  // Values at the edges of what the row checks accept: huge demand and
  // lead times, tiny and huge variances and weights, levels far beyond the
  // demand. Whatever the status, the step ends and publishes it.
  const char* rows[] = {
      "A,2147483647,2147483647,1,1,1,2147483647,0.5,1e30,100",
      "A,1e-8,1e-8,1,1,1,0,0.5,1,5",
      "A,2,1e300,1,1,1,0,0.5,1,5",
      "A,5,5,2147483647,2147483647,2147483647,0,0.999999,1,2147483647",
      "A,3,3,1e-7,1e-7,1e-7,5,0.9999999,1e-300,1e38",
      "A,1000000,1,1,1,1,3,0.99,1,1000000",
  };
  // Each row meets each option string, 6 * 7 = 42 runs. In the first row the lead time plus one
  // already exceeds the range of a 32-bit int, and the demand over that time is 2147483647 *
  // 2147483648, about 4.6e18.
  for (const char* row : rows) {
    for (const char* options :
         {"data=d.items budget=1e38 out=d.o", "data=d.items budget=3 servicetype=br out=d.o",
          "data=d.items budget=3 servicetype=fr demandmodel=continuous out=d.o",
          "data=d.items objective=min systemsl=0.9999999 out=d.o",
          "data=d.items objective=min systemsl=0.5 demandmodel=continuous out=d.o",
          "data=d.items objective=eval sysout=d.s indout=d.i",
          "data=d.items objective=eval sysout=d.s indout=d.i demandmodel=continuous mincv=0 "
          "maxcv=1e6"}) {
      // A new sandbox for each pair makes sure that a data set found below was written by this run
      // and not by an earlier one.
      Sandbox box;
      box.Data(
          std::string("SkuLoc,DemandMean,DemandVar,UnitCost,HoldingCost,PenaltyCost,Leadtime,MinSL,"
                      "WeightFactor,Outl\n") +
          row + "\n");
      const Result r = box.Run(options);
      const std::string what = std::string(row) + " / " + options + "\n" + r.Run.log;
      // Stops the whole test at the first program that breaks off. The text in what names the row
      // and the options that caused it.
      ASSERT_TRUE(tov::test::RanToEnd(r.Run)) << what;
      // Which status comes out is left open on purpose; it only has to be there.
      EXPECT_FALSE(r.Status.empty()) << what;
      EXPECT_TRUE(r.Has("NOTE: PROC GANTOR used")) << what;
      EXPECT_FALSE(r.Has("the host released")) << what;
      if (r.Status == "SUCCESSFUL") {
        // Whatever was written is made of numbers, not NaN or infinities.
        for (const char* name : {"o", "i", "s"}) {
          // MAX and MIN write o, EVAL writes i and s, so some of the names are absent after any
          // given run.
          if (!box.Exists(name)) continue;
          const auto t = box.Out(name);
          for (const auto& rowValues : t.Rows) {
            for (std::size_t c = 0; c < t.Vars.size(); ++c) {
              // Character columns such as the item name have no number to test.
              if (t.Vars[c].type != tov::host::VarType::Numeric) continue;
              EXPECT_TRUE(std::isfinite(rowValues[c].number))
                  << what << " column " << t.Vars[c].name;
            }
          }
        }
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Output layouts
// ---------------------------------------------------------------------------

struct ColumnSpec {
  // The expected description of one column. Length is 8 for the numeric columns and the text width
  // for character ones.
  const char* Name;
  tov::host::VarType Type;
  int Length;
  const char* Label;
};

// Columns are compared by position, so their order counts as part of the layout. A failed ASSERT
// leaves only this function, and the calling test goes on with the next data set.
void ExpectLayout(tov::host::Library& lib, const std::string& member,
                  const std::vector<ColumnSpec>& expected) {
  std::string error;
  auto reader = lib.OpenRead(member, error);
  ASSERT_TRUE(reader) << member << ": " << error;
  const auto& vars = reader->Variables();
  // The counts must agree before the loop, which uses one index for both lists.
  ASSERT_EQ(vars.size(), expected.size()) << member;
  for (std::size_t i = 0; i < vars.size(); ++i) {
    EXPECT_EQ(vars[i].name, expected[i].Name) << member;
    EXPECT_EQ(vars[i].type, expected[i].Type) << member << " " << vars[i].name;
    EXPECT_EQ(vars[i].length, expected[i].Length) << member << " " << vars[i].name;
    EXPECT_EQ(vars[i].label, expected[i].Label) << member << " " << vars[i].name;
  }
}

// The outputs go to an SQLite library because CSV text does not keep column lengths and labels.
// Three steps, one per objective, fill a single database, which is opened after the program has
// ended.
TEST(GantorOutputs, ColumnsTypesLengthsAndLabels) {
  using tov::host::VarType;
  const VarType num = VarType::Numeric, chr = VarType::Character;
  Sandbox box;
  // SkuLoc of length 7; one item gives a 1025 message.
  box.Data(
      "SkuLoc,DemandMean,DemandVar,UnitCost,HoldingCost,PenaltyCost,Leadtime,Outl\n"
      "A1,2,2,1,1,4,0,3\nBBBBBBB,3,30,2,1,9,1,5\n");
  // SKULOC takes its length from the data, 7 for BBBBBBB, while the message data set uses a fixed
  // 256 for the same name. The status column is 10 wide, just enough for SUCCESSFUL.
  const Result r = box.RunProgram(
      "libname d 'd';\nlibname q sqlite 'q.db';\n"
      "proc gantor data=d.items out=q.maxout curve=q.maxcurve message=q.msg budget=6; run;\n"
      "proc gantor data=d.items objective=min out=q.minout curve=q.mincurve systemsl=0.9; run;\n"
      "proc gantor data=d.items objective=eval sysout=q.sys indout=q.ind; run;\n");
  // One check covers all three steps. After an error some members could be missing, and the layout
  // failures would hide the cause.
  ASSERT_FALSE(r.Has("ERROR")) << r.Run.log;
  std::string error;
  auto lib = tov::host::OpenSqliteLibrary(box.Box().Path("q.db").string(), error);
  ASSERT_TRUE(lib) << error;
  ExpectLayout(*lib, "maxout",
               {{"SKULOC", chr, 7, "SkuLoc"},
                {"ORDERUPTOLEVEL", num, 8, "Order-Up-To Level"},
                {"READYRATE", num, 8, "Ready Rate"},
                {"BACKORDERRATIO", num, 8, "Backorder Ratio"},
                {"FILLRATE", num, 8, "Fill Rate"},
                {"PURCHASECOST", num, 8, "Purchase Cost"},
                {"_STATUS_", chr, 10, "Status of the procedure"}});
  ExpectLayout(*lib, "minout",
               {{"SKULOC", chr, 7, "SkuLoc"},
                {"ORDERUPTOLEVEL", num, 8, "Order-Up-To Level"},
                {"READYRATE", num, 8, "Ready Rate"},
                {"_STATUS_", chr, 10, "Status of the procedure"}});
  ExpectLayout(*lib, "maxcurve",
               {{"SYS_READYRATE", num, 8, "System ReadyRate"},
                {"SYS_PURCHASECOST", num, 8, "System purchase cost"}});
  ExpectLayout(
      *lib, "mincurve",
      {{"SYS_READYRATE", num, 8, "System ReadyRate"}, {"SYS_INVCOST", num, 8, "Total Cost"}});
  ExpectLayout(*lib, "sys",
               {{"SYS_RR", num, 8, "SYSTEM READY RATE"},
                {"SYS_BUDGET", num, 8, "SYSTEM BUDGET"},
                {"SYS_COST", num, 8, "SYSTEM COST"},
                {"SYS_BR", num, 8, "SYSTEM BACKORDERRATIO"},
                {"SYS_FR", num, 8, "SYSTEM FILLRATE"}});
  ExpectLayout(*lib, "ind",
               {{"SKULOC", chr, 7, "SKU ID"},
                {"ORDERQTY", num, 8, "Order Quantity"},
                {"RR", num, 8, "Ready Rate"},
                {"D_TYPE", num, 8, "Fitting ID"},
                {"TOTAL_COST", num, 8, "Total Cost"},
                {"BUDGET", num, 8, "Purchase Budget"},
                {"BR", num, 8, "Backorder Ratio"},
                {"FR", num, 8, "Fill Rate"}});
  ExpectLayout(*lib, "msg",
               {{"Msg_No", num, 8, "Message ID"},
                {"SKULOC", chr, 256, "SKU ID"},
                {"MSG", chr, 256, "Message"}});
}

// Without OUT= the result goes to a data set named by the host in the work directory. The file is
// therefore read by its path and not through the library d.
TEST(GantorOutputs, DefaultOutputDataSetOfTheHost) {
  Sandbox box;
  box.Data("SkuLoc,DemandMean,DemandVar,UnitCost,Leadtime\nA,2,2,1,0\n");
  const Result r = box.Run("data=d.items budget=2", "--work w");
  EXPECT_EQ(r.Status, "SUCCESSFUL");
  EXPECT_TRUE(r.Has("NOTE 748-3005"));
  const auto t = gantor_test::ReadCsv(box.Box().Path("w/data1.csv").string());
  ASSERT_TRUE(t.Ok) << t.Error << "\n" << r.Run.log;
  ASSERT_EQ(t.Rows.size(), 1u);
  // A budget of 2 at a unit cost of 1 buys two units, which shows that the file holds the result
  // of this step.
  EXPECT_EQ(t.Num(0, "ORDERUPTOLEVEL"), 2);
}

}  // namespace
