// Tests of the table generator: conflicts, precedence, the layout of the
// record and of the tables, and parses driven by the generated tables.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "tools/lalrgen/grammar_format.h"
#include "tools/lalrgen/lalrgen.h"

namespace {

namespace gf = tov::grammar;
using tov::lalrgen::Generate;
using tov::lalrgen::Tables;

// A generated grammar together with the record that points into it.
struct Built {
  // Must stay alive and unchanged while record is in use: record holds raw addresses of the
  // vectors in here. Copying a Built copies those addresses too, so the copy's record still points
  // into the original.
  Tables tables;
  std::vector<uint8_t> record;
  gf::GrammarView view;
};

// Returns false only when Generate refuses the grammar, with its messages in errors. A record that
// Load rejects is reported through EXPECT_TRUE, yet the result is still true and the calling test
// goes on.
bool Build(const std::string& text, Built* b, std::string* errors) {
  if (!Generate(text, "test.grammar", &b->tables, errors)) return false;
  b->record = tov::lalrgen::RecordWithPointers(b->tables);
  std::string why;
  EXPECT_TRUE(b->view.Load(b->record.data(), &why)) << why;
  return true;
}

// Parses a sequence of terminal numbers with the tables (no semantics).
// Returns whether it was accepted; reduced lists the productions reduced.
bool ParseTerminals(const gf::GrammarView& g, std::vector<int> input,
                    std::vector<int>* reduced = nullptr) {
  // Callers pass the sentence alone. The end marker has to be part of the input because production
  // 0 contains it and is reduced only after it has been shifted.
  input.push_back(g.EndMarker());
  // The stack holds states only, no symbols; state 0 is the start.
  std::vector<int> stack = {0};
  size_t pos = 0;
  // The limit turns tables that would reduce forever without consuming input into a rejection
  // rather than a test that hangs.
  for (int guard = 0; guard < 100000; ++guard) {
    // Once the end marker has been shifted, pos equals input.size(); the marker is then repeated
    // as the lookahead so that the final reduction can still be looked up.
    int t = input[pos < input.size() ? pos : input.size() - 1];
    int a = g.ActionFor(stack.back(), t);
    if (a > 0) {
      stack.push_back(a);
      ++pos;
    } else if (a < 0) {
      // A negative action encodes the production as -p - 1, which leaves 0 free to mean an error.
      // For example, -1 is production 0 and -3 is production 2.
      int p = -a - 1;
      // Production 0 is the accepting one. Its reduction counts as success only if the whole
      // input, end marker included, was shifted.
      if (p == 0) return pos == input.size();
      if (reduced) reduced->push_back(p);
      // Counts grammar symbols only, not embedded actions, so it equals the number of states to
      // pop. An empty production pops nothing.
      size_t n = g.RhsLength(p);
      // The state below the right-hand side must remain, because Goto is looked up from it.
      // Without this check a bad table could empty the stack and make back() undefined.
      if (n >= stack.size()) return false;
      stack.resize(stack.size() - n);
      int target = g.Goto(stack.back(), g.Lhs(p));
      // No transition leads back to the start state, so 0 can stand for a missing entry.
      if (target == 0) return false;
      stack.push_back(target);
    } else {
      return false;
    }
  }
  return false;
}

constexpr int INT = gf::kInteger, LP = gf::kLParen, RP = gf::kRParen, MINUS = gf::kMinus,
              SLASH = gf::kSlash;

// Left recursion makes both operators group to the left, and '/' binds tighter because it sits one
// rule deeper in t. The grammar is therefore free of conflicts without any precedence lines.
const char* kExpression = R"(
%name EXPR
%words 127 63 50
e : e '-' t | t ;
t : t '/' f | f ;
f : INT | '(' e ')' ;
)";

