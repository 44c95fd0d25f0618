// tov run --jobs: a step's networks computed in worker processes must give
// the serial run's outputs (CSV files and SQLite tables byte for byte), log
// (timing lines aside), host variables and exit status, in every run mode;
// a network that runs out of memory in a worker gets the rows a serial run
// gives it; a worker killed by a signal stops the step with an ERROR and
// publishes nothing; SIGTERM stops every worker and leaves no process and no
// temporary file behind.
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <set>
#include <thread>

#include "tests/planner/planner_util.h"

namespace tov::jobs {
namespace {

using planner::Engine;
using planner::Input;
using test::TovResult;
using test::TovSandbox;

// Eight networks of three SKU-locations (W supplies R1 and R2), four
// periods. N3 and N7 fail on invalid data (a negative lead time and a
// service level above 1; a supplier that is no SKU-location), N4's demand
// varies too little (warning 1022 in every period), N5 has no demand; the
// others are computed. Every run mode reads what it needs of these.
std::vector<Input> Fixture() {
  std::string nodes = "NETWORKID$,SKULOC$,LEADTIME,HOLDINGCOST,SERVICELEVEL,SLTYPE$,PBR\n";
  std::string arcs = "NETWORKID$,PREDECESSOR$,SUCCESSOR$\n";
  std::string demand = "NETWORKID$,SKULOC$,PERIOD,MEAN,VARIANCE\n";
  std::string stationary = "NETWORKID$,SKULOC$,MEAN,VARIANCE\n";
  std::string inventory = "NETWORKID$,SKULOC$,PERIOD,AMOUNT,REORDERLEVEL,ORDERUPTOLEVEL\n";
  for (int k = 1; k <= 8; ++k) {
    const std::string n = "N" + std::to_string(k);
    const int lt = k % 3 + 1;
    nodes += n + ",W," + std::to_string(lt) + ",0.5,0.9,RR,1\n";
    nodes +=
        n + ",R1," + (k == 3 ? std::string("-1") : std::to_string(lt % 2 + 1)) + ",1.5,0.95,FR,1\n";
    nodes += n + ",R2,1,2," + (k == 3 ? std::string("1.5") : std::string("0.9")) + ",RR,2\n";
    arcs += n + ",EXTERNAL,W\n";
    arcs += n + (k == 7 ? ",X," : ",W,") + "R1\n";
    arcs += n + ",W,R2\n";
    for (const char* leaf : {"R1", "R2"}) {
      const double mean = k == 5 ? 0 : 10 + 3 * k + (leaf[1] == '2' ? 4 : 0);
      const double var = k == 5 ? 0 : k == 4 ? 0.0001 : mean * (1 + 0.25 * k);
      std::ostringstream row;
      row << n << ',' << leaf << ',' << mean << ',' << var;
      stationary += row.str() + "\n";
      for (int t = 1; t <= 4; ++t) {
        std::ostringstream r;
        r << n << ',' << leaf << ',' << t << ',' << (k == 5 ? 0 : mean + t) << ','
          << (k == 5 || k == 4 ? var : var + t);
        demand += r.str() + "\n";
      }
    }
    for (const char* sku : {"W", "R1", "R2"})
      for (int t = 1; t <= 4; ++t)
        inventory +=
            n + "," + sku + "," + std::to_string(t) + "," + (t == 1 ? "40" : "0") + ",25,45\n";
  }
  return {{"nodes", nodes},
          {"arcs", arcs},
          {"demand", demand},
          {"stationary", stationary},
          {"inventory", inventory}};
}

const char* const kModes[] = {"OPTISL",           "EVALISL",    "OPTPOLICY",
                              "CREATEORDER",      "PREDICTKPI", "POLICY_ORDER",
                              "POLICY_ORDER_KPI", "ORDER_KPI",  "OPTIMIZATION"};

bool Stationary(const std::string& mode) {
  return mode == "OPTISL" || mode == "EVALISL";
}

// Two steps of the run mode: the first with a message limit below the
// messages and a network limit below the networks, the second over all
// networks; the random seed a simulation published after each.
std::string Program(const std::string& libname, const std::string& mode,
                    const std::string& extra = "") {
  const std::string inputs = Stationary(mode)
                                 ? "nodedata=d.nodes arcdata=d.arcs demanddata=d.stationary"
                                 : "nodedata=d.nodes arcdata=d.arcs demanddata=d.demand "
                                   "inventorydata=d.inventory horizon=4 replications=40";
  return libname + "proc velt objective=" + mode + " " + inputs +
         " out=d.out message=d.msg maxmessages=3 networkcnt=7" + extra + ";\nrun;\n" +
         "%put seed after the first step: &sysrandom;\n" + "proc velt objective=" + mode + " " +
         inputs + " out=d.out2 message=d.msg2" + extra + ";\nrun;\n" +
         "%put seed after the second step: &sysrandom;\n";
}

// The log without the lines that time the steps.
std::string Untimed(const std::string& log) {
  std::istringstream in(log);
  std::string out;
  for (std::string line; std::getline(in, line);)
    if (line.find(" seconds.") == std::string::npos) out += line + "\n";
  return out;
}

// Every table of an SQLite file, row by row in rowid order, each value with
// its storage class: what a program reading the file sees.
std::string DumpSqlite(const std::filesystem::path& file) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
    return "cannot open " + file.string();
  std::string out;
  std::vector<std::string> tables;
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type='table' ORDER BY name", -1, &st,
                     nullptr);
  while (sqlite3_step(st) == SQLITE_ROW)
    tables.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
  sqlite3_finalize(st);
  for (const std::string& t : tables) {
    out += "table " + t + "\n";
    sqlite3_prepare_v2(db, ("SELECT * FROM \"" + t + "\" ORDER BY rowid").c_str(), -1, &st,
                       nullptr);
    while (sqlite3_step(st) == SQLITE_ROW) {
      for (int c = 0; c < sqlite3_column_count(st); ++c) {
        const int type = sqlite3_column_type(st, c);
        out += std::to_string(type) + ":";
        if (type == SQLITE_FLOAT) {
          char buf[40];
          std::snprintf(buf, sizeof buf, "%.17g", sqlite3_column_double(st, c));
          out += buf;
        } else if (type != SQLITE_NULL) {
          out += reinterpret_cast<const char*>(sqlite3_column_text(st, c));
        }
        out += "|";
      }
      out += "\n";
    }
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return out;
}

// What a run leaves: the output files (CSV) or tables (SQLite) and the log.
struct Outcome {
  TovResult Result;
  std::map<std::string, std::string> Files;
  std::string Log;
};

Outcome RunIn(const TovSandbox& box, Engine engine, const std::string& program,
              const std::string& args, const TovSandbox::Environment& env = {}) {
  box.Write("prog.tov", program);
  std::vector<std::string> argv = {"run", "prog.tov"};
  std::istringstream words(args);
  for (std::string w; words >> w;) argv.push_back(w);
  Outcome o;
  o.Result = box.Command(argv, env);
  o.Log = Untimed(o.Result.log);
  if (engine == Engine::Sqlite) {
    o.Files["data.db"] = DumpSqlite(box.Path("data.db"));
  } else {
    for (const char* f : {"out.csv", "msg.csv", "out2.csv", "msg2.csv"})
      o.Files[f] = box.Exists(f) ? box.Read(f) : std::string("(none)");
  }
  return o;
}

// Runs the program with --jobs 1 and with args in two sandboxes holding the
// same inputs and expects the same of both; returns what the second left.
Outcome ExpectSameAsSerial(Engine engine, const std::string& mode, const std::string& args,
                           const TovSandbox::Environment& env = {}, const std::string& extra = "",
                           const std::vector<Input>& inputs = Fixture()) {
  TovSandbox serial, parallel;
  const std::string lib = planner::WriteInputs(serial, engine, inputs);
  planner::WriteInputs(parallel, engine, inputs);
  const Outcome a = RunIn(serial, engine, Program(lib, mode, extra), "--jobs 1", env);
  const Outcome b = RunIn(parallel, engine, Program(lib, mode, extra), args, env);
  EXPECT_TRUE(test::RanToEnd(a.Result));
  EXPECT_TRUE(test::RanToEnd(b.Result));
  EXPECT_EQ(a.Result.exit_code, b.Result.exit_code);
  EXPECT_EQ(a.Log, b.Log);
  for (const auto& [name, text] : a.Files) EXPECT_EQ(text, b.Files.at(name)) << name;
  return b;
}

class SameAsSerial : public ::testing::TestWithParam<std::tuple<const char*, Engine>> {};

TEST_P(SameAsSerial, OutputsLogAndExitStatus) {
  const std::string mode = std::get<0>(GetParam());
  ExpectSameAsSerial(std::get<1>(GetParam()), mode, "--jobs 3");
}

INSTANTIATE_TEST_SUITE_P(EveryRunMode, SameAsSerial,
                         ::testing::Combine(::testing::ValuesIn(kModes),
                                            ::testing::ValuesIn(planner::kEngines)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param)) + "_" +
                                  planner::EngineName(std::get<1>(info.param));
                         });

