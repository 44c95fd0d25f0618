// Fuzz harness of PROC GANTOR: the input is decoded into an objective (MAX,
// MIN, EVAL or none), the service type, BUDGET=, SYSTEMSL=, the demand
// model, MINCV=, MAXCV= and MAXMESSAGES=, and one DATA= table of one to ten
// items given in memory, with optional variables present or not and cells
// drawn from the ranges the row checks accept mixed with edge values, up to
// the largest demands and lead times accepted. MAXUNITS= (at most 100000)
// keeps the greedy search, which adds one unit at a time, within the time
// limit whatever the demand. Some inputs fail the module's memory after N
// allocations.
//
// What must hold: no sanitizer report, the step ends through the host with
// code 0 (3000 for statements the parser refuses, 1016 when memory was made
// to fail) and leaves nothing for the host to clean up; the host variable
// GANTOR holds "STATUS=" and one of the status words; with SUCCESSFUL,
// every numeric value of OUT=, CURVE=, SYSOUT= and INDOUT= is finite, ready
// and fill rates are in [0, 1], backorder ratios (a backlog counted in
// periods of demand) and levels are not below 0, and the fitted type is one
// of 1 to 7; OUT= and INDOUT= hold one row per item; CURVE= holds at most
// MAXUNITS= + 2 rows (the start, one row a unit, a last-unit replacement).
// With any other status OUT=, SYSOUT= and INDOUT= hold no rows.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "procedure_fuzz.h"

