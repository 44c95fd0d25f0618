// Fuzz harness of the program reader: any bytes as a program. The split into
// statements must be ordered and end each statement at its ";", and running
// the program (with no procedure modules to load) must end normally, with
// every log line one line: no control character that could start a line of
// its own. Programs with a LIBNAME statement are not run, since one could
// create files wherever its path points.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_util.h"
#include "host/core/program.h"
#include "host/core/runtime.h"

namespace {

bool Mentions(const std::string& text, const char* word) {
  const std::size_t n = std::char_traits<char>::length(word);
  for (std::size_t i = 0; i + n <= text.size(); ++i) {
    std::size_t k = 0;
    while (k < n && (text[i + k] | 0x20) == word[k]) ++k;
    if (k == n) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tov::host;
  const std::string text(reinterpret_cast<const char*>(data), size);

  std::vector<Statement> statements;
  ProgramError error;
  const bool complete = SplitStatements(text, statements, error);
  if (!complete)
    TOV_FUZZ_CHECK(!error.message.empty() && error.line >= 1, "an error without place");
  std::size_t last_end = 0;
  for (const Statement& s : statements) {
    TOV_FUZZ_CHECK(s.begin >= last_end && s.begin < s.end && s.end <= text.size(),
                   "statements out of order");
    // A LIBNAME or OPTIONS statement whose ";" is missing ends before the
    // keyword of the next statement (the reader reports it); any other
    // statement ends at its ";".
    TOV_FUZZ_CHECK(s.unterminated || text[s.end - 1] == ';',
                   "a statement that does not end at its semicolon");
    last_end = s.end;
    for (const Word& w : SplitWords(text.substr(s.begin, s.end - s.begin)))
      TOV_FUZZ_CHECK(w.quoted || !w.text.empty(), "an empty unquoted word");
  }

  if (Mentions(text, "libname")) return 0;
  RunOptions options;
  options.capture_log = true;
  Runtime runtime(options);
  runtime.RunProgram(text, "fuzz.tov");
  for (const std::string& line : runtime.log().Captured())
    for (const char c : line)
      TOV_FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 || c == '\t',
                     "a control character in a log line: " + line);
  return 0;
}
