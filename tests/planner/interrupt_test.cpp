// A long step on a terminal: its progress line, and Ctrl-C (SIGINT) or
// SIGTERM sent to the running tov command, which must leave no temporary
// file behind and the previous version of every output as it was.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

#include "tests/planner/planner_util.h"

namespace tov::planner {
namespace {

using Clock = std::chrono::steady_clock;

// Networks enough for a step of a few seconds on most machines: two
// SKU-locations each. The progress line shows only once a step has run a
// second; on a machine fast enough to finish sooner the terminal test tries
// again with kGrowth times as many.
constexpr int kNetworks = 150000;
constexpr int kGrowth = 4;
constexpr int kMaxNetworks = kNetworks * kGrowth * kGrowth;

void WriteLongInputs(const TovSandbox& box, int networks = kNetworks) {
  std::ofstream nodes(box.Path("nodes.csv")), arcs(box.Path("arcs.csv")),
      demand(box.Path("demand.csv"));
  nodes << "NETWORKID,SKULOC,LEADTIME,HOLDINGCOST,SERVICELEVEL\n";
  arcs << "NETWORKID,PREDECESSOR,SUCCESSOR\n";
  demand << "NETWORKID,SKULOC,MEAN,VARIANCE\n";
  for (int i = 0; i < networks; ++i) {
    nodes << 'N' << i << ",W,2,1,0.9\nN" << i << ",R,1,2,0.95\n";
    arcs << 'N' << i << ",EXTERNAL,W\nN" << i << ",W,R\n";
    demand << 'N' << i << ",R,10,20\n";
  }
}

const char kLongProgram[] =
    "libname d '.';\n"
    "proc velt nodedata=d.nodes arcdata=d.arcs demanddata=d.demand out=d.out "
    "objective=evalisl;\nrun;\n"
    "%put not reached;\n";

// The hidden temporary files of out.csv in the folder.
int TemporaryFiles(const TovSandbox& box) {
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator(box.dir()))
    if (e.path().filename().string().rfind(".out.csv.", 0) == 0) ++n;
  return n;
}

// Waits for the child; its wait status, or -1 after killing it when it does
// not end within the time given.
int WaitFor(pid_t pid, int seconds) {
  const auto end = Clock::now() + std::chrono::seconds(seconds);
  int status = 0;
  while (Clock::now() < end) {
    const pid_t w = waitpid(pid, &status, WNOHANG);
    if (w == pid) return status;
    usleep(10000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return -1;
}

// Starts tov run prog.tov in the sandbox with its output in run.log.
pid_t StartTov(const TovSandbox& box, const std::string& module_path = "") {
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(box.dir().c_str()) != 0) _exit(126);
    const int fd = open("run.log", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 1);
    dup2(fd, 2);
    if (!module_path.empty()) setenv("TOV_MODULE_PATH", module_path.c_str(), 1);
    execl(TOV_BINARY, "tov", "run", "prog.tov", static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

// Waits until out.csv's temporary file exists (the step is writing it).
bool WaitForTemporaryFile(const TovSandbox& box, pid_t pid) {
  const auto end = Clock::now() + std::chrono::seconds(120);
  int status = 0;
  while (Clock::now() < end) {
    if (TemporaryFiles(box) > 0) return true;
    if (waitpid(pid, &status, WNOHANG) == pid) return false;
    usleep(2000);
  }
  return false;
}

// On a terminal the step shows how many networks it has done of how many;
// Ctrl-C then stops it at its next call to the host, which discards the
// output being written.
TEST(PlannerInterrupt, ProgressOnATerminalAndCtrlCKeepsThePreviousOutput) {
  for (int networks = kNetworks;; networks *= kGrowth) {
    TovSandbox box;
    WriteLongInputs(box, networks);
    box.Write("prog.tov", kLongProgram);
    box.Write("out.csv", "PREVIOUS\n1\n");
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (chdir(box.dir().c_str()) != 0) _exit(126);
      execl(TOV_BINARY, "tov", "run", "prog.tov", static_cast<char*>(nullptr));
      _exit(127);
    }
    std::string screen;
    const std::string progress = " of " + std::to_string(networks) + " networks (";
    bool sent = false;
    const auto end = Clock::now() + std::chrono::seconds(300);
    while (Clock::now() < end) {
      pollfd p{master, POLLIN, 0};
      if (poll(&p, 1, 100) > 0) {
        char buf[4096];
        const ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) break;  // the child is gone
        screen.append(buf, static_cast<std::size_t>(n));
      }
      // A line of a step still at work (the last line, all networks done,
      // comes as the step closes its output, too late to stop it).
      const std::string all = " " + std::to_string(networks) + progress;
      bool working = false;
      for (std::size_t at = screen.find(progress); at != std::string::npos && !working;
           at = screen.find(progress, at + 1))
        working =
            screen.compare(at - std::min(at, all.size() - progress.size()),
                           all.size() - progress.size(), all, 0, all.size() - progress.size()) != 0;
      if (!sent && working) {
        kill(pid, SIGINT);
        sent = true;
      }
    }
    close(master);
    const int status = WaitFor(pid, 60);
    if (!sent) {
      // The step ended within its first second: it ran to the end and
      // wrote its output, with no progress line to show.
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << screen;
      ASSERT_NE(screen.find("not reached"), std::string::npos) << screen;
      ASSERT_LT(networks, kMaxNetworks) << "no progress line in any run\n" << screen;
      continue;
    }
    EXPECT_NE(screen.find("PROC VELT: "), std::string::npos) << screen;
    EXPECT_NE(screen.find(" per second"), std::string::npos) << screen;
    EXPECT_NE(screen.find("PROC VELT was stopped by an interrupt (SIGINT)"), std::string::npos)
        << screen;
    EXPECT_EQ(screen.find("not reached"), std::string::npos) << screen;
    ASSERT_TRUE(WIFSIGNALED(status)) << status << "\n" << screen;
    EXPECT_EQ(WTERMSIG(status), SIGINT);
    EXPECT_EQ(TemporaryFiles(box), 0);
    EXPECT_EQ(box.Read("out.csv"), "PREVIOUS\n1\n");
    return;
  }
}

// SIGTERM (a scheduler ending a job) is treated alike; without a terminal
// no progress line is written into the log.
TEST(PlannerInterrupt, TermKeepsThePreviousOutputAndTheLogClean) {
  TovSandbox box;
  WriteLongInputs(box);
  box.Write("prog.tov", kLongProgram);
  box.Write("out.csv", "PREVIOUS\n2\n");
  const pid_t pid = StartTov(box);
  ASSERT_TRUE(WaitForTemporaryFile(box, pid)) << box.Read("run.log");
  kill(pid, SIGTERM);
  const int status = WaitFor(pid, 120);
  const std::string log = box.Read("run.log");
  ASSERT_TRUE(WIFSIGNALED(status)) << status << "\n" << log;
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  EXPECT_NE(log.find("PROC VELT was stopped by signal 15"), std::string::npos) << log;
  EXPECT_EQ(log.find("networks ("), std::string::npos) << log;
  EXPECT_EQ(TemporaryFiles(box), 0);
  EXPECT_EQ(box.Read("out.csv"), "PREVIOUS\n2\n");
}

// A procedure busy for a long time without calling the host cannot be
// stopped at a host call: a second Ctrl-C removes the temporary files of
// the outputs being written and ends the process at once.
TEST(PlannerInterrupt, ASecondCtrlCStopsAStepThatDoesNotCallTheHost) {
  TovSandbox box;
  box.Write("prog.tov", "libname d '.';\nproc testmod out=d.out action=spin n=120; run;\n");
  box.Write("out.csv", "PREVIOUS\n3\n");
  const pid_t pid = StartTov(box, TESTMOD_DIR);
  ASSERT_TRUE(WaitForTemporaryFile(box, pid)) << box.Read("run.log");
  // Past its last host call before the computation.
  const auto end = Clock::now() + std::chrono::seconds(60);
  while (box.Read("run.log").find("TESTMOD is computing") == std::string::npos &&
         Clock::now() < end)
    usleep(2000);
  kill(pid, SIGINT);
  // The first signal is only noted: the step goes on computing.
  usleep(300000);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, WNOHANG), 0) << box.Read("run.log");
  EXPECT_EQ(TemporaryFiles(box), 1);
  kill(pid, SIGINT);
  status = WaitFor(pid, 60);
  ASSERT_TRUE(WIFSIGNALED(status)) << status << "\n" << box.Read("run.log");
  EXPECT_EQ(WTERMSIG(status), SIGINT);
  EXPECT_EQ(TemporaryFiles(box), 0);
  EXPECT_EQ(box.Read("out.csv"), "PREVIOUS\n3\n");
}

