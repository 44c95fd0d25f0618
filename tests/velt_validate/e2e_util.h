// End-to-end helpers: run PROC VELT through the tov command on small input
// tables and read back the MESSAGE= and OUT= data sets and the log.
#ifndef TOV_TESTS_VELT_VALIDATE_E2E_UTIL_H
#define TOV_TESTS_VELT_VALIDATE_E2E_UTIL_H

#include <cctype>
#include <cmath>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/host/tov_runner.h"
#include "tests/support/csv_table.h"

namespace tov::velt::e2e {

using test::CsvTable;
using test::ReadCsv;

// The rows of one SKU-location of a network, in the order written (period
// order in the per-period run modes).
inline std::vector<const host::Row*> RowsOf(const CsvTable& t, const std::string& net,
                                            const std::string& sku) {
  std::vector<const host::Row*> rows;
  for (std::size_t r = 0; r < t.Rows.size(); ++r)
    if (t.Text(r, "NetworkID") == net && t.Text(r, "SkuLoc") == sku) rows.push_back(&t.Rows[r]);
  return rows;
}

// The number in column `col` of a row of t; NaN when the column is absent or
// the value missing.
inline double Num(const CsvTable& t, const host::Row& row, const std::string& col) {
  const int c = t.Col(col);
  if (c < 0 || host::IsMissing(row[static_cast<std::size_t>(c)].number)) return NAN;
  return row[static_cast<std::size_t>(c)].number;
}

// A data set as the file shows it, the column names first: a text view of a
// CsvTable (Text of every value) for tests that compare whole rows, or rows
// of two data sets, as text.
struct Table : std::vector<std::vector<std::string>> {
  Table() = default;
  Table(const CsvTable& t) {  // NOLINT(google-explicit-constructor): a view
    push_back(t.Names());
    for (std::vector<std::string>& row : t.TextRows()) push_back(std::move(row));
  }
};

// The index of a column of a text view, -1 when there is none.
inline int Column(const Table& t, const std::string& name) {
  if (t.empty()) return -1;
  for (std::size_t i = 0; i < t[0].size(); ++i)
    if (t[0][i] == name) return static_cast<int>(i);
  return -1;
}

// RowsOf and Num on a text view.
inline std::vector<const std::vector<std::string>*> RowsOf(const Table& t, const std::string& net,
                                                           const std::string& sku) {
  std::vector<const std::vector<std::string>*> rows;
  const int n = Column(t, "NetworkID"), s = Column(t, "SkuLoc");
  if (n < 0 || s < 0) return rows;
  for (std::size_t r = 1; r < t.size(); ++r)
    if (t[r][static_cast<std::size_t>(n)] == net && t[r][static_cast<std::size_t>(s)] == sku)
      rows.push_back(&t[r]);
  return rows;
}

inline double Num(const Table& t, const std::vector<std::string>& row, const std::string& col) {
  const int c = Column(t, col);
  if (c < 0 || row[static_cast<std::size_t>(c)].empty()) return NAN;
  return std::stod(row[static_cast<std::size_t>(c)]);
}

// Data messages as the log shows them: each detail message (1001-1043) with
// the header message logged just before it (0 when there is none).
struct LoggedMessage {
  int Header;
  int Number;
};

inline std::vector<LoggedMessage> LoggedDataMessages(const std::string& log) {
  std::vector<LoggedMessage> out;
  std::istringstream in(log);
  std::string text;
  int previous = 0;
  while (std::getline(in, text)) {
    // "NOTE 748-303: ...", "ERROR 748-1031: ..." (after any prefix).
    std::size_t at = std::string::npos;
    for (const char* severity : {"NOTE 748-", "WARNING 748-", "ERROR 748-"}) {
      const std::size_t p = text.find(severity);
      if (p != std::string::npos) {
        at = p + std::strlen(severity);
        break;
      }
    }
    if (at == std::string::npos) continue;
    std::size_t end = at;
    while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
    if (end == at || end >= text.size() || text[end] != ':') continue;
    const int number = std::stoi(text.substr(at, end - at));
    if (number >= 1001 && number <= 1043)
      out.push_back({previous >= 301 && previous <= 305 ? previous : 0, number});
    previous = number;
  }
  return out;
}

// The run of one step and what it wrote.
struct StepRun {
  test::TovResult Result;
  CsvTable Messages;  // MESSAGE= rows
  CsvTable Out;       // OUT= rows

