// log.h - the host log and its message catalogue.
//
// The log receives plain lines and numbered messages. A numbered message is
// looked up by set and number in the catalogue (severity and text with %1,
// %2, ... placeholders) and written as "SEVERITY set-number: text", e.g.
// "WARNING 748-1025: ...". Severity decides the prefix and whether the run
// ends with exit status 1 (any ERROR line).
//
// Lines go to standard error and, when opened, to a log file; a log file
// that cannot be written (a full disk) is closed with an ERROR on standard
// error, and the run goes on. When standard error is a terminal, a progress line can be shown and is erased before the
// next log line.
//
// Every text given to the log becomes exactly one line: control characters
// in it (line ends, carriage returns, escape sequences, NUL) are written as
// \n, \r, \xHH, so that no text from a program or its data can start a log
// line of its own ("ERROR: ...") or rewrite the terminal.
#ifndef TOV_HOST_CORE_LOG_H
#define TOV_HOST_CORE_LOG_H

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "abi/tov_abi.h"

namespace tov::host {

enum class Severity { Note = TOV_NOTE, Warning = TOV_WARNING, Error = TOV_ERROR };

struct CatalogueEntry {
  Severity severity = Severity::Note;
  std::string text;
  std::string meaning;  // the comment lines right above the entry, joined
};

// One entry as `tov messages` lists it.
struct CatalogueListing {
  int set = 0;
  int number = 0;
  Severity severity = Severity::Note;
  std::string text;
  std::string meaning;
};

class Catalogue {
 public:
  // Parses catalogue text: one message a line, "SET NUMBER SEVERITY text",
  // blank lines and lines starting with '#' ignored. Returns false and sets
  // error (with its line number) on a malformed line.
  bool Load(const std::string& text, std::string& error);
  // The built-in catalogue of the host.
  static const Catalogue& Builtin();
  const CatalogueEntry* Find(int set, int number) const;
  // Replaces %1..%9 in the entry's text by the arguments.
  static std::string Format(const std::string& text, int argc, const tov_msg_arg* args);
  std::size_t Size() const { return entries_.size(); }
  // Every entry, by set and number.
  std::vector<CatalogueListing> Listing() const;

 private:
  std::map<std::pair<int, int>, CatalogueEntry> entries_;
};

// Writes one argument as text (numbers in shortest round-trip form, missing
// as ".").
std::string ArgumentText(const tov_msg_arg& arg);

// Where a diverted log's lines go (a worker process of a parallel step,
// see jobs.h): each line as it would have been written, with its kind (0 a
// plain line or note, 1 a warning, 2 an error).
class LogSink {
 public:
  virtual ~LogSink() = default;
  virtual void Line(const std::string& line, int kind) = 0;
};

class Log {
 public:
  Log();
  ~Log();
  Log(const Log&) = delete;
  Log& operator=(const Log&) = delete;

  // Also writes every line to path; false with error when it cannot open.
  bool OpenFile(const std::string& path, std::string& error);
  // Captures lines in memory instead of writing to standard error (tests).
  void CaptureOnly(bool on) { capture_only_ = on; }
  const std::vector<std::string>& Captured() const { return captured_; }

  // One log line (control characters escaped).
  void Line(const std::string& text);
  void Note(const std::string& text) { Write(Severity::Note, text); }
  void Warning(const std::string& text) { Write(Severity::Warning, text); }
  void Error(const std::string& text) { Write(Severity::Error, text); }
  void Write(Severity severity, const std::string& text);
  // A numbered message from the catalogue.
  void Message(const Catalogue& catalogue, int set, int number, int argc,
               const tov_msg_arg* args);

  // The line a numbered message makes, unescaped, and its kind (as
  // LogSink has it); what Message() writes.
  static std::string MessageLine(const Catalogue& catalogue, int set, int number, int argc,
                                 const tov_msg_arg* args, int* kind);
  // Writes a line a diverted log gave its sink (kind counted as there).
  void Replay(const std::string& line, int kind);
  // From now on every line goes to sink instead (null: written again).
  void Divert(LogSink* sink) { sink_ = sink; }

  // A progress line (terminals only); Progress("") clears it.
  void Progress(const std::string& text);

  int Errors() const { return errors_; }
  int Warnings() const { return warnings_; }

 private:
  void Emit(const std::string& line, int kind = 0);
  void WriteFileLine(const std::string& line);
  LogSink* sink_ = nullptr;
  std::FILE* file_ = nullptr;
  std::string file_path_;
  bool terminal_ = false;
  bool progress_shown_ = false;
  bool capture_only_ = false;
  std::vector<std::string> captured_;
  int errors_ = 0;
  int warnings_ = 0;
};

const char* SeverityWord(Severity s);

// text with every control character other than the tab written as an
// escape: \n, \r, or \xHH (two hexadecimal digits, upper case).
std::string EscapeControls(const std::string& text);

// The text of a progress line: "PROC VELT: 1200 of 5000 networks (24%),
// 350 per second" (without "of total (..%)" when total is 0 or less).
std::string ProgressText(const std::string& procedure, const std::string& unit, int64_t done,
                         int64_t total, double seconds);

// Work inside the unit of a step under way (one network), as the procedure
// reports it: its phase ("node simulations") and how much of it is done.
struct WorkLevel {
  char Phase[40] = {};  // NUL-terminated; empty: nothing reported
  int64_t Done = 0;
  int64_t Total = 0;    // 0 or less: unknown
};

// What a running step has done: units (networks) done of total, and the
// work inside the unit under way, level 0 its phase and level 1 a step
// inside that phase (the replications of one simulation). Plain values, so
// that the records of several processes can be sent and added up.
struct StepProgress {
  char Unit[24] = {};   // "networks"; empty until the procedure names it
  int64_t Done = 0;
  int64_t Total = 0;    // 0 or less: unknown
  WorkLevel Work[2];
};

// The share of the unit under way that is done (0 to 1): level 0's done of
// its total when known; level 1's when level 0 reports nothing; else 0.
double InsideShare(const StepProgress& p);
// An estimate of the seconds left after seconds of work, from the share of
// the step done ((Done + InsideShare) of Total): -1 when there is none (no
// total, nothing done yet, or less than a second of work).
double SecondsLeft(const StepProgress& p, double seconds);
// Seconds as a person reads a duration: "45 s", "2 min 5 s", "3 h 10 min".
std::string DurationText(double seconds);
// The progress line of a step: the units as above, then the work inside
// the unit under way and the time left when known:
//   "PROC VELT: 0 of 1 networks (0%), 0.0 per second; now SKU-locations
//    evaluated 340 of 1000; about 2 min 5 s left"
//   "PROC VELT: 2 of 9 networks (22%), 0.1 per second; now network
//    simulations 23, replications 120 of 200"
std::string ProgressText(const std::string& procedure, const StepProgress& p, double seconds);

}  // namespace tov::host

#endif
