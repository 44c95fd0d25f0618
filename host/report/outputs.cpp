// outputs.cpp - writing the summary data set and the report page of a run.
#include <cerrno>
#include <cstring>
#include <fstream>

#include "host/core/runtime.h"
#include "host/report/report.h"

namespace tov::host::report {

namespace {

// Writes the summary table of rt.Steps() to the data set called name, as LIB.MEMBER. Problems are
// logged as errors and give false; nothing is created until the name and the library have both
// been checked.
bool WriteSummary(Runtime& rt, const std::string& name) {
  // The split is at the first dot: "OUT.SUM" gives ref "OUT" and member "SUM". Without a dot ref
  // stays empty, which the next test rejects, so a bare member name is an error and gets no
  // default library.
  const std::size_t dot = name.find('.');
  const std::string ref = dot == std::string::npos ? std::string() : name.substr(0, dot);
  const std::string member = dot == std::string::npos ? name : name.substr(dot + 1);
  if (ref.empty() || !IsValidName(ref) || !IsValidName(member)) {
    rt.log().Error("--summary needs a data set name LIB.MEMBER, not \"" + EscapeControls(name) +
                   "\".");
    return false;
  }
  Library* lib = rt.FindLibrary(ref);
  if (lib == nullptr) {
    rt.log().Error("--summary " + name + ": the library " + ref +
                   " is not assigned (give it with --lib " + ref +
                   "=PATH or a LIBNAME "
                   "statement).");
    return false;
  }
  const MemoryTable t = Summary(rt.Steps());
  // vars follows the order of t.Columns, so index i means the same column in vars, in row and in
  // t.Columns below.
  std::vector<Variable> vars;
  for (const MemoryColumn& c : t.Columns) vars.push_back(c.Var);
  std::string error;
  std::unique_ptr<DataSetWriter> w = lib->Create(member, vars, error);
  if (!w) {
    rt.log().Error("cannot write the summary " + name + ": " + error);
    return false;
  }
  // One row is reused for all observations. A column's type is fixed, so the same field, number or
  // text, is overwritten each time round.
  Row row(vars.size());
  for (std::size_t r = 0; r < static_cast<std::size_t>(t.Rows); ++r) {
    for (std::size_t i = 0; i < vars.size(); ++i) {
      const MemoryColumn& c = t.Columns[i];
      if (c.Var.type == VarType::Numeric)
        row[i].number = c.Numbers[r];
      else
        row[i].text = c.Texts[r];
    }
    // A refused row ends the loop early; whether the data set counts as written is then decided by
    // Commit below.
    if (!w->Append(row)) break;
  }
  if (!w->Commit()) {
    rt.log().Error("cannot write the summary " + name + ": " + w->ErrorText());
    return false;
  }
  rt.log().Note("The summary " + name + " has " + std::to_string(t.Rows) + " observations and " +
                std::to_string(vars.size()) + " variables.");
  return true;
}

bool WritePage(Runtime& rt, const std::string& path, const std::string& title,
               const std::vector<std::string>& dirs) {
  Scripts scripts;
  std::string error;
  // The scripts are looked up before the page is built or a file opened, so a failed lookup leaves
  // the disk untouched.
  if (!FindScripts(dirs, scripts, error)) {
    rt.log().Error("cannot write the report " + path + ": " + error);
    return false;
  }
  const std::string page = Page(rt.Steps(), title, scripts);
  // Written beside the target and renamed over it, so that a failed write
  // leaves any earlier report whole.
  const std::string tmp = path + ".tmp";
  {
    // Binary mode keeps the bytes as built, so the size in the closing note is also the size of
    // the file.
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (out) out.write(page.data(), static_cast<std::streamsize>(page.size()));
    // Closing flushes the buffer and can itself fail, for instance on a full disk, so the stream
    // is tested after it. A failed open also ends in that test, since the stream is still in its
    // failed state.
    out.close();
    if (!out) {
      const std::string why = std::strerror(errno);
      std::remove(tmp.c_str());
      rt.log().Error("cannot write the report " + path + ": " + why);
      return false;
    }
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    const std::string why = std::strerror(errno);
    std::remove(tmp.c_str());
    rt.log().Error("cannot write the report " + path + ": " + why);
    return false;
  }
  rt.log().Note("The report " + path + " has " + std::to_string(rt.Steps().size()) + " steps (" +
                std::to_string(page.size()) + " bytes).");
  return true;
}

}  // namespace

bool WriteRunOutputs(Runtime& rt, const std::string& summary_name, const std::string& page_path,
                     const std::string& title, const std::vector<std::string>& script_dirs) {
  bool ok = true;
  // The call stands to the left of && so that it runs whatever ok holds: a failed summary doesn't
  // stop the page from being written, and the result is still false.
  if (!summary_name.empty()) ok = WriteSummary(rt, summary_name) && ok;
  if (!page_path.empty()) ok = WritePage(rt, page_path, title, script_dirs) && ok;
  return ok;
}

}  // namespace tov::host::report
