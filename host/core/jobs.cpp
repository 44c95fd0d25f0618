// The networks of one step in several processes: see jobs.h.
//
// Records. A worker writes one record per network it computes to its
// temporary file and then a note to its pipe: {network, offset, length}
// (three 64-bit words, written at once, so never split). Notes with a
// negative network say how the worker ends: -1 its step has ended, -2 it
// failed (offset and length locate the reason, text, in the file); -3 is a
// progress report, {-3, network, length} followed by length bytes: the
// levels of work inside the network it computes (WorkLevel[2], log.h). A
// worker's end of the pipe does not block: a report that finds the pipe
// full is dropped, every other note waits for room. A record
// is a header (the network, counters[0] at its begin, what it added to each
// counter) and the network's events in the order they happened:
//   'L' kind len text              a log line
//   'M' kind item limit len text   a limited log message (30/47)
//   'R' output fields {'N' double | 'C' len text}...   a row appended
//   'E' output rows len bytes      rows appended, as the output's writer
//                                  encodes them (Encode())
//   'V' len name len value         a host variable set
// Numbers are in the machine's byte order: parent and workers are one
// program on one machine.
#include "host/core/jobs.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>

#include "host/core/interrupt.h"
#include "host/core/objects.h"
#include "host/core/runtime.h"

namespace tov::host {

namespace {

constexpr uint32_t kRecordMagic = 0x4B524F57u;  // "WORK"
constexpr int64_t kStepEnded = -1;
constexpr int64_t kWorkerFailed = -2;
constexpr int64_t kProgressNote = -3;
// The words the step's processes share (the next network to claim, the
// bytes they hold), each on a cache line of its own.
constexpr std::size_t kCacheLine = 128;
constexpr std::size_t kSharedBytes = 2 * kCacheLine;
// The parent gives back the pages of a worker's records it has written out
// in pieces of this size (a multiple of every file system's block), while
// the workers compute, rather than all of them as the step ends.
constexpr int64_t kReleaseBytes = int64_t{1} << 20;
constexpr std::size_t kNoteBytes = 3 * sizeof(int64_t);
constexpr std::size_t kHeaderBytes = 8 + (2 + TOV_NETWORK_COUNTERS) * sizeof(int64_t);

void Put(std::string& out, const void* p, std::size_t n) {
  out.append(static_cast<const char*>(p), n);
}
void Put64(std::string& out, int64_t v) {
  Put(out, &v, sizeof v);
}
void Put32(std::string& out, uint32_t v) {
  Put(out, &v, sizeof v);
}
void PutText(std::string& out, const std::string& s) {
  Put32(out, static_cast<uint32_t>(s.size()));
  out += s;
}

// Reads a record's fields; every Get fails (and stays failed) past its end.
class Reader {
 public:
  explicit Reader(const std::string& s) : s_(s) {}
  bool Get(void* p, std::size_t n) {
    if (!ok_ || s_.size() - at_ < n) return ok_ = false;
    std::memcpy(p, s_.data() + at_, n);
    at_ += n;
    return true;
  }
  int64_t I64() {
    int64_t v = 0;
    Get(&v, sizeof v);
    return v;
  }
  uint32_t U32() {
    uint32_t v = 0;
    Get(&v, sizeof v);
    return v;
  }
  uint8_t U8() {
    uint8_t v = 0;
    Get(&v, sizeof v);
    return v;
  }
  std::string Text() {
    const uint32_t n = U32();
    if (!ok_ || s_.size() - at_ < n) {
      ok_ = false;
      return std::string();
    }
    std::string t = s_.substr(at_, n);
    at_ += n;
    return t;
  }
  bool More() const { return ok_ && at_ < s_.size(); }
  void Stop() { ok_ = false; }
  bool Ok() const { return ok_; }

