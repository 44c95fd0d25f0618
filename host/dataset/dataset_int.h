// dataset_int.h - internals shared by the data set engines (csv_*.cpp,
// sqlite.cpp, dataset.cpp). Not for use outside host/dataset/ except by its
// tests, which use the fault injection hook below.
//
// Everything here reports failure the way dataset.h does: a false or empty
// result and one message; nothing throws except std::bad_alloc from string
// building, which the interface functions catch through Guard().
#ifndef TOV_HOST_DATASET_INT_H
#define TOV_HOST_DATASET_INT_H

#include <cstddef>
#include <cstdint>
#include <exception>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "host/dataset/dataset.h"

namespace tov::host::detail {

// ---- Names --------------------------------------------------------------

bool EqualNoCase(std::string_view a, std::string_view b);
// ASCII lower case; other bytes unchanged.
std::string ToLower(std::string_view s);
// Why name is not a valid variable or member name, worded to follow the
// quoted name in a message ("is longer than 32 characters"); empty when it
// is valid.
std::string NameProblem(std::string_view name);

// Checks the variables given to Library::Create(): at least one, names
// valid and unique ignoring case, known types, character lengths within
// 1..kMaxCharLength. On success checked is a copy with numeric lengths set
// to 8; on failure error names the first problem.
bool CheckVariables(const std::vector<Variable>& vars, std::vector<Variable>& checked,
                    std::string& error);

// ---- Numbers ------------------------------------------------------------

// Reads [b, e) as a data value of a numeric column, by the rules set out at
// OpenCsvLibrary() in dataset.h: surrounding blanks and tabs are ignored;
// empty and "." are Missing; a decimal number is a Number (value set); all
// else is NotNumber (value untouched).
NumberKind ParseNumber(const char* b, const char* e, double& value);

// Room FormatNumber() needs.
constexpr int kNumberChars = 32;
// Writes x (not missing) in the shortest form that reads back to the same
// double, whole numbers below 1e16 in plain digits; returns the end.
char* FormatNumber(double x, char* out);

// Length of [b, b + n) without trailing blanks (spaces).
inline size_t TrimmedLength(const char* b, size_t n) {
  while (n > 0 && b[n - 1] == ' ') --n;
  return n;
}

// ---- Messages -----------------------------------------------------------

// strerror() text of an errno value.
std::string SystemError(int err);
// "file, line L, column C: what".
std::string Located(const std::string& file, int64_t line, int64_t column, const std::string& what);

// Stores text in error without throwing; on failure to allocate leaves
// "out of memory" (which fits without allocating).
void SetError(std::string& error, std::string_view text) noexcept;

// Runs body and returns its result; an exception becomes a message in error
// and the result failed. Used at every interface boundary.
template <class T, class F>
T Guard(std::string& error, T failed, F&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    SetError(error, "out of memory");
  } catch (const std::exception& e) {
    SetError(error, e.what());
  } catch (...) {
    SetError(error, "unexpected internal error");
  }
  return failed;
}

// ---- Temporary files ----------------------------------------------------

// A writer's hidden temporary file, from its creation until it is renamed
// over the data set or removed (see RemoveTemporaryFilesNow()).
void RegisterTempFile(const std::string& path) noexcept;
void ForgetTempFile(const std::string& path) noexcept;

// ---- Writers --------------------------------------------------------------

// What the writers of both engines share: the states (failed, committed),
// the first error kept, the row count, and the checks of a row against the
// variables (the number of values; character values, without trailing
// blanks, within their length). An engine writes the rows that passed
// (WriteRow), publishes the data set (Publish) and drops what it wrote after
// a failure (Discard).
class WriterBase : public DataSetWriter {
 public:
  WriterBase(const WriterBase&) = delete;
  WriterBase& operator=(const WriterBase&) = delete;

  // Checks the row and writes it; after a failure the writer stays failed.
  bool Append(const Row& row) final;
  // Publishes the data set once; a failure, or a second Commit, fails it.
  bool Commit() final;
  const std::string& ErrorText() const final { return error_; }
  bool Encode(const Row& row, std::string& out) const final;
  bool AppendEncoded(const std::string& bytes, int64_t rows) final;

 protected:
  // where: how messages name the data set ("dir/out.csv", "file.db, data
  // set out"); vars: its checked variables.
  WriterBase(std::string where, std::vector<Variable> vars)
      : where_(std::move(where)), vars_(std::move(vars)) {}

  // The row has one value per variable and every character value fits.
  // False with a message set by Fail(what).
  virtual bool WriteRow(const Row& row) = 0;
  // Makes the data set visible. False with a message set by Fail(what).
  virtual bool Publish() = 0;
  // Drops whatever was written; called on every failure.
  virtual void Discard() noexcept = 0;
  // Encode() of a row that fits the variables, and the write of what it
  // made; engines that cannot encode keep these.
  virtual bool EncodeRow(const Row& /*row*/, std::string& /*out*/) const { return false; }
  virtual bool WriteEncoded(const std::string& /*bytes*/) { return false; }

  // Marks the writer failed (with error text what) and discards; false.
  bool Fail();
  bool Fail(const std::string& what);
  // "WHERE, row N" of the row being written, for messages.
  std::string RowPlace() const;

  const std::string& Where() const { return where_; }
  const std::vector<Variable>& Vars() const { return vars_; }

 private:
  bool CheckRow(const Row& row);

  std::string where_;
  std::vector<Variable> vars_;
  int64_t row_number_ = 0;
  bool failed_ = false;
  bool committed_ = false;
  std::string error_;
};

// ---- Fault injection (tests) ---------------------------------------------

// Makes the nth file-system or database call of a writer from now on
// (write, fsync, close, rename; each statement of an SQLite publish) fail
// with EIO; 0 switches injection off. Not thread-safe: for tests.
void FailIoCallForTesting(int n);
// Called before each such call: the errno value to fail it with, or 0.
int InjectedIoFault();

// Makes CSV readers start with a buffer of this many bytes (0: the usual
// size), so that tests can put every position of a small file at the edge
// of a buffer.
void SetCsvBufferForTesting(size_t bytes);
// Makes the checking pass of a CSV file split it into stretches of this many
// bytes at least (0: the usual size), so that tests can put a stretch's
// start at every position of a small file. For a whole program (tov run)
// the environment's TOV_TEST_CSV_STRETCH=BYTES does the same.
void SetCsvStretchForTesting(size_t bytes);

}  // namespace tov::host::detail

#endif
