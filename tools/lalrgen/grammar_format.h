// grammar_format.h - the grammar record (format 1) and its fifteen tables:
// the encoding that tools/lalrgen writes and the host parser reads.
//
// This header is the one place where the encoding is defined. lalrgen
// includes it to lay the tables out and to check what it wrote; the host
// parser (host/parser/) includes it to read them. Modules never include it:
// they only carry the generated data (see tools/lalrgen/LalrGen.cmake).
//
// ---------------------------------------------------------------------------
// The grammar record (328 bytes; the module copies a template and fills in
// the table pointers)
// ---------------------------------------------------------------------------
//
//   offset  width  field
//   0       2      format: 1
//   2       2      first nonterminal number F (= number of terminals + 1)
//   4       2      number of terminals T, end marker included
//   6       2      length of table 4, in 16-bit entries
//   8       120    pointers to tables 1..15, in order
//   128     6      three 16-bit words (below)
//   136     8      first callback handle (0 in the template)
//   144     8      second callback handle (0 in the template)
//   192     2      number of predefined token classes: 19
//   248     8      grammar handle (0 in the template)
//   all other bytes are zero.
//
// The three words at offset 128 are limits of the parser that reads the
// grammar; the grammar file declares them (%words) and lalrgen checks them:
//   word 0  the class code (table 12) of the end marker: 127. The reader
//           checks that exactly the last terminal carries it.
//   word 1  the most syntax errors reported for one step; after that many the
//           parser stops with a note (63 in our grammars).
//   word 2  the parse stack limit, in states. lalrgen computes the deepest
//           stack the grammar can need (the longest path of the goto graph;
//           a grammar whose goto graph has a cycle needs an unbounded stack)
//           and refuses a limit below it. The parser reports a syntax error
//           when input would push beyond the limit.
//
// ---------------------------------------------------------------------------
// Symbols
// ---------------------------------------------------------------------------
//
// Terminals are numbered 1..T. 1..19 are the predefined token classes
// (kClassNames), 20..25 the punctuation characters ( ) - / : =, then the
// keywords in ascending byte order of their (upper-case) texts, and last, T,
// the end marker "$$$". Nonterminal number F + j has index j; index 0 is the
// augmented start symbol, and production 0 is  $accept -> start $$$.
//
// Table 1   right-hand sides: per production, a count n and n symbols in
//           reverse order. 1..T terminal, > T nonterminal, -k semantic
//           action k (1-based). Actions take no place on the parse stack.
// Table 2   per production, the offset (in entries) of its count in table 1.
// Table 3   per production, the index (number - F) of its left-hand side.
// Table 6   per action k, at k-1: its operation code.
// Table 7   per action k, at k-1: the offset of its parameter list in table 8,
//           or -1 for none.
// Table 8   parameter lists: a count n followed by n signed 16-bit values.
// Table 9   keyword list: per terminal, a length byte and the text, in
//           terminal order.
// Table 10  per terminal (at number-1): byte offset of its entry in table 9.
// Table 11  per terminal (at number-1): its number.
// Table 12  per terminal (at number-1): class byte: 10 keyword or
//           punctuation, 50 value token class (NAMEX .. MISSING), 127 end
//           marker, 10 also for ENDJB (the ';'), 0 for VLITERAL and the
//           classes after it.
//
// Semantic actions of a production run when the production is reduced, in
// right-hand-side order. Each action sees the values of the symbols to its
// left; the "current value" it works on is that of the nearest symbol to its
// left that carries one, and it may replace or clear it. The value of the
// reduced nonterminal is the current value after the last symbol/action.
//
// ---------------------------------------------------------------------------
// Table 4 (parse actions and gotos) and table 5 (its index)
// ---------------------------------------------------------------------------
//
// Table 5 starts with a header of kIndexHeader words:
//   [0] S, number of states      [1] N, number of nonterminals
//   [2] P, number of productions [3] K, number of semantic actions
//   [4] length of table 1        [5] length of table 8
//   [6] length of table 15       [7] length of table 9 in bytes
// followed by S offsets into table 4 of the action rows of states 0..S-1, and
// N offsets into table 4 of the goto columns of nonterminals 0..N-1.
// Identical rows are stored once.
//
// Action row:  default, n, then n pairs (terminal, action) in ascending
//              terminal order.
// Goto column: 0, n, then n pairs (state, target state) in ascending state
//              order. Goto columns carry no default: a pair exists exactly
//              where the nonterminal may follow, so the reader can tell which
//              nonterminals a state expects.
// Action value a: 0 error; a > 0 shift the terminal and go to state a
//              (state 0 is only ever the start); a < 0 reduce by production
//              -a-1. Reducing production 0 accepts.
// The default of a row is 0 or the reduction a state makes on most of its
// lookaheads; the explicit pairs then list the other lookaheads.
//
// Looking up terminal t in state s (ActionFor):
//   1. the explicit pair for t, if any;
//   2. else, if table 13 gives t a fallback terminal u, the explicit pair
//      for u (a keyword read where only a name fits is taken as a name);
//   3. else the row's default.
//
// ---------------------------------------------------------------------------
// Table 13 (fallback terminals) and tables 14, 15 (samples)
// ---------------------------------------------------------------------------
//
// Table 13  per terminal (at number-1), one byte 0..127: the terminal the
//           parser tries when this one has no action of its own, 0 for none.
//           Keywords fall back to NAMEX (so keywords serve as names); the
//           constant classes INT, DATE, TIME and DATETIME fall back to NBR
//           (where any number fits, an integer or a date fits too).
// Table 14  per nonterminal index j: offset in table 15 of its sample, 0 for
//           none.
// Table 15  entry 0 is a zero count (the "none" sample); then per sample a
//           count n and n terminal numbers: a shortest sentence of the
//           nonterminal. After a syntax error the parser shows the sample of
//           a construct the state expects ("for example: NODE / NETID=x").
#ifndef TOV_TOOLS_LALRGEN_GRAMMAR_FORMAT_H
#define TOV_TOOLS_LALRGEN_GRAMMAR_FORMAT_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace tov::grammar {

