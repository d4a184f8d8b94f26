// A team of threads kept between jobs, for a caller that hands it many
// short jobs one after another (the real-time service: one job per batch).
// Opening a parallel region per job would leave the threads asleep between
// jobs, and waking a dozen of them costs more than a batch of a hundred
// rows takes.  The team's threads live as long as the team; between jobs
// they spin for a short while, then sleep,
// so an idle team burns no core.  The workers are plain threads rather
// than an OpenMP team: a job must find every worker running, which an
// OpenMP runtime that hands out fewer threads than asked would not promise.
//
// The caller is thread 0 of every job.  A job is open until the caller
// has finished its own part: a worker that comes to it later (held up, or
// asleep) finds it closed and leaves it alone, so the caller waits only for
// the workers already inside.  A job must therefore be one that the caller
// can finish alone (threads taking work from shared counters).  An
// exception thrown by the job on any thread is carried to the caller and
// rethrown by run.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using TeamJob = void (*)(void* context, int thread, int threads);

struct TeamState {
  int threads = 1;  // the caller included
  std::mutex mutex;
  std::condition_variable wake;  // workers wait here for a job
  std::condition_variable done;  // the caller waits here for the workers
  std::atomic<std::uint64_t> generation{0};
  std::atomic<int> inside{0};       // workers in the current job
  std::atomic<bool> closed{true};   // the current job takes no more workers
  std::atomic<int> participants{1};  // threads the current job asks for
  std::atomic<bool> stopping{false};
  int sleepers = 0;       // workers waiting on `wake` (under mutex)
  bool callerAsleep = false;  // under mutex
  TeamJob job = nullptr;
  void* context = nullptr;
  std::mutex failureMutex;
  std::exception_ptr failure;
  std::vector<std::thread> workers;  // threads 1 .. threads - 1
};

// The owner: starts threads - 1 workers (none for one thread) and stops
// and joins them when it goes.
class StandingTeam {
 public:
  explicit StandingTeam(int threads);
  ~StandingTeam();
  StandingTeam(const StandingTeam&) = delete;
  StandingTeam& operator=(const StandingTeam&) = delete;

  int threads() const { return state_->threads; }
  // Runs job(context, t, n) with n = min(participants, threads()): t = 0
  // on the calling thread, and t = 1 .. n - 1 on each worker that takes
  // part before the caller is done; returns when they have all finished.
  void run(TeamJob job, void* context, int participants);

 private:
  std::unique_ptr<TeamState> state_;
};
