// csv_writer.cpp - writing a CSV file: rows go to a large buffer and a hidden
// temporary file, which is renamed over the member on Commit().
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "host/dataset/csv_int.h"
#include "host/dataset/dataset_int.h"

namespace tov::host {
namespace csv {
namespace {

using detail::EqualNoCase;
using detail::InjectedIoFault;
using detail::SystemError;

// Hidden temporary files: .<file>.<pid>.<n>.tmp next to <file>.
std::string TempPrefix(const std::string& base) {
  return "." + base + ".";
}

// Removes temporary files of base left by processes that no longer exist.
void RemoveStaleTemps(const std::string& dir, const std::string& base) {
  std::vector<std::string> names;
  if (!ListDirectory(dir, names)) return;
  const std::string prefix = TempPrefix(base);
  const pid_t self = getpid();
  for (const std::string& name : names) {
    if (name.size() <= prefix.size() + 4 || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - 4, 4, ".tmp") != 0)
      continue;
    // The middle is <pid>.<n>.
    std::string middle = name.substr(prefix.size(), name.size() - prefix.size() - 4);
    size_t dot = middle.find('.');
    if (dot == 0 || dot == std::string::npos ||
        middle.find_first_not_of("0123456789.") != std::string::npos)
      continue;
    long long pid = 0;
    for (size_t i = 0; i < dot; ++i) {
      pid = pid * 10 + (middle[i] - '0');
      if (pid > 0x7FFFFFFF) break;
    }
    if (pid == self) continue;
    // Kept while its process may still be writing it.
    if (pid <= 0x7FFFFFFF && (kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH)) continue;
    std::string path = Join(dir, name);
    if (IsRegularFile(path)) unlink(path.c_str());
  }
}

std::atomic<unsigned> g_temp_sequence{0};

// Bytes that make a character value need quotes anywhere in it.
constexpr std::array<bool, 256> MakeQuoteNeeds() {
  std::array<bool, 256> t{};
  t[static_cast<unsigned char>(',')] = true;
  t[static_cast<unsigned char>('"')] = true;
  t[static_cast<unsigned char>('\n')] = true;
  t[static_cast<unsigned char>('\r')] = true;
  return t;
}
constexpr std::array<bool, 256> kQuoteNeeds = MakeQuoteNeeds();

class CsvWriter final : public detail::WriterBase {
 public:
  // path: the file to publish; case_variants: remove other files of the
  // directory whose names equal its name ignoring case once it is published.
  CsvWriter(std::string path, std::vector<Variable> vars, bool case_variants)
      : WriterBase(path, std::move(vars)),
        path_(std::move(path)),
        remove_case_variants_(case_variants) {}

  ~CsvWriter() override { Discard(); }

  bool Start(std::string& error) {
    const std::string dir = DirectoryOf(path_);
    const std::string base = BaseOf(path_);
    if (!IsDirectory(dir)) {
      error = "cannot write " + path_ + ": directory " + dir + " does not exist";
      return false;
    }
    if (IsDirectory(path_)) {
      error = "cannot write " + path_ + ": it is a directory";
      return false;
    }
    RemoveStaleTemps(dir, base);
    for (int attempt = 0; attempt < 100; ++attempt) {
      temp_ = Join(dir, TempPrefix(base) + std::to_string(getpid()) + "." +
                            std::to_string(++g_temp_sequence) + ".tmp");
      fd_ = open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd_ >= 0 || errno != EEXIST) break;
    }
    if (fd_ < 0) {
      error = "cannot write " + path_ + ": " + SystemError(errno);
      temp_.clear();
      return false;
    }
    detail::RegisterTempFile(temp_);
    buffer_.reserve(kBufferSize + 4096);
    const std::vector<Variable>& vars = Vars();
    for (size_t i = 0; i < vars.size(); ++i) {
      if (i) buffer_.push_back(',');
      buffer_ += vars[i].name;
    }
    buffer_.push_back('\n');
    return true;
  }

 private:
  static constexpr size_t kBufferSize = 1 << 20;
  int64_t written_ = 0;  // bytes written to the file

  bool WriteRow(const Row& row) override {
    if (!Format(row, buffer_)) {
      const std::vector<Variable>& vars = Vars();
      for (size_t i = 0; i < vars.size(); ++i)
        if (vars[i].type == VarType::Character && row[i].text.find('\0') != std::string::npos)
          return Fail(RowPlace() + ", variable " + vars[i].name +
                      ": a CSV file cannot hold a NUL byte");
      return Fail(RowPlace() + ": the row cannot be written");
    }
    if (buffer_.size() >= kBufferSize) return Flush();
    return true;
  }

  bool EncodeRow(const Row& row, std::string& out) const override { return Format(row, out); }

  bool WriteEncoded(const std::string& bytes) override {
    buffer_ += bytes;
    if (buffer_.size() >= kBufferSize) return Flush();
    return true;
  }

