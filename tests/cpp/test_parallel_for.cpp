/*
 * Checks how positions 1 to n are shared among threads and how parallelFor runs them. staticBlock
 * gives each thread one contiguous block, and parallelFor hands the body a position and its thread
 * number. Lines printed by workers reach the console in thread order, and an abort in a worker
 * reaches the caller. The last test covers a process forked after a region has run.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#if defined(__unix__) || defined(__APPLE__)
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "runtime/host.h"
#include "runtime/parallel_for.h"
#include "support/console_capture.h"

TEST(StaticBlocks, FiveTreesOnTwoThreadsAreContiguous) {
  const BlockRange first = staticBlock(5, 2, 0);
  const BlockRange second = staticBlock(5, 2, 1);
  EXPECT_EQ(first.first, 1u);
  // The remainder goes to the first block: 5 = 3 + 2, so positions 1 to 3 and 4 to 5.
  EXPECT_EQ(first.count, 3u);
  EXPECT_EQ(second.first, 4u);
  EXPECT_EQ(second.count, 2u);
}

TEST(StaticBlocks, EveryPositionIsTakenExactlyOnce) {
  // Includes no positions at all and fewer positions than threads, where some blocks must come out
  // empty.
  for (std::size_t n : {0u, 1u, 7u, 16u, 33u}) {
    for (int threads : {1, 2, 3, 16}) {
      std::vector<int> taken(n + 1, 0);
      for (int t = 0; t < threads; ++t) {
        const BlockRange block = staticBlock(n, threads, t);
        for (std::size_t k = 0; k < block.count; ++k) taken[block.first + k]++;
      }
      for (std::size_t k = 1; k <= n; ++k) EXPECT_EQ(taken[k], 1) << n << " " << threads;
    }
  }
}

TEST(ParallelFor, RunsEachPositionOnItsBlockThread) {
  std::vector<int> owner(6, -1);
  parallelFor(2, 5, [&](std::size_t position, int thread) { owner[position] = thread; });
  // Ownership can be checked only where two threads are available; that each position ran is
  // checked in either case.
  if (openmpMaxThreads() >= 2) {
    EXPECT_EQ(owner[1], 0);
    EXPECT_EQ(owner[3], 0);
    EXPECT_EQ(owner[4], 1);
    EXPECT_EQ(owner[5], 1);
  }
  for (std::size_t k = 1; k <= 5; ++k) EXPECT_GE(owner[k], 0);
}

TEST(ParallelFor, WorkerAbortReachesCallerAfterItsPrintedLines) {
  ConsoleCapture console;
  bool caught = false;
  try {
    parallelFor(4, 8, [](std::size_t position, int) {
      // Eight positions on four threads make blocks of two, so 7 falls to the last thread. A C++
      // exception may not leave an OpenMP region, so it has to be carried to the caller.
      if (position == 7) {
        printR("\nworker %d saw a bad case", static_cast<int>(position));
        exit2R();
      }
    });
  } catch (const FatalError&) {
    caught = true;
  }
  EXPECT_TRUE(caught);
  EXPECT_EQ(console.text(),
            "\nworker 7 saw a bad case\nMELDRA:  The application will now exit.\n");
}

TEST(ParallelFor, OutputIsWrittenInThreadOrder) {
  ConsoleCapture console;
  parallelFor(3, 6, [](std::size_t position, int) { printR("%d", static_cast<int>(position)); });
  EXPECT_EQ(console.text(), "123456");
}

TEST(ThreadRule, NegativeMeansMaximumAndLargeIsCapped) {
  EXPECT_EQ(applyThreadRule(-1), openmpMaxThreads());
  EXPECT_EQ(applyThreadRule(1000), openmpMaxThreads());
  EXPECT_EQ(applyThreadRule(1), 1);
  // Zero is passed through and not raised to one.
  EXPECT_EQ(applyThreadRule(0), 0);
}

#if defined(__unix__) || defined(__APPLE__)
TEST(ParallelFor, AForkedChildRunsItsRegionsOnOneThread) {
  // The team has run in this process before the fork, as in an R session
  // that grew a forest before calling mclapply.
  std::vector<int> before(9, -1);
  parallelFor(4, 8, [&](std::size_t position, int thread) { before[position] = thread; });
  EXPECT_FALSE(inForkedChild());
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::vector<int> owner(9, -1);
    parallelFor(4, 8, [&](std::size_t position, int thread) { owner[position] = thread; });
    bool single = inForkedChild();
    for (std::size_t k = 1; k <= 8; ++k) single = single && owner[k] == 0;
    // The child reports through its exit status, and _exit skips the exit handlers and stream
    // flushes inherited from the parent.
    _exit(single ? 0 : 1);
  }
  // A child that waited for threads it does not have would never end.
  int status = 0;
  pid_t ended = 0;
  // Polls without blocking, 2000 times 10 ms or about 20 seconds, so a hanging child cannot hang
  // the test.
  for (int i = 0; i < 2000 && ended == 0; ++i) {
    ended = waitpid(child, &status, WNOHANG);
    if (ended == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (ended == 0) {
    kill(child, SIGKILL);
    // Reaps the killed child before the test fails.
    waitpid(child, &status, 0);
    FAIL() << "the forked child did not finish its region";
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}
#endif
