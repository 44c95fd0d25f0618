// A computation that reports its work through the host (PROC TESTMOD
// ACTION=WORK), run in-process: the embedding program's progress callback
// sees the phases it reports and can stop the step, which ends as an
// interrupt ends it: the output it was writing discarded, the earlier
// version kept, no temporary file left and no further statement run.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/core/runtime.h"

namespace tov::host {
namespace {

namespace fs = std::filesystem;

struct Folder {
  fs::path path;
  Folder() {
    char tmpl[] = "/tmp/tov-work-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~Folder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  std::string Read(const std::string& name) const {
    std::ifstream in(path / name);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

bool LogHas(Runtime& rt, const std::string& text) {
  for (const std::string& line : rt.log().Captured())
    if (line.find(text) != std::string::npos) return true;
  return false;
}

TEST(Work, TheProgressCallbackSeesTheWorkAndStopsTheStep) {
  Folder dir;
  { std::ofstream(dir.path / "out.csv") << "KEEP\n1\n"; }
  RunOptions options;
  options.capture_log = true;
  options.module_path = {TESTMOD_DIR};
  std::vector<StepProgress> seen;
  options.on_progress = [&](const std::string& procedure, const StepProgress& p, double) {
    EXPECT_EQ(procedure, "TESTMOD");
    seen.push_back(p);
    return seen.size() >= 4;
  };
  Runtime rt(options);
  ASSERT_TRUE(rt.Start());
  const int errors = rt.RunProgram("libname d '" + dir.path.string() +
                                       "';\nproc testmod out=d.out action=work n=600; run;\n"
                                       "%put not reached;\n",
                                   "work.tov");
  ASSERT_EQ(seen.size(), 4u);
  int64_t passes = 0;
  int reported = 0;
  for (const StepProgress& p : seen) {
    // A tick before the computation began (writing its row) has no phase.
    if (p.Work[0].Phase[0] == '\0' && reported == 0) continue;
    ++reported;
    EXPECT_STREQ(p.Work[0].Phase, "passes");
    EXPECT_GE(p.Work[0].Done, passes);
    passes = p.Work[0].Done;
    // Level 1 is cleared by each new pass and set again by its first step.
    if (p.Work[1].Phase[0] != '\0') {
      EXPECT_STREQ(p.Work[1].Phase, "steps");
      EXPECT_EQ(p.Work[1].Total, 1000);
      EXPECT_LT(p.Work[1].Done, 1000);
    }
  }
  EXPECT_GE(reported, 3);
  EXPECT_GE(passes, 1);
  EXPECT_EQ(errors, 2);
  EXPECT_TRUE(LogHas(rt, "PROC TESTMOD was stopped by an interrupt (SIGINT)"));
  EXPECT_TRUE(LogHas(rt, "line 3: the program was stopped by a signal"));
  EXPECT_FALSE(LogHas(rt, "not reached"));
  // Stopped inside the computation, which never reached its end.
  EXPECT_TRUE(LogHas(rt, "TESTMOD is computing"));
  EXPECT_FALSE(LogHas(rt, "observations"));
  EXPECT_EQ(dir.Read("out.csv"), "KEEP\n1\n");
  int files = 0;
  for (const auto& e : fs::directory_iterator(dir.path)) {
    (void)e;
    ++files;
  }
  EXPECT_EQ(files, 1);
}

// A callback that never asks to stop leaves the step alone: it ends by
// itself and writes its output.
TEST(Work, ACallbackThatDoesNotStopLetsTheStepFinish) {
  Folder dir;
  RunOptions options;
  options.capture_log = true;
  options.module_path = {TESTMOD_DIR};
  int calls = 0;
  options.on_progress = [&](const std::string&, const StepProgress&, double) {
    ++calls;
    return false;
  };
  Runtime rt(options);
  ASSERT_TRUE(rt.Start());
  const int errors = rt.RunProgram(
      "libname d '" + dir.path.string() + "';\nproc testmod out=d.out action=work n=0.5; run;\n",
      "work.tov");
  EXPECT_EQ(errors, 0);
  EXPECT_GE(calls, 2);
  EXPECT_TRUE(LogHas(rt, "D.OUT has 1 observations"));
}

}  // namespace
}  // namespace tov::host