constexpr int kRecordSize = 328;
constexpr int kFormat = 1;
constexpr int kTableCount = 15;
constexpr int kTablePointers = 8;  // offset of the pointer to table 1
constexpr int kWordsOffset = 128;
constexpr int kCallback1Offset = 136;
constexpr int kCallback2Offset = 144;
constexpr int kClassCountOffset = 192;
constexpr int kHandleOffset = 248;

constexpr int kClassCount = 19;
constexpr int kPunctFirst = 20;  // "(" ; then ")" "-" "/" ":" "="
constexpr int kPunctCount = 6;
constexpr int kFirstKeyword = kPunctFirst + kPunctCount;  // 26

// Terminal numbers of the token classes.
enum Terminal : int {
  kEndStatement = 1,  // ENDJB: ';'
  kName = 2,          // NAMEX
  kString = 3,        // QS
  kInteger = 4,       // INT
  kNumber = 5,        // NBR
  kCompound = 6,      // ref.member
  kFormat_ = 7,       // FMT: name. or $name12.
  kDate = 8,
  kTime = 9,
  kDateTime = 10,
  kMissing = 11,       // .
  kNameLiteral = 12,   // VLITERAL: 'text'n
  kCatName = 13,       // a.b.c
  kDataSetToken = 14,  // TOVDS: reserved, never produced
  kLParen = 20,
  kRParen = 21,
  kMinus = 22,
  kSlash = 23,
  kColon = 24,
  kEquals = 25,
};

inline constexpr const char* kClassNames[kClassCount] = {
    "ENDJB",     "NAMEX",     "QS",        "INT",       "NBR",      "COMPOUND", "FMT",
    "DATE",      "TIME",      "DATETIME",  "MISSING",   "VLITERAL", "CATNAME",  "TOVDS",
    "RESERVED1", "RESERVED2", "RESERVED3", "RESERVED4", "RESERVED5"};
inline constexpr char kPunctChars[kPunctCount + 1] = "()-/:=";
inline constexpr const char* kEndMarkerText = "$$$";

// Table 12 classes.
constexpr uint8_t kClassKeyword = 10;
constexpr uint8_t kClassValue = 50;
constexpr uint8_t kClassEnd = 127;
constexpr uint8_t kClassUnused = 0;

// Table 5 header.
constexpr int kIndexHeader = 8;
enum IndexWord : int {
  kStates = 0,
  kNonterminals,
  kProductions,
  kActions,
  kTable1Length,
  kTable8Length,
  kTable15Length,
  kTable9Length
};

