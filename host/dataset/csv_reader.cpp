// csv_reader.cpp - reading a CSV file: a checking pass over the whole file
// (types, lengths, row count, every error with its line and column), then
// the rows.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <unordered_map>

#include "host/dataset/csv_int.h"
#include "host/dataset/dataset_int.h"

namespace tov::host {

namespace {
std::atomic<int> g_check_threads{1};
size_t g_stretch_for_testing = 0;
}  // namespace

void detail::SetCsvStretchForTesting(size_t bytes) {
  g_stretch_for_testing = bytes;
}

void SetCsvCheckThreads(int threads) {
  g_check_threads = threads > 1 ? threads : 1;
}
int CsvCheckThreads() {
  return g_check_threads;
}

namespace csv {
namespace {

// The least share of a file one thread of the checking pass takes.
constexpr uint64_t kStretchBytes = uint64_t{1} << 18;

// kStretchBytes, or what a test asked for: SetCsvStretchForTesting(), or
// for a whole program the environment's TOV_TEST_CSV_STRETCH=BYTES.
uint64_t StretchBytes() {
  if (g_stretch_for_testing != 0) return g_stretch_for_testing;
  if (const char* v = std::getenv("TOV_TEST_CSV_STRETCH")) {
    const long long n = std::atoll(v);
    if (n > 0) return static_cast<uint64_t>(n);
  }
  return kStretchBytes;
}

using detail::EqualNoCase;
using detail::Guard;
using detail::ParseNumber;
using detail::ToLower;

class CsvReader final : public DataSetReader {
 public:
  // text_columns: names of columns read as character whatever they hold.
  explicit CsvReader(std::string path, std::vector<std::string> text_columns = {})
      : path_(std::move(path)), text_columns_(std::move(text_columns)) {
    scan_.SetFile(&path_);
  }

  bool Open(std::string& error) {
    if (!in_.Open(path_, error)) return false;
    // Enough bytes to tell a byte order mark.
    while (!in_.AtEnd() && in_.end() - in_.begin() < 3)
      if (!in_.Refill(in_.begin(), error)) return false;
    const char* b = in_.begin();
    const char* e = in_.end();
    if (e - b >= 3 && std::memcmp(b, "\xEF\xBB\xBF", 3) == 0) b += 3;
    if (e - b >= 2 && (std::memcmp(b, "\xFF\xFE", 2) == 0 || std::memcmp(b, "\xFE\xFF", 2) == 0)) {
      error = path_ + ": UTF-16 text is not supported (save the file as UTF-8)";
      return false;
    }
    scan_.Reset(b, e, in_.AtEnd(), 1);
    std::vector<Span> spans;
    switch (NextRecord(spans, error)) {
      case Scanner::Result::End:
        error = path_ + ": empty file (no header line)";
        return false;
      case Scanner::Result::Record:
        break;
      default:
        return false;
    }
    if (!ReadHeader(spans, error)) return false;
    // Remember where the data starts, to come back after the checking pass.
    data_offset_ = in_.OffsetOf(scan_.Position());
    data_line_ = scan_.Line();
    if (!CheckRows(spans, error)) return false;
    if (!in_.Seek(data_offset_, error)) return false;
    scan_.Reset(in_.begin(), in_.end(), false, data_line_);
    return true;
  }

  // The file read again from its first row, its checking pass taken over
  // from this reader: a file that has changed since is found out as the
  // rows are read, as it is by this reader.
  std::unique_ptr<DataSetReader> Reopen(std::string& error) const override {
    auto r = std::make_unique<CsvReader>(path_, text_columns_);
    if (!r->in_.OpenSame(in_, error)) return nullptr;
    r->vars_ = vars_;
    r->numeric_ = numeric_;
    r->rows_ = rows_;
    r->data_offset_ = data_offset_;
    r->data_line_ = data_line_;
    r->stretches_ = stretches_;
    if (!r->in_.Seek(data_offset_, error)) return nullptr;
    r->scan_.Reset(r->in_.begin(), r->in_.end(), false, data_line_);
    return r;
  }