 private:
  const std::string& s_;
  std::size_t at_ = 0;
  bool ok_ = true;
};

bool WriteAll(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    const ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && errno == EAGAIN) {  // a full pipe: wait for room
      pollfd room{fd, POLLOUT, 0};
      poll(&room, 1, -1);
      continue;
    }
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

bool ReadAt(int fd, std::string& out, int64_t offset, int64_t length) {
  out.resize(static_cast<std::size_t>(length));
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t r = pread(fd, out.data() + done, out.size() - done,
                            static_cast<off_t>(offset + static_cast<int64_t>(done)));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    done += static_cast<std::size_t>(r);
  }
  return true;
}

// A temporary file that no name reaches: gone with the last process that
// holds it open.
int AnonymousFile() {
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
  if (ec) dir = "/tmp";
#ifdef O_TMPFILE
  int fd = open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
#endif
  std::string tmpl = (dir / "tov-jobs-XXXXXX").string();
  fd = mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd >= 0) unlink(tmpl.c_str());
  return fd;
}

int64_t TestHook(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? std::atoll(v) : 0;
}

std::string Describe(int status) {
  if (WIFSIGNALED(status)) {
    const int sig = WTERMSIG(status);
    const char* what = strsignal(sig);
    return "was ended by signal " + std::to_string(sig) +
           (what != nullptr ? std::string(" (") + what + ")" : std::string());
  }
  return "ended with exit status " + std::to_string(WEXITSTATUS(status));
}

// Appends a row a worker recorded, as the append service does; a failure
// to write is logged once, as the module's report of it would have been.
void AppendReplayed(OutputObject& o, Log& log) {
  if (o.closed || !o.writer || o.spec->failed) return;
  if (!o.writer->Append(o.row)) {
    o.spec->failed = true;
    o.spec->error = "cannot write " + o.spec->display + ": " + o.writer->ErrorText();
    log.Error(o.spec->error);
    return;
  }
  ++o.rows;
}

}  // namespace

int AvailableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
  const long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<int>(n) : 1;
}

StepJobs::StepJobs(Runtime& rt, int jobs) : rt_(rt), jobs_(jobs), release_bytes_(kReleaseBytes) {}

StepJobs::~StepJobs() {
  if (role_ != Role::Worker) Shutdown();
}

int StepJobs::Share(int event, int64_t index, tov_network_share* share) {
  if (event == TOV_NETWORK_BEGINS) {
    if (role_ == Role::Idle && !StartWorkers(index, share->networks)) role_ = Role::Serial;
    switch (role_) {
      case Role::Idle:
      case Role::Serial:
        return 1;
      case Role::Worker: {
        if (!(decided_ == index ? mine_ : Claim(index))) return 0;
        if (kill_at_ == index + 1) raise(SIGKILL);  // test hook
        window_ = index;
        if (StepState* step = rt_.step()) step->work_phase[0] = step->work_phase[1] = nullptr;
        std::memcpy(begin_, share->counters, sizeof begin_);
        events_.clear();
        return 1;
      }
      case Role::Parent: {
        const int waited = WaitFor(index);
        if (waited != 0) return waited;
        const Located at = located_[index];
        located_.erase(index);
        std::string record;
        if (!ReadAt(workers_[static_cast<std::size_t>(at.worker)].results, record, at.offset,
                    at.length)) {
          Fail("cannot read the results of a worker process: " + std::string(std::strerror(errno)));
          return kEndStep;
        }
        Release(static_cast<std::size_t>(at.worker), at.offset + at.length);
        if (!Replay(record, share)) return kEndStep;
        return 0;
      }
    }
    return 1;
  }
  // TOV_NETWORK_ENDS
  if (role_ == Role::Worker && window_ == index) {
    CloseWindow(share);
  } else if (role_ == Role::Parent && have_deltas_) {
    for (int i = 0; i < TOV_NETWORK_COUNTERS; ++i) share->counters[i] += deltas_[i];
    have_deltas_ = false;
  }
  return 0;
}

// The first worker to reach a network claims it. Every worker reaches the
// networks in order and moves past one only once it is claimed, so the
// shared frontier never lags behind a worker: the claim succeeds exactly
// when no other worker has made it.
bool StepJobs::Claim(int64_t index) {
  int64_t expected = index;
  decided_ = index;
  mine_ = frontier_->compare_exchange_strong(expected, index + 1);
  return mine_;
}

