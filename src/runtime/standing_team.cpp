#include "runtime/standing_team.h"

#include <algorithm>
#include <chrono>

#include "runtime/host.h"
#include "runtime/watch_for.h"

namespace {

// How long a thread watches for the next job (or, the caller, for the
// others to finish) before it sleeps.  Jobs that follow each other closely,
// as a busy service's batches do, then never wait on a wake-up.
constexpr auto kSpinTime = std::chrono::microseconds(2000);

void runJob(TeamState* team, int thread, int threads) {
  try {
    team->job(team->context, thread, threads);
  } catch (...) {
    std::lock_guard<std::mutex> lock(team->failureMutex);
    if (!team->failure) team->failure = std::current_exception();
  }
}

void workerLoop(TeamState* team, int thread) {
  std::uint64_t seen = 0;
  for (;;) {
    const auto jobOrStop = [&] {
      return team->generation.load() != seen || team->stopping.load();
    };
    if (!watchFor(kSpinTime, jobOrStop)) {
      std::unique_lock<std::mutex> lock(team->mutex);
      ++team->sleepers;
      team->wake.wait(lock, jobOrStop);
      --team->sleepers;
    }
    if (team->stopping.load()) return;
    seen = team->generation.load();
    // Inside first, then the check: a caller that closed the job and saw
    // nobody inside is never joined by this worker.
    team->inside.fetch_add(1);
    const int threads = team->participants.load();
    if (!team->closed.load() && thread < threads) runJob(team, thread, threads);
    if (team->inside.fetch_sub(1) == 1) {
      std::lock_guard<std::mutex> lock(team->mutex);
      if (team->callerAsleep) team->done.notify_one();
    }
  }
}

}  // namespace

StandingTeam::StandingTeam(int threads) : state_(new TeamState) {
  TeamState* team = state_.get();
  team->threads = threads < 1 ? 1 : threads;
  if (team->threads == 1) return;
  team->workers.reserve(static_cast<std::size_t>(team->threads - 1));
  try {
    for (int thread = 1; thread < team->threads; ++thread)
      team->workers.emplace_back([team, thread] { workerLoop(team, thread); });
  } catch (...) {
    // The system would not give more threads: the team is those it gave.
    team->threads = static_cast<int>(team->workers.size()) + 1;
  }
}

StandingTeam::~StandingTeam() {
  TeamState* team = state_.get();
  if (team->workers.empty()) return;
  {
    std::lock_guard<std::mutex> lock(team->mutex);
    team->stopping.store(true);
  }
  team->wake.notify_all();
  for (std::thread& worker : team->workers) worker.join();
  // Whatever the workers printed was queued on their threads.
  flushConsoleQueue();
}

void StandingTeam::run(TeamJob job, void* context, int participants) {
  TeamState* team = state_.get();
  const int threads = std::max(1, std::min(participants, team->threads));
  team->failure = nullptr;
  team->job = job;
  team->context = context;
  if (threads > 1) {
    team->participants.store(threads);
    team->closed.store(false);
    {
      // Published under the lock, so that a worker about to sleep either
      // sees the new job or is woken for it.
      std::lock_guard<std::mutex> lock(team->mutex);
      team->generation.fetch_add(1);
      if (team->sleepers > 0) team->wake.notify_all();
    }
  }
  runJob(team, 0, threads);
  if (threads > 1) {
    team->closed.store(true);
    const auto allOut = [team] { return team->inside.load() == 0; };
    if (!watchFor(kSpinTime, allOut)) {
      std::unique_lock<std::mutex> lock(team->mutex);
      team->callerAsleep = true;
      team->done.wait(lock, allOut);
      team->callerAsleep = false;
    }
  }
  if (team->failure) std::rethrow_exception(team->failure);
}
