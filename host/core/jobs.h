// jobs.h - the networks of one step in several processes (tov run --jobs N).
//
// A procedure that works network by network tells the host where each
// network begins and ends (the network share, abi/tov_abi.h 30/46). When a
// step may use N > 1 processes, the host forks N worker processes as the
// first network begins, each with its own copy of the module and of the
// step. Every process goes on reading the inputs network by network; the
// first worker to reach a network computes it (the others read of it only
// where it ends: network share READS, or move past it where the grouping
// check noted where the next network begins, 203/86), recording what the network writes (rows of
// every output data set, log lines, host variables) and what it adds to the step's totals into a
// temporary file of its own; the other workers only read past it. The parent computes nothing: at
// each network it waits for the network's record, writes it out as the serial run would have
// (numbers of the step's sequence moved to the serial order: Msg_SK, the
// MAXMESSAGES= limit of the log), and hands the procedure the network's
// totals. So the outputs, the log, the host variables and the exit status
// of a parallel step are those of the serial one, in the same order. What a
// network is stays the procedure's business: the host sees only where
// networks begin and end.
//
// A worker never touches what the parent writes: its copies of the output
// data sets record rows instead, its log records lines inside the networks it
// computes and drops the rest, and it ends with _exit() when its step ends.
// Readers are made to share nothing with the parent's (see
// DataSetReader::AfterFork).
//
// Failure: a worker that ends without finishing (killed by a signal, a
// crash, a failure to write its results) stops the step with an ERROR: the
// data sets it was writing are discarded, earlier versions kept. A signal
// that stops tov (interrupt.h) stops every worker. The workers form a
// process group of their own that the parent kills and reaps whenever a
// step ends; each also dies with the parent. The temporary files are
// unlinked as they are created: nothing of them outlives the processes.
// Where workers cannot be started (no fork, no temporary file) the step runs
// in the parent alone, as a serial step.
//
// Test hooks (environment): TOV_TEST_KILL_WORKER_AT=K makes the worker that
// claims network K (from 1) kill itself with SIGKILL;
// TOV_TEST_RELEASE_BYTES=B gives back what the parent has written out of
// the workers' records in pieces of B bytes (1 MiB) instead;
// TOV_TEST_FAIL_ALLOC_IN_NETWORK=K:N (services.cpp) fails the Nth memory
// request of network K in whichever process computes it.
#ifndef TOV_HOST_CORE_JOBS_H
#define TOV_HOST_CORE_JOBS_H

#include <poll.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "abi/tov_abi.h"
#include "host/core/log.h"
#include "host/dataset/dataset.h"

namespace tov::host {

class Runtime;

// The processes of one running step; owned by its StepState.
class StepJobs : public LogSink {
 public:
  // jobs: the most worker processes the step may use (at least 2).
  StepJobs(Runtime& rt, int jobs);
  ~StepJobs() override;
  StepJobs(const StepJobs&) = delete;
  StepJobs& operator=(const StepJobs&) = delete;

  // What Share() tells the service to return, or kEndStep: end the step now
  // (stopped by a signal, or a worker failed; said in the log already).
  static constexpr int kEndStep = -1;
  // The network share for network `index` (from 0, counted by the host):
  // event TOV_NETWORK_BEGINS or TOV_NETWORK_ENDS (abi/tov_abi.h).
  int Share(int event, int64_t index, tov_network_share* share);
  // TOV_NETWORK_READS before network `index` is read: 1 when this process
  // may compute it. A worker claims the network here.
  int Reads(int64_t index);

  bool InWorker() const { return role_ == Role::Worker; }
  bool InParent() const { return role_ == Role::Parent; }