  const std::vector<Variable>& Variables() const override { return vars_; }
  int64_t RowCount() const override { return rows_; }
  const std::string& ErrorText() const override { return error_; }

  std::string Source() const override { return path_; }
  std::string RowPlace() const override {
    if (last_line_ == 0) return std::string();
    return "line " + std::to_string(last_line_) + " of " + path_;
  }

  ReadStatus Next(Row& row) override {
    if (status_ != ReadStatus::Row) return status_;
    ReadStatus s = Guard(error_, ReadStatus::Error, [&] { return ReadRow(row); });
    if (s != ReadStatus::Row) status_ = s;
    return s;
  }

  bool Lazy() const override { return true; }

  std::vector<RowMark> Stretches() const override { return stretches_; }

  bool Mark(RowMark& mark) const override {
    if (status_ != ReadStatus::Row || delivered_ == 0 || scan_.RecordStart() == nullptr)
      return false;
    mark.row = delivered_ - 1;
    mark.offset = in_.OffsetOf(scan_.RecordStart());
    mark.line = last_line_;
    return true;
  }

  // A mark inside the bytes at hand costs no read.
  bool Seek(const RowMark& mark) override {
    if (status_ != ReadStatus::Row || mark.row < 0 || mark.row >= rows_ ||
        mark.offset < data_offset_ || mark.line < data_line_)
      return false;
    const char* p = in_.At(mark.offset);
    if (p == nullptr) {
      if (!in_.Seek(mark.offset, error_)) {
        status_ = ReadStatus::Error;
        return true;
      }
      p = in_.begin();
    }
    scan_.Reset(p, in_.end(), in_.AtEnd(), mark.line);
    delivered_ = mark.row;
    last_line_ = 0;
    line_ = false;
    spans_.clear();
    split_at_ = nullptr;
    line_end_ = nullptr;
    return true;
  }

  ReadStatus Skim() override {
    if (status_ != ReadStatus::Row) return status_;
    ReadStatus s = Guard(error_, ReadStatus::Error, [&] { return FindLine(); });
    if (s != ReadStatus::Row) status_ = s;
    return s;
  }

  bool Convert(std::size_t i, Field& f) override {
    if (status_ != ReadStatus::Row || i >= vars_.size()) return false;
    if (!line_ && i >= spans_.size()) return false;
    const ReadStatus s = Guard(error_, ReadStatus::Error, [&] {
      const ReadStatus split = line_ ? SplitTo(i) : ReadStatus::Row;
      return split == ReadStatus::Row ? ConvertField(i, f) : split;
    });
    if (s == ReadStatus::Row) return true;
    status_ = s;
    return false;
  }

 private:
  // The next record, reading more of the file as needed. Record, End, or
  // Error with the message in error.
  Scanner::Result NextRecord(std::vector<Span>& spans, std::string& error) {
    for (;;) {
      Scanner::Result r = scan_.Next(spans);
      if (r == Scanner::Result::Error) error = scan_.Error();
      if (r != Scanner::Result::More) return r;
      const int64_t line = scan_.Line();
      if (!in_.Refill(scan_.Position(), error)) return Scanner::Result::Error;
      scan_.Reset(in_.begin(), in_.end(), in_.AtEnd(), line);
    }
  }

