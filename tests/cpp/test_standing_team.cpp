// The team the service keeps between batches: every job runs once on every
// thread, the caller included, jobs follow one another with or without a
// pause (the workers asleep in between), and a worker's exception reaches
// the caller.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "runtime/standing_team.h"

namespace {

struct Tally {
  std::vector<std::atomic<int>> runs;
  std::atomic<int> wrongCount{0};
  std::thread::id caller;
  std::atomic<int> callerRuns{0};
  explicit Tally(int threads) : runs(static_cast<std::size_t>(threads)) {}
};

void countRun(void* context, int thread, int threads) {
  auto* tally = static_cast<Tally*>(context);
  if (threads != static_cast<int>(tally->runs.size())) ++tally->wrongCount;
  ++tally->runs[static_cast<std::size_t>(thread)];
  if (thread == 0 && std::this_thread::get_id() == tally->caller) ++tally->callerRuns;
}

TEST(StandingTeam, EveryJobRunsOnceOnEveryThread) {
  for (int threads : {1, 2, 7}) {
    StandingTeam team(threads);
    ASSERT_EQ(team.threads(), threads);
    Tally tally(threads);
    tally.caller = std::this_thread::get_id();
    for (int job = 0; job < 200; ++job) team.run(countRun, &tally);
    // Long enough for every worker to fall asleep, then more jobs.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    for (int job = 0; job < 3; ++job) team.run(countRun, &tally);
    for (int t = 0; t < threads; ++t) EXPECT_EQ(tally.runs[t].load(), 203) << "thread " << t;
    EXPECT_EQ(tally.callerRuns.load(), 203);
    EXPECT_EQ(tally.wrongCount.load(), 0);
  }
}

void failOnLastThread(void*, int thread, int threads) {
  if (thread == threads - 1) throw std::runtime_error("worker failed");
}

TEST(StandingTeam, AWorkersExceptionReachesTheCallerAndTheTeamGoesOn) {
  StandingTeam team(4);
  EXPECT_THROW(team.run(failOnLastThread, nullptr), std::runtime_error);
  Tally tally(4);
  team.run(countRun, &tally);
  for (int t = 0; t < 4; ++t) EXPECT_EQ(tally.runs[t].load(), 1);
}

}  // namespace
