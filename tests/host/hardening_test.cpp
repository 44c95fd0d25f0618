// End-to-end tests of the host's guards against hostile programs, data and
// command lines: procedure names that point elsewhere, host variables that
// grow without end, steps whose outputs collide, log lines forged by data,
// bad option values, read-only SQLite files, NUL bytes in values, a full
// disk under a step with several outputs, and a log file on a full disk.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tov_runner.h"

namespace tov::test {
namespace {

namespace fs = std::filesystem;

const std::string kModules = TESTMOD_DIR;
const std::string kElsewhere = ELSEWHERE_DIR;

// Runs command through the shell in the sandbox; its exit status, or -1.
int Shell(const TovSandbox& box, const std::string& command) {
  const int rc = std::system(("cd '" + box.dir().string() + "' && " + command).c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// Whether this machine lets a test mount file systems in a namespace of its
// own (user and mount namespaces); the disk tests need it.
bool CanMount() {
  static const bool can =
      std::system("unshare -rm sh -c 'mount -t tmpfs -o size=64k tmpfs /mnt' >/dev/null 2>&1") == 0;
  return can;
}

TEST(Hardening, ProcedureNamesCannotLeaveTheModuleFolders) {
  TovSandbox box;
  const std::string marker = box.Path("loaded").string();
  setenv("TOV_TEST_MARKER", marker.c_str(), 1);
  // The marker shows a load: a plain name that finds the library in a module
  // folder loads it (and then finds it is no procedure module).
  TovResult r = box.Run("proc evil; run;", "", kElsewhere);
  EXPECT_TRUE(fs::exists(marker)) << r.log;
  EXPECT_TRUE(r.Has("is not a procedure module")) << r.log;
  fs::remove(marker);

  std::string up;
  for (const char* part = kModules.c_str(); *part; ++part)
    if (*part == '/') up += "../";
  const std::string escape = up + kElsewhere.substr(1) + "/evil";
  for (const std::string& name :
       {escape, std::string("../test-elsewhere/evil"), std::string("/tmp/evil"),
        std::string("te-st"), std::string("t\xc3\xa9st")}) {
    r = box.Run("proc " + name + "; run;\n%put after;", "", kModules);
    EXPECT_EQ(r.exit_code, 1) << name << "\n" << r.log;
    EXPECT_TRUE(r.Has("is not a procedure name")) << name << "\n" << r.log;
    EXPECT_TRUE(r.Has("\nafter\n")) << name << "\n" << r.log;
    EXPECT_FALSE(fs::exists(marker)) << name << " loaded a library outside the module folders";
  }
  unsetenv("TOV_TEST_MARKER");
}

TEST(Hardening, AStepEndingWithAFailureCodeIsAnError) {
  TovSandbox box;
  // The parse holder is the first request of the run: VELT cannot start.
  TovResult r = box.Run("proc velt; run;", "--fail-alloc 1");
  EXPECT_EQ(r.exit_code, 1) << r.log;
  EXPECT_TRUE(r.Has("ERROR: PROC VELT ended with code 1016 (out of memory).")) << r.log;
}

TEST(Hardening, HostVariablesHaveALengthLimit) {
  TovSandbox box;
  // x doubled 16 times is 65536 bytes, the most a variable holds; every
  // later doubling is refused and leaves it at that.
  std::string program = "%let a=x;\n";
  for (int i = 0; i < 40; ++i) program += "%let a=&a&a;\n";
  program += "%put &a;\n";
  TovResult r = box.Run(program);
  EXPECT_EQ(r.exit_code, 1) << r.log.substr(0, 2000);
  EXPECT_EQ(r.Count("a host variable holds at most 65536 bytes"), 40 - 16);
  EXPECT_TRUE(r.Has("\n" + std::string(65536, 'x') + "\n"));
  EXPECT_FALSE(r.Has(std::string(65537, 'x')));

  // A statement that would grow beyond 16 MiB by replacement is not run:
  // 300 copies of 64 KiB are 19.7 MB.
  program = "%let a=x;\n";
  for (int i = 0; i < 16; ++i) program += "%let a=&a&a;\n";
  program += "%let b=";
  for (int i = 0; i < 300; ++i) program += "&a";
  program += ";\n%put [&b];\n";
  r = box.Run(program);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(r.Has("ERROR: line 18: the text grows beyond 16777216 bytes")) << r.log.size();
  EXPECT_TRUE(r.Has("host variable B is not defined")) << r.log.size();
}

TEST(Hardening, OutputsOfAStepMustNotCollide) {
  TovSandbox box;
  box.Write("d/items.csv", "SkuLoc,DemandMean,DemandVar,UnitCost,Leadtime\nA1,2,2,1,0\n");
  box.Write("d/o.csv", "KEEP\n1\n");
  struct Case {
    const char* options;
    const char* error;
  };
  const Case cases[] = {
      {"data=d.items budget=5 out=d.o curve=d.O", "CURVE= names D.O, which OUT= names too"},
      {"data=d.items budget=5 out=d.items", "OUT= names D.ITEMS, which DATA= reads"},
      {"data=d.items budget=5 curve='d/ITEMS.csv'", "which DATA= reads"},
      {"data=e.items budget=5 out=d.items", "which DATA= reads"},
      {"data=d.items budget=5 out=d.o message=e.o", "which OUT= names too"},
  };
  for (const Case& c : cases) {
    TovResult r = box.Run(std::string("libname d 'd'; libname e 'd';\nproc gantor ") + c.options +
                          "; run;\n");
    EXPECT_EQ(r.exit_code, 1) << c.options << "\n" << r.log;
    EXPECT_TRUE(r.Has(c.error)) << c.options << "\n" << r.log;
    EXPECT_EQ(box.Read("d/o.csv"), "KEEP\n1\n") << c.options;
    EXPECT_EQ(box.Read("d/items.csv").substr(0, 6), "SkuLoc") << c.options;
  }
  // An option given twice keeps its last data set: no collision.
  TovResult r =
      box.Run("libname d 'd';\nproc gantor data=d.items budget=5 out=d.c out=d.o curve=d.c; run;");
  EXPECT_EQ(r.exit_code, 0) << r.log;
  EXPECT_NE(box.Read("d/o.csv"), "KEEP\n1\n");
}

TEST(Hardening, LogLinesCannotBeForged) {
  TovSandbox box;
  TovResult r = box.Run(
      "%let v = first\nERROR: forged\r\x1b[2K;\n"
      "%put &v;\n"
      "\x01odd statement;\n"
      "%put two\nlines;\n");
  // The unknown statement is the one ERROR; the forged one stays inside the
  // line of the %PUT.
  EXPECT_EQ(r.Count("ERROR"), 2) << r.log;
  EXPECT_TRUE(r.Has("first\\nERROR: forged\\r\\x1B[2K\n")) << r.log;
  EXPECT_FALSE(r.Has("\nERROR: forged")) << r.log;
  EXPECT_TRUE(r.Has("ERROR: line 4: statement \\x01odd statement; is not known")) << r.log;
  EXPECT_TRUE(r.Has("\ntwo lines\n")) << r.log;
  for (char c : r.log) EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << int(c);
}

TEST(Hardening, CommandLineValuesAreChecked) {
  TovSandbox box;
  box.Write("w/x.csv", "A\n1\n");
  TovResult r = box.Run("%put ran;", "--lib work=w");
  EXPECT_EQ(r.exit_code, 1) << r.log;
  EXPECT_TRUE(r.Has("the WORK library cannot be reassigned")) << r.log;
  EXPECT_FALSE(r.Has("ran"));

  for (const std::string bad : {"0", "-1", "abc", "''", "1x", "+3", "99999999999999999999"}) {
    r = box.Run("%put ran;", "--fail-alloc " + bad);
    EXPECT_EQ(r.exit_code, 2) << bad << "\n" << r.log;
    EXPECT_TRUE(r.Has("needs a positive whole number")) << bad << "\n" << r.log;
  }
  r = box.Run("%put ran;", "--fail-alloc-on");
  EXPECT_EQ(r.exit_code, 2) << r.log;
  EXPECT_EQ(
      Shell(box, "TOV_FAIL_ALLOC=x '" + std::string(TOV_BINARY) + "' run prog.tov >/dev/null 2>&1"),
      2);
  r = box.Run("%put ran;", "--fail-alloc 5");
  EXPECT_EQ(r.exit_code, 0) << r.log;
}

// Every request from the Nth on fails with --fail-alloc-on: the first step
// to ask fails, and so does every later one.
TEST(Hardening, PersistentAllocationFailureFailsEveryLaterStep) {
  TovSandbox box;
  TovResult r = box.Run("proc velt; run; proc velt; run;", "--fail-alloc 1 --fail-alloc-on");
  EXPECT_EQ(r.Count("ended with code 1016"), 2) << r.log;
  r = box.Run("proc velt; run; proc velt; run;", "--fail-alloc 1");
  EXPECT_EQ(r.Count("ended with code 1016"), 1) << r.log;
}

void MakeDatabase(const std::string& file, const char* sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  char* error = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
  sqlite3_free(error);
  sqlite3_close(db);
}

TEST(Hardening, ACharacterValueWithANulByteIsAnError) {
  TovSandbox box;
  MakeDatabase(box.Path("t.db").string(),
               "CREATE TABLE t(a TEXT, b REAL); INSERT INTO t VALUES('ok', 1), (x'610062', 2);");
  TovResult r =
      box.Run("libname db sqlite 't.db';\nproc testmod data=db.t out=o; run;", "", kModules);
  EXPECT_EQ(r.exit_code, 1) << r.log;
  EXPECT_TRUE(r.Has("DB.T, row 2, variable a: the value holds a NUL byte")) << r.log;
}

TEST(Hardening, SqliteFilesOnAReadOnlyMountCanBeRead) {
  if (!CanMount()) GTEST_SKIP() << "no user and mount namespaces here";
  TovSandbox box;
  box.Write("src/in.csv", "A,B\n1,x\n2,y\n");
  box.Write("ro/.keep", "");
  // Written by tov, the database is in write-ahead-log mode.
  TovResult r = box.Run(
      "libname db sqlite 'src/t.db';\nproc testmod data='src/in.csv' out=db.t; run;", "", kModules);
  ASSERT_EQ(r.exit_code, 0) << r.log;
  box.Write("read.tov",
            "libname db sqlite 'ro/t.db';\nproc testmod data=db.t out=back; run;\n"
            "proc testmod data=db.t out=db.u; run;\n");
  const std::string run = "TOV_MODULE_PATH='" + kModules + "' '" + TOV_BINARY +
                          "' run read.tov --work out > read.log 2>&1";
  const int rc =
      Shell(box, "unshare -rm sh -c \"mount --bind src ro && mount -o remount,bind,ro ro && " +
                     run + "\"");
  const std::string log = box.Read("read.log");
  EXPECT_EQ(rc, 1) << log;  // the second step cannot write there
  EXPECT_NE(log.find("WORK.BACK has 2 observations"), std::string::npos) << log;
  EXPECT_NE(log.find("is on a read-only file system"), std::string::npos) << log;
  EXPECT_EQ(box.Read("out/back.csv"), "A,B,ROWNUM\n1,x,1\n2,y,2\n");
}

TEST(Hardening, AFullDiskLeavesNoPartOfAResult) {
  if (!CanMount()) GTEST_SKIP() << "no user and mount namespaces here";
  TovSandbox box;
  // 3000 items; CURVE= goes to a 16 KiB file system and fills it long before
  // the budget is spent; OUT= goes to a folder with room, where a previous
  // complete version stands.
  std::string items = "SkuLoc,DemandMean,DemandVar,UnitCost,Leadtime\n";
  for (int k = 0; k < 3000; ++k) items += "I" + std::to_string(k) + ",2,2,1,0\n";
  box.Write("d/items.csv", items);
  box.Write("d/o.csv", "PREVIOUS\n1\n");
  box.Write("small/.keep", "");
  box.Write("full.tov",
            "libname d 'd'; libname s 'small';\n"
            "proc gantor data=d.items budget=9000 out=d.o curve=s.c; run;\n%put &gantor;\n");
  const std::string run = "'" + std::string(TOV_BINARY) + "' run full.tov > full.log 2>&1";
  const int rc =
      Shell(box, "unshare -rm sh -c \"mount -t tmpfs -o size=16k tmpfs small && " + run + "\"");
  const std::string log = box.Read("full.log");
  EXPECT_EQ(rc, 1) << log;
  EXPECT_NE(log.find("STATUS=UNKOWN_ERROR"), std::string::npos) << log;
  EXPECT_NE(log.find("ERROR: cannot write S.C"), std::string::npos) << log;
  EXPECT_EQ(box.Read("d/o.csv"), "PREVIOUS\n1\n");
  for (const auto& e : fs::directory_iterator(box.Path("d")))
    EXPECT_EQ(e.path().extension(), ".csv") << e.path();
}

// A log file that cannot be written is an ERROR as an output would be: on
// /dev/full (every write fails with "No space left on device") the first
// line of the log file fails, standard error gets the ERROR, the run goes
// on (its output as without --log, every later line on standard error)
// and ends with exit status 1. On a 4 KiB file system that fills while the
// log is written, the file keeps what fit: a beginning of the log.
TEST(Hardening, ALogFileThatCannotBeWrittenIsAnError) {
  TovSandbox box;
  box.Write("d/items.csv", "SkuLoc,DemandMean,DemandVar,UnitCost,Leadtime\nA,2,2,1,0\nB,3,3,2,1\n");
  const std::string program = "libname d 'd';\nproc gantor data=d.items budget=20 out=d.o; run;\n";
  const TovResult plain = box.Run(program);
  ASSERT_EQ(plain.exit_code, 0) << plain.log;
  const std::string expected = box.Read("d/o.csv");
  ASSERT_FALSE(expected.empty());
  if (fs::exists("/dev/full")) {
    fs::remove(box.Path("d/o.csv"));
    const TovResult full = box.Run(program, "--log /dev/full");
    EXPECT_EQ(full.exit_code, 1) << full.log;
    EXPECT_EQ(full.Count("ERROR"), 1) << full.log;
    EXPECT_TRUE(full.Has("ERROR: cannot write the log file /dev/full: No space left on device"))
        << full.log;
    // The step ran after the ERROR, its notes on standard error.
    EXPECT_LT(full.log.find("ERROR"), full.log.find("NOTE: The data set D.O has"));
    EXPECT_EQ(box.Read("d/o.csv"), expected);
  }
  if (!CanMount()) GTEST_SKIP() << "no user and mount namespaces here";
  std::string lines;
  for (int k = 0; k < 200; ++k)
    lines += "%put line " + std::to_string(k) + " of a log longer than 4 KiB;\n";
  box.Write("long.tov", lines + program);
  box.Write("small/.keep", "");
  box.Write("run.sh", "mount -t tmpfs -o size=4k tmpfs small || exit 9\n'" +
                          std::string(TOV_BINARY) +
                          "' run long.tov --log small/log.txt 2> err.txt\nrc=$?\n"
                          "cp small/log.txt kept.txt\nexit $rc\n");
  const int rc = Shell(box, "unshare -rm sh run.sh");
  const std::string err = box.Read("err.txt"), kept = box.Read("kept.txt");
  EXPECT_EQ(rc, 1) << err;
  EXPECT_NE(err.find("ERROR: cannot write the log file small/log.txt: No space left on device"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("line 199 of a log"), std::string::npos);
  EXPECT_GT(kept.size(), 1000u);
  EXPECT_EQ(err.compare(0, kept.size(), kept), 0) << kept;
  EXPECT_EQ(box.Read("d/o.csv"), expected);
}

}  // namespace
}  // namespace tov::test
