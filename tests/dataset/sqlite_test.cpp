// The SQLite engine: round trips with labels, tables of other programs,
// hostile names, atomic replacement.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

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

// Direct access to the database, as another program would have it.
class RawDb {
 public:
  // Opens a connection of its own, apart from the library's. The timeout makes a statement wait up
  // to 10 seconds for a lock instead of failing at once as busy. Tests that edit the file put this
  // object in a block, so that the connection is closed before the library is used again.
  explicit RawDb(const std::string& file) {
    EXPECT_EQ(sqlite3_open(file.c_str(), &db_), SQLITE_OK);
    sqlite3_busy_timeout(db_, 10000);
  }
  ~RawDb() { sqlite3_close(db_); }
  void Exec(const std::string& sql) {
    char* msg = nullptr;
    EXPECT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &msg), SQLITE_OK)
        << sql << ": " << (msg ? msg : "");
    // SQLite allocates the message, so it must be released with sqlite3_free(), which accepts null
    // when there was no error.
    sqlite3_free(msg);
  }
  // The first column of every row, as text ("NULL" for NULL).
  std::vector<std::string> Column(const std::string& sql) {
    std::vector<std::string> out;
    // If the statement cannot be prepared, this stays null: the loop is then skipped, the finalize
    // does nothing, and the result is empty next to the failed expectation.
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr), SQLITE_OK)
        << sql << ": " << sqlite3_errmsg(db_);
    while (st && sqlite3_step(st) == SQLITE_ROW) {
      // The pointer is good only until the next step or finalize, so the text is copied into the
      // result at once. The copy ends at the first NUL byte.
      const unsigned char* t = sqlite3_column_text(st, 0);
      out.push_back(t ? reinterpret_cast<const char*>(t) : "NULL");
    }
    sqlite3_finalize(st);
    return out;
  }

 private:
  sqlite3* db_ = nullptr;
};

// Gives each test an open library on lib.db, with helpers for a whole write, for opening a reader
// and for a picture of the schema. Tests use lib_ for the engine's own view and a RawDb on file_
// to see or change what is really stored.
class Sqlite : public testing::ScratchDir {
 protected:
  void SetUp() override {
    ScratchDir::SetUp();
    file_ = PathOf("lib.db");
    std::string error;
    lib_ = OpenSqliteLibrary(file_, error);
    // A fatal failure in SetUp() keeps the test body from running, so the tests may use lib_
    // without checking it.
    ASSERT_TRUE(lib_) << error;
  }

  // Runs a full publish: create, append each row, commit. It returns void because the ASSERT
  // macros need that. A failure here ends the helper but not the calling test, which goes on to
  // its own checks.
  void Write(const std::string& member, const std::vector<Variable>& vars,
             const std::vector<Row>& rows) {
    std::string error;
    auto w = lib_->Create(member, vars, error);
    ASSERT_TRUE(w) << error;
    for (const Row& r : rows) ASSERT_TRUE(w->Append(r)) << w->ErrorText();
    ASSERT_TRUE(w->Commit()) << w->ErrorText();
  }

  // Returns null after a failed expectation, since an ASSERT cannot be used in a function with a
  // result. Callers therefore check the reader before using it.
  std::unique_ptr<DataSetReader> Open(const std::string& member) {
    std::string error;
    auto r = lib_->OpenRead(member, error);
    EXPECT_TRUE(r) << error;
    return r;
  }

  // Every object of the schema, with its SQL: any change shows.
  std::vector<std::string> Schema() {
    // A new connection is opened for each call, so the result is what the database file holds at
    // that moment and not the state of an earlier connection. Rows are not covered: tests that
    // care about them read the member too.
    RawDb db(file_);
    return db.Column(
        "SELECT type || ' ' || name || ' ' || coalesce(sql, '') "
        "FROM sqlite_master ORDER BY name");
  }

  std::string file_;
  std::unique_ptr<Library> lib_;
};

