// The CSV engine: round trips, type inference, malformed input, atomic
// output, member lookup.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <limits>

#include "host/dataset/dataset.h"
#include "host/dataset/dataset_int.h"
#include "tests/dataset/test_util.h"

namespace tov::host {
namespace {

using testing::Chr;
using testing::N;
using testing::Num;
using testing::ReadAll;
using testing::SameBits;
using testing::T;

// Tests the CSV engine through real files in a scratch directory. The helpers write a file, either
// through the engine's writer or as raw text, and open it again; tests then compare bytes,
// variables, rows or the full error text. Csv serves tests that run once, and CsvRead repeats
// reading tests with several buffer sizes. Output tests also compare the directory listing before
// and after, since a failed or abandoned writer must leave the earlier files as they were.
class Csv : public testing::ScratchDir {
 protected:
  std::unique_ptr<Library> Lib() {
    std::string error;
    auto lib = OpenCsvLibrary(dir_, error);
    // ASSERT needs a void function, so the value-returning helpers use EXPECT and may hand back
    // null; callers that go on to use a reader check it first.
    EXPECT_TRUE(lib) << error;
    return lib;
  }

  // Writes rows to the file t.csv with CreateCsvFile and commits.
  void WriteRows(const std::string& name, const std::vector<Variable>& vars,
                 const std::vector<Row>& rows) {
    // An ASSERT here ends only this helper, not the test that called it. The failure is still
    // recorded.
    std::string error;
    auto w = CreateCsvFile(PathOf(name), vars, error);
    ASSERT_TRUE(w) << error;
    for (const Row& r : rows) ASSERT_TRUE(w->Append(r)) << w->ErrorText();
    ASSERT_TRUE(w->Commit()) << w->ErrorText();
  }

  std::unique_ptr<DataSetReader> Open(const std::string& name) {
    std::string error;
    auto r = OpenCsvFile(PathOf(name), error);
    EXPECT_TRUE(r) << error;
    return r;
  }

  // The error of opening a file holding content.
  std::string OpenError(const std::string& content) {
    // Each call overwrites the same t.csv, so expected messages can be built from one path.
    WriteFile("t.csv", content);
    std::string error;
    auto r = OpenCsvFile(PathOf("t.csv"), error);
    EXPECT_FALSE(r) << "opened: " << content;
    return error;
  }
};

// Reading tests run with buffers of a few bytes too, so that every position
// of their small files falls at the edge of a buffer once.
class CsvRead : public Csv, public ::testing::WithParamInterface<size_t> {
 protected:
  void SetUp() override {
    // The base sets up the directory first, then the buffer size is set before the test opens any
    // file.
    Csv::SetUp();
    detail::SetCsvBufferForTesting(GetParam());
  }
  void TearDown() override {
    // The size is shared by the engine and outlives the test object. Zero brings back the usual
    // size, so that later tests do not run with tiny buffers.
    detail::SetCsvBufferForTesting(0);
    Csv::TearDown();
  }
};

INSTANTIATE_TEST_SUITE_P(BufferSizes, CsvRead, ::testing::Values(0, 1, 2, 3, 7),
                         [](const auto& info) {
                           return info.param ? "Bytes" + std::to_string(info.param)
                                             : std::string("Usual");
                         });

// ---- Writing and round trips ----------------------------------------------

TEST_F(Csv, WriterLaysOutNumbersQuotesAndMissing) {
  // Each row shows one layout rule. Infinity is written like a missing value, as an empty field. A
  // leading blank or a tab forces quotes, while trailing blanks are dropped instead of quoted.
  WriteRows("t.csv", {Num("a"), Chr("b", 20)},
            {{N(1), T("x")},
             {N(MissingValue()), T("he said \"hi\"")},
             {N(100000), T("a,b")},
             {N(0.5), T(" lead")},
             {N(-0.0), T("trail   ")},
             {N(2.5e-7), T("")},
             {N(std::numeric_limits<double>::infinity()), T("two\nlines")},
             {N(3), T("tab\t")}});
  EXPECT_EQ(ReadFile("t.csv"),
            "a,b\n"
            "1,x\n"
            ",\"he said \"\"hi\"\"\"\n"
            "100000,\"a,b\"\n"
            "0.5,\" lead\"\n"
            "-0,trail\n"
            "2.5e-07,\n"
            ",\"two\nlines\"\n"
            "3,\"tab\t\"\n");
}

TEST_P(CsvRead, RoundTripKeepsValuesAndInfersLengths) {
  const std::string kanji = "\xC3\xA9\xE6\xBC\xA2\xE5\xAD\x97";  // 8 bytes
  const double tiny = std::numeric_limits<double>::denorm_min();
  WriteRows("t.csv", {Num("x"), Chr("s", 20), Chr("t", 10)},
            {{N(-0.0), T("plain"), T("")},
             {N(1e308), T("a,b"), T("q\"q")},
             {N(tiny), T("line1\nline2"), T("  lead")},
             {N(MissingValue()), T("crlf\r\nx"), T(kanji)},
             {N(-123.456), T("tail   "), T("\ttab")},
             {N(0.1), T("\"quoted\""), T("x")}});
  auto r = Open("t.csv");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->Variables().size(), 3u);
  EXPECT_EQ(r->Variables()[0].name, "x");
  EXPECT_EQ(r->Variables()[0].type, VarType::Numeric);
  EXPECT_EQ(r->Variables()[1].type, VarType::Character);
  EXPECT_EQ(r->Variables()[1].length, 11);  // "line1\nline2"
  EXPECT_EQ(r->Variables()[2].type, VarType::Character);
  EXPECT_EQ(r->Variables()[2].length, 8);  // the kanji, in bytes
  EXPECT_TRUE(r->Variables()[2].label.empty());
  EXPECT_EQ(r->RowCount(), 6);
  auto rows = ReadAll(*r);
  ASSERT_EQ(rows.size(), 6u);
  const double xs[] = {-0.0, 1e308, tiny, 0, -123.456, 0.1};
  const char* ss[] = {"plain", "a,b", "line1\nline2", "crlf\r\nx", "tail", "\"quoted\""};
  const std::string ts[] = {"", "q\"q", "  lead", kanji, "\ttab", "x"};
  for (size_t i = 0; i < 6; ++i) {
    if (i == 3)
      EXPECT_TRUE(IsMissing(rows[i][0].number));
    else
      EXPECT_TRUE(SameBits(rows[i][0].number, xs[i])) << i;
    EXPECT_EQ(rows[i][1].text, ss[i]) << i;
    EXPECT_EQ(rows[i][2].text, ts[i]) << i;
  }
}

TEST_P(CsvRead, SingleVariableKeepsEmptyRows) {
  WriteRows("n.csv", {Num("v")}, {{N(1)}, {N(MissingValue())}, {N(MissingValue())}, {N(2)}});
  WriteRows("c.csv", {Chr("c", 5)}, {{T("a")}, {T("   ")}, {T("b")}});
  EXPECT_EQ(ReadFile("n.csv"), "v\n1\n\"\"\n\"\"\n2\n");
  EXPECT_EQ(ReadFile("c.csv"), "c\na\n\"\"\nb\n");
  auto n = Open("n.csv");
  ASSERT_TRUE(n);
  EXPECT_EQ(n->RowCount(), 4);
  auto rows = ReadAll(*n);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0][0].number, 1);
  EXPECT_TRUE(IsMissing(rows[1][0].number));
  EXPECT_TRUE(IsMissing(rows[2][0].number));
  EXPECT_EQ(rows[3][0].number, 2);
  auto c = Open("c.csv");
  ASSERT_TRUE(c);
  auto crows = ReadAll(*c);
  ASSERT_EQ(crows.size(), 3u);
  EXPECT_EQ(crows[1][0].text, "");
}

