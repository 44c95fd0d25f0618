// End-to-end tests of the host runtime: the tov command runs programs whose
// PROC TESTMOD steps use every host service.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <csignal>
#include <regex>

#include "host/dataset/dataset.h"
#include "tov_runner.h"

namespace tov::test {
namespace {

// Passed as the last argument of Run, or as TOV_MODULE_PATH with Command; a program can use PROC
// TESTMOD only if the run is told this folder.
const std::string kModules = TESTMOD_DIR;

// Three rows chosen for what a CSV reader can get wrong: a comma, doubled quotes and a line break
// inside quoted fields, text beyond ASCII, an empty QTY, and a number near the end of the range of
// a double. Row 2 spans two lines, so lines and rows do not match. Several tests compare exact
// output made from this text, so a change here must be carried over to them.
const char kInput[] =
    "ID,NAME,QTY,NOTE\n"
    "1,alpha,2.5,\"has, comma\"\n"
    "2,\"Grüße \"\"quoted\"\"\",,\"line\nbreak\"\n"
    "3,omega,-1e300,plain\n";

TEST(Runtime, CopiesACsvDataSetThroughReadersAndWriters) {
  TovSandbox box;
  box.Write("data/in.csv", kInput);
  // The two %PUT references differ in case, and the second ends with a period; both must resolve,
  // and the period must not show in the log.
  TovResult r = box.Run(
      "libname d 'data';\n"
      "proc testmod data=d.in out=d.out; run;\n"
      "%put rows=&testmod_rows vars=&TESTMOD_VARS.;\n",
      "", kModules);
  EXPECT_EQ(r.exit_code, 0) << r.log;
  // Numbers are written anew rather than copied as text: -1e300 comes back as -1e+300. The empty
  // QTY stays empty, and ROWNUM is added as the last column.
  EXPECT_EQ(box.Read("data/out.csv"),
            "ID,NAME,QTY,NOTE,ROWNUM\n"
            "1,alpha,2.5,\"has, comma\",1\n"
            "2,\"Grüße \"\"quoted\"\"\",,\"line\nbreak\",2\n"
            "3,omega,-1e+300,plain,3\n");
  // vars=4 counts the variables read; the output data set has 5 because ROWNUM joins them.
  EXPECT_TRUE(r.Has("rows=3 vars=4")) << r.log;
  // Numbered messages carry set and number, severity and their arguments.
  EXPECT_TRUE(r.Has("NOTE 748-306:")) << r.log;
  EXPECT_TRUE(r.Has("TESTMOD copy")) << r.log;
  EXPECT_TRUE(r.Has("WARNING 748-1022:")) << r.log;
  EXPECT_TRUE(r.Has("TESTMOD read 3 of 3 rows at 1.")) << r.log;
  EXPECT_TRUE(r.Has("D.OUT has 3 observations and 5 variables")) << r.log;
}

TEST(Runtime, SqliteLibrariesKeepLabelsAcrossSteps) {
  TovSandbox box;
  box.Write("in.csv", kInput);
  TovResult r = box.Run(
      "libname db sqlite 'plan.db';\n"
      "proc testmod data='in.csv' out=db.first; run;\n"
      "proc testmod data=db.first out=db.second; run;\n"
      "proc testmod data=db.second out='back.csv'; run;\n",
      "", kModules);
  EXPECT_EQ(r.exit_code, 0) << r.log;
  std::string error;
  // The database is opened here through the library code itself, because the label checked below
  // would not show in a CSV file.
  auto lib = host::OpenSqliteLibrary(box.Path("plan.db").string(), error);
  ASSERT_TRUE(lib) << error;
  auto rd = lib->OpenRead("second", error);
  ASSERT_TRUE(rd) << error;
  // ROWNUM and its label were made by the first step and read back from
  // the database by the second.
  ASSERT_EQ(rd->Variables().size(), 5u);
  // The second step found ROWNUM already in its input, and the count stays at five: the column is
  // not added twice. Index 4 is the last place, after the four columns of kInput.
  EXPECT_EQ(rd->Variables()[4].name, "ROWNUM");
  EXPECT_EQ(rd->Variables()[4].label, "Row number");
  EXPECT_EQ(rd->RowCount(), 3);
  // The text survives two engines and three steps unchanged.
  EXPECT_NE(box.Read("back.csv").find("\"Grüße \"\"quoted\"\"\",,\"line\nbreak\",2\n"),
            std::string::npos)
      << box.Read("back.csv");
}

TEST(Runtime, ReleasesWhatAStepLeftAndKeepsThePreviousOutput) {
  TovSandbox box;
  box.Write("d/in.csv", kInput);
  // This content could not come from TESTMOD, so finding it unchanged after the run proves that
  // the unfinished output never replaced it.
  box.Write("d/out.csv", "KEEP\n1\n");
  TovResult r = box.Run(
      "libname d 'd';\n"
      "proc testmod data=d.in out=d.out action=leak; run;\n",
      "", kModules);
  // What a step leaves behind is reported and cleaned up, but does not make the run fail.
  EXPECT_EQ(r.exit_code, 0) << r.log;
  EXPECT_TRUE(r.Has("left D.OUT open; the host discarded it")) << r.log;
  EXPECT_TRUE(r.Has("left a reader of D.IN open; the host closed it")) << r.log;
  EXPECT_TRUE(r.Has("left pool \"leaky\"")) << r.log;
  EXPECT_TRUE(r.Has("left general block of 64 bytes")) << r.log;
  EXPECT_EQ(box.Read("d/out.csv"), "KEEP\n1\n");
  // No temporary file is left beside the kept data set.
  int files = 0;
  for (auto& e : std::filesystem::directory_iterator(box.Path("d"))) {
    (void)e;
    ++files;
  }
  // The two are in.csv and out.csv; a third would be a leftover of the discarded output.
  EXPECT_EQ(files, 2);
}

TEST(Runtime, AStepThatReturnsWithoutEndingIsNoted) {
  TovSandbox box;
  box.Write("in.csv", "A\n1\n");
  TovResult r = box.Run("proc testmod data='in.csv' action=noend; run;", "", kModules);
  EXPECT_EQ(r.exit_code, 0) << r.log;
  EXPECT_TRUE(r.Has("PROC TESTMOD returned without ending its step")) << r.log;
}

TEST(Runtime, ProgramErrorsNameTheLineAndTheRunGoesOn) {
  TovSandbox box;
  box.Write("in.csv", "A\n1\n");
  TovResult r = box.Run(
      "/* first */ proc nosuch; run;\n"
      "data x; run;\n"
      "proc testmod data=nolib.x; run;\n"
      "* a comment statement;\n"
      "proc testmod data='in.csv' out=o; run;\n"
      "%put done;\n",
      "", kModules);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(std::regex_search(r.log, std::regex("ERROR: line 1: procedure NOSUCH is not known")))
      << r.log;
  EXPECT_TRUE(r.Has("ERROR: line 2: statement DATA is not known")) << r.log;
  EXPECT_TRUE(r.Has("library NOLIB is not assigned")) << r.log;
  EXPECT_TRUE(r.Has("WORK.O has 1 observations")) << r.log;
  EXPECT_TRUE(r.Has("\ndone\n")) << r.log;
}

TEST(Runtime, MalformedInputIsOneClearErrorAndNoCrash) {
  TovSandbox box;
  box.Write("bad.csv", "A,B\n1,2\n3\n");
  TovResult r = box.Run("proc testmod data='bad.csv'; run;", "", kModules);
  EXPECT_EQ(r.exit_code, 1) << r.log;
  EXPECT_TRUE(r.Has("line 3")) << r.log;
}

TEST(Runtime, DebugSettingTurnsOnTheSyntaxTrace) {
  TovSandbox box;
  box.Write("in.csv", "A\n1\n");
  // Both steps are the same and only the DEBUG setting before each differs, so a count of exactly
  // 1 shows that the trace does not carry over into the second step.
  TovResult r = box.Run(
      "options debug='  syntax ';\n"
      "proc testmod data='in.csv'; run;\n"
      "options debug='';\n"
      "proc testmod data='in.csv'; run;\n",
      "", kModules);
  EXPECT_EQ(r.exit_code, 0) << r.log;
  EXPECT_EQ(r.Count("TESTMOD syntax trace is on"), 1) << r.log;
}

TEST(Runtime, EveryFailedAllocationEndsTheStepCleanly) {
  TovSandbox box;
  // A run without failures counts the requests first; the loop then fails each of them in turn, so
  // new requests in TESTMOD are covered without a change here.
  TovResult base = box.Run("proc testmod action=alloc n=4; run;", "--alloc-stats", kModules);
  ASSERT_EQ(base.exit_code, 0) << base.log;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(base.log, m, std::regex("made (\\d+) memory requests")))
      << base.log;
  const int requests = std::stoi(m[1]);
  EXPECT_GE(requests, 7);  // parse holder, grammar record, pool, four blocks
  for (int n = 1; n <= requests; ++n) {
    TovResult r = box.Run("proc testmod action=alloc n=4; run; %put after;",
                          "--fail-alloc " + std::to_string(n), kModules);
    // Ends with status 1016 and, for the pool and its blocks, message 1012.
    EXPECT_TRUE(RanToEnd(r)) << "N=" << n;
    // Requests 1 and 2 are the parse holder and the grammar record; the pool is the third, so
    // message 1012 is expected only from there on.
    if (n >= 3) {
      EXPECT_TRUE(r.Has("ERROR 748-1012")) << "N=" << n << "\n" << r.log;
    }
    EXPECT_TRUE(r.Has("after")) << "N=" << n;
    // The step must give back what it did get by itself, even when a later request fails, and
    // leave nothing for the host to clean up.
    EXPECT_FALSE(r.Has("the host released")) << "N=" << n << "\n" << r.log;
  }
}

TEST(Runtime, TheNoCrashGuardTripsOnACrashAndPassesAnError) {
  TovSandbox box;
  const TovResult crash = box.Run("proc testmod action=crash; run;", "", kModules);
  EXPECT_EQ(crash.signal, SIGABRT) << crash.Outcome() << "\n" << crash.log;
  // The macro passes only if the statement inside fails with this text, so a guard that let a
  // crash through would fail this test. 6 is the number of SIGABRT on Linux.
  EXPECT_NONFATAL_FAILURE(EXPECT_TRUE(RanToEnd(crash)), "killed by signal 6");
  // A run whose log has an ERROR line ends with 1, which the guard accepts.
  const TovResult error = box.Run("proc nosuch; run;", "", kModules);
  EXPECT_EQ(error.exit_code, 1) << error.Outcome();
  EXPECT_TRUE(RanToEnd(error));
}

TEST(Runtime, FailAllocationByEnvironmentAndLongDebugValues) {
  TovSandbox box;
  box.Write("in.csv", "A\n1\n");
  // A DEBUG value over 200 characters is searched whole.
  const std::string debug(250, 'x');
  // The keyword comes after 250 other characters, so a search that stopped at 200 would miss it.
  // The short form syn is enough to turn the trace on.
  TovResult r =
      box.Run("options debug='" + debug + "syn';\nproc testmod data='in.csv'; run;", "", kModules);
  EXPECT_EQ(r.Count("TESTMOD syntax trace is on"), 1) << r.log;
  // TOV_FAIL_ALLOC does what --fail-alloc does: the parse holder is the
  // first request of the run.
  r = box.Run("proc testmod data='in.csv'; run;", "", "");
  r = box.Command({"run", "prog.tov"}, {{"TOV_MODULE_PATH", kModules}, {"TOV_FAIL_ALLOC", "1"}});
  EXPECT_TRUE(RanToEnd(r));
  EXPECT_TRUE(r.Has("ended with code 1016 (out of memory)")) << r.log;
}

// TMPDIR naming a folder that is not there (or a file) leaves no place for
// WORK: an ERROR that says so, not an abort.
TEST(Runtime, NoTemporaryFolderIsAnErrorNotACrash) {
  TovSandbox box;
  box.Write("in.csv", "A\n1\n");
  box.Write("plain-file", "x");
  box.Write("prog.tov", "proc testmod data='in.csv'; run;");
  const std::string dir = box.dir().string();
  // The first path does not exist and the second is a plain file, so no directory can be made
  // under either.
  for (const std::string& tmpdir : {dir + "/absent", dir + "/plain-file"}) {
    const TovResult r =
        box.Command({"run", "prog.tov"}, {{"TOV_MODULE_PATH", kModules}, {"TMPDIR", tmpdir}});
    EXPECT_EQ(r.signal, 0) << tmpdir << ": " << r.Outcome();
    EXPECT_EQ(r.exit_code, 1) << tmpdir << ": " << r.Outcome() << "\n" << r.log;
    EXPECT_TRUE(r.Has("ERROR: cannot create the WORK directory")) << r.log;
    // The message must name both the path and the variable it came from, so that the user knows
    // what to correct.
    EXPECT_TRUE(r.Has(tmpdir + " (TMPDIR)")) << r.log;
  }
  // --work DIR does without the temporary folder.
  const TovResult r = box.Command({"run", "prog.tov", "--work", dir + "/work"},
                                  {{"TOV_MODULE_PATH", kModules}, {"TMPDIR", dir + "/absent"}});
  EXPECT_EQ(r.exit_code, 0) << r.log;
}

TEST(Runtime, ExitStatusTwoForUsageAndUnreadablePrograms) {
  TovSandbox box;
  // An unreadable program, an unknown command and a --lib value without an equals sign all end
  // with 2, which sets them apart from the 1 of a run whose log has an ERROR. The vector type is
  // spelled out because a nested braced list has no type a range for could deduce.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"run", "/nonexistent.tov"}, {"frobnicate"}, {"run", "x.tov", "--lib", "nope"}}) {
    const TovResult r = box.Command(args);
    EXPECT_EQ(r.signal, 0) << args[0] << ": " << r.Outcome();
    EXPECT_EQ(r.exit_code, 2) << args[0] << ": " << r.Outcome() << "\n" << r.log;
  }
}

}  // namespace
}  // namespace tov::test
