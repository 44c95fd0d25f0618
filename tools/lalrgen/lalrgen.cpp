// lalrgen.cpp - grammar file reader, LALR(1) construction and table layout.
//
// Construction follows the textbook route: LR(0) item sets, then LALR(1)
// lookaheads by spontaneous generation and propagation (closing each kernel
// item with a dummy lookahead), then the action table with precedence
// resolution of shift/reduce conflicts. The encoding of the result is
// described in grammar_format.h.
#include "tools/lalrgen/lalrgen.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "abi/tov_abi.h"
#include "tools/lalrgen/grammar_format.h"

namespace tov::lalrgen {
namespace {

namespace gf = tov::grammar;

// ---------------------------------------------------------------------------
// Small dynamic bitset over terminal numbers (bit 0 is the dummy lookahead).
// ---------------------------------------------------------------------------
struct Bits {
  std::vector<uint64_t> w;
  explicit Bits(int n = 0) : w((n + 64) / 64, 0) {}
  void Set(int i) { w[i / 64] |= uint64_t{1} << (i % 64); }
  bool Test(int i) const { return (w[i / 64] >> (i % 64)) & 1; }
  bool Merge(const Bits& o) {
    bool changed = false;
    for (size_t i = 0; i < w.size(); ++i) {
      uint64_t v = w[i] | o.w[i];
      if (v != w[i]) {
        w[i] = v;
        changed = true;
      }
    }
    return changed;
  }
  bool Empty() const {
    for (uint64_t v : w)
      if (v) return false;
    return true;
  }
};

// ---------------------------------------------------------------------------
// Grammar file reading
// ---------------------------------------------------------------------------
enum class RawKind { Keyword, Punct, Class, Nonterminal };
struct RawSymbol {
  RawKind kind;
  std::string text;  // keyword text, punct char, class name, nonterminal name
};
struct RawElem {
  bool is_action = false;
  RawSymbol symbol;
  int code = 0;
  bool has_params = false;
  std::vector<int> params;
};
struct RawAlt {
  std::vector<RawElem> elems;
  bool has_prec = false;
  RawSymbol prec;
  int line = 0;
};
struct RawRule {
  std::string lhs;
  std::vector<RawAlt> alts;
  int line = 0;
};
struct RawGrammar {
  std::string name;
  bool has_words = false;
  int words[3] = {0, 0, 0};
  std::string start;
  std::vector<NamedNumber> slots, flags;  // %slot and %flag, in file order
  std::vector<RawRule> rules;
  // precedence: symbol key -> (level, assoc)
  std::vector<std::pair<std::vector<RawSymbol>, char>> prec_levels;
};

class Reader {
 public:
  Reader(const std::string& text, const std::string& file, std::string* errors)
      : s_(text), file_(file), errors_(errors) {}

  bool Read(RawGrammar* g) {
    while (true) {
      SkipSpace();
      if (pos_ >= s_.size()) break;
      char c = s_[pos_];
      if (c == '%') {
        if (!Directive(g)) return false;
      } else if (IsIdentStart(c)) {
        if (!Rule(g)) return false;
      } else {
        return Fail(std::string("unexpected character '") + c + "'");
      }
    }
    return errors_->empty();
  }

 private:
  static bool IsIdentStart(char c) {
    return std::isalpha(static_cast<unsigned char>(c)) || c == '_';
  }
  static bool IsIdent(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

  bool Fail(const std::string& what) {
    *errors_ += file_ + ":" + std::to_string(line_) + ": " + what + "\n";
    return false;
  }
  void SkipSpace() {
    while (pos_ < s_.size()) {
      char c = s_[pos_];
      if (c == '\n') {
        ++line_;
        ++pos_;
      } else if (std::isspace(static_cast<unsigned char>(c)))
        ++pos_;
      else if (c == '#') {
        while (pos_ < s_.size() && s_[pos_] != '\n') ++pos_;
      } else
        break;
    }
  }
  std::string Ident() {
    size_t b = pos_;
    while (pos_ < s_.size() && IsIdent(s_[pos_])) ++pos_;
    return s_.substr(b, pos_ - b);
  }
  bool Integer(int* v) {
    SkipSpace();
    size_t b = pos_;
    if (pos_ < s_.size() && (s_[pos_] == '-' || s_[pos_] == '+')) ++pos_;
    size_t digits = pos_;
    while (pos_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[pos_]))) ++pos_;
    if (pos_ == digits) {
      pos_ = b;
      return false;
    }
    long x = std::strtol(s_.substr(b, pos_ - b).c_str(), nullptr, 10);
    if (x < INT16_MIN || x > INT16_MAX) return Fail("number out of the 16-bit range");
    *v = static_cast<int>(x);
    return true;
  }
  bool AtLineEnd() {
    // Directives end at the end of their line.
    size_t p = pos_;
    while (p < s_.size() && (s_[p] == ' ' || s_[p] == '\t' || s_[p] == '\r')) ++p;
    return p >= s_.size() || s_[p] == '\n' || s_[p] == '#';
  }

  // A terminal or nonterminal; false when none stands here.
  bool Symbol(RawSymbol* sym) {
    SkipSpace();
    if (pos_ >= s_.size()) return false;
    char c = s_[pos_];
    if (c == '"') {
      size_t b = ++pos_;
      while (pos_ < s_.size() && s_[pos_] != '"' && s_[pos_] != '\n') ++pos_;
      if (pos_ >= s_.size() || s_[pos_] != '"') return Fail("unterminated keyword");
      std::string t = s_.substr(b, pos_ - b);
      ++pos_;
      if (t.empty()) return Fail("empty keyword");
      if (t.size() > 32) return Fail("keyword \"" + t + "\" is longer than 32 characters");
      if (!IsIdentStart(t[0])) return Fail("keyword \"" + t + "\" must start with a letter or '_'");
      for (char& ch : t) {
        if (!(IsIdent(ch) || ch == '$'))
          return Fail("keyword \"" + t +
                      "\" has a character other than letters, digits, '_' and '$'");
        if (ch == '$' && &ch != &t.back()) return Fail("'$' may only end keyword \"" + t + "\"");
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      }
      *sym = {RawKind::Keyword, t};
      return true;
    }
    if (c == '\'') {
      if (pos_ + 2 >= s_.size() || s_[pos_ + 2] != '\'')
        return Fail("punctuation must be one character in single quotes");
      char p = s_[pos_ + 1];
      if (std::strchr(gf::kPunctChars, p) == nullptr || p == 0)
        return Fail(std::string("'") + p + "' is not one of the punctuation terminals ( ) - / : =");
      pos_ += 3;
      *sym = {RawKind::Punct, std::string(1, p)};
      return true;
    }
    if (IsIdentStart(c)) {
      std::string id = Ident();
      for (int i = 0; i < gf::kClassCount; ++i)
        if (id == gf::kClassNames[i]) {
          *sym = {RawKind::Class, id};
          return true;
        }
      *sym = {RawKind::Nonterminal, id};
      return true;
    }
    return false;
  }

