// Network checks on hand-built networks: sort orders, duplicates, demand
// moments with their clipping and the dispersion ratio, service settings,
// order maximum against demand and echelon holding costs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "tests/velt_validate/unit_harness.h"

namespace tov::velt::test {
namespace {

// Calls the network checks directly on records filled in by hand, without running a PROC step.
// Each test builds a Harness from a run mode and the numbers of nodes, arcs, demand rows and
// inventory rows, sets the fields the check reads, and passes the harness's context to it. Results
// are judged by the returned status, the changed records and the recorded messages. DescribeAll
// renders a message as its number, then S[name] for a SKU-location or P[name@period] for a period,
// then its values.
const double kMissing = frame::Missing();

// Copies the terminating zero as well, so the buffer needs room for the text plus one byte.
void Name(char* buffer, const std::string& text) {
  std::memcpy(buffer, text.c_str(), text.size() + 1);
}

// A network of nodes with the given names (already normalised, as the row
// checks store them).
void SetNodes(Harness& h, const std::vector<std::string>& names) {
  // The harness must have been built with at least as many nodes as there are names. The remaining
  // fields get plain valid values, so that a test has to set only what it is about.
  for (std::size_t i = 0; i < names.size(); ++i) {
    NodeInput& in = h.Net.Nodes[i].In;
    Name(in.SkuLoc, names[i]);
    in.LeadTime = static_cast<int32_t>(i);  // travels with the record
    in.ServiceLevel = 0.9;
    Name(in.ServiceType, "RR");
    in.DemandInterval = 1;
    in.Echelon = 1;
    in.OrderMax = kHugeValue;
  }
}

std::vector<std::string> NodeNames(const Harness& h) {
  std::vector<std::string> out;
  for (int i = 0; i < h.Net.NodeCount; ++i) out.emplace_back(h.Net.Nodes[i].In.SkuLoc);
  return out;
}

TEST(SortNodes, OrdersByUnsignedBytesAndMovesWholeRecords) {
  Harness h(3, 5, 0, 0, 0);
  // The hex escape ends at X, which is not a hex digit, so the name is the byte C4 followed by X.
  // Compared as signed characters, that byte would be negative and sort first.
  SetNodes(h, {"B", "AB", "\xC4X", "A", "Z9"});
  SortNodes(&h.Ctx);
  // A prefix sorts first; a byte above 127 sorts after every ASCII letter.
  EXPECT_EQ(NodeNames(h), (std::vector<std::string>{"A", "AB", "B", "Z9", "\xC4X"}));
  // LeadTime holds each node's input position: A was at 3, AB at 1, B at 0, Z9 at 4 and the C4
  // name at 2. Sorting the names without their records would leave 0 to 4 here.
  const int32_t lead_times[] = {3, 1, 0, 4, 2};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(h.Net.Nodes[i].In.LeadTime, lead_times[i]) << i;
  EXPECT_TRUE(Messages().empty());
}

TEST(SortArcs, OrdersByPredecessorThenSuccessor) {
  Harness h(3, 0, 4, 0, 0);
  // EXTERNAL gets no special place; it comes first only because E sorts before V and W.
  const char* pairs[4][2] = {{"W", "R2"}, {"EXTERNAL", "W"}, {"W", "R1"}, {"V", "Z"}};
  for (int i = 0; i < 4; ++i) {
    Name(h.Net.Arcs[i].Predecessor, pairs[i][0]);
    Name(h.Net.Arcs[i].Successor, pairs[i][1]);
    // The quantity marks the input position, so the expected text shows that it moved along with
    // its arc.
    h.Net.Arcs[i].Quantity = i + 1;
  }
  SortArcs(&h.Ctx);
  std::vector<std::string> got;
  for (int i = 0; i < 4; ++i)
    got.push_back(std::string(h.Net.Arcs[i].Predecessor) + ">" + h.Net.Arcs[i].Successor + ":" +
                  std::to_string(static_cast<int>(h.Net.Arcs[i].Quantity)));
  EXPECT_EQ(got, (std::vector<std::string>{"EXTERNAL>W:2", "V>Z:4", "W>R1:3", "W>R2:1"}));
}

TEST(CheckDuplicateNodes, OneMessagePerRepeat) {
  struct Case {
    // Equal names must be neighbours, the order SortNodes leaves.
    std::vector<std::string> Names;  // sorted
    // A name that occurs n times gives n - 1 messages, so three A's give two.
    std::vector<std::string> Expected;
  };
  const Case cases[] = {
      {{"A", "B", "C"}, {}},
      {{"A", "A", "B"}, {"1007 S[A]"}},
      {{"A", "A", "A", "B", "B"}, {"1007 S[A]", "1007 S[A]", "1007 S[B]"}},
      {{"A", "AA"}, {}},  // same beginning, other length
  };
  for (const Case& c : cases) {
    Harness h(3, static_cast<int>(c.Names.size()), 0, 0, 0);
    SetNodes(h, c.Names);
    const Status s = CheckDuplicateNodes(&h.Ctx);
    EXPECT_EQ(DescribeAll(), c.Expected);
    EXPECT_EQ(s, c.Expected.empty() ? frame::kOk : frame::kDataError);
    for (const Recorded& m : Messages()) EXPECT_EQ(m.Dataset, "NODEDATA");
  }
}

// The tests list their rows by SKU-location and then period, which puts repeats next to each
// other.
void SetDemands(Harness& h, const std::vector<std::pair<std::string, int>>& rows) {
  for (std::size_t i = 0; i < rows.size(); ++i) {
    Name(h.Net.Demands[i].SkuLoc, rows[i].first);
    h.Net.Demands[i].Period = rows[i].second;
  }
}

TEST(CheckDuplicateDemand, SameSkuLocAndPeriod) {
  {
    Harness h(3, 0, 0, 4, 0);
    // Only the second row repeats its neighbour: R at 2 differs in period, and S at 2 shares the
    // period but not the SKU-location.
    SetDemands(h, {{"R", 1}, {"R", 1}, {"R", 2}, {"S", 2}});
    EXPECT_EQ(CheckDuplicateDemand(&h.Ctx), frame::kDataError);
    EXPECT_EQ(DescribeAll(), (std::vector<std::string>{"1005 P[R@1]"}));
    EXPECT_EQ(Messages()[0].Dataset, "DEMANDDATA");
  }
  {
    // PERIOD absent: every row has period 1, and the message has no period.
    Harness h(3, 0, 0, 2, 0);
    // A map entry of 0 stands for a variable the data set does not have.
    h.DemandMap.Period = 0;
    SetDemands(h, {{"R", 1}, {"R", 1}});
    EXPECT_EQ(CheckDuplicateDemand(&h.Ctx), frame::kDataError);
    EXPECT_EQ(DescribeAll(), (std::vector<std::string>{"1005 S[R]"}));
  }
  for (int mode : {1, 2}) {
    // Without periods one row per SKU-location, whatever periods were stored.
    Harness h(mode, 0, 0, 3, 0);
    // R at 1 and R at 2 would be distinct in mode 3, as the last block shows, but here they count
    // as a repeat and the message names no period.
    SetDemands(h, {{"R", 1}, {"R", 2}, {"S", 1}});
    EXPECT_EQ(CheckDuplicateDemand(&h.Ctx), frame::kDataError);
    EXPECT_EQ(DescribeAll(), (std::vector<std::string>{"1005 S[R]"}));
  }
  {
    Harness h(3, 0, 0, 3, 0);
    // RR at 2 follows R at 2, so a comparison of the beginning alone would wrongly report it.
    SetDemands(h, {{"R", 1}, {"R", 2}, {"RR", 2}});
    EXPECT_EQ(CheckDuplicateDemand(&h.Ctx), frame::kOk);
    EXPECT_TRUE(Messages().empty());
  }
}

TEST(CheckDuplicateInventory, SameSkuLocAndPeriod) {
  Harness h(4, 0, 0, 0, 4);
  // The same rule as for demand, with its own message number: only the second R at 2 is a repeat.
  const std::pair<const char*, int> rows[] = {{"R", 1}, {"R", 2}, {"R", 2}, {"W", 2}};
  for (int i = 0; i < 4; ++i) {
    Name(h.Net.Inventories[i].SkuLoc, rows[i].first);
    h.Net.Inventories[i].Period = rows[i].second;
  }
  EXPECT_EQ(CheckDuplicateInventory(&h.Ctx), frame::kDataError);
  EXPECT_EQ(DescribeAll(), (std::vector<std::string>{"1006 P[R@2]"}));
  EXPECT_EQ(Messages()[0].Dataset, "INVENTORYDATA");
}

// ---------------------------------------------------------------------------
// Demand moments
// ---------------------------------------------------------------------------

struct MomentRow {
  // Interval goes to the node's DemandInterval; 1 is demand in every period, and a larger value
  // means intermittent demand.
  double Mean, Variance, Interval;
};

struct MomentCase {
  const char* Name;
  std::vector<MomentRow> Rows;
  // Limits for the coefficient of variation, the square root of the variance divided by the mean.
  double MinCv, MaxCv;
  Status Result;
  std::vector<std::string> Expected;
  // Clipping rewrites the variance in the demand record, so these differ from the input where a
  // limit applied.
  std::vector<double> Variances;  // after the check
  double Ratio;                   // dispersion ratio after the check (7 = unchanged)
};

// The expected ratio is the sum of the rows' deviations over the sum of their mean demands per
// period. With p = 1 / interval, a row adds p * mean to the lower sum and sqrt((variance + (1 - p)
// * mean^2) * p) to the upper. For mean 10, clipped variance 100 and interval 4 that is sqrt((100
// + 75) * 0.25) / 2.5. At interval 1 the deviation is just the square root of the variance.
TEST(CheckDemandMoments, ClippingFailuresAndDispersionRatio) {
  const double kUnchanged = 7;
  // A clipped variance becomes (limit * mean)^2. Mean 10 and variance 400 have coefficient 2, so
  // MAXCV 1 gives 100 and message 1025; variance 0.0001 has coefficient 0.001, so MINCV 0.01 gives
  // 0.01 and message 1022. Clipping alone still returns kOk. A failing row returns kDataError and
  // leaves the ratio as it was, though later rows are still examined and clipped.
  const MomentCase cases[] = {
      {"zero mean, positive variance",
       {{0, 4, 1}},
       0.01,
       1,
       frame::kDataError,
       {"1021 P[R0@1] 4"},
       {4},
       kUnchanged},
      {"zero mean, zero variance", {{0, 0, 1}}, 0.01, 1, frame::kOk, {}, {0}, 1},
      {"coefficient of variation 2 above MAXCV 1",
       {{10, 400, 1}},
       0.01,
       1,
       frame::kOk,
       {"1025 P[R0@1] 10 400 1"},
       {100},
       1},
      {"positive mean, zero variance",
       {{10, 0, 1}},
       0.01,
       1,
       frame::kDataError,
       {"1015 P[R0@1] 10"},
       {0},
       kUnchanged},
      // Intermittent: p = 1/2, mean sum 5, deviation sqrt((0 + 100/2)/2) = 5.
      {"zero variance of intermittent demand", {{10, 0, 2}}, 0.01, 1, frame::kOk, {}, {0}, 1},
      {"coefficient of variation 0.001 below MINCV 0.01",
       {{10, 0.0001, 1}},
       0.01,
       1,
       frame::kOk,
       {"1022 P[R0@1] 10 1e-04 0.01"},
       {0.01},
       0.01},
      {"no MINCV clipping of intermittent demand",
       {{10, 0.0001, 2}},
       0.01,
       1,
       frame::kOk,
       {},
       {0.0001},
       std::sqrt((0.0001 + 50) * 0.5) / 5},
      {"MAXCV clipping of intermittent demand",
       {{10, 400, 4}},
       0.01,
       1,
       frame::kOk,
       {"1025 P[R0@1] 10 400 1"},
       {100},
       std::sqrt((100 + 75) * 0.25) / 2.5},
      {"ratio of the sums: 40 / 40",
       {{10, 100, 1}, {30, 900, 1}},
       0.01,
       1,
       frame::kOk,
       {},
       {100, 900},
       1},
      {"ratio of the sums: 15 / 20",
       {{10, 25, 1}, {10, 100, 1}},
       0.01,
       1,
       frame::kOk,
       {},
       {25, 100},
       0.75},
      {"every row examined after a failure",
       {{0, 4, 1}, {10, 400, 1}, {10, 0, 1}},
       0.01,
       1,
       frame::kDataError,
       {"1021 P[R0@1] 4", "1025 P[R1@1] 10 400 1", "1015 P[R2@1] 10"},
       {4, 100, 0},
       kUnchanged},
      {"a tiny mean sum keeps the ratio 1", {{1e-6, 0, 2}}, 0.01, 1, frame::kOk, {}, {0}, 1},
  };
  for (const MomentCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const int n = static_cast<int>(c.Rows.size());
    Harness h(3, n, 0, n, 0);
    h.Ctx.MinCv = c.MinCv;
    h.Ctx.MaxCv = c.MaxCv;
    // Starting from a value that no case computes shows whether the check wrote the ratio at all.
    h.Ctx.DispersionRatio = kUnchanged;
    for (int i = 0; i < n; ++i) {
      Name(h.Net.Nodes[i].In.SkuLoc, "R" + std::to_string(i));
      h.Net.Nodes[i].In.DemandInterval = c.Rows[i].Interval;
      DemandRecord& d = h.Net.Demands[i];
      Name(d.SkuLoc, "R" + std::to_string(i));
      d.Period = 1;
      d.Mean = c.Rows[i].Mean;
      d.Variance = c.Rows[i].Variance;
      // Ties the demand row to the node that holds its interval; here row i belongs to node i.
      d.NodeIndex = i;
    }
    EXPECT_EQ(CheckDemandMoments(&h.Ctx), c.Result);
    EXPECT_EQ(DescribeAll(), c.Expected);
    for (int i = 0; i < n; ++i) EXPECT_NEAR(h.Net.Demands[i].Variance, c.Variances[i], 1e-12);
    EXPECT_NEAR(h.Ctx.DispersionRatio, c.Ratio, 1e-12);
  }
}

TEST(CheckDemandMoments, NoDemandRowsGiveRatioOne) {
  Harness h(3, 1, 0, 0, 0);
  // Starts away from 1, so the test fails if the check returns early without setting the ratio.
  h.Ctx.DispersionRatio = 3;
  EXPECT_EQ(CheckDemandMoments(&h.Ctx), frame::kOk);
  EXPECT_EQ(h.Ctx.DispersionRatio, 1);
}

TEST(CheckDemandMoments, SkuLocationContextWithoutPeriods) {
  // Mode 1 has no periods, so the failure known from the table above must be reported as S[R] and
  // not P[R@1].
  Harness h(1, 1, 0, 1, 0);
  Name(h.Net.Nodes[0].In.SkuLoc, "R");
  h.Net.Nodes[0].In.DemandInterval = 1;
  Name(h.Net.Demands[0].SkuLoc, "R");
  h.Net.Demands[0].Mean = 0;
  h.Net.Demands[0].Variance = 9;
  EXPECT_EQ(CheckDemandMoments(&h.Ctx), frame::kDataError);
  EXPECT_EQ(DescribeAll(), (std::vector<std::string>{"1021 S[R] 9"}));
}

// ---------------------------------------------------------------------------
// Service settings
// ---------------------------------------------------------------------------

struct ServiceNode {
  const char* Type;
  double Level;
  // Decides whether the level is an input: at echelon 1 in all tested modes, above it only in the
  // evaluating ones.
  int32_t Echelon;
};

struct ServiceCase {
  const char* Name;
  std::vector<int> Modes;
  // When false, the map entry is cleared and the stored texts must be ignored.
  bool TypePresent;
  std::vector<ServiceNode> Nodes;  // named A, B, C, ...
  Status Result;
  std::vector<std::string> Expected;
  std::vector<std::string> Types;  // texts after the check
  std::vector<int16_t> Codes;
};

// The limits are inclusive: 0.00001 and 0.99999 pass, while 0 and 2 fail for a ready rate. A
// backorder ratio has no such upper limit, so BR with 2 passes.
TEST(CheckServiceSettings, TypesAndLevels) {
  // Mode 5, PREDICTKPI, is not among them, so these cases say nothing about it.
  const std::vector<int> all = {1, 2, 3, 4, 6, 7, 8, 9};
  const double sl_missing = kMissing;
  // Types are trimmed and put in upper case, and a blank one becomes RR. WT keeps its text but
  // gets the code of RR. An unknown type keeps its normalised text with code 0, and an inner blank
  // stays, so "f r" is reported as F R. Missing levels in that same case raise no message, because
  // the check stops after the types.
  const ServiceCase cases[] = {
      {"types normalised",
       all,
       true,
       {{" fr ", 0.9, 1}, {"wt", 0.9, 1}, {"BR", 0.9, 1}, {"", 0.9, 1}, {"rr", 0.9, 1}},
       frame::kOk,
       {},
       {"FR", "WT", "BR", "RR", "RR"},
       {kServiceFr, kServiceRr, kServiceBr, kServiceRr, kServiceRr}},
      {"no SERVICETYPE variable: RR everywhere",
       all,
       false,
       {{"xx", 0.9, 1}},
       frame::kOk,
       {},
       {"RR"},
       {kServiceRr}},
      {"unknown types end the check before the levels",
       all,
       true,
       {{"BRX", sl_missing, 1}, {"RR", sl_missing, 1}, {"f r", 0.9, 1}},
       frame::kDataError,
       {"1020 S[A] BRX", "1020 S[C] F R"},
       {"BRX", "RR", "F R"},
       {0, kServiceRr, 0}},
      {"a backorder ratio may exceed 0.99999",
       all,
       true,
       {{"BR", 2, 1}},
       frame::kOk,
       {},
       {"BR"},
       {kServiceBr}},
      {"a ready rate may not",
       all,
       true,
       {{"RR", 2, 1}, {"RR", 0.99999, 1}},
       frame::kDataError,
       {"1010 S[A] SERVICELEVEL 2 0.99999"},
       {"RR", "RR"},
       {kServiceRr, kServiceRr}},
      {"missing and too low levels",
       all,
       true,
       {{"RR", sl_missing, 1}, {"FR", 0, 1}, {"RR", 0.00001, 1}},
       frame::kDataError,
       {"1024 S[A] SERVICELEVEL", "1023 S[B] SERVICELEVEL 0 1e-05"},
       {"RR", "FR", "RR"},
       {kServiceRr, kServiceFr, kServiceRr}},
      {"levels above echelon 1 are inputs in the evaluating modes",
       {2, 3, 4, 6, 7, 8},
       true,
       {{"RR", sl_missing, 2}, {"RR", 0.9, 1}},
       frame::kDataError,
       {"1024 S[A] SERVICELEVEL"},
       {"RR", "RR"},
       {kServiceRr, kServiceRr}},
      {"levels above echelon 1 are chosen in OPTISL and OPTIMIZATION",
       {1, 9},
       true,
       {{"RR", sl_missing, 2}, {"RR", 5, 3}, {"RR", 0.9, 1}},
       frame::kOk,
       {},
       {"RR", "RR", "RR"},
       {kServiceRr, kServiceRr, kServiceRr}},
  };
  for (const ServiceCase& c : cases) {
    for (int mode : c.Modes) {
      SCOPED_TRACE(std::string(c.Name) + ", mode " + std::to_string(mode));
      const int n = static_cast<int>(c.Nodes.size());
      Harness h(mode, n, 0, 0, 0);
      if (!c.TypePresent) {
        h.NodeMap.ServiceType = 0;
      }
      for (int i = 0; i < n; ++i) {
        NodeInput& in = h.Net.Nodes[i].In;
        Name(in.SkuLoc, std::string(1, static_cast<char>('A' + i)));
        Name(in.ServiceType, c.Nodes[i].Type);
        in.ServiceLevel = c.Nodes[i].Level;
        in.Echelon = c.Nodes[i].Echelon;
      }
      EXPECT_EQ(CheckServiceSettings(&h.Ctx), c.Result);
      EXPECT_EQ(DescribeAll(), c.Expected);
      for (int i = 0; i < n; ++i) {
        // Text and code are compared separately, since WT and RR share a code but not a text.
        EXPECT_STREQ(h.Net.Nodes[i].In.ServiceType, c.Types[i].c_str()) << i;
        EXPECT_EQ(h.Net.Nodes[i].In.ServiceCode, c.Codes[i]) << i;
      }
    }
  }
}

// A supplier none of whose successors has demand is demand-facing once the
// echelons are assigned; in OPTISL and OPTIMIZATION its own target is then
// an input and is checked like any other (suppliers at echelon 2 and up,
// and leaves, which the first check saw, are not checked again).
TEST(CheckServiceLevelsOfNewLeaves, SuppliersThatBecameDemandFacing) {
  struct Case {
    int Mode;
    Status Result;
    std::vector<std::string> Expected;
  };
  const Case cases[] = {
      {9, frame::kDataError, {"1010 S[A] SERVICELEVEL 2 0.99999", "1024 S[B] SERVICELEVEL"}},
      {1, frame::kDataError, {"1010 S[A] SERVICELEVEL 2 0.99999", "1024 S[B] SERVICELEVEL"}},
      {3, frame::kOk, {}},
      {6, frame::kOk, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Mode);
    Harness h(c.Mode, 5, 0, 0, 0);
    // A and B are the new leaves with a bad level, one too high and one missing. C is a new leaf
    // with a valid level. D at echelon 2 and E without successors also have level 2, yet must
    // raise nothing.
    const struct {
      double Level;
      int32_t Echelon, Successors;
    } nodes[5] = {{2, 1, 3}, {kMissing, 1, 1}, {0.9, 1, 2}, {2, 2, 1}, {2, 1, 0}};
    for (int i = 0; i < 5; ++i) {
      NodeInput& in = h.Net.Nodes[i].In;
      Name(in.SkuLoc, std::string(1, static_cast<char>('A' + i)));
      Name(in.ServiceType, "RR");
      // The code is set by hand because CheckServiceSettings, which normally fills it, does not
      // run here.
      in.ServiceCode = kServiceRr;
      in.ServiceLevel = nodes[i].Level;
      in.Echelon = nodes[i].Echelon;
      in.SuccessorCount = nodes[i].Successors;
    }
    EXPECT_EQ(CheckServiceLevelsOfNewLeaves(&h.Ctx), c.Result);
    EXPECT_EQ(DescribeAll(), c.Expected);
  }
}

// ---------------------------------------------------------------------------
// Order maximum against demand, echelon holding cost
// ---------------------------------------------------------------------------

TEST(CheckOrderMaxAgainstDemand, MeanDemandPerPeriod) {
  struct Case {
    const char* Name;
    int32_t Echelon;
    double External, Internal;
    // A missing value becomes a null DemandSeries pointer below.
    double SeriesMean;  // every period; missing: no series
    double OrderMax;
    std::vector<std::string> Expected;
  };
  // The order maximum must be strictly greater than the mean demand, so equality fails. At echelon
  // 1 that mean is the external one alone. Above it, it is the internal mean plus the series
  // average: 4 + 2 = 6 rejects 6 and accepts 6.5, and an external mean of 9 does not count.
  const Case cases[] = {
      {"demand-facing: equal to its external mean", 1, 5, 0, kMissing, 5, {"1017 S[A] 5 5"}},
      {"demand-facing: above it", 1, 5, 0, kMissing, 5.5, {}},
      {"demand-facing: the series is not added", 1, 5, 0, 3, 6, {}},
      {"upstream: internal demand only", 2, 9, 4, kMissing, 4, {"1017 S[A] 4 4"}},
      {"upstream: internal plus the series average", 2, 0, 4, 2, 6, {"1017 S[A] 6 6"}},
      {"upstream: above both", 2, 0, 4, 2, 6.5, {}},
      {"no ORDERMAX: the guard", 2, 0, 4, 2, kHugeValue, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Harness h(3, 1, 0, 0, 0);
    // All entries are equal, so the average is SeriesMean over however many of them the horizon
    // covers.
    std::vector<MomentPair> series(12, MomentPair{c.SeriesMean, 1});
    NodeRecord& n = h.Net.Nodes[0];
    Name(n.In.SkuLoc, "A");
    n.In.Echelon = c.Echelon;
    n.In.OrderMax = c.OrderMax;
    n.Ser.ExternalDemandMean = c.External;
    n.Ser.InternalDemandMean = c.Internal;
    n.Ser.DemandSeries = frame::IsMissing(c.SeriesMean) ? nullptr : series.data();
    EXPECT_EQ(CheckOrderMaxAgainstDemand(&h.Ctx),
              c.Expected.empty() ? frame::kOk : frame::kDataError);
    EXPECT_EQ(DescribeAll(), c.Expected);
  }
}

TEST(CheckOrderMaxAgainstDemand, SeriesAverageOverTheHorizon) {
  Harness h(3, 1, 0, 0, 0);
  h.Ctx.Horizon = 4;
  // The average is 12 / 4 = 3, and with the internal mean of 0.5 it exactly equals ORDERMAX 3.5.
  // Unequal entries make the result depend on the horizon being used in full.
  std::vector<MomentPair> series = {{1, 0}, {2, 0}, {3, 0}, {6, 0}};  // average 3
  NodeRecord& n = h.Net.Nodes[0];
  Name(n.In.SkuLoc, "W");
  n.In.Echelon = 2;
  n.In.OrderMax = 3.5;
  n.Ser.InternalDemandMean = 0.5;
  n.Ser.DemandSeries = series.data();
  EXPECT_EQ(CheckOrderMaxAgainstDemand(&h.Ctx), frame::kDataError);
  EXPECT_EQ(DescribeAll(), (std::vector<std::string>{"1017 S[W] 3.5 3.5"}));
}

// R (level 1) <- W (level 2) <- EXTERNAL; a second leaf Q under W.
struct Chain {
  Harness H{1, 3, 0, 0, 0};
  // Positions in Net.Nodes: R is 0, Q is 1 and W is 2. The predecessor arrays use the same
  // numbers, with kExternal for a supplier outside the network.
  int32_t Level1[2] = {0, 1};
  int32_t Level2[1] = {2};
  EchelonGroup Groups[2];
  int32_t PredR[1] = {2}, PredQ[1] = {2}, PredW[1] = {kExternal};
  double QtyR[1], QtyQ[1] = {1}, QtyW[1] = {1};

  Chain(double hc_r, double hc_w, double qty) {
    QtyR[0] = qty;
    Net().Nodes[0].In = MakeNode("R", hc_r, 1, PredR, QtyR);
    // Q's cost of 100 stays far above W's in all the cases, so Q never adds a warning of its own.
    Net().Nodes[1].In = MakeNode("Q", 100, 1, PredQ, QtyQ);
    Net().Nodes[2].In = MakeNode("W", hc_w, 2, PredW, QtyW);
    Groups[0] = {2, Level1, nullptr, nullptr};
    Groups[1] = {1, Level2, nullptr, nullptr};
    // The network now points into this object's own arrays. A Chain must therefore outlive the
    // check and must not be copied, or the copy would still point at the original.
    Net().Groups = Groups;
    Net().MaxEchelon = 2;
  }
  Network& Net() { return H.Net; }
  NodeInput MakeNode(const char* name, double hc, int32_t echelon, int32_t* preds, double* qty) {
    NodeInput in{};
    // The record starts zeroed and so has no text buffer to copy into; the harness's text store
    // supplies one.
    in.SkuLoc = H.Texts.Put(name);
    in.HoldingCost = hc;
    in.Echelon = echelon;
    // Only the pointers are stored, so the arrays passed in have to live as long as the node.
    in.Predecessors = preds;
    in.PredecessorQty = qty;
    in.PredecessorCount = 1;
    return in;
  }
};

TEST(CheckEchelonHoldingCost, WarnsWhenThePredecessorsCostAsMuch) {
  struct Case {
    const char* Name;
    double HcR, HcW, Qty;
    std::vector<std::string> Expected;
  };
  // The warning comes when a node's own cost is at most its predecessor's cost times the arc
  // quantity. Cost 2 against 1 * 2 warns and shows both sides as 2 2, while 2.5 does not.
  const Case cases[] = {
      {"equal holding costs over quantity 1", 1, 1, 1, {"1011 S[R] HOLDINGCOST 1 1"}},
      {"own cost above the predecessor's", 3, 1, 1, {}},
      {"quantity 2 doubles the predecessor's cost", 2, 1, 2, {"1011 S[R] HOLDINGCOST 2 2"}},
      {"just above the weighted cost", 2.5, 1, 2, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Chain chain(c.HcR, c.HcW, c.Qty);
    // Clears the record so that a warning from the case before is not counted in this one.
    ClearMessages();
    // A warning only: the network goes on.
    EXPECT_EQ(CheckEchelonHoldingCost(&chain.H.Ctx), frame::kOk);
    EXPECT_EQ(DescribeAll(), c.Expected);
  }
}

}  // namespace
}  // namespace tov::velt::test
