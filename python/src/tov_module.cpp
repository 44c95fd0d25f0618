// tov_module.cpp - the extension module tov._tov: runs a program in-process
// on the host runtime, with tables handed over as members of an in-memory
// library and the members the program wrote handed back.
//
// The Python side (tov/_frames.py) turns DataFrames into plain columns
// before calling run() and builds DataFrames from what it returns; this file
// knows nothing of pandas. Everything a caller passes is checked here or by
// MemoryLibrary::Put(): a bad value raises a Python exception, never a crash.
//
// The runtime has process-wide state (the runtime whose step is running, the
// interrupt flag, the memory-failure counter), so runs are serialised by one
// lock; the interpreter lock is released while a program runs, so other
// Python threads go on meanwhile.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cmath>
#include <limits>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "host/core/runtime.h"
#include "host/dataset/dataset.h"
#include "host/report/report.h"

namespace py = pybind11;
using tov::host::MemoryColumn;
using tov::host::MemoryLibrary;
using tov::host::MemoryTable;
using tov::host::VarType;

namespace {

std::mutex g_run_lock;
// Set while this thread runs a program: a progress callback that calls the
// package again would wait for the lock its own call holds.
thread_local bool g_in_run = false;

// An input table as run() receives it, converted before the interpreter lock
// is released.
struct InputTable {
  std::string member;
  MemoryTable table;
};

// What one run leaves behind, gathered while the runtime still exists.
struct RunResult {
  std::vector<std::string> log;
  int errors = 0;
  int warnings = 0;
  std::vector<std::pair<std::string, std::string>> variables;
  std::vector<std::pair<std::string, std::shared_ptr<const MemoryTable>>> tables;
  std::string input_error;  // a table MemoryLibrary::Put() refused
};

// What the runtime's progress tick does in Python, about ten times a second
// while a step runs: it runs the signal handlers (Ctrl-C raises
// KeyboardInterrupt there, in the main thread) and calls the progress
// callback. An exception from either stops the run, as an interrupt stops a
// step of the tov command, and is raised again once the run has ended.
class ProgressBridge {
 public:
  explicit ProgressBridge(py::object callback) : callback_(std::move(callback)) {}
  ProgressBridge(const ProgressBridge&) = delete;
  ProgressBridge& operator=(const ProgressBridge&) = delete;
  ~ProgressBridge() {
    if (type_ != nullptr || value_ != nullptr || traceback_ != nullptr) {
      py::gil_scoped_acquire gil;
      Py_XDECREF(type_);
      Py_XDECREF(value_);
      Py_XDECREF(traceback_);
    }
  }

  // Called by the runtime without the interpreter lock; true: stop.
  bool Tick(const std::string& procedure, const tov::host::StepProgress& p, double seconds) {
    py::gil_scoped_acquire gil;
    if (type_ != nullptr) return true;
    if (PyErr_CheckSignals() != 0) return Keep();
    if (callback_.is_none()) return false;
    try {
      py::list phases;
      for (const tov::host::WorkLevel& w : p.Work)
        if (w.Phase[0] != '\0') phases.append(py::make_tuple(w.Phase, w.Done, w.Total));
      const double left = tov::host::SecondsLeft(p, seconds);
      const double share = tov::host::StepShare(p);
      callback_(
          py::make_tuple(procedure, p.Unit, p.Done, p.Total, py::tuple(phases), seconds,
                         left >= 0 ? py::object(py::float_(left)) : py::object(py::none()),
                         tov::host::ProgressText(procedure, p, seconds), p.Workers, p.Running,
                         share >= 0 ? py::object(py::float_(share)) : py::object(py::none())));
    } catch (py::error_already_set& e) {
      e.restore();
      return Keep();
    }
    return false;
  }

  // After the run, with the interpreter lock: raises the exception kept.
  void RaiseKept() {
    if (type_ == nullptr) return;
    PyErr_Restore(type_, value_, traceback_);
    type_ = value_ = traceback_ = nullptr;
    throw py::error_already_set();
  }

