// What a planner meets first, through the tov command on CSV files and on
// an SQLite library: numbers held as text, numeric codes, rows of a network
// that are apart, the summary every step ends with, the own demand of an
// upstream SKU-location, the program reader and the tov command itself.

#include <cstdio>

#include "host/core/log.h"
#include "tests/planner/planner_util.h"

namespace tov::planner {
namespace {

// One VELT step on library D with OUT= and MESSAGE= in the sandbox folder.
struct VeltRun {
  TovResult Result;
  CsvTable Out, Messages;
};

VeltRun RunVelt(const TovSandbox& box, const std::string& libname, const std::string& options) {
  std::filesystem::remove(box.Path("out.csv"));
  std::filesystem::remove(box.Path("msgs.csv"));
  VeltRun run;
  run.Result = box.Run(libname +
                       "libname o '.';\n"
                       "proc velt nodedata=d.nodes arcdata=d.arcs demanddata=d.demand "
                       "out=o.out message=o.msgs " +
                       options + ";\nrun;\n");
  // Identifiers and texts as written (a code such as 0042 stays text).
  run.Out = ReadCsv(box.Path("out.csv"), {"NetworkID", "SkuLoc", "Description"});
  run.Messages = ReadCsv(box.Path("msgs.csv"),
                         {"Dataset", "NetworkID", "SkuLoc", "Predecessor", "Successor", "Message"});
  return run;
}

// Writes NODEDATA, ARCDATA and DEMANDDATA for the engine and runs a step.
VeltRun RunVeltOn(const TovSandbox& box, Engine e, const std::string& nodes,
                  const std::string& arcs, const std::string& demand,
                  const std::string& options = "objective=evalisl") {
  const std::string lib =
      WriteInputs(box, e, {{"nodes", nodes}, {"arcs", arcs}, {"demand", demand}});
  return RunVelt(box, lib, options);
}

std::string Trace(Engine e, const TovResult& r) {
  return EngineName(e) + std::string("\n") + r.log;
}

// "MessageNo Dataset NetworkID" of every MESSAGE= row.
std::vector<std::string> MessageKeys(const CsvTable& t) {
  std::vector<std::string> out;
  for (std::size_t r = 1; r <= t.Rows.size(); ++r)
    out.push_back(Cell(t, r, "MessageNo") + " " + Cell(t, r, "Dataset") + " " +
                  Cell(t, r, "NetworkID"));
  return out;
}

// The _STATUS_ of the first output row of each network, in output order.
std::vector<std::string> Statuses(const CsvTable& out) {
  std::vector<std::string> s;
  std::string last;
  for (std::size_t r = 1; r <= out.Rows.size(); ++r) {
    const std::string id = Cell(out, r, "NetworkID");
    if (id != last) s.push_back(id + " " + Cell(out, r, "_STATUS_"));
    last = id;
  }
  return s;
}

// ---------------------------------------------------------------------------
// Numbers held as text
// ---------------------------------------------------------------------------

// One field that is no number turns a whole CSV column into text (and an
// SQLite column declared TEXT is text anyway). The other fields of the
// column are still numbers; each one that is not fails its own network
// with a message naming the variable, the value and the row.
TEST(PlannerData, NumbersHeldAsTextAreReadByTheNumberRules) {
  for (Engine e : kEngines) {
    TovSandbox box;
    const VeltRun run =
        RunVeltOn(box, e,
                  "NETWORKID$,SKULOC$,LEADTIME$,HOLDINGCOST,SERVICELEVEL$\n"
                  "G,A,1,1,0.9\nB1,A,1,1,0.9\nB2,A,1,1,95%\nB3,A,1,1,0.9\nB4,A,2d,1,0.9\n",
                  "NETWORKID$,PREDECESSOR$,SUCCESSOR$\n"
                  "G,EXTERNAL,A\nB1,EXTERNAL,A\nB2,EXTERNAL,A\nB3,EXTERNAL,A\nB4,EXTERNAL,A\n",
                  "NETWORKID$,SKULOC$,MEAN$,VARIANCE$\n"
                  "G,A, 12 ,20\nB1,A,\"1,500\",20\nB2,A,5,5\nB3,A,5,n/a\nB4,A,5,5\n");
    SCOPED_TRACE(Trace(e, run.Result));
    EXPECT_EQ(run.Result.exit_code, 1);
    EXPECT_EQ(MessageKeys(run.Messages),
              (std::vector<std::string>{"1039 DEMANDDATA B1", "1039 NODEDATA B2",
                                        "1039 DEMANDDATA B3", "1039 NODEDATA B4"}));
    // Demand rows are lines 2 to 6, node rows likewise.
    const std::string expected[4] = {
        "\"1,500\" of MEAN is not a number (" + PlaceOf(e, "demand", 2) + ")",
        "\"95%\" of SERVICELEVEL is not a number (" + PlaceOf(e, "nodes", 3) + ")",
        "\"n/a\" of VARIANCE is not a number (" + PlaceOf(e, "demand", 4) + ")",
        "\"2d\" of LEADTIME is not a number (" + PlaceOf(e, "nodes", 5) + ")"};
    for (std::size_t k = 0; k < 4 && k < run.Messages.Rows.size(); ++k)
      EXPECT_NE(Cell(run.Messages, k + 1, "Message").find(expected[k]), std::string::npos)
          << Cell(run.Messages, k + 1, "Message");
    EXPECT_EQ(Statuses(run.Out),
              (std::vector<std::string>{"G SUCCESSFUL", "B1 INVD_VALUE", "B2 INVD_VALUE",
                                        "B3 INVD_VALUE", "B4 INVD_VALUE"}));
    // G's demand came from text: " 12 " and "20" (the mean of a leaf SKU-
    // location as given, per period).
    EXPECT_EQ(Cell(run.Out, 1, "ExternalDemandMean"), "12");
    EXPECT_EQ(Cell(run.Out, 1, "ExternalDemandVar"), "20");
    // The SERVICELEVEL column holds text; G's 0.9 is its target.
    EXPECT_EQ(Cell(run.Out, 1, "ReadyRate"), "0.9");
  }
}

// Store and network codes written as numbers identify SKU-locations and
// networks by their text.
TEST(PlannerData, NumericCodesIdentifyNetworksAndSkuLocations) {
  for (Engine e : kEngines) {
    TovSandbox box;
    const VeltRun run = RunVeltOn(box, e,
                                  "NETWORKID,SKULOC,LEADTIME,HOLDINGCOST,SERVICELEVEL\n"
                                  "101,1000,2,1,0.9\n101,2001,1,2,0.95\n7,5,1,1,0.9\n",
                                  "NETWORKID,PREDECESSOR$,SUCCESSOR\n"
                                  "101,EXTERNAL,1000\n101,1000,2001\n7,EXTERNAL,5\n",
                                  "NETWORKID,SKULOC,MEAN,VARIANCE\n101,2001,10,20\n7,5,3,3\n");
    SCOPED_TRACE(Trace(e, run.Result));
    EXPECT_EQ(run.Result.exit_code, 0);
    EXPECT_EQ(MessageKeys(run.Messages), std::vector<std::string>{});
    ASSERT_EQ(run.Out.Rows.size(), 3u);
    // Leaf 2001 first, then its supplier 1000 one echelon up.
    EXPECT_EQ(Cell(run.Out, 1, "NetworkID") + "/" + Cell(run.Out, 1, "SkuLoc") + "/" +
                  Cell(run.Out, 1, "Echelon"),
              "101/2001/1");
    EXPECT_EQ(Cell(run.Out, 2, "SkuLoc") + "/" + Cell(run.Out, 2, "Echelon"), "1000/2");
    EXPECT_EQ(Cell(run.Out, 3, "NetworkID") + "/" + Cell(run.Out, 3, "SkuLoc"), "7/5");
    EXPECT_EQ(Statuses(run.Out), (std::vector<std::string>{"101 SUCCESSFUL", "7 SUCCESSFUL"}));
    // 1000 serves 2001's demand: internal demand 10 per period.
    EXPECT_EQ(Cell(run.Out, 2, "InternalDemandMean"), "10");
    EXPECT_TRUE(run.Result.Has("NOTE 748-314: Summary: 2 networks read, 2 computed,"));
    EXPECT_FALSE(run.Result.Has("748-315") || run.Result.Has("748-316") ||
                 run.Result.Has("748-317"));
  }
}

// GANTOR requires a character SkuLoc; item codes that look like numbers
// are kept as text, leading zeros and all, when the CSV library says so.
TEST(PlannerData, GantorItemCodesAsTextWithLibnameText) {
  const std::string items =
      "SkuLoc,DemandMean,DemandVar,UnitCost,Leadtime\n0042,2,2,1,0\n1000,3,3,2,1\n";
  const std::string step = "proc gantor data=d.items objective=max budget=10 out=d.levels; run;\n";
  for (Engine e : kEngines) {
    TovSandbox box;
    const std::string lib = WriteInputs(box, e, {{"items", items}});
    TovResult r = box.Run(lib + step);
    SCOPED_TRACE(Trace(e, r));
    EXPECT_TRUE(r.Has("ERROR 748-3003: Type not valid: variable SkuLoc"));
    EXPECT_TRUE(r.Has("NOTE 748-3017:"));
    EXPECT_TRUE(r.Has("ERROR 748-3019: GANTOR ended with status DATA_ERROR"));
    EXPECT_EQ(r.exit_code, 1);
  }
  TovSandbox box;
  box.Write("items.csv", items);
  TovResult r = box.Run("libname d '.' text=(SkuLoc);\n" + step + "%put &gantor;\n");
  EXPECT_EQ(r.exit_code, 0) << r.log;
  EXPECT_TRUE(r.Has("STATUS=SUCCESSFUL")) << r.log;
  const CsvTable levels = ReadCsv(box.Path("levels.csv"), {"SkuLoc"});
  ASSERT_EQ(levels.Rows.size(), 2u) << r.log;
  EXPECT_EQ(Cell(levels, 1, "SKULOC"), "0042");
  EXPECT_EQ(Cell(levels, 2, "SKULOC"), "1000");

  // Several names, and what TEXT= does not accept.
  r = box.Run("libname d '.' text=(Leadtime, SkuLoc);\n" + step);
  EXPECT_TRUE(r.Has("variable Leadtime")) << r.log;  // 3003: Leadtime must be numeric
  struct Bad {
    const char* statement;
    const char* says;
  } bad[] = {
      {"libname d sqlite 'x.db' text=(SkuLoc);", "TEXT= applies to CSV libraries only"},
      {"libname d '.' text=(1abc);", "\"1abc\" is not a valid variable name"},
      {"libname d '.' text=(SkuLoc;", "TEXT= needs a closing parenthesis"},
      {"libname d '.' width=3;", "LIBNAME option WIDTH= is not known"},
  };
  for (const Bad& b : bad) {
    r = box.Run(std::string(b.statement) + "\n");
    EXPECT_EQ(r.exit_code, 1) << b.statement << "\n" << r.log;
    EXPECT_TRUE(r.Has(b.says)) << b.statement << "\n" << r.log;
  }
}

// ---------------------------------------------------------------------------
// Rows of a network apart
// ---------------------------------------------------------------------------

// Rows exported from SQL in no particular order: the network whose rows
// come back after another network's is named with the place where they
// come back, and no network is processed (none would be right).
TEST(PlannerData, RowsOfANetworkApartAreReportedWhereTheyComeBack) {
  for (Engine e : kEngines) {
    TovSandbox box;
    const VeltRun run =
        RunVeltOn(box, e,
                  "NETWORKID$,SKULOC$,LEADTIME,HOLDINGCOST,SERVICELEVEL\n"
                  "PUMPS,W,2,1,0.9\nVALVES,V,1,2,0.95\nPUMPS,R,1,2,0.95\n",
                  "NETWORKID$,PREDECESSOR$,SUCCESSOR$\n"
                  "PUMPS,EXTERNAL,W\nPUMPS,W,R\nVALVES,EXTERNAL,V\n",
                  "NETWORKID$,SKULOC$,MEAN,VARIANCE\nPUMPS,R,10,20\nVALVES,V,10,20\n");
    SCOPED_TRACE(Trace(e, run.Result));
    EXPECT_EQ(run.Result.exit_code, 1);
    ASSERT_EQ(MessageKeys(run.Messages), std::vector<std::string>{"1040 NODEDATA "});
    EXPECT_NE(Cell(run.Messages, 1, "Message")
                  .find("network PUMPS are not together: " + PlaceOf(e, "nodes", 3) +
                        " starts a second run"),
              std::string::npos)
        << Cell(run.Messages, 1, "Message");
    EXPECT_FALSE(run.Result.Has("748-1036") || run.Result.Has("748-1026") ||
                 run.Result.Has("No further"));
    EXPECT_TRUE(run.Result.Has("ERROR 748-316"));
    EXPECT_FALSE(box.Exists("out.csv"));
  }
}

// Networks listed in another order in one input: reading stops at the
// first disagreement and the step says that the rest was not processed.
TEST(PlannerData, InputsInAnotherOrderStopTheReading) {
  for (Engine e : kEngines) {
    TovSandbox box;
    const VeltRun run = RunVeltOn(
        box, e, "NETWORKID$,SKULOC$,LEADTIME,HOLDINGCOST,SERVICELEVEL\nA,X,1,1,0.9\nB,X,1,1,0.9\n",
        "NETWORKID$,PREDECESSOR$,SUCCESSOR$\nA,EXTERNAL,X\nB,EXTERNAL,X\n",
        "NETWORKID$,SKULOC$,MEAN,VARIANCE\nB,X,4,4\nA,X,4,4\n");
    SCOPED_TRACE(Trace(e, run.Result));
    EXPECT_EQ(MessageKeys(run.Messages), std::vector<std::string>{"1026  "});
    EXPECT_TRUE(run.Result.Has("NOTE 748-314: Summary: 0 networks read,"));
    EXPECT_TRUE(run.Result.Has("ERROR 748-317"));
    EXPECT_TRUE(run.Out.Ok) << run.Out.Error;
    EXPECT_EQ(run.Out.Rows.size(), 0u);  // the header only
  }
}

// ---------------------------------------------------------------------------
// The summary a step ends with
// ---------------------------------------------------------------------------

// Networks: G computed; B fails (LEADTIME -1: message 1023); C computed with
// one variance lowered to MAXCV= (mean 10, variance 400: cv 2 > 1, message
// 1025) and one raised to MINCV= (mean 10, variance 0.0001: cv 0.001 < 0.01,
// message 1022); Z has no demand (message 1027) and is written as inactive.
// Four data messages in all, none in the log with MAXMESSAGES=0, and the
// failed network still makes the exit status 1.
TEST(PlannerSummary, VeltEndsWithItsCountsAndAnErrorWhenANetworkFailed) {
  const std::vector<Input> inputs = {
      {"nodes",
       "NETWORKID$,SKULOC$,LEADTIME,HOLDINGCOST,SERVICELEVEL\n"
       "G,A,1,1,0.9\nB,A,-1,1,0.9\nC,R1,1,2,0.9\nC,R2,1,2,0.9\nC,W,1,1,0.9\nZ,A,1,1,0.9\n"},
      {"arcs",
       "NETWORKID$,PREDECESSOR$,SUCCESSOR$\n"
       "G,EXTERNAL,A\nB,EXTERNAL,A\nC,EXTERNAL,W\nC,W,R1\nC,W,R2\nZ,EXTERNAL,A\n"},
      {"demand",
       "NETWORKID$,SKULOC$,MEAN,VARIANCE\n"
       "G,A,10,20\nB,A,10,20\nC,R1,10,400\nC,R2,10,0.0001\nZ,A,0,0\n"}};
  for (Engine e : kEngines) {
    TovSandbox box;
    const std::string lib = WriteInputs(box, e, inputs);
    VeltRun run = RunVelt(box, lib, "objective=evalisl maxmessages=0");
    SCOPED_TRACE(Trace(e, run.Result));
    EXPECT_EQ(run.Result.exit_code, 1);
    EXPECT_EQ(run.Messages.Rows.size(), 4u);
    EXPECT_FALSE(run.Result.Has("748-1023"));
    EXPECT_TRUE(run.Result.Has(
        "NOTE 748-314: Summary: 4 networks read, 2 computed, 1 without demand, 1 failed on "
        "invalid data, 0 failed for lack of memory; 4 data messages not written to the log "
        "because of MAXMESSAGES=; demand variance raised to meet MINCV= in 1 rows and "
        "lowered to meet MAXCV= in 1 rows."));
    EXPECT_TRUE(run.Result.Has(
        "ERROR 748-315: 1 of 4 networks failed (1 on invalid data, 0 for lack of memory)."));
    EXPECT_EQ(Statuses(run.Out), (std::vector<std::string>{"G SUCCESSFUL", "B INVD_VALUE",
                                                           "C SUCCESSFUL", "Z SUCCESSFUL"}));
    // Within the limit the messages are logged and counted as such; with
    // warnings only the run succeeds.
    run = RunVelt(box, lib, "objective=evalisl networkcnt=1");
    EXPECT_EQ(run.Result.exit_code, 0);
    EXPECT_TRUE(run.Result.Has("Summary: 1 networks read, 1 computed, 0 without demand"));
    EXPECT_TRUE(run.Result.Has("; 0 data messages not written"));
  }
}

// GANTOR: items read, the status, counted messages kept out of the log and
// clipped variances. B2: lead time 1 gives mean 6 and variance 200 over the
// protection interval, cv 2.36 > MAXCV=1 (lowered); C3: DemandMean -1
// (message 3015).
TEST(PlannerSummary, GantorEndsWithItsCountsAndAnErrorUnlessSuccessful) {
  const std::string good =
      "SkuLoc$,DemandMean,DemandVar,UnitCost,Leadtime\nA1,2,2,1,0\nB2,3,100,2,1\n";
  const std::string step =
      "proc gantor data=d.items objective=max budget=10 out=d.levels maxmessages=0; run;\n";
  for (Engine e : kEngines) {
    TovSandbox box;
    std::string lib = WriteInputs(box, e, {{"items", good + "C3,-1,1,1,0\n"}});
    TovResult r = box.Run(lib + step);
    SCOPED_TRACE(Trace(e, r));
    EXPECT_FALSE(r.Has("748-3015"));
    EXPECT_TRUE(r.Has(
        "NOTE 748-3018: Summary: 3 items read, status DATA_ERROR; 1 messages not written to the "
        "log because of MAXMESSAGES=; demand variance raised to meet MINCV= for 0 items and "
        "lowered to meet MAXCV= for 0 items."));
    EXPECT_TRUE(r.Has("ERROR 748-3019: GANTOR ended with status DATA_ERROR"));
    EXPECT_EQ(r.exit_code, 1);

    TovSandbox ok;
    lib = WriteInputs(ok, e, {{"items", good}});
    r = ok.Run(lib + step);
    EXPECT_TRUE(r.Has("Summary: 2 items read, status SUCCESSFUL; 1 messages not written"))
        << r.log;  // the 1025 of B2
    EXPECT_TRUE(r.Has("raised to meet MINCV= for 0 items and lowered to meet MAXCV= for 1 items"))
        << r.log;
    EXPECT_FALSE(r.Has("748-3019"));
    EXPECT_EQ(r.exit_code, 0) << r.log;
  }
}

// ---------------------------------------------------------------------------
// Outputs
// ---------------------------------------------------------------------------

// A distribution centre W that also sells: its own demand (5, 10) shows as
// external demand next to what its stores R1 (10, 20) and R2 (6, 12) order
// from it (16, 32). W is supplied by EXTERNAL, so it waits for nothing and
// its pipeline is its lead time 2 times all the demand it serves: 2 (16 + 5)
// = 42. R1 sells only what its customers buy: external (10, 20), internal 0.
TEST(PlannerOutput, UpstreamDemandOfItsOwnIsShown) {
  for (Engine e : kEngines) {
    TovSandbox box;
    const VeltRun run =
        RunVeltOn(box, e,
                  "NETWORKID$,SKULOC$,LEADTIME,HOLDINGCOST,SERVICELEVEL\n"
                  "N,W,2,1,0.9\nN,R1,1,2,0.95\nN,R2,1,2,0.95\n",
                  "NETWORKID$,PREDECESSOR$,SUCCESSOR$\nN,EXTERNAL,W\nN,W,R1\nN,W,R2\n",
                  "NETWORKID$,SKULOC$,MEAN,VARIANCE\nN,R1,10,20\nN,R2,6,12\nN,W,5,10\n");
    SCOPED_TRACE(Trace(e, run.Result));
    ASSERT_EQ(run.Out.Rows.size(), 3u);
    ASSERT_EQ(Cell(run.Out, 3, "SkuLoc"), "W");
    EXPECT_EQ(Cell(run.Out, 3, "ExternalDemandMean"), "5");
    EXPECT_EQ(Cell(run.Out, 3, "ExternalDemandVar"), "10");
    EXPECT_EQ(Cell(run.Out, 3, "InternalDemandMean"), "16");
    EXPECT_EQ(Cell(run.Out, 3, "InternalDemandVar"), "32");
    EXPECT_EQ(Cell(run.Out, 3, "PipelineMean"), "42");
    ASSERT_EQ(Cell(run.Out, 1, "SkuLoc"), "R1");
    EXPECT_EQ(Cell(run.Out, 1, "ExternalDemandMean"), "10");
    EXPECT_EQ(Cell(run.Out, 1, "InternalDemandMean"), "0");
  }
}

// ---------------------------------------------------------------------------
// Memory
// ---------------------------------------------------------------------------

// Every failed allocation of a step that converts values (numeric codes,
// means held as text, one of which is no number) ends in a reported memory
// failure, without a crash or anything left for the host to release.
TEST(PlannerMemory, EveryFailedAllocationWithConvertedValuesEndsCleanly) {
  TovSandbox box;
  const std::string lib = WriteInputs(
      box, Engine::Csv,
      {{"nodes",
        "NETWORKID,SKULOC,LEADTIME,HOLDINGCOST,SERVICELEVEL\n101,1000,2,1,0.9\n"
        "101,2001,1,2,0.95\n102,1,1,1,0.9\n"},
       {"arcs",
        "NETWORKID,PREDECESSOR,SUCCESSOR\n101,EXTERNAL,1000\n101,1000,2001\n102,EXTERNAL,1\n"},
       {"demand", "NETWORKID,SKULOC,MEAN,VARIANCE\n101,2001,\"1,5\",20\n102,1,12,20\n"}});
  const std::string prog = lib +
                           "proc velt nodedata=d.nodes arcdata=d.arcs demanddata=d.demand "
                           "out=d.out message=d.msgs objective=evalisl; run;\n";
  const TovResult base = box.Run(prog, "--alloc-stats");
  ASSERT_TRUE(base.Has("748-1039")) << base.log;
  const int requests = base.MemoryRequests();
  ASSERT_GT(requests, 0) << base.log;
  for (int n = 1; n <= requests; ++n) {
    const TovResult r = box.Run(prog, "--fail-alloc " + std::to_string(n));
    ASSERT_TRUE(RanToEnd(r)) << "N=" << n;
    EXPECT_FALSE(r.Has("the host released")) << "N=" << n << "\n" << r.log;
    EXPECT_TRUE(r.Has("748-1012") || r.Has("748-300") || r.Has("ended with code 1016"))
        << "N=" << n << "\n"
        << r.log;
    // A network that memory stopped while it was begun or read counts among
    // the networks read: the summary never says that more failed than were
    // read.
    const std::size_t at = r.log.find("ERROR 748-315: ");
    if (at != std::string::npos) {
      int failed = -1, read = -1;
      ASSERT_EQ(std::sscanf(r.log.c_str() + at, "ERROR 748-315: %d of %d", &failed, &read), 2);
      EXPECT_LE(failed, read) << "N=" << n << "\n" << r.log;
    }
  }
}

// ---------------------------------------------------------------------------
// The program reader and the tov command
// ---------------------------------------------------------------------------

// An editor's byte order mark is no statement; a LIBNAME without its ";"
// is an error that names the statement it ran into, which still runs.
TEST(PlannerProgram, ByteOrderMarkAndAForgottenSemicolon) {
  TovSandbox box;
  TovResult r = box.Run("\xEF\xBB\xBF%put hello;\n");
  EXPECT_EQ(r.exit_code, 0) << r.log;
  EXPECT_TRUE(r.Has("hello")) << r.log;

  box.Write("items.csv", "SkuLoc,DemandMean,DemandVar,UnitCost,Leadtime\nA1,2,2,1,0\n");
  r = box.Run("libname d '.'\nproc gantor data=d.items budget=3 out=d.levels;\nrun;\n");
  EXPECT_EQ(r.exit_code, 1) << r.log;
  EXPECT_TRUE(
      r.Has("ERROR: line 1: the LIBNAME statement is not ended by a semicolon; it is "
            "taken to end before PROC on line 2."))
      << r.log;
  EXPECT_EQ(ReadCsv(box.Path("levels.csv")).Rows.size(), 1u) << r.log;

  // OPTIONS likewise; a library named like a keyword is no keyword.
  r = box.Run("options debug=''\nlibname run '.';\n%put done;\n");
  EXPECT_TRUE(
      r.Has("the OPTIONS statement is not ended by a semicolon; it is taken to end "
            "before LIBNAME on line 2."))
      << r.log;
  EXPECT_TRUE(r.Has("Library RUN is .")) << r.log;
  EXPECT_TRUE(r.Has("done")) << r.log;
}

TEST(PlannerProgram, TheCommandSaysWhyItCannotRunAProgram) {
  TovSandbox box;
  TovResult r = RunTov(box, "run missing.tov");
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_TRUE(r.Has("cannot run the program: there is no file missing.tov")) << r.log;
  std::filesystem::create_directory(box.Path("folder.tov"));
  r = RunTov(box, "run folder.tov");
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_TRUE(r.Has("folder.tov is a directory")) << r.log;
  if (geteuid() != 0) {  // root reads anything
    box.Write("locked.tov", "%put x;\n");
    std::filesystem::permissions(box.Path("locked.tov"), std::filesystem::perms::none);
    r = RunTov(box, "run locked.tov");
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_TRUE(r.Has("cannot read locked.tov: Permission denied")) << r.log;
  }
  r = RunTov(box, "--version");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.log, std::string("tov ") + TOV_VERSION + "\n");
}

// A file saved with semicolons or tabs between its fields has a header of
// one invalid name; the message says what the separator must be.
TEST(PlannerProgram, CsvHeadersWithAnotherSeparatorGetAHint) {
  struct Case {
    const char* header;
    const char* hint;
  } cases[] = {
      {"NETWORKID;SKULOC;LEADTIME", "the header has no commas but holds semicolons"},
      {"NETWORKID\tSKULOC\tLEADTIME", "the header has no commas but holds tabs"},
  };
  for (const Case& c : cases) {
    TovSandbox box;
    box.Write("nodes.csv", std::string(c.header) + "\nN;A;1\n");
    TovResult r = box.Run(
        "proc velt nodedata='nodes.csv' arcdata='nodes.csv' demanddata='nodes.csv'; run;\n");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(r.Has(c.hint)) << r.log;
  }
  {
    // A header longer than a name may be: the separator is said first, and
    // the name error after it only explains.
    TovSandbox box;
    box.Write("nodes.csv", "NETWORKID;SKULOC;LEADTIME;HOLDINGCOST;SERVICELEVEL\nN;A;1;1;0.9\n");
    TovResult r = box.Run("proc velt nodedata='nodes.csv' objective=evalisl; run;\n");
    EXPECT_EQ(r.exit_code, 1);
    const std::size_t hint = r.log.find("the header has no commas but holds semicolons");
    const std::size_t name = r.log.find("longer than 32 characters");
    ASSERT_NE(hint, std::string::npos) << r.log;
    ASSERT_NE(name, std::string::npos) << r.log;
    EXPECT_LT(hint, name) << r.log;
  }
  // A one-column file with a valid name gets no hint.
  TovSandbox box;
  box.Write("one.csv", "bad name\n1\n");
  TovResult r = box.Run("proc velt nodedata='one.csv'; run;\n");
  EXPECT_TRUE(r.Has("invalid variable name")) << r.log;
  EXPECT_FALSE(r.Has("has no commas")) << r.log;
}

// `tov messages` lists every entry of the catalogue with its severity, text
// and meaning; numbers select entries.
TEST(PlannerProgram, TheMessagesVerbListsTheCatalogue) {
  TovSandbox box;
  TovResult r = RunTov(box, "messages");
  ASSERT_EQ(r.exit_code, 0) << r.log;
  const std::vector<host::CatalogueListing> all = host::Catalogue::Builtin().Listing();
  ASSERT_GT(all.size(), 70u);
  for (const host::CatalogueListing& m : all) {
    const std::string head = std::to_string(m.set) + "-" + std::to_string(m.number) + "  " +
                             host::SeverityWord(m.severity) + "\n    " + m.text + "\n";
    EXPECT_TRUE(r.Has(head)) << head;
    EXPECT_FALSE(m.meaning.empty()) << m.set << "-" << m.number << " has no meaning";
  }
  r = RunTov(box, "messages 748-1039 1040");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.Count("\n748-"), 1) << r.log;  // 1040 follows the first line's 1039
  EXPECT_TRUE(r.log.rfind("748-1039  ERROR", 0) == 0) << r.log;
  EXPECT_TRUE(r.Has("748-1040  ERROR")) << r.log;
  EXPECT_TRUE(r.Has("is character in its data set")) << r.log;  // the meaning of 1039
  EXPECT_EQ(RunTov(box, "messages 4242").exit_code, 1);
  EXPECT_EQ(RunTov(box, "messages seven").exit_code, 2);
}

}  // namespace
}  // namespace tov::planner
