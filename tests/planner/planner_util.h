// Helpers of the planner end-to-end tests: inputs written as CSV files or as
// tables of an SQLite file from one small CSV-like text, and the tov command
// run on them.
#ifndef TOV_TESTS_PLANNER_PLANNER_UTIL_H
#define TOV_TESTS_PLANNER_PLANNER_UTIL_H

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cctype>
#include <string>
#include <vector>

#include "tests/velt_validate/e2e_util.h"

namespace tov::planner {

using test::TovResult;
using test::TovSandbox;
using velt::e2e::Column;
using velt::e2e::ParseCsv;
using velt::e2e::Table;

enum class Engine { Csv, Sqlite };
inline const Engine kEngines[] = {Engine::Csv, Engine::Sqlite};
inline const char* EngineName(Engine e) { return e == Engine::Csv ? "CSV" : "SQLite"; }

// An input data set as CSV text. In the header a name ending in "$" is a
// TEXT column in SQLite (REAL otherwise); the CSV file gets the name without
// it and, as always, the types its values suggest.
struct Input {
  std::string Name;
  std::string Text;
};

inline std::string Unmarked(std::string name) {
  if (!name.empty() && name.back() == '$') name.pop_back();
  return name;
}

inline void WriteSqlite(const TovSandbox& box, const std::vector<Input>& inputs) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(box.Path("data.db").c_str(), &db), SQLITE_OK);
  for (const Input& in : inputs) {
    const Table t = ParseCsv(in.Text);
    ASSERT_FALSE(t.empty());
    std::string create = "CREATE TABLE \"" + in.Name + "\" (";
    for (std::size_t i = 0; i < t[0].size(); ++i) {
      const bool text = t[0][i].back() == '$';
      create += (i ? ", \"" : "\"") + Unmarked(t[0][i]) + (text ? "\" TEXT" : "\" REAL");
    }
    ASSERT_EQ(sqlite3_exec(db, (create + ")").c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    for (std::size_t r = 1; r < t.size(); ++r) {
      std::string insert = "INSERT INTO \"" + in.Name + "\" VALUES (";
      for (std::size_t i = 0; i < t[r].size(); ++i) {
        const bool text = t[0][i].back() == '$';
        std::string v = t[r][i];
        if (v.empty()) {
          v = "NULL";
        } else if (text) {
          std::string q = "'";
          for (char c : v) q += c == '\'' ? std::string("''") : std::string(1, c);
          v = q + "'";
        }
        insert += (i ? ", " : "") + v;
      }
      ASSERT_EQ(sqlite3_exec(db, (insert + ")").c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
          << insert;
    }
  }
  sqlite3_close(db);
}

// Writes the inputs for an engine: CSV files in the sandbox, or tables of
// data.db. Returns the LIBNAME statement of library D that reads them.
inline std::string WriteInputs(const TovSandbox& box, Engine e, const std::vector<Input>& inputs) {
  if (e == Engine::Sqlite) {
    WriteSqlite(box, inputs);
    return "libname d sqlite 'data.db';\n";
  }
  for (const Input& in : inputs) {
    const std::size_t nl = in.Text.find('\n');
    std::string header = in.Text.substr(0, nl), plain;
    for (std::size_t i = 0; i < header.size(); ++i)
      if (!(header[i] == '$' && (i + 1 == header.size() || header[i + 1] == ',')))
        plain += header[i];
    box.Write(in.Name + ".csv", plain + in.Text.substr(nl));
  }
  return "libname d '.';\n";
}

// Where the host says row r (from 1) of input `name` stands: its line in the
// CSV file (the header is line 1), or its row in the SQLite library D.
inline std::string PlaceOf(Engine e, const std::string& name, int row) {
  if (e == Engine::Csv) return "line " + std::to_string(row + 1) + " of ./" + name + ".csv";
  std::string upper = name;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return "row " + std::to_string(row) + " of D." + upper;
}

// The value of column `name` in row r (from 1) of a table read back.
inline std::string Cell(const Table& t, std::size_t r, const std::string& name) {
  const int c = Column(t, name);
  if (c < 0 || r >= t.size() || static_cast<std::size_t>(c) >= t[r].size()) return "?";
  return t[r][static_cast<std::size_t>(c)];
}

// Runs the tov command with arguments in dir; the output of both streams.
inline TovResult RunTov(const TovSandbox& box, const std::string& args) {
  const std::string cmd = "cd '" + box.dir().string() + "' && '" + std::string(TOV_BINARY) + "' " +
                          args + " > cmd.log 2>&1";
  const int rc = std::system(cmd.c_str());
  TovResult r;
  if (WIFEXITED(rc)) r.exit_code = WEXITSTATUS(rc);
  r.log = box.Read("cmd.log");
  return r;
}

}  // namespace tov::planner

#endif
