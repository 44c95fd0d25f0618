// tokenizer.cpp - see tokenizer.h.
#include "host/parser/tokenizer.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tov::host::parser {

namespace gf = tov::grammar;

namespace {

// Turns one step's text into tokens on demand. Next skips blanks and comments, handles the words
// that frame the step when a statement begins, then picks Word, NumberToken, Quoted or a
// one-character case by looking at the next character. The position, line and column move together
// in Advance, and Make cuts the spelling from a saved start to the current position, so a token
// has to be consumed before it is made. Two flags track statement starts and a third latches the
// end. Date and time constants go through free functions that need no tokenizer.
constexpr size_t kMaxName = 32;

bool IsAlpha(char c) {
  // The cast matters: the <cctype> functions are undefined for negative values, which a plain char
  // above 0x7F can give.
  return std::isalpha(static_cast<unsigned char>(c)) || c == '_';
}
bool IsNameChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}
bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

std::string Upper(const std::string& s) {
  std::string u = s;
  for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return u;
}

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  // An all-blank string has no first character to keep; without this return, substr would be
  // called with npos and throw.
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

std::string Shown(char c) {
  if (std::isprint(static_cast<unsigned char>(c))) return std::string("'") + c + "'";
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%02X", static_cast<unsigned char>(c));
  return buf;
}

// Digits only, 1..max characters.
bool Digits(const std::string& s, size_t min, size_t max, int* value) {
  // The length limit also guards the arithmetic: callers pass at most 9 as max, and 999999999
  // still fits an int. The value is written only on success.
  if (s.size() < min || s.size() > max) return false;
  int v = 0;
  for (char c : s) {
    if (!IsDigit(c)) return false;
    v = v * 10 + (c - '0');
  }
  *value = v;
  return true;
}

}  // namespace

long DaysSince1960(int year, int month, int day) {
  // Days from civil (Howard Hinnant's algorithm), relative to 1970, shifted.
  auto from_civil = [](long y, long m, long d) {
    // Years are counted from March, so January and February belong to the year before and the leap
    // day falls at the year's end, where it shifts no later month.
    y -= m <= 2;
    // An era is 400 years, or 146097 days. The adjustment for negative years makes the division
    // round down, which keeps yoe within 0 to 399.
    long era = (y >= 0 ? y : y - 399) / 400;
    long yoe = y - era * 400;
    // Day of the March-based year, from 0. For 1 January the month term is 10, so (153 * 10 + 2) /
    // 5 gives 306, the days from 1 March to 31 December.
    long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
  };
  // The 1970 shift cancels out in the difference. 1 January 1960 itself comes out as -3653 from
  // 1970, so its result is 0.
  return from_civil(year, month, day) - from_civil(1960, 1, 1);
}

bool ParseDate(const std::string& raw, double* days) {
  static const char* kMonths[12] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                    "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
  std::string s = Upper(Trim(raw));
  size_t i = 0;
  while (i < s.size() && IsDigit(s[i])) ++i;
  int day, year;
  // The day may have one or two digits; an empty run fails here, so text starting with the month
  // is rejected.
  if (!Digits(s.substr(0, i), 1, 2, &day)) return false;
  if (s.size() < i + 3) return false;
  std::string mon = s.substr(i, 3);
  int month = 0;
  for (int m = 0; m < 12; ++m)
    if (mon == kMonths[m]) month = m + 1;
  if (month == 0) return false;
  // Everything after the month must be exactly four digits, so two-digit years and trailing
  // characters both fail.
  if (!Digits(s.substr(i + 3), 4, 4, &year)) return false;
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // February gets its 29th day only in leap years: 29FEB2000 passes, 29FEB1900 does not.
  int limit = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
  if (day < 1 || day > limit) return false;
  *days = static_cast<double>(DaysSince1960(year, month, day));
  return true;
}