TEST_F(Sqlite, RoundTripKeepsValuesLengthsAndLabels) {
  // Three characters in 2 + 3 + 3 = 8 bytes, to show that multi-byte text comes back unchanged.
  const std::string kanji = "\xC3\xA9\xE6\xBC\xA2\xE5\xAD\x97";
  const std::string withNul("a\0b", 3);
  // The smallest positive double: any rounding on the way to the file and back would lose it, and
  // the check below compares bits.
  const double tiny = std::numeric_limits<double>::denorm_min();
  // The rows mix edge cases: quotes and a line break inside text, a NUL byte in a value that fills
  // the length 3 exactly, trailing blanks to be cut and leading blanks to be kept. Two rows carry
  // a missing number, one as MissingValue() and one as a quiet NaN.
  Write("Stock",
        {Num("qty", "Quantity on hand"), Chr("item", 40, "Item \"code\", name"), Chr("Note", 3)},
        {{N(1.5), T("plain"), T("")},
         {N(-1e308), T("a,b \"q\"\nline"), T(withNul)},
         {N(tiny), T(kanji + "   "), T("  x")},
         {N(MissingValue()), T(""), T("z")},
         {N(std::numeric_limits<double>::quiet_NaN()), T("nan"), T("")},
         {N(3), T("three"), T("")}});
  EXPECT_EQ(lib_->Members(), std::vector<std::string>{"stock"});
  auto r = Open("STOCK");
  ASSERT_TRUE(r);
  const auto& v = r->Variables();
  ASSERT_EQ(v.size(), 3u);
  EXPECT_EQ(v[0].name, "qty");
  EXPECT_EQ(v[0].type, VarType::Numeric);
  EXPECT_EQ(v[0].length, 8);
  EXPECT_EQ(v[0].label, "Quantity on hand");
  EXPECT_EQ(v[1].name, "item");
  EXPECT_EQ(v[1].type, VarType::Character);
  EXPECT_EQ(v[1].length, 40);
  EXPECT_EQ(v[1].label, "Item \"code\", name");
  EXPECT_EQ(v[2].name, "Note");
  EXPECT_EQ(v[2].length, 3);
  EXPECT_EQ(r->RowCount(), 6);
  auto rows = ReadAll(*r);
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows[0][0].number, 1.5);
  EXPECT_TRUE(SameBits(rows[1][0].number, -1e308));
  EXPECT_TRUE(SameBits(rows[2][0].number, tiny));
  EXPECT_TRUE(IsMissing(rows[3][0].number));
  EXPECT_TRUE(IsMissing(rows[4][0].number));
  EXPECT_EQ(rows[5][0].number, 3);
  EXPECT_EQ(rows[1][1].text, "a,b \"q\"\nline");
  EXPECT_EQ(rows[1][2].text, withNul);
  // The three trailing blanks added on writing are gone, while the leading ones of "  x" below
  // remain.
  EXPECT_EQ(rows[2][1].text, kanji);
  EXPECT_EQ(rows[2][2].text, "  x");
  EXPECT_EQ(rows[3][1].text, "");

  // Stored as the schema says: REAL and TEXT columns, NULL for missing.
  RawDb db(file_);
  EXPECT_EQ(db.Column("SELECT type FROM pragma_table_info('stock')"),
            (std::vector<std::string>{"REAL", "TEXT", "TEXT"}));
  // Both the missing value and the NaN were stored as NULL, hence 2.
  EXPECT_EQ(db.Column("SELECT count(*) FROM stock WHERE qty IS NULL"),
            std::vector<std::string>{"2"});
}

TEST_F(Sqlite, NegativeZeroReadsBackAsZero) {
  // SQLite stores a whole REAL as an integer, which has no -0.
  Write("z", {Num("x")}, {{N(-0.0)}, {N(-2.0)}});
  auto r = Open("z");
  ASSERT_TRUE(r);
  auto rows = ReadAll(*r);
  ASSERT_EQ(rows.size(), 2u);
  // An ordinary comparison takes -0.0 and 0.0 as equal, so only the bits show which one came back.
  // The whole number -2.0 keeps its sign.
  EXPECT_TRUE(SameBits(rows[0][0].number, 0.0));
  EXPECT_TRUE(SameBits(rows[1][0].number, -2.0));
}

