// csv_scanner.cpp - paths, the buffered input file and the scanner of the CSV
// engine: the bytes of a file split into records of fields, with line and
// column for every message.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "host/dataset/csv_int.h"
#include "host/dataset/dataset_int.h"

namespace tov::host {

namespace {
// Splits a CSV file into records whose fields are pointers into a buffer, without copying their
// text. InputFile keeps a window of the file: Refill moves the unread tail to the front, enlarges
// a full buffer and reads on. Scanner works on the bytes up to end_ and answers More when they do
// not yet settle a record, which then has to be scanned again with more input. Refill and Seek end
// the use of earlier pointers into the buffer. The path helpers also serve the CSV writer.
size_t g_buffer_for_testing = 0;
}  // namespace

// Zero brings back kInitialBuffer. Open and OpenSame read the size, so a file that is already open
// keeps its buffer.
void detail::SetCsvBufferForTesting(size_t bytes) {
  g_buffer_for_testing = bytes;
}

namespace csv {

using detail::EqualNoCase;
using detail::Located;
using detail::SystemError;
using detail::ToLower;

// ---- Paths ----------------------------------------------------------------

std::string DirectoryOf(const std::string& path) {
  // data/x.csv gives data, x.csv gives the current directory, and /x.csv gives the root instead of
  // an empty string.
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Join(const std::string& dir, const std::string& name) {
  if (!dir.empty() && dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsRegularFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Names of the entries of a directory; false when it cannot be read.
bool ListDirectory(const std::string& dir, std::vector<std::string>& names) {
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
  // Five bytes leave at least one for the name before the extension.
  if (name.size() < 5 || !EqualNoCase(name.substr(name.size() - 4), ".csv")) return false;
  std::string base(name.substr(0, name.size() - 4));
  if (!IsValidName(base)) return false;
  // Sales.CSV gives the member sales. When the result is false, member is left as it was.
  if (member) *member = ToLower(base);
  return true;
}

// ---- Input ----------------------------------------------------------------

InputFile::~InputFile() {
  if (fd_ >= 0) close(fd_);
}

bool InputFile::Open(const std::string& path, std::string& error) {
  path_ = path;
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    // Saved before IsDirectory, whose own stat call may overwrite errno.
    int err = errno;
    std::string dir = DirectoryOf(path);
    if (err == ENOENT && !IsDirectory(dir))
      error = "cannot read " + path + ": directory " + dir + " does not exist";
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
  capacity_ = g_buffer_for_testing ? g_buffer_for_testing : kInitialBuffer;
  buffer_.reset(new char[capacity_]);
  return true;
}

bool InputFile::OpenSame(const InputFile& other, std::string& error) {
  path_ = other.path_;
  // The duplicate refers to the file already open, so it reads that same file even when a rename
  // has since put another one at the path.
  fd_ = fcntl(other.fd_, F_DUPFD_CLOEXEC, 0);
  if (fd_ < 0) {
    error = "cannot read " + path_ + " again: " + SystemError(errno);
    return false;
  }
  capacity_ = g_buffer_for_testing ? g_buffer_for_testing : kInitialBuffer;
  buffer_.reset(new char[capacity_]);
  return true;
}

// keep is the first byte still needed and must lie between begin() and end(). Afterwards it is at
// the front of the buffer, which may be a new one, so callers must take their pointers anew. One
// successful read is made, and it may be short.
bool InputFile::Refill(const char* keep, std::string& error) {
  size_t kept = static_cast<size_t>(end() - keep);
  size_t dropped = static_cast<size_t>(keep - begin());
  if (dropped > 0) {
    std::memmove(buffer_.get(), keep, kept);
    // start_ is the file offset of the buffer's first byte. With 100 bytes from offset 0 and keep
    // at byte 60, start_ becomes 60 and size_ 40, so the read goes on at offset 100.
    start_ += dropped;
    size_ = kept;
  }
  // Still full after the move: the kept bytes fill the buffer. Without more room pread would be
  // asked for zero bytes, and its 0 would pass for the end of the file.
  if (size_ == capacity_) {
    size_t bigger = capacity_ * 2;
    std::unique_ptr<char[]> grown(new char[bigger]);
    std::memcpy(grown.get(), buffer_.get(), size_);
    buffer_ = std::move(grown);
    capacity_ = bigger;
  }
  for (;;) {
    // pread keeps no file offset: a process forked while the file is read
    // (tov run --jobs) reads on through its own copy of this object.
    ssize_t n = pread(fd_, buffer_.get() + size_, std::min(capacity_ - size_, read_limit_),
                      static_cast<off_t>(start_ + size_));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = "cannot read " + path_ + ": " + SystemError(errno);
      return false;
    }
    if (n == 0) eof_ = true;
    size_ += static_cast<size_t>(n);
    // Reads start small after a Seek and double until the limit reaches the capacity, so a short
    // visit reads little.
    if (read_limit_ < capacity_) read_limit_ *= 2;
    return true;
  }
}

// Reads nothing itself: the next Refill starts at offset. eof_ is cleared because the file may
// have been read to its end before.
bool InputFile::Seek(uint64_t offset, std::string& /*error*/) {
  start_ = offset;
  size_ = 0;
  eof_ = false;
  read_limit_ = kSeekRead;
  return true;
}

// ---- Scanner --------------------------------------------------------------

namespace {

// Bytes that end an unquoted field or need a closer look.
constexpr std::array<bool, 256> MakeStops() {
  std::array<bool, 256> t{};
  t[static_cast<unsigned char>(',')] = true;
  t[static_cast<unsigned char>('\n')] = true;
  t[static_cast<unsigned char>('\r')] = true;
  t[static_cast<unsigned char>('"')] = true;
  t[0] = true;
  return t;
}
constexpr std::array<bool, 256> kStops = MakeStops();

inline bool IsStop(char c) {
  // Where char is signed, a byte such as 0xC3 would be a negative index without the cast.
  return kStops[static_cast<unsigned char>(c)];
}

}  // namespace

// Lines with nothing on them are skipped. False when no line starts in
// the buffer: at the end of the input (p_ at end_, eof_), or More is due
// (a lone '\r' at the buffer's end may be the first half of "\r\n").
bool Scanner::SkipBlankLines() {
  while (p_ < end_ && (*p_ == '\n' || *p_ == '\r')) {
    if (*p_ == '\r') {
      if (p_ + 1 >= end_ && !eof_) return false;
      if (p_ + 1 < end_ && p_[1] == '\n') ++p_;
    }
    ++p_;
    ++line_;
  }
  return p_ < end_;
}

// Splits one record into fields. More leaves p_ at the record's first byte, so the next try scans
// the whole record again and drops the fields found so far. Reaching end_ means the end of the
// file only once eof_ is set.
Scanner::Result Scanner::Next(std::vector<Span>& fields) {
  if (!SkipBlankLines()) return p_ >= end_ && eof_ ? Result::End : Result::More;
  record_start_ = p_;
  record_line_ = line_;
  fields.clear();
  const char* q = p_;
  // The rest of the record is not in the buffer yet: try again later.
  auto more = [&] {
    // Line ends inside quotes were already counted, and the next try counts them again.
    line_ = record_line_;
    return Result::More;
  };
  for (;;) {
    Span s;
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
        while (q < end_ && *q != '"' && *q != '\n' && *q != '\r' && *q != 0) ++q;
        if (q >= end_) {
          if (!eof_) return more();
          Fail(end_,
               "unbalanced quote: the file ends inside the quoted "
               "field that starts at " +
                   Where(quote));
          return Result::Error;
        }
        if (q + 1 >= end_ && !eof_) return more();  // what follows decides
        if (*q == '"') {
          if (q + 1 < end_ && q[1] == '"') {
            // The pair stays in the span as two bytes; this flag tells FieldText to reduce it to
            // one.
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
      if (q < end_ && *q != ',' && *q != '\n' && *q != '\r') {
        Fail(q, std::string("unexpected text after the closing quote of the "
                            "field that starts at ") +
                    Where(quote) + " (a quote inside a quoted field must be doubled)");
        return Result::Error;
      }
    } else {
      // An unquoted field keeps its leading blanks, while messages point at the first byte after
      // them.
      s.b = q;
      s.at = lead;
      s.doubled = false;
      while (q < end_ && !IsStop(*q)) ++q;
      if (q >= end_ && !eof_) return more();
      if (q < end_ && *q == '"') {
        Fail(q,
             "quote inside an unquoted field (a field holding quotes "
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
    // Reached only with eof_ set. The last record needs no line end, and a file ending in "a,b,"
    // still gives a third, empty field.
    if (q >= end_) {
      record_end_ = end_;
      p_ = end_;
      return Result::Record;
    }
    if (*q == ',') {
      ++q;
      continue;
    }
    if (*q == '\r' && q + 1 >= end_ && !eof_) return more();
    record_end_ = q;
    // CR LF is passed as one line end; otherwise the LF would count as a blank line of its own.
    if (*q == '\r' && q + 1 < end_ && q[1] == '\n') ++q;
    p_ = q + 1;
    ++line_;
    return Result::Record;
  }
}

// Finds a record that is one plain line by searching for its LF, without splitting it. A quote, a
// NUL byte or a CR that is not part of the line end gives Other with p_ still at the line, so that
// Next can scan it.
Scanner::Result Scanner::NextLine(const char** b, const char** e) {
  if (!SkipBlankLines()) return p_ >= end_ && eof_ ? Result::End : Result::More;
  const auto n = static_cast<size_t>(end_ - p_);
  const char* nl = static_cast<const char*>(std::memchr(p_, '\n', n));
  if (nl == nullptr && !eof_) return Result::More;
  const char* stop = nl != nullptr ? nl : end_;
  const char* last = stop;  // the record's end: before a CR of a CR LF
  if (nl != nullptr && last > p_ && last[-1] == '\r') --last;
  const auto len = static_cast<size_t>(last - p_);
  if (std::memchr(p_, '"', len) != nullptr || std::memchr(p_, '\r', len) != nullptr ||
      std::memchr(p_, 0, len) != nullptr)
    return Result::Other;
  record_start_ = p_;
  record_line_ = line_;
  record_end_ = last;
  *b = p_;
  *e = last;
  if (nl != nullptr) {
    p_ = nl + 1;
    ++line_;
  } else {
    p_ = end_;
  }
  return Result::Record;
}

// Counts from the start of the current record, so p must lie in that record. In a CR LF only the
// LF counts as a line end.
void Scanner::Locate(const char* p, int64_t& line, int64_t& column) const {
  line = record_line_;
  const char* line_start = record_start_;
  for (const char* q = record_start_; q < p; ++q) {
    if (*q == '\n' || (*q == '\r' && (q + 1 >= end_ || q[1] != '\n'))) {
      ++line;
      line_start = q + 1;
    }
  }
  column = 1;
  // UTF-8 continuation bytes are not counted: after one two-byte character, the next one is at
  // column 2, not 3.
  for (const char* q = line_start; q < p; ++q)
    if ((static_cast<unsigned char>(*q) & 0xC0) != 0x80) ++column;
}

std::string Scanner::Where(const char* p) const {
  int64_t line, column;
  Locate(p, line, column);
  return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

std::string Scanner::Message(const char* p, const std::string& what) const {
  int64_t line, column;
  Locate(p, line, column);
  return Located(*file_, line, column, what);
}

void FieldText(const Span& s, std::string& out) {
  if (!s.doubled) {
    out.assign(s.b, detail::TrimmedLength(s.b, static_cast<size_t>(s.e - s.b)));
    return;
  }
  out.clear();
  for (const char* q = s.b; q < s.e; ++q) {
    // The span a""b gives a"b: the first quote of the pair is copied and the second stepped over.
    out.push_back(*q);
    if (*q == '"') ++q;  // the second quote of a pair
  }
  out.resize(detail::TrimmedLength(out.data(), out.size()));
}

}  // namespace csv
}  // namespace tov::host
