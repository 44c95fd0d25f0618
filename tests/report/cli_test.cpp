// tov run --summary and --report end to end: what they write, and that a bad
// name or an unwritable place is an ERROR of the run that costs no output.
#include <fstream>
#include <numeric>
#include <regex>

// The tov command the sandbox runs: the one built, or a copy laid out as
// installed.
static std::string g_binary = TOV_BUILT_BINARY;
#define TOV_BINARY g_binary.c_str()
#include "tests/host/tov_runner.h"

namespace tov::test {
namespace {

const char* kItems =
    "SkuLoc,DemandMean,DemandVar,UnitCost,Leadtime\n"
    "A,4,6,2,1\n"
    "B,10,12,1.5,2\n"
    "C,1,2,10,1\n";

const char* kProgram =
    "libname d '.';\n"
    "proc gantor data=d.items objective=max budget=80 out=d.levels;\n"
    "run;\n";

// The numbers of column name in a CSV text without quoted fields.
std::vector<std::string> Column(const std::string& csv, const std::string& name,
                                const std::string& where_col = "",
                                const std::string& where_val = "") {
  std::istringstream in(csv);
  std::string line;
  std::getline(in, line);
  auto split = [](const std::string& l) {
    std::vector<std::string> out;
    std::string f;
    std::istringstream s(l);
    while (std::getline(s, f, ',')) out.push_back(f);
    if (!l.empty() && l.back() == ',') out.emplace_back();
    return out;
  };
  const std::vector<std::string> head = split(line);
  auto index = [&](const std::string& n) {
    for (std::size_t i = 0; i < head.size(); ++i)
      if (head[i] == n) return static_cast<int>(i);
    return -1;
  };
  const int c = index(name), w = where_col.empty() ? -1 : index(where_col);
  std::vector<std::string> values;
  while (std::getline(in, line)) {
    const std::vector<std::string> f = split(line);
    if (c < 0 || c >= static_cast<int>(f.size())) continue;
    if (w >= 0 && (w >= static_cast<int>(f.size()) || f[w] != where_val)) continue;
    values.push_back(f[c]);
  }
  return values;
}

TEST(ReportCommand, WritesTheSummaryAndThePage) {
  TovSandbox box;
  box.Write("items.csv", kItems);
  const TovResult r = box.Run(kProgram, "--lib out=. --summary out.summary --report page.html");
  ASSERT_TRUE(RanToEnd(r));
  EXPECT_EQ(r.exit_code, 0) << r.log;
  ASSERT_TRUE(box.Exists("summary.csv")) << r.log;
  const std::string summary = box.Read("summary.csv");
  // The purchase cost of the system is that of the levels GANTOR chose.
  double spent = 0;
  for (const std::string& v : Column(box.Read("levels.csv"), "PURCHASECOST")) spent += std::stod(v);
  const std::vector<std::string> cost = Column(summary, "PurchaseCost", "Section", "SYSTEM");
  ASSERT_EQ(cost.size(), 1u) << summary;
  EXPECT_NEAR(std::stod(cost[0]), spent, 1e-9);
  EXPECT_LE(spent, 80);
  EXPECT_EQ(Column(summary, "Status", "Section", "SYSTEM"), std::vector<std::string>{"SUCCESSFUL"});
  EXPECT_EQ(Column(summary, "SkuLocs", "Section", "SYSTEM"), std::vector<std::string>{"3"});
  const std::string page = box.Read("page.html");
  EXPECT_EQ(page.rfind("<!DOCTYPE html>", 0), 0u);
  EXPECT_NE(page.find("vegaEmbed"), std::string::npos);  // the library is inlined
  // No element that loads from elsewhere (the inlined scripts themselves
  // hold such text in their strings, so only the page's own tags count).
  const std::string own = page.substr(page.rfind("</script>\n</head>"));
  EXPECT_EQ(own.find("src="), std::string::npos);
  EXPECT_EQ(page.find("<script src"), std::string::npos);
  EXPECT_EQ(page.find("<link"), std::string::npos);
  EXPECT_FALSE(box.Exists("page.html.tmp"));
}

TEST(ReportCommand, SummaryGoesToAnSqliteLibraryToo) {
  TovSandbox box;
  box.Write("items.csv", kItems);
  const TovResult r = box.Run(kProgram, "--lib db=plan.db --summary db.summary");
  ASSERT_TRUE(RanToEnd(r));
  EXPECT_EQ(r.exit_code, 0) << r.log;
  EXPECT_TRUE(r.Has("The summary db.summary has 1 observations")) << r.log;
  EXPECT_TRUE(box.Exists("plan.db"));
}

TEST(ReportCommand, BadNamesAndPlacesAreErrorsThatKeepTheOutputs) {
  struct Case {
    const char* args;
    const char* error;
  } cases[] = {
      {"--summary nolib.summary",
       "ERROR: --summary nolib.summary: the library nolib is not assigned"},
      {"--summary summary", "ERROR: --summary needs a data set name LIB.MEMBER"},
      {"--summary out.1bad", "ERROR: --summary needs a data set name LIB.MEMBER"},
      {"--report nofolder/page.html", "ERROR: cannot write the report nofolder/page.html"},
  };
  for (const Case& c : cases) {
    TovSandbox box;
    box.Write("items.csv", kItems);
    const TovResult r = box.Run(kProgram, std::string("--lib out=. ") + c.args);
    ASSERT_TRUE(RanToEnd(r)) << c.args;
    EXPECT_EQ(r.exit_code, 1) << c.args << "\n" << r.log;
    EXPECT_TRUE(r.Has(c.error)) << c.args << "\n" << r.log;
    EXPECT_TRUE(box.Exists("levels.csv")) << c.args;  // the step's own output is kept
    EXPECT_FALSE(box.Exists("nofolder/page.html.tmp"));
  }
}

// Installed as bin/tov with the modules and the scripts in lib/tov, far from
// the build tree, the command still writes the page with the library inlined.
TEST(ReportCommand, AnInstalledTovFindsTheScripts) {
  namespace fs = std::filesystem;
  TovSandbox box;
  const fs::path built = TOV_BUILT_BINARY;
  const fs::path inst = box.Path("inst");
  fs::create_directories(inst / "bin");
  fs::create_directories(inst / "lib");
  fs::copy_file(built, inst / "bin" / "tov");
  fs::copy(built.parent_path().parent_path() / "lib" / "tov", inst / "lib" / "tov",
           fs::copy_options::recursive);
  ASSERT_TRUE(fs::exists(inst / "lib" / "tov" / "report" / "vega-lite.min.js"));
  box.Write("items.csv", kItems);
  const std::string saved = g_binary;
  g_binary = (inst / "bin" / "tov").string();
  const TovResult r = box.Run(kProgram, "--report page.html");
  g_binary = saved;
  ASSERT_TRUE(RanToEnd(r));
  EXPECT_EQ(r.exit_code, 0) << r.log;
  EXPECT_NE(box.Read("page.html").find("vegaEmbed"), std::string::npos);
  // Without the scripts the page is not written, and the log says why.
  fs::remove_all(inst / "lib" / "tov" / "report");
  g_binary = (inst / "bin" / "tov").string();
  const TovResult bare = box.Run(kProgram, "--report bare.html");
  g_binary = saved;
  EXPECT_EQ(bare.exit_code, 1) << bare.log;
  EXPECT_TRUE(bare.Has("ERROR: cannot write the report bare.html: the charting scripts"))
      << bare.log;
  EXPECT_FALSE(box.Exists("bare.html"));
}

}  // namespace
}  // namespace tov::test
