// Fuzz harness of PROC VELT: the input is decoded into a run mode, the
// step's options (a small HORIZON= and REPLICATIONS=, the demand model,
// policy parameter, algorithm, seed, hidden options) and one to three small
// networks given as in-memory NODEDATA=, ARCDATA=, DEMANDDATA= and
// INVENTORYDATA= tables, with optional variables present or not and cells
// drawn from the ranges the row checks accept mixed with edge values. Most
// networks are trees fed from EXTERNAL, so that most inputs pass the checks
// and reach the pipelines (sampling, simulation, rationing, the closed form,
// the service-level search, the output rows); now and then a name, an arc
// or a network identifier is bent to reach the linking and network checks.
// Some inputs fail the module's memory after N allocations.
//
// What must hold: no sanitizer report, the step ends through the host with
// code 0 (3000 for statements the parser refuses, 1016 when memory was made
// to fail) and leaves nothing for the host to clean up; every OUT= row whose
// _STATUS_ is "SUCCESSFUL" has every numeric value finite, or missing only
// in a column where the layout allows missing (levels outside order periods,
// safety stock and optimal receipt with them, the per-period rates of the
// simulating modes, the first-period-only order columns), ready and fill
// rates in [0, 1], backorder ratios (a backlog counted in periods of demand,
// not a fraction) not below 0, and variances not below 0.
#include <algorithm>
#include <cstdint>
#include <set>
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

const char* const kModes[] = {
    "",           "OPTISL",       "EVALISL",          "OPTPOLICY", "CREATEORDER",
    "PREDICTKPI", "POLICY_ORDER", "POLICY_ORDER_KPI", "ORDER_KPI", "OPTIMIZATION"};

std::string Num(double x) {
  return tov::host::NumberToText(x);
}

// One table under construction: named columns, some left out.
struct Table {
  MemoryTable t;
  std::vector<bool> present;
  void Add(MemoryColumn c, bool keep) {
    t.Columns.push_back(std::move(c));
    present.push_back(keep);
  }
  MemoryColumn& operator[](std::size_t k) { return t.Columns[k]; }
  // The table as handed to the library: the columns kept.
  MemoryTable Done() {
    MemoryTable out;
    out.Rows = t.Rows;
    for (std::size_t k = 0; k < t.Columns.size(); ++k)
      if (present[k]) out.Columns.push_back(std::move(t.Columns[k]));
    return out;
  }
};

// Column indices of the node table.
enum NodeCol {
  kNetId,
  kSku,
  kLt,
  kHc,
  kSl,
  kSlType,
  kLtMin,
  kLtMax,
  kFc,
  kPolicy,
  kPbr,
  kBatch,
  kOrderMin,
  kOrderMax,
  kNrp,
  kDit,
  kDesc,
  kNodeCols
};
enum ArcCol { kArcNet, kPred, kSucc, kQty, kPsCost, kArcCols };
enum DemCol { kDemNet, kDemSku, kPeriod, kPeriodDesc, kMean, kVar, kDemCols };
enum InvCol { kInvNet, kInvSku, kInvPeriod, kAmount, kRol, kOutl, kFlag, kInvCols };

struct Decoded {
  int mode = 3;
  int horizon = 4;  // as the module will see it (for the decode only)
  std::string program;
  bool inventory = false;
  bool spo = false;
  uint64_t fail_alloc = 0;
  bool fail_all = false;  // and every allocation after the Nth
  Table nodes, arcs, demand, inv;
};

void AddText(Table& tb, int col, const std::string& v) {
  tb[col].Texts.push_back(v);
}
void AddNum(Table& tb, int col, double v) {
  tb[col].Numbers.push_back(v);
}