  // One line per MESSAGE= row, "header:MessageNo|Dataset|NetworkID|SkuLoc|
  // Predecessor|Successor|Period", the header taken from the log, which must
  // list the same detail messages in the same order (else "LOG MISMATCH").
  std::vector<std::string> MessageLines() const {
    std::vector<std::string> out;
    if (!Messages.Ok) return out;
    const std::vector<LoggedMessage> logged = LoggedDataMessages(Result.log);
    const char* keys[] = {"MessageNo",   "Dataset",   "NetworkID", "SkuLoc",
                          "Predecessor", "Successor", "Period"};
    for (std::size_t k = 0; k < Messages.Rows.size(); ++k) {
      std::string line;
      const std::string number = Messages.Text(k, "MessageNo");
      if (k < logged.size() && std::to_string(logged[k].Number) == number)
        line = std::to_string(logged[k].Header) + ":";
      else
        line = "LOG MISMATCH:";
      for (int i = 0; i < 7; ++i)
        line += (i ? "|" : "") +
                (Messages.Col(keys[i]) < 0 ? std::string("?") : Messages.Text(k, keys[i]));
      out.push_back(line);
    }
    if (logged.size() != Messages.Rows.size())
      out.push_back("LOG HAS " + std::to_string(logged.size()));
    return out;
  }

  // The _STATUS_ of each network's output rows ("MIXED" when they differ).
  std::map<std::string, std::string> Statuses() const {
    std::map<std::string, std::string> s;
    if (Out.Col("NetworkID") < 0 || Out.Col("_STATUS_") < 0) return s;
    for (std::size_t r = 0; r < Out.Rows.size(); ++r) {
      const std::string n = Out.Text(r, "NetworkID");
      const std::string v = Out.Text(r, "_STATUS_");
      auto it = s.find(n);
      if (it == s.end())
        s[n] = v;
      else if (it->second != v)
        it->second = "MIXED";
    }
    return s;
  }

  // Msg_SK counts 1, 2, 3, ...
  bool KeysCount() const {
    if (Messages.Col("Msg_SK") < 0) return false;
    for (std::size_t r = 0; r < Messages.Rows.size(); ++r)
      if (Messages.Text(r, "Msg_SK") != std::to_string(r + 1)) return false;
    return true;
  }
};

// Writes the four inputs as CSV members of library d and runs one VELT step
// with OUT=d.out and MESSAGE=d.msgs. An empty inventory text leaves
// INVENTORYDATA= out.
inline StepRun RunVelt(const test::TovSandbox& box, const std::string& objective,
                       const std::string& nodes, const std::string& arcs, const std::string& demand,
                       const std::string& inventory, const std::string& options = "") {
  box.Write("nodes.csv", nodes);
  box.Write("arcs.csv", arcs);
  box.Write("demand.csv", demand);
  std::string program =
      "LIBNAME d '.';\nPROC VELT NODEDATA=d.nodes ARCDATA=d.arcs DEMANDDATA=d.demand";
  if (!inventory.empty()) {
    box.Write("inv.csv", inventory);
    program += " INVENTORYDATA=d.inv";
  }
  program += " OUT=d.out MESSAGE=d.msgs OBJECTIVE=" + objective + " " + options + ";\nRUN;\n";
  std::filesystem::remove(box.Path("out.csv"));
  std::filesystem::remove(box.Path("msgs.csv"));
  StepRun run;
  run.Result = box.Run(program);
  run.Messages = ReadCsv(box.Path("msgs.csv"));
  run.Out = ReadCsv(box.Path("out.csv"));
  return run;
}

inline const char* const kObjectives[10] = {
    "",           "OPTISL",       "EVALISL",          "OPTPOLICY", "CREATEORDER",
    "PREDICTKPI", "POLICY_ORDER", "POLICY_ORDER_KPI", "ORDER_KPI", "OPTIMIZATION"};

}  // namespace tov::velt::e2e

#endif
