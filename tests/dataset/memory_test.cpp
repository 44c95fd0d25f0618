// The in-memory engine: what Put() accepts and refuses, what readers see,
// and that a writer's rows become a member only on Commit().
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "host/dataset/dataset.h"
#include "tests/dataset/test_util.h"

namespace tov::host {
namespace {

using testing::Chr;
using testing::Num;

// The second list, the texts, stays empty: a column carries its values in the vector of its own
// type, and Put() checks that vector's size against the row count.
MemoryColumn NumColumn(const std::string& name, std::vector<double> values) {
  return MemoryColumn{Num(name), std::move(values), {}};
}
// The declared length 1 is not kept. Put() works the length out from the values, so a column
// holding "long value" reads back with length 10.
MemoryColumn TextColumn(const std::string& name, std::vector<std::string> values) {
  return MemoryColumn{Chr(name, 1), {}, std::move(values)};
}

// The row count is given apart from the columns, so that a test can state one that disagrees with
// them, such as 2 rows for a column of 1 number.
MemoryTable Table(std::vector<MemoryColumn> columns, int64_t rows) {
  MemoryTable t;
  t.Columns = std::move(columns);
  t.Rows = rows;
  return t;
}

TEST(MemoryLibrary, PutSetsLengthsAndMissingValuesAndReadersSeeTheRows) {
  MemoryLibrary lib("memory");
  const double inf = std::numeric_limits<double>::infinity();
  std::string error;
  // The member is put as "Nodes" and then reached as "NODES", "nodes" and "NoDeS": names ignore
  // case, and Members() lists them in lower case.
  ASSERT_TRUE(lib.Put("Nodes",
                      Table({TextColumn("SkuLoc", {"A  ", " B", "", "long value"}),
                             NumColumn("LeadTime", {1.5, std::nan(""), -inf, 0.0})},
                            4),
                      error))
      << error;
  EXPECT_TRUE(lib.Exists("NODES"));
  EXPECT_EQ(lib.Members(), std::vector<std::string>{"nodes"});

  std::unique_ptr<DataSetReader> r = lib.OpenRead("nodes", error);
  ASSERT_NE(r, nullptr) << error;
  ASSERT_EQ(r->Variables().size(), 2u);
  EXPECT_EQ(r->Variables()[0].type, VarType::Character);
  EXPECT_EQ(r->Variables()[0].length, 10);  // "long value"
  EXPECT_EQ(r->Variables()[1].length, 8);
  EXPECT_EQ(r->RowCount(), 4);
  const char* texts[] = {"A", " B", "", "long value"};  // trailing blanks go, leading stay
  Row row;
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(r->Next(row), ReadStatus::Row) << i;
    EXPECT_EQ(row[0].text, texts[i]);
  }
  // The end is lasting: a further Next() must report End again and not start over or fail.
  EXPECT_EQ(r->Next(row), ReadStatus::End);
  EXPECT_EQ(r->Next(row), ReadStatus::End);

  // NaN and the infinities are all the host's missing value.
  std::shared_ptr<const MemoryTable> t = lib.Get("NoDeS");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->Columns[1].Numbers[0], 1.5);
  // Rows 1 and 2 were put as NaN and minus infinity. The bits are compared because both must
  // become the one pattern of MissingValue(), and == is false for a NaN even against itself.
  for (int i : {1, 2})
    EXPECT_EQ(std::bit_cast<uint64_t>(t->Columns[1].Numbers[i]),
              std::bit_cast<uint64_t>(MissingValue()));
}