// ----- stopping a step while it computes ----------------------------------

// Starts tov run prog.tov in the sandbox on a terminal (the child's standard
// error); the terminal's side comes back in master.
pid_t StartTovOnATerminal(const TovSandbox& box, int* master, const char* jobs = "1") {
  const pid_t pid = forkpty(master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    if (chdir(box.dir().c_str()) != 0) _exit(126);
    execl(TOV_BINARY, "tov", "run", "prog.tov", "--log", "run.log", "--jobs", jobs,
          static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

// Reads what the child writes to the terminal into screen until the child
// closes it or, when until is not empty, until screen holds until.
void ReadScreen(int master, std::string& screen, const std::string& until, int seconds) {
  const auto end = Clock::now() + std::chrono::seconds(seconds);
  while (Clock::now() < end) {
    if (!until.empty() && screen.find(until) != std::string::npos) return;
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 100) > 0) {
      char buf[4096];
      const ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) return;  // the child is gone
      screen.append(buf, static_cast<std::size_t>(n));
    }
  }
}

// One network of 63 SKU-locations, a binary tree six echelons deep fed
// from EXTERNAL, with mixed service targets and review periods, over the
// given periods: OPTIMIZATION runs some hundred network simulations on it.
void WriteTreeNetwork(const TovSandbox& box, int periods) {
  std::ofstream nodes(box.Path("nodes.csv")), arcs(box.Path("arcs.csv")),
      demand(box.Path("demand.csv"));
  nodes << "NETWORKID,SKULOC,LEADTIME,HOLDINGCOST,SERVICELEVEL,SLTYPE,PBR\n";
  arcs << "NETWORKID,PREDECESSOR,SUCCESSOR\n";
  demand << "NETWORKID,SKULOC,PERIOD,MEAN,VARIANCE\n";
  for (int k = 1; k < 64; ++k) {
    int depth = 0;
    for (int w = k; w > 0; w /= 2) ++depth;
    nodes << "T,S" << k << "," << k % 5 << "," << 0.5 * depth << "," << (k % 2 ? 0.9 : 0.2) << ","
          << (k % 3 == 0 ? "BR" : "RR") << "," << 1 + k % 2 << "\n";
    arcs << "T," << (k == 1 ? std::string("EXTERNAL") : "S" + std::to_string(k / 2)) << ",S" << k
         << "\n";
    if (depth == 6)
      for (int t = 1; t <= periods; ++t)
        demand << "T,S" << k << "," << t << "," << 10 + k % 40 << "," << 30 + 7 * (k % 11) << "\n";
  }
}

