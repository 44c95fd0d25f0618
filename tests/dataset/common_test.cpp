// Names, missing values, and the number rules shared by both engines.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "host/dataset/dataset.h"
#include "host/dataset/dataset_int.h"
#include "tests/dataset/test_util.h"

namespace tov::host {
namespace {

using testing::Chr;
using testing::Num;
using testing::SameBits;

// The missing value is itself a NaN, so it can only be told by its bits or by IsMissing: a
// comparison with == is false even against itself. NaNs of either sign and both infinities count
// as missing too.
TEST(MissingValue, HasTheHostBitPatternAndCountsAsMissing) {
  EXPECT_EQ(std::bit_cast<uint64_t>(MissingValue()), 0xFFFFD10000000000ull);
  EXPECT_TRUE(IsMissing(MissingValue()));
  EXPECT_TRUE(IsMissing(std::numeric_limits<double>::quiet_NaN()));
  EXPECT_TRUE(IsMissing(-std::numeric_limits<double>::quiet_NaN()));
  EXPECT_TRUE(IsMissing(std::numeric_limits<double>::infinity()));
  EXPECT_TRUE(IsMissing(-std::numeric_limits<double>::infinity()));
  // Finite values at the edges of the range stay values: both zeros, the largest double and the
  // smallest subnormal.
  for (double x : {0.0, -0.0, 1.0, -1e308, std::numeric_limits<double>::max(),
                   std::numeric_limits<double>::denorm_min()})
    EXPECT_FALSE(IsMissing(x)) << x;
}

TEST(Names, ValidAndInvalid) {
  struct Case {
    std::string name;
    bool valid;
  };
  // Length is tested at its edge, 32 characters in and 33 out. The last case passes its size of 3
  // because a plain literal would end at the NUL and arrive as the valid name "a".
  const Case cases[] = {
      {"a", true},
      {"_", true},
      {"Item_2", true},
      {"_tov_meta", true},
      {std::string(32, 'x'), true},
      {"", false},
      {std::string(33, 'x'), false},
      {"2a", false},
      {"a b", false},
      {"a-b", false},
      {"a\"b", false},
      {"a'b", false},
      {"a;DROP TABLE t", false},
      {"caf\xC3\xA9", false},  // letters are ASCII only
      {std::string("a\0b", 3), false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsValidName(c.name), c.valid) << c.name;
}

TEST(Names, CheckVariablesRejectsBadLists) {
  struct Case {
    std::vector<Variable> vars;
    std::string problem;
  };
  Variable unknown = Num("u");
  // A cast is the way to get a type value that the check has to refuse by number.
  unknown.type = static_cast<VarType>(7);
  // Names clash ignoring case, and the message quotes the later spelling, "A". Character lengths 0
  // and 32768 sit just outside the limits.
  const Case cases[] = {
      {{}, "at least one variable"},
      {{Num("a"), Num("A")}, "duplicate variable name \"A\""},
      {{Num("a\"b")}, "invalid variable name \"a\"b\""},
      {{Chr("c", 0)}, "character length 0 is outside 1 to 32767"},
      {{Chr("c", 32768)}, "character length 32768 is outside 1 to 32767"},
      {{unknown}, "unknown type 7"},
  };
  for (const Case& c : cases) {
    std::vector<Variable> checked;
    std::string error;
    EXPECT_FALSE(detail::CheckVariables(c.vars, checked, error)) << c.problem;
    // Only a part of the message is matched, so the words around it may change.
    EXPECT_NE(error.find(c.problem), std::string::npos) << error;
  }
  std::vector<Variable> checked;
  std::string error;
  // A numeric variable comes back with length 8 whatever the caller set, here 3, while a character
  // variable keeps its own 5.
  Variable odd = Num("n");
  odd.length = 3;
  ASSERT_TRUE(detail::CheckVariables({odd, Chr("c", 5)}, checked, error));
  EXPECT_EQ(checked[0].length, 8);
  EXPECT_EQ(checked[1].length, 5);
}

// Returns the starting 12345 when ParseNumber stores nothing, which lets callers see that a
// refused text left the output untouched.
double Parse(const std::string& s, NumberKind& kind) {
  double v = 12345;  // left alone unless a number is read
  kind = detail::ParseNumber(s.data(), s.data() + s.size(), v);
  return v;
}

TEST(ParseNumber, Numbers) {
  struct Case {
    std::string text;
    double value;
  };
  // The text 4.9e-324 rounds to this smallest subnormal. Anything far below it, such as 1e-999,
  // reads as a zero that keeps its sign.
  const double tiny = std::numeric_limits<double>::denorm_min();
  const Case cases[] = {
      {"12", 12},         {" 12 ", 12},       {"\t-3.5\t", -3.5}, {"+4", 4},
      {"1e5", 100000},    {"2.5E-3", 0.0025}, {".5", 0.5},        {"5.", 5},
      {"-.25", -0.25},    {"-0", -0.0},       {"0", 0.0},         {"1e308", 1e308},
      {"4.9e-324", tiny}, {"1e-999", 0.0},    {"-1e-999", -0.0},  {"0.000e-9999", 0.0},
      {"007", 7},
  };
  for (const Case& c : cases) {
    NumberKind kind;
    double v = Parse(c.text, kind);
    EXPECT_EQ(kind, NumberKind::Number) << c.text;
    // Bits are compared because -0.0 == 0.0 would hide a lost sign.
    EXPECT_TRUE(SameBits(v, c.value)) << c.text << " read as " << v;
  }
}

TEST(ParseNumber, MissingAndNotNumbers) {
  // Blanks alone, or one dot with or without blanks around it, mean missing.
  for (std::string s : {"", "   ", ".", " . ", "\t.\t"}) {
    NumberKind kind;
    Parse(s, kind);
    EXPECT_EQ(kind, NumberKind::Missing) << "[" << s << "]";
  }
  // Overflow makes a text not a number, unlike underflow: 1e999 is refused where 1e-999 gives
  // zero.
  for (std::string s : {"inf", "-inf",  "Infinity", "nan",    "NaN",   "0x10",  "1,000",   "1 000",
                        "$5",  "5%",    "1e",       "e5",     "--1",   "+-1",   "+",       "-",
                        "..",  "1.2.3", "1e999",    "-1e999", "12abc", "1_000", "\xD9\xA1"}) {
    NumberKind kind;
    double v = Parse(s, kind);
    EXPECT_EQ(kind, NumberKind::NotNumber) << s;
    // Even "12abc", which begins with a number, must not leave 12 behind.
    EXPECT_EQ(v, 12345) << s;
  }
}

TEST(FormatNumber, ShortestAndPlainWholeNumbers) {
  struct Case {
    double value;
    std::string text;
  };
  // Whole numbers stay plain even where an exponent is shorter, as 100000 against 1e+05. The
  // change comes between 9999999999999998 and 1e16.
  const Case cases[] = {
      {100000, "100000"},
      {123456789012, "123456789012"},
      {9999999999999998, "9999999999999998"},
      {1e16, "1e+16"},
      {-0.0, "-0"},
      {0.1, "0.1"},
      {-2.25, "-2.25"},
      {1234.5, "1234.5"},
      {1e-7, "1e-07"},
      {1e308, "1e+308"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
  };
  for (const Case& c : cases) {
    char buf[detail::kNumberChars];
    char* end = detail::FormatNumber(c.value, buf);
    // The returned pointer marks the end of the text, so the string is built from the range and
    // needs no terminator.
    EXPECT_EQ(std::string(buf, end), c.text);
  }
}

TEST(FormatNumber, ReadsBackToTheSameBits) {
  // 0.1 + 0.2 needs 17 digits to read back exactly. 9007199254740993 is 2^53 + 1, which no double
  // holds, so the value tested is already rounded to 9007199254740992.
  const double values[] = {0.1 + 0.2,
                           M_PI,
                           1.0 / 3,
                           -2.0 / 3,
                           std::numeric_limits<double>::max(),
                           -std::numeric_limits<double>::max(),
                           std::numeric_limits<double>::min(),
                           std::numeric_limits<double>::denorm_min(),
                           9007199254740993.0,
                           123456.789e-300,
                           -0.0};
  for (double x : values) {
    char buf[detail::kNumberChars];
    char* end = detail::FormatNumber(x, buf);
    double back = 0;
    ASSERT_EQ(detail::ParseNumber(buf, end, back), NumberKind::Number) << std::string(buf, end);
    EXPECT_TRUE(SameBits(back, x)) << std::string(buf, end);
  }
}

}  // namespace
}  // namespace tov::host