// Maximum keyword/name length the format allows in table 9 (a length byte).
constexpr int kMaxEntryLength = 255;

inline uint8_t ClassOf(int terminal, int terminal_count) {
  if (terminal == terminal_count) return kClassEnd;
  if (terminal >= kName && terminal <= kMissing) return kClassValue;
  if (terminal == kEndStatement || terminal >= kPunctFirst) return kClassKeyword;
  return kClassUnused;
}

// A checked, read-only view of a grammar record. Load() validates every
// count, offset and symbol so that the accessors below need no checks of
// their own and no grammar record, however damaged, can make a reader read
// outside its tables.
class GrammarView {
 public:
  // Returns false with a reason when the record is not a well-formed
  // format-1 grammar.
  bool Load(const void* record, std::string* why) {
    auto fail = [&](const std::string& text) {
      if (why != nullptr) *why = text;
      return false;
    };
    if (record == nullptr) return fail("no grammar record");
    const auto* bytes = static_cast<const uint8_t*>(record);
    auto u16 = [&](int offset) {
      int16_t v;
      std::memcpy(&v, bytes + offset, 2);
      return v;
    };
    if (u16(0) != kFormat) return fail("grammar record format is not 1");
    first_nonterminal_ = u16(2);
    terminals_ = u16(4);
    table4_length_ = u16(6);
    for (int i = 0; i < 3; ++i) words_[i] = u16(kWordsOffset + 2 * i);
    if (u16(kClassCountOffset) != kClassCount)
      return fail("grammar record does not have 19 token classes");
    if (terminals_ < kFirstKeyword || first_nonterminal_ != terminals_ + 1)
      return fail("bad terminal count");
    for (int i = 0; i < kTableCount; ++i) {
      std::memcpy(&tables_[i], bytes + kTablePointers + 8 * i, sizeof(void*));
      if (tables_[i] == nullptr) return fail("table pointer " + std::to_string(i + 1) + " is null");
    }
    t1_ = static_cast<const int16_t*>(tables_[0]);
    t2_ = static_cast<const int16_t*>(tables_[1]);
    t3_ = static_cast<const int16_t*>(tables_[2]);
    t4_ = static_cast<const int16_t*>(tables_[3]);
    t5_ = static_cast<const int16_t*>(tables_[4]);
    t6_ = static_cast<const int16_t*>(tables_[5]);
    t7_ = static_cast<const int16_t*>(tables_[6]);
    t8_ = static_cast<const int16_t*>(tables_[7]);
    t9_ = static_cast<const uint8_t*>(tables_[8]);
    t10_ = static_cast<const int16_t*>(tables_[9]);
    t11_ = static_cast<const int16_t*>(tables_[10]);
    t12_ = static_cast<const uint8_t*>(tables_[11]);
    t13_ = static_cast<const uint8_t*>(tables_[12]);
    t14_ = static_cast<const int16_t*>(tables_[13]);
    t15_ = static_cast<const int16_t*>(tables_[14]);
    states_ = t5_[kStates];
    nonterminals_ = t5_[kNonterminals];
    productions_ = t5_[kProductions];
    actions_ = t5_[kActions];
    t1_length_ = t5_[kTable1Length];
    t8_length_ = t5_[kTable8Length];
    t15_length_ = t5_[kTable15Length];
    t9_length_ = static_cast<uint16_t>(t5_[kTable9Length]);
    if (states_ < 1 || nonterminals_ < 1 || productions_ < 1 || actions_ < 0 || t1_length_ < 1 ||
        t8_length_ < 0 || t15_length_ < 1 || table4_length_ < 2)
      return fail("bad table counts");
    if (words_[0] != kClassEnd) return fail("word 0 is not the end-marker class");
    if (words_[1] < 1) return fail("error limit below 1");
    if (words_[2] < 2) return fail("stack limit below 2");
    // Table 9/10/11/12/13: terminals.
    for (int t = 1; t <= terminals_; ++t) {
      int off = static_cast<uint16_t>(t10_[t - 1]);
      if (off >= t9_length_ || off + 1 + t9_[off] > t9_length_)
        return fail("keyword entry " + std::to_string(t) + " outside table 9");
      if (t11_[t - 1] != t) return fail("table 11 is not the terminal numbering");
      if ((t12_[t - 1] == kClassEnd) != (t == terminals_))
        return fail("end marker class misplaced");
      if (t13_[t - 1] > 127 || t13_[t - 1] >= terminals_) return fail("bad fallback terminal");
    }
    // Productions.
    for (int p = 0; p < productions_; ++p) {
      int off = t2_[p];
      if (off < 0 || off >= t1_length_) return fail("production outside table 1");
      int n = t1_[off];
      if (n < 0 || off + 1 + n > t1_length_) return fail("production outside table 1");
      for (int i = 1; i <= n; ++i) {
        int sym = t1_[off + i];
        if (sym == 0 || sym > first_nonterminal_ + nonterminals_ - 1 || -sym > actions_)
          return fail("bad symbol in production " + std::to_string(p));
      }
      if (t3_[p] < 0 || t3_[p] >= nonterminals_) return fail("bad left-hand side");
    }
    for (int k = 0; k < actions_; ++k) {
      int off = t7_[k];
      if (off == -1) continue;
      if (off < 0 || off >= t8_length_ || off + 1 + t8_[off] > t8_length_ || t8_[off] < 0)
        return fail("parameter list outside table 8");
    }
    // Table 4 rows and columns.
    auto row_ok = [&](int off, bool is_goto) {
      if (off < 0 || off + 2 > table4_length_) return false;
      int n = t4_[off + 1];
      if (n < 0 || off + 2 + 2 * n > table4_length_) return false;
      if (!is_goto && !ActionOk(t4_[off])) return false;
      if (is_goto && t4_[off] != 0) return false;
      int last = -1;
      for (int i = 0; i < n; ++i) {
        int key = t4_[off + 2 + 2 * i], val = t4_[off + 3 + 2 * i];
        if (key <= last) return false;
        last = key;
        if (is_goto) {
          if (key < 0 || key >= states_ || val < 1 || val >= states_) return false;
        } else {
          if (key < 1 || key > terminals_ || !ActionOk(val)) return false;
        }
      }
      return true;
    };
    for (int s = 0; s < states_; ++s)
      if (!row_ok(t5_[kIndexHeader + s], false))
        return fail("bad action row of state " + std::to_string(s));
    for (int j = 0; j < nonterminals_; ++j)
      if (!row_ok(t5_[kIndexHeader + states_ + j], true))
        return fail("bad goto column " + std::to_string(j));
    for (int j = 0; j < nonterminals_; ++j) {
      int off = t14_[j];
      if (off < 0 || off >= t15_length_ || off + 1 + t15_[off] > t15_length_)
        return fail("sample outside table 15");
      for (int i = 1; i <= t15_[off]; ++i)
        if (t15_[off + i] < 1 || t15_[off + i] > terminals_) return fail("bad sample terminal");
    }
    if (t15_[0] != 0) return fail("table 15 does not start with the empty sample");
    return true;
  }

