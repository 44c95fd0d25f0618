// parser.cpp - the table-driven LALR(1) driver of the host parser and the
// semantic operations that fill the statement node and the option record.
//
// The tables are read through tov::grammar::GrammarView, whose header
// (tools/lalrgen/grammar_format.h) describes their encoding next to the code
// that decodes them. The driver is the classic shift/reduce loop:
//
//   action = ActionFor(top state, lookahead)   explicit entry, then the
//                                              fallback terminal (a keyword
//                                              taken as a name), then the
//                                              row's default reduction
//   a > 0   shift: push state a with the token as its value
//   a < 0   reduce by production -a-1: run its semantic actions over the
//           values of its right-hand side, pop them, push Goto(state, lhs);
//           production 0 accepts
//   a == 0  syntax error: report it with the tokens the state accepts, skip
//           to the next ';' and pop to the deepest state that accepts ';'
//
// Semantic operation codes (parameters in parentheses):
//   5  (bit)                 set flag bit in the statement node's bitset
//   6  (slot, 1)             numeric option: store the current number
//   8  (slot, type)          variable option: look the name up in the data
//                            set of the current statement (see 32)
//   9  ()                    turn the current token into a data set name
//   16 ()                    data set options in parentheses: WARNING, ignored
//   17 (slot, dir, 6 words)  data set option: dir 1 opens an input data set,
//                            dir 2 makes an output specification
//   18 (slot, 2, 6 words)    default output for slot when not given
//   19 ()                    negate the current number
//   20 (kind) or (lo, hi)    value check of the number stored by 6
//   32 (slot)                statement whose variables belong to the data set
//                            in slot
//   33 (slot, value)         keyword value: store value
#include "host/parser/parser.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "host/parser/tokenizer.h"
#include "tools/lalrgen/grammar_format.h"

