// fuzz_util.h - what the fuzz harnesses share: a private scratch folder and
// a check that stops the run with a message when an invariant breaks.
//
// A harness defines LLVMFuzzerTestOneInput. Built with clang and libFuzzer
// (make fuzz) it explores new inputs; built with the normal compiler and
// replay_main.cpp (make test) it runs every input kept in its corpus folder,
// so that each input that once broke an invariant stays fixed.
#ifndef TOV_TESTS_FUZZ_FUZZ_UTIL_H
#define TOV_TESTS_FUZZ_FUZZ_UTIL_H

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace tov::fuzz {

// Stops the process: libFuzzer keeps the input as a crash, the replay
// driver fails its test.
[[noreturn]] inline void Broken(const char* what, const std::string& detail) {
  std::fprintf(stderr, "fuzz invariant broken: %s\n%s\n", what, detail.c_str());
  std::fflush(stderr);
  std::abort();
}

#define TOV_FUZZ_CHECK(cond, detail)                 \
  do {                                               \
    if (!(cond)) ::tov::fuzz::Broken(#cond, detail); \
  } while (0)

// A folder of this process's own under the system's temporary folder,
// removed at exit.
inline const std::filesystem::path& Scratch() {
  static const std::filesystem::path dir = [] {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tov-fuzz-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) Broken("mkdtemp", tmpl);
    static const std::string keep = tmpl;
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(keep, ec);
    });
    return std::filesystem::path(tmpl);
  }();
  return dir;
}

}  // namespace tov::fuzz

#endif