  // Progress. A worker computing a network sends the work inside it (the
  // levels of p) to the parent, at each progress tick; a report is dropped
  // when the pipe is full (the parent is busy: the next one will do).
  void SendProgress(const StepProgress& p);
  // In the parent: takes the notes the workers have sent (without waiting,
  // and without ending the step: a failure is taken when the parent next
  // waits) so that the progress shown is current.
  void TakeWaitingNotes();
  // In the parent: p, the progress of the networks written out, with what
  // the workers compute added (StepProgress: Workers, Running, ...).
  void AddWorkers(StepProgress& p) const;
  // In a worker: a network it computes is being recorded.
  bool Recording() const { return role_ == Role::Worker && window_ >= 0; }

  // Recording in a worker (nothing is kept outside a network it computes).
  void Line(const std::string& line, int kind) override;  // LogSink
  void LimitedLine(const std::string& line, int kind, int64_t item, int64_t limit);
  void RowAppended(int output, const Row& row);
  void VariableSet(const std::string& name, const std::string& value);

  // A worker whose step has ended tells the parent and ends its process.
  [[noreturn]] void WorkerExit();
  // Kills the workers that still run and reaps them all. Safe to call again.
  void Shutdown();

 private:
  enum class Role { Idle, Serial, Parent, Worker };
  struct Worker {
    pid_t pid = -1;
    int notes = -1;        // read end of the worker's pipe
    int results = -1;      // its temporary file
    std::string pending;   // bytes of notes read but not yet taken
    bool closed = false;   // its pipe has reached its end
    int read_error = 0;    // or could not be read (errno)
    bool ended = false;    // and it has been reaped
    int64_t released = 0;  // the start of its file up to here is given back
    int64_t network = -1;  // the network it computes, as its last report said
    WorkLevel work[2];     // the work inside it
  };
  struct Located {
    int worker;
    int64_t offset;
    int64_t length;
  };

  bool StartWorkers(int64_t index, int64_t networks);
  void BecomeWorker(std::size_t number, int notes, int results);
  int WaitFor(int64_t index);
  // Gives back the pages of worker w's file before `end`: written out.
  void Release(std::size_t w, int64_t end);
  // The notes pipes of the workers still open, to poll (which: their workers).
  void OpenNotes(std::vector<pollfd>& polls, std::vector<std::size_t>& which) const;
  void ReadNotes(std::size_t w);
  bool TakeNotes(std::size_t w, bool may_end);
  bool Fail(const std::string& text);
  bool Replay(const std::string& record, tov_network_share* share);
  void CloseWindow(const tov_network_share* share);
  void Notify(int64_t network, int64_t offset, int64_t length);
  bool WriteResults(const std::string& bytes, int64_t* offset);

  Runtime& rt_;
  int jobs_;
  Role role_ = Role::Idle;
  // Parent.
  std::vector<Worker> workers_;
  std::map<int64_t, Located> located_;
  int64_t release_bytes_;  // Release() in pieces of this size
  pid_t group_ = 0;
  std::atomic<int64_t>* frontier_ = nullptr;     // shared: next network not yet claimed
  std::atomic<int64_t>* shared_live_ = nullptr;  // shared: bytes the processes hold
  int64_t deltas_[TOV_NETWORK_COUNTERS] = {};
  bool have_deltas_ = false;
  // Worker.
  int notes_ = -1;
  int results_ = -1;
  int64_t written_ = 0;
  int64_t window_ = -1;   // the network being recorded
  int64_t decided_ = -1;  // the network claimed (or not) at its READS
  bool mine_ = false;     // and whether this worker claimed it
  bool Claim(int64_t index);
  int64_t begin_[TOV_NETWORK_COUNTERS] = {};
  std::string events_;
  std::size_t encoded_at_ = std::string::npos;  // the open 'E' event
  int encoded_output_ = -1;
  void SetEncoded(uint32_t rows, std::size_t bytes);
  int64_t kill_at_ = 0;  // test hook TOV_TEST_KILL_WORKER_AT: network (from 1)
};

// The worker processes a step may use by default: the processors this
// process may run on.
int AvailableCores();

}  // namespace tov::host

#endif