TEST_F(Csv, LabelsAndCharacterLengthsAreNotKept) {
  WriteRows("t.csv", {Num("n", "Quantity on hand"), Chr("c", 30, "Item")}, {{N(1), T("ab")}});
  auto r = Open("t.csv");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Variables()[0].label, "");
  EXPECT_EQ(r->Variables()[1].label, "");
  EXPECT_EQ(r->Variables()[1].length, 2);
}

// ---- Reading: types, lengths, layout ------------------------------------

TEST_P(CsvRead, InfersTypesAndLengths) {
  struct Case {
    std::string content;
    std::string types;  // N or C per variable
    std::vector<int> lengths;
    int64_t rows;
  };
  const Case cases[] = {
      {"a,b\n1,x\n2,yy\n", "NC", {8, 2}, 2},
      {"a\n1e5\n.\n\n 12 \n", "N", {8}, 3},
      {"a\n\"12\"\n", "N", {8}, 1},      // quotes do not decide
      {"a\n   \n", "N", {8}, 1},         // blanks only: missing
      {"a,b\n,\n,\n", "NN", {8, 8}, 2},  // all empty
      {"a,b\n", "NN", {8, 8}, 0},        // header only
      {"a\ninf\n", "C", {3}, 1},
      {"a\n1\nnan\n", "C", {3}, 2},
      {"a\n\"1,000\"\n", "C", {5}, 1},  // thousands separator
      {"a\n1 000\n", "C", {5}, 1},
      {"a\n1e999\n", "C", {5}, 1},  // beyond the double range
      {"a\n1e-999\n", "N", {8}, 1},
      {"a\n-\n", "C", {1}, 1},
      {"a\nabc   \n", "C", {3}, 1},    // trailing blanks not counted
      {"a\n  abc\n", "C", {5}, 1},     // leading blanks are
      {"a\n\"\"\"\"\n", "C", {1}, 1},  // one quote
      {"a\nx\xFF\n", "C", {2}, 1},     // bytes pass through
      {"a\n.\nx\n", "C", {1}, 2},
  };
  for (const Case& c : cases) {
    WriteFile("t.csv", c.content);
    std::string error;
    auto r = OpenCsvFile(PathOf("t.csv"), error);
    ASSERT_TRUE(r) << c.content << ": " << error;
    ASSERT_EQ(r->Variables().size(), c.types.size()) << c.content;
    for (size_t i = 0; i < c.types.size(); ++i) {
      EXPECT_EQ(r->Variables()[i].type, c.types[i] == 'N' ? VarType::Numeric : VarType::Character)
          << c.content << " variable " << i;
      EXPECT_EQ(r->Variables()[i].length, c.lengths[i]) << c.content;
    }
    EXPECT_EQ(r->RowCount(), c.rows) << c.content;
    EXPECT_EQ(static_cast<int64_t>(ReadAll(*r).size()), c.rows) << c.content;
  }
}

TEST_P(CsvRead, ReadsValuesOfInferredColumns) {
  // The second column is character because of "x", so its "." stays text, whereas the "." in the
  // first column is missing. Doubled quotes are undone, and trailing blanks go while leading ones
  // stay.
  WriteFile("t.csv", "n,c\n 12 ,  x \n1e5,.\n.,\"a\"\"b\"\n,\n-0,\"\"\n");
  auto r = Open("t.csv");
  ASSERT_TRUE(r);
  auto rows = ReadAll(*r);
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0][0].number, 12);
  EXPECT_EQ(rows[0][1].text, "  x");
  EXPECT_EQ(rows[1][0].number, 100000);
  EXPECT_EQ(rows[1][1].text, ".");
  EXPECT_TRUE(IsMissing(rows[2][0].number));
  EXPECT_EQ(rows[2][1].text, "a\"b");
  EXPECT_TRUE(IsMissing(rows[3][0].number));
  EXPECT_EQ(rows[3][1].text, "");
  EXPECT_TRUE(SameBits(rows[4][0].number, -0.0));
  // Both "  x" and a"b take 3 bytes after trimming and undoubling.
  EXPECT_EQ(r->Variables()[1].length, 3);
}

TEST_P(CsvRead, ReadsLineEndsByteOrderMarkAndQuotedHeader) {
  struct Case {
    std::string content;
    std::vector<std::string> names;
    std::vector<std::string> b;  // values of the second variable
  };
  const Case cases[] = {
      {"\xEF\xBB\xBF"
       "a,b\r\n1,x\r\n2,\"y\r\nz\"\r\n",
       {"a", "b"},
       {"x", "y\r\nz"}},
      {"a,b\r1,x\r2,y\r", {"a", "b"}, {"x", "y"}},
      {"a,b\n1,x\n2,y", {"a", "b"}, {"x", "y"}},  // no final line end
      {"\n\na,b\n\n1,x\n\r\n2,y\n\n\n", {"a", "b"}, {"x", "y"}},
      {" a , \"B\" \n1, x\n", {"a", "B"}, {" x"}},
      {"a,b\n1,\"x\"  \n", {"a", "b"}, {"x"}},  // blanks after a closing quote
  };
  for (const Case& c : cases) {
    WriteFile("t.csv", c.content);
    std::string error;
    auto r = OpenCsvFile(PathOf("t.csv"), error);
    ASSERT_TRUE(r) << error;
    ASSERT_EQ(r->Variables().size(), c.names.size());
    for (size_t i = 0; i < c.names.size(); ++i) EXPECT_EQ(r->Variables()[i].name, c.names[i]);
    auto rows = ReadAll(*r);
    ASSERT_EQ(rows.size(), c.b.size()) << c.content;
    for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i][1].text, c.b[i]);
  }
}