  bool Directive(RawGrammar* g) {
    ++pos_;
    std::string d = Ident();
    if (d == "name") {
      SkipSpace();
      g->name = Ident();
      if (g->name.empty()) return Fail("%name needs a name");
    } else if (d == "words") {
      for (int i = 0; i < 3; ++i)
        if (!Integer(&g->words[i])) return Fail("%words needs three numbers");
      g->has_words = true;
    } else if (d == "start") {
      SkipSpace();
      g->start = Ident();
      if (g->start.empty()) return Fail("%start needs a rule name");
    } else if (d == "op") {
      SkipSpace();
      std::string n = Ident();
      int v;
      if (n.empty() || !Integer(&v)) return Fail("%op needs a name and a code");
      ops_[n] = v;
    } else if (d == "slot" || d == "flag") {
      if (!NamedConstant(d, d == "slot" ? &g->slots : &g->flags)) return false;
    } else if (d == "left" || d == "right" || d == "nonassoc") {
      std::vector<RawSymbol> syms;
      while (!AtLineEnd()) {
        RawSymbol s;
        if (!Symbol(&s)) return Fail("%" + d + " takes terminals");
        if (s.kind == RawKind::Nonterminal)
          return Fail("%" + d + ": " + s.text + " is not a terminal");
        syms.push_back(s);
      }
      if (syms.empty()) return Fail("%" + d + " takes terminals");
      g->prec_levels.push_back({syms, d[0]});
    } else {
      return Fail("unknown directive %" + d);
    }
    if (!AtLineEnd()) return Fail("unexpected text after %" + d);
    return true;
  }

  // "%slot NAME NUMBER" or "%flag NAME NUMBER": a name for an option slot
  // or a flag bit, usable as an action parameter after it.
  bool NamedConstant(const std::string& d, std::vector<NamedNumber>* list) {
    SkipSpace();
    const int line = line_;
    if (pos_ >= s_.size() || !IsIdentStart(s_[pos_]))
      return Fail("%" + d + " needs a name and a number");
    std::string n = Ident();
    int v;
    if (!Integer(&v)) return Fail("%" + d + " needs a name and a number");
    const int limit = d == "slot" ? TOV_OPTION_SLOTS : 8 * TOV_FLAG_BYTES;
    if (v < 0 || v >= limit)
      return Fail("%" + d + " " + n + ": " + std::to_string(v) + " is outside 0.." +
                  std::to_string(limit - 1));
    if (!constants_.emplace(n, v).second) return Fail("%" + d + ": " + n + " is already named");
    list->push_back({n, v, line});
    return true;
  }

  bool Action(RawElem* e) {
    ++pos_;  // '@'
    if (pos_ < s_.size() && IsIdentStart(s_[pos_])) {
      std::string n = Ident();
      auto it = ops_.find(n);
      if (it == ops_.end()) return Fail("unknown operation @" + n + " (declare it with %op)");
      e->code = it->second;
    } else if (!Integer(&e->code)) {
      return Fail("@ must be followed by an operation code or name");
    }
    if (e->code < 1) return Fail("operation codes start at 1");
    e->is_action = true;
    if (pos_ < s_.size() && s_[pos_] == '(') {
      ++pos_;
      e->has_params = true;
      SkipSpace();
      if (pos_ < s_.size() && s_[pos_] == ')') {
        ++pos_;
        return true;
      }
      while (true) {
        int v;
        SkipSpace();
        if (pos_ < s_.size() && IsIdentStart(s_[pos_])) {
          const std::string n = Ident();
          auto it = constants_.find(n);
          if (it == constants_.end())
            return Fail("unknown parameter name " + n + " (declare it with %slot or %flag)");
          v = it->second;
        } else if (!Integer(&v)) {
          return Fail("parameters are integers or names of %slot and %flag");
        }
        e->params.push_back(v);
        SkipSpace();
        if (pos_ < s_.size() && s_[pos_] == ',') {
          ++pos_;
          continue;
        }
        if (pos_ < s_.size() && s_[pos_] == ')') {
          ++pos_;
          break;
        }
        return Fail("expected ',' or ')' in parameter list");
      }
    }
    return true;
  }

  bool Rule(RawGrammar* g) {
    RawRule r;
    r.line = line_;
    r.lhs = Ident();
    for (int i = 0; i < gf::kClassCount; ++i)
      if (r.lhs == gf::kClassNames[i]) return Fail(r.lhs + " is a token class, not a rule");
    SkipSpace();
    if (pos_ >= s_.size() || s_[pos_] != ':') return Fail("expected ':' after " + r.lhs);
    ++pos_;
    RawAlt alt;
    alt.line = line_;
    while (true) {
      SkipSpace();
      if (pos_ >= s_.size()) return Fail("rule " + r.lhs + " is not ended by ';'");
      char c = s_[pos_];
      if (c == ';' || c == '|') {
        ++pos_;
        r.alts.push_back(alt);
        alt = RawAlt();
        alt.line = line_;
        if (c == ';') break;
        continue;
      }
      if (alt.has_prec) return Fail("%prec must end its alternative");
      if (c == '@') {
        RawElem e;
        if (!Action(&e)) return false;
        alt.elems.push_back(e);
        continue;
      }
      if (c == '%') {
        ++pos_;
        if (Ident() != "prec") return Fail("only %prec may stand in a rule");
        if (!Symbol(&alt.prec) || alt.prec.kind == RawKind::Nonterminal)
          return Fail("%prec takes a terminal");
        alt.has_prec = true;
        continue;
      }
      RawElem e;
      if (!Symbol(&e.symbol)) {
        if (errors_->empty())
          Fail(std::string("unexpected character '") + c + "' in rule " + r.lhs);
        return false;
      }
      alt.elems.push_back(e);
    }
    g->rules.push_back(r);
    return true;
  }

