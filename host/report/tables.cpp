// tables.cpp - reading a step's data sets for the summary and the charts.
#include "host/report/tables.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <regex>

namespace tov::host::report {

namespace {

std::string Upper(std::string s) {
  // The cast to unsigned char matters: toupper is undefined for the negative values that bytes
  // above 127 have where char is signed.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string Trim(const std::string& s) {
  const std::size_t a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return std::string();
  const std::size_t b = s.find_last_not_of(" \t");
  return s.substr(a, b - a + 1);
}

// The text of the statements without their comments.
std::string WithoutComments(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '/' && i + 1 < text.size() && text[i + 1] == '*') {
      const std::size_t end = text.find("*/", i + 2);
      if (end == std::string::npos) break;
      i = end + 1;
      out += ' ';
      continue;
    }
    out += text[i];
  }
  return out;
}

// The variable a sub-statement (NODE /, ARC /) gives a role, or "".
std::string RoleVariable(const std::string& text, const char* statement,
                         std::initializer_list<const char*> roles) {
  // Needs the slash after the word, so NODEDATA= does not match. The body runs to the next
  // semicolon.
  const std::regex stmt(std::string("\\b") + statement + "\\s*/([^;]*);", std::regex::icase);
  std::smatch m;
  std::string rest = text;
  while (std::regex_search(rest, m, stmt)) {
    const std::string body = m[1].str();
    // Roles are tried in the order given within one statement, before the next statement is looked
    // at. From "node / netid=plant skuloc=item;" the roles networkid, netid give "plant".
    for (const char* role : roles) {
      const std::regex opt(std::string("\\b") + role + "\\s*=\\s*([A-Za-z_][A-Za-z0-9_]*)",
                           std::regex::icase);
      std::smatch o;
      if (std::regex_search(body, o, opt)) return o[1].str();
    }
    rest = m.suffix().str();
  }
  return std::string();
}

// Puts the variable named in the statements ahead of the default names, so Column() prefers it and
// falls back to the defaults when the table lacks it.
std::vector<std::string> Names(const std::string& renamed, std::initializer_list<const char*> d) {
  std::vector<std::string> out;
  if (!renamed.empty()) out.push_back(renamed);
  for (const char* n : d) out.emplace_back(n);
  return out;
}

// An absent column, a text column or a row past the end all read as missing, so callers need not
// check which optional columns a table has.
double Num(const MemoryColumn* c, std::size_t row) {
  if (c == nullptr || c->Var.type != VarType::Numeric || row >= c->Numbers.size())
    return MissingValue();
  return c->Numbers[row];
}

std::string Text(const MemoryColumn* c, std::size_t row) {
  if (c == nullptr ||
      row >= (c->Var.type == VarType::Numeric ? c->Numbers.size() : c->Texts.size()))
    return std::string();
  if (c->Var.type == VarType::Numeric) {
    const double v = c->Numbers[row];
    if (IsMissing(v)) return std::string();
    char buf[32];
    // Numeric identifiers become plain text, 12 giving "12", so a numeric key in one table matches
    // a text key in another.
    std::snprintf(buf, sizeof buf, "%.15g", v);
    return buf;
  }
  return c->Texts[row];
}

// The mean of the non-missing values of rows [first, first + n).
double Mean(const MemoryColumn* c, std::size_t first, std::size_t n) {
  if (c == nullptr) return MissingValue();
  double sum = 0;
  std::size_t k = 0;
  for (std::size_t r = first; r < first + n; ++r) {
    const double v = Num(c, r);
    if (IsMissing(v)) continue;
    sum += v;
    ++k;
  }
  return k == 0 ? MissingValue() : sum / static_cast<double>(k);
}