TEST_P(CsvRead, LongLinesManyColumnsAndTheLongestField) {
  std::string header, line;
  // The header becomes v0,v1,... and each field holds its own column number, so a shifted column
  // would show up as a wrong value.
  for (int i = 0; i < 3000; ++i) {
    header += (i ? ",v" : "v") + std::to_string(i);
    line += (i ? "," : "") + std::to_string(i);
  }
  // Exactly the longest field allowed, which must pass; the malformed cases add one byte and
  // expect an error.
  const std::string big(kMaxCharLength, 'x');
  WriteFile("t.csv", header + ",big\n" + line + "," + big + "\n");
  auto r = Open("t.csv");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->Variables().size(), 3001u);
  EXPECT_EQ(r->Variables()[3000].length, kMaxCharLength);
  auto rows = ReadAll(*r);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][2999].number, 2999);
  EXPECT_EQ(rows[0][3000].text, big);
}

// ---- Malformed input --------------------------------------------------------

TEST_P(CsvRead, MalformedInputNamesFileLineAndColumn) {
  struct Case {
    std::string content;
    std::string message;  // after "<path>"
  };
  const std::string nul("\0", 1);
  const Case cases[] = {
      {"a,b,c\n1,2,3\n4,5\n", ", line 3, column 4: too few fields: 2 where the header has 3"},
      {"a,b\n1,2\n3,4,5\n", ", line 3, column 5: too many fields: 3 where the header has 2"},
      {"a,b\r\n1,2\r\n3\r\n", ", line 3, column 2: too few fields: 1 where the header has 2"},
      {"a,b\r1,2\r3\r", ", line 3, column 2: too few fields: 1 where the header has 2"},
      {"a,b\n\n\n1\n", ", line 4, column 2: too few fields: 1 where the header has 2"},
      {"a,b\n\"x\ny\",1\n2\n", ", line 4, column 2: too few fields: 1 where the header has 2"},
      {"a,b\n1,\"abc\n2,3\n",
       ", line 4, column 1: unbalanced quote: the file ends inside the quoted "
       "field that starts at line 2, column 3"},
      {"\"a,b\n",
       ", line 2, column 1: unbalanced quote: the file ends inside the quoted "
       "field that starts at line 1, column 1"},
      {"a\nab\"c\n",
       ", line 2, column 3: quote inside an unquoted field (a field holding "
       "quotes must be enclosed in quotes, with each quote doubled)"},
      {"a,b\n\xC3\xA9,x\"y\n",  // columns count characters, not bytes
       ", line 2, column 4: quote inside an unquoted field (a field holding "
       "quotes must be enclosed in quotes, with each quote doubled)"},
      {"a,b\n\"x\"y,1\n",
       ", line 2, column 4: unexpected text after the closing quote of the "
       "field that starts at line 2, column 1 (a quote inside a quoted field "
       "must be doubled)"},
      {"a,b\n\"x\ny\"z,1\n",
       ", line 3, column 3: unexpected text after the closing quote of the "
       "field that starts at line 2, column 1 (a quote inside a quoted field "
       "must be doubled)"},
      {"a,,b\n", ", line 1, column 3: empty variable name in the header"},
      {"a,b,\n1,2,3\n", ", line 1, column 5: empty variable name in the header"},
      {"a,1x\n",
       ", line 1, column 3: invalid variable name \"1x\": it does not start "
       "with a letter or underscore"},
      {"a,my var\n",
       ", line 1, column 3: invalid variable name \"my var\": it holds a "
       "character other than letters, digits and underscores"},
      {"a,\"b\"\"c\"\n",
       ", line 1, column 3: invalid variable name \"b\"c\": it holds a "
       "character other than letters, digits and underscores"},
      {std::string(33, 'x') + "\n", ", line 1, column 1: invalid variable name \"" +
                                        std::string(33, 'x') +
                                        "\": it is longer than 32 characters"},
      {"id,Name,NAME\n",
       ", line 1, column 9: duplicate variable name \"NAME\" (the same as at "
       "line 1, column 4; names are compared ignoring case)"},
      {"a,b\n1,x" + nul + "y\n",
       ", line 2, column 4: NUL byte (this does not look like a text file)"},
      {"a\n\"x" + nul + "\"\n",
       ", line 2, column 3: NUL byte (this does not look like a text file)"},
      {"a\n" + std::string(kMaxCharLength + 1, 'x') + "\n",
       ", line 2, column 1: field of 32768 bytes is longer than the limit of "
       "32767"},
      {"", ": empty file (no header line)"},
      {"\n\r\n\n", ": empty file (no header line)"},
      {"\xEF\xBB\xBF", ": empty file (no header line)"},
      {"\xFF\xFE"
       "a" +
           nul + "\n" + nul,
       ": UTF-16 text is not supported (save the file as UTF-8)"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(OpenError(c.content), PathOf("t.csv") + c.message) << c.content;
}

// Columns named in TEXT= are character whatever their fields look like, and
// keep the fields as written.
TEST_F(Csv, TextColumnsKeepCodesAsWritten) {
  // Read as numbers, 0042 would lose its zeros and the store codes would be numeric. Qty is not
  // listed and shows that inference still works for other columns.
  WriteFile("items.csv", "SkuLoc,Store,Qty\n0042,1000,3\n7,2001,4\n");
  std::string error;
  CsvOptions options;
  // Spelled differently from the header on purpose: the names match ignoring case.
  options.text_columns = {"skuloc", "STORE"};
  auto lib = OpenCsvLibrary(dir_, options, error);
  ASSERT_TRUE(lib) << error;
  auto r = lib->OpenRead("items", error);
  ASSERT_TRUE(r) << error;
  ASSERT_EQ(r->Variables().size(), 3u);
  EXPECT_EQ(r->Variables()[0].type, VarType::Character);
  EXPECT_EQ(r->Variables()[0].length, 4);
  EXPECT_EQ(r->Variables()[1].type, VarType::Character);
  EXPECT_EQ(r->Variables()[2].type, VarType::Numeric);
  const std::vector<Row> rows = ReadAll(*r);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][0].text, "0042");
  EXPECT_EQ(rows[1][1].text, "2001");
  EXPECT_EQ(rows[1][2].number, 4);
}