int StepJobs::Reads(int64_t index) {
  switch (role_) {
    case Role::Parent:
      return 0;
    case Role::Worker:
      return Claim(index) ? 1 : 0;
    default:
      return 1;
  }
}

bool StepJobs::StartWorkers(int64_t index, int64_t networks) {
  int64_t n = jobs_;
  if (networks > 0 && networks - index < n) n = networks - index;
  if (n < 2) return false;
  if (const int64_t piece = TestHook("TOV_TEST_RELEASE_BYTES"); piece > 0) release_bytes_ = piece;
  void* shared =
      mmap(nullptr, kSharedBytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (shared == MAP_FAILED) return false;
  frontier_ = new (shared) std::atomic<int64_t>(index);
  // One memory budget for all the step's processes: each counts what it
  // takes from here on beside what this process holds now, so that N
  // workers together stay within what one process may hold. The count has
  // a cache line of its own: the claims of networks do not disturb it.
  shared_live_ = new (static_cast<char*>(shared) + kCacheLine) std::atomic<int64_t>(
      static_cast<int64_t>(rt_.memory().LiveBytes() + rt_.memory().SpareBytes()));
  rt_.memory().ShareBudget(shared_live_);
  std::fflush(nullptr);  // nothing buffered may be written twice
  const pid_t parent = getpid();
  for (int64_t k = 0; k < n; ++k) {
    const int results = AnonymousFile();
    int fds[2] = {-1, -1};
    if (results < 0 || pipe2(fds, O_CLOEXEC) != 0) {
      if (results >= 0) close(results);
      break;
    }
    const pid_t pid = fork();
    if (pid < 0) {
      close(results);
      close(fds[0]);
      close(fds[1]);
      break;
    }
    if (pid == 0) {
      // Ends with the parent, whatever ends it.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent) _exit(1);
      setpgid(0, group_);
      close(fds[0]);
      fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) | O_NONBLOCK);
      BecomeWorker(static_cast<std::size_t>(k), fds[1], results);
      return true;
    }
    if (group_ == 0) group_ = pid;
    setpgid(pid, group_);  // also here: the worker may not have run yet
    close(fds[1]);
    Worker w;
    w.pid = pid;
    w.notes = fds[0];
    w.results = results;
    workers_.push_back(std::move(w));
  }
  if (workers_.size() < 2) {
    // Too few processes to gain anything: the parent computes alone.
    Shutdown();
    return false;
  }
  role_ = Role::Parent;
  return true;
}

void StepJobs::BecomeWorker(std::size_t number, int notes, int results) {
  (void)number;
  for (Worker& w : workers_) {
    close(w.notes);
    close(w.results);
  }
  workers_.clear();
  group_ = 0;
  role_ = Role::Worker;
  notes_ = notes;
  results_ = results;
  kill_at_ = TestHook("TOV_TEST_KILL_WORKER_AT");
  // The parent decides what a signal stops; a signal sent to a worker
  // itself ends it (and so the step, with an ERROR).
  signal(SIGINT, SIG_DFL);
  signal(SIGTERM, SIG_DFL);
  signal(SIGPIPE, SIG_DFL);
  rt_.log().Divert(this);
  StepState* step = rt_.step();
  // The parent's outputs are the parent's: never written, committed or
  // removed here (the objects are left as they are, the process ends with
  // _exit).
  for (auto& o : step->outputs) o->encoder = o->writer.release();
  for (auto& in : step->inputs) {
    if (!in->reader->AfterFork()) {
      const std::string why = in->reader->ErrorText();
      int64_t at = 0;
      if (WriteResults(why, &at)) Notify(kWorkerFailed, at, static_cast<int64_t>(why.size()));
      _exit(3);
    }
  }
}