  const std::string& s_;
  std::string file_;
  std::string* errors_;
  size_t pos_ = 0;
  int line_ = 1;
  std::map<std::string, int> ops_;
  std::map<std::string, int> constants_;  // %slot and %flag names
};

// ---------------------------------------------------------------------------
// The numbered grammar
// ---------------------------------------------------------------------------
struct Elem {
  int symbol = 0;  // > 0 symbol; 0 for an action
  int code = 0;
  bool has_params = false;
  std::vector<int> params;
};
struct Production {
  int lhs = 0;              // nonterminal index
  std::vector<int> rhs;     // symbols only
  std::vector<Elem> elems;  // symbols and actions in order
  int prec = 0;             // 0: none; else level (higher binds tighter)
  int line = 0;
};

struct Grammar {
  int T = 0;                          // terminals, end marker = T
  int N = 0;                          // nonterminals
  std::vector<std::string> names;     // display name per symbol number
  std::vector<std::string> nt_names;  // per nonterminal index
  std::vector<Production> prods;
  std::vector<std::vector<int>> prods_of;  // per nonterminal index
  std::vector<int> term_prec;              // per terminal: level
  std::vector<char> term_assoc;            // 'l', 'r', 'n'
  std::vector<uint8_t> fallback;           // per terminal
  int keywords = 0;
  bool IsTerminal(int s) const { return s >= 1 && s <= T; }
  int Nt(int s) const { return s - T - 1; }
  std::string SymbolName(int s) const { return names[s]; }
  std::string ProductionText(int p) const {
    std::string out = nt_names[prods[p].lhs] + ":";
    for (const Elem& e : prods[p].elems) {
      if (e.symbol > 0) {
        out += " " + SymbolName(e.symbol);
      } else {
        out += " @" + std::to_string(e.code);
        if (e.has_params) {
          out += "(";
          for (size_t i = 0; i < e.params.size(); ++i)
            out += (i ? "," : "") + std::to_string(e.params[i]);
          out += ")";
        }
      }
    }
    if (prods[p].elems.empty()) out += " (empty)";
    return out;
  }
};

bool Number(const RawGrammar& raw, const std::string& file, Grammar* g, std::string* errors) {
  auto fail = [&](int line, const std::string& what) {
    *errors += file + ":" + std::to_string(line) + ": " + what + "\n";
  };
  if (raw.rules.empty()) {
    fail(1, "the grammar has no rules");
    return false;
  }
  // Keywords.
  std::set<std::string> kw;
  auto note_kw = [&](const RawSymbol& s) {
    if (s.kind == RawKind::Keyword) kw.insert(s.text);
  };
  for (const RawRule& r : raw.rules)
    for (const RawAlt& a : r.alts) {
      for (const RawElem& e : a.elems)
        if (!e.is_action) note_kw(e.symbol);
      if (a.has_prec) note_kw(a.prec);
    }
  for (const auto& lvl : raw.prec_levels)
    for (const RawSymbol& s : lvl.first) note_kw(s);
  std::map<std::string, int> kw_number;
  int t = gf::kFirstKeyword;
  for (const std::string& k : kw) kw_number[k] = t++;  // std::set: byte order
  g->keywords = static_cast<int>(kw.size());
  g->T = t;  // end marker
  g->names.assign(g->T + 1, "");
  for (int i = 0; i < gf::kClassCount; ++i) g->names[i + 1] = gf::kClassNames[i];
  for (int i = 0; i < gf::kPunctCount; ++i)
    g->names[gf::kPunctFirst + i] = std::string("'") + gf::kPunctChars[i] + "'";
  for (const auto& [k, n] : kw_number) g->names[n] = "\"" + k + "\"";
  g->names[g->T] = gf::kEndMarkerText;
  // Nonterminals: $accept, then in order of definition.
  std::map<std::string, int> nt_index;
  g->nt_names.push_back("$accept");
  for (const RawRule& r : raw.rules) {
    if (nt_index.count(r.lhs)) continue;
    nt_index[r.lhs] = static_cast<int>(g->nt_names.size());
    g->nt_names.push_back(r.lhs);
  }
  g->N = static_cast<int>(g->nt_names.size());
  for (const std::string& n : g->nt_names) g->names.push_back(n);
  bool ok = true;
  auto resolve = [&](const RawSymbol& s, int line) -> int {
    switch (s.kind) {
      case RawKind::Keyword:
        return kw_number[s.text];
      case RawKind::Punct:
        return gf::kPunctFirst +
               static_cast<int>(std::strchr(gf::kPunctChars, s.text[0]) - gf::kPunctChars);
      case RawKind::Class:
        for (int i = 0; i < gf::kClassCount; ++i)
          if (s.text == gf::kClassNames[i]) return i + 1;
        return 0;
      case RawKind::Nonterminal: {
        auto it = nt_index.find(s.text);
        if (it == nt_index.end()) {
          fail(line, "undefined rule " + s.text);
          ok = false;
          return 0;
        }
        return g->T + 1 + it->second;
      }
    }
    return 0;
  };
  // Precedence.
  g->term_prec.assign(g->T + 1, 0);
  g->term_assoc.assign(g->T + 1, 0);
  int level = 0;
  for (const auto& lvl : raw.prec_levels) {
    ++level;
    for (const RawSymbol& s : lvl.first) {
      int n = resolve(s, 1);
      g->term_prec[n] = level;
      g->term_assoc[n] = lvl.second;
    }
  }
  // Start.
  std::string start = raw.start.empty() ? raw.rules[0].lhs : raw.start;
  if (!nt_index.count(start)) {
    fail(1, "%start names undefined rule " + start);
    return false;
  }
  g->prods_of.assign(g->N, {});
  Production p0;
  p0.lhs = 0;
  p0.rhs = {g->T + 1 + nt_index[start], g->T};
  Elem start_elem, end_elem;
  start_elem.symbol = p0.rhs[0];
  end_elem.symbol = g->T;
  p0.elems = {start_elem, end_elem};
  g->prods.push_back(p0);
  for (const RawRule& r : raw.rules) {
    for (const RawAlt& a : r.alts) {
      Production p;
      p.lhs = nt_index[r.lhs];
      p.line = a.line;
      for (const RawElem& e : a.elems) {
        Elem el;
        if (e.is_action) {
          el.code = e.code;
          el.has_params = e.has_params;
          el.params = e.params;
        } else {
          el.symbol = resolve(e.symbol, a.line);
          if (el.symbol == g->T) {
            fail(a.line, "the end marker cannot be used");
            ok = false;
          }
          p.rhs.push_back(el.symbol);
          if (g->IsTerminal(el.symbol) && g->term_prec[el.symbol]) p.prec = g->term_prec[el.symbol];
        }
        p.elems.push_back(el);
      }
      if (a.has_prec) p.prec = g->term_prec[resolve(a.prec, a.line)];
      g->prods.push_back(p);
    }
  }
  for (size_t i = 0; i < g->prods.size(); ++i)
    g->prods_of[g->prods[i].lhs].push_back(static_cast<int>(i));
  // Fallbacks: keywords read as names, integer and date constants as numbers.
  g->fallback.assign(g->T + 1, 0);
  for (int k = gf::kFirstKeyword; k < g->T; ++k) g->fallback[k] = gf::kName;
  g->fallback[gf::kInteger] = gf::kNumber;
  g->fallback[gf::kDate] = gf::kNumber;
  g->fallback[gf::kTime] = gf::kNumber;
  g->fallback[gf::kDateTime] = gf::kNumber;
  return ok;
}

// ---------------------------------------------------------------------------
// LALR(1) construction
// ---------------------------------------------------------------------------
struct Item {
  int prod, dot;
  bool operator<(const Item& o) const { return prod != o.prod ? prod < o.prod : dot < o.dot; }
  bool operator==(const Item& o) const { return prod == o.prod && dot == o.dot; }
};

struct State {
  std::vector<Item> kernel;
  std::vector<Bits> la;   // per kernel item
  std::map<int, int> go;  // symbol -> state
  // Filled at the end: the closed items with lookaheads.
  std::vector<Item> items;
  std::vector<Bits> items_la;
};

class Builder {
 public:
  Builder(Grammar& g, const std::string& file, std::string* errors)
      : g_(g), file_(file), errors_(errors) {}

