// Runs the tov command on a program in a fresh temporary folder and captures
// its log and how it ended, for end-to-end tests.
//
// The command is started directly (fork and exec, no shell), so a crash
// shows as the signal that ended it and not as an exit status a shell made
// up. RanToEnd() is the guard every end-to-end test puts on a run that must
// not crash: exit status 0 or 1 and no signal.
#ifndef TOV_TESTS_TOV_RUNNER_H
#define TOV_TESTS_TOV_RUNNER_H

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace tov::test {

struct TovResult {
  int exit_code = -1;  // -1: ended by a signal (or could not be started)
  int signal = 0;      // the signal that ended the command, 0 when none
  std::string log;
  bool Has(const std::string& s) const { return log.find(s) != std::string::npos; }
  int Count(const std::string& s) const {
    int n = 0;
    for (std::size_t p = log.find(s); p != std::string::npos; p = log.find(s, p + 1)) ++n;
    return n;
  }
  // N of the line "... made N memory requests" that --alloc-stats writes;
  // -1 when the log has none.
  int MemoryRequests() const {
    const std::string tail = " memory requests";
    for (std::size_t p = log.find(tail); p != std::string::npos; p = log.find(tail, p + 1)) {
      std::size_t b = p;
      while (b > 0 && log[b - 1] >= '0' && log[b - 1] <= '9') --b;
      if (b < p && b >= 5 && log.compare(b - 5, 5, "made ") == 0)
        return std::stoi(log.substr(b, p - b));
    }
    return -1;
  }
  // "exit status 1", "killed by signal 11 (Segmentation fault)".
  std::string Outcome() const {
    if (signal != 0)
      return "killed by signal " + std::to_string(signal) + " (" + strsignal(signal) + ")";
    return "exit status " + std::to_string(exit_code);
  }
};

// Success when the run ended by itself with exit status 0 or 1 (1: the log
// has an ERROR line); a signal, a sanitizer report (exit status 86, see the
// child's environment below), a usage error (2) or any other status fails,
// with the outcome and the log.
inline ::testing::AssertionResult RanToEnd(const TovResult& r) {
  if (r.signal == 0 && (r.exit_code == 0 || r.exit_code == 1)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "tov did not run to its end: " << r.Outcome() << "\n"
                                       << r.log;
}

class TovSandbox {
 public:
  using Environment = std::vector<std::pair<std::string, std::string>>;

  TovSandbox() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tov-test-XXXXXX").string();
    dir_ = mkdtemp(tmpl.data());
  }
  ~TovSandbox() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  const std::filesystem::path& dir() const { return dir_; }
  std::filesystem::path Path(const std::string& rel) const { return dir_ / rel; }

  void Write(const std::string& rel, const std::string& text) const {
    std::filesystem::create_directories(Path(rel).parent_path());
    std::ofstream(Path(rel), std::ios::binary) << text;
  }
  std::string Read(const std::string& rel) const {
    std::ifstream in(Path(rel), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  bool Exists(const std::string& rel) const { return std::filesystem::exists(Path(rel)); }

  // Runs `tov run prog.tov ARGS` in the sandbox with the given module path.
  // ARGS are words separated by blanks (no quoting).
  TovResult Run(const std::string& program, const std::string& args = "",
                const std::string& module_path = "") const {
    Write("prog.tov", program);
    std::vector<std::string> argv = {"run", "prog.tov"};
    std::istringstream words(args);
    for (std::string w; words >> w;) argv.push_back(w);
    Environment env;
    if (!module_path.empty()) env.emplace_back("TOV_MODULE_PATH", module_path);
    return Command(argv, env);
  }

  // Runs tov with the arguments argv (without the program name) in the
  // sandbox (or in the folder cwd when given), its standard output and error
  // going to the sandbox's out.log, with env added to the environment.
  TovResult Command(const std::vector<std::string>& argv, const Environment& env = {},
                    const std::filesystem::path& cwd = {}) const {
    const std::string folder = (cwd.empty() ? dir_ : cwd).string();
    const std::string log = Path("out.log").string();
    std::vector<std::string> words = {TOV_BINARY};
    words.insert(words.end(), argv.begin(), argv.end());
    std::vector<char*> args;
    for (std::string& w : words) args.push_back(w.data());
    args.push_back(nullptr);
    // Everything the child needs is prepared before fork: it only calls
    // functions that are safe there.
    Environment settings = env;
    // A sanitizer report ends the command with a status of its own, which
    // RanToEnd() does not take for a normal end.
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
      const char* given = std::getenv(name);
      settings.emplace_back(name, (given ? std::string(given) + ":" : "") + "exitcode=86");
    }
    std::vector<std::string> entries;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      bool replaced = false;
      for (const auto& s : settings) replaced = replaced || entry.rfind(s.first + "=", 0) == 0;
      if (!replaced) entries.push_back(entry);
    }
    for (const auto& [name, value] : settings) entries.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (std::string& e : entries) envp.push_back(e.data());
    envp.push_back(nullptr);
    TovResult r;
    const pid_t pid = fork();
    if (pid < 0) {
      r.log = std::string("cannot start tov: ") + std::strerror(errno);
      return r;
    }
    if (pid == 0) {
      const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fd < 0 || chdir(folder.c_str()) != 0 || dup2(fd, 1) < 0 || dup2(fd, 2) < 0) _exit(125);
      execve(args[0], args.data(), envp.data());
      _exit(126);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
    r.log = Read("out.log");
    return r;
  }

 private:
  std::filesystem::path dir_;
};

}  // namespace tov::test

#endif
