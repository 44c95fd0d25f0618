// Tests of the statement tokenizer: every token class, comments, the step
// frame, and the errors with their positions.
#include <gtest/gtest.h>

#include "fake_sink.h"
#include "host/parser/tokenizer.h"

namespace {

namespace gf = tov::grammar;
using tov::host::parser::Token;
using tov::host::parser::Tokenizer;

// What Lex collects from one text. The word PROC is checked by the tokenizer but not delivered, so
// tokens[0] is whatever follows it. Errors are kept as "line:column message".
struct Lexed {
  std::vector<Token> tokens;  // up to and including the end marker
  std::vector<std::string> errors;
};

// Loads the grammar on the first call and shares it between the tests. The lambda returns a value,
// so it cannot use ASSERT; a failed load is recorded with ADD_FAILURE and the view is returned all
// the same.
const gf::GrammarView& Velt() {
  static gf::GrammarView v = [] {
    gf::GrammarView g;
    std::string why;
    if (!g.Load(tov::testing::VeltRecord(), &why)) ADD_FAILURE() << why;
    return g;
  }();
  return v;
}

Lexed Lex(const std::string& text, int first_line = 1) {
  Lexed out;
  Tokenizer tok(text, first_line, Velt(), [&](int line, int column, const std::string& m) {
    out.errors.push_back(std::to_string(line) + ":" + std::to_string(column) + " " + m);
  });
  // The bound keeps a tokenizer that does not reach the end marker from hanging the test; the last
  // token is then not the end marker, and the checks on the token count fail.
  for (int i = 0; i < 1000; ++i) {
    Token t = tok.Next();
    out.tokens.push_back(t);
    if (t.terminal == Velt().EndMarker()) break;
  }
  return out;
}

// Gives the terminal number of a keyword in the loaded grammar, so the tests hold no numbers that
// change with the grammar.
int Kw(const char* text) {
  return Velt().FindKeyword(text, std::strlen(text));
}

TEST(Tokenizer, WordsKeywordsAndNames) {
  // Keywords match in any case, yet the token keeps the spelling of the text (NodeData). The '$'
  // belongs to the word stationary$, and STATION, only the beginning of a keyword, stays a name.
  Lexed l = Lex("PROC velt NodeData=nodes stationary$=1 x_1 _ALL_ STATION;");
  ASSERT_TRUE(l.errors.empty());
  ASSERT_EQ(l.tokens.size(), 12u);
  EXPECT_EQ(l.tokens[0].terminal, Kw("VELT"));
  EXPECT_EQ(l.tokens[1].terminal, Kw("NODEDATA"));
  EXPECT_EQ(l.tokens[1].text, "NodeData");
  EXPECT_EQ(l.tokens[2].terminal, gf::kEquals);
  EXPECT_EQ(l.tokens[3].terminal, gf::kName);
  EXPECT_EQ(l.tokens[4].terminal, Kw("STATIONARY$"));
  EXPECT_EQ(l.tokens[5].terminal, gf::kEquals);
  EXPECT_EQ(l.tokens[6].terminal, gf::kInteger);
  EXPECT_EQ(l.tokens[7].terminal, gf::kName);
  EXPECT_EQ(l.tokens[8].terminal, Kw("_ALL_"));
  EXPECT_EQ(l.tokens[9].terminal, gf::kName);  // not a keyword
  EXPECT_EQ(l.tokens[10].terminal, gf::kEndStatement);
  EXPECT_EQ(l.tokens[11].terminal, Velt().EndMarker());
}

TEST(Tokenizer, NumbersAndPunctuation) {
  // 12 is an integer, but 12. with its point is a number, and a point standing alone is the
  // missing value. The minus sign is a token of its own, so joining it to a number is left to the
  // grammar.
  Lexed l = Lex("PROC 12 1.5 .5 1e3 1.5E-2 12. ( ) - / : = .");
  ASSERT_TRUE(l.errors.empty());
  std::vector<int> kinds;
  for (const Token& t : l.tokens) kinds.push_back(t.terminal);
  EXPECT_EQ(kinds,
            (std::vector<int>{gf::kInteger, gf::kNumber, gf::kNumber, gf::kNumber, gf::kNumber,
                              gf::kNumber, gf::kLParen, gf::kRParen, gf::kMinus, gf::kSlash,
                              gf::kColon, gf::kEquals, gf::kMissing, Velt().EndMarker()}));
  EXPECT_EQ(l.tokens[0].number, 12);
  EXPECT_EQ(l.tokens[1].number, 1.5);
  EXPECT_EQ(l.tokens[2].number, 0.5);
  EXPECT_EQ(l.tokens[3].number, 1000);
  // 1.5E-2 has no exact binary form, so this comparison allows a few units in the last place.
  EXPECT_DOUBLE_EQ(l.tokens[4].number, 0.015);
  EXPECT_EQ(l.tokens[5].number, 12);
}

TEST(Tokenizer, StringsAndNameLiterals) {
  // A doubled quote inside a string stands for one quote, with either kind of quote. The letter n
  // directly after the closing quote turns the string into a name that may hold blanks.
  Lexed l = Lex("PROC 'it''s' \"say \"\"hi\"\"\" 'My Var'n 'a'x");
  ASSERT_TRUE(l.errors.empty());
  EXPECT_EQ(l.tokens[0].terminal, gf::kString);
  EXPECT_EQ(l.tokens[0].text, "it's");
  EXPECT_EQ(l.tokens[1].terminal, gf::kString);
  EXPECT_EQ(l.tokens[1].text, "say \"hi\"");
  EXPECT_EQ(l.tokens[2].terminal, gf::kNameLiteral);
  EXPECT_EQ(l.tokens[2].text, "My Var");
  // An unknown suffix is not part of the string.
  EXPECT_EQ(l.tokens[3].terminal, gf::kString);
  EXPECT_EQ(l.tokens[4].terminal, gf::kName);
}

TEST(Tokenizer, DateTimeAndDatetimeConstants) {
  // 1960-01-01 is day 0; 2020-01-01 is 60*365 + 15 leap days = 21915.
  Lexed l =
      Lex("PROC '01jan1960'd '02JAN1960'D '31dec1959'd '01jan2020'd '29feb2020'd "
          "'12:30't '00:00:01't '01jan2020:12:30:00'dt '01jan1960:00:00'DT");
  // The message is evaluated only when the assertion fails, and then errors[0] exists.
  ASSERT_TRUE(l.errors.empty()) << l.errors[0];
  EXPECT_EQ(l.tokens[0].terminal, gf::kDate);
  EXPECT_EQ(l.tokens[0].number, 0);
  EXPECT_EQ(l.tokens[1].number, 1);
  EXPECT_EQ(l.tokens[2].number, -1);
  EXPECT_EQ(l.tokens[3].number, 21915);
  // 31 days of January lead to 1 February, and 28 more to the 29th, giving 21974.
  EXPECT_EQ(l.tokens[4].number, 21915 + 31 + 28);
  EXPECT_EQ(l.tokens[5].terminal, gf::kTime);
  EXPECT_EQ(l.tokens[5].number, 12 * 3600 + 30 * 60);
  EXPECT_EQ(l.tokens[6].number, 1);
  EXPECT_EQ(l.tokens[7].terminal, gf::kDateTime);
  // A datetime counts seconds from the start of 1960: the days times 86400, plus 45000 for
  // 12:30:00.
  EXPECT_EQ(l.tokens[7].number, 21915.0 * 86400 + 45000);
  EXPECT_EQ(l.tokens[8].number, 0);
}

TEST(Tokenizer, MalformedConstantsAreErrors) {
  // 30 February does not exist, hour 25 is past the end of a day, the year 20 has two digits
  // instead of four, and x is no datetime at all. Each constant gives one error, at the position
  // of its opening quote: column 6, after "PROC ".
  Lexed l = Lex("PROC '30feb2020'd '25:00't '1jan20'd 'x'dt");
  ASSERT_EQ(l.errors.size(), 4u);
  EXPECT_NE(l.errors[0].find("1:6 invalid date constant '30feb2020'd"), std::string::npos)
      << l.errors[0];
  EXPECT_NE(l.errors[1].find("invalid time constant"), std::string::npos);
  EXPECT_NE(l.errors[3].find("invalid datetime constant"), std::string::npos);
}

TEST(Tokenizer, CompoundFormatAndCatalogNames) {
  // The points decide the class: one inside gives a two-level name, one at the end a format, two
  // inside a catalog name. So out. is a format token even where a data set is meant, and the
  // grammar has to accept it there.
  Lexed l = Lex("PROC lib.member out. best12. $char10. a.b.c");
  ASSERT_TRUE(l.errors.empty());
  EXPECT_EQ(l.tokens[0].terminal, gf::kCompound);
  EXPECT_EQ(l.tokens[0].text, "lib.member");
  EXPECT_EQ(l.tokens[1].terminal, gf::kFormat_);
  EXPECT_EQ(l.tokens[1].text, "out.");
  EXPECT_EQ(l.tokens[2].terminal, gf::kFormat_);
  EXPECT_EQ(l.tokens[3].terminal, gf::kFormat_);
  EXPECT_EQ(l.tokens[4].terminal, gf::kCatName);
}

TEST(Tokenizer, CommentsAndCommentStatements) {
  Lexed l =
      Lex("PROC VELT /* a ; comment */ LOSTSALES;\n* a comment statement ; RUN;\n/* c */ * "
          "another;\nBY x;");
  ASSERT_TRUE(l.errors.empty());
  // VELT LOSTSALES ; then RUN; ends the step: the rest is not read.
  ASSERT_EQ(l.tokens.size(), 4u);
  EXPECT_EQ(l.tokens[1].terminal, Kw("LOSTSALES"));
  EXPECT_EQ(l.tokens[3].terminal, Velt().EndMarker());
  // A '*' inside a statement is not a comment.
  Lexed m = Lex("PROC VELT * x;");
  ASSERT_EQ(m.errors.size(), 1u);
  EXPECT_NE(m.errors[0].find("1:11 invalid character '*'"), std::string::npos) << m.errors[0];
}

TEST(Tokenizer, StepFrame) {
  // RUN, QUIT or another PROC at the start of a statement ends the step. None of them is
  // delivered, so VELT, ';' and the end marker make three tokens.
  Lexed l = Lex("proc VELT; quit; NODE");
  ASSERT_EQ(l.tokens.size(), 3u);
  EXPECT_EQ(l.tokens[2].terminal, Velt().EndMarker());
  Lexed next = Lex("PROC VELT; PROC OTHER;");
  ASSERT_EQ(next.tokens.size(), 3u);
  EXPECT_TRUE(next.errors.empty());
  Lexed no_proc = Lex("VELT;");
  ASSERT_EQ(no_proc.errors.size(), 1u);
  EXPECT_NE(no_proc.errors[0].find("1:1 a procedure step must start with PROC"), std::string::npos);
  // RUN as a name inside a statement is a name.
  Lexed run_name = Lex("PROC VELT NODE / LT=run; RUN;");
  EXPECT_EQ(run_name.tokens[5].terminal, gf::kName);
  Lexed run_bad = Lex("PROC VELT; RUN x;");
  ASSERT_EQ(run_bad.errors.size(), 1u);
  EXPECT_NE(run_bad.errors[0].find("expected ';' after RUN"), std::string::npos);
}

TEST(Tokenizer, ErrorsCarryTheStartingPosition) {
  Lexed s = Lex("PROC VELT\n  OUT='abc\n\n");
  ASSERT_EQ(s.errors.size(), 1u);
  EXPECT_EQ(s.errors[0], "2:7 quoted string starting here is not ended by '");
  Lexed c = Lex("PROC VELT; /* never\nends");
  ASSERT_EQ(c.errors.size(), 1u);
  EXPECT_EQ(c.errors[0], "1:12 comment starting here is not ended by */");
  Lexed st = Lex("PROC VELT;\n * no end");
  ASSERT_EQ(st.errors.size(), 1u);
  EXPECT_EQ(st.errors[0], "2:2 comment statement starting here is not ended by ';'");
  std::string name33(33, 'a');
  // The first line number is 5, and the 20 characters before the name put it in column 21. 33
  // characters are one too many; the 32 below are accepted, and a name literal has the same limit.
  Lexed n = Lex("PROC VELT NODE / LT=" + name33 + ";", 5);
  ASSERT_EQ(n.errors.size(), 1u);
  EXPECT_EQ(n.errors[0], "5:21 name \"" + name33 + "\" is longer than 32 characters");
  Lexed ok32 = Lex("PROC VELT NODE / LT=" + std::string(32, 'b') + ";");
  EXPECT_TRUE(ok32.errors.empty());
  Lexed lit = Lex("PROC '" + name33 + "'n");
  ASSERT_EQ(lit.errors.size(), 1u);
  Lexed big = Lex("PROC 1e999");
  ASSERT_EQ(big.errors.size(), 1u);
  EXPECT_EQ(big.errors[0], "1:6 number 1e999 is out of range");
  // Scanning goes on after a bad character, so both are reported; one that cannot be printed is
  // shown by its hexadecimal code.
  Lexed bad = Lex("PROC @ \x01");
  ASSERT_EQ(bad.errors.size(), 2u);
  EXPECT_EQ(bad.errors[0], "1:6 invalid character '@'");
  EXPECT_EQ(bad.errors[1], "1:8 invalid character 0x01");
}

}  // namespace
