// csv_table.h - a data set the host wrote, read back for a test through the
// host's own CSV engine (RFC 4180: quoting, doubled quotes, line ends inside
// quotes), so that every test reads output files the same way.
//
// Reading never throws and never stops the test: a file that cannot be read
// leaves Ok false with the engine's message in Error. Asking for a column
// the data set does not have is a test failure (ADD_FAILURE) with a neutral
// result.
#ifndef TOV_TESTS_SUPPORT_CSV_TABLE_H
#define TOV_TESTS_SUPPORT_CSV_TABLE_H

#include <cstddef>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "host/dataset/dataset.h"

namespace tov::test {

struct CsvTable {
  bool Ok = false;                   // the whole file was read
  std::string Error;                 // why not, when Ok is false
  std::vector<host::Variable> Vars;  // names, types and lengths the engine inferred
  std::vector<host::Row> Rows;

  // The index of a column, -1 when there is none.
  int Col(const std::string& name) const;
  std::vector<std::string> Names() const;
  // The value of a numeric column (NaN for missing); NaN with a test failure
  // for a character column, an unknown column or a row out of range.
  double Num(std::size_t row, const std::string& name) const;
  // A value as the file shows it: character values without trailing blanks,
  // numbers in the host's shortest form, missing numbers empty. "" with a
  // test failure for an unknown column or a row out of range.
  std::string Text(std::size_t row, const std::string& name) const;
  // Every row as its values' texts (Text), for comparing whole tables.
  std::vector<std::vector<std::string>> TextRows() const;
  // The first row whose columns show the given texts (Text), -1 when none.
  int Find(const std::vector<std::pair<std::string, std::string>>& keys) const;
};

// Reads a CSV file; text_columns are read as character whatever they hold
// (as a library assigned with TEXT= reads them), so that codes such as 0042
// keep their text.
CsvTable ReadCsv(const std::filesystem::path& file,
                 const std::vector<std::string>& text_columns = {});
// Reads a CSV file that must be there and readable: a test failure
// otherwise.
CsvTable ReadExistingCsv(const std::filesystem::path& file,
                         const std::vector<std::string>& text_columns = {});

}  // namespace tov::test

#endif
