// Writing and reading a data set of 1,000,000 rows and six variables (three
// numeric, three character) with each engine.
//
//   build/bin/dataset_bench                      all of them
//   build/bin/dataset_bench --benchmark_filter=Csv
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "host/dataset/dataset.h"

namespace {

using namespace tov::host;

// Write produces exactly this many rows and Read fails on any other number, so the two must share
// this constant. The benchmarks also multiply it by their iteration count to get rows per second.
constexpr int64_t kRows = 1000000;

// A scratch directory for the whole run, removed at exit. The name is never
// freed, so that it outlives the exit handler that needs it.
const std::string& Scratch() {
  // The initialiser runs once, on the first call, so each benchmark gets the same directory.
  // mkdtemp overwrites the six X characters in place, which is why the pattern is a local array
  // and not a pointer to a literal.
  static const std::string* dir = [] {
    char pattern[] = "/tmp/tov-dataset-bench-XXXXXX";
    if (!mkdtemp(pattern)) std::abort();
    auto* d = new std::string(pattern);
    std::atexit([] { std::filesystem::remove_all(Scratch()); });
    return d;
  }();
  return *dir;
}

// The positions are a contract with FillRow, which fills cells by index. The lengths hold its
// longest texts: 11 bytes of sku in 12, "central" (7) in 8, and the 17-byte quoted note in 24.
std::vector<Variable> Variables() {
  std::vector<Variable> v(6);
  v[0] = {"item", VarType::Numeric, 8, ""};
  v[1] = {"price", VarType::Numeric, 8, ""};
  v[2] = {"demand", VarType::Numeric, 8, ""};
  v[3] = {"sku", VarType::Character, 12, ""};
  v[4] = {"region", VarType::Character, 8, ""};
  v[5] = {"note", VarType::Character, 24, ""};
  return v;
}

// Row i: a whole number, a price with cents, a measured quantity with every
// 50th missing; a code, a short word, and a note that now and then needs
// quotes.
void FillRow(int64_t i, Row& row) {
  static const char* regions[] = {"north", "south", "east", "west", "central"};
  // Callers pass the same row again and again, so after the first call this resize changes
  // nothing.
  row.resize(6);
  row[0].number = static_cast<double>(i);
  // Row 12345 gives 2345 / 100 + 0.99 = 24.44; prices run from 0.99 to 100.98 and repeat every
  // 10,000 rows.
  row[1].number = static_cast<double>(i % 10000) / 100.0 + 0.99;
  // Row 3 gives 1000 / 4 = 250, but many divisors give fractions without a short decimal form,
  // such as 1000 / 7 for row 6.
  row[2].number = (i % 50 == 0) ? MissingValue() : 1.0 / (1 + i % 977) * 1e3;
  char sku[16];
  // Row 42 becomes SKU00000042. Row numbers below kRows fit in eight digits, so the text and its
  // NUL need 12 of the 16 bytes.
  std::snprintf(sku, sizeof sku, "SKU%08lld", static_cast<long long>(i));
  row[3].text = sku;
  row[4].text = regions[i % 5];
  row[5].text = (i % 10 == 0) ? "reorder, \"urgent\"" : "steady";
}

bool Write(Library& lib, const std::string& member, std::string& error) {
  auto w = lib.Create(member, Variables(), error);
  if (!w) return false;
  Row row;
  for (int64_t i = 0; i < kRows; ++i) {
    FillRow(i, row);
    if (!w->Append(row)) {
      // The text is copied out before the return destroys the writer.
      error = w->ErrorText();
      return false;
    }
  }
  // Commit can fail after every append has succeeded, so its result is checked too; its time
  // counts as part of the write.
  if (!w->Commit()) {
    error = w->ErrorText();
    return false;
  }
  return true;
}

// Reads every row and sums something from each so the work is not skipped.
bool Read(Library& lib, const std::string& member, double& sum, std::string& error) {
  auto r = lib.OpenRead(member, error);
  if (!r) return false;
  Row row;
  ReadStatus s;
  int64_t n = 0;
  while ((s = r->Next(row)) == ReadStatus::Row) {
    sum += row[0].number + static_cast<double>(row[3].text.size());
    ++n;
  }
  // The loop stops at the end of data and on an error alike, so the status decides which it was.
  // The rows counted here and the reader's own RowCount must both equal kRows.
  if (s == ReadStatus::Error || n != kRows || r->RowCount() != kRows) {
    error = s == ReadStatus::Error ? r->ErrorText() : "wrong row count";
    return false;
  }
  return true;
}

// The SQLite engine is given one file inside the scratch directory, the CSV engine the directory
// itself. The reason for a failure is printed here because callers see only a null pointer.
std::unique_ptr<Library> Lib(bool sqlite) {
  std::string error;
  auto lib =
      sqlite ? OpenSqliteLibrary(Scratch() + "/bench.db", error) : OpenCsvLibrary(Scratch(), error);
  if (!lib) std::fprintf(stderr, "%s\n", error.c_str());
  return lib;
}

int64_t FileBytes(const std::string& path) {
  struct stat st;
  // A file that cannot be examined counts as 0 bytes, which spoils only the reported byte rate and
  // not the run.
  return stat(path.c_str(), &st) == 0 ? st.st_size : 0;
}

void BM_CsvWrite(benchmark::State& state) {
  auto lib = Lib(false);
  if (!lib) return state.SkipWithError("cannot open the library");
  for (auto _ : state) {
    std::string error;
    if (!Write(*lib, "bench", error)) return state.SkipWithError(error.c_str());
  }
  state.SetItemsProcessed(state.iterations() * kRows);
  // Every iteration writes the same rows, so the size of the final file stands for each of them.
  state.SetBytesProcessed(state.iterations() * FileBytes(Scratch() + "/bench.csv"));
}

void BM_CsvRead(benchmark::State& state) {
  auto lib = Lib(false);
  std::string error;
  // The input is written only when absent, before timing starts, so this benchmark also works when
  // a filter leaves out the write benchmark. The null test comes first because the later operands
  // dereference lib.
  if (!lib || (!lib->Exists("bench") && !Write(*lib, "bench", error)))
    return state.SkipWithError("cannot write the input");
  double sum = 0;
  for (auto _ : state) {
    if (!Read(*lib, "bench", sum, error)) return state.SkipWithError(error.c_str());
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * kRows);
  state.SetBytesProcessed(state.iterations() * FileBytes(Scratch() + "/bench.csv"));
}

void BM_SqliteWrite(benchmark::State& state) {
  auto lib = Lib(true);
  if (!lib) return state.SkipWithError("cannot open the library");
  for (auto _ : state) {
    std::string error;
    if (!Write(*lib, "bench", error)) return state.SkipWithError(error.c_str());
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_SqliteRead(benchmark::State& state) {
  auto lib = Lib(true);
  std::string error;
  if (!lib || (!lib->Exists("bench") && !Write(*lib, "bench", error)))
    return state.SkipWithError("cannot write the input");
  double sum = 0;
  for (auto _ : state) {
    if (!Read(*lib, "bench", sum, error)) return state.SkipWithError(error.c_str());
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * kRows);
}

// Real time makes waiting for the disk count in the results, which CPU time would leave out.
BENCHMARK(BM_CsvWrite)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CsvRead)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SqliteWrite)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SqliteRead)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
