// sqlite.cpp - the SQLite engine: one table per member, plus _tov_meta.
//
// Every reader and writer has a connection of its own. A reader reads inside
// one read transaction, so its row count and rows come from one snapshot
// even while a writer replaces the table. A writer stages rows in a TEMP
// table (its connection's private temporary database, which takes no lock
// on the library), then replaces the member in one short write transaction.
//
// No name ever reaches SQL unquoted: identifiers go through QuoteId() and
// every value, table names compared in the schema included, is a bound
// parameter.
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <unordered_set>

#include "host/dataset/dataset.h"
#include "host/dataset/dataset_int.h"

namespace tov::host {
namespace {

using detail::EqualNoCase;
using detail::Guard;
using detail::ToLower;

// Holds one row per variable of each member written here: its position, name, type, length and
// label. Without those rows a reader has to infer the variables from the values.
constexpr const char* kMetaTable = "_tov_meta";
// In milliseconds: a statement that meets another connection's lock retries for up to ten seconds
// before it fails as busy.
constexpr int kBusyTimeoutMs = 10000;

// "name" with embedded quotes doubled: an SQL identifier that means exactly
// name, whatever it holds.
std::string QuoteId(std::string_view name) {
  std::string r;
  r.reserve(name.size() + 2);
  r.push_back('"');
  for (char c : name) {
    // A quote inside the name is written twice, so a"b becomes "a""b" and cannot end the
    // identifier early.
    if (c == '"') r.push_back('"');
    r.push_back(c);
  }
  r.push_back('"');
  return r;
}

// SQLite keeps names beginning with sqlite_ for itself, and a member called _tov_meta would
// collide with the table of variable descriptions. Case is ignored, as SQLite does for table
// names.
bool IsReserved(std::string_view member) {
  return EqualNoCase(member, kMetaTable) ||
         (member.size() >= 7 && EqualNoCase(member.substr(0, 7), "sqlite_"));
}

// How a library's file may be used. A file that cannot be written is read
// without any write (no journal, no shared-memory file); on a read-only file
// system nobody can change it, so SQLite is told it is immutable, which is
// what lets a database in write-ahead-log mode be read there at all.
enum class Access { ReadWrite, ReadOnly, Immutable };

// A "file:" URI naming path exactly: every byte other than unreserved ones
// and "/" percent-encoded, so that "?" or "#" in a file name stay part of it.
std::string FileUri(const std::string& path, Access access) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string uri = "file:";
  // The bytes must be unsigned: for a byte such as 0xC3 the shift below has to give 12, whereas a
  // negative char would index outside kHex. A file named "a b?.db" becomes
  // "file:a%20b%3F.db?mode=ro".
  for (unsigned char c : path) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '/' || c == '.' || c == '-' || c == '_' || c == '~';
    if (plain) {
      uri.push_back(static_cast<char>(c));
    } else {
      uri.push_back('%');
      uri.push_back(kHex[c >> 4]);
      uri.push_back(kHex[c & 15]);
    }
  }
  uri += access == Access::Immutable ? "?mode=ro&immutable=1" : "?mode=ro";
  return uri;
}

// A connection, closed on destruction.
std::atomic<bool (*)()> g_query_stop{nullptr};

// Counted in virtual-machine steps. A smaller number notices a stop sooner but calls the check
// more often.
constexpr int kStopCheckSteps = 10000;

// SQLite's progress handler: non-zero abandons the query (SQLITE_INTERRUPT).
int StopQuery(void*) {
  // Relaxed order is enough, since only the pointer itself is exchanged. With no check set the
  // query simply runs on.
  bool (*stop)() = g_query_stop.load(std::memory_order_relaxed);
  return stop != nullptr && stop() ? 1 : 0;
}

// Owns one database handle. It cannot be copied, as two owners would close the same handle twice.
class Connection {
 public:
  Connection() = default;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  // A failed open can still leave a handle, and that one is closed here too. The v2 close also
  // accepts statements not yet finalized and frees the connection once the last of them is gone.
  ~Connection() {
    if (db_) sqlite3_close_v2(db_);
  }

  // Opens file; error is a complete message on failure.
  bool Open(const std::string& file, bool create, std::string& error,
            Access access = Access::ReadWrite) {
    int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0);
    // A leading "file:" would be read as a URI by some builds.
    std::string name = file.compare(0, 5, "file:") == 0 ? "./" + file : file;
    if (access != Access::ReadWrite) {
      // Immutable can only be asked for through a URI, so both read-only modes use one. The flags
      // are replaced, not added to, so create has no effect in these modes.
      flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_URI;
      name = FileUri(file, access);
    }
    int rc = sqlite3_open_v2(name.c_str(), &db_, flags, nullptr);
    if (rc != SQLITE_OK) {
      // SQLite gives no handle at all when it cannot allocate one; then the text has to come from
      // the result code alone.
      error = "cannot open SQLite database " + file + ": " +
              (db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc));
      return false;
    }
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    return true;
  }

  sqlite3* get() const { return db_; }
  std::string Message() const { return sqlite3_errmsg(db_); }
  // Forgets the connection without closing it: in a forked process the
  // connection belongs to the parent, whose locks a close would disturb.
  void Abandon() { db_ = nullptr; }

 private:
  sqlite3* db_ = nullptr;
};

