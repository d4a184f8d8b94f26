// The team the service keeps between batches: the caller runs every job,
// the workers that come while it is open join it (and only the ones it asks
// for), jobs follow one another with or without a pause (the workers asleep
// in between), and a worker's exception reaches the caller.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "runtime/standing_team.h"

namespace {

// Items taken from a shared counter; the caller holds the job open until
// `expected` threads have joined it (or a second has passed).
// Made on the thread that runs the jobs: their caller.  Each job asks for
// `asked` threads, of which `expected` are waited for on thread 0.
struct SharedWork {
  SharedWork(int threads, int asked, int expected)
      : runs(static_cast<std::size_t>(threads)),
        caller(std::this_thread::get_id()),
        expected(expected),
        asked(asked) {}
  std::vector<std::atomic<int>> runs;
  std::vector<std::atomic<int>> taken = std::vector<std::atomic<int>>(1000);
  std::atomic<int> next{0};
  std::atomic<int> joined{0};
  std::atomic<int> wrongThreads{0};
  std::thread::id caller;
  std::atomic<int> callerElsewhere{0};
  int expected;
  int asked;
};

void takeItems(void* context, int thread, int threads) {
  auto* work = static_cast<SharedWork*>(context);
  if (threads != work->asked || thread >= threads) ++work->wrongThreads;
  ++work->runs[static_cast<std::size_t>(thread)];
  ++work->joined;
  if (thread == 0) {
    if (std::this_thread::get_id() != work->caller) ++work->callerElsewhere;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (work->joined.load() < work->expected && std::chrono::steady_clock::now() < until)
      std::this_thread::yield();
  }
  for (int k = work->next.fetch_add(1); k < 1000; k = work->next.fetch_add(1)) ++work->taken[k];
}

void runJobs(StandingTeam& team, SharedWork& work, int jobs, int participants) {
  for (int job = 0; job < jobs; ++job) {
    work.next.store(0);
    work.joined.store(0);
    team.run(takeItems, &work, participants);
  }
}

TEST(StandingTeam, JobsRunOnTheCallerAndOnTheWorkersTheyAskFor) {
  for (int threads : {1, 2, 6}) {
    StandingTeam team(threads);
    ASSERT_EQ(team.threads(), threads);
    SharedWork work(threads, threads, threads);
    runJobs(team, work, 50, threads);
    // Long enough for every worker to fall asleep; sleeping workers are
    // woken for the next jobs.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    runJobs(team, work, 3, threads);
    for (int t = 0; t < threads; ++t) EXPECT_EQ(work.runs[t].load(), 53) << "thread " << t;
    for (int k = 0; k < 1000; ++k) ASSERT_EQ(work.taken[k].load(), 53) << "item " << k;
    EXPECT_EQ(work.callerElsewhere.load(), 0);
    EXPECT_EQ(work.wrongThreads.load(), 0);
  }
}

TEST(StandingTeam, AJobOfFewerThreadsLeavesTheOthersOut) {
  StandingTeam team(5);
  SharedWork work(5, 2, 2);
  runJobs(team, work, 20, 2);
  EXPECT_EQ(work.runs[0].load(), 20);
  EXPECT_EQ(work.runs[1].load(), 20);
  for (int t = 2; t < 5; ++t) EXPECT_EQ(work.runs[t].load(), 0) << "thread " << t;
  EXPECT_EQ(work.wrongThreads.load(), 0);
  // More than the team has: the team's threads.
  work.asked = 5;
  work.expected = 5;
  runJobs(team, work, 1, 64);
  EXPECT_EQ(work.runs[4].load(), 1);
}

TEST(StandingTeam, ACallerThatFinishesAloneDoesNotWaitForLateWorkers) {
  // Nobody waits to be joined: every job is finished by whoever is there,
  // each item exactly once.
  StandingTeam team(8);
  SharedWork work(8, 8, 1);
  runJobs(team, work, 300, 8);
  for (int k = 0; k < 1000; ++k) ASSERT_EQ(work.taken[k].load(), 300) << "item " << k;
  EXPECT_EQ(work.runs[0].load(), 300);
  for (int t = 1; t < 8; ++t) EXPECT_LE(work.runs[t].load(), 300);
}

void failOnThreadOne(void*, int thread, int) {
  if (thread == 1) throw std::runtime_error("worker failed");
  // Held open until the failing worker has come and gone.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

TEST(StandingTeam, AWorkersExceptionReachesTheCallerAndTheTeamGoesOn) {
  StandingTeam team(2);
  EXPECT_THROW(team.run(failOnThreadOne, nullptr, 2), std::runtime_error);
  SharedWork work(2, 2, 2);
  runJobs(team, work, 1, 2);
  EXPECT_EQ(work.runs[1].load(), 1);
}

}  // namespace