  bool Build() {
    if (!CheckProductive()) return false;
    ComputeFirst();
    BuildLr0();
    ComputeLookaheads();
    return true;
  }
  std::vector<State>& States() { return states_; }
  const Bits& First(int nt) const { return first_[nt]; }

 private:
  bool CheckProductive() {
    std::vector<bool> prod(g_.N, false);
    bool changed = true;
    while (changed) {
      changed = false;
      for (const Production& p : g_.prods) {
        if (prod[p.lhs]) continue;
        bool all = true;
        for (int s : p.rhs)
          if (!g_.IsTerminal(s) && !prod[g_.Nt(s)]) {
            all = false;
            break;
          }
        if (all) {
          prod[p.lhs] = true;
          changed = true;
        }
      }
    }
    bool ok = true;
    for (int j = 1; j < g_.N; ++j)
      if (!prod[j]) {
        *errors_ += file_ + ": rule " + g_.nt_names[j] + " derives no finite sentence\n";
        ok = false;
      }
    // Reachability (a note, not an error).
    std::vector<bool> reach(g_.N, false);
    std::vector<int> work = {0};
    reach[0] = true;
    while (!work.empty()) {
      int j = work.back();
      work.pop_back();
      for (int p : g_.prods_of[j])
        for (int s : g_.prods[p].rhs)
          if (!g_.IsTerminal(s) && !reach[g_.Nt(s)]) {
            reach[g_.Nt(s)] = true;
            work.push_back(g_.Nt(s));
          }
    }
    for (int j = 1; j < g_.N; ++j)
      if (!reach[j]) {
        *errors_ += file_ + ": rule " + g_.nt_names[j] + " is never used\n";
        ok = false;
      }
    return ok;
  }

  void ComputeFirst() {
    nullable_.assign(g_.N, false);
    first_.assign(g_.N, Bits(g_.T + 1));
    bool changed = true;
    while (changed) {
      changed = false;
      for (const Production& p : g_.prods) {
        bool all_null = true;
        for (int s : p.rhs) {
          if (g_.IsTerminal(s)) {
            if (!first_[p.lhs].Test(s)) {
              first_[p.lhs].Set(s);
              changed = true;
            }
            all_null = false;
            break;
          }
          if (first_[p.lhs].Merge(first_[g_.Nt(s)])) changed = true;
          if (!nullable_[g_.Nt(s)]) {
            all_null = false;
            break;
          }
        }
        if (all_null && !nullable_[p.lhs]) {
          nullable_[p.lhs] = true;
          changed = true;
        }
      }
    }
    // FIRST and nullability of every suffix rhs[dot+1..] (what follows the
    // symbol after the dot).
    suffix_first_.resize(g_.prods.size());
    suffix_null_.resize(g_.prods.size());
    for (size_t p = 0; p < g_.prods.size(); ++p) {
      const auto& rhs = g_.prods[p].rhs;
      size_t n = rhs.size();
      suffix_first_[p].assign(n + 1, Bits(g_.T + 1));
      suffix_null_[p].assign(n + 1, true);
      for (size_t i = n; i-- > 0;) {
        int s = rhs[i];
        Bits f(g_.T + 1);
        bool nul;
        if (g_.IsTerminal(s)) {
          f.Set(s);
          nul = false;
        } else {
          f = first_[g_.Nt(s)];
          nul = nullable_[g_.Nt(s)];
          if (nul) f.Merge(suffix_first_[p][i + 1]);
        }
        if (!g_.IsTerminal(s) && nul) nul = suffix_null_[p][i + 1];
        suffix_first_[p][i] = f;
        suffix_null_[p][i] = nul;
      }
    }
  }

  std::vector<Item> Closure0(const std::vector<Item>& kernel) const {
    std::vector<Item> items = kernel;
    std::vector<bool> added(g_.N, false);
    for (size_t i = 0; i < items.size(); ++i) {
      const auto& rhs = g_.prods[items[i].prod].rhs;
      if (items[i].dot >= static_cast<int>(rhs.size())) continue;
      int s = rhs[items[i].dot];
      if (g_.IsTerminal(s) || added[g_.Nt(s)]) continue;
      added[g_.Nt(s)] = true;
      for (int p : g_.prods_of[g_.Nt(s)]) items.push_back({p, 0});
    }
    return items;
  }

  void BuildLr0() {
    std::map<std::vector<Item>, int> index;
    State s0;
    s0.kernel = {{0, 0}};
    states_.push_back(s0);
    index[s0.kernel] = 0;
    for (size_t i = 0; i < states_.size(); ++i) {
      std::vector<Item> items = Closure0(states_[i].kernel);
      std::map<int, std::vector<Item>> next;
      for (const Item& it : items) {
        const auto& rhs = g_.prods[it.prod].rhs;
        if (it.dot < static_cast<int>(rhs.size()))
          next[rhs[it.dot]].push_back({it.prod, it.dot + 1});
      }
      for (auto& [sym, k] : next) {
        std::sort(k.begin(), k.end());
        k.erase(std::unique(k.begin(), k.end()), k.end());
        auto it = index.find(k);
        int target;
        if (it == index.end()) {
          target = static_cast<int>(states_.size());
          State ns;
          ns.kernel = k;
          states_.push_back(ns);
          index[k] = target;
        } else {
          target = it->second;
        }
        states_[i].go[sym] = target;
      }
    }
    for (State& st : states_) st.la.assign(st.kernel.size(), Bits(g_.T + 1));
  }

  // LR(1) closure of items with lookahead sets.
  void Closure1(std::vector<Item>& items, std::vector<Bits>& la) const {
    std::map<Item, size_t> where;
    for (size_t i = 0; i < items.size(); ++i) where[items[i]] = i;
    std::vector<size_t> work;
    for (size_t i = 0; i < items.size(); ++i) work.push_back(i);
    while (!work.empty()) {
      size_t i = work.back();
      work.pop_back();
      Item it = items[i];
      const auto& rhs = g_.prods[it.prod].rhs;
      if (it.dot >= static_cast<int>(rhs.size())) continue;
      int s = rhs[it.dot];
      if (g_.IsTerminal(s)) continue;
      Bits add = suffix_first_[it.prod][it.dot + 1];
      if (suffix_null_[it.prod][it.dot + 1]) add.Merge(la[i]);
      for (int p : g_.prods_of[g_.Nt(s)]) {
        Item ni{p, 0};
        auto w = where.find(ni);
        if (w == where.end()) {
          where[ni] = items.size();
          items.push_back(ni);
          la.push_back(add);
          work.push_back(items.size() - 1);
        } else if (la[w->second].Merge(add)) {
          work.push_back(w->second);
        }
      }
    }
  }