// The fixture's rows as CSV allows them to be written: network
// identifiers quoted with blanks around the quotes, the SKU-location R1
// named "R<line end>1" (a quoted field holding a line end), CR LF line
// ends after the header, a blank line before each network. A process that moves past the
// networks it does not compute must land on the rows where each network
// begins all the same.
std::vector<Input> QuotedFixture() {
  std::vector<Input> inputs = Fixture();
  for (Input& in : inputs) {
    std::istringstream lines(in.Text);
    std::string line, text, last;
    std::getline(lines, line);
    text = line + "\n";  // the header as it is: its names marked
    while (std::getline(lines, line)) {
      std::istringstream fields(line);
      std::string field, row;
      for (int k = 0; std::getline(fields, field, ','); ++k) {
        if (k == 0 && field != last) {
          text += "\r\n";
          last = field;
        }
        if (k == 0) field = "  \"" + field + "\" ";
        if (field == "R1") field = "\"R\n1\"";
        row += (k ? "," : "") + field;
      }
      text += row + "\r\n";
    }
    in.Text = text;
  }
  return inputs;
}

TEST(JobsQuotedInput, SameAsSerial) {
  for (const char* mode : {"EVALISL", "OPTPOLICY", "PREDICTKPI"}) {
    SCOPED_TRACE(mode);
    const Outcome o = ExpectSameAsSerial(Engine::Csv, mode, "--jobs 3", {}, "", QuotedFixture());
    // The fixture reads as meant: the networks computed, R1 by its name.
    EXPECT_NE(o.Files.at("out2.csv").find("\"R\n1\""), std::string::npos) << o.Log;
    EXPECT_NE(o.Files.at("out2.csv").find("N8"), std::string::npos);
  }
}