TEST(Generator, ExpressionGrammarParsesAndRejects) {
  Built b;
  std::string errors;
  ASSERT_TRUE(Build(kExpression, &b, &errors)) << errors;
  const auto& g = b.view;
  EXPECT_TRUE(ParseTerminals(g, {INT}));
  EXPECT_TRUE(ParseTerminals(g, {INT, MINUS, INT, SLASH, INT}));
  EXPECT_TRUE(ParseTerminals(g, {LP, INT, MINUS, INT, RP, SLASH, INT}));
  EXPECT_TRUE(ParseTerminals(g, {LP, LP, INT, RP, RP}));
  EXPECT_FALSE(ParseTerminals(g, {}));
  EXPECT_FALSE(ParseTerminals(g, {INT, MINUS}));
  EXPECT_FALSE(ParseTerminals(g, {LP, INT}));
  EXPECT_FALSE(ParseTerminals(g, {INT, RP}));
  EXPECT_FALSE(ParseTerminals(g, {MINUS, INT}));
  EXPECT_FALSE(ParseTerminals(g, {INT, INT}));
  // Parentheses nest without bound: the stack depth cannot be bounded.
  EXPECT_EQ(b.tables.stack_depth, -1);
  // An unbounded depth is not an error: Build succeeded above although the third %words number
  // sets a stack limit of 50. The generator reports the matter through notes instead.
  EXPECT_FALSE(b.tables.notes.empty());
}

// After e '-' e with another '-' ahead, the parser could reduce the first subtraction or shift the
// second operator. With no precedence declared, the generator must refuse to choose and must
// describe both sides.
TEST(Generator, ShiftReduceConflictFailsNamingStateSymbolAndProductions) {
  Tables t;
  std::string errors;
  EXPECT_FALSE(Generate("%words 127 63 50\ne : e '-' e | INT ;\n", "amb.grammar", &t, &errors));
  EXPECT_NE(errors.find("amb.grammar: shift/reduce conflict in state"), std::string::npos)
      << errors;
  EXPECT_NE(errors.find("on '-'"), std::string::npos) << errors;
  EXPECT_NE(errors.find("reduce by e: e '-' e"), std::string::npos) << errors;
  EXPECT_NE(errors.find("shift in e: e . '-' e"), std::string::npos) << errors;
}

TEST(Generator, LeftPrecedenceResolvesTheConflictLeftFirst) {
  Built b;
  std::string errors;
  ASSERT_TRUE(Build("%words 127 63 50\n%left '-'\ne : e '-' e | INT ;\n", &b, &errors)) << errors;
  // Productions: 0 accept, 1 e: e - e, 2 e: INT. For 1-2-3 left association
  // reduces 1-2 before the second '-' is shifted: INT, INT, e-e, INT, e-e.
  std::vector<int> reduced;
  ASSERT_TRUE(ParseTerminals(b.view, {INT, MINUS, INT, MINUS, INT}, &reduced));
  EXPECT_EQ(reduced, (std::vector<int>{2, 2, 1, 2, 1}));
}

TEST(Generator, RightPrecedenceShifts) {
  Built b;
  std::string errors;
  ASSERT_TRUE(Build("%words 127 63 50\n%right '-'\ne : e '-' e | INT ;\n", &b, &errors)) << errors;
  std::vector<int> reduced;
  ASSERT_TRUE(ParseTerminals(b.view, {INT, MINUS, INT, MINUS, INT}, &reduced));
  // For 1-2-3 all three INT reductions (2) come first, since each '-' is shifted before anything
  // to its left is subtracted. Then 2-3 is reduced, and last the outer subtraction.
  EXPECT_EQ(reduced, (std::vector<int>{2, 2, 2, 1, 1}));
}

TEST(Generator, NonassocMakesChainsAnError) {
  Built b;
  std::string errors;
  ASSERT_TRUE(Build("%words 127 63 50\n%nonassoc '-'\ne : e '-' e | INT ;\n", &b, &errors))
      << errors;
  EXPECT_TRUE(ParseTerminals(b.view, {INT, MINUS, INT}));
  // After e '-' e a second '-' is neither shifted nor a reason to reduce, so the chain is rejected
  // while the single subtraction above still parses.
  EXPECT_FALSE(ParseTerminals(b.view, {INT, MINUS, INT, MINUS, INT}));
}

TEST(Generator, ReduceReduceConflictFails) {
  Tables t;
  std::string errors;
  // Both a and b are a lone NAMEX, so once it is shifted and the end marker is ahead, either
  // reduction would fit.
  EXPECT_FALSE(Generate("%words 127 63 50\ns : a | b ;\na : NAMEX ;\nb : NAMEX ;\n", "rr.grammar",
                        &t, &errors));
  EXPECT_NE(errors.find("reduce/reduce conflict"), std::string::npos) << errors;
  EXPECT_NE(errors.find("reduce by a: NAMEX"), std::string::npos) << errors;
  EXPECT_NE(errors.find("reduce by b: NAMEX"), std::string::npos) << errors;
}

