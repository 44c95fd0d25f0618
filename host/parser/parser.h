// parser.h - the host's statement parser.
//
// A procedure carries its grammar as a grammar record (format 1): fifteen
// tables generated at build time by tools/lalrgen from a *.grammar file. The
// host parses the statement text of one procedure step with it: the PROC
// statement and the statements that follow it up to RUN, QUIT or the next
// PROC. The result is a statement node with a flag bitset and an option
// record of 24-byte slots (see abi/tov_abi.h), placed in the parse holder.
//
// The parser reaches everything outside itself through a ParseSink: opening
// input data sets, making output specifications, looking up variables, step
// memory and the log. It never throws; syntax and semantic errors are
// reported through the sink, counted in holder->error_count, and leave
// holder->statement null.
#ifndef TOV_HOST_PARSER_H
#define TOV_HOST_PARSER_H

#include <cstddef>
#include <string>

#include "abi/tov_abi.h"

namespace tov::host {

// A data set as written in a statement: a one-level name (library WORK), a
// two-level name ref.member, or a quoted physical path.
struct DataSetName {
  std::string libref;  // upper case; "WORK" for one-level names; empty for a path
  std::string member;  // as written
  std::string path;    // the quoted path, when quoted
  bool quoted = false;
  std::string Display() const;  // e.g. WORK.NODES or 'dir/f.csv'
};

class ParseSink {
 public:
  virtual ~ParseSink() = default;
  // Opens an input data set for the step; null with error set when it cannot
  // be opened (unknown library, missing member, malformed file).
  virtual tov_dataset* OpenInput(const DataSetName& name, std::string& error) = 0;
  // An output specification for the step (the data set is created only when
  // the procedure asks for it); null with error set on a bad library.
  virtual tov_dsspec* OutputSpec(const DataSetName& name, std::string& error) = 0;
  // The next default output data set (WORK.DATA1, WORK.DATA2, ...).
  virtual tov_dsspec* DefaultOutput() = 0;
  // Looks up a variable of an open input data set, case-insensitively.
  // Returns false when the data set has no such variable.
  virtual bool FindVariable(tov_dataset* ds, const std::string& name, int* number, int* type) = 0;
  // A key that two names share exactly when they name the same data set
  // (one library under two references, a library member and its file's
  // path). By default the name itself, ignoring case.
  virtual std::string DataSetIdentity(const DataSetName& name);
  // Zero-filled memory that lives until the end of the step.
  virtual void* Allocate(std::size_t size) = 0;
  // ERROR lines (syntax and semantic errors) and trace lines. Each call is
  // one log line without a line end. Error texts carry no severity word (the
  // sink writes "ERROR: " before them) and start with the position:
  // "line L, column C: ...". Trace texts start with "SYN: " or "SEM: ".
  virtual void Error(const std::string& text) = 0;
  virtual void Trace(const std::string& text) = 0;
  // WARNING lines (ignored data set options, an option given twice) and
  // NOTE lines, without their severity word as for Error. By default they
  // are written as trace lines with "WARNING: " or "NOTE: " before them.
  virtual void Warning(const std::string& text) { Trace("WARNING: " + text); }
  virtual void Note(const std::string& text) { Trace("NOTE: " + text); }
};

// Trace bits: 2 = syntax trace (tokens, shifts, reductions), 1 = semantic
// trace (actions and the values they store).
constexpr int kTraceSyntax = 2;
constexpr int kTraceSemantics = 1;

// Parses text (the step's statements, starting at line first_line of the
// program) with the grammar record. The text starts with the word PROC; it
// ends at its end, at RUN; or QUIT; where a statement starts, or at a later
// PROC statement (the rest belongs to the next step).
//
// What the parse leaves (see grammar_format.h for the tables and the
// operation codes of velt/velt.grammar for the actions):
//   - the statement node (from sink.Allocate) with its flag bitset and
//     options pointing at the option record of TOV_OPTION_SLOTS slots;
//   - input data sets opened through sink.OpenInput, output specifications
//     from sink.OutputSpec / sink.DefaultOutput, stored in their slots;
//   - variables resolved with sink.FindVariable in the data set of the
//     statement they belong to.
// An option given more than once: the last one counts (with a WARNING). Two
// output options naming one data set, or an output option naming a data
// set that an input option of the step reads, is an error (the step would
// lose one of the two). On success holder->statement points at
// the statement node and holder->error_count is 0; otherwise error_count
// counts the errors reported and statement is null. Returns error_count.
int ParseStep(const void* grammar_record, const std::string& text, int first_line, int trace,
              tov_parse_holder* holder, ParseSink& sink);

}  // namespace tov::host

#endif