Decoded Decode(Bytes& in) {
  Decoded d;
  d.mode = 1 + static_cast<int>(in.Below(9));
  in.SetEdges();
  const int mode = d.mode;
  const bool policy_modes = mode >= 3;

  // Options.
  std::string opts;
  const uint8_t how = in.U8();
  if (how < 240) {
    opts += std::string(" objective=") + kModes[mode];
  } else if (mode == 9) {
    opts += " optimization";
  } else if (mode == 5) {
    opts += " evaluation";
  } else {
    opts += std::string(" objective=") + kModes[mode];
  }
  {
    const uint8_t h = in.U8();
    static const int kEdgeHorizons[] = {1, 12, 0, 24};
    d.horizon = h < 240 ? 1 + h % 6 : kEdgeHorizons[h % 4];
    opts += " horizon=" + std::to_string(d.horizon);
    const uint8_t r = in.U8();
    static const char* const kEdgeReps[] = {"0", "1", "200", "2147483647", "3000000000"};
    opts += " replications=" + (r < 240 ? std::to_string(1 + r % 24) : kEdgeReps[r % 5]);
  }
  const uint8_t o1 = in.U8();
  const uint8_t o2 = in.U8();
  if (o1 & 0x03) opts += (o1 & 0x03) == 1 ? " demandmodel=continuous" : " demandmodel=discrete";
  if (o1 & 0x0c) opts += (o1 & 0x0c) == 4 ? " policyparm=integer" : " policyparm=double";
  if (o1 & 0x30) {
    static const char* const kAlg[] = {"", "closeform", "location", "network"};
    opts += std::string(" algorithm$=") + kAlg[(o1 >> 4) & 3];
  }
  if (o1 & 0x40) opts += " lookuptable=yes";
  const bool single = (o2 & 0x07) == 0x07;
  if (single) opts += " singleechelon=yes";
  if (o2 & 0x08) opts += " mincv=" + Num(0.001 + in.U8() / 255.0 * 0.3);
  if (o2 & 0x10) opts += " maxcv=" + Num(0.2 + in.U8() / 64.0);
  if (o2 & 0x20) opts += " stationary$=" + Num(in.U8() / 128.0);
  if ((o2 & 0xc0) == 0xc0) opts += " networkcnt=" + std::to_string(1 + in.U8() % 3);
  const uint8_t o3 = in.U8();
  opts += " maxmessages=" + std::to_string(o3 & 0x03);
  const bool message = (o3 & 0x04) != 0;
  if ((o3 & 0x18) == 0x18) opts += " forecastinterval=" + std::to_string(1 + in.U8() % 3);
  std::string hidden = " randseed=" + std::to_string(in.U16());
  d.spo = (o3 & 0x20) != 0;
  if (d.spo) hidden += " spo$=yes";
  if (o3 & 0x40) hidden += " amtlength=horizon";
  if (o3 & 0x80) hidden += " pbroverride=no";
  const uint8_t o4 = in.U8();
  if (o4 & 0x01) hidden += " optislbuffer=" + Num(in.U8() / 1024.0);
  // Memory: now and then the Nth allocation fails, and (mostly) every one
  // after it, as when the host runs out.
  if ((o4 & 0x1e) == 0x1e) d.fail_alloc = 1 + in.U16() % 3000;
  d.fail_all = (o4 & 0x20) == 0;

  // Which inputs and optional variables there are.
  d.inventory = mode >= 4 && mode <= 8 ? !in.Bend(64) : (policy_modes && in.Bit());
  const uint32_t mask = in.U32();
  auto opt = [&](int bit) { return ((mask >> bit) & 1) != 0; };
  const bool drop_required = in.Bend(48);
  const int dropped = drop_required ? static_cast<int>(in.Below(5)) : -1;

  Table& nt = d.nodes;
  nt.Add(tov::fuzz::TextColumn("NETWORKID"), dropped != 0);
  nt.Add(tov::fuzz::TextColumn("SKULOC"), dropped != 1);
  nt.Add(tov::fuzz::NumberColumn("LEADTIME"), dropped != 2);
  nt.Add(tov::fuzz::NumberColumn("HOLDINGCOST"), dropped != 3);
  nt.Add(tov::fuzz::NumberColumn("SERVICELEVEL"), dropped != 4);
  nt.Add(tov::fuzz::TextColumn("SLTYPE"), opt(0));
  nt.Add(tov::fuzz::NumberColumn("LEADTIMEMIN"), opt(1));
  nt.Add(tov::fuzz::NumberColumn("LEADTIMEMAX"), opt(2));
  nt.Add(tov::fuzz::NumberColumn("FIXEDCOST"), opt(3));
  nt.Add(tov::fuzz::TextColumn("POLICY"), opt(4));
  nt.Add(tov::fuzz::NumberColumn("PBR"), opt(5));
  nt.Add(tov::fuzz::NumberColumn("BATCHSIZE"), opt(6));
  nt.Add(tov::fuzz::NumberColumn("ORDERMIN"), opt(7));
  nt.Add(tov::fuzz::NumberColumn("ORDERMAX"), opt(8) && opt(9));
  nt.Add(tov::fuzz::NumberColumn("NEXTREPLENISH"), opt(10));
  nt.Add(tov::fuzz::NumberColumn("DEMANDINTERVAL"), opt(11) && opt(12));
  nt.Add(tov::fuzz::TextColumn("DESCRIPTION"), opt(13));

  Table& at = d.arcs;
  at.Add(tov::fuzz::TextColumn("NETWORKID"), true);
  at.Add(tov::fuzz::TextColumn("PREDECESSOR"), true);
  at.Add(tov::fuzz::TextColumn("SUCCESSOR"), true);
  at.Add(tov::fuzz::NumberColumn("QUANTITY"), opt(14));
  at.Add(tov::fuzz::NumberColumn("PIPELINECOST"), opt(15));

  Table& dt = d.demand;
  const bool period = policy_modes ? !opt(16) || opt(17) : opt(16);
  dt.Add(tov::fuzz::TextColumn("NETWORKID"), true);
  dt.Add(tov::fuzz::TextColumn("SKULOC"), true);
  dt.Add(tov::fuzz::NumberColumn("PERIOD"), period);
  dt.Add(tov::fuzz::NumberColumn("PERIODDESC"), opt(18));
  dt.Add(tov::fuzz::NumberColumn("MEAN"), true);
  dt.Add(tov::fuzz::NumberColumn("VARIANCE"), true);

  Table& it = d.inv;
  const bool inv_period = !opt(19) || opt(20);
  it.Add(tov::fuzz::TextColumn("NETWORKID"), true);
  it.Add(tov::fuzz::TextColumn("SKULOC"), true);
  it.Add(tov::fuzz::NumberColumn("PERIOD"), inv_period);
  it.Add(tov::fuzz::NumberColumn("AMOUNT"), !opt(21) || opt(22) || mode == 4 || mode >= 6);
  it.Add(tov::fuzz::NumberColumn("REORDERLEVEL"), true);
  it.Add(tov::fuzz::NumberColumn("ORDERUPTOLEVEL"), true);
  it.Add(tov::fuzz::NumberColumn("ORDERFLAG"), opt(23));

  // Value ranges. Costs between 1e6 and the huge-value guard open a fault
  // not mended yet and are drawn within a cap unless TOV_FUZZ_KNOWN=1
  // (procedure_fuzz.h). Values above the guard, which the row checks
  // refuse, are drawn as they come; demand means and variances, arc
  // quantities, lead times, PBR, NEXTREPLENISH, order sizes, amounts and
  // levels are drawn uncapped (the row checks bound them: messages 1041 and
  // 1043, and 1046 a supplier's demand from its successors).
  const double h = d.horizon > 0 ? d.horizon : 1;
  constexpr double kBig = 1e6;
  const Range kLead{0, 4, true};
  const Range kHold{0.1, 10, false, kBig, true};
  const Range kFixed{0, 50, false, kBig, true};
  const Range kPbrR{1, 3, true};
  const Range kBatchR{1, 6, true};
  const Range kMinR{0, 20, false};
  const Range kMaxR{400, 5000, false, kBig, true};
  const Range kNrpR{1, h, true};
  const Range kDitR{1, 4, false, kBig, true};
  const Range kQtyR{0.5, 3, false};
  const Range kPsR{0, 5, false, kBig, true};
  const Range kMeanR{0, 40, false};
  const Range kVarR{0, 400, false};
  const Range kAmtR{0, 60, false};
  const Range kLevelR{-1, 80, false};
  const Range kSlR{0.5, 0.99, false, kBig, true};
  const Range kSlBrR{0.01, 2, false, kBig, true};

  static const char* const kSlTypes[] = {"RR", "FR", "BR", "WT", "", "fr ", "Xy"};
  static const char* const kPolicies[] = {"BS", "SS", "", " ss", "QQ"};
  const std::vector<std::string> kNames = {"A", "B", "C", "D", "E", "F", "G"};

  const int networks = 1 + static_cast<int>(in.Below(3));
  for (int net = 0; net < networks; ++net) {
    std::string id = "N" + std::to_string(net + 1);
    if (in.Bend(64)) id = tov::fuzz::DrawName(in, {"N1", " N1 ", "n1", "N2"});
    const int n = 1 + static_cast<int>(in.Below(5));
    const int base = static_cast<int>(in.Below(7));
    std::vector<std::string> names;
    for (int i = 0; i < n; ++i) {
      std::string name = kNames[(base + i) % kNames.size()];
      if (in.Bend(32)) name = tov::fuzz::DrawName(in, kNames);
      names.push_back(name);
    }
    // A tree from EXTERNAL: node 0 is the root, each later node hangs below
    // an earlier one; leaves face the demand.
    std::vector<int> parent(n, -1);
    std::vector<bool> has_child(n, false);
    for (int i = 1; i < n; ++i) {
      parent[i] = static_cast<int>(in.Below(static_cast<uint32_t>(i)));
      has_child[parent[i]] = true;
    }

    // Nodes.
    for (int i = 0; i < n; ++i) {
      ++nt.t.Rows;
      AddText(nt, kNetId, in.Bend(128) ? std::string() : id);
      AddText(nt, kSku, names[i]);
      const double lt = Draw(in, kLead);
      AddNum(nt, kLt, lt);
      // Holding costs fall toward the supplier, as the echelon check wants.
      AddNum(nt, kHc, Draw(in, kHold) + (has_child[i] ? 0 : 10));
      const std::string sltype = kSlTypes[in.Bend(8) ? 5 + in.Below(2) : in.Below(5)];
      AddText(nt, kSlType, sltype);
      const bool br = sltype == "BR" && nt.present[kSlType];
      AddNum(nt, kSl, Draw(in, br ? kSlBrR : kSlR));
      AddNum(nt, kLtMin,
             std::isfinite(lt) && !in.Bend(8) ? std::max(0.0, lt - in.Below(2)) : Draw(in, kLead));
      AddNum(nt, kLtMax, std::isfinite(lt) && !in.Bend(8) ? lt + in.Below(3) : Draw(in, kLead));
      AddNum(nt, kFc, Draw(in, kFixed));
      AddText(nt, kPolicy, kPolicies[in.Bend(8) ? 3 + in.Below(2) : in.Below(3)]);
      AddNum(nt, kPbr, Draw(in, kPbrR));
      AddNum(nt, kBatch, Draw(in, kBatchR));
      AddNum(nt, kOrderMin, Draw(in, kMinR));
      AddNum(nt, kOrderMax, Draw(in, kMaxR));
      AddNum(nt, kNrp, Draw(in, kNrpR));
      AddNum(nt, kDit, in.Bit() ? 1.0 : Draw(in, kDitR));
      AddText(nt, kDesc, in.Bit() ? "node " + names[i] : std::string());
    }

    // Arcs (the tree's, then now and then a bent one).
    auto arc = [&](const std::string& pred, const std::string& succ) {
      ++at.t.Rows;
      AddText(at, kArcNet, id);
      AddText(at, kPred, pred);
      AddText(at, kSucc, succ);
      AddNum(at, kQty, in.Bit() ? 1.0 : Draw(in, kQtyR));
      AddNum(at, kPsCost, Draw(in, kPsR));
    };
    for (int i = 0; i < n; ++i) {
      if (in.Bend(48)) continue;  // a node without supplier
      arc(parent[i] < 0 ? std::string(in.Bend(16) ? " external" : "EXTERNAL") : names[parent[i]],
          names[i]);
    }
    if (in.Bend(24)) {
      const int a = static_cast<int>(in.Below(static_cast<uint32_t>(n)));
      const int b = static_cast<int>(in.Below(static_cast<uint32_t>(n)));
      arc(in.Bit() ? names[a] : tov::fuzz::DrawName(in, kNames), names[b]);
    }
    // ARCDATA= needs rows, also where SINGLEECHELON= generates the arcs.
    if (at.t.Rows == 0) arc("EXTERNAL", names[0]);

    // Demand: leaves always, other nodes now and then; one row per period
    // when PERIOD is present (some periods left out, one now and then past
    // the horizon).
    const int periods = period ? static_cast<int>(h) : 1;
    bool any = false;
    for (int i = 0; i < n; ++i) {
      if (has_child[i] && !in.OneIn(6)) continue;
      for (int p = 1; p <= periods; ++p) {
        if (p > 1 && in.OneIn(6)) continue;
        ++dt.t.Rows;
        any = true;
        AddText(dt, kDemNet, id);
        AddText(dt, kDemSku, in.Bend(64) ? tov::fuzz::DrawName(in, kNames) : names[i]);
        AddNum(dt, kPeriod, in.Bend(32) ? Draw(in, Range{0, h + 2, false}) : p);
        AddNum(dt, kPeriodDesc, in.Bend(32) ? Draw(in, Range{0, 1, false, kBig, true}) : 100.0 + p);
        const double m = Draw(in, kMeanR);
        AddNum(dt, kMean, m);
        if (std::isfinite(m) && in.U8() < 200) {
          const double cv = 0.05 + in.U8() / 255.0;
          AddNum(dt, kVar, (cv * m) * (cv * m));
        } else {
          AddNum(dt, kVar, Draw(in, kVarR));
        }
      }
    }
    if (!any) {
      ++dt.t.Rows;
      AddText(dt, kDemNet, id);
      AddText(dt, kDemSku, names[n - 1]);
      AddNum(dt, kPeriod, 1);
      AddNum(dt, kPeriodDesc, 101);
      AddNum(dt, kMean, 10);
      AddNum(dt, kVar, 25);
    }

    // Inventory: per node and period, levels in order (reorder level below
    // the order-up-to level) mostly.
    if (d.inventory) {
      const int iperiods = inv_period ? static_cast<int>(h) : 1;
      for (int i = 0; i < n; ++i) {
        if (in.Bend(32)) continue;
        for (int p = 1; p <= iperiods; ++p) {
          if (p > 1 && in.OneIn(5)) continue;
          ++it.t.Rows;
          AddText(it, kInvNet, id);
          AddText(it, kInvSku, in.Bend(64) ? tov::fuzz::DrawName(in, kNames) : names[i]);
          AddNum(it, kInvPeriod, in.Bend(32) ? Draw(in, Range{0, h + 2, false}) : p);
          AddNum(it, kAmount, Draw(in, kAmtR));
          const uint8_t lv = in.U8();
          if (lv < 24) {
            AddNum(it, kRol, tov::fuzz::Missing());
            AddNum(it, kOutl, tov::fuzz::Missing());
          } else {
            const double rol = Draw(in, kLevelR);
            AddNum(it, kRol, rol);
            AddNum(it, kOutl,
                   !in.Bend(16) && std::isfinite(rol) ? rol + 1 + in.U8() % 40 : Draw(in, kLevelR));
          }
          AddNum(it, kFlag,
                 in.Bend(8) ? Draw(in, Range{0, 1, true, kBig, true}) : (in.Bit() ? 1.0 : 0.0));
        }
      }
    }
  }

  std::string program = "proc velt" + opts + " nodedata=f.nodes arcdata=f.arcs demanddata=f.demand";
  if (d.inventory) program += " inventorydata=f.inv";
  program += " out=f.out";
  if (message) program += " message=f.msg";
  program += ";\n  hidden /" + hidden + ";\nrun;\n";
  d.program = program;
  return d;
}