TEST(Generator, FileErrorsNameTheLine) {
  Tables t;
  std::string errors;
  EXPECT_FALSE(Generate("%words 127 63 50\ns : x ;\n", "u.grammar", &t, &errors));
  EXPECT_NE(errors.find("u.grammar:2: undefined rule x"), std::string::npos) << errors;
  EXPECT_FALSE(Generate("%words 127 63 50\ns : INT ;\nz : INT ;\n", "u.grammar", &t, &errors));
  EXPECT_NE(errors.find("rule z is never used"), std::string::npos) << errors;
  EXPECT_FALSE(Generate("%words 127 63 50\ns : '+' ;\n", "u.grammar", &t, &errors));
  EXPECT_NE(errors.find("u.grammar:2:"), std::string::npos) << errors;
  EXPECT_FALSE(Generate("s : INT ;\n", "u.grammar", &t, &errors));
  EXPECT_NE(errors.find("%words"), std::string::npos) << errors;
  EXPECT_FALSE(Generate("%words 127 63 50\ns : INT @NOPE(1) ;\n", "u.grammar", &t, &errors));
  EXPECT_NE(errors.find("unknown operation @NOPE"), std::string::npos) << errors;
}

TEST(Generator, StackLimitBelowTheGrammarsNeedFails) {
  Tables t;
  std::string errors;
  // s: "A" "B" "C" needs states 0, A, B, C: four.
  EXPECT_TRUE(Generate("%words 127 63 4\ns : \"A\" \"B\" \"C\" ;\n", "d.grammar", &t, &errors))
      << errors;
  // The depth includes the start state, and a limit equal to it is accepted; only a smaller one,
  // as below, fails.
  EXPECT_EQ(t.stack_depth, 4);
  EXPECT_FALSE(Generate("%words 127 63 3\ns : \"A\" \"B\" \"C\" ;\n", "d.grammar", &t, &errors));
  EXPECT_NE(errors.find("stack limit 3 is below the 4 states"), std::string::npos) << errors;
}

TEST(Generator, RecordTemplateFields) {
  Built b;
  std::string errors;
  ASSERT_TRUE(Build("%words 127 63 20\ns : \"ZED\" \"ALPHA\" '=' INT ;\n", &b, &errors)) << errors;
  std::vector<uint8_t> r = tov::lalrgen::RecordTemplate(b.tables);
  ASSERT_EQ(r.size(), 328u);
  // Reads a two-byte field of the record, low byte first.
  auto w = [&](int off) { return static_cast<int>(r[off] | (r[off + 1] << 8)); };
  // 19 classes + 6 punctuation + 2 keywords + end marker = 28 terminals.
  EXPECT_EQ(w(0), 1);
  // Nonterminals are numbered straight after the terminals, so the first is 28 + 1.
  EXPECT_EQ(w(2), 29);
  EXPECT_EQ(w(4), 28);
  EXPECT_EQ(w(6), static_cast<int>(b.tables.t4.size()));
  EXPECT_EQ(w(128), 127);
  EXPECT_EQ(w(130), 63);
  EXPECT_EQ(w(132), 20);
  EXPECT_EQ(w(192), 19);
  // Bytes 0 to 7 are the four fields checked above. Everything else outside the known fields must
  // be zero, including the table pointers that start at byte 8: the template carries no addresses,
  // which RecordWithPointers adds.
  for (int i = 8; i < 328; ++i) {
    if (i == 128 || i == 129 || i == 130 || i == 131 || i == 132 || i == 133 || i == 192 ||
        i == 193)
      continue;
    EXPECT_EQ(r[i], 0) << "byte " << i;
  }
}