 private:
  bool Keep() {
    PyErr_Fetch(&type_, &value_, &traceback_);
    return true;
  }
  py::object callback_;
  PyObject* type_ = nullptr;
  PyObject* value_ = nullptr;
  PyObject* traceback_ = nullptr;
};

std::string BytesOrNone(const py::handle& item, const std::string& where) {
  if (item.is_none()) return std::string();
  if (!PyBytes_Check(item.ptr()))
    throw py::type_error(where + ": a character value must be bytes or None, not " +
                         std::string(py::str(py::type::handle_of(item).attr("__name__"))));
  char* data = nullptr;
  Py_ssize_t size = 0;
  if (PyBytes_AsStringAndSize(item.ptr(), &data, &size) != 0) throw py::error_already_set();
  return std::string(data, static_cast<std::size_t>(size));
}

// A str as UTF-8 (lone surrogates from undecodable bytes, as Python's
// "surrogateescape" handler makes them, back as those bytes), or None.
std::string StrOrNone(const py::handle& item, const std::string& where, std::size_t row) {
  if (item.is_none()) return std::string();
  if (!PyUnicode_Check(item.ptr()))
    throw py::type_error(where + ": a text value must be str or None, not " +
                         std::string(py::str(py::type::handle_of(item).attr("__name__"))));
  Py_ssize_t size = 0;
  if (const char* utf8 = PyUnicode_AsUTF8AndSize(item.ptr(), &size))
    return std::string(utf8, static_cast<std::size_t>(size));
  PyErr_Clear();
  PyObject* bytes = PyUnicode_AsEncodedString(item.ptr(), "utf-8", "surrogateescape");
  if (bytes == nullptr) {
    PyErr_Clear();
    throw py::value_error(where + ", row " + std::to_string(row) +
                          " (counted from 0): the text holds characters that cannot be "
                          "written as UTF-8");
  }
  std::string out(PyBytes_AS_STRING(bytes), static_cast<std::size_t>(PyBytes_GET_SIZE(bytes)));
  Py_DECREF(bytes);
  return out;
}

// tables: a list of (member, description, labels or None, columns), each
// column (name, "N", "C" or "S", values): values a 1-D sequence of floats
// for "N", a list of bytes or None for "C", of str or None for "S".
std::vector<InputTable> ConvertTables(const py::list& tables) {
  std::vector<InputTable> out;
  for (const py::handle& entry : tables) {
    auto t = entry.cast<py::tuple>();
    if (t.size() != 4) throw py::value_error("a table is (member, description, labels, columns)");
    InputTable in;
    in.member = t[0].cast<std::string>();
    in.table.Description = t[1].cast<std::string>();
    if (!t[2].is_none()) in.table.RowLabels = t[2].cast<std::vector<std::string>>();
    bool first = true;
    for (const py::handle& col : t[3].cast<py::list>()) {
      auto c = col.cast<py::tuple>();
      if (c.size() != 3) throw py::value_error("a column is (name, kind, values)");
      MemoryColumn mc;
      mc.Var.name = c[0].cast<std::string>();
      const std::string kind = c[1].cast<std::string>();
      const std::string where = in.member + ", variable " + mc.Var.name;
      std::size_t rows = 0;
      if (kind == "N") {
        mc.Var.type = VarType::Numeric;
        auto values = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(c[2]);
        if (!values) throw py::error_already_set();
        if (values.ndim() != 1) throw py::value_error(where + ": the values are not one column");
        mc.Numbers.assign(values.data(), values.data() + values.size());
        rows = mc.Numbers.size();
      } else if (kind == "C") {
        mc.Var.type = VarType::Character;
        auto values = c[2].cast<py::list>();
        mc.Texts.reserve(values.size());
        for (const py::handle& item : values) mc.Texts.push_back(BytesOrNone(item, where));
        rows = mc.Texts.size();
      } else if (kind == "S") {
        mc.Var.type = VarType::Character;
        auto values = c[2].cast<py::list>();
        mc.Texts.reserve(values.size());
        std::size_t row = 0;
        for (const py::handle& item : values) mc.Texts.push_back(StrOrNone(item, where, row++));
        rows = mc.Texts.size();
      } else {
        throw py::value_error(where + ": the kind of a column is \"N\", \"C\" or \"S\"");
      }
      if (first) in.table.Rows = static_cast<int64_t>(rows);
      first = false;
      in.table.Columns.push_back(std::move(mc));
    }
    out.push_back(std::move(in));
  }
  return out;
}

// Runs the program; called without the interpreter lock.
void RunLocked(const std::string& program, std::vector<InputTable>& inputs,
               const std::vector<std::string>& module_path, const std::string& libref,
               const std::vector<std::string>& wanted, uint64_t fail_alloc, int jobs,
               const std::string& memory, ProgressBridge& bridge, RunResult& result) {
  std::lock_guard<std::mutex> hold(g_run_lock);
  tov::host::RunOptions opts;
  opts.on_progress = [&bridge](const std::string& procedure, const tov::host::StepProgress& p,
                               double seconds) { return bridge.Tick(procedure, p, seconds); };
  opts.capture_log = true;
  opts.work_in_memory = true;
  opts.module_path = module_path;
  opts.fail_alloc = fail_alloc;
  opts.jobs = jobs > 0 ? jobs : tov::host::AvailableCores();
  if (!memory.empty()) {
    opts.memory_given = tov::host::ParseMemorySize(memory, opts.memory);
    if (!opts.memory_given) {
      result.input_error =
          "memory: \"" + memory + "\" is no memory size; give bytes or a size such as 512M or 4G";
      return;
    }
  }
  auto library = std::make_unique<MemoryLibrary>("memory");
  for (InputTable& in : inputs) {
    std::string error;
    if (!library->Put(in.member, std::move(in.table), error)) {
      result.input_error = error;
      return;
    }
  }
  MemoryLibrary* lib = library.get();
  tov::host::Runtime rt(opts);
  std::string error;
  if (!rt.AttachLibrary(libref, std::move(library), error)) {
    result.input_error = error;
    return;
  }
  if (rt.Start()) rt.RunProgram(program, "program");
  result.log = rt.log().Captured();
  result.errors = rt.log().Errors();
  result.warnings = rt.log().Warnings();
  for (const auto& [name, value] : rt.HostVariables()) result.variables.emplace_back(name, value);
  for (const std::string& member : wanted)
    if (std::shared_ptr<const MemoryTable> t = lib->Get(member))
      result.tables.emplace_back(member, std::move(t));
}

// Text from the runtime as a Python str; bytes that are not UTF-8 come back
// as the lone surrogates of the "surrogateescape" handler, as they went in.
py::str Text(const std::string& s) {
  PyObject* o =
      PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "surrogateescape");
  if (o == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(o);
}

py::list ColumnsOf(const MemoryTable& t) {
  py::list columns;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const MemoryColumn& c : t.Columns) {
    py::object values;
    if (c.Var.type == VarType::Numeric) {
      py::array_t<double> a(static_cast<py::ssize_t>(c.Numbers.size()));
      double* d = a.mutable_data();
      for (std::size_t i = 0; i < c.Numbers.size(); ++i)
        d[i] = tov::host::IsMissing(c.Numbers[i]) ? nan : c.Numbers[i];
      values = std::move(a);
    } else {
      py::list l(c.Texts.size());
      for (std::size_t i = 0; i < c.Texts.size(); ++i) {
        if (c.Texts[i].empty())
          l[i] = py::none();
        else
          l[i] = Text(c.Texts[i]);
      }
      values = std::move(l);
    }
    columns.append(py::make_tuple(Text(c.Var.name), c.Var.type == VarType::Numeric ? "N" : "C",
                                  c.Var.length, Text(c.Var.label), values));
  }
  return columns;
}