  bool ReadHeader(const std::vector<Span>& spans, std::string& error) {
    std::unordered_map<std::string, const char*> seen;
    std::string name;
    for (const Span& s : spans) {
      FieldText(s, name);
      // Blanks around a name mean nothing; a tab is a blank here too.
      size_t first = name.find_first_not_of(" \t");
      size_t last = name.find_last_not_of(" \t");
      name = first == std::string::npos ? std::string() : name.substr(first, last - first + 1);
      if (name.empty()) {
        error = scan_.Message(s.at, "empty variable name in the header");
        return false;
      }
      std::string problem = detail::NameProblem(name);
      if (!problem.empty()) {
        // When the separator is the cause, it is said first: the name
        // error is only what a header read with the wrong separator gives.
        const std::string hint = SeparatorHint(spans.size(), name);
        error = scan_.Message(
            s.at, hint.empty()
                      ? "invalid variable name \"" + name + "\": it " + problem
                      : hint + " (read with commas, the header is the one variable name \"" + name +
                            "\", which " + problem + ")");
        return false;
      }
      auto [it, fresh] = seen.emplace(ToLower(name), s.at);
      if (!fresh) {
        error = scan_.Message(s.at, "duplicate variable name \"" + name + "\" (the same as at " +
                                        scan_.Where(it->second) +
                                        "; names are compared ignoring "
                                        "case)");
        return false;
      }
      Variable v;
      v.name = name;
      vars_.push_back(std::move(v));
    }
    return true;
  }

  // A header of one name that holds semicolons or tabs is most likely a
  // file written with another separator.
  static std::string SeparatorHint(size_t fields, const std::string& name) {
    if (fields != 1) return std::string();
    const char* what = name.find(';') != std::string::npos    ? "semicolons"
                       : name.find('\t') != std::string::npos ? "tabs"
                                                              : nullptr;
    if (what == nullptr) return std::string();
    return std::string("the header has no commas but holds ") + what +
           ": fields must be separated by commas; save the file as comma-separated values";
  }

  bool IsTextColumn(const std::string& name) const {
    for (const std::string& t : text_columns_)
      if (EqualNoCase(t, name)) return true;
    return false;
  }

  // The checking pass: every record well formed, types and lengths inferred,
  // rows counted. A large file is checked in stretches by several threads
  // when the program may use several processors (SetCsvCheckThreads); the
  // file is checked again from its first row, alone, when a stretch finds a
  // fault or did not begin where a record begins, so that every message is
  // the one this pass gives alone.
  bool CheckRows(std::vector<Span>& spans, std::string& error) {
    const size_t n = vars_.size();
    Tally t;
    t.numeric.assign(n, 1);
    for (size_t i = 0; i < n; ++i)
      if (IsTextColumn(vars_[i].name)) t.numeric[i] = 0;
    t.longest.assign(n, 0);
    if (!CheckInStretches(t)) {
      t.rows = 0;
      std::string text;
      Scanner::Result r;
      while ((r = NextRecord(spans, error)) == Scanner::Result::Record) {
        size_t at = 0;
        switch (TallyRecord(spans, t, text, &at)) {
          case Fault::None:
            continue;
          case Fault::Ragged:
            error = RaggedMessage(spans);
            return false;
          case Fault::TooLong:
            error = scan_.Message(spans[at].at, "field of " + std::to_string(t.fault_length) +
                                                    " bytes is longer than the limit of " +
                                                    std::to_string(kMaxCharLength));
            return false;
        }
      }
      if (r == Scanner::Result::Error) return false;
    }
    rows_ = t.rows;
    numeric_.assign(t.numeric.begin(), t.numeric.end());
    for (size_t i = 0; i < n; ++i) {
      if (t.numeric[i]) {
        vars_[i].type = VarType::Numeric;
        vars_[i].length = 8;
      } else {
        vars_[i].type = VarType::Character;
        vars_[i].length = static_cast<int>(std::max<size_t>(1, t.longest[i]));
      }
    }
    return true;
  }

  // What the checking pass learns of the records it has read.
  struct Tally {
    std::vector<char> numeric;    // per column: every value so far a number
    std::vector<size_t> longest;  // per column: the longest value in bytes
    int64_t rows = 0;
    size_t fault_length = 0;  // the length of a field too long
    // A stretch: where its first record begins, and the record after its
    // last (lines counted from 1 at the stretch's start); row -1: none.
    RowMark first, next;
  };
  enum class Fault { None, Ragged, TooLong };