// The number of progress lines in the screen text after from.
int ProgressLinesAfter(const std::string& screen, std::size_t from) {
  int n = 0;
  for (std::size_t p = screen.find("PROC VELT: ", from); p != std::string::npos;
       p = screen.find("PROC VELT: ", p + 1))
    ++n;
  return n;
}

// On a terminal a long network shows the work inside it (the network
// simulations of OPTIMIZATION and the replications of each), and one
// Ctrl-C stops the step in the middle of that work, within about a second,
// long before the network would end: the output it was writing is
// discarded (its earlier version kept, no temporary file left). The log
// file gets none of the progress line.
TEST(PlannerInterrupt, ACtrlCStopsANetworkWhileItComputesAndTheTerminalShowsItsWork) {
  for (int replications = 2000;; replications *= 4) {
    TovSandbox box;
    WriteTreeNetwork(box, 12);
    box.Write("prog.tov",
              "libname d '.';\n"
              "proc velt nodedata=d.nodes arcdata=d.arcs demanddata=d.demand out=d.out "
              "objective=optimization horizon=12 replications=" +
                  std::to_string(replications) + ";\nrun;\n%put not reached;\n");
    box.Write("out.csv", "PREVIOUS\n4\n");
    int master = -1;
    const pid_t pid = StartTovOnATerminal(box, &master);
    ASSERT_GE(pid, 0);
    std::string screen;
    const std::string inside = "; now network simulations ";
    // The replications of a simulation show after the simulation itself:
    // the signal goes once both are on the screen.
    const std::string replicating = " of " + std::to_string(replications);
    ReadScreen(master, screen, replicating, 300);
    const bool computing =
        screen.find(inside) != std::string::npos && screen.find(replicating) != std::string::npos;
    if (computing) kill(pid, SIGINT);
    const auto sent = Clock::now();
    ReadScreen(master, screen, "", 30);
    close(master);
    // Stopped within the step's next work report, which comes many times a
    // second; without them the network runs on to its end.
    const int status = WaitFor(pid, 20);
    const double waited = std::chrono::duration<double>(Clock::now() - sent).count();
    if (!computing) {
      // The network ended before its work was shown: try a longer one.
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << screen;
      ASSERT_LT(replications, 2000 * 16) << "the work inside the network never showed\n" << screen;
      continue;
    }
    ASSERT_NE(status, -1) << "still running " << waited << " s after Ctrl-C\n" << screen;
    ASSERT_TRUE(WIFSIGNALED(status)) << status << "\n" << screen;
    EXPECT_EQ(WTERMSIG(status), SIGINT);
    // The step stopped at once: no later work of the network was shown
    // (one line at most, drawn as the signal came).
    const std::size_t stopping = screen.find("tov: stopping");
    ASSERT_NE(stopping, std::string::npos) << screen;
    EXPECT_LE(ProgressLinesAfter(screen, stopping), 1) << screen;
    EXPECT_NE(screen.find("PROC VELT: 0 of 1 networks (0%), 0.0 per second; now network "
                          "simulations "),
              std::string::npos)
        << screen;
    EXPECT_NE(screen.find(" of " + std::to_string(replications)), std::string::npos) << screen;
    EXPECT_NE(screen.find("PROC VELT was stopped by an interrupt (SIGINT)"), std::string::npos)
        << screen;
    EXPECT_EQ(screen.find("not reached"), std::string::npos) << screen;
    EXPECT_EQ(TemporaryFiles(box), 0);
    EXPECT_EQ(box.Read("out.csv"), "PREVIOUS\n4\n");
    const std::string log = box.Read("run.log");
    EXPECT_NE(log.find("PROC VELT was stopped by an interrupt (SIGINT)"), std::string::npos) << log;
    EXPECT_EQ(log.find("now network simulations"), std::string::npos) << log;
    EXPECT_EQ(log.find("networks ("), std::string::npos) << log;
    EXPECT_EQ(log.find('\r'), std::string::npos) << log;
    return;
  }
}

