// One value must not take memory or time without bound: a review period or
// lead time beyond 100000 periods fails its network with message 1041 in
// every run mode (before, PBR 2^31 - 1 looped for hours), and a network whose
// simulation would need more than the memory budget fails with message 1042
// and OUT_OF_MEM before it draws a sample path, while the step goes on with
// the next network and keeps its outputs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/velt_validate/e2e_util.h"

namespace tov::velt::e2e {
namespace {

// Two networks: BAD, whose SKU-location R has `column` set to `value`, and
// OK after it. A warehouse W supplies R; R has the demand.
struct TwoNetworks {
  std::string Nodes, Arcs, Demand, Inventory;
};

TwoNetworks WithValue(const std::string& column, const std::string& value, bool per_period,
                      const std::string& service = "RR") {
  TwoNetworks t;
  t.Nodes =
      "NETWORKID,SKULOC,LEADTIME,LEADTIMEMIN,LEADTIMEMAX,HOLDINGCOST,SERVICELEVEL,"
      "SERVICETYPE,PBR\n";
  for (const std::string net : {"BAD", "OK"}) {
    auto cell = [&](const char* name, const char* normal) {
      return net == "BAD" && column == name ? value : std::string(normal);
    };
    t.Nodes += net + ",W,2,2,2,1,0.9,RR,1\n";
    t.Nodes += net + ",R," + cell("LEADTIME", "1") + "," + cell("LEADTIMEMIN", "1") + "," +
               cell("LEADTIMEMAX", "1") + ",2," + (service == "BR" ? "0.05" : "0.95") + "," +
               service + "," + cell("PBR", "2") + "\n";
  }
  t.Arcs = "NETWORKID,PREDECESSOR,SUCCESSOR\nBAD,EXTERNAL,W\nBAD,W,R\nOK,EXTERNAL,W\nOK,W,R\n";
  t.Demand = per_period ? "NETWORKID,SKULOC,PERIOD,MEAN,VARIANCE\nBAD,R,1,10,25\nOK,R,1,10,25\n"
                        : "NETWORKID,SKULOC,MEAN,VARIANCE\nBAD,R,10,25\nOK,R,10,25\n";
  t.Inventory =
      "NETWORKID,SKULOC,PERIOD,AMOUNT,REORDERLEVEL,ORDERUPTOLEVEL\n"
      "BAD,R,1,5,10,20\nBAD,W,1,5,10,20\nOK,R,1,5,10,20\nOK,W,1,5,10,20\n";
  return t;
}

TEST(SpanLimits, LongReviewsAndLeadTimesFailTheirNetworkInEveryRunMode) {
  struct Case {
    std::string Column, Value;
    std::vector<int> Modes;
  };
  // LEADTIMEMIN and LEADTIMEMAX are read where lead times vary (run modes 3,
  // 5, 6, 7 and 9). A backorder-ratio target spun without end in ORDER_KPI,
  // EVALISL and OPTISL; with PBR 2^31 - 1 the other modes did too.
  const std::vector<Case> cases = {
      {"PBR", "2147483647", {1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {"PBR", "100001", {2, 3}},
      {"LEADTIME", "2147483647", {1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {"LEADTIMEMIN", "2147483647", {3, 5, 6, 7, 9}},
      {"LEADTIMEMAX", "2147483647", {3, 5, 6, 7, 9}},
  };
  test::TovSandbox box;
  for (const Case& c : cases) {
    for (const int mode : c.Modes) {
      for (const std::string service : {"RR", "BR"}) {
        if (service == "BR" && c.Column != "PBR") continue;
        SCOPED_TRACE(c.Column + "=" + c.Value + " " + kObjectives[mode] + " " + service);
        // A failed lead time leaves the range check out (it runs only when
        // the values passed their own checks): one message.
        const bool periodic = mode >= 3;
        const TwoNetworks t = WithValue(c.Column, c.Value, periodic, service);
        const bool inventory = mode >= 4 && mode <= 8;
        const StepRun run = RunVelt(box, kObjectives[mode], t.Nodes, t.Arcs, t.Demand,
                                    inventory ? t.Inventory : "", "HORIZON=4 REPLICATIONS=20");
        ASSERT_TRUE(test::RanToEnd(run.Result));
        const std::vector<std::string> lines = run.MessageLines();
        ASSERT_EQ(lines, std::vector<std::string>{"303:1041|NODEDATA|BAD|R|||"}) << run.Result.log;
        EXPECT_EQ(run.Messages.Text(0, "Message"),
                  "The value " + c.Value + " of " + c.Column +
                      " is greater than 100000, the longest review period or lead time the "
                      "computations accept. Longer spans would take memory and time without "
                      "bound.");
        EXPECT_EQ(run.Statuses(), (std::map<std::string, std::string>{{"BAD", "INVD_VALUE"},
                                                                      {"OK", "SUCCESSFUL"}}));
      }
    }
  }
}

// The longest span is still computed: a review of 100000 periods gives the
// stationary results of a review that long.
TEST(SpanLimits, TheLongestSpanIsComputed) {
  test::TovSandbox box;
  const TwoNetworks t = WithValue("PBR", "100000", false);
  const StepRun run = RunVelt(box, "EVALISL", t.Nodes, t.Arcs, t.Demand, "");
  ASSERT_TRUE(test::RanToEnd(run.Result));
  EXPECT_TRUE(run.MessageLines().empty()) << run.Result.log;
  EXPECT_EQ(run.Statuses(),
            (std::map<std::string, std::string>{{"BAD", "SUCCESSFUL"}, {"OK", "SUCCESSFUL"}}));
  // The ready rate averages P(D(k) <= S) over the protection intervals k =
  // L + 1 .. L + R (L = 1, R = 100000) of demand 10 a period; its standard
  // deviation over k periods (5 sqrt(k) <= 1582) is small beside the spread
  // of the means, so the rate is about the share of k with 10 k <= S, and a
  // target of 0.95 needs S = 10 (L + 0.95 R) = 950010, give or take the
  // deviation.
  const std::vector<const host::Row*> r = RowsOf(run.Out, "BAD", "R");
  ASSERT_EQ(r.size(), 1u);
  EXPECT_NEAR(Num(run.Out, *r[0], "OrderUpToLevel"), 950010.0, 1600.0);
}

// ---------------------------------------------------------------------------
// The memory budget
// ---------------------------------------------------------------------------

// BIKES: a hub supplying three shops (two with demand rows over 8 periods,
// the third with one), planned by the network-wide simulation; KIOSK: one
// SKU-location on its own.
const char* kBudgetNodes =
    "NETWORKID,SKULOC,LEADTIME,HOLDINGCOST,SERVICELEVEL,PBR\n"
    "BIKES,HUB,2,0.4,0.9,2\nBIKES,SHOP-A,1,1,0.95,1\nBIKES,SHOP-B,1,1,0.97,1\n"
    "BIKES,SHOP-C,1,1,0.9,1\nKIOSK,K,1,1,0.95,1\n";
const char* kBudgetArcs =
    "NETWORKID,PREDECESSOR,SUCCESSOR\nBIKES,EXTERNAL,HUB\nBIKES,HUB,SHOP-A\nBIKES,HUB,SHOP-B\n"
    "BIKES,HUB,SHOP-C\nKIOSK,EXTERNAL,K\n";
const char* kBudgetDemand =
    "NETWORKID,SKULOC,PERIOD,MEAN,VARIANCE\nBIKES,SHOP-A,1,10,15\nBIKES,SHOP-A,5,14,20\n"
    "BIKES,SHOP-B,1,6,9\nBIKES,SHOP-C,1,2,4\nKIOSK,K,1,5,8\n";

std::string BudgetProgram(const std::string& before, const std::string& options) {
  return "LIBNAME d '.';\n" + before +
         "PROC VELT OBJECTIVE=OPTPOLICY ALGORITHM$=NETWORK HORIZON=8 REPLICATIONS=4000 "
         "NODEDATA=d.nodes ARCDATA=d.arcs DEMANDDATA=d.demand OUT=d.out MESSAGE=d.msgs " +
         options + ";\n  HIDDEN / RANDSEED=7;\nRUN;\n";
}

struct BudgetRun {
  test::TovResult Result;
  CsvTable Out, Messages;
};

BudgetRun RunBudget(const test::TovSandbox& box, const std::string& program,
                    const std::vector<std::string>& args = {},
                    const test::TovSandbox::Environment& env = {}) {
  box.Write("nodes.csv", kBudgetNodes);
  box.Write("arcs.csv", kBudgetArcs);
  box.Write("demand.csv", kBudgetDemand);
  box.Write("prog.tov", program);
  std::filesystem::remove(box.Path("out.csv"));
  std::filesystem::remove(box.Path("msgs.csv"));
  std::vector<std::string> argv = {"run", "prog.tov"};
  argv.insert(argv.end(), args.begin(), args.end());
  BudgetRun r;
  r.Result = box.Command(argv, env);
  r.Out = ReadCsv(box.Path("out.csv"));
  r.Messages = ReadCsv(box.Path("msgs.csv"));
  return r;
}

std::map<std::string, std::string> StatusesOf(const CsvTable& out) {
  std::map<std::string, std::string> s;
  for (std::size_t r = 0; r < out.Rows.size(); ++r) {
    const std::string n = out.Text(r, "NetworkID"), v = out.Text(r, "_STATUS_");
    auto it = s.find(n);
    if (it == s.end())
      s[n] = v;
    else if (it->second != v)
      it->second = "MIXED";
  }
  return s;
}

// The estimate of BIKES, by the documented rule: per replication and period
// 8 bytes of demand samples for each of the three shops and 16 of policy
// samples for each of the four SKU-locations: 3 x 8 + 4 x 16 = 88; per
// replication 8 for each: 32; per period 512 and 128 of serving orders for
// each: 2560. 4000 x 8 x 88 + 4000 x 32 + 8 x 2560 = 2816000 + 128000 +
// 20480.
constexpr const char* kBikesBytes = "2964480";
// KIOSK alone (no serving order): 4000 x 8 x 24 + 4000 x 8 + 8 x 512.
constexpr double kKioskBytes = 4000.0 * 8 * 24 + 4000.0 * 8 + 8 * 512;  // 804096

TEST(MemoryBudget, RefusesTheNetworkThatExceedsItAndComputesTheNext) {
  test::TovSandbox box;
  static_assert(kKioskBytes < 1048576, "KIOSK fits a budget of 1 MiB");
  const std::string refused =
      "ERROR 748-1042: Network BIKES is not computed: its simulation of 4000 replications of 4 "
      "SKU locations over 8 periods needs about " +
      std::string(kBikesBytes) + " bytes, more than the memory budget of 1048576 bytes.";
  // The same budget of 1 MiB in each of the ways to give it.
  const struct {
    const char* Name;
    std::string Program;
    std::vector<std::string> Args;
    test::TovSandbox::Environment Env;
  } ways[] = {
      {"--memory", BudgetProgram("", ""), {"--memory", "1M"}, {}},
      {"TOV_MEMORY", BudgetProgram("", ""), {}, {{"TOV_MEMORY", "1024K"}}},
      {"OPTIONS MEMSIZE=", BudgetProgram("OPTIONS MEMSIZE=1048576;\n", ""), {}, {}},
      {"OPTIONS MEMSIZE= quoted, after a larger --memory",
       BudgetProgram("OPTIONS MEMSIZE='1M';\n", ""),
       {"--memory", "1G"},
       {}},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.Name);
    const BudgetRun r = RunBudget(box, way.Program, way.Args, way.Env);
    ASSERT_TRUE(test::RanToEnd(r.Result));
    EXPECT_EQ(r.Result.exit_code, 1);
    EXPECT_TRUE(r.Result.Has(refused)) << r.Result.log;
    EXPECT_EQ(r.Result.Count("ERROR 748-1042"), 1) << r.Result.log;
    EXPECT_FALSE(r.Result.Has("748-1012")) << r.Result.log;  // refused before any allocation
    EXPECT_TRUE(r.Result.Has("1 failed for lack of memory")) << r.Result.log;
    EXPECT_EQ(StatusesOf(r.Out), (std::map<std::string, std::string>{{"BIKES", "OUT_OF_MEM"},
                                                                     {"KIOSK", "SUCCESSFUL"}}));
    // One 1042 row; the others are notes on the networks' demand series.
    int refusals = 0;
    for (std::size_t i = 0; i < r.Messages.Rows.size(); ++i) {
      const std::string number = r.Messages.Text(i, "MessageNo");
      EXPECT_TRUE(number == "1042" || number == "1045") << number;
      refusals += number == "1042" ? 1 : 0;
    }
    EXPECT_EQ(refusals, 1);
  }
}

TEST(MemoryBudget, ABudgetThatHoldsTheNetworkChangesNothing) {
  test::TovSandbox box;
  const BudgetRun none = RunBudget(box, BudgetProgram("", ""), {"--memory", "0"});
  ASSERT_TRUE(test::RanToEnd(none.Result));
  EXPECT_EQ(none.Result.exit_code, 0) << none.Result.log;
  const std::string expected = box.Read("out.csv");
  EXPECT_EQ(StatusesOf(none.Out),
            (std::map<std::string, std::string>{{"BIKES", "SUCCESSFUL"}, {"KIOSK", "SUCCESSFUL"}}));
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--memory", "8M"}, std::vector<std::string>{}}) {
    const BudgetRun r = RunBudget(box, BudgetProgram("", ""), args);
    ASSERT_TRUE(test::RanToEnd(r.Result));
    EXPECT_EQ(r.Result.exit_code, 0) << r.Result.log;
    EXPECT_EQ(box.Read("out.csv"), expected);
  }
}

// The budget also bounds what no estimate foresees: a closed-form policy
// over a million periods holds some 86 MB of per-period arrays (8 MB each),
// which a budget of 32 MiB refuses (message 1012, OUT_OF_MEM), as it would
// refuse arrays the machine could not hold.
TEST(MemoryBudget, TheHostRefusesAllocationsBeyondIt) {
  test::TovSandbox box;
  box.Write("nodes.csv", "NETWORKID,SKULOC,LEADTIME,HOLDINGCOST,SERVICELEVEL\nN,K,1,1,0.95\n");
  box.Write("arcs.csv", "NETWORKID,PREDECESSOR,SUCCESSOR\nN,EXTERNAL,K\n");
  box.Write("demand.csv", "NETWORKID,SKULOC,PERIOD,MEAN,VARIANCE\nN,K,1,5,8\n");
  box.Write("prog.tov",
            "LIBNAME d '.';\nPROC VELT OBJECTIVE=OPTPOLICY ALGORITHM$=CLOSEFORM HORIZON=1000000 "
            "NODEDATA=d.nodes ARCDATA=d.arcs DEMANDDATA=d.demand OUT=d.out;\nRUN;\n");
  const test::TovResult r = box.Command({"run", "prog.tov", "--memory", "32M"});
  ASSERT_TRUE(test::RanToEnd(r));
  EXPECT_TRUE(r.Has("ERROR 748-1012")) << r.log;
  EXPECT_TRUE(r.Has("1 failed for lack of memory")) << r.log;
  EXPECT_EQ(StatusesOf(ReadCsv(box.Path("out.csv"))),
            (std::map<std::string, std::string>{{"N", "OUT_OF_MEM"}}));
}

// REPLICATIONS= and HORIZON= as large as they go: R is cut to keep R x
// nodes x T within 2^31 - 1 (note 312), which is still 17 GB of demand
// samples; the budget refuses them before any is drawn.
TEST(MemoryBudget, HugeReplicationsTimesHorizonEndWithTheMessage) {
  test::TovSandbox box;
  box.Write("nodes.csv", "NETWORKID,SKULOC,LEADTIME\nN,K,1\n");
  box.Write("arcs.csv", "NETWORKID,PREDECESSOR,SUCCESSOR\nN,EXTERNAL,K\n");
  box.Write("demand.csv", "NETWORKID,SKULOC,PERIOD,MEAN,VARIANCE\nN,K,1,5,8\n");
  box.Write("inv.csv",
            "NETWORKID,SKULOC,PERIOD,AMOUNT,REORDERLEVEL,ORDERUPTOLEVEL\nN,K,1,5,10,20\n");
  box.Write("prog.tov",
            "LIBNAME d '.';\nPROC VELT OBJECTIVE=PREDICTKPI HORIZON=100000 "
            "REPLICATIONS=2147483646 NODEDATA=d.nodes ARCDATA=d.arcs DEMANDDATA=d.demand "
            "INVENTORYDATA=d.inv OUT=d.out;\nRUN;\n");
  const test::TovResult r = box.Command({"run", "prog.tov", "--memory", "8G"});
  ASSERT_TRUE(test::RanToEnd(r));
  // R = floor(2147483647 / 100000 / 1) = 21474; 21474 x 100000 x 8 bytes of
  // demand samples, 21474 x 8 of lead times and waits, 100000 x 512 of
  // per-period arrays.
  EXPECT_TRUE(r.Has("reduced to 21474")) << r.log;
  EXPECT_TRUE(
      r.Has("ERROR 748-1042: Network N is not computed: its simulation of 21474 "
            "replications of 1 SKU locations over 100000 periods needs about "
            "17230571792 bytes, more than the memory budget of 8589934592 bytes."))
      << r.log;
  EXPECT_EQ(StatusesOf(ReadCsv(box.Path("out.csv"))),
            (std::map<std::string, std::string>{{"N", "OUT_OF_MEM"}}));
}

TEST(MemoryBudget, SizesThatAreNoneAreRefused) {
  test::TovSandbox box;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--memory", "lots"}, std::vector<std::string>{"--memory", "-4G"},
        std::vector<std::string>{"--memory", "4Q"}}) {
    const BudgetRun r = RunBudget(box, BudgetProgram("", ""), args);
    EXPECT_EQ(r.Result.exit_code, 2) << r.Result.log;
    EXPECT_TRUE(r.Result.Has("--memory needs a memory size")) << r.Result.log;
  }
  const BudgetRun env = RunBudget(box, BudgetProgram("", ""), {}, {{"TOV_MEMORY", "4 G"}});
  EXPECT_EQ(env.Result.exit_code, 2) << env.Result.log;
  EXPECT_TRUE(env.Result.Has("TOV_MEMORY needs a memory size")) << env.Result.log;
  // In a program: an ERROR, and the steps run with the budget they had.
  const BudgetRun options =
      RunBudget(box, BudgetProgram("OPTIONS MEMSIZE=plenty;\n", ""), {"--memory", "1M"});
  ASSERT_TRUE(test::RanToEnd(options.Result));
  EXPECT_TRUE(
      options.Result.Has("MEMSIZE= needs a memory size such as 512M, 4G or 0 (no "
                         "budget), not \"plenty\"; the budget stays 1048576 bytes."))
      << options.Result.log;
  EXPECT_TRUE(options.Result.Has("ERROR 748-1042")) << options.Result.log;
}

}  // namespace
}  // namespace tov::velt::e2e
