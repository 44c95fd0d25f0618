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

  // A progress line (terminals only); Progress("") clears it.
  void Progress(const std::string& text);

  // Also appends every line to *lines (null: no more), as the report of a
  // run keeps the lines of each step.
  void Tap(std::vector<std::string>* lines) { tap_ = lines; }
  int Errors() const { return errors_; }
  int Warnings() const { return warnings_; }

 private:
  void Emit(const std::string& line);
  void WriteFileLine(const std::string& line);
  std::FILE* file_ = nullptr;
  std::string file_path_;
  bool terminal_ = false;
  bool progress_shown_ = false;
  bool capture_only_ = false;
  std::vector<std::string> captured_;
  std::vector<std::string>* tap_ = nullptr;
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

}  // namespace tov::host

#endif