void StepJobs::CloseWindow(const tov_network_share* share) {
  std::string record;
  record.reserve(kHeaderBytes + events_.size());
  Put32(record, kRecordMagic);
  Put32(record, TOV_NETWORK_COUNTERS);
  Put64(record, window_);
  Put64(record, begin_[0]);
  for (int i = 0; i < TOV_NETWORK_COUNTERS; ++i) Put64(record, share->counters[i] - begin_[i]);
  record += events_;
  events_.clear();
  encoded_at_ = std::string::npos;
  events_.shrink_to_fit();
  int64_t at = 0;
  if (!WriteResults(record, &at)) _exit(3);
  Notify(window_, at, static_cast<int64_t>(record.size()));
  window_ = -1;
}

bool StepJobs::WriteResults(const std::string& bytes, int64_t* offset) {
  *offset = written_;
  if (!WriteAll(results_, bytes.data(), bytes.size())) {
    // The reason goes to the parent in a note: its length is an errno.
    Notify(kWorkerFailed, -1, errno);
    return false;
  }
  written_ += static_cast<int64_t>(bytes.size());
  return true;
}

void StepJobs::Notify(int64_t network, int64_t offset, int64_t length) {
  const int64_t note[3] = {network, offset, length};
  if (!WriteAll(notes_, reinterpret_cast<const char*>(note), sizeof note)) _exit(3);
}

void StepJobs::WorkerExit() {
  if (window_ >= 0) {
    const std::string why =
        "the step ended while network " + std::to_string(window_ + 1) + " was computed";
    int64_t at = 0;
    if (WriteResults(why, &at)) Notify(kWorkerFailed, at, static_cast<int64_t>(why.size()));
    _exit(3);
  }
  Notify(kStepEnded, 0, 0);
  _exit(0);
}

void StepJobs::Line(const std::string& line, int kind) {
  if (!Recording()) return;
  encoded_at_ = std::string::npos;
  events_ += 'L';
  events_ += static_cast<char>(kind);
  PutText(events_, line);
}

void StepJobs::LimitedLine(const std::string& line, int kind, int64_t item, int64_t limit) {
  if (!Recording()) return;
  encoded_at_ = std::string::npos;
  events_ += 'M';
  events_ += static_cast<char>(kind);
  Put64(events_, item);
  Put64(events_, limit);
  PutText(events_, line);
}

void StepJobs::RowAppended(int output, const Row& row) {
  if (!Recording()) return;
  const StepState* step = rt_.step();
  const OutputObject& o = *step->outputs[static_cast<std::size_t>(output)];
  // Rows the writer can encode are encoded here, in parallel, rows after
  // rows of the same output in one event; a sequence variable is moved by
  // the parent, so its rows go as values.
  if (o.encoder != nullptr && o.sequence_var < 0) {
    const bool extend = encoded_at_ != std::string::npos && encoded_output_ == output;
    if (!extend) {
      const std::size_t header = events_.size();
      events_ += 'E';
      Put32(events_, static_cast<uint32_t>(output));
      Put32(events_, 0);
      Put32(events_, 0);
      if (!o.encoder->Encode(row, events_)) {
        events_.resize(header);
      } else {
        encoded_at_ = header;
        encoded_output_ = output;
        SetEncoded(1, events_.size() - header - 13);
        return;
      }
    } else {
      const std::size_t before = events_.size();
      if (o.encoder->Encode(row, events_)) {
        uint32_t rows = 0;
        std::memcpy(&rows, events_.data() + encoded_at_ + 5, sizeof rows);
        SetEncoded(rows + 1, events_.size() - encoded_at_ - 13);
        return;
      }
      events_.resize(before);
    }
  }
  encoded_at_ = std::string::npos;
  events_ += 'R';
  Put32(events_, static_cast<uint32_t>(output));
  Put32(events_, static_cast<uint32_t>(row.size()));
  for (std::size_t i = 0; i < row.size(); ++i) {
    if (o.vars[i].type == VarType::Numeric) {
      events_ += 'N';
      Put(events_, &row[i].number, sizeof(double));
    } else {
      events_ += 'C';
      PutText(events_, row[i].text);
    }
  }
}

