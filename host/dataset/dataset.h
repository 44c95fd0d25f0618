// dataset.h - the data set engines of the host runtime.
//
// A data set is a list of variables (name, type, length, optional label) and
// rows of values. Numeric values are doubles; the missing value is the NaN
// with bit pattern 0xFFFFD10000000000 (any NaN read back counts as missing).
// Character values are byte strings of at most the variable's length,
// blank-padded to that length when handed to a module.
//
// A library is a place that holds data sets by member name: a directory of
// CSV files (member.csv) or an SQLite database file (one table per member).
// Member names are case-insensitive.
//
// Failure reporting: every operation that can fail returns false or null and
// leaves one clear message in the error text it was given (or in ErrorText()),
// naming the file and, for malformed input, the line and column. No
// operation throws.
//
// Nothing is lost: a writer publishes its data set only when Commit()
// succeeds. Destroying a writer without a successful Commit() leaves the
// previous version of the data set (if any) untouched and no partial file.
//
// The rules of each engine (how a CSV file is read and written, how an SQLite
// table is laid out) are set out next to OpenCsvLibrary() and
// OpenSqliteLibrary() below. Internals live in dataset_int.h.
#ifndef TOV_HOST_DATASET_H
#define TOV_HOST_DATASET_H

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tov::host {

enum class VarType { Numeric = 1, Character = 2 };

// Longest variable or member name, in characters.
constexpr int kMaxNameLength = 32;
// Longest character value (and so the largest character length), in bytes.
// A longer CSV field or SQLite text value is reported as an error, never cut.
constexpr int kMaxCharLength = 32767;

struct Variable {
  std::string name;  // 1..32 characters: letter or underscore, then
                     // letters, digits, underscores
  VarType type = VarType::Numeric;
  int length = 8;     // bytes; 8 for numeric
  std::string label;  // may be empty
};

// One value of a row. Only the member matching the variable's type is used.
struct Field {
  double number = 0;
  std::string text;  // without trailing blanks
};

using Row = std::vector<Field>;

// The host's missing numeric value.
double MissingValue();
// True when x is missing (any value whose exponent bits are all ones).
bool IsMissing(double x);
// True when name is a valid variable or member name: 1 to kMaxNameLength
// characters, an ASCII letter or underscore, then ASCII letters, digits and
// underscores.
bool IsValidName(const std::string& name);

enum class ReadStatus { Row, End, Error };

// Where a row stands in its data set, for a reader to come back to: the
// row's number (from 0) and, for a file, the byte offset and line on which
// its record starts. A mark made by one reader of a data set is good for
// every reader of the same rows (one made again with Reopen()).
struct RowMark {
  int64_t row = -1;
  uint64_t offset = 0;
  int64_t line = 0;
};

class DataSetReader {
 public:
  virtual ~DataSetReader() = default;
  virtual const std::vector<Variable>& Variables() const = 0;
  // Number of rows, known once the reader is open.
  virtual int64_t RowCount() const = 0;
  // Reads the next row into row (resized to the number of variables). For a
  // numeric variable the field's text is left empty. After End or Error every
  // further call returns the same status.
  virtual ReadStatus Next(Row& row) = 0;
  // Set after ReadStatus::Error.
  virtual const std::string& ErrorText() const = 0;
  // Where the row Next() returned last stands, for messages about its
  // values ("line 12 of data/nodes.csv"); empty when the engine cannot say
  // more than the row number.
  virtual std::string RowPlace() const { return std::string(); }
  // Called in a process forked while the reader is open (tov run --jobs):
  // the reader stops sharing anything with the parent's copy of itself (a
  // database connection) and goes on from the row it stands at. False with
  // ErrorText() set when it cannot. A reader that shares nothing another
  // process could disturb (file offsets, locks) does nothing.
  virtual bool AfterFork() { return true; }
  // Another reader of the same rows from the first, which takes over what
  // this one learnt as it opened (the checking pass over a whole file is not
  // made again) and reads the very file this one reads. Null when this
  // reader cannot (error left empty: open the data set again) or on a
  // failure (error set).
  virtual std::unique_ptr<DataSetReader> Reopen(std::string& /*error*/) const { return nullptr; }
  // Reading that converts only the values asked for: when Lazy(), Skim()
  // moves to the next row as Next() does, and Convert(i, f) then gives the
  // value of variable i of that row, until the next Skim() or Next(); a
  // value that cannot be converted gives false with ErrorText() set (every
  // later call fails too). Readers that are not Lazy() offer neither.
  virtual bool Lazy() const { return false; }
  virtual ReadStatus Skim() { return ReadStatus::Error; }
  virtual bool Convert(std::size_t /*i*/, Field& /*f*/) { return false; }
  // The file or table the rows come from ("./nodes.csv", "data.db, table
  // nodes"); empty when the engine has none to name.
  virtual std::string Source() const { return std::string(); }
  // Marks and moves (so that a process reads only the rows it needs):
  // Mark() gives the place of the row Next() or Skim() returned last, false
  // when the engine keeps none or no row has been read. Seek(mark) makes the
  // next Next() or Skim() return the row at mark, with row numbers and row
  // places as if every row before it had been read; false, the reader
  // unchanged, when it cannot (an engine that reads only forward is asked
  // to go back, or keeps no marks). A file that changed since the mark was
  // made is found out as its rows are read, as without Seek().
  virtual bool Mark(RowMark& /*mark*/) const { return false; }
  virtual bool Seek(const RowMark& /*mark*/) { return false; }
  // Marks of rows that split the rows into stretches which readers of their
  // own (Reopen()) can read side by side, one mark per stretch after the
  // first, in row order: where the pass that opened the data set split it
  // (SetCsvCheckThreads). Empty when it made no such split.
  virtual std::vector<RowMark> Stretches() const { return {}; }
};

class DataSetWriter {
 public:
  virtual ~DataSetWriter() = default;
  // Adds one row: one field per variable. Numeric values for which
  // IsMissing() holds (NaN, infinities) are stored as missing. Character
  // values lose their trailing blanks and must then fit the variable's
  // length. A failed Append (wrong number of fields, value too long, a write
  // error) leaves the writer failed: every later Append and Commit returns
  // false with the first error, so that a data set is never published with
  // rows missing.
  virtual bool Append(const Row& row) = 0;
  // Makes the data set visible under its member name, replacing any previous
  // version atomically. After a failure the previous version is intact.
  virtual bool Commit() = 0;
  virtual const std::string& ErrorText() const = 0;
  // Rows made ready for another process's writer of the same data set (tov
  // run --jobs): Encode() appends to out what Append(row) would write,
  // changing nothing, and is false when the writer cannot say (a row that
  // Append would refuse, an engine that writes rows otherwise);
  // AppendEncoded() then writes rows so encoded, as Append() would.
  virtual bool Encode(const Row& /*row*/, std::string& /*out*/) const { return false; }
  virtual bool AppendEncoded(const std::string& /*bytes*/, int64_t /*rows*/) { return false; }
};

class Library {
 public:
  virtual ~Library() = default;
  // Human-readable location, e.g. the directory or database path.
  virtual const std::string& Location() const = 0;
  // What tells member apart from the data sets of every library: for a
  // library in the file system its canonical folder and file (dir/m.csv) or
  // file and table (file#m), the member in lower case as the engines find
  // members ignoring case.
  virtual std::string MemberIdentity(const std::string& member) const;
  virtual bool Exists(const std::string& member) const = 0;
  // Opens a member for reading; null with error set on failure (missing
  // member, unreadable or malformed file).
  virtual std::unique_ptr<DataSetReader> OpenRead(const std::string& member,
                                                  std::string& error) = 0;
  // Starts writing a member with the given variables; null with error set
  // on failure (invalid or duplicate names, no variables, a character length
  // outside 1..kMaxCharLength, unwritable location). A numeric variable's
  // length is taken as 8 whatever it says. Several writers may be open at
  // once, and a member may be written while a reader of it is open: the
  // reader goes on seeing the version it opened (in an SQLite library this
  // needs write-ahead logging; see OpenSqliteLibrary()).
  virtual std::unique_ptr<DataSetWriter> Create(const std::string& member,
                                                const std::vector<Variable>& vars,
                                                std::string& error) = 0;
  // Member names present, lower case, sorted.
  virtual std::vector<std::string> Members() const = 0;
};

// A directory of CSV files. The directory must exist.
//
// Files. Member m is the file m.csv in lower case; a file whose name differs
// only in case (M.CSV) is found too, and is removed when m is written again.
// Members() lists the regular files named <valid name>.csv; anything else in
// the directory (other files, subdirectories, hidden files) is ignored.
//
// Reading (RFC 4180). The first record is the header of variable names
// (blanks around a name are ignored; names must be valid and unique,
// ignoring case). Every later record must have as many fields. Line ends may
// be LF, CRLF or CR; a line with nothing on it is skipped; the final line end
// is optional; a UTF-8 byte order mark is skipped; bytes pass through
// untouched (lengths count bytes). A field may be enclosed in quotes, with
// blanks allowed around the quotes, and then holds commas, line ends and
// doubled quotes. A quote inside an unquoted field, text after a closing
// quote, a NUL byte, UTF-16 text and a field longer than kMaxCharLength bytes
// are errors. Line and column numbers in messages count from 1; columns count
// characters (UTF-8 code points). The whole file is checked when it is
// opened, so malformed input is reported by OpenRead() or OpenCsvFile(),
// never halfway through a step; a file that another program rewrites in
// place while it is read makes Next() fail ("the file changed while being
// read").
//
// Types. A column is numeric when every field, with surrounding blanks
// removed, is empty, "." (both missing) or a decimal number: optional sign,
// digits with an optional decimal point (".5" and "5." included), optional
// exponent ("1e5", "2.5E-3"). Not numbers, so their column is character:
// "inf", "nan", hexadecimal, thousands separators ("1,000", "1 000"),
// currency signs, and magnitudes beyond the double range ("1e999"); a
// magnitude below it ("1e-999") reads as zero. Quotes do not decide the type.
// A character column's length is its longest value in bytes after trailing
// blanks are removed, at least 1; a character value keeps its leading blanks.
//
// Writing. A header of the variable names as given, then one line per row,
// lines ending in LF. Numbers are written in the shortest form that reads
// back to the same double (std::to_chars), whole numbers below 1e16 in plain
// digits ("100000", not "1e+05"); missing is an empty field. Character values
// lose trailing blanks and are quoted (quotes doubled) when they hold a
// comma, quote, CR or LF or start or end with a blank or tab. With a single
// variable an empty field is written as "" so that its line is not empty.
// CSV keeps no labels and no character lengths: a reader infers them again,
// and a character column whose values all look like numbers reads back as
// numeric. A character value holding a NUL byte cannot be written.
//
// Atomic output. A writer writes a hidden temporary file in the same
// directory, named .<file>.<process id>.<n>.tmp, and Commit() flushes it to
// disk and renames it over <file>. Temporary files left by processes that no
// longer exist are removed when the same file is written again.
std::unique_ptr<Library> OpenCsvLibrary(const std::string& directory, std::string& error);

// Choices of a CSV library made when it is assigned.
struct CsvOptions {
  // Columns read as character whatever their values look like (names
  // compared ignoring case), so that codes such as store numbers 1000, 2001
  // or 0042 stay text: their values are the fields as written.
  std::vector<std::string> text_columns;
};
std::unique_ptr<Library> OpenCsvLibrary(const std::string& directory, const CsvOptions& options,
                                        std::string& error);

// An SQLite database file, created when absent (its directory must exist).
// The database is switched to write-ahead logging when possible, so that
// readers and writers of one library do not block each other.
//
// Tables. Member m is the table m (lower case when written by tov; found
// ignoring case). Numeric variables are REAL columns (NULL is missing;
// SQLite does not keep the sign of a zero, so -0 reads back as 0), character
// variables TEXT columns. The table _tov_meta (member, position, name, type
// 'num' or 'char', length, label) keeps each variable's name, type, length
// and label; _tov_meta and names beginning with sqlite_ are reserved.
// Identifiers are always quoted and values always bound as parameters.
//
// Tables and views written by other programs are read too. When _tov_meta
// does not describe a table's columns, a column is character when it holds
// any text or blob value (length: its longest value in bytes without
// trailing blanks, at least 1), numeric when it holds only numbers and
// NULLs, and, when it holds only NULLs, character if its declared type has
// text affinity, else numeric. A column name that is not a valid variable
// name is made into one (other characters become "_", a leading digit gets
// a "_" before it, cut to 32 characters, made unique with a suffix "_2", ...)
// and kept as the variable's label. A value that does not fit the variable
// _tov_meta describes (text that is not a number in a numeric column, text
// longer than the length) makes Next() fail, naming the row and column.
//
// Atomic output. A writer stages its rows in a temporary table of its own
// connection; Commit() replaces the member's table and its _tov_meta rows in
// one transaction.
std::unique_ptr<Library> OpenSqliteLibrary(const std::string& file, std::string& error);

// Data sets held in memory, column by column: what a program that embeds
// the runtime (the Python package) hands to a procedure and gets back,
// without files. Values follow the rules of the CSV engine once read: a
// numeric value is a double (NaN and the infinities are missing), a
// character value a byte string whose trailing blanks do not count (empty is
// missing).
struct MemoryColumn {
  Variable Var;                    // the length of a character column is set by Put()
  std::vector<double> Numbers;     // numeric: one value per row
  std::vector<std::string> Texts;  // character: one value per row
};

struct MemoryTable {
  std::vector<MemoryColumn> Columns;
  int64_t Rows = 0;
  // How messages about a row name the data set ("the demand DataFrame"):
  // the reader's RowPlace() is then "index L of DESCRIPTION", L being the
  // row's label or, without labels, its position counted from 0. Empty: the
  // host's own "row N of LIB.MEMBER".
  std::string Description;
  std::vector<std::string> RowLabels;  // empty, or one per row
};

// A library of in-memory data sets (members as MemoryTable, names ignoring
// case). Readers share the table they opened: a member replaced while it is
// read stays whole for its readers. A writer's rows become the member only
// when Commit() succeeds. Not thread-safe: one runtime uses it at a time.
class MemoryLibrary final : public Library {
 public:
  // location: how the log names the library ("memory").
  explicit MemoryLibrary(std::string location);
  ~MemoryLibrary() override;

  const std::string& Location() const override { return location_; }
  // No place in the file system: the library object itself tells its
  // members apart from those of another.
  std::string MemberIdentity(const std::string& member) const override;
  bool Exists(const std::string& member) const override;
  std::unique_ptr<DataSetReader> OpenRead(const std::string& member, std::string& error) override;
  std::unique_ptr<DataSetWriter> Create(const std::string& member,
                                        const std::vector<Variable>& vars,
                                        std::string& error) override;
  std::vector<std::string> Members() const override;

  // Stores table as member, replacing any member of that name. Checks the
  // member and variable names (valid, unique ignoring case), that every
  // column holds Rows values of its type and RowLabels is empty or has Rows
  // labels, and that no character value holds a NUL byte or is longer than
  // kMaxCharLength bytes without its trailing blanks. Sets each character
  // length to the longest value (at least 1), numeric lengths to 8, and
  // every missing number to MissingValue(). False with error naming the
  // first problem (variable and row); the library is then unchanged.
  bool Put(const std::string& member, MemoryTable table, std::string& error);
  // The member as last put or committed; null when there is none.
  std::shared_ptr<const MemoryTable> Get(const std::string& member) const;

 private:
  friend class MemoryWriter;
  void Publish(const std::string& member, std::shared_ptr<const MemoryTable> table);

  std::string location_;
  std::map<std::string, std::shared_ptr<const MemoryTable>> members_;  // lower-case names
};

// The path made absolute and canonical as far as it exists (the rest kept as
// written, lexically normalised).
std::string CanonicalPath(const std::string& path);

// Removes the temporary files of every output being written, for a process
// that is about to end without finishing its steps (a second interrupt
// signal). Async-signal-safe.
void RemoveTemporaryFilesNow() noexcept;

// Whether a query the engines run to read a data set should stop now (the
// program was asked to stop): a long one (an SQLite view with an endless
// recursive query) is then abandoned and the read fails with "interrupted".
// The runtime sets it; null (the default) lets every query run.
void SetQueryStopCheck(bool (*stop)());

// How text reads as a value of a numeric column, by the rules set out at
// OpenCsvLibrary() (blanks around it ignored).
enum class NumberKind { Number, Missing, NotNumber };
NumberKind ReadNumberText(const char* text, std::size_t length, double& value);
// The text the engines write for a number that is not missing: the shortest
// that reads back to the same double, whole numbers below 1e16 in plain
// digits.
std::string NumberToText(double x);

// The threads the checking pass over a CSV file being opened may use (1,
// the default: the pass runs in the calling thread alone). A file of a few
// megabytes or more is then checked in stretches at line ends, one thread
// each; what the pass finds and every message it gives are those of the
// pass alone. The runtime sets it to the processes a step may use.
void SetCsvCheckThreads(int threads);
int CsvCheckThreads();

// A single CSV file named by its path (a quoted physical name in a program),
// read and written by the rules of OpenCsvLibrary(); the path is used as
// given (no change of case).
std::unique_ptr<DataSetReader> OpenCsvFile(const std::string& path, std::string& error);
std::unique_ptr<DataSetWriter> CreateCsvFile(const std::string& path,
                                             const std::vector<Variable>& vars, std::string& error);

}  // namespace tov::host

#endif
