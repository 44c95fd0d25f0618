// Bad data never crashes and never stops the step: networks whose numeric
// inputs are, one at a time, missing, NaN, infinite, -0, negative, 1e308,
// 2^31, 2^53 or a fraction, and whose SKU-location names are blank, lower
// case, padded, 255 bytes long or "external", go through every run mode.
// Each network must come out either computed or with failure rows and its
// messages, and the network after them must still be computed.
//
// The inputs live in an SQLite library: it keeps infinities, which a CSV
// file cannot express (NaN is stored as NULL there, which the host reads as
// missing, as it would any NaN).
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "tests/velt_validate/e2e_util.h"

namespace tov::velt::e2e {
namespace {

// Feeds PROC VELT many small networks, each a copy of one valid network with a value or name
// changed, and checks how each comes out. Variants builds the copies, BadValueLibrary gives each
// its own network ID and merges them into four tables, and WriteDatabase stores those in an SQLite
// file. The first test runs the whole library once per run mode and judges the statuses and
// messages read back into a StepRun. The second runs a few extreme values one network at a time
// and demands failure. Cells are addressed by position, so column lists and rows must change
// together.
struct Null {};
using Cell = std::variant<Null, double, std::string>;
using Row = std::vector<Cell>;

struct TableData {
  std::string Name;
  std::vector<std::string> Columns;  // a "$" suffix marks a character column
  std::vector<Row> Rows;
};

// The name must not be empty, because back() reads its last character.
bool IsText(const std::string& column) {
  return column.back() == '$';
}
std::string Plain(const std::string& column) {
  return IsText(column) ? column.substr(0, column.size() - 1) : column;
}

// Writes the tables into a new SQLite file.
void WriteDatabase(const std::string& file, const std::vector<TableData>& tables) {
  sqlite3* db = nullptr;
  // The ASSERT macros return from the function on failure, which gtest allows only where the
  // return type is void.
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  // One transaction around all the inserts spares SQLite a commit per row.
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  for (const TableData& t : tables) {
    std::string create = "CREATE TABLE \"" + t.Name + "\" (";
    std::string insert = "INSERT INTO \"" + t.Name + "\" VALUES (";
    for (std::size_t i = 0; i < t.Columns.size(); ++i) {
      // The marker decides the declared type and is then dropped: "MEAN" gives a REAL column,
      // "SKULOC$" a TEXT column named SKULOC.
      create += (i ? ", \"" : "\"") + Plain(t.Columns[i]) +
                (IsText(t.Columns[i]) ? "\" TEXT" : "\" REAL");
      insert += i ? ", ?" : "?";
    }
    ASSERT_EQ(sqlite3_exec(db, (create + ")").c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, (insert + ")").c_str(), -1, &st, nullptr), SQLITE_OK);
    for (const Row& r : t.Rows) {
      for (std::size_t i = 0; i < r.size(); ++i) {
        // SQLite numbers statement parameters from 1, while the cells count from 0.
        const int k = static_cast<int>(i + 1);
        // The type held by the cell picks the bind call; a Null cell falls through to the last
        // branch and is stored as NULL.
        if (const double* d = std::get_if<double>(&r[i]))
          sqlite3_bind_double(st, k, *d);
        else if (const std::string* s = std::get_if<std::string>(&r[i]))
          sqlite3_bind_text(st, k, s->c_str(), static_cast<int>(s->size()), SQLITE_TRANSIENT);
        else
          sqlite3_bind_null(st, k);
      }
      ASSERT_EQ(sqlite3_step(st), SQLITE_DONE);
      // A reset keeps the old bindings, so each row must hold a cell for every column or it would
      // inherit values from the row before.
      sqlite3_reset(st);
    }
    sqlite3_finalize(st);
  }
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

// One valid network of every variable: EXTERNAL -> W -> R, demand at R.
struct Network {
  // Row positions matter to the code that changes cells: in Nodes, W is row 0 and R row 1, but in
  // Inventory R comes first. Row 1 of Arcs is W to R.
  std::vector<Row> Nodes, Arcs, Demand, Inventory;
};

const std::vector<std::string> kNodeColumns = {
    "NETWORKID$",  "SKULOC$",   "DESCRIPTION$", "LEADTIME",      "LEADTIMEMIN",   "LEADTIMEMAX",
    "HOLDINGCOST", "FIXEDCOST", "POLICYTYPE$",  "SERVICELEVEL",  "SERVICETYPE$",  "PBR",
    "BATCHSIZE",   "ORDERMIN",  "ORDERMAX",     "NEXTREPLENISH", "DEMANDINTERVAL"};
const std::vector<std::string> kArcColumns = {"NETWORKID$", "PREDECESSOR$", "SUCCESSOR$",
                                              "QUANTITY", "PIPELINECOST"};
const std::vector<std::string> kDemandColumns = {"NETWORKID$", "SKULOC$", "PERIOD",
                                                 "PERIODDESC", "MEAN",    "VARIANCE"};
const std::vector<std::string> kInventoryColumns = {
    "NETWORKID$", "SKULOC$", "PERIOD", "AMOUNT", "REORDERLEVEL", "ORDERUPTOLEVEL", "ORDERFLAG"};

// Builds the valid starting point for both tests. The ID may be empty when SetId fills it in
// later, as it does for the library.
Network BaseNetwork(const std::string& id) {
  using S = std::string;
  Network n;
  n.Nodes = {
      {S(id), S("W"), S("warehouse"), 2.0, 1.0, 3.0, 1.0, 0.0, S("BS"), 0.9, S("RR"), 1.0, 1.0, 0.0,
       1000.0, 1.0, 1.0},
      {S(id), S("R"), S("retail"), 1.0, 1.0, 2.0, 2.0, 0.0, S("SS"), 0.95, S("FR"), 2.0, 1.0, 0.0,
       1000.0, 1.0, 1.0},
  };
  n.Arcs = {{S(id), S("EXTERNAL"), S("W"), 1.0, 0.0}, {S(id), S("W"), S("R"), 1.0, 0.5}};
  // One demand row: OPTISL and EVALISL take one row per SKU-location.
  n.Demand = {{S(id), S("R"), 1.0, 202401.0, 10.0, 25.0}};
  n.Inventory = {{S(id), S("R"), 1.0, 5.0, 10.0, 20.0, 1.0},
                 {S(id), S("W"), 1.0, 5.0, 10.0, 20.0, 1.0}};
  return n;
}

// Renames R in every input (or in NODEDATA only).
void RenameR(Network& n, const std::string& name, bool everywhere) {
  n.Nodes[1][1] = name;
  // Stopping here leaves the arc, demand and inventory rows naming an R that NODEDATA no longer
  // has, so the tables disagree with each other.
  if (!everywhere) return;
  n.Arcs[1][2] = name;
  for (Row& r : n.Demand) r[1] = name;
  n.Inventory[0][1] = name;
}

struct Variant {
  std::string Description;
  Network Data;
};

std::vector<Variant> Variants() {
  const double inf = std::numeric_limits<double>::infinity();
  // 2^31 is one more than the largest signed 32-bit integer, and above 2^53 a double can no longer
  // hold every integer.
  const std::vector<std::pair<std::string, Cell>> values = {
      {"missing", Null{}}, {"NaN", std::nan("")},  {"+inf", inf},
      {"-inf", -inf},      {"-0", -0.0},           {"negative", -3.0},
      {"1e308", 1e308},    {"2^31", 2147483648.0}, {"2^53", 9007199254740992.0},
      {"fraction", 2.5},
  };
  std::vector<Variant> out;
  // Adds one variant for each pair of numeric column and bad value, all in the given row. The
  // pointer to member selects the table, so the same loop serves all four. NODEDATA has 12 numeric
  // columns, which makes 120 variants per node row.
  auto numeric = [&](const char* table, std::vector<Row> Network::*rows,
                     const std::vector<std::string>& columns, std::size_t row) {
    for (std::size_t c = 0; c < columns.size(); ++c) {
      if (IsText(columns[c])) continue;
      for (const auto& [label, value] : values) {
        // Each variant starts from a fresh base network, so exactly one cell differs and a failure
        // can be traced to it by the description.
        Variant v{std::string(table) + " " + columns[c] + " " + label, BaseNetwork("")};
        (v.Data.*rows)[row][c] = value;
        out.push_back(v);
      }
    }
  };
  numeric("NODEDATA W", &Network::Nodes, kNodeColumns, 0);
  numeric("NODEDATA R", &Network::Nodes, kNodeColumns, 1);
  numeric("ARCDATA W>R", &Network::Arcs, kArcColumns, 1);
  numeric("DEMANDDATA R@1", &Network::Demand, kDemandColumns, 0);
  numeric("INVENTORYDATA R@1", &Network::Inventory, kInventoryColumns, 0);
  const std::vector<std::pair<std::string, std::string>> names = {
      {"blank", "   "},
      {"lower case", "r"},
      {"padded", "  R  "},
      {"255 bytes", std::string(255, 'r')},
      {"external", "external"}};
  for (const auto& [label, name] : names) {
    // Renaming everywhere tests the name itself; renaming in NODEDATA alone also breaks the
    // references to R.
    for (bool everywhere : {true, false}) {
      Variant v{"SKULOC " + label + (everywhere ? " everywhere" : " in NODEDATA"), BaseNetwork("")};
      RenameR(v.Data, name, everywhere);
      out.push_back(v);
    }
  }
  for (const char* policy : {"", "ss", " xx"}) {
    Variant v{std::string("POLICYTYPE '") + policy + "'", BaseNetwork("")};
    // Column 8 is POLICYTYPE$ in kNodeColumns, and row 1 is R.
    v.Data.Nodes[1][8] = std::string(policy);
    out.push_back(v);
  }
  for (const char* service : {"", " br", "zz"}) {
    Variant v{std::string("SERVICETYPE '") + service + "'", BaseNetwork("")};
    // Column 10 is SERVICETYPE$, again on R.
    v.Data.Nodes[1][10] = std::string(service);
    out.push_back(v);
  }
  return out;
}

// NETWORKID$ is the first column of all four tables, so column 0 is right whichever rows are
// passed.
void SetId(std::vector<Row>& rows, const std::string& id) {
  for (Row& r : rows) r[0] = id;
}

// Every variant as a network of its own (V000, V001, ... in variant order)
// and a valid last network, ZLAST, in one SQLite library.
struct BadValueLibrary {
  std::vector<Variant> Variants;
  std::vector<std::string> Ids;  // the variants' networks, then ZLAST
  // The order nodes, arcs, demand, inv is fixed, because Add picks the table by index.
  std::vector<TableData> Tables = {{"nodes", kNodeColumns, {}},
                                   {"arcs", kArcColumns, {}},
                                   {"demand", kDemandColumns, {}},
                                   {"inv", kInventoryColumns, {}}};

  // Inside the struct the plain name Variants means the member, so the function has to be called
  // by its qualified name.
  BadValueLibrary() : Variants(velt::e2e::Variants()) {
    for (std::size_t i = 0; i < Variants.size(); ++i) {
      const std::string number = std::to_string(i);
      // Zero padding keeps the IDs in variant order when sorted as text: 7 becomes V007 and 42
      // becomes V042. The min stops the unsigned subtraction from wrapping once a number has more
      // than three digits. ZLAST sorts after every V.
      Add(Variants[i].Data,
          "V" + std::string(3 - std::min<std::size_t>(3, number.size()), '0') + number);
    }
    Add(BaseNetwork(""), "ZLAST");
  }

 private:
  void Add(Network n, const std::string& id) {
    SetId(n.Nodes, id);
    SetId(n.Arcs, id);
    SetId(n.Demand, id);
    SetId(n.Inventory, id);
    for (auto* part : {&n.Nodes, &n.Arcs, &n.Demand, &n.Inventory}) {
      // Finds the table index by comparing addresses within the local copy n, in the same order as
      // Tables.
      const std::size_t t = part == &n.Nodes ? 0 : part == &n.Arcs ? 1 : part == &n.Demand ? 2 : 3;
      for (const Row& r : *part) Tables[t].Rows.push_back(r);
    }
    Ids.push_back(id);
  }
};

// One run mode a test, so that the nine run in parallel.
class EveryBadValueInEveryRunMode : public ::testing::TestWithParam<int> {};

TEST_P(EveryBadValueInEveryRunMode, Mode) {
  const int mode = GetParam();
  const BadValueLibrary library;
  const std::vector<Variant>& variants = library.Variants;
  const std::vector<std::string>& ids = library.Ids;

  test::TovSandbox box;
  WriteDatabase(box.Path("in.db").string(), library.Tables);

  SCOPED_TRACE(std::string("OBJECTIVE=") + kObjectives[mode]);
  std::string program =
      "LIBNAME d SQLITE 'in.db';\nLIBNAME o '.';\n"
      "PROC VELT NODEDATA=d.nodes ARCDATA=d.arcs DEMANDDATA=d.demand";
  // Modes 1 and 2 run without inventory, so there the INVENTORYDATA variants are the plain base
  // network.
  if (mode >= 3) program += " INVENTORYDATA=d.inv";
  program += std::string(" OUT=o.out MESSAGE=o.msgs MAXMESSAGES=0 OBJECTIVE=") + kObjectives[mode] +
             ";\nRUN;\n";
  // The StepRun is filled by hand because RunVelt writes its inputs as CSV, which cannot carry the
  // infinities.
  StepRun run;
  run.Result = box.Run(program);
  run.Messages = ReadCsv(box.Path("msgs.csv"));
  run.Out = ReadCsv(box.Path("out.csv"));

  // The later checks read what the step wrote, so they mean nothing unless the program ran to its
  // end.
  ASSERT_TRUE(test::RanToEnd(run.Result));
  // "runtime error" is how UndefinedBehaviorSanitizer words its reports, and names such as
  // AddressSanitizer contain the second text. Both checks matter only when the tested program is
  // built with sanitizers.
  EXPECT_FALSE(run.Result.Has("runtime error")) << run.Result.log;
  EXPECT_FALSE(run.Result.Has("Sanitizer")) << run.Result.log;
  ASSERT_TRUE(run.Out.Ok) << run.Out.Error << "\n" << run.Result.log;
  ASSERT_TRUE(run.Messages.Ok) << run.Messages.Error << "\n" << run.Result.log;

  std::set<std::string> with_messages;
  for (std::size_t r = 0; r < run.Messages.Rows.size(); ++r)
    with_messages.insert(run.Messages.Text(r, "NetworkID"));
  const std::map<std::string, std::string> statuses = run.Statuses();
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const std::string what = i < variants.size() ? variants[i].Description : "last network";
    const auto it = statuses.find(ids[i]);
    // This must be an ASSERT, since the lines below dereference the iterator.
    ASSERT_NE(it, statuses.end()) << ids[i] << " (" << what << ") has no output rows";
    // Statuses reports "MIXED" when the rows of one network disagree, so a network that is only
    // partly failed is caught here too.
    EXPECT_TRUE(it->second == "SUCCESSFUL" || it->second == "INVD_VALUE")
        << ids[i] << " (" << what << "): " << it->second;
    if (it->second == "INVD_VALUE") {
      EXPECT_TRUE(with_messages.count(ids[i]))
          << ids[i] << " (" << what << ") failed without a message";
    }
  }
  // The loop has already asserted that every ID has a status, ZLAST included, so at() finds it.
  EXPECT_EQ(statuses.at("ZLAST"), "SUCCESSFUL");
  EXPECT_TRUE(run.KeysCount());
}

// Range leaves out its upper end, giving modes 1 to 9; entry 0 of kObjectives is an empty
// placeholder.
INSTANTIATE_TEST_SUITE_P(VeltValidationRobustness, EveryBadValueInEveryRunMode,
                         ::testing::Range(1, 10), [](const ::testing::TestParamInfo<int>& info) {
                           // gtest accepts only letters, digits and underscores in these names,
                           // and they must be unique, which the objective names satisfy.
                           return std::string(kObjectives[info.param]);
                         });

// Values the row checks must turn away in every run mode that reads them,
// whatever the rest of the network: a few that would overflow a 32-bit field
// or the computations, and the reserved name.
TEST(VeltValidationRobustness, ValuesThatMustNotReachTheComputations) {
  struct Case {
    const char* Name;
    // The run modes in which the value has to fail the network; other modes are simply not tested
    // for it.
    std::vector<int> Modes;
    std::function<void(Network&)> Change;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // The lambdas address cells by position, for example Nodes[1][3] is R's LEADTIME and
  // Nodes[1][11] its PBR. The inventory case starts at mode 3, the first that is given
  // INVENTORYDATA.
  const std::vector<Case> cases = {
      {"LEADTIME 2^31",
       {1, 2, 3, 4, 5, 6, 7, 8, 9},
       [](Network& n) { n.Nodes[1][3] = 2147483648.0; }},
      {"LEADTIMEMAX 2^53", {3, 5, 6, 7, 9}, [](Network& n) { n.Nodes[1][5] = 9007199254740992.0; }},
      {"PBR 2^31", {1, 2, 3, 4, 5, 6, 7, 8, 9}, [](Network& n) { n.Nodes[1][11] = 2147483648.0; }},
      {"BATCHSIZE 2^53",
       {3, 4, 5, 6, 7, 8, 9},
       [](Network& n) { n.Nodes[1][12] = 9007199254740992.0; }},
      {"DEMANDDATA PERIOD 2^31",
       {3, 4, 5, 6, 7, 8, 9},
       [](Network& n) { n.Demand[0][2] = 2147483648.0; }},
      {"INVENTORYDATA PERIOD 2^53",
       {3, 4, 5, 6, 7, 8, 9},
       [](Network& n) { n.Inventory[0][2] = 9007199254740992.0; }},
      {"MEAN 1e308", {1, 2, 3, 4, 5, 6, 7, 8, 9}, [](Network& n) { n.Demand[0][4] = 1e308; }},
      {"HOLDINGCOST +inf", {1, 2, 3, 4, 6, 7, 8, 9}, [inf](Network& n) { n.Nodes[1][6] = inf; }},
      {"QUANTITY 1e308", {1, 2, 3, 4, 5, 6, 7, 8, 9}, [](Network& n) { n.Arcs[1][3] = 1e308; }},
      {"SKULOC external",
       {1, 2, 3, 4, 5, 6, 7, 8, 9},
       [](Network& n) { RenameR(n, "external", true); }},
  };
  test::TovSandbox box;
  for (const Case& c : cases) {
    Network n = BaseNetwork("N1");
    c.Change(n);
    std::vector<TableData> tables = {{"nodes", kNodeColumns, n.Nodes},
                                     {"arcs", kArcColumns, n.Arcs},
                                     {"demand", kDemandColumns, n.Demand},
                                     {"inv", kInventoryColumns, n.Inventory}};
    // All cases share one sandbox, and CREATE TABLE would fail on the tables left by the case
    // before.
    std::filesystem::remove(box.Path("in.db"));
    WriteDatabase(box.Path("in.db").string(), tables);
    for (int mode : c.Modes) {
      SCOPED_TRACE(std::string(c.Name) + ", OBJECTIVE=" + kObjectives[mode]);
      std::string program =
          "LIBNAME d SQLITE 'in.db';\nLIBNAME o '.';\n"
          "PROC VELT NODEDATA=d.nodes ARCDATA=d.arcs DEMANDDATA=d.demand";
      if (mode >= 3) program += " INVENTORYDATA=d.inv";
      program +=
          std::string(" OUT=o.out MESSAGE=o.msgs OBJECTIVE=") + kObjectives[mode] + ";\nRUN;\n";
      // Without this, a run that wrote no output could pass on the rows of the mode before it.
      std::filesystem::remove(box.Path("out.csv"));
      StepRun run;
      run.Result = box.Run(program);
      run.Out = ReadCsv(box.Path("out.csv"));
      // Comparing the whole map also rules out extra networks and a "MIXED" status.
      EXPECT_EQ(run.Statuses(), (std::map<std::string, std::string>{{"N1", "INVD_VALUE"}}))
          << run.Result.log;
    }
  }
}

}  // namespace
}  // namespace tov::velt::e2e