void StepJobs::SetEncoded(uint32_t rows, std::size_t bytes) {
  const auto length = static_cast<uint32_t>(bytes);
  std::memcpy(events_.data() + encoded_at_ + 5, &rows, sizeof rows);
  std::memcpy(events_.data() + encoded_at_ + 9, &length, sizeof length);
}

void StepJobs::VariableSet(const std::string& name, const std::string& value) {
  if (!Recording()) return;
  encoded_at_ = std::string::npos;
  events_ += 'V';
  PutText(events_, name);
  PutText(events_, value);
}

void StepJobs::Release(std::size_t w, int64_t end) {
  // In whole pieces (a hole frees whole blocks only, and clears the bytes
  // of the blocks it cuts), never past `end`, where the next record may
  // begin. A file system without holes frees it all as the step ends.
  Worker& worker = workers_[w];
  const int64_t upto = end / release_bytes_ * release_bytes_;
  if (upto <= worker.released) return;
#ifdef FALLOC_FL_PUNCH_HOLE
  if (fallocate(worker.results, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE,
                static_cast<off_t>(worker.released),
                static_cast<off_t>(upto - worker.released)) != 0) {
    worker.released = INT64_MAX;  // not supported here: not tried again
    return;
  }
#endif
  worker.released = upto;
}

int StepJobs::WaitFor(int64_t index) {
  while (located_.count(index) == 0) {
    // Poll: the progress line and an embedding program's hook tick while
    // the workers compute (taking the notes that have come), and a stop is
    // seen here.
    if (rt_.Poll()) {
      Shutdown();
      return kEndStep;
    }
    for (std::size_t w = 0; w < workers_.size(); ++w)
      if (!TakeNotes(w, true)) return kEndStep;
    if (located_.count(index) != 0) break;
    std::vector<pollfd> polls;
    std::vector<std::size_t> which;
    OpenNotes(polls, which);
    if (polls.empty()) {
      Fail("the worker processes ended before network " + std::to_string(index + 1) +
           " was computed");
      return kEndStep;
    }
    const int ready = poll(polls.data(), polls.size(), 100);
    if (ready < 0 && errno != EINTR) {
      Fail(std::string("cannot wait for the worker processes: ") + std::strerror(errno));
      return kEndStep;
    }
    for (std::size_t p = 0; ready > 0 && p < polls.size(); ++p) {
      if (polls[p].revents == 0) continue;
      ReadNotes(which[p]);
      if (!TakeNotes(which[p], true)) return kEndStep;
    }
  }
  return 0;
}

void StepJobs::OpenNotes(std::vector<pollfd>& polls, std::vector<std::size_t>& which) const {
  for (std::size_t w = 0; w < workers_.size(); ++w) {
    if (workers_[w].closed) continue;
    polls.push_back(pollfd{workers_[w].notes, POLLIN, 0});
    which.push_back(w);
  }
}

void StepJobs::TakeWaitingNotes() {
  if (role_ != Role::Parent) return;
  std::vector<pollfd> polls;
  std::vector<std::size_t> which;
  OpenNotes(polls, which);
  if (polls.empty() || poll(polls.data(), polls.size(), 0) <= 0) return;
  for (std::size_t p = 0; p < polls.size(); ++p) {
    if (polls[p].revents == 0) continue;
    ReadNotes(which[p]);
    TakeNotes(which[p], false);
  }
}

// Reads what worker w has written to its pipe (once) into its pending bytes.
void StepJobs::ReadNotes(std::size_t w) {
  Worker& worker = workers_[w];
  char buf[4096];
  const ssize_t n = read(worker.notes, buf, sizeof buf);
  if (n < 0) {
    if (errno != EINTR && errno != EAGAIN) worker.read_error = errno;
  } else if (n == 0) {
    worker.closed = true;  // the worker has ended
  } else {
    worker.pending.append(buf, static_cast<std::size_t>(n));
  }
}