// Networks of 15 SKU-locations, binary trees four echelons deep, each
// computed by OPTIMIZATION for a second or so with 8000 replications.
void WriteTreeNetworks(const TovSandbox& box, int networks) {
  std::ofstream nodes(box.Path("nodes.csv")), arcs(box.Path("arcs.csv")),
      demand(box.Path("demand.csv"));
  nodes << "NETWORKID,SKULOC,LEADTIME,HOLDINGCOST,SERVICELEVEL,SLTYPE,PBR\n";
  arcs << "NETWORKID,PREDECESSOR,SUCCESSOR\n";
  demand << "NETWORKID,SKULOC,PERIOD,MEAN,VARIANCE\n";
  for (int n = 0; n < networks; ++n)
    for (int k = 1; k < 16; ++k) {
      int depth = 0;
      for (int w = k; w > 0; w /= 2) ++depth;
      nodes << 'T' << n << ",S" << k << "," << k % 5 << "," << 0.5 * depth << ","
            << (k % 2 ? 0.9 : 0.2) << "," << (k % 3 == 0 ? "BR" : "RR") << "," << 1 + k % 2 << "\n";
      arcs << 'T' << n << "," << (k == 1 ? std::string("EXTERNAL") : "S" + std::to_string(k / 2))
           << ",S" << k << "\n";
      if (depth == 4)
        for (int t = 1; t <= 12; ++t)
          demand << 'T' << n << ",S" << k << "," << t << "," << 10 + k % 40 << ","
                 << 30 + 7 * (k % 11) << "\n";
    }
}