namespace {

using tov::fuzz::Bytes;
using tov::fuzz::Draw;
using tov::fuzz::Range;
using tov::host::MemoryColumn;
using tov::host::MemoryTable;

std::string Num(double x) {
  return tov::host::NumberToText(x);
}

enum Col {
  kSku,
  kMean,
  kVar,
  kUnit,
  kHold,
  kPen,
  kLead,
  kWeight,
  kMinSl,
  kOutl,
  kMaxStock,
  kFlag,
  kCols
};
const char* const kColNames[kCols] = {"SkuLoc",      "DemandMean",  "DemandVar", "UnitCost",
                                      "HoldingCost", "PenaltyCost", "Leadtime",  "WeightFactor",
                                      "MinSL",       "Outl",        "MaxStock",  "Flag"};

struct Decoded {
  std::string program;
  int objective = 1;  // 1 MAX, -1 MIN, 0 EVAL
  int items = 0;
  int64_t max_units = 0;
  uint64_t fail_alloc = 0;
  bool fail_all = false;
  MemoryTable data;
};

Decoded Decode(Bytes& in) {
  Decoded d;
  const uint8_t o1 = in.U8();
  in.SetEdges();
  std::string opts;
  switch (o1 & 3) {
    case 0:
      opts += " objective=max";
      d.objective = 1;
      break;
    case 1:
      opts += " objective=min";
      d.objective = -1;
      break;
    case 2:
      opts += " objective=eval";
      d.objective = 0;
      break;
    default:
      d.objective = 1;
      break;  // MAX by default
  }
  if (o1 & 0x0c) {
    static const char* const kTypes[] = {"", "rr", "fr", "br"};
    opts += std::string(" servicetype=") + kTypes[(o1 >> 2) & 3];
  }
  if (o1 & 0x30) opts += (o1 & 0x30) == 0x10 ? " demandmodel=continuous" : " demandmodel=discrete";
  const uint8_t o2 = in.U8();
  // The budget buys at most a few thousand units (unit costs are at least
  // 0.05); edge budgets are the ones the option check must refuse.
  if (d.objective == 1 && !(o2 & 0x01 && in.Bend(16))) {
    const uint8_t b = in.U8();
    static const char* const kEdgeBudgets[] = {"0", "1e38", "1.1e38", "0.001", "-5"};
    opts += " budget=" + (b < 240 ? Num(20 + in.U16() % 3000) : std::string(kEdgeBudgets[b % 5]));
  }
  if (o2 & 0x02) {
    const uint8_t s = in.U8();
    static const char* const kEdgeTargets[] = {"0", "1", "1e-7", "0.9999999", "0.99999999", "2"};
    opts +=
        " systemsl=" + (s < 232 ? Num(0.3 + 0.69 * s / 232.0) : std::string(kEdgeTargets[s % 6]));
  }
  if (o2 & 0x04) opts += " mincv=" + Num(0.001 + in.U8() / 255.0 * 0.3);
  if (o2 & 0x08) opts += " maxcv=" + Num(0.2 + in.U8() / 64.0);
  opts += " maxmessages=" + std::to_string((o2 >> 4) & 3);
  const uint8_t o3 = in.U8();
  const bool curve = (o3 & 0x01) != 0;
  const bool message = (o3 & 0x02) != 0;
  const bool sysout = d.objective != 0 || !in.Bend(24);
  const bool indout = d.objective != 0 || !in.Bend(24);
  if ((o3 & 0x1c) == 0x1c) d.fail_alloc = 1 + in.U16() % 600;
  d.fail_all = (o3 & 0x20) == 0;

  const uint16_t mask = in.U16();
  std::vector<bool> present(kCols, true);
  for (int k = kWeight; k < kCols; ++k) present[k] = ((mask >> k) & 1) != 0;
  if (in.Bend(32)) present[in.Below(kWeight)] = false;  // a required variable missing

  std::vector<MemoryColumn> cols;
  for (int k = 0; k < kCols; ++k)
    cols.push_back(k == kSku ? tov::fuzz::TextColumn(kColNames[k])
                             : tov::fuzz::NumberColumn(kColNames[k]));
  if (in.Bend(48)) cols[kMean] = tov::fuzz::TextColumn("DemandMean");  // the wrong type

  // Demands up to the largest accepted (2147483647 a period) and lead times
  // of any length: MAXUNITS= bounds the units a run adds.
  const Range kMeanR{0.05, 30, false};
  const Range kVarR{0, 300, false};
  const Range kUnitR{0.05, 20, false};
  const Range kCostR{0.01, 10, false};
  const Range kLeadR{0, 6, true};
  const Range kWeightR{0.1, 5, false};
  const Range kMinSlR{0.01, 0.99, false};
  const Range kOutlR{0, 60, true};
  const Range kMaxStockR{1, 200, true};
  const int n = 1 + static_cast<int>(in.Below(10));
  d.items = n;
  const std::vector<std::string> kNames = {"P1", "P2", "P3", "  P4", "p5", "P6"};
  for (int i = 0; i < n; ++i) {
    cols[kSku].Texts.push_back(in.Bend(8) ? tov::fuzz::DrawName(in, kNames)
                                          : "I" + std::to_string(i + 1));
    const double m = Draw(in, kMeanR);
    const double v =
        std::isfinite(m) && in.U8() < 200 ? m * (0.2 + in.U8() / 64.0) : Draw(in, kVarR);
    if (cols[kMean].Var.type == tov::host::VarType::Character)
      cols[kMean].Texts.push_back(Num(m));
    else
      cols[kMean].Numbers.push_back(m);
    cols[kVar].Numbers.push_back(v);
    cols[kUnit].Numbers.push_back(Draw(in, kUnitR));
    cols[kHold].Numbers.push_back(Draw(in, kCostR));
    cols[kPen].Numbers.push_back(Draw(in, Range{0.5, 50, false}));
    cols[kLead].Numbers.push_back(Draw(in, kLeadR));
    cols[kWeight].Numbers.push_back(Draw(in, kWeightR));
    cols[kMinSl].Numbers.push_back(Draw(in, kMinSlR));
    cols[kOutl].Numbers.push_back(Draw(in, kOutlR));
    cols[kMaxStock].Numbers.push_back(in.Bit() ? tov::fuzz::Missing() : Draw(in, kMaxStockR));
    cols[kFlag].Numbers.push_back(in.U8() < 220 ? 0.0 : Draw(in, Range{0, 1, true}));
  }
  // Drawn after the items, so that inputs kept before keep their meaning
  // (an input that ends here gets no large demand and the widest limit):
  // now and then one item with a large demand, spread evenly over the
  // decades up to 2^31, and its variance; then MAXUNITS=, small ones making
  // the limit's refusal frequent (1 refuses every unit).
  const uint8_t big = in.U8();
  if (big != 0 && cols[kMean].Var.type == tov::host::VarType::Numeric) {
    const auto j = static_cast<std::size_t>(big % n);
    const double m = std::pow(10.0, 9.33 * in.U16() / 65535.0);
    cols[kMean].Numbers[j] = m;
    cols[kVar].Numbers[j] = m * (0.2 + in.U8() / 16.0);
  }
  const uint16_t units = in.U16();
  d.max_units =
      units == 0 ? 100000 : ((units & 0x8000) != 0 ? 1 + (units & 0x3f) : units % 20000 + 1);
  opts += " maxunits=" + std::to_string(d.max_units);

  d.data.Rows = n;
  for (int k = 0; k < kCols; ++k)
    if (present[k]) d.data.Columns.push_back(std::move(cols[k]));

  std::string program = "proc gantor data=f.items" + opts + " out=f.out";
  if (curve) program += " curve=f.curve";
  if (message) program += " message=f.msg";
  if (sysout) program += " sysout=f.sysout";
  if (indout) program += " indout=f.indout";
  program += ";\nrun;\n";
  d.program = program;
  return d;
}

// Every numeric cell of t finite; the named checks on their columns.
void CheckTable(const MemoryTable& t, const std::vector<std::string>& rates,
                const std::vector<std::string>& non_negative, const std::string& context) {
  for (int64_t r = 0; r < t.Rows; ++r) {
    for (const MemoryColumn& c : t.Columns) {
      if (c.Var.type != tov::host::VarType::Numeric) continue;
      const double x = c.Numbers[static_cast<std::size_t>(r)];
      const std::string where = c.Var.name + "\n" + tov::fuzz::RowText(t, r) + "\n" + context;
      TOV_FUZZ_CHECK(!tov::host::IsMissing(x), "missing or not finite: " + where);
      for (const std::string& n : rates)
        if (n == c.Var.name)
          TOV_FUZZ_CHECK(tov::fuzz::IsRate(x), "a rate outside [0, 1]: " + where);
      for (const std::string& n : non_negative)
        if (n == c.Var.name)
          TOV_FUZZ_CHECK(x >= -tov::fuzz::kRateSlack, "a negative value: " + where);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tov::fuzz::KeepModuleLoaded("gantor.so");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tov::fuzz::KeepModuleLoaded("gantor.so");
  Bytes in(data, size);
  Decoded d = Decode(in);
  std::vector<std::pair<std::string, MemoryTable>> tables;
  tables.emplace_back("items", std::move(d.data));
  const tov::fuzz::RunOutcome out =
      tov::fuzz::RunInMemory(d.program, std::move(tables),
                             {"out", "curve", "sysout", "indout", "msg"}, d.fail_alloc, d.fail_all);
  std::vector<int> codes = {3000};
  if (d.fail_alloc != 0) codes.push_back(1016);
  tov::fuzz::CheckStepEnded(out, "GANTOR", codes, d.program);
  const std::string context = d.program + tov::fuzz::Joined(out.log);

  auto var = out.variables.find("GANTOR");
  auto table = [&](const char* name) -> const MemoryTable* {
    auto t = out.tables.find(name);
    return t == out.tables.end() ? nullptr : t->second.get();
  };
  if (var == out.variables.end()) {
    // Only a step that never got to publish its status (the statements did
    // not parse, or memory failed before) leaves no status.
    return 0;
  }
  const std::string& status = var->second;
  static const char* const kWords[] = {"SUCCESSFUL",   "DATA_ERROR",   "INFEASIBLE",
                                       "MEMORY_ERROR", "SYNTAX_ERROR", "UNKOWN_ERROR"};
  bool known = false;
  for (const char* w : kWords) known = known || status == std::string("STATUS=") + w;
  TOV_FUZZ_CHECK(known, "an unknown status: " + status + "\n" + context);
  if (status != "STATUS=SUCCESSFUL") {
    for (const char* name : {"out", "sysout", "indout"})
      if (const MemoryTable* t = table(name))
        TOV_FUZZ_CHECK(t->Rows == 0,
                       std::string("rows in ") + name + " of a failed run\n" + context);
    return 0;
  }
  if (d.objective != 0) {
    const MemoryTable* o = table("out");
    TOV_FUZZ_CHECK(o != nullptr && o->Rows == d.items, "OUT= without one row per item\n" + context);
    CheckTable(*o, {"READYRATE", "FILLRATE"}, {"ORDERUPTOLEVEL", "BACKORDERRATIO", "PURCHASECOST"},
               context);
    if (const MemoryTable* c = table("curve")) {
      CheckTable(*c, {"SYS_READYRATE"}, {}, context);
      TOV_FUZZ_CHECK(c->Rows <= d.max_units + 2,
                     "CURVE= with more rows than MAXUNITS= allows\n" + context);
    }
  } else {
    const MemoryTable* s = table("sysout");
    const MemoryTable* i = table("indout");
    TOV_FUZZ_CHECK(s != nullptr && s->Rows == 1, "SYSOUT= without its row\n" + context);
    TOV_FUZZ_CHECK(i != nullptr && i->Rows == d.items,
                   "INDOUT= without one row per item\n" + context);
    CheckTable(*s, {"SYS_RR", "SYS_FR"}, {"SYS_BR", "SYS_BUDGET"}, context);
    CheckTable(*i, {"RR", "FR"}, {"ORDERQTY", "BR", "BUDGET"}, context);
    const MemoryColumn* type = tov::fuzz::Column(*i, "D_TYPE");
    TOV_FUZZ_CHECK(type != nullptr, "INDOUT= without D_TYPE\n" + context);
    for (double t : type->Numbers)
      TOV_FUZZ_CHECK(t >= 1 && t <= 7 && t == static_cast<int>(t),
                     "a fitted type outside 1 to 7\n" + context);
  }
  return 0;
}