// The place of a row is the line its record starts on, past blank lines and
// line ends inside quoted fields.
TEST_F(Csv, RowPlaceIsTheLineTheRecordStartsOn) {
  WriteFile("p.csv", "A,B\n1,x\n\n2,\"two\nlines\"\n3,y\n");
  std::string error;
  auto r = OpenCsvFile(PathOf("p.csv"), error);
  ASSERT_TRUE(r) << error;
  // Before the first Next there is no current row, and the place is empty.
  EXPECT_EQ(r->RowPlace(), "");
  Row row;
  std::vector<std::string> places;
  while (r->Next(row) == ReadStatus::Row) places.push_back(r->RowPlace());
  const std::string f = " of " + PathOf("p.csv");
  EXPECT_EQ(places, (std::vector<std::string>{"line 2" + f, "line 4" + f, "line 6" + f}));
}

TEST_F(Csv, UnusablePaths) {
  std::string error;
  EXPECT_FALSE(OpenCsvFile(PathOf("none.csv"), error));
  EXPECT_EQ(error, "cannot read " + PathOf("none.csv") + ": No such file or directory");
  EXPECT_FALSE(OpenCsvFile(PathOf("nodir/x.csv"), error));
  EXPECT_EQ(error, "cannot read " + PathOf("nodir/x.csv") + ": directory " + PathOf("nodir") +
                       " does not exist");
  ASSERT_EQ(mkdir(PathOf("d.csv").c_str(), 0777), 0);
  EXPECT_FALSE(OpenCsvFile(PathOf("d.csv"), error));
  EXPECT_EQ(error, "cannot read " + PathOf("d.csv") + ": it is a directory, not a CSV file");
  EXPECT_FALSE(CreateCsvFile(PathOf("d.csv"), {Num("a")}, error));
  EXPECT_EQ(error, "cannot write " + PathOf("d.csv") + ": it is a directory");
  EXPECT_FALSE(CreateCsvFile(PathOf("nodir/x.csv"), {Num("a")}, error));
  EXPECT_EQ(error, "cannot write " + PathOf("nodir/x.csv") + ": directory " + PathOf("nodir") +
                       " does not exist");

  EXPECT_FALSE(OpenCsvLibrary(PathOf("nodir"), error));
  EXPECT_EQ(error, "directory " + PathOf("nodir") + " does not exist");
  WriteFile("plain", "x");
  EXPECT_FALSE(OpenCsvLibrary(PathOf("plain"), error));
  EXPECT_EQ(error, PathOf("plain") + " is not a directory");

  // A directory named like a member is not a member.
  auto lib = Lib();
  EXPECT_FALSE(lib->Exists("d"));
  EXPECT_FALSE(lib->OpenRead("d", error));
  EXPECT_EQ(error, "data set d does not exist: no file d.csv in " + dir_);
  EXPECT_FALSE(lib->Create("D", {Num("a")}, error));
  EXPECT_EQ(error, "cannot write " + PathOf("d.csv") + ": it is a directory");
}

TEST_F(Csv, FileRewrittenInPlaceWhileBeingReadIsAnError) {
  struct Case {
    std::string now;
    int readable;  // rows still delivered before the error
  };
  const Case cases[] = {
      {"a,b\n1,x\n", 1},             // cut short
      {"a,b\n1,x\n2,y\n3,z\n", 2},   // grown
      {"a,b\n1,x\n2,y,extra\n", 1},  // a row made ragged
      {"a,b\n1,x\nword,y\n", 1},     // a number made text
  };
  for (const Case& c : cases) {
    WriteFile("t.csv", "a,b\n1,x\n2,y\n");
    auto r = Open("t.csv");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->RowCount(), 2);
    // A reader read again from the first takes over its checking pass: it
    // finds the change alike.
    std::string error;
    auto again = r->Reopen(error);
    ASSERT_TRUE(again) << error;
    WriteFile("t.csv", c.now);  // same file, truncated and written again
    for (DataSetReader* reader : {r.get(), again.get()}) {
      Row row;
      for (int i = 0; i < c.readable; ++i) EXPECT_EQ(reader->Next(row), ReadStatus::Row) << c.now;
      EXPECT_EQ(reader->Next(row), ReadStatus::Error) << c.now;
      EXPECT_EQ(reader->ErrorText(), PathOf("t.csv") + ": the file changed while being read");
    }
  }
}

// Skimming (the rows a procedure only passes over, or converts a value at
// a time) finds a plain line without splitting it, and splits its fields
// only as far as they are asked for; quoted records, blank lines, CR LF
// and a last line without a line end read as a full read gives them.
TEST_P(CsvRead, SkimmedRowsGiveTheValuesAskedFor) {
  WriteFile("t.csv", "id,n,t\nA,1,x\n\r\nB  ,2,y  \r\n\"C,1\",3,z\nD,,\n\nE,5,w");
  auto r = Open("t.csv");
  ASSERT_TRUE(r);
  ASSERT_TRUE(r->Lazy());
  EXPECT_EQ(r->RowCount(), 5);
  struct Expected {
    const char* id;
    double n;  // NaN: missing
    const char* t;
    int line;
  };
  const double missing = std::nan("");
  const Expected rows[] = {
      {"A", 1, "x", 2},      {"B", 2, "y", 4}, {"C,1", 3, "z", 5},
      {"D", missing, "", 6}, {"E", 5, "w", 8},
  };
  int k = 0;
  for (const Expected& e : rows) {
    ASSERT_EQ(r->Skim(), ReadStatus::Row) << k;
    Field f;
    // Every other row converts its last field first.
    if (k % 2 == 1) {
      ASSERT_TRUE(r->Convert(2, f)) << r->ErrorText();
      EXPECT_EQ(f.text, e.t) << k;
    }
    ASSERT_TRUE(r->Convert(0, f)) << r->ErrorText();
    EXPECT_EQ(f.text, e.id) << k;
    ASSERT_TRUE(r->Convert(1, f)) << r->ErrorText();
    if (std::isnan(e.n))
      EXPECT_TRUE(IsMissing(f.number)) << k;
    else
      EXPECT_EQ(f.number, e.n) << k;
    ASSERT_TRUE(r->Convert(2, f)) << r->ErrorText();
    EXPECT_EQ(f.text, e.t) << k;
    EXPECT_EQ(r->RowPlace(), "line " + std::to_string(e.line) + " of " + PathOf("t.csv"));
    ++k;
  }
  EXPECT_EQ(r->Skim(), ReadStatus::End);
}