// Inputs whose networks cannot be moved past as runs of identifiers: a
// row without a network identifier inside network N6 of the demand (the
// step stops there), and the node rows of N2 coming back after N3 (the
// step is refused). Each process must then read as the serial one does.
TEST(JobsIrregularGroups, SameAsSerial) {
  std::vector<Input> blank = Fixture(), back = Fixture();
  for (Input& in : blank) {
    if (in.Name != "demand" && in.Name != "stationary") continue;
    const std::size_t at = in.Text.find("N6,R2,");
    ASSERT_NE(at, std::string::npos);
    in.Text.replace(at, 2, "  ");
  }
  for (Input& in : back) {
    if (in.Name != "nodes") continue;
    const std::size_t at = in.Text.find("N2,R2,");
    const std::size_t end = in.Text.find('\n', at) + 1;
    const std::string row = in.Text.substr(at, end - at);
    in.Text.erase(at, end - at);
    in.Text.insert(in.Text.find("N4,"), row);
  }
  for (const Engine engine : planner::kEngines) {
    for (const char* mode : {"EVALISL", "OPTPOLICY"}) {
      SCOPED_TRACE(std::string(mode) + " " + planner::EngineName(engine));
      const Outcome a = ExpectSameAsSerial(engine, mode, "--jobs 3", {}, "", blank);
      EXPECT_TRUE(a.Result.Has("748-1024")) << a.Log;
      const Outcome b = ExpectSameAsSerial(engine, mode, "--jobs 3", {}, "", back);
      EXPECT_TRUE(b.Result.Has("748-1040")) << b.Log;
    }
  }
}