TEST_F(Sqlite, ReplacingAMemberReplacesItsTableAndMetadata) {
  // Three variables are replaced by one, under the same name in another case. A metadata row left
  // behind for a, b or c would show in the query on _tov_meta below.
  Write("m", {Num("a"), Num("b"), Num("c")}, {{N(1), N(2), N(3)}});
  Write("M", {Chr("only", 2, "new")}, {{T("x")}, {T("y")}});
  auto r = Open("m");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->Variables().size(), 1u);
  EXPECT_EQ(r->Variables()[0].label, "new");
  EXPECT_EQ(ReadAll(*r).size(), 2u);
  RawDb db(file_);
  EXPECT_EQ(db.Column("SELECT name FROM _tov_meta WHERE member = 'm'"),
            std::vector<std::string>{"only"});
  EXPECT_EQ(lib_->Members(), std::vector<std::string>{"m"});
}

TEST_F(Sqlite, InfersTablesOfOtherPrograms) {
  {
    // The table is made without the library, so there is no metadata for it, and names, types and
    // lengths have to come from the declarations and the values.
    RawDb db(file_);
    db.Exec(
        "CREATE TABLE \"Parts\"(\"item id\" INTEGER, \"na\"\"me\" TEXT, qty REAL,"
        " mixed, code TEXT, empty_blob BLOB, empty_text VARCHAR(10),"
        " \"select\" NUMERIC, \"a b\", \"a-b\", \"9lives\","
        " \"" +
        std::string(40, 'L') + "\")");
    db.Exec(
        "INSERT INTO \"Parts\" VALUES"
        " (1, 'bolt', 2.5, 1, '00123', NULL, NULL, 7, 1, 2, 3, 4),"
        " (2, 'nut   ', NULL, 'xyz', '7', NULL, NULL, NULL, 1, 2, 3, 4),"
        " (NULL, NULL, 4, 12.5, NULL, NULL, NULL, 1e3, 1, 2, 3, 4)");
  }
  EXPECT_EQ(lib_->Members(), std::vector<std::string>{"parts"});
  auto r = Open("parts");
  ASSERT_TRUE(r);
  // The label is the original column name where that had to be changed to make a valid variable
  // name, and is empty where the name could be kept.
  struct Expect {
    std::string name;
    VarType type;
    int length;
    std::string label;
  };
  // Characters that do not fit a name become underscores, a leading digit gets one in front, and
  // 40 letters are cut to 32. "a b" and "a-b" would both give a_b, so the second becomes a_b_2.
  // The columns with no values go by their declared type: VARCHAR gives a character variable of
  // length 1, BLOB a numeric one.
  const Expect expect[] = {
      {"item_id", VarType::Numeric, 8, "item id"},
      {"na_me", VarType::Character, 4, "na\"me"},  // "nut" without blanks
      {"qty", VarType::Numeric, 8, ""},
      {"mixed", VarType::Character, 4, ""},  // "1", "xyz", "12.5"
      {"code", VarType::Character, 5, ""},
      {"empty_blob", VarType::Numeric, 8, ""},
      {"empty_text", VarType::Character, 1, ""},
      {"select", VarType::Numeric, 8, ""},
      {"a_b", VarType::Numeric, 8, "a b"},
      {"a_b_2", VarType::Numeric, 8, "a-b"},
      {"_9lives", VarType::Numeric, 8, "9lives"},
      {std::string(32, 'L'), VarType::Numeric, 8, std::string(40, 'L')},
  };
  const auto& v = r->Variables();
  // The sizes must agree before the loop, which indexes expect by the position in v.
  ASSERT_EQ(v.size(), std::size(expect));
  for (size_t i = 0; i < v.size(); ++i) {
    EXPECT_EQ(v[i].name, expect[i].name) << i;
    EXPECT_EQ(v[i].type, expect[i].type) << expect[i].name;
    EXPECT_EQ(v[i].length, expect[i].length) << expect[i].name;
    EXPECT_EQ(v[i].label, expect[i].label) << expect[i].name;
  }
  auto rows = ReadAll(*r);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0][0].number, 1);
  EXPECT_TRUE(IsMissing(rows[2][0].number));
  EXPECT_EQ(rows[1][1].text, "nut");
  EXPECT_EQ(rows[2][1].text, "");
  EXPECT_TRUE(IsMissing(rows[1][2].number));
  // One text value makes the whole column character, so the numbers 1 and 12.5 in the same column
  // are read as their text.
  EXPECT_EQ(rows[0][3].text, "1");
  EXPECT_EQ(rows[1][3].text, "xyz");
  EXPECT_EQ(rows[2][3].text, "12.5");
  // The declared TEXT type keeps this a character column although its values look like numbers; as
  // a number it would lose the leading zeros.
  EXPECT_EQ(rows[0][4].text, "00123");
  EXPECT_EQ(rows[2][7].number, 1000);
}

