// memory.cpp - the in-memory engine: data sets as columns held by a
// MemoryLibrary, read and written by the same rules as the other engines.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "host/dataset/dataset.h"
#include "host/dataset/dataset_int.h"

namespace tov::host {

using detail::Guard;
using detail::NameProblem;
using detail::ToLower;
using detail::TrimmedLength;

namespace {

// Hands out the rows of one MemoryTable by index. The shared pointer keeps that table alive and
// unchanged, so a reader already open goes on with the old rows when Publish() or Put() replaces
// the member in the library.
class MemoryReader final : public DataSetReader {
 public:
  explicit MemoryReader(std::shared_ptr<const MemoryTable> table) : table_(std::move(table)) {
    vars_.reserve(table_->Columns.size());
    for (const MemoryColumn& c : table_->Columns) vars_.push_back(c.Var);
  }

  const std::vector<Variable>& Variables() const override { return vars_; }
  int64_t RowCount() const override { return table_->Rows; }
  const std::string& ErrorText() const override { return error_; }

  // The status is sticky: once End or Error has been returned, each later call returns it again
  // without touching the row.
  ReadStatus Next(Row& row) override {
    if (status_ != ReadStatus::Row) return status_;
    status_ = Guard(error_, ReadStatus::Error, [&] {
      if (next_ >= table_->Rows) return ReadStatus::End;
      const auto r = static_cast<std::size_t>(next_);
      const std::size_t n = table_->Columns.size();
      row.resize(n);
      for (std::size_t k = 0; k < n; ++k) {
        const MemoryColumn& c = table_->Columns[k];
        if (c.Var.type == VarType::Numeric) {
          row[k].number = c.Numbers[r];
          // The unused half of a numeric field is emptied because the caller reuses the row. For a
          // character field the number is left as it was, so a caller must go by the variable's
          // type.
          row[k].text.clear();
        } else {
          row[k].text = c.Texts[r];
        }
      }
      ++next_;
      return ReadStatus::Row;
    });
    return status_;
  }

  std::string Source() const override { return table_->Description; }

  // Marks the row last returned, not the one to come. After three rows next_ is 3 and the mark
  // holds 2; Seek() sets next_ back to 2 and the following Next() delivers that row again. There
  // is no mark before the first row or after the end.
  bool Mark(RowMark& mark) const override {
    if (status_ != ReadStatus::Row || next_ == 0) return false;
    mark = RowMark{};
    mark.row = next_ - 1;
    return true;
  }
  // Rows are reached by index, so a mark may lie before or after the current position. A refused
  // mark leaves the position as it was.
  bool Seek(const RowMark& mark) override {
    if (status_ != ReadStatus::Row || mark.row < 0 || mark.row >= table_->Rows) return false;
    next_ = mark.row;
    return true;
  }

  // Speaks of the row last returned, hence next_ - 1. Without row labels the index counts from 0,
  // so the first row gives "index 0 of" and the description.
  std::string RowPlace() const override {
    if (next_ == 0 || table_->Description.empty()) return std::string();
    const auto r = static_cast<std::size_t>(next_ - 1);
    const std::string label = table_->RowLabels.empty() ? std::to_string(r) : table_->RowLabels[r];
    return "index " + label + " of " + table_->Description;
  }

 private:
  std::shared_ptr<const MemoryTable> table_;
  std::vector<Variable> vars_;
  int64_t next_ = 0;
  ReadStatus status_ = ReadStatus::Row;
  std::string error_;
};

// A character value as a data set holds it: without trailing blanks.
void TrimTrailingBlanks(std::string& s) {
  s.resize(TrimmedLength(s.data(), s.size()));
}

}  // namespace

// Rows are kept column by column and become the member on Publish().
class MemoryWriter final : public detail::WriterBase {
 public:
  // The base gets a copy of vars, since the body still needs the variables to move them into the
  // columns. The library is held by plain pointer and must outlive the writer.
  MemoryWriter(MemoryLibrary* library, std::string member, std::string where,
               std::vector<Variable> vars)
      : WriterBase(std::move(where), vars), library_(library), member_(std::move(member)) {
    table_ = std::make_shared<MemoryTable>();
    for (Variable& v : vars) table_->Columns.push_back(MemoryColumn{std::move(v), {}, {}});
  }

