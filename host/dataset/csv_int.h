// csv_int.h - internals of the CSV engine (csv_scanner.cpp, csv_reader.cpp,
// csv_writer.cpp, csv_library.cpp): paths, the buffered input file, the
// scanner that splits it into records and fields, and the constructors the
// library uses for its readers and writers.
//
// Failure is reported the way dataset_int.h says: a false or empty result
// with a complete message in the error text.
#ifndef TOV_HOST_DATASET_CSV_INT_H
#define TOV_HOST_DATASET_CSV_INT_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/dataset/dataset.h"

namespace tov::host::csv {

// ---- Paths ----------------------------------------------------------------

std::string DirectoryOf(const std::string& path);
std::string BaseOf(const std::string& path);
std::string Join(const std::string& dir, const std::string& name);
bool IsDirectory(const std::string& path);
bool IsRegularFile(const std::string& path);
// Names of the entries of a directory; false when it cannot be read.
bool ListDirectory(const std::string& dir, std::vector<std::string>& names);
// True when name is <valid member name>.csv (extension in any case).
bool IsMemberFileName(std::string_view name, std::string* member);

// ---- Input ----------------------------------------------------------------

// A file read through one buffer that is refilled as the scanner moves on:
// memory stays small whatever the file's size, and another program cutting
// the file short meanwhile can at worst make it end early.
class InputFile {
 public:
  static constexpr size_t kInitialBuffer = size_t{1} << 18;

  InputFile() = default;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile();

  // Opens path; on failure error is a complete message.
  bool Open(const std::string& path, std::string& error);
  // Opens the file other reads (the same file, whatever its name now names).
  bool OpenSame(const InputFile& other, std::string& error);

  const char* begin() const { return buffer_.get(); }
  const char* end() const { return buffer_.get() + size_; }
  bool AtEnd() const { return eof_; }
  int Descriptor() const { return fd_; }
  // Offset in the file of p, a position in the buffer.
  uint64_t OffsetOf(const char* p) const { return start_ + (p - begin()); }

  // Keeps the bytes from keep (a position in the buffer) on, moved to the
  // front, and reads more after them, growing the buffer when keep is at its
  // front and it is full. Positions in the buffer are invalid afterwards.
  bool Refill(const char* keep, std::string& error);

  // Starts again at a file offset, with an empty buffer. The reads that
  // follow begin small and double up to the buffer's size, so that a reader
  // that moves from place to place reads little more than it uses.
  bool Seek(uint64_t offset, std::string& error);
  // The position in the buffer of a file offset, or null when the buffer
  // does not hold it.
  const char* At(uint64_t offset) const {
    return offset >= start_ && offset - start_ < size_ ? begin() + (offset - start_) : nullptr;
  }

  // The first read after Seek(), in bytes.
  static constexpr size_t kSeekRead = size_t{1} << 12;

 private:
  std::string path_;
  int fd_ = -1;
  std::unique_ptr<char[]> buffer_;
  size_t capacity_ = 0;
  size_t size_ = 0;
  uint64_t start_ = 0;  // file offset of the buffer's first byte
  bool eof_ = false;
  size_t read_limit_ = SIZE_MAX;  // most bytes the next read takes
};

// ---- Scanner --------------------------------------------------------------

// One field of a record as it lies in the buffer.
struct Span {
  const char* b;  // content: inside the quotes for a quoted field
  const char* e;
  const char* at;  // where to point a message about the field
  bool doubled;    // the content holds doubled quotes to undo
};

// Splits the bytes in [begin, end) into records of fields. When a record
// runs past end and the file goes on, Next() answers More and Position()
// tells from where the bytes must be kept for the next try. Keeps the line
// number of the record being read, so that any position in it can be turned
// into a line and column for a message.
class Scanner {
 public:
  enum class Result { Record, End, Error, More, Other };

  void Reset(const char* begin, const char* end, bool eof, int64_t line) {
    p_ = begin;
    end_ = end;
    eof_ = eof;
    line_ = line;
  }
  void SetFile(const std::string* file) { file_ = file; }
  const char* Position() const { return p_; }
  int64_t Line() const { return line_; }
  // Line on which the last record read starts.
  int64_t RecordLine() const { return record_line_; }

  // Reads the next non-empty record into fields.
  Result Next(std::vector<Span>& fields);
  // The next non-empty record when it is a plain line (no quote, no NUL
  // byte, no line end but the one that ends it): Record with [b, e) its
  // bytes, to be split into fields when they are asked for; or Other, the
  // scanner left where it was, when Next() must read it. End and More as
  // for Next(). Much faster than Next() when few fields are wanted.
  Result NextLine(const char** b, const char** e);

  // Line and column (in characters, from 1) of p, a position in the current
  // record.
  void Locate(const char* p, int64_t& line, int64_t& column) const;
  std::string Where(const char* p) const;
  std::string Message(const char* p, const std::string& what) const;

  const char* RecordStart() const { return record_start_; }
  const char* RecordEnd() const { return record_end_; }
  const std::string& Error() const { return error_; }

 private:
  bool SkipBlankLines();
  void Fail(const char* p, const std::string& what) { error_ = Message(p, what); }

  const char* p_ = nullptr;
  const char* end_ = nullptr;
  bool eof_ = false;
  const char* record_start_ = nullptr;
  const char* record_end_ = nullptr;
  int64_t line_ = 1;
  int64_t record_line_ = 1;
  const std::string* file_ = nullptr;
  std::string error_;
};

// The text of a field: quotes undone, trailing blanks removed.
void FieldText(const Span& s, std::string& out);

// ---- Readers and writers ----------------------------------------------------

// A reader of the CSV file path, checked whole; null with error set.
// text_columns: names of columns read as character whatever they hold.
std::unique_ptr<DataSetReader> OpenReader(const std::string& path, std::string& error,
                                          const std::vector<std::string>& text_columns = {});

// A writer of the CSV file path with the variables vars (checked here);
// null with error set. case_variants: once published, remove the other files
// of the directory whose names equal the file's name ignoring case.
std::unique_ptr<DataSetWriter> StartWriter(const std::string& path,
                                           const std::vector<Variable>& vars, bool case_variants,
                                           std::string& error);

}  // namespace tov::host::csv

#endif