// With --jobs 3 the terminal's progress line adds up the three workers: the
// networks they compute now and the work inside them, network simulations
// and replications summed. The log file gets none of it, and the step ends
// as usual.
TEST(PlannerInterrupt, WithJobsTheTerminalShowsTheWorkersWorkAddedUp) {
  for (int replications = 8000;; replications *= 4) {
    TovSandbox box;
    WriteTreeNetworks(box, 3);
    box.Write("prog.tov",
              "libname d '.';\n"
              "proc velt nodedata=d.nodes arcdata=d.arcs demanddata=d.demand out=d.out "
              "objective=optimization horizon=12 replications=" +
                  std::to_string(replications) + ";\nrun;\n");
    int master = -1;
    const pid_t pid = StartTovOnATerminal(box, &master, "3");
    ASSERT_GE(pid, 0);
    std::string screen;
    ReadScreen(master, screen, "", 300);
    close(master);
    const int status = WaitFor(pid, 20);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << screen;
    // Three networks under way, their replications summed: three totals
    // (on a line drawn while each is inside a network simulation).
    const std::string three = "3 workers: now 3 networks, network simulations ";
    const std::string summed = ", replications ";
    const std::string totals = " of " + std::to_string(3 * replications);
    bool shown = false, added = false;
    for (std::size_t at = screen.find(three); at != std::string::npos;
         at = screen.find(three, at + 1)) {
      shown = true;
      const std::string line = screen.substr(at, screen.find('\r', at) - at);
      const std::size_t inner = line.find(summed);
      if (inner != std::string::npos && line.find(totals, inner) != std::string::npos) added = true;
    }
    if (!shown) {
      // The networks ended before the workers' work was shown: try longer ones.
      ASSERT_LT(replications, 8000 * 16) << "the workers' work never showed\n" << screen;
      continue;
    }
    EXPECT_TRUE(added) << screen;
    EXPECT_NE(screen.find("PROC VELT: 0 of 3 networks (0%), 0.0 per second; 3 workers: now "),
              std::string::npos)
        << screen;
    const std::string log = box.Read("run.log");
    EXPECT_NE(log.find("The data set D.OUT has"), std::string::npos) << log;
    EXPECT_EQ(log.find("workers"), std::string::npos) << log;
    EXPECT_EQ(log.find("networks ("), std::string::npos) << log;
    EXPECT_EQ(log.find('\r'), std::string::npos) << log;
    return;
  }
}

