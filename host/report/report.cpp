// report.cpp - the report page: the summary tables, the messages grouped by
// number, and Vega-Lite and Vega charts of each step, with the charting
// scripts inlined so that the page loads nothing from outside the file.
#include "host/report/report.h"

#include <charconv>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "host/report/tables.h"

namespace tov::host::report {

namespace {

// A JSON string literal; "<" is written \u003c so that no text ("</script>",
// "<!--") can end the script element the JSON stands in.
std::string Str(const std::string& s) {
  std::string out = "\"";
  for (const char ch : s) {
    // Where char is signed, the bytes of a UTF-8 sequence are negative and would pass the test c <
    // 0x20 below; as unsigned values they are 0x80 or more and are copied unchanged.
    const auto c = static_cast<unsigned char>(ch);
    switch (ch) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '<':
        out += "\\u003c";
        break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += ch;
        }
    }
  }
  return out + "\"";
}

// A number in the shortest form that reads back the same; null for missing.
std::string Num(double v) {
  if (IsMissing(v)) return "null";
  char buf[32];
  // to_chars writes no terminating zero, so the string is cut at r.ptr. The shortest form of a
  // double takes at most 24 characters, which fits the buffer: 0.1 gives "0.1".
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// Escapes text for element content and for attributes in double quotes. The single quote is left
// as it is, so an attribute holding this text must not be delimited by single quotes.
std::string Html(const std::string& s) {
  std::string out;
  for (const char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Shown with up to six significant digits; the cell keeps the full value.
std::string Shown(double v) {
  if (IsMissing(v)) return "";
  char buf[32];
  // For example 0.1234567 is shown as 0.123457, and 1234567.8 as 1.23457e+06.
  std::snprintf(buf, sizeof buf, "%.6g", v);
  return buf;
}

// Reads a cell as a number. An absent column or a text column gives missing, so a column pointer
// can be passed on without a test; r must be a row of the table.
double NumAt(const MemoryColumn* c, std::size_t r) {
  return c == nullptr || c->Var.type != VarType::Numeric ? MissingValue() : c->Numbers[r];
}

// One chart of the page. step counts from 1, and spec is finished JSON text, which is inserted as
// an object and must not go through Str.
struct Chart {
  int step;
  std::string kind, title, spec;
};

std::string Key(const SkuFigures& f) {
  return f.network + " / " + f.skuloc;
}

// The network drawn as a tree: a root per network, its SKU-locations below
// their first supplier, coloured by achieved against target (KPI run modes)
// or by echelon, failed networks in red.
std::string TreeSpec(const StepView& v) {
  std::ostringstream data;
  // The stratify transform accepts exactly one root, so the networks hang below an artificial ROOT
  // node. It is drawn with opacity 0, and the links leaving it are filtered out.
  data << "[{\"id\":\"ROOT\",\"kind\":\"root\",\"name\":\"\"}";
  std::set<std::string> known;
  // The separator 0x1f keeps pairs apart that would read the same when joined: "A" with "BC" and
  // "AB" with "C".
  for (const SkuFigures& f : v.skus) known.insert(f.network + "\x1f" + f.skuloc);
  std::size_t leaves = 0;
  for (const NetworkFigures& n : v.networks) {
    const bool failed = n.status != "SUCCESSFUL";
    data << ",{\"id\":" << Str("N\x1f" + n.network) << ",\"parent\":\"ROOT\",\"name\":"
         << Str(n.network + (failed ? " (" + n.status + ")" : ""))
         << ",\"kind\":" << Str(failed ? "failed" : "network") << "}";
    // A failed network reserves a line of its own in the height worked out below.
    if (failed) ++leaves;
  }
  std::set<std::string> parents;
  for (const SkuFigures& f : v.skus) {
    // A SKU-location goes directly below its network when its predecessor is empty, is EXTERNAL,
    // or isn't among the SKU-locations of this step. The last case matters because stratify raises
    // an error on a parent id that doesn't exist. The prefixes N and S keep the ids of networks
    // and SKU-locations from colliding.
    const std::string pid = f.predecessor.empty() || f.predecessor == "EXTERNAL" ||
                                    !known.count(f.network + "\x1f" + f.predecessor)
                                ? "N\x1f" + f.network
                                : "S\x1f" + f.network + "\x1f" + f.predecessor;
    parents.insert(pid);
    // The gap is written with its sign turned, so that a positive f.gap falls on the red side of
    // the colour scale: 0.03 becomes -0.03 on a domain from -0.05 to 0.05. A missing gap is passed
    // on unchanged, so that Num writes null and the grey fallback applies.
    data << ",{\"id\":" << Str("S\x1f" + f.network + "\x1f" + f.skuloc)
         << ",\"parent\":" << Str(pid) << ",\"name\":" << Str(f.skuloc)
         << ",\"network\":" << Str(f.network) << ",\"echelon\":" << f.echelon
         << ",\"kind\":\"sku\",\"target\":" << Num(f.target) << ",\"achieved\":" << Num(f.achieved)
         << ",\"gap\":" << Num(IsMissing(f.gap) ? f.gap : -f.gap) << "}";
  }
  // A SKU-location that no other one has as its parent is a leaf and takes up a line.
  for (const SkuFigures& f : v.skus)
    if (!parents.count("S\x1f" + f.network + "\x1f" + f.skuloc)) ++leaves;
  const bool service = v.kpi;
  data << "]";
  // Sixteen pixels per leaf plus a margin, and at least 160: 7 leaves give 152 and so 160, 20
  // leaves give 360.
  const std::size_t height = std::max<std::size_t>(160, leaves * 16 + 40);
  std::ostringstream s;
  // The layout's first axis runs along the height and is stored as y, the second along the width
  // and stored as x, so the tree grows from left to right. The 160 taken off the width leave room
  // for the names to the right of the last nodes.
  s << "{\"$schema\":\"https://vega.github.io/schema/vega/v6.json\",\"width\":720,"
       "\"height\":"
    << height << ",\"padding\":8,\"data\":[{\"name\":\"tree\",\"values\":" << data.str()
    << ",\"transform\":[{\"type\":\"stratify\",\"key\":\"id\",\"parentKey\":\"parent\"},"
       "{\"type\":\"tree\",\"method\":\"tidy\",\"size\":[{\"signal\":\"height\"},"
       "{\"signal\":\"width-160\"}],\"as\":[\"y\",\"x\",\"depth\",\"children\"]}]},"
       "{\"name\":\"links\",\"source\":\"tree\",\"transform\":[{\"type\":\"treelinks\"},"
       "{\"type\":\"filter\",\"expr\":\"datum.source.id!='ROOT'\"},"
       "{\"type\":\"linkpath\",\"orient\":\"horizontal\",\"shape\":\"diagonal\"}]}],"
       "\"scales\":[{\"name\":\"gap\",\"type\":\"linear\",\"domain\":[-0.05,0.05],"
       "\"range\":{\"scheme\":\"redyellowgreen\"},\"clamp\":true},"
       "{\"name\":\"echelon\",\"type\":\"ordinal\",\"domain\":{\"data\":\"tree\","
       "\"field\":\"echelon\"},\"range\":{\"scheme\":\"tableau10\"}}],"
       "\"marks\":[{\"type\":\"path\",\"from\":{\"data\":\"links\"},\"encode\":{\"update\":"
       "{\"path\":{\"field\":\"path\"},\"stroke\":{\"value\":\"#bbb\"}}}},"
       "{\"type\":\"symbol\",\"from\":{\"data\":\"tree\"},\"encode\":{\"enter\":{\"size\":"
       "{\"value\":90},\"opacity\":{\"signal\":\"datum.kind=='root'?0:1\"},\"stroke\":{\"value\":"
       "\"#333\"}},\"update\":{\"x\":{\"field\":\"x\"},"
       "\"y\":{\"field\":\"y\"},\"shape\":[{\"test\":\"datum.kind!='sku'\",\"value\":"
       "\"square\"},{\"value\":\"circle\"}],\"fill\":["
       "{\"test\":\"datum.kind=='failed'\",\"value\":\"#d62728\"},"
       "{\"test\":\"datum.kind=='network'\",\"value\":\"#555\"},";
  // Vega takes the first fill rule whose test holds, so the rules for failed and network nodes
  // above win over these. With service figures the colour comes from the gap, clamped at the ends
  // of the scale, and is grey where there is none; otherwise it comes from the echelon.
  if (service)
    s << "{\"test\":\"datum.gap!=null\",\"scale\":\"gap\",\"field\":\"gap\"},"
         "{\"value\":\"#ccc\"}";
  else
    s << "{\"scale\":\"echelon\",\"field\":\"echelon\"}";
  s << "],\"tooltip\":{\"signal\":\"datum.kind=='sku'?{'SKU-location':datum.name,"
       "'Network':datum.network,'Echelon':datum.echelon,'Target':datum.target,"
       "'Achieved':datum.achieved}:{'Network':datum.name}\"}}}},"
       "{\"type\":\"text\",\"from\":{\"data\":\"tree\"},\"encode\":{\"update\":{\"x\":"
       "{\"field\":\"x\"},\"y\":{\"field\":\"y\"},\"dx\":9,\"dy\":3,\"fontSize\":{\"value\":10},"
       "\"text\":{\"field\":\"name\"},\"fill\":[{\"test\":\"datum.kind=='failed'\","
       "\"value\":\"#d62728\"},{\"value\":\"#222\"}]}}}]}";
  return s.str();
}

// The chosen SKU-location's levels, demand and simulated on-hand over the
// periods (or, in the single-period run modes, the figures of every
// SKU-location), chosen with a select bound to a parameter.
std::string SkuSpec(const StepView& v) {
  const MemoryTable* out = v.out;
  struct Series {
    // key is the field name in the data values. key and label are also placed between single
    // quotes in a Vega expression without escaping, so neither may hold a quote or a backslash.
    const char* key;
    const char* label;
    std::vector<const MemoryColumn*> cols;  // summed
  };
  // The order here is the order in which the measures are folded. Demand is the one measure with
  // two columns, external and internal, which are added up per row.
  std::vector<Series> series = {
      {"R", "Reorder level", {Column(out, {"ReorderLevel"})}},
      {"S", "Order-up-to level", {Column(out, {"OrderUpToLevel"})}},
      {"D",
       "Demand (forecast)",
       {Column(out, {"ExternalDemandMean"}), Column(out, {"InternalDemandMean"})}},
      {"H", "On hand (simulated)", {Column(out, {"OnHandMean"})}},
      {"B", "Backlog (simulated)", {Column(out, {"BacklogMean"})}},
      {"Q", "Order quantity", {Column(out, {"OrderQuantity"})}},
      {"X", "Safety stock", {Column(out, {"SafetyStock"})}},
  };
  std::vector<Series> present;
  // A series keeps the columns the data set has and is dropped when none is left, so the legend
  // shows no measure that the step didn't write.
  for (Series& s : series) {
    std::vector<const MemoryColumn*> cols;
    for (const MemoryColumn* c : s.cols)
      if (c != nullptr) cols.push_back(c);
    if (cols.empty()) continue;
    s.cols = cols;
    present.push_back(s);
  }
  const MemoryColumn* period = Column(out, {"Period"});
  std::ostringstream values;
  values << "[";
  bool first = true;
  for (std::size_t k = 0; k < v.skus.size(); ++k) {
    const SkuFigures& f = v.skus[k];
    // The rows of a SKU-location are one unbroken block of the data set, starting at first_row.
    for (std::size_t r = f.first_row; r < f.first_row + f.rows; ++r) {
      if (!first) values << ",";
      first = false;
      // k is the position in v.skus and ties the row to the select's options. Without a Period
      // column p is 1, so the figures of a single-period run stand above one point of the axis.
      values << "{\"k\":" << k << ",\"p\":" << Num(period ? NumAt(period, r) : 1);
      for (const Series& s : present) {
        // Missing parts are left out of the sum: an external demand that is missing and an
        // internal one of 5 give 5. If all parts are missing, null is written, so that an absent
        // value isn't drawn as zero.
        double sum = 0;
        bool any = false;
        for (const MemoryColumn* c : s.cols) {
          const double x = NumAt(c, r);
          if (!IsMissing(x)) {
            sum += x;
            any = true;
          }
        }
        values << ",\"" << s.key << "\":" << (any ? Num(sum) : "null");
      }
      values << "}";
    }
  }
  values << "]";
  // Comma-separated pieces of the specification: options and labels must run parallel, as the
  // select pairs them by position, and fold and names cover the same keys.
  std::ostringstream options, labels, fold, names;
  for (std::size_t k = 0; k < v.skus.size(); ++k) {
    // The option's value is the number k, the one the filter datum.k==sku compares. The parameter
    // starts at 0, so the first SKU-location is shown when the page opens.
    options << (k ? "," : "") << k;
    labels << (k ? "," : "") << Str(Key(v.skus[k]));
  }
  for (std::size_t i = 0; i < present.size(); ++i) {
    fold << (i ? "," : "") << "\"" << present[i].key << "\"";
    names << (i ? "," : "") << "'" << present[i].key << "':'" << present[i].label << "'";
  }
  std::ostringstream s;
  // The filter comes before the fold, so just the chosen SKU-location's rows are turned into one
  // row per measure. The calculate step then looks up the legend text by key in an object literal
  // such as {'R':'Reorder level'}. Demand is drawn dashed through its key 'D', so that key must
  // change in both places.
  s << "{\"$schema\":\"https://vega.github.io/schema/vega-lite/v6.json\",\"width\":640,"
       "\"height\":260,\"params\":[{\"name\":\"sku\",\"value\":0,\"bind\":{\"input\":"
       "\"select\",\"name\":\"SKU-location \",\"options\":["
    << options.str() << "],\"labels\":[" << labels.str()
    << "]}}],\"data\":{\"values\":" << values.str()
    << "},\"transform\":[{\"filter\":\"datum.k==sku\"},{\"fold\":[" << fold.str()
    << "],\"as\":[\"key\",\"value\"]},{\"calculate\":\"({" << names.str()
    << "})[datum.key]\",\"as\":\"Measure\"}],"
       "\"mark\":{\"type\":\"line\",\"point\":true,\"tooltip\":true},"
       "\"encoding\":{\"x\":{\"field\":\"p\",\"type\":\"quantitative\",\"title\":\"Period\","
       "\"axis\":{\"tickMinStep\":1}},\"y\":{\"field\":\"value\",\"type\":\"quantitative\","
       "\"title\":\"Units\"},\"color\":{\"field\":\"Measure\",\"type\":\"nominal\"},"
       "\"strokeDash\":{\"condition\":{\"test\":\"datum.key=='D'\",\"value\":[4,3]},"
       "\"value\":[1,0]}}}";
  return s.str();
}

// Achieved against target for every SKU-location with a target.
std::string ServiceSpec(const StepView& v) {
  std::ostringstream values;
  values << "[";
  bool first = true;
  for (const SkuFigures& f : v.skus) {
    // A point needs both coordinates, so SKU-locations lacking a target or an achieved value are
    // left out, as are those with an echelon below 1.
    if (IsMissing(f.target) || IsMissing(f.achieved) || f.echelon < 1) continue;
    if (!first) values << ",";
    first = false;
    values << "{\"SKU-location\":" << Str(Key(f)) << ",\"Type\":" << Str(f.type)
           << ",\"Target\":" << Num(f.target) << ",\"Achieved\":" << Num(f.achieved)
           << ",\"Echelon\":" << f.echelon << ",\"Below\":" << (f.below ? "true" : "false") << "}";
  }
  values << "]";
  std::ostringstream s;
  // The first layer draws the diagonal from the smallest to the largest target on both axes, where
  // achieved equals target; a point under it falls short. The colour domain is fixed at false and
  // true, so that green and red keep their meaning when just one of the two occurs.
  s << "{\"$schema\":\"https://vega.github.io/schema/vega-lite/v6.json\",\"width\":420,"
       "\"height\":420,\"data\":{\"values\":"
    << values.str()
    << "},\"layer\":[{\"mark\":{\"type\":\"rule\",\"color\":\"#999\",\"strokeDash\":[4,3]},"
       "\"encoding\":{\"x\":{\"aggregate\":\"min\",\"field\":\"Target\",\"type\":"
       "\"quantitative\",\"title\":\"Target\"},\"y\":{\"aggregate\":\"min\",\"field\":"
       "\"Target\",\"type\":\"quantitative\",\"title\":\"Achieved over the horizon "
       "(demand-weighted)\"},\"x2\":{\"aggregate\":\"max\",\"field\":\"Target\"},\"y2\":"
       "{\"aggregate\":\"max\",\"field\":\"Target\"}}},"
       "{\"mark\":{\"type\":\"point\",\"filled\":true,\"size\":60},\"encoding\":{"
       "\"x\":{\"field\":\"Target\",\"type\":\"quantitative\",\"title\":\"Target\","
       "\"scale\":{\"zero\":false,\"padding\":12}},"
       "\"y\":{\"field\":\"Achieved\",\"type\":\"quantitative\",\"title\":"
       "\"Achieved over the horizon (demand-weighted)\",\"scale\":{\"zero\":false,"
       "\"padding\":12}},"
       "\"color\":{\"field\":\"Below\",\"type\":\"nominal\",\"title\":\"Below target\","
       "\"scale\":{\"domain\":[false,true],\"range\":[\"#2ca02c\",\"#d62728\"]}},"
       "\"shape\":{\"field\":\"Type\",\"type\":\"nominal\"},"
       "\"tooltip\":[{\"field\":\"SKU-location\"},{\"field\":\"Type\"},{\"field\":\"Target\"},"
       "{\"field\":\"Achieved\",\"format\":\".4f\"},{\"field\":\"Echelon\"}]}}]}";
  return s.str();
}

// GANTOR's service against cost along the optimisation path, with the point
// the step chose.
std::string CurveSpec(const StepView& v) {
  // v.curve must be set, which Charts checks before the call.
  const MemoryColumn* rr = Column(v.curve, {"SYS_READYRATE"});
  const MemoryColumn* cost = Column(v.curve, {"SYS_PURCHASECOST", "SYS_INVCOST"});
  // An empty string tells Charts that there is nothing to draw, and it then adds no chart.
  if (rr == nullptr || cost == nullptr) return std::string();
  const std::string cost_title =
      cost->Var.name == "SYS_INVCOST" ? "Total inventory cost" : "Purchase cost";
  std::ostringstream values;
  values << "[";
  for (std::size_t r = 0; r < static_cast<std::size_t>(v.curve->Rows); ++r)
    values << (r ? "," : "") << "{\"Cost\":" << Num(NumAt(cost, r))
           << ",\"ReadyRate\":" << Num(NumAt(rr, r)) << "}";
  values << "]";
  // Reads one of the variables recorded with the step as a number; a name that isn't there gives
  // missing instead of an error.
  const auto var = [&](const char* name) {
    auto it = v.record->variables.find(name);
    return it == v.record->variables.end() ? MissingValue() : NumberOf(it->second);
  };
  const double chosen_rr = var("SYS_SL");
  // The cost of the chosen point is taken from the same measure as the curve's cost column. Mixing
  // total inventory cost and purchase cost would put the diamond off the curve.
  const double chosen_cost =
      var(cost->Var.name == "SYS_INVCOST" ? "SYS_INVCOST" : "SYS_PURCHASECOST");
  std::ostringstream s;
  s << "{\"$schema\":\"https://vega.github.io/schema/vega-lite/v6.json\",\"width\":560,"
       "\"height\":300,\"layer\":[{\"data\":{\"values\":"
    << values.str()
    << "},\"mark\":{\"type\":\"line\",\"point\":true,\"tooltip\":true},\"encoding\":{"
       "\"x\":{\"field\":\"Cost\",\"type\":\"quantitative\",\"title\":"
    << Str(cost_title)
    << "},\"y\":{\"field\":\"ReadyRate\",\"type\":\"quantitative\",\"title\":"
       "\"System ready rate\",\"scale\":{\"zero\":false}}}}";
  // The chosen point is drawn only if both its coordinates are known and the status is SUCCESSFUL.
  // This layer and the target line below bring their own leading comma, so the layer array stays
  // valid JSON whichever of them is left out.
  if (!IsMissing(chosen_rr) && !IsMissing(chosen_cost) && v.gantor_status == "SUCCESSFUL")
    s << ",{\"data\":{\"values\":[{\"Cost\":" << Num(chosen_cost)
      << ",\"ReadyRate\":" << Num(chosen_rr)
      << ",\"Point\":\"chosen\"}]},\"mark\":{\"type\":\"point\",\"shape\":\"diamond\","
         "\"size\":220,\"filled\":true,\"color\":\"#d62728\",\"tooltip\":true},\"encoding\":{"
         "\"x\":{\"field\":\"Cost\",\"type\":\"quantitative\"},\"y\":{\"field\":\"ReadyRate\","
         "\"type\":\"quantitative\"}}}";
  if (!IsMissing(v.system_target))
    s << ",{\"data\":{\"values\":[{\"Target\":" << Num(v.system_target)
      << "}]},\"mark\":{\"type\":\"rule\",\"strokeDash\":[4,3],\"color\":\"#888\"},"
         "\"encoding\":{\"y\":{\"field\":\"Target\",\"type\":\"quantitative\"}}}";
  s << "]}";
  return s.str();
}

// Collects the charts of all steps in page order. Page uses the position in this list as the
// chart's element id, and ChartSpecs writes out the same list, so both show the same charts.
std::vector<Chart> Charts(const std::vector<StepRecord>& steps) {
  std::vector<Chart> charts;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const StepView v = View(steps[i]);
    // Steps are numbered from 1; SummaryTable compares the same numbering with the Step column of
    // the summary.
    const int step = static_cast<int>(i + 1);
    // TreeSpec and SkuSpec rely on these tests: the output data set must be there, and a step
    // without networks gets no chart at all.
    if (v.procedure == "VELT" && v.out != nullptr && !v.networks.empty()) {
      charts.push_back({step, "tree", "The networks", TreeSpec(v)});
      if (!v.skus.empty())
        charts.push_back(
            {step, "sku",
             v.periods ? "A SKU-location over the periods" : "A SKU-location's figures",
             SkuSpec(v)});
      if (v.kpi) charts.push_back({step, "service", "Achieved against target", ServiceSpec(v)});
    }
    if (v.procedure == "GANTOR" && v.curve != nullptr) {
      const std::string spec = CurveSpec(v);
      if (!spec.empty()) charts.push_back({step, "curve", "Service against cost", spec});
    }
  }
  return charts;
}

// The rows of the summary of one step as an HTML table of the columns that
// hold a value in some row.
void SummaryTable(std::ostringstream& h, const MemoryTable& t, int step, const char* section,
                  const char* caption, std::size_t limit, bool by_rank) {
  // The Step, Section and Rank columns are used below without a null test, so the table passed in
  // must have them, even where no row holds a rank.
  const MemoryColumn* st = Column(&t, {"Step"});
  const MemoryColumn* sec = Column(&t, {"Section"});
  const MemoryColumn* rank = Column(&t, {"Rank"});
  std::vector<std::size_t> rows;
  for (std::size_t r = 0; r < static_cast<std::size_t>(t.Rows); ++r)
    if (st->Numbers[r] == step && sec->Texts[r] == section &&
        (!by_rank || !IsMissing(rank->Numbers[r])))
      rows.push_back(r);
  // A step without rows in this section gets no table, not even a caption, so Page can ask for all
  // sections whatever the procedure was.
  if (rows.empty()) return;
  // Ranked tables hold just the rows with a rank, lowest number first. Sorting has to come before
  // the limit is applied, so that the cut keeps the largest gaps.
  if (by_rank)
    std::sort(rows.begin(), rows.end(),
              [&](std::size_t a, std::size_t b) { return rank->Numbers[a] < rank->Numbers[b]; });
  std::vector<const MemoryColumn*> cols;
  for (const MemoryColumn& c : t.Columns) {
    // These four are the same throughout one table, and the step's heading and the caption already
    // give them.
    if (c.Var.name == "Step" || c.Var.name == "Procedure" || c.Var.name == "Objective" ||
        c.Var.name == "Section")
      continue;
    // All selected rows are looked at, including those past the limit, so a column can appear
    // whose shown cells are blank.
    bool any = false;
    for (std::size_t r : rows)
      any =
          any || (c.Var.type == VarType::Numeric ? !IsMissing(c.Numbers[r]) : !c.Texts[r].empty());
    if (any) cols.push_back(&c);
  }
  h << "<table class=\"summary\" data-section=\"" << section << "\""
    << (by_rank ? " data-worst=\"1\"" : "") << "><caption>" << caption;
  // With 35 ranked rows and a limit of 20 the caption adds "the first 20 of 35".
  if (rows.size() > limit)
    h << " (the first " << limit << " of " << rows.size() << "; the summary data set has all)";
  h << "</caption><thead><tr>";
  for (const MemoryColumn* c : cols)
    h << "<th data-col=\"" << c->Var.name << "\">" << Html(c->Var.label) << "</th>";
  h << "</tr></thead><tbody>";
  for (std::size_t i = 0; i < rows.size() && i < limit; ++i) {
    const std::size_t r = rows[i];
    h << "<tr>";
    for (const MemoryColumn* c : cols) {
      // data-v holds the full value beside the rounded text: 0.1234567 is kept there and shown as
      // 0.123457. A missing number has data-v "null" and an empty cell. A blank NetworkID marks a
      // row over all networks and is shown as "all".
      if (c->Var.type == VarType::Numeric)
        h << "<td class=\"n\" data-col=\"" << c->Var.name << "\" data-v=\"" << Num(c->Numbers[r])
          << "\">" << Shown(c->Numbers[r]) << "</td>";
      else
        h << "<td data-col=\"" << c->Var.name << "\">"
          << (c->Texts[r].empty() && c->Var.name == "NetworkID" ? "<i>all</i>" : Html(c->Texts[r]))
          << "</td>";
    }
    h << "</tr>";
  }
  h << "</tbody></table>\n";
}

// The messages of a step grouped by number: how often the log shows each and
// how many rows of the MESSAGE= data set it has.
void MessageTable(std::ostringstream& h, const StepView& v) {
  // Collects what two sources say about one message number: in_log counts the lines of the log,
  // rows those of the message data set. Either may stay 0.
  struct Group {
    std::string severity, text;
    std::size_t in_log = 0, rows = 0;
  };
  std::map<std::string, Group> groups;
  // Compiled once, as it is static. The whole line has to match, so a line without a number after
  // its severity isn't counted. "WARNING 748-12: Text" gives the severity WARNING, the key 748-12
  // and the text after the colon.
  static const std::regex numbered("^(NOTE|WARNING|ERROR) ([0-9]+-[0-9]+): (.*)$");
  std::smatch m;
  for (const std::string& line : v.record->log) {
    if (!std::regex_match(line, m, numbered)) continue;
    Group& g = groups[m[2].str()];
    // The counter is tested before it is raised, so severity and text come from the first line
    // with this number; later lines are just counted.
    if (g.in_log++ == 0) {
      g.severity = m[1].str();
      g.text = m[3].str();
    }
  }
  if (v.messages != nullptr) {
    // Both spellings of each column name are accepted. Without a number column the loop below
    // doesn't run, and without a text column the rows are still counted.
    const MemoryColumn* no = Column(v.messages, {"MessageNo", "Msg_No"});
    const MemoryColumn* text = Column(v.messages, {"Message", "MSG"});
    for (std::size_t r = 0; no && r < static_cast<std::size_t>(v.messages->Rows); ++r) {
      const double n = NumAt(no, r);
      if (IsMissing(n)) continue;
      char key[32];
      // The key is built in the form the log uses, so that both counts meet in one group: 12
      // becomes "748-12".
      std::snprintf(key, sizeof key, "748-%.0f", n);
      Group& g = groups[key];
      // The text from the log takes precedence, since the log was read first. A message found just
      // in the data set gets its text from the first row with it, and its severity stays blank.
      if (g.rows++ == 0 && g.text.empty() && text) g.text = text->Texts[r];
    }
  }
  h << "<table class=\"messages\"><caption>Messages by number";
  if (!v.messages_name.empty()) h << " (rows of " << Html(v.messages_name) << ")";
  h << "</caption><thead><tr><th>Number</th><th>Severity</th><th>In the log</th>"
       "<th>Rows in MESSAGE=</th><th>Text (the first)</th></tr></thead><tbody>";
  // The map sorts its keys as text, so 748-100 comes before 748-20.
  for (const auto& [number, g] : groups)
    h << "<tr data-number=\"" << number << "\"><td>" << number << "</td><td>" << Html(g.severity)
      << "</td><td class=\"n\">" << g.in_log << "</td><td class=\"n\">" << g.rows << "</td><td>"
      << Html(g.text) << "</td></tr>";
  if (groups.empty()) h << "<tr><td colspan=\"5\">No numbered messages.</td></tr>";
  h << "</tbody></table>\n";
}

// Reads a whole file without newline conversion. ok tells whether the file could be opened; if
// not, the result is an empty string.
std::string ReadFile(const std::filesystem::path& p, bool& ok) {
  std::ifstream in(p, std::ios::binary);
  ok = static_cast<bool>(in);
  std::stringstream b;
  b << in.rdbuf();
  return b.str();
}

}  // namespace

// Takes the three scripts from a single folder and never mixes folders, so the libraries used
// together come from the same place. The folders are tried in the order of dirs. scripts is
// assigned only on success and error only on failure.
bool FindScripts(const std::vector<std::string>& dirs, Scripts& scripts, std::string& error) {
  for (const std::string& d : dirs) {
    const std::filesystem::path base = std::filesystem::path(d) / "report";
    bool a = false, b = false, c = false;
    Scripts s;
    s.vega = ReadFile(base / "vega.min.js", a);
    // Without the first script the folder is passed over and the other two aren't read.
    if (!a) continue;
    s.vega_lite = ReadFile(base / "vega-lite.min.js", b);
    s.vega_embed = ReadFile(base / "vega-embed.min.js", c);
    if (b && c) {
      scripts = std::move(s);
      return true;
    }
  }
  error =
      "the charting scripts (report/vega.min.js, vega-lite.min.js and vega-embed.min.js) "
      "are in none of the folders searched:";
  for (const std::string& d : dirs) error += " " + d;
  return false;
}

// The same charts as on the page, without the page around them. kind and title are quoted through
// Str, while spec already is JSON and goes in as an object.
std::string ChartSpecs(const std::vector<StepRecord>& steps) {
  std::ostringstream j;
  j << "[";
  bool first = true;
  for (const Chart& c : Charts(steps)) {
    j << (first ? "" : ",") << "{\"step\":" << c.step << ",\"kind\":" << Str(c.kind)
      << ",\"title\":" << Str(c.title) << ",\"spec\":" << c.spec << "}";
    first = false;
  }
  j << "]";
  return j.str();
}

// Builds the whole page as one string. The summary and the charts are made once for all steps, and
// the loop below picks out those belonging to the step at hand.
std::string Page(const std::vector<StepRecord>& steps, const std::string& title,
                 const Scripts& scripts) {
  const MemoryTable summary = Summary(steps);
  const std::vector<Chart> charts = Charts(steps);
  std::ostringstream h;
  // The policy blocks all loading from elsewhere and then allows what the page itself carries:
  // inline scripts, inline styles and data: images. 'unsafe-eval' is needed because Vega turns its
  // expressions into functions at run time; without it the charts would not be drawn.
  h << "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
       "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
       "script-src 'unsafe-inline' 'unsafe-eval'; style-src 'unsafe-inline'; img-src data:\">"
       "<title>"
    << Html(title)
    << "</title><style>body{font:14px system-ui,sans-serif;margin:24px;color:#222}"
       "h2{border-bottom:1px solid #ccc;padding-bottom:4px;margin-top:36px}"
       "table{border-collapse:collapse;margin:12px 0}caption{text-align:left;font-weight:600;"
       "padding:4px 0}th,td{border:1px solid #ddd;padding:3px 8px}td.n{text-align:right;"
       "font-variant-numeric:tabular-nums}th{background:#f4f4f4}.chart{margin:12px 0}"
       "h3{margin-bottom:4px}</style>\n<script>"
    << scripts.vega << "</script>\n<script>" << scripts.vega_lite << "</script>\n<script>"
    << scripts.vega_embed << "</script>\n</head><body>\n<h1>" << Html(title) << "</h1>\n";
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const StepView v = View(steps[i]);
    const int step = static_cast<int>(i + 1);
    h << "<section class=\"step\" data-step=\"" << step << "\" data-procedure=\"" << v.procedure
      << "\" data-objective=\"" << Html(v.objective) << "\" data-out=\"" << Html(v.out_name)
      << "\"><h2>Step " << step << ": PROC " << Html(v.procedure);
    if (!v.objective.empty()) h << " OBJECTIVE=" << Html(v.objective);
    if (!v.out_name.empty()) h << " &rarr; " << Html(v.out_name);
    h << "</h2>\n";
    // The number is the limit on the rows shown. The last argument picks ranked rows, which makes
    // the SERVICE section a list of at most 20 SKU-locations below target, largest gap first.
    SummaryTable(h, summary, step, "SYSTEM", "System values", 50, false);
    SummaryTable(h, summary, step, "ECHELON", "By network and echelon", 200, false);
    SummaryTable(h, summary, step, "SERVICE_TOTAL", "Service against target", 200, false);
    SummaryTable(h, summary, step, "SERVICE", "The worst offenders", 20, true);
    SummaryTable(h, summary, step, "NETWORK", "Networks", 200, false);
    // c counts over the charts of all steps, so the ids are unique on the page. They must stay
    // equal to the ids written into the JSON block below, by which the script finds these
    // elements.
    for (std::size_t c = 0; c < charts.size(); ++c) {
      if (charts[c].step != step) continue;
      h << "<h3>" << Html(charts[c].title) << "</h3><div class=\"chart\" id=\"chart" << c
        << "\" data-kind=\"" << charts[c].kind << "\"></div>\n";
    }
    MessageTable(h, v);
    h << "</section>\n";
  }
  if (steps.empty()) h << "<p>The program ran no procedure step.</p>\n";
  // The explanations concern the results of VELT, so they are added once, after all steps, if at
  // least one step ran that procedure.
  bool velt = false;
  for (const StepRecord& s : steps) velt = velt || View(s).procedure == "VELT";
  if (velt)
    h << "<section class=\"reading\"><h2>Results that read as wrong but are right</h2>\n"
         "<p><strong>A negative SafetyStock at a supplier with a fill-rate target and a long lead "
         "time.</strong> SafetyStock is the level minus the mean demand over lead time and review, "
         "which a long lead time makes large. A fill rate counts the units served from stock; "
         "a level near or below that mean already serves a fair share of them, so a modest "
         "fill-rate target is met with a level below the mean. The target is met (FillRate "
         "shows it); to make the supplier hold stock, raise the target or give it a ready-rate "
         "target.</p>\n"
         "<p><strong>A supplier with a ready rate of about 0 after OPTISL.</strong> Where stock at "
         "the "
         "supplier costs more than it saves downstream, the optimisation makes it a "
         "pass-through: little on hand, ready and fill rate near 0. Its successors then wait "
         "for their supply (the supplier's DelayMean, in periods; their ShortfallMean, in "
         "units), and their own levels are raised to cover that wait, so the customer-facing "
         "targets are still met at the least holding cost.</p></section>\n";
  // The browser doesn't run a script element of this type; the code below reads its text and
  // parses it. That text ends at the first closing script tag, which is why Str writes "<" as an
  // escape in the names and titles inside the specifications.
  h << "<script type=\"application/json\" id=\"tov-charts\">[";
  for (std::size_t c = 0; c < charts.size(); ++c)
    h << (c ? "," : "") << "{\"id\":\"chart" << c << "\",\"spec\":" << charts[c].spec << "}";
  // The body's data-charts holds the number of charts, and data-rendered becomes 'yes' once all
  // have been drawn or have failed; with no charts it is set at once. A failing chart is reported
  // on the console and counted as done, so it doesn't hold up the others. The Vega view is kept on
  // the chart's element as tovView.
  h << "]</script>\n<script>\n"
       "(function(){var charts=JSON.parse(document.getElementById('tov-charts').textContent);"
       "var pending=charts.length;document.body.dataset.charts=String(pending);"
       "function done(){if(--pending<=0)document.body.dataset.rendered='yes';}"
       "if(!pending)document.body.dataset.rendered='yes';"
       "charts.forEach(function(c){vegaEmbed('#'+c.id,c.spec,{actions:false,renderer:'svg'})"
       ".then(function(r){document.getElementById(c.id).tovView=r.view;done();})"
       ".catch(function(e){console.error('chart '+c.id+': '+e);done();});});})();\n"
       "</script>\n</body></html>\n";
  return h.str();
}

}  // namespace tov::host::report
