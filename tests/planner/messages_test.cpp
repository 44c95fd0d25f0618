// What the log tells a planner, through the tov command on CSV files and on
// an SQLite library: series with gaps named (1045) without changing the
// plan, repeated messages folded after the first five of a number, hints
// after messages whose cause is plain, and the catalogue listing every one.

#include "tests/planner/planner_util.h"

namespace tov::planner {
namespace {

// Lines of the log that start with prefix.
int LinesStartingWith(const std::string& log, const std::string& prefix) {
  std::istringstream in(log);
  int n = 0;
  for (std::string line; std::getline(in, line);)
    if (line.rfind(prefix, 0) == 0) ++n;
  return n;
}

std::string Engined(Engine e, const TovResult& r) {
  return EngineName(e) + std::string("\n") + r.log;
}

struct VeltRun {
  TovResult Result;
};

// One VELT step on library D with OUT= and MESSAGE= in the sandbox folder.
VeltRun RunVelt(const TovSandbox& box, const std::string& libname, const std::string& options) {
  return {box.Run(libname +
                  "libname o '.';\n"
                  "proc velt nodedata=d.nodes arcdata=d.arcs demanddata=d.demand "
                  "out=o.out message=o.msgs " +
                  options + ";\nrun;\n")};
}

// Three networks of one SKU-location each, supplied from EXTERNAL.
const char* kOneNode =
    "NETWORKID$,SKULOC$,LEADTIME,HOLDINGCOST,SERVICELEVEL\n"
    "N1,S1,1,1,0.9\n"
    "N2,S2,1,1,0.9\n"
    "N3,S3,1,1,0.9\n";
const char* kOneNodeArcs =
    "NETWORKID$,PREDECESSOR$,SUCCESSOR$\n"
    "N1,EXTERNAL,S1\n"
    "N2,EXTERNAL,S2\n"
    "N3,EXTERNAL,S3\n";

std::string PolicyProgram(const std::string& lib, const std::string& out) {
  return lib +
         "libname o '.';\n"
         "proc velt objective=optpolicy algorithm$=closeform horizon=6 nodedata=d.nodes "
         "arcdata=d.arcs demanddata=d.demand out=o." +
         out + " message=o.msgs;\nrun;\n";
}

// S1 has no rows for periods 3-4, its last row is period 5 (period 6 is
// copied from it), and a row for period 9 lies beyond HORIZON=6; S2 has a
// row for every period; S3 one row (a constant forecast). Only S1 gets the
// note, the step succeeds, and the plan is the one of the same demand
// written out period by period: the note changes nothing computed.
TEST(PlannerMessages, GapsInASeriesAreNamedAndChangeNoResult) {
  const std::string gaps =
      "NETWORKID$,SKULOC$,PERIOD,MEAN,VARIANCE\n"
      "N1,S1,1,10,20\n"
      "N1,S1,2,12,20\n"
      "N1,S1,5,8,16\n"
      "N1,S1,9,99,99\n"
      "N2,S2,1,5,9\n"
      "N2,S2,2,5,9\n"
      "N2,S2,3,6,9\n"
      "N2,S2,4,6,9\n"
      "N2,S2,5,7,9\n"
      "N2,S2,6,7,9\n"
      "N3,S3,1,4,6\n";
  // The forward fill by hand: periods 3 and 4 take period 2, 6 takes 5.
  const std::string filled =
      "NETWORKID$,SKULOC$,PERIOD,MEAN,VARIANCE\n"
      "N1,S1,1,10,20\n"
      "N1,S1,2,12,20\n"
      "N1,S1,3,12,20\n"
      "N1,S1,4,12,20\n"
      "N1,S1,5,8,16\n"
      "N1,S1,6,8,16\n"
      "N2,S2,1,5,9\n"
      "N2,S2,2,5,9\n"
      "N2,S2,3,6,9\n"
      "N2,S2,4,6,9\n"
      "N2,S2,5,7,9\n"
      "N2,S2,6,7,9\n"
      "N3,S3,1,4,6\n"
      "N3,S3,2,4,6\n"
      "N3,S3,3,4,6\n"
      "N3,S3,4,4,6\n"
      "N3,S3,5,4,6\n"
      "N3,S3,6,4,6\n";
  for (Engine e : kEngines) {
    TovSandbox box;
    std::string lib =
        WriteInputs(box, e, {{"nodes", kOneNode}, {"arcs", kOneNodeArcs}, {"demand", gaps}});
    const TovResult r = box.Run(PolicyProgram(lib, "gapped"));
    EXPECT_EQ(r.exit_code, 0) << Engined(e, r);
    const CsvTable m = ReadCsv(box.Path("msgs.csv"), {"Dataset", "NetworkID", "SkuLoc", "Message"});
    ASSERT_EQ(m.Rows.size(), 1u) << Engined(e, r);
    EXPECT_EQ(Cell(m, 1, "MessageNo"), "1045");
    EXPECT_EQ(Cell(m, 1, "Dataset"), "DEMANDDATA");
    EXPECT_EQ(Cell(m, 1, "SkuLoc"), "S1");
    EXPECT_EQ(Cell(m, 1, "Message"),
              "The demand rows of the SKU location do not cover the horizon period by period: "
              "periods 3-4 without rows take period 2's values; period 6 after the last row "
              "takes period 5's values; the row for period 9 beyond the horizon is not used.");
    EXPECT_TRUE(
        r.Has("NOTE 748-303: Problem detected. Data set: DEMANDDATA, network: N1, SKU "
              "location: S1\nNOTE 748-1045: The demand rows"))
        << Engined(e, r);
    EXPECT_TRUE(
        r.Has("NOTE 748-319: To check first: 0 of 3 networks failed; demand variance was "
              "capped by MINCV= or MAXCV= in 0 rows (1022, 1025); 1 SKU locations have "
              "demand or inventory rows with gaps or beyond the horizon (1045)."))
        << Engined(e, r);
    // The summary line comes before the full summary.
    EXPECT_LT(r.log.find("748-319"), r.log.find("748-314")) << Engined(e, r);

    TovSandbox plain;
    lib = WriteInputs(plain, e, {{"nodes", kOneNode}, {"arcs", kOneNodeArcs}, {"demand", filled}});
    const TovResult f = plain.Run(PolicyProgram(lib, "filled"));
    EXPECT_EQ(f.exit_code, 0) << Engined(e, f);
    EXPECT_FALSE(f.Has("748-1045")) << Engined(e, f);
    EXPECT_EQ(box.Read("gapped.csv"), plain.Read("filled.csv")) << EngineName(e);
  }
}

// Inventory levels given for some periods only, in a run mode that plans
// with them, and an inventory row beyond the horizon.
TEST(PlannerMessages, GapsInInventoryLevelsAreNamed) {
  for (Engine e : kEngines) {
    TovSandbox box;
    const std::string lib = WriteInputs(
        box, e,
        {{"nodes", "NETWORKID$,SKULOC$,LEADTIME,HOLDINGCOST,SERVICELEVEL\nN1,S1,1,1,0.9\n"},
         {"arcs", "NETWORKID$,PREDECESSOR$,SUCCESSOR$\nN1,EXTERNAL,S1\n"},
         {"demand", "NETWORKID$,SKULOC$,PERIOD,MEAN,VARIANCE\nN1,S1,1,5,9\n"},
         {"inventory",
          "NETWORKID$,SKULOC$,PERIOD,AMOUNT,REORDERLEVEL,ORDERUPTOLEVEL\n"
          "N1,S1,2,10,4,12\nN1,S1,4,0,5,14\nN1,S1,7,0,5,14\n"}});
    const TovResult r =
        box.Run(lib +
                "libname o '.';\nproc velt objective=predictkpi horizon=4 nodedata=d.nodes "
                "arcdata=d.arcs demanddata=d.demand inventorydata=d.inventory out=o.out "
                "message=o.msgs;\nrun;\n");
    EXPECT_EQ(r.exit_code, 0) << Engined(e, r);
    const CsvTable m = ReadCsv(box.Path("msgs.csv"), {"Dataset", "NetworkID", "SkuLoc", "Message"});
    ASSERT_EQ(m.Rows.size(), 1u) << Engined(e, r);
    EXPECT_EQ(Cell(m, 1, "Dataset"), "INVENTORYDATA");
    EXPECT_EQ(Cell(m, 1, "Message"),
              "The inventory level rows of the SKU location do not cover the horizon period by "
              "period: period 1 before the first row takes period 2's values; period 3 without a "
              "row takes period 2's values; the row for period 7 beyond the horizon is not "
              "used.");
  }
}

// Weekly demand given to EVALISL: each SKU-location has 10 rows, so 9 of
// them repeat it (1005), 27 in all. The log shows the first five with their
// headers, the hint once, and one line with the 22 more; MESSAGE= has all
// 27; --all-messages shows all 27; the --log copy is the same as standard
// error in both cases.
TEST(PlannerMessages, RepeatedMessagesFoldInTheLogOnly) {
  std::string demand = "NETWORKID$,SKULOC$,PERIOD,MEAN,VARIANCE\n";
  for (int k = 1; k <= 3; ++k)
    for (int w = 1; w <= 10; ++w)
      demand +=
          "N" + std::to_string(k) + ",S" + std::to_string(k) + "," + std::to_string(w) + ",5,9\n";
  for (Engine e : kEngines) {
    TovSandbox box;
    const std::string lib =
        WriteInputs(box, e, {{"nodes", kOneNode}, {"arcs", kOneNodeArcs}, {"demand", demand}});
    const std::string program = lib +
                                "libname o '.';\n"
                                "proc velt objective=evalisl nodedata=d.nodes arcdata=d.arcs "
                                "demanddata=d.demand out=o.out message=o.msgs;\nrun;\n";
    const TovResult r = box.Run(program, "--log copy.log");
    EXPECT_EQ(r.exit_code, 1) << Engined(e, r);
    EXPECT_EQ(LinesStartingWith(r.log, "ERROR 748-1005:"), 5) << Engined(e, r);
    EXPECT_EQ(LinesStartingWith(r.log, "NOTE 748-303:"), 5) << Engined(e, r);
    EXPECT_EQ(LinesStartingWith(r.log, "NOTE 748-321:"), 1) << Engined(e, r);
    EXPECT_TRUE(
        r.Has("NOTE 748-321: Hint: OBJECTIVE=EVALISL plans one stationary period, so "
              "DEMANDDATA= takes one row per SKU location."))
        << Engined(e, r);
    EXPECT_TRUE(
        r.Has("NOTE: 22 more ERROR 748-1005 messages of this step are not shown: the log "
              "shows the first 5 of each message number. tov run --all-messages shows "
              "them all; the MESSAGE= data set of the step, when it has one, holds every "
              "data message."))
        << Engined(e, r);
    EXPECT_EQ(box.Read("copy.log"), r.log) << EngineName(e);
    const CsvTable m = ReadCsv(box.Path("msgs.csv"), {"Dataset", "NetworkID", "SkuLoc", "Message"});
    EXPECT_EQ(m.Rows.size(), 27u) << Engined(e, r);

    const TovResult all = box.Run(program, "--all-messages --log all.log");
    EXPECT_EQ(all.exit_code, 1);
    EXPECT_EQ(LinesStartingWith(all.log, "ERROR 748-1005:"), 27) << Engined(e, all);
    EXPECT_EQ(LinesStartingWith(all.log, "NOTE 748-303:"), 27) << Engined(e, all);
    EXPECT_FALSE(all.Has("more ERROR 748-1005")) << Engined(e, all);
    EXPECT_EQ(box.Read("all.log"), all.log) << EngineName(e);

    // MAXMESSAGES= still caps what the procedure logs: three of the 27,
    // no fold line (three are fewer than five), every row in MESSAGE=.
    const TovResult capped = box.Run(lib +
                                     "libname o '.';\n"
                                     "proc velt objective=evalisl maxmessages=3 nodedata=d.nodes "
                                     "arcdata=d.arcs demanddata=d.demand out=o.out "
                                     "message=o.msgs;\nrun;\n");
    EXPECT_EQ(LinesStartingWith(capped.log, "ERROR 748-1005:"), 3) << Engined(e, capped);
    EXPECT_FALSE(capped.Has("more ERROR 748-1005")) << Engined(e, capped);
    EXPECT_TRUE(capped.Has("24 data messages not written to the log because of MAXMESSAGES="))
        << Engined(e, capped);
    const CsvTable mc =
        ReadCsv(box.Path("msgs.csv"), {"Dataset", "NetworkID", "SkuLoc", "Message"});
    EXPECT_EQ(mc.Rows.size(), 27u) << Engined(e, capped);
  }
}

// Hints after messages whose cause is plain: a service level in percent, a
// misspelt required variable, several trees under one NETWORKID.
TEST(PlannerMessages, HintsSayHowToMendTheData) {
  for (Engine e : kEngines) {
    {
      TovSandbox box;
      const std::string lib = WriteInputs(
          box, e,
          {{"nodes", "NETWORKID$,SKULOC$,LEADTIME,HOLDINGCOST,SERVICELEVEL\nN1,S1,1,1,95\n"},
           {"arcs", "NETWORKID$,PREDECESSOR$,SUCCESSOR$\nN1,EXTERNAL,S1\n"},
           {"demand", "NETWORKID$,SKULOC$,MEAN,VARIANCE\nN1,S1,5,9\n"}});
      const VeltRun run = RunVelt(box, lib, "objective=evalisl");
      EXPECT_TRUE(run.Result.Has(
          "ERROR 748-1010: The value 95 of SERVICELEVEL is greater than the largest allowed "
          "value 0.99999.\nNOTE 748-320: Hint: SERVICELEVEL 95 looks like a percentage: write "
          "0.95. Service levels are fractions between 0 and 1."))
          << Engined(e, run.Result);
    }
    {
      TovSandbox box;
      const std::string lib = WriteInputs(
          box, e,
          {{"nodes", "NETWORKID$,SKULOC$,LEADTIME,HOLDINGCOTS,SERVICELEVEL\nN1,S1,1,1,0.9\n"},
           {"arcs", "NETWORKID$,PREDECESSOR$,SUCCESSOR$\nN1,EXTERNAL,S1\n"},
           {"demand", "NETWORKID$,SKULOC$,MEAN,VARIANCE\nN1,S1,5,9\n"}});
      const VeltRun run = RunVelt(box, lib, "objective=evalisl");
      EXPECT_TRUE(
          run.Result.Has("ERROR 748-1037: The required variable HOLDINGCOST was not "
                         "found in the data set.\nNOTE 748-322: Hint: D.NODES (" +
                         std::string(e == Engine::Csv ? "./nodes.csv" : "")))
          << Engined(e, run.Result);
      EXPECT_TRUE(run.Result.Has(
          "has the variables NETWORKID, SKULOC, LEADTIME, HOLDINGCOTS, SERVICELEVEL. The "
          "variable is found under the names HOLDINGCOST or HC, or under the name the "
          "statement's option gives.\nNOTE 748-323: Hint: found HOLDINGCOTS: did you mean "
          "HOLDINGCOST (or HC)?"))
          << Engined(e, run.Result);
      // The file or table is named.
      EXPECT_TRUE(run.Result.Has(e == Engine::Csv ? "D.NODES (./nodes.csv) has" : "data.db"))
          << Engined(e, run.Result);
    }
    {
      TovSandbox box;
      const std::string lib =
          WriteInputs(box, e,
                      {{"nodes",
                        "NETWORKID$,SKULOC$,LEADTIME,HOLDINGCOST,SERVICELEVEL\n"
                        "N1,DC1,1,1,0.9\nN1,DC2,1,1,0.9\nN1,S1,1,1,0.9\nN1,S2,1,1,0.9\n"},
                       {"arcs",
                        "NETWORKID$,PREDECESSOR$,SUCCESSOR$\n"
                        "N1,EXTERNAL,DC1\nN1,EXTERNAL,DC2\nN1,DC1,S1\nN1,DC2,S2\n"},
                       {"demand", "NETWORKID$,SKULOC$,MEAN,VARIANCE\nN1,S1,5,9\nN1,S2,5,9\n"}});
      const VeltRun run = RunVelt(box, lib, "objective=evalisl");
      EXPECT_TRUE(run.Result.Has(
          "ERROR 748-1038: The network is not a tree: the number of arcs between SKU locations "
          "must be one less than the number of SKU locations.\nNOTE 748-324: Hint: the rows of "
          "this network are 2 separate trees, each supplied by EXTERNAL at its own SKU location "
          "(DC1, DC2). A network is one tree: give each tree its own NETWORKID."))
          << Engined(e, run.Result);
    }
  }
}

// Every message the log can show is in the catalogue `tov messages` lists.
TEST(PlannerMessages, EveryNewMessageIsListed) {
  TovSandbox box;
  for (const char* number : {"319", "320", "321", "322", "323", "324", "1045", "3020"}) {
    const TovResult r = RunTov(box, std::string("messages ") + number);
    EXPECT_EQ(r.exit_code, 0) << number << "\n" << r.log;
    EXPECT_TRUE(r.Has(std::string("748-") + number)) << number << "\n" << r.log;
  }
}

}  // namespace
}  // namespace tov::planner