// Fills v.networks and v.skus from VELT's output in two passes: the first finds the networks,
// SKU-locations and their row ranges, the second computes figures over each range and joins
// targets, costs and suppliers. It needs v.out to be non-null and v.nodes and v.arcs already
// chosen; either of those may be null.
void ReadSkus(StepView& v) {
  const MemoryTable* out = v.out;
  const MemoryColumn* net = Column(out, {"NetworkID"});
  const MemoryColumn* sku = Column(out, {"SkuLoc"});
  const MemoryColumn* status = Column(out, {"_STATUS_"});
  const MemoryColumn* echelon = Column(out, {"Echelon"});
  const MemoryColumn* holding = Column(out, {"OhHoldingCost"});
  const MemoryColumn* onhand = Column(out, {"OnHandMean"});
  const MemoryColumn* safety = Column(out, {"SafetyStock"});
  const MemoryColumn* pipeline = Column(out, {"PipelineMean"});
  const MemoryColumn* fr = Column(out, {"FillRate"});
  const MemoryColumn* rr = Column(out, {"ReadyRate"});
  const MemoryColumn* br = Column(out, {"BackorderRatio"});
  const MemoryColumn* ext = Column(out, {"ExternalDemandMean"});
  const MemoryColumn* in = Column(out, {"InternalDemandMean"});
  v.periods = Column(out, {"Period"}) != nullptr;
  // Service is computed only with a Period column and the fill rate, ready rate and external
  // demand. Backorder ratio and internal demand are optional and read as missing.
  v.kpi = v.periods && fr != nullptr && rr != nullptr && ext != nullptr;

  // NODEDATA: targets and holding costs by (network, SKU-location).
  const std::string text = WithoutComments(v.record->text);
  const MemoryColumn* n_net = Column(
      v.nodes, Names(RoleVariable(text, "node", {"networkid", "netid"}), {"NETWORKID", "NETID"}));
  const MemoryColumn* n_sku =
      Column(v.nodes, Names(RoleVariable(text, "node", {"skuloc", "nodeid", "itemid"}),
                            {"SKULOC", "NODEID", "ITEMID"}));
  const MemoryColumn* n_sl = Column(
      v.nodes, Names(RoleVariable(text, "node", {"servicelevel", "sl"}), {"SERVICELEVEL", "SL"}));
  const MemoryColumn* n_type = Column(
      v.nodes,
      Names(RoleVariable(text, "node", {"sltype", "servicetype"}), {"SLTYPE", "SERVICETYPE"}));
  const MemoryColumn* n_hc = Column(
      v.nodes, Names(RoleVariable(text, "node", {"holdingcost", "hc"}), {"HOLDINGCOST", "HC"}));
  struct NodeInfo {
    double target = MissingValue(), holding = MissingValue();
    std::string type = "RR";
  };
  std::map<std::pair<std::string, std::string>, NodeInfo> nodes;
  if (n_net != nullptr && n_sku != nullptr) {
    for (std::size_t r = 0; r < static_cast<std::size_t>(v.nodes->Rows); ++r) {
      NodeInfo info;
      info.target = Num(n_sl, r);
      info.holding = Num(n_hc, r);
      std::string t = Upper(Trim(Text(n_type, r)));
      // A blank type, an absent type column and WT all count as RR, which compares the target with
      // the ready rate.
      if (t.empty() || t == "WT") t = "RR";
      info.type = t;
      // Keys ignore the case of the SKU-location but not of the network, and the lookups below
      // build them the same way. On duplicate keys the last row wins, unlike suppliers, where
      // emplace keeps the first.
      nodes[{Trim(Text(n_net, r)), Upper(Trim(Text(n_sku, r)))}] = info;
    }
  }
  // ARCDATA: the first supplier of each SKU-location.
  std::map<std::pair<std::string, std::string>, std::string> supplier;
  const MemoryColumn* a_net = Column(
      v.arcs, Names(RoleVariable(text, "arc", {"networkid", "netid"}), {"NETWORKID", "NETID"}));
  const MemoryColumn* a_head = Column(
      v.arcs, Names(RoleVariable(text, "arc", {"predecessor", "head"}), {"PREDECESSOR", "HEAD"}));
  const MemoryColumn* a_tail = Column(
      v.arcs, Names(RoleVariable(text, "arc", {"successor", "tail"}), {"SUCCESSOR", "TAIL"}));
  if (a_net != nullptr && a_head != nullptr && a_tail != nullptr) {
    for (std::size_t r = 0; r < static_cast<std::size_t>(v.arcs->Rows); ++r)
      supplier.emplace(std::make_pair(Trim(Text(a_net, r)), Upper(Trim(Text(a_tail, r)))),
                       Upper(Trim(Text(a_head, r))));
  }

  std::map<std::pair<std::string, std::string>, std::size_t> seen;
  std::map<std::string, std::size_t> net_index;
  const std::size_t rows = static_cast<std::size_t>(out->Rows);
  for (std::size_t r = 0; r < rows; ++r) {
    const std::string network = Text(net, r);
    // Maps to an index, not a pointer, because the vector may move its elements as it grows. The
    // size passed is the position the new entry takes if the key is fresh.
    auto [it, fresh] = net_index.emplace(network, v.networks.size());
    if (fresh) v.networks.push_back({network, "SUCCESSFUL", 0});
    NetworkFigures& nf = v.networks[it->second];
    const std::string st = Trim(Text(status, r));
    if (st != "SUCCESSFUL") {
      // Only the first status other than SUCCESSFUL is kept, and a blank one becomes UNKNOWN.
      // Later successful rows do not reset it.
      if (nf.status == "SUCCESSFUL") nf.status = st.empty() ? "UNKNOWN" : st;
      continue;
    }
    const std::string s = Text(sku, r);
    if (s.empty()) continue;
    // Several rows of one SKU-location, one per period, share a single entry; only the first
    // creates it and counts in the network.
    auto [sit, sfresh] = seen.emplace(std::make_pair(network, s), v.skus.size());
    if (sfresh) {
      SkuFigures f;
      f.network = network;
      f.skuloc = s;
      f.first_row = r;
      const double e = Num(echelon, r);
      f.echelon = IsMissing(e) ? 0 : static_cast<int>(e);
      v.skus.push_back(f);
      ++nf.skulocs;
    }
    SkuFigures& f = v.skus[sit->second];
    // Stretches the range to the current row: first row 4 and current row 6 give 3 rows. This
    // relies on the rows of a SKU-location standing together in the output.
    f.rows = r - f.first_row + 1;
  }
  for (SkuFigures& f : v.skus) {
    const std::size_t a = f.first_row, n = f.rows;
    f.holding = Mean(holding, a, n);
    f.onhand = Mean(onhand, a, n);
    f.safety = Mean(safety, a, n);
    f.pipeline = Mean(pipeline, a, n);
    f.fill_rate = f.ready_rate = f.backorder_ratio = MissingValue();
    f.target = f.achieved = f.gap = MissingValue();
    const auto node = nodes.find({Trim(f.network), Upper(Trim(f.skuloc))});
    // Comes after the on-hand mean, which it uses: with no holding cost in the output, 20 on hand
    // at a unit cost of 0.5 gives 10.
    if (IsMissing(f.holding) && !IsMissing(f.onhand) && node != nodes.end() &&
        !IsMissing(node->second.holding))
      f.holding = f.onhand * node->second.holding;  // as OhHoldingCost is made
    if (auto sup = supplier.find({Trim(f.network), Upper(Trim(f.skuloc))}); sup != supplier.end())
      f.predecessor = sup->second;
    // Without KPI columns the rates and target stay missing and demand stays 0, which is how
    // ServiceRows knows to skip the SKU-location.
    if (!v.kpi) continue;
    double w = 0, wfr = 0, wfr_w = 0, wrr = 0, wrr_w = 0, wbr = 0, wbr_w = 0;
    for (std::size_t r = a; r < a + n; ++r) {
      double d = 0;
      // The period's weight is external plus internal demand, with a missing part counted as
      // nothing.
      for (const MemoryColumn* c : {ext, in}) {
        const double x = Num(c, r);
        if (!IsMissing(x)) d += x;
      }
      // Periods without demand have no weight and would add nothing to the averages.
      if (!(d > 0)) continue;
      w += d;
      // Fill rates of 0.9 at demand 10 and 0.7 at demand 30 give (9 + 21) / 40 = 0.75. Periods
      // with a missing rate are left out of that rate's weight too.
      if (const double x = Num(fr, r); !IsMissing(x)) {
        wfr += d * x;
        wfr_w += d;
      }
      if (const double x = Num(rr, r); !IsMissing(x)) {
        wrr += d * x;
        wrr_w += d;
      }
      if (const double x = Num(br, r); !IsMissing(x)) {
        wbr += d * x;
        wbr_w += d;
      }
    }
    f.demand = w;
    if (wfr_w > 0) f.fill_rate = wfr / wfr_w;
    if (wrr_w > 0) f.ready_rate = wrr / wrr_w;
    if (wbr_w > 0) f.backorder_ratio = wbr / wbr_w;
    // Without a target the rates and demand are still kept; only the comparison is skipped.
    if (node == nodes.end() || IsMissing(node->second.target)) continue;
    f.type = node->second.type;
    f.target = node->second.target;
    // Takes the rate that the target is set on; a type other than FR and BR is compared with the
    // ready rate.
    f.achieved = f.type == "FR" ? f.fill_rate : f.type == "BR" ? f.backorder_ratio : f.ready_rate;
    if (IsMissing(f.achieved)) continue;
    // A backorder ratio is a most accepted: above the target falls short.
    f.gap = f.type == "BR" ? f.achieved - f.target : f.target - f.achieved;
    // The gap is positive on the wrong side for either kind: a fill rate of 0.90 against 0.95
    // gives 0.05, as does a backorder ratio of 0.15 against 0.10. Meeting the target exactly is
    // not below.
    f.below = f.gap > 0;
  }
}

