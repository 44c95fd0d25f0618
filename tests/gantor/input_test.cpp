// DATA= of PROC GANTOR: binding (3002, 3003), row checks (3015 with the
// SKULOC line, 3016), the stored values, counted messages and MESSAGE=.
#include <gtest/gtest.h>

#include <map>

#include "tests/gantor/gantor_test_util.h"

namespace {

using gantor_test::Result;
using gantor_test::Sandbox;

// A data set from columns: header names and one row of values each.
std::string Csv(const std::vector<std::pair<std::string, std::vector<std::string>>>& columns) {
  // Values are joined as they stand, without quoting, so a name or value holding a comma would
  // split into two fields. An empty string gives an empty field, which is how the cases below
  // write a missing value.
  std::string text;
  for (std::size_t c = 0; c < columns.size(); ++c) text += (c ? "," : "") + columns[c].first;
  text += "\n";
  // The first column sets the number of rows. Every other column must have at least as many
  // values, or the inner loop reads past its end; surplus values are dropped.
  const std::size_t rows = columns.empty() ? 0 : columns[0].second.size();
  for (std::size_t r = 0; r < rows; ++r) {
    for (std::size_t c = 0; c < columns.size(); ++c) text += (c ? "," : "") + columns[c].second[r];
    text += "\n";
  }
  return text;
}

// Two good items with every variable any objective reads.
std::map<std::string, std::vector<std::string>> GoodColumns() {
  // Tests change single entries by name, so the keys must match exactly, including case. The
  // second row is always B2, which the row checks rely on. The map sorts by name, so DemandMean
  // and not SkuLoc becomes the first column of the file.
  return {{"SkuLoc", {"A1", "B2"}}, {"DemandMean", {"2", "3"}},   {"DemandVar", {"2", "3"}},
          {"UnitCost", {"1", "2"}}, {"HoldingCost", {"1", "1"}},  {"PenaltyCost", {"4", "9"}},
          {"Leadtime", {"0", "1"}}, {"WeightFactor", {"1", "1"}}, {"MinSL", {"0.5", "0.5"}},
          {"Outl", {"3", "5"}},     {"MaxStock", {"50", "50"}},   {"Flag", {"0", "0"}}};
}

std::string CsvOf(const std::map<std::string, std::vector<std::string>>& columns) {
  std::vector<std::pair<std::string, std::vector<std::string>>> list(columns.begin(),
                                                                     columns.end());
  return Csv(list);
}

// Any text other than "max" or "min" falls through to the eval options, so a misspelled objective
// in a case table runs as eval.
const char* Options(const std::string& objective) {
  // With the unchanged columns the budget does not bind: both items at their MaxStock of 50 cost
  // 50 * 1 + 50 * 2 = 150, well under 1000.
  if (objective == "max") return "data=d.items objective=max budget=1000 out=d.o";
  if (objective == "min") return "data=d.items objective=min systemsl=0.8 out=d.o";
  return "data=d.items objective=eval sysout=d.s indout=d.i";
}

// Each case removes one column from otherwise good data, so a failure can only come from that
// column. The same variable appears under several objectives to pin down where it is required:
// UnitCost for max and eval, but not for min.
TEST(GantorInput, MissingRequiredVariablesPerObjective) {
  struct Case {
    const char* Objective;
    const char* Drop;
    const char* Text;  // empty: not required, the run succeeds
  };
  const Case cases[] = {
      {"max", "SkuLoc", "Variable SkuLoc in input dataset"},
      {"min", "DemandMean", "Variable DemandMean in input dataset"},
      {"eval", "DemandVar", "Variable DemandVar in input dataset"},
      {"max", "UnitCost", "Variable UnitCost in input dataset"},
      {"eval", "UnitCost", "Variable UnitCost in input dataset"},
      {"min", "UnitCost", ""},
      {"min", "HoldingCost", "Variable HoldingCost in input dataset"},
      {"eval", "PenaltyCost", "Variable PenaltyCost in input dataset"},
      {"max", "HoldingCost", ""},
      {"max", "Leadtime", "Variable LeadTime in input dataset"},
      {"eval", "Outl", "Variable Outl in input dataset"},
      {"max", "Outl", ""},
      {"max", "WeightFactor", ""},
      {"min", "MinSL", ""},
      {"max", "MaxStock", ""},
      {"max", "Flag", ""},
  };
  for (const Case& c : cases) {
    Sandbox box;
    auto cols = GoodColumns();
    // Erasing a name that is not in the map does nothing. A misspelled name in a case with an
    // empty text would therefore pass without testing anything.
    cols.erase(c.Drop);
    box.Data(CsvOf(cols));
    const Result r = box.Run(Options(c.Objective));
    const std::string what = std::string(c.Objective) + " without " + c.Drop;
    if (*c.Text == 0) {
      EXPECT_EQ(r.Status, "SUCCESSFUL") << what << "\n" << r.Run.log;
    } else {
      EXPECT_EQ(r.Status, "DATA_ERROR") << what;
      // The closing period is part of the searched text, so the message must end right after the
      // variable. The expected spelling may differ from the column name: column Leadtime is
      // reported as LeadTime.
      EXPECT_TRUE(r.Has(std::string("ERROR 748-3002: Missing or unavailable: ") + c.Text + "."))
          << what << "\n"
          << r.Run.log;
    }
  }
}

// The expected texts are not uniform: UnitCost comes without a leading word and WeightFactor is
// called an option. They have to match the messages word for word.
TEST(GantorInput, VariablesOfTheWrongType) {
  struct Case {
    const char* Objective;
    const char* Variable;
    const char* Text;  // empty: the variable is not read, the run succeeds
  };
  const Case cases[] = {
      {"max", "SkuLoc", "variable SkuLoc"},
      {"max", "DemandMean", "variable DemandMean"},
      {"min", "DemandVar", "variable DemandVar"},
      {"max", "UnitCost", "UnitCost"},
      {"eval", "HoldingCost", "variable HoldingCost"},
      {"min", "PenaltyCost", "variable PenaltyCost"},
      {"eval", "Leadtime", "variable Leadtime"},
      {"max", "WeightFactor", "option WeightFactor"},
      {"min", "MinSL", "variable MinSL"},
      {"eval", "Outl", "variable Outl"},
      {"max", "MaxStock", "variable MaxStock"},
      {"max", "Flag", "variable Flag"},
      {"min", "UnitCost", ""},
      {"eval", "Flag", ""},
      {"max", "Outl", ""},
  };
  for (const Case& c : cases) {
    Sandbox box;
    auto cols = GoodColumns();
    // A character column: text that is no number; a numeric SkuLoc.
    cols[c.Variable] = std::string(c.Variable) == "SkuLoc" ? std::vector<std::string>{"1", "2"}
                                                           : std::vector<std::string>{"x", "1"};
    box.Data(CsvOf(cols));
    const Result r = box.Run(Options(c.Objective));
    const std::string what = std::string(c.Objective) + " with a wrong type of " + c.Variable;
    if (*c.Text == 0) {
      EXPECT_EQ(r.Status, "SUCCESSFUL") << what << "\n" << r.Run.log;
    } else {
      EXPECT_EQ(r.Status, "DATA_ERROR") << what;
      // The trailing space ends the name, so a longer name starting the same way does not match.
      // What the message says after it is left open.
      EXPECT_TRUE(r.Has(std::string("ERROR 748-3003: Type not valid: ") + c.Text + " "))
          << what << "\n"
          << r.Run.log;
    }
  }
}

// The header names all the variables this objective needs, so the missing rows are the only thing
// left to complain about.
TEST(GantorInput, EmptyDataSetHasNoObservations) {
  Sandbox box;
  box.Data("SkuLoc,DemandMean,DemandVar,UnitCost,Leadtime\n");
  const Result r = box.Run("data=d.items budget=5");
  EXPECT_EQ(r.Status, "DATA_ERROR");
  EXPECT_TRUE(r.Has("ERROR 748-3002: Missing or unavailable: Observations in input dataset."))
      << r.Run.log;
}

TEST(GantorInput, MalformedDataSetDoesNotSucceed) {
  // The second row has a field too many: the host cannot read it.
  Sandbox box;
  box.Data("SkuLoc,DemandMean,DemandVar,UnitCost,Leadtime\nA,2,2,1,0\nB,2,2,1,0,9\n");
  const Result r = box.Run("data=d.items budget=5 out=d.o");
  // The parser or the reader rejects it; either way the run does not
  // succeed and nothing is written.
  EXPECT_NE(r.Status, "SUCCESSFUL") << r.Run.log;
  // An empty status would also differ from SUCCESSFUL, so the line above alone would pass for a
  // run that never set one.
  EXPECT_FALSE(r.Status.empty()) << r.Run.log;
  EXPECT_FALSE(box.Exists("o"));
}

// One bad value per case: the objective, the variable, its text, and the
// label of 3015 (empty: the value is accepted).
struct RowCase {
  const char* Objective;
  const char* Variable;
  const char* Value;
  const char* Label;
};

// Several values lie just beyond a limit: 1e-9 is under the demand bound of about 1.05e-08, 3e9 is
// over 2147483647, and 0.99999999 is over the MinSL bound of 0.9999999. Other cases show that a
// bad value is ignored when the objective does not use the variable, such as a MaxStock of -4
// under min.
TEST(GantorInput, RowChecksRejectBadValues) {
  const RowCase cases[] = {
      {"max", "DemandMean", "", "Demandmean"},
      {"max", "DemandMean", ".", "Demandmean"},
      {"min", "DemandMean", "0", "Demandmean"},
      {"eval", "DemandMean", "-2", "Demandmean"},
      {"max", "DemandMean", "1e-9", "Demandmean"},
      {"max", "DemandMean", "3e9", "Demandmean"},
      {"max", "DemandMean", "1e300", "Demandmean"},
      {"max", "DemandMean", "20", ""},
      {"max", "DemandVar", "", "Demandvar"},
      {"min", "DemandVar", "0", "Demandvar"},
      {"eval", "DemandVar", "-1", "Demandvar"},
      {"max", "DemandVar", "5e9", "Demandvar"},
      {"max", "UnitCost", "0", "Unitcost"},
      {"eval", "UnitCost", "", "Unitcost"},
      {"max", "UnitCost", "-3", "Unitcost"},
      {"eval", "UnitCost", "1e12", "Unitcost"},
      {"min", "UnitCost", "-3", ""},
      {"min", "HoldingCost", "0", "Holdingcost"},
      {"eval", "HoldingCost", "", "Holdingcost"},
      {"min", "PenaltyCost", "-1", "Penaltycost"},
      {"eval", "PenaltyCost", "3e9", "Penaltycost"},
      {"max", "HoldingCost", "-1", ""},
      {"max", "Leadtime", "-1", "Leadtime"},
      {"min", "Leadtime", "", "Leadtime"},
      {"eval", "Leadtime", "3e9", "Leadtime"},
      {"max", "Leadtime", "0", ""},
      {"max", "Leadtime", "2.7", ""},
      {"max", "MaxStock", "0", "Maxstock"},
      {"max", "MaxStock", "-4", "Maxstock"},
      {"max", "MaxStock", "3e9", "Maxstock"},
      {"max", "MaxStock", "", ""},
      {"min", "MaxStock", "-4", ""},
      {"max", "Flag", "2", "Flag"},
      {"max", "Flag", "0.5", "Flag"},
      {"max", "Flag", "-1", "Flag"},
      {"max", "Flag", "", ""},
      {"eval", "Flag", "7", ""},
      {"max", "WeightFactor", "0", "Weightfactor"},
      {"min", "WeightFactor", "-2", "Weightfactor"},
      {"eval", "WeightFactor", "0", "Weightfactor"},
      {"max", "WeightFactor", "", ""},
      {"max", "MinSL", "1e-8", "Minsl"},
      {"max", "MinSL", "1", "Minsl"},
      {"min", "MinSL", "-0.5", "Minsl"},
      {"min", "MinSL", "0.99999999", "Minsl"},
      {"max", "MinSL", "", ""},
      {"eval", "MinSL", "-1", ""},
      {"eval", "Outl", "-5", "Orderqty"},
      {"eval", "Outl", "1e39", "Orderqty"},
      {"eval", "Outl", "", ""},
      {"max", "Outl", "-5", ""},
  };
  for (const RowCase& c : cases) {
    Sandbox box;
    auto cols = GoodColumns();
    // The name must be a key of GoodColumns: an unknown one would create an empty vector, and
    // index 1 would be out of range. The first row stays good, so the message has to name B2.
    cols[c.Variable][1] = c.Value;  // the second row, SkuLoc B2
    box.Data(CsvOf(cols));
    const Result r = box.Run(Options(c.Objective));
    const std::string what =
        std::string(c.Objective) + " " + c.Variable + "=\"" + c.Value + "\"\n" + r.Run.log;
    if (*c.Label == 0) {
      EXPECT_EQ(r.Status, "SUCCESSFUL") << what;
      // Success alone is not enough here, because the value must not be reported either.
      EXPECT_FALSE(r.Has("748-3015")) << what;
      continue;
    }
    EXPECT_EQ(r.Status, "DATA_ERROR") << what;
    const auto lines = gantor_test::Lines(r.Run.log);
    const int message = gantor_test::FindLine(
        lines, std::string("ERROR 748-3015: Invalid value for ") + c.Label + " in the input data.");
    // The next check reads the line before the message, so index 0 is as useless as not finding
    // it. A failure here leaves the whole test, and the remaining cases do not run.
    ASSERT_GT(message, 0) << what;
    EXPECT_EQ(lines[static_cast<std::size_t>(message - 1)], "SKULOC=B2") << what;
    EXPECT_EQ(r.Count("748-3015"), 1) << what;
    // An objective creates only some of these outputs, so checking all three names lets one line
    // serve every case.
    EXPECT_FALSE(box.Exists("o") || box.Exists("s") || box.Exists("i")) << what;
  }
}

TEST(GantorInput, MinSlAboveOneIsAcceptedForBackorderRatio) {
  Sandbox box;
  auto cols = GoodColumns();
  // A backorder ratio can exceed 1. At level 0 it equals Leadtime + 1, which is 1 for A1 and 2 for
  // B2, so the limits 1 and 2.5 are both met without any stock.
  cols["MinSL"] = {"1", "2.5"};
  box.Data(CsvOf(cols));
  EXPECT_EQ(box.Run("data=d.items budget=20 servicetype=br").Status, "SUCCESSFUL");
  // Data and budget are the same as in the run above, so only the service type can cause the
  // rejection. A fill rate of 2.5 is out of reach.
  EXPECT_EQ(box.Run("data=d.items budget=20 servicetype=fr").Status, "DATA_ERROR");
}

TEST(GantorInput, EveryBadValueOfTheFirstBadRowIsReportedAndLaterRowsAreNotRead) {
  Sandbox box;
  // B2 has three bad values: mean 0, variance -1 and lead time -3. The missing mean of C3 would
  // add a fourth message if that row were checked.
  box.Data(
      "SkuLoc,DemandMean,DemandVar,UnitCost,Leadtime\n"
      "A1,2,2,1,0\n"
      "B2,0,-1,1,-3\n"
      "C3,.,2,1,0\n");
  const Result r = box.Run("data=d.items budget=5 message=d.m");
  EXPECT_EQ(r.Status, "DATA_ERROR");
  EXPECT_TRUE(r.Has("Invalid value for Demandmean in the input data"));
  EXPECT_TRUE(r.Has("Invalid value for Demandvar in the input data"));
  EXPECT_TRUE(r.Has("Invalid value for Leadtime in the input data"));
  EXPECT_EQ(r.Count("748-3015"), 3) << r.Run.log;
  EXPECT_FALSE(r.Has("SKULOC=C3"));
  // Each 3015 is followed by its detail (3020): observation, value, range.
  const auto m = box.Out("m");
  // Three bad values with two rows each, the message and its detail, make six. The loop and the
  // texts below index up to row 5, so the count has to hold first.
  ASSERT_EQ(m.Rows.size(), 6u);
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(m.Num(i, "Msg_No"), i % 2 == 0 ? 3015 : 3020);
    EXPECT_EQ(m.Text(i, "SKULOC"), "B2");
  }
  EXPECT_EQ(m.Text(0, "MSG"), "Invalid value for Demandmean in the input data.");
  EXPECT_EQ(m.Text(1, "MSG"),
            "Observation 2, SkuLoc B2: Demandmean is 0; allowed: a number greater than "
            "1.053671212772351e-08 and at most 2147483647.");
  // Row 5 is the detail of the third bad value (2 * 2 + 1), so this also fixes the order: mean,
  // variance, lead time.
  EXPECT_EQ(m.Text(5, "MSG"),
            "Observation 2, SkuLoc B2: Leadtime is -3; allowed: a number from 0 to 2147483647.");
  // In the log the detail follows its message.
  const auto lines = gantor_test::Lines(r.Run.log);
  const int leadtime =
      gantor_test::FindLine(lines, "ERROR 748-3015: Invalid value for Leadtime in the input data.");
  ASSERT_GT(leadtime, 0);
  // The detail is read from the line after the message, which therefore must not be the last one
  // in the log.
  ASSERT_LT(static_cast<std::size_t>(leadtime + 1), lines.size());
  EXPECT_EQ(lines[static_cast<std::size_t>(leadtime + 1)],
            "NOTE 748-3020: Observation 2, SkuLoc B2: Leadtime is -3; allowed: a number from 0 "
            "to 2147483647.");
}