  int KernelIndex(int state, Item it) const {
    const auto& k = states_[state].kernel;
    auto pos = std::lower_bound(k.begin(), k.end(), it);
    return static_cast<int>(pos - k.begin());
  }

  void ComputeLookaheads() {
    struct Edge {
      int state, item;
    };
    std::vector<std::vector<std::vector<Edge>>> prop(states_.size());
    states_[0].la[0].Set(g_.T);
    for (size_t s = 0; s < states_.size(); ++s) {
      prop[s].resize(states_[s].kernel.size());
      for (size_t k = 0; k < states_[s].kernel.size(); ++k) {
        std::vector<Item> items = {states_[s].kernel[k]};
        std::vector<Bits> la(1, Bits(g_.T + 1));
        la[0].Set(0);  // dummy lookahead
        Closure1(items, la);
        for (size_t i = 0; i < items.size(); ++i) {
          const auto& rhs = g_.prods[items[i].prod].rhs;
          if (items[i].dot >= static_cast<int>(rhs.size())) continue;
          int target = states_[s].go.at(rhs[items[i].dot]);
          Item adv{items[i].prod, items[i].dot + 1};
          int ti = KernelIndex(target, adv);
          Bits spont = la[i];
          if (spont.Test(0)) {
            prop[s][k].push_back({target, ti});
            spont.w[0] &= ~uint64_t{1};
          }
          states_[target].la[ti].Merge(spont);
        }
      }
    }
    bool changed = true;
    while (changed) {
      changed = false;
      for (size_t s = 0; s < states_.size(); ++s)
        for (size_t k = 0; k < prop[s].size(); ++k)
          for (const Edge& e : prop[s][k])
            if (states_[e.state].la[e.item].Merge(states_[s].la[k])) changed = true;
    }
    for (State& st : states_) {
      st.items = st.kernel;
      st.items_la = st.la;
      Closure1(st.items, st.items_la);
    }
  }