// A skimmed line of more or fewer fields than the header (the file was
// written again after its checking pass) fails as the field that shows it
// is asked for.
TEST_F(Csv, ASkimmedLineOfOtherFieldsMeansTheFileChanged) {
  struct Case {
    const char* now;
    std::size_t field;  // the first field whose conversion fails
  };
  const Case cases[] = {
      {"a,b,c\n1,x,y,extra\n2,y,z\n", 2},  // one field too many: seen at the last
      {"a,b,c\n1,x\n2,y,z\n", 2},          // one too few
      {"a,b,c\n1\n2,y,z\n", 1},
  };
  for (const Case& c : cases) {
    WriteFile("t.csv", "a,b,c\n1,x,y\n2,y,z\n");
    auto r = Open("t.csv");
    ASSERT_TRUE(r);
    WriteFile("t.csv", c.now);
    ASSERT_EQ(r->Skim(), ReadStatus::Row) << c.now;
    Field f;
    for (std::size_t i = 0; i < c.field; ++i) EXPECT_TRUE(r->Convert(i, f)) << c.now << i;
    EXPECT_FALSE(r->Convert(c.field, f)) << c.now;
    EXPECT_EQ(r->ErrorText(), PathOf("t.csv") + ": the file changed while being read");
    EXPECT_EQ(r->Skim(), ReadStatus::Error) << c.now;
  }
}

// A reader read again (the grouping check of a procedure) starts at the
// first row of the very file the first reader reads, with its variables,
// whatever the first has read and whatever the name has come to name.
TEST_P(CsvRead, AReaderReadAgainStartsAtTheFirstRowOfTheSameFile) {
  WriteFile("t.csv", "\xEF\xBB\xBF\"id\",v\nA,1\r\n\"B,1\",2.5\nC,\n");
  auto r = Open("t.csv");
  ASSERT_TRUE(r);
  Row row;
  ASSERT_EQ(r->Next(row), ReadStatus::Row);
  std::string error;
  auto again = r->Reopen(error);
  ASSERT_TRUE(again) << error;
  EXPECT_EQ(error, "");
  ASSERT_EQ(again->Variables().size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(again->Variables()[i].name, r->Variables()[i].name);
    EXPECT_EQ(again->Variables()[i].type, r->Variables()[i].type);
    EXPECT_EQ(again->Variables()[i].length, r->Variables()[i].length);
  }
  EXPECT_EQ(again->Variables()[1].type, VarType::Numeric);
  EXPECT_EQ(again->Variables()[0].length, 3);
  EXPECT_EQ(again->RowCount(), 3);
  // Another file put in the name's place is not what is read.
  WriteFile("other.csv", "id,v\nZ,9\n");
  ASSERT_EQ(std::rename(PathOf("other.csv").c_str(), PathOf("t.csv").c_str()), 0);
  const std::vector<Row> rows = ReadAll(*again);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0][0].text, "A");
  EXPECT_EQ(rows[0][1].number, 1.0);
  EXPECT_EQ(rows[1][0].text, "B,1");
  EXPECT_EQ(rows[1][1].number, 2.5);
  EXPECT_EQ(rows[2][0].text, "C");
  EXPECT_TRUE(IsMissing(rows[2][1].number));
  EXPECT_EQ(again->RowPlace(), "line 4 of " + PathOf("t.csv"));
  // The first reader goes on where it stood.
  ASSERT_EQ(r->Next(row), ReadStatus::Row);
  EXPECT_EQ(row[0].text, "B,1");
  EXPECT_EQ(r->RowPlace(), "line 3 of " + PathOf("t.csv"));
}

// ---- Writer checks ----------------------------------------------------------

TEST_F(Csv, WriterRejectsBadRowsAndStaysFailed) {
  struct Case {
    Row row;
    std::string message;
  };
  const Case cases[] = {
      {{N(1)}, ", row 2: 1 values for 2 variables"},
      {{N(1), T("toolong")},
       ", row 2, variable c: value of 7 bytes is longer "
       "than the length 4"},
      {{N(1), T(std::string("a\0b", 3))}, ", row 2, variable c: a CSV file cannot hold a NUL byte"},
  };
  for (const Case& c : cases) {
    WriteRows("t.csv", {Num("n")}, {{N(7)}});
    const std::string before = ReadFile("t.csv");
    std::string error;
    auto w = CreateCsvFile(PathOf("t.csv"), {Num("n"), Chr("c", 4)}, error);
    ASSERT_TRUE(w) << error;
    ASSERT_TRUE(w->Append({N(1), T("ok  ")}));  // trailing blanks do not count
    EXPECT_FALSE(w->Append(c.row));
    EXPECT_EQ(w->ErrorText(), PathOf("t.csv") + c.message);
    EXPECT_FALSE(w->Append({N(2), T("ok")})) << "a failed writer stays failed";
    EXPECT_FALSE(w->Commit());
    EXPECT_EQ(w->ErrorText(), PathOf("t.csv") + c.message);
    EXPECT_EQ(ReadFile("t.csv"), before);
    EXPECT_EQ(Listing(), std::vector<std::string>{"t.csv"});
  }
}