TEST(GantorInput, AMinSlInPercentGetsTheFractionToWrite) {
  Sandbox box;
  auto cols = GoodColumns();
  // The first value is a valid fraction, so only 95 is rejected. The hint in the detail is that
  // value divided by 100.
  cols["MinSL"] = {"0.9", "95"};
  box.Data(CsvOf(cols));
  const Result r = box.Run("data=d.items budget=20 message=d.m");
  EXPECT_EQ(r.Status, "DATA_ERROR");
  EXPECT_TRUE(
      r.Has("NOTE 748-3020: Observation 2, SkuLoc B2: Minsl is 95; allowed: from 1e-07 "
            "to 0.9999999, or missing (95 looks like a percentage: write 0.95)."))
      << r.Run.log;
}

TEST(GantorInput, BlankSkuLocGivesTheObservationNumber) {
  Sandbox box;
  // The quotes make the third SkuLoc a field of blanks rather than an empty one. The other fields
  // of that row are good.
  box.Data(
      "SkuLoc,DemandMean,DemandVar,UnitCost,Leadtime\nA1,2,2,1,0\nB2,2,2,1,0\n\"   \",2,2,1,0\n");
  const Result r = box.Run("data=d.items budget=5 message=d.m");
  EXPECT_EQ(r.Status, "DATA_ERROR");
  EXPECT_TRUE(r.Has("ERROR 748-3016: The SkuLoc value of observation 3 is blank.")) << r.Run.log;
  const auto m = box.Out("m");
  // Unlike 3015, this message brings no detail row, so the data set holds a single row.
  ASSERT_EQ(m.Rows.size(), 1u);
  EXPECT_EQ(m.Num(0, "Msg_No"), 3016);
  EXPECT_EQ(m.Text(0, "SKULOC"), "");
}