TEST_F(Sqlite, OddTableNamesDoNotBreakTheLibrary) {
  {
    RawDb db(file_);
    // A doubled quote stands for one quote inside a quoted SQL name, so this table is called
    // we"ird. Like the next two it cannot be a data set name, and Members() has to leave it out
    // without failing.
    db.Exec("CREATE TABLE \"we\"\"ird\"(x)");
    db.Exec("CREATE TABLE \"my table\"(x)");
    db.Exec("CREATE TABLE \"x\"\"; DROP TABLE t; --\"(x)");
    db.Exec("CREATE TABLE t(\"col\"\"; DROP TABLE t; --\" TEXT)");
    db.Exec("INSERT INTO t VALUES ('kept')");
    // AUTOINCREMENT makes SQLite add its own table sqlite_sequence, which must not be listed as a
    // member.
    db.Exec("CREATE TABLE seq(id INTEGER PRIMARY KEY AUTOINCREMENT)");
    db.Exec("CREATE VIEW v AS SELECT * FROM t");
  }
  EXPECT_EQ(lib_->Members(), (std::vector<std::string>{"seq", "t", "v"}));
  auto r = Open("t");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->Variables().size(), 1u);
  // Each character that cannot stand in a name gives one underscore: the quote, semicolon and
  // blank after "col" make three, and the semicolon, blank and two dashes at the end make four.
  EXPECT_EQ(r->Variables()[0].name, "col___DROP_TABLE_t____");
  EXPECT_EQ(r->Variables()[0].label, "col\"; DROP TABLE t; --");
  auto rows = ReadAll(*r);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0].text, "kept");
  auto view = Open("V");
  ASSERT_TRUE(view);
  EXPECT_EQ(ReadAll(*view).size(), 1u);
  std::string error;
  // A view can be listed and read like a table, but Create() refuses it at once, before any row is
  // written.
  EXPECT_FALSE(lib_->Create("v", {Num("a")}, error));
  EXPECT_EQ(error, file_ +
                       ", data set v: v is a view, which a data set cannot "
                       "replace");
}

TEST_F(Sqlite, HostileAndReservedNamesAreRejected) {
  Write("keep", {Num("a")}, {{N(1)}});
  // Taken after the good member is written, so the comparison at the end shows that none of the
  // refused calls added, dropped or changed an object.
  const auto schema = Schema();
  std::string error;
  for (std::string member : {"x\"y", "t; DROP TABLE keep", "keep\"--", "a b", ""}) {
    EXPECT_FALSE(lib_->Create(member, {Num("a")}, error)) << member;
    // Searching backwards from position 0 can match only at the start, so this checks that the
    // message begins with these words.
    EXPECT_EQ(error.rfind("invalid data set name", 0), 0u) << error;
    EXPECT_FALSE(lib_->OpenRead(member, error)) << member;
    EXPECT_FALSE(lib_->Exists(member)) << member;
  }
  // These are well-formed data set names, refused for another reason than those above. The check
  // ignores case, while the message repeats the name as the caller spelled it.
  for (std::string member : {"_tov_meta", "_TOV_META", "sqlite_master", "SQLITE_x"}) {
    EXPECT_FALSE(lib_->Create(member, {Num("a")}, error)) << member;
    EXPECT_EQ(error, "data set name " + member + " is reserved in SQLite library " + file_ +
                         " (_tov_meta and names beginning with sqlite_)");
    EXPECT_FALSE(lib_->OpenRead(member, error)) << member;
    EXPECT_FALSE(lib_->Exists(member)) << member;
  }
  EXPECT_FALSE(lib_->Create("ok", {Num("a\"); DROP TABLE keep; --")}, error));
  EXPECT_NE(error.find("invalid variable name"), std::string::npos) << error;
  EXPECT_EQ(Schema(), schema);
  EXPECT_EQ(lib_->Members(), std::vector<std::string>{"keep"});
}