  Grammar& g_;
  std::string file_;
  std::string* errors_;
  std::vector<bool> nullable_;
  std::vector<Bits> first_;
  std::vector<std::vector<Bits>> suffix_first_;
  std::vector<std::vector<bool>> suffix_null_;
  std::vector<State> states_;
};

std::string ItemText(const Grammar& g, Item it) {
  const Production& p = g.prods[it.prod];
  std::string out = g.nt_names[p.lhs] + ":";
  for (size_t i = 0; i <= p.rhs.size(); ++i) {
    if (static_cast<int>(i) == it.dot) out += " .";
    if (i < p.rhs.size()) out += " " + g.SymbolName(p.rhs[i]);
  }
  return out;
}

// ---------------------------------------------------------------------------
// Tables
// ---------------------------------------------------------------------------
bool Fits16(long v) {
  return v >= INT16_MIN && v <= INT16_MAX;
}

// The action rows of the states: terminal -> action (> 0 shift to that
// state, < 0 reduce by production -a-1, 0 error), and the default reduction
// of each state.
struct ActionRows {
  std::vector<std::map<int, int>> Rows;
  std::vector<int> Defaults;
};

// Fills the action rows, resolving shift/reduce conflicts by precedence and
// choosing each state's default reduction; false with the conflicts that
// precedence does not resolve in errors.
bool ResolveActions(const Grammar& g, std::vector<State>& states, const std::string& file,
                    ActionRows& actions, std::string* errors) {
  const int S = static_cast<int>(states.size());
  bool ok = true;
  actions.Rows.assign(S, {});
  actions.Defaults.assign(S, 0);
  std::vector<std::map<int, int>>& rows = actions.Rows;
  std::vector<int>& defaults = actions.Defaults;
  for (int s = 0; s < S; ++s) {
    State& st = states[s];
    std::map<int, std::vector<int>> reduces;  // terminal -> productions
    for (size_t i = 0; i < st.items.size(); ++i) {
      const Item& it = st.items[i];
      if (it.dot != static_cast<int>(g.prods[it.prod].rhs.size())) continue;
      for (int t = 1; t <= g.T; ++t)
        if (st.items_la[i].Test(t)) reduces[t].push_back(it.prod);
    }
    auto& row = rows[s];
    for (const auto& [sym, target] : st.go)
      if (g.IsTerminal(sym)) row[sym] = target;
    for (auto& entry : reduces) {
      // Named references, not a structured binding: lambdas below capture
      // them, which not every C++20 compiler allows for bindings.
      const int t = entry.first;
      std::vector<int>& ps = entry.second;
      std::sort(ps.begin(), ps.end());
      ps.erase(std::unique(ps.begin(), ps.end()), ps.end());
      auto describe = [&]() {
        std::string d;
        for (int p : ps)
          d += "\n    reduce by " + g.ProductionText(p) + "  (line " +
               std::to_string(g.prods[p].line) + ")";
        if (row.count(t)) {
          for (const Item& it : st.items) {
            const auto& rhs = g.prods[it.prod].rhs;
            if (it.dot < static_cast<int>(rhs.size()) && rhs[it.dot] == t)
              d += "\n    shift in " + ItemText(g, it) + "  (line " +
                   std::to_string(g.prods[it.prod].line) + ")";
          }
        }
        return d;
      };
      if (ps.size() > 1) {
        *errors += file + ": reduce/reduce conflict in state " + std::to_string(s) + " on " +
                   g.SymbolName(t) + ":" + describe() + "\n";
        ok = false;
        continue;
      }
      int p = ps[0];
      if (!row.count(t)) {
        row[t] = -p - 1;
        continue;
      }
      // Shift/reduce: precedence decides when both sides have one.
      int tp = g.term_prec[t], pp = g.prods[p].prec;
      if (tp == 0 || pp == 0) {
        *errors += file + ": shift/reduce conflict in state " + std::to_string(s) + " on " +
                   g.SymbolName(t) + ":" + describe() + "\n";
        ok = false;
        continue;
      }
      if (pp > tp)
        row[t] = -p - 1;
      else if (pp < tp) { /* shift stays */
      } else if (g.term_assoc[t] == 'l')
        row[t] = -p - 1;
      else if (g.term_assoc[t] == 'n')
        row[t] = 0;
      // 'r': shift stays
    }
    // Default reduction: the production reduced on most lookaheads.
    std::map<int, int> count;
    for (const auto& [t, a] : row)
      if (a < 0) ++count[a];
    int best = 0, best_n = 0;
    for (const auto& [a, n] : count)
      if (n > best_n) {
        best = a;
        best_n = n;
      }
    defaults[s] = best;
    if (best != 0) {
      std::vector<int> drop;
      for (const auto& [t, a] : row) {
        if (a != best) continue;
        int u = g.fallback[t];
        // Keep t explicit when its fallback has an action of its own, or the
        // fallback would take precedence over the default.
        if (u != 0 && row.count(u) && row.at(u) != best) continue;
        drop.push_back(t);
      }
      for (int t : drop) row.erase(t);
    }
  }
  return ok;
}

// The debug listing: items with their lookaheads, actions and gotos.
std::string Listing(const Grammar& g, const std::vector<State>& states, const ActionRows& actions) {
  const int S = static_cast<int>(states.size());
  const std::vector<std::map<int, int>>& rows = actions.Rows;
  const std::vector<int>& defaults = actions.Defaults;
  std::ostringstream listing;
  for (int s = 0; s < S; ++s) {
    listing << "state " << s << "\n";
    for (size_t i = 0; i < states[s].items.size(); ++i) {
      listing << "  " << ItemText(g, states[s].items[i]);
      if (states[s].items[i].dot == static_cast<int>(g.prods[states[s].items[i].prod].rhs.size())) {
        listing << "   [";
        for (int t = 1; t <= g.T; ++t)
          if (states[s].items_la[i].Test(t)) listing << " " << g.SymbolName(t);
        listing << " ]";
      }
      listing << "\n";
    }
    for (const auto& [t, a] : rows[s]) {
      listing << "    " << g.SymbolName(t) << " ";
      if (a > 0)
        listing << "shift " << a;
      else if (a < 0)
        listing << "reduce " << (-a - 1);
      else
        listing << "error";
      listing << "\n";
    }
    if (defaults[s]) listing << "    default reduce " << (-defaults[s] - 1) << "\n";
    for (const auto& [sym, target] : states[s].go)
      if (!g.IsTerminal(sym))
        listing << "    goto " << g.SymbolName(sym) << " -> " << target << "\n";
  }

  return listing.str();
}

// The stack depth the grammar can need: the longest path of the goto graph
// from state 0 (-1 when the graph has a cycle). False when the declared
// stack limit is below it.
bool CheckStackDepth(const std::vector<State>& states, const RawGrammar& raw,
                     const std::string& file, Tables* out, std::string* errors) {
  const int S = static_cast<int>(states.size());
  std::vector<int> color(S, 0), depth(S, 0);
  bool cycle = false;
  std::function<int(int)> dfs = [&](int s) -> int {
    if (color[s] == 2) return depth[s];
    if (color[s] == 1) {
      cycle = true;
      return 0;
    }
    color[s] = 1;
    int best = 0;
    for (const auto& [sym, target] : states[s].go) best = std::max(best, 1 + dfs(target));
    color[s] = 2;
    depth[s] = best;
    return best;
  };
  int longest = dfs(0);
  out->stack_depth = cycle ? -1 : longest + 1;
  if (cycle) {
    out->notes.push_back(
        "the grammar is recursive in the middle of a rule: the parse stack is unbounded; the "
        "parser stops at the declared limit of " +
        std::to_string(raw.words[2]));
  } else if (raw.words[2] < out->stack_depth) {
    *errors += file + ": %words: stack limit " + std::to_string(raw.words[2]) + " is below the " +
               std::to_string(out->stack_depth) + " states the grammar can need\n";
    return false;
  }
  return true;
}

// Tables 1, 2, 3 (productions), 6, 7 and 8 (semantic actions and their
// parameter lists).
void ProductionTables(const Grammar& g, Tables* out) {
  std::map<std::vector<int>, int> param_lists;
  for (size_t p = 0; p < g.prods.size(); ++p) {
    const Production& pr = g.prods[p];
    out->t2.push_back(static_cast<int16_t>(out->t1.size()));
    out->t3.push_back(static_cast<int16_t>(pr.lhs));
    out->t1.push_back(static_cast<int16_t>(pr.elems.size()));
    std::vector<int16_t> syms;
    for (const Elem& e : pr.elems) {
      if (e.symbol > 0) {
        syms.push_back(static_cast<int16_t>(e.symbol));
        continue;
      }
      out->t6.push_back(static_cast<int16_t>(e.code));
      int k = static_cast<int>(out->t6.size());
      syms.push_back(static_cast<int16_t>(-k));
      if (!e.has_params) {
        out->t7.push_back(-1);
        continue;
      }
      auto it = param_lists.find(e.params);
      if (it == param_lists.end()) {
        int off = static_cast<int>(out->t8.size());
        out->t8.push_back(static_cast<int16_t>(e.params.size()));
        for (int v : e.params) out->t8.push_back(static_cast<int16_t>(v));
        it = param_lists.emplace(e.params, off).first;
      }
      out->t7.push_back(static_cast<int16_t>(it->second));
    }
    for (size_t i = syms.size(); i-- > 0;) out->t1.push_back(syms[i]);
  }
}

// Table 4 (action and goto rows, identical rows shared) and the row index
// that closes table 5: one entry per state, then one per nonterminal.
std::vector<int> RowTables(const Grammar& g, const std::vector<State>& states,
                           const ActionRows& actions, Tables* out) {
  const int S = static_cast<int>(states.size());
  const std::vector<std::map<int, int>>& rows = actions.Rows;
  const std::vector<int>& defaults = actions.Defaults;
  std::map<std::vector<int16_t>, int> row_offsets;
  auto place = [&](const std::vector<int16_t>& r) {
    auto it = row_offsets.find(r);
    if (it != row_offsets.end()) return it->second;
    int off = static_cast<int>(out->t4.size());
    out->t4.insert(out->t4.end(), r.begin(), r.end());
    row_offsets[r] = off;
    return off;
  };
  std::vector<int> index;
  for (int s = 0; s < S; ++s) {
    std::vector<int16_t> r = {static_cast<int16_t>(defaults[s]),
                              static_cast<int16_t>(rows[s].size())};
    for (const auto& [t, a] : rows[s]) {
      r.push_back(static_cast<int16_t>(t));
      r.push_back(static_cast<int16_t>(a));
    }
    index.push_back(place(r));
  }
  for (int j = 0; j < g.N; ++j) {
    std::vector<int16_t> r = {0, 0};
    for (int s = 0; s < S; ++s) {
      auto it = states[s].go.find(g.T + 1 + j);
      if (it == states[s].go.end()) continue;
      r.push_back(static_cast<int16_t>(s));
      r.push_back(static_cast<int16_t>(it->second));
    }
    r[1] = static_cast<int16_t>((r.size() - 2) / 2);
    index.push_back(place(r));
  }

  return index;
}

// Tables 9 to 13: terminal texts and their offsets, numbers, classes and
// fallbacks.
void TerminalTables(const Grammar& g, Tables* out) {
  for (int t = 1; t <= g.T; ++t) {
    std::string text;
    if (t <= gf::kClassCount)
      text = gf::kClassNames[t - 1];
    else if (t < gf::kFirstKeyword)
      text = std::string(1, gf::kPunctChars[t - gf::kPunctFirst]);
    else if (t == g.T)
      text = gf::kEndMarkerText;
    else
      text = g.names[t].substr(1, g.names[t].size() - 2);
    out->t10.push_back(static_cast<int16_t>(out->t9.size()));
    out->t9.push_back(static_cast<uint8_t>(text.size()));
    out->t9.insert(out->t9.end(), text.begin(), text.end());
    out->t11.push_back(static_cast<int16_t>(t));
    out->t12.push_back(gf::ClassOf(t, g.T));
    out->t13.push_back(g.fallback[t]);
  }
}

// Tables 14 and 15: a shortest sentence per nonterminal (Knuth's
// shortest-derivation order keeps the chosen productions acyclic).
void SentenceTables(const Grammar& g, Tables* out) {
  std::vector<long> len(g.N, LONG_MAX);
  std::vector<int> best(g.N, -1);
  std::vector<bool> done(g.N, false);
  for (int round = 0; round < g.N; ++round) {
    long pick_len = LONG_MAX;
    int pick = -1, pick_prod = -1;
    for (size_t p = 0; p < g.prods.size(); ++p) {
      const Production& pr = g.prods[p];
      if (done[pr.lhs]) continue;
      long l = 0;
      bool usable = true;
      for (int s : pr.rhs) {
        if (g.IsTerminal(s)) {
          ++l;
          continue;
        }
        if (!done[g.Nt(s)]) {
          usable = false;
          break;
        }
        l += len[g.Nt(s)];
      }
      if (usable && l < pick_len) {
        pick_len = l;
        pick = pr.lhs;
        pick_prod = static_cast<int>(p);
      }
    }
    if (pick < 0) break;
    done[pick] = true;
    len[pick] = pick_len;
    best[pick] = pick_prod;
  }
  std::function<void(int, std::vector<int16_t>&)> expand = [&](int j, std::vector<int16_t>& seq) {
    for (int s : g.prods[best[j]].rhs) {
      if (g.IsTerminal(s))
        seq.push_back(static_cast<int16_t>(s));
      else
        expand(g.Nt(s), seq);
    }
  };
  out->t15.push_back(0);
  for (int j = 0; j < g.N; ++j) {
    std::vector<int16_t> seq;
    if (best[j] >= 0) expand(j, seq);
    if (seq.empty()) {
      out->t14.push_back(0);
      continue;
    }
    out->t14.push_back(static_cast<int16_t>(out->t15.size()));
    out->t15.push_back(static_cast<int16_t>(seq.size()));
    out->t15.insert(out->t15.end(), seq.begin(), seq.end());
  }
}

// Table 5 (the counts header and the row index) after the size checks, and
// the header values and statistics; false when a table is too large for
// 16-bit entries.
bool FinishTables(const Grammar& g, int S, const std::vector<int>& index, const RawGrammar& raw,
                  const std::string& file, Tables* out, std::string* errors) {
  long sizes[] = {S,
                  g.N,
                  static_cast<long>(g.prods.size()),
                  static_cast<long>(out->t6.size()),
                  static_cast<long>(out->t1.size()),
                  static_cast<long>(out->t8.size()),
                  static_cast<long>(out->t15.size()),
                  static_cast<long>(out->t9.size()),
                  static_cast<long>(out->t4.size())};
  for (long v : sizes)
    if (!Fits16(v)) {
      *errors += file + ": the grammar is too large for 16-bit tables\n";
      return false;
    }
  out->t5 = {static_cast<int16_t>(S),
             static_cast<int16_t>(g.N),
             static_cast<int16_t>(g.prods.size()),
             static_cast<int16_t>(out->t6.size()),
             static_cast<int16_t>(out->t1.size()),
             static_cast<int16_t>(out->t8.size()),
             static_cast<int16_t>(out->t15.size()),
             static_cast<int16_t>(out->t9.size())};
  for (int v : index) out->t5.push_back(static_cast<int16_t>(v));

  out->name = raw.name;
  out->terminals = g.T;
  out->first_nonterminal = g.T + 1;
  for (int i = 0; i < 3; ++i) out->words[i] = raw.words[i];
  out->slots = raw.slots;
  out->flags = raw.flags;
  out->keywords = g.keywords;
  out->states = S;
  out->nonterminals = g.N;
  out->productions = static_cast<int>(g.prods.size());
  out->actions = static_cast<int>(out->t6.size());
  return true;
}

bool Layout(const Grammar& g, std::vector<State>& states, const RawGrammar& raw,
            const std::string& file, Tables* out, std::string* errors) {
  ActionRows actions;
  if (!ResolveActions(g, states, file, actions, errors)) return false;
  out->listing = Listing(g, states, actions);
  if (!CheckStackDepth(states, raw, file, out, errors)) return false;
  ProductionTables(g, out);
  const std::vector<int> index = RowTables(g, states, actions, out);
  TerminalTables(g, out);
  SentenceTables(g, out);
  return FinishTables(g, static_cast<int>(states.size()), index, raw, file, out, errors);
}

void Put16(std::vector<uint8_t>& r, int off, int v) {
  uint16_t u = static_cast<uint16_t>(static_cast<int16_t>(v));
  r[off] = static_cast<uint8_t>(u & 0xFF);
  r[off + 1] = static_cast<uint8_t>(u >> 8);
}

template <typename T>
std::string Array(const char* type, const std::string& name, const std::vector<T>& v) {
  std::string out = "const " + std::string(type) + " " + name + "[" +
                    std::to_string(std::max<size_t>(v.size(), 1)) + "] = {";
  for (size_t i = 0; i < v.size(); ++i) {
    if (i % 16 == 0) out += "\n   ";
    out += " " + std::to_string(static_cast<int>(v[i])) + ",";
  }
  if (v.empty()) out += "0";
  out += "\n};\n";
  return out;
}

}  // namespace