// A prepared statement, finalized on destruction.
class Statement {
 public:
  Statement() = default;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement() { Finalize(); }

  // May be called again on the same object, as the earlier statement is finalized first. On
  // failure the reason is in the connection, to be read before another call on it overwrites it.
  bool Prepare(sqlite3* db, const std::string& sql) {
    Finalize();
    return sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &stmt_, nullptr) ==
           SQLITE_OK;
  }
  // Clearing the pointer makes a second call harmless, so explicit calls and the destructor can
  // both use it.
  void Finalize() {
    if (stmt_) sqlite3_finalize(stmt_);
    stmt_ = nullptr;
  }
  // Drops the statement without finalizing it, because finalizing would work on the connection
  // inherited from the parent process.
  void Abandon() { stmt_ = nullptr; }
  void BindText(int i, std::string_view text) {
    // Parameters count from 1. SQLITE_TRANSIENT makes SQLite take its own copy, so the text may be
    // a temporary, as the ToLower() result in ReadMeta() is.
    sqlite3_bind_text(stmt_, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  }
  sqlite3_stmt* get() const { return stmt_; }
  int Step() { return sqlite3_step(stmt_); }
  // Columns count from 0, unlike parameters. The size is asked for after the pointer, as SQLite
  // wants it, and it keeps NUL bytes inside a value. NULL comes back as an empty string.
  std::string Text(int i) const {
    const void* p = sqlite3_column_blob(stmt_, i);
    int n = sqlite3_column_bytes(stmt_, i);
    return p ? std::string(static_cast<const char*>(p), static_cast<size_t>(n)) : std::string();
  }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

bool Exec(const Connection& c, const std::string& sql) {
  return sqlite3_exec(c.get(), sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
}

// The table or view of a member, found ignoring case.
struct Object {
  std::string name;  // as in the schema
  std::string type;  // "table" or "view"
};

// 1 found, 0 absent, -1 failure (message in the connection).
int FindObject(const Connection& c, std::string_view member, Object& out) {
  // Looks only in the main schema, so the writer's temporary stage table is never taken for a
  // member. The ORDER BY puts a name spelled exactly like the request first.
  Statement st;
  if (!st.Prepare(c.get(),
                  "SELECT name, type FROM main.sqlite_master "
                  "WHERE type IN ('table','view') AND name = ?1 COLLATE NOCASE "
                  "ORDER BY name = ?1 DESC LIMIT 1"))
    return -1;
  st.BindText(1, member);
  int rc = st.Step();
  if (rc == SQLITE_DONE) return 0;
  if (rc != SQLITE_ROW) return -1;
  out.name = st.Text(0);
  out.type = st.Text(1);
  return 1;
}

// Run before a name is used for reading or writing. Reserved names get a message of their own,
// because they can be perfectly good data set names in other libraries.
bool CheckMember(const std::string& file, const std::string& member, std::string& error) {
  std::string problem = detail::NameProblem(member);
  if (!problem.empty()) {
    error = "invalid data set name \"" + member + "\": it " + problem;
    return false;
  }
  if (IsReserved(member)) {
    error = "data set name " + member + " is reserved in SQLite library " + file +
            " (_tov_meta and names beginning with sqlite_)";
    return false;
  }
  return true;
}

// Turns a column name from another program into a valid variable name that
// is not used yet (keys in used are lower case).
std::string MakeVariableName(const std::string& column, std::unordered_set<std::string>& used) {
  std::string base;
  for (unsigned char c : column) {
    bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    // Works byte by byte, so a letter of two bytes in UTF-8 turns into two underscores.
    base.push_back(ok ? static_cast<char>(c) : '_');
  }
  // A name may not be empty or start with a digit: "" becomes "_" and "2nd col" becomes
  // "_2nd_col".
  if (base.empty() || (base[0] >= '0' && base[0] <= '9')) base.insert(0, "_");
  if (base.size() > static_cast<size_t>(kMaxNameLength)) base.resize(kMaxNameLength);
  std::string name = base;
  // Each failed insert means the name is taken, ignoring case, and the next number is tried. If
  // "2nd col" and "2nd-col" both occur, the second becomes "_2nd_col_2". The base is shortened to
  // make room for the suffix, so the result stays within kMaxNameLength.
  for (int k = 2; !used.insert(ToLower(name)).second; ++k) {
    std::string suffix = "_" + std::to_string(k);
    name = base.substr(0, kMaxNameLength - suffix.size()) + suffix;
  }
  return name;
}

// Declared types with text affinity, by SQLite's rules.
bool HasTextAffinity(const std::string& declared) {
  std::string t = ToLower(declared);
  // SQLite tests for "int" first, so a declared type holding both words, such as "CHARINT", counts
  // as integer. "VARCHAR(20)" has no "int" and is text.
  if (t.find("int") != std::string::npos) return false;
  return t.find("char") != std::string::npos || t.find("clob") != std::string::npos ||
         t.find("text") != std::string::npos;
}

// ---- Reader ---------------------------------------------------------------

class SqliteReader final : public DataSetReader {
 public:
  SqliteReader(std::string file, std::string member, Access access)
      : file_(std::move(file)), member_(std::move(member)), access_(access) {}

  // The statement goes before the transaction it reads in. After the last row or an error Next()
  // has already done both, and the flag keeps the rollback from being sent twice.
  ~SqliteReader() override {
    select_.Finalize();
    if (in_transaction_) Exec(conn_, "ROLLBACK");
  }

  // Must succeed before any other call. The steps build on each other: the table's name in the
  // schema, its columns, its variables, the row count, and at last the statement that Next() steps
  // through.
  bool Open(std::string& error) {
    if (!conn_.Open(file_, false, error, access_)) return false;
    // Reading a view runs its query, which may run for ever; the check is
    // asked every few thousand virtual-machine steps (microseconds).
    sqlite3_progress_handler(conn_.get(), kStopCheckSteps, &StopQuery, nullptr);
    // A plain BEGIN takes no snapshot yet; the first query, the one in FindObject(), does. The
    // column list, the count and the rows therefore all belong to the same state of the table.
    if (!Exec(conn_, "BEGIN")) return SqlFailure(error);
    in_transaction_ = true;
    Object obj;
    int found = FindObject(conn_, member_, obj);
    if (found < 0) return SqlFailure(error);
    if (found == 0) {
      error = "data set " + member_ + " does not exist in SQLite library " + file_;
      return false;
    }
    // From here on the schema's spelling is used in SQL and messages, which may differ in case
    // from the member asked for.
    table_ = obj.name;
    where_ = file_ + ", table " + table_;

    Statement info;
    if (!info.Prepare(conn_.get(), "SELECT name, type FROM pragma_table_info(?1)"))
      return SqlFailure(error);
    info.BindText(1, table_);
    std::vector<std::string> declared;
    int rc;
    while ((rc = info.Step()) == SQLITE_ROW) {
      columns_.push_back(info.Text(0));
      declared.push_back(info.Text(1));
    }
    // The loop also ends on an error, so only SQLITE_DONE shows that the list of columns is
    // complete.
    if (rc != SQLITE_DONE) return SqlFailure(error);
    if (columns_.empty()) {
      error = where_ + ": the table has no columns";
      return false;
    }
    if (!ReadMeta(error)) return false;
    // An empty vars_ after a successful ReadMeta() means there was no usable description, and only
    // then are the values scanned.
    if (vars_.empty() && !InferVariables(declared, error)) return false;

    std::string from = " FROM main." + QuoteId(table_);
    Statement count;
    if (!count.Prepare(conn_.get(), "SELECT count(*)" + from) || count.Step() != SQLITE_ROW)
      return SqlFailure(error);
    rows_ = sqlite3_column_int64(count.get(), 0);

    std::string sql = "SELECT ";
    // Columns are named one by one instead of with *, so that result column i is the one described
    // by columns_[i] and vars_[i].
    for (size_t i = 0; i < columns_.size(); ++i) sql += (i ? ", " : "") + QuoteId(columns_[i]);
    if (!select_.Prepare(conn_.get(), sql + from)) return SqlFailure(error);
    return true;
  }

  const std::vector<Variable>& Variables() const override { return vars_; }
  int64_t RowCount() const override { return rows_; }
  const std::string& ErrorText() const override { return error_; }
  std::string Source() const override { return where_; }

  // Only Row keeps the reader going. After End or Error the status stays, and the finalized
  // statement is not stepped again.
  ReadStatus Next(Row& row) override {
    if (status_ != ReadStatus::Row) return status_;
    ReadStatus s = Guard(error_, ReadStatus::Error, [&] { return ReadRow(row); });
    if (s != ReadStatus::Row) {
      status_ = s;
      // Let go of the snapshot early.
      select_.Finalize();
      if (in_transaction_) Exec(conn_, "ROLLBACK");
      // Cleared so that the destructor does not roll back a second time.
      in_transaction_ = false;
    }
    return s;
  }

  // row_number_ counts the rows read, so the last one has index row_number_ - 1: after the first
  // row the mark holds 0.
  bool Mark(RowMark& mark) const override {
    if (status_ != ReadStatus::Row || row_number_ == 0) return false;
    mark = RowMark{};
    mark.row = row_number_ - 1;
    return true;
  }

  // Forward only: the rows before the mark are stepped over, none of their
  // values converted. A table that ends first has changed: the next read
  // says so.
  bool Seek(const RowMark& mark) override {
    // A mark at or before the last row read is refused, since the statement cannot step back; use
    // a reader that has not gone past it. With row_number_ at 2 and a mark of 5, rows 2, 3 and 4
    // are stepped over and the next read delivers row 5.
    if (status_ != ReadStatus::Row || mark.row < row_number_ || mark.row >= rows_) return false;
    const bool moved = Guard(error_, false, [&] {
      while (row_number_ < mark.row) {
        const int rc = select_.Step();
        if (rc != SQLITE_ROW) {
          error_ = rc == SQLITE_DONE ? where_ + ": the table changed while being read"
                                     : where_ + ": " + conn_.Message();
          return false;
        }
        ++row_number_;
      }
      return true;
    });
    // The mark itself was acceptable, so the result stays true; the failure reaches the caller
    // through the status and text of the next read.
    if (!moved) status_ = ReadStatus::Error;
    return true;
  }

  // A connection of its own, reading on after the rows already read.
  bool AfterFork() override {
    // The inherited handles are dropped before anything else, because SQLite does not allow a
    // connection to be carried across a fork. The flag goes with them, as the transaction is the
    // parent's.
    select_.Abandon();
    conn_.Abandon();
    in_transaction_ = false;
    if (status_ != ReadStatus::Row) return true;  // nothing more to read
    return Guard(error_, false, [&] {
      if (!conn_.Open(file_, false, error_, access_)) return false;
      if (!Exec(conn_, "BEGIN")) return SqlFailure(error_);
      in_transaction_ = true;
      std::string sql = "SELECT ";
      for (size_t i = 0; i < columns_.size(); ++i) sql += (i ? ", " : "") + QuoteId(columns_[i]);
      if (!select_.Prepare(conn_.get(), sql + " FROM main." + QuoteId(table_)))
        return SqlFailure(error_);
      // The new statement starts at the first row again, so the rows already delivered are stepped
      // over. After three rows read, three steps are made and the next read gives the fourth. The
      // snapshot is a new one, hence the check for a table that has become shorter.
      for (int64_t k = 0; k < row_number_; ++k)
        if (select_.Step() != SQLITE_ROW) {
          error_ = where_ + ": the table changed while being read";
          return false;
        }
      return true;
    });
  }

 private:
  // Returns false so that a caller can fail in one statement. Before the table is known the
  // message names the file alone. It must follow the failing call directly, while the connection
  // still holds its error.
  bool SqlFailure(std::string& error) const {
    error = (where_.empty() ? file_ : where_) + ": " + conn_.Message();
    return false;
  }

  // Variables from _tov_meta when it describes exactly this table's columns;
  // leaves vars_ empty otherwise.
  bool ReadMeta(std::string& error) {
    // False means a real database failure. A missing or unfitting description is no error: the
    // result is true with vars_ left empty, and Open() then infers the variables.
    Object meta;
    int found = FindObject(conn_, kMetaTable, meta);
    if (found < 0) return SqlFailure(error);
    if (found == 0) return true;
    Statement st;
    if (!st.Prepare(conn_.get(), "SELECT name, type, length, label FROM main." +
                                     QuoteId(kMetaTable) + " WHERE member = ?1 ORDER BY position"))
      return true;  // a _tov_meta of another shape: infer instead
    // Rows are filed under the lower-case member name, as the writer stores them, whatever case
    // the table's name has in the schema.
    st.BindText(1, ToLower(table_));
    std::vector<Variable> vars;
    std::unordered_set<std::string> seen;
    int rc;
    while ((rc = st.Step()) == SQLITE_ROW) {
      Variable v;
      v.name = st.Text(0);
      std::string type = st.Text(1);
      v.length = sqlite3_column_int(st.get(), 2);
      v.label = st.Text(3);
      size_t i = vars.size();
      // Rows come in order of position, so row i has to name column i, ignoring case. This catches
      // a table that another program has since rebuilt with other columns.
      bool fits = i < columns_.size() && EqualNoCase(v.name, columns_[i]) && IsValidName(v.name) &&
                  seen.insert(ToLower(v.name)).second;
      if (type == "num") {
        v.type = VarType::Numeric;
        v.length = 8;
      } else if (type == "char" && v.length >= 1 && v.length <= kMaxCharLength) {
        v.type = VarType::Character;
      } else {
        fits = false;
      }
      // One unfitting row discards the whole description, as a mix of described and inferred
      // variables is not wanted.
      if (!fits) return true;
      vars.push_back(std::move(v));
    }
    if (rc != SQLITE_DONE) return SqlFailure(error);
    // Too few rows also count as no match: two descriptions for a table of three columns leave
    // vars_ empty.
    if (vars.size() == columns_.size()) vars_ = std::move(vars);
    return true;
  }

  // Types and lengths from the values, for tables tov did not write.
  bool InferVariables(const std::vector<std::string>& declared, std::string& error) {
    const size_t n = columns_.size();
    std::unordered_set<std::string> used;
    vars_.resize(n);
    for (size_t i = 0; i < n; ++i) {
      vars_[i].name = MakeVariableName(columns_[i], used);
      // A changed name would lose the original heading, so that is kept as the label.
      if (vars_[i].name != columns_[i]) vars_[i].label = columns_[i];
    }
    // Three result columns per column; SQLite allows 2000 per query.
    const size_t chunk = 500;
    for (size_t first = 0; first < n; first += chunk) {
      size_t last = std::min(n, first + chunk);
      std::string sql = "SELECT ";
      for (size_t i = first; i < last; ++i) {
        std::string c = QuoteId(columns_[i]);
        sql += (i > first ? ", " : "");
        // For each column: how many values are text or blob, how many are not NULL, and the
        // longest one without trailing blanks. The cast to BLOB makes length() count bytes, where
        // text would be counted in characters.
        sql += "sum(typeof(" + c + ") IN ('text','blob')), count(" + c +
               "), max(length(CAST(rtrim(" + c + ", ' ') AS BLOB)))";
      }
      Statement st;
      if (!st.Prepare(conn_.get(), sql + " FROM main." + QuoteId(table_)) ||
          st.Step() != SQLITE_ROW)
        return SqlFailure(error);
      for (size_t i = first; i < last; ++i) {
        // Position of this column's three results: in the chunk starting at 500, column 502 begins
        // at result 6.
        int k = static_cast<int>(3 * (i - first));
        // Over an empty table sum() and max() give NULL, which is read here as 0.
        int64_t texts = sqlite3_column_int64(st.get(), k);
        int64_t values = sqlite3_column_int64(st.get(), k + 1);
        int64_t longest = sqlite3_column_int64(st.get(), k + 2);
        Variable& v = vars_[i];
        // A single text or blob makes the whole column character, and its numbers are then read as
        // text. The declared type decides only when there is no value to go by, so an empty
        // VARCHAR column is character and an empty REAL one numeric.
        bool character = texts > 0 || (values == 0 && HasTextAffinity(declared[i]));
        if (!character) {
          v.type = VarType::Numeric;
          v.length = 8;
          continue;
        }
        if (longest > kMaxCharLength) {
          error = where_ + ", column " + columns_[i] + ": a value of " + std::to_string(longest) +
                  " bytes is longer than the limit of " + std::to_string(kMaxCharLength);
          return false;
        }
        v.type = VarType::Character;
        // A length is at least 1, even if the column holds nothing but blanks or no values at all.
        v.length = static_cast<int>(std::max<int64_t>(1, texts ? longest : 1));
      }
    }
    return true;
  }

  ReadStatus ReadRow(Row& row) {
    int rc = select_.Step();
    if (rc == SQLITE_DONE) return ReadStatus::End;
    if (rc != SQLITE_ROW) {
      error_ = where_ + ": " + conn_.Message();
      return ReadStatus::Error;
    }
    // Counted before the values are converted, so a message about the first row says row 1.
    ++row_number_;
    const size_t n = vars_.size();
    row.resize(n);
    sqlite3_stmt* st = select_.get();
    for (size_t i = 0; i < n; ++i) {
      Field& f = row[i];
      const int col = static_cast<int>(i);
      // Asked before any value is fetched, because a conversion by SQLite can leave the reported
      // type undefined.
      const int type = sqlite3_column_type(st, col);
      if (vars_[i].type == VarType::Numeric) {
        f.text.clear();
        if (type == SQLITE_NULL) {
          f.number = MissingValue();
        } else if (type == SQLITE_INTEGER || type == SQLITE_FLOAT) {
          f.number = sqlite3_column_double(st, col);
        } else {
          // A column described as numeric can still hold text, as SQLite does not enforce declared
          // types. Such text is parsed, and it is an error only if it is neither a number nor a
          // missing value.
          const char* t = static_cast<const char*>(sqlite3_column_blob(st, col));
          int len = sqlite3_column_bytes(st, col);
          switch (detail::ParseNumber(t, t + len, f.number)) {
            case NumberKind::Number:
              break;
            case NumberKind::Missing:
              f.number = MissingValue();
              break;
            case NumberKind::NotNumber:
              error_ = ValueMessage(i, "\"" + select_.Text(col) + "\" is not a number");
              return ReadStatus::Error;
          }
        }
      } else {
        if (type == SQLITE_NULL) {
          f.text.clear();
        } else {
          // Text of numbers as SQLite writes them; bytes of text and blobs.
          const char* t = static_cast<const char*>(
              type == SQLITE_BLOB ? sqlite3_column_blob(st, col)
                                  : reinterpret_cast<const void*>(sqlite3_column_text(st, col)));
          // Must come after the pointer is fetched: for a number it is the conversion to text that
          // determines the byte count.
          size_t len = static_cast<size_t>(sqlite3_column_bytes(st, col));
          // An empty blob comes back as a null pointer and is treated as empty text.
          f.text.assign(t ? t : "", t ? detail::TrimmedLength(t, len) : 0);
        }
        // Compared after trimming, so trailing blanks never make a value too long. The value is
        // refused, not cut, which can happen when rows were added after the description in
        // _tov_meta was written.
        if (f.text.size() > static_cast<size_t>(vars_[i].length)) {
          error_ = ValueMessage(i, "a value of " + std::to_string(f.text.size()) +
                                       " bytes is longer than the length " +
                                       std::to_string(vars_[i].length));
          return ReadStatus::Error;
        }
      }
    }
    return ReadStatus::Row;
  }

  // Names the column as the table spells it, not the variable, which may have been renamed by
  // MakeVariableName().
  std::string ValueMessage(size_t i, const std::string& what) const {
    return where_ + ", row " + std::to_string(row_number_) + ", column " + columns_[i] + ": " +
           what;
  }

  std::string file_;
  std::string member_;
  Access access_;
  std::string table_;
  std::string where_;
  Connection conn_;
  bool in_transaction_ = false;
  // Runs parallel to vars_: entry i has the name in the table, vars_[i] the name and type shown to
  // the caller.
  std::vector<std::string> columns_;
  std::vector<Variable> vars_;
  int64_t rows_ = 0;
  // Rows stepped so far, and so also the index, from 0, of the next row.
  int64_t row_number_ = 0;
  // Declared after conn_ so that it is destroyed, and thus finalized, before the connection
  // closes.
  Statement select_;
  ReadStatus status_ = ReadStatus::Row;
  std::string error_;
};

// ---- Writer ---------------------------------------------------------------

constexpr const char* kStageTable = "temp.\"_tov_stage\"";

class SqliteWriter final : public detail::WriterBase {
 public:
  // The base is initialized first, so file is still whole when the message prefix is built from
  // it, and only then moved into file_.
  SqliteWriter(std::string file, std::string member, std::vector<Variable> vars)
      : WriterBase(file + ", data set " + ToLower(member), std::move(vars)),
        file_(std::move(file)),
        member_(ToLower(member)) {}

  // A writer dropped before publishing leaves the library as it was, since its rows have only
  // reached the temporary table. After a successful Publish() nothing is left to roll back.
  ~SqliteWriter() override { Discard(); }

  // Must succeed before the first row. A view of the same name is refused here, before any work is
  // spent on rows; Replace() looks again, as the library may have changed by then.
  bool Start(std::string& error) {
    if (!conn_.Open(file_, false, error)) return false;
    Object obj;
    int found = FindObject(conn_, member_, obj);
    if (found < 0) return SqlFailure(error);
    if (found == 1 && obj.type != "table") {
      error = Where() + ": " + obj.name + " is a " + obj.type + ", which a data set cannot replace";
      return false;
    }
    std::string columns, params;
    for (size_t i = 0; i < Vars().size(); ++i) {
      // Stage columns are simply numbered: two variables give "c1, c2" and "?1, ?2". They have no
      // declared type, so SQLite stores the values as they are bound.
      columns += (i ? ", c" : "c") + std::to_string(i + 1);
      params += (i ? ", ?" : "?") + std::to_string(i + 1);
    }
    // Prepared before BEGIN, so that loading the schema holds no lock on
    // the library for the length of the step.
    if (!Exec(conn_, std::string("CREATE TEMP TABLE ") + kStageTable + "(" + columns + ")") ||
        !insert_.Prepare(conn_.get(),
                         std::string("INSERT INTO ") + kStageTable + " VALUES(" + params + ")") ||
        !Exec(conn_, "BEGIN"))
      return SqlFailure(error);
    // One transaction spans all the inserts, which spares a commit per row. It touches only the
    // temporary database.
    in_transaction_ = true;
    return true;
  }

 private:
  bool SqlFailure(std::string& error) const {
    error = Where() + ": " + conn_.Message();
    return false;
  }

  // Can be called repeatedly, because the finalized statement and the cleared flag make a second
  // call do nothing.
  void Discard() noexcept override {
    insert_.Finalize();
    if (in_transaction_) Exec(conn_, "ROLLBACK");
    in_transaction_ = false;
  }

  bool WriteRow(const Row& row) override {
    const std::vector<Variable>& vars = Vars();
    sqlite3_stmt* st = insert_.get();
    for (size_t i = 0; i < vars.size(); ++i) {
      const Field& f = row[i];
      const int param = static_cast<int>(i + 1);
      if (vars[i].type == VarType::Numeric) {
        // A missing number is stored as NULL, which ReadRow() turns back into a missing value.
        if (IsMissing(f.number))
          sqlite3_bind_null(st, param);
        else
          sqlite3_bind_double(st, param, f.number);
        continue;
      }
      const size_t len = detail::TrimmedLength(f.text.data(), f.text.size());
      // The row outlives the step below, so SQLite need not copy the text.
      sqlite3_bind_text(st, param, f.text.data(), static_cast<int>(len), SQLITE_STATIC);
    }
    int rc = sqlite3_step(st);
    // Reset makes the statement ready for the next row, and clearing the bindings drops the
    // pointers into this row's text, which the caller may change after the return.
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
    if (rc != SQLITE_DONE) return Fail(Where() + ": " + conn_.Message());
    return true;
  }

  // One statement of the publishing transaction, with fault injection.
  bool Run(const std::string& sql, std::string& failure) {
    // An injected fault takes the place of the statement, which is then not run at all, so each
    // step of publishing can be made to fail.
    if (int err = detail::InjectedIoFault()) {
      failure = detail::SystemError(err);
      return false;
    }
    if (Exec(conn_, sql)) return true;
    failure = conn_.Message();
    return false;
  }

  // Ends the staging transaction first, because SQLite transactions do not nest, and then does the
  // replacement in a second one. If that fails, in_transaction_ is still true, so Discard() rolls
  // back and the old member stays in place.
  bool Publish() override {
    insert_.Finalize();
    std::string failure;
    if (!Run("COMMIT", failure)) return Fail(Where() + ": " + failure);
    in_transaction_ = false;
    // IMMEDIATE takes the write lock at once, waiting up to the busy timeout. What Replace() then
    // finds in the schema cannot be changed by another writer before the commit.
    if (!Run("BEGIN IMMEDIATE", failure)) return Fail(Where() + ": cannot write: " + failure);
    in_transaction_ = true;
    if (!Replace(failure)) return Fail(Where() + ": cannot write: " + failure);
    if (!Run("COMMIT", failure)) return Fail(Where() + ": cannot write: " + failure);
    in_transaction_ = false;
    // The result is ignored: the member is already committed, and the temporary table goes with
    // the connection in any case.
    Exec(conn_, std::string("DROP TABLE ") + kStageTable);
    return true;
  }

  // Inside the write transaction: the member's table and _tov_meta rows
  // replaced by the staged ones.
  bool Replace(std::string& failure) {
    const std::string meta = "main." + QuoteId(kMetaTable);
    if (!Run("CREATE TABLE IF NOT EXISTS " + meta +
                 "(member TEXT NOT NULL, position INTEGER NOT NULL, "
                 "name TEXT NOT NULL, type TEXT NOT NULL, "
                 "length INTEGER NOT NULL, label TEXT NOT NULL, "
                 "PRIMARY KEY (member, position))",
             failure))
      return false;
    // Looked up again under the write lock, since another program may have created, renamed or
    // dropped the object after Start().
    Object obj;
    int found = FindObject(conn_, member_, obj);
    if (found < 0) {
      failure = conn_.Message();
      return false;
    }
    if (found == 1) {
      if (obj.type != "table") {
        failure = obj.name + " is a " + obj.type + ", which a data set cannot replace";
        return false;
      }
      // Dropped under the schema's spelling; the new table gets the lower-case name, so writing
      // "sales" over "SALES" also changes the case.
      if (!Run("DROP TABLE main." + QuoteId(obj.name), failure)) return false;
    }
    std::string table = "main." + QuoteId(member_);
    std::string columns;
    const std::vector<Variable>& vars = Vars();
    for (size_t i = 0; i < vars.size(); ++i)
      columns += (i ? ", " : "") + QuoteId(vars[i].name) +
                 (vars[i].type == VarType::Numeric ? " REAL" : " TEXT");
    // The stage has its columns in the order of vars, and so has the new table, which is why
    // SELECT * puts each value in its place.
    if (!Run("CREATE TABLE " + table + "(" + columns + ")", failure) ||
        !Run("INSERT INTO " + table + " SELECT * FROM " + kStageTable, failure))
      return false;
    Statement del, ins;
    if (!del.Prepare(conn_.get(), "DELETE FROM " + meta + " WHERE member = ?1") ||
        !ins.Prepare(conn_.get(), "INSERT INTO " + meta +
                                      "(member, position, name, type, length, "
                                      "label) VALUES (?1, ?2, ?3, ?4, ?5, ?6)")) {
      failure = conn_.Message();
      return false;
    }
    // Old descriptions go first. Otherwise the new rows would clash on the primary key, and after
    // replacing five variables by three, positions 4 and 5 would remain.
    del.BindText(1, member_);
    if (del.Step() != SQLITE_DONE) {
      failure = conn_.Message();
      return false;
    }
    for (size_t i = 0; i < vars.size(); ++i) {
      const Variable& v = vars[i];
      ins.BindText(1, member_);
      sqlite3_bind_int64(ins.get(), 2, static_cast<int64_t>(i + 1));
      ins.BindText(3, v.name);
      // These two words are the only types ReadMeta() accepts; another spelling here would make
      // every reader infer its variables.
      ins.BindText(4, v.type == VarType::Numeric ? "num" : "char");
      sqlite3_bind_int(ins.get(), 5, v.length);
      ins.BindText(6, v.label);
      int rc = ins.Step();
      // A statement must be reset before its parameters can be bound again for the next variable.
      sqlite3_reset(ins.get());
      if (rc != SQLITE_DONE) {
        failure = conn_.Message();
        return false;
      }
    }
    return true;
  }

  std::string file_;
  std::string member_;
  Connection conn_;
  Statement insert_;
  bool in_transaction_ = false;
};

// ---- Library --------------------------------------------------------------

class SqliteLibrary final : public Library {
 public:
  explicit SqliteLibrary(std::string file) : file_(std::move(file)) {}

  // Must succeed before members are used. It settles how the file may be accessed and creates a
  // missing database, provided its directory exists.
  bool Open(std::string& error) {
    struct stat st;
    if (stat(file_.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) {
        error = file_ + " is a directory, not an SQLite database";
        return false;
      }
      if (access(file_.c_str(), W_OK) != 0) {
        struct statvfs fs;
        // Immutable is chosen only if the file system itself is mounted read-only. A file that
        // merely lacks write permission may still be changed by others, so there SQLite has to go
        // on locking and looking for changes.
        access_ = statvfs(file_.c_str(), &fs) == 0 && (fs.f_flag & ST_RDONLY) != 0
                      ? Access::Immutable
                      : Access::ReadOnly;
      }
    } else {
      // The directory is checked here to give a clearer message than a failed open would. "a.db"
      // gives ".", "/a.db" gives "/" and "/x/a.db" gives "/x".
      size_t slash = file_.find_last_of('/');
      std::string dir = slash == std::string::npos ? "."
                        : slash == 0               ? "/"
                                                   : file_.substr(0, slash);
      struct stat ds;
      if (stat(dir.c_str(), &ds) != 0 || !S_ISDIR(ds.st_mode)) {
        error = "cannot create SQLite database " + file_ + ": directory " + dir + " does not exist";
        return false;
      }
    }
    if (!conn_.Open(file_, true, error, access_)) return false;
    // Write-ahead logging lets a reader keep its snapshot while a writer
    // replaces a table; where it cannot be had, the default journal serves.
    if (access_ == Access::ReadWrite) Exec(conn_, "PRAGMA journal_mode=WAL");
    Statement check;
    // Opening does not yet read the file, so a file that is no database would pass unnoticed. This
    // query makes SQLite read the header and the schema.
    if (!check.Prepare(conn_.get(), "SELECT count(*) FROM main.sqlite_master") ||
        check.Step() != SQLITE_ROW) {
      error = "cannot use SQLite database " + file_ + ": " + conn_.Message();
      return false;
    }
    return true;
  }

  const std::string& Location() const override { return file_; }

  bool Exists(const std::string& member) const override {
    std::string error;
    return Guard(error, false, [&] {
      Object obj;
      // The name is tested first, so reserved tables and invalid names count as absent without a
      // query. A failed lookup, -1, also gives false.
      return IsValidName(member) && !IsReserved(member) && FindObject(conn_, member, obj) == 1;
    });
  }

  std::unique_ptr<DataSetReader> OpenRead(const std::string& member, std::string& error) override {
    return Guard(error, std::unique_ptr<DataSetReader>(), [&]() -> std::unique_ptr<DataSetReader> {
      if (!CheckMember(file_, member, error)) return nullptr;
      // The reader opens its own connection in the library's access mode, so its long transaction
      // does not tie up conn_.
      auto r = std::make_unique<SqliteReader>(file_, member, access_);
      if (!r->Open(error)) return nullptr;
      return r;
    });
  }

  std::unique_ptr<DataSetWriter> Create(const std::string& member,
                                        const std::vector<Variable>& vars,
                                        std::string& error) override {
    return Guard(error, std::unique_ptr<DataSetWriter>(), [&]() -> std::unique_ptr<DataSetWriter> {
      if (!CheckMember(file_, member, error)) return nullptr;
      // Refused before anything is opened, as the writer always opens the file for writing.
      if (access_ != Access::ReadWrite) {
        error = "cannot write data set " + member + ": SQLite library " + file_ +
                (access_ == Access::Immutable ? " is on a read-only file system"
                                              : " is a file that cannot be written");
        return nullptr;
      }
      std::vector<Variable> checked;
      if (!detail::CheckVariables(vars, checked, error)) {
        error = file_ + ", data set " + member + ": " + error;
        return nullptr;
      }
      // Start() only sets up the stage; an existing member stays readable until the writer
      // publishes.
      auto w = std::make_unique<SqliteWriter>(file_, member, std::move(checked));
      if (!w->Start(error)) return nullptr;
      return w;
    });
  }

  std::vector<std::string> Members() const override {
    std::string error;
    return Guard(error, std::vector<std::string>(), [&] {
      std::vector<std::string> members;
      Statement st;
      if (!st.Prepare(conn_.get(),
                      "SELECT name FROM main.sqlite_master "
                      "WHERE type IN ('table','view')"))
        return members;
      while (st.Step() == SQLITE_ROW) {
        std::string name = st.Text(0);
        // Tables whose names could not be opened as members are left out, so that each name listed
        // also passes CheckMember().
        if (IsValidName(name) && !IsReserved(name)) members.push_back(ToLower(name));
      }
      std::sort(members.begin(), members.end());
      // unique() removes only neighbours that are equal, which is why the sort comes first.
      members.erase(std::unique(members.begin(), members.end()), members.end());
      return members;
    });
  }

 private:
  std::string file_;
  // Set once in Open() and passed on to each reader.
  Access access_ = Access::ReadWrite;
  // Used for lookups and the member list, with no transaction left open, so each query sees what
  // has been committed by then.
  Connection conn_;
};

}  // namespace

std::unique_ptr<Library> OpenSqliteLibrary(const std::string& file, std::string& error) {
  return Guard(error, std::unique_ptr<Library>(), [&]() -> std::unique_ptr<Library> {
    // SQLite would take an empty name as a request for a private temporary database, which would
    // vanish on closing.
    if (file.empty()) {
      error = "no file given for an SQLite library";
      return nullptr;
    }
    auto lib = std::make_unique<SqliteLibrary>(file);
    if (!lib->Open(error)) return nullptr;
    return lib;
  });
}

// The check is shared by the whole process and takes effect for queries already running, at their
// next progress call. It is called from inside the query, and nullptr turns it off.
void SetQueryStopCheck(bool (*stop)()) {
  g_query_stop.store(stop, std::memory_order_relaxed);
}

}  // namespace tov::host
