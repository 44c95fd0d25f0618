// dataset.cpp - names, missing values, number reading and writing, and
// messages shared by the CSV and SQLite engines.
#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <unordered_set>

#include "host/dataset/dataset.h"
#include "host/dataset/dataset_int.h"

namespace tov::host {

namespace {
// Holds the rules the data set engines share: which bit patterns are missing, which names are
// valid, and how numbers turn into text and back. WriterBase wraps an engine's WriteRow,
// EncodeRow, WriteEncoded, Publish and Discard: rows come in through Append, or through Encode and
// then AppendEncoded, and Commit publishes them once. A failed append or commit sets failed_ and
// calls Discard, and no more rows are taken after that.
constexpr uint64_t kMissingBits = 0xFFFFD10000000000ull;
constexpr uint64_t kExponentBits = 0x7FF0000000000000ull;

bool IsAsciiLetter(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool IsDigit(unsigned char c) {
  return c >= '0' && c <= '9';
}
}  // namespace

double MissingValue() {
  return std::bit_cast<double>(kMissingBits);
}

bool IsMissing(double x) {
  // An exponent of all ones marks every NaN and both infinities, so an infinite value counts as
  // missing too, not just the pattern of MissingValue.
  return (std::bit_cast<uint64_t>(x) & kExponentBits) == kExponentBits;
}

bool IsValidName(const std::string& name) {
  return detail::NameProblem(name).empty();
}

NumberKind ReadNumberText(const char* text, std::size_t length, double& value) {
  // value is set only when the result is Number. The text needs no terminating NUL.
  return detail::ParseNumber(text, text + length, value);
}

std::string NumberToText(double x) {
  char digits[detail::kNumberChars];
  return std::string(digits, detail::FormatNumber(x, digits));
}

namespace detail {

// A false result from the checks or the engine ends in Fail(), so one bad row ends the whole data
// set. Fail() may then run twice for one error, which Discard has to bear.
bool WriterBase::Append(const Row& row) {
  return Guard(error_, false,
               [&] {
                 if (failed_ || committed_) {
                   if (committed_) error_ = where_ + ": the data set is already committed";
                   return false;
                 }
                 // Counted before the check, so that RowPlace names the row being added.
                 ++row_number_;
                 return CheckRow(row) && WriteRow(row);
               }) ||
         Fail();
}

// Changes nothing in the writer: a row that does not fit gives a plain false, with no message and
// without setting failed_.
bool WriterBase::Encode(const Row& row, std::string& out) const {
  const size_t n = vars_.size();
  if (failed_ || committed_ || row.size() != n) return false;
  for (size_t i = 0; i < n; ++i)
    if (vars_[i].type == VarType::Character &&
        TrimmedLength(row[i].text.data(), row[i].text.size()) >
            static_cast<size_t>(vars_[i].length))
      return false;
  const size_t before = out.size();
  bool ok = false;
  try {
    ok = EncodeRow(row, out);
  } catch (...) {
    ok = false;
  }
  // EncodeRow may have appended part of a row before it gave up. Cutting back to the old size
  // keeps the rows already in out.
  if (!ok) out.resize(before);
  return ok;
}

bool WriterBase::AppendEncoded(const std::string& bytes, int64_t rows) {
  return Guard(error_, false,
               [&] {
                 if (failed_ || committed_) {
                   if (committed_) error_ = where_ + ": the data set is already committed";
                   return false;
                 }
                 // Keeps later messages right: after 3 single rows and a block of 100, the next
                 // Append is row 104.
                 row_number_ += rows;
                 return WriteEncoded(bytes);
               }) ||
         Fail();
}

bool WriterBase::Commit() {
  return Guard(error_, false,
               [&] {
                 if (committed_) {
                   error_ = where_ + ": the data set is already committed";
                   return false;
                 }
                 if (failed_ || !Publish()) return false;
                 // Set only after Publish succeeds; from then on appends and a second Commit are
                 // refused.
                 committed_ = true;
                 return true;
               }) ||
         Fail();
}

bool WriterBase::Fail() {
  failed_ = true;
  Discard();
  return false;
}

bool WriterBase::Fail(const std::string& what) {
  error_ = what;
  return Fail();
}

std::string WriterBase::RowPlace() const {
  return where_ + ", row " + std::to_string(row_number_);
}

bool WriterBase::CheckRow(const Row& row) {
  const size_t n = vars_.size();
  // Has to come first, because the loop below and the engines index row by variable number.
  if (row.size() != n)
    return Fail(RowPlace() + ": " + std::to_string(row.size()) + " values for " +
                std::to_string(n) + " variables");
  for (size_t i = 0; i < n; ++i) {
    if (vars_[i].type == VarType::Numeric) continue;
    const size_t len = TrimmedLength(row[i].text.data(), row[i].text.size());
    if (len > static_cast<size_t>(vars_[i].length))
      return Fail(RowPlace() + ", variable " + vars_[i].name + ": value of " + std::to_string(len) +
                  " bytes is longer than the length " + std::to_string(vars_[i].length));
  }
  return true;
}

// Only ASCII letters are folded, whatever the locale; other bytes must be equal. ToLower folds the
// same letters, so both agree on which names match.
bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x += 'a' - 'A';
    if (y >= 'A' && y <= 'Z') y += 'a' - 'A';
    if (x != y) return false;
  }
  return true;
}

std::string ToLower(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  return r;
}

// Gives an empty string for a valid name, otherwise words that follow "it" in a message, as in
// CheckVariables.
std::string NameProblem(std::string_view name) {
  if (name.empty()) return "is empty";
  if (name.size() > static_cast<size_t>(kMaxNameLength))
    return "is longer than " + std::to_string(kMaxNameLength) + " characters";
  unsigned char first = name[0];
  if (!IsAsciiLetter(first) && first != '_') return "does not start with a letter or underscore";
  for (unsigned char c : name)
    if (!IsAsciiLetter(c) && !IsDigit(c) && c != '_')
      return "holds a character other than letters, digits and underscores";
  return {};
}

bool CheckVariables(const std::vector<Variable>& vars, std::vector<Variable>& checked,
                    std::string& error) {
  if (vars.empty()) {
    error = "a data set needs at least one variable";
    return false;
  }
  std::unordered_set<std::string> seen;
  checked = vars;
  for (size_t i = 0; i < checked.size(); ++i) {
    Variable& v = checked[i];
    std::string problem = NameProblem(v.name);
    if (!problem.empty()) {
      error = "invalid variable name \"" + v.name + "\": it " + problem;
      return false;
    }
    // Age and AGE both become age, so the second one is refused.
    if (!seen.insert(ToLower(v.name)).second) {
      error = "duplicate variable name \"" + v.name + "\" (names are compared ignoring case)";
      return false;
    }
    if (v.type == VarType::Numeric) {
      // Whatever length the caller gave for a numeric variable is replaced in the copy.
      v.length = 8;
    } else if (v.type == VarType::Character) {
      if (v.length < 1 || v.length > kMaxCharLength) {
        error = "variable " + v.name + ": character length " + std::to_string(v.length) +
                " is outside 1 to " + std::to_string(kMaxCharLength);
        return false;
      }
    } else {
      error = "variable " + v.name + ": unknown type " + std::to_string(static_cast<int>(v.type));
      return false;
    }
  }
  return true;
}

// Blanks at both ends are ignored; nothing left, or a single point, is Missing. The rest must be a
// number to its last byte: 12x is NotNumber. value is written only for Number.
NumberKind ParseNumber(const char* b, const char* e, double& value) {
  while (b < e && (*b == ' ' || *b == '\t')) ++b;
  while (e > b && (e[-1] == ' ' || e[-1] == '\t')) --e;
  if (b == e || (e - b == 1 && *b == '.')) return NumberKind::Missing;
  const char* s = b;
  bool negative = false;
  if (*s == '+' || *s == '-') {
    negative = *s == '-';
    ++s;
  }
  // Only digits or a point may follow the sign: this keeps out "inf", "nan",
  // a second sign, and everything else from_chars would take.
  if (s == e || (!IsDigit(*s) && *s != '.')) return NumberKind::NotNumber;
  // from_chars takes no '+', so a '+' is skipped and a '-' handed over.
  const char* from = negative ? s - 1 : s;
  double v = 0;
  auto [ptr, ec] = std::from_chars(from, e, v, std::chars_format::general);
  if (ptr != e) return NumberKind::NotNumber;
  if (ec == std::errc{}) {
    value = v;
    return NumberKind::Number;
  }
  if (ec != std::errc::result_out_of_range) return NumberKind::NotNumber;
  // Out of range: find the decimal magnitude to tell overflow (not a number)
  // from underflow (zero). The syntax is known good here.
  const char* q = s;
  // Place of the first nonzero digit relative to the point. 1e400 has magnitude 1 and exponent
  // 400, sum 401, so it is too large; 0.001e-400 has -2 and -400, sum -402, so it becomes zero.
  int64_t magnitude = 0;
  bool nonzero = false;
  while (q < e && IsDigit(*q)) {
    if (*q != '0') nonzero = true;
    if (nonzero) ++magnitude;
    ++q;
  }
  if (q < e && *q == '.') {
    ++q;
    while (q < e && IsDigit(*q)) {
      if (!nonzero) {
        if (*q != '0')
          nonzero = true;
        else
          --magnitude;
      }
      ++q;
    }
  }
  int64_t exponent = 0;
  if (q < e && (*q == 'e' || *q == 'E')) {
    ++q;
    bool neg_exp = false;
    if (q < e && (*q == '+' || *q == '-')) neg_exp = *q++ == '-';
    while (q < e && IsDigit(*q)) {
      // Stops growing after about ten digits, so a very long exponent cannot overflow, yet keeps
      // its sign and huge size.
      if (exponent < 1000000000) exponent = exponent * 10 + (*q - '0');
      ++q;
    }
    if (neg_exp) exponent = -exponent;
  }
  // The sign of the sum is enough, because only values far outside the range of double get here.
  if (magnitude + exponent > 0) return NumberKind::NotNumber;
  value = negative ? -0.0 : 0.0;
  return NumberKind::Number;
}

char* FormatNumber(double x, char* out) {
  char* end = out + kNumberChars;
  std::to_chars_result r;
  // Whole numbers below 1e16 are written out in full: 100000 would otherwise become 1e+05. Other
  // values get the shortest text that reads back as the same double.
  if (std::fabs(x) < 1e16 && x == std::trunc(x))
    r = std::to_chars(out, end, x, std::chars_format::fixed);
  else
    r = std::to_chars(out, end, x);
  // Points just past the last character; no NUL is written, so callers take the length from it.
  return r.ptr;
}

std::string SystemError(int err) {
  char buf[256];
  // GNU strerror_r returns the text, which may not be in buf.
  const char* text = strerror_r(err, buf, sizeof buf);
  return text ? text : "unknown error";
}

std::string Located(const std::string& file, int64_t line, int64_t column,
                    const std::string& what) {
  return file + ", line " + std::to_string(line) + ", column " + std::to_string(column) + ": " +
         what;
}

// Must not throw, even when memory is short: if the text cannot be stored, a shorter one is tried,
// and failing that error stays empty.
void SetError(std::string& error, std::string_view text) noexcept {
  try {
    error.assign(text.data(), text.size());
  } catch (...) {
    error.clear();
    try {
      error = "out of memory";
    } catch (...) {
    }
  }
}

namespace {
int g_io_fault_countdown = 0;
}

void FailIoCallForTesting(int n) {
  g_io_fault_countdown = n;
}

// With a countdown of 3, two calls give 0, the third gives EIO and later ones give 0 again.
int InjectedIoFault() {
  if (g_io_fault_countdown <= 0) return 0;
  return --g_io_fault_countdown == 0 ? EIO : 0;
}

}  // namespace detail
}  // namespace tov::host

namespace tov::host {

std::string CanonicalPath(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // Resolves links in the part of the path that exists, so a file still to be created has a
  // canonical path too.
  fs::path c = fs::weakly_canonical(path, ec);
  if (ec) c = fs::absolute(path, ec).lexically_normal();
  return c.string();
}

std::string Library::MemberIdentity(const std::string& member) const {
  std::error_code ec;
  const std::string where = CanonicalPath(Location());
  // Member Sales of a directory becomes its path plus /sales.csv; for any other location it is the
  // path plus #sales. Lower case gives names that differ only in case one identity.
  if (std::filesystem::is_directory(where, ec))
    return where + "/" + detail::ToLower(member) + ".csv";
  return where + "#" + detail::ToLower(member);
}

}  // namespace tov::host
