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

// Networks enough for a step of a few seconds, well past the second after
// which the progress line shows: two SKU-locations each.
constexpr int kNetworks = 450000;

void WriteLongInputs(const TovSandbox& box) {
  std::ofstream nodes(box.Path("nodes.csv")), arcs(box.Path("arcs.csv")),
      demand(box.Path("demand.csv"));
  nodes << "NETWORKID,SKULOC,LEADTIME,HOLDINGCOST,SERVICELEVEL\n";
  arcs << "NETWORKID,PREDECESSOR,SUCCESSOR\n";
  demand << "NETWORKID,SKULOC,MEAN,VARIANCE\n";
  for (int i = 0; i < kNetworks; ++i) {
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
  TovSandbox box;
  WriteLongInputs(box);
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
  const std::string progress = " of " + std::to_string(kNetworks) + " networks (";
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
    if (!sent && screen.find(progress) != std::string::npos) {
      kill(pid, SIGINT);
      sent = true;
    }
  }
  close(master);
  const int status = WaitFor(pid, 60);
  ASSERT_TRUE(sent) << screen;
  EXPECT_NE(screen.find("PROC VELT: "), std::string::npos) << screen;
  EXPECT_NE(screen.find(" per second"), std::string::npos) << screen;
  EXPECT_NE(screen.find("PROC VELT was stopped by an interrupt (SIGINT)"), std::string::npos)
      << screen;
  EXPECT_EQ(screen.find("not reached"), std::string::npos) << screen;
  ASSERT_TRUE(WIFSIGNALED(status)) << status << "\n" << screen;
  EXPECT_EQ(WTERMSIG(status), SIGINT);
  EXPECT_EQ(TemporaryFiles(box), 0);
  EXPECT_EQ(box.Read("out.csv"), "PREVIOUS\n1\n");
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

}  // namespace
}  // namespace tov::planner