py::dict Run(const std::string& program, const py::list& tables,
             const std::vector<std::string>& module_path, const std::string& libref,
             const std::vector<std::string>& outputs, uint64_t fail_alloc, int jobs,
             const std::string& memory, const py::object& progress) {
  if (g_in_run)
    throw py::value_error(
        "a progress callback cannot run tov: the call it reports on is "
        "still running");
  std::vector<InputTable> inputs = ConvertTables(tables);
  if (!progress.is_none() && !PyCallable_Check(progress.ptr()))
    throw py::type_error("progress must be a callable or None");
  RunResult result;
  ProgressBridge bridge(progress);
  {
    py::gil_scoped_release unlocked;
    struct InRun {
      InRun() { g_in_run = true; }
      ~InRun() { g_in_run = false; }
    } in_run;
    RunLocked(program, inputs, module_path, libref, outputs, fail_alloc, jobs, memory, bridge,
              result);
  }
  bridge.RaiseKept();
  if (!result.input_error.empty()) throw py::value_error(result.input_error);
  py::dict out;
  py::list log;
  for (const std::string& line : result.log) log.append(Text(line));
  out["log"] = log;
  out["errors"] = result.errors;
  out["warnings"] = result.warnings;
  py::dict variables;
  for (const auto& [name, value] : result.variables) variables[Text(name)] = Text(value);
  out["variables"] = variables;
  py::dict members;
  for (const auto& [member, table] : result.tables) members[Text(member)] = ColumnsOf(*table);
  out["tables"] = members;
  return out;
}

