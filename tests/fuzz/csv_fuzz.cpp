// Fuzz harness of the CSV engine: any bytes as a CSV file. A file the reader
// accepts is read to its end; when every row reads, the rows are written to
// a new file and read back, and must come back with the same names, row
// count and values (numbers bit for bit; a character column whose values
// all look like numbers may come back numeric, as the engine documents).
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz_util.h"
#include "host/dataset/dataset.h"

namespace {

using namespace tov::host;

bool SameNumber(double a, double b) {
  if (IsMissing(a) || IsMissing(b)) return IsMissing(a) && IsMissing(b);
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// Reads every row; false when a row fails (a file the engine rejects late).
bool ReadAll(DataSetReader& r, std::vector<Row>& rows) {
  Row row;
  while (true) {
    const ReadStatus s = r.Next(row);
    if (s == ReadStatus::End) return true;
    if (s == ReadStatus::Error) {
      TOV_FUZZ_CHECK(!r.ErrorText().empty(), "a read error without a message");
      return false;
    }
    TOV_FUZZ_CHECK(row.size() == r.Variables().size(), "a row of the wrong width");
    rows.push_back(row);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto dir = tov::fuzz::Scratch();
  const std::string in_path = (dir / "in.csv").string();
  const std::string out_path = (dir / "out.csv").string();
  std::ofstream(in_path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));

  std::string error;
  auto reader = OpenCsvFile(in_path, error);
  if (!reader) {
    TOV_FUZZ_CHECK(!error.empty(), "a rejected file without a message");
    return 0;
  }
  const std::vector<Variable> vars = reader->Variables();
  TOV_FUZZ_CHECK(!vars.empty(), "a data set without variables");
  for (const Variable& v : vars) {
    TOV_FUZZ_CHECK(IsValidName(v.name), v.name);
    TOV_FUZZ_CHECK(
        v.type == VarType::Numeric ? v.length == 8 : v.length >= 1 && v.length <= kMaxCharLength,
        v.name);
  }
  std::vector<Row> rows;
  if (!ReadAll(*reader, rows)) return 0;
  TOV_FUZZ_CHECK(static_cast<int64_t>(rows.size()) == reader->RowCount(),
                 "row count " + std::to_string(reader->RowCount()) + " but " +
                     std::to_string(rows.size()) + " rows");
  for (const Row& row : rows)
    for (std::size_t i = 0; i < vars.size(); ++i)
      if (vars[i].type == VarType::Character)
        TOV_FUZZ_CHECK(row[i].text.size() <= static_cast<std::size_t>(vars[i].length),
                       "a value longer than its variable");
  reader.reset();

  auto writer = CreateCsvFile(out_path, vars, error);
  TOV_FUZZ_CHECK(writer != nullptr, "cannot write what was read: " + error);
  for (const Row& row : rows) TOV_FUZZ_CHECK(writer->Append(row), writer->ErrorText());
  TOV_FUZZ_CHECK(writer->Commit(), writer->ErrorText());
  writer.reset();

  auto back = OpenCsvFile(out_path, error);
  TOV_FUZZ_CHECK(back != nullptr, "cannot read back what was written: " + error);
  const std::vector<Variable> vars2 = back->Variables();
  TOV_FUZZ_CHECK(vars2.size() == vars.size(), "variables lost in the round trip");
  std::vector<Row> rows2;
  TOV_FUZZ_CHECK(ReadAll(*back, rows2), "a written file fails to read back");
  TOV_FUZZ_CHECK(rows2.size() == rows.size(), "rows lost in the round trip");
  for (std::size_t i = 0; i < vars.size(); ++i) {
    TOV_FUZZ_CHECK(vars2[i].name == vars[i].name, vars[i].name + " became " + vars2[i].name);
    if (vars2[i].type != vars[i].type) {
      TOV_FUZZ_CHECK(vars[i].type == VarType::Character, "a numeric column came back character");
      continue;
    }
    for (std::size_t r = 0; r < rows.size(); ++r) {
      if (vars[i].type == VarType::Numeric)
        TOV_FUZZ_CHECK(SameNumber(rows[r][i].number, rows2[r][i].number),
                       "number changed in row " + std::to_string(r + 1) + " of " + vars[i].name);
      else
        TOV_FUZZ_CHECK(
            rows[r][i].text == rows2[r][i].text,
            "text \"" + rows[r][i].text + "\" came back as \"" + rows2[r][i].text + "\"");
    }
  }
  return 0;
}