TEST(Generator, KeywordListClassesAndFallbacks) {
  Built b;
  std::string errors;
  ASSERT_TRUE(
      Build("%words 127 63 20\ns : \"ZED\" \"ALPHA\" \"ALPHA$\" \"AL_\" '=' INT ;\n", &b, &errors))
      << errors;
  const auto& g = b.view;
  // 19 classes, 6 punctuation marks, 4 keywords and the end marker. Keywords begin at 26 and are
  // sorted, so their order in the grammar text does not matter.
  ASSERT_EQ(g.Terminals(), 30);
  EXPECT_EQ(g.Text(1), "ENDJB");
  EXPECT_EQ(g.Text(2), "NAMEX");
  EXPECT_EQ(g.Text(14), "TOVDS");
  EXPECT_EQ(g.Text(15), "RESERVED1");
  EXPECT_EQ(g.Text(19), "RESERVED5");
  EXPECT_EQ(g.Text(20), "(");
  EXPECT_EQ(g.Text(25), "=");
  // Byte order: '$' < letters < '_'.
  EXPECT_EQ(g.Text(26), "ALPHA");
  EXPECT_EQ(g.Text(27), "ALPHA$");
  EXPECT_EQ(g.Text(28), "AL_");
  EXPECT_EQ(g.Text(29), "ZED");
  EXPECT_EQ(g.Text(30), "$$$");
  EXPECT_EQ(g.FindKeyword("AL_", 3), 28);
  EXPECT_EQ(g.FindKeyword("ALPHA$", 6), 27);
  // A mere prefix of a keyword does not match. 0 can mean not found because terminals are numbered
  // from 1.
  EXPECT_EQ(g.FindKeyword("ALP", 3), 0);
  // Table 10 offsets: "ENDJB" takes 6 bytes, so NAMEX starts at 6.
  EXPECT_EQ(b.tables.t10[0], 0);
  EXPECT_EQ(b.tables.t10[1], 6);
  for (int t = 1; t <= 30; ++t) EXPECT_EQ(b.tables.t11[t - 1], t);
  EXPECT_EQ(g.Class(1), 10);
  EXPECT_EQ(g.Class(2), 50);
  EXPECT_EQ(g.Class(11), 50);
  EXPECT_EQ(g.Class(12), 0);
  EXPECT_EQ(g.Class(20), 10);
  EXPECT_EQ(g.Class(26), 10);
  EXPECT_EQ(g.Class(30), 127);
  EXPECT_EQ(g.Fallback(26), 2);  // keywords fall back to NAMEX
  EXPECT_EQ(g.Fallback(4), 5);   // INT to NBR
  EXPECT_EQ(g.Fallback(8), 5);   // DATE to NBR
  EXPECT_EQ(g.Fallback(3), 0);
  EXPECT_EQ(g.Fallback(25), 0);
}

TEST(Generator, RightHandSidesActionsAndParameters) {
  Built b;
  std::string errors;
  ASSERT_TRUE(Build("%words 127 63 20\n%op FLAG 5\ns : \"A\" @FLAG(7) \"B\" @33(1, -2) @18 ;\n", &b,
                    &errors))
      << errors;
  const Tables& t = b.tables;
  // Terminals: A = 26, B = 27, end = 28; s is nonterminal 1 (number 30).
  // Production 0: $accept: s $$$ -> 2, 28, 30.
  // Production 1: s: A @1 B @2 @3 -> 5, -3, -2, 27, -1, 26.
  std::vector<int16_t> t1 = {2, 28, 30, 5, -3, -2, 27, -1, 26};
  // Each production is stored as its length followed by its right-hand side from right to left.
  // Actions are numbered from 1 across the grammar and appear as negative numbers.
  EXPECT_EQ(t.t1, t1);
  // Offsets into t1 by production: production 0 takes a length and two symbols, so production 1
  // starts at 3.
  EXPECT_EQ(t.t2, (std::vector<int16_t>{0, 3}));
  EXPECT_EQ(t.t3, (std::vector<int16_t>{0, 1}));
  EXPECT_EQ(t.t6, (std::vector<int16_t>{5, 33, 18}));
  // Offsets into t8 by action. The list of @FLAG takes two entries, so that of @33 starts at 2; -1
  // marks @18, which has no parameters.
  EXPECT_EQ(t.t7, (std::vector<int16_t>{0, 2, -1}));
  // Each list is its count followed by its values: 1 value (7), then 2 values (1, -2).
  EXPECT_EQ(t.t8, (std::vector<int16_t>{1, 7, 2, 1, -2}));
  EXPECT_EQ(b.view.RhsLength(1), 2);
  EXPECT_EQ(b.view.RhsSymbol(1, 0), 26);
  // RhsSymbol indexes from left to right and counts actions as positions, so index 1 is the first
  // action and not B. RhsLength skips actions, hence 2 above; the two must not be combined in one
  // loop.
  EXPECT_EQ(b.view.RhsSymbol(1, 1), -1);
}