TEST_F(Sqlite, WriterDestroyedWithoutCommitLeavesThePreviousVersion) {
  Write("s", {Num("a")}, {{N(1)}, {N(2)}});
  const auto schema = Schema();
  {
    std::string error;
    auto w = lib_->Create("s", {Chr("b", 1)}, error);
    ASSERT_TRUE(w) << error;
    // Many rows are appended so that the writer has real work to undo, and with another type than
    // the stored member has.
    for (int i = 0; i < 1000; ++i) ASSERT_TRUE(w->Append({T("x")}));
    // A second writer is open at the same time, for a member that does not exist yet. Dropping it
    // must leave no empty member behind.
    auto fresh = lib_->Create("fresh", {Num("a")}, error);
    ASSERT_TRUE(fresh && fresh->Append({N(1)}));
  }
  // Schema() lists every object in the file, so a working table left over by either writer would
  // show here too.
  EXPECT_EQ(Schema(), schema);
  EXPECT_EQ(lib_->Members(), std::vector<std::string>{"s"});
  auto r = Open("s");
  ASSERT_TRUE(r);
  auto rows = ReadAll(*r);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1][0].number, 2);
}

TEST_F(Sqlite, FailingCommitLeavesThePreviousVersion) {
  Write("s", {Num("a", "old")}, {{N(1)}});
  {
    // Another program's trigger makes the last step of a replacement fail.
    RawDb db(file_);
    // The trigger fires when the metadata row labelled "new" is inserted and aborts that
    // statement. The first Write() has already created _tov_meta, so the trigger has a table to
    // attach to.
    db.Exec(
        "CREATE TRIGGER no_new AFTER INSERT ON _tov_meta WHEN NEW.label = 'new'"
        " BEGIN SELECT RAISE(ABORT, 'refused by trigger'); END");
  }
  // Taken after the trigger is created, as the trigger is itself an object of the schema.
  const auto schema = Schema();
  std::string error;
  auto w = lib_->Create("s", {Num("b", "new"), Chr("c", 2)}, error);
  ASSERT_TRUE(w) << error;
  ASSERT_TRUE(w->Append({N(5), T("x")}));
  EXPECT_FALSE(w->Commit());
  EXPECT_EQ(w->ErrorText(), file_ + ", data set s: cannot write: refused by trigger");
  // A failed commit is final: a second call must not try again and publish.
  EXPECT_FALSE(w->Commit());
  // The writer is destroyed before the file is examined, so that whatever its destructor does is
  // part of what is checked.
  w.reset();
  EXPECT_EQ(Schema(), schema);
  auto r = Open("s");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->Variables().size(), 1u);
  EXPECT_EQ(r->Variables()[0].label, "old");
  auto rows = ReadAll(*r);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0].number, 1);
}

TEST_F(Sqlite, EveryFailurePointOfAPublishLeavesThePreviousVersion) {
  Write("s", {Num("a")}, {{N(1)}});
  const auto schema = Schema();
  int failures = 0;
  // Each pass makes a later I/O call fail, with n counting up from 1. Once n is greater than the
  // number of calls a publish makes, nothing fails, the new version is published and the loop
  // ends. The limit of 50 stops the loop if that never happens, and the last check for the name
  // "b" then fails.
  for (int n = 1; n < 50; ++n) {
    detail::FailIoCallForTesting(n);
    std::string error;
    auto w = lib_->Create("s", {Num("b")}, error);
    ASSERT_TRUE(w) << error;
    bool ok = w->Append({N(7)}) && w->Commit();
    // The text is copied because the writer that holds it is destroyed on the next line.
    std::string text = w->ErrorText();
    w.reset();
    // Zero turns the failures off, so the checks below read the file undisturbed.
    detail::FailIoCallForTesting(0);
    if (ok) break;
    ++failures;
    EXPECT_NE(text.find("Input/output error"), std::string::npos) << text;
    EXPECT_EQ(Schema(), schema) << "failure " << n;
    auto r = Open("s");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Variables()[0].name, "a") << "failure " << n;
  }
  // The lower bound guards the test itself: if no call were made to fail, the first pass would
  // succeed and the loop would have checked nothing.
  EXPECT_GE(failures, 5);  // the statements of the replacement, COMMIT last
  auto r = Open("s");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Variables()[0].name, "b");
}