TEST(MemoryLibrary, PutRefusesBadTablesNamingTheProblemAndKeepsThePreviousMember) {
  struct Case {
    const char* what;
    std::string member;
    MemoryTable table;
    const char* expected;  // part of the message
  };
  MemoryTable labelled = Table({NumColumn("x", {1, 2})}, 2);
  labelled.RowLabels = {"a"};
  // The length 3 is passed because a string built from the bare literal would stop at the NUL and
  // hold just "a".
  MemoryTable nul_row = Table({TextColumn("code", {"ok", std::string("a\0b", 3)})}, 2);
  // With labels the message names the row as "index r2". The "too long" case has none, so there
  // the row is given by its position from 0, "index 0".
  nul_row.RowLabels = {"r1", "r2"};
  Case cases[] = {
      {"member name", "2x", Table({NumColumn("x", {1})}, 1), "invalid data set name \"2x\""},
      {"variable name", "t", Table({NumColumn("bad name", {1})}, 1),
       "invalid variable name \"bad name\""},
      {"duplicate", "t", Table({NumColumn("x", {1}), NumColumn("X", {2})}, 1),
       "duplicate variable name \"X\""},
      {"no variables", "t", Table({}, 0), "at least one variable"},
      {"short column", "t", Table({NumColumn("x", {1}), TextColumn("y", {"a", "b"})}, 2),
       "variable x: 1 numbers for 2 rows"},
      {"labels", "t", labelled, "1 row labels for 2 rows"},
      {"NUL byte", "t", nul_row, "variable code, index r2: the value holds a NUL byte"},
      {"too long", "t", Table({TextColumn("y", {std::string(kMaxCharLength + 1, 'z')})}, 1),
       "variable y, index 0: the value is 32768 bytes long"},
  };
  // Each case starts from a library where "t" already holds the column "keep". All cases but the
  // first put to "t" as well, so a refused table that was stored even in part would show in the
  // checks below.
  for (Case& c : cases) {
    MemoryLibrary lib("memory");
    std::string error;
    ASSERT_TRUE(lib.Put("t", Table({NumColumn("keep", {7})}, 1), error));
    EXPECT_FALSE(lib.Put(c.member, std::move(c.table), error)) << c.what;
    // Only a part of the message is compared, so the wording around it may change without breaking
    // the test.
    EXPECT_NE(error.find(c.expected), std::string::npos) << c.what << ": " << error;
    std::shared_ptr<const MemoryTable> t = lib.Get("t");
    ASSERT_NE(t, nullptr) << c.what;
    EXPECT_EQ(t->Columns[0].Var.name, "keep") << c.what;
  }
}

TEST(MemoryLibrary, RowPlaceNamesTheRowByLabelOrPosition) {
  MemoryLibrary lib("memory");
  std::string error;
  MemoryTable plain = Table({NumColumn("x", {1, 2, 3})}, 3);
  plain.Description = "the demand DataFrame";
  // The copy is made after Description is set, so both tables carry it and differ only in their
  // labels.
  MemoryTable labelled = plain;
  labelled.RowLabels = {"10", "20", "30"};
  MemoryTable anonymous = Table({NumColumn("x", {1})}, 1);
  ASSERT_TRUE(lib.Put("plain", plain, error));
  ASSERT_TRUE(lib.Put("labelled", labelled, error));
  ASSERT_TRUE(lib.Put("anonymous", anonymous, error));
  Row row;
  // Reads the given number of rows and returns the place of the last one read. Before any Next()
  // there is no current row, so the place must be empty.
  auto place_after = [&](const char* member, int rows) {
    std::unique_ptr<DataSetReader> r = lib.OpenRead(member, error);
    EXPECT_EQ(r->RowPlace(), "");  // before the first row
    for (int i = 0; i < rows; ++i) r->Next(row);
    return r->RowPlace();
  };
  // Without labels the second row is index 1, as positions count from 0. With labels the third row
  // takes its own label, "30".
  EXPECT_EQ(place_after("plain", 2), "index 1 of the demand DataFrame");
  EXPECT_EQ(place_after("labelled", 3), "index 30 of the demand DataFrame");
  EXPECT_EQ(place_after("anonymous", 1), "");  // the host says "row 1 of LIB.MEMBER"
}