// The inputs read in stretches side by side as a large file is (opened by
// several threads, its groups checked by several): with stretches of a few
// bytes the fixtures above split everywhere, and the parallel run must stay
// the serial one.
TEST(JobsInputInStretches, SameAsSerial) {
  const TovSandbox::Environment env = {{"TOV_TEST_CSV_STRETCH", "7"}};
  std::vector<Input> back = Fixture();
  for (Input& in : back) {
    if (in.Name != "nodes") continue;
    const std::size_t at = in.Text.find("N2,R2,");
    const std::size_t end = in.Text.find('\n', at) + 1;
    const std::string row = in.Text.substr(at, end - at);
    in.Text.erase(at, end - at);
    in.Text.insert(in.Text.find("N7,"), row);
  }
  for (const char* mode : {"EVALISL", "OPTPOLICY", "PREDICTKPI"}) {
    SCOPED_TRACE(mode);
    ExpectSameAsSerial(Engine::Csv, mode, "--jobs 3", env);
    const Outcome q = ExpectSameAsSerial(Engine::Csv, mode, "--jobs 4", env, "", QuotedFixture());
    EXPECT_NE(q.Files.at("out2.csv").find("N8"), std::string::npos) << q.Log;
    const Outcome b = ExpectSameAsSerial(Engine::Csv, mode, "--jobs 3", env, "", back);
    // The value that comes back is named where it does.
    EXPECT_TRUE(b.Result.Has("748-1040")) << b.Log;
  }
}

// The fixture's eight networks fifteen times over (C1N1 ... C15N8): enough
// records in each worker's file that the parent gives back many pieces of
// it, small ones, while the workers still write, and pieces that end inside
// a record.
std::vector<Input> ManyNetworks() {
  std::vector<Input> inputs = Fixture();
  for (Input& in : inputs) {
    const std::size_t header = in.Text.find('\n') + 1;
    const std::string rows = in.Text.substr(header);
    in.Text.resize(header);
    for (int c = 1; c <= 15; ++c) {
      std::istringstream lines(rows);
      for (std::string line; std::getline(lines, line);)
        in.Text += "C" + std::to_string(c) + line + "\n";
    }
  }
  return inputs;
}

TEST(JobsRecordsGivenBack, SameAsSerial) {
  for (const char* piece : {"1", "4096"}) {
    const TovSandbox::Environment env = {{"TOV_TEST_RELEASE_BYTES", piece}};
    for (const char* mode : {"OPTPOLICY", "PREDICTKPI"}) {
      SCOPED_TRACE(std::string(mode) + ", pieces of " + piece);
      const Outcome o = ExpectSameAsSerial(Engine::Csv, mode, "--jobs 3", env, "", ManyNetworks());
      EXPECT_NE(o.Files.at("out2.csv").find("C15N8"), std::string::npos) << o.Log;
    }
  }
}

// What the fixture's first step must show, so that the comparisons above
// compare what they are meant to: failed, inactive and computed networks,
// messages beyond the limit, a network left out by NETWORKCNT=.
TEST(JobsFixture, HoldsEveryKindOfNetwork) {
  TovSandbox box;
  const std::string lib = planner::WriteInputs(box, Engine::Csv, Fixture());
  const Outcome o = RunIn(box, Engine::Csv, Program(lib, "OPTPOLICY"), "--jobs 3");
  ASSERT_TRUE(test::RanToEnd(o.Result));
  EXPECT_EQ(o.Result.exit_code, 1) << o.Log;
  const test::CsvTable out = test::ReadCsv(box.Path("out.csv"));
  std::set<std::string> networks, statuses;
  for (std::size_t r = 0; r < out.Rows.size(); ++r) {
    networks.insert(out.Text(r, "NetworkID"));
    statuses.insert(out.Text(r, "NetworkID") + " " + out.Text(r, "_STATUS_"));
  }
  EXPECT_EQ(networks, (std::set<std::string>{"N1", "N2", "N3", "N4", "N5", "N6", "N7"}));
  EXPECT_TRUE(statuses.count("N3 INVD_VALUE") && statuses.count("N7 INVD_VALUE") &&
              statuses.count("N4 SUCCESSFUL") && statuses.count("N5 SUCCESSFUL"));
  // 3 header and message pairs in the log, every message in MESSAGE=,
  // numbered 1, 2, 3, ... across the networks.
  const test::CsvTable msg = test::ReadCsv(box.Path("msg.csv"));
  ASSERT_GT(msg.Rows.size(), 3u);
  for (std::size_t r = 0; r < msg.Rows.size(); ++r)
    EXPECT_EQ(msg.Text(r, "Msg_SK"), std::to_string(r + 1));
  EXPECT_TRUE(
      o.Result.Has(std::to_string(msg.Rows.size() - 3) + " data messages not written to the log"))
      << o.Log;
  EXPECT_TRUE(o.Result.Has("without demand")) << o.Log;
}