TEST(Generator, NamedSlotsAndFlagsAreParametersAndHeaderConstants) {
  Built b;
  std::string errors;
  ASSERT_TRUE(
      Build("%words 127 63 20\n%op FLAG 5\n%op VALUE 33\n%slot Mode 20\n%flag Quiet 31\n"
            "s : \"A\" @FLAG(Quiet) @VALUE(Mode, 3) ;\n",
            &b, &errors))
      << errors;
  // The names stand for their numbers: parameter lists (1, 31) and (20, 3).
  EXPECT_EQ(b.tables.t8, (std::vector<int16_t>{1, 31, 2, 20, 3}));
  const std::string header = tov::lalrgen::EmitHeader(b.tables, "Test", "test.grammar");
  // The second argument of EmitHeader becomes the prefix of the namespaces, and each constant is
  // the declared name with a k in front.
  EXPECT_NE(header.find("namespace TestSlot {\ninline constexpr int kMode = 20;\n}"),
            std::string::npos)
      << header;
  EXPECT_NE(header.find("namespace TestFlag {\ninline constexpr int kQuiet = 31;\n}"),
            std::string::npos)
      << header;

  const struct {
    const char* Text;
    const char* Error;
  } bad[] = {
      {"%slot Mode 20\ns : \"A\" @33(Nope, 1) ;\n", "u.grammar:3: unknown parameter name Nope"},
      {"s : \"A\" @33(Mode, 1) ;\n%slot Mode 20\n", "u.grammar:2: unknown parameter name Mode"},
      {"%slot Mode 20\n%flag Mode 3\ns : \"A\" ;\n", "u.grammar:3: %flag: Mode is already named"},
      {"%slot Mode 128\ns : \"A\" ;\n", "u.grammar:2: %slot Mode: 128 is outside 0..127"},
      {"%flag Bit 256\ns : \"A\" ;\n", "u.grammar:2: %flag Bit: 256 is outside 0..255"},
      {"%slot 20\ns : \"A\" ;\n", "u.grammar:2: %slot needs a name and a number"},
  };
  for (const auto& c : bad) {
    Tables t;
    EXPECT_FALSE(Generate(std::string("%words 127 63 20\n") + c.Text, "u.grammar", &t, &errors))
        << c.Text;
    EXPECT_NE(errors.find(c.Error), std::string::npos) << c.Text << "\n" << errors;
  }
}

// The alternatives of x have shortest sentences of 2, 1 and 0 terminals. The empty one through y
// wins, which leaves s with "A" alone.
TEST(Generator, SamplesAreShortestSentences) {
  Built b;
  std::string errors;
  ASSERT_TRUE(
      Build("%words 127 63 20\ns : \"A\" x ;\nx : \"C\" \"D\" | \"B\" | y ;\ny : ;\n", &b, &errors))
      << errors;
  const auto& g = b.view;
  // Keywords A 26, B 27, C 28, D 29. Nonterminals: $accept 0, s 1, x 2, y 3.
  ASSERT_EQ(g.SampleLength(1), 1);  // "A" with x empty through y
  EXPECT_EQ(g.SampleTerminal(1, 0), 26);
  EXPECT_EQ(g.SampleLength(2), 0);  // x derives the empty sentence
  EXPECT_EQ(g.SampleLength(3), 0);
  EXPECT_EQ(b.tables.t15[0], 0);
}