// Columns of a SUCCESSFUL row that may hold missing values, by run mode.
bool MayBeMissing(const std::string& col, int mode) {
  static const std::set<std::string> kLevels = {"ReorderLevel", "OrderUpToLevel", "SafetyStock",
                                                "OptimalReceipt", "PeriodDesc"};
  if (kLevels.count(col)) return true;
  const bool simulated = mode == 5 || mode == 7 || mode == 8;
  if (simulated && (col == "ReadyRate" || col == "FillRate" || col == "BackorderRatio"))
    return true;
  // Columns of the first period only.
  if ((mode >= 5 && mode <= 8) &&
      (col == "OrderQuantity" || col == "AllocatedQuantity" || col == "UnitPenaltyCost"))
    return true;
  return false;
}

void CheckOutput(const MemoryTable& t, int mode, const std::string& context) {
  const MemoryColumn* status = tov::fuzz::Column(t, "_STATUS_");
  TOV_FUZZ_CHECK(status != nullptr, "OUT= has no _STATUS_ column\n" + context);
  for (int64_t r = 0; r < t.Rows; ++r) {
    const std::string& st = status->Texts[static_cast<std::size_t>(r)];
    TOV_FUZZ_CHECK(st == "SUCCESSFUL" || st == "INVD_VALUE" || st == "OUT_OF_MEM",
                   "an unknown status\n" + tov::fuzz::RowText(t, r) + "\n" + context);
    if (st != "SUCCESSFUL") continue;
    for (const MemoryColumn& c : t.Columns) {
      if (c.Var.type != tov::host::VarType::Numeric) continue;
      const double x = c.Numbers[static_cast<std::size_t>(r)];
      const std::string where =
          c.Var.name + " of a SUCCESSFUL row\n" + tov::fuzz::RowText(t, r) + "\n" + context;
      if (tov::host::IsMissing(x)) {
        TOV_FUZZ_CHECK(MayBeMissing(c.Var.name, mode), "missing or not finite: " + where);
        continue;
      }
      if (c.Var.name == "ReadyRate" || c.Var.name == "FillRate")
        TOV_FUZZ_CHECK(tov::fuzz::IsRate(x), "a rate outside [0, 1]: " + where);
      if (c.Var.name == "BackorderRatio")
        TOV_FUZZ_CHECK(x >= -tov::fuzz::kRateSlack, "a negative backorder ratio: " + where);
      if (c.Var.name == "ShortfallMean") TOV_FUZZ_CHECK(x >= 0, "a negative shortfall: " + where);
      const std::string& n = c.Var.name;
      if (n.size() > 3 && n.compare(n.size() - 3, 3, "Var") == 0) {
        const MemoryColumn* mean = tov::fuzz::Column(t, n.substr(0, n.size() - 3) + "Mean");
        const double m = mean ? mean->Numbers[static_cast<std::size_t>(r)] : 0;
        TOV_FUZZ_CHECK(tov::fuzz::IsVariance(x, m), "a negative variance: " + where);
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tov::fuzz::KeepModuleLoaded("tovvelt.so");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tov::fuzz::KeepModuleLoaded("tovvelt.so");
  Bytes in(data, size);
  Decoded d = Decode(in);
  std::vector<std::pair<std::string, MemoryTable>> tables;
  tables.emplace_back("nodes", d.nodes.Done());
  tables.emplace_back("arcs", d.arcs.Done());
  tables.emplace_back("demand", d.demand.Done());
  if (d.inventory) tables.emplace_back("inv", d.inv.Done());
  const tov::fuzz::RunOutcome out = tov::fuzz::RunInMemory(
      d.program, std::move(tables), {"out", "msg"}, d.fail_alloc, d.fail_all);
  std::vector<int> codes = {3000};
  if (d.fail_alloc != 0) codes.push_back(1016);
  tov::fuzz::CheckStepEnded(out, "VELT", codes, d.program);
  auto o = out.tables.find("out");
  if (o != out.tables.end())
    CheckOutput(*o->second, d.mode, d.program + tov::fuzz::Joined(out.log));
  return 0;
}
