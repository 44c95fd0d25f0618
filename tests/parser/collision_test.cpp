// Tests of the parser's rule that the outputs of a step name data sets of
// their own, none of them an input of the step, with the sink's default
// notion of one data set (the same name, ignoring case).
#include <gtest/gtest.h>

#include "fake_sink.h"

namespace {

using tov::testing::Parse;

std::unique_ptr<Parse> ParseVelt(const std::string& options) {
  auto p = std::make_unique<Parse>();
  p->sink.AddDataSet("WORK.NODES", {{"a", TOV_NUMERIC}});
  p->sink.AddDataSet("LIB.ARCS", {{"a", TOV_NUMERIC}});
  p->errors = tov::host::ParseStep(tov::testing::VeltRecord(),
                                   "PROC VELT NODEDATA=nodes " + options + "; RUN;", 1, 0,
                                   &p->holder, p->sink);
  return p;
}

TEST(OutputCollisions, AreErrorsAtTheLaterOption) {
  struct Case {
    const char* options;
    const char* error;  // empty: no error
  };
  // "PROC VELT NODEDATA=nodes " is 25 characters: options start in column
  // 26, and an error points at the data set name of the later option.
  const Case cases[] = {
      {"OUT=o MESSAGE=m", ""},
      {"OUT=o MESSAGE=O", "line 1, column 40: MESSAGE= names WORK.O, which OUT= names too"},
      {"MESSAGE=work.o OUT=o", "line 1, column 45: OUT= names WORK.O, which MESSAGE= names too"},
      {"OUT=nodes", "OUT= names WORK.NODES, which NODEDATA= reads"},
      {"ARCDATA=lib.arcs MESSAGE=LIB.Arcs", "MESSAGE= names LIB.ARCS, which ARCDATA= reads"},
      // The second OUT= replaces the first: o is named once.
      {"OUT=o OUT=p MESSAGE=o", ""},
      // Two inputs may read one data set.
      {"ARCDATA=nodes DEMANDDATA=nodes", ""},
  };
  for (const Case& c : cases) {
    auto p = ParseVelt(c.options);
    if (*c.error == '\0') {
      EXPECT_EQ(p->errors, 0) << c.options << "\n" << p->AllErrors();
      continue;
    }
    ASSERT_EQ(p->errors, 1) << c.options << "\n" << p->AllErrors();
    EXPECT_EQ(p->holder.statement, nullptr) << c.options;
    EXPECT_EQ(p->holder.error_count, 1) << c.options;
    EXPECT_NE(p->sink.errors[0].find(c.error), std::string::npos) << c.options << "\n"
                                                                  << p->AllErrors();
  }
}

}  // namespace