  int Terminals() const { return terminals_; }
  int FirstNonterminal() const { return first_nonterminal_; }
  int EndMarker() const { return terminals_; }
  int States() const { return states_; }
  int Nonterminals() const { return nonterminals_; }
  int Productions() const { return productions_; }
  int Actions() const { return actions_; }
  int ErrorLimit() const { return words_[1]; }
  int StackLimit() const { return words_[2]; }

  // Text of terminal t (1..T).
  std::string Text(int t) const {
    int off = static_cast<uint16_t>(t10_[t - 1]);
    return std::string(reinterpret_cast<const char*>(t9_ + off + 1), t9_[off]);
  }
  uint8_t Class(int t) const { return t12_[t - 1]; }
  int Fallback(int t) const { return t13_[t - 1]; }

  // Keyword with this upper-case text, or 0. Keywords are sorted by bytes.
  int FindKeyword(const char* text, size_t length) const {
    int lo = kFirstKeyword, hi = terminals_ - 1;
    while (lo < hi) {
      int mid = (lo + hi) / 2;
      if (Compare(mid, text, length) < 0)
        lo = mid + 1;
      else
        hi = mid;
    }
    if (lo < terminals_ && Compare(lo, text, length) == 0) return lo;
    return 0;
  }

  // The action for terminal t in state s, with the fallback of table 13
  // unless use_fallback is false.
  int ActionFor(int s, int t, bool use_fallback = true) const {
    const int16_t* row = t4_ + t5_[kIndexHeader + s];
    int a;
    if (Explicit(row, t, &a)) return a;
    int u = use_fallback ? Fallback(t) : 0;
    if (u != 0 && Explicit(row, u, &a)) return a;
    return row[0];
  }
  // Whether state s has an explicit action for t (no fallback, no default).
  bool HasExplicit(int s, int t) const {
    int a;
    return Explicit(t4_ + t5_[kIndexHeader + s], t, &a);
  }
  // Goto target of nonterminal index j from state s, or 0 when j cannot
  // follow in s.
  int Goto(int s, int j) const {
    const int16_t* col = t4_ + t5_[kIndexHeader + states_ + j];
    int lo = 0, hi = col[1];
    while (lo < hi) {
      int mid = (lo + hi) / 2;
      int key = col[2 + 2 * mid];
      if (key == s) return col[3 + 2 * mid];
      if (key < s)
        lo = mid + 1;
      else
        hi = mid;
    }
    return 0;
  }