namespace tov::host {

namespace {

namespace gf = tov::grammar;
using parser::Token;
using parser::Tokenizer;

// The numbers are the codes stored in the grammar record: Execute switches on g_.OpCode(k)
// directly, and a code not listed here ends in GrammarFault.
enum OpCode : int {
  kOpFlag = 5,
  kOpNumber = 6,
  kOpVariable = 8,
  kOpDataSetName = 9,
  kOpDataSetOptions = 16,
  kOpDataSet = 17,
  kOpDefaultOutput = 18,
  kOpNegate = 19,
  kOpCheck = 20,
  kOpStatement = 32,
  kOpValue = 33,
};

// Serves the semantic trace. Execute traces an action before it rejects an unknown code, so the
// default case is reached with faulty tables.
const char* OpName(int code) {
  switch (code) {
    case kOpFlag:
      return "flag";
    case kOpNumber:
      return "number";
    case kOpVariable:
      return "variable";
    case kOpDataSetName:
      return "data set name";
    case kOpDataSetOptions:
      return "data set options";
    case kOpDataSet:
      return "data set";
    case kOpDefaultOutput:
      return "default output";
    case kOpNegate:
      return "negate";
    case kOpCheck:
      return "value check";
    case kOpStatement:
      return "statement";
    case kOpValue:
      return "keyword value";
    default:
      return "unknown";
  }
}

// The cast to unsigned char is needed because std::toupper is undefined for negative values, which
// a plain char can hold for non-ASCII bytes.
std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Without a precision, std::to_chars writes the shortest text that reads back as the same double:
// 0.1 gives 0.1, not a tail of rounding digits. That text fits easily in 64 characters, so the
// error code is not looked at.
std::string FormatNumber(double v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// The value a stack entry carries.
struct Value {
  // Set when a token is shifted and carried up by Reduce. The result of a right-hand side without
  // present values stays absent, and Reduce then keeps the previous current value instead of
  // overwriting it.
  bool present = false;
  Token token;  // the token, or the token the value came from
  // Tells whether dataset is filled. DoDataSetName sets it, and DoDataSet refuses a value without
  // it.
  bool is_dataset = false;
  DataSetName dataset;
  int line = 0, column = 0;  // where the symbol's text starts
};

// The bottom entry is state 0 with an empty value and is never popped, so stack_[1] holds the
// first symbol of the step.
struct Entry {
  int state = 0;
  Value value;
};

// One semantic action being run: its index k, operation code and
// parameters, the values of the right-hand side so far (left), the value
// being built (current) and the value that places messages (at).
struct Action {
  // The members below are references into the running Reduce call, so an Action must not outlive
  // the Execute call that builds it.
  int k;
  int code;
  std::vector<int> params;
  const std::vector<Value>& left;
  Value& current;
  // Refers to left[0], normally the option's keyword, or to current itself when nothing stands to
  // the left of the action.
  const Value& at;
};

// Parses one step. Run drives the tables, Reduce pops a right-hand side and runs its actions
// through Execute, and the Do methods, Variable and Store fill node_ and options_. Faults of the
// user's text are counted in errors_ and parsing goes on; faults of the grammar also set stop_,
// which ends the run. The grammar view and the sink are held by reference and must outlive the
// object. Run is meant to be called once, since it does not reset the state it collects.
class Parser {
 public:
  Parser(const gf::GrammarView& g, const std::string& text, int first_line, int trace,
         ParseSink& sink)
      : g_(g),
        sink_(sink),
        trace_syntax_((trace & kTraceSyntax) != 0),
        trace_semantics_((trace & kTraceSemantics) != 0),
        tokenizer_(text, first_line, g, [this](int line, int column, const std::string& m) {
          // Tokenizer errors go through ErrorAt too, so a bad token alone is enough to withhold
          // the statement. The callback holds this, so a Parser must stay where it was
          // constructed.
          ErrorAt(line, column, m);
        }) {}

  // Returns the number of errors. The holder receives the statement when that number is 0 and a
  // null pointer otherwise.
  int Run(tov_parse_holder* holder);

 private:
  // Reporting.
  void ErrorAt(int line, int column, const std::string& message) {
    ++errors_;
    sink_.Error("line " + std::to_string(line) + ", column " + std::to_string(column) + ": " +
                message);
  }
  // Does not touch errors_: a step with warnings alone still yields a statement.
  void WarningAt(int line, int column, const std::string& message) {
    sink_.Warning("line " + std::to_string(line) + ", column " + std::to_string(column) + ": " +
                  message);
  }
  // The argument string is built before the call even with tracing off, so NextToken and the shift
  // in Run test trace_syntax_ themselves first.
  void Syn(const std::string& text) {
    if (trace_syntax_) sink_.Trace("SYN: " + text);
  }
  void Sem(const std::string& text) {
    if (trace_semantics_) sink_.Trace("SEM: " + text);
  }

  Token NextToken();
  std::string TokenShown(const Token& t) const;
  std::string TerminalShown(int t) const;
  std::string SampleShown(int j) const;

  // Parsing.
  bool Accepts(std::vector<int> states, int t, bool use_fallback,
               std::vector<int>* after = nullptr) const;
  std::vector<int> StackStates() const;
  void SyntaxError(const Token& la, const std::string& why);
  bool Recover(Token& la);
  bool Reduce(int p, const Token& la);

  // Semantics.
  void Execute(int k, int p, const std::vector<Value>& left, Value& current);
  // SlotOk and WantParams report a GrammarFault before they return false, so a caller just
  // returns. They must come before the parameters are used as indexes.
  bool SlotOk(const Action& a, int slot);
  bool WantParams(const Action& a, int lo, int hi);
  void DoFlag(const Action& a);
  void DoNumber(const Action& a);
  void DoCheck(const Action& a);
  void DoDataSetName(const Action& a);
  void DoDataSet(const Action& a);
  bool GrammarFault(int k, const std::string& what);
  std::string OptionName(const std::vector<Value>& left) const;
  void Store(int slot, const std::vector<Value>& left, const Value& at);
  void Variable(int k, int slot, int type, const std::vector<Value>& left, const Value& current);
  void FindDataSetOptionNames();
  void CheckDistinctDataSets();

  const gf::GrammarView& g_;
  ParseSink& sink_;
  bool trace_syntax_, trace_semantics_;
  Tokenizer tokenizer_;
  std::vector<Entry> stack_;
  int errors_ = 0;
  // Syntax errors alone, compared with the grammar's error limit in Recover. Each of them is
  // counted in errors_ as well.
  int syntax_errors_ = 0;
  // Set by GrammarFault and when a variable cannot be allocated. Reduce then returns false before
  // it pops the stack, and Run leaves its loop.
  bool stop_ = false;

  // Both blocks come from sink_.Allocate and are not released here. The statement points to the
  // options, so the two must live equally long.
  tov_stmt* node_ = nullptr;
  tov_option_slot* options_ = nullptr;
  std::set<int> given_by_user_;                   // slots set by an option (not a default)
  // Keeps Variable silent about a data set whose failure has been reported. A later option that
  // opens successfully removes its slot again.
  std::set<int> failed_slots_;                    // data set options that could not be opened
  // Also the guard for the cast to tov_dataset in Variable, since an output slot holds a different
  // kind of handle.
  std::set<int> input_slots_;                     // slots holding an open input data set
  std::map<int, std::string> slot_dataset_name_;  // slot -> data set shown
  std::map<int, std::string> slot_option_name_;   // data set slot -> "NODEDATA="
  // Stays -1 until the first operation 32 and then keeps its value until the next one. Variable
  // options before that are a grammar fault.
  int current_slot_ = -1;                         // data set slot of the current statement
  std::string current_statement_;
  bool missing_reported_ = false;
  // Links operation 20 to the operation 6 before it: the check reads the slot remembered here, so
  // the grammar must place it after the store.
  int number_slot_ = -1;  // slot of the last numeric option
  struct SlotDataSet {
    DataSetName name;
    int direction = 0;  // 1 input, 2 output
    int line = 0, column = 0;
    std::string option;  // "OUT=" as written
  };
  // Default outputs are not entered here, so CheckDistinctDataSets does not compare them. A
  // repeated option replaces its slot's record.
  std::map<int, SlotDataSet> slot_datasets_;  // data sets named by the user
};

Token Parser::NextToken() {
  Token t = tokenizer_.Next();
  // The terminal number is range-checked before its text is looked up; one outside the grammar is
  // shown as a question mark.
  if (trace_syntax_)
    Syn("token " +
        (t.terminal >= 1 && t.terminal <= g_.Terminals() ? g_.Text(t.terminal) : std::string("?")) +
        " " + TokenShown(t) + " at line " + std::to_string(t.line) + ", column " +
        std::to_string(t.column));
  return t;
}

std::string Parser::TokenShown(const Token& t) const {
  if (t.terminal == g_.EndMarker()) return "the end of the step";
  if (t.terminal == gf::kString) return "'" + t.text + "'";
  // Puts back the literal's written form, so the text my var is shown as 'my var'n and can be told
  // from a quoted string.
  if (t.terminal == gf::kNameLiteral) return "'" + t.text + "'n";
  return "\"" + t.text + "\"";
}

// Describes token classes in words, because they have no fixed spelling. Keywords and punctuation
// fall through to the grammar's own text.
std::string Parser::TerminalShown(int t) const {
  if (t == g_.EndMarker()) return "the end of the step";
  switch (t) {
    case gf::kEndStatement:
      return ";";
    case gf::kName:
      return "a name";
    case gf::kString:
      return "a quoted string";
    case gf::kInteger:
      return "an integer";
    case gf::kNumber:
      return "a number";
    case gf::kCompound:
      return "a two-level name";
    case gf::kFormat_:
      return "a name ending in '.'";
    case gf::kDate:
      return "a date constant";
    case gf::kTime:
      return "a time constant";
    case gf::kDateTime:
      return "a datetime constant";
    case gf::kMissing:
      return ".";
    case gf::kNameLiteral:
      return "a name literal";
    case gf::kCatName:
      return "a three-level name";
    default:
      break;
  }
  return g_.Text(t);
}

// Builds source-like text from a nonterminal's sample, with a made-up but well-formed value for
// each token class.
std::string Parser::SampleShown(int j) const {
  std::string out;
  int n = g_.SampleLength(j);
  for (int i = 0; i < n; ++i) {
    int t = g_.SampleTerminal(j, i);
    std::string piece;
    switch (t) {
      case gf::kEndStatement:
        piece = ";";
        break;
      case gf::kName:
        piece = "name";
        break;
      case gf::kString:
        piece = "'text'";
        break;
      case gf::kInteger:
      case gf::kNumber:
        piece = "1";
        break;
      case gf::kCompound:
        piece = "lib.name";
        break;
      case gf::kFormat_:
        piece = "name.";
        break;
      case gf::kDate:
        piece = "'01jan2020'd";
        break;
      case gf::kTime:
        piece = "'12:00't";
        break;
      case gf::kDateTime:
        piece = "'01jan2020:12:00'dt";
        break;
      case gf::kMissing:
        piece = ".";
        break;
      case gf::kNameLiteral:
        piece = "'name'n";
        break;
      default:
        piece = g_.Text(t);
        break;
    }
    // No space goes before an equals sign or a semicolon, nor after an equals sign. The pieces
    // OUT, =, lib.name and ; become OUT=lib.name; while two plain words stay apart.
    bool glue = !out.empty() && (out.back() == '=' || piece == "=" || piece == ";");
    if (!out.empty() && !glue) out += " ";
    out += piece;
  }
  return out;
}

// Gives the trial parses a copy of the states without the values, so they can push and pop without
// disturbing the real stack.
std::vector<int> Parser::StackStates() const {
  std::vector<int> s;
  s.reserve(stack_.size());
  for (const Entry& e : stack_) s.push_back(e.state);
  return s;
}

// Whether the parser, with this stack, would shift t (after the reductions
// it makes on t). after receives the stack once t is shifted.
bool Parser::Accepts(std::vector<int> states, int t, bool use_fallback,
                     std::vector<int>* after) const {
  // The parse is simulated on the caller's copy and no semantic action runs. The step limit ends a
  // cycle of reductions that faulty tables could cause.
  for (int guard = 0; guard < 10000 && !states.empty(); ++guard) {
    int a = g_.ActionFor(states.back(), t, use_fallback);
    if (a > 0) {
      if (after != nullptr) {
        states.push_back(a);
        *after = std::move(states);
      }
      return true;
    }
    if (a == 0) return false;
    int p = -a - 1;
    // Reaching the accepting production counts as success, but after stays empty since nothing was
    // shifted. A further trial on that empty stack returns false at once.
    if (p == 0) return true;
    size_t n = static_cast<size_t>(g_.RhsLength(p));
    // One state must remain below the popped ones to look up the goto. With states 0 5 9 12 and
    // two symbols, 0 5 remains and the goto is taken from state 5.
    if (n >= states.size()) return false;
    states.resize(states.size() - n);
    int target = g_.Goto(states.back(), g_.Lhs(p));
    // A goto of 0 means there is no entry: state 0 is the start state and is not entered by a
    // reduction.
    if (target == 0) return false;
    states.push_back(target);
  }
  return false;
}

// Tries every terminal on a copy of the stack to list what could come next. It changes neither the
// stack nor the lookahead; Recover does that afterwards.
void Parser::SyntaxError(const Token& la, const std::string& why) {
  ++syntax_errors_;
  std::vector<int> states = StackStates();
  std::vector<std::string> expected;
  for (int t = 1; t <= g_.Terminals(); ++t) {
    std::vector<int> after;
    // The fallback is off, so where a name is allowed the list says "a name" and does not add
    // every keyword that could be taken as one.
    if (!Accepts(states, t, false, &after)) continue;
    std::string shown = TerminalShown(t);
    if (t >= gf::kFirstKeyword && t != g_.EndMarker()) {
      // A keyword that only one punctuation character may follow is shown
      // with it: NODEDATA=, NODE /.
      int only = 0, count = 0;
      for (int u = 1; u <= g_.Terminals() && count < 2; ++u)
        if (Accepts(after, u, false)) {
          only = u;
          ++count;
        }
      // The extra character is added only when the single follower is punctuation. A keyword
      // followed by one other keyword, or by several terminals, is shown alone.
      if (count == 1 && only >= gf::kPunctFirst && only < gf::kFirstKeyword)
        shown += (only == gf::kEquals ? "" : " ") + g_.Text(only);
    }
    expected.push_back(shown);
  }
  std::string message = "syntax error at " + TokenShown(la);
  if (!why.empty()) message += ": " + why;
  if (expected.size() == 1)
    message += "; expected " + expected[0];
  else if (!expected.empty()) {
    message += "; expected one of: ";
    for (size_t i = 0; i < expected.size(); ++i) message += (i ? ", " : "") + expected[i];
  }
  // A sample of the longest construct the state is in the middle of.
  int best = -1, best_len = 1;
  // Starting at length 1 leaves out one-token samples, which would add nothing to the list of
  // expected tokens. Of equally long samples the first is kept.
  for (int j = 0; j < g_.Nonterminals(); ++j)
    if (g_.Goto(states.back(), j) != 0 && g_.SampleLength(j) > best_len) {
      best = j;
      best_len = g_.SampleLength(j);
    }
  if (best >= 0) message += " (for example: " + SampleShown(best) + ")";
  ErrorAt(la.line, la.column, message);
}

// Leaves la on the semicolon without consuming it, so Run shifts it next and parsing resumes with
// the following statement. False means that the parse cannot go on.
bool Parser::Recover(Token& la) {
  if (syntax_errors_ >= g_.ErrorLimit()) {
    sink_.Note(std::to_string(syntax_errors_) +
               " syntax errors; the rest of the step is not checked.");
    return false;
  }
  while (la.terminal != gf::kEndStatement && la.terminal != g_.EndMarker()) la = NextToken();
  // No semicolon is left to resume at. The error is already reported, so Run simply ends.
  if (la.terminal == g_.EndMarker()) return false;
  std::vector<int> states = StackStates();
  // Goes from the full stack downwards, so as little context as possible is lost: if depths 5 and
  // 4 refuse the semicolon and depth 3 accepts it, two entries are dropped. Options stored by the
  // dropped part stay set, which does no harm because the errors already withhold the statement.
  for (size_t d = stack_.size(); d >= 1; --d) {
    states.resize(d);
    if (Accepts(states, gf::kEndStatement, true)) {
      stack_.resize(d);
      Syn("recovering at line " + std::to_string(la.line) + " in state " +
          std::to_string(stack_.back().state));
      return true;
    }
  }
  return false;
}

// Runs the actions of production p, then replaces its symbols on the stack by one entry. After
// false the caller must stop, since the values may already have been moved out of the stack.
bool Parser::Reduce(int p, const Token& la) {
  size_t n = static_cast<size_t>(g_.RhsLength(p));
  // Equality is refused too: the entry below the right-hand side is needed for the goto.
  if (n >= stack_.size()) {
    ErrorAt(la.line, la.column,
            "the procedure's grammar tables are inconsistent (reduction beyond the stack)");
    return false;
  }
  std::vector<Value> values;
  values.reserve(n);
  for (size_t i = stack_.size() - n; i < stack_.size(); ++i)
    values.push_back(std::move(stack_[i].value));
  Value current;
  std::vector<Value> left;
  size_t next = 0;
  int count = g_.RhsCount(p);
  // Symbols and actions are interleaved, and an action sees only what stands to its left. For a
  // keyword, an equals sign, a name and then an action, left holds three values, left[0] is the
  // keyword and current is the name.
  for (int i = 0; i < count && !stop_; ++i) {
    int sym = g_.RhsSymbol(p, i);
    if (sym > 0) {
      // RhsLength counts the symbols alone, while RhsCount includes the actions. The two must
      // agree, or next would run past the end of values.
      const Value& v = values[next++];
      if (v.present) current = v;
      left.push_back(v);
    } else {
      Execute(-sym, p, left, current);
    }
  }
  if (stop_) return false;
  // The result keeps what the actions made of current, such as a negated number or a data set
  // name, but takes its position from the first symbol, so that messages point to where the text
  // starts.
  Value result = current;
  if (n > 0) {
    result.line = values[0].line;
    result.column = values[0].column;
  } else {
    // An empty right-hand side has no text of its own, so the lookahead supplies the position.
    result.line = la.line;
    result.column = la.column;
  }
  stack_.resize(stack_.size() - n);
  int target = g_.Goto(stack_.back().state, g_.Lhs(p));
  if (target == 0) {
    ErrorAt(la.line, la.column, "the procedure's grammar tables are inconsistent (no goto)");
    return false;
  }
  Syn("reduce by production " + std::to_string(p) + " (" + std::to_string(n) +
      " symbols) to nonterminal " + std::to_string(g_.FirstNonterminal() + g_.Lhs(p)) +
      ", go to state " + std::to_string(target));
  stack_.push_back({target, std::move(result)});
  return true;
}

// Reports an error in the tables rather than in the user's text. It always returns false, so that
// checks can return its result directly.
bool Parser::GrammarFault(int k, const std::string& what) {
  // Reduce may have moved this value out already, but moving leaves the plain line number intact.
  // Column 0 is given because no particular token is at fault.
  ErrorAt(stack_.empty() ? 0 : stack_.back().value.line, 0,
          "the procedure's grammar is faulty: action " + std::to_string(k) + " (operation " +
              std::to_string(g_.OpCode(k)) + "): " + what);
  stop_ = true;
  return false;
}

// Rebuilds the option as the user knows it: out followed by an equals sign gives OUT=. A flag-like
// option without the sign gives the bare word.
std::string Parser::OptionName(const std::vector<Value>& left) const {
  if (left.empty()) return "option";
  std::string name = Upper(left[0].token.text);
  if (left.size() > 1 && left[1].token.terminal == gf::kEquals) name += "=";
  return name;
}

// Marks the slot but does not write its value, which the caller does next. Call it only once the
// value has been accepted, or a refused option would count as given.
void Parser::Store(int slot, const std::vector<Value>& left, const Value& at) {
  if (given_by_user_.count(slot))
    WarningAt(at.line, at.column,
              "option " + OptionName(left) + " is given more than once; the last one is used");
  given_by_user_.insert(slot);
  options_[slot].given = 1;
}

// Collects the names from the grammar and not from the input, because Variable has to name an
// option that the user left out. A production that starts with NODEDATA and runs operation 17 on
// slot 3 maps 3 to NODEDATA=.
void Parser::FindDataSetOptionNames() {
  for (int p = 1; p < g_.Productions(); ++p) {
    int count = g_.RhsCount(p);
    for (int i = 0; i < count; ++i) {
      int sym = g_.RhsSymbol(p, i);
      // Negative symbols are actions. Only operation 17 counts, as operation 18 belongs to no
      // written option.
      if (sym >= 0 || g_.OpCode(-sym) != kOpDataSet || g_.ParamCount(-sym) < 1) continue;
      int first = g_.RhsSymbol(p, 0);
      if (first >= gf::kFirstKeyword && first < g_.EndMarker())
        slot_option_name_.emplace(g_.Param(-sym, 0), g_.Text(first) + "=");
    }
  }
}

// Reports an output that is also another output or an input of the same step. Two inputs may share
// a data set. Run calls it only after a parse without errors, when the records are complete.
void Parser::CheckDistinctDataSets() {
  // In the order the options were written, so the later one is reported.
  std::vector<std::pair<std::string, const SlotDataSet*>> seen;
  std::vector<const SlotDataSet*> order;
  for (const auto& [slot, d] : slot_datasets_) order.push_back(&d);
  // The map is ordered by slot number, which need not be the order in the text. The pointers stay
  // valid because slot_datasets_ does not change here.
  std::sort(order.begin(), order.end(), [](const SlotDataSet* a, const SlotDataSet* b) {
    return a->line != b->line ? a->line < b->line : a->column < b->column;
  });
  for (const SlotDataSet* d : order) {
    const std::string key = sink_.DataSetIdentity(d->name);
    for (const auto& [other_key, other] : seen) {
      if (other_key != key || (d->direction == 1 && other->direction == 1)) continue;
      // Sorts out the roles for the mixed case, since either option may come first: for OUT=a
      // DATA=a the message is placed at DATA= but still says that OUT= names what DATA= reads.
      const std::string& out = d->direction == 2 ? d->option : other->option;
      const std::string& in = d->direction == 2 ? other->option : d->option;
      if (d->direction == 2 && other->direction == 2)
        ErrorAt(d->line, d->column,
                d->option + " names " + d->name.Display() + ", which " + other->option +
                    " names too; each output of a step needs a data set of its own");
      else
        ErrorAt(d->line, d->column,
                out + " names " + d->name.Display() + ", which " + in +
                    " reads; a step cannot write over one of its own inputs");
      // One message for each data set is enough, even if it clashes with several earlier ones.
      break;
    }
    seen.emplace_back(key, d);
  }
}

// Resolves a variable name against the current statement's input data set and stores its number
// and type. The slot is filled only after all checks pass.
void Parser::Variable(int k, int slot, int type, const std::vector<Value>& left,
                      const Value& current) {
  const Token& t = current.token;
  // Keywords are let through because the fallback allows them as names; the other terminals below
  // the first keyword cannot name a variable.
  if (t.terminal != gf::kName && t.terminal != gf::kNameLiteral && t.terminal < gf::kFirstKeyword) {
    GrammarFault(k, "a variable option without a name");
    return;
  }
  const std::string& name = t.text;
  const Value& at = left.empty() ? current : left[0];
  std::string option = OptionName(left);
  if (current_slot_ < 0) {
    GrammarFault(k, "a variable option outside a statement that names its data set");
    return;
  }
  if (failed_slots_.count(current_slot_)) return;  // already reported
  auto ds_option = slot_option_name_.count(current_slot_)
                       ? slot_option_name_[current_slot_]
                       : "the data set option of slot " + std::to_string(current_slot_);
  if (!options_[current_slot_].given || !input_slots_.count(current_slot_)) {
    // After an earlier error the missing data set may be just a consequence, such as a PROC
    // statement that was skipped, so nothing more is said.
    if (errors_ == 0 && !missing_reported_)
      ErrorAt(at.line, at.column,
              "the " + current_statement_ + " statement names variables of " + ds_option +
                  ", but the PROC statement does not give " + ds_option);
    missing_reported_ = true;
    return;
  }
  // The cast is valid only because input_slots_ was checked above: it lists slots whose handle
  // came from OpenInput.
  auto* ds = static_cast<tov_dataset*>(options_[current_slot_].value.dataset);
  int number = 0, vtype = 0;
  const std::string& shown = slot_dataset_name_[current_slot_];
  if (!sink_.FindVariable(ds, name, &number, &vtype)) {
    ErrorAt(current.line, current.column,
            "variable " + name + " (" + option + ") is not in data set " + shown + " (" +
                ds_option + ")");
    return;
  }
  if (vtype != type) {
    const char* want = type == TOV_NUMERIC ? "numeric" : "character";
    const char* have = vtype == TOV_NUMERIC ? "numeric" : "character";
    ErrorAt(current.line, current.column,
            "variable " + name + " of data set " + shown + " is " + have + ", but " + option +
                " needs a " + want + " variable");
    return;
  }
  auto* var = static_cast<tov_option_var*>(sink_.Allocate(sizeof(tov_option_var)));
  if (var == nullptr) {
    ErrorAt(at.line, at.column, "out of memory");
    stop_ = true;
    return;
  }
  std::memset(var, 0, sizeof *var);
  var->number = number;
  var->type = vtype;
  // The record was zeroed, so copying at most one character less than its size keeps the name
  // terminated; a longer name is cut.
  std::strncpy(var->name, name.c_str(), sizeof var->name - 1);
  Store(slot, left, at);
  options_[slot].variable = var;
  Sem("slot " + std::to_string(slot) + " = variable " + name + " (number " +
      std::to_string(number) + ") of " + shown);
}

// Checks an action's parameters and dispatches it. Changes to current are seen by later actions of
// the same production and become the production's result.
void Parser::Execute(int k, int p, const std::vector<Value>& left, Value& current) {
  Action a{k, g_.OpCode(k), {}, left, current, left.empty() ? current : left[0]};
  const int n = g_.ParamCount(k);
  for (int i = 0; i < n; ++i) a.params.push_back(g_.Param(k, i));
  if (trace_semantics_) {
    std::string ps;
    for (int v : a.params) ps += " " + std::to_string(v);
    Sem("action " + std::to_string(k) + " in production " + std::to_string(p) + ": operation " +
        std::to_string(a.code) + " (" + OpName(a.code) + ")" +
        (ps.empty() ? "" : " parameters" + ps));
  }
  switch (a.code) {
    case kOpFlag:
      if (WantParams(a, 1, 1)) DoFlag(a);
      return;
    case kOpNumber:
      if (WantParams(a, 2, 2) && SlotOk(a, a.params[0])) DoNumber(a);
      return;
    case kOpCheck:
      if (WantParams(a, 1, 2)) DoCheck(a);
      return;
    case kOpNegate:
      if (!WantParams(a, 0, 0)) return;
      // current is a copy made in Reduce, so left keeps the positive number. The grammar must
      // negate before operation 6 stores: for a minus sign and 5, the value handed on is -5.
      current.token.number = -current.token.number;
      current.token.text = "-" + current.token.text;
      return;
    case kOpValue:
      if (!WantParams(a, 2, 2) || !SlotOk(a, a.params[0])) return;
      Store(a.params[0], left, a.at);
      options_[a.params[0]].value.number = a.params[1];
      Sem("slot " + std::to_string(a.params[0]) + " = " + std::to_string(a.params[1]));
      return;
    case kOpDataSetName:
      if (WantParams(a, 0, 0)) DoDataSetName(a);
      return;
    case kOpDataSetOptions:
      if (!WantParams(a, 0, 0)) return;
      // left[0] must be the data set and left[1] the start of the options, where the warning is
      // placed.
      if (left.size() < 2 || !left[0].is_dataset) {
        GrammarFault(k, "data set options without a data set");
        return;
      }
      WarningAt(left[1].line, left[1].column,
                "data set options after " + left[0].dataset.Display() + " are ignored");
      // By now current is the last token of the ignored options. Restoring the data set lets the
      // enclosing option find it.
      current = left[0];
      return;
    case kOpDataSet:
    case kOpDefaultOutput:
      // The count covers slot, direction and the six words; DoDataSet reads just the first two.
      if (WantParams(a, 8, 8) && SlotOk(a, a.params[0])) DoDataSet(a);
      return;
    case kOpStatement:
      if (!WantParams(a, 1, 1) || !SlotOk(a, a.params[0])) return;
      current_slot_ = a.params[0];
      current_statement_ = left.empty() ? std::string("statement") : Upper(left[0].token.text);
      missing_reported_ = false;
      Sem("statement " + current_statement_ + " uses the data set of slot " +
          std::to_string(current_slot_));
      return;
    case kOpVariable:
      if (!WantParams(a, 2, 2) || !SlotOk(a, a.params[0])) return;
      if (a.params[1] != TOV_NUMERIC && a.params[1] != TOV_CHARACTER) {
        GrammarFault(k, "variable type must be 1 or 2");
        return;
      }
      Variable(k, a.params[0], a.params[1], left, current);
      return;
    default:
      GrammarFault(k, "unknown operation code");
      return;
  }
}

bool Parser::SlotOk(const Action& a, int slot) {
  if (slot >= 0 && slot < TOV_OPTION_SLOTS) return true;
  return GrammarFault(a.k, "slot " + std::to_string(slot) + " is outside the option record");
}

bool Parser::WantParams(const Action& a, int lo, int hi) {
  const int n = static_cast<int>(a.params.size());
  if (n >= lo && n <= hi) return true;
  return GrammarFault(a.k, "wrong number of parameters");
}

void Parser::DoFlag(const Action& a) {
  int bit = a.params[0];
  if (bit < 0 || bit >= 8 * TOV_FLAG_BYTES) {
    GrammarFault(a.k, "flag bit out of range");
    return;
  }
  // Bits are numbered from the most significant end of each byte: bit 0 is 0x80 of byte 0, and bit
  // 10 is 0x80 >> 2 = 0x20 of byte 1.
  node_->flags[bit / 8] |= static_cast<uint8_t>(0x80u >> (bit % 8));
  Sem("flag bit " + std::to_string(bit) + " set");
}

void Parser::DoNumber(const Action& a) {
  const Token& t = a.current.token;
  // Date, time and datetime constants count as numbers here. A missing value does not and is
  // treated as a grammar fault.
  if (t.terminal != gf::kInteger && t.terminal != gf::kNumber && t.terminal != gf::kDate &&
      t.terminal != gf::kTime && t.terminal != gf::kDateTime) {
    GrammarFault(a.k, "a numeric option without a number");
    return;
  }
  Store(a.params[0], a.left, a.at);
  options_[a.params[0]].value.number = t.number;
  number_slot_ = a.params[0];
  Sem("slot " + std::to_string(a.params[0]) + " = " + FormatNumber(t.number));
}

// Tests the value already stored by DoNumber. A failed check leaves it in place, but the error
// keeps the statement from being handed out.
void Parser::DoCheck(const Action& a) {
  if (number_slot_ < 0) {
    GrammarFault(a.k, "a value check without a numeric option before it");
    return;
  }
  const std::vector<int>& params = a.params;
  double v = options_[number_slot_].value.number;
  bool ok;
  std::string rule;
  if (params.size() == 2) {
    // Both ends are allowed: with 1 and 100, the value 100 passes and 101 fails.
    ok = v >= params[0] && v <= params[1];
    rule = "a number from " + std::to_string(params[0]) + " to " + std::to_string(params[1]);
  } else if (params[0] == 1 || params[0] == -1) {
    // The floor test refuses fractions: 2.5 has the floor 2 and fails.
    ok = v >= 1 && std::floor(v) == v;
    rule = "an integer of at least 1";
  } else if (params[0] == 0) {
    ok = v >= 0;
    rule = "a number of at least 0";
  } else {
    GrammarFault(a.k, "unknown value kind " + std::to_string(params[0]));
    return;
  }
  // Infinity would pass the open-ended rules, as it is at least 1 and equal to its own floor. NaN
  // already fails the comparisons.
  ok = ok && std::isfinite(v);
  Sem("check of slot " + std::to_string(number_slot_) + " (" + rule +
      "): " + (ok ? "passed" : "failed"));
  if (!ok)
    ErrorAt(a.at.line, a.at.column,
            OptionName(a.left) + FormatNumber(v) + " is not valid: the value must be " + rule);
}

void Parser::DoDataSetName(const Action& a) {
  const Token& t = a.current.token;
  DataSetName ds;
  if (t.terminal == gf::kString) {
    // The name is still filled in after this error, so that the rest of the step can be parsed and
    // checked.
    if (t.text.empty()) ErrorAt(t.line, t.column, "a data set path cannot be empty");
    ds.quoted = true;
    ds.path = t.text;
    ds.member = t.text;
  } else if (t.terminal == gf::kCompound) {
    size_t dot = t.text.find('.');
    // For mylib.Scores the libref becomes MYLIB and the member stays Scores; Display and
    // DataSetIdentity fold the member's case themselves.
    ds.libref = Upper(t.text.substr(0, dot));
    ds.member = t.text.substr(dot + 1);
  } else if (t.terminal == gf::kFormat_) {
    // "name." names the one-level data set name.
    if (t.text.size() < 2 || t.text.back() != '.' || t.text[0] == '$') {
      ErrorAt(t.line, t.column, "\"" + t.text + "\" is not a data set name");
    }
    ds.libref = "WORK";
    ds.member = t.text.substr(0, t.text.find('.'));
  } else if (t.terminal == gf::kName || t.terminal >= gf::kFirstKeyword) {
    ds.libref = "WORK";
    ds.member = t.text;
  } else {
    GrammarFault(a.k, "a data set name from a token that cannot name one");
    return;
  }
  a.current.is_dataset = true;
  a.current.dataset = ds;
}

void Parser::DoDataSet(const Action& a) {
  int slot = a.params[0], direction = a.params[1];
  if (direction != 1 && direction != 2) {
    GrammarFault(a.k, "direction must be 1 or 2");
    return;
  }
  if (a.code == kOpDefaultOutput) {
    if (direction != 2) {
      GrammarFault(a.k, "a default data set must be an output");
      return;
    }
    // The default must run after the written options, because it gives way to whatever already
    // fills the slot.
    if (options_[slot].given) return;
    tov_dsspec* spec = sink_.DefaultOutput();
    if (spec == nullptr) {
      ErrorAt(a.at.line, a.at.column, "no default output data set can be made");
      return;
    }
    // Sets the mark directly instead of calling Store, so a default is not counted as given by the
    // user and cannot cause the warning about repeated options.
    options_[slot].given = 1;
    options_[slot].value.dataset = spec;
    slot_dataset_name_[slot] = "(default output)";
    Sem("slot " + std::to_string(slot) + " = default output data set");
    return;
  }
  const Value& current = a.current;
  if (!current.is_dataset) {
    GrammarFault(a.k, "a data set option without a data set name");
    return;
  }
  std::string error;
  void* handle;
  if (direction == 1)
    handle = sink_.OpenInput(current.dataset, error);
  else
    handle = sink_.OutputSpec(current.dataset, error);
  if (handle == nullptr) {
    ErrorAt(current.line, current.column,
            OptionName(a.left) + " " + current.dataset.Display() + ": " +
                (error.empty() ? "cannot be used" : error));
    // The slot is remembered so that variables of this data set do not each produce a follow-up
    // error. An earlier data set of the slot is dropped from the final comparison.
    failed_slots_.insert(slot);
    slot_datasets_.erase(slot);
    return;
  }
  // The last option wins, so a success clears an earlier failure for later variable lookups. The
  // error reported for that failure still counts.
  failed_slots_.erase(slot);
  slot_datasets_[slot] =
      SlotDataSet{current.dataset, direction, current.line, current.column, OptionName(a.left)};
  Store(slot, a.left, a.at);
  options_[slot].value.dataset = handle;
  if (direction == 1)
    input_slots_.insert(slot);
  else
    input_slots_.erase(slot);
  slot_dataset_name_[slot] = current.dataset.Display();
  Sem("slot " + std::to_string(slot) + " = " + (direction == 1 ? "input" : "output") +
      " data set " + current.dataset.Display());
}

int Parser::Run(tov_parse_holder* holder) {
  node_ = static_cast<tov_stmt*>(sink_.Allocate(sizeof(tov_stmt)));
  options_ =
      static_cast<tov_option_slot*>(sink_.Allocate(sizeof(tov_option_slot) * TOV_OPTION_SLOTS));
  if (node_ == nullptr || options_ == nullptr) {
    ++errors_;
    sink_.Error("line 0, column 0: out of memory while parsing the procedure's statements");
    holder->statement = nullptr;
    holder->error_count = static_cast<int16_t>(errors_);
    return errors_;
  }
  // Zeroing matters: it clears all flags and marks every option slot as not given.
  std::memset(node_, 0, sizeof *node_);
  std::memset(options_, 0, sizeof(tov_option_slot) * TOV_OPTION_SLOTS);
  node_->options = options_;
  // Must come before the loop, since Variable uses these names in its messages while parsing.
  FindDataSetOptionNames();

  bool accepted = false;
  stack_.push_back({0, Value()});
  Token la = NextToken();
  int steps_without_shift = 0;
  while (!stop_) {
    int state = stack_.back().state;
    int a = g_.ActionFor(state, la.terminal);
    if (a > 0) {
      // Limits the stack depth. If recovery cannot get below the limit, the next shift comes back
      // here, and since every pass counts a syntax error, the error limit ends the loop.
      if (static_cast<int>(stack_.size()) >= g_.StackLimit()) {
        SyntaxError(la, "the statement is nested too deeply");
        if (!Recover(la)) break;
        continue;
      }
      if (trace_syntax_) {
        // A shift without an explicit table entry can only come from the fallback, as default
        // actions are reductions. The trace then shows what the keyword was taken as.
        std::string as =
            g_.HasExplicit(state, la.terminal) ? "" : " as " + g_.Text(g_.Fallback(la.terminal));
        Syn("shift " + g_.Text(la.terminal) + as + ", go to state " + std::to_string(a));
      }
      Value v;
      v.present = true;
      v.token = la;
      v.line = la.line;
      v.column = la.column;
      stack_.push_back({a, std::move(v)});
      la = NextToken();
      steps_without_shift = 0;
      continue;
    }
    if (a < 0) {
      int p = -a - 1;
      if (p == 0) {
        Syn("accept");
        accepted = true;
        break;
      }
      // A reduction consumes no input, so tables with a cycle of empty productions would loop
      // forever. Each shift resets the count.
      if (++steps_without_shift > 100000) {
        ErrorAt(la.line, la.column,
                "the procedure's grammar tables are inconsistent (endless reductions)");
        break;
      }
      if (!Reduce(p, la)) break;
      continue;
    }
    // The message needs the stack and the lookahead as they were at the error, so it is made
    // before Recover changes both.
    SyntaxError(la, "");
    if (!Recover(la)) break;
  }
  // Makes sure that a null statement never comes with an error count of 0.
  if (errors_ == 0 && !accepted) ++errors_;  // cannot happen with sound tables
  if (errors_ == 0) CheckDistinctDataSets();
  holder->statement = nullptr;
  if (errors_ == 0) {
    node_->kind = 1;
    // Accepting does not pop the stack, so entry 1 is still the first symbol, and its line is
    // where the step's text starts.
    node_->line = stack_.size() > 1 ? stack_[1].value.line : 0;
    holder->statement = node_;
  }
  // The holder's count is 16 bits wide: 40000 errors are stored as 32767, while the return value
  // keeps the full number.
  holder->error_count = static_cast<int16_t>(errors_ > 32767 ? 32767 : errors_);
  return errors_;
}

}  // namespace

// Two names with equal results are taken as one data set. The leading apostrophe separates paths
// from library names: the path WORK.A gives 'WORK.A and the name work.a gives WORK.A. The case of
// a path is kept.
std::string ParseSink::DataSetIdentity(const DataSetName& name) {
  return name.quoted ? "'" + name.path : Upper(name.libref) + "." + Upper(name.member);
}

// Loads the grammar and parses one step. It returns the number of errors, with 1 for a null holder
// or an unusable record. The parser and the view end with this call, but the statement lives on in
// memory from the sink.
int ParseStep(const void* grammar_record, const std::string& text, int first_line, int trace,
              tov_parse_holder* holder, ParseSink& sink) {
  gf::GrammarView view;
  std::string why;
  if (holder == nullptr) return 1;
  // Cleared before the grammar is loaded, so the caller finds no stale statement if that fails.
  holder->statement = nullptr;
  if (!view.Load(grammar_record, &why)) {
    sink.Error("the procedure's grammar record cannot be used: " + why);
    holder->error_count = 1;
    return 1;
  }
  Parser parser(view, text, first_line, trace, sink);
  return parser.Run(holder);
}

}  // namespace tov::host