TEST(MemoryLibrary, WriterPublishesOnCommitOnlyAndOpenReadersKeepTheirVersion) {
  MemoryLibrary lib("memory");
  std::string error;
  ASSERT_TRUE(lib.Put("out", Table({NumColumn("old", {1, 2})}, 2), error));
  // This reader is opened before any of the writers and kept to the end of the test, across the
  // replacement of its member.
  std::unique_ptr<DataSetReader> old_reader = lib.OpenRead("out", error);
  ASSERT_NE(old_reader, nullptr);

  {
    std::unique_ptr<DataSetWriter> w = lib.Create("OUT", {Chr("s", 3), Num("v")}, error);
    ASSERT_NE(w, nullptr) << error;
    Row r(2);
    r[0].text = "ab ";
    r[1].number = std::numeric_limits<double>::infinity();
    ASSERT_TRUE(w->Append(r));
    // Destroyed without Commit: nothing changes.
  }
  EXPECT_EQ(lib.Get("out")->Columns[0].Var.name, "old");

  std::unique_ptr<DataSetWriter> w = lib.Create("OUT", {Chr("s", 3), Num("v")}, error);
  ASSERT_NE(w, nullptr) << error;
  Row r(2);
  r[0].text = "ab ";
  r[1].number = 2.5;
  // A good row goes in before the bad one, so the failing Commit() shows that the rows accepted
  // earlier are not published on their own.
  ASSERT_TRUE(w->Append(r));
  r[0].text = "toolong";  // longer than the length 3: the writer fails for good
  EXPECT_FALSE(w->Append(r));
  EXPECT_FALSE(w->Commit());
  EXPECT_EQ(lib.Get("out")->Columns[0].Var.name, "old");

  // Create() runs before the assignment destroys the failed writer, so that writer must not hinder
  // a new one for the same member.
  w = lib.Create("out", {Chr("s", 3), Num("v")}, error);
  r[0].text = "ab ";
  r[1].number = -std::numeric_limits<double>::infinity();
  ASSERT_TRUE(w->Append(r));
  ASSERT_TRUE(w->Commit());
  std::shared_ptr<const MemoryTable> t = lib.Get("out");
  ASSERT_EQ(t->Rows, 1);
  // "ab " fills the length 3 exactly and is accepted, but the trailing blank is cut before it is
  // stored.
  EXPECT_EQ(t->Columns[0].Texts[0], "ab");
  EXPECT_TRUE(IsMissing(t->Columns[1].Numbers[0]));

  // The reader opened before the commit still reads the old member whole.
  Row row;
  ASSERT_EQ(old_reader->Next(row), ReadStatus::Row);
  ASSERT_EQ(old_reader->Next(row), ReadStatus::Row);
  EXPECT_EQ(row[0].number, 2);
  // The old version had two rows and the new one has one, so reading two rows and then End shows
  // that nothing of the new version reached this reader.
  EXPECT_EQ(old_reader->Next(row), ReadStatus::End);

  EXPECT_EQ(lib.OpenRead("missing", error), nullptr);
  EXPECT_NE(error.find("data set missing does not exist"), std::string::npos) << error;
  EXPECT_EQ(lib.Create("bad-name", {Num("v")}, error), nullptr);
}

TEST(MemoryLibrary, SeekGoesToAMarkedRowEitherWay) {
  MemoryLibrary lib("memory");
  std::string error;
  ASSERT_TRUE(lib.Put("t", Table({NumColumn("x", {1, 2, 3, 4})}, 4), error)) << error;
  auto r = lib.OpenRead("t", error);
  ASSERT_TRUE(r) << error;
  Row row;
  RowMark marks[4];
  for (RowMark& m : marks) {
    ASSERT_EQ(r->Next(row), ReadStatus::Row);
    // A mark stands for the row just read, not the one after it: marks[i] leads back to the value
    // i + 1.
    ASSERT_TRUE(r->Mark(m));
  }
  // The reader has read all four rows by now, so the steps go back to row 1, forward to row 3 and
  // back to row 0. Next() after each Seek() returns the marked row itself.
  for (int to : {1, 3, 0}) {
    ASSERT_TRUE(r->Seek(marks[to]));
    ASSERT_EQ(r->Next(row), ReadStatus::Row);
    EXPECT_EQ(row[0].number, to + 1);
  }
  RowMark beyond;
  // Rows count from 0, so 4 is one past the last row and must be refused.
  beyond.row = 4;
  EXPECT_FALSE(r->Seek(beyond));
}

}  // namespace
}  // namespace tov::host
