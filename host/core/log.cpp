/*
 * Builds the lines of the log and decides where they go: a sink in a worker process, a capture
 * buffer, or standard error and the log file. A numbered message is looked up in the catalogue,
 * filled in with its arguments, counted and escaped. Emit then holds back header lines, drops
 * repeated hints and folds a message number that comes too often, and what is left reaches Output.
 * BeginStep and EndStep bracket the state this filtering keeps. The progress functions keep no
 * state: they turn a StepProgress into a share done, a time left and a text, which Progress draws
 * on a terminal line that Output erases before it writes.
 */
#include "host/core/log.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <sstream>

namespace tov::host {

extern const char* const kBuiltinCatalogue;  // generated from host/core/messages.txt

// Catalogue::Load and ParseNumbered compare against these same three words, so a change here has
// to be made there too.
const char* SeverityWord(Severity s) {
  switch (s) {
    case Severity::Note:
      return "NOTE";
    case Severity::Warning:
      return "WARNING";
    case Severity::Error:
      return "ERROR";
  }
  return "NOTE";
}

// A total of 0 or less means unknown: only the count is shown. 30 units in 4 seconds give "7.5 per
// second"; from 10 up the rate has no decimals.
std::string ProgressText(const std::string& procedure, const std::string& unit, int64_t done,
                         int64_t total, double seconds) {
  std::string text = "PROC " + procedure + ": " + std::to_string(done);
  if (total > 0) {
    // Rounded down, so 100% appears only when everything is done: 199 of 200 gives 99%.
    const int64_t percent = done >= total ? 100 : done * 100 / total;
    text += " of " + std::to_string(total) + " " + unit + " (" + std::to_string(percent) + "%)";
  } else {
    text += " " + unit;
  }
  if (seconds > 0) {
    const double rate = static_cast<double>(done) / seconds;
    char buf[32];
    std::snprintf(buf, sizeof buf, rate >= 10 ? "%.0f" : "%.1f", rate);
    text += std::string(", ") + buf + " per second";
  }
  return text;
}

// The share, 0 to 1, of the current unit that is done. The inner level counts only when the outer
// one has no phase; an outer phase with an unknown total gives 0 even if the inner total is known.
double InsideShare(const StepProgress& p) {
  const WorkLevel& outer = p.Work[0];
  const WorkLevel& inner = p.Work[1];
  const WorkLevel* w = outer.Phase[0] != '\0' ? &outer : inner.Phase[0] != '\0' ? &inner : nullptr;
  if (w == nullptr || w->Total <= 0 || w->Done <= 0) return 0.0;
  return w->Done >= w->Total ? 1.0 : static_cast<double>(w->Done) / static_cast<double>(w->Total);
}

// Each pointer in running must address two consecutive levels, outer then inner. Workers in the
// same phase are summed: one at 3 of 10 and one at 5 of 10 give 8 of 20, with a RunningShare of
// 0.8.
StepProgress AddWorkers(const StepProgress& p, int32_t workers,
                        const std::vector<const WorkLevel*>& running, int64_t ahead) {
  StepProgress sum = p;
  sum.Workers = workers;
  sum.Running = static_cast<int64_t>(running.size());
  sum.RunningShare = 0;
  sum.Ahead = ahead;
  WorkLevel level[2];
  bool mixed[2] = {false, false};
  bool unknown[2] = {false, false};
  for (const WorkLevel* work : running) {
    StepProgress one;
    one.Work[0] = work[0];
    one.Work[1] = work[1];
    sum.RunningShare += InsideShare(one);
    for (int k = 0; k < 2; ++k) {
      const WorkLevel& w = work[k];
      if (w.Phase[0] == '\0') continue;
      // The first worker with a phase names the level. The comparison is bounded by the size of
      // the array, so it never runs past a name that fills it.
      if (level[k].Phase[0] == '\0')
        std::memcpy(level[k].Phase, w.Phase, sizeof level[k].Phase);
      else if (std::strncmp(level[k].Phase, w.Phase, sizeof w.Phase) != 0)
        mixed[k] = true;
      level[k].Done += w.Done;
      if (w.Total > 0)
        level[k].Total += w.Total;
      else
        unknown[k] = true;
    }
  }
  // A level added up across phases that differ would mean nothing; nor
  // would the steps inside them.
  if (mixed[0]) mixed[1] = true;
  for (int k = 0; k < 2; ++k) {
    // One unknown total makes the sum unknown: 3 of 10 plus 5 of an unknown total is shown as 8,
    // not as 8 of 10.
    if (unknown[k]) level[k].Total = 0;
    sum.Work[k] = mixed[k] ? WorkLevel() : level[k];
  }
  return sum;
}

// The share of the whole step done, at most 1, or -1 when the total is unknown. With workers,
// units finished ahead and the parts of running ones count too: Done 4, Ahead 2 and RunningShare
// 0.5 of 10 give 0.65.
double StepShare(const StepProgress& p) {
  if (p.Total <= 0) return -1.0;
  double done = static_cast<double>(p.Done < 0 ? 0 : p.Done);
  if (p.Done < p.Total) {
    if (p.Workers > 0)
      done += static_cast<double>(p.Ahead > 0 ? p.Ahead : 0) +
              (p.RunningShare > 0 ? p.RunningShare : 0.0);
    else
      done += InsideShare(p);
  }
  const double share = done / static_cast<double>(p.Total);
  return share >= 1.0 ? 1.0 : share;
}

// Assumes the speed so far goes on: a quarter done in 30 seconds leaves 30 * 0.75 / 0.25 = 90.
// Returns -1 when there is no basis for an estimate, which includes the first second; the negated
// comparisons also turn away NaN.
double SecondsLeft(const StepProgress& p, double seconds) {
  if (p.Total <= 0 || !(seconds >= 1.0)) return -1.0;
  const double share = StepShare(p);
  if (!(share > 0.0)) return -1.0;
  if (share >= 1.0) return 0.0;
  return seconds * (1.0 - share) / share;
}

// Rounds to whole seconds before choosing the unit, so 59.6 becomes "1 min" and not "60 s".
std::string DurationText(double seconds) {
  const int64_t s = seconds < 0.5 ? 0 : static_cast<int64_t>(seconds + 0.5);
  if (s < 60) return std::to_string(s) + " s";
  if (s < 3600) {
    const int64_t m = s / 60, r = s % 60;
    return std::to_string(m) + " min" + (r ? " " + std::to_string(r) + " s" : "");
  }
  // From an hour up, rounds to the nearest minute before splitting: 7170 seconds are 120 minutes,
  // "2 h", never "1 h 60 min".
  const int64_t m = (s + 30) / 60;
  const int64_t h = m / 60, r = m % 60;
  return std::to_string(h) + " h" + (r ? " " + std::to_string(r) + " min" : "");
}

// Puts together the count, the work now running and the time left, for example "PROC P: 4 of 10
// groups (40%), 0.1 per second; 2 workers: now 2 groups, fit 8 of 20; about 1 min 5 s left".
// Without a unit the count is left out.
std::string ProgressText(const std::string& procedure, const StepProgress& p, double seconds) {
  std::string text;
  if (p.Unit[0] != '\0')
    text = ProgressText(procedure, p.Unit, p.Done, p.Total, seconds);
  else
    text = "PROC " + procedure + ":";
  std::string now;
  if (p.Workers > 0 && (p.Total <= 0 || p.Done < p.Total)) {
    // What the workers compute, added up.
    now = "; " + std::to_string(p.Workers) + (p.Workers == 1 ? " worker" : " workers");
    if (p.Running > 0) {
      std::string unit = p.Unit[0] != '\0' ? p.Unit : "units";
      // Makes a singular by dropping a final s: "networks" becomes "network".
      if (p.Running == 1 && unit.size() > 1 && unit.back() == 's') unit.pop_back();
      now += ": now " + std::to_string(p.Running) + " " + unit;
      bool phases = false;
      for (const WorkLevel& w : p.Work) {
        if (w.Phase[0] == '\0') continue;
        phases = true;
        now += ", " + std::string(w.Phase) + " " + std::to_string(w.Done);
        if (w.Total > 0) now += " of " + std::to_string(w.Total);
      }
      // AddWorkers empties levels whose phases differ but keeps RunningShare, so the average
      // stands in for them: shares of 0.25 and 0.5 show as 37% done.
      if (!phases && p.RunningShare > 0) {
        const double share = p.RunningShare / static_cast<double>(p.Running);
        const int64_t percent = share >= 1.0 ? 100 : static_cast<int64_t>(share * 100.0);
        now += ", " + std::to_string(percent) + "% done";
      }
    }
  } else if (p.Workers <= 0) {
    for (const WorkLevel& w : p.Work) {
      if (w.Phase[0] == '\0') continue;
      // The first phase follows the count with "; now ", or the bare "PROC P:" with a space; the
      // second follows a comma.
      now += (now.empty() ? (p.Unit[0] != '\0' ? "; now " : " ") : ", ") + std::string(w.Phase) +
             " " + std::to_string(w.Done);
      if (w.Total > 0) now += " of " + std::to_string(w.Total);
    }
  }
  text += now;
  if (p.Unit[0] == '\0' && now.empty()) text += " started";
  const double left = SecondsLeft(p, seconds);
  if (left >= 0 && p.Done < p.Total) text += "; about " + DurationText(left) + " left";
  return text;
}

// Adds to the entries already there; a later line with the same set and number replaces the
// earlier one. On a bad line it returns false with error set, and the entries read before that
// line stay.
bool Catalogue::Load(const std::string& text, std::string& error) {
  std::istringstream in(text);
  std::string line;
  int lineno = 0;
  // The comment lines just above an entry say what it means; a blank line
  // or a rule of dashes starts over.
  std::string meaning;
  while (std::getline(in, line)) {
    ++lineno;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::size_t p = line.find_first_not_of(" \t");
    if (p == std::string::npos) {
      meaning.clear();
      continue;
    }
    if (line[p] == '#') {
      std::string c = line.substr(p + 1);
      const std::size_t a = c.find_first_not_of(' ');
      c = a == std::string::npos ? std::string() : c.substr(a);
      if (c.empty() || c.find_first_not_of('-') == std::string::npos)
        meaning.clear();
      else
        meaning += (meaning.empty() ? "" : " ") + c;
      continue;
    }
    std::istringstream fields(line);
    int set = 0, number = 0;
    std::string sev;
    if (!(fields >> set >> number >> sev)) {
      error = "message catalogue, line " + std::to_string(lineno) +
              ": expected SET NUMBER SEVERITY text";
      return false;
    }
    CatalogueEntry e;
    if (sev == "NOTE")
      e.severity = Severity::Note;
    else if (sev == "WARNING")
      e.severity = Severity::Warning;
    else if (sev == "ERROR")
      e.severity = Severity::Error;
    else {
      error = "message catalogue, line " + std::to_string(lineno) + ": unknown severity \"" + sev +
              "\"";
      return false;
    }
    // The text is the rest of the line without its leading blanks; it may be empty.
    std::string rest;
    std::getline(fields, rest);
    std::size_t q = rest.find_first_not_of(" \t");
    e.text = q == std::string::npos ? std::string() : rest.substr(q);
    e.meaning = std::move(meaning);
    // A moved-from string has no specified value, so it is cleared before the next entry's
    // comments are gathered.
    meaning.clear();
    entries_[{set, number}] = std::move(e);
  }
  return true;
}

// Parsed on the first call and shared by later ones.
const Catalogue& Catalogue::Builtin() {
  static const Catalogue cat = [] {
    Catalogue c;
    std::string error;
    c.Load(kBuiltinCatalogue, error);  // checked by the catalogue tests
    return c;
  }();
  return cat;
}

std::vector<CatalogueListing> Catalogue::Listing() const {
  std::vector<CatalogueListing> out;
  out.reserve(entries_.size());
  for (const auto& [key, e] : entries_)
    out.push_back(CatalogueListing{key.first, key.second, e.severity, e.text, e.meaning});
  return out;
}

// Null when there is no such message. The pointer leads into the catalogue itself and is not a
// copy.
const CatalogueEntry* Catalogue::Find(int set, int number) const {
  auto it = entries_.find({set, number});
  return it == entries_.end() ? nullptr : &it->second;
}

// A negative text_length means the text ends at its NUL. Numbers that are not finite become ".",
// and an unknown kind gives an empty string.
std::string ArgumentText(const tov_msg_arg& arg) {
  switch (arg.kind) {
    case TOV_ARG_TEXT: {
      if (arg.text == nullptr) return std::string();
      if (arg.text_length < 0) return std::string(arg.text);
      std::size_t n = 0;  // stop at a NUL inside the given length
      while (n < static_cast<std::size_t>(arg.text_length) && arg.text[n] != '\0') ++n;
      return std::string(arg.text, n);
    }
    case TOV_ARG_NUMBER: {
      if (!std::isfinite(arg.number)) return ".";
      char buf[64];
      // Shortest form that reads back as the same double, so 0.1 stays "0.1"; 64 bytes are more
      // than it can need.
      auto r = std::to_chars(buf, buf + sizeof buf, arg.number);
      return std::string(buf, r.ptr);
    }
    case TOV_ARG_INT:
      return std::to_string(arg.integer);
  }
  return std::string();
}

// Replaces %1 to %9 and copies any other % as it is. Only one digit is read, so "%12" is argument
// 1 followed by "2". A missing argument leaves nothing, and inserted text is not searched for
// further marks.
std::string Catalogue::Format(const std::string& text, int argc, const tov_msg_arg* args) {
  std::string out;
  out.reserve(text.size() + 32);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 1 < text.size() && text[i + 1] >= '1' && text[i + 1] <= '9') {
      int k = text[i + 1] - '1';
      if (k < argc && args != nullptr) out += ArgumentText(args[k]);
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

Log::Log() {
  terminal_ = isatty(STDERR_FILENO) != 0;
}

// Held lines may still go to the log file, so they are flushed before it is closed.
Log::~Log() {
  Progress("");
  FlushHeld();
  if (file_ != nullptr) std::fclose(file_);
}

bool Log::OpenFile(const std::string& path, std::string& error) {
  // The new file is opened before the old one is closed, so after a failure the log goes on in the
  // old file.
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) {
    error = "cannot open log file " + path + ": " + std::strerror(errno);
    return false;
  }
  if (file_ != nullptr) std::fclose(file_);
  file_ = f;
  file_path_ = path;
  return true;
}

namespace {

// The set and number of a numbered message line ("WARNING 748-1025: ..."),
// and its severity word; false for any other line.
bool ParseNumbered(const std::string& line, int& set, int& number, std::string& severity) {
  // "WARNING: text" fails here, since its first word carries the colon; such lines are therefore
  // not folded.
  const std::size_t sp = line.find(' ');
  if (sp == std::string::npos) return false;
  severity = line.substr(0, sp);
  if (severity != "NOTE" && severity != "WARNING" && severity != "ERROR") return false;
  const char* p = line.c_str() + sp + 1;
  const char* end = line.c_str() + line.size();
  auto r1 = std::from_chars(p, end, set);
  if (r1.ec != std::errc() || r1.ptr == p || r1.ptr >= end || *r1.ptr != '-') return false;
  const char* q = r1.ptr + 1;
  auto r2 = std::from_chars(q, end, number);
  if (r2.ec != std::errc() || r2.ptr == q || r2.ptr >= end || *r2.ptr != ':') return false;
  return true;
}

// Lines that say where the message after them is: the header messages of
// VELT and the "SKULOC=" line GANTOR writes before an item message.
bool IsHeaderLine(const std::string& line, bool numbered, int set, int number) {
  if (numbered) return set == 748 && number >= 301 && number <= 305;
  return line.rfind("SKULOC=", 0) == 0;
}

}  // namespace

bool IsHintMessage(int set, int number) {
  return set == 748 && ((number >= 320 && number <= 329) || number == 3020);
}

void Log::BeginStep() {
  // Lines held from before the step are written before the counts start afresh.
  FlushHeld();
  in_step_ = true;
  last_folded_ = false;
  folded_total_ = 0;
  shown_.clear();
  folded_.clear();
  hints_shown_.clear();
}

void Log::EndStep() {
  FlushHeld();
  in_step_ = false;
  last_folded_ = false;
  // These summaries go straight to Output, so they are neither folded nor counted. With a limit of
  // 5 and 12 messages of one number, the line says 7 more.
  for (const auto& [key, f] : folded_) {
    Output("NOTE: " + std::to_string(f.first) + " more " + f.second + " " +
           std::to_string(key.first) + "-" + std::to_string(key.second) +
           " messages of this step are not shown: the log shows the first " +
           std::to_string(fold_after_) +
           " of each message number. tov run --all-messages shows them all; the MESSAGE= "
           "data set of the step, when it has one, holds every data message.");
  }
  shown_.clear();
  folded_.clear();
}

void Log::FlushHeld() {
  std::vector<std::string> held;
  // Emptied before writing: should Output report a failed log file through this log, a nested call
  // finds no lines to write twice.
  held.swap(held_);
  for (const std::string& h : held) Output(h);
}

// With a limit of 2, five messages of one number show the first two; the other three are dropped
// along with the headers held for them and the hints that follow.
void Log::Emit(const std::string& line, int kind) {
  // A worker process records its lines for the step's own process, which
  // folds the merged log as it writes it out.
  if (sink_ != nullptr) {
    sink_->Line(line, kind);
    return;
  }
  // A report of the run sees every line, folded or not.
  if (tap_ != nullptr) tap_->push_back(line);
  int set = 0, number = 0;
  std::string severity;
  // Outside a step nothing counts as numbered, so neither folding nor the hint rule applies.
  const bool numbered = in_step_ && ParseNumbered(line, set, number, severity);
  // A hint says the same thing however often its cause comes back: a step
  // shows each hint text once.
  if (numbered && IsHintMessage(set, number) && !hints_shown_.insert(line).second) return;
  if (fold_after_ <= 0 || !in_step_) {
    FlushHeld();
    Output(line);
    return;
  }
  if (IsHeaderLine(line, numbered, set, number)) {
    // Whether a header is shown depends on the message after it, so it waits; several in a row
    // pile up.
    held_.push_back(line);
    return;
  }
  if (numbered && IsHintMessage(set, number)) {
    // last_folded_ stays set, so further hints after the same folded message go too.
    if (last_folded_) {
      held_.clear();
      return;
    }
  } else if (numbered) {
    int64_t& shown = shown_[{set, number}];
    if (shown >= fold_after_) {
      auto& f = folded_[{set, number}];
      f.first += 1;
      f.second = severity;
      ++folded_total_;
      held_.clear();
      last_folded_ = true;
      return;
    }
    ++shown;
    last_folded_ = false;
  } else {
    // An unnumbered line is always shown, and hints after it belong to it and not to an earlier
    // folded message.
    last_folded_ = false;
  }
  FlushHeld();
  Output(line);
}

void Log::Output(const std::string& line) {
  // While capturing, nothing reaches standard error or the log file.
  if (capture_only_) {
    captured_.push_back(line);
    return;
  }
  if (progress_shown_) {
    std::fputs("\r\033[K", stderr);
    progress_shown_ = false;
  }
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fputc('\n', stderr);
  if (file_ != nullptr) WriteFileLine(line);
}

void Log::WriteFileLine(const std::string& line) {
  // A successful call does not reset errno, so a stale value could be reported as the cause; if it
  // is still 0 after a failure, EIO stands in.
  errno = 0;
  bool written = std::fwrite(line.data(), 1, line.size(), file_) == line.size();
  written = std::fputc('\n', file_) != EOF && written;
  // Flushed at every line, so a full disk shows at the line it hits and the file stays current.
  written = std::fflush(file_) == 0 && written;
  if (written) return;
  // A log file that cannot be written (a full disk) is closed: the log
  // goes on on standard error, with an ERROR saying so, and the run ends
  // with exit status 1 as when an output cannot be written.
  const int err = errno != 0 ? errno : EIO;
  std::fclose(file_);
  // Has to come before the Error call, whose own line would otherwise be written to the closed
  // file.
  file_ = nullptr;
  Error("cannot write the log file " + file_path_ + ": " + std::strerror(err) +
        "; the log from here on is on standard error only.");
}

// Keeps one message on one line and escape sequences off the terminal: a newline becomes \n as two
// characters, byte 1B becomes \x1B. Tabs and bytes from 80 up pass, so UTF-8 stays intact. The
// casts to unsigned char matter, as a negative char would count as a control.
std::string EscapeControls(const std::string& text) {
  auto is_control = [](unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7F; };
  std::size_t k = 0;
  while (k < text.size() && !is_control(static_cast<unsigned char>(text[k]))) ++k;
  if (k == text.size()) return text;
  std::string out(text, 0, k);
  static const char kHex[] = "0123456789ABCDEF";
  for (; k < text.size(); ++k) {
    const auto c = static_cast<unsigned char>(text[k]);
    if (!is_control(c)) {
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

void Log::Line(const std::string& text) {
  Emit(EscapeControls(text));
}

namespace {
int KindOf(Severity s) {
  return s == Severity::Error ? 2 : s == Severity::Warning ? 1 : 0;
}
}  // namespace

// Counted before Emit, so a folded message still counts as an error or warning.
void Log::Write(Severity severity, const std::string& text) {
  if (severity == Severity::Error) ++errors_;
  if (severity == Severity::Warning) ++warnings_;
  Emit(EscapeControls(std::string(SeverityWord(severity)) + ": " + text), KindOf(severity));
}

// Only builds the line and sets *kind; counting is left to Replay. An unknown message gives a
// WARNING without a number, listing its arguments, so args must then hold argc entries.
std::string Log::MessageLine(const Catalogue& catalogue, int set, int number, int argc,
                             const tov_msg_arg* args, int* kind) {
  const CatalogueEntry* e = catalogue.Find(set, number);
  std::string prefix = std::to_string(set) + "-" + std::to_string(number);
  if (e == nullptr) {
    std::string text = "message " + prefix + " is not in the message catalogue";
    if (argc > 0) {
      text += "; arguments:";
      for (int i = 0; i < argc; ++i) text += " \"" + ArgumentText(args[i]) + "\"";
    }
    *kind = 1;
    return "WARNING: " + text;
  }
  *kind = KindOf(e->severity);
  return std::string(SeverityWord(e->severity)) + " " + prefix + ": " +
         Catalogue::Format(e->text, argc, args);
}

void Log::Message(const Catalogue& catalogue, int set, int number, int argc,
                  const tov_msg_arg* args) {
  int kind = 0;
  const std::string line = MessageLine(catalogue, set, number, argc, args, &kind);
  Replay(line, kind);
}

// Takes a finished line and its kind, 2 for an error and 1 for a warning. A line already escaped
// passes unchanged, since no control characters are left in it.
void Log::Replay(const std::string& line, int kind) {
  if (kind == 2) ++errors_;
  if (kind == 1) ++warnings_;
  Emit(EscapeControls(line), kind);
}

// An empty text erases the progress line. No newline is written, so the next call or log line can
// overwrite it, and the flush makes it appear at once.
void Log::Progress(const std::string& text) {
  if (!terminal_ || capture_only_) return;
  if (text.empty()) {
    if (progress_shown_) std::fputs("\r\033[K", stderr);
    progress_shown_ = false;
  } else {
    std::fprintf(stderr, "\r\033[K%s", text.c_str());
    progress_shown_ = true;
  }
  std::fflush(stderr);
}

}  // namespace tov::host
