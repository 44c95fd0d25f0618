// csv.cpp - the CSV engine: a directory of member.csv files.
//
// A reader makes two passes over the file, reading it through one buffer:
// the first checks the whole file, infers the column types and lengths and
// counts the rows (so that every error is reported at open, with its line
// and column, before a step has consumed any row); the second hands out the
// rows. A writer fills a
// large buffer, writes it to a hidden temporary file and renames that file
// over the member on Commit().
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <unordered_map>

#include "host/dataset/dataset.h"
#include "host/dataset/dataset_int.h"

namespace tov::host {
namespace {

using detail::EqualNoCase;
using detail::Guard;
using detail::InjectedIoFault;
using detail::Located;
using detail::NumberKind;
using detail::ParseNumber;
using detail::SystemError;
using detail::ToLower;

// ---- Paths ----------------------------------------------------------------

std::string DirectoryOf(const std::string& path) {
  // Gives a directory that can be opened or joined to in each case: "data/class.csv" yields
  // "data", "class.csv" yields "." and "/class.csv" yields "/". The root case needs its own branch
  // because substr(0, 0) would give an empty string.
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Counterpart of DirectoryOf(): a path without a slash is its own base name, and "data/class.csv"
// gives "class.csv".
std::string BaseOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Adds a slash only when dir does not already end in one, so "/" and "x.csv" give "/x.csv". An
// empty dir would also give a path under the root; DirectoryOf() does not return one and
// OpenCsvLibrary() refuses one.
std::string Join(const std::string& dir, const std::string& name) {
  if (!dir.empty() && dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

bool IsDirectory(const std::string& path) {
  // stat() follows symbolic links, so a link to a directory counts as a directory. A path that
  // cannot be examined counts as no directory, whatever the reason.
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsRegularFile(const std::string& path) {
  // Follows symbolic links as IsDirectory() does, so a link to a regular file is accepted as a
  // member, while a directory that happens to be called x.csv is not.
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Names of the entries of a directory; false when it cannot be read.
bool ListDirectory(const std::string& dir, std::vector<std::string>& names) {
  // Appends to names without clearing it, in whatever order the system delivers the entries.
  // Callers that need an order sort afterwards. On failure errno is still the one from opendir(),
  // which Find() puts into its message.
  DIR* d = opendir(dir.c_str());
  if (!d) return false;
  while (dirent* ent = readdir(d)) {
    std::string_view n = ent->d_name;
    if (n == "." || n == "..") continue;
    names.emplace_back(n);
  }
  closedir(d);
  return true;
}

// True when name is <valid member name>.csv (extension in any case).
bool IsMemberFileName(std::string_view name, std::string* member) {
  // Five characters are the shortest possible name: one for the member and four for ".csv". The
  // length test also keeps size() - 4 from wrapping around for shorter names.
  if (name.size() < 5 || !EqualNoCase(name.substr(name.size() - 4), ".csv"))
    return false;
  std::string base(name.substr(0, name.size() - 4));
  if (!IsValidName(base)) return false;
  // The member is reported in lower case, so "Class.CSV" and "class.csv" both give "class" and
  // Members() can merge them.
  if (member) *member = ToLower(base);
  return true;
}

// ---- Input ----------------------------------------------------------------

size_t g_bufferForTesting = 0;

// A file read through one buffer that is refilled as the scanner moves on:
// memory stays small whatever the file's size, and another program cutting
// the file short meanwhile can at worst make it end early.
class InputFile {
 public:
  // 256 KiB. This is only the starting size, because a record must lie in the buffer as a whole
  // and Refill() doubles the buffer for a longer one.
  static constexpr size_t kInitialBuffer = size_t{1} << 18;

  InputFile() = default;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile() {
    if (fd_ >= 0) close(fd_);
  }

  // Opens path; on failure error is a complete message.
  bool Open(const std::string& path, std::string& error) {
    path_ = path;
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
      // Saved at once, because the IsDirectory() call below makes another system call that may
      // overwrite errno.
      int err = errno;
      std::string dir = DirectoryOf(path);
      if (err == ENOENT && !IsDirectory(dir))
        error = "cannot read " + path + ": directory " + dir +
                " does not exist";
      else
        error = "cannot read " + path + ": " + SystemError(err);
      return false;
    }
    if (S_ISDIR(st.st_mode)) {
      error = "cannot read " + path + ": it is a directory, not a CSV file";
      return false;
    }
    // Checked before open(), which would wait on a FIFO.
    if (!S_ISREG(st.st_mode)) {
      error = "cannot read " + path + ": it is not a regular file";
      return false;
    }
    fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
      error = "cannot read " + path + ": " + SystemError(errno);
      return false;
    }
    // The size is fixed per file at open time, so a change of the testing value affects only files
    // opened later. A tiny buffer forces refills in the middle of records, quotes and line ends.
    capacity_ = g_bufferForTesting ? g_bufferForTesting : kInitialBuffer;
    buffer_.reset(new char[capacity_]);
    return true;
  }

  const char* begin() const { return buffer_.get(); }
  const char* end() const { return buffer_.get() + size_; }
  // Becomes true only once a read has returned no bytes. The buffer can therefore already hold the
  // last byte of the file while this is still false, and the scanner then asks for one more refill
  // before it decides anything at the end of the buffer.
  bool AtEnd() const { return eof_; }
  // Offset in the file of p, a position in the buffer.
  uint64_t OffsetOf(const char* p) const { return start_ + (p - begin()); }

  // Keeps the bytes from keep (a position in the buffer) on, moved to the
  // front, and reads more after them, growing the buffer when keep is at its
  // front and it is full. Positions in the buffer are invalid afterwards.
  bool Refill(const char* keep, std::string& error) {
    // Both distances are taken before the bytes move, since keep points into the buffer that is
    // about to be shifted or replaced.
    size_t kept = static_cast<size_t>(end() - keep);
    size_t dropped = static_cast<size_t>(keep - begin());
    if (dropped > 0) {
      // memmove, not memcpy, because the kept bytes may overlap their new place. start_ advances
      // by the same amount, so OffsetOf() goes on giving true file offsets.
      std::memmove(buffer_.get(), keep, kept);
      start_ += dropped;
      size_ = kept;
    }
    // Still full after the shift means that nothing could be dropped: the record being read fills
    // the buffer. Doubling guarantees room, so the read below is not asked for zero bytes, whose
    // result of 0 would be mistaken for the end of the file.
    if (size_ == capacity_) {
      size_t bigger = capacity_ * 2;
      std::unique_ptr<char[]> grown(new char[bigger]);
      std::memcpy(grown.get(), buffer_.get(), size_);
      buffer_ = std::move(grown);
      capacity_ = bigger;
    }
    // Loops only to repeat a read interrupted by a signal. A short read is accepted as it is,
    // since the scanner answers More again if the bytes do not suffice.
    for (;;) {
      ssize_t n = read(fd_, buffer_.get() + size_, capacity_ - size_);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        error = "cannot read " + path_ + ": " + SystemError(errno);
        return false;
      }
      if (n == 0) eof_ = true;
      size_ += static_cast<size_t>(n);
      return true;
    }
  }

  // Starts again at a file offset, with an empty buffer.
  bool Seek(uint64_t offset, std::string& error) {
    if (lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) {
      error = "cannot read " + path_ + ": " + SystemError(errno);
      return false;
    }
    // The three fields go together: the empty buffer now starts at offset, and the end seen by an
    // earlier pass no longer holds. The allocated buffer is kept for reuse.
    start_ = offset;
    size_ = 0;
    eof_ = false;
    return true;
  }

 private:
  std::string path_;
  int fd_ = -1;
  std::unique_ptr<char[]> buffer_;
  size_t capacity_ = 0;
  size_t size_ = 0;
  uint64_t start_ = 0;  // file offset of the buffer's first byte
  bool eof_ = false;
};

// ---- Scanner --------------------------------------------------------------

// One field of a record as it lies in the buffer.
struct Span {
  const char* b;   // content: inside the quotes for a quoted field
  const char* e;
  const char* at;  // where to point a message about the field
  bool doubled;    // the content holds doubled quotes to undo
};

// Bytes that end an unquoted field or need a closer look.
constexpr std::array<bool, 256> MakeStops() {
  std::array<bool, 256> t{};
  // Within an unquoted field the scanner runs over bytes until one of these turns up. Comma and
  // line ends finish the field; a quote or a NUL byte there is an error. Building the table at
  // compile time leaves one lookup per byte.
  t[static_cast<unsigned char>(',')] = true;
  t[static_cast<unsigned char>('\n')] = true;
  t[static_cast<unsigned char>('\r')] = true;
  t[static_cast<unsigned char>('"')] = true;
  t[0] = true;
  return t;
}
constexpr std::array<bool, 256> kStops = MakeStops();

// The cast matters: where char is signed, a byte of a multibyte UTF-8 character would otherwise be
// a negative index.
inline bool IsStop(char c) { return kStops[static_cast<unsigned char>(c)]; }

// Splits the bytes in [begin, end) into records of fields. When a record
// runs past end and the file goes on, Next() answers More and Position()
// tells from where the bytes must be kept for the next try. Keeps the line
// number of the record being read, so that any position in it can be turned
// into a line and column for a message.
class Scanner {
 public:
  enum class Result { Record, End, Error, More };

  // Takes a fresh window of bytes, either after a refill or at the start of a pass. The caller
  // passes the line number because the scanner cannot derive it from the window. The record fields
  // are left alone; Next() sets them when it meets a record.
  void Reset(const char* begin, const char* end, bool eof, int64_t line) {
    p_ = begin;
    end_ = end;
    eof_ = eof;
    line_ = line;
  }
  // Only the pointer is kept, so the string must outlive the scanner's use. Message() dereferences
  // it, so it has to be set before an error can be reported.
  void SetFile(const std::string* file) { file_ = file; }
  // After a record this is the first byte behind its line end; after More it is the first byte
  // still needed. Blank lines already skipped lie before it and are not kept.
  const char* Position() const { return p_; }
  int64_t Line() const { return line_; }
  // Line on which the last record read starts.
  int64_t RecordLine() const { return recordLine_; }

  // Reads the next non-empty record into fields.
  Result Next(std::vector<Span>& fields) {
    // Lines with nothing on them are skipped.
    while (p_ < end_ && (*p_ == '\n' || *p_ == '\r')) {
      if (*p_ == '\r') {
        // A carriage return as the last byte in the buffer may be half of a CRLF pair. Deciding
        // now would count the line feed, once it arrives, as a second line. p_ still stands on the
        // carriage return, so it is kept for the next try.
        if (p_ + 1 >= end_ && !eof_) return Result::More;
        if (p_ + 1 < end_ && p_[1] == '\n') ++p_;
      }
      ++p_;
      ++line_;
    }
    if (p_ >= end_) return eof_ ? Result::End : Result::More;
    recordStart_ = p_;
    recordLine_ = line_;
    fields.clear();
    const char* q = p_;
    // The rest of the record is not in the buffer yet: try again later.
    auto more = [&] {
      // Line ends inside quoted fields may already have raised line_. The retry scans the record
      // again from its first byte, so the count goes back to the starting line or those lines
      // would be counted twice.
      line_ = recordLine_;
      return Result::More;
    };
    // One turn per field, with q at the field's first byte. After a comma the loop runs again even
    // when nothing follows, so "a," at the end of the file gives two fields, the second one empty.
    for (;;) {
      Span s;
      // Blanks before a quote are skipped to recognise a quoted field. For an unquoted field they
      // stay part of the content, since s.b is then set from q and not from lead.
      const char* lead = q;
      while (lead < end_ && (*lead == ' ' || *lead == '\t')) ++lead;
      if (lead >= end_ && !eof_) return more();
      if (lead < end_ && *lead == '"') {
        const char* quote = lead;
        q = lead + 1;
        s.b = q;
        s.at = quote;
        s.doubled = false;
        for (;;) {
          while (q < end_ && *q != '"' && *q != '\n' && *q != '\r' && *q != 0)
            ++q;
          if (q >= end_) {
            if (!eof_) return more();
            Fail(end_, "unbalanced quote: the file ends inside the quoted "
                       "field that starts at " + Where(quote));
            return Result::Error;
          }
          // One more byte is needed for each of the three cases: a quote may be the first of a
          // doubled pair, and a carriage return may be followed by a line feed. At the end of the
          // file there is nothing more to wait for.
          if (q + 1 >= end_ && !eof_) return more();  // what follows decides
          if (*q == '"') {
            if (q + 1 < end_ && q[1] == '"') {
              // Both quotes stay in the span, and the flag tells FieldText() to undo them. For
              // "a""b" in quotes, the content is the four bytes a""b and the text becomes a"b.
              s.doubled = true;
              q += 2;
              continue;
            }
            break;
          }
          if (*q == 0) {
            Fail(q, "NUL byte (this does not look like a text file)");
            return Result::Error;
          }
          // A line end inside quotes belongs to the field.
          if (*q == '\n' || q + 1 >= end_ || q[1] != '\n') ++line_;
          ++q;
        }
        s.e = q;
        ++q;  // the closing quote
        while (q < end_ && (*q == ' ' || *q == '\t')) ++q;
        if (q >= end_ && !eof_) return more();
        // After the closing quote only blanks may come before the comma, the line end or the end
        // of the file. Without this test the rest would be silently lost, as in "ab"c.
        if (q < end_ && *q != ',' && *q != '\n' && *q != '\r') {
          Fail(q, std::string("unexpected text after the closing quote of the "
                              "field that starts at ") + Where(quote) +
                      " (a quote inside a quoted field must be doubled)");
          return Result::Error;
        }
      } else {
        s.b = q;
        // The content starts at q, with its leading blanks, but a message should point at the
        // first visible character, hence lead.
        s.at = lead;
        s.doubled = false;
        while (q < end_ && !IsStop(*q)) ++q;
        if (q >= end_ && !eof_) return more();
        if (q < end_ && *q == '"') {
          Fail(q, "quote inside an unquoted field (a field holding quotes "
                  "must be enclosed in quotes, with each quote doubled)");
          return Result::Error;
        }
        if (q < end_ && *q == 0) {
          Fail(q, "NUL byte (this does not look like a text file)");
          return Result::Error;
        }
        s.e = q;
      }
      fields.push_back(s);
      // The last line of a file need not end in a line feed. This is reached only at the true end
      // of the file, because the tests above have answered More otherwise. The following call then
      // finds p_ at the end and answers End.
      if (q >= end_) {
        recordEnd_ = end_;
        p_ = end_;
        return Result::Record;
      }
      if (*q == ',') {
        ++q;
        continue;
      }
      // Same reason as for blank lines: until the next byte is known, a lone carriage return
      // cannot be told from the first half of CRLF. Taking it now would leave the line feed to be
      // counted as an extra blank line.
      if (*q == '\r' && q + 1 >= end_ && !eof_) return more();
      // Noted before the CRLF step below, so that RaggedMessage() points just behind the last
      // field, not between the two bytes of the line end.
      recordEnd_ = q;
      if (*q == '\r' && q + 1 < end_ && q[1] == '\n') ++q;
      p_ = q + 1;
      ++line_;
      return Result::Record;
    }
  }

  // Line and column (in characters, from 1) of p, a position in the current
  // record.
  void Locate(const char* p, int64_t& line, int64_t& column) const {
    line = recordLine_;
    const char* lineStart = recordStart_;
    for (const char* q = recordStart_; q < p; ++q) {
      if (*q == '\n' || (*q == '\r' && (q + 1 >= end_ || q[1] != '\n'))) {
        ++line;
        lineStart = q + 1;
      }
    }
    column = 1;
    for (const char* q = lineStart; q < p; ++q)
      if ((static_cast<unsigned char>(*q) & 0xC0) != 0x80) ++column;
  }

  std::string Where(const char* p) const {
    int64_t line, column;
    Locate(p, line, column);
    return "line " + std::to_string(line) + ", column " +
           std::to_string(column);
  }

  std::string Message(const char* p, const std::string& what) const {
    int64_t line, column;
    Locate(p, line, column);
    return Located(*file_, line, column, what);
  }

  const char* RecordEnd() const { return recordEnd_; }
  const std::string& Error() const { return error_; }

 private:
  // The text is built immediately, while the pointer and the record's start are still valid.
  // NextRecord() copies it out through Error().
  void Fail(const char* p, const std::string& what) {
    error_ = Message(p, what);
  }

  const char* p_ = nullptr;
  const char* end_ = nullptr;
  bool eof_ = false;
  const char* recordStart_ = nullptr;
  const char* recordEnd_ = nullptr;
  int64_t line_ = 1;
  int64_t recordLine_ = 1;
  const std::string* file_ = nullptr;
  std::string error_;
};

// The text of a field: quotes undone, trailing blanks removed.
void FieldText(const Span& s, std::string& out) {
  if (!s.doubled) {
    // Without doubled quotes the bytes can be copied in one piece, so the trimming is done first
    // and only the kept part is copied.
    out.assign(s.b, detail::TrimmedLength(s.b, static_cast<size_t>(s.e - s.b)));
    return;
  }
  out.clear();
  for (const char* q = s.b; q < s.e; ++q) {
    out.push_back(*q);
    // The scanner has made sure that quotes within the content come in pairs, so the byte skipped
    // here is a quote that lies before s.e.
    if (*q == '"') ++q;  // the second quote of a pair
  }
  out.resize(detail::TrimmedLength(out.data(), out.size()));
}

// ---- Reader ---------------------------------------------------------------

class CsvReader final : public DataSetReader {
 public:
  // textColumns: names of columns read as character whatever they hold.
  explicit CsvReader(std::string path, std::vector<std::string> textColumns = {})
      : path_(std::move(path)), textColumns_(std::move(textColumns)) {
    scan_.SetFile(&path_);
  }

  bool Open(std::string& error) {
    if (!in_.Open(path_, error)) return false;
    // Enough bytes to tell a byte order mark.
    while (!in_.AtEnd() && in_.end() - in_.begin() < 3)
      if (!in_.Refill(in_.begin(), error)) return false;
    const char* b = in_.begin();
    const char* e = in_.end();
    // The mark is stepped over, not removed from the buffer. OffsetOf() stays correct, and columns
    // in the header are counted from the first byte behind the mark.
    if (e - b >= 3 && std::memcmp(b, "\xEF\xBB\xBF", 3) == 0) b += 3;
    if (e - b >= 2 && (std::memcmp(b, "\xFF\xFE", 2) == 0 ||
                       std::memcmp(b, "\xFE\xFF", 2) == 0)) {
      error = path_ + ": UTF-16 text is not supported (save the file as UTF-8)";
      return false;
    }
    // Line numbers start at 1. The header is read by the same scanner as the rows, so it may be
    // preceded by blank lines and may hold quoted names.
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
    const uint64_t dataOffset = in_.OffsetOf(scan_.Position());
    const int64_t dataLine = scan_.Line();
    if (!CheckRows(spans, error)) return false;
    if (!in_.Seek(dataOffset, error)) return false;
    // The window is empty and eof is false, so the first Next() answers More and triggers the
    // first read of the second pass. The header is not read again.
    scan_.Reset(in_.begin(), in_.end(), false, dataLine);
    return true;
  }

  const std::vector<Variable>& Variables() const override { return vars_; }
  int64_t RowCount() const override { return rows_; }
  const std::string& ErrorText() const override { return error_; }

  std::string RowPlace() const override {
    // lastLine_ is 0 until the first row is read, and then there is no place to name. For a record
    // that spans several lines it is the line on which the record starts.
    if (lastLine_ == 0) return std::string();
    return "line " + std::to_string(lastLine_) + " of " + path_;
  }

  ReadStatus Next(Row& row) override {
    // End and Error are final: once either has been returned, later calls repeat it without
    // touching the file. An error therefore cannot be followed by more rows.
    if (status_ != ReadStatus::Row) return status_;
    ReadStatus s = Guard(error_, ReadStatus::Error, [&] { return ReadRow(row); });
    if (s != ReadStatus::Row) status_ = s;
    return s;
  }

 private:
  // The next record, reading more of the file as needed. Record, End, or
  // Error with the message in error.
  Scanner::Result NextRecord(std::vector<Span>& spans, std::string& error) {
    for (;;) {
      Scanner::Result r = scan_.Next(spans);
      if (r == Scanner::Result::Error) error = scan_.Error();
      if (r != Scanner::Result::More) return r;
      // Line() and Position() are read before the new window replaces them. The scanner then
      // starts again at the first byte of the unfinished record and rebuilds spans, whose old
      // pointers the refill has made invalid.
      const int64_t line = scan_.Line();
      if (!in_.Refill(scan_.Position(), error)) return Scanner::Result::Error;
      scan_.Reset(in_.begin(), in_.end(), in_.AtEnd(), line);
    }
  }

  bool ReadHeader(const std::vector<Span>& spans, std::string& error) {
    // Maps the lower-case name to where it stands in the buffer, for the message about duplicates.
    // The pointers hold because no refill happens while the header is being checked.
    std::unordered_map<std::string, const char*> seen;
    std::string name;
    for (const Span& s : spans) {
      FieldText(s, name);
      // Blanks around a name mean nothing; a tab is a blank here too.
      size_t first = name.find_first_not_of(" \t");
      size_t last = name.find_last_not_of(" \t");
      name = first == std::string::npos ? std::string()
                                        : name.substr(first, last - first + 1);
      // Catches a header such as "a,,b" or "a,b," and points at the place of the empty name.
      if (name.empty()) {
        error = scan_.Message(s.at, "empty variable name in the header");
        return false;
      }
      std::string problem = detail::NameProblem(name);
      if (!problem.empty()) {
        error = scan_.Message(
            s.at, "invalid variable name \"" + name + "\": it " + problem +
                      SeparatorHint(spans.size(), name));
        return false;
      }
      auto [it, fresh] = seen.emplace(ToLower(name), s.at);
      if (!fresh) {
        error = scan_.Message(
            s.at, "duplicate variable name \"" + name + "\" (the same as at " +
                      scan_.Where(it->second) + "; names are compared ignoring "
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
    // With two or more fields the file does use commas, so the invalid name has another cause. For
    // the header "a;b;c" there is one field holding semicolons, and the hint is added.
    if (fields != 1) return std::string();
    const char* what = name.find(';') != std::string::npos    ? "semicolons"
                       : name.find('\t') != std::string::npos ? "tabs"
                                                              : nullptr;
    if (what == nullptr) return std::string();
    return std::string(" (the header has no commas but holds ") + what +
           ": fields must be separated by commas; save the file as "
           "comma-separated values)";
  }

  bool IsTextColumn(const std::string& name) const {
    for (const std::string& t : textColumns_)
      if (EqualNoCase(t, name)) return true;
    return false;
  }

  // The checking pass: every record well formed, types and lengths inferred,
  // rows counted.
  bool CheckRows(std::vector<Span>& spans, std::string& error) {
    const size_t n = vars_.size();
    // Each column counts as numeric until a value proves otherwise, so a column of a file without
    // rows comes out numeric. Columns named in textColumns_ start at 0, and nothing sets a column
    // back to 1.
    std::vector<char> numeric(n, 1);
    for (size_t i = 0; i < n; ++i)
      if (IsTextColumn(vars_[i].name)) numeric[i] = 0;
    std::vector<size_t> longest(n, 0);
    std::string text;
    Scanner::Result r;
    while ((r = NextRecord(spans, error)) == Scanner::Result::Record) {
      if (spans.size() != n) {
        error = RaggedMessage(spans);
        return false;
      }
      for (size_t i = 0; i < n; ++i) {
        const Span& s = spans[i];
        size_t len;
        if (s.doubled) {
          FieldText(s, text);
          len = text.size();
        } else {
          // Without doubled quotes the length can be measured in place, which spares a copy for
          // most plain fields.
          len = detail::TrimmedLength(s.b, static_cast<size_t>(s.e - s.b));
        }
        // Tested before the length is recorded, so the conversion to int below cannot overflow. It
        // applies to columns that look numeric too.
        if (len > static_cast<size_t>(kMaxCharLength)) {
          error = scan_.Message(s.at, "field of " + std::to_string(len) +
                                          " bytes is longer than the limit of " +
                                          std::to_string(kMaxCharLength));
          return false;
        }
        // Kept up for numeric columns as well. If the values are 12345 and then x, the column
        // turns to character at the second row and its length must still be 5.
        if (len > longest[i]) longest[i] = len;
        if (numeric[i]) {
          double ignored;
          // Missing is not NotNumber, so such a field leaves the column numeric. A field with
          // doubled quotes holds a quote character and is ruled out without parsing.
          if (s.doubled || ParseNumber(s.b, s.e, ignored) == NumberKind::NotNumber)
            numeric[i] = 0;
        }
      }
      ++rows_;
    }
    // The loop ends on End or Error, and only End means that the whole file was checked; the
    // message is already in error.
    if (r == Scanner::Result::Error) return false;
    numeric_.assign(numeric.begin(), numeric.end());
    for (size_t i = 0; i < n; ++i) {
      if (numeric[i]) {
        vars_[i].type = VarType::Numeric;
        vars_[i].length = 8;
      } else {
        vars_[i].type = VarType::Character;
        // At least 1, so that a column named as text whose fields are all empty still gets a
        // usable length.
        vars_[i].length = static_cast<int>(std::max<size_t>(1, longest[i]));
      }
    }
    return true;
  }

  std::string RaggedMessage(const std::vector<Span>& spans) const {
    const size_t n = vars_.size();
    std::string counts = std::to_string(spans.size()) + " where the header has " +
                         std::to_string(n);
    if (spans.size() < n)
      return scan_.Message(scan_.RecordEnd(), "too few fields: " + counts);
    // With too many fields, spans[n] is the first surplus one. With three names and five fields,
    // the message points at the fourth field.
    return scan_.Message(spans[n].at, "too many fields: " + counts);
  }

  // The first pass has established row count, field count, types and lengths. A second pass that
  // meets something contradicting them can only be reading different bytes, so ReadRow() ends here
  // instead of handing out a row that breaks Variables().
  ReadStatus Changed() {
    error_ = path_ + ": the file changed while being read";
    return ReadStatus::Error;
  }

  ReadStatus ReadRow(Row& row) {
    switch (NextRecord(spans_, error_)) {
      case Scanner::Result::End:
        // Ending before rows_ rows have been delivered means the file was cut short after the
        // checking pass, so it is not reported as a normal end.
        return delivered_ == rows_ ? ReadStatus::End : Changed();
      case Scanner::Result::Record:
        break;
      default:
        return ReadStatus::Error;
    }
    lastLine_ = scan_.RecordLine();
    const size_t n = vars_.size();
    // The second test catches a record beyond the counted ones, as when another program has
    // appended to the file. RowCount() thus stays exact for a caller that relies on it.
    if (spans_.size() != n || delivered_ == rows_) return Changed();
    row.resize(n);
    for (size_t i = 0; i < n; ++i) {
      const Span& s = spans_[i];
      Field& f = row[i];
      if (numeric_[i]) {
        // The caller may pass the same Row again, so text left from an earlier use is cleared.
        f.text.clear();
        switch (s.doubled ? NumberKind::NotNumber
                          : ParseNumber(s.b, s.e, f.number)) {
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
        // The column length came from the longest value of the first pass, so a longer value now
        // means changed content.
        if (f.text.size() > static_cast<size_t>(vars_[i].length))
          return Changed();
      }
    }
    ++delivered_;
    return ReadStatus::Row;
  }

  std::string path_;
  std::vector<std::string> textColumns_;
  int64_t lastLine_ = 0;
  InputFile in_;
  Scanner scan_;
  std::vector<Variable> vars_;
  std::vector<char> numeric_;
  int64_t rows_ = 0;
  int64_t delivered_ = 0;
  std::vector<Span> spans_;
  ReadStatus status_ = ReadStatus::Row;
  std::string error_;
};

// ---- Writer ---------------------------------------------------------------

// Hidden temporary files: .<file>.<pid>.<n>.tmp next to <file>.
std::string TempPrefix(const std::string& base) { return "." + base + "."; }

// Removes temporary files of base left by processes that no longer exist.
void RemoveStaleTemps(const std::string& dir, const std::string& base) {
  std::vector<std::string> names;
  if (!ListDirectory(dir, names)) return;
  const std::string prefix = TempPrefix(base);
  const pid_t self = getpid();
  for (const std::string& name : names) {
    // Requires at least one character between prefix and ".tmp", which also keeps the comparisons
    // and the substr() below within the name.
    if (name.size() <= prefix.size() + 4 ||
        name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - 4, 4, ".tmp") != 0)
      continue;
    // The middle is <pid>.<n>.
    std::string middle = name.substr(prefix.size(),
                                     name.size() - prefix.size() - 4);
    size_t dot = middle.find('.');
    // The middle must start with a digit and hold only digits and dots, with at least one dot.
    // "4711.3" passes, while ".3" and "4711" do not, so files with other names are left alone.
    if (dot == 0 || dot == std::string::npos ||
        middle.find_first_not_of("0123456789.") != std::string::npos)
      continue;
    long long pid = 0;
    for (size_t i = 0; i < dot; ++i) {
      pid = pid * 10 + (middle[i] - '0');
      // Stops before further digits could overflow the sum. A number this large does not fit the
      // process id type, so the kill() test below is left out and the file counts as stale.
      if (pid > 0x7FFFFFFF) break;
    }
    // This process may have several writers open for the same file, and their temporary files are
    // in use.
    if (pid == self) continue;
    // Kept while its process may still be writing it.
    if (pid <= 0x7FFFFFFF &&
        (kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH))
      continue;
    std::string path = Join(dir, name);
    if (IsRegularFile(path)) unlink(path.c_str());
  }
}

// Shared by the writers of this process, so that two of them for the same file get different
// temporary names. Atomic because writers may be started on different threads.
std::atomic<unsigned> g_tempSequence{0};

// Bytes that make a character value need quotes anywhere in it.
constexpr std::array<bool, 256> MakeQuoteNeeds() {
  std::array<bool, 256> t{};
  t[static_cast<unsigned char>(',')] = true;
  t[static_cast<unsigned char>('"')] = true;
  t[static_cast<unsigned char>('\n')] = true;
  t[static_cast<unsigned char>('\r')] = true;
  return t;
}
constexpr std::array<bool, 256> kQuoteNeeds = MakeQuoteNeeds();

class CsvWriter final : public DataSetWriter {
 public:
  // path: the file to publish; caseVariants: remove other files of the
  // directory whose names equal its name ignoring case once it is published.
  CsvWriter(std::string path, std::vector<Variable> vars, bool caseVariants)
      : path_(std::move(path)),
        vars_(std::move(vars)),
        removeCaseVariants_(caseVariants) {}

  CsvWriter(const CsvWriter&) = delete;
  CsvWriter& operator=(const CsvWriter&) = delete;

  // A writer destroyed without Commit() leaves the old member as it was and removes its temporary
  // file. After a successful Commit() there is nothing left to discard.
  ~CsvWriter() override { Discard(); }

  bool Start(std::string& error) {
    const std::string dir = DirectoryOf(path_);
    const std::string base = BaseOf(path_);
    if (!IsDirectory(dir)) {
      error = "cannot write " + path_ + ": directory " + dir +
              " does not exist";
      return false;
    }
    if (IsDirectory(path_)) {
      error = "cannot write " + path_ + ": it is a directory";
      return false;
    }
    // Done before the new file is created, so leftovers of a crashed run disappear the next time
    // the same member is written.
    RemoveStaleTemps(dir, base);
    for (int attempt = 0; attempt < 100; ++attempt) {
      temp_ = Join(dir, TempPrefix(base) + std::to_string(getpid()) + "." +
                            std::to_string(++g_tempSequence) + ".tmp");
      // O_EXCL makes creation fail when the name exists, so a file belonging to someone else is
      // not overwritten. Only that failure leads to another attempt with the next number; others,
      // such as a full disk, would just repeat.
      fd_ = open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd_ >= 0 || errno != EEXIST) break;
    }
    if (fd_ < 0) {
      error = "cannot write " + path_ + ": " + SystemError(errno);
      // The file was not created here, so its name must not remain for Discard() to unlink.
      temp_.clear();
      return false;
    }
    detail::RegisterTempFile(temp_);
    // The extra 4096 bytes let a row run past the flush limit without a reallocation in the usual
    // case. A longer row still works; the string simply grows.
    buffer_.reserve(kBufferSize + 4096);
    // The header goes into the buffer unquoted and reaches the file with the first flush. A data
    // set without rows thus still gets its header line at Commit().
    for (size_t i = 0; i < vars_.size(); ++i) {
      if (i) buffer_.push_back(',');
      buffer_ += vars_[i].name;
    }
    buffer_.push_back('\n');
    return true;
  }

  bool Append(const Row& row) override {
    // Whatever makes the inner step return false ends in Fail(), so one bad row drops the whole
    // output and the writer stays unusable. The message set by the step is kept.
    return Guard(error_, false, [&] { return AppendRow(row); }) || Fail();
  }

  bool Commit() override {
    return Guard(error_, false, [&] { return Publish(); }) || Fail();
  }

  const std::string& ErrorText() const override { return error_; }

 private:
  static constexpr size_t kBufferSize = 1 << 20;

  // Leaves error_ alone, so calls after a failure still show the first message. After a commit it
  // has no effect on the published file, since Discard() finds neither descriptor nor temporary
  // name.
  bool Fail() {
    failed_ = true;
    Discard();
    return false;
  }

  bool Fail(const std::string& what) {
    error_ = what;
    return Fail();
  }

  bool Usable() {
    if (committed_) {
      error_ = path_ + ": the data set is already committed";
      return false;
    }
    return !failed_;
  }

  bool AppendRow(const Row& row) {
    if (!Usable()) return false;
    ++rowNumber_;
    const size_t n = vars_.size();
    if (row.size() != n)
      return Fail(path_ + ", row " + std::to_string(rowNumber_) + ": " +
                  std::to_string(row.size()) + " values for " +
                  std::to_string(n) + " variables");
    for (size_t i = 0; i < n; ++i) {
      if (i) buffer_.push_back(',');
      const Field& f = row[i];
      if (vars_[i].type == VarType::Numeric) {
        if (!IsMissing(f.number)) {
          char digits[detail::kNumberChars];
          buffer_.append(digits, detail::FormatNumber(f.number, digits));
        } else if (n == 1) {
          buffer_ += "\"\"";
        }
        continue;
      }
      const char* t = f.text.data();
      const size_t len = detail::TrimmedLength(t, f.text.size());
      if (len > static_cast<size_t>(vars_[i].length))
        return Fail(path_ + ", row " + std::to_string(rowNumber_) +
                    ", variable " + vars_[i].name + ": value of " +
                    std::to_string(len) + " bytes is longer than the length " +
                    std::to_string(vars_[i].length));
      // The reader drops blanks before a quote and may trim an unquoted field's edge, so values
      // with a blank or tab at the edge are quoted. Trailing spaces need no test here, because len
      // excludes what TrimmedLength() removes.
      bool quote = len > 0 && (t[0] == ' ' || t[0] == '\t' || t[len - 1] == '\t');
      for (size_t k = 0; k < len; ++k) {
        const unsigned char c = static_cast<unsigned char>(t[k]);
        if (c == 0)
          return Fail(path_ + ", row " + std::to_string(rowNumber_) +
                      ", variable " + vars_[i].name +
                      ": a CSV file cannot hold a NUL byte");
        if (kQuoteNeeds[c]) quote = true;
      }
      if (len == 0 && n == 1) quote = true;
      if (!quote) {
        buffer_.append(t, len);
        continue;
      }
      buffer_.push_back('"');
      for (size_t k = 0; k < len; ++k) {
        // Inverse of FieldText(): each quote in the value is written twice, so a"b becomes "a""b".
        if (t[k] == '"') buffer_.push_back('"');
        buffer_.push_back(t[k]);
      }
      buffer_.push_back('"');
    }
    buffer_.push_back('\n');
    // Flushing only between rows, and only from 1 MiB on, keeps the number of system calls small.
    if (buffer_.size() >= kBufferSize) return Flush();
    return true;
  }

  bool Flush() {
    const char* p = buffer_.data();
    size_t left = buffer_.size();
    // write() may take only part of the bytes, so p and left advance by what was really written.
    // An interrupted call is repeated with the same values.
    while (left > 0) {
      int injected = InjectedIoFault();
      ssize_t w = injected ? -1 : write(fd_, p, left);
      if (w < 0) {
        int err = injected ? injected : errno;
        if (err == EINTR) continue;
        return Fail("cannot write " + path_ + ": " + SystemError(err));
      }
      p += w;
      left -= static_cast<size_t>(w);
    }
    buffer_.clear();
    return true;
  }

  bool Publish() {
    if (!Usable()) return false;
    if (!Flush()) return false;
    int injected = InjectedIoFault();
    // The data must be on disk before the rename makes it visible. Otherwise a crash could leave
    // the member's name on a file whose contents were not yet written.
    if (injected || fsync(fd_) != 0)
      return Fail("cannot write " + path_ + ": " +
                  SystemError(injected ? injected : errno));
    injected = InjectedIoFault();
    int closed = close(fd_);
    // Cleared before the result is looked at, because the descriptor must not be closed a second
    // time by Discard(), even when close() reported an error.
    fd_ = -1;
    if (injected || closed != 0)
      return Fail("cannot write " + path_ + ": " +
                  SystemError(injected ? injected : errno));
    injected = InjectedIoFault();
    // rename() replaces the member in one step, so readers see either the old file or the complete
    // new one. It works because the temporary file lies in the same directory and hence on the
    // same file system.
    if (injected || rename(temp_.c_str(), path_.c_str()) != 0)
      return Fail("cannot replace " + path_ + ": " +
                  SystemError(injected ? injected : errno));
    // From here on the temporary name no longer exists. Forgetting and clearing it keeps later
    // clean-up from trying to unlink it.
    detail::ForgetTempFile(temp_);
    temp_.clear();
    committed_ = true;
    const std::string dir = DirectoryOf(path_);
    // The rename is durable only once the directory is on disk too; the data
    // set is published either way, so a failure here is not reported.
    int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
      fsync(dfd);
      close(dfd);
    }
    // Runs only after the new file is in place, so a failed write does not cost the old data.
    // After publishing class.csv, a Class.csv in the same directory would be a second file for the
    // same member, so it is removed.
    if (removeCaseVariants_) {
      const std::string base = BaseOf(path_);
      std::vector<std::string> names;
      if (ListDirectory(dir, names))
        for (const std::string& name : names)
          if (name != base && EqualNoCase(name, base) &&
              IsRegularFile(Join(dir, name)))
            unlink(Join(dir, name).c_str());
    }
    return true;
  }

  // Drops the temporary file, if any.
  void Discard() noexcept {
    if (fd_ >= 0) {
      close(fd_);
      fd_ = -1;
    }
    if (!temp_.empty()) {
      unlink(temp_.c_str());
      detail::ForgetTempFile(temp_);
      temp_.clear();
    }
  }

  std::string path_;
  std::vector<Variable> vars_;
  bool removeCaseVariants_;
  std::string temp_;
  int fd_ = -1;
  std::string buffer_;
  int64_t rowNumber_ = 0;
  bool failed_ = false;
  bool committed_ = false;
  std::string error_;
};

std::unique_ptr<DataSetWriter> StartWriter(const std::string& path,
                                           const std::vector<Variable>& vars,
                                           bool caseVariants,
                                           std::string& error) {
  // CheckVariables() fills its own list, and the writer takes that one instead of the caller's.
  // The check comes first, so invalid variables are refused before a file is created.
  std::vector<Variable> checked;
  if (!detail::CheckVariables(vars, checked, error)) {
    error = "cannot write " + path + ": " + error;
    return nullptr;
  }
  auto w = std::make_unique<CsvWriter>(path, std::move(checked), caseVariants);
  if (!w->Start(error)) return nullptr;
  return w;
}

// ---- Library --------------------------------------------------------------

class CsvLibrary final : public Library {
 public:
  CsvLibrary(std::string dir, CsvOptions options)
      : dir_(std::move(dir)), options_(std::move(options)) {}

  const std::string& Location() const override { return dir_; }

  bool Exists(const std::string& member) const override {
    std::string error;
    return Guard(error, false, [&] {
      std::string path;
      // Only one clear match counts. An ambiguous member or an unreadable directory gives false
      // here, and the message is dropped; OpenRead() reports the reason.
      return IsValidName(member) && Find(member, path, error) == Found::Yes;
    });
  }

  std::unique_ptr<DataSetReader> OpenRead(const std::string& member,
                                          std::string& error) override {
    return Guard(error, std::unique_ptr<DataSetReader>(),
                 [&]() -> std::unique_ptr<DataSetReader> {
      if (!CheckMember(member, error)) return nullptr;
      std::string path;
      switch (Find(member, path, error)) {
        case Found::Yes:
          break;
        case Found::No:
          // The message names the lower-case file, although a file in other case would also have
          // been accepted by Find().
          error = "data set " + member + " does not exist: no file " +
                  ToLower(member) + ".csv in " + dir_;
          return nullptr;
        case Found::Failed:
          return nullptr;
      }
      auto r = std::make_unique<CsvReader>(path, options_.text_columns);
      if (!r->Open(error)) return nullptr;
      return r;
    });
  }

  std::unique_ptr<DataSetWriter> Create(const std::string& member,
                                        const std::vector<Variable>& vars,
                                        std::string& error) override {
    return Guard(error, std::unique_ptr<DataSetWriter>(),
                 [&]() -> std::unique_ptr<DataSetWriter> {
      if (!CheckMember(member, error)) return nullptr;
      // New members are written in lower case, the spelling Find() tries first. Passing true
      // removes files that differ from it only in case after the commit.
      return StartWriter(Join(dir_, ToLower(member) + ".csv"), vars, true,
                         error);
    });
  }

  std::vector<std::string> Members() const override {
    std::string error;
    return Guard(error, std::vector<std::string>(), [&] {
      std::vector<std::string> names, members;
      // The result is not tested: a directory that cannot be read gives an empty list, as this
      // function has no way to report an error.
      ListDirectory(dir_, names);
      std::string member;
      for (const std::string& name : names)
        if (IsMemberFileName(name, &member) && IsRegularFile(Join(dir_, name)))
          members.push_back(member);
      std::sort(members.begin(), members.end());
      // std::unique() only removes neighbours, hence the sort before it. With CLASS.csv and
      // class.csv present, "class" is listed once.
      members.erase(std::unique(members.begin(), members.end()), members.end());
      return members;
    });
  }

 private:
  enum class Found { Yes, No, Failed };

  bool CheckMember(const std::string& member, std::string& error) const {
    std::string problem = detail::NameProblem(member);
    if (problem.empty()) return true;
    error = "invalid data set name \"" + member + "\": it " + problem;
    return false;
  }

  // The file of member: <member>.csv in lower case when it is there, else the
  // one file whose name matches it ignoring case.
  Found Find(const std::string& member, std::string& path,
             std::string& error) const {
    const std::string file = ToLower(member) + ".csv";
    // The exact file wins even when variants in other case exist, and the directory need not be
    // listed in this common case.
    if (IsRegularFile(Join(dir_, file))) {
      path = Join(dir_, file);
      return Found::Yes;
    }
    std::vector<std::string> names;
    if (!ListDirectory(dir_, names)) {
      error = "cannot read directory " + dir_ + ": " + SystemError(errno);
      return Found::Failed;
    }
    std::vector<std::string> matches;
    for (const std::string& name : names)
      if (EqualNoCase(name, file) && IsRegularFile(Join(dir_, name)))
        matches.push_back(name);
    if (matches.empty()) return Found::No;
    if (matches.size() > 1) {
      // Directory order is arbitrary, so sorting makes the message name the same two files each
      // time.
      std::sort(matches.begin(), matches.end());
      error = "data set " + member + " is ambiguous: files " + matches[0] +
              " and " + matches[1] + " in " + dir_ + " both name it";
      return Found::Failed;
    }
    path = Join(dir_, matches[0]);
    return Found::Yes;
  }

  std::string dir_;
  CsvOptions options_;
};

}  // namespace

// Zero restores the normal size, since InputFile::Open() reads it as no override.
void detail::SetCsvBufferForTesting(size_t bytes) { g_bufferForTesting = bytes; }

std::unique_ptr<Library> OpenCsvLibrary(const std::string& directory,
                                        std::string& error) {
  return OpenCsvLibrary(directory, CsvOptions{}, error);
}

std::unique_ptr<Library> OpenCsvLibrary(const std::string& directory,
                                        const CsvOptions& options,
                                        std::string& error) {
  return Guard(error, std::unique_ptr<Library>(),
               [&]() -> std::unique_ptr<Library> {
    struct stat st;
    if (directory.empty()) {
      error = "no directory given for a CSV library";
      return nullptr;
    }
    if (stat(directory.c_str(), &st) != 0) {
      int err = errno;
      if (err == ENOENT)
        error = "directory " + directory + " does not exist";
      else
        error = "cannot use directory " + directory + ": " + SystemError(err);
      return nullptr;
    }
    if (!S_ISDIR(st.st_mode)) {
      error = directory + " is not a directory";
      return nullptr;
    }
    return std::make_unique<CsvLibrary>(directory, options);
  });
}

std::unique_ptr<DataSetReader> OpenCsvFile(const std::string& path,
                                           std::string& error) {
  return Guard(error, std::unique_ptr<DataSetReader>(),
               [&]() -> std::unique_ptr<DataSetReader> {
    // No text columns are passed, so the types come from the contents alone. The path is used as
    // given, without the member name rules of a library.
    auto r = std::make_unique<CsvReader>(path);
    if (!r->Open(error)) return nullptr;
    return r;
  });
}

std::unique_ptr<DataSetWriter> CreateCsvFile(const std::string& path,
                                             const std::vector<Variable>& vars,
                                             std::string& error) {
  return Guard(error, std::unique_ptr<DataSetWriter>(),
               [&] { return StartWriter(path, vars, false, error); });
}

}  // namespace tov::host
