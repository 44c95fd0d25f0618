// Helpers of the planner end-to-end tests: inputs written as CSV files or as
// tables of an SQLite file from one small CSV-like text, and the tov command
// run on them.
#ifndef TOV_TESTS_PLANNER_PLANNER_UTIL_H
#define TOV_TESTS_PLANNER_PLANNER_UTIL_H

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cctype>
#include <sstream>
#include <string>
#include <vector>

#include "tests/velt_validate/e2e_util.h"

namespace tov::planner {

using test::CsvTable;
using test::ReadCsv;
using test::TovResult;
using test::TovSandbox;

enum class Engine { Csv, Sqlite };
inline const Engine kEngines[] = {Engine::Csv, Engine::Sqlite};
inline const char* EngineName(Engine e) {
  return e == Engine::Csv ? "CSV" : "SQLite";
}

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

// The input as a CSV file (the header without the "$" marks) and the names
// of the marked columns.
inline std::string PlainCsv(const std::string& text, std::vector<std::string>* marked = nullptr) {
  const std::size_t nl = text.find('\n');
  const std::string header = text.substr(0, nl);
  std::string plain, name;
  for (std::size_t i = 0; i <= header.size(); ++i) {
    const char c = i < header.size() ? header[i] : ',';
    if (c == '$' && (i + 1 == header.size() || header[i + 1] == ',')) {
      if (marked != nullptr) marked->push_back(name);
      continue;
    }
    if (c == ',') {
      name.clear();
    } else {
      name += c;
    }
    if (i < header.size()) plain += c;
  }
  return plain + (nl == std::string::npos ? std::string() : text.substr(nl));
}

inline void WriteSqlite(const TovSandbox& box, const std::vector<Input>& inputs) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(box.Path("data.db").c_str(), &db), SQLITE_OK);
  // One transaction: a commit per row would wait for the disk each time.
  ASSERT_EQ(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), SQLITE_OK);
  for (const Input& in : inputs) {
    // The rows as the CSV engine reads them, the marked columns as text.
    std::vector<std::string> marked;
    box.Write("sqlite-source/" + in.Name + ".csv", PlainCsv(in.Text, &marked));
    const CsvTable t = ReadCsv(box.Path("sqlite-source/" + in.Name + ".csv"), marked);
    ASSERT_TRUE(t.Ok) << t.Error;
    std::string create = "CREATE TABLE \"" + in.Name + "\" (";
    for (std::size_t i = 0; i < t.Vars.size(); ++i) {
      const bool text = t.Vars[i].type == host::VarType::Character;
      create += (i ? ", \"" : "\"") + t.Vars[i].name + (text ? "\" TEXT" : "\" REAL");
    }
    ASSERT_EQ(sqlite3_exec(db, (create + ")").c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    for (std::size_t r = 0; r < t.Rows.size(); ++r) {
      std::string insert = "INSERT INTO \"" + in.Name + "\" VALUES (";
      for (std::size_t i = 0; i < t.Vars.size(); ++i) {
        const bool text = t.Vars[i].type == host::VarType::Character;
        std::string v = t.Text(r, t.Vars[i].name);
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
  ASSERT_EQ(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
}

// Writes the inputs for an engine: CSV files in the sandbox, or tables of
// data.db. Returns the LIBNAME statement of library D that reads them.
inline std::string WriteInputs(const TovSandbox& box, Engine e, const std::vector<Input>& inputs) {
  if (e == Engine::Sqlite) {
    WriteSqlite(box, inputs);
    return "libname d sqlite 'data.db';\n";
  }
  for (const Input& in : inputs) box.Write(in.Name + ".csv", PlainCsv(in.Text));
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

// The value of column `name` in row r (from 1) of a table read back, as
// the file shows it; "?" when there is none.
inline std::string Cell(const CsvTable& t, std::size_t r, const std::string& name) {
  if (t.Col(name) < 0 || r < 1 || r > t.Rows.size()) return "?";
  return t.Text(r - 1, name);
}

// Runs the tov command with the arguments args (words separated by blanks)
// in the sandbox; the output of both streams.
inline TovResult RunTov(const TovSandbox& box, const std::string& args) {
  std::vector<std::string> argv;
  std::istringstream words(args);
  for (std::string w; words >> w;) argv.push_back(w);
  return box.Command(argv);
}

}  // namespace tov::planner

#endif
