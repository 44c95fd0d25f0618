// Robustness: random byte strings and random token sequences never crash the
// parser, and its result is always consistent (a statement exactly when no
// error was reported).
#include <gtest/gtest.h>

#include <random>

#include "fake_sink.h"

namespace {

using tov::testing::Parse;

// Parses one text with one grammar record and checks that the signs of failure agree: the returned
// count, the holder's error_count, the number of error lines in the sink, and a null statement
// exactly when the count is not 0. No particular result is expected, so any text can be passed. A
// failed ASSERT leaves only Check, so the calling loop goes on with its next text.
void Check(const void* record, const std::string& text) {
  Parse p;
  // The token test has nodes, d, a and b among its words, so some random statements can open a
  // data set and go on to look up a variable.
  p.sink.AddDataSet("WORK.NODES", {{"a", TOV_NUMERIC}, {"b", TOV_CHARACTER}});
  p.sink.AddDataSet("WORK.D", {{"a", TOV_NUMERIC}});
  int e = tov::host::ParseStep(record, text, 1, 3, &p.holder, p.sink);
  ASSERT_EQ(e, p.holder.error_count) << text;
  ASSERT_EQ(e == 0, p.holder.statement != nullptr) << text;
  ASSERT_EQ(static_cast<size_t>(e), p.sink.errors.size()) << text;
  // rfind with start 0 can match only at index 0, so this tests that the error begins with its
  // position.
  for (const auto& line : p.sink.errors) ASSERT_EQ(line.rfind("line ", 0), 0u) << line;
}

TEST(Fuzz, RandomBytes) {
  // The seed is fixed, so a failing text comes up again on the next run of the same build.
  std::mt19937 rng(12345);
  const std::string alphabet =
      "PROC VELT GANTOR ;;;==//()--::..''\"\"**abcxyz0123456789$_e\n\t\r\x01\xff";
  for (int i = 0; i < 1500; ++i) {
    std::uniform_int_distribution<int> len(0, 120);
    std::string text;
    // Half of the texts start with PROC; the others mostly stop at the check that a step starts
    // with it.
    if (i % 2 == 0) text = "PROC ";
    int n = len(rng);
    for (int k = 0; k < n; ++k) {
      // About one character in four is a raw byte, 0 included, which std::string holds like any
      // other character.
      if (rng() % 4 == 0)
        text += static_cast<char>(rng() % 256);
      else
        text += alphabet[rng() % alphabet.size()];
    }
    Check(tov::testing::VeltRecord(), text);
    Check(tov::testing::GantorRecord(), text);
  }
}

TEST(Fuzz, RandomTokenSequences) {
  std::mt19937 rng(777);
  // The ';' is listed three times to make statement ends more frequent, and 1e400 is too large for
  // a double.
  const std::vector<std::string> words = {"NODEDATA",
                                          "ARCDATA",
                                          "DEMANDDATA",
                                          "OUT",
                                          "HORIZON",
                                          "MINCV",
                                          "OBJECTIVE",
                                          "OPTISL",
                                          "LOSTSALES",
                                          "NODE",
                                          "ARC",
                                          "DEMAND",
                                          "OUTPUT",
                                          "HIDDEN",
                                          "BY",
                                          "NOTSORTED",
                                          "DESCENDING",
                                          "_ALL_",
                                          "NUMERIC",
                                          "LT",
                                          "MEAN",
                                          "READYRATE",
                                          "OPTISLBUFFER",
                                          "DATA",
                                          "BUDGET",
                                          "MAX",
                                          "RUN",
                                          "QUIT",
                                          "PROC",
                                          "nodes",
                                          "d",
                                          "a",
                                          "b",
                                          "x",
                                          "lib.m",
                                          "out.",
                                          "'s'",
                                          "'n'n",
                                          "1",
                                          "2.5",
                                          "-",
                                          "=",
                                          "/",
                                          ":",
                                          "(",
                                          ")",
                                          ";",
                                          ";",
                                          ";",
                                          "'01jan2020'd",
                                          "'12:00't",
                                          ".",
                                          "/*c*/",
                                          "*",
                                          "VELT",
                                          "GANTOR",
                                          "ALGORITHM$",
                                          "1e400"};
  for (int i = 0; i < 3000; ++i) {
    std::string text = i % 2 ? "PROC VELT " : "PROC GANTOR ";
    int n = static_cast<int>(rng() % 40);
    // One word in three gets no blank after it, so neighbours can fuse into another token: NODE
    // and DATA become NODEDATA, 1 and 2.5 become 12.5.
    for (int k = 0; k < n; ++k) text += words[rng() % words.size()] + (rng() % 3 ? " " : "");
    Check(tov::testing::VeltRecord(), text);
    Check(tov::testing::GantorRecord(), text);
  }
}

TEST(Fuzz, LongAndDeepInputs) {
  std::string many = "PROC VELT NODEDATA=nodes;";
  for (int i = 0; i < 5000; ++i) many += " BY a b c;";
  Check(tov::testing::VeltRecord(), many);
  // The parentheses open a data set option list that is not closed before the text ends.
  std::string parens = "PROC VELT OUT=x";
  for (int i = 0; i < 2000; ++i) parens += "(";
  Check(tov::testing::VeltRecord(), parens);
  // One name far over the limit of 32 characters, then a quoted string without its closing quote.
  Check(tov::testing::VeltRecord(), "PROC VELT NODEDATA=nodes;" + std::string(100000, 'a') + ";");
  Check(tov::testing::VeltRecord(), "PROC VELT OUT='" + std::string(100000, 'x'));
}

}  // namespace