TEST_F(Csv, CreateRejectsBadNamesAndVariables) {
  auto lib = Lib();
  std::string error;
  for (std::string member : {"a\"b", "x;DROP", "../up", "x.csv", "", "1st"}) {
    EXPECT_FALSE(lib->Create(member, {Num("a")}, error)) << member;
    EXPECT_EQ(error.rfind("invalid data set name \"" + member + "\": it ", 0), 0u) << error;
    EXPECT_FALSE(lib->OpenRead(member, error)) << member;
    EXPECT_FALSE(lib->Exists(member)) << member;
  }
  EXPECT_FALSE(lib->Create("t", {Num("a\"b")}, error));
  EXPECT_EQ(error, "cannot write " + PathOf("t.csv") +
                       ": invalid variable name \"a\"b\": it holds a character "
                       "other than letters, digits and underscores");
  EXPECT_FALSE(lib->Create("t", {Num("a"), Chr("A", 3)}, error));
  EXPECT_NE(error.find("duplicate variable name \"A\""), std::string::npos);
  EXPECT_TRUE(Listing().empty());
}

TEST_F(Csv, CommitTwiceIsRefused) {
  std::string error;
  auto w = CreateCsvFile(PathOf("t.csv"), {Num("a")}, error);
  ASSERT_TRUE(w);
  ASSERT_TRUE(w->Commit());
  // A second commit is an error instead of a silent success, and appending is refused too. The
  // file keeps the header written by the first commit.
  EXPECT_FALSE(w->Commit());
  EXPECT_EQ(w->ErrorText(), PathOf("t.csv") + ": the data set is already committed");
  EXPECT_FALSE(w->Append({N(1)}));
  EXPECT_EQ(ReadFile("t.csv"), "a\n");
}

// ---- Atomic output ----------------------------------------------------------

TEST_F(Csv, WriterDestroyedWithoutCommitLeavesNothing) {
  auto lib = Lib();
  std::string error;
  {
    // The inner block ends the writer's life without a commit, which must discard the row.
    auto w = lib->Create("fresh", {Num("a")}, error);
    ASSERT_TRUE(w) << error;
    ASSERT_TRUE(w->Append({N(1)}));
  }
  EXPECT_TRUE(Listing().empty());
  EXPECT_TRUE(lib->Members().empty());

  auto w1 = lib->Create("sales", {Num("a"), Chr("b", 3)}, error);
  ASSERT_TRUE(w1 && w1->Append({N(1), T("old")}) && w1->Commit());
  // Ends the first writer before the snapshots are taken, so the listing holds only the committed
  // file.
  w1.reset();
  const std::string before = ReadFile("sales.csv");
  const auto listing = Listing();
  {
    auto w = lib->Create("sales", {Num("z")}, error);
    ASSERT_TRUE(w) << error;
    // Enough rows to go past the write buffer, so a partial file exists.
    for (int i = 0; i < 200000; ++i) ASSERT_TRUE(w->Append({N(i)}));
  }
  // Neither the old contents nor the listing may change, although the abandoned writer had already
  // sent rows to disk.
  EXPECT_EQ(ReadFile("sales.csv"), before);
  EXPECT_EQ(Listing(), listing);
  EXPECT_EQ(lib->Members(), std::vector<std::string>{"sales"});
}

TEST_F(Csv, FailingWritesLeaveThePreviousVersion) {
  auto lib = Lib();
  std::string error;
  auto w1 = lib->Create("sales", {Chr("b", 3)}, error);
  ASSERT_TRUE(w1 && w1->Append({T("old")}) && w1->Commit());
  w1.reset();
  const std::string before = ReadFile("sales.csv");
  const auto listing = Listing();
  // Fail the first, second, ... file-system call of the writer until one run
  // gets through: each failure must leave the old file and nothing else.
  int failures = 0;
  // Every n makes a different call fail, so the test needs no knowledge of their order. The limit
  // of 50 stops the loop if no run ever gets through.
  for (int n = 1; n < 50; ++n) {
    // Set before Create, so that the writer's calls are counted from its start. Zero further down
    // switches the failure off again before the files are inspected.
    detail::FailIoCallForTesting(n);
    auto w = lib->Create("sales", {Num("n")}, error);
    // Create has to succeed even when the first call is set to fail, so the error shows up in
    // Append or Commit.
    ASSERT_TRUE(w) << error;
    bool ok = true;
    // As many rows as in the test above, so that some writes happen while appending and not only
    // at commit.
    for (int i = 0; i < 200000 && ok; ++i) ok = w->Append({N(i)});
    ok = ok && w->Commit();
    // The text must be copied before reset destroys the writer. It is taken on success too, but
    // used only after a failure.
    const std::string text = w->ErrorText();
    w.reset();
    detail::FailIoCallForTesting(0);
    if (ok) break;
    ++failures;
    EXPECT_NE(text.find("Input/output error"), std::string::npos) << text;
    EXPECT_EQ(ReadFile("sales.csv"), before) << "failure " << n;
    EXPECT_EQ(Listing(), listing) << "failure " << n;
  }
  // write while appending, write, fsync, close and rename at commit
  EXPECT_GE(failures, 5);
  auto r = lib->OpenRead("sales", error);
  ASSERT_TRUE(r) << error;
  // The last run got through and replaced the one old row. The listing is still the same because
  // the name did not change.
  EXPECT_EQ(r->RowCount(), 200000);
  EXPECT_EQ(Listing(), listing);
}

TEST_F(Csv, LeftoverTemporaryFiles) {
  // A temporary file of a process that no longer exists (no pid is this
  // large) and one of a live process (pid 1).
  const std::string dead = ".sales.csv.2147483647.1.tmp";
  const std::string live = ".sales.csv.1.1.tmp";
  WriteFile(dead, "a\n1\n");
  WriteFile(live, "a\n1\n");
  auto lib = Lib();
  // Temporary files are neither listed nor found as members, whether or not their process is
  // alive.
  EXPECT_TRUE(lib->Members().empty());
  EXPECT_FALSE(lib->Exists("sales"));
  std::string error;
  EXPECT_FALSE(lib->OpenRead("sales", error));
  auto w = lib->Create("sales", {Num("a")}, error);
  ASSERT_TRUE(w && w->Commit());
  // Writing the member clears away the leftover of the dead process, but keeps the other, which a
  // running writer might still need. Listing shows names with a leading dot too, so a stray
  // temporary file would be seen.
  EXPECT_EQ(Listing(), (std::vector<std::string>{live, "sales.csv"}));
}