// Takes the whole notes of worker w's pending bytes, and reaps the worker
// once its pipe is closed. What ends the step (a failure, the worker's end)
// is taken only when may_end: else it waits in place. False when the step
// must end (said).
bool StepJobs::TakeNotes(std::size_t w, bool may_end) {
  Worker& worker = workers_[w];
  if (worker.ended) return true;
  std::size_t used = 0;
  while (worker.pending.size() - used >= kNoteBytes) {
    int64_t note[3];
    std::memcpy(note, worker.pending.data() + used, kNoteBytes);
    if (note[0] == kProgressNote) {
      if (note[2] != static_cast<int64_t>(sizeof worker.work)) {
        if (!may_end) break;
        return Fail("the notes of a worker process are damaged");
      }
      if (worker.pending.size() - used < kNoteBytes + sizeof worker.work) break;
      std::memcpy(static_cast<void*>(worker.work), worker.pending.data() + used + kNoteBytes,
                  sizeof worker.work);
      for (WorkLevel& level : worker.work) level.Phase[sizeof level.Phase - 1] = '\0';
      worker.network = note[1];
      used += kNoteBytes + sizeof worker.work;
    } else if (note[0] >= 0) {
      located_[note[0]] = Located{static_cast<int>(w), note[1], note[2]};
      if (worker.network == note[0]) worker.network = -1;
      used += kNoteBytes;
    } else if (note[0] == kWorkerFailed) {
      if (!may_end) break;
      std::string why;
      if (note[1] < 0)
        why = "cannot write its results to a temporary file: " +
              std::string(std::strerror(static_cast<int>(note[2])));
      else if (!ReadAt(worker.results, why, note[1], note[2]))
        why = "it could not say why";
      return Fail("a worker process failed: " + why);
    } else {
      used += kNoteBytes;  // its step has ended
    }
  }
  worker.pending.erase(0, used);
  if (!may_end) return true;
  if (worker.read_error != 0)
    return Fail("cannot read the notes of a worker process: " +
                std::string(std::strerror(worker.read_error)));
  if (!worker.closed || worker.pending.size() >= kNoteBytes) return true;
  // The worker has closed its pipe: it has ended.
  worker.ended = true;
  worker.network = -1;
  int status = 0;
  pid_t r;
  do r = waitpid(worker.pid, &status, 0);
  while (r < 0 && errno == EINTR);
  worker.pid = -1;
  if (r > 0 && (WIFSIGNALED(status) || WEXITSTATUS(status) != 0))
    return Fail("a worker process " + Describe(status));
  return true;
}

void StepJobs::SendProgress(const StepProgress& p) {
  if (role_ != Role::Worker || window_ < 0) return;
  char note[kNoteBytes + sizeof p.Work];
  const int64_t head[3] = {kProgressNote, window_, static_cast<int64_t>(sizeof p.Work)};
  std::memcpy(note, head, kNoteBytes);
  std::memcpy(note + kNoteBytes, static_cast<const void*>(p.Work), sizeof p.Work);
  // Shorter than a pipe's atomic size: written whole or not at all.
  static_assert(sizeof note <= PIPE_BUF, "a progress note must be written at once");
  ssize_t w;
  do w = write(notes_, note, sizeof note);
  while (w < 0 && errno == EINTR);
}

void StepJobs::AddWorkers(StepProgress& p) const {
  if (role_ != Role::Parent) return;
  int32_t alive = 0;
  std::vector<const WorkLevel*> running;
  for (const Worker& w : workers_) {
    if (w.ended) continue;
    ++alive;
    if (w.network >= 0) running.push_back(w.work);
  }
  p = tov::host::AddWorkers(p, alive, running, static_cast<int64_t>(located_.size()));
}

// Logs why the step cannot go on, stops every worker and marks the step as
// stopped (its outputs are discarded without further words). Returns false,
// for the callers that end the step.
bool StepJobs::Fail(const std::string& text) {
  StepState* step = rt_.step();
  rt_.log().Error("PROC " + step->procedure + ": " + text +
                  ". The step is stopped: the data sets it was writing are discarded and "
                  "their earlier versions kept.");
  step->interrupted = true;
  Shutdown();
  return false;
}

