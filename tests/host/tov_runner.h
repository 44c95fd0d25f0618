// Runs the tov command on a program in a fresh temporary folder and captures
// its log and exit status, for end-to-end tests.
#ifndef TOV_TESTS_TOV_RUNNER_H
#define TOV_TESTS_TOV_RUNNER_H

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace tov::test {

struct TovResult {
  int exit_code = -1;   // -1: killed by a signal
  std::string log;
  bool Has(const std::string& s) const { return log.find(s) != std::string::npos; }
  int Count(const std::string& s) const {
    int n = 0;
    for (std::size_t p = log.find(s); p != std::string::npos; p = log.find(s, p + 1)) ++n;
    return n;
  }
};

class TovSandbox {
 public:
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
  TovResult Run(const std::string& program, const std::string& args = "",
                const std::string& module_path = "") const {
    Write("prog.tov", program);
    std::string cmd = "cd '" + dir_.string() + "' && ";
    if (!module_path.empty()) cmd += "TOV_MODULE_PATH='" + module_path + "' ";
    cmd += "'" + std::string(TOV_BINARY) + "' run prog.tov " + args + " > out.log 2>&1";
    const int rc = std::system(cmd.c_str());
    TovResult r;
    if (WIFEXITED(rc)) r.exit_code = WEXITSTATUS(rc);
    r.log = Read("out.log");
    return r;
  }

 private:
  std::filesystem::path dir_;
};

}  // namespace tov::test

#endif