  // Adds one record to t; a record of the wrong number of fields, or with a
  // field too long (its number in *at, its length in t.fault_length), is a
  // fault and adds nothing.
  static Fault TallyRecord(const std::vector<Span>& spans, Tally& t, std::string& text,
                           size_t* at) {
    const size_t n = t.numeric.size();
    if (spans.size() != n) return Fault::Ragged;
    for (size_t i = 0; i < n; ++i) {
      const Span& s = spans[i];
      size_t len;
      if (s.doubled) {
        FieldText(s, text);
        len = text.size();
      } else {
        len = detail::TrimmedLength(s.b, static_cast<size_t>(s.e - s.b));
      }
      if (len > static_cast<size_t>(kMaxCharLength)) {
        *at = i;
        t.fault_length = len;
        return Fault::TooLong;
      }
      if (len > t.longest[i]) t.longest[i] = len;
      if (t.numeric[i]) {
        double ignored;
        if (s.doubled || ParseNumber(s.b, s.e, ignored) == NumberKind::NotNumber) t.numeric[i] = 0;
      }
    }
    ++t.rows;
    return Fault::None;
  }

  // The checking pass in stretches of the file, one thread each; false when
  // it was not made (a small file, one thread allowed) or a stretch found
  // anything to say (t is then to be filled again from the start).
  bool CheckInStretches(Tally& t) {
    const int allowed = CsvCheckThreads();
    struct stat st;
    if (allowed < 2 || fstat(in_.Descriptor(), &st) != 0) return false;
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    const uint64_t least = StretchBytes();
    if (size <= data_offset_ || size - data_offset_ < 2 * least) return false;
    const uint64_t bytes = size - data_offset_;
    const auto count =
        static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(allowed), bytes / least));
    // Each stretch after the first begins after the first line end at or
    // after its share of the bytes: a record begins there unless the line
    // end is inside a quoted field, which the stretch before finds out.
    std::vector<uint64_t> begin{data_offset_};
    char probe[1 << 16];
    for (size_t k = 1; k < count; ++k) {
      const uint64_t nominal = data_offset_ + bytes / count * k;
      const ssize_t got = pread(in_.Descriptor(), probe, sizeof probe, static_cast<off_t>(nominal));
      if (got <= 0) break;
      const void* nl = std::memchr(probe, '\n', static_cast<size_t>(got));
      if (nl == nullptr) continue;  // a long line: the stretch before takes it
      const uint64_t at = nominal + static_cast<uint64_t>(static_cast<const char*>(nl) - probe) + 1;
      if (at >= size) break;
      if (at > begin.back()) begin.push_back(at);
    }
    if (begin.size() < 2) return false;
    begin.push_back(UINT64_MAX);
    std::vector<Tally> parts(begin.size() - 1, Tally{t.numeric, t.longest, 0, 0, {}, {}});
    std::vector<char> good(parts.size(), 0);
    auto work = [&](size_t k) noexcept {
      try {
        good[k] = CheckStretch(begin[k], begin[k + 1], parts[k]) ? 1 : 0;
      } catch (...) {
        good[k] = 0;
      }
    };
    std::vector<std::thread> threads;
    try {
      for (size_t k = 1; k < parts.size(); ++k) threads.emplace_back(work, k);
    } catch (...) {
      // Fewer threads than asked for: the stretches left are checked here.
      for (size_t k = threads.size() + 1; k < parts.size(); ++k) work(k);
    }
    work(0);
    for (std::thread& th : threads) th.join();
    std::vector<RowMark> stretches;
    // Line numbers of a stretch count from 1 where it begins; the file's
    // line there (base) follows from the record the stretch before stopped
    // at, which is this stretch's first record or, when it has none, the
    // one it stopped at too.
    int64_t base = data_line_;
    for (size_t k = 0; k < parts.size(); ++k) {
      if (!good[k]) return false;
      const Tally& part = parts[k];
      const RowMark& own = part.first.row >= 0 ? part.first : part.next;
      if (k > 0 && own.row >= 0) {
        const Tally& before = parts[k - 1];
        if (before.next.row < 0 || before.next.offset != own.offset) return false;
        const int64_t line = base + before.next.line - 1;
        if (part.first.row >= 0) stretches.push_back(RowMark{t.rows, part.first.offset, line});
        base = line - (own.line - 1);
      }
      t.rows += part.rows;
      for (size_t i = 0; i < t.numeric.size(); ++i) {
        t.numeric[i] = static_cast<char>(t.numeric[i] && part.numeric[i]);
        t.longest[i] = std::max(t.longest[i], part.longest[i]);
      }
    }
    stretches_ = std::move(stretches);
    return true;
  }