bool StepJobs::Replay(const std::string& record, tov_network_share* share) {
  Reader in(record);
  const uint32_t magic = in.U32();
  const uint32_t counters = in.U32();
  const int64_t network = in.I64();
  const int64_t first = in.I64();
  for (int i = 0; i < TOV_NETWORK_COUNTERS; ++i) deltas_[i] = in.I64();
  if (!in.Ok() || magic != kRecordMagic || counters != TOV_NETWORK_COUNTERS)
    return Fail("the results of a worker process are damaged");
  (void)network;
  have_deltas_ = true;
  // The worker numbered the network's items from its own count.
  const int64_t shift = share->counters[0] - first;
  StepState* step = rt_.step();
  Log& log = rt_.log();
  while (in.More()) {
    const char tag = static_cast<char>(in.U8());
    if (tag == 'L') {
      const int kind = in.U8();
      const std::string line = in.Text();
      if (in.Ok()) log.Replay(line, kind);
    } else if (tag == 'M') {
      const int kind = in.U8();
      const int64_t item = in.I64();
      const int64_t limit = in.I64();
      const std::string line = in.Text();
      if (in.Ok() && item + shift < limit) log.Replay(line, kind);
    } else if (tag == 'R') {
      const uint32_t output = in.U32();
      const uint32_t fields = in.U32();
      if (!in.Ok() || output >= step->outputs.size() ||
          fields != step->outputs[output]->vars.size()) {
        in.Stop();
        break;
      }
      OutputObject& o = *step->outputs[output];
      o.row.resize(fields);
      for (uint32_t i = 0; i < fields && in.Ok(); ++i) {
        const char type = static_cast<char>(in.U8());
        if (type == 'N') {
          in.Get(&o.row[i].number, sizeof(double));
          o.row[i].text.clear();
        } else {
          o.row[i].text = in.Text();
        }
      }
      if (!in.Ok()) break;
      if (o.sequence_var >= 0 && static_cast<std::size_t>(o.sequence_var) < fields) {
        double& v = o.row[static_cast<std::size_t>(o.sequence_var)].number;
        if (!IsMissing(v)) v += static_cast<double>(shift);
      }
      AppendReplayed(o, log);
    } else if (tag == 'E') {
      const uint32_t output = in.U32();
      const uint32_t rows = in.U32();
      const std::string bytes = in.Text();
      if (!in.Ok() || output >= step->outputs.size()) {
        in.Stop();
        break;
      }
      OutputObject& o = *step->outputs[output];
      if (o.closed || !o.writer || o.spec->failed) continue;
      if (!o.writer->AppendEncoded(bytes, rows)) {
        o.spec->failed = true;
        o.spec->error = "cannot write " + o.spec->display + ": " + o.writer->ErrorText();
        log.Error(o.spec->error);
        continue;
      }
      o.rows += rows;
    } else if (tag == 'V') {
      const std::string name = in.Text();
      const std::string value = in.Text();
      if (in.Ok()) rt_.SetVariable(name, value);
    } else {
      in.Stop();  // an event this program does not write
    }
  }
  if (!in.Ok()) return Fail("the results of a worker process are damaged");
  return true;
}

void StepJobs::Shutdown() {
  if (role_ == Role::Worker) return;
  if (group_ > 0) kill(-group_, SIGKILL);
  for (Worker& w : workers_) {
    if (w.pid > 0) {
      kill(w.pid, SIGKILL);  // not yet in the group when setpgid lost a race
      while (waitpid(w.pid, nullptr, 0) < 0 && errno == EINTR) {
      }
      w.pid = -1;
    }
    if (w.notes >= 0) close(w.notes);
    if (w.results >= 0) close(w.results);
    w.notes = w.results = -1;
  }
  workers_.clear();
  located_.clear();
  group_ = 0;
  if (frontier_ != nullptr) {
    rt_.memory().ShareBudget(nullptr);
    munmap(frontier_, kSharedBytes);
    frontier_ = nullptr;
    shared_live_ = nullptr;
  }
  if (role_ == Role::Parent) role_ = Role::Serial;
}

}  // namespace tov::host