// The summary, chart specifications and (with script_dirs) report page of
// steps given as (procedure, text, inputs, outputs, log, variables), inputs
// and outputs lists of (name, columns) as run() takes tables.
py::dict Report(const py::list& steps, const std::vector<std::string>& script_dirs,
                const std::string& title, bool page) {
  std::vector<tov::host::StepRecord> records;
  for (const py::handle& entry : steps) {
    auto t = entry.cast<py::tuple>();
    if (t.size() != 6)
      throw py::value_error("a step is (procedure, text, inputs, outputs, log, variables)");
    tov::host::StepRecord r;
    r.procedure = t[0].cast<std::string>();
    r.text = t[1].cast<std::string>();
    for (int k = 2; k <= 3; ++k) {
      py::list tables;
      for (const py::handle& item : t[k].cast<py::list>()) {
        auto nt = item.cast<py::tuple>();
        tables.append(py::make_tuple(nt[0], "", py::none(), nt[1]));
      }
      for (InputTable& in : ConvertTables(tables)) {
        auto shared = std::make_shared<MemoryTable>(std::move(in.table));
        (k == 2 ? r.inputs : r.outputs).push_back({in.member, shared});
      }
    }
    r.log = t[4].cast<std::vector<std::string>>();
    for (const auto& [k, v] : t[5].cast<py::dict>())
      r.variables[k.cast<std::string>()] = v.cast<std::string>();
    records.push_back(std::move(r));
  }
  py::dict out;
  const MemoryTable summary = tov::host::report::Summary(records);
  out["summary"] = ColumnsOf(summary);
  out["charts"] = tov::host::report::ChartSpecs(records);
  if (page) {
    tov::host::report::Scripts scripts;
    std::string error;
    if (!tov::host::report::FindScripts(script_dirs, scripts, error)) throw py::value_error(error);
    out["html"] = tov::host::report::Page(records, title, scripts);
  }
  return out;
}

}  // namespace

PYBIND11_MODULE(_tov, m) {
  m.doc() = "The tov host runtime, in-process (used by the tov package).";
  m.def("report", &Report, py::arg("steps"), py::arg("script_dirs"), py::arg("title"),
        py::arg("page"), "The step summary, chart specifications and report page of steps.");
  m.def("run", &Run, py::arg("program"), py::arg("tables"), py::arg("module_path"),
        py::arg("libref"), py::arg("outputs"), py::arg("fail_alloc") = 0, py::arg("jobs") = 1,
        py::arg("memory") = "", py::arg("progress") = py::none(),
        R"(Runs a program with tables as members of the in-memory library libref.

tables: [(member, description, labels or None, [(name, "N"|"C"|"S", values)])];
numeric values ("N") a 1-D float sequence, character values a list of bytes
("C") or of str ("S"), None for missing. Returns {"log": [lines], "errors": n, "warnings": n,
"variables": {name: value}, "tables": {member: [(name, kind, length, label,
values)]}} with the members named in outputs that the program wrote.
A table the library refuses raises ValueError; a value of the wrong kind
TypeError. jobs: processes a VELT step's networks may use (0: one per
available processor; 1: this process only). progress: None or a callable,
called about ten times a second while a step runs with (procedure, unit,
done, total, ((phase, done, total), ...), seconds, seconds left or None,
progress text); an exception it raises, or KeyboardInterrupt from Ctrl-C
meanwhile, stops the run and is raised here.)");
}
