// csv_library.cpp - the CSV engine's library: a directory of member.csv files.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "host/dataset/csv_int.h"
#include "host/dataset/dataset_int.h"

namespace tov::host {
namespace {

using csv::IsMemberFileName;
using csv::IsRegularFile;
using csv::Join;
using csv::ListDirectory;
using detail::EqualNoCase;
using detail::Guard;
using detail::SystemError;
using detail::ToLower;

// Maps member names to .csv files of one directory, which is checked once when the library is
// opened. A read passes through CheckMember, which refuses a bad name, and Find, which picks the
// file, before csv::OpenReader gets the path; a create skips Find and gives csv::StartWriter the
// lower-case path. Apart from the directory and the options nothing is kept between calls, so each
// lookup sees the files as they are at that moment.
class CsvLibrary final : public Library {
 public:
  CsvLibrary(std::string dir, CsvOptions options)
      : dir_(std::move(dir)), options_(std::move(options)) {}

  const std::string& Location() const override { return dir_; }

  // False also when the name is ambiguous or the directory unreadable: only Found::Yes counts, and
  // the text Find() wrote is dropped.
  bool Exists(const std::string& member) const override {
    std::string error;
    return Guard(error, false, [&] {
      std::string path;
      return IsValidName(member) && Find(member, path, error) == Found::Yes;
    });
  }

  std::unique_ptr<DataSetReader> OpenRead(const std::string& member, std::string& error) override {
    return Guard(error, std::unique_ptr<DataSetReader>(), [&]() -> std::unique_ptr<DataSetReader> {
      if (!CheckMember(member, error)) return nullptr;
      std::string path;
      switch (Find(member, path, error)) {
        case Found::Yes:
          break;
        case Found::No:
          // Find() leaves error alone when it answers No, so the message is made here; for Failed
          // it has already written one.
          error = "data set " + member + " does not exist: no file " + ToLower(member) +
                  ".csv in " + dir_;
          return nullptr;
        case Found::Failed:
          return nullptr;
      }
      return csv::OpenReader(path, error, options_.text_columns);
    });
  }

  std::unique_ptr<DataSetWriter> Create(const std::string& member,
                                        const std::vector<Variable>& vars,
                                        std::string& error) override {
    return Guard(error, std::unique_ptr<DataSetWriter>(), [&]() -> std::unique_ptr<DataSetWriter> {
      if (!CheckMember(member, error)) return nullptr;
      // The true asks for case variants to be removed once the file is published: creating Sales
      // writes sales.csv, and a leftover SALES.csv goes, which Find() would otherwise pass over.
      return csv::StartWriter(Join(dir_, ToLower(member) + ".csv"), vars, true, error);
    });
  }

  std::vector<std::string> Members() const override {
    std::string error;
    return Guard(error, std::vector<std::string>(), [&] {
      std::vector<std::string> names, members;
      ListDirectory(dir_, names);
      std::string member;
      for (const std::string& name : names)
        if (IsMemberFileName(name, &member) && IsRegularFile(Join(dir_, name)))
          members.push_back(member);
      std::sort(members.begin(), members.end());
      // unique() drops only neighbours, hence the sort before it. Duplicates arise from files such
      // as a.csv and a.CSV, which both name member a.
      members.erase(std::unique(members.begin(), members.end()), members.end());
      return members;
    });
  }

 private:
  // No means the search worked and found nothing; Failed means error holds the reason.
  enum class Found { Yes, No, Failed };

  bool CheckMember(const std::string& member, std::string& error) const {
    std::string problem = detail::NameProblem(member);
    if (problem.empty()) return true;
    error = "invalid data set name \"" + member + "\": it " + problem;
    return false;
  }

  // The file of member: <member>.csv in lower case when it is there, else the
  // one file whose name matches it ignoring case.
  Found Find(const std::string& member, std::string& path, std::string& error) const {
    const std::string file = ToLower(member) + ".csv";
    // The lower-case file wins without a look at the directory, so sales.csv beside Sales.csv is
    // not ambiguous.
    if (IsRegularFile(Join(dir_, file))) {
      path = Join(dir_, file);
      return Found::Yes;
    }
    std::vector<std::string> names;
    if (!ListDirectory(dir_, names)) {
      error = "cannot read directory " + dir_ + ": " + SystemError(errno);
      return Found::Failed;
    }
    std::vector<std::string> matches;
    for (const std::string& name : names)
      if (EqualNoCase(name, file) && IsRegularFile(Join(dir_, name))) matches.push_back(name);
    if (matches.empty()) return Found::No;
    if (matches.size() > 1) {
      // Directory order is arbitrary; sorting makes the message name the same two files each time,
      // even when there are more.
      std::sort(matches.begin(), matches.end());
      error = "data set " + member + " is ambiguous: files " + matches[0] + " and " + matches[1] +
              " in " + dir_ + " both name it";
      return Found::Failed;
    }
    // Keeps the spelling found on disk, which a case-sensitive file system needs to open the file.
    path = Join(dir_, matches[0]);
    return Found::Yes;
  }

  std::string dir_;
  CsvOptions options_;
};

}  // namespace

std::unique_ptr<Library> OpenCsvLibrary(const std::string& directory, std::string& error) {
  return OpenCsvLibrary(directory, CsvOptions{}, error);
}

std::unique_ptr<Library> OpenCsvLibrary(const std::string& directory, const CsvOptions& options,
                                        std::string& error) {
  return Guard(error, std::unique_ptr<Library>(), [&]() -> std::unique_ptr<Library> {
    struct stat st;
    // Tested before stat(), which would fail with ENOENT and give a message with a blank where the
    // name belongs.
    if (directory.empty()) {
      error = "no directory given for a CSV library";
      return nullptr;
    }
    if (stat(directory.c_str(), &st) != 0) {
      // Saved at once, since building the message strings may change errno.
      int err = errno;
      if (err == ENOENT)
        error = "directory " + directory + " does not exist";
      else
        error = "cannot use directory " + directory + ": " + SystemError(err);
      return nullptr;
    }
    // stat() follows symbolic links, so a link to a directory is accepted.
    if (!S_ISDIR(st.st_mode)) {
      error = directory + " is not a directory";
      return nullptr;
    }
    return std::make_unique<CsvLibrary>(directory, options);
  });
}

}  // namespace tov::host
