// Fuzz harness of the SQLite engine: the input is an SQL script that builds
// a database (tables and views of any shape, a _tov_meta of any content);
// the engine then lists its members and reads each to its end. A member
// that reads whole is written to a second database and read back: names,
// types, lengths, labels and values must come back the same (a zero may
// lose its sign, as the engine documents).
//
// The script runs with ATTACH, DETACH and PRAGMA refused, a cap on value
// sizes and a step budget, so that it cannot reach other files or run for
// ever.
#include <sqlite3.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_util.h"
#include "host/dataset/dataset.h"

namespace {

using namespace tov::host;

int Authorize(void*, int action, const char*, const char*, const char*, const char*) {
  switch (action) {
    case SQLITE_ATTACH:
    case SQLITE_DETACH:
    case SQLITE_PRAGMA:
      return SQLITE_DENY;
    default:
      return SQLITE_OK;
  }
}

int Budget(void* steps) {
  return ++*static_cast<int*>(steps) > 2000 ? 1 : 0;
}

void BuildDatabase(const std::string& file, const std::string& script) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) ==
      SQLITE_OK) {
    sqlite3_limit(db, SQLITE_LIMIT_LENGTH, 100000);
    sqlite3_limit(db, SQLITE_LIMIT_COLUMN, 200);
    sqlite3_set_authorizer(db, &Authorize, nullptr);
    int steps = 0;
    sqlite3_progress_handler(db, 100, &Budget, &steps);
    sqlite3_exec(db, script.c_str(), nullptr, nullptr, nullptr);
  }
  sqlite3_close_v2(db);
}

bool ReadAll(DataSetReader& r, std::vector<Row>& rows) {
  const std::vector<Variable>& vars = r.Variables();
  Row row;
  while (true) {
    const ReadStatus s = r.Next(row);
    if (s == ReadStatus::End) return true;
    if (s == ReadStatus::Error) {
      TOV_FUZZ_CHECK(!r.ErrorText().empty(), "a read error without a message");
      TOV_FUZZ_CHECK(r.Next(row) == ReadStatus::Error, "reading on after an error");
      return false;
    }
    TOV_FUZZ_CHECK(row.size() == vars.size(), "a row of the wrong width");
    for (std::size_t i = 0; i < vars.size(); ++i) {
      if (vars[i].type == VarType::Numeric)
        TOV_FUZZ_CHECK(row[i].text.empty(), "text in a numeric field");
      else
        TOV_FUZZ_CHECK(row[i].text.size() <= static_cast<std::size_t>(vars[i].length),
                       vars[i].name + ": a value longer than its variable");
    }
    rows.push_back(row);
  }
}

bool SameNumber(double a, double b) {
  if (IsMissing(a) || IsMissing(b)) return IsMissing(a) && IsMissing(b);
  if (a == 0 && b == 0) return true;
  return std::memcmp(&a, &b, sizeof a) == 0;
}

void RoundTrip(const std::vector<Variable>& vars, const std::vector<Row>& rows) {
  const std::string file = (tov::fuzz::Scratch() / "out.db").string();
  std::error_code ec;
  for (const char* suffix : {"", "-wal", "-shm", "-journal"})
    std::filesystem::remove(file + suffix, ec);
  std::string error;
  auto lib = OpenSqliteLibrary(file, error);
  TOV_FUZZ_CHECK(lib != nullptr, error);
  auto w = lib->Create("copy", vars, error);
  TOV_FUZZ_CHECK(w != nullptr, "cannot write what was read: " + error);
  for (const Row& row : rows) TOV_FUZZ_CHECK(w->Append(row), w->ErrorText());
  TOV_FUZZ_CHECK(w->Commit(), w->ErrorText());
  w.reset();
  auto r = lib->OpenRead("copy", error);
  TOV_FUZZ_CHECK(r != nullptr, "cannot read back: " + error);
  std::vector<Row> back;
  TOV_FUZZ_CHECK(ReadAll(*r, back), "a written table fails to read back: " + r->ErrorText());
  const std::vector<Variable>& vars2 = r->Variables();
  TOV_FUZZ_CHECK(vars2.size() == vars.size() && back.size() == rows.size(), "shape changed");
  for (std::size_t i = 0; i < vars.size(); ++i) {
    TOV_FUZZ_CHECK(vars2[i].name == vars[i].name && vars2[i].type == vars[i].type &&
                       vars2[i].length == vars[i].length && vars2[i].label == vars[i].label,
                   "variable " + vars[i].name + " changed");
    for (std::size_t k = 0; k < rows.size(); ++k) {
      if (vars[i].type == VarType::Numeric)
        TOV_FUZZ_CHECK(SameNumber(rows[k][i].number, back[k][i].number), vars[i].name);
      else
        TOV_FUZZ_CHECK(rows[k][i].text == back[k][i].text, vars[i].name);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string file = (tov::fuzz::Scratch() / "in.db").string();
  std::error_code ec;
  for (const char* suffix : {"", "-wal", "-shm", "-journal"})
    std::filesystem::remove(file + suffix, ec);
  BuildDatabase(file, std::string(reinterpret_cast<const char*>(data), size));

  std::string error;
  auto lib = OpenSqliteLibrary(file, error);
  if (!lib) {
    TOV_FUZZ_CHECK(!error.empty(), "a rejected database without a message");
    return 0;
  }
  for (const std::string& member : lib->Members()) {
    TOV_FUZZ_CHECK(IsValidName(member), member);
    auto r = lib->OpenRead(member, error);
    if (!r) {
      TOV_FUZZ_CHECK(!error.empty(), member + ": rejected without a message");
      continue;
    }
    const std::vector<Variable> vars = r->Variables();
    TOV_FUZZ_CHECK(!vars.empty(), member + ": no variables");
    for (const Variable& v : vars) TOV_FUZZ_CHECK(IsValidName(v.name), member + ": " + v.name);
    std::vector<Row> rows;
    // (No check of the row count: a view over random() differs from one
    // count to the next.)
    if (ReadAll(*r, rows)) {
      r.reset();
      RoundTrip(vars, rows);
    }
  }
  return 0;
}