TEST_F(Sqlite, ReadersAndWritersOfOneLibraryDoNotBlockEachOther) {
  Write("s", {Num("a")}, {{N(1)}, {N(2)}});
  std::string error;
  auto r = Open("s");
  ASSERT_TRUE(r);
  Row row;
  // One row is read first so that the reader is in the middle of the table when its member is
  // replaced.
  ASSERT_EQ(r->Next(row), ReadStatus::Row);
  // Two writers at once, one of them replacing the member being read.
  auto w1 = lib_->Create("s", {Chr("c", 1)}, error);
  auto w2 = lib_->Create("other", {Num("x")}, error);
  ASSERT_TRUE(w1 && w2) << error;
  ASSERT_TRUE(w1->Append({T("z")}));
  ASSERT_TRUE(w2->Append({N(9)}));
  // The writer created second commits first, so neither has to wait for the other to finish.
  ASSERT_TRUE(w2->Commit()) << w2->ErrorText();
  ASSERT_TRUE(w1->Commit()) << w1->ErrorText();
  // The open reader still sees the version it opened.
  ASSERT_EQ(r->Next(row), ReadStatus::Row);
  EXPECT_EQ(row[0].number, 2);
  // The new version has a single text row. Getting the old second number and then End shows that
  // the reader kept to its own version.
  EXPECT_EQ(r->Next(row), ReadStatus::End);
  auto r2 = Open("s");
  ASSERT_TRUE(r2);
  EXPECT_EQ(r2->Variables()[0].type, VarType::Character);
  EXPECT_EQ(lib_->Members(), (std::vector<std::string>{"other", "s"}));
}

TEST_F(Sqlite, EditedValuesThatBreakTheMetadataAreErrors) {
  Write("s", {Num("n"), Chr("c", 2)}, {{N(1), T("ab")}, {N(2), T("cd")}});
  {
    RawDb db(file_);
    // SQLite does not enforce column types: text that is not a number stays text even in a REAL
    // column, so this update succeeds and the trouble appears only on reading.
    db.Exec("UPDATE s SET n = 'abc' WHERE rowid = 2");
  }
  auto r = Open("s");
  ASSERT_TRUE(r);
  Row row;
  EXPECT_EQ(r->Next(row), ReadStatus::Row);
  EXPECT_EQ(r->Next(row), ReadStatus::Error);
  EXPECT_EQ(r->ErrorText(), file_ + ", table s, row 2, column n: \"abc\" is not a number");
  // After an error the reader stays in error and does not skip to a later row.
  EXPECT_EQ(r->Next(row), ReadStatus::Error);
  {
    RawDb db(file_);
    // The number is repaired in the same update, so the only thing wrong in row 2 is now the text,
    // 6 bytes against the length 2 held in the metadata.
    db.Exec("UPDATE s SET n = 2, c = 'longer' WHERE rowid = 2");
  }
  r = Open("s");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Next(row), ReadStatus::Row);
  EXPECT_EQ(r->Next(row), ReadStatus::Error);
  EXPECT_EQ(r->ErrorText(), file_ +
                                ", table s, row 2, column c: a value of 6 "
                                "bytes is longer than the length 2");
}

TEST_F(Sqlite, MetadataThatNoLongerFitsIsIgnored) {
  Write("s", {Num("n", "label")}, {{N(1)}});
  {
    RawDb db(file_);
    // The stored metadata describes one column and the table now has two. It is then dropped as a
    // whole, so even the unchanged column n loses its label, and the length 5 comes from the value
    // 'hello'.
    db.Exec("ALTER TABLE s ADD COLUMN extra TEXT");
    db.Exec("UPDATE s SET extra = 'hello'");
  }
  auto r = Open("s");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->Variables().size(), 2u);
  EXPECT_EQ(r->Variables()[0].label, "");  // inferred now
  EXPECT_EQ(r->Variables()[1].type, VarType::Character);
  EXPECT_EQ(r->Variables()[1].length, 5);
}