bool ParseTime(const std::string& raw, double* seconds) {
  std::string s = Trim(raw);
  size_t c1 = s.find(':');
  if (c1 == std::string::npos) return false;
  size_t c2 = s.find(':', c1 + 1);
  int h, m;
  if (!Digits(s.substr(0, c1), 1, 2, &h) || h > 23) return false;
  // Without a second colon the minutes run to the end of the string, so trailing text makes the
  // two-digit check fail.
  std::string ms = c2 == std::string::npos ? s.substr(c1 + 1) : s.substr(c1 + 1, c2 - c1 - 1);
  if (!Digits(ms, 2, 2, &m) || m > 59) return false;
  double sec = 0;
  if (c2 != std::string::npos) {
    std::string ss = s.substr(c2 + 1);
    size_t dot = ss.find('.');
    int whole;
    // When there is no dot, substr with npos takes the whole part. A third colon would land in
    // here and fail the digit check.
    if (!Digits(ss.substr(0, dot), 2, 2, &whole) || whole > 59) return false;
    sec = whole;
    if (dot != std::string::npos) {
      std::string frac = ss.substr(dot + 1);
      if (frac.empty() || frac.size() > 9) return false;
      int f;
      if (!Digits(frac, 1, 9, &f)) return false;
      // The fraction is scaled by its own length, so leading zeros count: "12:30:15.25" adds 25 /
      // 100 and gives 45015.25, while ".05" adds 5 / 100.
      sec += f / std::pow(10.0, static_cast<double>(frac.size()));
    }
  }
  *seconds = h * 3600.0 + m * 60.0 + sec;
  return true;
}

bool ParseDateTime(const std::string& raw, double* seconds) {
  std::string s = Trim(raw);
  // The first colon or blank ends the date; later colons belong to the time. "02JAN1960:01:00"
  // splits into 86400 and 3600 seconds, giving 90000.
  size_t sep = s.find_first_of(": ");
  if (sep == std::string::npos) return false;
  double days, secs;
  if (!ParseDate(s.substr(0, sep), &days) || !ParseTime(s.substr(sep + 1), &secs)) return false;
  *seconds = days * 86400.0 + secs;
  return true;
}

// The text and the grammar view are held by reference, so both must outlive the tokenizer.
Tokenizer::Tokenizer(const std::string& text, int first_line, const gf::GrammarView& grammar,
                     ErrorFn error)
    : text_(text), grammar_(grammar), error_(std::move(error)), line_(first_line) {}

// The one place that moves the position, which keeps line and column in step with it. Asking for
// more characters than remain stops at the end of the text. Columns count bytes, so a tab or each
// byte of a multibyte character adds one.
void Tokenizer::Advance(size_t n) {
  for (size_t i = 0; i < n && pos_ < text_.size(); ++i) {
    if (text_[pos_] == '\n') {
      ++line_;
      column_ = 1;
    } else
      ++column_;
    ++pos_;
  }
}

void Tokenizer::SkipBlanks() {
  while (!AtEnd()) {
    char c = Peek();
    if (std::isspace(static_cast<unsigned char>(c))) {
      Advance();
      continue;
    }
    if (c == '/' && Peek(1) == '*') {
      int line = line_, column = column_;
      Advance(2);
      while (!AtEnd() && !(Peek() == '*' && Peek(1) == '/')) Advance();
      if (AtEnd()) {
        Error(line, column, "comment starting here is not ended by */");
        return;
      }
      Advance(2);
      continue;
    }
    break;
  }
}

Token Tokenizer::Make(int terminal, size_t start, int line, int column) {
  Token t;
  t.terminal = terminal;
  t.text = text_.substr(start, pos_ - start);
  t.line = line;
  t.column = column;
  return t;
}

// Latches the end: later calls to Next return here before looking at the text, so whatever follows
// RUN, QUIT or the next PROC is never scanned.
Token Tokenizer::End() {
  ended_ = true;
  Token t;
  t.terminal = grammar_.EndMarker();
  t.text = gf::kEndMarkerText;
  t.line = line_;
  t.column = column_;
  return t;
}

// The word must be given in upper case, as only the text is folded. The following character is
// checked too, so PROCESS, RUN$ and RUN.X do not match, while RUN as the last characters of the
// text does.
bool Tokenizer::StatementWord(const char* word) {
  size_t n = std::strlen(word);
  if (pos_ + n > text_.size()) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::toupper(static_cast<unsigned char>(text_[pos_ + i])) != word[i]) return false;
  return !IsNameChar(Peek(n)) && Peek(n) != '$' && Peek(n) != '.';
}