TEST_F(Csv, ReaderKeepsItsVersionWhileTheMemberIsReplaced) {
  auto lib = Lib();
  std::string error;
  auto w1 = lib->Create("s", {Num("a")}, error);
  ASSERT_TRUE(w1 && w1->Append({N(1)}) && w1->Append({N(2)}) && w1->Commit());
  auto r = lib->OpenRead("s", error);
  ASSERT_TRUE(r) << error;
  // The new version has another name, type and row count, so a reader that slipped over to it
  // would be noticed.
  auto w2 = lib->Create("s", {Chr("b", 1)}, error);
  ASSERT_TRUE(w2 && w2->Append({T("x")}) && w2->Commit());
  auto rows = ReadAll(*r);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1][0].number, 2);
  // Opening again gives the new version, while r goes on with the file it had opened.
  auto r2 = lib->OpenRead("s", error);
  ASSERT_TRUE(r2);
  EXPECT_EQ(r2->Variables()[0].name, "b");
}

// ---- Members and lookup ---------------------------------------------------

TEST_F(Csv, LookupIgnoresCaseAndWritingRenamesToLowerCase) {
  // Name and extension are both in mixed case; lookup ignores case in both, and Members gives the
  // name in lower case.
  WriteFile("Sales.CSV", "a\n1\n");
  auto lib = Lib();
  EXPECT_EQ(lib->Members(), std::vector<std::string>{"sales"});
  for (std::string name : {"sales", "SALES", "sAlEs"}) {
    EXPECT_TRUE(lib->Exists(name)) << name;
    std::string error;
    auto r = lib->OpenRead(name, error);
    ASSERT_TRUE(r) << error;
    EXPECT_EQ(r->RowCount(), 1);
  }
  std::string error;
  auto w = lib->Create("SALES", {Num("a")}, error);
  ASSERT_TRUE(w && w->Append({N(2)}) && w->Commit()) << error;
  // The old spelling must be gone after the commit. If Sales.CSV stayed beside sales.csv, two
  // files would stand for one member.
  EXPECT_EQ(Listing(), std::vector<std::string>{"sales.csv"});
  EXPECT_EQ(ReadFile("sales.csv"), "a\n2\n");
}

TEST_F(Csv, LowerCaseFileWinsAndTwoOthersAreAmbiguous) {
  WriteFile("a.csv", "x\n1\n");
  WriteFile("A.CSV", "x\n1\n2\n");
  WriteFile("B.csv", "x\n1\n");
  WriteFile("b.CSV", "x\n1\n");
  auto lib = Lib();
  EXPECT_EQ(lib->Members(), (std::vector<std::string>{"a", "b"}));
  std::string error;
  auto r = lib->OpenRead("A", error);
  ASSERT_TRUE(r) << error;
  EXPECT_EQ(r->RowCount(), 1);
  EXPECT_FALSE(lib->OpenRead("b", error));
  EXPECT_EQ(error, "data set b is ambiguous: files B.csv and b.CSV in " + dir_ + " both name it");
}

TEST_F(Csv, MembersListsOnlyMemberFiles) {
  // Only the first two files count, and the list is sorted and in lower case. The others fail by
  // extension, by a name that is not valid, or by an empty name.
  WriteFile("ok.csv", "a\n");
  WriteFile("Zeta.csv", "a\n");
  WriteFile("notes.txt", "a\n");
  WriteFile("1bad.csv", "a\n");
  WriteFile("has space.csv", "a\n");
  WriteFile(".hidden.csv", "a\n");
  WriteFile("quote\".csv", "a\n");
  WriteFile(".csv", "a\n");
  // The name alone would be valid here; it is left out because it is a directory.
  ASSERT_EQ(mkdir(PathOf("dir.csv").c_str(), 0777), 0);
  auto lib = Lib();
  EXPECT_EQ(lib->Members(), (std::vector<std::string>{"ok", "zeta"}));
  EXPECT_EQ(lib->Location(), dir_);
}

// ---- Marks and seeks --------------------------------------------------------

// A file whose records start on every kind of line: after a byte order mark,
// blank lines, CR LF and lone CR line ends, quoted fields holding line ends.
// Each record's first line (from 1) is known from the text itself.
const char kMarkedFile[] =
    "\xEF\xBB\xBFid,note,x\n"  // line 1
    "A,plain,1\n"              // 2
    "\n"                       // 3 (blank)
    "A,\"two\nlines\",2\r\n"   // 4-5
    "B,\"a,b\",3\r"            // 6
    "B,\"\"\"q\"\"\",4\n"      // 7
    "\r\n\n"                   // 8-9 (blank)
    "C,\"x\r\ny\nz\",5\n"      // 10-12
    "C,last,6";                // 13, no final line end
const int64_t kMarkedLines[] = {2, 4, 6, 7, 10, 13};

// Every row seeks back from every other: the rows read after Seek(mark of
// row j) are rows j, j+1, ... with their places, as read straight through,
// by Next() and by Skim()/Convert() alike, in the reader that made the marks
// and in a Reopen() copy of it.
TEST_P(CsvRead, SeekToAMarkReadsOnAsIfEveryRowBeforeHadBeenRead) {
  WriteFile("t.csv", kMarkedFile);
  auto first = Open("t.csv");
  ASSERT_TRUE(first);
  std::vector<RowMark> marks;
  std::vector<Row> rows;
  Row row;
  RowMark none;
  EXPECT_FALSE(first->Mark(none)) << "no row read yet";
  while (first->Next(row) == ReadStatus::Row) {
    rows.push_back(row);
    marks.emplace_back();
    ASSERT_TRUE(first->Mark(marks.back()));
    EXPECT_EQ(first->RowPlace(),
              "line " + std::to_string(kMarkedLines[marks.size() - 1]) + " of " + PathOf("t.csv"));
  }
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows[1][1].text, "two\nlines");
  EXPECT_EQ(rows[4][1].text, "x\r\ny\nz");
  for (std::size_t k = 0; k < marks.size(); ++k) {
    EXPECT_EQ(marks[k].row, static_cast<int64_t>(k));
    EXPECT_EQ(marks[k].line, kMarkedLines[k]);
  }
  for (const bool skim : {false, true}) {
    for (std::size_t from = 0; from <= rows.size(); ++from) {
      for (std::size_t to = 0; to < rows.size(); ++to) {
        std::string error;
        auto r = from % 2 == 0 ? first->Reopen(error) : Open("t.csv");
        ASSERT_TRUE(r) << error;
        for (std::size_t k = 0; k < from; ++k) ASSERT_EQ(r->Next(row), ReadStatus::Row);
        ASSERT_TRUE(r->Seek(marks[to])) << from << " -> " << to;
        for (std::size_t k = to; k < rows.size(); ++k) {
          SCOPED_TRACE("skim " + std::to_string(skim) + ", from row " + std::to_string(from) +
                       " to row " + std::to_string(to) + ", reading row " + std::to_string(k));
          if (skim) {
            ASSERT_EQ(r->Skim(), ReadStatus::Row) << r->ErrorText();
            row.assign(3, Field{});
            for (std::size_t i : {2u, 0u, 1u}) ASSERT_TRUE(r->Convert(i, row[i])) << r->ErrorText();
          } else {
            ASSERT_EQ(r->Next(row), ReadStatus::Row) << r->ErrorText();
          }
          EXPECT_EQ(row[0].text, rows[k][0].text);
          EXPECT_EQ(row[1].text, rows[k][1].text);
          EXPECT_TRUE(SameBits(row[2].number, rows[k][2].number));
          EXPECT_EQ(r->RowPlace(),
                    "line " + std::to_string(kMarkedLines[k]) + " of " + PathOf("t.csv"));
          RowMark again;
          ASSERT_TRUE(r->Mark(again));
          EXPECT_EQ(again.row, marks[k].row);
          EXPECT_EQ(again.offset, marks[k].offset);
        }
        EXPECT_EQ(skim ? r->Skim() : r->Next(row), ReadStatus::End) << r->ErrorText();
        EXPECT_FALSE(r->Seek(marks[0])) << "a finished reader stays finished";
      }
    }
  }
}