bool Has(const MemoryTable* t, const char* name) {
  return Column(t, {name}) != nullptr;
}

}  // namespace

// The order of the names decides, not the order of the columns: a match for the first name wins
// even if a later name's column stands earlier. The pointer leads into the table and is valid only
// while that table's columns are left unchanged.
const MemoryColumn* Column(const MemoryTable* t, const std::vector<std::string>& names) {
  if (t == nullptr) return nullptr;
  for (const std::string& n : names)
    for (const MemoryColumn& c : t->Columns)
      if (Upper(c.Var.name) == Upper(n)) return &c;
  return nullptr;
}

const MemoryColumn* Column(const MemoryTable* t, std::initializer_list<const char*> names) {
  std::vector<std::string> v(names.begin(), names.end());
  return Column(t, v);
}

double NumberOf(const std::string& text) {
  const std::string s = Trim(text);
  if (s.empty()) return MissingValue();
  char* end = nullptr;
  const double v = std::strtod(s.c_str(), &end);
  // The whole text has to be a number: "0.95" is read, "0.95x" gives missing.
  return (end != nullptr && *end == '\0') ? v : MissingValue();
}

// Works out the run mode from the statements, recognises each table by its columns, then derives
// the VELT figures or the GANTOR status. The view points into the step and its tables, so the step
// has to outlive it.
StepView View(const StepRecord& step) {
  StepView v;
  v.record = &step;
  v.procedure = step.procedure;
  v.system_target = MissingValue();
  const std::string text = WithoutComments(step.text);
  std::smatch m;
  // An explicit OBJECTIVE= wins; the keywords and the default for the procedure count only without
  // one.
  if (std::regex_search(text, m,
                        std::regex("\\bobjective\\s*=\\s*([A-Za-z_]+)", std::regex::icase)))
    v.objective = Upper(m[1].str());
  else if (v.procedure == "VELT" &&
           std::regex_search(text, std::regex("\\boptimization\\b", std::regex::icase)))
    v.objective = "OPTIMIZATION";
  else if (v.procedure == "VELT" &&
           std::regex_search(text, std::regex("\\bevaluation\\b", std::regex::icase)))
    v.objective = "PREDICTKPI";
  else
    v.objective = v.procedure == "VELT" ? "OPTPOLICY" : v.procedure == "GANTOR" ? "MAX" : "";
  // The tests run from the top and stop at the first match, so a table with a message number is
  // never taken for the main output. If several tables fit one role, the last one recorded is
  // kept.
  for (const RecordedTable& t : step.outputs) {
    const MemoryTable* p = t.table.get();
    if (v.procedure == "VELT") {
      if (Has(p, "MessageNo")) {
        v.messages = p;
        v.messages_name = t.display;
      } else if (Has(p, "_STATUS_") && Has(p, "SkuLoc")) {
        v.out = p;
        v.out_name = t.display;
      }
    } else if (v.procedure == "GANTOR") {
      if (Has(p, "Msg_No")) {
        v.messages = p;
        v.messages_name = t.display;
      } else if (Has(p, "SYS_READYRATE")) {
        v.curve = p;
      } else if (Has(p, "SYS_RR")) {
        v.sysout = p;
      } else if (Has(p, "ORDERUPTOLEVEL") || Has(p, "ORDERQTY")) {
        v.gantor_items = p;
        v.out = p;
        v.out_name = t.display;
      }
    }
  }
  // Here the first fitting table is kept, unlike for outputs. A table passed over as node data can
  // still be taken as arc data if it has a predecessor column.
  for (const RecordedTable& t : step.inputs) {
    const MemoryTable* p = t.table.get();
    if (Column(p, {"LEADTIME", "LT", "SERVICELEVEL", "SL"}) != nullptr &&
        Column(p, {"SKULOC", "NODEID", "ITEMID"}) != nullptr && v.nodes == nullptr)
      v.nodes = p;
    else if (Column(p, {"PREDECESSOR", "HEAD"}) != nullptr && v.arcs == nullptr)
      v.arcs = p;
  }
  // Has to follow the input loop, since ReadSkus looks up targets and suppliers in v.nodes and
  // v.arcs.
  if (v.procedure == "VELT" && v.out != nullptr) ReadSkus(v);
  if (v.procedure == "GANTOR") {
    if (std::regex_search(text, m,
                          std::regex("\\bsystemsl\\s*=\\s*([-+0-9.eE]+)", std::regex::icase)))
      v.system_target = NumberOf(m[1].str());
    if (auto it = step.variables.find("GANTOR"); it != step.variables.end()) {
      // Cuts the 7 characters of the prefix, so "STATUS=SUCCESSFUL" becomes "SUCCESSFUL", the form
      // GantorRows compares with. A value without the prefix is kept whole.
      v.gantor_status = it->second.rfind("STATUS=", 0) == 0 ? it->second.substr(7) : it->second;
    }
  }
  return v;
}

}  // namespace tov::host::report