  // Production p: left-hand side index, right-hand side (count and symbols
  // in reverse order).
  int Lhs(int p) const { return t3_[p]; }
  int RhsCount(int p) const { return t1_[t2_[p]]; }
  // i-th symbol from the left (0-based) of production p.
  int RhsSymbol(int p, int i) const {
    int n = RhsCount(p);
    return t1_[t2_[p] + n - i];
  }
  // Number of grammar symbols (not actions) of production p.
  int RhsLength(int p) const {
    int n = RhsCount(p), len = 0;
    for (int i = 1; i <= n; ++i) len += t1_[t2_[p] + i] > 0;
    return len;
  }
  int OpCode(int k) const { return t6_[k - 1]; }
  // Parameters of action k: count (0 for none) and pointer to the values.
  int ParamCount(int k) const { return t7_[k - 1] < 0 ? 0 : t8_[t7_[k - 1]]; }
  bool HasParams(int k) const { return t7_[k - 1] >= 0; }
  int Param(int k, int i) const { return t8_[t7_[k - 1] + 1 + i]; }
  // Sample sentence of nonterminal index j.
  int SampleLength(int j) const { return t15_[t14_[j]]; }
  int SampleTerminal(int j, int i) const { return t15_[t14_[j] + 1 + i]; }

 private:
  bool ActionOk(int a) const {
    if (a > 0) return a < states_;
    if (a < 0) return -a - 1 < productions_;
    return true;
  }
  static bool Explicit(const int16_t* row, int t, int* a) {
    int lo = 0, hi = row[1];
    while (lo < hi) {
      int mid = (lo + hi) / 2;
      int key = row[2 + 2 * mid];
      if (key == t) {
        *a = row[3 + 2 * mid];
        return true;
      }
      if (key < t)
        lo = mid + 1;
      else
        hi = mid;
    }
    return false;
  }
  int Compare(int t, const char* text, size_t length) const {
    int off = static_cast<uint16_t>(t10_[t - 1]);
    size_t n = t9_[off];
    int c = std::memcmp(t9_ + off + 1, text, n < length ? n : length);
    if (c != 0) return c;
    return n < length ? -1 : (n > length ? 1 : 0);
  }

  int first_nonterminal_ = 0, terminals_ = 0, table4_length_ = 0;
  int words_[3] = {0, 0, 0};
  int states_ = 0, nonterminals_ = 0, productions_ = 0, actions_ = 0;
  int t1_length_ = 0, t8_length_ = 0, t15_length_ = 0, t9_length_ = 0;
  const void* tables_[kTableCount] = {};
  const int16_t *t1_ = nullptr, *t2_ = nullptr, *t3_ = nullptr, *t4_ = nullptr, *t5_ = nullptr,
                *t6_ = nullptr, *t7_ = nullptr, *t8_ = nullptr, *t10_ = nullptr, *t11_ = nullptr,
                *t14_ = nullptr, *t15_ = nullptr;
  const uint8_t *t9_ = nullptr, *t12_ = nullptr, *t13_ = nullptr;
};

}  // namespace tov::grammar

#endif
