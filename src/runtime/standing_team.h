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
// The caller is thread 0 of every job.  An exception thrown by the job on
// any thread is carried to the caller and rethrown by runOnTeam.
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
  std::atomic<int> pending{0};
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
  // Runs job(context, t, threads) for t = 0 .. threads - 1, t = 0 on the
  // calling thread, and returns when every thread has finished it.
  void run(TeamJob job, void* context);

 private:
  std::unique_ptr<TeamState> state_;
};