Token Tokenizer::Next() {
  while (true) {
    if (ended_) return End();
    SkipBlanks();
    if (AtEnd()) return End();
    int line = line_, column = column_;
    size_t start = pos_;
    char c = Peek();
    if (statement_start_) {
      if (c == '*') {
        // A comment statement runs to the next ';'.
        while (!AtEnd() && Peek() != ';') Advance();
        if (AtEnd()) {
          Error(line, column, "comment statement starting here is not ended by ';'");
          return End();
        }
        // The statement-start flag stays set past the ';', so several comment statements may
        // follow one another, also ahead of the opening PROC.
        Advance();
        continue;
      }
      if (first_statement_) {
        first_statement_ = false;
        if (StatementWord("PROC")) {
          Advance(4);
          // PROC yields no token; the first one returned is whatever follows it. Clearing the flag
          // keeps a '*' there from being read as a comment statement.
          statement_start_ = false;
          continue;
        }
        Error(line, column, "a procedure step must start with PROC");
      } else if (StatementWord("PROC")) {
        // The word is left unconsumed, so the end marker carries the position of the next step's
        // PROC.
        return End();
      } else if (StatementWord("RUN") || StatementWord("QUIT")) {
        const char* word = StatementWord("RUN") ? "RUN" : "QUIT";
        Advance(std::strlen(word));
        SkipBlanks();
        // The ';' is looked at but not consumed. RUN at the very end of the text is accepted
        // without one.
        if (!AtEnd() && Peek() != ';')
          Error(line_, column_, std::string("expected ';' after ") + word);
        return End();
      }
      statement_start_ = false;
    }
    if (c == ';') {
      Advance();
      statement_start_ = true;
      return Make(gf::kEndStatement, start, line, column);
    }
    if (IsAlpha(c)) return Word(start, line, column);
    // This test comes before the lone period: ".5" is a number, while a period with no digit after
    // it is the missing value.
    if (IsDigit(c) || (c == '.' && IsDigit(Peek(1)))) return NumberToken(start, line, column);
    if (c == '.') {
      Advance();
      return Make(gf::kMissing, start, line, column);
    }
    if (c == '\'' || c == '"') return Quoted(start, line, column);
    if (c == '$' && IsAlpha(Peek(1))) {
      // $name. or $name12. : a format-like token.
      size_t p = 1;
      while (IsNameChar(Peek(p))) ++p;
      // Without the closing period nothing has been consumed, and the '$' goes on to the
      // punctuation lookup by itself.
      if (Peek(p) == '.') {
        ++p;
        while (IsDigit(Peek(p))) ++p;
        Advance(p);
        return Make(gf::kFormat_, start, line, column);
      }
    }
    const char* punct = std::strchr(gf::kPunctChars, c);
    // strchr also finds the terminating null of its string, so a null byte in the text would
    // otherwise pass as punctuation.
    if (punct != nullptr && c != '\0') {
      Advance();
      // The terminal number is the character's index in kPunctChars added to kPunctFirst, so the
      // order of that string must agree with the grammar's numbering.
      return Make(gf::kPunctFirst + static_cast<int>(punct - gf::kPunctChars), start, line, column);
    }
    Error(line, column, "invalid character " + Shown(c));
    // Stepping over the bad character lets the loop continue and guarantees progress; no token is
    // returned for it.
    Advance();
  }
}

Token Tokenizer::Word(size_t start, int line, int column) {
  auto name_part = [&](int part_line, int part_column) {
    size_t b = pos_;
    while (IsNameChar(Peek())) Advance();
    // An over-long name is reported but still consumed whole, so its tail does not turn into a
    // second token.
    if (pos_ - b > kMaxName)
      Error(part_line, part_column,
            "name \"" + text_.substr(b, pos_ - b) + "\" is longer than 32 characters");
  };
  // A keyword may end in '$' (STATIONARY$=).
  size_t p = 0;
  while (IsNameChar(Peek(p))) ++p;
  // Tried before anything is consumed: if the spelling with '$' is no keyword, the word is read
  // again without it and the '$' is left for the next call.
  if (Peek(p) == '$') {
    std::string cand = Upper(text_.substr(pos_, p + 1));
    int kw = grammar_.FindKeyword(cand.data(), cand.size());
    if (kw != 0) {
      Advance(p + 1);
      return Make(kw, start, line, column);
    }
  }
  name_part(line, column);
  // A letter or underscore after the period makes a qualified name. Parts of such names are not
  // looked up as keywords, so a member may be spelled like one.
  if (Peek() == '.' && IsAlpha(Peek(1))) {
    Advance();
    name_part(line_, column_);
    int terminal = gf::kCompound;
    if (Peek() == '.' && IsAlpha(Peek(1))) {
      Advance();
      name_part(line_, column_);
      terminal = gf::kCatName;
    }
    return Make(terminal, start, line, column);
  }
  if (Peek() == '.') {
    // name. or name.12 : a format-like token.
    Advance();
    while (IsDigit(Peek())) Advance();
    return Make(gf::kFormat_, start, line, column);
  }
  std::string upper = Upper(text_.substr(start, pos_ - start));
  // Lookup uses the upper-case copy, and 0 means no keyword. The token keeps the spelling from the
  // source.
  int kw = grammar_.FindKeyword(upper.data(), upper.size());
  return Make(kw != 0 ? kw : gf::kName, start, line, column);
}