TEST(GantorInput, SkuLocIsLeftJustified) {
  Sandbox box;
  // The second name is longer than the first, so a result cut to the length of the first value
  // would show up as well.
  box.Data(
      "SkuLoc,DemandMean,DemandVar,UnitCost,Leadtime\n\"   A1\",2,2,1,0\nLONGERNAME,2,2,1,0\n");
  const Result r = box.Run("data=d.items budget=3 out=d.o");
  ASSERT_EQ(r.Status, "SUCCESSFUL") << r.Run.log;
  const auto o = box.Out("o");
  ASSERT_EQ(o.Rows.size(), 2u);
  EXPECT_EQ(o.Text(0, "SKULOC"), "A1");
  EXPECT_EQ(o.Text(1, "SKULOC"), "LONGERNAME");
}

TEST(GantorInput, CountedMessagesRespectMaxMessagesAndAlwaysReachTheMessageDataSet) {
  // Three items whose variance is raised to MINCV: three counted 1022s.
  const std::string data =
      "SkuLoc,DemandMean,DemandVar,UnitCost,Leadtime\n"
      "A1,10,0.0001,1,0\nB2,10,0.0001,1,0\nC3,10,0.0001,1,0\n";
  // The limits lie below, between and above the three messages, so 0, 2 and 3 of them are expected
  // in the log. The coefficient of variation is sqrt(0.0001) / 10 = 0.001, below MINCV=0.01, for
  // each item.
  for (int limit : {0, 2, 5}) {
    Sandbox box;
    box.Data(data);
    const Result r =
        box.Run("data=d.items budget=3 message=d.m maxmessages=" + std::to_string(limit));
    ASSERT_EQ(r.Status, "SUCCESSFUL") << r.Run.log;
    EXPECT_EQ(r.Count("WARNING 748-1022"), std::min(limit, 3)) << limit;
    // The SKULOC line is printed only together with its message, so the limit suppresses both.
    EXPECT_EQ(r.Count("SKULOC="), std::min(limit, 3)) << limit;
    // The uncounted note 3005 is not limited.
    EXPECT_TRUE(r.Has("NOTE 748-3005"));
    const auto m = box.Out("m");
    // The row count does not depend on the limit, and the uncounted note adds no row.
    ASSERT_EQ(m.Rows.size(), 3u) << limit;
    EXPECT_EQ(m.Text(0, "SKULOC"), "A1");
    EXPECT_EQ(m.Text(2, "SKULOC"), "C3");
    EXPECT_EQ(m.Num(1, "Msg_No"), 1022);
    EXPECT_EQ(m.Text(1, "MSG"),
              "The coefficient of variation of demand (mean 10, variance 1e-04) is below "
              "MINCV=0.01. The variance is raised to meet MINCV.");
  }
}

TEST(GantorInput, OptionMessagesAreCountedRowsWithoutSkuLoc) {
  Sandbox box;
  box.Data(CsvOf(GoodColumns()));
  // The data are good and only the budget is invalid, so the message belongs to no item: its
  // SKULOC is empty and the log has no SKULOC line.
  const Result r = box.Run("data=d.items budget=0 message=d.m");
  EXPECT_EQ(r.Status, "DATA_ERROR");
  const auto m = box.Out("m");
  ASSERT_EQ(m.Rows.size(), 1u);
  EXPECT_EQ(m.Num(0, "Msg_No"), 3001);
  EXPECT_EQ(m.Text(0, "SKULOC"), "");
  EXPECT_EQ(m.Text(0, "MSG"), "Invalid value for Option Budget.");
  EXPECT_FALSE(r.Has("SKULOC="));
}

}  // namespace
