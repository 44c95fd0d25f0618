// Every example program under memory that runs out. For every N (or every
// SWEEP_STRIDE-th; TOV_SWEEP_STRIDE overrides) the Nth memory request of the
// procedures fails, once or from then on, and the run must:
//   - end with exit status 0 or 1, never a signal or a sanitizer report;
//   - say so: an ERROR in the log (an allocation did fail) and exit 1;
//   - leave no pool or block for the host to release, no data set open, no
//     temporary file beside the outputs;
//   - publish no output holding part of its rows: a GANTOR result data set
//     is absent or whole (as in the run without failures); in VELT's OUT=
//     every network has its rows whole or its failure rows, the networks
//     come in input order, and when some are missing the last one written
//     is a failure. MESSAGE= data sets record what happened and may differ.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/velt_validate/e2e_util.h"

namespace {

namespace fs = std::filesystem;
using tov::test::CsvTable;
using tov::test::ReadCsv;
using tov::test::TovResult;
using tov::test::TovSandbox;

std::string Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

struct ExampleRun {
  TovResult result;
  std::map<std::string, std::string> outputs;  // file name -> contents
  std::vector<std::string> hidden;             // files starting with "."
};

// Runs an example program from the examples folder with the library OUT in
// a fresh folder of the sandbox; the words of args follow.
ExampleRun RunExample(const TovSandbox& box, const std::string& program, const std::string& args) {
  const fs::path out = box.Path("out"), work = box.Path("work");
  std::error_code ec;
  fs::remove_all(out, ec);
  fs::remove_all(work, ec);
  fs::create_directories(out);
  std::vector<std::string> argv = {"run",    program,      "--lib", "out=" + out.string(),
                                   "--work", work.string()};
  std::istringstream words(args);
  for (std::string w; words >> w;) argv.push_back(w);
  ExampleRun r;
  r.result = box.Command(argv, {}, EXAMPLES_DIR);
  for (const auto& e : fs::directory_iterator(out)) {
    const std::string name = e.path().filename().string();
    if (name[0] == '.')
      r.hidden.push_back(name);
    else
      r.outputs[name] = Read(e.path());
  }
  if (fs::exists(work))
    for (const auto& e : fs::directory_iterator(work))
      if (e.path().filename().string()[0] == '.') r.hidden.push_back("WORK " + e.path().string());
  return r;
}

using Rows = std::vector<std::vector<std::string>>;

// The rows of OUT= (as texts) by network, in order of first appearance.
std::vector<std::pair<std::string, Rows>> ByNetwork(const CsvTable& t) {
  std::vector<std::pair<std::string, Rows>> nets;
  const std::size_t id = static_cast<std::size_t>(t.Col("NetworkID"));
  for (const std::vector<std::string>& row : t.TextRows()) {
    if (nets.empty() || nets.back().first != row[id]) nets.push_back({row[id], {}});
    nets.back().second.push_back(row);
  }
  return nets;
}

// VELT's OUT= against the run without failures; empty when it holds. Its
// texts are read as written, so that the rows compare value for value.
std::string CheckVeltOut(const fs::path& file, const fs::path& base_file) {
  const std::vector<std::string> texts = {"NetworkID", "SkuLoc", "Description", "_STATUS_"};
  const CsvTable t = ReadCsv(file, texts), base = ReadCsv(base_file, texts);
  if (!t.Ok || !base.Ok) return "cannot be read: " + t.Error + base.Error;
  if (t.Names() != base.Names()) return "a different header";
  if (t.Col("NetworkID") < 0) return "no NetworkID column";
  const int status = t.Col("_STATUS_");
  if (status < 0) return "no _STATUS_ column";
  const auto nets = ByNetwork(t), base_nets = ByNetwork(base);
  if (nets.size() > base_nets.size()) return "more networks than the inputs hold";
  bool last_failed = false;
  for (std::size_t k = 0; k < nets.size(); ++k) {
    if (nets[k].first != base_nets[k].first) return "network " + nets[k].first + " out of order";
    bool failure = true;
    for (const auto& row : nets[k].second)
      failure = failure && row[static_cast<std::size_t>(status)] == "OUT_OF_MEM";
    if (!failure && nets[k].second != base_nets[k].second)
      return "network " + nets[k].first + " holds part of its rows";
    last_failed = failure;
  }
  if (!nets.empty() && nets.size() < base_nets.size() && !last_failed)
    return "networks missing after a network written whole";
  return "";
}

int Stride() {
  if (const char* s = std::getenv("TOV_SWEEP_STRIDE")) return std::max(1, std::atoi(s));
  return SWEEP_STRIDE;
}

std::vector<std::string> Programs() {
  std::vector<std::string> programs;
  for (const auto& e : fs::directory_iterator(EXAMPLES_DIR))
    if (e.path().extension() == ".tov") programs.push_back(e.path().filename().string());
  std::sort(programs.begin(), programs.end());
  return programs;
}

// The sweep of one program comes in parts that ctest runs in parallel: the
// requests that fail once and those that fail from then on, each split
// into kParts interleaved shares of the N swept.
constexpr int kParts = 2;
struct SweepPart {
  std::string Program;
  bool Persistent;  // --fail-alloc-on: the Nth request and every later one fail
  int Share;        // 0 .. kParts - 1
};

void PrintTo(const SweepPart& p, std::ostream* os) {
  *os << p.Program << (p.Persistent ? " --fail-alloc-on" : "") << ", part " << p.Share + 1;
}

std::vector<SweepPart> Parts() {
  std::vector<SweepPart> parts;
  for (const std::string& program : Programs())
    for (bool persistent : {false, true})
      for (int share = 0; share < kParts; ++share) parts.push_back({program, persistent, share});
  return parts;
}

class AllocationSweep : public ::testing::TestWithParam<SweepPart> {};

TEST_P(AllocationSweep, EveryFailedRequestEndsCleanly) {
  const std::string program = GetParam().Program;
  const char* const mode = GetParam().Persistent ? " --fail-alloc-on" : "";
  const int share = GetParam().Share;
  const TovSandbox box;
  const auto t0 = std::chrono::steady_clock::now();

  const ExampleRun base = RunExample(box, program, "--alloc-stats");
  ASSERT_EQ(base.result.exit_code, 0) << base.result.log;
  // The outputs of the run without failures, kept for the comparisons.
  fs::copy(box.Path("out"), box.Path("base"));
  const int requests = base.result.MemoryRequests();
  ASSERT_GT(requests, 0) << base.result.log;

  int runs = 0;
  for (int n = 1 + share * Stride(); n <= requests; n += kParts * Stride()) {
    const std::string what = program + " --fail-alloc " + std::to_string(n) + mode;
    const ExampleRun r = RunExample(box, program, "--fail-alloc " + std::to_string(n) + mode);
    ++runs;
    const std::string& log = r.result.log;
    ASSERT_TRUE(tov::test::RanToEnd(r.result)) << what;
    EXPECT_EQ(log.find("Sanitizer"), std::string::npos) << what << "\n" << log;
    EXPECT_EQ(log.find("runtime error"), std::string::npos) << what << "\n" << log;
    EXPECT_EQ(r.result.exit_code, 1) << what << ": an allocation failed without an error\n" << log;
    EXPECT_NE(log.find("ERROR"), std::string::npos) << what << "\n" << log;
    for (const char* leak : {"the host released it", "the host discarded it", "the host closed it",
                             "returned without ending"})
      EXPECT_EQ(log.find(leak), std::string::npos) << what << ": " << leak << "\n" << log;
    EXPECT_TRUE(r.hidden.empty()) << what << ": " << r.hidden.front();
    for (const auto& [name, text] : r.outputs) {
      auto b = base.outputs.find(name);
      ASSERT_NE(b, base.outputs.end())
          << what << ": an output the run without failures lacks: " << name;
      if (name.find("messages") != std::string::npos) continue;
      // VELT's OUT= is recognised by its first column, whatever the
      // example named it.
      if (name.rfind("velt", 0) == 0 || b->second.rfind("NetworkID,", 0) == 0) {
        const std::string problem = CheckVeltOut(box.Path("out") / name, box.Path("base") / name);
        EXPECT_EQ(problem, "") << what << ", " << name << "\n" << text;
      } else {
        EXPECT_EQ(text, b->second) << what << ": " << name << " published in part\n" << log;
      }
    }
    if (HasFatalFailure() || ::testing::Test::HasFailure()) break;
  }
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("%s%s, part %d of %d: %d requests, %d runs (stride %d) in %.1f s\n", program.c_str(),
              mode, share + 1, kParts, requests, runs, Stride(), secs);
}

INSTANTIATE_TEST_SUITE_P(Examples, AllocationSweep, ::testing::ValuesIn(Parts()),
                         [](const auto& info) {
                           const SweepPart& p = info.param;
                           std::string n = p.Program.substr(0, p.Program.size() - 4);
                           for (char& c : n)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return n + (p.Persistent ? "_persistent_" : "_transient_") +
                                  std::to_string(p.Share + 1);
                         });

}  // namespace