// A mark that no row of the file can have is refused and moves nothing.
TEST_F(Csv, SeekRefusesAMarkOutsideTheRows) {
  WriteFile("t.csv", "a,b\n1,2\n3,4\n");
  auto r = Open("t.csv");
  ASSERT_TRUE(r);
  Row row;
  ASSERT_EQ(r->Next(row), ReadStatus::Row);
  RowMark m;
  ASSERT_TRUE(r->Mark(m));
  RowMark beyond = m;
  beyond.row = 2;  // the file has two rows
  RowMark header = m;
  header.offset = 0;  // the header line
  RowMark none;
  for (const RowMark& bad : {beyond, header, none}) EXPECT_FALSE(r->Seek(bad));
  ASSERT_EQ(r->Next(row), ReadStatus::Row);
  EXPECT_EQ(row[0].number, 3);
}

// ---- The checking pass in stretches -----------------------------------------

// What opening a file gives: its variables and rows, or the error. Where
// the pass split the rows into stretches, each stretch's mark must be the
// mark of its first row read straight through (said otherwise).
std::string Opened(const std::string& path) {
  std::string error;
  auto r = OpenCsvFile(path, error);
  if (!r) return "error: " + error;
  std::string out = std::to_string(r->RowCount()) + " rows:";
  for (const Variable& v : r->Variables())
    out +=
        " " + v.name + (v.type == VarType::Numeric ? " num " : " char ") + std::to_string(v.length);
  int64_t after = -1;
  for (const RowMark& m : r->Stretches()) {
    auto straight = r->Reopen(error);
    Row row;
    RowMark seen;
    for (int64_t k = 0; k <= m.row && straight; ++k)
      if (straight->Next(row) != ReadStatus::Row) straight.reset();
    if (!straight || !straight->Mark(seen) || seen.row != m.row || seen.offset != m.offset ||
        seen.line != m.line || m.row <= after)
      out += " (a stretch mark for row " + std::to_string(m.row) + " is not where it begins)";
    after = m.row;
  }
  return out;
}

// Files split among threads at every place: stretches of a few bytes, their
// starts falling inside quoted fields that hold line ends, on blank lines,
// inside CR LF pairs. Types, lengths and row counts, and for a faulty file
// its message, are those of the pass in one thread.
TEST_F(Csv, CheckingInStretchesFindsWhatOneThreadFinds) {
  const std::string quoted =
      "id,text,n\n"
      "1,\"a\nb\nc\",1\n"
      "2,\"\n\n\",2.5\n"
      "\n\n"
      "3,\"x,\"\"y\"\"\nz\",3\r\n"
      "4,plain,4\r\n"
      "5,\"line\r\nend\",\n";
  const std::string longest = "id,t\n1,a\n2," + std::string(40, 'w') + "\n3,\"bb\nbb\"\n";
  // Read from the line "2,y" on, as if it began a record, the file gives
  // well-formed records up to the middle of the second record: a stretch
  // begun there must not be taken.
  const std::string inverted = "a,b\n1,\"x\n2,y\n\"\n3,\",\n\"\n";
  const std::vector<std::string> files = {
      kMarkedFile,
      quoted,
      longest,
      inverted,
      "a,b\n1,2\n3,x\n4,5\n6,7\n",          // b turns character late
      "a,b\n1,2\n3,4\n5\n6,7\n8,9\n",       // too few fields on line 4
      "a,b\n1,2\n3,4\n5,6\n7,8,9\n1,2\n",   // too many on line 5
      "a,b\n1,2\n3,\"open\n4,5\n6,7\n",     // the quote is never closed
      "a,b\n1,2\n3,4\n5,x\"y\n6,7\n",       // a quote in an unquoted field
      "a,b\n1,\"q\"x\n3,4\n5,6\n7,8\n",     // text after a closing quote
      "a,b\n1,2\n3,4\n5,6\n7,\"8\n9\",\n",  // ragged inside a quoted record
  };
  for (std::size_t f = 0; f < files.size(); ++f) {
    WriteFile("t.csv", files[f]);
    SetCsvCheckThreads(1);
    const std::string alone = Opened(PathOf("t.csv"));
    EXPECT_EQ(alone.find("error") == 0, f >= 5) << alone;
    for (int threads : {2, 3, 5, 64}) {
      for (std::size_t stretch = 1; stretch <= 9; ++stretch) {
        SCOPED_TRACE("file " + std::to_string(f) + ", " + std::to_string(threads) +
                     " threads, stretches of " + std::to_string(stretch) + " bytes");
        SetCsvCheckThreads(threads);
        detail::SetCsvStretchForTesting(stretch);
        EXPECT_EQ(Opened(PathOf("t.csv")), alone);
      }
    }
    SetCsvCheckThreads(1);
    detail::SetCsvStretchForTesting(0);
  }
}

}  // namespace
}  // namespace tov::host