bool Generate(const std::string& text, const std::string& file, Tables* out, std::string* errors) {
  errors->clear();
  RawGrammar raw;
  Reader reader(text, file, errors);
  if (!reader.Read(&raw)) return false;
  if (!raw.has_words) {
    *errors += file + ": %words (the three header words) is missing\n";
    return false;
  }
  if (raw.words[0] != gf::kClassEnd) {
    *errors += file + ": %words: the first word must be the end-marker class 127\n";
    return false;
  }
  if (raw.words[1] < 1) {
    *errors += file + ": %words: the error limit must be at least 1\n";
    return false;
  }
  Grammar g;
  if (!Number(raw, file, &g, errors)) return false;
  Builder b(g, file, errors);
  if (!b.Build()) return false;
  *out = Tables();
  if (!Layout(g, b.States(), raw, file, out, errors)) return false;
  // Check what was written with the reader the parser uses.
  std::vector<uint8_t> record = RecordWithPointers(*out);
  gf::GrammarView view;
  std::string why;
  if (!view.Load(record.data(), &why)) {
    *errors += file + ": internal error: the generated tables do not read back: " + why + "\n";
    return false;
  }
  return true;
}

std::vector<uint8_t> RecordTemplate(const Tables& t) {
  std::vector<uint8_t> r(gf::kRecordSize, 0);
  Put16(r, 0, gf::kFormat);
  Put16(r, 2, t.first_nonterminal);
  Put16(r, 4, t.terminals);
  Put16(r, 6, static_cast<int>(t.t4.size()));
  for (int i = 0; i < 3; ++i) Put16(r, gf::kWordsOffset + 2 * i, t.words[i]);
  Put16(r, gf::kClassCountOffset, gf::kClassCount);
  return r;
}

