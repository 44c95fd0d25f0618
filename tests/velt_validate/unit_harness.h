// A stand-in for the step and the network the checks work on, for unit
// tests of the row checks and network checks outside tov: the checks run
// on the fake host of tests/support, which records the log; the tables are
// test-owned buffers of the widths the network's table allocation gives
// them.
#ifndef TOV_TESTS_VELT_VALIDATE_UNIT_HARNESS_H
#define TOV_TESTS_VELT_VALIDATE_UNIT_HARNESS_H

#include <charconv>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/fake_host.h"
#include "velt/input/messages.h"
#include "velt/input/network.h"
#include "velt/model.h"
#include "velt/validate/validate.h"

namespace tov::velt::test {

// One data message as the log shows it: the detail message with the context
// and keys of the header message before it.
struct Recorded {
  int Number = 0;
  Context Where = Context::DataSet;
  std::string Dataset, SkuLoc, Predecessor, Successor;
  double Period = 0;
  std::vector<std::string> Args;  // texts as given, numbers in shortest form
};

// The data messages logged so far (messages without a header are not data
// messages and are left out); ClearMessages forgets them.
std::vector<Recorded> Messages();
void ClearMessages();

inline std::string Shortest(double v) {
  if (frame::IsMissing(v)) return ".";
  char b[64];
  auto r = std::to_chars(b, b + sizeof b, v);
  return std::string(b, r.ptr);
}

// "number context[keys] args": N network, S[sku] SKU-location, P[sku@period]
// period, A[pred>succ] arc, D data set.
inline std::string Describe(const Recorded& m) {
  std::string s = std::to_string(m.Number) + " ";
  switch (m.Where) {
    case Context::DataSet:
      s += "D";
      break;
    case Context::Network:
      s += "N";
      break;
    case Context::SkuLocation:
      s += "S[" + m.SkuLoc + "]";
      break;
    case Context::Period:
      s += "P[" + m.SkuLoc + "@" + Shortest(m.Period) + "]";
      break;
    case Context::Arc:
      s += "A[" + m.Predecessor + ">" + m.Successor + "]";
      break;
  }
  for (const std::string& a : m.Args) s += " " + a;
  return s;
}

inline std::vector<std::string> DescribeAll() {
  std::vector<std::string> out;
  for (const Recorded& m : Messages()) out.push_back(Describe(m));
  return out;
}

// Owns the texts a row record points at.
class TextStore {
 public:
  // A buffer of capacity bytes holding text (cut to capacity - 1).
  char* Put(const std::string& text, std::size_t capacity) {
    std::vector<char>& b = buffers_.emplace_back(capacity < 1 ? 1 : capacity, '\0');
    std::memcpy(b.data(), text.data(), std::min(text.size(), b.size() - 1));
    return b.data();
  }
  char* Put(const std::string& text) { return Put(text, text.size() + 1); }

 private:
  std::deque<std::vector<char>> buffers_;
};

// The roles a run mode looks up, all found (every optional variable present).
void BindAllRoles(StepContext* ctx);

// Step context, variable maps and one network whose tables have room for the
// given number of rows of each data set.
class Harness {
 public:
  Harness(int mode, int nodes, int arcs, int demands, int inventories);

  tov::test::FakeHost Host;  // first: installed before anything reports
  MessageRecord MessageRow{};
  StepContext Ctx{};
  NodeVarMap NodeMap{};
  ArcVarMap ArcMap{};
  DemandVarMap DemandMap{};
  InventoryVarMap InventoryMap{};
  Network Net{};
  TextStore Texts;

  // Sizes the tables; call again after changing variable lengths.
  void Allocate(int nodes, int arcs, int demands, int inventories);

  // Row records whose every variable holds a valid value.
  NodeRow Node(const std::string& sku);
  ArcRow Arc(const std::string& pred, const std::string& succ);
  DemandRow Demand(const std::string& sku, double period, double mean, double variance);
  InventoryRow Inventory(const std::string& sku, double period);
  // Marks the node field at byte field_offset of row as a value that did
  // not read as a number: variable VAR, text "n/a", at "line 2 of test.csv"
  // (as the binding records a variable of the other type).
  void MarkUnreadable(NodeRow& row, std::size_t field_offset);

 private:
  std::vector<NodeRecord> nodes_;
  std::vector<ArcRecord> arcs_;
  std::vector<DemandRecord> demands_;
  std::vector<InventoryRecord> inventories_;
  std::deque<std::vector<char>> text_;
  char* Block(int count, int width);
  std::unique_ptr<TypeBridges> bridges_;
};

}  // namespace tov::velt::test

#endif
