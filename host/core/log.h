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
// error, and the run goes on. When standard error is a terminal, a progress line can be shown and
// is erased before the next log line.
//
// Every text given to the log becomes exactly one line: control characters
// in it (line ends, carriage returns, escape sequences, NUL) are written as
// \n, \r, \xHH, so that no text from a program or its data can start a log
// line of its own ("ERROR: ...") or rewrite the terminal.
//
// Repeated messages fold. Within a procedure step (BeginStep .. EndStep) the
// log shows the first FoldAfter() lines of each numbered message (set and
// number); later ones are counted instead of written, and EndStep writes one
// note per folded number saying how many more there were and where to see
// them all. A folded message takes its companions with it: the header line
// before it (748-301 to 748-305, or a "SKULOC=" line) and the hint notes
// after it (see IsHintMessage). Folding applies where lines are written out
// (standard error, the log file and the captured lines alike), so every copy
// shows the same lines; errors and warnings are counted whether shown or not.
#ifndef TOV_HOST_CORE_LOG_H
#define TOV_HOST_CORE_LOG_H

#include <cstdio>
#include <map>
#include <set>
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
  void Message(const Catalogue& catalogue, int set, int number, int argc, const tov_msg_arg* args);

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

  // Also appends every line to *lines (null: no more), as the report of a
  // run keeps the lines of each step.
  void Tap(std::vector<std::string>* lines) { tap_ = lines; }
  int Errors() const { return errors_; }
  int Warnings() const { return warnings_; }

  // Folding of repeated messages: n lines of each message number per step
  // (0: every line is shown).
  void SetFoldAfter(int n) { fold_after_ = n < 0 ? 0 : n; }
  int FoldAfter() const { return fold_after_; }
  // A step starts: the counts of shown lines start again.
  void BeginStep();
  // The step ended: held lines are written, then one note per folded
  // message number (in order of number) with the count left out.
  void EndStep();
  // Lines of the current step that folding left out.
  int64_t Folded() const { return folded_total_; }

 private:
  void Emit(const std::string& line, int kind = 0);
  void WriteFileLine(const std::string& line);
  LogSink* sink_ = nullptr;
  void Output(const std::string& line);
  void FlushHeld();
  int fold_after_ = 0;
  bool in_step_ = false;
  bool last_folded_ = false;
  int64_t folded_total_ = 0;
  std::vector<std::string> held_;      // header lines waiting for their message
  std::set<std::string> hints_shown_;  // hint lines this step has shown
  std::map<std::pair<int, int>, int64_t> shown_;
  std::map<std::pair<int, int>, std::pair<int64_t, std::string>> folded_;  // count, severity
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

// How many lines of one message number a step shows before the rest fold.
constexpr int kDefaultFoldAfter = 5;

// True for the hint notes that follow a message and say how to mend it:
// they show and fold with the message before them.
bool IsHintMessage(int set, int number);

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
  int64_t Total = 0;  // 0 or less: unknown
};

// What a running step has done: units (networks) done of total, and the
// work inside the unit under way, level 0 its phase and level 1 a step
// inside that phase (the replications of one simulation). Plain values, so
// that the records of several processes can be sent and added up.
struct StepProgress {
  char Unit[24] = {};  // "networks"; empty until the procedure names it
  int64_t Done = 0;
  int64_t Total = 0;  // 0 or less: unknown
  WorkLevel Work[2];
  // A step whose units worker processes compute (tov run --jobs): how many
  // workers it has, the units they compute now and the share of those done
  // (0 to Running: the sum of each unit's share), and the units computed but
  // not yet written out (Done counts those written). Work then holds the
  // running units' work added up: a level whose phase is the same in every
  // running unit that reports it, with its done and totals summed (total 0
  // when one is unknown); a level left empty where the phases differ.
  int32_t Workers = 0;  // 0: the step runs in one process
  int64_t Running = 0;
  double RunningShare = 0;
  int64_t Ahead = 0;
};

// The share of the unit under way that is done (0 to 1): level 0's done of
// its total when known; level 1's when level 0 reports nothing; else 0.
double InsideShare(const StepProgress& p);
// The progress of a step whose networks worker processes compute: p, what
// the step's own process has written out (Done of Total), with the workers
// added: workers of them, running the levels of work of each unit they
// compute now, ahead the units computed but not yet written out.
StepProgress AddWorkers(const StepProgress& p, int32_t workers,
                        const std::vector<const WorkLevel*>& running, int64_t ahead);

// The share of the step done (0 to 1): (Done + InsideShare) of Total, with
// workers (Done + Ahead + RunningShare) of Total; -1 without a total.
double StepShare(const StepProgress& p);
// An estimate of the seconds left after seconds of work, from StepShare:
// -1 when there is none (no total, nothing done yet, or less than a second
// of work).
double SecondsLeft(const StepProgress& p, double seconds);
// Seconds as a person reads a duration: "45 s", "2 min 5 s", "3 h 10 min".
std::string DurationText(double seconds);
// The progress line of a step: the units as above, then the work inside
// the unit under way and the time left when known:
//   "PROC VELT: 0 of 1 networks (0%), 0.0 per second; now SKU-locations
//    evaluated 340 of 1000; about 2 min 5 s left"
//   "PROC VELT: 2 of 9 networks (22%), 0.1 per second; now network
//    simulations 23, replications 120 of 200"
// and with workers what they compute, added up:
//   "PROC VELT: 1200 of 5000 networks (24%), 350 per second; 8 workers:
//    now 8 networks, replications 1200 of 1600; about 11 s left"
//   "PROC VELT: 3 of 40 networks (7%), 0.5 per second; 4 workers: now 4
//    networks, 37% done; about 1 min 12 s left" (phases that differ)
std::string ProgressText(const std::string& procedure, const StepProgress& p, double seconds);

}  // namespace tov::host

#endif