// A GANTOR optimisation that runs for minutes (a budget that never binds,
// items whose levels rise by one unit at a time towards large demands)
// reads and writes nothing while it computes: one SIGTERM, as a batch
// scheduler sends, stops it all the same, keeping the earlier output.
TEST(PlannerInterrupt, OneTermStopsAGantorOptimisationWhileItComputes) {
  TovSandbox box;
  {
    std::ofstream items(box.Path("items.csv"));
    items << "SkuLoc,DemandMean,DemandVar,UnitCost,HoldingCost,PenaltyCost,Leadtime,MinSL,"
             "MaxStock,Outl\n";
    for (int i = 0; i < 2000; ++i) {
      const int mean = 100000 + 100 * i;
      items << "I" << i << "," << mean << ",20000000,1,0.05,1.2,1,0.5," << mean * 100 << ","
            << mean * 3 << "\n";
    }
  }
  box.Write("prog.tov",
            "libname d '.';\n"
            "proc gantor data=d.items objective=max budget=1e12 out=d.out;\nrun;\n"
            "%put not reached;\n");
  box.Write("out.csv", "PREVIOUS\n5\n");
  const pid_t pid = StartTov(box);
  // Past reading the items, on any machine; a signal that came sooner would
  // stop the step at a read, which passes too.
  usleep(1500000);
  ASSERT_EQ(waitpid(pid, nullptr, WNOHANG), 0) << "the step ended by itself\n"
                                               << box.Read("run.log");
  kill(pid, SIGTERM);
  const int status = WaitFor(pid, 20);
  const std::string log = box.Read("run.log");
  ASSERT_NE(status, -1) << "still running 20 s after SIGTERM\n" << log;
  ASSERT_TRUE(WIFSIGNALED(status)) << status << "\n" << log;
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  EXPECT_NE(log.find("PROC GANTOR was stopped by signal 15"), std::string::npos) << log;
  EXPECT_EQ(log.find("not reached"), std::string::npos) << log;
  EXPECT_EQ(TemporaryFiles(box), 0);
  EXPECT_EQ(box.Read("out.csv"), "PREVIOUS\n5\n");
}

// An SQLite view whose recursive query never ends hangs the step as it
// opens its input; one Ctrl-C abandons the query and ends the step.
TEST(PlannerInterrupt, OneCtrlCStopsAnEndlessSqliteView) {
  TovSandbox box;
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(box.Path("plan.db").c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db,
                         "CREATE VIEW nodes AS WITH RECURSIVE r(x) AS (SELECT 1 UNION ALL "
                         "SELECT x + 1 FROM r) SELECT 'N' AS NETWORKID, 'S' || x AS SKULOC, "
                         "1.0 AS LEADTIME FROM r WHERE x < 0;",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  box.Write("prog.tov",
            "libname d sqlite 'plan.db';\n"
            "proc velt nodedata=d.nodes out=d.out objective=evalisl;\nrun;\n"
            "%put not reached;\n");
  const pid_t pid = StartTov(box);
  const auto end = Clock::now() + std::chrono::seconds(60);
  while (box.Read("run.log").find("Library D is the SQLite file") == std::string::npos &&
         Clock::now() < end)
    usleep(2000);
  usleep(500000);  // in the view's query by now (before it, the step stops at once too)
  ASSERT_EQ(waitpid(pid, nullptr, WNOHANG), 0) << box.Read("run.log");
  kill(pid, SIGINT);
  const int status = WaitFor(pid, 20);
  const std::string log = box.Read("run.log");
  ASSERT_NE(status, -1) << "still running 20 s after Ctrl-C\n" << log;
  ASSERT_TRUE(WIFSIGNALED(status)) << status << "\n" << log;
  EXPECT_EQ(WTERMSIG(status), SIGINT);
  EXPECT_NE(log.find("PROC VELT was stopped by an interrupt (SIGINT)"), std::string::npos) << log;
  EXPECT_EQ(log.find("not reached"), std::string::npos) << log;
}

}  // namespace
}  // namespace tov::planner