  // Checks the records that begin in [from, to) into t with a file and
  // scanner of its own (from is where a record or a blank line begins);
  // true when each is well formed and the last of them ends at or before
  // to, so that to is where the serial pass too stands between records.
  bool CheckStretch(uint64_t from, uint64_t to, Tally& t) const {
    InputFile in;
    std::string error;
    if (!in.OpenSame(in_, error) || !in.Seek(from, error)) return false;
    Scanner scan;
    scan.SetFile(&path_);
    scan.Reset(in.begin(), in.end(), false, 1);
    std::vector<Span> spans;
    std::string text;
    uint64_t ended = from;  // where the last record read ends
    for (;;) {
      const Scanner::Result r = scan.Next(spans);
      if (r == Scanner::Result::More) {
        const int64_t line = scan.Line();
        if (!in.Refill(scan.Position(), error)) return false;
        scan.Reset(in.begin(), in.end(), in.AtEnd(), line);
        continue;
      }
      if (r == Scanner::Result::End) break;
      // A record that begins at or after to is the next stretch's.
      const uint64_t start = in.OffsetOf(scan.RecordStart());
      if (start >= to) {
        t.next = RowMark{0, start, scan.RecordLine()};
        break;
      }
      if (r != Scanner::Result::Record) return false;
      if (t.first.row < 0) t.first = RowMark{0, start, scan.RecordLine()};
      size_t at = 0;
      if (TallyRecord(spans, t, text, &at) != Fault::None) return false;
      ended = in.OffsetOf(scan.Position());
    }
    return ended <= to;
  }

  std::string RaggedMessage(const std::vector<Span>& spans) const {
    const size_t n = vars_.size();
    std::string counts =
        std::to_string(spans.size()) + " where the header has " + std::to_string(n);
    if (spans.size() < n) return scan_.Message(scan_.RecordEnd(), "too few fields: " + counts);
    return scan_.Message(spans[n].at, "too many fields: " + counts);
  }

  ReadStatus Changed() {
    error_ = path_ + ": the file changed while being read";
    return ReadStatus::Error;
  }

  // The next record, its fields left as they lie in the buffer (valid until
  // the buffer is refilled, at the next record).
  ReadStatus FindRow() {
    line_ = false;
    switch (NextRecord(spans_, error_)) {
      case Scanner::Result::End:
        return delivered_ == rows_ ? ReadStatus::End : Changed();
      case Scanner::Result::Record:
        break;
      default:
        return ReadStatus::Error;
    }
    last_line_ = scan_.RecordLine();
    if (spans_.size() != vars_.size() || delivered_ == rows_) return Changed();
    ++delivered_;
    return ReadStatus::Row;
  }

  // The next record as Skim() reads it: a plain line (most are) is only
  // found, its fields split as far as they are asked for (SplitTo); any
  // other record is read as FindRow() reads it.
  ReadStatus FindLine() {
    for (;;) {
      const char* b = nullptr;
      const char* e = nullptr;
      switch (scan_.NextLine(&b, &e)) {
        case Scanner::Result::More: {
          const int64_t line = scan_.Line();
          if (!in_.Refill(scan_.Position(), error_)) return ReadStatus::Error;
          scan_.Reset(in_.begin(), in_.end(), in_.AtEnd(), line);
          continue;
        }
        case Scanner::Result::End:
          line_ = false;
          return delivered_ == rows_ ? ReadStatus::End : Changed();
        case Scanner::Result::Record:
          break;
        default:
          return FindRow();
      }
      last_line_ = scan_.RecordLine();
      if (delivered_ == rows_) return Changed();
      ++delivered_;
      line_ = true;
      spans_.clear();
      split_at_ = b;
      line_end_ = e;
      return ReadStatus::Row;
    }
  }