// A network whose computation runs out of memory: the Nth memory request
// after network 2 begins fails, in the worker that computes it as in the
// serial run. In CREATEORDER such a failure can end the network loop.
TEST(JobsOutOfMemory, NetworkGetsTheRowsOfTheSerialRun) {
  for (const char* mode : {"OPTPOLICY", "CREATEORDER", "PREDICTKPI", "EVALISL"}) {
    bool failed_somewhere = false;
    for (int n = 1; n <= 160; n += 13) {
      SCOPED_TRACE(std::string(mode) + ", request " + std::to_string(n));
      const TovSandbox::Environment env = {
          {"TOV_TEST_FAIL_ALLOC_IN_NETWORK", "2:" + std::to_string(n)}};
      const Outcome o = ExpectSameAsSerial(Engine::Csv, mode, "--jobs 3", env);
      if (o.Files.at("out.csv").find("OUT_OF_MEM") != std::string::npos) {
        failed_somewhere = true;
        EXPECT_TRUE(o.Result.Has("748-1012")) << o.Log;
      }
    }
    EXPECT_TRUE(failed_somewhere) << mode << ": no request of network 2 failed";
  }
}

// The old version of a data set, which a step that fails must leave as it is.
const char kOldOut[] = "old\n1\n";

TEST(JobsWorkerKilled, StepEndsWithAnErrorAndPublishesNothing) {
  for (const Engine engine : planner::kEngines) {
    for (const char* mode : {"OPTPOLICY", "EVALISL"}) {
      SCOPED_TRACE(std::string(mode) + " " + planner::EngineName(engine));
      TovSandbox box;
      const std::string lib = planner::WriteInputs(box, engine, Fixture());
      box.Write("out.csv", kOldOut);
      const std::string before = engine == Engine::Sqlite ? DumpSqlite(box.Path("data.db")) : "";
      const Outcome o = RunIn(
          box, engine,
          lib + "proc velt objective=" + mode +
              (Stationary(mode) ? " demanddata=d.stationary" : " demanddata=d.demand horizon=4") +
              " nodedata=d.nodes arcdata=d.arcs out=d.out "
              "message=d.msg;\nrun;\n%put after;\n",
          "--jobs 3", {{"TOV_TEST_KILL_WORKER_AT", "3"}});
      EXPECT_TRUE(test::RanToEnd(o.Result));
      EXPECT_EQ(o.Result.exit_code, 1);
      EXPECT_TRUE(o.Result.Has("worker process was ended by signal 9")) << o.Log;
      EXPECT_EQ(o.Result.Count("ERROR"), 1) << o.Log;
      EXPECT_TRUE(o.Result.Has("after")) << "the program goes on: " << o.Log;
      if (engine == Engine::Csv) {
        EXPECT_EQ(box.Read("out.csv"), kOldOut);
        EXPECT_FALSE(box.Exists("msg.csv"));
      } else {
        EXPECT_EQ(DumpSqlite(box.Path("data.db")), before);
      }
      for (const auto& e : std::filesystem::directory_iterator(box.dir()))
        EXPECT_NE(e.path().filename().string()[0], '.') << "left behind: " << e.path();
    }
  }
}