std::vector<uint8_t> RecordWithPointers(const Tables& t) {
  std::vector<uint8_t> r = RecordTemplate(t);
  const void* p[gf::kTableCount] = {t.t1.data(),  t.t2.data(),  t.t3.data(),  t.t4.data(),
                                    t.t5.data(),  t.t6.data(),  t.t7.data(),  t.t8.data(),
                                    t.t9.data(),  t.t10.data(), t.t11.data(), t.t12.data(),
                                    t.t13.data(), t.t14.data(), t.t15.data()};
  static const int16_t kEmpty[1] = {0};
  for (int i = 0; i < gf::kTableCount; ++i) {
    const void* q = p[i] != nullptr ? p[i] : kEmpty;
    std::memcpy(r.data() + gf::kTablePointers + 8 * i, &q, sizeof(void*));
  }
  return r;
}

std::string EmitHeader(const Tables& t, const std::string& prefix, const std::string& source_name) {
  std::string guard = "TOV_GENERATED_" + prefix + "_GRAMMAR_H";
  for (char& c : guard) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string out;
  out += "// Generated by lalrgen from " + source_name + ". Do not edit this file:\n";
  out += "// edit " + source_name + " and rebuild. The table encoding is described in\n";
  out += "// tools/lalrgen/grammar_format.h.\n";
  out += "#ifndef " + guard + "\n#define " + guard + "\n\n#include <cstdint>\n\n";
  out += "// The grammar record template (328 bytes, table pointers zero).\n";
  out += "extern const uint8_t " + prefix + "GrammarTemplate[328];\n";
  out += "// The fifteen tables in the order of the record's table pointers.\n";
  out += "extern const void* const " + prefix + "GrammarTables[15];\n";
  out += "// Number of entries of each table (bytes for tables 9, 12 and 13).\n";
  out += "extern const int " + prefix + "GrammarTableLengths[15];\n";
  out += "// Copies the template into record (328 bytes) and sets the table pointers.\n";
  out += "void " + prefix + "GrammarFill(void* record);\n";
  const struct {
    const char* Kind;
    const char* What;
    const std::vector<NamedNumber>& List;
  } named[] = {{"Slot", "Option slots", t.slots},
               {"Flag", "Flag bits of the statement node", t.flags}};
  for (const auto& n : named) {
    out += "\n// " + std::string(n.What) + " that the grammar names (%" +
           static_cast<char>(std::tolower(static_cast<unsigned char>(n.Kind[0]))) +
           std::string(n.Kind + 1) + ").\nnamespace " + prefix + n.Kind + " {\n";
    for (const NamedNumber& c : n.List)
      out += "inline constexpr int k" + c.Name + " = " + std::to_string(c.Value) + ";\n";
    out += "}  // namespace " + prefix + n.Kind + "\n";
  }
  out += "\n#endif\n";
  return out;
}

std::string EmitSource(const Tables& t, const std::string& prefix, const std::string& source_name,
                       const std::string& header_name) {
  std::string out;
  out += "// Generated by lalrgen from " + source_name + ". Do not edit this file:\n";
  out += "// edit " + source_name + " and rebuild. The table encoding is described in\n";
  out += "// tools/lalrgen/grammar_format.h.\n//\n";
  out += "// " + t.name + ": " + std::to_string(t.terminals) + " terminals (" +
         std::to_string(t.keywords) + " keywords), " + std::to_string(t.nonterminals) +
         " nonterminals, " + std::to_string(t.productions) + " productions, " +
         std::to_string(t.actions) + " actions, " + std::to_string(t.states) + " states.\n";
  out += "#include \"" + header_name + "\"\n\n#include <bit>\n#include <cstring>\n\n";
  out +=
      "static_assert(std::endian::native == std::endian::little,\n"
      "              \"the record template holds little-endian 16-bit words\");\n\n";
  out += "namespace {\n\n";
  out += Array("int16_t", "kTable1", t.t1) + Array("int16_t", "kTable2", t.t2) +
         Array("int16_t", "kTable3", t.t3) + Array("int16_t", "kTable4", t.t4) +
         Array("int16_t", "kTable5", t.t5) + Array("int16_t", "kTable6", t.t6) +
         Array("int16_t", "kTable7", t.t7) + Array("int16_t", "kTable8", t.t8) +
         Array("uint8_t", "kTable9", t.t9) + Array("int16_t", "kTable10", t.t10) +
         Array("int16_t", "kTable11", t.t11) + Array("uint8_t", "kTable12", t.t12) +
         Array("uint8_t", "kTable13", t.t13) + Array("int16_t", "kTable14", t.t14) +
         Array("int16_t", "kTable15", t.t15);
  out += "\n}  // namespace\n\n";
  out += "extern const uint8_t " + prefix + "GrammarTemplate[328] = {";
  std::vector<uint8_t> tmpl = RecordTemplate(t);
  for (size_t i = 0; i < tmpl.size(); ++i) {
    if (i % 16 == 0) out += "\n   ";
    out += " " + std::to_string(tmpl[i]) + ",";
  }
  out += "\n};\n\n";
  out += "extern const void* const " + prefix +
         "GrammarTables[15] = {\n"
         "    kTable1, kTable2, kTable3, kTable4, kTable5, kTable6, kTable7, kTable8,\n"
         "    kTable9, kTable10, kTable11, kTable12, kTable13, kTable14, kTable15};\n\n";
  size_t lens[15] = {t.t1.size(),  t.t2.size(),  t.t3.size(),  t.t4.size(),  t.t5.size(),
                     t.t6.size(),  t.t7.size(),  t.t8.size(),  t.t9.size(),  t.t10.size(),
                     t.t11.size(), t.t12.size(), t.t13.size(), t.t14.size(), t.t15.size()};
  out += "extern const int " + prefix + "GrammarTableLengths[15] = {";
  for (int i = 0; i < 15; ++i) out += (i ? ", " : "") + std::to_string(lens[i]);
  out += "};\n\n";
  out += "void " + prefix +
         "GrammarFill(void* record) {\n"
         "  std::memcpy(record, " +
         prefix + "GrammarTemplate, sizeof " + prefix +
         "GrammarTemplate);\n"
         "  std::memcpy(static_cast<unsigned char*>(record) + 8, " +
         prefix +
         "GrammarTables,\n"
         "              sizeof " +
         prefix + "GrammarTables);\n}\n";
  return out;
}

}  // namespace tov::lalrgen
