// Fuzz harness of the statement parser with both procedure grammars: any
// bytes as the statements of a step. The first byte, when below 16, makes
// the parser's memory fail after that many blocks. The result is always
// consistent: a statement exactly when no error was reported, the error
// count equal to the ERROR lines, each line starting with its place.
#include <cstdint>
#include <string>

#include "fake_sink.h"
#include "fuzz_util.h"

namespace {

void Check(const void* record, const std::string& text, int fail_after) {
  tov::testing::Parse p;
  p.sink.AddDataSet("WORK.NODES", {{"a", TOV_NUMERIC}, {"b", TOV_CHARACTER}});
  p.sink.AddDataSet("WORK.D", {{"a", TOV_NUMERIC}});
  p.sink.fail_allocation_after = fail_after;
  std::memset(&p.holder, 0x5A, sizeof p.holder);  // the parser must set what it reports
  const int e = tov::host::ParseStep(record, text, 1, 3, &p.holder, p.sink);
  TOV_FUZZ_CHECK(e == p.holder.error_count, "returned " + std::to_string(e) + ", error count " +
                                                std::to_string(p.holder.error_count));
  TOV_FUZZ_CHECK((e == 0) == (p.holder.statement != nullptr), "statement and errors disagree");
  TOV_FUZZ_CHECK(static_cast<std::size_t>(e) == p.sink.errors.size(),
                 "error count differs from the errors reported");
  for (const auto& line : p.sink.errors)
    TOV_FUZZ_CHECK(line.rfind("line ", 0) == 0, "an error without its place: " + line);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int fail_after = -1;
  if (size > 0 && data[0] < 16) {
    fail_after = data[0];
    ++data;
    --size;
  }
  const std::string text(reinterpret_cast<const char*>(data), size);
  Check(tov::testing::VeltRecord(), text, fail_after);
  Check(tov::testing::GantorRecord(), text, fail_after);
  return 0;
}