TEST_F(Sqlite, WriterRejectsBadRows) {
  std::string error;
  auto w = lib_->Create("s", {Num("n"), Chr("c", 3)}, error);
  ASSERT_TRUE(w) << error;
  // Six bytes pass for the length 3 because trailing blanks do not count; the four letters on the
  // next line do not.
  EXPECT_TRUE(w->Append({N(1), T("abc   ")}));
  EXPECT_FALSE(w->Append({N(1), T("abcd")}));
  EXPECT_EQ(w->ErrorText(), file_ +
                                ", data set s, row 2, variable c: value of "
                                "4 bytes is longer than the length 3");
  // The first row was good, but one refused row fails the whole writer, so nothing is published.
  EXPECT_FALSE(w->Commit());
  w = lib_->Create("s", {Num("n")}, error);
  ASSERT_TRUE(w) << error;
  // An empty row is refused by its number of values, 0 for 1 variable, before any value is looked
  // at.
  EXPECT_FALSE(w->Append({}));
  EXPECT_EQ(w->ErrorText(), file_ + ", data set s, row 1: 0 values for 1 variables");
  w.reset();
  // Both writers were for "s" and neither committed, so the library must still have no members.
  EXPECT_TRUE(lib_->Members().empty());
}

TEST_F(Sqlite, UnusableFiles) {
  std::string error;
  ASSERT_EQ(mkdir(PathOf("d.db").c_str(), 0777), 0);
  EXPECT_FALSE(OpenSqliteLibrary(PathOf("d.db"), error));
  EXPECT_EQ(error, PathOf("d.db") + " is a directory, not an SQLite database");
  EXPECT_FALSE(OpenSqliteLibrary(PathOf("nodir/x.db"), error));
  EXPECT_EQ(error, "cannot create SQLite database " + PathOf("nodir/x.db") + ": directory " +
                       PathOf("nodir") + " does not exist");
  // SQLite itself opens a file without reading it, so it would accept this one at first. The error
  // expected here means that the library reads from the database before it reports success.
  WriteFile("text.db", "a,b\n1,2\n this is not a database at all, just text\n");
  EXPECT_FALSE(OpenSqliteLibrary(PathOf("text.db"), error));
  EXPECT_EQ(error, "cannot use SQLite database " + PathOf("text.db") + ": file is not a database");
  EXPECT_FALSE(lib_->OpenRead("absent", error));
  EXPECT_EQ(error, "data set absent does not exist in SQLite library " + file_);
  EXPECT_EQ(lib_->Location(), file_);
}

// Seek moves forward only, over rows whose values are not even looked at:
// the row after the mark is the one a reader going straight on reads.
TEST_F(Sqlite, SeekMovesForwardToAMarkOfAnotherReader) {
  std::vector<Row> rows;
  // The values name their row, 20 and "r2" for row 2, so a wrong position shows at once in either
  // column.
  for (int k = 0; k < 6; ++k) rows.push_back({N(k * 10), T("r" + std::to_string(k))});
  Write("t", {Num("x"), Chr("s", 4)}, rows);
  auto marker = Open("t");
  ASSERT_TRUE(marker);
  std::vector<RowMark> marks;
  Row row;
  // The marks are taken by one reader and used below by another on the same member, so a mark must
  // not depend on the reader that made it.
  while (marker->Next(row) == ReadStatus::Row) {
    marks.emplace_back();
    ASSERT_TRUE(marker->Mark(marks.back()));
  }
  ASSERT_EQ(marks.size(), 6u);
  auto r = Open("t");
  ASSERT_TRUE(r);
  RowMark none;
  EXPECT_FALSE(r->Mark(none)) << "no row read yet";
  ASSERT_TRUE(r->Seek(marks[2]));
  // Seek() only positions the reader; the marked row comes with the next call of Next(). Rows 0
  // and 1 are skipped here.
  ASSERT_EQ(r->Next(row), ReadStatus::Row);
  EXPECT_EQ(row[0].number, 20);
  EXPECT_EQ(row[1].text, "r2");
  // Having read row 2, the reader stands before row 3, so row 1 is out of reach. The refusal does
  // no harm to the reader, as the seeks after it still work.
  EXPECT_FALSE(r->Seek(marks[1])) << "behind the reader";
  ASSERT_TRUE(r->Seek(marks[3])) << "the row it stands before";
  // Two seeks in a row without a read between them: the later one decides, and row 3 is never
  // returned.
  ASSERT_TRUE(r->Seek(marks[5]));
  ASSERT_EQ(r->Next(row), ReadStatus::Row);
  EXPECT_EQ(row[1].text, "r5");
  EXPECT_EQ(r->Next(row), ReadStatus::End);
}

}  // namespace
}  // namespace tov::host