 protected:
  bool WriteRow(const Row& row) override {
    for (std::size_t k = 0; k < row.size(); ++k) {
      MemoryColumn& c = table_->Columns[k];
      if (c.Var.type == VarType::Numeric) {
        // Whatever missing value comes in, the one from MissingValue() is stored, the same as
        // Put() does.
        c.Numbers.push_back(IsMissing(row[k].number) ? MissingValue() : row[k].number);
      } else {
        // Trimmed after the copy, so the caller's row stays untouched: "ab  " is stored as "ab".
        c.Texts.push_back(row[k].text);
        TrimTrailingBlanks(c.Texts.back());
      }
    }
    ++table_->Rows;
    return true;
  }

  // Until this call the library knows nothing of the new rows. The move leaves table_ null, so no
  // row may be written afterwards.
  bool Publish() override {
    library_->Publish(member_, std::move(table_));
    return true;
  }

  void Discard() noexcept override { table_.reset(); }

 private:
  MemoryLibrary* library_;
  std::string member_;
  std::shared_ptr<MemoryTable> table_;
};

MemoryLibrary::MemoryLibrary(std::string location) : location_(std::move(location)) {}

MemoryLibrary::~MemoryLibrary() = default;

// The library's own address tells apart members of the same name in two libraries, while the
// lower-cased name makes "Sales" and "SALES" one member.
std::string MemoryLibrary::MemberIdentity(const std::string& member) const {
  char address[32];
  std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
  return std::string("memory ") + address + "#" + ToLower(member);
}

bool MemoryLibrary::Exists(const std::string& member) const {
  return members_.count(ToLower(member)) > 0;
}

// The reader shares the table with the map and copies no values, so opening costs the same for any
// number of rows.
std::unique_ptr<DataSetReader> MemoryLibrary::OpenRead(const std::string& member,
                                                       std::string& error) {
  return Guard(error, std::unique_ptr<DataSetReader>(), [&]() -> std::unique_ptr<DataSetReader> {
    auto it = members_.find(ToLower(member));
    if (it == members_.end()) {
      error = "data set " + member + " does not exist in " + location_;
      return nullptr;
    }
    return std::make_unique<MemoryReader>(it->second);
  });
}

// Checks the name and the variables before a writer exists. The name is lower-cased here because
// Publish() uses it as the map key just as it comes; the message text keeps the caller's spelling.
std::unique_ptr<DataSetWriter> MemoryLibrary::Create(const std::string& member,
                                                     const std::vector<Variable>& vars,
                                                     std::string& error) {
  return Guard(error, std::unique_ptr<DataSetWriter>(), [&]() -> std::unique_ptr<DataSetWriter> {
    const std::string problem = NameProblem(member);
    if (!problem.empty()) {
      error = "invalid data set name \"" + member + "\": it " + problem;
      return nullptr;
    }
    std::vector<Variable> checked;
    if (!detail::CheckVariables(vars, checked, error)) return nullptr;
    return std::make_unique<MemoryWriter>(this, ToLower(member), location_ + ", data set " + member,
                                          std::move(checked));
  });
}

std::vector<std::string> MemoryLibrary::Members() const {
  std::vector<std::string> names;
  names.reserve(members_.size());
  for (const auto& m : members_) names.push_back(m.first);  // the map keeps them sorted
  return names;
}

// Expects a key already in lower case, or Exists() and OpenRead() would not find it. An existing
// member is replaced in the map only; readers holding the old table keep it.
void MemoryLibrary::Publish(const std::string& member, std::shared_ptr<const MemoryTable> table) {
  members_[member] = std::move(table);
}

// Returns null for an absent member and sets no message. The caller shares ownership, so the table
// survives a later replacement.
std::shared_ptr<const MemoryTable> MemoryLibrary::Get(const std::string& member) const {
  auto it = members_.find(ToLower(member));
  return it == members_.end() ? nullptr : it->second;
}

// Takes the table by value, so it can be trimmed and given its lengths in place. It enters the map
// only after the last check, so a refused table leaves an existing member as it was.
bool MemoryLibrary::Put(const std::string& member, MemoryTable table, std::string& error) {
  return Guard(error, false, [&] {
    const std::string problem = NameProblem(member);
    if (!problem.empty()) {
      error = "invalid data set name \"" + member + "\": it " + problem;
      return false;
    }
    const std::string where = "data set " + member;
    if (table.Rows < 0) {
      error = where + ": a negative number of rows";
      return false;
    }
    const auto rows = static_cast<std::size_t>(table.Rows);
    // Labels are optional, but if there are any, each row needs one: RowPlace() and row_where
    // index them by row without a check of their own.
    if (!table.RowLabels.empty() && table.RowLabels.size() != rows) {
      error = where + ": " + std::to_string(table.RowLabels.size()) + " row labels for " +
              std::to_string(rows) + " rows";
      return false;
    }
    // Names and types by the rules every engine's writer keeps (a character
    // length is checked below, against the values).
    std::vector<Variable> vars;
    vars.reserve(table.Columns.size());
    for (const MemoryColumn& c : table.Columns) {
      vars.push_back(c.Var);
      if (c.Var.type == VarType::Character) vars.back().length = 1;
    }
    std::vector<Variable> checked;
    if (!detail::CheckVariables(vars, checked, error)) {
      error = where + ": " + error;
      return false;
    }
    for (MemoryColumn& c : table.Columns) {
      Variable& v = c.Var;
      const std::string var_where = where + ", variable " + v.name;
      if (v.type == VarType::Numeric) {
        // Exactly one of the two vectors may be filled, with one entry per row, because the reader
        // indexes it by row number without checking.
        if (c.Numbers.size() != rows || !c.Texts.empty()) {
          error = var_where + ": " + std::to_string(c.Numbers.size()) + " numbers for " +
                  std::to_string(rows) + " rows";
          return false;
        }
        v.length = 8;
        for (double& x : c.Numbers)
          if (IsMissing(x)) x = MissingValue();
        continue;
      }
      if (c.Texts.size() != rows || !c.Numbers.empty()) {
        error = var_where + ": " + std::to_string(c.Texts.size()) + " values for " +
                std::to_string(rows) + " rows";
        return false;
      }
      auto row_where = [&](std::size_t r) {
        return var_where + ", index " +
               (table.RowLabels.empty() ? std::to_string(r) : table.RowLabels[r]);
      };
      // Starts at 1 so that a column of empty values, or one with no rows, still gets a length of
      // at least 1. The values "ab  ", "" and "abcde" give 5.
      std::size_t longest = 1;
      for (std::size_t r = 0; r < rows; ++r) {
        std::string& s = c.Texts[r];
        // Comes before the length check and the measuring, so trailing blanks count towards
        // neither the limit nor the column's length.
        TrimTrailingBlanks(s);
        if (std::memchr(s.data(), '\0', s.size()) != nullptr) {
          error = row_where(r) + ": the value holds a NUL byte, which a procedure cannot be handed";
          return false;
        }
        if (s.size() > static_cast<std::size_t>(kMaxCharLength)) {
          error = row_where(r) + ": the value is " + std::to_string(s.size()) +
                  " bytes long; a character value holds at most " + std::to_string(kMaxCharLength) +
                  " bytes";
          return false;
        }
        longest = std::max(longest, s.size());
      }
      v.length = static_cast<int>(longest);
    }
    members_[ToLower(member)] = std::make_shared<const MemoryTable>(std::move(table));
    return true;
  });
}

}  // namespace tov::host