  // Splits the fields of the line Skim() found up to field i; a line of
  // fewer or more fields than the header (the checking pass saw none) means
  // the file has changed.
  ReadStatus SplitTo(size_t i) {
    while (spans_.size() <= i) {
      if (split_at_ == nullptr) return Changed();
      Span s;
      s.b = split_at_;
      const char* lead = split_at_;
      while (lead < line_end_ && (*lead == ' ' || *lead == '\t')) ++lead;
      s.at = lead;
      s.doubled = false;
      const char* comma = static_cast<const char*>(
          std::memchr(split_at_, ',', static_cast<size_t>(line_end_ - split_at_)));
      if (comma == nullptr) {
        s.e = line_end_;
        split_at_ = nullptr;
      } else {
        s.e = comma;
        split_at_ = comma + 1;
      }
      spans_.push_back(s);
    }
    if (spans_.size() == vars_.size() && split_at_ != nullptr) return Changed();
    return ReadStatus::Row;
  }

  ReadStatus ConvertField(size_t i, Field& f) {
    const Span& s = spans_[i];
    if (numeric_[i]) {
      f.text.clear();
      switch (s.doubled ? NumberKind::NotNumber : ParseNumber(s.b, s.e, f.number)) {
        case NumberKind::Number:
          break;
        case NumberKind::Missing:
          f.number = MissingValue();
          break;
        case NumberKind::NotNumber:
          return Changed();  // the checking pass saw a number here
      }
    } else {
      FieldText(s, f.text);
      if (f.text.size() > static_cast<size_t>(vars_[i].length)) return Changed();
    }
    return ReadStatus::Row;
  }

  ReadStatus ReadRow(Row& row) {
    const ReadStatus found = FindRow();
    if (found != ReadStatus::Row) return found;
    const size_t n = vars_.size();
    row.resize(n);
    for (size_t i = 0; i < n; ++i)
      if (const ReadStatus s = ConvertField(i, row[i]); s != ReadStatus::Row) return s;
    return ReadStatus::Row;
  }

  std::string path_;
  std::vector<std::string> text_columns_;
  int64_t last_line_ = 0;
  InputFile in_;
  Scanner scan_;
  std::vector<Variable> vars_;
  std::vector<char> numeric_;
  int64_t rows_ = 0;
  int64_t delivered_ = 0;
  uint64_t data_offset_ = 0;  // where the first row begins
  int64_t data_line_ = 1;
  std::vector<Span> spans_;
  std::vector<RowMark> stretches_;  // where the checking pass's stretches begin
  // The line Skim() found (line_): its fields split up to split_at_ (null
  // once the last is), the line ending at line_end_.
  bool line_ = false;
  const char* split_at_ = nullptr;
  const char* line_end_ = nullptr;
  ReadStatus status_ = ReadStatus::Row;
  std::string error_;
};

}  // namespace

std::unique_ptr<DataSetReader> OpenReader(const std::string& path, std::string& error,
                                          const std::vector<std::string>& text_columns) {
  auto r = std::make_unique<CsvReader>(path, text_columns);
  if (!r->Open(error)) return nullptr;
  return r;
}

}  // namespace csv

std::unique_ptr<DataSetReader> OpenCsvFile(const std::string& path, std::string& error) {
  return detail::Guard(
      error, std::unique_ptr<DataSetReader>(),
      [&]() -> std::unique_ptr<DataSetReader> { return csv::OpenReader(path, error); });
}

}  // namespace tov::host