// The pids of the children of process pid (Linux: /proc/PID/task/PID/children).
std::vector<pid_t> ChildrenOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  std::vector<pid_t> out;
  for (pid_t c; in >> c;) out.push_back(c);
  return out;
}

TEST(JobsSignal, SigtermStopsEveryWorkerAndLeavesNothingBehind) {
  TovSandbox box;
  // Networks enough for a step of seconds: its workers are seen before it
  // ends.
  std::string nodes = "NETWORKID,SKULOC,LEADTIME,HOLDINGCOST,SERVICELEVEL\n";
  std::string arcs = "NETWORKID,PREDECESSOR,SUCCESSOR\n";
  std::string demand = "NETWORKID,SKULOC,PERIOD,MEAN,VARIANCE\n";
  std::string inventory = "NETWORKID,SKULOC,PERIOD,AMOUNT,REORDERLEVEL,ORDERUPTOLEVEL\n";
  for (int k = 0; k < 400; ++k) {
    const std::string n = "N" + std::to_string(k);
    nodes += n + ",W,2,1,0.9\n" + n + ",R,1,2,0.95\n";
    arcs += n + ",EXTERNAL,W\n" + n + ",W,R\n";
    for (int t = 1; t <= 12; ++t) {
      demand += n + ",R," + std::to_string(t) + ",10,20\n";
      inventory += n + ",W," + std::to_string(t) + ",30,20,40\n" + n + ",R," + std::to_string(t) +
                   ",20,15,30\n";
    }
  }
  box.Write("nodes.csv", nodes);
  box.Write("arcs.csv", arcs);
  box.Write("demand.csv", demand);
  box.Write("inventory.csv", inventory);
  box.Write("out.csv", kOldOut);
  box.Write("tmp/keep", "");
  box.Write("prog.tov",
            "libname d '.';\nproc velt objective=predictkpi nodedata=d.nodes arcdata=d.arcs "
            "demanddata=d.demand inventorydata=d.inventory out=d.out replications=20000;\n"
            "run;\n%put not reached;\n");
  const pid_t tov = fork();
  if (tov == 0) {
    const int fd = open(box.Path("run.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 1);
    dup2(fd, 2);
    if (chdir(box.dir().c_str()) != 0) _exit(126);
    setenv("TMPDIR", box.Path("tmp").c_str(), 1);
    execl(TOV_BINARY, "tov", "run", "prog.tov", "--jobs", "3", static_cast<char*>(nullptr));
    _exit(127);
  }
  std::vector<pid_t> workers;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (workers.size() < 3 && std::chrono::steady_clock::now() < end) {
    workers = ChildrenOf(tov);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(workers.size(), 3u) << box.Read("run.log");
  kill(tov, SIGTERM);
  int status = 0;
  waitpid(tov, &status, 0);
  const std::string log = box.Read("run.log");
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << log;
  EXPECT_NE(log.find("was stopped by signal 15"), std::string::npos) << log;
  EXPECT_EQ(log.find("not reached"), std::string::npos) << log;
  for (const pid_t w : workers)
    EXPECT_TRUE(kill(w, 0) != 0 && errno == ESRCH) << "worker " << w << " is still there";
  EXPECT_EQ(box.Read("out.csv"), kOldOut);
  for (const auto& e : std::filesystem::directory_iterator(box.dir()))
    EXPECT_NE(e.path().filename().string()[0], '.') << "left behind: " << e.path();
  int temporary = 0;
  for (const auto& e : std::filesystem::directory_iterator(box.Path("tmp")))
    temporary += e.path().filename() != "keep";
  EXPECT_EQ(temporary, 0);
}

TEST(JobsOption, TakesAWholeNumberFromOne) {
  TovSandbox box;
  for (const char* bad : {"0", "-2", "x", "1.5", "5000"}) {
    const TovResult r = box.Run("%put hi;\n", std::string("--jobs ") + bad);
    EXPECT_EQ(r.exit_code, 2) << bad << ": " << r.log;
    EXPECT_TRUE(r.Has("--jobs")) << r.log;
  }
  EXPECT_EQ(box.Run("%put hi;\n", "--jobs 2").exit_code, 0);
}

}  // namespace
}  // namespace tov::jobs
