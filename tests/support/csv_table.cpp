/*
 * Loads a CSV file into memory through the host's own data set readers and lets tests look up
 * cells by row, counted from 0, and column name. ReadCsv fills the variables and rows and reports
 * the outcome in Ok and Error, which callers check before using the cells. A lookup that finds no
 * cell records a test failure and returns a neutral value, so the test runs on.
 */
#include "tests/support/csv_table.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "host/dataset/dataset_int.h"

namespace tov::test {

// The match is exact, case included; -1 means no such column.
int CsvTable::Col(const std::string& name) const {
  for (std::size_t i = 0; i < Vars.size(); ++i)
    if (Vars[i].name == name) return static_cast<int>(i);
  return -1;
}

std::vector<std::string> CsvTable::Names() const {
  std::vector<std::string> names;
  for (const host::Variable& v : Vars) names.push_back(v.name);
  return names;
}

// A missing value and a failed lookup both give NaN, which equals nothing, but only the failed
// lookup is recorded as a failure.
double CsvTable::Num(std::size_t row, const std::string& name) const {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const int c = Col(name);
  if (c < 0 || row >= Rows.size()) {
    ADD_FAILURE() << "no value of column " << name << " in row " << row;
    return nan;
  }
  if (Vars[static_cast<std::size_t>(c)].type != host::VarType::Numeric) {
    ADD_FAILURE() << "column " << name << " is not numeric";
    return nan;
  }
  const double v = Rows[row][static_cast<std::size_t>(c)].number;
  return host::IsMissing(v) ? nan : v;
}

std::string CsvTable::Text(std::size_t row, const std::string& name) const {
  const int c = Col(name);
  if (c < 0 || row >= Rows.size()) {
    ADD_FAILURE() << "no value of column " << name << " in row " << row;
    return "";
  }
  const host::Field& f = Rows[row][static_cast<std::size_t>(c)];
  if (Vars[static_cast<std::size_t>(c)].type != host::VarType::Numeric) return f.text;
  if (host::IsMissing(f.number)) return "";
  char digits[host::detail::kNumberChars];
  // FormatNumber's result bounds the digits used, so the buffer needs no terminator.
  return std::string(digits, host::detail::FormatNumber(f.number, digits));
}

std::vector<std::vector<std::string>> CsvTable::TextRows() const {
  std::vector<std::vector<std::string>> rows;
  for (std::size_t r = 0; r < Rows.size(); ++r) {
    rows.emplace_back();
    for (const host::Variable& v : Vars) rows.back().push_back(Text(r, v.name));
  }
  return rows;
}

// Returns the first row whose cells all equal the given texts, or -1. Numbers compare as Text
// formats them, and a missing one matches "". With no keys the first row matches.
int CsvTable::Find(const std::vector<std::pair<std::string, std::string>>& keys) const {
  for (std::size_t r = 0; r < Rows.size(); ++r) {
    bool all = true;
    for (const auto& [name, value] : keys) all = all && Text(r, name) == value;
    if (all) return static_cast<int>(r);
  }
  return -1;
}

CsvTable ReadCsv(const std::filesystem::path& file, const std::vector<std::string>& text_columns) {
  CsvTable t;
  std::unique_ptr<host::DataSetReader> reader;
  if (text_columns.empty()) {
    reader = host::OpenCsvFile(file.string(), t.Error);
  } else {
    // Text columns are an option of a library: the file's folder, the file
    // its member.
    host::CsvOptions options;
    options.text_columns = text_columns;
    // A bare file name has no parent path, so the current folder becomes the library.
    const std::filesystem::path dir = file.has_parent_path() ? file.parent_path() : ".";
    std::unique_ptr<host::Library> lib = host::OpenCsvLibrary(dir.string(), options, t.Error);
    if (lib) reader = lib->OpenRead(file.stem().string(), t.Error);
  }
  if (!reader) return t;
  t.Vars = reader->Variables();
  host::Row row;
  host::ReadStatus s;
  while ((s = reader->Next(row)) == host::ReadStatus::Row) t.Rows.push_back(row);
  // The loop stops at any status but Row, so End has to be told from an error. After an error the
  // rows read so far stay in the table.
  t.Ok = s == host::ReadStatus::End;
  if (!t.Ok) t.Error = reader->ErrorText();
  return t;
}

// The failure is not fatal: the caller still gets the table, perhaps empty or cut short.
CsvTable ReadExistingCsv(const std::filesystem::path& file,
                         const std::vector<std::string>& text_columns) {
  CsvTable t = ReadCsv(file, text_columns);
  if (!t.Ok) ADD_FAILURE() << "cannot read " << file << ": " << t.Error;
  return t;
}

}  // namespace tov::test