Token Tokenizer::NumberToken(size_t start, int line, int column) {
  bool integer = true;
  while (IsDigit(Peek())) Advance();
  if (Peek() == '.') {
    integer = false;
    Advance();
    while (IsDigit(Peek())) Advance();
  }
  // The exponent is taken only when a digit really follows, so "1e" gives the integer 1 and then
  // the name e.
  if ((Peek() == 'e' || Peek() == 'E') &&
      (IsDigit(Peek(1)) || ((Peek(1) == '+' || Peek(1) == '-') && IsDigit(Peek(2))))) {
    integer = false;
    Advance(2);
    while (IsDigit(Peek())) Advance();
  }
  Token t = Make(integer ? gf::kInteger : gf::kNumber, start, line, column);
  errno = 0;
  t.number = std::strtod(t.text.c_str(), nullptr);
  if (!std::isfinite(t.number)) {
    Error(line, column, "number " + t.text + " is out of range");
    // The token is still returned, with a finite value, so "1e999" costs one error and scanning
    // continues.
    t.number = 0;
  }
  return t;
}

Token Tokenizer::Quoted(size_t start, int line, int column) {
  char q = Peek();
  Advance();
  std::string content;
  while (true) {
    if (AtEnd()) {
      Error(line, column, "quoted string starting here is not ended by " + std::string(1, q));
      // The text is used up, so the next call gives the end marker; the content read so far is
      // still returned as a string.
      ended_ = true;
      Token t = Make(gf::kString, start, line, column);
      t.text = content;
      return t;
    }
    char c = Peek();
    if (c == q) {
      // A doubled quote adds one quote to the content and keeps the string open: 'it''s' reads as
      // it's.
      if (Peek(1) == q) {
        content += q;
        Advance(2);
        continue;
      }
      Advance();
      break;
    }
    content += c;
    Advance();
  }
  // A suffix right after the closing quote makes a constant or name literal.
  size_t p = 0;
  while (IsNameChar(Peek(p))) ++p;
  // The suffix is the whole run of name characters, so 'x'data is not taken for a date: it stays a
  // string, and data becomes the next token.
  std::string suffix = Upper(text_.substr(pos_, p));
  int terminal = gf::kString;
  if (suffix == "N")
    terminal = gf::kNameLiteral;
  else if (suffix == "D")
    terminal = gf::kDate;
  else if (suffix == "T")
    terminal = gf::kTime;
  else if (suffix == "DT")
    terminal = gf::kDateTime;
  if (terminal != gf::kString) Advance(p);
  Token t = Make(terminal, start, line, column);
  // Keeps the spelling with quotes and suffix for messages. Date and time tokens take it back as
  // their text, while strings and name literals keep the unquoted content.
  std::string source = t.text;
  t.text = content;
  switch (terminal) {
    case gf::kNameLiteral:
      if (content.empty() || content.size() > kMaxName)
        Error(line, column, "name literal " + source + " must have 1 to 32 characters");
      break;
    case gf::kDate:
      // A malformed constant keeps its terminal and the default number 0, because the parse
      // functions write their result only on success.
      if (!ParseDate(content, &t.number))
        Error(line, column, "invalid date constant " + source + " (write it as 'ddMONyyyy'd)");
      t.text = source;
      break;
    case gf::kTime:
      if (!ParseTime(content, &t.number))
        Error(line, column, "invalid time constant " + source + " (write it as 'hh:mm:ss't)");
      t.text = source;
      break;
    case gf::kDateTime:
      if (!ParseDateTime(content, &t.number))
        Error(line, column,
              "invalid datetime constant " + source + " (write it as 'ddMONyyyy:hh:mm:ss'dt)");
      t.text = source;
      break;
    default:
      break;
  }
  return t;
}

}  // namespace tov::host::parser
