// Tests of the parser with GANTOR's grammar: every option's slot and stored
// value, the default OUT=, and the value checks.
#include <gtest/gtest.h>

#include "fake_sink.h"

namespace {

using tov::testing::FakeInput;
using tov::testing::FakeSpec;
using tov::testing::GantorRecord;
using tov::testing::Parse;

std::unique_ptr<Parse> ParseText(const std::string& text) {
  auto p = std::make_unique<Parse>();
  p->sink.AddDataSet("WORK.D", {{"SkuLoc", TOV_CHARACTER}, {"DemandMean", TOV_NUMERIC}});
  p->errors = tov::host::ParseStep(GantorRecord(), text, 1, 0, &p->holder, p->sink);
  return p;
}

TEST(GantorParse, DataAndBudgetWithTheDefaultOutput) {
  auto p = ParseText("PROC GANTOR DATA=d BUDGET=1000; RUN;");
  ASSERT_EQ(p->errors, 0) << p->AllErrors();
  ASSERT_NE(p->holder.statement, nullptr);
  EXPECT_EQ(p->Slot(1).given, 1);
  EXPECT_EQ(static_cast<FakeInput*>(p->Slot(1).value.dataset)->display, "WORK.D");
  EXPECT_EQ(p->Slot(6).given, 1);
  EXPECT_EQ(p->Slot(6).value.number, 1000);
  EXPECT_EQ(p->Slot(2).given, 0);  // OBJECTIVE= absent
  EXPECT_EQ(p->Slot(3).given, 0);
  EXPECT_EQ(p->Slot(8).given, 0);
  EXPECT_EQ(p->sink.default_outputs, 1);
  // This has to be an ASSERT: the next line follows the slot's data set pointer, which means
  // something only when the slot is given.
  ASSERT_EQ(p->Slot(4).given, 1);
  EXPECT_EQ(static_cast<FakeSpec*>(p->Slot(4).value.dataset)->name.member, "DATA1");
}

// Numbers are compared exactly as doubles. 30000000000 does not fit 32 bits and 1e39 does not fit
// a float, so a narrower slot would fail here. MIN stores -1 and EVAL stores 0, which is why
// given, not the value, tells whether an option was present.
TEST(GantorParse, KeywordValues) {
  struct Case {
    const char* option;
    int slot;
    double value;
  } cases[] = {
      {"OBJECTIVE=MAX", 2, 1},
      {"OBJECTIVE=MIN", 2, -1},
      {"OBJECTIVE=EVAL", 2, 0},
      {"SERVICETYPE=RR", 3, 0},
      {"SERVICETYPE=FR", 3, 1},
      {"SERVICETYPE=BR", 3, 2},
      {"DEMANDMODEL=CONTINUOUS", 8, -1},
      {"DEMANDMODEL=DISCRETE", 8, 1},
      {"BUDGET=-5", 6, -5},
      {"BUDGET=1e39", 6, 1e39},
      {"SYSTEMSL=0.95", 7, 0.95},
      {"SYSTEMSL=2", 7, 2},
      {"MAXMESSAGES=0", 12, 0},
      {"MAXMESSAGES=10", 12, 10},
      {"MINCV=0.1", 13, 0.1},
      {"MAXCV=2", 14, 2},
      {"MINCV='03jan1960'd", 13, 2},
      {"MAXUNITS=1", 15, 1},
      {"MAXUNITS=30000000000", 15, 3e10},
  };
  for (const Case& c : cases) {
    auto p = ParseText(std::string("PROC GANTOR DATA=d ") + c.option + ";");
    ASSERT_EQ(p->errors, 0) << c.option << "\n" << p->AllErrors();
    EXPECT_EQ(p->Slot(c.slot).given, 1) << c.option;
    EXPECT_EQ(p->Slot(c.slot).value.number, c.value) << c.option;
  }
}

TEST(GantorParse, OutputDataSets) {
  auto p =
      ParseText("PROC GANTOR DATA=d OUT=o CURVE=lib.c SYSOUT=s INDOUT='x/i.csv' MESSAGE=m; RUN;");
  ASSERT_EQ(p->errors, 0) << p->AllErrors();
  // The library name comes back in upper case (lib gives LIB), while the member name and the
  // quoted path stay as written.
  auto spec = [&](int s) { return static_cast<FakeSpec*>(p->Slot(s).value.dataset)->name; };
  EXPECT_EQ(spec(4).member, "o");
  EXPECT_EQ(spec(5).libref, "LIB");
  EXPECT_EQ(spec(9).member, "s");
  EXPECT_EQ(spec(10).path, "x/i.csv");
  EXPECT_EQ(spec(11).member, "m");
  EXPECT_EQ(p->sink.default_outputs, 0);
}

// Zero is a valid MAXMESSAGES= in the table above, but MAXUNITS= starts at 1. A rejected value
// counts as one error and leaves no statement.
TEST(GantorParse, ValueChecksAndSyntax) {
  for (const char* bad :
       {"MAXMESSAGES=-1", "MINCV=-0.1", "MAXCV=-2", "MAXUNITS=0", "MAXUNITS=-3", "MAXUNITS=1.5"}) {
    auto p = ParseText(std::string("PROC GANTOR DATA=d ") + bad + ";");
    EXPECT_EQ(p->errors, 1) << bad;
    EXPECT_EQ(p->holder.statement, nullptr) << bad;
  }
  auto p = ParseText("PROC GANTOR DATA=d MAXMESSAGES=2.5;");
  EXPECT_EQ(p->errors, 1);
  // MAXIMUM must not be taken for MAX with something after it: a keyword matches as a whole word.
  auto q = ParseText("PROC GANTOR OBJECTIVE=MAXIMUM;");
  ASSERT_EQ(q->sink.errors.size(), 1u);
  EXPECT_NE(q->sink.errors[0].find("syntax error at \"MAXIMUM\"; expected one of: EVAL, MAX, MIN"),
            std::string::npos)
      << q->sink.errors[0];
  auto r = ParseText("PROC GANTOR DATA=d; NODE / LT=x;");
  EXPECT_EQ(r->errors, 1);  // GANTOR has no other statements
}

}  // namespace