  // The line of a row, appended to out; false (out partly written) for a
  // value that a CSV file cannot hold.
  bool Format(const Row& row, std::string& out) const {
    const std::vector<Variable>& vars = Vars();
    const size_t n = vars.size();
    for (size_t i = 0; i < n; ++i) {
      if (i) out.push_back(',');
      const Field& f = row[i];
      if (vars[i].type == VarType::Numeric) {
        if (!IsMissing(f.number)) {
          char digits[detail::kNumberChars];
          out.append(digits, detail::FormatNumber(f.number, digits));
        } else if (n == 1) {
          out += "\"\"";
        }
        continue;
      }
      const char* t = f.text.data();
      const size_t len = detail::TrimmedLength(t, f.text.size());
      bool quote = len > 0 && (t[0] == ' ' || t[0] == '\t' || t[len - 1] == '\t');
      for (size_t k = 0; k < len; ++k) {
        const unsigned char c = static_cast<unsigned char>(t[k]);
        if (c == 0) return false;
        if (kQuoteNeeds[c]) quote = true;
      }
      if (len == 0 && n == 1) quote = true;
      if (!quote) {
        out.append(t, len);
        continue;
      }
      out.push_back('"');
      for (size_t k = 0; k < len; ++k) {
        if (t[k] == '"') out.push_back('"');
        out.push_back(t[k]);
      }
      out.push_back('"');
    }
    out.push_back('\n');
    return true;
  }

  bool Flush() {
    const char* p = buffer_.data();
    size_t left = buffer_.size();
    while (left > 0) {
      int injected = InjectedIoFault();
      ssize_t w = injected ? -1 : write(fd_, p, left);
      if (w < 0) {
        int err = injected ? injected : errno;
        if (err == EINTR) continue;
        return Fail("cannot write " + path_ + ": " + SystemError(err));
      }
      p += w;
      left -= static_cast<size_t>(w);
    }
#ifdef SYNC_FILE_RANGE_WRITE
    // Starts writing what was written to the disk now, so that the fsync of
    // the publish finds little left to do (a best effort: fsync is what
    // makes it durable).
    sync_file_range(fd_, static_cast<off_t>(written_), static_cast<off_t>(buffer_.size()),
                    SYNC_FILE_RANGE_WRITE);
#endif
    written_ += static_cast<int64_t>(buffer_.size());
    buffer_.clear();
    return true;
  }

  bool Publish() override {
    if (!Flush()) return false;
    int injected = InjectedIoFault();
    if (injected || fsync(fd_) != 0)
      return Fail("cannot write " + path_ + ": " + SystemError(injected ? injected : errno));
    injected = InjectedIoFault();
    int closed = close(fd_);
    fd_ = -1;
    if (injected || closed != 0)
      return Fail("cannot write " + path_ + ": " + SystemError(injected ? injected : errno));
    injected = InjectedIoFault();
    if (injected || rename(temp_.c_str(), path_.c_str()) != 0)
      return Fail("cannot replace " + path_ + ": " + SystemError(injected ? injected : errno));
    detail::ForgetTempFile(temp_);
    temp_.clear();
    const std::string dir = DirectoryOf(path_);
    // The rename is durable only once the directory is on disk too; the data
    // set is published either way, so a failure here is not reported.
    int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
      fsync(dfd);
      close(dfd);
    }
    if (remove_case_variants_) {
      const std::string base = BaseOf(path_);
      std::vector<std::string> names;
      if (ListDirectory(dir, names))
        for (const std::string& name : names)
          if (name != base && EqualNoCase(name, base) && IsRegularFile(Join(dir, name)))
            unlink(Join(dir, name).c_str());
    }
    return true;
  }

  // Drops the temporary file, if any.
  void Discard() noexcept override {
    if (fd_ >= 0) {
      close(fd_);
      fd_ = -1;
    }
    if (!temp_.empty()) {
      unlink(temp_.c_str());
      detail::ForgetTempFile(temp_);
      temp_.clear();
    }
  }

  std::string path_;
  bool remove_case_variants_;
  std::string temp_;
  int fd_ = -1;
  std::string buffer_;
};

}  // namespace

std::unique_ptr<DataSetWriter> StartWriter(const std::string& path,
                                           const std::vector<Variable>& vars, bool case_variants,
                                           std::string& error) {
  std::vector<Variable> checked;
  if (!detail::CheckVariables(vars, checked, error)) {
    error = "cannot write " + path + ": " + error;
    return nullptr;
  }
  auto w = std::make_unique<CsvWriter>(path, std::move(checked), case_variants);
  if (!w->Start(error)) return nullptr;
  return w;
}

}  // namespace csv

std::unique_ptr<DataSetWriter> CreateCsvFile(const std::string& path,
                                             const std::vector<Variable>& vars,
                                             std::string& error) {
  return detail::Guard(error, std::unique_ptr<DataSetWriter>(),
                       [&] { return csv::StartWriter(path, vars, false, error); });
}

}  // namespace tov::host