TEST(Generator, KeywordFallbackTakesAKeywordAsAName) {
  Built b;
  std::string errors;
  ASSERT_TRUE(Build("%words 127 63 20\ns : \"MEAN\" '=' NAMEX ;\n", &b, &errors)) << errors;
  int mean = b.view.FindKeyword("MEAN", 4);
  ASSERT_NE(mean, 0);
  // ParseTerminals does no fallback of its own, so ActionFor must treat the second MEAN as a NAMEX
  // where the state has no use for the keyword.
  EXPECT_TRUE(ParseTerminals(b.view, {mean, gf::kEquals, mean}));
  EXPECT_TRUE(ParseTerminals(b.view, {mean, gf::kEquals, gf::kName}));
  // Fallback works one way only: a plain name never stands in for a keyword the grammar demands.
  EXPECT_FALSE(ParseTerminals(b.view, {gf::kName, gf::kEquals, mean}));
}

// The path is relative to TOV_SOURCE_DIR. A file that cannot be opened yields an empty string
// rather than an error.
std::string ReadSource(const std::string& rel) {
  std::ifstream in(std::string(TOV_SOURCE_DIR) + "/" + rel);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(Generator, VeltGrammarHeader) {
  Built b;
  std::string errors;
  ASSERT_TRUE(Build(ReadSource("velt/velt.grammar"), &b, &errors)) << errors;
  EXPECT_EQ(b.tables.first_nonterminal, 187);  // three more keywords: OPTISLSEARCH, LOCAL, WIDE
  // The sum of 19 classes, 6 punctuation marks, 160 keywords and the end marker.
  EXPECT_EQ(b.tables.terminals, 186);
  EXPECT_EQ(b.tables.keywords, 160);
  EXPECT_EQ(b.tables.words[0], 127);
  EXPECT_EQ(b.tables.words[1], 63);
  EXPECT_EQ(b.tables.words[2], 244);
  // An unbounded grammar would give -1 here, so this also checks that the depth could be computed;
  // the third %words number is the limit it must keep to.
  EXPECT_GT(b.tables.stack_depth, 0);
  EXPECT_LE(b.tables.stack_depth, 244);
}

TEST(Generator, GantorGrammarHeader) {
  Built b;
  std::string errors;
  ASSERT_TRUE(Build(ReadSource("gantor/gantor.grammar"), &b, &errors)) << errors;
  // The statement has 15 option words and 8 value words (OUT, MESSAGE,
  // OBJECTIVE, ... counted once) plus the procedure name: 24 keywords.
  EXPECT_EQ(b.tables.keywords, 24);
  EXPECT_EQ(b.tables.terminals, 19 + 6 + 24 + 1);
  EXPECT_EQ(b.tables.first_nonterminal, b.tables.terminals + 1);
  EXPECT_EQ(b.tables.words[2], 20);
  EXPECT_GT(b.tables.stack_depth, 0);
  EXPECT_LE(b.tables.stack_depth, 20);
}

TEST(GrammarView, RejectsDamagedRecords) {
  Built b;
  std::string errors;
  ASSERT_TRUE(Build(kExpression, &b, &errors)) << errors;
  gf::GrammarView v;
  std::string why;
  EXPECT_FALSE(v.Load(nullptr, &why));
  std::vector<uint8_t> r = b.record;
  r[0] = 2;
  EXPECT_FALSE(v.Load(r.data(), &why));
  r = b.record;
  // Table pointers are 8 bytes each from byte 8 on, so that of table 4 lies at 8 + 8 * 3 = 32.
  std::memset(r.data() + 8 + 8 * 3, 0, 8);  // table 4 pointer
  EXPECT_FALSE(v.Load(r.data(), &why));
  // A shift to a state that does not exist.
  Tables damaged = b.tables;
  for (size_t i = 3; i < damaged.t4.size(); ++i)
    if (damaged.t4[i] > 0) {
      damaged.t4[i] = 30000;
      break;
    }
  r = tov::lalrgen::RecordWithPointers(damaged);
  EXPECT_FALSE(v.Load(r.data(), &why));
  // Restores the good tables so that the next fault is the only one. The record must be built anew
  // after each change, because it points into the vectors of damaged.
  damaged = b.tables;
  // t1 begins with production 0 as length, end marker, start symbol, so index 2 is the start
  // symbol.
  damaged.t1[2] = 32000;  // a symbol beyond the nonterminals
  r = tov::lalrgen::RecordWithPointers(damaged);
  EXPECT_FALSE(v.Load(r.data(), &why));
}

}  // namespace
